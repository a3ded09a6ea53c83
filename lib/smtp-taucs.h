// The supernodal sparse solver: reordering, front end, solves and partial inverse.
#ifndef PRONVEK_SMTP_TAUCS_H
#define PRONVEK_SMTP_TAUCS_H

#include <stddef.h>
#include <stdio.h>

#include "graph.h"
#include "sparse-interface.h"

// Fill-reducing reordering of a graph for the supernodal solver.
//   remap       : out; a new array of n ints (Calloc, owned by the caller):
//                 remap[i] is the position of node i in the elimination order.
//                 Left untouched for a NULL graph, n = 0, and on failure.
//   graph       : the graph to order; read only
//   reorder     : reordering id: 1 identity, 11 reverse identity, 0 and 3 to 10
//                 the orderings of the dispatcher ("metis" for 0)
//   global_node : rule for nodes of very high degree, placed last by ascending
//                 degree and left out of the ordering; NULL for Pronvek_global_node
// Returns 0; 21 for an id that names no supernodal ordering or an ordering that
// gave no permutation; 6 when no reordering was made.
int Pronvek_compute_reordering_TAUCS(int **remap, Pronvek_graph_tp *graph, int reorder,
				     Pronvek_global_node_tp *global_node);

// Not in use: prints a FIXME line and aborts.
int Pronvek_compute_reordering_TAUCS_orig(int **remap, Pronvek_graph_tp *graph, int reorder,
					  Pronvek_global_node_tp *global_node);


// ---------------------------------------------------------------------------
// Front end: build, factorise and free (smtp-taucs.cpp)
// ---------------------------------------------------------------------------

struct taucs_ccs_matrix_st;
struct supernodal_factor_matrix_st;

// Builds the lower triangle of P Q P^T, the matrix whose entry (remap[i],
// remap[j]) is Q(i, j), from Qfunc on the diagonal and the edges of graph (one
// parallel region; workers carry the caller's Pronvek_thread_id).
//   L      : out; the built matrix (flags 0x80D), NULL for a NULL or empty graph
//   remap  : n ints, node -> position
// A NaN or infinite value is announced once on standard output; it then stops
// the program, or under Pronvek_catch_error_for_zarn returns 1 with nothing
// stored. Returns 0, or 1.
int Pronvek_build_sparse_matrix_TAUCS(struct taucs_ccs_matrix_st **L, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				      Pronvek_graph_tp *graph, int *remap);

// Factorises the built matrix *L and replaces it by the factor L as compressed
// columns (flags 0x805; per column the diagonal first).
//   symb_fact  : in/out; the symbolic analysis, made here when *symb_fact is
//                NULL and reused otherwise; kept without numeric blocks
//   finfo      : out; n, nnz of Q and the fill-in
//   L_inv_diag : out when not NULL; a new array (Calloc) of 1 / L(i, i)
// A matrix that is not positive definite returns 2 (announced on standard
// output under Pronvek_catch_error_for_zarn, reported as error 2 otherwise)
// and leaves *L and the analysis in place. Returns 0 or 2.
int Pronvek_factorise_sparse_matrix_TAUCS(struct taucs_ccs_matrix_st **L, struct supernodal_factor_matrix_st **symb_fact,
					  Pronvek_fact_info_tp *finfo, double **L_inv_diag);

// The numerically factorised L as a new lower compressed-column matrix (flags
// 0x805) with every entry of its structure; NULL when it cannot be had.
struct taucs_ccs_matrix_st *my_taucs_dsupernodal_factor_to_ccs(struct supernodal_factor_matrix_st *L);

// Frees each of the three that is not NULL. Returns 0.
int Pronvek_free_fact_sparse_matrix_TAUCS(struct taucs_ccs_matrix_st *L, double *L_inv_diag,
					  struct supernodal_factor_matrix_st *symb_fact);

// Deep copy of a factor (without numeric blocks when it has none); NULL for NULL.
struct supernodal_factor_matrix_st *Pronvek_my_taucs_supernodal_factor_matrix_duplicate(struct supernodal_factor_matrix_st *L);

// Entries of L of an analysed factor: sum over supernodes of s (u - s) + s (s + 1) / 2.
long long Pronvek_my_taucs_supernodal_factor_matrix_nnz(struct supernodal_factor_matrix_st *L);

// Copy of a double matrix with the given flags; NULL for NULL.
struct taucs_ccs_matrix_st *Pronvek_my_taucs_dccs_duplicate(struct taucs_ccs_matrix_st *L, int flags);

// Not in use: analysis and factorisation in one call, L without exact zeros. Returns 0 or 2.
int Pronvek_factorise_sparse_matrix_TAUCS_OLD(struct taucs_ccs_matrix_st **L, Pronvek_fact_info_tp *finfo);
int Pronvek_free_fact_sparse_matrix_TAUCS_OLD(struct taucs_ccs_matrix_st *L);

// Not in use: a work estimate, byte counts, printing.
long long Pronvek_my_taucs_supernodal_factor_matrix_computing_time(struct supernodal_factor_matrix_st *L);
size_t Pronvek_my_taucs_supernodal_factor_matrix_sizeof(struct supernodal_factor_matrix_st *L);
size_t Pronvek_my_taucs_dccs_sizeof(struct taucs_ccs_matrix_st *L);
int Pronvek_print_ccs_matrix(FILE *fp, struct taucs_ccs_matrix_st *L);
int Pronvek_my_taucs_check_flags(int flags);

#endif
