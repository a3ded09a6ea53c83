// The GSL path of the hyperparameter search: the minimiser type
// "vector_bfgs3" for GSL's gradient-minimiser framework and the driver of one
// minimisation over the objective of domin-interface.h.
//
// vector_bfgs3 is a BFGS quasi-Newton method with Fletcher's bracketing and
// sectioning line search and cubic interpolation (R. Fletcher, "Practical
// Methods of Optimization", 2nd ed., 1987). Its line search stops at once
// when the optimiser is asked to stop, tests round-off with the tolerance
// DBL_EPSILON^(2/3), and a search ended by round-off still moves the point to
// its last trial step.
#ifndef PRONVEK_BFGS3_H
#define PRONVEK_BFGS3_H

#include <gsl/gsl_multimin.h>

#include "approx-inference.h"

// The minimiser type, used as any of GSL's fdf minimiser types.
extern const gsl_multimin_fdfminimizer_type *gsl_multimin_fdfminimizer_vector_bfgs3;

// One minimisation of the objective from the hyperparameter slots of the
// calling thread (thread id 0), with step gsl_step_size and line-search
// tolerance gsl_tol; stops when a gradient (gsl_epsg), step (gsl_epsx, root
// mean square) or value (gsl_epsf) test passes, when an iteration makes no
// progress, on the stop request, or after 1000 iterations. One trace line per
// iteration on ai_par->fp_log. The result is kept in the objective's context.
// Returns 0.
int Pronvek_gsl_optimize(Pronvek_ai_param_tp *ai_par);

// How the last Pronvek_gsl_optimize stopped: 0 with a test passed (or on the
// stop request), else PRONVEK_MODE_SEARCH_NUMERICAL_LIMIT or _ITERATION_LIMIT.
int Pronvek_gsl_stop_reason(void);

// The result of the last Pronvek_gsl_optimize: theta (n values) and minus its
// objective value, the log posterior, in *log_dens. Returns 0.
int Pronvek_gsl_get_results(double *theta, double *log_dens);

// Adaptors between GSL vectors and the objective; thread id 0 only (else error
// 21 is reported and nothing is evaluated: the value is NaN). params unused.
double Pronvek_gsl_f(const gsl_vector *x, void *params);
void Pronvek_gsl_df(const gsl_vector *x, void *params, gsl_vector *g);
// *f is the value that the gradient produces: the objective at x with forward
// differences, the mean of the 2n displaced values with central ones.
void Pronvek_gsl_fdf(const gsl_vector *x, void *params, double *f, gsl_vector *g);

#endif
