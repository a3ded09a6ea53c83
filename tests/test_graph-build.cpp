// Tests of the graph builders and transformations against neighbour rules and
// graph searches written independently here.
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <numeric>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-errors.h"
#include "dense.h"
#include "error-handler.h"
#include "graph.h"
#include "graph_fixtures.h"

using gfix::pattern;

namespace {

// Tries every ordered pair with j ascending, so the lists come out sorted and can be compared with
// == against those read from a graph. The quadratic cost suits small n only.
pattern pattern_by_rule(int n, bool (*nb)(int i, int j, const int *p), const int *p)
{
	pattern adj(n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			if (i != j && nb(i, j, p)) {
				adj[i].push_back(j);
			}
		}
	}
	return adj;
}

// p = {n, w, cyclic}
bool line_rule(int i, int j, const int *p)
{
	int d = abs(i - j);
	// On a ring the shorter way round counts: for n = 5, nodes 0 and 4 have d = min(4, 1) = 1 and
	// are neighbours at w = 1.
	if (p[2]) {
		d = std::min(d, p[0] - d);
	}
	return d <= p[1];
}

// p = {nrow, ncol, nb_row, nb_col, cyclic}, half-widths already clamped
bool lattice_rule(int a, int b, const int *p)
{
	// Nodes run down the columns: node = row + nrow * column. With nrow = 3, nodes 1 and 3 are (1,
	// 0) and (0, 1), so dr = dc = 1 and they are neighbours when both half-widths are at least 1.
	int nrow = p[0], ncol = p[1];
	int dr = abs(a % nrow - b % nrow), dc = abs(a / nrow - b / nrow);
	if (p[4]) {
		dr = std::min(dr, nrow - dr);
		dc = std::min(dc, ncol - dc);
	}
	return dr <= p[2] && dc <= p[3];
}

// Consumes the graph: checks it, copies out its lists and frees it, so g must not be used
// afterwards. Anything needed from it, such as a copy, has to be taken before.
pattern take(Pronvek_graph_tp *g)
{
	EXPECT_EQ("", gfix::check_prepared(g));
	pattern p = gfix::pattern_of(g);
	Pronvek_free_graph(g);
	return p;
}

// BFS distances; nodes within k steps of i (i excluded).
pattern within_k(const pattern &adj, int k)
{
	int n = (int) adj.size();
	pattern out(n);
	for (int s = 0; s < n; s++) {
		// -1 marks nodes not reached, which keeps other components out for any k. For k = 0 only s
		// itself is within reach and its list stays empty.
		std::vector<int> dist(n, -1);
		std::queue<int> q;
		dist[s] = 0;
		q.push(s);
		while (!q.empty()) {
			int v = q.front();
			q.pop();
			for (int w : adj[v]) {
				if (dist[w] < 0) {
					dist[w] = dist[v] + 1;
					q.push(w);
				}
			}
		}
		for (int v = 0; v < n; v++) {
			if (v != s && dist[v] >= 0 && dist[v] <= k) {
				out[s].push_back(v);
			}
		}
	}
	return out;
}

} // namespace

TEST(GraphBuild, LinearGraphsFollowTheBandRule)
{
	for (int n : {1, 2, 3, 4, 5, 7, 10}) {
		for (int bw : {-2, 0, 1, 2, 3, 5, 20}) {
			for (int cyclic : {0, 1}) {
				Pronvek_graph_tp *g = NULL;
				ASSERT_EQ(0, Pronvek_make_linear_graph(&g, n, bw, cyclic));
				ASSERT_EQ(n, g->n);
				// The rule gets the clamped width: for n = 5, bw = 20 becomes 4, the complete
				// graph, and bw = -2 becomes 0, no edges.
				int p[] = {n, std::min(n - 1, std::max(bw, 0)), cyclic};
				EXPECT_EQ(pattern_by_rule(n, line_rule, p), take(g)) << n << " " << bw << " " << cyclic;
			}
		}
	}
	Pronvek_graph_tp *g = NULL;
	ASSERT_EQ(0, Pronvek_make_linear_graph(&g, 5, 1, 0));
	EXPECT_EQ((std::vector<int>{1, 2, 2, 2, 1}), std::vector<int>(g->nnbs, g->nnbs + 5));
	Pronvek_free_graph(g);
	// Zero nodes still give a graph object, which has to be freed.
	ASSERT_EQ(0, Pronvek_make_linear_graph(&g, 0, 3, 1));
	EXPECT_EQ(0, g->n);
	Pronvek_free_graph(g);
}

TEST(GraphBuild, LatticeGraphsFollowTheBoxRule)
{
	for (int nrow : {1, 2, 3, 4}) {
		for (int ncol : {1, 2, 3, 5}) {
			for (int nb : {0, 1, 2, 7}) {
				for (int cyclic : {0, 1}) {
					// Keeps the two half-widths apart so that swapped arguments show: nb = 0, 1,
					// 2, 7 pairs with 1, 2, 0, 2.
					int nb_row = nb, nb_col = (nb + 1) % 3;
					Pronvek_graph_tp *g = NULL;
					ASSERT_EQ(0, Pronvek_make_lattice_graph(&g, nrow, ncol, nb_row, nb_col, cyclic));
					int p[] = {nrow, ncol, std::min(nb_row, nrow - 1), std::min(nb_col, ncol - 1), cyclic};
					EXPECT_EQ(pattern_by_rule(nrow * ncol, lattice_rule, p), take(g))
					    << nrow << "x" << ncol << " nb " << nb_row << "," << nb_col << " cyclic " << cyclic;
				}
			}
		}
	}

	Pronvek_graph_tp *g = NULL;
	Pronvek_make_lattice_graph(&g, 3, 2, 1, 1, 0);
	pattern a = take(g);
	EXPECT_EQ((std::vector<int>{1, 3, 4}), a[0]);
	EXPECT_EQ((std::vector<int>{0, 2, 3, 4, 5}), a[1]);

	// one row: the line over the columns
	Pronvek_make_lattice_graph(&g, 1, 6, 3, 2, 0);
	Pronvek_graph_tp *line = NULL;
	Pronvek_make_linear_graph(&line, 6, 2, 0);
	// With one row the row half-width 3 is clamped to 0, leaving the column half-width 2 as the
	// band width.
	EXPECT_EQ(take(line), take(g));

	// no edge at all: the room is released (the sanitizer's leak check sees it)
	Pronvek_make_lattice_graph(&g, 2, 2, 0, 0, 1);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(0, g->nnbs[i]);
		EXPECT_EQ(nullptr, g->nbs[i]);
	}
	Pronvek_free_graph(g);
}

TEST(GraphBuild, LatticeNumbering)
{
	// Node 7 with 3 rows is row 7 % 3 = 1, column 7 / 3 = 2, and 1 + 2 * 3 leads back to 7.
	for (int node = 0; node < 12; node++) {
		int ir = -1, ic = -1, back = -1;
		Pronvek_node2lattice(node, &ir, &ic, 3, 4);
		EXPECT_EQ(node % 3, ir);
		EXPECT_EQ(node / 3, ic);
		Pronvek_lattice2node(&back, ir, ic, 3, 4);
		EXPECT_EQ(node, back);
	}
}

namespace {

// The pairs are ordered: (i, j) says nothing about (j, i), so a test that wants an edge gone from
// both lists must insert both.
struct prune_arg {
	std::set<std::pair<int, int>> zero;    // (i, j) evaluated as 0.0
	std::set<std::pair<int, int>> nan;     // (i, j) evaluated as NaN
};

double prune_Q(int i, int j, void *arg)
{
	prune_arg *a = (prune_arg *) arg;
	if (a->nan.count({i, j})) {
		return NAN;
	}
	return a->zero.count({i, j}) ? 0.0 : 1.0;
}

double diagonal_only(int i, int j, void *)
{
	return i == j ? 1.0 : 0.0;
}

} // namespace

TEST(GraphBuild, Prune)
{
	std::mt19937 rng(31);
	for (int trial = 0; trial < 8; trial++) {
		pattern adj = dense::random_pattern(30, 0.2, rng);
		prune_arg arg;
		// The first four trials drop about 30% of the tossed entries; the last four drop 95%, so
		// that many nodes end with empty lists.
		std::bernoulli_distribution coin(trial < 4 ? 0.3 : 0.95);
		pattern expect(30);
		for (int i = 0; i < 30; i++) {
			for (int j : adj[i]) {
				// Tossed per list entry, so j can leave the list of i while i stays in that of j;
				// the expected lists need not be symmetric. Entries with i + j divisible by 5
				// always stay, some of them through NaN.
				bool z = coin(rng);
				if (z && (i + j) % 5 == 0) {
					arg.nan.insert({i, j});	       // NaN keeps the edge
					z = false;
				} else if (z) {
					arg.zero.insert({i, j});
				}
				if (!z) {
					expect[i].push_back(j);
				}
			}
		}
		Pronvek_graph_tp *g = gfix::graph_from_pattern(adj), *p = NULL;
		ASSERT_EQ(0, Pronvek_prune_graph(&p, g, prune_Q, &arg));
		Pronvek_graph_tp *c = NULL;
		// The copy is made while p exists but read after take(p) has freed it, so a copy sharing
		// storage with p would read released memory.
		Pronvek_copy_graph(&c, p);
		EXPECT_EQ(expect, take(p)) << trial;
		EXPECT_EQ(expect, take(c));
		Pronvek_free_graph(g);
	}

	// every edge pruned: isolated nodes and no list allocation left
	Pronvek_graph_tp *line = NULL, *p = NULL;
	Pronvek_make_linear_graph(&line, 6, 2, 1);
	ASSERT_EQ(0, Pronvek_prune_graph(&p, line, diagonal_only, NULL));
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(0, p->nnbs[i]);
		// Accepts either no array of lists at all or an array of null lists; the first test guards
		// the indexing in the second.
		EXPECT_TRUE(p->nbs == NULL || p->nbs[i] == NULL);
	}
	Pronvek_free_graph(p);

	// only the edges of node 0 pruned: node 1's list now owns the allocation
	prune_arg arg;
	// On this ring node 0 has neighbours 1, 2, 4 and 5; the pair with 3 is no edge and has no
	// effect. Node 1 goes from {0, 2, 3, 5} to {2, 3, 5}.
	for (int j = 1; j < 6; j++) {
		arg.zero.insert({0, j});
		arg.zero.insert({j, 0});
	}
	ASSERT_EQ(0, Pronvek_prune_graph(&p, line, prune_Q, &arg));
	EXPECT_EQ(0, p->nnbs[0]);
	Pronvek_graph_tp *c = NULL;
	Pronvek_copy_graph(&c, p);
	EXPECT_EQ((pattern{{}, {2, 3, 5}, {1, 3, 4}, {1, 2, 4, 5}, {2, 3, 5}, {1, 3, 4}}), take(p));
	take(c);
	Pronvek_free_graph(line);
}

TEST(GraphBuild, Union)
{
	std::mt19937 rng(41);
	pattern a = dense::random_pattern(25, 0.1, rng), b = dense::random_pattern(25, 0.1, rng);
	Pronvek_graph_tp *ga = gfix::graph_from_pattern(a), *gb = gfix::graph_from_pattern(b);
	pattern expect(25);
	for (int i = 0; i < 25; i++) {
		// The set drops edges present in both graphs and keeps each expected list sorted.
		std::set<int> s(a[i].begin(), a[i].end());
		s.insert(b[i].begin(), b[i].end());
		expect[i].assign(s.begin(), s.end());
	}
	// Listing ga twice checks that repeated edges enter the union once.
	Pronvek_graph_tp *arr[] = {ga, gb, ga};
	Pronvek_graph_tp *u = NULL;
	ASSERT_EQ(0, Pronvek_union_graph(&u, arr, 3));
	EXPECT_EQ(expect, take(u));
	ASSERT_EQ(0, Pronvek_union_graph(&u, arr, 1));
	EXPECT_EQ(a, take(u)) << "a graph united with nothing else is itself";
	Pronvek_graph_tp *self[] = {ga, ga};
	ASSERT_EQ(0, Pronvek_union_graph(&u, self, 2));
	EXPECT_EQ(a, take(u));

	// A non-null dummy shows that the call itself sets the result to NULL; it must never be
	// dereferenced or freed.
	u = (Pronvek_graph_tp *) 1;
	EXPECT_EQ(0, Pronvek_union_graph(&u, NULL, 2));
	EXPECT_EQ(nullptr, u);
	EXPECT_EQ(0, Pronvek_union_graph(&u, arr, 0));
	EXPECT_EQ(nullptr, u);

	Pronvek_graph_tp *small = gfix::graph_from_pattern({{1}, {0}});
	Pronvek_graph_tp *mixed[] = {ga, small};
	{
		captured_errors cap;
		EXPECT_EQ(9, Pronvek_union_graph(&u, mixed, 2));
		EXPECT_EQ(nullptr, u);
		EXPECT_EQ("Condition `graph_array[0]->n == graph_array[k]->n' is not TRUE", cap.last_msg());
	}
	Pronvek_free_graph(small);
	Pronvek_free_graph(ga);
	Pronvek_free_graph(gb);
}

TEST(GraphBuild, ConnectedComponents)
{
	Pronvek_graph_tp *g = gfix::graph_from_pattern({{2}, {3}, {0}, {1}});
	// Labels count up in the order of each component's lowest node: {0, 2} gets 0 and {1, 3} gets
	// 1. The caller releases the array with free().
	int *c = Pronvek_connected_components(g);
	EXPECT_EQ((std::vector<int>{0, 1, 0, 1}), std::vector<int>(c, c + 4));
	free(c);
	Pronvek_free_graph(g);

	// against union-find, labels renumbered by lowest node
	std::mt19937 rng(51);
	for (double p : {0.0, 0.01, 0.03, 0.2}) {
		int n = 150;
		pattern adj = dense::random_pattern(n, p, rng);
		std::vector<int> parent(n);
		std::iota(parent.begin(), parent.end(), 0);
		// Recursive find with path compression: each visited node is hung directly below its root.
		// The lambda calls itself by name, hence std::function.
		std::function<int(int)> find = [&](int x) { return parent[x] == x ? x : parent[x] = find(parent[x]); };
		for (int i = 0; i < n; i++) {
			for (int j : adj[i]) {
				parent[find(i)] = find(j);
			}
		}
		// Which node ends up as root depends on the order of the unions, so roots are relabelled
		// by first appearance in an ascending scan to match the expected numbering.
		std::vector<int> root_label(n, -1), expect(n);
		int next = 0;
		for (int i = 0; i < n; i++) {
			int r = find(i);
			if (root_label[r] < 0) {
				root_label[r] = next++;
			}
			expect[i] = root_label[r];
		}
		g = gfix::graph_from_pattern(adj);
		c = Pronvek_connected_components(g);
		EXPECT_EQ(expect, std::vector<int>(c, c + n)) << p;
		free(c);
		Pronvek_free_graph(g);
	}

	// No graph and a graph without nodes both yield NULL, leaving no array to free.
	EXPECT_EQ(nullptr, Pronvek_connected_components(NULL));
	g = gfix::graph_from_pattern({});
	EXPECT_EQ(nullptr, Pronvek_connected_components(g));
	Pronvek_free_graph(g);
}

// A search recursing once per node could go a million calls deep on this path, so this guards
// against exhausting the stack. One component means that every label is 0.
TEST(GraphBuild, ComponentsOfAMillionNodePath)
{
	const int n = 1000000;
	Pronvek_graph_tp *g = NULL;
	ASSERT_EQ(0, Pronvek_make_linear_graph(&g, n, 1, 0));
	int *c = Pronvek_connected_components(g);
	ASSERT_NE(nullptr, c);
	EXPECT_EQ(n, (int) std::count(c, c + n, 0));
	free(c);
	Pronvek_free_graph(g);
}

TEST(GraphBuild, FoldsReachWithinKSteps)
{
	std::mt19937 rng(61);
	pattern adj = dense::random_pattern(40, 0.05, rng);
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	// k = 0 must give a graph without edges, not NULL, and k = 1 the graph itself; a negative k,
	// tried below, gives NULL.
	for (int k = 0; k <= 4; k++) {
		Pronvek_graph_tp *f = NULL;
		ASSERT_EQ(0, Pronvek_nfold_graph(&f, g, k));
		ASSERT_NE(nullptr, f);
		EXPECT_EQ(within_k(adj, k), take(f)) << k;
	}
	Pronvek_graph_tp *f = (Pronvek_graph_tp *) 1;
	Pronvek_nfold_graph(&f, g, -1);
	EXPECT_EQ(nullptr, f);

	// A NULL operand on either side leaves the other graph as the result; two of them give NULL.
	Pronvek_fold_graph(&f, g, NULL);
	EXPECT_EQ(adj, take(f));
	Pronvek_fold_graph(&f, NULL, g);
	EXPECT_EQ(adj, take(f));
	Pronvek_fold_graph(&f, NULL, NULL);
	EXPECT_EQ(nullptr, f);

	Pronvek_graph_tp *small = gfix::graph_from_pattern({{}});
	{
		captured_errors cap;
		EXPECT_EQ(9, Pronvek_fold_graph(&f, g, small));
		EXPECT_EQ("Condition `g->n == gg->n' is not TRUE", cap.last_msg());
	}
	Pronvek_free_graph(small);
	Pronvek_free_graph(g);
}

TEST(GraphBuild, CompleteGraphIsTheSymmetricClosure)
{
	// Holds one-sided edges and a repeated neighbour: 0 lists 1 twice while 1 lists nothing. The
	// result must add the missing directions 1-0, 2-0 and 3-2 and keep a single 1 in the list of
	// node 0.
	Pronvek_graph_tp *g = gfix::graph_from_pattern({{1, 2, 1}, {}, {3}, {}});
	Pronvek_graph_tp *c = NULL;
	ASSERT_EQ(0, Pronvek_complete_graph(&c, g));
	EXPECT_EQ((pattern{{1, 2}, {0}, {0, 3}, {2}}), take(c));
	Pronvek_free_graph(g);
	c = (Pronvek_graph_tp *) 1;
	Pronvek_complete_graph(&c, NULL);
	EXPECT_EQ(nullptr, c);
}

TEST(GraphBuild, OffsetGraphAndPrecision)
{
	Pronvek_graph_tp *p = gfix::graph_from_pattern({{1}, {0, 2}, {1}});
	Pronvek_graph_tp *o = NULL;
	// Node i of p becomes node i + 2 of 6, so 0, 1 and 5 are left without neighbours.
	ASSERT_EQ(0, Pronvek_offset_graph(&o, 6, 2, p));
	EXPECT_EQ((pattern{{}, {}, {3}, {2, 4}, {3}, {}}), take(o));

	gfix::dense_Q q{3, {2, -1, 0, -1, 3, -1, 0, -1, 4}};
	Pronvek_offset_tp *off = NULL;
	ASSERT_EQ(0, Pronvek_offset(&off, 6, 2, p, gfix::dense_Qfunc, &q));
	EXPECT_EQ((pattern{{}, {}, {3}, {2, 4}, {3}, {}}), gfix::pattern_of(off->graph));
	// Indices are shifted back by 2 before the lookup: (3, 3) reads entry (1, 1) = 3 and (4, 3)
	// reads (2, 1) = -1. If either index falls outside nodes 2 to 4 the value is 0, as for (4, 5).
	EXPECT_EQ(3.0, off->Qfunc(3, 3, off->Qfunc_arg));
	EXPECT_EQ(-1.0, off->Qfunc(4, 3, off->Qfunc_arg));
	EXPECT_EQ(0.0, off->Qfunc(1, 1, off->Qfunc_arg));
	EXPECT_EQ(0.0, off->Qfunc(4, 5, off->Qfunc_arg));
	// The graph, the argument and the struct are released separately, the struct last because the
	// other two are reached through it. p is a separate graph, freed at the end of the test.
	Pronvek_free_graph(off->graph);
	free(off->Qfunc_arg);
	free(off);

	{
		captured_errors cap;
		// Three nodes shifted by 2 need at least 5 places, so a size of 4 is refused.
		EXPECT_EQ(9, Pronvek_offset_graph(&o, 4, 2, p));
	}
	Pronvek_free_graph(p);
}
