// The numerical log normalising constant of the joint prior: the log density
// at the zero vector of one group block's GMRF, for the latent models whose
// precision has no closed-form determinant. Each calling thread keeps, per
// model kind, one problem per component, rebuilt in place (sub-graph,
// reordering and symbolic factor kept) on every later call; the cache is
// released when the thread ends.
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "error-handler.h"
#include "openmp.h"
#include "utils.h"
#include "zarn-extra.h"
#include "zarn-models.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Attempts with a growing diagonal before the process stops.
#define NUMCONST_MAX_ATTEMPTS 100

namespace {
// The problems of one thread: per model kind, one per component index.
struct numconst_cache {
	Pronvek_problem_tp **problem[ZARN_NUMCONST_N] = {};
	int len[ZARN_NUMCONST_N] = {};

	~numconst_cache()
	{
		for (int kind = 0; kind < ZARN_NUMCONST_N; kind++) {
			for (int i = 0; i < len[kind]; i++) {
				Pronvek_free_problem(problem[kind][i]);
			}
			Free(problem[kind]);
		}
	}
};
} // namespace

static thread_local numconst_cache cache;

// The calling thread's table of kind with at least nf entries; new entries are NULL.
static Pronvek_problem_tp **numconst_table(int kind, int nf)
{
	numconst_cache &c = cache;
	if (c.len[kind] < nf) {
#pragma omp critical
		{
			Pronvek_problem_tp **t = Calloc(nf, Pronvek_problem_tp *);
			for (int i = 0; i < c.len[kind]; i++) {
				t[i] = c.problem[kind][i];
			}
			Free(c.problem[kind]);
			c.problem[kind] = t;
			c.len[kind] = nf;
		}
	}
	return c.problem[kind];
}

// Whether the kept problem P was built on a graph of the same nodes and edges as graph.
static int same_graph(const Pronvek_problem_tp *P, const Pronvek_graph_tp *graph)
{
	const Pronvek_graph_tp *g = P->sub_graph;
	if (!g || g->n != graph->n) {
		return 0;
	}
	for (int k = 0; k < g->n; k++) {
		if (g->nnbs[k] != graph->nnbs[k] ||
		    (g->nnbs[k] > 0 && memcmp(g->nbs[k], graph->nbs[k], (size_t) g->nnbs[k] * sizeof(int)))) {
			return 0;
		}
	}
	return 1;
}

double zarn_extra_numconst(zarn_tp *mb, int i, int kind, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
			   Pronvek_constr_tp *constr)
{
	ZARN_EXTRA_ASSERT(kind >= 0 && kind < ZARN_NUMCONST_N);
	ZARN_EXTRA_ASSERT(i >= 0 && i < mb->nf);

	Pronvek_problem_tp **table = numconst_table(kind, mb->nf);
	Pronvek_error_handler_tp saved = Pronvek_set_error_handler_off();
	int n = graph->n;
	double *d = Calloc(n > 0 ? n : 1, double);
	// A problem kept for another model's component of this index is rebuilt.
	if (table[i] && !same_graph(table[i], graph)) {
		Pronvek_free_problem(table[i]);
		table[i] = NULL;
	}

	// The entries a failed attempt raises: the last z.m of Z, else all.
	int lo = 0, hi = n;
	if (kind == ZARN_NUMCONST_Z) {
		zarn_z_arg_tp *z = (zarn_z_arg_tp *) Qfunc_arg;
		lo = z->n;
		hi = (z->n + z->m < n ? z->n + z->m : n);
	}

	for (int attempt = 1;; attempt++) {
		unsigned int keep = (table[i] ? PRONVEK_KEEP_MEAN | PRONVEK_KEEP_GRAPH : 0);
		int rc = Pronvek_init_problem(&table[i], NULL, NULL, d, NULL, graph, Qfunc, Qfunc_arg, NULL, constr, keep);
		if (attempt >= NUMCONST_MAX_ATTEMPTS) {
			Pronvek_stop(stdout, Pronvek_STOP_ABORT, "\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(), "src/zarn",
				     __LINE__, "extra", "This should not happen. Contact developers...");
		}
		if (rc == Pronvek_SUCCESS) {
			break;
		}
		if (rc != Pronvek_ERR_NOT_POSDEF) {
			// Reported to the caller's handler; a handler that returns must not
			// see the code taken for a log density.
			Pronvek_set_error_handler(saved);
			Pronvek_handle_error(__FILE__, "extra", __LINE__, Pronvek_source_id, rc, NULL);
			zarn_extra_numconst_failed(mb, i, rc);
		}

		double e = Pronvek_eps(0.75);
		for (int k = lo; k < hi; k++) {
			d[k] = (d[k] == 0.0 ? e : 10.0 * d[k]);
		}
		// A failed rebuild is still ours (a failed new problem is already gone).
		Pronvek_free_problem(table[i]);
		table[i] = NULL;
	}

	Free(d);
	Pronvek_set_error_handler(saved);
	int rc = Pronvek_evaluate(table[i]);
	if (rc != Pronvek_SUCCESS || !table[i]) {
		zarn_extra_numconst_failed(mb, i, rc);
	}
	return table[i]->sub_logdens;
}

void zarn_extra_numconst_failed(zarn_tp *mb, int i, int code)
{
	const char *tag = (mb->f_tag && mb->f_tag[i] ? mb->f_tag[i] : "(unnamed)");
	const char *model = (mb->f_modelname && mb->f_modelname[i] ? mb->f_modelname[i] : "(unnamed)");
	zarn_error_general_fmt("extra: component [%s] of model [%s] (code %1d): the GMRF of its log normalising constant "
			       "failed with library error %1d",
			       tag, model, mb->f_id[i], code);
}
