// One-dimensional interpolating spline through a set of points: natural cubic
// from three distinct abscissae, linear with two, continued beyond the end
// points as the straight line with the end slope. GSL does the interpolation;
// this wrapper never asks it about an abscissa outside [xmin, xmax].
#ifndef ZARN_INTERPOL_H
#define ZARN_INTERPOL_H

#include <gsl/gsl_spline.h>

#include "dravlon-io.h"

typedef struct {
	double xmin;			       // smallest abscissa after sorting and collapsing
	double xmax;			       // largest abscissa after sorting and collapsing
	gsl_interp_accel *accel;	       // lookup cache, written by every evaluation
	gsl_spline *interp;		       // the spline through the collapsed points
} zarn_spline_tp;

// A new spline through the n points (x[k], y[k]), taken in any order.
// Abscissae equal within the relative tolerance eps^(1/3) count as one
// point, the last of the sorted run kept; x and y are not changed.
// Returns the spline (free with zarn_spline_free), or NULL after reporting
// error 4 (n < 0, a NULL array or an abscissa that is not finite), error 9
// (fewer than two distinct abscissae) or the error of the spline set-up.
// A record is not to be evaluated on two threads at once.
zarn_spline_tp *zarn_spline_create(const double *x, const double *y, int n);

// As zarn_spline_create for points whose abscissae already rise strictly:
// none is sorted or collapsed, so the spline passes through all n points.
// Returns NULL after reporting error 4 (n < 0, a NULL array, abscissae that
// are not finite or do not rise strictly) or error 9 (n < 2).
zarn_spline_tp *zarn_spline_create_sorted(const double *x, const double *y, int n);

// The spline through column 1 (x) and column 2 (y) of a dense matrix.
// Returns NULL after reporting error 4 when M does not have 2 columns, has no
// rows or holds no dense values; else as zarn_spline_create.
zarn_spline_tp *zarn_spline_create_from_matrix(Pronvek_matrix_tp *M);

// The value at x; outside [xmin, xmax] the line through the nearer end point
// with the slope there.
double zarn_spline_eval(zarn_spline_tp *s, double x);

// The first (second) derivative at x; NaN outside [xmin, xmax].
double zarn_spline_eval_deriv(zarn_spline_tp *s, double x);
double zarn_spline_eval_deriv2(zarn_spline_tp *s, double x);

// Frees the spline, its accelerator and the record; NULL accepted. Returns 0.
int zarn_spline_free(zarn_spline_tp *s);

#endif
