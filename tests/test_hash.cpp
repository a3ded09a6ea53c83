/*
 * Exercises the hash maps and helpers of hash.h from the bottom up, with exact expected numbers.
 * Small helpers first rebuild the prime table that table sizes come from; single tests then pin
 * hashing, growth, shrinking, probing, default values, bulk calls, copies and exit statuses. At
 * the end the OPS macro wraps each family's functions in a struct, and the Differential template
 * plays random operations on such a family and on a std::unordered_map, comparing the two as it
 * goes. The slot counters fill and used and the bounds maxfill and minused run through nearly
 * every test.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <malloc.h>
#include <math.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Declared by hand because under AddressSanitizer the heap figure in heap_in_use comes from the
// sanitizer's own allocator, not from the C library.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include "hash.h"

// ---------------------------------------------------------------------------
// Prime table, reproduced by an independent generator.

static uint64_t mulmod(uint64_t a, uint64_t b, uint64_t n)
{
	// The 128-bit product is needed because two 64-bit factors near n can exceed 64 bits; the
	// remainder is below n and fits again.
	return (uint64_t) ((unsigned __int128) a * b % n);
}

// Squares a once per bit of e and multiplies it into r where the bit is set. For e = 5, binary
// 101, r picks up a and a^4, giving a^5 in three rounds.
static uint64_t powmod(uint64_t a, uint64_t e, uint64_t n)
{
	uint64_t r = 1;
	a %= n;
	while (e) {
		if (e & 1) {
			r = mulmod(r, a, n);
		}
		a = mulmod(a, a, n);
		e >>= 1;
	}
	return r;
}

// Deterministic Miller-Rabin for 64-bit n (the first twelve primes as bases).
static bool is_prime(uint64_t n)
{
	static const uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
	if (n < 2) {
		return false;
	}
	for (uint64_t p : bases) {
		// Trial division settles the small cases: a multiple of a base is prime only if it is that
		// base. What gets past this loop is odd and coprime to the bases, as the rounds below
		// require.
		if (n % p == 0) {
			return n == p;
		}
	}
	// Writes n - 1 as d * 2^s with d odd. For n = 41 this gives 40 = 5 * 2^3, so d = 5 and s = 3.
	// The loop ends because n - 1 is at least 2 here.
	uint64_t d = n - 1;
	int s = 0;
	while ((d & 1) == 0) {
		d >>= 1;
		s++;
	}
	for (uint64_t a : bases) {
		uint64_t x = powmod(a, d, n);
		if (x == 1 || x == n - 1) {
			continue;
		}
		// Squares x up to s - 1 times looking for n - 1. A prime n must reach it for each base
		// that did not start at 1 or n - 1, so a base that misses it proves n composite.
		bool composite = true;
		for (int r = 1; r < s && composite; r++) {
			x = mulmod(x, x, n);
			composite = (x != n - 1);
		}
		if (composite) {
			return false;
		}
	}
	return true;
}

// True when q is the larger of two primes that differ by 2, such as 7 with 5 or 313 with 311. q
// must be at least 2, or q - 2 wraps around.
static bool upper_twin(uint64_t q)
{
	return is_prime(q) && is_prime(q - 2);
}

// Rebuilds the table from its rule: after p comes the largest upper twin within 5 percent above p,
// or the next upper twin if that range has none. From 5 the bound is 5, so the search runs upward
// and finds 7; from 7 it finds 13.
TEST(MapKitPrimes, TableFollowsTheTwinPrimeRule)
{
	std::vector<uint64_t> table = {5};
	while (true) {
		uint64_t p = table.back();
		// The product is computed in double and cut to an integer, so for p above 2^53 rounding
		// takes part in fixing the bound.
		uint64_t bound = (uint64_t) ((double) p * 1.05);
		uint64_t q = 0;
		for (uint64_t c = bound; c > p; c--) {
			if (upper_twin(c)) {
				q = c;
				break;
			}
		}
		if (!q) {
			for (q = p + 1; !upper_twin(q); q++) {
			}
		}
		// Entries have to fit a signed 64-bit long, so the table stops before the first candidate
		// that reaches 2^63.
		if (q >= ((uint64_t) 1 << 63)) {
			break;
		}
		table.push_back(q);
	}
	// ASSERT on the counts, not EXPECT, since the loop below indexes mapkit_primes by the size of
	// the rebuilt table.
	ASSERT_EQ(table.size(), 798u);
	ASSERT_EQ(MAPKIT_NPRIMES, 798);
	EXPECT_EQ(table.back(), 9212214488972709751ull);
	for (size_t k = 0; k < table.size(); k++) {
		ASSERT_EQ((uint64_t) mapkit_primes[k], table[k]) << "entry " << k;
	}
}

// The result is the smallest table entry not below n: 314 gives 349, and 313 gives itself.
// Arguments up to 5, negative ones included, give 5, and arguments beyond the last entry are held
// at that entry.
TEST(MapKitPrimes, NextPrime)
{
	const long last = 9212214488972709751L;
	struct {
		long n, want;
	} cases[] = {
		{1, 5},	     {0, 5},	     {-1, 5},	      {-1000000, 5},   {5, 5},	      {6, 7},
		{285, 313},  {313, 313},     {314, 349},      {570, 571},      {812, 829},    {last - 1, last},
		{last, last}, {last + 1, last}, {LONG_MAX, last},
	};
	for (auto &c : cases) {
		EXPECT_EQ(mapkit_nextprime(c.n), c.want) << c.n;
	}
}

TEST(MapKitHash, StringAndMemoryHash)
{
	// The empty text shows the final mixing step alone: 5381 + (5381 >> 5) = 5381 + 168 = 5549.
	// For "abc" the multiply-and-add steps give 177670, 5863208 and 193485963, and adding
	// 193485963 >> 5 = 6046436 yields 199532399.
	EXPECT_EQ(mapkit_strhash(""), 5549u);
	EXPECT_EQ(mapkit_strhash("abc"), 199532399u);
	EXPECT_EQ(mapkit_memhash("", 0), 5549u);
	EXPECT_EQ(mapkit_memhash("abcdef", 3), 199532399u);
	// 5381 * 33 + 255 = 177828; 177828 + (177828 >> 5) = 183385 (a signed byte would give 183121).
	EXPECT_EQ(mapkit_strhash("\xff"), 183385u);
}

TEST(MapKitHash, IntegerKeysSignExtend)
{
	EXPECT_EQ(map_ii_family::hash(-1), UINT64_MAX);
	map_ii m;
	map_ii_init(&m);
	map_ii_set(&m, -1, 9);
	// With sign extension key -1 hashes to 2^64 - 1, which leaves 141 modulo 313. Zero extension
	// from 32 bits would leave 75, so the slot itself shows which conversion was used.
	long home = (long) (UINT64_MAX % 313u);
	EXPECT_EQ(m.contents[home].status, MAPKIT_LIVE);
	EXPECT_EQ(m.contents[home].key, -1);
	EXPECT_EQ(map_ii_value(&m, -1), 9);
	map_ii_free(&m);
}

// ---------------------------------------------------------------------------
// Sizing: initial sizes, growth trajectory, shrinking, deleted-slot reuse.

TEST(MapKitSizes, Init)
{
	// Both bounds are cut to whole numbers: 313 slots give 156.5 and 62.6, hence 156 and 62; 5
	// slots give 2.5 and 1, hence 2 and 1. A hint of 0 still yields a usable table of 5 slots.
	struct {
		long hint, size, maxfill, minused;
	} cases[] = {{100, 313, 156, 62}, {0, 5, 2, 1}, {1, 5, 2, 1}};
	for (auto &c : cases) {
		map_ii m;
		ASSERT_EQ(map_ii_init_hint(&m, c.hint), 0);
		EXPECT_EQ(m.size, c.size) << c.hint;
		EXPECT_EQ(m.maxfill, c.maxfill) << c.hint;
		EXPECT_EQ(m.minused, c.minused) << c.hint;
		EXPECT_EQ(m.fill, 0);
		EXPECT_EQ(m.used, 0);
		EXPECT_EQ(m.maxfillfactor, 0.5);
		EXPECT_EQ(m.minusedfactor, 0.2);
		EXPECT_EQ(m.alwaysdefault, 0);
		map_ii_free(&m);
	}
	map_ii m;
	map_ii_init(&m);
	EXPECT_EQ(m.size, 313);
	// The expected sizes equal the entry count over a divisor between the factors 0.2 and 0.5, cut
	// to whole numbers: 157 / 0.275 = 570.9 for growing, 9 / 0.425 = 21.2 for shrinking, 100 /
	// 0.35 = 285.7 for the mean. These are raw sizes, not yet rounded up to a table prime.
	EXPECT_EQ(map_ii_growsize(&m, 157), 570);
	EXPECT_EQ(map_ii_growsize(&m, 101), 367);
	EXPECT_EQ(map_ii_shrinksize(&m, 9), 21);
	EXPECT_EQ(map_ii_meansize(&m, 100), 285);
	map_ii_free(&m);
	EXPECT_EQ(m.size, 0);
	EXPECT_EQ(m.contents, nullptr);
	// A second free on the same map has to be harmless; the first one left size 0 and a null slot
	// array.
	map_ii_free(&m);
}

// Stores distinct keys one at a time and records each new size. The 157th store (k = 156) would
// push fill past maxfill 156, so the table moves to growsize 570, rounded up to 571.
TEST(MapKitSizes, GrowthTrajectoryOfSingleStores)
{
	map_ii m;
	map_ii_init(&m);
	std::vector<long> sizes = {m.size};
	for (int k = 0; k < 3400; k++) {
		ASSERT_EQ(map_ii_set(&m, k, k), 0);
		if (m.size != sizes.back()) {
			sizes.push_back(m.size);
			if (m.size == 571) {
				EXPECT_EQ(k, 156);
				EXPECT_EQ(m.maxfill, 285);
				EXPECT_EQ(m.minused, 114);
				EXPECT_EQ(m.used, 157);
				EXPECT_EQ(m.fill, 157);
			}
		}
	}
	EXPECT_EQ(sizes, (std::vector<long>{313, 571, 1063, 1951, 3559, 6661, 12253}));
	for (int k = 0; k < 3400; k++) {
		ASSERT_EQ(map_ii_value(&m, k), k);
	}
	map_ii_free(&m);
}

// Stores do not shrink a table, so ten entries sit in 313 slots although minused is 62. The first
// removal leaves 9, below minused, and rebuilds at shrinksize 21, rounded up to 31. The rebuild
// also discards the deleted slot, so fill equals used.
TEST(MapKitSizes, ShrinkOnRemoval)
{
	map_ii m;
	map_ii_init(&m);
	for (int k = 0; k < 10; k++) {
		map_ii_set(&m, k, k);
	}
	ASSERT_EQ(map_ii_remove(&m, 3), 0);
	EXPECT_EQ(m.size, 31);
	EXPECT_EQ(m.maxfill, 15);
	EXPECT_EQ(m.minused, 6);
	EXPECT_EQ(m.used, 9);
	EXPECT_EQ(m.fill, 9);
	for (int k = 0; k < 10; k++) {
		if (k != 3) {
			EXPECT_EQ(map_ii_value(&m, k), k);
		}
	}
	map_ii_free(&m);

	// Removing the last entry brings the table down to the smallest size, 5, not to an empty
	// array.
	map_ii_init(&m);
	map_ii_set(&m, 42, 1);
	ASSERT_EQ(map_ii_remove(&m, 42), 0);
	EXPECT_EQ(m.size, 5);
	EXPECT_EQ(m.used, 0);
	map_ii_free(&m);
}

// Adds and removes a fresh key each round, so used stays at 100 or 101 while deleted slots raise
// fill. Without reuse fill would pass 156 in round 57; growth in round 94 means 37 of the earlier
// stores landed in deleted slots. The new size follows from the 101 live entries: growsize 367,
// rounded up to 421.
TEST(MapKitSizes, DeletedSlotsDoNotStopGrowthByFill)
{
	map_ii m;
	map_ii_init(&m);
	for (int k = 0; k < 100; k++) {
		map_ii_set(&m, k, k);
	}
	int grew_at = 0;
	for (int t = 1; t <= 200 && !grew_at; t++) {
		map_ii_set(&m, 1000 + t, t);
		if (m.size != 313) {
			grew_at = t;
			EXPECT_EQ(m.size, 421);
			EXPECT_EQ(m.used, 101);
			EXPECT_EQ(m.fill, 101);
		} else {
			map_ii_remove(&m, 1000 + t);
		}
	}
	EXPECT_EQ(grew_at, 94);
	map_ii_free(&m);
}

TEST(MapKitProbe, SequenceInFiveSlots)
{
	// Key 5 in 5 slots: home 0, step 5 mod 3 = 2, so 0, 3, 1, 4, 2.
	map_ii m;
	map_ii_init_hint(&m, 0);
	ASSERT_EQ(m.size, 5);
	const long order[] = {0, 3, 1, 4, 2};
	for (int k = 0; k < 5; k++) {
		// With the key absent, insertionindex names the free slot where it would go, and keyindex
		// answers -1. Slots are filled by hand below, so used and fill are not kept up and no
		// rebuild interferes with the path.
		EXPECT_EQ(map_ii_insertionindex(&m, 5), order[k]) << k;
		EXPECT_EQ(map_ii_keyindex(&m, 5), -1);
		// Slot 2 is left empty to give the search for the absent key an end on the last round.
		if (k < 4) {
			// Occupy the slot with another key so the next probe is taken.
			m.contents[order[k]].status = MAPKIT_LIVE;
			m.contents[order[k]].key = 100 + k;
		}
	}
	// A deleted slot on the path is preferred to the later empty one, and the
	// key is found behind a deleted slot.
	m.contents[3].status = MAPKIT_DELETED;
	EXPECT_EQ(map_ii_insertionindex(&m, 5), 3);
	m.contents[2].status = MAPKIT_LIVE;
	m.contents[2].key = 5;
	// A key already present is reported as -(index + 1). The extra one keeps slot 0
	// distinguishable from a free slot 0. Here the search has to pass the deleted slot 3 before it
	// may settle on it, or key 5 would be stored twice.
	EXPECT_EQ(map_ii_insertionindex(&m, 5), -(2 + 1));
	EXPECT_EQ(map_ii_keyindex(&m, 5), 2);
	map_ii_free(&m);
}

// ---------------------------------------------------------------------------
// alwaysdefault and the semantics of absent keys.

TEST(MapKitDefault, AbsentKeysWithoutAlwaysdefault)
{
	map_ii m;
	map_ii_init(&m);
	map_ii_set(&m, 1, 10);
	// Removing an absent key without alwaysdefault returns status 4 and leaves the map as it was,
	// whereas reading one through value ends the process, as the exit tests check.
	EXPECT_EQ(map_ii_remove(&m, 2), 4);
	EXPECT_EQ(map_ii_remove_s(&m, 2), 4);
	EXPECT_EQ(m.used, 1);
	EXPECT_EQ(map_ii_ptr(&m, 2), nullptr);
	EXPECT_EQ(map_ii_ptr_s(&m, 2), nullptr);
	ASSERT_NE(map_ii_ptr(&m, 1), nullptr);
	EXPECT_EQ(*map_ii_ptr(&m, 1), 10);
	// Storing the default keeps an entry.
	map_ii_set(&m, 3, 0);
	EXPECT_EQ(m.used, 2);
	ASSERT_NE(map_ii_ptr(&m, 3), nullptr);
	map_ii_free(&m);
}

// With alwaysdefault on, an absent key reads as defaultvalue and removing it succeeds with 0. The
// test uses 7 as the default so that a zero left in memory cannot pass for it.
TEST(MapKitDefault, AlwaysdefaultRules)
{
	map_ii m;
	map_ii_init(&m);
	m.alwaysdefault = 1;
	m.defaultvalue = 7;
	int v = -1;
	EXPECT_EQ(map_ii_value(&m, 5), 7);
	EXPECT_EQ(map_ii_value_s(&m, 5), 7);
	EXPECT_EQ(map_ii_get(&m, 5, &v), 0);
	EXPECT_EQ(v, 7);
	EXPECT_EQ(map_ii_remove(&m, 5), 0);

	// Storing the default removes a present key and does nothing for an absent one.
	map_ii_set(&m, 5, 1);
	EXPECT_EQ(m.used, 1);
	EXPECT_EQ(map_ii_set(&m, 5, 7), 0);
	EXPECT_EQ(m.used, 0);
	EXPECT_EQ(m.size, 5);	 // the removal shrank the table
	EXPECT_EQ(map_ii_set(&m, 6, 7), 0);
	EXPECT_EQ(m.used, 0);
	EXPECT_EQ(m.fill, 0);

	// set_s stores the default; walks and collections hide it, reallocation drops it.
	ASSERT_EQ(map_ii_set_s(&m, 8, 7), 0);
	map_ii_set(&m, 9, 2);
	// used counts stored slots, so the hidden entry for key 8 is included here even though the
	// walks below skip it.
	EXPECT_EQ(m.used, 2);
	EXPECT_EQ(map_ii_ptr(&m, 8), nullptr);
	EXPECT_EQ(map_ii_ptr_s(&m, 8), nullptr);
	EXPECT_EQ(map_ii_value(&m, 8), 7);
	map_ii_record *r = NULL;
	long n = -1;
	map_ii_getall(&m, &r, &n);
	ASSERT_EQ(n, 1);
	EXPECT_EQ(r[0].key, 9);
	// getall hands over an allocated array that the caller has to free.
	free(r);
	long seen = 0;
	for (long i = map_ii_next(&m, -1); i != -1; i = map_ii_next(&m, i)) {
		EXPECT_EQ(m.contents[i].key, 9);
		seen++;
	}
	EXPECT_EQ(seen, 1);
	int walked = 0;
	for (map_ii_slot *s = map_ii_nextptr(&m, NULL); s; s = map_ii_nextptr(&m, s)) {
		EXPECT_EQ(s->key, 9);
		walked++;
	}
	EXPECT_EQ(walked, 1);
	// The rebuild carries over only entries whose value differs from the default, so key 8 loses
	// its slot and both counters drop to 1.
	ASSERT_EQ(map_ii_reallocate(&m, 10), 0);
	EXPECT_EQ(m.used, 1);
	EXPECT_EQ(m.fill, 1);
	EXPECT_EQ(map_ii_keyindex(&m, 8), -1);
	EXPECT_EQ(map_ii_value(&m, 9), 2);
	map_ii_free(&m);
}

// Half of the 100 stored values are 0, the default. clean drops them and keeps the 50 entries
// holding 1, although alwaysdefault is off and the zeros were ordinary visible entries until then.
TEST(MapKitDefault, CleanRemovesDefaultsAlsoWithoutAlwaysdefault)
{
	map_ii m;
	map_ii_init(&m);
	for (int k = 0; k < 100; k++) {
		map_ii_set(&m, k, k % 2);
	}
	ASSERT_EQ(map_ii_clean(&m), 0);
	EXPECT_EQ(m.used, 50);
	for (int k = 0; k < 100; k++) {
		EXPECT_EQ(map_ii_ptr(&m, k) != nullptr, k % 2 == 1) << k;
	}
	// Falling below minused rebuilds at the mean size.
	for (int k = 1; k < 100; k += 2) {
		map_ii_set(&m, k, 0);
	}
	map_ii_set(&m, 1, 5);
	ASSERT_EQ(map_ii_clean(&m), 0);
	EXPECT_EQ(m.used, 1);
	EXPECT_EQ(m.size, mapkit_nextprime(map_ii_meansize(&m, 1)));
	EXPECT_EQ(map_ii_value(&m, 1), 5);
	map_ii_free(&m);
}

// Values are compared with ==, not by their bytes. NAN equals nothing, so it is kept as a real
// entry; -0.0 equals 0.0, so storing it removes the key, and an entry forced in with set_s stays
// hidden.
TEST(MapKitDefault, DoubleValueEquality)
{
	map_id m;
	map_id_init(&m);
	m.alwaysdefault = 1;
	map_id_set(&m, 1, NAN);
	EXPECT_EQ(m.used, 1);
	EXPECT_TRUE(isnan(map_id_value(&m, 1)));
	ASSERT_NE(map_id_ptr(&m, 1), nullptr);
	map_id_set(&m, 1, -0.0);
	EXPECT_EQ(m.used, 0);
	map_id_set_s(&m, 2, -0.0);
	EXPECT_EQ(map_id_ptr(&m, 2), nullptr);
	map_id_free(&m);
}

// insertptr_s returns the address of the value and creates the entry with defaultvalue if the key
// is absent. A second call for the same key must give the same address and leave the 3.5 written
// through it.
TEST(MapKitDefault, InsertPtr)
{
	map_id m;
	map_id_init_hint(&m, 0);
	m.defaultvalue = 2.5;
	double *p = map_id_insertptr_s(&m, 4);
	EXPECT_EQ(*p, 2.5);
	*p = 3.5;
	EXPECT_EQ(map_id_insertptr_s(&m, 4), p);
	EXPECT_EQ(map_id_value(&m, 4), 3.5);
	// The table grows before the entry is written: the address stays valid.
	for (int k = 0; k < 50; k++) {
		// Each address is written before the next insertion, because growth from 5 slots to room
		// for 51 entries moves the slot array and leaves earlier addresses, p included, dangling.
		double *q = map_id_insertptr_s(&m, 100 + k);
		*q = k;
	}
	for (int k = 0; k < 50; k++) {
		EXPECT_EQ(map_id_value(&m, 100 + k), k);
	}
	EXPECT_EQ(m.used, 51);
	EXPECT_LE(m.fill, m.maxfill);
	map_id_free(&m);
}

TEST(MapKitDefault, TextValuesCompareByContents)
{
	map_strstr m;
	map_strstr_init(&m);
	ASSERT_NE(m.defaultvalue, nullptr);
	EXPECT_STREQ(m.defaultvalue, "");
	m.alwaysdefault = 1;
	std::string key = "k", empty = "";
	// The key is stored through one buffer and looked up through a literal, so the match has to
	// come from the characters and not from the pointer.
	map_strstr_set(&m, key.c_str(), "x");
	EXPECT_STREQ(map_strstr_value(&m, "k"), "x");
	map_strstr_set(&m, "k", empty.c_str());	// another buffer with the default's contents
	EXPECT_EQ(m.used, 0);
	EXPECT_STREQ(map_strstr_value(&m, "k"), "");
	// The default text is heap memory that the test releases itself; the cast only takes off
	// const.
	free((void *) m.defaultvalue);
	map_strstr_free(&m);
}

// ---------------------------------------------------------------------------
// Bulk operations, sorting, statistics.

TEST(MapKitBulk, SetallRemoveallSorted)
{
	map_ii m;
	map_ii_init_hint(&m, 0);
	std::vector<map_ii_record> recs;
	for (int k = 0; k < 500; k++) {
		// The keys are distinct because 7919 and 1000 share no factor, and they run from -500 to
		// 499, so sorting is also tested on negative keys. For k = 1 the key is 919 - 500 = 419.
		recs.push_back({(k * 7919) % 1000 - 500, k});
	}
	ASSERT_EQ(map_ii_setall(&m, recs.data(), (long) recs.size()), 0);
	EXPECT_EQ(m.used, 500);
	EXPECT_LE(m.fill, m.maxfill);
	map_ii_record *r = NULL;
	long n = 0;
	map_ii_getall_sorted(&m, &r, &n);
	ASSERT_EQ(n, 500);
	for (long k = 1; k < n; k++) {
		// Strictly less, so a repeated key would fail as well as a wrong order.
		EXPECT_LT(r[k - 1].key, r[k].key);
	}
	for (long k = 0; k < n; k++) {
		EXPECT_EQ(map_ii_value(&m, r[k].key), r[k].value);
	}
	free(r);

	std::vector<int> keys;
	for (int k = 0; k < 490; k++) {
		keys.push_back(recs[k].key);
	}
	ASSERT_EQ(map_ii_removeall(&m, keys.data(), (long) keys.size()), 0);
	EXPECT_EQ(m.used, 10);
	EXPECT_EQ(m.minused, (long) (m.size * 0.2));
	// Ten entries satisfy this only if the batch removal also shrank the table that had held 500.
	EXPECT_GE(m.used, m.minused);
	EXPECT_LE(m.fill, m.maxfill);
	ASSERT_EQ(map_ii_removeall(&m, NULL, 0), 0);
	map_ii_free(&m);
}

TEST(MapKitBulk, EnsureAndAdjustCapacity)
{
	map_ii m;
	map_ii_init(&m);
	// 313 slots take 156 entries, so this request changes nothing; one more exceeds maxfill and
	// moves to the mean size, 157 / 0.35 = 448 rounded up to a table prime. The 157 stores that
	// follow must then cause no growth.
	ASSERT_EQ(map_ii_ensurecapacity(&m, 156), 0);
	EXPECT_EQ(m.size, 313);
	ASSERT_EQ(map_ii_ensurecapacity(&m, 157), 0);
	EXPECT_EQ(m.size, mapkit_nextprime(map_ii_meansize(&m, 157)));
	long size = m.size;
	for (int k = 0; k < 157; k++) {
		map_ii_set(&m, k, k);
	}
	EXPECT_EQ(m.size, size);
	// A minused of 0 turns shrinking off, since used cannot fall below it. The size therefore
	// stays through 150 removals until adjustcapacity fits the table to the 7 entries left.
	m.minused = 0;
	for (int k = 0; k < 150; k++) {
		map_ii_remove(&m, k);
	}
	EXPECT_EQ(m.size, size);
	ASSERT_EQ(map_ii_adjustcapacity(&m), 0);
	EXPECT_EQ(m.used, 7);
	EXPECT_EQ(m.size, mapkit_nextprime(map_ii_meansize(&m, 7)));
	map_ii_free(&m);
}

// The remainder without a division, against %, for every table size below 2^32
// (and that size less 2, the step's modulus), edge values and random ones.
TEST(MapKitBulk, FastModMatchesRemainder)
{
	std::mt19937_64 rng(12345);
	auto check = [&](uint32_t d, int nrandom) {
		const uint64_t c = mapkit_fastmod_const(d);
		// The edges sit around multiples of d, where a quotient off by one would show; the last
		// two are the largest multiple of d in 32 bits and its predecessor. For large d, 2 * d and
		// d + 1 wrap around, which still gives valid dividends.
		const uint32_t edges[] = {0u, 1u, d - 1, d, d + 1, 2 * d - 1, 2 * d, 0x7ffffffeu, 0x7fffffffu,
					  0x80000000u, UINT32_MAX - 1, UINT32_MAX, (UINT32_MAX / d) * d, (UINT32_MAX / d) * d - 1};
		for (uint32_t a : edges) {
			ASSERT_EQ(mapkit_fastmod(a, c, d), a % d) << a << " % " << d;
		}
		for (int r = 0; r < nrandom; r++) {
			// Odd rounds take full 32-bit dividends; even rounds shift further, leaving between 31
			// and 3 bits, so small dividends are covered too.
			uint32_t a = (uint32_t) (rng() >> (r % 2 ? 32 : 33 + r % 29));
			ASSERT_EQ(mapkit_fastmod(a, c, d), a % d) << a << " % " << d;
		}
	};
	int tested = 0;
	for (int k = 0; k < MAPKIT_NPRIMES && (uint64_t) mapkit_primes[k] <= UINT32_MAX; k++) {
		check((uint32_t) mapkit_primes[k], 4000);
		check((uint32_t) mapkit_primes[k] - 2, 4000);
		tested++;
	}
	// Guards against the loop above ending early and passing with few divisors checked.
	EXPECT_GT(tested, 300);
	for (uint32_t d : {1u, 2u, 3u, 64u, 0x7fffffffu, 0x80000000u, 0x80000001u, UINT32_MAX - 1, UINT32_MAX}) {
		check(d, 4000);
	}
	for (int r = 0; r < 300; r++) {
		// The shift varies the divisor's length from 32 bits down to 1, and max keeps it from
		// becoming 0.
		check((uint32_t) std::max<uint64_t>(1, rng() >> (32 + r % 32)), 1000);
	}
}

// map_id_setmany against the same stores by map_id_set: the slot arrays byte
// for byte and the counts, over fresh tables of many sizes, colliding keys,
// keys near INT_MAX, repeats, growth, and the cases left to map_id_set.
TEST(MapKitBulk, SetManyMatchesSingleStores)
{
	struct Case {
		const char *what;
		long hint;		// table for about hint entries (-1: map_id_init)
		std::vector<int> keys;
		int prefill;		// entries stored first, by map_id_set
		int removed;		// of those, removed again (deleted slots)
		int always;		// alwaysdefault
	};
	std::vector<Case> cases;
	std::mt19937 rng(7);
	for (long n : {0L, 1L, 2L, 3L, 5L, 9L, 17L, 40L, 100L, 333L, 1000L, 4000L, 25000L}) {
		std::vector<int> keys;
		for (long k = 0; k < n; k++) {
			keys.push_back((int) (rng() % 1000000));
		}
		std::sort(keys.begin(), keys.end());
		keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
		std::shuffle(keys.begin(), keys.end(), rng);
		cases.push_back({"distinct random", n, keys, 0, 0, 0});
	}
	for (long n : {7L, 60L, 500L}) {
		// A throwaway map reveals the size that hint n produces, which the colliding keys below
		// are built from.
		map_id probe;
		map_id_init_hint(&probe, n);
		const int size = (int) probe.size;
		map_id_free(&probe);
		std::vector<int> same_home, same_step, high;
		for (int k = 0; k < n; k++) {
			// k * size + 3 leaves 3 modulo size, so these keys share a home slot but can differ in
			// step. The next line uses multiples of both size and size - 2, so those keys share
			// the whole probe path.
			same_home.push_back(k * size + 3);
			same_step.push_back(k * size * (size - 2));
			high.push_back(INT_MAX - k * 11);
		}
		cases.push_back({"one home slot", n, same_home, 0, 0, 0});
		cases.push_back({"one home slot and step", n, same_step, 0, 0, 0});
		cases.push_back({"near INT_MAX", n, high, 0, 0, 0});
	}
	std::vector<int> many;
	for (int k = 0; k < 3000; k++) {
		many.push_back(k * 37);
	}
	cases.push_back({"growth from init", -1, many, 0, 0, 0});
	cases.push_back({"growth from a small hint", 10, many, 0, 0, 0});
	cases.push_back({"repeated keys", 20, {5, 9, 5, 5, 1 << 30, 9, 0, 0, 1 << 30, 3}, 0, 0, 0});
	cases.push_back({"negative keys", 20, {4, -1, 8, INT_MIN, 4, 12, -7, 16}, 0, 0, 0});
	cases.push_back({"into a filled map", 50, many, 40, 0, 0});
	// A hint of 50 gives 151 slots with minused 30. Storing 40 entries and removing 5 leaves 35,
	// so no shrinking occurs and the deleted slots are still there when the batch arrives.
	cases.push_back({"into a map with deleted slots", 50, many, 40, 5, 0});
	cases.push_back({"under alwaysdefault", 50, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 0, 1});

	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.keys.size()) + " keys");
		std::vector<double> values(c.keys.size());
		for (size_t k = 0; k < values.size(); k++) {
			// Every third value is 0.0, the default, which alwaysdefault removes.
			values[k] = (k % 3 == 2) ? 0.0 : 0.5 + (double) k;
		}
		map_id a, b;
		for (map_id *m : {&a, &b}) {
			if (c.hint < 0) {
				map_id_init(m);
			} else {
				map_id_init_hint(m, c.hint);
			}
			m->alwaysdefault = c.always;
			for (int k = 0; k < c.prefill; k++) {
				map_id_set(m, 1 + 3 * k, -1.0);
			}
			for (int k = 0; k < c.removed; k++) {
				map_id_remove(m, 1 + 3 * k);
			}
		}
		for (size_t k = 0; k < c.keys.size(); k++) {
			ASSERT_EQ(map_id_set(&a, c.keys[k], values[k]), 0);
		}
		ASSERT_EQ(map_id_setmany(&b, c.keys.data(), values.data(), (long) c.keys.size()), 0);
		// The sizes must agree before memcmp, which reads a.size slots from both arrays.
		ASSERT_EQ(a.size, b.size);
		EXPECT_EQ(a.fill, b.fill);
		EXPECT_EQ(a.used, b.used);
		EXPECT_EQ(a.maxfill, b.maxfill);
		EXPECT_EQ(a.minused, b.minused);
		// Comparing raw bytes demands the same slot for each entry and the same contents in empty
		// and deleted slots, not merely equal lookups.
		EXPECT_EQ(memcmp(a.contents, b.contents, (size_t) a.size * sizeof(map_id_slot)), 0);
		map_id_free(&a);
		map_id_free(&b);
	}
}

TEST(MapKitBulk, CompareOrders)
{
	map_vpi_record a = {(void *) 0x10, 0}, b = {(void *) ~(uintptr_t) 0, 0};
	// As a signed number the all-ones address would be -1 and sort before 0x10.
	EXPECT_EQ(map_vpi_compare(&a, &b), -1);	 // unsigned addresses
	map_ii_record c = {-5, 0}, d = {3, 0};
	EXPECT_EQ(map_ii_compare(&c, &d), -1);
	EXPECT_EQ(map_ii_compare(&d, &c), 1);
	EXPECT_EQ(map_ii_compare(&d, &d), 0);
	map_stri_record e = {"abd", 0}, f = {"abc", 0};
	EXPECT_EQ(map_stri_compare(&e, &f), 1);
}

TEST(MapKitBulk, PrintStats)
{
	map_strd m;
	map_strd_init(&m);
	testing::internal::CaptureStderr();
	map_strd_printstats(&m);
	std::string out = testing::internal::GetCapturedStderr();
	EXPECT_EQ(out, "MAPKIT: map_strd statistics\nMAPKIT: alwaysdefault = 0\nMAPKIT: minused = 62, maxfill = 156\n"
		       "MAPKIT: minusedfactor = 0.2, maxfillfactor = 0.5\n");
	map_strd_free(&m);
}

// ---------------------------------------------------------------------------
// Copies.

static size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
	return __sanitizer_get_current_allocated_bytes();
#else
	// glibc serves large blocks by mmap and counts them in hblkhd, apart from uordblks, so a big
	// slot array could be missed without the second term.
	struct mallinfo2 mi = mallinfo2();
	return mi.uordblks + mi.hblkhd;
#endif
}

TEST(MapKitCopy, SharesKeyTexts)
{
	std::string k1 = "alpha", k2 = "beta";
	map_stri a, b;
	map_stri_init(&a);
	map_stri_set(&a, k1.c_str(), 1);
	map_stri_set(&a, k2.c_str(), 2);
	// The copy releases the destination's old slots, so b must start with a null array and not
	// with whatever is on the stack.
	memset(&b, 0, sizeof(b));
	ASSERT_EQ(map_stri_copy(&b, &a), 0);
	EXPECT_NE(b.contents, a.contents);
	EXPECT_EQ(b.size, a.size);
	EXPECT_EQ(b.used, 2);
	long i = -1;
	int n = 0;
	while ((i = map_stri_next(&b, i)) != -1) {
		// Compares pointers, not characters: the copy holds the same key addresses as the
		// original, so the strings k1 and k2 have to outlive both maps.
		EXPECT_TRUE(b.contents[i].key == k1.c_str() || b.contents[i].key == k2.c_str());
		n++;
	}
	EXPECT_EQ(n, 2);
	EXPECT_EQ(map_stri_value(&b, "beta"), 2);
	map_stri_set(&b, "gamma", 3);
	EXPECT_EQ(a.used, 2);
	map_stri_free(&a);
	map_stri_free(&b);
}

TEST(MapKitCopy, IntoUsedMapReleasesOldSlots)
{
	map_ii big, small;
	map_ii_init_hint(&big, 200000);	 // about 570000 slots of 12 bytes
	map_ii_init(&small);
	map_ii_set(&small, 1, 11);
	size_t before = heap_in_use();
	// Around 6.8 million bytes are replaced by 313 slots, under 4000 bytes. The margin of 4000000
	// below leaves ample room for unrelated heap use.
	ASSERT_EQ(map_ii_copy(&big, &small), 0);
	size_t after = heap_in_use();
	EXPECT_LT(after + 4000000, before) << "the old slot array of the destination was not released";
	EXPECT_EQ(big.size, 313);
	EXPECT_EQ(map_ii_value(&big, 1), 11);
	// Copying a map onto itself keeps it.
	ASSERT_EQ(map_ii_copy(&big, &big), 0);
	EXPECT_EQ(map_ii_value(&big, 1), 11);
	map_ii_free(&big);
	map_ii_free(&small);
}

// ---------------------------------------------------------------------------
// Fatal reports and exit statuses.

TEST(MapKitDeathTest, ExitStatuses)
{
	// The threadsafe style runs each death test in a freshly started process. Statements inside
	// EXPECT_EXIT act on that process, so the faked used count below does not reach the map of
	// this one.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	map_ii m;
	map_ii_init(&m);
	map_ii_set(&m, 1, 1);
	EXPECT_EXIT(map_ii_value(&m, 2), testing::ExitedWithCode(4),
		    "^MAPKIT: ERROR: key not found \\(hash, line [0-9]+\\)\n$");
	EXPECT_EXIT(map_ii_value_s(&m, 2), testing::ExitedWithCode(4), "key not found");
	int v;
	EXPECT_EXIT(map_ii_get(&m, 2, &v), testing::ExitedWithCode(4), "key not found");
	int keys[] = {1, 2};
	EXPECT_EXIT(map_ii_removeall(&m, keys, 2), testing::ExitedWithCode(4), "key not found \\(hash, line");

	// Size limit: more live entries than the largest table can hold.
	EXPECT_EXIT(
		{
			m.used = mapkit_primes[MAPKIT_NPRIMES - 1];
			map_ii_reallocate(&m, 0);
		},
		testing::ExitedWithCode(1), "^MAPKIT: ERROR: fill >= max. admissible size \\(hash, line [0-9]+\\)\n$");
	// LONG_MAX / 2 is below the largest table size, so the request gets past the size limit and
	// has to end at the allocation, with status 2 instead of 1.
	EXPECT_EXIT(map_ii_reallocate(&m, LONG_MAX / 2), testing::ExitedWithCode(2),
		    "^MAPKIT: ERROR: malloc failed \\(hash, line [0-9]+\\)\n$");

	spvector sv;
	spvector_init(&sv);
	EXPECT_EXIT(spvector_set(&sv, -1, 1.0), testing::ExitedWithCode(3),
		    "^MAPKIT: ERROR: bad key \\(hashP, line [0-9]+\\)\n$");
	EXPECT_EXIT(spvector_remove(&sv, -3), testing::ExitedWithCode(3), "bad key \\(hashP");
	// One good record precedes the bad one, so the check has to cover the whole batch.
	spvector_record recs[] = {{1, 1.0}, {-2, 1.0}};
	EXPECT_EXIT(spvector_setall(&sv, recs, 2), testing::ExitedWithCode(3), "bad key");
	spvector_free(&sv);
	map_ii_free(&m);
}

// ---------------------------------------------------------------------------
// spvector: the key field is the slot's status.

TEST(Spvector, KeyMarksTheSlot)
{
	// A key of -1 marks an empty slot and -2 a deleted one, which is why real keys must not be
	// negative.
	spvector v;
	ASSERT_EQ(spvector_init_hint(&v, 0), 0);
	EXPECT_EQ(v.alwaysdefault, 1);
	EXPECT_EQ(v.defaultvalue, 0.0);
	for (long k = 0; k < v.size; k++) {
		EXPECT_EQ(v.contents[k].key, -1);
	}
	// Looking up a marker value must not match the slots that carry it; both read as absent.
	EXPECT_EQ(spvector_value_s(&v, -1), 0.0);
	EXPECT_EQ(spvector_value_s(&v, -2), 0.0);
	EXPECT_EQ(spvector_keyindex(&v, -1), -1);
	for (int k = 0; k < 100; k++) {
		spvector_set(&v, 3 * k, k + 0.5);
	}
	spvector_set(&v, 0, 0.0);
	spvector_set(&v, 3, NAN);
	// Of the 100 entries, key 0 was removed by storing the default, while key 3 keeps its slot
	// because NAN differs from 0.0.
	EXPECT_EQ(v.used, 99);
	EXPECT_TRUE(isnan(spvector_value(&v, 3)));
	EXPECT_EQ(spvector_value(&v, 6), 2.5);
	EXPECT_EQ(spvector_value(&v, 7), 0.0);
	spvector_remove(&v, 6);
	long live = 0, deleted = 0;
	for (long k = 0; k < v.size; k++) {
		live += v.contents[k].key >= 0;
		deleted += v.contents[k].key == -2;
	}
	EXPECT_EQ(live, 98);
	EXPECT_EQ(v.fill - v.used, deleted);
	spvector_free(&v);
}

// ---------------------------------------------------------------------------
// Randomised differential test against std::unordered_map.

// Operations of one family through its public names; H families get their hash from
// the kit's hash functions.
#define OPS(NAME, ...) \
	struct NAME##_ops { \
		typedef NAME M; \
		typedef NAME##_slot S; \
		typedef NAME##_record R; \
		typedef decltype(NAME##_record::key) K; \
		typedef decltype(NAME##_record::value) V; \
		static const char *name() { return #NAME; } \
		static int init(M *m, long n) { return NAME##_init_hint(m, n); } \
		static void release(M *m) { NAME##_free(m); } \
		static int copy(M *d, const M *s) { return NAME##_copy(d, s); } \
		static int set(M *m, K k, V v) { return NAME##_set(m, k, v); } \
		static int remove(M *m, K k) { return NAME##_remove(m, k); } \
		static V value(M *m, K k) { return NAME##_value(m, k); } \
		static int get(M *m, K k, V *v) { return NAME##_get(m, k, v); } \
		static V *ptr(M *m, K k) { return NAME##_ptr(m, k); } \
		static int set_s(M *m, K k, V v) { return NAME##_set_s(m, k, v __VA_ARGS__); } \
		static int remove_s(M *m, K k) { return NAME##_remove_s(m, k __VA_ARGS__); } \
		static V value_s(M *m, K k) { return NAME##_value_s(m, k __VA_ARGS__); } \
		static V *ptr_s(M *m, K k) { return NAME##_ptr_s(m, k __VA_ARGS__); } \
		static V *insertptr_s(M *m, K k) { return NAME##_insertptr_s(m, k __VA_ARGS__); } \
		static long keyindex(M *m, K k) { return NAME##_keyindex(m, k __VA_ARGS__); } \
		static long next(M *m, long i) { return NAME##_next(m, i); } \
		static S *nextptr(M *m, S *s) { return NAME##_nextptr(m, s); } \
		static int getall(M *m, R **r, long *n) { return NAME##_getall(m, r, n); } \
		static int setall(M *m, R *r, long n) { return NAME##_setall(m, r, n); } \
		static int removeall(M *m, K *k, long n) { return NAME##_removeall(m, k, n); } \
		static int clean(M *m) { return NAME##_clean(m); } \
		static int ensurecapacity(M *m, long n) { return NAME##_ensurecapacity(m, n); } \
		static int adjustcapacity(M *m) { return NAME##_adjustcapacity(m); } \
	};

// The empty second argument matters for families that take a hash: it makes __VA_ARGS__ begin with
// a comma, so the hash is appended as one more argument to the calls with __VA_ARGS__. The k in
// the hash expression binds to the wrapper's own parameter.
OPS(map_ii, )
OPS(map_id, )
OPS(map_ivp, )
OPS(map_vpd, )
OPS(map_vpvp, )
OPS(map_h_ii, , mapkit_intmix((uint64_t) (int64_t) k))
OPS(map_h_vpi, , mapkit_intmix((uint64_t) (uintptr_t) k))
OPS(map_stri, , mapkit_strhash(k))
OPS(map_strd, , mapkit_strhash(k))
OPS(map_strvp, , mapkit_strhash(k))
OPS(spvector, )

// Key and value pools.
static std::vector<std::string> &text_pool()
{
	// Filled once and not changed afterwards, so the c_str pointers that maps keep as keys stay
	// valid. The 400 texts are distinct because 37 and 1000 share no factor.
	static std::vector<std::string> pool;
	if (pool.empty()) {
		for (int k = 0; k < 400; k++) {
			pool.push_back("key" + std::to_string(k * 37 % 1000));
		}
	}
	return pool;
}
// Only the addresses of these bytes are used, as pointer keys and values.
static char cells[400];

static void pick(std::mt19937 &g, int &k)
{
	// Keys run from -100 to 299, a range small enough that operations often hit a key already
	// stored.
	k = (int) (g() % 400) - 100;
}
static void pick(std::mt19937 &g, void *&k)
{
	k = cells + g() % 400;
}
static void pick(std::mt19937 &g, const char *&k)
{
	k = text_pool()[g() % 400].c_str();
}
static void pick_value(std::mt19937 &g, int &v)
{
	v = (int) (g() % 4);
}
static void pick_value(std::mt19937 &g, double &v)
{
	// Two of the four values equal a default of 0.0, so hiding and removal of defaults come up
	// often. NAN is left out because the comparisons with the reference rely on ==.
	static const double vals[] = {0.0, -0.0, 1.5, -2.25};
	v = vals[g() % 4];
}
static void pick_value(std::mt19937 &g, void *&v)
{
	v = (g() % 4 == 0) ? NULL : (void *) (cells + g() % 8);
}

// Keys by content for strings, by value otherwise.
template <class K> static std::string key_id(K k)
{
	return std::to_string((uintptr_t) k);
}
template <> std::string key_id<const char *>(const char *k)
{
	return k;
}

// Holds a map m and a reference ref that should describe the same entries. run applies each
// operation to both and predicts the result from ref; check then verifies the slot array and the
// visible contents. ref also keeps stored default-valued entries, since they still occupy slots
// and visible filters them out for comparison.
template <class O> struct Differential {
	typedef typename O::M M;
	typedef typename O::K K;
	typedef typename O::V V;
	typedef typename O::R R;

	M m;
	std::unordered_map<std::string, std::pair<K, V>> ref;	 // stored entries, default-valued ones included
	int always;
	V def;
	bool batch = false;
	std::vector<long> sizes;

	bool visible(V v) const
	{
		return !(always && v == def);
	}

	// Slot invariants always; the visible contents every few operations.
	void check(bool contents = true)
	{
		ASSERT_TRUE(std::binary_search(mapkit_primes, mapkit_primes + MAPKIT_NPRIMES, m.size)) << m.size;
		ASSERT_LE(0, m.used);
		ASSERT_LE(m.used, m.fill);
		// At least one slot stays empty, which is what ends the probe for an absent key.
		ASSERT_LE(m.fill, m.size - 1);
		if (!batch) {
			ASSERT_EQ(m.maxfill, std::min((long) (m.size * 0.5), m.size - 1));
			ASSERT_EQ(m.minused, (long) (m.size * 0.2));
		}
		long live = 0, nonempty = 0;
		for (long i = 0; i < m.size; i++) {
			typename O::S *s = m.contents + i;
			bool is_live, is_empty;
			slot_state(s, is_live, is_empty);
			nonempty += !is_empty;
			if (is_live) {
				live++;
				// Every live key is found on its own probe path, at this slot.
				ASSERT_EQ(O::keyindex(&m, s->key), i);
			}
		}
		ASSERT_EQ(live, m.used);
		ASSERT_EQ(nonempty, m.fill);
		if (!contents) {
			return;
		}

		std::map<std::string, V> want, got, walked, stepped;
		for (auto &e : ref) {
			if (visible(e.second.second)) {
				want[e.first] = e.second.second;
			}
		}
		R *r = NULL;
		long n = -1;
		ASSERT_EQ(O::getall(&m, &r, &n), 0);
		for (long k = 0; k < n; k++) {
			got[key_id(r[k].key)] = r[k].value;
		}
		free(r);
		// The map got merges equal keys, so a size below n reveals that getall returned a key
		// twice.
		ASSERT_EQ((long) got.size(), n) << "duplicate keys";
		for (typename O::S *s = O::nextptr(&m, NULL); s; s = O::nextptr(&m, s)) {
			walked[key_id(s->key)] = s->value;
		}
		for (long i = O::next(&m, -1); i != -1; i = O::next(&m, i)) {
			stepped[key_id(m.contents[i].key)] = m.contents[i].value;
		}
		// getall, nextptr and next must each present exactly the visible entries, so each is
		// compared with the reference separately.
		ASSERT_TRUE(same(want, got));
		ASSERT_TRUE(same(want, walked));
		ASSERT_TRUE(same(want, stepped));
	}

	// spvector slots have no status field. This plain overload is preferred over the template
	// below for them, so the template is not instantiated with a type it cannot read.
	static void slot_state(spvector_slot *s, bool &live, bool &empty)
	{
		live = s->key >= 0;
		empty = s->key == -1;
	}
	template <class S> static void slot_state(S *s, bool &live, bool &empty)
	{
		live = s->status == MAPKIT_LIVE;
		empty = s->status == MAPKIT_EMPTY;
	}

	static bool same(const std::map<std::string, V> &a, const std::map<std::string, V> &b)
	{
		if (a.size() != b.size()) {
			return false;
		}
		for (auto &e : a) {
			auto f = b.find(e.first);
			if (f == b.end() || !(f->second == e.second)) {
				return false;
			}
		}
		return true;
	}

	// spvector keys are never negative.
	static void pick_key(std::mt19937 &g, K &k)
	{
		pick(g, k);
		// Negating maps -100..299 onto 0..299, since a negative key would end the process with
		// status 3.
		if constexpr (std::is_same<typename O::S, spvector_slot>::value) {
			k = k < 0 ? -k : k;
		}
	}

	void run(int always_, unsigned seed, int nops)
	{
		std::mt19937 g(seed);
		ASSERT_EQ(O::init(&m, g() % 50), 0);
		// A negative always_ keeps the setting chosen by init.
		if (always_ >= 0) {
			m.alwaysdefault = always_;
		}
		always = m.alwaysdefault;
		def = m.defaultvalue;
		check();
		for (int op = 0; op < nops; op++) {
			K k;
			V v;
			pick_key(g, k);
			pick_value(g, v);
			std::string id = key_id(k);
			auto it = ref.find(id);
			bool present = it != ref.end();
			int what = (int) (g() % 100);
			// Phases of mostly stores and mostly removals move the size up and down.
			bool growing = (op / 2000) % 2 == 0;
			// Out of 100, a growing phase gives 45 to single stores and 15 to single removals; a
			// shrinking phase gives 25 and 35. Phases last 2000 operations, and the ranges from 60
			// upward are the same in both.
			if (what < (growing ? 35 : 15)) {
				ASSERT_EQ(O::set(&m, k, v), 0);
				if (always && v == def) {
					ref.erase(id);
				} else {
					ref[id] = {k, v};
				}
			} else if (what < (growing ? 45 : 25)) {
				ASSERT_EQ(O::set_s(&m, k, v), 0);
				ref[id] = {k, v};
			} else if (what < 60) {
				int want = present ? 0 : (always ? 0 : 4);
				int rc = (what % 2) ? O::remove(&m, k) : O::remove_s(&m, k);
				ASSERT_EQ(rc, want);
				ref.erase(id);
			} else if (what < 75) {
				// Reading an absent key without alwaysdefault would exit the process, so that
				// combination is left out.
				if (present || always) {
					V expect = present ? it->second.second : def;
					V got1 = O::value(&m, k), got2 = O::value_s(&m, k), got3;
					O::get(&m, k, &got3);
					ASSERT_TRUE(got1 == expect && got2 == expect && got3 == expect) << O::name() << " " << id;
				}
			} else if (what < 85) {
				V *p = O::ptr(&m, k), *q = O::ptr_s(&m, k);
				ASSERT_EQ(p, q);
				if (present && visible(it->second.second)) {
					ASSERT_NE(p, nullptr);
					ASSERT_TRUE(*p == it->second.second);
				} else {
					ASSERT_EQ(p, nullptr);
				}
			} else if (what < 90) {
				V *p = O::insertptr_s(&m, k);
				// A new entry starts as the default, while an existing one shows its stored value
				// even if that is a hidden default. The write below bypasses set, so a default
				// written here stays stored, and ref records it.
				ASSERT_TRUE(*p == (present ? it->second.second : def));
				*p = v;
				ref[id] = {k, v};
			} else if (what < 93) {
				std::vector<R> recs(g() % 30);
				for (auto &r : recs) {
					pick_key(g, r.key);
					pick_value(g, r.value);
				}
				ASSERT_EQ(O::setall(&m, recs.data(), (long) recs.size()), 0);
				// Replayed in order because the random batch may repeat a key, and the last record
				// for it decides.
				for (auto &r : recs) {
					if (always && r.value == def) {
						ref.erase(key_id(r.key));
					} else {
						ref[key_id(r.key)] = {r.key, r.value};
					}
				}
			} else if (what < 95) {
				// Remove a batch of present keys (absent ones are fatal without alwaysdefault).
				std::vector<K> keys;
				for (auto &e : ref) {
					if (keys.size() < 40 && g() % 3 == 0) {
						keys.push_back(e.second.first);
					}
				}
				// With alwaysdefault the extra key may be absent or already in the list; both must
				// be accepted.
				if (always) {
					K extra;
					pick_key(g, extra);
					keys.push_back(extra);
				}
				ASSERT_EQ(O::removeall(&m, keys.data(), (long) keys.size()), 0);
				for (auto &key : keys) {
					ref.erase(key_id(key));
				}
			} else if (what < 96) {
				ASSERT_EQ(O::clean(&m), 0);
				for (auto e = ref.begin(); e != ref.end();) {
					e = (e->second.second == def) ? ref.erase(e) : std::next(e);
				}
			} else if (what < 97) {
				ASSERT_EQ(O::ensurecapacity(&m, g() % 300), 0);
			} else if (what < 98) {
				ASSERT_EQ(O::adjustcapacity(&m), 0);
			} else {
				// A copy into a used map replaces it; go on with the copy.
				M c;
				O::init(&c, 3);
				O::set_s(&c, k, v);
				ASSERT_EQ(O::copy(&c, &m), 0);
				O::release(&m);
				// The struct assignment hands c's slot array to m, whose own was just released. c
				// is not released, or the array would be freed twice.
				m = c;
			}
			// Entries with the default value vanish at reallocation under alwaysdefault.
			if (always) {
				// Many calls may rebuild the table, and this loop need not know which did: it asks
				// keyindex whether a default-valued entry still has a slot and drops it from ref
				// if not. Entries with other values are left alone, so losing one still fails in
				// check.
				for (auto e = ref.begin(); e != ref.end();) {
					bool stored = false;
					if (e->second.second == def) {
						stored = O::keyindex(&m, e->second.first) >= 0;
					}
					e = (e->second.second == def && !stored) ? ref.erase(e) : std::next(e);
				}
			}
			if (sizes.empty() || sizes.back() != m.size) {
				sizes.push_back(m.size);
			}
			// Slots are verified after each operation; the costlier comparison of contents runs on
			// every eighth and after batch, clean, capacity and copy operations.
			check(op % 8 == 0 || what >= 90);
			// A failed ASSERT inside check returns from check alone, so the loop has to look for
			// it and stop, reporting the operation and seed needed to repeat the run.
			if (testing::Test::HasFatalFailure()) {
				ADD_FAILURE() << O::name() << " failed at op " << op << " (" << what << ") seed " << seed;
				break;
			}
		}
		check();
		O::release(&m);
	}
};

// An empty fixture; the typed suite instantiates the test below once for each struct in Families.
template <class O> class MapKitDifferential : public testing::Test {
};
typedef testing::Types<map_ii_ops, map_id_ops, map_ivp_ops, map_vpd_ops, map_vpvp_ops, map_h_ii_ops, map_h_vpi_ops,
		       map_stri_ops, map_strd_ops, map_strvp_ops, spvector_ops>
	Families;
TYPED_TEST_SUITE(MapKitDifferential, Families);

// Plays 8000 operations, four phases, with alwaysdefault off and then on. Seeds 17 and 18 are
// fixed, so a failure repeats.
TYPED_TEST(MapKitDifferential, AgainstUnorderedMap)
{
	for (int always : {0, 1}) {
		Differential<TypeParam> d;
		d.run(always, 17u + always, 8000);
		// The run went through growth and shrinking several times.
		EXPECT_GE(d.sizes.size(), 6u);
		// 571 is the first size above 313 in the growth sequence; reaching it shows the random mix
		// really filled the map and did not stay among small tables.
		EXPECT_GE(*std::max_element(d.sizes.begin(), d.sizes.end()), 571);
	}
}
