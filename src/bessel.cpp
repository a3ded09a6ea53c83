// The modified Bessel function of the second kind K_nu(x) of real order.
//
// The sequence routine gets K of the orders alpha and alpha + 1 from GSL,
// called only at arguments where both values are finite and normal (so GSL's
// error handler is never reached), below that range from the leading terms
// of the small-argument expansion, and far out from the first term of the
// asymptotic expansion. Higher orders come from the forward recurrence
//     K(nu + 1) = (2 nu / x) K(nu) + K(nu - 1),
// which is stopped before a value would exceed the largest double; past that
// point the array holds the ratios K(nu + 1) / K(nu), which are multiplied out
// while the products stay representable.
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <gsl/gsl_math.h>
#include <gsl/gsl_sf_bessel.h>

#include "bessel.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Beyond this argument exp(-x) K underflows for every order that is not huge.
static const double XMAX_UNSCALED = 705.342;

// Below this argument K(alpha + 1) may exceed the largest double, so GSL is
// not asked; there the leading terms of the expansion are exact to rounding.
static const double XMIN_GSL = 1e-150;

// Fractional orders below this count as 0.
static const double ALPHA_ZERO = 1.49e-154;

// Orders above this exceed the largest double at every 0 < x <= XMAX_UNSCALED
// (from order x on each step of the recurrence at least doubles K).
static const double ORDER_MAX = 1e5;

[[noreturn]] static void negative_argument(double x)
{
	fflush(stdout);
	fprintf(stderr, "\n\n*** ERROR *** \tbessel_K: the argument x = %g is negative\n\n", x);
	abort();
}

double bessel_ftrunc(double x)
{
	return (x >= 0.0 ? floor(x) : ceil(x));
}

// The order below which the forward recurrence runs on the values themselves.
static double recurrence_bound(double x)
{
	static const double estf[7] = { 41.8341, 7.1075, 6.4306, 42.511, 1.35633, 84.5096, 20.0 };

	if (x <= 1.0) {
		return estf[0] * x + estf[1];
	}
	if (x <= 4.0) {
		return estf[2] * x + estf[3];
	}
	return estf[4] * (x - fabs(x - estf[6])) + estf[5];
}

// log Gamma(1 - a) - log Gamma(1 + a). For small a, 1 - a would round away the
// digits of a, so the odd series 2 (gamma a + sum_k zeta(k) a^k / k), k = 3, 5, ...
static double lgamma_odd_difference(double a)
{
	static const double zeta_odd[4] = { 1.2020569031595943, 1.0369277551433699, 1.0083492773819228, 1.0020083928260822 };

	if (a >= 0.01) {
		return lgamma(1.0 - a) - lgamma(1.0 + a);
	}
	double sum = M_EULER * a, a2 = a * a, power = a;
	for (int k = 0; k < 4; k++) {
		power *= a2;
		sum += zeta_odd[k] * power / (2 * k + 3);
	}
	return 2.0 * sum;
}

// K(alpha, x) in *k0 and K(alpha + 1, x) in *k1 for 0 < x < XMIN_GSL, where
// (x/2)^2 is below any rounding error:
//     K_a(x)     = Gamma(a)/2 (2/x)^a (1 - (x/2)^(2a) Gamma(1-a)/Gamma(1+a)),  0 < a < 1,
//     K_0(x)     = -log(x/2) - Euler's constant,
//     K_(a+1)(x) = Gamma(a+1)/2 (2/x)^(a+1).
// Returns 2 with both values, 1 with *k0 and the ratio K(alpha + 1)/K(alpha)
// in *k1 when K(alpha + 1) exceeds the largest double, 0 when K(alpha) does.
static int small_argument_start(double x, double alpha, double *k0, double *k1)
{
	double L = log(x) - M_LN2, log_k0, log_k1, log_max = log(DBL_MAX);

	if (alpha == 0.0) {
		log_k0 = log(-L - M_EULER);
	} else {
		// The bracket by expm1: for small alpha its two terms nearly cancel.
		double t = 2.0 * alpha * L + lgamma_odd_difference(alpha);
		log_k0 = lgamma(alpha) - M_LN2 - alpha * L + log(-expm1(t));
	}
	log_k1 = lgamma(alpha + 1.0) - M_LN2 - (alpha + 1.0) * L;

	if (!(log_k0 < log_max)) {
		return 0;
	}
	*k0 = exp(log_k0);
	if (!(log_k1 < log_max)) {
		*k1 = exp(log_k1 - log_k0);
		return 1;
	}
	*k1 = exp(log_k1);
	return 2;
}

void bessel_K(double *x, double *alpha, long *nb, long *ize, double *bk, long *ncalc)
{
	double xx = *x, a = *alpha, k0 = 0.0, k1 = 0.0, ratio;
	long n = *nb, i, nstart;

	*ncalc = (n < 0 ? n : 0) - 2;
	if (!(a >= 0.0 && a < 1.0) || n < 1 || (*ize != 1 && *ize != 2) || isnan(xx)) {
		return;
	}
	if (xx < 0.0) {
		negative_argument(xx);
	}
	if (a < ALPHA_ZERO) {
		a = 0.0;
	}

	if (xx == 0.0 || (*ize == 1 && xx > XMAX_UNSCALED) || xx > 1.0 / DBL_EPSILON) {
		// K is infinite at 0; exp(-x) K underflows; far out exp(x) K is
		// sqrt(pi / (2x)) for every order to the last bit.
		double value = (xx == 0.0 ? DBL_MAX : (*ize == 1 && xx > XMAX_UNSCALED) ? 0.0 : 1.0 / (sqrt(2.0 / M_PI) * sqrt(xx)));
		for (i = 0; i < n; i++) {
			bk[i] = value;
		}
		*ncalc = n;
		return;
	}

	if (xx < XMIN_GSL) {
		nstart = small_argument_start(xx, a, &k0, &k1);
		if (nstart == 0) {
			*ncalc = -1;
			return;
		}
	} else {
		// Here both scaled values are finite and above the underflow limit.
		gsl_sf_result r0, r1;
		double scale = (*ize == 1 ? exp(-xx) : 1.0);
		gsl_sf_bessel_Knu_scaled_e(a, xx, &r0);
		gsl_sf_bessel_Knu_scaled_e(a + 1.0, xx, &r1);
		k0 = r0.val * scale;
		k1 = r1.val * scale;
		nstart = 2;
	}

	bk[0] = k0;
	*ncalc = 1;
	if (n == 1) {
		return;
	}
	if (nstart == 2) {
		long m = (long) bessel_ftrunc(recurrence_bound(xx) - a);
		if (m > n - 1) {
			m = n - 1;
		}
		bk[1] = k1;
		*ncalc = 2;
		for (i = 2; i <= m; i++) {
			double c = 2.0 * (a + (double) (i - 1)) / xx;
			if (bk[i - 1] > (DBL_MAX - bk[i - 2]) / c) {
				break;
			}
			bk[i] = c * bk[i - 1] + bk[i - 2];
			*ncalc = i + 1;
		}
		if (*ncalc == n) {
			return;
		}
		ratio = bk[*ncalc - 1] / bk[*ncalc - 2];
		ratio = 2.0 * (a + (double) (*ncalc - 1)) / xx + 1.0 / ratio;
	} else {
		ratio = k1;
	}

	// Ratios from the first order not yet stored, then multiplied out.
	long first = *ncalc;
	bk[first] = ratio;
	for (i = first + 1; i < n; i++) {
		ratio = 2.0 * (a + (double) (i - 1)) / xx + 1.0 / ratio;
		bk[i] = ratio;
	}
	for (i = first; i < n; i++) {
		if (bk[i] > DBL_MAX / bk[i - 1]) {
			break;
		}
		bk[i] *= bk[i - 1];
		*ncalc = i + 1;
	}
}

double bessel_Knu(double nu, double x)
{
	double value, fl, alpha;
	long nb, ize = 1, ncalc = 0;

	if (isnan(nu) || isnan(x)) {
		return NAN;
	}
	if (x < 0.0) {
		negative_argument(x);
	}
	nu = fabs(nu);
	if (nu > ORDER_MAX) {
		// The array of every lower order would be needless work: the value
		// is as large as a double can say, or has underflowed.
		return (x == 0.0 ? DBL_MAX : x > XMAX_UNSCALED ? 0.0 : HUGE_VAL);
	}

	fl = floor(nu);
	nb = (long) fl + 1;
	alpha = nu - fl;
	double *bk = (double *) calloc((size_t) nb, sizeof(double));
	if (!bk) {
		fprintf(stderr, "\n\n*** ERROR *** \tbessel_Knu: fail to allocate %ld doubles\n\n", nb);
		abort();
	}
	bessel_K(&x, &alpha, &nb, &ize, bk, &ncalc);

	// Fewer values than asked: the wanted one exceeds the largest double.
	value = (ncalc < nb ? HUGE_VAL : bk[nb - 1]);
	free(bk);
	return value;
}
