// The Student-t families: T, scaled so that an observation has variance
// 1 / (tau w), and TSTRATA, with one precision per stratum (at most ten), a
// unit-variance scaling and a normalised quadratic continuation of the
// log-density beyond 0.98 sqrt(nu); their data checks, the parse step of
// TSTRATA's hyperparameters and its link check.
//
// lnGamma(nu / 2) and lnGamma((nu + 1) / 2) are kept per thread and callback,
// keyed by nu, so they are computed once per hyperparameter configuration.
#include <float.h>
#include <math.h>
#include <omp.h>
#include <stdio.h>

#include <atomic>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_sf_erf.h>
#include <gsl/gsl_sf_gamma.h>

#include "error-handler.h"
#include "graph.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static thread_local zarn_dof_cache_tp dof_cache_t = {-1.0, 0.0, 0.0, 0.0, 0};
static thread_local zarn_dof_cache_tp dof_cache_tstrata = {-1.0, 0.0, 0.0, 0.0, 0};

const zarn_dof_cache_tp *zarn_dof_cache(int tstrata)
{
	return (tstrata ? &dof_cache_tstrata : &dof_cache_t);
}

void zarn_dof_cache_update(zarn_dof_cache_tp *c, double nu)
{
	if (nu != c->nu) {
		c->nu = nu;
		c->lg1 = gsl_sf_lngamma(nu / 2.0);
		c->lg2 = gsl_sf_lngamma((nu + 1.0) / 2.0);
		c->log_density0 = c->lg2 - c->lg1 - 0.5 * log(M_PI * nu);
		c->refreshes++;
	}
}

// The log density of the standard Student-t at 0, from the cache c.
static double t_log_density0(zarn_dof_cache_tp *c, double nu)
{
	zarn_dof_cache_update(c, nu);
	return c->log_density0;
}

// ---------------------------------------------------------------------------
// T

int loglikelihood_t(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], w = ds->t_weight[idx];
	double nu = 2.0 + exp(ds->dof_intern_t[Pronvek_thread_id][0]);	// map_dof
	double tau = exp(ds->t_log_prec[Pronvek_thread_id][0]);
	double s = sqrt(tau * w * nu / (nu - 2.0));
	double c = log(s) + t_log_density0(&dof_cache_t, nu);
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < abs(m); i++) {
		double z = (y - zarn_data_mean(ds, idx, x[i], cov)) * s;
		logll[i] = (m > 0 ? c - 0.5 * (nu + 1.0) * log1p(z * z / nu) : gsl_cdf_tdist_P(z, nu));
	}

	Free(cov);
	return 0;
}

// ---------------------------------------------------------------------------
// TSTRATA

// Degrees of freedom above this floor (map_dof5).
static const double TSTRATA_NU0 = 5.0;

// The stratum of a stored value: its integer part after 2^-23 is added, so
// that a value stored just below a whole number counts as that number.
static double tstrata_stratum(double v)
{
	return trunc(v + 1.1920928955078125e-07);
}

// The continued density of the standardised value u beyond +-z0, for nu:
// threshold z0, curvature A, slope B of the log kernel at z0, and the log
// normaliser v of body and both tails together.
typedef struct {
	double nu;			       // -1 before the first use
	double z0;
	double A;
	double B;
	double hz0;			       // h(z0) - log g
	double v;
} tstrata_tails_tp;

static thread_local tstrata_tails_tp tstrata_tails = {-1.0, 0.0, 0.0, 0.0, 0.0, 0.0};

// The kernel at z0 is h(z0) - log g; each tail has mass
//   exp(h(z0) - log g + B^2 / (2A)) sqrt(pi / (2A)) (1 + erf(B / sqrt(2A)))
// in y, and the body 2 T_nu(z0) - 1; v is the log of their sum, which depends
// on nu alone.
static const tstrata_tails_tp *tstrata_tails_for(double nu, double h0)
{
	tstrata_tails_tp *t = &tstrata_tails;
	if (nu == t->nu) {
		return t;
	}
	double z0 = 0.98 * sqrt(nu), q = nu + z0 * z0;
	double A = (nu + 1.0) * (nu - z0 * z0) / (q * q), B = -(nu + 1.0) * z0 / q;
	double P = 2.0 * gsl_cdf_tdist_P(z0, nu) - 1.0;
	double hz0 = h0 - 0.5 * (nu + 1.0) * log1p(z0 * z0 / nu);
	double D = hz0 - 0.34657359027997264 + 0.5 * log(M_PI / A) + 0.5 * B * B / A;
	// log(1 + erf(J)) as log erfc(-J): 1 + erf(J) cancels for J well below 0,
	// where an asymptotic series to 1/J^2 still errs by 5/(8 J^4).
	double J = B / sqrt(2.0 * A), L = gsl_sf_log_erfc(-J) + D;
	t->nu = nu;
	t->z0 = z0;
	t->A = A;
	t->B = B;
	t->hz0 = hz0;
	t->v = log(2.0 * exp(L) + P);
	return t;
}

static std::atomic<int> tstrata_first(1);

int loglikelihood_tstrata(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_APPROX;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	int tid = Pronvek_thread_id;
	double y = ds->y[idx], w = ds->tstrata_weight[idx];
	double nu = TSTRATA_NU0 + exp(ds->dof_intern_tstrata[tid][0]);
	int s = (int) tstrata_stratum(ds->tstrata_strata[idx]);
	double p = exp(ds->log_prec_tstrata[s][tid][0]) * w;
	unsigned char bits = (unsigned char) (ds->variant & 0xff);
	int unit = Pronvek_getbit(bits, 0), tails = Pronvek_getbit(bits, 1);
	double g = (unit ? sqrt(p * nu / (nu - 2.0)) : sqrt(p));
	double h0 = t_log_density0(&dof_cache_tstrata, nu);
	double *cov = zarn_link_covariates_row(ds, idx);

	if (m < 0) {
		if (tstrata_first.exchange(0)) {
			printf("\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(), __FILE__, __LINE__,
			       "loglikelihood_tstrata", "PIT-VALUES ARE NOT YET CORRECT AND ASSUME T.");
			fflush(stdout);
		}
		for (int i = 0; i < -m; i++) {
			logll[i] = gsl_cdf_tdist_P((y - zarn_data_mean(ds, idx, x[i], cov)) * g, nu);
		}
		Free(cov);
		return 0;
	}

	const tstrata_tails_tp *t = (tails ? tstrata_tails_for(nu, h0) : NULL);
	double lg = log(g), v = (tails ? t->v : 0.0);
	for (int i = 0; i < m; i++) {
		double z = (y - zarn_data_mean(ds, idx, x[i], cov)) * g;
		int k = (m <= 3 ? i : 0);
		if (tails && fabs(z) > t->z0) {
			double d = (z > 0.0 ? z - t->z0 : z + t->z0), slope = (z > 0.0 ? t->B : -t->B);
			if (k == 0) {
				logll[i] = zarn_continue_quadratic(lg + t->hz0, slope, t->A, d) - v;
			} else if (k == 1) {
				logll[i] = g * (t->A * d - slope);
			} else {
				logll[i] = -t->A * g * g;
			}
		} else {
			double q = z * z + nu;
			if (k == 0) {
				logll[i] = lg + h0 - 0.5 * (nu + 1.0) * log1p(z * z / nu) - v;
			} else if (k == 1) {
				logll[i] = g * (nu + 1.0) * z / q;
			} else {
				logll[i] = -g * g * (nu + 1.0) * (nu - z * z) / (q * q);
			}
		}
	}

	Free(cov);
	return 0;
}

// ---------------------------------------------------------------------------
// Data checks

void zarn_check_t(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	zarn_check_weights(ds, ds->t_weight, secname, ndata, "Student-t");
}

// The weight, then the stratum: its integer part must not be negative, and
// as the callback reads it, it must be at most 9.
void zarn_check_tstrata(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	for (int i = 0; i < ndata; i++) {
		if (ds->d[i] == 0.0) {
			continue;
		}
		zarn_check_weight(ds, ds->tstrata_weight, secname, i, "t");
		double v = ds->tstrata_strata[i];
		if (!(isfinite(v) && trunc(v) >= 0.0 && tstrata_stratum(v) <= TSTRATA_MAXTHETA - 2)) {
			zarn_error_general_fmt("%s: tstrata strata[%1d] = %g is void\n", secname, i, v);
		}
	}
}

void zarn_check_tstrata_link(zarn_data_section_tp *ds, const char *secname)
{
	if (ds->predictor_invlinkfunc != link_identity) {
		zarn_error_general_fmt("zarn_parse_data: section [%s]: TSTRATA takes the identity link only, not [%s]",
				       secname, ds->link_model);
	}
}

// ---------------------------------------------------------------------------
// Parse step: the degrees of freedom, then strata 1 to 10 with their own key
// sets; strata beyond the data's are fixed.

int zarn_parse_tstrata(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	const char *secname = iniparser_getsecname(ini, sec);

	double smax = 0.0;
	for (int i = 0; i < mb->predictor_ndata; i++) {
		if (ds->d[i] != 0.0) {
			smax = fmax(smax, tstrata_stratum(ds->tstrata_strata[i]));
		}
	}
	ds->nstrata = 1 + (int) smax;

	const zarn_theta_def_tp dof = {"INITIAL0", "FIXED0", 3.0, zarn_read_prior0, "normal", map_dof5, NULL,
				       "dof_intern for tstrata", "degrees of freedom for tstrata", "%s-parameter0",
				       "\t\tinitialise dof_intern_tstrata[%g]\n", "\t\tfixed0=[%1d]\n"};
	ds->dof_intern_tstrata = zarn_data_theta(mb, ini, sec, &dof, &ds->tstrata_fixed[0], &ds->tstrata_priors[0],
						 &ds->data_ntheta);

	for (int k = 1; k < TSTRATA_MAXTHETA; k++) {
		char key[32];
		zarn_prior_tp *prior = &ds->tstrata_priors[k];
		zarn_read_priorN(mb, ini, sec, prior, "normal", k);
		snprintf(key, sizeof(key), "FIXED%1d", k);
		int fixed = zarn_get_boolean(ini, secname, key, 0);
		if (k > ds->nstrata) {
			fixed = 1;
		}
		ds->tstrata_fixed[k] = fixed;
		snprintf(key, sizeof(key), "INITIAL%1d", k);
		double initial = zarn_get_double(ini, secname, key, G.log_prec_initial);

		char *tag = zarn_make_tag("Log prec for tstrata strata", k - 1);
		initial = zarn_theta_initial(mb, initial, fixed, secname, tag);
		ds->log_prec_tstrata[k - 1] = zarn_theta_slots(initial);
		if (mb->verbose) {
			printf("\t\tinitialise log_prec_tstrata[%1d][%g]\n", fixed, initial);
			printf("\t\tfixed%1d=[%1d]\n", k, fixed);
		}
		if (!fixed) {
			char *utag = zarn_make_tag("Prec tstrata strata", k - 1), *dir = NULL;
			Pronvek_sprintf(&dir, "%s-parameter%1d", secname, k);
			zarn_theta_register(mb, ds->log_prec_tstrata[k - 1], prior->hyperid, tag, utag, dir, prior->from_theta,
					    prior->to_theta, map_precision, NULL);
			ds->data_ntheta++;
			Free(utag);
			Free(dir);
		}
		Free(tag);
	}
	return 0;
}
