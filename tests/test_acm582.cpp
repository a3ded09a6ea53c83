/*
 * Tests the bandwidth and profile reduction gpskca_, its sorting routines and the helpers that
 * convert matrix structures for it or store the renumbered matrix. Graphs are built as 1-based
 * neighbour lists, packed into flat arrays and passed through one wrapper that supplies the entry
 * numbering and the work array. Results are held against hand-worked numberings, an independent
 * computation of bandwidth and profile, or an exhaustive search. A numbering holds at position k -
 * 1 the new number of node k.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "acm582.h"
#include "dense.h"

// An adjacency structure in the layout of gpskca_, lists in the order given.
struct adjacency {
	int n;
	// The neighbours of node v are the degree[v - 1] entries of connec from position rstart[v -
	// 1], counted from 1. The path 1-2-3 gives degree 1, 2, 1, rstart 1, 2, 4 and connec 2, 1, 3,
	// 2, before the padding that make() adds.
	std::vector<int> degree, rstart, connec;
};

static adjacency make(const std::vector<std::vector<int>> &lists)	// 1-based node numbers
{
	adjacency a;
	a.n = (int) lists.size();
	int pos = 1;
	for (auto &l : lists) {
		a.degree.push_back((int) l.size());
		a.rstart.push_back(pos);
		pos += (int) l.size();
		a.connec.insert(a.connec.end(), l.begin(), l.end());
	}
	a.connec.push_back(0);				       // keeps data() valid for edgeless graphs
	a.degree.push_back(0);
	a.rstart.push_back(0);
	return a;
}

// An edge goes into the lists of both its ends, and one given twice is stored twice. List order is
// an input in its own right: the 4-cycle below gets a different numbering when its lists are
// reversed.
static adjacency from_edges(int n, const std::vector<std::pair<int, int>> &edges, bool decreasing = false)
{
	std::vector<std::vector<int>> lists(n);
	for (auto &e : edges) {
		lists[e.first - 1].push_back(e.second);
		lists[e.second - 1].push_back(e.first);
	}
	for (auto &l : lists) {
		std::sort(l.begin(), l.end());
		if (decreasing) {
			std::reverse(l.begin(), l.end());
		}
	}
	return make(lists);
}

struct result {
	std::vector<int> numbering;
	// error is 0 on success; the failing calls tested here give bandwidth -1. space is the work
	// length used, or on some failures a different count.
	int bandwidth, profile, error, space;
};

// Calls gpskca_ on a copy of the entry numbering, which the routine overwrites with its answer. An
// empty entry stands for the identity and a negative wrklen for 6n + 3. The adjacency isn't const
// because the routine gets a writable pointer to the degrees, so tests can check what it leaves
// there.
static result run(adjacency &a, std::vector<int> entry = {}, int wrklen = -1, int optpro = 0)
{
	result r;
	int n = a.n;
	if (entry.empty()) {
		entry.resize(n);
		std::iota(entry.begin(), entry.end(), 1);
	}
	if (wrklen < 0) {
		wrklen = 6 * n + 3;
	}
	std::vector<int> work(std::max(1, wrklen), 0);
	// The extra element keeps data() valid when n is 0; it is removed again before the numbering
	// is returned.
	entry.push_back(0);
	gpskca_(&n, a.degree.data(), a.rstart.data(), a.connec.data(), &optpro, &wrklen, entry.data(), work.data(),
		&r.bandwidth, &r.profile, &r.error, &r.space);
	entry.pop_back();
	r.numbering = entry;
	return r;
}

// Independent bandwidth and profile of a numbering p (1-based) of the adjacency a.
static std::pair<int, int> band_profile(const adjacency &a, const std::vector<int> &p)
{
	// A row's width is its largest p[v] - p[u] over the neighbours, floored at 0, so neighbours
	// with higher numbers don't count. Bandwidth is the largest width and profile their sum. For
	// the star with centre 1 and numbering 3, 1, 4, 2 the widths are 2, 0, 1, 0: bandwidth 2,
	// profile 3.
	int bw = 0, pf = 0;
	for (int v = 0; v < a.n; v++) {
		int w = 0;
		for (int q = 0; q < a.degree[v]; q++) {
			int u = a.connec[a.rstart[v] - 1 + q] - 1;
			w = std::max(w, p[v] - p[u]);
		}
		bw = std::max(bw, w);
		pf += w;
	}
	return {bw, pf};
}

static bool is_permutation(std::vector<int> p)
{
	// After sorting, position i must hold i + 1, so a repeated, missing or out-of-range number
	// shows up as a mismatch: 1, 3, 3 fails at the second place.
	std::sort(p.begin(), p.end());
	for (size_t i = 0; i < p.size(); i++) {
		if (p[i] != (int) i + 1) {
			return false;
		}
	}
	return true;
}

TEST(Gps, SmallFixtures)
{
	// In the last case nodes 1, 3 and 4 have no edges and take the numbers 1 to 3, then the path
	// 2-5-6 takes 4 to 6, which gives bandwidth 1 and profile 2.
	struct {
		const char *label;
		int n;
		std::vector<std::pair<int, int>> edges;
		bool decreasing;
		std::vector<int> numbering;
		int bandwidth, profile;
	} cases[] = {
		{"path 1-2-3-4-5 keeps the identity", 5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}, false, {1, 2, 3, 4, 5}, 1, 4},
		{"path 2-1-3", 3, {{1, 2}, {1, 3}}, false, {2, 1, 3}, 1, 2},
		{"star, leaf 4 joins level 1", 4, {{1, 2}, {1, 3}, {1, 4}}, false, {3, 1, 4, 2}, 2, 3},
		{"4-cycle, increasing lists", 4, {{1, 2}, {2, 3}, {3, 4}, {1, 4}}, false, {1, 2, 4, 3}, 2, 5},
		{"4-cycle, decreasing lists", 4, {{1, 2}, {2, 3}, {3, 4}, {1, 4}}, true, {1, 3, 4, 2}, 2, 5},
		{"isolated nodes first", 6, {{2, 5}, {5, 6}}, false, {1, 4, 2, 3, 5, 6}, 1, 2},
	};
	for (auto &c : cases) {
		adjacency a = from_edges(c.n, c.edges, c.decreasing);
		std::vector<int> deg(a.degree);
		result r = run(a);
		EXPECT_EQ(r.error, 0) << c.label;
		EXPECT_EQ(r.numbering, c.numbering) << c.label;
		EXPECT_EQ(r.bandwidth, c.bandwidth) << c.label;
		EXPECT_EQ(r.profile, c.profile) << c.label;
		EXPECT_EQ(a.degree, deg) << c.label;
	}
}

TEST(Gps, EmptyAndEdgelessGraphs)
{
	adjacency a = make({});
	result r = run(a);
	EXPECT_EQ(r.error, 0);
	EXPECT_EQ(r.bandwidth, 0);
	EXPECT_EQ(r.profile, 0);
	EXPECT_EQ(r.space, 0);

	// the tie with the entry numbering goes to the computed identity
	adjacency b = from_edges(4, {});
	r = run(b, {3, 1, 4, 2});
	EXPECT_EQ(r.error, 0);
	EXPECT_EQ(r.numbering, (std::vector<int>{1, 2, 3, 4}));
	EXPECT_EQ(r.bandwidth, 0);
	// A length of 7 is one below 2n = 8, and the expected space of 1 equals that gap. The
	// numbering given on entry must survive the refusal.
	r = run(b, {3, 1, 4, 2}, 7);
	EXPECT_EQ(r.error, 10);
	EXPECT_EQ(r.space, 1);
	EXPECT_EQ(r.numbering, (std::vector<int>{3, 1, 4, 2}));
	EXPECT_EQ(r.bandwidth, -1);
}

TEST(Gps, WorkLengthOfThePath)
{
	// For five nodes 6n + 3 = 33, and the path uses all of it, so 33 is the exact limit between
	// success and failure.
	adjacency a = from_edges(5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}});
	result r = run(a, {}, 33);
	EXPECT_EQ(r.error, 0);
	EXPECT_EQ(r.space, 33);
	EXPECT_EQ(r.bandwidth, 1);

	std::vector<int> deg(a.degree);
	// The entry numbering differs from the identity, so a routine that wrote its own answer before
	// failing would be noticed.
	r = run(a, {2, 1, 3, 4, 5}, 32);
	EXPECT_EQ(r.error, 110);
	EXPECT_EQ(r.bandwidth, -1);
	EXPECT_EQ(r.profile, -1);
	EXPECT_EQ(r.numbering, (std::vector<int>{2, 1, 3, 4, 5}));
	EXPECT_EQ(a.degree, deg);

	// 14 is above 2n = 10, yet too short for this path; this stop has its own code and reports
	// space as -1.
	r = run(a, {}, 14);
	EXPECT_EQ(r.error, 101);
	EXPECT_EQ(r.space, -1);
}

TEST(Gps, EntryNumberingStaysOnlyWhenStrictlyBetter)
{
	// equal bandwidth: replaced
	adjacency a = from_edges(5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}});
	result r = run(a, {5, 4, 3, 2, 1});
	EXPECT_EQ(r.numbering, (std::vector<int>{1, 2, 3, 4, 5}));

	// search small random graphs for one where the computed bandwidth is not optimal; the
	// optimal numbering given on entry must then stay, with its own bandwidth and profile
	std::mt19937 rng(77);
	int found = 0;
	for (int trial = 0; trial < 400 && found < 3; trial++) {
		int n = 7;
		auto pat = dense::random_pattern(n, 0.4, rng);
		std::vector<std::vector<int>> lists(n);
		for (int i = 0; i < n; i++) {
			for (int j : pat[i]) {
				lists[i].push_back(j + 1);
			}
		}
		adjacency g = make(lists);
		result gps = run(g);
		ASSERT_EQ(gps.error, 0);
		std::vector<int> p(n), best;
		// next_permutation visits all 7! = 5040 numberings only when it starts from the sorted
		// one.
		std::iota(p.begin(), p.end(), 1);
		// Starting from the computed bandwidth means that best is filled only by a strictly
		// smaller one, and stays empty when the routine was already optimal.
		int bestbw = gps.bandwidth;
		do {
			int bw = band_profile(g, p).first;
			if (bw < bestbw) {
				bestbw = bw;
				best = p;
			}
		} while (std::next_permutation(p.begin(), p.end()));
		if (best.empty()) {
			continue;
		}
		found++;
		result kept = run(g, best);
		EXPECT_EQ(kept.error, 0);
		EXPECT_EQ(kept.numbering, best);
		EXPECT_EQ(kept.bandwidth, bestbw);
		EXPECT_EQ(kept.profile, band_profile(g, best).second);
	}
	// Without a single such graph the checks inside the loop would never have run, and the test
	// would pass without testing anything.
	EXPECT_GT(found, 0);
}

TEST(Gps, NegativeDegreeIsError1AndComesBackPositive)
{
	adjacency a = from_edges(3, {{1, 2}, {2, 3}});
	// Only the sign is spoiled; the lists still describe the path 1-2-3. The call must fail, yet
	// hand the degree back as 2.
	a.degree[1] = -2;
	result r = run(a);
	EXPECT_EQ(r.error, 1);
	EXPECT_EQ(r.space, -1);
	EXPECT_EQ(r.bandwidth, -1);
	EXPECT_EQ(r.profile, -1);
	EXPECT_EQ(a.degree[1], 2);
	EXPECT_EQ(r.numbering, (std::vector<int>{1, 2, 3}));
}

TEST(Gps, RandomGraphs)
{
	std::mt19937 rng(2718);
	for (int trial = 0; trial < 300; trial++) {
		int n = 1 + (int) (rng() % 60);
		// Two trials in three aim at about three neighbours per node, the rest at half of all
		// pairs. For n below 3 the quotient 3 / n exceeds 1, hence the min in the next call.
		double p = (trial % 3 == 0 ? 0.5 : 3.0 / n);
		auto pat = dense::random_pattern(n, std::min(1.0, p), rng);
		std::vector<std::vector<int>> lists(n);
		for (int i = 0; i < n; i++) {
			for (int j : pat[i]) {
				lists[i].push_back(j + 1);
			}
			// Neighbour order can change the numbering chosen, so the checks below are properties
			// that must hold for any order.
			std::shuffle(lists[i].begin(), lists[i].end(), rng);
		}
		for (int optpro : {0, 1}) {
			adjacency a = make(lists);
			std::vector<int> deg(a.degree);
			std::vector<int> identity(n);
			std::iota(identity.begin(), identity.end(), 1);
			result r = run(a, {}, -1, optpro);
			ASSERT_EQ(r.error, 0) << "trial " << trial;
			ASSERT_TRUE(is_permutation(r.numbering));
			EXPECT_EQ(a.degree, deg);
			auto bp = band_profile(a, r.numbering), id = band_profile(a, identity);
			EXPECT_EQ(r.bandwidth, bp.first) << "trial " << trial;
			EXPECT_EQ(r.profile, bp.second) << "trial " << trial;
			// The guarantee against the entry numbering, here the identity, covers only the
			// quantity being optimised: bandwidth for optpro 0, profile for optpro 1.
			if (optpro == 0) {
				EXPECT_LE(r.bandwidth, id.first);
			} else {
				EXPECT_LE(r.profile, id.second);
			}
			EXPECT_LE(r.space, 6 * n + 3);

			// the reported space suffices, with the same result
			result again = run(a, {}, std::max(r.space, 2 * n), optpro);
			// The length passed is kept at 2n or more, since the routine refuses less whatever
			// space it reported.
			EXPECT_EQ(again.error, 0) << "trial " << trial;
			EXPECT_EQ(again.numbering, r.numbering) << "trial " << trial;
		}
	}
}

TEST(Gps, SortsAreStableAndCheckTheirCount)
{
	// gpskcn_ sorts the keys in decreasing order and carries data along. The two 3s belong to data
	// 1 and 3 and the two 1s to 2 and 5; a stable sort keeps both pairs in that order.
	std::vector<int> key = {3, 1, 3, 2, 1}, data = {1, 2, 3, 4, 5};
	int n = 5, error = -1;
	gpskcn_(&n, key.data(), data.data(), &error);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(key, (std::vector<int>{3, 3, 2, 1, 1}));
	EXPECT_EQ(data, (std::vector<int>{1, 3, 4, 2, 5}));

	key = {1, 4, 2, 4};
	n = 4;
	gpskco_(&n, key.data(), &error);
	EXPECT_EQ(key, (std::vector<int>{4, 4, 2, 1}));

	// These two sort node numbers by the degree each one points to, gpskcq_ upwards and gpskcp_
	// downwards. Nodes 2 and 5 have degree 1, nodes 1 and 3 degree 2, node 4 degree 3, and ties
	// keep their order in both directions.
	std::vector<int> degree = {2, 1, 2, 3, 1}, idx = {1, 2, 3, 4, 5};
	n = 5;
	gpskcq_(&n, idx.data(), degree.data(), &error);
	EXPECT_EQ(idx, (std::vector<int>{2, 5, 1, 3, 4}));
	idx = {1, 2, 3, 4, 5};
	gpskcp_(&n, idx.data(), degree.data(), &error);
	EXPECT_EQ(idx, (std::vector<int>{4, 1, 3, 2, 5}));

	// A count of one returns without writing error, so a caller has to set it beforehand.
	error = 99;
	n = 1;
	gpskcq_(&n, idx.data(), degree.data(), &error);
	EXPECT_EQ(error, 99);
	for (int bad : {0, -3}) {
		n = bad;
		gpskcn_(&n, key.data(), data.data(), &error);
		EXPECT_EQ(error, 1);
		error = 0;
		gpskco_(&n, key.data(), &error);
		EXPECT_EQ(error, 1);
		error = 0;
		gpskcp_(&n, idx.data(), degree.data(), &error);
		EXPECT_EQ(error, 1);
		error = 0;
		gpskcq_(&n, idx.data(), degree.data(), &error);
		EXPECT_EQ(error, 1);
	}
}

// The upper triangle of a symmetric pattern by rows (1-based), with the diagonal.
struct upper_rows {
	// Row i occupies the positions rstart[i - 1] to rstart[i] - 1, counted from 1, so rstart has n
	// + 1 elements. rowind repeats the row number for each entry of connec.
	std::vector<int> rstart, connec, rowind;
	std::vector<float> values;
};

// An edge is stored once, in the row of its smaller end, and sorting puts the diagonal first. The
// star with centre 1 gives rstart 1, 5, 6, 7, 8 and connec 1, 2, 3, 4, 2, 3, 4.
static upper_rows upper_of(int n, const std::vector<std::pair<int, int>> &edges)
{
	upper_rows u;
	std::vector<std::vector<int>> rows(n);
	for (int i = 1; i <= n; i++) {
		rows[i - 1].push_back(i);
	}
	for (auto &e : edges) {
		rows[std::min(e.first, e.second) - 1].push_back(std::max(e.first, e.second));
	}
	int pos = 1;
	for (int i = 1; i <= n; i++) {
		std::sort(rows[i - 1].begin(), rows[i - 1].end());
		u.rstart.push_back(pos);
		for (int j : rows[i - 1]) {
			u.connec.push_back(j);
			u.rowind.push_back(i);
			u.values.push_back((float) (10 * i + j));	// value of (i, j) encodes its position
		}
		pos += (int) rows[i - 1].size();
	}
	u.rstart.push_back(pos);
	return u;
}

TEST(GpsHelpers, TriangleToAdjacencyFeedsTheReduction)
{
	// the star with centre 1: the upper triangle by rows, converted in place
	upper_rows u = upper_of(4, {{1, 2}, {1, 3}, {1, 4}});
	int n = 4, error = -1;
	std::vector<int> connec(u.connec);
	// The conversion grows the array in place: two entries for each of the three edges, plus the
	// four diagonal entries of the input.
	connec.resize(2 * 3 + 4);
	std::vector<int> iwork(n + 1), degree(n), permut(n);
	gpstrf_(&n, u.rstart.data(), connec.data(), iwork.data(), degree.data(), permut.data(), &n, &error);
	ASSERT_EQ(error, 0);
	EXPECT_EQ(degree, (std::vector<int>{3, 1, 1, 1}));
	EXPECT_EQ(std::vector<int>(u.rstart.begin(), u.rstart.begin() + 4), (std::vector<int>{1, 4, 5, 6}));
	EXPECT_EQ(std::vector<int>(connec.begin(), connec.begin() + 6), (std::vector<int>{2, 3, 4, 1, 1, 1}));
	EXPECT_EQ(permut, (std::vector<int>{1, 2, 3, 4}));

	// gpstrf_ left the identity in permut, which serves as the entry numbering. The result must
	// equal that of the same star in SmallFixtures.
	int optpro = 0, wrklen = 6 * n + 3, bw, pf, space;
	std::vector<int> work(wrklen);
	gpskca_(&n, degree.data(), u.rstart.data(), connec.data(), &optpro, &wrklen, permut.data(), work.data(), &bw, &pf,
		&error, &space);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(permut, (std::vector<int>{3, 1, 4, 2}));

	// a longer random structure: the lists hold exactly the neighbours
	std::mt19937 rng(4);
	int m = 25;
	auto pat = dense::random_pattern(m, 0.2, rng);
	std::vector<std::pair<int, int>> edges;
	for (int i = 0; i < m; i++) {
		for (int j : pat[i]) {
			if (j > i) {
				edges.push_back({i + 1, j + 1});
			}
		}
	}
	upper_rows v = upper_of(m, edges);
	connec = v.connec;
	connec.resize(2 * edges.size() + m);
	iwork.resize(m + 1);
	degree.resize(m);
	permut.resize(m);
	gpstrf_(&m, v.rstart.data(), connec.data(), iwork.data(), degree.data(), permut.data(), &m, &error);
	ASSERT_EQ(error, 0);
	for (int i = 0; i < m; i++) {
		std::vector<int> got(connec.begin() + v.rstart[i] - 1, connec.begin() + v.rstart[i] - 1 + degree[i]);
		std::vector<int> want;
		for (int j : pat[i]) {
			want.push_back(j + 1);
		}
		// Only the expected list is sorted, so the converted lists must themselves come out in
		// increasing order.
		std::sort(want.begin(), want.end());
		EXPECT_EQ(got, want) << "node " << i + 1;
	}

	// an index below its row is refused
	std::vector<int> rs = {1, 2, 3}, cn = {2, 1, 0, 0};
	int two = 2, out = 6;
	// The refusal prints a message besides setting error, so the output is captured and checked to
	// be non-empty.
	testing::internal::CaptureStdout();
	gpstrf_(&two, rs.data(), cn.data(), iwork.data(), degree.data(), permut.data(), &out, &error);
	EXPECT_NE(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(error, 1);
}

TEST(GpsHelpers, UpperTriangleOfAFullStructure)
{
	// full symmetric lists of the path 1-2-3 with diagonals
	std::vector<int> rstart = {1, 3, 6, 8}, connec = {1, 2, 1, 2, 3, 2, 3}, rowind(7);
	int n = 3, nz = 7, error = -1, out = 6;
	gpsrpk_(&n, &nz, rstart.data(), connec.data(), rowind.data(), &out, &error);
	EXPECT_EQ(error, 0);
	// Of the seven entries the two below the diagonal go, and the rest are packed to the front.
	// What remains behind the first five isn't specified, so the comparisons stop there.
	EXPECT_EQ(nz, 5);
	EXPECT_EQ(rstart, (std::vector<int>{1, 3, 5, 6}));
	EXPECT_EQ(std::vector<int>(connec.begin(), connec.begin() + 5), (std::vector<int>{1, 2, 2, 3, 3}));
	EXPECT_EQ(std::vector<int>(rowind.begin(), rowind.begin() + 5), (std::vector<int>{1, 1, 2, 2, 3}));

	// Row 1 lists node 2 but row 2 doesn't list node 1, so this isn't a full symmetric structure.
	std::vector<int> rs = {1, 3, 4}, cn = {1, 2, 2};
	n = 2;
	nz = 3;
	testing::internal::CaptureStdout();
	gpsrpk_(&n, &nz, rs.data(), cn.data(), rowind.data(), &out, &error);
	EXPECT_NE(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(error, 1);
}

TEST(GpsHelpers, BandAndEnvelopeStorageOfTheRenumberedMatrix)
{
	// path 2-1-3: numbering (2, 1, 3)
	upper_rows u = upper_of(3, {{1, 2}, {1, 3}});
	std::vector<int> permut = {2, 1, 3};
	// nvals is (band + 1) * n = 6, the size of the band array, while the structure has five
	// entries.
	int n = 3, nz = (int) u.connec.size(), band = 1, nvals = 6, error = -1, out = 6;

	// LINPACK upper band storage, leading dimension 2: ab(2, j) diagonal, ab(1, j) = a(j-1, j)
	std::vector<float> vals(u.values);
	// The values are rearranged in place. The filler -1 shows that the routine itself writes the
	// unused corner, which is expected to be 0.
	vals.resize(nvals, -1.0f);
	testing::internal::CaptureStdout();
	gpslpk_(&n, &nz, &nvals, &band, u.rstart.data(), u.connec.data(), permut.data(), u.rowind.data(), vals.data(),
		&out, &error);
	std::string text = testing::internal::GetCapturedStdout();
	ASSERT_EQ(error, 0);
	// renumbered: new 1 = old 2, new 2 = old 1, new 3 = old 3
	EXPECT_EQ(vals, (std::vector<float>{0, 22, 12, 11, 13, 33}));
	EXPECT_NE(text.find("column"), std::string::npos);

	// a band too narrow is refused
	vals = u.values;
	vals.resize(3);
	// Band 0 has room for three diagonal values, but the renumbered path has bandwidth 1.
	int zero = 0, three = 3;
	testing::internal::CaptureStdout();
	gpslpk_(&n, &nz, &three, &zero, u.rstart.data(), u.connec.data(), permut.data(), u.rowind.data(), vals.data(), &out,
		&error);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(error, 1);

	// envelope: rows 2 and 3 of the renumbered matrix reach back to columns 1 and 2
	vals = u.values;
	// Rows 2 and 3 each reach back one column, so the profile is 2 and storage takes n + 2 = 5
	// values.
	int profil = 2, nv = 5;
	vals.resize(nv, -1.0f);
	std::vector<int> iwork(2 * n + 1);
	testing::internal::CaptureStdout();
	gpsenv_(&n, &nz, &profil, &nv, u.connec.data(), u.rstart.data(), u.rowind.data(), permut.data(), iwork.data(),
		vals.data(), &out, &error);
	text = testing::internal::GetCapturedStdout();
	ASSERT_EQ(error, 0);
	// These are the starts of the rows' off-diagonal parts, with an end mark: row 1 is empty, row
	// 2 has the first value and row 3 the second. In vals the diagonal comes first in the new
	// order, 22, 11, 33, then 12 and 13.
	EXPECT_EQ(std::vector<int>(iwork.begin(), iwork.begin() + 4), (std::vector<int>{1, 1, 2, 3}));
	EXPECT_EQ(vals, (std::vector<float>{22, 11, 33, 12, 13}));
	EXPECT_NE(text.find("Envelope"), std::string::npos);

	// The profile passed in must agree with the one that permut produces, which is 2.
	int wrong = 3;
	testing::internal::CaptureStdout();
	gpsenv_(&n, &nz, &wrong, &nv, u.connec.data(), u.rstart.data(), u.rowind.data(), permut.data(), iwork.data(),
		vals.data(), &out, &error);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(error, 1);

	// The permutation swaps 1 and 2 and is therefore its own inverse, so the printed line for 1
	// shows 2 in both columns.
	std::vector<int> inv = {2, 1, 3};
	testing::internal::CaptureStdout();
	permou_(&n, permut.data(), inv.data(), &out);
	text = testing::internal::GetCapturedStdout();
	EXPECT_NE(text.find("     1     2     2\n"), std::string::npos) << text;
}
