// The minimiser type vector_bfgs3 in GSL's framework on plain functions
// (against the known minimum, and step by step against GSL's vector_bfgs2),
// and Pronvek_gsl_optimize over the hyperparameter objective: its stop
// request, its iteration limit and its result.
#include <math.h>
#include <omp.h>

#include <string>
#include <vector>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_multimin.h>
#include <gtest/gtest.h>

#include "bfgs3.h"
#include "captured-errors.h"
#include "captured-stream.h"
#include "domin-interface.h"
#include "objective_fixtures.h"
#include "openmp.h"

namespace {

// One thread: the objective's regions then cost nothing on a loaded machine.
struct one_thread : ::testing::Environment {
	// Applies for the whole test program, so a test that raises the thread count has to put it
	// back.
	void SetUp() override { omp_set_num_threads(1); }
};
::testing::Environment *const threads_env = ::testing::AddGlobalTestEnvironment(new one_thread);

double rosenbrock_f(const gsl_vector *v, void *)
{
	double x = gsl_vector_get(v, 0), y = gsl_vector_get(v, 1);
	return (1 - x) * (1 - x) + 100 * (y - x * x) * (y - x * x);
}

void rosenbrock_df(const gsl_vector *v, void *, gsl_vector *g)
{
	double x = gsl_vector_get(v, 0), y = gsl_vector_get(v, 1);
	// At the start (-1.2, 1) the term y - x^2 is -0.44, so this component is -4.4 - 211.2 = -215.6
	// and the next is -88.
	gsl_vector_set(g, 0, -2 * (1 - x) - 400 * x * (y - x * x));
	gsl_vector_set(g, 1, 200 * (y - x * x));
}

void rosenbrock_fdf(const gsl_vector *v, void *p, double *f, gsl_vector *g)
{
	*f = rosenbrock_f(v, p);
	rosenbrock_df(v, p, g);
}

// f = 1/2 x^T A x - b^T x with a fixed SPD A of order 4.
const double QA[16] = { 4, 1, 0.5, 0, 1, 3, 0.2, 0.1, 0.5, 0.2, 2, 0.3, 0, 0.1, 0.3, 1 };
const double Qb[4] = { 1, -2, 0.5, 3 };

double quad_f(const gsl_vector *v, void *)
{
	double f = 0.0;
	for (int i = 0; i < 4; i++) {
		for (int j = 0; j < 4; j++) {
			// The double loop meets each off-diagonal pair twice, which the factor 0.5 undoes. The
			// minimum is where A x = b.
			f += 0.5 * gsl_vector_get(v, i) * QA[i * 4 + j] * gsl_vector_get(v, j);
		}
		f -= Qb[i] * gsl_vector_get(v, i);
	}
	return f;
}

void quad_df(const gsl_vector *v, void *, gsl_vector *g)
{
	for (int i = 0; i < 4; i++) {
		// Row i of A x - b. This is the gradient of quad_f only because QA is symmetric; an edit
		// to one off-diagonal entry needs the same edit to its mirror.
		double s = -Qb[i];
		for (int j = 0; j < 4; j++) {
			s += QA[i * 4 + j] * gsl_vector_get(v, j);
		}
		gsl_vector_set(g, i, s);
	}
}

void quad_fdf(const gsl_vector *v, void *p, double *f, gsl_vector *g)
{
	*f = quad_f(v, p);
	quad_df(v, p, g);
}

TEST(Bfgs3, RosenbrockFromTheClassicalStart)
{
	gsl_multimin_function_fdf fn = { rosenbrock_f, rosenbrock_df, rosenbrock_fdf, 2, NULL };
	gsl_vector *x = gsl_vector_alloc(2);
	gsl_vector_set(x, 0, -1.2);
	gsl_vector_set(x, 1, 1.0);
	gsl_multimin_fdfminimizer *s = gsl_multimin_fdfminimizer_alloc(gsl_multimin_fdfminimizer_vector_bfgs3, 2);
	ASSERT_TRUE(s);
	EXPECT_STREQ(gsl_multimin_fdfminimizer_name(s), "vector_bfgs3");
	// The minimiser keeps a pointer to fn, so fn must outlive s, while the start x is copied. 0.01
	// is the first step length and 0.1 the line search tolerance.
	gsl_multimin_fdfminimizer_set(s, &fn, x, 0.01, 0.1);
	int status = GSL_CONTINUE, iter = 0;
	// Running out of iterations leaves iter at 1001, which the check on iter below turns into a
	// failure. An iterate that reports no progress only ends the loop, and the position reached is
	// then judged.
	while (status == GSL_CONTINUE && iter++ < 1000) {
		if (gsl_multimin_fdfminimizer_iterate(s) != GSL_SUCCESS) {
			break;
		}
		status = gsl_multimin_test_gradient(s->gradient, 1e-8);
	}
	EXPECT_NEAR(gsl_vector_get(s->x, 0), 1.0, 1e-4);
	EXPECT_NEAR(gsl_vector_get(s->x, 1), 1.0, 1e-4);
	EXPECT_LT(iter, 1000);
	gsl_multimin_fdfminimizer_free(s);
	gsl_vector_free(x);
}

TEST(Bfgs3, IteratesAsGslBfgs2OnAQuadratic)
{
	gsl_multimin_function_fdf fn = { quad_f, quad_df, quad_fdf, 4, NULL };
	gsl_vector *x = gsl_vector_alloc(4);
	const double x0[4] = { 2.0, -1.0, 0.5, -3.0 };
	for (int i = 0; i < 4; i++) {
		gsl_vector_set(x, i, x0[i]);
	}
	gsl_multimin_fdfminimizer *s3 = gsl_multimin_fdfminimizer_alloc(gsl_multimin_fdfminimizer_vector_bfgs3, 4);
	gsl_multimin_fdfminimizer *s2 = gsl_multimin_fdfminimizer_alloc(gsl_multimin_fdfminimizer_vector_bfgs2, 4);
	// Both minimisers get the same function, start, step and tolerance, so any difference in their
	// paths comes from the algorithms.
	gsl_multimin_fdfminimizer_set(s3, &fn, x, 1.0, 0.1);
	gsl_multimin_fdfminimizer_set(s2, &fn, x, 1.0, 0.1);
	int compared = 0;
	for (int iter = 0; iter < 50 && gsl_blas_dnrm2(s2->gradient) > 1e-3; iter++) {
		int r3 = gsl_multimin_fdfminimizer_iterate(s3);
		int r2 = gsl_multimin_fdfminimizer_iterate(s2);
		ASSERT_EQ(r3, r2) << "iteration " << iter;
		// The iterate that first brings the gradient norm down to 1e-3 has its return code
		// compared but not its position.
		if (gsl_blas_dnrm2(s2->gradient) <= 1e-3) {
			break;
		}
		for (int i = 0; i < 4; i++) {
			EXPECT_NEAR(gsl_vector_get(s3->x, i), gsl_vector_get(s2->x, i), 1e-10) << "iteration " << iter;
		}
		EXPECT_NEAR(s3->f, s2->f, 1e-10);
		compared++;
		if (r2 != GSL_SUCCESS) {
			break;
		}
	}
	// Guards against a loop that ends early and so passes with almost nothing compared.
	EXPECT_GE(compared, 2);
	gsl_multimin_fdfminimizer_free(s3);
	gsl_multimin_fdfminimizer_free(s2);
	gsl_vector_free(x);
}

// The trace lines of one Pronvek_gsl_optimize.
std::vector<std::string> trace_lines(const std::string &s)
{
	std::vector<std::string> lines;
	size_t at = 0;
	while (at < s.size()) {
		size_t e = s.find('\n', at);
		if (s.compare(at, 5, "Iter=") == 0) {
			lines.push_back(s.substr(at, e - at));
		}
		// A last line without a line end gives npos; substr has then taken the rest of the text,
		// and moving to the end stops the loop.
		at = (e == std::string::npos ? s.size() : e + 1);
	}
	return lines;
}

TEST(Bfgs3, OptimiseFindsTheModeOfTheObjective)
{
	std::vector<double> mu = { 0.7, -1.3 }, P = { 2.0, 0.6, 0.6, 1.0 };
	ofix::objective o(2, { 0.0, 0.0 }, ofix::gaussian_prior(mu, P));
	std::string log = captured_stream([&](FILE *fp) {
		// The log stream is handed over before setup and taken back before the lambda returns, so
		// the objective keeps no pointer to it.
		o.par->fp_log = fp;
		o.setup();
		EXPECT_EQ(Pronvek_gsl_optimize(o.par), 0);
		o.par->fp_log = NULL;
	});
	std::vector<double> th(2);
	double ld = 0.0;
	Pronvek_gsl_get_results(th.data(), &ld);
	EXPECT_NEAR(th[0], mu[0], 0.01);
	EXPECT_NEAR(th[1], mu[1], 0.01);
	double c = o.latent_constant();
	EXPECT_NEAR(ld, -c, 1e-3) << "the log posterior at the mode";
	std::vector<std::string> lines = trace_lines(log);
	ASSERT_FALSE(lines.empty()) << log;
	// rfind with position 0 can match only at the start of the line, so this is a prefix test.
	EXPECT_EQ(lines[0].rfind("Iter=1 |grad|=", 0), 0u) << lines[0];
	EXPECT_NE(lines.back().find("(pass)"), std::string::npos) << lines.back();
}

TEST(Bfgs3, SameSearchWithTheGradientMadeAheadOfItsRequest)
{
	// Under LARGE with four threads the line search's trial values run beside
	// the gradient's evaluations at the trial point; the search must visit the
	// same points, with the same counts, as on one thread.
	std::vector<double> mu = { 0.7, -1.3 }, P = { 2.0, 0.6, 0.6, 1.0 };
	std::string logs[2];
	std::vector<double> th[2];
	double ld[2];
	Pronvek_openmp_tp *saved = Pronvek_openmp;
	int saved_threads = omp_get_max_threads();
	for (int k = 0; k < 2; k++) {
		Pronvek_openmp_tp rec = { 4, (k ? Pronvek_OPENMP_STRATEGY_LARGE : Pronvek_OPENMP_STRATEGY_MEDIUM) };
		// rec lives only for this pass of the loop, so the global pointer is put back before the
		// pass ends. It must be set before the strategy is implemented below.
		Pronvek_openmp = &rec;
		int nh = 2;
		Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_OPTIMIZE, &nh);
		ofix::objective o(2, { 0.0, 0.0 }, ofix::gaussian_prior(mu, P));
		logs[k] = captured_stream([&](FILE *fp) {
			o.par->fp_log = fp;
			o.setup();
			EXPECT_EQ(Pronvek_gsl_optimize(o.par), 0);
			o.par->fp_log = NULL;
		});
		th[k].resize(2);
		// Fetched inside the loop because the call names no objective: the result has to be read
		// before the next run.
		Pronvek_gsl_get_results(th[k].data(), &ld[k]);
		Pronvek_openmp = saved;
	}
	omp_set_num_threads(saved_threads);
	omp_set_max_active_levels(1);
	// Text and doubles are compared exactly, without a tolerance, so even a last-bit difference
	// between the two strategies fails.
	EXPECT_EQ(logs[1], logs[0]);
	EXPECT_EQ(th[1], th[0]);
	EXPECT_EQ(ld[1], ld[0]);
	EXPECT_NE(logs[0].find("(pass)"), std::string::npos) << logs[0];
}

TEST(Bfgs3, StopRequestedBeforeTheCallEndsAfterOneIteration)
{
	std::vector<double> mu = { 1.0 }, P = { 1.0 };
	ofix::objective o(1, { 5.0 }, ofix::gaussian_prior(mu, P));
	// A global flag: left at 1 it would also cut short the searches of later tests, hence the
	// reset after the call.
	Pronvek_request_optimiser_to_stop = 1;
	testing::internal::CaptureStderr();
	std::string log = captured_stream([&](FILE *fp) {
		o.par->fp_log = fp;
		o.setup();
		Pronvek_gsl_optimize(o.par);
		o.par->fp_log = NULL;
	});
	std::string err = testing::internal::GetCapturedStderr();
	Pronvek_request_optimiser_to_stop = 0;
	EXPECT_EQ(trace_lines(log).size(), 1u) << log;
	EXPECT_EQ(err, "\n\n\tPronvek_gsl_optimize: got the message to stop the optimiser...\n\n");
	std::vector<double> th(1);
	double ld = 0.0;
	Pronvek_gsl_get_results(th.data(), &ld);
	// The mode at 1 lies below the start at 5, so one step of length 1 gives 5 - 1 = 4, exactly
	// representable.
	EXPECT_EQ(th[0], 4.0) << "the first trial step, along the unit steepest descent";
}

TEST(Bfgs3, NoTestPassesWithinTheIterationLimit)
{
	// f = -theta: no minimum, unit decrease per iteration; with the curvature
	// parameter 2 every first trial step is accepted.
	double c = 0.0;
	{
		// A log prior of zero leaves only the latent part, whose constant is read here and added
		// to the prior below, where it cancels.
		ofix::objective probe(1, { 0.0 }, [](const double *) { return 0.0; });
		probe.setup();
		c = probe.latent_constant();
	}
	ofix::objective o(1, { 0.0 }, [c](const double *th) { return th[0] + c; });
	o.par->gsl_tol = 2.0;
	// On a linear function the one-sided difference has no truncation error, so the slope comes
	// out as -1 up to rounding.
	o.par->gradient_forward_finite_difference = 1;
	std::string log = captured_stream([&](FILE *fp) {
		o.par->fp_log = fp;
		o.setup();
		Pronvek_gsl_optimize(o.par);
		o.par->fp_log = NULL;
	});
	std::vector<std::string> lines = trace_lines(log);
	ASSERT_EQ(lines.size(), 1000u);
	EXPECT_EQ(lines.back().rfind("Iter=1000 ", 0), 0u) << lines.back();
	EXPECT_EQ(lines.back().find("(pass)"), std::string::npos) << lines.back();
	std::vector<double> th(1);
	double ld = 0.0;
	Pronvek_gsl_get_results(th.data(), &ld);
	// 1000 iterations of one unit each from 0; the tolerance covers the rounding gathered on the
	// way.
	EXPECT_NEAR(th[0], 1000.0, 1e-6);
}

TEST(Bfgs3, AdaptorsRefuseAWorkerThreadId)
{
	ofix::objective o(1, { 0.0 }, ofix::gaussian_prior({ 0.0 }, { 1.0 }));
	o.setup();
	// Created after setup, so that only the errors of the two adaptor calls are counted.
	captured_errors errs;
	gsl_vector *x = gsl_vector_calloc(1);
	gsl_vector *g = gsl_vector_calloc(1);
	// A marker value: a gradient written by the refused call would replace it.
	gsl_vector_set(g, 0, 7.0);
	int saved = Pronvek_thread_id;
	Pronvek_thread_id = 1;
	double f = Pronvek_gsl_f(x, NULL);
	// Starts as an ordinary number, so a NaN afterwards shows that the call stored it.
	double f2 = 0.0;
	Pronvek_gsl_fdf(x, NULL, &f2, g);
	Pronvek_thread_id = saved;
	EXPECT_TRUE(isnan(f)) << "a value, never the error code";
	EXPECT_TRUE(isnan(f2));
	EXPECT_EQ(gsl_vector_get(g, 0), 7.0) << "nothing evaluated";
	EXPECT_EQ(errs.count(), 2);
	EXPECT_EQ(errs.last_code(), 21);
	EXPECT_EQ(errs.last_msg(), "Condition `Pronvek_thread_id == 0' is not TRUE");
	EXPECT_EQ(Pronvek_domin_get_f_count(), 0);
	gsl_vector_free(x);
	gsl_vector_free(g);
}

} // namespace
