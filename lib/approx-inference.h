// The approximation engine's shared records and the work done for one
// hyperparameter vector: the settings record (approx-inference-param.cpp),
// the Gaussian approximation of the latent field and its log posterior
// (approx-inference-ga.cpp).
//
// The per-configuration functions take no hyperparameter argument: the caller
// writes theta into the slots of its own Pronvek_thread_id first, and the
// callbacks (precision functions, log-likelihoods) read it from there.
#ifndef PRONVEK_APPROX_INFERENCE_H
#define PRONVEK_APPROX_INFERENCE_H

#include <stdio.h>

#include "graph.h"
#include "optimize.h"
#include "problem-setup.h"

// ---------------------------------------------------------------------------
// Enumerations of the settings

// Approximation of each hidden marginal.
enum {
	Pronvek_AI_STRATEGY_GAUSSIAN = 0,
	Pronvek_AI_STRATEGY_MEANCORRECTED_GAUSSIAN = 1,
	Pronvek_AI_STRATEGY_MEANSKEWCORRECTED_GAUSSIAN = 2,
	Pronvek_AI_STRATEGY_FIT_SCGAUSSIAN = 3
};

// Derivative of log|Q + c| for the corrected marginals.
enum {
	Pronvek_AI_LINEAR_CORRECTION_OFF = 0,
	Pronvek_AI_LINEAR_CORRECTION_FAST = 1,
	Pronvek_AI_LINEAR_CORRECTION_CENTRAL_DIFFERENCE = 2
};

// Integration over the hyperparameters.
enum {
	Pronvek_AI_INT_STRATEGY_GRID = 0,
	Pronvek_AI_INT_STRATEGY_CCD = 1,
	Pronvek_AI_INT_STRATEGY_EMPIRICAL_BAYES = 2
};

// Interpolation of the log posterior of the hyperparameters.
enum {
	Pronvek_AI_INTERPOLATOR_AUTO = 0,
	Pronvek_AI_INTERPOLATOR_NEAREST = 1,
	Pronvek_AI_INTERPOLATOR_LINEAR = 2,
	Pronvek_AI_INTERPOLATOR_QUADRATIC = 3,
	Pronvek_AI_INTERPOLATOR_WEIGHTED_DISTANCE = 4,
	Pronvek_AI_INTERPOLATOR_CCD = 5,
	Pronvek_AI_INTERPOLATOR_CCD_INTEGRATE = 6,
	Pronvek_AI_INTERPOLATOR_GRIDSUM = 7,
	Pronvek_AI_INTERPOLATOR_GAUSSIAN = 8
};

// Quasi-Newton optimiser of the hyperparameter mode (DEFAULT and GSL take one path).
enum {
	Pronvek_AI_OPTIMISER_DOMIN = 1,
	Pronvek_AI_OPTIMISER_GSL = 2,
	Pronvek_AI_OPTIMISER_DEFAULT = 3
};

// ---------------------------------------------------------------------------
// The settings record (ai_par). One allocation; the streams and the correct
// flags belong to whoever set them. Shared by all threads of a run.
typedef struct {
	int strategy;			       // hidden-marginal strategy
	int fast;			       // fast mode: strategy 1 or 2 switches linear_correction OFF to FAST
	int gaussian_data;		       // every term Gaussian with identity link: one full Newton step
	int linear_correction;		       // derivative of log|Q + c|
	int n_points;			       // abscissas of the spline-corrected strategy
	double step_len;		       // finite-difference step of the expansions
	int stencil;			       // its stencil
	double cutoff;			       // local-neighbourhood cutoff of the spline-corrected strategy
	FILE *fp_log;			       // progress log, or NULL
	FILE *fp_hyperparam;		       // trace of the hyperparameter search, or NULL
	int int_strategy;		       // integration over the hyperparameters
	double f0;			       // CCD scale
	double dz;			       // grid step
	double diff_log_dens;		       // grid limit below the mode's log-density
	int skip_configurations;	       // grid: skip beyond a configuration under the limit
	int adjust_weights;		       // grid: adjust the integration weights
	int gradient_forward_finite_difference;	// 1 forward, else central differences
	int hessian_forward_finite_difference;	// likewise for the Hessian
	double gradient_finite_difference_step_len;
	double hessian_finite_difference_step_len;
	int hessian_force_diagonal;
	int compute_nparam_eff;
	int do_MC_error_check;		       // 0 off; > 0 default samples; < 0 minus the sample count
	int interpolator;
	int optimiser;
	int restart;			       // further runs of the optimiser (negative: 0)
	double domin_epsx;
	double domin_epsg;
	double domin_epsf;
	double gsl_tol;
	double gsl_epsg;
	double gsl_epsf;
	double gsl_epsx;
	double gsl_step_size;
	double abserr_func;		       // tolerance of the latent mode search
	double abserr_step;		       // printed only
	FILE *optpar_fp;		       // log of the latent mode search, or NULL
	double optpar_nr_step_factor;	       // negative: minus it for a thread's first approximation, then 1
	int mode_known;			       // the initial hyperparameters are the mode
	double cpo_req_diff_logdens;
	int stupid_search_mode;
	int stupid_search_max_iter;
	double stupid_search_factor;
	int cpo_manual;
	int numint_maxfeval;
	double numint_relerr;
	double numint_abserr;
	double cmin;			       // lower bound of each term's curvature
	char *correct;			       // nodes of the Laplace correction, or NULL (off)
	double correct_factor;
	double correct_strategy;	       // hidden-marginal strategy of the corrected nodes, as a double
	int correct_verbose;
} Pronvek_ai_param_tp;

// A new record with the defaults in *ai_par (released with Free). Returns 0.
int Pronvek_default_ai_param(Pronvek_ai_param_tp **ai_par);

// Writes the record in readable form to fp (stdout when NULL); nothing for a
// NULL record. Returns 0.
int Pronvek_print_ai_param(FILE *fp, Pronvek_ai_param_tp *ai_par);

// ---------------------------------------------------------------------------
// The approximation store of one hyperparameter vector: reordering store,
// latent mode, current problem, expansion terms and lazily built caches. The
// caller allocates it zero-filled.
//
// Stand-in: declared only; the record's layout, its copy and its release come
// with the per-configuration engine work that fills it.
typedef struct Pronvek_ai_store_st Pronvek_ai_store_tp;

// ---------------------------------------------------------------------------
// Gaussian approximation at one hyperparameter vector (approx-inference-ga.cpp)

// Damped Newton-Raphson over the expansions of the terms, each iteration a
// new GMRF problem; on failure one retry with half the step factor, twice the
// iterations and a trust region that inflates the diagonal of the prior.
//   problem     : out: the approximation (its mean_constr is the mode), NULL
//                 for an empty graph; freed by the caller
//   x           : start and fixed values; overwritten by the retry with the
//                 modes of accepted inner solves; NULL: zeros
//   b, c, mean, d : prior linear term, diagonal addition, mean, likelihood
//                 weights; n values each or NULL (zeros)
//   cmin        : lower bound of every term's curvature
//   optpar      : mode-search settings (required): fp, nr_abserr, max_iter,
//                 step_len, stencil, nr_step_factor
//   blockupdate_par : handed to the inner solves only
//   store       : reordering store of every set-up, or NULL
//   loglik_const, approx_b, approx_c : out (n each, or NULL): the constant
//                 terms of the expansions and the linear term and diagonal of
//                 the last set-up
//   gaussian_data : every term exactly quadratic: one full step
//   trial_mode  : 0 from every outside caller (a failure leads to the retry);
//                 2 for the inner solves of the retry (a failure returns 12
//                 without a report)
// Returns 0, 12 when no approximation was found (*problem NULL), or the code
// of a failed set-up.
int Pronvek_init_GMRF_approximation_store__intern(Pronvek_problem_tp **problem, double *x, double *b, double *c,
						  double *mean, double *d, double cmin, Pronvek_logl_tp *loglFunc,
						  void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph,
						  Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr,
						  Pronvek_optimize_param_tp *optpar,
						  Pronvek_blockupdate_param_tp *blockupdate_par, Pronvek_store_tp *store,
						  double *loglik_const, double *approx_b, double *approx_c,
						  int gaussian_data, int trial_mode);

// ---------------------------------------------------------------------------
// Log posterior of the latent field (approx-inference-ga.cpp); no normalising
// constant, no log-determinant.

// *logdens = -1/2 z^T Q z - 1/2 sum c_i z_i^2 + b^T x + sum_{i in D} d_i l_i(x_i)
// - 1/2 P(x), z = x - mean, D the non-fixed nodes with d_i != 0, P the
// weighted squared residual of soft constraints. b, c, mean, d, fixed_value,
// constr may be NULL. Returns 0 or an error code (reported; *logdens unwritten).
int Pronvek_ai_log_posterior(double *logdens, double *x, double *b, double *c, double *mean, double *d,
			     Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph,
			     Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr);

// The log posterior along the line x_mode + t del, restricted to the nodes of
// subgraph (required; its mother index names nodes of graph).
//   logdens NULL: set-up; the calling thread keeps the quadratic and linear
//                 coefficients of the prior part along del (x_mode, del, b,
//                 c, mean, graph, Qfunc, Qfunc_arg read)
//   otherwise   : *logdens = -1/2 t^2 quadratic + t linear + the weighted
//                 log-likelihood of the sub-graph's data nodes at x - 1/2 P(x)
// fixed_value and ai_store are not used. Returns 0 or an error code.
int Pronvek_ai_log_posterior_restricted(double *logdens, double *x, double *x_mode, double *del, double *b, double *c,
					double t, double *mean, double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg,
					char *fixed_value, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
					void *Qfunc_arg, Pronvek_constr_tp *constr, Pronvek_graph_tp *subgraph,
					Pronvek_ai_store_tp *ai_store);

#endif
