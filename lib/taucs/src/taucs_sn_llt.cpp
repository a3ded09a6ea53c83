// Supernodal sparse Cholesky: symbolic analysis and multifrontal factorisation.
//
// Symbolic analysis: the elimination tree by Liu's algorithm with path
// compression (J. W. H. Liu, "The role of elimination trees in sparse
// factorization", SIAM J. Matrix Anal. Appl. 11, 1990), then the fundamental
// supernodes and their row structures in one postorder pass over the tree.
// Numeric factorisation: the multifrontal method (I. S. Duff and J. K. Reid,
// 1983; J. W. H. Liu, "The multifrontal method for sparse matrix solution:
// theory and practice", SIAM Review 34, 1992) on dense fronts with dpotrf,
// dtrsm and dsyrk.
//
// Every tree walk is iterative with an explicit stack, so chain-shaped trees
// of any length cost no call depth.
//
// Parallelism: the supernodal tree is cut into independent subtrees that the
// threads of one parallel region factorise; the supernodes above the cut are
// factorised afterwards on the calling thread, where BLAS may use every
// thread. Each front adds the update matrices of its children in the order of
// its child list and only then its columns of A, so the result is the same
// for every number of threads.
//
// The factor owns its arrays, row lists and blocks; fronts live only during
// the factorisation.
#include <math.h>
#include <omp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "blas-lapack.h"
#include "error-handler.h"
#include "openmp.h"
#include "taucs.h"
#include "taucs_sn_llt.h"

double taucs_done_const = 1.0;
double taucs_dminusone_const = -1.0;
double taucs_dzero_const = 0.0;

// Zero-filled array of count elements of type T from the stubs; NULL for count 0.
template < typename T > static T *stub_array(size_t count)
{
	return (T *) taucs_calloc_stub(count, sizeof(T));
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

supernodal_factor_matrix *multifrontal_supernodal_create(void)
{
	supernodal_factor_matrix *L = (supernodal_factor_matrix *) taucs_malloc_stub(sizeof(supernodal_factor_matrix));

	L->flags = TAUCS_DOUBLE;
	L->uplo = 'l';
	L->n = -1;
	L->n_sn = 0;
	return L;
}

void taucs_dsupernodal_factor_free(supernodal_factor_matrix *L)
{
	if (!L) {
		return;
	}
	taucs_free_stub(L->parent);
	taucs_free_stub(L->first_child);
	taucs_free_stub(L->next_child);
	taucs_free_stub(L->sn_size);
	taucs_free_stub(L->sn_up_size);
	taucs_free_stub(L->sn_blocks_ld);
	taucs_free_stub(L->up_blocks_ld);
	taucs_dsupernodal_factor_free_numeric(L);
	for (int s = 0; s < L->n_sn && !L->struct_pool; s++) {
		if (L->sn_struct) {
			taucs_free_stub(L->sn_struct[s]);
		}
	}
	taucs_free_stub(L->struct_pool);
	taucs_free_stub(L->sn_struct);
	taucs_free_stub(L->sn_blocks);
	taucs_free_stub(L->up_blocks);
	taucs_free_stub(L);
}

void taucs_supernodal_factor_free(supernodal_factor_matrix *L)
{
	if (L->flags & TAUCS_DOUBLE) {
		taucs_dsupernodal_factor_free(L);
	}
}

void taucs_dsupernodal_factor_free_numeric(supernodal_factor_matrix *L)
{
	// Empty entries are only read: a fresh factor costs one pass and no writes.
	for (int s = 0; s < L->n_sn; s++) {
		if (L->sn_blocks && L->sn_blocks[s]) {
			if (!L->numeric_pool) {
				taucs_free_stub(L->sn_blocks[s]);
			}
			L->sn_blocks[s] = NULL;
		}
		if (L->up_blocks && L->up_blocks[s]) {
			if (!L->numeric_pool) {
				taucs_free_stub(L->up_blocks[s]);
			}
			L->up_blocks[s] = NULL;
		}
	}
	taucs_free_stub(L->numeric_pool);
	L->numeric_pool = NULL;
}

void taucs_supernodal_factor_free_numeric(supernodal_factor_matrix *L)
{
	if (L->flags & TAUCS_DOUBLE) {
		taucs_dsupernodal_factor_free_numeric(L);
	}
}

// ---------------------------------------------------------------------------
// Elimination tree
// ---------------------------------------------------------------------------

// Row lists of the strictly lower entries of A: the columns j < i with A(i, j)
// stored, for every row i, in increasing column order. rowptr has n + 1
// entries, cols colptr[n]; next is workspace of n + 1 ints.
static void lower_row_lists(const taucs_ccs_matrix *A, int *rowptr, int *next, int *cols)
{
	int n = A->n;

	for (int i = 0; i <= n; i++) {
		rowptr[i] = 0;
	}
	for (int j = 0; j < n; j++) {
		for (int ip = A->colptr[j]; ip < A->colptr[j + 1]; ip++) {
			int i = A->rowind[ip];
			if (i > j) {
				rowptr[i + 1]++;
			}
		}
	}
	for (int i = 0; i < n; i++) {
		rowptr[i + 1] += rowptr[i];
		next[i] = rowptr[i];
	}
	for (int j = 0; j < n; j++) {
		for (int ip = A->colptr[j]; ip < A->colptr[j + 1]; ip++) {
			int i = A->rowind[ip];
			if (i > j) {
				cols[next[i]++] = j;
			}
		}
	}
}

// Entries of every column and row of L and their total, by walking for each
// row i from each column of row i's list up the tree until a node already
// visited for row i (the row subtree of i). mark is workspace of n ints.
static void l_counts(int n, const int *parent, const int *rowptr, const int *cols, int *mark, int *l_colcount,
		     int *l_rowcount, int *l_nnz)
{
	long total = n;
	int cc_dummy = 0, rc_dummy = 0;

	for (int i = 0; i < n; i++) {
		mark[i] = -1;
		if (l_colcount) {
			l_colcount[i] = 1;
		}
		if (l_rowcount) {
			l_rowcount[i] = 1;
		}
	}
	for (int i = 0; i < n; i++) {
		mark[i] = i;
		for (int p = rowptr[i]; p < rowptr[i + 1]; p++) {
			for (int j = cols[p]; mark[j] != i; j = parent[j]) {
				mark[j] = i;
				*(l_colcount ? &l_colcount[j] : &cc_dummy) += 1;
				*(l_rowcount ? &l_rowcount[i] : &rc_dummy) += 1;
				total++;
			}
		}
	}
	if (l_nnz) {
		*l_nnz = (int) total;
	}
}

// Liu's algorithm: for each row k, each column j of row k's list is followed
// up through its compressed ancestors; the root met gets k as its parent.
int taucs_ccs_etree(taucs_ccs_matrix *A, int *parent, int *l_colcount, int *l_rowcount, int *l_nnz)
{
	int n = A->n, nnz = A->colptr[n], rc = 0;
	int *ancestor = stub_array < int >((size_t) n);
	int *rowptr = stub_array < int >((size_t) n + 1);
	int *next = stub_array < int >((size_t) n + 1);
	int *cols = stub_array < int >((size_t) nnz);

	if (!ancestor || !rowptr || !next || !cols || n <= 0) {
		rc = -1;
		goto done;
	}

	lower_row_lists(A, rowptr, next, cols);
	for (int k = 0; k < n; k++) {
		parent[k] = n;
		ancestor[k] = -1;
		for (int p = rowptr[k]; p < rowptr[k + 1]; p++) {
			int i = cols[p];
			while (i != -1 && i < k) {
				int inext = ancestor[i];
				ancestor[i] = k;
				if (inext == -1) {
					parent[i] = k;
				}
				i = inext;
			}
		}
	}
	if (l_colcount || l_rowcount || l_nnz) {
		l_counts(n, parent, rowptr, cols, ancestor, l_colcount, l_rowcount, l_nnz);
	}

done:
	taucs_free_stub(ancestor);
	taucs_free_stub(rowptr);
	taucs_free_stub(next);
	taucs_free_stub(cols);
	return rc;
}

int taucs_ccs_etree_liu(taucs_ccs_matrix *A, int *parent, int *l_colcount, int *l_rowcount, int *l_nnz)
{
	return taucs_ccs_etree(A, parent, l_colcount, l_rowcount, l_nnz);
}

// ---------------------------------------------------------------------------
// Symbolic analysis
// ---------------------------------------------------------------------------

// Depth-first postorder of the forest below root given by first-child and
// next-sibling lists, children in list order: post[number] = node for the
// number of nodes of the subtree (root last). stack and cursor are workspace
// with one entry per node.
static int postorder_forest(int root, const int *first, const int *next, int *post, int *stack, int *cursor)
{
	int top = 0, count = 0;

	stack[0] = root;
	cursor[root] = first[root];
	while (top >= 0) {
		int v = stack[top], c = cursor[v];
		if (c != -1) {
			cursor[v] = next[c];
			stack[++top] = c;
			cursor[c] = first[c];
		} else {
			post[count++] = v;
			top--;
		}
	}
	return count;
}

// Statistics of the analysis for the log channel.
static void log_symbolic_statistics(const supernodal_factor_matrix *L, const char *what)
{
	double nnz = 0.0, flops = 0.0, bytes = 9.0 + 60.0 * L->n_sn;

	for (int s = 0; s < L->n_sn; s++) {
		for (int k = 0; k < L->sn_size[s]; k++) {
			double c = (double) (L->sn_up_size[s] - k);
			nnz += c;
			flops += c * c + 1.0;
		}
		bytes += 4.0 * L->sn_up_size[s] + 8.0 * (double) L->sn_size[s] * L->sn_up_size[s];
	}
	taucs_printf("\t\t%s Analysis of LL^T: %.2e nonzeros, %.2e flops, %.2e bytes in L\n", what, nnz, flops, bytes);
}

int taucs_ccs_symbolic_elimination(taucs_ccs_matrix *A, supernodal_factor_matrix *L, int do_order, int max_depth)
{
	int n = A->n, rc = 0, depth = 0, maxfront = 0;
	size_t n1 = (size_t) (n < 0 ? 0 : n) + 1;
	int *col_sn = NULL, *mark = NULL, *tfirst = NULL, *tnext = NULL, *parent = NULL, *buffer = NULL;
	int *post = NULL, *stack = NULL, *cursor = NULL, *where = NULL;

	L->n = n;
	L->sn_struct = stub_array < int *>(n1 - 1);
	L->sn_size = stub_array < int >(n1);
	L->sn_up_size = stub_array < int >(n1);
	L->first_child = stub_array < int >(n1);
	L->next_child = stub_array < int >(n1);
	col_sn = stub_array < int >(n1);
	mark = stub_array < int >(n1);
	tfirst = stub_array < int >(n1);
	tnext = stub_array < int >(n1);
	parent = stub_array < int >(n1);
	buffer = stub_array < int >(n1 - 1);
	post = stub_array < int >(n1);
	stack = stub_array < int >(n1);
	cursor = stub_array < int >(n1);
	where = stub_array < int >(n1);
	if (!where || !L->sn_struct || !L->sn_size || !L->sn_up_size || !L->first_child || !L->next_child || !col_sn || !mark
	    || !tfirst || !tnext || !parent || !buffer || !post || !stack || !cursor) {
		rc = -1;
		goto done;
	}

	if (taucs_ccs_etree(A, parent, NULL, NULL, NULL) == -1) {
		rc = -1;
		goto done;
	}
	parent[n] = -1;

	// Child lists of the tree, children in increasing order; the roots are
	// the children of the pseudo-root n.
	for (int j = 0; j <= n; j++) {
		tfirst[j] = -1;
	}
	for (int j = n - 1; j >= 0; j--) {
		tnext[j] = tfirst[parent[j]];
		tfirst[parent[j]] = j;
	}

	// Depth: columns on the longest leaf-to-root path (parents are larger).
	mark[n] = 0;
	for (int j = n - 1; j >= 0; j--) {
		mark[j] = mark[parent[j]] + 1;
		depth = std::max(depth, mark[j]);
	}
	taucs_printf("\t\tElimination tree depth is %d\n", depth);
	if (max_depth != 0 && depth > max_depth) {
		taucs_printf("taucs_ccs_symbolic_elimination: etree depth %d, maximum allowed is %d\n", depth, max_depth);
		rc = -1;
		goto done;
	}

	postorder_forest(n, tfirst, tnext, post, stack, cursor);
	if (do_order) {
		for (int p = 0; p <= n; p++) {
			parent[post[p]] = p;	       // parent now holds the postorder position
		}
	}

	L->n_sn = 0;
	for (int j = 0; j < n; j++) {
		mark[j] = -1;
	}
	for (int j = 0; j <= n; j++) {
		L->first_child[j] = L->next_child[j] = -1;
	}

	// Columns in postorder: each either continues the supernode of its only
	// child (it has no row that the child's column of L lacks) or starts one.
	for (int p = 0; p <= n; p++) {
		int j = post[p], c = tfirst[j];

		// A row is marked with the supernode whose row list holds it, and where
		// gives its position there. Rows of column j of A are >= j, so they lie
		// in the structure of the only child c exactly when they carry the mark
		// of c's supernode (along a chain no other supernode is made between c
		// and j), and no list has to be marked again when it grows by a column.
		if (j < n && c != -1 && tnext[c] == -1) {
			int s = col_sn[c], cont = 1;
			for (int ip = A->colptr[j]; ip < A->colptr[j + 1] && cont; ip++) {
				cont = (mark[A->rowind[ip]] == s);
			}
			if (cont) {
				int k = L->sn_size[s], *list = L->sn_struct[s], q = where[j];
				std::swap(list[q], list[k]);
				where[list[q]] = q;
				where[list[k]] = k;
				L->sn_size[s]++;
				col_sn[j] = s;
				continue;
			}
		}

		int len = 0, ns = L->n_sn;
		if (j < n) {
			where[j] = len;
			buffer[len++] = j;
			mark[j] = ns;
			for (int cc = c; cc != -1; cc = tnext[cc]) {
				int sc = col_sn[cc], *list = L->sn_struct[sc];
				for (int q = L->sn_size[sc]; q < L->sn_up_size[sc]; q++) {
					int i = list[q];
					if (i > j && mark[i] != ns) {
						mark[i] = ns;
						where[i] = len;
						buffer[len++] = i;
					}
				}
			}
			for (int ip = A->colptr[j]; ip < A->colptr[j + 1]; ip++) {
				int i = A->rowind[ip];
				if (mark[i] != ns) {
					mark[i] = ns;
					where[i] = len;
					buffer[len++] = i;
				}
			}
		}
		for (int cc = c; cc != -1; cc = tnext[cc]) {
			int sc = col_sn[cc];
			L->next_child[sc] = L->first_child[ns];
			L->first_child[ns] = sc;
		}
		if (j == n) {
			break;
		}

		col_sn[j] = ns;
		L->sn_size[ns] = 1;
		L->sn_up_size[ns] = len;
		L->sn_struct[ns] = stub_array < int >((size_t) len);
		if (!L->sn_struct[ns]) {
			rc = -1;
			goto done;
		}
		memcpy(L->sn_struct[ns], buffer, (size_t) len * sizeof(int));
		if (do_order) {
			const int *pos = parent;
			int *list = L->sn_struct[ns];
			std::sort(list, list + len, [pos](int a, int b) {
				  return pos[a] < pos[b];
				  });
			for (int q = 0; q < len; q++) {
				where[list[q]] = q;	       // positions follow the sorted list
			}
		}
		L->n_sn++;
	}

	log_symbolic_statistics(L, "Symbolic");
	for (int s = 0; s < L->n_sn; s++) {
		maxfront = std::max(maxfront, L->sn_up_size[s]);
	}
	taucs_printf("\t\t         Maximum front size = %.2e bytes (%.2e bytes packed)\n", 8.0 * maxfront * maxfront,
		     4.0 * maxfront * (maxfront + 1.0));
	log_symbolic_statistics(L, "Relaxed ");

	L->sn_blocks_ld = stub_array < int >((size_t) L->n_sn);
	L->sn_blocks = stub_array < double *>((size_t) L->n_sn);
	L->up_blocks_ld = stub_array < int >((size_t) L->n_sn);
	L->up_blocks = stub_array < double *>((size_t) L->n_sn);
	if (!L->sn_blocks_ld || !L->sn_blocks || !L->up_blocks_ld || !L->up_blocks) {
		rc = -1;
	}

done:
	if (rc == -1) {
		if (L->sn_struct) {
			for (int j = 0; j < n; j++) {
				taucs_free_stub(L->sn_struct[j]);
			}
		}
		taucs_free_stub(L->sn_struct);
		taucs_free_stub(L->sn_size);
		taucs_free_stub(L->sn_up_size);
		taucs_free_stub(L->first_child);
		taucs_free_stub(L->next_child);
		taucs_free_stub(L->sn_blocks_ld);
		taucs_free_stub(L->sn_blocks);
		taucs_free_stub(L->up_blocks_ld);
		taucs_free_stub(L->up_blocks);
		L->sn_struct = NULL;
		L->sn_size = L->sn_up_size = L->first_child = L->next_child = NULL;
		L->sn_blocks_ld = L->up_blocks_ld = NULL;
		L->sn_blocks = L->up_blocks = NULL;
		L->n_sn = 0;
	}
	taucs_free_stub(col_sn);
	taucs_free_stub(mark);
	taucs_free_stub(tfirst);
	taucs_free_stub(tnext);
	taucs_free_stub(parent);
	taucs_free_stub(buffer);
	taucs_free_stub(post);
	taucs_free_stub(stack);
	taucs_free_stub(cursor);
	taucs_free_stub(where);
	return rc;
}

supernodal_factor_matrix *taucs_dccs_factor_llt_symbolic_maxdepth(taucs_ccs_matrix *A, int max_depth)
{
	double wtime = taucs_wtime(), ctime = taucs_ctime();
	supernodal_factor_matrix *L = multifrontal_supernodal_create();

	if (!L) {
		return NULL;
	}
	if (taucs_ccs_symbolic_elimination(A, L, 0, max_depth) == -1) {
		taucs_supernodal_factor_free(L);
		return NULL;
	}
	taucs_printf("\t\tSymbolic Analysis            = % 10.3f seconds (%.3f cpu)\n", taucs_wtime() - wtime,
		     taucs_ctime() - ctime);
	return L;
}

supernodal_factor_matrix *taucs_dccs_factor_llt_symbolic(taucs_ccs_matrix *A)
{
	return taucs_dccs_factor_llt_symbolic_maxdepth(A, 0);
}

supernodal_factor_matrix *taucs_ccs_factor_llt_symbolic(taucs_ccs_matrix *A)
{
	if (!(A->flags & TAUCS_DOUBLE)) {
		return NULL;
	}
	return taucs_dccs_factor_llt_symbolic(A);
}

supernodal_factor_matrix *taucs_ccs_factor_llt_symbolic_maxdepth(taucs_ccs_matrix *A, int max_depth)
{
	if (!(A->flags & TAUCS_DOUBLE)) {
		return NULL;
	}
	return taucs_dccs_factor_llt_symbolic_maxdepth(A, max_depth);
}

// ---------------------------------------------------------------------------
// Fronts
// ---------------------------------------------------------------------------

// Number of doubles of an a x b block (a, b >= 0), or SIZE_MAX when a x b
// doubles do not fit in size_t bytes.
static size_t block_doubles(int a, int b)
{
	if (a >= 0 && b >= 0 && (a | b) < (1 << 26)) {
		return (size_t) a * (size_t) b;	       // below 2^52: no overflow
	}
	size_t count = Pronvek_size_mul((size_t) a, (size_t) b);
	return Pronvek_nbytes(count, sizeof(double)) == SIZE_MAX ? SIZE_MAX : count;
}

// Sets the shape of f (k columns, n rows, row list rowind) and gives it
// zeroed diagonal and below-diagonal blocks of kk and uk doubles: new ones, or
// with blocks the kk + uk doubles there (not owned by f); 0, or -1 when a block
// that is not empty cannot be had.
static int front_shape(supernodal_frontal_matrix *f, int k, int n, int *rowind, size_t kk, size_t uk, double *blocks)
{
	f->sn_size = k;
	f->n = n;
	f->rowind = rowind;
	f->up_size = n - k;
	f->sn_vertices = rowind;
	f->up_vertices = rowind + k;
	if (blocks) {
		// The pool is not zeroed beforehand: each front zeroes its own part.
		memset(blocks, 0, (kk + uk) * sizeof(double));
		f->sn_block = (kk ? blocks : NULL);
		f->up_block = (uk ? blocks + kk : NULL);
		return 0;
	}
	f->sn_block = stub_array < double >(kk);
	f->up_block = stub_array < double >(uk);
	return ((kk && !f->sn_block) || (uk && !f->up_block)) ? -1 : 0;
}

// A new front as supernodal_frontal_create, its two blocks at blocks when not NULL.
static supernodal_frontal_matrix *frontal_create(int k, int n, int *rowind, double *blocks)
{
	supernodal_frontal_matrix *f = NULL;
	int u = n - k;
	if (k < 0 || u < 0) {
		return NULL;
	}
	size_t kk = block_doubles(k, k), uk = block_doubles(u, k), uu = block_doubles(u, u);
	if (kk == SIZE_MAX || uk == SIZE_MAX || uu == SIZE_MAX) {
		return NULL;
	}
	f = (supernodal_frontal_matrix *) taucs_malloc_stub(sizeof(supernodal_frontal_matrix));
	f->update = stub_array < double >(uu);
	if (front_shape(f, k, n, rowind, kk, uk, blocks) != 0 || (uu && !f->update)) {
		if (blocks) {
			f->sn_block = f->up_block = NULL;
		}
		supernodal_frontal_free(f);
		return NULL;
	}
	return f;
}

supernodal_frontal_matrix *supernodal_frontal_create(int *v, int k, int n, int *rowind)
{
	(void) v;
	return frontal_create(k, n, rowind, NULL);
}

void supernodal_frontal_free(supernodal_frontal_matrix *f)
{
	if (!f) {
		return;
	}
	taucs_free_stub(f->sn_block);
	taucs_free_stub(f->up_block);
	taucs_free_stub(f->update);
	taucs_free_stub(f);
}

// ---------------------------------------------------------------------------
// Multifrontal numeric factorisation
// ---------------------------------------------------------------------------

// Shared state of one factorisation. The per-supernode entries are written by
// the one thread that works on the supernode at the time.
typedef struct {
	taucs_ccs_matrix *A;
	supernodal_factor_matrix *L;
	supernodal_frontal_matrix **front;     // n_sn + 1: live front of each supernode, or NULL
	int *cursor;			       // n_sn + 1: next child to take in a depth-first walk
	int *stack;			       // n_sn + 1: walk stacks, the subtree of s at first_desc[s]
	int *first_desc;		       // n_sn + 1: smallest supernode in the subtree of s
	int *sn_parent;			       // n_sn + 1: parent supernode (n_sn for a root)
	size_t *pool_at;		       // n_sn: where the blocks of s start in L->numeric_pool
	std::atomic < int >*pending;	       // n_sn + 1: children not yet finished
	int maxfront;			       // largest row list
	int tile_tasks;			       // 1: large fronts spread their tiles over tasks
	int leaf_threads;		       // threads for a batch of small leaves in a walk
	std::atomic < int >failed;
} mf_shared;

// Released fronts kept for reuse by one thread, and the largest update
// matrix (in doubles) a kept front may hold: trees of many small fronts then
// allocate only the two blocks that pass to L.
enum { SPARE_FRONTS = 8, SPARE_DOUBLES = 1 << 16 };

// Workspace of one thread: the row-position map of the front in use, the
// positions of a child's update rows in its parent, and its spare fronts
// (without blocks; spare_cap[i] doubles of update matrix each).
typedef struct {
	int *map;			       // n + 1
	int *rel;			       // maxfront + 1
	int map_owner;			       // supernode whose rows map holds, or -1
	int nspare;
	supernodal_frontal_matrix *spare[SPARE_FRONTS];
	size_t spare_cap[SPARE_FRONTS];
} mf_work;

static int work_create(mf_work *w, int n, int maxfront)
{
	w->map = stub_array < int >((size_t) n + 1);
	w->rel = stub_array < int >((size_t) maxfront + 1);
	w->map_owner = -1;
	w->nspare = 0;
	return (w->map && w->rel) ? 0 : -1;
}

static void work_free(mf_work *w)
{
	taucs_free_stub(w->map);
	taucs_free_stub(w->rel);
	w->map = w->rel = NULL;
	for (int i = 0; i < w->nspare; i++) {
		supernodal_frontal_free(w->spare[i]);
	}
	w->nspare = 0;
}

// A zeroed front of k columns and n rows, made from the smallest spare of w
// whose update matrix is large enough, else new; its blocks at blocks when not
// NULL. NULL when it cannot be had.
static supernodal_frontal_matrix *front_new(mf_work *w, int k, int n, int *rowind, double *blocks)
{
	int u = n - k, best = -1;
	size_t uu = (size_t) u * (size_t) u;

	if (u > 0 && uu <= SPARE_DOUBLES) {
		for (int i = 0; i < w->nspare; i++) {
			if (w->spare_cap[i] >= uu && (best < 0 || w->spare_cap[i] < w->spare_cap[best])) {
				best = i;
			}
		}
	}
	size_t kk = block_doubles(k, k), uk = block_doubles(u, k);
	if (best < 0 || kk == SIZE_MAX || uk == SIZE_MAX) {
		return frontal_create(k, n, rowind, blocks);
	}
	supernodal_frontal_matrix *f = w->spare[best];
	w->nspare--;
	w->spare[best] = w->spare[w->nspare];
	w->spare_cap[best] = w->spare_cap[w->nspare];
	memset(f->update, 0, uu * sizeof(double));
	if (front_shape(f, k, n, rowind, kk, uk, blocks) != 0) {
		supernodal_frontal_free(f);
		return NULL;
	}
	return f;
}

// Releases a front: its blocks go, and the rest is kept as a spare of w when
// its update matrix is small enough (replacing a smaller spare when w has
// SPARE_FRONTS already), else freed.
static void front_release(mf_work *w, supernodal_frontal_matrix *f)
{
	if (!f) {
		return;
	}
	size_t uu = (size_t) f->up_size * (size_t) f->up_size;
	if (!f->update || uu > SPARE_DOUBLES) {
		supernodal_frontal_free(f);
		return;
	}
	taucs_free_stub(f->sn_block);
	taucs_free_stub(f->up_block);
	f->sn_block = f->up_block = NULL;
	int slot = w->nspare;
	if (slot == SPARE_FRONTS) {
		slot = 0;
		for (int i = 1; i < SPARE_FRONTS; i++) {
			slot = (w->spare_cap[i] < w->spare_cap[slot] ? i : slot);
		}
		if (w->spare_cap[slot] >= uu) {
			supernodal_frontal_free(f);
			return;
		}
		supernodal_frontal_free(w->spare[slot]);
	} else {
		w->nspare++;
	}
	w->spare[slot] = f;
	w->spare_cap[slot] = uu;
}

static void set_map(mf_work *w, const supernodal_frontal_matrix *F, int s)
{
	if (w->map_owner == s) {
		return;
	}
	for (int p = 0; p < F->n; p++) {
		w->map[F->rowind[p]] = p;
	}
	w->map_owner = s;
}

// F += C's update matrix, every entry to the position of its rows in F. Each
// entry of F gets at most one term from C, so the loop order within C does not
// change any sum; only the order of the children does.
// Columns i0 .. i1 - 1 of C; rel holds the positions in F of C's update rows.
static void extend_add_columns(supernodal_frontal_matrix *F, const supernodal_frontal_matrix *C, const int *rel, int i0,
			       int i1)
{
	int k = F->sn_size, uc = C->up_size;
	size_t u = (size_t) F->up_size, ldc = (size_t) uc;

	for (int i = i0; i < i1; i++) {
		const double *src = C->update + (size_t) i * ldc;
		int p = rel[i];
		if (p < k) {
			double *snp = F->sn_block + (size_t) p * k;
			for (int j = i; j < uc; j++) {
				int q = rel[j];
				if (q >= k) {
					F->up_block[(size_t) (q - k) + (size_t) p * u] += src[j];
				} else if (q >= p) {
					snp[q] += src[j];
				} else {
					F->sn_block[p + (size_t) q * k] += src[j];
				}
			}
		} else {
			size_t pk = (size_t) (p - k);
			double *udc = F->update + pk * u;
			for (int j = i; j < uc; j++) {
				int q = rel[j];
				if (q < k) {
					F->up_block[pk + (size_t) q * u] += src[j];
				} else if (q >= p) {
					udc[q - k] += src[j];
				} else {
					F->update[pk + (size_t) (q - k) * u] += src[j];
				}
			}
		}
	}
}

// Large children are added by column ranges as tasks when tasks is set; the
// ranges touch disjoint entries of F, and the caller's next child waits.
enum { EXTEND_ADD_TASK_COLUMNS = 256 };

static void extend_add(supernodal_frontal_matrix *F, const supernodal_frontal_matrix *C, mf_work *w, int tasks)
{
	int uc = C->up_size, *rel = w->rel;

	for (int i = 0; i < uc; i++) {
		rel[i] = w->map[C->up_vertices[i]];
	}
	if (!tasks || uc < 2 * EXTEND_ADD_TASK_COLUMNS) {
		extend_add_columns(F, C, rel, 0, uc);
		return;
	}
	// Column i holds uc - i entries: ranges of about equal work.
	double total = 0.5 * (double) uc * (uc + 1), chunk = total / ((uc + EXTEND_ADD_TASK_COLUMNS - 1) / EXTEND_ADD_TASK_COLUMNS);
	int i0 = 0;
	while (i0 < uc) {
		int i1 = i0;
		double acc = 0.0;
		while (i1 < uc && acc < chunk) {
			acc += uc - i1;
			i1++;
		}
#pragma omp task default(shared) firstprivate(i0, i1)
		extend_add_columns(F, C, rel, i0, i1);
		i0 = i1;
	}
#pragma omp taskwait
}

// The front of s, made when missing. NULL when it cannot be had.
static supernodal_frontal_matrix *front_of(mf_shared *sh, mf_work *w, int s)
{
	supernodal_factor_matrix *L = sh->L;

	if (!sh->front[s]) {
		double *blocks = (L->numeric_pool ? L->numeric_pool + sh->pool_at[s] : NULL);
		sh->front[s] = front_new(w, L->sn_size[s], L->sn_up_size[s], L->sn_struct[s], blocks);
	}
	return sh->front[s];
}

// Frees a front that has not handed its blocks to L; blocks in the pool stay.
static void front_discard(const mf_shared *sh, supernodal_frontal_matrix *f)
{
	if (f && sh->L->numeric_pool) {
		f->sn_block = f->up_block = NULL;
	}
	supernodal_frontal_free(f);
}

// Adds the finished front C of a child into the front of s and releases C;
// the pseudo-root only releases. 0, or -1 when the front of s cannot be had.
static int absorb_child(mf_shared *sh, mf_work *w, int s, supernodal_frontal_matrix *C)
{
	supernodal_frontal_matrix *F;

	if (s == sh->L->n_sn || C->up_size == 0) {
		front_release(w, C);
		return 0;
	}
	F = front_of(sh, w, s);
	if (!F) {
		front_release(w, C);
		return -1;
	}
	set_map(w, F, s);
	extend_add(F, C, w, 0);
	front_release(w, C);
	return 0;
}

// Fronts of at most SMALL_FRONT rows are factorised by the loops below
// instead of BLAS: for them the call overhead dominates, and BLAS outside a
// parallel region may split even small calls over threads, changing the
// rounding.
enum { SMALL_FRONT = 32 };

// Right-looking partial Cholesky of a small front (see partial_cholesky).
static int small_partial_cholesky(supernodal_frontal_matrix *F)
{
	int k = F->sn_size, u = F->up_size;
	double *S = F->sn_block, *U = F->up_block, *C = F->update;

	for (int j = 0; j < k; j++) {
		double *sj = S + (size_t) j * k, *uj = U + (size_t) j * u;
		if (!(sj[j] > 0.0)) {
			return j + 1;
		}
		double d = sqrt(sj[j]), r = 1.0 / d;
		sj[j] = d;
		for (int i = j + 1; i < k; i++) {
			sj[i] *= r;
		}
		for (int i = 0; i < u; i++) {
			uj[i] *= r;
		}
		for (int c = j + 1; c < k; c++) {
			double x = sj[c], *sc = S + (size_t) c * k, *uc = U + (size_t) c * u;
			for (int i = c; i < k; i++) {
				sc[i] -= sj[i] * x;
			}
			for (int i = 0; i < u; i++) {
				uc[i] -= uj[i] * x;
			}
		}
	}
	for (int l = 0; l < k; l++) {
		const double *ul = U + (size_t) l * u;
		for (int c = 0; c < u; c++) {
			double x = ul[c], *cc = C + (size_t) c * u;
			for (int i = c; i < u; i++) {
				cc[i] -= ul[i] * x;
			}
		}
	}
	return 0;
}

// Fronts with at least this many rows are factorised by tiles of TILE_SMALL
// (TILE_LARGE from TILE_LARGE_FROM rows on). The choice depends on the sizes
// only, so the arithmetic is the same whether the tiles run on one thread or
// many.
enum { TILE_FROM = 384, TILE_SMALL = 128, TILE_LARGE = 256, TILE_LARGE_FROM = 2048 };

// Partial Cholesky factorisation of a front: sn_block = chol(sn_block),
// up_block = up_block sn_block^-T, update -= up_block up_block^T. Untiled
// fronts make one call of dpotrf, dtrsm and dsyrk; tiled fronts run the
// right-looking tile algorithm, as tasks when tasks is set. Returns 0, or the
// 1-based position in the supernode of the first non-positive pivot.
static int partial_cholesky(supernodal_frontal_matrix *F, int tasks)
{
	int k = F->sn_size, u = F->up_size, n = k + u, info = 0;

	if (k == 0) {
		return 0;
	}
	if (n <= SMALL_FRONT) {
		return small_partial_cholesky(F);
	}
	if (n < TILE_FROM) {
		dpotrf_("LOWER", &k, F->sn_block, &k, &info, 1);
		if (info != 0) {
			return info;
		}
		if (u > 0) {
			dtrsm_("Right", "Lower", "Conjugate", "No unit diagonal", &u, &k, &taucs_done_const, F->sn_block, &k,
			       F->up_block, &u, 1, 1, 1, 1);
			dsyrk_("Lower", "No Conjugate", &u, &k, &taucs_dminusone_const, F->up_block, &u, &taucs_done_const,
			       F->update, &u, 1, 1);
		}
		return 0;
	}

	int nb = (n >= TILE_LARGE_FROM ? TILE_LARGE : TILE_SMALL);
	int ks = (k + nb - 1) / nb, us = (u + nb - 1) / nb, R = ks + us;
	int *r0 = stub_array < int >((size_t) R), *rs = stub_array < int >((size_t) R);
	// R >= 1 here, so the stubs return blocks (or stop the program); the dependency
	// table of R x R flags is sized by the checked product.
	char *dep = stub_array < char >(Pronvek_size_mul((size_t) R, (size_t) R));
	std::atomic < int >fail(0);

	for (int b = 0; b < R; b++) {
		r0[b] = (b < ks ? b * nb : k + (b - ks) * nb);
		rs[b] = (b < ks ? std::min(nb, k - r0[b]) : std::min(nb, n - r0[b]));
	}
	// Tile (I, J), I >= J: its first element and leading dimension.
	auto tile = [&](int I, int J, int *ld) -> double * {
		if (J < ks && I < ks) {
			*ld = k;
			return F->sn_block + r0[I] + (size_t) r0[J] * k;
		}
		*ld = u;
		if (J < ks) {
			return F->up_block + (size_t) (r0[I] - k) + (size_t) r0[J] * u;
		}
		return F->update + (size_t) (r0[I] - k) + (size_t) (r0[J] - k) * u;
	};
	auto potrf = [&](int K) {
		int ld, inf = 0;
		double *t = tile(K, K, &ld);
		if (fail.load(std::memory_order_relaxed)) {
			return;
		}
		dpotrf_("LOWER", &rs[K], t, &ld, &inf, 1);
		if (inf != 0) {
			int expected = 0;
			fail.compare_exchange_strong(expected, r0[K] + inf);
		}
	};
	auto trsm = [&](int I, int K) {
		int ldk, ldi;
		double *tk = tile(K, K, &ldk), *ti = tile(I, K, &ldi);
		if (fail.load(std::memory_order_relaxed)) {
			return;
		}
		dtrsm_("Right", "Lower", "Conjugate", "No unit diagonal", &rs[I], &rs[K], &taucs_done_const, tk, &ldk, ti,
		       &ldi, 1, 1, 1, 1);
	};
	auto update = [&](int I, int J, int K) {
		int ldi, ldj, ldc;
		double *ti = tile(I, K, &ldi), *tj = tile(J, K, &ldj), *tc = tile(I, J, &ldc);
		if (fail.load(std::memory_order_relaxed)) {
			return;
		}
		if (I == J) {
			dsyrk_("Lower", "No Conjugate", &rs[J], &rs[K], &taucs_dminusone_const, tj, &ldj, &taucs_done_const, tc,
			       &ldc, 1, 1);
		} else {
			dgemm_("No Conjugate", "Conjugate", &rs[I], &rs[J], &rs[K], &taucs_dminusone_const, ti, &ldi, tj, &ldj,
			       &taucs_done_const, tc, &ldc, 1, 1);
		}
	};

	for (int K = 0; K < ks; K++) {
		if (tasks) {
#pragma omp task default(shared) firstprivate(K) depend(inout: dep[K * R + K])
			potrf(K);
			for (int I = K + 1; I < R; I++) {
#pragma omp task default(shared) firstprivate(I, K) depend(in: dep[K * R + K]) depend(inout: dep[I * R + K])
				trsm(I, K);
			}
			for (int J = K + 1; J < R; J++) {
				for (int I = J; I < R; I++) {
#pragma omp task default(shared) firstprivate(I, J, K) depend(in: dep[I * R + K], dep[J * R + K]) depend(inout: dep[I * R + J])
					update(I, J, K);
				}
			}
		} else {
			potrf(K);
			for (int I = K + 1; I < R; I++) {
				trsm(I, K);
			}
			for (int J = K + 1; J < R; J++) {
				for (int I = J; I < R; I++) {
					update(I, J, K);
				}
			}
		}
	}
	if (tasks) {
#pragma omp taskwait
	}
	info = fail.load();
	taucs_free_stub(r0);
	taucs_free_stub(rs);
	taucs_free_stub(dep);
	return info;
}

// A leaf supernode whose front has at most SMALL_FRONT rows: its front needs
// no children, no row map and no front record of its own.
static int small_leaf(const supernodal_factor_matrix *L, int s)
{
	return L->first_child[s] == -1 && L->sn_size[s] >= 1 && L->sn_up_size[s] <= SMALL_FRONT;
}

// factor_front for a small leaf s, with its update matrix (u x u) at upd:
// the same zeroed blocks, the same additions of A's columns and the same
// small_partial_cholesky, so the same values; the positions of A's rows come
// from the row list itself. Reads only s's own entries of the shared state
// and writes only s's entries of L, so leaves may run on several threads.
// Returns 0, or the 1-based pivot position of a non-positive pivot (blocks
// released), or -1 when a block cannot be had.
static int factor_small_leaf(const mf_shared *sh, int s, double *upd)
{
	supernodal_factor_matrix *L = sh->L;
	const taucs_ccs_matrix *A = sh->A;
	int k = L->sn_size[s], n = L->sn_up_size[s], u = n - k, *rows = L->sn_struct[s];
	size_t kk = (size_t) k * k, uk = (size_t) u * k;
	supernodal_frontal_matrix F;

	F.sn_size = k;
	F.n = n;
	F.rowind = rows;
	F.up_size = u;
	F.sn_vertices = rows;
	F.up_vertices = rows + k;
	F.update = (u > 0 ? upd : NULL);
	if (L->numeric_pool) {
		double *blocks = L->numeric_pool + sh->pool_at[s];
		memset(blocks, 0, (kk + uk) * sizeof(double));
		F.sn_block = blocks;
		F.up_block = (uk ? blocks + kk : NULL);
	} else {
		F.sn_block = stub_array < double >(kk);
		F.up_block = stub_array < double >(uk);
		if (!F.sn_block || (uk && !F.up_block)) {
			taucs_free_stub(F.sn_block);
			taucs_free_stub(F.up_block);
			return -1;
		}
	}
	if (u > 0) {
		memset(upd, 0, (size_t) u * u * sizeof(double));
	}
	for (int q = 0; q < k; q++) {
		int col = rows[q];
		double *snq = F.sn_block + (size_t) q * k;
		for (int ip = A->colptr[col]; ip < A->colptr[col + 1]; ip++) {
			int r = A->rowind[ip], p = 0;
			while (p < n && rows[p] != r) {
				p++;
			}
			if (p == n) {
				// A row outside the analysed structure: not a factor of A.
				if (!L->numeric_pool) {
					taucs_free_stub(F.sn_block);
					taucs_free_stub(F.up_block);
				}
				return -1;
			}
			if (p < k) {
				snq[p] += A->values[ip];
			} else {
				F.up_block[(size_t) (p - k) + (size_t) q * u] += A->values[ip];
			}
		}
	}
	int info = small_partial_cholesky(&F);
	if (info != 0) {
		if (!L->numeric_pool) {
			taucs_free_stub(F.sn_block);
			taucs_free_stub(F.up_block);
		}
		return info;
	}
	L->sn_blocks[s] = F.sn_block;
	L->sn_blocks_ld[s] = k;
	L->up_blocks[s] = F.up_block;
	L->up_blocks_ld[s] = u;
	return 0;
}

// Caps of one batch of small leaves: the leaves, and the doubles of their
// update matrices held until they are added to the parent.
enum { LEAF_BATCH = 1 << 16, LEAF_BATCH_DOUBLES = 1 << 17, LEAF_PARALLEL_FROM = 4096 };

// The run of small-leaf siblings from c on (at most one batch), factorised
// (on sh->leaf_threads threads when the run is long) and then added to the
// front of their parent s in child-list order, as the walk would add them one
// by one. Returns the sibling after the run, or -2 on failure (flag set).
// ids, at (offsets in buf), info (codes) and buf are the caller's buffers.
static int absorb_small_leaves(mf_shared *sh, mf_work *w, int s, int c, std::vector < int >&ids,
			       std::vector < uint32_t >&at, std::vector < signed char >&info, std::vector < double >&buf)
{
	supernodal_factor_matrix *L = sh->L;
	size_t total = 0;

	ids.clear();
	at.clear();
	while (c != -1 && small_leaf(L, c) && (int) ids.size() < LEAF_BATCH) {
		size_t u = (size_t) (L->sn_up_size[c] - L->sn_size[c]);
		if (!ids.empty() && total + u * u > LEAF_BATCH_DOUBLES) {
			break;
		}
		ids.push_back(c);
		at.push_back((uint32_t) total);	       // at most LEAF_BATCH_DOUBLES
		total += u * u;
		c = L->next_child[c];
	}
	if (buf.size() < total) {
		buf.resize(total);
	}
	int m = (int) ids.size(), nthreads = (m >= LEAF_PARALLEL_FROM ? sh->leaf_threads : 1);
	// A pivot position (at most SMALL_FRONT) or -1 per leaf.
	info.assign(m, 0);
	double *b = buf.data();
#pragma omp parallel for schedule(static) num_threads(nthreads) if (nthreads > 1)
	for (int i = 0; i < m; i++) {
		info[i] = (signed char) factor_small_leaf(sh, ids[i], b + at[i]);
	}
	for (int i = 0; i < m; i++) {
		if (info[i] != 0) {
			if (info[i] > 0) {
				int l = ids[i];
				taucs_printf("sn %d: sn_size %d\n", l, L->sn_size[l]);
				taucs_printf("\t\tLL^T Factorization: Matrix is not positive definite.\n");
				taucs_printf("\t\t                    nonpositive pivot in column %d\n",
					     L->sn_struct[l][info[i] - 1]);
			}
			sh->failed = 1;
			return -2;
		}
	}
	if (s == L->n_sn) {
		return c;
	}
	// The front of s is made at the first leaf with an update, as the walk
	// would make it, and then stays, as does its row map.
	supernodal_frontal_matrix *F = NULL;
	for (int i = 0; i < m; i++) {
		int l = ids[i];
		supernodal_frontal_matrix C;
		C.up_size = L->sn_up_size[l] - L->sn_size[l];
		if (C.up_size == 0) {
			continue;
		}
		if (!F) {
			F = front_of(sh, w, s);
			if (!F) {
				sh->failed = 1;
				return -2;
			}
			set_map(w, F, s);
		}
		C.sn_size = L->sn_size[l];
		C.n = L->sn_up_size[l];
		C.rowind = L->sn_struct[l];
		C.sn_vertices = C.rowind;
		C.up_vertices = C.rowind + C.sn_size;
		C.sn_block = C.up_block = NULL;
		C.update = b + at[i];
		if (C.up_size == 1) {
			// extend_add_columns for its one entry.
			int p = w->map[C.up_vertices[0]], kf = F->sn_size;
			if (p < kf) {
				F->sn_block[(size_t) p * kf + p] += C.update[0];
			} else {
				size_t pk = (size_t) (p - kf);
				F->update[pk * (size_t) F->up_size + pk] += C.update[0];
			}
			continue;
		}
		extend_add(F, &C, w, 0);
	}
	return c;
}

// Adds the finished children still held in front[] (in child-list order) and
// the columns of A into the front of s, factorises it and hands its two
// blocks to L. Returns the front, which then carries only the update matrix
// for the parent; NULL on failure.
static supernodal_frontal_matrix *factor_front(mf_shared *sh, mf_work *w, int s)
{
	supernodal_factor_matrix *L = sh->L;
	const taucs_ccs_matrix *A = sh->A;
	supernodal_frontal_matrix *F = front_of(sh, w, s);
	int k, u, info;

	if (!F) {
		return NULL;
	}
	for (int c = L->first_child[s]; c != -1; c = L->next_child[c]) {
		if (sh->front[c]) {
			supernodal_frontal_matrix *C = sh->front[c];
			sh->front[c] = NULL;
			if (C->up_size > 0) {
				set_map(w, F, s);
				extend_add(F, C, w, sh->tile_tasks);
			}
			front_release(w, C);
		}
	}
	sh->front[s] = NULL;
	k = F->sn_size;
	u = F->up_size;
	set_map(w, F, s);

	for (int q = 0; q < k; q++) {
		int col = F->sn_vertices[q];
		double *snq = F->sn_block + (size_t) q * k;
		for (int ip = A->colptr[col]; ip < A->colptr[col + 1]; ip++) {
			int p = w->map[A->rowind[ip]];
			if (p < k) {
				snq[p] += A->values[ip];
			} else {
				F->up_block[(size_t) (p - k) + (size_t) q * u] += A->values[ip];
			}
		}
	}

	info = partial_cholesky(F, sh->tile_tasks);
	if (info != 0) {
		taucs_printf("sn %d: sn_size %d\n", s, k);
		taucs_printf("\t\tLL^T Factorization: Matrix is not positive definite.\n");
		taucs_printf("\t\t                    nonpositive pivot in column %d\n", F->sn_vertices[info - 1]);
		front_discard(sh, F);
		return NULL;
	}
	L->sn_blocks[s] = F->sn_block;
	L->sn_blocks_ld[s] = k;
	L->up_blocks[s] = F->up_block;
	L->up_blocks_ld[s] = u;
	F->sn_block = NULL;
	F->up_block = NULL;
	return F;
}

// Factorises the subtree of root depth first, children in child-list order,
// each child's update added to its parent as soon as the child is done.
// Returns the front of root (NULL for the pseudo-root, or on failure, which
// also sets the shared flag).
static supernodal_frontal_matrix *factor_subtree(mf_shared *sh, mf_work *w, int root)
{
	supernodal_factor_matrix *L = sh->L;
	int *stack = sh->stack + sh->first_desc[root], top = 0;
	supernodal_frontal_matrix *result = NULL;

	// The buffers of the runs of small leaves, kept for the whole walk.
	std::vector < int >ids;
	std::vector < uint32_t >at;
	std::vector < signed char >info;
	std::vector < double >buf;

	stack[0] = root;
	sh->cursor[root] = L->first_child[root];
	while (top >= 0) {
		int s = stack[top], c = sh->cursor[s];

		if (sh->failed.load(std::memory_order_relaxed)) {
			break;
		}
		if (c != -1 && small_leaf(L, c)) {
			int next = absorb_small_leaves(sh, w, s, c, ids, at, info, buf);
			if (next == -2) {
				break;
			}
			sh->cursor[s] = next;
			continue;
		}
		if (c != -1) {
			sh->cursor[s] = L->next_child[c];
			stack[++top] = c;
			sh->cursor[c] = L->first_child[c];
			continue;
		}

		top--;
		if (s == L->n_sn) {
			break;
		}
		supernodal_frontal_matrix *F = factor_front(sh, w, s);
		if (!F) {
			sh->failed = 1;
			break;
		}
		if (s == root) {
			result = F;
			break;
		}
		if (absorb_child(sh, w, stack[top], F) != 0) {
			sh->failed = 1;
			break;
		}
	}
	return result;
}

// Estimated cost of the front of s in flops, with a constant for the fixed
// overhead of a front.
static double front_work(const supernodal_factor_matrix *L, int s)
{
	double k = L->sn_size[s], u = L->sn_up_size[s] - k;

	return k * k * k / 3.0 + k * k * u + k * u * u + 0.5 * u * u + 2000.0;
}

// Goes on upwards from the finished child unit of p: as long as the unit was
// the last one p waited for, factorises p (its children all finished) and
// hands its front on to its own parent.
static void run_up(mf_shared *sh, mf_work *works, int p)
{
	int n_sn = sh->L->n_sn;

	while (p != n_sn && sh->pending[p].fetch_sub(1, std::memory_order_acq_rel) == 1) {
		mf_work *w = &works[omp_get_thread_num()];
		supernodal_frontal_matrix *F;

		if (sh->failed.load(std::memory_order_relaxed)) {
			return;
		}
		if (!w->map && work_create(w, sh->L->n, sh->maxfront) != 0) {
			sh->failed = 1;
			return;
		}
		F = factor_front(sh, w, p);
		if (!F) {
			sh->failed = 1;
			return;
		}
		int q = sh->sn_parent[p];
		if (q == n_sn) {
			front_release(w, F);
			return;
		}
		sh->front[p] = F;
		p = q;
	}
}

// One unit of parallel work: count siblings from s on (linked by next_child),
// each the root of a small subtree factorised whole, or the single supernode s
// above the cut whose children are all finished; their fronts are kept for the
// parent, which goes on when this was the last unit it waited for.
static void run_unit(mf_shared *sh, mf_work *works, int s, int count, const char *subtree_root)
{
	int n_sn = sh->L->n_sn, p = sh->sn_parent[s];
	mf_work *w = &works[omp_get_thread_num()];

	if (sh->failed.load(std::memory_order_relaxed)) {
		return;
	}
	if (!w->map && work_create(w, sh->L->n, sh->maxfront) != 0) {
		sh->failed = 1;
		return;
	}
	for (int i = 0; i < count; i++, s = sh->L->next_child[s]) {
		supernodal_frontal_matrix *F = subtree_root[s] ? factor_subtree(sh, w, s) : factor_front(sh, w, s);
		if (!F) {
			sh->failed = 1;
			return;
		}
		if (p == n_sn) {
			front_release(w, F);
		} else {
			sh->front[s] = F;
		}
	}
	run_up(sh, works, p);
}

// Parallel factorisation: subtrees whose estimated work is at most a share of
// the total are factorised whole, runs of sibling subtrees together up to that
// share as one unit; the supernodes above them are factorised one by one as
// soon as their children are done, the large ones by tile tasks. Every BLAS
// call runs inside the parallel region, so on one thread.
static void factor_parallel(mf_shared *sh, int nthreads)
{
	supernodal_factor_matrix *L = sh->L;
	int n_sn = L->n_sn, nready = 0;
	double *work = stub_array < double >((size_t) n_sn + 1);
	int *ready = stub_array < int >((size_t) n_sn + 1);
	int *count = stub_array < int >((size_t) n_sn + 1);
	char *subtree_root = stub_array < char >((size_t) n_sn + 1);
	mf_work *works = stub_array < mf_work >((size_t) nthreads);
	double threshold;

	sh->pending = new std::atomic < int >[n_sn + 1];
	if (!work || !ready || !count || !subtree_root || !works) {
		sh->failed = 1;
		goto done;
	}
	for (int s = 0; s < n_sn; s++) {
		work[s] += front_work(L, s);
		work[sh->sn_parent[s]] += work[s];
	}
	threshold = work[n_sn] / (16.0 * nthreads);
	for (int s = 0; s <= n_sn; s++) {
		sh->pending[s] = 0;
	}
	// Units: the leaves above the cut, and the runs of small sibling subtrees
	// below a supernode above it (or below the pseudo-root).
	for (int p = 0; p <= n_sn; p++) {
		if (p < n_sn && work[p] <= threshold) {
			continue;
		}
		if (p < n_sn && L->first_child[p] == -1) {
			ready[nready] = p;	       // counted in its parent's pending below
			count[p] = 1;
			nready++;
		}
		// A run holds siblings that follow each other in the child list.
		int first = -1, nrun = 0;
		double acc = 0.0;
		auto close_run =[&]() {
			if (first >= 0) {
				ready[nready] = first;
				count[first] = nrun;
				nready++;
				sh->pending[p]++;
				first = -1;
			}
		};
		for (int c = L->first_child[p]; c != -1; c = L->next_child[c]) {
			if (work[c] > threshold) {
				sh->pending[p]++;	       // the child itself, a supernode above the cut
				close_run();
				continue;
			}
			subtree_root[c] = 1;
			if (first >= 0 && acc + work[c] > threshold) {
				close_run();
			}
			if (first < 0) {
				first = c;
				nrun = 0;
				acc = 0.0;
			}
			nrun++;
			acc += work[c];
		}
		close_run();
	}
	// The work of each unit, under its first supernode (read only by the sort
	// from here on), largest units first.
	for (int r = 0; r < nready; r++) {
		int s = ready[r];
		double sum = 0.0;
		for (int i = 0, c = s; i < count[s]; i++, c = L->next_child[c]) {
			sum += (subtree_root[c] ? work[c] : front_work(L, c));
		}
		work[s] = sum;
	}
	std::sort(ready, ready + nready, [work](int a, int b) {
		  return work[a] > work[b] || (work[a] == work[b] && a < b);
		  });

	sh->tile_tasks = 1;
#pragma omp parallel num_threads(nthreads)
	{
#pragma omp single
		{
			for (int r = 0; r < nready; r++) {
				int s = ready[r], c = count[s];
#pragma omp task default(shared) firstprivate(s, c)
				run_unit(sh, works, s, c, subtree_root);
			}
		}
	}
	for (int t = 0; t < nthreads; t++) {
		work_free(&works[t]);
	}

done:
	delete[] sh->pending;
	sh->pending = NULL;
	taucs_free_stub(work);
	taucs_free_stub(ready);
	taucs_free_stub(count);
	taucs_free_stub(subtree_root);
	taucs_free_stub(works);
}

// Average doubles per supernode up to which a factor of any size has its
// blocks in one allocation.
enum { POOL_AVERAGE_DOUBLES = 16 };

int taucs_dccs_factor_llt_numeric(taucs_ccs_matrix *A, supernodal_factor_matrix *L)
{
	double wtime = taucs_wtime(), ctime = taucs_ctime();
	int n_sn = L->n_sn, rc = 0, nthreads;
	size_t ns1 = (size_t) n_sn + 1;
	mf_shared sh;

	taucs_dsupernodal_factor_free_numeric(L);
	sh.A = A;
	sh.L = L;
	sh.failed = 0;
	sh.maxfront = 0;
	sh.tile_tasks = 0;
	sh.leaf_threads = 1;
	sh.pending = NULL;
	// Only front[] is read before it is written; the walks set cursor and
	// stack as they go, first_desc and sn_parent are set below, and pool_at
	// is read only for the supernodes the pool was laid out for.
	sh.front = stub_array < supernodal_frontal_matrix * >(ns1);
	sh.cursor = (int *) taucs_unzeroed_stub(ns1, sizeof(int));
	sh.stack = (int *) taucs_unzeroed_stub(ns1, sizeof(int));
	sh.first_desc = (int *) taucs_unzeroed_stub(ns1, sizeof(int));
	sh.sn_parent = (int *) taucs_unzeroed_stub(ns1, sizeof(int));
	sh.pool_at = (size_t *) taucs_unzeroed_stub(ns1, sizeof(size_t));
	if (!sh.front || !sh.cursor || !sh.stack || !sh.first_desc || !sh.sn_parent || !sh.pool_at) {
		rc = -1;
		goto done;
	}

	// One allocation for the blocks of every supernode (each front zeroes
	// its part when it takes it), each starting
	// on 16 bytes as the stubs' blocks do, for a small factor or one of tiny
	// supernodes on average: it saves two allocations per supernode, which
	// for tiny blocks cost more in the allocator's headers than the blocks
	// hold. A large factor of larger supernodes keeps a block per supernode,
	// which the allocator serves from memory freed by earlier factorisations,
	// where one large block would be fresh pages every time.
	{
		size_t total = 0;
		int fits = 1;
		for (int s = 0; s < n_sn && fits; s++) {
			size_t kk = block_doubles(L->sn_size[s], L->sn_size[s]);
			size_t uk = block_doubles(L->sn_up_size[s] - L->sn_size[s], L->sn_size[s]);
			fits = (kk != SIZE_MAX && uk != SIZE_MAX && kk + uk < SIZE_MAX / 16 - total);
			sh.pool_at[s] = total;
			total += (kk + uk + 1) & ~(size_t) 1;
		}
		if (fits && total > 0 && (total <= ((size_t) 1 << 18) || total <= (size_t) n_sn * POOL_AVERAGE_DOUBLES)) {
			L->numeric_pool = (double *) taucs_unzeroed_stub(total, sizeof(double));
		}
	}

	// Supernodes are numbered in postorder, so a subtree is the range
	// first_desc[s] .. s and its walk stack fits there.
	for (int s = 0; s <= n_sn; s++) {
		sh.first_desc[s] = s;
		sh.sn_parent[s] = n_sn;
	}
	for (int s = 0; s <= n_sn; s++) {
		for (int c = L->first_child[s]; c != -1; c = L->next_child[c]) {
			sh.first_desc[s] = std::min(sh.first_desc[s], sh.first_desc[c]);
			sh.sn_parent[c] = s;
		}
		if (s < n_sn) {
			sh.maxfront = std::max(sh.maxfront, L->sn_up_size[s]);
		}
	}

	// Inside a parallel region BLAS runs on the calling thread; outside one
	// it could use several, with other rounding. Hence every BLAS call is
	// made inside a region unless one thread is all there is; factors whose
	// fronts are all small make no BLAS calls and run directly.
	nthreads = omp_in_parallel() ? 1 : omp_get_max_threads();
	if (nthreads > 1 && sh.maxfront > SMALL_FRONT) {
		factor_parallel(&sh, nthreads);
	} else {
		// The leaves make no BLAS calls: they may use the threads that are
		// free here, also inside an enclosing region.
		mf_work w;
		sh.leaf_threads = (Pronvek_one_thread_here() ? 1 : omp_get_max_threads());
		if (work_create(&w, L->n, sh.maxfront) != 0) {
			sh.failed = 1;
		} else {
			factor_subtree(&sh, &w, n_sn);
		}
		work_free(&w);
	}
	if (sh.failed) {
		rc = -1;
	}

done:
	if (sh.front) {
		for (int s = 0; s <= n_sn; s++) {
			front_discard(&sh, sh.front[s]);
		}
	}
	taucs_free_stub(sh.pool_at);
	taucs_free_stub(sh.front);
	taucs_free_stub(sh.cursor);
	taucs_free_stub(sh.stack);
	taucs_free_stub(sh.first_desc);
	taucs_free_stub(sh.sn_parent);
	taucs_printf("\t\tSupernodal Multifrontal LL^T = % 10.3f seconds (%.3f cpu)\n", taucs_wtime() - wtime,
		     taucs_ctime() - ctime);
	if (rc != 0) {
		taucs_dsupernodal_factor_free_numeric(L);
	}
	return rc;
}

int taucs_ccs_factor_llt_numeric(taucs_ccs_matrix *A, supernodal_factor_matrix *L)
{
	if (!(A->flags & TAUCS_DOUBLE)) {
		return -1;
	}
	return taucs_dccs_factor_llt_numeric(A, L);
}

supernodal_factor_matrix *taucs_dccs_factor_llt_mf_maxdepth(taucs_ccs_matrix *A, int max_depth)
{
	supernodal_factor_matrix *L = taucs_dccs_factor_llt_symbolic_maxdepth(A, max_depth);

	if (!L) {
		return NULL;
	}
	if (taucs_dccs_factor_llt_numeric(A, L) == -1) {
		taucs_supernodal_factor_free(L);
		return NULL;
	}
	return L;
}

supernodal_factor_matrix *taucs_dccs_factor_llt_mf(taucs_ccs_matrix *A)
{
	return taucs_dccs_factor_llt_mf_maxdepth(A, 0);
}

supernodal_factor_matrix *taucs_ccs_factor_llt_mf(taucs_ccs_matrix *A)
{
	if (!(A->flags & TAUCS_DOUBLE)) {
		return NULL;
	}
	return taucs_dccs_factor_llt_mf(A);
}

supernodal_factor_matrix *taucs_ccs_factor_llt_mf_maxdepth(taucs_ccs_matrix *A, int max_depth)
{
	if (!(A->flags & TAUCS_DOUBLE)) {
		return NULL;
	}
	return taucs_dccs_factor_llt_mf_maxdepth(A, max_depth);
}

// ---------------------------------------------------------------------------
// Solves and conversions of a factorised L
// ---------------------------------------------------------------------------

// Forward substitution L y = x in place, supernodes in postorder (children
// before parents); then backward substitution L^T x = y in the reverse order.
// xs and xu are workspace of n doubles.
int taucs_dsupernodal_solve_llt(supernodal_factor_matrix *L, double *x, double *b)
{
	int n = L->n, one = 1;
	double *xs = stub_array < double >((size_t) (n < 0 ? 0 : n));
	double *xu = stub_array < double >((size_t) (n < 0 ? 0 : n));

	if (!xs || !xu) {
		taucs_printf("multifrontal_supernodal_solve_llt: out of memory\n");
		taucs_free_stub(xs);
		taucs_free_stub(xu);
		return -1;
	}
	memcpy(x, b, (size_t) n * sizeof(double));

	for (int s = 0; s < L->n_sn; s++) {
		int k = L->sn_size[s], u = L->sn_up_size[s] - k, *rows = L->sn_struct[s];
		for (int p = 0; p < k; p++) {
			xs[p] = x[rows[p]];
		}
		dtrsm_("Left", "Lower", "No Conjugate", "No unit diagonal", &k, &one, &taucs_done_const, L->sn_blocks[s],
		       &L->sn_blocks_ld[s], xs, &k, 1, 1, 1, 1);
		for (int p = 0; p < k; p++) {
			x[rows[p]] = xs[p];
		}
		if (u > 0) {
			dgemm_("No Conjugate", "No Conjugate", &u, &one, &k, &taucs_done_const, L->up_blocks[s],
			       &L->up_blocks_ld[s], xs, &k, &taucs_dzero_const, xu, &u, 1, 1);
			for (int p = 0; p < u; p++) {
				x[rows[k + p]] -= xu[p];
			}
		}
	}
	for (int s = L->n_sn - 1; s >= 0; s--) {
		int k = L->sn_size[s], u = L->sn_up_size[s] - k, *rows = L->sn_struct[s];
		for (int p = 0; p < k; p++) {
			xs[p] = x[rows[p]];
		}
		if (u > 0) {
			for (int p = 0; p < u; p++) {
				xu[p] = x[rows[k + p]];
			}
			dgemm_("Conjugate", "No Conjugate", &k, &one, &u, &taucs_dminusone_const, L->up_blocks[s],
			       &L->up_blocks_ld[s], xu, &u, &taucs_done_const, xs, &k, 1, 1);
		}
		dtrsm_("Left", "Lower", "Conjugate", "No unit diagonal", &k, &one, &taucs_done_const, L->sn_blocks[s],
		       &L->sn_blocks_ld[s], xs, &k, 1, 1, 1, 1);
		for (int p = 0; p < k; p++) {
			x[rows[p]] = xs[p];
		}
	}

	taucs_free_stub(xs);
	taucs_free_stub(xu);
	return 0;
}

int taucs_supernodal_solve_llt(supernodal_factor_matrix *L, double *x, double *b)
{
	if (!(L->flags & TAUCS_DOUBLE)) {
		return -1;
	}
	return taucs_dsupernodal_solve_llt(L, x, b);
}

// Column r_q of each supernode: column q of the diagonal block from the
// diagonal down, then column q of the below-diagonal block; exact zeros are
// left out.
taucs_ccs_matrix *taucs_dsupernodal_factor_to_ccs(supernodal_factor_matrix *L)
{
	int n = L->n;
	long nnz = 0;
	int *len = stub_array < int >((size_t) (n < 0 ? 0 : n));
	taucs_ccs_matrix *C = NULL;

	if (!len) {
		return NULL;
	}
	for (int pass = 0; pass < 2; pass++) {
		for (int s = 0; s < L->n_sn; s++) {
			int k = L->sn_size[s], u = L->sn_up_size[s] - k, *rows = L->sn_struct[s];
			for (int q = 0; q < k; q++) {
				const double *d = L->sn_blocks[s] + (size_t) q * L->sn_blocks_ld[s];
				const double *e = L->up_blocks[s] ? L->up_blocks[s] + (size_t) q * L->up_blocks_ld[s] : NULL;
				int col = rows[q];
				for (int p = q; p < k + u; p++) {
					double v = (p < k ? d[p] : e[p - k]);
					if (v == 0.0) {
						continue;
					}
					if (pass == 0) {
						len[col]++;
						nnz++;
					} else {
						int pos = len[col]++;
						C->rowind[pos] = rows[p];
						C->values[pos] = v;
					}
				}
			}
		}
		if (pass == 0) {
			if (nnz > INT32_MAX) {
				break;
			}
			C = taucs_dccs_create(n, n, (int) nnz);
			if (!C) {
				break;
			}
			C->flags = TAUCS_DOUBLE | TAUCS_TRIANGULAR | TAUCS_LOWER;
			C->colptr[0] = 0;
			for (int j = 0; j < n; j++) {
				C->colptr[j + 1] = C->colptr[j] + len[j];
				len[j] = C->colptr[j];
			}
		}
	}
	taucs_free_stub(len);
	return C;
}

taucs_ccs_matrix *taucs_supernodal_factor_to_ccs(supernodal_factor_matrix *L)
{
	if (!(L->flags & TAUCS_DOUBLE)) {
		return NULL;
	}
	return taucs_dsupernodal_factor_to_ccs(L);
}

double *taucs_dsupernodal_factor_get_diag(supernodal_factor_matrix *L)
{
	double *diag = stub_array < double >((size_t) (L->n < 0 ? 0 : L->n));

	if (!diag) {
		return NULL;
	}
	for (int s = 0; s < L->n_sn; s++) {
		for (int q = 0; q < L->sn_size[s]; q++) {
			diag[L->sn_struct[s][q]] = L->sn_blocks[s][q + (size_t) q * L->sn_blocks_ld[s]];
		}
	}
	return diag;
}

double *taucs_supernodal_factor_get_diag(supernodal_factor_matrix *L)
{
	if (!(L->flags & TAUCS_DOUBLE)) {
		return NULL;
	}
	return taucs_dsupernodal_factor_get_diag(L);
}
