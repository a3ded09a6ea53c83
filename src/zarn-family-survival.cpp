// The survival families EXPONENTIAL, WEIBULL, LOGLOGISTIC, LOGNORMAL and
// WEIBULLCURE, for event times that may be right, left or interval censored
// and left truncated, with their common data check; and LOGGAMMAFRAILTY, the
// log density of a linear predictor whose exponential is Gamma distributed.
//
// Every survival term is a probability conditioned on survival past the
// truncation time t; each family gives its survival function S, its density
// and log(1 - S(b)/S(a)), and one frame forms the four event terms from them.
#include <float.h>
#include <math.h>

#include <gsl/gsl_sf_gamma.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// ---------------------------------------------------------------------------
// The event frame

enum {
	EVENT_RIGHT = 0,		       // censored at lower: survived past it
	EVENT_OBSERVED = 1,		       // observed at y
	EVENT_LEFT = 2,			       // censored at upper: failed before it
	EVENT_INTERVAL = 3		       // failed between lower and upper
};

// The event code of a stored value, truncated toward zero; -1 for a value
// that is no code (not finite, or outside 0 to 3 once truncated).
static int event_code(double e)
{
	return (isfinite(e) && e > -1.0 && e < 4.0 ? (int) e : -1);
}

// The parameters at one linear-predictor value.
typedef struct {
	double lambda;			       // rate (EXPONENTIAL, WEIBULL), scale (LOGLOGISTIC), mean of log T (LOGNORMAL)
	double alpha;			       // shape
	double log_alpha;
	double p;			       // WEIBULLCURE: cured fraction
	double log_q;			       // log(1 - p)
	double sqrt_tau;		       // LOGNORMAL: precision of log T, square root
	double log_tau;
} surv_par_tp;

// A family: log S(s), log f(y), and log(1 - S(b) / S(a)) for a <= b.
typedef struct {
	double (*log_S)(double s, const surv_par_tp *p);
	double (*log_f)(double y, const surv_par_tp *p);
	double (*log_1m_ratio)(double a, double b, const surv_par_tp *p);
} surv_family_tp;

// log(1 + e^x) without overflow.
static double log1p_exp(double x)
{
	return (x > 0.0 ? x + log1p(exp(-x)) : log1p(exp(x)));
}

// The terms of observation idx at m values of its linear predictor; the
// section's link gives lambda.
static int survival(const surv_family_tp *f, surv_par_tp par, double *logll, double *x, int m, int idx,
		    zarn_data_section_tp *ds)
{
	if (m == 0) {
		return 0;
	}
	int event = event_code(ds->event[idx]);
	if (m < 0 || event < 0) {
		return zarn_loglik_not_served();
	}

	double t = ds->trunc[idx], l = ds->lower[idx], u = ds->upper[idx], y = ds->y[idx];
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < m; i++) {
		par.lambda = zarn_data_mean(ds, idx, x[i], cov);
		double log_St = f->log_S(t, &par);
		switch (event) {
		case EVENT_RIGHT:
			logll[i] = f->log_S(l, &par) - log_St;
			break;
		case EVENT_OBSERVED:
			logll[i] = f->log_f(y, &par) - log_St;
			break;
		case EVENT_LEFT:
			logll[i] = f->log_1m_ratio(t, u, &par);
			break;
		default:
			logll[i] = f->log_S(l, &par) - log_St + f->log_1m_ratio(l, u, &par);
			break;
		}
	}

	Free(cov);
	return 0;
}

// (alpha - 1) log y, which is 0 for the exponential shape alpha = 1 at y = 0.
static double shape_term(double y, const surv_par_tp *p)
{
	return (p->alpha == 1.0 ? 0.0 : (p->alpha - 1.0) * log(y));
}

// ---------------------------------------------------------------------------
// WEIBULL, EXPONENTIAL (alpha = 1) and WEIBULLCURE: S(s) = exp(-lambda s^alpha),
// with the cured fraction p + (1 - p) S(s).

static double weibull_log_S(double s, const surv_par_tp *p)
{
	return -p->lambda * pow(s, p->alpha);
}

static double weibull_log_f(double y, const surv_par_tp *p)
{
	return shape_term(y, p) + log(p->lambda) + p->log_alpha - p->lambda * pow(y, p->alpha);
}

static double weibull_log_1m_ratio(double a, double b, const surv_par_tp *p)
{
	return log(-expm1(-p->lambda * (pow(b, p->alpha) - pow(a, p->alpha))));
}

static double cure_log_S(double s, const surv_par_tp *p)
{
	return log(p->p + exp(p->log_q - p->lambda * pow(s, p->alpha)));
}

static double cure_log_f(double y, const surv_par_tp *p)
{
	return p->log_q + weibull_log_f(y, p);
}

// 1 - S(b)/S(a) = q (e^-lambda a^alpha - e^-lambda b^alpha) / S(a).
static double cure_log_1m_ratio(double a, double b, const surv_par_tp *p)
{
	return p->log_q + weibull_log_S(a, p) + weibull_log_1m_ratio(a, b, p) - cure_log_S(a, p);
}

// ---------------------------------------------------------------------------
// LOGLOGISTIC: S(s) = 1 / (1 + r(s)), r(s) = (s / lambda)^alpha for s > 0, S = 1
// for s <= 0.

static double loglogistic_log_r(double s, const surv_par_tp *p)
{
	return (s > 0.0 ? p->alpha * (log(s) - log(p->lambda)) : -INFINITY);
}

static double loglogistic_log_S(double s, const surv_par_tp *p)
{
	return -log1p_exp(loglogistic_log_r(s, p));
}

static double loglogistic_log_f(double y, const surv_par_tp *p)
{
	double lr = loglogistic_log_r(y, p);
	return lr - log(y) + p->log_alpha - 2.0 * log1p_exp(lr);
}

// 1 - S(b)/S(a) = (r(b) - r(a)) / (1 + r(b)).
static double loglogistic_log_1m_ratio(double a, double b, const surv_par_tp *p)
{
	if (!(b > 0.0)) {
		return -INFINITY;
	}
	double la = loglogistic_log_r(a, p), lb = loglogistic_log_r(b, p);
	return lb + log(-expm1(la - lb)) - log1p_exp(lb);
}

// ---------------------------------------------------------------------------
// LOGNORMAL: F(s) = Phi((log s - lambda) sqrt(tau)) for s > 0, F = 0 for s <= 0.

static double lognormal_z(double s, const surv_par_tp *p)
{
	return (s > 0.0 ? (log(s) - p->lambda) * p->sqrt_tau : -INFINITY);
}

static double lognormal_log_S(double s, const surv_par_tp *p)
{
	return (s > 0.0 ? zarn_log_Phi(-lognormal_z(s, p)) : 0.0);
}

static double lognormal_log_f(double y, const surv_par_tp *p)
{
	double r = log(y) - p->lambda;
	return -0.9189385332046728 - log(y) + 0.5 * p->log_tau - 0.5 * r * r * p->sqrt_tau * p->sqrt_tau;
}

// log(S(a) - S(b)) - log S(a), from the tail where the difference is not lost.
static double lognormal_log_1m_ratio(double a, double b, const surv_par_tp *p)
{
	if (!(b > 0.0)) {
		return -INFINITY;
	}
	double za = lognormal_z(a, p), zb = lognormal_z(b, p), ld;
	if (za > 0.0) {
		double lsa = zarn_log_Phi(-za);
		ld = lsa + log(-expm1(zarn_log_Phi(-zb) - lsa));
	} else {
		double lfb = zarn_log_Phi(zb);
		ld = lfb + (a > 0.0 ? log(-expm1(zarn_log_Phi(za) - lfb)) : 0.0);
	}
	return ld - lognormal_log_S(a, p);
}

// ---------------------------------------------------------------------------
// Callbacks

static const surv_family_tp weibull = {weibull_log_S, weibull_log_f, weibull_log_1m_ratio};
static const surv_family_tp cure = {cure_log_S, cure_log_f, cure_log_1m_ratio};
static const surv_family_tp loglogistic = {loglogistic_log_S, loglogistic_log_f, loglogistic_log_1m_ratio};
static const surv_family_tp lognormal = {lognormal_log_S, lognormal_log_f, lognormal_log_1m_ratio};

static surv_par_tp shape_par(double log_alpha)
{
	surv_par_tp p = {};
	p.log_alpha = log_alpha;
	p.alpha = exp(log_alpha);
	return p;
}

int loglikelihood_exp(double *logll, double *x, int m, int idx, double *, void *arg)
{
	return survival(&weibull, shape_par(0.0), logll, x, m, idx, (zarn_data_section_tp *) arg);
}

int loglikelihood_weibull(double *logll, double *x, int m, int idx, double *, void *arg)
{
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	if (m == 0) {
		return 0;
	}
	return survival(&weibull, shape_par(ds->survival_alpha_intern[Pronvek_thread_id][0]), logll, x, m, idx, ds);
}

int loglikelihood_loglogistic(double *logll, double *x, int m, int idx, double *, void *arg)
{
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	if (m == 0) {
		return 0;
	}
	return survival(&loglogistic, shape_par(ds->survival_alpha_intern[Pronvek_thread_id][0]), logll, x, m, idx, ds);
}

int loglikelihood_lognormal(double *logll, double *x, int m, int idx, double *, void *arg)
{
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	if (m == 0) {
		return 0;
	}
	surv_par_tp p = {};
	p.log_tau = ds->gaussian_log_prec[Pronvek_thread_id][0];
	p.sqrt_tau = exp(0.5 * p.log_tau);
	return survival(&lognormal, p, logll, x, m, idx, ds);
}

int loglikelihood_weibull_cure(double *logll, double *x, int m, int idx, double *, void *arg)
{
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	if (m == 0) {
		return 0;
	}
	surv_par_tp p = shape_par(ds->survival_alpha_intern[Pronvek_thread_id][0]);
	double theta = ds->p_intern[Pronvek_thread_id][0];
	p.p = map_invlogit(theta, ZARN_MAP_FORWARD, NULL);
	p.log_q = -log1p_exp(theta);
	return survival(&cure, p, logll, x, m, idx, ds);
}

// kappa (x + theta - e^x) - lnGamma(kappa), kappa = e^theta: the log density of
// x when e^x is Gamma with shape and rate kappa. No offset and no link.
int loglikelihood_loggamma_frailty(double *logll, double *x, int m, int, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		return zarn_loglik_not_served();
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double theta = ds->loggamma_frailty_log_prec[Pronvek_thread_id][0];
	double kappa = exp(theta);
	double lg = (kappa > 0.0 && isfinite(kappa) ? gsl_sf_lngamma(kappa) : NAN);

	for (int i = 0; i < m; i++) {
		logll[i] = kappa * (x[i] + theta - exp(x[i])) - lg;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Data check

void zarn_check_survival(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	for (int i = 0; i < ndata; i++) {
		if (ds->d[i] == 0.0) {
			continue;
		}
		double e = ds->event[i], t = ds->trunc[i], l = ds->lower[i], u = ds->upper[i], y = ds->y[i];
		int event = event_code(e);
		// The first rule that fails; written so that a NaN in any column fails.
		const char *rule = NULL;
		if (!(isfinite(t) && isfinite(l) && isfinite(u) && isfinite(y))) {
			rule = "every time must be finite";
		} else if (!(t >= 0.0 && l >= 0.0 && u >= 0.0 && y >= 0.0)) {
			rule = "every time must be >= 0";
		} else {
			switch (event) {
			case EVENT_RIGHT:
				rule = (t <= l ? NULL : "a right-censored time needs trunc <= lower");
				break;
			case EVENT_OBSERVED:
				rule = (y >= t ? NULL : "an observed time needs y >= trunc");
				break;
			case EVENT_LEFT:
				rule = (t <= u ? NULL : "a left-censored time needs trunc <= upper");
				break;
			case EVENT_INTERVAL:
				rule = (t <= fmin(l, u) && l <= u ? NULL
					: "an interval-censored time needs trunc <= lower <= upper");
				break;
			default:
				rule = "the event must be 0 (right), 1 (observed), 2 (left) or 3 (interval)";
				break;
			}
		}
		if (rule) {
			fprintf(stderr, "\n*** ERROR *** \t%s: survival data[%1d]: %s\n", secname, i, rule);
			zarn_error_general_fmt("%s: ps survival data[%1d] (event,trunc,lower,upper,y) = (%g,%g,%g,%g,%g) is void\n",
					       secname, i, isfinite(e) && fabs(e) < 2.0e9 ? (double) (int) e : e, t, l, u, y);
		}
	}
}
