/*
 * Checks the fill-reducing orderings of TAUCS, both by name and through hook tables that replace
 * the numerical routine. The inspecting routines copy the adjacency lists and workspace sizes they
 * are given into the shared seen record and answer with a simple known order, so a test can check
 * the input conversion and the output conversion apart. Because seen is shared, reset_seen has to
 * run before each inspected call, and a wanted failure code is set after it. Named orderings are
 * judged by valid permutation pairs, exact orders, or fill counts. Refused requests are expected
 * to set both outputs to NULL, except for colamd on a symmetric matrix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <amd.h>

#include "captured-errors.h"
#include "dense.h"
#include "error-handler.h"
#include "pattern.h"
#include "taucs.h"

using pattern::adjacency;

namespace {

// What the inspecting routines saw.
struct Seen {
	// Stays 0 when a request is refused before the routine is reached, which several tests rely
	// on.
	int calls = 0;
	// iovflo is recorded only by amd_f77_ovflo, and delta and maxint only by genmmd. After other
	// routines they keep their 0.
	int n = 0, iwlen = 0, pfree = 0, iovflo = 0, delta = 0, maxint = 0;
	// These are copies, so they can still be inspected after the ordering call has returned. The
	// minimum-degree routines fill pe, len and iw, the other two fill xadj and adjncy.
	std::vector<int> pe, len, iw, xadj, adjncy;
	int result = 0;			       // what the library-style routine returns
} seen;

void reset_seen()
{
	// This also puts result back to 0, so a failure set up by one test does not carry over to the
	// next.
	seen = Seen();
}

// Records the input and answers the identity order (1-based into last).
void record_mindeg(int n, int *pe, int *iw, int *len, int iwlen, int pfree, int *last, int base)
{
	seen.calls++;
	seen.n = n;
	seen.iwlen = iwlen;
	seen.pfree = pfree;
	// The 0-based form has n + 1 list starts, the 1-based form only n. For the path these are {0,
	// 1, 3, 4} and {1, 2, 4}.
	seen.pe.assign(pe, pe + n + (base == 0 ? 1 : 0));
	seen.len.assign(len, len + n);
	// pfree is the first free position counted in the caller's base, so subtracting the base gives
	// the entries in use: 5 - 1 and 4 - 0 are both 4 for the path.
	seen.iw.assign(iw, iw + (pfree - base));
	for (int k = 0; k < n; k++) {
		// The answer is 1-based even when the input was 0-based. The caller has to subtract 1 for
		// amd_c as well.
		last[k] = k + 1;
	}
}

void amd_f77(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *, int *, int *last, int *, int *, int *,
	     int *, int *)
{
	record_mindeg(*n, pe, iw, len, *iwlen, *pfree, last, 1);
}

void amd_f77_ovflo(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *, int *, int *last, int *, int *,
		   int *, int *, int *, int *iovflo)
{
	record_mindeg(*n, pe, iw, len, *iwlen, *pfree, last, 1);
	seen.iovflo = *iovflo;
}

int amd_c(int n, int *pe, int *iw, int *len, int iwlen, int pfree, int *, int *, int *last, int *, int *, int *, int,
	  int *)
{
	record_mindeg(n, pe, iw, len, iwlen, pfree, last, 0);
	// The order has been written by now even if result reports a failure, so a caller that ignored
	// the code would return a plausible permutation.
	return seen.result;
}

void genmmd(int *n, int *xadj, int *adjncy, int *, int *perm, int *delta, int *, int *, int *, int *, int *maxint,
	    int *)
{
	seen.calls++;
	seen.n = *n;
	seen.xadj.assign(xadj, xadj + *n + 1);
	// xadj is 1-based, so its last element is one more than the number of list entries: 5 - 1 = 4
	// for the path.
	seen.adjncy.assign(adjncy, adjncy + (xadj[*n] - 1));
	seen.delta = *delta;
	seen.maxint = *maxint;
	// Only perm is written, so a valid pair in the tests means that the caller built the inverse
	// itself. The reversed order also differs from the identity, which makes a wrong base or an
	// ignored result visible.
	for (int k = 0; k < *n; k++) {
		perm[k] = *n - k;	       // reverse order, 1-based
	}
}

int nodend(int n, int *xadj, int *adjncy, int *perm, int *invperm)
{
	seen.calls++;
	seen.n = n;
	seen.xadj.assign(xadj, xadj + n + 1);
	seen.adjncy.assign(adjncy, adjncy + xadj[n]);
	for (int k = 0; k < n; k++) {
		// Unlike the other inspecting routines this one is 0-based in its answer and fills both
		// arrays.
		perm[k] = invperm[k] = k;
	}
	return seen.result;
}

// A hook fills just one of the five routine slots, and the slot must suit the kind in the second
// field. In hook_tree the routine is only the fall-back for graphs with a cycle.
const taucs_ordering_tp hook_amd = {"amd", TAUCS_ORDER_MINDEG, amd_f77, NULL, NULL, NULL, NULL};
const taucs_ordering_tp hook_md = {"md", TAUCS_ORDER_MINDEG, NULL, amd_f77_ovflo, NULL, NULL, NULL};
const taucs_ordering_tp hook_amdc = {"amdc", TAUCS_ORDER_MINDEG, NULL, NULL, amd_c, NULL, NULL};
const taucs_ordering_tp hook_genmmd = {"genmmd", TAUCS_ORDER_GENMMD, NULL, NULL, NULL, genmmd, NULL};
const taucs_ordering_tp hook_metis = {"metis", TAUCS_ORDER_METIS, NULL, NULL, NULL, NULL, nodend};
const taucs_ordering_tp hook_tree = {"tree", TAUCS_ORDER_TREE, NULL, NULL, NULL, NULL, nodend};

// The path 0 - 1 - 2.
const adjacency path3 = {{1}, {0, 2}, {1}};

struct Result {
	// Owns both arrays and frees them when it leaves scope. An ordering call overwrites the
	// pointers, so a Result takes the output of one call only. The NULL start values let it be
	// destroyed without having been filled.
	int *perm = NULL, *invperm = NULL;
	~Result()
	{
		taucs_free_stub(perm);
		taucs_free_stub(invperm);
	}
	// Reads n elements through perm, so perm must not be NULL. Tests assert a valid permutation
	// pair first.
	std::vector<int> p(int n) const { return std::vector<int>(perm, perm + n); }
};

// A random graph of n nodes with some isolated nodes.
adjacency random_graph(int n, double p, std::mt19937 &rng)
{
	adjacency adj = dense::random_pattern(n, p, rng);
	for (int i = 0; i < n; i += 7) {       // isolate every seventh node
		// The node must be taken out of its neighbours' lists before its own list is cleared,
		// since that list says where to look. The lists have to be symmetric, otherwise find would
		// return end() and erase would be undefined.
		for (int j : adj[i]) {
			adj[j].erase(std::find(adj[j].begin(), adj[j].end(), i));
		}
		adj[i].clear();
	}
	for (auto &l : adj) {
		// Sorted lists allow ListsHoldTheGraph to compare element by element.
		std::sort(l.begin(), l.end());
	}
	return adj;
}

} // namespace

TEST(OrderAdjacency, MinimumDegreeListsForThePath)
{
	taucs_ccs_matrix *A = pattern::lower_pattern(path3);
	// The lists of the path are {1}, {0, 2}, {1}. Counted from 1 they are packed as 2 | 1 3 | 2
	// with starts 1, 2, 4 and first free position 5. Counted from 0 each of these numbers is one
	// less, and a closing start is added.
	struct {
		const taucs_ordering_tp *hook;
		std::vector<int> pe, iw;
		int pfree, iovflo;
	} cases[] = {
		{&hook_amd, {1, 2, 4}, {2, 1, 3, 2}, 5, 0},
		{&hook_md, {1, 2, 4}, {2, 1, 3, 2}, 5, INT_MAX},
		{&hook_amdc, {0, 1, 3, 4}, {1, 0, 2, 1}, 4, 0},
	};
	for (auto &c : cases) {
		reset_seen();
		Result r;
		taucs_ccs_order_by(A, &r.perm, &r.invperm, c.hook);
		ASSERT_EQ(seen.calls, 1) << c.hook->name;
		EXPECT_EQ(seen.n, 3);
		EXPECT_EQ(seen.pe, c.pe) << c.hook->name;
		EXPECT_EQ(seen.iw, c.iw) << c.hook->name;
		EXPECT_EQ(seen.len, (std::vector<int>{1, 2, 1})) << c.hook->name;
		EXPECT_EQ(seen.pfree, c.pfree) << c.hook->name;
		// Three diagonal entries and two edges make nnz = 5, so the workspace is 3 + 10 * (5 - 3)
		// = 23.
		EXPECT_EQ(seen.iwlen, 3 + 20) << c.hook->name;
		EXPECT_EQ(seen.iovflo, c.iovflo) << c.hook->name;
		// This must be an assertion, because the next line reads through perm.
		ASSERT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, 3));
		EXPECT_EQ(r.p(3), (std::vector<int>{0, 1, 2}));
	}
	taucs_ccs_free(A);
}

TEST(OrderAdjacency, GenmmdAndMetisAdjacencyForThePath)
{
	taucs_ccs_matrix *A = pattern::lower_pattern(path3);
	{
		// The block ends the life of r, so its arrays are freed before the next hook is tried.
		reset_seen();
		Result r;
		taucs_ccs_order_by(A, &r.perm, &r.invperm, &hook_genmmd);
		ASSERT_EQ(seen.calls, 1);
		EXPECT_EQ(seen.xadj, (std::vector<int>{1, 2, 4, 5}));
		EXPECT_EQ(seen.adjncy, (std::vector<int>{2, 1, 3, 2}));
		EXPECT_EQ(seen.delta, 1);
		EXPECT_EQ(seen.maxint, INT_MAX);
		ASSERT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, 3));
		// The routine answered 3, 2, 1.
		EXPECT_EQ(r.p(3), (std::vector<int>{2, 1, 0})) << "1-based order made 0-based";
	}
	{
		reset_seen();
		Result r;
		taucs_ccs_order_by(A, &r.perm, &r.invperm, &hook_metis);
		ASSERT_EQ(seen.calls, 1);
		EXPECT_EQ(seen.xadj, (std::vector<int>{0, 1, 3, 4}));
		EXPECT_EQ(seen.adjncy, (std::vector<int>{1, 0, 2, 1}));
		EXPECT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, 3));
	}
	taucs_ccs_free(A);
}

TEST(OrderAdjacency, DiagonalOnlyMatrix)
{
	// Four nodes without neighbours leave nnz equal to n, so the workspace formula gives 4 + 10 *
	// 0 = 4.
	taucs_ccs_matrix *A = pattern::lower_pattern(adjacency(4));
	for (const taucs_ordering_tp *h : {&hook_amd, &hook_amdc}) {
		reset_seen();
		Result r;
		taucs_ccs_order_by(A, &r.perm, &r.invperm, h);
		int b = (h == &hook_amdc ? 0 : 1);
		EXPECT_EQ(seen.len, (std::vector<int>{0, 0, 0, 0}));
		// With no list entries the first free position is the base itself: 1 for the 1-based
		// routine and 0 for the 0-based one.
		EXPECT_EQ(seen.pfree, b);
		EXPECT_EQ(seen.iwlen, 4);
		EXPECT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, 4));
	}
	Result r;
	// The real library has to cope with empty lists too, not just the inspecting routines.
	taucs_ccs_order(A, &r.perm, &r.invperm, (char *) "amdc");
	EXPECT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, 4));
	taucs_ccs_free(A);
}

// The lists given to the routines hold exactly the graph's edges, on random graphs.
TEST(OrderAdjacency, ListsHoldTheGraph)
{
	std::mt19937 rng(7);
	adjacency adj = random_graph(60, 0.1, rng);
	taucs_ccs_matrix *A = pattern::lower_pattern(adj);
	reset_seen();
	Result r;
	taucs_ccs_order_by(A, &r.perm, &r.invperm, &hook_metis);
	for (int i = 0; i < 60; i++) {
		// Slices of seen.adjncy are compared in order, so the lists must come out sorted as well
		// as complete.
		std::vector<int> got(seen.adjncy.begin() + seen.xadj[i], seen.adjncy.begin() + seen.xadj[i + 1]);
		EXPECT_EQ(got, adj[i]) << "node " << i;
	}
	taucs_ccs_free(A);
}

TEST(OrderNames, EveryNameGivesPermutations)
{
	std::mt19937 rng(11);
	const char *names[] = {"metis", "amdc", "amdbarc", "tree", "random", "identity",
			       "amd", "amdbar", "md", "mmd", "genmmd"};
	for (int n : {1, 2, 3, 8, 50, 300}) {
		// Probability 0 leaves only the diagonal, and random_graph isolates node 0 and every
		// seventh node after it, so graphs without edges and graphs in several pieces are both
		// covered.
		for (double p : {0.0, 0.05, 0.3}) {
			adjacency adj = random_graph(n, p, rng);
			taucs_ccs_matrix *A = pattern::lower_pattern(adj);
			for (const char *name : names) {
				// A new Result for each name frees the arrays before the next ordering.
				Result r;
				taucs_ccs_order(A, &r.perm, &r.invperm, (char *) name);
				EXPECT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, n))
				    << name << " n " << n << " p " << p;
			}
			taucs_ccs_free(A);
		}
	}
}

TEST(OrderNames, OrderZeroGivesNull)
{
	int colptr[1] = {0};
	taucs_ccs_matrix A = {0, 0, TAUCS_LOWER | TAUCS_TRIANGULAR | TAUCS_SYMMETRIC | TAUCS_PATTERN, colptr, NULL, NULL};
	for (const char *name :
	     {"metis", "amdc", "amdbarc", "tree", "random", "identity", "amd", "amdbar", "md", "mmd", "genmmd"}) {
		// The pointers start out non-NULL, so finding NULL afterwards proves that the routine
		// wrote to them. They are never freed, as they point to a local variable or to nothing.
		int dummy = 0;
		int *perm = &dummy, *invperm = &dummy;
		taucs_ccs_order(&A, &perm, &invperm, (char *) name);
		EXPECT_EQ(perm, nullptr) << name;
		EXPECT_EQ(invperm, nullptr) << name;
	}
}

TEST(OrderNames, UnknownNamesGiveNullAndALogLine)
{
	taucs_ccs_matrix *A = pattern::lower_pattern(path3);
	// Names are compared exactly.
	for (const char *name : {"METIS", "Amdc", "", "AMD", "MD", "Mmd", "amdbar ", "genMMD", "amdbarnew"}) {
		int dummy = 0;
		int *perm = &dummy, *invperm = &dummy;
		// The log is on only around the call and is switched off before the checks, so a failed
		// check cannot leave it on.
		taucs_logfile("stdout");
		testing::internal::CaptureStdout();
		taucs_ccs_order(A, &perm, &invperm, (char *) name);
		std::string out = testing::internal::GetCapturedStdout();
		taucs_logfile("none");
		EXPECT_EQ(perm, nullptr) << name;
		EXPECT_EQ(invperm, nullptr) << name;
		// The whole captured output is compared, so any additional log line would fail the test.
		EXPECT_EQ(out, std::string("taucs_ccs_order: invalid ordering requested (") + name + ")\n");
	}
	taucs_ccs_free(A);
}

TEST(OrderNames, SymmetricOrderingsNeedSymmetricLower)
{
	taucs_ccs_matrix *A = pattern::lower_pattern(path3);
	// None of these has both halves of the condition: a symmetry flag without the lower triangle,
	// or the lower triangle without symmetry.
	for (int flags : {TAUCS_SYMMETRIC, TAUCS_LOWER, TAUCS_HERMITIAN}) {
		A->flags = flags;
		for (const taucs_ordering_tp *o :
		     {taucs_ccs_ordering("metis"), taucs_ccs_ordering("amdc"), taucs_ccs_ordering("tree"), &hook_genmmd,
		      &hook_amd, taucs_ccs_ordering("amd"), taucs_ccs_ordering("mmd"), taucs_ccs_ordering("genmmd")}) {
			reset_seen();
			int dummy = 0;
			int *perm = &dummy, *invperm = &dummy;
			taucs_ccs_order_by(A, &perm, &invperm, o);
			EXPECT_EQ(perm, nullptr) << o->name << " flags " << flags;
			EXPECT_EQ(invperm, nullptr) << o->name << " flags " << flags;
			// For the hooks this shows that the flags are checked before the routine is called.
			EXPECT_EQ(seen.calls, 0);
		}
	}
	// Hermitian and lower is accepted as symmetric.
	A->flags = TAUCS_HERMITIAN | TAUCS_LOWER;
	Result r;
	taucs_ccs_order(A, &r.perm, &r.invperm, (char *) "amdc");
	EXPECT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, 3));
	taucs_ccs_free(A);
}

// The own minimum-degree names end to end: the documented orders of the 3 by 3
// grid numbered row by row, made 0-based.
TEST(OrderNames, OwnMinimumDegreeNamesOrderTheGrid)
{
	taucs_ccs_matrix *A = pattern::lower_pattern(pattern::grid(3, 3));
	// The corners 0, 2, 6 and 8 have two neighbours and come first in every order, here as 8, 6,
	// 2, 0. Later positions depend on how ties are broken, so a change in tie-breaking fails this
	// test even if the fill stays the same.
	struct {
		const char *name;
		std::vector<int> perm;
	} cases[] = {
		{"amd", {8, 6, 2, 0, 3, 1, 5, 7, 4}},
		{"amdbar", {8, 6, 2, 0, 3, 4, 1, 7, 5}},
		{"mmd", {8, 6, 2, 0, 3, 4, 1, 7, 5}},
		{"md", {8, 6, 2, 0, 3, 4, 1, 7, 5}},
		{"genmmd", {8, 6, 2, 0, 7, 1, 5, 3, 4}},
	};
	for (auto &c : cases) {
		Result r;
		taucs_ccs_order(A, &r.perm, &r.invperm, (char *) c.name);
		ASSERT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, 9)) << c.name;
		EXPECT_EQ(r.p(9), c.perm) << c.name;
	}
	taucs_ccs_free(A);
}

// The library's fill-reducing quality: on a grid every minimum-degree name
// stays within 15% of the AMD library's fill.
TEST(OrderNames, OwnMinimumDegreeNamesReduceFillLikeTheLibrary)
{
	adjacency adj = pattern::grid(24, 24);
	taucs_ccs_matrix *A = pattern::lower_pattern(adj);
	Result ref;
	taucs_ccs_order(A, &ref.perm, &ref.invperm, (char *) "amdc");
	long fill_ref = pattern::fill_count(adj, ref.p(576));
	for (const char *name : {"amd", "amdbar", "md", "mmd", "genmmd"}) {
		Result r;
		taucs_ccs_order(A, &r.perm, &r.invperm, (char *) name);
		ASSERT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, 576)) << name;
		long fill = pattern::fill_count(adj, r.p(576));
		// Multiplying before dividing keeps the bound in whole numbers: a reference fill of 1000
		// allows 1150.
		EXPECT_LE(fill, fill_ref * 115 / 100) << name << " " << fill << " vs " << fill_ref;
	}
	taucs_ccs_free(A);
}

// "amdc" and "amdbarc" hand AMD the graph itself: the same library on the full
// symmetric pattern, built here independently, gives the same order.
TEST(OrderAmd, MatchesTheLibraryOnTheFullPattern)
{
	std::mt19937 rng(5);
	for (int rep = 0; rep < 6; rep++) {
		int n = 20 + 40 * rep;
		adjacency adj = random_graph(n, 0.08, rng);
		// Ap and Ai hold both triangles and the diagonal, whereas A stores only the lower part.
		// The comparison therefore also covers the expansion done by the ordering code.
		std::vector<int> Ap(n + 1, 0), Ai;
		for (int j = 0; j < n; j++) {
			std::vector<int> col = adj[j];
			col.push_back(j);
			// The diagonal was appended at the end, and amd_order returns plain AMD_OK only for
			// sorted columns.
			std::sort(col.begin(), col.end());
			Ai.insert(Ai.end(), col.begin(), col.end());
			Ap[j + 1] = (int) Ai.size();
		}
		taucs_ccs_matrix *A = pattern::lower_pattern(adj);
		for (int aggressive : {1, 0}) {
			double control[AMD_CONTROL], info[AMD_INFO];
			amd_defaults(control);
			// Aggressive absorption is the one setting in which the two names differ: on for amdc,
			// off for amdbarc.
			control[AMD_AGGRESSIVE] = aggressive;
			std::vector<int> P(n);
			ASSERT_EQ(amd_order(n, Ap.data(), Ai.data(), P.data(), control, info), AMD_OK);
			Result r;
			taucs_ccs_order(A, &r.perm, &r.invperm, (char *) (aggressive ? "amdc" : "amdbarc"));
			ASSERT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, n));
			EXPECT_EQ(r.p(n), P) << "n " << n << " aggressive " << aggressive;
		}
		taucs_ccs_free(A);
	}
}

// A list that AMD finds unsorted is a failure: error 6 is reported and the
// outputs are NULL instead of a garbage permutation.
TEST(OrderAmd, LibraryFailureGivesNullOutputs)
{
	// Column 2 holds its smaller neighbours as {1, 0}: the list of node 2 is unsorted.
	taucs_ccs_matrix *A = taucs_ccs_create(3, 3, 5, TAUCS_DOUBLE);
	// Column 2 spans positions 2 to 4 and holds rows 2, 1, 0, so its two neighbours come in
	// falling order.
	int colptr[] = {0, 1, 2, 5}, rowind[] = {0, 1, 2, 1, 0};
	std::copy(colptr, colptr + 4, A->colptr);
	std::copy(rowind, rowind + 5, A->rowind);
	// The matrix is created as double because creation needs a value type. The flags are replaced
	// afterwards by those of a symmetric pattern.
	A->flags = TAUCS_LOWER | TAUCS_TRIANGULAR | TAUCS_SYMMETRIC | TAUCS_PATTERN;
	for (const char *name : {"amdc", "amdbarc"}) {
		// While ce exists the error is recorded and the call returns. Making it anew for each name
		// ensures that last_code belongs to this call.
		captured_errors ce;
		int dummy = 0;
		int *perm = &dummy, *invperm = &dummy;
		taucs_ccs_order(A, &perm, &invperm, (char *) name);
		EXPECT_EQ(perm, nullptr) << name;
		EXPECT_EQ(invperm, nullptr) << name;
		EXPECT_EQ(ce.last_code(), Pronvek_ERR_REORDER);
		EXPECT_EQ(ce.last_file() + ": " + ce.last_msg(), "smtp-taucs: Condition `result == 0' is not TRUE");
	}
	taucs_ccs_free(A);

	// Any non-zero result of a library-style routine.
	A = pattern::lower_pattern(path3);
	reset_seen();
	// Set after reset_seen, which would clear it. The hook still writes an identity order, so the
	// NULL outputs show that the order was dropped because of the code.
	seen.result = Pronvek_ERR_REORDER;
	int dummy = 0;
	int *perm = &dummy, *invperm = &dummy;
	taucs_ccs_order_by(A, &perm, &invperm, &hook_amdc);
	EXPECT_EQ(seen.calls, 1);
	EXPECT_EQ(perm, nullptr);
	EXPECT_EQ(invperm, nullptr);
	taucs_ccs_free(A);
}

TEST(OrderAmdDeathTest, DefaultHandlerStopsOnLibraryFailure)
{
	taucs_ccs_matrix *A = taucs_ccs_create(3, 3, 5, TAUCS_DOUBLE);
	int colptr[] = {0, 1, 2, 5}, rowind[] = {0, 1, 2, 1, 0};
	std::copy(colptr, colptr + 4, A->colptr);
	std::copy(rowind, rowind + 5, A->rowind);
	A->flags = TAUCS_LOWER | TAUCS_SYMMETRIC;
	int *perm, *invperm;
	// The abort happens in the child process, so A still has to be freed here.
	EXPECT_DEATH(taucs_ccs_order(A, &perm, &invperm, (char *) "amdc"), "Pronvek_amdc");
	taucs_ccs_free(A);
}

// n + 10 (nnz - n) above INT_MAX is refused before anything is read or called.
TEST(OrderWorkspace, OversizedWorkspaceIsRefused)
{
	// The workspace would be 2 + 10 * (300000000 - 2) = 2999999982, above INT_MAX = 2147483647.
	// The arrays are far shorter than colptr claims, so any walk over the entries would run past
	// rowind.
	int colptr[] = {0, 1, 300000000};      // 3e9 ints of workspace; rowind is never read
	int rowind[] = {0, 1};
	taucs_ccs_matrix A = {2, 2, TAUCS_LOWER | TAUCS_SYMMETRIC, colptr, rowind, NULL};
	for (const taucs_ordering_tp *h : {&hook_amd, &hook_amdc}) {
		reset_seen();
		int dummy = 0;
		int *perm = &dummy, *invperm = &dummy;
		taucs_ccs_order_by(&A, &perm, &invperm, h);
		EXPECT_EQ(seen.calls, 0);
		EXPECT_EQ(perm, nullptr);
		EXPECT_EQ(invperm, nullptr);
	}
	// n + 10 (nnz - n) for n = 3, nnz = 5.
	taucs_ccs_matrix *B = pattern::lower_pattern(path3);
	reset_seen();
	Result r;
	taucs_ccs_order_by(B, &r.perm, &r.invperm, &hook_amd);
	EXPECT_EQ(seen.iwlen, 23);
	taucs_ccs_free(B);
}

// The pattern of adj without the diagonal entries of the nodes in drop.
struct Stripped {
	// A points into these two vectors, so it is valid only as long as this object lives and must
	// not be given to taucs_ccs_free.
	std::vector<int> colptr, rowind;
	taucs_ccs_matrix A;
	Stripped(const adjacency &adj, const std::set<int> &drop)
	{
		taucs_ccs_matrix *L = pattern::lower_pattern(adj);
		int n = L->n;
		colptr.push_back(0);
		for (int j = 0; j < n; j++) {
			for (int p = L->colptr[j]; p < L->colptr[j + 1]; p++) {
				// Only the entry on the diagonal of a listed column is left out. Edges are kept,
				// even those that touch a dropped node.
				if (L->rowind[p] != j || !drop.count(j)) {
					rowind.push_back(L->rowind[p]);
				}
			}
			colptr.push_back((int) rowind.size());
		}
		// The pointers are taken after the last push_back, because growing a vector can move its
		// elements.
		A = {n, n, L->flags, colptr.data(), rowind.data(), NULL};
		taucs_ccs_free(L);
	}
};

// Without its diagonal, a pattern of 10 nodes and 11 edges gets iwlen = 10 + 10
// (11 - 10) = 20 ints, too few for its 22 list entries: every minimum-degree
// name refuses it with NULL outputs instead of writing past iw. A pattern short
// of one diagonal entry still fits and is ordered.
TEST(OrderWorkspace, PatternWithoutDiagonalIsRefusedWhenListsDoNotFit)
{
	adjacency ring(10);
	// Ten ring edges and the chord 0 - 5 added below make the 11 edges, each of which needs two
	// list entries.
	for (int i = 0; i < 10; i++) {
		ring[i].push_back((i + 1) % 10);
		ring[(i + 1) % 10].push_back(i);
	}
	ring[0].push_back(5);
	ring[5].push_back(0);
	for (auto &l : ring) {
		std::sort(l.begin(), l.end());
	}
	std::set<int> all;
	for (int i = 0; i < 10; i++) {
		all.insert(i);
	}
	Stripped bare(ring, all);
	ASSERT_EQ(bare.colptr[10], 11);
	// The path keeps 4 stored entries, so its workspace is 3 + 10 * (4 - 3) = 13, enough for its 4
	// list entries.
	Stripped one(path3, {0});
	for (const char *name : {"amd", "amdbar", "md", "mmd", "amdc", "amdbarc"}) {
		int dummy = 0;
		int *perm = &dummy, *invperm = &dummy;
		taucs_ccs_order(&bare.A, &perm, &invperm, (char *) name);
		EXPECT_EQ(perm, nullptr) << name;
		EXPECT_EQ(invperm, nullptr) << name;

		Result r;
		taucs_ccs_order(&one.A, &r.perm, &r.invperm, (char *) name);
		EXPECT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, 3)) << name;
	}
}

TEST(OrderGenmmdDeathTest, MissingDiagonalsStopTheFill)
{
	// The path without its diagonal: 2 nnz - n = 1 entry of adjacency.
	taucs_ccs_matrix *A = taucs_ccs_create(3, 3, 2, TAUCS_DOUBLE);
	// Column 1 holds row 0 and column 2 holds row 1, which are the two edges of the path. Their
	// lists need 4 entries but there is room for 1, so the assertion has to fire during the fill.
	int colptr[] = {0, 0, 1, 2}, rowind[] = {0, 1};
	std::copy(colptr, colptr + 4, A->colptr);
	std::copy(rowind, rowind + 2, A->rowind);
	A->flags = TAUCS_LOWER | TAUCS_SYMMETRIC;
	int *perm, *invperm;
	EXPECT_DEATH(taucs_ccs_order_by(A, &perm, &invperm, &hook_genmmd), "next\\[j\\] < 2 \\* nnz - n");
	taucs_ccs_free(A);
}

// Nested dissection beats the natural order on a grid, and METIS failures give NULL.
TEST(OrderMetis, ReducesFillOnAGrid)
{
	adjacency adj = pattern::grid(30, 30);
	taucs_ccs_matrix *A = pattern::lower_pattern(adj);
	Result r;
	taucs_ccs_order(A, &r.perm, &r.invperm, (char *) "metis");
	ASSERT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, 900));
	std::vector<int> natural(900);
	for (int k = 0; k < 900; k++) {
		natural[k] = k;
	}
	// The natural order of a grid fills in most of the band between the diagonal and the node one
	// row away, which gives dissection a clear margin to beat.
	long nd = pattern::fill_count(adj, r.p(900)), band = pattern::fill_count(adj, natural);
	EXPECT_LT(nd, band * 7 / 10) << "metis " << nd << " natural " << band;

	Result direct;
	taucs_ccs_metis(A, &direct.perm, &direct.invperm, NULL);
	// The name and the direct call must lead to the same order, so this also requires METIS to
	// repeat its result for equal input.
	EXPECT_EQ(direct.p(900), r.p(900));

	reset_seen();
	// For this slot 0 means success, as the other tests with hook_metis show, and any other value
	// stands for a failure.
	seen.result = 1;
	int dummy = 0;
	int *perm = &dummy, *invperm = &dummy;
	taucs_ccs_order_by(A, &perm, &invperm, &hook_metis);
	EXPECT_EQ(perm, nullptr);
	EXPECT_EQ(invperm, nullptr);
	taucs_ccs_free(A);
}

TEST(OrderTree, ForestIsEliminatedWithoutFill)
{
	std::mt19937 rng(3);
	for (int n : {1, 2, 10, 100}) {
		// A random forest: each node but a few roots hangs under an earlier node.
		adjacency adj(n);
		for (int v = 1; v < n; v++) {
			// Multiples of 9 stay roots, so 100 nodes make 12 trees. The other nodes get a parent
			// with a smaller number, which rules out cycles.
			if (v % 9 != 0) {
				int u = std::uniform_int_distribution<int>(0, v - 1)(rng);
				adj[u].push_back(v);
				adj[v].push_back(u);
			}
		}
		for (auto &l : adj) {
			std::sort(l.begin(), l.end());
		}
		taucs_ccs_matrix *A = pattern::lower_pattern(adj);
		reset_seen();
		Result r;
		taucs_ccs_order_by(A, &r.perm, &r.invperm, &hook_tree);
		EXPECT_EQ(seen.calls, 0) << "no fall-back for a forest";
		ASSERT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, n));
		long edges = 0;
		for (auto &l : adj) {
			edges += (long) l.size();
		}
		// The lists name each edge from both ends, hence the halving. Equality means that
		// elimination added no entry beyond the edges.
		EXPECT_EQ(pattern::fill_count(adj, r.p(n)), edges / 2) << "L holds only the edges, n " << n;
		taucs_ccs_free(A);
	}
}

TEST(OrderTree, CycleFallsBackToNestedDissection)
{
	adjacency ring(6);
	for (int i = 0; i < 6; i++) {
		// (i + 5) % 6 is the previous node without a negative operand: node 0 gets 5 and 1. The
		// sort then puts them in rising order.
		ring[i] = {(i + 5) % 6, (i + 1) % 6};
		std::sort(ring[i].begin(), ring[i].end());
	}
	taucs_ccs_matrix *A = pattern::lower_pattern(ring);
	reset_seen();
	Result r;
	taucs_ccs_order_by(A, &r.perm, &r.invperm, &hook_tree);
	// A cycle cannot be ordered as a tree, so the nodend routine of the hook is called once
	// instead.
	EXPECT_EQ(seen.calls, 1);
	EXPECT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, 6));
	Result m;
	// The named ordering takes the same path with the real routine behind it.
	taucs_ccs_order(A, &m.perm, &m.invperm, (char *) "tree");
	EXPECT_TRUE(pattern::is_permutation_pair(m.perm, m.invperm, 6));
	taucs_ccs_free(A);
}

TEST(OrderColamd, ColumnOrderOfANonSymmetricMatrix)
{
	std::mt19937 rng(9);
	int m = 12, n = 9;
	std::vector<std::vector<int>> cols(n);
	for (int j = 0; j < n; j++) {
		for (int i = 0; i < m; i++) {
			// The forced entry (j, j) keeps every column non-empty, so nnz is at least 9 and
			// creation is not refused.
			if (i == j || std::uniform_real_distribution<double>(0, 1)(rng) < 0.25) {
				cols[j].push_back(i);
			}
		}
	}
	int nnz = 0;
	for (auto &c : cols) {
		nnz += (int) c.size();
	}
	taucs_ccs_matrix *A = taucs_ccs_create(m, n, nnz, TAUCS_DOUBLE);
	for (int j = 0, k = 0; j < n; j++) {
		for (int i : cols[j]) {
			// k runs on across the columns, so the rows are packed without gaps to match the
			// starts summed up below. Values stay zero, as only the pattern is of interest.
			A->rowind[k++] = i;
		}
		A->colptr[j + 1] = A->colptr[j] + (int) cols[j].size();
	}
	{
		Result r;
		taucs_ccs_order(A, &r.perm, &r.invperm, (char *) "colamd");
		// The order is over the 9 columns, not the 12 rows.
		EXPECT_TRUE(pattern::is_permutation_pair(r.perm, r.invperm, n));
	}
	// Not applicable to a symmetric matrix: the outputs are left as they were.
	A->flags |= TAUCS_SYMMETRIC;
	int dummy = 0;
	int *perm = &dummy, *invperm = &dummy;
	taucs_ccs_order(A, &perm, &invperm, (char *) "colamd");
	// Here the outputs are not set to NULL, so a caller has to initialise its pointers to be able
	// to tell a refusal from a result.
	EXPECT_EQ(perm, &dummy);
	EXPECT_EQ(invperm, &dummy);
	taucs_ccs_free(A);
}
