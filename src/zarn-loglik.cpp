// The log-likelihood of the whole model handed to the engine, which forwards
// each observation to the family of its DATA section; the Gaussian mix that
// integrates a family over a normal random effect by Gauss-Hermite quadrature;
// and the numeric helpers that the families share (the normal distribution
// function in both tails, its fast approximations, a Taylor polynomial of exp
// and a safe log-sum).
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <gsl/gsl_cdf.h>

#include "error-handler.h"
#include "ghq.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// ---------------------------------------------------------------------------
// Dispatch

int loglikelihood_zarn(double *logll, double *x, int m, int idx, double *x_vec, void *arg)
{
	zarn_tp *mb = (zarn_tp *) arg;
	return mb->loglikelihood[idx](logll, x, m, idx, x_vec, mb->loglikelihood_arg[idx]);
}

double *zarn_link_covariates_row(zarn_data_section_tp *ds, int idx)
{
	Pronvek_matrix_tp *M = ds->link_covariates;
	if (!M) {
		return NULL;
	}
	double *row = Calloc(M->ncol > 0 ? M->ncol : 1, double);
	Pronvek_matrix_get_row(row, idx, M);
	return row;
}

double zarn_data_mean(zarn_data_section_tp *ds, int idx, double x, double *cov)
{
	double eta = x + (ds->offset ? ds->offset[idx] : 0.0);
	return ds->predictor_invlinkfunc(eta, ZARN_MAP_FORWARD, ds->predictor_invlinkfunc_arg, cov);
}

// ---------------------------------------------------------------------------
// The Gaussian mix

int loglikelihood_mix_gaussian(double *logll, double *x, int m, int idx, double *x_vec, void *arg)
{
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;

	if (m == 0) {
		// The mix offers the family's distribution function but neither value
		// nor derivatives of its own expansion: an approximate one counts as a
		// distribution function, any other answer as none.
		int code = ds->mix_loglikelihood(NULL, NULL, 0, idx, x_vec, arg);
		return (code == PRONVEK_LOGL_CDF_EXACT || code == PRONVEK_LOGL_CDF_APPROX ? PRONVEK_LOGL_CDF_EXACT : 0);
	}

	int nq = ds->mix_nq, rc = 0;
	double *z = NULL, *w = NULL;
	rc = Pronvek_ghq(&z, &w, nq);
	if (rc) {
		return rc;
	}
	double sd = 1.0 / sqrt(exp(ds->mix_log_prec[Pronvek_thread_id][0]));
	double *work = Calloc(3 * nq, double);
	double *v = work, *val = work + nq, *t = work + 2 * nq;

	for (int i = 0; i < abs(m) && rc == 0; i++) {
		for (int k = 0; k < nq; k++) {
			v[k] = x[i] + z[k] * sd;
		}
		if (m > 0) {
			rc = ds->mix_loglikelihood(val, v, nq, idx, x_vec, arg);
			double tmax = -DBL_MAX;
			for (int k = 0; k < nq; k++) {
				t[k] = log(w[k]) + val[k];
				if (!isnan(t[k]) && t[k] > tmax) {
					tmax = t[k];
				}
			}
			double S = 0.0;
			for (int k = 0; k < nq; k++) {
				if (!isnan(t[k])) {
					S += exp(t[k] - tmax);
				}
			}
			// No node with a value: the observation is impossible here.
			logll[i] = (S > 0.0 && tmax > -DBL_MAX ? log(S) + tmax : -DBL_MAX);
		} else {
			rc = ds->mix_loglikelihood(val, v, -nq, idx, x_vec, arg);
			double F = 0.0;
			for (int k = 0; k < nq; k++) {
				F += w[k] * val[k];
			}
			logll[i] = F;
		}
	}

	Free(work);
	return rc;
}

// ---------------------------------------------------------------------------
// Normal distribution function

double zarn_log_Phi(double x)
{
	if (fabs(x) < 7.0) {
		return log(gsl_cdf_ugaussian_P(x));
	}
	if (x >= 7.0) {
		// log(1 - Q) = -Q - Q^2/2 with the upper-tail series of Q = 1 - Phi(x)
		double x2 = x * x;
		double q = 0.5 * 0.7978845608028654 * exp(-0.5 * x2);
		double r = 0.3183098861837907 * exp(-x2);
		return q * (-1.0 / x + 1.0 / (x2 * x) - 3.0 / (x2 * x2 * x) + 15.0 / (x2 * x2 * x2 * x)) +
		       r * (-0.25 / x2 + 0.5 / (x2 * x2) - 1.75 / (x2 * x2 * x2));
	}
	double t = -x, t2 = t * t;
	return -(t2 * t2 * t2 + t2 * t2 * (0.6931471805599453 + 1.1447298858494002 + 2.0 * log(t)) + 2.0 * t2 - 5.0) /
	       (2.0 * t2 * t2);
}

double zarn_Phi(double x)
{
	return (fabs(x) < 7.0 ? gsl_cdf_ugaussian_P(x) : exp(zarn_log_Phi(x)));
}

// 0.5 (1 + sqrt(1 - exp(-sqrt(pi/8) x^2))) for x > 0, and its mirror.
double zarn_Phi_fast(double x)
{
	if (fabs(x) < 7.0) {
		double a = exp(-0.6266570686577501 * x * x);
		double p = 0.5 + 0.5 * sqrt(1.0 - a);
		return (x > 0.0 ? p : 1.0 - p);
	}
	return zarn_Phi(x);
}

double zarn_log_Phi_fast(double x)
{
	if (fabs(x) < 7.0) {
		return log(zarn_Phi_fast(x));
	}
	if (x >= 7.0) {
		return -0.25 * exp(-0.6266570686577501 * x * x);
	}
	return -1.3862943611198906 - 0.6266570686577501 * x * x;
}

// ---------------------------------------------------------------------------
// Taylor polynomial of exp and the safe log-sum

// exp(x0) sum_{k <= degree} (x - x0)^k / k! by Horner's rule; degree 0 is
// exp(x0) and a negative degree 0.
static double taylor(int degree, double x, double x0)
{
	if (degree < 1) {
		return (degree == 0 ? exp(x0) : 0.0);
	}
	double a = x - x0, s = 1.0 + a / degree;
	for (int j = degree - 1; j >= 1; j--) {
		s = 1.0 + s * a / j;
	}
	return exp(x0) * s;
}

double exp_taylor(int order, double x, double x0)
{
	if (!(order > 0)) {
		fprintf(stderr, "%s:%d: %s: Assertion `order > 0' failed.\n", __FILE__, __LINE__, __func__);
		abort();
	}
	return taylor(order, x, x0);
}

double dexp_taylor(int order, double x, double x0)
{
	return taylor(order - 1, x, x0);
}

double ddexp_taylor(int order, double x, double x0)
{
	return taylor(order - 2, x, x0);
}

double eval_logsum_safe(double a, double b)
{
	return fmax(a, b) + log1p(exp(-fabs(a - b)));
}

double zarn_continue_quadratic(double value, double slope, double c, double d)
{
	return value + slope * d - 0.5 * c * d * d;
}

int zarn_loglik_not_served(void)
{
	Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `0 == 1' is not TRUE");
	return Pronvek_ERR_INTERNAL;
}
