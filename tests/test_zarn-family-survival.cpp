// The survival families and LOGGAMMAFRAILTY: each event term against
// quadrature of the observed-event density (conditioned on the truncation
// time), WEIBULL at shape 1 against EXPONENTIAL, event codes as the callback
// and the data check read them, the requests the families refuse (error 21),
// the frailty density, threads, the data check and a model file.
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

// theta feeds two different hyperparameters, because obs copies it into both the shape and the
// precision slots and each family reads its own.
struct family {
	const char *name;
	Pronvek_logl_tp *f;
	double x;			       // the linear predictor (lambda, identity link)
	double theta;			       // log alpha, or the log precision of LOGNORMAL
	double p_intern;		       // WEIBULLCURE
};

// Tests below pick entries by index: 0 is EXPONENTIAL, 1 WEIBULL and 4 WEIBULLCURE. New families
// therefore belong at the end, and the parameters of the last entry are repeated as literals in
// several expected values.
const family families[] = {
	{"exponential", loglikelihood_exp, 0.8, 0.0, 0.0},
	{"weibull", loglikelihood_weibull, 0.5, log(1.7), 0.0},
	{"loglogistic", loglikelihood_loglogistic, 1.3, log(2.5), 0.0},
	{"lognormal", loglikelihood_lognormal, 0.2, log(2.0), 0.0},
	{"weibullcure", loglikelihood_weibull_cure, 0.9, log(1.3), 0.4},
};

// One observation of the family with event e, truncation t, lower l, upper u
// and time y.
struct obs : ffix::section {
	// The column numbers 0 to 3 follow the order event, trunc, lower, upper; set() and the data
	// check test write to the same columns by number.
	obs(const family &F, double e, double t, double l, double u, double y) : ffix::section(F.f, y)
	{
		ds.event = column(0, e);
		ds.trunc = column(1, t);
		ds.lower = column(2, l);
		ds.upper = column(3, u);
		ds.survival_alpha_intern = zarn_theta_slots(F.theta);
		ds.gaussian_log_prec = zarn_theta_slots(F.theta);
		ds.p_intern = zarn_theta_slots(F.p_intern);
	}
	// Rewrites row 0 in place, so the pointers in ds stay valid. y is left alone.
	void set(double e, double t, double l, double u)
	{
		col[0][0] = e;
		col[1][0] = t;
		col[2][0] = l;
		col[3][0] = u;
	}
};

TEST(SurvivalFamilies, EventTermsAreIntegralsOfTheObservedDensity)
{
	const double INF = INFINITY;
	// The second pair lies above the median of LOGNORMAL, where its upper tail serves.
	const double bounds[][2] = {{1.1, 2.4}, {1.6, 3.5}};
	for (const family &F : families) {
		for (int k = 0; k < 4; k++) {
			// The low bit of k chooses the truncation time and k / 2 the pair of bounds, so k = 3
			// is t = 0.7 with (1.6, 3.5). Both lower bounds exceed 0.7, as a valid censored row
			// requires.
			double t = (k % 2 ? 0.7 : 0.0), l = bounds[k / 2][0], u = bounds[k / 2][1];
			obs s(F, 1.0, t, l, u, 0.0);
			// Event 1 gives the density conditioned on survival to t, so integrating it from t
			// gives 1 for a family in which failure is certain.
			double total = ffix::mass(s, F.x, t, INF);
			// The cured fraction is the mass that never fails.
			double cured = 1.0 - total;
			if (F.f == loglikelihood_weibull_cure) {
				double p = 1.0 / (1.0 + exp(-F.p_intern)), a = 1.3;
				double St = p + (1.0 - p) * exp(-F.x * pow(t, a));
				// p is the cured share and St the chance of surviving to t, so p / St is the share
				// that never fails among those still present at t. At t = 0 St is 1, and the total
				// is 1 - p, about 0.40.
				EXPECT_NEAR(total, 1.0 - p / St, 1e-9) << F.name << " t = " << t;
			} else {
				EXPECT_NEAR(total, 1.0, 1e-9) << F.name << " t = " << t;
			}

			const struct {
				int event;
				// Right censoring covers l to infinity, left censoring t to u, and interval
				// censoring l to u; a and b are those integration limits.
				double a, b;
			} terms[] = {{0, l, INF}, {2, t, u}, {3, l, u}};
			for (const auto &c : terms) {
				// The integral is taken while the event is still 1, since it needs the density.
				// The cured mass is added to the right-censored term only, because those who never
				// fail also survive past l.
				double want = ffix::mass(s, F.x, c.a, c.b) + (c.event == 0 ? cured : 0.0);
				s.set(c.event, t, l, u);
				EXPECT_NEAR(exp(s.eval(F.x)), want, 1e-9) << F.name << " t = " << t << " event " << c.event;
				// Back to event 1, or the next integral would run over a censored term, which is
				// not a density in y.
				s.set(1.0, t, l, u);
			}
		}
	}
}

TEST(SurvivalFamilies, KnownValuesAndShapeOne)
{
	// EXPONENTIAL at t = 0: -lambda l and log lambda - lambda y.
	obs e(families[0], 0.0, 0.0, 1.5, 3.0, 2.0);
	EXPECT_NEAR(e.eval(0.8), -0.8 * 1.5, 1e-15);
	e.set(1.0, 0.0, 1.5, 3.0);
	EXPECT_NEAR(e.eval(0.8), log(0.8) - 0.8 * 2.0, 1e-15);

	// WEIBULL with alpha = 1 gives the EXPONENTIAL terms, also at y = 0.
	family w1 = families[1];
	w1.theta = 0.0;
	for (int ev = 0; ev < 4; ev++) {
		// At y = 0 the Weibull term (alpha - 1) log y is 0 times minus infinity, which would be
		// NaN if it were multiplied out; the finite check guards this for event 1, the one event
		// that uses y.
		for (double y : {0.0, 1.9}) {
			obs a(families[0], ev, 0.7, 1.1, 2.4, y), b(w1, ev, 0.7, 1.1, 2.4, y);
			EXPECT_NEAR(a.eval(0.6), b.eval(0.6), 1e-14) << ev << " " << y;
			EXPECT_TRUE(isfinite(a.eval(0.6))) << ev;
		}
	}

	// The event code is truncated toward zero: 1.7 is event 1.
	for (const family &F : families) {
		obs a(F, 1.0, 0.3, 1.1, 2.4, 1.6), b(F, 1.7, 0.3, 1.1, 2.4, 1.6);
		EXPECT_EQ(a.eval(F.x), b.eval(F.x)) << F.name;
	}

	// lower = upper: a zero probability; WEIBULLCURE with l far out: log p - log S(t).
	obs z(families[1], 3.0, 0.0, 1.2, 1.2, 0.0);
	// The interval has no width, so its probability is 0 and the log is minus infinity rather than
	// NaN or an error.
	EXPECT_EQ(z.eval(0.5), -INFINITY);
	obs c(families[4], 0.0, 0.7, 1e3, 1e3, 0.0);
	double p = 1.0 / (1.0 + exp(-0.4)), St = p + (1.0 - p) * exp(-0.9 * pow(0.7, 1.3));
	// At l = 1000 the uncured survival underflows to 0 and S(l) is exactly p; dividing by S(0.7)
	// conditions on the truncation time.
	EXPECT_NEAR(c.eval(0.9), log(p) - log(St), 1e-14);
}

TEST(SurvivalFamilies, CapabilityAndRefusedRequests)
{
	for (const family &F : families) {
		obs s(F, 1.0, 0.0, 1.0, 2.0, 1.5);
		double v = 7.0, x = F.x;
		// A count of 0 asks for capabilities. The answer 0 offers no distribution function, and
		// the request for it with -1 is refused below.
		EXPECT_EQ(F.f(&v, &x, 0, 0, NULL, &s.ds), 0) << F.name;
		EXPECT_EQ(v, 7.0);

		captured_errors errors;
		EXPECT_EQ(F.f(&v, &x, -1, 0, NULL, &s.ds), 21) << F.name;
		s.set(4.0, 0.0, 1.0, 2.0);
		// Codes 4 and -1 are outside 0 to 3, so an ordinary evaluation is refused as well. With
		// the -1 request above that makes three errors, and v must hold its 7.0 through them.
		EXPECT_EQ(F.f(&v, &x, 1, 0, NULL, &s.ds), 21) << F.name;
		s.set(-1.0, 0.0, 1.0, 2.0);
		EXPECT_EQ(F.f(&v, &x, 1, 0, NULL, &s.ds), 21) << F.name;
		ASSERT_EQ(errors.count(), 3);
		EXPECT_EQ(errors.last_code(), 21);
		EXPECT_EQ(errors.last_msg(), "Condition `0 == 1' is not TRUE");
		EXPECT_EQ(v, 7.0);
	}
}

TEST(SurvivalFamilies, LogGammaFrailty)
{
	ffix::section s(loglikelihood_loggamma_frailty, 123.0);
	s.ds.loggamma_frailty_log_prec = zarn_theta_slots(0.0);
	// With kappa = 1 and x = 0 the log density kappa log kappa - lgamma(kappa) + kappa x - kappa
	// e^x leaves just -1. The y of 123 has no part in it.
	EXPECT_NEAR(s.eval(0.0), -1.0, 1e-15);

	// The density of x when e^x ~ Gamma(kappa, kappa); no offset enters.
	s.offset[0] = 5.0;
	for (double kappa : {0.4, 1.0, 3.0, 20.0}) {
		s.ds.loggamma_frailty_log_prec[0][0] = log(kappa);
		// The integral runs over the predictor x and not over y, because this family is a density
		// for the frailty itself. The offset of 5 stays set, so an offset that leaked in would
		// upset the pointwise comparison below.
		double total = ffix::integrate([&](double x) { return exp(s.eval(x)); }, -INFINITY, INFINITY);
		EXPECT_NEAR(total, 1.0, 1e-9) << kappa;
		double x = 0.3;
		EXPECT_NEAR(s.eval(x), kappa * log(kappa) - lgamma(kappa) + kappa * x - kappa * exp(x), 1e-12) << kappa;
	}

	double v = 7.0, x = 0.0;
	EXPECT_EQ(loglikelihood_loggamma_frailty(&v, &x, 0, 0, NULL, &s.ds), 0);
	captured_errors errors;
	EXPECT_EQ(loglikelihood_loggamma_frailty(&v, &x, -1, 0, NULL, &s.ds), 21);
	EXPECT_EQ(errors.last_code(), 21);
	EXPECT_EQ(v, 7.0);
}

TEST(SurvivalFamilies, FourThreadsGiveSingleThreadValues)
{
	ffix::thread_slots slots(-0.3, 0.2);
	for (const family &F : families) {
		// Event 3 is used because it needs the survival function at the truncation time and at
		// both bounds.
		obs s(F, 3.0, 0.5, 1.0, 2.5, 0.0);
		// Both hyperparameter pointers share the slots, so the families with a shape and the one
		// with a precision each see values that differ by thread.
		s.ds.survival_alpha_intern = s.ds.gaussian_log_prec = slots.slots;
		ffix::expect_threads_agree(s, F.x);
	}
}

// ---------------------------------------------------------------------------
// Data check

TEST(SurvivalFamiliesDeathTest, DataCheck)
{
	const char *neg = "every time must be >= 0", *inf = "every time must be finite",
		   *ev = "the event must be 0 \\(right\\)";
	// Some rows break two rules at once, which pins the order of the checks: upper = -1 for event
	// 2 also lies before trunc, yet the message must name the negative time. The row with y = -1
	// is refused although event 0 makes no use of y.
	const struct {
		const char *label;
		double e, t, l, u, y;
		const char *rule;		       // the rule the message names
	} bad[] = {
		{"negative trunc", 1, -0.1, 0, 0, 1, neg},
		{"negative lower", 0, 0, -1, 0, 1, neg},
		{"negative upper", 2, 0, 0, -1, 1, neg},
		{"negative y", 0, 0, 1, 1, -1, neg},
		{"right censored before trunc", 0, 2, 1, 3, 1, "a right-censored time needs trunc <= lower"},
		{"observed before trunc", 1, 2, 0, 0, 1, "an observed time needs y >= trunc"},
		{"left censored before trunc", 2, 2, 0, 1, 1, "a left-censored time needs trunc <= upper"},
		{"interval before trunc", 3, 2, 1, 3, 1, "an interval-censored time needs trunc <= lower <= upper"},
		{"interval reversed", 3, 0, 3, 1, 1, "an interval-censored time needs trunc <= lower <= upper"},
		{"event 4", 4, 0, 1, 2, 1, ev},
		{"event -1", -1, 0, 1, 2, 1, ev},
		{"NaN event", NAN, 0, 1, 2, 1, ev},
		{"NaN upper", 0, 0, 1, NAN, 1, inf},
		{"infinite y", 1, 0, 0, 0, INFINITY, inf},
	};
	for (const auto &c : bad) {
		// Row 0 stays valid and the bad values go into row 1, so the index in the message shows
		// that the check goes past the first row.
		obs s(families[0], 1.0, 0.0, 1.0, 2.0, 1.0);
		s.col[0][1] = c.e;
		s.col[1][1] = c.t;
		s.col[2][1] = c.l;
		s.col[3][1] = c.u;
		s.y[1] = c.y;
		EXPECT_EXIT(zarn_check_survival(&s.ds, "surv", 2), ::testing::ExitedWithCode(1),
			    "surv: survival data\\[1\\]: " + std::string(c.rule) +
				    "(.|\n)*surv: ps survival data\\[1\\] \\(event,trunc,lower,upper,y\\) = ")
		    << c.label;
		// Once d[1] is 0 the same bad row must pass. The call is not wrapped in EXPECT_EXIT, so a
		// refusal here would end the whole test program.
		s.d[1] = 0.0;
		zarn_check_survival(&s.ds, "surv", 2);
	}

	obs s(families[0], 1.0, 0.0, 1.0, 2.0, 1.0);
	// 3.8 truncates to event 3 and is printed as 3 in the message; the row is void because upper
	// 0.9 is below lower 1.
	s.set(3.8, 0.5, 1.0, 0.9);
	s.y[0] = 2.0;
	EXPECT_EXIT(zarn_check_survival(&s.ds, "surv", 1), ::testing::ExitedWithCode(1),
		    "surv: ps survival data\\[0\\] \\(event,trunc,lower,upper,y\\) = \\(3,0.5,1,0.9,2\\) is void");

	// Edges that pass: event 1.7, lower = upper, y = t, event -0.5 (truncates to 0).
	const double good[][5] = {{1.7, 0.5, 0, 0, 0.5}, {3, 0.5, 1, 1, 0}, {-0.5, 0, 1, 1, 0}, {2, 0, 0, 0, 0}};
	for (const auto &g : good) {
		obs ok(families[0], g[0], g[1], g[2], g[3], g[4]);
		zarn_check_survival(&ok.ds, "surv", 2);
	}
}

// ---------------------------------------------------------------------------
// Model files

class SurvivalParse : public ModelBuild {
protected:
	void SetUp() override
	{
		ModelBuild::SetUp();
		// The columns are row, event, trunc, lower, upper and y. The three rows are observed,
		// right-censored and interval-censored; in bad.txt, row 1 is left-censored at 0.2, before
		// its truncation time 0.5.
		write_text(dir + "/s.txt", "0 1 0 0 0 1.5\n1 0 0.2 2 0 0\n2 3 0 1 3 0\n");
		write_text(dir + "/bad.txt", "0 1 0 0 0 1.5\n1 2 0.5 0 0.2 0\n");
		write_text(dir + "/f.txt", "0 0\n1 0\n");
	}
	static std::string section(const std::string &lik, const std::string &file, const std::string &keys = "")
	{
		// The log link makes lambda = e^x here, whereas the callback tests above pass lambda
		// directly.
		return ffix::data_section("surv", lik, file, "link.model = log\n" + keys);
	}
};

TEST_F(SurvivalParse, HyperparametersAndDispatch)
{
	zarn_tp *mb = build(MODEL_BASE + section("weibull.cure", "s.txt", "initial0 = 0.25\n"));
	zarn_data_section_tp *ds = &mb->data_sections[0];
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_EQ(ds->data_ntheta, 2);
	EXPECT_STREQ(mb->theta_tag[0], "alpha_intern for ps");
	EXPECT_STREQ(mb->theta_tag_userscale[0], "alpha parameter for ps");
	EXPECT_STREQ(mb->theta_dir[0], "surv-parameter0");
	EXPECT_STREQ(mb->theta_tag[1], "p.intern for ps");
	EXPECT_STREQ(mb->theta_dir[1], "surv-parameter1");
	EXPECT_EQ(mb->theta_map[0], &map_alpha_weibull_cure);
	EXPECT_EQ(mb->theta_map[1], &map_p_weibull_cure);
	EXPECT_EQ(ds->survival_alpha_intern[0][0], 0.25);
	EXPECT_EQ(ds->p_intern[0][0], 1.0);
	// theta holds the same pointer as the section, so a change through one is seen by the other
	// and the callback needs no copying.
	EXPECT_EQ(mb->theta[0], ds->survival_alpha_intern);

	// Observation 0, event 1 at y = 1.5, lambda = e^x.
	double x = 0.1, v = 0.0, a = exp(0.25), p = 1.0 / (1.0 + exp(-1.0)), lam = exp(0.1);
	ASSERT_EQ(loglikelihood_zarn(&v, &x, 1, 0, NULL, mb), 0);
	// Row 0 has trunc = 0, so nothing is divided out for truncation. The last term equals log(1 -
	// p), since 1 + p / (1 - p) = 1 / (1 - p): a failure can only come from the uncured share.
	EXPECT_NEAR(v, (a - 1.0) * log(1.5) + log(lam) + log(a) - lam * pow(1.5, a) - log(1.0 + p / (1.0 - p)), 1e-13);

	const struct {
		const char *lik;
		int ntheta;
		const char *tag;
		const char *dir;
		double initial;
	} cases[] = {
		{"exponential", 0, NULL, NULL, 0.0},
		{"weibull", 1, "alpha_intern for weibull", "surv-parameter", 0.0},
		{"loglogistic", 1, "alpha parameter for loglogistic", "surv-parameter", 0.0},
		{"lognormal", 1, "precision for the lognormal observations", "surv-parameter", 4.0},
	};
	for (const auto &c : cases) {
		mb = build(MODEL_BASE + section(c.lik, "s.txt"));
		ASSERT_EQ(mb->ntheta, c.ntheta) << c.lik;
		// EXPONENTIAL has no hyperparameter, so its NULL tag and folder must not be read; the
		// count is its whole check.
		if (c.ntheta) {
			// The table lists the user-scale tag for two of the families and the internal one for
			// weibull, hence the choice by name.
			std::string tag = (std::string(c.lik) == "loglogistic" || std::string(c.lik) == "lognormal"
					   ? mb->theta_tag_userscale[0] : mb->theta_tag[0]);
			EXPECT_EQ(tag, c.tag);
			EXPECT_STREQ(mb->theta_dir[0], c.dir);
			EXPECT_EQ(mb->theta[0][0][0], c.initial) << c.lik;
		}
	}

	mb = build(MODEL_BASE + section("loggammafrailty", "f.txt"));
	ASSERT_EQ(mb->ntheta, 1);
	EXPECT_STREQ(mb->theta_tag[0], "log precision for the gamma frailty");
	EXPECT_EQ(mb->theta[0][0][0], 4.0);
}

TEST_F(SurvivalParse, InvalidDataStops)
{
	// The refusal ends the process, so the program is run as a child and its status and error text
	// are examined.
	program_result r = run(MODEL_BASE + section("exponential", "bad.txt"));
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("surv: ps survival data[1] (event,trunc,lower,upper,y) = (2,0.5,0,0.2,0) is void"),
		  std::string::npos)
	    << r.err;
}

} // namespace
