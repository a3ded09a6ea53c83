// Solves, log-determinant and conditional moments of the supernodal factor,
// against dense long-double computations of the same quantities.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <tuple>
#include <random>
#include <vector>

#include "captured-errors.h"
#include "dense.h"
#include "dense_factor.h"
#include "smtp-taucs.h"
#include "units-solve.h"

namespace {

typedef std::vector<long double> lvec;

// Rounds each entry to double, the precision the solves under test work in.
std::vector<double> to_double(const lvec &x)
{
	return std::vector<double>(x.begin(), x.end());
}

lvec to_long(const std::vector<double> &x)
{
	return lvec(x.begin(), x.end());
}

// The entries are drawn as doubles and widened, so to_double gives them back unchanged and the
// solve under test starts from the same right-hand side as the dense reference.
lvec random_vector(int n, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> u(-1.0, 1.0);
	lvec b(n);
	for (auto &v : b) {
		v = u(rng);
	}
	return b;
}

enum remap_kind { IDENTITY, REVERSE, RANDOM };

// One random factor to test. The label becomes part of the test name, and the seed also feeds the
// right-hand sides, which the checks draw from generators seeded with seed plus 100, 200 or 300.
struct solve_case {
	const char *label;
	int n;
	double p;				// edge probability
	remap_kind remap;
	unsigned shuffle;			// update rows out of order when not 0
	unsigned seed;
};

void PrintTo(const solve_case &c, std::ostream *os)
{
	*os << c.label;
}

// A single generator supplies the pattern, then the values, then the random remap. The seed
// therefore fixes the whole case, and an extra draw in between changes everything after it.
std::unique_ptr<dfactor::factor> make_case(const solve_case &c)
{
	std::mt19937 rng(c.seed);
	dfactor::adjacency adj = dense::random_pattern(c.n, c.p, rng);
	dense::mat Q = dense::random_spd(adj, rng);
	std::vector<int> remap(c.n);
	for (int i = 0; i < c.n; i++) {
		// remap[i] is the position of node i in the reordered matrix. With n = 20 and REVERSE,
		// node 0 goes to 19 and node 19 to 0. RANDOM is filled in the same way here and then
		// replaced below.
		remap[i] = c.remap == IDENTITY ? i : c.n - 1 - i;
	}
	if (c.remap == RANDOM) {
		remap = dfactor::random_remap(c.n, rng);
	}
	return std::unique_ptr<dfactor::factor>(dfactor::make(adj, Q, remap, c.shuffle));
}

const solve_case solve_cases[] = {
	{"n20 dense identity", 20, 0.5, IDENTITY, 0, 1},
	{"n20 sparse reverse", 20, 0.1, REVERSE, 0, 2},
	{"n60 random remap", 60, 0.08, RANDOM, 0, 3},
	{"n60 shuffled update rows", 60, 0.05, RANDOM, 7, 4},
	{"n150 sparse", 150, 0.02, RANDOM, 11, 5},
	{"n400 very sparse", 400, 0.006, RANDOM, 13, 6},
};

// The checks, shared by the factors built densely and by the supernodal solver.

void check_solves(dfactor::factor *f, unsigned seed)
{
	int n = f->n;
	std::mt19937 rng(seed + 100);
	lvec b = random_vector(n, rng);
	const long double tol = 1e-10L;

	// Q x = b.
	std::vector<double> x = to_double(b);
	// The solves overwrite x with the solution, which is why x is loaded from b again before each
	// of them.
	ASSERT_EQ(0, Pronvek_solve_llt_sparse_matrix_TAUCS(x.data(), f->L, f->graph, f->remap.data()));
	EXPECT_LT(dense::max_rel_diff(to_long(x), dense::solve(f->Q, n, b)), tol);

	// L y = b and L^T y = b in the reordered numbering.
	lvec br = dfactor::to_reordered(*f, b);
	x = to_double(b);
	ASSERT_EQ(0, Pronvek_solve_l_sparse_matrix_TAUCS(x.data(), f->L, f->graph, f->remap.data()));
	EXPECT_LT(dense::max_rel_diff(dfactor::to_reordered(*f, to_long(x)), dense::trisolve(f->Lp, n, br, false)), tol);
	x = to_double(b);
	ASSERT_EQ(0, Pronvek_solve_lt_sparse_matrix_TAUCS(x.data(), f->L, f->graph, f->remap.data()));
	lvec lt = dense::trisolve(f->Lp, n, br, true);
	// x has to keep this L^T solution, since the partial solve below is compared with it.
	EXPECT_LT(dense::max_rel_diff(dfactor::to_reordered(*f, to_long(x)), lt), tol);

	// The partial backward solve over all rows is the L^T solve.
	std::vector<double> xp = to_double(b);
	// The last three arguments are the first row, the last row, and 0 for a vector in node
	// numbering. The sweep runs backward, so the range is given from n - 1 down to 0.
	ASSERT_EQ(0, Pronvek_solve_lt_sparse_matrix_special_TAUCS(xp.data(), f->L, f->graph, f->remap.data(), n - 1, 0, 0));
	EXPECT_LT(dense::max_rel_diff(to_long(xp), to_long(x)), tol);

	// log det Q.
	double logdet = 0;
	ASSERT_EQ(0, Pronvek_log_determinant_TAUCS(&logdet, f->L));
	// The tolerance is relative for values above 1 in size and absolute below that: 5e-9 for a
	// log-determinant of 50, but 1e-10 for 0.001, where cancelling terms make a relative bound too
	// strict.
	EXPECT_NEAR(logdet, (double) dense::logdet(f->Q, n), 1e-10 * std::max(1.0, fabs(logdet)));
}

void check_unit_solves(dfactor::factor *f)
{
	int n = f->n;
	dense::mat inv = dense::inverse(f->Q, n);

	for (int idx : {0, n / 3, n - 1}) {
		std::vector<double> x(n, 0.0);
		// The solver demands exactly 1.0 at idx and returns an error otherwise, as
		// UnitVectorSolveChecksItsInput shows.
		x[idx] = 1.0;
		ASSERT_EQ(0, Pronvek_solve_llt_sparse_matrix_special_TAUCS(x.data(), f->L, f->inv_diag, f->graph,
									   f->remap.data(), idx));
		// The inverse is stored as n runs of n values. Because it is symmetric, run idx is row idx
		// and column idx alike, so the storage order does not matter here.
		lvec col(inv.begin() + (size_t) idx * n, inv.begin() + (size_t) (idx + 1) * n);
		EXPECT_LT(dense::max_rel_diff(to_long(x), col), 1e-10L) << "idx " << idx;
	}
}

// The solves of a group of unit vectors in one sweep, in the reordered
// numbering: each column equals its lone solve to the last bit (the callers
// rely on it) and the dense inverse's column.
void check_grouped_unit_solves(dfactor::factor *f)
{
	int n = f->n;
	dense::mat inv = dense::inverse(f->Q, n);
	// Nodes n - 1 and 0 come twice, so a group may solve for the same unit vector in two columns.
	// A group of nb uses the first nb entries, and 1 % n stays a valid node when n is 1.
	const std::vector<int> nodes = { n - 1, 0, n / 3, n - 1, n / 2, 1 % n, 0, n / 4 };

	for (int nb : {1, 2, 5, 8}) {
		// The buffer is filled with -7 rather than zeros, so the solve has to set up its own
		// right-hand sides and an entry it leaves unwritten shows up in the comparison.
		std::vector<double> x((size_t) n * nb, -7.0);
		ASSERT_EQ(0, Pronvek_solve_llt_sparse_matrix_units_mapped_TAUCS(x.data(), nb, f->L, f->inv_diag, f->graph,
									       f->remap.data(), nodes.data()));
		for (int r = 0; r < nb; r++) {
			int idx = nodes[r];
			std::vector<double> lone(n, 0.0), got(n);
			lone[idx] = 1.0;
			ASSERT_EQ(0, Pronvek_solve_llt_sparse_matrix_special_TAUCS(lone.data(), f->L, f->inv_diag, f->graph,
										   f->remap.data(), idx));
			for (int i = 0; i < n; i++) {
				// The columns are interleaved: the nb values of one reordered row lie next to each
				// other. With nb = 5, the value of row 3 for column 2 is at 3 * 5 + 2 = 17.
				got[i] = x[(size_t) f->remap[i] * nb + r];
			}
			EXPECT_EQ(lone, got) << "nb " << nb << " r " << r;
			lvec col(inv.begin() + (size_t) idx * n, inv.begin() + (size_t) (idx + 1) * n);
			EXPECT_LT(dense::max_rel_diff(to_long(got), col), 1e-10L) << "nb " << nb << " r " << r;
		}
	}
}

// The units solves that store only the columns another column reads: with
// the leaves formed by the sweep's own step where read, every column equals
// the solve that stores them all, to the last bit.
void check_kept_unit_solves(dfactor::factor *f)
{
	int n = f->n;
	// For a reordered column, pos gives its slot in the compact storage, or a negative number when
	// the column is not stored.
	std::vector<int> pos((size_t) n);
	int nkept = -1;
	ASSERT_EQ(0, Pronvek_units_kept_positions_TAUCS(pos.data(), &nkept, f->L));
	// The nodes, in node numbering, whose columns are stored. Units may be placed only at these,
	// so the groups below are drawn from them.
	std::vector<int> stored;
	for (int i = 0; i < n; i++) {
		if (pos[(size_t) f->remap[i]] >= 0) {
			stored.push_back(i);
		}
	}
	ASSERT_EQ((int) stored.size(), nkept);
	// Without a stored column there is no node to place a unit at, and the modulus below would be
	// zero.
	if (stored.empty()) {
		return;
	}
	std::vector<int> nodes;
	for (int k = 0; k < 8; k++) {
		// Steps through the stored nodes seven at a time and wraps around. With 20 of them the
		// indices are 0, 7, 14, 1, 8, 15, 2, 9; with few of them nodes repeat within a group.
		nodes.push_back(stored[(size_t) (k * 7) % stored.size()]);
	}
	for (int nb : {1, 3, 8}) {
		// Turns the run-time group size into a compile-time constant, which Pronvek_units_column
		// needs as its template argument and the local arrays as their length. An ASSERT inside
		// the lambda leaves the lambda, and the loop goes on with the next size.
		Pronvek_with_units(nb, [&](auto units) {
			constexpr int NB = decltype(units)::value;
			std::vector<double> all((size_t) n * NB), kept((size_t) std::max(nkept, 1) * NB, -7.0);
			ASSERT_EQ(0, Pronvek_solve_llt_sparse_matrix_units_mapped_TAUCS(all.data(), NB, f->L, f->inv_diag,
										       f->graph, f->remap.data(), nodes.data()));
			ASSERT_EQ(0, Pronvek_solve_llt_sparse_matrix_units_kept_TAUCS(kept.data(), NB, f->L, f->inv_diag, f->graph,
										     f->remap.data(), nodes.data(), pos.data()));
			// The right-hand side of a column that is not stored is zero for the whole group,
			// because each unit sits at a stored node.
			const double zero[NB] = {};
			auto place = [&](int j) { return pos[(size_t) j]; };
			for (int j = 0; j < n; j++) {
				double y[NB];
				if (pos[(size_t) j] >= 0) {
					memcpy(y, kept.data() + (size_t) pos[(size_t) j] * NB, sizeof(y));
				} else {
					// Forms the missing column from the stored ones, with place telling where each
					// column it reads lies in the compact buffer.
					Pronvek_units_column<NB>(y, zero, kept.data(), f->L, f->inv_diag, j, place);
				}
				// Comparing bytes is stricter than comparing doubles, since it also tells 0.0 from
				// -0.0.
				EXPECT_EQ(0, memcmp(y, all.data() + (size_t) j * NB, sizeof(y))) << "nb " << NB << " column " << j;
			}
		});
	}
	// A unit at a leaf is refused.
	captured_errors errs;
	for (int i = 0; i < n; i++) {
		if (pos[(size_t) f->remap[i]] < 0) {
			std::vector<double> x((size_t) std::max(nkept, 1));
			// The address of i serves as a node list of length one, to match the group size of 1.
			// The first such node is enough, so the loop ends after it.
			EXPECT_EQ(4, Pronvek_solve_llt_sparse_matrix_units_kept_TAUCS(x.data(), 1, f->L, f->inv_diag, f->graph,
										     f->remap.data(), &i, pos.data()));
			break;
		}
	}
}

void check_partial_solves(dfactor::factor *f, unsigned seed)
{
	int n = f->n;
	std::mt19937 rng(seed + 200);
	lvec b = dfactor::to_reordered(*f, random_vector(n, rng));
	// For n = 20 the range is rows 5 to 15, which leaves rows on both sides to show what the
	// partial solves do not touch.
	int lo = n / 4, hi = (3 * n) / 4;

	// Backward: rows above hi already solved, rows hi..lo solved, rows below lo untouched.
	lvec y = dense::trisolve(f->Lp, n, b, true);
	std::vector<double> x = to_double(b);
	for (int a = hi + 1; a < n; a++) {
		// Row a of L^T y = b reads the solution at later rows, so a sweep that starts at hi needs
		// the rows above hi to hold their final values already.
		x[a] = (double) y[a];
	}
	ASSERT_EQ(0, Pronvek_solve_lt_sparse_matrix_special_TAUCS(x.data(), f->L, f->graph, f->remap.data(), hi, lo, 1));
	for (int a = 0; a < n; a++) {
		long double want = a >= lo ? y[a] : b[a];
		EXPECT_NEAR(x[a], (double) want, 1e-10 * std::max(1.0L, fabsl(want))) << "row " << a;
	}

	// Forward: rows lo..hi of the solve of L y = b with b zero before lo; others untouched.
	lvec bz = b;
	for (int a = 0; a < lo; a++) {
		// With zeros before lo the full dense solve is zero there too, so its rows from lo on
		// equal those of a solve that starts at lo.
		bz[a] = 0;
	}
	lvec z = dense::trisolve(f->Lp, n, bz, false);
	// x is loaded from b and not from bz. The entries before lo are nonzero, and a solve that read
	// them would miss the expected values.
	x = to_double(b);
	ASSERT_EQ(0, Pronvek_solve_l_sparse_matrix_special_TAUCS(x.data(), f->L, f->graph, f->remap.data(), lo, hi, 1));
	for (int a = 0; a < n; a++) {
		long double want = (a >= lo && a <= hi) ? z[a] : b[a];
		EXPECT_NEAR(x[a], (double) want, 1e-10 * std::max(1.0L, fabsl(want))) << "row " << a;
	}

	// In node numbering (remapped 0) the same backward solve, converted.
	std::vector<double> xn(n);
	for (int i = 0; i < n; i++) {
		// Puts the reordered b back into node numbering: node i takes the value at its position
		// remap[i].
		xn[i] = (double) b[f->remap[i]];
	}
	ASSERT_EQ(0, Pronvek_solve_lt_sparse_matrix_special_TAUCS(xn.data(), f->L, f->graph, f->remap.data(), n - 1, 0, 0));
	for (int i = 0; i < n; i++) {
		EXPECT_NEAR(xn[i], (double) y[f->remap[i]], 1e-10 * std::max(1.0L, fabsl(y[f->remap[i]])));
	}
}

// x_k | x_B for B the later indices: with P the precision of (x_k, x_B), the
// inverse of the covariance block Sigma[k.., k..], mean -P_kB x_B / P_kk and
// standard deviation 1 / sqrt(P_kk).
void check_conditional(dfactor::factor *f, unsigned seed)
{
	int n = f->n;
	std::mt19937 rng(seed + 300);
	lvec xn = random_vector(n, rng);
	lvec xr = dfactor::to_reordered(*f, xn);
	dense::mat sigma = dense::inverse(f->Qp, n);

	// The last index has no later ones to condition on and the one before it has exactly one. The
	// list needs n to be at least 2, or n - 2 would be negative.
	for (int k : {0, n / 2, n - 2, n - 1}) {
		int m = n - k;
		dense::mat s((size_t) m * m);
		for (int i = 0; i < m; i++) {
			for (int j = 0; j < m; j++) {
				dense::at(s, m, i, j) = dense::at(sigma, n, k + i, k + j);
			}
		}
		// Inverting the trailing block of the covariance, and not cutting the block out of Q, is
		// what integrates out the indices before k.
		dense::mat P = dense::inverse(s, m);
		long double mean = 0;
		// The first column of P stands in for its first row by symmetry. For k = n - 1 the loop is
		// empty and the mean stays 0.
		for (int r = 1; r < m; r++) {
			mean -= dense::at(P, m, r, 0) * xr[k + r];
		}
		mean /= dense::at(P, m, 0, 0);
		long double sd = 1.0L / sqrtl(dense::at(P, m, 0, 0));

		// The function takes the node in node numbering in both rounds; the remapped flag
		// describes x alone.
		int node = f->perm[k];
		for (int remapped : {0, 1}) {
			std::vector<double> x = to_double(remapped ? xr : xn);
			std::vector<double> x0 = x;
			// A standard deviation cannot be -1, so an output that was never written fails the
			// comparison.
			double cmean = -1, csd = -1;
			ASSERT_EQ(0, Pronvek_comp_cond_meansd_TAUCS(&cmean, &csd, node, x.data(), remapped, f->L, f->graph,
								    f->remap.data()));
			EXPECT_NEAR(cmean, (double) mean, 1e-10 * std::max(1.0L, fabsl(mean))) << "k " << k;
			EXPECT_NEAR(csd, (double) sd, 1e-10 * (double) sd) << "k " << k;
			// The function must leave the caller's vector as it was.
			EXPECT_EQ(x0, x);
			if (k == n - 1) {
				// Exact equality is meant here: with nothing to condition on there is no sum to
				// round, and the first entry of the last column is its diagonal.
				EXPECT_EQ(0.0, cmean);
				EXPECT_EQ(1.0 / f->L->values[f->L->colptr[n - 1]], csd);
			}
		}
	}
}

class SolveCases : public ::testing::TestWithParam<solve_case> {};

TEST_P(SolveCases, SolvesMatchDense)
{
	// The temporary unique_ptr lives until the end of the full statement, so the factor outlasts
	// the check that uses the raw pointer.
	check_solves(make_case(GetParam()).get(), GetParam().seed);
}

TEST_P(SolveCases, UnitVectorSolveIsInverseColumn)
{
	check_unit_solves(make_case(GetParam()).get());
}

TEST_P(SolveCases, GroupedUnitVectorSolvesEqualTheLoneOnes)
{
	check_grouped_unit_solves(make_case(GetParam()).get());
}

TEST_P(SolveCases, UnitSolvesStoringOnlyTheReadColumnsKeepTheBits)
{
	check_kept_unit_solves(make_case(GetParam()).get());
}

TEST_P(SolveCases, PartialSolvesOverRowRanges)
{
	check_partial_solves(make_case(GetParam()).get(), GetParam().seed);
}

TEST_P(SolveCases, ConditionalMeanAndSd)
{
	check_conditional(make_case(GetParam()).get(), GetParam().seed);
}

INSTANTIATE_TEST_SUITE_P(RandomSpd, SolveCases, ::testing::ValuesIn(solve_cases),
			 [](const ::testing::TestParamInfo<solve_case> &info) {
				 // GoogleTest accepts only letters, digits and underscores in parameter names, so
				 // "n20 dense identity" becomes "n20_dense_identity". Labels must still differ
				 // after this replacement.
				 std::string s = info.param.label;
				 for (auto &ch : s) {
					 if (!isalnum((unsigned char) ch)) {
						 ch = '_';
					 }
				 }
				 return s;
			 });

// The same checks on the supernodal solver's own factor, for every reordering id.
struct e2e_case {
	int n;
	double p;
	unsigned seed;
};

class SupernodalFactor : public ::testing::TestWithParam<std::tuple<e2e_case, int>> {};

TEST_P(SupernodalFactor, SolvesMatchDense)
{
	e2e_case c = std::get<0>(GetParam());
	int id = std::get<1>(GetParam());
	std::mt19937 rng(c.seed);
	dfactor::adjacency adj = dense::random_pattern(c.n, c.p, rng);
	dense::mat Q = dense::random_spd(adj, rng);
	std::unique_ptr<dfactor::factor> f(dfactor::make(adj, Q, dfactor::remap_by(id, adj)));
	// This has to come before the checks, because they read the factor through f.
	dfactor::use_supernodal_factor(*f);

	check_solves(f.get(), c.seed);
	check_unit_solves(f.get());
	check_partial_solves(f.get(), c.seed);
	check_conditional(f.get(), c.seed);
}

const e2e_case e2e_cases[] = {{20, 0.3, 31}, {120, 0.03, 32}};

// Range leaves out its upper end, so ids 0 to 11 are combined with two matrices, giving 24 tests
// with names such as n20_reorder0.
INSTANTIATE_TEST_SUITE_P(EveryOrdering, SupernodalFactor,
			 ::testing::Combine(::testing::ValuesIn(e2e_cases), ::testing::Range(0, 12)),
			 [](const ::testing::TestParamInfo<std::tuple<e2e_case, int>> &info) {
				 return "n" + std::to_string(std::get<0>(info.param).n) + "_reorder" +
				     std::to_string(std::get<1>(info.param));
			 });

INSTANTIATE_TEST_SUITE_P(LargeSparse, SupernodalFactor,
			 ::testing::Combine(::testing::Values(e2e_case{400, 0.008, 33}),
					    ::testing::Values(0)),
			 [](const ::testing::TestParamInfo<std::tuple<e2e_case, int>> &info) {
				 return "n" + std::to_string(std::get<0>(info.param).n) + "_reorder" +
				     std::to_string(std::get<1>(info.param));
			 });

TEST(SolveEdges, OneNode)
{
	dfactor::adjacency adj(1);
	dense::mat Q = {4.0L};
	std::unique_ptr<dfactor::factor> f(dfactor::make(adj, Q, {0}));
	// Q is 4, so L is 2. For a right-hand side of 3 the full solve gives 3 / 4 and each triangular
	// solve 3 / 2, all exact in binary, which allows the plain equality below.
	ASSERT_EQ(2.0, f->L->values[0]);

	double logdet = 0;
	Pronvek_log_determinant_TAUCS(&logdet, f->L);
	EXPECT_DOUBLE_EQ(log(4.0), logdet);

	double x = 3.0;
	Pronvek_solve_llt_sparse_matrix_TAUCS(&x, f->L, f->graph, f->remap.data());
	EXPECT_EQ(0.75, x);
	x = 3.0;
	Pronvek_solve_l_sparse_matrix_TAUCS(&x, f->L, f->graph, f->remap.data());
	EXPECT_EQ(1.5, x);
	x = 3.0;
	Pronvek_solve_lt_sparse_matrix_TAUCS(&x, f->L, f->graph, f->remap.data());
	EXPECT_EQ(1.5, x);
	x = 1.0;
	Pronvek_solve_llt_sparse_matrix_special_TAUCS(&x, f->L, f->inv_diag, f->graph, f->remap.data(), 0);
	EXPECT_EQ(0.25, x);
}

TEST(SolveEdges, NoEdgesDividesElementwise)
{
	int n = 5;
	dfactor::adjacency adj(n);
	dense::mat Q((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		// Squares on the diagonal make L the diagonal matrix of i + 1. Node 2 then gives 6 / 9 in
		// the full solve and 6 / 3 in the forward one, and a result put back at the wrong node
		// would show another divisor.
		dense::at(Q, n, i, i) = (i + 1) * (i + 1);
	}
	std::unique_ptr<dfactor::factor> f(dfactor::make(adj, Q, {4, 2, 0, 1, 3}));
	std::vector<double> x(n), y(n);
	for (int i = 0; i < n; i++) {
		x[i] = y[i] = 6.0;
	}
	Pronvek_solve_llt_sparse_matrix_TAUCS(x.data(), f->L, f->graph, f->remap.data());
	Pronvek_solve_l_sparse_matrix_TAUCS(y.data(), f->L, f->graph, f->remap.data());
	for (int i = 0; i < n; i++) {
		EXPECT_DOUBLE_EQ(6.0 / ((i + 1) * (i + 1)), x[i]);
		EXPECT_DOUBLE_EQ(6.0 / (i + 1), y[i]);
	}
}

TEST(SolveErrors, UnitVectorSolveChecksItsInput)
{
	std::mt19937 rng(9);
	dfactor::adjacency adj = dense::random_pattern(8, 0.4, rng);
	std::unique_ptr<dfactor::factor> f(dfactor::make(adj, dense::random_spd(adj, rng), dfactor::random_remap(8, rng)));
	captured_errors errs;

	std::vector<double> x(8, 0.0);
	x[3] = 0.5;
	EXPECT_EQ(21, Pronvek_solve_llt_sparse_matrix_special_TAUCS(x.data(), f->L, f->inv_diag, f->graph,
								     f->remap.data(), 3));
	EXPECT_EQ("Condition `x[idx] == 1.0' is not TRUE", errs.last_msg());
	// A refused call leaves x as it was; the same is checked for the missing inverse diagonal
	// below.
	EXPECT_EQ(0.5, x[3]);

	x[3] = 1.0;
	EXPECT_EQ(21, Pronvek_solve_llt_sparse_matrix_special_TAUCS(x.data(), f->L, NULL, f->graph, f->remap.data(), 3));
	EXPECT_EQ("Condition `L_inv_diag' is not TRUE", errs.last_msg());
	std::vector<double> unit(8, 0.0);
	unit[3] = 1.0;
	EXPECT_EQ(unit, x);

	EXPECT_EQ(4, Pronvek_solve_llt_sparse_matrix_special_TAUCS(x.data(), f->L, f->inv_diag, f->graph,
								    f->remap.data(), 8));
	EXPECT_EQ(4, Pronvek_solve_lt_sparse_matrix_special_TAUCS(x.data(), f->L, f->graph, f->remap.data(), 8, 0, 0));
	EXPECT_EQ(4, Pronvek_solve_l_sparse_matrix_special_TAUCS(x.data(), f->L, f->graph, f->remap.data(), -1, 3, 0));
	double cmean = 0, csd = 0;
	EXPECT_EQ(4, Pronvek_comp_cond_meansd_TAUCS(&cmean, &csd, -1, x.data(), 0, f->L, f->graph, f->remap.data()));
	// Each refused call reports once: two with code 21 above, then four for a node or row outside
	// 0 to 7.
	EXPECT_EQ(4, errs.count() - 2);
}

TEST(SolveErrors, GroupedUnitVectorSolveChecksItsInput)
{
	std::mt19937 rng(9);
	dfactor::adjacency adj = dense::random_pattern(8, 0.4, rng);
	std::unique_ptr<dfactor::factor> f(dfactor::make(adj, dense::random_spd(adj, rng), dfactor::random_remap(8, rng)));
	captured_errors errs;

	// Room for nine columns, and nine nodes below, keep the refused group size of 9 within the
	// arrays. Sizes 0 and 9 lie just outside the sizes 1 to 8 solved elsewhere.
	std::vector<double> x(8 * 9, 0.0);
	const int nodes[9] = { 0, 1, 2, 3, 4, 5, 6, 7, 0 }, outside[2] = { 3, 8 };
	EXPECT_EQ(4, Pronvek_solve_llt_sparse_matrix_units_mapped_TAUCS(x.data(), 0, f->L, f->inv_diag, f->graph,
									f->remap.data(), nodes));
	EXPECT_EQ(4, Pronvek_solve_llt_sparse_matrix_units_mapped_TAUCS(x.data(), 9, f->L, f->inv_diag, f->graph,
									f->remap.data(), nodes));
	EXPECT_EQ(4, Pronvek_solve_llt_sparse_matrix_units_mapped_TAUCS(x.data(), 2, f->L, f->inv_diag, f->graph,
									f->remap.data(), outside));
	EXPECT_EQ(21, Pronvek_solve_llt_sparse_matrix_units_mapped_TAUCS(x.data(), 2, f->L, NULL, f->graph,
									 f->remap.data(), nodes));
	EXPECT_EQ(4, errs.count());
	EXPECT_EQ(std::vector<double>(8 * 9, 0.0), x);
}

TEST(SolveErrors, RecordWithoutFactor)
{
	Pronvek_graph_tp empty = {0, NULL, NULL, NULL};
	// Starts at 1 so that the 0 expected below must have been written by the call.
	double logdet = 1.0;
	EXPECT_EQ(0, Pronvek_solve_llt_sparse_matrix_TAUCS(NULL, NULL, &empty, NULL));
	EXPECT_EQ(0, Pronvek_log_determinant_TAUCS(&logdet, NULL));
	EXPECT_EQ(0.0, logdet);

	std::mt19937 rng(10);
	dfactor::adjacency adj = dense::random_pattern(4, 0.5, rng);
	std::unique_ptr<dfactor::factor> f(dfactor::make(adj, dense::random_spd(adj, rng), {0, 1, 2, 3}));
	captured_errors errs;
	std::vector<double> x(4, 1.0);
	// A missing factor is an error once the graph has nodes, unlike in the empty case above.
	EXPECT_EQ(11, Pronvek_solve_l_sparse_matrix_TAUCS(x.data(), NULL, f->graph, f->remap.data()));
	EXPECT_EQ(11, errs.last_code());
}

} // namespace
