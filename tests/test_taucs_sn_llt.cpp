#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <omp.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "dense.h"
#include "snfix.h"
#include "taucs.h"
#include "taucs_sn_llt.h"

namespace {

// A lower matrix given column by column as (row, value) lists, in stored order.
typedef std::vector<std::vector<std::pair<int, double>>> columns;

taucs_ccs_matrix *make_lower(const columns &cols)
{
	int n = (int) cols.size(), nnz = 0;
	for (auto &c : cols) {
		nnz += (int) c.size();
	}
	taucs_ccs_matrix *A = taucs_ccs_create(n, n, nnz, TAUCS_DOUBLE | TAUCS_SYMMETRIC | TAUCS_TRIANGULAR | TAUCS_LOWER);
	int pos = 0;
	for (int j = 0; j < n; j++) {
		A->colptr[j] = pos;
		for (auto &e : cols[j]) {
			A->rowind[pos] = e.first;
			A->values[pos++] = e.second;
		}
	}
	A->colptr[n] = pos;
	return A;
}

columns tridiagonal(int n, double d, double o)
{
	columns c(n);
	for (int j = 0; j < n; j++) {
		c[j].push_back({j, d});
		if (j + 1 < n) {
			c[j].push_back({j + 1, o});
		}
	}
	return c;
}

// Symbolic analysis with or without sorted row lists (NULL on failure).
supernodal_factor_matrix *analyse(taucs_ccs_matrix *A, int do_order)
{
	if (!do_order) {
		return taucs_ccs_factor_llt_symbolic(A);
	}
	supernodal_factor_matrix *L = multifrontal_supernodal_create();
	if (taucs_ccs_symbolic_elimination(A, L, do_order, 0) == -1) {
		taucs_supernodal_factor_free(L);
		L = NULL;
	}
	return L;
}

std::vector<int> row_list(const supernodal_factor_matrix *L, int s)
{
	return std::vector<int>(L->sn_struct[s], L->sn_struct[s] + L->sn_up_size[s]);
}

std::vector<int> child_list(const supernodal_factor_matrix *L, int s)
{
	std::vector<int> c;
	for (int x = L->first_child[s]; x != -1; x = L->next_child[x]) {
		c.push_back(x);
	}
	return c;
}

// Dense L (column-major, n x n) read from the numeric blocks of a factor.
dense::mat dense_factor(const supernodal_factor_matrix *L)
{
	int n = L->n;
	dense::mat d((size_t) n * n, 0.0L);
	for (int s = 0; s < L->n_sn; s++) {
		int k = L->sn_size[s], u = L->sn_up_size[s] - k;
		for (int q = 0; q < k; q++) {
			int col = L->sn_struct[s][q];
			for (int p = q; p < k; p++) {
				dense::at(d, n, L->sn_struct[s][p], col) = L->sn_blocks[s][p + q * L->sn_blocks_ld[s]];
			}
			for (int p = 0; p < u; p++) {
				dense::at(d, n, L->sn_struct[s][k + p], col) = L->up_blocks[s][p + q * L->up_blocks_ld[s]];
			}
		}
	}
	return d;
}

// Largest |a - b| / max(1, |b|) over all entries.
long double max_rel(const dense::mat &a, const dense::mat &b)
{
	return dense::max_rel_diff(std::vector<long double>(a.begin(), a.end()), std::vector<long double>(b.begin(), b.end()));
}

// A random SPD matrix on a random pattern of n nodes, symmetrically permuted by
// a random permutation: b the permuted matrix, ref its dense Cholesky factor,
// *A the lower triangle of b as compressed columns (set only when the dense
// factorisation succeeds; free with taucs_ccs_free).
void random_permuted_case(int n, double p, std::mt19937 &rng, dense::mat &b, dense::mat &ref, taucs_ccs_matrix **A)
{
	auto adj = dense::random_pattern(n, p, rng);
	dense::mat a = dense::random_spd(adj, rng);
	std::vector<int> inv = snfix::random_perm(n, rng);
	b = snfix::permuted(a, n, inv);
	ASSERT_TRUE(dense::cholesky(b, n, ref));
	*A = snfix::lower_ccs(a, n, inv);
}

// Solves L L^T x = rhs for a random rhs and compares x with a dense solve by b.
void expect_llt_solve_matches(supernodal_factor_matrix *L, const dense::mat &b, int n, std::mt19937 &rng)
{
	std::vector<double> rhs(n), x(n);
	std::vector<long double> rhsl(n);
	for (int i = 0; i < n; i++) {
		rhs[i] = std::uniform_real_distribution<double>(-1, 1)(rng);
		rhsl[i] = rhs[i];
	}
	ASSERT_EQ(taucs_supernodal_solve_llt(L, x.data(), rhs.data()), 0);
	EXPECT_LT(dense::max_rel_diff(std::vector<long double>(x.begin(), x.end()), dense::solve(b, n, rhsl)), 1e-11L);
}

} // namespace

// ---------------------------------------------------------------------------
// Symbolic analysis
// ---------------------------------------------------------------------------

TEST(Symbolic, DiagonalOfOrderThree)
{
	taucs_ccs_matrix *A = make_lower({{{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}});
	int parent[3];
	ASSERT_EQ(taucs_ccs_etree(A, parent, NULL, NULL, NULL), 0);
	EXPECT_EQ(std::vector<int>(parent, parent + 3), (std::vector<int>{3, 3, 3}));

	supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
	ASSERT_NE(L, nullptr);
	EXPECT_EQ(L->flags, TAUCS_DOUBLE);
	EXPECT_EQ(L->uplo, 'l');
	EXPECT_EQ(L->n, 3);
	ASSERT_EQ(L->n_sn, 3);
	EXPECT_EQ(L->parent, nullptr);
	for (int s = 0; s < 3; s++) {
		EXPECT_EQ(row_list(L, s), std::vector<int>{s});
		EXPECT_EQ(L->sn_size[s], 1);
		EXPECT_EQ(child_list(L, s), std::vector<int>{});
		EXPECT_EQ(L->sn_blocks[s], nullptr);
		EXPECT_EQ(L->up_blocks[s], nullptr);
		EXPECT_EQ(L->sn_blocks_ld[s], 0);
	}
	EXPECT_EQ(child_list(L, 3), (std::vector<int>{2, 1, 0}));
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}

TEST(Symbolic, TridiagonalOfOrderFour)
{
	taucs_ccs_matrix *A = make_lower(tridiagonal(4, 2.0, -1.0));
	int parent[4];
	ASSERT_EQ(taucs_ccs_etree(A, parent, NULL, NULL, NULL), 0);
	EXPECT_EQ(std::vector<int>(parent, parent + 4), (std::vector<int>{1, 2, 3, 4}));

	supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
	ASSERT_NE(L, nullptr);
	ASSERT_EQ(L->n_sn, 3);
	EXPECT_EQ(std::vector<int>(L->sn_size, L->sn_size + 3), (std::vector<int>{1, 1, 2}));
	EXPECT_EQ(std::vector<int>(L->sn_up_size, L->sn_up_size + 3), (std::vector<int>{2, 2, 2}));
	EXPECT_EQ(row_list(L, 0), (std::vector<int>{0, 1}));
	EXPECT_EQ(row_list(L, 1), (std::vector<int>{1, 2}));
	EXPECT_EQ(row_list(L, 2), (std::vector<int>{2, 3}));
	EXPECT_EQ(L->first_child[1], 0);
	EXPECT_EQ(L->first_child[2], 1);
	EXPECT_EQ(L->first_child[3], 2);
	EXPECT_EQ(L->first_child[0], -1);
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}

TEST(Symbolic, FullLowerIsOneSupernode)
{
	taucs_ccs_matrix *A = make_lower({{{0, 3.0}, {1, 1.0}, {2, 1.0}}, {{1, 3.0}, {2, 1.0}}, {{2, 3.0}}});
	supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
	ASSERT_NE(L, nullptr);
	ASSERT_EQ(L->n_sn, 1);
	EXPECT_EQ(L->sn_size[0], 3);
	EXPECT_EQ(row_list(L, 0), (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(child_list(L, 1), std::vector<int>{0});
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}

// Unsorted, update rows stay in the order in which the columns brought them
// (4 before 3); sorted, the same supernodes come with ascending lists.
TEST(Symbolic, UnsortedUpdateRowsAndReversedChildList)
{
	taucs_ccs_matrix *A = make_lower({{{0, 9.0}, {3, 1.0}, {4, 1.0}, {1, 1.0}},
					  {{1, 9.0}, {3, 1.0}, {4, 1.0}},
					  {{2, 9.0}, {3, 1.0}},
					  {{3, 9.0}, {4, 1.0}},
					  {{4, 9.0}}});
	int parent[5];
	ASSERT_EQ(taucs_ccs_etree(A, parent, NULL, NULL, NULL), 0);
	EXPECT_EQ(std::vector<int>(parent, parent + 5), (std::vector<int>{1, 3, 3, 4, 5}));

	struct {
		int do_order;
		std::vector<int> list0;
	} cases[] = {{0, {0, 1, 4, 3}}, {1, {0, 1, 3, 4}}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.do_order);
		supernodal_factor_matrix *L = analyse(A, c.do_order);
		ASSERT_NE(L, nullptr);
		ASSERT_EQ(L->n_sn, 3);
		EXPECT_EQ(L->sn_size[0], 2);
		EXPECT_EQ(row_list(L, 0), c.list0);
		EXPECT_EQ(L->sn_size[1], 1);
		EXPECT_EQ(row_list(L, 1), (std::vector<int>{2, 3}));
		EXPECT_EQ(L->sn_size[2], 2);
		EXPECT_EQ(row_list(L, 2), (std::vector<int>{3, 4}));
		EXPECT_EQ(child_list(L, 2), (std::vector<int>{1, 0}));
		EXPECT_EQ(child_list(L, 3), std::vector<int>{2});
		taucs_supernodal_factor_free(L);
	}
	taucs_ccs_free(A);
}

TEST(Symbolic, DepthLimit)
{
	taucs_ccs_matrix *A = make_lower(tridiagonal(4, 2.0, -1.0));
	struct {
		int max_depth;
		bool accepted;
	} cases[] = {{0, true}, {4, true}, {5, true}, {3, false}, {1, false}, {-1, false}};
	for (auto &c : cases) {
		supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic_maxdepth(A, c.max_depth);
		EXPECT_EQ(L != nullptr, c.accepted) << "max_depth " << c.max_depth;
		if (L) {
			taucs_supernodal_factor_free(L);
		}
	}
	// A refused analysis leaves the record without its symbolic arrays.
	supernodal_factor_matrix *L = multifrontal_supernodal_create();
	EXPECT_EQ(taucs_ccs_symbolic_elimination(A, L, 0, 3), -1);
	EXPECT_EQ(L->sn_size, nullptr);
	EXPECT_EQ(L->sn_struct, nullptr);
	EXPECT_EQ(L->first_child, nullptr);
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}

TEST(Symbolic, EmptyAndUntypedMatricesGiveNull)
{
	int colptr[3] = {0, 0, 0};
	taucs_ccs_matrix empty2 = {2, 2, TAUCS_DOUBLE | TAUCS_SYMMETRIC | TAUCS_LOWER, colptr, NULL, NULL};
	taucs_ccs_matrix empty0 = {0, 0, TAUCS_DOUBLE | TAUCS_SYMMETRIC | TAUCS_LOWER, colptr, NULL, NULL};
	EXPECT_EQ(taucs_ccs_factor_llt_symbolic(&empty2), nullptr);
	EXPECT_EQ(taucs_ccs_factor_llt_symbolic(&empty0), nullptr);

	taucs_ccs_matrix *A = make_lower(tridiagonal(3, 2.0, -1.0));
	A->flags &= ~TAUCS_DOUBLE;
	EXPECT_EQ(taucs_ccs_factor_llt_symbolic(A), nullptr);
	EXPECT_EQ(taucs_ccs_factor_llt_numeric(A, NULL), -1);
	taucs_ccs_free(A);
}

// The factor's structure and its partition into fundamental supernodes agree
// with a dense symbolic elimination, for random patterns in random orders.
TEST(Symbolic, StructureMatchesDenseElimination)
{
	std::mt19937 rng(17);
	struct {
		int n;
		double p;
	} cases[] = {{1, 0.0}, {8, 0.3}, {30, 0.05}, {60, 0.08}, {90, 0.03}, {120, 0.15}};
	for (auto &c : cases) {
		for (int rep = 0; rep < 6; rep++) {
			int do_order = rep % 2;
			SCOPED_TRACE(testing::Message() << "n " << c.n << " do_order " << do_order);
			auto adj = dense::random_pattern(c.n, c.p, rng);
			dense::mat a = dense::random_spd(adj, rng);
			std::vector<int> perm = (rep < 2 ? snfix::inverse_perm(snfix::random_perm(c.n, rng)) : snfix::random_perm(c.n, rng));
			std::vector<int> inv = snfix::inverse_perm(perm);
			dense::mat b = snfix::permuted(a, c.n, inv);
			auto st = snfix::dense_symbolic(b, c.n);
			taucs_ccs_matrix *A = snfix::lower_ccs(a, c.n, inv);
			supernodal_factor_matrix *L = analyse(A, do_order);
			ASSERT_NE(L, nullptr);

			long nnz = 0, expect = c.n;
			std::vector<int> sn_of(c.n, -1);
			for (int s = 0; s < L->n_sn; s++) {
				int k = L->sn_size[s];
				std::set<int> upd(L->sn_struct[s] + k, L->sn_struct[s] + L->sn_up_size[s]);
				ASSERT_EQ((int) upd.size(), L->sn_up_size[s] - k);
				if (do_order) {
					// Every row of a list lies on the tree path above its first
					// column, where postorder and row order agree.
					EXPECT_TRUE(std::is_sorted(L->sn_struct[s], L->sn_struct[s] + L->sn_up_size[s])) << "supernode " << s;
				}
				for (int q = 0; q < k; q++) {
					int col = L->sn_struct[s][q];
					sn_of[col] = s;
					if (q > 0) {
						ASSERT_GT(col, L->sn_struct[s][q - 1]);
					}
					std::set<int> rows(L->sn_struct[s] + q + 1, L->sn_struct[s] + k);
					rows.insert(upd.begin(), upd.end());
					EXPECT_EQ(std::vector<int>(rows.begin(), rows.end()), st[col]) << "column " << col;
				}
				nnz += (long) k * (k + 1) / 2 + (long) k * (L->sn_up_size[s] - k);
			}
			for (int j = 0; j < c.n; j++) {
				expect += (long) st[j].size();
			}
			EXPECT_EQ(nnz, expect);

			// Fundamental supernodes: j joins its child c exactly when c is
			// its only child and struct(c) = {j} + struct(j).
			std::vector<int> par(c.n, c.n), nch(c.n + 1, 0);
			for (int j = 0; j < c.n; j++) {
				if (!st[j].empty()) {
					par[j] = st[j][0];
				}
				nch[par[j]]++;
			}
			for (int j = 0; j < c.n; j++) {
				for (int ch = 0; ch < j; ch++) {
					if (par[ch] == j) {
						std::vector<int> tail(st[ch].begin() + 1, st[ch].end());
						bool join = (nch[j] == 1 && tail == st[j]);
						EXPECT_EQ(sn_of[ch] == sn_of[j], join) << "column " << j;
					}
				}
			}
			taucs_supernodal_factor_free(L);
			taucs_ccs_free(A);
		}
	}
}

TEST(Symbolic, OptionalColumnAndRowCounts)
{
	std::mt19937 rng(5);
	int n = 50;
	auto adj = dense::random_pattern(n, 0.07, rng);
	dense::mat a = dense::random_spd(adj, rng);
	std::vector<int> id(n);
	for (int i = 0; i < n; i++) {
		id[i] = i;
	}
	auto st = snfix::dense_symbolic(a, n);
	taucs_ccs_matrix *A = snfix::lower_ccs(a, n, id);
	std::vector<int> parent(n), cc(n), rc(n);
	int total = 0;
	ASSERT_EQ(taucs_ccs_etree(A, parent.data(), cc.data(), rc.data(), &total), 0);
	std::vector<int> expect_rc(n, 1);
	int expect_total = n;
	for (int j = 0; j < n; j++) {
		EXPECT_EQ(cc[j], 1 + (int) st[j].size());
		EXPECT_EQ(parent[j], st[j].empty() ? n : st[j][0]);
		for (int i : st[j]) {
			expect_rc[i]++;
		}
		expect_total += (int) st[j].size();
	}
	EXPECT_EQ(rc, expect_rc);
	EXPECT_EQ(total, expect_total);
	taucs_ccs_free(A);
}

// ---------------------------------------------------------------------------
// Numeric factorisation
// ---------------------------------------------------------------------------

TEST(Numeric, SmallFixtures)
{
	{
		taucs_ccs_matrix *A = make_lower({{{0, 4.0}}, {{1, 9.0}}});
		supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
		ASSERT_EQ(taucs_ccs_factor_llt_numeric(A, L), 0);
		EXPECT_EQ(L->sn_blocks[0][0], 2.0);
		EXPECT_EQ(L->sn_blocks[1][0], 3.0);
		EXPECT_EQ(L->up_blocks[0], nullptr);
		EXPECT_EQ(L->up_blocks_ld[0], 0);
		EXPECT_EQ(L->up_blocks[1], nullptr);
		taucs_supernodal_factor_free(L);
		taucs_ccs_free(A);
	}
	{
		taucs_ccs_matrix *A = make_lower({{{0, 4.0}, {1, 2.0}}, {{1, 5.0}}});
		supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
		ASSERT_EQ(L->n_sn, 1);
		ASSERT_EQ(taucs_ccs_factor_llt_numeric(A, L), 0);
		EXPECT_EQ(L->sn_blocks_ld[0], 2);
		EXPECT_EQ(std::vector<double>(L->sn_blocks[0], L->sn_blocks[0] + 4), (std::vector<double>{2.0, 1.0, 0.0, 2.0}));
		taucs_supernodal_factor_free(L);
		taucs_ccs_free(A);
	}
	{
		taucs_ccs_matrix *A = make_lower(tridiagonal(4, 2.0, -1.0));
		supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
		ASSERT_EQ(taucs_ccs_factor_llt_numeric(A, L), 0);
		EXPECT_DOUBLE_EQ(L->sn_blocks[0][0], sqrt(2.0));
		EXPECT_DOUBLE_EQ(L->up_blocks[0][0], -1.0 / sqrt(2.0));
		// Column 1 gets 2 - 1/2 before its own factorisation.
		EXPECT_DOUBLE_EQ(L->sn_blocks[1][0], sqrt(1.5));
		EXPECT_EQ(L->up_blocks_ld[2], 0);
		taucs_supernodal_factor_free(L);
		taucs_ccs_free(A);
	}
}

TEST(Numeric, IndefiniteFailsAndReleasesBlocksThenRefactorises)
{
	taucs_ccs_matrix *bad = make_lower(tridiagonal(4, 1.0, -1.0));
	supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(bad);
	ASSERT_NE(L, nullptr);
	EXPECT_EQ(taucs_ccs_factor_llt_numeric(bad, L), -1);
	for (int s = 0; s < L->n_sn; s++) {
		EXPECT_EQ(L->sn_blocks[s], nullptr);
		EXPECT_EQ(L->up_blocks[s], nullptr);
	}
	EXPECT_EQ(L->n_sn, 3);
	EXPECT_EQ(L->sn_size[2], 2);

	// The analysis stays valid for new values of the same pattern.
	taucs_ccs_matrix *good = make_lower(tridiagonal(4, 3.0, 1.0));
	ASSERT_EQ(taucs_ccs_factor_llt_numeric(good, L), 0);
	dense::mat a(16, 0.0L);
	for (int i = 0; i < 4; i++) {
		dense::at(a, 4, i, i) = 3.0L;
		if (i + 1 < 4) {
			dense::at(a, 4, i + 1, i) = dense::at(a, 4, i, i + 1) = 1.0L;
		}
	}
	dense::mat ref;
	ASSERT_TRUE(dense::cholesky(a, 4, ref));
	EXPECT_LT(max_rel(dense_factor(L), ref), 1e-14L);

	// Dropping the blocks and factorising again gives the same factor.
	taucs_supernodal_factor_free_numeric(L);
	EXPECT_EQ(L->sn_blocks[0], nullptr);
	ASSERT_EQ(taucs_ccs_factor_llt_numeric(good, L), 0);
	EXPECT_LT(max_rel(dense_factor(L), ref), 1e-14L);
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(bad);
	taucs_ccs_free(good);
}

// A pivot that fails deep inside a larger tree releases every block.
TEST(Numeric, IndefiniteLatticeReleasesEverything)
{
	int nx = 30, ny = 30, n = nx * ny;
	auto adj = snfix::lattice(nx, ny, 1, 1, false);
	dense::mat a((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		dense::at(a, n, i, i) = (i == n / 3 ? -1.0L : 4.5L);
		for (int j : adj[i]) {
			dense::at(a, n, i, j) = -1.0L;
		}
	}
	std::vector<int> inv = snfix::inverse_perm(snfix::lattice_nd(nx, ny, 1));
	taucs_ccs_matrix *A = snfix::lower_ccs(a, n, inv);
	supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
	for (int threads : {1, 4}) {
		omp_set_num_threads(threads);
		EXPECT_EQ(taucs_ccs_factor_llt_numeric(A, L), -1);
		for (int s = 0; s < L->n_sn; s++) {
			ASSERT_EQ(L->sn_blocks[s], nullptr);
			ASSERT_EQ(L->up_blocks[s], nullptr);
		}
	}
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}

// L matches a dense long-double Cholesky of the permuted matrix; the solve,
// the diagonal and the compressed-column form agree with it.
TEST(Numeric, MatchesDenseCholeskyOfPermutedMatrix)
{
	std::mt19937 rng(23);
	struct {
		int n;
		double p;
	} cases[] = {{1, 0.0}, {12, 0.4}, {40, 0.1}, {80, 0.05}, {150, 0.04}};
	for (auto &c : cases) {
		dense::mat b, ref;
		taucs_ccs_matrix *A = NULL;
		ASSERT_NO_FATAL_FAILURE(random_permuted_case(c.n, c.p, rng, b, ref, &A));
		supernodal_factor_matrix *L = taucs_ccs_factor_llt_mf(A);
		ASSERT_NE(L, nullptr);
		EXPECT_LT(max_rel(dense_factor(L), ref), 1e-12L) << "n " << c.n;

		double *diag = taucs_supernodal_factor_get_diag(L);
		for (int i = 0; i < c.n; i++) {
			EXPECT_NEAR(diag[i], (double) dense::at(ref, c.n, i, i), 1e-12 * fabs(diag[i]));
		}
		taucs_free_stub(diag);

		taucs_ccs_matrix *C = taucs_supernodal_factor_to_ccs(L);
		ASSERT_NE(C, nullptr);
		EXPECT_EQ(C->flags, TAUCS_DOUBLE | TAUCS_TRIANGULAR | TAUCS_LOWER);
		dense::mat fromccs((size_t) c.n * c.n, 0.0L);
		for (int j = 0; j < c.n; j++) {
			EXPECT_EQ(C->rowind[C->colptr[j]], j);
			for (int ip = C->colptr[j]; ip < C->colptr[j + 1]; ip++) {
				dense::at(fromccs, c.n, C->rowind[ip], j) = C->values[ip];
			}
		}
		EXPECT_LT(max_rel(fromccs, ref), 1e-12L);
		taucs_ccs_free(C);

		ASSERT_NO_FATAL_FAILURE(expect_llt_solve_matches(L, b, c.n, rng));
		taucs_supernodal_factor_free(L);
		taucs_ccs_free(A);
	}
}

// A factorisation into sorted row lists gives the same L and solves.
TEST(Numeric, SortedRowListsMatchDenseCholesky)
{
	std::mt19937 rng(29);
	struct {
		int n;
		double p;
	} cases[] = {{5, 0.6}, {40, 0.1}, {120, 0.04}};
	for (auto &c : cases) {
		dense::mat b, ref;
		taucs_ccs_matrix *A = NULL;
		ASSERT_NO_FATAL_FAILURE(random_permuted_case(c.n, c.p, rng, b, ref, &A));
		supernodal_factor_matrix *L = analyse(A, 1);
		ASSERT_NE(L, nullptr);
		ASSERT_EQ(taucs_ccs_factor_llt_numeric(A, L), 0);
		EXPECT_LT(max_rel(dense_factor(L), ref), 1e-12L) << "n " << c.n;

		ASSERT_NO_FATAL_FAILURE(expect_llt_solve_matches(L, b, c.n, rng));
		taucs_supernodal_factor_free(L);
		taucs_ccs_free(A);
	}
}

// The numeric blocks of each supernode of a factorised L, diagonal block
// then below-diagonal block.
std::vector<std::vector<double>> factor_blocks(const supernodal_factor_matrix *L)
{
	std::vector<std::vector<double>> blocks;
	for (int s = 0; s < L->n_sn; s++) {
		int k = L->sn_size[s], u = L->sn_up_size[s] - k;
		blocks.emplace_back(L->sn_blocks[s], L->sn_blocks[s] + (size_t) k * k);
		if (u > 0) {
			blocks.back().insert(blocks.back().end(), L->up_blocks[s], L->up_blocks[s] + (size_t) u * k);
		}
	}
	return blocks;
}

// Results are bit-identical for every number of threads, including the fronts
// at the top of the tree where BLAS may run threaded.
TEST(Numeric, IdenticalAcrossThreadCounts)
{
	struct {
		int nx, ny, nz, r;
	} cases[] = {{60, 60, 1, 2}, {20, 20, 20, 1}};
	for (auto &c : cases) {
		int n = c.nx * c.ny * c.nz;
		auto adj = snfix::lattice(c.nx, c.ny, c.nz, c.r, c.nz == 1);
		std::vector<int> perm = snfix::lattice_nd(c.nx, c.ny, c.nz), inv = snfix::inverse_perm(perm);
		// Lower matrix by hand (n too large for the dense fixtures).
		columns cols(n);
		for (int i = 0; i < n; i++) {
			int I = inv[i];
			cols[I].push_back({I, 2.0 * adj[i].size() + 0.37 + 0.01 * (i % 7)});
			for (int j : adj[i]) {
				int J = inv[j];
				if (J > I) {
					cols[I].push_back({J, -1.0 - 0.001 * ((i + j) % 11)});
				}
			}
		}
		taucs_ccs_matrix *A = make_lower(cols);
		supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
		ASSERT_NE(L, nullptr);
		int maxfront = 0, maxupdate = 0;
		for (int s = 0; s < L->n_sn; s++) {
			maxfront = std::max(maxfront, L->sn_up_size[s]);
			maxupdate = std::max(maxupdate, L->sn_up_size[s] - L->sn_size[s]);
		}
		if (c.nz > 1) {
			// Large enough for tiled fronts and split extend-adds.
			EXPECT_GE(maxfront, 384);
			EXPECT_GE(maxupdate, 512);
		}
		std::vector<std::vector<double>> first;
		for (int threads : {1, 3, 8}) {
			omp_set_num_threads(threads);
			ASSERT_EQ(taucs_ccs_factor_llt_numeric(A, L), 0);
			std::vector<std::vector<double>> blocks = factor_blocks(L);
			if (first.empty()) {
				first = blocks;
			} else {
				ASSERT_EQ(blocks.size(), first.size());
				for (size_t s = 0; s < blocks.size(); s++) {
					double md = 0; for (size_t e = 0; e < blocks[s].size(); e++) md = std::max(md, fabs(blocks[s][e] - first[s][e]));
					ASSERT_EQ(memcmp(blocks[s].data(), first[s].data(), blocks[s].size() * sizeof(double)), 0) << md << " k " << L->sn_size[s] << " u " << L->sn_up_size[s] << " nsn " << L->n_sn
					    << "supernode " << s << " with " << threads << " threads";
				}
			}
			taucs_supernodal_factor_free_numeric(L);
		}
		omp_set_num_threads(omp_get_num_procs());
		taucs_supernodal_factor_free(L);
		taucs_ccs_free(A);
	}
}

// A chain-shaped elimination tree of a million columns needs no call depth.
TEST(Numeric, LongChainInIdentityOrder)
{
	int n = 1000000;
	taucs_ccs_matrix *A = make_lower(tridiagonal(n, 2.0, -1.0));
	supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
	ASSERT_NE(L, nullptr);
	EXPECT_EQ(L->n_sn, n - 1);
	ASSERT_EQ(taucs_ccs_factor_llt_numeric(A, L), 0);
	// L(i, i) = sqrt((i + 2) / (i + 1)) and L(i + 1, i) = -sqrt((i + 1) / (i + 2)).
	for (int i : {0, 1, 1000, 500000, n - 3}) {
		EXPECT_NEAR(L->sn_blocks[i][0], sqrt((i + 2.0) / (i + 1.0)), 1e-12);
		EXPECT_NEAR(L->up_blocks[i][0], -sqrt((i + 1.0) / (i + 2.0)), 1e-12);
	}
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}

TEST(Fronts, SizesAreCheckedBeforeAllocation)
{
	int rows[4] = {0, 1, 2, 3};
	supernodal_frontal_matrix *f = supernodal_frontal_create(NULL, 2, 4, rows);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->sn_size, 2);
	EXPECT_EQ(f->up_size, 2);
	EXPECT_EQ(f->up_vertices, rows + 2);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(f->sn_block[i], 0.0);
		EXPECT_EQ(f->up_block[i], 0.0);
		EXPECT_EQ(f->update[i], 0.0);
	}
	supernodal_frontal_free(f);

	// Byte counts beyond size_t are refused instead of wrapping around.
	EXPECT_EQ(supernodal_frontal_create(NULL, INT_MAX, INT_MAX, rows), nullptr);
	EXPECT_EQ(supernodal_frontal_create(NULL, 1, INT_MAX, rows), nullptr);
	supernodal_frontal_free(NULL);
}

// The lower triangle of the dense a in its own order.
taucs_ccs_matrix *natural_lower(const dense::mat &a, int n)
{
	std::vector<int> id(n);
	for (int i = 0; i < n; i++) {
		id[i] = i;
	}
	return snfix::lower_ccs(a, n, id);
}

// The blocks of L are those in first (which the first call fills), bit for bit.
void expect_same_blocks(std::vector<std::vector<double>> &first, const supernodal_factor_matrix *L, int threads)
{
	std::vector<std::vector<double>> blocks = factor_blocks(L);
	if (first.empty()) {
		first = blocks;
		return;
	}
	ASSERT_EQ(blocks.size(), first.size());
	for (size_t s = 0; s < blocks.size(); s++) {
		ASSERT_EQ(memcmp(blocks[s].data(), first[s].data(), blocks[s].size() * sizeof(double)), 0)
		    << "supernode " << s << " with " << threads << " threads";
	}
}

// The natural-order factor of a (n x n) matches a dense Cholesky of a, with
// the same bits on 1, 3 and 8 threads.
void expect_dense_truth_on_1_3_8_threads(const dense::mat &a, int n)
{
	dense::mat ref;
	ASSERT_TRUE(dense::cholesky(a, n, ref));
	taucs_ccs_matrix *A = natural_lower(a, n);
	supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
	ASSERT_NE(L, nullptr);
	std::vector<std::vector<double>> first;
	for (int threads : {1, 3, 8}) {
		omp_set_num_threads(threads);
		ASSERT_EQ(taucs_ccs_factor_llt_numeric(A, L), 0);
		EXPECT_LT(max_rel(dense_factor(L), ref), 1e-12L) << threads << " threads";
		expect_same_blocks(first, L, threads);
		taucs_supernodal_factor_free_numeric(L);
	}
	omp_set_num_threads(omp_get_num_procs());
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}

// The shape of a combined model: many leaves, each tied to three of a few
// hubs that are all joined, so that hubs above the parallel cut have long
// lists of small child subtrees taken in runs: dense truth, and the same bits
// on 1, 3 and 8 threads.
TEST(Numeric, ManySmallSiblingsMatchDenseCholesky)
{
	std::mt19937 rng(11);
	int nleaf = 400, nhub = 40, n = nleaf + nhub;
	std::uniform_int_distribution<int> hub(nleaf, n - 1);
	std::vector<std::set<int>> nb(n);
	for (int i = 0; i < nleaf; i++) {
		for (int t = 0; t < 3; t++) {
			int h = hub(rng);
			nb[i].insert(h);
			nb[h].insert(i);
		}
	}
	for (int i = nleaf; i < n; i++) {
		for (int j = nleaf; j < n; j++) {
			if (i != j) {
				nb[i].insert(j);
			}
		}
	}
	snfix::adjacency adj(n);
	for (int i = 0; i < n; i++) {
		adj[i].assign(nb[i].begin(), nb[i].end());
	}
	dense::mat a = dense::random_spd(adj, rng);
	expect_dense_truth_on_1_3_8_threads(a, n);
}

// Fronts large enough to be factorised by tiles (also below the top of the
// tree, with update rows): dense truth, and the same bits on 1 and 4 threads.
TEST(Numeric, TiledFrontsMatchDenseCholesky)
{
	std::mt19937 rng(3);
	int na = 250, nb = 150, nc = 20, n = na + nb + nc;
	snfix::adjacency adj(n);
	auto link = [&](int i, int j) {
		adj[i].push_back(j);
		adj[j].push_back(i);
	};
	for (int i = 0; i < na + nb; i++) {
		for (int j = i + 1; j < na + nb; j++) {
			link(i, j);
		}
	}
	for (int i = na; i < n; i++) {
		for (int j = std::max(i + 1, na + nb); j < n; j++) {
			link(i, j);
		}
	}
	for (auto &v : adj) {
		std::sort(v.begin(), v.end());
	}
	dense::mat a = dense::random_spd(adj, rng), ref;
	ASSERT_TRUE(dense::cholesky(a, n, ref));
	taucs_ccs_matrix *A = natural_lower(a, n);
	supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
	ASSERT_NE(L, nullptr);
	ASSERT_EQ(L->n_sn, 2);
	EXPECT_EQ(L->sn_size[0], na);
	EXPECT_EQ(L->sn_up_size[0], na + nb);
	std::vector<double> first;
	for (int threads : {1, 4}) {
		omp_set_num_threads(threads);
		ASSERT_EQ(taucs_ccs_factor_llt_numeric(A, L), 0);
		EXPECT_LT(max_rel(dense_factor(L), ref), 1e-12L);
		std::vector<double> bits(L->up_blocks[0], L->up_blocks[0] + (size_t) nb * na);
		bits.insert(bits.end(), L->sn_blocks[1], L->sn_blocks[1] + (size_t) (nb + nc) * (nb + nc));
		if (first.empty()) {
			first = bits;
		} else {
			EXPECT_EQ(memcmp(bits.data(), first.data(), bits.size() * sizeof(double)), 0);
		}
	}
	omp_set_num_threads(omp_get_num_procs());
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}

// An arrow matrix of many leaves on one hub (the hub last): every leaf is a
// supernode of one column and one update row, so the factor is large but its
// blocks are tiny and share one allocation. The factor has a closed form:
// L(j, j) = sqrt(d_j), L(hub, j) = a_j / sqrt(d_j) and L(hub, hub) =
// sqrt(D - sum a_j^2 / d_j); a solve gives back x from Q x.
TEST(Numeric, ArrowOfManyTinySupernodesMatchesClosedForm)
{
	const int nleaf = 140000, n = nleaf + 1, hub = nleaf;
	std::vector<double> d(nleaf), a(nleaf);
	long double schur = 0.0L;
	for (int j = 0; j < nleaf; j++) {
		d[j] = 1.0 + (j % 7);
		a[j] = 0.001 * ((j % 5) - 2);
		schur += (long double) a[j] * a[j] / d[j];
	}
	const double D = 2.0;
	columns cols(n);
	for (int j = 0; j < nleaf; j++) {
		cols[j] = {{j, d[j]}, {hub, a[j]}};
	}
	cols[hub] = {{hub, D}};
	taucs_ccs_matrix *A = make_lower(cols);
	supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
	ASSERT_NE(L, nullptr);
	ASSERT_EQ(L->n_sn, n);

	std::vector<double> x(n), rhs(n, 0.0), got(n);
	for (int i = 0; i < n; i++) {
		x[i] = std::sin(0.001 * i) + 0.5;
	}
	for (int j = 0; j < nleaf; j++) {
		rhs[j] = d[j] * x[j] + a[j] * x[hub];
		rhs[hub] += a[j] * x[j];
	}
	rhs[hub] += D * x[hub];

	std::vector<std::vector<double>> first;
	for (int threads : {1, 4}) {
		omp_set_num_threads(threads);
		ASSERT_EQ(taucs_ccs_factor_llt_numeric(A, L), 0);
		EXPECT_NE(L->numeric_pool, nullptr);
		// The leaves are factorised in runs, on several threads when there
		// are several: the same bits as on one.
		expect_same_blocks(first, L, threads);
		double worst = 0.0;
		for (int s = 0; s < n; s++) {
			int j = L->sn_struct[s][0];
			if (j == hub) {
				EXPECT_NEAR(L->sn_blocks[s][0], (double) std::sqrt((long double) D - schur), 1e-13);
				continue;
			}
			ASSERT_EQ(L->sn_up_size[s], 2);
			ASSERT_EQ(L->sn_struct[s][1], hub);
			double ljj = std::sqrt(d[j]);
			worst = std::max(worst, std::fabs(L->sn_blocks[s][0] - ljj) / ljj);
			worst = std::max(worst, std::fabs(L->up_blocks[s][0] - a[j] / ljj));
		}
		EXPECT_LT(worst, 1e-15);
		ASSERT_EQ(taucs_supernodal_solve_llt(L, got.data(), rhs.data()), 0);
		double err = 0.0;
		for (int i = 0; i < n; i++) {
			err = std::max(err, std::fabs(got[i] - x[i]));
		}
		EXPECT_LT(err, 1e-12) << threads << " threads";
		taucs_supernodal_factor_free_numeric(L);
		EXPECT_EQ(L->numeric_pool, nullptr);
	}
	omp_set_num_threads(omp_get_num_procs());
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}

// A non-positive pivot in one leaf of a long run of leaves (factorised
// together, on several threads when there are several) fails the whole
// factorisation and releases every block, whichever thread met it.
TEST(Numeric, IndefiniteLeafInLongRunReleasesEverything)
{
	const int nleaf = 20000, n = nleaf + 1, hub = nleaf;
	columns cols(n);
	for (int j = 0; j < nleaf; j++) {
		cols[j] = {{j, (j == 12345 ? -1.0 : 2.0)}, {hub, 0.01}};
	}
	cols[hub] = {{hub, 4.0}};
	taucs_ccs_matrix *A = make_lower(cols);
	supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
	ASSERT_NE(L, nullptr);
	for (int threads : {1, 4}) {
		omp_set_num_threads(threads);
		EXPECT_NE(taucs_ccs_factor_llt_numeric(A, L), 0) << threads << " threads";
		EXPECT_EQ(L->numeric_pool, nullptr);
		int held = 0;
		for (int s = 0; s < L->n_sn; s++) {
			held += (L->sn_blocks[s] != NULL) + (L->up_blocks[s] != NULL);
		}
		EXPECT_EQ(held, 0) << threads << " threads";
	}
	omp_set_num_threads(omp_get_num_procs());
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}

// Leaves of every kind under one tree: isolated nodes under the pseudo-root,
// runs of small leaves (one to three update rows) broken by a chain subtree
// in the same child list, and a leaf whose front is too large for the small
// path, on two groups of hubs. Dense truth, and the same bits on 1, 3 and 8
// threads.
TEST(Numeric, LeafRunsOfEveryKindMatchDenseCholesky)
{
	std::mt19937 rng(5);
	// 0..99 leaves, 100..109 a chain, 110..199 leaves, 200..219 isolated,
	// 220 the large leaf, 221..260 the second hubs, 261..263 the first hubs.
	const int n = 264, h2 = 221, h1 = 261;
	std::vector<std::set<int>> nb(n);
	auto link = [&](int i, int j) {
		nb[i].insert(j);
		nb[j].insert(i);
	};
	std::uniform_int_distribution<int> first_hub(h1, n - 1), second_hub(h2, h1 - 1), count(1, 3);
	for (int i = 0; i < 200; i++) {
		if (i >= 100 && i < 110) {
			continue;
		}
		for (int t = count(rng); t > 0; t--) {
			link(i, (i % 2 ? first_hub(rng) : second_hub(rng)));
		}
	}
	for (int i = 100; i < 109; i++) {
		link(i, i + 1);
	}
	link(109, h1);
	for (int j = h2; j < h1; j++) {
		link(220, j);
	}
	for (int i = h2; i < n; i++) {
		for (int j = i + 1; j < n; j++) {
			link(i, j);
		}
	}
	snfix::adjacency adj(n);
	for (int i = 0; i < n; i++) {
		adj[i].assign(nb[i].begin(), nb[i].end());
	}
	dense::mat a = dense::random_spd(adj, rng);
	expect_dense_truth_on_1_3_8_threads(a, n);
}
