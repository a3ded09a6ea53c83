// The engine's settings record: its defaults and its readable print.
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "approx-inference.h"
#include "error-handler.h"
#include "utils.h"

// Builds the settings record with its defaults and writes such a record out as indented text. The
// allocating function hands a filled record to its caller, who may change fields before the run or
// the print. The print walks the record top to bottom, turning integer codes into words through
// small lookup functions that return string constants. Several fields do double duty: a stream
// pointer is also an on/off switch, and a code or count is also a flag, so their zero or NULL
// value carries meaning in both halves.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_default_ai_param(Pronvek_ai_param_tp **ai_par)
{
	// The caller owns the new record through ai_par. The local pointer keeps the assignments
	// short, and *ai_par is set only once all the defaults are in place.
	Pronvek_ai_param_tp *p = Calloc(1, Pronvek_ai_param_tp);

	p->strategy = Pronvek_AI_STRATEGY_MEANSKEWCORRECTED_GAUSSIAN;
	p->fast = 1;
	p->gaussian_data = 0;
	p->linear_correction = Pronvek_AI_LINEAR_CORRECTION_FAST;
	p->n_points = 9;
	p->step_len = Pronvek_eps(0.25);
	p->stencil = 5;
	p->cutoff = 0.0;
	// A non-NULL stream means logging is on, so the default logs to stdout. The print reports only
	// whether this pointer is set, and leaves out its lines on effective parameters and the Monte
	// Carlo test when it is NULL.
	p->fp_log = stdout;
	p->fp_hyperparam = NULL;
	p->int_strategy = Pronvek_AI_INT_STRATEGY_GRID;
	p->f0 = 1.1;
	p->dz = 1.0;
	p->diff_log_dens = 2.5;
	p->skip_configurations = 1;
	p->adjust_weights = 1;
	p->gradient_forward_finite_difference = 0;
	p->hessian_forward_finite_difference = 0;
	p->gradient_finite_difference_step_len = 0.01;
	// Derived from the gradient step, which must therefore be set first: sqrt(0.01) = 0.1. The
	// link holds only here; changing the gradient step later leaves the Hessian step as it was.
	p->hessian_finite_difference_step_len = sqrt(p->gradient_finite_difference_step_len);
	p->hessian_force_diagonal = 0;
	p->compute_nparam_eff = 1;
	// The sign selects the meaning: 0 means no test, a positive value a test with the default
	// number of samples, and a negative value -m a test with m samples.
	p->do_MC_error_check = 0;
	p->interpolator = Pronvek_AI_INTERPOLATOR_AUTO;
	p->optimiser = Pronvek_AI_OPTIMISER_DEFAULT;
	p->restart = 0;
	p->domin_epsx = 0.005;
	p->domin_epsg = 0.005;
	p->domin_epsf = 0.00001;
	p->gsl_tol = 0.1;
	p->gsl_epsg = 0.005;
	// About 0.000353553, which is the figure the print shows for this field.
	p->gsl_epsf = 0.0005 / sqrt(2.0);
	p->gsl_epsx = 0.005;
	p->gsl_step_size = 1.0;
	p->abserr_func = 0.0005;
	p->abserr_step = 0.0005;
	p->optpar_fp = NULL;
	p->optpar_nr_step_factor = 1.0;
	p->mode_known = 0;
	p->cpo_req_diff_logdens = 3.0;
	p->stupid_search_mode = 1;
	p->stupid_search_max_iter = 1000;
	p->stupid_search_factor = 1.01;
	p->cpo_manual = 0;
	p->numint_maxfeval = 10000;
	p->numint_relerr = 0.001;
	p->numint_abserr = 0.0001;
	p->cmin = 0.0;
	// This pointer is the switch of the Laplace correction. While it is NULL the print says
	// Disabled and skips the factor, strategy and verbose settings below.
	p->correct = NULL;
	p->correct_factor = 1.0;
	// The print compares this with exactly 1.0, 2.0 and 3.0; the default 1.0 is shown as
	// simplified.laplace.
	p->correct_strategy = 1.0;
	p->correct_verbose = 0;

	*ai_par = p;
	return Pronvek_SUCCESS;
}

// Any non-zero value counts as yes, negative ones included, so codes and signed counts can be
// passed as they are.
static const char *yes_no(int v)
{
	return (v ? "Yes" : "No");
}

static const char *on_off(int v)
{
	return (v ? "On" : "Off");
}

// The texts end in their own newline, so the caller's format string has none. A new case must keep
// that ending or the next setting runs on in the same line. An unknown code gives an empty text
// rather than NULL, which keeps the result valid for %s.
static const char *strategy_line(int v)
{
	switch (v) {
	case Pronvek_AI_STRATEGY_GAUSSIAN:
		return "Use the Gaussian approximation\n";
	case Pronvek_AI_STRATEGY_MEANCORRECTED_GAUSSIAN:
		return "Use a mean-corrected Gaussian\n";
	case Pronvek_AI_STRATEGY_MEANSKEWCORRECTED_GAUSSIAN:
		return "Use a mean-skew corrected Gaussian by fitting a Skew-Normal\n";
	case Pronvek_AI_STRATEGY_FIT_SCGAUSSIAN:
		return "Fit a spline-corrected Gaussian\n";
	default:
		return "";
	}
}

// Called only for a non-zero code, since the print treats 0 as no linear correction. The newline
// rule of strategy_line holds here too.
static const char *linear_correction_line(int v)
{
	switch (v) {
	case Pronvek_AI_LINEAR_CORRECTION_FAST:
		return "Compute the derivative exact\n";
	case Pronvek_AI_LINEAR_CORRECTION_CENTRAL_DIFFERENCE:
		return "Estimate the derivative using central difference\n";
	default:
		return "";
	}
}

static const char *int_strategy_line(int v)
{
	switch (v) {
	case Pronvek_AI_INT_STRATEGY_GRID:
		return "Use adaptive grid-approach (GRID)\n";
	case Pronvek_AI_INT_STRATEGY_CCD:
		return "Use points from Central Composite Design (CCD)\n";
	case Pronvek_AI_INT_STRATEGY_EMPIRICAL_BAYES:
		return "Use only the modal configuration (EMPIRICAL_BAYES)\n";
	default:
		return "";
	}
}

// Returns a string constant that the caller must not free. Unlike the line helpers above it has no
// newline, and an unknown code still gives visible text.
const char *Pronvek_ai_optimiser_name(int v)
{
	switch (v) {
	case Pronvek_AI_OPTIMISER_DOMIN:
		return "domin-BFGS";
	case Pronvek_AI_OPTIMISER_GSL:
		return "GSL-BFGS2";
	case Pronvek_AI_OPTIMISER_DEFAULT:
		return "DEFAULT METHOD";
	default:
		return "unknown!!!";
	}
}

// A NULL record prints nothing and still counts as success; a NULL fp falls back to stdout. The
// record is only read.
int Pronvek_print_ai_param(FILE *fp, Pronvek_ai_param_tp *ai_par)
{
	if (!ai_par) {
		return Pronvek_SUCCESS;
	}
	fp = (fp ? fp : stdout);
	Pronvek_ai_param_tp *p = ai_par;
	// The options of both optimisers are printed whichever one is selected, so the names are held
	// here as labels. They repeat the strings of Pronvek_ai_optimiser_name and should change
	// together with them.
	const char *domin = "domin-BFGS", *gsl = "GSL-BFGS2";

	fprintf(fp, "Contents of ai_param %p\n", (void *) p);
	fprintf(fp, "\tOptimiser: %s\n", Pronvek_ai_optimiser_name(p->optimiser));
	fprintf(fp, "\t\tOption for %s: epsx = %.6g\n", domin, p->domin_epsx);
	fprintf(fp, "\t\tOption for %s: epsf = %.6g (rounding error)\n", domin, p->domin_epsf);
	fprintf(fp, "\t\tOption for %s: epsg = %.6g\n", domin, p->domin_epsg);
	fprintf(fp, "\t\tOption for %s: tol  = %.6g\n", gsl, p->gsl_tol);
	fprintf(fp, "\t\tOption for %s: step_size = %.6g\n", gsl, p->gsl_step_size);
	fprintf(fp, "\t\tOption for %s: epsx = %.6g\n", gsl, p->gsl_epsx);
	fprintf(fp, "\t\tOption for %s: epsf = %.6g\n", gsl, p->gsl_epsf);
	fprintf(fp, "\t\tOption for %s: epsg = %.6g\n", gsl, p->gsl_epsg);
	fprintf(fp, "\t\tRestart: %1d\n", p->restart);
	fprintf(fp, "\t\tMode known: %s\n", yes_no(p->mode_known));

	fprintf(fp, "\tGaussian approximation:\n");
	fprintf(fp, "\t\tabserr_func = %.6g\n", p->abserr_func);
	fprintf(fp, "\t\tabserr_step = %.6g\n", p->abserr_step);
	// The pointer goes through uintptr_t to an integer and is shown in hexadecimal, so the default
	// NULL appears as 0.
	fprintf(fp, "\t\toptpar_fp = %lx\n", (unsigned long) (uintptr_t) p->optpar_fp);
	fprintf(fp, "\t\toptpar_nr_step_factor = %.6g\n", p->optpar_nr_step_factor);
	fprintf(fp, "\tGaussian data: %s\n", yes_no(p->gaussian_data));

	fprintf(fp, "\tStrategy: \t%s", strategy_line(p->strategy));
	fprintf(fp, "\tFast mode: \t%s\n", on_off(p->fast));
	// The field is both flag and method: 0 prints No and skips the method line, any other value
	// prints Yes and is then looked up as a method code.
	fprintf(fp, "\tUse linear approximation to log(|Q +c|)? %s\n", yes_no(p->linear_correction));
	if (p->linear_correction) {
		fprintf(fp, "\t\tMethod:\t %s", linear_correction_line(p->linear_correction));
	}

	fprintf(fp, "\tParameters for improved approximations\n");
	fprintf(fp, "\t\tNumber of points evaluate:\t %d\n", p->n_points);
	fprintf(fp, "\t\tStep length to compute derivatives numerically:\t %g\n", p->step_len);
	fprintf(fp, "\t\tStencil to compute derivatives numerically:\t %d\n", p->stencil);
	fprintf(fp, "\t\tCutoff value to construct local neigborhood:\t %g\n", p->cutoff);
	fprintf(fp, "\tLog calculations:\t %s\n", on_off(p->fp_log != NULL));
	fprintf(fp, "\tLog calculated marginal for the hyperparameters:\t %s\n", on_off(p->fp_hyperparam != NULL));

	fprintf(fp, "\tIntegration strategy:\t %s", int_strategy_line(p->int_strategy));
	// The strategy's tuning values are printed whatever strategy is set; the label in brackets
	// tells which strategy each one belongs to.
	fprintf(fp, "\t\tf0 (CCD only):\t %f\n", p->f0);
	fprintf(fp, "\t\tdz (GRID only):\t %f\n", p->dz);
	fprintf(fp, "\t\tAdjust weights (GRID only):\t %s\n", on_off(p->adjust_weights));
	fprintf(fp, "\t\tDifference in log-density limit (GRID only):\t %f\n", p->diff_log_dens);
	fprintf(fp, "\t\tSkip configurations with (presumed) small density (GRID only):\t %s\n",
		on_off(p->skip_configurations));

	// Only the value 1 reads as forward difference; any other value is reported as central. The
	// defaults give "Central difference with step-length 0.010000".
	fprintf(fp, "\tGradient is computed using %s with step-length %f\n",
		(p->gradient_forward_finite_difference == 1 ? "Forward difference" : "Central difference"),
		p->gradient_finite_difference_step_len);
	fprintf(fp, "\tHessian is computed using %s with step-length %f\n",
		(p->hessian_forward_finite_difference == 1 ? "Forward difference" : "Central difference"),
		p->hessian_finite_difference_step_len);
	fprintf(fp, "\tHessian matrix is forced to be a diagonal matrix? [%s]\n", yes_no(p->hessian_force_diagonal));

	// The test is on the record's own log stream, not on fp, the stream being written to.
	if (p->fp_log) {
		fprintf(fp, "\tCompute effective number of parameters? [%s]\n", yes_no(p->compute_nparam_eff));
		fprintf(fp, "\tPerform a Monte Carlo error-test? [%s]\n", yes_no(p->do_MC_error_check));
		if (p->do_MC_error_check > 0) {
			fprintf(fp, "\t\tUsing [default] number of samples in the test\n");
		} else if (p->do_MC_error_check < 0) {
			// Negated to recover the count: a stored -500 prints as [500].
			fprintf(fp, "\t\tUse [%1d] number of samples in the test\n", -p->do_MC_error_check);
		}
	}

	fprintf(fp, "\tInterpolator [%s]\n", Pronvek_ai_interpolator_name(p->interpolator));
	fprintf(fp, "\tCPO required diff in log-density [%g]\n", p->cpo_req_diff_logdens);
	fprintf(fp, "\tStupid search mode:\n");
	fprintf(fp, "\t\tStatus     [%s]\n", on_off(p->stupid_search_mode));
	fprintf(fp, "\t\tMax iter   [%d]\n", p->stupid_search_max_iter);
	fprintf(fp, "\t\tFactor     [%g]\n", p->stupid_search_factor);
	fprintf(fp, "\tNumerical integration of hyperparameters:\n");
	fprintf(fp, "\t\tMaximum number of function evaluations [%1d]\n", p->numint_maxfeval);
	fprintf(fp, "\t\tRelative error ....................... [%g]\n", p->numint_relerr);
	fprintf(fp, "\t\tAbsolute error ....................... [%g]\n", p->numint_abserr);
	fprintf(fp, "\tTo stabilise the numerical optimisation:\n");
	fprintf(fp, "\t\tMinimum value of the -Hessian [%g]\n", p->cmin);
	fprintf(fp, "\tCPO manual calculation[%s]\n", yes_no(p->cpo_manual));

	if (p->correct) {
		fprintf(fp, "\tLaplace-correction is Enabled with correction factor[%.4f]\n", p->correct_factor);
		// Codes 1 and 2 share one name. A value outside 1, 2 and 3 prints no strategy line.
		if (p->correct_strategy == 2.0 || p->correct_strategy == 1.0) {
			fprintf(fp, "\t\tstrategy = [simplified.laplace]\n");
		} else if (p->correct_strategy == 3.0) {
			fprintf(fp, "\t\tstrategy = [laplace]\n");
		}
		fprintf(fp, "\t\tverbose = [%s]\n", (p->correct_verbose ? "TRUE" : "FALSE"));
	} else {
		fprintf(fp, "\tLaplace-correction is Disabled.\n");
	}
	fprintf(fp, "\n");
	return Pronvek_SUCCESS;
}
