// SIMPLEX, STOCHVOL, STOCHVOLT, STOCHVOLNIG, LOGPERIODOGRAM, IIDGAMMA,
// IIDLOGITBETA, CIRCULARNORMAL, WRAPPEDCAUCHY and LAPLACE: normalisation and the
// distribution function against quadrature, the NIG's standardisation, known
// values, capability answers, unserved requests, threads, the simplex data
// check and model files.
#include <float.h>
#include <math.h>

#include <string>

#include <gtest/gtest.h>

#include <gsl/gsl_sf_bessel.h>
#include <gsl/gsl_sf_gamma.h>

#include "captured-errors.h"
#include "family-fixture.h"
#include "model-build.h"
#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

namespace {

// x is the mean (SIMPLEX, LOGPERIODOGRAM) or the variance (the
// stochastic-volatility families): identity link.
struct simplex_obs : ffix::section {
	// Observation with density sqrt(tau w / (2 pi (y (1 - y))^3)) exp(-tau w d / 2), where d is
	// the unit deviance. The precision is given on its natural scale and stored as a logarithm, so
	// tau must be positive; the weight goes into column 0, which tests later change through
	// col[0].
	simplex_obs(double y, double tau, double w) : ffix::section(loglikelihood_simplex, y)
	{
		ds.simplex_weight = column(0, w);
		ds.simplex_log_prec = zarn_theta_slots(log(tau));
	}
};

struct sv_obs : ffix::section {
	// The slot holds the logarithm of the offset precision, and the offset adds exp(-log_tau) to
	// the variance. With the default 500 that is about 7e-218, which vanishes beside variances
	// such as 0.3 or 2.
	sv_obs(double y, double log_tau = 500.0) : ffix::section(loglikelihood_stochvol, y)
	{
		ds.stochvol_log_offset_prec = zarn_theta_slots(log_tau);
	}
};

struct svt_obs : ffix::section {
	// The slot holds log(nu - 2), so nu must exceed 2, the bound above which a Student-t has a
	// variance. For nu = 22.085536923187668 the stored value is 3, the initial value the model
	// files give this family.
	svt_obs(double y, double nu) : ffix::section(loglikelihood_stochvol_t, y)
	{
		ds.stochvol_t_dof_intern = zarn_theta_slots(log(nu - 2.0));
	}
};

struct nig_obs : ffix::section {
	// The skewness goes in as it is, while the shape is stored as log(psi - 1) and therefore needs
	// psi > 1. For example psi = 1.5 is stored as log 0.5, about -0.693.
	nig_obs(double y, double beta, double psi) : ffix::section(loglikelihood_stochvol_nig, y)
	{
		ds.skew_intern_svnig = zarn_theta_slots(beta);
		ds.shape_intern_svnig = zarn_theta_slots(log(psi - 1.0));
	}
};

TEST(PeripheryFamilies, NormalisedWithTheirDistributionFunctions)
{
	// The predictor is the mean itself here, so it has to lie strictly inside (0, 1).
	for (double mu : {0.2, 0.5}) {
		for (double tw : {1.0, 20.0}) {
			// tau w = tw split as tau 2 tw and w 1/2: only the product counts.
			simplex_obs s(0.5, 2.0 * tw, 0.5);
			EXPECT_NEAR(ffix::mass(s, mu, 0.0, 1.0, 1e-10), 1.0, 1e-8) << mu << " " << tw;
		}
	}
	// 500 leaves no visible offset variance, while 1 adds exp(-1), about 0.368, so the
	// normalisation is tested both with and without a contribution from the offset.
	for (double log_tau : {500.0, 1.0}) {
		sv_obs s(0.0, log_tau);
		for (double v : {0.3, 2.0}) {
			EXPECT_NEAR(ffix::mass(s, v, -INFINITY, INFINITY), 1.0, 1e-8) << log_tau << " " << v;
			for (double y : {0.4, -1.7}) {
				s.y[0] = y;
				// Passing -1 asks for the distribution function. For this family it is the
				// probability of the symmetric interval from -|y| to |y|, not the lower tail,
				// which is why the quadrature runs between those limits.
				EXPECT_NEAR(s.eval(v, -1), ffix::mass(s, v, -fabs(y), fabs(y)), 1e-8) << v << " " << y;
				double neg = s.eval(v, -1);
				s.y[0] = -y;
				// Exact equality is intended: the interval depends on |y| alone, so changing the
				// sign of y must not change a single bit. Despite its name, neg holds the value at
				// the original y.
				EXPECT_EQ(neg, s.eval(v, -1)) << y;
			}
		}
	}
	for (double nu : {2.5, 5.0, 22.085536923187668}) {
		svt_obs s(0.0, nu);
		for (double v : {0.3, 2.0}) {
			EXPECT_NEAR(ffix::mass(s, v, -INFINITY, INFINITY), 1.0, 1e-8) << nu << " " << v;
			// Variance v.
			double var = ffix::integrate([&](double y) { return y * y * s.density(y, v); }, -INFINITY, INFINITY,
						     1e-10);
			// At nu = 2.5 the density falls as |y|^-3.5, so y^2 times the density falls only as
			// |y|^-1.5. The variance exists, but such a slowly closing integral is no basis for a
			// tolerance of 1e-6, so the comparison is kept to nu = 5 and above.
			if (nu > 4.0) {
				EXPECT_NEAR(var, v, 1e-6) << nu << " " << v;
			}
			// y = 0 gives an interval of no width, so the expected probability there is 0.
			for (double y : {0.0, 0.4, -1.7}) {
				s.y[0] = y;
				double want = ffix::mass(s, v, -fabs(y), fabs(y));
				EXPECT_NEAR(s.eval(v, -1), want, 1e-8) << nu << " " << v << " " << y;
				s.y[0] = -y;
				double neg = s.eval(v, -1);
				s.y[0] = y;
				EXPECT_EQ(neg, s.eval(v, -1)) << y;
			}
		}
	}
	for (double beta : {-1.0, 0.0, 0.5}) {
		for (double psi : {1.5, 3.0}) {
			nig_obs s(0.0, beta, psi);
			for (double v : {1.0, 2.5}) {
				// Raw moment of order k by quadrature. Orders 0, 1 and 2 together show the
				// standardisation: whatever beta and psi are, the total mass is 1, the mean is 0
				// and the variance is the predictor's value v, so skewness must not shift the
				// centre.
				auto moment = [&](int k) {
					return ffix::integrate([&](double y) { return pow(y, k) * s.density(y, v); },
							       -INFINITY, INFINITY, 1e-11);
				};
				EXPECT_NEAR(moment(0), 1.0, 1e-8) << beta << " " << psi << " " << v;
				EXPECT_NEAR(moment(1), 0.0, 1e-7) << beta << " " << psi << " " << v;
				EXPECT_NEAR(moment(2), v, 1e-6) << beta << " " << psi << " " << v;
			}
		}
	}
}

TEST(PeripheryFamilies, KnownValues)
{
	// log(2 pi), written out so that the expected values do not depend on the code under test.
	const double L2PI = 1.8378770664093453;
	simplex_obs s(0.5, 1.0, 1.0);
	// With tau w = 1 the precision term is log 1 = 0, and with mu = y the deviance is 0 too,
	// leaving the constant and y (1 - y) = 0.25. The result is about -0.919 + 2.079 = 1.161.
	EXPECT_NEAR(s.eval(0.5), -0.5 * L2PI - 1.5 * log(0.25), 1e-12);
	// At mu = y: log(tau w) / 2 - log(2 pi) / 2 - 1.5 log(y (1 - y)).
	simplex_obs t(0.3, 4.0, 2.5);
	EXPECT_NEAR(t.eval(0.3), 0.5 * log(10.0) - 0.5 * L2PI - 1.5 * log(0.21), 1e-12);
	// Away from it the unit deviance.
	double y = 0.3, mu = 0.6, d = (y - mu) * (y - mu) / (y * (1 - y) * mu * mu * (1 - mu) * (1 - mu));
	EXPECT_NEAR(t.eval(mu), t.eval(y) - 10.0 * d / 2.0, 1e-12);

	sv_obs g(0.0);
	// At y = 0 with variance 1 this is the standard normal's peak, -log(2 pi) / 2. The symmetric
	// interval has no width at y = 0, so the distribution function on the next line is exactly 0.
	EXPECT_NEAR(g.eval(1.0), -0.9189385332046728, 1e-12);
	EXPECT_EQ(g.eval(1.0, -1), 0.0);
	// The offset variance: 1/e at log tau = 1, none once tau overflows.
	sv_obs h(0.8, 1.0), k(0.8, 1000.0);
	// y^2 / 2 = 0.32 is divided by the total variance. For h that is 0.5 + exp(-1), about 0.868;
	// for k the precision exp(1000) is infinite, its inverse is 0 and the term becomes 0.32 / 0.5
	// = 0.64.
	EXPECT_NEAR(h.eval(0.5), -0.9189385332046728 - 0.5 * log(0.5 + exp(-1.0)) - 0.32 / (0.5 + exp(-1.0)), 1e-14);
	EXPECT_NEAR(k.eval(0.5), -0.9189385332046728 - 0.5 * log(0.5) - 0.64, 1e-14);

	svt_obs v(0.0, 22.085536923187668);
	// The Student-t is scaled to variance 1, which makes its peak higher than the normal's: -0.883
	// against -0.919.
	EXPECT_NEAR(v.eval(1.0), -0.8827928218293314, 1e-12);
	EXPECT_EQ(v.eval(1.0, -1), 0.0);
	v.y[0] = 2.0;
	double c = v.eval(1.3, -1);
	EXPECT_GE(c, 0.0);
	EXPECT_LT(c, 1.0);

	ffix::section p(loglikelihood_logperiodogram, 0.7);
	// The predictor equals y, so this is the value at residual 0. The calls at 40 and -40 give
	// residuals of -39.3 and 40.7, where the polynomial's leading term dominates and a fall on
	// both sides can be seen.
	EXPECT_NEAR(p.eval(0.7), -2.1160430427874815, 1e-12);
	// The even-degree polynomial falls off on both sides.
	EXPECT_LT(p.eval(40.0), -1e6);
	EXPECT_LT(p.eval(-40.0), -1e6);
}

struct iid_gamma_obs : ffix::section {
	// No y is passed because the density is that of the linked predictor value. The weight scales
	// the rate, and both hyperparameters are stored as logarithms, so shape and rate must be
	// positive.
	iid_gamma_obs(double shape, double rate) : ffix::section(loglikelihood_iid_gamma)
	{
		ds.iid_gamma_weight = column(0, 1.0);
		ds.log_shape_iid_gamma = zarn_theta_slots(log(shape));
		ds.log_rate_iid_gamma = zarn_theta_slots(log(rate));
	}
};

struct iid_logitbeta_obs : ffix::section {
	// The logit link is set here because the density is taken on the scale of eta, where the
	// link's derivative p (1 - p) enters. Both a and b are stored as logarithms and must be
	// positive.
	iid_logitbeta_obs(double a, double b) : ffix::section(loglikelihood_iid_logitbeta)
	{
		ds.predictor_invlinkfunc = link_logit;
		ds.log_a_iid_logitbeta = zarn_theta_slots(log(a));
		ds.log_b_iid_logitbeta = zarn_theta_slots(log(b));
	}
};

TEST(PeripheryFamilies, IidDensitiesOfTheLinkedValue)
{
	// This is 2^-23, so its inverse is the 8388608 used in the penalty below. At a linked value of
	// 0 the penalty is e^2 / e = e; at -1 it is (1 + e)^2 * 8388608, about 8.4 million.
	const double e = 1.1920928955078125e-07;
	for (double shape : {0.6, 1.0, 3.5}) {
		iid_gamma_obs g(shape, 1.7);
		// Reference log density, written out for a given rate so that the weighted case can reuse
		// it with twice the rate. It needs v > 0 because of log(v).
		auto gamma = [&](double v, double rate) {
			return shape * log(rate) - lgamma(shape) + (shape - 1.0) * log(v) - rate * v;
		};
		EXPECT_NEAR(g.eval(2.3), gamma(2.3, 1.7), 1e-12) << shape;
		// The density and its continuation meet at e; below it the penalty (e - v)^2 / e.
		double at_e = g.eval(e);
		EXPECT_NEAR(at_e, gamma(e, 1.7), 1e-9) << shape;
		EXPECT_NEAR(g.eval(0.0), at_e - e, 1e-12) << shape;
		EXPECT_NEAR(g.eval(-1.0), at_e - (1.0 + e) * (1.0 + e) * 8388608.0, 1e-4) << shape;
		// The next double above e is the closest point on the ordinary side of the switch. A jump
		// between the two formulas would show here, since the density itself hardly moves over one
		// step.
		double above = nextafter(e, 1.0);
		EXPECT_NEAR(g.eval(above), at_e, 1e-6) << shape;
		// Weight 2 on observation 1 doubles its rate only.
		g.col[0][1] = 2.0;
		// The last argument of eval selects the observation: 1.7 * 2 = 3.4 for observation 1,
		// while observation 0 keeps weight 1 and rate 1.7. An implementation that multiplied the
		// whole log density by the weight would fail.
		EXPECT_NEAR(g.eval(0.8, 1, 1), gamma(0.8, 3.4), 1e-12) << shape;
		EXPECT_NEAR(g.eval(0.8, 1, 0), gamma(0.8, 1.7), 1e-12) << shape;
	}

	for (double a : {0.5, 1.0, 3.0}) {
		for (double b : {1.0, 2.5}) {
			iid_logitbeta_obs s(a, b);
			// A density of eta.
			double mass = ffix::integrate([&](double x) { return exp(s.eval(x)); }, -INFINITY, INFINITY, 1e-11);
			EXPECT_NEAR(mass, 1.0, 1e-8) << a << " " << b;
			double p = 1.0 / (1.0 + exp(-0.4));
			EXPECT_NEAR(s.eval(0.4), lgamma(a + b) - lgamma(a) - lgamma(b) + a * log(p) + b * log(1.0 - p), 1e-12);
		}
	}
	iid_logitbeta_obs u(1.0, 1.0);
	double p = 1.0 / (1.0 + exp(1.3));
	// For a = b = 1 the beta density is 1 and its log constant is 0, so what remains is the
	// derivative p (1 - p), the logistic density of eta.
	EXPECT_NEAR(u.eval(-1.3), log(p * (1.0 - p)), 1e-12);
	// A linked value rounded onto the edge: no density, not NaN.
	iid_logitbeta_obs w(0.5, 0.5);
	// exp(-800) underflows to 0 and exp(800) overflows, so p becomes exactly 1 or 0 and one of the
	// logarithms would be infinite. The expected answer is the finite value -DBL_MAX on both
	// sides.
	EXPECT_EQ(w.eval(800.0), -DBL_MAX);
	EXPECT_EQ(w.eval(-800.0), -DBL_MAX);
}

struct vm_obs : ffix::section {
	// kappa is stored as its logarithm and must be positive. The unit weight in column 0 leaves it
	// unscaled until a test changes col[0].
	vm_obs(double y, double kappa) : ffix::section(loglikelihood_circular_normal, y)
	{
		ds.circular_normal_weight = column(0, 1.0);
		ds.circular_normal_log_prec = zarn_theta_slots(log(kappa));
	}
};

struct wc_obs : ffix::section {
	// The resultant length r is stored as its logit, so it must lie strictly between 0 and 1; r =
	// 0.9 is stored as log 9, about 2.197.
	wc_obs(double y, double r) : ffix::section(loglikelihood_wrapped_cauchy, y)
	{
		ds.wrapped_cauchy_weight = column(0, 1.0);
		ds.wrapped_cauchy_rho_intern = zarn_theta_slots(log(r / (1.0 - r)));
	}
};

TEST(PeripheryFamilies, CircularDensities)
{
	const double L2PI = 1.8378770664093453;
	for (double kappa : {0.5, 50.0, 2000.0}) {
		vm_obs s(0.3, kappa);
		for (double mu : {0.3, -1.0}) {
			// The range is one full turn centred on the mean. Beyond pi from the mean the log
			// density falls quadratically instead of repeating, so a fixed range from -pi to pi
			// would give the wrong mass for means other than 0.
			EXPECT_NEAR(ffix::mass(s, mu, mu - M_PI, mu + M_PI, 1e-11), 1.0, 1e-8) << kappa << " " << mu;
		}
		// The log constant uses the scaled Bessel function, exp(-kappa) I0(kappa), and puts kappa
		// back in the logarithm. At kappa = 2000 the unscaled I0 would overflow a double.
		double lnc = -log(2.0 * M_PI) - kappa - log(gsl_sf_bessel_I0_scaled(kappa));
		EXPECT_NEAR(s.eval(0.3), kappa + lnc, 1e-9 * kappa) << kappa;
		// Continuous at pi, then the quadratic fall.
		double at_pi = s.eval(0.3 - M_PI);
		EXPECT_NEAR(at_pi, -kappa + lnc, 1e-9 * kappa);
		// The fall is 5e7 kappa times the squared excess over pi. An excess of 0.001 gives 5e7 *
		// 1e-6 = 50 kappa, so 2500 at kappa = 50. Both sides are tested because the excess must
		// count the same way in either direction.
		EXPECT_NEAR(s.eval(0.3 - M_PI - 0.001), at_pi - 50.0 * kappa, 1e-6 * kappa);
		EXPECT_NEAR(s.eval(0.3 + M_PI + 0.001), at_pi - 50.0 * kappa, 1e-6 * kappa);
	}
	for (double r : {0.1, 0.9}) {
		wc_obs s(0.3, r);
		for (double mu : {0.3, 2.0}) {
			EXPECT_NEAR(ffix::mass(s, mu, mu - M_PI, mu + M_PI, 1e-11), 1.0, 1e-8) << r << " " << mu;
		}
		// At the mean the density (1 - r^2) / (1 + r^2 - 2 r cos 0) reduces to (1 + r) / (1 - r),
		// before division by 2 pi. For r = 0.9 that is 19; half a turn away it is the inverse,
		// 1/19.
		EXPECT_NEAR(s.eval(0.3), log((1.0 + r) / (1.0 - r)) - L2PI, 1e-12) << r;
		// c is the curvature of the fall beyond pi. For r = 0.9 it is 1e6 * 1.8 / 0.01 = 1.8e8,
		// and an excess of 0.01 then costs 0.5 * 1.8e8 * 1e-4 = 9000.
		double at_pi = s.eval(0.3 - M_PI), c = 1e6 * 2.0 * r / ((1.0 - r) * (1.0 - r));
		EXPECT_NEAR(at_pi, log((1.0 - r) / (1.0 + r)) - L2PI, 1e-12) << r;
		EXPECT_NEAR(s.eval(0.3 + M_PI + 0.01), at_pi - 0.5 * c * 1e-4, 1e-8 * c) << r;
	}
	// The weight scales the concentration and the resultant length.
	vm_obs v(0.3, 2.0);
	// Weight 3 on kappa = 2 must equal kappa = 6 with weight 1. For the wrapped Cauchy below,
	// weight 0.5 on r = 0.8 must equal r = 0.4: the weight acts on r itself, not on its stored
	// logit.
	v.col[0][1] = 3.0;
	vm_obs v6(0.3, 6.0);
	EXPECT_NEAR(v.eval(0.1, 1, 1), v6.eval(0.1), 1e-12);
	wc_obs c(0.3, 0.8);
	c.col[0][1] = 0.5;
	wc_obs c4(0.3, 0.4);
	EXPECT_NEAR(c.eval(0.1, 1, 1), c4.eval(0.1), 1e-12);
}

// Ten calls with one key on each of four threads compute a thread's cached
// constant at most once, by the family's counter.
static void expect_once_per_thread(ffix::section &s, int (*counter)(void))
{
	// One element for each iteration: the threads write to different elements, and the gtest
	// assertions run after the parallel region has ended.
	int counts[4] = {0, 0, 0, 0};
#pragma omp parallel for num_threads(4) schedule(static, 1)
	for (int t = 0; t < 4; t++) {
		// The counter is read before and after on the same thread, so the difference is the work
		// done for this iteration. The limit is at most 1 rather than exactly 1, because the
		// calling thread may hold the constant from earlier calls.
		int b = counter();
		for (int k = 0; k < 10; k++) {
			double x = 0.1 * k, v = 0.0;
			s.ds.loglikelihood(&v, &x, 1, 0, NULL, &s.ds);
		}
		counts[t] = counter() - b;
	}
	for (int t = 0; t < 4; t++) {
		EXPECT_LE(counts[t], 1) << t;
	}
}

TEST(PeripheryFamilies, CircularNormalConstantOncePerKappaAndThread)
{
	vm_obs s(0.3, 5.0);
	// Counts are taken as differences because other tests in the same process also advance the
	// counter. kappa = 5 must not already be in this thread's cache, or the first difference would
	// be 0.
	int before = zarn_circular_normal_evaluations();
	s.eval(0.1);
	s.eval(0.2);
	// Observation 1 has the same weight, so its effective kappa is unchanged and the constant must
	// be reused.
	s.eval(0.4, 1, 1);
	EXPECT_EQ(zarn_circular_normal_evaluations() - before, 1);
	// Changing the value in place keeps the pointer the same, so the cache has to compare values
	// rather than addresses. The change to 7 costs exactly one more computation for the two calls
	// that follow.
	s.ds.circular_normal_log_prec[0][0] = log(7.0);
	s.eval(0.1);
	s.eval(0.2);
	EXPECT_EQ(zarn_circular_normal_evaluations() - before, 2);

	expect_once_per_thread(s, zarn_circular_normal_evaluations);
}

TEST(PeripheryFamilies, CapabilitiesAndUnservedRequests)
{
	// Each row ties a family id to the function registered for it and to its answer when asked
	// what it can do. An answer of 0 means that the family offers no distribution function.
	const struct {
		int id;
		Pronvek_logl_tp *f;
		int answer;
	} cases[] = {
		{26, loglikelihood_stochvol, PRONVEK_LOGL_CDF_EXACT},
		{27, loglikelihood_stochvol_t, PRONVEK_LOGL_CDF_EXACT},
		{28, loglikelihood_stochvol_nig, 0},
		{29, loglikelihood_logperiodogram, 0},
		{41, loglikelihood_iid_gamma, 0},
		{42, loglikelihood_iid_logitbeta, 0},
		{43, loglikelihood_circular_normal, 0},
		{44, loglikelihood_wrapped_cauchy, 0},
		{46, loglikelihood_simplex, 0},
		{39, loglikelihood_laplace, 0},
	};
	for (const auto &c : cases) {
		const zarn_family_tp *f = zarn_family_by_id(c.id);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->loglikelihood, c.f) << c.id;
		double v = 123.0, x = 0.5;
		double one = 1.0, zero = 0.0, *slot = &zero;
		// The other pointers in this section stay null. Neither the capability question nor a
		// refused request may therefore follow them, and y and the circular normal's weight and
		// precision are the data supplied.
		zarn_data_section_tp ds = {};
		ds.y = ds.circular_normal_weight = &one;
		ds.circular_normal_log_prec = &slot;
		EXPECT_EQ(c.f(&v, &x, 0, 0, NULL, &ds), c.answer) << c.id;
		if (c.answer == 0) {
			// The capture lives for one case, so the count of 1 cannot include errors of earlier
			// rows. It also lets the call return 21, where the same request without a capture ends
			// the process.
			captured_errors errs;
			EXPECT_EQ(c.f(&v, &x, -1, 0, NULL, &ds), 21) << c.id;
			ASSERT_EQ(errs.count(), 1) << c.id;
			EXPECT_EQ(errs.last_code(), 21);
			EXPECT_EQ(errs.last_msg(), "Condition `0 == 1' is not TRUE");
		}
		// 123 is a marker: neither a capability question nor a refusal may write to the output.
		EXPECT_EQ(v, 123.0) << c.id;
	}
}

TEST(PeripheryFamiliesDeathTest, SimplexDistributionFunctionIsAnError)
{
	// No captured_errors object exists here, so the failing condition must bring the process down.
	// The call runs in the death test's child process, and the test program goes on.
	simplex_obs s(0.5, 1.0, 1.0);
	double v = 0.0, x = 0.5;
	EXPECT_DEATH(s.ds.loglikelihood(&v, &x, -1, 0, NULL, &s.ds), "Condition `0 == 1' is not TRUE");
}

TEST(PeripheryFamilies, ThreadsReadTheirOwnSlots)
{
	simplex_obs s(0.4, 1.0, 1.5);
	// The slots set by the constructor are replaced with a set made for several threads. The
	// section receives tau.slots directly, so tau has to stay in scope until the comparison has
	// finished.
	ffix::thread_slots tau(0.0, 0.7);
	s.ds.simplex_log_prec = tau.slots;
	ffix::expect_threads_agree(s, 0.55);

	svt_obs t(0.8, 5.0);
	ffix::thread_slots nu(0.0, 0.9);
	t.ds.stochvol_t_dof_intern = nu.slots;
	ffix::expect_threads_agree(t, 1.2);

	sv_obs g(0.8);
	ffix::thread_slots offset(-1.0, 0.5);
	g.ds.stochvol_log_offset_prec = offset.slots;
	ffix::expect_threads_agree(g, 1.2);

	iid_gamma_obs ig(2.0, 1.0);
	// Families with two hyperparameters get both sets replaced, so neither can be left reading the
	// uniform slots of the constructor.
	ffix::thread_slots shape_g(0.1, 0.3), rate_g(-0.2, 0.25);
	ig.ds.log_shape_iid_gamma = shape_g.slots;
	ig.ds.log_rate_iid_gamma = rate_g.slots;
	ffix::expect_threads_agree(ig, 1.2);

	iid_logitbeta_obs lb(1.0, 1.0);
	ffix::thread_slots la(0.1, 0.3), lb_b(-0.2, 0.25);
	lb.ds.log_a_iid_logitbeta = la.slots;
	lb.ds.log_b_iid_logitbeta = lb_b.slots;
	ffix::expect_threads_agree(lb, 0.3);

	vm_obs vm(0.3, 1.0);
	ffix::thread_slots kappa(0.0, 0.8);
	vm.ds.circular_normal_log_prec = kappa.slots;
	ffix::expect_threads_agree(vm, 0.5);

	wc_obs wc(0.3, 0.5);
	ffix::thread_slots rho(-1.0, 0.7);
	wc.ds.wrapped_cauchy_rho_intern = rho.slots;
	ffix::expect_threads_agree(wc, 0.5);

	nig_obs n(0.8, 0.0, 2.0);
	ffix::thread_slots beta(-0.5, 0.3), shape(0.1, 0.4);
	n.ds.skew_intern_svnig = beta.slots;
	n.ds.shape_intern_svnig = shape.slots;
	ffix::expect_threads_agree(n, 1.2);
}

TEST(PeripheryFamiliesDeathTest, SimplexDataCheck)
{
	// The messages are regular expressions, hence the escaped brackets. In the last row both
	// values are invalid, y = 1.5 and weight 0, and the weight's message is expected: the weight
	// is tested before y.
	const struct {
		const char *label;
		double y, w;
		const char *msg;
	} cases[] = {
		{"y = 0", 0.0, 1.0, "obs: Simplex data\\[1\\] \\(y\\) = \\(0\\) is void"},
		{"y = 1", 1.0, 1.0, "obs: Simplex data\\[1\\] \\(y\\) = \\(1\\) is void"},
		{"y NaN", NAN, 1.0, "obs: Simplex data\\[1\\] \\(y\\) = \\(nan\\) is void"},
		{"w = 0", 0.5, 0.0, "obs: Simplex weight\\[1\\] = 0 is void"},
		{"w < 0", 0.5, -2.0, "obs: Simplex weight\\[1\\] = -2 is void"},
		{"w infinite", 0.5, INFINITY, "obs: Simplex weight\\[1\\] = inf is void"},
		{"weight first", 1.5, 0.0, "obs: Simplex weight\\[1\\] = 0 is void"},
	};
	for (const auto &c : cases) {
		simplex_obs s(0.5, 1.0, 1.0);
		s.y[1] = c.y;
		s.col[0][1] = c.w;
		// EXPECT_EXIT runs the check in a child process, so the exit with status 1 does not end
		// this loop.
		EXPECT_EXIT(zarn_check_simplex(&s.ds, "obs", 2), ::testing::ExitedWithCode(1), c.msg) << c.label;
		// With d[1] at 0 the same invalid pair must pass. This call is made in the test process
		// itself, so a failing check would end the whole test program.
		s.d[1] = 0.0;
		zarn_check_simplex(&s.ds, "obs", 2);
	}
}

TEST(PeripheryFamiliesDeathTest, CircularDataChecks)
{
	// The allowed range of y is |y| <= 2 pi, about 6.283, so 6.3 and -6.3 lie just outside. A
	// wrapped-Cauchy weight must also not exceed 1, because it multiplies a resultant length that
	// has to stay below 1.
	const struct {
		const char *label;
		zarn_data_check_tp *check;
		double y, w;
		const char *msg;
	} cases[] = {
		{"vm w = 0", zarn_check_circular_normal, 0.5, 0.0, "obs: Circular Normal weight\\[1\\] = 0 is void"},
		{"vm w NaN", zarn_check_circular_normal, 0.5, NAN, "obs: Circular Normal weight\\[1\\] = nan is void"},
		{"vm y = 6.3", zarn_check_circular_normal, 6.3, 1.0, "obs: Circular Normal observation y\\[1\\] = 6.3 is void"},
		{"vm y NaN", zarn_check_circular_normal, NAN, 1.0, "obs: Circular Normal observation y\\[1\\] = nan is void"},
		{"vm weight first", zarn_check_circular_normal, 7.0, -1.0, "obs: Circular Normal weight\\[1\\] = -1 is void"},
		{"wc w = 0", zarn_check_wrapped_cauchy, 0.5, 0.0, "obs: Wrapped Cauchy weight\\[1\\] = 0 is void"},
		{"wc w = 1.5", zarn_check_wrapped_cauchy, 0.5, 1.5, "obs: Wrapped Cauchy weight\\[1\\] = 1.5 is void"},
		{"wc y = -6.3", zarn_check_wrapped_cauchy, -6.3, 1.0, "obs: Wrapped Cauchy observation y\\[1\\] = -6.3 is void"},
	};
	for (const auto &c : cases) {
		vm_obs s(0.5, 1.0);
		// Both families' weights point at the same column, so one section and one assignment to
		// col[0][1] serve either check.
		s.ds.wrapped_cauchy_weight = s.ds.circular_normal_weight;
		s.y[1] = c.y;
		s.col[0][1] = c.w;
		EXPECT_EXIT(c.check(&s.ds, "obs", 2), ::testing::ExitedWithCode(1), c.msg) << c.label;
		s.d[1] = 0.0;
		c.check(&s.ds, "obs", 2);
	}
	// y = 2 pi and a wrapped-Cauchy weight of 1 pass.
	vm_obs s(2.0 * M_PI, 1.0);
	s.ds.wrapped_cauchy_weight = s.ds.circular_normal_weight;
	// Observation 0 sits on the upper limit and observation 1 on the lower, so both ends are shown
	// to be included.
	s.y[1] = -2.0 * M_PI;
	zarn_check_circular_normal(&s.ds, "obs", 2);
	zarn_check_wrapped_cauchy(&s.ds, "obs", 2);
}


// ---------------------------------------------------------------------------
// LAPLACE

struct laplace_obs : ffix::section {
	// tau is the one hyperparameter and is stored as a logarithm; alpha, gamma and epsilon are
	// plain numbers in the section, shared by all threads. The parameter t becomes tau times the
	// weight, which is 1 here.
	laplace_obs(double y, double alpha, double gamma, double t, double epsilon)
		: ffix::section(loglikelihood_laplace, y)
	{
		ds.laplace_weight = column(0, 1.0);
		ds.log_tau = zarn_theta_slots(log(t));
		ds.laplace_alpha = alpha;
		ds.laplace_gamma = gamma;
		ds.laplace_epsilon = epsilon;
	}
};

// Without the quadratic term: the integral of cosh(gamma q)^(-t/gamma) over
// q > 0 is B(nu/2, 1/2) / (2 gamma) with nu = t/gamma, so N = alpha (1 - alpha)
// over it.
static double laplace_log_norm_const(double alpha, double gamma, double t)
{
	double nu = t / gamma;
	return log(alpha * (1.0 - alpha)) - (gsl_sf_lnbeta(0.5 * nu, 0.5) - log(2.0 * gamma));
}

TEST(LaplaceFamily, UnitMassWithTheQuadraticTerm)
{
	for (double alpha : {0.3, 0.5}) {
		for (double gamma : {1.0, 2.0}) {
			for (double t : {0.01, 1.0, 10.0}) {
				// Epsilon 0 removes the quadratic term and leaves exponential tails. At t = 0.01
				// these are very long, which makes it the hardest case for the constant as well as
				// for the quadrature.
				for (double eps : {0.0, 0.01}) {
					laplace_obs s(0.0, alpha, gamma, t, eps);
					EXPECT_NEAR(ffix::mass(s, 0.2, -INFINITY, INFINITY, 1e-11), 1.0, 1e-8)
						<< alpha << " " << gamma << " " << t << " " << eps;
				}
			}
		}
	}
}

TEST(LaplaceFamily, ClosedFormWithoutTheQuadraticTerm)
{
	for (double alpha : {0.2, 0.5, 0.9}) {
		for (double gamma : {0.5, 1.0, 3.0}) {
			for (double t : {0.01, 0.7, 25.0}) {
				laplace_obs s(1.5, alpha, gamma, t, 0.0);
				double lN = laplace_log_norm_const(alpha, gamma, t);
				// At residual 0 cosh is 1 and its logarithm 0, so the log constant stands alone.
				EXPECT_NEAR(s.eval(1.5), lN, 1e-12) << alpha << " " << gamma << " " << t;
				// r = 0.8 on the alpha side, r = -0.8 on the other.
				double qp = alpha * 0.8, qm = (1.0 - alpha) * 0.8;
				EXPECT_NEAR(s.eval(0.7), lN - t / gamma * log(cosh(gamma * qp)), 1e-12);
				EXPECT_NEAR(s.eval(2.3), lN - t / gamma * log(cosh(gamma * qm)), 1e-12);
				// Far out, where cosh overflows: the log-cosh form.
				double far = 2000.0 / (gamma * (1.0 - alpha));
				double q = (1.0 - alpha) * far;
				EXPECT_NEAR(s.eval(1.5 + far), lN - t / gamma * (gamma * q - log(2.0)), 1e-9 * t * q);
			}
		}
	}
	// With the quadratic term, the value at r falls by t epsilon q^2 / 2 more.
	laplace_obs a(0.0, 0.3, 1.0, 2.0, 0.0), b(0.0, 0.3, 1.0, 2.0, 0.5);
	// At residual 0 the two log densities differ by their constants alone. The quadratic term
	// removes mass from the tails, so the constant must rise and shift is positive. With q = 0.36
	// the extra fall is 0.5 * 2 * 0.5 * 0.1296, about 0.065.
	double shift = b.eval(0.0) - a.eval(0.0), q = 0.3 * 1.2;
	EXPECT_NEAR(b.eval(-1.2), a.eval(-1.2) + shift - 0.5 * 2.0 * 0.5 * q * q, 1e-12);
	EXPECT_GT(shift, 0.0);
	// Symmetric at alpha 1/2, continuous at r = 0; the weight multiplies tau.
	laplace_obs c(0.0, 0.5, 1.0, 1.0, 0.01);
	EXPECT_NEAR(c.eval(0.9), c.eval(-0.9), 1e-14);
	laplace_obs d(0.0, 0.3, 2.0, 1.0, 0.01);
	EXPECT_NEAR(d.eval(1e-9), d.eval(-1e-9), 1e-9);
	// Weight 3 on tau = 1 must give the same value as tau = 3 with weight 1.
	d.col[0][1] = 3.0;
	laplace_obs d3(0.0, 0.3, 2.0, 3.0, 0.01);
	EXPECT_NEAR(d.eval(0.4, 1, 1), d3.eval(0.4), 1e-12);
}

TEST(LaplaceFamily, IntegratesOncePerThreadAndKey)
{
	laplace_obs s(0.0, 0.4, 1.0, 2.0, 0.01);
	int before = zarn_laplace_integrations();
	s.eval(0.1);
	s.eval(-0.3);
	// A different residual or another observation of equal weight leaves the constant's key
	// unchanged, so the three calls share one integration.
	s.eval(0.2, 1, 1);
	EXPECT_EQ(zarn_laplace_integrations() - before, 1);
	s.ds.log_tau[0][0] = log(3.0);
	s.eval(0.1);
	s.eval(0.5);
	EXPECT_EQ(zarn_laplace_integrations() - before, 2);
	// Epsilon shapes the integrand, so it belongs to the key just as tau does: leaving it out
	// would return the constant for 0.01. The weight of observation 1 changes the product with tau
	// and costs the fourth integration.
	s.ds.laplace_epsilon = 0.02;
	s.eval(0.1);
	EXPECT_EQ(zarn_laplace_integrations() - before, 3);
	s.col[0][1] = 2.0;
	s.eval(0.1, 1, 1);
	EXPECT_EQ(zarn_laplace_integrations() - before, 4);

	expect_once_per_thread(s, zarn_laplace_integrations);

	laplace_obs u(0.3, 0.4, 1.5, 1.0, 0.01);
	// Each thread now reads its own tau and so needs its own constant; one cached value shared
	// between threads would give the wrong density.
	ffix::thread_slots tau(-0.5, 0.6);
	u.ds.log_tau = tau.slots;
	ffix::expect_threads_agree(u, 0.1);
}

TEST(LaplaceFamilyDeathTest, DataCheck)
{
	// The weight must be finite and positive, as zero, negative and NaN weights are refused here,
	// while y has no range limit except that infinity is void.
	const struct {
		const char *label;
		double y, w;
		const char *msg;
	} cases[] = {
		{"w = 0", 0.5, 0.0, "obs: Laplace weight\\[1\\] = 0 is void"},
		{"w < 0", 0.5, -1.0, "obs: Laplace weight\\[1\\] = -1 is void"},
		{"w NaN", 0.5, NAN, "obs: Laplace weight\\[1\\] = nan is void"},
		{"y infinite", INFINITY, 1.0, "obs: Laplace y\\[1\\] = inf is void"},
	};
	for (const auto &c : cases) {
		laplace_obs s(0.5, 0.5, 1.0, 1.0, 0.01);
		s.y[1] = c.y;
		s.col[0][1] = c.w;
		EXPECT_EXIT(zarn_check_laplace(&s.ds, "obs", 2), ::testing::ExitedWithCode(1), c.msg) << c.label;
		s.d[1] = 0.0;
		zarn_check_laplace(&s.ds, "obs", 2);
	}
}

// ---------------------------------------------------------------------------
// Model files

class PeripheryParse : public ModelBuild {
protected:
	void SetUp() override
	{
		// The base class goes first because the paths below are built from its dir.
		ModelBuild::SetUp();
		// Three-column rows hold index, weight and y; two-column rows hold index and y. The angles
		// in c.txt stay within 2 pi and its weights do not exceed 1, so it suits both circular
		// families. The last two files split the four indices between two sections.
		write_text(dir + "/s.txt", "0 1 0.5\n1 2 0.2\n2 1 0.7\n3 1 0.4\n");
		write_text(dir + "/y.txt", "0 0.5\n1 -0.2\n2 0.7\n3 1.4\n");
		write_text(dir + "/c.txt", "0 1 0.5\n1 0.5 -3.2\n2 1 6.2\n3 1 0.4\n");
		write_text(dir + "/y01.txt", "0 0.5\n1 -0.2\n");
		write_text(dir + "/y23.txt", "2 0.7\n3 1.4\n");
	}
	static std::string section(const std::string &lik, const std::string &file, const std::string &link,
				   const std::string &keys = "")
	{
		// The section name obs is what the expected directory names such as obs-parameter start
		// with.
		return ffix::data_section("obs", lik, file, "link.model = " + link + "\n" + keys);
	}
};

TEST_F(PeripheryParse, Hyperparameters)
{
	// The fields after ntheta describe the first hyperparameter and are null for families without
	// a free one. With two of them the directory name gains an index, obs-parameter0, while a
	// single one has none.
	const struct {
		const char *lik, *file, *link;
		int ntheta;
		const char *tag0, *utag0, *dir0;
		zarn_map_func_tp *map0;
		double initial0;
	} cases[] = {
		{"simplex", "s.txt", "logit", 1, "Log precision for the Simplex observations",
		 "Precision for the Simplex observations", "obs-parameter", map_precision, 4.0},
		{"stochvolt", "y.txt", "log", 1, "dof_intern for stochvol student-t", "degrees of freedom for stochvol student-t",
		 "obs-parameter", map_dof, 3.0},
		{"stochvolnig", "y.txt", "log", 2, "skewness_param_intern for stochvol-nig",
		 "skewness parameter for stochvol-nig", "obs-parameter0", map_identity, 0.0},
		{"logperiodogram", "y.txt", "identity", 0, NULL, NULL, NULL, NULL, 0.0},
		{"stochvol", "y.txt", "log", 0, NULL, NULL, NULL, NULL, 0.0},
		{"circularnormal", "c.txt", "identity", 1, "Log precision parameter for the Circular Normal observations",
		 "Precision parameter for the Circular Normal observations", "obs-parameter", map_precision, 4.0},
		{"wrappedcauchy", "c.txt", "identity", 1, "Log precision parameter for the Wrapped Cauchy observations",
		 "Precision parameter for the Wrapped Cauchy observations", "obs-parameter", map_probability, 4.0},
		{"iidgamma", "s.txt", "log", 2, "Log shape parameter for iid-gamma", "Shape parameter for iid-gamma",
		 "obs-parameter0", map_exp, 0.0},
		{"iidlogitbeta", "y.txt", "logit", 2, "Log a parameter for iid-beta", "a parameter for iid-beta",
		 "obs-parameter0", map_exp, 0.0},
		{"laplace", "s.txt", "identity", 1, "log tau for laplace observations", "tau for laplace observations",
		 "obs-parameter", map_tau_laplace, 4.0},
	};
	zarn_tp *mb = NULL;
	for (const auto &c : cases) {
		mb = build(MODEL_BASE + section(c.lik, c.file, c.link));
		// A wrong count stops the test here, before index 0 of the theta arrays is read.
		ASSERT_EQ(mb->ntheta, c.ntheta) << c.lik;
		EXPECT_EQ(mb->data_sections[0].data_ntheta, c.ntheta) << c.lik;
		if (c.ntheta) {
			EXPECT_STREQ(mb->theta_tag[0], c.tag0);
			EXPECT_STREQ(mb->theta_tag_userscale[0], c.utag0);
			EXPECT_STREQ(mb->theta_dir[0], c.dir0);
			EXPECT_EQ(mb->theta_map[0], c.map0);
			EXPECT_EQ(mb->theta[0][0][0], c.initial0) << c.lik;
		}
	}
	mb = build(MODEL_BASE + section("iidgamma", "s.txt", "log"));
	EXPECT_STREQ(mb->theta_tag[1], "Log rate parameter for iid-gamma");
	EXPECT_STREQ(mb->theta_tag_userscale[1], "Rate parameter for iid-gamma");
	EXPECT_STREQ(mb->theta_dir[1], "obs-parameter1");
	mb = build(MODEL_BASE + section("iidlogitbeta", "y.txt", "logit"));
	EXPECT_STREQ(mb->theta_tag[1], "Log b parameter for iid-beta");
	EXPECT_STREQ(mb->theta_tag_userscale[1], "b parameter for iid-beta");

	// STOCHVOL's offset precision: fixed at e^500 unless FIXED = 0.
	mb = build(MODEL_BASE + section("stochvol", "y.txt", "log"));
	// A fixed value does not count in ntheta but must still reach the likelihood through its slot.
	EXPECT_EQ(mb->data_sections[0].stochvol_log_offset_prec[0][0], 500.0);
	mb = build(MODEL_BASE + section("stochvol", "y.txt", "log", "fixed = 0\ninitial = 7\n"));
	ASSERT_EQ(mb->ntheta, 1);
	EXPECT_EQ(mb->data_sections[0].data_ntheta, 1);
	EXPECT_STREQ(mb->theta_tag[0], "Log offset precision for stochvol");
	EXPECT_STREQ(mb->theta_tag_userscale[0], "Offset precision for stochvol");
	EXPECT_STREQ(mb->theta_dir[0], "obs-parameter");
	EXPECT_EQ(mb->theta_map[0], &map_precision);
	EXPECT_EQ(mb->theta[0][0][0], 7.0);
	// Other families keep FIXED off by default.
	mb = build(MODEL_BASE + section("stochvol", "y01.txt", "log") +
		   ffix::data_section("obs2", "stochvolt", "y23.txt", "link.model = log\n"));
	EXPECT_EQ(mb->ntheta, 1);

	mb = build(MODEL_BASE + section("stochvolnig", "y.txt", "log"));
	EXPECT_STREQ(mb->theta_tag[1], "shape_param_intern for stochvol-nig");
	EXPECT_STREQ(mb->theta_dir[1], "obs-parameter1");
	EXPECT_EQ(mb->theta_map[1], &map_shape_svnig);
	EXPECT_EQ(mb->theta[1][0][0], 1.0);

	// Through the dispatcher: SIMPLEX observation 1 (weight 2, y 0.2), logit link.
	mb = build(MODEL_BASE + section("simplex", "s.txt", "logit"));
	// tau is exp(4) because the default initial value is 4 on the log scale. The inverse logit of
	// 0.3 is about 0.574, and the weight and y come from the second row of s.txt.
	double x = 0.3, v = 0.0, w = 2.0, y = 0.2, tau = exp(4.0), mu = 1.0 / (1.0 + exp(-x));
	double u = y * (1 - y), s = mu * (1 - mu);
	ASSERT_EQ(loglikelihood_zarn(&v, &x, 1, 1, NULL, mb), 0);
	EXPECT_NEAR(v, 0.5 * log(tau * w) - 0.5 * log(2 * M_PI * u * u * u) - w * tau * (y - mu) * (y - mu) / (2 * u * s * s),
		    1e-10);
}

TEST_F(PeripheryParse, SimplexDataCheckEndsTheRun)
{
	// Index 1 has weight 0 and index 2 has y = 1, both invalid. The message must name index 1, the
	// first one met.
	write_text(dir + "/bad.txt", "0 1 0.5\n1 0 0.2\n2 1 1.0\n3 1 0.4\n");
	EXPECT_EXIT(build(MODEL_BASE + section("simplex", "bad.txt", "logit")), ::testing::ExitedWithCode(1),
		    "Simplex weight\\[1\\] = 0 is void");
}

TEST_F(PeripheryParse, LaplaceKeys)
{
	zarn_tp *mb = build(MODEL_BASE + section("laplace", "s.txt", "identity"));
	const zarn_data_section_tp *ds = &mb->data_sections[0];
	EXPECT_EQ(ds->laplace_alpha, 0.5);
	EXPECT_EQ(ds->laplace_epsilon, 0.01);
	EXPECT_EQ(ds->laplace_gamma, 1.0);
	// fixed = 1 removes tau from the free hyperparameters, yet its value stays at the default
	// initial 4. An epsilon of 0 is accepted, which lets the closed form serve as the reference
	// below.
	mb = build(MODEL_BASE + section("laplace", "s.txt", "identity", "alpha = 0.25\nepsilon = 0\ngamma = 3\nfixed = 1\n"));
	ds = &mb->data_sections[0];
	EXPECT_EQ(mb->ntheta, 0);
	EXPECT_EQ(ds->laplace_alpha, 0.25);
	EXPECT_EQ(ds->laplace_epsilon, 0.0);
	EXPECT_EQ(ds->laplace_gamma, 3.0);

	// Through the dispatcher: observation 1 (weight 2, y 0.2), so t = 2 e^4.
	double x = 0.5, v = 0.0, t = 2.0 * exp(4.0), q = 0.75 * 0.3;
	ASSERT_EQ(loglikelihood_zarn(&v, &x, 1, 1, NULL, mb), 0);
	EXPECT_NEAR(v, laplace_log_norm_const(0.25, 3.0, t) - t / 3.0 * log(cosh(3.0 * q)), 1e-10);
}

TEST_F(PeripheryParse, LaplaceRefusesKeysOutOfRange)
{
	// Alpha excludes both ends, as the rows with 0 and 1 show; gamma excludes 0, while epsilon
	// refuses negative values only. The last row shows that fixing tau does not switch off the
	// range test.
	const struct {
		const char *keys, *msg;
	} cases[] = {
		{"alpha = 0\n", "section \\[obs\\]: alpha = 0, but it must be between 0 and 1"},
		{"alpha = 1.5\n", "section \\[obs\\]: alpha = 1.5, but it must be between 0 and 1"},
		{"gamma = 0\n", "section \\[obs\\]: gamma = 0, but it must be greater than 0"},
		{"gamma = -2\n", "section \\[obs\\]: gamma = -2, but it must be greater than 0"},
		{"epsilon = -0.1\n", "section \\[obs\\]: epsilon = -0.1, but it must be 0 or greater"},
		{"fixed = 1\nalpha = 1\n", "alpha = 1, but it must be between 0 and 1"},
	};
	for (const auto &c : cases) {
		EXPECT_EXIT(build(MODEL_BASE + section("laplace", "s.txt", "identity", c.keys)), ::testing::ExitedWithCode(1),
			    c.msg)
			<< c.keys;
	}
	write_text(dir + "/bad.txt", "0 1 0.5\n1 0 0.2\n");
	EXPECT_EXIT(build(MODEL_BASE + section("laplace", "bad.txt", "identity")), ::testing::ExitedWithCode(1),
		    "Laplace weight\\[1\\] = 0 is void");
}

} // namespace
