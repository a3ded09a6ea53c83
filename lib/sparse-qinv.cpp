// The partial inverse of a problem's factorised free-node matrix: the dispatch
// by solver type and the band solver's computation, the recursion
// Sigma = L^-T L^-1 taken backwards from the last column inside the band
// (Takahashi, Fagan and Chen, 1973). The supernodal
// computation is in smtp-taucs-qinv.cpp. Both read the problem record, so this
// file sits above the problem set-up, not inside the solvers.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "error-handler.h"
#include "hash.h"
#include "problem-setup.h"
#include "smtp-band.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Element (r, p), r >= p, of a band array of bandwidth b.
#define BAND(a, r, p, b) (a)[((size_t) (r) - (size_t) (p)) + (size_t) (p) * ((size_t) (b) + 1)]

int Pronvek_compute_Qinv(Pronvek_problem_tp *problem, int flags)
{
	Pronvek_ASSERT_RETURN(problem, Pronvek_ERR_PTR);

	int rc;
	switch (problem->sub_sm_fact.smtp) {
	case Pronvek_SMTP_BAND:
		rc = Pronvek_compute_Qinv_BAND(problem, flags);
		break;
	case Pronvek_SMTP_TAUCS:
		rc = Pronvek_compute_Qinv_TAUCS(problem, flags);
		break;
	case Pronvek_SMTP_PROFILE:
		rc = Pronvek_compute_Qinv_PROFILE(problem, flags);
		break;
	default:
		Pronvek_ERROR(Pronvek_ERR_INTERNAL);
		return Pronvek_ERR_INTERNAL;
	}
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

int Pronvek_compute_Qinv_PROFILE(Pronvek_problem_tp *, int)
{
	Pronvek_stop(stderr, Pronvek_STOP_ABORT, "\n\t*** ERROR *** %s: the profile solver is not available.\n", __func__);
}

int Pronvek_compute_Qinv_BAND(Pronvek_problem_tp *problem, int flags)
{
	Pronvek_graph_tp *graph = problem->sub_graph;
	int n = graph->n, b = problem->sub_sm_fact.bandwidth;
	int *remap = problem->sub_sm_fact.remap;
	double *L = problem->sub_sm_fact.bchol;

	double *S = Calloc((size_t) n * ((size_t) b + 1), double);
	int *node = Calloc(n, int);			       // band position -> node
	for (int k = 0; k < n; k++) {
		node[remap[k]] = k;
	}

	// Sigma(r, p) = -1/L(p,p) sum_{k > p} L(k, p) Sigma(k, r), Sigma(p, p) = (1/L(p,p) - sum) / L(p,p),
	// over k inside the band, columns from the last to the first.
	for (int p = n - 1; p >= 0; p--) {
		double u = 1.0 / BAND(L, p, p, b);
		int e = (p + b < n - 1 ? p + b : n - 1);
		for (int r = e; r > p; r--) {
			double s = 0.0;
			for (int k = r; k <= e; k++) {
				s += BAND(L, k, p, b) * BAND(S, k, r, b);
			}
			for (int k = p + 1; k < r; k++) {
				s += BAND(L, k, p, b) * BAND(S, r, k, b);
			}
			BAND(S, r, p, b) = s * (-u);
		}
		double s = 0.0;
		for (int k = p + 1; k <= e; k++) {
			s += BAND(L, k, p, b) * BAND(S, k, p, b);
		}
		BAND(S, p, p, b) = (u - s) * u;
	}

	// The kept entries: the band, its neighbour pairs (flags 1) or the diagonal (flags 2).
	std::vector<int64_t> colptr(n + 1, 0);
	std::vector<int> rows;
	for (int p = 0; p < n; p++) {
		int e = (p + b < n - 1 ? p + b : n - 1);
		rows.push_back(p);
		for (int r = p + 1; r <= e; r++) {
			if (!(flags & 3) || (!(flags & 2) && Pronvek_is_neighb(node[p], node[r], graph))) {
				rows.push_back(r);
			}
		}
		colptr[p + 1] = (int64_t) rows.size();
	}
	Pronvek_Qinv_index_tp *index = Pronvek_Qinv_index_alloc(n, colptr[n], Pronvek_Qinv_index_nnode(graph));
	std::copy(colptr.begin(), colptr.end(), index->colptr);
	std::copy(rows.begin(), rows.end(), index->rowind);
	Pronvek_Qinv_index_nodes(index, graph, remap);
	Pronvek_Qinv_tp *Qinv = Pronvek_Qinv_new(index);

	int nc = (problem->sub_constr ? problem->sub_constr->nc : 0);
	double *qi_at_m = problem->qi_at_m, *constr_m = problem->constr_m;
#pragma omp parallel for schedule(static)
	for (int p = 0; p < n; p++) {
		for (int64_t t = colptr[p]; t < colptr[p + 1]; t++) {
			int r = rows[t];
			double v = BAND(S, r, p, b);
			for (int k = 0; k < nc; k++) {
				v -= qi_at_m[node[r] + (size_t) k * n] * constr_m[node[p] + (size_t) k * n];
			}
			Qinv->values[t] = v;
		}
	}
	problem->sub_inverse = Qinv;

	Free(node);
	Free(S);
	return Pronvek_SUCCESS;
}

// ---------------------------------------------------------------------------
// The stored partial inverse and its shared index

Pronvek_Qinv_index_tp *Pronvek_Qinv_index_alloc(int n, int64_t nnz, int nnode)
{
	Pronvek_Qinv_index_tp *index = Calloc(1, Pronvek_Qinv_index_tp);
	index->n = n;
	index->nnode = nnode;
	index->colptr = Calloc((size_t) n + 1, int64_t);
	index->rowind = Calloc((size_t) std::max(nnz, (int64_t) 1), int);
	index->node_to_index = Malloc((size_t) std::max(nnode, 1), int);
	std::fill(index->node_to_index, index->node_to_index + nnode, -1);
	return index;
}

static inline int mother_of(const Pronvek_graph_tp *g, int t)
{
	return (g->mothergraph_idx ? g->mothergraph_idx[t] : t);
}

int Pronvek_Qinv_index_nnode(const Pronvek_graph_tp *g)
{
	int m = 0;
	for (int t = 0; t < g->n; t++) {
		m = std::max(m, mother_of(g, t) + 1);
	}
	return m;
}

void Pronvek_Qinv_index_nodes(Pronvek_Qinv_index_tp *index, const Pronvek_graph_tp *g, const int *remap)
{
	for (int t = 0; t < g->n; t++) {
		index->node_to_index[mother_of(g, t)] = remap[t];
	}
}

int Pronvek_Qinv_index_nodes_equal(const Pronvek_Qinv_index_tp *index, const Pronvek_graph_tp *g, const int *remap)
{
	// n distinct mother nodes at their indices and n entries set in all: nothing else is set.
	if (index->n != g->n || index->nnode != Pronvek_Qinv_index_nnode(g)) {
		return 0;
	}
	for (int t = 0; t < g->n; t++) {
		if (index->node_to_index[mother_of(g, t)] != remap[t]) {
			return 0;
		}
	}
	int set = 0;
	for (int i = 0; i < index->nnode; i++) {
		set += (index->node_to_index[i] >= 0);
	}
	return set == g->n;
}

Pronvek_Qinv_index_tp *Pronvek_Qinv_index_share(Pronvek_Qinv_index_tp *index)
{
	return (Pronvek_Qinv_index_tp *) Pronvek_part_share(index);
}

void Pronvek_Qinv_index_release(Pronvek_Qinv_index_tp *index)
{
	if (Pronvek_part_release(index)) {
		Free(index->colptr);
		Free(index->rowind);
		Free(index->node_to_index);
		Free(index);
	}
}

int64_t Pronvek_Qinv_index_find(const Pronvek_Qinv_index_tp *index, int k, int j)
{
	const int *b = index->rowind + index->colptr[k], *e = index->rowind + index->colptr[k + 1];
	if (b < e && *b == j) {
		return (int64_t) (b - index->rowind);
	}
	const int *p = std::lower_bound(b, e, j);
	return (p != e && *p == j ? (int64_t) (p - index->rowind) : -1);
}

Pronvek_Qinv_tp *Pronvek_Qinv_new(Pronvek_Qinv_index_tp *index)
{
	Pronvek_Qinv_tp *qinv = Calloc(1, Pronvek_Qinv_tp);
	qinv->index = index;
	qinv->values = Malloc((size_t) std::max(index->colptr[index->n], (int64_t) 1), double);
	return qinv;
}

Pronvek_Qinv_tp *Pronvek_Qinv_copy(const Pronvek_Qinv_tp *qinv)
{
	if (!qinv) {
		return NULL;
	}
	Pronvek_Qinv_tp *q = Pronvek_Qinv_new(Pronvek_Qinv_index_share(qinv->index));
	memcpy(q->values, qinv->values, (size_t) qinv->index->colptr[qinv->index->n] * sizeof(double));
	return q;
}

void Pronvek_Qinv_free(Pronvek_Qinv_tp *qinv)
{
	if (!qinv) {
		return;
	}
	Free(qinv->values);
	Pronvek_Qinv_index_release(qinv->index);
	Free(qinv);
}

size_t Pronvek_Qinv_sizeof(const Pronvek_Qinv_tp *qinv, int with_index)
{
	if (!qinv) {
		return 0;
	}
	const Pronvek_Qinv_index_tp *x = qinv->index;
	size_t nnz = (size_t) x->colptr[x->n];
	size_t bytes = sizeof(Pronvek_Qinv_tp) + 8 * nnz;
	if (with_index) {
		bytes += sizeof(Pronvek_Qinv_index_tp) + 8 * ((size_t) x->n + 1) + 4 * nnz + 4 * (size_t) x->nnode;
	}
	return bytes;
}
