// The sequential non-Gaussian approximation of the hidden field.
//
// The posterior of x under a GMRF prior and independent log-likelihood terms
// d_i loglik_i(x_i) is approximated by a product of one-dimensional
// conditionals along a fill-reducing elimination order of the free nodes, from
// the last position to the first. Each conditional starts from the Gaussian
// approximation at the mode and is corrected by the node's exact
// log-likelihood and, through a small Monte-Carlo average, by those of its
// neighbours earlier in the order; it is held as a univariate adaptive density
// (gdens.h). The approximation draws a field with its log-density or
// evaluates the log-density of a given one.
//
// Set-up and release: hidden-approx.cpp; the passes: hidden-approx-pass.cpp.
#ifndef PRONVEK_HIDDEN_APPROX_H
#define PRONVEK_HIDDEN_APPROX_H

#include "gdens.h"
#include "graph.h"
#include "optimize.h"
#include "problem-setup.h"
#include "sparse-interface.h"

// Settings of the approximation.
typedef struct {
	Pronvek_graph_tp *neighgraph;	       // neighbourhood graph in elimination order (built into the record's copy)
	double range;			       // half-width of each node's grid in conditional standard deviations (>= 0)
	double step_len;		       // finite-difference step of the expansions
	int stencil;			       // their stencil
	int neighpar;			       // order of the neighbourhood (>= 0)
	int neightype;			       // 0: within neighpar positions; 1: neighpar-th power of the graph
	int norder;			       // per-node density: 1 log-linear, 2 log-quadratic
	int nresolution;		       // cells of each node's density (>= 1)
	int nsample;			       // Monte-Carlo directions per node (>= 0)
	int nantithetic;		       // stratified antithetic radius groups per direction (>= 0)
	int skip_optimize;		       // non-zero: expand at the given x
	int gaussian;			       // non-zero: Gaussian conditionals, no correction
	int cmeanmode;			       // centre of the grids: 2 conditional mean, 3 conditional mode
	int *remap;			       // given elimination order of the free nodes, or NULL
	int stop_idx;			       // a pass covers positions stop_idx .. sub_n - 1
	Pronvek_gdens_tp **last_gdens;	       // when set: receives the density of position sub_n - 1 (caller frees)
	double *last_mean;		       // when set (with last_gdens): that position's Gaussian mean
	double *last_stdev;		       // when set (with last_gdens): its conditional standard deviation
} Pronvek_hidden_par_tp;

// Argument of Pronvek_loglFunc_wrapper: the remainder of a position's
// log-likelihood beyond its expansion d loglik(x) ~ aa + bb x - cc x^2 / 2 at
// the mode, at deviations from mean.
typedef struct {
	Pronvek_logl_tp *loglFunc;
	void *loglFunc_arg;
	int *map;			       // position -> graph node
	double *mean;			       // the approximation's mean per position (the record's sub_mean)
	double *aa;
	double *bb;
	double *cc;			       // >= 0
	double *d;			       // likelihood weight per position (the record's sub_weight)
} Pronvek_loglFunc_wrapper_arg_tp;

// The approximation record; position k is the k-th free node in elimination order.
typedef struct {
	int *map;			       // sub_n: graph node at position k
	double *sample;			       // n: the field drawn or evaluated
	double *mode;			       // n: the mode found by the set-up
	double *sub_x;			       // n (sub_n used): value minus sub_mean per position
	double *sub_mean;		       // sub_n: mean of the Gaussian approximation
	double *sub_linear;		       // sub_n: its linear term
	double *sub_weight;		       // sub_n: likelihood weight (0: no term)
	double *x_vec;			       // n: the mode, handed to the callback at set-up
	double logdens;			       // log-density of sample after a pass
	void *rng_state;		       // generator state saved at set-up
	void *rng_state_caller;		       // the caller's state, held during a pass
	Pronvek_sm_fact_tp sub_sm_fact;	       // factor of the approximation's precision, identity order
	Pronvek_graph_tp *sub_graph;	       // free nodes renumbered in elimination order
	Pronvek_Qfunc_tp *Qfunc;	       // Pronvek_Qfunc_wrapper
	Pronvek_Qfunc_wrapper_arg_tp *Qfunc_arg;
	Pronvek_logl_tp *loglFunc;	       // Pronvek_loglFunc_wrapper
	Pronvek_loglFunc_wrapper_arg_tp *loglFunc_arg;
	Pronvek_hidden_par_tp *hidden_par;     // the record's own settings
} Pronvek_hidden_problem_tp;

// A new settings record with the defaults in *hidden_par (freed by the caller). Returns 0.
int Pronvek_default_hidden_par(Pronvek_hidden_par_tp **hidden_par);

// Builds the approximation.
//   hidden_problem : out: the new record (freed with Pronvek_free_hidden), NULL
//                    when every node is fixed or on failure
//   x              : n values or NULL (zeros): start of the mode search, values of the fixed nodes
//   b, c, mean, d  : n values each or NULL (zeros; NULL mean: zero prior mean)
//   fixed_value    : n flags, non-zero = fixed; NULL: none
//   optpar         : mode-search settings or NULL (defaults)
//   hidden_par     : settings or NULL (defaults); copied
//   store          : not used (a notice is printed when given)
// Returns 0, or 4 (missing graph or Qfunc, stop_idx out of range), 9 (a
// setting out of range) or the code of the mode search, reordering, build,
// factorisation (2) or solve; every failure is reported.
int Pronvek_init_problem_hidden_store(Pronvek_hidden_problem_tp **hidden_problem, double *x, double *b, double *c,
				      double *mean, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				      char *fixed_value, double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg,
				      Pronvek_optimize_param_tp *optpar, Pronvek_hidden_par_tp *hidden_par,
				      Pronvek_store_tp *store);

// The above without a store.
int Pronvek_init_problem_hidden(Pronvek_hidden_problem_tp **hidden_problem, double *x, double *b, double *c, double *mean,
				Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, char *fixed_value,
				double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg, Pronvek_optimize_param_tp *optpar,
				Pronvek_hidden_par_tp *hidden_par);

// Releases the record and all it owns; NULL is accepted. Returns 0.
int Pronvek_free_hidden(Pronvek_hidden_problem_tp *hidden_problem);

// A Pronvek_logl_tp on positions: logll[j] = the remainder of position k's
// log-likelihood beyond its expansion at mean[k] + x[j], j < m. Returns 0.
int Pronvek_loglFunc_wrapper(double *logll, double *x, int m, int k, double *x_vec, void *arg);

// ---------------------------------------------------------------------------
// Passes (hidden-approx-pass.cpp). Only one pass may run per thread at a time;
// passes on different threads use their own work arrays.

// Draws sample (positions below stop_idx and fixed nodes unchanged) from the
// caller's generator and sets logdens to its log-density. Returns 0 or an error code (reported).
int Pronvek_sample_hidden(Pronvek_hidden_problem_tp *hidden_problem);

// logdens <- the log-density of sample. Returns 0 or an error code (reported).
int Pronvek_evaluate_hidden(Pronvek_hidden_problem_tp *hidden_problem);

// One pass, drawing (sample != 0) or evaluating; NULL gives 0. The Monte-Carlo
// points come from the generator state saved at set-up; the caller's generator
// is restored on every exit, advanced only by the draws of the field.
int Pronvek_doit_hidden(Pronvek_hidden_problem_tp *hidden_problem, int sample);

// Position i of a pass; *ldens receives its log-density.
int Pronvek_doit_hidden_i(Pronvek_hidden_problem_tp *hidden_problem, int sample, int i, double *ldens);

// The log of the unnormalised conditional density of the position in hand at
// deviation x; arg is the pass's argument record.
double Pronvek_ConditionalFunc(double x, void *arg);

// The conditional mode of position k given the positions above it into v[k]
// (the Gaussian conditional mean when the search does not converge); cmean and
// cstdev (each may be NULL) receive the Gaussian conditional moments.
int Pronvek_locate_cmode(double *v, int k, Pronvek_hidden_problem_tp *hidden_problem, double *cmean, double *cstdev);

#endif
