// GAMMA, BETA and KUMAR: normalisation and the distribution functions against
// quadrature, known values, the quantile of KUMAR, the weight of GAMMA, edges,
// threads, the data checks and model files (KUMAR's level with its INVALID
// default prior stops the run at the joint prior).
#include <float.h>
#include <math.h>
#include <omp.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "family-fixture.h"
#include "model-build.h"
#include "zarn-extra.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

namespace {

struct gamma_obs : ffix::section {
	// The precision is stored as a logarithm and the weight goes into column 0. Their product is
	// the shape, so both must be positive.
	gamma_obs(double y, double prec, double w) : ffix::section(loglikelihood_gamma, y)
	{
		ds.gamma_weight = column(0, w);
		ds.log_prec_gamma = zarn_theta_slots(log(prec));
	}
};

struct beta_obs : ffix::section {
	// phi is the sum of the two beta parameters: a = mu phi and b = (1 - mu) phi. A mean of 0.5
	// with phi = 2 gives a = b = 1.
	beta_obs(double y, double phi) : ffix::section(loglikelihood_beta, y)
	{
		ds.log_prec_beta = zarn_theta_slots(log(phi));
	}
};

struct kumar_obs : ffix::section {
	// The precision is stored as a logarithm, but the level q goes in as it is, so nothing here
	// keeps it inside (0, 1).
	kumar_obs(double y, double prec, double q) : ffix::section(loglikelihood_kumar, y)
	{
		ds.log_prec_kumar = zarn_theta_slots(log(prec));
		ds.quantile_kumar = zarn_theta_slots(q);
	}
};

TEST(PositiveFamilies, NormalisedWithTheirDistributionFunctions)
{
	// x is the mean (or KUMAR's quantile) itself: identity link.
	const double ys[] = {0.05, 0.3, 0.62, 0.9};
	for (double prec : {0.7, 3.0}) {
		for (double w : {1.0, 2.0}) {
			// The y given here is replaced in the loop below before the distribution function is
			// asked for.
			gamma_obs s(0.0, prec, w);
			double mu = 1.7;
			EXPECT_NEAR(ffix::mass(s, mu, 0.0, INFINITY), 1.0, 1e-8) << prec << " " << w;
			for (double y : {0.2, 1.0, 4.0}) {
				s.y[0] = y;
				// Here -1 gives the ordinary lower tail, so the quadrature starts at 0, the lower
				// end of the support.
				EXPECT_NEAR(s.eval(mu, -1), ffix::mass(s, mu, 0.0, y), 1e-8) << "gamma y " << y;
			}
		}
	}
	for (double phi : {2.0, 9.0}) {
		for (double mu : {0.3, 0.7}) {
			beta_obs s(0.5, phi);
			EXPECT_NEAR(ffix::mass(s, mu, 0.0, 1.0), 1.0, 1e-8) << phi << " " << mu;
			for (double y : ys) {
				s.y[0] = y;
				EXPECT_NEAR(s.eval(mu, -1), ffix::mass(s, mu, 0.0, y), 1e-8) << "beta y " << y;
			}
		}
	}
	for (double prec : {1.0, 3.0}) {
		for (double q : {0.25, 0.5, 0.8}) {
			kumar_obs s(0.5, prec, q);
			double kappa = 0.4;
			EXPECT_NEAR(ffix::mass(s, kappa, 0.0, 1.0), 1.0, 1e-8) << prec << " " << q;
			for (double y : ys) {
				s.y[0] = y;
				EXPECT_NEAR(s.eval(kappa, -1), ffix::mass(s, kappa, 0.0, y), 1e-8) << "kumar y " << y;
			}
			// The linear predictor's value is the q-quantile.
			s.y[0] = kappa;
			// At y = kappa the distribution function must return the level q itself, for any
			// precision. This ties the two hyperparameters to the predictor without using
			// quadrature.
			EXPECT_NEAR(s.eval(kappa, -1), q, 1e-12) << prec << " " << q;
		}
	}
}

TEST(PositiveFamilies, KnownValuesAndEdges)
{
	// a = b = 1: the uniform density.
	beta_obs b(0.5, 2.0);
	EXPECT_NEAR(b.eval(0.5), 0.0, 1e-15);
	EXPECT_NEAR(b.eval(0.5, -1), 0.5, 1e-15);

	// Shape a = precision w and rate a / mu; w = 2 doubles the shape.
	gamma_obs g(1.3, 1.5, 2.0), h(1.3, 3.0, 1.0);
	// The shape is 1.5 * 2 = 3 and the rate 3 / 0.8 = 3.75. Section h reaches the same shape with
	// precision 3 and weight 1, so both must agree in density and distribution function.
	double a = 3.0, mu = 0.8, y = 1.3;
	EXPECT_NEAR(g.eval(mu), a * log(a / mu) - lgamma(a) + (a - 1.0) * log(y) - a * y / mu, 1e-13);
	EXPECT_NEAR(g.eval(mu), h.eval(mu), 1e-14);
	EXPECT_NEAR(g.eval(mu, -1), h.eval(mu, -1), 1e-15);

	// y = 0 passes the data check: minus infinity when a > 1.
	g.y[0] = 0.0;
	// With a = 3 the term (a - 1) log y is 2 log 0, minus infinity, and it must come through as
	// such rather than as NaN. No probability lies below 0, so the distribution function is 0.
	EXPECT_EQ(g.eval(mu), -INFINITY);
	EXPECT_EQ(g.eval(mu, -1), 0.0);

	// A mean on the edge of (0, 1) leaves no beta density.
	EXPECT_EQ(b.eval(1.0), -DBL_MAX);
	// With the mean at 1 the mass sits at 1, above y = 0.5, so the lower tail is 0; with the mean
	// at 0 it lies below y and the tail is 1. The density has the finite value -DBL_MAX instead of
	// an infinity.
	EXPECT_EQ(b.eval(1.0, -1), 0.0);
	EXPECT_EQ(b.eval(0.0, -1), 1.0);

	// KUMAR at q = 0.5 and kappa = 0.5: alpha log 0.5 = log(1 - 0.5^(1/beta)).
	kumar_obs k(0.5, 2.0, 0.5);
	// For precision 2, beta = log 0.5 / log(1 - exp(-2)), about 4.77. Then 0.5^(1/beta) is 1 -
	// exp(-2), so the numerator of alpha is log(exp(-2)) = -2 and alpha is 2 / log 2, about 2.885.
	double beta = log(0.5) / log(1.0 - exp(-2.0)), alpha = log(1.0 - pow(0.5, 1.0 / beta)) / log(0.5);
	EXPECT_NEAR(k.eval(0.5), log(alpha * beta) + (alpha - 1.0) * log(0.5) + (beta - 1.0) * log(1.0 - pow(0.5, alpha)),
		    1e-13);
	EXPECT_NEAR(k.eval(0.5, -1), 0.5, 1e-14);
	// The level at its default 0: beta = 0, no finite value.
	kumar_obs z(0.5, 2.0, 0.0);
	EXPECT_FALSE(isfinite(z.eval(0.5)));

	// The casts give the three different types one common pointer type, which the braced list
	// needs for its element type to be deduced.
	for (ffix::section *s : {(ffix::section *) &b, (ffix::section *) &g, (ffix::section *) &k}) {
		double v = 3.0, x = 0.5;
		EXPECT_EQ(s->ds.loglikelihood(&v, &x, 0, 0, NULL, &s->ds), PRONVEK_LOGL_CDF_EXACT);
		EXPECT_EQ(v, 3.0);
	}
}

TEST(PositiveFamilies, FourThreadsGiveSingleThreadValues)
{
	ffix::thread_slots slots(-0.5, 0.4);
	gamma_obs g(1.3, 1.5, 2.0);
	beta_obs b(0.3, 2.0);
	kumar_obs k(0.3, 2.0, 0.5);
	// One set of per-thread values serves the three sections, since each stores its precision as a
	// logarithm. KUMAR's level keeps the same value for all threads.
	g.ds.log_prec_gamma = b.ds.log_prec_beta = k.ds.log_prec_kumar = slots.slots;
	for (ffix::section *s : {(ffix::section *) &g, (ffix::section *) &b, (ffix::section *) &k}) {
		ffix::expect_threads_agree(*s, 0.6);
	}
}

TEST(PositiveFamiliesDeathTest, DataChecks)
{
	const struct {
		const char *label;
		zarn_data_check_tp *check;
		double y, w;
		const char *msg;
	} cases[] = {
		{"gamma y < 0", zarn_check_gamma, -1.0, 1.0, "obs: Gamma data\\[1\\] \\(y\\) = -1 or weight 1 is void"},
		{"gamma w = 0", zarn_check_gamma, 1.0, 0.0, "obs: Gamma data\\[1\\] \\(y\\) = 1 or weight 0 is void"},
		{"gamma NaN y", zarn_check_gamma, NAN, 1.0, "obs: Gamma data\\[1\\] \\(y\\) = nan or weight 1 is void"},
		{"gamma infinite w", zarn_check_gamma, 1.0, INFINITY, "Gamma data\\[1\\]"},
		{"beta y = 0", zarn_check_beta, 0.0, 1.0, "obs: Beta data\\[1\\] \\(y\\) = \\(0\\) is void"},
		{"beta y = 1", zarn_check_beta, 1.0, 1.0, "obs: Beta data\\[1\\] \\(y\\) = \\(1\\) is void"},
		{"beta NaN", zarn_check_beta, NAN, 1.0, "obs: Beta data\\[1\\] \\(y\\) = \\(nan\\) is void"},
		{"kumar y = 1.5", zarn_check_kumar, 1.5, 1.0, "obs: Kumar data\\[1\\] \\(y\\) = \\(1.5\\) is void"},
	};
	for (const auto &c : cases) {
		// A gamma section carries the data for all three checks, as it has both a y and a weight
		// column. The weight stays 1 in the beta and KUMAR rows, so y alone is at fault there.
		gamma_obs s(0.5, 1.0, 1.0);
		s.y[1] = c.y;
		s.col[0][1] = c.w;
		EXPECT_EXIT(c.check(&s.ds, "obs", 2), ::testing::ExitedWithCode(1), c.msg) << c.label;
		// With d[1] at 0 the invalid values must be passed over. The call is made outside the
		// death test, so an exit would end the test program.
		s.d[1] = 0.0;
		c.check(&s.ds, "obs", 2);
	}
	// y = 0 is a gamma observation.
	gamma_obs s(0.0, 1.0, 1.0);
	zarn_check_gamma(&s.ds, "obs", 2);
}

// ---------------------------------------------------------------------------
// Model files

class PositiveParse : public ModelBuild {
protected:
	void SetUp() override
	{
		ModelBuild::SetUp();
		// The rows of g.txt hold index, weight and y, so index 1 has weight 2 and y 1.5. Those of
		// u.txt have no weight, and their values lie inside (0, 1) as the beta and KUMAR checks
		// require.
		write_text(dir + "/g.txt", "0 1 0.5\n1 2 1.5\n2 1 0.1\n3 1 2.0\n");
		write_text(dir + "/u.txt", "0 0.5\n1 0.2\n2 0.7\n3 0.4\n");
	}
	static std::string section(const std::string &lik, const std::string &file, const std::string &link,
				   const std::string &keys = "")
	{
		return ffix::data_section("pos", lik, file, "link.model = " + link + "\n" + keys);
	}
};

TEST_F(PositiveParse, Hyperparameters)
{
	// The tag, directory and map describe the first hyperparameter. KUMAR has two, so its
	// directory name carries the index 0.
	const struct {
		const char *lik, *file, *link;
		int ntheta;
		const char *tag0, *dir0;
		zarn_map_func_tp *map0;
	} cases[] = {
		{"gamma", "g.txt", "log", 1, "Intern precision-parameter for the Gamma observations", "pos-parameter", map_exp},
		{"beta", "u.txt", "logit", 1, "intern precision-parameter for the beta observations", "pos-parameter", map_exp},
		{"kumar", "u.txt", "logit", 2, "log precision for kumar observations", "pos-parameter0", map_precision},
	};
	for (const auto &c : cases) {
		zarn_tp *mb = build(MODEL_BASE + section(c.lik, c.file, c.link));
		ASSERT_EQ(mb->ntheta, c.ntheta) << c.lik;
		EXPECT_STREQ(mb->theta_tag[0], c.tag0);
		EXPECT_STREQ(mb->theta_dir[0], c.dir0);
		EXPECT_EQ(mb->theta_map[0], c.map0);
		EXPECT_EQ(mb->theta[0][0][0], 0.0);
	}
	// The digit in initial1 selects the second hyperparameter, the level. Its map is the identity,
	// so 0.3 arrives in the slot unchanged.
	zarn_tp *mb = build(MODEL_BASE + section("kumar", "u.txt", "logit", "initial1 = 0.3\n"));
	EXPECT_STREQ(mb->theta_tag_userscale[1], "quantile for kumar observations");
	EXPECT_STREQ(mb->theta_dir[1], "pos-parameter1");
	EXPECT_EQ(mb->theta_map[1], &map_identity);
	EXPECT_EQ(mb->data_sections[0].quantile_kumar[0][0], 0.3);

	// Through the dispatcher: GAMMA observation 1 with weight 2, mean e^x.
	mb = build(MODEL_BASE + section("gamma", "g.txt", "log"));
	// The default initial value 0 means precision exp(0) = 1, and weight 2 makes the shape a = 2.
	// The log link turns the predictor 0.2 into the mean exp(0.2).
	double x = 0.2, v = 0.0, a = 2.0, m = exp(0.2), y = 1.5;
	ASSERT_EQ(loglikelihood_zarn(&v, &x, 1, 1, NULL, mb), 0);
	EXPECT_NEAR(v, a * log(a / m) - lgamma(a) + (a - 1.0) * log(y) - a * y / m, 1e-13);
}

TEST_F(PositiveParse, FreeKumarLevelStopsAtTheJointPrior)
{
	// Building the model succeeds with a free level; the stop comes when extra evaluates the
	// prior. The order in theta is log precision first, then level.
	zarn_tp *mb = build(MODEL_BASE + section("kumar", "u.txt", "logit", "initial1 = 0.5\n"));
	ASSERT_EQ(mb->ntheta, 2);
	double theta[2] = {0.0, 0.5};
	EXPECT_EXIT(extra(theta, 2, mb), ::testing::ExitedWithCode(1), "Prior 'invalid' is used, but it is not ment to be.");

	// A fixed level is never evaluated.
	mb = build(MODEL_BASE + section("kumar", "u.txt", "logit", "initial1 = 0.5\nfixed1 = 1\n"));
	ASSERT_EQ(mb->ntheta, 1);
	EXPECT_TRUE(isfinite(extra(theta, 1, mb)));

	// The whole program with both fixed.
	program_result r = run(MODEL_BASE + section("kumar", "u.txt", "logit", "initial1 = 0.5\nfixed1 = 1\nfixed0 = 1\n"));
	EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
