// The partial inverse of a problem's factorised free-node matrix: the dispatch
// by solver type and the band solver's computation, the recursion
// Sigma = L^-T L^-1 taken backwards from the last column inside the band
// (Takahashi, Fagan and Chen, 1973). The supernodal
// computation is in smtp-taucs-qinv.cpp. Both read the problem record, so this
// file sits above the problem set-up, not inside the solvers.
#include <stdio.h>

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
	map_id **elements = Calloc(n, map_id *);
	int *node = Calloc(n, int);			       // band position -> node
	for (int k = 0; k < n; k++) {
		node[remap[k]] = k;
	}
#pragma omp parallel for schedule(static)
	for (int p = 0; p < n; p++) {
		elements[p] = Calloc(1, map_id);
		map_id_init_hint(elements[p], b + 1);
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
			map_id_set(elements[p], r, BAND(S, r, p, b));
		}
		double s = 0.0;
		for (int k = p + 1; k <= e; k++) {
			s += BAND(L, k, p, b) * BAND(S, k, p, b);
		}
		BAND(S, p, p, b) = (u - s) * u;
		map_id_set(elements[p], p, BAND(S, p, p, b));
	}

	if (flags & 3) {
		for (int p = 0; p < n; p++) {
			int e = (p + b < n - 1 ? p + b : n - 1);
			for (int r = p + 1; r <= e; r++) {
				if ((flags & 2) || !Pronvek_is_neighb(node[p], node[r], graph)) {
					map_id_remove(elements[p], r);
				}
			}
			map_id_adjustcapacity(elements[p]);
		}
	}

	if (problem->sub_constr && problem->sub_constr->nc > 0) {
		int nc = problem->sub_constr->nc;
		double *qi_at_m = problem->qi_at_m, *constr_m = problem->constr_m;
#pragma omp parallel for schedule(static)
		for (int p = 0; p < n; p++) {
			int e = (p + b < n - 1 ? p + b : n - 1);
			for (int r = p; r <= e; r++) {
				double *v = map_id_ptr(elements[p], r);
				if (!v) {
					continue;
				}
				for (int k = 0; k < nc; k++) {
					*v -= qi_at_m[node[r] + (size_t) k * n] * constr_m[node[p] + (size_t) k * n];
				}
			}
		}
	}

	Pronvek_Qinv_tp *Qinv = Calloc(1, Pronvek_Qinv_tp);
	Qinv->elements = elements;
	Qinv->node_to_index = Calloc(1, map_ii);
	map_ii_init_hint(Qinv->node_to_index, n);
	for (int k = 0; k < n; k++) {
		map_ii_set(Qinv->node_to_index, (graph->mothergraph_idx ? graph->mothergraph_idx[k] : k), remap[k]);
	}
	problem->sub_inverse = Qinv;

	Free(node);
	Free(S);
	return Pronvek_SUCCESS;
}
