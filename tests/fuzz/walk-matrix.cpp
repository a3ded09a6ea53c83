// Checks of a matrix read from a file (see walk-matrix.h).
#include <string.h>

#include <map>
#include <utility>
#include <vector>

#include "error-handler.h"
#include "support.h"
#include "walk-matrix.h"

// Compares bits, so a NaN equals the same NaN, while 0.0 and -0.0 differ.
static bool same_double(double a, double b)
{
	return memcmp(&a, &b, sizeof(double)) == 0;
}

// A null array matches only another null one; with n = 0 two non-null arrays match whatever they
// hold.
template <typename T> static bool same_array(const T *a, const T *b, int n)
{
	if (!a || !b) {
		return a == b;
	}
	return n <= 0 || memcmp(a, b, (size_t) n * sizeof(T)) == 0;
}

bool fuzz_same_matrix(const Pronvek_matrix_tp *A, const Pronvek_matrix_tp *B)
{
	if (A->nrow != B->nrow || A->ncol != B->ncol || A->elems != B->elems || !A->i != !B->i) {
		return false;
	}
	int n = A->elems;
	// For sparse matrices the length passed for A and iA is 0, so only their presence is compared.
	return same_array(A->i, B->i, n) && same_array(A->j, B->j, n) && same_array(A->values, B->values, n)
	    && same_array(A->ivalues, B->ivalues, n) && same_array(A->A, B->A, A->i ? 0 : n)
	    && same_array(A->iA, B->iA, A->i ? 0 : n);
}

// Whole rows are compared only for matrices this narrow, and this many of them.
static const int walk_cols = 4096, walk_rows = 64;

static void walk_sparse(Pronvek_matrix_tp *M)
{
	// Keyed by (row, column). A repeated position overwrites its value, which leaves the last
	// entry; the sorted order lets the row walk below jump from row to row.
	std::map<std::pair<int, int>, double> last;
	for (int k = 0; k < M->elems; k++) {
		fuzz_check(M->i[k] >= 0 && M->i[k] < M->nrow && M->j[k] >= 0 && M->j[k] < M->ncol, "entry inside the matrix");
		last[{ M->i[k], M->j[k] }] = M->values[k];
	}
	fuzz_check(M->graph && M->graph->n == M->nrow, "pattern graph of nrow nodes");
	for (const auto &e : last) {
		fuzz_check(same_double(Pronvek_matrix_get(e.first.first, e.first.second, M), e.second),
			   "look-up gives the last entry of a position");
	}
	if (M->ncol <= walk_cols) {
		std::vector<double> row((size_t) M->ncol + 1);
		int rows = 0;
		for (auto it = last.begin(); it != last.end() && rows < walk_rows; rows++) {
			int r = it->first.first;
			fuzz_check(Pronvek_matrix_get_row(row.data(), r, M) == 0, "row of an entry");
			for (int s = 0; s < M->ncol; s++) {
				auto f = last.find({ r, s });
				// A position without an entry must read as +0.0 exactly.
				fuzz_check(same_double(row[s], f == last.end() ? 0.0 : f->second), "row agrees with the entries");
			}
			// Goes to the first entry of a later row. With entries (0,1), (0,3) and (2,0), row 0
			// is followed by (2,0), so the empty row 1 is skipped.
			it = last.lower_bound({ r + 1, -1 });
		}
	}
}

static void walk_dense(Pronvek_matrix_tp *M)
{
	// The product is taken in long long because nrow * ncol may overflow an int.
	fuzz_check((long long) M->elems == (long long) M->nrow * M->ncol, "dense count is nrow ncol");
	for (int k = 0; k < M->elems && k < walk_cols; k++) {
		// Values are stored column by column: with nrow = 3, k = 4 is row 1, column 1. With nrow =
		// 0 the count is 0, so the division is not reached.
		int r = k % M->nrow, s = k / M->nrow;
		fuzz_check(same_double(Pronvek_matrix_get(r, s, M), M->A[k]), "dense look-up");
	}
}

void fuzz_walk_matrix(Pronvek_matrix_tp *M)
{
	fuzz_check(M->nrow >= 0 && M->ncol >= 0 && M->elems >= 0, "sizes not negative");
	// A non-null i marks the sparse form.
	if (M->i) {
		walk_sparse(M);
	} else {
		walk_dense(M);
	}
	if (M->nrow == M->ncol) {
		double *d = Pronvek_matrix_get_diagonal(M);
		Pronvek_free(d, __FILE__, __func__, __LINE__, "");
	}
	Pronvek_matrix_tp *T = Pronvek_matrix_transpose(M);
	fuzz_check(T && T->nrow == M->ncol && T->ncol == M->nrow && T->elems == M->elems, "transpose sizes");
	for (int k = 0; M->i && k < M->elems && k < walk_cols; k++) {
		// Compares two look-ups rather than values[k], which an entry repeated later in the list
		// may have replaced.
		fuzz_check(same_double(Pronvek_matrix_get(M->j[k], M->i[k], T), Pronvek_matrix_get(M->i[k], M->j[k], M)),
			   "transpose look-up");
	}
	Pronvek_matrix_free(T);
}
