// The integration weights and the mixing: the grid adjustment against the
// figures at z = 0, 1, 2, 3, its fall-back far out, the table of configurations, and
// the mixed marginals of a Gaussian model with an iid latent field of
// precision exp(theta) against a quadrature over theta of the closed-form
// conditional moments, with the covariances of two linear combinations.
#include <math.h>
#include <omp.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-stream.h"
#include "explore_fixtures.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

TEST(IntegrationWeights, GridAdjustmentFactors)
{
	// The cell mass over its midpoint value for dz = 1 at z = 0, 1, 2, 3.
	const double F[] = { 0.95985, 0.99901, 1.12236, 1.34866 };
	for (int a = 1; a <= 3; a++) {
		for (double sign : { -1.0, 1.0 }) {
			double z0[1] = { 0.0 }, z1[1] = { sign * a };
			double *z[2] = { z0, z1 };
			double w[2] = { 1.0, 0.5 }, adj[2];
			ASSERT_EQ(Pronvek_ai_adjust_integration_weights(adj, w, z, 2, 1, 1.0), 0);
			EXPECT_NEAR(adj[1] / adj[0], 0.5 * F[a] / F[0], 2e-5) << a;
			EXPECT_NEAR(adj[0] + adj[1], 1.5, 1e-14) << "the total of the weights is kept";
		}
	}
	// Two coordinates: the product of their factors.
	double z0[2] = { 0.0, 0.0 }, z1[2] = { 1.0, -2.0 };
	double *z[2] = { z0, z1 };
	double w[2] = { 1.0, 1.0 }, adj[2];
	ASSERT_EQ(Pronvek_ai_adjust_integration_weights(adj, w, z, 2, 2, 1.0), 0);
	EXPECT_NEAR(adj[1] / adj[0], F[1] * F[2] / (F[0] * F[0]), 3e-5);

	// A configuration at z = 40 has no cell mass in double precision: the
	// plain normalised weights.
	double z2[1] = { 0.0 }, z3[1] = { 1.0 }, z4[1] = { 40.0 };
	double *zz[3] = { z2, z3, z4 };
	double ww[3] = { 1.0, 0.5, 0.25 }, aa[3] = { -1, -1, -1 };
	ASSERT_EQ(Pronvek_ai_adjust_integration_weights(aa, ww, zz, 3, 1, 1.0), 0);
	for (int k = 0; k < 3; k++) {
		EXPECT_DOUBLE_EQ(aa[k], ww[k] / 1.75) << k;
	}
	EXPECT_EQ(Pronvek_ai_adjust_integration_weights(aa, ww, zz, 0, 1, 1.0), 0);
	EXPECT_DOUBLE_EQ(aa[0], ww[0] / 1.75) << "nothing for n = 0";
}

TEST(Mixing, TableOfConfigurations)
{
	const struct {
		const char *name;
		int strategy;
		int adjust;
		bool adjusted_printed;
	} cases[] = {
		{ "grid", Pronvek_AI_INT_STRATEGY_GRID, 1, true },
		{ "grid without adjustment", Pronvek_AI_INT_STRATEGY_GRID, 0, false },
		{ "design", Pronvek_AI_INT_STRATEGY_CCD, 1, false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		xfix::gauss2 g;
		xfix::state s(g.M, g.M.mu, g.M.P, c.strategy, 1, false);
		s.par->diff_log_dens = 2.4;
		s.par->adjust_weights = c.adjust;
		ASSERT_EQ(s.explore(), 0);
		std::vector<double> ld(s.w.config_weights, s.w.config_weights + s.w.config_count);
		std::string log = captured_stream([&](FILE *fp) {
			s.par->fp_log = fp;
			ASSERT_EQ(s.mix(), 0);
			s.par->fp_log = NULL;
		});
		int K = s.w.config_count;
		double top = *std::max_element(ld.begin(), ld.end()), sum = 0.0;
		for (int k = 0; k < K; k++) {
			EXPECT_NEAR(s.w.config_weights[k], exp(ld[k] - top), 1e-14);
			sum += s.w.config_weights[k];
		}
		double total = 0.0;
		for (int k = 0; k < K; k++) {
			total += s.w.adj_weights[k];
			if (!c.adjust || c.strategy == Pronvek_AI_INT_STRATEGY_CCD) {
				EXPECT_NEAR(s.w.adj_weights[k], s.w.config_weights[k] / sum, 1e-14);
			}
		}
		EXPECT_NEAR(total, 1.0, 1e-14);
		EXPECT_EQ(log.find("Combine the densities with relative weights:\n"), 0u);
		EXPECT_NE(log.find("] weight = 1.000"), std::string::npos);
		EXPECT_EQ(log.find(" adjusted weight = ") != std::string::npos, c.adjusted_printed);
		EXPECT_NE(log.find(std::string("\tconfig  0/") + (K < 10 ? " " : "") + std::to_string(K) + "=["),
			  std::string::npos);
		EXPECT_NE(log.find("  neff = "), std::string::npos);
		EXPECT_EQ(log.substr(log.size() - 6), "Done.\n");
	}
}

// The exact log posterior of theta for n nodes x_i ~ N(0, e^-theta), data
// y_i ~ N(x_i, 1/tau) and the prior N(0, 1): sum log N(y_i; 0, e^-theta + 1/tau)
// - theta^2 / 2, up to a constant.
typedef long double ld;
ld log_post(const xfix::model &M, ld theta)
{
	ld s = -0.5L * theta * theta;
	for (int i = 0; i < M.n; i++) {
		ld v = expl(-theta) + 1.0L / M.lik.tau[i];
		s += -0.5L * logl(v) - 0.5L * M.lik.y[i] * M.lik.y[i] / v;
	}
	return s;
}

TEST(Mixing, MarginalsEqualTheQuadratureOverTheHyperparameter)
{
	xfix::model M(8, 1, true, true);
	// The mode and the curvature there by Newton steps on the exact log
	// posterior, with differences in long double.
	const ld h = 1e-4L;
	ld t = 0.0L;
	for (int it = 0; it < 50; it++) {
		ld g = (log_post(M, t + h) - log_post(M, t - h)) / (2 * h);
		ld H = (log_post(M, t + h) - 2 * log_post(M, t) + log_post(M, t - h)) / (h * h);
		t -= g / H;
	}
	ld H = -(log_post(M, t + h) - 2 * log_post(M, t) + log_post(M, t - h)) / (h * h);

	// Moments by Simpson's rule over +-12 sd of theta.
	ld sd_t = 1.0L / sqrtl(H), lo = t - 12 * sd_t, step = 24 * sd_t / 4000;
	ld top = log_post(M, t), Z = 0.0L;
	std::vector<ld> m1(M.n, 0.0L), m2(M.n, 0.0L);
	ld cov_scale = 0.0L;
	for (int k = 0; k <= 4000; k++) {
		ld th = lo + k * step;
		ld wgt = (k == 0 || k == 4000 ? 1 : (k % 2 ? 4 : 2)) * expl(log_post(M, th) - top);
		Z += wgt;
		ld v = 1.0L / (expl(th) + M.lik.tau[0]);
		for (int i = 0; i < M.n; i++) {
			ld mean = M.lik.tau[i] * M.lik.y[i] * v;
			m1[i] += wgt * mean;
			m2[i] += wgt * (mean * mean + v);
		}
		cov_scale += wgt * v;
	}

	xfix::lincombs lc;
	Pronvek_ai_misc_output_tp misc;
	memset(&misc, 0, sizeof(misc));
	misc.compute_corr_lin = 2;
	xfix::state s(M, { (double) t }, { (double) H }, Pronvek_AI_INT_STRATEGY_GRID, 2, true, &lc, &misc);
	s.par->dz = 0.25;
	s.par->diff_log_dens = 8.0;
	ASSERT_EQ(s.explore(), 0);
	ASSERT_GT(s.w.config_count, 20);
	ASSERT_EQ(s.mix(), 0);
	for (int i = 0; i < M.n; i++) {
		ld mean = m1[i] / Z, sd = sqrtl(m2[i] / Z - mean * mean);
		ASSERT_TRUE(s.density[i]);
		EXPECT_NEAR(s.density[i]->user_mean, (double) mean, 2e-3 * (double) sd) << i;
		EXPECT_NEAR(s.density[i]->user_stdev, (double) sd, 2e-3 * (double) sd) << i;
		ASSERT_TRUE(s.gdensity[i]);
	}

	// The covariance of (x0 + 2 x1, x1 - x2) at theta is v [[5, 2], [2, 2]],
	// v = 1 / (e^theta + tau); mixed with the normalised weights.
	ASSERT_TRUE(misc.cov_lin && misc.corr_lin);
	double v = 0.0;
	for (int k = 0; k < s.w.config_count; k++) {
		double th = 0.0;
		Pronvek_ai_z2theta(&th, 1, s.w.theta_mode, s.w.config_z[k], s.w.sqrt_eigen_values, s.w.eigen_vectors);
		v += s.w.adj_weights[k] / (exp(th) + M.lik.tau[0]);
	}
	const double C[4] = { 5, 2, 2, 2 };
	for (int e = 0; e < 4; e++) {
		EXPECT_NEAR(misc.cov_lin[e], C[e] * v, 1e-8 * C[e] * v) << e;
	}
	EXPECT_EQ(misc.cov_lin[1], misc.cov_lin[2]);
	EXPECT_NEAR(v, (double) (cov_scale / Z), 2e-3 * v);
	EXPECT_EQ(misc.corr_lin[0], 1.0);
	EXPECT_EQ(misc.corr_lin[3], 1.0);
	EXPECT_NEAR(misc.corr_lin[1], 2.0 / sqrt(10.0), 1e-8);
	EXPECT_EQ(misc.corr_lin[1], misc.corr_lin[2]);
	ASSERT_TRUE(s.dlin && s.dlin[0] && s.dlin[1]);
	ld mean0 = (m1[0] + 2 * m1[1]) / Z;
	EXPECT_NEAR(s.dlin[0]->user_mean, (double) mean0, 2e-3 * sqrt(5 * v));
	Free(misc.cov_lin);
	Free(misc.corr_lin);
}

} // namespace
