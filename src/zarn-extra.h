// The joint hyperparameter prior: the callback that the engine calls for
// every hyperparameter vector, the walk of the model in registration order,
// and the pieces it is made of (likelihood sections, group block, the cases
// of the latent components).
#ifndef ZARN_EXTRA_H
#define ZARN_EXTRA_H

#include <stdio.h>
#include <stdlib.h>

#include "zarn-eval.h"
#include "zarn-ffield.h"
#include "zarn-model.h"

// Stops the process when cond fails, in every build type, naming cond.
#define ZARN_EXTRA_ASSERT(cond) \
	do { \
		if (!(cond)) { \
			fprintf(stderr, "%s:%d: extra: Assertion `%s' failed.\n", __FILE__, __LINE__, #cond); \
			abort(); \
		} \
	} while (0)

// log sqrt(2 pi)
#define ZARN_LOG_NORMC_GAUSSIAN 0.9189385332046728

// The log joint prior of theta (internal scale): the log prior of every free
// hyperparameter plus the log density at zero of every Gaussian part of the
// model, theta read in registration order.
//   theta  : ntheta values, the free hyperparameters
//   arg    : the model record (zarn_tp *); read only
// Returns the value; a walk that does not consume exactly ntheta entries, or
// equally mb->ntheta, stops the process. Safe on several threads at once.
double extra(double *theta, int ntheta, void *arg);

// The log density of theta (u->ntheta values, internal scale) under the
// earlier fit's posterior (UPDATE, zarn-update.cpp); u is read only. 0 when
// there are no hyperparameters.
double zarn_update_density(double *theta, zarn_update_tp *u);

// log det of the n x n cyclic AR(1) structure matrix; 0 for n < 1.
double zarn_ar1_cyclic_logdet(int n, double phi);

// The joint-prior cases of the SPDE2 and SPDE3 components (zarn-extra-spde2.cpp).
double zarn_extra_spde2(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate);

// R interface: not built; each writes the R-interface message and aborts.
[[noreturn]] void zarn_R_init(void);
[[noreturn]] void zarn_R_exit(void);
[[noreturn]] void zarn_R_load(const char *filename);
[[noreturn]] void zarn_R_source(const char *filename);
[[noreturn]] void zarn_R_funcall1(int *n_out, double **values, const char *function, int n, double *x);
[[noreturn]] void zarn_R_funcall2(int *n_out, double **values, const char *function, const char *tag, int n, double *x);

// ---------------------------------------------------------------------------
// The pieces of the walk. *count is the theta cursor; evaluate is the flag
// that single priors are added (no UPDATE, no R joint prior); theta holds
// ntheta entries.

// theta[*count], advancing *count; a walk that runs past the ntheta entries
// stops the process at the check of the whole walk.
double zarn_extra_take(double *theta, int ntheta, int *count);

// Adds, at v, the prior p of a free hyperparameter: its density, or the
// user-defined prior of its text. A prior with neither stops the run, naming
// what (a printf-formed label) and index.
double zarn_extra_prior(zarn_prior_tp *p, double *v, const char *what, int index);

// The likelihood sections, links and mixes; checks their count.
double zarn_extra_data(zarn_tp *mb, double *theta, int ntheta, int *count, int evaluate);

// Group block of component i whose own hyperparameters are 0..k-1.
//   G    : out, the group constant; rg : out, the group rank deficiency
// Returns the prior evaluations of the group hyperparameters.
double zarn_extra_group(zarn_tp *mb, int i, int k, double *theta, int ntheta, int *count, int evaluate, double *G, double *rg);

// The cases of the latent components; returns the contribution of component
// i. Codes not handled here print the unknown-model line and abort.
double zarn_extra_latent(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate);

// The reading rules of the cases, for the cases in other files: hyperparameter
// k of component i is fixed in fixed mode or by its flag; a fixed one is read
// from its slot at the caller's thread, a free one is theta[*count]; its prior
// at *v counts only when it is free and evaluate is set.
int zarn_extra_fixed(zarn_tp *mb, int i, int k);
double zarn_extra_read(zarn_tp *mb, int i, int k, double *theta, int ntheta, int *count);
double zarn_extra_hyper_prior(zarn_tp *mb, int i, int k, double *v, int evaluate);

// The count check of a case with k own hyperparameters (k + 1 when grouped),
// none for AR groups; the stop names the comparison as the case spells k.
#define ZARN_EXTRA_COUNT_CHECK(mb, i, k) \
	do { \
		if ((mb)->f_group_model[i] != G_AR) { \
			if ((mb)->f_ngroup[i] == 1) { \
				ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (k)); \
			} else { \
				ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (k)+1); \
			} \
		} \
	} while (0)

// The closed-form cases (zarn-extra-closed.cpp), each as zarn_extra_latent.
// BESAG2, BYM, BYM2, GENERIC1, GENERIC2 and RW2DIID: two own hyperparameters,
// a constant from n, r and theta (GENERIC1 also from the eigenvalues of its
// matrix); the determinant of each fixed structure matrix is left out.
double zarn_extra_two_part(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate);
// IID1D-IID5D: u units of one dim x dim precision, and the Wishart prior of
// record 0 on the user-scale vector (dim precisions, then the correlations of
// the pairs in row order) with the log Jacobian of the maps to it; neither
// when the case takes no theta entry or single priors are off.
double zarn_extra_iid_wishart(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate);
// MEC and MEB.
double zarn_extra_measurement_error(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate);
// The cases whose constant is the log density at zero of one group block's
// GMRF (zarn-extra-numeric.cpp): BESAGPROPER, BESAGPROPER2, Z, MATERN2D,
// GENERIC3 and SLM. As zarn_extra_latent.
double zarn_extra_numeric(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate);

// ---------------------------------------------------------------------------
// The numerical log normalising constant (zarn-extra-numconst.cpp).

// Model kinds, each with its own per-thread table of cached problems.
enum { ZARN_NUMCONST_Z = 0, ZARN_NUMCONST_GENERIC3, ZARN_NUMCONST_SLM, ZARN_NUMCONST_SPDE, ZARN_NUMCONST_SPDE2, ZARN_NUMCONST_SPDE3, ZARN_NUMCONST_N };

// The log density at zero of the GMRF of one group block of component i,
// under its constraints. The problem is cached per thread, kind and component
// and rebuilt in place on later calls; a matrix that is not positive definite
// is retried with a growing diagonal (Z: on its last z.m nodes only).
//   kind                    : ZARN_NUMCONST_*
//   graph, Qfunc, Qfunc_arg : the precision of the block (graph->n nodes)
//   constr                  : its constraints, or NULL
// Another library error is reported through the caller's handler and, if
// that returns, stops the run; 100 attempts stop the process.
double zarn_extra_numconst(zarn_tp *mb, int i, int kind, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr);

// Stops the run (status 1) for a GMRF of component i's constant that failed
// with library error code (0: no problem was made).
[[noreturn]] void zarn_extra_numconst_failed(zarn_tp *mb, int i, int code);

#endif
