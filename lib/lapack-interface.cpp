// Dense matrix helpers through LAPACK and GSL, with the by-reference routines
// dchdc_ (LINPACK's pivoted Cholesky, Dongarra, Bunch, Moler and Stewart,
// "LINPACK Users' Guide", 1979, extended by a stopping tolerance),
// dgemv_failsafe_ (the reference BLAS matrix-vector product) and wofz_ / erfi_
// (Faddeeva function, Poppe and Wijers, ACM TOMS 16, 1990, algorithm 680).
// Owns the switch Pronvek_blas_level; every routine is reentrant.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_vector.h>

#include "error-handler.h"
#include "blas-lapack.h"
#include "lapack-interface.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_blas_level = 3;

// Lower Cholesky factorisation in place by the LAPACK routine that Pronvek_blas_level selects.
// Returns 0 with *info set, or -1 for a bad level.
static int lower_cholesky(double *a, int n, int *info)
{
	int lda = (n > 1 ? n : 1);
	if (Pronvek_blas_level == 2) {
		dpotf2_("L", &n, a, &lda, info, (size_t) 1);
	} else if (Pronvek_blas_level == 3) {
		dpotrf_("L", &n, a, &lda, info, (size_t) 1);
	} else {
		return -1;
	}
	return 0;
}

int Pronvek_comp_chol_general(double **chol, double *A, int n, double *logdet, int errcode)
{
	if (n == 0) {
		*chol = NULL;
		return Pronvek_SUCCESS;
	}

	size_t nn = (size_t) n * (size_t) n;
	double *a = Calloc(nn, double);
	memcpy(a, A, nn * sizeof(double));

	int info = 0;
	if (lower_cholesky(a, n, &info) != 0) {
		Free(a);
		*chol = NULL;
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `1 == 0' is not TRUE");
		return Pronvek_ERR_INTERNAL;
	}
	if (info != 0) {
		Free(a);
		*chol = NULL;
		return errcode;
	}

	if (logdet) {
		double s = 0.0;
		for (int i = 0; i < n; i++) {
			s += log(a[i + (size_t) i * n]);
		}
		*logdet = 2.0 * s;
	}
	for (int j = 1; j < n; j++) {
		for (int i = 0; i < j; i++) {
			a[i + (size_t) j * n] = 0.0;
		}
	}
	*chol = a;
	return Pronvek_SUCCESS;
}

int Pronvek_comp_chol_semidef(double **chol, int **map, int *rank, double *A, int n, double *logdet, double tol)
{
	size_t nn = (size_t) n * (size_t) n;
	double *a = Calloc(nn, double);
	int *pivot = Calloc(n, int);
	double *work = Calloc(n, double);
	if (nn) {
		memcpy(a, A, nn * sizeof(double));
	}

	// A pivot map of zeros makes every column free: pivoting starts from the identity.
	int job = 1, lda = (n > 1 ? n : 1);
	dchdc_(a, &lda, &n, work, pivot, &job, rank, &tol);
	for (int i = 0; i < n; i++) {
		pivot[i]--;
	}

	if (logdet) {
		double s = 0.0;
		for (int i = 0; i < *rank; i++) {
			s += log(a[i + (size_t) i * n]);
		}
		*logdet = 2.0 * s;
	}

	Free(work);
	*map = pivot;
	if (chol) {
		*chol = a;
	} else {
		Free(a);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_comp_posdef_inverse(double *A, int n)
{
	int info = 0, lda = (n > 1 ? n : 1);

	if (lower_cholesky(A, n, &info) != 0) {
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `1 == 0' is not TRUE");
		return Pronvek_ERR_INTERNAL;
	}
	if (info != 0) {
		Pronvek_ERROR(Pronvek_ERR_SINGULAR);
		return Pronvek_ERR_SINGULAR;
	}
	dpotri_("L", &n, A, &lda, &info, (size_t) 1);
	if (info != 0) {
		Pronvek_ERROR(Pronvek_ERR_SINGULAR);
		return Pronvek_ERR_SINGULAR;
	}

	for (int j = 1; j < n; j++) {
		for (int i = 0; i < j; i++) {
			A[i + (size_t) j * n] = A[j + (size_t) i * n];
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_solveAxb_posdef(double *X, double *L, double *B, int n, int nrhs)
{
	int info = 0, ld = (n > 1 ? n : 1);

	if (X != B && n > 0 && nrhs > 0) {
		memcpy(X, B, (size_t) n * (size_t) nrhs * sizeof(double));
	}
	dpotrs_("L", &n, &nrhs, L, &ld, X, &ld, &info, (size_t) 1);
	if (info != 0) {
		Pronvek_ERROR(Pronvek_ERR_NOT_POSDEF);
		return Pronvek_ERR_NOT_POSDEF;
	}
	return Pronvek_SUCCESS;
}

gsl_matrix *Pronvek_gsl_duplicate_matrix(const gsl_matrix *A)
{
	if (!A) {
		return NULL;
	}
	gsl_matrix *B = gsl_matrix_alloc(A->size1, A->size2);
	gsl_matrix_memcpy(B, A);
	return B;
}

// GSL's Cholesky decomposition of L in place, its status checked by the caller:
// GSL's own handler is off for this call only and the previous one is put back.
static int gsl_cholesky_checked(gsl_matrix *L)
{
	gsl_error_handler_t *old = gsl_set_error_handler_off();
	int status = gsl_linalg_cholesky_decomp1(L);
	gsl_set_error_handler(old);
	return status;
}

double Pronvek_gsl_spd_logdet(const gsl_matrix *A)
{
	gsl_matrix *L = Pronvek_gsl_duplicate_matrix(A);
	double logdet = 0.0;

	if (gsl_cholesky_checked(L) != GSL_SUCCESS) {
		Pronvek_ERROR(Pronvek_ERR_NOT_POSDEF);
		logdet = NAN;
	} else {
		for (size_t i = 0; i < L->size1; i++) {
			logdet += log(gsl_matrix_get(L, i, i));
		}
		logdet *= 2.0;
	}

	gsl_matrix_free(L);
	return logdet;
}

int Pronvek_gsl_spd_inverse(gsl_matrix *A)
{
	Pronvek_ASSUME(A->size1 == A->size2);

	int retval = Pronvek_SUCCESS;
	size_t n = A->size1;
	gsl_matrix *L = Pronvek_gsl_duplicate_matrix(A);
	gsl_vector *x = gsl_vector_alloc(n);

	if (gsl_cholesky_checked(L) != GSL_SUCCESS) {
		Pronvek_ERROR(Pronvek_ERR_NOT_POSDEF);
		retval = Pronvek_ERR_NOT_POSDEF;
	} else {
		for (size_t i = 0; i < n; i++) {
			gsl_vector_set_basis(x, i);
			gsl_linalg_cholesky_svx(L, x);
			gsl_matrix_set_col(A, i, x);
		}
	}

	gsl_vector_free(x);
	gsl_matrix_free(L);
	return retval;
}

int Pronvek_gsl_ginv(gsl_matrix *A, double tol, int rankdef)
{
	Pronvek_ASSUME(A && (A->size1 == A->size2));
	Pronvek_ASSUME(!(tol > 0.0 && (rankdef >= 0 && rankdef <= (int) A->size1)));

	size_t n = A->size1;
	gsl_matrix *U = Pronvek_gsl_duplicate_matrix(A);
	gsl_matrix *V = gsl_matrix_alloc(n, n);
	gsl_vector *S = gsl_vector_alloc(n);
	gsl_vector *work = gsl_vector_alloc(n);
	gsl_linalg_SV_decomp(U, V, S, work);

	// S^+ as a vector of reciprocals (0 where a singular value counts as zero).
	double s0 = gsl_vector_get(S, 0);
	if (tol > 0.0) {
		for (size_t i = 0; i < n; i++) {
			double s = gsl_vector_get(S, i);
			gsl_vector_set(S, i, (s < tol * s0 ? 0.0 : 1.0 / s));
		}
	} else {
		Pronvek_ASSUME(rankdef >= 0);
		Pronvek_ASSUME(rankdef <= (int)A->size1);
		int drop_last = (s0 > gsl_vector_get(S, n - 1));
		for (size_t i = 0; i < n; i++) {
			int zero = (drop_last ? (i >= n - (size_t) rankdef) : (i < (size_t) rankdef));
			gsl_vector_set(S, i, (zero ? 0.0 : 1.0 / gsl_vector_get(S, i)));
		}
	}

	// A := V S^+ U^T
	for (size_t i = 0; i < n; i++) {
		for (size_t j = 0; j < n; j++) {
			double s = 0.0;
			for (size_t k = 0; k < n; k++) {
				s += gsl_matrix_get(V, i, k) * gsl_vector_get(S, k) * gsl_matrix_get(U, j, k);
			}
			gsl_matrix_set(A, i, j, s);
		}
	}

	gsl_vector_free(work);
	gsl_vector_free(S);
	gsl_matrix_free(V);
	gsl_matrix_free(U);
	return Pronvek_SUCCESS;
}

// Interchanges rows and columns l < m of the symmetric matrix whose upper
// triangle is held in a (1-based, leading dimension ld, order np).
static void interchange(double *a, int ld, int np, int l, int m)
{
#define A_(i, j) a[((size_t) (i) - 1) + ((size_t) (j) - 1) * (size_t) ld]
	for (int i = 1; i < l; i++) {
		std::swap(A_(i, l), A_(i, m));
	}
	std::swap(A_(l, l), A_(m, m));
	for (int j = l + 1; j <= np; j++) {
		if (j < m) {
			std::swap(A_(l, j), A_(j, m));
		} else if (j != m) {
			std::swap(A_(l, j), A_(m, j));
		}
	}
#undef A_
}

// LINPACK's DCHDC with a stopping tolerance. Indices are 1-based as in LINPACK:
// A(i, j) is a[(i - 1) + (j - 1) lda], JPVT(k) is jpvt[k - 1].
void dchdc_(double *a, int *lda, int *p, double *work, int *jpvt, int *job, int *info, double *tol)
{
#define A_(i, j) a[((size_t) (i) - 1) + ((size_t) (j) - 1) * (size_t) ld]
#define JPVT(k) jpvt[(k) - 1]
#define WORK(k) work[(k) - 1]
	const int ld = *lda, np = *p;
	int pl = 1, pu = 0;
	double temp;

	*info = np;
	if (*job != 0) {
		// Move the initial columns to the front and the final columns to the back.
		for (int k = 1; k <= np; k++) {
			int swapk = (JPVT(k) > 0), negk = (JPVT(k) < 0);
			JPVT(k) = (negk ? -k : k);
			if (!swapk) {
				continue;
			}
			if (k != pl) {
				interchange(a, ld, np, pl, k);
				JPVT(k) = JPVT(pl);
				JPVT(pl) = k;
			}
			pl++;
		}
		pu = np;
		for (int k = np; k >= 1; k--) {
			if (JPVT(k) >= 0) {
				continue;
			}
			JPVT(k) = -JPVT(k);
			if (pu != k) {
				interchange(a, ld, np, k, pu);
				int jt = JPVT(k);
				JPVT(k) = JPVT(pu);
				JPVT(pu) = jt;
			}
			pu--;
		}
	}

	for (int k = 1; k <= np; k++) {
		// The pivot is the first largest diagonal among the free positions k..pu.
		double maxdia = A_(k, k);
		int maxl = k;
		if (k >= pl && k < pu) {
			for (int l = k + 1; l <= pu; l++) {
				if (A_(l, l) > maxdia) {
					maxdia = A_(l, l);
					maxl = l;
				}
			}
		}
		if (maxdia <= *tol) {
			*info = k - 1;
			break;
		}
		if (k != maxl) {
			interchange(a, ld, np, k, maxl);
			int jp = JPVT(maxl);
			JPVT(maxl) = JPVT(k);
			JPVT(k) = jp;
		}

		// Reduction step.
		WORK(k) = sqrt(A_(k, k));
		A_(k, k) = WORK(k);
		for (int j = k + 1; j <= np; j++) {
			A_(k, j) = A_(k, j) / WORK(k);
			WORK(j) = A_(k, j);
			temp = -A_(k, j);
			for (int i = k + 1; i <= j; i++) {
				A_(i, j) += temp * WORK(i);
			}
		}
	}
#undef A_
#undef JPVT
#undef WORK
}

static int lsame(const char *c, char upper)
{
	return (*c == upper || *c == upper + ('a' - 'A'));
}

void dgemv_failsafe_(const char *trans, int *m, int *n, double *alpha, double *a, int *lda, double *x, int *incx,
		     double *beta, double *y, int *incy)
{
#define A_(i, j) a[((size_t) (i) - 1) + ((size_t) (j) - 1) * (size_t) (*lda)]
#define X_(i) x[(i) - 1]
#define Y_(i) y[(i) - 1]
	int info = 0;

	if (!lsame(trans, 'N') && !lsame(trans, 'T') && !lsame(trans, 'C')) {
		info = 1;
	} else if (*m < 0) {
		info = 2;
	} else if (*n < 0) {
		info = 3;
	} else if (*lda < (*m > 1 ? *m : 1)) {
		info = 6;
	} else if (*incx == 0) {
		info = 8;
	} else if (*incy == 0) {
		info = 11;
	}
	if (info != 0) {
		xerbla_("DGEMV ", &info, (size_t) 6);
		return;
	}
	if (*m == 0 || *n == 0 || (*alpha == 0.0 && *beta == 1.0)) {
		return;
	}

	const int notrans = lsame(trans, 'N');
	const int lenx = (notrans ? *n : *m), leny = (notrans ? *m : *n);
	const int kx = (*incx > 0 ? 1 : 1 - (lenx - 1) * *incx);
	const int ky = (*incy > 0 ? 1 : 1 - (leny - 1) * *incy);

	// y := beta y
	if (*beta != 1.0) {
		for (int i = 1, iy = ky; i <= leny; i++, iy += *incy) {
			Y_(iy) = (*beta == 0.0 ? 0.0 : *beta * Y_(iy));
		}
	}
	if (*alpha == 0.0) {
		return;
	}

	if (notrans) {
		// y := alpha A x + y; a zero x(j) skips column j, so its non-finite entries stay out.
		for (int j = 1, jx = kx; j <= *n; j++, jx += *incx) {
			if (X_(jx) != 0.0) {
				double t = *alpha * X_(jx);
				for (int i = 1, iy = ky; i <= *m; i++, iy += *incy) {
					Y_(iy) += t * A_(i, j);
				}
			}
		}
	} else {
		// y := alpha A^T x + y
		for (int j = 1, jy = ky; j <= *n; j++, jy += *incy) {
			double t = 0.0;
			for (int i = 1, ix = kx; i <= *m; i++, ix += *incx) {
				t += A_(i, j) * X_(ix);
			}
			Y_(jy) += *alpha * t;
		}
	}
#undef A_
#undef X_
#undef Y_
}

void wofz_(double *xi, double *yi, double *u, double *v, int *flag)
{
	const double factor = 1.12837916709551257388;	// 2 / sqrt(pi)
	const double rmaxreal = 0.5e154;		// sqrt of the largest double, roughly
	const double rmaxexp = 708.503061461606;	// log of the largest double, roughly
	const double rmaxgoni = 3.53711887601422e15;	// beyond this, sin and cos lose all digits

	double xabs = fabs(*xi), yabs = fabs(*yi);
	double x = xabs / 6.3, y = yabs / 4.4;
	double u2 = 0.0, v2 = 0.0, uu, vv;

	*flag = 0;
	if (xabs > rmaxreal || yabs > rmaxreal) {
		*flag = 1;
		return;
	}

	double qrho = x * x + y * y;
	double xquad = xabs * xabs - yabs * yabs;
	double yquad = 2.0 * xabs * yabs;
	int inner = (qrho < 0.085264);

	if (inner) {
		// Near the origin: w(z) = exp(-z^2) (1 - erf(-iz)) with the power series of erf.
		qrho = (1.0 - 0.85 * y) * sqrt(qrho);
		int n = (int) lround(6.0 + 72.0 * qrho);
		int j = 2 * n + 1;
		double xsum = 1.0 / j, ysum = 0.0;
		for (int i = n; i >= 1; i--) {
			j -= 2;
			double xaux = (xsum * xquad - ysum * yquad) / i;
			ysum = (xsum * yquad + ysum * xquad) / i;
			xsum = xaux + 1.0 / j;
		}
		double u1 = -factor * (xsum * yabs + ysum * xabs) + 1.0;
		double v1 = factor * (xsum * xabs - ysum * yabs);
		double daux = exp(-xquad);
		u2 = daux * cos(yquad);
		v2 = -daux * sin(yquad);
		uu = u1 * u2 - v1 * v2;
		vv = u1 * v2 + v1 * u2;
	} else {
		// Laplace continued fraction, with Gautschi's truncated Taylor expansion inside
		// the unit ellipse.
		double h, h2 = 0.0, qlambda = 0.0;
		int kapn, nu;
		if (qrho > 1.0) {
			h = 0.0;
			kapn = 0;
			qrho = sqrt(qrho);
			nu = (int) (3.0 + (1442.0 / (26.0 * qrho + 77.0)));
		} else {
			qrho = (1.0 - y) * sqrt(1.0 - qrho);
			h = 1.88 * qrho;
			h2 = 2.0 * h;
			kapn = (int) lround(7.0 + 34.0 * qrho);
			nu = (int) lround(16.0 + 26.0 * qrho);
		}
		int b = (h > 0.0);
		if (b) {
			qlambda = pow(h2, kapn);
		}
		double rx = 0.0, ry = 0.0, sx = 0.0, sy = 0.0;
		for (int n = nu; n >= 0; n--) {
			double np1 = n + 1.0;
			double tx = yabs + h + np1 * rx;
			double ty = xabs - np1 * ry;
			double c = 0.5 / (tx * tx + ty * ty);
			rx = c * tx;
			ry = c * ty;
			if (b && n <= kapn) {
				tx = qlambda + sx;
				sx = rx * tx - ry * sy;
				sy = ry * tx + rx * sy;
				qlambda = qlambda / h2;
			}
		}
		if (h == 0.0) {
			uu = factor * rx;
			vv = factor * ry;
		} else {
			uu = factor * sx;
			vv = factor * sy;
		}
		if (yabs == 0.0) {
			uu = exp(-xabs * xabs);
		}
	}

	// Other quadrants: w(-z) = 2 exp(-z^2) - w(z) and w(-conj z) = conj w(z).
	if (*yi < 0.0) {
		if (inner) {
			u2 *= 2.0;
			v2 *= 2.0;
		} else {
			xquad = -xquad;
			if (yquad > rmaxgoni || xquad > rmaxexp) {
				*flag = 1;
				return;
			}
			double w1 = 2.0 * exp(xquad);
			u2 = w1 * cos(yquad);
			v2 = -w1 * sin(yquad);
		}
		uu = u2 - uu;
		vv = v2 - vv;
		if (*xi > 0.0) {
			vv = -vv;
		}
	} else if (*xi < 0.0) {
		vv = -vv;
	}
	*u = uu;
	*v = vv;
}

double erfi_(double *x)
{
	double y = 0.0, u = 0.0, v = 0.0;
	int flag = 0;
	wofz_(x, &y, &u, &v, &flag);
	return exp((*x) * (*x)) * v;
}
