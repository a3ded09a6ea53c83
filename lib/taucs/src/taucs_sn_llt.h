// Supernodal sparse Cholesky factorisation A = L L^T: symbolic analysis
// (elimination tree, fundamental supernodes, row structures, supernodal tree),
// the multifrontal numeric factorisation on dense LAPACK/BLAS blocks, and the
// solves and conversions of the resulting factor.
//
// A is a double matrix holding the lower triangle of a symmetric positive
// definite matrix, already in its elimination order. A factor is analysed once
// per pattern and factorised any number of times; its numeric blocks can be
// dropped between factorisations while the symbolic part stays.
//
// Like the rest of the supernodal code, these routines allocate through the
// memory stubs, do not report through the library's error handler, and signal
// failure by a NULL result or -1.
#ifndef TAUCS_SN_LLT_H
#define TAUCS_SN_LLT_H

#include "taucs.h"

// The supernodal factor. For a supernode s with columns c_0 < ... < c_(k-1)
// (the first k = sn_size[s] entries of sn_struct[s]) column c_q of L has
// entries in rows c_q .. c_(k-1) and in every update row of s (the entries of
// sn_struct[s] from position k to sn_up_size[s] - 1).
struct supernodal_factor_matrix_st {
	int flags;			       // TAUCS_DOUBLE
	char uplo;			       // 'l'
	int n;				       // order of A; -1 until analysed
	int n_sn;			       // number of supernodes; n_sn is also the pseudo-root
	int *parent;			       // unused, NULL
	int *first_child;		       // n + 1: first child supernode of s (and of n_sn), or -1
	int *next_child;		       // n + 1: next sibling in the parent's child list, or -1
	int *sn_size;			       // n + 1: columns of each supernode
	int *sn_up_size;		       // n + 1: length of each row list (columns + update rows)
	int **sn_struct;		       // n: row list of each supernode
	int *sn_blocks_ld;		       // n_sn: leading dimension of the diagonal block
	double **sn_blocks;		       // n_sn: k x k diagonal block (lower triangle used), or NULL
	int *up_blocks_ld;		       // n_sn: leading dimension of the below-diagonal block
	double **up_blocks;		       // n_sn: u x k below-diagonal block, or NULL
	double *numeric_pool;		       // the one allocation that holds every block, or NULL
					       // when each block is its own
	size_t numeric_pool_len;	       // doubles in numeric_pool
	int keep_spare;			       // 1: a released numeric_pool is kept as spare_pool
	double *spare_pool;		       // a released numeric_pool kept for the next numeric
	size_t spare_pool_len;		       // factorisation (NULL when none), and its doubles
	taucs_ccs_matrix *spare_ccs;	       // with keep_spare: a released factor of this analysis
					       // as compressed columns, refilled by the next copy-out
	int *struct_pool;		       // the one allocation that holds every row list, or NULL
					       // when each list is its own
};

// The dense front of one supernode while it is factorised.
typedef struct {
	int sn_size;			       // k: columns of the supernode
	int n;				       // rows of the front, k + u
	int *rowind;			       // the supernode's row list (not owned)
	int up_size;			       // u: update rows
	int *sn_vertices;		       // rowind: the k columns
	int *up_vertices;		       // rowind + k: the u update rows
	double *sn_block;		       // k x k, ld k; NULL when k = 0
	double *up_block;		       // u x k, ld u; NULL when k or u is 0
	double *update;			       // u x u, ld u, lower triangle; NULL when u = 0
} supernodal_frontal_matrix;

// Scalar constants handed to BLAS by reference.
extern double taucs_done_const;		       // 1.0
extern double taucs_dminusone_const;	       // -1.0
extern double taucs_dzero_const;	       // 0.0

// Symbolic analysis of A (lower triangle, already permuted). NULL for a
// non-double A, for n = 0 or no stored entries, and for an elimination tree
// deeper than max_depth when max_depth is not 0 (negative refuses every tree).
// The result is released with taucs_supernodal_factor_free.
supernodal_factor_matrix *taucs_ccs_factor_llt_symbolic(taucs_ccs_matrix *A);
supernodal_factor_matrix *taucs_ccs_factor_llt_symbolic_maxdepth(taucs_ccs_matrix *A, int max_depth);
supernodal_factor_matrix *taucs_dccs_factor_llt_symbolic(taucs_ccs_matrix *A);
supernodal_factor_matrix *taucs_dccs_factor_llt_symbolic_maxdepth(taucs_ccs_matrix *A, int max_depth);

// A new empty factor: flags TAUCS_DOUBLE, uplo 'l', n -1, n_sn 0, no arrays.
supernodal_factor_matrix *multifrontal_supernodal_create(void);

// Fills the symbolic part of L from the pattern of A and allocates its empty
// numeric arrays. do_order non-zero sorts every row list by the postorder of
// the elimination tree. Returns 0, or -1 (L's symbolic arrays then NULL).
int taucs_ccs_symbolic_elimination(taucs_ccs_matrix *A, supernodal_factor_matrix *L, int do_order, int max_depth);

// Elimination tree of A into parent (n ints; parent[j] = n for a root). The
// optional outputs (NULL: not computed) get the entries of each column of L,
// of each row of L (diagonal included) and their total. 0, or -1 for an
// empty A (n = 0 or no stored entries).
int taucs_ccs_etree(taucs_ccs_matrix *A, int *parent, int *l_colcount, int *l_rowcount, int *l_nnz);
int taucs_ccs_etree_liu(taucs_ccs_matrix *A, int *parent, int *l_colcount, int *l_rowcount, int *l_nnz);

// Releases the factor with all its arrays, row lists and blocks. L must not be
// NULL for the generic entry; the double form accepts NULL.
void taucs_supernodal_factor_free(supernodal_factor_matrix *L);
void taucs_dsupernodal_factor_free(supernodal_factor_matrix *L);

// Multifrontal numeric factorisation of A into the analysed factor L (same
// pattern as the analysed matrix, or contained in it). Blocks left from an
// earlier factorisation are released first. Returns 0; -1 for a non-double A
// (L untouched) or a pivot that is not positive (every numeric block released,
// the symbolic part kept).
int taucs_ccs_factor_llt_numeric(taucs_ccs_matrix *A, supernodal_factor_matrix *L);
int taucs_dccs_factor_llt_numeric(taucs_ccs_matrix *A, supernodal_factor_matrix *L);

// Releases the numeric blocks of L, keeping leading dimensions and the symbolic part.
// With L->keep_spare, blocks held in one allocation are kept as L's spare
// (replacing an older one), which the next numeric factorisation of the same
// size zeroes and takes instead of a fresh allocation.
void taucs_supernodal_factor_free_numeric(supernodal_factor_matrix *L);
void taucs_dsupernodal_factor_free_numeric(supernodal_factor_matrix *L);

// Sets whether L keeps its released pool for the next factorisation (see
// above) and a released factor for the next copy-out; turned off, the spares
// are freed. L may be NULL.
void taucs_supernodal_factor_keep_spare(supernodal_factor_matrix *L, int keep);

// A zeroed front of a supernode with k columns and n rows whose row list is
// rowind (v is not read). NULL when a block its sizes call for cannot be had,
// including sizes whose byte count does not fit in size_t.
supernodal_frontal_matrix *supernodal_frontal_create(int *v, int k, int n, int *rowind);
void supernodal_frontal_free(supernodal_frontal_matrix *f);

// Analysis and numeric factorisation in one call; NULL when either fails.
supernodal_factor_matrix *taucs_ccs_factor_llt_mf(taucs_ccs_matrix *A);
supernodal_factor_matrix *taucs_ccs_factor_llt_mf_maxdepth(taucs_ccs_matrix *A, int max_depth);
supernodal_factor_matrix *taucs_dccs_factor_llt_mf(taucs_ccs_matrix *A);
supernodal_factor_matrix *taucs_dccs_factor_llt_mf_maxdepth(taucs_ccs_matrix *A, int max_depth);

// Solves L L^T x = b with a factorised L (x and b of n doubles). 0, or -1.
int taucs_supernodal_solve_llt(supernodal_factor_matrix *L, double *x, double *b);
int taucs_dsupernodal_solve_llt(supernodal_factor_matrix *L, double *x, double *b);

// L as a new lower compressed-column matrix (flags 0x805); entries that are
// exactly 0.0 are left out. NULL for a non-double factor.
taucs_ccs_matrix *taucs_supernodal_factor_to_ccs(supernodal_factor_matrix *L);
taucs_ccs_matrix *taucs_dsupernodal_factor_to_ccs(supernodal_factor_matrix *L);

// The diagonal of L as a new array of n doubles. NULL for a non-double factor.
double *taucs_supernodal_factor_get_diag(supernodal_factor_matrix *L);
double *taucs_dsupernodal_factor_get_diag(supernodal_factor_matrix *L);

// Left-looking factorisation in one call: the analysis with row lists sorted
// by the postorder of the elimination tree (refusing trees deeper than a
// non-zero max_depth), then each supernode after its children, updated by
// its descendants. Returns the factor (released with
// taucs_supernodal_factor_free), or NULL for a non-double A, a refused
// analysis or a pivot that is not positive, the record then released.
supernodal_factor_matrix *taucs_ccs_factor_llt_ll(taucs_ccs_matrix *A);
supernodal_factor_matrix *taucs_ccs_factor_llt_ll_maxdepth(taucs_ccs_matrix *A, int max_depth);
supernodal_factor_matrix *taucs_dccs_factor_llt_ll(taucs_ccs_matrix *A);
supernodal_factor_matrix *taucs_dccs_factor_llt_ll_maxdepth(taucs_ccs_matrix *A, int max_depth);

#endif
