// The count families: normalisation and distribution functions against sums
// of the point probabilities, values at known points against closed forms,
// the zero-probability edge cases of the type-2 families, strata, the
// capability answer, per-thread hyperparameters, and the data and parse
// checks of whole model files.
#include <float.h>
#include <math.h>
#include <omp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "family-fixture.h"
#include "model-build.h"
#include "openmp.h"
#include "run-program.h"
#include "zarn-data.h"
#include "zarn-model.h"

namespace {

// The values are the ids that zarn_family_by_id takes. CapabilityAnswerWritesNothing repeats them
// as plain numbers, so the two lists have to be changed together.
enum {
	POISSON = 7, GPOISSON = 8, NBINOMIAL = 20, ZINB0 = 21, ZINB1 = 22, ZINB2 = 23, STRATA2 = 24, STRATA3 = 25,
	ZIP0 = 34, ZIP1 = 35, ZIP2 = 36, GAMMACOUNT = 47, CENPOISSON = 50
};

// The value of FLT_MAX as a double. Its negative is what the type-2 families are expected to
// return for a positive count when the mean is 0.
const double FLT_HUGE = 3.4028234663852886e38;

// One observation (index 0) of family id, set up from the family table, its
// hyperparameters on the internal scale in table order, evaluated through
// the dispatcher. Index 1 is a second row for the data checks.
struct section {
	zarn_data_section_tp ds = {};
	// ds points into these arrays, so a test changes a row by writing here after construction. A
	// copied section would still point at the arrays of the one it came from, hence references
	// where a section is passed on.
	double y[2] = {0.0, 0.0}, E[2] = {1.0, 1.0}, strata[2] = {0.0, 0.0}, d[2] = {1.0, 1.0};
	// Unlike the other arrays this is not one value per row: interval[0] is the lower and
	// interval[1] the upper end for the whole section. The default of -1 twice is a void interval,
	// with which CENPOISSON gives the POISSON values.
	double offset[2] = {0.0, 0.0}, interval[2] = {-1.0, -1.0};
	zarn_tp mb = {};
	Pronvek_logl_tp *funcs[1];
	void *args[1];

	section(int id, std::vector<double> theta = {}, zarn_link_func_tp *link = link_log)
	{
		const zarn_family_tp *f = zarn_family_by_id(id);
		ds.data_id = id;
		ds.y = y;
		ds.E = E;
		ds.strata = strata;
		ds.d = d;
		ds.offset = offset;
		ds.cenpoisson_interval = interval;
		ds.predictor_invlinkfunc = link;
		ds.loglikelihood = f->loglikelihood;
		// EXPECT, since a fatal ASSERT cannot be used in a constructor. The loop below checks both
		// lengths itself so that a theta of the wrong size stays within bounds.
		EXPECT_EQ((int) theta.size(), f->ntheta) << id;
		// Each table entry gives the byte offset in ds of a double ** field, and the slots made
		// for theta[k] are stored there. Theta must therefore follow the table's order.
		for (int k = 0; k < f->ntheta && k < (int) theta.size(); k++) {
			*(double ***) ((char *) &ds + f->theta[k].slot) = zarn_theta_slots(theta[k]);
		}
		funcs[0] = ds.loglikelihood;
		args[0] = &ds;
		mb.loglikelihood = funcs;
		mb.loglikelihood_arg = args;
	}
	// m goes to the dispatcher as the count: 1 asks for the log probability at eta, -1 for the
	// distribution function. The NAN start makes an unwritten value fail the comparisons.
	double eval(double yv, double eta, int m = 1)
	{
		y[0] = yv;
		double v = NAN, x = eta;
		EXPECT_EQ(loglikelihood_zarn(&v, &x, m, 0, NULL, &mb), 0);
		return v;
	}
};

double logit(double p)
{
	return log(p / (1.0 - p));
}

// ---------------------------------------------------------------------------
// Normalisation and distribution functions

TEST(CountFamilies, ProbabilitiesSumToOneAndToTheDistributionFunction)
{
	// E, eta and strata describe the one row; variant is used for NBINOMIAL, L and H for
	// CENPOISSON, and they stay 0 elsewhere.
	const struct {
		const char *label;
		int id;
		std::vector<double> theta;
		double E;
		double eta;
		int variant;
		double strata;
		double L, H;		       // CENPOISSON interval
	} cases[] = {
		{"poisson", POISSON, {}, 2.0, log(1.5), 0, 0, 0, 0},
		{"poisson small mean", POISSON, {}, 0.5, -3.0, 0, 0, 0, 0},
		{"gpoisson", GPOISSON, {-1.0, 1.0}, 1.0, log(4.0), 0, 0, 0, 0},
		{"gpoisson p", GPOISSON, {-2.0, 1.5}, 2.0, 0.3, 0, 0, 0, 0},
		{"gpoisson tiny phi", GPOISSON, {-50.0, 0.5}, 1.0, log(3.0), 0, 0, 0, 0},
		{"nbinomial", NBINOMIAL, {log(10.0)}, 1.0, log(5.0), 0, 0, 0, 0},
		{"nbinomial small size", NBINOMIAL, {log(2.0)}, 1.5, log(3.0), 0, 0, 0, 0},
		{"nbinomial variant 1", NBINOMIAL, {log(3.0)}, 2.0, log(2.0), 1, 0, 0, 0},
		{"nbinomial poisson regime", NBINOMIAL, {log(1e6)}, 1.0, log(50.0), 0, 0, 0, 0},
		{"zip0", ZIP0, {-1.0}, 1.0, log(2.0), 0, 0, 0, 0},
		{"zip0 small mean", ZIP0, {0.5}, 1.0, -4.0, 0, 0, 0, 0},
		{"zip1", ZIP1, {0.3}, 2.0, log(1.5), 0, 0, 0, 0},
		{"zip2", ZIP2, {log(2.0)}, 1.0, 0.7, 0, 0, 0, 0},
		{"zip2 exposure", ZIP2, {-0.5}, 3.0, -0.2, 0, 0, 0, 0},
		{"zinb0", ZINB0, {log(4.0), -1.0}, 1.0, log(3.0), 0, 0, 0, 0},
		{"zinb0 poisson regime", ZINB0, {log(1e8), 0.2}, 1.0, log(4.0), 0, 0, 0, 0},
		{"zinb1", ZINB1, {log(10.0), logit(0.2)}, 1.0, log(5.0), 0, 0, 0, 0},
		{"zinb2", ZINB2, {log(5.0), log(2.0)}, 1.0, 0.4, 0, 0, 0, 0},
		{"strata2 stratum 0", STRATA2, {log(3.0), -1.0, 1.0}, 1.0, 1.0, 0, 0.7, 0, 0},
		{"strata2 stratum 1", STRATA2, {log(3.0), -1.0, 1.0}, 1.0, 1.0, 0, 2.0, 0, 0},
		{"strata3 stratum 0", STRATA3, {log(3.0), log(8.0), 0.0}, 1.0, 1.0, 0, 0.0, 0, 0},
		{"strata3 stratum 1", STRATA3, {log(3.0), log(8.0), 0.0}, 1.0, 1.0, 0, -1.0, 0, 0},
		{"gammacount alpha 1", GAMMACOUNT, {0.0}, 1.0, log(3.0), 0, 0, 0, 0},
		{"gammacount alpha 0.5", GAMMACOUNT, {log(0.5)}, 1.0, log(4.0), 0, 0, 0, 0},
		{"gammacount alpha 3", GAMMACOUNT, {log(3.0)}, 1.0, log(2.0), 0, 0, 0, 0},
		{"cenpoisson", CENPOISSON, {}, 1.0, log(3.0), 0, 0, 2.0, 4.0},
		{"cenpoisson from 0", CENPOISSON, {}, 2.0, log(2.0), 0, 0, 0.0, 3.0},
		{"cenpoisson void", CENPOISSON, {}, 1.0, log(3.0), 0, 0, -1.0, -1.0},
	};
	// The infinite sum is cut off here. A new case needs a tail that has vanished by this count,
	// which the ASSERT_LT below enforces.
	const int YMAX = 400;
	for (const auto &c : cases) {
		section s(c.id, c.theta);
		s.E[0] = c.E;
		s.strata[0] = c.strata;
		s.ds.variant = c.variant;
		s.interval[0] = c.L;
		s.interval[1] = c.H;
		// Two equal negative ends mean no censoring, as in the row with -1 twice, which is then
		// summed like a plain Poisson.
		int cens = (c.id == CENPOISSON && !(c.L == c.H && c.L < 0));

		// P(Y = y), the interval counted once
		std::vector<double> p(YMAX + 1, 0.0);
		double total = 0.0;
		for (int y = 0; y <= YMAX; y++) {
			// Each count inside the interval returns the probability of the whole interval, so
			// only y = L is added. For the interval 2 to 4, p[2] holds P(2 <= Y <= 4) while p[3]
			// and p[4] stay 0.
			if (cens && y > c.L && y <= c.H) {
				continue;
			}
			p[y] = exp(s.eval(y, c.eta));
			total += p[y];
		}
		EXPECT_NEAR(total, 1.0, 1e-10) << c.label;
		// Shows that the cut at YMAX loses next to nothing; otherwise a total near 1 would prove
		// little.
		ASSERT_LT(p[YMAX], 1e-14) << c.label;

		double cum = 0.0;
		for (int y = 0; y <= 12; y++) {
			cum += p[y];
			double want = cum;
			// Inside the interval the distribution function is that of its upper end: for 2 to 4,
			// the counts 2, 3 and 4 all give P(Y <= 4). Running up to H is right because the
			// skipped entries are 0 and the interval's mass enters once, at L.
			if (cens && y >= c.L && y <= c.H) {
				want = 0.0;
				for (int k = 0; k <= (int) c.H; k++) {
					want += p[k];
				}
			}
			EXPECT_NEAR(s.eval(y, c.eta, -1), want, 1e-12) << c.label << " y = " << y;
		}
	}
}

// ---------------------------------------------------------------------------
// Values at known points

// log P(Y = y) of Poisson(lambda) and P(Y <= k), from the terms.
double lpois(double y, double lambda)
{
	// For a fractional y only the factorial uses the whole part: y = 2.7 has lambda^2.7 over 2!,
	// which is what the families are expected to return.
	return y * log(lambda) - lambda - lgamma(floor(y) + 1.0);
}

// log P(Y = y) of the negative binomial of size n and mean lambda for a whole
// y, in long double with lngamma(n + y) / lngamma(n) as a product.
long double lnbinom(double n, int y, double lambda)
{
	// The sum is log(Gamma(n + y) / Gamma(n)) - y * log(n). The y * log(n) cancels against the
	// same term in the power of lambda / n, so no two large lgamma values are subtracted, which
	// would lose digits for a size like 1e9. For y = 0 the loop is empty and the result is -n *
	// log(1 + lambda / n).
	long double a = 0.0L;
	for (int j = 0; j < y; j++) {
		a += log1pl(j / (long double) n);
	}
	long double L = lambda, N = n;
	return a - lgammal(y + 1.0L) + y * logl(L) - (N + y) * log1pl(L / N);
}

double ppois(int k, double lambda)
{
	// t runs through exp(-lambda) * lambda^j / j!, each term made from the one before. For k = 2
	// and lambda = 2 the sum is exp(-2) * (1 + 2 + 2) = 0.6767.
	double s = 0.0, t = exp(-lambda);
	for (int j = 0; j <= k; j++) {
		s += t;
		t *= lambda / (j + 1);
	}
	return s;
}

TEST(CountFamilies, ValuesAtKnownPoints)
{
	// want is a log probability for m = 1 and a probability for m = -1. The zip1 zero is log(0.5 +
	// 0.5 * exp(-1)) = -0.3799. Without exposure a POISSON count of 2 at eta 0.4 gives 2 * 0.4 -
	// log(2!): the term in eta stays and no log of the exposure enters. The CENPOISSON interval 2
	// to 4 at mean 3 has probability 0.8153 - 0.1991 = 0.6161.
	const struct {
		const char *label;
		int id;
		std::vector<double> theta;
		double E;
		double y;
		double eta;
		int m;
		double want;
		zarn_link_func_tp *link;
		double L, H;
	} cases[] = {
		{"poisson", POISSON, {}, 2.0, 3.0, log(1.5), 1, -1.4959226032237258, link_log, 0, 0},
		{"poisson no exposure y 0", POISSON, {}, 0.0, 0.0, 0.4, 1, 0.0, link_log, 0, 0},
		{"poisson no exposure cdf", POISSON, {}, 0.0, 2.0, 0.4, -1, 1.0, link_log, 0, 0},
		{"poisson no exposure y 2", POISSON, {}, 0.0, 2.0, 0.4, 1, 0.8 - log(2.0), link_log, 0, 0},
		{"poisson fractional y", POISSON, {}, 1.0, 2.7, log(1.3), 1, 2.7 * log(1.3) - 1.3 - log(2.0), link_log, 0, 0},
		{"poisson fractional y cdf", POISSON, {}, 1.0, 2.7, log(1.3), -1, ppois(2, 1.3), link_log, 0, 0},
		{"gpoisson tiny phi", GPOISSON, {-50.0, 1.7}, 2.0, 3.0, log(1.5), 1, -1.4959226032237258, link_log, 0, 0},
		{"gpoisson fractional cdf", GPOISSON, {-50.0, 1.0}, 1.0, 2.7, log(2.0), -1, ppois(2, 2.0), link_log, 0, 0},
		{"cenpoisson inside", CENPOISSON, {}, 1.0, 3.0, log(3.0), 1, -0.484321691545246, link_log, 2, 4},
		{"cenpoisson above", CENPOISSON, {}, 1.0, 5.0, log(3.0), 1, lpois(5, 3.0), link_log, 2, 4},
		{"cenpoisson from 0", CENPOISSON, {}, 1.0, 3.0, log(3.0), 1, -0.20424421847868438, link_log, 0, 4},
		{"cenpoisson cdf inside", CENPOISSON, {}, 1.0, 3.0, log(3.0), -1, ppois(4, 3.0), link_log, 2, 4},
		{"cenpoisson cdf below", CENPOISSON, {}, 1.0, 1.0, log(3.0), -1, ppois(1, 3.0), link_log, 2, 4},
		{"cenpoisson unbounded", CENPOISSON, {}, 1.0, 5.0, log(3.0), 1, log(1.0 - ppois(1, 3.0)), link_log, 2, 1e12},
		{"cenpoisson infinite end", CENPOISSON, {}, 1.0, 7.0, log(3.0), 1, log(1.0 - ppois(2, 3.0)), link_log, 3,
		 INFINITY},
		{"cenpoisson both infinite", CENPOISSON, {}, 1.0, 2.0, log(3.0), 1, lpois(2, 3.0), link_log, INFINITY,
		 INFINITY},
		{"nbinomial", NBINOMIAL, {log(10.0)}, 1.0, 3.0, log(5.0), 1, -1.956860400733611, link_log, 0, 0},
		// A size far above the mean: not the Poisson value -3.082898394860649.
		{"nbinomial size far above the mean", NBINOMIAL, {log(1e6)}, 1.0, 45.0, log(50.0), 1,
		 (double) lnbinom(1e6, 45, 50.0), link_log, 0, 0},
		{"nbinomial infinite size", NBINOMIAL, {800.0}, 1.0, 3.0, log(2.0), 1, lpois(3, 2.0), link_log, 0, 0},
		{"zinb1 zero", ZINB1, {log(10.0), logit(0.2)}, 1.0, 0.0, log(5.0), 1, -1.542371851034927, link_log, 0, 0},
		{"zinb0 zero", ZINB0, {log(10.0), logit(0.3)}, 1.0, 0.0, 7.0, 1, log(0.3), link_log, 0, 0},
		{"zinb0 zero cdf", ZINB0, {log(10.0), logit(0.3)}, 1.0, 0.0, 7.0, -1, 0.3, link_log, 0, 0},
		{"zip1 zero", ZIP1, {0.0}, 1.0, 0.0, 0.0, 1, -0.3798854930417225, link_log, 0, 0},
		{"zip1 two", ZIP1, {0.0}, 1.0, 2.0, 0.0, 1, -2.386294361119891, link_log, 0, 0},
		{"zip0 zero", ZIP0, {-1.0}, 1.0, 0.0, 3.0, 1, log(1.0 / (1.0 + M_E)), link_log, 0, 0},
		{"zip0 zero cdf", ZIP0, {-1.0}, 1.0, 0.0, 3.0, -1, 0.2689414213699951, link_log, 0, 0},
		{"zip2 zero", ZIP2, {0.0}, 1.0, 0.0, 0.0, 1, -0.3798854930417225, link_log, 0, 0},
		{"zip2 identity link", ZIP2, {0.0}, 1.0, 0.0, 0.5, 1,
		 log(1.0 / (1.0 + exp(0.5)) + exp(0.5) / (1.0 + exp(0.5)) * exp(-0.5)), link_identity, 0, 0},
		// Mean 0 with zero probability 1 - 0.5^2 at a zero count: probability 1.
		{"zip2 zero mean", ZIP2, {log(2.0)}, 1.0, 0.0, 0.0, 1, 0.0, link_identity, 0, 0},
		// E exp(eta) infinite: no zero inflation.
		{"zip2 huge eta zero", ZIP2, {0.0}, 1.0, 0.0, 800.0, 1, -800.0, link_identity, 0, 0},
		{"zip2 huge eta three", ZIP2, {0.0}, 1.0, 3.0, 800.0, 1, lpois(3, 800.0), link_identity, 0, 0},
		{"zip2 infinite", ZIP2, {0.0}, 1.0, 2.0, 0.0, 1, -FLT_HUGE, link_identity, 0, 0},
		{"zinb2 infinite", ZINB2, {log(10.0), 0.0}, 1.0, 3.0, -800.0, 1, -FLT_HUGE, link_log, 0, 0},
		{"zinb2 from the mean", ZINB2, {log(1e9), 0.0}, 1.0, 0.0, 0.5, 1,
		 log(1.0 / 1.5 + 0.5 / 1.5 * exp(-1e9 * log1p(0.5e-9))), link_identity, 0, 0},
		{"gammacount", GAMMACOUNT, {0.0}, 1.0, 3.0, log(3.0), 1, -1.4959226032237258, link_log, 0, 0},
		{"gammacount cdf", GAMMACOUNT, {0.0}, 1.0, 3.0, log(3.0), -1, 0.6472318887822313, link_log, 0, 0},
		{"gammacount replaced", GAMMACOUNT, {0.0}, 1.0, 300.0, 0.5, 1, -61.04365338911715, link_identity, 0, 0},
	};
	for (const auto &c : cases) {
		section s(c.id, c.theta, c.link);
		s.E[0] = c.E;
		s.interval[0] = c.L;
		s.interval[1] = c.H;
		double v = s.eval(c.y, c.eta, c.m);
		// Among the rows only the -FLT_HUGE ones are this large; they must match exactly, as a
		// tolerance of 1e-12 means nothing at that size.
		if (fabs(c.want) > 1e6) {
			EXPECT_EQ(v, c.want) << c.label;
		} else {
			EXPECT_NEAR(v, c.want, 1e-12) << c.label;
		}
	}

	// NBINOMIAL VARIANT 1: the size is per unit of exposure, 10 * 2.
	section nb(NBINOMIAL, {log(10.0)});
	nb.E[0] = 2.0;
	nb.ds.variant = 1;
	// The exposure enters twice: the size is 10 * 2 = 20 and the mean 2 * 1.5 = 3.
	double n = 20.0, lambda = 2.0 * 1.5;
	double want = lgamma(n + 4.0) - lgamma(n) - lgamma(5.0) + n * log(n / (lambda + n)) + 4.0 * log(lambda / (lambda + n));
	EXPECT_NEAR(nb.eval(4.0, log(1.5)), want, 1e-12);

	// lambda / n at 1e-4 and the next mean up: both negative binomial (with
	// n = 1 the Poisson value is off by log 2).
	section at(NBINOMIAL, {0.0}, link_identity);
	// nextafter gives the very next double, so the two means sit right at 1e-4 and just above it,
	// where a change of formula would show.
	for (double mean : {1e-4, nextafter(1e-4, 1.0)}) {
		// For size 1 and y = 2 the coefficient is 1, which leaves log(1 / (1 + mean)) + 2 *
		// log(mean / (1 + mean)).
		double nbv = -log1p(mean) + 2.0 * log(mean / (mean + 1.0));
		EXPECT_NEAR(at.eval(2.0, mean), nbv, 1e-12) << mean;
		// Guards the check itself: were the two laws close here, matching one would not rule out
		// the other.
		EXPECT_GT(fabs(nbv - lpois(2, mean)), 0.1);
	}

	// A void interval gives the POISSON values.
	section cp(CENPOISSON), po(POISSON);
	// Exact equality, not a tolerance, for values and distribution functions alike.
	for (double y : {0.0, 2.0, 5.0}) {
		EXPECT_EQ(cp.eval(y, 0.3), po.eval(y, 0.3)) << y;
		EXPECT_EQ(cp.eval(y, 0.3, -1), po.eval(y, 0.3, -1)) << y;
	}
}

// Value, first and second derivative in the mean (identity link) of the
// family's term at y, by 5-point central differences with step h.
void mean_derivs(section &s, double y, double lambda, double h, double out[3])
{
	// f[k] lies at lambda + (k - 2) * h, with f[2] in the middle. The lowest point is lambda - 2 *
	// h, so h must be small enough to keep the mean positive.
	double f[5];
	for (int k = 0; k < 5; k++) {
		f[k] = s.eval(y, lambda + (k - 2) * h);
	}
	out[0] = f[2];
	// The five weights cancel the lower error terms and leave a truncation error of order h^4, for
	// this derivative and the second one alike.
	out[1] = (f[0] / 12.0 - 2.0 * f[1] / 3.0 + 2.0 * f[3] / 3.0 - f[4] / 12.0) / h;
	out[2] = (-f[0] / 12.0 + 4.0 * f[1] / 3.0 - 2.5 * f[2] + 4.0 * f[3] / 3.0 - f[4] / 12.0) / (h * h);
}

TEST(CountFamilies, NegativeBinomialIsSmoothForSizesFarAboveTheMean)
{
	// Against the law in long double over sizes and means far apart; the
	// rounding scale of a value is that of its largest terms.
	for (double n = 1e2; n <= 1e9; n *= 10.0) {
		// Ratios lambda / n run from about 1e-12 to 100, far to both sides of 1e-4.
		for (double lambda = 1e-3; lambda <= 1e4; lambda *= 10.0) {
			section s(NBINOMIAL, {log(n)}, link_identity);
			// No count at all, one, one near the mean and one well above it.
			for (int y : {0, 1, (int) lround(lambda), (int) lround(3.0 * lambda) + 5}) {
				// The terms partly cancel in the result, so the error is measured against their
				// sizes and not against the result.
				double v = s.eval(y, lambda), scale = 1.0 + lgamma(y + 1.0) + fabs(y * log(lambda)) + lambda;
				long double want = lnbinom(n, y, lambda);
				EXPECT_NEAR(v, (double) want, 1e-15 * scale) << "n " << n << " lambda " << lambda << " y " << y;
			}
		}
	}

	// Across lambda / n = 1e-4: the value and its derivatives in the mean do
	// not jump, in the three families with a negative binomial term, and the
	// derivatives are those of the law. Differences of values carry rounding
	// of 2^-52 times the terms' size m over h^k; beyond that only truncation.
	for (double n10 = 1e2; n10 <= 1e8; n10 *= 10.0) {
		double n = exp(log(n10)), lo = n * 1e-4; // the size the callback sees
		// n * 1e-4 may round to either side of the bound, so lo first steps down while its ratio
		// is above 1e-4 and then up while the next double still passes. It ends as the largest
		// double with lo / n <= 1e-4.
		while (lo / n > 1e-4) {
			lo = nextafter(lo, 0.0);
		}
		while (nextafter(lo, INFINITY) / n <= 1e-4) {
			lo = nextafter(lo, INFINITY);
		}
		// hi is the first mean past the bound. With steps of h the five points around lo and
		// around hi reach to both sides, so a jump in the value would be magnified by 1 / h in the
		// first derivative and 1 / h^2 in the second.
		double hi = nextafter(lo, INFINITY), h = 1e-3 * lo, L = lo;
		for (int id : {NBINOMIAL, ZINB0, ZINB1}) {
			std::vector<double> theta = {log(n)};
			if (id != NBINOMIAL) {
				theta.push_back(-1.0);
			}
			section s(id, theta, link_identity);
			for (int y : {0, 1, (int) lround(lo) + 1, (int) lround(3.0 * lo) + 5}) {
				// The zero of ZINB0 is the zero probability alone and does not depend on the mean,
				// so there is nothing to differentiate.
				if (id == ZINB0 && y == 0) {
					continue;
				}
				SCOPED_TRACE(testing::Message() << "family " << id << " n " << n << " y " << y);
				double a[3], b[3];
				mean_derivs(s, y, lo, h, a);
				mean_derivs(s, y, hi, h, b);
				double m = 1.0 + fabs(a[0]) + fabs(y * log(L)) + lgamma(y + 1.0) + L;
				// The same idea for the derivatives: each scale adds the sizes of the terms that
				// the exact formulas below subtract.
				double scale[3] = {m, y / L + (n + y) / (n + L), y / (L * L) + (n + y) / ((n + L) * (n + L))};
				// The 1e-10 parts allow for truncation: h / lo is 1e-3, whose fourth power is
				// 1e-12 before the constants. The other parts are the rounding of a value, divided
				// by h or h^2.
				double tol[3] = {4.0 * DBL_EPSILON * m, 1e-10 * scale[1] + 30.0 * DBL_EPSILON * m / h,
						 1e-10 * scale[2] + 30.0 * DBL_EPSILON * m / (h * h)};
				for (int k = 0; k < 3; k++) {
					EXPECT_LE(fabs(b[k] - a[k]), tol[k]) << "derivative " << k;
				}
				// The formulas are those of the plain negative binomial. They do not hold for
				// ZINB1 at y = 0, where the zero probability is mixed in, so the zero-inflated
				// families are checked for jumps only.
				if (id == NBINOMIAL) {
					EXPECT_NEAR(a[1], y / L - (n + y) / (n + L), tol[1]);
					EXPECT_NEAR(a[2], -y / (L * L) + (n + y) / ((n + L) * (n + L)), tol[2]);
				}
			}
		}
	}
}

// Mean and sd of a results folder's text summary of one node ("0 mean sd").
std::pair<double, double> node_summary(const std::string &file)
{
	double idx = NAN, m = NAN, sd = NAN;
	FILE *fp = fopen(file.c_str(), "r");
	if (fp) {
		// A short read may already have filled m, so both are set back to NAN. A missing or broken
		// file then fails the comparisons instead of passing with half a result.
		if (fscanf(fp, "%lf %lf %lf", &idx, &m, &sd) != 3) {
			m = sd = NAN;
		}
		fclose(fp);
	}
	return {m, sd};
}

TEST(CountFamilies, NegativeBinomialFitWithTheSizeWhereTheMeanMeetsIt)
{
	// 100 counts with an intercept only and the size fixed at 1e4 times the
	// mean count, so that at the mode lambda / n sits at 1e-4 for every row:
	// the default strategy agrees with STRATEGY = GAUSSIAN, and both with
	// the intercept's posterior by dense quadrature.
	const int N = 100;
	// The seed is fixed, but the standard leaves the algorithm of poisson_distribution to the
	// library, so the counts may differ between platforms. Size and grid are therefore computed
	// from the counts drawn.
	std::mt19937 rng(122);
	std::poisson_distribution<int> po(8.0);
	std::vector<int> y(N);
	double total = 0.0;
	for (int &v : y) {
		v = po(rng);
		total += v;
	}
	// With a mean count of 8 the size is 80000, and 8 / 80000 = 1e-4.
	double size = total / N * 1e4;
	std::string d, one;
	// A data row is index, exposure 1 and count; a covariate row is index and 1, which makes the
	// linear effect an intercept.
	for (int i = 0; i < N; i++) {
		d += std::to_string(i) + " 1 " + std::to_string(y[i]) + "\n";
		one += std::to_string(i) + " 1\n";
	}
	char init[64];
	// 17 significant digits bring the same double back when the model file is read, so program and
	// quadrature use the same log size.
	snprintf(init, sizeof init, "%.17g", log(size));
	// fixed = 1 holds both the predictor's precision and the size at their initial values. The
	// prior precision 0.001 of the intercept appears again in the quadrature below and has to
	// match it.
	const std::string model = "[problem]\ntype = problem\ndir = res\n[predictor]\ntype = predictor\nn = 100\n"
				  "fixed = 1\ninitial = 11\n[obs]\ntype = data\nlikelihood = nbinomial\n"
				  "link.model = log\nfilename = d.txt\nfixed = 1\ninitial = " + std::string(init) +
				  "\n[intercept]\ntype = linear\ncovariates = one.txt\nprecision = 0.001\n";
	std::pair<double, double> fit[2];
	for (int gaussian = 0; gaussian < 2; gaussian++) {
		// A directory of its own for each run, since both write their results to res.
		std::string dir = make_temp_dir("zarn-nbinomial");
		write_text(dir + "/d.txt", d);
		write_text(dir + "/one.txt", one);
		write_text(dir + "/model.ini", model + (gaussian ? "[z]\ntype = zarn\nstrategy = gaussian\n" : ""));
		program_result r = run_program(ZARN_BIN, {"-t", "2", "model.ini"}, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		fit[gaussian] = node_summary(dir + "/res/intercept/summary.dat");
	}

	// The intercept's posterior on a grid of 24 sd (the predictor's own noise
	// of variance exp(-11) moves it by far less than the tolerances).
	std::vector<int> times(*std::max_element(y.begin(), y.end()) + 1, 0);
	// Rows with the same count share one term, so the sum below evaluates lnbinom once per
	// distinct count at each grid point rather than once per row.
	for (int yi : y) {
		times[yi]++;
	}
	// The grid is centred on the log of the mean count, close to the mode, and reaches 0.4 to each
	// side in steps of 1e-4, about 8000 points. With some 800 counts in total the sd is near 1 /
	// sqrt(800) = 0.035.
	long double c = logl(total / N), h = 1e-4L, lmax = -INFINITY;
	std::vector<long double> lp;
	for (long double b = c - 0.4L; b <= c + 0.4L; b += h) {
		// The normal prior of the intercept without its constant, which cancels in the
		// normalisation.
		long double v = -0.5L * 0.001L * b * b;
		for (int yi = 0; yi < (int) times.size(); yi++) {
			v += (times[yi] ? times[yi] * lnbinom(size, yi, (double) expl(b)) : 0.0L);
		}
		lp.push_back(v);
		lmax = std::max(lmax, v);
	}
	long double z = 0.0L, m1 = 0.0L, m2 = 0.0L;
	for (size_t k = 0; k < lp.size(); k++) {
		// Taking off lmax makes the largest weight 1; exponentials of the raw log values would be
		// tiny. b retraces the grid on which lp was filled, so start and step must be the same as
		// there.
		long double b = c - 0.4L + k * h, w = expl(lp[k] - lmax);
		z += w;
		m1 += w * b;
		m2 += w * b * b;
	}
	// The grid step is a common factor of z, m1 and m2 and drops out of the ratios.
	double mean = (double) (m1 / z), sd = (double) sqrtl(m2 / z - (m1 / z) * (m1 / z));
	// The tolerances are in units of the posterior sd, not absolute: a tenth of it between the
	// strategies, then 4 percent for the mean and 1 percent for the sd against the quadrature.
	EXPECT_NEAR(fit[0].first, fit[1].first, 0.1 * fit[1].second);
	for (int g = 0; g < 2; g++) {
		EXPECT_NEAR(fit[g].first, mean, 0.04 * sd) << "strategy " << g;
		EXPECT_NEAR(fit[g].second, sd, 0.01 * sd) << "strategy " << g;
	}
}

TEST(CountFamilies, Strata)
{
	// Family 24: a zero probability per stratum; family 25: a size per stratum.
	const double p0 = 0.2, p1 = 0.6;
	for (double y : {0.0, 3.0}) {
		for (double eta : {-0.5, 1.2}) {
			// The order is log size, zero probability of stratum 0, zero probability of stratum 1.
			// Each stratum must give exactly the values of a ZINB1 with the same size and its own
			// zero probability.
			section a(STRATA2, {log(4.0), logit(p0), logit(p1)});
			section z0(ZINB1, {log(4.0), logit(p0)}), z1(ZINB1, {log(4.0), logit(p1)});
			// Fractions are cut towards 0, so 0.7 and -0.7 both belong to stratum 0.
			for (double st : {0.0, 0.7, -0.7}) {
				a.strata[0] = st;
				EXPECT_EQ(a.eval(y, eta), z0.eval(y, eta)) << st;
				EXPECT_EQ(a.eval(y, eta, -1), z0.eval(y, eta, -1)) << st;
			}
			// What is not 0 after the cut is stratum 1, so 2 and -1 count as 1.
			for (double st : {1.0, 2.0, -1.0}) {
				a.strata[0] = st;
				EXPECT_EQ(a.eval(y, eta), z1.eval(y, eta)) << st;
			}
			// Stratum 0 never reads the other stratum's slot.
			a.strata[0] = 0.0;
			// A NAN in the slot of stratum 1 would spread into any value computed from it. The
			// section is built anew in the next round, so the NAN does not outlast this check.
			a.ds.prob2_intern[0][0] = NAN;
			EXPECT_EQ(a.eval(y, eta), z0.eval(y, eta));

			// Here the two sizes come first and the shared zero probability last.
			section b(STRATA3, {log(4.0), log(9.0), logit(p0)});
			section n0(ZINB1, {log(4.0), logit(p0)}), n1(ZINB1, {log(9.0), logit(p0)});
			b.strata[0] = 0.7;
			EXPECT_EQ(b.eval(y, eta), n0.eval(y, eta));
			b.strata[0] = -1.0;
			EXPECT_EQ(b.eval(y, eta), n1.eval(y, eta));
		}
	}
	// No exposure, a zero count: probability 1.
	section a(STRATA2, {log(4.0), logit(p0), logit(p1)});
	// The mean is 0, so the count is 0 with or without the zero inflation: 0.2 + 0.8 * 1 = 1.
	a.E[0] = 0.0;
	EXPECT_NEAR(a.eval(0.0, 0.3), 0.0, 1e-15);
}

TEST(CountFamilies, CapabilityAnswerWritesNothing)
{
	// A count of 0 asks what a family can do. These all answer that their distribution function is
	// exact, and must do so without reading ds, which is empty here.
	for (int id : {7, 8, 20, 21, 22, 23, 24, 25, 34, 35, 36, 47, 50}) {
		const zarn_family_tp *f = zarn_family_by_id(id);
		ASSERT_NE(f->loglikelihood, nullptr) << id;
		// 123 is a marker that has to survive the call.
		double v = 123.0, x = 0.0;
		zarn_data_section_tp ds = {};
		EXPECT_EQ(f->loglikelihood(&v, &x, 0, 0, NULL, &ds), PRONVEK_LOGL_CDF_EXACT) << id;
		EXPECT_EQ(v, 123.0) << id;
	}
}

TEST(CountFamilies, BatchAndThreads)
{
	const struct {
		int id;
		std::vector<double> theta;
	} cases[] = {
		{GPOISSON, {-1.0, 1.2}}, {NBINOMIAL, {1.0}}, {ZIP2, {0.3}}, {ZINB1, {1.0, -0.5}}, {GAMMACOUNT, {0.2}},
		{STRATA3, {1.0, 2.0, 0.0}},
	};
	// Through the log link these are means of about 0.74, 1.65 and 4.06.
	double xs[3] = {-0.3, 0.5, 1.4};
	for (const auto &c : cases) {
		section s(c.id, c.theta);
		s.y[0] = 2.0;
		ffix::expect_batches_per_thread(s, c.id, c.theta, xs);
	}
}

// ---------------------------------------------------------------------------
// Data checks

TEST(CountFamiliesDeathTest, DataChecks)
{
	// msg is a regular expression for the death test, hence the escaped brackets and parentheses.
	const struct {
		const char *label;
		zarn_data_check_tp *check;
		double E, y, strata;
		const char *msg;		       // NULL: accepted
	} cases[] = {
		{"poisson no exposure", zarn_check_poisson, 0.0, 1.0, 0, NULL},
		{"poisson negative y", zarn_check_poisson, 1.0, -1.0, 0, "obs: Poisson data\\[1\\] \\(e,y\\) = \\(1,-1\\) is void"},
		{"poisson negative E", zarn_check_poisson, -2.0, 1.0, 0, "obs: Poisson data\\[1\\] \\(e,y\\) = \\(-2,1\\)"},
		{"poisson NaN y", zarn_check_poisson, 1.0, NAN, 0, "obs: Poisson data\\[1\\] \\(e,y\\) = \\(1,nan\\)"},
		{"poisson infinite E", zarn_check_poisson, INFINITY, 1.0, 0, "obs: Poisson data\\[1\\] \\(e,y\\) = \\(inf,1\\)"},
		{"like no exposure", zarn_check_poisson_like, 0.0, 1.0, 0,
		 "obs: Poisson-like data\\[1\\] \\(e,y\\) = \\(0,1\\) is void"},
		{"like negative y", zarn_check_poisson_like, 1.0, -3.0, 0, "obs: Poisson-like data\\[1\\] \\(e,y\\) = \\(1,-3\\)"},
		{"like NaN E", zarn_check_poisson_like, NAN, 1.0, 0, "obs: Poisson-like data\\[1\\] \\(e,y\\) = \\(nan,1\\)"},
		{"cpoisson no exposure", zarn_check_cenpoisson, 0.0, 1.0, 0, NULL},
		{"cpoisson negative y", zarn_check_cenpoisson, 1.0, -1.0, 0, "obs: CPoisson data\\[1\\] \\(e,y\\) = \\(1,-1\\)"},
		{"strata no exposure", zarn_check_count_strata, 0.0, 1.0, 5.0, NULL},
		{"strata NaN stratum", zarn_check_count_strata, 1.0, 1.0, NAN, "obs: Poisson data\\[1\\] \\(e,y\\) = \\(1,1\\)"},
		{"gammacount negative y", zarn_check_gammacount, 1.0, -1.0, 0, "obs: Gammacount data\\[1\\] \\(y\\) = \\(-1\\) is void"},
		{"gammacount infinite y", zarn_check_gammacount, 1.0, INFINITY, 0, "obs: Gammacount data\\[1\\] \\(y\\) = \\(inf\\)"},
	};
	for (const auto &c : cases) {
		// The family does not matter: the check is called directly and reads just the arrays. Row
		// 0 keeps valid defaults, so the [1] in a message shows that the second row was reached.
		section s(POISSON);
		s.E[1] = c.E;
		s.y[1] = c.y;
		s.strata[1] = c.strata;
		if (c.msg) {
			// The check runs in a child process that must exit with status 1; s in this process is
			// untouched and can be used again.
			EXPECT_EXIT(c.check(&s.ds, "obs", 2), ::testing::ExitedWithCode(1), c.msg) << c.label;
			s.d[1] = NAN;	       // a NaN weight counts as not 0
			EXPECT_EXIT(c.check(&s.ds, "obs", 2), ::testing::ExitedWithCode(1), c.msg) << c.label;
		}
		// Not in the section: not checked.
		s.d[1] = 0.0;
		// This runs in the test's own process: were a row of weight 0 still checked, a void one
		// would end the whole program.
		c.check(&s.ds, "obs", 2);
	}
}

// ---------------------------------------------------------------------------
// Whole model files

std::string data_section(const std::string &likelihood, const std::string &fnm, const std::string &keys = "")
{
	// The section name counts comes back as the prefix of messages and of the hyperparameter
	// directories. Each line in keys must bring its own newline.
	return "[counts]\ntype = data\nlikelihood = " + likelihood + "\nfilename = " + fnm + "\nlink.model = log\n" + keys;
}

class CountParse : public ModelBuild {
protected:
	void SetUp() override
	{
		// The base class goes first because dir, where the files are written, belongs to it.
		ModelBuild::SetUp();
		write_text(dir + "/e0.txt", "0 1 2\n1 0 0\n");
		write_text(dir + "/ok.txt", "0 1 2\n1 2 0\n");
		write_text(dir + "/strata0.txt", "0 1 0 2\n1 0 1 0\n");
		write_text(dir + "/negy.txt", "0 1 2\n1 1 -1\n");
		write_text(dir + "/gneg.txt", "0 2\n1 -1\n");
	}
};

TEST_F(CountParse, RefusedInput)
{
	// A zero exposure is refused for the gpoisson, nbinomial and zero-inflated families listed
	// here, while the next test builds poisson, cenpoisson and a strata family with it. The
	// messages are plain text searched for in the error output, so they are not escaped.
	const struct {
		const char *label;
		std::string model;
		const char *msg;
	} cases[] = {
		{"gpoisson E = 0", data_section("gpoisson", "e0.txt"), "counts: Poisson-like data[1] (e,y) = (0,0) is void\n"},
		{"zip0 E = 0", data_section("zeroinflatedpoisson0", "e0.txt"), "counts: Poisson-like data[1] (e,y) = (0,0) is void\n"},
		{"zip1 E = 0", data_section("zeroinflatedpoisson1", "e0.txt"), "Poisson-like data[1]"},
		{"zip2 E = 0", data_section("zeroinflatedpoisson2", "e0.txt"), "Poisson-like data[1]"},
		{"nbinomial E = 0", data_section("nbinomial", "e0.txt"), "Poisson-like data[1]"},
		{"zinb0 E = 0", data_section("zeroinflatednbinomial0", "e0.txt"), "Poisson-like data[1]"},
		{"zinb1 E = 0", data_section("zeroinflatednbinomial1", "e0.txt"), "Poisson-like data[1]"},
		{"zinb2 E = 0", data_section("zeroinflatednbinomial2", "e0.txt"), "Poisson-like data[1]"},
		{"poisson y < 0", data_section("poisson", "negy.txt"), "counts: Poisson data[1] (e,y) = (1,-1) is void\n"},
		{"cenpoisson y < 0", data_section("cenpoisson", "negy.txt", "cenpoisson.i = 1 3\n"),
		 "counts: CPoisson data[1] (e,y) = (1,-1) is void\n"},
		{"gammacount y < 0", data_section("gammacount", "gneg.txt"), "counts: Gammacount data[1] (y) = (-1) is void\n"},
		{"cenpoisson one number", data_section("cenpoisson", "ok.txt", "cenpoisson.i = 3\n"),
		 "zarn_parse_data: section [counts]: field [CENPOISSON.I] is void: [3]"},
		{"cenpoisson no interval", data_section("cenpoisson", "ok.txt"), "field [CENPOISSON.I] is void"},
		{"nbinomial variant 2", data_section("nbinomial", "ok.txt", "variant = 2\n"),
		 "section [counts]: NBINOMIAL has VARIANT 0 or 1, not 2"},
	};
	for (const auto &c : cases) {
		program_result r = run(MODEL_BASE + c.model);
		EXPECT_EQ(r.status, 1) << c.label << "\n" << r.err;
		EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.label << "\n" << r.err;
	}
}

TEST_F(CountParse, ZeroExposureAcceptedAndHyperparametersRegistered)
{
	zarn_tp *mb = build(MODEL_BASE + data_section("poisson", "e0.txt"));
	EXPECT_EQ(mb->data_sections[0].data_ntheta, 0);
	mb = build(MODEL_BASE + data_section("cenpoisson", "e0.txt", "cenpoisson.i = 2 4\n"));
	EXPECT_EQ(mb->data_sections[0].cenpoisson_interval[0], 2.0);
	EXPECT_EQ(mb->data_sections[0].cenpoisson_interval[1], 4.0);

	// Fixing hyperparameter 1 of three registers 0 and 2.
	mb = build(MODEL_BASE + data_section("zeroinflatednbinomial1strata2", "strata0.txt", "fixed1 = 1\n"));
	zarn_data_section_tp *ds = &mb->data_sections[0];
	// ASSERT, since the lines below index the two registered hyperparameters.
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_EQ(ds->data_ntheta, 2);
	EXPECT_STREQ(mb->theta_tag[0], "log size for nbinomial zero-inflated observations");
	EXPECT_STREQ(mb->theta_dir[0], "counts-parameter0");
	EXPECT_STREQ(mb->theta_tag[1], "intern zero-probability parameter2 for zero-inflated nbinomial1_strata2");
	// The directory keeps the family's own number, 2, although the hyperparameter is now the
	// second one registered.
	EXPECT_STREQ(mb->theta_dir[1], "counts-parameter2");
	// Same pointer, so a new value set through mb->theta is seen by the family.
	EXPECT_EQ(mb->theta[1], ds->prob2_intern);
	EXPECT_EQ(ds->log_size[0][0], 2.302585092994046);
	// The fixed hyperparameter is not registered but still gets its starting value, -1 on the
	// internal scale.
	EXPECT_EQ(ds->prob1_intern[0][0], -1.0);

	// The dispatcher reaches the family: y = 0 with no exposure.
	double x = 0.3, v = 1.0;
	// Index 1 is the row with exposure 0 and count 0. v starts at 1, so the expected 0 must come
	// from the call.
	ASSERT_EQ(loglikelihood_zarn(&v, &x, 1, 1, NULL, mb), 0);
	EXPECT_NEAR(v, 0.0, 1e-15);

	mb = build(MODEL_BASE + data_section("gpoisson", "ok.txt"));
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_tag_userscale[0], "Overdispersion for gpoisson");
	// The maps are compared by address: the overdispersion is kept as a log, the second
	// hyperparameter as it is.
	EXPECT_EQ(mb->theta_map[0], &map_exp);
	EXPECT_EQ(mb->theta_map[1], &map_identity);
	// The start of -5 is an overdispersion of exp(-5) = 0.0067.
	EXPECT_EQ(mb->data_sections[0].log_overdispersion[0][0], -5.0);
	EXPECT_EQ(mb->data_sections[0].gpoisson_p[0][0], 1.0);
}

} // namespace
