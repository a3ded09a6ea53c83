#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <unistd.h>
#include <vector>

#include "captured-errors.h"
#include "dense.h"
#include "graph.h"
#include "graph_fixtures.h"
#include "pattern.h"
#include "smtp-taucs.h"
#include "taucs.h"

namespace {

struct Graph {
	Pronvek_graph_tp *g;
	explicit Graph(const gfix::pattern &adj) : g(gfix::graph_from_pattern(adj)) {}
	~Graph() { Pronvek_free_graph(g); }
};

struct Remap {
	int *r = NULL;
	~Remap() { free_remap(); }
	void free_remap()
	{
		if (r) {
			Pronvek_free(r, __FILE__, __func__, __LINE__, "test");
			r = NULL;
		}
	}
	std::vector<int> v(int n) const { return std::vector<int>(r, r + n); }
};

// True when remap is a bijection of 0..n-1.
bool is_position_map(const int *remap, int n)
{
	if (!remap) {
		return false;
	}
	std::vector<int> perm(n, -1);
	for (int i = 0; i < n; i++) {
		if (remap[i] < 0 || remap[i] >= n || perm[remap[i]] >= 0) {
			return false;
		}
		perm[remap[i]] = i;
	}
	return true;
}

gfix::pattern star(int n)
{
	gfix::pattern adj(n);
	for (int i = 1; i < n; i++) {
		adj[0].push_back(i);
		adj[i].push_back(0);
	}
	return adj;
}

gfix::pattern path(int n)
{
	gfix::pattern adj(n);
	for (int i = 0; i + 1 < n; i++) {
		adj[i].push_back(i + 1);
		adj[i + 1].push_back(i);
	}
	for (auto &l : adj) {
		std::sort(l.begin(), l.end());
	}
	return adj;
}

// Isolates every seventh node from node 3 on and makes sure of the edge 0 - 1.
gfix::pattern with_isolated_nodes(gfix::pattern adj)
{
	int n = (int) adj.size();
	for (int i = 3; i < n; i += 7) {
		for (int j : adj[i]) {
			adj[j].erase(std::find(adj[j].begin(), adj[j].end(), i));
		}
		adj[i].clear();
	}
	if (std::find(adj[0].begin(), adj[0].end(), 1) == adj[0].end()) {
		adj[0].push_back(1);
		adj[1].push_back(0);
	}
	for (auto &l : adj) {
		std::sort(l.begin(), l.end());
	}
	return adj;
}

const int ordering_ids[] = {0, 3, 4, 5, 6, 7, 8, 9, 10};

const char *ordering_name(int id)
{
	static const char *names[] = {"metis", NULL, NULL, "metis", "genmmd", "amd", "md", "mmd", "amdbar", "amdc", "amdbarc"};
	return names[id];
}

} // namespace

TEST(ReorderTaucs, NullOrEmptyGraphLeavesRemap)
{
	int sentinel = 42, *remap = &sentinel;
	EXPECT_EQ(Pronvek_compute_reordering_TAUCS(&remap, NULL, 3, NULL), 0);
	EXPECT_EQ(remap, &sentinel);
	Pronvek_graph_tp empty = {0, NULL, NULL, NULL};
	EXPECT_EQ(Pronvek_compute_reordering_TAUCS(&remap, &empty, 3, NULL), 0);
	EXPECT_EQ(remap, &sentinel);
}

TEST(ReorderTaucs, IdentityAndReverseIdentity)
{
	Graph G(path(5));
	Remap a, b;
	ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&a.r, G.g, 1, NULL), 0);
	EXPECT_EQ(a.v(5), (std::vector<int>{0, 1, 2, 3, 4}));
	ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&b.r, G.g, 11, NULL), 0);
	EXPECT_EQ(b.v(5), (std::vector<int>{4, 3, 2, 1, 0}));
}

TEST(ReorderTaucs, GraphWithoutEdgesGivesIdentityForEveryId)
{
	// Reverse identity is taken before the edges are looked at.
	Graph G(gfix::pattern(4));
	for (int id = 0; id <= 11; id++) {
		Remap r;
		ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&r.r, G.g, id, NULL), 0) << id;
		EXPECT_EQ(r.v(4), (id == 11 ? std::vector<int>{3, 2, 1, 0} : std::vector<int>{0, 1, 2, 3})) << id;
	}
	Pronvek_global_node_tp every = {2.0, 0};	// would mark every node of degree 0
	EXPECT_EQ(Pronvek_global_node_marks(G.g, &every), 0);
}

TEST(ReorderTaucs, IdsWithoutASupernodalOrderingFail)
{
	Graph G(path(4));
	for (int id : {2, 12, -1}) {
		captured_errors errors;
		int sentinel = 0, *remap = &sentinel;
		EXPECT_EQ(Pronvek_compute_reordering_TAUCS(&remap, G.g, id, NULL), 21) << id;
		EXPECT_EQ(remap, &sentinel);
		EXPECT_EQ(errors.last_code(), 21);
		EXPECT_EQ(errors.last_msg(), "Condition `0 == 1' is not TRUE");
	}
}

// remap is node to position: it equals the invperm that the dispatcher gives
// for the pattern built independently here, for every ordering that is available.
TEST(ReorderTaucs, RemapIsTheOrderingsInversePermutation)
{
	std::mt19937 rng(17);
	for (int n : {2, 9, 60, 250}) {
		gfix::pattern adj = with_isolated_nodes(dense::random_pattern(n, 0.06, rng));
		Graph G(adj);
		for (int id : ordering_ids) {
			const char *name = ordering_name(id);
			Remap r;
			captured_errors errors;
			int rc = Pronvek_compute_reordering_TAUCS(&r.r, G.g, id, NULL);
			if (!taucs_ccs_ordering(name)) {
				// Not wired in: the dispatcher gives no permutation.
				EXPECT_EQ(rc, 21) << name;
				EXPECT_EQ(errors.last_msg(), "Condition `iperm' is not TRUE");
				continue;
			}
			ASSERT_EQ(rc, 0) << name << " n " << n;
			ASSERT_TRUE(is_position_map(r.r, n)) << name;
			taucs_ccs_matrix *A = pattern::lower_pattern(adj);
			int *perm = NULL, *invperm = NULL;
			taucs_ccs_order(A, &perm, &invperm, (char *) name);
			ASSERT_NE(invperm, nullptr);
			EXPECT_EQ(r.v(n), std::vector<int>(invperm, invperm + n)) << name << " n " << n;
			taucs_free_stub(perm);
			taucs_free_stub(invperm);
			taucs_ccs_free(A);
		}
		Remap r0, r3;
		ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&r0.r, G.g, 0, NULL), 0);
		ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&r3.r, G.g, 3, NULL), 0);
		EXPECT_EQ(r0.v(n), r3.v(n)) << "ids 0 and 3 are both metis";
	}
}

TEST(ReorderTaucsGlobal, DefaultRuleMakesNoGlobalNode)
{
	// The star's centre has n - 1 neighbours, below the limit 2 (n - 1).
	for (int n : {2, 3, 6}) {
		Graph G(star(n));
		Remap a, b;
		Pronvek_global_node_tp rule = {2.0, INT_MAX};
		ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&a.r, G.g, 9, &rule), 0);
		taucs_ccs_matrix *A = pattern::lower_pattern(star(n));
		int *perm = NULL, *invperm = NULL;
		taucs_ccs_order(A, &perm, &invperm, (char *) "amdc");
		EXPECT_EQ(a.v(n), std::vector<int>(invperm, invperm + n)) << n;
		ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&b.r, G.g, 9, NULL), 0);
		EXPECT_EQ(b.v(n), a.v(n)) << "NULL rule is Pronvek_global_node";
		EXPECT_EQ(Pronvek_global_node_marks(G.g, &rule), 0) << n;
		EXPECT_EQ(Pronvek_global_node_marks(G.g, NULL), 0) << n;
		taucs_free_stub(perm);
		taucs_free_stub(invperm);
		taucs_ccs_free(A);
	}
}

TEST(ReorderTaucsGlobal, StarCentreIsPlacedLast)
{
	for (int n : {4, 7, 30}) {
		Graph G(star(n));
		Pronvek_global_node_tp rule = {2.0, 3};	// limit 3, between 2 and n - 1
		for (int id : {0, 3, 9, 10}) {
			Remap r;
			ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&r.r, G.g, id, &rule), 0) << id;
			ASSERT_TRUE(is_position_map(r.r, n));
			EXPECT_EQ(r.r[0], n - 1) << "centre, id " << id << " n " << n;
		}
	}
}

// factor 0.5, degree 10, n = 11: the limit is 5. Node 0 has 5 neighbours and is
// global; node 1 has 4 and is not.
TEST(ReorderTaucsGlobal, CapOfTheLimit)
{
	gfix::pattern adj(11);
	for (int j : {2, 3, 4, 5, 6}) {
		adj[0].push_back(j);
		adj[j].push_back(0);
	}
	for (int j : {7, 8, 9, 10}) {
		adj[1].push_back(j);
		adj[j].push_back(1);
	}
	Graph G(adj);
	Pronvek_global_node_tp rule = {0.5, 10};
	Remap r;
	ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&r.r, G.g, 9, &rule), 0);
	ASSERT_TRUE(is_position_map(r.r, 11));
	EXPECT_EQ(Pronvek_global_node_marks(G.g, &rule), 1);
	EXPECT_EQ(r.r[0], 10);
	for (int i = 1; i < 11; i++) {
		EXPECT_LT(r.r[i], 10) << i;
	}
}

// factor 0.9, n = 4: the cap is 2.7, so a degree of 3 or more gives the limit 2.
// On the path 0-1-2-3 (counts 1, 2, 2, 1) a limit of 2 makes nodes 1 and 2 global.
TEST(ReorderTaucsGlobal, LimitsOnAPath)
{
	Graph G(path(4));
	struct {
		double factor;
		int degree;
		bool inner_last;	       // nodes 1 and 2 take positions 2 and 3
	} cases[] = {
		{0.9, 3, true},
		{0.9, 100, true},
		{0.9, INT_MAX, true},
		{0.9, 2, true},
		{1.0, 3, false},	       // cap 3.0 ties with the degree: limit 3, no global node
		{2.0, 3, false},
	};
	for (auto &c : cases) {
		Pronvek_global_node_tp rule = {c.factor, c.degree};
		Remap r;
		ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&r.r, G.g, 0, &rule), 0);
		ASSERT_TRUE(is_position_map(r.r, 4));
		EXPECT_EQ(Pronvek_global_node_marks(G.g, &rule), c.inner_last ? 1 : 0) << c.factor << " " << c.degree;
		if (c.inner_last) {
			EXPECT_GE(std::min(r.r[1], r.r[2]), 2) << c.factor << " " << c.degree;
		} else {
			Remap plain;
			Pronvek_global_node_tp none = {2.0, INT_MAX};
			ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&plain.r, G.g, 0, &none), 0);
			EXPECT_EQ(r.v(4), plain.v(4)) << c.factor << " " << c.degree;
		}
	}
}

// Every node global: the positions follow the neighbour counts from smallest to largest.
TEST(ReorderTaucsGlobal, AllNodesGlobalSortByCount)
{
	gfix::pattern adj = star(5);		// counts 4, 1, 1, 1, 1
	adj[1].push_back(2);
	adj[2].push_back(1);			// counts 4, 2, 2, 1, 1
	for (auto &l : adj) {
		std::sort(l.begin(), l.end());
	}
	Graph G(adj);
	for (int id : {2, 9, 0}) {		// no ordering is called, so even id 2 works
		Pronvek_global_node_tp rule = {2.0, 0};
		Remap r;
		ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&r.r, G.g, id, &rule), 0) << id;
		ASSERT_TRUE(is_position_map(r.r, 5));
		EXPECT_EQ(r.r[0], 4);
		EXPECT_GE(std::min(r.r[1], r.r[2]), 2);
		EXPECT_LE(std::max(r.r[3], r.r[4]), 1);
	}
}

// Random graphs with a rule that makes some nodes global: the others fill
// positions 0..k-1, the global ones k..n-1 by ascending count.
TEST(ReorderTaucsGlobal, RandomGraphsGlobalNodesLastByCount)
{
	std::mt19937 rng(23);
	for (int rep = 0; rep < 8; rep++) {
		int n = 20 + 25 * rep;
		Graph G(dense::random_pattern(n, 0.1, rng));
		Pronvek_global_node_tp rule = {0.2, 1000};	// limit 0.2 (n - 1)
		int limit = (int) ((n - 1) * 0.2);
		for (int id : ordering_ids) {
			if (!taucs_ccs_ordering(ordering_name(id))) {
				continue;
			}
			Remap r;
			ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&r.r, G.g, id, &rule), 0);
			ASSERT_TRUE(is_position_map(r.r, n)) << id;
			int k = 0;
			for (int i = 0; i < n; i++) {
				k += (G.g->nnbs[i] < limit);
			}
			for (int i = 0; i < n; i++) {
				bool global = G.g->nnbs[i] >= limit;
				EXPECT_EQ(r.r[i] >= k, global) << "node " << i;
				for (int j = 0; j < n; j++) {
					if (global && G.g->nnbs[j] >= limit && G.g->nnbs[i] < G.g->nnbs[j]) {
						EXPECT_LT(r.r[i], r.r[j]);
					}
				}
			}
		}
	}
}

TEST(ReorderTaucsDeathTest, OrigStops)
{
	// The FIXME line goes to standard output; the child sends it to stderr for the matcher.
	EXPECT_DEATH(
	    {
		    dup2(2, 1);
		    Pronvek_compute_reordering_TAUCS_orig(NULL, NULL, 0, NULL);
	    },
	    "FIXME \\[THIS NEEDS TO BE FIXED FOR Pronvek_reorder\\]");
}
