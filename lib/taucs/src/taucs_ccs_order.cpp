// Fill-reducing ordering dispatcher: orders the pattern of a compressed-column
// matrix by name.
//
// Each name is one table entry holding the kind of input its routine takes and
// the routine. The dispatcher builds that input (lists for the minimum-degree
// routines, xadj/adjncy for the multiple minimum-degree and nested-dissection
// routines) from the pattern, calls the routine and returns the permutation
// and its inverse, 0-based. Behind the names stand our own minimum-degree
// routines, METIS nested dissection (METIS_NodeND), SuiteSparse AMD and COLAMD.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <amd.h>
#include <colamd.h>
#include <metis.h>

#include "error-handler.h"
#include "mindeg.h"
#include "taucs.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static_assert(sizeof(idx_t) == sizeof(int), "METIS must be built with 32-bit indices");

static void *int_array(int64_t count)
{
	return taucs_calloc_stub((size_t) count, sizeof(int));
}

static int symmetric(const taucs_ccs_matrix *A)
{
	return (A->flags & TAUCS_SYMMETRIC) || (A->flags & TAUCS_HERMITIAN);
}

// Whether A is symmetric with its lower part held, the input of the symmetric
// orderings; otherwise prints the text of the failed condition and clears the outputs.
static int lower_symmetric(const taucs_ccs_matrix *A, int **perm, int **invperm, const char *not_symmetric,
			   const char *not_lower)
{
	if (!symmetric(A)) {
		taucs_printf("%s", not_symmetric);
	} else if (!(A->flags & TAUCS_LOWER)) {
		taucs_printf("%s", not_lower);
	} else {
		return 1;
	}
	*perm = *invperm = NULL;
	return 0;
}

// For each stored off-diagonal entry (i, j), in column order and stored order,
// calls edge(i, j); the diagonal is skipped.
template <typename F> static void scan_edges(const taucs_ccs_matrix *A, F edge)
{
	for (int j = 0; j < A->n; j++) {
		for (int ip = A->colptr[j]; ip < A->colptr[j + 1]; ip++) {
			int i = A->rowind[ip];
			if (i != j) {
				edge(i, j);
			}
		}
	}
}

// METIS 5 in place of the 4.x option array {1, 3, 1, 1, 0, 1, 0, 3} of its
// nested-dissection ordering: user values (1); sorted heavy-edge matching
// (3 -> CTYPE_SHEM); edge-based region-growing initial partition
// (1 -> IPTYPE_EDGE); two-sided node FM refinement (1 -> RTYPE_SEP2SIDED);
// debug level 0; graph compression on (ordering flag 1 -> COMPRESS 1, with
// CCORDER 0: no separate ordering of connected components); no pruning of
// dense nodes (0 -> PFACTOR 0); 3 separators per level, the smallest kept
// (NSEPS 3); 0-based numbering. Any result other than METIS_OK is a failure.
static int metis_nodend(int n, int *xadj, int *adjncy, int *perm, int *invperm)
{
	idx_t options[METIS_NOPTIONS];
	idx_t nvtxs = n;

	METIS_SetDefaultOptions(options);
	options[METIS_OPTION_CTYPE] = METIS_CTYPE_SHEM;
	options[METIS_OPTION_IPTYPE] = METIS_IPTYPE_EDGE;
	options[METIS_OPTION_RTYPE] = METIS_RTYPE_SEP2SIDED;
	options[METIS_OPTION_DBGLVL] = 0;
	options[METIS_OPTION_COMPRESS] = 1;
	options[METIS_OPTION_CCORDER] = 0;
	options[METIS_OPTION_PFACTOR] = 0;
	options[METIS_OPTION_NSEPS] = 3;
	options[METIS_OPTION_NUMBERING] = 0;
	// METIS keeps its random state process-wide and seeds it per call: calls
	// on several threads at once would draw from each other's sequence, so one
	// runs at a time and each ordering depends on its graph alone.
	int status;
#pragma omp critical(taucs_metis_nodend)
	status = METIS_NodeND(&nvtxs, xadj, adjncy, NULL, options, perm, invperm);
	return (status == METIS_OK ? 0 : 1);
}

// The names, in the order in which they are tried.
static const taucs_ordering_tp orderings[] = {
	// name, kind, amd_f77, amd_f77_ovflo, amd_c, genmmd, nodend
	{"mmd", TAUCS_ORDER_MINDEG, NULL, amdexa_, NULL, NULL, NULL},
	{"amd", TAUCS_ORDER_MINDEG, amdnew_, NULL, NULL, NULL, NULL},
	{"md", TAUCS_ORDER_MINDEG, NULL, amdtru_, NULL, NULL, NULL},
	{"amdbar", TAUCS_ORDER_MINDEG, amdbarnew_, NULL, NULL, NULL, NULL},
	{"amdc", TAUCS_ORDER_MINDEG, NULL, NULL, Pronvek_amdc, NULL, NULL},
	{"amdbarc", TAUCS_ORDER_MINDEG, NULL, NULL, Pronvek_amdbarc, NULL, NULL},
	{"metis", TAUCS_ORDER_METIS, NULL, NULL, NULL, NULL, metis_nodend},
	{"genmmd", TAUCS_ORDER_GENMMD, NULL, NULL, NULL, genmmd_, NULL},
	{"colamd", TAUCS_ORDER_COLAMD, NULL, NULL, NULL, NULL, NULL},
	{"random", TAUCS_ORDER_RANDOM, NULL, NULL, NULL, NULL, NULL},
	{"tree", TAUCS_ORDER_TREE, NULL, NULL, NULL, NULL, metis_nodend},
	{"identity", TAUCS_ORDER_IDENTITY, NULL, NULL, NULL, NULL, NULL},
};

const taucs_ordering_tp *taucs_ccs_ordering(const char *which)
{
	for (const taucs_ordering_tp &o : orderings) {
		if (which && !strcmp(which, o.name)) {
			return &o;
		}
	}
	return NULL;
}

// Minimum-degree family. The lists of all nodes, in base b, fill iw from the
// front; iwlen = n + 10 (nnz - n) leaves the routines elbow room. That size
// assumes every column holds its diagonal: a pattern for which iwlen falls
// short of the lists plus n (the least the routines work in) is refused with
// NULL outputs before iw is written. A routine with a result (the
// library-backed ones) fails on a non-zero result: all is released and the
// outputs stay NULL.
static void mindeg_order(taucs_ccs_matrix *A, int **perm, int **invperm, const taucs_ordering_tp *o)
{
	int *pe = NULL, *degree = NULL, *nv = NULL, *next = NULL, *last = NULL, *head = NULL, *elen = NULL, *w = NULL,
	    *len = NULL, *iw = NULL;
	int n, nnz, iwlen, pfree, ncmpa = 0, b, rc = 0, iovflo = INT_MAX;
	int64_t iwlen64;

	taucs_printf("taucs_ccs_amd: starting (%s)\n", o->name);
	if (!lower_symmetric(A, perm, invperm, "taucs_ccs_amd: AMD ordering only works on symmetric matrices.\n",
			     "taucs_ccs_amd: the lower part of the matrix must be represented.\n")) {
		return;
	}

	*perm = *invperm = NULL;
	n = A->n;
	nnz = A->colptr[n];

	// Computed in 64 bits: the routines index iw with int.
	iwlen64 = (int64_t) n + 10 * ((int64_t) nnz - (int64_t) n);
	if (iwlen64 < 0 || iwlen64 > INT_MAX) {
		taucs_printf("taucs_ccs_amd: workspace of %lld ints is out of range\n", (long long) iwlen64);
		return;
	}
	iwlen = (int) iwlen64;
	pe = (int *) int_array((int64_t) n + 1);
	degree = (int *) int_array(n);
	nv = (int *) int_array(n);
	next = (int *) int_array(n);
	last = (int *) int_array(n);
	head = (int *) int_array(n);
	elen = (int *) int_array(n);
	w = (int *) int_array(n);
	len = (int *) int_array(n);
	if (!pe || !degree || !nv || !next || !last || !head || !elen || !w || !len) {
		taucs_printf("taucs_ccs_amd: out of memory\n");
		taucs_free_stub(last);
		taucs_free_stub(len);
		goto release;
	}

	b = (o->amd_c ? 0 : 1);
	scan_edges(A, [&](int i, int j) {
		len[i]++;
		len[j]++;
	});
	{
		int64_t lists = 0;
		for (int k = 0; k < n; k++) {
			lists += len[k];
		}
		if (lists + n > (int64_t) iwlen) {
			taucs_printf("taucs_ccs_amd: %lld list entries and %d free do not fit in %d ints of iw "
				     "(missing diagonal entries?)\n",
				     (long long) lists, n, iwlen);
			taucs_free_stub(last);
			taucs_free_stub(len);
			goto release;
		}
		// The library routines read the lists alone and work in space of
		// their own; the others need the elbow room after the lists.
		int64_t room = (o->amd_c ? std::max<int64_t>(lists, 1) : iwlen);
		taucs_printf("taucs_ccs_amd: allocating %lld ints for iw\n", (long long) room);
		iw = (int *) int_array(room);
		if (!iw) {
			taucs_printf("taucs_ccs_amd: out of memory\n");
			taucs_free_stub(last);
			taucs_free_stub(len);
			goto release;
		}
	}
	pe[0] = b;
	for (int k = 1; k < n; k++) {
		pe[k] = pe[k - 1] + len[k - 1];
	}
	pfree = pe[n - 1] + len[n - 1];
	if (b == 0) {
		pe[n] = pfree;
	}
	for (int k = 0; k < n; k++) {
		degree[k] = pe[k] - b;
	}
	scan_edges(A, [&](int i, int j) {
		iw[degree[i]++] = j + b;
		iw[degree[j]++] = i + b;
	});

	taucs_printf("taucs_ccs_amd: calling amd matrix is %dx%d, nnz=%d\n", n, n, nnz);
	if (o->amd_c) {
		rc = o->amd_c(n, pe, iw, len, iwlen, pfree, nv, next, last, head, elen, degree, ncmpa, w);
	} else if (o->amd_f77_ovflo) {
		o->amd_f77_ovflo(&n, pe, iw, len, &iwlen, &pfree, nv, next, last, head, elen, degree, &ncmpa, w, &iovflo);
	} else {
		o->amd_f77(&n, pe, iw, len, &iwlen, &pfree, nv, next, last, head, elen, degree, &ncmpa, w);
	}
	taucs_printf("taucs_ccs_amd: amd returned. optimal iwlen=%d (in this run was %d), %d compressions\n", pfree, iwlen,
		     ncmpa);
	if (rc != 0) {
		taucs_free_stub(last);
		taucs_free_stub(len);
		goto release;
	}

	for (int k = 0; k < n; k++) {
		last[k]--;
	}
	for (int k = 0; k < n; k++) {
		len[last[k]] = k;
	}
	*perm = last;
	*invperm = len;

release:
	taucs_free_stub(pe);
	taucs_free_stub(degree);
	taucs_free_stub(nv);
	taucs_free_stub(next);
	taucs_free_stub(head);
	taucs_free_stub(elen);
	taucs_free_stub(w);
	taucs_free_stub(iw);
}

// Multiple minimum degree on a 1-based adjacency of 2 nnz - n entries; the
// fill checks guard that array against a pattern that lacks diagonal entries.
static void genmmd_order(taucs_ccs_matrix *A, int **perm, int **invperm, const taucs_ordering_tp *o)
{
	int *xadj = NULL, *adjncy = NULL, *invp = NULL, *p = NULL, *dhead = NULL, *qsize = NULL, *llist = NULL,
	    *marker = NULL;
	int n, nnz, delta = 1, maxint = INT_MAX, nofsub = 0;
	int64_t nadj;

	if (!lower_symmetric(A, perm, invperm, "taucs_ccs_genmmd: GENMMD ordering only works on symmetric matrices.\n",
			     "taucs_ccs_genmmd: the lower part of the matrix must be represented.\n")) {
		return;
	}

	*perm = *invperm = NULL;
	n = A->n;
	nnz = A->colptr[n];
	// 2 nnz in 64 bits: the fill checks below compute 2 nnz - n in int.
	nadj = 2 * (int64_t) nnz - n;
	if (nadj < 0 || 2 * (int64_t) nnz > INT_MAX) {
		return;
	}
	xadj = (int *) int_array((int64_t) n + 1);
	adjncy = (int *) int_array(nadj);
	invp = (int *) int_array((int64_t) n + 1);
	p = (int *) int_array(n);
	dhead = (int *) int_array((int64_t) n + 1);
	qsize = (int *) int_array((int64_t) n + 1);
	llist = (int *) int_array(n);
	marker = (int *) int_array(n);
	if (!xadj || !adjncy || !invp || !p || !dhead || !qsize || !llist || !marker) {
		taucs_free_stub(invp);
		taucs_free_stub(p);
		goto release;
	}

	scan_edges(A, [&](int i, int j) {
		dhead[i]++;
		dhead[j]++;
	});
	xadj[0] = 1;
	for (int k = 1; k <= n; k++) {
		xadj[k] = xadj[k - 1] + dhead[k - 1];
	}
	for (int k = 0; k < n; k++) {
		qsize[k] = xadj[k] - 1;
	}
	{
		int *next = qsize;		// fill pointer of each list

		for (int j = 0; j < n; j++) {
			for (int ip = A->colptr[j]; ip < A->colptr[j + 1]; ip++) {
				int i = A->rowind[ip];
				taucs_assert(next[i] < 2 * nnz - n);
				taucs_assert(next[j] < 2 * nnz - n);
				if (i != j) {
					adjncy[next[i]++] = j + 1;
					adjncy[next[j]++] = i + 1;
				}
			}
		}
	}

	o->genmmd(&n, xadj, adjncy, invp, p, &delta, dhead, qsize, llist, marker, &maxint, &nofsub);

	for (int k = 0; k < n; k++) {
		p[k]--;
	}
	for (int k = 0; k < n; k++) {
		invp[p[k]] = k;
	}
	*perm = p;
	*invperm = invp;

release:
	taucs_free_stub(marker);
	taucs_free_stub(llist);
	taucs_free_stub(qsize);
	taucs_free_stub(dhead);
	taucs_free_stub(xadj);
	taucs_free_stub(adjncy);
}

// The 0-based adjacency of the pattern: xadj (n + 1) and adjncy (2 nnz); NULL
// arrays when either is empty or too large. count is n ints of zeros, used as
// the edge counts and then the fill pointers.
static void build_adjacency(const taucs_ccs_matrix *A, int *count, int **xadj, int **adjncy)
{
	int n = A->n;
	int64_t nadj = 2 * (int64_t) A->colptr[n];

	*xadj = *adjncy = NULL;
	if (nadj > INT_MAX) {
		return;
	}
	*xadj = (int *) int_array((int64_t) n + 1);
	*adjncy = (int *) int_array(nadj);
	if (!*xadj || !*adjncy) {
		return;
	}
	scan_edges(A, [&](int i, int j) {
		count[i]++;
		count[j]++;
	});
	(*xadj)[0] = 0;
	for (int k = 1; k <= n; k++) {
		(*xadj)[k] = (*xadj)[k - 1] + count[k - 1];
	}
	for (int k = 0; k < n; k++) {
		count[k] = (*xadj)[k];
	}
	scan_edges(A, [&](int i, int j) {
		(*adjncy)[count[i]++] = j;
		(*adjncy)[count[j]++] = i;
	});
}

// Nested dissection: perm and invperm serve first as the edge counts and fill pointers.
static void metis_order(taucs_ccs_matrix *A, int **perm, int **invperm, taucs_nodend_tp *nodend)
{
	int *xadj = NULL, *adjncy = NULL;
	int n = A->n;

	if (!lower_symmetric(A, perm, invperm, "taucs_ccs_treeorder: METIS ordering only works on symmetric matrices.\n",
			     "taucs_ccs_metis: the lower part of the matrix must be represented.\n")) {
		return;
	}

	*perm = (int *) int_array(n);
	*invperm = (int *) int_array(n);
	if (*perm) {
		build_adjacency(A, *perm, &xadj, &adjncy);
	}
	if (!*perm || !*invperm || !xadj || !adjncy || nodend(n, xadj, adjncy, *perm, *invperm) != 0) {
		taucs_free_stub(*perm);
		taucs_free_stub(*invperm);
		*perm = *invperm = NULL;
	}

	taucs_free_stub(xadj);
	taucs_free_stub(adjncy);
}

void taucs_ccs_metis(taucs_ccs_matrix *A, int **perm, int **invperm, char *which)
{
	(void) which;
	metis_order(A, perm, invperm, metis_nodend);
}

// Numbers the nodes of a forest leaf by leaf: a node is numbered when at most
// one of its neighbours is left, which lowers that neighbour's count. A graph
// with a cycle runs out of leaves first; then the outputs are NULL.
static void tree_attempt(taucs_ccs_matrix *A, int **perm, int **invperm)
{
	int *xadj = NULL, *adjncy = NULL, *deg = NULL, *stack = NULL, *state = NULL;
	int n = A->n, top = 0, numbered = 0;

	*perm = (int *) int_array(n);
	*invperm = (int *) int_array(n);
	deg = (int *) int_array(n);
	stack = (int *) int_array(n);
	state = (int *) int_array(n);		// 0 waiting, 1 on the stack, 2 numbered
	if (deg) {
		build_adjacency(A, deg, &xadj, &adjncy);
	}
	if (!*perm || !*invperm || !deg || !stack || !state || !xadj || !adjncy) {
		numbered = -1;
		goto release;
	}

	for (int k = 0; k < n; k++) {
		deg[k] = xadj[k + 1] - xadj[k];
		if (deg[k] <= 1) {
			stack[top++] = k;
			state[k] = 1;
		}
	}
	while (top > 0) {
		int v = stack[--top];
		state[v] = 2;
		(*perm)[numbered] = v;
		(*invperm)[v] = numbered++;
		for (int ip = xadj[v]; ip < xadj[v + 1]; ip++) {
			int u = adjncy[ip];
			if (state[u] != 2 && --deg[u] <= 1 && state[u] == 0) {
				stack[top++] = u;
				state[u] = 1;
			}
		}
	}

release:
	if (numbered != n) {
		taucs_free_stub(*perm);
		taucs_free_stub(*invperm);
		*perm = *invperm = NULL;
	}
	taucs_free_stub(xadj);
	taucs_free_stub(adjncy);
	taucs_free_stub(deg);
	taucs_free_stub(stack);
	taucs_free_stub(state);
}

static void tree_order(taucs_ccs_matrix *A, int **perm, int **invperm, const taucs_ordering_tp *o)
{
	*perm = *invperm = NULL;
	taucs_printf("taucs_ccs_treeorder: starting, matrix is %dx%d, # edges=%d\n", A->n, A->n, A->colptr[A->n] - A->n);
	if (!lower_symmetric(A, perm, invperm, "taucs_ccs_treeorder: tree ordering only works on symmetric matrices.\n",
			     "taucs_ccs_treeorder: the lower part of the matrix must be represented.\n")) {
		return;
	}
	tree_attempt(A, perm, invperm);
	if (!*perm) {
		metis_order(A, perm, invperm, o->nodend);
	}
	taucs_printf("taucs_ccs_treeorder: done\n");
}

// Column ordering of a non-symmetric matrix through COLAMD (the work array is
// named A as COLAMD names it; the matrix is M).
static void colamd_order(taucs_ccs_matrix *M, int **perm, int **invperm)
{
	double knobs[COLAMD_KNOBS];
	int stats[COLAMD_STATS];
	int *p = NULL, *ip = NULL, *A = NULL;
	int n, m, nnz;
	size_t alen;

	if (symmetric(M)) {
		taucs_printf("taucs_ccs_colamd: not applicable for symmetric or hermitian matrices\n");
		return;
	}
	taucs_printf("taucs_ccs_colamd: starting\n");
	*perm = *invperm = NULL;
	n = M->n;
	m = M->m;
	nnz = M->colptr[n];
	p = (int *) int_array((int64_t) n + 1);
	ip = (int *) int_array((int64_t) n + 1);
	taucs_assert(p && ip);

	alen = colamd_recommended(nnz, m, n);
	if (alen > (size_t) INT_MAX) {
		taucs_free_stub(p);
		taucs_free_stub(ip);
		return;
	}
	A = (int *) int_array((int64_t) alen);
	taucs_assert(A);
	colamd_set_defaults(knobs);
	for (int k = 0; k <= n; k++) {
		p[k] = M->colptr[k];
	}
	for (int k = 0; k < nnz; k++) {
		A[k] = M->rowind[k];
	}

	taucs_printf("oocsp_ccs_colamd: calling colamd matrix is %dx%d, nnz=%d\n", m, n, nnz);
	if (colamd(m, n, (int) alen, A, p, knobs, stats)) {
		taucs_printf("oocsp_ccs_colamd: colamd returned\n");
		for (int k = 0; k < n; k++) {
			ip[p[k]] = k;
		}
		*perm = p;
		*invperm = ip;
	} else {
		taucs_printf("oocsp_ccs_colamd: colamd failed\n");
		taucs_free_stub(p);
		taucs_free_stub(ip);
	}
	taucs_free_stub(A);
}

static void random_order(taucs_ccs_matrix *A, int **perm, int **invperm)
{
	int n = A->n;

	*perm = (int *) int_array(n);
	*invperm = (int *) int_array(n);
	if (!*perm || !*invperm) {
		taucs_printf("taucs_ccs_randomperm: out of memory for permutation\n");
		taucs_free_stub(*perm);
		taucs_free_stub(*invperm);
		*perm = *invperm = NULL;
		return;
	}
	for (int k = 0; k < n; k++) {
		(*perm)[k] = k;
	}
	for (int k = n - 1; k >= 0; k--) {
		int j = rand() % (k + 1), t = (*perm)[k];
		(*perm)[k] = (*perm)[j];
		(*perm)[j] = t;
	}
	for (int k = 0; k < n; k++) {
		(*invperm)[(*perm)[k]] = k;
	}
}

static void identity_order(taucs_ccs_matrix *A, int **perm, int **invperm)
{
	int n = A->n;

	*perm = (int *) int_array(n);
	*invperm = (int *) int_array(n);
	if (!*perm || !*invperm) {
		taucs_free_stub(*perm);
		taucs_free_stub(*invperm);
		*perm = *invperm = NULL;
		taucs_printf("taucs_ccs_order: out of memory for identity permutation\n");
		return;
	}
	for (int k = 0; k < n; k++) {
		(*perm)[k] = (*invperm)[k] = k;
	}
}

void taucs_ccs_order_by(taucs_ccs_matrix *A, int **perm, int **invperm, const taucs_ordering_tp *ordering)
{
	switch (ordering->kind) {
	case TAUCS_ORDER_MINDEG:
		mindeg_order(A, perm, invperm, ordering);
		break;
	case TAUCS_ORDER_GENMMD:
		genmmd_order(A, perm, invperm, ordering);
		break;
	case TAUCS_ORDER_METIS:
		metis_order(A, perm, invperm, ordering->nodend);
		break;
	case TAUCS_ORDER_COLAMD:
		colamd_order(A, perm, invperm);
		break;
	case TAUCS_ORDER_RANDOM:
		random_order(A, perm, invperm);
		break;
	case TAUCS_ORDER_TREE:
		tree_order(A, perm, invperm, ordering);
		break;
	case TAUCS_ORDER_IDENTITY:
		identity_order(A, perm, invperm);
		break;
	default:
		*perm = *invperm = NULL;
		break;
	}
}

void taucs_ccs_order(taucs_ccs_matrix *A, int **perm, int **invperm, char *which)
{
	const taucs_ordering_tp *o = taucs_ccs_ordering(which);

	if (!o) {
		taucs_printf("taucs_ccs_order: invalid ordering requested (%s)\n", which);
		*perm = *invperm = NULL;
		return;
	}
	taucs_ccs_order_by(A, perm, invperm, o);
}

// AMD on the 0-based lists; aggressive absorption as given.
static int amd_library(int n, int *pe, int *iw, int *last, int aggressive, const char *function)
{
	double control[AMD_CONTROL], info[AMD_INFO];
	int result;

	amd_defaults(control);
	if (!aggressive) {
		control[AMD_AGGRESSIVE] = 0;
	}
	// AMD_OK only: unsorted or duplicated lists (AMD_OK_BUT_JUMBLED) count as failure too.
	result = amd_order(n, pe, iw, last, control, info);
	if (result != AMD_OK) {
		Pronvek_handle_error("smtp-taucs", function, __LINE__, Pronvek_source_id, Pronvek_ERR_REORDER,
				     "Condition `result == 0' is not TRUE");
		return Pronvek_ERR_REORDER;
	}
	for (int k = 0; k < n; k++) {
		last[k]++;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_amdc(int n, int *pe, int *iw, int *len, int iwlen, int pfree, int *nv, int *next, int *last, int *head,
		 int *elen, int *degree, int ncmpa, int *w)
{
	(void) len, (void) iwlen, (void) pfree, (void) nv, (void) next, (void) head, (void) elen, (void) degree,
	    (void) ncmpa, (void) w;
	return amd_library(n, pe, iw, last, 1, "Pronvek_amdc");
}

int Pronvek_amdbarc(int n, int *pe, int *iw, int *len, int iwlen, int pfree, int *nv, int *next, int *last, int *head,
		    int *elen, int *degree, int ncmpa, int *w)
{
	(void) len, (void) iwlen, (void) pfree, (void) nv, (void) next, (void) head, (void) elen, (void) degree,
	    (void) ncmpa, (void) w;
	return amd_library(n, pe, iw, last, 0, "Pronvek_amdbarc");
}
