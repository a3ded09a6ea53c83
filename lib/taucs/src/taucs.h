// Compressed-column matrices and the run-time layer of the supernodal solver.
//
// The supernodal code neither reports through the library's error handler nor
// allocates through its wrappers: its allocation stubs zero-fill and stop the
// program when memory is refused, and failure is a NULL result or -1.
#ifndef TAUCS_H
#define TAUCS_H

#include <stddef.h>

#define TAUCS_LOWER 1
#define TAUCS_UPPER 2
#define TAUCS_TRIANGULAR 4
#define TAUCS_SYMMETRIC 8
#define TAUCS_HERMITIAN 16
#define TAUCS_PATTERN 32
#define TAUCS_INT 0x400
#define TAUCS_DOUBLE 0x800
#define TAUCS_SINGLE 0x1000
#define TAUCS_DCOMPLEX 0x2000
#define TAUCS_SCOMPLEX 0x4000

typedef struct taucs_ccs_matrix_st {
	int n;				       // columns
	int m;				       // rows
	int flags;
	int *colptr;			       // n + 1 column starts
	int *rowind;			       // 0-based row of each entry
	double *values;			       // value of each entry
} taucs_ccs_matrix;

typedef struct supernodal_factor_matrix_st supernodal_factor_matrix;

// Always-on check of the supernodal code: reports the failed expression on
// standard error and aborts (independent of NDEBUG).
#define taucs_assert(cond) \
	do { \
		if (!(cond)) { \
			taucs_assert_fail(#cond, __FILE__, __LINE__, __func__); \
		} \
	} while (0)

// Writes "<file>:<line>: <function>: Assertion `<expr>' failed." to stderr and aborts.
[[noreturn]] void taucs_assert_fail(const char *expr, const char *file, int line, const char *function);

// Memory stubs. Every block is zero-filled; a request of zero bytes or zero
// elements gives NULL; any other refusal writes a message to stderr and aborts.
void *taucs_malloc_stub(size_t size);
void *taucs_calloc_stub(size_t count, size_t size);
void *taucs_realloc_stub(void *p, size_t size);
// The one exception: an array of count elements of size bytes left as the
// allocator gives it, for arrays the caller writes in full before any read.
void *taucs_unzeroed_stub(size_t count, size_t size);
void taucs_free_stub(void *p);

// Allocation statistics are not kept: these report 0 and do nothing.
double taucs_allocation_amount(void);
int taucs_allocation_count(void);
int taucs_allocation_attempts(void);
void taucs_allocation_assert_clean(void);
void taucs_allocation_mark_clean(void);
void taucs_allocation_induce_failure(void);

// Log channel, off unless taucs_logfile chose "stderr", "stdout" or a file name
// ("none" turns it off again). taucs_printf formats to the channel and returns 0.
void taucs_logfile(const char *name);
int taucs_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Wall-clock time and CPU time of the process (user + system), in seconds.
double taucs_wtime(void);
double taucs_ctime(void);

// A quiet NaN.
double taucs_get_nan(void);

// Creates an m x n matrix with room for nnz entries, all arrays zero-filled,
// with the given flags. flags must contain TAUCS_DOUBLE. NULL when the type is
// missing or a block is empty (nnz = 0). Freed with taucs_ccs_free.
taucs_ccs_matrix *taucs_ccs_create(int m, int n, int nnz, int flags);
taucs_ccs_matrix *taucs_dccs_create(int m, int n, int nnz);
// As taucs_dccs_create, but the three arrays are not zero-filled: for a
// caller that writes colptr[0..n] and all nnz entries itself.
taucs_ccs_matrix *taucs_dccs_create_unzeroed(int m, int n, int nnz);

// Releases the arrays and the record; NULL does nothing.
void taucs_ccs_free(taucs_ccs_matrix *A);
void taucs_dccs_free(taucs_ccs_matrix *A);

// The lower triangle of P A P^T as a new matrix with A's flags, where
// invperm[i] is the new index of old row and column i (perm is not read).
// A must be double, symmetric (or Hermitian) and flagged lower; each unordered
// pair {i, j} stored once in either triangle. Entries of a column of the
// result stand in the order of a scan of A's columns, not sorted by row.
// NULL for an empty result (order 0 or no entries). A is not changed.
taucs_ccs_matrix *taucs_ccs_permute_symmetrically(taucs_ccs_matrix *A, int *perm, int *invperm);
taucs_ccs_matrix *taucs_dccs_permute_symmetrically(taucs_ccs_matrix *A, int *perm, int *invperm);

// Splits a lower symmetric or triangular A at column p: *L of A's order holds
// columns 0..p-1, *R of order n - p holds columns p..n-1 shifted by p. Both
// flagged TAUCS_LOWER | TAUCS_SYMMETRIC; NULL outputs on failure.
void taucs_ccs_split(taucs_ccs_matrix *A, taucs_ccs_matrix **L, taucs_ccs_matrix **R, int p);
void taucs_dccs_split(taucs_ccs_matrix *A, taucs_ccs_matrix **L, taucs_ccs_matrix **R, int p);

// b = A x (x and b of length n); a symmetric A stores one triangle.
void taucs_ccs_times_vec(taucs_ccs_matrix *A, double *x, double *b);
void taucs_dccs_times_vec(taucs_ccs_matrix *A, double *x, double *b);

// For a lower symmetric A of order n, the lower matrix of order 2n that keeps
// diagonal and negative entries in both diagonal blocks and moves each positive
// off-diagonal entry, negated, to the off-diagonal block. NULL on failure.
taucs_ccs_matrix *taucs_ccs_augment_nonpositive_offdiagonals(taucs_ccs_matrix *A);
taucs_ccs_matrix *taucs_dccs_augment_nonpositive_offdiagonals(taucs_ccs_matrix *A);

// Fill-reducing orderings. An ordering of a symmetric matrix of order n gives
// two new arrays of n ints (taucs_malloc_stub; the caller frees them):
// perm[k] is the old index that comes k-th (new to old) and invperm[i] the
// new position of old index i, invperm[perm[k]] = k. Only the pattern of A is
// read: each stored off-diagonal (i, j) is one edge; every column must hold
// its diagonal entry. The symmetric orderings need TAUCS_SYMMETRIC (or
// TAUCS_HERMITIAN) and TAUCS_LOWER.

// Routines behind the names, in the calling style of published code (every
// argument by reference, 1-based lists) or, for the library-backed ones, by value.
typedef void taucs_amd_f77_tp(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *nv, int *next,
			      int *last, int *head, int *elen, int *degree, int *ncmpa, int *w);
typedef void taucs_amd_f77_ovflo_tp(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *nv, int *next,
				    int *last, int *head, int *elen, int *degree, int *ncmpa, int *w, int *iovflo);
typedef int taucs_amd_c_tp(int n, int *pe, int *iw, int *len, int iwlen, int pfree, int *nv, int *next, int *last,
			   int *head, int *elen, int *degree, int ncmpa, int *w);
typedef void taucs_genmmd_tp(int *n, int *xadj, int *adjncy, int *invp, int *perm, int *delta, int *dhead,
			     int *qsize, int *llist, int *marker, int *maxint, int *nofsub);
// Nested dissection of a 0-based adjacency (xadj of n + 1, adjncy); fills perm
// and invperm (n each). Returns 0 on success.
typedef int taucs_nodend_tp(int n, int *xadj, int *adjncy, int *perm, int *invperm);

// How an ordering builds its input.
enum {
	TAUCS_ORDER_MINDEG = 1,			// lists pe/iw/len; base 0 for amd_c, else 1
	TAUCS_ORDER_GENMMD,			// 1-based xadj/adjncy for genmmd
	TAUCS_ORDER_METIS,			// 0-based xadj/adjncy for nodend
	TAUCS_ORDER_COLAMD,			// column ordering of a non-symmetric matrix
	TAUCS_ORDER_RANDOM,			// a random permutation from rand()
	TAUCS_ORDER_TREE,			// forests, nodend as fall-back
	TAUCS_ORDER_IDENTITY
};

// One named ordering: its kind and the routine it calls (the one pointer its kind uses).
typedef struct {
	const char *name;
	int kind;
	taucs_amd_f77_tp *amd_f77;		// minimum degree, base 1
	taucs_amd_f77_ovflo_tp *amd_f77_ovflo;	// minimum degree, base 1, with iovflo = INT_MAX
	taucs_amd_c_tp *amd_c;			// minimum degree, base 0; a non-zero result is a failure
	taucs_genmmd_tp *genmmd;
	taucs_nodend_tp *nodend;
} taucs_ordering_tp;

// The ordering of the name which (compared exactly) into *perm and *invperm,
// both NULL on failure or for a name it does not know (except "colamd" on a
// symmetric matrix, which leaves them untouched).
void taucs_ccs_order(taucs_ccs_matrix *A, int **perm, int **invperm, char *which);

// The table entry of a name, or NULL.
const taucs_ordering_tp *taucs_ccs_ordering(const char *which);

// Orders A with the routine of one entry (the engine of taucs_ccs_order; tests
// hand it entries whose routines inspect their input).
void taucs_ccs_order_by(taucs_ccs_matrix *A, int **perm, int **invperm, const taucs_ordering_tp *ordering);

// METIS nested dissection (which is not read).
void taucs_ccs_metis(taucs_ccs_matrix *A, int **perm, int **invperm, char *which);

// SuiteSparse AMD on the 0-based lists (pe of n + 1 column starts, iw) with the
// default controls, or with aggressive absorption off (amdbarc). Only n, pe, iw
// and last are used. On success last holds the 1-based order (new to old) and
// the result is 0; otherwise error 6 is reported and the result is 6.
int Pronvek_amdc(int n, int *pe, int *iw, int *len, int iwlen, int pfree, int *nv, int *next, int *last, int *head,
		 int *elen, int *degree, int ncmpa, int *w);
int Pronvek_amdbarc(int n, int *pe, int *iw, int *len, int iwlen, int pfree, int *nv, int *next, int *last, int *head,
		    int *elen, int *degree, int ncmpa, int *w);

#endif
