// Sparse matrix of doubles addressed by (i, j) on the map kit.
//
// spmatrix is the _spmatrix family of hash.h with defaultvalue 0.0 and
// alwaysdefault on: an entry that is not stored reads as 0.0, storing 0.0
// removes the entry, and walks and collections never show a 0.0 entry.
// (i, j) and (j, i) are different entries; callers keeping a symmetric matrix
// store i <= j themselves. Walk the entries with _spmatrix_nextptr (NULL
// starts) and read i, j and value of each slot. No locks: one writer at a time.
#ifndef PRONVEK_SPMATRIX_H
#define PRONVEK_SPMATRIX_H

#include "hash.h"

typedef _spmatrix spmatrix;
typedef _spmatrix_slot spmatrix_slot;
typedef _spmatrix_record spmatrix_record;	// (i, j, value)
typedef _spmatrix_pair spmatrix_pair;		// (i, j)

// Makes M for about 100 entries (313 slots). Returns 0.
int spmatrix_init(spmatrix *M);
// Makes M for about n entries. Returns 0.
int spmatrix_init_hint(spmatrix *M, long n);
// Releases the slots of M.
void spmatrix_free(spmatrix *M);
// dst becomes a copy of src; dst is zeroed, freed or initialised. Returns 0.
int spmatrix_copy(spmatrix *dst, const spmatrix *src);
// Room for n more entries without growth. Returns 0.
int spmatrix_ensurecapacity(spmatrix *M, long n);
// Resets the limits from the size and rebuilds when outside them. Returns 0.
int spmatrix_adjustcapacity(spmatrix *M);
// Removes stored 0.0 entries. Returns 0.
int spmatrix_clean(spmatrix *M);
// Four lines of statistics on stderr.
void spmatrix_printstats(spmatrix *M);

// The (i, j, value) records of every stored non-zero entry in slot order, in a
// new array from malloc (caller frees) and their number. Returns 0.
int spmatrix_getall(spmatrix *M, spmatrix_record **records, long *n);
// As spmatrix_getall, sorted by i then j.
int spmatrix_getall_sorted1(spmatrix *M, spmatrix_record **records, long *n);
// As spmatrix_getall, sorted by j then i.
int spmatrix_getall_sorted2(spmatrix *M, spmatrix_record **records, long *n);
// Stores n records through spmatrix_set (value 0.0 removes). Returns 0.
int spmatrix_setall(spmatrix *M, spmatrix_record *records, long n);
// Removes n (i, j) entries through spmatrix_remove. Returns 0.
int spmatrix_removeall(spmatrix *M, spmatrix_pair *pairs, long n);
// qsort orders of records: by i then j (1), by j then i (2); indices signed.
int spmatrix_compare1(const void *a, const void *b);
int spmatrix_compare2(const void *a, const void *b);

// Front ends on (i, j).
inline int spmatrix_set(spmatrix *M, int i, int j, double value)
{
	return _spmatrix_set(M, mapkit_spmatrix_key(i, j), value);
}
inline int spmatrix_get(spmatrix *M, int i, int j, double *value)
{
	return _spmatrix_get(M, mapkit_spmatrix_key(i, j), value);
}
inline double spmatrix_value(spmatrix *M, int i, int j)
{
	return _spmatrix_value(M, mapkit_spmatrix_key(i, j));
}
inline int spmatrix_remove(spmatrix *M, int i, int j)
{
	return _spmatrix_remove(M, mapkit_spmatrix_key(i, j));
}

#endif
