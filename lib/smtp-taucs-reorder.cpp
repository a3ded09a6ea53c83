// Fill-reducing reordering of a graph for the supernodal solver.
//
// The graph becomes a lower compressed-column pattern that the ordering
// dispatcher orders by the name of the reordering id. Nodes whose degree
// reaches the global-node limit are left out of the ordering and placed last,
// by ascending degree.
#include <limits.h>
#include <omp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "error-handler.h"
#include "graph.h"
#include "smtp-taucs.h"
#include "taucs.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The ordering name of a reordering id, or NULL for an id that names none.
static const char *ordering_name(int reorder)
{
	switch (reorder) {
	case Pronvek_REORDER_DEFAULT:
	case Pronvek_REORDER_METIS:
		return "metis";
	case Pronvek_REORDER_GENMMD:
		return "genmmd";
	case Pronvek_REORDER_AMD:
		return "amd";
	case Pronvek_REORDER_MD:
		return "md";
	case Pronvek_REORDER_MMD:
		return "mmd";
	case Pronvek_REORDER_AMDBAR:
		return "amdbar";
	case Pronvek_REORDER_AMDC:
		return "amdc";
	case Pronvek_REORDER_AMDBARC:
		return "amdbarc";
	default:
		return NULL;
	}
}

// The pattern the orderings take (flags 0x2D): column j holds j, then the
// neighbours of j below j in ascending order, read straight off the sorted lists.
static taucs_ccs_matrix *graph_pattern(Pronvek_graph_tp *g)
{
	taucs_ccs_matrix *A = NULL;
	int64_t room = g->n;
	int k = 0;

	for (int i = 0; i < g->n; i++) {
		room += g->nnbs[i];
	}
	A = taucs_ccs_create(g->n, g->n, (int) room, TAUCS_DOUBLE);
	if (!A) {
		return NULL;
	}
	A->flags = TAUCS_LOWER | TAUCS_TRIANGULAR | TAUCS_SYMMETRIC | TAUCS_PATTERN;
	for (int j = 0; j < g->n; j++) {
		A->colptr[j] = k;
		A->rowind[k++] = j;
		for (int jj = 0; jj < g->nnbs[j] && g->nbs[j][jj] < j; jj++) {
			A->rowind[k++] = g->nbs[j][jj];
		}
	}
	A->colptr[g->n] = k;
	return A;
}

// Orders g with the named ordering; on success *invperm is a new array of
// g->n ints (Calloc), node to position.
static int order_graph(int **invperm, Pronvek_graph_tp *g, const char *name)
{
	taucs_ccs_matrix *A = graph_pattern(g);
	int *perm = NULL, *iperm = NULL;
	char *which = Pronvek_strdup(name);

	taucs_ccs_order(A, &perm, &iperm, which);
	Free(which);
	taucs_ccs_free(A);
	if (!iperm || !perm) {
		taucs_free_stub(perm);
		taucs_free_stub(iperm);
	}
	Pronvek_ASSERT_RETURN(iperm, Pronvek_ERR_INTERNAL);
	Pronvek_ASSERT_RETURN(perm, Pronvek_ERR_INTERNAL);

	*invperm = Calloc(g->n, int);
	for (int i = 0; i < g->n; i++) {
		(*invperm)[i] = iperm[i];
	}
	taucs_free_stub(perm);
	taucs_free_stub(iperm);
	return Pronvek_SUCCESS;
}

// The degree from which a node is global under rule: the rule's degree,
// capped at (n - 1) factor; a tie keeps the degree.
static int global_limit(int n, Pronvek_global_node_tp rule)
{
	if ((double) rule.degree > (n - 1.0) * rule.factor) {
		return (int) ((n - 1.0) * rule.factor);
	}
	return rule.degree;
}

static int max_degree(const Pronvek_graph_tp *graph)
{
	int maxdeg = 0;
	for (int i = 0; i < graph->n; i++) {
		maxdeg = (graph->nnbs[i] > maxdeg ? graph->nnbs[i] : maxdeg);
	}
	return maxdeg;
}

int Pronvek_global_node_marks(Pronvek_graph_tp *graph, Pronvek_global_node_tp *global_node)
{
	Pronvek_global_node_tp rule = (global_node ? *global_node : Pronvek_global_node);
	if (!graph || graph->n == 0) {
		return 0;
	}
	int maxdeg = max_degree(graph);
	return (maxdeg > 0 && maxdeg >= global_limit(graph->n, rule));
}

int Pronvek_compute_reordering_TAUCS(int **remap, Pronvek_graph_tp *graph, int reorder,
				     Pronvek_global_node_tp *global_node)
{
	Pronvek_global_node_tp rule = (global_node ? *global_node : Pronvek_global_node);
	Pronvek_graph_tp *sub = NULL;
	int *r = NULL, *invperm = NULL;
	int n, maxdeg = 0, limit, k;
	const char *name = NULL;

	if (!graph || graph->n == 0) {
		return Pronvek_SUCCESS;
	}
	n = graph->n;

	if (reorder == Pronvek_REORDER_IDENTITY || reorder == Pronvek_REORDER_REVERSE_IDENTITY) {
		r = Calloc(n, int);
		for (int i = 0; i < n; i++) {
			r[i] = (reorder == Pronvek_REORDER_IDENTITY ? i : n - 1 - i);
		}
		*remap = r;
		return Pronvek_SUCCESS;
	}

	maxdeg = max_degree(graph);
	if (maxdeg == 0) {
		r = Calloc(n, int);
		for (int i = 0; i < n; i++) {
			r[i] = i;
		}
		*remap = r;
		return Pronvek_SUCCESS;
	}

	limit = global_limit(n, rule);
	if (maxdeg < limit) {
		k = n;
	} else {
		char *global = Calloc(n, char);
		for (int i = 0; i < n; i++) {
			global[i] = (graph->nnbs[i] >= limit);
		}
		int rc = Pronvek_compute_subgraph(&sub, graph, global);
		Free(global);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			return rc;
		}
		k = sub->n;
	}

	if (k > 0) {
		name = ordering_name(reorder);
		if (!name) {
			Pronvek_free_graph(sub);
			Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `0 == 1' is not TRUE");
			return Pronvek_ERR_INTERNAL;
		}
		int rc = order_graph(&invperm, (sub ? sub : graph), name);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_free_graph(sub);
			return rc;
		}
	}

	if (!sub) {
		r = invperm;
	} else {
		int ng = n - k, j = 0;
		int *gdeg = Calloc(ng, int), *gidx = Calloc(ng, int);

		r = Calloc(n, int);
		for (int i = 0; i < n; i++) {
			if (graph->nnbs[i] >= limit) {
				taucs_assert(j < ng);
				gdeg[j] = graph->nnbs[i];
				gidx[j] = i;
				j++;
			}
		}
		taucs_assert(j == ng);
		Pronvek_qsorts(gdeg, (size_t) ng, sizeof(int), gidx, sizeof(int), NULL, 0, Pronvek_icmp);

		// Positions 0..k-1 in the ordering's order, then k..n-1 to the global nodes.
		j = 0;
		for (int i = 0; i < k; i++, j++) {
			r[sub->mothergraph_idx[i]] = invperm[i];
		}
		for (int m = 0; m < ng; m++, j++) {
			r[gidx[m]] = k + m;
		}
		taucs_assert(j == n);
		Free(gdeg);
		Free(gidx);
		Free(invperm);
		Pronvek_free_graph(sub);
	}

	if (!r) {
		Pronvek_ERROR(Pronvek_ERR_REORDER);
		return Pronvek_ERR_REORDER;
	}
	*remap = r;
	return Pronvek_SUCCESS;
}

int Pronvek_compute_reordering_TAUCS_orig(int **remap, Pronvek_graph_tp *graph, int reorder,
					  Pronvek_global_node_tp *global_node)
{
	(void) remap, (void) graph, (void) reorder, (void) global_node;
	Pronvek_FIXME("THIS NEEDS TO BE FIXED FOR Pronvek_reorder");
	Pronvek_stop(stdout, Pronvek_STOP_ABORT, NULL);
}
