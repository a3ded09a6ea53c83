// The engine settings: defaults by the number of hyperparameters and the run
// mode, the known-mode rule, the ZARN keys with their aliases and the later
// key winning, the finite-difference step rule, names and their errors,
// streams, the dense-node rule, the reordering and the HYPER-mode rules.
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model-build.h"

namespace {

// Writes small models as text, has them parsed and checks the engine settings that result, mostly
// the fields of ai_par. A model is the base text, some IID components with one free hyperparameter
// each, and the text of zero or more ZARN sections. Most tests call build and inspect the returned
// record; refusals are checked through the exit status and message of a child, and the HYPER-mode
// warnings through a run of the program. Parsing also changes globals such as G.reorder,
// Pronvek_reorder and Pronvek_global_node and may create ".zarn_hyper" in the working folder,
// which is what the file check here is for.
bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// The base model with nhyper IID components and the given ZARN sections' text.
std::string with_zarn(int nhyper, const std::string &zarn)
{
	std::string m = MODEL_BASE;
	for (int k = 0; k < nhyper; k++) {
		// The names c0, c1 and so on keep the sections distinct. Each adds one hyperparameter, so
		// ntheta comes out as nhyper.
		m += iid_section("c" + std::to_string(k), 2);
	}
	return m + zarn;
}

// Wraps the keys in a single section named z, the name the error messages quote. Cases about two
// sections write their text in full instead.
std::string zarn(const std::string &keys)
{
	return "[z]\ntype = zarn\n" + keys;
}

TEST_F(ModelBuild, DefaultsWithoutZarnSection)
{
	// The grid is the default for exactly one hyperparameter among these counts; 0 and 2 both give
	// the CCD design.
	const struct {
		int nhyper;
		int int_strategy;
	} cases[] = {{0, Pronvek_AI_INT_STRATEGY_CCD}, {1, Pronvek_AI_INT_STRATEGY_GRID}, {2, Pronvek_AI_INT_STRATEGY_CCD}};
	for (const auto &c : cases) {
		zarn_tp *mb = build(with_zarn(c.nhyper, ""));
		EXPECT_EQ(mb->ntheta, c.nhyper);
		EXPECT_EQ(mb->ai_par->int_strategy, c.int_strategy) << c.nhyper;
		// Without a ZARN section no trace stream is opened, and the check after the loop finds no
		// ".zarn_hyper". An empty ZARN section is enough to open it, as the first case of the key
		// table shows.
		EXPECT_EQ(mb->ai_par->fp_hyperparam, nullptr);
		EXPECT_EQ(mb->ai_par->fp_log, nullptr);
		EXPECT_EQ(mb->ai_par->gaussian_data, 1);
		EXPECT_EQ(mb->ai_par->mode_known, 0);
		EXPECT_EQ(mb->lc_derived_only, 1) << "the default of the ZARN section";
	}
	EXPECT_FALSE(exists(".zarn_hyper"));

	zarn_tp *mb = build(MODEL_BASE + "[e]\ntype = expert\ndisable.gaussian.check = 1\n");
	EXPECT_EQ(mb->ai_par->gaussian_data, 0);
}

// Calls the default set-up directly on a record with two data sections. One section with data_id 5
// is enough to change the strategy, even though the first has data_id 1.
TEST_F(ModelBuild, StudentTDataTakeTheSplineCorrectedStrategy)
{
	zarn_tp mb;
	zarn_data_section_tp ds[2];
	memset(&mb, 0, sizeof(mb));
	memset(ds, 0, sizeof(ds));
	ds[0].data_id = 1;
	ds[1].data_id = 5;
	mb.nds = 2;
	mb.data_sections = ds;
	zarn_setup_ai_par_default(&mb);
	EXPECT_EQ(mb.ai_par->strategy, Pronvek_AI_STRATEGY_FIT_SCGAUSSIAN);
	EXPECT_EQ(mb.ai_par->linear_correction, Pronvek_AI_LINEAR_CORRECTION_FAST);
}

TEST_F(ModelBuild, ZarnKeys)
{
	// Needed for the steps derived from H, as a computed square root need not equal the decimal
	// literal to the last bit. Values copied straight from a key are compared exactly.
	const double eps = 1e-15;
	// Each row pairs the text with a function that inspects the parsed record. Rows about the
	// reordering look at the globals alone and ignore the argument.
	const struct {
		const char *label;
		std::string zarn_text;		       // one or more ZARN sections
		std::function<void(zarn_tp *)> check;
	} cases[] = {
		{"a ZARN section writes the trace to .zarn_hyper", zarn(""),
		 [](zarn_tp *mb) {
			 EXPECT_NE(mb->ai_par->fp_hyperparam, nullptr);
			 EXPECT_TRUE(exists(".zarn_hyper"));
			 EXPECT_EQ(mb->lc_derived_only, 1);
			 EXPECT_EQ(mb->lc_derived_correlation_matrix, 0);
		 }},
		{"H < 0: central differences, steps |h| and sqrt|h|",
		 "[z1]\ntype = zarn\ngradient.forward.finite.difference = 1\n[z2]\ntype = zarn\nh = -0.04\n",
		 [&](zarn_tp *mb) {
			 // With h = -0.04 the gradient step is 0.04 and the Hessian step sqrt(0.04) = 0.2. The
			 // negative sign also switches off the forward differences that the first section had
			 // asked for.
			 EXPECT_NEAR(mb->ai_par->gradient_finite_difference_step_len, 0.04, eps);
			 EXPECT_NEAR(mb->ai_par->hessian_finite_difference_step_len, 0.2, eps);
			 EXPECT_EQ(mb->ai_par->gradient_forward_finite_difference, 0);
		 }},
		{"H > 0 keeps the difference kind",
		 "[z1]\ntype = zarn\ngradient.forward.finite.difference = 1\n[z2]\ntype = zarn\nh = 0.09\n",
		 [&](zarn_tp *mb) {
			 // Here h = 0.09 gives the steps 0.09 and 0.3. The forward setting of the first
			 // section survives, so for this key a later section starts from the earlier value.
			 // RESTART and OPTIMISER behave differently: they fall back to their defaults in a
			 // section that omits them.
			 EXPECT_NEAR(mb->ai_par->gradient_finite_difference_step_len, 0.09, eps);
			 EXPECT_NEAR(mb->ai_par->hessian_finite_difference_step_len, 0.3, eps);
			 EXPECT_EQ(mb->ai_par->gradient_forward_finite_difference, 1);
		 }},
		{"the step keys override H", zarn("h = 0.09\nhessian.finite.difference.step.len = 0.5\n"),
		 [&](zarn_tp *mb) {
			 // The gradient step still comes from H, while the Hessian step is the 0.5 given by
			 // its own key and not sqrt(0.09) = 0.3.
			 EXPECT_NEAR(mb->ai_par->gradient_finite_difference_step_len, 0.09, eps);
			 EXPECT_EQ(mb->ai_par->hessian_finite_difference_step_len, 0.5);
		 }},
		{"OPTIMIZER wins over OPTIMISER", zarn("optimiser = GSL\noptimizer = domin\n"),
		 [](zarn_tp *mb) { EXPECT_EQ(mb->ai_par->optimiser, Pronvek_AI_OPTIMISER_DOMIN); }},
		{"OPTIMISER alone", zarn("optimiser = gsl\n"),
		 [](zarn_tp *mb) { EXPECT_EQ(mb->ai_par->optimiser, Pronvek_AI_OPTIMISER_GSL); }},
		{"neither optimiser key gives DEFAULT", "[z1]\ntype = zarn\noptimiser = domin\n[z2]\ntype = zarn\n",
		 [](zarn_tp *mb) { EXPECT_EQ(mb->ai_par->optimiser, Pronvek_AI_OPTIMISER_DEFAULT); }},
		{"TOLERANCE.X sets both x tolerances, TOLERANCE.F only the GSL one",
		 zarn("domin.epsx = 0.3\ntolerance.x = 0.01\ntolerance.f = 0.02\ntolerance.g = 0.03\n"),
		 [](zarn_tp *mb) {
			 // The 0.3 from DOMIN.EPSX is gone, because TOLERANCE.X is applied over it.
			 // TOLERANCE.F leaves domin_epsf at 1e-5.
			 EXPECT_EQ(mb->ai_par->domin_epsx, 0.01);
			 EXPECT_EQ(mb->ai_par->gsl_epsx, 0.01);
			 EXPECT_EQ(mb->ai_par->gsl_epsf, 0.02);
			 EXPECT_EQ(mb->ai_par->domin_epsf, 1e-5);
			 EXPECT_EQ(mb->ai_par->domin_epsg, 0.03);
			 EXPECT_EQ(mb->ai_par->gsl_epsg, 0.03);
		 }},
		{"negative CPO.DIFF and DIAGONAL become 0", zarn("cpo.req.diff.logdens = 4\ncpo.diff = -1\ndiagonal = -5\n"),
		 [](zarn_tp *mb) {
			 // CPO.DIFF replaces the 4 given under the longer name, and its -1 is then raised to
			 // 0. Had the longer name won, the result would be 4.
			 EXPECT_EQ(mb->ai_par->cpo_req_diff_logdens, 0.0);
			 EXPECT_EQ(mb->expert_diagonal, 0.0);
		 }},
		{"DIAGONAL and the alias pairs", zarn("diagonal = 2\nnpoints = 15\ndiff.logdens = 3.5\nrestart = 4\n"),
		 [](zarn_tp *mb) {
			 EXPECT_EQ(mb->expert_diagonal, 2.0);
			 EXPECT_EQ(mb->ai_par->n_points, 15);
			 EXPECT_EQ(mb->ai_par->diff_log_dens, 3.5);
			 EXPECT_EQ(mb->ai_par->restart, 4);
		 }},
		{"RESTART defaults to 0 in every section", "[z1]\ntype = zarn\nrestart = 4\n[z2]\ntype = zarn\n",
		 [](zarn_tp *mb) { EXPECT_EQ(mb->ai_par->restart, 0); }},
		{"names in any case", zarn("strategy = sla\nlinear.correction = central_difference\nint.strategy = eb\n"
					   "interpolator = Weighted.Distance\n"),
		 [](zarn_tp *mb) {
			 // Plain numbers are compared here, so a renumbering of the enums fails this case even
			 // if the names still match.
			 EXPECT_EQ(mb->ai_par->strategy, 2);
			 EXPECT_EQ(mb->ai_par->linear_correction, 2);
			 EXPECT_EQ(mb->ai_par->int_strategy, 2);
			 EXPECT_EQ(mb->ai_par->interpolator, 4);
		 }},
		{"GRIDSUM with a diagonal Hessian", zarn("hessian.force.diagonal = 1\ninterpolator = gridsum\n"),
		 [](zarn_tp *mb) { EXPECT_EQ(mb->ai_par->interpolator, Pronvek_AI_INTERPOLATOR_GRIDSUM); }},
		{"CORRECT with the Laplace strategy", zarn("correct = 1\ncorrect.strategy = laplace\ncorrect.factor = 3\n"),
		 [](zarn_tp *mb) {
			 EXPECT_NE(mb->ai_par->correct, nullptr);
			 EXPECT_EQ(mb->ai_par->correct_strategy, 3.0);
			 EXPECT_EQ(mb->ai_par->correct_factor, 3.0);
		 }},
		{"CORRECT off clears an earlier placeholder", "[z1]\ntype = zarn\ncorrect = 1\n[z2]\ntype = zarn\n",
		 [](zarn_tp *mb) { EXPECT_EQ(mb->ai_par->correct, nullptr); }},
		{"dense-node rule", zarn("global.node.factor = 0.5\nglobal.node.degree = 7.9\n"),
		 [](zarn_tp *mb) {
			 // The factor is kept as a real number, while the degree is cut to a whole one, 7.9 to
			 // 7. The library's global and the copy in the record must agree.
			 EXPECT_EQ(Pronvek_global_node.factor, 0.5);
			 EXPECT_EQ(Pronvek_global_node.degree, 7);
			 EXPECT_EQ(mb->global_node.factor, 0.5);
			 EXPECT_EQ(mb->global_node.degree, 7);
		 }},
		{"REORDERING by name", zarn("reordering = metis\n"),
		 [](zarn_tp *) {
			 EXPECT_EQ(G.reorder, 3);
			 EXPECT_EQ(Pronvek_reorder, 3);
		 }},
		{"REORDERING by number", zarn("reordering = 3\n"), [](zarn_tp *) { EXPECT_EQ(Pronvek_reorder, 3); }},
		{"REORDERING auto", zarn("reordering = AUTO\n"),
		 [](zarn_tp *) {
			 EXPECT_EQ(G.reorder, -1);
			 EXPECT_EQ(Pronvek_reorder, -1);
		 }},
		{"streams", zarn("fp.log = my log\nfp.hyperparam = NULL\noptpar.fp = stderr\n"),
		 [](zarn_tp *mb) {
			 // The blank in the name turns into a hyphen, so the file is "my-log". The word NULL
			 // means no stream, which also keeps ".zarn_hyper" from being created, and stderr is
			 // taken as the stream itself and not as a file name.
			 EXPECT_TRUE(exists("my-log"));
			 EXPECT_NE(mb->ai_par->fp_log, nullptr);
			 EXPECT_NE(mb->ai_par->fp_log, stdout);
			 EXPECT_EQ(mb->ai_par->fp_hyperparam, nullptr);
			 EXPECT_FALSE(exists(".zarn_hyper"));
			 EXPECT_EQ(mb->ai_par->optpar_fp, stderr);
		 }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		// A trace file left by an earlier case would satisfy the existence check of one case and
		// break that of another.
		unlink(".zarn_hyper");
		// Both globals keep their value between builds. They start from values other than 3, so
		// the cases expecting 3 can pass only if the parser sets it.
		G.reorder = -1;
		Pronvek_reorder = 0;
		c.check(build(with_zarn(1, c.zarn_text)));
	}
}

TEST_F(ModelBuild, ZarnErrors)
{
	// Where two aliases are given, the winning value is reported under the field name: newton
	// appears under [optimiser]. The degree 3e9 is refused because it does not fit an int. GRIDSUM
	// is refused here since the diagonal Hessian is not switched on.
	const struct {
		std::string keys;
		std::string message;
	} cases[] = {
		{"strategy = best\n", "zarn_parse_ZARN: section [z]: field [strategy] is void: [best]"},
		{"linear.correction = maybe\n", "field [linear_correction] is void: [maybe]"},
		{"int.strategy = all\n", "field [int_strategy] is void: [all]"},
		{"interpolator = spline\n", "field [interpolator] is void: [spline]"},
		{"optimiser = gsl\noptimizer = newton\n", "field [optimiser] is void: [newton]"},
		{"correct.strategy = full\n", "field [correct.strategy] is void: [full]"},
		{"interpolator = gridsum\n", "interpolator=GRIDSUM require hessian_force_diagonal=1 (and skip_configurations=0, "
					     "recommended)"},
		{"global.node.factor = -1\n", "field [global.node.factor] is void: [-1"},
		{"global.node.degree = -2\n", "field [global.node.degree] is void: [-2"},
		{"global.node.degree = 3e9\n", "field [global.node.degree] is void: [3e+09"},
		{"reordering = 12\n", "field [reordering] is void: [12]"},
		{"fp.log = nodir/log\n", "zarn_parse_ZARN: fail to open file[nodir/log]"},
	};
	for (const auto &c : cases) {
		// EXPECT_EXIT reads its last argument as a regular expression, in which the brackets of
		// these messages would be special, so the text goes through literal first.
		EXPECT_EXIT(build(with_zarn(1, zarn(c.keys))), ::testing::ExitedWithCode(1), literal(c.message)) << c.keys;
	}
}

TEST_F(ModelBuild, KnownModeRule)
{
	const std::string mode = "[m]\ntype = mode\ntheta = 0.5 -1\n";
	// A list of starting values makes the mode known, unless the MODE section asks for a restart.
	// MODE.KNOWN in a ZARN section overrides that in both directions: 0 cancels the list, and 1
	// works without any list.
	const struct {
		std::string model;
		int mode_known;
	} cases[] = {
		{mode + with_zarn(2, ""), 1},
		{mode + "restart = 1\n" + with_zarn(2, ""), 0},
		{mode + with_zarn(2, zarn("mode.known = 0\n")), 0},
		{with_zarn(2, zarn("mode.known = 1\n")), 1},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(build(c.model)->ai_par->mode_known, c.mode_known) << c.model;
	}
}

TEST_F(ModelBuild, HyperModeRules)
{
	// This setting serves the builds inside the test process; the separate program run further
	// down gets the mode from its own "-m hyper" arguments.
	G.mode = ZARN_MODE_HYPER;
	zarn_tp *mb = build(with_zarn(2, zarn("dz = 2\nint.strategy = ccd\ninterpolator = gridsum\ndiff.log.dens = 1\n")));
	// The values are pulled to the limits of the mode: dz from 2 down to 1, the log density
	// difference from 1 up to 5, and CCD to the grid. GRIDSUM without a diagonal Hessian, an error
	// in the ordinary mode, is accepted here because the Hessian is forced to be diagonal.
	EXPECT_EQ(mb->ai_par->dz, 1.0);
	EXPECT_EQ(mb->ai_par->diff_log_dens, 5.0);
	EXPECT_EQ(mb->ai_par->int_strategy, Pronvek_AI_INT_STRATEGY_GRID);
	EXPECT_EQ(mb->ai_par->interpolator, Pronvek_AI_INTERPOLATOR_GRIDSUM);
	EXPECT_EQ(mb->ai_par->hessian_force_diagonal, 1);
	EXPECT_EQ(mb->ai_par->skip_configurations, 0);
	EXPECT_EQ(mb->ai_par->compute_nparam_eff, 0);

	// A dz of 0.5 is under the limit of 1 and stays as given. The build after it has no ZARN
	// section and shows the default, 0.75.
	mb = build(with_zarn(1, zarn("dz = 0.5\n")));
	EXPECT_EQ(mb->ai_par->dz, 0.5);
	EXPECT_EQ(mb->ai_par->diff_log_dens, 6.0);
	mb = build(with_zarn(0, ""));
	EXPECT_EQ(mb->ai_par->dz, 0.75);

	// The same kind of rules seen from outside: the program must say on standard error which
	// settings it changed. Each text is searched for on its own, so their order does not matter.
	program_result r = run(with_zarn(2, zarn("dz = 2\nint.strategy = ccd\ndiff.log.dens = 1\nhuge = yes\ncompute.nparam.eff = 1\n")),
			       {"-m", "hyper"});
	for (const char *s : {"*** Warning: HYPER_MODE require dz <= 1.000000\n",
			      "*** Warning: HYPER_MODE require int_strategy = Pronvek_AI_INT_STRATEGY_GRID\n",
			      "*** Warning: HYPER_MODE require diff_log_dens >= 5.000000\n",
			      "*** Warning: HYPER_MODE require skip_configurations = 0\n",
			      "*** Warning: HYPER_MODE require compute_nparam_eff = Pronvek_FALSE\n",
			      "\n\n*** Warning *** option control.zarn(huge=TRUE) is disabled and obsolete.\n",
			      "*** Warning *** use control.compute = list(strategy = \"SMALL|MEDIUM|LARGE|HUGE|DEFAULT\") "
			      "instead.\n\n"}) {
		EXPECT_NE(r.err.find(s), std::string::npos) << s << "\nstderr: " << r.err;
	}
}

} // namespace
