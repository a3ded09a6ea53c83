// Tests of the sinh-arcsinh maps: the admissible region, the moments against
// quadrature of X = sinh((asinh Z + epsilon) / delta), the residuals, and the
// fit with its per-slot cache (solver runs counted at GSL's allocator).
#include <dlfcn.h>
#include <math.h>
#include <omp.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlin.h>
#include <gtest/gtest.h>

#include "openmp.h"
#include "re.h"

// Every solver the fit allocates is counted.
static std::atomic<int> solver_runs{0};

extern "C" gsl_multifit_fdfsolver *gsl_multifit_fdfsolver_alloc(const gsl_multifit_fdfsolver_type *T, size_t n, size_t p)
{
	typedef gsl_multifit_fdfsolver *real_tp(const gsl_multifit_fdfsolver_type *, size_t, size_t);
	static real_tp *real = (real_tp *) dlsym(RTLD_NEXT, "gsl_multifit_fdfsolver_alloc");
	solver_runs++;
	return real(T, n, p);
}

// GSL's error handler must never be reached; count instead of aborting.
static std::atomic<int> gsl_errors{0};

static void count_gsl_error(const char *, const char *, int, int)
{
	gsl_errors++;
}

// 16 slots per side, set before the first fit makes the cache.
static Pronvek_openmp_tp openmp_record = { 16, Pronvek_OPENMP_STRATEGY_DEFAULT };
static const int setup_done = []() {
	Pronvek_openmp = &openmp_record;
	gsl_set_error_handler(count_gsl_error);
	return 1;
}();

struct moments {
	double mean, var, skew, kurt;
};

// Moments of mu + sigma X by the trapezoid rule in u = asinh z, where
// X = sinh((u + epsilon) / delta) and the weight phi(sinh u) cosh u decays
// double-exponentially; the integrand is analytic, so step 1/128 is exact.
static moments quadrature(double epsilon, double delta, double mu = 0.0, double sigma = 1.0)
{
	const long double h = 1.0L / 128.0L, U = 8.0L;
	long double s[5] = { 0, 0, 0, 0, 0 }, mean = 0.0L;
	for (int pass = 0; pass < 2; pass++) {
		for (long double u = -U; u <= U; u += h) {
			long double z = sinhl(u), w = expl(-0.5L * z * z) * coshl(u) * h / sqrtl(2.0L * M_PIl);
			long double y = mu + sigma * sinhl((u + epsilon) / delta);
			if (pass == 0) {
				s[0] += w;
				s[1] += w * y;
			} else {
				long double d = y - mean;
				s[2] += w * d * d;
				s[3] += w * d * d * d;
				s[4] += w * d * d * d * d;
			}
		}
		mean = s[1] / s[0];
	}
	moments m;
	m.mean = (double) mean;
	m.var = (double) s[2];
	m.skew = (double) (s[3] / powl(s[2], 1.5L));
	m.kurt = (double) (s[4] / (s[2] * s[2]));
	return m;
}

// (epsilon, delta) and the skewness and kurtosis of X.
struct sas_case {
	double epsilon, delta, skew, kurt;
};

static const sas_case CASES[] = {
	{ 0.0, 1.0, 0.0, 3.0 },
	{ 0.5, 1.0, 0.7544219473646459, 3.565623220772921 },
	{ 0.0, 0.7, 0.0, 4.381734925640912 },
	{ -0.3, 0.8, -0.8139015410677403, 4.317477186624274 },
	{ 1.0, 2.0, 0.3300077882263742, 2.427771869630004 },
};

TEST(ReMaps, AdmissibleRegion)
{
	struct {
		double skew, kurt;
		int valid;
		double dist;
	} cases[] = {
		{ 0.0, 3.0, 1, 0.0 },	  // the normal
		{ 0.8, 3.15, 0, 0.0 },	  // on the boundary: not admissible
		{ 0.0, 2.16, 1, 0.0 },
		{ 0.0, 2.1, 0, 0.05 },
		{ 2.0, 5.0, 0, 3.4 },
		{ -2.0, 5.0, 0, 3.4 },	  // the region is symmetric in the skewness
		{ NAN, 3.0, 0, NAN },
	};
	for (const auto &t : cases) {
		double dist = -1.0;
		EXPECT_EQ(re_valid_skew_kurt(&dist, t.skew, t.kurt), t.valid) << t.skew << " " << t.kurt;
		EXPECT_EQ(re_valid_skew_kurt(NULL, t.skew, t.kurt), t.valid);
		if (isnan(t.dist)) {
			EXPECT_TRUE(isnan(dist));
		} else {
			EXPECT_NEAR(dist, t.dist, 1e-12) << t.skew << " " << t.kurt;
		}
	}
	EXPECT_DOUBLE_EQ(re_valid_kurt(0.8), 3.15);
	EXPECT_DOUBLE_EQ(re_valid_kurt(0.0), 2.15);
	EXPECT_DOUBLE_EQ(re_valid_skew(3.15), 0.8);
	EXPECT_DOUBLE_EQ(re_valid_skew(2.15 + 0.64), 0.64);
	EXPECT_TRUE(isnan(re_valid_skew(2.15)));
	EXPECT_TRUE(isnan(re_valid_skew(1.0)));
}

TEST(ReMoments, SkewnessAndKurtosisMatchQuadrature)
{
	for (const auto &c : CASES) {
		double skew, kurt;
		moments q = quadrature(c.epsilon, c.delta);
		EXPECT_EQ(re_sas_skew_kurt(&skew, &kurt, c.epsilon, c.delta), 0);
		EXPECT_NEAR(skew, q.skew, 1e-9) << c.epsilon << " " << c.delta;
		EXPECT_NEAR(kurt, q.kurt, 1e-9) << c.epsilon << " " << c.delta;
		EXPECT_NEAR(skew, c.skew, 1e-9);
		EXPECT_NEAR(kurt, c.kurt, 1e-9);
		// Each output on its own.
		double only_skew, only_kurt;
		re_sas_skew_kurt(&only_skew, NULL, c.epsilon, c.delta);
		re_sas_skew_kurt(NULL, &only_kurt, c.epsilon, c.delta);
		EXPECT_EQ(only_skew, skew);
		EXPECT_EQ(only_kurt, kurt);
	}
}

TEST(ReMoments, ResidualsAndJacobian)
{
	double target[2] = { 0.2, 3.5 }, x[2] = { 0.4, log(0.9) };
	gsl_vector_view xv = gsl_vector_view_array(x, 2);
	gsl_vector *f = gsl_vector_alloc(2), *f2 = gsl_vector_alloc(2);
	gsl_matrix *J = gsl_matrix_alloc(2, 2), *J2 = gsl_matrix_alloc(2, 2);

	EXPECT_EQ(re_sas_f(&xv.vector, target, f), 0);
	moments q = quadrature(0.4, 0.9);
	EXPECT_NEAR(gsl_vector_get(f, 0), q.skew - 0.2, 1e-9);
	EXPECT_NEAR(gsl_vector_get(f, 1), q.kurt - 3.5, 1e-9);

	// The Jacobian in (epsilon, log delta) against differences of quadrature moments.
	EXPECT_EQ(re_sas_df(&xv.vector, target, J), 0);
	const double h = 1e-4;
	for (int j = 0; j < 2; j++) {
		double up[2] = { x[0], x[1] }, down[2] = { x[0], x[1] };
		up[j] += h;
		down[j] -= h;
		moments qu = quadrature(up[0], exp(up[1])), qd = quadrature(down[0], exp(down[1]));
		EXPECT_NEAR(gsl_matrix_get(J, 0, j), (qu.skew - qd.skew) / (2 * h), 1e-6) << j;
		EXPECT_NEAR(gsl_matrix_get(J, 1, j), (qu.kurt - qd.kurt) / (2 * h), 1e-6) << j;
	}

	EXPECT_EQ(re_sas_fdf(&xv.vector, target, f2, J2), 0);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(gsl_vector_get(f2, i), gsl_vector_get(f, i));
		for (int j = 0; j < 2; j++) {
			EXPECT_EQ(gsl_matrix_get(J2, i, j), gsl_matrix_get(J, i, j));
		}
	}
	gsl_vector_free(f);
	gsl_vector_free(f2);
	gsl_matrix_free(J);
	gsl_matrix_free(J2);
}

// The fit on its own slot: thread id tid of the calling thread.
static int fit_on(int tid, re_sas_param_tp *p, double mean, double prec, double *skew, double *kurt)
{
	int saved = Pronvek_thread_id, err;
	Pronvek_thread_id = tid;
	err = re_sas_fit_parameters(p, &mean, &prec, skew, kurt);
	Pronvek_thread_id = saved;
	return err;
}

TEST(ReFit, NormalWithoutMoments)
{
	re_sas_param_tp a, b;
	double skew = 0.0, kurt = 3.0;
	EXPECT_EQ(fit_on(1, &a, 1.5, 4.0, &skew, &kurt), 0);
	EXPECT_NEAR(a.epsilon, 0.0, 1e-6);
	EXPECT_NEAR(a.delta, 1.0, 1e-6);
	EXPECT_NEAR(a.mu, 1.5, 1e-6);
	EXPECT_NEAR(a.sigma, 0.5, 1e-6);

	int before = solver_runs;
	EXPECT_EQ(fit_on(2, &b, 1.5, 4.0, NULL, NULL), 0);
	EXPECT_EQ(solver_runs - before, 0);
	EXPECT_EQ(b.epsilon, 0.0);
	EXPECT_EQ(b.delta, 1.0);
	EXPECT_DOUBLE_EQ(b.mu, 1.5);
	EXPECT_DOUBLE_EQ(b.sigma, 0.5);
	EXPECT_EQ(gsl_errors, 0);
}

TEST(ReFit, RecoversEachPairFromItsMoments)
{
	const double mean = -0.7, prec = 2.5;
	for (const auto &c : CASES) {
		re_sas_param_tp p;
		double skew = c.skew, kurt = c.kurt;
		EXPECT_EQ(fit_on(3, &p, mean, prec, &skew, &kurt), 0) << c.epsilon << " " << c.delta;
		EXPECT_NEAR(p.epsilon, c.epsilon, 1e-4);
		EXPECT_NEAR(p.delta, c.delta, 1e-4);

		moments q = quadrature(p.epsilon, p.delta, p.mu, p.sigma);
		EXPECT_NEAR(q.skew, c.skew, 1e-5);
		EXPECT_NEAR(q.kurt, c.kurt, 1e-5);
		EXPECT_NEAR(q.mean, mean, 1e-9);
		EXPECT_NEAR(q.var, 1.0 / prec, 1e-9);
	}
	EXPECT_EQ(gsl_errors, 0);
}

TEST(ReFit, NearTheBoundaryAndOutside)
{
	re_sas_param_tp p;
	double skew = 0.0, kurt = 2.16;
	EXPECT_EQ(fit_on(4, &p, 0.0, 1.0, &skew, &kurt), 0);
	moments q = quadrature(p.epsilon, p.delta, p.mu, p.sigma);
	EXPECT_NEAR(q.kurt, 2.16, 1e-5);

	// Outside the region: the fit fails, and says nothing.
	skew = 2.0;
	kurt = 5.0;
	testing::internal::CaptureStderr();
	int err = fit_on(4, &p, 0.0, 1.0, &skew, &kurt);
	std::string said = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, 1);
	EXPECT_EQ(said, "");
	EXPECT_EQ(gsl_errors, 0);
}

TEST(ReFit, NonFiniteTargetsFailWithoutTheSolver)
{
	struct {
		double skew, kurt;
	} cases[] = { { NAN, 3.0 }, { 0.0, NAN }, { 0.0, INFINITY }, { -INFINITY, 4.0 } };
	for (const auto &t : cases) {
		re_sas_param_tp p;
		double skew = t.skew, kurt = t.kurt;
		int before = solver_runs;
		EXPECT_EQ(fit_on(5, &p, 2.0, 1.0, &skew, &kurt), 1) << t.skew << " " << t.kurt;
		// Asked again, the slot answers (NaN keys compare by their bits).
		EXPECT_EQ(fit_on(5, &p, 2.0, 1.0, &skew, &kurt), 1);
		EXPECT_EQ(solver_runs - before, 0);
		EXPECT_TRUE(isfinite(p.mu) && isfinite(p.sigma));
	}
}

TEST(ReFit, SlotRemembersTheLastRequest)
{
	re_sas_param_tp a, b;
	double skew = 2.0, kurt = 5.0;

	int before = solver_runs;
	int first = fit_on(6, &a, 0.0, 1.0, &skew, &kurt);
	int second = fit_on(6, &b, 0.0, 1.0, &skew, &kurt);
	EXPECT_EQ(solver_runs - before, 1);
	EXPECT_EQ(first, 1);
	EXPECT_EQ(second, first);
	EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);

	// Another mean and precision reuse the fitted shape.
	double s2 = 0.5, k2 = 3.6;
	before = solver_runs;
	EXPECT_EQ(fit_on(6, &a, 0.0, 1.0, &s2, &k2), 0);
	EXPECT_EQ(fit_on(6, &b, 3.0, 9.0, &s2, &k2), 0);
	EXPECT_EQ(solver_runs - before, 1);
	EXPECT_EQ(b.epsilon, a.epsilon);
	EXPECT_EQ(b.delta, a.delta);
	EXPECT_DOUBLE_EQ(b.sigma, a.sigma / 3.0);
	EXPECT_DOUBLE_EQ(b.mu, 3.0 + a.mu / 3.0);

	// A fresh slot holds the request (0, 0) with the normal shape and flag 0.
	double zero_s = 0.0, zero_k = 0.0;
	before = solver_runs;
	EXPECT_EQ(fit_on(7, &a, 1.0, 4.0, &zero_s, &zero_k), 0);
	EXPECT_EQ(solver_runs - before, 0);
	EXPECT_EQ(a.epsilon, 0.0);
	EXPECT_EQ(a.delta, 1.0);
	EXPECT_DOUBLE_EQ(a.mu, 1.0);
	EXPECT_DOUBLE_EQ(a.sigma, 0.5);
}

TEST(ReFit, ThreadsGetTheOneThreadResults)
{
	const int n = 8;
	double skew[n], kurt[n];
	re_sas_param_tp one[n], many[n];
	int err_one[n], err_many[n];
	for (int i = 0; i < n; i++) {
		skew[i] = -0.6 + 0.15 * i;
		kurt[i] = 3.0 + 0.25 * i;
		err_one[i] = fit_on(9, &one[i], 0.1 * i, 1.0 + i, &skew[i], &kurt[i]);
	}
#pragma omp parallel num_threads(n)
	{
		int i = omp_get_thread_num();
		err_many[i] = fit_on(10, &many[i], 0.1 * i, 1.0 + i, &skew[i], &kurt[i]);
	}
	for (int i = 0; i < n; i++) {
		EXPECT_EQ(err_many[i], err_one[i]) << i;
		EXPECT_EQ(memcmp(&many[i], &one[i], sizeof(re_sas_param_tp)), 0) << i;
	}
	EXPECT_EQ(gsl_errors, 0);
}

TEST(ReFitDeathTest, OneMissingMomentStops)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	re_sas_param_tp p;
	double mean = 0.0, prec = 1.0, v = 0.1;
	EXPECT_DEATH(re_sas_fit_parameters(&p, &mean, &prec, &v, NULL), "\\(!skew && !kurt\\) \\|\\| \\(skew && kurt\\)");
	EXPECT_DEATH(re_sas_fit_parameters(&p, &mean, &prec, NULL, &v), "\\(!skew && !kurt\\) \\|\\| \\(skew && kurt\\)");
}
