/*
 * Checks Pronvek_optimize_reorder against an independent count of the non-zeros in the factor. The
 * main test computes up to four candidate orders itself, eliminates the graph in each, and expects
 * the call to report the smallest count and to leave the winning reordering and dense-node rule in
 * the process globals. The remaining tests take the paths without a successful trial: band solver,
 * null graph and empty graph. Since the call reads and writes globals, each test saves them in a
 * scope object before setting its own.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "fill.h"
#include "graph_fixtures.h"
#include "order_graphs.h"
#include "pattern.h"
#include "reorder-trial.h"
#include "smtp-taucs.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Meets the skip condition of the main test for any graph: the factor is above 1 and n - 1 cannot
// exceed INT_MAX.
const Pronvek_global_node_tp no_dense = { 2.0, INT_MAX };

// Keeps the solver type, the reordering and the dense-node rule of the
// process for one scope.
struct saved_globals {
	// The initialisers read the globals on construction, so the object has to be declared before a
	// test assigns them.
	int smtp = Pronvek_smtp, reorder = Pronvek_reorder;
	Pronvek_global_node_tp rule = Pronvek_global_node;
	// Runs also when a failed ASSERT returns early from the test, so later tests still see the old
	// values.
	~saved_globals()
	{
		Pronvek_smtp = smtp;
		Pronvek_reorder = reorder;
		Pronvek_global_node = rule;
	}
};

struct graph_holder {
	Pronvek_graph_tp *g;
	explicit graph_holder(const fill::adjacency &adj) : g(gfix::graph_from_pattern(adj)) {}
	~graph_holder() { Pronvek_free_graph(g); }
};

// nnz(L) of one candidate, counted by an elimination of its order.
uint64_t candidate_nnz(Pronvek_graph_tp *g, const fill::adjacency &adj, int id, Pronvek_global_node_tp rule)
{
	int *remap = NULL;
	EXPECT_EQ(Pronvek_compute_reordering_TAUCS(&remap, g, id, &rule), 0);
	std::vector<int> perm(adj.size());
	for (size_t i = 0; i < adj.size(); i++) {
		// remap gives the position of a node, while the elimination wants the node at a position,
		// hence the inverse: remap {2, 0, 1} becomes perm {1, 2, 0}.
		perm[remap[i]] = (int) i;
	}
	Free(remap);
	return (uint64_t) fill::nnz_factor(adj, perm);
}

// a and b side by side (the nodes of b after those of a), then isolated nodes.
fill::adjacency disjoint_union(const fill::adjacency &a, const fill::adjacency &b, int isolated)
{
	fill::adjacency u = a;
	int off = (int) a.size();
	for (const auto &l : b) {
		u.emplace_back();
		for (int j : l) {
			u.back().push_back(j + off);
		}
	}
	// The added nodes get empty neighbour lists, which is what makes them isolated.
	u.resize(u.size() + isolated);
	return u;
}

bool same_rule(Pronvek_global_node_tp a, Pronvek_global_node_tp b)
{
	return a.factor == b.factor && a.degree == b.degree;
}

TEST(ReorderTrial, KeepsTheCandidateWithFewestNonZerosAndTheLowerOnTies)
{
	std::mt19937 rng(31);
	const fill::adjacency sparse_dense = ordgraph::with_dense_rows(fill::random_sparse(300, 4.0, rng), 3);
	const fill::adjacency grid = pattern::grid(20, 20);
	const fill::adjacency cliques = ordgraph::ring_of_cliques(5, 12);
	// A forest of elimination trees: parts with and without dense rows, and nodes alone.
	const fill::adjacency parts =
		disjoint_union(ordgraph::with_dense_rows(fill::random_sparse(120, 3.0, rng), 2), pattern::grid(8, 8), 5);
	const fill::adjacency single(1);
	const struct {
		const char *label;
		const fill::adjacency *adj;
		Pronvek_global_node_tp rule;
		bool pass_rule;			       // else the rule comes from Pronvek_global_node
		int expect_tie;			       // 1: the rule marks nothing, candidates 0 and 2 tie
	} cases[] = {
		{ "default rule: only the candidates without dense nodes", &grid, no_dense, true, 0 },
		{ "three dense rows marked by degree 50", &sparse_dense, { 2.0, 50 }, true, 0 },
		{ "dense rows, rule taken from the global", &sparse_dense, { 0.1, 1000 }, false, 0 },
		{ "rule that marks no node: tie goes to the rule", &grid, { 2.0, 100 }, true, 1 },
		{ "ring of cliques, no node dense", &cliques, { 2.0, 59 }, true, 1 },
		{ "disconnected parts, two dense rows marked", &parts, { 2.0, 40 }, true, 0 },
		{ "disconnected parts, default rule", &parts, no_dense, true, 0 },
		{ "one node", &single, { 2.0, 0 }, true, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		saved_globals keep;
		graph_holder h(*c.adj);
		int n = h.g->n;
		Pronvek_smtp = Pronvek_SMTP_TAUCS;
		Pronvek_reorder = Pronvek_REORDER_METIS;
		// With a rule passed in, the global holds a decoy that matches no case, so reading the
		// wrong source shows up in the checks below.
		Pronvek_global_node = (c.pass_rule ? Pronvek_global_node_tp { 1.5, 7 } : c.rule);

		const int ids[4] = { Pronvek_REORDER_AMDC, Pronvek_REORDER_AMDBARC, Pronvek_REORDER_AMDC,
				     Pronvek_REORDER_AMDBARC };
		// No degree exceeds n - 1, so such a rule cannot mark a node and candidates 0 and 1 are
		// left out. The single node with degree 0 is not skipped, because 0 > 0 is false.
		bool skip = (c.rule.factor > 1.0 && c.rule.degree > n - 1);
		uint64_t count[4];
		int best = -1;
		for (int k = (skip ? 2 : 0); k < 4; k++) {
			count[k] = candidate_nnz(h.g, *c.adj, ids[k], k <= 1 ? c.rule : no_dense);
			// The strict comparison keeps the lower index on a tie, so the given rule wins over
			// no_dense.
			if (best < 0 || count[k] < count[best]) {
				best = k;
			}
		}
		if (c.expect_tie) {
			// Must come first: after a skip count[0] and count[1] hold no value.
			ASSERT_FALSE(skip);
			ASSERT_EQ(count[0], count[2]);
			ASSERT_EQ(count[1], count[3]);
		}

		uint64_t nnz = 0;
		int use = -1;
		// A copy, because the call overwrites the rule it is given with the winner's.
		Pronvek_global_node_tp rule = c.rule;
		ASSERT_EQ(Pronvek_optimize_reorder(h.g, &nnz, &use, c.pass_rule ? &rule : NULL), 0);
		EXPECT_EQ(nnz, count[best]);
		EXPECT_EQ(Pronvek_reorder, ids[best]);
		EXPECT_EQ(use, best <= 1 ? 1 : 0);
		Pronvek_global_node_tp want = (best <= 1 ? c.rule : no_dense);
		EXPECT_TRUE(same_rule(Pronvek_global_node, want));
		if (c.pass_rule) {
			EXPECT_TRUE(same_rule(rule, want));
		}
		if (skip) {
			EXPECT_GE(best, 2);
		}
		if (c.expect_tie) {
			EXPECT_LE(best, 1);
		}
	}
}

TEST(ReorderTrial, BandSolverSetsTheDefaultWithoutATrial)
{
	saved_globals keep;
	graph_holder h(pattern::grid(6, 6));
	Pronvek_smtp = Pronvek_SMTP_BAND;
	Pronvek_reorder = Pronvek_REORDER_AMD;
	Pronvek_global_node = { 0.5, 3 };
	Pronvek_global_node_tp rule = { 2.0, 4 };
	// The odd start values 99 and -7 reveal which outputs are written: nnz becomes 0, use stays as
	// it was.
	uint64_t nnz = 99;
	int use = -7;
	EXPECT_EQ(Pronvek_optimize_reorder(h.g, &nnz, &use, &rule), 0);
	EXPECT_EQ(Pronvek_reorder, Pronvek_REORDER_DEFAULT);
	EXPECT_EQ(nnz, 0u);
	EXPECT_EQ(use, -7);
	EXPECT_TRUE(same_rule(rule, { 2.0, 4 }));
	EXPECT_TRUE(same_rule(Pronvek_global_node, { 0.5, 3 }));
}

TEST(ReorderTrial, NullGraphChangesNoGlobal)
{
	// The null graph is handled before the solver type matters: even the band solver leaves the
	// reordering alone here, unlike in the test above.
	for (int smtp : { Pronvek_SMTP_TAUCS, Pronvek_SMTP_BAND }) {
		saved_globals keep;
		Pronvek_smtp = smtp;
		Pronvek_reorder = Pronvek_REORDER_AMD;
		Pronvek_global_node = { 0.5, 3 };
		uint64_t nnz = 99;
		int use = -7;
		EXPECT_EQ(Pronvek_optimize_reorder(NULL, &nnz, &use, NULL), 0);
		EXPECT_EQ(nnz, 0u);
		EXPECT_EQ(use, -7);
		EXPECT_EQ(Pronvek_reorder, Pronvek_REORDER_AMD);
		EXPECT_TRUE(same_rule(Pronvek_global_node, { 0.5, 3 }));
		EXPECT_EQ(Pronvek_optimize_reorder(NULL, NULL, NULL, NULL), 0);
	}
}

TEST(ReorderTrial, EmptyGraphHasNoPatternMatrixAndChangesNoGlobal)
{
	saved_globals keep;
	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	Pronvek_smtp = Pronvek_SMTP_TAUCS;
	Pronvek_reorder = Pronvek_REORDER_AMD;
	gfix::error_capture err;
	EXPECT_EQ(Pronvek_optimize_reorder(g, NULL, NULL, NULL), 1);
	EXPECT_EQ(err.last_msg(), "Condition `Q' is not TRUE");
	EXPECT_EQ(Pronvek_reorder, Pronvek_REORDER_AMD);
	Pronvek_free_graph(g);
}

} // namespace
