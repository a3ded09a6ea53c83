// The covariate-effect mean models CLINEAR, SIGM, REVSIGM, LOG1EXP and the
// measurement-error models MEC, MEB: their means against closed forms and
// against Gaussian conditioning from the dense joint covariance, their
// registration and defaults, the mean-function record through grouping and
// replication, whole runs against the dense Gaussian posterior, and the
// refusals of bad input.
#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "approx-inference.h"
#include "component-dense.h"
#include "dense.h"
#include "model-build.h"
#include "zarn-maps.h"
#include "zarn-models.h"

namespace {

using cdense::dense_Q;
using cdense::exact;

// Expected values are computed in long double, so where that type is wider than double their own
// rounding stays well below the 1e-14 tolerances and the comparison measures the engine's error
// alone.
typedef long double ld;

// The mean of node i of component k, as the engine evaluates it.
double mean_of(zarn_tp *mb, int k, int i)
{
	// Component k must have a mean function: the record is dereferenced without a check. Tests
	// that care assert f_bfunc2[k] is non-null first.
	Pronvek_bfunc2_tp *b = mb->f_bfunc2[k];
	return b->mfunc(i, b->mfunc_arg);
}

double Q_of(zarn_tp *mb, int k, int i)
{
	// Only the diagonal entry (i, i) is evaluated. For a model whose graph has no neighbours that
	// is the node's whole precision.
	return mb->f_Qfunc[k](i, i, mb->f_Qfunc_arg[k]);
}

void expect_rel(double got, ld want, double tol, const std::string &what)
{
	// The tolerance is relative to want. The 1e-300 floor only keeps it from becoming exactly
	// zero, so want = 0 with tol = 1e-14 still leaves about 1e-314. Callers therefore test zero
	// means with EXPECT_EQ.
	EXPECT_NEAR(got, (double) want, tol * fmaxl(fabsl(want), 1e-300L)) << what;
}

// ---------------------------------------------------------------------------
// Closed forms

struct closed_case {
	const char *label;
	const char *model;
	std::string keys;			       // hyperparameters and range
	std::function<ld(ld x)> mean;
};

// H equals the third location, 2.5, so x / H is 1 at node 2 and the power is 1 for any shape. The
// half-way check at the end of the closed-form test relies on this.
const ld BETA = 1.7L, H = 2.5L;

ld sigm_g(ld x, ld s)
{
	// With g = (x / h)^s, SIGM is beta g / (1 + g) and REVSIGM is beta / (1 + g), so both closed
	// forms share this helper. For s > 0 it is 0 at x = 0.
	return powl(x / H, s);
}

TEST_F(ModelBuild, MeansMatchTheirClosedForms)
{
	// x = 0 and x = h are nodes 0 and 2.
	const std::vector<double> xs = {0.0, 0.5, 2.5, 4.0, 10.0};
	// CLINEAR gets its own locations because it accepts negative ones, while the sigmoid and
	// LOG1EXP models refuse them. Zero is included to test for an exact zero mean.
	const std::vector<double> xc = {-3.0, -0.5, 0.0, 1.25, 7.0};
	std::string loc, locc;
	for (size_t i = 0; i < xs.size(); i++) {
		loc += exact(xs[i]) + "\n";
		locc += exact(xc[i]) + "\n";
	}
	write_text("loc.dat", loc);
	write_text("locc.dat", locc);
	// All three hyperparameters are fixed, which holds them at their initial values. Beta is given
	// as it is, but half-life and shape are given as logarithms, hence log(2.5) for h. A case that
	// omits initial2 keeps the default log shape 0, that is shape 1.
	const std::string beta = "fixed0 = 1\nfixed1 = 1\nfixed2 = 1\ninitial0 = " + exact((double) BETA) + "\n";
	const std::string h = "initial1 = " + exact(log(2.5)) + "\n";
	// The two extreme LOG1EXP cases guard against overflow: exp(800) is infinite in double, yet
	// log(1 + exp(800)) is 800 to rounding. With gamma = -100 and x = 10 the exponent is 1000, so
	// the expected value is rewritten as 100 x + log1p(exp(-100 x)). For CLINEAR, range 0, 0 means
	// no range, and range -1, 2 turns 0.6 into the slope -1 + 3 / (1 + exp(-0.6)), about 0.937.
	const std::vector<closed_case> cases = {
		{"SIGM shape 0.5", "sigm", beta + h + "initial2 = " + exact(log(0.5)) + "\n",
		 [](ld x) { return BETA * sigm_g(x, 0.5L) / (1 + sigm_g(x, 0.5L)); }},
		{"SIGM shape 1", "sigm", beta + h, [](ld x) { return BETA * sigm_g(x, 1) / (1 + sigm_g(x, 1)); }},
		{"SIGM shape 3", "sigm", beta + h + "initial2 = " + exact(log(3.0)) + "\n",
		 [](ld x) { return BETA * sigm_g(x, 3) / (1 + sigm_g(x, 3)); }},
		{"REVSIGM shape 3", "revsigm", beta + h + "initial2 = " + exact(log(3.0)) + "\n",
		 [](ld x) { return BETA / (1 + sigm_g(x, 3)); }},
		{"LOG1EXP alpha = gamma = 0", "log1exp", beta, [](ld) { return BETA * logl(2.0L); }},
		{"LOG1EXP alpha 0.7 gamma -0.4", "log1exp", beta + "initial1 = 0.7\ninitial2 = -0.4\n",
		 [](ld x) { return BETA * log1pl(expl(0.7L + 0.4L * x)); }},
		{"LOG1EXP alpha 800", "log1exp", beta + "initial1 = 800\n", [](ld) { return 800 * BETA; }},
		{"LOG1EXP alpha - gamma x up to 1000", "log1exp", beta + "initial2 = -100\n",
		 [](ld x) { return BETA * (x > 0 ? 100 * x + log1pl(expl(-100 * x)) : logl(2.0L)); }},
		{"CLINEAR range 0, 0", "clinear", "fixed = 1\ninitial = 0.6\n", [](ld x) { return 0.6L * x; }},
		{"CLINEAR range -1, 2", "clinear", "fixed = 1\ninitial = 0.6\nrange.low = -1\nrange.high = 2\n",
		 [](ld x) { return (-1 + 3 / (1 + expl(-0.6L))) * x; }},
	};
	for (const closed_case &c : cases) {
		SCOPED_TRACE(c.label);
		bool clinear = !strcmp(c.model, "clinear");
		zarn_tp *mb = build(MODEL_BASE + ffield_section("s", std::string("model = ") + c.model + "\nlocations = " +
								     (clinear ? "locc.dat" : "loc.dat") + "\n" + c.keys));
		// No n key is written, so the size 5 has to come from the number of values in the
		// locations file.
		ASSERT_EQ(mb->f_n[0], 5);
		ASSERT_NE(mb->f_bfunc2[0], nullptr);
		for (int i = 0; i < 5; i++) {
			ld x = (clinear ? xc : xs)[i];
			if (clinear && x == 0) {
				EXPECT_EQ(mean_of(mb, 0, i), 0.0);
			} else {
				expect_rel(mean_of(mb, 0, i), c.mean(x), 1e-14, "node " + std::to_string(i));
			}
			EXPECT_EQ(Q_of(mb, 0, i), 1e9) << "the default PRECISION";
		}
		if (!strcmp(c.model, "sigm")) {
			EXPECT_EQ(mean_of(mb, 0, 0), 0.0) << "x = 0";
			expect_rel(mean_of(mb, 0, 2), BETA / 2, 1e-14, "x = h");
		}
	}
}

TEST_F(ModelBuild, SigmPlusRevsigmIsBetaAndPrecisionIsRead)
{
	// g / (1 + g) and 1 / (1 + g) add up to 1 for any g, so the two models must add up to beta at
	// each location. The range is wide on purpose: at x = 1e6 the REVSIGM share is only some 4e-15
	// of beta, while at x = 0 it is all of it.
	write_text("loc.dat", "0 0.1 1 2.5 7 40 1e6\n");
	const std::string keys = "locations = loc.dat\nprecision = 2.5\ninitial0 = -0.8\ninitial1 = 0.3\ninitial2 = 0.9\n";
	zarn_tp *mb = build(MODEL_BASE + ffield_section("s", "model = sigm\n" + keys) +
			    ffield_section("r", "model = revsigm\n" + keys));
	for (int i = 0; i < 7; i++) {
		expect_rel(mean_of(mb, 0, i) + mean_of(mb, 1, i), -0.8L, 1e-14, "node " + std::to_string(i));
		EXPECT_EQ(Q_of(mb, 0, i), 2.5);
		EXPECT_EQ(Q_of(mb, 1, i), 2.5);
	}
	EXPECT_EQ(mean_of(mb, 1, 0), -0.8) << "REVSIGM at x = 0 is beta";
	EXPECT_EQ(mb->f_precision[0], 2.5);
}

// ---------------------------------------------------------------------------
// Measurement error against Gaussian conditioning

struct me_case {
	const char *label;
	const char *model;
	bool with_scale;
	// Equal lo and hi mean that no range is written, and an infinite hi means a lower bound only.
	// beta is the internal value before the range map, not the slope itself.
	double lo, hi, beta;
};

TEST_F(ModelBuild, MeasurementErrorIsGaussianConditioning)
{
	const std::vector<double> w = {0.3, -1.2, 2.0, 0.7};
	std::string loc;
	for (double v : w) {
		loc += exact(v) + " ";
	}
	write_text("w.dat", loc);
	// The scale file holds pairs of node index and value. Nodes 1 and 3 are not listed and must
	// get scale 1, which is what s_file spells out.
	write_text("sc.dat", "0 0.5\n2 3.25\n");
	const std::vector<double> s_file = {0.5, 1.0, 3.25, 1.0};
	// lu and lx are log precisions, of the measurement error and of x, while mx is the mean of x
	// on its own scale.
	const double lu = 0.4, mx = -0.3, lx = -0.7;
	const me_case cases[] = {
		{"MEC, SCALE, identity", "mec", true, 0, 0, 0.8},
		{"MEC, SCALE, range -1 2", "mec", true, -1, 2, 0.4},
		{"MEC, no SCALE, range 1 inf", "mec", false, 1, INFINITY, -0.3},
		{"MEB, SCALE, identity", "meb", true, 0, 0, -1.6},
		{"MEB, no SCALE, range -1 2", "meb", false, -1, 2, 0.4},
	};
	for (const me_case &c : cases) {
		SCOPED_TRACE(c.label);
		bool mec = !strcmp(c.model, "mec");
		std::string keys = std::string("model = ") + c.model + "\nlocations = w.dat\ninitial0 = " + exact(c.beta) +
				   "\ninitial1 = " + exact(lu) + "\n" + (c.with_scale ? "scale = sc.dat\n" : "");
		// MEB has only beta and the error precision. MEC adds the mean and log precision of x as
		// hyperparameters 2 and 3.
		if (mec) {
			keys += "initial2 = " + exact(mx) + "\ninitial3 = " + exact(lx) + "\n";
		}
		if (c.lo != c.hi) {
			keys += "range.low = " + exact(c.lo) + "\nrange.high = " + (isinf(c.hi) ? "inf" : exact(c.hi)) + "\n";
		}
		zarn_tp *mb = build(MODEL_BASE + ffield_section("m", keys));
		ASSERT_EQ(mb->f_n[0], 4);
		// The scale vector must exist even in the cases without a SCALE file; the loop below then
		// expects ones in it.
		ASSERT_NE(mb->f_scale[0], nullptr);

		ld b = c.beta;
		if (c.lo != c.hi) {
			// Maps the internal beta to the slope b. A range 1, inf with -0.3 gives 1 + exp(-0.3),
			// about 1.741; a range -1, 2 with 0.4 gives -1 + 3 / (1 + exp(-0.4)), about 0.796.
			b = (isinf(c.hi) ? c.lo + expl(c.beta) : c.lo + (c.hi - c.lo) / (1 + expl(-(ld) c.beta)));
		}
		for (int i = 0; i < 4; i++) {
			ld s = (c.with_scale ? s_file[i] : 1.0);
			EXPECT_EQ(mb->f_scale[0][i], (double) s);
			ld vu = 1 / (expl(lu) * s), mean, var;
			if (mec) {
				// (x, w) with x ~ N(mean_x, 1/prec_x), w | x ~ N(x, 1/(prec_u s)):
				// x | w from the 2 x 2 covariance [[vx, vx], [vx, vx + vu]].
				ld vx = 1 / expl((ld) lx), S11 = vx, S12 = vx, S22 = vx + vu;
				// Node 0 with SCALE: vx = 2.014 and vu = 1 / (exp(0.4) 0.5) = 1.341, so the weight
				// on w is 0.600 and the mean is -0.3 + 0.600 * 0.6 = 0.060. Conditioning from
				// covariances takes a different route from the precision-weighted average that the
				// whole-run test below uses for the same quantity.
				mean = mx + S12 / S22 * (w[i] - mx);
				var = S11 - S12 * S12 / S22;
			} else {
				// Berkson: x = w + u, u ~ N(0, 1/(prec_u s)).
				mean = w[i];
				var = vu;
			}
			// The component is b x, not x: its variance is b^2 var and its mean b times the mean
			// of x. No case may have b = 0, since the expected precision would divide by zero.
			expect_rel(Q_of(mb, 0, i), 1 / (b * b * var), 1e-12, "precision of node " + std::to_string(i));
			expect_rel(mean_of(mb, 0, i), b * mean, 1e-12, "mean of node " + std::to_string(i));
		}
		EXPECT_EQ(mb->f_rankdef[0], 0.0);
	}
}

TEST_F(ModelBuild, MecLimitsOfTheTwoPrecisions)
{
	write_text("w.dat", "1.5 -2\n");
	// The weight of w against mean_x is prec_u / (prec_u + prec_x). Component m has log precisions
	// -20 and 20, so the weight is about exp(-40), or 4e-18, and the observed values drop out;
	// component u swaps them and mean_x drops out.
	zarn_tp *mb = build(MODEL_BASE + ffield_section("m", "model = mec\nlocations = w.dat\ninitial0 = 2\n"
							     "initial1 = -20\ninitial2 = 0.7\ninitial3 = 20\n") +
			    ffield_section("u", "model = mec\nlocations = w.dat\ninitial0 = 2\ninitial1 = 20\n"
						"initial2 = 0.7\ninitial3 = -20\n"));
	for (int i = 0; i < 2; i++) {
		EXPECT_NEAR(mean_of(mb, 0, i), 2 * 0.7, 1e-12) << "prec_x large: b mean_x";
		EXPECT_NEAR(mean_of(mb, 1, i), 2 * (i ? -2.0 : 1.5), 1e-12) << "prec_u large: b x_i";
	}
}

// ---------------------------------------------------------------------------
// Registration and defaults

TEST_F(ModelBuild, SigmRegistersThreeHyperparametersWithTheirDefaults)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("s", "model = SIGM\nn = 4\ndir = sdir\n"));
	ASSERT_EQ(mb->ntheta, 3);
	const char *tags[] = {"SIGM beta for s", "SIGM log_halflife for s", "SIGM log_shape for s"};
	const char *utags[] = {"SIGM beta for s", "SIGM halflife for s", "SIGM shape for s"};
	// Half-life and shape are held as logarithms and share map_precision to get back to the user
	// scale, which is why their two tags differ while those of beta agree.
	zarn_map_func_tp *maps[] = {map_identity, map_precision, map_precision};
	const double initial[] = {1.0, 2.995732273553991, 0.0};
	for (int k = 0; k < 3; k++) {
		EXPECT_STREQ(mb->theta_tag[k], tags[k]);
		EXPECT_STREQ(mb->theta_tag_userscale[k], utags[k]);
		EXPECT_EQ(std::string(mb->theta_dir[k]), "sdir-parameter" + std::to_string(k));
		EXPECT_EQ(mb->theta_map[k], maps[k]);
		EXPECT_EQ(mb->f_initial[0][k], initial[k]);
		// This compares pointers, not values: the model-wide list and the component must share one
		// storage, so that a change made through the list reaches the component.
		EXPECT_EQ(mb->theta[k], mb->f_theta[0][k]);
	}
	zarn_sigm_arg_tp *a = (zarn_sigm_arg_tp *) mb->f_Qfunc_arg[0];
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(a->x[i], i + 1.0) << "default locations";
	}
	EXPECT_EQ(a->beta, mb->f_theta[0][0]);
	EXPECT_EQ(mb->f_graph[0]->n, 4);
	for (int i = 0; i < 4; i++) {
		// Nodes have no neighbours, so the prior precision matrix is diagonal.
		EXPECT_EQ(mb->f_graph[0]->nnbs[i], 0);
	}
	EXPECT_EQ(mb->f_N[0], 4);
	EXPECT_EQ(mb->f_rankdef[0], 0.0);
	EXPECT_STREQ(mb->f_modelname[0], "Sigmodial");

	mb = build(MODEL_BASE + ffield_section("l", "model = log1exp\nn = 2\n") +
		   ffield_section("r", "model = revsigm\nn = 2\n"));
	// Hyperparameters are numbered across components in section order: l takes 0 to 2 and r takes
	// 3 to 5, which puts the REVSIGM half-life at 4.
	ASSERT_EQ(mb->ntheta, 6);
	EXPECT_STREQ(mb->theta_tag[1], "LOG1EXP alpha for l");
	EXPECT_STREQ(mb->theta_tag[2], "LOG1EXP gamma for l");
	EXPECT_STREQ(mb->theta_tag_userscale[4], "REVSIGM halflife for r");
}

TEST_F(ModelBuild, ClinearBetaLivesInItsRange)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("c", "model = clinear\nn = 3\nrange.low = -1\nrange.high = 2\n"
							     "initial = 0.25\n"));
	ASSERT_EQ(mb->ntheta, 1);
	EXPECT_STREQ(mb->theta_tag[0], "Beta_intern for c");
	EXPECT_STREQ(mb->theta_tag_userscale[0], "Beta for c");
	EXPECT_STREQ(mb->theta_dir[0], "c-parameter");
	EXPECT_EQ(mb->theta_map[0], map_beta);
	// map_beta reads its bounds from this argument as low, then high. The component's own map
	// argument, checked below, must be the same pointer.
	const double *range = (const double *) mb->theta_map_arg[0];
	ASSERT_NE(range, nullptr);
	EXPECT_EQ(range[0], -1.0);
	EXPECT_EQ(range[1], 2.0);
	EXPECT_EQ(mb->f_theta_map[0][0], map_beta);
	EXPECT_EQ(mb->f_theta_map_arg[0][0], mb->theta_map_arg[0]);
	EXPECT_EQ(Q_of(mb, 0, 1), 1e9);

	// FIXED = -1 keeps beta at INITIAL without registering it.
	mb = build(MODEL_BASE + ffield_section("c", "model = clinear\nn = 3\nfixed = -1\ninitial = 0.25\n"));
	// The component still records the hyperparameter as fixed and holds its value; it is only
	// absent from the model-wide list. Node 2 sits at the default location 3, hence a mean of 0.25
	// * 3.
	EXPECT_EQ(mb->ntheta, 0);
	EXPECT_EQ(mb->f_fixed[0][0], 1);
	EXPECT_EQ(mb->f_theta[0][0][0][0], 0.25);
	EXPECT_EQ(mean_of(mb, 0, 2), 0.25 * 3);
}

TEST_F(ModelBuild, MeasurementErrorRegistrationOrder)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("m", "model = mec\nn = 2\nfixed1 = 1\ninitial1 = 1.5\n") +
			    ffield_section("b", "model = meb\nn = 2\n"));
	ASSERT_EQ(mb->ntheta, 5);
	const char *tags[] = {"MEC beta for m", "MEC mean_x for m", "MEC prec_x_intern for m", "MEB beta for b",
			      "MEB prec_u_intern for b"};
	const char *utags[] = {"MEC beta for m", "MEC mean_x for m", "MEC prec_x for m", "MEB beta for b",
			       "MEB prec_u for b"};
	// Directory names keep the index within the model, even when a fixed hyperparameter leaves a
	// gap. With prec_u of m fixed, its names jump from parameter0 to parameter2, while the
	// position in the list stays consecutive.
	const char *dirs[] = {"m-parameter0", "m-parameter2", "m-parameter3", "b-parameter0", "b-parameter1"};
	for (int k = 0; k < 5; k++) {
		EXPECT_STREQ(mb->theta_tag[k], tags[k]);
		EXPECT_STREQ(mb->theta_tag_userscale[k], utags[k]);
		EXPECT_STREQ(mb->theta_dir[k], dirs[k]);
	}
	EXPECT_EQ(mb->theta_map[0], map_beta);
	// Entry 2 is prec_x of m, because the fixed prec_u takes no place in the list.
	EXPECT_EQ(mb->theta_map[2], map_precision);
	// FIXED1 keeps prec_u at exp(INITIAL1); the other defaults are 1, 4, 0, 4.
	EXPECT_EQ(mb->f_theta[0][1][0][0], 1.5);
	EXPECT_EQ(mb->f_initial[0][0], 1.0);
	EXPECT_EQ(mb->f_initial[0][2], 0.0);
	EXPECT_EQ(mb->f_initial[0][3], 4.0);
	EXPECT_EQ(mb->f_initial[1][1], 4.0);
	// With beta at its default 1 and no SCALE, the precision is simply prec_u + prec_x, that is
	// exp(1.5) + exp(4), about 59.08.
	expect_rel(Q_of(mb, 0, 0), expl(1.5L) + expl(4.0L), 1e-14, "MEC precision at the defaults");
	EXPECT_STREQ(mb->f_modelname[1], "MEB");
}

TEST_F(ModelBuild, ReuseModeGivesEachRegisteredHyperparameterOneValue)
{
	zarn_tp *mb = build(MODEL_BASE + "[mode]\ntype = mode\ntheta = 0.1 0.2 0.3 0.4 0.5 0.6\n" +
			    ffield_section("s", "model = sigm\nn = 2\n") +
			    ffield_section("m", "model = mec\nn = 2\nfixed1 = 1\ninitial1 = 3\n") +
			    ffield_section("c", "model = clinear\nn = 2\nfixed = -1\ninitial = 0.7\n"));
	ASSERT_EQ(mb->ntheta, 6);
	// The six values are handed out in registration order and skip fixed hyperparameters: SIGM
	// takes three, MEC takes 0.4, 0.5 and 0.6 around its fixed 3.0, and CLINEAR takes none. The
	// last 0 of the first row is filler and is not compared.
	const double want[2][4] = {{0.1, 0.2, 0.3, 0}, {0.4, 3.0, 0.5, 0.6}};
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(mb->f_initial[0][k], want[0][k]);
	}
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(mb->f_initial[1][k], want[1][k]);
	}
	EXPECT_EQ(mb->f_initial[2][0], 0.7);
}

// ---------------------------------------------------------------------------
// The mean-function record through grouping and replication

TEST_F(ModelBuild, MeanRecordFollowsGroupingAndReplication)
{
	write_text("loc.dat", "0.5 1 2 4\n");
	zarn_tp *mb = build(MODEL_BASE + ffield_section("s", "model = sigm\nlocations = loc.dat\nngroup = 2\nnrep = 3\n"
							     "precision = 3\ndiagonal = 0.5\ninitial0 = 1.3\n"));
	Pronvek_bfunc2_tp *b = mb->f_bfunc2[0];
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->graph, mb->f_graph[0]);
	EXPECT_EQ(b->Qfunc, mb->f_Qfunc[0]);
	EXPECT_EQ(b->Qfunc_arg, mb->f_Qfunc_arg[0]);
	// The record keeps the size of the locations file, 4, and not the grouped size. The total of
	// 24 is 4 nodes times 2 groups times 3 replicates.
	EXPECT_EQ(b->n, 4);
	EXPECT_EQ(b->nrep, 3);
	EXPECT_EQ(b->diagonal, 0.5);
	int N = mb->f_Ntotal[0];
	ASSERT_EQ(N, 24);

	// (Q + diagonal) m over all groups and replicates, m repeating every 4 nodes.
	cdense::matrix Q = dense_Q(mb, 0);
	for (int i = 0; i < N; i++) {
		ld want = 0;
		for (int j = 0; j < N; j++) {
			// A Gaussian with precision P and mean m has the linear term P m, and the diagonal
			// addition belongs to P. The sum runs over all j, so any coupling between groups in Q
			// also enters.
			want += ((ld) Q[(size_t) i * N + j] + (i == j ? 0.5L : 0)) * mean_of(mb, 0, j % 4);
		}
		Pronvek_bfunc_tp rec = {i, b};
		double c = 0;
		expect_rel(Pronvek_bfunc_eval(&c, &rec), want, 1e-13, "node " + std::to_string(i));
	}
}

// ---------------------------------------------------------------------------
// Whole runs

// Gaussian data y_i ~ N(eta_i, 1/tau_y) on n predictor elements, eta_i =
// u_i + noise of precision kappa, u one component of n nodes (nrep replicates
// of nb) with diagonal prior precision q_j and prior mean m_j, j = i mod nb.
struct mean_run {
	int nb = 4, nrep = 1;
	ld log_kappa = 2.0L, log_tau_y = 0.3L;
	// The caller fills both with nb values in node order before calling check; replicates reuse
	// them through j = i mod nb.
	std::vector<ld> q, m;				       // per node of one replicate

	int n() const { return nb * nrep; }
	// Made-up data from a formula, so the data file and the dense posterior see the same values
	// without a random generator.
	ld y(int i) const { return sinl(1.3L * i + 0.4L) * 2.0L + 0.25L; }

	// The model file around the component's keys.
	std::string write(const std::string &dir, const std::string &model_keys) const
	{
		std::string d, c;
		for (int i = 0; i < n(); i++) {
			d += std::to_string(i) + " 1 " + exact((double) y(i)) + "\n";
			c += std::to_string(i) + " " + std::to_string(i) + "\n";
		}
		write_text(dir + "/d.txt", d);
		write_text(dir + "/c.txt", c);
		// Both the predictor noise and the observation precision are fixed. If model_keys fixes
		// the component's hyperparameters too, nothing is left to integrate over and the posterior
		// is exactly Gaussian. The keys are appended inside the open [u] section, so they must not
		// start with a section header.
		std::string s = "[problem]\ntype = problem\ndir = res\n[predictor]\ntype = predictor\nn = " +
				std::to_string(n()) + "\nfixed = 1\ninitial = " + exact((double) log_kappa) +
				"\ncompute = 1\n[obs]\ntype = data\nlikelihood = gaussian\nlink.model = identity\n"
				"filename = d.txt\nfixed = 1\ninitial = " + exact((double) log_tau_y) +
				"\n[u]\ntype = ffield\ncovariates = c.txt\nnrep = " + std::to_string(nrep) + "\n" + model_keys;
		write_text(dir + "/model.ini", s);
		return "model.ini";
	}

	// The dense posterior mean and sd of (eta, u).
	void posterior(std::vector<ld> &mean, std::vector<ld> &sd) const
	{
		// The first n rows are eta and the next n are u.
		int N = 2 * n();
		ld kappa = expl(log_kappa), tau = expl(log_tau_y);
		dense::mat Q((size_t) N * N, 0.0L);
		std::vector<ld> b(N, 0.0L);
		for (int i = 0; i < n(); i++) {
			int u = n() + i, j = i % nb;
			// The noise term kappa (eta_i - u_i)^2 adds kappa to both diagonals and -kappa to both
			// off-diagonal entries; the data add tau to eta and the prior adds q_j to u.
			dense::at(Q, N, i, i) += kappa + tau;
			dense::at(Q, N, u, u) += kappa + q[j];
			dense::at(Q, N, i, u) -= kappa;
			dense::at(Q, N, u, i) -= kappa;
			// The right-hand side holds the linear terms, tau y_i from the data and q_j m_j from
			// the prior. A nonzero prior mean enters the posterior only here, and the mean then
			// solves Q mean = b.
			b[i] = tau * y(i);
			b[u] = q[j] * m[j];
		}
		mean = dense::solve(Q, N, b);
		dense::mat S = dense::inverse(Q, N);
		sd.resize(N);
		for (int i = 0; i < N; i++) {
			sd[i] = sqrtl(dense::at(S, N, i, i));
		}
	}

	// Runs the program and checks both blocks' binary summaries, 1e-6 relative:
	// the engine's summaries of a plain IID component of 12 nodes already
	// differ from the dense ones by some 1e-8.
	void check(const std::string &model_keys) const
	{
		// A new directory for each call keeps the results of one replicate count from being read
		// as those of the next.
		std::string dir = make_temp_dir("zarn-covariate");
		program_result r = run_program(ZARN_BIN, {"-b", "-t", "2", write(dir, model_keys)}, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		std::vector<ld> mean, sd;
		posterior(mean, sd);
		const char *blocks[] = {"predictor", "u"};
		for (int blk = 0; blk < 2; blk++) {
			// The summary holds three doubles per node; the second is compared with the posterior
			// mean and the third with the standard deviation.
			std::vector<double> v = read_doubles(dir + "/res/" + blocks[blk] + "/summary.dat");
			ASSERT_EQ(v.size(), (size_t) 3 * n()) << blocks[blk];
			for (int i = 0; i < n(); i++) {
				ld mu = mean[blk * n() + i], s = sd[blk * n() + i];
				// The mean's tolerance scales with the larger of |mu| and the sd, so a mean that
				// happens to lie near zero is not held to an unreachable accuracy.
				EXPECT_NEAR(v[3 * i + 1], (double) mu, 1e-6 * (double) fmaxl(fabsl(mu), s))
					<< blocks[blk] << " node " << i;
				EXPECT_NEAR(v[3 * i + 2], (double) s, 1e-6 * (double) s) << blocks[blk] << " node " << i;
			}
		}
	}
};

TEST(CovariateRun, SigmPosteriorIsTheDenseGaussianOne)
{
	// These values must match the text written to loc.txt below, as one feeds the dense reference
	// and the other the program. The half-life is 2 and the shape 1.5, so at x = 0.5 g is 0.25^1.5
	// = 0.125 and the mean is 2 * 0.125 / 1.125, about 0.222.
	const double x[] = {0.5, 1.5, 3.0, 7.0};
	const ld beta = 2.0L, lh = logl(2.0L), ls = logl(1.5L);
	for (int nrep : {1, 3}) {
		SCOPED_TRACE(nrep);
		mean_run mr;
		mr.nrep = nrep;
		for (double xi : x) {
			ld g = powl(xi / 2.0L, 1.5L);
			mr.m.push_back(beta * g / (1 + g));
			mr.q.push_back(1.0L);
		}
		std::string dir = make_temp_dir("zarn-covariate-loc");
		mr.check("model = sigm\nlocations = " + write_text(dir + "/loc.txt", "0.5 1.5 3 7\n") +
			 "\nprecision = 1\nfixed0 = 1\nfixed1 = 1\nfixed2 = 1\ninitial0 = " + exact((double) beta) +
			 "\ninitial1 = " + exact((double) lh) + "\ninitial2 = " + exact((double) ls) + "\n");
	}
}

TEST(CovariateRun, MecPosteriorIsTheDenseGaussianOne)
{
	// s must agree with the scale file below, which lists only nodes 0 and 2 and leaves the others
	// at 1.
	const double w[] = {0.3, -1.2, 2.0, 0.7}, s[] = {0.5, 1.0, 3.25, 1.0};
	const ld beta = 0.8L, lu = 0.4L, mx = -0.3L, lx = -0.7L;
	for (int nrep : {1, 3}) {
		SCOPED_TRACE(nrep);
		mean_run mr;
		mr.nrep = nrep;
		for (int j = 0; j < 4; j++) {
			ld pu = expl(lu) * s[j], px = expl(lx);
			// Given w, x has precision pu + px and a precision-weighted mean; multiplying by beta
			// divides the precision by beta^2. For node 0 that is (0.746 + 0.497) / 0.64, about
			// 1.94.
			mr.q.push_back((pu + px) / (beta * beta));
			mr.m.push_back(beta * (pu * w[j] + px * mx) / (pu + px));
		}
		std::string dir = make_temp_dir("zarn-covariate-me");
		mr.check("model = mec\nlocations = " + write_text(dir + "/w.txt", "0.3 -1.2 2 0.7\n") + "\nscale = " +
				 write_text(dir + "/s.txt", "0 0.5\n2 3.25\n") +
				 "\nfixed0 = 1\nfixed1 = 1\nfixed2 = 1\nfixed3 = 1\ninitial0 = " + exact((double) beta) +
				 "\ninitial1 = " + exact((double) lu) + "\ninitial2 = " + exact((double) mx) +
				 "\ninitial3 = " + exact((double) lx) + "\n");
	}
}

// ---------------------------------------------------------------------------
// Bad input

struct refusal_case {
	const char *label;
	std::string keys;
	std::vector<const char *> err_has;
};

TEST_F(ModelBuild, BadInputStopsTheRun)
{
	// Each file carries one bad entry or one too many. Positions in the messages count from 0, so
	// the -1 in third place is reported as location[2] and the nan in second place as location[1].
	write_text("neg.dat", "0.5 2 -1 3\n");
	write_text("nan.dat", "0.5 nan 1 3\n");
	write_text("w5.dat", "1 2 3 4 5\n");
	write_text("scinf.dat", "0 1\n1 inf\n");
	write_text("scbad.dat", "0 1\n9 2\n");
	// Negative locations are refused for SIGM, REVSIGM and LOG1EXP only; the tests above run
	// CLINEAR, MEC and MEB with negative values. A range bounded only from above is refused as
	// well, whereas 1, inf is accepted.
	const std::vector<refusal_case> cases = {
		{"SIGM negative location", "model = sigm\nlocations = neg.dat\n",
		 {"section[s]", "location[2] = -1 is negative"}},
		{"REVSIGM negative location", "model = revsigm\nlocations = neg.dat\n",
		 {"section[s]", "location[2] = -1 is negative"}},
		{"LOG1EXP negative location", "model = log1exp\nlocations = neg.dat\n",
		 {"section[s]", "location[2] = -1 is negative"}},
		{"CLINEAR location not finite", "model = clinear\nlocations = nan.dat\n",
		 {"section[s]", "location[1] = nan is not finite"}},
		{"MEB location not finite", "model = meb\nlocations = nan.dat\n", {"section[s]", "location[1] = nan"}},
		{"MEC more nodes than the predictor", "model = mec\nlocations = w5.dat\n",
		 {"section[s]", "model MEC has 5 nodes, but the linear predictor has only 4 elements"}},
		{"MEB more nodes than the predictor", "model = meb\nn = 5\n", {"section[s]", "model MEB has 5 nodes"}},
		{"SCALE not finite", "model = mec\nn = 4\nscale = scinf.dat\n",
		 {"section[s]", "file [scinf.dat]: scale[1] = inf is not finite"}},
		{"SCALE index outside the predictor", "model = meb\nn = 4\nscale = scbad.dat\n", {"scbad.dat"}},
		{"CLINEAR range -inf, 1", "model = clinear\nn = 2\nrange.low = -inf\nrange.high = 1\n",
		 {"FIXME [the case: ISINF(range[0]) && !ISINF(range[1]), is not yet implemented.]"}},
		{"MEC range -inf, 1", "model = mec\nn = 2\nrange.low = -inf\nrange.high = 1\n",
		 {"map_beta: FIXME [the case: ISINF(range[0]) && !ISINF(range[1]), is not yet implemented.]"}},
	};
	for (const refusal_case &c : cases) {
		SCOPED_TRACE(c.label);
		expect_refusal(MODEL_BASE + ffield_section("s", c.keys), c.err_has);
	}
}

} // namespace
