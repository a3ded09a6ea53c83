// The band solver: Gibbs-Poole-Stockmeyer renumbering, the renumbered precision
// matrix in LAPACK's lower band storage, band Cholesky factorisation, solves,
// log-determinant, conditional moments and the partial inverse inside the band.
//
// Band array: n (b + 1) doubles, leading dimension b + 1; element (r, p) of the
// renumbered matrix, p <= r <= p + b, at (r - p) + p (b + 1). remap[i] is the
// band position of node i. Vectors given to the solves are in node order.
#ifndef PRONVEK_SMTP_BAND_H
#define PRONVEK_SMTP_BAND_H

#include "graph.h"
#include "sparse-interface.h"

// A new node-to-band-position map in *remap from the bandwidth reduction (identity for a
// graph without edges). A NULL graph or n = 0 leaves *remap alone. The graph is not changed.
// Returns 0, or 6 when the reduction fails (*remap then holds the identity).
int Pronvek_compute_reordering_BAND(int **remap, Pronvek_graph_tp *graph);

// A new zeroed band array in *bchol filled from Qfunc in one parallel region (each worker
// carries the caller's Pronvek_thread_id). A NaN or infinite value is announced on stdout;
// outside catch mode the process then aborts, in catch mode the build goes on and returns 1.
// Returns 0 or 1.
int Pronvek_build_sparse_matrix_BAND(double **bchol, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				     Pronvek_graph_tp *graph, int *remap, int bandwidth);

// Band Cholesky factorisation in place (dpbtrf, or dpbtf2 when Pronvek_blas_level is 2);
// fills finfo on success. Returns 0, 2 when the matrix is not positive definite (announced
// on stdout in catch mode, else reported), or 21 for a bad Pronvek_blas_level.
int Pronvek_factorise_sparse_matrix_BAND(double *bchol, Pronvek_fact_info_tp *finfo, Pronvek_graph_tp *graph,
					 int bandwidth);

// Frees the band array. Returns 0.
int Pronvek_free_fact_sparse_matrix_BAND(double *bchol);

// In place on x (n entries, node order): L y = x, L^T y = x, and Q y = x. Return 0.
int Pronvek_solve_l_sparse_matrix_BAND(double *rhs, double *bchol, Pronvek_graph_tp *graph, int *remap, int bandwidth);
int Pronvek_solve_lt_sparse_matrix_BAND(double *rhs, double *bchol, Pronvek_graph_tp *graph, int *remap, int bandwidth);
int Pronvek_solve_llt_sparse_matrix_BAND(double *rhs, double *bchol, Pronvek_graph_tp *graph, int *remap,
					 int bandwidth);

// *logdet = 2 sum log L(i, i), the log-determinant of Q. Returns 0.
int Pronvek_log_determinant_BAND(double *logdet, double *bchol, Pronvek_graph_tp *graph, int bandwidth);

// The elements of Q^-1 inside the band of the problem's factorised free-node sub-matrix,
// corrected for the problem's constraints, stored as a new Pronvek_Qinv_tp in
// problem->sub_inverse. flags 0 keeps the band, 1 the diagonal and the neighbours, 2 the
// diagonal. Returns 0. The elements come from the backward recursions
//   Sigma(i, i) = 1 / L(i, i)^2 - sum_{k > i} L(k, i) Sigma(k, i) / L(i, i),
//   Sigma(j, i) = -sum_{k > i} L(k, i) Sigma(k, j) / L(i, i),  j > i,
// taken from the last column down inside the band (K. Takahashi, J. Fagan and M.-S. Chen,
// "Formation of a sparse bus impedance matrix and its application to short circuit study",
// 1973).
int Pronvek_compute_Qinv_BAND(Pronvek_problem_tp *problem, int flags);

// L^T y = x over the band rows findx down to toindx only, rows above findx taken as solved;
// x in band order when remapped is not 0, else in node order. Returns 0.
int Pronvek_solve_lt_sparse_matrix_special_BAND(double *rhs, double *bchol, Pronvek_graph_tp *graph, int *remap,
						int bandwidth, int findx, int toindx, int remapped);

// Not provided for the band solver: stops the program with a message.
int Pronvek_solve_l_sparse_matrix_special_BAND(double *rhs, double *bchol, Pronvek_graph_tp *graph, int *remap,
					       int bandwidth, int findx, int toindx, int remapped);

// Mean and standard deviation of node idx given the nodes after it in band order; x in band
// order when remapped is not 0, else in node order. Returns 0.
int Pronvek_comp_cond_meansd_BAND(double *cmean, double *csd, int idx, double *x, int remapped, double *bchol,
				  Pronvek_graph_tp *graph, int *remap, int bandwidth);

extern "C" {

// Conditional mean and sd of position idx (1-based) given positions idx+1..n, from the lower
// band factor ab(ldab, n) of bandwidth kd:
//   cmean = -(sum_{k = idx+1}^{min(n, idx+kd)} AB(1 + k - idx, idx) x(k)) / AB(1, idx), csd = 1 / AB(1, idx).
void cmsd_(double *cmean, double *csd, int *idx, int *n, int *kd, double *ab, int *ldab, double *x);

// The reference BLAS band triangular solve DTBSV; for uplo "L", trans "T"/"C" and incx 1 the
// backward substitution runs over the rows from down to to only (1-based; nothing when
// from < to or from < 1; a range that is not empty must lie inside 1..n, else it is
// argument 10 (from > n) or 11 (to < 1)). Argument errors go to xerbla_ as "dtbsv " and
// leave x unchanged.
void dtbsvspecial_(const char *uplo, const char *trans, const char *diag, int *n, int *k, double *a, int *lda,
		   double *x, int *incx, int *from, int *to);
}

#endif
