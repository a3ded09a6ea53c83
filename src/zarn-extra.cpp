// The joint hyperparameter prior: the walk of one call of extra over the
// model in the order the parsers registered the hyperparameters (UPDATE
// density or R joint prior, predictor, likelihood sections, linear effects,
// latent components; then the linear combinations that are nodes), the prior
// evaluation shared by every piece of the walk, and the R-interface entry
// points, which are not built.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <gsl/gsl_blas.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-extra.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// First call of the R joint prior in this process (unguarded: the R path
// stops at its first call).
static int jp_first_call = 1;

double extra(double *theta, int ntheta, void *arg)
{
	zarn_tp *mb = (zarn_tp *) arg;
	double val = 0.0;
	int count = 0;

	if (mb->update) {
		val = zarn_update_density(theta, mb->update);
	}
	if (mb->jp) {
		ZARN_EXTRA_ASSERT(!(mb->update));
		if (jp_first_call) {
			char *env = NULL;
			Pronvek_sprintf(&env, "R_HOME=%s", mb->jp->R_HOME);
			my_setenv(env, 0);
			Pronvek_free(env, __FILE__, __func__, __LINE__, Pronvek_source_id);
			if (mb->jp->RData) {
				zarn_R_load(mb->jp->RData);
			}
			zarn_R_source(mb->jp->Rfile);
			jp_first_call = 0;
		}
		int n_out = 0;
		double *lprior = NULL;
		zarn_R_funcall1(&n_out, &lprior, mb->jp->func, ntheta, theta);
	}
	int evaluate = (mb->update == NULL && mb->jp == NULL);

	// The linear predictor and its extra A part
	double lp;
	if (mb->predictor_fixed || mb->fixed_mode) {
		lp = mb->predictor_log_prec[Pronvek_thread_id][0];
	} else {
		lp = zarn_extra_take(theta, ntheta, &count);
		if (evaluate) {
			val += zarn_extra_prior(&mb->predictor_prior, &lp, "the predictor", 0);
		}
	}
	val += mb->predictor_n * (0.5 * lp - ZARN_LOG_NORMC_GAUSSIAN);
	if (mb->predictor_m > 0) {
		val += mb->predictor_m * (0.5 * log(mb->predictor_Aext_precision) - ZARN_LOG_NORMC_GAUSSIAN);
	}

	if (mb->data_ntheta_all) {
		val += zarn_extra_data(mb, theta, ntheta, &count, evaluate);
	}

	// Linear effects: the N(m, 1/p) density at 0; p = 0, p < 0 and NaN add nothing
	for (int j = 0; j < mb->nlinear; j++) {
		double p = mb->linear_precision[j];
		if (p > 0.0) {
			double m = mb->linear_mean[j];
			val += 0.5 * log(p) - ZARN_LOG_NORMC_GAUSSIAN - 0.5 * p * m * m;
		}
	}

	for (int i = 0; i < mb->nf; i++) {
		val += zarn_extra_latent(mb, i, theta, ntheta, &count, evaluate);
	}

	// Linear combinations that are nodes: z_j ~ N(w_j^T x, 1/q_j) given x
	if (!mb->lc_derived_only) {
		for (int j = 0; j < mb->nlc; j++) {
			val += 0.5 * log(mb->lc_prec[j]) - ZARN_LOG_NORMC_GAUSSIAN;
		}
	}

	ZARN_EXTRA_ASSERT((count == mb->ntheta) && (count == ntheta));
	return val;
}

double zarn_extra_take(double *theta, int ntheta, int *count)
{
	if (*count >= ntheta) {
		// too few entries: the same stop as the check at the end of the walk
		fprintf(stderr, "%s:%d: extra: Assertion `(count == mb->ntheta) && (count == ntheta)' failed.\n", __FILE__,
			__LINE__);
		abort();
	}
	return theta[(*count)++];
}

double zarn_extra_prior(zarn_prior_tp *p, double *v, const char *what, int index)
{
	if (p->priorfunc) {
		return p->priorfunc(v, p->parameters);
	}
	if (p->expression) {
		return zarn_eval(p->expression, v);
	}
	char *msg = NULL;
	Pronvek_sprintf(&msg, "The free hyperparameter %1d of %s has no prior density (prior NONE).", index, what);
	zarn_error_general(msg);
}

// ---------------------------------------------------------------------------
// The R interface is not built.

[[noreturn]] static void no_R(void)
{
	fprintf(stderr, "\n\n\n\t*** ERROR ***: The R-interface was not enabled at compile time: please recompile.\n\n\n");
	abort();
}

void zarn_R_init(void)
{
	no_R();
}

void zarn_R_exit(void)
{
	no_R();
}

void zarn_R_load(const char *filename)
{
	(void) filename;
	no_R();
}

void zarn_R_source(const char *filename)
{
	(void) filename;
	no_R();
}

void zarn_R_funcall1(int *n_out, double **values, const char *function, int n, double *x)
{
	(void) n_out, (void) values, (void) function, (void) n, (void) x;
	no_R();
}

void zarn_R_funcall2(int *n_out, double **values, const char *function, const char *tag, int n, double *x)
{
	(void) n_out, (void) values, (void) function, (void) tag, (void) n, (void) x;
	no_R();
}
