// Sparse matrix of doubles on the map kit: the (i, j) operations over the
// _spmatrix family.
#include <stdlib.h>

#include "error-handler.h"
#include "spmatrix.h"

// Passes each matrix operation on to its _spmatrix counterpart and hands any result back
// unchanged; the logic added here is the ordering of records. The two sorted collections share one
// helper, which gathers the records through spmatrix_getall and then sorts them with one of the
// two comparators, so they differ only in order.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int spmatrix_init(spmatrix *M)
{
	return _spmatrix_init(M);
}

int spmatrix_init_hint(spmatrix *M, long n)
{
	return _spmatrix_init_hint(M, n);
}

void spmatrix_free(spmatrix *M)
{
	_spmatrix_free(M);
}

int spmatrix_copy(spmatrix *dst, const spmatrix *src)
{
	return _spmatrix_copy(dst, src);
}

int spmatrix_ensurecapacity(spmatrix *M, long n)
{
	return _spmatrix_ensurecapacity(M, n);
}

int spmatrix_adjustcapacity(spmatrix *M)
{
	return _spmatrix_adjustcapacity(M);
}

int spmatrix_clean(spmatrix *M)
{
	return _spmatrix_clean(M);
}

void spmatrix_printstats(spmatrix *M)
{
	_spmatrix_printstats(M);
}

int spmatrix_getall(spmatrix *M, spmatrix_record **records, long *n)
{
	return _spmatrix_getall(M, records, n);
}

// Orders by i, then by j: (1, 5) comes before (2, 0), which comes before (2, 3).
int spmatrix_compare1(const void *a, const void *b)
{
	const spmatrix_record *x = (const spmatrix_record *) a, *y = (const spmatrix_record *) b;
	if (x->i != y->i) {
		return x->i < y->i ? -1 : 1;
	}
	// Gives -1, 0 or 1 from comparisons; subtracting the indices instead could overflow.
	return (x->j > y->j) - (x->j < y->j);
}

// Orders by j, then by i, so here (2, 0) comes before (1, 5).
int spmatrix_compare2(const void *a, const void *b)
{
	const spmatrix_record *x = (const spmatrix_record *) a, *y = (const spmatrix_record *) b;
	if (x->j != y->j) {
		return x->j < y->j ? -1 : 1;
	}
	return (x->i > y->i) - (x->i < y->i);
}

// Collects and sorts with cmp; a failed collection is fatal.
static int getall_sorted(spmatrix *M, spmatrix_record **records, long *n, int (*cmp)(const void *, const void *))
{
	int rc = spmatrix_getall(M, records, n);
	if (rc) {
		mapkit_fatal(rc, "hash", __LINE__);
	}
	// Sorts in place, using the array and count that the collection above has just stored through
	// the caller's pointers.
	qsort((void *) *records, (size_t) *n, sizeof(spmatrix_record), cmp);
	return MAPKIT_OK;
}

int spmatrix_getall_sorted1(spmatrix *M, spmatrix_record **records, long *n)
{
	return getall_sorted(M, records, n, spmatrix_compare1);
}

int spmatrix_getall_sorted2(spmatrix *M, spmatrix_record **records, long *n)
{
	return getall_sorted(M, records, n, spmatrix_compare2);
}

int spmatrix_setall(spmatrix *M, spmatrix_record *records, long n)
{
	return _spmatrix_setall(M, records, n);
}

int spmatrix_removeall(spmatrix *M, spmatrix_pair *pairs, long n)
{
	return _spmatrix_removeall(M, pairs, n);
}
