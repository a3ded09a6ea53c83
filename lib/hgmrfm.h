// The combined latent model: the linear predictor, an optional predictor
// extension, the latent components, the fixed effects and the linear
// combinations stacked into one latent vector with one graph, one precision
// function and one set of hard linear constraints.
//
// Node layout: extension 0 .. n_ext - 1, predictor n_ext .. n_ext + n - 1, then
// each component, each fixed effect and each linear combination in turn.
// Everything proportional to the predictor precision kappa is tabulated once,
// unscaled, and scaled at lookup by the per-thread log precision, so a change
// of hyperparameters needs no rebuilding.
#ifndef PRONVEK_HGMRFM_H
#define PRONVEK_HGMRFM_H

#include "graph.h"
#include "approx-inference.h"
#include "lincomb.h"
#include "problem-setup.h"
#include "tabulate-Qfunc.h"


// Argument record of Pronvek_hgmrfm_Qfunc. The caller's arrays (f_Qfunc,
// f_Qfunc_arg, f_graph, ff_Qfunc, ff_Qfunc_arg, covariate, prior_precision) are
// kept by reference and must stay alive and unchanged while the model is used;
// the index arrays and the tabulated parts with their graphs are the model's.
typedef struct {
	int n;				       // linear-predictor nodes
	int n_ext;			       // extension nodes (0 without an extension file)
	int N;				       // all nodes, graph->n
	int *idx_map_f;			       // nf + 1 component starts, or NULL
	int *idx_map_beta;		       // nbeta + 1 fixed-effect nodes, or NULL
	int *idx_map_lc;		       // nlc + 1 combination nodes (last N), or NULL
	int nf;				       // components
	Pronvek_Qfunc_tp **f_Qfunc;	       // nf precisions on local node numbers
	void **f_Qfunc_arg;		       // nf arguments, or NULL (all NULL)
	Pronvek_graph_tp **f_graph;	       // nf graphs on local node numbers
	Pronvek_Qfunc_tp ***ff_Qfunc;	       // nf x nf cross terms at equal local numbers, or NULL
	void ***ff_Qfunc_arg;		       // nf x nf arguments, or NULL
	int nbeta;			       // fixed effects
	double **covariate;		       // nbeta covariates on the n predictor nodes
	double *prior_precision;	       // nbeta prior precisions, or NULL (0)
	int nlc;			       // linear combinations stored as nodes
	Pronvek_graph_tp *eta_graph;	       // pattern of the kappa part, N nodes
	Pronvek_tabulate_Qfunc_tp *eta_Qfunc;  // the kappa part, scaled by the predictor's log precision
	Pronvek_graph_tp *eta_ext_graph;       // extension pattern on n + n_ext nodes, or NULL
	Pronvek_tabulate_Qfunc_tp *eta_ext_Qfunc;	// extension matrix times its fixed precision, or NULL
	Pronvek_graph_tp *lc_graph;	       // pattern of the combination part, or NULL
	Pronvek_tabulate_Qfunc_tp *lc_Qfunc;   // the combination part, unscaled, or NULL
} Pronvek_hgmrfm_arg_tp;

typedef struct {
	Pronvek_graph_tp *graph;	       // all N nodes
	Pronvek_Qfunc_tp *Qfunc;	       // Pronvek_hgmrfm_Qfunc
	Pronvek_hgmrfm_arg_tp *Qfunc_arg;
	Pronvek_constr_tp *constr;	       // the stacked hard constraints, or NULL
} Pronvek_hgmrfm_tp;

// The block of a node: tp 1 extension or predictor (idx the node itself,
// tp_idx 0), 2 component (idx the local number, tp_idx the component), 3 fixed
// effect (idx 0, tp_idx its number), 4 linear combination (idx 0, tp_idx its
// number); all -1 for a node of no block.
typedef struct {
	int tp;
	int idx;
	int tp_idx;
} Pronvek_hgmrfm_type_tp;

// Builds the combined model.
//   hgmrfm        : out; the new model (NULL: nothing is done). NULL on failure
//   n, n_ext      : predictor and extension nodes (n_ext counts only with Aext_fnm)
//   eta_sumzero   : n + n_ext labels by node, or NULL; each distinct non-zero
//                   label makes one row: its nodes sum to zero
//   log_prec, log_prec_omp : the predictor's log precision (log_prec wins)
//   Aext_precision, Aext_fnm : fixed precision and triplet file of the
//                   extension part (a graph of n + n_ext nodes), or NULL file
//   nf, f_c       : components; f_c[k][p] the node of component k that predictor
//                   p uses, a value outside 0 .. f_graph[k]->n - 1 for none
//   f_weight      : nf arrays of n weights, or NULL; a NULL array means 1.0 (copied)
//   f_graph, f_Qfunc, f_Qfunc_arg : as in the argument record (kept)
//   f_sumzero     : nf flags, or NULL: one sum-to-zero row per flagged component
//   f_constr      : nf hard constraints on local nodes (entries may be NULL), or NULL
//   ff_Qfunc, ff_Qfunc_arg : nf x nf cross terms, symmetric, or NULL (kept)
//   nbeta, covariate, prior_precision : fixed effects (kept)
//   nlc, lc, lc_precision : combinations stored as nodes, each tied to its
//                   combination with precision lc_precision[j] > 0
//   ai_par        : the engine's settings; not read
// Runs with the thread count of the model-building place. Returns 0, 9 for an
// asymmetric cross term, a wrong extension size, a precision of a combination
// that is not positive or a soft component constraint, 21 for an inconsistent
// layout, or the code of a failed tabulation; everything built is released on
// failure.
int Pronvek_init_hgmrfm(Pronvek_hgmrfm_tp **hgmrfm, int n, int n_ext, int *eta_sumzero, double *log_prec,
			double **log_prec_omp, double Aext_precision, const char *Aext_fnm, int nf, int **f_c,
			double **f_weight, Pronvek_graph_tp **f_graph, Pronvek_Qfunc_tp **f_Qfunc, void **f_Qfunc_arg,
			char *f_sumzero, Pronvek_constr_tp **f_constr, Pronvek_Qfunc_tp ***ff_Qfunc, void ***ff_Qfunc_arg,
			int nbeta, double **covariate, double *prior_precision, int nlc, Pronvek_lc_tp **lc,
			double *lc_precision, Pronvek_ai_param_tp *ai_par);

// Element (i, j) of the joint precision (a Pronvek_Qfunc_tp on a
// Pronvek_hgmrfm_arg_tp), for i == j and neighbours of the model's graph;
// symmetric; safe from any number of threads. A node outside the model reports
// error 21 and gives 0.
double Pronvek_hgmrfm_Qfunc(int i, int j, void *arg);

// The values of Pronvek_hgmrfm_Qfunc along row i (a Pronvek_Qfunc_row_tp):
// cols are i and then ascending neighbours above i. Serves models without
// linear combinations stored as nodes whose kappa part is tabulated on its
// own graph with ascending lists; returns 0 for every other row or model.
int Pronvek_hgmrfm_Qfunc_row(double *values, int i, const int *cols, long m, void *arg);

// The block of node; a node of N or more reports error 21 and gives -1 in all fields.
Pronvek_hgmrfm_type_tp Pronvek_hgmrfm_what_type(int node, Pronvek_hgmrfm_arg_tp *arg);

// Releases the model and all it owns (not the caller's arrays). NULL is accepted. Returns 0.
int Pronvek_free_hgmrfm(Pronvek_hgmrfm_tp *hgmrfm);

#endif
