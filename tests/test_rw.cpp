/*
 * Compares the precision functions of random walks on a line, at given positions and on a lattice
 * with matrices built independently here. The reference is mostly D^T D in long double, where the
 * rows of D are differences; the slope layouts and the zero-boundary lattice use interval blocks
 * and a stencil instead. matrix_of reads a function only on the diagonal and the edges of its
 * graph, so graph_covers has to confirm beside it that the graph misses no non-zero. The scaling
 * tests multiply the reference by the returned factor and expect the constrained variances to have
 * geometric mean 1.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "captured-errors.h"
#include "dense.h"
#include "graph_fixtures.h"
#include "lattice_stencil.h"
#include "prec-source.h"
#include "rw.h"
#include "utils.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

typedef std::vector<long double> lmat;		     // column-major n x n
typedef dense::rows rows;

using dense::constrained_cov;
using dense::dtd;

// The matrix of a precision function on the diagonal and the edges of g (zero
// elsewhere); every entry is asked in both orders and must agree.
lmat matrix_of(Pronvek_Qfunc_tp *Q, void *arg, Pronvek_graph_tp *g)
{
	int n = g->n;
	// The cast makes the product a size_t, so it cannot overflow int. Pairs that are not edges
	// keep this zero.
	lmat a((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		a[i + (size_t) i * n] = Q(i, i, arg);
		for (int k = 0; k < g->nnbs[i]; k++) {
			int j = g->nbs[i][k];
			double qij = Q(i, j, arg), qji = Q(j, i, arg);
			EXPECT_EQ(qij, qji) << "(" << i << ", " << j << ")";
			// Only element (i, j) is stored; (j, i) is filled when the outer loop reaches j, which
			// relies on each edge being listed at both of its ends.
			a[i + (size_t) j * n] = qij;
		}
	}
	return a;
}

// Largest |a - b| over the largest |b| (or 1).
long double rel_diff(const lmat &a, const lmat &b)
{
	// Starting the scale at 1 avoids division by zero for an all-zero reference and turns the
	// measure into an absolute difference when the entries are small. With a largest entry of 40,
	// a difference of 4e-15 counts as 1e-16.
	long double d = 0.0L, s = 1.0L;
	for (size_t k = 0; k < a.size(); k++) {
		d = std::max(d, fabsl(a[k] - b[k]));
		s = std::max(s, fabsl(b[k]));
	}
	return d / s;
}

// Every non-zero off-diagonal element of truth is an edge of g.
bool graph_covers(const Pronvek_graph_tp *g, const lmat &truth)
{
	int n = g->n;
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			// The test against zero is exact, so even a tiny entry of truth needs an edge. The
			// cast only drops const for the call.
			if (i != j && truth[i + (size_t) j * n] != 0.0L && !Pronvek_is_neighb(i, j, (Pronvek_graph_tp *) g)) {
				return false;
			}
		}
	}
	return true;
}

// The order-th differences of consecutive nodes: the n - order runs of a line,
// or all n runs of a circle (coefficients of one node added up).
rows line_diffs(int order, int n, bool cyclic)
{
	static const long double coef[3][3] = {{1, 0, 0}, {-1, 1, 0}, {1, -2, 1}};
	rows D;
	// On a line with n <= order the loop does not run, and the reference is the zero matrix; n = 2
	// with order 2 is such a case.
	for (int t = 0; t < (cyclic ? n : n - order); t++) {
		std::vector<long double> r(n, 0.0L);
		for (int a = 0; a <= order; a++) {
			// Adding instead of assigning matters on short circles, where a run meets the same
			// node twice. For order 2 and n = 2 the run from node 0 gives 1 + 1 = 2 there and -2
			// at node 1; for n = 1 everything cancels to 0.
			r[(t + a) % n] += coef[order][a];
		}
		D.push_back(r);
	}
	return D;
}

// Second differences of a lattice along both coordinates, and sqrt(2) times
// the mixed differences of every 2 x 2 square; wrapping around on a torus.
rows lattice_diffs(int nrow, int ncol, bool cyclic)
{
	int n = nrow * ncol;
	// Nodes are numbered down the columns. The remainders matter only on the torus, since the loop
	// bounds below keep the free lattice inside its range.
	auto node = [&](int u, int v) { return (u % nrow) + (v % ncol) * nrow; };
	rows D;
	for (int v = 0; v < ncol; v++) {
		// Without wrapping, a lattice of one or two rows has no second difference in this
		// direction, and the bound of 0 or less skips the loop.
		for (int u = 0; u < (cyclic ? nrow : nrow - 2); u++) {
			std::vector<long double> r(n, 0.0L);
			r[node(u, v)] += 1, r[node(u + 1, v)] += -2, r[node(u + 2, v)] += 1;
			D.push_back(r);
		}
	}
	for (int u = 0; u < nrow; u++) {
		for (int v = 0; v < (cyclic ? ncol : ncol - 2); v++) {
			std::vector<long double> r(n, 0.0L);
			r[node(u, v)] += 1, r[node(u, v + 1)] += -2, r[node(u, v + 2)] += 1;
			D.push_back(r);
		}
	}
	// The factor is squared in D^T D, so mixed differences count twice. For a node well inside,
	// each direction gives 1 + 4 + 1 = 6 and the four squares around it give 2 each, in total 6 +
	// 6 + 8 = 20.
	long double s = sqrtl(2.0L);
	for (int u = 0; u < (cyclic ? nrow : nrow - 1); u++) {
		for (int v = 0; v < (cyclic ? ncol : ncol - 1); v++) {
			std::vector<long double> r(n, 0.0L);
			r[node(u, v)] += s, r[node(u + 1, v)] -= s, r[node(u, v + 1)] -= s, r[node(u + 1, v + 1)] += s;
			D.push_back(r);
		}
	}
	return D;
}

// The continuous walk with positions x: order 1 sum_k (1/h_k) e e^T with e the
// first difference across interval k; order 2 sum_k w_k d_k d_k^T.
lmat crw_truth(int order, const std::vector<double> &x, long double p = 1.0L)
{
	int n = (int) x.size();
	rows D;
	if (order == 1) {
		for (int k = 0; k + 1 < n; k++) {
			std::vector<long double> r(n, 0.0L);
			long double h = (long double) x[k + 1] - x[k];
			// The square roots multiply to 1/h in D^T D: an interval of length 0.5 adds 2 to both
			// diagonal elements and -2 between them.
			r[k] = -1.0L / sqrtl(h), r[k + 1] = 1.0L / sqrtl(h);
			D.push_back(r);
		}
	} else {
		for (int k = 1; k + 1 < n; k++) {
			std::vector<long double> r(n, 0.0L);
			long double h0 = (long double) x[k] - x[k - 1], h1 = (long double) x[k + 1] - x[k];
			// w is the root of the weight 2 / (h0 + h1). At unit spacing it is 1 and the row
			// becomes 1, -2, 1, the plain second difference. In general the elements scale as
			// 1/h^3.
			long double w = sqrtl(2.0L / (h0 + h1));
			r[k - 1] = w / h0, r[k] = -w * (1.0L / h0 + 1.0L / h1), r[k + 1] = w / h1;
			D.push_back(r);
		}
	}
	return dtd(D, n, p);
}

// Integrated Brownian motion on values and slopes: the blocks B(h_k) added on
// (v_k, s_k, v_{k+1}, s_{k+1}), with node(k, slope) the layout's numbering.
template <typename F> lmat slopes_truth(const std::vector<double> &x, F node, long double p)
{
	// Each location has two nodes, its value and its slope. With a single location there is no
	// interval and the matrix stays zero.
	int n = (int) x.size(), N = 2 * n;
	lmat a((size_t) N * N, 0.0L);
	for (int k = 0; k + 1 < n; k++) {
		long double h = (long double) x[k + 1] - x[k];
		long double B[4][4] = {{12 / (h * h * h), 6 / (h * h), -12 / (h * h * h), 6 / (h * h)},
				       {6 / (h * h), 4 / h, -6 / (h * h), 2 / h},
				       {-12 / (h * h * h), -6 / (h * h), 12 / (h * h * h), -6 / (h * h)},
				       {6 / (h * h), 2 / h, -6 / (h * h), 4 / h}};
		// The second argument of node selects the value (0) or the slope (1), in the same order as
		// the rows of B.
		int idx[4] = {node(k, 0), node(k, 1), node(k + 1, 0), node(k + 1, 1)};
		for (int r = 0; r < 4; r++) {
			for (int c = 0; c < 4; c++) {
				// An inner location is the right end of one interval and the left end of the next,
				// so its elements are sums of two blocks. With equal spacing its value-slope
				// element is -6/h^2 + 6/h^2 = 0, while the two value terms add to 24/h^3.
				a[idx[r] + (size_t) idx[c] * N] += p * B[r][c];
			}
		}
	}
	return a;
}

std::vector<double> random_positions(int n, std::mt19937 &rng)
{
	// Steps of at least 0.2 keep the positions strictly increasing, so no interval length used as
	// a divisor is zero.
	std::uniform_real_distribution<double> u(0.2, 2.0);
	std::vector<double> x(n);
	// The start away from 0 makes sure that only differences of positions enter the result.
	x[0] = -1.3;
	for (int i = 1; i < n; i++) {
		x[i] = x[i - 1] + u(rng);
	}
	return x;
}

struct Graph {
	// Filled by the graph makers through its address. It must start as NULL, as a maker that
	// refuses its definition leaves it untouched and the destructor still runs.
	Pronvek_graph_tp *g = NULL;
	~Graph() { Pronvek_free_graph(g); }
};

// ---------------------------------------------------------------------------

TEST(PrecSource, FirstSetSourceWins)
{
	// The four values are distinct, so the result tells which source was read. Except for fixed
	// they are stored as logarithms: log(5) must come back as 5.
	double fixed = 3.0, lg = log(5.0), slot0 = log(7.0), slot1 = log(11.0);
	double *omp[2] = {&slot0, &slot1};
	struct {
		const char *label;
		double *fixed, *log_value;
		double **log_omp;
		double expect;
	} cases[] = {
	    {"fixed over the others", &fixed, &lg, omp, 3.0},
	    {"log over the table", NULL, &lg, omp, 5.0},
	    {"the table", NULL, NULL, omp, 7.0},
	    {"none", NULL, NULL, NULL, 1.0},
	};
	for (const auto &c : cases) {
		EXPECT_NEAR(Pronvek_prec_source(c.fixed, c.log_value, c.log_omp), c.expect, 1e-12) << c.label;
	}

	// each thread reads the slot of its own thread id
	double got[2] = {0, 0};
#pragma omp parallel num_threads(2)
	{
		int t = omp_get_thread_num();
		Pronvek_thread_id = t;
		got[t] = Pronvek_prec_source(NULL, NULL, omp);
		// Puts the thread id back to 0, since the calling thread goes on to run other tests that
		// read it.
		Pronvek_thread_id = 0;
	}
	// If only one thread is available the second slot of got may still hold its initial 0.
	if (omp_get_max_threads() >= 2) {
		EXPECT_NEAR(got[1], 11.0, 1e-12);
	}
	EXPECT_NEAR(got[0], 7.0, 1e-12);
}

TEST(Rw, ModelsApplyPrecisionAndScale)
{
	double prec = 2.5, scale = 0.4, lg = log(3.0);
	// The empty braces zero every field, so sources and scales that are not set below stay NULL.
	Pronvek_rwdef_tp rw = {};
	rw.n = 6, rw.order = 1, rw.prec = &prec, rw.prec_scale = &scale;
	Pronvek_crwdef_tp crw = {};
	crw.n = 6, crw.order = 1, crw.log_prec = &lg, crw.prec_scale = &scale;
	Pronvek_rw2ddef_tp rw2d = {};
	rw2d.nrow = 5, rw2d.ncol = 5, rw2d.order = 2, rw2d.cyclic = 1, rw2d.prec = &prec;

	// The unscaled elements are 2 on the diagonal of a first-order walk and -1 beside it, and 20
	// on the torus. With precision 2.5 and scale 0.4 the first becomes 2 * 2.5 * 0.4 = 2; the
	// second takes its precision 3 from the logarithm.
	EXPECT_NEAR(Pronvek_rw(2, 2, &rw), 2.0 * 2.5 * 0.4, 1e-14);
	EXPECT_NEAR(Pronvek_crw(2, 3, &crw), -3.0 * 0.4, 1e-14);
	EXPECT_NEAR(Pronvek_rw2d(0, 0, &rw2d), 20.0 * 2.5, 1e-13);
	// The first call on this lattice ran with a NULL scale and expects no scaling; only now does
	// 0.4 enter.
	rw2d.prec_scale = &scale;
	EXPECT_NEAR(Pronvek_rw2d(0, 0, &rw2d), 20.0 * 2.5 * 0.4, 1e-13);
}

TEST(Rw, LineWalksEqualTheirDifferenceMatrices)
{
	double prec = 1.7;
	for (int order = 1; order <= 2; order++) {
		for (int cyclic = 0; cyclic <= 1; cyclic++) {
			// The small sizes are the delicate ones: lines too short for a single difference, and
			// circles where both neighbours of a node are the same node or the node itself.
			for (int n = 1; n <= 9; n++) {
				Pronvek_rwdef_tp def = {};
				def.n = n, def.order = order, def.cyclic = cyclic, def.prec = &prec;
				Graph g;
				ASSERT_EQ(Pronvek_make_rw_graph(&g.g, &def), 0);
				lmat truth = dtd(line_diffs(order, n, cyclic), n, prec);
				std::string label = "order " + std::to_string(order) + " cyclic " + std::to_string(cyclic) +
						    " n " + std::to_string(n);
				EXPECT_TRUE(graph_covers(g.g, truth)) << label;
				// The unscaled elements are small integers, so only the rounding of their product
				// with prec is left and the bound can be this tight.
				EXPECT_LT(rel_diff(matrix_of(Pronvek_rw, &def, g.g), truth), 1e-15) << label;
			}
		}
	}

	// order 0: the weights on the diagonal, nothing else
	double w[4] = {0.5, 2.0, 1.0, 4.0};
	Pronvek_rwdef_tp def = {};
	def.n = 4, def.order = 0, def.prec = &prec, def.weights = w;
	// No graph is involved here, so all 16 pairs are asked and the zeros off the diagonal are
	// checked directly.
	for (int i = 0; i < 4; i++) {
		for (int j = 0; j < 4; j++) {
			EXPECT_DOUBLE_EQ(Pronvek_rw(i, j, &def), i == j ? w[i] * prec : 0.0);
		}
	}
}

TEST(Rw, UnsupportedCombinationsReportAndGiveNaN)
{
	struct {
		const char *label;
		Pronvek_Qfunc_tp *Q;
		int order, cyclic, layout;
		const char *msg;
	} cases[] = {
	    {"cyclic walk of order 3", Pronvek_rw, 3, 1, 0, "Condition `1 == 0' is not TRUE"},
	    {"walk of order 3", Pronvek_rw, 3, 0, 0, "Condition `1 == 0' is not TRUE"},
	    {"walk of negative order", Pronvek_rw, -1, 0, 0, "Condition `1 == 0' is not TRUE"},
	    {"continuous walk of order 3", Pronvek_crw, 3, 0, 0, "Condition `1 == 0' is not TRUE"},
	    {"continuous walk of an unknown layout", Pronvek_crw, 2, 0, 5, "Condition `0 == 1' is not TRUE"},
	};
	for (const auto &c : cases) {
		// Both definitions are filled from the case, and arg then picks the one that c.Q expects
		// behind its void pointer.
		Pronvek_rwdef_tp rw = {};
		rw.n = 10, rw.order = c.order, rw.cyclic = c.cyclic;
		Pronvek_crwdef_tp crw = {};
		crw.n = 10, crw.order = c.order, crw.layout = c.layout;
		void *arg = (c.Q == Pronvek_rw ? (void *) &rw : (void *) &crw);
		// Created anew for each case, so the last code and message belong to this call and not to
		// an earlier case.
		captured_errors errors;
		EXPECT_TRUE(std::isnan(c.Q(4, 5, arg))) << c.label;
		EXPECT_EQ(errors.last_code(), Pronvek_ERR_INTERNAL) << c.label;
		// The expected text quotes the condition tested in the library, so rewriting that
		// condition there also means changing it here.
		EXPECT_EQ(errors.last_msg(), c.msg) << c.label;
	}

	// the graph maker of the continuous walk refuses them too
	Pronvek_crwdef_tp crw = {};
	crw.n = 10, crw.order = 2, crw.layout = 5;
	Graph g;
	captured_errors errors;
	EXPECT_EQ(Pronvek_make_crw_graph(&g.g, &crw), Pronvek_ERR_INTERNAL);
	EXPECT_EQ(g.g, nullptr);
}

TEST(Crw, OrdersOneAndTwoWithPositions)
{
	std::mt19937 rng(7);
	double prec = 0.8;
	for (int order = 1; order <= 2; order++) {
		for (int n : {1, 2, 3, 4, 5, 9}) {
			std::vector<double> x = random_positions(n, rng);
			// A new definition per size, because the tables kept in def.work belong to one set of
			// positions.
			Pronvek_crwdef_tp def = {};
			def.n = n, def.order = order, def.prec = &prec, def.position = x.data();
			Graph g;
			ASSERT_EQ(Pronvek_make_crw_graph(&g.g, &def), 0);
			lmat truth = crw_truth(order, x, prec);
			std::string label = "order " + std::to_string(order) + " n " + std::to_string(n);
			EXPECT_TRUE(graph_covers(g.g, truth)) << label;
			EXPECT_LT(rel_diff(matrix_of(Pronvek_crw, &def, g.g), truth), 1e-13) << label;
			// Evaluating with positions leaves tables on the definition, and the caller has to
			// free them.
			Free(def.work);
		}
	}
}

TEST(Crw, UnitPositionsGiveThePlainWalkAndScalingFollowsThePowerOfT)
{
	for (int order = 1; order <= 2; order++) {
		for (int n = 2; n <= 8; n++) {
			std::vector<double> x(n), xt(n);
			double t = 2.5;
			for (int i = 0; i < n; i++) {
				// x holds unit spacing; xt holds the same points stretched by t.
				x[i] = i, xt[i] = t * i;
			}
			Pronvek_rwdef_tp rw = {};
			rw.n = n, rw.order = order;
			Pronvek_crwdef_tp plain = {}, unit = {}, scaled = {};
			plain.n = unit.n = scaled.n = n;
			plain.order = unit.order = scaled.order = order;
			unit.position = x.data();
			scaled.position = xt.data();
			// First-order elements go as 1/h and second-order ones as 1/h^3, so stretching by 2.5
			// divides them by 2.5 or by 15.625.
			double power = (order == 2 ? t * t * t : t);
			for (int i = 0; i < n; i++) {
				// Elements further than order from the diagonal are zero, so only the band is
				// compared.
				for (int j = std::max(0, i - order); j <= std::min(n - 1, i + order); j++) {
					double q = Pronvek_rw(i, j, &rw);
					// Exact equality is intended: unit spacing, given or implied, must reproduce
					// the integer elements of the plain walk without rounding.
					EXPECT_EQ(Pronvek_crw(i, j, &unit), q) << "order " << order << " n " << n;
					EXPECT_EQ(Pronvek_crw(i, j, &plain), q) << "order " << order << " n " << n;
					// The tolerance is relative to q, so where q is 0 the scaled element has to be
					// exactly 0 as well.
					EXPECT_NEAR(Pronvek_crw(i, j, &scaled), q / power, 1e-13 * fabs(q));
				}
			}
			// plain has no positions and is therefore not freed.
			Free(unit.work);
			Free(scaled.work);
		}
	}
}

TEST(Crw, SlopeLayoutsAssembleTheIntervalBlocks)
{
	std::mt19937 rng(11);
	double prec = 1.3;
	for (int layout : {Pronvek_CRW_LAYOUT_PAIRS, Pronvek_CRW_LAYOUT_SPLIT}) {
		for (int n : {1, 2, 3, 6}) {
			for (int with_positions = 0; with_positions <= 1; with_positions++) {
				std::vector<double> x = random_positions(n, rng);
				// The reference needs positions in both cases; without given ones the function has
				// to act as if they were 0, 1, 2 and so on.
				if (!with_positions) {
					for (int i = 0; i < n; i++) {
						x[i] = i;
					}
				}
				Pronvek_crwdef_tp def = {};
				def.n = n, def.order = 2, def.layout = layout, def.prec = &prec;
				def.position = (with_positions ? x.data() : NULL);
				Graph g;
				ASSERT_EQ(Pronvek_make_crw_graph(&g.g, &def), 0);
				ASSERT_EQ(g.g->n, 2 * n);
				// The lambdas spell out the two numberings. For n = 6 the slope of location 2 is
				// node 2 * 2 + 1 = 5 in pairs and node 2 + 6 = 8 when split.
				lmat truth = (layout == Pronvek_CRW_LAYOUT_PAIRS
						  ? slopes_truth(x, [](int k, int s) { return 2 * k + s; }, prec)
						  : slopes_truth(x, [n](int k, int s) { return k + s * n; }, prec));
				std::string label = "layout " + std::to_string(layout) + " n " + std::to_string(n) +
						    (with_positions ? " with positions" : "");
				EXPECT_TRUE(graph_covers(g.g, truth)) << label;
				EXPECT_LT(rel_diff(matrix_of(Pronvek_crw, &def, g.g), truth), 1e-13) << label;
				Free(def.work);
			}
		}
	}

	// value-slope entries of one location with equal spacings h
	int n = 6;
	// Multiples of 0.5 are exact in binary, so the spacings are exactly equal and the inner
	// elements can cancel to a true 0.
	double h = 0.5;
	std::vector<double> x(n);
	for (int i = 0; i < n; i++) {
		x[i] = 3.0 + h * i;
	}
	Pronvek_crwdef_tp def = {};
	def.n = n, def.order = 2, def.layout = Pronvek_CRW_LAYOUT_SPLIT, def.prec = &prec, def.position = x.data();
	// The first location is only a left end and the last only a right end, so one term remains
	// with opposite signs: 6 * 1.3 / 0.25 = 31.2 and -31.2. The second call also asks below the
	// diagonal.
	EXPECT_NEAR(Pronvek_crw(0, n, &def), 6.0 * prec / (h * h), 1e-12);
	EXPECT_NEAR(Pronvek_crw(2 * n - 1, n - 1, &def), -6.0 * prec / (h * h), 1e-12);
	for (int k = 1; k < n - 1; k++) {
		EXPECT_EQ(Pronvek_crw(k, n + k, &def), 0.0) << k;
	}
	Free(def.work);
}

TEST(Crw, ConcurrentFirstCallsShareOneSetOfTables)
{
	std::mt19937 rng(3);
	int n = 200;
	std::vector<double> x = random_positions(n, rng);
	Pronvek_crwdef_tp def = {};
	def.n = n, def.order = 2, def.position = x.data();
	// Results are collected first and compared after the parallel loop, so all assertions run on
	// one thread. Three elements are asked per row: the diagonal and the next two.
	std::vector<double> got(3 * n);
#pragma omp parallel for num_threads(8) schedule(static, 1)
	// Chunks of one iteration give neighbouring values of k to different threads, so the first
	// calls overlap while def.work is still NULL.
	for (int k = 0; k < 3 * n; k++) {
		// Near the end the column is clamped: k = 599 gives i = 199 and j = 199 instead of 201, so
		// the last element is simply asked again.
		int i = k / 3, j = std::min(n - 1, i + k % 3);
		got[k] = Pronvek_crw(i, j, &def);
	}
	ASSERT_NE(def.work, nullptr);
	lmat truth = crw_truth(2, x);
	for (int k = 0; k < 3 * n; k++) {
		int i = k / 3, j = std::min(n - 1, i + k % 3);
		EXPECT_NEAR(got[k], (double) truth[i + (size_t) j * n], 1e-12 * (1 + fabsl(truth[i + (size_t) j * n])));
	}
	Free(def.work);
}

TEST(Rw2d, FreeBoundaryDiagonalOnFiveByFive)
{
	double prec = 2.0;
	Pronvek_rw2ddef_tp def = {};
	def.nrow = 5, def.ncol = 5, def.order = 2, def.prec = &prec;
	// The values add the squared coefficients of the differences that touch a node. Next to a
	// corner on an edge it is 4 + 1 along the edge, 1 across it and 2 * 2 from two squares,
	// together 10. Diagonally inside a corner it is 5 + 5 + 8 = 18.
	struct {
		const char *label;
		int u, v;
		double value;
	} cases[] = {
	    {"corner", 0, 0, 4}, {"corner", 4, 4, 4}, {"next to a corner along an edge", 1, 0, 10},
	    {"next to a corner along an edge", 0, 3, 10}, {"diagonally inside a corner", 1, 1, 18},
	    {"diagonally inside a corner", 3, 3, 18}, {"middle of an edge", 2, 0, 11}, {"middle of an edge", 4, 2, 11},
	    {"one step inside the middle of an edge", 2, 1, 19}, {"one step inside the middle of an edge", 3, 2, 19},
	    {"centre", 2, 2, 20},
	};
	for (const auto &c : cases) {
		// Column-wise numbering with 5 rows: u = 3, v = 2 is node 13.
		int k = c.u + 5 * c.v;
		EXPECT_DOUBLE_EQ(Pronvek_rw2d(k, k, &def), c.value * prec) << c.label;
	}
}

TEST(Rw2d, LatticesEqualTheirDifferenceMatrices)
{
	double prec = 1.5;
	struct {
		int nrow, ncol, cyclic, boundary;
	} cases[] = {
	    {5, 5, 0, 0}, {4, 6, 0, 0}, {7, 5, 0, 0}, {3, 3, 0, 0}, {2, 5, 0, 0}, {1, 4, 0, 0},
	    {5, 6, 1, 0}, {6, 5, 1, 1}, {3, 4, 1, 0}, {2, 2, 1, 0}, {5, 5, 0, 1}, {3, 6, 0, 1},
	};
	lstencil::stencil zero_stencil = lstencil::power(4.0L, 2);
	for (const auto &c : cases) {
		Pronvek_rw2ddef_tp def = {};
		def.nrow = c.nrow, def.ncol = c.ncol, def.order = 2, def.cyclic = c.cyclic, def.boundary = c.boundary;
		def.prec = &prec;
		int n = c.nrow * c.ncol;
		// The boundary setting counts only without wrapping; the 6 x 5 torus with boundary 1 is
		// compared with the ordinary torus.
		bool zero = (!c.cyclic && c.boundary == Pronvek_RW2D_BOUNDARY_ZERO);
		lmat truth;
		if (zero) {
			truth.assign((size_t) n * n, 0.0L);
			for (int i = 0; i < n; i++) {
				for (int j = 0; j < n; j++) {
					// An element depends only on the row and column offsets of the two nodes.
					// Parts of the stencil that reach over the edge are dropped, not wrapped or
					// folded back.
					truth[i + (size_t) j * n] = prec * zero_stencil.at(i % c.nrow - j % c.nrow, i / c.nrow - j / c.nrow);
				}
			}
		} else {
			truth = dtd(lattice_diffs(c.nrow, c.ncol, c.cyclic), n, prec);
		}
		Graph g;
		ASSERT_EQ(Pronvek_make_rw2d_graph(&g.g, &def), 0);
		std::string label = std::to_string(c.nrow) + " x " + std::to_string(c.ncol) +
				    (c.cyclic ? " torus" : (zero ? " zero boundary" : " free boundary"));
		EXPECT_TRUE(graph_covers(g.g, truth)) << label;
		lmat q = matrix_of(Pronvek_rw2d, &def, g.g);
		EXPECT_LT(rel_diff(q, truth), 1e-15) << label;

		if (zero) {
			// 20 p on the whole diagonal, positive definite
			dense::mat L;
			// The factorisation succeeds only for a positive definite matrix. It is not tried for
			// the other lattices, since constants are in their null space.
			EXPECT_TRUE(dense::cholesky(q, n, L)) << label;
			for (int i = 0; i < n; i++) {
				EXPECT_EQ(q[i + (size_t) i * n], 20.0L * prec) << label;
			}
		} else if (!c.cyclic && c.nrow >= 2 && c.ncol >= 2) {
			// rows sum to 0 and the coordinate trends are in the null space
			for (int i = 0; i < n; i++) {
				// Row i times the constant vector, the row index and the column index. Second and
				// mixed differences of all three vanish, so each sum has to be 0 up to rounding.
				long double s1 = 0, su = 0, sv = 0;
				for (int j = 0; j < n; j++) {
					s1 += q[i + (size_t) j * n];
					su += q[i + (size_t) j * n] * (j % c.nrow);
					sv += q[i + (size_t) j * n] * (j / c.nrow);
				}
				EXPECT_NEAR((double) s1, 0.0, 1e-12) << label;
				EXPECT_NEAR((double) su, 0.0, 1e-12) << label;
				EXPECT_NEAR((double) sv, 0.0, 1e-12) << label;
			}
		}
	}
}

TEST(Rw2d, PrunedGraphKeepsTwelveNeighboursInside)
{
	Pronvek_rw2ddef_tp def = {};
	def.nrow = 7, def.ncol = 8, def.order = 2;
	Graph g;
	ASSERT_EQ(Pronvek_make_rw2d_graph(&g.g, &def), 0);
	EXPECT_EQ(gfix::check_prepared(g.g), "");
	for (int k = 0; k < g.g->n; k++) {
		int u = k % 7, v = k / 7;
		// At least two steps from every edge the full pattern fits: four direct neighbours, four
		// diagonal ones and four at distance two, in total 12. On 7 x 8 that means rows 2 to 4 and
		// columns 2 to 5.
		if (u >= 2 && u <= 4 && v >= 2 && v <= 5) {
			EXPECT_EQ(g.g->nnbs[k], 12) << "node " << k;
		}
		// only the non-zeros remain
		for (int m = 0; m < g.g->nnbs[k]; m++) {
			EXPECT_NE(Pronvek_rw2d(k, g.g->nbs[k][m], &def), 0.0);
		}
	}
}

// ---------------------------------------------------------------------------
// Scaling

// exp(sum w_i log S_ii / sum w_i); plain mean for empty w.
long double geo_mean_diag(const lmat &S, int n, const std::vector<long double> &w = {})
{
	long double s = 0, ws = 0;
	for (int i = 0; i < n; i++) {
		long double wi = (w.empty() ? 1.0L : w[i]);
		// Averaging logarithms gives the geometric mean: variances 0.5 and 2 with equal weights
		// give exp(0) = 1. Dividing by the sum of weights means they need not add up to 1.
		s += wi * logl(S[i + (size_t) i * n]);
		ws += wi;
	}
	return expl(s / ws);
}

// The scalers' variances are exact up to rounding, which grows with the
// condition number of the walk: about n^2 for first-order walks and n^4 for
// second-order ones (some 1e-11 at the sizes here). Proper models are order 0.
double tolerance(int order)
{
	// The order also selects the bound for lattices: their test passes 2 for singular matrices and
	// 0 for the zero boundary.
	return order <= 1 ? 1e-12 : 1e-9;
}

TEST(RwScale, FactorIsTheGeometricMeanOfConstrainedVariances)
{
	struct {
		const char *label;
		int order, cyclic, n;
	} cases[] = {
	    {"first order", 1, 0, 60}, {"first order cyclic", 1, 1, 71}, {"second order", 2, 0, 40},
	    {"second order cyclic", 2, 1, 50},
	};
	for (const auto &c : cases) {
		double prec = 4.0;
		Pronvek_rwdef_tp def = {};
		def.n = c.n, def.order = c.order, def.cyclic = c.cyclic, def.prec = &prec;
		ASSERT_EQ(Pronvek_rw_scale(&def), 0) << c.label;
		ASSERT_NE(def.prec_scale, nullptr);
		double factor = *def.prec_scale;

		// The constraints span the null space of the walk, without which its covariance would not
		// exist. Constants belong to it in each case here; the linear trend only for the
		// second-order line, because a trend does not close on a circle.
		rows A(1, std::vector<long double>(c.n, 1.0L));
		if (c.order == 2 && !c.cyclic) {
			std::vector<long double> trend(c.n);
			for (int i = 0; i < c.n; i++) {
				// Shifting the trend leaves the constraint space unchanged, as the constant vector
				// is already in it.
				trend[i] = i - 0.5L * c.n;
			}
			A.push_back(trend);
		}
		// Built with the factor alone, not with prec = 4. Multiplying Q by c divides the variances
		// by c, so a walk whose variances have geometric mean 3 needs the factor 3 to reach 1.
		lmat Q = dtd(line_diffs(c.order, c.n, c.cyclic), c.n, factor);
		EXPECT_NEAR((double) geo_mean_diag(constrained_cov(Q, c.n, A), c.n), 1.0, tolerance(c.order)) << c.label;

		// a second call gives a new pointer to the same factor; the precision plays no part
		double *first = def.prec_scale;
		def.prec = NULL;
		ASSERT_EQ(Pronvek_rw_scale(&def), 0);
		EXPECT_NE(def.prec_scale, first);
		EXPECT_NEAR(*def.prec_scale, factor, 1e-12 * factor) << c.label;
		Free(first);
		Free(def.prec_scale);
	}

	// independent nodes: exp(mean log 1/(w_i + delta))
	double w[5] = {0.5, 1.0, 2.0, 8.0, 0.25};
	Pronvek_rwdef_tp def = {};
	def.n = 5, def.order = 0, def.weights = w;
	ASSERT_EQ(Pronvek_rw_scale(&def), 0);
	// Omitting delta would move the factor by about 2.4e-12, far more than the tolerance of 1e-14,
	// so the check does notice it.
	long double s = 0, delta = ldexpl(1.0L, -39);
	for (double wi : w) {
		s += logl(1.0L / (wi + delta));
	}
	EXPECT_NEAR(*def.prec_scale, (double) expl(s / 5), 1e-14);
	Free(def.prec_scale);
}

TEST(RwScale, ContinuousWalkUsesTrapezoidWeights)
{
	std::mt19937 rng(5);
	for (int order = 1; order <= 2; order++) {
		for (int with_positions = 0; with_positions <= 1; with_positions++) {
			int n = 50;
			std::vector<double> x = random_positions(n, rng);
			if (!with_positions) {
				for (int i = 0; i < n; i++) {
					x[i] = i;
				}
			}
			Pronvek_crwdef_tp def = {};
			def.n = n, def.order = order, def.position = (with_positions ? x.data() : NULL);
			ASSERT_EQ(Pronvek_crw_scale(&def), 0);
			ASSERT_NE(def.prec_scale, nullptr);
			// Scaling must not leave tables on the caller's definition, so this test has only the
			// factor to free.
			EXPECT_EQ(def.work, nullptr);

			std::vector<long double> w(n);
			for (int i = 0; i < n; i++) {
				// Half the distance between the two neighbours, with the index clamped at the
				// ends. Unit spacing gives 0.5, 1, ..., 1, 0.5.
				w[i] = 0.5L * ((long double) x[std::min(i + 1, n - 1)] - x[std::max(i - 1, 0)]);
			}
			rows A(1, w);
			if (order == 2) {
				std::vector<long double> W(n);
				long double run = 0;
				for (int i = 0; i < n; i++) {
					// The running sum of the weights takes the place of the linear trend: at unit
					// spacing it is 0.5, 1.5, 2.5 and so on, ending at n - 1.
					W[i] = (run += w[i]);
				}
				A.push_back(W);
			}
			lmat Q = crw_truth(order, x, *def.prec_scale);
			// The same weights serve twice, in the constraints and in the mean of the log
			// variances.
			EXPECT_NEAR((double) geo_mean_diag(constrained_cov(Q, n, A), n, w), 1.0, tolerance(order))
			    << "order " << order << (with_positions ? " with positions" : "");
			Free(def.prec_scale);
		}
	}

	// equally spaced first-order walks: the end nodes weigh one half in the
	// continuous version, so the two factors differ
	Pronvek_rwdef_tp rw = {};
	rw.n = 8, rw.order = 1;
	Pronvek_crwdef_tp crw = {};
	crw.n = 8, crw.order = 1;
	ASSERT_EQ(Pronvek_rw_scale(&rw), 0);
	ASSERT_EQ(Pronvek_crw_scale(&crw), 0);
	EXPECT_GT(fabs(*rw.prec_scale - *crw.prec_scale), 1e-3);
	Free(rw.prec_scale);
	Free(crw.prec_scale);
}

TEST(RwScale, LatticeFactors)
{
	struct {
		const char *label;
		int nrow, ncol, cyclic, boundary;
	} cases[] = {
	    {"torus", 10, 9, 1, 0},
	    {"torus whatever the boundary", 8, 8, 1, 1},
	    {"free boundary", 10, 9, 0, 0},
	    {"zero boundary", 6, 5, 0, 1},
	};
	for (const auto &c : cases) {
		Pronvek_rw2ddef_tp def = {};
		def.nrow = c.nrow, def.ncol = c.ncol, def.order = 2, def.cyclic = c.cyclic, def.boundary = c.boundary;
		ASSERT_EQ(Pronvek_rw2d_scale(&def), 0) << c.label;
		int n = c.nrow * c.ncol;
		// Stays empty for the zero boundary: that matrix is positive definite and needs no
		// constraint, and the stricter tolerance applies.
		rows A;
		lmat Q;
		if (!c.cyclic && c.boundary == Pronvek_RW2D_BOUNDARY_ZERO) {
			lstencil::stencil st = lstencil::power(4.0L, 2);
			Q.assign((size_t) n * n, 0.0L);
			for (int i = 0; i < n; i++) {
				for (int j = 0; j < n; j++) {
					Q[i + (size_t) j * n] = *def.prec_scale * st.at(i % c.nrow - j % c.nrow, i / c.nrow - j / c.nrow);
				}
			}
		} else {
			Q = dtd(lattice_diffs(c.nrow, c.ncol, c.cyclic), n, *def.prec_scale);
			A.push_back(std::vector<long double>(n, 1.0L));
			// On the torus only constants are in the null space. The free lattice adds the trends
			// along both coordinates, so it has three constraints.
			if (!c.cyclic) {
				std::vector<long double> u(n), v(n);
				for (int i = 0; i < n; i++) {
					u[i] = i % c.nrow - 0.5L * c.nrow, v[i] = i / c.nrow - 0.5L * c.ncol;
				}
				A.push_back(u);
				A.push_back(v);
			}
		}
		EXPECT_NEAR((double) geo_mean_diag(constrained_cov(Q, n, A), n), 1.0, tolerance(A.empty() ? 0 : 2)) << c.label;
		Free(def.prec_scale);
	}
}

TEST(RwScale, RefusedDefinitions)
{
	captured_errors errors;

	// no scaling is defined for the slope layouts
	for (int layout : {Pronvek_CRW_LAYOUT_PAIRS, Pronvek_CRW_LAYOUT_SPLIT}) {
		Pronvek_crwdef_tp crw = {};
		crw.n = 6, crw.order = 2, crw.layout = layout;
		EXPECT_EQ(Pronvek_crw_scale(&crw), Pronvek_ERR_NOT_IMPL);
		// A refused definition keeps its NULL factor, so there is nothing to free in this test.
		EXPECT_EQ(crw.prec_scale, nullptr);
		EXPECT_EQ(errors.last_code(), Pronvek_ERR_NOT_IMPL);
	}

	// too few nodes for the order
	Pronvek_rwdef_tp rw = {};
	// One second difference takes three nodes, so two nodes leave nothing to scale.
	rw.n = 2, rw.order = 2;
	EXPECT_EQ(Pronvek_rw_scale(&rw), Pronvek_ERR_PARAM);
	EXPECT_EQ(rw.prec_scale, nullptr);
	Pronvek_rw2ddef_tp rw2d = {};
	// A single row is refused for scaling, although the lattice test above builds the graph and
	// matrix of a 1 x 4 lattice.
	rw2d.nrow = 1, rw2d.ncol = 5, rw2d.order = 2;
	EXPECT_EQ(Pronvek_rw2d_scale(&rw2d), Pronvek_ERR_PARAM);
	EXPECT_EQ(rw2d.prec_scale, nullptr);
}

TEST(RwScaleDeathTest, UnsupportedOrdersStop)
{
	// Unlike the refusals above, which return an error code, an unsupported order ends the
	// process. EXPECT_DEATH runs each call in a child process and looks for the word in its error
	// output, so the three checks do not disturb one another.
	Pronvek_rwdef_tp rw = {};
	rw.n = 8, rw.order = 3;
	EXPECT_DEATH(Pronvek_rw_scale(&rw), "Assertion");
	Pronvek_crwdef_tp crw = {};
	crw.n = 8, crw.order = 0;
	EXPECT_DEATH(Pronvek_crw_scale(&crw), "Assertion");
	Pronvek_rw2ddef_tp rw2d = {};
	rw2d.nrow = 4, rw2d.ncol = 4, rw2d.order = 1;
	EXPECT_DEATH(Pronvek_rw2d_scale(&rw2d), "Assertion");
}

} // namespace
