/*
 * Checks the compressed-column matrix routines of TAUCS: creation, symmetric permutation,
 * products, splitting and augmentation, plus the memory, log and clock helpers. Fixtures are built
 * from triplets by make_matrix, passed to a library routine and read back through column, which
 * shows the stored order as well as the values. The random permutation test uses a dense copy of
 * the matrix as its reference. Matrices returned by the library belong to the test, which releases
 * them with taucs_ccs_free. The log target is state shared by the whole process, so the log test
 * switches it off again before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "dense.h"
#include "taucs.h"

namespace {

struct Entry {
	int row, col;
	double value;
};

// A double matrix of order n holding the entries column by column in the given order.
taucs_ccs_matrix *make_matrix(int n, std::vector<Entry> entries, int flags)
{
	// Only the column is compared and the sort is stable, so rows keep the order given by the
	// caller. Tests can therefore build columns with unsorted rows.
	std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.col < b.col; });
	taucs_ccs_matrix *A = taucs_ccs_create(n, n, (int) entries.size(), flags);
	// An empty entry list ends here, since taucs_ccs_create gives NULL for zero entries.
	if (!A) {
		return NULL;
	}
	for (size_t k = 0; k < entries.size(); k++) {
		// Counts go one slot to the right so that the running sum below turns them into column
		// starts. Columns 0, 0, 1, 2 give {0, 2, 1, 1} and then {0, 2, 3, 4}. This relies on
		// colptr being zero-filled by taucs_ccs_create.
		A->colptr[entries[k].col + 1]++;
		A->rowind[k] = entries[k].row;
		A->values[k] = entries[k].value;
	}
	for (int j = 0; j < n; j++) {
		A->colptr[j + 1] += A->colptr[j];
	}
	return A;
}

// The stored entries of column j in stored order.
std::vector<std::pair<int, double>> column(const taucs_ccs_matrix *A, int j)
{
	std::vector<std::pair<int, double>> c;
	for (int ip = A->colptr[j]; ip < A->colptr[j + 1]; ip++) {
		c.push_back({A->rowind[ip], A->values[ip]});
	}
	return c;
}

const int SYMLOWER = TAUCS_DOUBLE | TAUCS_LOWER | TAUCS_TRIANGULAR | TAUCS_SYMMETRIC;	// 0x80D

} // namespace

TEST(CcsCreate, EmptyOrUntypedRequestsGiveNull)
{
	EXPECT_EQ(taucs_ccs_create(5, 5, 0, TAUCS_DOUBLE), nullptr);
	// 0x2D shares the three low bits of 0x80D but lacks 0x800, so it names no value type and the
	// request is refused despite its four entries.
	EXPECT_EQ(taucs_ccs_create(3, 3, 4, 0x2D), nullptr);
	EXPECT_EQ(taucs_ccs_create(3, 0, 0, TAUCS_DOUBLE), nullptr);
}

TEST(CcsCreate, NewMatrixIsZeroFilledWithGivenFlags)
{
	taucs_ccs_matrix *A = taucs_ccs_create(3, 3, 4, 0x80D);
	ASSERT_NE(A, nullptr);
	EXPECT_EQ(A->flags, 0x80D);
	EXPECT_EQ(A->n, 3);
	EXPECT_EQ(A->m, 3);
	for (int j = 0; j <= 3; j++) {
		EXPECT_EQ(A->colptr[j], 0);
	}
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(A->rowind[k], 0);
		EXPECT_EQ(A->values[k], 0.0);
	}
	taucs_ccs_free(A);

	taucs_ccs_matrix *B = taucs_dccs_create(2, 7, 1);
	ASSERT_NE(B, nullptr);
	// taucs_dccs_create takes no flags and sets the double type alone, with no shape or symmetry
	// bits. The arguments are rows first, then columns.
	EXPECT_EQ(B->flags, TAUCS_DOUBLE);
	EXPECT_EQ(B->m, 2);
	EXPECT_EQ(B->n, 7);
	taucs_dccs_free(B);
}

TEST(CcsPermute, SmallFixtureKeepsScanOrderInColumns)
{
	// Entry (i, j) moves to (invperm[i], invperm[j]) and is mirrored if it lands above the
	// diagonal. Here (2, 0) goes to (1, 2) and is stored as (2, 1), while (2, 2) goes to (1, 1).
	// Column 0 of A is scanned first, so row 2 precedes row 1 in column 1 of B.
	taucs_ccs_matrix *A = make_matrix(3, {{0, 0, 1.0}, {2, 0, 2.0}, {1, 1, 3.0}, {2, 2, 4.0}}, SYMLOWER);
	int invperm[] = {2, 0, 1};
	int perm[] = {1, 2, 0};
	taucs_ccs_matrix *B = taucs_ccs_permute_symmetrically(A, perm, invperm);
	ASSERT_NE(B, nullptr);
	EXPECT_EQ(B->flags, A->flags);
	EXPECT_EQ(B->n, 3);
	EXPECT_EQ(column(B, 0), (std::vector<std::pair<int, double>>{{0, 3.0}}));
	EXPECT_EQ(column(B, 1), (std::vector<std::pair<int, double>>{{2, 2.0}, {1, 4.0}}));
	EXPECT_EQ(column(B, 2), (std::vector<std::pair<int, double>>{{2, 1.0}}));
	// A is left as it was.
	EXPECT_EQ(column(A, 0), (std::vector<std::pair<int, double>>{{0, 1.0}, {2, 2.0}}));
	taucs_ccs_free(A);
	taucs_ccs_free(B);
}

TEST(CcsPermute, EntryAboveDiagonalLandsInLowerTriangle)
{
	taucs_ccs_matrix *A = make_matrix(3, {{0, 0, 1.0}, {1, 1, 1.0}, {0, 2, 5.0}, {2, 2, 1.0}}, SYMLOWER);
	// Even the identity order moves an entry: (0, 2) is mirrored to (2, 0) and follows the
	// diagonal entry of column 0.
	int id[] = {0, 1, 2};
	taucs_ccs_matrix *B = taucs_ccs_permute_symmetrically(A, id, id);
	ASSERT_NE(B, nullptr);
	EXPECT_EQ(column(B, 0), (std::vector<std::pair<int, double>>{{0, 1.0}, {2, 5.0}}));
	EXPECT_EQ(column(B, 2), (std::vector<std::pair<int, double>>{{2, 1.0}}));
	taucs_ccs_free(A);
	taucs_ccs_free(B);
}

TEST(CcsPermute, OrderZeroGivesNull)
{
	// This matrix lives on the stack and must not go to taucs_ccs_free. With order 0 there is a
	// single column start and no index to look up, so both permutations may be NULL.
	taucs_ccs_matrix A = {0, 0, SYMLOWER, NULL, NULL, NULL};
	int colptr[1] = {0};
	A.colptr = colptr;
	EXPECT_EQ(taucs_ccs_permute_symmetrically(&A, NULL, NULL), nullptr);
}

// The permuted matrix equals the lower triangle of the dense P A P^T, where
// (P A P^T)(invperm[i], invperm[j]) = A(i, j).
TEST(CcsPermute, RandomMatrixMatchesDensePermutation)
{
	// The fixed seed repeats the same matrices on each run, so a failure can be reproduced.
	std::mt19937 rng(20240611);
	for (int n : {1, 2, 7, 30}) {
		for (int rep = 0; rep < 4; rep++) {
			auto adj = dense::random_pattern(n, 0.25, rng);
			std::uniform_real_distribution<double> u(-1.0, 1.0);
			std::vector<Entry> entries;
			dense::mat a((size_t) n * n, 0.0L);
			for (int j = 0; j < n; j++) {
				double d = 1.0 + u(rng);
				entries.push_back({j, j, d});
				dense::at(a, n, j, j) = d;
				for (int i : adj[j]) {
					// An edge appears in the lists of both its ends. Taking it only where i > j
					// stores it once in the sparse matrix, while the dense copy gets both halves.
					if (i > j) {
						double v = u(rng);
						entries.push_back({i, j, v});
						dense::at(a, n, i, j) = dense::at(a, n, j, i) = v;
					}
				}
			}
			// Shuffling leaves the rows inside a column in random order, so the permutation is
			// also tried on unsorted columns.
			std::shuffle(entries.begin(), entries.end(), rng);
			taucs_ccs_matrix *A = make_matrix(n, entries, SYMLOWER);
			std::vector<int> invperm(n), perm(n);
			std::iota(invperm.begin(), invperm.end(), 0);
			std::shuffle(invperm.begin(), invperm.end(), rng);
			for (int i = 0; i < n; i++) {
				perm[invperm[i]] = i;
			}

			taucs_ccs_matrix *B = taucs_ccs_permute_symmetrically(A, perm.data(), invperm.data());
			ASSERT_NE(B, nullptr);
			ASSERT_EQ(B->colptr[n], A->colptr[n]);
			dense::mat b((size_t) n * n, 0.0L);
			for (int j = 0; j < n; j++) {
				for (int ip = B->colptr[j]; ip < B->colptr[j + 1]; ip++) {
					ASSERT_GE(B->rowind[ip], j) << "entry above the diagonal";
					// Adding instead of assigning makes an entry stored twice show up as a wrong
					// sum.
					dense::at(b, n, B->rowind[ip], j) += B->values[ip];
				}
			}
			for (int i = 0; i < n; i++) {
				for (int j = 0; j <= i; j++) {
					// a holds both triangles, so (oi, oj) can be read directly even when oi < oj.
					// Exact comparison is right because permuting moves values without any
					// arithmetic on them.
					int oi = perm[i], oj = perm[j];
					EXPECT_EQ(dense::at(b, n, i, j), dense::at(a, n, oi, oj)) << "n " << n << " (" << i << "," << j << ")";
				}
			}
			taucs_ccs_free(A);
			taucs_ccs_free(B);
		}
	}
}

TEST(CcsPermuteDeathTest, WrongFlagsStopTheProgram)
{
	taucs_ccs_matrix *A = make_matrix(2, {{0, 0, 1.0}, {1, 1, 1.0}}, SYMLOWER);
	int id[] = {0, 1};
	// The death checks run in a child process, so A survives in this one and can be given the next
	// set of flags.
	A->flags = TAUCS_LOWER | TAUCS_SYMMETRIC;
	EXPECT_DEATH(taucs_ccs_permute_symmetrically(A, id, id), "Assertion `0'");
	A->flags = TAUCS_DOUBLE | TAUCS_LOWER;
	// The expected text is a regular expression, in which an unescaped bar would mean an
	// alternative.
	EXPECT_DEATH(taucs_ccs_permute_symmetrically(A, id, id),
		     "A->flags & TAUCS_SYMMETRIC \\|\\| A->flags & TAUCS_HERMITIAN");
	A->flags = TAUCS_DOUBLE | TAUCS_SYMMETRIC;
	EXPECT_DEATH(taucs_ccs_permute_symmetrically(A, id, id), "A->flags & TAUCS_LOWER");
	// Hermitian is treated as symmetric for real data.
	A->flags = TAUCS_DOUBLE | TAUCS_HERMITIAN | TAUCS_LOWER;
	taucs_ccs_matrix *B = taucs_ccs_permute_symmetrically(A, id, id);
	EXPECT_NE(B, nullptr);
	taucs_ccs_free(B);
	taucs_ccs_free(A);
}

TEST(CcsStubs, EmptyRequestsAndNullRelease)
{
	EXPECT_EQ(taucs_malloc_stub(0), nullptr);
	EXPECT_EQ(taucs_calloc_stub(0, 8), nullptr);
	taucs_free_stub(NULL);
	taucs_ccs_free(NULL);

	// Unlike plain malloc, this stub must hand out zeroed memory.
	unsigned char *p = (unsigned char *) taucs_malloc_stub(64);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(std::all_of(p, p + 64, [](unsigned char c) { return c == 0; }));
	taucs_free_stub(p);
	int *q = (int *) taucs_calloc_stub(16, sizeof(int));
	ASSERT_NE(q, nullptr);
	EXPECT_TRUE(std::all_of(q, q + 16, [](int c) { return c == 0; }));
	taucs_free_stub(q);
	// The counters read zero even though two allocations have just succeeded, so callers cannot
	// use them to track memory.
	EXPECT_EQ(taucs_allocation_amount(), 0.0);
	EXPECT_EQ(taucs_allocation_count(), 0);
	EXPECT_EQ(taucs_allocation_attempts(), 0);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(CcsStubsDeathTest, RefusedMemoryAborts)
{
	EXPECT_DEATH(taucs_malloc_stub((size_t) -1 / 2), "taucs_malloc_stub fail to malloc");
	// The product is just below the largest size_t and does not overflow, so the request fails for
	// its size alone. Under AddressSanitizer this test is left out, because its allocator reports
	// oversized requests in its own way.
	EXPECT_DEATH(taucs_calloc_stub((size_t) -1 / 4, 4), "taucs_calloc_stub fail to calloc");
}
#endif

TEST(CcsLog, OffByDefaultAndSwitchable)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	EXPECT_EQ(taucs_printf("hidden %d\n", 1), 0);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

	taucs_logfile("stdout");
	testing::internal::CaptureStdout();
	taucs_printf("shown %d\n", 2);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown 2\n");
	// Without this the log would stay on for whatever runs later in the same process.
	taucs_logfile("none");
	testing::internal::CaptureStdout();
	taucs_printf("hidden again\n");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CcsLogDeathTest, UnopenableLogFileExits)
{
	// The statement runs in a child process, so the log target set there does not reach the other
	// tests. Exit code 1 is checked as well as the message.
	EXPECT_EXIT(
	    {
		    taucs_logfile("/nonexistent-dir/zarn/log.txt");
		    taucs_printf("x\n");
	    },
	    testing::ExitedWithCode(1), "could not open log file /nonexistent-dir/zarn/log.txt, exiting");
}

TEST(CcsClocks, WallAndCpuTime)
{
	double w = taucs_wtime();
	// time() counts whole seconds, so the two clocks may differ by a fraction even when both are
	// right.
	EXPECT_NEAR(w, (double) time(NULL), 2.0);
	// volatile keeps the compiler from removing the loop that is there to use up processor time.
	volatile double s = 0.0;
	double c0 = taucs_ctime();
	for (int i = 0; i < 2000000; i++) {
		s = s + std::sqrt((double) i);
	}
	EXPECT_GE(taucs_ctime(), c0);
	EXPECT_GE(c0, 0.0);
	EXPECT_TRUE(std::isnan(taucs_get_nan()));
}

TEST(CcsOps, TimesVecMatchesDenseProduct)
{
	// Symmetric 3 x 3 with its lower triangle stored, and a general (non-symmetric) one.
	std::vector<Entry> e = {{0, 0, 4.0}, {1, 0, -1.0}, {2, 0, 2.0}, {1, 1, 5.0}, {2, 2, 3.0}};
	double x[] = {1.0, 2.0, -3.0};
	double b[3];
	taucs_ccs_matrix *S = make_matrix(3, e, SYMLOWER);
	taucs_ccs_times_vec(S, x, b);
	// Off-diagonal entries count twice in the symmetric case: (1, 0) = -1 adds -1 * 2 here and -1
	// * 1 to b[1].
	EXPECT_DOUBLE_EQ(b[0], 4.0 - 2.0 - 6.0);
	EXPECT_DOUBLE_EQ(b[1], -1.0 + 10.0);
	EXPECT_DOUBLE_EQ(b[2], 2.0 - 9.0);
	// The same storage is now read as a general matrix, so the mirrored terms vanish. Only b[0]
	// changes, from -4 to 4, because rows 1 and 2 had no mirrored terms.
	S->flags = TAUCS_DOUBLE;
	taucs_ccs_times_vec(S, x, b);
	EXPECT_DOUBLE_EQ(b[0], 4.0);
	EXPECT_DOUBLE_EQ(b[1], -1.0 + 10.0);
	EXPECT_DOUBLE_EQ(b[2], 2.0 - 9.0);
	taucs_ccs_free(S);
}

TEST(CcsOps, SplitAtColumn)
{
	std::vector<Entry> e = {{0, 0, 1.0}, {2, 0, 2.0}, {1, 1, 3.0}, {2, 1, 4.0}, {2, 2, 5.0}};
	taucs_ccs_matrix *A = make_matrix(3, e, SYMLOWER), *L = NULL, *R = NULL;
	taucs_ccs_split(A, &L, &R, 1);
	ASSERT_NE(L, nullptr);
	ASSERT_NE(R, nullptr);
	// The result flags are fewer than those of A: 9 is 0x80D without 0x804.
	EXPECT_EQ(L->flags, 9);
	EXPECT_EQ(R->flags, 9);
	// The left part keeps the full order 3 and leaves the columns from the split on empty. The
	// right part has only the remaining 2 columns, with rows shifted up by 1, so (2, 1) becomes
	// (1, 0).
	EXPECT_EQ(L->n, 3);
	EXPECT_EQ(column(L, 0), (std::vector<std::pair<int, double>>{{0, 1.0}, {2, 2.0}}));
	EXPECT_TRUE(column(L, 1).empty());
	EXPECT_TRUE(column(L, 2).empty());
	EXPECT_EQ(R->n, 2);
	EXPECT_EQ(column(R, 0), (std::vector<std::pair<int, double>>{{0, 3.0}, {1, 4.0}}));
	EXPECT_EQ(column(R, 1), (std::vector<std::pair<int, double>>{{1, 5.0}}));
	taucs_ccs_free(L);
	taucs_ccs_free(R);
	taucs_ccs_free(A);
}

TEST(CcsOps, AugmentMovesPositiveOffdiagonals)
{
	// diag 4, 5; (1,0) = 2 positive -> (3,0) and (2,1) with -2; n = 2.
	taucs_ccs_matrix *A = make_matrix(2, {{0, 0, 4.0}, {1, 0, 2.0}, {1, 1, 5.0}}, SYMLOWER);
	taucs_ccs_matrix *B = taucs_ccs_augment_nonpositive_offdiagonals(A);
	ASSERT_NE(B, nullptr);
	EXPECT_EQ(B->n, 4);
	EXPECT_EQ(B->flags, TAUCS_DOUBLE | TAUCS_LOWER | TAUCS_SYMMETRIC);
	// Sets are compared because the order of entries within a column does not matter here.
	std::set<std::tuple<int, int, double>> got, want = {{0, 0, 4.0}, {2, 2, 4.0}, {3, 0, -2.0},
							    {2, 1, -2.0}, {1, 1, 5.0}, {3, 3, 5.0}};
	for (int j = 0; j < 4; j++) {
		for (auto &c : column(B, j)) {
			got.insert({c.first, j, c.second});
		}
	}
	EXPECT_EQ(got, want);
	taucs_ccs_free(B);

	// A negative off-diagonal stays in both diagonal blocks.
	A->values[1] = -2.0;
	// values[1] is entry (1, 0), since make_matrix kept the given order. At -2 it is copied to (1,
	// 0) and, shifted by n = 2, to (3, 2).
	B = taucs_ccs_augment_nonpositive_offdiagonals(A);
	ASSERT_NE(B, nullptr);
	EXPECT_EQ(column(B, 0), (std::vector<std::pair<int, double>>{{0, 4.0}, {1, -2.0}}));
	EXPECT_EQ(column(B, 2), (std::vector<std::pair<int, double>>{{2, 4.0}, {3, -2.0}}));
	taucs_ccs_free(B);

	// Without the lower flag this routine returns NULL, whereas the permutation stops the program.
	A->flags = TAUCS_DOUBLE | TAUCS_SYMMETRIC;
	EXPECT_EQ(taucs_ccs_augment_nonpositive_offdiagonals(A), nullptr);
	taucs_ccs_free(A);
}
