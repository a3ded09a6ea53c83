// The binomial families: normalisation and distribution functions against
// sums of the point probabilities, values at known points against closed
// forms, the continuation of the beta-binomial near a mean of 1 and its
// warning, capability answers, requests a family does not serve, threads,
// and the data checks and hyperparameters of whole model files.
#include <float.h>
#include <math.h>
#include <omp.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <map>

#include "captured-errors.h"
#include "family-fixture.h"
#include "model-build.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

namespace {

// The values are the ids that zarn_family_by_id takes. CapabilityAnswerWritesNothing repeats the
// same ids as plain numbers, so a new or changed id has to be entered there too.
enum {
	BINOMIAL = 9, CBINOMIAL = 10, ZIB0 = 11, ZIB1 = 12, ZIB2 = 13, ZIBB0 = 14, ZIBB1 = 15, ZIBB2 = 16,
	BETABINOMIAL = 19, ZNIB2 = 37, TESTBINOMIAL1 = 45
};

// One observation (index 0) of family id, set up from the family table, its
// hyperparameters on the internal scale in table order, evaluated through
// the dispatcher. Index 1 is a second row for the data checks.
struct section {
	// Value-initialised, so each field the constructor does not set is null or zero.
	zarn_data_section_tp ds = {};
	// ds points into these arrays, so a test changes a row by writing to them after construction.
	// A copied section would still point at the arrays of the one it was copied from; pass it by
	// reference. The defaults are one trial, a count of 0 and a weight of 1.
	double y[2] = {0.0, 0.0}, N[2] = {1.0, 1.0}, K[2] = {1.0, 1.0}, G[2] = {1.0, 1.0}, d[2] = {1.0, 1.0};
	double offset[2] = {0.0, 0.0};
	zarn_tp mb = {};
	// One callback and one argument, so only index 0 can be evaluated through mb.
	Pronvek_logl_tp *funcs[1];
	void *args[1];

	section(int id, std::vector<double> theta = {}, zarn_link_func_tp *link = link_logit)
	{
		const zarn_family_tp *f = zarn_family_by_id(id);
		ds.data_id = id;
		ds.y = y;
		ds.Ntrials = N;
		ds.cbinomial_k = K;
		ds.cbinomial_n = G;
		ds.d = d;
		ds.offset = offset;
		ds.predictor_invlinkfunc = link;
		ds.loglikelihood = f->loglikelihood;
		// EXPECT, since a fatal ASSERT needs a function returning void and cannot stand in a
		// constructor. The loop below therefore checks both lengths itself, and a wrong theta
		// neither reads past its end nor runs past the table.
		EXPECT_EQ((int) theta.size(), f->ntheta) << id;
		// Each table entry holds the byte offset in ds of a double ** field. The slots made for
		// theta[k] are stored there, which is why theta must follow the table's order.
		for (int k = 0; k < f->ntheta && k < (int) theta.size(); k++) {
			*(double ***) ((char *) &ds + f->theta[k].slot) = zarn_theta_slots(theta[k]);
		}
		funcs[0] = ds.loglikelihood;
		args[0] = &ds;
		mb.loglikelihood = funcs;
		mb.loglikelihood_arg = args;
	}
	// The sign of the count selects the request: a positive count asks for log probabilities at
	// the points in x, a negative one for the distribution function. Two points with sign -1 are
	// passed as -2.
	std::vector<double> evalv(double yv, std::vector<double> x, int sign = 1)
	{
		y[0] = yv;
		// NAN makes a point that the callback leaves unwritten fail the comparisons in the tests.
		std::vector<double> v(x.size(), NAN);
		EXPECT_EQ(loglikelihood_zarn(v.data(), x.data(), sign * (int) x.size(), 0, NULL, &mb), 0);
		return v;
	}
	// Here m serves as the sign, 1 or -1, of a batch of one point.
	double eval(double yv, double eta, int m = 1)
	{
		return evalv(yv, {eta}, m)[0];
	}
};

double logit(double p)
{
	return log(p / (1.0 - p));
}

double expit(double x)
{
	return 1.0 / (1.0 + exp(-x));
}

double lchoose(double n, double k)
{
	// Through lgamma, so large n does not overflow: n = 7, k = 3 gives log 35.
	return lgamma(n + 1.0) - lgamma(k + 1.0) - lgamma(n - k + 1.0);
}

double lbeta(double a, double b)
{
	return lgamma(a) + lgamma(b) - lgamma(a + b);
}

// log P(Y = y) of the beta-binomial with mean p and correlation rho.
double lbetabinom(int y, int n, double p, double rho)
{
	// The two shapes add up to (1 - rho) / rho, so rho must lie strictly between 0 and 1. For p =
	// 0.5 and rho = 0.2 the sum is 4 and a = b = 2.
	double a = p * (1.0 - rho) / rho, b = (1.0 - p) * (1.0 - rho) / rho;
	return lchoose(n, y) + lbeta(y + a, n - y + b) - lbeta(a, b);
}

// ---------------------------------------------------------------------------
// Normalisation and distribution functions

TEST(BinomialFamilies, ProbabilitiesSumToOneAndToTheDistributionFunction)
{
	// A family with cdf 0 gets only the sum check. RequestsNotServed shows how these two, ZNIB2
	// and ZIBB2, turn down the distribution function.
	const struct {
		int id;
		std::vector<double> theta;
		int cdf;		       // the family has a distribution function
	} families[] = {
		{BINOMIAL, {}, 1},
		{CBINOMIAL, {}, 1},
		{ZIB0, {-1.0}, 1},
		{ZIB0, {1.5}, 1},
		{ZIB1, {logit(0.2)}, 1},
		{ZIB2, {log(2.0)}, 1},
		{ZIB2, {log(0.3)}, 1},
		{ZNIB2, {log(2.0), log(0.5)}, 0},
		{ZNIB2, {log(0.7), log(3.0)}, 0},
		{BETABINOMIAL, {logit(0.2)}, 1},
		{BETABINOMIAL, {logit(0.9)}, 1},
		{ZIBB0, {log(10.0), -1.0}, 1},
		{ZIBB1, {logit(0.3), 0.5}, 1},
		{ZIBB2, {log(2.0), log(3.0)}, 0},
		{ZIBB2, {log(0.5), 2.0}, 0},
		{TESTBINOMIAL1, {logit(0.9), logit(0.8)}, 1},
		{TESTBINOMIAL1, {0.0, 0.0}, 1},
	};
	// BETABINOMIAL follows another curve beyond a mean of 0.999, where its probabilities need not
	// sum to 1. The largest mean here is expit(4) = 0.982.
	const double etas[] = {-2.5, -0.4, 0.3, 1.7, 4.0};	// means below 0.999
	const int Ns[] = {1, 2, 5, 10, 17};
	for (const auto &f : families) {
		for (int n : Ns) {
			for (double eta : etas) {
				// N and K are set alike because CBINOMIAL takes its trials from K and BINOMIAL
				// from N, which lets one loop serve both. G matters to CBINOMIAL and is
				// deliberately not whole.
				section s(f.id, f.theta);
				s.N[0] = n;
				s.K[0] = n;
				s.G[0] = 2.5;
				double total = 0.0;
				std::vector<double> cum;
				// After this loop cum[y] is P(Y <= y), built from the point probabilities alone,
				// so the distribution function below is checked against an independent sum.
				for (int y = 0; y <= n; y++) {
					total += exp(s.eval(y, eta));
					cum.push_back(total);
				}
				EXPECT_NEAR(total, 1.0, 1e-12) << f.id << " N " << n << " eta " << eta;
				if (!f.cdf) {
					continue;
				}
				for (int y = 0; y <= n; y++) {
					// The same eta twice in one batch: the two answers must be identical, so
					// nothing may carry over from one point to the next.
					std::vector<double> F = s.evalv(y, {eta, eta}, -1);
					EXPECT_NEAR(F[0], cum[y], 1e-12) << f.id << " N " << n << " y " << y << " eta " << eta;
					EXPECT_EQ(F[0], F[1]);
				}
			}
		}
	}
}

TEST(BinomialFamilies, ValuesAgainstClosedForms)
{
	const double p = expit(0.3);
	// want is a log probability for m = 1 and a plain probability for m = -1. With fractional y
	// the coefficient and the distribution function use the whole part, the powers the count
	// itself: y = 2.7 of 5 has choose(5, 2), p^2.7 and (1 - p)^2.3. The zib1 zero is 0.2 + 0.8 *
	// 0.5^2 = 0.4. At q > 1 the expected value is no log probability but the log coefficient less
	// a penalty.
	const struct {
		const char *label;
		int id;
		std::vector<double> theta;
		double y, n;
		zarn_link_func_tp *link;
		double eta;
		int m;
		double want;
	} cases[] = {
		{"binomial", BINOMIAL, {}, 3, 7, link_logit, 0.3, 1, lchoose(7, 3) + 3 * log(p) + 4 * log(1 - p)},
		{"binomial probit", BINOMIAL, {}, 1, 2, link_probit, 1.0, 1, log(2 * 0.8413447460685429 * 0.1586552539314571)},
		{"empty trial", BINOMIAL, {}, 0, 0, link_logit, 5.0, 1, 0.0},
		{"empty trial cdf", BINOMIAL, {}, 0, 0, link_logit, 5.0, -1, 1.0},
		{"identity above 1, y = N", BINOMIAL, {}, 4, 4, link_identity, 1.3, 1, 0.0},
		{"identity above 1, y < N", BINOMIAL, {}, 3, 4, link_identity, 1.3, 1, -DBL_MAX},
		{"identity above 1 cdf", BINOMIAL, {}, 3, 4, link_identity, 1.3, -1, 0.0},
		{"p = 0, y = 0", BINOMIAL, {}, 0, 3, link_identity, 0.0, 1, 0.0},
		{"p = 0, y = 1", BINOMIAL, {}, 1, 3, link_identity, 0.0, 1, -DBL_MAX},
		{"negative p cdf", BINOMIAL, {}, 1, 3, link_identity, -0.3, -1, 1.0},
		{"fractional y", BINOMIAL, {}, 2.7, 5, link_logit, 0.3, 1, lchoose(5, 2) + 2.7 * log(p) + 2.3 * log(1 - p)},
		{"fractional y cdf", BINOMIAL, {}, 2.7, 5, link_logit, 0.3, -1,
		 pow(1 - p, 5) + 5 * p * pow(1 - p, 4) + 10 * p * p * pow(1 - p, 3)},
		{"zib0 zero", ZIB0, {-1.0}, 0, 4, link_logit, 2.0, 1, log(0.2689414213699951)},
		{"zib0 zero cdf", ZIB0, {-1.0}, 0, 4, link_logit, 2.0, -1, 0.2689414213699951},
		{"zib0 y = N cdf", ZIB0, {0.4}, 4, 4, link_logit, 0.3, -1, 1.0},
		{"zib1 zero", ZIB1, {logit(0.2)}, 0, 2, link_logit, 0.0, 1, log(0.4)},
		// pi = 1 - L^2 from L = expit(1), p from the probit link
		{"zib2 probit zero", ZIB2, {log(2.0)}, 0, 1, link_probit, 1.0, 1,
		 log(1 - 0.7310585786300049 * 0.7310585786300049 + 0.7310585786300049 * 0.7310585786300049 *
						  (1 - 0.8413447460685429))},
		{"zib2 probit one", ZIB2, {log(2.0)}, 1, 1, link_probit, 1.0, 1,
		 log(0.7310585786300049 * 0.7310585786300049 * 0.8413447460685429)},
		// L = 1: no zero inflation, and a zero count is impossible at p = 1
		{"zib2 L = 1", ZIB2, {log(2.0)}, 0, 3, link_identity, 800.0, 1, -DBL_MAX},
		{"zib2 L = 1, y = N", ZIB2, {log(2.0)}, 3, 3, link_identity, 800.0, 1, 0.0},
		{"zib2 negative p cdf", ZIB2, {0.0}, 1, 3, link_identity, -0.3, -1, 1.0},
		{"zib2 negative p", ZIB2, {0.0}, 0, 3, link_identity, -0.3, 1, 0.0},
		{"zibb1 zero", ZIBB1, {logit(0.25), logit(0.3)}, 0, 3, link_logit, 0.3, 1,
		 log(0.3 + 0.7 * exp(lbetabinom(0, 3, p, 0.25)))},
		{"zibb0 y = N cdf", ZIBB0, {logit(0.25), logit(0.3)}, 3, 3, link_logit, 0.3, -1, 1.0},
		{"zibb0 zero cdf", ZIBB0, {logit(0.25), logit(0.3)}, 0, 3, link_logit, 0.3, -1, 0.3},
		{"betabinomial", BETABINOMIAL, {logit(0.25)}, 2, 6, link_logit, 0.3, 1, lbetabinom(2, 6, p, 0.25)},
		{"zibb2 two", ZIBB2, {0.0, log(4.0)}, 2, 3, link_logit, 0.3, 1,
		 log(p) + lchoose(3, 2) + lbeta(2 + 4 * p, 1 + 4 * (1 - p)) - lbeta(4 * p, 4 * (1 - p))},
		// sens = spec = 1: q = p
		{"testbinomial exact test", TESTBINOMIAL1, {40.0, 40.0}, 3, 7, link_logit, 0.3, 1,
		 lchoose(7, 3) + 3 * log(p) + 4 * log(1 - p)},
		{"testbinomial", TESTBINOMIAL1, {logit(0.9), logit(0.8)}, 1, 2, link_logit, 0.3, 1,
		 log(2 * (0.9 * p + 0.2 * (1 - p)) * (1 - (0.9 * p + 0.2 * (1 - p))))},
		// q = 0.9 1.2 + 0.1 (-0.2) = 1.06 > 1
		{"testbinomial q > 1", TESTBINOMIAL1, {logit(0.9), logit(0.9)}, 2, 25, link_identity, 1.2, 1,
		 lchoose(25, 2) - 6.2 * 6.2 * 100},
		{"testbinomial q > 1 small N", TESTBINOMIAL1, {logit(0.9), logit(0.9)}, 2, 4, link_identity, 1.2, 1,
		 lchoose(4, 2) - 6.2 * 6.2 * 16},
		{"testbinomial q > 1 cdf", TESTBINOMIAL1, {logit(0.9), logit(0.9)}, 2, 4, link_identity, 1.2, -1, 0.0},
		{"testbinomial q = 1, y = N", TESTBINOMIAL1, {logit(0.9), logit(0.9)}, 4, 4, link_identity, 1.125, 1, 0.0},
		{"testbinomial q = 1, y < N", TESTBINOMIAL1, {logit(0.9), logit(0.9)}, 3, 4, link_identity, 1.125, 1,
		 -DBL_MAX},
	};
	for (const auto &c : cases) {
		section s(c.id, c.theta, c.link);
		s.N[0] = c.n;
		double v = s.eval(c.y, c.eta, c.m);
		// An impossible count is reported as the finite -DBL_MAX, not as minus infinity, and has
		// to be that exact value.
		if (c.want == -DBL_MAX) {
			EXPECT_EQ(v, c.want) << c.label;
		} else {
			EXPECT_NEAR(v, c.want, 1e-12) << c.label;
		}
	}

	// The empty trial whatever x, for a batch of each sign.
	section e(BINOMIAL);
	// Without trials y = 0 is certain: log probability 0 and distribution function 1, compared
	// exactly.
	e.N[0] = 0.0;
	EXPECT_EQ(e.evalv(0.0, {-3.0, 0.0, 9.0}), std::vector<double>({0.0, 0.0, 0.0}));
	EXPECT_EQ(e.evalv(0.0, {-3.0, 9.0}, -1), std::vector<double>({1.0, 1.0}));

	// CBINOMIAL with G = 1 is BINOMIAL; G = 3 has the trial probability 1 - (1 - p)^3.
	section cb(CBINOMIAL), b(BINOMIAL);
	// G is still 1 in cb, so K plays the part that N plays in b.
	cb.K[0] = b.N[0] = 6.0;
	for (double y : {0.0, 2.0, 6.0}) {
		for (int m : {1, -1}) {
			EXPECT_NEAR(cb.eval(y, 0.4, m), b.eval(y, 0.4, m), 1e-12) << y << " " << m;
		}
	}
	cb.G[0] = 3.0;
	// With p = 0.5744 this is 1 - 0.4256^3 = 0.9229, the chance of at least one success in three
	// tries.
	double q = 1.0 - pow(1.0 - p, 3.0);
	EXPECT_NEAR(cb.eval(2.0, 0.3), lchoose(6, 2) + 2 * log(q) + 4 * log(1 - q), 1e-12);

	// ZERONINFLATEDBINOMIAL2: the N branch at y = N = 3, normalised.
	section z(ZNIB2, {log(2.0), log(0.5)});
	z.N[0] = 3.0;
	// The exponents are exp(theta): 2 for A and 0.5 for B. The divisor A + B - A * B is the sum of
	// the weights A * B for the binomial, (1 - B) * A for extra mass at y = N and (1 - A) * B for
	// extra mass at 0. A count strictly between 0 and N gets the binomial part alone, as the
	// second check shows.
	double L = expit(0.3), A = L * L, B = sqrt(1.0 - L);
	EXPECT_NEAR(z.eval(3.0, 0.3), log(((1 - B) * A + A * B * p * p * p) / (A + B - A * B)), 1e-12);
	EXPECT_NEAR(z.eval(1.0, 0.3), log(A * B * 3 * p * (1 - p) * (1 - p) / (A + B - A * B)), 1e-12);
	// Here y is 0 and N at once, and the single possible outcome has probability 1.
	z.N[0] = 0.0;
	EXPECT_EQ(z.eval(0.0, 0.3), 0.0);
}

// ---------------------------------------------------------------------------
// BETABINOMIAL near a mean of 1 and its warning

TEST(BinomialFamilies, BetabinomialContinuation)
{
	// eta0 = 6.907 is where the mean reaches 0.999 and the family changes from the exact law to a
	// quadratic in eta.
	const double rho = 0.3, h = 0.0001, eta0 = logit(0.999);
	for (int Y : {3, 10}) {
		section s(BETABINOMIAL, {logit(rho)});
		s.N[0] = 10.0;
		auto f = [&](double eta) { return lbetabinom(Y, 10, expit(eta), rho); };
		// Central differences with step h; the divisor 0.0002 is 2 * h and has to change along
		// with it.
		double f0 = f(eta0), g = (f(eta0 + h) - f(eta0 - h)) / 0.0002;
		double q = (f(eta0 + h) - 2 * f0 + f(eta0 - h)) / (h * h);
		if (Y == 10) {
			EXPECT_GT(g, 0.0);       // all successes: f rises with the mean
		}
		// A positive slope or curvature is replaced by 0, so the expected curve never rises beyond
		// eta0. For Y = 10 the slope is positive, as just checked, and so drops out.
		g = fmin(g, 0.0);
		q = fmin(q, 0.0);
		// The tolerance grows with dd^2 because an error in q is multiplied by it: at dd = 4 it is
		// 1.7e-4.
		for (double eta : {eta0 + 0.3, eta0 + 4.0, 12.0}) {
			double dd = eta - eta0;
			// q carries the rounding of f over h^2
			EXPECT_NEAR(s.eval(Y, eta), f0 + g * dd + 0.5 * q * dd * dd, 1e-5 * (1 + dd * dd)) << Y << " " << eta;
		}
		// Continuous at 0.999, and each point decides for itself.
		EXPECT_NEAR(s.eval(Y, eta0 + 1e-9), s.eval(Y, eta0 - 1e-9), 1e-6);
		// A mean of 0.9995 lies beyond the switch while the etas 0 and 1 on either side of it lie
		// before. The neighbours must keep the exact law, and a point must give the same value in
		// a batch as alone.
		double e5 = logit(0.9995);
		std::vector<double> batch = s.evalv(Y, {0.0, e5, 1.0});
		EXPECT_NEAR(batch[0], f(0.0), 1e-12);
		EXPECT_NEAR(batch[2], f(1.0), 1e-12);
		EXPECT_EQ(batch[1], s.eval(Y, e5));
		EXPECT_EQ(batch[0], s.eval(Y, 0.0));
	}
}

TEST(BinomialFamilies, BetabinomialWarnsOnceForManyTrials)
{
	section s(BETABINOMIAL, {logit(0.2)});
	// Returns what one evaluation at y = n / 2 prints to standard output.
	auto out = [&](double n, int m) {
		s.N[0] = n;
		testing::internal::CaptureStdout();
		s.eval(n / 2, 0.3, m);
		return testing::internal::GetCapturedStdout();
	};
	// The order counts. The calls that must stay quiet come first: 500 trials, then 1000 trials
	// with a log probability request. Then 1000 trials with the distribution function warn, and
	// the same call at the end shows that the warning is not repeated.
	EXPECT_EQ(out(500.0, -1), "");
	EXPECT_EQ(out(1000.0, 1), "");
	std::string w = out(1000.0, -1);
	EXPECT_EQ(w.find("\n*** Warning ***  Version ["), 0u) << w;
	EXPECT_NE(w.find("\n*** Warning ***  The PIT calculations for the BetaBinomial can be time-consuming when "
			 "Ntrials is large."),
		  std::string::npos);
	// Searching on from at + 1 finds each later marker once; the warning has to consist of three
	// marked lines.
	int lines = 0;
	for (size_t at = w.find("*** Warning ***"); at != std::string::npos; at = w.find("*** Warning ***", at + 1)) {
		lines++;
	}
	EXPECT_EQ(lines, 3);
	EXPECT_EQ(w.find('@'), std::string::npos);
	EXPECT_EQ(w.back(), '\n');
	EXPECT_EQ(out(1000.0, -1), "");
}

// ---------------------------------------------------------------------------
// Capability answers, requests not served, threads

TEST(BinomialFamilies, CapabilityAnswerWritesNothing)
{
	// A count of 0 asks what the family can do rather than for values. Families 16 and 37 answer
	// 0, the others that their distribution function is exact. As ds is empty, the answer must
	// come before any data are read.
	for (int id : {9, 10, 11, 12, 13, 14, 15, 16, 19, 37, 45}) {
		const zarn_family_tp *f = zarn_family_by_id(id);
		ASSERT_NE(f->loglikelihood, nullptr) << id;
		// 123 is a marker: a callback that writes to its output on this request changes it.
		double v = 123.0, x = 0.0;
		zarn_data_section_tp ds = {};
		int want = (id == 16 || id == 37 ? 0 : PRONVEK_LOGL_CDF_EXACT);
		EXPECT_EQ(f->loglikelihood(&v, &x, 0, 0, NULL, &ds), want) << id;
		EXPECT_EQ(v, 123.0) << id;
	}
}

TEST(BinomialFamiliesDeathTest, RequestsNotServed)
{
	// The callbacks are called directly here. ZNIB2 aborts on an assertion, so it needs a death
	// test; ZIBB2 raises an error and returns its code, which can be checked in this process.
	section z(ZNIB2, {0.0, 0.0});
	double v = 0.0, x = 0.0;
	EXPECT_DEATH(z.ds.loglikelihood(&v, &x, -1, 0, NULL, &z.ds), "Assertion `0 == 1' failed");

	section bb(ZIBB2, {0.0, 0.0});
	// In place before the call, so that the error it raises is caught and counted.
	captured_errors errs;
	// The output must still be 7 afterwards: a refused request writes no value.
	v = 7.0;
	EXPECT_EQ(bb.ds.loglikelihood(&v, &x, -1, 0, NULL, &bb.ds), 21);
	ASSERT_EQ(errs.count(), 1);
	EXPECT_EQ(errs.last_code(), 21);
	EXPECT_EQ(errs.last_msg(), "Condition `0 == 1' is not TRUE");
	EXPECT_EQ(v, 7.0);
}

TEST(BinomialFamilies, BatchAndThreads)
{
	const struct {
		int id;
		std::vector<double> theta;
	} cases[] = {
		{ZIB1, {-0.5}}, {ZIB2, {0.3}}, {ZNIB2, {0.2, -0.3}}, {BETABINOMIAL, {-1.0}}, {ZIBB0, {1.0, -0.5}},
		{ZIBB2, {0.2, 0.7}}, {TESTBINOMIAL1, {1.0, 2.0}},
	};
	// An eta of 7.5 is a mean of 0.99945, so the BETABINOMIAL batch mixes points on both sides of
	// 0.999.
	double xs[3] = {-0.3, 0.5, 7.5};
	for (const auto &c : cases) {
		section s(c.id, c.theta);
		s.N[0] = 5.0;
		ffix::expect_batches_per_thread(s, c.id, c.theta, xs);
	}
}

// Counts in turn, with pairs that share a slot of the kept log binomial
// coefficients ((100, 10) and (108, 18)): every value is that of its own
// counts, the same bits on every visit, and the closed form.
TEST(BinomialFamilies, CountsInTurnKeepTheirOwnCoefficients)
{
	// One section for the whole sequence: N and y change between calls while anything the callback
	// keeps stays in place.
	section s(BINOMIAL);
	const struct {
		double N, y;
	} seq[] = {{100, 10}, {108, 18}, {5, 2}, {100, 10}, {7, 7}, {108, 18}, {1, 0}, {5, 2}, {100, 10}};
	const double eta = 0.37;
	// The first value of each (N, y) is kept here and later visits are compared with it exactly.
	// (100, 10), for instance, returns after (108, 18) has used the shared slot.
	std::map<std::pair<double, double>, double> first;
	for (const auto &c : seq) {
		s.N[0] = c.N;
		double v = s.eval(c.y, eta), p = expit(eta);
		auto key = std::make_pair(c.N, c.y);
		if (first.count(key)) {
			EXPECT_EQ(v, first[key]) << c.N << " " << c.y;
		}
		first[key] = v;
		// log1p(-p) keeps the digits of log(1 - p). The tolerance is relative, as the values
		// differ widely in size.
		double want = lchoose(c.N, c.y) + c.y * log(p) + (c.N - c.y) * log1p(-p);
		EXPECT_NEAR(v, want, 1e-12 * fabs(want)) << c.N << " " << c.y;
	}
}

// The logit link through the link record: the same function as link_logit
// under another address.
double logit_by_record(double x, int mode, void *param, double *cov)
{
	// The cov term adds 0 for a finite cov[0] and is skipped when cov is null, so the result is
	// that of map_invlogit.
	return map_invlogit(x, mode, param) + 0.0 * (cov ? cov[0] : 0.0);
}

// BINOMIAL and CBINOMIAL with the logit link give the bits of the link
// record's value, at both signs of eta, far out in both tails, with an
// offset, for values and distribution functions.
TEST(BinomialFamilies, LogitLinkGivesTheLinkRecordsBits)
{
	// Chosen where rounding differs: at 1e-17 the mean rounds to 0.5, at 36 it is still below 1,
	// at 37.5 it rounds to 1, and at -800 exp(x) underflows to 0. Both signed zeros are there as
	// well.
	std::vector<double> xs = {-800.0, -40.0, -3.25, -1e-300, -0.0, 0.0, 1e-17, 0.7, 2.5, 36.0, 37.5, 900.0};
	for (int id : {BINOMIAL, CBINOMIAL}) {
		for (double off : {0.0, -1.5}) {
			for (int sign : {1, -1}) {
				section a(id, {}, link_logit), b(id, {}, logit_by_record);
				// The two sections must agree in everything but the link. N is read by one family,
				// K and G by the other, so all are set.
				for (section *s : {&a, &b}) {
					s->N[0] = 9.0;
					s->K[0] = 9.0;
					s->G[0] = 3.0;
					s->offset[0] = off;
				}
				std::vector<double> va = a.evalv(4.0, xs, sign), vb = b.evalv(4.0, xs, sign);
				for (size_t k = 0; k < xs.size(); k++) {
					// memcmp compares bits: with == a 0.0 would match -0.0 and a NaN would not
					// match itself.
					EXPECT_EQ(memcmp(&va[k], &vb[k], sizeof(double)), 0)
					    << id << " offset " << off << " sign " << sign << " x " << xs[k] << ": " << va[k]
					    << " vs " << vb[k];
				}
			}
		}
	}
}

// ---------------------------------------------------------------------------
// Data checks

TEST(BinomialFamiliesDeathTest, DataChecks)
{
	// msg is a regular expression for the death test, so brackets, parentheses and the plus in
	// 1e+10 are escaped.
	const struct {
		const char *label;
		zarn_data_check_tp *check;
		double N, y, G;
		const char *msg;		       // NULL: accepted
	} cases[] = {
		{"empty trial", zarn_check_binomial, 0.0, 0.0, 1, NULL},
		{"y = N", zarn_check_binomial, 4.0, 4.0, 1, NULL},
		{"y > N", zarn_check_binomial, 4.0, 5.0, 1, "obs: Binomial data\\[1\\] \\(nb,y\\) = \\(4,5\\) is void"},
		{"negative y", zarn_check_binomial, 4.0, -1.0, 1, "obs: Binomial data\\[1\\] \\(nb,y\\) = \\(4,-1\\)"},
		{"no trials", zarn_check_binomial, 0.0, 1.0, 1, "obs: Binomial data\\[1\\] \\(nb,y\\) = \\(0,1\\)"},
		{"NaN y", zarn_check_binomial, 4.0, NAN, 1, "obs: Binomial data\\[1\\] \\(nb,y\\) = \\(4,nan\\)"},
		{"infinite N", zarn_check_binomial, INFINITY, 1.0, 1, "obs: Binomial data\\[1\\] \\(nb,y\\) = \\(inf,1\\)"},
		{"NaN N", zarn_check_binomial, NAN, 1.0, 1, "obs: Binomial data\\[1\\] \\(nb,y\\) = \\(nan,1\\)"},
		{"N beyond 32 bits", zarn_check_binomial, 1e10, 1.0, 1, "obs: Binomial data\\[1\\] \\(nb,y\\) = \\(1e\\+10,1\\)"},
		{"positive: empty trial", zarn_check_binomial_positive, 0.0, 0.0, 1,
		 "obs: Binomial data\\[1\\] \\(nb,y\\) = \\(0,0\\) is void"},
		{"positive: NaN y", zarn_check_binomial_positive, 3.0, NAN, 1, "obs: Binomial data\\[1\\] \\(nb,y\\) = \\(3,nan\\)"},
		{"clustered", zarn_check_cbinomial, 4.0, 2.0, 3.0, NULL},
		{"clustered y > K", zarn_check_cbinomial, 4.0, 5.0, 3.0,
		 "obs: CBinomial data\\[1\\] \\(k,n,y\\) = \\(4,3,5\\) is void"},
		{"clustered G = 0", zarn_check_cbinomial, 4.0, 2.0, 0.0, "obs: CBinomial data\\[1\\] \\(k,n,y\\) = \\(4,0,2\\)"},
		{"clustered K = 0", zarn_check_cbinomial, 0.0, 0.0, 2.0, "obs: CBinomial data\\[1\\] \\(k,n,y\\) = \\(0,2,0\\)"},
		{"clustered NaN G", zarn_check_cbinomial, 4.0, 2.0, NAN, "obs: CBinomial data\\[1\\] \\(k,n,y\\) = \\(4,nan,2\\)"},
		{"clustered infinite y", zarn_check_cbinomial, 4.0, INFINITY, 2.0,
		 "obs: CBinomial data\\[1\\] \\(k,n,y\\) = \\(4,2,inf\\)"},
	};
	for (const auto &c : cases) {
		section s(BINOMIAL);
		// The values under test go into row 1 while row 0 keeps valid defaults. The [1] in the
		// message shows that the check walks on and names the right row.
		s.N[1] = s.K[1] = c.N;
		s.y[1] = c.y;
		s.G[1] = c.G;
		if (c.msg) {
			// The check runs in a child process that has to exit with status 1, so the test itself
			// goes on.
			EXPECT_EXIT(c.check(&s.ds, "obs", 2), ::testing::ExitedWithCode(1), c.msg) << c.label;
		} else {
			// An accepted row is checked in this process: the call simply has to return.
			c.check(&s.ds, "obs", 2);
		}
		// Not in the section: not checked.
		s.d[1] = 0.0;
		// With weight 0 even a void row must be passed over, so this call returns for each case.
		c.check(&s.ds, "obs", 2);
	}
}

// ---------------------------------------------------------------------------
// Whole model files

std::string data_section(const std::string &likelihood, const std::string &fnm, const std::string &keys = "")
{
	// The section name obs comes back as the prefix of error messages and of the hyperparameter
	// directories. keys is appended as it is, so each extra line must bring its own newline.
	return "[obs]\ntype = data\nlikelihood = " + likelihood + "\nfilename = " + fnm + "\nlink.model = logit\n" + keys;
}

// Rows are index, N, y, and index, K, G, y in cb.txt. Row 0 is valid in each file and row 1 holds
// the special case: no trials, y = 3 of 2, or G = 0.
class BinomialParse : public ModelBuild {
protected:
	void SetUp() override
	{
		// The base class comes first because dir, where the files go, belongs to it.
		ModelBuild::SetUp();
		write_text(dir + "/empty.txt", "0 3 1\n1 0 0\n");
		write_text(dir + "/over.txt", "0 3 1\n1 2 3\n");
		write_text(dir + "/cb.txt", "0 3 2 1\n1 3 0 1\n");
	}
};

TEST_F(BinomialParse, RefusedInput)
{
	// These messages are searched for as plain text in the error output, so nothing is escaped
	// here, unlike in DataChecks.
	const struct {
		const char *label;
		std::string model;
		const char *msg;
	} cases[] = {
		{"binomial y > N", data_section("binomial", "over.txt"), "obs: Binomial data[1] (nb,y) = (2,3) is void\n"},
		{"zib0 empty trial", data_section("zeroinflatedbinomial0", "empty.txt"),
		 "obs: Binomial data[1] (nb,y) = (0,0) is void\n"},
		{"betabinomial empty trial", data_section("betabinomial", "empty.txt"), "Binomial data[1] (nb,y) = (0,0)"},
		{"testbinomial empty trial", data_section("testbinomial1", "empty.txt"), "Binomial data[1] (nb,y) = (0,0)"},
		{"cbinomial G = 0", data_section("cbinomial", "cb.txt"), "obs: CBinomial data[1] (k,n,y) = (3,0,1) is void\n"},
	};
	for (const auto &c : cases) {
		program_result r = run(MODEL_BASE + c.model);
		EXPECT_EQ(r.status, 1) << c.label << "\n" << r.err;
		EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.label << "\n" << r.err;
	}
}

TEST_F(BinomialParse, HyperparametersAndEmptyTrials)
{
	zarn_tp *mb = build(MODEL_BASE + data_section("binomial", "empty.txt"));
	EXPECT_EQ(mb->data_sections[0].data_ntheta, 0);
	double x = 0.3, v = 1.0;
	// Index 1 is the row without trials. v starts at 1, so the 0 expected next must have been
	// written by the call.
	ASSERT_EQ(loglikelihood_zarn(&v, &x, 1, 1, NULL, mb), 0);
	EXPECT_EQ(v, 0.0);

	mb = build(MODEL_BASE + data_section("zero_n_inflated_binomial2", "empty.txt"));
	zarn_data_section_tp *ds = &mb->data_sections[0];
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_tag[0], "intern alpha1 parameter for zero-n-inflated binomial_2");
	EXPECT_STREQ(mb->theta_dir[1], "obs-parameter1");
	// The registered hyperparameter and the section's field are the same pointer, so a change
	// through mb->theta reaches the family.
	EXPECT_EQ(mb->theta[1], ds->alpha2_intern);
	EXPECT_EQ(ds->alpha1_intern[0][0], 0.6931471805599453);

}

TEST_F(BinomialParse, DefaultStartingValues)
{
	write_text(dir + "/ok.txt", "0 3 1\n1 2 2\n");
	zarn_tp *mb = build(MODEL_BASE + data_section("zeroinflatedbinomial1", "ok.txt"));
	// The starting value is -1 on the internal scale: 1 / (1 + e) = 0.2689.
	EXPECT_NEAR(map_probability(mb->data_sections[0].prob_intern[0][0], ZARN_MAP_FORWARD, NULL),
		    0.2689414213699951, 1e-16);
	EXPECT_STREQ(mb->theta_tag_userscale[0], "zero-probability parameter for zero-inflated binomial_1");

	// Fixing hyperparameter 1 leaves number 0 as the only one registered, still under its own
	// number in the directory name.
	mb = build(MODEL_BASE + data_section("zeroinflatedbetabinomial1", "ok.txt", "fixed1 = 1\n"));
	zarn_data_section_tp *ds = &mb->data_sections[0];
	ASSERT_EQ(mb->ntheta, 1);
	// An internal start of log(10) gives 10 / (1 + 10).
	EXPECT_NEAR(map_probability(ds->rho_intern[0][0], ZARN_MAP_FORWARD, NULL), 10.0 / 11.0, 1e-15);
	EXPECT_STREQ(mb->theta_tag[0], "rho_intern for zero-inflated betabinomial");
	EXPECT_STREQ(mb->theta_dir[0], "obs-parameter0");

	mb = build(MODEL_BASE + data_section("testbinomial1", "ok.txt"));
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_tag_userscale[1], "Specificity for test-binomial-1");
	EXPECT_EQ(mb->theta_map[1], &map_probability);
	// An internal 0 is a sensitivity of 0.5.
	EXPECT_EQ(mb->data_sections[0].logit_sensitivity[0][0], 0.0);
}

} // namespace
