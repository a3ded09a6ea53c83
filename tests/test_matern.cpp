/*
 * Checks the precision entries and the neighbour graph of a two-dimensional lattice Matern model
 * against powers of the lattice operator aI - S. For a torus the reference comes from repeated
 * dense products, for a bounded lattice from a stencil that depends on the offset between nodes
 * alone. Each test fills a definition struct, which holds pointers to the caller's parameters,
 * builds the graph from it and then evaluates single entries. Node (row, column) has the index row
 * + column * nrow throughout. The last test covers smoothness values that are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "captured-errors.h"
#include "graph_fixtures.h"
#include "lattice_stencil.h"
#include "matern.h"

namespace {

struct Graph {
	// The destructor frees the graph when an ASSERT ends a test early, and it also runs with g
	// still NULL after a refused build.
	Pronvek_graph_tp *g = NULL;
	~Graph() { Pronvek_free_graph(g); }
};

// kappa = sqrt(8 nu) / r, a = 4 + kappa^2, f = kappa^(-2 nu) / (4 pi nu).
struct scales {
	long double kappa, a, f;
};
scales scales_of(int nu, long double r)
{
	scales s;
	s.kappa = sqrtl(8.0L * nu) / r;
	s.a = 4.0L + s.kappa * s.kappa;
	s.f = powl(s.kappa, -2.0L * nu) / (4.0L * 3.14159265358979323846264338327950288L * nu);
	return s;
}

// (aI - S)^k on an nrow x ncol torus, S the sum of the four unit shifts, by
// repeated dense products.
std::vector<long double> torus_power(int nrow, int ncol, long double a, int k)
{
	int n = nrow * ncol;
	std::vector<long double> base((size_t) n * n, 0.0L), out((size_t) n * n, 0.0L);
	for (int u = 0; u < nrow; u++) {
		for (int v = 0; v < ncol; v++) {
			int i = u + v * nrow;
			// Entries are accumulated rather than assigned because neighbours can coincide on a
			// small torus. With a single row both vertical shifts lead back to the node itself, so
			// its diagonal becomes a - 2.
			base[i + (size_t) i * n] += a;
			int nb[4] = {(u + 1) % nrow + v * nrow, (u + nrow - 1) % nrow + v * nrow, u + ((v + 1) % ncol) * nrow,
				     u + ((v + ncol - 1) % ncol) * nrow};
			for (int j : nb) {
				base[i + (size_t) j * n] -= 1.0L;
			}
		}
	}
	for (int i = 0; i < n; i++) {
		// The identity is the zeroth power; each step below multiplies by the base once more.
		out[i + (size_t) i * n] = 1.0L;
	}
	for (int step = 0; step < k; step++) {
		std::vector<long double> next((size_t) n * n, 0.0L);
		for (int j = 0; j < n; j++) {
			for (int l = 0; l < n; l++) {
				for (int i = 0; i < n; i++) {
					next[i + (size_t) j * n] += out[i + (size_t) l * n] * base[l + (size_t) j * n];
				}
			}
		}
		out = next;
	}
	return out;
}

TEST(Matern, EqualsThePowerOfTheLatticeOperator)
{
	double prec = 1.7;
	struct {
		int nrow, ncol, nu, cyclic;
		double range;
	} cases[] = {
	    {13, 12, 1, 0, 1.41421356237309505}, {13, 13, 2, 0, 3.7}, {14, 13, 3, 0, 5.0}, {9, 9, 1, 1, 2.0},
	    {9, 10, 3, 1, 4.0}, {4, 5, 2, 1, 2.5}, {3, 3, 1, 1, 1.0}, {5, 6, 3, 1, 3.0}, {1, 7, 2, 1, 2.0},
	    {3, 4, 2, 0, 2.0},
	};
	for (const auto &c : cases) {
		Pronvek_matern2ddef_tp def = {};
		def.nrow = c.nrow, def.ncol = c.ncol, def.nu = c.nu, def.cyclic = c.cyclic;
		// The range is passed by its logarithm here and directly in the next test, so both ways of
		// setting it are exercised.
		double log_range = log(c.range);
		def.prec = &prec, def.log_range = &log_range;
		scales sc = scales_of(c.nu, c.range);
		int n = c.nrow * c.ncol;
		std::vector<long double> truth;
		if (c.cyclic) {
			truth = torus_power(c.nrow, c.ncol, sc.a, c.nu + 1);
		} else {
			// Near the edge of a bounded lattice the stencil is simply cut off: an entry depends
			// on the offset of the two nodes and gets no boundary correction.
			lstencil::stencil st = lstencil::power(sc.a, c.nu + 1);
			truth.assign((size_t) n * n, 0.0L);
			for (int i = 0; i < n; i++) {
				for (int j = 0; j < n; j++) {
					truth[i + (size_t) j * n] = st.at(i % c.nrow - j % c.nrow, i / c.nrow - j / c.nrow);
				}
			}
		}
		Graph g;
		ASSERT_EQ(Pronvek_make_matern2d_graph(&g.g, &def), 0);
		std::string label = std::to_string(c.nrow) + " x " + std::to_string(c.ncol) + " nu " + std::to_string(c.nu) +
				    (c.cyclic ? " torus" : " bounded");
		long double scale = 1.0L;
		for (long double t : truth) {
			// The largest entry, or 1 if that is larger, sets the tolerance, so small entries
			// formed by cancellation are not held to a relative error.
			scale = std::max(scale, fabsl(t));
		}
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				long double expect = prec * sc.f * truth[i + (size_t) j * n];
				// Entries are evaluated on the diagonal and along graph edges. Anywhere else the
				// reference must be exactly zero, so an edge missing from the graph makes the test
				// fail.
				if (i == j || Pronvek_is_neighb(i, j, g.g)) {
					EXPECT_NEAR(Pronvek_matern2d(i, j, &def), (double) expect, 1e-13 * (double) (prec * sc.f * scale))
					    << label << " (" << i << ", " << j << ")";
				} else {
					EXPECT_EQ(truth[i + (size_t) j * n], 0.0L) << label << ": (" << i << ", " << j << ") missing";
				}
			}
		}
	}
}

TEST(Matern, StencilFiguresAndNeighbourCounts)
{
	// nu = 1, r = sqrt(2): kappa 2, a 8, f = 1/(16 pi)
	double r = sqrt(2.0);
	Pronvek_matern2ddef_tp def = {};
	def.nrow = 15, def.ncol = 15, def.nu = 1, def.range = &r;
	int centre = 7 + 7 * 15;
	double f = 1.0 / (16.0 * M_PI);
	// The square of aI - S has a^2 + 4 = 68 on the diagonal, the 4 coming from stepping out and
	// back, and -2a = -16 next to it. The precision pointer is left null here and acts as a factor
	// of 1.
	EXPECT_NEAR(Pronvek_matern2d(centre, centre, &def) / f, 68.0, 1e-12);
	EXPECT_NEAR(Pronvek_matern2d(centre, centre + 1, &def) / f, -16.0, 1e-12);

	struct {
		int nu, neighbours;
	} cases[] = {{1, 12}, {2, 24}, {3, 40}};
	// The neighbours are the lattice points within nu + 1 steps of the node. There are 2k(k + 1)
	// of them for k = nu + 1: 12, 24 and 40. The centre is 7 steps from the edge, so even k = 4
	// fits.
	for (const auto &c : cases) {
		double range = 2.3;
		def.nu = c.nu, def.range = &range;
		Graph g;
		ASSERT_EQ(Pronvek_make_matern2d_graph(&g.g, &def), 0);
		EXPECT_EQ(g.g->nnbs[centre], c.neighbours) << "nu " << c.nu;

		// far from the edges a node's stencil sums to kappa^(2 nu + 2)
		scales sc = scales_of(c.nu, range);
		// Each row of S sums to 4, so a full row of the power sums to (a - 4)^(nu + 1) = kappa^(2
		// nu + 2), provided no neighbour is cut off.
		long double sum = Pronvek_matern2d(centre, centre, &def);
		for (int k = 0; k < g.g->nnbs[centre]; k++) {
			sum += Pronvek_matern2d(centre, g.g->nbs[centre][k], &def);
		}
		EXPECT_NEAR((double) (sum / sc.f), (double) powl(sc.kappa, 2.0L * c.nu + 2), 1e-9) << "nu " << c.nu;
	}
}

TEST(Matern, SmoothnessOutsideOneToThreeIsRefused)
{
	Pronvek_matern2ddef_tp def = {};
	def.nrow = 5, def.ncol = 5;
	captured_errors errors;

	def.nu = 0;
	// The notice is printed by the first evaluation with nu = 0, so that evaluation has to fall
	// inside this capture. Both calls still record an error of their own.
	testing::internal::CaptureStdout();
	double q0 = Pronvek_matern2d(0, 0, &def);
	double q1 = Pronvek_matern2d(1, 1, &def);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(std::isnan(q0) && std::isnan(q1));
	EXPECT_EQ(errors.codes(), std::vector<int>({Pronvek_ERR_PARAM, Pronvek_ERR_PARAM}));
	EXPECT_EQ(errors.last_msg(), "Condition `0 == 1' is not TRUE");
	// the notice once per process
	size_t first = out.find("nu = 0 is not well-defined for the moment; sorry about that...");
	EXPECT_NE(first, std::string::npos);
	EXPECT_EQ(out.find("FIXME", out.find("FIXME") + 1), std::string::npos);

	errors.clear();
	def.nu = 4;
	testing::internal::CaptureStdout();
	EXPECT_TRUE(std::isnan(Pronvek_matern2d(0, 0, &def)));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(errors.last_code(), Pronvek_ERR_PARAM);
	// nu = 4 fails the range check, whereas nu = 0 passes it and is refused by a separate
	// condition, hence the different messages.
	EXPECT_EQ(errors.last_msg(), "Condition `arg->nu >= 0 && arg->nu <= 3' is not TRUE");

	for (int nu : {0, 4}) {
		def.nu = nu;
		Graph g;
		// The graph builder refuses the same values and returns the code, leaving the pointer
		// NULL.
		EXPECT_EQ(Pronvek_make_matern2d_graph(&g.g, &def), Pronvek_ERR_PARAM) << nu;
		EXPECT_EQ(g.g, nullptr);
	}
}

} // namespace
