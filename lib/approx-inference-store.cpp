// The approximation store of one hyperparameter vector: its copy, made in two
// parallel sections that fill disjoint fields of the new record, and its
// release.
#include <math.h>
#include <stdlib.h>

#include <gsl/gsl_math.h>

#include "approx-inference.h"
#include "array-copy.h"
#include "error-handler.h"
#include "graph.h"
#include "smtp-taucs.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A new copy of len elements of a; NULL for a NULL a or len 0.
template <typename T> static T *copy_array(const T *a, size_t len)
{
	return Pronvek_copy_array(a, len, Pronvek_source_id);
}

// The second half of the copy: the problem, the scalars and the arrays.
static void copy_fields(Pronvek_ai_store_tp *t, const Pronvek_ai_store_tp *s, int skeleton, size_t n, size_t nd)
{
	t->problem = Pronvek_duplicate_problem(s->problem, skeleton);
	t->correction_n = s->correction_n;
	t->neff = s->neff;
	t->nd = s->nd;

	// The mode starts the next search and the data nodes depend on the
	// weights alone: a skeleton keeps both. The rest belongs to one
	// approximation and is rebuilt with it.
	t->mode = copy_array(s->mode, n);
	if (!skeleton) {
		t->loglik_const = copy_array(s->loglik_const, n);
		t->approx_b = copy_array(s->approx_b, n);
		t->approx_c = copy_array(s->approx_c, n);
		t->stdev = copy_array(s->stdev, n);
		t->correction_term = copy_array(s->correction_term, n);
		t->derivative3 = copy_array(s->derivative3, n);
		t->correction_idx = copy_array(s->correction_idx, n);
	}
	t->d_idx = copy_array(s->d_idx, nd);
}

Pronvek_ai_store_tp *Pronvek_duplicate_ai_store(Pronvek_ai_store_tp *ai_store, int skeleton, int copy_pointers)
{
	if (!ai_store) {
		return NULL;
	}
	const Pronvek_ai_store_tp *s = ai_store;
	Pronvek_ai_store_tp *t = Calloc(1, Pronvek_ai_store_tp);
	size_t n = (size_t) (s->problem && s->problem->n > 0 ? s->problem->n : 0);
	size_t nd = (size_t) (s->nd > 0 ? s->nd : 0);

#pragma omp parallel sections num_threads(2)
	{
#pragma omp section
		t->store = Pronvek_duplicate_store(s->store, skeleton, copy_pointers);
#pragma omp section
		copy_fields(t, s, skeleton, n, nd);
	}
	return t;
}

int Pronvek_ai_store_free_correction(Pronvek_ai_store_tp *ai_store)
{
	if (!ai_store) {
		return Pronvek_SUCCESS;
	}
	Free(ai_store->correction_term);
	Free(ai_store->correction_idx);
	Free(ai_store->derivative3);
	ai_store->correction_n = 0;
	return Pronvek_SUCCESS;
}

int Pronvek_free_ai_store(Pronvek_ai_store_tp *ai_store)
{
	if (!ai_store) {
		return Pronvek_SUCCESS;
	}
	Pronvek_free_store(ai_store->store);
	ai_store->store = NULL;
	Pronvek_free_problem(ai_store->problem);
	ai_store->problem = NULL;
	Free(ai_store->mode);
	Free(ai_store->loglik_const);
	Free(ai_store->approx_b);
	Free(ai_store->approx_c);
	Free(ai_store->stdev);
	Free(ai_store->d_idx);
	Pronvek_ai_store_free_correction(ai_store);
	Free(ai_store);
	return Pronvek_SUCCESS;
}

long Pronvek_sizeof_ai_store(Pronvek_ai_store_tp *ai_store)
{
	if (!ai_store) {
		return 0;
	}
	long n = (ai_store->problem ? ai_store->problem->n : 0);
	return Pronvek_sizeof_store(ai_store->store) + Pronvek_sizeof_problem(ai_store->problem) + 7 * n * (long) sizeof(double) +
	    (long) sizeof(Pronvek_ai_store_tp);
}

// What Pronvek_sizeof_problem and Pronvek_sizeof_store count of the parts a
// copy takes over by reference: the sub-graph, the reordering and the
// symbolic factor.
static long shared_bytes(Pronvek_graph_tp *graph, const int *remap, struct supernodal_factor_matrix_st *symb)
{
	size_t sub_n = (size_t) (graph ? graph->n : 0);
	return (long) (Pronvek_sizeof_graph(graph) + (remap ? 4 * sub_n : 0) +
		       Pronvek_my_taucs_supernodal_factor_matrix_sizeof(symb));
}

long Pronvek_sizeof_ai_store_copy(Pronvek_ai_store_tp *ai_store)
{
	if (!ai_store) {
		return 0;
	}
	long bytes = Pronvek_sizeof_ai_store(ai_store);
	const Pronvek_store_tp *s = ai_store->store;
	if (s) {
		bytes -= shared_bytes(s->sub_graph, s->remap, s->symb_fact);
	}
	const Pronvek_problem_tp *p = ai_store->problem;
	if (p) {
		bytes -= shared_bytes(p->sub_graph, p->sub_sm_fact.remap, p->sub_sm_fact.TAUCS_symb_fact);
	}
	return bytes;
}

int Pronvek_ai_store_primed(const Pronvek_ai_store_tp *ai_store)
{
	return ai_store && ai_store->store && ai_store->store->sub_graph;
}

int Pronvek_assign_ai_store(Pronvek_ai_store_tp *dst, Pronvek_ai_store_tp *src)
{
	if (dst && src) {
		*dst = *src;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_ai_copies_that_fit(double each, int n, int nthreads)
{
	if (nthreads <= 1) {
		return GSL_MAX_INT(nthreads, 1);
	}
	double budget = GSL_MAX(512.0 * 1024.0 * 1024.0, 512.0 * n);
	const char *knob = getenv("ZARN_EXPLORE_BUDGET");
	if (knob && *knob) {
		budget = atof(knob);
	}
	double fit = (each > 0.0 ? floor(budget / each) : (double) nthreads);
	return (int) GSL_MAX(1.0, GSL_MIN(fit, (double) nthreads));
}
