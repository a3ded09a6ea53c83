// The skew-normal distribution (Azzalini, A class of distributions which
// includes the normal ones, Scand. J. Statist. 12, 1985): log-density with a
// guarded log Phi, its partial derivatives, the moments, and the weighted
// least-squares fit of its log-density (plus a free level) to log-density
// points by the Levenberg-Marquardt solver of the GSL, with the normal fit as
// the special case of shape 0.
#include <math.h>

#include <vector>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlin.h>

#include "densityP.h"
#include "error-handler.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

double Pronvek_log_gsl_cdf_ugaussian_P(double x)
{
	if (fabs(x) < 8.0) {
		return log(gsl_cdf_ugaussian_P(x));
	}
	if (x <= -8.0) {
		return -0.5 * x * x;
	}
	if (x <= 37.0) {
		// log Phi(x) = log(1 - Q(x)) ~ -Q(x) ~ -phi(x)/x.
		return -0.7978845608028654 / x / exp(0.5 * x * x) * 0.5;
	}
	return 0.0;
}

int Pronvek_sn_nlogdensity(double *logdens, const double *x, int n, const Pronvek_sn_param_tp *param)
{
	double lw = log(param->omega);
	for (int i = 0; i < n; i++) {
		double u = (x[i] - param->xi) / param->omega;
		// -0.2257913526447275 = log 2 - log(2 pi)/2
		logdens[i] = -0.2257913526447275 - 0.5 * u * u + Pronvek_log_gsl_cdf_ugaussian_P(param->alpha * u) - lw;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_sn_logdensity(double *logdens, Pronvek_sn_param_tp *param, double x)
{
	return Pronvek_sn_nlogdensity(logdens, &x, 1, param);
}

int Pronvek_sn_density(double *dens, Pronvek_sn_param_tp *param, double x)
{
	Pronvek_sn_logdensity(dens, param, x);
	*dens = exp(*dens);
	return Pronvek_SUCCESS;
}

// R(t) = phi(t) / Phi(t), the derivative of log Phi at t; below -8, the
// derivative -t of the guarded log Phi there.
static double mills_ratio(double t)
{
	if (t <= -8.0) {
		return -t;
	}
	double phi = 0.3989422804014327 * exp(-0.5 * t * t);
	double Phi = 0.5 * erfc(-t / M_SQRT2);
	return phi / Phi;
}

double Pronvek_sn_logdensity_diff_xi(Pronvek_sn_param_tp *param, double x)
{
	double u = (x - param->xi) / param->omega;
	return u / param->omega - (param->alpha / param->omega) * mills_ratio(param->alpha * u);
}

double Pronvek_sn_logdensity_diff_omega(Pronvek_sn_param_tp *param, double x)
{
	double u = (x - param->xi) / param->omega;
	return -1.0 / param->omega + u * u / param->omega - (param->alpha * u / param->omega) * mills_ratio(param->alpha * u);
}

double Pronvek_sn_logdensity_diff_alpha(Pronvek_sn_param_tp *param, double x)
{
	double u = (x - param->xi) / param->omega;
	return u * mills_ratio(param->alpha * u);
}

int Pronvek_sn_moments(double *mean, double *stdev, double *skewness, Pronvek_sn_param_tp *param)
{
	if (!param) {
		return Pronvek_SUCCESS;
	}
	double delta = param->alpha / sqrt(1.0 + param->alpha * param->alpha);
	double b = 0.7978845608028654 * delta;	       // sqrt(2/pi) delta
	double v = 1.0 - b * b;			       // 1 - 2 delta^2 / pi

	if (mean) {
		*mean = param->xi + param->omega * b;
	}
	if (stdev) {
		*stdev = param->omega * sqrt(v);
	}
	if (skewness) {
		*skewness = 0.42920367320510344 * gsl_pow_3(b) / pow(v, 1.5);
	}
	return Pronvek_SUCCESS;
}

// The data of one fit: the points, their values relative to the largest and
// the number of free parameters (theta = xi, omega, level, and alpha for p = 4).
typedef struct {
	int n;
	int p;
	const double *x;
	const double *g;
} sn_fit_data_tp;

static Pronvek_sn_param_tp theta_param(const gsl_vector *theta, int p)
{
	Pronvek_sn_param_tp param;
	param.xi = gsl_vector_get(theta, 0);
	param.omega = gsl_vector_get(theta, 1);
	param.alpha = (p == 4 ? gsl_vector_get(theta, 3) : 0.0);
	return param;
}

int Pronvek_sn_fit_f(const gsl_vector *theta, void *params, gsl_vector *f)
{
	sn_fit_data_tp *data = (sn_fit_data_tp *) params;
	Pronvek_sn_param_tp param = theta_param(theta, data->p);
	double level = gsl_vector_get(theta, 2);

	if (param.omega <= 0.0) {
		return GSL_EFAILED;
	}
	for (int i = 0; i < data->n; i++) {
		double ld;
		Pronvek_sn_logdensity(&ld, &param, data->x[i]);
		gsl_vector_set(f, (size_t) i, exp(0.5 * data->g[i]) * (data->g[i] - level - ld));
	}
	return GSL_SUCCESS;
}

int Pronvek_sn_fit_df(const gsl_vector *theta, void *params, gsl_matrix *J)
{
	sn_fit_data_tp *data = (sn_fit_data_tp *) params;
	Pronvek_sn_param_tp param = theta_param(theta, data->p);

	for (int i = 0; i < data->n; i++) {
		double w = exp(0.5 * data->g[i]);
		gsl_matrix_set(J, (size_t) i, 0, -w * Pronvek_sn_logdensity_diff_xi(&param, data->x[i]));
		gsl_matrix_set(J, (size_t) i, 1, -w * Pronvek_sn_logdensity_diff_omega(&param, data->x[i]));
		gsl_matrix_set(J, (size_t) i, 2, -w);
		if (data->p == 4) {
			gsl_matrix_set(J, (size_t) i, 3, -w * Pronvek_sn_logdensity_diff_alpha(&param, data->x[i]));
		}
	}
	return GSL_SUCCESS;
}

int Pronvek_sn_fit_fdf(const gsl_vector *theta, void *params, gsl_vector *f, gsl_matrix *J)
{
	int status = Pronvek_sn_fit_f(theta, params, f);
	if (status != GSL_SUCCESS) {
		return status;
	}
	return Pronvek_sn_fit_df(theta, params, J);
}

int Pronvek_sn_fit__intern(Pronvek_sn_param_tp *param, double *fitted, double *x, double *logdens, int n, int p)
{
	const double tol = Pronvek_eps(1.0 / 3.0);
	const int max_iter = 500;

	int k = 0;
	double top = (n > 0 ? Pronvek_max_value(logdens, n, &k) : 0.0);
	std::vector<double> g(n > 0 ? n : 0);
	for (int i = 0; i < n; i++) {
		g[i] = logdens[i] - top;
	}
	sn_fit_data_tp data = { n, p, x, g.data() };
	gsl_multifit_function_fdf fdf;
	fdf.f = Pronvek_sn_fit_f;
	fdf.df = Pronvek_sn_fit_df;
	fdf.fdf = Pronvek_sn_fit_fdf;
	fdf.n = (size_t) (n > 0 ? n : 0);
	fdf.p = (size_t) p;
	fdf.params = (void *) &data;

	// The solver's own failures come back as statuses and are handled here.
	Pronvek_density_gsl_off();
	gsl_vector *theta = gsl_vector_alloc((size_t) p);
	gsl_multifit_fdfsolver *s = (n >= p ? gsl_multifit_fdfsolver_alloc(gsl_multifit_fdfsolver_lmsder, (size_t) n, (size_t) p) : NULL);
	int rc = Pronvek_SUCCESS, status = GSL_SUCCESS, iter = 0;

	if (!theta || !s) {
		Pronvek_ERROR_MSG(Pronvek_ERR_ALLOC, "GSL-library call returned NULL-pointer");
		rc = Pronvek_ERR_ALLOC;
	} else {
		// A standard normal at its top: level (log 2 pi)/2, xi at the largest point.
		gsl_vector_set(theta, 0, x[k]);
		gsl_vector_set(theta, 1, 1.0);
		gsl_vector_set(theta, 2, 0.9189385332046724);
		if (p == 4) {
			gsl_vector_set(theta, 3, 0.0);
		}
		status = gsl_multifit_fdfsolver_set(s, &fdf, theta);
		if (status != GSL_SUCCESS) {
			Pronvek_ERROR_FMT(Pronvek_ERR_GSL, "GSL-library returned error-code [%1d]", status);
			rc = Pronvek_ERR_GSL;
		}
	}

	if (rc == Pronvek_SUCCESS) {
		do {
			iter++;
			status = gsl_multifit_fdfsolver_iterate(s);
			if (status != GSL_SUCCESS) {
				// No progress from here: the last accepted theta stands.
				break;
			}
			status = gsl_multifit_test_delta(s->dx, s->x, tol, tol);
		} while (status == GSL_CONTINUE && iter < max_iter);

		Pronvek_sn_param_tp result = theta_param(s->x, p);
		int usable = isfinite(result.xi) && isfinite(result.omega) && isfinite(result.alpha) && result.omega > 0.0;
		if (iter >= max_iter || !usable) {
			Pronvek_ERROR(Pronvek_ERR_SN_FIT);
			rc = Pronvek_ERR_SN_FIT;
		} else {
			*param = result;
			if (fitted) {
				*fitted = gsl_blas_dnrm2(s->f) / sqrt((double) n);
			}
		}
	}

	if (s) {
		gsl_multifit_fdfsolver_free(s);
	}
	if (theta) {
		gsl_vector_free(theta);
	}
	Pronvek_density_gsl_restore();
	return rc;
}

int Pronvek_sn_fit(Pronvek_sn_param_tp *param, double *fitted, double *x, double *logdens, int n)
{
	Pronvek_CALL(Pronvek_sn_fit__intern(param, fitted, x, logdens, n, 4));
	return Pronvek_SUCCESS;
}

int Pronvek_normal_fit(double *mean, double *variance, double *fitted, double *x, double *logdens, int n)
{
	Pronvek_sn_param_tp param;
	Pronvek_CALL(Pronvek_sn_fit__intern(&param, fitted, x, logdens, n, 3));
	if (mean) {
		*mean = param.xi;
	}
	if (variance) {
		*variance = param.omega * param.omega;
	}
	return Pronvek_SUCCESS;
}
