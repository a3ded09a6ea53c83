/*
 * Checks the second-order expansion of log-likelihood terms, the mode search built on it, and the
 * Gaussian approximation centred at the mode. The expansion tests compare with closed forms and
 * also record how the likelihood callback is called. The search and approximation tests run small
 * random-walk or one-node models and compare with a mode found independently by a dense solver or
 * given by the fixture. Error paths are run under an error capture, which lets a test read the
 * reported codes and messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dense.h"
#include "error-handler.h"
#include "graph_fixtures.h"
#include "logl_fixtures.h"
#include "optimize.h"
#include "problem-setup.h"
#include "utils.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

::testing::Environment *const threads_env = ::testing::AddGlobalTestEnvironment(new lfix::few_threads);

// ---------------------------------------------------------------------------
// Expansions

// loglik(x) = 0.3 + 1.7 x - 2.5 x^2 / 2 at node 0, weight 1.5, around 0.8.
struct quadratic_term {
	// For this family y holds the constant, n the slope and e the curvature, which enters with a
	// minus sign. The weight and the expansion point are not stored here; each test passes them to
	// the call.
	lfix::data D;
	quadratic_term()
	{
		D.fam = lfix::QUADRATIC;
		D.y = { 0.3 };
		D.n = { 1.7 };
		D.e = { 2.5 };
	}
};

// A quadratic has no higher derivatives, so each stencil should recover it up to rounding, and the
// result must hold far from x0 too. The row with a negative step uses stencil 4, which is
// otherwise refused: it passes only because a negative step does without the stencil.
TEST(Expansion, QuadraticTermIsReproducedByEveryStencilAndStep)
{
	struct row {
		const char *label;
		int stencil;
		bool has_step;
		double step;
		double tol;
	};
	const row rows[] = {
		{ "3 points, step 0.01", 3, true, 0.01, 1e-8 },	  { "5 points, step 0.01", 5, true, 0.01, 1e-8 },
		{ "7 points, step 0.01", 7, true, 0.01, 1e-8 },	  { "9 points, step 0.01", 9, true, 0.01, 1e-8 },
		{ "3 points, default step", 3, false, 0, 1e-5 }, { "5 points, default step", 5, false, 0, 1e-5 },
		{ "7 points, default step", 7, false, 0, 1e-5 }, { "9 points, default step", 9, false, 0, 1e-5 },
		{ "step 0 is the default", 5, true, 0.0, 1e-5 }, { "NaN step is the default", 5, true, NAN, 1e-5 },
		{ "negative step, any stencil", 4, true, -0.01, 1e-8 },
	};
	const double d = 1.5, x0 = 0.8;
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		quadratic_term q;
		double step = r.step;
		int stencil = r.stencil;
		double a, b, c, ta, tb, tc;
		// The first call gives coefficients in powers of x, the second the weighted value and
		// derivatives at x0. Here ta = 1.29, tb = -0.45 and tc = -3.75; moving the origin to 0
		// gives b = -0.45 + 3.75 * 0.8 = 2.55, a = 0.45 and c = 3.75.
		ASSERT_EQ(0, Pronvek_2order_approx(&a, &b, &c, d, x0, 0, NULL, lfix::logl, &q.D, r.has_step ? &step : NULL,
						   &stencil));
		ASSERT_EQ(0, Pronvek_2order_taylor(&ta, &tb, &tc, d, x0, 0, NULL, lfix::logl, &q.D, r.has_step ? &step : NULL,
						   &stencil));
		for (double x : { -2.0, 0.0, 0.8, 3.0 }) {
			double truth = d * (0.3 + 1.7 * x - 1.25 * x * x);
			EXPECT_NEAR(a + b * x - 0.5 * c * x * x, truth, r.tol * std::max(1.0, fabs(truth))) << "x = " << x;
		}
		// The two forms: c = -d f'' for the quadratic, d f'' for the weighted derivatives.
		EXPECT_NEAR(c, d * 2.5, r.tol * 10);
		EXPECT_NEAR(tc, -d * 2.5, r.tol * 10);
		EXPECT_NEAR(ta, d * (0.3 + 1.7 * x0 - 1.25 * x0 * x0), r.tol);
		EXPECT_NEAR(tb, d * (1.7 - 2.5 * x0), r.tol);
	}
}

TEST(Expansion, NonQuadraticTermsMatchTheirAnalyticDerivatives)
{
	struct row {
		const char *label;
		lfix::family fam;
		int stencil;
		double step;
		double tol;
	};
	const row rows[] = {
		{ "Poisson, 9 points", lfix::POISSON, 9, 1e-2, 1e-9 },
		{ "binomial, 7 points", lfix::BINOMIAL, 7, 1e-2, 1e-8 },
		{ "Poisson, 5 points, default step", lfix::POISSON, 5, 0, 1e-5 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		lfix::data D;
		D.fam = r.fam;
		D.y = { 3 };
		D.n = { 7 };
		D.e = { 1.4 };
		double f, df, ddf, step = r.step;
		int stencil = r.stencil;
		ASSERT_EQ(0, Pronvek_2order_approx_core(&f, &df, &ddf, 0.4, 0, NULL, lfix::logl, &D, &step, &stencil));
		long double tf, tdf, tddf;
		lfix::derivs(D, 0, 0.4L, &tf, &tdf, &tddf);
		// The value needs no differencing, so it is held to 1e-14 in each row. The derivatives
		// carry the error of the stencil and step, and get the row's own tolerance.
		EXPECT_NEAR(f, (double) tf, 1e-14);
		EXPECT_NEAR(df, (double) tdf, r.tol);
		EXPECT_NEAR(ddf, (double) tddf, r.tol);
	}
}

// The m of each call tells the route taken: 0 asks for the capability, 5 evaluates the default
// stencil in one go, 3 fetches the value with two derivatives, and three calls with 1 are the
// separate evaluations of a negative step. The query comes first even when the negative step then
// overrides its answer.
TEST(Expansion, CallsFollowTheCapabilityAnswer)
{
	struct row {
		const char *label;
		int capability;
		bool negative_step;
		std::vector<int> ms;	       // the m of each callback call
	};
	const row rows[] = {
		{ "values only: query and one call with the stencil", 0, false, { 0, 5 } },
		{ "exact distribution function: still numerical", PRONVEK_LOGL_CDF_EXACT, false, { 0, 5 } },
		{ "own derivatives", PRONVEK_LOGL_DERIVATIVES, false, { 0, 3 } },
		{ "approximate distribution function: own derivatives", PRONVEK_LOGL_CDF_APPROX, false, { 0, 3 } },
		{ "negative step overrides own derivatives", PRONVEK_LOGL_DERIVATIVES, true, { 0, 1, 1, 1 } },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		quadratic_term q;
		q.D.capability = r.capability;
		q.D.record_ms = true;
		double a, b, c, step = -0.01;
		ASSERT_EQ(0, Pronvek_2order_taylor(&a, &b, &c, 1.0, 0.8, 0, NULL, lfix::logl, &q.D, r.negative_step ? &step : NULL,
						   NULL));
		EXPECT_EQ(q.D.ms, r.ms);
		EXPECT_NEAR(c, -2.5, 1e-5);
	}
}

// A wide term, a Gaussian log-likelihood of data in large units (curvature
// tau far below the value), is expanded as accurately as a unit-scale one:
// the step is taken from the term's width. With the fixed default step the
// values' rounding, some eps |f| / h^2, swamped tau (1e-4 at c = 100 was off
// by per cent, 1e-8 by its own size or came out as exactly 0). The expansion
// is checked against the closed form, also far from the data (x0 = 3e4).
TEST(Expansion, WideTermsAreExpandedAsAccuratelyAsUnitScaleOnes)
{
	const struct {
		double tau, y, x0;
		int stencil;
		int calls;			       // calls with a stencil (the query aside)
	} rows[] = {
		{ 1.0, 0.4, 0.8, 5, 1 },	 // unit scale: one call
		{ 1e-4, 40.0, 80.0, 5, 2 },	 // c = 100
		{ 1e-8, 4000.0, 8000.0, 5, 3 },	 // c = 1e4
		{ 1e-8, -2e4, 3e4, 5, 3 },	 // far from the data
		{ 1e-8, 4000.0, 8000.0, 9, 3 }, { 1e-8, 4000.0, 8000.0, 3, 3 },
	};
	for (const auto &r : rows) {
		SCOPED_TRACE("tau = " + std::to_string(r.tau) + ", x0 = " + std::to_string(r.x0) + ", stencil " +
			     std::to_string(r.stencil));
		// loglik(x) = -log(2 pi)/2 + log(tau)/2 - tau (y - x)^2 / 2, as a quadratic term.
		lfix::data D;
		// Multiplying out the square gives the three coefficients: constant -tau y^2 / 2 plus the
		// normalising part, slope tau y, curvature tau. For tau = 1e-4 and y = 40 the slope is
		// 0.004 and the square adds -0.08 to the constant.
		D.fam = lfix::QUADRATIC;
		D.y = { -0.5 * log(2.0 * M_PI) + 0.5 * log(r.tau) - 0.5 * r.tau * r.y * r.y };
		D.n = { r.tau * r.y };
		D.e = { r.tau };
		D.record_ms = true;
		double a, b, c;
		int stencil = r.stencil;
		ASSERT_EQ(0, Pronvek_2order_approx(&a, &b, &c, 1.0, r.x0, 0, NULL, lfix::logl, &D, NULL, &stencil));
		EXPECT_NEAR(c, r.tau, 1e-5 * r.tau);
		EXPECT_NEAR(b, D.n[0], 1e-5 * fabs(D.n[0]));
		// The constant, extrapolated from x0 to 0, within what the curvature's
		// error allows there.
		EXPECT_NEAR(a, D.y[0], 1e-5 * (1.0 + r.tau * r.x0 * r.x0));
		// The extra one is the capability query. Wider terms take more stencil calls, up to three,
		// because the step has to be widened from the default first.
		EXPECT_EQ((int) D.ms.size(), 1 + r.calls);
	}
}

// The weight is looked at before anything else: stencil 4 would be an error for a term that is
// expanded, yet the call returns 0. The outputs start at 1 so that zeros prove they were written.
TEST(Expansion, ZeroWeightCallsNothing)
{
	quadratic_term q;
	double a = 1, b = 1, c = 1;
	int stencil = 4;
	EXPECT_EQ(0, Pronvek_2order_approx(&a, &b, &c, 0.0, 0.8, 0, NULL, lfix::logl, &q.D, NULL, &stencil));
	EXPECT_EQ(0, q.D.calls.load());
	EXPECT_EQ(0.0, a);
	EXPECT_EQ(0.0, b);
	EXPECT_EQ(0.0, c);
}

// Only a weight of zero (either sign) or NaN skips the term; every other
// weight, however small or large, expands it: the weighted derivatives are
// the weight times those of weight 1.
TEST(Expansion, WeightsSkipTheTermOnlyAtZeroAndNaN)
{
	// The rows reach down to the smallest positive double, so a test of the weight against a small
	// threshold, instead of against zero itself, would fail here.
	const struct {
		double d;
		bool skipped;
	} rows[] = {
		{ 0.0, true }, { -0.0, true }, { NAN, true }, { 4.9406564584124654e-324, false }, { -1e-310, false },
		{ 2.2250738585072014e-308, false }, { 1e-300, false }, { 1.5, false }, { -1e300, false }, { INFINITY, false },
	};
	quadratic_term one;
	double f1, df1, ddf1;
	ASSERT_EQ(0, Pronvek_2order_taylor(&f1, &df1, &ddf1, 1.0, 0.8, 0, NULL, lfix::logl, &one.D, NULL, NULL));
	for (const auto &r : rows) {
		SCOPED_TRACE(r.d);
		quadratic_term q;
		double a = 1, b = 1, c = 1;
		ASSERT_EQ(0, Pronvek_2order_taylor(&a, &b, &c, r.d, 0.8, 0, NULL, lfix::logl, &q.D, NULL, NULL));
		if (r.skipped) {
			EXPECT_EQ(0, q.D.calls.load());
			EXPECT_EQ(0.0, a);
			EXPECT_EQ(0.0, b);
			EXPECT_EQ(0.0, c);
		} else {
			EXPECT_GT(q.D.calls.load(), 0);
			double w[3] = { r.d * f1, r.d * df1, r.d * ddf1 }, got[3] = { a, b, c };
			for (int k = 0; k < 3; k++) {
				// The comparison is exact, so the weight may enter only as one multiplication of
				// the unweighted derivatives. NaN never equals itself and needs its own branch,
				// while infinities compare equal.
				EXPECT_TRUE(got[k] == w[k] || (std::isnan(got[k]) && std::isnan(w[k]))) << k << ": " << got[k];
			}
		}
	}
}

// The core function and its two wrappers differ on failure: the core returns code 4 and leaves the
// outputs at 7, whereas the wrappers pass the code on but set the outputs to 0.
TEST(Expansion, InvalidStencilIsPassedOnWithZeroOutputs)
{
	quadratic_term q;
	int stencil = 4;
	{
		gfix::error_capture cap;
		double f = 7, df = 7, ddf = 7;
		EXPECT_EQ(4, Pronvek_2order_approx_core(&f, &df, &ddf, 0.8, 0, NULL, lfix::logl, &q.D, NULL, &stencil));
		EXPECT_EQ(7.0, f);
		EXPECT_EQ(7.0, ddf);
		ASSERT_EQ(1u, cap.codes.size());
		EXPECT_EQ(4, cap.codes[0]);
		EXPECT_EQ("Condition `num_points == 3 || num_points == 5 || num_points == 7 || num_points == 9' is not TRUE",
			  cap.msgs[0]);
	}
	for (int taylor = 0; taylor < 2; taylor++) {
		gfix::error_capture cap;
		double a = 7, b = 7, c = 7;
		int rc = (taylor ? Pronvek_2order_taylor : Pronvek_2order_approx)(&a, &b, &c, 1.0, 0.8, 0, NULL, lfix::logl,
										 &q.D, NULL, &stencil);
		EXPECT_EQ(4, rc) << "taylor " << taylor;
		EXPECT_EQ(0.0, a);
		EXPECT_EQ(0.0, b);
		EXPECT_EQ(0.0, c);
	}
	// A callback with its own derivatives never looks at the stencil.
	gfix::error_capture cap;
	// With its own derivatives the callback needs no differencing, so the same stencil 4 now
	// raises no error, and the curvature is exact to 1e-15 rather than to a step's error.
	q.D.capability = PRONVEK_LOGL_DERIVATIVES;
	double a, b, c;
	EXPECT_EQ(0, Pronvek_2order_approx(&a, &b, &c, 1.0, 0.8, 0, NULL, lfix::logl, &q.D, NULL, &stencil));
	EXPECT_TRUE(cap.codes.empty());
	EXPECT_NEAR(c, 2.5, 1e-15);
}

// ---------------------------------------------------------------------------
// Mode search and Gaussian approximation on a Poisson random walk

// The random walk with its data, and a variant with a mean and fixed nodes.
struct rw1 : lfix::rw1 {
	explicit rw1(int n_ = 50, lfix::family fam = lfix::POISSON) : lfix::rw1(n_, fam) {}
	// A non-zero mean, a linear term, a diagonal addition and two fixed nodes.
	void shifted_and_fixed()
	{
		// The x0 set here is the starting point for free nodes, while for the two fixed nodes
		// below it is the value they must keep. Node 30 is addressed directly, so the model needs
		// at least 31 nodes; the default has 50.
		for (int i = 0; i < n; i++) {
			M.mu[i] = 0.3 * cos(i / 5.0);
			M.b[i] = 0.05 * (i % 3);
			M.c[i] = 0.1;
			M.x0[i] = 0.2;
		}
		M.fixed.assign(n, 0);
		M.fixed[7] = M.fixed[30] = 1;
		M.x0[7] = 0.5;
		M.x0[30] = -0.4;
	}
};

// Takes the defaults, copies them by value before the allocated block is freed, and tightens the
// stopping rules to 1e-9 so that the comparisons with the dense mode are not limited by an early
// stop. Types 1 and 3 are Newton-Raphson, 0 and 2 conjugate gradients; 2 and 3 are the
// warm-started ones.
Pronvek_optimize_param_tp tight_param(int opt_type)
{
	Pronvek_optimize_param_tp *p = NULL;
	Pronvek_default_optimize_param(&p);
	Pronvek_optimize_param_tp par = *p;
	Free(p);
	par.opt_type = opt_type;
	par.nr_abserr = 1e-9;
	par.cg_abserr = 1e-9;
	par.max_iter = 5000;
	par.max_linesearch_iter = 500;
	return par;
}

// Each combination of search, constraint, mean, fixed nodes and store has to end at the same mode
// as the dense solver. Constraints appear only with types 1 and 3, as conjugate gradients refuse
// them. The restart periods 1, 0 and -3 should all behave as a restart at every step.
TEST(Mode, EveryAllowedSearchReachesTheDenseMode)
{
	struct row {
		const char *label;
		int opt_type;
		bool constr;
		bool shifted;
		bool store;
		int cg_restart = 10;
	};
	const row rows[] = {
		{ "Newton-Raphson, sum to zero", 1, true, false, false },
		{ "warm-started Newton-Raphson, sum to zero", 3, true, false, true },
		{ "Newton-Raphson, mean, fixed nodes, sum to zero, store", 1, true, true, true },
		{ "Newton-Raphson", 1, false, false, false },
		{ "warm-started Newton-Raphson, mean and fixed nodes", 3, false, true, false },
		{ "conjugate gradients", 0, false, false, false },
		{ "warm-started conjugate gradients, store", 2, false, false, true },
		{ "conjugate gradients, mean and fixed nodes", 0, false, true, false },
		{ "steepest ascent: restart period 1", 0, false, false, false, 1 },
		{ "restart period 0 is read as 1", 0, false, false, false, 0 },
		{ "negative restart period is read as 1", 2, false, true, false, -3 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		rw1 m;
		if (r.constr) {
			m.sum_to_zero();
		}
		if (r.shifted) {
			m.shifted_and_fixed();
		}
		std::vector<long double> truth = lfix::dense_mode(m.M, m.D);
		Pronvek_optimize_param_tp par = tight_param(r.opt_type);
		par.cg_restart = r.cg_restart;
		Pronvek_store_tp *store = (r.store ? Calloc(1, Pronvek_store_tp) : NULL);
		// The search works in place, so it gets a copy of the start. The original is needed again
		// for the second search, which must begin from the same point to be comparable.
		std::vector<double> x(m.M.x0);
		ASSERT_EQ(0, Pronvek_optimize_store(x.data(), m.M.b.data(), m.M.c.data(), m.M.mu.data(), m.graph,
						    gfix::dense_Qfunc, &m.q, m.fixed(), m.constr, m.M.d.data(), lfix::logl,
						    &m.D, &par, store));
		for (int i = 0; i < m.n; i++) {
			EXPECT_NEAR(x[i], (double) truth[i], 1e-6) << "node " << i;
		}
		if (r.shifted) {
			// Fixed nodes are compared exactly, not within a tolerance: the search may condition
			// on them but never write a recomputed value.
			EXPECT_EQ(0.5, x[7]);
			EXPECT_EQ(-0.4, x[30]);
		}
		if (store) {
			// A second search reuses what the first stored.
			EXPECT_TRUE(store->sub_graph != NULL);
			std::vector<double> y(m.M.x0);
			ASSERT_EQ(0, Pronvek_optimize_store(y.data(), m.M.b.data(), m.M.c.data(), m.M.mu.data(), m.graph,
							    gfix::dense_Qfunc, &m.q, m.fixed(), m.constr, m.M.d.data(),
							    lfix::logl, &m.D, &par, store));
			for (int i = 0; i < m.n; i++) {
				EXPECT_NEAR(y[i], x[i], 1e-9) << "node " << i;
			}
		}
		Pronvek_free_store(store);
	}
}

// The first report carries the cause, so only its code and message are compared. No likelihood
// call may have happened and x must still be 0.25 throughout: a refused search does no partial
// work.
TEST(Mode, RefusedSettingsLeaveXAlone)
{
	const std::string bad_type = "Condition `opt_problem->optpar->opt_type == 0 || opt_problem->optpar->opt_type == 1 || "
				     "opt_problem->optpar->opt_type == 2 || opt_problem->optpar->opt_type == 3' is not TRUE";
	const std::string cg_constr =
		"Condition `constr && (opt_problem->optpar->opt_type == 1 || opt_problem->optpar->opt_type == 3)' is not TRUE";
	struct row {
		const char *label;
		int opt_type;
		bool constr;
		int iters;		       // max_iter = fixed_iter
		int code;
		std::string msg;	       // of the first report
	};
	const row rows[] = {
		{ "opt_type 4", 4, false, 50, 9, bad_type },
		{ "conjugate gradients with a constraint", 0, true, 50, 9, cg_constr },
		{ "warm-started conjugate gradients with a constraint", 2, true, 50, 9, cg_constr },
		{ "Newton-Raphson without iterations", 1, false, 0, 12, "" },
		{ "conjugate gradients without iterations", 0, false, 0, 13, "" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		rw1 m;
		if (r.constr) {
			m.sum_to_zero();
		}
		Pronvek_optimize_param_tp par = tight_param(r.opt_type);
		par.max_iter = par.fixed_iter = r.iters;
		std::vector<double> x(m.n, 0.25);
		gfix::error_capture cap;
		EXPECT_EQ(r.code, Pronvek_optimize_store(x.data(), NULL, NULL, NULL, m.graph, gfix::dense_Qfunc, &m.q, NULL,
							 m.constr, m.M.d.data(), lfix::logl, &m.D, &par, NULL));
		ASSERT_FALSE(cap.codes.empty());
		EXPECT_EQ(r.code, cap.codes[0]);
		EXPECT_EQ(r.msg, cap.msgs[0]);
		EXPECT_EQ(0, m.D.calls.load());
		for (double v : x) {
			ASSERT_EQ(0.25, v);
		}
	}
}

TEST(Mode, FixedIterationsAndDamping)
{
	// Gaussian terms: a full Newton step lands on the mode, so the search stops
	// after two iterations; damping by 0.5 halves the first step only.
	rw1 m(20, lfix::GAUSSIAN);
	std::vector<long double> truth = lfix::dense_mode(m.M, m.D);
	struct row {
		const char *label;
		int fixed_iter;
		double factor;
		double moved;		       // expected fraction of the way to the mode
	};
	const row rows[] = {
		{ "one fixed iteration, full step", 1, 1.0, 1.0 },
		{ "one fixed iteration, half step", 1, 0.5, 0.5 },
		{ "one fixed iteration, factor 0 is a full step", 1, 0.0, 1.0 },
		{ "two fixed iterations, half then full", 2, 0.5, 1.0 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		Pronvek_optimize_param_tp par = tight_param(1);
		par.fixed_iter = r.fixed_iter;
		// A positive fixed_iter sets the number of iterations by itself, so these searches run
		// even though max_iter is 0.
		par.max_iter = 0;
		par.nr_step_factor = r.factor;
		par.step_len = 0.01;
		// The start is 0, so a damped step ends at that fraction of the mode itself: factor 0.5
		// gives half of truth[i]. In the last row the second, undamped step covers the rest and
		// lands on the mode.
		std::vector<double> x(m.n, 0.0);
		ASSERT_EQ(0, Pronvek_optimize_store(x.data(), NULL, NULL, NULL, m.graph, gfix::dense_Qfunc, &m.q, NULL, NULL,
						    m.M.d.data(), lfix::logl, &m.D, &par, NULL));
		for (int i = 0; i < m.n; i++) {
			EXPECT_NEAR(x[i], r.moved * (double) truth[i], 1e-7) << "node " << i;
		}
	}
}

// With no free node there is nothing to solve: the call succeeds, keeps x bit for bit, never asks
// for the likelihood and manages without parameters.
TEST(Mode, AllNodesFixedChangesNothing)
{
	rw1 m(5);
	std::vector<char> fixed(5, 1);
	std::vector<double> x = { 1, 2, 3, 4, 5 }, x0(x);
	EXPECT_EQ(0, Pronvek_optimize_store(x.data(), NULL, NULL, NULL, m.graph, gfix::dense_Qfunc, &m.q, fixed.data(), NULL,
					    m.M.d.data(), lfix::logl, &m.D, NULL, NULL));
	EXPECT_EQ(x0, x);
	EXPECT_EQ(0, m.D.calls.load());
}

// Qadjust changes p along u until p'Qu = 0, the condition that conjugate gradients need between
// successive directions. For u = 0 the projection would divide by u'Qu = 0, so p has to come back
// unchanged.
TEST(Conjugation, QadjustMakesDirectionsConjugate)
{
	std::mt19937 rng(7);
	gfix::pattern adj = dense::random_pattern(12, 0.3, rng);
	dense::mat A = dense::random_spd(adj, rng);
	gfix::dense_Q q{ 12, std::vector<double>(A.begin(), A.end()) };
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	std::uniform_real_distribution<double> U(-1, 1);
	std::vector<double> p(12), u(12), zero(12, 0.0);
	for (int i = 0; i < 12; i++) {
		p[i] = U(rng);
		u[i] = U(rng);
	}
	std::vector<double> p0(p);
	Pronvek_Qadjust(p.data(), zero.data(), g, gfix::dense_Qfunc, &q);
	EXPECT_EQ(p0, p);
	Pronvek_Qadjust(p.data(), u.data(), g, gfix::dense_Qfunc, &q);
	long double pqu = 0.0L;
	for (int i = 0; i < 12; i++) {
		for (int j = 0; j < 12; j++) {
			// The matrix is stored by columns, so entry (i, j) lies at i + 12 j. The full double
			// sum is an independent check, as it uses the dense matrix and not the graph's
			// neighbours.
			pqu += p[i] * A[i + (size_t) j * 12] * u[j];
		}
	}
	EXPECT_NEAR((double) pqu, 0.0, 1e-12);
	Pronvek_free_graph(g);
}

TEST(ApproximationAtMode, MeanIsTheModeOfTheDenseModel)
{
	struct row {
		const char *label;
		lfix::family fam;
		bool constr;
		bool shifted;
		bool store;
		bool skip_optimize;
	};
	const row rows[] = {
		{ "Poisson", lfix::POISSON, false, false, false, false },
		{ "Poisson, mean, fixed nodes, sum to zero, store", lfix::POISSON, true, true, true, false },
		{ "binomial, mean and fixed nodes", lfix::BINOMIAL, false, true, false, false },
		{ "Gaussian, expanded at the start without a search", lfix::GAUSSIAN, false, true, false, true },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		rw1 m(50, r.fam);
		if (r.constr) {
			m.sum_to_zero();
		}
		if (r.shifted) {
			m.shifted_and_fixed();
		}
		std::vector<long double> truth = lfix::dense_mode(m.M, m.D);
		Pronvek_optimize_param_tp par = tight_param(1);
		Pronvek_blockupdate_param_tp *bpar = NULL;
		Pronvek_default_blockupdate_param(&bpar);
		// Skipping the search expands the terms at the start vector. That still gives the mode for
		// Gaussian terms, whose expansion is the same at each point, so only the Gaussian row asks
		// for it.
		bpar->skip_optimize = r.skip_optimize;
		Pronvek_store_tp *store = (r.store ? Calloc(1, Pronvek_store_tp) : NULL);
		Pronvek_problem_tp *problem = NULL;
		ASSERT_EQ(0, Pronvek_init_GMRF_approximation_store(&problem, m.M.x0.data(), m.M.b.data(), m.M.c.data(),
								   m.M.mu.data(), m.M.d.data(), lfix::logl, &m.D, m.fixed(),
								   m.graph, gfix::dense_Qfunc, &m.q, m.constr, &par, bpar,
								   store));
		ASSERT_TRUE(problem != NULL);
		for (int i = 0; i < m.n; i++) {
			EXPECT_NEAR(problem->mean_constr[i], (double) truth[i], 1e-6) << "node " << i;
		}
		Pronvek_free_problem(problem);
		Pronvek_free_store(store);
		Free(bpar);
	}
}

// Covers one-node models whose likelihood is convex at the mode. All four searches, then the
// approximation with and without a search, must agree with the fixture's mode, so precision and
// linear term have to be treated alike on each path.
TEST(ApproximationAtMode, TermsThatAreNotLogConcaveGiveTheMode)
{
	// A term with a positive second derivative adds nothing to the precision;
	// its linear term must follow, or the search stops off the mode.
	lfix::for_each_convex_at_mode([](lfix::one_node &m, long double mode) {
		double d = 1.0;
		for (int opt_type = 0; opt_type < 4; opt_type++) {
			Pronvek_optimize_param_tp par = tight_param(opt_type);
			par.nr_abserr = par.cg_abserr = 1e-12;
			par.step_len = 1e-3;
			double x = 0.0;
			ASSERT_EQ(0, Pronvek_optimize_store(&x, &m.b, NULL, NULL, m.graph, gfix::dense_Qfunc, &m.Q, NULL, NULL,
							    &d, lfix::logl, &m.D, &par, NULL));
			EXPECT_NEAR(x, (double) mode, 1e-8) << "search " << opt_type;
		}

		// The approximation at the mode (expanded with the default step) is
		// centred there, from a search and without one.
		Pronvek_optimize_param_tp par = tight_param(1);
		par.nr_abserr = 1e-12;
		par.step_len = 1e-3;
		Pronvek_blockupdate_param_tp *bpar = NULL;
		Pronvek_default_blockupdate_param(&bpar);
		for (int skip = 0; skip < 2; skip++) {
			bpar->skip_optimize = skip;
			// Without a search the expansion point stays where x starts, so x must already be the
			// mode; with a search it can start from 0.
			double x = (skip ? (double) mode : 0.0);
			Pronvek_problem_tp *problem = NULL;
			ASSERT_EQ(0, Pronvek_init_GMRF_approximation_store(&problem, &x, &m.b, NULL, NULL, &d, lfix::logl, &m.D,
									   NULL, m.graph, gfix::dense_Qfunc, &m.Q, NULL, &par,
									   bpar, NULL));
			ASSERT_TRUE(problem != NULL);
			EXPECT_NEAR(problem->mean_constr[0], (double) mode, 1e-8) << "skip " << skip;
			// precision q: the term adds nothing
			problem->sample[0] = problem->mean_constr[0];
			// The density is evaluated at the sample, which was just set to the mean, so the
			// quadratic part vanishes and only 0.5 log(q / 2 pi) remains. Any curvature added by
			// the term would change the precision and show here.
			ASSERT_EQ(0, Pronvek_evaluate(problem));
			EXPECT_NEAR(problem->sub_logdens, 0.5 * log(m.q / (2.0 * M_PI)), 1e-12);
			Pronvek_free_problem(problem);
		}
		Free(bpar);
	});
}

TEST(ApproximationAtMode, EmptyGraphAndMissingArguments)
{
	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	gfix::dense_Q q{ 0, {} };
	// The pointer starts as a non-null dummy, so the NULL expected afterwards proves that the call
	// wrote it. The dummy is only a marker and must not be read as a problem.
	Pronvek_problem_tp *problem = (Pronvek_problem_tp *) &q;
	EXPECT_EQ(0, Pronvek_init_GMRF_approximation_store(&problem, NULL, NULL, NULL, NULL, NULL, lfix::logl, NULL, NULL, g,
							   gfix::dense_Qfunc, &q, NULL, NULL, NULL, NULL));
	EXPECT_TRUE(problem == NULL);
	{
		gfix::error_capture cap;
		// The graph is still empty, so the missing Qfunc is reported before the early return for
		// zero nodes can hide it.
		EXPECT_EQ(4, Pronvek_init_GMRF_approximation_store(&problem, NULL, NULL, NULL, NULL, NULL, lfix::logl, NULL,
								   NULL, g, NULL, &q, NULL, NULL, NULL, NULL));
		EXPECT_EQ("Condition `Qfunc' is not TRUE", cap.last_msg());
		EXPECT_EQ(4, Pronvek_default_blockupdate_param(NULL));
		EXPECT_EQ("Condition `blockupdate_par' is not TRUE", cap.last_msg());
	}
	Pronvek_free_graph(g);
}

} // namespace
