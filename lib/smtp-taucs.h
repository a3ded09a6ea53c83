// The supernodal sparse solver: reordering, front end, solves and partial inverse.
#ifndef PRONVEK_SMTP_TAUCS_H
#define PRONVEK_SMTP_TAUCS_H

#include <stddef.h>
#include <stdio.h>

#include "graph.h"
#include "sparse-interface.h"
#include "taucs.h"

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

// 1 when global_node (NULL: Pronvek_global_node) marks a node of graph as
// global in Pronvek_compute_reordering_TAUCS, else 0; a rule that marks none
// gives every ordering of the rule {2.0, INT_MAX}.
int Pronvek_global_node_marks(Pronvek_graph_tp *graph, Pronvek_global_node_tp *global_node);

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
//                NULL and otherwise only read (the numeric blocks live in a
//                header of their own), so threads may share one
//   finfo      : out; n, nnz of Q and the fill-in
//   L_inv_diag : out when not NULL; a new array (Calloc) of 1 / L(i, i)
// A matrix that is not positive definite returns 2 (announced on standard
// output under Pronvek_catch_error_for_zarn, reported as error 2 otherwise)
// and leaves *L and the analysis in place. Returns 0 or 2.
int Pronvek_factorise_sparse_matrix_TAUCS(struct taucs_ccs_matrix_st **L, struct supernodal_factor_matrix_st **symb_fact,
					  Pronvek_fact_info_tp *finfo, double **L_inv_diag);

// The numerically factorised L as a lower compressed-column matrix (flags
// 0x805) with every entry of its structure; NULL when it cannot be had.
struct taucs_ccs_matrix_st *my_taucs_dsupernodal_factor_to_ccs(struct supernodal_factor_matrix_st *L);

// Frees each of the three that is not NULL, the analysis only when its last
// holder (Pronvek_part_release) lets it go. Returns 0.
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

// ---------------------------------------------------------------------------
// Solves (smtp-taucs-solve.cpp)
//
// L is the factor of a record (Pronvek_sm_fact_tp::TAUCS_L) in the reordered
// numbering, L(i,i) first in column i; remap[node] is the reordered index.
// x has the graph's n entries, holds b on entry and the solution on exit, in
// node numbering unless remapped is non-zero. A NULL L is accepted for an
// empty graph (nothing to do) and reported as error 11 otherwise.

// Solves L y = x in place. Returns 0.
int Pronvek_solve_l_sparse_matrix_TAUCS(double *x, taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap);

// Solves L^T y = x in place. Returns 0.
int Pronvek_solve_lt_sparse_matrix_TAUCS(double *x, taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap);

// Solves Q y = L L^T y = x in place. Returns 0.
int Pronvek_solve_llt_sparse_matrix_TAUCS(double *x, taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap);

// Solves Q y = e_idx in place; x must hold the unit vector of node idx.
//   L_inv_diag : 1 / L(i,i) by reordered index (TAUCS_L_inv_diag)
// Returns 0; 21 when x[idx] is not exactly 1.0 or L_inv_diag is NULL; 4 for
// idx outside 0..n-1. x is unchanged on failure.
int Pronvek_solve_llt_sparse_matrix_special_TAUCS(double *x, taucs_ccs_matrix *L, double *L_inv_diag,
						  Pronvek_graph_tp *graph, int *remap, int idx);

// Q y_r = e_idx[r], r < nb <= PRONVEK_UNITS_SOLVE_MAX, into x (n nb entries)
// in the reordered numbering, interleaved: x[remap[i] nb + r] is y_r(i). x
// needs no contents on entry; each y_r has the values of a lone solve.
// Returns 0; 21 when L_inv_diag is NULL; 4 for nb or an idx out of range.
int Pronvek_solve_llt_sparse_matrix_units_mapped_TAUCS(double *x, int nb, taucs_ccs_matrix *L, double *L_inv_diag,
						       Pronvek_graph_tp *graph, int *remap, const int *idx);

// The place of each reordered column of L among those a units solve stores
// into pos (L->n entries): 0, 1, ... for the columns another column reads, in
// order, -1 for the others (leaves), their count into *nkept. Returns 0; 4 for a NULL argument.
int Pronvek_units_kept_positions_TAUCS(int *pos, int *nkept, const taucs_ccs_matrix *L);

// Pronvek_solve_llt_sparse_matrix_units_mapped_TAUCS storing only the columns
// with a place: x[pos[remap[i]] nb + r] is y_r(i), with the same bits; the
// columns without one are left to Pronvek_units_column. Returns as that
// routine; 4 also for a unit at a column without a place.
int Pronvek_solve_llt_sparse_matrix_units_kept_TAUCS(double *x, int nb, taucs_ccs_matrix *L, double *L_inv_diag,
						     Pronvek_graph_tp *graph, int *remap, const int *idx, const int *pos);

// Solves L^T y = x for the reordered rows findx down to toindx only; the rows
// above findx keep their values. remapped: x is in the reordered numbering.
// Returns 0; 4 for an end outside 0..n-1.
int Pronvek_solve_lt_sparse_matrix_special_TAUCS(double *x, taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap,
						 int findx, int toindx, int remapped);

// Solves L y = x for the reordered rows findx up to toindx only, the earlier
// rows of y taken as zero. Returns 0; 4 for an end outside 0..n-1.
int Pronvek_solve_l_sparse_matrix_special_TAUCS(double *x, taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap,
						int findx, int toindx, int remapped);

// *logdet = log det Q = 2 sum log L(i,i); 0 for a NULL L. Returns 0.
int Pronvek_log_determinant_TAUCS(double *logdet, taucs_ccs_matrix *L);

// Mean and standard deviation of node idx given x at the nodes after it in the
// elimination order; x is read only. Returns 0; 4 for idx outside 0..n-1.
int Pronvek_comp_cond_meansd_TAUCS(double *cmean, double *csd, int idx, double *x, int remapped,
				   taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap);

// Inner solves in the reordered numbering; b: workspace of n doubles.
int Pronvek_my_taucs_dccs_solve_l(taucs_ccs_matrix *L, double *x);
int Pronvek_my_taucs_dccs_solve_lt(taucs_ccs_matrix *L, double *x, double *b);
int Pronvek_my_taucs_dccs_solve_llt(taucs_ccs_matrix *L, double *x);
int Pronvek_my_taucs_dccs_solve_lt_special(taucs_ccs_matrix *L, double *x, double *b, int from, int to);
int Pronvek_my_taucs_dccs_solve_l_special(taucs_ccs_matrix *L, double *x, double *b, int from, int to);
int Pronvek_my_taucs_cmsd(double *cmean, double *csd, int idx, taucs_ccs_matrix *L, double *x);


// ---------------------------------------------------------------------------
// Partial inverse (smtp-taucs-qinv.cpp)

// Computes Sigma = Q^-1 on the pattern of the problem's factor L and stores it
// as a new Pronvek_Qinv_tp in problem->sub_inverse (the problem owns it; an
// earlier one must have been freed). Its values hold Sigma(k, j), j >= k
// reordered indices, at the entries of its index (shared with every inverse
// of the same kept entries, the last one made kept for the next), less the correction
// sum_c qi_at_m[perm j + c n] constr_m[perm k + c n] when the problem has
// constraints (n the number of free nodes, perm the inverse of remap).
//   flags : 0 keeps every element of the pattern of L; bit 1 the diagonal and
//           the pairs of neighbours in sub_graph; bit 2 (wins) the diagonal only
// Runs on all threads of its own parallel region (tasks over the supernodes),
// or on the calling thread alone when called inside a parallel region or for
// a small factor. A NULL problem returns 0. A failure of the computation is
// reported once more and returned.
int Pronvek_compute_Qinv_TAUCS(Pronvek_problem_tp *problem, int flags);

// The computation behind Pronvek_compute_Qinv_TAUCS, on L (NULL: the
// problem's TAUCS_L; sub_graph must have its n nodes). Returns 0; 21
// (reported) when L does not start each column with its diagonal or its
// pattern is not closed under elimination (the factorisation's always is); 2
// (reported) for a zero diagonal of L; 4 or 11 (reported) for a graph of
// another size or missing remap or constraint arrays; nothing is stored on
// failure.
int Pronvek_compute_Qinv_TAUCS_compute(Pronvek_problem_tp *problem, int flags, taucs_ccs_matrix *L);

// Counts the pairs that the element-wise recursion over the pattern of L would
// read without producing them (entries of L that are exactly 0 not followed),
// prints "\n\n\n%s: nmissing %d\n\n" with its name and the count, and aborts
// when the count is not 0. A NULL L returns 0 at once. Returns 0.
int Pronvek_compute_Qinv_TAUCS_check(taucs_ccs_matrix *L);

// A new matrix with L's flags whose column j holds L's entries of column j
// followed by one zero entry for each key of maps[j] (maps or maps[j] may be
// NULL). An empty matrix for n < 1; NULL for a NULL L.
taucs_ccs_matrix *Pronvek_compute_Qinv_TAUCS_add_elements(taucs_ccs_matrix *L, map_ii **maps);

#endif
