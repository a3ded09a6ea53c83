// Families on the edge of the table: SIMPLEX for proportions, the
// stochastic-volatility families STOCHVOL, STOCHVOLT and STOCHVOLNIG, whose
// linear predictor drives the variance of a zero-mean observation,
// LOGPERIODOGRAM for the logarithm of a periodogram ordinate, IIDGAMMA and
// IIDLOGITBETA, which put a density on the predictor's linked value, and the
// circular families CIRCULARNORMAL and WRAPPEDCAUCHY for angles, and
// LAPLACE, a smoothed asymmetric Laplace density for quantile regression.
#include <float.h>
#include <math.h>
#include <stdio.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_sf_bessel.h>
#include <gsl/gsl_sf_gamma.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"
#include "zarn-priors.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static double slot(double **s)
{
	return s[Pronvek_thread_id][0];
}

// ---------------------------------------------------------------------------
// SIMPLEX

// Mean mu, dispersion 1/(tau w): the density
// [2 pi sigma^2 (y (1 - y))^3]^(-1/2) exp(-(y - mu)^2 / (2 sigma^2 y (1 - y) mu^2 (1 - mu)^2)).
int loglikelihood_simplex(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		return zarn_loglik_not_served();
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], w = ds->simplex_weight[idx], theta = slot(ds->simplex_log_prec);
	double tau = exp(theta), v = y * (1.0 - y);
	double c = 0.5 * (theta + log(w)) - 0.5 * (3.0 * log(v) + 1.8378770664093453);
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < m; i++) {
		double mu = zarn_data_mean(ds, idx, x[i], cov);
		double r = y - mu, s = mu * (1.0 - mu);
		logll[i] = c - w * tau * r * r / (2.0 * v * s * s);
	}

	Free(cov);
	return 0;
}

void zarn_check_simplex(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	for (int i = 0; i < ndata; i++) {
		if (ds->d[i] == 0.0) {
			continue;
		}
		double y = ds->y[i], w = ds->simplex_weight[i];
		if (!(w > 0.0 && isfinite(w))) {
			zarn_error_general_fmt("%s: Simplex weight[%1d] = %g is void\n", secname, i, w);
		}
		if (!(y > 0.0 && y < 1.0)) {
			zarn_error_general_fmt("%s: Simplex data[%1d] (y) = (%g) is void\n", secname, i, y);
		}
	}
}

// ---------------------------------------------------------------------------
// STOCHVOL, STOCHVOLT and STOCHVOLNIG: v = mu(eta) is the variance

// Gaussian of variance v plus the offset variance 1/tau (none when tau
// overflows); m < 0 gives P(|Y| <= |y|).
int loglikelihood_stochvol(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], tau = exp(slot(ds->stochvol_log_offset_prec));
	double f = (isfinite(tau) ? 1.0 / tau : 0.0);
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < abs(m); i++) {
		double var = zarn_data_mean(ds, idx, x[i], cov) + f;
		if (m > 0) {
			logll[i] = -0.9189385332046728 - 0.5 * log(var) - 0.5 * y * y / var;
		} else {
			logll[i] = 1.0 - 2.0 * (1.0 - zarn_Phi(fabs(y) / sqrt(var)));
		}
	}

	Free(cov);
	return 0;
}

// The offset precision is fixed unless the section says FIXED = 0.
int zarn_parse_stochvol(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	const zarn_theta_def_tp def = {"INITIAL", "FIXED", 500.0, zarn_read_prior, "LOGGAMMA", map_precision, NULL,
				       "Log offset precision for stochvol", "Offset precision for stochvol",
				       "%s-parameter", "\t\tinitialise log.offset[%g]\n", NULL};
	ds->fixed = 1;
	ds->stochvol_log_offset_prec = zarn_data_theta(mb, ini, sec, &def, &ds->fixed, &ds->prior, &ds->data_ntheta);
	return 0;
}

// Student-t with nu degrees of freedom scaled to variance v; m < 0 gives
// P(|Y| <= |y|).
int loglikelihood_stochvol_t(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], nu = exp(slot(ds->stochvol_t_dof_intern)) + 2.0, g = sqrt(nu / (nu - 2.0));
	double *cov = zarn_link_covariates_row(ds, idx);

	if (m > 0) {
		double l1 = gsl_sf_lngamma(nu / 2.0), l2 = gsl_sf_lngamma((nu + 1.0) / 2.0);
		double c = l2 - l1 - 0.5 * log(3.141592653589793 * nu);
		for (int i = 0; i < m; i++) {
			double s = sqrt(zarn_data_mean(ds, idx, x[i], cov)) / g, z = y / s;
			logll[i] = c - 0.5 * (nu + 1.0) * log1p(z * z / nu) - log(s);
		}
	} else {
		for (int i = 0; i < -m; i++) {
			double v = zarn_data_mean(ds, idx, x[i], cov);
			logll[i] = 1.0 - 2.0 * gsl_cdf_tdist_Q(fabs(y) * g / sqrt(v), nu);
		}
	}

	Free(cov);
	return 0;
}

// Normal-inverse-Gaussian standardised to mean 0 and variance 1, skewness
// beta, shape psi, scaled by sqrt(v).
int loglikelihood_stochvol_nig(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		return zarn_loglik_not_served();
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], beta = slot(ds->skew_intern_svnig), psi = 1.0 + exp(slot(ds->shape_intern_svnig));
	double b2 = beta * beta, p2 = psi * psi, a = sqrt(1.0 + b2 / p2);
	double c = 0.5 * log(b2 + p2) + log(psi * a / 3.141592653589793) + p2;
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < m; i++) {
		double v = zarn_data_mean(ds, idx, x[i], cov);
		double z = y / sqrt(v) * a + beta, R = z * z + p2;
		logll[i] = c - 0.5 * log(R) + z * beta + gsl_sf_bessel_lnKnu(1.0, sqrt((b2 + p2) * R)) - 0.5 * log(v);
	}

	Free(cov);
	return 0;
}

// ---------------------------------------------------------------------------
// LOGPERIODOGRAM

// The log of a chi-square(2) variable at b = y - mu + 1/ln 2, up to a
// constant, with exp replaced by its Taylor polynomial of degree 12 so that
// the value stays bounded above.
int loglikelihood_logperiodogram(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		return zarn_loglik_not_served();
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	const double K = 1.4426950408889634;
	double y = ds->y[idx];
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < m; i++) {
		double b = y - zarn_data_mean(ds, idx, x[i], cov) + K;
		logll[i] = b - K - 0.5 * exp_taylor(12, b, 0.0);
	}

	Free(cov);
	return 0;
}

// ---------------------------------------------------------------------------
// IIDGAMMA and IIDLOGITBETA: a density on the linked value of the predictor

// The gamma density of v = mu(eta) with the rate scaled by the weight; below
// 2^-23 its value there less a quadratic penalty.
int loglikelihood_iid_gamma(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		return zarn_loglik_not_served();
	}

	const double e = 1.1920928955078125e-07, log_e = -15.942385152878742;
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double shape = exp(slot(ds->log_shape_iid_gamma));
	double rate = exp(slot(ds->log_rate_iid_gamma)) * ds->iid_gamma_weight[idx];
	double k0 = shape * log(rate) - gsl_sf_lngamma(shape);
	double edge = (shape - 1.0) * log_e + k0 - rate * e;
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < m; i++) {
		double v = zarn_data_mean(ds, idx, x[i], cov);
		logll[i] = (v > e ? (shape - 1.0) * log(v) + k0 - rate * v : zarn_continue_quadratic(edge, 0.0, 2.0 / e, e - v));
	}

	Free(cov);
	return 0;
}

// The beta(a, b) density of p = mu(eta) times the link's derivative: the
// density of eta. A linked value that rounds to 0 or 1 gives -DBL_MAX, the
// limit of the density there, where the formula would give NaN.
int loglikelihood_iid_logitbeta(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		return zarn_loglik_not_served();
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double a = exp(slot(ds->log_a_iid_logitbeta)), b = exp(slot(ds->log_b_iid_logitbeta));
	double k0 = gsl_sf_lngamma(a + b) - gsl_sf_lngamma(a) - gsl_sf_lngamma(b);
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < m; i++) {
		double eta = x[i] + (ds->offset ? ds->offset[idx] : 0.0);
		double p = zarn_data_mean(ds, idx, x[i], cov);
		double D = ds->predictor_invlinkfunc(eta, ZARN_MAP_DERIVATIVE, ds->predictor_invlinkfunc_arg, cov);
		logll[i] = (p > 0.0 && p < 1.0 ? k0 + (a - 1.0) * log(p) + (b - 1.0) * log1p(-p) + log(fabs(D)) : -DBL_MAX);
	}

	Free(cov);
	return 0;
}

// ---------------------------------------------------------------------------
// CIRCULARNORMAL and WRAPPEDCAUCHY: the residual y - mu is not wrapped; past
// +-pi the log-density falls off quadratically from its value there.

static const double PI = 3.141592653589793, LOG_2PI = 1.8378770664093456;

// -log(2 pi I0(kappa)) for the last kappa of the thread, with the number of
// evaluations of I0 on this thread.
typedef struct {
	double kappa;
	double log_norm_const;
	int evaluations;
} circular_cache_tp;

static thread_local circular_cache_tp circular_cache = {DBL_MAX, 0.0, 0};

int zarn_circular_normal_evaluations(void)
{
	return circular_cache.evaluations;
}

// The von Mises density of concentration kappa = tau w; I0 enters through its
// scaled form, which does not overflow for large kappa.
int loglikelihood_circular_normal(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], kappa = exp(slot(ds->circular_normal_log_prec)) * ds->circular_normal_weight[idx];
	circular_cache_tp *c = &circular_cache;
	if (gsl_fcmp(kappa, c->kappa, 2.220446049250313e-16) != 0) {
		c->kappa = kappa;
		c->log_norm_const = -(kappa + log(gsl_sf_bessel_I0_scaled(kappa))) - LOG_2PI;
		c->evaluations++;
	}
	if (m < 0) {
		return zarn_loglik_not_served();
	}
	double lnc = c->log_norm_const;
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < m; i++) {
		double f = fabs(y - zarn_data_mean(ds, idx, x[i], cov));
		logll[i] = (f <= PI ? kappa * cos(f) + lnc : zarn_continue_quadratic(lnc - kappa, 0.0, 1.0e8 * kappa, f - PI));
	}

	Free(cov);
	return 0;
}

// The wrapped Cauchy density of mean resultant length r = rho w.
int loglikelihood_wrapped_cauchy(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		return zarn_loglik_not_served();
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], rho = 1.0 / (1.0 + exp(-slot(ds->wrapped_cauchy_rho_intern)));
	double r = rho * ds->wrapped_cauchy_weight[idx], r2 = r * r;
	double lc = log(1.0 - r2) - LOG_2PI, edge = lc - log(1.0 + r2 + 2.0 * r), curv = 1.0e6 * 2.0 * r / ((1.0 - r) * (1.0 - r));
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < m; i++) {
		double f = fabs(y - zarn_data_mean(ds, idx, x[i], cov));
		logll[i] = (f <= PI ? lc - log(1.0 + r2 - 2.0 * r * cos(f)) : zarn_continue_quadratic(edge, 0.0, curv, f - PI));
	}

	Free(cov);
	return 0;
}

// Weight first, then |y| <= 2 pi; max_weight bounds the weight from above.
static void check_circular(zarn_data_section_tp *ds, const char *secname, int ndata, const double *weight,
			   double max_weight, const char *family)
{
	for (int i = 0; i < ndata; i++) {
		if (ds->d[i] == 0.0) {
			continue;
		}
		double y = ds->y[i], w = weight[i];
		if (!(w > 0.0 && w <= max_weight)) {
			zarn_error_general_fmt("%s: %s weight[%1d] = %g is void\n", secname, family, i, w);
		}
		if (!(fabs(y) <= 6.283185307179586)) {
			zarn_error_general_fmt("%s: %s observation y[%1d] = %g is void\n", secname, family, i, y);
		}
	}
}

void zarn_check_circular_normal(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	check_circular(ds, secname, ndata, ds->circular_normal_weight, DBL_MAX, "Circular Normal");
}

void zarn_check_wrapped_cauchy(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	check_circular(ds, secname, ndata, ds->wrapped_cauchy_weight, 1.0, "Wrapped Cauchy");
}

// ---------------------------------------------------------------------------
// LAPLACE: the density N exp(-(t/gamma) log cosh(gamma q) - t epsilon q^2 / 2)
// of the check loss q = alpha r for r = y - mu > 0 and (1 - alpha) |r| else.

static const double LOG2 = 0.6931471805599453;

// Minus the log-density at check loss q >= 0, up to the constant; the log
// cosh in a form that does not overflow.
static double laplace_loss(double q, double t, double gamma, double epsilon)
{
	double a = gamma * q;
	return (t / gamma) * (a - LOG2 + log1p(exp(-2.0 * a))) + 0.5 * t * epsilon * q * q;
}

typedef struct {
	double t, gamma, epsilon;
	gsl_integration_glfixed_table *rule;
} laplace_integrand_tp;

static double laplace_kernel(double q, void *arg)
{
	laplace_integrand_tp *p = (laplace_integrand_tp *) arg;
	return exp(-laplace_loss(q, p->t, p->gamma, p->epsilon));
}

static double laplace_panel(laplace_integrand_tp *p, double a, double b)
{
	gsl_function F = {laplace_kernel, p};
	return gsl_integration_glfixed(&F, a, b, p->rule);
}

// Halves [a, b] until the two halves agree with the whole within tol.
static double laplace_adapt(laplace_integrand_tp *p, double a, double b, double whole, double tol, int depth)
{
	double m = 0.5 * (a + b), l = laplace_panel(p, a, m), r = laplace_panel(p, m, b);
	if (depth == 0 || fabs(l + r - whole) <= tol) {
		return l + r;
	}
	return laplace_adapt(p, a, m, l, tol, depth - 1) + laplace_adapt(p, m, b, r, tol, depth - 1);
}

// The integral of exp(-loss(q)) over q > 0: panels of the length 1/t of the
// exponential tail up to where the kernel falls below 1e-16, each refined
// adaptively.
static double laplace_half_integral(double t, double gamma, double epsilon)
{
	laplace_integrand_tp p = {t, gamma, epsilon, gsl_integration_glfixed_table_alloc(10)};
	double h = 1.0 / t;
	int npanel = 1;
	while (npanel < 100000 && laplace_kernel(npanel * h, &p) >= 1.0e-16) {
		npanel++;
	}
	double *part = Calloc(npanel, double), coarse = 0.0;
	for (int k = 0; k < npanel; k++) {
		part[k] = laplace_panel(&p, k * h, (k + 1) * h);
		coarse += part[k];
	}
	double sum = 0.0, tol = 1.0e-15 * coarse;
	for (int k = 0; k < npanel; k++) {
		sum += laplace_adapt(&p, k * h, (k + 1) * h, part[k], tol, 30);
	}
	Free(part);
	gsl_integration_glfixed_table_free(p.rule);
	return sum;
}

// The keys of the last constant of the thread (-1 before the first use) and
// the number of integrations on this thread.
typedef struct {
	double alpha, gamma, epsilon, t;
	double norm_const;
	int integrations;
} laplace_cache_tp;

static thread_local laplace_cache_tp laplace_cache = {-1.0, -1.0, -1.0, -1.0, 1.0, 0};

int zarn_laplace_integrations(void)
{
	return laplace_cache.integrations;
}

// Each side is the half integral in q = o u divided by its weight o, so the
// mass is I/alpha + I/(1 - alpha).
double laplace_likelihood_normalising_constant(double alpha, double gamma, double t, double epsilon)
{
	laplace_cache_tp *c = &laplace_cache;
	if (alpha != c->alpha || gamma != c->gamma || t != c->t || epsilon != c->epsilon) {
		double I = laplace_half_integral(t, gamma, epsilon);
		c->alpha = alpha;
		c->gamma = gamma;
		c->t = t;
		c->epsilon = epsilon;
		c->norm_const = alpha * (1.0 - alpha) / I;
		c->integrations++;
	}
	return c->norm_const;
}

int loglikelihood_laplace(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	if (m < 0) {
		return zarn_loglik_not_served();
	}

	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double y = ds->y[idx], t = exp(slot(ds->log_tau)) * ds->laplace_weight[idx];
	double alpha = ds->laplace_alpha, gamma = ds->laplace_gamma, epsilon = ds->laplace_epsilon;
	double lN = log(laplace_likelihood_normalising_constant(alpha, gamma, t, epsilon));
	double *cov = zarn_link_covariates_row(ds, idx);

	for (int i = 0; i < m; i++) {
		double r = y - zarn_data_mean(ds, idx, x[i], cov);
		double q = (r > 0.0 ? alpha * r : (1.0 - alpha) * fabs(r));
		logll[i] = lN - laplace_loss(q, t, gamma, epsilon);
	}

	Free(cov);
	return 0;
}

void zarn_check_laplace(zarn_data_section_tp *ds, const char *secname, int ndata)
{
	zarn_check_weights(ds, ds->laplace_weight, secname, ndata, "Laplace");
}

static double laplace_key(zarn_tp *mb, dictionary *ini, const char *secname, const char *key, double dflt)
{
	double v = zarn_get_double(ini, secname, key, dflt);
	if (mb->verbose) {
		printf("\t\t%s=[%g]\n", key, v);
	}
	return v;
}

// The prior of log tau, then alpha, epsilon and gamma, which the tail of the
// density and its constant need in range: 0 < alpha < 1, epsilon >= 0,
// gamma > 0.
static int laplace_read_prior(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *dflt)
{
	const char *secname = iniparser_getsecname(ini, sec);
	zarn_read_prior(mb, ini, sec, prior, dflt);

	zarn_data_section_tp *ds = &mb->data_sections[mb->nds - 1];
	ds->laplace_alpha = laplace_key(mb, ini, secname, "alpha", 0.5);
	ds->laplace_epsilon = laplace_key(mb, ini, secname, "epsilon", 0.01);
	ds->laplace_gamma = laplace_key(mb, ini, secname, "gamma", 1.0);
	if (!(ds->laplace_alpha > 0.0 && ds->laplace_alpha < 1.0)) {
		zarn_error_general_fmt("zarn_parse_data: section [%s]: alpha = %g, but it must be between 0 and 1",
				       secname, ds->laplace_alpha);
	}
	if (!(ds->laplace_epsilon >= 0.0 && isfinite(ds->laplace_epsilon))) {
		zarn_error_general_fmt("zarn_parse_data: section [%s]: epsilon = %g, but it must be 0 or greater",
				       secname, ds->laplace_epsilon);
	}
	if (!(ds->laplace_gamma > 0.0 && isfinite(ds->laplace_gamma))) {
		zarn_error_general_fmt("zarn_parse_data: section [%s]: gamma = %g, but it must be greater than 0",
				       secname, ds->laplace_gamma);
	}
	return 0;
}

int zarn_parse_laplace(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	const zarn_theta_def_tp def = {"INITIAL", "FIXED", NAN, laplace_read_prior, "LOGGAMMA", map_tau_laplace, NULL,
				       "log tau for laplace observations", "tau for laplace observations", "%s-parameter",
				       "\t\tinitialise log_tau[%g]\n", NULL};
	ds->log_tau = zarn_data_theta(mb, ini, sec, &def, &ds->fixed, &ds->prior, &ds->data_ntheta);
	return 0;
}
