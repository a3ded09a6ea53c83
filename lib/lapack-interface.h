// Dense matrix helpers: Cholesky factors with log-determinants, a pivoted
// Cholesky factor of a semi-definite matrix, inverses and solves, through
// LAPACK; copies, log-determinants, inverses and generalised inverses of GSL
// matrices; and three routines kept in the by-reference calling style of
// LINPACK and BLAS: dchdc_ (pivoted Cholesky with a tolerance), dgemv_failsafe_
// (matrix-vector product) and the Faddeeva function wofz_ with erfi_.
//
// Dense matrices are n by n doubles, column-major with leading dimension n.
// A Cholesky factor is the lower triangle with exact zeros above.
#ifndef PRONVEK_LAPACK_INTERFACE_H
#define PRONVEK_LAPACK_INTERFACE_H

#include <gsl/gsl_matrix.h>

// 3: blocked LAPACK Cholesky (dpotrf, dpbtrf); 2: unblocked (dpotf2, dpbtf2).
// Any other value is error 21 in every routine that reads it. Initially 3.
extern int Pronvek_blas_level;

// Cholesky factor of a copy of A (A unchanged).
//   chol   : out, a new n x n array with L (A = L L^T), zeros above; NULL on failure or n = 0
//   A      : in, n x n symmetric positive definite
//   logdet : out when not NULL, log det A = 2 sum log L_ii
//   errcode: returned, without any report, when the factorisation fails
// Returns 0, errcode, or 21 for a bad Pronvek_blas_level. The caller frees *chol.
int Pronvek_comp_chol_general(double **chol, double *A, int n, double *logdet, int errcode);

// Pivoted Cholesky factor of a copy of the positive semi-definite A.
//   chol  : out, a new n x n array, upper triangle R with P^T A P = R^T R on the leading
//           rank x rank block, strict lower triangle as in A; freed here when chol is NULL
//   map   : out, a new array of n ints; entry k is the 0-based row of A moved to position k
//   rank  : out, the number of pivots larger than tol
//   logdet: out when not NULL, 2 sum_{i < rank} log R_ii
// Returns 0.
int Pronvek_comp_chol_semidef(double **chol, int **map, int *rank, double *A, int n, double *logdet, double tol);

// Replaces the n x n symmetric positive definite A by its inverse; both triangles are set.
// Returns 0, 3 when A is singular (A then partly overwritten), or 21.
int Pronvek_comp_posdef_inverse(double *A, int n);

// Solves A X = B given the lower Cholesky factor L of A (as from Pronvek_comp_chol_general).
//   X: out, n x nrhs (may be B); B: in, n x nrhs, copied into X first when X != B
// Returns 0, or 2 when LAPACK reports a failure.
int Pronvek_solveAxb_posdef(double *X, double *L, double *B, int n, int nrhs);

// A new GSL matrix with A's size and contents; NULL for NULL.
gsl_matrix *Pronvek_gsl_duplicate_matrix(const gsl_matrix *A);

// log det A = 2 sum log L_ii of the symmetric positive definite A (unchanged), from
// GSL's Cholesky decomposition of a copy. A failed decomposition (with GSL's error
// handler off) reports error 2 and gives NaN.
double Pronvek_gsl_spd_logdet(const gsl_matrix *A);

// Replaces the square symmetric positive definite A by its inverse. Returns 0, or 2 when
// the Cholesky decomposition fails (with GSL's error handler off); A is then unchanged.
int Pronvek_gsl_spd_inverse(gsl_matrix *A);

// Replaces the square A by the generalised inverse V S^+ U^T of its singular value
// decomposition. tol > 0: s_i < tol s_0 is treated as 0 (rankdef must lie outside 0..n);
// tol <= 0: exactly rankdef singular values are treated as 0 (the smallest ones).
// Returns 0; bad arguments stop the program.
int Pronvek_gsl_ginv(gsl_matrix *A, double tol, int rankdef);

extern "C" {

// Pivoted Cholesky factorisation in LINPACK's calling style, stopping when the largest
// remaining diagonal is not greater than *tol (tol 0: the LINPACK rule).
//   a    : lda x p, upper triangle used and overwritten by R; strict lower never referenced
//   work : p doubles; jpvt: p ints (> 0 initial, 0 free, < 0 final columns; out: pivot order, 1-based)
//   job  : 0 no pivoting, else pivoting; info: out, the number of pivots accepted
void dchdc_(double *a, int *lda, int *p, double *work, int *jpvt, int *job, int *info, double *tol);

// y := alpha op(A) x + beta y, op(A) = A ("N") or A^T ("T", "C"); the reference BLAS
// matrix-vector product with its argument checks (reported through xerbla_ as "DGEMV "),
// kept apart from the BLAS that other code links.
void dgemv_failsafe_(const char *trans, int *m, int *n, double *alpha, double *a, int *lda, double *x, int *incx,
		     double *beta, double *y, int *incy);

// The Faddeeva function w(z) = exp(-z^2) erfc(-i z) of z = xi + i yi (Poppe and Wijers,
// "More efficient computation of the complex error function", ACM TOMS 16, 1990).
//   u, v: out, real and imaginary part; flag: out, 1 on overflow (|xi| or |yi| above 5e153,
//   or a result too large), else 0
void wofz_(double *xi, double *yi, double *u, double *v, int *flag);

// The imaginary error function erfi(x) = -i erf(i x) = exp(x^2) Im w(x).
double erfi_(double *x);
}

#endif
