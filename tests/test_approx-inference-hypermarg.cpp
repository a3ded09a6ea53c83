// The interpolators of the explored log densities, the integrand, the guard
// points and the marginals of the hyperparameters of a Gaussian posterior
// against N(theta_k, sigma_k^2).
#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_linalg.h>
#include <gtest/gtest.h>

#include "ai_fixtures.h"
#include "approx-inference.h"
#include "captured-errors.h"
#include "captured-stream.h"
#include "density.h"
#include "error-handler.h"
#include "logl_fixtures.h"

namespace {

// Checks how explored grid points become marginals of the hyperparameters, using posteriors whose
// answers are known in closed form. One helper turns a Hessian into eigen data, covariance and
// standard deviations, another lists grid points in z with their relative log densities, and the
// tests feed both to the marginal functions. The densities that come back are evaluated in
// standardized units, x = (theta - mode) / sd, so a Gaussian posterior must give N(0, 1) whatever
// its scale. The grid arrays are heap blocks passed by address, because adding guard points makes
// them grow.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;
::testing::Environment *const threads_env = ::testing::AddGlobalTestEnvironment(new lfix::few_threads);

typedef std::vector<double> vec;

TEST(Interpolators, NearestTakesTheEarlierPointOnATie)
{
	// Points are stored flat, here (0, 0), (2, 0) and (1, 3). The query (1, 0) is at distance 1
	// from the first two, so the earlier value 10 wins; at (1.2, 0) the distances are 1.2 and 0.8,
	// which gives 20.
	vec pts = { 0, 0, 2, 0, 1, 3 };
	vec val = { 10, 20, 30 };
	vec x = { 1, 0 };
	EXPECT_EQ(Pronvek_interpolator_nearest(2, 3, x.data(), pts.data(), val.data(), NULL), 10);
	vec y = { 1.2, 0 };
	EXPECT_EQ(Pronvek_interpolator_nearest(2, 3, y.data(), pts.data(), val.data(), NULL), 20);
	EXPECT_EQ(Pronvek_interpolator_distance2(2, x.data(), pts.data() + 4), 9.0);
	EXPECT_EQ(Pronvek_interpolator_distance(2, x.data(), pts.data() + 4), 3.0);
}

// A 2-d grid of step h over [-3, 3]^2 with values f(z).
template <typename F> static void grid_points(vec &pts, vec &val, double h, F f)
{
	// The indices run over -3 .. 3, so the box reaches 3h to each side: h = 0.5 gives 49 points
	// over [-1.5, 1.5] in both coordinates.
	for (int i = -3; i <= 3; i++) {
		for (int j = -3; j <= 3; j++) {
			double z[2] = { i * h, j * h };
			pts.push_back(z[0]);
			pts.push_back(z[1]);
			val.push_back(f(z));
		}
	}
}

// The value range of the three points nearest x, found by sorting.
static void nearest3_range(const vec &pts, const vec &val, const double *x, double *lo, double *hi)
{
	std::vector<std::pair<double, int>> d;
	for (size_t p = 0; p < val.size(); p++) {
		d.push_back({ gsl_pow_2(pts[2 * p] - x[0]) + gsl_pow_2(pts[2 * p + 1] - x[1]), (int) p });
	}
	// A stable sort keeps the earlier point first when distances tie.
	std::stable_sort(d.begin(), d.end(), [](auto &a, auto &b) { return a.first < b.first; });
	*lo = std::min({ val[d[0].second], val[d[1].second], val[d[2].second] });
	*hi = std::max({ val[d[0].second], val[d[1].second], val[d[2].second] });
}

TEST(Interpolators, LinearIsExactOnAffineDataAndClampsFarOutside)
{
	auto affine = [](const double *z) { return 0.7 * z[0] - 1.3 * z[1] + 0.25; };
	vec pts, val;
	grid_points(pts, val, 0.5, affine);
	int np = (int) val.size();
	vec xs = { 0.1, 0.2, -0.66, 1.13, 1.4, -1.45, 0.05, 0.01 };
	for (size_t t = 0; t < xs.size(); t += 2) {
		double *x = &xs[t];
		EXPECT_NEAR(Pronvek_interpolator_linear(2, np, x, pts.data(), val.data(), NULL), affine(x), 1e-5)
		    << x[0] << " " << x[1];
	}
	// At (40, -25) the plane has the value 28 + 32.5 + 0.25 = 60.75. The three nearest points are
	// (1.5, -1.5), (1.5, -1) and (1, -1.5) with values 3.25, 2.6 and 2.9, so the clamped result is
	// 3.25.
	double far[2] = { 40.0, -25.0 }, lo, hi;
	nearest3_range(pts, val, far, &lo, &hi);
	double v = Pronvek_interpolator_linear(2, np, far, pts.data(), val.data(), NULL);
	EXPECT_GE(v, lo);
	EXPECT_LE(v, hi);
	EXPECT_EQ(v, hi) << "the affine value " << affine(far) << " lies far above";
	// Two points cannot determine a plane over two coordinates, which has three coefficients, and
	// the result is NaN.
	EXPECT_TRUE(isnan(Pronvek_interpolator_linear(2, 2, far, pts.data(), val.data(), NULL)));
}

TEST(Interpolators, QuadraticIsExactOnItsCurvature)
{
	double q = 0.5;
	// The second derivative is -q^2 = -0.25 in each coordinate. Given q, the interpolator has only
	// the affine remainder left to fit, which is why the match is close to exact.
	auto f = [q](const double *z) {
		return -0.5 * gsl_pow_2(q * z[0]) - 0.5 * gsl_pow_2(q * z[1]) + 2.0 * z[0] - 1.0 * z[1] + 0.3;
	};
	vec pts, val;
	grid_points(pts, val, 0.5, f);
	int np = (int) val.size();
	vec xs = { 0.1, 0.2, -0.66, 1.13, 0.9, -0.4, 0.3, 0.45 };
	for (size_t t = 0; t < xs.size(); t += 2) {
		double *x = &xs[t], lo, hi;
		nearest3_range(pts, val, x, &lo, &hi);
		// Checks the test's own choice of points: if f(x) lay outside the range of its three
		// neighbours, the clamp would alter the result and the comparison below would say nothing
		// about the fit.
		ASSERT_TRUE(f(x) >= lo && f(x) <= hi) << "a point inside the clamp";
		EXPECT_NEAR(Pronvek_interpolator_quadratic(2, np, x, pts.data(), val.data(), &q), f(x), 1e-5);
	}
	// With the default q = 1 the fit misses the curvature.
	double x[2] = { 0.1, 0.2 };
	EXPECT_GT(fabs(Pronvek_interpolator_quadratic(2, np, x, pts.data(), val.data(), NULL) - f(x)), 1e-4);
}

TEST(Interpolators, WeightedDistanceAndCcdRule)
{
	// The query sits on the first point, whose value is 1, and the other value is 0, so the result
	// is the first point's share of the total weight.
	vec pts = { 0.0, 1.0 };
	vec val = { 1.0, 0.0 };
	double x = 0.0, b = 1.0;
	double r = Pronvek_interpolator_wdistance(1, 2, &x, pts.data(), val.data(), &b);
	// r = 1 / (1 + w) for the weight w of the point at distance 1.
	EXPECT_NEAR((1.0 - r) / r, 0.0625005, 1e-7);
	b = 2.0;
	r = Pronvek_interpolator_wdistance(1, 2, &x, pts.data(), val.data(), &b);
	// Doubling b halves the exponent, so the weight at distance 1 rises from about 0.0625 to about
	// 0.25.
	EXPECT_NEAR((1.0 - r) / r, exp(-2.77258 / 2), 1e-12);

	Pronvek_ai_integrator_arg_tp a;
	memset(&a, 0, sizeof(a));
	// The NAN is a marker: it spoils the result if the negative side of the first coordinate is
	// read.
	vec pos = { 2.0, 1.0 }, neg = { NAN, 0.5 };
	a.stdev_corr_pos = pos.data();
	a.stdev_corr_neg = neg.data();
	vec z = { 1.0, -1.0 };
	// The first coordinate is positive and is divided by 2, the second is negative and is divided
	// by 0.5: -0.5 * (0.25 + 4) = -2.125.
	EXPECT_DOUBLE_EQ(Pronvek_interpolator_ccd(2, 0, z.data(), NULL, NULL, &a), -0.5 * 0.25 - 0.5 * 4.0);
	vec z0 = { 0.0, 0.0 };
	EXPECT_TRUE(isnan(Pronvek_interpolator_ccd(2, 0, z0.data(), NULL, NULL, &a))) << "x = 0 takes s-";
	a.stdev_corr_neg = NULL;
	// With one correction array missing the other is ignored too: the 2.0 in pos no longer counts
	// and both coordinates contribute -0.5.
	EXPECT_DOUBLE_EQ(Pronvek_interpolator_ccd(2, 0, z.data(), NULL, NULL, &a), -1.0);
}

// A Gaussian posterior of theta with Hessian H at theta_mode: its eigen data,
// covariance and standard deviations.
struct gauss_post {
	int m;
	vec mode, cov, sd;
	gsl_vector *lambda, *sqrt_lambda;
	gsl_matrix *V;
	gauss_post(const vec &H, const vec &theta_mode) : m((int) theta_mode.size()), mode(theta_mode)
	{
		gsl_matrix *A = gsl_matrix_alloc(m, m);
		for (int i = 0; i < m * m; i++) {
			// The flat copy relies on a freshly allocated square matrix having no gap between
			// rows. A copy is needed anyway, since gsl_eigen_symmv overwrites its input.
			A->data[i] = H[i];
		}
		lambda = gsl_vector_alloc(m);
		sqrt_lambda = gsl_vector_alloc(m);
		V = gsl_matrix_alloc(m, m);
		gsl_eigen_symmv_workspace *ws = gsl_eigen_symmv_alloc(m);
		gsl_eigen_symmv(A, lambda, V, ws);
		gsl_eigen_symmv_free(ws);
		for (int k = 0; k < m; k++) {
			// H must be positive definite: the root here and the division by lambda below need
			// positive eigenvalues.
			gsl_vector_set(sqrt_lambda, k, sqrt(gsl_vector_get(lambda, k)));
		}
		// Cov = V diag(1 / lambda) V^T.
		cov.assign(m * m, 0.0);
		for (int i = 0; i < m; i++) {
			for (int j = 0; j < m; j++) {
				for (int k = 0; k < m; k++) {
					cov[i * m + j] += gsl_matrix_get(V, i, k) * gsl_matrix_get(V, j, k) / gsl_vector_get(lambda, k);
				}
			}
		}
		for (int k = 0; k < m; k++) {
			// These are marginal deviations, taken from the covariance and not from H directly.
			// For H = (2, 0.6; 0.6, 1) the determinant is 1.64, so the first is sqrt(1 / 1.64) =
			// 0.781, while 1 / sqrt(2) would be 0.707.
			sd.push_back(sqrt(cov[k * m + k]));
		}
		gsl_matrix_free(A);
	}
	~gauss_post()
	{
		gsl_vector_free(lambda);
		gsl_vector_free(sqrt_lambda);
		gsl_matrix_free(V);
	}
};

// The explored grid in z of step dz within diff of the mode, as malloc'ed
// arrays (the guard points grow them), with the index extents.
struct explored {
	int count = 0;
	double *z = NULL, *rel = NULL;
	std::vector<int> lo, hi;
	explored(int m, double dz, double diff, int reach) : lo(m, 0), hi(m, 0)
	{
		std::vector<int> idx(m, -reach);
		vec zs, rs;
		while (true) {
			double r2 = 0.0;
			for (int j = 0; j < m; j++) {
				r2 += gsl_pow_2(idx[j] * dz);
			}
			// With dz = 1 and diff = 10 this keeps points with a squared length up to 20, so no
			// index passes 4 and a reach of 6 cuts nothing off.
			if (0.5 * r2 <= diff) {
				for (int j = 0; j < m; j++) {
					zs.push_back(idx[j] * dz);
					lo[j] = std::min(lo[j], idx[j]);
					hi[j] = std::max(hi[j], idx[j]);
				}
				rs.push_back(-0.5 * r2);
			}
			int j = m - 1;
			// Odometer step with the last coordinate fastest: with reach 6, (-6, 6) is followed by
			// (-5, -6). The loop ends once the carry runs past the first coordinate.
			while (j >= 0 && ++idx[j] > reach) {
				idx[j--] = -reach;
			}
			if (j < 0) {
				break;
			}
		}
		count = (int) rs.size();
		// These must come from the same allocator as Free and the library's growth of the arrays,
		// so the vectors' storage cannot be handed over.
		z = Calloc(zs.size(), double);
		rel = Calloc(rs.size(), double);
		memcpy(z, zs.data(), zs.size() * sizeof(double));
		memcpy(rel, rs.data(), rs.size() * sizeof(double));
	}
	~explored()
	{
		Free(z);
		Free(rel);
	}
};

double std_normal(double x)
{
	return exp(-0.5 * x * x) / sqrt(2 * M_PI);
}

TEST(IntegratorFunc, UnknownRuleIsReportedAndNotANumber)
{
	gauss_post g({ 1.0 }, { 0.0 });
	Pronvek_ai_integrator_arg_tp a;
	memset(&a, 0, sizeof(a));
	double wz, wt, x = 0.5;
	a.nhyper = 1;
	a.fixed_idx = -1;
	a.theta_mode = g.mode.data();
	a.sqrt_eigen_values = g.sqrt_lambda;
	a.eigenvectors = g.V;
	a.work_z = &wz;
	a.work_theta = &wt;
	for (int id : { 0, 7 }) {
		// A new capture on each pass, so the code and message read below belong to this id.
		captured_errors errs;
		a.interpolator = id;
		EXPECT_TRUE(isnan(Pronvek_ai_integrator_func(1, &x, &a))) << id;
		EXPECT_EQ(errs.last_code(), 21);
		EXPECT_EQ(errs.last_msg(), "Condition `0 == 1' is not TRUE");
	}
	a.interpolator = Pronvek_AI_INTERPOLATOR_CCD;
	// With unit Hessian, mode 0 and no corrections, z equals x, and the log value is -0.5 * 0.25 =
	// -0.125. Setting log_result returns that value without the exponential.
	EXPECT_DOUBLE_EQ(Pronvek_ai_integrator_func(1, &x, &a), exp(-0.125));
	a.log_result = 1;
	EXPECT_DOUBLE_EQ(Pronvek_ai_integrator_func(1, &x, &a), -0.125);
}

TEST(HyperMarginals, CcdRuleAndGaussianOfAGaussianPosteriorAreExact)
{
	gauss_post g({ 2.0, 0.6, 0.6, 1.0 }, { 0.3, -0.2 });
	explored e(2, 1.0, 10.0, 6);
	aifix::settings s;
	for (int id : { Pronvek_AI_INTERPOLATOR_CCD, Pronvek_AI_INTERPOLATOR_GAUSSIAN }) {
		for (int k = 0; k < 2; k++) {
			SCOPED_TRACE(std::to_string(id) + " theta " + std::to_string(k));
			Pronvek_density_tp *d = NULL;
			ASSERT_EQ(Pronvek_ai_marginal_for_one_hyperparamter(&d, k, 2, e.count, e.z, e.rel, 1.0, g.mode.data(),
									    g.sqrt_lambda, g.V, g.sd.data(), NULL, NULL,
									    id, s.p, g.cov.data()),
				  0);
			// Location and scale are kept in the density itself, which is why the values below are
			// compared with N(0, 1) for both hyperparameters.
			EXPECT_EQ(d->std_mean, g.mode[k]);
			EXPECT_DOUBLE_EQ(d->std_stdev, g.sd[k]);
			for (double x : { -6.0, -2.5, -1.0, 0.0, 0.3, 1.7, 4.0 }) {
				double v;
				Pronvek_evaluate_density(&v, d, x);
				EXPECT_NEAR(v, std_normal(x), 1e-6) << x;
			}
			Pronvek_free_density(d);
		}
	}
}

// Integration of the CCD rule over the other coordinate with unequal sd
// corrections: for a diagonal covariance the rule is a product of split
// normals, so the marginal of theta_k is the split normal with its own
// corrections, on the knots lower_k .. upper_k (31 steps) and the fixed ones.
TEST(HyperMarginals, CcdIntegrationOfUnequalCorrectionsIsTheSplitNormal)
{
	gauss_post g({ 4.0, 0.0, 0.0, 0.25 }, { 0.3, -0.2 });
	// The solver is free to choose the order and signs of the eigenvectors. Fixing V to the
	// identity ties z_k to theta_k, so that sp[k] and sn[k] act on theta_k; the roots are reset
	// below to match, 2 and 0.5.
	gsl_matrix_set_identity(g.V);
	for (int k = 0; k < 2; k++) {
		gsl_vector_set(g.sqrt_lambda, k, 1.0 / g.sd[k]);
	}
	vec sp = { 0.8, 1.3 }, sn = { 1.5, 0.9 };
	explored e(2, 1.0, 10.0, 3);
	aifix::settings s;
	// With no absolute tolerance the relative one governs. The tails matter here: a relative error
	// of the density is an absolute error of its log, which is held to 1e-8 below.
	s.p->numint_abserr = 0.0;
	s.p->numint_relerr = 1e-13;
	s.p->numint_maxfeval = 100000;
	const double extra[] = { -7, -5, -3, -2, -1, -0.5, -0.25, 0, 0.25, 0.5, 1, 2, 3, 5, 7 };
	for (int k = 0; k < 2; k++) {
		SCOPED_TRACE("theta " + std::to_string(k));
		Pronvek_density_tp *d = NULL;
		ASSERT_EQ(Pronvek_ai_marginal_for_one_hyperparamter(&d, k, 2, e.count, e.z, e.rel, 1.0, g.mode.data(),
								    g.sqrt_lambda, g.V, g.sd.data(), sp.data(), sn.data(),
								    Pronvek_AI_INTERPOLATOR_CCD_INTEGRATE, s.p, g.cov.data()),
			  0);
		// For theta_0 the corrected range is -9 .. 4.8, and the fixed knots extend it to -9 .. 7;
		// for theta_1, -5.4 .. 7.8 becomes -7 .. 7.8.
		EXPECT_NEAR(d->x_min, std::min(-6.0 * sn[k], -7.0), 1e-12);
		EXPECT_NEAR(d->x_max, std::max(6.0 * sp[k], 7.0), 1e-12);
		vec knots(extra, extra + 15);
		for (int i = 0; i <= 30; i++) {
			// Evenly spaced between the corrected ends, for theta_0 in steps of 13.8 / 30 = 0.46.
			// Only knots are tested, as values between them also carry interpolation error.
			knots.push_back(-6.0 * sn[k] + (6.0 * sp[k] + 6.0 * sn[k]) * i / 30.0);
		}
		double l0;
		// Subtracting the log density at 0 cancels the normalizing constant, so the shape alone is
		// compared.
		Pronvek_evaluate_logdensity(&l0, d, 0.0);
		for (double x : knots) {
			double l;
			Pronvek_evaluate_logdensity(&l, d, x);
			EXPECT_NEAR(l - l0, -0.5 * gsl_pow_2(x / (x > 0 ? sp[k] : sn[k])), 1e-8) << x;
		}
		Pronvek_free_density(d);
	}
}

TEST(HyperMarginals, QuadraticWithGuardPointsMatchesTheGaussian)
{
	gauss_post g({ 2.0, 0.6, 0.6, 1.0 }, { 0.3, -0.2 });
	explored e(2, 1.0, 10.0, 6);
	aifix::settings s;
	s.p->interpolator = Pronvek_AI_INTERPOLATOR_QUADRATIC;
	s.p->int_strategy = Pronvek_AI_INT_STRATEGY_GRID;
	s.p->dz = 1.0;
	s.p->diff_log_dens = 10.0;
	Pronvek_density_tp *dens[2] = { NULL, NULL };
	int count0 = e.count;
	// The count, both arrays and the extents are passed by address because guard points enlarge
	// them; the destructor of e then frees whatever arrays it holds at the end.
	ASSERT_EQ(Pronvek_ai_hyper_marginals(dens, 2, &e.count, &e.z, &e.rel, e.lo.data(), e.hi.data(), g.mode.data(),
					     0.0, g.lambda, g.sqrt_lambda, g.V, g.cov.data(), NULL, NULL, s.p, NULL, NULL),
		  0);
	EXPECT_GT(e.count, count0);
	for (int k = 0; k < 2; k++) {
		ASSERT_TRUE(dens[k]);
		for (double x : { -2.5, -1.0, 0.0, 0.5, 1.5, 2.5 }) {
			double v;
			Pronvek_evaluate_density(&v, dens[k], x);
			// The tolerance is one percent of the peak, about 0.004, at every x, so it is looser
			// in relative terms in the tails.
			EXPECT_NEAR(v, std_normal(x), 1e-2 * std_normal(0.0)) << k << " " << x;
		}
		EXPECT_NEAR(dens[k]->user_mean, g.mode[k], 1e-2 * g.sd[k]);
		EXPECT_NEAR(dens[k]->user_stdev, g.sd[k], 1e-2 * g.sd[k]);
		Pronvek_free_density(dens[k]);
	}
}

TEST(HyperMarginals, RulesWithoutGridExtentsFallBackToCcd)
{
	gauss_post g({ 2.0, 0.6, 0.6, 1.0 }, { 0.3, -0.2 });
	vec pos = { 1.3, 0.9 }, neg = { 0.8, 1.1 };
	aifix::settings s;
	Pronvek_density_tp *ccd[2] = { NULL, NULL }, *fallback[2] = { NULL, NULL };
	for (int id : { Pronvek_AI_INTERPOLATOR_CCD, Pronvek_AI_INTERPOLATOR_LINEAR }) {
		// Built anew for each rule, so the second run cannot see points added by the first.
		explored e(2, 1.0, 10.0, 6);
		s.p->interpolator = id;
		ASSERT_EQ(Pronvek_ai_hyper_marginals(id == Pronvek_AI_INTERPOLATOR_CCD ? ccd : fallback, 2, &e.count, &e.z,
						     &e.rel, NULL, NULL, g.mode.data(), 0.0, g.lambda, g.sqrt_lambda, g.V,
						     g.cov.data(), pos.data(), neg.data(), s.p, NULL, NULL),
			  0);
	}
	for (int k = 0; k < 2; k++) {
		for (double x : { -2.0, -0.5, 0.7, 3.0 }) {
			double a, b;
			Pronvek_evaluate_density(&a, ccd[k], x);
			Pronvek_evaluate_density(&b, fallback[k], x);
			// Exact equality is intended, as both runs should end in the same rule with the same
			// corrections. The unequal corrections keep the result apart from a plain Gaussian.
			EXPECT_EQ(a, b);
		}
		Pronvek_free_density(ccd[k]);
		Pronvek_free_density(fallback[k]);
	}
}

TEST(HyperMarginals, GridsumKeepsAllValuesForOneAndDropsSingletonsForTwo)
{
	aifix::settings s;
	{
		gauss_post g({ 4.0 }, { 1.0 });
		// Here sd is 0.5 and theta = 1 + z / 2, so the standardized coordinate equals z. No theta
		// occurs twice, yet the range must still reach from -2 to 3.
		vec z = { -2, -1, 0, 1, 2, 3 }, rel = { -2, -0.5, 0, -0.5, -2, -4.5 };
		Pronvek_density_tp *d = NULL;
		ASSERT_EQ(Pronvek_ai_marginal_for_one_hyperparamter(&d, 0, 1, 6, z.data(), rel.data(), 1.0, g.mode.data(),
								    g.sqrt_lambda, g.V, g.sd.data(), NULL, NULL,
								    Pronvek_AI_INTERPOLATOR_GRIDSUM, s.p, g.cov.data()),
			  0);
		EXPECT_DOUBLE_EQ(d->x_min, -2.0);
		EXPECT_DOUBLE_EQ(d->x_max, 3.0);
		Pronvek_free_density(d);
	}
	{
		// Identity Hessian: theta = mode + z; theta_0 = 3 is met once.
		gauss_post g({ 1.0, 0.0, 0.0, 1.0 }, { 0.0, 0.0 });
		vec z, rel;
		for (int i = -2; i <= 2; i++) {
			for (int j = -1; j <= 1; j++) {
				z.push_back(i);
				z.push_back(j);
				// Each theta_0 from -2 to 2 occurs three times. Summing over j multiplies exp(-i^2
				// / 2) by the same 1 + 2 exp(-0.5) = 2.213 for every i, so the slices keep the
				// Gaussian shape.
				rel.push_back(-0.5 * (i * i + j * j));
			}
		}
		z.push_back(3);
		z.push_back(0);
		rel.push_back(-4.5);
		Pronvek_density_tp *d = NULL;
		ASSERT_EQ(Pronvek_ai_marginal_for_one_hyperparamter(&d, 0, 2, (int) rel.size(), z.data(), rel.data(), 1.0,
								    g.mode.data(), g.sqrt_lambda, g.V, g.sd.data(), NULL,
								    NULL, Pronvek_AI_INTERPOLATOR_GRIDSUM, s.p,
								    g.cov.data()),
			  0);
		EXPECT_DOUBLE_EQ(d->x_min, -2.0);
		// The lone point at 3 is left out, so the range ends at 2.
		EXPECT_DOUBLE_EQ(d->x_max, 2.0);
		// The slice sums are Gaussian in theta_0: N(0, 1) truncated to [-2, 2].
		double mass = 0.9544997361036416;
		for (double x : { -1.5, 0.0, 1.0 }) {
			double v;
			Pronvek_evaluate_density(&v, d, x);
			EXPECT_NEAR(v, std_normal(x) / mass, 1e-3) << x;
		}
		Pronvek_free_density(d);
	}
}

// The points of the box [lo, hi] with at least need extreme coordinates,
// enumerated by nested loops.
static std::set<std::vector<int>> box_shell(const std::vector<int> &lo, const std::vector<int> &hi, int need)
{
	std::set<std::vector<int>> out;
	int m = (int) lo.size();
	std::vector<int> p(lo);
	while (true) {
		int ext = 0;
		for (int j = 0; j < m; j++) {
			// A coordinate on either bound counts once. In two dimensions a need of 1 selects the
			// border; in three dimensions a need of 2 selects edges and corners but not the inside
			// of the faces.
			ext += (p[j] == lo[j] || p[j] == hi[j]);
		}
		if (ext >= need) {
			out.insert(p);
		}
		int j = m - 1;
		while (j >= 0 && ++p[j] > hi[j]) {
			p[j] = lo[j];
			j--;
		}
		if (j < 0) {
			return out;
		}
	}
}

static void count_growth(int count, void *arg)
{
	std::vector<int> *seen = (std::vector<int> *) arg;
	// Stores the count reported by each call, so the list shows both how often the callback ran
	// and the last total.
	seen->push_back(count);
}

TEST(GuardPoints, TwoShellsOfTheEnlargedBoxes)
{
	struct cse {
		std::vector<int> lo, hi;
		int need;
	} cases[] = {
		{ { -2, -1 }, { 2, 3 }, 1 },
		{ { -1, -2, 0 }, { 2, 1, 1 }, 2 },
	};
	for (auto &c : cases) {
		int m = (int) c.lo.size();
		SCOPED_TRACE(m);
		double dz = 0.5;
		int count = 2;
		double *z = Calloc(2 * m, double);
		double *rel = Calloc(2, double);
		rel[0] = -0.25;
		rel[1] = -4.0;
		// The call widens these extents in place, so the case's own values stay untouched as the
		// reference.
		std::vector<int> lo = c.lo, hi = c.hi;
		std::vector<int> grown;
		std::string text = captured_stream([&](FILE *fp) {
			ASSERT_EQ(Pronvek_ai_add_guard_points(&count, &z, &rel, m, lo.data(), hi.data(), dz, fp, count_growth,
							      &grown),
				  0);
		});

		std::vector<int> lo1(c.lo), hi1(c.hi), lo2(c.lo), hi2(c.hi);
		for (int j = 0; j < m; j++) {
			lo1[j] -= 1, hi1[j] += 1, lo2[j] -= 2, hi2[j] += 2;
		}
		auto s1 = box_shell(lo1, hi1, c.need), s2 = box_shell(lo2, hi2, c.need);
		// In the first case the boxes are 7 x 7 and 9 x 9, with borders of 24 and 32 points, so
		// the count is 58. In the second, the edges hold 48 and 72 points, giving 122.
		ASSERT_EQ(count, 2 + (int) (s1.size() + s2.size()));
		EXPECT_EQ(lo, lo2);
		EXPECT_EQ(hi, hi2);
		ASSERT_EQ((int) grown.size(), count - 2);
		EXPECT_EQ(grown.back(), count);
		std::set<std::vector<int>> got1, got2;
		for (int p = 2; p < count; p++) {
			std::vector<int> ix(m);
			for (int j = 0; j < m; j++) {
				ix[j] = (int) lround(z[p * m + j] / dz);
				// The comparison is exact, so each coordinate has to equal its index times dz
				// without accumulated rounding.
				EXPECT_EQ(z[p * m + j], ix[j] * dz);
			}
			(p < 2 + (int) s1.size() ? got1 : got2).insert(ix);
			// The first shell is appended before the second, so position alone tells them apart.
			// Their values are 1.5 and 3 times the -4.0 set above, that is -6 and -12.
			EXPECT_EQ(rel[p], (p < 2 + (int) s1.size() ? 1.5 : 3.0) * -4.0);
		}
		EXPECT_EQ(got1, s1);
		EXPECT_EQ(got2, s2);
		char line[200];
		snprintf(line, sizeof(line),
			 "\tLoop 0: Added %d guard-points with log-dens-diff equal to -6.000000\n"
			 "\tLoop 1: Added %d guard-points with log-dens-diff equal to -12.000000\n",
			 (int) s1.size(), (int) s2.size());
		EXPECT_EQ(text, line);
		Free(z);
		Free(rel);
	}
}

TEST(HyperMarginals, TraceAndLogOfTheAutomaticChoice)
{
	gauss_post g({ 4.0 }, { 1.0 });
	// With a limit of 2.5 the points are z = -2 .. 2, because z = 3 would need 4.5.
	explored e(1, 1.0, 2.5, 5);
	aifix::settings s;
	s.p->int_strategy = Pronvek_AI_INT_STRATEGY_GRID;
	Pronvek_density_tp *d[1] = { NULL };
	std::string trace;
	// The captures are nested so that log and trace go to separate streams during one call and can
	// be compared separately.
	std::string text = captured_stream([&](FILE *fp) {
		s.p->fp_log = fp;
		trace = captured_stream([&](FILE *tp) {
			s.p->fp_hyperparam = tp;
			ASSERT_EQ(Pronvek_ai_hyper_marginals(d, 1, &e.count, &e.z, &e.rel, NULL, NULL, g.mode.data(), -3.0,
							     g.lambda, g.sqrt_lambda, g.V, g.cov.data(), NULL, NULL, s.p, NULL,
							     NULL),
				  0);
		});
	});
	// Searching backwards from position 0 can match only at the start, so this is a prefix test.
	EXPECT_EQ(text.rfind("Compute the marginal for each of the 1 hyperparameters\nInterpolation method: Auto\n", 0), 0u)
	    << text;
	EXPECT_NE(text.find("Compute the marginal for the hyperparameters... done.\n"), std::string::npos);
	// One line per point: theta = 1 + z / 2 and rel - 3 - log(2).
	std::string want;
	for (int p = 0; p < e.count; p++) {
		char line[100];
		// For z = 2 the line holds 2 and -2 - 3 - 0.693147181 = -5.693147181. The text is compared
		// as a whole, so the order of the points and the number format count too.
		snprintf(line, sizeof(line), " %.10g %.10g\n", 1.0 + e.z[p] / 2, e.rel[p] - 3.0 - 0.5 * log(4.0));
		want += line;
	}
	EXPECT_EQ(trace, want);
	// GRIDSUM: every explored theta.
	EXPECT_DOUBLE_EQ(d[0]->x_min, -2.0);
	EXPECT_DOUBLE_EQ(d[0]->x_max, 2.0);
	Pronvek_free_density(d[0]);
}

} // namespace
