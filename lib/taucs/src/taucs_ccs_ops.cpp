// Compressed-column matrices: creation, release, symmetric permutation and a
// few small operations on them.
//
// Only double data has code; each generic taucs_ccs_ entry tests TAUCS_DOUBLE
// and forwards to its taucs_dccs_ form. All blocks come from the memory stubs.
#include <stdlib.h>

#include "taucs.h"

// A new m x n double matrix with room for nnz entries, its arrays zero-filled
// (so every column is empty) when zero is set. NULL, with the arrays released,
// when any block is empty.
static taucs_ccs_matrix *dccs_create(int m, int n, int nnz, int zero)
{
	// A request of a record's size is never empty, so the stub returns a block.
	taucs_ccs_matrix *A = (taucs_ccs_matrix *) taucs_malloc_stub(sizeof(taucs_ccs_matrix));
	void *(*get)(size_t, size_t) = (zero ? taucs_calloc_stub : taucs_unzeroed_stub);

	A->n = n;
	A->m = m;
	A->flags = TAUCS_DOUBLE;
	A->colptr = (int *) get((size_t) n + 1, sizeof(int));
	A->rowind = (int *) get((size_t) nnz, sizeof(int));
	A->values = (double *) get((size_t) nnz, sizeof(double));
	if (!A->colptr || !A->rowind || !A->values) {
		taucs_printf("taucs_ccs_create: out of memory (n=%d, nnz=%d)\n", n, nnz);
		taucs_dccs_free(A);
		return NULL;
	}
	return A;
}

taucs_ccs_matrix *taucs_dccs_create(int m, int n, int nnz)
{
	return dccs_create(m, n, nnz, 1);
}

taucs_ccs_matrix *taucs_dccs_create_unzeroed(int m, int n, int nnz)
{
	return dccs_create(m, n, nnz, 0);
}

// As taucs_dccs_create, then the flags are replaced by flags. NULL without TAUCS_DOUBLE.
taucs_ccs_matrix *taucs_ccs_create(int m, int n, int nnz, int flags)
{
	taucs_ccs_matrix *A = NULL;

	if (flags & TAUCS_DOUBLE) {
		A = taucs_dccs_create(m, n, nnz);
	}
	if (!A) {
		taucs_printf("taucs_ccs_create: no data type specifiedy\n");
		return NULL;
	}
	A->flags = flags;
	return A;
}

void taucs_dccs_free(taucs_ccs_matrix *A)
{
	if (!A) {
		return;
	}
	taucs_free_stub(A->rowind);
	taucs_free_stub(A->colptr);
	taucs_free_stub(A->values);
	taucs_free_stub(A);
}

void taucs_ccs_free(taucs_ccs_matrix *A)
{
	taucs_dccs_free(A);
}

// Two-pass counting placement: each stored (i, j) goes to row max, column min
// of (invperm[i], invperm[j]), so the result is lower whichever triangle A held.
taucs_ccs_matrix *taucs_dccs_permute_symmetrically(taucs_ccs_matrix *A, int *perm, int *invperm)
{
	taucs_ccs_matrix *B = NULL;
	int *count = NULL;
	int n, j, ip;

	(void) perm;
	taucs_assert(A->flags & TAUCS_SYMMETRIC || A->flags & TAUCS_HERMITIAN);
	taucs_assert(A->flags & TAUCS_LOWER);

	n = A->n;
	B = taucs_dccs_create(n, n, A->colptr[n]);
	if (!B) {
		return NULL;
	}
	B->flags = A->flags;

	count = (int *) taucs_calloc_stub((size_t) n, sizeof(int));
	if (!count) {
		taucs_printf("taucs_ccs_permute_symmetrically: out of memory\n");
		taucs_dccs_free(B);
		return NULL;
	}

	for (j = 0; j < n; j++) {
		for (ip = A->colptr[j]; ip < A->colptr[j + 1]; ip++) {
			int I = invperm[A->rowind[ip]], J = invperm[j];
			count[I < J ? I : J]++;
		}
	}
	B->colptr[0] = 0;
	for (j = 0; j < n; j++) {
		B->colptr[j + 1] = B->colptr[j] + count[j];
		count[j] = B->colptr[j];
	}
	for (j = 0; j < n; j++) {
		for (ip = A->colptr[j]; ip < A->colptr[j + 1]; ip++) {
			int I = invperm[A->rowind[ip]], J = invperm[j];
			int col = (I < J ? I : J), pos = count[col]++;
			B->rowind[pos] = (I > J ? I : J);
			B->values[pos] = A->values[ip];
		}
	}

	taucs_free_stub(count);
	return B;
}

taucs_ccs_matrix *taucs_ccs_permute_symmetrically(taucs_ccs_matrix *A, int *perm, int *invperm)
{
	if (!(A->flags & TAUCS_DOUBLE)) {
		taucs_assert(0);
	}
	return taucs_dccs_permute_symmetrically(A, perm, invperm);
}

void taucs_dccs_split(taucs_ccs_matrix *A, taucs_ccs_matrix **L, taucs_ccs_matrix **R, int p)
{
	int n, j, ip, lnnz, rnnz;

	taucs_assert((A->flags & TAUCS_SYMMETRIC) || (A->flags & TAUCS_TRIANGULAR));
	taucs_assert(A->flags & TAUCS_LOWER);

	*L = *R = NULL;
	n = A->n;
	lnnz = A->colptr[p];
	rnnz = A->colptr[n] - A->colptr[p];

	*L = taucs_dccs_create(n, n, lnnz);
	if (!*L) {
		taucs_printf("taucs_ccs_split: out of memory\n");
		return;
	}
	*R = taucs_dccs_create(n - p, n - p, rnnz);
	if (!*R) {
		taucs_printf("taucs_ccs_split: out of memory: n=%d nnz=%d\n", n - p, rnnz);
		taucs_dccs_free(*L);
		*L = NULL;
		return;
	}
	(*L)->flags = (*R)->flags = TAUCS_LOWER | TAUCS_SYMMETRIC;

	for (j = 0; j <= n; j++) {
		(*L)->colptr[j] = (j <= p ? A->colptr[j] : lnnz);
	}
	for (ip = 0; ip < lnnz; ip++) {
		(*L)->rowind[ip] = A->rowind[ip];
		(*L)->values[ip] = A->values[ip];
	}
	for (j = p; j <= n; j++) {
		(*R)->colptr[j - p] = A->colptr[j] - lnnz;
	}
	for (ip = 0; ip < rnnz; ip++) {
		(*R)->rowind[ip] = A->rowind[lnnz + ip] - p;
		(*R)->values[ip] = A->values[lnnz + ip];
	}
}

void taucs_ccs_split(taucs_ccs_matrix *A, taucs_ccs_matrix **L, taucs_ccs_matrix **R, int p)
{
	if (A->flags & TAUCS_DOUBLE) {
		taucs_dccs_split(A, L, R, p);
	}
}

void taucs_dccs_times_vec(taucs_ccs_matrix *A, double *x, double *b)
{
	int sym = (A->flags & TAUCS_SYMMETRIC) || (A->flags & TAUCS_HERMITIAN);
	int i, j, ip;

	for (i = 0; i < A->n; i++) {
		b[i] = 0.0;
	}
	for (j = 0; j < A->n; j++) {
		for (ip = A->colptr[j]; ip < A->colptr[j + 1]; ip++) {
			double a = A->values[ip];
			i = A->rowind[ip];
			b[i] += a * x[j];
			if (sym && i != j) {
				b[j] += a * x[i];
			}
		}
	}
}

void taucs_ccs_times_vec(taucs_ccs_matrix *A, double *x, double *b)
{
	if (A->flags & TAUCS_DOUBLE) {
		taucs_dccs_times_vec(A, x, b);
	}
}

// Calls place(i, j, value) for the two entries of the augmented matrix that
// stored entry (i, j) of A gives.
template <typename F> static void augment_scan(taucs_ccs_matrix *A, F place)
{
	int n = A->n;

	for (int j = 0; j < n; j++) {
		for (int ip = A->colptr[j]; ip < A->colptr[j + 1]; ip++) {
			int i = A->rowind[ip];
			double a = A->values[ip];
			if (i == j || a < 0.0) {
				place(i, j, a);
				place(n + i, n + j, a);
			} else {
				place(n + i, j, -a);
				place(n + j, i, -a);
			}
		}
	}
}

taucs_ccs_matrix *taucs_dccs_augment_nonpositive_offdiagonals(taucs_ccs_matrix *A)
{
	taucs_ccs_matrix *B = NULL;
	int *count = NULL;
	int n, j;

	if (!((A->flags & TAUCS_LOWER) && (A->flags & TAUCS_SYMMETRIC))) {
		taucs_printf("taucs_ccs_augment_nonpositive_offdiagonal: matrix not symmetric or not lower\n");
		return NULL;
	}

	n = A->n;
	B = taucs_dccs_create(2 * n, 2 * n, 2 * A->colptr[n]);
	if (!B) {
		return NULL;
	}
	B->flags |= TAUCS_LOWER | TAUCS_SYMMETRIC;

	count = (int *) taucs_calloc_stub((size_t) 2 * n, sizeof(int));
	if (!count) {
		taucs_printf("taucs_ccs_augment_nonpositive_offdiagonal: out of memory\n");
		taucs_dccs_free(B);
		return NULL;
	}

	augment_scan(A, [&](int, int col, double) { count[col]++; });
	B->colptr[0] = 0;
	for (j = 0; j < 2 * n; j++) {
		B->colptr[j + 1] = B->colptr[j] + count[j];
		count[j] = B->colptr[j];
	}
	augment_scan(A, [&](int row, int col, double a) {
		int pos = count[col]++;
		B->rowind[pos] = row;
		B->values[pos] = a;
	});

	taucs_free_stub(count);
	return B;
}

taucs_ccs_matrix *taucs_ccs_augment_nonpositive_offdiagonals(taucs_ccs_matrix *A)
{
	if (!(A->flags & TAUCS_DOUBLE)) {
		taucs_assert(0);
	}
	return taucs_dccs_augment_nonpositive_offdiagonals(A);
}
