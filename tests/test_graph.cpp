// Tests of the graph record and its operations.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <omp.h>

#include "captured-errors.h"
#include "captured-stream.h"
#include "dense.h"
#include "error-handler.h"
#include "graph.h"
#include "graph_fixtures.h"
#include "openmp.h"
#include "timer.h"

using gfix::pattern;

namespace {

// Counts matches, moving on by one character after each, so overlapping matches count as well. An
// empty search text would match at every position.
size_t count_of(const std::string &s, const std::string &what)
{
	size_t c = 0;
	for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) {
		c++;
	}
	return c;
}

// The plain model of a prepared graph. The sort has to come first because std::unique drops only
// equal entries that stand side by side.
pattern sorted_unique(pattern adj)
{
	for (auto &v : adj) {
		std::sort(v.begin(), v.end());
		v.erase(std::unique(v.begin(), v.end()), v.end());
	}
	return adj;
}

} // namespace

TEST(Graph, EmptyRecordAndFree)
{
	Pronvek_graph_tp *g = NULL;
	ASSERT_EQ(0, Pronvek_make_empty_graph(&g));
	ASSERT_NE(nullptr, g);
	EXPECT_EQ(0, g->n);
	// An empty record owns no arrays, so code that gets one must look at n before it touches a
	// list.
	EXPECT_EQ(nullptr, g->nnbs);
	EXPECT_EQ(nullptr, g->nbs);
	EXPECT_EQ(nullptr, g->mothergraph_idx);
	EXPECT_EQ(0, Pronvek_free_graph(g));
	EXPECT_EQ(0, Pronvek_free_graph(NULL));
}

TEST(Graph, CopyIsDeepAndCompact)
{
	std::mt19937 rng(11);
	// The densities include both extremes: 0.0 for a graph without edges and 1.0 for the densest
	// one.
	for (double p : {0.0, 0.05, 0.3, 1.0}) {
		Pronvek_graph_tp *g = gfix::random_graph(40, p, rng);
		g->mothergraph_idx = (int *) calloc(40, sizeof(int));
		for (int i = 0; i < 40; i++) {
			// Values from 100 up cannot be confused with node numbers, so a copy that filled in 0,
			// 1, 2 would be noticed; entry 39 must be 139.
			g->mothergraph_idx[i] = 100 + i;
		}
		Pronvek_graph_tp *c = NULL;
		ASSERT_EQ(0, Pronvek_copy_graph(&c, g));
		EXPECT_EQ(gfix::pattern_of(g), gfix::pattern_of(c)) << p;
		EXPECT_EQ("", gfix::check_prepared(c)) << p;
		ASSERT_NE(nullptr, c->mothergraph_idx);
		// Source and copy are freed separately below, so a shared array would be freed twice.
		EXPECT_NE(g->mothergraph_idx, c->mothergraph_idx);
		EXPECT_EQ(139, c->mothergraph_idx[39]);
		if (p == 0.0) {
			EXPECT_EQ(nullptr, c->nbs) << "a graph without edges is copied without nbs";
		} else {
			EXPECT_NE(g->nbs, c->nbs);
		}
		Pronvek_free_graph(g);
		Pronvek_free_graph(c);
	}
	// A null source must overwrite the result with NULL, which the odd starting value makes
	// visible.
	Pronvek_graph_tp *c = (Pronvek_graph_tp *) 1;
	EXPECT_EQ(0, Pronvek_copy_graph(&c, NULL));
	EXPECT_EQ(nullptr, c);
}

TEST(Graph, CopyWhenFirstNodesAreIsolated)
{
	// the list allocation starts at node 2; free of source and copy must release it
	Pronvek_graph_tp *g = gfix::graph_from_pattern({{}, {}, {3}, {2}, {}});
	Pronvek_graph_tp *c = NULL;
	Pronvek_copy_graph(&c, g);
	// A node without neighbours has a null list. The shared allocation therefore cannot be found
	// through nbs[0]; it belongs to the first node that has neighbours.
	EXPECT_EQ(nullptr, c->nbs[0]);
	EXPECT_EQ(nullptr, c->nbs[4]);
	EXPECT_EQ(gfix::pattern_of(g), gfix::pattern_of(c));
	Pronvek_free_graph(g);
	Pronvek_free_graph(c);
}

TEST(Graph, PrepareSortsAndRemovesRepeats)
{
	Pronvek_graph_tp *g = gfix::graph_from_pattern({{3, 1, 3, 2}, {0}, {0}, {0, 0}});
	ASSERT_EQ(0, Pronvek_prepare_graph(g));
	EXPECT_EQ((pattern{{1, 2, 3}, {0}, {0}, {0}}), gfix::pattern_of(g));
	// The count shrinks along with the list: {3, 1, 3, 2} becomes {1, 2, 3}, so nnbs[0] drops from
	// 4 to 3.
	EXPECT_EQ(3, g->nnbs[0]);
	Pronvek_free_graph(g);

	std::mt19937 rng(5);
	pattern adj(30);
	std::uniform_int_distribution<int> u(0, 29);
	// The random lists contain one-sided edges and possibly self-loops and repeats. Preparing only
	// sorts and removes repeats; judging the edges is left to validation.
	for (auto &v : adj) {
		for (int k = 0; k < 12; k++) {
			v.push_back(u(rng));
		}
	}
	g = gfix::graph_from_pattern(adj);
	Pronvek_prepare_graph(g);
	EXPECT_EQ(sorted_unique(adj), gfix::pattern_of(g));
	Pronvek_free_graph(g);
	EXPECT_EQ(0, Pronvek_sort_nodes(NULL));
	EXPECT_EQ(0, Pronvek_make_nodes_unique(NULL));
}

TEST(Graph, Validate)
{
	// The checks build on one another: an entry out of range ends the work before the symmetry
	// pass, which would use that entry as a node number. In {{1, 3}, {0}, {}} the 3 equals n, so
	// there is one range message and none about symmetry. Any kind of fault returns 5, and repeats
	// or unsorted lists are no fault.
	struct {
		const char *label;
		pattern adj;
		int code;
		size_t range_msgs, self_msgs, sym_msgs;
	} cases[] = {
		{"path is valid", {{1}, {0, 2}, {1}}, 0, 0, 0, 0},
		{"repeats are no fault", {{1, 1}, {0}}, 0, 0, 0, 0},
		{"unsorted lists are valid", {{2, 1}, {0}, {0}}, 0, 0, 0, 0},
		{"entry equal to n: range, no symmetry pass", {{1, 3}, {0}, {}}, 5, 1, 0, 0},
		{"negative entry", {{-1}, {}}, 5, 1, 0, 0},
		{"self loop", {{0, 1}, {0}}, 5, 0, 1, 0},
		{"one-sided edge", {{1}, {}, {}}, 5, 0, 0, 1},
		{"two one-sided edges", {{1, 2}, {}, {}}, 5, 0, 0, 2},
	};
	for (auto &c : cases) {
		Pronvek_graph_tp *g = gfix::graph_from_pattern(c.adj);
		int rc = -1;
		std::string out = captured_stream([&](FILE *fp) { rc = Pronvek_validate_graph(fp, g); });
		EXPECT_EQ(c.code, rc) << c.label;
		EXPECT_EQ(c.range_msgs, count_of(out, "is out of range")) << c.label;
		EXPECT_EQ(c.self_msgs, count_of(out, "not allowed!")) << c.label;
		EXPECT_EQ(c.sym_msgs, count_of(out, "but not oposite")) << c.label;
		// The verdict must not depend on having a stream; without one only the messages are
		// dropped.
		EXPECT_EQ(c.code, Pronvek_validate_graph(NULL, g)) << c.label << " (no stream)";
		Pronvek_free_graph(g);
	}

	Pronvek_graph_tp *g = gfix::graph_from_pattern({{1, 3}, {0}, {}});
	EXPECT_EQ("\n\nPronvek_validate_graph: error: nbs[0][1]=[3] is out of range\n",
		  captured_stream([&](FILE *fp) { Pronvek_validate_graph(fp, g); }));
	Pronvek_free_graph(g);
	g = gfix::graph_from_pattern({{1}, {}});
	EXPECT_EQ("\n\nPronvek_validate_graph: error: node[0] has neighbor node[1], but not oposite\n",
		  captured_stream([&](FILE *fp) { Pronvek_validate_graph(fp, g); }));
	Pronvek_free_graph(g);

	g = gfix::graph_from_pattern({});
	EXPECT_EQ(0, Pronvek_validate_graph(NULL, g));
	g->n = -2;
	{
		captured_errors quiet;
		std::string out;
		int rc = -1;
		out = captured_stream([&](FILE *fp) { rc = Pronvek_validate_graph(fp, g); });
		EXPECT_EQ(9, rc);
		EXPECT_EQ("Pronvek_validate_graph: error: graph->n = -2 < 0\n", out);
	}
	// The faked negative count is put back before the graph is freed, so the free sees the record
	// as it was made.
	g->n = 0;
	Pronvek_free_graph(g);
}

TEST(Graph, FindIdx)
{
	int a[] = {4, 7, 7, 1};
	int idx = -1;
	// The arguments are the result, the length, the array and the value sought. Length 0 finds
	// nothing, even though 4 is in the array.
	EXPECT_EQ(10, Pronvek_find_idx(&idx, 0, a, 4));
	// The 7 stands at positions 1 and 2, and the first one is returned.
	EXPECT_EQ(0, Pronvek_find_idx(&idx, 4, a, 7));
	EXPECT_EQ(1, idx);
	EXPECT_EQ(0, Pronvek_find_idx(NULL, 4, a, 1));
	EXPECT_EQ(10, Pronvek_find_idx(&idx, 4, a, 5));
	EXPECT_EQ(1, idx) << "idx untouched when absent";
}

TEST(Graph, NeighbourTestAndCount)
{
	std::mt19937 rng(3);
	pattern adj = dense::random_pattern(25, 0.2, rng);
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	size_t edges = 0;
	// The range goes two beyond both ends, so numbers that are no nodes must give 0 instead of
	// reading outside the lists.
	for (int i = -2; i < 27; i++) {
		for (int j = -2; j < 27; j++) {
			bool truth = i >= 0 && i < 25 && j >= 0 && j < 25 &&
				     std::find(adj[i].begin(), adj[i].end(), j) != adj[i].end();
			EXPECT_EQ(truth ? 1 : 0, Pronvek_is_neighb(i, j, g)) << i << " " << j;
			// Both (i, j) and (j, i) are counted. That matches the number of nonzero matrix
			// elements, which is n for the diagonal plus two per edge: a path of 3 nodes gives 3 +
			// 4 = 7.
			edges += truth;
		}
	}
	int count = -1;
	Pronvek_nQelm(&count, g);
	EXPECT_EQ(25 + (int) edges, count);
	Pronvek_free_graph(g);

	g = gfix::graph_from_pattern({});
	Pronvek_nQelm(&count, g);
	EXPECT_EQ(0, count);
	Pronvek_free_graph(g);
}

TEST(Graph, Subgraph)
{
	std::mt19937 rng(8);
	for (int trial = 0; trial < 20; trial++) {
		int n = 1 + trial * 3;
		pattern adj = dense::random_pattern(n, 0.25, rng);
		Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
		std::vector<char> flag(n);
		// Every fourth trial flags nothing and must keep the whole graph.
		std::bernoulli_distribution coin(trial % 4 == 0 ? 0.0 : 0.4);
		for (auto &f : flag) {
			// A flag other than 0 removes the node. The value changes with the trial, so a
			// comparison with exactly 1 would fail from the second trial that sets flags at the
			// latest.
			f = coin(rng) ? (char) (1 + trial) : 0;
		}

		// independent brute force
		std::vector<int> keep, newnum(n, -1);
		// Kept nodes are numbered in ascending order and removed ones keep -1. With four nodes and
		// node 1 removed, newnum is 0, -1, 1, 2 and keep is 0, 2, 3.
		for (int i = 0; i < n; i++) {
			if (!flag[i]) {
				newnum[i] = (int) keep.size();
				keep.push_back(i);
			}
		}
		pattern expect(keep.size());
		for (size_t k = 0; k < keep.size(); k++) {
			for (int j : adj[keep[k]]) {
				if (newnum[j] >= 0) {
					expect[k].push_back(newnum[j]);
				}
			}
		}
		expect = sorted_unique(expect);

		Pronvek_graph_tp *s = NULL;
		ASSERT_EQ(0, Pronvek_compute_subgraph(&s, g, flag.data()));
		EXPECT_EQ(expect, gfix::pattern_of(s)) << trial;
		EXPECT_EQ("", gfix::check_prepared(s));
		for (size_t k = 0; k < keep.size(); k++) {
			EXPECT_EQ(keep[k], s->mothergraph_idx[k]);
		}
		for (int k = 0; k < s->n; k++) {
			if (s->nnbs[k] == 0) {
				// nbs itself may be null when no edge is left, so it is tested before its entry.
				EXPECT_TRUE(s->nbs == NULL || s->nbs[k] == NULL) << "isolated kept node has no list";
			}
		}
		Pronvek_free_graph(s);
		Pronvek_free_graph(g);
	}
}

TEST(Graph, SubgraphEdgeCases)
{
	Pronvek_graph_tp *g = gfix::graph_from_pattern({{1}, {0, 2}, {1}});
	Pronvek_graph_tp *s = NULL;

	// With every node removed the result is still a record, just with n = 0 and no arrays.
	char all[] = {1, 1, 1};
	Pronvek_compute_subgraph(&s, g, all);
	EXPECT_EQ(0, s->n);
	EXPECT_EQ(nullptr, s->nnbs);
	EXPECT_EQ(nullptr, s->nbs);
	EXPECT_EQ(nullptr, s->mothergraph_idx);
	Pronvek_free_graph(s);

	// No flags means that nothing is removed, and the mother index becomes the identity.
	Pronvek_compute_subgraph(&s, g, NULL);
	EXPECT_EQ(gfix::pattern_of(g), gfix::pattern_of(s));
	EXPECT_EQ((std::vector<int>{0, 1, 2}), std::vector<int>(s->mothergraph_idx, s->mothergraph_idx + 3));
	Pronvek_free_graph(s);

	// Node 1 carries both edges of the path. Without it nodes 0 and 2 remain, and nbs is null
	// although n is 2.
	char middle[] = {0, 1, 0};
	Pronvek_compute_subgraph(&s, g, middle);
	EXPECT_EQ(2, s->n);
	EXPECT_EQ(nullptr, s->nbs) << "no edge survives";
	Pronvek_free_graph(s);
	Pronvek_free_graph(g);

	g = gfix::graph_from_pattern({});
	Pronvek_compute_subgraph(&s, g, NULL);
	ASSERT_NE(nullptr, s);
	EXPECT_EQ(0, s->n);
	Pronvek_free_graph(s);
	Pronvek_free_graph(g);

	s = (Pronvek_graph_tp *) 1;
	EXPECT_EQ(0, Pronvek_compute_subgraph(&s, NULL, NULL));
	EXPECT_EQ(nullptr, s);
}

TEST(Graph, RemapAndBandwidth)
{
	std::mt19937 rng(21);
	for (int trial = 0; trial < 10; trial++) {
		int n = 2 + 5 * trial;
		pattern adj = dense::random_pattern(n, 0.2, rng);
		Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
		// The source gets a mother index so that the test can show that remapping does not carry
		// it over.
		g->mothergraph_idx = (int *) calloc(n, sizeof(int));
		std::vector<int> remap(n);
		std::iota(remap.begin(), remap.end(), 0);
		std::shuffle(remap.begin(), remap.end(), rng);

		pattern expect(n);
		int bw = 0;
		for (int i = 0; i < n; i++) {
			for (int j : adj[i]) {
				// remap[i] is the new number of node i, so both the row and its entries have to be
				// translated.
				expect[remap[i]].push_back(remap[j]);
				// The bandwidth is the largest distance between the new numbers of two neighbours.
				// For the path 0-1-2 and remap {2, 0, 1} the distances are 2 and 1, which gives 2.
				bw = std::max(bw, std::abs(remap[i] - remap[j]));
			}
		}
		expect = sorted_unique(expect);

		Pronvek_graph_tp *r = NULL;
		ASSERT_EQ(0, Pronvek_remap_graph(&r, g, remap.data()));
		EXPECT_EQ(expect, gfix::pattern_of(r));
		EXPECT_EQ("", gfix::check_prepared(r));
		EXPECT_EQ(nullptr, r->mothergraph_idx);

		int b = -1;
		Pronvek_compute_bandwidth(&b, g, remap.data());
		EXPECT_EQ(bw, b);
		Pronvek_free_graph(r);
		Pronvek_free_graph(g);
	}

	Pronvek_graph_tp *g = gfix::graph_from_pattern({{}, {}, {}});
	int remap[] = {2, 0, 1};
	int b = -1;
	Pronvek_compute_bandwidth(&b, g, remap);
	EXPECT_EQ(0, b);
	Pronvek_free_graph(g);
	g = gfix::graph_from_pattern({});
	Pronvek_compute_bandwidth(&b, g, remap);
	EXPECT_EQ(0, b);
	Pronvek_free_graph(g);

	Pronvek_graph_tp *r = (Pronvek_graph_tp *) 1;
	Pronvek_remap_graph(&r, NULL, remap);
	EXPECT_EQ(nullptr, r);
}

TEST(Graph, ConvertMapped)
{
	Pronvek_graph_tp *g = gfix::graph_from_pattern({{}, {}, {}, {}, {}});
	int remap[] = {3, 0, 4, 1, 2};
	double x[] = {10, 11, 12, 13, 14};
	double y[5], z[5];
	// Element i moves to place remap[i]: x[0] = 10 goes to y[3], and y becomes 11, 13, 14, 10, 12.
	Pronvek_convert_to_mapped(y, x, g, remap);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(x[i], y[remap[i]]);
	}
	Pronvek_convert_from_mapped(z, y, g, remap);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(y[remap[i]], z[i]);
		EXPECT_EQ(x[i], z[i]);
	}

	double w[] = {10, 11, 12, 13, 14};
	// Without a source the vector is mapped in place. A plain loop would put w[0] into w[3] before
	// the 13 there had been moved, so the old values need a copy.
	Pronvek_convert_to_mapped(w, NULL, g, remap);
	EXPECT_EQ(std::vector<double>(y, y + 5), std::vector<double>(w, w + 5));
	// Passing the same vector as source and target must work in place too.
	Pronvek_convert_from_mapped(w, w, g, remap);
	EXPECT_EQ(std::vector<double>(x, x + 5), std::vector<double>(w, w + 5));
	Pronvek_free_graph(g);
}

namespace {

// Wraps a dense matrix and notes which thread id was in force when the diagonal element of each
// row was asked for. Rows start at -1, so a row that was left out shows up as well.
struct tid_probe {
	gfix::dense_Q *q;
	std::vector<int> seen;		       // thread id seen per row
};

double probe_Qfunc(int i, int j, void *arg)
{
	tid_probe *p = (tid_probe *) arg;
	// Several threads may be in here at once. Recording only on the diagonal gives each row its
	// own element to write.
	if (i == j) {
		p->seen[i] = gfix::thread_id();
	}
	return gfix::dense_Qfunc(i, j, p->q);
}

} // namespace

TEST(Graph, QxEqualsDenseProductForAnyThreadCount)
{
	std::mt19937 rng(99);
	// The number of threads is a setting that outlasts this test, so it is kept here and put back
	// at the end.
	int saved = omp_get_max_threads();
	for (int n : {1, 7, 64, 301}) {
		pattern adj = dense::random_pattern(n, 0.1, rng);
		Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
		gfix::dense_Q q = gfix::random_Q(adj, rng);
		std::vector<double> x(n);
		std::uniform_real_distribution<double> u(-2, 2);
		for (auto &v : x) {
			v = u(rng);
		}

		std::vector<long double> truth(n, 0.0L);
		long double qf = 0.0L;
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				// The reference is summed in long double over the full matrix, stored column by
				// column. Its rounding error is thus small against the tolerance used below.
				truth[i] += (long double) q.a[(size_t) i + (size_t) j * n] * x[j];
			}
			qf += truth[i] * x[i];
		}

		std::vector<std::vector<double>> results;
		std::vector<double> values;
		for (int T : {1, 3, 8}) {
			omp_set_num_threads(T);
			tid_probe probe{&q, std::vector<int>(n, -1)};
			// The id 5 is set in the calling thread only, so workers can report it only if the
			// product hands it on to them.
			gfix::set_thread_id(5);
			// The filler 123.0 reveals a product that adds to the result vector instead of setting
			// it.
			std::vector<double> r(n, 123.0);
			ASSERT_EQ(0, Pronvek_Qx(r.data(), x.data(), g, probe_Qfunc, &probe));
			EXPECT_EQ(std::vector<int>(n, 5), probe.seen) << "workers carry the caller's id, T=" << T;
			// the caller's id after the region, read through the probe
			probe_Qfunc(0, 0, &probe);
			EXPECT_EQ(5, probe.seen[0]);
			double v = 0;
			ASSERT_EQ(0, Pronvek_xQx(&v, x.data(), g, gfix::dense_Qfunc, &q));
			gfix::set_thread_id(0);
			std::vector<long double> rl(r.begin(), r.end());
			EXPECT_LT(dense::max_rel_diff(rl, truth), 1e-13L);
			// The tolerance is relative for large values but not below 1e-12, since the quadratic
			// form can come out close to 0.
			EXPECT_NEAR((double) qf, v, 1e-12 * std::max(1.0, std::fabs((double) qf)));
			results.push_back(r);
			values.push_back(v);
		}
		for (size_t k = 1; k < results.size(); k++) {
			// Floating-point sums depend on the order of the additions. Equal bits for 1, 3 and 8
			// threads mean that the order must not follow from how rows are shared out.
			EXPECT_EQ(results[0], results[k]) << "bitwise identical across thread counts";
			EXPECT_EQ(values[0], values[k]);
		}
		Pronvek_free_graph(g);
	}
	omp_set_num_threads(saved);
}

TEST(Graph, QxWithoutEdges)
{
	Pronvek_graph_tp *g = gfix::graph_from_pattern({{}, {}, {}});
	// Only the diagonal 2, 3, 4 counts, so the product with (1, -1, 0.5) is (2, -3, 2).
	gfix::dense_Q q{3, {2, 0, 0, 0, 3, 0, 0, 0, 4}};
	double x[] = {1, -1, 0.5}, r[3];
	Pronvek_Qx(r, x, g, gfix::dense_Qfunc, &q);
	EXPECT_EQ(2.0, r[0]);
	EXPECT_EQ(-3.0, r[1]);
	EXPECT_EQ(2.0, r[2]);
	Pronvek_free_graph(g);
}

TEST(Graph, Bits)
{
	unsigned char c = 0;
	for (unsigned b : {0u, 3u, 7u}) {
		EXPECT_EQ(0, Pronvek_setbit(&c, b));
	}
	// The byte starts at 0 and each call must keep the bits set before it. Bits 0, 3 and 7 add up
	// to 137, printed from the highest bit down as 10001001.
	EXPECT_EQ(1 + 8 + 128, c);
	for (unsigned b = 0; b < 8; b++) {
		EXPECT_EQ((b == 0 || b == 3 || b == 7) ? 1 : 0, Pronvek_getbit(c, b)) << b;
	}
	EXPECT_EQ("int=[137] : 10001001\n", captured_stream([&](FILE *fp) { Pronvek_printbits(fp, c); }));
}

TEST(Graph, SizeofAndPrint)
{
	Pronvek_graph_tp *g = gfix::graph_from_pattern({{1}, {0, 2}, {1}});
	// The sum is 4 bytes for n, 12 per node for a count and a list pointer, and 4 for each of the
	// four neighbour entries: 4 + 36 + 16 = 56. A mother index adds 4 per node, which makes 68 for
	// the subgraph below.
	EXPECT_EQ((size_t) (4 + 12 * 3 + 4 * 4), Pronvek_sizeof_graph(g));
	EXPECT_EQ("graph has 3 nodes\nnode 0 has 1 neighbours: 1\nnode 1 has 2 neighbours: 0 2\nnode 2 has 1 neighbours: 1\n",
		  captured_stream([&](FILE *fp) { Pronvek_print_graph(fp, g); }));
	Pronvek_graph_tp *s = NULL;
	Pronvek_compute_subgraph(&s, g, NULL);
	EXPECT_EQ((size_t) (4 + 12 * 3 + 4 * 4 + 4 * 3), Pronvek_sizeof_graph(s));
	EXPECT_NE(std::string::npos,
		  captured_stream([&](FILE *fp) { Pronvek_print_graph(fp, s); }).find("node 2 corresponds to mother-node 2\n"));
	gfix::dense_Q q{3, {2, -1, 0, -1, 2, -1, 0, -1, 2}};
	// Each pair is printed once, from its lower node: after Q[ 0, 1 ] comes Q[ 1, 1 ] and no Q[ 1,
	// 0 ].
	std::string head = "Q[ 0, 0 ] = 2.000000000000\n\tQ[ 0, 1 ] = -1.000000000000\nQ[ 1, 1 ] = 2.000000000000\n";
	EXPECT_EQ(head, captured_stream([&](FILE *fp) { Pronvek_print_Qfunc(fp, g, gfix::dense_Qfunc, &q); }).substr(0, head.size()));
	EXPECT_EQ(0u, Pronvek_sizeof_graph(NULL));
	Pronvek_free_graph(s);
	Pronvek_free_graph(g);
}

TEST(Graph, CopyAndSubgraphAreTimed)
{
	int saved = Pronvek_collect_timer_statistics;
	Pronvek_collect_timer_statistics = 1;
	Pronvek_graph_tp *g = gfix::graph_from_pattern({{1}, {0}}), *c = NULL, *s = NULL;
	Pronvek_copy_graph(&c, g);
	Pronvek_compute_subgraph(&s, g, NULL);
	// Restored before the assertions, so that a failing one cannot leave the timers on for later
	// tests.
	Pronvek_collect_timer_statistics = saved;

	ASSERT_NE(nullptr, Pronvek_timer_hashtable);
	// There is one table per thread, so the entries are looked up under the number of the thread
	// that made the calls.
	int t = omp_get_thread_num();
	ASSERT_LT(t, Pronvek_timer_ntables);
	for (const char *name : {"Pronvek_copy_graph", "Pronvek_compute_subgraph"}) {
		void **e = map_strvp_ptr(&Pronvek_timer_hashtable[t], name);
		ASSERT_NE(nullptr, e) << name;
		// Other timed calls in the same process may have raised the count, so only a lower bound
		// can be tested.
		EXPECT_GE(((Pronvek_timer_entry_tp *) *e)->ntimes, 1.0) << name;
	}
	Pronvek_free_graph(s);
	Pronvek_free_graph(c);
	Pronvek_free_graph(g);
}

TEST(Graph, GatherListsIntoOneAllocation)
{
	// lists allocated one per node, plus a placeholder list of a node with count 0
	pattern adj = {{}, {2, 3}, {1}, {1}, {}};
	Pronvek_graph_tp *g = (Pronvek_graph_tp *) calloc(1, sizeof(Pronvek_graph_tp));
	g->n = 5;
	g->nnbs = (int *) calloc(5, sizeof(int));
	g->nbs = (int **) calloc(5, sizeof(int *));
	for (int i = 0; i < 5; i++) {
		g->nnbs[i] = (int) adj[i].size();
		// Nodes 0 and 4 have count 0 but still get a list of one element. Gathering has to release
		// these and leave null pointers behind.
		g->nbs[i] = (int *) calloc(std::max<size_t>(1, adj[i].size()), sizeof(int));
		std::copy(adj[i].begin(), adj[i].end(), g->nbs[i]);
	}
	ASSERT_EQ(0, Pronvek_gather_graph_lists(g));
	EXPECT_EQ(adj, gfix::pattern_of(g));
	EXPECT_EQ("", gfix::check_prepared(g));
	EXPECT_EQ(nullptr, g->nbs[0]);
	EXPECT_EQ(nullptr, g->nbs[4]);
	// Node 1 is the first with neighbours, so its two entries open the allocation. Node 2 follows
	// at +2, and node 3 one entry later.
	EXPECT_EQ(g->nbs[1] + 2, g->nbs[2]) << "lists are contiguous in node order";
	EXPECT_EQ(g->nbs[2] + 1, g->nbs[3]);
	Pronvek_free_graph(g);	       // the leak check of the sanitizer build sees every list released
}
