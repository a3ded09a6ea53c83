/*
 * Exercises a shared cache of large malloc blocks. A keep call that returns 1 hands the block to
 * the cache, while 0 leaves it with the caller; a take call returns a kept block or null. Because
 * the cache outlives a test, the fixture empties it and restores the default capacity on both
 * sides of a test.
 */
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

#include "block-cache.h"

static const size_t MB = (size_t) 1 << 20;

// Each test starts and ends with an empty cache at its default capacity.
class BlockCache : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		Pronvek_block_cache_release();
		Pronvek_block_cache_set_capacity(0);
	}
	void TearDown() override
	{
		Pronvek_block_cache_release();
		Pronvek_block_cache_set_capacity(0);
	}
};

TEST_F(BlockCache, KeepsLargeBlocksAndHandsThemToRequestsOfAboutTheirSize)
{
	EXPECT_EQ(Pronvek_block_cache_take(8 * MB, 0), nullptr);
	EXPECT_EQ(Pronvek_block_cache_keep(nullptr), 0);
	void *small = malloc(Pronvek_BLOCK_CACHE_MIN / 2);
	EXPECT_EQ(Pronvek_block_cache_keep(small), 0);
	free(small);

	void *big = malloc(8 * MB);
	size_t usable = malloc_usable_size(big);
	ASSERT_EQ(Pronvek_block_cache_keep(big), 1);
	// The cache counts the usable size reported by malloc, which can exceed the 8 MB asked for.
	EXPECT_EQ(Pronvek_block_cache_bytes(), usable);

	// Too small a request would waste the block; a request of its size, or
	// a little smaller, takes it.
	struct {
		size_t size;
		// The matching request stands last because it removes the block; the refused ones leave it
		// in place for the next case.
		bool taken;
	} cases[] = {{8 * MB + 2 * MB, false}, {6 * MB, false}, {2 * MB, false}, {8 * MB - 4096, true}};
	for (const auto &c : cases) {
		void *p = Pronvek_block_cache_take(c.size, 0);
		EXPECT_EQ(p != nullptr, c.taken) << c.size;
		if (p) {
			EXPECT_EQ(p, big);
			EXPECT_EQ(Pronvek_block_cache_bytes(), 0u);
		}
	}
	// The last case took the block back, so the test owns it again and must free it.
	free(big);
}

TEST_F(BlockCache, ZeroFilledTakeClearsWhatTheLastUserWrote)
{
	size_t n = 6 * MB;
	unsigned char *p = (unsigned char *) malloc(n);
	memset(p, 0xab, n);
	ASSERT_EQ(Pronvek_block_cache_keep(p), 1);
	unsigned char *q = (unsigned char *) Pronvek_block_cache_take(n, 1);
	ASSERT_EQ(q, p);
	size_t nonzero = 0;
	for (size_t i = 0; i < n; i++) {
		nonzero += (q[i] != 0);
	}
	EXPECT_EQ(nonzero, 0u);
	free(q);
}

TEST_F(BlockCache, HoldsNoMoreThanItsCapacityAndReleasesTheOldestFirst)
{
	// Usable sizes lie slightly above 4 MB, so 13 MB has room for three blocks but not a fourth.
	Pronvek_block_cache_set_capacity(13 * MB);
	std::vector<void *> blocks;
	for (int k = 0; k < 4; k++) {
		blocks.push_back(malloc(4 * MB));
		ASSERT_EQ(Pronvek_block_cache_keep(blocks.back()), 1);
		EXPECT_LE(Pronvek_block_cache_bytes(), 13 * MB);
	}
	// A block larger than the capacity stays with its owner.
	void *huge = malloc(14 * MB);
	EXPECT_EQ(Pronvek_block_cache_keep(huge), 0);
	free(huge);

	// The first block was released to make room; the last three come back.
	std::set<void *> back;
	// Taking goes on until null, which shows that no fitting block is left.
	for (void *p; (p = Pronvek_block_cache_take(4 * MB, 0));) {
		back.insert(p);
	}
	EXPECT_EQ(back, std::set<void *>(blocks.begin() + 1, blocks.end()));
	for (void *p : back) {
		free(p);
	}
}

TEST_F(BlockCache, ManyThreadsKeepAndTakeWithoutLosingABlock)
{
	Pronvek_block_cache_set_capacity(64 * MB);
	const int T = 8, rounds = 50;
	std::vector<size_t> sizes = {4 * MB, 5 * MB, 6 * MB};
#pragma omp parallel for num_threads(T)
	for (int t = 0; t < T; t++) {
		for (int r = 0; r < rounds; r++) {
			size_t n = sizes[(size_t) (t + r) % sizes.size()];
			unsigned char *p = (unsigned char *) Pronvek_block_cache_take(n, 1);
			if (!p) {
				p = (unsigned char *) calloc(1, n);
			}
			// Writing both ends checks that a recycled block really spans n bytes.
			p[0] = 1;
			p[n - 1] = 1;
			if (!Pronvek_block_cache_keep(p)) {
				free(p);
			}
		}
	}
	EXPECT_LE(Pronvek_block_cache_bytes(), 64 * MB);
	Pronvek_block_cache_release();
	EXPECT_EQ(Pronvek_block_cache_bytes(), 0u);
}
