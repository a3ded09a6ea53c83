// Prototypes of the Fortran BLAS and LAPACK routines that the library calls,
// declared once for every module. Arguments go by reference; each character
// argument is followed, after the declared ones, by its hidden length (always 1
// here). Column-major storage throughout.
#ifndef PRONVEK_BLAS_LAPACK_H
#define PRONVEK_BLAS_LAPACK_H

#include <stddef.h>

extern "C" {

// BLAS level 1 and 2.
void dgemv_(const char *trans, const int *m, const int *n, const double *alpha, const double *a, const int *lda,
	    const double *x, const int *incx, const double *beta, double *y, const int *incy, size_t trans_len);
void dtbsv_(const char *uplo, const char *trans, const char *diag, const int *n, const int *k, const double *a,
	    const int *lda, double *x, const int *incx, size_t uplo_len, size_t trans_len, size_t diag_len);

// BLAS level 3.
void dgemm_(const char *transa, const char *transb, const int *m, const int *n, const int *k, const double *alpha,
	    const double *a, const int *lda, const double *b, const int *ldb, const double *beta, double *c,
	    const int *ldc, size_t transa_len, size_t transb_len);
void dsymm_(const char *side, const char *uplo, const int *m, const int *n, const double *alpha, const double *a,
	    const int *lda, const double *b, const int *ldb, const double *beta, double *c, const int *ldc,
	    size_t side_len, size_t uplo_len);
void dsyrk_(const char *uplo, const char *trans, const int *n, const int *k, const double *alpha, const double *a,
	    const int *lda, const double *beta, double *c, const int *ldc, size_t uplo_len, size_t trans_len);
void dtrsm_(const char *side, const char *uplo, const char *transa, const char *diag, const int *m, const int *n,
	    const double *alpha, const double *a, const int *lda, double *b, const int *ldb, size_t side_len,
	    size_t uplo_len, size_t transa_len, size_t diag_len);

// LAPACK dense Cholesky: factorisation (blocked, unblocked), inverse, solves.
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t uplo_len);
void dpotf2_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t uplo_len);
void dpotri_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t uplo_len);
void dpotrs_(const char *uplo, const int *n, const int *nrhs, const double *a, const int *lda, double *b, const int *ldb,
	     int *info, size_t uplo_len);

// LAPACK band Cholesky (blocked, unblocked).
void dpbtrf_(const char *uplo, const int *n, const int *kd, double *ab, const int *ldab, int *info, size_t uplo_len);
void dpbtf2_(const char *uplo, const int *n, const int *kd, double *ab, const int *ldab, int *info, size_t uplo_len);

// The argument-error report of BLAS and LAPACK.
void xerbla_(const char *srname, const int *info, size_t srname_len);
}

#endif
