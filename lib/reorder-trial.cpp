// The reordering choice by trial. Only symbolic work is done: each candidate
// orders the graph and counts the non-zeros of its Cholesky factor from the
// elimination tree and the column counts of the permuted pattern (Gilbert, Ng
// and Peyton, "An efficient algorithm to compute row and column counts for
// sparse Cholesky factorization", 1994), the candidates on threads of their own.
#include <limits.h>
#include <stdint.h>

#include "error-handler.h"
#include "reorder-trial.h"
#include "smtp-taucs.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Non-zeros of L, the diagonal included, for the pattern of graph (each node
// and its neighbours) under the ordering remap (node to position). The count
// equals that of the supernodal symbolic analysis, whose supernodes are
// fundamental and hold no explicit zeros. Time near linear in the edges.
static uint64_t factor_nnz(Pronvek_graph_tp *graph, const int *remap)
{
	int n = graph->n;
	int64_t nadj = 0;
	for (int i = 0; i < n; i++) {
		nadj += graph->nnbs[i];
	}

	int *perm = Malloc(n, int), *adj = Malloc(nadj, int);
	int64_t *xadj = Malloc((size_t) n + 1, int64_t), *mid = Malloc(n, int64_t);
	int *parent = Malloc(n, int), *ancestor = Malloc(n, int), *head = Malloc(n, int), *next = Malloc(n, int);
	int *post = Malloc(n, int), *first = Malloc(n, int), *maxfirst = Malloc(n, int), *prevleaf = Malloc(n, int);
	int *count = Malloc(n, int);

	// The neighbours of each position in the new numbering: the lower ones
	// from xadj[k] up to mid[k], the higher ones from mid[k] up to xadj[k + 1].
	for (int i = 0; i < n; i++) {
		perm[remap[i]] = i;
	}
	xadj[0] = 0;
	for (int k = 0; k < n; k++) {
		xadj[k + 1] = xadj[k] + graph->nnbs[perm[k]];
	}
	// Read in node order, the lists lie in memory in that order.
	for (int i = 0; i < n; i++) {
		int k = remap[i];
		int64_t lo = xadj[k], hi = xadj[k + 1];
		for (int m = 0; m < graph->nnbs[i]; m++) {
			int j = remap[graph->nbs[i][m]];
			if (j < k) {
				adj[lo++] = j;
			} else {
				adj[--hi] = j;
			}
		}
		mid[k] = lo;
	}

	// Elimination tree (Liu): ancestor holds the path-compressed links.
	for (int k = 0; k < n; k++) {
		parent[k] = ancestor[k] = -1;
		for (int64_t q = xadj[k]; q < mid[k]; q++) {
			for (int j = adj[q], jnext; j != -1 && j < k; j = jnext) {
				jnext = ancestor[j];
				ancestor[j] = k;
				if (jnext == -1) {
					parent[j] = k;
				}
			}
		}
	}

	// Postorder of the forest; first[j] is the least postorder number in the
	// subtree of j, and the count of a leaf starts at 1.
	for (int k = 0; k < n; k++) {
		head[k] = -1;
	}
	for (int k = n - 1; k >= 0; k--) {
		if (parent[k] != -1) {
			next[k] = head[parent[k]];
			head[parent[k]] = k;
		}
	}
	int numbered = 0;
	for (int root = 0; root < n; root++) {
		if (parent[root] != -1) {
			continue;
		}
		int *stack = ancestor, top = 0;	       // ancestor is free again
		stack[0] = root;
		while (top >= 0) {
			int j = stack[top], c = head[j];
			if (c == -1) {
				post[numbered++] = j;
				top--;
			} else {
				head[j] = next[c];
				stack[++top] = c;
			}
		}
	}
	for (int k = 0; k < n; k++) {
		first[k] = -1;
	}
	for (int k = 0; k < n; k++) {
		int j = post[k];
		count[j] = (first[j] == -1);
		for (; j != -1 && first[j] == -1; j = parent[j]) {
			first[j] = k;
		}
	}

	// Column counts: for each row i, the leaves of its row subtree add 1 and
	// the least common ancestor of two consecutive leaves takes 1 back; each
	// node but a root takes 1 from its parent. Summed up the tree they count
	// the rows of each column.
	for (int k = 0; k < n; k++) {
		ancestor[k] = k;
		maxfirst[k] = prevleaf[k] = -1;
	}
	for (int k = 0; k < n; k++) {
		int j = post[k];
		if (parent[j] != -1) {
			count[parent[j]]--;
		}
		for (int64_t q = mid[j]; q < xadj[j + 1]; q++) {
			int i = adj[q];
			if (i == j || first[j] <= maxfirst[i]) {
				continue;		       // j is not a leaf of the subtree of row i
			}
			maxfirst[i] = first[j];
			int jprev = prevleaf[i];
			prevleaf[i] = j;
			count[j]++;
			if (jprev != -1) {
				int r = jprev;
				while (r != ancestor[r]) {
					r = ancestor[r];
				}
				for (int s = jprev, up; s != r; s = up) {
					up = ancestor[s];
					ancestor[s] = r;
				}
				count[r]--;
			}
		}
		if (parent[j] != -1) {
			ancestor[j] = parent[j];
		}
	}
	uint64_t total = 0;
	for (int j = 0; j < n; j++) {
		if (parent[j] != -1) {
			count[parent[j]] += count[j];
		}
		total += (uint64_t) count[j];
	}

	Free(perm);
	Free(xadj);
	Free(mid);
	Free(adj);
	Free(parent);
	Free(ancestor);
	Free(head);
	Free(next);
	Free(post);
	Free(first);
	Free(maxfirst);
	Free(prevleaf);
	Free(count);
	return total;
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

	// What is factorised is the pattern matrix of the graph (the diagonal and
	// the lower triangle). Q: whether it can be made, which an empty graph or
	// more than INT_MAX entries rule out.
	int64_t edges = 0;
	for (int i = 0; i < graph->n; i++) {
		edges += graph->nnbs[i];
	}
	int Q = (graph->n > 0 && graph->n + edges / 2 <= INT_MAX);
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

	// Candidates 0 and 1 are skipped when the rule cannot mark a node dense
	// by its factor and degree. A rule that marks no node of this graph gives
	// the orders of candidates 2 and 3: those are not made again, and the tie
	// keeps the lower candidate as a trial of all four would.
	int no_dense = (given.factor > 1.0 && (double) given.degree > graph->n - 1.0);
	int same = (!no_dense && !Pronvek_global_node_marks(graph, &given));
	int first = (no_dense ? 2 : 0), last = (same ? 1 : 3);
	uint64_t count[4] = { 0, 0, 0, 0 };
	int *remap[4] = { NULL, NULL, NULL, NULL };
	int status[4] = { 0, 0, 0, 0 };

	// Ordering and count of each candidate on a thread of its own, under the
	// caller's error handler.
	Pronvek_error_handler_tp handler = Pronvek_set_error_handler_off();
	Pronvek_set_error_handler(handler);
#pragma omp parallel for num_threads(last - first + 1) schedule(static, 1)
	for (int k = first; k <= last; k++) {
		Pronvek_error_handler_tp own = Pronvek_set_error_handler_off();
		Pronvek_set_error_handler(handler);
		status[k] = Pronvek_compute_reordering_TAUCS(&remap[k], graph, cand[k].id, &cand[k].rule);
		if (status[k] == Pronvek_SUCCESS && remap[k]) {
			count[k] = factor_nnz(graph, remap[k]);
		}
		Pronvek_set_error_handler(own);
	}
	int rc = Pronvek_SUCCESS;
	for (int k = first; k <= last && rc == Pronvek_SUCCESS; k++) {
		rc = status[k];
		if (rc == Pronvek_SUCCESS && !remap[k]) {
			rc = Pronvek_ERR_REORDER;
			Pronvek_ERROR_MSG(rc, "Condition `remap' is not TRUE");
		}
	}
	for (int k = 0; k < 4; k++) {
		Free(remap[k]);
	}
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	if (same) {
		count[2] = count[0];
		count[3] = count[1];
		last = 3;
	}

	// Only tried candidates compete, so a count of any size cannot lose to a
	// skipped one.
	int best = first;
	for (int k = first + 1; k <= last; k++) {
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
