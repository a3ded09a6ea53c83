// Maps between the internal (unconstrained) scale of a hyperparameter and its
// user scale. Every map has one calling convention: mode 1 maps forward, 2
// back, 3 gives the derivative of mode 1 and 4 says whether mode 1 increases.
#ifndef ZARN_MAPS_H
#define ZARN_MAPS_H

#include <math.h>

#define ZARN_MAP_FORWARD 1		       // internal scale to user scale
#define ZARN_MAP_BACKWARD 2		       // user scale to internal scale
#define ZARN_MAP_DERIVATIVE 3		       // d(forward)/dx
#define ZARN_MAP_INCREASING 4		       // 1.0 when forward increases in x, else 0.0 (x ignored)

// A map: x on the scale the mode names, param its argument record (NULL for
// most maps). Pure, and safe to call from every thread. Any mode other than
// 1-4 ends the program.
typedef double zarn_map_func_tp(double x, int mode, void *param);

// x; y; 1; 1.
zarn_map_func_tp map_identity;

// s x; y / s; s; 1 when s > 0, else 0. param: one double s, NULL for s = 1.
zarn_map_func_tp map_identity_scale;

// e^x; log y; e^x; 1. The names say which parameter a registry entry reports.
zarn_map_func_tp map_exp;
zarn_map_func_tp map_precision;
zarn_map_func_tp map_range;
zarn_map_func_tp map_tau_laplace;
zarn_map_func_tp map_alpha_weibull;
zarn_map_func_tp map_alpha_loglogistic;
zarn_map_func_tp map_alpha_weibull_cure;

// c + e^x; log(y - c); e^x; 1 with c = 2 (dof), 5 (dof5) and 1 (shape_svnig).
zarn_map_func_tp map_dof;
zarn_map_func_tp map_dof5;
zarn_map_func_tp map_shape_svnig;

// A correlation in (-1, 1): 2 e^x / (1 + e^x) - 1; log((1 + y) / (1 - y));
// 2 e^x / (1 + e^x)^2; 1.
zarn_map_func_tp map_phi;
zarn_map_func_tp map_rho;

// A probability: e^x / (1 + e^x); logit y; e^x / (1 + e^x)^2; 1.
zarn_map_func_tp map_probability;
zarn_map_func_tp map_invlogit;
zarn_map_func_tp map_p_weibull_cure;

// e^x / (1 + e^x) from e^-|x|: the forward value of map_invlogit, inline.
static inline double zarn_logistic(double x)
{
	double e = exp(-fabs(x));
	return (x >= 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e));
}

// The exchangeable group correlation for n groups: (e^x - 1) / (e^x + n - 1);
// log(((n - 1) y + 1) / (1 - y)); n e^x / (e^x + n - 1)^2; 1. param: one int n (required).
zarn_map_func_tp map_group_rho;

// Inverse links: Phi(x); exp(-e^-x); 1 - exp(-e^x); atan(x)/pi + 1/2; 2 atan(x).
zarn_map_func_tp map_invprobit;
zarn_map_func_tp map_invloglog;
zarn_map_func_tp map_invcloglog;
zarn_map_func_tp map_invcauchit;
zarn_map_func_tp map_invtan;

// Decreasing maps: e^-x and exp(-x/2).
zarn_map_func_tp map_1exp;
zarn_map_func_tp map_sqrt1exp;

// A value in the range {low, high} (param: two doubles, NULL allowed).
//   NULL, low == high (relative 2^-52) or both infinite: the identity;
//   high infinite: low + e^x;
//   low infinite, high finite: not available, prints a FIXME line and exits with status 1;
//   otherwise low + (high - low) e^x / (1 + e^x), increasing when high > low.
zarn_map_func_tp map_beta;

#endif
