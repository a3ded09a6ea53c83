// SKEWNORMAL, SKEWNORMAL2 and GEV: normalisation and GEV's distribution
// function against quadrature, SKEWNORMAL2 against the skew-normal whose
// delta is solved by bisection from its skewness, the Gaussian case, GEV
// beyond its support, capabilities, threads, data checks and model files.
#include <float.h>
#include <math.h>
#include <omp.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-errors.h"
#include "family-fixture.h"
#include "model-build.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

namespace {

// log((1 + r) / (1 - r)): the internal value of r in (-1, 1).
double rho_intern(double r)
{
	// The ends are excluded because r = 1 divides by zero and r = -1 takes the log of zero. r = 0
	// maps to exactly 0, and r = 0.5 maps to log 3.
	return log((1.0 + r) / (1.0 - r));
}

// The shape is passed on its internal, unbounded scale, so a test that means a particular alpha
// has to work it out from shape_max: with the default 5, an internal 0.8 is alpha = 1.9.
struct sn_obs : ffix::section {
	sn_obs(double y, double log_tau, double w, double shape_intern, double shape_max = 5.0)
	    : ffix::section(loglikelihood_skew_normal, y)
	{
		ds.skew_normal_weight = column(0, w);
		ds.skew_normal_log_prec = zarn_theta_slots(log_tau);
		ds.skew_normal_shape_intern = zarn_theta_slots(shape_intern);
		ds.skew_normal_shape_max = shape_max;
	}
};

// Unlike sn_obs, this takes the skewness itself and converts it here, so the argument must lie
// strictly between -1 and 1.
struct sn2_obs : ffix::section {
	sn2_obs(double y, double log_tau, double w, double skewness) : ffix::section(loglikelihood_skew_normal2, y)
	{
		ds.skew_normal2_weight = column(0, w);
		ds.skew_normal2_log_prec = zarn_theta_slots(log_tau);
		ds.skew_normal2_skewness_intern = zarn_theta_slots(rho_intern(skewness));
	}
};

// xi is given on the user scale and stored divided by the scale, so xi = 0.2 with scale 0.01 is
// stored as 20. The scale must be set to the same value in gev_scale_xi, or the callback would
// work with another xi.
struct gev_obs : ffix::section {
	gev_obs(double y, double log_tau, double w, double xi, double scale = 0.01) : ffix::section(loglikelihood_gev, y)
	{
		ds.gev_weight = column(0, w);
		ds.gev_log_prec = zarn_theta_slots(log_tau);
		ds.gev_scale_xi = scale;
		ds.gev_xi_intern = zarn_theta_slots(xi / scale);
	}
};

TEST(SkewFamilies, DensitiesIntegrateToOne)
{
	for (double shape : {-1.5, 0.0, 0.8}) {
		sn_obs s(0.0, log(2.0), 0.7, shape);
		EXPECT_NEAR(ffix::mass(s, 0.4, -INFINITY, INFINITY), 1.0, 1e-8) << "SN " << shape;
	}
	// No skew-normal has a skewness above about 0.995, so 0.999 asks for more than the family can
	// reach; the density must integrate to one there as well.
	for (double g : {-0.9, -0.3, 0.0, 0.3, 0.9, 0.999}) {
		sn2_obs s(0.0, log(0.5), 1.5, g);
		EXPECT_NEAR(ffix::mass(s, -0.3, -INFINITY, INFINITY), 1.0, 1e-8) << "SN2 " << g;
	}
	for (double xi : {-0.2, 0.0, 0.2}) {
		gev_obs s(0.0, log(1.5), 2.0, xi);
		double mu = 0.6;
		EXPECT_NEAR(ffix::mass(s, mu, -INFINITY, INFINITY), 1.0, 1e-8) << "GEV " << xi;
		for (double y : {-1.0, 0.2, 0.9, 3.0}) {
			s.y[0] = y;
			// A count of -1 asks the callback for the distribution function at the current y,
			// which is compared with the integral of the density up to that y.
			EXPECT_NEAR(s.eval(mu, -1), ffix::mass(s, mu, -INFINITY, y), 1e-8) << "GEV " << xi << " y " << y;
		}
	}
}

// gamma(delta) of the skew-normal, increasing in delta on [0, 1).
double skewness_of(double delta)
{
	// b is the mean of the standard skew-normal and 1 - b * b its variance. b * b stays below 2 /
	// pi, so the denominator cannot vanish; at delta = 1 the result is about 0.995, which leaves
	// room for the 0.9 used below.
	double b = delta * sqrt(2.0 / M_PI);
	return 0.5 * (4.0 - M_PI) * b * b * b / pow(1.0 - b * b, 1.5);
}

TEST(SkewFamilies, SkewNormal2IsTheSkewNormalOfItsMoments)
{
	for (double g : {-0.9, -0.3, 0.3, 0.9}) {
		double lo = 0.0, hi = 1.0;
		// Bisection runs on |g|, since skewness_of is used on [0, 1] only. 200 halvings of a unit
		// interval go past double precision, so the solved delta adds no error worth noting to the
		// 1e-10 comparison.
		for (int it = 0; it < 200; it++) {
			double mid = 0.5 * (lo + hi);
			(skewness_of(mid) < fabs(g) ? lo : hi) = mid;
		}
		// The sign lost by fabs(g) is put back here; the skewness is odd in delta, so a negative g
		// needs the mirrored delta.
		double delta = (g < 0 ? -1.0 : 1.0) * 0.5 * (lo + hi);
		double w = 1.5, tau = 0.8, sigma = 1.0 / sqrt(w * tau);
		// omega is larger than sigma because skewing shrinks the variance by 1 - 2 delta^2 / pi;
		// dividing it out gives the observation variance 1 / (w tau). The location xi below is
		// shifted in the same way, so that the mean is mu.
		double omega = sigma / sqrt(1.0 - 2.0 * delta * delta / M_PI);
		double alpha = delta / sqrt(1.0 - delta * delta);
		sn2_obs s(0.0, log(tau), w, g);
		for (double mu : {-1.0, 0.5}) {
			double xi = mu - omega * delta * sqrt(2.0 / M_PI);
			for (double y : {-2.0, 0.1, 0.7, 2.5}) {
				s.y[0] = y;
				double z = (y - xi) / omega;
				double want = log(2.0) - log(omega) - 0.5 * log(2.0 * M_PI) - 0.5 * z * z + zarn_log_Phi_fast(alpha * z);
				EXPECT_NEAR(s.eval(mu), want, 1e-10) << g << " mu " << mu << " y " << y;
			}
		}
	}
}

TEST(SkewFamilies, ShapeZeroIsGaussian)
{
	for (double w : {0.5, 2.0}) {
		double tau = 3.0, want = -0.9189385332046728 + 0.5 * log(w * tau);
		sn_obs a(1.1, log(tau), w, 0.0);
		sn2_obs b(1.1, log(tau), w, 0.0);
		EXPECT_NEAR(a.eval(1.1), want, 1e-15);
		EXPECT_NEAR(b.eval(1.1), want, 1e-15);
		// At y = 1.1 the residual is zero and only the normalising term is tested. Moving the
		// predictor to 0.1 makes the residual 1, which takes off w tau / 2: 3 for w = 2 and tau =
		// 3.
		EXPECT_NEAR(b.eval(0.1), want - 0.5 * w * tau, 1e-14);
	}
	// The shape alpha = shape_max * (2 e^x / (1 + e^x) - 1) is bounded by shape_max.
	sn_obs s(0.3, 0.0, 1.0, 40.0, 3.0);
	// An internal shape of 40 is so large that alpha equals the bound 3 to double precision. The
	// residual is 0.3 at unit precision, which gives the quadratic term 0.3^2 / 2 = 0.045.
	EXPECT_NEAR(s.eval(0.0), zarn_log_Phi_fast(3.0 * 0.3) - 0.2257913526447274 - 0.045, 1e-12);
	// Near the largest skewness the value stays finite.
	sn2_obs e(0.3, 0.0, 1.0, 0.999999);
	EXPECT_TRUE(isfinite(e.eval(0.0)));
}

TEST(SkewFamilies, GevBeyondTheSupport)
{
	// xi = 0.2, e = 1, mu = 0: the support is y > -5.
	gev_obs s(0.0, 0.0, 1.0, 0.2);
	// lb solves 1 + xi y = eps for xi = 0.2. It sits a hair above -5, so that points on either
	// side of it test the switch from the exact density to its continuation.
	const double eps = 2.220446049250313e-16, lb = -(1.0 - eps) / 0.2;
	s.y[0] = lb + 1e-9;
	double inside = s.eval(0.0);
	s.y[0] = lb - 1e-12;
	double outside = s.eval(0.0);
	EXPECT_TRUE(isfinite(outside));
	// With t = 1 + xi y, the term t^(-5) is about 3e48 just inside and 2e78 once t is held at eps,
	// so the value must drop when the support is left.
	EXPECT_LE(outside, inside);
	s.y[0] = lb - 1.0;
	double far = s.eval(0.0);
	// Beyond the bound the value falls by 1e6 times the squared distance in t. One unit of y is
	// 0.2 in t, a drop of 40000.
	EXPECT_NEAR(far, outside - 1e6 * 0.2 * 0.2, 1.0);
	EXPECT_EQ(s.eval(0.0, -1), 0.0);

	// Continuous at the boundary t = eps, where the value is
	// log e - (1/xi + 1) log eps - eps^(-1/xi) (xi < 0: the support is y < 5).
	gev_obs n(0.0, 0.0, 1.0, -0.2);
	// For xi = -0.2 the edge value is only about -144, so here the quadratic penalty can be seen
	// in the result: 1e-6 past the end costs 4e-8, well above the 1e-9 tolerance.
	double edge = -(1.0 / -0.2 + 1.0) * log(eps) - pow(eps, 5.0);
	n.y[0] = 5.0;
	EXPECT_NEAR(n.eval(0.0), edge, 1e-9);
	n.y[0] = 5.0 + 1e-6;
	EXPECT_NEAR(n.eval(0.0), edge - 1e6 * 0.2e-6 * 0.2e-6, 1e-9);
	n.y[0] = 5.0 - 1e-6;
	// Just inside, t is 0.2e-6 and the ordinary density applies; its value, about -62, is far
	// above the edge value because log t enters with factor 4.
	EXPECT_NEAR(n.eval(0.0), 4.0 * log(0.2e-6) - pow(0.2e-6, 5.0), 1e-6);
	n.y[0] = 5.1;
	EXPECT_EQ(n.eval(0.0, -1), 1.0);
	s.y[0] = lb - 1e-12;
	// The tolerance is relative because the expected value is of order 1e78, where an absolute one
	// would mean nothing.
	EXPECT_NEAR(s.eval(0.0), -(5.0 + 1.0) * log(eps) - pow(eps, -5.0), 1e-6 * pow(eps, -5.0));

	// xi = 0.01: eps^-100 overflows; the value is -DBL_MAX, never -inf.
	gev_obs t(0.0, 0.0, 1.0, 0.01);
	// Overflow starts before the support ends: y = -99.95 gives t = 5e-4, and t^(-100) is already
	// about 1e330. The last two points lie outside the support at -100.
	for (double y : {-99.95, -99.99, -100.0, -101.0, -1e6}) {
		t.y[0] = y;
		EXPECT_EQ(t.eval(0.0), -DBL_MAX) << y;
	}
	t.y[0] = -99.0;
	// Here t = 0.01 and t^(-100) = 1e200, which still fits a double, so the true value is expected
	// and not the clamp.
	EXPECT_NEAR(t.eval(0.0), -1e200, 1e188);
}

TEST(SkewFamilies, GevGumbelLimit)
{
	// The general form divides by xi, so xi = 0 is tested against the limiting Gumbel formula. The
	// neighbour at 1e-9 shows that the distribution function does not jump as xi approaches zero.
	gev_obs g(0.0, log(2.0), 1.0, 0.0), near(0.0, log(2.0), 1.0, 1e-9);
	double e = sqrt(2.0);
	for (double y : {-2.0, 0.3, 4.0}) {
		g.y[0] = near.y[0] = y;
		double u = -(y - 0.1) * e;
		EXPECT_NEAR(g.eval(0.1), log(e) + u - exp(u), 1e-14) << y;
		EXPECT_NEAR(g.eval(0.1, -1), exp(-exp(u)), 1e-15) << y;
		EXPECT_NEAR(near.eval(0.1, -1), g.eval(0.1, -1), 1e-7) << y;
	}
}

TEST(SkewFamilies, CapabilitiesRefusalsAndThreads)
{
	sn_obs a(0.0, 0.0, 1.0, 0.0);
	sn2_obs b(0.0, 0.0, 1.0, 0.2);
	gev_obs c(0.0, 0.0, 1.0, 0.1);
	double v = 5.0, x = 0.0;
	// A count of 0 is a query: the return value holds capability flags. Flags of 0 go with the
	// refusal of the distribution function (-1) tested below. v keeps its 5.0 through the queries
	// and the refused calls.
	EXPECT_EQ(loglikelihood_skew_normal(&v, &x, 0, 0, NULL, &a.ds), 0);
	EXPECT_EQ(loglikelihood_skew_normal2(&v, &x, 0, 0, NULL, &b.ds), 0);
	EXPECT_EQ(loglikelihood_gev(&v, &x, 0, 0, NULL, &c.ds), PRONVEK_LOGL_CDF_EXACT);
	{
		captured_errors errors;
		EXPECT_EQ(loglikelihood_skew_normal(&v, &x, -1, 0, NULL, &a.ds), 21);
		EXPECT_EQ(loglikelihood_skew_normal2(&v, &x, -1, 0, NULL, &b.ds), 21);
		EXPECT_EQ(errors.codes(), (std::vector<int>{21, 21}));
	}
	EXPECT_EQ(v, 5.0);

	ffix::thread_slots slots(-0.4, 0.3);
	// One set of slots replaces a different hyperparameter in each family, namely the precision,
	// the skewness and xi, so reading another thread's slot would show in any of the three.
	a.ds.skew_normal_log_prec = b.ds.skew_normal2_skewness_intern = c.ds.gev_xi_intern = slots.slots;
	for (ffix::section *s : {(ffix::section *) &a, (ffix::section *) &b, (ffix::section *) &c}) {
		s->y[0] = 0.8;
		ffix::expect_threads_agree(*s, 0.2);
	}
}

TEST(SkewFamiliesDeathTest, DataChecks)
{
	const struct {
		Pronvek_logl_tp *f;
		zarn_data_check_tp *check;
		const char *msg;
	} cases[] = {
		{loglikelihood_skew_normal, zarn_check_skew_normal, "obs: Skewnormal weight\\[1\\] = 0 is void"},
		{loglikelihood_skew_normal2, zarn_check_skew_normal2, "obs: Skewnormal2 weight\\[1\\] = 0 is void"},
		{loglikelihood_gev, zarn_check_gev, "obs: GEV weight\\[1\\] = 0 is void"},
	};
	for (const auto &c : cases) {
		ffix::section s(c.f, 1.0);
		// The three weight pointers share one column, so a single loop body serves each check
		// whichever pointer it reads.
		s.ds.skew_normal_weight = s.ds.skew_normal2_weight = s.ds.gev_weight = s.column(0, 1.0);
		c.check(&s.ds, "obs", 2);
		s.col[0][1] = 0.0;
		EXPECT_EXIT(c.check(&s.ds, "obs", 2), ::testing::ExitedWithCode(1), c.msg);
		s.col[0][1] = 1.0;
		s.y[1] = NAN;
		EXPECT_EXIT(c.check(&s.ds, "obs", 2), ::testing::ExitedWithCode(1), "y\\[1\\] = nan is void");
		// With d[1] = 0 the row counts as unobserved and its NaN must be ignored. This call is
		// made outside EXPECT_EXIT, so a wrong refusal would end the test program.
		s.d[1] = 0.0;
		c.check(&s.ds, "obs", 2);
	}
}

// ---------------------------------------------------------------------------
// Model files

class SkewParse : public ModelBuild {
protected:
	void SetUp() override
	{
		ModelBuild::SetUp();
		write_text(dir + "/d.txt", "0 1 0.5\n1 2 -0.3\n");
		// The rows of g.txt are 2 and 3, so a second data section built on it does not overlap the
		// rows 0 and 1 of d.txt.
		write_text(dir + "/g.txt", "2 1 0.5\n3 1 0.1\n");
	}
	static std::string section(const std::string &lik, const std::string &keys = "")
	{
		return ffix::data_section("sk", lik, "d.txt", "link.model = identity\n" + keys);
	}
};

TEST_F(SkewParse, ShapeBound)
{
	// The sign of the bound is dropped, and snshapemax wins over sn.shape.max when both keys are
	// present.
	const struct {
		const char *keys;
		double max;
	} cases[] = {
		{"", 5.0}, {"sn.shape.max = -3\n", 3.0}, {"sn.shape.max = 2\nsnshapemax = 7\n", 7.0}, {"snshapemax = -1.5\n", 1.5},
	};
	for (const auto &c : cases) {
		zarn_tp *mb = build(MODEL_BASE + section("sn", c.keys));
		EXPECT_EQ(mb->data_sections[0].skew_normal_shape_max, c.max) << c.keys;
	}
	zarn_tp *mb = build(MODEL_BASE + section("skew_normal", "fixed0 = 1\n"));
	// Fixing the precision takes it out of theta, so the shape moves to position 0 but keeps its
	// folder name with parameter1.
	ASSERT_EQ(mb->ntheta, 1);
	EXPECT_STREQ(mb->theta_tag[0], "intern shape parameter for skew-normal observations");
	EXPECT_STREQ(mb->theta_dir[0], "sk-parameter1");
	EXPECT_EQ(mb->theta_map[0], &map_rho);
	EXPECT_EQ(mb->data_sections[0].skew_normal_log_prec[0][0], 0.0);

	mb = build(MODEL_BASE + section("sn2"));
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_tag_userscale[0], "precision for skew-normal observations");
	EXPECT_STREQ(mb->theta_tag_userscale[1], "skewness for skew-normal observations");
	EXPECT_EQ(mb->theta[0][0][0], 0.0);
}

TEST_F(SkewParse, GevShapeScale)
{
	zarn_tp *mb = build(MODEL_BASE + section("gev", "initial1 = 0.1\n"));
	zarn_data_section_tp *ds = &mb->data_sections[0];
	EXPECT_EQ(ds->gev_scale_xi, 0.01);
	ASSERT_EQ(mb->ntheta, 2);
	// The initial value in the file is xi on the user scale and is divided by gev.scale.xi: 0.1 /
	// 0.01 = 10. The map below multiplies back.
	EXPECT_DOUBLE_EQ(ds->gev_xi_intern[0][0], 10.0);
	EXPECT_EQ(ds->gev_log_prec[0][0], 0.0);
	EXPECT_STREQ(mb->theta_tag[1], "intern shape-parameter for gev-observations");
	EXPECT_STREQ(mb->theta_dir[1], "sk-parameter1");
	EXPECT_EQ(mb->theta_map[1], &map_identity_scale);
	EXPECT_DOUBLE_EQ(mb->theta_map[1](10.0, ZARN_MAP_FORWARD, mb->theta_map_arg[1]), 0.1);

	// A MODE value is internal already; the map argument survives more sections.
	mb = build("[m]\ntype = mode\ntheta = 0.5 7\n" + MODEL_BASE + section("gev", "initial1 = 0.1\ngev.scale.xi = 0.5\n") +
		   ffix::data_section("g2", "gaussian", "g.txt", "link.model = identity\nfixed = 1\n"));
	EXPECT_EQ(mb->data_sections[0].gev_xi_intern[0][0], 7.0);
	EXPECT_EQ(mb->data_sections[0].gev_log_prec[0][0], 0.5);
	// The 7 from the mode section is stored without division by the scale, and the map turns it
	// into 7 * 0.5 = 3.5. The second section is there so that the map argument of the first has to
	// stay valid after another one is parsed.
	EXPECT_DOUBLE_EQ(mb->theta_map[1](7.0, ZARN_MAP_FORWARD, mb->theta_map_arg[1]), 3.5);

	for (const char *bad : {"gev.scale.xi = 0\n", "gev.scale.xi = -0.1\n"}) {
		program_result r = run(MODEL_BASE + section("gev", bad));
		EXPECT_EQ(r.status, 1) << bad;
		EXPECT_NE(r.err.find("zarn_parse_data: section [sk]: gev.scale.xi = "), std::string::npos) << r.err;
	}
}

} // namespace
