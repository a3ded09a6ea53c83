// Tests of the modified Bessel function K: half-integer closed forms, the
// integral K_nu(x) = int_0^inf exp(-x cosh t) cosh(nu t) dt by the trapezoid
// rule, the sequence routine's codes and limits, and the calls into GSL.
#include <dlfcn.h>
#include <float.h>
#include <math.h>

#include <atomic>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_sf_bessel.h>
#include <gtest/gtest.h>

#include "bessel.h"

// Every call of GSL's scaled K passes through here: counted, and checked to
// succeed with a finite value.
static std::atomic<int> gsl_calls{0}, gsl_failures{0};

extern "C" int gsl_sf_bessel_Knu_scaled_e(const double nu, const double x, gsl_sf_result *result)
{
	typedef int real_tp(double, double, gsl_sf_result *);
	static real_tp *real = (real_tp *) dlsym(RTLD_NEXT, "gsl_sf_bessel_Knu_scaled_e");
	int status = real(nu, x, result);
	gsl_calls++;
	if (status != GSL_SUCCESS || !isfinite(result->val) || !(result->val > 0.0)) {
		gsl_failures++;
	}
	return status;
}

static double rel(double a, double b)
{
	return fabs(a - b) / fabs(b);
}

// K_{n+1/2}(x) = sqrt(pi/(2x)) e^-x sum_{k=0}^n (n+k)! / (k! (n-k)!) (2x)^-k.
static double k_half_integer(int n, double x)
{
	long double sum = 0.0L, term = 1.0L;
	for (int k = 0; k <= n; k++) {
		sum += term;
		term *= (long double) (n + k + 1) * (n - k) / ((k + 1) * 2.0L * x);
	}
	return (double) (sqrtl(M_PIl / (2.0L * x)) * expl(-(long double) x) * sum);
}

// The trapezoid rule on the integral; the integrand is analytic in a strip, so
// the rule converges geometrically and step 1/32 is far below rounding.
static double k_integral(double nu, double x)
{
	const long double h = 1.0L / 32.0L;
	long double peak = asinhl(nu / x), sum = 0.0L;
	for (long k = 0;; k++) {
		long double t = k * h, y = nu * t;
		long double log_cosh = y + log1pl(expl(-2.0L * y)) - M_LN2l;
		long double f = expl(-x * coshl(t) + log_cosh);
		sum += (k == 0 ? 0.5L : 1.0L) * f;
		if (t > peak && f < 1e-30L * sum) {
			break;
		}
	}
	return (double) (h * sum);
}

// value against the truth, where a truth past the largest double is infinite.
static void expect_K(double value, double truth, double tol, double nu, double x)
{
	if (isinf(truth)) {
		EXPECT_EQ(value, HUGE_VAL) << "order " << nu << " x " << x;
	} else {
		EXPECT_LT(rel(value, truth), tol) << "order " << nu << " x " << x;
	}
}

static const double X_VALUES[] = { 0.25, 1.0, 3.0, 10.0, 100.0 };

TEST(BesselKnu, HalfIntegerOrdersMatchTheClosedForm)
{
	for (int n = 0; n <= 6; n++) {
		for (double x : X_VALUES) {
			EXPECT_LT(rel(bessel_Knu(n + 0.5, x), k_half_integer(n, x)), 1e-13) << "order " << n + 0.5 << " x " << x;
		}
	}
}

TEST(BesselKnu, RealOrdersMatchTheIntegral)
{
	for (double nu : { 0.0, 0.3, 1.0, 2.25, 3.7, 7.9 }) {
		for (double x : X_VALUES) {
			EXPECT_LT(rel(bessel_Knu(nu, x), k_integral(nu, x)), 1e-13) << "order " << nu << " x " << x;
		}
	}
}

TEST(BesselKnu, KnownValuesSymmetryAndZero)
{
	const double k_half = 1.9521640631515477;     // sqrt(2 pi) e^(-1/4)
	EXPECT_LT(rel(bessel_Knu(0.5, 0.25), k_half), 1e-15);
	EXPECT_LT(rel(bessel_Knu(1.5, 0.25), 5.0 * k_half), 1e-15);
	for (double nu : { 0.0, 0.3, 1.0, 3.7, 40.2 }) {
		for (double x : { 0.25, 2.0, 50.0 }) {
			EXPECT_EQ(bessel_Knu(-nu, x), bessel_Knu(nu, x)) << nu << " " << x;
		}
		EXPECT_EQ(bessel_Knu(nu, 0.0), DBL_MAX) << nu;
	}
	EXPECT_EQ(bessel_Knu(3e6, 0.0), DBL_MAX);
}

TEST(BesselKnu, TinyArgumentsMatchTheClosedFormAndTheIntegral)
{
	// Below the range where GSL is asked, the leading terms of the expansion.
	for (double x : { 1e-300, 1e-200, 1.1e-150, 9e-151 }) {
		for (int n = 0; n <= 2; n++) {
			expect_K(bessel_Knu(n + 0.5, x), k_half_integer(n, x), 1e-12, n + 0.5, x);
		}
		for (double nu : { 0.0, 1e-12, 1e-9, 0.005, 0.3, 0.97, 1.0, 1.6 }) {
			expect_K(bessel_Knu(nu, x), k_integral(nu, x), 1e-12, nu, x);
		}
	}
	// K_2 at 1e-160 is 2e320: past the largest double.
	EXPECT_EQ(bessel_Knu(2.0, 1e-160), HUGE_VAL);
}

TEST(BesselKnu, OverflowGivesInfinityNotARatio)
{
	EXPECT_LT(rel(bessel_Knu(121.0, 0.25), 6.283414774144760e307), 1e-12);
	for (double nu : { 122.0, 5000.5, 2e5, 1e300, (double) INFINITY }) {
		EXPECT_EQ(bessel_Knu(nu, 0.25), HUGE_VAL) << nu;
	}
	EXPECT_EQ(bessel_Knu(5000.5, 700.0), HUGE_VAL);
	EXPECT_EQ(bessel_Knu(2e5, 800.0), 0.0);
}

TEST(BesselKnu, NaNInGivesNaNWithoutGsl)
{
	int before = gsl_calls;
	EXPECT_TRUE(isnan(bessel_Knu(NAN, 1.0)));
	EXPECT_TRUE(isnan(bessel_Knu(1.0, NAN)));
	EXPECT_TRUE(isnan(bessel_Knu(-NAN, -NAN)));
	EXPECT_EQ(gsl_calls - before, 0);
}

TEST(BesselKnuDeathTest, NegativeArgumentAborts)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(bessel_Knu(0.5, -1.0), "negative");
	double x = -1e-300, alpha = 0.2;
	long nb = 2, ize = 2, ncalc;
	double bk[2];
	EXPECT_DEATH(bessel_K(&x, &alpha, &nb, &ize, bk, &ncalc), "negative");
}

// bessel_K with the arguments by value; bk of nb values (at least one slot),
// filled with -7 beforehand so that untouched slots show.
struct k_call {
	std::vector<double> bk;
	long ncalc;
};

static k_call call_K(double x, double alpha, long nb, long ize)
{
	k_call c;
	c.bk.assign(nb > 0 ? nb : 1, -7.0);
	c.ncalc = 12345;
	bessel_K(&x, &alpha, &nb, &ize, c.bk.data(), &c.ncalc);
	return c;
}

TEST(BesselK, SequenceOfOrders)
{
	const double expect[4] = { 2.425205420268124, 15.26164112838664, 209.9835247663265, 4550.905776081040 };
	k_call c1 = call_K(0.25, 0.7, 4, 1), c2 = call_K(0.25, 0.7, 4, 2);
	EXPECT_EQ(c1.ncalc, 4);
	EXPECT_EQ(c2.ncalc, 4);
	for (int k = 0; k < 4; k++) {
		EXPECT_LT(rel(c1.bk[k], expect[k]), 1e-14) << k;
		EXPECT_LT(rel(c2.bk[k], expect[k] * exp(0.25)), 1e-14) << k;
		EXPECT_LT(rel(c2.bk[k], c1.bk[k] * exp(0.25)), 1e-15) << k;
		EXPECT_LT(rel(c1.bk[k], k_integral(0.7 + k, 0.25)), 1e-14) << k;
	}
	// One order, 3.7, as the fourth element.
	EXPECT_LT(rel(bessel_Knu(3.7, 0.25), expect[3]), 1e-14);
}

TEST(BesselK, LimitsOfTheArgument)
{
	k_call far = call_K(1e16, 0.3, 3, 2), zero = call_K(0.0, 0.3, 3, 1), under = call_K(706.0, 0.4, 3, 1);
	for (int k = 0; k < 3; k++) {
		EXPECT_LT(rel(far.bk[k], sqrt(M_PI / 2e16)), 1e-15);
		EXPECT_EQ(zero.bk[k], DBL_MAX);
		EXPECT_EQ(under.bk[k], 0.0);
	}
	EXPECT_EQ(far.ncalc, 3);
	EXPECT_EQ(zero.ncalc, 3);
	EXPECT_EQ(under.ncalc, 3);

	k_call edge = call_K(705.0, 0.4, 1, 1);
	EXPECT_EQ(edge.ncalc, 1);
	EXPECT_LT(rel(edge.bk[0], 3.135652570308987e-308), 1e-12);
	// The scaled values at large x against the integral.
	k_call scaled = call_K(705.0, 0.4, 2, 2);
	EXPECT_LT(rel(scaled.bk[1], exp(705.0) * k_integral(1.4, 705.0)), 1e-12);
}

TEST(BesselK, BadArgumentsWriteNothing)
{
	struct {
		const char *label;
		double x, alpha;
		long nb, ize, ncalc;
	} cases[] = {
		{ "alpha above 1", 1.0, 1.2, 3, 1, -2 },
		{ "alpha 1", 1.0, 1.0, 3, 1, -2 },
		{ "negative alpha", 1.0, -0.1, 3, 1, -2 },
		{ "NaN alpha", 1.0, NAN, 3, 1, -2 },
		{ "no orders", 1.0, 0.2, 0, 1, -2 },
		{ "negative count", 1.0, 0.2, -4, 1, -6 },
		{ "ize 3", 1.0, 0.2, 3, 3, -2 },
		{ "ize 0", 1.0, 0.2, 3, 0, -2 },
		{ "NaN x", NAN, 0.2, 3, 2, -2 },
		{ "negative x, bad alpha", -1.0, 1.2, 3, 1, -2 },
	};
	for (const auto &t : cases) {
		k_call c = call_K(t.x, t.alpha, t.nb, t.ize);
		EXPECT_EQ(c.ncalc, t.ncalc) << t.label;
		for (double v : c.bk) {
			EXPECT_EQ(v, -7.0) << t.label;
		}
	}
}

TEST(BesselK, OverflowLeavesRatiosAndASmallerCount)
{
	k_call fits = call_K(0.25, 0.0, 122, 1), over = call_K(0.25, 0.0, 123, 1);
	EXPECT_EQ(fits.ncalc, 122);
	EXPECT_LT(rel(fits.bk[121], 6.283414774144760e307), 1e-12);
	EXPECT_EQ(over.ncalc, 122);
	// The last element is the ratio K_122 / K_121 = 2 121 / x + K_120 / K_121.
	EXPECT_LT(rel(over.bk[122], 2.0 * 121.0 / 0.25 + fits.bk[120] / fits.bk[121]), 1e-13);

	// Orders 0.99 and 1.99 at a subnormal argument: even the first overflows.
	k_call none = call_K(1e-320, 0.99, 2, 1);
	EXPECT_EQ(none.ncalc, -1);
	EXPECT_EQ(bessel_Knu(0.99, 1e-320), HUGE_VAL);
	// Order 0 there is finite, order 1 is not.
	k_call one = call_K(1e-320, 0.0, 2, 1);
	EXPECT_EQ(one.ncalc, 1);
	EXPECT_LT(rel(one.bk[0], -log(0.5e-320) - M_EULER), 1e-12);
}

TEST(BesselK, GslIsCalledOnlyWhereItSucceeds)
{
	gsl_error_handler_t *old = gsl_set_error_handler_off();
	int before_failures = gsl_failures, before_calls = gsl_calls;
	for (double x : { 1e-320, 1e-300, 1.1e-150, 1e-150, 9.9e-151, 1e-10, 0.5, 1.0, 2.0, 4.0, 4.5, 20.0, 100.0, 705.0,
			  705.342, 705.5, 1e10, 4.5e15, 4.6e15, 1e300, (double) INFINITY }) {
		for (double alpha : { 0.0, 1e-160, 1e-10, 0.3, 0.5, 0.7, 0.999999 }) {
			for (long ize : { 1L, 2L }) {
				k_call c = call_K(x, alpha, 5, ize);
				EXPECT_TRUE(c.ncalc == 5 || c.ncalc == -1 || (c.ncalc >= 1 && x < 1e-100)) << x << " " << alpha;
				for (long k = 0; k < c.ncalc; k++) {
					EXPECT_TRUE(c.bk[k] >= 0.0 && c.bk[k] <= DBL_MAX) << x << " " << alpha << " " << k;
				}
			}
		}
	}
	EXPECT_GT(gsl_calls - before_calls, 0);
	EXPECT_EQ(gsl_failures - before_failures, 0);
	gsl_set_error_handler(old);
}

TEST(BesselK, Truncation)
{
	struct {
		double x, expect;
	} cases[] = { { 2.7, 2.0 }, { -2.7, -2.0 }, { 0.0, 0.0 }, { -0.3, 0.0 }, { 5.0, 5.0 }, { -1e20, -1e20 } };
	for (const auto &t : cases) {
		EXPECT_EQ(bessel_ftrunc(t.x), t.expect) << t.x;
	}
}
