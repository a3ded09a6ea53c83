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

// The fields of the nodes at one cache slot: generation gen belongs to the
// values theta_last, and node i's T_i, K_i, Psi_i (f[3 i] .. f[3 i + 2]) are
// current when stamp[i] == gen.
typedef struct {
	double *theta_last;		       // ntheta
	int gen;			       // 0 before the first use
	int *stamp;			       // n, NULL until first needed
	double *f;			       // 3 n
} zarn_spde2_fields_tp;

// The first three terms of Q over a graph: per node i its graph positions
// (i, j), j >= i ascending, e = start[i] .. start[i + 1] - 1, with col[e] = j
// and coef[4 e ..] = M0(i, j), M1(i, j), M1(j, i), M2(i, j); and per cache
// slot (OpenMP thread number, Pronvek_thread_id) the node fields, each
// computed once per node and set of the slot's values.
typedef struct {
	int n;				       // nodes
	int ntheta;
	int psi_code;			       // ZARN_SPDE3_TRANSFORM_*
	double ***theta;		       // the model's per-thread slots
	Pronvek_matrix_tp **B;		       // the model's B0, B1, B2
	Pronvek_matrix_tp **M;		       // the model's M0, M1, M2
	int *start;			       // n + 1
	int *col;
	double *coef;
	int side;			       // T = Pronvek_MAX_THREADS() at the build
	zarn_spde2_fields_tp *slot;	       // T^2: slot T omp_thread + Pronvek_thread_id
} zarn_spde2_terms_tp;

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
	zarn_spde2_terms_tp *terms;	       // the three terms over graph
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

// phi(i) = B[i, 0] + sum_k th[k] B[i, k + 1], the sum in order of k.
double zarn_spde2_field(Pronvek_matrix_tp *B, int i, const double *th, int ntheta);

// 1 when thread t's values of the ntheta slots theta differ from last (always
// when valid is 0), last then taking them; else 0.
int zarn_spde2_values_changed(double *last, double ***theta, int ntheta, int t, int valid);

// A new record of the first three terms over graph (never freed): Psi by the
// SPDE3 code psi_code, the fields from B[0..2] and the ntheta per-thread slots
// theta, the matrices M[0..2]; all of them stay the model's.
zarn_spde2_terms_tp *zarn_spde2_terms_init(Pronvek_graph_tp *graph, int ntheta, double ***theta, Pronvek_matrix_tp **B,
					   Pronvek_matrix_tp **M, int psi_code);

// The first three terms of element (i, j) at the calling thread's slots;
// *tt gets T_i T_j, and *entry (when not NULL) the position e of
// (min(i, j), max(i, j)) in terms, or -1 off the graph. The same value for
// (i, j) and (j, i); from many threads at once.
double zarn_spde2_terms(int i, int j, zarn_spde2_terms_tp *terms, double *tt, int *entry);

// Reads prefix suffix as a mesh-tool matrix file; a file that cannot be read
// ends the run naming secname and the file.
Pronvek_matrix_tp *zarn_spde2_read(const char *prefix, const char *suffix, const char *secname);

// The BLC matrix of prefix "BLC" when it is a mesh-tool matrix file, else NULL.
Pronvek_matrix_tp *zarn_spde2_read_blc(const char *prefix, const char *secname);

// Ends the run (exit 1) when cond is false, naming the section, the condition
// text and the file.
void zarn_spde2_check(int cond, const char *secname, const char *text, const char *file);

// One transform name and its code.
typedef struct {
	const char *name;
	int code;
} zarn_spde_transform_name_tp;

// The code of name (any letter case) in the ntable rows of table; another
// name ends the run naming fn, secname and the choices.
int zarn_spde_transform_code(const zarn_spde_transform_name_tp *table, int ntable, const char *name, const char *fn,
			     const char *secname);

// Reads prefix "B0", "M0", ..., "B<nm-1>", "M<nm-1>" (nm 3 or 4) into B and M
// and the optional prefix "BLC" into *BLC, and checks their sizes: every B
// with the columns of B0, M0 to M2 square with the rows of B0 to B2, the
// fourth M with the columns of M0 and the rows of the fourth B, every M
// sparse (a fourth without entries may be dense), BLC with ntheta + 1
// columns. *n = rows of M0, *ntheta = columns of B0 minus 1. Every failure
// ends the run naming secname and the file.
void zarn_spde2_read_files(Pronvek_matrix_tp **B, Pronvek_matrix_tp **M, Pronvek_matrix_tp **BLC, int nm,
			   const char *prefix, const char *secname, int *n, int *ntheta);

// Adds to ged every node of the pattern graph of the sparse matrix M and an
// edge for each of its stored off-diagonal entries.
void zarn_spde2_add_pattern(Pronvek_ged_tp *ged, Pronvek_matrix_tp *M);

// A new graph editor holding the patterns of M[0], M[1] and M[2].
Pronvek_ged_tp *zarn_spde2_pattern_editor(Pronvek_matrix_tp **M);

// The graph of ged, which is freed; a node count other than n ends the run
// naming secname and file.
Pronvek_graph_tp *zarn_spde2_build_graph(Pronvek_ged_tp *ged, int n, const char *secname, const char *file);

// ntheta arrays of per-thread value slots, each one double set to 0.
double ***zarn_spde2_slots(int ntheta);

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

// The BLC marginals of entry number of a hook table of ntable entries: with
// covmat, nhyper > 0 and a BLC, entry number of *table_len gets the rows of
// BLC and of *table_density a new array of one density per row (the tables
// are made zeroed when missing). Nothing otherwise.
void zarn_spde2_blc_marginals(int **table_len, Pronvek_density_tp ****table_density, int ntable, int number,
			      Pronvek_matrix_tp *BLC, int ntheta, int theta_first, double *theta_mode, int nhyper,
			      double *covmat, void *arg);

// The cases of SPDE2 and SPDE3, or NULL (zarn-parse-spde2.cpp).
const zarn_ffield_cases_tp *zarn_ffield_cases_spde2(int id);

#endif
