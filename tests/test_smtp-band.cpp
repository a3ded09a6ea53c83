/*
 * Checks the band Cholesky solver and its band-triangular routines against matrices worked by hand
 * and against dense references. A band_case owns a graph, its reordering and the factor; a test
 * calls build, then factorise, and only then asks for determinants, solves, conditional moments or
 * the partial inverse. A qinv_problem borrows those pointers and owns just the inverse computed
 * from them, so it must not outlive its band_case. Two index orders run through the tests: node
 * order, as in the graph and Q, and band order, reached through remap. Several tests switch
 * library globals and put them back after the calls under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blas-lapack.h"
#include "captured-errors.h"
#include "dense.h"
#include "graph_fixtures.h"
#include "hash.h"
#include "lapack-interface.h"
#include "problem-setup.h"
#include "qinv_view.h"
#include "smtp-band.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A factorised band record of a dense SPD matrix on a graph.
struct band_case {
	Pronvek_graph_tp *graph = NULL;
	gfix::dense_Q Q;
	// Maps a node to its band position: row and column i of Q become row and column remap[i] of
	// the band matrix.
	int *remap = NULL;
	int b = 0;
	// Holds b + 1 values per band column, the diagonal first and the entries below it after. It
	// stays NULL until build() has run, and factorise() then overwrites the matrix with its
	// factor.
	double *bchol = NULL;
	Pronvek_fact_info_tp finfo = {0, 0, 0};

	// Without a given remap the library chooses the ordering; with one, the test fixes the band
	// positions and so the bandwidth. The checks here are EXPECT, because the ASSERT macros return
	// from the function and cannot be used in a constructor.
	band_case(const gfix::pattern &adj, const dense::mat &q, const std::vector<int> &given_remap = {})
	{
		graph = gfix::graph_from_pattern(adj);
		int n = graph->n;
		Q.n = n;
		Q.a.assign(q.begin(), q.end());
		if (given_remap.empty()) {
			EXPECT_EQ(Pronvek_compute_reordering_BAND(&remap, graph), 0);
		} else {
			// The copy is allocated on the heap because the destructor releases remap the same way
			// whether the library or the caller supplied it.
			remap = Calloc(n, int);
			std::copy(given_remap.begin(), given_remap.end(), remap);
		}
		if (n > 0) {
			Pronvek_compute_bandwidth(&b, graph, remap);
		}
	}
	// Must come before factorise(), which works on the array allocated here, and must run once per
	// record, since a second call would overwrite the pointer to the first array.
	int build() { return Pronvek_build_sparse_matrix_BAND(&bchol, gfix::dense_Qfunc, &Q, graph, remap, b); }
	int factorise() { return Pronvek_factorise_sparse_matrix_BAND(bchol, &finfo, graph, b); }
	~band_case()
	{
		// bchol is still NULL in tests that only use the ordering or where the build runs in a
		// death test's child process.
		if (bchol) {
			Pronvek_free_fact_sparse_matrix_BAND(bchol);
		}
		Pronvek_free(remap, __FILE__, __func__, __LINE__, "");
		Pronvek_free_graph(graph);
	}
};

// Takes the pattern by value, so the caller's neighbour lists keep their order.
static gfix::pattern sorted(gfix::pattern p)
{
	for (auto &l : p) {
		std::sort(l.begin(), l.end());
	}
	return p;
}

// Takes the n x n values in one flat list; the matrices given are symmetric, so row and column
// order read the same. The size check is an EXPECT because an ASSERT cannot be used in a function
// that returns a value.
static dense::mat dense_of(int n, std::initializer_list<double> v)
{
	dense::mat a(v.begin(), v.end());
	EXPECT_EQ((int) a.size(), n * n);
	return a;
}

// The problem record the partial inverse reads.
struct qinv_problem {
	Pronvek_problem_tp problem;
	Pronvek_constr_tp constr;
	explicit qinv_problem(band_case &c)
	{
		// Zeroing leaves sub_constr NULL, which gives the plain inverse; a test that wants the
		// constraint correction sets it afterwards together with qi_at_m and constr_m.
		memset(&problem, 0, sizeof(problem));
		memset(&constr, 0, sizeof(constr));
		problem.sub_graph = c.graph;
		problem.sub_sm_fact.smtp = Pronvek_SMTP_BAND;
		problem.sub_sm_fact.remap = c.remap;
		problem.sub_sm_fact.bandwidth = c.b;
		problem.sub_sm_fact.bchol = c.bchol;
	}
	~qinv_problem() { drop(); }
	// Lets a test release one partial inverse before computing another into the same record; the
	// destructor then frees the last one.
	void drop() { Pronvek_free_Qinv(&problem); }
	// the stored keys of map p, ascending
	std::vector<int> keys(int p)
	{
		std::vector<int> k;
		k = qview::rows(problem.sub_inverse, p);
		std::sort(k.begin(), k.end());
		return k;
	}
	// Both arguments are band positions, with p the column and r >= p as stored. A pair that is
	// not stored gives NAN, which fails EXPECT_NEAR, so a missing entry cannot pass as a value.
	double value(int p, int r)
	{
		double *v = qview::ptr(problem.sub_inverse, p, r);
		return v ? *v : NAN;
	}
};

TEST(BandSolver, ChainFixture)
{
	gfix::pattern adj = {{1}, {0, 2}, {1}};
	band_case c(adj, dense_of(3, {2, -1, 0, -1, 2, -1, 0, -1, 2}));
	EXPECT_EQ(std::vector<int>(c.remap, c.remap + 3), (std::vector<int>{0, 1, 2}));
	ASSERT_EQ(c.b, 1);
	ASSERT_EQ(c.build(), 0);
	// With b = 1 each column takes two slots: (2, -1), (2, -1), (2, 0). The last 0 fills the slot
	// below the matrix, where column 2 has no row 3.
	EXPECT_EQ(std::vector<double>(c.bchol, c.bchol + 6), (std::vector<double>{2, -1, 2, -1, 2, 0}));
	ASSERT_EQ(c.factorise(), 0);
	EXPECT_EQ(c.finfo.n, 3);
	// Three diagonal entries plus two edges counted in both triangles give 3 + 2 * 2 = 7. Both
	// pairs within the band are edges, hence no fill-in.
	EXPECT_EQ(c.finfo.nnz, 7);
	EXPECT_EQ(c.finfo.nfillin, 0);
	double logdet = 0;
	Pronvek_log_determinant_BAND(&logdet, c.bchol, c.graph, c.b);
	EXPECT_NEAR(logdet, log(4.0), 1e-15);

	// Flags 0 keeps the whole band and flags 1 only the edges, which agree on a chain; flags 2
	// keeps the diagonal alone. Keys run from p upwards, so each pair is listed once, under its
	// smaller position.
	struct {
		int flags;
		std::vector<std::vector<int>> keys;
	} cases[] = {{0, {{0, 1}, {1, 2}, {2}}}, {1, {{0, 1}, {1, 2}, {2}}}, {2, {{0}, {1}, {2}}}};
	// The exact inverse: entry (i, j) is (min + 1)(3 - max) / 4, so (0, 1) is 1 * 2 / 4 = 0.5 and
	// (1, 1) is 2 * 2 / 4 = 1. Entry (0, 2) lies outside the band and is not asked for.
	double sigma[3][3] = {{0.75, 0.5, 0.25}, {0.5, 1.0, 0.5}, {0.25, 0.5, 0.75}};
	for (auto &k : cases) {
		qinv_problem qp(c);
		ASSERT_EQ(Pronvek_compute_Qinv_BAND(&qp.problem, k.flags), 0);
		for (int p = 0; p < 3; p++) {
			EXPECT_EQ(qp.keys(p), k.keys[p]) << "flags " << k.flags << " p " << p;
			for (int r : k.keys[p]) {
				EXPECT_NEAR(qp.value(p, r), sigma[r][p], 1e-15);
			}
		}
		int idx = -1;
		for (int node = 0; node < 3; node++) {
			idx = qview::index_of(qp.problem.sub_inverse, node);
			EXPECT_EQ(idx, node);
		}
	}
}

// Bandwidth 0 leaves one value per column, so the factor is the square root of the diagonal, the
// determinant is the product 210 and the inverse holds only reciprocals.
TEST(BandSolver, GraphWithoutEdges)
{
	gfix::pattern adj(4);
	band_case c(adj, dense_of(4, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 5, 0, 0, 0, 0, 7}));
	EXPECT_EQ(std::vector<int>(c.remap, c.remap + 4), (std::vector<int>{0, 1, 2, 3}));
	EXPECT_EQ(c.b, 0);
	ASSERT_EQ(c.build(), 0);
	ASSERT_EQ(c.factorise(), 0);
	double d[] = {2, 3, 5, 7}, logdet = 0;
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(c.bchol[i], sqrt(d[i]), 1e-15);
	}
	Pronvek_log_determinant_BAND(&logdet, c.bchol, c.graph, c.b);
	EXPECT_NEAR(logdet, log(2.0 * 3 * 5 * 7), 1e-14);
	EXPECT_EQ(c.finfo.nfillin, 0);
	EXPECT_EQ(c.finfo.nnz, 4);
	qinv_problem qp(c);
	ASSERT_EQ(Pronvek_compute_Qinv_BAND(&qp.problem, 0), 0);
	for (int p = 0; p < 4; p++) {
		EXPECT_EQ(qp.keys(p), std::vector<int>{p});
		EXPECT_NEAR(qp.value(p, p), 1.0 / d[p], 1e-15);
	}
}

TEST(BandSolver, FlagsDropBandPairsThatAreNotEdges)
{
	// edges 0-1, 1-2, 0-2, 2-3 under the identity: bandwidth 2, pair (1, 3) is no edge
	gfix::pattern adj = {{1, 2}, {0, 2}, {0, 1, 3}, {2}};
	std::mt19937 rng(1);
	dense::mat q = dense::random_spd(adj, rng);
	// The identity is forced because the library's own ordering could give another band and move
	// the pair under test.
	band_case c(adj, q, {0, 1, 2, 3});
	ASSERT_EQ(c.b, 2);
	ASSERT_EQ(c.build(), 0);
	ASSERT_EQ(c.factorise(), 0);
	// The band holds five pairs below the diagonal, (0,1), (0,2), (1,2), (1,3) and (2,3), while
	// the graph has four edges, which leaves one fill-in.
	EXPECT_EQ(c.finfo.nfillin, 1);
	dense::mat inv = dense::inverse(q, 4);
	for (int flags : {0, 1}) {
		qinv_problem qp(c);
		ASSERT_EQ(Pronvek_compute_Qinv_BAND(&qp.problem, flags), 0);
		EXPECT_EQ(qp.keys(1), (flags ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 3}));
		EXPECT_EQ(qp.keys(0), (std::vector<int>{0, 1, 2}));
		for (int p = 0; p < 4; p++) {
			for (int r : qp.keys(p)) {
				EXPECT_NEAR(qp.value(p, r), (double) dense::at(inv, 4, r, p), 1e-13);
			}
		}
	}
}

TEST(BandSolver, ConstraintCorrection)
{
	gfix::pattern adj = {{1}, {0, 2}, {1, 3}, {2}};
	std::mt19937 rng(3);
	band_case c(adj, dense::random_spd(adj, rng), {3, 1, 0, 2});
	ASSERT_EQ(c.build(), 0);
	ASSERT_EQ(c.factorise(), 0);
	// Both records share one factor, so any difference between their inverses comes from the
	// constraint term alone.
	qinv_problem plain(c), constrained(c);
	ASSERT_EQ(Pronvek_compute_Qinv_BAND(&plain.problem, 0), 0);

	int n = 4, nc = 2;
	// Both matrices are n x nc, stored by column with rows in node order. Their product is
	// deliberately not symmetric, so exchanging the roles of r and p changes the result.
	std::vector<double> qi_at_m = {1, 2, 3, 4, -1, 0.5, 0.25, 2}, constr_m = {0.1, 0.2, 0.3, 0.4, 1, -1, 2, -2};
	constrained.constr.nc = nc;
	constrained.problem.sub_constr = &constrained.constr;
	constrained.problem.qi_at_m = qi_at_m.data();
	constrained.problem.constr_m = constr_m.data();
	ASSERT_EQ(Pronvek_compute_Qinv_BAND(&constrained.problem, 0), 0);
	std::vector<int> node(n);
	for (int i = 0; i < n; i++) {
		// Inverts remap: {3, 1, 0, 2} gives node = {2, 1, 3, 0}, which is needed because the
		// inverse is keyed by band position and the constraint matrices by node.
		node[c.remap[i]] = i;
	}
	for (int p = 0; p < n; p++) {
		ASSERT_EQ(constrained.keys(p), plain.keys(p));
		for (int r : plain.keys(p)) {
			double corr = 0;
			for (int k = 0; k < nc; k++) {
				// For p = 0 and r = 1 the nodes are 2 and 1, so the correction is 2 * 0.3 + 0.5 *
				// 2 = 1.6. With the two nodes exchanged it would be 3 * 0.2 + 0.25 * -1 = 0.35.
				corr += qi_at_m[node[r] + k * n] * constr_m[node[p] + k * n];
			}
			EXPECT_NEAR(constrained.value(p, r), plain.value(p, r) - corr, 1e-14);
		}
	}
}

TEST(BandSolver, RandomMatricesAgainstDenseReference)
{
	std::mt19937 rng(31);
	for (int trial = 0; trial < 12; trial++) {
		int n = 5 + (int) (rng() % 60);
		gfix::pattern adj = sorted(dense::random_pattern(n, (trial % 2 ? 2.5 : 4.0) / n, rng));
		dense::mat q = dense::random_spd(adj, rng);
		// The same matrix is built and factorised under either setting and held to the same dense
		// reference; the old level is back before the solves run.
		for (int level : {2, 3}) {
			int old = Pronvek_blas_level;
			Pronvek_blas_level = level;
			band_case c(adj, q);
			ASSERT_EQ(c.build(), 0);
			ASSERT_EQ(c.factorise(), 0);
			Pronvek_blas_level = old;

			double logdet = 0;
			Pronvek_log_determinant_BAND(&logdet, c.bchol, c.graph, c.b);
			// The log determinant is a sum of n logarithms, so the tolerance grows with n.
			EXPECT_NEAR(logdet, (double) dense::logdet(q, n), 1e-10 * n);

			std::uniform_real_distribution<double> U(-1, 1);
			std::vector<double> x(n);
			for (auto &v : x) {
				v = U(rng);
			}
			std::vector<long double> xl(x.begin(), x.end());

			// L and L^T solves in band order, against the dense factor of the permuted matrix
			dense::mat P((size_t) n * n), LP;
			for (int i = 0; i < n; i++) {
				for (int j = 0; j < n; j++) {
					// A Cholesky factor depends on the ordering, so the reference must factor the
					// permuted matrix; the factor of q itself would differ even where the full
					// solves agree.
					dense::at(P, n, c.remap[i], c.remap[j]) = dense::at(q, n, i, j);
				}
			}
			ASSERT_TRUE(dense::cholesky(P, n, LP));
			std::vector<long double> xb(n);
			for (int i = 0; i < n; i++) {
				xb[c.remap[i]] = xl[i];
			}
			std::vector<long double> yl = dense::trisolve(LP, n, xb, false), ylt = dense::trisolve(LP, n, xb, true);
			// The library solves in place, with input and output in node order, so each solve
			// needs its own copy of x. The reference is in band order, which is why node i is
			// compared with yl[c.remap[i]].
			std::vector<double> y(x), yt(x), z(x), yy;
			Pronvek_solve_l_sparse_matrix_BAND(y.data(), c.bchol, c.graph, c.remap, c.b);
			Pronvek_solve_lt_sparse_matrix_BAND(yt.data(), c.bchol, c.graph, c.remap, c.b);
			for (int i = 0; i < n; i++) {
				EXPECT_NEAR(y[i], (double) yl[c.remap[i]], 1e-10);
				EXPECT_NEAR(yt[i], (double) ylt[c.remap[i]], 1e-10);
			}

			// Q solve equals L then L^T, and the dense solve
			Pronvek_solve_llt_sparse_matrix_BAND(z.data(), c.bchol, c.graph, c.remap, c.b);
			// Starting from the result of the L solve, the L^T solve must arrive at the same
			// vector as the combined solve in z.
			yy = y;
			Pronvek_solve_lt_sparse_matrix_BAND(yy.data(), c.bchol, c.graph, c.remap, c.b);
			std::vector<long double> ref = dense::solve(q, n, xl);
			for (int i = 0; i < n; i++) {
				EXPECT_NEAR(z[i], (double) ref[i], 1e-10);
				EXPECT_NEAR(yy[i], z[i], 1e-12);
			}

			// the partial inverse inside the band
			dense::mat inv = dense::inverse(q, n);
			std::vector<int> node(n);
			for (int i = 0; i < n; i++) {
				node[c.remap[i]] = i;
			}
			qinv_problem qp(c);
			ASSERT_EQ(Pronvek_compute_Qinv_BAND(&qp.problem, 0), 0);
			for (int p = 0; p < n; p++) {
				std::vector<int> k = qp.keys(p);
				// Column p stores rows p to p + b, cut at the last row: with n = 10, b = 3 and p =
				// 8 that is 9 - 8 + 1 = 2 keys.
				EXPECT_EQ((int) k.size(), std::min(n - 1, p + c.b) - p + 1);
				for (int r : k) {
					EXPECT_NEAR(qp.value(p, r), (double) dense::at(inv, n, node[r], node[p]), 1e-10);
				}
			}
			// The first inverse is released here because the next call stores its result in the
			// same record.
			qp.drop();
			ASSERT_EQ(Pronvek_compute_Qinv_BAND(&qp.problem, 1), 0);
			for (int p = 0; p < n; p++) {
				for (int r : qp.keys(p)) {
					EXPECT_TRUE(r == p || Pronvek_is_neighb(node[p], node[r], c.graph));
				}
			}
		}
	}
}

TEST(BandSolver, ConditionalMomentsAndPartialBackwardSolve)
{
	std::mt19937 rng(17);
	int n = 30;
	gfix::pattern adj = sorted(dense::random_pattern(n, 3.0 / n, rng));
	dense::mat q = dense::random_spd(adj, rng);
	band_case c(adj, q);
	ASSERT_EQ(c.build(), 0);
	ASSERT_EQ(c.factorise(), 0);
	std::uniform_real_distribution<double> U(-1, 1);
	std::vector<double> x(n);
	for (auto &v : x) {
		v = U(rng);
	}

	// conditional moments of band position p given the later ones: from the dense factor
	dense::mat P((size_t) n * n), LP;
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			dense::at(P, n, c.remap[i], c.remap[j]) = dense::at(q, n, i, j);
		}
	}
	ASSERT_TRUE(dense::cholesky(P, n, LP));
	std::vector<double> xb(n);
	for (int i = 0; i < n; i++) {
		xb[c.remap[i]] = x[i];
	}
	for (int idx = 0; idx < n; idx++) {
		// The density is proportional to exp(-|L^T x|^2 / 2), and x_p enters row p of L^T x as
		// L(p,p) x_p + s, where s sums the later positions. The conditional mean is therefore -s /
		// L(p,p) and the standard deviation 1 / L(p,p).
		int p = c.remap[idx];
		long double s = 0;
		for (int k = p + 1; k < n; k++) {
			s += dense::at(LP, n, k, p) * xb[k];
		}
		double cmean = 0, csd = 0;
		std::vector<double> xx(x);
		// The argument after the vector tells its order: 0 for node order, 1 for band order. The
		// vector must come back exactly as it was, hence the comparison without tolerance.
		Pronvek_comp_cond_meansd_BAND(&cmean, &csd, idx, xx.data(), 0, c.bchol, c.graph, c.remap, c.b);
		EXPECT_EQ(xx, x);
		EXPECT_NEAR(cmean, (double) (-s / dense::at(LP, n, p, p)), 1e-12);
		EXPECT_NEAR(csd, (double) (1.0L / dense::at(LP, n, p, p)), 1e-12);
		std::vector<double> xbb(xb);
		double cm2 = 0, cs2 = 0;
		// idx is still a node here although the vector is in band order, and the mean must be
		// identical to the one from node order.
		Pronvek_comp_cond_meansd_BAND(&cm2, &cs2, idx, xbb.data(), 1, c.bchol, c.graph, c.remap, c.b);
		EXPECT_EQ(cm2, cmean);
	}

	// backward solve over rows findx..toindx, the rows above findx already solved
	std::vector<double> full(xb);
	// The range runs downwards, from the last row n - 1 to row 0, because each row of L^T depends
	// on the later ones; this covers the full solve.
	Pronvek_solve_lt_sparse_matrix_special_BAND(full.data(), c.bchol, c.graph, c.remap, c.b, n - 1, 0, 1);
	std::vector<double> whole(x);
	Pronvek_solve_lt_sparse_matrix_BAND(whole.data(), c.bchol, c.graph, c.remap, c.b);
	for (int i = 0; i < n; i++) {
		EXPECT_NEAR(full[c.remap[i]], whole[i], 1e-14);
	}
	// Rows 21 to 29 are filled with solved values and rows 0 to 20 still hold the right-hand side.
	// Solving 20 down to 7 must reproduce the full solution there and leave rows 0 to 6 untouched.
	int findx = 20, toindx = 7;
	std::vector<double> part(xb);
	for (int r = findx + 1; r < n; r++) {
		part[r] = full[r];
	}
	Pronvek_solve_lt_sparse_matrix_special_BAND(part.data(), c.bchol, c.graph, c.remap, c.b, findx, toindx, 1);
	for (int r = 0; r < n; r++) {
		if (r >= toindx && r <= findx) {
			EXPECT_NEAR(part[r], full[r], 1e-13) << r;
		} else if (r < toindx) {
			EXPECT_EQ(part[r], xb[r]) << r;
		}
	}
	std::vector<double> none(xb);
	// Going down from 3 to 5 covers no row, so the vector must stay as it is.
	Pronvek_solve_lt_sparse_matrix_special_BAND(none.data(), c.bchol, c.graph, c.remap, c.b, 3, 5, 1);
	EXPECT_EQ(none, xb);
}

TEST(BandSolverDeathTest, PartialForwardSolveIsNotProvided)
{
	gfix::pattern adj = {{1}, {0}};
	band_case c(adj, dense_of(2, {2, -1, -1, 2}));
	std::vector<double> x = {1, 1};
	// EXPECT_EXIT runs the call in a child process, so the exit with status 1 does not end the
	// test program, and matches the message on its error output.
	EXPECT_EXIT(Pronvek_solve_l_sparse_matrix_special_BAND(x.data(), NULL, c.graph, c.remap, c.b, 0, 1, 0),
		    testing::ExitedWithCode(1), "Pronvek_solve_l_sparse_matrix_special_BAND is not yet written.");
}

// Q with one element NaN.
static double nan_Qfunc(int i, int j, void *arg)
{
	// Both (2, 1) and (1, 2) give NAN, so the bad value is met whichever triangle the build
	// evaluates.
	return (i == 2 && j == 1) || (i == 1 && j == 2) ? NAN : gfix::dense_Qfunc(i, j, arg);
}

TEST(BandSolver, NanInCatchModeIsAnnouncedOnceAndReturns1)
{
	gfix::pattern adj = {{1}, {0, 2}, {1, 3}, {2}};
	band_case c(adj, dense_of(4, {2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2}));
	int old = Pronvek_catch_error_for_zarn;
	Pronvek_catch_error_for_zarn = 1;
	testing::internal::CaptureStdout();
	int rc = Pronvek_build_sparse_matrix_BAND(&c.bchol, nan_Qfunc, &c.Q, c.graph, c.remap, c.b);
	std::string out = testing::internal::GetCapturedStdout();
	Pronvek_catch_error_for_zarn = old;
	EXPECT_EQ(rc, 1);
	EXPECT_NE(out.find("Variable evaluates to NAN or INF. idx=("), std::string::npos) << out;
	EXPECT_NE(out.find("I will try to fix it..."), std::string::npos);
	// The first and last occurrence coincide only when the message was printed a single time.
	EXPECT_EQ(out.find("I will try"), out.rfind("I will try"));
	EXPECT_NE(out.find("Function: Pronvek_build_sparse_matrix_BAND()"), std::string::npos);
}

TEST(BandSolverDeathTest, NanOutsideCatchModeAborts)
{
	gfix::pattern adj = {{1}, {0, 2}, {1}};
	band_case c(adj, dense_of(3, {2, -1, 0, -1, 2, -1, 0, -1, 2}));
	// The abort happens in a child process, so in this one c.bchol stays NULL and the destructor
	// has no factor to free.
	EXPECT_DEATH(Pronvek_build_sparse_matrix_BAND(&c.bchol, nan_Qfunc, &c.Q, c.graph, c.remap, c.b), "");
}

TEST(BandSolver, IndefiniteMatrixInAndOutsideCatchMode)
{
	gfix::pattern adj = {{1}, {0}};
	for (int catch_mode : {1, 0}) {
		// Symmetric but indefinite: after the first column the second pivot is 1 - 2 * 2 = -3,
		// which has no real square root. Building succeeds, so the failure belongs to the
		// factorisation.
		band_case c(adj, dense_of(2, {1, 2, 2, 1}));
		ASSERT_EQ(c.build(), 0);
		int old = Pronvek_catch_error_for_zarn;
		Pronvek_catch_error_for_zarn = catch_mode;
		captured_errors ce;
		// Marker values: a failed factorisation must leave the record as it was, so n still reads
		// -5 afterwards.
		c.finfo = {-5, -5, -5};
		testing::internal::CaptureStdout();
		int rc = c.factorise();
		std::string out = testing::internal::GetCapturedStdout();
		Pronvek_catch_error_for_zarn = old;
		EXPECT_EQ(rc, 2);
		EXPECT_EQ(c.finfo.n, -5);
		// The return code is the same in both modes but the report differs: catch mode prints to
		// standard output and raises no error, while the other mode prints nothing there and
		// raises error code 2.
		if (catch_mode) {
			EXPECT_NE(out.find("Fail to factorize Q. I will try to fix it...\n\n"), std::string::npos) << out;
			EXPECT_EQ(ce.count(), 0);
		} else {
			EXPECT_EQ(out, "");
			EXPECT_EQ(ce.last_code(), 2);
		}
	}
}

TEST(BandReordering, EdgeCasesAndIdentityForEdgelessGraphs)
{
	// An address that is not to be dereferenced: with no graph, or one without nodes, the call
	// returns 0 and leaves the pointer unchanged.
	int *remap = (int *) 1;
	EXPECT_EQ(Pronvek_compute_reordering_BAND(&remap, NULL), 0);
	gfix::pattern none;
	Pronvek_graph_tp *g0 = gfix::graph_from_pattern(none);
	EXPECT_EQ(Pronvek_compute_reordering_BAND(&remap, g0), 0);
	EXPECT_EQ(remap, (int *) 1);
	Pronvek_free_graph(g0);

	// the path 2-1-3 of the bandwidth reduction: remap (1, 0, 2)
	gfix::pattern path = {{1, 2}, {0}, {0}};
	Pronvek_graph_tp *g = gfix::graph_from_pattern(path);
	ASSERT_EQ(Pronvek_compute_reordering_BAND(&remap, g), 0);
	// Node 0 is the middle of the path and moves to position 1, between its neighbours. The
	// largest distance along an edge drops from 2 to 1.
	EXPECT_EQ(std::vector<int>(remap, remap + 3), (std::vector<int>{1, 0, 2}));
	Pronvek_free(remap, __FILE__, __func__, __LINE__, "");
	Pronvek_free_graph(g);
}

// A reordering that used the graph's neighbour counts as scratch space, even if it restored them
// afterwards, could show negative counts to another thread. The reader looks for these during the
// calls, and the snapshot in nnbs catches lasting changes.
TEST(BandReordering, GraphIsNeverWrittenEvenWithAConcurrentReader)
{
	std::mt19937 rng(5);
	gfix::pattern adj = sorted(dense::random_pattern(3000, 4.0 / 3000, rng));
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	std::vector<int> nnbs(g->nnbs, g->nnbs + g->n);

	std::atomic<bool> done(false), started(false);
	std::atomic<long> negative(0), reads(0);
	std::thread reader([&]() {
		started = true;
		while (!done.load()) {
			for (int i = 0; i < g->n; i++) {
				// The atomic load makes every pass read memory again instead of reusing an earlier
				// value.
				if (__atomic_load_n(&g->nnbs[i], __ATOMIC_RELAXED) < 0) {
					negative++;
				}
			}
			reads++;
		}
	});
	// The reorderings run only once the reader is running, and until it has read
	// the counts at least once.
	while (!started.load()) {
		std::this_thread::yield();
	}
	// Runs at least five reorderings and goes on until the reader has finished one full sweep, so
	// that the final check on reads does not depend on thread scheduling.
	for (int rep = 0; rep < 5 || reads.load() == 0; rep++) {
		int *remap = NULL;
		ASSERT_EQ(Pronvek_compute_reordering_BAND(&remap, g), 0);
		int bw = 0, bwid = 0;
		std::vector<int> id(g->n);
		for (int i = 0; i < g->n; i++) {
			id[i] = i;
		}
		Pronvek_compute_bandwidth(&bw, g, remap);
		Pronvek_compute_bandwidth(&bwid, g, id.data());
		EXPECT_LE(bw, bwid);
		Pronvek_free(remap, __FILE__, __func__, __LINE__, "");
	}
	// Must be set before the join, since the reader loops until it sees the flag.
	done = true;
	reader.join();
	EXPECT_GT(reads.load(), 0);
	EXPECT_EQ(negative.load(), 0);
	EXPECT_EQ(std::vector<int>(g->nnbs, g->nnbs + g->n), nnbs);
	Pronvek_free_graph(g);
}

TEST(Dtbsvspecial, FullSolvesMatchTheReference)
{
	std::mt19937 rng(23);
	std::uniform_real_distribution<double> U(0.5, 1.5);
	for (const char *uplo : {"U", "L"}) {
		for (const char *trans : {"N", "T", "C"}) {
			for (const char *diag : {"N", "U"}) {
				for (int n : {0, 1, 4, 9}) {
					for (int k : {0, 1, 3}) {
						for (int inc : {1, 2, -1, -3}) {
							// One row more than the k + 1 a band needs, so code that assumes lda
							// equals k + 1 would read the wrong elements.
							int lda = k + 2;
							// A stride inc needs 1 + (n - 1)|inc| elements, for example 10 for n =
							// 4 and inc = -3. The comparison below covers the whole array, so
							// writes into the gaps between strided elements show up too.
							std::vector<double> a((size_t) lda * std::max(1, n)), x(1 + (size_t) std::max(0, n - 1) * abs(inc));
							// Values from 0.5 to 1.5 keep the diagonal away from zero, so the
							// solves with a non-unit diagonal never divide by it.
							for (auto &v : a) v = U(rng);
							for (auto &v : x) v = U(rng) - 1.0;
							std::vector<double> ref(x);
							// From n down to 1 is the complete range, for which the routine must
							// agree with the standard dtbsv_.
							int from = n, to = 1;
							dtbsv_(uplo, trans, diag, &n, &k, a.data(), &lda, ref.data(), &inc, 1, 1, 1);
							dtbsvspecial_(uplo, trans, diag, &n, &k, a.data(), &lda, x.data(), &inc, &from, &to);
							for (size_t i = 0; i < x.size(); i++) {
								ASSERT_NEAR(x[i], ref[i], 1e-12 * std::max(1.0, fabs(ref[i])))
									<< uplo << trans << diag << " n " << n << " k " << k << " inc " << inc;
							}
						}
					}
				}
			}
		}
	}
}

// A partial range reaching outside 1..n is an argument error: reported as
// argument 10 (from) or 11 (to) and x is left as it was, with no access outside it.
TEST(Dtbsvspecial, PartialRangeOutsideTheMatrixIsRefused)
{
	int n = 4, k = 1, lda = 2, inc = 1;
	std::vector<double> a((size_t) lda * n, 1.0);
	// With n = 4, 5..1 starts one past the end and 3..0 stops one before the start. In 9..6 both
	// ends are outside, and from is the one reported.
	struct {
		int from, to, arg;
	} cases[] = {{5, 1, 10}, {9, 6, 10}, {3, 0, 11}, {4, -2, 11}};
	for (auto &c : cases) {
		std::vector<double> x = {1, 2, 3, 4}, x0(x);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		dtbsvspecial_("L", "T", "N", &n, &k, a.data(), &lda, x.data(), &inc, &c.from, &c.to);
		std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
		EXPECT_EQ(x, x0) << c.from << ".." << c.to;
		EXPECT_NE(said.find("parameter number " + std::to_string(c.arg)), std::string::npos)
			<< c.from << ".." << c.to << ": " << said;
	}
	// empty ranges stay no-ops
	for (auto r : {std::make_pair(0, 0), std::make_pair(2, 3), std::make_pair(-1, -5)}) {
		// The range 2..3 is empty because rows are taken downwards; 0..0 and -1..-5 lie wholly
		// below row 1. In each case x must stay unchanged.
		std::vector<double> x = {1, 2, 3, 4}, x0(x);
		dtbsvspecial_("L", "T", "N", &n, &k, a.data(), &lda, x.data(), &inc, &r.first, &r.second);
		EXPECT_EQ(x, x0);
	}
}

TEST(Cmsd, EmptyMatrixGivesZeros)
{
	// The outputs start at 1 so that the zeros have to be written by the call; ab and x are single
	// values that only provide valid addresses.
	double cm = 1, cs = 1, ab = 1, x = 1;
	int idx = 1, n = 0, kd = 0, ldab = 1;
	cmsd_(&cm, &cs, &idx, &n, &kd, &ab, &ldab, &x);
	EXPECT_EQ(cm, 0.0);
	EXPECT_EQ(cs, 0.0);
}
