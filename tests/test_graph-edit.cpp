// Tests of the graph editor.
#include <math.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-stream.h"
#include "dense.h"
#include "graph-edit.h"
#include "graph.h"
#include "graph_fixtures.h"

using gfix::pattern;

namespace {

// Holds plain copies of what a built graph contains, so the graph can be freed before anything is
// compared. The mother vector stays empty when the graph has no mothergraph_idx.
struct built {
	pattern adj;
	std::vector<int> mother;
};

// Builds a graph from the current edits and leaves ged alone, so a test can edit on and build
// again. It uses EXPECT rather than ASSERT because ASSERT needs a function that returns void.
built build(Pronvek_ged_tp *ged)
{
	Pronvek_graph_tp *g = NULL;
	EXPECT_EQ(0, Pronvek_ged_build(&g, ged));
	built b;
	b.adj = gfix::pattern_of(g);
	EXPECT_EQ("", gfix::check_prepared(g));
	if (g->mothergraph_idx) {
		b.mother.assign(g->mothergraph_idx, g->mothergraph_idx + g->n);
	}
	Pronvek_free_graph(g);
	return b;
}

const pattern path3 = {{1}, {0, 2}, {1}};

} // namespace

TEST(GraphEdit, InitWithGraphRebuildsIt)
{
	std::mt19937 rng(17);
	for (int n : {1, 5, 60}) {
		pattern adj = dense::random_pattern(n, 0.15, rng);
		Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
		Pronvek_ged_tp *ged = NULL;
		ASSERT_EQ(0, Pronvek_ged_init(&ged, g));
		EXPECT_EQ(n - 1, Pronvek_ged_max_node(ged));
		built b = build(ged);
		EXPECT_EQ(adj, b.adj);
		std::vector<int> id(n);
		for (int i = 0; i < n; i++) {
			id[i] = i;
		}
		EXPECT_EQ(id, b.mother);
		Pronvek_ged_free(ged);
		Pronvek_free_graph(g);
	}
}

TEST(GraphEdit, AppendAndLinkCopies)
{
	Pronvek_graph_tp *p = gfix::graph_from_pattern(path3);
	Pronvek_ged_tp *ged = NULL;
	Pronvek_ged_init(&ged, NULL);
	// An editor without nodes reports -1, so the first appended copy starts at 0 and takes nodes 0
	// to 2. The second starts at 3 and takes 3 to 5.
	EXPECT_EQ(-1, Pronvek_ged_max_node(ged));
	Pronvek_ged_append_graph(ged, p);
	Pronvek_ged_append_graph(ged, p);
	EXPECT_EQ(5, Pronvek_ged_max_node(ged));
	EXPECT_EQ((pattern{{1}, {0, 2}, {1}, {4}, {3, 5}, {4}}), build(ged).adj);

	// node i of the first copy joins its counterpart and its neighbours' counterparts
	Pronvek_ged_insert_graph2(ged, p, 0, 3);
	// Offsets 0 and 3 tie row i to column 3 + j. Node 1 has neighbours 0 and 2, so it gains 4 (its
	// counterpart), 3 and 5, giving {0, 2, 3, 4, 5}.
	pattern expect = {{1, 3, 4}, {0, 2, 3, 4, 5}, {1, 4, 5}, {0, 1, 4}, {0, 1, 2, 3, 5}, {1, 2, 4}};
	EXPECT_EQ(expect, build(ged).adj);
	EXPECT_EQ(expect, build(ged).adj) << "a second build gives the same graph";

	Pronvek_ged_insert_graph2(ged, NULL, 0, 3);
	EXPECT_EQ(expect, build(ged).adj);
	Pronvek_ged_free(ged);
	Pronvek_free_graph(p);
}

TEST(GraphEdit, GapsAndRepeats)
{
	Pronvek_ged_tp *ged = NULL;
	Pronvek_ged_init(&ged, NULL);
	// Only nodes 0 and 5 exist. The build numbers existing nodes without gaps, so 5 becomes node 1
	// and mothergraph_idx keeps its old number.
	Pronvek_ged_add(ged, 0, 5);
	built b = build(ged);
	EXPECT_EQ((pattern{{1}, {0}}), b.adj);
	EXPECT_EQ((std::vector<int>{0, 5}), b.mother);
	Pronvek_ged_free(ged);

	Pronvek_ged_init(&ged, NULL);
	// Both orders of a pair mean one edge, and the pair (7, 7) adds no self-loop.
	Pronvek_ged_add(ged, 2, 7);
	Pronvek_ged_add(ged, 7, 2);
	Pronvek_ged_add(ged, 7, 7);
	b = build(ged);
	EXPECT_EQ((pattern{{1}, {0}}), b.adj);
	EXPECT_EQ((std::vector<int>{2, 7}), b.mother);
	Pronvek_ged_free(ged);

	Pronvek_ged_init(&ged, NULL);
	Pronvek_graph_tp *g = NULL;
	Pronvek_ged_build(&g, ged);
	EXPECT_EQ(0, g->n);
	Pronvek_free_graph(g);
	// The editor stays usable after an empty build. A pair of equal numbers creates a lone node,
	// here old node 3 as new node 0.
	Pronvek_ged_add(ged, 3, 3);
	Pronvek_ged_build(&g, ged);
	EXPECT_EQ(1, g->n);
	EXPECT_EQ(0, g->nnbs[0]);
	EXPECT_EQ(3, g->mothergraph_idx[0]);
	Pronvek_free_graph(g);
	Pronvek_ged_free(ged);
}

TEST(GraphEdit, RemoveAndTags)
{
	Pronvek_ged_tp *ged = NULL;
	Pronvek_ged_init(&ged, NULL);
	// path 0-1-2-3-4
	for (int i = 0; i < 4; i++) {
		Pronvek_ged_add(ged, i, i + 1);
	}
	// The edge went in as (2, 3) and comes out as (3, 2), so removal must not depend on the order.
	Pronvek_ged_remove(ged, 3, 2);
	EXPECT_EQ((pattern{{1}, {0, 2}, {1}, {4}, {3}}), build(ged).adj);
	// Equal numbers remove the node itself. The maximum stays 4, which is why the node appended
	// below becomes 5 and does not reuse 4.
	Pronvek_ged_remove(ged, 4, 4);
	EXPECT_EQ(4, Pronvek_ged_max_node(ged));
	built b = build(ged);
	EXPECT_EQ((pattern{{1}, {0, 2}, {1}, {}}), b.adj) << "a removed node takes its edges along";
	EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), b.mother);

	Pronvek_ged_tag(ged, 1, Pronvek_GED_TAG_INDEPENDENT);
	EXPECT_EQ((pattern{{}, {}, {}, {}}), build(ged).adj);

	Pronvek_ged_append_node(ged, Pronvek_GED_TAG_GLOBAL);	// node 5
	EXPECT_EQ(5, Pronvek_ged_max_node(ged));
	// the global node joins every existing node; the independent node keeps no edge
	EXPECT_EQ((pattern{{4}, {}, {4}, {4}, {0, 2, 3}}), build(ged).adj);
	// Tagging a number that was not in use creates the node. Old nodes 0, 1, 2, 3, 5, 6 become 0
	// to 5, so the global node is new node 4 and gains neighbour 5.
	Pronvek_ged_tag(ged, 6, Pronvek_GED_TAG_NORMAL);
	EXPECT_EQ((pattern{{4}, {}, {4}, {4}, {0, 2, 3, 5}, {4}}), build(ged).adj);

	std::string out = captured_stream([&](FILE *fp) { Pronvek_ged_print__intern(fp, ged); });
	EXPECT_NE(std::string::npos, out.find("\tmax_node = 6\n"));
	// The stored entry survives although node 1 is tagged independent: the tag hides the edge in
	// the build and does not erase it.
	EXPECT_NE(std::string::npos, out.find("\tQ[0, 1] = 1.0\n"));
	EXPECT_NE(std::string::npos, out.find("\ttags[1] = Independent\n"));
	EXPECT_NE(std::string::npos, out.find("\ttags[5] = Global\n"));
	EXPECT_EQ(0u, out.find("Contents of ged=0x"));
	Pronvek_ged_free(ged);
}

TEST(GraphEdit, NanEntryCountsAsEdge)
{
	Pronvek_ged_tp *ged = NULL;
	Pronvek_ged_init(&ged, NULL);
	Pronvek_ged_add(ged, 0, 0);
	Pronvek_ged_add(ged, 1, 1);
	// NaN is unequal to 0 but also not greater than 0, so the outcome depends on how the build
	// compares entries.
	spmatrix_set(&ged->Q, 0, 1, NAN);
	EXPECT_EQ((pattern{{1}, {0}}), build(ged).adj);
	Pronvek_ged_free(ged);
}

TEST(GraphEdit, RandomEditsAgainstASetModel)
{
	std::mt19937 rng(23);
	std::uniform_int_distribution<int> node(0, 39);
	for (int trial = 0; trial < 5; trial++) {
		Pronvek_ged_tp *ged = NULL;
		Pronvek_ged_init(&ged, NULL);
		std::set<int> nodes;
		std::set<std::pair<int, int>> edges;
		for (int step = 0; step < 300; step++) {
			int i = node(rng), j = node(rng);
			if (step % 7 == 6) {
				Pronvek_ged_remove(ged, i, j);
				if (i == j) {
					// The model keeps the edges of an erased node and filters them by live ends
					// below. If a later add brings the node back, its old edges count again.
					nodes.erase(i);
				} else {
					edges.erase({std::min(i, j), std::max(i, j)});
				}
			} else {
				Pronvek_ged_add(ged, i, j);
				nodes.insert(i);
				nodes.insert(j);
				if (i != j) {
					edges.insert({std::min(i, j), std::max(i, j)});
				}
			}
		}
		std::map<int, int> num;
		std::vector<int> mother;
		// A std::set runs in ascending order, which gives the numbering the build must use: nodes
		// {2, 7} become 0 and 1.
		for (int v : nodes) {
			num[v] = (int) mother.size();
			mother.push_back(v);
		}
		pattern expect(mother.size());
		for (auto e : edges) {
			if (nodes.count(e.first) && nodes.count(e.second)) {
				expect[num[e.first]].push_back(num[e.second]);
				expect[num[e.second]].push_back(num[e.first]);
			}
		}
		for (auto &v : expect) {
			std::sort(v.begin(), v.end());
		}
		built b = build(ged);
		EXPECT_EQ(expect, b.adj) << trial;
		EXPECT_EQ(mother, b.mother) << trial;
		Pronvek_ged_free(ged);
	}
}

TEST(GraphEditDeathTest, NegativeNodeInAnEdgeStops)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The block runs in a child process, so its ged needs no free here. The backslashes are there
	// because the expected text is a regular expression.
	EXPECT_DEATH(
	    {
		    Pronvek_ged_tp *ged = NULL;
		    Pronvek_ged_init(&ged, NULL);
		    Pronvek_ged_add(ged, -1, 3);
		    Pronvek_graph_tp *g = NULL;
		    Pronvek_ged_build(&g, ged);
	    },
	    "LEGAL\\(node, n\\) && LEGAL\\(nnode, n\\)");

	// a negative node alone is left out
	Pronvek_ged_tp *ged = NULL;
	Pronvek_ged_init(&ged, NULL);
	Pronvek_ged_add(ged, -4, -4);
	Pronvek_ged_tag(ged, -2, Pronvek_GED_TAG_GLOBAL);
	Pronvek_ged_add(ged, 0, 1);
	EXPECT_EQ((pattern{{1}, {0}}), build(ged).adj);
	Pronvek_ged_free(ged);
}
