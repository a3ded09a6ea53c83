// The allocation registry: one program-wide map from block address to a tag
// naming the allocating call site, made on first use. No lock; nothing in the
// system calls it. It sits above the map kit, which the error module below
// may not include.
#include <stdlib.h>

#include "error-handler.h"
#include "hash.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static map_vpvp *memcheck_registry = NULL;

static map_vpvp *registry(void)
{
	if (!memcheck_registry) {
		memcheck_registry = Calloc(1, map_vpvp);
		map_vpvp_init_hint(memcheck_registry, 10000);
	}
	return memcheck_registry;
}

// Enters p with a new tag; p already registered is a failure. NULL is ignored. Returns 0.
int Pronvek_memcheck_register(void *p, size_t size, const char *file, const char *function, int line, const char *id)
{
	if (!p) {
		return Pronvek_SUCCESS;
	}
	map_vpvp *reg = registry();
	if (map_vpvp_ptr(reg, p)) {
		Pronvek_memcheck_error("register a ptr not free'd", p, file, function, line, id);
	}
	map_vpvp_set(reg, p, (void *) Pronvek_memcheck_make_tag(size, file, function, line, id));
	return Pronvek_SUCCESS;
}

// Removes p and releases its tag; p not registered is a failure. NULL is ignored. Returns 0.
int Pronvek_memcheck_remove(void *p, const char *file, const char *function, int line, const char *id)
{
	if (!p) {
		return Pronvek_SUCCESS;
	}
	map_vpvp *reg = registry();
	void **tag = map_vpvp_ptr(reg, p);
	if (!tag) {
		Pronvek_memcheck_error("remove ptr not registered", p, file, function, line, id);
	}
	free(*tag);
	map_vpvp_remove(reg, p);
	return Pronvek_SUCCESS;
}

// Plain allocation, then registration of the block; no failure report.
void *Pronvek_malloc__(size_t size, const char *file, const char *function, int line, const char *id)
{
	void *p = malloc(size);
	Pronvek_memcheck_register(p, size, file, function, line, id);
	return p;
}

void *Pronvek_calloc__(size_t nmemb, size_t size, const char *file, const char *function, int line, const char *id)
{
	void *p = calloc(nmemb, size);
	Pronvek_memcheck_register(p, nmemb * size, file, function, line, id);
	return p;
}

// Plain reallocation; the old address leaves the registry and the new one enters it.
// A refused request leaves the old block, which is still valid, registered.
// (After the call the old address is only a key; it is never dereferenced.)
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
void *Pronvek_realloc__(void *old, size_t size, const char *file, const char *function, int line, const char *id)
{
	void *p = realloc(old, size);
	if (p || size == 0) {
		Pronvek_memcheck_remove(old, file, function, line, id);
		Pronvek_memcheck_register(p, size, file, function, line, id);
	}
	return p;
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

// Removal from the registry, then release; p not registered is a failure.
void Pronvek_free__(void *p, const char *file, const char *function, int line, const char *id)
{
	if (!p) {
		return;
	}
	if (!map_vpvp_ptr(registry(), p)) {
		Pronvek_memcheck_error("try to free a ptr not alloced", p, file, function, line, id);
	}
	Pronvek_memcheck_remove(p, file, function, line, id);
	free(p);
}

int Pronvek_memcheck_printf(void)
{
	return Pronvek_SUCCESS;
}
