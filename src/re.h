// Non-Gaussian random effects of the sinh-arcsinh ("SHASH") family: the
// skewness and kurtosis of the standard variable X = sinh((asinh Z + epsilon) / delta),
// Z standard normal, the admissible (skewness, kurtosis) region, and the fit of
// the four parameters of mu + sigma X to a mean, precision, skewness and
// kurtosis. Kurtosis is the plain fourth standardised moment (3 for the normal).
#ifndef ZARN_RE_H
#define ZARN_RE_H

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

// A located and scaled variable Y = mu + sigma X; owned by the caller.
typedef struct {
	double mu;				       // location
	double sigma;				       // scale, > 0
	double delta;				       // tail parameter, > 0
	double epsilon;				       // skewness parameter
} re_sas_param_tp;

// 1 when kurt > (skew / 0.8)^2 + 2.15, strictly, else 0. dist (may be NULL)
// receives 0 for an admissible pair and the distance |kurt - boundary| otherwise.
int re_valid_skew_kurt(double *dist, double skew, double kurt);

// The boundary kurtosis (skew / 0.8)^2 + 2.15.
double re_valid_kurt(double skew);

// The boundary skewness 0.8 sqrt(kurt - 2.15) for kurt > 2.15, else NaN.
double re_valid_skew(double kurt);

// The skewness (*skew) and kurtosis (*kurt) of X for epsilon and delta > 0;
// either pointer may be NULL. Returns 0.
int re_sas_skew_kurt(double *skew, double *kurt, double epsilon, double delta);

// Residuals of the fit in the form of gsl_multifit_function_fdf: x holds
// (epsilon, log delta), params two doubles (target skewness, target kurtosis);
// f = (skewness - target skewness, kurtosis - target kurtosis) and J its
// Jacobian by central differences. Each returns 0.
int re_sas_f(const gsl_vector *x, void *params, gsl_vector *f);
int re_sas_df(const gsl_vector *x, void *params, gsl_matrix *J);
int re_sas_fdf(const gsl_vector *x, void *params, gsl_vector *f, gsl_matrix *J);

// Fills *param with the variable of mean *mean, variance 1 / *prec, skewness
// *skew and kurtosis *kurt (skew and kurt both given, or both NULL for 0 and 3;
// one NULL of the two stops the program). Each thread remembers its last
// request, so asking again costs no fit. Returns 0, or 1 when the fit missed
// its tolerance (param then holds the last iterate's variable).
int re_sas_fit_parameters(re_sas_param_tp *param, double *mean, double *prec, double *skew, double *kurt);

#endif
