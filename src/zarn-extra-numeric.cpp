// The joint prior's cases of the latent models whose constant is the log
// density at zero of one group block's GMRF at the current hyperparameters:
// BESAGPROPER, BESAGPROPER2 and MATERN2D on a problem of their own per thread
// and component (a hold record whose private argument record points at its
// own values), Z, GENERIC3 and SLM through the numerical log normalising
// constant. Each adds nrep (G + (S - r_g) L), S the number of group blocks.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "error-handler.h"
#include "matern.h"
#include "openmp.h"
#include "zarn-extra.h"
#include "zarn-ffield.h"
#include "zarn-models.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The count check of a case with K hyperparameters of its own (none for a G_AR group).
#define COUNT_CHECK(mb, i, K) \
	do { \
		if ((mb)->f_group_model[i] != G_AR) { \
			if ((mb)->f_ngroup[i] == 1) { \
				ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (K)); \
			} else { \
				ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (K)+1); \
			} \
		} \
	} while (0)

// Group blocks whose determinant counts, before the group rank deficiency.
static double nblocks(zarn_tp *mb, int i)
{
	return (mb->f_ngroup[i] > 1 ? (double) mb->f_ngroup[i] : 1.0);
}

// ---------------------------------------------------------------------------
// Hold records of BESAGPROPER, BESAGPROPER2 and MATERN2D

// One thread's record of one component: the block's sizes, the values its
// private argument record def points at, the added diagonal and the problem.
typedef struct {
	int n;				       // f_n / f_ngroup (kept)
	int N;				       // nodes of one group block
	int ngroup;			       // kept
	int nrep;
	double **log_prec_slots;	       // BESAGPROPER(2): per-thread log precision
	double **param_slots;		       // BESAGPROPER(2): per-thread log d or logit lambda
	int nslots;			       // entries of each slot array
	double prec;			       // MATERN2D
	double range;			       // MATERN2D
	double *diagonal;		       // N copies of DIAGONAL, or NULL
	void *def;			       // private copy of f_Qfunc_arg_orig
	Pronvek_problem_tp *problem;
} hold_tp;

// Frees slot arrays of n entries (the thread count when they were made).
static void free_slots(double **slots, int n)
{
	if (slots) {
		for (int t = 0; t < n; t++) {
			Free(slots[t]);
		}
		Free(slots);
	}
}

namespace {
// Per code (BESAGPROPER, BESAGPROPER2, MATERN2D), the thread's records by component.
enum { HOLD_BESAGPROPER = 0, HOLD_BESAGPROPER2, HOLD_MATERN2D, HOLD_N };
struct hold_cache {
	hold_tp **hold[HOLD_N] = {};
	int len[HOLD_N] = {};

	~hold_cache()
	{
		for (int c = 0; c < HOLD_N; c++) {
			for (int i = 0; i < len[c]; i++) {
				hold_tp *h = hold[c][i];
				if (h) {
					Pronvek_free_problem(h->problem);
					free_slots(h->log_prec_slots, h->nslots);
					free_slots(h->param_slots, h->nslots);
					Free(h->diagonal);
					Free(h->def);
					Free(h);
				}
			}
			Free(hold[c]);
		}
	}
};
} // namespace

static thread_local hold_cache holds;

// The calling thread's record of component i for code c, made on first use.
static hold_tp *find_hold(zarn_tp *mb, int i, int c)
{
	hold_cache &hc = holds;
	if (hc.len[c] < mb->nf) {
		hold_tp **t = Calloc(mb->nf, hold_tp *);
		for (int k = 0; k < hc.len[c]; k++) {
			t[k] = hc.hold[c][k];
		}
		Free(hc.hold[c]);
		hc.hold[c] = t;
		hc.len[c] = mb->nf;
	}
	if (hc.hold[c][i]) {
		return hc.hold[c][i];
	}

	hold_tp *h = Calloc(1, hold_tp);
	h->n = mb->f_n[i] / mb->f_ngroup[i];
	h->N = mb->f_N[i] / mb->f_ngroup[i];
	h->ngroup = mb->f_ngroup[i];
	h->nrep = mb->f_nrep[i];
	ZARN_EXTRA_ASSERT(h->N == mb->f_graph_orig[i]->n);
	if (mb->f_diag[i] != 0.0) {
		h->diagonal = Calloc(h->N, double);
		for (int k = 0; k < h->N; k++) {
			h->diagonal[k] = mb->f_diag[i];
		}
	}
	if (c == HOLD_MATERN2D) {
		Pronvek_matern2ddef_tp *def = Calloc(1, Pronvek_matern2ddef_tp);
		*def = *(Pronvek_matern2ddef_tp *) mb->f_Qfunc_arg_orig[i];
		def->prec = &h->prec;
		def->range = &h->range;
		def->log_prec = def->log_range = NULL;
		def->log_prec_omp = def->log_range_omp = NULL;
		h->def = def;
	} else {
		h->nslots = Pronvek_MAX_THREADS();
		h->log_prec_slots = zarn_theta_slots(0.0);
		h->param_slots = zarn_theta_slots(0.0);
		if (c == HOLD_BESAGPROPER) {
			zarn_besagproper_arg_tp *def = Calloc(1, zarn_besagproper_arg_tp);
			*def = *(zarn_besagproper_arg_tp *) mb->f_Qfunc_arg_orig[i];
			def->log_prec = h->log_prec_slots;
			def->log_diag = h->param_slots;
			h->def = def;
		} else {
			zarn_besagproper2_arg_tp *def = Calloc(1, zarn_besagproper2_arg_tp);
			*def = *(zarn_besagproper2_arg_tp *) mb->f_Qfunc_arg_orig[i];
			def->log_prec = h->log_prec_slots;
			def->logit_lambda = h->param_slots;
			h->def = def;
		}
	}
	hc.hold[c][i] = h;
	return h;
}

// L of a hold record: its problem set up anew (first call) or rebuilt in place,
// without retries. A failure that the caller's handler lets return stops the run.
static double hold_logdens(zarn_tp *mb, int i, hold_tp *h)
{
	unsigned int keep = (h->problem ? PRONVEK_KEEP_MEAN | PRONVEK_KEEP_GRAPH : 0);
	int rc = Pronvek_init_problem(&h->problem, NULL, NULL, h->diagonal, NULL, mb->f_graph_orig[i], mb->f_Qfunc_orig[i],
				      h->def, NULL, mb->f_constr_orig[i], keep);
	if (rc != Pronvek_SUCCESS || !h->problem) {
		zarn_extra_numconst_failed(mb, i, rc);
	}
	return h->problem->sub_logdens;
}

// Hyperparameter k (0 or 1) of the hold record of code c at this thread's value t.
static void hold_set(hold_tp *h, int c, int k, double t)
{
	if (c == HOLD_MATERN2D) {
		*(k == 0 ? &h->prec : &h->range) = exp(t);
	} else {
		(k == 0 ? h->log_prec_slots : h->param_slots)[Pronvek_thread_id][0] = t;
	}
}

// BESAGPROPER, BESAGPROPER2 and MATERN2D: the two hyperparameters with their
// priors as read, the group block, then the constant of the record's problem.
static double own_problem(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	int c = (mb->f_id[i] == F_MATERN2D ? HOLD_MATERN2D : (mb->f_id[i] == F_BESAGPROPER ? HOLD_BESAGPROPER : HOLD_BESAGPROPER2));
	double val = 0.0, G, rg;

	hold_tp *h = find_hold(mb, i, c);
	for (int k = 0; k < 2; k++) {
		double t = zarn_extra_read(mb, i, k, theta, ntheta, count);
		hold_set(h, c, k, t);
		val += zarn_extra_hyper_prior(mb, i, k, &t, evaluate);
	}

	COUNT_CHECK(mb, i, 2);
	val += zarn_extra_group(mb, i, 2, theta, ntheta, count, evaluate, &G, &rg);

	double L = hold_logdens(mb, i, h);
	val += h->nrep * (G + (nblocks(mb, i) - rg) * L);
	return val;
}

// ---------------------------------------------------------------------------
// Z, GENERIC3 and SLM: the numerical log normalising constant

// Z: the log precision goes to the joint prior's own slot of the record.
static double z_case(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	double val = 0.0, G, rg;

	double t = zarn_extra_read(mb, i, 0, theta, ntheta, count);
	COUNT_CHECK(mb, i, 1);
	val += zarn_extra_group(mb, i, 1, theta, ntheta, count, evaluate, &G, &rg);

	zarn_z_arg_tp *arg = (zarn_z_arg_tp *) mb->f_Qfunc_arg_orig[i];
	arg->log_prec[Pronvek_thread_id][0] = t;
	ZARN_EXTRA_ASSERT(mb->f_graph_orig[i]->n == arg->n + arg->m);
	double L = zarn_extra_numconst(mb, i, ZARN_NUMCONST_Z, mb->f_graph_orig[i], mb->f_Qfunc_orig[i], arg, mb->f_constr_orig[i]);
	val += mb->f_nrep[i] * (G + (nblocks(mb, i) - rg) * L);
	val += zarn_extra_hyper_prior(mb, i, 0, &t, evaluate);
	return val;
}

// GENERIC3: a private record per call whose 11 slot arrays hold this call's values.
static double generic3(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	double val = 0.0, G, rg, v[GENERIC3_MAXTHETA];
	int nslots = Pronvek_MAX_THREADS();

	zarn_generic3_arg_tp *a = Calloc(1, zarn_generic3_arg_tp);
	*a = *(zarn_generic3_arg_tp *) mb->f_Qfunc_arg_orig[i];
	a->log_prec = Calloc(GENERIC3_MAXTHETA, double **);
	for (int k = 0; k < GENERIC3_MAXTHETA; k++) {
		v[k] = zarn_extra_read(mb, i, k, theta, ntheta, count);
		a->log_prec[k] = zarn_theta_slots(v[k]);
	}
	COUNT_CHECK(mb, i, (11));
	val += zarn_extra_group(mb, i, GENERIC3_MAXTHETA, theta, ntheta, count, evaluate, &G, &rg);

	double L = zarn_extra_numconst(mb, i, ZARN_NUMCONST_GENERIC3, mb->f_graph_orig[i], mb->f_Qfunc_orig[i], a,
				       mb->f_constr_orig[i]);
	val += mb->f_nrep[i] * (G + (nblocks(mb, i) - rg) * L);
	for (int k = 0; k < GENERIC3_MAXTHETA; k++) {
		val += zarn_extra_hyper_prior(mb, i, k, &v[k], evaluate);
	}

	for (int k = 0; k < GENERIC3_MAXTHETA; k++) {
		free_slots(a->log_prec[k], nslots);
	}
	Free(a->log_prec);
	Free(a);
	return val;
}

// SLM: precision and internal rho go to the joint prior's own slots of the record.
static double slm(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	double val = 0.0, G, rg;

	double t0 = zarn_extra_read(mb, i, 0, theta, ntheta, count);
	double t1 = zarn_extra_read(mb, i, 1, theta, ntheta, count);
	COUNT_CHECK(mb, i, 2);
	val += zarn_extra_group(mb, i, 2, theta, ntheta, count, evaluate, &G, &rg);

	zarn_slm_arg_tp *arg = (zarn_slm_arg_tp *) mb->f_Qfunc_arg_orig[i];
	arg->log_prec[Pronvek_thread_id][0] = t0;
	arg->logit_rho[Pronvek_thread_id][0] = t1;
	ZARN_EXTRA_ASSERT(mb->f_graph_orig[i]->n == arg->n + arg->m);
	double L = zarn_extra_numconst(mb, i, ZARN_NUMCONST_SLM, mb->f_graph_orig[i], mb->f_Qfunc_orig[i], arg, mb->f_constr_orig[i]);
	val += mb->f_nrep[i] * (G + (nblocks(mb, i) - rg) * L);
	val += zarn_extra_hyper_prior(mb, i, 0, &t0, evaluate);
	val += zarn_extra_hyper_prior(mb, i, 1, &t1, evaluate);
	return val;
}

double zarn_extra_numeric(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	switch (mb->f_id[i]) {
	case F_BESAGPROPER:
	case F_BESAGPROPER2:
	case F_MATERN2D:
		return own_problem(mb, i, theta, ntheta, count, evaluate);
	case F_Z:
		return z_case(mb, i, theta, ntheta, count, evaluate);
	case F_GENERIC3:
		return generic3(mb, i, theta, ntheta, count, evaluate);
	case F_SLM:
		return slm(mb, i, theta, ntheta, count, evaluate);
	default:
		break;
	}
	// zarn_extra_latent sends only the codes above
	ZARN_EXTRA_ASSERT(0);
	return 0.0;
}
