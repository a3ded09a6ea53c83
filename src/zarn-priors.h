// Priors of hyperparameters: the prior record, the prior ids, the reader that
// fills a record from the prior keys of a model-file section, and the log
// densities. A density returns the log density of the internal-scale value,
// the log Jacobian of the hyperparameter's map included (the Wishart priors of
// dimension 2 and more take the user-scale values instead).
#ifndef ZARN_PRIORS_H
#define ZARN_PRIORS_H

#include "dictionary.h"
#include "interpol.h"
#include "zarn-maps.h"

// The model record (zarn-model.h); the reader reads its verbose flag.
typedef struct zarn_tp_st zarn_tp;

// Prior ids; there is no 2002.
typedef enum {
	P_LOGGAMMA = 2000,
	P_GAUSSIAN = 2001,
	P_MVNORM = 2003,
	P_MINUSLOGSQRTRUNCNORMAL = 2004,
	P_FLAT = 2005,
	P_WISHART1D = 2006,
	P_WISHART2D = 2007,
	P_WISHART3D = 2008,
	P_WISHART4D = 2009,
	P_WISHART5D = 2010,
	P_LOGFLAT = 2011,
	P_LOGIFLAT = 2012,
	P_NONE = 2013,
	P_BETACORRELATION = 2014,
	P_LOGITBETA = 2015,
	P_EXPRESSION = 2016,
	P_TABLE = 2017,
	P_JEFFREYSTDF = 2018,
	P_PCPREC = 2019,
	P_PCCOR0 = 2020,
	P_PCCOR1 = 2021,
	P_PCDOF = 2022,
	P_PCSPDEGA = 2023,
	P_PCAR = 2024,
	P_REFAR = 2025,
	P_INVALID = 2026
} zarn_prior_id_tp;

// A log density at theta (theta[0], or theta[0..k-1] for a prior of k
// hyperparameters) with the prior's parameter array.
typedef double zarn_prior_func_tp(double *theta, double *parameters);

// One hyperparameter's prior, filled by the reader and owned by the section
// record that holds it; nothing in it is freed.
typedef struct {
	int id;				       // P_*
	char *hyperid;			       // "%1d|%s": the section's hyperid key and name
	char *name;			       // as given; "EXPRESSION" or "TABLE" for user-defined priors
	double *parameters;		       // NULL for priors without parameters
	char *to_theta;			       // stored for the results, not interpreted; NULL when absent
	char *from_theta;
	zarn_prior_func_tp *priorfunc;	       // NULL for NONE and user-defined priors
	char *expression;		       // the whole "EXPRESSION:..." or "TABLE:..." value, else NULL
} zarn_prior_tp;

// ---------------------------------------------------------------------------
// The reader (zarn-priors.cpp). Every failure ends the process with status 1
// through the fatal-error functions, with the function name
// "zarn_read_prior_generic".

// Fills prior from the keys "section|key" of the section with index sec:
//   mb          : read for its verbose flag only; NULL reads quietly
//   prior_tag   : the key of the prior name, default_prior its fallback (may be NULL)
//   param_tag   : the key of the parameters
//   from_theta, to_theta: keys of the two stored texts
//   hyperid     : the key of the integer hyperid (default 0)
// Returns 0.
int zarn_read_prior_generic(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *prior_tag,
			    const char *param_tag, const char *from_theta, const char *to_theta, const char *hyperid,
			    const char *default_prior);

// The PRIOR name of row k of the prior table (a prefix for "EXPRESSION:" and
// "TABLE:"), or NULL past its end.
const char *zarn_prior_name(int k);

// A new string "%1d|%s" (id, secname); freed with Free.
char *zarn_create_hyperid(int id, const char *secname);

// The key sets of the model file: PRIOR, PARAMETERS, FROM.THETA, TO.THETA,
// HYPERID, with the number k appended (zarn_read_priorN and the numbered
// wrappers) and the prefixes "MIX.", "LINK." and "GROUP." (the mix and link
// sets use HYPERID and HYPERIDk unprefixed). Each returns 0.
int zarn_read_priorN(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior, int k);
int zarn_read_prior(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior0(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior1(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior2(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior3(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior4(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior5(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior6(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior7(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior8(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior9(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior10(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_mix(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_link(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_link0(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_link1(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_link2(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group0(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group1(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group2(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group3(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group4(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group5(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group6(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group7(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group8(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group9(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);
int zarn_read_prior_group10(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior);

// ---------------------------------------------------------------------------
// Densities (zarn-priorfunc.cpp). Parameter layouts: LOGGAMMA (shape a, rate
// b); GAUSSIAN, MINUSLOGSQRTRUNCNORMAL (mean m, precision tau);
// BETACORRELATION, LOGITBETA (a, b); PCPREC, PCDOF, PCCOR0, PCCOR1 (u, alpha);
// PCAR (lambda, p); REFAR (p); PCSPDEGA (c1, c2, c3, c4); MVNORM (n, n means,
// n x n precision by rows); WISHART1D (r, R).

zarn_prior_func_tp priorfunc_flat;			// 0
zarn_prior_func_tp priorfunc_logflat;			// x
zarn_prior_func_tp priorfunc_logiflat;			// -x
zarn_prior_func_tp priorfunc_loggamma;			// gamma density of e^x, with its Jacobian
zarn_prior_func_tp priorfunc_gaussian;			// normal density of x
zarn_prior_func_tp priorfunc_minuslogsqrtruncnormal;	// truncated normal of s = exp(-x/2) > 0
zarn_prior_func_tp priorfunc_mvnorm;			// multivariate normal of theta[0..n-1]
zarn_prior_func_tp priorfunc_betacorrelation;		// beta density of L(x) = e^x / (1 + e^x)
zarn_prior_func_tp priorfunc_logitbeta;			// as priorfunc_betacorrelation
zarn_prior_func_tp priorfunc_jeffreys_df_student_t;	// Jeffreys prior of nu = 2 + e^x
zarn_prior_func_tp priorfunc_pc_prec;			// PC prior of the precision e^x
zarn_prior_func_tp priorfunc_pc_dof;			// PC prior of nu = 2 + e^x
zarn_prior_func_tp priorfunc_pc_cor0;			// PC prior of rho = map_phi(x), base rho = 0
zarn_prior_func_tp priorfunc_pc_cor1;			// PC prior of rho = map_phi(x), base rho = 1
zarn_prior_func_tp priorfunc_pc_ar;			// PC prior of p partial autocorrelations
zarn_prior_func_tp priorfunc_ref_ar;			// reference prior of p (0-3) partial autocorrelations
zarn_prior_func_tp priorfunc_pc_spde_ga;		// PC prior of two SPDE hyperparameters
zarn_prior_func_tp priorfunc_wishart1d;			// gamma(x; r/2, R/2), x unchanged
zarn_prior_func_tp priorfunc_invalid;			// never returns: ends the run

// The common densities: log gamma density (shape a, rate b) and log normal
// density (mean m, precision tau) of value v; the log beta density of v.
double priorfunc_gamma(double *v, double *parameters);
double priorfunc_normal(double *v, double *parameters);
double priorfunc_beta(double *v, double *parameters);

// ---------------------------------------------------------------------------
// The Wishart priors of dimension 2-5 (zarn-priors-wishart.cpp): the log
// density of a Wishart matrix on the dim x dim precision of an IIDkD unit, as
// a density of the user-scale values (dim precisions, then the correlations
// in pair order), which are adjusted in place; parameters r, R11 .. Rdd, then
// R's off-diagonal entries in pair order.
double priorfunc_wishart_generic(int dim, double *values, double *parameters);
zarn_prior_func_tp priorfunc_wishart2d;
zarn_prior_func_tp priorfunc_wishart3d;
zarn_prior_func_tp priorfunc_wishart4d;
zarn_prior_func_tp priorfunc_wishart5d;

// d (d + 1) / 2: the number of hyperparameters of a d-dimensional Wishart block.
int zarn_iid_wishart_nparam(int d);

// ---------------------------------------------------------------------------
// A partial autocorrelation in (-1, 1), as map_phi (zarn-ar.cpp).
zarn_map_func_tp ar_map_pacf;

// ---------------------------------------------------------------------------
// The penalised-complexity distance helpers (zarn-pc-priors.cpp). A PC prior
// puts an exponential prior with rate lambda on the distance d = sqrt(2 KLD)
// of a model from its base model.

// The log density at x of the PC prior whose KLD is sum b[i] x[i], the point
// uniform on the simplex of that total; x and b hold n >= 1 values. A
// negative product b[i] x[i] is reported as error 9 and gives 0.
double zarn_pc_simplex_d(double *x, double *b, int n, double lambda);

// The same density at the n non-negative KLD components theta; a total of
// exactly 0 is taken as 2^-52.
double zarn_pc_simplex_core_d(double *theta, int n, double lambda);

// The distance sqrt(2 KLD) of the unit-variance Student-t with dof degrees of
// freedom from the standard normal: the spline through the table below 9, the
// series from 9 on. A NaN KLD ends the run. Safe on several threads at once.
double zarn_pcp_dof_d(double dof);

// The series for KLD(dof) used from 9 degrees of freedom on.
double zarn_pcp_dof_kld_approx(double dof);

// A new natural cubic spline through all rows of the table, dof as abscissa
// and KLD as ordinate; free with zarn_spline_free.
zarn_spline_tp *zarn_pcp_dof_create_spline(void);

// The inverse of zarn_pcp_dof_d; not provided: stops the program.
double zarn_pcp_dof_dof(double dist);

// The default map between a KLD and a distance: sqrt(2 x), with inverse x^2/2
// and derivative 1/sqrt(2 x); both flags at once stop the program.
double zarn_pc_h_default(int inverse, int derivative, double x);

// The Student-t distance table (zarn-pc-priors-table.cpp, written by
// scripts/pc-dof-table.py): rows (dof_k, KLD_k), dof_k = 2 + exp(t_k),
// t_k = -6 + 8.1 k / 9999, dof rising and KLD falling strictly.
#define ZARN_PCP_DOF_TABLE_N 10000
extern const double zarn_pcp_dof_table[ZARN_PCP_DOF_TABLE_N][2];

#endif
