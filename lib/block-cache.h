// Large freed blocks kept for the next request of about their size.
#ifndef PRONVEK_BLOCK_CACHE_H
#define PRONVEK_BLOCK_CACHE_H

#include <stddef.h>

#include <memory>
#include <vector>

#include "error-handler.h"

// Blocks smaller than this many usable bytes are never kept.
#define Pronvek_BLOCK_CACHE_MIN ((size_t) 1 << 20)

// A kept block of at least size bytes and at most about an eighth more, zero
// filled on its first size bytes when zero is set; NULL when none fits. The
// block is the platform allocator's own: free() or Pronvek_block_cache_keep
// release it.
void *Pronvek_block_cache_take(size_t size, int zero);

// Keeps p, a block of the platform allocator, for a later take instead of
// releasing it. Returns 1 when kept (p then belongs to the cache), 0 when the
// caller must free p itself: a NULL or small p, or a block larger than the
// cache may hold. Older blocks are released to make room.
int Pronvek_block_cache_keep(void *p);

// Releases every kept block to the platform allocator.
void Pronvek_block_cache_release(void);

// What the allocation wrappers call. Pronvek_block_alloc: count elements of
// size bytes, zero filled when zero is set, a kept block where one fits and
// the cache is enabled, else from the platform allocator; NULL when refused
// or when the size overflows (the caller reports it). Pronvek_block_free:
// keeps p where the cache takes it, else frees it.
void *Pronvek_block_alloc(size_t count, size_t size, int zero);
void Pronvek_block_free(void *p);

// The usable bytes held, and the most the cache holds (a sixth of the
// physical memory, at least 256 MiB).
size_t Pronvek_block_cache_bytes(void);
size_t Pronvek_block_cache_capacity(void);

// Sets the most the cache holds to bytes (0: the default); for tests.
void Pronvek_block_cache_set_capacity(size_t bytes);

// Whether the allocation wrappers use the cache: not under a sanitizer, whose
// checks of freed memory would not see blocks kept here.
int Pronvek_block_cache_enabled(void);

// An allocator of the library's wrappers, so that the large work arrays of
// an approximation go through the cache: Pronvek_vector<T> is a std::vector
// of it; Pronvek_unique_array<T> holds a Malloc'd array, not zero filled.
template <typename T> struct Pronvek_allocator {
	typedef T value_type;
	Pronvek_allocator() = default;
	template <typename U> Pronvek_allocator(const Pronvek_allocator<U> &)
	{
	}
	T *allocate(size_t n)
	{
		return (T *) Pronvek_malloc(Pronvek_nbytes(n, sizeof(T)), __FILE__, __func__, __LINE__, "block-cache.h");
	}
	void deallocate(T *p, size_t)
	{
		Pronvek_free(p, __FILE__, __func__, __LINE__, "block-cache.h");
	}
};
template <typename T, typename U> bool operator==(const Pronvek_allocator<T> &, const Pronvek_allocator<U> &)
{
	return true;
}
template <typename T, typename U> bool operator!=(const Pronvek_allocator<T> &, const Pronvek_allocator<U> &)
{
	return false;
}
template <typename T> using Pronvek_vector = std::vector<T, Pronvek_allocator<T> >;

struct Pronvek_free_deleter {
	void operator()(void *p) const
	{
		Pronvek_free(p, __FILE__, __func__, __LINE__, "block-cache.h");
	}
};
template <typename T> using Pronvek_unique_array = std::unique_ptr<T[], Pronvek_free_deleter>;

#endif
