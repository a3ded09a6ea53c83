// The band solver: renumbering by bandwidth reduction (acm582), the precision
// matrix in LAPACK lower band storage, LAPACK band Cholesky, BLAS band solves,
// the log-determinant and conditional moments. The partial inverse inside the
// band, which reads the problem record, is in sparse-qinv.cpp.
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <gsl/gsl_math.h>
#include <omp.h>

#include "acm582.h"
#include "blas-lapack.h"
#include "error-handler.h"
#include "hash.h"
#include "lapack-interface.h"
#include "openmp.h"
#include "smtp-band.h"

// Turns a sparse symmetric precision matrix into a band Cholesky factor and reads solves,
// log-determinants and conditional moments from it. The reordering yields remap, the build stores
// the matrix values at remapped places, and the factorisation overwrites that same array with L,
// so the later calls need a successful factorisation first. The array does not record its shape,
// so each call must get the bandwidth used in the build. Node-order vectors are permuted in place,
// solved and permuted back. The special solve and the moments use 1-based kernels, hence the + 1
// in their wrappers.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Element (r, p), r >= p, of a band array of bandwidth b.
#define BAND(a, r, p, b) (a)[((size_t) (r) - (size_t) (p)) + (size_t) (p) * ((size_t) (b) + 1)]

int Pronvek_compute_reordering_BAND(int **remap, Pronvek_graph_tp *graph)
{
	if (!graph || graph->n == 0) {
		return Pronvek_SUCCESS;
	}

	int n = graph->n;
	size_t nedges2 = 0;
	for (int i = 0; i < n; i++) {
		nedges2 += (size_t) graph->nnbs[i];
	}
	int *r = Calloc(n, int);
	for (int i = 0; i < n; i++) {
		r[i] = i;
	}
	*remap = r;
	if (nedges2 == 0) {
		return Pronvek_SUCCESS;
	}
	// Positions in connec and the work length 6 n + 3 are passed as int, so both must fit; the
	// division tests the second without overflowing.
	if (nedges2 > (size_t) INT_MAX || (size_t) n > ((size_t) INT_MAX - 3) / 6) {
		Pronvek_ERROR_MSG(Pronvek_ERR_REORDER, "The graph is too large for the bandwidth reduction");
		return Pronvek_ERR_REORDER;
	}

	// The reduction marks nodes in the sign of its degree array: it gets a copy, so the
	// graph, which other threads may read, is never written.
	int wrklen = 6 * n + 3, optpro = 0, bandwd = 0, profil = 0, error = 0, space = 0;
	int *degree = Calloc(n, int);
	int *rstart = Calloc(n, int);
	int *connec = Calloc(nedges2, int);
	int *permut = Calloc(n, int);
	int *work = Calloc(wrklen, int);
	// Builds the adjacency in Fortran form: node numbers and offsets start at 1, and node i's
	// neighbours begin at connec[rstart[i] - 1]. With degrees 2, 1, 1 the starts are 1, 3, 4.
	int pos = 1;
	for (int i = 0; i < n; i++) {
		degree[i] = graph->nnbs[i];
		rstart[i] = pos;
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			connec[pos - 1 + jj] = graph->nbs[i][jj] + 1;
		}
		pos += graph->nnbs[i];
		permut[i] = i + 1;
	}

	gpskca_(&n, degree, rstart, connec, &optpro, &wrklen, permut, work, &bandwd, &profil, &error, &space);
	for (int i = 0; i < n; i++) {
		r[i] = permut[i] - 1;
	}

	Free(work);
	Free(permut);
	Free(connec);
	Free(rstart);
	Free(degree);
	// Tested after the frees, so that success and failure both release the work arrays.
	if (error) {
		Pronvek_ERROR(Pronvek_ERR_REORDER);
		return Pronvek_ERR_REORDER;
	}
	return Pronvek_SUCCESS;
}

// The bandwidth must be at least the largest |remap[i] - remap[j]| over the edges. An entry
// further out would land in another column: with b = 2, element (6, 3) gets index 3 + 9 = 12,
// which is the diagonal of column 4.
int Pronvek_build_sparse_matrix_BAND(double **bchol, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				     Pronvek_graph_tp *graph, int *remap, int bandwidth)
{
	int n = graph->n, b = bandwidth;
	double *a = Calloc((size_t) n * ((size_t) b + 1), double);
	*bchol = a;

	std::atomic<int> bad(0);
	int tid = Pronvek_thread_id;

	// A bad value is announced once per build; outside catch mode it ends the process.
	auto check = [&bad](double value, int i, int j, int line) {
		if (!(gsl_isnan(value) || gsl_isinf(value))) {
			return;
		}
		// The exchange succeeds for one thread only, so several bad values give one announcement,
		// while bad stays set for the return value.
		int expected = 0;
		if (bad.compare_exchange_strong(expected, 1)) {
			Pronvek_ANNOUNCE_BAD_VALUE("Pronvek_build_sparse_matrix_BAND", line, i, j);
		}
	};

#pragma omp parallel for schedule(static)
	// Each node fills its own column p, and remap is a permutation, so the threads write disjoint
	// parts of the array without locks. Qfunc is called concurrently and must allow that.
	for (int i = 0; i < n; i++) {
		PRONVEK_THREAD_ID_COPY(tid);
		int p = remap[i];
		double v = Qfunc(i, i, Qfunc_arg);
		check(v, i, i, __LINE__);
		BAND(a, p, p, b) = v;
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			int j = graph->nbs[i][jj];
			// Keeps the lower triangle: an edge is seen from both ends, and the end with the
			// smaller band position stores it.
			if (remap[j] > p) {
				v = Qfunc(i, j, Qfunc_arg);
				check(v, i, j, __LINE__);
				BAND(a, remap[j], p, b) = v;
			}
		}
	}

	return (bad.load() ? 1 : Pronvek_SUCCESS);
}

int Pronvek_factorise_sparse_matrix_BAND(double *bchol, Pronvek_fact_info_tp *finfo, Pronvek_graph_tp *graph,
					 int bandwidth)
{
	int n = graph->n, b = bandwidth, ldab = bandwidth + 1, info = 0;

	if (Pronvek_blas_level == 2) {
		dpbtf2_("L", &n, &b, bchol, &ldab, &info, (size_t) 1);
	} else if (Pronvek_blas_level == 3) {
		dpbtrf_("L", &n, &b, bchol, &ldab, &info, (size_t) 1);
	} else {
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `1 == 0' is not TRUE");
		return Pronvek_ERR_INTERNAL;
	}
	// On failure finfo is left untouched, but the array may already be partly overwritten, so it
	// has to be rebuilt before another attempt.
	if (info != 0) {
		return Pronvek_ANNOUNCE_NOT_POSDEF();
	}

	// nnz of Q in both triangles; fill-in: band positions below the diagonal minus the edges
	long nnbs = 0, band = 0;
	for (int i = 0; i < n; i++) {
		nnbs += graph->nnbs[i];
	}
	// Column k has min(n - k, b) places below its diagonal. With n = 5 and b = 2 that is 2 + 2 + 2
	// + 1 + 0 = 7; a graph of 5 edges (nnbs sum 10) then has a fill-in of 7 - 5 = 2.
	for (int k = 1; k <= n; k++) {
		band += (n - k < b ? n - k : b);
	}
	finfo->n = n;
	finfo->nnz = (int) (n + nnbs);
	finfo->nfillin = (int) (band - nnbs / 2);
	return Pronvek_SUCCESS;
}

int Pronvek_free_fact_sparse_matrix_BAND(double *bchol)
{
	Free(bchol);
	return Pronvek_SUCCESS;
}

// Triangular band solves in band order: "N" with L, "T" with L^T.
static void band_solve(const char *trans, double *x, double *bchol, int n, int b)
{
	int ldab = b + 1, inc = 1;
	dtbsv_("L", trans, "N", &n, &b, bchol, &ldab, x, &inc, (size_t) 1, (size_t) 1, (size_t) 1);
}

int Pronvek_solve_l_sparse_matrix_BAND(double *rhs, double *bchol, Pronvek_graph_tp *graph, int *remap, int bandwidth)
{
	Pronvek_convert_to_mapped(rhs, NULL, graph, remap);
	band_solve("N", rhs, bchol, graph->n, bandwidth);
	Pronvek_convert_from_mapped(rhs, NULL, graph, remap);
	return Pronvek_SUCCESS;
}

int Pronvek_solve_lt_sparse_matrix_BAND(double *rhs, double *bchol, Pronvek_graph_tp *graph, int *remap, int bandwidth)
{
	Pronvek_convert_to_mapped(rhs, NULL, graph, remap);
	band_solve("T", rhs, bchol, graph->n, bandwidth);
	Pronvek_convert_from_mapped(rhs, NULL, graph, remap);
	return Pronvek_SUCCESS;
}

// With Q = L L^T in band order, the solve with L must come before the one with L^T. Both run
// between a single pair of permutations.
int Pronvek_solve_llt_sparse_matrix_BAND(double *rhs, double *bchol, Pronvek_graph_tp *graph, int *remap,
					 int bandwidth)
{
	Pronvek_convert_to_mapped(rhs, NULL, graph, remap);
	band_solve("N", rhs, bchol, graph->n, bandwidth);
	band_solve("T", rhs, bchol, graph->n, bandwidth);
	Pronvek_convert_from_mapped(rhs, NULL, graph, remap);
	return Pronvek_SUCCESS;
}

int Pronvek_log_determinant_BAND(double *logdet, double *bchol, Pronvek_graph_tp *graph, int bandwidth)
{
	*logdet = 0.0;
	// The determinant of Q is the squared product of L's diagonal: diagonal entries 2 and 3 give 2
	// (log 2 + log 3) = log 36. Summing logs avoids overflow of the product.
	for (int i = 0; i < graph->n; i++) {
		*logdet += log(BAND(bchol, i, i, bandwidth));
	}
	*logdet *= 2.0;
	return Pronvek_SUCCESS;
}

// findx and toindx are band positions, not node numbers, and do not go through remap. Successive
// descending ranges add up to a full solve: for n = 5, the range 4 to 3 followed by 2 to 0 equals
// 4 to 0. With remapped 0 the whole vector is permuted twice even for one row, so row-by-row
// callers do better with x in band order.
int Pronvek_solve_lt_sparse_matrix_special_BAND(double *rhs, double *bchol, Pronvek_graph_tp *graph, int *remap,
						int bandwidth, int findx, int toindx, int remapped)
{
	int n = graph->n, ldab = bandwidth + 1, inc = 1, from = findx + 1, to = toindx + 1;

	if (!remapped) {
		Pronvek_convert_to_mapped(rhs, NULL, graph, remap);
	}
	dtbsvspecial_("L", "T", "N", &n, &bandwidth, bchol, &ldab, rhs, &inc, &from, &to);
	if (!remapped) {
		Pronvek_convert_from_mapped(rhs, NULL, graph, remap);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_solve_l_sparse_matrix_special_BAND(double *, double *, Pronvek_graph_tp *, int *, int, int, int, int)
{
	Pronvek_stop(stderr, 1, "\n\nPronvek_solve_l_sparse_matrix_special_BAND is not yet written.\n");
}

int Pronvek_comp_cond_meansd_BAND(double *cmean, double *csd, int idx, double *x, int remapped, double *bchol,
				  Pronvek_graph_tp *graph, int *remap, int bandwidth)
{
	// Here idx is a node number, so it is translated to its band position first.
	int n = graph->n, ldab = bandwidth + 1, pos = remap[idx] + 1;

	if (!remapped) {
		Pronvek_convert_to_mapped(x, NULL, graph, remap);
	}
	cmsd_(cmean, csd, &pos, &n, &bandwidth, bchol, &ldab, x);
	if (!remapped) {
		Pronvek_convert_from_mapped(x, NULL, graph, remap);
	}
	return Pronvek_SUCCESS;
}

void cmsd_(double *cmean, double *csd, int *idx, int *n, int *kd, double *ab, int *ldab, double *x)
{
#define AB(i, j) ab[((size_t) (i) - 1) + ((size_t) (j) - 1) * (size_t) (*ldab)]
	if (*n == 0) {
		*cmean = 0.0;
		*csd = 0.0;
		return;
	}
	// Row j of L^T x = z, with z standard normal, reads L(j,j) x(j) + s = z, which gives the mean
	// -s / L(j,j) and sd 1 / L(j,j). With L(j,j) = 2, one entry -1 below it and x = 3 there, s =
	// -3, the mean is 1.5 and the sd 0.5. The cut at n keeps the sum off the unused tail of the
	// last columns.
	int j = *idx, last = (*n < j + *kd ? *n : j + *kd);
	double s = 0.0;
	for (int k = last; k > j; k--) {
		s += AB(1 + k - j, j) * x[k - 1];
	}
	*cmean = -s / AB(1, j);
	*csd = 1.0 / AB(1, j);
#undef AB
}

static int lsame(const char *c, char upper)
{
	return (*c == upper || *c == upper + ('a' - 'A'));
}

void dtbsvspecial_(const char *uplo, const char *trans, const char *diag, int *n, int *k, double *a, int *lda,
		   double *x, int *incx, int *from, int *to)
{
#define A_(i, j) a[((size_t) (i) - 1) + ((size_t) (j) - 1) * (size_t) (*lda)]
	int info = 0;

	// Each info value is the position of the offending argument in the parameter list, and the
	// first failing test wins.
	if (!lsame(uplo, 'U') && !lsame(uplo, 'L')) {
		info = 1;
	} else if (!lsame(trans, 'N') && !lsame(trans, 'T') && !lsame(trans, 'C')) {
		info = 2;
	} else if (!lsame(diag, 'U') && !lsame(diag, 'N')) {
		info = 3;
	} else if (*n < 0) {
		info = 4;
	} else if (*k < 0) {
		info = 5;
	} else if (*lda < *k + 1) {
		info = 7;
	} else if (*incx == 0) {
		info = 9;
	} else if (lsame(uplo, 'L') && !lsame(trans, 'N') && *incx == 1 && *from >= *to && *from >= 1
		   && (*from > *n || *to < 1)) {
		// a partial range that is not empty must lie inside 1..n
		info = (*from > *n ? 10 : 11);
	}
	if (info != 0) {
		xerbla_("dtbsv ", &info, (size_t) 6);
		return;
	}
	if (*n == 0) {
		return;
	}

	const int nn = *n, kk = *k, inc = *incx, nounit = lsame(diag, 'N'), upper = lsame(uplo, 'U');
	// For a negative stride element 1 sits at the far end of the storage: n = 4 and inc = -2 give
	// kx = 7, so element 1 is x[6] and element 4 is x[0].
	const int kx = (inc > 0 ? 1 : 1 - (nn - 1) * inc);
	// element i (1-based) of the vector
#define X_(i) x[kx - 1 + ((i) - 1) * inc]

	if (lsame(trans, 'N')) {
		// x := A^-1 x; a zero x(j) is skipped as in the reference routine
		if (upper) {
			for (int j = nn; j >= 1; j--) {
				if (X_(j) != 0.0) {
					// The offset l turns a matrix row into a storage row. Upper storage keeps the
					// diagonal in row kk + 1: with kk = 2 and j = 4, l is -1 and element (3, 4)
					// lies in row 2.
					int l = kk + 1 - j;
					if (nounit) {
						X_(j) /= A_(kk + 1, j);
					}
					double t = X_(j);
					for (int i = j - 1; i >= (1 > j - kk ? 1 : j - kk); i--) {
						X_(i) -= t * A_(l + i, j);
					}
				}
			}
		} else {
			// Lower storage has the diagonal in row 1. Once x(j) is final, its multiple is removed
			// from the at most kk entries below it, so j must ascend.
			for (int j = 1; j <= nn; j++) {
				if (X_(j) != 0.0) {
					int l = 1 - j;
					if (nounit) {
						X_(j) /= A_(1, j);
					}
					double t = X_(j);
					for (int i = j + 1; i <= (nn < j + kk ? nn : j + kk); i++) {
						X_(i) -= t * A_(l + i, j);
					}
				}
			}
		}
	} else {
		// x := A^-T x
		if (upper) {
			// The transpose of an upper matrix is lower triangular, so this runs forward, each
			// x(j) using up to kk entries solved before it.
			for (int j = 1; j <= nn; j++) {
				double t = X_(j);
				int l = kk + 1 - j;
				for (int i = (1 > j - kk ? 1 : j - kk); i <= j - 1; i++) {
					t -= A_(l + i, j) * X_(i);
				}
				if (nounit) {
					t /= A_(kk + 1, j);
				}
				X_(j) = t;
			}
		} else {
			// Any other stride ignores from and to and solves all rows.
			int jfirst = nn, jlast = 1;
			if (inc == 1) {
				// the partial backward substitution over rows from .. to
				jfirst = *from;
				jlast = *to;
				if (jfirst < jlast || jfirst < 1) {
					return;
				}
			}
			// Row j reads x(j + 1) up to x(j + kk), so entries above from must already hold solved
			// values; rows below to keep their right-hand side for a later call.
			for (int j = jfirst; j >= jlast; j--) {
				double t = X_(j);
				int l = 1 - j;
				for (int i = (nn < j + kk ? nn : j + kk); i >= j + 1; i--) {
					t -= A_(l + i, j) * X_(i);
				}
				if (nounit) {
					t /= A_(1, j);
				}
				X_(j) = t;
			}
		}
	}
#undef X_
#undef A_
}
