// The reordering choice by trial. Only symbolic work is done: each candidate
// orders the graph (the candidates on threads of their own), permutes its
// pattern and runs the supernodal symbolic analysis, whose count of non-zeros
// of L decides.
#include <limits.h>
#include <stdint.h>

#include "error-handler.h"
#include "reorder-trial.h"
#include "smtp-taucs.h"
#include "taucs.h"
#include "taucs_sn_llt.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The graph as a pattern of 1.0 entries: column i holds i and then the
// neighbours j < i ascending (each pair once, as the permutation takes it).
static taucs_ccs_matrix *unit_pattern(Pronvek_graph_tp *graph)
{
	int64_t nnz = graph->n;
	for (int i = 0; i < graph->n; i++) {
		nnz += graph->nnbs[i];
	}
	nnz = graph->n + (nnz - graph->n) / 2;
	if (nnz > INT_MAX) {
		return NULL;
	}
	taucs_ccs_matrix *Q = taucs_ccs_create(graph->n, graph->n, (int) nnz,
					       TAUCS_LOWER | TAUCS_TRIANGULAR | TAUCS_SYMMETRIC | TAUCS_PATTERN | TAUCS_DOUBLE);
	if (!Q) {
		return NULL;
	}
	int k = 0;
	for (int i = 0; i < graph->n; i++) {
		Q->colptr[i] = k;
		Q->rowind[k] = i;
		Q->values[k++] = 1.0;
		for (int m = 0; m < graph->nnbs[i] && graph->nbs[i][m] < i; m++) {
			Q->rowind[k] = graph->nbs[i][m];
			Q->values[k++] = 1.0;
		}
	}
	Q->colptr[graph->n] = k;
	return Q;
}

// Non-zeros of L for the pattern Q of graph under the ordering remap.
static int count_nnz(uint64_t *count, taucs_ccs_matrix *Q, Pronvek_graph_tp *graph, int *remap)
{
	int n = graph->n;
	int *perm = Calloc(n, int);
	for (int i = 0; i < n; i++) {
		perm[remap[i]] = i;
	}
	taucs_ccs_matrix *P = taucs_ccs_permute_symmetrically(Q, perm, remap);
	supernodal_factor_matrix *L = (P ? taucs_ccs_factor_llt_symbolic(P) : NULL);
	int rc = (L ? Pronvek_SUCCESS : Pronvek_ERR_INTERNAL);
	if (L) {
		*count = (uint64_t) Pronvek_my_taucs_supernodal_factor_matrix_nnz(L);
		taucs_supernodal_factor_free(L);
	} else {
		Pronvek_ERROR_MSG(rc, "Condition `L' is not TRUE");
	}
	taucs_ccs_free(P);
	Free(perm);
	return rc;
}

int Pronvek_optimize_reorder(Pronvek_graph_tp *graph, uint64_t *nnz_opt, int *use_global_nodes,
			     Pronvek_global_node_tp *global_node)
{
	const Pronvek_global_node_tp none = { 2.0, INT_MAX };

	if (!graph || Pronvek_smtp == Pronvek_SMTP_BAND) {
		if (graph) {
			Pronvek_reorder = Pronvek_REORDER_DEFAULT;
		}
		if (nnz_opt) {
			*nnz_opt = 0;
		}
		return Pronvek_SUCCESS;
	}

	taucs_ccs_matrix *Q = unit_pattern(graph);
	Pronvek_ASSERT_RETURN(Q, Pronvek_ERR_ALLOC);

	Pronvek_global_node_tp given = (global_node ? *global_node : Pronvek_global_node);
	struct {
		int id;
		Pronvek_global_node_tp rule;
	} cand[4] = {
		{ Pronvek_REORDER_AMDC, given },
		{ Pronvek_REORDER_AMDBARC, given },
		{ Pronvek_REORDER_AMDC, none },
		{ Pronvek_REORDER_AMDBARC, none },
	};
	int no_dense = (given.factor > 1.0 && (double) given.degree > graph->n - 1.0);
	int first = (no_dense ? 2 : 0);
	uint64_t count[4] = { 0, 0, 0, 0 };
	int rc = Pronvek_SUCCESS;

	// The orderings, the costly part, side by side under the caller's error
	// handler; the symbolic analyses, cheap, one after another.
	int *remap[4] = { NULL, NULL, NULL, NULL };
	int status[4] = { 0, 0, 0, 0 };
	Pronvek_error_handler_tp handler = Pronvek_set_error_handler_off();
	Pronvek_set_error_handler(handler);
#pragma omp parallel for num_threads(4 - first) schedule(static, 1)
	for (int k = first; k < 4; k++) {
		Pronvek_error_handler_tp own = Pronvek_set_error_handler_off();
		Pronvek_set_error_handler(handler);
		status[k] = Pronvek_compute_reordering_TAUCS(&remap[k], graph, cand[k].id, &cand[k].rule);
		Pronvek_set_error_handler(own);
	}
	for (int k = first; k < 4 && rc == Pronvek_SUCCESS; k++) {
		rc = status[k];
		if (rc == Pronvek_SUCCESS && !remap[k]) {
			rc = Pronvek_ERR_REORDER;
			Pronvek_ERROR_MSG(rc, "Condition `remap' is not TRUE");
		}
		if (rc == Pronvek_SUCCESS) {
			rc = count_nnz(&count[k], Q, graph, remap[k]);
		}
	}
	for (int k = 0; k < 4; k++) {
		Free(remap[k]);
	}
	taucs_ccs_free(Q);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}

	// Only tried candidates compete, so a count of any size cannot lose to a
	// skipped one.
	int best = first;
	for (int k = first + 1; k < 4; k++) {
		if (count[k] < count[best]) {
			best = k;
		}
	}
	Pronvek_reorder = cand[best].id;
	if (best <= 1) {
		if (use_global_nodes) {
			*use_global_nodes = 1;
		}
		if (global_node) {
			Pronvek_global_node = *global_node;
		}
	} else {
		if (use_global_nodes) {
			*use_global_nodes = 0;
		}
		Pronvek_global_node = none;
		if (global_node) {
			*global_node = none;
		}
	}
	if (nnz_opt) {
		*nnz_opt = count[best];
	}
	return Pronvek_SUCCESS;
}
