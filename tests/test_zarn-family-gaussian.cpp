// GAUSSIAN and LOGISTIC: values at known points, normalisation and the
// distribution function against quadrature of the density, the capability
// answer, per-thread hyperparameters, links with covariates, the Gaussian mix
// against its closed form, and the data checks.
#include <float.h>
#include <math.h>
#include <omp.h>

#include <string>
#include <vector>

#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include "dravlon_fixtures.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

namespace {

// One observation (index 0) of a family with the identity link and no offset.
struct section {
	// Points into this object's own arrays once constructed, so a copied section would still read
	// the y, w, d and offset of the one it was copied from.
	zarn_data_section_tp ds = {};
	double y[2], w[2], d[2] = {1.0, 1.0}, offset[2] = {0.0, 0.0};

	// Both rows get the same y and weight, so a test that needs row 1 to differ overwrites it
	// afterwards. Any id other than 1 selects the logistic family.
	section(int id, double yv, double wv, double theta)
	{
		y[0] = y[1] = yv;
		w[0] = w[1] = wv;
		ds.data_id = id;
		ds.y = y;
		ds.d = d;
		ds.offset = offset;
		ds.predictor_invlinkfunc = link_identity;
		double **slots = zarn_theta_slots(theta);
		if (id == 1) {
			ds.gaussian_weight = w;
			ds.gaussian_log_prec = slots;
			ds.loglikelihood = loglikelihood_gaussian;
		} else {
			ds.logistic_weight = w;
			ds.logistic_log_prec = slots;
			ds.loglikelihood = loglikelihood_logistic;
		}
	}
	// Evaluates row 0 at a single predictor value. The sign of m picks the quantity: 1 gives the
	// log density at y[0], -1 the distribution function there. v starts at zero so a failed call
	// still returns a defined number.
	double eval(double x, int m = 1)
	{
		double v = 0.0;
		EXPECT_EQ(ds.loglikelihood(&v, &x, m, 0, NULL, &ds), 0);
		return v;
	}
};

TEST(GaussianFamily, ValuesAtKnownPoints)
{
	section g(1, 1.3, 1.0, 0.0);
	// With y at the mean and unit precision only the constant -log(2 pi)/2 remains. Moving x to
	// 0.3 makes the residual 1 and takes off a further 0.5.
	EXPECT_NEAR(g.eval(1.3), -0.9189385332046728, 1e-15);
	EXPECT_NEAR(g.eval(1.3, -1), 0.5, 1e-15);
	EXPECT_NEAR(g.eval(0.3), -0.9189385332046728 - 0.5, 1e-15);

	// Precision 4 from theta = log 4 or from the weight 4.
	section a(1, 1.3, 1.0, log(4.0)), b(1, 1.3, 4.0, 0.0);
	for (double x : {-1.0, 0.7, 2.0}) {
		EXPECT_NEAR(a.eval(x), b.eval(x), 1e-14) << x;
		EXPECT_NEAR(a.eval(x, -1), b.eval(x, -1), 1e-15) << x;
		// log(2.0) is half of log 4 and the factor 2.0 is half the precision. At x = 0.7 the
		// residual is 0.6, so the quadratic term is 2 * 0.36 = 0.72.
		EXPECT_NEAR(a.eval(x), log(2.0) - 0.9189385332046728 - 2.0 * (x - 1.3) * (x - 1.3), 1e-14) << x;
	}

	section l(2, 0.4, 1.0, 0.0);
	// The scale b = pi / sqrt(3) gives the logistic unit variance at precision 1. Its density at
	// the centre is b / 4, hence log b - 2 log 2.
	EXPECT_NEAR(l.eval(0.4), log(M_PI / sqrt(3.0)) - 2.0 * M_LN2, 1e-15);
	EXPECT_NEAR(l.eval(0.4, -1), 0.5, 1e-15);
	// Far in the tails the density stays finite: log b - |s| up to e^-|s|.
	double b2 = M_PI / sqrt(3.0);
	// Here |s| is about 1814, and exp of that overflows a double, so the log density cannot be
	// formed by way of exp(|s|).
	EXPECT_NEAR(l.eval(0.4 - 1000.0), log(b2) - b2 * 1000.0, 1e-9);
	EXPECT_NEAR(l.eval(0.4 + 1000.0), log(b2) - b2 * 1000.0, 1e-9);
}

TEST(GaussianFamily, CapabilityAnswerWritesNothing)
{
	for (int id : {1, 2}) {
		section s(id, 0.0, 1.0, 0.0);
		// 123.0 is a marker: with m = 0 the call must return the capability code and leave v as it
		// was.
		double v = 123.0, x = 0.0;
		EXPECT_EQ(s.ds.loglikelihood(&v, &x, 0, 0, NULL, &s.ds), PRONVEK_LOGL_CDF_EXACT);
		EXPECT_EQ(v, 123.0);
	}
}

// The density of the family as a function of y.
struct density_arg {
	section *s;
	double mu;
};

double density(double y, void *p)
{
	density_arg *a = (density_arg *) p;
	// The integration variable is the observation, not the predictor, so each evaluation
	// overwrites y[0] of the borrowed section.
	a->s->y[0] = y;
	return exp(a->s->eval(a->mu));
}

TEST(GaussianFamily, DensityIntegratesToOneAndToTheDistributionFunction)
{
	gsl_integration_workspace *ws = gsl_integration_workspace_alloc(1000);
	const struct {
		int id;
		double w;
		double theta;
		double mu;
		double y;
	} cases[] = {
		{1, 1.0, 0.0, 0.0, 0.3}, {1, 2.5, log(3.0), -1.0, -2.0}, {1, 0.2, -1.0, 4.0, 5.5},
		{2, 1.0, 0.0, 0.0, 0.3}, {2, 2.5, log(3.0), -1.0, -2.0}, {2, 0.2, -1.0, 4.0, 5.5},
	};
	for (const auto &c : cases) {
		section s(c.id, 0.0, c.w, c.theta);
		density_arg a = {&s, c.mu};
		gsl_function f = {density, &a};
		double total, below, err;
		// The limit of 1000 must not exceed the size the workspace was allocated with.
		ASSERT_EQ(gsl_integration_qagi(&f, 1e-12, 1e-12, 1000, ws, &total, &err), 0);
		EXPECT_NEAR(total, 1.0, 1e-8) << c.id;
		ASSERT_EQ(gsl_integration_qagil(&f, c.y, 1e-12, 1e-12, 1000, ws, &below, &err), 0);
		// Quadrature leaves y[0] at its last abscissa, so it has to be set to c.y before the
		// distribution function is evaluated.
		s.y[0] = c.y;
		EXPECT_NEAR(s.eval(c.mu, -1), below, 1e-8) << c.id << " y = " << c.y;
	}
	gsl_integration_workspace_free(ws);
}

TEST(GaussianFamily, BatchOfValues)
{
	section s(2, 0.5, 1.5, 0.3);
	double x[3] = {0.1, 0.1, 0.1}, v[3];
	// A negative m also carries a count: -3 asks for three distribution function values. Equal
	// predictors must give bitwise equal results.
	ASSERT_EQ(s.ds.loglikelihood(v, x, -3, 0, NULL, &s.ds), 0);
	EXPECT_EQ(v[0], v[1]);
	EXPECT_EQ(v[1], v[2]);
	double x2[2] = {-0.4, 2.0}, v2[2];
	ASSERT_EQ(s.ds.loglikelihood(v2, x2, 2, 0, NULL, &s.ds), 0);
	EXPECT_EQ(v2[0], s.eval(-0.4));
	EXPECT_EQ(v2[1], s.eval(2.0));
}

TEST(GaussianFamily, EachThreadReadsItsOwnSlot)
{
	const int T = 4;
	for (int id : {1, 2}) {
		section s(id, 0.7, 2.0, 0.0);
		// Four slots whatever the machine's thread count.
		double values[T], *slots[T];
		for (int t = 0; t < T; t++) {
			// The slots hold -1.0, -0.5, 0.0 and 0.5, all different, so reading the wrong slot
			// changes the value.
			values[t] = 0.5 * t - 1.0;
			slots[t] = &values[t];
		}
		(id == 1 ? s.ds.gaussian_log_prec : s.ds.logistic_log_prec) = slots;
		std::vector<double> want(T);
		for (int t = 0; t < T; t++) {
			// Reference values are computed serially by posing as each thread in turn.
			Pronvek_thread_id = t;
			want[t] = s.eval(1.9);
		}
		Pronvek_thread_id = 0;

		std::vector<double> got(T * 50);
#pragma omp parallel for num_threads(T) schedule(static, 1)
		// The id is set from k rather than from the OpenMP thread number, so the expected slot
		// holds even if the team is smaller than T. Iteration 5, for example, reads slot 1. Each
		// iteration writes only its own got[k].
		for (int k = 0; k < T * 50; k++) {
			Pronvek_thread_id = k % T;
			double x = 1.9, v = 0.0;
			s.ds.loglikelihood(&v, &x, 1, 0, NULL, &s.ds);
			got[k] = v;
			Pronvek_thread_id = 0;
		}
		for (int k = 0; k < T * 50; k++) {
			EXPECT_EQ(got[k], want[k % T]) << k;
		}
	}
}

TEST(GaussianFamily, MeanThroughALinkWithCovariates)
{
	// TEST1 link: mu = exp(eta - beta z), z from row idx of the covariates.
	std::string path = dravlon::temp_path("cov.dat");
	dravlon::write_file(path, dravlon::dense(2, 1, {0.5, -2.0}, false, false));
	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(path.c_str(), 0, -1);
	ASSERT_NE(M, nullptr);

	section s(1, 0.8, 1.0, 0.0);
	zarn_link_param_tp p = {};
	p.beta = zarn_theta_slots(0.6);
	s.ds.predictor_invlinkfunc = link_test1;
	s.ds.predictor_invlinkfunc_arg = &p;
	s.ds.link_covariates = M;
	// Only row 1 has an offset, so using the wrong row's offset or covariate shows up in the mean.
	s.offset[1] = 0.25;
	for (int idx : {0, 1}) {
		double z = (idx == 0 ? 0.5 : -2.0), x = 0.1, v;
		// Row 0 gives exp(0.1 + 0 - 0.3) = exp(-0.2), and row 1 gives exp(0.1 + 0.25 + 1.2) =
		// exp(1.55).
		double mu = exp(x + s.offset[idx] - 0.6 * z);
		// The second pass requires the same answer when a row is evaluated again.
		for (int rep = 0; rep < 2; rep++) {
			ASSERT_EQ(loglikelihood_gaussian(&v, &x, 1, idx, NULL, &s.ds), 0);
			EXPECT_NEAR(v, -0.9189385332046728 - 0.5 * (mu - 0.8) * (mu - 0.8), 1e-14) << idx;
		}
	}
	// s.ds still holds this pointer, so the section must not be evaluated after this.
	Pronvek_matrix_free(M);
}

TEST(GaussianFamily, MixOverGaussianIsTheConvolution)
{
	const struct {
		double log_tau;
		double w;
		double log_tau_mix;
	} cases[] = {
		{0.0, 1.0, 0.0}, {log(2.0), 1.5, log(3.0)}, {-1.0, 1.0, 2.0}, {0.5, 0.5, 0.5},
	};
	for (const auto &c : cases) {
		section s(1, 0.9, c.w, c.log_tau);
		s.ds.mix_use = 1;
		s.ds.mix_nq = 15;
		s.ds.mix_log_prec = zarn_theta_slots(c.log_tau_mix);
		// The family moves to mix_loglikelihood and the mix takes its place in loglikelihood, so
		// eval() goes through the mix unchanged.
		s.ds.mix_loglikelihood = loglikelihood_gaussian;
		s.ds.loglikelihood = loglikelihood_mix_gaussian;
		// Variances add under convolution. The second case gives 1 / (2 * 1.5) + 1 / 3 = 2/3.
		double var = 1.0 / (exp(c.log_tau) * c.w) + exp(-c.log_tau_mix);
		for (double x : {-0.5, 0.9, 2.0}) {
			double r = 0.9 - x;
			EXPECT_NEAR(s.eval(x), -0.9189385332046728 - 0.5 * log(var) - 0.5 * r * r / var, 1e-6) << x;
			EXPECT_NEAR(s.eval(x, -1), 0.5 * erfc(-r / sqrt(2.0 * var)), 1e-6) << x;
		}
	}

	// A very large mix precision: the family's own value.
	section s(1, 0.9, 1.0, 0.0), plain(1, 0.9, 1.0, 0.0);
	s.ds.mix_nq = 15;
	// The mix variance exp(-40) is about 4e-18, which vanishes in double precision next to the
	// family's variance of 1.
	s.ds.mix_log_prec = zarn_theta_slots(40.0);
	s.ds.mix_loglikelihood = loglikelihood_gaussian;
	s.ds.loglikelihood = loglikelihood_mix_gaussian;
	EXPECT_NEAR(s.eval(0.2), plain.eval(0.2), 1e-12);
}

// ---------------------------------------------------------------------------
// Data checks

TEST(GaussianFamilyDeathTest, DataChecks)
{
	const struct {
		const char *label;
		int id;
		double w;
		double y;
		const char *msg;
	} cases[] = {
		{"zero weight", 1, 0.0, 1.0, "obs: Gaussian weight\\[1\\] = 0 is void"},
		{"negative weight", 2, -1.0, 1.0, "obs: Logistic weight\\[1\\] = -1 is void"},
		{"NaN weight", 1, NAN, 1.0, "obs: Gaussian weight\\[1\\] = nan is void"},
		{"infinite weight", 2, INFINITY, 1.0, "obs: Logistic weight\\[1\\] = inf is void"},
		{"NaN y", 1, 1.0, NAN, "obs: Gaussian y\\[1\\] = nan is void"},
		{"infinite y", 2, 1.0, -INFINITY, "obs: Logistic y\\[1\\] = -inf is void"},
	};
	for (const auto &c : cases) {
		section s(c.id, 1.0, 1.0, 0.0);
		// Only row 1 is spoiled; row 0 stays valid, so the message has to name index 1.
		s.w[1] = c.w;
		s.y[1] = c.y;
		zarn_data_check_tp *check = (c.id == 1 ? zarn_check_gaussian : zarn_check_logistic);
		// The check runs in a child process, so its exit does not end the test and s is unchanged
		// here. The message is matched as a regular expression, hence the escaped brackets.
		EXPECT_EXIT(check(&s.ds, "obs", 2), ::testing::ExitedWithCode(1), c.msg) << c.label;
		// Not in the section: not checked.
		s.d[1] = 0.0;
		// This call runs in the test process itself, so it passes simply by returning; an exit
		// here would end the whole run.
		check(&s.ds, "obs", 2);
	}
}

} // namespace
