// The count families with a Poisson or negative binomial core: POISSON,
// GPOISSON, CENPOISSON, the zero-inflated Poisson and negative binomial
// families of types 0 (zero-truncated), 1 (mixture) and 2 (power), the two
// stratified type-1 negative binomial families and GAMMACOUNT; their data
// checks and the parse steps of NBINOMIAL and CENPOISSON.
//
// Each callback works on its whole batch: the terms that do not depend on x
// (mapped hyperparameters, log([y]!), the log-gamma constant of the negative
// binomial) are formed once per call.
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_sf_gamma.h>

#include "error-handler.h"
#include "openmp.h"
#include "utils.h"
#include "zarn-data.h"
#include "zarn-model.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A value that would be infinite in the type-2 families: the largest float.
static const double ZI_HUGE = 3.4028234663852886e38;

// ---------------------------------------------------------------------------
// Shared helpers

// The observation of one call: the stored count y, its integer part iy, the
// exposure, log([y]!) and the link's covariate row (Free).
typedef struct {
	double y;
	double iy;
	double E;
	double lf;
	double offset;
	double *cov;
} count_obs_tp;

// log(k!) for a whole number k >= 0 of any size.
static double log_factorial(double k)
{
	return (k < 4294967295.0 ? gsl_sf_lnfact((unsigned int) k) : gsl_sf_lngamma(k + 1.0));
}

static count_obs_tp obs_open(zarn_data_section_tp *ds, int idx)
{
	count_obs_tp o;
	o.y = ds->y[idx];
	o.iy = trunc(o.y);
	o.E = (ds->E ? ds->E[idx] : 1.0);
	o.lf = (o.iy >= 0.0 ? log_factorial(o.iy) : 0.0);
	o.offset = (ds->offset ? ds->offset[idx] : 0.0);
	o.cov = zarn_link_covariates_row(ds, idx);
	return o;
}

static double obs_mean(zarn_data_section_tp *ds, const count_obs_tp *o, double eta)
{
	return ds->predictor_invlinkfunc(eta, ZARN_MAP_FORWARD, ds->predictor_invlinkfunc_arg, o->cov);
}

// P(K <= k) for K ~ Poisson(lambda). A bound k beyond the 32-bit range is no
// bound; a mean that is not a number gives NaN.
static double poisson_P(double k, double lambda)
{
	if (isnan(lambda) || isnan(k) || lambda < 0.0) {
		return NAN;
	}
	if (k < 0.0) {
		return 0.0;
	}
	if (k > (double) INT_MAX || lambda == 0.0) {
		return 1.0;
	}
	if (isinf(lambda)) {
		return 0.0;
	}
	return gsl_cdf_poisson_P((unsigned int) k, lambda);
}

// log(a + b) from log a and log b, where either may be minus infinity.
static double log_add(double la, double lb)
{
	if (la == -INFINITY) {
		return lb;
	}
	if (lb == -INFINITY) {
		return la;
	}
	return eval_logsum_safe(la, lb);
}

// log(1 + s) - s for s > -1, to rounding also for small s: with
// u = s / (2 + s), log(1 + s) = 2 atanh(u) = 2 (u + u^3 / 3 + u^5 / 5 + ...),
// and 2 u - s = -s^2 / (2 + s).
static double log1pmx(double s)
{
	if (!(fabs(s) < 0.5)) {
		return log1p(s) - s;
	}
	double u = s / (2.0 + s), u2 = u * u, power = u * u2, sum = 0.0;
	for (int k = 3; k < 200; k += 2) {
		double term = power / k;
		sum += term;
		if (fabs(term) <= 1e-17 * fabs(sum)) {
			break;
		}
		power *= u2;
	}
	return -s * s / (2.0 + s) + 2.0 * sum;
}

// lngamma(z) - ((z - 1/2) log z - z + log(2 pi) / 2) for z >= 10: the first six
// terms of Stirling's series, the rest below 1e-15.
static double stirling_tail(double z)
{
	double r = 1.0 / z, r2 = r * r;
	return r * (1.0 / 12.0 +
		    r2 * (-1.0 / 360.0 + r2 * (1.0 / 1260.0 + r2 * (-1.0 / 1680.0 + r2 * (1.0 / 1188.0 + r2 * (-691.0 / 360360.0))))));
}

// lngamma(n + y) - lngamma(n) - y log n for n > 0 and y >= 0. From n = 10 on by
// Stirling's series, n log1pmx(y / n) + (y - 1/2) log(1 + y / n) plus the
// difference of the tails, which keeps its accuracy where the two log-gamma
// values are large and almost equal (a size far above the count).
static double lgamma_ratio(double n, double y)
{
	if (y == 0.0) {
		return 0.0;
	}
	if (n < 10.0 || !(y > 0.0) || !isfinite(y)) {
		return gsl_sf_lngamma(n + y) - gsl_sf_lngamma(n) - y * log(n);
	}
	double s = y / n;
	return n * log1pmx(s) + (y - 0.5) * log1p(s) + stirling_tail(n + y) - stirling_tail(n);
}

// The count distribution at one mean lambda: negative binomial of size n with
// success probability q = n / (lambda + n), or Poisson of mean lambda when n is 0
// or infinite. The point probabilities take one form for every lambda / n, so
// they and their derivatives are smooth in lambda and n; the distribution
// function sums them when lambda / n <= 1e-4.
typedef struct {
	int nb;				       // a finite size n > 0
	int nb_cdf;			       // nb and lambda / n > 1e-4
	double lambda;
	double n;
	double q;
	double log_q;			       // log q = -log(1 + lambda / n)
} count_dist_tp;

static count_dist_tp count_dist(double lambda, double n)
{
	count_dist_tp d = {0, 0, lambda, n, 1.0, 0.0};
	if (n > 0.0 && isfinite(n)) {
		d.nb = 1;
		d.nb_cdf = (lambda / n > 1.0e-4);
		d.q = n / (lambda + n);
		d.log_q = -log1p(lambda / n);
	}
	return d;
}

// log P(Y = y), with the stored y in the power terms; for the negative binomial
// lc is lgamma_ratio(n, y) - lngamma(y + 1), and
//     log P(Y = y) = lc + y log lambda - (n + y) log(1 + lambda / n),
// which tends to the Poisson value as n grows.
static double dist_logp(const count_dist_tp *d, const count_obs_tp *o, double lc)
{
	if (d->nb) {
		return lc + o->y * log(d->lambda) + (d->n + o->y) * d->log_q;
	}
	return o->y * log(d->lambda) - d->lambda - o->lf;
}

// log P(Y = 0).
static double dist_logp0(const count_dist_tp *d)
{
	return (d->nb ? d->n * d->log_q : -d->lambda);
}

// P(Y <= k) of the negative binomial for a whole number k >= 0 and a mean
// lambda > 0, as the sum of its point probabilities: from k down when k is at
// most the mean, else 1 minus the sum above k, each until the terms (falling
// there) no longer count. Used where the size is so far above the mean that
// the incomplete beta function loses the digits in which the law differs
// from the Poisson one.
static double nb_sum_P(const count_dist_tp *d, double k)
{
	double ratio = d->lambda / (d->lambda + d->n); // 1 - q
	double t = exp(lgamma_ratio(d->n, k) - gsl_sf_lngamma(k + 1.0) + k * log(d->lambda) + (d->n + k) * d->log_q);
	double sum = 0.0;
	if (k <= d->lambda) {
		for (double j = k; j >= 0.0 && t > 0.0; j--) {
			sum += t;
			if (t <= 1e-17 * sum) {
				break;
			}
			t *= j / ((d->n + j - 1.0) * ratio);
		}
		return sum;
	}
	for (double j = k; t > 0.0; j++) {
		t *= (d->n + j) * ratio / (j + 1.0);
		sum += t;
		if (t <= 1e-17 * sum) {
			break;
		}
	}
	return 1.0 - sum;
}

// P(Y <= k), k a whole number.
static double dist_P(const count_dist_tp *d, double k)
{
	if (!d->nb || isnan(d->lambda) || d->lambda == 0.0) {
		return poisson_P(k, d->lambda);
	}
	if (!d->nb_cdf) {
		return nb_sum_P(d, k);
	}
	if (k < 0.0) {
		return 0.0;
	}
	if (k > (double) INT_MAX) {
		return 1.0;
	}
	return gsl_cdf_negative_binomial_P((unsigned int) k, d->q, d->n);
}

// The zero probability of a zero-inflated family with its two logarithms.
typedef struct {
	double p;
	double log_p;
	double log_1mp;
} zero_prob_tp;

// p = 1 / (1 + exp(-theta)).
static zero_prob_tp zero_prob_logit(double theta)
{
	zero_prob_tp z;
	z.p = map_probability(theta, ZARN_MAP_FORWARD, NULL);
	z.log_p = -log1p(exp(-theta));
	z.log_1mp = -log1p(exp(theta));
	return z;
}

// p0 = 1 - (L / (L + 1))^alpha. The power is formed as exp(-alpha log1p(1/L)),
// which holds at L = 0 (p0 = 1) and at an infinite L (p0 = 0).
static zero_prob_tp zero_prob_power(double L, double alpha)
{
	zero_prob_tp z;
	z.log_1mp = -alpha * log1p(1.0 / L);
	z.p = -expm1(z.log_1mp);
	z.log_p = log(z.p);
	return z;
}

// How zero inflation enters.
enum {
	ZI_NONE = -1,
	ZI_TRUNCATED = 0,		       // p at zero, (1 - p) times the zero-truncated law
	ZI_MIXTURE = 1,			       // p at zero plus (1 - p) times the law
	ZI_POWER = 2			       // ZI_MIXTURE with p from the mean through a power
};

// One count family of the zero-inflated shape.
typedef struct {
	int zi;				       // ZI_*
	int nb;				       // 1: negative binomial core, 0: Poisson
	int power_from_eta;		       // ZI_POWER: p0 from E exp(eta), else from lambda
	double nan_zero;		       // ZI_POWER: value at a zero count when p0 is NaN
} count_form_tp;

// The value for one mean: log P(Y = y) (cdf 0) or P(Y <= y) (cdf 1).
static double zi_value(const count_form_tp *f, int cdf, const count_dist_tp *d, const count_obs_tp *o, double lc,
		       const zero_prob_tp *z)
{
	if (cdf) {
		double F = dist_P(d, o->iy);
		switch (f->zi) {
		case ZI_NONE:
			return F;
		case ZI_TRUNCATED: {
			double lp0 = dist_logp0(d);
			return z->p + (1.0 - z->p) * (F - exp(lp0)) / -expm1(lp0);
		}
		default:
			return z->p + exp(z->log_1mp) * F;
		}
	}

	if (f->zi == ZI_NONE) {
		return dist_logp(d, o, lc);
	}
	if (o->iy != 0.0) {
		double v = z->log_1mp + dist_logp(d, o, lc);
		if (f->zi == ZI_TRUNCATED) {
			// 1 - P(Y = 0) from expm1, accurate for small means
			v -= log(-expm1(dist_logp0(d)));
		}
		return v;
	}
	// A zero count (ZI_TRUNCATED zeros never get here): log(p + (1 - p) P(Y = 0)).
	return log_add(z->log_p, z->log_1mp + dist_logp0(d));
}

// The zero-inflated shape over a batch.
//   n     : the size of the negative binomial core (unused for Poisson)
//   z     : the zero probability of types 0 and 1
//   alpha : the power of type 2
static int count_eval(const count_form_tp *f, double *logll, double *x, int m, int idx, zarn_data_section_tp *ds,
		      double n, zero_prob_tp z, double alpha)
{
	count_obs_tp o = obs_open(ds, idx);
	int cdf = (m < 0), M = abs(m);

	if (f->zi == ZI_TRUNCATED && o.iy == 0.0) {
		// The mass at zero is p whatever the mean.
		for (int i = 0; i < M; i++) {
			logll[i] = (cdf ? z.p : z.log_p);
		}
		Free(o.cov);
		return 0;
	}

	// A size of 0 or infinity is Poisson, and has no log-gamma constant.
	double lc = 0.0;
	if (f->nb && n > 0.0 && isfinite(n)) {
		lc = lgamma_ratio(n, o.y) - gsl_sf_lngamma(o.y + 1.0);
	}
	for (int i = 0; i < M; i++) {
		double eta = x[i] + o.offset;
		double lambda = o.E * obs_mean(ds, &o, eta);
		count_dist_tp d = count_dist(lambda, f->nb ? n : 0.0);
		if (f->zi == ZI_POWER) {
			z = zero_prob_power(f->power_from_eta ? o.E * exp(eta) : lambda, alpha);
			if (isnan(z.p) && !cdf) {
				logll[i] = (o.iy != 0.0 ? -DBL_MAX : f->nan_zero);
				continue;
			}
		}
		double v = zi_value(f, cdf, &d, &o, lc, &z);
		if (f->zi == ZI_POWER && isinf(v)) {
			v = (v > 0.0 ? ZI_HUGE : -ZI_HUGE);
		}
		logll[i] = v;
	}

	Free(o.cov);
	return 0;
}

static const zero_prob_tp NO_ZERO_PROB = {0.0, -INFINITY, 0.0};

static double slot(double **s)
{
	return s[Pronvek_thread_id][0];
}

// ---------------------------------------------------------------------------
// POISSON, CENPOISSON and GPOISSON

// lambda = E mu. An exposure of 0 drops the y log E term.
int loglikelihood_poisson(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	count_obs_tp o = obs_open(ds, idx);
	double lE = (o.E > 0.0 ? log(o.E) : 0.0);

	if (m > 0) {
		for (int i = 0; i < m; i++) {
			double mu = obs_mean(ds, &o, x[i] + o.offset);
			logll[i] = o.y * (lE + log(mu)) - o.E * mu - o.lf;
		}
	} else {
		for (int i = 0; i < -m; i++) {
			logll[i] = poisson_P(o.iy, o.E * obs_mean(ds, &o, x[i] + o.offset));
		}
	}

	Free(o.cov);
	return 0;
}

// Counts in [L, H] are known only to lie there; an interval with equal ends
// that are negative or infinite censors nothing.
int loglikelihood_cenpoisson(double *logll, double *x, int m, int idx, double *x_vec, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double L = ds->cenpoisson_interval[0], H = ds->cenpoisson_interval[1];
	if (L == H && (L < 0.0 || isinf(L))) {
		return loglikelihood_poisson(logll, x, m, idx, x_vec, arg);
	}

	count_obs_tp o = obs_open(ds, idx);
	double lE = (o.E > 0.0 ? log(o.E) : 0.0);
	int inside = (L <= o.y && o.y <= H);
	double kH = trunc(H), kL = trunc(L - 1.0);

	for (int i = 0; i < abs(m); i++) {
		double mu = obs_mean(ds, &o, x[i] + o.offset), lambda = o.E * mu;
		if (m > 0) {
			if (inside) {
				logll[i] = log(L > 0.0 ? poisson_P(kH, lambda) - poisson_P(kL, lambda) : poisson_P(kH, lambda));
			} else {
				logll[i] = o.y * (lE + log(mu)) - lambda - o.lf;
			}
		} else {
			logll[i] = (lambda == 0.0 ? 1.0 : poisson_P(inside ? kH : o.iy, lambda));
		}
	}

	Free(o.cov);
	return 0;
}

// f(k) = lambda a^(k-1) b^-k exp(-a / b) / k!, a = lambda + phi k r,
// b = 1 + phi r, r = lambda^(p-1).
static double gpoisson_logf(double k, double lfk, double lambda, double phi, double r, double log_b, double b)
{
	double a = lambda + phi * k * r;
	return (k - 1.0) * log(a) + log(lambda) - k * log_b - lfk - a / b;
}

int loglikelihood_gpoisson(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	count_obs_tp o = obs_open(ds, idx);
	double phi = exp(slot(ds->log_overdispersion)), p = slot(ds->gpoisson_p);

	for (int i = 0; i < abs(m); i++) {
		double lambda = o.E * obs_mean(ds, &o, x[i] + o.offset);
		double r = pow(lambda, p - 1.0), b = 1.0 + phi * r, log_b = log(b);
		if (m > 0) {
			logll[i] = gpoisson_logf(o.y, o.lf, lambda, phi, r, log_b, b);
		} else {
			double F = 0.0, lfk = 0.0;
			for (double k = 0.0; k <= o.iy; k++) {
				if (k > 0.0) {
					lfk += log(k);
				}
				F += exp(gpoisson_logf(k, lfk, lambda, phi, r, log_b, b));
			}
			logll[i] = F;
		}
	}

	Free(o.cov);
	return 0;
}

// ---------------------------------------------------------------------------
// Zero-inflated Poisson

static const count_form_tp form_zip0 = {ZI_TRUNCATED, 0, 0, 0.0};
static const count_form_tp form_zip1 = {ZI_MIXTURE, 0, 0, 0.0};
static const count_form_tp form_zip2 = {ZI_POWER, 0, 1, 0.0};

int loglikelihood_zeroinflated_poisson0(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	return count_eval(&form_zip0, logll, x, m, idx, ds, 0.0, zero_prob_logit(slot(ds->prob_intern)), 0.0);
}

int loglikelihood_zeroinflated_poisson1(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	return count_eval(&form_zip1, logll, x, m, idx, ds, 0.0, zero_prob_logit(slot(ds->prob_intern)), 0.0);
}

// The zero probability comes from E exp(eta), not through the link.
int loglikelihood_zeroinflated_poisson2(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	return count_eval(&form_zip2, logll, x, m, idx, ds, 0.0, NO_ZERO_PROB, exp(slot(ds->alpha_intern)));
}

// ---------------------------------------------------------------------------
// Negative binomial

static const count_form_tp form_nb = {ZI_NONE, 1, 0, 0.0};
static const count_form_tp form_zinb0 = {ZI_TRUNCATED, 1, 0, 0.0};
static const count_form_tp form_zinb1 = {ZI_MIXTURE, 1, 0, 0.0};
static const count_form_tp form_zinb2 = {ZI_POWER, 1, 0, -DBL_MAX};

// VARIANT 1: the size is per unit of exposure.
int loglikelihood_negative_binomial(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double n = exp(slot(ds->log_size)) * (ds->variant == 1 ? ds->E[idx] : 1.0);
	return count_eval(&form_nb, logll, x, m, idx, ds, n, NO_ZERO_PROB, 0.0);
}

int loglikelihood_zeroinflated_negative_binomial0(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	return count_eval(&form_zinb0, logll, x, m, idx, ds, exp(slot(ds->log_size)),
			  zero_prob_logit(slot(ds->prob_intern)), 0.0);
}

int loglikelihood_zeroinflated_negative_binomial1(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	return count_eval(&form_zinb1, logll, x, m, idx, ds, exp(slot(ds->log_size)),
			  zero_prob_logit(slot(ds->prob_intern)), 0.0);
}

// The zero probability comes from the linked mean lambda.
int loglikelihood_zeroinflated_negative_binomial2(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	return count_eval(&form_zinb2, logll, x, m, idx, ds, exp(slot(ds->log_size)), NO_ZERO_PROB,
			  exp(slot(ds->alpha_intern)));
}

// Two strata: the integer part of strata[idx] is 0, or it is not.
static int stratum(zarn_data_section_tp *ds, int idx)
{
	return (trunc(ds->strata[idx]) == 0.0 ? 0 : 1);
}

// A zero probability per stratum.
int loglikelihood_zeroinflated_negative_binomial1_strata2(double *logll, double *x, int m, int idx, double *,
							 void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double theta = slot(stratum(ds, idx) == 0 ? ds->prob1_intern : ds->prob2_intern);
	return count_eval(&form_zinb1, logll, x, m, idx, ds, exp(slot(ds->log_size)), zero_prob_logit(theta), 0.0);
}

// A size per stratum.
int loglikelihood_zeroinflated_negative_binomial1_strata3(double *logll, double *x, int m, int idx, double *,
							 void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double n = exp(slot(ds->log_size_strata[stratum(ds, idx)]));
	return count_eval(&form_zinb1, logll, x, m, idx, ds, n, zero_prob_logit(slot(ds->prob_intern)), 0.0);
}

// ---------------------------------------------------------------------------
// GAMMACOUNT

// G(a) = P(Gamma(a, 1) <= alpha mu); shape 0 puts all mass at 0.
static double gammacount_G(double a, double amu)
{
	if (isnan(a) || isnan(amu)) {
		return NAN;
	}
	if (a <= 0.0) {
		return 1.0;
	}
	if (amu <= 0.0) {
		return 0.0;
	}
	if (isinf(amu)) {
		return 1.0;
	}
	return gsl_cdf_gamma_P(amu, a, 1.0);
}

// P(Y = y) = G(alpha y) - G(alpha (y + 1)); an impossible or non-finite value
// becomes log(eps) - 100 eta^2.
int loglikelihood_gammacount(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], alpha = exp(slot(ds->log_alpha));
	double offset = (ds->offset ? ds->offset[idx] : 0.0);
	double *cov = zarn_link_covariates_row(ds, idx);
	double log_eps = log(Pronvek_eps(1.0));

	for (int i = 0; i < abs(m); i++) {
		double eta = x[i] + offset;
		double amu = alpha * ds->predictor_invlinkfunc(eta, ZARN_MAP_FORWARD, ds->predictor_invlinkfunc_arg, cov);
		double G1 = gammacount_G(alpha * (y + 1.0), amu);
		if (m > 0) {
			double v = log(gammacount_G(alpha * y, amu) - G1);
			logll[i] = (isfinite(v) ? v : log_eps - 100.0 * eta * eta);
		} else {
			logll[i] = 1.0 - G1;
		}
	}

	Free(cov);
	return 0;
}

// ---------------------------------------------------------------------------
// Data checks

// Every observation with d != 0 must have a finite count y >= 0 and a finite
// exposure E >= 0 (E > 0 unless zero_exposure), and, with strata, a finite
// stratum.
static void check_counts(zarn_data_section_tp *ds, const char *secname, int ndata, const char *family,
			 int zero_exposure, int strata)
{
	for (int i = 0; i < ndata; i++) {
		if (ds->d[i] == 0.0) {
			continue;
		}
		double E = ds->E[i], y = ds->y[i];
		int bad = !isfinite(E) || !isfinite(y) || y < 0.0 || E < 0.0 || (!zero_exposure && E == 0.0) ||
			  (strata && !isfinite(ds->strata[i]));
		if (bad) {
			zarn_error_general_fmt("%s: %s data[%1d] (e,y) = (%g,%g) is void\n", secname, family, i, E, y);
		}
	}
}

void zarn_check_poisson(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	check_counts(ds, secname, ndata, "Poisson", 1, 0);
}

void zarn_check_poisson_like(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	check_counts(ds, secname, ndata, "Poisson-like", 0, 0);
}

void zarn_check_cenpoisson(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	check_counts(ds, secname, ndata, "CPoisson", 1, 0);
}

void zarn_check_count_strata(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	check_counts(ds, secname, ndata, "Poisson", 1, 1);
}

void zarn_check_gammacount(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	for (int i = 0; i < ndata; i++) {
		if (ds->d[i] != 0.0 && !(isfinite(ds->y[i]) && ds->y[i] >= 0.0)) {
			zarn_error_general_fmt("%s: Gammacount data[%1d] (y) = (%g) is void\n", secname, i, ds->y[i]);
		}
	}
}

// ---------------------------------------------------------------------------
// Parse steps

int zarn_parse_nbinomial(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	if (mb->verbose) {
		printf("\t\tuse parameterization variant=[%1d]; see doc for details\n", ds->variant);
	}
	if (ds->variant != 0 && ds->variant != 1) {
		zarn_error_general_fmt("zarn_parse_data: section [%s]: NBINOMIAL has VARIANT 0 or 1, not %1d",
				       iniparser_getsecname(ini, sec), ds->variant);
	}
	return 0;
}

int zarn_parse_cenpoisson(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	const char *secname = iniparser_getsecname(ini, sec);
	char *text = zarn_get_string(ini, secname, "CENPOISSON.I", NULL);
	ds->cenpoisson_interval = Calloc(2, double);
	if (!text || zarn_sread_doubles(ds->cenpoisson_interval, 2, text)) {
		zarn_error_field_is_void("zarn_parse_data", secname, "CENPOISSON.I", text ? text : "(null)");
	}
	if (mb->verbose) {
		printf("\t\tcenpoisson censor-interval = [%g, %g]\n", ds->cenpoisson_interval[0], ds->cenpoisson_interval[1]);
	}
	return 0;
}
