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

// The printed name of an optimiser code: "domin-BFGS", "GSL-BFGS2", "DEFAULT
// METHOD", or "unknown!!!" for any other code.
const char *Pronvek_ai_optimiser_name(int optimiser);

// ---------------------------------------------------------------------------
// The approximation store of one hyperparameter vector: reordering store,
// latent mode, current problem, expansion terms and lazily built caches. The
// caller allocates it zero-filled. Its layout is below.
typedef struct Pronvek_ai_store_st Pronvek_ai_store_tp;

// ---------------------------------------------------------------------------
// Gaussian approximation at one hyperparameter vector (approx-inference-ga.cpp)

// Damped Newton-Raphson over the expansions of the terms, each iteration a
// new GMRF problem, and once it has converged one more set-up at the last
// iterate, so that the approximation is that at the mode (not at the point
// one step before it); on failure one retry with half the step factor, twice
// the iterations and a trust region that inflates the diagonal of the prior.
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
//                 the last set-up (the one at the mode)
//   gaussian_data : every term exactly quadratic: one full step; the constant
//                 terms are then those that make the set-up's quadratics meet
//                 the terms at the mode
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

// ===========================================================================
// Shared records of the engine's work per configuration and of its results,
// and the functions on one approximation store: its copy and release
// (approx-inference-store.cpp), conditional-mean updates
// (approx-inference-cmean.cpp), the effective number of parameters and the
// Monte Carlo check of the expansions (approx-inference-neff.cpp), and the
// marginals of linear combinations (approx-inference-lincomb.cpp).

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "density.h"
#include "lincomb.h"

// Marker of a store's neff that has not been computed.
#define PRONVEK_AI_NEFF_UNKNOWN (-1.23456789)

struct Pronvek_ai_store_st {
	Pronvek_store_tp *store;	       // reordering store of the problem set-ups
	double *mode;			       // n: mode of the latent field, start of the next search
	Pronvek_problem_tp *problem;	       // the current Gaussian approximation
	double *loglik_const;		       // n: constant terms of the expansions
	double *approx_b;		       // n: linear term of the approximation
	double *approx_c;		       // n: diagonal addition of the approximation
	int nd;				       // nodes with a non-zero likelihood weight (NaN counts)
	int *d_idx;			       // nd: those nodes, ascending
	double *stdev;			       // n: marginal standard deviations
	double *correction_term;	       // n: mean-correction coefficients, by data node
	double *derivative3;		       // n: weighted third derivatives, by data node
	int *correction_idx;		       // n entries, correction_n used: the nodes of the two above
	int correction_n;		       // meaningful only while correction_idx is set
	double neff;			       // effective number of parameters, or PRONVEK_AI_NEFF_UNKNOWN
};

// Stored configurations of one thread; the layout comes with the
// configuration store.
typedef struct Pronvek_config_set_st Pronvek_config_set_tp;

// The engine's extra outputs, allocated zero-filled by the caller.
typedef struct {
	int nhyper;
	double *cov_m;			       // nhyper^2: covariance of theta at the mode
	double *eigenvalues;		       // nhyper: eigenvalues of that covariance
	double *eigenvectors;		       // nhyper^2: (i, j) at i + nhyper j, column j for eigenvalue j
	double *stdev_corr_pos;		       // nhyper, or NULL
	double *stdev_corr_neg;		       // nhyper, or NULL
	double log_posterior_mode;
	double wall_clock[4];		       // seconds spent in the four phases
	int len_reordering;
	int *reordering;		       // len_reordering
	int compute_corr_lin;		       // set by the caller: non-zero asks for corr_lin and cov_lin
	double *corr_lin;		       // nlin^2
	double *cov_lin;		       // nlin^2
	int mode_status;
	int mode_search;		       // 0: the mode search met its tolerances; else PRONVEK_MODE_SEARCH_* bits
	Pronvek_config_set_tp **configs;       // one entry per thread number, or NULL: none stored
} Pronvek_ai_misc_output_tp;

// Why a hyperparameter mode search stopped short (bits of one code).
#define PRONVEK_MODE_SEARCH_NUMERICAL_LIMIT 1 // an iteration of the minimiser made no progress
#define PRONVEK_MODE_SEARCH_ITERATION_LIMIT 2
#define PRONVEK_MODE_SEARCH_LOCAL_SEARCH 4    // the driver's fall-back local search ran

// The words for the PRONVEK_MODE_SEARCH_* bits of code ("numerical limit",
// "iteration limit", "local search"), comma separated, into buf (len bytes).
void Pronvek_mode_search_text(char *buf, size_t len, int code);

// CPO and PIT: per node NULL or an array of values.
typedef struct {
	int n;
	double **value;			       // n: CPO
	double mean;
	double geo_mean;
	double **pit;			       // n
	double **failure;		       // n
} Pronvek_ai_cpo_tp;

// Predictive ordinates: per node NULL or an array of values.
typedef struct {
	int n;
	double **value;			       // n
} Pronvek_ai_po_tp;

// Argument record of the hyperparameter-marginal integrand.
typedef struct {
	int nhyper;
	int fixed_idx;			       // coordinate held fixed, or -1
	int n_points;
	int log_result;			       // non-zero: the log density, else its exponential
	double *points_z;		       // n_points x nhyper, one row per point
	double *points_log_dens;	       // n_points
	double fixed_theta;		       // value of the fixed coordinate
	double *theta_mode;
	gsl_vector *sqrt_eigen_values;
	gsl_matrix *eigenvectors;
	double scale;
	double *stdev_corr_pos;
	double *stdev_corr_neg;
	double *work_z;			       // nhyper
	double *work_theta;		       // nhyper
	int interpolator;
} Pronvek_ai_integrator_arg_tp;


// ---------------------------------------------------------------------------
// The approximation store (approx-inference-store.cpp)

// A new store (NULL for NULL), released with Pronvek_free_ai_store. n is the
// node count of the source's problem (0 without one), nd the source's nd.
// The copy holds a copy of the reordering store (Pronvek_duplicate_store with
// the same skeleton and copy_pointers) and of the problem
// (Pronvek_duplicate_problem with skeleton); nd, correction_n and neff; mode
// and d_idx when present; and, only when skeleton is 0, loglik_const,
// approx_b, approx_c, stdev, correction_term, derivative3 and correction_idx
// when present. Every other field is NULL or 0. The two halves of the copy run
// as two parallel sections; the source must not change meanwhile.
Pronvek_ai_store_tp *Pronvek_duplicate_ai_store(Pronvek_ai_store_tp *ai_store, int skeleton, int copy_pointers);

// Releases the store, its reordering store, its problem and all its arrays.
// NULL is accepted. Returns 0.
int Pronvek_free_ai_store(Pronvek_ai_store_tp *ai_store);

// Releases the mean-correction cache (correction_term, derivative3,
// correction_idx) and sets correction_n to 0 with it. NULL is accepted.
// Returns 0.
int Pronvek_ai_store_free_correction(Pronvek_ai_store_tp *ai_store);

// ---------------------------------------------------------------------------
// Conditional-mean updates (approx-inference-cmean.cpp)

// The mean of the Gaussian approximation given its constraints A x = e and
// x_idx = evalue, from the factorisation and the constraint matrices (one
// sparse solve, no new factorisation).
//   cmean       : out, n values
//   problem     : factorised, without fixed nodes; its aqat_inv_m, (A Q^-1
//                 A^T)^-1, is built on first use (inside the critical section)
//   idx         : a node of the problem
//   covariances : NULL, or out: a new array (the caller frees it) of the
//                 covariances of every node with x_idx under the constraints
// A constrained variance of x_idx that is not positive gives a warning on
// standard error and the inverse 2^-511 in its place.
// Returns 0; 21 for fixed nodes, a missing constraint residual or a NaN
// constrained variance; the code of a failed solve or inversion (reported).
// Nothing is written on failure.
int Pronvek_ai_update_conditional_mean2(double *cmean, Pronvek_problem_tp *problem, int idx, double **covariances,
					double evalue);

// As Pronvek_ai_update_conditional_mean2, the covariances into cov (n values
// of the caller, or NULL), which a failure may leave overwritten.
int Pronvek_ai_update_conditional_mean2_into(double *cmean, Pronvek_problem_tp *problem, int idx, double *cov,
					     double evalue);

// Brings the constraint matrices and the constrained mean of a problem up to
// date after the unit row of node L (with its right-hand side) has been
// appended as the last row of its restated constraints, reusing Q^-1 a_k of
// the earlier rows: one sparse solve, then qi_at_m, l_aqat_m, logdet_aqat,
// constr_m, sub_constr_value, sub_mean_constr and mean_constr; aqat_inv_m,
// made for the earlier rows, is released.
//   graph       : the full graph (its n sizes the covariances)
//   constr      : must be the problem's sub_constr
//   covariances : NULL, or out: a new array over the full graph of the
//                 covariances with x_L under the earlier rows (0 at fixed nodes)
// Returns 0; 21 for another constraint record, 4 for a fixed L; the code of a
// failed solve (17 for a singular A Q^-1 A^T [+ S]), reported.
int Pronvek_ai_update_conditional_mean(Pronvek_problem_tp **problem, Pronvek_graph_tp *graph, Pronvek_constr_tp *constr,
				       double **covariances, int L);

// ---------------------------------------------------------------------------
// Diagnostics of one approximation (approx-inference-neff.cpp)

// The effective number of parameters sub_n - nc - T, T the sum over the
// stored pairs of the sub-graph (diagonal and neighbours) of (Q + diag c)_ij
// Sigma_ij, Sigma the problem's partial inverse; neff_relative is that over
// sub_n - nc. Either output may be NULL.
//   c : the prior's diagonal addition, n values, or NULL (zeros)
// Returns 0, or 21 ("Condition `cov' is not TRUE") when a diagonal element of
// the partial inverse is missing; nothing is written then.
int Pronvek_ai_nparam_eff(double *neff, double *neff_relative, Pronvek_problem_tp *problem, double *c,
			  Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg);

// Result of the Monte Carlo check: the error of the expansions per data node.
typedef struct {
	double mean;			       // mean over the samples
	double sd;			       // its standard deviation, scaled by q_t / q_z; NaN for one sample
	double quantile_low;		       // 2.5 % order statistic
	double quantile_high;		       // 97.5 % order statistic
	double total;			       // number of data nodes times mean
} Pronvek_ai_mc_error_tp;

// Draws N samples of the problem (N = -nsim for nsim < 0, else 1000) and
// compares, at the data nodes (free nodes with d_i != 0), the second-order
// expansion of d_i l_i around mean_constr with d_i l_i at the sampled values.
// Prints "ndata %d\n" to standard output; without data nodes every result is
// 0. Overwrites the problem's sample and uses the thread's generator.
// Returns 0, or the code of a failed expansion or sample (reported; the
// results are then not written).
int Pronvek_ai_do_MC_error_check(Pronvek_ai_mc_error_tp *result, Pronvek_problem_tp *problem, double *d,
				 Pronvek_logl_tp *loglFunc, void *loglFunc_arg, int nsim);

// ---------------------------------------------------------------------------
// Linear combinations (approx-inference-lincomb.cpp)

// The Gaussian marginal of each linear combination a^T x under the store's
// approximation: mean sum_j w_j node_means[idx_j], variance a^T Sigma a with
// the reduction by the constraints (at least DBL_EPSILON).
//   dens       : out: a new array of nlin new densities
//   cross      : NULL, or out: a new nlin x nlin covariance matrix; only with
//                the supernodal solver (otherwise a notice is printed and
//                *cross set to NULL)
//   Alin       : nlin combinations; their caches (entry T thread number +
//                Pronvek_thread_id) keep the reach of each solve in the factor
//                for later calls on the same reordering
//   ai_store   : its problem is read (factorisation, mean_constr, constraints)
//   node_means : n values
// Returns 0; 1 for nlin < 1 (nothing written); 21 for a store without a
// problem, a combination outside the graph or a thread slot beyond the cache.
int Pronvek_ai_compute_lincomb(Pronvek_density_tp ***dens, double **cross, int nlin, Pronvek_lc_tp **Alin,
			       Pronvek_ai_store_tp *ai_store, double *node_means);

// ===========================================================================
// Standardised hyperparameter coordinates and grid configurations
// (approx-inference-config.cpp).

#include "hash.h"

// theta = theta_mode + V diag(1 / s) z, V the eigenvectors (column j for
// eigenvalue j) and s the square roots of the eigenvalues of the Hessian of
// minus the log posterior at the mode.
//   theta : out, nhyper values
//   theta_mode, z : nhyper values each
// Returns 0; 9 when an entry of s is not positive (theta unwritten). Nothing
// is written for nhyper <= 0.
int Pronvek_ai_z2theta(double *theta, int nhyper, double *theta_mode, double *z, gsl_vector *sqrt_eigen_values,
		       gsl_matrix *eigen_vectors);

// The inverse map: z = diag(s) V^T (theta - theta_mode).
//   z : out, nhyper values
// Returns 0. Nothing is written for nhyper <= 0.
int Pronvek_ai_theta2z(double *z, int nhyper, double *theta_mode, double *theta, gsl_vector *sqrt_eigen_values,
		       gsl_matrix *eigen_vectors);

// The key of the grid configuration iz (nhyper steps): " %2d" of each step,
// concatenated, in a new string sized for its length (the empty string for
// nhyper <= 0). The caller frees it, or the skip map once it holds it.
char *Pronvek_ai_tag(int *iz, int nhyper);

// Marks in map (key -> 1.0) every configuration that follows configuration k
// in the enumeration and lies further out in the same orthant as iz.
//   k     : number of the configuration just evaluated, 0 .. nconfig - 1
//   iz    : its steps; izz its counter digits (nhyper each, read only)
//   len   : digits per axis; kmax the positive steps per axis (digit v is the
//           step v for v <= kmax, else kmax - v)
// The enumeration runs the last digit fastest. Keys already in the map are
// not inserted again. Returns 0.
int Pronvek_ai_skip_configurations(map_strd *map, int k, int *iz, int *izz, int *len, int *kmax, int nconfig,
				   int nhyper);

// Sets the dimension of the pool points that Pronvek_pool_cmp compares: the
// pool's nhyper for the duration of its sort, -1 otherwise.
void Pronvek_pool_set_nhyper(int nhyper);

// qsort comparator of two pool points of nhyper signed bytes (step counts):
// the shorter squared length first, then lexicographic; 0 for equal points.
// Returns 21 (reported) when no dimension is set.
int Pronvek_pool_cmp(const void *a, const void *b);

// The same order on points of nhyper Pronvek_ai_pool_step_tp steps, the
// pool's own rows.
int Pronvek_pool_cmp_wide(const void *a, const void *b);

// One evaluated configuration. Entry arrays follow i_idx, j_idx of its set.
typedef struct {
	double log_post;		       // log posterior plus the log of the integration weight
	double log_post_unweighted;	       // log posterior
	double *theta;			       // ntheta, or NULL for ntheta 0
	double *mean;			       // n: mode of the approximation (mean_constr)
	double *node_means;		       // n: marginal means, as passed
	double *node_skewness;		       // n: marginal skewness, as passed (NaN where none)
	double *Q;			       // nz: precision of the approximation
	double *Qinv;			       // nz: stored partial inverse, NaN where not stored
} Pronvek_config_tp;

// The configurations stored by one thread, on the problem's sub-graph.
struct Pronvek_config_set_st {
	int n;				       // nodes of the sub-graph
	int nz;				       // entries of the upper triangle with the diagonal
	int ntheta;
	int *i_idx;			       // nz: per node i, (i, i) then (i, j) for neighbours j > i
	int *j_idx;			       // nz
	int nconfig;
	Pronvek_graph_tp *graph;	       // copy of the sub-graph
	Pronvek_constr_tp *constr;	       // copy of the constraints on it, or NULL
	Pronvek_config_tp **configs;	       // nconfig
};

// Appends one configuration to the set of the calling thread (entry
// omp_get_thread_num() of misc_output->configs, made at its first use from
// the problem's sub-graph and constraints); nothing when misc_output or its
// configs is NULL.
//   theta         : ntheta values (copied when ntheta > 0)
//   node_means, node_skewness : n values each (copied), n the sub-graph size
//   problem       : its tabulated precision, mean_constr and partial inverse
//                   are read
// Each thread writes only its own entry, so threads may store at once.
// Returns 0.
int Pronvek_ai_store_config(Pronvek_ai_misc_output_tp *misc_output, int ntheta, double *theta, double *node_means,
			    double *node_skewness, Pronvek_problem_tp *problem, double log_post,
			    double log_post_unweighted);

// Releases a set with its configurations, graph and constraints. NULL is
// accepted. Returns 0.
int Pronvek_free_config_set(Pronvek_config_set_tp *set);

// ===========================================================================
// Node marginals (approx-inference-marginal.cpp), CPO, PIT, predictive
// ordinates and DIC (approx-inference-cpo.cpp) and the log marginal posterior
// of the hyperparameters at one point (approx-inference-objective.cpp).

// Per-run cache of the node marginals: the local neighbourhood of each node,
// chosen at the first configuration that needs it and reused afterwards.
typedef struct {
	int n;				       // number of latent nodes
	Pronvek_graph_tp **subgraphs;	       // n: NULL until computed
} Pronvek_marginal_hidden_store_tp;

// Releases every stored sub-graph, the array and the record. NULL is
// accepted. Returns 0.
int Pronvek_free_marginal_hidden_store(Pronvek_marginal_hidden_store_tp *mh_store);

// Computes, once per problem, the partial inverse of the store's problem on
// the diagonal and the neighbour pairs, and replaces stdev by the square roots
// of its diagonal (0 where not stored). Nothing for a NULL store, a store
// without a problem or a problem that already holds its inverse.
// Returns 0, or the code of a failed inversion (reported).
int Pronvek_ai_add_Qinv_to_ai_store(Pronvek_ai_store_tp *ai_store);

// The posterior marginal of node idx for the hyperparameters in the calling
// thread's slots, under ai_par->strategy (Gaussian, mean-corrected Gaussian,
// mean-skew-corrected skew-normal, spline-corrected Gaussian).
//   density     : out: a new density; NULL for a fixed node
//   cpo_density : NULL, or out: the node's leave-one-out density (NULL when
//                 it cannot be formed; bit 0 of its flags marks the robust
//                 second attempt)
//   x ... constr: as for Pronvek_ai_marginal_hyperparam; fixed_value only with
//                 the Gaussian strategy
//   ai_par      : settings, NULL for defaults
//   ai_store    : the approximation of theta (built when it has no problem);
//                 NULL: a temporary store
//   mh_store    : per-run sub-graph cache (required by the strategies that
//                 use a local neighbourhood)
// Returns 0 or an error code (reported).
int Pronvek_ai_marginal_hidden(Pronvek_density_tp **density, Pronvek_density_tp **cpo_density, int idx, double *x,
			       double *b, double *c, double *mean, double *d, Pronvek_logl_tp *loglFunc,
			       void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
			       void *Qfunc_arg, Pronvek_constr_tp *constr, Pronvek_ai_param_tp *ai_par,
			       Pronvek_ai_store_tp *ai_store, Pronvek_marginal_hidden_store_tp *mh_store);

// Pronvek_ai_marginal_hidden with, when given is not NULL, the sums of the
// fast mean correction of node idx (given[0], given[1]) as
// Pronvek_ai_fast_correction_sums formed them; they are used only where the
// node would form them itself from the columns of Q^-1 (no constraints).
int Pronvek_ai_marginal_hidden_given(Pronvek_density_tp **density, Pronvek_density_tp **cpo_density, int idx,
				     double *x, double *b, double *c, double *mean, double *d, Pronvek_logl_tp *loglFunc,
				     void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph,
				     Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr,
				     Pronvek_ai_param_tp *ai_par, Pronvek_ai_store_tp *ai_store,
				     Pronvek_marginal_hidden_store_tp *mh_store, const double *given);

// A node marginal as one configuration holds it until the mixing. A Gaussian
// or skew-normal marginal without tables (what the node work makes) is kept
// as the arguments of its creation routine, which rebuilds the record bit for
// bit where it is read; any other record is kept as it is.
typedef struct {
	union {
		// kind 1: mean, stdev, std_mean, std_stdev; kind 2: std_mean,
		// std_stdev, xi, omega, alpha
		double par[5];
		Pronvek_density_tp *record;    // held == 3: owned
	};
	unsigned char held;		       // 0: none; 1, 2: the kind held by par; 3: record
	unsigned char flags;		       // the record's flags
} Pronvek_ai_node_dens_tp;

// Holds *density in entry e (whatever e held before is released) and takes
// the record over: a kind-1 or kind-2 record without tables is freed and kept
// by its parameters, any other kept itself. *density is set to NULL. NULL
// *density empties the entry. Returns 0.
int Pronvek_ai_node_dens_hold(Pronvek_ai_node_dens_tp *e, Pronvek_density_tp **density);

// The record of entry e into *density: for parameters a new record made by the
// creation routine (*made 1, the caller frees it), else the entry's own record
// (*made 0, still owned by the entry; NULL for an empty entry). Returns 0 or
// the error of the creation routine.
int Pronvek_ai_node_dens_open(Pronvek_density_tp **density, int *made, const Pronvek_ai_node_dens_tp *e);

// Empties entry e, releasing the record it owns.
void Pronvek_ai_node_dens_release(Pronvek_ai_node_dens_tp *e);

// The held marginals of a configuration come in pages of this many slots, so
// that the mixing releases them a page at a time; the mixing opens one page
// of every configuration into records at once.
#define PRONVEK_AI_NODE_PAGE 4096

// The node results of one configuration, contiguous: entry m of each table
// belongs to the m-th computed node of the driver (the slot of the node).
typedef struct {
	int n;				       // entries of each table
	int npages;			       // ceil(n / PRONVEK_AI_NODE_PAGE)
	Pronvek_ai_node_dens_tp **dens;	       // marginals: npages pages (the last may be
					       // shorter), a released page NULL
	Pronvek_density_tp **dens_transform;   // transformed marginals (with tfunc), or NULL
	double *cpo, *pit, *failure;	       // with CPO, else NULL
	double *po, *po2, *po3;		       // with predictive ordinates, else NULL
	double *deviance;		       // with DIC, else NULL
} Pronvek_ai_config_nodes_tp;

// A new record of n zero entries per table, the optional tables when asked
// for. Release with Pronvek_ai_config_nodes_free.
Pronvek_ai_config_nodes_tp *Pronvek_ai_config_nodes_new(int n, int transform, int cpo, int po, int dic);

// The held marginal in slot s (its page must be there).
static inline Pronvek_ai_node_dens_tp *Pronvek_ai_config_node_dens(const Pronvek_ai_config_nodes_tp *t, int s)
{
	return &t->dens[s / PRONVEK_AI_NODE_PAGE][s % PRONVEK_AI_NODE_PAGE];
}

// Releases page p of the held marginals and the transformed marginals of its
// slots (a released page is left alone).
void Pronvek_ai_config_nodes_free_page(Pronvek_ai_config_nodes_tp *t, int p);

// Releases the marginals (and transformed marginals) the record holds, and
// their tables; the double tables stay.
void Pronvek_ai_config_nodes_free_dens(Pronvek_ai_config_nodes_tp *t);

// Releases the record and all it holds (NULL is allowed).
void Pronvek_ai_config_nodes_free(Pronvek_ai_config_nodes_tp *t);

// The sums of the fast mean correction of the nodes idx[0 .. nb-1] (nb at most
// PRONVEK_UNITS_SOLVE_MAX), formed together in one sweep of the factor and of
// the correction nodes, into sums[2 r] and sums[2 r + 1], each with the values
// the node's own marginal forms. *done = 1 when formed; 0 (nothing formed)
// unless the store holds its approximation without constraints and its
// correction cache, d is given, fixed_value is NULL and ai_par asks for the
// fast-corrected (skew-)Gaussian strategy. kept, the stored columns of the
// store's factor (Pronvek_units_kept) or NULL, lets the solve keep only those
// (same values). Returns 0 or the code of a failed solve (reported).
int Pronvek_ai_fast_correction_sums(int *done, double *sums, const int *idx, int nb, double *d, char *fixed_value,
				    Pronvek_ai_param_tp *ai_par, Pronvek_ai_store_tp *ai_store,
				    Pronvek_units_kept_tp *kept);

// The per-node transform of densities is not available: prints a notice on
// standard error and returns 21 (reported).
int Pronvek_transform_density(Pronvek_density_tp **density_out, Pronvek_density_tp *density);

// Cleans the points (x, logdens), x increasing, of a leave-one-out density in
// place: drops the rising run at each end (at least the last point goes) and
// then everything (np 0) unless the peak exceeds the larger end value by
// ai_par->cpo_req_diff_logdens. Returns 0.
int Pronvek_ai_correct_cpodens(double *logdens, double *x, int *np, Pronvek_ai_param_tp *ai_par);

// CPO p(y_idx | y_-idx) and PIT P(Y_idx <= y_idx | y_-idx) from the
// leave-one-out density of the predictor node, by a Simpson-weighted sum on
// Pronvek_faster_integration_np points of its range; either output may be
// NULL. Without a density, or without a distribution function for the PIT,
// the value is NaN. x_vec is the mode, d the likelihood weight.
// Returns the failure value: 0.0, or 1.0 (no density, no mass on the grid).
double Pronvek_ai_cpopit_integrate(double *cpo, double *pit, int idx, Pronvek_density_tp *cpo_density,
				   Pronvek_logl_tp *loglFunc, void *loglFunc_arg, double d, double *x_vec);

// Predictive ordinate and the posterior means of ll and ll^2 (ll = d times
// the log-likelihood) under the node's marginal; any output may be NULL.
// Returns the failure value as above.
double Pronvek_ai_po_integrate(double *po, double *po_logl, double *po_logl2, int idx, Pronvek_density_tp *density,
			       Pronvek_logl_tp *loglFunc, double d, void *loglFunc_arg, double *x_vec);

// The posterior mean of -2 ll under the node's marginal (0.0 with error 21
// when the grid is too small).
double Pronvek_ai_dic_integrate(int idx, Pronvek_density_tp *density, Pronvek_logl_tp *loglFunc, void *loglFunc_arg,
				double *x_vec, double d);

// Release a result record and all it owns; NULL is accepted. Return 0.
int Pronvek_ai_cpo_free(Pronvek_ai_cpo_tp *cpo);
int Pronvek_ai_po_free(Pronvek_ai_po_tp *po);

// The Gaussian approximation of theta for the store (the common step of the
// objective and the node marginals): re-allocates the store's loglik_const,
// approx_b and approx_c, searches the mode from the store's mode (else x, else
// zeros; the start is copied) with the store's reordering store, and returns
// the new problem in *problem (NULL on failure); the store's own problem and
// mode are left to the caller. Returns 0, the (reported) code of the search,
// or 12 when it yields no problem.
int Pronvek_ai_store_approximate(Pronvek_problem_tp **problem, Pronvek_ai_store_tp *ai_store, double *x, double *b,
				 double *c, double *mean, double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg,
				 char *fixed_value, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				 Pronvek_constr_tp *constr, Pronvek_ai_param_tp *ai_par,
				 Pronvek_optimize_param_tp *optpar, Pronvek_blockupdate_param_tp *bpar);

// The Laplace approximation of log p(theta | y) for the hyperparameters in
// the calling thread's slots, without the log joint prior, the log
// normalising constant of the latent prior and the constant of the linear
// term (the caller adds these). Refreshes ai_store for theta: mode, problem,
// expansion terms; clears the mean-correction cache.
//   logdens     : out
//   x           : start of the mode search when the store has no mode; NULL: zeros
//   b, c, mean, d : prior linear term, diagonal addition, mean, likelihood weights
//   fixed_value, graph, Qfunc, Qfunc_arg, constr : the latent model
//   ai_par      : settings (NULL: defaults); with ai_par->correct the bounded
//                 Laplace correction over the flagged nodes is added
//   ai_store    : required
// Returns 0 or an error code (reported): 9 without a store, that of the
// Gaussian approximation, 12 when it yields no problem.
int Pronvek_ai_marginal_hyperparam(double *logdens, double *x, double *b, double *c, double *mean, double *d,
				   Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value,
				   Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				   Pronvek_constr_tp *constr, Pronvek_ai_param_tp *ai_par, Pronvek_ai_store_tp *ai_store);

// ===========================================================================
// Parallel regions of the driver (approx-inference-regions.cpp). Each region
// runs on the current default team (the driver applies the thread strategy
// first) and cuts its n items into contiguous blocks: with q = n / T and
// r = n mod T, worker t < r takes q + 1 items from t (q + 1), worker t >= r
// q items from t q + r.

typedef struct Pronvek_ai_dic_st Pronvek_ai_dic_tp;

// The block of worker t of T over n items: *first and *count.
void Pronvek_ai_region_block(int *first, int *count, int n, int T, int t);

// Inputs and result tables of the node work at the mode under the
// empirical-Bayes strategy; all owned by the driver. The result tables of
// nodes are written only in the slots of the listed nodes: compute_idx[m] in
// slot slot0 + m.
typedef struct {
	void **tfunc;			       // n per-node transform records, or NULL
	Pronvek_ai_cpo_tp *cpo;		       // NULL: no CPO and PIT
	Pronvek_ai_po_tp *po;		       // NULL: no predictive ordinates
	Pronvek_ai_dic_tp *dic;		       // NULL: no deviance
	double *x, *b, *c, *mean, *d;	       // the latent model and its data (n each, or NULL)
	Pronvek_logl_tp *loglFunc;
	void *loglFunc_arg;
	char *fixed_value;
	Pronvek_graph_tp *graph;
	Pronvek_Qfunc_tp *Qfunc;
	void *Qfunc_arg;
	Pronvek_constr_tp *constr;
	Pronvek_ai_param_tp *ai_par;
	Pronvek_ai_store_tp *ai_store;	       // the store of the mode, shared by the workers
	Pronvek_marginal_hidden_store_tp *mh_store;	// shared sub-graph cache
	int *compute_idx;		       // the nodes to compute
	int compute_n;
	int k;				       // configuration number
	int slot0;			       // the slot in nodes of compute_idx[0]
	Pronvek_ai_config_nodes_tp *nodes;     // the results of configuration k, by slot
	double *neff;			       // [k]: effective number of parameters, or NULL
} Pronvek_ai_node_region_tp;

// The node work at the mode: per listed node its marginal, its transform, and
// the CPO, PIT, predictive-ordinate and deviance terms that are wanted. Every
// worker carries thread id 0 (the mode's hyperparameters are in slot 0); the
// caller's id is restored afterwards. CPO and PIT are computed only with the
// CPO record, for nodes with data or, under cpo_manual, for every node (weight
// 1 under cpo_manual, else d_i).
// Returns 0, or the first error code of a node (reported); the other nodes
// are still computed.
int Pronvek_ai_region_eb_nodes(Pronvek_ai_node_region_tp *r);

// The same node work of one configuration under the calling thread's id (and
// hyperparameter slots): the body of a worker that evaluates whole
// configurations. Outside a team it runs serially; inside one, the first node
// runs on the calling thread and the others in tasks that the team's waiting
// threads take, and it returns when all are done.
int Pronvek_ai_config_nodes(Pronvek_ai_node_region_tp *r);

// Mixes, per listed node i = compute_idx[m], its nconfig densities dens[m][.]
// with the configuration weights into mixed[i] and, when gmixed is given,
// their Gaussian parts into gmixed[i] (both in the held form,
// Pronvek_DENSITY_HELD); nodes marked in tfunc also mix dens_transform[m][.]
// into mixed_transform[i] (when given). dens and dens_transform have
// compute_n rows.
// Returns 0, or the first error code of a node (reported).
int Pronvek_ai_region_mix(Pronvek_density_tp **mixed, Pronvek_density_tp **gmixed,
			  Pronvek_density_tp **mixed_transform, void **tfunc, int *compute_idx, int compute_n,
			  double *weights, Pronvek_density_tp ***dens, Pronvek_density_tp ***dens_transform, int nconfig);

// The integrand of the hyperparameter marginals: theta from x and the record's
// fixed coordinate, mapped to z, and the interpolated posterior there (its log
// when log_result is set), by the record's interpolator (1 to 6); NaN with an
// error report for another id (approx-inference-hypermarg.cpp).
double Pronvek_ai_integrator_func(unsigned ndim, const double *x, void *arg);

// The ngrid + nextra points of the marginal of coordinate j by cubature over
// the other nhyper - 1 coordinates.
//   theta_mode    : nhyper values
//   ai_par        : numint_abserr and numint_relerr are read
//   izs, log_dens : out, ngrid + nextra standardised points and log-densities
//   cub_lower, cub_upper : nhyper - 1 bounds of the integration box
//   scale         : the coordinate's scale (user = scale z + mode)
//   extra         : nextra further standardised points
//   lower, upper  : nhyper bounds of every coordinate; the grid runs from
//                   lower_j to upper_j in ngrid (>= 2) points
//   iargs         : one integrand record per run-time thread number; a worker
//                   writes only the fixed value of its own
//   maxfeval      : budget of each cubature
// A cubature that stops short of its goal prints a warning on standard error
// and its value is used. Returns 0.
int Pronvek_ai_region_hyper_marginal(double *theta_mode, Pronvek_ai_param_tp *ai_par, double *izs, double *log_dens,
				     double *cub_lower, double *cub_upper, double scale, double *extra, int nextra,
				     double *lower, double *upper, Pronvek_ai_integrator_arg_tp **iargs, int j,
				     int nhyper, int ngrid, int maxfeval);

// ===========================================================================
// The engine driver (approx-inference-driver.cpp), the hyperparameter-dependent
// linear term (approx-inference-bfunc.cpp) and the store's size and shallow
// assignment (approx-inference-store.cpp).

// Run summaries: DIC, log marginal likelihood, effective number of parameters.
struct Pronvek_ai_dic_st {
	double mean_of_deviance;
	double deviance_of_mean;
	double eff_param;
	double dic;
	int n_dev;
	double *e_deviance;		       // n_dev
	double *deviance_e;		       // n_dev
};

typedef struct {
	double mlik_integration;
	double mlik_gaussian;
} Pronvek_ai_marginal_likelihood_tp;

typedef struct {
	double expected;
	double stdev;
	double eqv_replicates;
} Pronvek_ai_neffp_tp;

// The log joint prior of the hyperparameters (internal scale, Jacobians and
// normalising constants included); theta NULL and ntheta 0 without any.
typedef double Pronvek_ai_log_extra_tp(double *theta, int ntheta, void *arg);

// Mean function of one component with a hyperparameter-dependent prior mean,
// shared by all its nodes.
typedef struct Pronvek_bfunc2_st Pronvek_bfunc2_tp;
struct Pronvek_bfunc2_st {
	Pronvek_graph_tp *graph;	       // over n * nrep nodes
	Pronvek_Qfunc_tp *Qfunc;	       // on the component's own indices
	void *Qfunc_arg;
	double diagonal;		       // added to every diagonal element of Q
	double (*mfunc)(int i, void *arg);     // prior mean of node i of one replicate
	void *mfunc_arg;
	int n;				       // nodes of one replicate
	int nrep;
};

// One node of such a component in the combined latent field.
typedef struct {
	int idx;			       // index in the component, 0 .. n*nrep-1
	Pronvek_bfunc2_tp *mean_def;
} Pronvek_bfunc_tp;

// The node's term (Q m)_idx of the linear term; *constant = m_idx (Q m)_idx.
// 0 and *constant untouched for a NULL record, no mean_def or idx < 0.
double Pronvek_bfunc_eval(double *constant, const Pronvek_bfunc_tp *record);

// *b_new (n doubles, owned by the caller) = b (NULL: zeros) plus the terms of
// the records (NULL: none; a NULL entry adds nothing) and *constant = -1/2 the
// sum of the node constants. Returns 0.
int Pronvek_bnew(double **b_new, double *constant, int n, const double *b, Pronvek_bfunc_tp **records);

// Bytes held by the store: its reordering store, its problem, seven per-node
// arrays of doubles and the record; 0 for NULL.
long Pronvek_sizeof_ai_store(Pronvek_ai_store_tp *ai_store);

// Bytes a copy of the store owns (Pronvek_duplicate_ai_store, not a
// skeleton): Pronvek_sizeof_ai_store without the parts that copies share
// (the sub-graphs, reorderings and symbolic factors); 0 for NULL.
long Pronvek_sizeof_ai_store_copy(Pronvek_ai_store_tp *ai_store);
// Whether an approximation has set up on ai_store, leaving in its store the
// sub-graph and the symbolic factor that copies made afterwards share.
int Pronvek_ai_store_primed(const Pronvek_ai_store_tp *ai_store);

// How many copies of a store, each of about each bytes, the exploration and
// the Hessian hold at once: as many as fit in max(512 MiB, 512 B per node for
// n nodes), between 1 and nthreads. At scale the model itself takes 0.5-1 KB
// per node, so the copies add at most about half that again, whatever the
// thread count; up to about 10^5 nodes the floor leaves every thread its own.
// ZARN_EXPLORE_BUDGET (bytes) replaces the budget: an internal knob for the
// tests, which compare the results with the bound active and inactive.
int Pronvek_ai_copies_that_fit(double each, int n, int nthreads);

// Copies every field of src into dst; the arrays become shared. Nothing when
// either is NULL. Returns 0.
int Pronvek_assign_ai_store(Pronvek_ai_store_tp *dst, Pronvek_ai_store_tp *src);

// The approximation of a latent Gaussian model: marginals of the computed
// nodes, the hyperparameter results and the run summaries. The arguments, in
// order: density, gdensity, density_transform (out: per node), tfunc,
// density_hyper (out), cpo, po (out: made by the driver when density or
// gdensity is wanted), dic, mlik, neffp (caller's records, or NULL), compute
// (n flags or NULL: none), hyperparam (per hyperparameter its per-thread
// slots), nhyper (negative counts as 0), log_extra, log_extra_arg, x (in:
// start; out: the latent mode), b, c, mean, bfunc, d, loglFunc, loglFunc_arg,
// fixed_value (must be NULL), graph, Qfunc, Qfunc_arg, constr, ai_par (NULL:
// defaults), ai_store (the caller's zeroed store), nlin, Alin, dlin (out),
// misc_output (or NULL). Must not run inside a parallel region.
// Returns 0; 9 for an integration strategy outside 0..2; 21 for the manual CPO
// mode without computed nodes or with a computed node that has data.
int Pronvek_ai_ZARN(Pronvek_density_tp ***density, Pronvek_density_tp ***gdensity,
		    Pronvek_density_tp ***density_transform, void **tfunc, Pronvek_density_tp ***density_hyper,
		    Pronvek_ai_cpo_tp **cpo, Pronvek_ai_po_tp **po, Pronvek_ai_dic_tp *dic,
		    Pronvek_ai_marginal_likelihood_tp *mlik, Pronvek_ai_neffp_tp *neffp, char *compute,
		    double ***hyperparam, int nhyper, Pronvek_ai_log_extra_tp *log_extra, void *log_extra_arg,
		    double *x, double *b, double *c, double *mean, Pronvek_bfunc_tp **bfunc, double *d,
		    Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph,
		    Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr, Pronvek_ai_param_tp *ai_par,
		    Pronvek_ai_store_tp *ai_store, int nlin, Pronvek_lc_tp **Alin, Pronvek_density_tp ***dlin,
		    Pronvek_ai_misc_output_tp *misc_output);

// ===========================================================================
// Run summaries over the configurations (approx-inference-summary.cpp). The
// weights are the nconfig normalised integration weights (they sum to 1); a
// per-node table holds for node i NULL or one value per configuration.

// The expected effective number of parameters: mean and standard deviation
// (0 when the variance is negative) of config_neff under the weights; ndata
// counts the nodes of d (n values, or NULL: none) with a non-zero weight, NaN
// included. Prints the neff line on fp_log (when set); fills neffp (when
// given) with eqv_replicates = ndata / mean. Returns 0.
int Pronvek_ai_summary_neff(Pronvek_ai_neffp_tp *neffp, FILE *fp_log, const double *config_neff, const double *weights,
			    int nconfig, const double *d, int n);

// CPO, PIT and failure of every computed node with per-configuration CPO
// values (nodes[k]->cpo, pit and failure of the nconfig records, by slot; a
// node has values when it has data, d NULL meaning data everywhere, or under
// cpo_manual): the weighted harmonic mean of its non-NaN CPOs (0 when there is
// none or one of them is 0), the PIT under the same weights clamped into [0, 1] (NaN gives 0) and
// the weighted sum of all its failure indicators, each in a new one-element
// array of the record (cpo->n entries); then mean and geo_mean over those
// nodes (geo_mean -DBL_MAX when a CPO is not positive, both 0 for no node).
// Returns 0.
int Pronvek_ai_summary_cpo(Pronvek_ai_cpo_tp *cpo, const int *compute_idx, int compute_n, const double *weights,
			   int nconfig, Pronvek_ai_config_nodes_tp *const *nodes, const double *d, int cpo_manual);

// Predictive ordinates (nodes[k]->po, po2 and po3, by slot; a node has values
// when it has data, d NULL meaning data everywhere): for every computed node with values a new pair
// (weighted mean of po, max(0, E ll^2 - (E ll)^2)) over the configurations
// whose po is not 0 (NaN counts), or (0, 0) when there is none. Returns 0.
int Pronvek_ai_summary_po(Pronvek_ai_po_tp *po, const int *compute_idx, int compute_n, const double *weights,
			  int nconfig, Pronvek_ai_config_nodes_tp *const *nodes, const double *d);

// DIC from the per-configuration mean deviances (nodes[k]->deviance, by slot)
// of the computed nodes with data (d[i] != 0, NaN counts) and the deviance at the posterior means of the mixed
// marginals density (n entries, n the graph size; x_mean, the predictor
// vector of the callback, has n entries too). The log-likelihood reads the hyperparameters
// of the calling thread: the caller sets them first. e_deviance and deviance_e
// are new arrays of n_dev = 1 + the largest such node index (1 without one),
// NaN elsewhere. Prints the four values on fp_log (when set). Without the
// mixed marginals DIC is skipped with a warning on standard error and the
// record is not touched. Returns 0.
int Pronvek_ai_summary_dic(Pronvek_ai_dic_tp *dic, FILE *fp_log, const int *compute_idx, int compute_n,
			   const double *weights, int nconfig, Pronvek_ai_config_nodes_tp *const *nodes,
			   Pronvek_density_tp **density,
			   int n, const double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg);

// The userfunc0 densities: with the hook set and Pronvek_ai_ZARN_userfunc0_dim
// > 0, a new global array Pronvek_ai_ZARN_userfunc0_density of Gaussian
// densities with the weighted mean and variance (at least DBL_EPSILON) of each
// value of config_userfunc (nconfig arrays). Returns 0.
int Pronvek_ai_summary_userfunc0(const double *weights, int nconfig, double **config_userfunc);

// The log marginal likelihood, with L = 1/2 sum log lambda_k over the repaired
// Hessian eigenvalues (nhyper, or NULL for none):
//   mlik_gaussian    = ldm + m/2 log(2 pi) - L
//   mlik_integration = the same plus 1/2 sum (log s+_k + log s-_k) for CCD
//                      (corrections NULL: 1), and
//                      log(dz^m sum of rel_weights) - L + ldm otherwise;
// with nhyper 0 both are ldm. Prints the pair on fp_log (when set and nhyper >
// 0). rel_weights are the nconfig relative weights exp(ld_k - max ld).
// Returns 0.
int Pronvek_ai_summary_mlik(Pronvek_ai_marginal_likelihood_tp *mlik, FILE *fp_log, int nhyper, double log_dens_mode,
			    const gsl_vector *eigen_values, int int_strategy, const double *stdev_corr_pos,
			    const double *stdev_corr_neg, const double *rel_weights, int nconfig, double dz);

// ===========================================================================
// Hyperparameter marginals and interpolators (approx-inference-hypermarg.cpp).

// An interpolator of values at npoints points (npoints x ndim, row-major) to
// x; arg as the rule says (the address of a scale for 1 to 4, the integrand's
// record for the CCD rule).
double Pronvek_interpolator_distance2(int ndim, const double *x, const double *y);
double Pronvek_interpolator_distance(int ndim, const double *x, const double *y);
// The value of the nearest point (the earlier one on a tie); values[0] without points.
double Pronvek_interpolator_nearest(int ndim, int npoints, const double *x, const double *points, const double *values,
				    void *arg);
// The affine fit through the ndim + 1 nearest points (FLT_EPSILON on the
// diagonal), clamped into their value range; NaN with fewer points.
double Pronvek_interpolator_linear(int ndim, int npoints, const double *x, const double *points, const double *values,
				   void *arg);
// The same for values + 1/2 sum (q p_i)^2, q = *arg (1 for NULL), with the
// quadratic taken off again at x; clamped into the chosen values' range.
double Pronvek_interpolator_quadratic(int ndim, int npoints, const double *x, const double *points,
				      const double *values, void *arg);
// The mean of all values with weights exp(-2.77258 |x - p| / b), b = *arg (1 for NULL).
double Pronvek_interpolator_wdistance(int ndim, int npoints, const double *x, const double *points,
				      const double *values, void *arg);
// -1/2 sum (x_i / s_i)^2, s_i = s+_i for x_i > 0 and s-_i otherwise, from the
// record arg (Pronvek_ai_integrator_arg_tp; 1 without corrections); the points are ignored.
double Pronvek_interpolator_ccd(int ndim, int npoints, const double *x, const double *points, const double *values,
				void *arg);

// The printed name of an interpolator id ("Unknown: ERROR" outside 0..8).
const char *Pronvek_ai_interpolator_name(int id);

// Called with the new number of explored points each time a guard point is appended.
typedef void Pronvek_ai_grow_tp(int count, void *arg);

// Two shells of guard points (relative log density 1.5 and then 3.0 times the
// smallest explored one) on the points of the box of grid indices [axis_min,
// axis_max] enlarged by one on every axis and pass, that have at least max(1,
// nhyper - 1) extreme coordinates; z = index * dz. The explored arrays grow by
// one entry per point (grow, when given, is told); axis_min and axis_max keep
// the enlarged box. Prints one line per pass on fp_log (when set).
// Returns 0.
int Pronvek_ai_add_guard_points(int *explored_count, double **explored_z, double **explored_log_rel_dens, int nhyper,
				int *axis_min, int *axis_max, double dz, FILE *fp_log, Pronvek_ai_grow_tp *grow,
				void *grow_arg);

// The marginal density of theta_idx into *density from the explored points by
// the rule interpolator: GRIDSUM, the CCD rule on the conditional-mean line
// at 51 Gauss-Hermite points, the Gaussian, or cubature at 46 points of the
// interpolated posterior over the other coordinates (1 to 4 and 6).
//   hyper_z, hyper_ldens : hyper_count points (row-major z) and their log
//                 densities relative to the mode
//   theta_sd    : nhyper standard deviations; hyper_covariance nhyper^2, row-major
//   stdev_corr_pos, stdev_corr_neg : nhyper corrections, or NULL (1)
//   ai_par      : numint_maxfeval, numint_abserr, numint_relerr
// Returns 0, or the code of a failure (reported).
int Pronvek_ai_marginal_for_one_hyperparamter(Pronvek_density_tp **density, int idx, int nhyper, int hyper_count,
					      double *hyper_z, double *hyper_ldens, double dz, double *theta_mode,
					      gsl_vector *sqrt_eigen_values, gsl_matrix *eigen_vectors,
					      double *theta_sd, double *stdev_corr_pos, double *stdev_corr_neg,
					      int interpolator, Pronvek_ai_param_tp *ai_par, double *hyper_covariance);

// The driver's phase of the hyperparameter marginals: with explored points,
// density_hyper (nhyper entries) and nhyper > 0, the rule of ai_par (the
// automatic choice: GRIDSUM on a grid with a diagonal Hessian or one
// hyperparameter, else CCD), guard points for rules 1 to 4, the fp_hyperparam
// trace and one marginal per hyperparameter; the thread place goes back to
// the default. Rules 1 to 4 without axis_min and axis_max (NULL), and rules 2
// and 3 with fewer than nhyper + 1 points, fall back to CCD with a warning on
// standard error.
//   eigen_values : nhyper repaired Hessian eigenvalues (the trace's constant)
//   hyper_covariance : nhyper^2, row-major
// Returns 0, or the first code of a marginal (reported).
int Pronvek_ai_hyper_marginals(Pronvek_density_tp **density_hyper, int nhyper, int *explored_count,
			       double **explored_z, double **explored_log_rel_dens, int *axis_min, int *axis_max,
			       double *theta_mode, double log_dens_mode, gsl_vector *eigen_values,
			       gsl_vector *sqrt_eigen_values, gsl_matrix *eigen_vectors, double *hyper_covariance,
			       double *stdev_corr_pos, double *stdev_corr_neg, Pronvek_ai_param_tp *ai_par,
			       Pronvek_ai_grow_tp *grow, void *grow_arg);

// ===========================================================================
// User hooks (approx-inference-hooks.cpp). The application sets them while it
// builds its latent components; the engine reads them on every driver call and
// never resets them. The densities they produce stay in their globals.

// Values from one configuration's Gaussian approximation: an array of
// Pronvek_ai_ZARN_userfunc0_dim doubles. Called concurrently.
typedef double *Pronvek_ai_ZARN_userfunc0_tp(Pronvek_problem_tp *problem, double *theta, int nhyper);
// Called once at the end with the mode and the covariance (nhyper^2).
typedef void Pronvek_ai_ZARN_userfunc1_tp(double *theta_mode, int nhyper, double *covmat);
// Entry number of a table; arg is a Pronvek_userfunc2_arg_tp, valid during the call.
typedef void Pronvek_ai_ZARN_userfunc2_tp(int number, double *theta_mode, int nhyper, double *covmat, void *arg);

// What the table hooks get besides the mode and the covariance; owned by the driver.
typedef struct {
	double *stdev_corr_neg;		       // nhyper
	double *stdev_corr_pos;		       // nhyper
	gsl_vector *sqrt_eigen_values;
	gsl_matrix *eigenvectors;
} Pronvek_userfunc2_arg_tp;

extern Pronvek_ai_ZARN_userfunc0_tp *Pronvek_ai_ZARN_userfunc0;
extern int Pronvek_ai_ZARN_userfunc0_dim;
extern Pronvek_density_tp **Pronvek_ai_ZARN_userfunc0_density;
extern Pronvek_ai_ZARN_userfunc1_tp *Pronvek_ai_ZARN_userfunc1;
extern int Pronvek_ai_ZARN_userfunc1_dim;
extern Pronvek_density_tp **Pronvek_ai_ZARN_userfunc1_density;
extern Pronvek_ai_ZARN_userfunc2_tp **Pronvek_ai_ZARN_userfunc2;
extern int Pronvek_ai_ZARN_userfunc2_n;
extern void **Pronvek_ai_ZARN_userfunc2_args;
extern int *Pronvek_ai_ZARN_userfunc2_len;
extern char **Pronvek_ai_ZARN_userfunc2_tag;
extern Pronvek_density_tp ***Pronvek_ai_ZARN_userfunc2_density;
extern Pronvek_ai_ZARN_userfunc2_tp **Pronvek_ai_ZARN_userfunc3;
extern int Pronvek_ai_ZARN_userfunc3_n;
extern void **Pronvek_ai_ZARN_userfunc3_args;
extern int *Pronvek_ai_ZARN_userfunc3_len;
extern char **Pronvek_ai_ZARN_userfunc3_tag;
extern Pronvek_density_tp ***Pronvek_ai_ZARN_userfunc3_density;

// The end hooks: userfunc1 with the mode and the covariance, then every
// entry of the userfunc2 and userfunc3 tables in order with one argument
// record of the corrections and eigen data. With nhyper 0 the pointers are
// NULL. Returns 0.
int Pronvek_ai_call_userfuncs(double *theta_mode, int nhyper, double *covmat, double *stdev_corr_neg,
			      double *stdev_corr_pos, gsl_vector *sqrt_eigen_values, gsl_matrix *eigen_vectors);

// ===========================================================================
// The configuration pool of the multi-threaded grid exploration
// (approx-inference-grid.cpp) and the integration weights
// (approx-inference-mix.cpp).

#include <stdint.h>

// One step of a pool point. Wider than a byte, so that the half-width d of
// the hypercube may exceed 127 (a dz far below the default).
typedef int16_t Pronvek_ai_pool_step_tp;

// Bytes above which the driver does not build a pool and runs the
// single-threaded search instead.
#define PRONVEK_AI_POOL_MAX_BYTES ((double) (1UL << 30))

// The grid points of the hypercube {-d, ..., d}^nhyper, nearest first, handed
// out one at a time and pruned behind rejected points.
typedef struct {
	size_t nhyper;
	size_t npoints;			       // (2d + 1)^nhyper
	size_t *issued_point;		       // npoints: index in points of the k-th point handed out
	size_t nissued;
	Pronvek_ai_pool_step_tp *points;       // npoints x nhyper, one row per point
	unsigned char exhausted;	       // a request found no point left
	unsigned char *taken;		       // npoints: handed out or pruned
	double diff_log_dens;
	size_t first_free;		       // every point before it is taken
} Pronvek_ai_pool_tp;

// The half-width d of the pool's hypercube, (sqrt(2 diff_log_dens) + 1) / dz
// + 2 rounded down, as a double (it may be huge or not finite).
double Pronvek_ai_pool_halfwidth(Pronvek_ai_param_tp *ai_par);

// Bytes a pool for nhyper coordinates needs, npoints (nhyper steps, an issue
// index and a flag per point); infinite when d does not fit a step.
double Pronvek_ai_pool_bytes(Pronvek_ai_param_tp *ai_par, int nhyper);

// A new pool in *pool, its points sorted by Pronvek_pool_cmp_wide.
// Returns 0; 9 (reported) for nhyper < 1 ("Condition `nhyper > 0' is not
// TRUE") or a pool beyond PRONVEK_AI_POOL_MAX_BYTES.
int Pronvek_ai_pool_init(Pronvek_ai_pool_tp **pool, Pronvek_ai_param_tp *ai_par, int nhyper);

// The next point: its nhyper steps into iz and its issue number into *idx.
// Returns 0, or 1 when no point is left. Takes the program's critical section.
int Pronvek_ai_pool_get(Pronvek_ai_pool_tp *pool, int *iz, size_t *idx);

// Reports the relative log density of the point with issue number idx; when
// -log_rel_dens > diff_log_dens every point at least as far out in the same
// orthant (on the point's non-zero coordinates) is pruned. Takes the
// program's critical section.
void Pronvek_ai_pool_set(Pronvek_ai_pool_tp *pool, size_t idx, double log_rel_dens);

// The common body of get (action 1) and set (action 2), inside the program's
// critical section; any other action does nothing. Returns 0, 1 for an empty
// get, 9 (reported) for a NULL idx.
int Pronvek_ai_pool_intern(Pronvek_ai_pool_tp *pool, int *iz, size_t *idx, int action, double log_rel_dens);

// Releases the pool; NULL is accepted. Returns 0.
int Pronvek_ai_pool_free(Pronvek_ai_pool_tp *pool);

// The fault of the grid settings, or NULL: with the grid strategy a dz that
// is not positive and finite, or a diff_log_dens that is negative or NaN,
// gives a new message naming the setting (freed by the caller).
char *Pronvek_ai_explore_param_fault(Pronvek_ai_param_tp *ai_par);

// Adjusted integration weights of grid configurations: adj_m = factor_m w_m,
// factor_m the product over the coordinates of the standard normal mass of
// the cell of width dz around z_mj over dz phi(z_mj), all rescaled to the
// total of the weights. A factor that is 0 or NaN gives up the adjustment:
// every adj_m is then w_m / sum w.
//   adj_weights : out, n values
//   weights     : n relative weights
//   z           : n rows of nhyper coordinates
// Nothing for n <= 0. Returns 0.
int Pronvek_ai_adjust_integration_weights(double *adj_weights, double *weights, double **z, int n, int nhyper,
					  double dz);

#endif
