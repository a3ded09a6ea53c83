// The location families on the real line with one log precision and a
// weight per observation that multiplies it: GAUSSIAN and LOGISTIC, their
// log-likelihoods, distribution functions and data checks.
#include <math.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// ---------------------------------------------------------------------------
// Data checks: a weight must be a positive number and y a finite one.

void zarn_check_weight(zarn_data_section_tp *ds, const double *w, const char *secname, int i, const char *family)
{
	if (!(w[i] > 0.0) || !isfinite(w[i])) {
		zarn_error_general_fmt("%s: %s weight[%1d] = %g is void\n", secname, family, i, w[i]);
	}
	if (!isfinite(ds->y[i])) {
		zarn_error_general_fmt("%s: %s y[%1d] = %g is void\n", secname, family, i, ds->y[i]);
	}
}

void zarn_check_weights(zarn_data_section_tp *ds, const double *w, const char *secname, int ndata,
			const char *family)
{
	for (int i = 0; i < ndata; i++) {
		if (ds->d[i] != 0.0) {
			zarn_check_weight(ds, w, secname, i, family);
		}
	}
}

void zarn_check_gaussian(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	zarn_check_weights(ds, ds->gaussian_weight, secname, ndata, "Gaussian");
}

void zarn_check_logistic(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	zarn_check_weights(ds, ds->logistic_weight, secname, ndata, "Logistic");
}

// ---------------------------------------------------------------------------
// Log-likelihoods

// y ~ N(mu, 1 / (tau w)).
int loglikelihood_gaussian(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	// exp(theta) is the same for every observation of an evaluation: kept per
	// thread for the last theta seen. log(1) is exactly 0.
	static __thread double last_theta = NAN, last_exp = NAN;
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], w = ds->gaussian_weight[idx];
	double theta = ds->gaussian_log_prec[Pronvek_thread_id][0];
	if (!(theta == last_theta)) {
		last_exp = exp(theta);
		last_theta = theta;
	}
	double p = last_exp * w;
	double *cov = zarn_link_covariates_row(ds, idx);

	if (m > 0) {
		double c = 0.5 * (theta + (w == 1.0 ? 0.0 : log(w))) - 0.9189385332046728;
		for (int i = 0; i < m; i++) {
			double r = zarn_data_mean(ds, idx, x[i], cov) - y;
			logll[i] = c - 0.5 * p * r * r;
		}
	} else {
		double s = sqrt(p);
		for (int i = 0; i < -m; i++) {
			logll[i] = zarn_Phi(s * (y - zarn_data_mean(ds, idx, x[i], cov)));
		}
	}

	Free(cov);
	return 0;
}

// The logistic density of rate b = tau w pi / sqrt(3) at y - mu.
int loglikelihood_logistic(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], w = ds->logistic_weight[idx];
	double b = exp(ds->logistic_log_prec[Pronvek_thread_id][0]) * w * 1.8137993642342178;
	double lb = log(b);
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < abs(m); i++) {
		double s = b * (y - zarn_data_mean(ds, idx, x[i], cov));
		if (m > 0) {
			// log b - s - 2 log(1 + e^-s), with the log-sum formed from e^-|s|
			logll[i] = lb - s - 2.0 * (fmax(-s, 0.0) + log1p(exp(-fabs(s))));
		} else {
			logll[i] = 1.0 / (1.0 + exp(-s));
		}
	}

	Free(cov);
	return 0;
}
