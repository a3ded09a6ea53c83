// The Wishart priors of dimension 2 to 5 against a Wishart log density written
// out here plus the analytic Jacobian of the map from (precisions,
// correlations) to the precision matrix; the adjustment of the values they
// are given; the count of their parameters; r below dim + 1 refused when read.
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component-dense.h"
#include "dense.h"
#include "model-build.h"
#include "zarn-priors.h"

namespace {

// The Wishart log density of Q (d x d) with r degrees of freedom and matrix R:
// (r - d - 1)/2 log|Q| - tr(Q R)/2 - r d/2 log 2 + r/2 log|R| - d(d-1)/4 log pi
// - sum_i lgamma((r + 1 - i)/2).
double wishart(const dense::mat &Q, const dense::mat &R, double r, int d)
{
	long double tr = 0;
	for (int i = 0; i < d; i++)
		for (int j = 0; j < d; j++) tr += dense::at(Q, d, i, j) * dense::at(R, d, j, i);
	long double v = (r - d - 1) / 2 * dense::logdet(Q, d) - tr / 2 - r * d / 2.0L * logl(2) +
			r / 2 * dense::logdet(R, d) - d * (d - 1) / 4.0L * logl(M_PI);
	for (int i = 1; i <= d; i++) v -= lgammal((r + 1 - i) / 2.0L);
	return (double) v;
}

// R with 1 + a on the diagonal and 0.1 (a + b) off it, in the parameter layout
// r, diagonal, pairs.
std::vector<double> parameters(int d, double r, dense::mat &R)
{
	R.assign((size_t) d * d, 0.0L);
	std::vector<double> p = {r};
	for (int a = 0; a < d; a++) {
		dense::at(R, d, a, a) = 1 + a;
		p.push_back(1 + a);
	}
	for (int a = 0; a < d; a++)
		for (int b = a + 1; b < d; b++) {
			dense::at(R, d, a, b) = dense::at(R, d, b, a) = 0.1 * (a + b);
			p.push_back(0.1 * (a + b));
		}
	return p;
}

zarn_prior_func_tp *const wishart_of[] = {nullptr, nullptr, priorfunc_wishart2d, priorfunc_wishart3d, priorfunc_wishart4d,
					  priorfunc_wishart5d};

TEST(WishartPrior, TwoDimensionsIsTheDensityTimesTheAnalyticJacobian)
{
	struct w2_case {
		double p1, p2, rho, r;
	};
	const std::vector<w2_case> cases = {{1.0, 1.0, 0.0, 4.0}, {2.5, 0.4, 0.6, 3.5}, {0.3, 7.0, -0.85, 10.0}};
	for (const w2_case &c : cases) {
		SCOPED_TRACE(c.rho);
		dense::mat R;
		std::vector<double> par = parameters(2, c.r, R);
		double D = 1 - c.rho * c.rho;
		dense::mat Q = {c.p1 / D, -c.rho * sqrt(c.p1 * c.p2) / D, -c.rho * sqrt(c.p1 * c.p2) / D, c.p2 / D};
		double want = wishart(Q, R, c.r, 2) + 0.5 * log(c.p1 * c.p2) - 3 * log(D);
		std::vector<double> v = {c.p1, c.p2, c.rho};
		EXPECT_NEAR(priorfunc_wishart2d(v.data(), par.data()), want, 1e-6 * fabs(want));
		EXPECT_EQ(priorfunc_wishart_generic(2, v.data(), par.data()), priorfunc_wishart2d(v.data(), par.data()));
	}
}

TEST(WishartPrior, ZeroCorrelationsGiveTheDiagonalJacobian)
{
	std::mt19937 rng(3);
	std::uniform_real_distribution<double> prec(0.2, 5.0);
	for (int d = 3; d <= 5; d++) {
		SCOPED_TRACE(d);
		dense::mat R;
		std::vector<double> par = parameters(d, d + 2.5, R);
		std::vector<double> v(zarn_iid_wishart_nparam(d), 0.0);
		dense::mat Q((size_t) d * d, 0.0L);
		double jac = 0;
		for (int a = 0; a < d; a++) {
			v[a] = prec(rng);
			dense::at(Q, d, a, a) = v[a];
			jac += 0.5 * (d - 1) * log(v[a]);
		}
		double want = wishart(Q, R, d + 2.5, d) + jac;
		EXPECT_NEAR(wishart_of[d](v.data(), par.data()), want, 1e-6 * fabs(want));
	}
}

TEST(WishartPrior, ValuesAreAdjustedInPlace)
{
	dense::mat R;
	std::vector<double> par = parameters(3, 6, R);
	std::vector<double> v = {1, 2, 3, 0.9, 0.9, -0.9};
	double val = priorfunc_wishart3d(v.data(), par.data());
	EXPECT_TRUE(isfinite(val));
	EXPECT_NEAR(v[3], 0.486324078896373, 1e-14);
	EXPECT_NEAR(v[5], -0.486324078896373, 1e-14);
	EXPECT_EQ(v[0], 1.0);
}

TEST(WishartPrior, ParameterCount)
{
	const int want[] = {0, 1, 3, 6, 10, 15};
	for (int d = 0; d <= 5; d++) EXPECT_EQ(zarn_iid_wishart_nparam(d), want[d]) << d;
}

TEST_F(ModelBuild, WishartPriorWithTooFewDegreesOfFreedomIsRefusedWhenRead)
{
	expect_refusal(MODEL_BASE + ffield_section("u", "model = iid2d\nn = 4\nparameters0 = 2.5 1 1 0\n"),
		       {"WISHART2D needs r >= 3 degrees of freedom, not 2.5"});
	expect_refusal(MODEL_BASE + ffield_section("u", "model = iid3d\nn = 3\nparameters0 = 4 1 1 1\n"),
		       {"WISHART3D needs 7 parameters"});
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = iid2d\nn = 4\nparameters0 = 3 1 1 0\n"));
	EXPECT_EQ(mb->f_prior[0][0].id, P_WISHART2D);
}

} // namespace
