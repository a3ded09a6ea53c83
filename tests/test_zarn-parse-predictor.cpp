// PREDICTOR and LINEAR sections: the predictor's hyperparameter in the
// registry and its starting value, the size with its extension, offsets,
// cross sum-to-zero groups, the compute rules, fixed-effect covariates, and
// the invalid sections that stop the build.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model-build.h"
#include "openmp.h"
#include "zarn-maps.h"

namespace {

// Sections that need keys of their own in [problem], such as cpo, are spelled out in their tests,
// because the text after this constant starts a new section.
const std::string PROBLEM = "[problem]\ntype = problem\n";

// The section name also serves as the default DIR, which is why a test can pass a name with a
// slash and expect a refusal about DIR.
std::string predictor(const std::string &keys, const std::string &name = "predictor")
{
	return "[" + name + "]\ntype = predictor\n" + keys;
}

// Without keys the section has no covariates file and describes an intercept.
std::string linear(const std::string &name, const std::string &keys = "")
{
	return "[" + name + "]\ntype = linear\n" + keys;
}

TEST_F(ModelBuild, PredictorHyperparameterInTheRegistry)
{
	zarn_tp *mb = build(PROBLEM + predictor("n = 3\ninitial = 2.5\n"));
	ASSERT_EQ(mb->ntheta, 1);
	EXPECT_STREQ(mb->theta_tag[0], "Log precision for the linear predictor");
	EXPECT_STREQ(mb->theta_tag_userscale[0], "Precision for the linear predictor");
	EXPECT_STREQ(mb->theta_dir[0], "predictor");
	// This compares pointers: the registry refers to the predictor's own storage and has no copy.
	// A value written through theta[0] is at once the predictor's log precision.
	EXPECT_EQ(mb->theta[0], mb->predictor_log_prec);
	// The value is kept on the log scale, and the forward map turns it into the precision, here
	// exp(2.5).
	EXPECT_EQ(mb->theta_map[0](2.5, ZARN_MAP_FORWARD, NULL), exp(2.5));
	// Every thread has its own slot and must start from the same value; a slot left unset would
	// give results that depend on the thread.
	for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
		EXPECT_EQ(mb->predictor_log_prec[t][0], 2.5) << "thread " << t;
	}
	// With m = 0 the data refer to the n predictor elements, so ndata equals n.
	EXPECT_EQ(mb->predictor_ndata, 3);
	EXPECT_EQ(mb->predictor_compute, 1);
	EXPECT_EQ(mb->predictor_user_scale, 1);
	EXPECT_EQ(mb->link_fitted_values, nullptr);
	EXPECT_EQ(mb->predictor_cross_sumzero, nullptr);

	zarn_tp *fixed = build(PROBLEM + predictor("n = 3\ninitial = 2.5\nfixed = 1\n"));
	// A fixed hyperparameter is left out of the registry but still receives its initial value,
	// since the model goes on using it.
	EXPECT_EQ(fixed->ntheta, 0);
	EXPECT_EQ(fixed->predictor_log_prec[0][0], 2.5);

	// The predictor takes the first MODE value, the component the next.
	zarn_tp *mode = build("[m]\ntype = mode\ntheta = 1.5 2.5\n" + PROBLEM + predictor("n = 3\n") + iid_section("u", 2));
	ASSERT_EQ(mode->ntheta, 2);
	EXPECT_EQ(mode->theta[0][0][0], 1.5);
	EXPECT_EQ(mode->theta[1][0][0], 2.5);
}

TEST_F(ModelBuild, PredictorSizeOffsetsAndFittedValueLinks)
{
	// Each line holds an index counted from 0 and a value. With n = 2 and m = 5 there are 7
	// elements, so index 6 is the last valid one.
	write_text(dir + "/off.txt", "0 0.5\n6 -1\n");
	write_text(dir + "/lfv.txt", "1 1\n");
	write_text(dir + "/y.txt", "0 1 0.5\n");
	write_text(dir + "/y2.txt", "1 1 0.7\n");
	zarn_tp *mb = build(PROBLEM + predictor("n = 2\nm = 5\naext = A.dat\naextprecision = 1e4\nfixed = 1\n"
						"offset = off.txt\nlink.fitted.values = lfv.txt\nuser.scale = 0\n") +
			    "[d]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfilename = y.txt\nfixed = 1\n"
			    "[d2]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfilename = y2.txt\nfixed = 1\n");
	EXPECT_EQ(mb->predictor_n, 2);
	EXPECT_EQ(mb->predictor_m, 5);
	// When an extension is present the data refer to its m rows, so ndata is 5 here, neither n = 2
	// nor n + m = 7.
	EXPECT_EQ(mb->predictor_ndata, 5);
	// No test writes A.dat: the build only stores the name, so a missing file is not noticed at
	// this point.
	EXPECT_STREQ(mb->predictor_Aext_fnm, "A.dat");
	EXPECT_EQ(mb->predictor_Aext_precision, 1e4);
	EXPECT_EQ(mb->predictor_user_scale, 0);
	// Offsets cover all n + m elements, and those that the file does not list are 0.
	EXPECT_EQ(std::vector<double>(mb->offset, mb->offset + 7), (std::vector<double>{0.5, 0, 0, 0, 0, 0, -1}));
	EXPECT_EQ(std::vector<double>(mb->link_fitted_values, mb->link_fitted_values + 7),
		  (std::vector<double>{0, 1, 0, 0, 0, 0, 0}));

	// Here n + m = 3, so index 6 is out of range. The message counts positions in the flat list 0,
	// 0.5, 6, -1, where the index 6 is number 2.
	EXPECT_EXIT(build(PROBLEM + predictor("n = 2\nm = 1\naext = A.dat\noffset = off.txt\n")), ::testing::ExitedWithCode(1),
		    "zarn_read_data_general: file \\[off.txt\\] contains \\[4\\] elements, but element \\[2\\] = \\[6\\] is "
		    "void");
}

TEST_F(ModelBuild, PredictorCrossConstraint)
{
	write_text(dir + "/a.txt", "1 1 2\n");
	write_text(dir + "/b.txt", "3 0 3\n");
	write_text(dir + "/c.txt", "1 2\n");
	// Three spellings of one key are given at once and the last, crossconstraint, wins: the result
	// is b.txt. A group number of 0 in that file is kept as it is.
	zarn_tp *mb = build(PROBLEM + predictor("n = 3\nfixed = 1\ncross_constraint = a.txt\ncross.constraint = a.txt\n"
						"crossconstraint = b.txt\n"));
	ASSERT_NE(mb->predictor_cross_sumzero, nullptr);
	EXPECT_EQ(std::vector<int>(mb->predictor_cross_sumzero, mb->predictor_cross_sumzero + 3),
		  (std::vector<int>{3, 0, 3}));
	// Between the two remaining spellings cross.constraint wins over cross_constraint. The last
	// entry tells them apart: 2 in a.txt, 3 in b.txt.
	zarn_tp *older = build(PROBLEM + predictor("n = 3\nfixed = 1\ncross_constraint = b.txt\ncross.constraint = a.txt\n"));
	EXPECT_EQ(older->predictor_cross_sumzero[2], 2);

	// The file is a plain list with one number per element, without indices, so its length must
	// match the predictor exactly.
	EXPECT_EXIT(build(PROBLEM + predictor("n = 3\nfixed = 1\ncrossconstraint = c.txt\n")), ::testing::ExitedWithCode(1),
		    "Length of cross-sum-to-zero is not equal to the TOTAL length of linear predictor: 2 != 3");
}

TEST_F(ModelBuild, ComputeRules)
{
	// CPO and DIC need the predictor's marginals, so an explicit compute = 0 is refused as a
	// contradiction instead of being overruled.
	EXPECT_EXIT(build("[problem]\ntype = problem\ncpo = 1\n" + predictor("n = 3\ncompute = 0\n")),
		    ::testing::ExitedWithCode(1),
		    "Illegal combination: output->cpo or dic = 1, require predictor->compute = 1, but predictor->compute = 0");
	EXPECT_EXIT(build("[problem]\ntype = problem\ndic = 1\n" + predictor("n = 3\ncompute = 0\n")),
		    ::testing::ExitedWithCode(1), "Illegal combination");

	// The mode is a global that the build reads, so it must be set before build() is called.
	G.mode = ZARN_MODE_HYPER;
	testing::internal::CaptureStderr();
	zarn_tp *mb = build(PROBLEM + predictor("n = 3\n") + linear("b0") + linear("b1", "compute = 0\n"));
	std::string err = testing::internal::GetCapturedStderr();
	// The default for both section types is to compute. In this mode that is turned off with a
	// warning and the build goes on, unlike the contradiction above.
	EXPECT_EQ(mb->predictor_compute, 0);
	EXPECT_EQ(mb->linear_compute[0], 0);
	EXPECT_EQ(mb->linear_compute[1], 0);
	EXPECT_NE(err.find("*** Warning: HYPER_MODE require predictor_compute = 0\n"), std::string::npos) << err;
	EXPECT_NE(err.find("*** Warning: HYPER_MODE require linear_compute[0] = 0\n"), std::string::npos) << err;
	// "b1" already asks for compute = 0, so nothing is changed and no warning may appear for it.
	EXPECT_EQ(err.find("linear_compute[1]"), std::string::npos) << err;
}

TEST_F(ModelBuild, LinearCovariatesAndPrior)
{
	// Element 1 is missing from the file on purpose, to show what an unlisted covariate becomes.
	write_text(dir + "/cov.txt", "0 2.5\n2 -4\n");
	zarn_tp *mb = build(PROBLEM + predictor("n = 3\nm = 1\naext = A.dat\nfixed = 1\n") + linear("intercept") +
			    linear("x", "covariates = cov.txt\nmean = 1.5\nprecision = 0.25\ndir = x-effect\n"));
	ASSERT_EQ(mb->nlinear, 2);
	// Without a covariates file the covariate is 1 for every predictor element, which makes the
	// effect an intercept.
	EXPECT_EQ(std::vector<double>(mb->linear_covariate[0], mb->linear_covariate[0] + 3),
		  (std::vector<double>{1, 1, 1}));
	// The unlisted element 1 is expected to be -1, not 0 as for an unlisted offset.
	EXPECT_EQ(std::vector<double>(mb->linear_covariate[1], mb->linear_covariate[1] + 3),
		  (std::vector<double>{2.5, -1, -4}));
	// The defaults of the prior are mean 0 and precision 0.001, a wide prior with variance 1000.
	EXPECT_EQ(mb->linear_mean[0], 0.0);
	EXPECT_EQ(mb->linear_precision[0], 0.001);
	EXPECT_EQ(mb->linear_mean[1], 1.5);
	EXPECT_EQ(mb->linear_precision[1], 0.25);
	// DIR replaces the section name for the folder only; the tag stays "x".
	EXPECT_STREQ(mb->linear_dir[1], "x-effect");
	EXPECT_STREQ(mb->linear_tag[1], "x");
	// The predictor is fixed and a LINEAR section registers no hyperparameter: its precision is a
	// constant of the prior.
	EXPECT_EQ(mb->ntheta, 0);

	// Covariates are per predictor element 0..n-1, not n + m.
	write_text(dir + "/cov3.txt", "3 1\n");
	// Index 3 would be valid among the n + m = 4 elements, but the covariates have only n = 3, so
	// it must be refused.
	EXPECT_EXIT(build(PROBLEM + predictor("n = 3\nm = 1\naext = A.dat\nfixed = 1\n") + linear("x", "covariates = cov3.txt\n")),
		    ::testing::ExitedWithCode(1), "element \\[0\\] = \\[3\\] is void");
}

TEST_F(ModelBuild, InvalidPredictorAndLinearSections)
{
	// A missing N shows up as -1, the default, and fails the same check as N = 0. M and AEXT must
	// come together, so either one alone is refused. DIR must name a single folder: a slash is
	// refused wherever it comes from, and so is "..", which has no slash but would leave the
	// results folder.
	const struct {
		const char *label;
		std::string model;
		const char *err;
	} cases[] = {
		{"N missing", PROBLEM + predictor(""), "section \\[predictor\\]: N = -1, but the predictor needs N >= 1"},
		{"N zero", PROBLEM + predictor("n = 0\n"), "N = 0, but the predictor needs N >= 1"},
		{"M negative", PROBLEM + predictor("n = 2\nm = -1\n"), "M = -1, but M must be 0 or more"},
		{"M without AEXT", PROBLEM + predictor("n = 2\nm = 3\n"), "M = 3 needs the A-matrix extension file AEXT"},
		{"AEXT with M = 0", PROBLEM + predictor("n = 2\naext = A.dat\n"), "AEXT = \\[A.dat\\] is given, but M = 0"},
		{"DIR with a slash", PROBLEM + predictor("n = 2\ndir = ../x\n"),
		 "zarn_parse_predictor: section \\[predictor\\]: DIR \\[../x\\] must be one folder name"},
		{"DIR of the parent", PROBLEM + predictor("n = 2\ndir = ..\n"), "DIR \\[..\\] must be one folder name"},
		{"section name with a slash", PROBLEM + predictor("n = 2\n", "a/b"), "DIR \\[a/b\\] must be one folder name"},
		{"LINEAR DIR with a slash", PROBLEM + predictor("n = 2\n") + linear("b", "dir = /tmp/b\n"),
		 "zarn_parse_linear: section \\[b\\]: DIR \\[/tmp/b\\] must be one folder name"},
	};
	// The texts are used as regular expressions, so their brackets are escaped in the table.
	for (const auto &c : cases) {
		EXPECT_EXIT(build(c.model), ::testing::ExitedWithCode(1), c.err) << c.label;
	}
}

}				// namespace
