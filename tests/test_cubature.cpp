/*
 * Checks adaptive integration over boxes by comparing values with closed forms and by counting
 * integrand calls. The integrand sits in a counted record passed as the opaque argument, and
 * counted_f forwards the points to it. Since one rule application costs num_points calls and a
 * split evaluates two new regions, a run with s splits costs 1 + 2 s applications. Return code 0
 * means that the goal was met, -1 that the run ended without that, and -2 that the dimension has
 * no rule.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <random>
#include <set>
#include <vector>

#include "cubature.h"

namespace {

// An integrand that counts its calls.
struct counted {
	std::function<double(unsigned, const double *)> f;
	// A plain counter without locking, so concurrent integrations need a record of their own.
	long calls = 0;
};

double counted_f(unsigned ndim, const double *x, void *arg)
{
	counted *c = (counted *) arg;
	c->calls++;
	return c->f(ndim, x);
}

unsigned num_points(unsigned dim)
{
	// One dimension uses 15 points. Otherwise there is the centre, 4 points per axis, 4 per pair
	// of axes and one per corner: 17 in two dimensions and 33 in three.
	return dim == 1 ? 15 : 1 + 4 * dim + 2 * dim * (dim - 1) + (1u << dim);
}

// All exponent vectors of total degree <= maxdeg in dim coordinates.
void exponents(unsigned dim, int maxdeg, std::vector<int> &e, std::vector<std::vector<int>> &out)
{
	// e holds the exponents chosen so far, and pop_back restores it after each branch. For dim 2
	// and maxdeg 1 the output is (0,0), (0,1), (1,0).
	if (e.size() == dim) {
		out.push_back(e);
		return;
	}
	int used = 0;
	for (int k : e) {
		used += k;
	}
	for (int k = 0; k + used <= maxdeg; k++) {
		e.push_back(k);
		exponents(dim, maxdeg, e, out);
		e.pop_back();
	}
}

TEST(Cubature, FirstRegionIsExactForPolynomials)
{
	// Coordinates of one sign, so no integral is small by cancellation.
	std::mt19937 rng(20261231);
	std::uniform_real_distribution<double> U(0.2, 1.5);
	struct {
		unsigned dim;
		int degree;
	} cases[] = { { 1, 23 }, { 2, 7 }, { 3, 7 }, { 4, 7 }, { 5, 7 }, { 6, 7 } };
	for (auto &c : cases) {
		std::vector<double> lo(c.dim), hi(c.dim);
		for (unsigned i = 0; i < c.dim; i++) {
			double a = U(rng), w = U(rng), s = (i % 2) ? -1.0 : 1.0;
			// Even coordinates get a positive interval and odd ones its mirror image, so no
			// interval contains 0.
			lo[i] = s > 0 ? a : -a - w;
			hi[i] = s > 0 ? a + w : -a;
		}
		std::vector<int> e;
		std::vector<std::vector<int>> all;
		exponents(c.dim, c.degree, e, all);
		for (auto &k : all) {
			long double exact = 1.0L;
			for (unsigned i = 0; i < c.dim; i++) {
				exact *= (powl(hi[i], k[i] + 1) - powl(lo[i], k[i] + 1)) / (k[i] + 1);
			}
			counted m;
			m.f = [&k](unsigned n, const double *x) {
				double v = 1.0;
				for (unsigned i = 0; i < n; i++) {
					v *= pow(x[i], k[i]);
				}
				return v;
			};
			double val = 0, err = 0;
			// The budget pays for exactly one rule application, so the value tested is the plain
			// rule on the whole box.
			int rc = adapt_integrate(counted_f, &m, c.dim, lo.data(), hi.data(), num_points(c.dim), 0, 0, &val, &err);
			EXPECT_EQ(rc, -1) << "no split within one rule application";
			EXPECT_EQ(m.calls, (long) num_points(c.dim));
			EXPECT_NEAR(val, (double) exact, 2e-13 * fabsl(exact)) << "dim " << c.dim << ", exponent of x1 " << k[0];
		}
	}
}

TEST(Cubature, GaussianOverABoxMeetsTheGoal)
{
	struct {
		unsigned dim;
		double lo, hi, abserr, relerr;
	} cases[] = {
		{ 1, -3.0, 2.0, 0, 1e-10 },   { 1, 7.0, -8.0, 0, 1e-10 }, // reversed interval: minus the integral
		{ 2, -1.0, 2.5, 0, 1e-8 },    { 3, -0.5, 3.0, 0, 1e-6 },  { 3, -2.0, 2.0, 1e-7, 0 },
		{ 4, -1.5, 1.0, 0, 1e-5 },    { 5, 0.0, 2.0, 0, 1e-4 },	  { 6, -1.0, 1.0, 0, 1e-4 },
	};
	for (auto &c : cases) {
		std::vector<double> lo(c.dim, c.lo), hi(c.dim, c.hi);
		// The integrand factors, so the box integral is the one-dimensional one to the power dim.
		// With reversed limits the erf difference changes sign by itself.
		double exact = pow(sqrt(M_PI / 2.0) * (erf(c.hi / M_SQRT2) - erf(c.lo / M_SQRT2)), c.dim);
		counted m;
		m.f = [](unsigned n, const double *x) {
			double ss = 0.0;
			for (unsigned i = 0; i < n; i++) {
				ss += x[i] * x[i];
			}
			return exp(-0.5 * ss);
		};
		const unsigned budget = 2000000;
		double val = 0, err = 0;
		int rc = adapt_integrate(counted_f, &m, c.dim, lo.data(), hi.data(), budget, c.abserr, c.relerr, &val, &err);
		EXPECT_EQ(rc, 0) << "dim " << c.dim;
		EXPECT_LE(m.calls, (long) budget);
		EXPECT_GE(err, 0.0);
		// The true error is held to the larger of the two goals, not just the estimate that the
		// integrator reports.
		EXPECT_NEAR(val, exact, fmax(c.abserr, c.relerr * fabs(exact))) << "dim " << c.dim << " lo " << c.lo;
	}
}

TEST(Cubature, BudgetsAndGoals)
{
	// Never exact, so the error estimate stays positive.
	auto smooth = [](unsigned n, const double *x) {
		double s = 0.0;
		for (unsigned i = 0; i < n; i++) {
			s += x[i];
		}
		return exp(0.5 * s);
	};
	struct {
		unsigned dim;
		long budget_minus_points;	// maxEval - num_points, in units of num_points
		int extra;			// added to maxEval
		double abserr;
		int rc;
		long calls;			// in units of num_points
		const char *label;
	} cases[] = {
		{ 1, 0, -1, 1.0, -1, 0, "below one application: nothing evaluated" },
		{ 2, 0, -1, 1.0, -1, 0, "below one application: nothing evaluated" },
		{ 3, 0, 0, 1.0, -1, 1, "exactly one application: no goal tested" },
		{ 1, 2, -1, 0.0, -1, 1, "one short of a split" },
		{ 2, 2, 0, 0.0, -1, 3, "one split, zero goals" },
		{ 3, 4, 5, 0.0, -1, 5, "two splits, zero goals" },
		{ 2, 4, 0, 1e-2, 0, 1, "goal met by the first region" },
	};
	for (auto &c : cases) {
		unsigned np = num_points(c.dim);
		// In units of np = 17, a budget of 3 np = 51 pays for the first region and one split. For
		// dim 3, 5 * 33 + 5 = 170 allows two splits at 165 calls, and the 5 left over cannot pay
		// for another.
		unsigned maxeval = (unsigned) ((1 + c.budget_minus_points) * np + c.extra);
		std::vector<double> lo(c.dim, -1.0), hi(c.dim, 2.0);
		counted m;
		m.f = smooth;
		double val = -1, err = -1;
		int rc = adapt_integrate(counted_f, &m, c.dim, lo.data(), hi.data(), maxeval, c.abserr, 0.0, &val, &err);
		EXPECT_EQ(rc, c.rc) << c.label << ", dim " << c.dim;
		EXPECT_EQ(m.calls, c.calls * np) << c.label << ", dim " << c.dim;
		EXPECT_LE(m.calls, (long) maxeval) << c.label;
		if (c.calls == 0) {
			EXPECT_EQ(val, 0.0) << c.label;
			EXPECT_EQ(err, 0.0) << c.label;
		} else {
			// The integral of exp(x/2) from -1 to 2 is 2 (e - e^-0.5), one factor per coordinate.
			double exact = pow(2.0 * (exp(1.0) - exp(-0.5)), c.dim);
			EXPECT_NEAR(val, exact, 1e-4 * exact) << c.label;
			EXPECT_GT(err, 0.0) << c.label;
		}
	}
}

TEST(Cubature, UnlimitedBudgetWithZeroGoalsStops)
{
	counted m;
	m.f = [](unsigned, const double *x) { return exp(x[0]); };
	double lo = 0.0, hi = 1.0, val = 0, err = 0;
	EXPECT_EQ(adapt_integrate(counted_f, &m, 1, &lo, &hi, 0, 0.0, 0.0, &val, &err), -1);
	// maxEval 0 sets no call limit and a zero goal is not reached, so ADAPT_MAX_SPLITS ends the
	// run: 15 calls at first and 30 for each split.
	EXPECT_EQ(m.calls, 15L * (1 + 2L * ADAPT_MAX_SPLITS));
	EXPECT_NEAR(val, M_E - 1.0, 1e-12);
	EXPECT_GT(err, 0.0);
}

TEST(Cubature, DimensionsWithoutARule)
{
	{
		SCOPED_TRACE("dimension 0: one call at xmin");
		double xmin = 0, xmax = 0, val = 0, err = 1;
		const double *seen = NULL;
		struct arg_tp {
			const double **seen;
			int calls;
		} arg = { &seen, 0 };
		// The lambda captures nothing so that it converts to a plain function pointer; its state
		// travels through the argument.
		auto f = [](unsigned ndim, const double *x, void *a) {
			arg_tp *p = (arg_tp *) a;
			*p->seen = x;
			p->calls++;
			return ndim == 0 ? 2.5 : -1.0;
		};
		EXPECT_EQ(adapt_integrate(f, &arg, 0, &xmin, &xmax, 1, 0, 0, &val, &err), 0);
		EXPECT_EQ(arg.calls, 1);
		// Compares addresses: the integrand receives the caller's xmin array itself.
		EXPECT_EQ(seen, &xmin);
		EXPECT_EQ(val, 2.5);
		EXPECT_EQ(err, 0.0);
	}
	// Refused before any call even with no call limit and easy goals; the value is set to 0 and
	// the error to infinity.
	for (unsigned dim : { 32u, 40u }) {
		std::vector<double> lo(dim, 0.0), hi(dim, 1.0);
		counted m;
		m.f = [](unsigned, const double *) { return 1.0; };
		double val = 1, err = 0;
		EXPECT_EQ(adapt_integrate(counted_f, &m, dim, lo.data(), hi.data(), 0, 1, 1, &val, &err), -2) << dim;
		EXPECT_EQ(m.calls, 0) << dim;
		EXPECT_EQ(val, 0.0) << dim;
		EXPECT_EQ(err, INFINITY) << dim;
	}
}

TEST(Cubature, SplitsOnlyAlongTheCoordinateThatVaries)
{
	// One set of distinct abscissae per coordinate. Splitting a coordinate moves the region
	// centres along it and adds new values, while an unsplit one keeps repeating the same few.
	std::vector<std::set<double>> coords(3);
	counted m;
	m.f = [&coords](unsigned n, const double *x) {
		for (unsigned i = 0; i < n; i++) {
			coords[i].insert(x[i]);
		}
		return fabs(x[1] - 0.3);
	};
	double lo[3] = { -1, -1, -1 }, hi[3] = { 1, 1, 1 }, val = 0, err = 0;
	adapt_integrate(counted_f, &m, 3, lo, hi, 50 * num_points(3), 1e-6, 0, &val, &err);
	// One region's abscissae on an unsplit coordinate: the centre and +- lambda_2, lambda_4, lambda_5.
	EXPECT_EQ(coords[0].size(), 7u);
	EXPECT_EQ(coords[2].size(), 7u);
	EXPECT_GT(coords[1].size(), 7u * 10);
	// The integral of |x - 0.3| over [-1, 1] is (1.69 + 0.49) / 2 = 1.09, and the other two
	// coordinates contribute a factor of 2 each, giving 4.36.
	EXPECT_NEAR(val, 4.0 * (1.3 * 1.3 + 0.7 * 0.7) / 2.0, 1e-2);
}

TEST(Cubature, ConcurrentCallsAgreeWithSerialOnes)
{
	const int ncalls = 8;
	auto integrate = [](int k, double *val, double *err) {
		// The record and the limits are local to the call, so the threads share no data on the
		// side of the test.
		counted m;
		m.f = [k](unsigned n, const double *x) { return cos((1 + k) * x[0]) * exp(-x[n - 1] * x[n - 1]); };
		double lo[2] = { 0, -1 }, hi[2] = { 2, 3 };
		return adapt_integrate(counted_f, &m, 2, lo, hi, 200000, 0, 1e-7, val, err);
	};
	double serial[ncalls], parallel[ncalls], e[ncalls];
	int rc[ncalls];
	for (int k = 0; k < ncalls; k++) {
		integrate(k, &serial[k], &e[k]);
	}
#pragma omp parallel for num_threads(4)
	for (int k = 0; k < ncalls; k++) {
		rc[k] = integrate(k, &parallel[k], &e[k]);
	}
	for (int k = 0; k < ncalls; k++) {
		EXPECT_EQ(rc[k], 0) << k;
		// Equality is exact because the same integration must take the same splits and sums on any
		// thread; state shared between calls could disturb it.
		EXPECT_EQ(parallel[k], serial[k]) << k;
		// the integral factors: sin(2 (1 + k)) / (1 + k) times sqrt(pi)/2 (erf(3) + erf(1))
		EXPECT_NEAR(parallel[k], sin(2.0 * (1 + k)) / (1 + k) * sqrt(M_PI) / 2 * (erf(3.0) + erf(1.0)), 1e-7) << k;
	}
}

} // namespace
