/*
 * Checks two layers: the entry points through which a caller hands a start vector, tolerances and
 * callbacks to a minimiser, and the hyperparameter objective that it minimises. The first group
 * works on the minimiser's global domin_..._ blocks, so a test writes fields, makes a call and
 * reads the fields back; values left by one call are still there for the next. The second group
 * sets up an objective with a known closed form, evaluates it, its gradient or its Hessian, and
 * compares values, evaluation counts and the theta left in each thread's slots. The evaluation
 * counter and the prepared gradient live between calls, so the order of calls within a test
 * matters. Tests that change the thread settings put them back for those that follow.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <omp.h>

#include "captured-errors.h"
#include "captured-stream.h"
#include "domin-interface.h"
#include "domin.h"
#include "logl_fixtures.h"
#include "objective_fixtures.h"
#include "openmp.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;
::testing::Environment *const threads_env = ::testing::AddGlobalTestEnvironment(new lfix::few_threads);

TEST(DominInterface, RunStartDefaults)
{
	// The defaults derive from eps, so it has to be set before the setup call. With eps = 2^-52,
	// epsx, epsg and sigmin are eps^(1/3), about 6.06e-6, epsf is 1000 * 2^-26, about 1.49e-5, and
	// eps4 is eps^(1/4) = 2^-13.
	domin_mach_.eps = ldexp(1.0, -52);
	// The text, switches and flags get values that differ from the defaults, so the checks below
	// pass only if setup really overwrites them.
	memset(domin_ident_.text, 'x', sizeof(domin_ident_.text));
	domin_param_.print[1] = domin_param_.print[3] = 1;
	domin_param_.start = 0;
	domin_gradinf_.gradinf = 0;

	ASSERT_EQ(domin_setup_(), 0);
	EXPECT_EQ(domin_param_.epsx, 6.055454452393343e-06);
	EXPECT_EQ(domin_param_.epsg, 6.055454452393343e-06);
	EXPECT_EQ(domin_param_.epsf, 1.4901161193847656e-05);
	EXPECT_EQ(domin_bfgsparam_.eps4, 0.0001220703125);
	EXPECT_EQ(domin_stepparam_.sigmin, 6.055454452393343e-06);
	EXPECT_EQ(std::string(domin_ident_.text, 32), std::string(32, ' '));
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(domin_param_.print[k], 0) << "print switch " << k;
	}
	EXPECT_EQ(domin_param_.start, 1);
	EXPECT_EQ(domin_gradinf_.gradinf, 1);
}

// The length is that of the text without its trailing blanks: leading and inner blanks count, so "
// a b" gives 4. Just the first len characters are looked at, which is why "abc " with len 2 gives
// 2 and len 0 gives 0.
TEST(DominInterface, TextLength)
{
	struct {
		std::string text;
		int len;
		int expected;
	} cases[] = {
		{ std::string(32, ' '), 32, 0 },
		{ "ab" + std::string(30, ' '), 32, 2 },
		{ " a b" + std::string(28, ' '), 32, 4 },
		{ std::string(32, 'z'), 32, 32 },
		{ "abc ", 2, 2 },
		{ "abc", 0, 0 },
	};
	for (auto &c : cases) {
		EXPECT_EQ(strlen_(c.text.c_str(), c.len), c.expected) << "'" << c.text << "' of length " << c.len;
	}
}

int calls_seen = 0;

// Serves as both objective and gradient. In mode 2 it returns 9 but leaves *ierr at 0, so the
// caller sees a failure only if the wrapper turns the return code into the flag.
int answer(double *x, double *value, int *ierr, void *arg)
{
	int mode = *(int *) arg;
	calls_seen++;
	value[0] = x[0] + 1.0;
	*ierr = (mode == 1);
	return mode == 2 ? 9 : 0;
}

TEST(DominInterface, TrampolinesCountEveryCall)
{
	// mode 0: evaluates; 1: sets its error flag; 2: returns an error code.
	struct {
		int mode;
		int expected_ierr;
	} cases[] = { { 0, 0 }, { 1, 1 }, { 2, 1 } };
	double x[1] = { 2.0 };
	for (auto &c : cases) {
		int mode = c.mode;
		// The address of mode is what answer reads on each call, so mode has to stay alive as long
		// as this objective is installed.
		domin_set_objective_(answer, answer, &mode);
		memset(&domin_count_, 0, sizeof(domin_count_));
		calls_seen = 0;
		for (int k = 1; k <= 3; k++) {
			double v = 0;
			// Starts at a value that no case expects, so a wrapper that leaves the flag alone is
			// noticed.
			int ierr = -1;
			domin_f_(x, &v, &ierr);
			EXPECT_EQ(domin_count_.nf, k) << "mode " << mode;
			EXPECT_EQ(ierr, c.expected_ierr) << "mode " << mode;
			if (c.expected_ierr == 0) {
				// x[0] + 1 = 2 + 1; the value is checked only where the evaluation succeeds.
				EXPECT_EQ(v, 3.0);
			}
			domin_gradf_(x, &v, &ierr);
			EXPECT_EQ(domin_count_.ng, k) << "mode " << mode;
			EXPECT_EQ(ierr, c.expected_ierr) << "mode " << mode;
		}
		// Three rounds of one objective and one gradient call reach the callback 3 * 2 = 6 times,
		// failing modes included.
		EXPECT_EQ(calls_seen, 6);
	}

	// Also drops the pointer to the loop's mode variable, which no longer exists here.
	domin_set_objective_(NULL, NULL, NULL);
	memset(&domin_count_, 0, sizeof(domin_count_));
	double v = 0;
	int ierr = 0;
	domin_f_(x, &v, &ierr);
	EXPECT_EQ(domin_count_.nf, 1) << "counted without an objective too";
	EXPECT_EQ(ierr, 1) << "no objective: the point cannot be evaluated";
}

// Follows a vector in through domin_xst_ and results out through domin_xdat_. The outgoing f
// changes sign, because the minimiser works on minus the log posterior, and the code goes from
// double to int.
TEST(DominInterface, StartVectorAndResults)
{
	std::vector<double> x = { 1.5, -2.0, 0.25 };
	int n = 3;
	ASSERT_EQ(domin_setup_1_(&n, x.data()), 0);
	EXPECT_EQ(domin_dim_.n, 3);
	EXPECT_EQ(std::vector<double>(domin_xst_.x, domin_xst_.x + 3), x);

	struct {
		double code;
		int expected;
	} codes[] = { { 1.0, 1 }, { 0.0, 0 }, { -3.0, -3 }, { 2.0, 2 } };
	for (auto &c : codes) {
		for (int i = 0; i < 3; i++) {
			domin_xdat_.x[i] = 10.0 + i;
		}
		// One element past n = 3: if it were copied too, out[3] would become 99 instead of keeping
		// its -7.
		domin_xdat_.x[3] = 99.0;
		domin_xdat_.f = 4.5;
		domin_bfgsparam_.code = c.code;
		double out[4] = { 0, 0, 0, -7 }, f = 0;
		int code = 42;
		ASSERT_EQ(domin_get_results_(out, &f, &code), 0);
		EXPECT_EQ(out[0], 10.0);
		EXPECT_EQ(out[2], 12.0);
		EXPECT_EQ(out[3], -7.0) << "only n values are written";
		EXPECT_EQ(f, -4.5) << "minus the objective: the log posterior";
		EXPECT_EQ(code, c.expected);
	}

	// No variables: nothing copied either way, f and code still returned.
	n = 0;
	// With n = 0 the vector is not read, so NULL is accepted and domin_xst_ keeps the 1.5 from the
	// call at the top of the test.
	ASSERT_EQ(domin_setup_1_(&n, NULL), 0);
	EXPECT_EQ(domin_dim_.n, 0);
	EXPECT_EQ(domin_xst_.x[0], 1.5) << "nothing copied";
	double out[1] = { -7 }, f = 0;
	int code = 42;
	domin_get_results_(out, &f, &code);
	EXPECT_EQ(out[0], -7.0);
	EXPECT_EQ(f, -4.5);
	// Still the code of the last table row, 2, since nothing has written the block since.
	EXPECT_EQ(code, 2);
}

TEST(DominInterface, RefusesMoreVariablesThanTheBlocksHold)
{
	// One element longer than the limit, so the vector has as many elements as the largest n tried
	// below.
	std::vector<double> x(DOMIN_NMAX + 1, 1.0);
	int n = DOMIN_NMAX;
	EXPECT_EQ(domin_setup_1_(&n, x.data()), 0);
	EXPECT_EQ(domin_dim_.n, DOMIN_NMAX);

	captured_errors errs;
	for (int bad : { DOMIN_NMAX + 1, -1 }) {
		n = bad;
		EXPECT_EQ(domin_setup_1_(&n, x.data()), 9) << bad;
		EXPECT_EQ(errs.last_msg(), "Condition `*n >= 0 && *n <= DOMIN_NMAX' is not TRUE");
		// The range check comes before the store: after a refusal the dimension is still the one
		// accepted above.
		EXPECT_EQ(domin_dim_.n, DOMIN_NMAX) << "nothing stored";
	}
	EXPECT_EQ(errs.count(), 2);
}

// ---------------------------------------------------------------------------
// The hyperparameter objective

TEST(DominObjective, IsMinusTheJointPriorPlusAConstantWithoutData)
{
	// P is the precision matrix of the prior, row by row, so its quadratic form 0.5 (theta - mu)^T
	// P (theta - mu) has gradient P (theta - mu) and Hessian P. The later tests take their
	// expected values from this.
	std::vector<double> mu = { 0.3, -1.0 }, P = { 2.0, 0.5, 0.5, 1.0 };
	ofix::objective o(2, mu, ofix::gaussian_prior(mu, P));
	o.setup();
	double c = o.latent_constant();
	const std::vector<std::vector<double>> points = { { 0.3, -1.0 }, { 1.0, 2.0 }, { -3.0, 0.5 } };
	for (auto &th : points) {
		EXPECT_NEAR(o.f(th), c - o.prior(th.data()), 1e-12 * (1.0 + fabs(c)));
	}
	// at(i, t) is coordinate i in the slot of thread t. The last point of the loop, (-3, 0.5), is
	// what remains for thread 0.
	EXPECT_EQ(o.s.at(0, 0), -3.0) << "the evaluated theta is left in the caller's slots";
	EXPECT_EQ(o.s.at(1, 0), 0.5);
}

TEST(DominObjective, GaussianDataGiveTheClosedFormMarginalLikelihood)
{
	// y_i ~ N(x_i, 1 / tau_y), x_i ~ N(0, e^-theta): y ~ N(0, (e^-theta + 1 / tau_y) I).
	const int n = 4;
	const double tau_y = 3.0;
	std::vector<double> y = { 0.7, -1.2, 0.1, 2.0 };
	ofix::slots s(1);
	ofix::model m(n, &s, y, tau_y);
	// The term 0.5 n theta is half the log determinant of the latent precision e^theta I. Without
	// it f would differ from the closed form by an amount that varies with theta, which the
	// differences below would not cancel.
	ofix::prior_fn prior = [](const double *th) {
		// log prior N(theta; 1, 1), plus the latent prior's normalising constant.
		return -0.5 * (th[0] - 1.0) * (th[0] - 1.0) + 0.5 * n * th[0];
	};
	Pronvek_ai_param_tp *par = NULL;
	Pronvek_default_ai_param(&par);
	par->fp_log = NULL;
	Pronvek_ai_store_tp *store = Calloc(1, Pronvek_ai_store_tp);
	Pronvek_domin_setup(s.get(), 1, ofix::prior_callback, &prior, NULL, m.x.data(), NULL, NULL, NULL, NULL,
			    m.d.data(), lfix::gauss_logl, &m.lik, NULL, m.graph, ofix::model_Qfunc, &m, NULL, par, store);
	auto closed = [&](double th) {
		// Marginal variance of one y_i: at theta = 0 it is 1 + 1/3 = 4/3. The sum is kept in long
		// double so that rounding in the reference stays far below the tolerance.
		long double v = expl(-th) + 1.0L / tau_y, ll = 0.0L;
		for (int i = 0; i < n; i++) {
			ll += -0.5L * logl(2.0L * M_PI * v) - 0.5L * y[i] * y[i] / v;
		}
		return (double) (-ll + 0.5L * (th - 1.0) * (th - 1.0));
	};
	const double thetas[5] = { -1.0, 0.0, 0.5, 1.5, 3.0 };
	double f[5];
	for (int k = 0; k < 5; k++) {
		int ierr = -1;
		double th = thetas[k];
		ASSERT_EQ(Pronvek_domin_f(&th, &f[k], &ierr, NULL, NULL), 0);
		EXPECT_EQ(ierr, 0);
	}
	for (int k = 1; k < 5; k++) {
		// Only differences against the first theta are compared, so additive constants that do not
		// depend on theta drop out.
		EXPECT_NEAR(f[k] - f[0], closed(thetas[k]) - closed(thetas[0]), 1e-6) << "theta " << thetas[k];
	}
	// Setup was handed store and par, so they are released only after the exit call.
	Pronvek_domin_exit();
	Pronvek_free_ai_store(store);
	Free(par);
}

// Cost of each scheme for n = 3: central gradient 6, forward gradient 4, central Hessian 7 + 12 =
// 19 (four points for each of the three pairs), forward Hessian 7 + 3 = 10, and diagonal Hessian
// 7. Each case runs its own setup, which starts the count from zero.
TEST(DominObjective, EvaluationCountsOfGradientAndHessian)
{
	const int n = 3;
	std::vector<double> mu = { 0.0, 0.0, 0.0 }, P = { 2, 0.3, 0.1, 0.3, 1, 0.2, 0.1, 0.2, 3 };
	struct {
		const char *name;
		bool hessian;
		int forward;
		int diagonal;
		int expected;
	} cases[] = {
		{ "gradient, central", false, 0, 0, 2 * n },
		{ "gradient, forward", false, 1, 0, n + 1 },
		{ "Hessian, central", true, 0, 0, 2 * n + 1 + 2 * n * (n - 1) },
		{ "Hessian, forward", true, 1, 0, 2 * n + 1 + n * (n - 1) / 2 },
		{ "Hessian, diagonal forced", true, 0, 1, 2 * n + 1 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		ofix::objective o(n, mu, ofix::gaussian_prior(mu, P));
		o.par->gradient_forward_finite_difference = c.forward;
		o.par->hessian_forward_finite_difference = c.forward;
		o.par->hessian_force_diagonal = c.diagonal;
		o.setup();
		// Starting at the mode means no stencil point is better, so the Hessian call returns 0 and
		// goes through all its evaluations. The -1 fill reveals entries that were never written.
		std::vector<double> th = mu, out(n * n, -1.0);
		int ierr = -1;
		double ld = 0.0;
		if (c.hessian) {
			EXPECT_EQ(Pronvek_domin_estimate_hessian(out.data(), th.data(), &ld, 0), 0);
			for (int i = 0; i < n; i++) {
				for (int j = 0; j < n; j++) {
					// With the diagonal forced, off-diagonal entries must be 0 even though P has
					// nonzero ones there.
					double want = (i == j || !c.diagonal ? P[i * n + j] : 0.0);
					EXPECT_NEAR(out[i * n + j], want, 1e-6) << i << "," << j;
				}
			}
		} else {
			EXPECT_EQ(Pronvek_domin_gradf(th.data(), out.data(), &ierr), 0);
			EXPECT_EQ(ierr, 0);
		}
		EXPECT_EQ(Pronvek_domin_get_f_count(), c.expected);
	}
}

TEST(DominObjective, GradientValueOutput)
{
	// f = sum theta_i^2 + const: every displaced value is f(0) + h^2.
	const int n = 2;
	std::vector<double> mu = { 0.0, 0.0 }, P = { 2.0, 0.0, 0.0, 2.0 };
	for (int forward : { 0, 1 }) {
		ofix::objective o(n, mu, ofix::gaussian_prior(mu, P));
		o.par->gradient_forward_finite_difference = forward;
		o.setup();
		// The forward difference at 0 is (h^2 - 0) / h = h, a bias that the test expects; in the
		// central difference the two h^2 terms cancel and give 0.
		double f0 = o.f(mu), h = o.par->gradient_finite_difference_step_len;
		std::vector<double> th = mu, g(n);
		double fout = 0.0;
		int ierr = -1;
		ASSERT_EQ(Pronvek_domin_gradf_intern(th.data(), g.data(), &fout, &ierr), 0);
		if (forward) {
			EXPECT_NEAR(fout, f0, 1e-12 * fabs(f0)) << "forward: the objective at theta";
			EXPECT_NEAR(g[0], h, 1e-8);
		} else {
			EXPECT_NEAR(fout, f0 + h * h, 1e-12 * fabs(f0)) << "central: the mean of the displaced values";
			EXPECT_NEAR(g[0], 0.0, 1e-8);
		}
	}
}

TEST(DominObjective, GradientGivesEveryEvaluationAThreadOfItsOwn)
{
	// LARGE runs the search on n + 1 threads; the 2n central evaluations still
	// get one thread each out of the program's four, and each thread's slots
	// keep the point it evaluated (static schedule: evaluation t on thread t).
	// Where the place runs the search on one thread, all of them run there.
	// The first gradient, on a main store that no approximation has set up
	// yet, runs on thread 0 alone, so that the copies share its set-up.
	const int n = 2;
	std::vector<double> mu = { 0.5, -1.0 }, P = { 2.0, 0.5, 0.5, 1.0 };
	Pronvek_openmp_tp rec = { 4, Pronvek_OPENMP_STRATEGY_LARGE };
	Pronvek_openmp_tp *saved = Pronvek_openmp;
	int saved_threads = omp_get_max_threads();
	Pronvek_openmp = &rec;
	for (int strategy : { Pronvek_OPENMP_STRATEGY_LARGE, Pronvek_OPENMP_STRATEGY_MEDIUM }) {
		SCOPED_TRACE(strategy);
		rec.strategy = strategy;
		int nh = n;
		Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_OPTIMIZE, &nh);
		ofix::objective o(n, mu, ofix::gaussian_prior(mu, P));
		o.setup();
		// 99 lies on no stencil, so a slot that still holds it belongs to a thread that evaluated
		// nothing.
		o.s.set({ 99.0, 99.0 });
		std::vector<double> th = { 1.0, 2.0 }, g(n);
		int ierr = -1;
		ASSERT_FALSE(Pronvek_ai_store_primed(o.store));
		ASSERT_EQ(Pronvek_domin_gradf(th.data(), g.data(), &ierr), 0);
		ASSERT_TRUE(Pronvek_ai_store_primed(o.store));
		for (int t = 1; t < 2 * n; t++) {
			EXPECT_EQ(o.s.at(0, t), 99.0) << "first gradient: thread " << t << " evaluated nothing";
		}
		std::vector<double> g1 = g;
		o.s.set({ 99.0, 99.0 });
		ASSERT_EQ(Pronvek_domin_gradf(th.data(), g.data(), &ierr), 0);
		// Exact equality: the spread over threads must not change a single bit compared with the
		// run on thread 0 alone.
		EXPECT_EQ(g, g1);
		double h = o.par->gradient_finite_difference_step_len;
		for (int i = 0; i < n; i++) {
			double want = 0.0;
			for (int j = 0; j < n; j++) {
				want += P[i * n + j] * (th[j] - mu[j]);
			}
			EXPECT_NEAR(g[i], want, 1e-8) << i;
		}
		// Two gradients of 2n = 4 evaluations each, 8 in total.
		EXPECT_EQ(Pronvek_domin_get_f_count(), 4 * n);
		for (int t = 0; t < 2 * n; t++) {
			// The first n evaluations step forward, the next n backward. For n = 2, evaluation 1
			// is (1, 2 + h) and evaluation 3 is (1, 2 - h).
			int k = (t < n ? t : t - n);
			double sign = (t < n ? 1.0 : -1.0);
			for (int j = 0; j < n; j++) {
				double want = th[j] + (j == k ? sign * h : 0.0);
				if (strategy == Pronvek_OPENMP_STRATEGY_LARGE) {
					EXPECT_EQ(o.s.at(j, t), want) << "thread " << t << " coordinate " << j;
				} else if (t == 2 * n - 1) {
					EXPECT_EQ(o.s.at(j, 0), want) << "the last evaluation on thread 0";
				}
			}
			if (strategy != Pronvek_OPENMP_STRATEGY_LARGE && t > 0) {
				EXPECT_EQ(o.s.at(0, t), 99.0) << "thread " << t << " evaluated nothing";
			}
		}
	}
	Pronvek_openmp = saved;
	omp_set_num_threads(saved_threads);
	omp_set_max_active_levels(1);
}

// The program's four threads under LARGE, restored on destruction.
struct four_threads_large {
	Pronvek_openmp_tp rec = { 4, Pronvek_OPENMP_STRATEGY_LARGE };
	// Member initialisers run before the constructor body, so this and the thread count are
	// recorded before anything is replaced.
	Pronvek_openmp_tp *saved = Pronvek_openmp;
	int saved_threads = omp_get_max_threads();
	explicit four_threads_large(int strategy, int nhyper)
	{
		rec.strategy = strategy;
		Pronvek_openmp = &rec;
		Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_OPTIMIZE, &nhyper);
	}
	// Runs on each way out of the scope, including the early return of a failed ASSERT, so the
	// global never keeps pointing at rec after it is gone.
	~four_threads_large()
	{
		Pronvek_openmp = saved;
		omp_set_num_threads(saved_threads);
		omp_set_max_active_levels(1);
	}
};

int always_yes(double, void *)
{
	return 1;
}

int always_no(double, void *)
{
	return 0;
}

TEST(DominObjective, GradientMadeAheadIsTheGradientAskedForAtThatPoint)
{
	// Central differences: 4 evaluations for 4 threads, thread 0 adds the first
	// after the objective when asked to; forward: 3, all beside the objective.
	// Either way the values must be the ones of a plain gradient, counted only
	// when the gradient is asked for, and dropped by any other request.
	const int n = 2;
	std::vector<double> mu = { 0.5, -1.0 }, P = { 2.0, 0.5, 0.5, 1.0 };
	std::vector<double> th = { 1.0, 2.0 }, th2 = { -0.5, 0.25 };
	struct {
		const char *name;
		int forward;
		Pronvek_domin_want_tp *want;
	} cases[] = {
		{ "central, wanted", 0, always_yes },
		{ "central, not wanted", 0, always_no },
		{ "central, no outlook", 0, NULL },
		{ "forward, wanted", 1, always_yes },
		{ "forward, not wanted", 1, always_no },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Declared before the objective, so it is destroyed after it, and the objective is torn
		// down while these thread settings still hold.
		four_threads_large env(Pronvek_OPENMP_STRATEGY_LARGE, n);
		ofix::objective o(n, mu, ofix::gaussian_prior(mu, P));
		o.par->gradient_forward_finite_difference = c.forward;
		int neval = (c.forward ? n + 1 : 2 * n);
		o.setup();
		std::vector<double> g_ref(n), g2_ref(n), g(n);
		// The references come from plain calls; the setup that follows sets the count back to
		// zero, so the checks start from 1.
		double f_ref = o.f(th), fo_ref = 0.0, fo = 0.0, f = 0.0;
		int ierr = -1;
		ASSERT_EQ(Pronvek_domin_gradf_intern(th.data(), g_ref.data(), &fo_ref, &ierr), 0);
		ASSERT_EQ(Pronvek_domin_gradf(th2.data(), g2_ref.data(), &ierr), 0);

		o.setup();
		ASSERT_EQ(Pronvek_domin_f_ahead(th.data(), &f, &ierr, c.want, NULL), 0);
		EXPECT_EQ(ierr, 0);
		EXPECT_EQ(f, f_ref);
		EXPECT_EQ(Pronvek_domin_get_f_count(), 1) << "the evaluations ahead are not counted yet";
		ASSERT_EQ(Pronvek_domin_gradf_intern(th.data(), g.data(), &fo, &ierr), 0);
		EXPECT_EQ(g, g_ref);
		EXPECT_EQ(fo, fo_ref);
		// Taking the prepared gradient adds its full cost at that moment: 1 + 4 = 5 for central, 1
		// + 3 = 4 for forward differences.
		EXPECT_EQ(Pronvek_domin_get_f_count(), 1 + neval);
		ASSERT_EQ(Pronvek_domin_gradf(th.data(), g.data(), &ierr), 0);
		EXPECT_EQ(g, g_ref);
		// The prepared values are used up by the first request, so the second one at the same
		// theta evaluates again: 9 for central differences.
		EXPECT_EQ(Pronvek_domin_get_f_count(), 1 + 2 * neval) << "taken once only";

		// Another point, or another evaluation in between, drops them.
		o.setup();
		ASSERT_EQ(Pronvek_domin_f_ahead(th.data(), &f, &ierr, c.want, NULL), 0);
		ASSERT_EQ(Pronvek_domin_gradf(th2.data(), g.data(), &ierr), 0);
		EXPECT_EQ(g, g2_ref);
		// The dropped evaluations at th never enter the count; it holds the objective and the
		// gradient at th2 alone.
		EXPECT_EQ(Pronvek_domin_get_f_count(), 1 + neval);
		ASSERT_EQ(Pronvek_domin_f_ahead(th.data(), &f, &ierr, c.want, NULL), 0);
		o.f(th2);
		ASSERT_EQ(Pronvek_domin_gradf(th.data(), g.data(), &ierr), 0);
		EXPECT_EQ(g, g_ref);
		// Three objective values (two of them with a gradient ahead, one from o.f) and two
		// gradients computed afresh: 3 + 2 * 4 = 11 for central differences.
		EXPECT_EQ(Pronvek_domin_get_f_count(), 3 + 2 * neval);
	}
	{
		SCOPED_TRACE("one thread for the search: the plain objective");
		four_threads_large env(Pronvek_OPENMP_STRATEGY_MEDIUM, n);
		ofix::objective o(n, mu, ofix::gaussian_prior(mu, P));
		o.setup();
		double f = 0.0;
		int ierr = -1;
		o.s.set({ 99.0, 99.0 });
		ASSERT_EQ(Pronvek_domin_f_ahead(th.data(), &f, &ierr, always_yes, NULL), 0);
		EXPECT_EQ(Pronvek_domin_get_f_count(), 1);
		EXPECT_EQ(o.s.at(0, 1), 99.0) << "thread 1 evaluated nothing";
	}
}

TEST(DominObjective, GradientMadeAheadWithAPrecisionOnTheSlots)
{
	// The latent precision is exp(theta_0), read from the evaluating thread's
	// slot, with Gaussian data: the table of every stencil point depends on
	// that point, whichever thread makes it. Central differences, 4 threads:
	// thread 0 adds the first point after the objective, on a table made by
	// another thread. The stores start from other modes than in the plain
	// gradient, so the two agree to rounding.
	const int n = 2, nlat = 4;
	const double tau_y = 3.0;
	std::vector<double> y = { 0.7, -1.2, 0.1, 2.0 };
	ofix::prior_fn prior = [](const double *th) {
		// The last term is the latent normalising constant again; th[1] enters through -th[1]^2
		// and nowhere else in the model.
		return -0.5 * (th[0] - 1.0) * (th[0] - 1.0) - th[1] * th[1] + 0.5 * nlat * th[0];
	};
	const std::vector<std::vector<double>> points = { { 0.5, 0.3 }, { 2.0, -1.0 }, { -0.7, 0.1 } };
	struct {
		const char *name;
		Pronvek_domin_want_tp *want;
		int one_thread_teams;
	} cases[] = {
		{ "wanted", always_yes, 0 },
		{ "not wanted", always_no, 0 },
		// Teams of one thread where four are asked for: nothing may wait for
		// a thread that is not there.
		{ "wanted, teams of one", always_yes, 1 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		four_threads_large env(Pronvek_OPENMP_STRATEGY_LARGE, n);
		if (c.one_thread_teams) {
			// With no active levels allowed, OpenMP gives every parallel region a single thread,
			// whatever number is requested. The env destructor sets the level back to 1.
			omp_set_max_active_levels(0);
		}
		Pronvek_domin_want_tp *want = c.want;
		ofix::slots s(n);
		ofix::model m(nlat, &s, y, tau_y);
		Pronvek_ai_param_tp *par = NULL;
		Pronvek_default_ai_param(&par);
		par->fp_log = NULL;
		Pronvek_ai_store_tp *store = Calloc(1, Pronvek_ai_store_tp);
		Pronvek_domin_setup(s.get(), n, ofix::prior_callback, &prior, NULL, m.x.data(), NULL, NULL, NULL, NULL,
				    m.d.data(), lfix::gauss_logl, &m.lik, NULL, m.graph, ofix::model_Qfunc, &m, NULL, par,
				    store);
		for (auto th : points) {
			SCOPED_TRACE(th[0]);
			std::vector<double> g_ref(n), g(n);
			double f_ref = 0.0, f = 0.0;
			int ierr = -1;
			ASSERT_EQ(Pronvek_domin_f(th.data(), &f_ref, &ierr, NULL, NULL), 0);
			ASSERT_EQ(Pronvek_domin_gradf(th.data(), g_ref.data(), &ierr), 0);
			// The gradient has to follow directly at the same point; any evaluation in between
			// would drop the prepared values and the test would compare two plain gradients.
			ASSERT_EQ(Pronvek_domin_f_ahead(th.data(), &f, &ierr, want, NULL), 0);
			ASSERT_EQ(Pronvek_domin_gradf(th.data(), g.data(), &ierr), 0);
			EXPECT_NEAR(f, f_ref, 1e-12 * (1.0 + fabs(f_ref)));
			for (int k = 0; k < n; k++) {
				EXPECT_NEAR(g[k], g_ref[k], 1e-9) << "k " << k;
			}
			// Data and latent precision depend on theta_0 only, so this derivative is that of
			// theta_1^2: 0.6 at the first point.
			EXPECT_NEAR(g[1], 2.0 * th[1], 1e-6) << "the prior's part";
		}
		Pronvek_domin_exit();
		Pronvek_free_ai_store(store);
		Free(par);
	}
}

TEST(DominObjective, EvaluationsAheadReachTheBestPointOnlyWhenTaken)
{
	// Prior centred at 0: theta - h (the second stencil point, made by a
	// worker) is better than theta, which is the only point the trace may show
	// until the gradient is asked for.
	four_threads_large env(Pronvek_OPENMP_STRATEGY_LARGE, 1);
	std::vector<double> mu = { 0.0 }, P = { 1.0 };
	ofix::objective o(1, mu, ofix::gaussian_prior(mu, P));
	double th = 0.5, f = 0.0, g = 0.0, h = o.par->gradient_finite_difference_step_len;
	int ierr = 0;
	std::string before, after;
	// Two nested captures: the inner one takes only what the objective call prints, the outer one
	// gets the lines that appear once the gradient is requested.
	after = captured_stream([&](FILE *fp) {
		o.par->fp_log = fp;
		o.setup();
		before = captured_stream([&](FILE *fp2) {
			o.par->fp_log = fp2;
			Pronvek_domin_f_ahead(&th, &f, &ierr, always_no, NULL);
		});
		o.par->fp_log = fp;
		Pronvek_domin_gradf(&th, &g, &ierr);
		// The stream belongs to the capture, so the log pointer is cleared before the capture
		// ends.
		o.par->fp_log = NULL;
	});
	EXPECT_EQ(before.find("Max.post.marg(theta)"), 0u) << before;
	EXPECT_NE(before.find(" fn = 1 theta =  0.500000\n"), std::string::npos) << before;
	EXPECT_EQ(before.find("Max.post.marg(theta)", 1), std::string::npos) << before;
	char line[64];
	// Count 1 is theta itself, 2 is theta + h and 3 is theta - h, which lies nearer to 0 and so
	// becomes the new best point.
	snprintf(line, sizeof(line), " fn = 3 theta =  %.6f\n", th - h);
	EXPECT_NE(after.find(line), std::string::npos) << after;
	EXPECT_NEAR(g, th, 1e-8);
}

TEST(DominObjective, HessianStepGrowsWithTheCount)
{
	// f = theta^4 + const: the second difference at 0 is 2 h^2.
	ofix::prior_fn quartic = [](const double *th) { return -th[0] * th[0] * th[0] * th[0]; };
	ofix::objective o(1, { 0.0 }, quartic);
	o.setup();
	struct {
		int count;
		// The second row is 0.1 * 1.01^3 = 0.1030301. The step is recovered from the result: H = 2
		// h^2, so h = sqrt(H / 2).
		double h;
	} cases[] = { { 0, 0.1 }, { 3, 0.10303010 } };
	for (auto &c : cases) {
		std::vector<double> th = { 0.0 }, H(1);
		double ld = 0.0;
		ASSERT_EQ(Pronvek_domin_estimate_hessian(H.data(), th.data(), &ld, c.count), 0);
		EXPECT_NEAR(sqrt(H[0] / 2.0), c.h, 1e-7) << "count " << c.count;
	}
}

TEST(DominObjective, HessianReportsABetterPoint)
{
	// The minimum sits at theta + h e_0.
	const double h = 0.1;
	std::vector<double> mu = { 0.5 + h, -0.2 }, P = { 4.0, 1.0, 1.0, 2.0 };
	for (int known : { 0, 1 }) {
		ofix::objective o(2, mu, ofix::gaussian_prior(mu, P));
		// With the mode declared known, the better point is ignored: theta stays, the return value
		// is 0 and ld keeps its starting value of 12345.
		o.par->mode_known = known;
		o.setup();
		double c = o.latent_constant();
		std::vector<double> th = { 0.5, -0.2 }, H(4);
		double ld = 12345.0;
		int r = Pronvek_domin_estimate_hessian(H.data(), th.data(), &ld, 0);
		if (known) {
			EXPECT_EQ(r, 0);
			EXPECT_EQ(th[0], 0.5) << "theta unchanged";
			EXPECT_EQ(ld, 12345.0) << "not written";
		} else {
			EXPECT_EQ(r, 1);
			EXPECT_NEAR(th[0], mu[0], 1e-15);
			EXPECT_EQ(th[1], mu[1]);
			EXPECT_NEAR(ld, -c, 1e-9 * fabs(c)) << "minus the objective at the better point";
			// One evaluation goes to latent_constant above and 2n + 1 = 5 to the centre and the
			// single steps. Finding the better point there ends the call before any pair is
			// evaluated.
			EXPECT_EQ(Pronvek_domin_get_f_count(), 1 + 5) << "phase 1 only";
		}
	}
}

TEST(DominObjective, AMinimumOfExactlyZeroStaysTheBestPoint)
{
	// The prior cancels the latent constant, so the objective is exactly 0 at mu
	// and positive elsewhere: the pair evaluations must not replace it.
	std::vector<double> mu = { 0.25, -0.5 }, P = { 3.0, 1.0, 1.0, 2.0 };
	double c = 0.0;
	{
		// The probe only measures the constant. It lives in its own block so that it is gone
		// before the real objective is set up.
		ofix::objective probe(2, mu, ofix::gaussian_prior(mu, P));
		probe.setup();
		c = probe.latent_constant();
	}
	// Adding c to the log prior gives f = c - (c - q) = q, where q is the quadratic form, 0 at mu.
	// A best value of 0 must therefore be treated like any other value.
	ofix::objective o(2, mu, ofix::gaussian_prior(mu, P, c));
	o.setup();
	ASSERT_EQ(o.f(mu), 0.0);
	std::vector<double> th = mu, H(4);
	double ld = 0.0;
	EXPECT_EQ(Pronvek_domin_estimate_hessian(H.data(), th.data(), &ld, 0), 0);
	EXPECT_EQ(th, mu) << "the mode does not move to a worse point";
	EXPECT_NEAR(H[1], 1.0, 1e-6);
}

TEST(DominObjective, TraceLineOnlyForAStrictlyBetterValue)
{
	std::vector<double> mu = { 1.0 }, P = { 1.0 };
	ofix::objective o(1, mu, ofix::gaussian_prior(mu, P));
	std::string out = captured_stream([&](FILE *fp) {
		o.par->fp_log = fp;
		o.setup();
		// Apart from the constant, f is 0.5 (theta - 1)^2: 0.5, 0.5, 2 and 0 for the four points.
		// Only the first and the fourth improve on the best so far, yet fn counts all evaluations,
		// hence 1 and 4.
		o.f({ 0.0 });
		o.f({ 2.0 });  // equal value
		o.f({ 3.0 });  // worse
		o.f({ 1.0 });  // better
		o.par->fp_log = NULL;
	});
	const std::string tag = "Max.post.marg(theta): log(dens) = ";
	ASSERT_EQ(out.find(tag), 0u) << out;
	size_t second = out.find(tag, 1);
	ASSERT_NE(second, std::string::npos) << out;
	EXPECT_EQ(out.find(tag, second + 1), std::string::npos) << out;
	EXPECT_NE(out.find(" fn = 1 theta =  0.000000\n"), std::string::npos) << out;
	EXPECT_NE(out.find(" fn = 4 theta =  1.000000\n"), std::string::npos) << out;
}

// omp_in_parallel is true only in a region with more than one thread, hence the team of two. The
// calls are made by the master thread, so it is the region and not the thread that gets them
// refused; the thread id is tested separately, outside any region.
TEST(DominObjective, RefusedInsideAParallelRegionOrOffTheMainThread)
{
	ofix::objective o(1, { 0.0 }, ofix::gaussian_prior({ 0.0 }, { 1.0 }));
	o.setup();
	captured_errors errs;
	double th = 0.0, f = 0.0, g = 0.0;
	int ierr = 0, rc_f = 0, rc_g = 0;
	std::string msg_f;
#pragma omp parallel num_threads(2)
	{
#pragma omp master
		{
			rc_f = Pronvek_domin_f(&th, &f, &ierr, NULL, NULL);
			// Copied at once, because the refusal of the gradient call replaces the last message.
			msg_f = errs.last_msg();
			rc_g = Pronvek_domin_gradf(&th, &g, &ierr);
		}
	}
	EXPECT_EQ(rc_f, 21);
	EXPECT_EQ(msg_f, "Condition `omp_in_parallel() == 0' is not TRUE");
	EXPECT_EQ(rc_g, 21);
	EXPECT_EQ(errs.last_msg(), "Condition `omp_in_parallel() == 0' is not TRUE");
	// The id is changed by hand on the main thread, to trigger the second condition alone, and put
	// back before the checks.
	int saved = Pronvek_thread_id;
	Pronvek_thread_id = 1;
	int rc_id = Pronvek_domin_f(&th, &f, &ierr, NULL, NULL);
	Pronvek_thread_id = saved;
	EXPECT_EQ(rc_id, 21);
	EXPECT_EQ(errs.last_msg(), "Condition `Pronvek_thread_id == 0' is not TRUE");
	EXPECT_EQ(Pronvek_domin_get_f_count(), 0) << "nothing evaluated";
}

} // namespace
