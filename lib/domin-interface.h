// The objective of the hyperparameter search and the glue of the minimisers.
//
// The objective f(theta) is minus the log marginal posterior of the
// hyperparameters: the Laplace approximation of the latent field plus the
// joint prior. Around it: a parallel finite-difference gradient, a parallel
// finite-difference Hessian that also reports a point better than its centre,
// an evaluation counter, and the best point seen with a trace line on the log
// stream at each improvement. The context is one record of this module,
// filled by Pronvek_domin_setup and cleared by Pronvek_domin_exit, so one
// search runs in a process at a time.
//
// The small routines between the BFGS minimiser (domin.h) and its caller
// follow: the run-start defaults, the hand-over of the start vector, the two
// counting trampolines through which the minimiser reaches the objective and
// its gradient, the hand-back of the result and the length of a blank-padded
// text. Their arguments are passed by reference; their state is the
// minimiser's global blocks.
#ifndef PRONVEK_DOMIN_INTERFACE_H
#define PRONVEK_DOMIN_INTERFACE_H

#include <signal.h>

#include "approx-inference.h"
#include "domin.h"
#include "tabulate-Qfunc.h"

// Set to 1 (by the SIGUSR2 handler) to ask the optimisers to stop at their
// next check; nothing resets it.
extern volatile sig_atomic_t Pronvek_request_optimiser_to_stop;

// Sets up the objective's context. Everything handed over stays the caller's
// and must stay valid until Pronvek_domin_exit.
//   hyperparam  : [k][t] points at hyperparameter k in thread slot t
//   nhyper      : number of hyperparameters n
//   log_extra, log_extra_arg : the joint log prior, called as (theta, n, arg)
//   compute ... ai_store : the latent model as the driver receives it;
//                 fixed_value must be NULL; ai_store is the main store
// Counters start at 0; the start vector (the slots of the calling thread's id)
// goes to the BFGS minimiser when it can hold n values. Returns 0.
int Pronvek_domin_setup(double ***hyperparam, int nhyper, Pronvek_ai_log_extra_tp *log_extra, void *log_extra_arg,
			char *compute, double *x, double *b, double *c, double *mean, Pronvek_bfunc_tp **bfunc,
			double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value,
			Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr,
			Pronvek_ai_param_tp *ai_par, Pronvek_ai_store_tp *ai_store);

// Releases the context and forgets the best point. Returns 0.
int Pronvek_domin_exit(void);

// The objective at theta (n values) on the main thread with the main store:
// *f = -log posterior, *ierr = 0. tab_out and bnew_out as for
// Pronvek_domin_f_intern. Returns 0, or 21 (reported, nothing evaluated)
// inside a parallel region or on a thread whose id or thread number is not 0.
int Pronvek_domin_f(double *theta, double *f, int *ierr, Pronvek_tabulate_Qfunc_tp **tab_out, double **bnew_out);

// One evaluation with the given store, from any thread whose Pronvek_thread_id
// is set (theta is written into that thread's slots). A non-NULL tab_out
// receives the tabulated precision of theta (freed with
// Pronvek_free_tabulate_Qfunc), a non-NULL bnew_out its linear term (freed with
// Free). Counts the evaluation and updates the best point. Returns 0.
int Pronvek_domin_f_intern(double *theta, double *f, int *ierr, Pronvek_ai_store_tp *store,
			   Pronvek_tabulate_Qfunc_tp **tab_out, double **bnew_out);

// Whether the caller will ask for the gradient at the point whose objective
// is f.
typedef int Pronvek_domin_want_tp(double f, void *arg);

// The objective at theta as Pronvek_domin_f; where the program's threads give
// every evaluation of the gradient at theta a thread of its own beside it
// (HUGE aside), those evaluations run side by side with it, each other
// thread on its own copy of the main store as it was before the call, and
// thread 0 adds the first one on the main store after the objective when want
// (may be NULL: no) says yes. They are kept for a Pronvek_domin_gradf_intern
// at the same theta that follows before any other evaluation, which makes the
// missing ones and then counts and records them all; any other evaluation
// drops them. Returns 0, or 21 (reported, nothing evaluated) inside a parallel
// region or off thread 0.
int Pronvek_domin_f_ahead(double *theta, double *f, int *ierr, Pronvek_domin_want_tp *want, void *arg);

// The finite-difference gradient at theta into grad (n values).
int Pronvek_domin_gradf(double *theta, double *grad, int *ierr);

// The same with a function value in *f_out (may be NULL): the objective at
// theta for forward differences (n + 1 evaluations), the mean of the 2n
// displaced values for central ones (2n evaluations, theta itself not
// evaluated). Step gradient_finite_difference_step_len. Returns 0, or 21
// (reported, nothing computed) inside a parallel region.
int Pronvek_domin_gradf_intern(double *theta, double *grad, double *f_out, int *ierr);

// The Hessian of f at theta into hessian (n x n, row-major), step
// hessian_finite_difference_step_len * stupid_search_factor^count; diagonal
// by central differences from 2n + 1 evaluations, the pairs by forward (1) or
// central (4 evaluations) differences unless the diagonal is forced.
// With stupid_search_mode on and mode_known off, a point better than theta
// ends the estimate: theta (in-out) becomes that point and *log_dens its log
// posterior, and 1 is returned (after phase 1 only the diagonal is filled).
// Otherwise returns 0 and *log_dens is not written.
int Pronvek_domin_estimate_hessian(double *hessian, double *theta, double *log_dens, int count);

// Number of objective evaluations since the setup.
int Pronvek_domin_get_f_count(void);

// Objective and gradient entries of the BFGS minimiser, all by reference.
int pronvek_domin_f_(double *theta, double *f, int *ierr);
int pronvek_domin_gradf_(double *theta, double *grad, int *ierr);

// The GSL-path minimiser's access to the context: the number of
// hyperparameters, the current point (the slots of the calling thread's id),
// and its result, kept until the exit.
int Pronvek_domin_nhyper(void);
int Pronvek_domin_current_theta(double *theta);
int Pronvek_domin_set_solution(const double *theta, double log_dens);
int Pronvek_domin_get_solution(double *theta, double *log_dens);

// An objective or gradient for the minimiser.
//   x     : in, domin_dim_.n values
//   value : out, the objective value (one double) or the gradient (n doubles)
//   ierr  : out, 0, or non-zero when x could not be evaluated
//   arg   : the argument given to domin_set_objective_
// Returns Pronvek_SUCCESS or an error code (treated as a failed evaluation).
typedef int domin_objective_tp(double *x, double *value, int *ierr, void *arg);

// Installs the objective and gradient that domin_f_ and domin_gradf_ forward
// to; NULL uninstalls one (its trampoline then reports every point as failed).
// Returns Pronvek_SUCCESS.
int domin_set_objective_(domin_objective_tp *f, domin_objective_tp *gradf, void *arg);

// Run-start defaults, from the machine epsilon e in domin_mach_: no identifier,
// epsx = epsg = e^(1/3), epsf = 1000 sqrt(e), print switches 0, start switch 1,
// gradients from domin_gradf_, threshold eps4 = e^(1/4) and shortest line-search
// step e^(1/3). Called by domin_() at the start of every run. Returns Pronvek_SUCCESS.
int domin_setup_(void);

// Stores the dimension and the start vector of the following runs.
//   n : number of variables, 0..DOMIN_NMAX
//   x : in, n values (not read when n is 0)
// Returns Pronvek_SUCCESS, or Pronvek_ERR_PARAM (reported, nothing stored) for
// n outside 0..DOMIN_NMAX.
int domin_setup_1_(int *n, double *x);

// The objective at x: adds one to the objective count, then calls the installed
// objective. f (one double) and ierr are outputs; without an objective, or when
// it returns a non-zero code, ierr is 1. Returns Pronvek_SUCCESS.
int domin_f_(double *x, double *f, int *ierr);

// The gradient at x into g (domin_dim_.n doubles), counted like domin_f_.
int domin_gradf_(double *x, double *g, int *ierr);

// The result of the last run.
//   x    : out, domin_dim_.n values: the final point (nothing written for n = 0)
//   f    : out, minus the final objective value
//   code : out, the termination code (see domin.h) as an int
// Returns Pronvek_SUCCESS.
int domin_get_results_(double *x, double *f, int *code);

// Length of the first len characters of s without trailing blanks; 0 when they
// are all blanks (or len <= 0).
int strlen_(const char *s, int len);

#endif
