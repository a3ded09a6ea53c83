// Empirical Bayes and the central composite design on a Gaussian posterior of
// the hyperparameters at a known mode (log densities known exactly), the
// design weights for m = 2, f0 = 1.1, the corrections, the log lines, the
// agreement over thread counts, and the refusal of unusable grid settings.
#include <float.h>
#include <math.h>
#include <omp.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-errors.h"
#include "captured-stream.h"
#include "design.h"
#include "explore_fixtures.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

double sqnorm(const double *z, int m)
{
	double s = 0.0;
	for (int j = 0; j < m; j++) {
		s += z[j] * z[j];
	}
	return s;
}

// A Gaussian posterior N(mu, P^-1) of m hyperparameters on a latent field
// that does not depend on them.
struct gauss {
	xfix::model M;
	explicit gauss(int m) : M(3, m, false, false)
	{
		for (int j = 0; j < m; j++) {
			M.mu[j] = 0.2 * j - 0.4;
			for (int k = 0; k < m; k++) {
				// The diagonal runs 1.5, 2.5, 3.5 and the off-diagonals are 0.3, so for the m of 1
				// to 3 used here each diagonal entry exceeds the sum of the others in its row and
				// P is positive definite. From m = 6 the first row loses that margin (5 * 0.3 =
				// 1.5).
				M.P[j * m + k] = (j == k ? 1.5 + j : 0.3);
			}
		}
	}
};

TEST(CentralCompositeDesign, DesignWeightsAndRadius)
{
	// -log w0 = 2.8313866 and -log w = 2.1401804 for m = 2, f0 = 1.1.
	const struct {
		const char *name;
		int m;
		double f0;
		double radius;
		int N;
		double centre, other;	       // log design weights added, NaN: none
	} cases[] = {
		{ "m = 2, f0 = 1.1", 2, 1.1, 1.1 * sqrt(2.0), 9, -2.8313866, -2.1401804 },
		{ "m = 1: no design weight", 1, 1.1, 1.1, 3, 0.0, 0.0 },
		{ "f0 = 0.5 uses f = 1", 2, 0.5, sqrt(2.0), 9, NAN, NAN },
		{ "f0 = NaN uses f = 1", 2, NAN, sqrt(2.0), 9, NAN, NAN },
		{ "m = 3", 3, 1.1, 1.1 * sqrt(3.0), 15, NAN, NAN },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		gauss g(c.m);
		// The state gets the true mean and precision, so in standardised coordinates the log
		// density at z is the mode's value minus |z|^2 / 2. The expected values below rest on
		// that.
		xfix::state s(g.M, g.M.mu, g.M.P, Pronvek_AI_INT_STRATEGY_CCD, 1, false);
		s.par->f0 = c.f0;
		ASSERT_EQ(s.explore(), 0);
		ASSERT_EQ(s.w.config_count, c.N);
		ASSERT_EQ(s.w.explored_count, c.N);
		double ff2 = c.radius * c.radius;
		// Worked for m = 2, f0 = 1.1: ff2 = 2.42, so w = 1 / (8 * (1 + 0.21 * exp(-1.21))) =
		// 0.11763 for each of the 8 outer points, and w0 = 1 - 8 * 0.11763 = 0.0589 for the
		// centre. Their logs are the two numbers in the table.
		double w = 1.0 / ((c.N - 1) * (1.0 + (ff2 / c.m - 1.0) * exp(-ff2 / 2.0)));
		double w0 = 1.0 - (c.N - 1) * w;
		// With f = 1, ff2 equals m, the exponential term drops out and w = 1 / (N - 1), which
		// leaves w0 zero up to rounding. NaN needs its own test because NaN <= 1.0 is false.
		EXPECT_EQ(fabs(w0) < 1e-15, isnan(c.f0) || c.f0 <= 1.0);
		for (int k = 0; k < c.N; k++) {
			double r2 = sqnorm(s.w.config_z[k], c.m);
			bool centre = (r2 == 0.0);
			EXPECT_NEAR(r2, centre ? 0.0 : ff2, 1e-12) << k;
			// m = 1 is left out because no design weight is added there, so its centre keeps an
			// ordinary finite log weight.
			if (c.m > 1 && centre && fabs(w0) < 1e-15) {
				// f = 1 leaves the centre no weight: ld - DBL_MAX.
				EXPECT_EQ(s.w.config_weights[k], s.w.log_dens_mode - DBL_MAX);
				continue;
			}
			double lw = (c.m == 1 ? 0.0 : log(centre ? w0 : w));
			if (!isnan(c.centre)) {
				EXPECT_NEAR(lw, centre ? c.centre : c.other, 1e-7);
			}
			EXPECT_NEAR(s.w.config_weights[k], s.w.log_dens_mode - r2 / 2.0 + lw, 1e-6) << k;
			EXPECT_NEAR(s.w.explored_log_rel_dens[k], s.w.config_weights[k] - s.w.log_dens_mode, 1e-12);
			// explored_z is one flat array with m values per configuration, in the same order as
			// config_z.
			EXPECT_EQ(sqnorm(s.w.explored_z + k * c.m, c.m), r2);
		}
		EXPECT_EQ(sqnorm(s.w.config_z[0], c.m), 0.0) << "the centre comes first";
	}
}

TEST(CentralCompositeDesign, CorrectionsStretchTheirSide)
{
	gauss g(2);
	xfix::state s(g.M, g.M.mu, g.M.P, Pronvek_AI_INT_STRATEGY_CCD, 1, false);
	// Only the positive side of the first axis is stretched. The negative side and the second axis
	// must keep factor 1, which the loop below checks point by point.
	s.w.stdev_corr_pos[0] = 1.5;
	ASSERT_EQ(s.explore(), 0);
	Pronvek_design_tp *design = NULL;
	ASSERT_EQ(Pronvek_get_design(&design, 2), 0);
	double ff = 1.1 * sqrt(2.0);
	// Off-centre design points have unit length, so ff alone sets the radius. A coordinate p0 = 1
	// would land at 1.5556 * 1.5 = 2.3335, and p0 = -1 at -1.5556.
	for (int k = 0; k < design->nexperiments; k++) {
		double p0 = design->experiment[k][0], p1 = design->experiment[k][1];
		EXPECT_NEAR(s.w.config_z[k][0], p0 * ff * (p0 > 0.0 ? 1.5 : 1.0), 1e-12) << k;
		EXPECT_NEAR(s.w.config_z[k][1], p1 * ff, 1e-12) << k;
	}
	Pronvek_free_design(design);
}

TEST(CentralCompositeDesign, LogLinesCarryTheCountOnlyInParallel)
{
	for (int T : { 1, 2 }) {
		SCOPED_TRACE(T);
		gauss g(2);
		xfix::state s(g.M, g.M.mu, g.M.P, Pronvek_AI_INT_STRATEGY_CCD, T, false);
		std::string log = captured_stream([&](FILE *fp) {
			// The stream exists only during the capture, while the state lives on, so fp_log is
			// cleared again before the lambda returns.
			s.par->fp_log = fp;
			ASSERT_EQ(s.explore(), 0);
			s.par->fp_log = NULL;
		});
		int lines = 0;
		for (size_t at = log.find("\tconfig "); at != std::string::npos; at = log.find("\tconfig ", at + 1)) {
			lines++;
			// The tag "\tconfig " takes 8 characters and the running count 2, so "/9=[" starts at
			// offset 10 and ends exactly at the 14 characters cut out here.
			std::string head = log.substr(at, 14);
			EXPECT_EQ(head.find("/9=["), T > 1 ? 10u : std::string::npos) << head;
		}
		EXPECT_EQ(lines, 9);
		// An outer point has |z|^2 = 2.42, hence -1.21. The line shows the density relative to the
		// mode without the design weight.
		EXPECT_NE(log.find("] log(rel.dens)=-1.21, [0] accept, compute,"), std::string::npos) << log;
	}
}

TEST(EmpiricalBayes, OneConfigurationAtTheModeWithoutALogLine)
{
	gauss g(2);
	xfix::state s(g.M, g.M.mu, g.M.P, Pronvek_AI_INT_STRATEGY_EMPIRICAL_BAYES, 2, true);
	std::string log = captured_stream([&](FILE *fp) {
		s.par->fp_log = fp;
		ASSERT_EQ(s.explore(), 0);
		s.par->fp_log = NULL;
	});
	EXPECT_EQ(log.find("config"), std::string::npos) << log;
	ASSERT_EQ(s.w.config_count, 1);
	// The mode is stored as a configuration but not counted as an explored point. Its log weight
	// is exactly 0, which mix() turns into the weight 1.
	EXPECT_EQ(s.w.explored_count, 0);
	EXPECT_EQ(s.w.config_weights[0], 0.0);
	EXPECT_EQ(sqnorm(s.w.config_z[0], 2), 0.0);
	ASSERT_EQ(s.mix(), 0);
	EXPECT_EQ(s.w.adj_weights[0], 1.0);
	for (int i = 0; i < g.M.n; i++) {
		ASSERT_TRUE(s.density[i]);
		// The prior N(0, 1) of every node, no data.
		EXPECT_NEAR(s.density[i]->user_mean, 0.0, 1e-8);
		EXPECT_NEAR(s.density[i]->user_stdev, 1.0, 1e-8);
	}
}

// The design: the same marginals on 1, 2, 4 and 8 threads, for nodes
// whose posterior depends on the hyperparameters.
TEST(CentralCompositeDesign, SameMarginalsOnAnyNumberOfThreads)
{
	// Each thread count builds its own model and state, so no result carries over from one run to
	// the next.
	xfix::expect_same_over_threads(
		[](int T) {
			xfix::model M(6, 2, true, true);
			M.mu = { 0.5, 0.0 };
			xfix::state s(M, { 0.5, 0.0 }, { 3.0, 0.2, 0.2, 1.0 }, Pronvek_AI_INT_STRATEGY_CCD, T, true);
			EXPECT_EQ(s.explore(), 0);
			EXPECT_EQ(s.mix(), 0);
			return xfix::summary_of(s);
		},
		1e-12);
}

TEST(ExplorationSettings, UnusableGridSettingsAreRefused)
{
	const struct {
		// The step dz must be positive and finite, while diff_log_dens may be zero but neither
		// negative nor NaN. The last row has both unusable and is still accepted, because the
		// composite design does not use the grid settings.
		double dz, diff;
		int strategy;
		const char *fault;	       // NULL: accepted
	} cases[] = {
		{ 1.0, 2.5, Pronvek_AI_INT_STRATEGY_GRID, NULL },
		{ 0.25, 0.0, Pronvek_AI_INT_STRATEGY_GRID, NULL },
		{ 0.0, 2.5, Pronvek_AI_INT_STRATEGY_GRID, "dz = 0" },
		{ -1.0, 2.5, Pronvek_AI_INT_STRATEGY_GRID, "dz = -1" },
		{ INFINITY, 2.5, Pronvek_AI_INT_STRATEGY_GRID, "dz = inf" },
		{ NAN, 2.5, Pronvek_AI_INT_STRATEGY_GRID, "dz = nan" },
		{ 1.0, -0.5, Pronvek_AI_INT_STRATEGY_GRID, "diff_log_dens = -0.5" },
		{ 1.0, NAN, Pronvek_AI_INT_STRATEGY_GRID, "diff_log_dens = nan" },
		{ 0.0, NAN, Pronvek_AI_INT_STRATEGY_CCD, NULL },
	};
	for (auto &c : cases) {
		Pronvek_ai_param_tp *par = NULL;
		Pronvek_default_ai_param(&par);
		par->dz = c.dz;
		par->diff_log_dens = c.diff;
		par->int_strategy = c.strategy;
		// NULL means the settings are accepted. Otherwise the result is a message that the caller
		// has to free.
		char *fault = Pronvek_ai_explore_param_fault(par);
		if (!c.fault) {
			EXPECT_EQ(fault, nullptr);
		} else {
			ASSERT_NE(fault, nullptr) << c.fault;
			EXPECT_NE(std::string(fault).find(c.fault), std::string::npos) << fault;
		}
		Free(fault);
		Free(par);
	}

	// The driver refuses them with error 9 before any work.
	xfix::model M(3, 1, false, false);
	Pronvek_ai_param_tp *par = NULL;
	Pronvek_default_ai_param(&par);
	par->fp_log = NULL;
	// One bad setting is enough. The rest of the call is a valid small model, so the error can
	// only come from the step.
	par->dz = 0.0;
	aifix::ai_store st;
	std::vector<double> x(3, 0.0);
	Pronvek_density_tp **density = NULL;
	captured_errors errs;
	int rc = Pronvek_ai_ZARN(&density, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, M.hyper.data(), 1,
				 xfix::log_extra, &M, x.data(), NULL, NULL, NULL, NULL, M.d.data(), lfix::gauss_logl,
				 &M.lik, NULL, M.graph, xfix::Qfunc, &M, NULL, par, st.s, 0, NULL, NULL, NULL);
	EXPECT_EQ(rc, Pronvek_ERR_PARAM);
	EXPECT_EQ(errs.last_msg(), "the grid step dz = 0 is not positive and finite");
	EXPECT_EQ(density, nullptr);
	Free(par);
}

} // namespace
