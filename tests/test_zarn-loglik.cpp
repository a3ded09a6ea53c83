// The dispatcher, the Gaussian mix over small families with known answers, and
// the shared numeric helpers against independent formulas.
#include <float.h>
#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "ghq.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

namespace {

// ---------------------------------------------------------------------------
// Normal distribution function

// log Phi from erfc; log1p of the upper tail where Phi is near 1.
double log_Phi_erfc(double x)
{
	return (x > 0.0 ? log1p(-0.5 * erfc(x / M_SQRT2)) : log(0.5 * erfc(-x / M_SQRT2)));
}

TEST(NormalHelpers, LogPhiInBothTails)
{
	const struct {
		double x;
		double abs_tol;
		double rel_tol;
	} cases[] = {
		{6.999, 1e-12, 0}, {-6.999, 1e-12, 0}, {0.0, 1e-15, 0}, {-3.0, 1e-14, 0},
		{7.0, 0, 1e-4}, {-7.0, 0, 1e-4}, {10.0, 0, 1e-4}, {-10.0, 0, 1e-4}, {-30.0, 0, 1e-4},
	};
	for (const auto &c : cases) {
		double want = log_Phi_erfc(c.x), got = zarn_log_Phi(c.x);
		double tol = (c.abs_tol > 0 ? c.abs_tol : c.rel_tol * fabs(want));
		EXPECT_NEAR(got, want, tol) << "x = " << c.x;
		EXPECT_NEAR(zarn_Phi(c.x), exp(want), (c.x > 0 ? 1e-12 : 1e-4 * exp(want) + 1e-300)) << "x = " << c.x;
	}
}

TEST(NormalHelpers, FastApproximationsAreContinuousAndBounded)
{
	EXPECT_EQ(zarn_Phi_fast(0.0), 0.5);
	double prev = 0.0;
	for (double x = -12.0; x <= 12.0; x += 0.01) {
		double p = zarn_Phi_fast(x);
		// Non-decreasing up to the step where the tails switch to the exact function.
		EXPECT_GE(p, prev - 1e-11) << x;
		EXPECT_NEAR(p, 0.5 * erfc(-x / M_SQRT2), 2e-3) << x;
		prev = p;
	}
	EXPECT_NEAR(zarn_Phi_fast(6.9999999), zarn_Phi_fast(7.0), 1e-11);
	EXPECT_NEAR(zarn_Phi_fast(-6.9999999), zarn_Phi_fast(-7.0), 1e-11);
	// Tail formulas at +-7.
	double a = exp(-0.6266570686577501 * 49.0);
	EXPECT_NEAR(zarn_log_Phi_fast(7.0), -0.25 * a, 1e-12 * a);
	EXPECT_NEAR(zarn_log_Phi_fast(-7.0), -1.3862943611198906 - 0.6266570686577501 * 49.0, 1e-12);
	EXPECT_NEAR(zarn_log_Phi_fast(-6.999), zarn_log_Phi_fast(-7.0), 0.02);
}

TEST(NormalHelpers, TaylorAndLogSum)
{
	EXPECT_DOUBLE_EQ(exp_taylor(1, 0.7, 0.2), exp(0.2) * 1.5);
	for (int order : {1, 3, 12}) {
		EXPECT_DOUBLE_EQ(exp_taylor(order, 0.4, 0.4), exp(0.4));
	}
	// Degree 12 about 0 at 1: the partial sum of 1/k!.
	double s = 0.0, f = 1.0;
	for (int k = 0; k <= 12; k++) {
		s += 1.0 / f;
		f *= (k + 1);
	}
	EXPECT_NEAR(exp_taylor(12, 1.0, 0.0), s, 1e-15);
	EXPECT_NEAR(dexp_taylor(3, 1.0, 0.0), 1.0 + 1.0 + 0.5, 1e-15);
	EXPECT_NEAR(ddexp_taylor(3, 1.0, 0.0), 2.0, 1e-15);
	EXPECT_DEATH(exp_taylor(0, 1.0, 0.0), "order > 0");

	EXPECT_DOUBLE_EQ(eval_logsum_safe(3.0, 3.0), 3.0 + M_LN2);
	EXPECT_EQ(eval_logsum_safe(0.0, -1000.0), 0.0);
	EXPECT_NEAR(eval_logsum_safe(1.0, 2.0), log(exp(1.0) + exp(2.0)), 1e-15);
}

// ---------------------------------------------------------------------------
// Dispatcher and mix over hand-made families

int calls_seen[2];

// Family k answers its own number k + 1 for every value and counts its calls.
int family0(double *logll, double *, int m, int, double *, void *)
{
	calls_seen[0]++;
	for (int i = 0; i < m; i++) {
		logll[i] = 1.0;
	}
	return 0;
}

int family1(double *logll, double *, int m, int, double *, void *)
{
	calls_seen[1]++;
	for (int i = 0; i < m; i++) {
		logll[i] = 2.0;
	}
	return 0;
}

TEST(Dispatch, EachObservationReachesItsOwnSection)
{
	zarn_data_section_tp ds[2] = {};
	zarn_tp mb = {};
	Pronvek_logl_tp *funcs[3] = {family0, family1, family0};
	void *args[3] = {&ds[0], &ds[1], &ds[0]};
	mb.loglikelihood = funcs;
	mb.loglikelihood_arg = args;

	calls_seen[0] = calls_seen[1] = 0;
	double x = 0.0, v = 0.0;
	loglikelihood_zarn(&v, &x, 1, 1, NULL, &mb);
	EXPECT_EQ(v, 2.0);
	loglikelihood_zarn(&v, &x, 1, 2, NULL, &mb);
	EXPECT_EQ(v, 1.0);
	EXPECT_EQ(calls_seen[0], 1);
	EXPECT_EQ(calls_seen[1], 1);
}

// A family whose value at eta is -eta^2/2, NaN at eta > limit; distribution
// function 1 for every value; its capability answer is settable.
int answer;
double nan_above;

int quad_family(double *logll, double *x, int m, int, double *, void *)
{
	if (m == 0) {
		return answer;
	}
	for (int i = 0; i < abs(m); i++) {
		logll[i] = (m > 0 ? (x[i] > nan_above ? NAN : -0.5 * x[i] * x[i]) : 1.0);
	}
	return 0;
}

struct mix_section {
	zarn_data_section_tp ds = {};
	mix_section(double log_tau, int nq)
	{
		ds.mix_use = 1;
		ds.mix_nq = nq;
		ds.mix_id = MIX_GAUSSIAN;
		ds.mix_loglikelihood = quad_family;
		ds.loglikelihood = loglikelihood_mix_gaussian;
		ds.mix_log_prec = zarn_theta_slots(log_tau);
	}
};

TEST(GaussianMix, CapabilityOfTheWrappedFamily)
{
	mix_section s(0.0, 15);
	const struct {
		int family;
		int mix;
	} cases[] = {
		{PRONVEK_LOGL_CDF_EXACT, PRONVEK_LOGL_CDF_EXACT},
		// The mix serves no value-and-derivative calls of its own.
		{PRONVEK_LOGL_CDF_APPROX, PRONVEK_LOGL_CDF_EXACT},
		{PRONVEK_LOGL_DERIVATIVES, 0},
		{0, 0},
	};
	for (const auto &c : cases) {
		answer = c.family;
		EXPECT_EQ(loglikelihood_mix_gaussian(NULL, NULL, 0, 0, NULL, &s.ds), c.mix) << c.family;
	}
}

TEST(GaussianMix, QuadratureOfAKnownIntegral)
{
	// E exp(-(x + U)^2 / 2) with U ~ N(0, 1/tau) is exp(-x^2 / (2 (1 + s2))) / sqrt(1 + s2), s2 = 1/tau;
	// the integrand is a polynomial times a Gaussian, so 15 nodes are exact to rounding.
	nan_above = INFINITY;
	mix_section s(log(4.0), 15);
	double x[3] = {-1.0, 0.0, 2.5}, v[3];
	ASSERT_EQ(loglikelihood_mix_gaussian(v, x, 3, 0, NULL, &s.ds), 0);
	for (int i = 0; i < 3; i++) {
		double s2 = 0.25;
		EXPECT_NEAR(v[i], -x[i] * x[i] / (2.0 * (1.0 + s2)) - 0.5 * log(1.0 + s2), 1e-9) << x[i];
	}
	// The distribution function averages the family's: here 1 at every node.
	ASSERT_EQ(loglikelihood_mix_gaussian(v, x, -3, 0, NULL, &s.ds), 0);
	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(v[i], 1.0, 1e-12);
	}
}

TEST(GaussianMix, NaNNodesAreLeftOut)
{
	mix_section s(0.0, 15);
	double x = 0.0, v = 0.0;

	// The nodes above 0 NaN: the sum of the others, finite.
	nan_above = 1e-9;
	ASSERT_EQ(loglikelihood_mix_gaussian(&v, &x, 1, 0, NULL, &s.ds), 0);
	double *z = NULL, *w = NULL;
	ASSERT_EQ(Pronvek_ghq(&z, &w, 15), 0);
	double S = 0.0;
	for (int k = 0; k < 15; k++) {
		S += (z[k] <= 1e-9 ? w[k] * exp(-0.5 * z[k] * z[k]) : 0.0);
	}
	EXPECT_NEAR(v, log(S), 1e-12);
	EXPECT_LT(v, -0.5 * log(2.0));

	// Every node NaN: impossible, not a crash.
	nan_above = -INFINITY;
	ASSERT_EQ(loglikelihood_mix_gaussian(&v, &x, 1, 0, NULL, &s.ds), 0);
	EXPECT_EQ(v, -DBL_MAX);
}

} // namespace
