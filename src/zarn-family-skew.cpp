// The asymmetric families on the real line: SKEWNORMAL (location, scale and a
// bounded shape), SKEWNORMAL2 (the skew-normal given by its mean, variance
// and skewness) and GEV, the generalised extreme value distribution, whose
// log-density continues beyond the support with a steep quadratic fall; their
// data checks and parse steps.
//
// Both skew-normal families evaluate one kernel, 2 phi(z) Phi(alpha z) / omega,
// with the fast normal distribution function.
#include <float.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>

#include <gsl/gsl_math.h>

#include "error-handler.h"
#include "openmp.h"
#include "utils.h"
#include "zarn-data.h"
#include "zarn-model.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const double DBL_EPS = 2.220446049250313e-16;

static double slot(double **s)
{
	return s[Pronvek_thread_id][0];
}

// log(2 phi(z) Phi(alpha z)) + log_inv_scale; 0.2257913526447274 is
// log 2 - log(2 pi) / 2.
static double skew_normal_kernel(double alpha, double z, double log_inv_scale)
{
	return zarn_log_Phi_fast(alpha * z) - 0.2257913526447274 + log_inv_scale - 0.5 * z * z;
}

// ---------------------------------------------------------------------------
// SKEWNORMAL and SKEWNORMAL2

int loglikelihood_skew_normal(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		return zarn_loglik_not_served();
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], w = ds->skew_normal_weight[idx];
	double log_tau = slot(ds->skew_normal_log_prec);
	double alpha = ds->skew_normal_shape_max * map_phi(slot(ds->skew_normal_shape_intern), ZARN_MAP_FORWARD, NULL);
	double s = sqrt(w * exp(log_tau)), ls = 0.5 * (log(w) + log_tau);
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < m; i++) {
		double z = (y - zarn_data_mean(ds, idx, x[i], cov)) * s;
		logll[i] = skew_normal_kernel(alpha, z, ls);
	}

	Free(cov);
	return 0;
}

// The shape from the skewness gamma: delta^2 = pi / (2 (1 + ((4 - pi) / (2 |gamma|))^(2/3)))
// inverts gamma = (4 - pi)/2 (delta sqrt(2/pi))^3 / (1 - 2 delta^2/pi)^(3/2),
// capped below 1 since |gamma| of a skew-normal stays below 0.9952717464311565.
int loglikelihood_skew_normal2(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		return zarn_loglik_not_served();
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], w = ds->skew_normal2_weight[idx];
	double sigma2 = exp(-(log(w) + slot(ds->skew_normal2_log_prec)));
	double gamma = map_phi(slot(ds->skew_normal2_skewness_intern), ZARN_MAP_FORWARD, NULL);

	double delta2 = 0.0;
	if (gsl_fcmp(gamma, 0.0, DBL_EPS) != 0) {
		delta2 = M_PI / (2.0 * (1.0 + pow(0.8584073464102069 / (2.0 * fabs(gamma)), 2.0 / 3.0)));
		delta2 = fmin(delta2, 0.9952717464311565 - Pronvek_eps(0.75));
	}
	double alpha = (gamma >= 0.0 ? 1.0 : -1.0) * sqrt(delta2 / (1.0 - delta2));
	double delta = alpha / sqrt(1.0 + alpha * alpha);
	double omega = sqrt(sigma2 / (1.0 - 2.0 * delta * delta / M_PI));
	double shift = delta * omega * 0.7978845608028654, lo = -log(omega);
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < m; i++) {
		double z = (y - (zarn_data_mean(ds, idx, x[i], cov) - shift)) / omega;
		logll[i] = skew_normal_kernel(alpha, z, lo);
	}

	Free(cov);
	return 0;
}

// ---------------------------------------------------------------------------
// GEV

// log eps for the double epsilon eps.
static const double LOG_EPS = -36.04365338911715;

// The log-density at t = 1 + xi e (y - mu) > eps; a power that overflows
// (0 < xi < 0.0508) gives -DBL_MAX, not minus infinity.
static double gev_log_density(double le, double xi, double t)
{
	double v = le - (1.0 / xi + 1.0) * log(t) - pow(t, -1.0 / xi);
	return (v < -DBL_MAX ? -DBL_MAX : v);
}

int loglikelihood_gev(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], w = ds->gev_weight[idx];
	double e = sqrt(w * exp(slot(ds->gev_log_prec))), le = log(e);
	double xi = slot(ds->gev_xi_intern) * ds->gev_scale_xi;
	int gumbel = (gsl_fcmp(xi, 0.0, DBL_EPS) == 0);
	double *cov = zarn_link_covariates_row(ds, idx);

	// The value at t = eps, where the quadratic fall starts.
	double edge = (gumbel ? 0.0 : gev_log_density(le, xi, DBL_EPS));

	for (int i = 0; i < abs(m); i++) {
		double r = y - zarn_data_mean(ds, idx, x[i], cov);
		if (m < 0) {
			double z = r * e;
			if (gumbel) {
				logll[i] = exp(-exp(-z));
			} else {
				double t = 1.0 + xi * z;
				logll[i] = (t > 0.0 ? exp(-pow(t, -1.0 / xi)) : (xi > 0.0 ? 0.0 : 1.0));
			}
			continue;
		}
		double v;
		if (gumbel) {
			double u = -r * e;
			v = le + u - exp(u);
		} else {
			double t = 1.0 + xi * e * r;
			v = (t > DBL_EPS ? gev_log_density(le, xi, t)
			     : zarn_continue_quadratic(edge, 0.0, 2.0e6 * e * e, DBL_EPS - t));
		}
		logll[i] = (v < -DBL_MAX ? -DBL_MAX : v);
	}

	Free(cov);
	return 0;
}

// ---------------------------------------------------------------------------
// Data checks

void zarn_check_skew_normal(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	zarn_check_weights(ds, ds->skew_normal_weight, secname, ndata, "Skewnormal");
}

void zarn_check_skew_normal2(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	zarn_check_weights(ds, ds->skew_normal2_weight, secname, ndata, "Skewnormal2");
}

void zarn_check_gev(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	zarn_check_weights(ds, ds->gev_weight, secname, ndata, "GEV");
}

// ---------------------------------------------------------------------------
// Parse steps

#define SLOT(member) offsetof(zarn_data_section_tp, member)

static const zarn_family_theta_tp theta_skew_normal[] = {
	{0, SLOT(skew_normal_log_prec), 0.0, "LOGGAMMA", map_precision, "log precision for skew-normal observations",
	 "precision for skew-normal observations", "%s-parameter0", "\t\tinitialise log_precision[%g]\n"},
	{1, SLOT(skew_normal_shape_intern), 0.0, "GAUSSIAN-std", map_rho,
	 "intern shape parameter for skew-normal observations", "shape parameter for skew-normal observations",
	 "%s-parameter1", "\t\tinitialise shape[%g]\n"},
};

static const zarn_family_theta_tp theta_gev_prec = {
	0, SLOT(gev_log_prec), 0.0, "LOGGAMMA", map_precision, "log precision for GEV observations",
	"precision for GEV observations", "%s-parameter0", "\t\tinitialise log_precision[%g]\n"};

// The bound of the shape between the precision and the shape; SNSHAPEMAX
// overrides SN.SHAPE.MAX.
int zarn_parse_skew_normal(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	const char *secname = iniparser_getsecname(ini, sec);

	zarn_family_theta(mb, ini, sec, ds, &theta_skew_normal[0]);
	double smax = zarn_get_double(ini, secname, "SN.SHAPE.MAX", 5.0);
	ds->skew_normal_shape_max = fabs(zarn_get_double(ini, secname, "SNSHAPEMAX", smax));
	if (mb->verbose) {
		printf("\t\tshape.max[%g]\n", ds->skew_normal_shape_max);
	}
	zarn_family_theta(mb, ini, sec, ds, &theta_skew_normal[1]);
	return 0;
}

// gev.scale.xi first; INITIAL1 is on the scale of xi and is divided by it (a
// value of the MODE section is internal already).
int zarn_parse_gev(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	const char *secname = iniparser_getsecname(ini, sec);

	ds->gev_scale_xi = zarn_get_double(ini, secname, "gev.scale.xi", 0.01);
	if (mb->verbose) {
		printf("\t\tgev.scale.xi [%g]\n", ds->gev_scale_xi);
	}
	if (!(ds->gev_scale_xi > 0.0) || !isfinite(ds->gev_scale_xi)) {
		zarn_error_general_fmt("zarn_parse_data: section [%s]: gev.scale.xi = %g, but it must be greater than 0",
				       secname, ds->gev_scale_xi);
	}

	zarn_family_theta(mb, ini, sec, ds, &theta_gev_prec);

	// The map's argument outlives the section record, which moves as sections are added.
	double *scale = Calloc(1, double);
	*scale = ds->gev_scale_xi;
	char *verbose = NULL;
	Pronvek_sprintf(&verbose, "\t\tinitialise gev-parameter[%%g] (scaled with scale.xi=[%g])\n", ds->gev_scale_xi);
	const zarn_theta_def_tp def = {NULL, "FIXED1", zarn_get_double(ini, secname, "INITIAL1", 0.0) / ds->gev_scale_xi,
				       zarn_read_prior1, "GAUSSIAN-a", map_identity_scale, scale,
				       "intern shape-parameter for gev-observations", "shape-parameter for gev observations",
				       "%s-parameter1", verbose, NULL};
	ds->gev_xi_intern = zarn_data_theta(mb, ini, sec, &def, &ds->fixed1, &ds->prior1, &ds->data_ntheta);
	Free(verbose);
	return 0;
}
