// The penalised-complexity distance helpers: the simplex density against its
// closed form for one component and by its normalisation for two and three,
// the Student-t distance table, spline and series against quadrature of the
// divergence, the per-thread spline, and the stops.
#include <math.h>
#include <omp.h>

#include <functional>
#include <vector>

#include <gsl/gsl_integration.h>
#include <gsl/gsl_sf_gamma.h>

#include <gtest/gtest.h>

#include "captured-errors.h"
#include "family-fixture.h"
#include "zarn-priors.h"

namespace {

using ffix::integrate;

// KL(unit-variance t_nu || N(0, 1)) by quadrature: the expectation of log(1 + T^2/nu) over a
// standard t, with T = sqrt(nu) tan(u), is 2 c int_0^(pi/2) cos(u)^(nu - 1) (-2 log cos u) du.
double kld_quadrature(double nu)
{
	double log_c = gsl_sf_lngamma((nu + 1) / 2) - gsl_sf_lngamma(nu / 2) - 0.5 * log(M_PI);
	double e = 2 * integrate([&](double u) { return exp(log_c + (nu - 1) * log(cos(u))) * (-2 * log(cos(u))); }, 0, M_PI / 2, 1e-13);
	return log_c - 0.5 * log(nu - 2) + 0.5 * log(2 * M_PI) + 0.5 - 0.5 * (nu + 1) * e;
}

double kld_of(double dof)
{
	double d = zarn_pcp_dof_d(dof);
	return d * d / 2;
}

// ---------------------------------------------------------------------------
// The simplex density

TEST(PcSimplex, OneComponentClosedForm)
{
	const struct {
		double x, b, lambda;
	} cases[] = {{0.8, 0.5, 2.0}, {3.0, 1.0, 0.1}, {1e-6, 0.5, 5.0}, {-2.0, -0.25, 1.0}};
	for (const auto &c : cases) {
		double x = c.x, b = c.b, d = sqrt(2 * b * x);
		EXPECT_NEAR(zarn_pc_simplex_d(&x, &b, 1, c.lambda), log(c.lambda) - c.lambda * d - log(d) + log(fabs(b)), 1e-12) << c.x;
	}
}

TEST(PcSimplex, IntegratesToOneOverThePositiveOrthant)
{
	// x_i = s w_i / b_i, w on the unit simplex, s = d^2 / 2: dx = s^(n - 1) / prod b_i ds dw,
	// ds = d dd. The inner integral over w runs on a product Gauss-Legendre rule.
	const struct {
		std::vector<double> b;
		double lambda;
	} cases[] = {{{0.5, 0.5}, 1.0}, {{0.5, 2.0}, 3.5}, {{0.5, 0.5, 0.5}, 0.7}, {{1.0, 3.0, 0.25}, 2.0}};
	gsl_integration_glfixed_table *rule = gsl_integration_glfixed_table_alloc(8);
	for (const auto &c : cases) {
		int n = (int) c.b.size();
		double prod_b = 1;
		for (double v : c.b) {
			prod_b *= v;
		}
		std::vector<double> b = c.b;
		auto density = [&](double s, const std::vector<double> &w) {
			std::vector<double> x(n);
			for (int i = 0; i < n; i++) {
				x[i] = s * w[i] / b[i];
			}
			return exp(zarn_pc_simplex_d(x.data(), b.data(), n, c.lambda)) * pow(s, n - 1) / prod_b;
		};
		auto over_simplex = [&](double s) {
			double sum = 0;
			for (size_t i = 0; i < 8; i++) {
				double w1, a1;
				gsl_integration_glfixed_point(0, 1, i, &w1, &a1, rule);
				if (n == 2) {
					sum += a1 * density(s, {w1, 1 - w1});
					continue;
				}
				for (size_t j = 0; j < 8; j++) {
					double w2, a2;
					gsl_integration_glfixed_point(0, 1 - w1, j, &w2, &a2, rule);
					sum += a1 * a2 * density(s, {w1, w2, 1 - w1 - w2});
				}
			}
			return sum;
		};
		double total = integrate([&](double d) { return over_simplex(d * d / 2) * d; }, 0, INFINITY);
		EXPECT_NEAR(total, 1.0, 1e-6) << n << " components, lambda " << c.lambda;
	}
	gsl_integration_glfixed_table_free(rule);
}

TEST(PcSimplex, ZeroTotalAndPacfWeights)
{
	// All components 0: evaluated at s = 2^-52.
	double zero[3] = {0, 0, 0}, half[3] = {0.5, 0.5, 0.5};
	double s = ldexp(1.0, -52), d = sqrt(2 * s);
	double core = log(2.0) + log(1.5) - 1.5 * d - log(d) - 2 * log(s);
	EXPECT_NEAR(zarn_pc_simplex_core_d(zero, 3, 1.5), core, 1e-12 * fabs(core));
	EXPECT_TRUE(isfinite(zarn_pc_simplex_d(zero, half, 3, 1.5)));
	// The weights 1/2 of the partial autocorrelations add -n log 2 to the core density.
	double x[3] = {0.3, 1.2, 0.05}, theta[3] = {0.15, 0.6, 0.025};
	EXPECT_NEAR(zarn_pc_simplex_d(x, half, 3, 0.8), zarn_pc_simplex_core_d(theta, 3, 0.8) - 3 * log(2.0), 1e-12);
}

TEST(PcSimplex, NegativeProductIsReported)
{
	captured_errors errors;
	double x[2] = {0.3, -0.1}, b[2] = {0.5, 0.5};
	EXPECT_EQ(zarn_pc_simplex_d(x, b, 2, 1.0), 0.0);
	EXPECT_EQ(errors.last_code(), 9);
	EXPECT_EQ(errors.last_msg(), "Condition `theta[i] >= 0.0' is not TRUE");
}

// ---------------------------------------------------------------------------
// The Student-t distance

TEST(PcDof, TableRows)
{
	const struct {
		int k;
		double dof, kld;
	} rows[] = {
		{0, 2.002478752, 2.318956313},	      {1, 2.002480761, 2.318561288},	  {1000, 2.005572458, 1.928474317},
		{2500, 2.018783105, 1.373253591},     {5000, 2.14233171, 0.6429602214},	  {7500, 3.07853923, 0.1746942193},
		{9000, 5.635436088, 0.03485176773},   {9808, 8.995552063, 0.01171507781}, {9809, 9.001221322, 0.01169849555},
		{9999, 10.16616991, 0.008915813738},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(zarn_pcp_dof_table[r.k][0], r.dof) << r.k;
		EXPECT_EQ(zarn_pcp_dof_table[r.k][1], r.kld) << r.k;
	}

	for (int k = 0; k < ZARN_PCP_DOF_TABLE_N; k++) {
		double dof = zarn_pcp_dof_table[k][0], kld = zarn_pcp_dof_table[k][1];
		double t = -6 + 8.1 * k / 9999;
		ASSERT_NEAR(dof, 2 + exp(t), 5e-10 * dof) << k;
		if (k > 0) {
			ASSERT_GT(dof, zarn_pcp_dof_table[k - 1][0]) << k;
			ASSERT_LT(kld, zarn_pcp_dof_table[k - 1][1]) << k;
		}
	}

	// The divergence itself from about 5 degrees of freedom on, ever closer; below it near 2.
	for (int k : {9000, 9500, 9999}) {
		double dof = zarn_pcp_dof_table[k][0], exact = kld_quadrature(dof);
		EXPECT_NEAR(zarn_pcp_dof_table[k][1], exact, (k == 9999 ? 1e-9 : 1e-4) * exact) << k;
	}
	EXPECT_LT(zarn_pcp_dof_table[0][1], 0.85 * kld_quadrature(zarn_pcp_dof_table[0][0]));
}

TEST(PcDof, SeriesAgainstQuadrature)
{
	EXPECT_NEAR(zarn_pcp_dof_kld_approx(9.001221322), 0.011698495549, 1e-12);
	EXPECT_NEAR(zarn_pcp_dof_kld_approx(10.16616991), 0.0089158137429, 1e-13);
	for (double nu = 9; nu <= 50; nu += 0.5) {
		double exact = kld_quadrature(nu);
		EXPECT_NEAR(zarn_pcp_dof_kld_approx(nu), exact, 1e-8 * exact) << nu;
	}
}

TEST(PcDof, SplineThroughEveryRowSeriesFromNine)
{
	// Every row below 9 is a knot, also where neighbouring dofs differ by 1e-6.
	for (int k = 0; k < ZARN_PCP_DOF_TABLE_N && zarn_pcp_dof_table[k][0] < 9; k++) {
		ASSERT_NEAR(kld_of(zarn_pcp_dof_table[k][0]), zarn_pcp_dof_table[k][1], 1e-13 * zarn_pcp_dof_table[k][1]) << k;
	}

	// From 9 on the series; just below 9 the spline, which meets it there.
	EXPECT_EQ(zarn_pcp_dof_d(9.0), sqrt(2 * zarn_pcp_dof_kld_approx(9.0)));
	EXPECT_EQ(zarn_pcp_dof_d(20.0), sqrt(2 * zarn_pcp_dof_kld_approx(20.0)));
	double below = nextafter(9.0, 0.0);
	EXPECT_NE(zarn_pcp_dof_d(below), sqrt(2 * zarn_pcp_dof_kld_approx(below)));
	EXPECT_NEAR(kld_of(below), zarn_pcp_dof_kld_approx(9.0), 1e-8 * zarn_pcp_dof_kld_approx(9.0));

	// Below the first row, the straight line through it with the spline's slope there.
	double dof0 = zarn_pcp_dof_table[0][0], kld0 = zarn_pcp_dof_table[0][1];
	double slopes[3], xs[3] = {2.0, 2.001, 2.0024};
	for (int i = 0; i < 3; i++) {
		slopes[i] = (kld_of(xs[i]) - kld0) / (xs[i] - dof0);
	}
	EXPECT_LT(slopes[0], 0.0);
	EXPECT_NEAR(slopes[1], slopes[0], 1e-9 * fabs(slopes[0]));
	EXPECT_NEAR(slopes[2], slopes[0], 1e-6 * fabs(slopes[0]));
	// The rows' own slope at the first row.
	double secant = (zarn_pcp_dof_table[1][1] - kld0) / (zarn_pcp_dof_table[1][0] - dof0);
	EXPECT_NEAR(slopes[0], secant, 1e-2 * fabs(secant));
}

TEST(PcDof, ThreadsBuildTheirOwnSplines)
{
	std::vector<double> dofs;
	for (double v = 2.001; v < 12; v += 0.013) {
		dofs.push_back(v);
	}
	std::vector<double> expected(dofs.size());
	for (size_t i = 0; i < dofs.size(); i++) {
		expected[i] = zarn_pcp_dof_d(dofs[i]);
	}

	// Fresh threads make their first call at once; each gets the same values.
	const int nt = 4;
	std::vector<std::vector<double>> got(nt, std::vector<double>(dofs.size()));
	std::vector<int> mismatches(nt, 0);
#pragma omp parallel num_threads(nt)
	{
		int id = omp_get_thread_num();
		for (size_t i = 0; i < dofs.size(); i++) {
			got[id][i] = zarn_pcp_dof_d(dofs[i]);
		}
	}
	for (int id = 0; id < nt; id++) {
		for (size_t i = 0; i < dofs.size(); i++) {
			mismatches[id] += (got[id][i] != expected[i]);
		}
		EXPECT_EQ(mismatches[id], 0) << "thread " << id;
	}
}

TEST(PcDof, DefaultDistanceMap)
{
	const struct {
		int inverse, derivative;
		double x, expected;
	} cases[] = {{0, 0, 0.32, 0.8}, {1, 0, 0.8, 0.32}, {0, 1, 0.32, 1.25}, {0, 0, 0.0, 0.0}};
	for (const auto &c : cases) {
		EXPECT_NEAR(zarn_pc_h_default(c.inverse, c.derivative, c.x), c.expected, 1e-15) << c.inverse << c.derivative << " " << c.x;
	}
}

TEST(PcDofDeathTest, Stops)
{
	EXPECT_EXIT(zarn_pcp_dof_d(NAN), ::testing::ExitedWithCode(1), "zarn_pcp_dof_d: return NAN with dof = nan\n");
	EXPECT_DEATH(zarn_pc_h_default(1, 1, 0.5), "Assertion `0 == 1' failed");
	EXPECT_DEATH(zarn_pcp_dof_dof(0.3), "Assertion `not_yet_tested == 0' failed");
}

} // namespace
