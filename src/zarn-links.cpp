// The link models of the DATA sections: the 13 link functions (the inverse
// link forward, the link backward, the derivative of the inverse link and its
// direction), the table that names them, and the link steps of the DATA
// parser: LINK.MODEL, LINK.ORDER, LINK.VARIANT, LINK.COVARIATES and the
// hyperparameters of the links that have them.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gsl/gsl_cdf.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

// Turns a linear predictor into a response-scale value and back, and sets this up from a DATA
// section. zarn_parse_link looks the model name up in the link table, stores the chosen function
// and its argument in the section, reads the covariates, then lets a model-specific parser fill
// the shared parameter struct. The link functions later read that struct through the section's
// argument pointer, picking the hyperparameter copy of the calling thread. Parsing must therefore
// finish before a parameterised link is evaluated, because its slot pointers start out null.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Prefix for the error texts of the parse steps below, so that they carry the section parser's
// name and not that of the local helper.
static const char *FN = "zarn_parse_data";

// Being noreturn, it lets the switches in the link functions end in a default branch without a
// return value after it.
[[noreturn]] static void bad_mode(const char *fn, int mode)
{
	fprintf(stderr, "%s: unknown link mode [%1d]\n", fn, mode);
	fflush(stderr);
	abort();
}

// The calling thread's value of a slot.
static inline double slot_value(double **slot)
{
	// Hyperparameters are stored once per thread, so threads can evaluate a link at different
	// values at the same time. The parse step has to fill each thread's copy, not just that of the
	// thread doing the parsing.
	return slot[Pronvek_thread_id][0];
}

// ---------------------------------------------------------------------------
// Link functions

double link_identity(double x, int mode, void *, double *)
{
	switch (mode) {
	case ZARN_MAP_FORWARD:
	case ZARN_MAP_BACKWARD:
		return x;
	case ZARN_MAP_DERIVATIVE:
	case ZARN_MAP_INCREASING:
		return 1.0;
	default:
		bad_mode(__func__, mode);
	}
}

// The exponential is its own derivative, so two modes share one branch. The backward mode needs x
// > 0 to give a finite result.
double link_log(double x, int mode, void *, double *)
{
	switch (mode) {
	case ZARN_MAP_FORWARD:
	case ZARN_MAP_DERIVATIVE:
		return exp(x);
	case ZARN_MAP_BACKWARD:
		return log(x);
	case ZARN_MAP_INCREASING:
		return 1.0;
	default:
		bad_mode(__func__, mode);
	}
}

// The links of the inverse-link maps, mode for mode.
#define MAP_LINK(name, map)                                                                                    \
	double name(double x, int mode, void *, double *)                                                      \
	{                                                                                                      \
		return map(x, mode, NULL);                                                                     \
	}

// These links have no hyperparameters and ignore both the parameter and the covariate argument,
// which is why zarn_parse_link can leave their argument NULL.
MAP_LINK(link_probit, map_invprobit)
MAP_LINK(link_cloglog, map_invcloglog)
MAP_LINK(link_logit, map_invlogit)
MAP_LINK(link_tan, map_invtan)
MAP_LINK(link_loglog, map_invloglog)
MAP_LINK(link_cauchit, map_invcauchit)

#undef MAP_LINK

// The first covariate of a link that needs one; a missing row ends the run.
static double first_covariate(double *cov, const char *name)
{
	// cov is NULL when the section has no LINK.COVARIATES, since zarn_link_covariates_row then
	// returns NULL. A missing file is thus noticed here, at the first evaluation, and not while
	// parsing.
	if (!cov) {
		zarn_error_general_fmt("You need to pass the covariate%s to the link.model[%s] in the zarn()-argument "
				       "'link.covariates'", (strcmp(name, "logoffset") ? "" : "s"), name);
	}
	return cov[0];
}

// exp(x - beta z).
double link_test1(double x, int mode, void *param, double *cov)
{
	zarn_link_param_tp *p = (zarn_link_param_tp *) param;
	// The shift is computed before the switch because both directions use it. With beta = 2 and z
	// = 0.5 it is 1: x = 1 maps forward to exp(0) = 1, and backward 1 gives log(1) + 1 = 1.
	double bz = slot_value(p->beta) * first_covariate(cov, "test1");

	switch (mode) {
	case ZARN_MAP_FORWARD:
	case ZARN_MAP_DERIVATIVE:
		return exp(x - bz);
	case ZARN_MAP_BACKWARD:
		return log(x) + bz;
	case ZARN_MAP_INCREASING:
		return 1.0;
	default:
		bad_mode(__func__, mode);
	}
}

// e^x s with s = 1 - z + e^beta z, 0 < z < 1.
double link_special2(double x, int mode, void *param, double *cov)
{
	zarn_link_param_tp *p = (zarn_link_param_tp *) param;
	double z = first_covariate(cov, "special2");
	// Written as a negated range test so that a NaN covariate is rejected too. Both end points are
	// excluded.
	if (!(z > 0.0 && z < 1.0)) {
		zarn_error_general_fmt("The covariate to link.model[special2] must be between 0 and 1. Your is [%g].", z);
	}
	// s is a weighted mean of 1 and e^beta, hence positive, which keeps the logarithm in the
	// backward mode defined for x > 0. With z = 0.5 and e^beta = 3, s = 0.5 + 1.5 = 2, so the
	// forward value is 2 e^x.
	double s = 1.0 - z + exp(slot_value(p->beta)) * z;

	switch (mode) {
	case ZARN_MAP_FORWARD:
	case ZARN_MAP_DERIVATIVE:
		return exp(x) * s;
	case ZARN_MAP_BACKWARD:
		return log(x / s);
	case ZARN_MAP_INCREASING:
		return 1.0;
	default:
		bad_mode(__func__, mode);
	}
}

// g e^x + e^beta z with z >= 0; g = 1 for variant 0, else -1.
double link_logoffset(double x, int mode, void *param, double *cov)
{
	zarn_link_param_tp *p = (zarn_link_param_tp *) param;
	double z = first_covariate(cov, "logoffset");
	// The negated comparison also catches NaN; zero is allowed and simply removes the offset.
	if (!(z >= 0.0)) {
		zarn_error_general_fmt("The covariates to link.model[logoffset] must be all >= 0.0. Yours is [%g].", z);
	}
	// Just variant 0 selects the plus sign. The parser stores -1 when LINK.VARIANT is absent, and
	// that selects the minus sign like any other nonzero value.
	double g = (p->variant == 0 ? 1.0 : -1.0);
	double off = exp(slot_value(p->beta_intern)) * z;

	switch (mode) {
	case ZARN_MAP_FORWARD:
		return g * exp(x) + off;
	case ZARN_MAP_BACKWARD:
		// Multiplying by g undoes the sign because g * g = 1. With g = -1 and off = 3, x = 0 maps
		// forward to -1 + 3 = 2, and backward (2 - 3) * -1 = 1 gives log(1) = 0. Values on the
		// wrong side of the offset have no real logarithm.
		return log((x - off) * g);
	case ZARN_MAP_DERIVATIVE:
		return g * exp(x);
	case ZARN_MAP_INCREASING:
		return g;
	default:
		bad_mode(__func__, mode);
	}
}

// a / (1 + e^-x) + b with a = sens + spec - 1, b = 1 - spec. The link (mode 2)
// exists only between b and a + b; elsewhere it is NaN.
double link_sslogit(double x, int mode, void *param, double *)
{
	zarn_link_param_tp *p = (zarn_link_param_tp *) param;
	// Both slots hold values on the internal scale, so they pass through the same map that
	// parse_sslogit registers for them. Changing one place without the other would make the
	// reported and the used probabilities disagree.
	double sens = map_probability(slot_value(p->sensitivity_intern), ZARN_MAP_FORWARD, NULL);
	double spec = map_probability(slot_value(p->specificity_intern), ZARN_MAP_FORWARD, NULL);
	double a = sens + spec - 1.0, b = 1.0 - spec;

	switch (mode) {
	case ZARN_MAP_FORWARD:
		return a / (1.0 + exp(-x)) + b;
	case ZARN_MAP_BACKWARD: {
		// Rescales x to the unit interval before taking the logit. With sens = 0.9 and spec = 0.8,
		// a = 0.7 and b = 0.2, so x = 0.55 gives t = 0.5 and a result of 0. If a is 0, t is
		// infinite or NaN, fails the range test and also ends as NaN.
		double t = (x - b) / a;
		return (t > 0.0 && t < 1.0 ? log(t / (1.0 - t)) : NAN);
	}
	case ZARN_MAP_DERIVATIVE: {
		// a e^-x / (1 + e^-x)^2, written in e^-|x| so that it cannot overflow
		double e = exp(-fabs(x));
		// The logistic density is symmetric in x, so replacing x by |x| leaves the value
		// unchanged. At x = 0, e = 1 and the result is a / 4; for large |x|, e goes to 0 and so
		// does the derivative.
		return a * e / ((1.0 + e) * (1.0 + e));
	}
	case ZARN_MAP_INCREASING:
		return (a > 0.0 ? 1.0 : 0.0);
	default:
		bad_mode(__func__, mode);
	}
}

// The lognormal quantile at Phi(x): mean-corrected log scale mu = s - 1/(2 tau)
// and sigma = 1 / sqrt(tau), s the covariate contribution.
static double special1(double x, int mode, zarn_link_param_tp *p, double *cov)
{
	// The slot holds the log precision, so tau is positive for any finite slot value and the
	// divisions below are defined.
	double tau = exp(slot_value(p->log_prec));
	double s = 0.0;
	// With order 0 or the default -1 the loop does not run, s stays 0 and cov is not touched, so
	// it may be NULL then. For a positive order, parse_special1 has checked that there are enough
	// covariate columns.
	for (int j = 0; j < p->order; j++) {
		s += slot_value(p->betas[j]) * cov[j];
	}
	if (isnan(s)) {
		zarn_error_general_fmt("link.model[special1]: the covariate contribution is not a number");
	}
	// The correction makes the lognormal mean exp(mu + sigma^2 / 2) equal to exp(s), whatever the
	// precision. With tau = 1 and s = 0, mu = -0.5 and sigma = 1: x = 0 maps to the median
	// exp(-0.5), about 0.607, while the mean is 1.
	double mu = s - 0.5 / tau, sigma = 1.0 / sqrt(tau);

	if (mode == ZARN_MAP_FORWARD) {
		return gsl_cdf_lognormal_Pinv(zarn_Phi(x), mu, sigma);
	}
	// Reached for any mode other than forward, so the caller must filter the modes first, as
	// link_special1 does. It runs the forward steps in reverse: lognormal probability, then normal
	// quantile.
	return gsl_cdf_ugaussian_Pinv(gsl_cdf_lognormal_P(x, mu, sigma));
}

double link_special1(double x, int mode, void *param, double *cov)
{
	zarn_link_param_tp *p = (zarn_link_param_tp *) param;
	const double h = 1.0e-4;

	switch (mode) {
	case ZARN_MAP_FORWARD:
	case ZARN_MAP_BACKWARD:
		return special1(x, mode, p, cov);
	case ZARN_MAP_DERIVATIVE:
		// Central difference of the forward map, with an error of order h^2. It costs two complete
		// forward evaluations, each of which sums the covariates again.
		return (special1(x + h, ZARN_MAP_FORWARD, p, cov) - special1(x - h, ZARN_MAP_FORWARD, p, cov)) / (2.0 * h);
	case ZARN_MAP_INCREASING:
		return 1.0;
	default:
		bad_mode(__func__, mode);
	}
}

// ---------------------------------------------------------------------------
// The link table

typedef struct {
	const char *name;
	int id;
	zarn_link_func_tp *func;
	int ntheta;			       // before the hyperparameters are read; SPECIAL1 sets its own
} link_entry_tp;

// Names must be in upper case, because the parser converts LINK.MODEL before comparing. A new link
// needs a row here and, if it has hyperparameters, a case in both switches of zarn_parse_link.
static const link_entry_tp links[] = {
	{"IDENTITY", LINK_IDENTITY, link_identity, 0},
	{"LOG", LINK_LOG, link_log, 0},
	{"PROBIT", LINK_PROBIT, link_probit, 0},
	{"CLOGLOG", LINK_CLOGLOG, link_cloglog, 0},
	{"LOGIT", LINK_LOGIT, link_logit, 0},
	{"TAN", LINK_TAN, link_tan, 0},
	{"TEST1", LINK_TEST1, link_test1, 1},
	{"SPECIAL1", LINK_SPECIAL1, link_special1, 0},
	{"SPECIAL2", LINK_SPECIAL2, link_special2, 1},
	{"LOGOFFSET", LINK_LOGOFFSET, link_logoffset, 1},
	{"SSLOGIT", LINK_SSLOGIT, link_sslogit, 2},
	{"LOGLOG", LINK_LOGLOG, link_loglog, 0},
	{"CAUCHIT", LINK_CAUCHIT, link_cauchit, 0},
};

// k is a position in the table and is not compared with the id field, so reordering the rows
// changes the answers. An index out of range gives NULL, which lets a caller step through the
// names until they end.
const char *zarn_link_name(int k)
{
	return (k >= 0 && k < (int) (sizeof(links) / sizeof(links[0])) ? links[k].name : NULL);
}

// ---------------------------------------------------------------------------
// Parse steps

// LINK.COVARIATES: one row per linear-predictor element.
static void read_covariates(zarn_tp *mb, dictionary *ini, const char *secname, zarn_data_section_tp *ds)
{
	const char *file = zarn_get_string(ini, secname, "LINK.COVARIATES", NULL);
	if (file) {
		zarn_context_key("LINK.COVARIATES", file);
	}
	// Covariates are optional at this point. The links that need them make their own checks later,
	// in first_covariate or parse_special1.
	if (!file) {
		return;
	}
	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(file, 0, -1);
	if (!M) {
		zarn_error_general_fmt("%s: section [%s]: cannot read LINK.COVARIATES file [%s]", FN, secname, file);
	}
	// The section keeps the matrix; zarn_link_covariates_row copies rows out of it for each
	// observation.
	ds->link_covariates = M;
	if (mb->verbose) {
		printf("\t\tLink_covariates: file[%s] dim=(%1d x %1d)\n", file, M->nrow, M->ncol);
		// At least one element is requested so that a matrix without columns does not lead to an
		// allocation of size zero. The listing stops after 20 rows to keep the log short.
		double *row = Calloc(M->ncol > 0 ? M->ncol : 1, double);
		for (int i = 0; i < (M->nrow < 20 ? M->nrow : 20); i++) {
			Pronvek_matrix_get_row(row, i, M);
			printf("\t\t\trow=%1d, covariates=[", i);
			for (int j = 0; j < M->ncol; j++) {
				printf(" %g", row[j]);
			}
			printf(" ]\n");
		}
		Free(row);
	}
	// The row index of an observation is also its predictor index, so the counts must agree or a
	// lookup would hit the wrong row or run past the end. With predictor_m = 50 and predictor_n =
	// 100 the file needs 50 rows; with predictor_m = 0 it needs 100.
	int n = (mb->predictor_m >= 1 ? mb->predictor_m : mb->predictor_n);
	if (M->nrow != n) {
		zarn_error_general_fmt("link.covariates has not the same number of rows as the linear predictor %1d != %1d",
				       M->nrow, n);
	}
}

// One coefficient of TEST1, SPECIAL2 or LOGOFFSET.
static void parse_one_coefficient(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	zarn_link_param_tp *p = ds->link_parameters;
	int test1 = (ds->link_id == LINK_TEST1), special2 = (ds->link_id == LINK_SPECIAL2);
	const char *tag = (test1 ? "Link beta for test1" : special2 ? "Link beta for special2"
			   : "Link beta_intern for logoffset");
	const char *utag = (test1 ? "Link beta for test1" : special2 ? "Link beta for special2"
			    : "Link beta for logoffset");
	// The map describes how the internal value is shown to the user. LOGOFFSET uses exp, matching
	// the exp(beta_intern) factor in link_logoffset, while the other two report beta itself.
	zarn_theta_def_tp def = {"LINK.INITIAL", "LINK.FIXED", 0.0, zarn_read_prior_link, "GAUSSIAN-std",
				 (ds->link_id == LINK_LOGOFFSET ? map_exp : map_identity), NULL, tag, utag,
				 "%s-parameter0", "\t\tinitialise link beta[%g]\n", NULL};

	// link_ntheta starts at the table's count and grows per registered hyperparameter.
	double **slots = zarn_data_theta(mb, ini, sec, &def, &ds->link_fixed[0], &ds->link_prior[0], &ds->link_ntheta);
	// The slots must land in the field that the link function reads: link_logoffset uses
	// beta_intern, link_test1 and link_special2 use beta. The other field stays null from the
	// allocation.
	if (ds->link_id == LINK_LOGOFFSET) {
		p->beta_intern = slots;
	} else {
		p->beta = slots;
	}
}

static void parse_sslogit(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	zarn_link_param_tp *p = ds->link_parameters;

	// Both priors are read up front, since the two definitions below have NULL where
	// parse_one_coefficient names a prior reader and a default prior. Index 0 belongs to the
	// sensitivity and index 1 to the specificity, in the fixed flags as well.
	zarn_read_prior_link0(mb, ini, sec, &ds->link_prior[0], "LOGITBETA");
	zarn_read_prior_link1(mb, ini, sec, &ds->link_prior[1], "LOGITBETA");
	const zarn_theta_def_tp sens = {"LINK.INITIAL0", "LINK.FIXED0", 0.0, NULL, NULL, map_probability, NULL,
					"Link sslogit sensitivity_intern", "Link sslogit sensitivity", "%s-parameter0",
					"\t\tinitialise sslogit link sensitivity_intern[%g]\n", NULL};
	const zarn_theta_def_tp spec = {"LINK.INITIAL1", "LINK.FIXED1", 0.0, NULL, NULL, map_probability, NULL,
					"Link sslogit specificity_intern", "Link sslogit specificity", "%s-parameter0",
					"\t\tinitialise sslogit link specificity_intern[%g]\n", NULL};
	p->sensitivity_intern = zarn_data_theta(mb, ini, sec, &sens, &ds->link_fixed[0], &ds->link_prior[0],
						&ds->link_ntheta);
	p->specificity_intern = zarn_data_theta(mb, ini, sec, &spec, &ds->link_fixed[1], &ds->link_prior[1],
						&ds->link_ntheta);
}

// SPECIAL1: a log precision and LINK.ORDER covariate coefficients.
static void parse_special1(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	const char *secname = iniparser_getsecname(ini, sec);
	zarn_link_param_tp *p = ds->link_parameters;

	zarn_read_prior_link0(mb, ini, sec, &ds->link_prior[0], "LOGGAMMA");
	zarn_read_prior_link1(mb, ini, sec, &ds->link_prior[1], "MVNORM");
	// This limit protects the betas array, which is indexed up to the order further down and has
	// room for LINK_MAXTHETA coefficients.
	if (ds->link_order > LINK_MAXTHETA) {
		zarn_error_general_fmt("%s: section [%s]: LINK.ORDER = %1d for link-model %s, but at most %1d covariates "
				       "are allowed", FN, secname, ds->link_order, ds->link_model, LINK_MAXTHETA);
	}
	if (ds->link_order > 0) {
		// The coefficients share one joint prior whose first parameter is its dimension, so it has
		// to equal the order. A prior without parameters counts as dimension 0 and fails for any
		// positive order.
		int dim = (ds->link_prior[1].parameters ? (int) ds->link_prior[1].parameters[0] : 0);
		if (dim != ds->link_order) {
			zarn_error_general_fmt("Dimension of the MVNORM prior is not equal to the order of the link-model: "
					       "%1d != %1d\n", dim, ds->link_order);
		}
	}
	// Without a covariate matrix the column count is 0, so any positive order stops here. This is
	// what allows special1 to index cov without a null check.
	int ncol = (ds->link_covariates ? ds->link_covariates->ncol : 0);
	if (ds->link_order > ncol) {
		zarn_error_general_fmt("The link-model %s require more covariates : %1d > %1d\n", ds->link_model,
				       ds->link_order, ncol);
	}
	// One log precision plus one coefficient per covariate: order 2 gives 3 hyperparameters, order
	// 0 gives just the precision. The default order -1 gives none, and the link then runs on the
	// zero start values, that is tau = 1 and s = 0.
	ds->link_ntheta = (ds->link_order >= 0 ? ds->link_order + 1 : 0);
	if (mb->verbose) {
		printf("\t\tlink ntheta = [%1d]\n", ds->link_ntheta);
	}

	// Every numbered key set counts as used, whatever the order.
	const char *keys[] = {"LINK.FIXED%1d", "LINK.INITIAL%1d", "LINK.PRIOR%1d", "LINK.HYPERID%1d",
			      "LINK.PARAMETERS%1d", "LINK.to.theta%1d", "LINK.from.theta%1d"};
	// The upper bound is inclusive because the precision takes number 0 and the coefficients take
	// 1 to LINK_MAXTHETA. The values are discarded; the ones in use are read again below.
	for (int j = 0; j <= LINK_MAXTHETA; j++) {
		for (const char *k : keys) {
			char *key = NULL;
			Pronvek_sprintf(&key, k, j);
			zarn_get_string(ini, secname, key, NULL);
			Free(key);
		}
	}

	// The caller allocated two flags, which is too few once the order exceeds 1, so the array is
	// replaced by one of the right length.
	Free(ds->link_fixed);
	ds->link_fixed = Calloc(ds->link_ntheta > 0 ? ds->link_ntheta : 1, int);
	ds->link_initial = Calloc(ds->link_ntheta > 0 ? ds->link_ntheta : 1, double);
	p->order = ds->link_order;
	p->log_prec = zarn_theta_slots(0.0);
	// Slots are created for all coefficients, not just the first order ones, so no entry of betas
	// is left null.
	for (int j = 0; j < LINK_MAXTHETA; j++) {
		p->betas[j] = zarn_theta_slots(0.0);
	}

	for (int k = 0; k < ds->link_ntheta; k++) {
		char *key = NULL;
		Pronvek_sprintf(&key, "LINK.FIXED%1d", k);
		ds->link_fixed[k] = zarn_get_boolean(ini, secname, key, 0);
		Free(key);
		Pronvek_sprintf(&key, "LINK.INITIAL%1d", k);
		ds->link_initial[k] = zarn_get_double(ini, secname, key, 0.0);
		Free(key);

		char *text = NULL;
		if (k == 0) {
			Pronvek_sprintf(&text, "Link log precision for %s", ds->data_likelihood);
		} else {
			Pronvek_sprintf(&text, "Link beta%1d for %s", k, ds->data_likelihood);
		}
		char *tag = zarn_make_tag(text, mb->nds_counter);
		// The value returned here goes into the slots, while link_initial keeps what the section
		// asked for. The log prints both.
		double value = zarn_theta_initial(mb, ds->link_initial[k], ds->link_fixed[k], secname, tag);
		// Hyperparameter k maps to coefficient k - 1 because number 0 is the precision: k = 2
		// fills betas[1], which special1 multiplies by cov[1].
		double **slots = (k == 0 ? p->log_prec : p->betas[k - 1]);
		// Each thread's copy gets the start value, since slot_value reads the copy of whichever
		// thread evaluates the link.
		for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
			slots[t][0] = value;
		}
		if (mb->verbose) {
			printf("\t\tlink theta fixed  [%1d] = [%1d]\n", k, ds->link_fixed[k]);
			printf("\t\tlink theta initial[%1d] = [%g]\n", k, ds->link_initial[k]);
			if (k == 0) {
				printf("\t\tlink initialise log_prec = [%g]\n", value);
			} else {
				printf("\t\tlink initialise beta[%1d]=[%g]\n", k, value);
			}
			printf("\t\tlink fixed[%1d]=[%1d]\n", k, ds->link_fixed[k]);
		}
		// A fixed hyperparameter keeps its start value in the slots but is not registered, so it
		// still enters the link.
		if (!ds->link_fixed[k]) {
			char *utag = NULL, *dirtext = NULL;
			if (k == 0) {
				Pronvek_sprintf(&utag, "Link precision for %s", ds->data_likelihood);
			} else {
				Pronvek_sprintf(&utag, "Link beta%1d for %s", k, ds->data_likelihood);
			}
			Pronvek_sprintf(&dirtext, "%s-parameter%1d", utag, k);
			char *dir = zarn_make_tag(dirtext, mb->nds_counter);
			zarn_prior_tp *prior = &ds->link_prior[k == 0 ? 0 : 1];
			// The prior id is passed for the precision alone, because the coefficients share the
			// joint prior in entry 1. Each coefficient still gets its own tag and slots.
			zarn_theta_register(mb, slots, (k == 0 ? prior->hyperid : NULL), tag, utag, dir, prior->from_theta,
					    prior->to_theta, (k == 0 ? map_precision : map_identity), NULL);
			Free(utag);
			Free(dirtext);
			Free(dir);
		}
		Free(text);
		Free(tag);
	}
}

// Failures are reported through zarn_error_general_fmt, so the return value is 0 on both return
// paths and carries no information about the link.
int zarn_parse_link(zarn_tp *mb, dictionary *ini, int sec, zarn_data_section_tp *ds)
{
	const char *secname = iniparser_getsecname(ini, sec);

	// The section gets its own copy of the name, which is then trimmed in place without touching
	// the dictionary's string.
	ds->link_model = Pronvek_strdup(strupc(zarn_get_string(ini, secname, "LINK.MODEL", (char *) "default")));
	zarn_trim_family(ds->link_model);
	const link_entry_tp *link = NULL;
	for (const link_entry_tp &l : links) {
		if (!strcmp(ds->link_model, l.name)) {
			link = &l;
		}
	}
	if (!link) {
		// The known names are collected from the table itself, so the list offered with the error
		// follows any change to the rows.
		std::vector<const char *> names;
		for (const link_entry_tp &l : links) {
			names.push_back(l.name);
		}
		zarn_context_key("LINK.MODEL", NULL);
		zarn_context_names("links", names.data(), (int) names.size());
		zarn_error_general_fmt("Unknown link-model [%s]\n", ds->link_model);
	}
	ds->link_id = link->id;
	ds->link_ntheta = link->ntheta;
	ds->predictor_invlinkfunc = link->func;
	ds->predictor_invlinkfunc_arg = NULL;

	ds->link_order = zarn_get_int(ini, secname, "LINK.ORDER", -1);
	ds->link_variant = zarn_get_int(ini, secname, "LINK.VARIANT", -1);
	if (mb->verbose) {
		printf("\t\tLink model   [%s]\n", ds->link_model);
		printf("\t\tLink order   [%1d]\n", ds->link_order);
		printf("\t\tLink variant [%1d]\n", ds->link_variant);
		printf("\t\tLink ntheta  [%1d]\n", ds->link_ntheta);
	}
	// Must come before the model-specific parsers, because parse_special1 compares the order with
	// the number of covariate columns.
	read_covariates(mb, ini, secname, ds);

	// Links without hyperparameters stop here, leaving no parameter struct, priors or fixed flags
	// allocated by this function.
	switch (ds->link_id) {
	case LINK_TEST1:
	case LINK_SPECIAL2:
	case LINK_LOGOFFSET:
	case LINK_SSLOGIT:
	case LINK_SPECIAL1:
		break;
	default:
		return 0;
	}

	zarn_link_param_tp *p = Calloc(1, zarn_link_param_tp);
	ds->link_parameters = p;
	// The link function and the section point to the same struct, so slots that the parsers below
	// store through link_parameters become visible to the link without another assignment.
	ds->predictor_invlinkfunc_arg = (void *) p;
	// Two entries cover each case: one coefficient, the sensitivity and specificity pair, or for
	// SPECIAL1 the precision prior and the joint prior of the coefficients.
	ds->link_prior = Calloc(2, zarn_prior_tp);
	ds->link_fixed = Calloc(2, int);
	p->order = (ds->link_id == LINK_SSLOGIT ? -1 : ds->link_order);
	p->variant = (ds->link_id == LINK_LOGOFFSET ? ds->link_variant : 0);

	switch (ds->link_id) {
	case LINK_SSLOGIT:
		parse_sslogit(mb, ini, sec, ds);
		break;
	case LINK_SPECIAL1:
		parse_special1(mb, ini, sec, ds);
		break;
	default:
		parse_one_coefficient(mb, ini, sec, ds);
		break;
	}
	return 0;
}
