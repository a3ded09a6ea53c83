// The prior densities of hyperparameters. Each returns the log density of the
// internal-scale value, the log Jacobian of the map to the user scale
// included; the penalised-complexity (PC) priors put an exponential prior on
// the distance sqrt(2 KLD) of a model from its simpler base model.
//
// The densities keep no state, apart from the once-per-process notice of
// PCCOR0, and allocate what they need per call: they run on every engine
// thread at once.
#include <math.h>
#include <omp.h>
#include <stdio.h>

#include <atomic>
#include <vector>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_sf_psi.h>

#include "error-handler.h"
#include "lapack-interface.h"
#include "utils.h"
#include "zarn-priors.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// log(1 + e^x) without overflow.
static double log1pexp(double x)
{
	return (x > 0.0 ? x + log1p(exp(-x)) : log1p(exp(x)));
}

// log of map_phi's derivative, log(2 e^x / (1 + e^x)^2); also log(1 - rho^2) - log 2.
static double log_dphi(double x)
{
	return M_LN2 - fabs(x) - 2.0 * log1p(exp(-fabs(x)));
}

// Ends the run for a density that cannot be evaluated; fn names the prior.
[[noreturn]] static void prior_stop(const char *fn, const char *what, double value)
{
	char *msg = NULL;
	Pronvek_sprintf(&msg, "%s: %s [%g]", fn, what, value);
	zarn_error_general(msg);
}

double priorfunc_gamma(double *v, double *parameters)
{
	double a = parameters[0], b = parameters[1], x = *v;

	if (x < 0.0) {
		return -INFINITY;
	}
	if (a == 1.0) {
		return -b * x + log(b);
	}
	if (x == 0.0) {
		return (a > 1.0 ? -INFINITY : INFINITY);
	}
	return (a - 1.0) * log(b * x) - b * x - gsl_sf_lngamma(a) + log(b);
}

double priorfunc_normal(double *v, double *parameters)
{
	double m = parameters[0], tau = parameters[1], d = *v - m;

	// The log of the density, formed directly so that it stays finite where the density underflows.
	return -0.5 * (M_LNPI + M_LN2) + 0.5 * log(tau) - 0.5 * tau * d * d;
}

double priorfunc_beta(double *v, double *parameters)
{
	double a = parameters[0], b = parameters[1], x = *v;

	return (a - 1.0) * log(x) + (b - 1.0) * log1p(-x) - gsl_sf_lnbeta(a, b);
}

double priorfunc_flat(double *, double *)
{
	return 0.0;
}

double priorfunc_logflat(double *x, double *)
{
	return *x;
}

double priorfunc_logiflat(double *x, double *)
{
	return -*x;
}

double priorfunc_loggamma(double *x, double *parameters)
{
	double a = parameters[0], b = parameters[1];

	// gamma(e^x; a, b) + x, arranged so that it stays finite where e^x underflows.
	return a * *x + a * log(b) - b * exp(*x) - gsl_sf_lngamma(a);
}

double priorfunc_gaussian(double *x, double *parameters)
{
	return priorfunc_normal(x, parameters);
}

double priorfunc_minuslogsqrtruncnormal(double *x, double *parameters)
{
	double m = parameters[0], tau = parameters[1];
	double s = exp(-0.5 * *x);

	// s is normal (m, tau) truncated to s > 0; log|ds/dx| = log(s/2).
	return priorfunc_normal(&s, parameters) - log(gsl_cdf_gaussian_Q(-m, 1.0 / sqrt(tau))) - 0.5 * *x - M_LN2;
}

double priorfunc_mvnorm(double *x, double *parameters)
{
	int n = (int) parameters[0];
	if (n <= 0) {
		return 0.0;
	}
	double *mean = parameters + 1, *Q = parameters + 1 + n;

	double *chol = NULL, logdet = 0.0;
	if (Pronvek_comp_chol_general(&chol, Q, n, &logdet, Pronvek_ERR_NOT_POSDEF) != Pronvek_SUCCESS) {
		zarn_error_general("priorfunc_mvnorm: the precision matrix is not positive definite");
	}
	Free(chol);

	std::vector<double> d(n);
	for (int i = 0; i < n; i++) {
		d[i] = x[i] - mean[i];
	}
	double q = 0.0;
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			q += d[i] * Q[i * n + j] * d[j];
		}
	}
	return -0.5 * n * (M_LNPI + M_LN2) + 0.5 * logdet - 0.5 * q;
}

double priorfunc_betacorrelation(double *x, double *parameters)
{
	double a = parameters[0], b = parameters[1];

	// Beta (a, b) of p = L(x) with |dp/dx| = p (1 - p): the log density is a log p + b log(1 - p) - log B(a, b).
	double lp = -log1pexp(-*x), lq = lp - *x;
	return a * lp + b * lq - gsl_sf_lnbeta(a, b);
}

double priorfunc_logitbeta(double *x, double *parameters)
{
	return priorfunc_betacorrelation(x, parameters);
}

double priorfunc_jeffreys_df_student_t(double *x, double *)
{
	double nu = exp(*x) + 2.0;
	double info = gsl_sf_psi_1(nu / 2.0) - gsl_sf_psi_1((nu + 1.0) / 2.0) - 2.0 * (nu + 3.0) / (nu * gsl_pow_2(nu + 1.0));

	return 0.5 * log(nu / (nu + 3.0)) + 0.5 * log(info) + 0.2593883206641343 + *x;
}

double priorfunc_pc_prec(double *x, double *parameters)
{
	double u = parameters[0], alpha = parameters[1];
	double lambda = -log(alpha) / u;

	return log(lambda / 2.0) - lambda * exp(-*x / 2.0) - *x / 2.0;
}

double priorfunc_pc_dof(double *x, double *parameters)
{
	double u = parameters[0], alpha = parameters[1];
	double nu = exp(*x) + 2.0;
	double lambda = -log(alpha) / zarn_pcp_dof_d(u);

	// Five-point derivative of the distance, kept clear of nu = 2.
	double h = 0.001 * sqrt(nu);
	if (nu - 2.0 * h < 2.003) {
		h = (nu - 2.003) / 2.0;
	}
	double dm2 = zarn_pcp_dof_d(nu - 2.0 * h), dm1 = zarn_pcp_dof_d(nu - h), d = zarn_pcp_dof_d(nu);
	double dp1 = zarn_pcp_dof_d(nu + h), dp2 = zarn_pcp_dof_d(nu + 2.0 * h);
	double D = (dm2 / 12.0 - 2.0 * dm1 / 3.0 + 2.0 * dp1 / 3.0 - dp2 / 12.0) / h;

	return log(lambda) - lambda * d + log(fabs(D)) + *x;
}

double priorfunc_pc_cor0(double *x, double *parameters)
{
	static std::atomic<int> notice_shown(0);
	const double tiny = 1.1920928955078125e-07;      // 2^-23
	double u = parameters[0], alpha = parameters[1];

	double rho = map_phi(*x, ZARN_MAP_FORWARD, NULL);
	double log_1mrho2 = M_LN2 + log_dphi(*x);
	double d = sqrt(-log_1mrho2);

	double lambda;
	if (alpha > 0.0 && alpha < 1.0) {
		lambda = -log(alpha) / sqrt(-log1p(-u * u));
	} else {
		lambda = u;
		if (!notice_shown.exchange(1)) {
			printf("\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(), __FILE__, __LINE__, __func__,
			       "*****************************  USING lambda = u **********************************");
			fflush(stdout);
		}
	}

	// The exponential density of d covers rho and -rho: each sign takes half of it.
	return log(lambda) - lambda * d + log(fabs(rho) + tiny) - log_1mrho2 - log(tiny + d) + log_dphi(*x) - M_LN2;
}

// The rate of the PCCOR1 prior: the root of g(lambda) = (1 - exp(-lambda sqrt(1 - u))) / (1 - exp(-lambda sqrt(2))) - alpha.
static double pc_cor1_lambda(double u, double alpha)
{
	const int max_steps = 1000;
	double a = sqrt(1.0 - u);
	auto g = [&](double lambda) {
		return expm1(-lambda * a) / expm1(-lambda * M_SQRT2) - alpha;
	};

	double lambda = 1.0, sqrt_eps = Pronvek_eps(0.5), h = Pronvek_eps(1.0 / 3.0);
	int steps = 0;
	if (g(lambda) > 0.0) {
		while (g(lambda) > 0.0) {
			lambda /= 1.1;
			if (++steps >= max_steps) {
				prior_stop("priorfunc_pc_cor1", "no bracket of lambda in 1000 steps; lambda", lambda);
			}
		}
	} else {
		while (g(lambda) < 0.0 && lambda >= sqrt_eps) {
			lambda *= 1.1;
			if (++steps >= max_steps) {
				prior_stop("priorfunc_pc_cor1", "no bracket of lambda in 1000 steps; lambda", lambda);
			}
		}
	}

	double previous = -1.0;
	steps = 0;
	while (fabs(lambda - previous) > sqrt_eps) {
		previous = lambda;
		lambda -= g(lambda) / ((g(lambda + h) - g(lambda - h)) / (2.0 * h));
		if (!(lambda > 0.0 && lambda < INFINITY)) {
			// g is flat to rounding: the step is not defined.
			prior_stop("priorfunc_pc_cor1", "Newton's method for lambda failed; alpha is too close to 1 for u; lambda",
				   lambda);
		}
		if (++steps >= max_steps) {
			prior_stop("priorfunc_pc_cor1", "Newton's method did not converge in 1000 steps; lambda", lambda);
		}
	}
	return lambda;
}

double priorfunc_pc_cor1(double *x, double *parameters)
{
	double u = parameters[0], alpha = parameters[1];

	if (!(u > -1.0 && u < 1.0 && alpha > sqrt((1.0 - u) / 2.0) && alpha < 1.0)) {
		zarn_error_general("Wrong cor1 prior-parameters. We must have alpha > sqrt((1-u)/2); see the documentation.");
	}
	double lambda = pc_cor1_lambda(u, alpha);

	// m = sqrt(1 - rho) with 1 - rho = 2 / (1 + e^x).
	double log_m = 0.5 * (M_LN2 - log1pexp(*x));
	double m = exp(log_m);
	return log(lambda) - lambda * m - log(-expm1(-M_SQRT2 * lambda)) - M_LN2 - log_m + log_dphi(*x);
}

double priorfunc_pc_ar(double *x, double *parameters)
{
	double lambda = parameters[0];
	int p = (int) parameters[1];

	if (p < 0) {
		prior_stop("priorfunc_pc_ar", "the order of the autoregression is not set: p =", p);
	}
	if (p == 0) {
		return 0.0;
	}

	std::vector<double> work(3 * (size_t) p);
	double *psi = work.data(), *d = psi + p, *w = d + p;
	double jacobian = 0.0;
	for (int i = 0; i < p; i++) {
		psi[i] = ar_map_pacf(x[i], ZARN_MAP_FORWARD, NULL);
		double dpsi = ar_map_pacf(x[i], ZARN_MAP_DERIVATIVE, NULL);
		// For this map 1 - psi^2 = 2 dpsi/dx, which keeps its precision where psi rounds to +-1.
		double one_m_psi2 = 2.0 * dpsi;
		if (!(one_m_psi2 > 0.0)) {
			return -INFINITY;      // an infinite distance
		}
		d[i] = -log(one_m_psi2);
		w[i] = 0.5;
		double s = (gsl_fcmp(psi[i], 0.0, GSL_DBL_EPSILON) == 0 ? GSL_DBL_EPSILON : psi[i]);
		jacobian += log(fabs(s / one_m_psi2)) + log(fabs(dpsi));
	}
	return zarn_pc_simplex_d(d, w, p, lambda) + jacobian;
}

double priorfunc_ref_ar(double *x, double *parameters)
{
	int p = (int) parameters[0];

	if (p < 0 || p > 3) {
		prior_stop("priorfunc_ref_ar", "the order must be 0, 1, 2 or 3: p =", p);
	}

	// log(1 - psi^2) and the Jacobian of psi = map_phi(x), both from log_dphi.
	double sum = 0.0, jacobian = 0.0;
	for (int i = 0; i < p; i++) {
		sum += M_LN2 + log_dphi(x[i]);
		jacobian += log_dphi(x[i]);
	}
	switch (p) {
	case 1:
		return -1.1447298858494002 - 0.5 * sum + jacobian;
	case 2:
		return -2.2894597716988003 - 0.5 * sum + jacobian;
	case 3: {
		double psi2 = map_phi(x[2], ZARN_MAP_FORWARD, NULL);
		return -2.4027884570058036 - 0.5 * sum - M_PI * psi2 * psi2 + jacobian;
	}
	default:
		return 0.0;
	}
}

double priorfunc_pc_spde_ga(double *x, double *parameters)
{
	double l1 = -parameters[0] * log(parameters[1]), l2 = -log(parameters[3]) / parameters[2];

	return log(l1) - x[0] - l1 * exp(-x[0]) + log(l2) + x[1] - l2 * exp(x[1]);
}

double priorfunc_wishart1d(double *x, double *parameters)
{
	double p[2] = {parameters[0] / 2.0, parameters[1] / 2.0};
	return priorfunc_gamma(x, p);
}

double priorfunc_invalid(double *, double *)
{
	zarn_error_general("Prior 'invalid' is used, but it is not ment to be.");
}
