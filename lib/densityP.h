// Helpers shared by the files of the density module; not part of the
// library's interface.
#ifndef PRONVEK_DENSITYP_H
#define PRONVEK_DENSITYP_H

#include <vector>

#include <gsl/gsl_math.h>

#include "density.h"

// GSL's own (aborting) error handler is process-wide. Around a GSL call whose
// status is checked here, it is switched off by the first thread that enters
// and put back by the last one that leaves, under a lock, so that threads
// entering and leaving in any order never leave it off or restore it early.
void Pronvek_density_gsl_off(void);
void Pronvek_density_gsl_restore(void);

// One integral of f over [a, b]: the limits narrowed, three equal pieces by
// 41-point adaptive quadrature at absolute and relative tolerance *tol; after
// a failed piece *tol is multiplied by 10, and the piece is repeated on loss
// of accuracy (GSL_ETOL, GSL_ELOSS, GSL_EROUND) while *tol is finite. Returns
// the sum of the pieces.
double Pronvek_density_integrate(gsl_function *f, double a, double b, double *tol);

// Keeps in d->layout_q the quantiles of the output layout from d's Pinv
// table (NaN where a quantile fails, as the layout leaves it out).
void Pronvek_density_keep_layout(Pronvek_density_tp *d);

// The standardised points, before merging, at which a held mixture d
// (nparts > 0) was tabulated when it was made; its knots are these merged as
// at creation.
int Pronvek_density_parts_points(std::vector<double> &z, const Pronvek_density_tp *d);

// The standardised points z and log-values ell, before merging, at which a
// held mixture d kept by its components (by_parts set) was tabulated when it
// was made, made again from its components the same to the bit.
int Pronvek_density_parts_log_points(std::vector<double> &z, std::vector<double> &ell, const Pronvek_density_tp *d);

#endif
