// Small distributions: the Wishart log-density and a scale-factor proposal.
#ifndef PRONVEK_DISTRIBUTIONS_H
#define PRONVEK_DISTRIBUTIONS_H

#include <gsl/gsl_matrix.h>

// log density of the p x p matrix Q under the Wishart law with r degrees of freedom and
// precision-type parameter R:
//   (r - p - 1)/2 log|Q| - tr(Q R)/2 - (p r / 2) log 2 + (r/2) log|R|
//   - (p (p - 1)/4) log pi - sum_{i=1}^{p} lngamma((r + 1 - i)/2).
// A NULL matrix, unequal or non-square sizes, or r < p + 1 report error 4 and give 0.0.
double Pronvek_Wishart_logdens(const gsl_matrix *Q, const gsl_matrix *R, double r);

// A scale factor for a multiplicative proposal, from the hook Pronvek_uniform: 1 when
// f <= 1 (nothing drawn), else a mixture of the uniform and the log-uniform law on [1/f, f].
double Pronvek_scale_proposal(double f);

#endif
