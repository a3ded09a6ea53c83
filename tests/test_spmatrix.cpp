/*
 * Checks a sparse matrix kept in a hash table that maps a pair of ints to a double, with 0.0 read
 * for a pair that is not stored. The tests go from single writes through key packing and hashing
 * to sorted export, bulk calls and copying, and look at the counters used, fill and size as well
 * as at the values. Calls with a leading underscore work on keys and slots directly. The last test
 * runs a long random sequence on the matrix and on a std::map side by side.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "spmatrix.h"

typedef std::map<std::pair<int, int>, double> Ref;

// The walk starts from NULL, hands the last slot back each time and ends when NULL returns. Live
// slots that hold 0.0 are passed over, so the count can be lower than used.
static long count_walk(spmatrix *M)
{
	long n = 0;
	for (spmatrix_slot *s = _spmatrix_nextptr(M, NULL); s; s = _spmatrix_nextptr(M, s)) {
		n++;
	}
	return n;
}

TEST(Spmatrix, InitAndZeroRemoves)
{
	spmatrix M;
	ASSERT_EQ(spmatrix_init(&M), 0);
	EXPECT_EQ(M.size, 313);
	EXPECT_EQ(M.alwaysdefault, 1);
	EXPECT_EQ(M.defaultvalue, 0.0);
	EXPECT_EQ(spmatrix_value(&M, 3, 4), 0.0);
	EXPECT_EQ(spmatrix_value(&M, -7, 1 << 30), 0.0);
	// Starting from -1 shows that the 0.0 seen afterwards was written by the call, although the
	// pair is absent.
	double v = -1;
	EXPECT_EQ(spmatrix_get(&M, 9, 9, &v), 0);
	EXPECT_EQ(v, 0.0);
	EXPECT_EQ(spmatrix_remove(&M, 9, 9), 0);

	ASSERT_EQ(spmatrix_set(&M, 2, 5, 1.0), 0);
	EXPECT_EQ(M.used, 1);
	EXPECT_EQ(spmatrix_value(&M, 2, 5), 1.0);
	ASSERT_EQ(spmatrix_set(&M, 2, 5, 0.0), 0);
	EXPECT_EQ(M.used, 0);
	// Removing the last entry also rebuilds the table, from 313 slots down to 5.
	EXPECT_EQ(M.size, 5);
	spmatrix_record *r = NULL;
	long n = -1;
	spmatrix_getall(&M, &r, &n);
	EXPECT_EQ(n, 0);
	free(r);

	// -0.0 counts as 0.0; a NaN is stored.
	spmatrix_set(&M, 1, 1, 3.0);
	spmatrix_set(&M, 1, 1, -0.0);
	EXPECT_EQ(M.used, 0);
	spmatrix_set(&M, 1, 2, NAN);
	EXPECT_EQ(M.used, 1);
	// NaN compares unequal to itself, so EXPECT_EQ could not confirm it.
	EXPECT_TRUE(isnan(spmatrix_value(&M, 1, 2)));
	spmatrix_free(&M);
}

TEST(Spmatrix, OrderedPairsAreDistinct)
{
	spmatrix M;
	spmatrix_init(&M);
	spmatrix_set(&M, 3, 7, 1.5);
	spmatrix_set(&M, 7, 3, 2.5);
	EXPECT_EQ(M.used, 2);
	EXPECT_EQ(spmatrix_value(&M, 3, 7), 1.5);
	EXPECT_EQ(spmatrix_value(&M, 7, 3), 2.5);
	spmatrix_remove(&M, 3, 7);
	EXPECT_EQ(spmatrix_value(&M, 3, 7), 0.0);
	EXPECT_EQ(spmatrix_value(&M, 7, 3), 2.5);
	spmatrix_free(&M);
}

TEST(Spmatrix, KeyPackingAndHash)
{
	uint64_t K = mapkit_spmatrix_key(-3, 11);
	// j fills the high half and i, taken as an unsigned 32-bit number, the low half: -3 becomes
	// 0xfffffffd. Sign-extending i to 64 bits would overwrite j.
	EXPECT_EQ(K, ((uint64_t) 11 << 32) | 0xfffffffdu);
	int ij[2];
	memcpy(ij, &K, sizeof(K));	// the eight bytes read as i, then j
	EXPECT_EQ(ij[0], -3);
	EXPECT_EQ(ij[1], 11);

	// The hash is i + 65519 * j in int arithmetic, here 1 + 65519.
	EXPECT_EQ(mapkit_spmatrix_hash(1, 1), 65520u);
	// 65519 * 40000 = 2620760000 wraps to 2620760000 - 2^32 as an int, then sign-extends.
	EXPECT_EQ(mapkit_spmatrix_hash(0, 40000), (uint64_t) 0 - (uint64_t) (4294967296ull - 2620760000ull));
	EXPECT_EQ(mapkit_spmatrix_hash(-1, 0), UINT64_MAX);

	// The entry sits in its home slot of an otherwise empty table.
	spmatrix M;
	spmatrix_init(&M);
	spmatrix_set(&M, 0, 40000, 4.0);
	spmatrix_set(&M, 1, 1, 5.0);
	uint64_t h = (uint64_t) 0 - (uint64_t) (4294967296ull - 2620760000ull);
	// The remainder is taken on the unsigned 64-bit hash, which gives slot 111. Hash 65520 gives
	// slot 103, so the two entries do not collide.
	spmatrix_slot *s = M.contents + h % 313u;
	EXPECT_EQ(s->status, MAPKIT_LIVE);
	EXPECT_EQ(s->i, 0);
	EXPECT_EQ(s->j, 40000);
	EXPECT_EQ(s->value, 4.0);
	s = M.contents + 65520 % 313;
	EXPECT_EQ(s->i, 1);
	EXPECT_EQ(s->j, 1);
	EXPECT_EQ(_spmatrix_keyindex(&M, mapkit_spmatrix_key(1, 1), 65520u), 65520 % 313);
	spmatrix_free(&M);
}

TEST(Spmatrix, SetSOfZeroIsHiddenAndDropped)
{
	spmatrix M;
	spmatrix_init(&M);
	uint64_t K = mapkit_spmatrix_key(4, 6);
	// Unlike spmatrix_set, this call stores 0.0 as a live entry. It therefore counts in used,
	// while walks, exports and pointer lookups hide it.
	ASSERT_EQ(_spmatrix_set_s(&M, K, 0.0, mapkit_spmatrix_hash(4, 6)), 0);
	spmatrix_set(&M, 1, 2, 1.0);
	EXPECT_EQ(M.used, 2);
	EXPECT_EQ(count_walk(&M), 1);
	spmatrix_record *r = NULL;
	long n = -1;
	spmatrix_getall(&M, &r, &n);
	EXPECT_EQ(n, 1);
	free(r);
	EXPECT_EQ(_spmatrix_ptr_s(&M, K, mapkit_spmatrix_hash(4, 6)), nullptr);
	ASSERT_EQ(spmatrix_adjustcapacity(&M), 0);	// used 2 < minused 62: rebuilt
	// The limit is 313 * 0.2 = 62.6, cut to 62. The rebuild carries over (1, 2) and leaves the 0.0
	// entry behind.
	EXPECT_EQ(M.used, 1);
	EXPECT_EQ(_spmatrix_keyindex(&M, K, mapkit_spmatrix_hash(4, 6)), -1);
	spmatrix_free(&M);
}

TEST(Spmatrix, SortedCollections)
{
	spmatrix M;
	spmatrix_init(&M);
	spmatrix_set(&M, 1, 0, 1.0);
	spmatrix_set(&M, 0, 2, 2.0);
	spmatrix_set(&M, 0, 1, 3.0);
	spmatrix_record *r = NULL;
	long n = 0;
	spmatrix_getall_sorted1(&M, &r, &n);
	ASSERT_EQ(n, 3);
	EXPECT_TRUE(r[0].i == 0 && r[0].j == 1 && r[0].value == 3.0);
	EXPECT_TRUE(r[1].i == 0 && r[1].j == 2 && r[1].value == 2.0);
	EXPECT_TRUE(r[2].i == 1 && r[2].j == 0 && r[2].value == 1.0);
	free(r);
	// This order compares j first and i second, so (1, 0) moves to the front.
	spmatrix_getall_sorted2(&M, &r, &n);
	ASSERT_EQ(n, 3);
	EXPECT_TRUE(r[0].i == 1 && r[0].j == 0);
	EXPECT_TRUE(r[1].i == 0 && r[1].j == 1);
	EXPECT_TRUE(r[2].i == 0 && r[2].j == 2);
	free(r);

	// Negative indices compare as signed ints.
	spmatrix_set(&M, -1, 5, 4.0);
	spmatrix_set(&M, 0, -2, 5.0);
	_spmatrix_getall_sorted(&M, &r, &n);
	ASSERT_EQ(n, 5);
	// Rows come first in this order. Compared as unsigned, -1 would be the largest row and end up
	// last.
	EXPECT_TRUE(r[0].i == -1 && r[0].j == 5);
	EXPECT_TRUE(r[1].i == 0 && r[1].j == -2);
	free(r);
	spmatrix_getall_sorted2(&M, &r, &n);
	EXPECT_TRUE(r[0].i == 0 && r[0].j == -2);
	free(r);
	spmatrix_free(&M);
}

TEST(Spmatrix, BulkCopyAndStats)
{
	spmatrix M;
	spmatrix_init_hint(&M, 0);
	std::vector<spmatrix_record> recs;
	for (int k = 0; k < 300; k++) {
		// j = k keeps the 300 pairs distinct. The 60 multiples of 5 carry 0.0 and leave no entry,
		// so 240 remain.
		recs.push_back({k % 17, k, k % 5 == 0 ? 0.0 : k + 0.5});
	}
	ASSERT_EQ(spmatrix_setall(&M, recs.data(), (long) recs.size()), 0);
	EXPECT_EQ(M.used, 240);
	EXPECT_LE(M.fill, M.maxfill);
	EXPECT_EQ(M.minused, (long) (M.size * 0.2));

	spmatrix C;
	memset(&C, 0, sizeof(C));
	ASSERT_EQ(spmatrix_copy(&C, &M), 0);
	std::vector<spmatrix_pair> pairs;
	for (int k = 0; k < 300; k++) {
		pairs.push_back({k % 17, k});	// includes the absent 0.0 entries: no failure
	}
	ASSERT_EQ(spmatrix_removeall(&M, pairs.data(), (long) pairs.size()), 0);
	EXPECT_EQ(M.used, 0);
	EXPECT_EQ(M.size, 5);
	// Emptying and shrinking M leaves the copy untouched, so the two share no storage.
	EXPECT_EQ(C.used, 240);
	EXPECT_EQ(spmatrix_value(&C, 3 % 17, 3), 3.5);

	ASSERT_EQ(spmatrix_ensurecapacity(&M, 1000), 0);
	EXPECT_GE(M.maxfill, 1000);
	ASSERT_EQ(spmatrix_clean(&C), 0);
	EXPECT_EQ(C.used, 240);

	testing::internal::CaptureStderr();
	spmatrix_printstats(&C);
	std::string out = testing::internal::GetCapturedStderr();
	// rfind with position 0 can match at the start alone, which makes this a prefix check.
	EXPECT_EQ(out.rfind("MAPKIT: _spmatrix statistics\nMAPKIT: alwaysdefault = 1\n", 0), 0u);
	spmatrix_free(&M);
	spmatrix_free(&C);
}

// Accumulation as a caller assembling a precision matrix does it: get, add, set back
// (entries that cancel to 0.0 disappear), checked against std::map.
TEST(Spmatrix, RandomAccumulationAgainstStdMap)
{
	std::mt19937 g(5);
	spmatrix M;
	spmatrix_init(&M);
	Ref ref;
	std::vector<long> sizes;
	for (int op = 0; op < 20000; op++) {
		int i = (int) (g() % 40) - 5, j = (int) (g() % 40) - 5;
		// Phases of 4000 operations alternate between 70% and 30% accumulation, so the table is
		// driven to grow and then to shrink.
		bool growing = (op / 4000) % 2 == 0;
		int what = (int) (g() % 10);
		if (what < (growing ? 7 : 3)) {
			double add = (double) ((int) (g() % 5) - 2);	// small integers: sums are exact
			double v = 0.0;
			spmatrix_get(&M, i, j, &v);
			// count guards the lookup because ref[...] would insert a missing key and spoil the
			// size comparison below.
			ASSERT_EQ(v, (ref.count({i, j}) ? ref[{i, j}] : 0.0));
			spmatrix_set(&M, i, j, v + add);
			if (v + add == 0.0) {
				ref.erase({i, j});
			} else {
				ref[{i, j}] = v + add;
			}
		} else {
			ASSERT_EQ(spmatrix_remove(&M, i, j), 0);
			ref.erase({i, j});
		}
		if (sizes.empty() || sizes.back() != M.size) {
			sizes.push_back(M.size);
		}
		ASSERT_LE(M.used, M.fill);
		// At least one slot stays unfilled, which an open-addressed probe for an absent key needs
		// in order to stop.
		ASSERT_LE(M.fill, M.size - 1);
		ASSERT_EQ(M.used, (long) ref.size());
		if (op % 50 == 0) {
			Ref got;
			// The walk catches lost, extra or doubled-up entries; the lookups after it test that
			// each key can still be reached through its hash.
			for (spmatrix_slot *s = _spmatrix_nextptr(&M, NULL); s; s = _spmatrix_nextptr(&M, s)) {
				ASSERT_NE(s->value, 0.0);
				got[{s->i, s->j}] = s->value;
			}
			ASSERT_EQ(got, ref) << "op " << op;
			for (auto &e : ref) {
				ASSERT_EQ(spmatrix_value(&M, e.first.first, e.first.second), e.second);
			}
		}
	}
	EXPECT_GE(sizes.size(), 4u);
	spmatrix_free(&M);
}
