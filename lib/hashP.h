// Inline part of the map kit: the per-family traits (hash, key and value
// equality, slot layout) and the front ends get, value, ptr, set and remove.
//
// A front end hashes the key once and decides on the key's home slot when it
// can (empty, or live with the same key); every other case goes to the
// out-of-line operation ending in _s, with the hash where the family takes one.
// Included by hash.h; not to be included on its own.
#ifndef PRONVEK_HASHP_H
#define PRONVEK_HASHP_H

#include <string.h>

// Value equality: == for ints and pointers, ordered == for doubles (a NaN is never
// equal, -0.0 equals 0.0), equal contents for the text values of map_strstr.
template <class V> inline bool mapkit_value_eq(V a, V b)
{
	return a == b;
}
// Overload resolution prefers this non-template over the template, so map_strstr compares texts
// while void * values keep comparing addresses.
inline bool mapkit_value_eq(const char *a, const char *b)
{
	// The pointer test makes two NULLs equal; NULL against a text is unequal without reaching
	// strcmp, which must not get NULL.
	return a == b || (a && b && strcmp(a, b) == 0);
}

// Key kinds: hash, equality and the order of getall_sorted.
struct mapkit_key_int {
	static uint64_t hash(int k)
	{
		// Negative keys wrap to large unsigned values, so the remainder taken by the front ends
		// stays in 0..size-1: key -1 becomes 2^64 - 1, which is slot 1 in a table of size 7.
		return (uint64_t) (int64_t) k;
	}
	static bool eq(int a, int b)
	{
		return a == b;
	}
	static int cmp(int a, int b)
	{
		// Gives -1, 0 or 1 without the overflow that a - b would have for, say, INT_MIN and 1.
		return (a > b) - (a < b);
	}
};
// Hides hash but inherits eq and cmp, so mixing changes the slot of a key and not its place in
// sorted output.
struct mapkit_key_intmix : mapkit_key_int {
	static uint64_t hash(int k)
	{
		return mapkit_intmix((uint64_t) (int64_t) k);
	}
};
struct mapkit_key_ptr {
	static uint64_t hash(void *k)
	{
		return (uint64_t) (uintptr_t) k;
	}
	static bool eq(void *a, void *b)
	{
		return a == b;
	}
	static int cmp(void *a, void *b)
	{
		// Compared as integers because < on pointers into unrelated objects has no guaranteed
		// order.
		uintptr_t x = (uintptr_t) a, y = (uintptr_t) b;
		return (x > y) - (x < y);
	}
};
struct mapkit_key_ptrmix : mapkit_key_ptr {
	static uint64_t hash(void *k)
	{
		return mapkit_intmix((uint64_t) (uintptr_t) k);
	}
};
// Keys are read through their pointers on hashing and comparing: they must not be NULL, and a
// stored text must stay alive and unchanged while it is in the map.
struct mapkit_key_str {
	static uint64_t hash(const char *k)
	{
		return mapkit_strhash(k);
	}
	static bool eq(const char *a, const char *b)
	{
		return strcmp(a, b) == 0;
	}
	static int cmp(const char *a, const char *b)
	{
		int c = strcmp(a, b);
		return (c > 0) - (c < 0);
	}
};
// Unpacks the key: (i, j) = (-1, 2) is packed as 0x00000002FFFFFFFF, the low half reads back as
// -1, and the hash is -1 + 65519 * 2 = 131037.
struct mapkit_key_spmatrix {
	static int key_i(uint64_t k)
	{
		return (int) (uint32_t) k;
	}
	static int key_j(uint64_t k)
	{
		return (int) (uint32_t) (k >> 32);
	}
	static uint64_t hash(uint64_t k)
	{
		return mapkit_spmatrix_hash(key_i(k), key_j(k));
	}
};

// Slot kinds: state of a slot, key test and store, records.
template <class S, class R, class K, class KK> struct mapkit_slot_std {
	static int state(const S *s)
	{
		return s->status;
	}
	// Does not look at the status. A deleted slot still has its old key here, so callers must test
	// for MAPKIT_LIVE first.
	static bool holds(const S *s, K k)
	{
		return KK::eq(s->key, k);
	}
	// Marks and keys the slot; the value and the counts used and fill are left to the caller.
	static void set_live(S *s, K k)
	{
		s->status = MAPKIT_LIVE;
		s->key = k;
	}
	static void set_deleted(S *s)
	{
		s->status = MAPKIT_DELETED;
	}
	static K key_of(const S *s)
	{
		return s->key;
	}
	static void to_record(R *r, const S *s)
	{
		r->key = s->key;
		r->value = s->value;
	}
	static K record_key(const R *r)
	{
		return r->key;
	}
	static int record_cmp(const R *a, const R *b)
	{
		return KK::cmp(a->key, b->key);
	}
	// Turns an element of a removeall batch into the family's key type; the two differ for
	// _spmatrix, whose batches hold (i, j) pairs.
	static K removal_key(K k)
	{
		return k;
	}
	static void check_key(K)
	{
	}
};

// Hides the base functions that touch a status field, which spvector_slot lacks. The base versions
// still compile because template members are instantiated only when used.
struct mapkit_slot_spvector : mapkit_slot_std<spvector_slot, spvector_record, int, mapkit_key_int> {
	static int state(const spvector_slot *s)
	{
		return s->key >= 0 ? MAPKIT_LIVE : (s->key == -2 ? MAPKIT_DELETED : MAPKIT_EMPTY);
	}
	static bool holds(const spvector_slot *s, int k)
	{
		return s->key == k;
	}
	static void set_live(spvector_slot *s, int k)
	{
		s->key = k;
	}
	static void set_deleted(spvector_slot *s)
	{
		// Overwrites the key, so unlike in the status-byte slots it cannot be read back after
		// deletion.
		s->key = -2;
	}
	static void check_key(int k)
	{
		// A negative key would collide with the slot markers: a stored -5 would read back as an
		// empty slot.
		if (k < 0) {
			mapkit_fatal(MAPKIT_ERR_BADKEY, "hashP", __LINE__);
		}
	}
};

struct mapkit_slot_spmatrix {
	typedef mapkit_key_spmatrix KK;
	static int state(const _spmatrix_slot *s)
	{
		return s->status;
	}
	static bool holds(const _spmatrix_slot *s, uint64_t k)
	{
		return s->i == KK::key_i(k) && s->j == KK::key_j(k);
	}
	static void set_live(_spmatrix_slot *s, uint64_t k)
	{
		s->status = MAPKIT_LIVE;
		s->i = KK::key_i(k);
		s->j = KK::key_j(k);
	}
	static void set_deleted(_spmatrix_slot *s)
	{
		s->status = MAPKIT_DELETED;
	}
	static uint64_t key_of(const _spmatrix_slot *s)
	{
		return mapkit_spmatrix_key(s->i, s->j);
	}
	static void to_record(_spmatrix_record *r, const _spmatrix_slot *s)
	{
		r->i = s->i;
		r->j = s->j;
		r->value = s->value;
	}
	static uint64_t record_key(const _spmatrix_record *r)
	{
		return mapkit_spmatrix_key(r->i, r->j);
	}
	static int record_cmp(const _spmatrix_record *a, const _spmatrix_record *b)
	{
		// Orders by i, then j, so (1, 5) precedes (2, 0); comparing the packed keys would put j
		// first and reverse them.
		if (a->i != b->i) {
			return a->i < b->i ? -1 : 1;
		}
		return (a->j > b->j) - (a->j < b->j);
	}
	static uint64_t removal_key(_spmatrix_pair p)
	{
		return mapkit_spmatrix_key(p.i, p.j);
	}
	static void check_key(uint64_t)
	{
	}
};

// Picks the base of a family's traits from its slot kind; the two special kinds have fixed key
// types and ignore K and KEYKIND.
#define MAPKIT_SLOTBASE_std(NAME, K, KEYKIND) mapkit_slot_std<NAME##_slot, NAME##_record, K, mapkit_key_##KEYKIND>
#define MAPKIT_SLOTBASE_spvector(NAME, K, KEYKIND) mapkit_slot_spvector
#define MAPKIT_SLOTBASE_spmatrix(NAME, K, KEYKIND) mapkit_slot_spmatrix

// The traits of one family, read by the generic code (front ends here, the rest in hash.cpp).
#define MAPKIT_TRAITS(NAME, K, V, H, KEYKIND, SLOTKIND, DEF, ALWAYS, RK) \
	struct NAME##_family : MAPKIT_SLOTBASE_##SLOTKIND(NAME, K, KEYKIND) { \
		typedef NAME M; \
		typedef NAME##_slot S; \
		typedef NAME##_record R; \
		typedef K Key; \
		typedef V Val; \
		typedef RK RKey; \
		typedef MAPKIT_SLOTBASE_##SLOTKIND(NAME, K, KEYKIND) Base; \
		using Base::state; \
		using Base::holds; \
		using Base::set_live; \
		using Base::set_deleted; \
		using Base::check_key; \
		static const char *name() \
		{ \
			return #NAME; \
		} \
		static uint64_t hash(K k) \
		{ \
			return mapkit_key_##KEYKIND::hash(k); \
		} \
		static void set_defaults(NAME *m) \
		{ \
			m->defaultvalue = DEF; \
			m->alwaysdefault = ALWAYS; \
		} \
		static V value_s(NAME *m, K key, uint64_t hash) \
		{ \
			(void) hash; \
			return NAME##_value_s(m, key MAPKIT_HA_##H); \
		} \
		static V *ptr_s(NAME *m, K key, uint64_t hash) \
		{ \
			(void) hash; \
			return NAME##_ptr_s(m, key MAPKIT_HA_##H); \
		} \
		static int set_s(NAME *m, K key, V value, uint64_t hash) \
		{ \
			(void) hash; \
			return NAME##_set_s(m, key, value MAPKIT_HA_##H); \
		} \
		static int remove_s(NAME *m, K key, uint64_t hash) \
		{ \
			(void) hash; \
			return NAME##_remove_s(m, key MAPKIT_HA_##H); \
		} \
		static int reallocate(NAME *m, long hint) \
		{ \
			return NAME##_reallocate(m, hint); \
		} \
		static long growsize(NAME *m, long n) \
		{ \
			return NAME##_growsize(m, n); \
		} \
		static long shrinksize(NAME *m, long n) \
		{ \
			return NAME##_shrinksize(m, n); \
		} \
	};

// The wrappers in each traits struct accept a hash in every case and drop it for families whose
// out-of-line operations take none, so the templates below need one call form.
MAPKIT_FAMILIES(MAPKIT_TRAITS)

// Generic front ends.
template <class F> inline typename F::Val mapkit_fe_value(typename F::M *m, typename F::Key key)
{
	uint64_t h = F::hash(key);
	// The map must be initialised: size is the divisor and contents is read at once.
	typename F::S *s = m->contents + (h % (uint64_t) m->size);
	int st = F::state(s);
	if (st == MAPKIT_LIVE && F::holds(s, key)) {
		return s->value;
	}
	// An empty home slot proves the key absent, since its probe sequence starts there. A deleted
	// one proves nothing, so that case goes on to value_s.
	if (st == MAPKIT_EMPTY && m->alwaysdefault) {
		return m->defaultvalue;
	}
	return F::value_s(m, key, h);
}

template <class F> inline typename F::Val *mapkit_fe_ptr(typename F::M *m, typename F::Key key)
{
	uint64_t h = F::hash(key);
	typename F::S *s = m->contents + (h % (uint64_t) m->size);
	int st = F::state(s);
	if (st == MAPKIT_EMPTY) {
		return NULL;
	}
	if (st == MAPKIT_LIVE && F::holds(s, key)) {
		// Under alwaysdefault a stored default looks like an absent key. The returned address
		// points into the slot array, so a set or remove that reallocates invalidates it.
		return (m->alwaysdefault && mapkit_value_eq(s->value, m->defaultvalue)) ? NULL : &(s->value);
	}
	return F::ptr_s(m, key, h);
}

template <class F> inline int mapkit_fe_remove(typename F::M *m, typename F::Key key)
{
	F::check_key(key);
	uint64_t h = F::hash(key);
	typename F::S *s = m->contents + (h % (uint64_t) m->size);
	if (F::state(s) == MAPKIT_LIVE && F::holds(s, key)) {
		F::set_deleted(s);
		// fill stays, as it counts deleted slots too: ten sets into empty slots and three removals
		// leave fill 10 and used 7.
		m->used--;
		if (m->used < m->minused) {
			// The removal is already done here, so a nonzero result concerns the rebuild and not
			// the key.
			return F::reallocate(m, F::shrinksize(m, m->used));
		}
		return MAPKIT_OK;
	}
	return F::remove_s(m, key, h);
}

template <class F> inline int mapkit_fe_set(typename F::M *m, typename F::Key key, typename F::Val value)
{
	F::check_key(key);
	// Storing the default is a removal, which keeps such maps sparse: setting 0.0 or -0.0 in a
	// fresh spvector drops the key, while a NaN is stored. This path can therefore shrink the
	// table.
	if (m->alwaysdefault && mapkit_value_eq(value, m->defaultvalue)) {
		return mapkit_fe_remove<F>(m, key);
	}
	uint64_t h = F::hash(key);
	typename F::S *s = m->contents + (h % (uint64_t) m->size);
	int st = F::state(s);
	if (st == MAPKIT_EMPTY) {
		F::set_live(s, key);
		s->value = value;
		m->used++;
		m->fill++;
		// Tests fill, because deleted slots lengthen probes as well, but sizes the new table from
		// used. The entry is stored before the rebuild, which has to carry it over.
		if (m->fill > m->maxfill) {
			return F::reallocate(m, F::growsize(m, m->used));
		}
		return MAPKIT_OK;
	}
	if (st == MAPKIT_LIVE && F::holds(s, key)) {
		// The old value is overwritten and not freed, even when it is a pointer; the counts stay
		// as they are.
		s->value = value;
		return MAPKIT_OK;
	}
	// A deleted home slot is not reused here, because the key may be live further along its probe
	// sequence and would then be stored twice.
	return F::set_s(m, key, value, h);
}

#define MAPKIT_FRONTENDS(NAME, K, V, H, KEYKIND, SLOTKIND, DEF, ALWAYS, RK) \
	inline V NAME##_value(NAME *m, K key) \
	{ \
		return mapkit_fe_value<NAME##_family>(m, key); \
	} \
	inline int NAME##_get(NAME *m, K key, V *value) \
	{ \
		*value = mapkit_fe_value<NAME##_family>(m, key); \
		return MAPKIT_OK; \
	} \
	inline V *NAME##_ptr(NAME *m, K key) \
	{ \
		return mapkit_fe_ptr<NAME##_family>(m, key); \
	} \
	inline int NAME##_set(NAME *m, K key, V value) \
	{ \
		return mapkit_fe_set<NAME##_family>(m, key, value); \
	} \
	inline int NAME##_remove(NAME *m, K key) \
	{ \
		return mapkit_fe_remove<NAME##_family>(m, key); \
	}

// NAME_get returns MAPKIT_OK whenever it returns: an absent key without alwaysdefault ends the
// process inside value_s, so callers unsure of a key should use NAME_ptr.
MAPKIT_FAMILIES(MAPKIT_FRONTENDS)

#endif
