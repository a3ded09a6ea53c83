// The SPDE3 mesh model: the SPDE2 precision of zarn-spde2.h with a fourth
// term T M3' W M3 T, W = diag(exp(phi_3)) over the rows of M3, and the
// transforms identity, log, shiftedlog, logit and oldlogit of the third field.
#ifndef ZARN_SPDE3_H
#define ZARN_SPDE3_H

#include "zarn-spde2.h"

// The weights of one cache slot (OpenMP thread number, Pronvek_thread_id).
typedef struct {
	double *theta_last;		       // ntheta: the values w was computed for
	double *w;			       // nrow3 weights, NULL until first needed
	int ncompute;			       // weight computations so far
} zarn_spde3_cache_tp;

// The model record; built at parse time, never freed.
typedef struct {
	int n;				       // nodes: rows of M0
	int nrow3;			       // rows of M3
	int ntheta;			       // columns of B0 minus 1
	int theta_first;		       // position of theta[0] in the registry; set by the parser
	int transform;			       // ZARN_SPDE3_TRANSFORM_*
	Pronvek_matrix_tp *B[4];
	Pronvek_matrix_tp *M[4];	       // M[3] NULL when the M3 file stores no entries
	Pronvek_matrix_tp *BLC;		       // or NULL
	Pronvek_matrix_tp *M3t;		       // the transpose of M3, or NULL
	int *col_start;			       // n + 1: the stored rows of column c of M3 are
	int *col_row;			       //   col_row[col_start[c] .. col_start[c + 1] - 1], ascending,
	double *col_val;		       //   with their values; NULL without M3
	int *pair_start;		       // per position e of terms: the rows of M3 storing both of its
	int *pair_row;			       //   columns, pair_row[pair_start[e] .. pair_start[e + 1] - 1],
	double *pair_val;		       //   ascending, with M3(r, i) M3(r, j); NULL without M3
	int ncache;			       // M^2, M = Pronvek_MAX_THREADS()
	zarn_spde3_cache_tp *cache;
	double ***theta;		       // ntheta per-thread slots, internal scale
	Pronvek_Qfunc_tp *Qfunc;	       // zarn_spde3_Qfunction
	void *Qfunc_arg;		       // the record
	Pronvek_graph_tp *graph;
	zarn_spde2_terms_tp *terms;	       // the first three terms over graph
} zarn_spde3_tp;

// Builds the model from prefix "B0", "M0" .. "B3", "M3" and the optional
// prefix "BLC"; transform one of "identity", "log", "shiftedlog", "logit",
// "oldlogit" (any letter case). An unknown transform, an unreadable file and
// sizes that do not agree end the run (exit 1) naming secname and the file.
// Returns 0.
int zarn_spde3_build_model(zarn_spde3_tp **model, const char *prefix, const char *transform, const char *secname);

// Element (i, j) of Q at the calling thread's slots; for i == j and for
// neighbours in the graph, from many threads at once and in nested regions.
double zarn_spde3_Qfunction(int i, int j, void *arg);

// The BLC marginals of entry number of the userfunc3 table (Pronvek_ai_ZARN_userfunc2_tp).
void zarn_spde3_userfunc3(int number, double *theta_mode, int nhyper, double *covmat, void *arg);

#endif
