// Tests of the approximate and exact minimum-degree orderings: the documented
// orders of small graphs, the output invariants, independence of workspace size
// and flag limit, the frontal orders against a symbolic factorisation, and the
// fill against the AMD library.
#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "amd.h"
#include "fill.h"
#include "mindeg.h"
#include "order_graphs.h"
#include "pattern.h"

namespace {

// The values index routine_name and the expected orders in order_case, so the three must keep the
// same sequence. NROUTINES is the count.
enum { AMD, AMDBAR, EXA, TRU, NROUTINES };

const char *const routine_name[NROUTINES] = {"amdnew_", "amdbarnew_", "amdexa_", "amdtru_"};

struct result {
	// Nodes are numbered from 1 in these arrays. last[k - 1] is the node at position k and elen is
	// its inverse. nv is positive for a pivot and 0 for a node that went along with one. A
	// negative pe names the parent or representative as -pe.
	std::vector<int> last, elen, nv, pe, head;
	int pfree_in, pfree, ncmpa;
};

// Runs one routine on the graph, with the input laid out as the ordering
// dispatcher lays it out (lists in increasing order, base 1). iwlen < 0 asks for
// the dispatcher's size n + 10 E.
result run(int routine, const fill::adjacency &adj, int iwlen = -1, int iovflo = INT_MAX)
{
	int n = (int) adj.size();
	result r;
	std::vector<int> pe(n), len(n), nv(n), next(n), degree(n), w(n);
	r.last.assign(n, 0);
	r.elen.assign(n, 0);
	r.head.assign(n, 0);
	int pos = 1;
	for (int i = 0; i < n; i++) {
		len[i] = (int) adj[i].size();
		pe[i] = pos;
		pos += len[i];
	}
	int pfree = pos;
	// Each edge is stored in both of its lists, so the lists take 2 E slots. A path of 5 nodes has
	// 8 entries, hence pfree 9, E = 4 and a default workspace of 5 + 40 = 45.
	int edges = (pfree - 1) / 2;
	if (iwlen < 0) {
		iwlen = n + 10 * edges;
	}
	// At least one element is allocated, so the empty graph still passes a valid array.
	std::vector<int> iw(std::max(iwlen, 1), 0);
	for (int i = 0; i < n; i++) {
		for (size_t k = 0; k < adj[i].size(); k++) {
			iw[pe[i] - 1 + k] = adj[i][k] + 1;
		}
	}
	r.pfree_in = pfree;
	// The start value -1 cannot pass for a result, as check_invariants demands a count of at least
	// 0.
	int ncmpa = -1;
	switch (routine) {
	case AMD:
		amdnew_(&n, pe.data(), iw.data(), len.data(), &iwlen, &pfree, nv.data(), next.data(), r.last.data(),
			r.head.data(), r.elen.data(), degree.data(), &ncmpa, w.data());
		break;
	case AMDBAR:
		amdbarnew_(&n, pe.data(), iw.data(), len.data(), &iwlen, &pfree, nv.data(), next.data(), r.last.data(),
			   r.head.data(), r.elen.data(), degree.data(), &ncmpa, w.data());
		break;
	case EXA:
		// The exact and true degree routines take the flag limit as an extra last argument; iovflo
		// has no effect on the two cases above.
		amdexa_(&n, pe.data(), iw.data(), len.data(), &iwlen, &pfree, nv.data(), next.data(), r.last.data(),
			r.head.data(), r.elen.data(), degree.data(), &ncmpa, w.data(), &iovflo);
		break;
	default:
		amdtru_(&n, pe.data(), iw.data(), len.data(), &iwlen, &pfree, nv.data(), next.data(), r.last.data(),
			r.head.data(), r.elen.data(), degree.data(), &ncmpa, w.data(), &iovflo);
		break;
	}
	r.nv = nv;
	r.pe = pe;
	r.pfree = pfree;
	r.ncmpa = ncmpa;
	return r;
}

using ordgraph::graph1;

std::vector<int> zero_based(const std::vector<int> &v)
{
	std::vector<int> r(v);
	for (int &x : r) {
		x--;
	}
	return r;
}

// The invariants every run must satisfy.
void check_invariants(const result &r, int n, const std::string &label)
{
	SCOPED_TRACE(label);
	// Together with the range check, refusing a repeated node proves that last is a permutation,
	// since it has exactly n entries.
	std::vector<int> seen(n + 1, 0);
	for (int k = 1; k <= n; k++) {
		int i = r.last[k - 1];
		// The range is checked before i is used as an index. A failed ASSERT leaves this helper
		// but not its caller, so a caller that goes on to index with these arrays has to look for
		// the failure itself.
		ASSERT_TRUE(i >= 1 && i <= n) << "last[" << k << "] = " << i;
		ASSERT_EQ(seen[i], 0) << "node " << i << " twice in last";
		seen[i] = 1;
		ASSERT_EQ(r.elen[i - 1], k) << "elen is not the inverse of last at node " << i;
	}
	for (int h : r.head) {
		ASSERT_EQ(h, 0) << "head not cleared";
	}
	for (int i = 1; i <= n; i++) {
		int nv = r.nv[i - 1], pe = r.pe[i - 1];
		ASSERT_GE(nv, 0) << "node " << i;
		if (nv > 0) {
			// A pivot ends with pe = 0, the root of a tree, or with the negative number of the
			// element that absorbed it.
			ASSERT_LE(pe, 0) << "principal " << i << " still has a list";
			if (pe < 0) {
				ASSERT_GT(r.nv[-pe - 1], 0) << "parent of " << i << " is not principal";
				// An element is absorbed only by a later pivot.
				ASSERT_GT(r.elen[-pe - 1], r.elen[i - 1]) << "parent of " << i << " comes before it";
			}
		} else {
			ASSERT_LT(pe, 0) << "non-principal " << i << " has no representative";
			ASSERT_GT(r.nv[-pe - 1], 0) << "representative of " << i << " is not principal";
		}
	}
	ASSERT_GE(r.ncmpa, 0);
	// A graph without edges ends with pfree one below its input value, which is why the bound is
	// not pfree_in itself.
	ASSERT_GE(r.pfree, r.pfree_in - 1);
}

struct order_case {
	const char *label;
	int n;
	std::vector<std::pair<int, int>> edges;
	// One expected order per routine, indexed by the enum and numbered from 1. The routines agree
	// on simple graphs; some cases are there because they make one routine differ from the rest.
	std::vector<int> last[NROUTINES];
};

TEST(MinimumDegree, DocumentedOrdersOfSmallGraphs)
{
	const std::vector<int> p5 = {5, 1, 2, 3, 4};
	const order_case cases[] = {
	    {"isolated variables first", 5, {{2, 4}}, {{1, 3, 5, 2, 4}, {1, 3, 5, 2, 4}, {1, 3, 5, 2, 4}, {1, 3, 5, 2, 4}}},
	    {"path", 5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}},
	     {{5, 4, 3, 1, 2}, {5, 4, 3, 1, 2}, {5, 4, 3, 1, 2}, {5, 4, 3, 1, 2}}},
	    {"star", 5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}},
	     {{5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}}},
	    {"complete graph", 4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}},
	     {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}},
	    {"aggressive absorption", 5, {{1, 3}, {2, 3}, {2, 4}, {3, 4}, {4, 5}},
	     {{5, 1, 2, 4, 3}, p5, p5, p5}},
	    {"true degree", 5, {{1, 2}, {1, 4}, {2, 3}, {2, 5}, {3, 4}, {4, 5}}, {p5, p5, p5, {5, 3, 1, 2, 4}}},
	    {"approximate degree", 7,
	     {{1, 2}, {1, 3}, {2, 3}, {2, 4}, {2, 7}, {3, 5}, {3, 6}, {4, 7}, {5, 7}, {6, 7}},
	     {{6, 5, 4, 7, 1, 2, 3}, {6, 5, 4, 1, 3, 2, 7}, {6, 5, 4, 7, 1, 2, 3}, {6, 5, 4, 7, 1, 2, 3}}},
	    {"3 by 3 grid", 9,
	     {{1, 2}, {2, 3}, {4, 5}, {5, 6}, {7, 8}, {8, 9}, {1, 4}, {4, 7}, {2, 5}, {5, 8}, {3, 6}, {6, 9}},
	     {{9, 7, 3, 1, 4, 2, 6, 8, 5},
	      {9, 7, 3, 1, 4, 5, 2, 8, 6},
	      {9, 7, 3, 1, 4, 5, 2, 8, 6},
	      {9, 7, 3, 1, 4, 5, 2, 8, 6}}},
	};
	for (const auto &c : cases) {
		fill::adjacency adj = graph1(c.n, c.edges);
		for (int r = 0; r < NROUTINES; r++) {
			result res = run(r, adj);
			std::string label = std::string(c.label) + " / " + routine_name[r];
			EXPECT_EQ(res.last, c.last[r]) << label;
			check_invariants(res, c.n, label);
		}
	}
}

TEST(MinimumDegree, DocumentedSideOutputs)
{
	for (int r = 0; r < NROUTINES; r++) {
		SCOPED_TRACE(routine_name[r]);
		result iso = run(r, graph1(5, {{2, 4}}));
		EXPECT_EQ(iso.nv, (std::vector<int>{1, 0, 1, 2, 1})) << "4 is the pivot, 2 goes with it";

		result path = run(r, graph1(5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}));
		EXPECT_EQ(path.ncmpa, 0);
		// The lists fill 8 slots, so pfree starts at 9 and ends at 11. That is well inside the 45
		// slots available, so no compaction takes place.
		EXPECT_EQ(path.pfree, 11);

		result k4 = run(r, graph1(4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}));
		// The first pivot, node 4, takes the other three with it: its nv counts all four
		// variables, and the others have nv 0 and point to it with -4.
		EXPECT_EQ(k4.nv, (std::vector<int>{0, 0, 0, 4}));
		EXPECT_EQ(k4.pe, (std::vector<int>{-4, -4, -4, 0}));
	}
}

TEST(MinimumDegree, EmptyAndEdgelessInput)
{
	for (int r = 0; r < NROUTINES; r++) {
		SCOPED_TRACE(routine_name[r]);
		result empty = run(r, fill::adjacency());
		EXPECT_EQ(empty.ncmpa, 0);
		EXPECT_EQ(empty.pfree, empty.pfree_in - 1);

		// Four nodes with empty lists, unlike the graph above, which has no nodes. Each is a pivot
		// of its own in the natural order, and pfree still drops from 1 to 0.
		result diag = run(r, fill::adjacency(4));
		EXPECT_EQ(diag.last, (std::vector<int>{1, 2, 3, 4}));
		EXPECT_EQ(diag.nv, (std::vector<int>{1, 1, 1, 1}));
		EXPECT_EQ(diag.pe, (std::vector<int>{0, 0, 0, 0}));
		EXPECT_EQ(diag.pfree, 0);
	}
}

// Test graphs of several kinds: grids, random sparse, random with dense
// rows (many supervariables and mass eliminations), disconnected unions.
std::vector<std::pair<std::string, fill::adjacency>> random_graphs()
{
	std::vector<std::pair<std::string, fill::adjacency>> g;
	// One generator feeds the random graphs in turn, so adding or moving one of them changes those
	// drawn after it.
	std::mt19937 rng(20240617);
	g.push_back({"grid 7x5", pattern::grid(7, 5)});
	g.push_back({"grid 20x20", pattern::grid(20, 20)});
	for (int t = 0; t < 6; t++) {
		int n = 30 + 40 * t;
		g.push_back({"random n=" + std::to_string(n), fill::random_sparse(n, 2.0 + t, rng)});
	}
	// Dense rows and columns on top of a sparse graph.
	g.push_back({"dense rows", ordgraph::with_dense_rows(fill::random_sparse(150, 3.0, rng), 3)});
	// Cliques joined in a ring: identical variables everywhere.
	g.push_back({"ring of cliques", ordgraph::ring_of_cliques(6, 12)});
	{
		fill::adjacency a = fill::random_sparse(80, 1.5, rng);
		g.push_back({"sparse forest-like", a});
	}
	return g;
}

TEST(MinimumDegree, InvariantsAndFrontalOrdersOnRandomGraphs)
{
	for (const auto &g : random_graphs()) {
		int n = (int) g.second.size();
		for (int r = 0; r < NROUTINES; r++) {
			std::string label = g.first + " / " + routine_name[r];
			result res = run(r, g.second);
			check_invariants(res, n, label);
			// A fatal failure inside check_invariants returns from the helper alone. The code
			// below uses nv, pe and elen as indices and counts, so it must not run on a broken
			// result.
			if (HasFatalFailure()) {
				return;
			}

			// The pivot comes last in its block; its column of L holds
			// itself and the variables of its element, so its count is
			// nv - (block size) + 1.
			std::vector<long> cc = fill::column_counts(g.second, zero_based(res.last));
			// The count starts at 1 for the pivot itself, and each non-principal node then adds 1
			// to its representative.
			std::vector<int> block(n + 1, 1);
			for (int i = 1; i <= n; i++) {
				if (res.nv[i - 1] == 0) {
					block[-res.pe[i - 1]]++;
				}
			}
			for (int e = 1; e <= n; e++) {
				int nv = res.nv[e - 1];
				// Nodes with nv = 0 have no block of their own, and isolated nodes have no element
				// to check.
				if (nv == 0 || (res.pe[e - 1] == 0 && g.second[e - 1].empty())) {
					continue;
				}
				int k = res.elen[e - 1];
				// For the complete graph on 4 nodes the pivot has nv 4 and a block of 4, so the
				// formula gives 4 - 4 + 1 = 1: the last column of the factor holds just its
				// diagonal.
				EXPECT_EQ(cc[k - 1], (long) nv - block[e] + 1) << label << ": pivot " << e;
				// Its block occupies the positions right before it.
				for (int q = k - block[e] + 1; q < k; q++) {
					int v = res.last[q - 1];
					EXPECT_EQ(res.nv[v - 1], 0) << label << ": position " << q;
					EXPECT_EQ(-res.pe[v - 1], e) << label << ": position " << q;
				}
			}
		}
	}
}

TEST(MinimumDegree, SmallestWorkspaceGivesTheSameOrdering)
{
	for (const auto &g : random_graphs()) {
		int n = (int) g.second.size();
		for (int r = 0; r < NROUTINES; r++) {
			std::string label = g.first + " / " + routine_name[r];
			result big = run(r, g.second);
			int edges2 = big.pfree_in - 1;
			// The tight workspace holds the input lists plus n slots and nothing else, compared
			// with n + 10 E in the first run.
			result small = run(r, g.second, edges2 + n);
			EXPECT_EQ(small.last, big.last) << label;
			EXPECT_EQ(small.elen, big.elen) << label;
			EXPECT_EQ(small.nv, big.nv) << label;
			EXPECT_EQ(small.pe, big.pe) << label;
			// pfree must match too, so it reports the space needed without compaction and does not
			// depend on the workspace given.
			EXPECT_EQ(small.pfree, big.pfree) << label;
			EXPECT_EQ(big.ncmpa, 0) << label;
			EXPECT_GE(small.ncmpa, big.ncmpa) << label;
			// If the roomy run needed more than the tight workspace offers, the tight run can have
			// finished only by compacting its lists.
			if (edges2 + n < big.pfree) {
				EXPECT_GT(small.ncmpa, 0) << label << ": tight workspace must compact";
			}
		}
	}
}

TEST(MinimumDegree, SmallFlagLimitGivesTheSameOrdering)
{
	for (const auto &g : random_graphs()) {
		int n = (int) g.second.size();
		for (int r : {EXA, TRU}) {
			std::string label = g.first + " / " + routine_name[r];
			result big = run(r, g.second);
			// The -1 keeps the default workspace, so the flag limit is the one difference between
			// the runs. A limit just above n is reached soon, where INT_MAX is out of reach for
			// graphs of this size.
			result small = run(r, g.second, -1, n + 3);
			EXPECT_EQ(small.last, big.last) << label;
			EXPECT_EQ(small.elen, big.elen) << label;
			EXPECT_EQ(small.nv, big.nv) << label;
			EXPECT_EQ(small.pe, big.pe) << label;
			EXPECT_EQ(small.pfree, big.pfree) << label;
			EXPECT_EQ(small.ncmpa, big.ncmpa) << label;
		}
	}
}

// nnz(L) of the AMD library's ordering with its default controls.
long library_amd_fill(const fill::adjacency &adj)
{
	int n = (int) adj.size();
	std::vector<int> ap(n + 1, 0), ai, p(n);
	// Builds the compressed column form AMD expects: the zero-based neighbours of node i lie at
	// ap[i] up to ap[i + 1] - 1.
	for (int i = 0; i < n; i++) {
		ap[i + 1] = ap[i] + (int) adj[i].size();
		ai.insert(ai.end(), adj[i].begin(), adj[i].end());
	}
	// Without edges the index array would be empty and its data pointer might be null, so a dummy
	// entry is added; ap does not refer to it.
	if (ai.empty()) {
		ai.push_back(0);
	}
	double control[AMD_CONTROL], info[AMD_INFO];
	amd_defaults(control);
	int status = amd_order(n, ap.data(), ai.data(), p.data(), control, info);
	// AMD returns a different status for columns that are unsorted or hold duplicates, so this
	// also confirms that the adjacency lists are in order.
	EXPECT_EQ(status, AMD_OK);
	return fill::nnz_factor(adj, p);
}

TEST(MinimumDegree, FillWithinFifteenPercentOfTheLibrary)
{
	std::vector<std::pair<std::string, fill::adjacency>> g;
	for (int s : {10, 31, 64, 100}) {
		g.push_back({"grid " + std::to_string(s), pattern::grid(s, s)});
	}
	g.push_back({"grid 100x37", pattern::grid(100, 37)});
	std::mt19937 rng(7);
	for (int n : {500, 2000, 5000}) {
		for (double d : {3.0, 6.0}) {
			g.push_back({"random n=" + std::to_string(n) + " d=" + std::to_string((int) d),
				     fill::random_sparse(n, d, rng)});
		}
	}
	for (const auto &c : g) {
		long ref = library_amd_fill(c.second);
		for (int r : {AMD, EXA}) {
			// last counts from 1 while the library's permutation counts from 0, so it is shifted
			// first and both orderings go through the same fill count.
			long ours = fill::nnz_factor(c.second, zero_based(run(r, c.second).last));
			// Minimum-degree codes break ties differently, so equal fill cannot be expected. If
			// the library's factor has 1000 entries, up to 1150 are accepted.
			EXPECT_LE((double) ours, 1.15 * (double) ref)
			    << c.first << " / " << routine_name[r] << ": nnz(L) " << ours << " vs " << ref;
		}
	}
}

} // namespace
