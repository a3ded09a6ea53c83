// The families of successes out of a known number of trials: BINOMIAL,
// CBINOMIAL (positive groups), the zero-inflated binomial families of types
// 0 (zero-truncated), 1 (mixture) and 2 (power of the logistic of eta), the
// zero-and-N-inflated type 2, BETABINOMIAL with its continuation near a mean
// of 1, the zero-inflated beta-binomial families and TESTBINOMIAL1; their
// data checks.
//
// Each callback works on its whole batch: the mapped hyperparameters and the
// log binomial coefficient are formed once per call.
#include <atomic>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_sf_gamma.h>

#include "error-handler.h"
#include "openmp.h"
#include "utils.h"
#include "zarn-data.h"
#include "zarn-model.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const double EPS = 2.220446049250313e-16;

// ---------------------------------------------------------------------------
// Shared helpers

// The observation of one call: the stored count y and trials N, their integer
// parts, the offset and the link's covariate row (Free).
typedef struct {
	double y;
	double N;
	unsigned int iy;
	unsigned int iN;
	double offset;
	double *cov;
} binom_obs_tp;

[[noreturn]] static void assertion_failed(const char *what, const char *fn)
{
	fprintf(stderr, "%s:%s: Assertion `%s' failed.\n", __FILE__, fn, what);
	fflush(stderr);
	abort();
}

// Counts passed the data check: finite, 0 <= y and N within 32 bits.
static binom_obs_tp obs_open(zarn_data_section_tp *ds, int idx, const double *trials)
{
	binom_obs_tp o;
	o.y = ds->y[idx];
	o.N = trials[idx];
	o.iy = (o.y > 0.0 ? (unsigned int) o.y : 0U);
	o.iN = (o.N > 0.0 ? (unsigned int) o.N : 0U);
	o.offset = (ds->offset ? ds->offset[idx] : 0.0);
	o.cov = zarn_link_covariates_row(ds, idx);
	return o;
}

// The link-scale value at linear predictor eta (offset included).
static double mean_at(zarn_data_section_tp *ds, const binom_obs_tp *o, double eta)
{
	return ds->predictor_invlinkfunc(eta, ZARN_MAP_FORWARD, ds->predictor_invlinkfunc_arg, o->cov);
}

static double clamp01(double p)
{
	return (p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p));
}

// Per thread, the last values of log(N choose y), one slot per hash of (N, y):
// the callbacks of one node come in runs, and a model has few distinct pairs.
enum { LNC_SLOTS = 256 };
typedef struct {
	unsigned int iN, iy;
	double val;
	int set;
} lnc_slot_tp;
static thread_local lnc_slot_tp lnc_cache[LNC_SLOTS];

// log(N choose y) of the integer parts; y > N fails the assertion of the
// status (the data checks keep such rows out).
static double log_choose(const binom_obs_tp *o)
{
	if (o->iy > o->iN) {
		assertion_failed("status == GSL_SUCCESS", __func__);
	}
	lnc_slot_tp *c = &lnc_cache[(o->iN * 31u + o->iy) & (LNC_SLOTS - 1)];
	if (c->set && c->iN == o->iN && c->iy == o->iy) {
		return c->val;
	}
	gsl_sf_result r;
	int status = gsl_sf_lnchoose_e(o->iN, o->iy, &r);
	if (status != GSL_SUCCESS) {
		assertion_failed("status == GSL_SUCCESS", __func__);
	}
	c->iN = o->iN;
	c->iy = o->iy;
	c->val = r.val;
	c->set = 1;
	return r.val;
}

// gsl_fcmp(v, 0, EPS) == 0: only zero and NaN are within the tolerance of 0.
static int is_zero_or_nan(double v)
{
	return (v == 0.0 || isnan(v));
}

// log P(Y = y) of Binomial(N, p): y and N as stored in the powers, their
// integer parts in the tests at p = 0 and p = 1; an impossible count gives
// -DBL_MAX.
static double binom_logp(double lnC, const binom_obs_tp *o, double p)
{
	// Well inside (0, 1) neither tolerance test below can hold.
	if (p > 0.0 && p < 0.999) {
		return lnC + o->y * log(p) + (o->N - o->y) * log1p(-p);
	}
	if (gsl_fcmp(p, 1.0, EPS) == 0) {
		return (o->N == (double) o->iy ? lnC + o->y * log(p) : -DBL_MAX);
	}
	if (gsl_fcmp(p, 0.0, EPS) == 0) {
		return (o->iy == 0 ? lnC + (o->N - o->y) * log1p(-p) : -DBL_MAX);
	}
	return lnC + o->y * log(p) + (o->N - o->y) * log1p(-p);
}

// P(Y <= k) of Binomial(N, p), p clamped to [0, 1]; NaN for a NaN p.
static double binom_P(unsigned int k, double p, unsigned int N)
{
	if (isnan(p)) {
		return NAN;
	}
	return gsl_cdf_binomial_P(k, clamp01(p), N);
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

// An impossible value is -DBL_MAX, not minus infinity.
static double finite_low(double v)
{
	return (v == -INFINITY || v < -DBL_MAX ? -DBL_MAX : v);
}

// log L and log(1 - L) of L = e^eta / (1 + e^eta), from eta itself.
static void log_logistic(double eta, double *lL, double *l1mL)
{
	*lL = -log1p(exp(-eta));
	*l1mL = -log1p(exp(eta));
}

static double slot(double **s)
{
	return s[Pronvek_thread_id][0];
}

// The failure of a request a family does not serve.
static int not_served(void)
{
	Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `0 == 1' is not TRUE");
	return Pronvek_ERR_INTERNAL;
}

// ---------------------------------------------------------------------------
// Beta-binomial terms

// log Beta(u, v); NaN where undefined.
static double lnbeta(double u, double v)
{
	if (!(u > 0.0 && v > 0.0 && isfinite(u) && isfinite(v))) {
		return NAN;
	}
	gsl_sf_result r;
	return (gsl_sf_lnbeta_e(u, v, &r) == GSL_SUCCESS ? r.val : NAN);
}

// log P(Y = j) of the beta-binomial of N trials with beta parameters a, b;
// a = 0 (b = 0) is the point mass at 0 (at N).
static double bb_logp(unsigned int j, unsigned int N, double a, double b)
{
	if (isnan(a) || isnan(b)) {
		return NAN;
	}
	if (a <= 0.0) {
		return (j == 0 ? 0.0 : -DBL_MAX);
	}
	if (b <= 0.0) {
		return (j == N ? 0.0 : -DBL_MAX);
	}
	return gsl_sf_lnfact(N) - gsl_sf_lnfact(j) - gsl_sf_lnfact(N - j) + lnbeta(j + a, N - j + b) - lnbeta(a, b);
}

// sum of P(Y = j) for j = hi down to lo.
static double bb_sum(unsigned int lo, unsigned int hi, unsigned int N, double a, double b)
{
	double S = 0.0;
	for (long j = hi; j >= (long) lo; j--) {
		double l = bb_logp((unsigned int) j, N, a, b);
		S += (l <= -DBL_MAX ? 0.0 : exp(l));
	}
	return S;
}

// Beta parameters of mean p and intra-class correlation rho.
static void bb_ab(double p, double rho, double *a, double *b)
{
	*a = (1.0 - rho) * p / rho;
	*b = (1.0 - rho) * (1.0 - p) / rho;
}

// ---------------------------------------------------------------------------
// BINOMIAL and CBINOMIAL

// The binomial rule over a batch, with the trial probability of each point
// from prob(mu) (clamped to [0, 1]).
static int binomial_batch(double *logll, double *x, int m, int idx, zarn_data_section_tp *ds, const double *trials,
			  double G)
{
	binom_obs_tp o = obs_open(ds, idx, trials);
	double lnC = (m > 0 ? log_choose(&o) : 0.0);
	// The logit link's value without the calls through the link record.
	int logit = (ds->predictor_invlinkfunc == link_logit);

	for (int i = 0; i < abs(m); i++) {
		double eta = x[i] + o.offset;
		double p = clamp01(logit ? zarn_logistic(eta) : mean_at(ds, &o, eta));
		if (G > 0.0) {
			p = clamp01(-expm1(G * log1p(-p)));
		}
		logll[i] = (m > 0 ? binom_logp(lnC, &o, p) : binom_P(o.iy, p, o.iN));
	}

	Free(o.cov);
	return 0;
}

int loglikelihood_binomial(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	if (is_zero_or_nan(ds->y[idx]) && is_zero_or_nan(ds->Ntrials[idx])) {
		// No trial: the empty outcome is certain.
		for (int i = 0; i < abs(m); i++) {
			logll[i] = (m > 0 ? 0.0 : 1.0);
		}
		return 0;
	}
	return binomial_batch(logll, x, m, idx, ds, ds->Ntrials, 0.0);
}

// A trial is a group of G units, positive when one unit is: 1 - (1 - p)^G.
int loglikelihood_cbinomial(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	return binomial_batch(logll, x, m, idx, ds, ds->cbinomial_k, ds->cbinomial_n[idx]);
}

// ---------------------------------------------------------------------------
// Zero-inflated binomial and beta-binomial

// How zero inflation enters.
enum {
	ZI_TRUNCATED = 0,		       // pi at zero, (1 - pi) times the zero-truncated law
	ZI_MIXTURE = 1,			       // pi at zero plus (1 - pi) times the law
	ZI_POWER = 2			       // ZI_MIXTURE with 1 - pi = L^alpha, L the logistic of eta
};

// The core law at one point: binomial (a < 0) or beta-binomial (a, b).
typedef struct {
	double lnC;
	double p;
	double a;
	double b;
	int beta;
} core_tp;

static double core_logp(const core_tp *c, const binom_obs_tp *o, unsigned int j)
{
	if (!c->beta) {
		if (j == o->iy) {
			return binom_logp(c->lnC, o, c->p);
		}
		binom_obs_tp z = *o;	       // the zero count
		z.y = 0.0;
		z.iy = 0;
		return binom_logp(0.0, &z, c->p);
	}
	return bb_logp(j, o->iN, c->a, c->b);
}

// P(Y <= y) of the core law.
static double core_P(const core_tp *c, const binom_obs_tp *o)
{
	if (!c->beta) {
		return binom_P(o->iy, c->p, o->iN);
	}
	if (o->iy > o->iN / 2) {
		return 1.0 - (o->iy < o->iN ? bb_sum(o->iy + 1, o->iN, o->iN, c->a, c->b) : 0.0);
	}
	return bb_sum(0, o->iy, o->iN, c->a, c->b);
}

// One zero-inflated value: log P(Y = y) (m > 0) or P(Y <= y), with the zero
// probability pi given by log pi and log(1 - pi).
static double zi_value(int zi, int cdf, const core_tp *c, const binom_obs_tp *o, double lpi, double l1mpi)
{
	double pi = exp(lpi);
	if (zi == ZI_TRUNCATED) {
		// A positive count (zeros never get here).
		double l0 = core_logp(c, o, 0);
		l0 = (l0 <= -DBL_MAX ? -INFINITY : l0);
		double lpos = log(-expm1(l0));	       // log P(Y > 0)
		if (cdf) {
			// No positive mass: the truncated law is the limit at 1.
			double Fpos = (lpos == -INFINITY ? 1.0 : (core_P(c, o) - exp(l0)) / exp(lpos));
			return pi + exp(l1mpi) * Fpos;
		}
		double l = core_logp(c, o, o->iy);
		return (l <= -DBL_MAX ? -DBL_MAX : finite_low(l1mpi + l - lpos));
	}
	if (cdf) {
		return pi + exp(l1mpi) * core_P(c, o);
	}
	double l = core_logp(c, o, o->iy);
	l = (l <= -DBL_MAX ? -INFINITY : l);
	return finite_low(o->iy == 0 ? log_add(lpi, l1mpi + l) : l1mpi + l);
}

// The zero-inflated shape over a batch.
//   rho   : intra-class correlation of the beta-binomial core (0: binomial
//           core; with delta > 0 the core has precision delta instead)
//   lpi   : log pi and log(1 - pi) of types 0 and 1
//   alpha : the power of type 2
static int zi_batch(int zi, double *logll, double *x, int m, int idx, zarn_data_section_tp *ds, double rho,
		    double delta, double lpi, double l1mpi, double alpha)
{
	binom_obs_tp o = obs_open(ds, idx, ds->Ntrials);
	int cdf = (m < 0);
	core_tp c = {0.0, 0.0, 0.0, 0.0, rho > 0.0 || delta > 0.0};
	if (!c.beta) {
		c.lnC = log_choose(&o);
	}

	for (int i = 0; i < abs(m); i++) {
		double eta = x[i] + o.offset;
		if (zi == ZI_TRUNCATED && o.iy == 0) {
			logll[i] = (cdf ? exp(lpi) : lpi);
			continue;
		}
		c.p = clamp01(mean_at(ds, &o, eta));
		if (c.beta) {
			if (delta > 0.0) {
				c.a = c.p * delta;
				c.b = (1.0 - c.p) * delta;
			} else {
				bb_ab(c.p, rho, &c.a, &c.b);
			}
		}
		if (zi == ZI_POWER) {
			double lL, l1mL;
			log_logistic(eta, &lL, &l1mL);
			l1mpi = alpha * lL;
			lpi = log(-expm1(l1mpi));
		}
		logll[i] = zi_value(zi, cdf, &c, &o, lpi, l1mpi);
	}

	Free(o.cov);
	return 0;
}

int loglikelihood_zeroinflated_binomial0(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double t = slot(ds->prob_intern);
	return zi_batch(ZI_TRUNCATED, logll, x, m, idx, ds, 0.0, 0.0, -log1p(exp(-t)), -log1p(exp(t)), 0.0);
}

int loglikelihood_zeroinflated_binomial1(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double t = slot(ds->prob_intern);
	return zi_batch(ZI_MIXTURE, logll, x, m, idx, ds, 0.0, 0.0, -log1p(exp(-t)), -log1p(exp(t)), 0.0);
}

int loglikelihood_zeroinflated_binomial2(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	return zi_batch(ZI_POWER, logll, x, m, idx, ds, 0.0, 0.0, 0.0, 0.0, exp(slot(ds->alpha_intern)));
}

int loglikelihood_zeroinflated_betabinomial0(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double rho = map_probability(slot(ds->rho_intern), ZARN_MAP_FORWARD, NULL), t = slot(ds->prob_intern);
	return zi_batch(ZI_TRUNCATED, logll, x, m, idx, ds, rho, 0.0, -log1p(exp(-t)), -log1p(exp(t)), 0.0);
}

int loglikelihood_zeroinflated_betabinomial1(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double rho = map_probability(slot(ds->rho_intern), ZARN_MAP_FORWARD, NULL), t = slot(ds->prob_intern);
	return zi_batch(ZI_MIXTURE, logll, x, m, idx, ds, rho, 0.0, -log1p(exp(-t)), -log1p(exp(t)), 0.0);
}

// No distribution function.
int loglikelihood_zeroinflated_betabinomial2(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		return not_served();
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	return zi_batch(ZI_POWER, logll, x, m, idx, ds, 0.0, exp(slot(ds->delta_intern)), 0.0, 0.0,
			exp(slot(ds->alpha_intern)));
}

// Zero and N inflated: with A = L^alpha1 and B = (1 - L)^alpha2,
//   P(0) ∝ (1 - A) B + A B f(0),  P(N) ∝ (1 - B) A + A B f(N),  P(y) ∝ A B f(y),
// normalised by their sum A + B - A B. No distribution function.
int loglikelihood_zero_n_inflated_binomial2(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		assertion_failed("0 == 1", __func__);
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double alpha1 = exp(slot(ds->alpha1_intern)), alpha2 = exp(slot(ds->alpha2_intern));
	binom_obs_tp o = obs_open(ds, idx, ds->Ntrials);
	double lnC = log_choose(&o);

	for (int i = 0; i < m; i++) {
		if (o.iN == 0) {
			// No trial: the empty outcome is certain.
			logll[i] = 0.0;
			continue;
		}
		double eta = x[i] + o.offset, lL, l1mL;
		log_logistic(eta, &lL, &l1mL);
		double lA = alpha1 * lL, lB = alpha2 * l1mL;
		double lb = binom_logp(lnC, &o, clamp01(mean_at(ds, &o, eta)));
		lb = (lb <= -DBL_MAX ? -INFINITY : lb);
		double v;
		if (o.iy == 0) {
			double oma = -expm1(lA);
			v = (gsl_fcmp(oma, 0.0, EPS) == 0 ? lB + lb : log_add(log(oma) + lB, lB + lA + lb));
		} else if (o.iy == o.iN) {
			double omb = -expm1(lB);
			v = (gsl_fcmp(omb, 0.0, EPS) == 0 ? lA + lb : log_add(log(omb) + lA, lA + lB + lb));
		} else {
			v = lA + lB + lb;
		}
		// A + B - A B = 1 - (1 - A)(1 - B)
		logll[i] = finite_low(v - log1p(-expm1(lA) * expm1(lB)));
	}

	Free(o.cov);
	return 0;
}

// ---------------------------------------------------------------------------
// BETABINOMIAL

// The value at eta: log P(Y = y) with a, b from the mean at eta.
static double bb_f(zarn_data_section_tp *ds, const binom_obs_tp *o, double eta, double rho)
{
	double a, b;
	bb_ab(clamp01(mean_at(ds, o, eta)), rho, &a, &b);
	return bb_logp(o->iy, o->iN, a, b);
}

static std::atomic<int> give_warning(1);

// Beyond a mean of 0.999 the value continues as the quadratic about the
// linear predictor eta0 of that mean, from central differences with a
// positive slope or curvature replaced by 0; each point decides for itself.
int loglikelihood_betabinomial(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double rho = map_probability(slot(ds->overdispersion_intern), ZARN_MAP_FORWARD, NULL);
	binom_obs_tp o = obs_open(ds, idx, ds->Ntrials);

	if (m > 0) {
		int have_q = 0;
		double eta0 = 0.0, f0 = 0.0, g = 0.0, q = 0.0;
		for (int i = 0; i < m; i++) {
			double eta = x[i] + o.offset;
			if (!(mean_at(ds, &o, eta) >= 0.999)) {
				logll[i] = finite_low(bb_f(ds, &o, eta, rho));
				continue;
			}
			if (!have_q) {
				const double h = 0.0001;
				eta0 = ds->predictor_invlinkfunc(0.999, ZARN_MAP_BACKWARD, ds->predictor_invlinkfunc_arg, o.cov);
				double fm = bb_f(ds, &o, eta0 - h, rho), fp = bb_f(ds, &o, eta0 + h, rho);
				f0 = bb_f(ds, &o, eta0, rho);
				g = (fp - fm) / (2.0 * h);
				q = (fp - 2.0 * f0 + fm) / (h * h);
				g = (g > 0.0 ? 0.0 : g);
				q = (q > 0.0 ? 0.0 : q);
				have_q = 1;
			}
			double d = eta - eta0;
			logll[i] = finite_low(f0 + g * d + 0.5 * q * d * d);
		}
	} else {
		if (o.iN > 500 && give_warning.exchange(0)) {
			printf("\n*** Warning ***  Version [%s]", Pronvek_source_id);
			printf("\n*** Warning ***  The PIT calculations for the BetaBinomial can be time-consuming when "
			       "Ntrials is large.");
			printf("\n*** Warning ***  Please contact the developers if this becomes an issue.\n");
			fflush(stdout);
		}
		core_tp c = {0.0, 0.0, 0.0, 0.0, 1};
		for (int i = 0; i < -m; i++) {
			bb_ab(clamp01(mean_at(ds, &o, x[i] + o.offset)), rho, &c.a, &c.b);
			logll[i] = core_P(&c, &o);
		}
	}

	Free(o.cov);
	return 0;
}

// ---------------------------------------------------------------------------
// TESTBINOMIAL1

// A positive result with probability q = sens p + (1 - spec)(1 - p), p the
// mean at eta; q > 1 (a mean above 1) falls quadratically away from eta = -5.
int loglikelihood_test_binomial_1(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double sens = map_probability(slot(ds->logit_sensitivity), ZARN_MAP_FORWARD, NULL);
	double spec = map_probability(slot(ds->logit_specificity), ZARN_MAP_FORWARD, NULL);
	binom_obs_tp o = obs_open(ds, idx, ds->Ntrials);
	double lnC = (m > 0 ? log_choose(&o) : 0.0);
	double w = fmin(o.N, 10.0);

	for (int i = 0; i < abs(m); i++) {
		double eta = x[i] + o.offset, p = mean_at(ds, &o, eta);
		double q = sens * p + (1.0 - spec) * (1.0 - p);
		if (m > 0) {
			logll[i] = (q > 1.0 ? lnC - (eta + 5.0) * (eta + 5.0) * w * w : binom_logp(lnC, &o, fmax(q, 0.0)));
		} else {
			logll[i] = binom_P(o.iy, q, o.iN);
		}
	}

	Free(o.cov);
	return 0;
}

// ---------------------------------------------------------------------------
// Data checks

// Every observation with d != 0 must have finite counts with 0 <= y <= N and
// N > 0 below 2^31 (N = y = 0 too when empty_ok).
static void check_binomial(zarn_data_section_tp *ds, const char *secname, int ndata, int empty_ok)
{
	for (int i = 0; i < ndata; i++) {
		if (ds->d[i] == 0.0) {
			continue;
		}
		double N = ds->Ntrials[i], y = ds->y[i];
		int empty = (gsl_fcmp(N, 0.0, EPS) == 0 && gsl_fcmp(y, 0.0, EPS) == 0);
		int bad = !isfinite(N) || !isfinite(y) || N > (double) INT_MAX || N <= 0.0 || y > N || y < 0.0;
		if (bad && !(empty_ok && empty)) {
			zarn_error_general_fmt("%s: Binomial data[%1d] (nb,y) = (%g,%g) is void\n", secname, i, N, y);
		}
	}
}

void zarn_check_binomial(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	check_binomial(ds, secname, ndata, 1);
}

void zarn_check_binomial_positive(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	check_binomial(ds, secname, ndata, 0);
}

void zarn_check_cbinomial(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	for (int i = 0; i < ndata; i++) {
		if (ds->d[i] == 0.0) {
			continue;
		}
		double K = ds->cbinomial_k[i], G = ds->cbinomial_n[i], y = ds->y[i];
		if (!isfinite(K) || !isfinite(G) || !isfinite(y) || K > (double) INT_MAX || G <= 0.0 || K <= 0.0 || y > K ||
		    y < 0.0) {
			zarn_error_general_fmt("%s: CBinomial data[%1d] (k,n,y) = (%g,%g,%g) is void\n", secname, i, K, G, y);
		}
	}
}
