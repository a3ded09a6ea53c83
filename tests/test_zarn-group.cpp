// Grouping, replication and COPY of components: grouped precisions against
// Kronecker products of independently built group and within-group matrices,
// sizes, tags and constraint order of grouped and replicated components, the
// joint precision of a copy pair against the covariance of x* = beta x + e,
// shared beta slots, and the refusals of wrong sections.
#include <math.h>

#include <string>
#include <vector>

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gtest/gtest.h>

#include "component-dense.h"
#include "model-build.h"
#include "error-handler.h"
#include "zarn-ar.h"
#include "zarn-ffield.h"
#include "zarn-maps.h"

static const char Pronvek_source_id[] = "test_zarn-group";

namespace {

using cdense::matrix;
using cdense::dense_Q;
using cdense::invert;
using cdense::exact;
using cdense::impulse_acf;
using cdense::toeplitz_inverse;



// Both matrices are dense and row-major, and the within-group index runs fastest: node b of group
// h is column h * nb + b. With nb = 4, node 1 of group 2 is row 9. The tests below rely on this
// matching the node order of a grouped component.
matrix kron(const matrix &A, int na, const matrix &B, int nb)
{
	int n = na * nb;
	matrix K((size_t) n * n, 0.0);
	for (int g = 0; g < na; g++)
		for (int h = 0; h < na; h++)
			for (int a = 0; a < nb; a++)
				for (int b = 0; b < nb; b++)
					K[(size_t) (g * nb + a) * n + h * nb + b] = A[g * na + h] * B[a * nb + b];
	return K;
}


// D^T D for the order-th differences of n consecutive nodes (cyclic: all n runs).
matrix walk(int n, int order, bool cyclic)
{
	matrix Q((size_t) n * n, 0.0);
	// The difference weights: order 1 uses (-1, 1), and any other value falls to the
	// second-difference triple, so order must be 1 or 2 to agree with the loops.
	std::vector<double> w = (order == 1 ? std::vector<double>{-1, 1} : std::vector<double>{1, -2, 1});
	// A walk that is not cyclic has n - order complete windows, so n = 4 and order 2 give two
	// differences and a matrix of rank 2.
	int runs = (cyclic ? n : n - order);
	// Each run adds the outer product of its weights. Overlapping windows must accumulate, hence
	// +=: for n = 4, order 1, the diagonal becomes 1 2 2 1, and 2 2 2 2 when cyclic. The modulo
	// has an effect only in the cyclic case.
	for (int r = 0; r < runs; r++)
		for (int a = 0; a <= order; a++)
			for (int b = 0; b <= order; b++)
				Q[(size_t) ((r + a) % n) * n + (r + b) % n] += w[a] * w[b];
	return Q;
}

// Takes the matrix by value, so the caller's copy keeps its entries.
matrix scaled(matrix A, double s)
{
	for (double &x : A) {
		x *= s;
	}
	return A;
}

// The Besag matrix of a cycle of G nodes (the group graph written below).
matrix besag_cycle(int G)
{
	// On a cycle the graph Laplacian, 2 on the diagonal and -1 per neighbour, equals the cyclic
	// first-order walk. This needs G >= 3; with two nodes the walk would count their one edge
	// twice.
	matrix Q = walk(G, 1, true);
	return Q;
}

// One pairing of a within-group and a group model. Qgroup gives the reference group precision at
// the internal value theta; it is a plain function pointer, so the lambdas in the table cannot
// capture anything.
struct kron_case {
	const char *label;
	std::string within;		       // model keys of the component, n = 4
	int G;
	std::string group;		       // GROUP keys
	matrix (*Qgroup)(int G, double theta);
};

// These repeat the values 0.3 and 0.4 that the section text passes as initial and group.initial.
// Change both places together or the references no longer describe the built model.
const double WITHIN_THETA = 0.3, GROUP_THETA = 0.4;

// Inverts the matrix with 1 on the diagonal and rho elsewhere. It has an inverse unless rho is 1
// or -1/(G - 1).
matrix exchangeable(int G, double rho)
{
	matrix C((size_t) G * G, rho);
	for (int g = 0; g < G; g++) {
		C[g * G + g] = 1.0;
	}
	return invert(C, G);
}

// The internal theta maps to rho = tanh(theta / 2), inside (-1, 1): theta = 0.4 gives about 0.197.
// The open chain is obtained by inversion, independently of any tridiagonal formula, while the
// cyclic one is written down directly.
matrix ar1(int G, double theta, bool cyclic)
{
	double rho = 2.0 / (1.0 + exp(-theta)) - 1.0, d = 1.0 - rho * rho;
	matrix Q((size_t) G * G, 0.0);
	if (!cyclic) {
		// The inverse of the correlation matrix rho^|g - h|.
		matrix C((size_t) G * G);
		for (int g = 0; g < G; g++)
			for (int h = 0; h < G; h++)
				C[g * G + h] = pow(rho, abs(g - h));
		return invert(C, G);
	}
	// In the cyclic form every group has two neighbours, so the ends get the same diagonal as the
	// rest and g = G - 1 links back to 0. The two neighbours are distinct for G >= 3.
	for (int g = 0; g < G; g++) {
		Q[g * G + g] = (1 + rho * rho) / d;
		Q[g * G + (g + 1) % G] = Q[((g + 1) % G) * G + g] = -rho / d;
	}
	return Q;
}

// Builds each component from text and compares its whole dense precision with a reference made
// without the grouping code, so zeros outside the pattern are checked as well as the linked
// entries.
TEST_F(ModelBuild, GroupedPrecisionIsTheKroneckerProduct)
{
	// The first line is the node count; each further line gives a node, its number of neighbours
	// and their indices. This is the cycle 0-1-2-3-0, the graph that besag_cycle(4) stands for.
	write_text("cycle4.graph", "4\n0 2 1 3\n1 2 0 2\n2 2 1 3\n3 2 0 2\n");
	// The first case names no group model and so pins the default to exchangeable. Its rho, (e^t -
	// 1) / (e^t + G - 1), stays between -1/(G - 1) and 1, which keeps the correlation matrix
	// positive definite; at t = 0.4 and G = 3 it is about 0.141. The positive variant uses the
	// logistic function instead, about 0.599 at the same t.
	const std::vector<kron_case> cases = {
		{"IID x EXCHANGEABLE", "model = iid\n", 3, "",
		 [](int G, double t) { return exchangeable(G, (exp(t) - 1) / (exp(t) + G - 1)); }},
		{"RW1 x EXCHANGEABLEPOS", "model = rw1\n", 4, "group.model = exchangeablepos\n",
		 [](int G, double t) { return exchangeable(G, 1 / (1 + exp(-t))); }},
		{"IID x AR1", "model = iid\n", 4, "group.model = Ar1\n", [](int G, double t) { return ar1(G, t, false); }},
		{"RW1 x cyclic AR1", "model = rw1\n", 4, "group.model = ar1\ngroup.cyclic = 1\n",
		 [](int G, double t) { return ar1(G, t, true); }},
		{"IID x RW1", "model = iid\n", 4, "group.model = rw1\n",
		 [](int G, double t) { return scaled(walk(G, 1, false), exp(t)); }},
		{"RW1 x cyclic RW1", "model = rw1\n", 4, "group.model = rw1\ngroup.cyclic = 1\n",
		 [](int G, double t) { return scaled(walk(G, 1, true), exp(t)); }},
		{"IID x RW2", "model = iid\n", 4, "group.model = rw2\n",
		 [](int G, double t) { return scaled(walk(G, 2, false), exp(t)); }},
		{"IID x cyclic RW2", "model = iid\n", 4, "group.model = rw2\ngroup.cyclic = 1\n",
		 [](int G, double t) { return scaled(walk(G, 2, true), exp(t)); }},
		{"RW1 x BESAG", "model = rw1\n", 4, "group.model = besag\ngroup.graph = cycle4.graph\n",
		 [](int G, double t) { return scaled(besag_cycle(G), exp(t)); }},
		{"RW1 x I", "model = rw1\n", 3, "group.model = i\n",
		 [](int G, double t) {
			 // An identity group matrix makes the groups independent; theta is then just a log
			 // precision multiplying every block.
			 matrix I((size_t) G * G, 0.0);
			 for (int g = 0; g < G; g++) I[g * G + g] = exp(t);
			 return I;
		 }},
	};
	const int n = 4;
	for (const kron_case &c : cases) {
		SCOPED_TRACE(c.label);
		std::string body = c.within + "n = 4\ninitial = 0.3\nngroup = " + std::to_string(c.G) + "\n" + c.group +
				   "group.initial = 0.4\n";
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", body));
		// The sizes are asserted before the entries are compared, because the loop below indexes Q
		// by the size of the reference.
		ASSERT_EQ(mb->f_N[0], n * c.G);
		ASSERT_EQ(mb->f_graph[0]->n, n * c.G);
		// For IID the walk times zero serves as a zero matrix of the right size, whose diagonal is
		// then set to 1.
		matrix within = (c.within == "model = iid\n" ? scaled(walk(n, 1, false), 0.0) : walk(n, 1, false));
		if (c.within == "model = iid\n") {
			for (int i = 0; i < n; i++) within[i * n + i] = 1.0;
		}
		within = scaled(within, exp(WITHIN_THETA));
		matrix ref = kron(c.Qgroup(c.G, GROUP_THETA), c.G, within, n);
		matrix Q = dense_Q(mb, 0);
		// The tolerance is relative for large entries and falls back to 1e-10 absolute near zero,
		// so structural zeros are tested too.
		for (size_t i = 0; i < ref.size(); i++) {
			EXPECT_NEAR(Q[i], ref[i], 1e-10 * (1 + fabs(ref[i]))) << i;
		}
	}
}

// An AR(p) group over G groups of an IID component of n 3: kron of kappa times
// the inverse autocorrelation matrix of the groups with the IID precision; its
// p + 1 hyperparameters follow the model's one in the registry, uncounted.
TEST_F(ModelBuild, ArGroupIsTheKroneckerProductOfTheArPrecision)
{
	const int n = 3;
	const double lp = 0.7;
	const std::vector<double> all = {0.5, -0.3, 0.25};
	struct ar_group_case {
		int p, G;
	};
	// Order 0 has no PACF and leaves the groups independent; order 1 is run with just two groups.
	for (const ar_group_case &c : {ar_group_case{2, 6}, ar_group_case{0, 2}, ar_group_case{1, 2},
				       ar_group_case{3, 7}}) {
		SCOPED_TRACE(std::to_string(c.p) + " " + std::to_string(c.G));
		std::string body = "model = iid\nn = 3\ninitial = 0.3\nngroup = " + std::to_string(c.G) +
				   "\ngroup.model = ar\ngroup.order = " + std::to_string(c.p) + "\ngroup.initial0 = " +
				   exact(lp) + "\n";
		// Case p uses the first p entries of all.
		std::vector<double> pacf(all.begin(), all.begin() + c.p), phi(c.p);
		// Key 0 is the group log precision, so the PACF of lag k + 1 goes under key k + 1. Values
		// are written on the internal scale, hence the backward map.
		for (int k = 0; k < c.p; k++) {
			body += "group.initial" + std::to_string(k + 1) + " = " +
				exact(map_phi(pacf[k], ZARN_MAP_BACKWARD, NULL)) + "\n";
		}
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", body));
		// With p = 0 there is nothing to convert and phi stays empty.
		if (c.p > 0) {
			ar_pacf2phi(c.p, pacf.data(), phi.data());
		}
		double g0;
		matrix group = toeplitz_inverse(impulse_acf(phi, c.G, &g0), c.G, exp(lp));
		matrix within((size_t) n * n, 0.0);
		for (int i = 0; i < n; i++) {
			within[i * n + i] = exp(0.3);
		}
		matrix ref = kron(group, c.G, within, n);
		ASSERT_EQ(mb->f_N[0], n * c.G);
		matrix Q = dense_Q(mb, 0);
		for (size_t i = 0; i < ref.size(); i++) {
			EXPECT_NEAR(Q[i], ref[i], 1e-10 * (1 + fabs(ref[i]))) << i;
		}
		// Groups more than p apart are not linked.
		Pronvek_graph_tp *g = mb->f_graph[0];
		for (int i = 0; i < g->n; i++) {
			for (int jj = 0; jj < g->nnbs[i]; jj++) {
				// Integer division gives the group of a node: with n = 3, node 7 is in group 2 and
				// node 3 in group 1, a distance of 1.
				EXPECT_LE(abs(i / n - g->nbs[i][jj] / n), c.p);
			}
		}

		EXPECT_EQ(mb->f_ntheta[0], 1);
		// One IID precision, one group log precision and p PACFs: p = 2 gives 4. Asserted because
		// the tags are indexed next.
		ASSERT_EQ(mb->ntheta, 2 + c.p);
		EXPECT_STREQ(mb->theta_tag[1], "Group Log precision for u");
		EXPECT_STREQ(mb->theta_tag_userscale[1], "Group Precision for u");
		// Registry index 1 + k carries parameter number 2 + k, since the directory names count
		// from 1 and the IID precision is number 1.
		for (int k = 0; k <= c.p; k++) {
			EXPECT_EQ(mb->theta_dir[1 + k], "u-parameter" + std::to_string(2 + k));
			EXPECT_DOUBLE_EQ(mb->f_initial[0][1 + k], (k == 0 ? lp : map_phi(pacf[k - 1], ZARN_MAP_BACKWARD, NULL)));
		}
		if (c.p > 0) {
			EXPECT_STREQ(mb->theta_tag[2], "Group Intern PACF1 for u");
			EXPECT_STREQ(mb->theta_tag_userscale[2], "Group PACF1 for u");
		}
	}

	// A fixed PACF is not registered; keys of orders above p count as read.
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = iid\nn = 2\nngroup = 4\ngroup.model = ar\n"
								 "group.order = 2\ngroup.fixed1 = 1\ngroup.initial5 = 1\n"));
	// Four hyperparameters exist and PACF1 is fixed, so three are registered. PACF2 moves down to
	// index 2 but keeps its own number, 4, in the directory name.
	ASSERT_EQ(mb->ntheta, 3);
	EXPECT_STREQ(mb->theta_tag[2], "Group Intern PACF2 for u");
	EXPECT_STREQ(mb->theta_dir[2], "u-parameter4");
}

TEST(GroupModel, ExchangeableOfTwoGroupsAtRhoOneHalf)
{
	// map_group_rho(theta) = 0.5 for G = 2 at exp(theta) = 3.
	double **slot = zarn_theta_slots(log(3.0));
	// With n = 1 and a within-group precision of 1, a node index is a group index and Qfunc_group
	// returns the bare group factor. The inverse of [1 0.5; 0.5 1] has 4/3 on the diagonal and
	// -2/3 off it.
	zarn_group_arg_tp a = {};
	a.n = 1;
	a.ngroup = 2;
	a.model = G_EXCHANGEABLE;
	a.rho_intern = slot;
	double one = 1.0;
	a.Qfunc = [](int, int, void *arg) { return *(double *) arg; };
	a.Qfunc_arg = &one;
	EXPECT_NEAR(Qfunc_group(0, 0, &a), 4.0 / 3.0, 1e-14);
	EXPECT_NEAR(Qfunc_group(0, 1, &a), -2.0 / 3.0, 1e-14);
}

TEST_F(ModelBuild, GroupedAndReplicatedIidHasBlocksTagsAndConstraintsPerBlock)
{
	zarn_tp *mb = build(MODEL_BASE +
			    ffield_section("u", "model = iid\nn = 10\nngroup = 3\nnrep = 2\nconstraint = 1\n"));
	// f_N counts nodes over the groups, 10 * 3, and f_Ntotal and the graph also count replicates,
	// times 2. The rank deficiency is per replicate, one for each group.
	ASSERT_EQ(mb->f_graph[0]->n, 60);
	EXPECT_EQ(mb->f_N[0], 30);
	EXPECT_EQ(mb->f_Ntotal[0], 60);
	EXPECT_EQ(mb->f_ntheta[0], 2);
	EXPECT_EQ(mb->f_rankdef[0], 3);
	Pronvek_graph_tp *g = mb->f_graph[0];
	for (int i = 0; i < 60; i++) {
		// Node a of group h is linked to node a of the other two groups, and to nothing in the other replicate.
		ASSERT_EQ(g->nnbs[i], 2) << i;
		for (int jj = 0; jj < g->nnbs[i]; jj++) {
			int j = g->nbs[i][jj];
			// Node 47 is replicate 1, group 1, node 7: i / 30 is the replicate and i % 10 the node
			// within its group.
			EXPECT_EQ(i / 30, j / 30);
			EXPECT_EQ(i % 10, j % 10);
		}
	}
	// The entry is looked up by its tag, so the test does not depend on its position in the
	// registry.
	int found = -1;
	for (int t = 0; t < mb->ntheta; t++) {
		if (std::string(mb->theta_tag_userscale[t]) == "GroupRho for u") found = t;
	}
	ASSERT_GE(found, 0);
	EXPECT_STREQ(mb->theta_dir[found], "u-parameter1");

	// One sum-to-zero row per group per replicate: row j * 2 + r on group j of replicate r.
	Pronvek_constr_tp *c = mb->f_constr[0];
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(mb->f_sumzero[0], 0);
	ASSERT_EQ(c->nc, 6);
	for (int row = 0; row < 6; row++) {
		// Row 3 is group 1 of replicate 1, so its ones sit on nodes 40 to 49.
		int j = row / 2, r = row % 2;
		for (int i = 0; i < 60; i++) {
			double want = (i / 30 == r && (i % 30) / 10 == j ? 1.0 : 0.0);
			// The constraint matrix is stored by column, with nc = 6 entries per node.
			EXPECT_EQ(c->a_matrix[row + (size_t) i * 6], want) << row << " " << i;
		}
	}
}

// The joint precision of (x, x*) from the covariance of x* = beta x + e,
// e ~ N(0, I / p), x with precision Qx.
TEST_F(ModelBuild, CopyPairIsTheJointOfTheScaledCopy)
{
	const double beta = 2.0, p = 10.0, tau = 3.0;
	const int n = 3;
	// The copy names its source as X though the section is x, so the match ignores case. It states
	// n = 1, yet takes its length from the source.
	zarn_tp *mb = build(MODEL_BASE + ffield_section("x", "model = iid\nn = 3\ninitial = " + exact(log(tau)) +
							"\nfixed = 1\n") +
			    ffield_section("c", "model = copy\nof = X\nn = 1\ninitial = 2\nprecision = 10\n"));
	ASSERT_EQ(mb->nf, 2);
	EXPECT_EQ(mb->f_Ntotal[1], n);
	ASSERT_EQ(mb->f_graph[1]->n, n);
	EXPECT_EQ(mb->ntheta, 0);		       // beta fixed without FIXED

	// Per node the covariance is 1/3 for x, 2/3 between x and x*, and 4/3 + 1/10 for x*. Its
	// inverse is tau + beta^2 p = 43, -beta p = -20 and p = 10.
	matrix S((size_t) 4 * n * n, 0.0);
	int N = 2 * n;
	for (int i = 0; i < n; i++) {
		S[i * N + i] = 1 / tau;
		S[i * N + n + i] = S[(n + i) * N + i] = beta / tau;
		S[(n + i) * N + n + i] = beta * beta / tau + 1 / p;
	}
	matrix ref = invert(S, N);
	for (int i = 0; i < n; i++) {
		// The diagonal of x must already contain the beta^2 p that the copy adds, not just tau.
		EXPECT_NEAR(mb->f_Qfunc[0](i, i, mb->f_Qfunc_arg[0]), ref[i * N + i], 1e-9);
		EXPECT_NEAR(mb->f_Qfunc[1](i, i, mb->f_Qfunc_arg[1]), ref[(n + i) * N + n + i], 1e-9);
		ASSERT_NE(mb->ff_Qfunc[0][1], nullptr);
		// The cross term is stored under both orders and must be the same function with the same
		// argument, so that either lookup gives one value.
		EXPECT_EQ(mb->ff_Qfunc[0][1], mb->ff_Qfunc[1][0]);
		EXPECT_EQ(mb->ff_Qfunc_arg[0][1], mb->ff_Qfunc_arg[1][0]);
		EXPECT_NEAR(mb->ff_Qfunc[0][1](i, i, mb->ff_Qfunc_arg[0][1]), ref[i * N + n + i], 1e-9);
	}
	EXPECT_EQ(mb->ff_Qfunc[0][0], nullptr);
	EXPECT_EQ(mb->ff_Qfunc[1][1], nullptr);
}

TEST_F(ModelBuild, CopyBlocksAtBetaTwoAndLargePrecision)
{
	// No precision is given, so the default of 1e9 shows in the expected values: 3 + 2^2 * 1e9, -2
	// * 1e9 and 1e9. Doubles near 4e9 are about 5e-7 apart, which is why the first tolerance is
	// wider.
	zarn_tp *mb = build(MODEL_BASE + ffield_section("x", "model = iid\nn = 2\ninitial = " + exact(log(3.0)) +
							"\n") +
			    ffield_section("c", "model = copy\nof = x\nn = 1\ninitial = 2\nfixed = 0\n"));
	EXPECT_NEAR(mb->f_Qfunc[0](0, 0, mb->f_Qfunc_arg[0]), 3 + 4e9, 1e-3);
	EXPECT_NEAR(mb->ff_Qfunc[1][0](0, 0, mb->ff_Qfunc_arg[1][0]), -2e9, 1e-6);
	EXPECT_NEAR(mb->f_Qfunc[1](0, 0, mb->f_Qfunc_arg[1]), 1e9, 1e-6);
	int found = -1;
	for (int t = 0; t < mb->ntheta; t++) {
		if (std::string(mb->theta_tag[t]) == "Beta_intern for c") found = t;
	}
	ASSERT_GE(found, 0);
	EXPECT_STREQ(mb->theta_tag_userscale[found], "Beta for c");
	EXPECT_STREQ(mb->theta_dir[found], "c-parameter");
}

TEST_F(ModelBuild, SameAsChainSharesTheFirstBeta)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("x", "model = iid\nn = 2\nfixed = 1\n") +
			    ffield_section("a", "model = copy\nof = x\nn = 1\nfixed = 0\ninitial = 0.5\n") +
			    ffield_section("b", "model = copy\nof = x\nn = 1\nsame.as = a\n") +
			    ffield_section("c", "model = copy\nof = x\nn = 1\nsame.as = b\n"));
	ASSERT_EQ(mb->nf, 4);
	EXPECT_EQ(mb->ntheta, 1);
	double **beta = mb->f_theta[1][0];
	ASSERT_NE(beta, nullptr);
	for (int k = 1; k <= 3; k++) {
		// Pointers are compared, not values: the copies must read one slot, so that a change of
		// beta reaches all three.
		EXPECT_EQ(((zarn_copy_arg_tp *) mb->f_Qfunc_arg[k])->beta, beta) << k;
	}
	// A copy that borrows its beta through same.as has no slot of its own, even when, as with c,
	// it points at another borrower.
	EXPECT_EQ(mb->f_theta[2][0], nullptr);
	EXPECT_EQ(mb->f_theta[3][0], nullptr);
	// The three copies nest on x: 1 + 0.25 p three times on the diagonal.
	EXPECT_NEAR(mb->f_Qfunc[0](0, 0, mb->f_Qfunc_arg[0]), exp(4.0) + 3 * 0.25e9, 1e-3);
}

TEST_F(ModelBuild, CopyOfAGroupedComponentCoversAllGroups)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("x", "model = iid\nn = 5\nngroup = 2\n") +
			    ffield_section("c", "model = copy\nof = x\nn = 1\n"));
	EXPECT_EQ(mb->f_Ntotal[1], 10);
	EXPECT_EQ(mb->f_graph[1]->n, 10);
	// Tag lookup ignores case and returns -1 for an unknown name.
	EXPECT_EQ(find_tag(mb, "C"), 1);
	EXPECT_EQ(find_tag(mb, "none"), -1);
	EXPECT_EQ(find_f(mb, F_COPY), 1);
	EXPECT_EQ(count_f(mb, F_IID), 1);
	zarn_ffield_list_tp *l = find_all_f(mb, F_COPY);
	ASSERT_EQ(l->n, 1);
	EXPECT_EQ(l->idx[0], 1);
	// The caller owns the list; its index array goes first because it is reached through the list
	// itself.
	Free(l->idx);
	Free(l);
}

struct refusal_case {
	const char *label;
	std::string text;
	std::vector<const char *> err_has;
};

TEST_F(ModelBuild, GroupAndCopyRefuseWrongSections)
{
	// A path of three nodes, valid in itself, so that the case with four groups fails on the size
	// alone.
	write_text("g3.graph", "3\n0 1 1\n1 2 0 2\n2 1 1\n");
	// Sections are numbered from 0 and x comes first, which is why the messages speak of ffield 1
	// for the section after it.
	const std::string x = ffield_section("x", "model = iid\nn = 2\n");
	auto u = [](const std::string &keys) { return ffield_section("u", "model = iid\nn = 2\n" + keys); };
	auto c = [](const std::string &name, const std::string &keys) {
		return ffield_section(name, "model = copy\nn = 1\n" + keys);
	};
	// A missing order is reported as -1. A copy of itself gives the same "not found" message as an
	// unknown name, whereas same.as pointing at itself has a message of its own.
	const std::vector<refusal_case> cases = {
		{"unknown group model", u("ngroup = 2\ngroup.model = ar2\n"), {"u: Unknown GROUP.MODEL: ar2"}},
		{"AR group without order", u("ngroup = 2\ngroup.model = ar\n"), {"u", "GROUP.ORDER from 0 to 10, not -1"}},
		{"AR group of order 11", u("ngroup = 30\ngroup.model = ar\ngroup.order = 11\n"), {"not 11"}},
		{"AR group of too few groups", u("ngroup = 3\ngroup.model = ar\ngroup.order = 2\n"),
		 {"GROUP.ORDER = 2 needs NGROUP >= 4, not 3"}},
		{"AR model in an AR1 group", ffield_section("u", "model = ar\nn = 4\norder = 1\nngroup = 2\ngroup.model = ar1\n"),
		 {"u", "GROUP.MODEL = AR only, not AR1"}},
		{"RW2 of two groups", u("ngroup = 2\ngroup.model = rw2\n"), {"at least 3 groups"}},
		{"BESAG without graph", u("ngroup = 3\ngroup.model = besag\n"), {"GROUP.GRAPH"}},
		{"BESAG graph of other size", u("ngroup = 4\ngroup.model = besag\ngroup.graph = g3.graph\n"), {"NGROUP = 4"}},
		{"cyclic exchangeable", u("ngroup = 3\ngroup.cyclic = 1\n"), {"GROUP.CYCLIC"}},
		{"cyclic scaled RW1 group", u("ngroup = 3\ngroup.model = rw1\ngroup.cyclic = 1\ngroup.scale.model = 1\n"),
		 {"Group: cannot scale.model with option cylic=TRUE. Contact developers."}},
		{"copy without OF", x + c("c", ""), {"of"}},
		{"copy with constraint", x + c("c", "of = x\nconstraint = 1\n"), {"CONSTRAINT"}},
		{"beta initial zero", x + c("c", "of = x\ninitial = 0\n"),
		 {"The initial value for the scaling (beta) in a copy-model, cannot be zero"}},
		{"copy of nothing", x + c("c", "of = y\n"), {"ffield 1 is F_COPY and a copy of y which is not found"}},
		{"copy of itself", x + c("c", "of = c\n"), {"ffield 1 is F_COPY and a copy of c which is not found"}},
		{"copy of a later copy", x + c("a", "of = b\n") + c("b", "of = x\n"),
		 {"ffield [a] is a copy of a (later defined) F_COPY field [b]; please swap"}},
		{"same.as nothing", x + c("a", "of = x\nsame.as = z\n"), {"ffield 1 is F_COPY but same.as=[z] is not found"}},
		{"same.as not a copy", x + c("a", "of = x\nsame.as = x\n"),
		 {"ffield [a] is a copy of [x], but same.as=[x] which is not F_COPY"}},
		{"same.as itself", x + c("a", "of = x\nsame.as = a\n"),
		 {"ffield [a] is a copy of [x], but same.as=[a] which is not allowed."}},
		{"same.as later", x + c("a", "of = x\nsame.as = b\n") + c("b", "of = x\n"),
		 {"ffield [a] is a copy of [x], but same.as=[b] which is after; please swap. 2 > 1"}},
	};
	for (const refusal_case &rc : cases) {
		SCOPED_TRACE(rc.label);
		expect_refusal(MODEL_BASE + rc.text, rc.err_has);
	}
}

} // namespace
