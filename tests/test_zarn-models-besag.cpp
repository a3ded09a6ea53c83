// The Besag-type and convolution models: the scaling factor against the
// geometric mean of the diagonal of the dense Moore-Penrose inverse, the
// two-block and proper models' entries, and the first block of BYM, BYM2 and
// RW2DIID, conditioned on the structured block's null space, against the
// covariance of the sum of noise and structured field.
#include <math.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gtest/gtest.h>

#include "dense.h"
#include "graph_fixtures.h"
#include "component-dense.h"
#include "model-build.h"
#include "rw.h"
#include "zarn-ffield.h"

namespace {

using cdense::matrix;
using cdense::dense_Q;
using cdense::invert;
using cdense::exact;
using cdense::eigen;


// Moore-Penrose inverse of symmetric A; the null space vectors go to null.
matrix pinv(const matrix &A, int n, std::vector<std::vector<double>> *null = nullptr)
{
	// Eigenvector k is column k of vec. The inverse sums v v^T / val over the nonzero eigenvalues;
	// for the edge 0-1 these are 0 and 2, which leaves 0.25 on the diagonal.
	std::vector<double> val;
	matrix vec, P((size_t) n * n, 0.0);
	eigen(A, n, val, vec);
	// The cut between zero and nonzero is relative to the largest eigenvalue, so rescaling A does
	// not change which vectors count as null space.
	double big = 0.0;
	for (double x : val) big = fmax(big, fabs(x));
	for (int k = 0; k < n; k++) {
		if (fabs(val[k]) <= 1e-9 * big) {
			if (null) {
				std::vector<double> v(n);
				for (int i = 0; i < n; i++) v[i] = vec[(size_t) i * n + k];
				null->push_back(v);
			}
			continue;
		}
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++)
				P[(size_t) i * n + j] += vec[(size_t) i * n + k] * vec[(size_t) j * n + k] / val[k];
	}
	return P;
}


// The Besag matrix (neighbour counts, -1 between neighbours) of an adjacency.
matrix laplacian(const gfix::pattern &adj)
{
	// Each list entry adds to its own row only, so adj must name an edge from both ends; otherwise
	// the matrix is not symmetric. A neighbour listed twice would count twice.
	int n = adj.size();
	matrix L((size_t) n * n, 0.0);
	for (int i = 0; i < n; i++)
		for (int j : adj[i]) {
			L[(size_t) i * n + i] += 1;
			L[(size_t) i * n + j] -= 1;
		}
	return L;
}

double geometric_mean_diag(const matrix &S, int n)
{
	// The mean is taken on logs, so the diagonal must be positive. A node without neighbours has a
	// zero row in the pseudo-inverse, and the result would collapse to 0.
	double s = 0;
	for (int i = 0; i < n; i++) s += log(S[(size_t) i * n + i]);
	return exp(s / n);
}


// A random connected pattern: a path through a random permutation plus random edges.
gfix::pattern connected(int n, double p, std::mt19937 &rng)
{
	gfix::pattern adj = dense::random_pattern(n, p, rng);
	std::vector<int> perm(n);
	for (int i = 0; i < n; i++) perm[i] = i;
	std::shuffle(perm.begin(), perm.end(), rng);
	for (int k = 0; k + 1 < n; k++) {
		int a = perm[k], b = perm[k + 1];
		// The path joins consecutive nodes of the permutation, which makes the graph connected. An
		// edge that is already there is skipped, since a duplicate would raise the neighbour
		// counts.
		if (std::find(adj[a].begin(), adj[a].end(), b) == adj[a].end()) {
			adj[a].push_back(b);
			adj[b].push_back(a);
		}
	}
	return adj;
}

gfix::pattern disjoint(const gfix::pattern &a, const gfix::pattern &b)
{
	// Nodes of b are renumbered to follow those of a: with 9 nodes in a, node 0 of b becomes 9. No
	// edge joins the two parts.
	gfix::pattern u = a;
	int off = a.size();
	for (const auto &l : b) {
		std::vector<int> m;
		for (int j : l) m.push_back(j + off);
		u.push_back(m);
	}
	return u;
}

double scale_of(const gfix::pattern &adj, int adjust)
{
	// The scale pointer starts as NULL and zarn_besag_scale sets it. This function frees both the
	// factor and the graph, so the value is copied out first.
	zarn_besag_arg_tp a = {gfix::graph_from_pattern(adj), NULL, NULL};
	EXPECT_EQ(zarn_besag_scale(&a, adjust), 0);
	double s = *a.prec_scale;
	free(a.prec_scale);
	Pronvek_free_graph(a.graph);
	return s;
}

TEST(BesagScale, FactorIsTheGeometricMeanOfTheConstrainedVariances)
{
	// The graphs come from one generator with a fixed seed, so adding or reordering a draw changes
	// the graphs after it.
	std::mt19937 rng(7);
	gfix::pattern c1 = connected(9, 0.3, rng), c2 = connected(6, 0.4, rng);
	gfix::pattern sparse1 = connected(28, 0.06, rng), dense2 = connected(11, 0.5, rng);
	struct scale_case {
		const char *label;
		gfix::pattern adj;
		double expected;	       // NAN: from the dense inverse
	};
	// An edge has pseudo-inverse diagonal 0.25 at both ends. Two separate edges give the same
	// mean, because the pseudo-inverse treats each component on its own.
	const std::vector<scale_case> cases = {
		{"path 0-1", {{1}, {0}}, 0.25},
		{"two separate edges", {{1}, {0}, {3}, {2}}, 0.25},
		{"random connected", c1, NAN},
		{"two random components", disjoint(c1, c2), NAN},
		{"sparse and dense component", disjoint(dense2, sparse1), NAN},
	};
	for (const scale_case &c : cases) {
		SCOPED_TRACE(c.label);
		int n = c.adj.size();
		// For a graph of several components the reference is still one number, the geometric mean
		// over the nodes of all of them together.
		double want = (isnan(c.expected) ? geometric_mean_diag(pinv(laplacian(c.adj), n), n) : c.expected);
		EXPECT_NEAR(scale_of(c.adj, 1), want, 1e-10 * want);
	}
}

TEST(BesagScale, UnadjustedTwoComponentsHaveHugeVariances)
{
	// The same two edges give 0.25 with the adjustment. The matrix has two null vectors here, one
	// per component, so a disconnected graph needs adjust = 1 for a usable factor.
	EXPECT_GT(scale_of({{1}, {0}, {3}, {2}}, 0), 1e6);
}

TEST(BesagScaleDeathTest, IsolatedNodeStops)
{
	// Nodes 0 and 1 form one component and node 2 the other, hence the count of 2 in the message.
	gfix::pattern adj = {{1}, {0}, {}};
	EXPECT_EXIT(scale_of(adj, 1), ::testing::ExitedWithCode(1),
		    "One of the 2 connected components in the graph for the Besag model, has only 1 element; fail to "
		    "apply scale.model=TRUE");
}

// A path of 4 nodes with the chord 0-2, as a graph file.
const gfix::pattern GRAPH4 = {{1, 2}, {0, 2}, {0, 1, 3}, {2}};

std::string graph_file(const gfix::pattern &adj)
{
	// The first line is the number of nodes; each further line holds a node, its neighbour count
	// and the neighbours, from 0. GRAPH4 starts with "4" and then "0 2 1 2".
	std::string s = std::to_string(adj.size()) + "\n";
	for (size_t i = 0; i < adj.size(); i++) {
		s += std::to_string(i) + " " + std::to_string(adj[i].size());
		for (int j : adj[i]) s += " " + std::to_string(j);
		s += "\n";
	}
	return s;
}


TEST_F(ModelBuild, BesagTypeModelsEntries)
{
	write_text("g.graph", graph_file(GRAPH4));
	write_text("g3.graph", "3\n0 1 1\n1 2 0 2\n2 1 1\n");
	// No INITIAL is given for the precision in these sections, so the entries also fix its default
	// log value at 4.
	const double tau = exp(4.0);
	int n = 4;

	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = besag\ngraph = g.graph\n"));
	for (int i = 0; i < n; i++) {
		EXPECT_NEAR(mb->f_Qfunc[0](i, i, mb->f_Qfunc_arg[0]), tau * GRAPH4[i].size(), 1e-12 * tau);
	}
	EXPECT_EQ(mb->f_rankdef[0], 1);

	double s = geometric_mean_diag(pinv(laplacian(GRAPH4), n), n);
	mb = build(MODEL_BASE + ffield_section("u", "model = besag\ngraph = g.graph\nscale.model = 1\n"));
	EXPECT_NEAR(mb->f_Qfunc[0](2, 3, mb->f_Qfunc_arg[0]), -tau * s, 1e-3 * tau * s);

	mb = build(MODEL_BASE + ffield_section("u", "model = besag2\ngraph = g3.graph\ninitial1 = 0.5\n"));
	// besag2 holds two copies of the field, a * u in nodes 0 to 2 and u / a in nodes 3 to 5, so N
	// is twice the 3 nodes of the graph.
	ASSERT_EQ(mb->f_N[0], 6);
	Pronvek_graph_tp *g = mb->f_graph[0];
	ASSERT_EQ(g->n, 6);
	for (int i = 0; i < 3; i++) {
		EXPECT_TRUE(Pronvek_is_neighb(i, 3 + i, g)) << i;
	}
	EXPECT_TRUE(Pronvek_is_neighb(0, 1, g));
	EXPECT_FALSE(Pronvek_is_neighb(0, 2, g));
	// The copies are tied by the term 1e9 * (x1 / a - a * x2)^2. With a = exp(0.5) it gives -1e9
	// across, 1e9 / exp(1) on the first diagonal and exp(1) * 1e9 on the second; the first block
	// adds the Besag part, 2 * tau / exp(1) for node 1.
	EXPECT_NEAR(mb->f_Qfunc[0](0, 3, mb->f_Qfunc_arg[0]), -1e9, 1e-3);
	EXPECT_NEAR(mb->f_Qfunc[0](3, 3, mb->f_Qfunc_arg[0]), exp(1.0) * 1e9, 1e-3);
	EXPECT_NEAR(mb->f_Qfunc[0](1, 1, mb->f_Qfunc_arg[0]), (2 * tau + 1e9) / exp(1.0), 1e-3);

	mb = build(MODEL_BASE + ffield_section("u", "model = besagproper\ngraph = g.graph\n"));
	for (int i = 0; i < n; i++) {
		// The default adds 1 to each neighbour count, which makes the matrix regular; that is why
		// the rank deficiency below is 0 and not 1.
		EXPECT_NEAR(mb->f_Qfunc[0](i, i, mb->f_Qfunc_arg[0]), tau * (1.0 + GRAPH4[i].size()), 1e-12 * tau);
	}
	EXPECT_EQ(mb->f_rankdef[0], 0);
	ASSERT_NE(mb->f_graph_orig[0], nullptr);
	ASSERT_NE(mb->f_Qfunc_arg_orig[0], nullptr);

	mb = build(MODEL_BASE + ffield_section("u", "model = besagproper2\ngraph = g.graph\n"));
	// This version mixes identity and Besag matrix with weight 0.5 by default: an edge gives -0.5
	// * tau, and node 2 with its 3 neighbours gives (0.5 + 1.5) * tau = 2 * tau.
	EXPECT_NEAR(mb->f_Qfunc[0](0, 1, mb->f_Qfunc_arg[0]), -0.5 * tau, 1e-12 * tau);
	EXPECT_NEAR(mb->f_Qfunc[0](2, 2, mb->f_Qfunc_arg[0]), tau * (0.5 + 0.5 * 3), 1e-12 * tau);
}

// The covariance of the first n nodes of the dense 2n precision Q given
// null^T x_2 = 0 on the second block (Q made regular by adding A^T A).
matrix first_block_covariance(const matrix &Q, int n, const std::vector<std::vector<double>> &null)
{
	// Row r of A holds null vector r, shifted by n so that it acts on the second block. The
	// conditional law is unchanged by the added A^T A, because that term vanishes wherever A x =
	// 0.
	int N = 2 * n, m = null.size();
	matrix A((size_t) m * N, 0.0), Qr = Q;
	for (int r = 0; r < m; r++)
		for (int i = 0; i < n; i++) A[(size_t) r * N + n + i] = null[r][i];
	for (int i = 0; i < N; i++)
		for (int j = 0; j < N; j++)
			for (int r = 0; r < m; r++) Qr[(size_t) i * N + j] += A[(size_t) r * N + i] * A[(size_t) r * N + j];
	// The rest is the usual conditioning on A x = 0: S - S A^T (A S A^T)^-1 A S. SA holds S A^T,
	// and S is symmetric, so the same array serves on both sides of the correction.
	matrix S = invert(Qr, N);
	matrix SA((size_t) N * m, 0.0), ASA((size_t) m * m, 0.0);
	for (int i = 0; i < N; i++)
		for (int r = 0; r < m; r++)
			for (int k = 0; k < N; k++) SA[(size_t) i * m + r] += S[(size_t) i * N + k] * A[(size_t) r * N + k];
	for (int r = 0; r < m; r++)
		for (int q = 0; q < m; q++)
			for (int k = 0; k < N; k++) ASA[(size_t) r * m + q] += A[(size_t) r * N + k] * SA[(size_t) k * m + q];
	matrix W = invert(ASA, m);
	matrix C((size_t) n * n);
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) {
			double corr = 0;
			for (int r = 0; r < m; r++)
				for (int q = 0; q < m; q++) corr += SA[(size_t) i * m + r] * W[(size_t) r * m + q] * SA[(size_t) j * m + q];
			C[(size_t) i * n + j] = S[(size_t) i * N + j] - corr;
		}
	return C;
}

// The model code selects the block size, the structure matrix and the covariance formula in the
// test below, so a new row for another model needs a branch in each.
struct conv_case {
	const char *label;
	std::string keys;
	int model;			       // F_BYM, F_BYM2, F_RW2DIID
};

TEST_F(ModelBuild, ConvolutionModelsFirstBlockIsNoisePlusStructure)
{
	write_text("g.graph", graph_file(GRAPH4));
	const double t0 = 0.5, t1 = 0.3;
	const std::string init = "initial0 = " + exact(t0) + "\ninitial1 = " + exact(t1) + "\n";
	// The lattice struct keeps a pointer to the local variable one, which therefore has to outlive
	// the calls to Pronvek_rw2d.
	Pronvek_rw2ddef_tp lattice = {};
	double one = 1.0;
	lattice.nrow = 3;
	lattice.ncol = 4;
	lattice.order = 2;
	lattice.prec = &one;
	const std::vector<conv_case> cases = {
		{"BYM", "model = bym\ngraph = g.graph\n" + init, F_BYM},
		{"scaled BYM", "model = bym\ngraph = g.graph\nscale.model = 1\n" + init, F_BYM},
		{"BYM2", "model = bym2\ngraph = g.graph\n" + init, F_BYM2},
		{"RW2DIID", "model = rw2diid\nnrow = 3\nncol = 4\n" + init, F_RW2DIID},
	};
	for (const conv_case &c : cases) {
		SCOPED_TRACE(c.label);
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", c.keys));
		int n = (c.model == F_RW2DIID ? 12 : 4);
		ASSERT_EQ(mb->f_N[0], 2 * n);
		ASSERT_EQ(mb->f_graph[0]->n, 2 * n);
		for (int i = 0; i < n; i++) {
			EXPECT_TRUE(Pronvek_is_neighb(i, n + i, mb->f_graph[0])) << i;
		}
		matrix R((size_t) n * n, 0.0);
		if (c.model == F_RW2DIID) {
			Pronvek_graph_tp *lg = NULL;
			Pronvek_make_rw2d_graph(&lg, &lattice);
			for (int i = 0; i < n; i++) {
				// The neighbour lists do not contain the node itself, so the diagonal is filled
				// separately; pairs outside the lists stay at zero.
				R[(size_t) i * n + i] = Pronvek_rw2d(i, i, &lattice);
				for (int jj = 0; jj < lg->nnbs[i]; jj++) {
					int j = lg->nbs[i][jj];
					R[(size_t) i * n + j] = Pronvek_rw2d(i, j, &lattice);
				}
			}
			Pronvek_free_graph(lg);
		} else {
			R = laplacian(GRAPH4);
		}
		std::vector<std::vector<double>> null;
		// The null vectors found here become the constraints on the second block, so the test
		// needs no fixed count of them for the lattice.
		matrix Rp = pinv(R, n, &null);
		matrix C = first_block_covariance(dense_Q(mb, 0), n, null), ref((size_t) n * n);
		if (c.model == F_BYM) {
			double s = 1.0;
			// A scaled BYM is recognised by the text of its keys. Without the key the factor stays
			// 1, and the model's scale pointer is not read.
			if (c.keys.find("scale.model") != std::string::npos) {
				s = *((zarn_bym_arg_tp *) mb->f_Qfunc_arg[0])->besag_arg->prec_scale;
				EXPECT_NEAR(s, geometric_mean_diag(Rp, n), 1e-3 * s);
			}
			// In BYM the two parts have their own precisions: exp(t1) for the structured part,
			// also divided by the factor s, and exp(t0) for the noise, which enters on the
			// diagonal alone.
			for (size_t k = 0; k < ref.size(); k++) ref[k] = Rp[k] / (exp(t1) * s);
			for (int i = 0; i < n; i++) ref[(size_t) i * n + i] += 1 / exp(t0);
		} else {
			// R* is the structure at the factor the model holds; the factor
			// itself against the dense inverse.
			double s = (c.model == F_BYM2 ? *((zarn_bym2_arg_tp *) mb->f_Qfunc_arg[0])->besag_arg->prec_scale
						      : *((zarn_rw2diid_arg_tp *) mb->f_Qfunc_arg[0])->rw2ddef->prec_scale);
			// The factor is compared with the dense one to 1e-3, but the model's own value goes
			// into the reference, so a small difference between them does not disturb the 1e-8
			// check below.
			EXPECT_NEAR(s, geometric_mean_diag(Rp, n), 1e-3 * s);
			// Here t1 is the logit of the structured share: 0.3 gives phi = 0.574. Both parts
			// share the precision exp(t0), so noise adds 0.426 / 1.649 = 0.258 to each diagonal
			// entry.
			double phi = 1 / (1 + exp(-t1));
			for (size_t k = 0; k < ref.size(); k++) ref[k] = phi * Rp[k] / s / exp(t0);
			for (int i = 0; i < n; i++) ref[(size_t) i * n + i] += (1 - phi) / exp(t0);
		}
		for (size_t k = 0; k < ref.size(); k++) {
			EXPECT_NEAR(C[k], ref[k], 1e-8) << k;
		}
	}
}

TEST_F(ModelBuild, ConvolutionModelsDefaultsTagsAndWarning)
{
	write_text("g.graph", graph_file(GRAPH4));
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = bym2\ngraph = g.graph\n"));
	// The defaults are log precision 4 and phi = 0.5. Node 1 in the first block then has tau / (1
	// - phi) = 2 * tau, and its link to node 5, its partner in the second block, is -sqrt(phi *
	// tau) / (1 - phi), about -10.45.
	EXPECT_NEAR(mb->f_Qfunc[0](1, 1, mb->f_Qfunc_arg[0]), 2 * exp(4.0), 1e-10);
	EXPECT_NEAR(mb->f_Qfunc[0](1, 5, mb->f_Qfunc_arg[0]), -sqrt(0.5 * exp(4.0)) / 0.5, 1e-10);

	// The capture is opened just before the build and closed right after it, so err holds the
	// output of this build alone. The build must still succeed, and the model name is accepted in
	// capitals.
	testing::internal::CaptureStderr();
	mb = build(MODEL_BASE + ffield_section("u", "model = BYM2\ngraph = g.graph\nscale.model = 0\n"));
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("*** Warning ***\tModel[BYM2] in Section[u] set scale.model=FALSE which is NOT recommended!"),
		  std::string::npos)
		<< err;
	// Node 4 is node 0 of the structured block. Unscaled, its entry is the neighbour count 2 plus
	// phi / (1 - phi) = 1, with no factor of tau.
	EXPECT_NEAR(mb->f_Qfunc[0](4, 4, mb->f_Qfunc_arg[0]), 2 + 1, 1e-12);

	mb = build(MODEL_BASE + ffield_section("u", "model = bym\ngraph = g.graph\n"));
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_tag[0], "Log precision for u (idd component)");
	EXPECT_STREQ(mb->theta_tag_userscale[0], "Precision for u (iid component)");
	EXPECT_STREQ(mb->theta_tag[1], "Log precision for u (spatial component)");
}

struct refusal_case {
	const char *label;
	std::string body;
	std::vector<const char *> err_has;
};

TEST_F(ModelBuild, BesagTypeModelsRefuseWrongInput)
{
	write_text("empty.graph", "0\n");
	write_text("iso.graph", "3\n0 1 1\n1 1 0\n2 0\n");
	// The isolated node is refused here together with scaling, as its component has no variance to
	// scale by. RW2DIID refuses to run unscaled, where BYM2 above only warns.
	const std::vector<refusal_case> cases = {
		{"no graph", "model = besag\n", {"graph"}},
		{"empty graph", "model = bym\ngraph = empty.graph\n", {"graph=[empty.graph] has zero size"}},
		{"isolated node scaled", "model = besag\ngraph = iso.graph\nscale.model = 1\n",
		 {"One of the 2 connected components in the graph for the Besag model, has only 1 element"}},
		{"unscaled RW2DIID", "model = rw2diid\nnrow = 3\nncol = 4\nscale.model = 0\n", {"SCALE.MODEL"}},
	};
	for (const refusal_case &c : cases) {
		SCOPED_TRACE(c.label);
		expect_refusal(MODEL_BASE + ffield_section("u", c.body), c.err_has);
	}
}

// A given N must be the size of the graph file (twice it for the models on 2n
// nodes); an absent N leaves the graph's size. A mismatch ends the run before
// any result, naming the file, the section and the key.
TEST_F(ModelBuild, GivenNMustMatchTheGraph)
{
	write_text("g.graph", graph_file(GRAPH4));
	// The fields n and N are the expected f_n and f_N. BYM takes the graph's size and BYM2 twice
	// that size as the given N, and both end with f_n = 4 and f_N = 8; besag2 counts its two
	// copies in f_n as well, so both are 8.
	const struct {
		const char *body;
		int n, N;
	} builds[] = {
		{"model = besag\ngraph = g.graph\n", 4, 4},
		{"model = besag\ngraph = g.graph\nn = 4\n", 4, 4},
		{"model = bym\ngraph = g.graph\nn = 4\n", 4, 8},
		{"model = bym2\ngraph = g.graph\nn = 8\n", 4, 8},
		{"model = besag2\ngraph = g.graph\nn = 8\n", 8, 8},
		{"model = besagproper\ngraph = g.graph\nn = 4\n", 4, 4},
	};
	for (auto &c : builds) {
		SCOPED_TRACE(c.body);
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", c.body));
		ASSERT_NE(mb, nullptr);
		EXPECT_EQ(mb->f_n[0], c.n);
		EXPECT_EQ(mb->f_N[0], c.N);
	}

	// The whole program on Poisson counts over the graph's nodes: the matching
	// N fits, each other one ends with status 1 and no complete results folder.
	const std::string model = "[problem]\ntype = problem\ndir = res\n"
				  "[predictor]\ntype = predictor\nn = 4\nfixed = 1\n"
				  "[counts]\ntype = data\nlikelihood = poisson\nlink.model = log\nfilename = d.txt\n";
	write_text("d.txt", "0 1 2\n1 1 0\n2 1 3\n3 1 1\n");
	write_text("nodes.txt", "0 0\n1 1\n2 2\n3 3\n");
	const std::string u = "[u]\ntype = ffield\ncovariates = nodes.txt\ngraph = g.graph\n";
	// This run has to succeed first: it shows that the shared sections are valid, so the refusals
	// below come from N and not from the rest of the input.
	program_result r = run(model + u + "model = besag\nn = 4\nfixed = 1\n");
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(std::filesystem::exists(dir + "/res/.ok"));

	// For besag, 8 is refused although it is twice the graph's size, since that model has one
	// block. For bym2, 6 is neither 4 nor 8. The models with two hyperparameters need FIXED0 and
	// FIXED1 in place of FIXED.
	const struct {
		const char *body, *given;
	} refused[] = {
		{"model = besag\nn = 3\nfixed = 1\n", "3"},
		{"model = besag\nn = 8\nfixed = 1\n", "8"},
		{"model = bym2\nn = 6\nfixed0 = 1\nfixed1 = 1\n", "6"},
		{"model = besagproper2\nn = 5\nfixed0 = 1\nfixed1 = 1\n", "5"},
	};
	for (auto &c : refused) {
		SCOPED_TRACE(c.body);
		// The successful run has left a results folder with its .ok file. It is removed before
		// each case, or the last check would find the old marker.
		std::filesystem::remove_all(dir + "/res");
		std::string message = std::string("graph file [g.graph] has 4 nodes, but N = ") + c.given;
		expect_refusal(model + u + c.body, {"section[u]", "key GRAPH", message.c_str()});
		EXPECT_FALSE(std::filesystem::exists(dir + "/res/.ok"));
	}
}

} // namespace
