/*
 * Checks the default settings record and the text that prints it. A small owner struct obtains the
 * record from the library, and its print method captures what the library writes to a stream. One
 * golden text holds the whole default print except its first line, which contains the record's
 * address and is rebuilt for the record at hand. The table test then changes a few fields at a
 * time and looks for short pieces of the print, so a change in wording usually has to be made in
 * both places.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "approx-inference.h"
#include "error-handler.h"
#include "graph_fixtures.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Owns one default record from construction to destruction. A copy would release the same record
// twice, so objects stay where they are made and are used through p.
struct param {
	Pronvek_ai_param_tp *p = NULL;
	param() { Pronvek_default_ai_param(&p); }
	~param() { Free(p); }
	// Returns the full print as a string, first line included. That line names the address of this
	// very record, so two records with equal settings still print differently.
	std::string print() const
	{
		return gfix::capture_stream([this](FILE *fp) { Pronvek_print_ai_param(fp, p); });
	}
};

// The print of a default record after its first line.
const char *default_text = "\tOptimiser: DEFAULT METHOD\n"
			   "\t\tOption for domin-BFGS: epsx = 0.005\n"
			   "\t\tOption for domin-BFGS: epsf = 1e-05 (rounding error)\n"
			   "\t\tOption for domin-BFGS: epsg = 0.005\n"
			   "\t\tOption for GSL-BFGS2: tol  = 0.1\n"
			   "\t\tOption for GSL-BFGS2: step_size = 1\n"
			   "\t\tOption for GSL-BFGS2: epsx = 0.005\n"
			   "\t\tOption for GSL-BFGS2: epsf = 0.000353553\n"
			   "\t\tOption for GSL-BFGS2: epsg = 0.005\n"
			   "\t\tRestart: 0\n"
			   "\t\tMode known: No\n"
			   "\tGaussian approximation:\n"
			   "\t\tabserr_func = 0.0005\n"
			   "\t\tabserr_step = 0.0005\n"
			   "\t\toptpar_fp = 0\n"
			   "\t\toptpar_nr_step_factor = 1\n"
			   "\tGaussian data: No\n"
			   "\tStrategy: \tUse a mean-skew corrected Gaussian by fitting a Skew-Normal\n"
			   "\tFast mode: \tOn\n"
			   "\tUse linear approximation to log(|Q +c|)? Yes\n"
			   "\t\tMethod:\t Compute the derivative exact\n"
			   "\tParameters for improved approximations\n"
			   "\t\tNumber of points evaluate:\t 9\n"
			   "\t\tStep length to compute derivatives numerically:\t 0.00012207\n"
			   "\t\tStencil to compute derivatives numerically:\t 5\n"
			   "\t\tCutoff value to construct local neigborhood:\t 0\n"
			   "\tLog calculations:\t On\n"
			   "\tLog calculated marginal for the hyperparameters:\t Off\n"
			   "\tIntegration strategy:\t Use adaptive grid-approach (GRID)\n"
			   "\t\tf0 (CCD only):\t 1.100000\n"
			   "\t\tdz (GRID only):\t 1.000000\n"
			   "\t\tAdjust weights (GRID only):\t On\n"
			   "\t\tDifference in log-density limit (GRID only):\t 2.500000\n"
			   "\t\tSkip configurations with (presumed) small density (GRID only):\t On\n"
			   "\tGradient is computed using Central difference with step-length 0.010000\n"
			   "\tHessian is computed using Central difference with step-length 0.100000\n"
			   "\tHessian matrix is forced to be a diagonal matrix? [No]\n"
			   "\tCompute effective number of parameters? [Yes]\n"
			   "\tPerform a Monte Carlo error-test? [No]\n"
			   "\tInterpolator [Auto]\n"
			   "\tCPO required diff in log-density [3]\n"
			   "\tStupid search mode:\n"
			   "\t\tStatus     [On]\n"
			   "\t\tMax iter   [1000]\n"
			   "\t\tFactor     [1.01]\n"
			   "\tNumerical integration of hyperparameters:\n"
			   "\t\tMaximum number of function evaluations [10000]\n"
			   "\t\tRelative error ....................... [0.001]\n"
			   "\t\tAbsolute error ....................... [0.0001]\n"
			   "\tTo stabilise the numerical optimisation:\n"
			   "\t\tMinimum value of the -Hessian [0]\n"
			   "\tCPO manual calculation[No]\n"
			   "\tLaplace-correction is Disabled.\n"
			   "\n";

// Rebuilds the line that default_text leaves out. The pointer goes through the same %p conversion
// as on this platform's print, so no address has to be fixed in the test.
std::string first_line(const void *p)
{
	char buf[64];
	snprintf(buf, sizeof buf, "Contents of ai_param %p\n", p);
	return buf;
}

TEST(AiParam, DefaultsAreTheDocumentedValues)
{
	param a;
	EXPECT_EQ(stdout, a.p->fp_log);
	// This value is 2 to the power -13, exact in binary, so exact comparison is sound. The print
	// shows it rounded to 0.00012207, which is why the golden text alone could not pin it down.
	EXPECT_EQ(0.0001220703125, a.p->step_len);
	EXPECT_EQ(0.1, a.p->hessian_finite_difference_step_len);
	// Compared with all its digits; the golden text carries only the six significant digits
	// 0.000353553.
	EXPECT_EQ(0.00035355339059327376, a.p->gsl_epsf);
	EXPECT_TRUE(a.p->correct == NULL);
	EXPECT_TRUE(a.p->optpar_fp == NULL);
}

TEST(AiParam, DefaultRecordPrintsTheGoldenText)
{
	param a;
	// Compares the print as a whole, so an added, missing or reordered line fails here even when
	// the pieces searched for in the table test are still found.
	EXPECT_EQ(first_line(a.p) + default_text, a.print());
}

TEST(AiParam, PrintFollowsTheSettings)
{
	// One row applies a change to a default record, then names text that must occur and text that
	// must not. The setters are plain function pointers, so their lambdas cannot capture anything.
	struct row {
		const char *label;
		void (*set)(Pronvek_ai_param_tp *);
		const char *present;	       // a piece of the print
		const char *absent;	       // NULL: nothing to miss
	};
	// Static so that the captureless lambdas below can name it. All four flags are zero, yet the
	// rows expect "Enabled": the print goes by the pointer being set, not by the flags.
	static char flags[4];
	// Several pieces span line ends on purpose, to show that nothing is printed between two lines.
	// The stream row stores a made-up address, which is harmless only as long as the print shows
	// the pointer and never writes to it.
	const row rows[] = {
		{ "no log stream drops the effective-parameter lines", [](Pronvek_ai_param_tp *p) { p->fp_log = NULL; },
		  "\tLog calculations:\t Off\n", "effective number" },
		{ "negative Monte Carlo switch names its sample count", [](Pronvek_ai_param_tp *p) { p->do_MC_error_check = -50; },
		  "\tPerform a Monte Carlo error-test? [Yes]\n\t\tUse [50] number of samples in the test\n\tInterpolator", NULL },
		{ "positive Monte Carlo switch uses the default count", [](Pronvek_ai_param_tp *p) { p->do_MC_error_check = 3; },
		  "[Yes]\n\t\tUsing [default] number of samples in the test\n", NULL },
		{ "unknown strategy continues the line", [](Pronvek_ai_param_tp *p) { p->strategy = 7; },
		  "\tGaussian data: No\n\tStrategy: \t\tFast mode: \tOn\n", NULL },
		{ "linear correction off has no method line",
		  [](Pronvek_ai_param_tp *p) { p->linear_correction = Pronvek_AI_LINEAR_CORRECTION_OFF; },
		  "log(|Q +c|)? No\n\tParameters for improved approximations\n", "Method" },
		{ "central-difference correction",
		  [](Pronvek_ai_param_tp *p) { p->linear_correction = Pronvek_AI_LINEAR_CORRECTION_CENTRAL_DIFFERENCE; },
		  "\t\tMethod:\t Estimate the derivative using central difference\n", NULL },
		{ "correction with strategy 2.5 has no strategy line",
		  [](Pronvek_ai_param_tp *p) {
			  // A strategy of 2.5 matches neither named choice, so the strategy line must vanish
			  // while the lines around it stay. The search is case sensitive: the earlier
			  // "Strategy:" line does not count as "strategy =".
			  p->correct = flags;
			  p->correct_strategy = 2.5;
		  },
		  "\tLaplace-correction is Enabled with correction factor[1.0000]\n\t\tverbose = [FALSE]\n\n", "strategy =" },
		{ "correction with the Laplace strategy",
		  [](Pronvek_ai_param_tp *p) {
			  p->correct = flags;
			  p->correct_strategy = 3.0;
			  p->correct_verbose = 1;
			  p->correct_factor = 0.5;
		  },
		  "factor[0.5000]\n\t\tstrategy = [laplace]\n\t\tverbose = [TRUE]\n", NULL },
		{ "correction with the simplified strategy", [](Pronvek_ai_param_tp *p) { p->correct = flags; },
		  "\t\tstrategy = [simplified.laplace]\n", NULL },
		{ "unknown interpolator", [](Pronvek_ai_param_tp *p) { p->interpolator = 9; }, "\tInterpolator [Unknown: ERROR]\n",
		  NULL },
		{ "weighted-distance interpolator", [](Pronvek_ai_param_tp *p) { p->interpolator = 4; },
		  "\tInterpolator [Weigted distance]\n", NULL },
		{ "unknown optimiser", [](Pronvek_ai_param_tp *p) { p->optimiser = 0; }, "\tOptimiser: unknown!!!\n", NULL },
		{ "forward differences",
		  [](Pronvek_ai_param_tp *p) {
			  // The two switches get different nonzero values: 1 must print as forward, while 2
			  // must print as central. Being nonzero is therefore not enough to select forward
			  // differences.
			  p->gradient_forward_finite_difference = 1;
			  p->hessian_forward_finite_difference = 2;
		  },
		  "using Forward difference with step-length 0.010000\n\tHessian is computed using Central difference", NULL },
		{ "CCD integration", [](Pronvek_ai_param_tp *p) { p->int_strategy = Pronvek_AI_INT_STRATEGY_CCD; },
		  "\tIntegration strategy:\t Use points from Central Composite Design (CCD)\n", NULL },
		{ "mode-search log stream as a number",
		  [](Pronvek_ai_param_tp *p) { p->optpar_fp = (FILE *) (uintptr_t) 0xabc0; }, "\t\toptpar_fp = abc0\n",
		  NULL },
	};
	// Each row starts from a new default record, so no setting carries over from one row to the
	// next.
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		param a;
		r.set(a.p);
		std::string text = a.print();
		EXPECT_NE(std::string::npos, text.find(r.present)) << text;
		if (r.absent) {
			EXPECT_EQ(std::string::npos, text.find(r.absent)) << text;
		}
	}
}

TEST(AiParam, NullRecordAndNullStream)
{
	// A NULL record prints nothing and still returns 0. The inner check sees the return value, the
	// outer one the empty stream.
	EXPECT_EQ("", gfix::capture_stream([](FILE *fp) { EXPECT_EQ(0, Pronvek_print_ai_param(fp, NULL)); }));
	param a;
	testing::internal::CaptureStdout();
	// With a NULL stream the print goes to stdout, and its text is the same as on a given stream.
	EXPECT_EQ(0, Pronvek_print_ai_param(NULL, a.p));
	// Pushes buffered text out to the captured stdout before it is read back.
	fflush(stdout);
	EXPECT_EQ(first_line(a.p) + default_text, testing::internal::GetCapturedStdout());
}

} // namespace
