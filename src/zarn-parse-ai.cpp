// The engine settings of a model: the library's defaults adjusted to the run
// mode and the model, and the ZARN section that overwrites them key by key,
// with the process-wide dense-node rule, the reordering and the log streams.
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "error-handler.h"
#include "sparse-interface.h"
#include "zarn-model.h"

// Settings are built in two layers in mb->ai_par. zarn_setup_ai_par_default creates the record and
// adjusts it to mode, number of hyperparameters and data; zarn_parse_ZARN calls it first and then
// mostly reads keys with the current field as default, so an absent key keeps what the first layer
// chose. Where two keys feed one field, the later read wins, so the order of statements is part of
// the behaviour. A name missing from its table ends the run. The dense-node rule and the
// reordering go to process-wide variables, not to the record.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Student-t data are fitted with the spline-corrected strategy.
static void student_t_rule(zarn_tp *mb)
{
	// One matching section is enough to switch the strategy for the whole model, since all
	// sections share one ai_par. This runs while the defaults are made, so a STRATEGY or
	// LINEAR.CORRECTION key still overrides it.
	for (int k = 0; k < mb->nds; k++) {
		if (mb->data_sections[k].data_id == 5) {
			mb->ai_par->strategy = Pronvek_AI_STRATEGY_FIT_SCGAUSSIAN;
			mb->ai_par->linear_correction = Pronvek_AI_LINEAR_CORRECTION_FAST;
		}
	}
}

// May be called again: an existing record keeps its values and only the mode_known step below is
// repeated. On the first call gaussian_data, verbose, ntheta and the data sections must already be
// filled in, because they are read here once.
int zarn_setup_ai_par_default(zarn_tp *mb)
{
	if (!mb->ai_par) {
		Pronvek_default_ai_param(&mb->ai_par);
		Pronvek_ai_param_tp *p = mb->ai_par;
		p->gaussian_data = mb->gaussian_data;
		p->fp_log = (mb->verbose ? stdout : NULL);
		student_t_rule(mb);
		// In hyper mode dz and diff_log_dens are more than defaults: zarn_parse_ZARN uses them as
		// limits, refusing a larger dz or a smaller diff_log_dens. With two hyperparameters the
		// limits are 1.0 and 5.0; with one or none they are 0.75 and 6.0.
		if (G.mode == ZARN_MODE_HYPER) {
			p->int_strategy = Pronvek_AI_INT_STRATEGY_GRID;
			p->hessian_force_diagonal = 1;
			if (mb->ntheta > 1) {
				p->dz = 1.0;
				p->diff_log_dens = 5.0;
			} else {
				p->dz = 0.75;
				p->diff_log_dens = 6.0;
			}
			p->compute_nparam_eff = 0;
		} else {
			// Exactly one hyperparameter gives the grid; zero, two or more give CCD.
			p->int_strategy = (mb->ntheta == 1 ? Pronvek_AI_INT_STRATEGY_GRID : Pronvek_AI_INT_STRATEGY_CCD);
		}
	}
	// Outside the block above, so it also reaches a record that existed before the call. A
	// MODE.KNOWN key can still change the flag afterwards.
	if (mb->reuse_mode && !mb->reuse_mode_but_restart) {
		mb->ai_par->mode_known = 1;
	}
	return 0;
}

namespace {

// One accepted name of a setting and its value.
struct name_value {
	const char *name;
	double value;
};

// Binds the dictionary and the section name so that a read needs just key and default. It borrows
// its three pointers and frees none of them.
struct zarn_section {
	zarn_tp *mb;
	dictionary *ini;
	const char *secname;

	double dbl(const char *key, double def)
	{
		return zarn_get_double(ini, secname, key, def);
	}
	int integer(const char *key, int def)
	{
		return zarn_get_int(ini, secname, key, def);
	}
	int boolean(const char *key, int def)
	{
		return zarn_get_boolean(ini, secname, key, def);
	}
	const char *string(const char *key, const char *def)
	{
		return zarn_get_string(ini, secname, key, (char *) def);
	}

	// The value of name v from its table; unknown: fatal, naming errkey.
	template <size_t N> double lookup(const char *v, const name_value (&table)[N], const char *errkey)
	{
		// N is deduced from the array, so a table can grow without a count to update. Case is
		// ignored and the first match wins.
		for (const name_value &nv : table) {
			if (!strcasecmp(v, nv.name)) {
				return nv.value;
			}
		}
		// There is no value to return on this path, so the function relies on the error call
		// ending the run.
		zarn_error_field_is_void("zarn_parse_ZARN", secname, errkey, v);
	}

	// The value of a name key; def when the key is absent.
	template <size_t N> double name(const char *key, const name_value (&table)[N], const char *errkey, double def)
	{
		const char *v = string(key, NULL);
		// Values travel as double because correct_strategies needs that type; the callers with
		// integer codes cast back, which is exact for such small numbers.
		return (v ? lookup(v, table, errkey) : def);
	}

	// A stream key: STDOUT, STDERR, NULL or /dev/null (none), else a file made anew.
	void stream(const char *key, FILE **fp, const char *def)
	{
		const char *v = string(key, def);
		// With neither key nor default, *fp keeps its earlier stream. This differs from the value
		// "NULL", which switches the stream off.
		if (!v) {
			return;
		}
		if (!strcasecmp(v, "STDOUT")) {
			*fp = stdout;
		} else if (!strcasecmp(v, "STDERR")) {
			*fp = stderr;
		} else if (!strcasecmp(v, "NULL") || !strcasecmp(v, "/dev/null")) {
			*fp = NULL;
		} else {
			// The name is fixed on a copy, so the dictionary's own string is not touched. Mode "w"
			// empties a file that already exists.
			char *fnm = zarn_fnmfix(Pronvek_strdup(v));
			*fp = fopen(fnm, "w");
			if (!*fp) {
				char *msg = NULL;
				Pronvek_sprintf(&msg, "%s: fail to open file[%s]", "zarn_parse_ZARN", fnm);
				zarn_error_general(msg);
			}
			Free(fnm);
		}
	}

	// A setting that must lie in [0, max]; fatal otherwise.
	void in_range(const char *key, double v, double max)
	{
		// Written as a negated range test so that NaN, for which both comparisons are false, is
		// rejected too. With max HUGE_VAL there is in effect no upper limit.
		if (!(v >= 0.0 && v <= max)) {
			char buf[96];
			snprintf(buf, sizeof(buf), "%g (must be 0 or more, at most %g)", v, max);
			zarn_error_field_is_void("zarn_parse_ZARN", secname, key, buf);
		}
	}
};

const name_value optimisers[] = {{"DEFAULT", Pronvek_AI_OPTIMISER_DEFAULT},
				 {"DOMIN", Pronvek_AI_OPTIMISER_DOMIN},
				 {"GSL", Pronvek_AI_OPTIMISER_GSL}};

// Several spellings share a number: "SLA" and "SIMPLIFIED.LAPLACE" both give 2. The number is
// stored directly in p->strategy, the field where student_t_rule puts a library constant, so the
// numbers here must agree with the library's constants.
const name_value strategies[] = {
	{"Pronvek_AI_STRATEGY_GAUSSIAN", 0}, {"GAUSSIAN", 0},
	{"Pronvek_AI_STRATEGY_MEANCORRECTED_GAUSSIAN", 1}, {"MEANCORRECTED_GAUSSIAN", 1},
	{"Pronvek_AI_STRATEGY_MEANSKEWCORRECTED_GAUSSIAN", 2}, {"MEANSKEWCORRECTED_GAUSSIAN", 2}, {"SLA", 2},
	{"SIMPLIFIED_LAPLACE", 2}, {"SIMPLIFIED.LAPLACE", 2},
	{"Pronvek_AI_STRATEGY_FIT_SCGAUSSIAN", 3}, {"FIT_SCGAUSSIAN", 3}, {"FIT.SCGAUSSIAN", 3},
	{"SCGAUSSIAN", 3}, {"LAPLACE", 3}, {"LA", 3},
};

// The digits "0" and "1" are matched as text, not parsed as numbers; "2" has no entry and ends the
// run.
const name_value linear_corrections[] = {
	{"Pronvek_AI_LINEAR_CORRECTION_OFF", 0}, {"OFF", 0}, {"NO", 0}, {"0", 0}, {"FALSE", 0},
	{"Pronvek_AI_LINEAR_CORRECTION_FAST", 1}, {"FAST", 1}, {"1", 1}, {"ON", 1}, {"YES", 1}, {"TRUE", 1},
	{"Pronvek_AI_LINEAR_CORRECTION_CENTRAL_DIFFERENCE", 2}, {"CENTRAL_DIFFERENCE", 2},
};

// Names are unique just within a table: "CCD" is 1 here but 5 in interpolators, so a lookup must
// be given the table of its own key.
const name_value int_strategies[] = {
	{"Pronvek_AI_INT_STRATEGY_GRID", 0}, {"GRID", 0},
	{"Pronvek_AI_INT_STRATEGY_CCD", 1}, {"CCD", 1},
	{"Pronvek_AI_INT_STRATEGY_EMPIRICAL_BAYES", 2}, {"EMPIRICAL_BAYES", 2}, {"EB", 2},
};

const name_value interpolators[] = {
	{"Pronvek_AI_INTERPOLATOR_AUTO", 0}, {"AUTO", 0},
	{"Pronvek_AI_INTERPOLATOR_NEAREST", 1}, {"NEAREST", 1},
	{"Pronvek_AI_INTERPOLATOR_LINEAR", 2}, {"LINEAR", 2},
	{"Pronvek_AI_INTERPOLATOR_QUADRATIC", 3}, {"QUADRATIC", 3},
	{"Pronvek_AI_INTERPOLATOR_WEIGHTED_DISTANCE", 4}, {"WEIGHTED_DISTANCE", 4}, {"WEIGHTED.DISTANCE", 4},
	{"Pronvek_AI_INTERPOLATOR_CCD", 5}, {"CCD", 5},
	{"Pronvek_AI_INTERPOLATOR_CCD_INTEGRATE", 6}, {"CCDINTEGRATE", 6},
	{"Pronvek_AI_INTERPOLATOR_GRIDSUM", 7}, {"GRIDSUM", 7},
	{"Pronvek_AI_INTERPOLATOR_GAUSSIAN", 8}, {"GAUSSIAN", 8},
};

// These numbers are not those of strategies: "SIMPLIFIED.LAPLACE" is 1 here and 2 there.
const name_value correct_strategies[] = {{"SIMPLIFIED.LAPLACE", 1.0}, {"LAPLACE", 3.0}};

} // namespace

// Returns 0; a bad value ends the run instead of giving an error code. The last argument is not
// used.
int zarn_parse_ZARN(zarn_tp *mb, dictionary *ini, int sec, int)
{
	zarn_section z = {mb, ini, iniparser_getsecname(ini, sec)};
	int hyper = (G.mode == ZARN_MODE_HYPER);

	if (mb->verbose) {
		printf("\tzarn_parse_ZARN...\n");
		printf("\t\tsection[%s]\n", z.secname);
	}
	// Must come before the reads below: it makes sure the record exists, and its fields serve as
	// their defaults.
	zarn_setup_ai_par_default(mb);
	Pronvek_ai_param_tp *p = mb->ai_par;

	mb->lc_derived_only = z.boolean("LINCOMB.DERIVED.ONLY", 1);
	mb->lc_derived_correlation_matrix = z.boolean("LINCOMB.DERIVED.CORRELATION.MATRIX", 0);
	if (mb->verbose) {
		printf("\t\t\tlincomb.derived.only = [%s]\n", mb->lc_derived_only ? "Yes" : "No");
		printf("\t\t\tlincomb.derived.correlation.matrix = [%s]\n",
		       mb->lc_derived_correlation_matrix ? "Yes" : "No");
	}

	const char *opt = z.string("OPTIMISER", NULL);
	// The first spelling becomes the default of the second, so with OPTIMISER = GSL and OPTIMIZER
	// = DOMIN the result is DOMIN.
	opt = z.string("OPTIMIZER", opt);
	p->optimiser = (opt ? (int) z.lookup(opt, optimisers, "optimiser") : Pronvek_AI_OPTIMISER_DEFAULT);

	p->domin_epsx = z.dbl("DOMIN.EPSX", p->domin_epsx);
	// The TOLERANCE keys are read after the optimiser's own keys and win over them. TOLERANCE.X
	// sets domin_epsx here and gsl_epsx below, so one key serves both optimisers.
	p->domin_epsx = z.dbl("TOLERANCE.X", p->domin_epsx);
	p->domin_epsf = z.dbl("DOMIN.EPSF", p->domin_epsf);
	p->domin_epsg = z.dbl("DOMIN.EPSG", p->domin_epsg);
	p->domin_epsg = z.dbl("TOLERANCE.G", p->domin_epsg);
	p->gsl_tol = z.dbl("GSL.TOL", p->gsl_tol);
	p->gsl_step_size = z.dbl("GSL.STEP.SIZE", p->gsl_step_size);
	p->gsl_epsg = z.dbl("GSL.EPSG", p->gsl_epsg);
	p->gsl_epsg = z.dbl("TOLERANCE.G", p->gsl_epsg);
	p->gsl_epsf = z.dbl("GSL.EPSF", p->gsl_epsf);
	p->gsl_epsf = z.dbl("TOLERANCE.F", p->gsl_epsf);
	p->gsl_epsx = z.dbl("GSL.EPSX", p->gsl_epsx);
	p->gsl_epsx = z.dbl("TOLERANCE.X", p->gsl_epsx);
	p->abserr_func = z.dbl("ABSERR.FUNC", p->abserr_func);
	p->abserr_func = z.dbl("OPTPAR.ABSERR.FUNC", p->abserr_func);
	p->abserr_step = z.dbl("ABSERR.STEP", p->abserr_step);
	p->abserr_step = z.dbl("OPTPAR.ABSERR.STEP", p->abserr_step);
	p->optpar_nr_step_factor = z.dbl("NR.STEP.FACTOR", p->optpar_nr_step_factor);
	p->mode_known = z.boolean("MODE.KNOWN", p->mode_known);
	// The default is a literal 0, so an absent key resets the field instead of keeping its value.
	p->restart = z.integer("RESTART", 0);
	z.stream("OPTPAR.FP", &p->optpar_fp, mb->verbose >= 3 ? "STDOUT" : NULL);

	p->strategy = (int) z.name("STRATEGY", strategies, "strategy", p->strategy);
	p->fast = z.boolean("FAST", p->fast);
	p->linear_correction = (int) z.name("LINEAR.CORRECTION", linear_corrections, "linear_correction",
					    p->linear_correction);
	p->n_points = z.integer("N.POINTS", p->n_points);
	p->n_points = z.integer("NPOINTS", p->n_points);
	p->step_len = z.dbl("STEP.LEN", p->step_len);
	p->stencil = z.integer("STENCIL", p->stencil);
	p->cutoff = z.dbl("CUTOFF", p->cutoff);
	z.stream("FP.LOG", &p->fp_log, NULL);
	// Without the key the file ".zarn_hyper" is still opened and emptied; the value NULL turns
	// this stream off.
	z.stream("FP.HYPERPARAM", &p->fp_hyperparam, ".zarn_hyper");

	p->int_strategy = (int) z.name("INT.STRATEGY", int_strategies, "int_strategy", p->int_strategy);
	// A conflicting choice in hyper mode gives a warning and is replaced; the run goes on.
	if (hyper) {
		if (p->int_strategy != Pronvek_AI_INT_STRATEGY_GRID) {
			fprintf(stderr, "*** Warning: HYPER_MODE require int_strategy = Pronvek_AI_INT_STRATEGY_GRID\n");
		}
		p->int_strategy = Pronvek_AI_INT_STRATEGY_GRID;
	}
	p->f0 = z.dbl("F0", p->f0);
	double dz = z.dbl("DZ", p->dz);
	// p->dz still holds the default here and acts as the limit. With a default of 1.0, DZ = 1.5 is
	// refused and 1.0 stays, while DZ = 0.5 is taken.
	if (hyper && dz > p->dz) {
		fprintf(stderr, "*** Warning: HYPER_MODE require dz <= %f\n", p->dz);
	} else {
		p->dz = dz;
	}
	p->adjust_weights = z.boolean("ADJUST.WEIGHTS", p->adjust_weights);
	double dld = z.dbl("DIFF.LOG.DENS", p->diff_log_dens);
	dld = z.dbl("DIFF.LOGDENS", dld);
	// The limit works the other way round from dz: with a default of 5.0, a value of 4 is refused
	// and 8 is taken.
	if (hyper && dld < p->diff_log_dens) {
		fprintf(stderr, "*** Warning: HYPER_MODE require diff_log_dens >= %f\n", p->diff_log_dens);
	} else {
		p->diff_log_dens = dld;
	}
	p->skip_configurations = z.boolean("SKIP.CONFIGURATIONS", p->skip_configurations);
	if (hyper && p->skip_configurations) {
		fprintf(stderr, "*** Warning: HYPER_MODE require skip_configurations = 0\n");
		p->skip_configurations = 0;
	}

	// H = h: gradient step |h| (central differences when h < 0), Hessian step sqrt|h|.
	double h = z.dbl("H", p->gradient_finite_difference_step_len);
	// H = -0.01 gives gradient step 0.01 with the forward flag cleared, and below a Hessian step
	// of sqrt(0.01) = 0.1. A positive H leaves the forward flag as it was.
	if (h < 0.0) {
		h = -h;
		p->gradient_forward_finite_difference = 0;
	}
	p->gradient_finite_difference_step_len = h;
	// H is on the scale of the squared Hessian step, so the current step is squared to form the
	// default. Without the key, a step of 0.1 goes in as 0.01 and comes out as 0.1 again.
	double hs = p->hessian_finite_difference_step_len;
	p->hessian_finite_difference_step_len = sqrt(fabs(z.dbl("H", hs * hs)));
	// The specific keys are read after H, so each of them overrides the part of H it covers.
	p->gradient_forward_finite_difference =
		z.boolean("GRADIENT.FORWARD.FINITE.DIFFERENCE", p->gradient_forward_finite_difference);
	p->gradient_finite_difference_step_len =
		z.dbl("GRADIENT.FINITE.DIFFERENCE.STEP.LEN", p->gradient_finite_difference_step_len);
	p->hessian_forward_finite_difference =
		z.boolean("HESSIAN.FORWARD.FINITE.DIFFERENCE", p->hessian_forward_finite_difference);
	p->hessian_finite_difference_step_len =
		z.dbl("HESSIAN.FINITE.DIFFERENCE.STEP.LEN", p->hessian_finite_difference_step_len);
	p->hessian_force_diagonal = z.boolean("HESSIAN.FORCE.DIAGONAL", p->hessian_force_diagonal);

	p->interpolator = (int) z.name("INTERPOLATOR", interpolators, "interpolator", p->interpolator);
	// Has to follow the HESSIAN.FORCE.DIAGONAL read, which settles the flag. In hyper mode the
	// flag starts as 1, so GRIDSUM passes unless that key clears it.
	if (p->interpolator == Pronvek_AI_INTERPOLATOR_GRIDSUM && !p->hessian_force_diagonal) {
		zarn_error_general("interpolator=GRIDSUM require hessian_force_diagonal=1 (and skip_configurations=0, "
				   "recommended)");
	}
	p->do_MC_error_check = z.boolean("DO.MC.ERROR.CHECK", p->do_MC_error_check);
	p->compute_nparam_eff = z.boolean("COMPUTE.NPARAM.EFF", p->compute_nparam_eff);
	if (hyper) {
		if (p->compute_nparam_eff) {
			fprintf(stderr, "*** Warning: HYPER_MODE require compute_nparam_eff = Pronvek_FALSE\n");
		}
		p->compute_nparam_eff = 0;
	}
	// The default -1 is neither yes nor no, so it marks an absent key. Either setting of HUGE
	// brings the warning and changes nothing else.
	if (z.boolean("HUGE", -1) != -1) {
		fprintf(stderr, "\n\n*** Warning *** option control.zarn(huge=TRUE) is disabled and obsolete.\n");
		fprintf(stderr, "*** Warning *** use control.compute = list(strategy = \"SMALL|MEDIUM|LARGE|HUGE|DEFAULT\") "
				"instead.\n\n");
	}

	double factor = z.dbl("GLOBAL.NODE.FACTOR", Pronvek_global_node.factor);
	z.in_range("global.node.factor", factor, HUGE_VAL);
	// Read as a double so that a too large number can be caught before the cast to int. The cast
	// drops a fraction: 12.7 becomes 12.
	double degree = z.dbl("GLOBAL.NODE.DEGREE", (double) Pronvek_global_node.degree);
	// A degree beyond the int range would truncate to a negative one.
	z.in_range("global.node.degree", degree, (double) INT_MAX);
	Pronvek_global_node.factor = factor;
	Pronvek_global_node.degree = (int) degree;
	if (mb->verbose) {
		printf("\t\tglobal_node.factor = %.3f\n", Pronvek_global_node.factor);
		printf("\t\tglobal_node.degree = %.1d\n", Pronvek_global_node.degree);
	}
	// The model keeps its own copy of the process-wide rule as it stands after the keys are
	// applied.
	mb->global_node = Pronvek_global_node;

	const char *reordering = z.string("REORDERING", NULL);
	// Without the key, G.reorder and Pronvek_reorder both stay as they were.
	if (reordering) {
		int id = 0;
		// A return of 0 means the text was read as an integer, which must lie between the first
		// and last reordering codes, both included. Other text is looked up as a name.
		if (zarn_sread_ints(&id, 1, reordering) == 0) {
			if (id < Pronvek_REORDER_AUTO || id > Pronvek_REORDER_REVERSE_IDENTITY) {
				zarn_error_field_is_void("zarn_parse_ZARN", z.secname, "reordering", reordering);
			}
		} else {
			id = Pronvek_reorder_id(reordering);
		}
		G.reorder = id;
		Pronvek_reorder = G.reorder;
	}
	if (mb->verbose) {
		printf("\t\treordering = %s\n", reordering ? reordering : "(default)");
	}

	p->cpo_req_diff_logdens = z.dbl("CPO.REQ.DIFF.LOGDENS", p->cpo_req_diff_logdens);
	p->cpo_req_diff_logdens = z.dbl("CPO.DIFF", p->cpo_req_diff_logdens);
	// The clamp follows both spellings, so a negative value from either becomes 0: CPO.DIFF = -2
	// gives 0.
	p->cpo_req_diff_logdens = fmax(0.0, p->cpo_req_diff_logdens);
	p->stupid_search_mode = z.boolean("STUPID.SEARCH", p->stupid_search_mode);
	p->stupid_search_max_iter = z.integer("STUPID.SEARCH.MAX.ITER", p->stupid_search_max_iter);
	p->stupid_search_factor = z.dbl("STUPID.SEARCH.FACTOR", p->stupid_search_factor);
	mb->expert_diagonal = fmax(0.0, z.dbl("DIAGONAL", 0.0));
	if (mb->verbose && mb->expert_diagonal != 0.0) {
		printf("\tdiagonal (expert emergency) = %g\n", mb->expert_diagonal);
	}
	p->numint_maxfeval = z.integer("NUMINT.MAXFEVAL", p->numint_maxfeval);
	p->numint_relerr = z.dbl("NUMINT.RELERR", p->numint_relerr);
	p->numint_abserr = z.dbl("NUMINT.ABSERR", p->numint_abserr);
	p->cmin = z.dbl("CMIN", p->cmin);

	// A one-byte placeholder; the engine call replaces it by per-node flags.
	Free(p->correct);
	if (z.boolean("CORRECT", 0)) {
		p->correct = Calloc(1, char);
	}
	p->correct_verbose = z.boolean("CORRECT.VERBOSE", p->correct_verbose);
	p->correct_factor = z.dbl("CORRECT.FACTOR", p->correct_factor);
	p->correct_strategy = z.name("CORRECT.STRATEGY", correct_strategies, "correct.strategy", p->correct_strategy);

	// Printed last, so the listing shows the settings after the aliases, limits and hyper mode
	// replacements have been applied.
	if (mb->verbose) {
		Pronvek_print_ai_param(stdout, p);
	}
	return 0;
}
