#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "approx-inference.h"
#include "captured-errors.h"
#include "gmrf_fixtures.h"
#include "logl_fixtures.h"
#include "optimize.h"
#include "random.h"
#include "sparse-interface.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

typedef long double ld;

// ---------------------------------------------------------------------------
// Effective number of parameters

struct neff_case {
	const char *label;
	int kind;
	int nc;
	bool likelihood;			       // curvature of the data added to the prior's diagonal
	bool prior_c;				       // the prior has a diagonal addition of its own
	int qinv_flags;
};

// neff = sub_n - nc - tr((Q + c_prior) Sigma), Sigma the constrained
// covariance of the approximation with precision Q + c_prior + c_data;
// without data Sigma is the prior's and both results are 0.
TEST(NparamEff, MatchesTheDenseTrace)
{
	gmrf::thread_cap cap(2);
	const neff_case cases[] = {
		{ "data, no constraints", gmrf::CON_NONE, 0, true, false, 0 },
		{ "data, prior diagonal, hard constraints", gmrf::CON_HARD, 2, true, true, 1 },
		{ "data, soft constraint", gmrf::CON_SOFT_DIAG, 1, true, true, 0 },
		{ "no data", gmrf::CON_NONE, 0, false, true, 1 },
		{ "no data, hard constraints", gmrf::CON_HARD, 2, false, false, 0 },
	};
	std::mt19937 rng(41);
	for (const neff_case &t : cases) {
		SCOPED_TRACE(t.label);
		gmrf::dense_gmrf g;
		gmrf::make_random(g, 16, 0.25, t.kind, t.nc, true, rng);
		std::vector<double> c_prior(g.n, 0.0);
		for (int i = 0; i < g.n; i++) {
			c_prior[i] = (t.prior_c ? 0.3 + 0.1 * i : 0.0);
			g.c[i] = c_prior[i] + (t.likelihood ? g.c[i] : 0.0);
		}
		ASSERT_EQ(g.setup(), 0);
		ASSERT_EQ(Pronvek_Qinv(g.problem, t.qinv_flags), 0);

		dense::mat S = g.covariance_constr();
		ld T = 0.0L;
		for (int i = 0; i < g.n; i++) {
			for (int j = 0; j < g.n; j++) {
				ld q = g.q.a[i + (size_t) j * g.n] + (i == j ? c_prior[i] : 0.0);
				T += q * S[j + (size_t) i * g.n];
			}
		}
		int nc = g.problem->sub_constr ? g.problem->sub_constr->nc : 0;
		ASSERT_EQ(nc, t.nc);
		double expect = (double) (g.n - nc - T);
		double neff = -1.0, rel = -1.0;
		ASSERT_EQ(Pronvek_ai_nparam_eff(&neff, &rel, g.problem, c_prior.data(), gfix::dense_Qfunc, &g.q), 0);
		EXPECT_NEAR(neff, expect, 1e-9);
		EXPECT_NEAR(rel, expect / (g.n - nc), 1e-9);
		if (!t.likelihood) {
			EXPECT_NEAR(neff, 0.0, 1e-9);
			EXPECT_NEAR(rel, 0.0, 1e-9);
		} else {
			EXPECT_GT(neff, 0.1);
		}
		if (!t.prior_c) {
			double n2 = -1.0;
			ASSERT_EQ(Pronvek_ai_nparam_eff(&n2, NULL, g.problem, NULL, gfix::dense_Qfunc, &g.q), 0);
			EXPECT_NEAR(n2, expect, 1e-9);
		}
	}
}

// A missing diagonal element of the partial inverse is error 21; nothing is written.
TEST(NparamEff, MissingDiagonalElement)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(42);
	gmrf::dense_gmrf g;
	gmrf::make_random(g, 10, 0.3, gmrf::CON_NONE, 0, true, rng);
	ASSERT_EQ(g.setup(), 0);
	ASSERT_EQ(Pronvek_Qinv(g.problem, 1), 0);
	int node = 6;
	// The node dropped from a private copy of the (shared) index.
	Pronvek_Qinv_tp *qi = g.problem->sub_inverse;
	const Pronvek_Qinv_index_tp *x = qi->index;
	Pronvek_Qinv_index_tp *y = Pronvek_Qinv_index_alloc(x->n, x->colptr[x->n], x->nnode);
	std::copy(x->colptr, x->colptr + x->n + 1, y->colptr);
	std::copy(x->rowind, x->rowind + x->colptr[x->n], y->rowind);
	std::copy(x->node_to_index, x->node_to_index + x->nnode, y->node_to_index);
	y->node_to_index[node] = -1;
	Pronvek_Qinv_index_release(qi->index);
	qi->index = y;
	ASSERT_EQ(Pronvek_Qinv_get(g.problem, node, node), nullptr);

	double neff = 7.0, rel = 8.0;
	captured_errors errs;
	EXPECT_EQ(Pronvek_ai_nparam_eff(&neff, &rel, g.problem, NULL, gfix::dense_Qfunc, &g.q), Pronvek_ERR_INTERNAL);
	EXPECT_EQ(errs.last_code(), Pronvek_ERR_INTERNAL);
	EXPECT_EQ(errs.last_msg(), "Condition `cov' is not TRUE");
	EXPECT_EQ(neff, 7.0);
	EXPECT_EQ(rel, 8.0);
}

// ---------------------------------------------------------------------------
// Monte Carlo check of the expansions

// A problem with weights d (every third node without data) and counts y as
// the observations of either family (Gaussian of precision 2, or Poisson).
struct mc_fixture {
	gmrf::dense_gmrf g;
	lfix::data o;
	std::vector<double> d;

	explicit mc_fixture(unsigned seed)
	{
		std::mt19937 rng(seed);
		gmrf::make_random(g, 12, 0.3, gmrf::CON_HARD, 1, true, rng);
		g.e[0] = 0.0;
		gmrf::build(g);
		std::uniform_int_distribution<int> u(0, 4);
		d.assign(g.n, 0.0);
		o.y.assign(g.n, 0.0);
		o.n.assign(g.n, 2.0);
		o.e.assign(g.n, 1.0);
		for (int i = 0; i < g.n; i++) {
			o.y[i] = u(rng);
			d[i] = (i % 3 == 1 ? 0.0 : 0.5 + 0.25 * (i % 2));
		}
		EXPECT_EQ(g.setup(), 0);
	}
	int ndata() const
	{
		int k = 0;
		for (double w : d) {
			k += (w != 0.0);
		}
		return k;
	}
};

// With a Gaussian likelihood the expansion is exact: every sample's error is
// 0 up to the rounding of the finite differences.
TEST(MCErrorCheck, GaussianLikelihoodIsExact)
{
	gmrf::thread_cap cap(2);
	mc_fixture f(43);
	f.o.fam = lfix::GAUSSIAN;
	Pronvek_rng_init(7);
	Pronvek_ai_mc_error_tp r;
	testing::internal::CaptureStdout();
	ASSERT_EQ(Pronvek_ai_do_MC_error_check(&r, f.g.problem, f.d.data(), lfix::logl, &f.o, -50), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "ndata " + std::to_string(f.ndata()) + "\n");
	for (double v : { r.mean, r.sd, r.quantile_low, r.quantile_high, r.total }) {
		EXPECT_LT(fabs(v), 1e-5);
	}
}

// nsim = -200 draws exactly 200 samples; the results are the moments and the
// order statistics at positions 4 and 194 of the errors that the closed-form
// expansion of the Poisson terms gives on the same draws.
TEST(MCErrorCheck, OrderStatisticsOfTwoHundredSamples)
{
	gmrf::thread_cap cap(2);
	mc_fixture f(44);
	Pronvek_rng_init(8);
	size_t len = 0;
	void *state = Pronvek_uniform_getstate(&len);
	Pronvek_ai_mc_error_tp r;
	testing::internal::CaptureStdout();
	ASSERT_EQ(Pronvek_ai_do_MC_error_check(&r, f.g.problem, f.d.data(), lfix::logl, &f.o, -200), 0);
	testing::internal::GetCapturedStdout();
	void *after = Pronvek_uniform_getstate(NULL);

	ASSERT_EQ(Pronvek_uniform_setstate(state), 0);
	const double *mu = f.g.problem->mean_constr;
	std::vector<double> err;
	for (int s = 0; s < 200; s++) {
		ASSERT_EQ(Pronvek_sample(f.g.problem), 0);
		double v = 0.0;
		for (int i = 0; i < f.g.n; i++) {
			if (f.d[i] == 0.0) {
				continue;
			}
			long double f0, f1, f2, lu, d1, d2;
			double x0 = mu[i], u = f.g.problem->sample[i];
			lfix::derivs(f.o, i, x0, &f0, &f1, &f2);
			lfix::derivs(f.o, i, u, &lu, &d1, &d2);
			ld a = f.d[i] * (f0 - x0 * f1 + 0.5L * x0 * x0 * f2), b = f.d[i] * (f1 - x0 * f2), c = -f.d[i] * f2;
			v += (double) (u * (b - 0.5L * c * u) + a - f.d[i] * lu);
		}
		err.push_back(v / f.ndata());
	}
	void *again = Pronvek_uniform_getstate(NULL);
	EXPECT_EQ(memcmp(after, again, len), 0) << "the check drew another number of samples";

	double sum = 0.0, sum2 = 0.0;
	for (double v : err) {
		sum += v;
		sum2 += v * v;
	}
	double mean = sum / 200.0;
	double sd = sqrt(sum2 / 200.0 - mean * mean) * (-1.971956544249395) / (-1.959963984540054);
	std::sort(err.begin(), err.end());
	double tol = 1e-6;
	EXPECT_NEAR(r.mean, mean, tol);
	EXPECT_NEAR(r.sd, sd, tol);
	EXPECT_NEAR(r.quantile_low, err[4], tol);
	EXPECT_NEAR(r.quantile_high, err[194], tol);
	EXPECT_NEAR(r.total, f.ndata() * mean, f.ndata() * tol);
	EXPECT_GT(err[194] - err[4], 1e-3) << "the Poisson terms should give visible errors";
	Pronvek_free(state, __FILE__, __func__, __LINE__, Pronvek_source_id);
	Pronvek_free(after, __FILE__, __func__, __LINE__, Pronvek_source_id);
	Pronvek_free(again, __FILE__, __func__, __LINE__, Pronvek_source_id);
}

// One sample gives its error as every order statistic and no spread.
TEST(MCErrorCheck, OneSampleHasNoSpread)
{
	gmrf::thread_cap cap(2);
	mc_fixture f(47);
	Pronvek_ai_mc_error_tp r;
	testing::internal::CaptureStdout();
	ASSERT_EQ(Pronvek_ai_do_MC_error_check(&r, f.g.problem, f.d.data(), lfix::logl, &f.o, -1), 0);
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(std::isnan(r.sd));
	EXPECT_EQ(r.quantile_low, r.mean);
	EXPECT_EQ(r.quantile_high, r.mean);
	EXPECT_TRUE(std::isfinite(r.mean));
}

// Without data nodes the line says 0 and all five results are 0.
TEST(MCErrorCheck, NoDataNodes)
{
	gmrf::thread_cap cap(2);
	mc_fixture f(45);
	std::vector<double> zero(f.g.n, 0.0);
	for (double *d : { zero.data(), (double *) NULL }) {
		Pronvek_ai_mc_error_tp r = { 1, 1, 1, 1, 1 };
		testing::internal::CaptureStdout();
		ASSERT_EQ(Pronvek_ai_do_MC_error_check(&r, f.g.problem, d, lfix::logl, &f.o, 0), 0);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "ndata 0\n");
		for (double v : { r.mean, r.sd, r.quantile_low, r.quantile_high, r.total }) {
			EXPECT_EQ(v, 0.0);
		}
	}
}

// A sample that fails is an error, with the results unwritten.
TEST(MCErrorCheck, FailingSampleIsAnError)
{
	gmrf::thread_cap cap(2);
	mc_fixture f(46);
	struct taucs_ccs_matrix_st *L = f.g.problem->sub_sm_fact.TAUCS_L;
	ASSERT_TRUE(L);
	f.g.problem->sub_sm_fact.TAUCS_L = NULL;
	Pronvek_ai_mc_error_tp r = { 1, 2, 3, 4, 5 };
	int rc;
	{
		captured_errors errs;
		testing::internal::CaptureStdout();
		rc = Pronvek_ai_do_MC_error_check(&r, f.g.problem, f.d.data(), lfix::logl, &f.o, -10);
		testing::internal::GetCapturedStdout();
		EXPECT_GT(errs.count(), 0);
	}
	f.g.problem->sub_sm_fact.TAUCS_L = L;
	EXPECT_EQ(rc, Pronvek_ERR_PTR);
	EXPECT_EQ(r.mean, 1.0);
	EXPECT_EQ(r.total, 5.0);
}

} // namespace
