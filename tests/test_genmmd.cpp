// Tests of the multiple minimum-degree ordering: the documented orders and
// subscript counts of small graphs, the tolerance, marker resets, the output
// invariants and the supernode blocks against a symbolic factorisation.
#include <gtest/gtest.h>

#include <limits.h>

#include <random>
#include <string>
#include <vector>

#include "fill.h"
#include "mindeg.h"
#include "order_graphs.h"
#include "pattern.h"

namespace {

// Outputs of one genmmd_ call, with nodes and positions counted from 1: perm[k - 1] is the node
// numbered k-th, invp[i - 1] the position of node i, and qsize[i - 1] the size of the block node i
// represents, 0 once it is merged into another.
struct result {
	std::vector<int> perm, invp, qsize;
	int nofsub;
};

// Runs genmmd_ with the arrays laid out as the ordering dispatcher lays them
// out (lists in increasing order, dhead and invp with one spare zero entry).
result run(const fill::adjacency &adj, int delta = 1, int maxint = INT_MAX, int nofsub_in = -12345)
{
	int n = (int) adj.size();
	std::vector<int> xadj(n + 1), adjncy;
	xadj[0] = 1;
	// Turns the 0-based lists into 1-based compressed ones: the path 1-2-3 gives xadj {1, 2, 4, 5}
	// and adjncy {2, 1, 3, 2}, so the list of node i runs from xadj[i - 1] up to but not including
	// xadj[i].
	for (int i = 0; i < n; i++) {
		xadj[i + 1] = xadj[i] + (int) adj[i].size();
		for (int j : adj[i]) {
			adjncy.push_back(j + 1);
		}
	}
	// A graph without edges would leave the vector empty, and data() may then be null; the dummy
	// entry gives a real address.
	if (adjncy.empty()) {
		adjncy.push_back(0);
	}
	// Exactly the documented sizes, so that the sanitizer build sees any
	// read past them.
	int dsize = n + (delta > 0 ? delta : 0);
	std::vector<int> invp(n + 1, 0), perm(n, 0), dhead(dsize > 0 ? dsize : 1, 0), qsize(n + 1, 0), llist(n, 0),
	    marker(n, 0);
	result r;
	// Seeded before the call so that a test can tell whether genmmd_ wrote the count at all.
	r.nofsub = nofsub_in;
	genmmd_(&n, xadj.data(), adjncy.data(), invp.data(), perm.data(), &delta, dhead.data(), qsize.data(),
		llist.data(), marker.data(), &maxint, &r.nofsub);
	r.perm = perm;
	// The spare last entry is cut off, so that tests can compare with vectors of exactly n
	// entries.
	r.invp.assign(invp.begin(), invp.begin() + n);
	r.qsize.assign(qsize.begin(), qsize.begin() + n);
	return r;
}

using ordgraph::graph1;

// Permutation, inverse, and supernode blocks: a representative is numbered
// first in its block, its merged nodes follow in increasing index order.
void check_invariants(const result &r, int n, const std::string &label)
{
	// A failed ASSERT returns from this helper only; a caller that goes on to index with these
	// arrays must look at HasFatalFailure() first.
	SCOPED_TRACE(label);
	std::vector<int> seen(n + 1, 0);
	for (int k = 1; k <= n; k++) {
		int i = r.perm[k - 1];
		// The range check comes first because i indexes seen and invp below. n values in 1..n
		// without a repeat make perm a permutation.
		ASSERT_TRUE(i >= 1 && i <= n) << "perm[" << k << "] = " << i;
		ASSERT_EQ(seen[i], 0) << "node " << i << " twice";
		seen[i] = 1;
		ASSERT_EQ(r.invp[i - 1], k) << "invp is not the inverse of perm at node " << i;
	}
	int total = 0;
	for (int i = 1; i <= n; i++) {
		int s = r.qsize[i - 1];
		ASSERT_GE(s, 0);
		total += s;
		if (s == 0) {
			continue;
		}
		// For the complete graph on 4 nodes, perm {4, 1, 2, 3} and qsize {0, 0, 0, 4} give i = 4,
		// k = 1, s = 4: positions 2 to 4 must hold merged nodes, and the sizes add up to 4.
		int k = r.invp[i - 1];
		ASSERT_LE(k + s - 1, n) << "block of " << i;
		for (int q = k + 1; q < k + s; q++) {
			int v = r.perm[q - 1];
			ASSERT_EQ(r.qsize[v - 1], 0) << "position " << q << " of the block of " << i;
			// Starts at the second merged node, since the representative in front may have a
			// larger index, as 4 before 1, 2, 3.
			if (q > k + 1) {
				ASSERT_GT(v, r.perm[q - 2]) << "merged nodes of " << i << " not increasing";
			}
		}
	}
	ASSERT_EQ(total, n) << "supernode sizes do not add up";
}

struct order_case {
	const char *label;
	int n;
	std::vector<std::pair<int, int>> edges;
	int delta;
	std::vector<int> perm;
	int nofsub;					       // -1: not documented
};

TEST(MultipleMinimumDegree, DocumentedOrdersOfSmallGraphs)
{
	// For the path, eliminating 5 and 1 leaves one neighbour each, 3 leaves 2 and 4, and 2 leaves
	// 4: 1 + 1 + 2 + 1 = 5 subscripts. In the complete graph one block covers all nodes, so just
	// the 3 of its first column count.
	const order_case cases[] = {
	    {"isolated nodes first", 5, {{2, 4}}, 1, {5, 3, 1, 4, 2}, 1},
	    {"path", 5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}, 1, {5, 1, 3, 2, 4}, 5},
	    {"star", 5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}}, 1, {5, 4, 3, 2, 1}, 4},
	    {"complete graph", 4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, 1, {4, 1, 2, 3}, 3},
	    {"3 by 3 grid", 9,
	     {{1, 2}, {2, 3}, {4, 5}, {5, 6}, {7, 8}, {8, 9}, {1, 4}, {4, 7}, {2, 5}, {5, 8}, {3, 6}, {6, 9}}, 1,
	     {9, 7, 3, 1, 8, 2, 6, 4, 5}, 16},
	    {"cycle", 6, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {1, 6}}, 1, {6, 4, 2, 5, 1, 3}, 9},
	    {"tolerance 1", 4, {{1, 3}, {1, 4}, {2, 4}, {3, 4}}, 1, {2, 3, 1, 4}, -1},
	    {"tolerance 0", 4, {{1, 3}, {1, 4}, {2, 4}, {3, 4}}, 0, {2, 4, 1, 3}, -1},
	    {"single elimination", 4, {{1, 3}, {1, 4}, {2, 4}, {3, 4}}, -1, {2, 4, 1, 3}, -1},
	    {"single elimination, isolated node", 4, {{1, 2}, {1, 3}}, -1, {4, 3, 1, 2}, -1},
	    {"tolerance 0, isolated node", 4, {{1, 2}, {1, 3}}, 0, {4, 3, 2, 1}, -1},
	    {"tolerance 1, isolated node", 4, {{1, 2}, {1, 3}}, 1, {4, 3, 2, 1}, -1},
	};
	for (const auto &c : cases) {
		result r = run(graph1(c.n, c.edges), c.delta);
		EXPECT_EQ(r.perm, c.perm) << c.label;
		if (c.nofsub >= 0) {
			EXPECT_EQ(r.nofsub, c.nofsub) << c.label;
		}
		check_invariants(r, c.n, c.label);
	}

	// perm {5, 1, 3, 2, 4} puts node 1 at position 2, node 2 at 4, node 3 at 3, node 4 at 5 and
	// node 5 at 1.
	result path = run(graph1(5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}));
	EXPECT_EQ(path.invp, (std::vector<int>{2, 4, 3, 5, 1}));
	result k4 = run(graph1(4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}));
	EXPECT_EQ(k4.qsize, (std::vector<int>{0, 0, 0, 4})) << "1, 2 and 3 merged into 4";
}

// 777 must survive the call, so even resetting the count to 0 for n = 0 would fail here.
TEST(MultipleMinimumDegree, EmptyInputWritesNothing)
{
	result r = run(fill::adjacency(), 1, INT_MAX, 777);
	EXPECT_EQ(r.nofsub, 777);
}

std::vector<std::pair<std::string, fill::adjacency>> test_graphs()
{
	std::vector<std::pair<std::string, fill::adjacency>> g;
	// One engine feeds all random graphs in turn, so inserting a graph changes those after it. The
	// fixed seed, set anew on each call, gives both tests the same graphs.
	std::mt19937 rng(4711);
	g.push_back({"grid 9x6", pattern::grid(9, 6)});
	g.push_back({"grid 25x25", pattern::grid(25, 25)});
	for (int t = 0; t < 6; t++) {
		int n = 40 + 50 * t;
		g.push_back({"random n=" + std::to_string(n), fill::random_sparse(n, 1.5 + t, rng)});
	}
	g.push_back({"ring of cliques", ordgraph::ring_of_cliques(5, 10)});
	g.push_back({"dense row", ordgraph::with_dense_rows(fill::random_sparse(120, 3.0, rng), 1)});
	return g;
}

TEST(MultipleMinimumDegree, InvariantsAndSupernodesOnRandomGraphs)
{
	for (const auto &g : test_graphs()) {
		int n = (int) g.second.size();
		for (int delta : {-1, 0, 1, 3}) {
			std::string label = g.first + " / delta " + std::to_string(delta);
			result r = run(g.second, delta);
			check_invariants(r, n, label);
			if (HasFatalFailure()) {
				return;
			}
			// Merged nodes are indistinguishable from their representative,
			// so the columns of a block nest: counts drop by one each.
			std::vector<int> perm0(r.perm);
			for (int &x : perm0) {
				x--;
			}
			std::vector<long> cc = fill::column_counts(g.second, perm0);
			for (int i = 1; i <= n; i++) {
				int s = r.qsize[i - 1], k = r.invp[i - 1];
				// Only differences are compared, so it does not matter whether a count includes
				// the diagonal. A block of 3 whose first count is 7 must go on with 6 and 5.
				for (int q = 1; q < s; q++) {
					EXPECT_EQ(cc[k - 1 + q], cc[k - 1] - q) << label << ": block of " << i;
				}
			}
		}
	}
}

TEST(MultipleMinimumDegree, SmallMarkLimitGivesTheSameOrdering)
{
	for (const auto &g : test_graphs()) {
		int n = (int) g.second.size();
		result big = run(g.second);
		// Just the mark limit differs between the two runs; n + 10 leaves little room above n
		// before markers have to be reset.
		result small = run(g.second, 1, n + 10);
		EXPECT_EQ(small.perm, big.perm) << g.first;
		EXPECT_EQ(small.invp, big.invp) << g.first;
		EXPECT_EQ(small.qsize, big.qsize) << g.first;
		EXPECT_EQ(small.nofsub, big.nofsub) << g.first;
	}
	result grid = run(pattern::grid(3, 3), 1, 19);
	EXPECT_EQ(grid.perm, (std::vector<int>{9, 7, 3, 1, 8, 2, 6, 4, 5}));
	EXPECT_EQ(grid.nofsub, 16);
}

} // namespace
