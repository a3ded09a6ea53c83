// Likelihood sections: the record of one DATA section, the link functions and
// their parameter record, the table of the 50 likelihood families, the
// hyperparameter protocol that families, links and the mix share, the
// per-observation dispatcher handed to the engine and the numeric helpers of
// the families.
#ifndef ZARN_DATA_H
#define ZARN_DATA_H

#include <stddef.h>

#include "dictionary.h"
#include "dravlon-io.h"
#include "optimize.h"
#include "zarn-maps.h"
#include "zarn-priors.h"

typedef struct zarn_tp_st zarn_tp;

// A link: x on the scale the mode names (ZARN_MAP_*; forward is the inverse
// link, linear predictor to mean), param the section's link_parameters record
// (NULL for links without one), cov the observation's covariate row or NULL.
typedef double zarn_link_func_tp(double x, int mode, void *param, double *cov);

// The largest number of covariate coefficients of a link.
#define LINK_MAXTHETA 10

// Link ids.
enum {
	LINK_IDENTITY = 5000,
	LINK_LOG = 5001,
	LINK_PROBIT = 5002,
	LINK_CLOGLOG = 5003,
	LINK_LOGIT = 5004,
	LINK_TAN = 5005,
	LINK_TEST1 = 5006,
	LINK_SPECIAL1 = 5007,
	LINK_SPECIAL2 = 5008,
	LINK_LOGOFFSET = 5009,
	LINK_SSLOGIT = 5010,
	LINK_LOGLOG = 5011,
	LINK_CAUCHIT = 5012
};

// The mix id of the Gaussian mix.
#define MIX_GAUSSIAN 4000

// Hyperparameters of the TSTRATA family: the degrees of freedom and ten strata.
#define TSTRATA_MAXTHETA 11

// The parameter record of a link with hyperparameters. Every field is a
// per-thread value slot (slot[Pronvek_thread_id][0], internal scale) or NULL.
typedef struct {
	int order;			       // LINK.ORDER (-1 for SSLOGIT)
	int variant;			       // LINK.VARIANT for LOGOFFSET, else 0
	double **log_prec;		       // SPECIAL1
	double **beta;			       // TEST1, SPECIAL2
	double **beta_intern;		       // LOGOFFSET: log of the coefficient
	double **betas[LINK_MAXTHETA];	       // SPECIAL1 covariate coefficients
	double **sensitivity_intern;	       // SSLOGIT, logit scale
	double **specificity_intern;
} zarn_link_param_tp;

// One DATA section. Zero-filled when made; complete after zarn_parse_data
// except offset and mb, which the build sets. Per-observation arrays hold
// predictor_ndata doubles; nothing is written after the build.
typedef struct zarn_data_section_st {
	char *data_likelihood;		       // the family name, upper-cased and trimmed
	int variant;			       // VARIANT
	int data_id;			       // family id, 1 to 50
	char *data_file;		       // FILENAME
	char *weight_file;		       // WEIGHTS, or NULL
	zarn_prior_tp prior;		       // unnumbered prior keys
	zarn_prior_tp prior0;
	zarn_prior_tp prior1;
	zarn_prior_tp prior2;

	// Columns of the data file
	double *d;			       // weight; 0: not in this section
	int ndata;			       // rows read
	double *y;
	double *E;
	double *Ntrials;
	double *cbinomial_k;
	double *cbinomial_n;
	double *strata;

	// The families' own columns and fields
	double *event;
	double *trunc;
	double *lower;
	double *upper;
	double *gaussian_weight;
	double *logistic_weight;
	double *skew_normal_weight;
	double *gev_weight;
	double *t_weight;
	double *tstrata_weight;
	double *tstrata_strata;
	double *gamma_weight;
	double *laplace_weight;
	double *iid_gamma_weight;
	double *circular_normal_weight;
	double *wrapped_cauchy_weight;
	double *simplex_weight;
	double *skew_normal2_weight;
	double **gaussian_log_prec;
	double **logistic_log_prec;
	double **mix_log_prec;

	// Count families (zarn-family-counts.cpp): per-thread value slots
	double **log_overdispersion;	       // GPOISSON: log phi
	double **gpoisson_p;		       // GPOISSON: p
	double *cenpoisson_interval;	       // CENPOISSON: L, H
	double **prob_intern;		       // zero probability, logit
	double **alpha_intern;		       // type-2 zero inflation: log alpha
	double **log_size;		       // negative binomial: log size
	double **prob1_intern;		       // ZEROINFLATEDNBINOMIAL1STRATA2, stratum 0
	double **prob2_intern;		       // the other stratum
	double **log_size_strata[2];	       // ZEROINFLATEDNBINOMIAL1STRATA3, by stratum
	double **log_alpha;		       // GAMMACOUNT: log alpha

	// Binomial families (zarn-family-binomial.cpp): per-thread value slots;
	// prob_intern and alpha_intern above serve them too
	double **alpha1_intern;		       // ZERONINFLATEDBINOMIAL2: log alpha1
	double **alpha2_intern;		       // and log alpha2
	double **overdispersion_intern;	       // BETABINOMIAL: logit rho
	double **rho_intern;		       // zero-inflated beta-binomial 0, 1: logit rho
	double **delta_intern;		       // zero-inflated beta-binomial 2: log delta
	double **logit_sensitivity;	       // TESTBINOMIAL1
	double **logit_specificity;

	// Continuous families: per-thread value slots and settings
	double **survival_alpha_intern;	       // WEIBULL, LOGLOGISTIC, WEIBULLCURE: log alpha
	double **p_intern;		       // WEIBULLCURE: logit of the cured fraction
	double **loggamma_frailty_log_prec;    // LOGGAMMAFRAILTY: log kappa
	double **t_log_prec;		       // T: log precision
	double **dof_intern_t;		       // T: log(nu - 2)
	double **dof_intern_tstrata;	       // TSTRATA: log(nu - 5)
	double **log_prec_tstrata[TSTRATA_MAXTHETA - 1];   // TSTRATA: log precision by stratum
	int nstrata;			       // TSTRATA: 1 + the largest stratum
	double **skew_normal_log_prec;	       // SKEWNORMAL
	double **skew_normal_shape_intern;
	double skew_normal_shape_max;
	double **skew_normal2_log_prec;	       // SKEWNORMAL2
	double **skew_normal2_skewness_intern;
	double **gev_log_prec;		       // GEV
	double **gev_xi_intern;		       // the shape over gev_scale_xi
	double **log_prec_gamma;	       // GAMMA
	double **log_prec_beta;		       // BETA
	double **log_prec_kumar;	       // KUMAR
	double **simplex_log_prec;	       // SIMPLEX: log tau
	double **stochvol_log_offset_prec;     // STOCHVOL: log of the offset precision
	double **stochvol_t_dof_intern;	       // STOCHVOLT: log(nu - 2)
	double **skew_intern_svnig;	       // STOCHVOLNIG: skewness beta
	double **shape_intern_svnig;	       // STOCHVOLNIG: log(psi - 1)
	double **log_shape_iid_gamma;	       // IIDGAMMA
	double **log_rate_iid_gamma;
	double **log_a_iid_logitbeta;	       // IIDLOGITBETA
	double **log_b_iid_logitbeta;
	double **circular_normal_log_prec;     // CIRCULARNORMAL: log tau
	double **wrapped_cauchy_rho_intern;    // WRAPPEDCAUCHY: logit rho
	double **quantile_kumar;
	double **log_tau;		       // LAPLACE: log tau
	double laplace_alpha;		       // LAPLACE: quantile level
	double laplace_epsilon;		       // weight of the quadratic term
	double laplace_gamma;		       // smoothing of the check loss

	int fixed;
	int fixed0;
	int fixed1;
	int fixed2;
	int data_ntheta;		       // registered hyperparameters of the family
	int tstrata_fixed[TSTRATA_MAXTHETA];   // TSTRATA: dof, then strata 1-10
	zarn_prior_tp tstrata_priors[TSTRATA_MAXTHETA];
	double gev_scale_xi;		       // GEV: scale of the shape parameter
	Pronvek_logl_tp *loglikelihood;	       // the family, or the mix wrapper
	double *offset;			       // the linear predictor's offsets (build)
	zarn_tp *mb;			       // back pointer (build)

	// Link model
	char *link_model;
	int *link_fixed;		       // link_ntheta (SPECIAL1) or per hyperparameter
	int link_ntheta;
	int link_order;
	int link_variant;
	double *link_initial;		       // SPECIAL1 only
	Pronvek_matrix_tp *link_covariates;    // one row per linear-predictor element, or NULL
	zarn_link_param_tp *link_parameters;   // NULL for links without hyperparameters
	zarn_prior_tp *link_prior;	       // one record, two for SPECIAL1 and SSLOGIT
	int link_id;
	zarn_link_func_tp *predictor_invlinkfunc;
	void *predictor_invlinkfunc_arg;

	// Gaussian mix
	int mix_use;
	int mix_nq;
	int mix_id;
	Pronvek_logl_tp *mix_loglikelihood;    // the wrapped family
	zarn_prior_tp mix_prior;
	int mix_fixed;
	int mix_ntheta;

	char *tag;			       // the section name

	// The first number of the data file that is not finite, found by the
	// reader and refused after the family's own check: its line (or, when
	// lines differ in width, minus its row), 0 for none; and its value.
	int nonfinite_line;
	double nonfinite_value;
} zarn_data_section_tp;

// ---------------------------------------------------------------------------
// The hyperparameter protocol (zarn-parse-data.cpp)

typedef int zarn_prior_reader_tp(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior,
				 const char *default_prior);

// How one hyperparameter is read and registered.
typedef struct {
	const char *initial_key;	       // e.g. "INITIAL", "LINK.INITIAL0", "MIX.INITIAL"; NULL: initial as given
	const char *fixed_key;
	double initial;			       // INITIAL default; NAN means G.log_prec_initial
	zarn_prior_reader_tp *read_prior;
	const char *prior;		       // default prior name
	zarn_map_func_tp *map;
	void *map_arg;
	const char *tag;		       // internal-scale tag, passed through zarn_make_tag
	const char *tag_userscale;	       // user-scale tag, passed through zarn_make_tag
	const char *dir;		       // folder format, filled with the section name
	const char *verbose;		       // the initial-value line, one %g
	const char *verbose_fixed;	       // the fixed-flag line, one %1d; NULL: "\t\tfixed=[%1d]\n"
} zarn_theta_def_tp;

// Reads one hyperparameter of DATA section sec: the initial value, the fixed
// flag (*fixed, whose value on entry is the FIXED key's default), the MODE section's next value while reusing (non-fixed only),
// the per-thread slots, the prior (*prior, read fixed or not), and, when not
// fixed, the registry entry, after which *count is incremented. Returns the
// new slots (owned by the section).
double **zarn_data_theta(zarn_tp *mb, dictionary *ini, int sec, const zarn_theta_def_tp *def, int *fixed,
			 zarn_prior_tp *prior, int *count);

// One hyperparameter of a family: the key set (-1 the unnumbered INITIAL,
// FIXED, fixed, prior; 0-2 INITIALk, FIXEDk, fixedk, priork) and the member
// of the section that holds its slots.
typedef struct {
	int set;
	size_t slot;			       // offsetof of a double ** member
	double initial;			       // NAN: G.log_prec_initial
	const char *prior;
	zarn_map_func_tp *map;
	const char *tag;
	const char *tag_userscale;
	const char *dir;
	const char *verbose;
} zarn_family_theta_tp;

// One row of a family's table by the protocol, with the keys, fixed flag and
// prior of its key set; the slots go to the row's member of ds.
void zarn_family_theta(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds,
		       const zarn_family_theta_tp *row);

// The data check of a family: for every observation with d != 0 (NaN counts
// as not 0), stops the run with the family's message at the first failure.
typedef void zarn_data_check_tp(zarn_data_section_tp *ds, const char *secname, int ndata);

// Extra parse steps of a family, after its table's hyperparameters.
typedef int zarn_family_parse_tp(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds);

// One entry of the family table. A NULL callback is a family not yet
// available: selecting it ends the run with a message naming it.
typedef struct {
	int id;
	const char *keyword[3];		       // LIKELIHOOD names, upper case, NULL-ended
	Pronvek_logl_tp *loglikelihood;
	zarn_data_check_tp *check;	       // NULL: no check
	int ntheta;			       // rows of theta
	const zarn_family_theta_tp *theta;     // in registration order
	zarn_family_parse_tp *parse;	       // NULL: none
} zarn_family_tp;

// The family of a trimmed, upper-cased LIKELIHOOD name, or NULL.
const zarn_family_tp *zarn_family_find(const char *name);

// The family of an id (1 to 50), or NULL.
const zarn_family_tp *zarn_family_by_id(int id);

// Deletes every '_', '.', blank and tab of name in place (NULL is accepted).
// Returns 0.
int zarn_trim_family(char *name);

// A new string (Free): a copy of text when k < 1, else "text[k+1]".
char *zarn_make_tag(const char *text, int k);

// Parses DATA section sec into a new last element of mb->data_sections.
// Every failure ends the run with status 1. Returns 0.
int zarn_parse_data(zarn_tp *mb, dictionary *ini, int sec);

// ---------------------------------------------------------------------------
// Links (zarn-links.cpp)

zarn_link_func_tp link_identity;
zarn_link_func_tp link_log;
zarn_link_func_tp link_probit;
zarn_link_func_tp link_cloglog;
zarn_link_func_tp link_logit;
zarn_link_func_tp link_tan;
zarn_link_func_tp link_test1;
zarn_link_func_tp link_special1;
zarn_link_func_tp link_special2;
zarn_link_func_tp link_logoffset;
zarn_link_func_tp link_sslogit;
zarn_link_func_tp link_loglog;
zarn_link_func_tp link_cauchit;

// The link steps of DATA section sec: LINK.MODEL, LINK.ORDER, LINK.VARIANT,
// LINK.COVARIATES and the link's hyperparameters. Returns 0; wrong input ends
// the run.
int zarn_parse_link(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds);

// The LINK.MODEL name of row k of the link table, or NULL past its end.
const char *zarn_link_name(int k);

// ---------------------------------------------------------------------------
// Dispatch and shared helpers (zarn-loglik.cpp)

// The log-likelihood of the whole model (arg: the model record): forwards the
// call to the family of observation idx with its section record.
Pronvek_logl_tp loglikelihood_zarn;

// The Gaussian mix of a section's family (arg: the section).
Pronvek_logl_tp loglikelihood_mix_gaussian;

// The covariate row of observation idx for the section's link: a new array
// of the matrix's columns (Free), or NULL when the section has none.
double *zarn_link_covariates_row(zarn_data_section_tp *ds, int idx);

// The link-scale quantity of linear-predictor value x of observation idx:
// the inverse link at x + offset[idx] with the section's link argument.
double zarn_data_mean(zarn_data_section_tp *ds, int idx, double x, double *cov);

// The standard normal distribution function and its logarithm, accurate in
// both tails; fast approximations of both; the Taylor polynomial of exp about
// x0 of degree order (>= 1) with its two derivatives; log(e^a + e^b).
double zarn_Phi(double x);
double zarn_log_Phi(double x);
double zarn_Phi_fast(double x);
double zarn_log_Phi_fast(double x);
double exp_taylor(int order, double x, double x0);
double dexp_taylor(int order, double x, double x0);
double ddexp_taylor(int order, double x, double x0);
double eval_logsum_safe(double a, double b);

// The continuation of a log-density beyond a boundary where it has the given
// value and slope: value + slope d - c d^2 / 2 at distance d past it.
double zarn_continue_quadratic(double value, double slope, double c, double d);

// A request a family does not serve (m < 0 after answering 0, a data code
// its formulas do not cover): reports error 21 and returns it.
int zarn_loglik_not_served(void);

// ---------------------------------------------------------------------------
// Families (one file per group that shares a shape)

// zarn-family-gaussian.cpp: GAUSSIAN and LOGISTIC with their data checks.
Pronvek_logl_tp loglikelihood_gaussian;
Pronvek_logl_tp loglikelihood_logistic;
zarn_data_check_tp zarn_check_gaussian;
zarn_data_check_tp zarn_check_logistic;

// Observation i of a family with a weight column w: a weight that is not a
// positive number, or a y that is not finite, stops the run with
// "<secname>: <family> weight[i] = .. is void" or "... y[i] = .. is void".
void zarn_check_weight(zarn_data_section_tp *ds, const double *w, const char *secname, int i, const char *family);

// zarn_check_weight for every observation with d != 0.
void zarn_check_weights(zarn_data_section_tp *ds, const double *w, const char *secname, int ndata,
			const char *family);

// zarn-family-counts.cpp: the Poisson, zero-inflated Poisson, negative
// binomial and gamma-count families, their data checks (Poisson: E >= 0;
// Poisson-like: E > 0; strata: E >= 0 and a finite stratum) and parse steps
// (NBINOMIAL refuses a VARIANT other than 0 and 1; CENPOISSON reads
// CENPOISSON.I).
Pronvek_logl_tp loglikelihood_poisson;
Pronvek_logl_tp loglikelihood_gpoisson;
Pronvek_logl_tp loglikelihood_cenpoisson;
Pronvek_logl_tp loglikelihood_zeroinflated_poisson0;
Pronvek_logl_tp loglikelihood_zeroinflated_poisson1;
Pronvek_logl_tp loglikelihood_zeroinflated_poisson2;
Pronvek_logl_tp loglikelihood_negative_binomial;
Pronvek_logl_tp loglikelihood_zeroinflated_negative_binomial0;
Pronvek_logl_tp loglikelihood_zeroinflated_negative_binomial1;
Pronvek_logl_tp loglikelihood_zeroinflated_negative_binomial2;
Pronvek_logl_tp loglikelihood_zeroinflated_negative_binomial1_strata2;
Pronvek_logl_tp loglikelihood_zeroinflated_negative_binomial1_strata3;
Pronvek_logl_tp loglikelihood_gammacount;
zarn_data_check_tp zarn_check_poisson;
zarn_data_check_tp zarn_check_poisson_like;
zarn_data_check_tp zarn_check_cenpoisson;
zarn_data_check_tp zarn_check_count_strata;
zarn_data_check_tp zarn_check_gammacount;
zarn_family_parse_tp zarn_parse_nbinomial;
zarn_family_parse_tp zarn_parse_cenpoisson;

// zarn-family-binomial.cpp: the binomial, clustered binomial, zero-inflated
// binomial and beta-binomial families and TESTBINOMIAL1, with their data
// checks (binomial: 0 <= y <= N, N > 0, or N = y = 0; positive: N > 0 only;
// clustered: K > 0, G > 0, 0 <= y <= K; counts finite and below 2^31).
Pronvek_logl_tp loglikelihood_binomial;
Pronvek_logl_tp loglikelihood_cbinomial;
Pronvek_logl_tp loglikelihood_zeroinflated_binomial0;
Pronvek_logl_tp loglikelihood_zeroinflated_binomial1;
Pronvek_logl_tp loglikelihood_zeroinflated_binomial2;
Pronvek_logl_tp loglikelihood_zero_n_inflated_binomial2;
Pronvek_logl_tp loglikelihood_betabinomial;
Pronvek_logl_tp loglikelihood_zeroinflated_betabinomial0;
Pronvek_logl_tp loglikelihood_zeroinflated_betabinomial1;
Pronvek_logl_tp loglikelihood_zeroinflated_betabinomial2;
Pronvek_logl_tp loglikelihood_test_binomial_1;
zarn_data_check_tp zarn_check_binomial;
zarn_data_check_tp zarn_check_binomial_positive;
zarn_data_check_tp zarn_check_cbinomial;

// zarn-family-survival.cpp: EXPONENTIAL, WEIBULL, LOGLOGISTIC, LOGNORMAL and
// WEIBULLCURE with their common check of the columns event, trunc, lower,
// upper and y, and LOGGAMMAFRAILTY.
Pronvek_logl_tp loglikelihood_exp;
Pronvek_logl_tp loglikelihood_weibull;
Pronvek_logl_tp loglikelihood_loglogistic;
Pronvek_logl_tp loglikelihood_lognormal;
Pronvek_logl_tp loglikelihood_weibull_cure;
Pronvek_logl_tp loglikelihood_loggamma_frailty;
zarn_data_check_tp zarn_check_survival;

// zarn-family-t.cpp: T and TSTRATA, their data checks and TSTRATA's parse
// step; the link check of TSTRATA, which runs once the link is read.
Pronvek_logl_tp loglikelihood_t;
Pronvek_logl_tp loglikelihood_tstrata;
zarn_data_check_tp zarn_check_t;
zarn_data_check_tp zarn_check_tstrata;
zarn_family_parse_tp zarn_parse_tstrata;
void zarn_check_tstrata_link(zarn_data_section_tp *ds, const char *secname);

// lnGamma(nu / 2) and lnGamma((nu + 1) / 2) for the last nu seen, with the
// log density of the standard Student-t at 0; refreshes counts the
// recomputations. Each Student-t callback keeps one per thread.
typedef struct {
	double nu;			       // -1 before the first use
	double lg1;
	double lg2;
	double log_density0;		       // lg2 - lg1 - log(pi nu) / 2
	long refreshes;
} zarn_dof_cache_tp;

// Refreshes c when nu differs from c->nu (exact comparison).
void zarn_dof_cache_update(zarn_dof_cache_tp *c, double nu);

// The calling thread's cache of T (tstrata 0) or of TSTRATA (tstrata 1).
const zarn_dof_cache_tp *zarn_dof_cache(int tstrata);

// zarn-family-skew.cpp: SKEWNORMAL, SKEWNORMAL2 and GEV with their data
// checks and parse steps (SN.SHAPE.MAX between the two hyperparameters;
// gev.scale.xi before them, and the shape's initial value on its own scale).
Pronvek_logl_tp loglikelihood_skew_normal;
Pronvek_logl_tp loglikelihood_skew_normal2;
Pronvek_logl_tp loglikelihood_gev;
zarn_data_check_tp zarn_check_skew_normal;
zarn_data_check_tp zarn_check_skew_normal2;
zarn_data_check_tp zarn_check_gev;
zarn_family_parse_tp zarn_parse_skew_normal;
zarn_family_parse_tp zarn_parse_gev;

// zarn-family-positive.cpp: GAMMA, BETA and KUMAR with their data checks.
Pronvek_logl_tp loglikelihood_gamma;
Pronvek_logl_tp loglikelihood_beta;
Pronvek_logl_tp loglikelihood_kumar;
zarn_data_check_tp zarn_check_gamma;
zarn_data_check_tp zarn_check_beta;
zarn_data_check_tp zarn_check_kumar;

// zarn-family-periphery.cpp: SIMPLEX with its data check, STOCHVOL with its
// parse step, STOCHVOLT, STOCHVOLNIG, LOGPERIODOGRAM, IIDGAMMA and
// IIDLOGITBETA, CIRCULARNORMAL and WRAPPEDCAUCHY with their data checks, and
// the number of evaluations of the circular normal's constant on the calling
// thread; LAPLACE with its data check and parse step (alpha, epsilon and gamma
// between the prior and the registration of log tau, refused out of range),
// its normalising constant N (not its log) for alpha, gamma, t and epsilon,
// cached per thread, and the number of integrations on the calling thread.
Pronvek_logl_tp loglikelihood_laplace;
zarn_data_check_tp zarn_check_laplace;
zarn_family_parse_tp zarn_parse_laplace;
double laplace_likelihood_normalising_constant(double alpha, double gamma, double t, double epsilon);
int zarn_laplace_integrations(void);
Pronvek_logl_tp loglikelihood_circular_normal;
Pronvek_logl_tp loglikelihood_wrapped_cauchy;
zarn_data_check_tp zarn_check_circular_normal;
zarn_data_check_tp zarn_check_wrapped_cauchy;
int zarn_circular_normal_evaluations(void);
Pronvek_logl_tp loglikelihood_iid_gamma;
Pronvek_logl_tp loglikelihood_iid_logitbeta;
Pronvek_logl_tp loglikelihood_stochvol;
zarn_family_parse_tp zarn_parse_stochvol;
Pronvek_logl_tp loglikelihood_simplex;
Pronvek_logl_tp loglikelihood_stochvol_t;
Pronvek_logl_tp loglikelihood_stochvol_nig;
Pronvek_logl_tp loglikelihood_logperiodogram;
zarn_data_check_tp zarn_check_simplex;

#endif
