// T and TSTRATA: normalisation and the distribution function against
// quadrature, the value at the mean, the lnGamma cache per thread, TSTRATA's
// derivatives against central differences in body and tails, its strata,
// its FIXME line once per process, the data checks and model files, and a
// whole fit whose hyperparameters do not move when the data are shifted.
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>

#include <dirent.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "family-fixture.h"
#include "model-build.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

namespace {

// One T observation: precision tau, weight w, degrees of freedom nu.
struct t_obs : ffix::section {
	// nu must exceed 2: the hyperparameter is log(nu - 2), so nu = 2.5 is stored as log 0.5. This
	// keeps the variance finite for any stored value.
	t_obs(double y, double tau, double w, double nu) : ffix::section(loglikelihood_t, y)
	{
		ds.t_weight = column(0, w);
		ds.t_log_prec = zarn_theta_slots(log(tau));
		ds.dof_intern_t = zarn_theta_slots(log(nu - 2.0));
	}
};

// One TSTRATA observation in stratum s: every stratum has precision p, and
// the degrees of freedom are nu.
struct ts_obs : ffix::section {
	// The degrees of freedom are stored as log(nu - 5), so nu must exceed 5 here, not 2 as in
	// t_obs. The strata share one precision, so s makes no difference until a test changes a
	// single stratum.
	ts_obs(double y, double p, double w, double nu, int variant, double s = 0.0)
	    : ffix::section(loglikelihood_tstrata, y)
	{
		ds.tstrata_weight = column(0, w);
		ds.tstrata_strata = column(1, s);
		ds.dof_intern_tstrata = zarn_theta_slots(log(nu - 5.0));
		// One of the TSTRATA_MAXTHETA hyperparameters is the degrees of freedom, which leaves one
		// fewer for the precisions. Each stratum gets slots of its own, so a test can alter one
		// alone.
		for (int k = 0; k < TSTRATA_MAXTHETA - 1; k++) {
			ds.log_prec_tstrata[k] = zarn_theta_slots(log(p));
		}
		ds.variant = variant;
	}
	// Value, first and second derivative in the linear predictor at x.
	void derivatives(double x, double *v)
	{
		// A count of 3 is read as a request for the value and two derivatives, and the three
		// entries all hold the same x. If the assertion fails, it returns from this method and not
		// from the test, leaving v unfilled.
		double xs[3] = {x, x, x};
		ASSERT_EQ(loglikelihood_tstrata(v, xs, 3, 0, NULL, &ds), 0);
	}
};

// The log density of the Student-t of nu degrees of freedom at u.
double log_t(double u, double nu)
{
	return lgamma((nu + 1.0) / 2.0) - lgamma(nu / 2.0) - 0.5 * log(M_PI * nu) - 0.5 * (nu + 1.0) * log1p(u * u / nu);
}

TEST(StudentT, NormalisedWithItsDistributionFunction)
{
	for (double nu : {2.5, 5.0, 30.0}) {
		for (double tau : {0.5, 3.0}) {
			t_obs s(0.0, tau, 1.5, nu);
			double mu = 0.4;
			EXPECT_NEAR(ffix::mass(s, mu, -INFINITY, INFINITY), 1.0, 1e-8) << nu << " " << tau;
			for (double y : {-2.0, 0.1, 1.7}) {
				s.y[0] = y;
				double F = s.eval(mu, -1);
				EXPECT_NEAR(F, ffix::mass(s, mu, -INFINITY, y), 1e-8) << nu << " y = " << y;
			}
		}
	}
}

TEST(StudentT, ValueAtTheMeanVarianceAndLargeNu)
{
	for (double nu : {2.5, 7.0}) {
		// The scale is chosen so that the variance is 1 / (tau w) whatever nu is. A Student-t has
		// variance nu / (nu - 2), so for nu = 7 and tau w = 1 the factor under the root is 7 / 5.
		double tau = 2.0, w = 0.5, s = sqrt(tau * w * nu / (nu - 2.0));
		t_obs t(1.2, tau, w, nu);
		EXPECT_NEAR(t.eval(1.2), log(s) + log_t(0.0, nu), 1e-13) << nu;
		EXPECT_NEAR(t.eval(1.2, -1), 0.5, 1e-15);
		// The capability query is given null pointers for both output and input, so a count of 0
		// must be handled before either is touched.
		EXPECT_EQ(loglikelihood_t(NULL, NULL, 0, 0, NULL, &t.ds), PRONVEK_LOGL_CDF_EXACT);
		// The variance of an observation is 1 / (tau w).
		double var = ffix::integrate([&](double y) { return y * y * t.density(y, 0.0); }, -INFINITY, INFINITY, 1e-10);
		// For nu = 2.5 the integrand y^2 f(y) falls off only like |y|^-1.5, too slowly for a sharp
		// quadrature comparison, so the variance is checked for nu = 7 alone.
		if (nu > 4.0) {
			EXPECT_NEAR(var, 1.0 / (tau * w), 1e-7) << nu;
		}
	}
	// Towards the Gaussian of precision tau w.
	t_obs t(0.3, 2.0, 1.5, 2.0 + 1e7);
	for (double x : {-1.0, 0.3, 1.4}) {
		double r = 0.3 - x;
		// At this nu the density is Gaussian to well within 1e-5; tau w = 3 gives the term 0.5 log
		// 3 and the quadratic factor 1.5.
		EXPECT_NEAR(t.eval(x), 0.5 * log(3.0) - 0.9189385332046728 - 1.5 * r * r, 1e-5) << x;
	}
}

TEST(StudentT, LnGammaOncePerNuAndThread)
{
	const int T = 4;
	t_obs s(0.5, 1.0, 1.0, 6.0);
	ts_obs r(0.5, 1.0, 1.0, 6.0, 2);
	std::vector<long> before(T), after(T), before_s(T), after_s(T), after2(T);
	std::vector<double> want(2);
	// These evaluations fill the main thread's caches for nu = 6 before the parallel region, which
	// is why the refresh counts below are bounded by 1 and not required to equal 1.
	want[0] = s.eval(0.1);
	want[1] = r.eval(0.1);
	std::vector<int> wrong(T, 0);
#pragma omp parallel num_threads(T)
	{
		int t = omp_get_thread_num();
		// zarn_dof_cache gives the calling thread's own cache, 0 for T and 1 for TSTRATA, so the
		// counters have to be read inside the parallel region.
		before[t] = zarn_dof_cache(0)->refreshes;
		before_s[t] = zarn_dof_cache(1)->refreshes;
		for (int k = 0; k < 200; k++) {
			double x = 0.1, v;
			loglikelihood_t(&v, &x, 1, 0, NULL, &s.ds);
			// The comparison is exact: a cached lnGamma must give the same bits as the value
			// computed on the main thread.
			wrong[t] += (v != want[0]);
			loglikelihood_tstrata(&v, &x, 1, 0, NULL, &r.ds);
			wrong[t] += (v != want[1]);
		}
		after[t] = zarn_dof_cache(0)->refreshes;
		after_s[t] = zarn_dof_cache(1)->refreshes;
	}
	// The hyperparameter is edited in place, so the pointer is unchanged and the cache must notice
	// the new value itself. nu becomes 2 + 3 = 5.
	s.ds.dof_intern_t[0][0] = log(3.0);
	for (int t = 0; t < T; t++) {
		EXPECT_EQ(wrong[t], 0) << t;
		// A thread that met nu = 6 before (the main one) keeps it.
		EXPECT_LE(after[t] - before[t], 1) << t;
		EXPECT_LE(after_s[t] - before_s[t], 1) << t;
	}
	long n0 = zarn_dof_cache(0)->refreshes;
	EXPECT_NEAR(s.eval(0.5), log(sqrt(5.0 / 3.0)) + log_t(0.0, 5.0), 1e-13);
	s.eval(0.2);
	// Two evaluations at different x but the same nu may add just one refresh.
	EXPECT_EQ(zarn_dof_cache(0)->refreshes, n0 + 1);

	zarn_dof_cache_tp c = {-1.0, 0.0, 0.0, 0.0, 0};
	zarn_dof_cache_update(&c, 4.5);
	zarn_dof_cache_update(&c, 4.5);
	// The second update has the same nu and must do no work. For nu = 4.5 the two lnGamma
	// arguments are nu / 2 = 2.25 and (nu + 1) / 2 = 2.75.
	EXPECT_EQ(c.refreshes, 1);
	EXPECT_NEAR(c.lg1, lgamma(2.25), 1e-14);
	EXPECT_NEAR(c.lg2, lgamma(2.75), 1e-14);
	EXPECT_NEAR(c.log_density0, log_t(0.0, 4.5), 1e-14);
}

TEST(TStrata, NormalisedInEveryVariant)
{
	for (int variant = 0; variant < 4; variant++) {
		// Precisions other than 1 matter here: a lost factor sqrt(p) would scale the mass by 2 at
		// p = 4, yet go unseen at p = 1.
		for (double p : {0.25, 1.0, 4.0}) {
			for (double nu : {6.0, 15.0}) {
				ts_obs s(0.0, p, 1.0, nu, variant);
				EXPECT_NEAR(ffix::mass(s, 0.3, -INFINITY, INFINITY), 1.0, 1e-8)
				    << "variant " << variant << " p " << p << " nu " << nu;
			}
		}
	}
}

TEST(TStrata, DistributionFunctionIsThePlainStudentT)
{
	for (int variant = 0; variant < 4; variant++) {
		// variant & 1 clears the bit that gives a variant its own tails, so variants 2 and 3 are
		// compared with the integrals of 0 and 1. Their distribution function ignores the changed
		// tails, in line with the approximate flag tested at the end.
		ts_obs s(0.0, 2.0, 1.5, 7.0, variant), body(0.0, 2.0, 1.5, 7.0, variant & 1);
		for (double y : {-3.0, 0.2, 5.0}) {
			s.y[0] = y;
			EXPECT_NEAR(s.eval(0.1, -1), ffix::mass(body, 0.1, -INFINITY, y), 1e-8) << variant << " " << y;
		}
	}
	ts_obs s(0.0, 1.0, 1.0, 6.0, 0);
	EXPECT_EQ(loglikelihood_tstrata(NULL, NULL, 0, 0, NULL, &s.ds), PRONVEK_LOGL_CDF_APPROX);
}

TEST(TStrata, DerivativesMatchCentralDifferences)
{
	// The truncation error of a central difference is of order h^2 = 1e-8, and rounding adds far
	// less, so both stay under the 1e-6 tolerance.
	const double h = 1e-4;
	for (int variant = 0; variant < 4; variant++) {
		// In variant 2, y = 0.2 lies in the body while 3 and 12 reach one tail and -4 the other,
		// so both branches and both signs are differentiated.
		for (double y : {0.2, 3.0, -4.0, 12.0}) {
			ts_obs s(y, 1.7, 1.2, 8.0, variant);
			double x = 0.1, v[3], vp[3], vm[3];
			s.derivatives(x, v);
			s.derivatives(x + h, vp);
			s.derivatives(x - h, vm);
			EXPECT_NEAR(v[0], s.eval(x), 1e-15);
			EXPECT_NEAR(v[1], (vp[0] - vm[0]) / (2.0 * h), 1e-6) << variant << " y " << y;
			// The second derivative is compared with differences of the first, not with second
			// differences of the value, which would divide the rounding error by h^2.
			EXPECT_NEAR(v[2], (vp[1] - vm[1]) / (2.0 * h), 1e-6) << variant << " y " << y;

			// m = 4: four values.
			double xs[4] = {x, x, x, x}, w[4];
			// Only a count of 3 means derivatives. With 4 the callback must return plain values,
			// and equal x must give equal results.
			ASSERT_EQ(loglikelihood_tstrata(w, xs, 4, 0, NULL, &s.ds), 0);
			for (int k = 0; k < 4; k++) {
				EXPECT_EQ(w[k], v[0]);
			}
		}
	}

	// Body and tail meet at +-z0: y - mu = +-z0 / g.
	double nu = 8.0, p = 1.7, g = sqrt(p), z0 = 0.98 * sqrt(nu);
	for (double sign : {1.0, -1.0}) {
		ts_obs s(0.0, p, 1.0, nu, 2);
		double at = sign * z0 / g;
		s.y[0] = at * (1.0 + 1e-12);
		double out = s.eval(0.0);
		s.y[0] = at * (1.0 - 1e-12);
		EXPECT_NEAR(out, s.eval(0.0), 1e-10) << sign;
	}
}

TEST(StudentT, FourThreadsGiveSingleThreadValues)
{
	ffix::thread_slots slots(-0.5, 0.6);
	t_obs t(0.9, 2.0, 1.0, 6.0);
	ts_obs s(0.9, 2.0, 1.0, 6.0, 3);
	// The same slot value means different degrees of freedom in the two families: 2 + e^v for T
	// and 5 + e^v for TSTRATA.
	t.ds.dof_intern_t = s.ds.dof_intern_tstrata = slots.slots;
	ffix::expect_threads_agree(t, 0.1);
	ffix::expect_threads_agree(s, 0.1);
	// y = 25 is far out in the tail, so the threads also run the tail branch of variant 3.
	s.y[0] = 25.0;
	ffix::expect_threads_agree(s, 0.1);
}

TEST(TStrata, StratumRoundsUp)
{
	ts_obs s(0.5, 1.0, 1.0, 6.0, 0, 1.9999999);
	// Only stratum 2 has precision 3, so equality with t shows that 1.9999999 was taken as 2;
	// plain truncation would pick stratum 1 with precision 1.
	s.ds.log_prec_tstrata[2][0][0] = log(3.0);
	ts_obs t(0.5, 3.0, 1.0, 6.0, 0, 2.0);
	EXPECT_EQ(s.eval(0.1), t.eval(0.1));
}

// In a child process: 400 distribution-function calls on four threads; writes
// the number of FIXME lines seen on stdout, and whether the line has its form.
void fixme_child()
{
	std::string path = make_temp_dir("tstrata-fixme") + "/out.txt";
	// Status 3 keeps a failed redirect apart from a wrong count, as the parent expects 0.
	if (!freopen(path.c_str(), "w", stdout)) {
		exit(3);
	}
	ts_obs s(0.5, 1.0, 1.0, 6.0, 2);
#pragma omp parallel for num_threads(4)
	for (int k = 0; k < 400; k++) {
		double x = 0.1, v;
		loglikelihood_tstrata(&v, &x, -1, 0, NULL, &s.ds);
	}
	// The same process reads the file back, so buffered output must be flushed first.
	fflush(stdout);
	std::string out = read_text(path);
	const std::string line = "FIXME [PIT-VALUES ARE NOT YET CORRECT AND ASSUME T.]\n";
	int n = 0;
	for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
		n++;
	}
	// rfind with position 0 is a prefix test: the output has to begin with a newline and an
	// opening bracket.
	bool form = out.find(":loglikelihood_tstrata: FIXME") != std::string::npos && out.rfind("\n[", 0) == 0;
	// The result goes to stderr because that is the stream EXPECT_EXIT matches, and stdout now
	// points to the file.
	fprintf(stderr, "lines=%d form=%d\n", n, (int) form);
	exit(0);
}

TEST(TStrataDeathTest, FixmeLineOncePerProcess)
{
	// The suite name must end in DeathTest: GoogleTest runs such suites first, so the child starts
	// before the distribution function calls of the TStrata tests could have used up the one line.
	EXPECT_EXIT(fixme_child(), ::testing::ExitedWithCode(0), "lines=1 form=1");
}

// ---------------------------------------------------------------------------
// Data checks

TEST(StudentTDeathTest, DataChecks)
{
	// Two rows fix finer points: when weight and stratum are both bad the weight is reported, and
	// 9.9999999 counts as 10 and is refused like it.
	const struct {
		const char *label;
		int tstrata;
		double w, y, strata;
		const char *msg;
	} cases[] = {
		{"T zero weight", 0, 0.0, 1.0, 0.0, "obs: Student-t weight\\[1\\] = 0 is void"},
		{"T NaN y", 0, 1.0, NAN, 0.0, "obs: Student-t y\\[1\\] = nan is void"},
		{"TSTRATA negative weight", 1, -1.0, 1.0, 0.0, "obs: t weight\\[1\\] = -1 is void"},
		{"TSTRATA weight before stratum", 1, -1.0, 1.0, -3.0, "obs: t weight\\[1\\] = -1 is void"},
		{"TSTRATA stratum -1", 1, 1.0, 1.0, -1.0, "obs: tstrata strata\\[1\\] = -1 is void"},
		{"TSTRATA stratum 10", 1, 1.0, 1.0, 10.0, "obs: tstrata strata\\[1\\] = 10 is void"},
		{"TSTRATA stratum just below 10", 1, 1.0, 1.0, 9.9999999, "obs: tstrata strata\\[1\\] = 10 is void"},
		{"TSTRATA NaN stratum", 1, 1.0, 1.0, NAN, "obs: tstrata strata\\[1\\] = nan is void"},
	};
	for (const auto &c : cases) {
		ts_obs s(1.0, 1.0, 1.0, 6.0, 0);
		// ts_obs fills only the TSTRATA weight; pointing t_weight at the same column lets one
		// object serve both checks.
		s.ds.t_weight = s.col[0];
		s.col[0][1] = c.w;
		s.col[1][1] = c.strata;
		s.y[1] = c.y;
		zarn_data_check_tp *check = (c.tstrata ? zarn_check_tstrata : zarn_check_t);
		EXPECT_EXIT(check(&s.ds, "obs", 2), ::testing::ExitedWithCode(1), c.msg) << c.label;
		s.d[1] = 0.0;
		check(&s.ds, "obs", 2);
	}
	// Stratum -0.5 truncates to 0 and 9.5 to 9.
	ts_obs s(1.0, 1.0, 1.0, 6.0, 0);
	// Valid strata run from 0 to 9 after conversion. 9.5 is accepted, which shows that rounding up
	// applies just to values a tiny distance below an integer.
	s.col[1][0] = -0.5;
	s.col[1][1] = 9.5;
	zarn_check_tstrata(&s.ds, "obs", 2);
}

// ---------------------------------------------------------------------------
// Model files

class TParse : public ModelBuild {
protected:
	void SetUp() override
	{
		ModelBuild::SetUp();
		write_text(dir + "/t.txt", "0 1 0.5\n1 2 -0.3\n");
		// The columns are row, weight, stratum and y. Stratum 1 has no row here, yet it has to be
		// counted, as the number of strata is the highest one plus 1.
		write_text(dir + "/s02.txt", "0 1 0 0.5\n1 1 2 -0.3\n2 1 1.9999999 0.1\n");
		write_text(dir + "/s0.txt", "0 1 0 0.5\n");
		write_text(dir + "/s10.txt", "0 1 0 0.5\n1 1 9.9999999 0.5\n");
	}
	static std::string section(const std::string &lik, const std::string &file, const std::string &keys = "")
	{
		return ffix::data_section("tt", lik, file, keys);
	}
};

TEST_F(TParse, StudentTHyperparameters)
{
	zarn_tp *mb = build(MODEL_BASE + section("t", "t.txt", "link.model = identity\n"));
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_tag[0], "log precision for the student-t observations");
	EXPECT_STREQ(mb->theta_dir[0], "tt-parameter0");
	EXPECT_STREQ(mb->theta_tag_userscale[1], "degrees of freedom for student-t");
	EXPECT_STREQ(mb->theta_dir[1], "tt-parameter1");
	EXPECT_EQ(mb->theta_map[1], &map_dof);
	EXPECT_EQ(mb->theta[0][0][0], 4.0);
	EXPECT_EQ(mb->theta[1][0][0], 3.0);

	// Through the dispatcher: observation 1 has weight 2 and y = -0.3.
	double x = -0.3, v = 0.0, nu = 2.0 + exp(3.0), s = sqrt(exp(4.0) * 2.0 * nu / (nu - 2.0));
	ASSERT_EQ(loglikelihood_zarn(&v, &x, 1, 1, NULL, mb), 0);
	EXPECT_NEAR(v, log(s) + log_t(0.0, nu), 1e-12);
}

TEST_F(TParse, StrataFromTheData)
{
	// Three strata and the degrees of freedom make hyperparameters 0 to 3. fixed4 = 0 names one
	// that has no stratum, and it must end up fixed all the same.
	zarn_tp *mb = build(MODEL_BASE + section("tstrata", "s02.txt", "link.model = identity\nfixed4 = 0\ninitial2 = 1.5\n"));
	zarn_data_section_tp *ds = &mb->data_sections[0];
	EXPECT_EQ(ds->nstrata, 3);
	ASSERT_EQ(mb->ntheta, 4);
	EXPECT_EQ(ds->data_ntheta, 4);
	EXPECT_STREQ(mb->theta_tag[0], "dof_intern for tstrata");
	EXPECT_EQ(mb->theta_map[0], &map_dof5);
	EXPECT_STREQ(mb->theta_dir[0], "tt-parameter0");
	EXPECT_STREQ(mb->theta_tag[1], "Log prec for tstrata strata");
	EXPECT_STREQ(mb->theta_tag[2], "Log prec for tstrata strata[2]");
	EXPECT_STREQ(mb->theta_tag_userscale[2], "Prec tstrata strata[2]");
	EXPECT_STREQ(mb->theta_dir[2], "tt-parameter2");
	EXPECT_STREQ(mb->theta_tag[3], "Log prec for tstrata strata[3]");
	// Hyperparameter k belongs to stratum k - 1, because position 0 is the degrees of freedom;
	// initial2 therefore lands in log_prec_tstrata[1].
	EXPECT_EQ(mb->theta[2], ds->log_prec_tstrata[1]);
	EXPECT_EQ(ds->log_prec_tstrata[1][0][0], 1.5);
	for (int k = 0; k < TSTRATA_MAXTHETA; k++) {
		EXPECT_EQ(ds->tstrata_fixed[k], k > 3 ? 1 : 0) << k;
	}

	// The stored 1.9999999 is stratum 2 at parse time too; one stratum without data.
	mb = build(MODEL_BASE + section("tstrata", "s0.txt", "link.model = identity\n"));
	EXPECT_EQ(mb->data_sections[0].nstrata, 1);
	EXPECT_EQ(mb->ntheta, 2);
}

TEST_F(TParse, RefusedSections)
{
	const struct {
		const char *label;
		std::string model;
		const char *msg;
	} cases[] = {
		{"ten strata", section("tstrata", "s10.txt", "link.model = identity\n"),
		 "tt: tstrata strata[1] = 10 is void"},
		{"log link", section("tstrata", "s0.txt", "link.model = log\n"),
		 "zarn_parse_data: section [tt]: TSTRATA takes the identity link only, not [LOG]"},
	};
	for (const auto &c : cases) {
		program_result r = run(MODEL_BASE + c.model);
		EXPECT_EQ(r.status, 1) << c.label << "\n" << r.err;
		EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.label << "\n" << r.err;
	}
}

TEST_F(TParse, WholeRunWithItsOwnDerivatives)
{
	// 0 and 3 differ in both variant bits, so the optimiser is run once on the plain body and once
	// with the separate tails.
	for (const char *variant : {"0", "3"}) {
		program_result r = run("[mo]\ntype = mode\nfixed = 1\n" + MODEL_BASE +
				       section("tstrata", "s02.txt", "link.model = identity\nvariant = " + std::string(variant) + "\n"));
		EXPECT_EQ(r.status, 0) << variant << "\n" << r.err;
	}
}

// The hyperparameter summaries (internal scale) of a results folder: one
// (mean, sd) per folder "hyperparameter-*" without "-user-scale", by name.
std::vector<std::pair<std::string, std::vector<double>>> hyper_summaries(const std::string &res)
{
	// A folder that cannot be opened gives an empty list, and an unreadable summary gives an entry
	// with no numbers. The caller asserts on both sizes, so neither passes as a match.
	std::vector<std::pair<std::string, std::vector<double>>> out;
	DIR *d = opendir(res.c_str());
	if (!d) {
		return out;
	}
	for (struct dirent *e; (e = readdir(d));) {
		std::string name = e->d_name;
		if (name.rfind("hyperparameter-", 0) == 0 && name.find("-user-scale") == std::string::npos) {
			std::vector<double> v;
			FILE *fp = fopen((res + "/" + name + "/summary.dat").c_str(), "r");
			double a, m, sd;
			// The first number of the file is read and dropped; the mean and the standard
			// deviation follow it.
			if (fp && fscanf(fp, "%lf %lf %lf", &a, &m, &sd) == 3) {
				v = {m, sd};
			}
			if (fp) {
				fclose(fp);
			}
			out.push_back({name, v});
		}
	}
	closedir(d);
	// readdir returns names in no fixed order, and the caller pairs the entries of two runs by
	// position.
	std::sort(out.begin(), out.end());
	return out;
}

TEST(StudentTRun, ShiftingTheDataLeavesTheHyperparameters)
{
	// 400 rows y = 1 + 0.5 x + u[group] + e, e Student-t with 4 degrees of
	// freedom, precision 4 and weights 1 or 2, u IID over 20 groups. Adding a
	// constant to y moves only the intercept, so every hyperparameter's
	// posterior stays where it is; outliers there have terms that are convex
	// at the mode.
	const int n = 400, groups = 20;
	// The seed is fixed and the data are drawn once, before the loop over shifts, so the runs
	// differ in the added constant alone.
	std::mt19937 rng(64);
	std::normal_distribution<double> normal(0.0, 1.0);
	std::chi_squared_distribution<double> chi2(4.0);
	std::vector<double> y(n), w(n), x(n), u(groups);
	for (double &ug : u) {
		ug = 0.5 * normal(rng);
	}
	for (int i = 0; i < n; i++) {
		x[i] = normal(rng);
		w[i] = 1.0 + (i % 3 == 0);
		double t = normal(rng) / sqrt(chi2(rng) / 4.0);
		// A Student-t with 4 degrees of freedom has variance 4 / 2 = 2. The factor sqrt(0.5)
		// removes it, so the error has variance 1 / (4 w): a standard deviation of 0.5 at weight
		// 1.
		y[i] = 1.0 + 0.5 * x[i] + u[i % groups] + sqrt(0.5) * t / sqrt(4.0 * w[i]);
	}

	std::vector<std::vector<std::pair<std::string, std::vector<double>>>> runs;
	// Shift 0 has to come first, since runs[0] is the reference for the others.
	for (double shift : {0.0, -5.0, -2.0, 2.0}) {
		SCOPED_TRACE(shift);
		std::string dir = make_temp_dir("zarn-t-shift"), d, cx, cg, c1;
		for (int i = 0; i < n; i++) {
			std::string k = std::to_string(i) + " ";
			char buf[64];
			// 17 significant digits bring a double back unchanged from text, so writing the files
			// adds no difference between runs.
			snprintf(buf, sizeof buf, "%.17g %.17g\n", w[i], y[i] + shift);
			d += k + buf;
			snprintf(buf, sizeof buf, "%.17g\n", x[i]);
			cx += k + buf;
			cg += k + std::to_string(i % groups) + "\n";
			c1 += k + "1\n";
		}
		write_text(dir + "/d.txt", d);
		write_text(dir + "/x.txt", cx);
		write_text(dir + "/g.txt", cg);
		write_text(dir + "/one.txt", c1);
		write_text(dir + "/model.ini",
			   "[problem]\ntype = problem\ndir = res\n"
			   "[predictor]\ntype = predictor\nn = 400\nfixed = 1\ninitial = 11\n"
			   "[obs]\ntype = data\nlikelihood = t\nlink.model = identity\nfilename = d.txt\n"
			   "[group]\ntype = ffield\nmodel = iid\nn = 20\ncovariates = g.txt\n"
			   "[intercept]\ntype = linear\ncovariates = one.txt\nprecision = 0.001\n"
			   "[x]\ntype = linear\ncovariates = x.txt\nprecision = 0.001\n");
		program_result r = run_program(ZARN_BIN, {"-t", "2", "model.ini"}, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		runs.push_back(hyper_summaries(dir + "/res"));
		// The predictor precision is fixed, which leaves two hyperparameters from the T section
		// and the precision of the group effect.
		ASSERT_EQ(runs.back().size(), 3u);
	}
	for (size_t k = 1; k < runs.size(); k++) {
		for (size_t j = 0; j < runs[0].size(); j++) {
			const auto &a = runs[0][j], &b = runs[k][j];
			ASSERT_EQ(a.first, b.first);
			ASSERT_EQ(a.second.size(), 2u);
			ASSERT_EQ(b.second.size(), 2u);
			// The allowed move is one hundredth of the posterior standard deviation in the
			// unshifted run, so the limit adapts to how well each hyperparameter is determined.
			EXPECT_NEAR(b.second[0], a.second[0], 0.01 * a.second[1]) << a.first << " run " << k;
		}
	}
}

} // namespace
