// The link functions: the link inverts the inverse link, the derivative mode
// agrees with a central difference, the direction flags, the covariate checks
// at evaluation, and the link steps of the DATA parser (table, hyperparameters,
// covariate files and their checks).
#include <math.h>

#include <string>
#include <vector>

#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include "dravlon_fixtures.h"
#include "error-handler.h"
#include "model-build.h"
#include "openmp.h"
#include "openmp.h"
#include "zarn-data.h"

namespace {

// A parameter record with every slot set.
struct params {
	// Zeroed first, so fields the constructor does not set are null or 0.
	zarn_link_param_tp p = {};
	params(int order, int variant)
	{
		p.order = order;
		p.variant = variant;
		p.log_prec = zarn_theta_slots(log(2.0));
		p.beta = zarn_theta_slots(0.7);
		p.beta_intern = zarn_theta_slots(-0.3);
		// The coefficients are 0.2, 0.4, 0.6 and so on, all different, so that pairing a covariate
		// with the wrong one changes the result.
		for (int j = 0; j < LINK_MAXTHETA; j++) {
			p.betas[j] = zarn_theta_slots(0.2 * (j + 1));
		}
		// Sensitivity and specificity are held on the logit scale: 2.0 and 1.5 mean about 0.881
		// and 0.818.
		p.sensitivity_intern = zarn_theta_slots(2.0);
		p.specificity_intern = zarn_theta_slots(1.5);
	}
};

// order and variant are passed on to params; increasing is the exact value, 1 or -1, expected from
// the direction mode.
struct link_case {
	const char *name;
	zarn_link_func_tp *f;
	int order;
	int variant;
	std::vector<double> x;		       // linear-predictor values
	double increasing;
};

// The points for cloglog and loglog stop short on the side where the curve saturates quickly. For
// cloglog 1 - exp(-exp(x)) is about 0.989 at 1.5, but at 2.5 it is within 1e-5 of 1, where
// inversion loses digits. Logoffset with variant -1 must decrease just as variant 1 does.
const std::vector<link_case> link_cases = {
	{"identity", link_identity, -1, 0, {-3, 0, 2.5}, 1},
	{"log", link_log, -1, 0, {-3, 0, 2.5}, 1},
	{"probit", link_probit, -1, 0, {-3, 0, 2.5}, 1},
	{"cloglog", link_cloglog, -1, 0, {-3, 0, 1.5}, 1},
	{"logit", link_logit, -1, 0, {-3, 0, 2.5}, 1},
	{"tan", link_tan, -1, 0, {-3, 0, 2.5}, 1},
	{"test1", link_test1, -1, 0, {-3, 0, 2.5}, 1},
	{"special1 order 0", link_special1, 0, 0, {-2, 0, 1.5}, 1},
	{"special1 order 2", link_special1, 2, 0, {-2, 0, 1.5}, 1},
	{"special2", link_special2, -1, 0, {-3, 0, 2.5}, 1},
	{"logoffset variant 0", link_logoffset, -1, 0, {-3, 0, 2.5}, 1},
	{"logoffset variant 1", link_logoffset, -1, 1, {-3, 0, 2.5}, -1},
	{"logoffset default variant", link_logoffset, -1, -1, {-3, 0, 2.5}, -1},
	{"sslogit", link_sslogit, -1, 0, {-3, 0, 2.5}, 1},
	{"loglog", link_loglog, -1, 0, {-1.5, 0, 2.5}, 1},
	{"cauchit", link_cauchit, -1, 0, {-3, 0, 2.5}, 1},
};

TEST(Links, BackwardInvertsForwardAndDerivativeIsTheSlope)
{
	double cov[3] = {0.4, 1.5, -0.5};
	for (const link_case &c : link_cases) {
		params P(c.order, c.variant);
		// The direction mode is asked at 0.0, since the answer is one flag for the whole link.
		EXPECT_EQ(c.f(0.0, ZARN_MAP_INCREASING, &P.p, cov), c.increasing) << c.name;
		for (double x : c.x) {
			double y = c.f(x, ZARN_MAP_FORWARD, &P.p, cov);
			// The round trip starts from y and is compared on the response scale, so a small error
			// in x where the curve is flat is not magnified into a failure.
			EXPECT_NEAR(c.f(c.f(y, ZARN_MAP_BACKWARD, &P.p, cov), ZARN_MAP_FORWARD, &P.p, cov), y,
				    1e-9 * (1 + fabs(y))) << c.name << " x = " << x;
			// With this step the truncation error is of order 1e-10 and the rounding error about
			// 1e-11, both far below the 1e-6 allowed.
			double h = 1e-5;
			double slope = (c.f(x + h, ZARN_MAP_FORWARD, &P.p, cov) - c.f(x - h, ZARN_MAP_FORWARD, &P.p, cov)) / (2 * h);
			EXPECT_NEAR(c.f(x, ZARN_MAP_DERIVATIVE, &P.p, cov), slope, 1e-6 * (1 + fabs(slope)))
				<< c.name << " x = " << x;
		}
	}
}

TEST(Links, ClosedForms)
{
	params P(2, 0);
	double cov[2] = {0.4, 1.5};
	double x = 0.3;
	// The first covariate, 0.4, is the one these links use. Here the exponent is 0.3 - 0.7 * 0.4 =
	// 0.02.
	EXPECT_NEAR(link_test1(x, ZARN_MAP_FORWARD, &P.p, cov), exp(x - 0.7 * 0.4), 1e-15);
	EXPECT_NEAR(link_special2(x, ZARN_MAP_FORWARD, &P.p, cov), exp(x) * (1 - 0.4 + exp(0.7) * 0.4), 1e-15);
	EXPECT_NEAR(link_logoffset(x, ZARN_MAP_FORWARD, &P.p, cov), exp(x) + exp(-0.3) * 0.4, 1e-15);
	// Changes the shared record: from here on logoffset subtracts exp(x) while the offset term
	// keeps its sign.
	P.p.variant = -1;
	EXPECT_NEAR(link_logoffset(x, ZARN_MAP_FORWARD, &P.p, cov), -exp(x) + exp(-0.3) * 0.4, 1e-15);

	// The curve rises from b = 1 - spec, about 0.182, to a + b, which is sens, about 0.881. Both
	// ends are excluded, so the inverse is tested at them as well as beyond them.
	double sens = 1 / (1 + exp(-2.0)), spec = 1 / (1 + exp(-1.5));
	double a = sens + spec - 1, b = 1 - spec;
	EXPECT_NEAR(link_sslogit(x, ZARN_MAP_FORWARD, &P.p, NULL), a / (1 + exp(-x)) + b, 1e-15);
	// No link outside (b, a + b): NaN, and the run goes on.
	for (double y : {b - 0.01, b, a + b, a + b + 0.01}) {
		EXPECT_TRUE(isnan(link_sslogit(y, ZARN_MAP_BACKWARD, &P.p, NULL))) << y;
	}

	// SPECIAL1: the lognormal quantile at Phi(x), mean s - 1/(2 tau), sd 1/sqrt(tau).
	double tau = 2.0, s = 0.2 * 0.4 + 0.4 * 1.5;
	// 0.5 * erfc(-x / sqrt(2)) is Phi(x), so the normal quantile gives back x. With s = 0.68 the
	// value is exp(0.68 - 0.25 + 0.3 / sqrt(2)), about 1.90.
	EXPECT_NEAR(link_special1(x, ZARN_MAP_FORWARD, &P.p, cov),
		    exp(s - 0.5 / tau + gsl_cdf_ugaussian_Pinv(0.5 * erfc(-x / M_SQRT2)) / sqrt(tau)), 1e-12);
}

TEST(LinksDeathTest, CovariateChecksAtEvaluation)
{
	params P(-1, 0);
	double neg = -0.5, one = 1.0, zero = 0.0;
	// Each failing call runs in a child process and must end with status 1. The expected text is a
	// regular expression, hence the escaped brackets and parentheses.
	EXPECT_EXIT(link_logoffset(0.0, ZARN_MAP_FORWARD, &P.p, NULL), ::testing::ExitedWithCode(1),
		    "You need to pass the covariates to the link.model\\[logoffset\\] in the zarn\\(\\)-argument "
		    "'link.covariates'");
	EXPECT_EXIT(link_logoffset(0.0, ZARN_MAP_FORWARD, &P.p, &neg), ::testing::ExitedWithCode(1),
		    "The covariates to link.model\\[logoffset\\] must be all >= 0.0. Yours is \\[-0.5\\].");
	EXPECT_EXIT(link_special2(0.0, ZARN_MAP_FORWARD, &P.p, NULL), ::testing::ExitedWithCode(1),
		    "You need to pass the covariate to the link.model\\[special2\\] in the zarn\\(\\)-argument "
		    "'link.covariates'");
	// Both end points are refused, so the covariate must lie strictly between 0 and 1. The cast
	// makes the expected text read 1 or 0 without decimals.
	for (double *z : {&one, &zero}) {
		EXPECT_EXIT(link_special2(0.0, ZARN_MAP_FORWARD, &P.p, z), ::testing::ExitedWithCode(1),
			    "The covariate to link.model\\[special2\\] must be between 0 and 1. Your is \\[" +
				    std::to_string((int) *z) + "\\].");
	}
	EXPECT_DEATH(link_identity(0.0, 5, NULL, NULL), "");
}

// ---------------------------------------------------------------------------
// Link steps of the DATA parser

// A Gaussian DATA section of four observations with the given link keys.
std::string data_section(const std::string &keys)
{
	// fixed = 1 keeps the Gaussian precision out of the registry, so the counts of ntheta in the
	// tests below come from the link alone. The extra keys are appended last and so belong to this
	// section.
	return "[obs]\ntype = data\nlikelihood = gaussian\nfilename = d.txt\nfixed = 1\n" + keys;
}

class LinkParse : public ModelBuild {
protected:
	void SetUp() override
	{
		// The base set-up has to run first, because the data file is written under its dir.
		ModelBuild::SetUp();
		// Four rows give a linear predictor of length 4, which a covariate file has to match in
		// its row count.
		write_text(dir + "/d.txt", "0 1 0.5\n1 1 1.5\n2 1 2.5\n3 1 3.5\n");
	}
	// A covariate matrix file of nrow x ncol in the working directory.
	void covariates(int nrow, int ncol, const std::vector<double> &values)
	{
		dravlon::write_file(dir + "/cov.dat", dravlon::dense(nrow, ncol, values, true, false));
	}
};

// Case, dots and underscores in a link name are ignored: Log, L_O_G and c.log.log are all
// accepted.
TEST_F(LinkParse, NamesIdsAndRegistrations)
{
	const struct {
		const char *keys;
		int id;
		// ntheta is the count kept in the data section and registered the size of the model's
		// registry. They can differ: TEST1 with its coefficient fixed has 1 and 0.
		int ntheta;
		int registered;
	} cases[] = {
		{"link.model = log\n", LINK_LOG, 0, 0},
		{"link.model = Log\n", LINK_LOG, 0, 0},
		{"link.model = L_O_G\n", LINK_LOG, 0, 0},
		{"link.model = c.log.log\n", LINK_CLOGLOG, 0, 0},
		{"link.model = cauchit\n", LINK_CAUCHIT, 0, 0},
		{"link.model = test1\nlink.covariates = cov.dat\n", LINK_TEST1, 2, 1},
		{"link.model = test1\nlink.covariates = cov.dat\nlink.fixed = 1\n", LINK_TEST1, 1, 0},
		{"link.model = sslogit\n", LINK_SSLOGIT, 4, 2},
		{"link.model = special1\n", LINK_SPECIAL1, 0, 0},
		{"link.model = special1\nlink.order = 0\n", LINK_SPECIAL1, 1, 1},
		{"link.model = special1\nlink.order = 1\nlink.covariates = cov.dat\nlink.parameters1 = 0 1\n",
		 LINK_SPECIAL1, 2, 2},
	};
	// Written before the loop because several cases read it; one column is enough for all of them.
	covariates(4, 1, {0.1, 0.2, 0.3, 0.4});
	for (const auto &c : cases) {
		zarn_tp *mb = build(MODEL_BASE + data_section(c.keys));
		zarn_data_section_tp *ds = &mb->data_sections[0];
		EXPECT_EQ(ds->link_id, c.id) << c.keys;
		EXPECT_EQ(ds->link_ntheta, c.ntheta) << c.keys;
		EXPECT_EQ(mb->ntheta, c.registered) << c.keys;
	}
}

TEST_F(LinkParse, RegistryEntriesOfTheLinkHyperparameters)
{
	// Link keys are numbered from 0, so initial1 sets the specificity, the second entry.
	zarn_tp *mb = build(MODEL_BASE + data_section("link.model = sslogit\nlink.initial1 = 0.5\n"));
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_tag[0], "Link sslogit sensitivity_intern");
	EXPECT_STREQ(mb->theta_tag_userscale[1], "Link sslogit specificity");
	EXPECT_STREQ(mb->theta_dir[0], "obs-parameter0");
	EXPECT_STREQ(mb->theta_dir[1], "obs-parameter0");
	EXPECT_EQ(mb->theta[1][0][0], 0.5);
	// The registered map has to be the function that turns the internal value into the user scale:
	// a probability here, and exp for logoffset below.
	EXPECT_EQ(mb->theta_map[0], &map_probability);

	// LOGOFFSET without LINK.VARIANT decreases.
	covariates(4, 1, {0.1, 0.2, 0.3, 0.4});
	mb = build(MODEL_BASE + data_section("link.model = logoffset\nlink.covariates = cov.dat\n"));
	zarn_data_section_tp *ds = &mb->data_sections[0];
	double z = 0.3;
	EXPECT_EQ(ds->predictor_invlinkfunc(0.0, ZARN_MAP_INCREASING, ds->predictor_invlinkfunc_arg, &z), -1.0);
	EXPECT_STREQ(mb->theta_tag[0], "Link beta_intern for logoffset");
	EXPECT_EQ(mb->theta_map[0], &map_exp);
}

TEST_F(LinkParse, Special1WithACovariateFile)
{
	covariates(4, 2, {0.1, 1.0, 0.2, 2.0, 0.3, 3.0, 0.4, 4.0});
	// The prior for two coefficients takes six numbers, two means and a 2 x 2 matrix. Of the three
	// hyperparameters, log precision, beta1 and beta2, the middle one is fixed, so two are
	// registered; beta2 moves to index 1 but keeps number 2 in its directory name.
	zarn_tp *mb = build(MODEL_BASE + data_section("link.model = special1\nlink.order = 2\nlink.covariates = cov.dat\n"
						      "link.parameters1 = 0 0 1 0 0 1\nlink.initial0 = 1\n"
						      "link.initial2 = 0.5\nlink.fixed1 = 1\n"), 1);
	zarn_data_section_tp *ds = &mb->data_sections[0];
	ASSERT_EQ(ds->link_ntheta, 3);
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_tag[0], "Link log precision for GAUSSIAN");
	EXPECT_STREQ(mb->theta_tag[1], "Link beta2 for GAUSSIAN");
	EXPECT_STREQ(mb->theta_dir[1], "Link beta2 for GAUSSIAN-parameter2");

	// Observation 2: cov row (0.3, 3.0); tau = e, betas (0, 0.5).
	double *cov = zarn_link_covariates_row(ds, 2);
	ASSERT_NE(cov, nullptr);
	// The file lists its values row by row, so row 2 holds 0.3 and 3.0.
	EXPECT_EQ(cov[1], 3.0);
	void *p = ds->predictor_invlinkfunc_arg;
	// beta1 is 0, which leaves 0.5 * 3.0 = 1.5 as the linear part. At x = 0.5 the expected value
	// is exp(1.5 - 0.184 + 0.303), about 5.05.
	double tau = exp(1.0), s = 0.5 * 3.0;
	for (double x : {-1.0, 0.5}) {
		double want = exp(s - 0.5 / tau + x / sqrt(tau));
		EXPECT_NEAR(link_special1(x, ZARN_MAP_FORWARD, p, cov), want, 1e-9 * want);
		double h = 1e-5, slope = (link_special1(x + h, 1, p, cov) - link_special1(x - h, 1, p, cov)) / (2 * h);
		EXPECT_NEAR(link_special1(x, ZARN_MAP_DERIVATIVE, p, cov), slope, 1e-6 * slope);
	}
	// The row is handed over to the caller, who frees it once the last evaluation is done.
	Pronvek_free(cov, __FILE__, __func__, __LINE__, "");
}

TEST_F(LinkParse, RefusedLinkInput)
{
	// nrow and ncol shape the covariate file. In the dimension case the twelve prior numbers split
	// into 3 means and 9 matrix entries, so the dimension read is 3 against an order of 2. An
	// absent LINK.MODEL is refused too, reported as DEFAULT.
	const struct {
		const char *label;
		int nrow;
		int ncol;
		const char *keys;
		const char *msg;
	} cases[] = {
		{"no LINK.MODEL", 4, 1, "", "Unknown link-model [DEFAULT]\n"},
		{"unknown link", 4, 1, "link.model = logg\n", "Unknown link-model [LOGG]\n"},
		{"covariate rows", 3, 1, "link.model = test1\nlink.covariates = cov.dat\n",
		 "link.covariates has not the same number of rows as the linear predictor 3 != 4"},
		{"SPECIAL1 columns", 4, 1,
		 "link.model = special1\nlink.order = 2\nlink.covariates = cov.dat\nlink.parameters1 = 0 0 1 0 0 1\n",
		 "The link-model SPECIAL1 require more covariates : 2 > 1\n"},
		{"SPECIAL1 dimension", 4, 2,
		 "link.model = special1\nlink.order = 2\nlink.covariates = cov.dat\n"
		 "link.parameters1 = 0 0 0 1 0 0 0 1 0 0 0 1\n",
		 "Dimension of the MVNORM prior is not equal to the order of the link-model: 3 != 2\n"},
		{"SPECIAL1 order above 10", 4, 2, "link.model = special1\nlink.order = 11\nlink.parameters1 = 0 1\n",
		 "section [obs]: LINK.ORDER = 11 for link-model SPECIAL1, but at most 10"},
	};
	for (const auto &c : cases) {
		// The covariate values are constant, as these refusals turn on shapes and keys.
		std::vector<double> v(c.nrow * c.ncol, 0.5);
		covariates(c.nrow, c.ncol, v);
		program_result r = run(MODEL_BASE + data_section(c.keys));
		// These are EXPECT checks, so one wrong refusal does not hide the cases after it.
		EXPECT_EQ(r.status, 1) << c.label << "\n" << r.err;
		EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.label << "\n" << r.err;
	}
}

} // namespace
