// Open-addressing hash maps with double hashing over prime table sizes.
//
// One generic table (Knuth, The Art of Computer Programming vol. 3, 6.4,
// Algorithm D) is instantiated as eighteen families that differ only in key
// type, value type, hash function and key/value equality:
//
//   map_ii map_id map_ivp            int keys, the key as hash
//   map_h_ii map_h_id map_h_ivp      int keys under a 64-bit integer mix
//   map_vpi map_vpd map_vpvp         pointer keys, the address as hash
//   map_h_vpi map_h_vpd map_h_vpvp   pointer keys under the integer mix
//   map_stri map_strd map_strvp map_strstr   string keys (pointer stored, not copied)
//   spvector                         int keys >= 0, double values, the key marks the slot
//   _spmatrix                        (i, j) keys, double values (see spmatrix.h)
//
// Every family NAME has a header record NAME (owned by the caller; the kit
// only allocates and frees its slot array), a slot record NAME_slot
// (status, key, value), a record NAME_record (key, value) for the bulk
// operations, the out-of-line operations declared below and the inline front
// ends NAME_get, NAME_value, NAME_ptr, NAME_set, NAME_remove of hashP.h.
// Families whose hash is not trivial (integer mix, strings, _spmatrix) take
// the key's hash as the last argument of every out-of-line operation on one
// key; the front ends compute it once.
//
// Failures that cannot be returned end the process: "MAPKIT: ERROR: %s (%s,
// line %d)\n" on stderr and exit status 1..4 (MAPKIT_ERR_*). The kit takes no
// locks: readers may share a map while nobody changes it.
#ifndef PRONVEK_HASH_H
#define PRONVEK_HASH_H

#include <stddef.h>
#include <stdint.h>

static_assert(sizeof(long) == 8, "the map kit needs a 64-bit long");

enum {
	MAPKIT_OK = 0,
	MAPKIT_ERR_SIZE = 1,		       // fill >= max. admissible size
	MAPKIT_ERR_MALLOC = 2,		       // malloc failed
	MAPKIT_ERR_BADKEY = 3,		       // bad key
	MAPKIT_ERR_NOTFOUND = 4		       // key not found
};

// Slot states; spvector encodes them in its key field instead (-1 empty, -2 deleted).
enum {
	MAPKIT_LIVE = 0,
	MAPKIT_DELETED = 254,
	MAPKIT_EMPTY = 255
};

#define MAPKIT_NPRIMES 798
extern const long mapkit_primes[MAPKIT_NPRIMES];
extern const char *const mapkit_error_msg[5];

// Writes the fatal report for code (file: "hash" or "hashP") and exits with status code.
[[noreturn]] void mapkit_fatal(int code, const char *file, int line);

// The smallest table size not smaller than n; the largest one when n exceeds them all.
long mapkit_nextprime(long n);

// h = 5381, h = 33 h + byte over the text (bytes unsigned); returns h + (h >> 5).
static inline uint64_t mapkit_memhash(const void *p, uint64_t n)
{
	const unsigned char *s = (const unsigned char *) p;
	uint64_t h = 5381;
	for (uint64_t k = 0; k < n; k++) {
		h = 33 * h + s[k];
	}
	return h + (h >> 5);
}

// As mapkit_memhash over the bytes of a NUL-terminated text.
static inline uint64_t mapkit_strhash(const char *str)
{
	const unsigned char *s = (const unsigned char *) str;
	uint64_t h = 5381;
	for (; *s; s++) {
		h = 33 * h + *s;
	}
	return h + (h >> 5);
}

// Thomas Wang's 64-bit integer mix.
static inline uint64_t mapkit_intmix(uint64_t k)
{
	k += ~(k << 32);
	k ^= (k >> 22);
	k += ~(k << 13);
	k ^= (k >> 8);
	k += (k << 3);
	k ^= (k >> 15);
	k += ~(k << 27);
	k ^= (k >> 31);
	return k;
}

// The header record of every family; fields in this order.
#define MAPKIT_HEADER(NAME, V) \
	typedef struct NAME { \
		long size; \
		long fill; \
		long used; \
		long maxfill; \
		long minused; \
		double maxfillfactor; \
		double minusedfactor; \
		V defaultvalue; \
		int alwaysdefault; \
		NAME##_slot *contents; \
	} NAME;

// Slot and record of the families with a status byte and a plain key.
#define MAPKIT_SLOT_std(NAME, K, V) \
	typedef struct NAME##_slot { \
		unsigned char status; \
		K key; \
		V value; \
	} NAME##_slot; \
	typedef struct NAME##_record { \
		K key; \
		V value; \
	} NAME##_record;
#define MAPKIT_SLOT_own(NAME, K, V)

// spvector: the key is the slot's status (-1 empty, -2 deleted, >= 0 live).
typedef struct spvector_slot {
	int key;
	double value;
} spvector_slot;
typedef struct spvector_record {
	int key;
	double value;
} spvector_record;

// _spmatrix: out-of-line keys are packed as K = ((uint64) j << 32) | (uint32) i;
// in the slot the same eight bytes read as i followed by j.
typedef struct _spmatrix_slot {
	unsigned char status;
	int i;
	int j;
	double value;
} _spmatrix_slot;
typedef struct _spmatrix_record {
	int i;
	int j;
	double value;
} _spmatrix_record;
typedef struct _spmatrix_pair {
	int i;
	int j;
} _spmatrix_pair;

// Packs (i, j) into the key of the out-of-line _spmatrix operations.
static inline uint64_t mapkit_spmatrix_key(int i, int j)
{
	return ((uint64_t) (uint32_t) j << 32) | (uint64_t) (uint32_t) i;
}

// The hash of (i, j): i + 65519 j in wrapping 32-bit int arithmetic, sign-extended.
static inline uint64_t mapkit_spmatrix_hash(int i, int j)
{
	uint32_t h = (uint32_t) i + 65519u * (uint32_t) j;
	return (uint64_t) (int64_t) (int32_t) h;
}

// The families: name, key type, value type, hash argument (0/1), key kind,
// slot kind, initial default value, initial alwaysdefault, removeall key type.
#define MAPKIT_FAMILIES(X) \
	X(map_ii, int, int, 0, int, std, 0, 0, int) \
	X(map_id, int, double, 0, int, std, 0.0, 0, int) \
	X(map_ivp, int, void *, 0, int, std, NULL, 0, int) \
	X(map_h_ii, int, int, 1, intmix, std, 0, 0, int) \
	X(map_h_id, int, double, 1, intmix, std, 0.0, 0, int) \
	X(map_h_ivp, int, void *, 1, intmix, std, NULL, 0, int) \
	X(map_vpi, void *, int, 0, ptr, std, 0, 0, void *) \
	X(map_vpd, void *, double, 0, ptr, std, 0.0, 0, void *) \
	X(map_vpvp, void *, void *, 0, ptr, std, NULL, 0, void *) \
	X(map_h_vpi, void *, int, 1, ptrmix, std, 0, 0, void *) \
	X(map_h_vpd, void *, double, 1, ptrmix, std, 0.0, 0, void *) \
	X(map_h_vpvp, void *, void *, 1, ptrmix, std, NULL, 0, void *) \
	X(map_stri, const char *, int, 1, str, std, 0, 0, const char *) \
	X(map_strd, const char *, double, 1, str, std, 0.0, 0, const char *) \
	X(map_strvp, const char *, void *, 1, str, std, NULL, 0, const char *) \
	X(map_strstr, const char *, const char *, 1, str, std, mapkit_empty_string(), 0, const char *) \
	X(spvector, int, double, 0, int, spvector, 0.0, 1, int) \
	X(_spmatrix, uint64_t, double, 1, spmatrix, spmatrix, 0.0, 1, _spmatrix_pair)

// The default value of map_strstr: a new empty string from Pronvek_strdup.
const char *mapkit_empty_string(void);

// Extra hash argument in signatures (MAPKIT_HP_) and calls (MAPKIT_HA_).
#define MAPKIT_HP_0
#define MAPKIT_HP_1 , uint64_t hash
#define MAPKIT_HA_0
#define MAPKIT_HA_1 , hash

#define MAPKIT_SLOTKIND_std(NAME, K, V) MAPKIT_SLOT_std(NAME, K, V)
#define MAPKIT_SLOTKIND_spvector(NAME, K, V) MAPKIT_SLOT_own(NAME, K, V)
#define MAPKIT_SLOTKIND_spmatrix(NAME, K, V) MAPKIT_SLOT_own(NAME, K, V)

// Out-of-line operations of one family.
//   init, init_hint   : set the header and build a table for about n entries (init: n = 100)
//   free              : release the slots, zero the counts; keys and values are not freed
//   copy              : dst gets src's header and a copy of its slots; dst must be zeroed,
//                       freed or initialised (its old slots are released first)
//   growsize, shrinksize, meansize : table size targets for n entries
//   reallocate        : rebuild the slots for a size of at least hint
//   ensurecapacity    : room for n more live entries without growth
//   adjustcapacity    : reset the limits from size and rebuild when outside them
//   value_s, get_s    : the key's value (absent: defaultvalue under alwaysdefault, else fatal 4)
//   set_s             : store, overwriting (always stores, whatever alwaysdefault)
//   insertptr_s       : address of the key's value, inserting defaultvalue for an absent key
//   ptr_s             : address of the value, or NULL (absent, or default under alwaysdefault)
//   remove_s          : remove; absent gives 4, or 0 under alwaysdefault
//   next, nextptr     : walk over the live slots in slot order (start with -1 / NULL)
//   getall            : new array (malloc; caller frees) of the live records and their count
//   getall_sorted     : getall sorted by key
//   clean             : remove every live entry equal to defaultvalue
//   setall, removeall : batches through the front ends (map_id_setmany below: arrays)
//   printstats        : four lines on stderr
//   compare           : qsort order of two records by key
//   keyindex          : slot of the key or -1; insertionindex: slot to store into, or
//                       -(j + 1) when the key is live in slot j (both internal)
#define MAPKIT_DECLARE(NAME, K, V, H, KEYKIND, SLOTKIND, DEF, ALWAYS, RK) \
	MAPKIT_SLOTKIND_##SLOTKIND(NAME, K, V) \
	MAPKIT_HEADER(NAME, V) \
	int NAME##_init(NAME *m); \
	int NAME##_init_hint(NAME *m, long n); \
	void NAME##_free(NAME *m); \
	int NAME##_copy(NAME *dst, const NAME *src); \
	long NAME##_growsize(NAME *m, long n); \
	long NAME##_shrinksize(NAME *m, long n); \
	long NAME##_meansize(NAME *m, long n); \
	int NAME##_reallocate(NAME *m, long hint); \
	int NAME##_ensurecapacity(NAME *m, long n); \
	int NAME##_adjustcapacity(NAME *m); \
	V NAME##_value_s(NAME *m, K key MAPKIT_HP_##H); \
	int NAME##_get_s(NAME *m, K key, V *value MAPKIT_HP_##H); \
	int NAME##_set_s(NAME *m, K key, V value MAPKIT_HP_##H); \
	V *NAME##_insertptr_s(NAME *m, K key MAPKIT_HP_##H); \
	V *NAME##_ptr_s(NAME *m, K key MAPKIT_HP_##H); \
	int NAME##_remove_s(NAME *m, K key MAPKIT_HP_##H); \
	long NAME##_keyindex(NAME *m, K key MAPKIT_HP_##H); \
	long NAME##_insertionindex(NAME *m, K key MAPKIT_HP_##H); \
	long NAME##_next(NAME *m, long i); \
	NAME##_slot *NAME##_nextptr(NAME *m, NAME##_slot *slot); \
	int NAME##_getall(NAME *m, NAME##_record **records, long *n); \
	int NAME##_getall_sorted(NAME *m, NAME##_record **records, long *n); \
	int NAME##_clean(NAME *m); \
	int NAME##_setall(NAME *m, NAME##_record *records, long n); \
	int NAME##_removeall(NAME *m, RK *keys, long n); \
	void NAME##_printstats(NAME *m); \
	int NAME##_compare(const void *a, const void *b);

MAPKIT_FAMILIES(MAPKIT_DECLARE)

// Division-free remainder by a fixed d in [1, 2^32): c = mapkit_fastmod_const(d),
// then mapkit_fastmod(a, c, d) == a % d for every a < 2^32.
static inline uint64_t mapkit_fastmod_const(uint32_t d)
{
	return UINT64_MAX / d + 1;
}
static inline uint32_t mapkit_fastmod(uint32_t a, uint64_t c, uint32_t d)
{
	uint64_t low = c * a;
	return (uint32_t) (((unsigned __int128) low * d) >> 64);
}

// Stores keys[k] -> values[k] for k = 0..n-1 in this order: the table ends as
// after n calls of map_id_set, slot for slot, with the same counts and growth.
// Keys >= 0 go to free slots without a division while the table has no
// deleted slot and needs no growth; the rest take map_id_set.
int map_id_setmany(map_id *m, const int *keys, const double *values, long n);

#include "hashP.h"

#endif
