/*
 * Checks Cholesky factorisation, plain and pivoted, together with inverses, linear solves, GSL
 * matrix helpers, a matrix-vector product and the Faddeeva and erfi functions against references
 * computed in other ways. The usual path is to draw a matrix from a generator with a fixed seed,
 * narrow it to double, run the routine and compare with a dense, BLAS, series or quadrature
 * result. Plain arrays are column-major, with entry (i, j) at i + j * n. Factors and maps handed
 * back by the routines belong to the test, which releases them with Pronvek_free. Expected
 * failures run under captured_errors, and the global BLAS level is changed through a scoped
 * object, so neither outlives its test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_sf_dawson.h>

#include "blas-lapack.h"
#include "captured-errors.h"
#include "dense.h"
#include "gsl-matrix.h"
#include "lapack-interface.h"

// The routines under test take double arrays while the dense reference has its own element type,
// so the iterator constructor converts entry by entry instead of copying memory.
static std::vector<double> to_double(const dense::mat &a)
{
	return std::vector<double>(a.begin(), a.end());
}

static dense::mat to_long(const double *a, size_t len)
{
	return dense::mat(a, a + len);
}

static dense::mat random_dense_spd(int n, std::mt19937 &rng)
{
	// Each node lists every other node, so the graph is complete and the matrix has no structural
	// zeros; n = 1 gives one empty list.
	std::vector<std::vector<int>> adj(n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			if (i != j) {
				adj[i].push_back(j);
			}
		}
	}
	return dense::random_spd(adj, rng);
}

// Sets Pronvek_blas_level for the life of the object.
struct blas_level {
	int old;
	// The initialiser list saves the current level before the body overwrites it. The destructor
	// also runs when an ASSERT leaves the test early, so a failing test does not pass its level on
	// to the next one.
	explicit blas_level(int level) : old(Pronvek_blas_level) { Pronvek_blas_level = level; }
	~blas_level() { Pronvek_blas_level = old; }
};

TEST(CholGeneral, SmallFixtures)
{
	double a1[] = {4.0};
	double *L = NULL, logdet = 0.0;
	// The last argument is the code the caller wants back if the matrix is not positive definite;
	// 0 means success. The log determinant is that of the matrix, not of the factor: log 4 = 2 log
	// 2.
	ASSERT_EQ(Pronvek_comp_chol_general(&L, a1, 1, &logdet, 17), 0);
	EXPECT_DOUBLE_EQ(L[0], 2.0);
	EXPECT_DOUBLE_EQ(logdet, 2.0 * log(2.0));
	Pronvek_free(L, __FILE__, __func__, __LINE__, "");

	// The upper entry of the input holds garbage: the factor has an exact zero there.
	double a2[] = {4.0, 2.0, 99.0, 3.0};
	// Column-major, so a2[1] = 2 is the lower entry and a2[2] = 99 the upper one. The factor
	// follows from 2 / 2 = 1 and sqrt(3 - 1 * 1) = sqrt(2). A NULL logdet is accepted.
	ASSERT_EQ(Pronvek_comp_chol_general(&L, a2, 2, NULL, 17), 0);
	EXPECT_DOUBLE_EQ(L[0], 2.0);
	EXPECT_DOUBLE_EQ(L[1], 1.0);
	EXPECT_EQ(L[2], 0.0);
	EXPECT_DOUBLE_EQ(L[3], sqrt(2.0));
	// The factor goes to new storage, so the input keeps even the entry that was ignored.
	EXPECT_EQ(a2[2], 99.0);
	Pronvek_free(L, __FILE__, __func__, __LINE__, "");

	// A non-null start value shows that order 0 stores NULL in L, rather than leaving the pointer
	// as it was.
	L = (double *) 1;
	EXPECT_EQ(Pronvek_comp_chol_general(&L, a1, 0, &logdet, 17), 0);
	EXPECT_EQ(L, nullptr);
}

TEST(CholGeneral, RandomMatchesDenseReferenceAtBothBlasLevels)
{
	std::mt19937 rng(11);
	for (int level : {2, 3}) {
		blas_level bl(level);
		for (int n : {1, 3, 8, 40, 130}) {
			// The dense reference factorises the same matrix separately, so an agreement does not
			// depend on the BLAS level in force.
			dense::mat a = random_dense_spd(n, rng), Lref;
			ASSERT_TRUE(dense::cholesky(a, n, Lref));
			std::vector<double> A = to_double(a);
			double *L = NULL, logdet = 0.0;
			ASSERT_EQ(Pronvek_comp_chol_general(&L, A.data(), n, &logdet, 17), 0);
			// The comparison covers the full n x n array, so the zeros above the diagonal are
			// checked along with the factor.
			EXPECT_LT(dense::max_rel_diff(to_long(L, A.size()), Lref), 1e-12) << "n " << n << " level " << level;
			// The log determinant adds up n logarithms, so the allowed error grows with n.
			EXPECT_NEAR(logdet, (double) dense::logdet(a, n), 1e-10 * n);
			Pronvek_free(L, __FILE__, __func__, __LINE__, "");
		}
	}
}

TEST(CholGeneral, IndefiniteReturnsCallersCodeQuietly)
{
	// The determinant is 1 - 4 = -3: the first pivot is 1 and the second would be 1 - 2 * 2 = -3,
	// so the factorisation has to stop there.
	double a[] = {1.0, 2.0, 2.0, 1.0};
	double *L = (double *) 1;
	// Both streams are captured because the caller's code is meant to be the sole sign of failure:
	// nothing printed, and L reset to NULL from its non-null start value.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	int rc = Pronvek_comp_chol_general(&L, a, 2, NULL, 17);
	std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_EQ(rc, 17);
	EXPECT_EQ(L, nullptr);
	EXPECT_EQ(out, "");
}

TEST(CholGeneral, BadBlasLevelIsError21)
{
	// Levels 2 and 3 are the ones the other tests run with. With level 1 the matrix itself is
	// fine, so the 21 comes from the level and takes the place of the caller's 17.
	blas_level bl(1);
	captured_errors ce;
	double a[] = {4.0}, m[] = {4.0};
	double *L = NULL;
	EXPECT_EQ(Pronvek_comp_chol_general(&L, a, 1, NULL, 17), 21);
	EXPECT_EQ(L, nullptr);
	EXPECT_EQ(Pronvek_comp_posdef_inverse(m, 1), 21);
	// Each of the two calls raises one error. The captured list keeps them in call order, which
	// the indexed checks below rely on.
	ASSERT_EQ(ce.count(), 2);
	EXPECT_EQ(ce.list()[0].code, 21);
	EXPECT_EQ(ce.list()[0].msg, "Condition `1 == 0' is not TRUE");
	EXPECT_EQ(ce.list()[1].msg, "Condition `1 == 0' is not TRUE");
}

TEST(CholSemidef, DiagonalFixtures)
{
	// The matrix is diag(1, 0, 4), and a pivot must be strictly larger than tol. With 1e-8 the
	// pivots 4 and 1 are taken, rank 2, log 4 + log 1 = 2 log 2. With 1.5 just the 4 is taken,
	// giving the same log determinant at rank 1. With 4.0 even the 4 is refused, so the rank is 0
	// and the empty sum is 0.
	struct {
		double tol;
		int rank;
		double logdet;
	} cases[] = {{1e-8, 2, 2.0 * log(2.0)}, {1.5, 1, 2.0 * log(2.0)}, {4.0, 0, 0.0}};
	for (auto &c : cases) {
		double a[] = {1, 0, 0, 0, 0, 0, 0, 0, 4};
		// The -1 start values make sure that a rank or log determinant of 0 was really written by
		// the call.
		double *R = NULL, logdet = -1.0;
		int *map = NULL, rank = -1;
		ASSERT_EQ(Pronvek_comp_chol_semidef(&R, &map, &rank, a, 3, &logdet, c.tol), 0);
		EXPECT_EQ(rank, c.rank) << "tol " << c.tol;
		EXPECT_DOUBLE_EQ(logdet, c.logdet) << "tol " << c.tol;
		if (c.rank == 2) {
			// The map is zero-based: position k of the factor holds original row map[k]. Swapping
			// 4 to the front gives the order 2, 1, 0, and swapping the 1 ahead of the 0 then gives
			// 2, 0, 1.
			EXPECT_EQ(std::vector<int>(map, map + 3), (std::vector<int>{2, 0, 1}));
			EXPECT_DOUBLE_EQ(R[0], 2.0);
			EXPECT_DOUBLE_EQ(R[4], 1.0);
		}
		Pronvek_free(R, __FILE__, __func__, __LINE__, "");
		Pronvek_free(map, __FILE__, __func__, __LINE__, "");
	}
}

TEST(CholSemidef, EqualDiagonalsKeepTheOrderAndNullCholIsFreed)
{
	double a[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
	int *map = NULL, rank = 0;
	// On a tie the earlier row stays in front, so the identity keeps its order. With tol 0 each
	// pivot of 1 passes, hence rank 3. The map is still returned, and still has to be freed, when
	// no factor is asked for.
	ASSERT_EQ(Pronvek_comp_chol_semidef(NULL, &map, &rank, a, 3, NULL, 0.0), 0);
	EXPECT_EQ(rank, 3);
	EXPECT_EQ(std::vector<int>(map, map + 3), (std::vector<int>{0, 1, 2}));
	Pronvek_free(map, __FILE__, __func__, __LINE__, "");
}

// B B^T with B n x r: semidefinite of rank r.
static std::vector<double> low_rank(int n, int r, std::mt19937 &rng)
{
	std::normal_distribution<double> N;
	std::vector<double> B((size_t) n * r), A((size_t) n * n, 0.0);
	for (auto &b : B) {
		b = N(rng);
	}
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			// Summing in long double leaves little more than the final rounding to double. Entries
			// (i, j) and (j, i) add the same products in the same order, so the matrix is exactly
			// symmetric.
			long double s = 0;
			for (int k = 0; k < r; k++) {
				s += (long double) B[i + k * n] * B[j + k * n];
			}
			A[i + j * n] = (double) s;
		}
	}
	return A;
}

// Checks (P^T A P)(i, j) = (R^T R)(i, j) on the leading rank x rank block.
static long double pivoted_residual(const std::vector<double> &A, const double *R, const int *map, int n, int rank)
{
	long double worst = 0;
	for (int i = 0; i < rank; i++) {
		for (int j = i; j < rank; j++) {
			long double s = 0;
			// R is upper triangular and j >= i, so the products stop at k = i; what lies below the
			// diagonal of R is not read.
			for (int k = 0; k <= i; k++) {
				s += (long double) R[k + i * n] * R[k + j * n];
			}
			long double a = A[map[i] + (size_t) map[j] * n];
			// The error is relative for entries larger than 1 in size and absolute below that, so
			// an entry near zero does not blow it up. Rank 0 gives a residual of 0.
			worst = std::max(worst, fabsl(s - a) / std::max(1.0L, fabsl(a)));
		}
	}
	return worst;
}

TEST(CholSemidef, ReconstructsSemidefiniteMatrices)
{
	std::mt19937 rng(5);
	for (int n : {2, 5, 12}) {
		for (int r = 1; r <= n; r += 3) {
			std::vector<double> A = low_rank(n, r, rng);
			for (double tol : {0.0, 1e-9}) {
				// The routine gets a copy, so that A stays available for the residual and for the
				// check of the lower triangle.
				std::vector<double> a(A);
				double *R = NULL;
				int *map = NULL, rank = 0;
				ASSERT_EQ(Pronvek_comp_chol_semidef(&R, &map, &rank, a.data(), n, NULL, tol), 0);
				// With tol 0, rounding noise in the pivots that should be zero may be positive and
				// get accepted, so the rank can exceed r. With 1e-9 the noise is cut off and the
				// rank must be exact.
				if (tol > 0) {
					EXPECT_EQ(rank, r) << "n " << n;
				} else {
					EXPECT_GE(rank, r) << "n " << n;
				}
				EXPECT_LT(pivoted_residual(A, R, map, n, rank), 1e-10) << "n " << n << " r " << r;
				// Sorted, the map must read 0, 1, ..., n - 1: it has to be a full permutation even
				// when the factorisation stops early at rank r < n.
				std::vector<int> sorted(map, map + n);
				std::sort(sorted.begin(), sorted.end());
				for (int i = 0; i < n; i++) {
					EXPECT_EQ(sorted[i], i);
				}
				// the strict lower triangle is the input's
				for (int j = 0; j < n; j++) {
					for (int i = j + 1; i < n; i++) {
						EXPECT_EQ(R[i + j * n], A[i + j * n]);
					}
				}
				Pronvek_free(R, __FILE__, __func__, __LINE__, "");
				Pronvek_free(map, __FILE__, __func__, __LINE__, "");
			}
		}
	}
}

TEST(Dchdc, InitialAndFinalColumnsAndNoPivoting)
{
	std::mt19937 rng(8);
	const int n = 5;
	std::vector<double> A = to_double(random_dense_spd(n, rng));

	// column 4 initial, column 2 final, the others free
	std::vector<double> a(A), work(n);
	// On input the sign of jpvt[j] places column j + 1: positive means moved to the front,
	// negative to the end, zero free for pivoting. On output jpvt[k] is the one-based number of
	// the column now at position k + 1.
	int jpvt[n] = {0, -1, 0, 1, 0}, job = 1, info = 0, p = n, lda = n;
	double tol = 0.0;
	dchdc_(a.data(), &lda, &p, work.data(), jpvt, &job, &info, &tol);
	// Here info is the number of pivots taken, not an error code, so full rank gives n.
	EXPECT_EQ(info, n);
	EXPECT_EQ(jpvt[0], 4);
	EXPECT_EQ(jpvt[n - 1], 2);
	std::vector<int> map(jpvt, jpvt + n);
	// pivoted_residual indexes with zero-based rows, while jpvt counts from 1.
	for (auto &m : map) {
		m--;
	}
	EXPECT_LT(pivoted_residual(A, a.data(), map.data(), n, n), 1e-12);

	// job 0: the plain Cholesky factor, R = L^T
	dense::mat Lref;
	ASSERT_TRUE(dense::cholesky(to_long(A.data(), A.size()), n, Lref));
	// The first call overwrote a with its factor, so the input is put back before the second run.
	a = A;
	job = 0;
	dchdc_(a.data(), &lda, &p, work.data(), jpvt, &job, &info, &tol);
	EXPECT_EQ(info, n);
	for (int j = 0; j < n; j++) {
		for (int i = 0; i <= j; i++) {
			// The indices of the reference are swapped because R is the transpose of the lower
			// factor; just the upper triangle is compared.
			EXPECT_NEAR(a[i + j * n], (double) dense::at(Lref, n, j, i), 1e-12);
		}
	}
}

TEST(PosdefInverse, MatchesDenseAndBothTrianglesAreEqual)
{
	std::mt19937 rng(3);
	for (int level : {2, 3}) {
		blas_level bl(level);
		for (int n : {1, 4, 33}) {
			dense::mat a = random_dense_spd(n, rng);
			std::vector<double> A = to_double(a);
			// The inverse replaces the input, which is why the reference is computed from the
			// dense matrix a.
			ASSERT_EQ(Pronvek_comp_posdef_inverse(A.data(), n), 0);
			EXPECT_LT(dense::max_rel_diff(to_long(A.data(), A.size()), dense::inverse(a, n)), 1e-11);
			for (int i = 0; i < n; i++) {
				for (int j = 0; j < n; j++) {
					// No tolerance: a caller may read either triangle and must get the same
					// number, not merely one that agrees up to rounding.
					EXPECT_EQ(A[i + j * n], A[j + i * n]);
				}
			}
		}
	}
}

TEST(PosdefInverse, SingularIsError3)
{
	captured_errors ce;
	// The first pivot is 1 and the second is 1 - 1 * 1 = 0 without any rounding, so the matrix is
	// singular in floating point as well.
	double a[] = {1, 1, 1, 1};
	EXPECT_EQ(Pronvek_comp_posdef_inverse(a, 2), 3);
	EXPECT_EQ(ce.last_code(), 3);
	EXPECT_EQ(ce.last_msg(), "");
}

TEST(SolveAxb, SeparateAndInPlaceAndNoRightHandSide)
{
	std::mt19937 rng(4);
	const int n = 9, nrhs = 3;
	dense::mat a = random_dense_spd(n, rng);
	// X starts at -7 so that entries the solver fails to write stand out.
	std::vector<double> A = to_double(a), B(n * nrhs), X(n * nrhs, -7.0);
	std::uniform_real_distribution<double> U(-1, 1);
	for (auto &b : B) {
		b = U(rng);
	}
	double *L = NULL;
	ASSERT_EQ(Pronvek_comp_chol_general(&L, A.data(), n, NULL, 17), 0);

	// B is overwritten by the in-place solve below, so this copy serves both as proof that the
	// first solve left B alone and as the right-hand side for the reference.
	std::vector<double> Bc(B);
	ASSERT_EQ(Pronvek_solveAxb_posdef(X.data(), L, B.data(), n, nrhs), 0);
	EXPECT_EQ(B, Bc);
	// Solution and right-hand side share one array here. The result must equal the separate solve
	// exactly, not just closely.
	ASSERT_EQ(Pronvek_solveAxb_posdef(B.data(), L, B.data(), n, nrhs), 0);
	EXPECT_EQ(B, X);
	for (int r = 0; r < nrhs; r++) {
		std::vector<long double> b(Bc.begin() + r * n, Bc.begin() + (r + 1) * n);
		std::vector<long double> x(X.begin() + r * n, X.begin() + (r + 1) * n);
		// The reference solves with the original matrix rather than with L, so an error in the
		// factor would show up here too.
		EXPECT_LT(dense::max_rel_diff(x, dense::solve(a, n, b)), 1e-11);
	}

	std::vector<double> Y(n, -7.0);
	// With zero right-hand sides the call succeeds and leaves the output untouched, as the -7
	// entries show.
	ASSERT_EQ(Pronvek_solveAxb_posdef(Y.data(), L, Bc.data(), n, 0), 0);
	EXPECT_EQ(Y, std::vector<double>(n, -7.0));
	Pronvek_free(L, __FILE__, __func__, __LINE__, "");
}

TEST(GslHelpers, DuplicateLogdetInverse)
{
	std::mt19937 rng(6);
	const int n = 7;
	dense::mat a = random_dense_spd(n, rng);
	gsl_matrix *A = gsl_from_dense(a, n);

	EXPECT_EQ(Pronvek_gsl_duplicate_matrix(NULL), nullptr);
	gsl_matrix *B = Pronvek_gsl_duplicate_matrix(A);
	EXPECT_TRUE(gsl_matrix_equal(A, B));
	// The duplicate has storage of its own. That lets B stand as a record of A for the check below
	// that the log determinant does not change its argument.
	EXPECT_NE(A->data, B->data);

	EXPECT_NEAR(Pronvek_gsl_spd_logdet(A), (double) dense::logdet(a, n), 1e-12);
	EXPECT_TRUE(gsl_matrix_equal(A, B));

	// The inverse is written over A, so from here on A and B differ.
	ASSERT_EQ(Pronvek_gsl_spd_inverse(A), 0);
	dense::mat inv = dense::inverse(a, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			EXPECT_NEAR(gsl_matrix_get(A, i, j), (double) dense::at(inv, n, i, j), 1e-12);
		}
	}
	gsl_matrix_free(A);
	gsl_matrix_free(B);
}

// A GSL error handler is a plain function pointer without a user argument, so the count has to
// live outside the function. The test resets it before use.
static int gsl_handler_calls = 0;
static void counting_gsl_handler(const char *, const char *, int, int)
{
	gsl_handler_calls++;
}

// GSL's handler stays installed around the calls; the helpers switch it off
// only for the decomposition whose status they check, and put it back.
TEST(GslHelpers, FailedDecompositionIsReportedAsError2)
{
	gsl_handler_calls = 0;
	gsl_error_handler_t *old = gsl_set_error_handler(counting_gsl_handler);
	captured_errors ce;
	gsl_matrix *A = gsl_matrix_alloc(2, 2);
	double v[] = {1, 2, 2, 1};
	// A freshly allocated GSL matrix has no gap between rows, so one block copy fills it. GSL
	// stores by rows, which makes no difference for this symmetric matrix.
	memcpy(A->data, v, sizeof(v));

	// The log determinant is the return value itself, so failure is shown as NaN along with the
	// recorded error, while the inverse can return the code directly.
	EXPECT_TRUE(std::isnan(Pronvek_gsl_spd_logdet(A)));
	EXPECT_EQ(ce.last_code(), 2);
	EXPECT_EQ(Pronvek_gsl_spd_inverse(A), 2);
	EXPECT_EQ(ce.count(), 2);
	// A failed inverse must leave A as it was, with no partly factorised matrix behind.
	EXPECT_EQ(std::vector<double>(A->data, A->data + 4), std::vector<double>(v, v + 4));
	EXPECT_EQ(gsl_handler_calls, 0);

	gsl_matrix_free(A);
	// Setting a handler returns the one it replaces, so this line restores the old handler and at
	// the same time proves that the helpers had put the counting one back.
	EXPECT_EQ(gsl_set_error_handler(old), &counting_gsl_handler);
}

// Under GSL's default handler, which aborts, a failed decomposition is still
// the helpers' own error 2.
TEST(GslHelpers, FailedDecompositionUnderDefaultGslHandler)
{
	// NULL selects GSL's default handler. If the failed decomposition reached it, the whole test
	// process would abort instead of recording error 2.
	gsl_error_handler_t *old = gsl_set_error_handler(NULL);
	captured_errors ce;
	gsl_matrix *A = gsl_matrix_alloc(2, 2);
	double v[] = {1, 2, 2, 1};
	memcpy(A->data, v, sizeof(v));
	EXPECT_TRUE(std::isnan(Pronvek_gsl_spd_logdet(A)));
	EXPECT_EQ(Pronvek_gsl_spd_inverse(A), 2);
	EXPECT_EQ(ce.codes(), std::vector<int>({2, 2}));
	gsl_matrix_free(A);
	// A null return means the default handler was still in force after both calls.
	EXPECT_EQ(gsl_set_error_handler(old), nullptr);
}

TEST(GslHelpers, GeneralisedInverse)
{
	std::mt19937 rng(2);
	const int n = 6;

	// full rank: the inverse
	dense::mat a = random_dense_spd(n, rng);
	gsl_matrix *A = gsl_from_dense(a, n);
	// A positive tol selects the cut-off by tolerance, and the negative rank deficiency marks that
	// argument as not given.
	ASSERT_EQ(Pronvek_gsl_ginv(A, 1e-12, -1), 0);
	dense::mat inv = dense::inverse(a, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			EXPECT_NEAR(gsl_matrix_get(A, i, j), (double) dense::at(inv, n, i, j), 1e-10);
		}
	}
	gsl_matrix_free(A);

	// rank 3, by tolerance and by a given rank deficiency: M G M = M and G M G = G
	std::vector<double> m = low_rank(n, 3, rng);
	for (int by_rank : {0, 1}) {
		gsl_matrix *M = gsl_matrix_alloc(n, n), *G = gsl_matrix_alloc(n, n);
		memcpy(M->data, m.data(), m.size() * sizeof(double));
		gsl_matrix_memcpy(G, M);
		// Two ways to reach rank 3 of 6. With tol 0 the deficiency 6 - 3 = 3 is given outright.
		// With tol 1e-10 the deficiency n + 1 = 7 lies outside 0..n and so counts as not given.
		// The result replaces G, and M is kept for the products.
		ASSERT_EQ(by_rank ? Pronvek_gsl_ginv(G, 0.0, 3) : Pronvek_gsl_ginv(G, 1e-10, n + 1), 0);
		// Entry (i, j) of X Y Z as a double sum, accumulated in long double so that the products
		// add little error of their own.
		auto prod = [n](const gsl_matrix *X, const gsl_matrix *Y, const gsl_matrix *Z, int i, int j) {
			long double s = 0;
			for (int k = 0; k < n; k++) {
				for (int l = 0; l < n; l++) {
					s += (long double) gsl_matrix_get(X, i, k) * gsl_matrix_get(Y, k, l) * gsl_matrix_get(Z, l, j);
				}
			}
			return (double) s;
		};
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				EXPECT_NEAR(prod(M, G, M, i, j), gsl_matrix_get(M, i, j), 1e-9) << by_rank;
				EXPECT_NEAR(prod(G, M, G, i, j), gsl_matrix_get(G, i, j), 1e-9) << by_rank;
			}
		}
		gsl_matrix_free(M);
		gsl_matrix_free(G);
	}
}

TEST(GslHelpersDeathTest, BadArgumentsStop)
{
	gsl_matrix *A = gsl_matrix_alloc(2, 3), *S = gsl_matrix_calloc(2, 2);
	// Each death test runs its call in a child process and matches the message against a regular
	// expression, hence the escaped parentheses. The parent carries on, so A and S remain usable
	// and are freed at the end.
	EXPECT_DEATH(Pronvek_gsl_ginv(A, 0.1, -1), "A && \\(A->size1 == A->size2\\)");
	// A positive tol together with a deficiency inside 0..2 is ambiguous and is refused. With tol
	// 0 the deficiency must lie in that range, which the next two calls miss on either side.
	EXPECT_DEATH(Pronvek_gsl_ginv(S, 0.1, 1), "!\\(tol > 0.0");
	EXPECT_DEATH(Pronvek_gsl_ginv(S, 0.0, -1), "rankdef >= 0");
	EXPECT_DEATH(Pronvek_gsl_ginv(S, 0.0, 3), "rankdef <= \\(int\\)A->size1");
	EXPECT_DEATH(Pronvek_gsl_spd_inverse(A), "A->size1 == A->size2");
	gsl_matrix_free(A);
	gsl_matrix_free(S);
}

TEST(DgemvFailsafe, MatchesReferenceOnRandomCases)
{
	std::mt19937 rng(9);
	std::uniform_real_distribution<double> U(-1, 1);
	const char *transes[] = {"N", "T", "C", "n", "t"};
	int cases = 0;
	for (const char *tr : transes) {
		for (int m : {0, 1, 3, 7}) {
			for (int n : {0, 1, 4, 6}) {
				for (int incx : {-2, -1, 1, 3}) {
					for (int incy : {-3, -1, 1, 2}) {
						for (double alpha : {0.0, 1.0, -1.3}) {
							for (double beta : {0.0, 1.0, 0.6}) {
								// The leading dimension is two more than needed, so code that used
								// m as the column stride would read the wrong entries.
								int lda = std::max(1, m) + 2;
								bool nt = (tr[0] == 'N' || tr[0] == 'n');
								// Transposing swaps the roles of the vectors: x has n entries and
								// y has m without it, and the other way round with it.
								int lenx = nt ? n : m, leny = nt ? m : n;
								// A vector of len entries with stride inc spans 1 + (len - 1) *
								// |inc| slots: 4 entries with stride -2 need 7. Length 0 still
								// gets one slot.
								std::vector<double> a((size_t) lda * std::max(1, n)), x(1 + (size_t) std::max(0, lenx - 1) * abs(incx)),
									y(1 + (size_t) std::max(0, leny - 1) * abs(incy));
								for (auto &v : a) v = U(rng);
								for (auto &v : x) v = U(rng);
								for (auto &v : y) v = U(rng);
								// Every third case has a zero in x, so that the handling of zero
								// entries, tested on its own further down, is also compared with
								// the BLAS result.
								if (!x.empty() && cases % 3 == 0) {
									x[0] = 0.0;
								}
								std::vector<double> y_ref(y);
								// The BLAS call has a trailing 1, the hidden length of the Fortran
								// character argument; the failsafe routine takes no such argument.
								dgemv_(tr, &m, &n, &alpha, a.data(), &lda, x.data(), &incx, &beta, y_ref.data(), &incy, 1);
								dgemv_failsafe_(tr, &m, &n, &alpha, a.data(), &lda, x.data(), &incx, &beta, y.data(), &incy);
								// The loop covers the whole of y, including the gaps between
								// strided entries, so a write to a wrong slot is noticed.
								for (size_t i = 0; i < y.size(); i++) {
									ASSERT_NEAR(y[i], y_ref[i], 1e-13) << tr << " m " << m << " n " << n << " incx " << incx
														  << " incy " << incy << " alpha " << alpha << " beta " << beta;
								}
								cases++;
							}
						}
					}
				}
			}
		}
	}
	EXPECT_GT(cases, 2000);
}

TEST(DgemvFailsafe, QuickReturnAndZeroEntriesOfX)
{
	int m = 2, n = 2, lda = 2, inc = 1;
	double a[] = {1, 2, NAN, INFINITY}, x[] = {1, 0}, y[] = {NAN, 5};
	// alpha = 0 with beta = 1 leaves nothing to do, so y must come back untouched, NaN included.
	double alpha = 0.0, beta = 1.0;
	dgemv_failsafe_("N", &m, &n, &alpha, a, &lda, x, &inc, &beta, y, &inc);
	EXPECT_TRUE(std::isnan(y[0]));
	EXPECT_EQ(y[1], 5.0);

	// column 2 of A holds NaN and Inf but x(2) = 0 keeps it out
	alpha = -1.0;
	y[0] = 3.0;
	dgemv_failsafe_("N", &m, &n, &alpha, a, &lda, x, &inc, &beta, y, &inc);
	// y becomes (3, 5) - (1, 2) = (2, 3). Multiplying the second column by zero would give NaN
	// instead, so that column has to be skipped.
	EXPECT_EQ(y[0], 2.0);
	EXPECT_EQ(y[1], 3.0);

	// beta = 0 must set y to zero rather than scale it, since 0 * NaN is still NaN.
	beta = 0.0;
	y[0] = NAN;
	alpha = 0.0;
	dgemv_failsafe_("N", &m, &n, &alpha, a, &lda, x, &inc, &beta, y, &inc);
	EXPECT_EQ(y[0], 0.0);
	EXPECT_EQ(y[1], 0.0);
}

TEST(DgemvFailsafe, ArgumentErrorsGoToXerbla)
{
	// param is the position of the bad argument in the call: 1 trans, 2 m, 3 n, 6 lda, 8 incx, 11
	// incy. The blanks around single digits keep them from matching inside a longer number. In the
	// fourth case lda = 2 is less than m = 3.
	struct {
		const char *trans;
		int m, n, lda, incx, incy;
		const char *param;
	} cases[] = {
		{"X", 1, 1, 1, 1, 1, " 1 "}, {"N", -1, 1, 1, 1, 1, " 2 "}, {"N", 1, -1, 1, 1, 1, " 3 "},
		{"N", 3, 1, 2, 1, 1, " 6 "}, {"N", 1, 1, 1, 0, 1, " 8 "},  {"T", 1, 1, 1, 1, 0, "11"},
	};
	for (auto &c : cases) {
		double a[4] = {1, 1, 1, 1}, x[4] = {1, 1, 1, 1}, y[4] = {7, 7, 7, 7}, alpha = 1, beta = 1;
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		dgemv_failsafe_(c.trans, &c.m, &c.n, &alpha, a, &c.lda, x, &c.incx, &beta, y, &c.incy);
		std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
		EXPECT_NE(out.find("DGEMV"), std::string::npos) << out;
		EXPECT_NE(out.find(c.param), std::string::npos) << out;
		// The routine must return before touching y; carrying out the 1 x 1 product would have
		// given 7 + 1 = 8.
		EXPECT_EQ(y[0], 7.0);
	}
}

// Faddeeva function by its power series w(z) = sum_n (iz)^n / Gamma(n/2 + 1), for |z| <= 3.5.
static std::complex<long double> w_series(std::complex<long double> z)
{
	// Multiplying z = x + iy by i gives -y + ix.
	std::complex<long double> iz(-z.imag(), z.real()), term(1.0L, 0.0L), s(0.0L, 0.0L);
	// At |z| = 3.5 the first term left out is 3.5^160 / 80!, about 1e-32, so cutting the sum here
	// does not limit the accuracy.
	for (int n = 0; n < 160; n++) {
		s += term / tgammal(n / 2.0L + 1.0L);
		term *= iz;
	}
	return s;
}

// w(z) = (i / pi) int exp(-t^2) / (z - t) dt, for Im z > 0.
static std::complex<double> w_integral(double x, double y)
{
	// GSL integrates real functions, so the integral is done once per part: part 0 gives the real
	// part and part 1 the imaginary part.
	struct arg_t {
		double x, y;
		int part;
	} arg = {x, y, 0};
	// The lambda captures nothing, so that it converts to the function pointer GSL expects; x, y
	// and part arrive through p.
	auto f = [](double t, void *p) {
		arg_t *a = (arg_t *) p;
		// (i/pi) exp(-t^2) / ((x - t) + i y) = exp(-t^2)/pi * (y + i (x - t)) / ((x - t)^2 + y^2)
		double d = (a->x - t) * (a->x - t) + a->y * a->y;
		return exp(-t * t) / M_PI * (a->part == 0 ? a->y : (a->x - t)) / d;
	};
	// The tolerances are near the limit of double, and qagi may report that it cannot meet them.
	// With the default handler that would abort the run, so the handler is off until both
	// integrals are done.
	gsl_error_handler_t *old = gsl_set_error_handler_off();
	gsl_integration_workspace *ws = gsl_integration_workspace_alloc(2000);
	gsl_function F = {f, &arg};
	double re, im, err;
	gsl_integration_qagi(&F, 1e-16, 1e-13, 2000, ws, &re, &err);
	// F holds a pointer to arg, so changing part here is enough to switch the integrand.
	arg.part = 1;
	gsl_integration_qagi(&F, 1e-16, 1e-13, 2000, ws, &im, &err);
	gsl_integration_workspace_free(ws);
	gsl_set_error_handler(old);
	return {re, im};
}

static std::complex<double> wofz(double x, double y, int *flag = NULL)
{
	double u = 0, v = 0;
	int f = 0;
	wofz_(&x, &y, &u, &v, &f);
	if (flag) {
		*flag = f;
	}
	return {u, v};
}

TEST(Faddeeva, SeriesInAllQuadrants)
{
	double pts[][2] = {{0, 0},	   {0.1, 0.05}, {0.5, 0.3}, {1.2, 0.7},	 {2.0, 1.0}, {0.3, 2.6},
			   {3.0, 0.2},	   {1.5, 1.5},  {2.4, 2.4}, {0.01, 3.3}, {3.4, 0.0}, {0.0, 3.4}};
	for (auto &p : pts) {
		for (int sx : {1, -1}) {
			for (int sy : {1, -1}) {
				double x = sx * p[0], y = sy * p[1];
				std::complex<long double> ref = w_series({x, y});
				std::complex<double> w = wofz(x, y);
				// In the lower half-plane |w| can be large: at z = -3.4i it is about 2 exp(11.56),
				// or 2.1e5. The tolerance scales with it there and stays absolute where |w| is
				// below 1.
				double scale = std::max(1.0L, std::abs(ref));
				EXPECT_NEAR(w.real(), (double) ref.real(), 1e-13 * scale) << x << " " << y;
				EXPECT_NEAR(w.imag(), (double) ref.imag(), 1e-13 * scale) << x << " " << y;
			}
		}
	}
}

TEST(Faddeeva, FarFromTheOrigin)
{
	// upper half-plane by the integral, lower half-plane through w(z) = 2 exp(-z^2) - w(-z)
	double pts[][2] = {{4.0, 2.0}, {6.0, 0.5}, {1.0, 5.0}, {8.0, 8.0}, {12.0, 1.0}, {0.5, 10.0}};
	for (auto &p : pts) {
		std::complex<double> ref = w_integral(p[0], p[1]), w = wofz(p[0], p[1]);
		EXPECT_NEAR(std::abs(w - ref) / std::abs(ref), 0.0, 1e-12) << p[0] << " " << p[1];
		// Mirroring x gives the conjugate, w(-x + iy) = conj(w(x + iy)), so the same integral
		// serves for the left half-plane.
		std::complex<double> wm = wofz(-p[0], p[1]);
		EXPECT_NEAR(std::abs(wm - std::conj(ref)) / std::abs(ref), 0.0, 1e-12);
	}
	double low[][2] = {{4.0, -2.0}, {1.0, -3.5}, {-3.0, -1.5}};
	for (auto &p : low) {
		std::complex<long double> z(p[0], p[1]);
		// The point -z lies in the upper half-plane, where the integral formula holds.
		std::complex<double> wneg = w_integral(-p[0], -p[1]);
		std::complex<long double> ref = 2.0L * std::exp(-z * z) - std::complex<long double>(wneg.real(), wneg.imag());
		std::complex<double> w = wofz(p[0], p[1]);
		EXPECT_NEAR((double) (std::abs(std::complex<long double>(w.real(), w.imag()) - ref) / std::abs(ref)), 0.0, 1e-11)
			<< p[0] << " " << p[1];
	}
	// asymptotic expansion w(z) ~ i / (sqrt(pi) z) sum_k (2k - 1)!! / (2 z^2)^k
	double far[][2] = {{40.0, 3.0}, {30.0, 30.0}, {2.0, 60.0}, {1e6, 1e6}};
	for (auto &p : far) {
		std::complex<long double> z(p[0], p[1]), s(0, 0), term(1, 0);
		// The smallest |z|^2 in the list is 40^2 + 3^2 = 1609. The first term left out is then
		// 15!! / 3218^8, near 2e-22, far below the tolerance.
		for (int k = 0; k < 8; k++) {
			s += term;
			term *= (2.0L * k + 1.0L) / (2.0L * z * z);
		}
		std::complex<long double> ref = std::complex<long double>(0, 1) / (sqrtl(M_PI) * z) * s;
		std::complex<double> w = wofz(p[0], p[1]);
		EXPECT_NEAR((double) (std::abs(std::complex<long double>(w.real(), w.imag()) - ref) / std::abs(ref)), 0.0, 1e-13);
	}
}

TEST(Faddeeva, RealAxisAndOverflow)
{
	for (double x : {0.0, 0.2, 1.0, 2.5, 4.0, 7.0, 15.0, -3.0}) {
		std::complex<double> w = wofz(x, 0.0);
		// On the real axis w(x) = exp(-x^2) + 2i / sqrt(pi) D(x), with D the Dawson integral.
		EXPECT_NEAR(w.real(), exp(-x * x), 1e-15);
		EXPECT_NEAR(w.imag(), 2.0 / sqrt(M_PI) * gsl_sf_dawson(x), 1e-13);
	}
	int flag = 0;
	wofz(1e154, 0.0, &flag);
	EXPECT_EQ(flag, 1);
	wofz(1.0, -1e153, &flag);
	EXPECT_EQ(flag, 1);
	// The size grows like exp(y^2 - x^2) = exp(900 - 100) = exp(800), beyond the double range,
	// which ends near exp(709.8). For (3, -3) below, the exponent is 0 and the flag stays clear.
	wofz(10.0, -30.0, &flag);
	EXPECT_EQ(flag, 1);
	wofz(3.0, -3.0, &flag);
	EXPECT_EQ(flag, 0);
}

TEST(Erfi, MatchesDawson)
{
	for (double x : {0.0, 1e-8, 0.3, 1.0, 2.0, 3.7, 5.0, -0.8, -4.0}) {
		double ref = 2.0 / sqrt(M_PI) * exp(x * x) * gsl_sf_dawson(x);
		// erfi(5) is about 8.3e9, so large values are compared relatively, while values below 1
		// get an absolute tolerance.
		EXPECT_NEAR(erfi_(&x), ref, 1e-13 * std::max(1.0, fabs(ref))) << x;
	}
}
