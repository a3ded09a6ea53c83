// Sinh-arcsinh random effects: the moments of X = sinh((asinh Z + epsilon) / delta),
// the admissible (skewness, kurtosis) region, and the fit of (epsilon, delta)
// to a skewness and kurtosis by scaled Levenberg-Marquardt (GSL's lmsder).
//
// The moments follow from E cosh(q asinh Z) and E sinh(q asinh Z), which are
// e^(1/4) / sqrt(8 pi) (K_{(q+1)/2}(1/4) + K_{|q-1|/2}(1/4)) and 0 (Jones and
// Pewsey, Sinh-arcsinh distributions, Biometrika 2009).
//
// The fit keeps, per slot (thread number in its team, engine thread id), its
// last request and result; the slot table is made once for the process.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_multifit_nlin.h>

#include "bessel.h"
#include "error-handler.h"
#include "openmp.h"
#include "re.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The admissible region lies above kurt = (skew / 0.8)^2 + 2.15.
int re_valid_skew_kurt(double *dist, double skew, double kurt)
{
	double boundary = re_valid_kurt(skew);
	int valid = (kurt > boundary);

	if (dist) {
		*dist = (valid ? 0.0 : fabs(kurt - boundary));
	}
	return valid;
}

double re_valid_kurt(double skew)
{
	return gsl_pow_2(skew / 0.8) + 2.15;
}

double re_valid_skew(double kurt)
{
	return (kurt > 2.15 ? 0.08 * sqrt(100.0 * kurt - 215.0) : NAN);
}

// E cosh(q asinh Z) for q >= 0, from K at argument 1/4.
static double sas_P(double q)
{
	// e^(1/4) / sqrt(8 pi)
	return 0.2561260139134037 * (bessel_Knu((q + 1.0) / 2.0, 0.25) + bessel_Knu(fabs(q - 1.0) / 2.0, 0.25));
}

// The raw moments E X^k, k = 1..nmom (nmom 2 or 4), in m[0..nmom-1].
static void sas_moments(double *m, int nmom, double epsilon, double delta)
{
	double e = epsilon / delta, P1 = sas_P(1.0 / delta), P2 = sas_P(2.0 / delta);

	m[0] = sinh(e) * P1;
	m[1] = (cosh(2.0 * e) * P2 - 1.0) / 2.0;
	if (nmom > 2) {
		m[2] = (sinh(3.0 * e) * sas_P(3.0 / delta) - 3.0 * sinh(e) * P1) / 4.0;
		m[3] = (cosh(4.0 * e) * sas_P(4.0 / delta) - 4.0 * cosh(2.0 * e) * P2 + 3.0) / 8.0;
	}
}

int re_sas_skew_kurt(double *skew, double *kurt, double epsilon, double delta)
{
	double m[4];

	sas_moments(m, 4, epsilon, delta);
	double m1 = m[0], m2 = m[1], m3 = m[2], m4 = m[3], v = m2 - m1 * m1;
	if (skew) {
		*skew = (m3 - 3.0 * m1 * m2 + 2.0 * gsl_pow_3(m1)) / pow(v, 1.5);
	}
	if (kurt) {
		*kurt = (m4 - 4.0 * m1 * m3 + 6.0 * m1 * m1 * m2 - 3.0 * gsl_pow_4(m1)) / gsl_pow_2(v);
	}
	return 0;
}

int re_sas_f(const gsl_vector *x, void *params, gsl_vector *f)
{
	double *target = (double *) params, skew, kurt;

	re_sas_skew_kurt(&skew, &kurt, gsl_vector_get(x, 0), exp(gsl_vector_get(x, 1)));
	gsl_vector_set(f, 0, skew - target[0]);
	gsl_vector_set(f, 1, kurt - target[1]);
	return GSL_SUCCESS;
}

int re_sas_df(const gsl_vector *x, void *params, gsl_matrix *J)
{
	double h = Pronvek_eps(1.0 / 3.0);
	(void) params;

	for (size_t j = 0; j < 2; j++) {
		double up[2] = { gsl_vector_get(x, 0), gsl_vector_get(x, 1) }, down[2] = { up[0], up[1] };
		double skew_up, kurt_up, skew_down, kurt_down;
		up[j] += h;
		down[j] -= h;
		re_sas_skew_kurt(&skew_up, &kurt_up, up[0], exp(up[1]));
		re_sas_skew_kurt(&skew_down, &kurt_down, down[0], exp(down[1]));
		gsl_matrix_set(J, 0, j, 0.5 * (skew_up - skew_down) / h);
		gsl_matrix_set(J, 1, j, 0.5 * (kurt_up - kurt_down) / h);
	}
	return GSL_SUCCESS;
}

int re_sas_fdf(const gsl_vector *x, void *params, gsl_vector *f, gsl_matrix *J)
{
	re_sas_f(x, params, f);
	re_sas_df(x, params, J);
	return GSL_SUCCESS;
}

// Fits (epsilon, log delta) to target = (skewness, kurtosis) from (0, 0) and
// writes the last iterate to sol. Returns 0 when the residual norm is at most
// 1e-5, else 1 (so also for a NaN norm).
static int sas_fit(double *sol, const double *target)
{
	double par[2] = { target[0], target[1] }, norm;
	int err;

	sol[0] = sol[1] = 0.0;
	if (!isfinite(target[0]) || !isfinite(target[1])) {
		// No finite variable has such moments; the solver would only iterate on NaN.
		return 1;
	}

	gsl_multifit_fdfsolver *s = gsl_multifit_fdfsolver_alloc(gsl_multifit_fdfsolver_lmsder, 2, 2);
	gsl_multifit_function_fdf fdf;
	memset(&fdf, 0, sizeof(fdf));		       // GSL 2.x keeps evaluation counters in it
	fdf.f = re_sas_f;
	fdf.df = re_sas_df;
	fdf.fdf = re_sas_fdf;
	fdf.n = 2;
	fdf.p = 2;
	fdf.params = par;
	gsl_vector_view x0 = gsl_vector_view_array(sol, 2);
	gsl_multifit_fdfsolver_set(s, &fdf, &x0.vector);

	for (int iter = 0; iter < 1000; iter++) {
		if (gsl_multifit_fdfsolver_iterate(s) != GSL_SUCCESS) {
			break;
		}
		if (gsl_multifit_test_delta(s->dx, s->x, 1e-6, 1e-6) != GSL_CONTINUE) {
			break;
		}
	}

	norm = gsl_blas_dnrm2(s->f);
	err = (norm <= 1e-5 ? 0 : 1);
	if (err && re_valid_skew_kurt(NULL, target[0], target[1])) {
		fprintf(stderr, "SHASH fail to fit target skew=%g kurt=%g err=%g, but VALID FAIL!\n", target[0], target[1], norm);
	}
	sol[0] = gsl_vector_get(s->x, 0);
	sol[1] = gsl_vector_get(s->x, 1);
	gsl_multifit_fdfsolver_free(s);
	return err;
}

// The fit cache: per slot the last request (skewness, kurtosis), its result
// (epsilon, log delta) and error flag; cache_m x cache_m slots, all zero at first.
static std::atomic<int> cache_made(0);
static long cache_m = 0;
static double **cache_in = NULL, **cache_out = NULL;
static int *cache_err = NULL;

static void make_cache(void)
{
#pragma omp critical
	{
		if (!cache_made.load(std::memory_order_relaxed)) {
			long m = Pronvek_MAX_THREADS(), n = m * m;
			cache_in = Calloc(n, double *);
			cache_out = Calloc(n, double *);
			cache_err = Calloc(n, int);
			for (long i = 0; i < n; i++) {
				cache_in[i] = Calloc(2, double);
				cache_out[i] = Calloc(2, double);
			}
			cache_m = m;
			cache_made.store(1, std::memory_order_release);
		}
	}
}

int re_sas_fit_parameters(re_sas_param_tp *param, double *mean, double *prec, double *skew, double *kurt)
{
	double key[2], sol[2], m[2];
	long slot;
	int err, use_cache;

	if (!((!skew && !kurt) || (skew && kurt))) {
		fflush(stdout);
		fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__, __func__,
			"(!skew && !kurt) || (skew && kurt)");
		abort();
	}
	if (!cache_made.load(std::memory_order_acquire)) {
		make_cache();
	}

	key[0] = (skew ? *skew : 0.0);
	key[1] = (kurt ? *kurt : 3.0);
	// A team larger than the slot table gets no slot: it fits every time.
	slot = omp_get_thread_num() + cache_m * Pronvek_thread_id;
	use_cache = (omp_get_thread_num() < cache_m && Pronvek_thread_id >= 0 && Pronvek_thread_id < cache_m);

	if (use_cache && memcmp(cache_in[slot], key, sizeof(key)) == 0) {
		memcpy(sol, cache_out[slot], sizeof(sol));
		err = cache_err[slot];
	} else if (!skew) {
		sol[0] = sol[1] = 0.0;
		err = 0;
	} else {
		err = sas_fit(sol, key);
	}

	double sqrt_prec = sqrt(*prec), delta = exp(sol[1]);
	sas_moments(m, 2, sol[0], delta);
	double sd = sqrt(m[1] - m[0] * m[0]);
	param->sigma = 1.0 / (sqrt_prec * sd);
	param->mu = *mean - m[0] / (sqrt_prec * sd);
	param->delta = delta;
	param->epsilon = sol[0];

	if (use_cache) {
		memcpy(cache_in[slot], key, sizeof(key));
		memcpy(cache_out[slot], sol, sizeof(sol));
		cache_err[slot] = err;
	}
	return err;
}
