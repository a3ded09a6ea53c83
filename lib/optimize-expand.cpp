// Second-order expansion of one node's log-likelihood term at one point: value,
// first and second derivative by central differences of accuracy order 2, 4,
// 6 or 8 (3, 5, 7 or 9 points, one callback call for all points), or from the
// callback's own derivatives, offered as the coefficients of a quadratic or as
// weighted derivatives. No state is kept; the buffers are local, so many nodes
// may be expanded at once from the workers of a parallel loop.
#include <float.h>
#include <math.h>

#include <algorithm>

#include "error-handler.h"
#include "optimize.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Central-difference weights for k = -K..K, K = (points - 1) / 2.
static const double w1_5[] = { 1.0 / 12.0, -2.0 / 3.0, 0.0, 2.0 / 3.0, -1.0 / 12.0 };
static const double w2_5[] = { -1.0 / 12.0, 4.0 / 3.0, -5.0 / 2.0, 4.0 / 3.0, -1.0 / 12.0 };
static const double w1_7[] = { -1.0 / 60.0, 3.0 / 20.0, -3.0 / 4.0, 0.0, 3.0 / 4.0, -3.0 / 20.0, 1.0 / 60.0 };
static const double w2_7[] = { 1.0 / 90.0, -3.0 / 20.0, 3.0 / 2.0, -49.0 / 18.0, 3.0 / 2.0, -3.0 / 20.0, 1.0 / 90.0 };
static const double w1_9[] = { 1.0 / 280.0, -4.0 / 105.0, 1.0 / 5.0, -4.0 / 5.0, 0.0, 4.0 / 5.0, -1.0 / 5.0, 4.0 / 105.0,
			       -1.0 / 280.0 };
static const double w2_9[] = { -1.0 / 560.0, 8.0 / 315.0, -1.0 / 5.0, 8.0 / 5.0, -205.0 / 72.0, 8.0 / 5.0, -1.0 / 5.0,
			       8.0 / 315.0, -1.0 / 560.0 };

int Pronvek_2order_approx_core(double *f, double *df, double *ddf, double x0, int idx, double *x_vec,
			       Pronvek_logl_tp *loglFunc, void *loglFunc_arg, double *step_len, int *stencil)
{
	double xx[9], ll[9];
	int capability = loglFunc(ll, &x0, 0, idx, x_vec, loglFunc_arg);

	if (step_len && *step_len < 0.0) {
		double h = -*step_len;
		xx[0] = x0 - h;
		xx[1] = x0;
		xx[2] = x0 + h;
		for (int k = 0; k < 3; k++) {
			loglFunc(&ll[k], &xx[k], 1, idx, x_vec, loglFunc_arg);
		}
		*f = ll[1];
		*df = (ll[2] - ll[0]) * 0.5 / h;
		*ddf = (ll[2] - 2.0 * ll[1] + ll[0]) / (h * h);
		return Pronvek_SUCCESS;
	}

	if (capability == PRONVEK_LOGL_DERIVATIVES || capability == PRONVEK_LOGL_CDF_APPROX) {
		xx[0] = xx[1] = xx[2] = x0;
		loglFunc(ll, xx, 3, idx, x_vec, loglFunc_arg);
		*f = ll[0];
		*df = ll[1];
		*ddf = ll[2];
		return Pronvek_SUCCESS;
	}

	int num_points = (stencil ? *stencil : 5);
	double h = (step_len && *step_len > 0.0 ? *step_len : Pronvek_eps(2.0 / 7.0));
	const double *w1 = NULL, *w2 = NULL;
	switch (num_points) {
	case 3:
		break;
	case 5:
		w1 = w1_5;
		w2 = w2_5;
		break;
	case 7:
		w1 = w1_7;
		w2 = w2_7;
		break;
	case 9:
		w1 = w1_9;
		w2 = w2_9;
		break;
	default:
		Pronvek_ERROR_MSG(Pronvek_ERR_ARG,
				  "Condition `num_points == 3 || num_points == 5 || num_points == 7 || num_points == 9' is not TRUE");
		return Pronvek_ERR_ARG;
	}

	// The values round by about eps |f| each, which puts some 32 eps |f| / h^2
	// into f''. The given step keeps that a small share of f'' where |f''| is
	// about |f| or more (unit-scale data); a wide term, |f''| far below |f| (data
	// in large units), gets the step h sqrt(|f| / |f''|), which keeps the share
	// as small. |f''| comes from the estimate itself (where that is all noise,
	// from the noise bound), refined until the step settles. A term with |f''|
	// above |f| / 16 costs no extra call.
	const int max_passes = 6;
	int K = (num_points - 1) / 2;
	double h0 = h, val[3] = { 0.0, 0.0, 0.0 };
	for (int pass = 0;; pass++) {
		for (int k = -K; k <= K; k++) {
			xx[k + K] = x0 + k * h;
		}
		loglFunc(ll, xx, num_points, idx, x_vec, loglFunc_arg);
		double v1, v2, fmax = 0.0;
		if (num_points == 3) {
			v1 = (ll[2] - ll[0]) * 0.5 / h;
			v2 = (ll[2] - 2.0 * ll[1] + ll[0]) / (h * h);
		} else {
			double s1 = 0.0, s2 = 0.0;
			for (int k = 0; k < num_points; k++) {
				s1 += w1[k] * ll[k];
				s2 += w2[k] * ll[k];
			}
			v1 = s1 / h;
			v2 = s2 / h / h;
		}
		for (int k = 0; k < num_points; k++) {
			fmax = std::max(fmax, fabs(ll[k]));
		}
		if (pass > 0 && !(isfinite(v1) && isfinite(v2) && isfinite(fmax))) {
			// The wider stencil left the term's support: keep the last estimate.
			break;
		}
		val[0] = ll[K];
		val[1] = v1;
		val[2] = v2;
		double curv = std::max(fabs(v2), 32.0 * DBL_EPSILON * fmax / (h * h));
		double hw = h0 * sqrt(fmax / curv);
		if (pass + 1 == max_passes || !(hw > (pass == 0 ? 4.0 : 1.5) * h)) {
			break;
		}
		h = hw;
	}
	*f = val[0];
	*df = val[1];
	*ddf = val[2];
	return Pronvek_SUCCESS;
}

// The weighted derivatives d f, d f', d f''; zeros without a callback call for a
// zero (or NaN) weight, and zeros with the code when the core refuses the stencil.
// (d == 0 or NaN is gsl_fcmp(d, 0, 2^-52) == 0: a non-zero d, finite or not, is
// never within 2^-52 of its own binary exponent, and NaN compares as 0.)
static int weighted_derivatives(double *wf, double d, double x0, int idx, double *x_vec, Pronvek_logl_tp *loglFunc,
				void *loglFunc_arg, double *step_len, int *stencil)
{
	wf[0] = wf[1] = wf[2] = 0.0;
	if (d == 0.0 || isnan(d)) {
		return Pronvek_SUCCESS;
	}
	double f, df, ddf;
	int rc = Pronvek_2order_approx_core(&f, &df, &ddf, x0, idx, x_vec, loglFunc, loglFunc_arg, step_len, stencil);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	wf[0] = d * f;
	wf[1] = d * df;
	wf[2] = d * ddf;
	return Pronvek_SUCCESS;
}

// Stores v0, v1, v2 in the outputs that are given; passes rc on.
static int put(double *a, double *b, double *c, double v0, double v1, double v2, int rc)
{
	if (a) {
		*a = v0;
	}
	if (b) {
		*b = v1;
	}
	if (c) {
		*c = v2;
	}
	return rc;
}

int Pronvek_2order_approx(double *a, double *b, double *c, double d, double x0, int idx, double *x_vec,
			  Pronvek_logl_tp *loglFunc, void *loglFunc_arg, double *step_len, int *stencil)
{
	double w[3];
	int rc = weighted_derivatives(w, d, x0, idx, x_vec, loglFunc, loglFunc_arg, step_len, stencil);
	return put(a, b, c, w[0] - x0 * w[1] + 0.5 * x0 * x0 * w[2], w[1] - x0 * w[2], -w[2], rc);
}

int Pronvek_2order_taylor(double *a, double *b, double *c, double d, double x0, int idx, double *x_vec,
			  Pronvek_logl_tp *loglFunc, void *loglFunc_arg, double *step_len, int *stencil)
{
	double w[3];
	int rc = weighted_derivatives(w, d, x0, idx, x_vec, loglFunc, loglFunc_arg, step_len, stencil);
	return put(a, b, c, w[0], w[1], w[2], rc);
}

int Pronvek_2order_floor(double *a, double *b, double *c, double x0, double floor)
{
	if (!(*c < floor)) {
		return 0;
	}
	double lift = floor - *c;
	*b += lift * x0;
	if (a) {
		*a -= 0.5 * lift * x0 * x0;
	}
	*c = floor;
	return 1;
}
