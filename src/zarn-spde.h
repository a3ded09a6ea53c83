// The SPDE latent model on the nodes of a mesh: its precision
//   Q = T (K C0 K + osc (K G1 + G1 K) + G2) T,  osc = cos(pi / (1 + exp(-theta_oc))),
// with T = diag(exp(BT theta_T)) and K = diag(exp(BK theta_K)), assembled
// from the mesh tool's matrix files; the engine hooks that report log T and
// log K; the joint prior's case of the model; and the mesh helpers that other
// mesh models and the benchmark share (reading a prefixed matrix file with
// its size checks, writing the finite-element files of a triangulation).
#ifndef ZARN_SPDE_H
#define ZARN_SPDE_H

#include "approx-inference.h"
#include "dravlon-io.h"
#include "graph.h"
#include "problem-setup.h"
#include "tabulate-Qfunc.h"
#include "zarn-ffield.h"

// The mesh points, one row per node.
typedef struct {
	int n;				       // points (rows)
	int dim;			       // coordinates per point (columns)
	double **x;			       // n row pointers into one block of n dim values
} zarn_spde_points_tp;

// The basis model of the field T or K: exp(sum_k basis[i][k] theta_k) at node i.
typedef struct {
	int ntheta;			       // basis columns = hyperparameters, >= 1
	double ***theta;		       // per column: per-thread slots of theta_k (internal scale)
	double **theta_extra;		       // per thread: NULL, or ntheta values that replace the slots
	int n;				       // basis rows
	double **basis;			       // n row pointers into one block of n ntheta values
	int *fixed;			       // per column: 1 when not registered (set by the parser)
} zarn_spde_theta_model_tp;

// The model; never freed.
typedef struct {
	int n;				       // nodes (of graph)
	zarn_spde_points_tp *s;
	double *c0;			       // n diagonal entries of C0
	Pronvek_tabulate_Qfunc_tp *G1;
	Pronvek_graph_tp *G1_graph;
	Pronvek_tabulate_Qfunc_tp *G2;
	Pronvek_graph_tp *G2_graph;
	zarn_spde_theta_model_tp *Tmodel;
	zarn_spde_theta_model_tp *Kmodel;
	double **oc;			       // per-thread slots of theta_oc
	Pronvek_Qfunc_tp *Qfunc;	       // zarn_spde_Qfunction
	void *Qfunc_arg;		       // the record itself
	Pronvek_graph_tp *graph;	       // G2_graph
} zarn_spde_tp;

// Builds the model from the files prefix "c0", "s", "g1", "g2" and, when they
// exist, "basisT" and "basisK" (else one column of ones), into *model; it
// becomes the model the hooks report. Returns 0. A file that cannot be read,
// or whose size disagrees with "c0", ends the run (status 1).
int zarn_spde_build_model(zarn_spde_tp **model, const char *prefix);

// Element (i, j) of Q for the record arg, for i == j and neighbours in its
// graph; reads the calling thread's slots. Safe on several threads at once.
double zarn_spde_Qfunction(int i, int j, void *arg);

// Fills a zeroed basis model from the matrix basis (copied; all slots 0,
// no theta_extra, nothing fixed). Returns 0.
int zarn_spde_KT_model_init(zarn_spde_theta_model_tp *model, Pronvek_matrix_tp *basis);

// The field at node i; and at nodes i and j into *vi, *vj (returns 0). The
// values are theta_extra of the calling thread when set, else its slots.
double zarn_spde_KT_model_eval(zarn_spde_theta_model_tp *model, int i);
int zarn_spde_KT_model_eval2(double *vi, double *vj, zarn_spde_theta_model_tp *model, int i, int j);

// A new points record of the entries of M (free with zarn_spde_free_points;
// NULL is accepted there). A matrix without rows or columns ends the run.
zarn_spde_points_tp *zarn_spde_set_points(Pronvek_matrix_tp *M);
int zarn_spde_free_points(zarn_spde_points_tp *p);

// Engine hook per configuration: a new array of 2n values, log T_i then
// log K_i, of the model built last, at the calling thread's slots; sets
// Pronvek_ai_ZARN_userfunc0_dim = 2n. The arguments are not used.
double *zarn_spde_userfunc0(Pronvek_problem_tp *problem, double *theta, int nhyper);

// Engine hook after the integration: with Pronvek_ai_ZARN_userfunc1_dim the
// registry position of the model's first hyperparameter, fills
// Pronvek_ai_ZARN_userfunc1_density with the 2n Gaussian marginals of
// log T_i and log K_i from the slots (the mode) and covmat (nhyper x nhyper),
// each registered hyperparameter at its own position and a fixed one adding
// no variance, and sets Pronvek_ai_ZARN_userfunc1_dim = 2n. Returns 0, or 1
// without doing anything when covmat is NULL.
int zarn_spde_userfunc1(double *theta_mode, int nhyper, double *covmat);

// zarn_spde_userfunc1 in the engine's hook type.
void zarn_spde_userfunc1_hook(double *theta_mode, int nhyper, double *covmat);

// The joint prior's case of an SPDE component i (theta cursor *count,
// evaluate: single priors are added): reads theta_T, theta_K and theta_oc,
// adds their priors, the group block and f_nrep times the numerical log
// density at zero of the component's first build f_model[i].
double zarn_extra_spde(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate);

// ---------------------------------------------------------------------------
// The FFIELD section (zarn-parse-spde.cpp)

// The cases of SPDE, or NULL.
const zarn_ffield_cases_tp *zarn_ffield_cases_spde(int id);

// The value of a key that a mesh model names in three forms: model_what,
// model.what, modelwhat, read in this order, each one present overriding
// those before it; def when none is present. For example ("SPDE", "PREFIX").
char *zarn_ffield_spde_key(zarn_ffield_tp *ff, const char *model, const char *what, const char *def);

// ---------------------------------------------------------------------------
// Mesh helpers

// The matrix of file prefix suffix (a new record, free with
// Pronvek_matrix_free). A file the reader refuses ends the run after its
// report; so does, through zarn_error_general naming the file and the
// condition, a matrix without rows or columns when nonempty is set, or one
// whose row count is not nrow (unless nrow < 0). cond is the condition text
// of the row check.
Pronvek_matrix_tp *zarn_spde_read_matrix(const char *prefix, const char *suffix, int nrow, const char *cond,
					 int nonempty);

// Ends the run through zarn_error_general: "fn: file [file]: Condition `cond' is not TRUE".
[[noreturn]] void zarn_spde_condition_error(const char *fn, const char *file, const char *cond);

// Tabulates the n x n matrix M (its triplets, or the non-zero entries of a
// dense one) as an unscaled precision with its pattern graph on n nodes. A
// matrix that cannot be tabulated ends the run, naming its file.
void zarn_spde_tabulate(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph, Pronvek_matrix_tp *M, int n);

// A regular triangulation of nx by ny points (nx, ny >= 2): unit spacing
// along rows, rows sqrt(3)/2 apart and every second one shifted by 1/2, so
// that the triangles are equilateral.
//   xy  : out, a new array (Free) of 2 nx ny coordinates, point p at 2p, 2p+1
//   tri : out, a new array (Free) of 3 *ntri point indices
// Returns 0.
int zarn_spde_regular_mesh(int nx, int ny, double **xy, int *ntri, int **tri);

// Writes the files prefix "c0" (lumped mass, diagonal), "s" (the points,
// n x 2), "g1" (stiffness) and "g2" (G1 C0^-1 G1) of the linear finite
// elements of a triangulation of n points xy (2n) and ntri triangles tri
// (3 ntri indices); existing files are replaced. Returns 0, or 1 when a file
// cannot be written (reported).
int zarn_spde_write_mesh(const char *prefix, int n, const double *xy, int ntri, const int *tri);

#endif
