// Tests of the univariate adaptive density approximations: a log-quadratic
// (log-linear) callback is reproduced exactly by type 2 (type 1) cells, so the
// normalised log-density must equal the closed form of the truncated normal
// (exponential); draws against the truncated normal's distribution function;
// the log-differences of erf and erfi against numerical integrals.
#include <float.h>
#include <math.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include "gdens.h"
#include "graph_fixtures.h"
#include "random.h"

namespace {

struct normal_arg {
	double mu, sigma, offset;	       // offset: an arbitrary additive constant
};

double normal_ld(double x, void *arg)
{
	normal_arg *a = (normal_arg *) arg;
	double z = (x - a->mu) / a->sigma;
	return -0.5 * z * z + a->offset;
}

// Normalised log-density of N(mu, sigma^2) truncated to [lo, hi].
double truncated_normal_ld(double x, double mu, double sigma, double lo, double hi)
{
	double z = (x - mu) / sigma;
	double mass = gsl_cdf_ugaussian_P((hi - mu) / sigma) - gsl_cdf_ugaussian_P((lo - mu) / sigma);
	return -0.5 * z * z - log(sigma) - 0.5 * log(2.0 * M_PI) - log(mass);
}

double truncated_normal_cdf(double x, double mu, double sigma, double lo, double hi)
{
	double a = gsl_cdf_ugaussian_P((lo - mu) / sigma), b = gsl_cdf_ugaussian_P((hi - mu) / sigma);
	return (gsl_cdf_ugaussian_P((x - mu) / sigma) - a) / (b - a);
}

void check_invariants(const Pronvek_gdens_tp *g)
{
	double s = 0.0;
	for (int i = 0; i < g->n; i++) {
		s += exp(g->elm[i].lmass);
		if (i > 0) {
			EXPECT_GE(g->elm[i - 1].lmass, g->elm[i].lmass) << "cells not sorted by probability";
		}
	}
	EXPECT_NEAR(s, 1.0, 1e-12);
}

struct quad_case {
	const char *label;
	double mu, sigma, lo, hi;
	int n, nmax;
	bool equal_probability;		       // Pronvek_gdens_InitNew on mu -/+ fac sigma, fac = hi
};

TEST(GdensQuadratic, ReproducesTruncatedNormal)
{
	const quad_case cases[] = {
		{ "symmetric, no refinement", 0.0, 1.0, -3.0, 3.0, 6, 6, false },
		{ "one cell", 0.5, 2.0, -1.0, 4.0, 1, 1, false },
		{ "refined from 2 to 9", 1.0, 0.7, -1.5, 2.5, 2, 9, false },
		{ "mode outside the interval", -2.0, 1.0, 0.0, 3.0, 5, 8, false },
		{ "wide interval, few cells", 0.0, 1.0, -8.0, 8.0, 3, 3, false },
		{ "equal probabilities", 3.0, 0.5, 0.0, 4.0, 7, 7, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		normal_arg arg = { c.mu, c.sigma, 123.0 };
		Pronvek_gdens_tp *g =
		    (c.equal_probability ? Pronvek_gdens_InitNew(c.hi, c.mu, c.sigma, c.n, normal_ld, &arg)
					 : Pronvek_gdens_Init(c.lo, c.hi, c.nmax, c.n, 2, normal_ld, &arg));
		ASSERT_NE(g, nullptr);
		double lo = g->xmin, hi = g->xmax;
		EXPECT_EQ(g->n, std::max(c.n, c.nmax));
		check_invariants(g);
		for (int k = 0; k <= 200; k++) {
			double x = lo + (hi - lo) * k / 200.0, ld;
			Pronvek_gdens_LDens(g, &x, &ld);
			EXPECT_NEAR(ld, truncated_normal_ld(x, c.mu, c.sigma, lo, hi), 1e-9) << "x = " << x;
		}
		Pronvek_gdens_Free(g);
	}
}

// The point at xmax belongs to the cell that ends there, also when that cell is
// not the last one stored; points beyond the interval are evaluated at its ends.
TEST(GdensQuadratic, EndsUseTheirOwnCell)
{
	normal_arg arg = { 2.9, 0.5, 0.0 };	       // most probable cells at the right end
	Pronvek_gdens_tp *g = Pronvek_gdens_2Init(0.0, 3.0, 4, 4, normal_ld, &arg);
	ASSERT_NE(g, nullptr);
	ASSERT_LT(g->elm[g->n - 1].x_right, 3.0) << "the fixture needs the right cell stored before the last";
	struct {
		double x, at;
	} pts[] = { { 3.0, 3.0 }, { 7.0, 3.0 }, { 0.0, 0.0 }, { -1.0, 0.0 } };
	for (const auto &p : pts) {
		double x = p.x, ld;
		Pronvek_gdens_LDens(g, &x, &ld);
		EXPECT_NEAR(ld, truncated_normal_ld(p.at, 2.9, 0.5, 0.0, 3.0), 1e-9) << "x = " << p.x;
		EXPECT_EQ(x, p.x);
	}
	Pronvek_gdens_Free(g);
}

TEST(GdensQuadratic, DrawsFollowTheTruncatedNormal)
{
	const double mu = 0.8, sigma = 1.3, lo = -1.0, hi = 4.0;
	normal_arg arg = { mu, sigma, 0.0 };
	Pronvek_gdens_tp *g = Pronvek_gdens_Init(lo, hi, 10, 5, 2, normal_ld, &arg);
	Pronvek_rng_init(20261231);
	const int N = 10000;
	std::vector<double> xs(N);
	for (int k = 0; k < N; k++) {
		double ld, x;
		Pronvek_gdens_Sample(g, &x, &ld);
		ASSERT_GE(x, lo);
		ASSERT_LE(x, hi);
		ASSERT_NEAR(ld, truncated_normal_ld(x, mu, sigma, lo, hi), 1e-9);
		xs[k] = x;
	}
	std::sort(xs.begin(), xs.end());
	double D = 0.0;
	for (int k = 0; k < N; k++) {
		double F = truncated_normal_cdf(xs[k], mu, sigma, lo, hi);
		D = std::max(D, std::max(F - (double) k / N, (double) (k + 1) / N - F));
	}
	EXPECT_LT(D, 1.63 / sqrt((double) N)) << "Kolmogorov statistic at the 1% level";
	Pronvek_gdens_Free(g);
}

struct linear_arg {
	double lambda;
};

double linear_ld(double x, void *arg)
{
	return ((linear_arg *) arg)->lambda * x - 5.0;
}

TEST(GdensLinear, ReproducesTruncatedExponential)
{
	const struct {
		double lambda;
		int n, nmax;
	} cases[] = { { 0.0, 3, 3 }, { 1.5, 1, 6 }, { -4.0, 4, 9 }, { 900.0, 2, 4 } };
	const double lo = -0.5, hi = 1.5;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.lambda);
		linear_arg arg = { c.lambda };
		Pronvek_gdens_tp *g = Pronvek_gdens_1Init(lo, hi, c.nmax, c.n, linear_ld, &arg);
		ASSERT_NE(g, nullptr);
		EXPECT_EQ(g->n, std::max(2, c.n) + std::max(0, c.nmax - c.n));
		check_invariants(g);
		for (int k = 0; k <= 100; k++) {
			double x = lo + (hi - lo) * k / 100.0, ld;
			Pronvek_gdens_LDens(g, &x, &ld);
			// log of lambda exp(lambda x) / (exp(lambda hi) - exp(lambda lo))
			double exact = (c.lambda == 0.0 ? -log(hi - lo)
						       : log(fabs(c.lambda)) + c.lambda * (x - hi) -
							     log(fabs(-expm1(-c.lambda * (hi - lo)))));
			EXPECT_NEAR(ld, exact, 1e-9 * std::max(1.0, fabs(exact))) << "x = " << x;
		}
		Pronvek_gdens_Free(g);
	}
}

// Type 1 cells: a point outside the interval is announced on standard output
// and evaluated at the nearer end; the caller's point is left as it was.
TEST(GdensLinear, PointsOutsideAreAnnouncedAndClamped)
{
	linear_arg arg = { 1.5 };
	Pronvek_gdens_tp *g = Pronvek_gdens_1Init(-0.5, 1.5, 4, 2, linear_ld, &arg);
	ASSERT_NE(g, nullptr);
	const struct {
		double x, at;
		const char *line;
	} pts[] = {
		{ 2.0, 1.5, "\nPronvek_gdens_1: x=2.000000 is not in [-0.500000,1.500000], truncate!\n" },
		{ -3.25, -0.5, "\nPronvek_gdens_1: x=-3.250000 is not in [-0.500000,1.500000], truncate!\n" },
		{ 1.5, 1.5, "" },
	};
	for (const auto &p : pts) {
		double x = p.x, ld, ld_end, at = p.at;
		Pronvek_gdens_LDens(g, &at, &ld_end);
		testing::internal::CaptureStdout();
		Pronvek_gdens_LDens(g, &x, &ld);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), p.line);
		EXPECT_EQ(ld, ld_end) << "x = " << p.x;
		EXPECT_EQ(x, p.x);
	}
	Pronvek_gdens_Free(g);
}

TEST(GdensRecord, RejectsUnknownTypeAndEmptyGrid)
{
	normal_arg arg = { 0.0, 1.0, 0.0 };
	const struct {
		int type, n;
		bool equal_probability;
	} cases[] = { { 3, 4, false }, { 0, 4, false }, { 2, 0, false }, { 1, 0, false }, { 2, -1, false }, { 2, 0, true } };
	for (const auto &c : cases) {
		gfix::error_capture errors;
		Pronvek_gdens_tp *g = (c.equal_probability ? Pronvek_gdens_InitNew(3.0, 0.0, 1.0, c.n, normal_ld, &arg)
							   : Pronvek_gdens_Init(-1.0, 1.0, 4, c.n, c.type, normal_ld, &arg));
		EXPECT_EQ(g, nullptr);
		EXPECT_EQ(errors.last_code(), 9);
	}
	EXPECT_EQ(Pronvek_gdens_Free(NULL), 0);
}

TEST(GdensCutPoints, EqualProbabilitiesAndCache)
{
	// a fresh thread has the empty cache, which (0, 0) matches
	const double placeholder = 1.0;
	const double *first = &placeholder;
	std::thread([&] { first = Pronvek_cut_points(0.0, 0); }).join();
	EXPECT_EQ(first, nullptr);

	const double *c = Pronvek_cut_points(2.5, 8);
	EXPECT_EQ(Pronvek_cut_points(2.5, 8), c);
	EXPECT_EQ(c[0], -2.5);
	EXPECT_EQ(c[8], 2.5);
	double p = (gsl_cdf_ugaussian_P(2.5) - gsl_cdf_ugaussian_P(-2.5)) / 8.0;
	for (int i = 0; i < 8; i++) {
		EXPECT_NEAR(gsl_cdf_ugaussian_P(c[i + 1]) - gsl_cdf_ugaussian_P(c[i]), p, 1e-14);
	}
	const double *z = Pronvek_cut_points(0.0, 5);
	for (int i = 1; i < 5; i++) {
		EXPECT_EQ(z[i], 0.0);
	}
}

// log of int_b^a (2/sqrt(pi)) exp(sign t^2) dt by adaptive quadrature, the
// integrand scaled by its largest value on the interval.
double numeric_ldiff(double a, double b, int sign)
{
	double c = (sign < 0 ? (a > 0 && b < 0 ? 0.0 : std::min(a * a, b * b)) : std::max(a * a, b * b));
	struct par {
		int sign;
		double c;
	} pr = { sign, c };
	gsl_function F;
	F.function = [](double t, void *p) {
		par *q = (par *) p;
		return exp(q->sign * t * t - q->sign * q->c);
	};
	F.params = &pr;
	gsl_integration_workspace *w = gsl_integration_workspace_alloc(1000);
	double r, err;
	gsl_integration_qags(&F, b, a, 0.0, 1e-13, 1000, w, &r, &err);
	gsl_integration_workspace_free(w);
	return log(r) + sign * c + log(2.0 / sqrt(M_PI));
}

TEST(GdensErrorFunctions, LogDifferences)
{
	const struct {
		double a, b, tol;
		const char *label;
	} erf_cases[] = {
		{ 2.0, 1.0, 1e-12, "small" },	       { -1.0, -2.0, 1e-12, "small negative" },
		{ 0.5, -0.5, 1e-12, "across zero" },     { 4.8, 4.5, 1e-9, "right tail" },
		{ -4.5, -4.8, 1e-9, "left tail" },       { 8.0, 6.0, 0.02, "large positive" },
		{ -6.0, -8.0, 0.02, "large negative" }, { 7.0, -7.0, 1e-12, "large across zero" },
	};
	for (const auto &c : erf_cases) {
		EXPECT_NEAR(Pronvek_lerf_diff(c.a, c.b), numeric_ldiff(c.a, c.b, -1), c.tol) << c.label;
	}
	const struct {
		double a, b, tol;
		const char *label;
	} erfi_cases[] = {
		{ 1.0, 0.5, 1e-12, "small" },	       { -0.5, -1.0, 1e-12, "small negative" },
		{ 3.0, -2.0, 1e-12, "across zero" },    { 30.0, 27.0, 0.01, "large positive" },
		{ -27.0, -30.0, 0.01, "large negative" }, { 30.0, -28.0, 0.01, "large across zero" },
		{ 26.5, 3.0, 0.01, "one large" },
	};
	for (const auto &c : erfi_cases) {
		EXPECT_NEAR(Pronvek_lerfi_diff(c.a, c.b), numeric_ldiff(c.a, c.b, 1), c.tol) << c.label;
	}
	for (double a : { -30.0, -3.0, 0.0, 0.7, 12.0, 40.0 }) {
		EXPECT_EQ(Pronvek_lerf_diff(a, a), -1.7976931348623157e+308);
		EXPECT_EQ(Pronvek_lerfi_diff(a, a), -1.7976931348623157e+308);
	}
}

} // namespace

namespace {

double flat_ld(double, void *)
{
	return -2.0;
}

// A flat callback gives flat cells of equal probability; a cell whose ends
// have equal values around a mode keeps the curvature of its interior.
TEST(GdensQuadratic, EqualEndValues)
{
	Pronvek_gdens_tp *g = Pronvek_gdens_2Init(0.0, 4.0, 4, 4, flat_ld, NULL);
	for (int i = 0; i < g->n; i++) {
		EXPECT_EQ(g->elm[i].coef1, 0.0);
		EXPECT_EQ(g->elm[i].coef2, 0.0);
		EXPECT_NEAR(g->elm[i].lmass, log(0.25), 1e-14);
		EXPECT_NEAR(g->elm[i].x_mid, g->elm[i].x_left + 0.5, 1e-14);
	}
	Pronvek_gdens_Free(g);

	normal_arg arg = { 0.0, 1.0, 0.0 };
	g = Pronvek_gdens_2Init(-1.0, 1.0, 1, 1, normal_ld, &arg);
	double x = 0.0, ld;
	Pronvek_gdens_LDens(g, &x, &ld);
	EXPECT_NEAR(ld, truncated_normal_ld(0.0, 0.0, 1.0, -1.0, 1.0), 1e-12);
	Pronvek_gdens_Free(g);
}

} // namespace
