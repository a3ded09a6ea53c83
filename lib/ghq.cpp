// Gauss-Hermite nodes and weights by Newton's method on the recurrence of the
// orthonormal Hermite polynomials, with the asymptotic initial guesses of
// Press, Teukolsky, Vetterling and Flannery, Numerical Recipes (2nd ed., 1992,
// section 4.5). Rules for the standard normal weight are cached per thread in
// two int-keyed maps (nodes and weights, keyed by n) that only grow.
#include <math.h>

#include "error-handler.h"
#include "ghq.h"
#include "hash.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Per-thread cache; plain __thread data needs no initialisation wrapper.
static __thread int ghq_cache_ready = 0;
static __thread map_ivp ghq_node_cache;
static __thread map_ivp ghq_weight_cache;

int Pronvek_ghq(double **nodes, double **weights, int n)
{
	Pronvek_ASSERT_RETURN(n > 0, Pronvek_ERR_ARG);

	if (!ghq_cache_ready) {
		map_ivp_init_hint(&ghq_node_cache, 64);
		map_ivp_init_hint(&ghq_weight_cache, 64);
		ghq_cache_ready = 1;
	}

	void **pptr = map_ivp_ptr(&ghq_node_cache, n);
	if (pptr) {
		if (nodes) {
			*nodes = (double *) *pptr;
		}
		if (weights) {
			pptr = map_ivp_ptr(&ghq_weight_cache, n);
			Pronvek_ASSERT_RETURN(pptr, Pronvek_ERR_INTERNAL);
			*weights = (double *) *pptr;
		}
		return Pronvek_SUCCESS;
	}

	double *x = Calloc(n, double);
	double *w = Calloc(n, double);
	int rc = Pronvek_ghq__intern(x, w, n);
	if (rc != Pronvek_SUCCESS) {
		Free(x);
		Free(w);
		Pronvek_ERROR(rc);
		return rc;
	}

	// From the weight exp(-x^2) to the standard normal density.
	for (int i = 0; i < n; i++) {
		x[i] *= 1.4142135623730951;
		w[i] *= 0.5641895835477564;
	}
	Pronvek_qsorts(x, (size_t) n, sizeof(double), w, sizeof(double), NULL, 0, Pronvek_dcmp);
	map_ivp_set(&ghq_node_cache, n, (void *) x);
	map_ivp_set(&ghq_weight_cache, n, (void *) w);
	if (nodes) {
		*nodes = x;
	}
	if (weights) {
		*weights = w;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_ghq_abscissas(double **nodes, int n)
{
	return Pronvek_ghq(nodes, NULL, n);
}

int Pronvek_ghq_weights(double **weights, int n)
{
	return Pronvek_ghq(NULL, weights, n);
}

int Pronvek_ghq__intern(double *x, double *w, int n)
{
	Pronvek_ASSERT_RETURN(n < 199, Pronvek_ERR_ARG);

	const double pim4 = 0.7511255444649425;	       // pi^(-1/4)
	int m = (n + 1) / 2;
	double z = 0.0;

	for (int i = 1; i <= m; i++) {
		if (i == 1) {
			z = sqrt((double) (2 * n + 1)) - 1.85575 * pow((double) (2 * n + 1), -0.16667);
		} else if (i == 2) {
			z = z - 1.14 * pow((double) n, 0.426) / z;
		} else if (i == 3) {
			z = 1.86 * z - 0.86 * x[0];
		} else if (i == 4) {
			z = 1.91 * z - 0.91 * x[1];
		} else {
			z = 2.0 * z - x[i - 3];
		}

		double pp = 0.0;
		int its;
		for (its = 1; its <= 500; its++) {
			double p1 = pim4, p2 = 0.0;
			for (int j = 1; j <= n; j++) {
				double p3 = p2;
				p2 = p1;
				p1 = z * sqrt(2.0 / j) * p2 - sqrt((double) (j - 1) / j) * p3;
			}
			// p1 is the orthonormal polynomial of degree n at z, p2 that of degree n - 1.
			pp = sqrt(2.0 * n) * p2;
			double z1 = z;
			z = z1 - p1 / pp;
			if (fabs(z - z1) <= 3e-14) {
				break;
			}
		}
		Pronvek_ASSERT_RETURN(its <= 500, Pronvek_ERR_INTERNAL);

		x[i - 1] = z;
		x[n - i] = -z;
		if (w) {
			w[i - 1] = 2.0 / (pp * pp);
			w[n - i] = w[i - 1];
		}
	}
	return Pronvek_SUCCESS;
}
