// The families of positive and of unit-interval responses: GAMMA (mean mu,
// shape precision times weight), BETA (mean mu, precision phi) and KUMAR, the
// Kumaraswamy distribution whose q-quantile is the linear predictor's mean;
// their log-likelihoods, distribution functions and data checks.
//
// Shapes that are not positive numbers (a mean at or beyond the edge of its
// range, a precision that underflows) would be domain errors of the special
// functions; they give -DBL_MAX, and a distribution function that is the
// limit or NaN.
#include <float.h>
#include <math.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_sf_gamma.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static double slot(double **s)
{
	return s[Pronvek_thread_id][0];
}

static int positive(double a)
{
	return a > 0.0 && isfinite(a);
}

// ---------------------------------------------------------------------------
// GAMMA

// P(Y <= y) for Y ~ Gamma(shape a, scale s).
static double gamma_P(double y, double a, double s)
{
	if (!positive(a) || !positive(s) || isnan(y)) {
		return NAN;
	}
	if (y <= 0.0) {
		return 0.0;
	}
	return (isinf(y) ? 1.0 : gsl_cdf_gamma_P(y, a, s));
}

// The gamma density of shape a = precision w and rate a / mu.
int loglikelihood_gamma(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], a = exp(slot(ds->log_prec_gamma)) * ds->gamma_weight[idx];
	int ok = positive(a);
	double ly = log(y), la = log(a), lga = (ok ? gsl_sf_lngamma(a) : NAN);
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < abs(m); i++) {
		double mu = zarn_data_mean(ds, idx, x[i], cov);
		if (m < 0) {
			logll[i] = gamma_P(y, a, mu / a);
		} else {
			logll[i] = (ok ? (a - 1.0) * ly - lga + a * la - a * (log(mu) + y / mu) : -DBL_MAX);
		}
	}

	Free(cov);
	return 0;
}

// ---------------------------------------------------------------------------
// BETA

// The beta density of a = phi mu, b = phi (1 - mu).
int loglikelihood_beta(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], phi = exp(slot(ds->log_prec_beta));
	double ly = log(y), l1y = log1p(-y);
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < abs(m); i++) {
		double mu = zarn_data_mean(ds, idx, x[i], cov);
		double a = phi * mu, b = phi - phi * mu;
		int ok = positive(a) && positive(b);
		if (m > 0) {
			logll[i] = (ok ? (a - 1.0) * ly + (b - 1.0) * l1y - gsl_sf_lnbeta(a, b) : -DBL_MAX);
		} else if (ok) {
			logll[i] = gsl_cdf_beta_P(y, a, b);
		} else {
			// All mass at 1 (b gone) or at 0 (a gone).
			logll[i] = (positive(a) && b <= 0.0 ? 0.0 : (positive(b) && a <= 0.0 ? 1.0 : NAN));
		}
	}

	Free(cov);
	return 0;
}

// ---------------------------------------------------------------------------
// KUMAR

// Density alpha beta y^(alpha - 1) (1 - y^alpha)^(beta - 1) with
// beta = log(1 - q) / log(1 - e^-prec) and alpha = log(1 - (1 - q)^(1/beta)) / log kappa,
// so that the q-quantile 1 - (1 - kappa^alpha)^beta = q is at kappa = mu.
int loglikelihood_kumar(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], prec = exp(slot(ds->log_prec_kumar)), q = slot(ds->quantile_kumar);
	double l1q = log1p(-q);
	double beta = l1q / log(-expm1(-prec)), lbeta = log(beta);
	double num = log(-expm1(l1q / beta)), ly = log(y);
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < abs(m); i++) {
		double alpha = num / log(zarn_data_mean(ds, idx, x[i], cov));
		double l1ya = log1p(-pow(y, alpha));
		logll[i] = (m > 0 ? log(alpha) + lbeta + (alpha - 1.0) * ly + (beta - 1.0) * l1ya : -expm1(beta * l1ya));
	}

	Free(cov);
	return 0;
}

// ---------------------------------------------------------------------------
// Data checks (written so that NaN fails)

void zarn_check_gamma(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	for (int i = 0; i < ndata; i++) {
		double y = ds->y[i], w = ds->gamma_weight[i];
		if (ds->d[i] != 0.0 && !(isfinite(y) && y >= 0.0 && positive(w))) {
			zarn_error_general_fmt("%s: Gamma data[%1d] (y) = %g or weight %g is void\n", secname, i, y, w);
		}
	}
}

static void check_unit(zarn_data_section_tp *ds, const char *secname, int ndata, const char *family)
{
	for (int i = 0; i < ndata; i++) {
		double y = ds->y[i];
		if (ds->d[i] != 0.0 && !(y > 0.0 && y < 1.0)) {
			zarn_error_general_fmt("%s: %s data[%1d] (y) = (%g) is void\n", secname, family, i, y);
		}
	}
}

void zarn_check_beta(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	check_unit(ds, secname, ndata, "Beta");
}

void zarn_check_kumar(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	check_unit(ds, secname, ndata, "Kumar");
}
