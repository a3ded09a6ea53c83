// Globally adaptive cubature over a box: the region of largest error estimate
// is halved along its most variable coordinate until the total error meets an
// absolute or a relative goal or the evaluation budget is spent. One dimension
// uses the 15-point Gauss-Kronrod rule, 2 to 31 dimensions the Genz-Malik rule
// of degree 7 with an embedded rule of degree 5 (Genz and Malik, "An adaptive
// algorithm for numerical integration over an n-dimensional rectangular
// region", J. Comput. Appl. Math. 6, 1980; Piessens et al., QUADPACK, 1983).
//
// The cubature keeps no state between calls and may run on several threads at
// once; every call owns its rule, its heap and its regions.
#ifndef PRONVEK_CUBATURE_H
#define PRONVEK_CUBATURE_H

// Integrand: the value at the point x of ndim coordinates; fdata is the caller's, passed unchanged.
typedef double (*adapt_integrand_tp)(unsigned ndim, const double *x, void *fdata);

// Most splits of a call without an evaluation budget (maxEval 0), so that a goal that is
// never met still ends the call.
#define ADAPT_MAX_SPLITS (1u << 18)

// Integrates f over the box [xmin, xmax].
//   f, fdata     : the integrand and its argument
//   dim          : number of coordinates; 0 evaluates f once at xmin
//   xmin, xmax   : dim lower and upper corners
//   maxEval      : most evaluations of f (0: no budget, at most ADAPT_MAX_SPLITS splits)
//   reqAbsError  : goal on the total error estimate
//   reqRelError  : goal on |total error / total value|
//   val, err     : out, the integral and its error estimate (always written)
// The goals are tested before each split. Returns 0 when a goal was met; -1 when none
// was, including a budget below one application of the rule (then val = err = 0 and f
// is not called); -2 when no rule exists for dim (32 or more) or the rule or the first
// region cannot be allocated (val 0, err +infinity).
int adapt_integrate(adapt_integrand_tp f, void *fdata, unsigned dim, const double *xmin, const double *xmax,
		    unsigned maxEval, double reqAbsError, double reqRelError, double *val, double *err);

#endif
