// The DATA section parser: the table of the likelihood families, the frame
// that every section follows (family, data files, data check, the family's
// hyperparameters, the link model, the Gaussian mix, the all-Gaussian flag)
// and the hyperparameter protocol that families, links and the mix share.
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "error-handler.h"
#include "zarn-data.h"
#include "zarn-model.h"
#include "zarn-read-data.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char *FN = "zarn_parse_data";

// ---------------------------------------------------------------------------
// The family table

#define SLOT(member) offsetof(zarn_data_section_tp, member)

// Columns in order: the set, the byte offset of the section member that receives the value, the
// start, the default prior, the map to the user scale, the internal and user scale tags, the
// directory pattern and the verbose line. Set -1 selects the unnumbered keys INITIAL and FIXED;
// set 0 selects INITIAL0 and FIXED0. The single-row tables here use -1 and the longer ones count
// from 0. NAN as a start asks zarn_data_theta for G.log_prec_initial.
static const zarn_family_theta_tp theta_gaussian[] = {
	{-1, SLOT(gaussian_log_prec), NAN, "LOGGAMMA", map_precision, "Log precision for the Gaussian observations",
	 "Precision for the Gaussian observations", "%s-parameter", "\t\tinitialise log_precision[%g]\n"},
};

// Fills its own member rather than gaussian_log_prec, but takes its start from the same global
// setting through NAN.
static const zarn_family_theta_tp theta_logistic[] = {
	{-1, SLOT(logistic_log_prec), NAN, "LOGGAMMA", map_precision, "log precision for the logistic observations",
	 "precision for the logistic observations", "%s-parameter", "\t\tinitialise log_precision[%g]\n"},
};

// Count families (zarn-family-counts.cpp)

static const double LOG10 = 2.302585092994046, LOG2 = 0.6931471805599453;

// With two rows the sets must be 0 and 1, so that INITIAL0 and FIXED0 steer the overdispersion and
// INITIAL1 and FIXED1 steer p. The directory suffix is plain text in the row and has to be kept in
// step with the set by hand.
static const zarn_family_theta_tp theta_gpoisson[] = {
	{0, SLOT(log_overdispersion), -5.0, "LOGGAMMA", map_exp, "Log overdispersion for gpoisson",
	 "Overdispersion for gpoisson", "%s-parameter0", "\t\tinitialise log_overdispersion[%g]\n"},
	{1, SLOT(gpoisson_p), 1.0, "normal", map_identity, "Parameter p for gpoisson", "Parameter p for gpoisson",
	 "%s-parameter1", "\t\tinitialise p[%g]\n"},
};

// The arguments k and what are joined to the neighbouring text by literal concatenation, so they
// must be string literals, while s must be a bare member name for offsetof. ZIP_THETA("0",
// prob_intern, ...) gives a tag ending in "poisson_0" and the verbose line "initialise
// prob_intern[%g]".
#define ZIP_THETA(k, s, init, map, what)                                                                       \
	{-1, SLOT(s), init, "GAUSSIAN-std", map, "intern zero-probability parameter for zero-inflated poisson_" k,  \
	 "zero-probability parameter for zero-inflated poisson_" k, "%s-parameter", "\t\tinitialise " what "[%g]\n"}
static const zarn_family_theta_tp theta_zip0[] = {ZIP_THETA("0", prob_intern, -1.0, map_probability, "prob_intern")};
static const zarn_family_theta_tp theta_zip1[] = {ZIP_THETA("1", prob_intern, -1.0, map_probability, "prob_intern")};
// Type 2 differs from types 0 and 1 in member, start and map together. These belong to one
// parameterisation, so changing one of them alone would start the search at a value meant for
// another scale.
static const zarn_family_theta_tp theta_zip2[] = {ZIP_THETA("2", alpha_intern, LOG2, map_exp, "alpha_intern")};

// The start is given on the log scale: LOG10 is the natural logarithm of 10, 2.302585, which
// stands for a size of 10. The set and dir arguments repeat the same number and must agree: set 0
// goes with "%s-parameter0".
#define LOG_SIZE(set, dir)                                                                                        \
	{set, SLOT(log_size), LOG10, "LOGGAMMA", map_exp, "log size for nbinomial zero-inflated observations",       \
	 "size for nbinomial zero-inflated observations", dir, "\t\tinitialise log_size[%g]\n"}
// The text k follows "parameter" without a space, so the caller supplies its own separator. " for
// zero-inflated ..." gives "parameter for ...", while "1 for zero-inflated ..." gives "parameter1
// for ...", which keeps the tags of two probabilities in one family apart.
#define ZINB_PROB(set, s, k, what, dir)                                                                           \
	{set, SLOT(s), -1.0, "GAUSSIAN-std", map_probability, "intern zero-probability parameter" k,               \
	 "zero-probability parameter" k, dir, "\t\tinitialise " what "[%g]\n"}

// This family also has a parse step in the family table. zarn_parse_data runs the rows first, so
// log_size is already filled when zarn_parse_nbinomial is called.
static const zarn_family_theta_tp theta_nbinomial[] = {
	{-1, SLOT(log_size), LOG10, "LOGGAMMA", map_exp, "log size for the nbinomial observations (overdispersion)",
	 "size for the nbinomial observations (overdispersion)", "%s-parameter", "\t\tinitialise log_size[%g]\n"},
};
static const zarn_family_theta_tp theta_zinb0[] = {
	LOG_SIZE(0, "%s-parameter0"),
	ZINB_PROB(1, prob_intern, " for zero-inflated nbinomial_0", "prob_intern", "%s-parameter1"),
};
static const zarn_family_theta_tp theta_zinb1[] = {
	LOG_SIZE(0, "%s-parameter0"),
	ZINB_PROB(1, prob_intern, " for zero-inflated nbinomial_1", "prob_intern", "%s-parameter1"),
};
// The second row is written out because its member, start and map do not fit ZINB_PROB. LOG2 is
// the natural logarithm of 2, so alpha starts at 2 on the user scale.
static const zarn_family_theta_tp theta_zinb2[] = {
	LOG_SIZE(0, "%s-parameter0"),
	{1, SLOT(alpha_intern), LOG2, "gaussian-std", map_exp, "parameter alpha.intern for zero-inflated nbinomial2",
	 "parameter alpha for zero-inflated nbinomial2", "%s-parameter1", "\t\tinitialise alpha_intern[%g]\n"},
};
// One size shared by two probabilities, which takes sets 0, 1 and 2. Set 2 is the highest that the
// key tables in zarn_family_theta can serve, so a fourth row would need those tables extended
// first.
static const zarn_family_theta_tp theta_zinb1_strata2[] = {
	LOG_SIZE(0, "%s-parameter0"),
	ZINB_PROB(1, prob1_intern, "1 for zero-inflated nbinomial_1_strata2", "prob1_intern", "%s-parameter1"),
	ZINB_PROB(2, prob2_intern, "2 for zero-inflated nbinomial1_strata2", "prob2_intern", "%s-parameter2"),
};
// The reverse of the strata2 table: two sizes and one shared probability. The sizes are elements
// of one array member, and the offset includes the constant index, so log_size_strata[1] is filled
// independently of log_size_strata[0].
static const zarn_family_theta_tp theta_zinb1_strata3[] = {
	{0, SLOT(log_size_strata[0]), LOG10, "LOGGAMMA", map_exp, "log size1 for nbinomial zero-inflated observations strata3",
	 "size1 for nbinomial zero-inflated observations strata3", "%s-parameter0", "\t\tinitialise log_size[0][%g]\n"},
	{1, SLOT(log_size_strata[1]), LOG10, "LOGGAMMA", map_exp, "log size2 for nbinomial zero-inflated observations strata3",
	 "size2 for nbinomial zero-inflated observations strata3", "%s-parameter1", "\t\tinitialise log_size[1][%g]\n"},
	ZINB_PROB(2, prob_intern, " for zero-inflated nbinomial 1 strata3", "prob_intern", "%s-parameter2"),
};

// A start of 0 on the log scale corresponds to an alpha of 1.
static const zarn_family_theta_tp theta_gammacount[] = {
	{-1, SLOT(log_alpha), 0.0, "LOGGAMMA", map_exp, "Log-alpha parameter for Gammacount observations",
	 "Alpha parameter for Gammacount observations", "%s-parameter", "\t\tinitialise log_alpha[%g]\n"},
};

// Binomial families (zarn-family-binomial.cpp)

#define ZIB_THETA(k, s, init, map, what)                                                                       \
	{-1, SLOT(s), init, "GAUSSIAN-std", map, "intern zero-probability parameter for zero-inflated binomial_" k, \
	 "zero-probability parameter for zero-inflated binomial_" k, "%s-parameter", "\t\tinitialise " what "[%g]\n"}
// Rows for different families may name the same member, as prob_intern here and in the Poisson
// tables. A section has one family, so just one of these tables is applied to a given section
// record.
static const zarn_family_theta_tp theta_zib0[] = {ZIB_THETA("0", prob_intern, -1.0, map_probability, "prob_intern")};
static const zarn_family_theta_tp theta_zib1[] = {ZIB_THETA("1", prob_intern, -1.0, map_probability, "prob_intern")};
static const zarn_family_theta_tp theta_zib2[] = {ZIB_THETA("2", alpha_intern, LOG2, map_exp, "alpha_intern")};
// Both rows start at LOG2, but they fill separate members and take their keys from separate sets,
// so either alpha can be fixed while the other is estimated.
static const zarn_family_theta_tp theta_znib2[] = {
	{0, SLOT(alpha1_intern), LOG2, "GAUSSIAN-std", map_exp, "intern alpha1 parameter for zero-n-inflated binomial_2",
	 "alpha1 parameter for zero-n-inflated binomial_2", "%s-parameter0", "\t\tinitialise alpha1_intern[%g]\n"},
	{1, SLOT(alpha2_intern), LOG2, "GAUSSIAN-std", map_exp, "intern alpha2 parameter for zero-n-inflated binomial_2",
	 "alpha2 parameter for zero-n-inflated binomial_2", "%s-parameter1", "\t\tinitialise alpha2_intern[%g]\n"},
};
static const zarn_family_theta_tp theta_betabinomial[] = {
	{-1, SLOT(overdispersion_intern), 0.0, "LOGGAMMA", map_probability,
	 "intern overdispersion for the betabinomial observations", "overdispersion for the betabinomial observations",
	 "%s-parameter", "\t\tinitialise overdispersion_intern[%g]\n"},
};
// Shared by types 0 and 1, and tied to set 0 and "%s-parameter0". A row placed beside it must
// therefore use set 1, as ZIBB_PROB does; two rows with the same set would read the same keys and
// overwrite the same prior and fixed flag.
#define ZIBB_RHO                                                                                                  \
	{0, SLOT(rho_intern), LOG10, "GAUSSIAN-std", map_probability, "rho_intern for zero-inflated betabinomial",    \
	 "rho for zero-inflated betabinomial", "%s-parameter0", "\t\tinitialise rho_intern[%g]\n"}
#define ZIBB_PROB(k)                                                                                              \
	{1, SLOT(prob_intern), -1.0, "GAUSSIAN-std", map_probability,                                              \
	 "intern zero-probability parameter for zero-inflated betabinomial_" k,                                     \
	 "zero-probability parameter for zero-inflated betabinomial_" k, "%s-parameter1", "\t\tinitialise prob_intern[%g]\n"}
static const zarn_family_theta_tp theta_zibb0[] = {ZIBB_RHO, ZIBB_PROB("0")};
static const zarn_family_theta_tp theta_zibb1[] = {ZIBB_RHO, ZIBB_PROB("1")};
// Type 2 has no rho row. Its set 0 is alpha_intern, so INITIAL0 in a model file means something
// different here than for types 0 and 1.
static const zarn_family_theta_tp theta_zibb2[] = {
	{0, SLOT(alpha_intern), LOG2, "GAUSSIAN-std", map_exp,
	 "intern zero-probability parameter for zero-inflated betabinomial_2",
	 "zero-probability parameter for zero-inflated betabinomial_2", "%s-parameter0", "\t\tinitialise alpha_intern[%g]\n"},
	{1, SLOT(delta_intern), 0.0, "GAUSSIAN-std", map_exp, "intern overdispersion parameter for zero-inflated betabinomial_2",
	 "overdispersion parameter for zero-inflated betabinomial_2", "%s-parameter1", "\t\tinitialise delta_intern[%g]\n"},
};
// Both values live on the logit scale, where the start of 0 is a probability of 0.5.
static const zarn_family_theta_tp theta_testbinomial1[] = {
	{0, SLOT(logit_sensitivity), 0.0, "NORMAL", map_probability, "Logit sensitivity for test-binomial-1",
	 "Sensitivity for test-binomial-1", "%s-parameter0", "\t\tinitialise logit sensitivity[%g]\n"},
	{1, SLOT(logit_specificity), 0.0, "NORMAL", map_probability, "Logit specificity for test-binomial-1",
	 "Specificity for test-binomial-1", "%s-parameter1", "\t\tinitialise logit specificity[%g]\n"},
};

// Continuous families (zarn-family-survival.cpp, zarn-family-t.cpp,
// zarn-family-skew.cpp, zarn-family-positive.cpp); SKEWNORMAL, GEV and TSTRATA
// read their hyperparameters in their parse steps.

#define SURVIVAL_ALPHA(set, map, name, dir)                                                                        \
	{set, SLOT(survival_alpha_intern), 0.0, "LOGGAMMA-ALPHA", map, "alpha_intern for " name,                    \
	 "alpha parameter for " name, dir, "\t\tinitialise alpha_intern[%g]\n"}
// Weibull, loglogistic and the cure model all write survival_alpha_intern, but each passes its own
// map. The member therefore cannot be turned into the user scale alpha without knowing the family.
static const zarn_family_theta_tp theta_weibull[] = {SURVIVAL_ALPHA(-1, map_alpha_weibull, "weibull", "%s-parameter")};
static const zarn_family_theta_tp theta_loglogistic[] = {
	SURVIVAL_ALPHA(-1, map_alpha_loglogistic, "loglogistic", "%s-parameter")};
// Reuses the Gaussian member gaussian_log_prec; the tags differ, so the output still names the
// lognormal observations. A change to how that member is used affects both families.
static const zarn_family_theta_tp theta_lognormal[] = {
	{-1, SLOT(gaussian_log_prec), NAN, "LOGGAMMA", map_precision, "log precision for the lognormal observations",
	 "precision for the lognormal observations", "%s-parameter", "\t\tinitialise log_precision[%g]\n"},
};
// The alpha comes from the macro with set 0 instead of -1, because a second hyperparameter
// follows. Here a plain INITIAL key is not consulted; the rows read INITIAL0 and INITIAL1.
static const zarn_family_theta_tp theta_weibullcure[] = {
	SURVIVAL_ALPHA(0, map_alpha_weibull_cure, "ps", "%s-parameter0"),
	{1, SLOT(p_intern), 1.0, "GAUSSIAN-std", map_p_weibull_cure, "p.intern for ps", "p parameter for ps",
	 "%s-parameter1", "\t\tinitialise p_intern[%g]\n"},
};
static const zarn_family_theta_tp theta_loggammafrailty[] = {
	{-1, SLOT(loggamma_frailty_log_prec), NAN, "LOGGAMMA", map_precision, "log precision for the gamma frailty",
	 "precision for the gamma frailty", "%s-parameter", "\t\tinitialise log_precision[%g]\n"},
};
// The precision start follows the global setting through NAN, whereas the start of dof_intern is
// the fixed number 3. That 3 is the value before map_dof is applied, not a count on the user
// scale.
static const zarn_family_theta_tp theta_t[] = {
	{0, SLOT(t_log_prec), NAN, "LOGGAMMA", map_precision, "log precision for the student-t observations",
	 "precision for the student-t observations", "%s-parameter0", "\t\tinitialise log_precision[%g]\n"},
	{1, SLOT(dof_intern_t), 3.0, "normal", map_dof, "dof_intern for student-t", "degrees of freedom for student-t",
	 "%s-parameter1", "\t\tinitialise dof_intern_t[%g]\n"},
};
// The skewness start of 0 is the internal value, before map_rho. The precision starts at a literal
// 0 too, so G.log_prec_initial has no influence on this family.
static const zarn_family_theta_tp theta_skew_normal2[] = {
	{0, SLOT(skew_normal2_log_prec), 0.0, "LOGGAMMA", map_precision, "log precision for skew-normal observations",
	 "precision for skew-normal observations", "%s-parameter0", "\t\tinitialise log_precision[%g]\n"},
	{1, SLOT(skew_normal2_skewness_intern), 0.0, "GAUSSIAN-std", map_rho, "intern skewness for skew-normal observations",
	 "skewness for skew-normal observations", "%s-parameter1", "\t\tinitialise intern skewness[%g]\n"},
};
static const zarn_family_theta_tp theta_gamma[] = {
	{-1, SLOT(log_prec_gamma), 0.0, "LOGGAMMA", map_exp, "Intern precision-parameter for the Gamma observations",
	 "Precision parameter for the Gamma observations", "%s-parameter", "\t\tinitialise precision_intern[%g]\n"},
};
static const zarn_family_theta_tp theta_beta[] = {
	{-1, SLOT(log_prec_beta), 0.0, "LOGGAMMA", map_exp, "intern precision-parameter for the beta observations",
	 "precision parameter for the beta observations", "%s-parameter", "\t\tinitialise precision_intern[%g]\n"},
};
static const zarn_family_theta_tp theta_kumar[] = {
	{0, SLOT(log_prec_kumar), 0.0, "LOGGAMMA", map_precision, "log precision for kumar observations",
	 "precision for kumar observations", "%s-parameter0", "\t\tinitialise log_precision[%g]\n"},
	{1, SLOT(quantile_kumar), 0.0, "INVALID", map_identity, "intern quantile for kumar observations",
	 "quantile for kumar observations", "%s-parameter1", "\t\tinitialise quantile[%g]\n"},
};

// Periphery families (zarn-family-periphery.cpp)

static const zarn_family_theta_tp theta_simplex[] = {
	{-1, SLOT(simplex_log_prec), NAN, "LOGGAMMA", map_precision, "Log precision for the Simplex observations",
	 "Precision for the Simplex observations", "%s-parameter", "\t\tinitialise log_prec[%g]\n"},
};
static const zarn_family_theta_tp theta_stochvol_t[] = {
	{-1, SLOT(stochvol_t_dof_intern), 3.0, "GAUSSIAN", map_dof, "dof_intern for stochvol student-t",
	 "degrees of freedom for stochvol student-t", "%s-parameter", "\t\tinitialise dof_intern[%g]\n"},
};
// The skewness uses the identity map, so its internal and user scale values coincide, while the
// shape goes through its own map and its start of 1 is an internal value.
static const zarn_family_theta_tp theta_stochvol_nig[] = {
	{0, SLOT(skew_intern_svnig), 0.0, "GAUSSIAN", map_identity, "skewness_param_intern for stochvol-nig",
	 "skewness parameter for stochvol-nig", "%s-parameter0", "\t\tinitialise skew_intern_svnig[%g]\n"},
	{1, SLOT(shape_intern_svnig), 1.0, "GAUSSIAN", map_shape_svnig, "shape_param_intern for stochvol-nig",
	 "shape parameter for stochvol-nig", "%s-parameter1", "\t\tinitialise shape_intern_snvig[%g]\n"},
};
// Shape and rate both start at 0 on the log scale, that is at 1 on the user scale.
static const zarn_family_theta_tp theta_iid_gamma[] = {
	{0, SLOT(log_shape_iid_gamma), 0.0, "LOGGAMMA", map_exp, "Log shape parameter for iid-gamma",
	 "Shape parameter for iid-gamma", "%s-parameter0", "\t\tinitialise log_shape[%g]\n"},
	{1, SLOT(log_rate_iid_gamma), 0.0, "loggamma", map_exp, "Log rate parameter for iid-gamma",
	 "Rate parameter for iid-gamma", "%s-parameter1", "\t\tinitialise log_rate[%g]\n"},
};
static const zarn_family_theta_tp theta_iid_logitbeta[] = {
	{0, SLOT(log_a_iid_logitbeta), 0.0, "LOGGAMMA", map_exp, "Log a parameter for iid-beta", "a parameter for iid-beta",
	 "%s-parameter0", "\t\tinitialise log_a[%g]\n"},
	{1, SLOT(log_b_iid_logitbeta), 0.0, "loggamma", map_exp, "Log b parameter for iid-beta", "b parameter for iid-beta",
	 "%s-parameter1", "\t\tinitialise log_b[%g]\n"},
};
static const zarn_family_theta_tp theta_circular_normal[] = {
	{-1, SLOT(circular_normal_log_prec), NAN, "LOGGAMMA", map_precision,
	 "Log precision parameter for the Circular Normal observations",
	 "Precision parameter for the Circular Normal observations", "%s-parameter",
	 "\t\tinitialise log_precision parameter[%g]\n"},
};
static const zarn_family_theta_tp theta_wrapped_cauchy[] = {
	{-1, SLOT(wrapped_cauchy_rho_intern), NAN, "LOGGAMMA", map_probability,
	 "Log precision parameter for the Wrapped Cauchy observations",
	 "Precision parameter for the Wrapped Cauchy observations", "%s-parameter",
	 "\t\tinitialise log_precision parameter[%g]\n"},
};

// Expands to two initialisers, the row count and the table, for the adjacent members ntheta and
// theta. The count comes from sizeof, so the argument must be an array and not a pointer:
// THETA(theta_gpoisson) becomes 2, theta_gpoisson. Families without rows write 0, NULL in the same
// two places.
#define THETA(t) (int) (sizeof(t) / sizeof(t[0])), t

// Families without a callback are filled by the issues that build them.
static const zarn_family_tp families[] = {
	{1, {"GAUSSIAN", "NORMAL", NULL}, loglikelihood_gaussian, zarn_check_gaussian, THETA(theta_gaussian), NULL},
	{2, {"LOGISTIC", NULL, NULL}, loglikelihood_logistic, zarn_check_logistic, THETA(theta_logistic), NULL},
	{3, {"SKEWNORMAL", "SN", NULL}, loglikelihood_skew_normal, zarn_check_skew_normal, 0, NULL, zarn_parse_skew_normal},
	{4, {"GEV", NULL, NULL}, loglikelihood_gev, zarn_check_gev, 0, NULL, zarn_parse_gev},
	{5, {"T", NULL, NULL}, loglikelihood_t, zarn_check_t, THETA(theta_t), NULL},
	{6, {"TSTRATA", NULL, NULL}, loglikelihood_tstrata, zarn_check_tstrata, 0, NULL, zarn_parse_tstrata},
	{7, {"POISSON", NULL, NULL}, loglikelihood_poisson, zarn_check_poisson, 0, NULL, NULL},
	{8, {"GPOISSON", NULL, NULL}, loglikelihood_gpoisson, zarn_check_poisson_like, THETA(theta_gpoisson), NULL},
	{9, {"BINOMIAL", NULL, NULL}, loglikelihood_binomial, zarn_check_binomial, 0, NULL, NULL},
	{10, {"CBINOMIAL", NULL, NULL}, loglikelihood_cbinomial, zarn_check_cbinomial, 0, NULL, NULL},
	{11, {"ZEROINFLATEDBINOMIAL0", NULL, NULL}, loglikelihood_zeroinflated_binomial0, zarn_check_binomial_positive,
	 THETA(theta_zib0), NULL},
	{12, {"ZEROINFLATEDBINOMIAL1", NULL, NULL}, loglikelihood_zeroinflated_binomial1, zarn_check_binomial_positive,
	 THETA(theta_zib1), NULL},
	{13, {"ZEROINFLATEDBINOMIAL2", NULL, NULL}, loglikelihood_zeroinflated_binomial2, zarn_check_binomial_positive,
	 THETA(theta_zib2), NULL},
	{14, {"ZEROINFLATEDBETABINOMIAL0", NULL, NULL}, loglikelihood_zeroinflated_betabinomial0,
	 zarn_check_binomial_positive, THETA(theta_zibb0), NULL},
	{15, {"ZEROINFLATEDBETABINOMIAL1", NULL, NULL}, loglikelihood_zeroinflated_betabinomial1,
	 zarn_check_binomial_positive, THETA(theta_zibb1), NULL},
	{16, {"ZEROINFLATEDBETABINOMIAL2", NULL, NULL}, loglikelihood_zeroinflated_betabinomial2,
	 zarn_check_binomial_positive, THETA(theta_zibb2), NULL},
	{17, {"GAMMA", NULL, NULL}, loglikelihood_gamma, zarn_check_gamma, THETA(theta_gamma), NULL},
	{18, {"BETA", NULL, NULL}, loglikelihood_beta, zarn_check_beta, THETA(theta_beta), NULL},
	{19, {"BETABINOMIAL", NULL, NULL}, loglikelihood_betabinomial, zarn_check_binomial_positive,
	 THETA(theta_betabinomial), NULL},
	{20, {"NBINOMIAL", NULL, NULL}, loglikelihood_negative_binomial, zarn_check_poisson_like, THETA(theta_nbinomial),
	 zarn_parse_nbinomial},
	{21, {"ZEROINFLATEDNBINOMIAL0", NULL, NULL}, loglikelihood_zeroinflated_negative_binomial0, zarn_check_poisson_like,
	 THETA(theta_zinb0), NULL},
	{22, {"ZEROINFLATEDNBINOMIAL1", NULL, NULL}, loglikelihood_zeroinflated_negative_binomial1, zarn_check_poisson_like,
	 THETA(theta_zinb1), NULL},
	{23, {"ZEROINFLATEDNBINOMIAL2", NULL, NULL}, loglikelihood_zeroinflated_negative_binomial2, zarn_check_poisson_like,
	 THETA(theta_zinb2), NULL},
	{24, {"ZEROINFLATEDNBINOMIAL1STRATA2", NULL, NULL}, loglikelihood_zeroinflated_negative_binomial1_strata2,
	 zarn_check_count_strata, THETA(theta_zinb1_strata2), NULL},
	{25, {"ZEROINFLATEDNBINOMIAL1STRATA3", NULL, NULL}, loglikelihood_zeroinflated_negative_binomial1_strata3,
	 zarn_check_count_strata, THETA(theta_zinb1_strata3), NULL},
	{26, {"STOCHVOL", NULL, NULL}, loglikelihood_stochvol, NULL, 0, NULL, zarn_parse_stochvol},
	{27, {"STOCHVOLT", NULL, NULL}, loglikelihood_stochvol_t, NULL, THETA(theta_stochvol_t), NULL},
	{28, {"STOCHVOLNIG", NULL, NULL}, loglikelihood_stochvol_nig, NULL, THETA(theta_stochvol_nig), NULL},
	{29, {"LOGPERIODOGRAM", NULL, NULL}, loglikelihood_logperiodogram, NULL, 0, NULL, NULL},
	{30, {"EXPONENTIAL", NULL, NULL}, loglikelihood_exp, zarn_check_survival, 0, NULL, NULL},
	{31, {"WEIBULL", NULL, NULL}, loglikelihood_weibull, zarn_check_survival, THETA(theta_weibull), NULL},
	{32, {"LOGLOGISTIC", NULL, NULL}, loglikelihood_loglogistic, zarn_check_survival, THETA(theta_loglogistic),
	 NULL},
	{33, {"LOGNORMAL", NULL, NULL}, loglikelihood_lognormal, zarn_check_survival, THETA(theta_lognormal), NULL},
	{34, {"ZEROINFLATEDPOISSON0", NULL, NULL}, loglikelihood_zeroinflated_poisson0, zarn_check_poisson_like,
	 THETA(theta_zip0), NULL},
	{35, {"ZEROINFLATEDPOISSON1", NULL, NULL}, loglikelihood_zeroinflated_poisson1, zarn_check_poisson_like,
	 THETA(theta_zip1), NULL},
	{36, {"ZEROINFLATEDPOISSON2", NULL, NULL}, loglikelihood_zeroinflated_poisson2, zarn_check_poisson_like,
	 THETA(theta_zip2), NULL},
	{37, {"ZERONINFLATEDBINOMIAL2", NULL, NULL}, loglikelihood_zero_n_inflated_binomial2, zarn_check_binomial,
	 THETA(theta_znib2), NULL},
	{38, {"WEIBULLCURE", NULL, NULL}, loglikelihood_weibull_cure, zarn_check_survival, THETA(theta_weibullcure),
	 NULL},
	{39, {"LAPLACE", NULL, NULL}, loglikelihood_laplace, zarn_check_laplace, 0, NULL, zarn_parse_laplace},
	{40, {"LOGGAMMAFRAILTY", NULL, NULL}, loglikelihood_loggamma_frailty, NULL, THETA(theta_loggammafrailty), NULL},
	{41, {"IIDGAMMA", NULL, NULL}, loglikelihood_iid_gamma, NULL, THETA(theta_iid_gamma), NULL},
	{42, {"IIDLOGITBETA", NULL, NULL}, loglikelihood_iid_logitbeta, NULL, THETA(theta_iid_logitbeta),
	 NULL},
	{43, {"CIRCULARNORMAL", NULL, NULL}, loglikelihood_circular_normal, zarn_check_circular_normal,
	 THETA(theta_circular_normal), NULL},
	{44, {"WRAPPEDCAUCHY", NULL, NULL}, loglikelihood_wrapped_cauchy, zarn_check_wrapped_cauchy,
	 THETA(theta_wrapped_cauchy), NULL},
	{45, {"TESTBINOMIAL1", NULL, NULL}, loglikelihood_test_binomial_1, zarn_check_binomial_positive,
	 THETA(theta_testbinomial1), NULL},
	{46, {"SIMPLEX", NULL, NULL}, loglikelihood_simplex, zarn_check_simplex, THETA(theta_simplex), NULL},
	{47, {"GAMMACOUNT", NULL, NULL}, loglikelihood_gammacount, zarn_check_gammacount, THETA(theta_gammacount), NULL},
	{48, {"SKEWNORMAL2", "SN2", NULL}, loglikelihood_skew_normal2, zarn_check_skew_normal2, THETA(theta_skew_normal2),
	 NULL},
	{49, {"KUMAR", NULL, NULL}, loglikelihood_kumar, zarn_check_kumar, THETA(theta_kumar), NULL},
	{50, {"CENPOISSON", NULL, NULL}, loglikelihood_cenpoisson, zarn_check_cenpoisson, 0, NULL, zarn_parse_cenpoisson},
};

// Taken from the table itself, so a new family is picked up by the searches without a second edit.
static const int nfamilies = (int) (sizeof(families) / sizeof(families[0]));

// Compares whole keywords without regard to case: "sn2" finds SKEWNORMAL2 and is not caught by the
// shorter alias SN. The keywords hold no separators, so a name such as "zero.inflated" has to pass
// through zarn_trim_family first. Returns a pointer into the static table, which the caller must
// not free, or NULL for a null or unknown name.
const zarn_family_tp *zarn_family_find(const char *name)
{
	if (!name) {
		return NULL;
	}
	for (int k = 0; k < nfamilies; k++) {
		// The bound is tested before the entry, so a family that used all three places would not
		// need a closing NULL.
		for (int j = 0; j < 3 && families[k].keyword[j]; j++) {
			if (!strcasecmp(name, families[k].keyword[j])) {
				return &families[k];
			}
		}
	}
	return NULL;
}

// Finds the row by position, which relies on ids running 1, 2, 3 and so on in table order: id 36
// reads index 35, the row of ZEROINFLATEDPOISSON2. A family inserted in the middle or given an id
// out of sequence would break this. The id 0 of a freshly cleared section gives NULL.
const zarn_family_tp *zarn_family_by_id(int id)
{
	return (id >= 1 && id <= nfamilies ? &families[id - 1] : NULL);
}

// Removes underscores, dots, spaces and tabs in place, so "ZERO_INFLATED.POISSON 0" becomes
// "ZEROINFLATEDPOISSON0". The write position never overtakes the read position, so no second
// buffer is needed, but the string must be writable. A null name is accepted and the result is 0
// in either case.
int zarn_trim_family(char *name)
{
	if (name) {
		char *out = name;
		for (const char *p = name; *p; p++) {
			// strchr would also match the terminating zero, but the loop condition stops before
			// that character gets here.
			if (!strchr("_. \t", *p)) {
				*out++ = *p;
			}
		}
		*out = '\0';
	}
	return 0;
}

// Numbers tags from the second use on, with a zero-based k: 0 gives "Log precision" unchanged, 1
// gives "Log precision[2]", 2 gives "Log precision[3]". The result is a new string that the caller
// frees.
char *zarn_make_tag(const char *text, int k)
{
	char *tag = NULL;
	if (k < 1) {
		tag = Pronvek_strdup(text);
	} else {
		Pronvek_sprintf(&tag, "%s[%1d]", text, k + 1);
	}
	return tag;
}

// ---------------------------------------------------------------------------
// The hyperparameter protocol

double **zarn_data_theta(zarn_tp *mb, dictionary *ini, int sec, const zarn_theta_def_tp *def, int *fixed,
			 zarn_prior_tp *prior, int *count)
{
	// One path for family and mix hyperparameters: settle the start and the fixed flag, allocate
	// the slots, read the prior, and register the value if it is free. The slots are returned in
	// both cases, because the likelihood needs the value whether or not it is estimated.
	const char *secname = iniparser_getsecname(ini, sec);

	// NAN marks a start left to the global setting. It has to be detected with isnan, since NAN
	// compares unequal even to itself.
	double initial = (isnan(def->initial) ? G.log_prec_initial : def->initial);
	// A definition without an initial_key keeps its built-in start, and the model file cannot
	// change it.
	if (def->initial_key) {
		initial = zarn_get_double(ini, secname, def->initial_key, initial);
	}
	*fixed = zarn_get_boolean(ini, secname, def->fixed_key, *fixed);
	// The tag is built before the start is final because zarn_theta_initial takes it as an
	// argument.
	char *tag = zarn_make_tag(def->tag, mb->nds_counter);
	// The returned value replaces the one from the file, so from here on the slots and the printed
	// line agree on what is really used.
	initial = zarn_theta_initial(mb, initial, *fixed, secname, tag);
	double **slots = zarn_theta_slots(initial);
	if (mb->verbose) {
		// The format comes from the definition, so its text must hold exactly one conversion for a
		// double. A verbose_fixed text must likewise hold one for an int.
		printf(def->verbose, initial);
		printf(def->verbose_fixed ? def->verbose_fixed : "\t\tfixed=[%1d]\n", *fixed);
	}
	// The prior must be read before the registration below, which passes on its hyperid,
	// from_theta and to_theta.
	if (def->read_prior) {
		def->read_prior(mb, ini, sec, prior, def->prior);
	}

	// A fixed hyperparameter is not registered and not counted, so *count is the number of free
	// ones and can be smaller than the number of table rows.
	if (!*fixed) {
		// These strings are released as soon as the registration returns, so zarn_theta_register
		// must not keep the pointers it is given.
		char *utag = zarn_make_tag(def->tag_userscale, mb->nds_counter);
		char *dir = NULL;
		Pronvek_sprintf(&dir, def->dir, secname);
		zarn_theta_register(mb, slots, prior->hyperid, tag, utag, dir, prior->from_theta, prior->to_theta, def->map,
				    def->map_arg);
		Free(utag);
		Free(dir);
		(*count)++;
	}
	Free(tag);
	return slots;
}

// Turns a table row into the general definition and stores the resulting slots in the section. The
// set picks matching entries from five parallel arrays, so keys, prior reader, flag and prior
// cannot drift apart. Set 1 gives index 2: INITIAL1, FIXED1, zarn_read_prior1, fixed1 and prior1.
// The set must lie between -1 and 2, and this is not checked.
void zarn_family_theta(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds,
		       const zarn_family_theta_tp *row)
{
	static const char *initial_key[] = {"INITIAL", "INITIAL0", "INITIAL1", "INITIAL2"};
	static const char *fixed_key[] = {"FIXED", "FIXED0", "FIXED1", "FIXED2"};
	static zarn_prior_reader_tp *reader[] = {zarn_read_prior, zarn_read_prior0, zarn_read_prior1, zarn_read_prior2};
	// Built on each call because the addresses belong to this section's record, unlike the static
	// key and reader tables above.
	int *fixed[] = {&ds->fixed, &ds->fixed0, &ds->fixed1, &ds->fixed2};
	zarn_prior_tp *prior[] = {&ds->prior, &ds->prior0, &ds->prior1, &ds->prior2};
	int s = row->set + 1;

	// The two NULLs mean no argument for the map and the default wording for the fixed line. The
	// definition lives on the stack and is used during the call below only.
	zarn_theta_def_tp def = {initial_key[s], fixed_key[s], row->initial, reader[s], row->prior, row->map, NULL,
				 row->tag, row->tag_userscale, row->dir, row->verbose, NULL};
	// The slots go to the member found by adding the row's byte offset to the start of the record.
	// The write treats that member as a double **, so a member named through SLOT must have that
	// type; the compiler cannot check it.
	double **slots = zarn_data_theta(mb, ini, sec, &def, fixed[s], prior[s], &ds->data_ntheta);
	*(double ***) ((char *) ds + row->slot) = slots;
}

// ---------------------------------------------------------------------------
// The Gaussian mix

static void parse_mix(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	// Runs after the family and the link, because it wraps whatever likelihood the section holds
	// at that point.
	const char *secname = iniparser_getsecname(ini, sec);

	ds->mix_use = zarn_get_boolean(ini, secname, "MIX.USE", 0);
	if (mb->verbose) {
		printf("\t\tmix.use[%1d]\n", ds->mix_use);
	}
	// Without the mix the section keeps the zeros from its memset: no mix hyperparameter is
	// counted and the likelihood pointer is left as it was.
	if (!ds->mix_use) {
		return;
	}

	ds->mix_nq = zarn_get_int(ini, secname, "MIX.NQ", 15);
	const char *model = zarn_get_string(ini, secname, "MIX.MODEL", NULL);
	char *umodel = Pronvek_strdup(strupc(model));
	if (mb->verbose) {
		printf("\t\tmix.nq [%d]\n", ds->mix_nq);
		printf("\t\tmix.model [%s]\n", umodel ? umodel : "(null)");
	}
	// The comparison is made on an upper-case copy, so "gaussian" is accepted too. A missing
	// MIX.MODEL is an error and does not fall back to a default.
	if (!umodel || strcmp(umodel, "GAUSSIAN")) {
		zarn_error_field_is_void(FN, secname, "MIX.MODEL", model ? model : "(null)");
	}
	Free(umodel);
	// The quadrature rules exist for 1 to 198 nodes; fewer than 5 are too coarse.
	if (ds->mix_nq < 5 || ds->mix_nq > 198) {
		zarn_error_general_fmt("%s: section [%s]: MIX.NQ = %1d, but the Gaussian mix needs 5 to 198 nodes", FN,
				       secname, ds->mix_nq);
	}
	ds->mix_id = MIX_GAUSSIAN;

	// The mix has its own keys, prior, fixed flag and counter, so it can be added to a family that
	// already uses the unnumbered INITIAL and FIXED. NAN gives its log precision the global start.
	const zarn_theta_def_tp def = {"MIX.INITIAL", "MIX.FIXED", NAN, zarn_read_prior_mix, "LOGGAMMA",
				       map_precision, NULL, "Log precision for the Gaussian mix",
				       "Precision for the Gaussian mix", "%s-parameter",
				       "\t\tinitialise mix.log_precision[%g]\n", "\t\tmix.fixed=[%1d]\n"};
	ds->mix_log_prec = zarn_data_theta(mb, ini, sec, &def, &ds->mix_fixed, &ds->mix_prior, &ds->mix_ntheta);

	// The family's likelihood must be saved before it is replaced. In the other order
	// mix_loglikelihood would hold the mix itself and the original function would be lost.
	ds->mix_loglikelihood = ds->loglikelihood;
	ds->loglikelihood = loglikelihood_mix_gaussian;
}

// ---------------------------------------------------------------------------
// The parser

int zarn_parse_data(zarn_tp *mb, dictionary *ini, int sec)
{
	// Control runs in a fixed order: append a cleared record, resolve the family, read and check
	// the data, then the hyperparameters of the family, the link and the mix. The later steps
	// depend on fields that the earlier ones fill.
	const char *secname = iniparser_getsecname(ini, sec);

	mb->nds++;
	// Growing the array may move it, so a pointer to a section record must not be kept from one
	// call to the next.
	mb->data_sections = Realloc(mb->data_sections, mb->nds, zarn_data_section_tp);
	zarn_data_section_tp *ds = &mb->data_sections[mb->nds - 1];
	// The zeros are used as defaults later: zarn_data_theta takes the current fixed flag as the
	// fallback for a missing key, so a hyperparameter is free unless the file says otherwise, and
	// the counters start at 0.
	memset((void *) ds, 0, sizeof(zarn_data_section_tp));
	if (mb->verbose) {
		printf("\tzarn_parse_data [section %1d]...\n", mb->nds);
	}

	ds->tag = Pronvek_strdup(secname);
	if (mb->verbose) {
		printf("\t\ttag=[%s]\n", ds->tag);
	}

	const char *lik = zarn_get_string(ini, secname, "LIKELIHOOD", NULL);
	if (!lik) {
		zarn_context_key("LIKELIHOOD", NULL);
		zarn_error_field_is_void(FN, secname, "LIKELIHOOD", "(null)");
	}
	// The section stores its own copy, which zarn_trim_family can then shorten in place.
	ds->data_likelihood = Pronvek_strdup(strupc(lik));
	zarn_trim_family(ds->data_likelihood);
	if (mb->verbose) {
		printf("\t\tfamily=[%s]\n", ds->data_likelihood);
	}
	const zarn_family_tp *family = zarn_family_find(ds->data_likelihood);
	// On an unknown name the error lists the aliases along with the main keywords, in table order.
	// The code below dereferences family, so it relies on this error call not returning.
	if (!family) {
		std::vector<const char *> names;
		for (int k = 0; k < nfamilies; k++) {
			for (int j = 0; j < 3 && families[k].keyword[j]; j++) {
				names.push_back(families[k].keyword[j]);
			}
		}
		zarn_context_key("LIKELIHOOD", NULL);
		zarn_context_names("likelihoods", names.data(), (int) names.size());
		zarn_error_field_is_void(FN, secname, "LIKELIHOOD", ds->data_likelihood);
	}
	// A family may be listed before its likelihood exists. Stopping here gives a message with its
	// main keyword instead of a later call through a null pointer.
	if (!family->loglikelihood) {
		zarn_error_general_fmt("%s: section [%s]: the likelihood family [%s] is not available yet", FN, secname,
				       family->keyword[0]);
	}
	ds->data_id = family->id;
	ds->loglikelihood = family->loglikelihood;
	if (mb->verbose) {
		printf("\t\tlikelihood=[%s]\n", ds->data_likelihood);
	}

	// The data must be loaded before the family check, which looks at the filled section record
	// together with mb->predictor_ndata.
	zarn_read_fileinfo(mb, ini, sec, &ds->data_file, NULL);
	zarn_read_data_likelihood(mb, ini, sec);
	// The readers were handed mb rather than ds, so the pointer is taken again from mb and the
	// rest does not depend on the array having stayed in place.
	ds = &mb->data_sections[mb->nds - 1];
	zarn_context_key("FILENAME", ds->data_file);
	// Some families, such as STOCHVOL, have no check of their own and carry NULL. The finiteness
	// check below still runs for them.
	if (family->check) {
		family->check(ds, secname, mb->predictor_ndata);
	}
	zarn_check_data_finite(ds, secname);

	// Read before the family's parse step, which can then rely on ds->variant.
	ds->variant = zarn_get_int(ini, secname, "VARIANT", 0);
	if (mb->verbose) {
		printf("\t\tlikelihood.variant=[%1d]\n", ds->variant);
	}

	// Rows are handled in table order, which is therefore also the order in which the free
	// hyperparameters are registered. A family with no rows skips the loop and leaves the work to
	// its parse step, if it has one.
	for (int k = 0; k < family->ntheta; k++) {
		zarn_family_theta(mb, ini, sec, ds, &family->theta[k]);
	}
	if (family->parse) {
		family->parse(mb, ini, sec, ds);
	}

	zarn_parse_link(mb, ini, sec, ds);
	// Id 6 is TSTRATA. Its link is checked here because the link is not known until
	// zarn_parse_link has run.
	if (ds->data_id == 6) {
		zarn_check_tstrata_link(ds, secname);
	}
	parse_mix(mb, ini, sec, ds);

	// The flag is cleared here and not set, so one section that departs from a plain Gaussian with
	// identity link and no mix decides for the whole model. With a Gaussian and a Poisson section
	// it ends at 0, whichever comes first. A nonzero expert_disable_gaussian_check clears it even
	// for purely Gaussian data.
	if (!(ds->data_id == 1 && ds->predictor_invlinkfunc == link_identity && !ds->mix_use &&
	      !mb->expert_disable_gaussian_check)) {
		mb->gaussian_data = 0;
	}
	return 0;
}
