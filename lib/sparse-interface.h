// The factorisation record of one precision matrix, solver types, reordering
// ids and the process-wide switches of the sparse solvers.
#ifndef PRONVEK_SPARSE_INTERFACE_H
#define PRONVEK_SPARSE_INTERFACE_H

#include <limits.h>
#include <stdint.h>

#include <type_traits>

#include "graph.h"
#include "hash.h"

struct taucs_ccs_matrix_st;
struct supernodal_factor_matrix_st;

// The GMRF problem record (problem-setup.h); the solvers' partial inverses take
// one, and only the files that read its fields include its header.
typedef struct Pronvek_problem_st Pronvek_problem_tp;

enum {
	Pronvek_SMTP_BAND = 1,
	Pronvek_SMTP_TAUCS = 2,
	Pronvek_SMTP_PROFILE = 3
};

typedef enum {
	Pronvek_REORDER_AUTO = -1,
	Pronvek_REORDER_DEFAULT = 0,
	Pronvek_REORDER_IDENTITY = 1,
	Pronvek_REORDER_BAND = 2,
	Pronvek_REORDER_METIS = 3,
	Pronvek_REORDER_GENMMD = 4,
	Pronvek_REORDER_AMD = 5,
	Pronvek_REORDER_MD = 6,
	Pronvek_REORDER_MMD = 7,
	Pronvek_REORDER_AMDBAR = 8,
	Pronvek_REORDER_AMDC = 9,
	Pronvek_REORDER_AMDBARC = 10,
	Pronvek_REORDER_REVERSE_IDENTITY = 11
} Pronvek_reorder_tp;

typedef struct {
	int n;				       // number of nodes
	int nnz;			       // non-zeros of Q, both triangles and the diagonal
	int nfillin;			       // entries of L below the diagonal that Q has not got
} Pronvek_fact_info_tp;

typedef struct {
	int smtp;			       // solver type
	int *remap;			       // node -> position in the elimination order, or NULL
	double *bchol;			       // band solver: LAPACK lower band storage, ld bandwidth + 1
	int bandwidth;			       // max remap[i] - remap[j] over edges; -1 without remap
	struct taucs_ccs_matrix_st *TAUCS_L;   // supernodal: permuted Q after build, L after factorisation
	struct supernodal_factor_matrix_st *TAUCS_symb_fact;	// supernodal: symbolic analysis, reused
	double *TAUCS_L_inv_diag;	       // supernodal: 1 / L(i, i) by reordered index
	Pronvek_fact_info_tp finfo;
} Pronvek_sm_fact_tp;

typedef struct {
	double factor;			       // the degree limit is at most (n - 1) factor
	int degree;			       // the degree limit before that cap
} Pronvek_global_node_tp;

extern int Pronvek_smtp;		       // solver type for new problems (2)
extern int Pronvek_reorder;		       // reordering id (0)
extern int Pronvek_catch_error_for_zarn;       // return build/factorisation failures as codes (0)
extern Pronvek_global_node_tp Pronvek_global_node;	// {2.0, INT_MAX}

// The announcements of the sparse solvers (band and supernodal), made
// on standard output with the caller's source id, function and line. A NaN or
// infinite Q(i, j) met by a build: outside Pronvek_catch_error_for_zarn the
// program then aborts. A factorisation that found Q not positive definite:
// announced under Pronvek_catch_error_for_zarn, reported as error 2 otherwise;
// returns 2. Use through the macros below.
void Pronvek_announce_bad_value(const char *id, const char *function, int line, int i, int j);
int Pronvek_announce_not_posdef(const char *file, const char *id, const char *function, int line);
#define Pronvek_ANNOUNCE_BAD_VALUE(function, line, i, j) \
	Pronvek_announce_bad_value(Pronvek_source_id, (function), (line), (i), (j))
#define Pronvek_ANNOUNCE_NOT_POSDEF() Pronvek_announce_not_posdef(__FILE__, Pronvek_source_id, __func__, __LINE__)

// Holders of the read-only parts that problems and stores share (sub-graphs,
// reorderings, symbolic analyses): a part made by one record has one holder,
// each record that shares it adds one, and whichever lets it go last frees it.
// Both are thread safe and accept NULL.
// One more holder of part; returns part.
void *Pronvek_part_share(void *part);

// One holder less: 1 when the caller was the last (it frees the part now),
// else 0 (also for NULL).
int Pronvek_part_release(void *part);

// The kept entries of a partial inverse: they depend only on the factor's
// pattern, the trimming and the nodes, so every inverse of one configuration
// family shares one index, read only, and the last holder frees it.
typedef struct Pronvek_Qinv_index_st {
	int n;				       // reordered indices (columns)
	int nnode;			       // length of node_to_index
	int64_t *colptr;		       // n + 1: the entries of column k are colptr[k] .. colptr[k + 1] - 1
	int *rowind;			       // per entry its row j >= k, ascending in each column (k first)
	int *node_to_index;		       // nnode: node of the problem's full graph -> reordered index, or -1
} Pronvek_Qinv_index_tp;

// A stored partial inverse: Sigma(k, j), j >= k in reordered indices, at the
// entries of a shared index.
typedef struct Pronvek_Qinv_st {
	Pronvek_Qinv_index_tp *index;	       // shared, read only; this inverse one of its holders
	double *values;			       // index->colptr[index->n]
} Pronvek_Qinv_tp;

// A new index with one holder for n columns, nnz entries and nnode nodes;
// colptr, rowind and node_to_index (all -1) are allocated, the caller fills
// the first two. n, nnz, nnode >= 0.
Pronvek_Qinv_index_tp *Pronvek_Qinv_index_alloc(int n, int64_t nnz, int nnode);

// Fills node_to_index of an index made for nnode = Pronvek_Qinv_index_nnode(g)
// from the free-node graph g (node mothergraph_idx[t], or t, has reordered
// index remap[t]).
void Pronvek_Qinv_index_nodes(Pronvek_Qinv_index_tp *index, const Pronvek_graph_tp *g, const int *remap);

// The nodes an index on the free-node graph g covers: its largest mother node + 1.
int Pronvek_Qinv_index_nnode(const Pronvek_graph_tp *g);

// 1 when node_to_index of index is what Pronvek_Qinv_index_nodes makes of g
// and remap, else 0.
int Pronvek_Qinv_index_nodes_equal(const Pronvek_Qinv_index_tp *index, const Pronvek_graph_tp *g, const int *remap);

// One more holder of index (returned; Pronvek_part_share); NULL accepted.
Pronvek_Qinv_index_tp *Pronvek_Qinv_index_share(Pronvek_Qinv_index_tp *index);

// One holder less; the last frees the index. NULL accepted.
void Pronvek_Qinv_index_release(Pronvek_Qinv_index_tp *index);

// The entry of (k, j), k <= j reordered indices, or -1 when it is not kept.
int64_t Pronvek_Qinv_index_find(const Pronvek_Qinv_index_tp *index, int k, int j);

// A new inverse on index (taking over the caller's hold) with
// uninitialised values. Released with Pronvek_Qinv_free.
Pronvek_Qinv_tp *Pronvek_Qinv_new(Pronvek_Qinv_index_tp *index);

// A copy with its own values and the source's index shared; NULL for NULL.
Pronvek_Qinv_tp *Pronvek_Qinv_copy(const Pronvek_Qinv_tp *qinv);

// Releases the values and the record and drops the index reference. NULL accepted.
void Pronvek_Qinv_free(Pronvek_Qinv_tp *qinv);

// Bytes of the values and the record, plus the index when with_index (0 for NULL).
size_t Pronvek_Qinv_sizeof(const Pronvek_Qinv_tp *qinv, int with_index);

// 1 for solver types 1, 2 and 3, else 0.
int Pronvek_valid_smtp(int smtp);

// Name of a reordering id ("auto" for -1); an unknown id reports error 9.
const char *Pronvek_reorder_name(int id);

// Id of a reordering name, case-insensitive; "auto" gives -1; an unknown name reports error 9.
int Pronvek_reorder_id(const char *name);

// ---------------------------------------------------------------------------
// Solver-independent operations on a factorisation record; each dispatches on
// the record's solver type (band, supernodal; the profile type stops the
// program; any other type is error 21). x has the graph's n entries in node
// numbering: b on entry, the solution on exit. All return 0 or an error code.

// Reordering by the global Pronvek_reorder into sm_fact->remap, then its
// bandwidth (-1 when no remap was made). global_node NULL: Pronvek_global_node.
// An id outside 0..11 returns 21 with the record untouched.
int Pronvek_compute_reordering(Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph, Pronvek_global_node_tp *global_node);

// Frees remap and sets bandwidth to 0; NULL accepted.
int Pronvek_free_reordering(Pronvek_sm_fact_tp *sm_fact);

// Builds the reordered matrix from Qfunc on graph. Under Pronvek_catch_error_for_zarn a
// NaN or infinite value returns 1 without the error handler.
int Pronvek_build_sparse_matrix(Pronvek_sm_fact_tp *sm_fact, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_graph_tp *graph);

// Factorises the built matrix. Under catch mode a failure returns 2 without the error handler.
int Pronvek_factorise_sparse_matrix(Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);

// Frees the factorisation (the record goes back to reordered); NULL accepted; twice is harmless.
int Pronvek_free_fact_sparse_matrix(Pronvek_sm_fact_tp *sm_fact);

// L x = b, L^T x = b and Q x = b.
int Pronvek_solve_l_sparse_matrix(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);
int Pronvek_solve_lt_sparse_matrix(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);
int Pronvek_solve_llt_sparse_matrix(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);

// Q x = e_idx; x must hold the unit vector of node idx (the band solver does a plain solve).
int Pronvek_solve_llt_sparse_matrix_special(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph, int idx);

// The most right-hand sides of one Pronvek_solve_llt_sparse_matrix_units_mapped.
#define PRONVEK_UNITS_SOLVE_MAX 8

// f(std::integral_constant<int, nb>()) for nb = 1 .. PRONVEK_UNITS_SOLVE_MAX (a
// larger nb as the largest): one choice of a routine made for a fixed count of
// right-hand sides. Returns what f returns.
template <class F> inline auto Pronvek_with_units(int nb, F f)
{
	switch (nb) {
	case 1:
		return f(std::integral_constant<int, 1>());
	case 2:
		return f(std::integral_constant<int, 2>());
	case 3:
		return f(std::integral_constant<int, 3>());
	case 4:
		return f(std::integral_constant<int, 4>());
	case 5:
		return f(std::integral_constant<int, 5>());
	case 6:
		return f(std::integral_constant<int, 6>());
	case 7:
		return f(std::integral_constant<int, 7>());
	default:
		return f(std::integral_constant<int, PRONVEK_UNITS_SOLVE_MAX>());
	}
}

// Q x_r = e_idx[r], r < nb <= PRONVEK_UNITS_SOLVE_MAX, into x (n nb entries) in
// the reordered numbering, interleaved: x[remap[i] nb + r] is x_r(i) (x[i nb + r]
// without remap); x needs no contents on entry. Each x_r has the values of
// Pronvek_solve_llt_sparse_matrix_special.
int Pronvek_solve_llt_sparse_matrix_units_mapped(double *x, int nb, Pronvek_sm_fact_tp *sm_fact,
						 Pronvek_graph_tp *graph, const int *idx);

// The columns of a factor that a units solve stores: those another column
// reads. The others (leaves of the elimination) are formed where they are
// read, with Pronvek_units_column (units-solve.h).
typedef struct {
	int n;				       // columns of the factor
	int nkept;			       // columns stored
	int *pos;			       // per reordered column: its place among the stored, or -1

	// The columns of the nodes of one list in list order (Pronvek_units_kept_list),
	// so that a sweep over the list reads them in order.
	const int *list;		       // the list, nlist nodes
	int nlist;
	int *stored;			       // per node: the place of its column, or -1 for a leaf
	int *first;			       // nlist + 1: a leaf's entries are first[l] .. first[l + 1] - 1
	int *row_at;			       // per entry: the place of the row it reads
	double *value;			       // per entry: L(i, j)
	double *inv_diag;		       // per node: L(j, j)^-1
	int made;			       // 1 once the list part is made (atomic)
} Pronvek_units_kept_tp;

// The stored columns of sm_fact's factor into *kept, freed with
// Pronvek_free_units_kept; NULL for a solver other than the supernodal one or
// without a factor. Returns 0, or the error of the solver type.
int Pronvek_units_kept(Pronvek_units_kept_tp **kept, Pronvek_sm_fact_tp *sm_fact);
void Pronvek_free_units_kept(Pronvek_units_kept_tp *kept);

// Makes kept's list part for the nodes list[0 .. nlist-1] of sm_fact's graph
// (the factor kept was made from), unless made; safe to call from several
// threads at once. Returns 0, or 4 (not reported when only made for another
// list) for an argument that does not fit kept.
int Pronvek_units_kept_list(Pronvek_units_kept_tp *kept, Pronvek_sm_fact_tp *sm_fact, const int *list, int nlist);

// As Pronvek_solve_llt_sparse_matrix_units_mapped with the same bits, into x
// of kept->nkept nb entries: x[kept->pos[remap[i]] nb + r] is x_r(i) for a
// stored column. Every idx[r] must be at a stored column. Returns 0; 4 for
// an argument out of range or a unit at a leaf.
int Pronvek_solve_llt_sparse_matrix_units_kept(double *x, int nb, Pronvek_sm_fact_tp *sm_fact,
					       Pronvek_graph_tp *graph, const int *idx, const Pronvek_units_kept_tp *kept);

// L^T x = b for the reordered rows findx down to toindx, and L x = b for the rows findx up to
// toindx (not for the band solver: stops the program). remapped: x is in the reordered numbering.
int Pronvek_solve_lt_sparse_matrix_special(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph, int findx,
					   int toindx, int remapped);
int Pronvek_solve_l_sparse_matrix_special(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph, int findx,
					  int toindx, int remapped);

// *logdet = log det Q.
int Pronvek_log_determinant(double *logdet, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);

// Mean and standard deviation of node idx given x at the nodes after it in the elimination order.
int Pronvek_comp_cond_meansd(double *cmean, double *csd, int idx, double *x, int remapped, Pronvek_sm_fact_tp *sm_fact,
			     Pronvek_graph_tp *graph);

// The profile solver is recognised but not built: each of these stops the program.
int Pronvek_compute_reordering_PROFILE(Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);
int Pronvek_build_sparse_matrix_PROFILE(Pronvek_sm_fact_tp *sm_fact, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
					Pronvek_graph_tp *graph);
int Pronvek_factorise_sparse_matrix_PROFILE(Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);
int Pronvek_free_fact_sparse_matrix_PROFILE(Pronvek_sm_fact_tp *sm_fact);
int Pronvek_solve_l_sparse_matrix_PROFILE(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);
int Pronvek_solve_lt_sparse_matrix_PROFILE(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);
int Pronvek_solve_llt_sparse_matrix_PROFILE(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);
int Pronvek_solve_lt_sparse_matrix_special_PROFILE(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph, int findx,
						   int toindx, int remapped);
int Pronvek_solve_l_sparse_matrix_special_PROFILE(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph, int findx,
						  int toindx, int remapped);
int Pronvek_log_determinant_PROFILE(double *logdet, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);
int Pronvek_comp_cond_meansd_PROFILE(double *cmean, double *csd, int idx, double *x, int remapped, Pronvek_sm_fact_tp *sm_fact,
				     Pronvek_graph_tp *graph);

#endif
