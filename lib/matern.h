// A Gaussian Markov random field on an nrow x ncol lattice of unit spacing
// that approximates a continuous field of Matern covariance with integer
// smoothness nu (1, 2 or 3) and range r: the precision is p f (aI - L)^(nu+1),
// L the sum of the four unit shifts, kappa = sqrt(8 nu) / r, a = 4 + kappa^2
// and f = kappa^(-2 nu) / (4 pi nu) the marginal variance of the continuous
// field, so that p is its marginal precision. The lattice is bounded (the
// stencil truncated at the edges) or a torus.
#ifndef PRONVEK_MATERN_H
#define PRONVEK_MATERN_H

#include "graph.h"

typedef struct {
	int nrow;			       // extent in the first lattice coordinate
	int ncol;			       // extent in the second lattice coordinate
	int nu;				       // smoothness, 1, 2 or 3
	int cyclic;			       // non-zero: the lattice is a torus
	double *prec;			       // fixed precision, or NULL
	double *log_prec;		       // log precision, or NULL
	double **log_prec_omp;		       // one log precision per thread slot, or NULL
	double *range;			       // fixed range, or NULL
	double *log_range;		       // log range, or NULL
	double **log_range_omp;		       // one log range per thread slot, or NULL
} Pronvek_matern2ddef_tp;

// Q(i, j) for a Pronvek_matern2ddef_tp (a Pronvek_Qfunc_tp). On a torus every
// offset congruent to the pair's contributes, so small tori get the torus
// operator itself. nu outside 1..3 reports error 9 and gives NaN, so that a
// factorisation of it fails (nu < 1 also prints a notice once per process).
double Pronvek_matern2d(int i, int j, void *def);

// Lattice graph with a neighbourhood of nu + 1 in both coordinates, cyclic as
// the model, pruned of the edges whose precision is exactly 0. Returns 0, 9
// (reported) for nu outside 1..3, or the code of a graph step.
int Pronvek_make_matern2d_graph(Pronvek_graph_tp **graph_out, Pronvek_matern2ddef_tp *def);

#endif
