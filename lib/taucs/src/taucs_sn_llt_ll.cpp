// Supernodal sparse Cholesky: the left-looking numeric factorisation.
//
// Supernodes are factorised children first. When supernode J comes, its two
// blocks are made and every descendant K whose structure meets the columns of
// J subtracts its contribution L_K(R, :) L_K(C, :)^T, where C are the rows of
// K among the columns of J and R the rows of K from C on: dsyrk for the
// square part, dgemm for the rest, into a work array that is scattered into
// J's blocks through a row map. Then J's columns of A are added, the diagonal
// block is factorised (dpotrf) and the block below it solved (dtrsm).
//
// The descendants that update J are found through link lists (E. G. Ng and
// B. W. Peyton, "Block sparse Cholesky algorithms on advanced uniprocessor
// computers", SIAM J. Sci. Comput. 14, 1993): a factorised supernode waits in
// the list of the supernode of its first row not yet used, so the search
// costs one step per update rather than a walk over every subtree. This
// needs each row list in the order of the tree path above its supernode,
// which the analysis with row lists sorted by the postorder gives; the rows
// of K among the columns of J are then consecutive in K's list.
//
// The supernodal tree is walked with an explicit stack, so chain-shaped trees
// of any length cost no call depth. Everything runs on the calling thread,
// BLAS included, so the factor is the same for every number of threads.
// Blocks go to the factor as soon as they are made; on failure the whole
// factor is released. Block sizes go through the checked size product, so a
// size beyond memory is refused by the stubs rather than wrapped around.
#include <omp.h>
#include <stdlib.h>

#include "blas-lapack.h"
#include "error-handler.h"
#include "taucs.h"
#include "taucs_sn_llt.h"

// State of one left-looking factorisation.
typedef struct {
	taucs_ccs_matrix *A;
	supernodal_factor_matrix *L;
	int *col_sn;			       // n: supernode of each column
	int *map;			       // n + 1: position of each row in the list of the current supernode
	int *link_head;			       // n_sn: first supernode waiting to update s, or -1
	int *link_next;			       // n_sn: next supernode in the same list
	int *next_pos;			       // n_sn: position in the row list of the first row not yet used
	double *work;			       // the product of one update
	size_t work_cap;		       // doubles in work
} ll_state;

// Puts the factorised supernode K into the list of the supernode of its
// next unused row, if it has one.
static void ll_link(ll_state *st, int K)
{
	const supernodal_factor_matrix *L = st->L;
	int p = st->next_pos[K];

	if (p < L->sn_up_size[K]) {
		int J = st->col_sn[L->sn_struct[K][p]];
		st->link_next[K] = st->link_head[J];
		st->link_head[J] = K;
	}
}

// Updates of at most SMALL_UPDATE multiply-adds are computed by the loop
// below: for them the cost of a BLAS call, which may also wake threads,
// outweighs the arithmetic.
enum { SMALL_UPDATE = 4096 };

// W(i, q) = sum_l B(i, l) B(q, l) for q < m1 and q <= i < m, B of m rows
// and kK columns with leading dimension ld, W with leading dimension m.
static void small_product(const double *B, int ld, int m, int m1, int kK, double *W)
{
	for (int q = 0; q < m1; q++) {
		double *wq = W + (size_t) q * m;
		for (int i = q; i < m; i++) {
			wq[i] = 0.0;
		}
		for (int l = 0; l < kK; l++) {
			const double *bl = B + (size_t) l * ld;
			double x = bl[q];
			for (int i = q; i < m; i++) {
				wq[i] += bl[i] * x;
			}
		}
	}
}

// Subtracts the contribution of the factorised descendant K from the blocks
// of J (whose rows the map holds) and moves K on to its next list.
// Returns 0, or -1 when the work array cannot be had.
static int ll_update(ll_state *st, int J, int K)
{
	supernodal_factor_matrix *L = st->L;
	int kK = L->sn_size[K], end = L->sn_up_size[K], *rows = L->sn_struct[K];
	int p0 = st->next_pos[K], p1 = p0, ldK = L->up_blocks_ld[K];
	int k = L->sn_size[J], u = L->sn_up_size[J] - k;

	while (p1 < end && st->col_sn[rows[p1]] == J) {
		p1++;
	}
	int m1 = p1 - p0, m = end - p0, m2 = m - m1;
	size_t need = Pronvek_size_mul((size_t) m, (size_t) m1);

	if (need > st->work_cap) {
		taucs_free_stub(st->work);
		st->work = (double *) taucs_calloc_stub(need, sizeof(double));
		st->work_cap = (st->work ? need : 0);
		if (!st->work) {
			return -1;
		}
	}

	// W = L_K(p0.., :) L_K(p0..p1-1, :)^T, lower triangle of its square part.
	const double *B = L->up_blocks[K] + (p0 - kK);
	double *W = st->work;
	if ((double) m * m1 * kK <= SMALL_UPDATE) {
		small_product(B, ldK, m, m1, kK, W);
	} else {
		dsyrk_("Lower", "No Conjugate", &m1, &kK, &taucs_done_const, B, &ldK, &taucs_dzero_const, W, &m, 1, 1);
		if (m2 > 0) {
			dgemm_("No Conjugate", "Conjugate", &m2, &m1, &kK, &taucs_done_const, B + m1, &ldK, B, &ldK,
			       &taucs_dzero_const, W + m1, &m, 1, 1);
		}
	}

	// Column q of W belongs to the column map[rows[p0 + q]] of J; its rows
	// from q on fall in the diagonal block while they are columns of J, in
	// the block below it after that.
	double *S = L->sn_blocks[J], *U = L->up_blocks[J];
	for (int q = 0; q < m1; q++) {
		const double *wq = W + (size_t) q * m;
		int c = st->map[rows[p0 + q]];
		double *sc = S + (size_t) c * k, *uc = (U ? U + (size_t) c * u : NULL);
		for (int i = q; i < m1; i++) {
			sc[st->map[rows[p0 + i]]] -= wq[i];
		}
		for (int i = m1; i < m; i++) {
			uc[st->map[rows[p0 + i]] - k] -= wq[i];
		}
	}

	st->next_pos[K] = p1;
	ll_link(st, K);
	return 0;
}

// Factorises supernode J once all supernodes below it are done. Returns 0,
// or -1 on a pivot that is not positive or a block that cannot be had.
static int ll_factor_supernode(ll_state *st, int J)
{
	supernodal_factor_matrix *L = st->L;
	const taucs_ccs_matrix *A = st->A;
	int k = L->sn_size[J], n = L->sn_up_size[J], u = n - k, *rows = L->sn_struct[J], info = 0;
	size_t kk = Pronvek_size_mul((size_t) k, (size_t) k), uk = Pronvek_size_mul((size_t) u, (size_t) k);

	L->sn_blocks[J] = (double *) taucs_calloc_stub(kk, sizeof(double));
	L->sn_blocks_ld[J] = k;
	L->up_blocks[J] = (double *) taucs_calloc_stub(uk, sizeof(double));
	L->up_blocks_ld[J] = u;
	if ((kk && !L->sn_blocks[J]) || (uk && !L->up_blocks[J])) {
		return -1;
	}
	for (int p = 0; p < n; p++) {
		st->map[rows[p]] = p;
	}

	// Each update moves K to another list, so the head is taken afresh.
	while (st->link_head[J] != -1) {
		int K = st->link_head[J];
		st->link_head[J] = st->link_next[K];
		if (ll_update(st, J, K) != 0) {
			return -1;
		}
	}

	double *S = L->sn_blocks[J], *U = L->up_blocks[J];
	for (int q = 0; q < k; q++) {
		int col = rows[q];
		for (int ip = A->colptr[col]; ip < A->colptr[col + 1]; ip++) {
			int p = st->map[A->rowind[ip]];
			if (p < k) {
				S[p + (size_t) q * k] += A->values[ip];
			} else {
				U[(size_t) (p - k) + (size_t) q * u] += A->values[ip];
			}
		}
	}

	if (k > 0) {
		dpotrf_("LOWER", &k, S, &k, &info, 1);
		if (info != 0) {
			taucs_printf("sn %d: sn_size %d\n", J, k);
			taucs_printf("\t\tLL^T Factorization: Matrix is not positive definite.\n");
			taucs_printf("\t\t                    nonpositive pivot in column %d\n", rows[info - 1]);
			return -1;
		}
		if (u > 0) {
			dtrsm_("Right", "Lower", "Conjugate", "No unit diagonal", &u, &k, &taucs_done_const, S, &k, U, &u, 1, 1,
			       1, 1);
		}
	}

	st->next_pos[J] = k;
	ll_link(st, J);
	return 0;
}

// The left-looking factorisation of A into the analysed factor L, whose row
// lists are sorted by the postorder and whose numeric part is empty. The
// supernodes are taken from the pseudo-root down, each after its children.
// Returns 0, or -1 (the blocks made so far stay in L for the caller to free).
static int ll_factor(taucs_ccs_matrix *A, supernodal_factor_matrix *L)
{
	double wtime = taucs_wtime(), ctime = taucs_ctime();
	int n = L->n, n_sn = L->n_sn, rc = 0, top = 0;
	size_t ns1 = (size_t) n_sn + 1;
	int *stack = (int *) taucs_calloc_stub(ns1, sizeof(int));
	int *cursor = (int *) taucs_calloc_stub(ns1, sizeof(int));
	ll_state st;

	st.A = A;
	st.L = L;
	st.col_sn = (int *) taucs_calloc_stub((size_t) n, sizeof(int));
	st.map = (int *) taucs_calloc_stub((size_t) n + 1, sizeof(int));
	st.link_head = (int *) taucs_calloc_stub(ns1, sizeof(int));
	st.link_next = (int *) taucs_calloc_stub(ns1, sizeof(int));
	st.next_pos = (int *) taucs_calloc_stub(ns1, sizeof(int));
	st.work = NULL;
	st.work_cap = 0;
	if (!stack || !cursor || !st.col_sn || !st.map || !st.link_head || !st.link_next || !st.next_pos) {
		rc = -1;
		goto done;
	}
	for (int s = 0; s < n_sn; s++) {
		for (int q = 0; q < L->sn_size[s]; q++) {
			st.col_sn[L->sn_struct[s][q]] = s;
		}
		st.link_head[s] = -1;
	}

	stack[0] = n_sn;
	cursor[n_sn] = L->first_child[n_sn];
	while (top >= 0) {
		int s = stack[top], c = cursor[s];
		if (c != -1) {
			cursor[s] = L->next_child[c];
			stack[++top] = c;
			cursor[c] = L->first_child[c];
			continue;
		}
		top--;
		if (s != n_sn && ll_factor_supernode(&st, s) != 0) {
			rc = -1;
			break;
		}
	}

done:
	taucs_free_stub(stack);
	taucs_free_stub(cursor);
	taucs_free_stub(st.col_sn);
	taucs_free_stub(st.map);
	taucs_free_stub(st.link_head);
	taucs_free_stub(st.link_next);
	taucs_free_stub(st.next_pos);
	taucs_free_stub(st.work);
	taucs_printf("\t\tSupernodal Left-Looking LL^T = % 10.3f seconds (%.3f cpu)\n", taucs_wtime() - wtime,
		     taucs_ctime() - ctime);
	return rc;
}

supernodal_factor_matrix *taucs_dccs_factor_llt_ll_maxdepth(taucs_ccs_matrix *A, int max_depth)
{
	supernodal_factor_matrix *L = multifrontal_supernodal_create();

	if (!L) {
		return NULL;
	}
	if (taucs_ccs_symbolic_elimination(A, L, 1, max_depth) == -1) {
		taucs_supernodal_factor_free(L);
		return NULL;
	}

	// BLAS called outside a parallel region may split its work over threads
	// of its own, with rounding that depends on their number and, on a busy
	// machine, at a high price for the many small calls. The factorisation
	// therefore runs in a region of one thread whose thread count is 1; the
	// caller's setting is left as it was.
	int rc = 0;
#pragma omp parallel num_threads(1)
	{
		omp_set_num_threads(1);
		rc = ll_factor(A, L);
	}
	if (rc == -1) {
		taucs_supernodal_factor_free(L);
		return NULL;
	}
	return L;
}

supernodal_factor_matrix *taucs_dccs_factor_llt_ll(taucs_ccs_matrix *A)
{
	return taucs_dccs_factor_llt_ll_maxdepth(A, 0);
}

supernodal_factor_matrix *taucs_ccs_factor_llt_ll_maxdepth(taucs_ccs_matrix *A, int max_depth)
{
	return (A->flags & TAUCS_DOUBLE) ? taucs_dccs_factor_llt_ll_maxdepth(A, max_depth) : NULL;
}

supernodal_factor_matrix *taucs_ccs_factor_llt_ll(taucs_ccs_matrix *A)
{
	return taucs_ccs_factor_llt_ll_maxdepth(A, 0);
}
