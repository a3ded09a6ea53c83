// The small routines between the BFGS minimiser (domin.h) and its caller: the
// run-start defaults, the hand-over of the start vector, the two counting
// trampolines through which the minimiser reaches the objective and its
// gradient, the hand-back of the result and the length of a blank-padded text.
//
// Every argument is passed by reference; the state is the minimiser's global
// blocks, so only one minimisation may run in a process at a time.
#ifndef PRONVEK_DOMIN_INTERFACE_H
#define PRONVEK_DOMIN_INTERFACE_H

#include "domin.h"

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
