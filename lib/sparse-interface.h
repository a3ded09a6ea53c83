// The factorisation record of one precision matrix, solver types, reordering
// ids and the process-wide switches of the sparse solvers.
#ifndef PRONVEK_SPARSE_INTERFACE_H
#define PRONVEK_SPARSE_INTERFACE_H

#include <limits.h>

#include "graph.h"
#include "hash.h"

struct taucs_ccs_matrix_st;
struct supernodal_factor_matrix_st;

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

// A stored partial inverse: elements[k] maps reordered index j >= k to Sigma(k, j);
// node_to_index maps a node of the problem's full graph to its reordered index.
typedef struct Pronvek_Qinv_st {
	map_id **elements;
	map_ii *node_to_index;
} Pronvek_Qinv_tp;

// 1 for solver types 1, 2 and 3, else 0.
int Pronvek_valid_smtp(int smtp);

// Name of a reordering id ("auto" for -1); an unknown id reports error 9.
const char *Pronvek_reorder_name(int id);

// Id of a reordering name, case-insensitive; "auto" gives -1; an unknown name reports error 9.
int Pronvek_reorder_id(const char *name);

#endif
