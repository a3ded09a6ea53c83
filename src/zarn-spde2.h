// The SPDE2 and SPDE3 mesh models: precisions assembled from mesh-tool matrix
// files M0, M1, M2 (and M3) and node-wise fields linear in a hyperparameter
// vector through basis matrices B0, B1, B2 (and B3); the hooks that give the
// marginals of the BLC linear combinations of the hyperparameters.
#ifndef ZARN_SPDE2_H
#define ZARN_SPDE2_H

#include "density.h"
#include "dravlon-io.h"
#include "graph-edit.h"
#include "graph.h"
#include "zarn-ffield.h"

// Transform codes of phi_2 in the SPDE2 model.
enum {
	ZARN_SPDE2_TRANSFORM_LOGIT = 1,	       // cos(pi / (1 + exp(-phi)))
	ZARN_SPDE2_TRANSFORM_LOG = 2,	       // 2 exp(phi) - 1
	ZARN_SPDE2_TRANSFORM_IDENTITY = 3      // phi
};

// Transform codes of phi_2 in the SPDE3 model; every SPDE2 transform is one of them.
enum {
	ZARN_SPDE3_TRANSFORM_IDENTITY = 1,     // phi
	ZARN_SPDE3_TRANSFORM_LOG = 2,	       // exp(phi)
	ZARN_SPDE3_TRANSFORM_SHIFTEDLOG = 3,   // 2 exp(phi) - 1
	ZARN_SPDE3_TRANSFORM_LOGIT = 4,	       // (1 - exp(phi)) / (1 + exp(phi))
	ZARN_SPDE3_TRANSFORM_OLDLOGIT = 5      // cos(pi / (1 + exp(-phi)))
};

// The SPDE2 model: with phi_m(i) = B_m[i, 0] + sum_k theta[k] B_m[i, k + 1],
// T = exp(phi_0), K = exp(phi_1), Psi = transform(phi_2),
//   Q(i, j) = T_i T_j (K_i K_j M0(i, j) + K_i Psi_i M1(i, j) + K_j Psi_j M1(j, i) + M2(i, j)).
// Built at parse time and never freed.
typedef struct {
	int n;				       // nodes: rows of M0
	int ntheta;			       // columns of B0 minus 1
	int theta_first;		       // position of theta[0] in the registry; set by the parser
	int transform;			       // ZARN_SPDE2_TRANSFORM_*
	Pronvek_matrix_tp *B[3];
	Pronvek_matrix_tp *M[3];
	Pronvek_matrix_tp *BLC;		       // rows x (ntheta + 1), or NULL
	double ***theta;		       // ntheta per-thread slots, internal scale
	Pronvek_Qfunc_tp *Qfunc;	       // zarn_spde2_Qfunction
	void *Qfunc_arg;		       // the record
	Pronvek_graph_tp *graph;	       // union of the patterns of M0, M1, M2
} zarn_spde2_tp;

// Builds the model from the files prefix "B0", "M0", "B1", "M1", "B2", "M2"
// and the optional prefix "BLC".
//   model     : out, the new record
//   transform : "logit", "log" or "identity" (any letter case)
// An unknown transform, a file that cannot be read and sizes that do not agree
// end the run (exit 1) naming secname and the file. Returns 0.
int zarn_spde2_build_model(zarn_spde2_tp **model, const char *prefix, const char *transform, const char *secname);

// Element (i, j) of Q of the record arg at the calling thread's slots; for
// i == j and for neighbours in the graph, from many threads at once.
double zarn_spde2_Qfunction(int i, int j, void *arg);

// The BLC marginals of entry number of the userfunc2 table, after the
// integration (Pronvek_ai_ZARN_userfunc2_tp); arg is the engine's
// Pronvek_userfunc2_arg_tp.
void zarn_spde2_userfunc2(int number, double *theta_mode, int nhyper, double *covmat, void *arg);

// ---------------------------------------------------------------------------
// Pieces shared with SPDE3 (zarn-spde2.cpp)

// Psi = transform(phi) for an SPDE3 transform code; any other code aborts.
double zarn_spde_psi(int code, double phi);

// The first three terms of element (i, j) with Psi by the SPDE3 code psi_code,
// the fields at the calling thread's slots theta (ntheta of them); *tt gets
// T_i T_j.
double zarn_spde2_terms(int i, int j, int ntheta, double ***theta, Pronvek_matrix_tp **B, Pronvek_matrix_tp **M,
			int psi_code, double *tt);

// Reads prefix suffix as a mesh-tool matrix file; a file that cannot be read
// ends the run naming secname and the file.
Pronvek_matrix_tp *zarn_spde2_read(const char *prefix, const char *suffix, const char *secname);

// The BLC matrix of prefix "BLC" when it is a mesh-tool matrix file, else NULL.
Pronvek_matrix_tp *zarn_spde2_read_blc(const char *prefix, const char *secname);

// Ends the run (exit 1) when cond is false, naming the section, the condition
// text and the file.
void zarn_spde2_check(int cond, const char *secname, const char *text, const char *file);

// Adds to ged every node of the pattern graph of the sparse matrix M and an
// edge for each of its stored off-diagonal entries.
void zarn_spde2_add_pattern(Pronvek_ged_tp *ged, Pronvek_matrix_tp *M);

// Points of the BLC marginals.
#define ZARN_SPDE2_BLC_NPOINTS 51

// Row r of BLC over the whole hyperparameter vector (its weights at
// theta_first onwards): *mean and *sd (machine epsilon without spread), and,
// with spread, the ZARN_SPDE2_BLC_NPOINTS standardised points x (Gauss-Hermite,
// the ends pushed out to -8 and 8) and the log posterior L of the engine's
// CCD interpolation at theta_mode + covmat w x / sd. arg is the engine's
// Pronvek_userfunc2_arg_tp. Returns 1 with spread, else 0 (x, L untouched).
int zarn_spde2_blc_row(double *mean, double *sd, double *x, double *L, Pronvek_matrix_tp *BLC, int r, int ntheta,
		       int theta_first, double *theta_mode, int nhyper, double *covmat, void *arg);

// The BLC marginals of one hook entry, shared by both tables.
//   len, density : the table's entries of this number (filled here)
void zarn_spde2_blc_marginals(int *len, Pronvek_density_tp ***density, Pronvek_matrix_tp *BLC, int ntheta,
			      int theta_first, double *theta_mode, int nhyper, double *covmat, void *arg);

// The cases of SPDE2 and SPDE3, or NULL (zarn-parse-spde2.cpp).
const zarn_ffield_cases_tp *zarn_ffield_cases_spde2(int id);

#endif
