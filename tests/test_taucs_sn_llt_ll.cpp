#include <gtest/gtest.h>

#include <math.h>
#include <omp.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dense.h"
#include "snfix.h"
#include "taucs.h"
#include "taucs_sn_llt.h"

namespace {

// The lower triangle of the symmetric tridiagonal matrix with diagonal d and
// off-diagonal o, built directly (orders far beyond the dense fixtures).
taucs_ccs_matrix *tridiagonal(int n, double d, double o)
{
	taucs_ccs_matrix *A = taucs_ccs_create(n, n, 2 * n - 1, TAUCS_DOUBLE | TAUCS_SYMMETRIC | TAUCS_TRIANGULAR | TAUCS_LOWER);
	int pos = 0;
	for (int j = 0; j < n; j++) {
		A->colptr[j] = pos;
		A->rowind[pos] = j;
		A->values[pos++] = d;
		if (j + 1 < n) {
			A->rowind[pos] = j + 1;
			A->values[pos++] = o;
		}
	}
	A->colptr[n] = pos;
	return A;
}

std::vector<int> identity(int n)
{
	std::vector<int> id(n);
	for (int i = 0; i < n; i++) {
		id[i] = i;
	}
	return id;
}

// Dense L through the compressed-column form of the factor.
dense::mat dense_of(supernodal_factor_matrix *L)
{
	int n = L->n;
	dense::mat d((size_t) n * n, 0.0L);
	taucs_ccs_matrix *C = taucs_supernodal_factor_to_ccs(L);
	for (int j = 0; j < n; j++) {
		for (int ip = C->colptr[j]; ip < C->colptr[j + 1]; ip++) {
			dense::at(d, n, C->rowind[ip], j) = C->values[ip];
		}
	}
	taucs_ccs_free(C);
	return d;
}

long double max_rel(const dense::mat &a, const dense::mat &b)
{
	return dense::max_rel_diff(std::vector<long double>(a.begin(), a.end()), std::vector<long double>(b.begin(), b.end()));
}

// What f writes to the log channel.
template <typename F> std::string logged(F f)
{
	taucs_logfile("stdout");
	testing::internal::CaptureStdout();
	f();
	std::string out = testing::internal::GetCapturedStdout();
	taucs_logfile("none");
	return out;
}

// The ordering names for symmetric matrices.
const char *const orderings[] = {"metis", "amdc",   "amdbarc", "tree", "random", "identity",
				 "amd",   "amdbar", "md",      "mmd",  "genmmd"};

} // namespace

// Closed forms: the blocks of small factors, laid out as the multifrontal
// factorisation lays them out.
TEST(LeftLooking, SmallFactors)
{
	struct {
		const char *label;
		int n;
		std::vector<double> lower;	       // dense lower triangle, column by column
		int n_sn;
		std::vector<std::vector<double>> sn_blocks, up_blocks;
	} cases[] = {
		{"diagonal", 2, {4, 0, 9}, 2, {{2}, {3}}, {{}, {}}},
		{"full order 2", 2, {4, 2, 5}, 1, {{2, 1, 0, 2}}, {{}}},
		{"tridiagonal", 4, {2, -1, 0, 0, 2, -1, 0, 2, -1, 2}, 3,
		 {{sqrt(2.0)}, {sqrt(1.5)}, {}}, {{-1 / sqrt(2.0)}, {-1 / sqrt(1.5)}, {}}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.label);
		dense::mat a((size_t) c.n * c.n, 0.0L);
		for (int j = 0, e = 0; j < c.n; j++) {
			for (int i = j; i < c.n; i++, e++) {
				dense::at(a, c.n, i, j) = dense::at(a, c.n, j, i) = c.lower[e];
			}
		}
		taucs_ccs_matrix *A = snfix::lower_ccs(a, c.n, identity(c.n));
		supernodal_factor_matrix *L = taucs_ccs_factor_llt_ll(A);
		ASSERT_NE(L, nullptr);
		ASSERT_EQ(L->n_sn, c.n_sn);
		for (int s = 0; s < L->n_sn; s++) {
			int k = L->sn_size[s], u = L->sn_up_size[s] - k;
			EXPECT_EQ(L->sn_blocks_ld[s], k);
			EXPECT_EQ(L->up_blocks_ld[s], u);
			if (!c.sn_blocks[s].empty()) {
				ASSERT_EQ((int) c.sn_blocks[s].size(), k * k);
				for (int e = 0; e < k * k; e++) {
					EXPECT_NEAR(L->sn_blocks[s][e], c.sn_blocks[s][e], 1e-15) << "supernode " << s;
				}
			}
			if (u == 0) {
				EXPECT_EQ(L->up_blocks[s], nullptr);
			} else if (!c.up_blocks[s].empty()) {
				for (int e = 0; e < u * k; e++) {
					EXPECT_NEAR(L->up_blocks[s][e], c.up_blocks[s][e], 1e-15) << "supernode " << s;
				}
			}
		}
		taucs_supernodal_factor_free(L);
		taucs_ccs_free(A);
	}
}

// For random graphs and lattices under every ordering: the left-looking
// factor of P Q P^T equals the multifrontal one and the dense long-double
// Cholesky factor, and its solves give the dense solutions.
TEST(LeftLooking, MatchesMultifrontalAndDenseForEveryOrdering)
{
	std::mt19937 rng(41);
	struct {
		const char *label;
		snfix::adjacency adj;
	} graphs[] = {
		{"single node", dense::random_pattern(1, 0.0, rng)},
		{"random 12", dense::random_pattern(12, 0.4, rng)},
		{"random 60", dense::random_pattern(60, 0.08, rng)},
		{"random 150", dense::random_pattern(150, 0.03, rng)},
		{"random 120 dense", dense::random_pattern(120, 0.3, rng)},
		{"lattice 9x9", snfix::lattice(9, 9, 1, 1, false)},
		{"lattice 12x10 box r2", snfix::lattice(12, 10, 1, 2, true)},
		{"lattice 5x5x5", snfix::lattice(5, 5, 5, 1, false)},
	};
	for (auto &g : graphs) {
		int n = (int) g.adj.size();
		dense::mat q = dense::random_spd(g.adj, rng);
		taucs_ccs_matrix *A0 = snfix::lower_ccs(q, n, identity(n));
		for (const char *name : orderings) {
			SCOPED_TRACE(testing::Message() << g.label << ", ordering " << name);
			int *perm = NULL, *invperm = NULL;
			taucs_ccs_order(A0, &perm, &invperm, (char *) name);
			ASSERT_NE(perm, nullptr);
			std::vector<int> inv(invperm, invperm + n);
			dense::mat b = snfix::permuted(q, n, inv), ref;
			ASSERT_TRUE(dense::cholesky(b, n, ref));

			taucs_ccs_matrix *B = taucs_ccs_permute_symmetrically(A0, perm, invperm);
			supernodal_factor_matrix *Lll = taucs_ccs_factor_llt_ll(B);
			supernodal_factor_matrix *Lmf = taucs_ccs_factor_llt_mf(B);
			ASSERT_NE(Lll, nullptr);
			ASSERT_NE(Lmf, nullptr);
			dense::mat dll = dense_of(Lll);
			EXPECT_LT(max_rel(dll, dense_of(Lmf)), 1e-12L);
			EXPECT_LT(max_rel(dll, ref), 1e-12L);

			std::vector<double> rhs(n), x(n);
			std::vector<long double> rhsl(n);
			for (int i = 0; i < n; i++) {
				rhsl[i] = rhs[i] = std::uniform_real_distribution<double>(-1, 1)(rng);
			}
			ASSERT_EQ(taucs_supernodal_solve_llt(Lll, x.data(), rhs.data()), 0);
			auto xref = dense::trisolve(ref, n, dense::trisolve(ref, n, rhsl, false), true);
			EXPECT_LT(dense::max_rel_diff(std::vector<long double>(x.begin(), x.end()), xref), 1e-11L);

			taucs_supernodal_factor_free(Lll);
			taucs_supernodal_factor_free(Lmf);
			taucs_ccs_free(B);
			taucs_free_stub(perm);
			taucs_free_stub(invperm);
		}
		taucs_ccs_free(A0);
	}
}

// Dense groups of nodes in the identity order: A and D each joined to B and
// C, B to C, E to C. A, D and E are leaves, and B and C become supernodes
// of their own (each has two children), so A updates B through large dsyrk
// and dgemm calls (150 rows among B's columns, 20 below them), which give
// the same factor whatever the number of threads.
TEST(LeftLooking, LargeSupernodesMatchDenseCholesky)
{
	std::mt19937 rng(3);
	enum { GA, GD, GB, GE, GC, NGROUPS };
	const int size[NGROUPS] = {200, 100, 150, 10, 20};
	const std::pair<int, int> joined[] = {{GA, GA}, {GA, GB}, {GA, GC}, {GD, GD}, {GD, GB}, {GD, GC},
					      {GB, GB}, {GB, GC}, {GE, GE}, {GE, GC}, {GC, GC}};
	std::vector<int> group;
	for (int g = 0; g < NGROUPS; g++) {
		group.insert(group.end(), size[g], g);
	}
	int n = (int) group.size();
	snfix::adjacency adj(n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			for (auto &e : joined) {
				bool pair = (group[i] == e.first && group[j] == e.second) || (group[i] == e.second && group[j] == e.first);
				if (i != j && pair) {
					adj[i].push_back(j);
					break;
				}
			}
		}
	}
	dense::mat a = dense::random_spd(adj, rng), ref;
	ASSERT_TRUE(dense::cholesky(a, n, ref));
	taucs_ccs_matrix *A = snfix::lower_ccs(a, n, identity(n));
	std::vector<double> first;
	for (int threads : {1, 4}) {
		SCOPED_TRACE(testing::Message() << threads << " threads");
		omp_set_num_threads(threads);
		supernodal_factor_matrix *L = taucs_ccs_factor_llt_ll(A);
		EXPECT_EQ(omp_get_max_threads(), threads);
		ASSERT_NE(L, nullptr);
		ASSERT_EQ(L->n_sn, 5);
		EXPECT_EQ(L->sn_size[0], 200);
		EXPECT_EQ(L->sn_up_size[0], 370);
		EXPECT_EQ(L->sn_size[2], 150);
		EXPECT_LT(max_rel(dense_of(L), ref), 1e-12L);

		// The same bits for every thread count.
		std::vector<double> bits;
		for (int s = 0; s < L->n_sn; s++) {
			int k = L->sn_size[s], u = L->sn_up_size[s] - k;
			bits.insert(bits.end(), L->sn_blocks[s], L->sn_blocks[s] + (size_t) k * k);
			if (u > 0) {
				bits.insert(bits.end(), L->up_blocks[s], L->up_blocks[s] + (size_t) u * k);
			}
		}
		if (first.empty()) {
			first = bits;
		} else {
			ASSERT_EQ(bits.size(), first.size());
			EXPECT_EQ(memcmp(bits.data(), first.data(), bits.size() * sizeof(double)), 0);
		}
		taucs_supernodal_factor_free(L);
	}
	omp_set_num_threads(omp_get_num_procs());
	taucs_ccs_free(A);
}

// A pivot that is not positive: the log lines name the supernode and the
// permuted column, and the result is NULL (the sanitizer build checks that
// nothing is left behind). On the lattice the only negative diagonal entry,
// at node i, is the first pivot to fail, in column invperm[i].
TEST(LeftLooking, NotPositiveDefiniteLogsAndGivesNull)
{
	taucs_ccs_matrix *T = tridiagonal(4, 1.0, -1.0);
	supernodal_factor_matrix *L = (supernodal_factor_matrix *) 1;
	std::string out = logged([&]() { L = taucs_ccs_factor_llt_ll(T); });
	EXPECT_EQ(L, nullptr);
	EXPECT_NE(out.find("sn 1: sn_size 1\n"
			   "\t\tLL^T Factorization: Matrix is not positive definite.\n"
			   "\t\t                    nonpositive pivot in column 1\n"),
		  std::string::npos)
	    << out;
	EXPECT_NE(out.find("\t\tSupernodal Left-Looking LL^T = "), std::string::npos) << out;
	taucs_ccs_free(T);

	int nx = 30, ny = 30, n = nx * ny;
	auto adj = snfix::lattice(nx, ny, 1, 1, false);
	std::vector<int> inv = snfix::inverse_perm(snfix::lattice_nd(nx, ny, 1));
	for (int bad : {0, n / 3, n - 1}) {
		SCOPED_TRACE(bad);
		dense::mat a((size_t) n * n, 0.0L);
		for (int i = 0; i < n; i++) {
			dense::at(a, n, i, i) = (i == bad ? -1.0L : 4.5L);
			for (int j : adj[i]) {
				dense::at(a, n, i, j) = -1.0L;
			}
		}
		taucs_ccs_matrix *A = snfix::lower_ccs(a, n, inv);
		out = logged([&]() { L = taucs_ccs_factor_llt_ll(A); });
		EXPECT_EQ(L, nullptr);
		std::string pivot = "\t\t                    nonpositive pivot in column " + std::to_string(inv[bad]) + "\n";
		EXPECT_NE(out.find("\t\tLL^T Factorization: Matrix is not positive definite.\n" + pivot), std::string::npos)
		    << out;
		taucs_ccs_free(A);
	}
}

// The depth limit of the analysis, through both entries; a non-double matrix
// gives NULL.
TEST(LeftLooking, DepthLimitAndUntypedMatrix)
{
	taucs_ccs_matrix *A = tridiagonal(4, 2.0, -1.0);
	struct {
		int max_depth;
		bool accepted;
	} cases[] = {{0, true}, {4, true}, {7, true}, {3, false}, {1, false}, {-1, false}};
	for (auto &c : cases) {
		for (bool generic : {true, false}) {
			SCOPED_TRACE(testing::Message() << "max_depth " << c.max_depth << (generic ? " generic" : " double"));
			supernodal_factor_matrix *L = NULL;
			std::string out = logged([&]() {
				L = generic ? taucs_ccs_factor_llt_ll_maxdepth(A, c.max_depth)
					    : taucs_dccs_factor_llt_ll_maxdepth(A, c.max_depth);
			});
			EXPECT_EQ(L != nullptr, c.accepted);
			std::string refusal =
			    "taucs_ccs_symbolic_elimination: etree depth 4, maximum allowed is " + std::to_string(c.max_depth) + "\n";
			EXPECT_EQ(out.find(refusal) != std::string::npos, !c.accepted) << out;
			if (L) {
				EXPECT_NEAR(L->sn_blocks[0][0], sqrt(2.0), 1e-15);
				taucs_supernodal_factor_free(L);
			}
		}
	}
	supernodal_factor_matrix *L = taucs_dccs_factor_llt_ll(A);
	ASSERT_NE(L, nullptr);
	taucs_supernodal_factor_free(L);

	A->flags &= ~TAUCS_DOUBLE;
	EXPECT_EQ(taucs_ccs_factor_llt_ll(A), nullptr);
	EXPECT_EQ(taucs_ccs_factor_llt_ll_maxdepth(A, 0), nullptr);
	taucs_ccs_free(A);
}

// The analysis with sorted row lists: along each list every row is an
// ancestor of the one before it in the elimination tree of a dense symbolic
// elimination, which is the postorder of the tree on that path.
TEST(LeftLooking, SortedAnalysisListsRowsInPostorder)
{
	std::mt19937 rng(11);
	struct {
		int n;
		double p;
	} cases[] = {{20, 0.2}, {80, 0.05}, {150, 0.03}};
	for (auto &c : cases) {
		for (int rep = 0; rep < 3; rep++) {
			SCOPED_TRACE(testing::Message() << "n " << c.n << " rep " << rep);
			auto adj = dense::random_pattern(c.n, c.p, rng);
			dense::mat a = dense::random_spd(adj, rng);
			std::vector<int> inv = snfix::random_perm(c.n, rng);
			auto st = snfix::dense_symbolic(snfix::permuted(a, c.n, inv), c.n);
			std::vector<int> parent(c.n);
			for (int j = 0; j < c.n; j++) {
				parent[j] = st[j].empty() ? c.n : st[j][0];
			}
			taucs_ccs_matrix *A = snfix::lower_ccs(a, c.n, inv);
			supernodal_factor_matrix *L = multifrontal_supernodal_create();
			ASSERT_EQ(taucs_ccs_symbolic_elimination(A, L, 1, 0), 0);
			int unsorted_lists = 0;
			for (int s = 0; s < L->n_sn; s++) {
				const int *rows = L->sn_struct[s];
				for (int p = 1; p < L->sn_up_size[s]; p++) {
					int x = rows[p - 1];
					while (x < c.n && x != rows[p]) {
						x = parent[x];
					}
					EXPECT_EQ(x, rows[p]) << "supernode " << s << " position " << p;
				}
				unsorted_lists += !std::is_sorted(rows, rows + L->sn_up_size[s]);
			}
			EXPECT_EQ(unsorted_lists, 0);
			taucs_supernodal_factor_free(L);
			taucs_ccs_free(A);
		}
	}
}

// A chain-shaped tree of a million columns needs no call depth:
// L(i, i) = sqrt((i + 2) / (i + 1)), L(i + 1, i) = -sqrt((i + 1) / (i + 2)).
TEST(LeftLooking, MillionColumnChain)
{
	int n = 1000000;
	taucs_ccs_matrix *A = tridiagonal(n, 2.0, -1.0);
	supernodal_factor_matrix *L = taucs_ccs_factor_llt_ll(A);
	ASSERT_NE(L, nullptr);
	ASSERT_EQ(L->n_sn, n - 1);
	for (int i : {0, 1, 1000, 500000, n - 3}) {
		EXPECT_NEAR(L->sn_blocks[i][0], sqrt((i + 2.0) / (i + 1.0)), 1e-12);
		EXPECT_NEAR(L->up_blocks[i][0], -sqrt((i + 1.0) / (i + 2.0)), 1e-12);
	}
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}
