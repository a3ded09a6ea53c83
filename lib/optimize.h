// The mode of the latent field under independent log-likelihood terms and the
// Gaussian approximation there.
//
// A log-likelihood term is a Pronvek_logl_tp callback. Its second-order
// expansion around a point comes from central differences (3, 5, 7 or 9
// points) or from the callback's own derivatives. The mode of
//     -1/2 x^T (Q + diag c) x + b^T x + sum_i d_i loglik_i(x_i)
// (plus the prior mean, the fixed nodes and the linear constraints) is found
// by Newton-Raphson (optimize.cpp) or by conjugate gradients with a Newton
// line search (optimize-cg.cpp); the Gaussian approximation replaces every
// term by its expansion at the mode and sets up the resulting GMRF problem.
#ifndef PRONVEK_OPTIMIZE_H
#define PRONVEK_OPTIMIZE_H

#include <stdio.h>

#include "graph.h"
#include "problem-setup.h"

// ---------------------------------------------------------------------------
// The log-likelihood callback.
//
// int logl(double *logll, double *x, int m, int idx, double *x_vec, void *arg):
//   m > 0 : logll[k] = log-likelihood of observation (node) idx at x[k],
//           k = 0..m-1; -DBL_MAX where the value is impossible for the data.
//           x_vec is the whole latent vector (full-graph indexing) or NULL.
//   m < 0 : logll[k] = P(Y <= y_idx) at x[k], k = 0..-m-1, for a callback that
//           offers the distribution function.
//   m == 0: computes nothing and returns its capability code.
// The result of a call with m != 0 is not looked at. The callback is called
// from several threads at once and reads its hyperparameters from the slot of
// the calling thread's Pronvek_thread_id.
typedef int Pronvek_logl_tp(double *logll, double *x, int m, int idx, double *x_vec, void *arg);

// Capability codes (answers to m == 0); 0 means values only.
//   CDF_EXACT  : m < 0 gives the distribution function.
//   CDF_APPROX : m < 0 gives an approximate distribution function, and m = 3
//                at three equal points writes value, first and second
//                derivative into logll[0..2].
//   DERIVATIVES: m = 3 at three equal points gives value and both derivatives.
#define PRONVEK_LOGL_CDF_EXACT 135792469
#define PRONVEK_LOGL_CDF_APPROX 135792468
#define PRONVEK_LOGL_DERIVATIVES 135792467

// ---------------------------------------------------------------------------
// Second-order expansion (optimize-expand.cpp)

// Value f, first derivative df and second derivative ddf of the log-likelihood
// of node idx at x0 (all three required).
//   step_len : NULL, 0 or NaN: the default step eps^(2/7); > 0: that step;
//              < 0: 3-point formulae with h = -step from three single-point
//              calls, whatever the stencil and the capability
//   stencil  : NULL (5) or 3, 5, 7, 9
// A positive or default step h is the least one: a wide term, |f''| below
// |f| / 16 at h, is differenced again with h sqrt(|f| / |f''|) until that
// settles (at most six calls), so the values' rounding stays as small a
// share of f'' as for a unit-scale term.
// A callback answering PRONVEK_LOGL_DERIVATIVES or PRONVEK_LOGL_CDF_APPROX
// (and a step that is not negative) gives its own derivatives.
// Returns 0, or 4 (reported) for another stencil on the numerical path; the
// outputs are then not written.
int Pronvek_2order_approx_core(double *f, double *df, double *ddf, double x0, int idx, double *x_vec,
			       Pronvek_logl_tp *loglFunc, void *loglFunc_arg, double *step_len, int *stencil);

// d loglik(x) ~ a + b x - c x^2 / 2 around x0: a = d (f - x0 f' + x0^2 f''/2),
// b = d (f' - x0 f''), c = -d f''. Any output may be NULL. An exact zero (or
// NaN) weight d gives zeros without any callback call. Returns 0, or the
// code of the core (the outputs then 0).
int Pronvek_2order_approx(double *a, double *b, double *c, double d, double x0, int idx, double *x_vec,
			  Pronvek_logl_tp *loglFunc, void *loglFunc_arg, double *step_len, int *stencil);

// Raises the curvature c of the expansion a + b x - c x^2 / 2 at x0 to floor
// when it is below (a NaN c stays), keeping the value and the slope at x0: the
// quadratic loses (floor - c) (x - x0)^2 / 2. A Newton iteration over such
// quadratics then stops at a true mode, and a Laplace value built on them is
// taken there. a may be NULL. Returns 1 when c was raised, else 0.
int Pronvek_2order_floor(double *a, double *b, double *c, double x0, double floor);

// The weighted value and derivatives: a = d f, b = d f', c = d f'' (the sign
// of the curvature kept). Zero weight, NULL outputs and return as above.
int Pronvek_2order_taylor(double *a, double *b, double *c, double d, double x0, int idx, double *x_vec,
			  Pronvek_logl_tp *loglFunc, void *loglFunc_arg, double *step_len, int *stencil);

// ---------------------------------------------------------------------------
// Mode search (optimize.cpp, optimize-cg.cpp)

// Settings of a mode search.
typedef struct {
	FILE *fp;			       // log stream, or NULL
	int opt_type;			       // 0 CG, 1 Newton-Raphson, 2 CG after a warm start, 3 NR after a warm start
	int cg_directions;		       // earlier directions the CG direction is made conjugate to
	int cg_restart;			       // restart period of the CG search (below 1 read as 1)
	int max_linesearch_iter;	       // iteration limit of the line search
	double nr_abserr;		       // tolerance on the rms Newton step; stopping tolerance of the line search
	int max_iter;			       // iteration limit of either search
	int fixed_iter;			       // > 0: exactly this many iterations, no tolerance test
	double cg_abserr;		       // tolerance on the rms change of x per CG iteration
	double step_len;		       // finite-difference step of the expansions
	int stencil;			       // finite-difference stencil of the expansions
	double nr_step_factor;		       // iteration k moves min(1, k factor) of the step; <= 0 or NaN: 1
} Pronvek_optimize_param_tp;

// Working record of one search, on the free nodes (sub_n of them).
typedef struct {
	int *map;			       // sub_n: free node -> full node
	double *mode;			       // sub_n: current values
	double *b;			       // sub_n: linear term (mean, fixed nodes, soft constraints included)
	double *d;			       // sub_n: likelihood weights
	double *x_vec;			       // n: the whole latent vector, free nodes kept equal to mode
	Pronvek_graph_tp *sub_graph;	       // graph of the free nodes
	Pronvek_Qfunc_tp *Qfunc;	       // Pronvek_Qfunc_wrapper
	Pronvek_Qfunc_wrapper_arg_tp *Qfunc_arg;	// its record; its c holds the given diagonal on return
	Pronvek_constr_tp *constr;	       // constraints restated on the free nodes, or NULL
	Pronvek_logl_tp *loglFunc;
	void *loglFunc_arg;
	Pronvek_optimize_param_tp *optpar;
} Pronvek_optimize_problem_tp;

// A new settings record with the defaults in *optpar (freed by the caller with Free). Returns 0.
int Pronvek_default_optimize_param(Pronvek_optimize_param_tp **optpar);

// Sets the calling thread's store switches: with a store, use its sub-graph
// when it has one, else store the one computed; NULL: neither. Returns 0.
int Pronvek_optimize_set_store_flags(Pronvek_store_tp *store);

// Moves x (n = graph->n values) to the mode on the free nodes; the fixed nodes
// keep their values.
//   x          : in the start values and the fixed values, out the mode
//   b, c, mean, d : n values each or NULL (zeros; NULL mean: zero mean)
//   fixed_value: n flags, non-zero = fixed; NULL: none
//   constr     : constraints or NULL (only with opt_type 1 or 3)
//   optpar     : settings, NULL for the defaults
//   store      : reuse store or NULL; a search must not share it with another
// Returns 0 or an error code (9 bad opt_type or constraints with CG, 12, 13,
// 14, or that of a failed problem set-up), reported; on error x is unchanged.
int Pronvek_optimize_store(double *x, double *b, double *c, double *mean, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
			   void *Qfunc_arg, char *fixed_value, Pronvek_constr_tp *constr, double *d,
			   Pronvek_logl_tp *loglFunc, void *loglFunc_arg, Pronvek_optimize_param_tp *optpar,
			   Pronvek_store_tp *store);

// Pronvek_optimize_store without a store; a failure is reported once more.
int Pronvek_optimize(double *x, double *b, double *c, double *mean, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
		     void *Qfunc_arg, char *fixed_value, Pronvek_constr_tp *constr, double *d, Pronvek_logl_tp *loglFunc,
		     void *loglFunc_arg, Pronvek_optimize_param_tp *optpar);

// Newton-Raphson search on the working record. Returns 0, 12 (limit reached,
// not reported) or the code of a failed problem set-up.
int Pronvek_optimize3(Pronvek_optimize_problem_tp *opt_problem, Pronvek_store_tp *store);

// Conjugate-gradient search on the working record (the store is not used).
// Returns 0, 13 (limit reached, not reported) or 14 (line search, reported).
int Pronvek_optimize2(Pronvek_optimize_problem_tp *opt_problem, Pronvek_store_tp *store);

// Newton line search that moves mode along dir. Returns 0 or 14 (reported).
int Pronvek_linesearch(Pronvek_optimize_problem_tp *opt_problem, double *dir);

// The objective F(mode + t dir) (F(mode) for t = 0, dir then unread); writes
// the point into x_vec, mode unchanged.
double Pronvek_linesearch_func(double *dir, Pronvek_optimize_problem_tp *opt_problem, double t);

// p <- p - (p^T Q u / u^T Q u) u when u^T Q u > 0 and p^T Q u != 0. Returns 0.
int Pronvek_Qadjust(double *p, double *u, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg);

// ---------------------------------------------------------------------------
// Gaussian approximation at the mode (optimize.cpp)

// Settings of the approximation (shared with the block update).
typedef struct {
	int skip_optimize;		       // non-zero: expand at the given x
	FILE *fp;			       // acceptance report of the block update, or NULL
	double step_len;		       // finite-difference step of the expansions at the mode
	int stencil;			       // their stencil
} Pronvek_blockupdate_param_tp;

// A new record with the defaults in *blockupdate_par (freed by the caller).
// Returns 0, or 4 for a NULL argument.
int Pronvek_default_blockupdate_param(Pronvek_blockupdate_param_tp **blockupdate_par);

// The GMRF problem of the Gaussian approximation: prior N(mean, (Q + diag c)^-1)
// with linear term b, times the expansions of the terms at the mode
// (b'_k = b_k + beta_k - gamma_k mean_k, c'_k = c_k + max(gamma_k, 0)).
//   problem : out: a new problem (NULL for an empty graph), freed by the caller
//   x       : read only: start of the search, expansion point with
//             skip_optimize, fixed values; NULL: zeros
//   b, c, mean, d : n values or NULL (zeros)
//   optpar, blockupdate_par : NULL for the defaults
// Returns 0 or an error code (4 for a missing problem, graph or Qfunc).
int Pronvek_init_GMRF_approximation_store(Pronvek_problem_tp **problem, double *x, double *b, double *c, double *mean,
					  double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value,
					  Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
					  Pronvek_constr_tp *constr, Pronvek_optimize_param_tp *optpar,
					  Pronvek_blockupdate_param_tp *blockupdate_par, Pronvek_store_tp *store);

// The above without a store; a failure is reported once more.
int Pronvek_init_GMRF_approximation(Pronvek_problem_tp **problem, double *x, double *b, double *c, double *mean, double *d,
				    Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph,
				    Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr,
				    Pronvek_optimize_param_tp *optpar, Pronvek_blockupdate_param_tp *blockupdate_par);

#endif
