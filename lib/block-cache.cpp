// Large freed blocks kept for reuse. Every Gaussian approximation of a large
// model allocates and frees arrays of the node count; the platform allocator
// serves a large block (zarn: a mebibyte or more) by a mapping of its own and
// unmaps it when freed, so the next evaluation faults the same memory in
// again page by page (a third of the mode phase at 10^7 nodes). The wrappers
// of error-handler.cpp and of the supernodal code hand such blocks here when
// freed, and take them back for a request of about the same size: one pool
// for all threads, bounded, oldest released first, emptied between phases.
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "block-cache.h"

#define SLOTS 64

typedef struct {
	void *p;
	size_t usable;
	unsigned long stamp;
} slot_tp;

static std::mutex lock;
static slot_tp slots[SLOTS];
static size_t held = 0;
static unsigned long clock_ = 0;

static std::atomic<size_t> cap_set(0);

static size_t default_capacity(void)
{
	long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
	size_t phys = (pages > 0 && page > 0 ? (size_t) pages * (size_t) page : 0);
	size_t least = (size_t) 256 << 20;
	return (phys / 6 > least ? phys / 6 : least);
}

size_t Pronvek_block_cache_capacity(void)
{
	size_t cap = cap_set.load(std::memory_order_relaxed);
	if (!cap) {
		cap = default_capacity();
		cap_set.store(cap, std::memory_order_relaxed);
	}
	return cap;
}

void Pronvek_block_cache_set_capacity(size_t bytes)
{
	cap_set.store(bytes ? bytes : default_capacity(), std::memory_order_relaxed);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif

int Pronvek_block_cache_enabled(void)
{
#ifdef UNDER_SANITIZER
	return 0;
#else
	return 1;
#endif
}

void *Pronvek_block_cache_take(size_t size, int zero)
{
	if (size < Pronvek_BLOCK_CACHE_MIN) {
		return NULL;
	}
	void *p = NULL;
	{
		std::lock_guard<std::mutex> g(lock);
		int best = -1;
		for (int k = 0; k < SLOTS; k++) {
			if (slots[k].p && slots[k].usable >= size && slots[k].usable - size <= size / 8 &&
			    (best < 0 || slots[k].usable < slots[best].usable)) {
				best = k;
			}
		}
		if (best >= 0) {
			p = slots[best].p;
			held -= slots[best].usable;
			slots[best].p = NULL;
		}
	}
	if (p && zero) {
		memset(p, 0, size);
	}
	return p;
}

int Pronvek_block_cache_keep(void *p)
{
	if (!p) {
		return 0;
	}
	size_t usable = malloc_usable_size(p);
	size_t cap = Pronvek_block_cache_capacity();
	if (usable < Pronvek_BLOCK_CACHE_MIN || usable > cap) {
		return 0;
	}

	// Room is made under the lock and the evicted blocks freed after it.
	void *evicted[SLOTS];
	int nev = 0;
	{
		std::lock_guard<std::mutex> g(lock);
		for (;;) {
			int free_slot = -1, oldest = -1;
			for (int k = 0; k < SLOTS; k++) {
				if (!slots[k].p) {
					free_slot = (free_slot < 0 ? k : free_slot);
				} else if (oldest < 0 || slots[k].stamp < slots[oldest].stamp) {
					oldest = k;
				}
			}
			if (free_slot >= 0 && held + usable <= cap) {
				slots[free_slot].p = p;
				slots[free_slot].usable = usable;
				slots[free_slot].stamp = ++clock_;
				held += usable;
				break;
			}
			evicted[nev++] = slots[oldest].p;
			held -= slots[oldest].usable;
			slots[oldest].p = NULL;
		}
	}
	for (int k = 0; k < nev; k++) {
		free(evicted[k]);
	}
	return 1;
}

void Pronvek_block_cache_release(void)
{
	void *out[SLOTS];
	int nout = 0;
	{
		std::lock_guard<std::mutex> g(lock);
		for (int k = 0; k < SLOTS; k++) {
			if (slots[k].p) {
				out[nout++] = slots[k].p;
				slots[k].p = NULL;
			}
		}
		held = 0;
	}
	for (int k = 0; k < nout; k++) {
		free(out[k]);
	}
}

void *Pronvek_block_alloc(size_t count, size_t size, int zero)
{
	int fits = (size == 0 || count <= SIZE_MAX / size);
	void *p = (fits && Pronvek_block_cache_enabled() ? Pronvek_block_cache_take(count * size, zero) : NULL);
	if (!p) {
		p = (zero ? calloc(count, size) : (fits ? malloc(count * size) : NULL));
	}
	return p;
}

void Pronvek_block_free(void *p)
{
	if (!Pronvek_block_cache_enabled() || !Pronvek_block_cache_keep(p)) {
		free(p);
	}
}

size_t Pronvek_block_cache_bytes(void)
{
	std::lock_guard<std::mutex> g(lock);
	return held;
}
