/*
 * Checks density records against closed forms, quadrature done in the tests, and second records
 * built another way. A record is created from points, parameters or other records, then read on
 * its standardised scale; std_mean and std_stdev carry it to the user scale as y = std_mean +
 * std_stdev * z. Refusals are tested by catching the reported code and message while output
 * variables hold sentinel values. Held records are compared bit for bit with full ones, before and
 * after opening. The integration rule is a global switch, Pronvek_faster_integration, so a test
 * that sets it to 0 has to put it back to 1 for those that follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <omp.h>

#include "captured-errors.h"
#include "density.h"
#include "graph.h"
#include "marginal_fixtures.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Owns one density for the length of a test.
struct Dens {
	// Filled by passing &dens.d to a creating function. It starts as null so that a test left
	// early by a failed ASSERT still runs the destructor on a defined pointer; freeing NULL
	// returns 0, as RefusedInputs checks.
	Pronvek_density_tp *d = nullptr;
	~Dens() { Pronvek_free_density(d); }
	// Does no null check, so the creating call is asserted first and members are read after that.
	Pronvek_density_tp *operator->() const { return d; }
};

double log_phi(double z)
{
	return -0.5 * z * z - 0.5 * std::log(2 * M_PI);
}

// Written with erfc rather than 1 minus the upper tail: for z = -3 the result is about 0.00135,
// and a subtraction from 1 would lose digits that the logarithm of it then shows.
double Phi(double z)
{
	return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

// Skew-normal log-density from its definition 2/omega phi(u) Phi(alpha u).
double sn_log(double x, double xi, double omega, double alpha)
{
	// With alpha = 0, Phi(0) = 1/2 cancels the log 2 and the plain normal log-density is left. Far
	// out on the thin side Phi underflows to 0 and the result is -infinity, which exp turns into a
	// density of 0.
	double u = (x - xi) / omega;
	return std::log(2.0) + log_phi(u) + std::log(Phi(alpha * u)) - std::log(omega);
}

// Composite trapezoid of f over [a, b] with m intervals.
double trapezoid(const std::function<double(double)> &f, double a, double b, int m)
{
	// The two ends carry half weight and the m - 1 interior nodes full weight; m must be at least
	// 1.
	double h = (b - a) / m, s = 0.5 * (f(a) + f(b));
	for (int i = 1; i < m; i++) {
		// Each node is computed from its index instead of by adding h repeatedly, so rounding does
		// not build up over the 20000 intervals some tests use.
		s += f(a + i * h);
	}
	return s * h;
}

// n equally spaced points on [a, b].
std::vector<double> grid(double a, double b, int n)
{
	std::vector<double> x(n);
	for (int i = 0; i < n; i++) {
		// Needs n of at least 2, since n = 1 divides 0 by 0. The factor (n - 1.0) makes the
		// division a floating one and puts the last point on b: 41 points on [-8, 8] are 0.4
		// apart.
		x[i] = a + (b - a) * i / (n - 1.0);
	}
	return x;
}

// Density of the user-scale variable at y: the standardised density at the mapped point, divided
// by std_stdev for the change of variable. This makes records with different standardisations
// comparable at the same y.
double user_density(Pronvek_density_tp *d, double y)
{
	double v = 0;
	// EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
	// function that returns a double. After a failed evaluation v may still be the initial 0.
	EXPECT_EQ(Pronvek_evaluate_density(&v, d, Pronvek_density_user2std(d, y)), 0);
	return v / d->std_stdev;
}

// Both the code and the whole message have to match one captured error. The expected messages
// quote the text of the failed condition, so rewording a check in the library also means changing
// the strings here.
bool reported(const captured_errors &rec, int code, const std::string &msg)
{
	for (const captured_error &e : rec.list()) {
		if (e.code == code && e.msg == msg) {
			return true;
		}
	}
	return false;
}

// ---------------------------------------------------------------------------
// Creation, moments and evaluation

TEST(Density, SplineCorrectedStandardNormal)
{
	std::vector<double> x = grid(-8, 8, 41), ld(41);
	for (int i = 0; i < 41; i++) {
		ld[i] = -0.5 * x[i] * x[i] + 3.0;	// any additive constant
	}
	Dens d;
	ASSERT_EQ(Pronvek_density_create(&d.d, Pronvek_DENSITY_TYPE_SCGAUSSIAN, 41, x.data(), ld.data(), 1, 0.0, 1.0), 0);
	EXPECT_EQ(d->type, Pronvek_DENSITY_TYPE_SCGAUSSIAN);
	EXPECT_NEAR(d->mean, 0.0, 1e-10);
	EXPECT_NEAR(d->stdev, 1.0, 1e-8);
	EXPECT_NEAR(d->skewness, 0.0, 1e-8);
	// This is log sqrt(2 pi), about 0.9189: the integral of exp(l - max l). The constant 3 added
	// to the points has dropped out, as the largest value is taken off first.
	EXPECT_NEAR(d->log_norm_const, 0.9189385332046728, 1e-8);
	EXPECT_EQ(d->x_min, -8.0);
	EXPECT_EQ(d->x_max, 8.0);
	ASSERT_NE(d->P, nullptr);
	ASSERT_NE(d->Pinv, nullptr);
	gsl_spline *P = d->P->spline;
	// 160 nodes fit every second point of a 320-point grid with 319 steps, which is also why the
	// last node lies one step short of the range end, as TabledDistributionAndQuantiles checks.
	EXPECT_EQ(P->size, 160u);
	// The ends are compared exactly: the tabled distribution starts at 0 and is scaled to finish
	// at 1 itself, not at a sum that is merely close to it.
	EXPECT_EQ(P->y[P->size - 1], 1.0);
	EXPECT_EQ(P->y[0], 0.0);
	EXPECT_NEAR(d->user_mode, 0.0, 1e-8);
	for (double z : { -3.0, -0.7, 0.0, 1.3, 4.0 }) {
		double l;
		ASSERT_EQ(Pronvek_evaluate_logdensity(&l, d.d, z), 0);
		// Evaluation gives the normalised log-density, so it is compared with log_phi, constant
		// included, and not with the shape handed in.
		EXPECT_NEAR(l, log_phi(z), 1e-8) << z;
	}
}

// The fixed-grid moments and normalising constant of spline-corrected
// Gaussians: against the 320-point rule evaluated in the test on a reference
// spline, and, for a correction linear in z (the log-density of N(m, 1)
// restricted to the knot range), against the truncated normal. The rule's
// weight 2 before the last point is exact only where the density has died
// out, so the ranges are cut on the left only.
TEST(Density, SplineCorrectedMomentsByTheFixedGrid)
{
	struct row {
		// m and s shape the parabola, a and b are the knot range and n the number of knots. With s
		// = 1 the record has a truncated normal as closed-form check; with s = 0.7 it has the
		// reference rule alone.
		const char *label;
		double m, s, a, b;
		int n;
	};
	const row rows[] = {
		{ "centred, symmetric range", 0.0, 1.0, -5.0, 5.0, 21 },
		{ "shifted, cut on the left", 0.8, 1.0, -1.0, 6.0, 15 },
		{ "mode left of the range", -2.5, 1.0, -2.0, 4.0, 13 },
		{ "narrow, cut at the mode", 0.3, 1.0, 0.3, 3.5, 9 },
		{ "curved correction", 0.4, 0.7, -4.0, 5.0, 17 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		std::vector<double> x = grid(r.a, r.b, r.n), ld(r.n);
		for (int i = 0; i < r.n; i++) {
			// For s = 1 the correction l + z^2/2 is m z plus a constant, because the squares
			// cancel. For s = 0.7 a quadratic term stays, which gives a correction the spline has
			// to bend for.
			ld[i] = -0.5 * std::pow((x[i] - r.m) / r.s, 2) + 1.5;
		}
		Dens d;
		ASSERT_EQ(Pronvek_density_create(&d.d, Pronvek_DENSITY_TYPE_SCGAUSSIAN, r.n, x.data(), ld.data(), 0, 0.0, 1.0),
			  0);
		// The reference is computed from the same knots, so agreement to 1e-10 tests the rule's
		// arithmetic, whereas the 5e-4 below also leaves room for the rule's distance from the
		// true integral.
		mfix::moments rule = mfix::scgaussian_moments(x, ld);
		EXPECT_NEAR(d->mean, (double) rule.mean, 1e-10);
		EXPECT_NEAR(d->log_norm_const, (double) rule.log_norm, 1e-10);
		EXPECT_NEAR(d->stdev, (double) rule.sd, 1e-10);
		EXPECT_NEAR(d->skewness, (double) rule.skew, 1e-10);
		if (r.s == 1.0) {
			// N(m, 1) on [a, b], the log-density shifted to its largest knot value.
			double al = r.a - r.m, be = r.b - r.m, mass = Phi(be) - Phi(al);
			// Largest value at a knot, which need not be the peak. For m = 0.8 with knots 0.5
			// apart the nearest knot is 1.0 and top is -0.02; for m = -2.5 on [-2, 4] it is the
			// left end with -0.125.
			double top = -1e300;
			for (double v : x) {
				top = std::max(top, -0.5 * (v - r.m) * (v - r.m));
			}
			// Mean of a normal cut to [a, b]: m + (phi(al) - phi(be)) / mass. For m = 0.3 on [0.3,
			// 3.5], al = 0 and be = 3.2, so the mean is 0.3 + 0.3966 / 0.4993, about 1.094.
			double mean = r.m + (std::exp(log_phi(al)) - std::exp(log_phi(be))) / mass;
			EXPECT_NEAR(d->mean, mean, 5e-4);
			// The untruncated integral sqrt(2 pi) times the mass kept, on the log scale, less top
			// because the library's integrand has its largest knot value shifted to 0.
			EXPECT_NEAR(d->log_norm_const, std::log(std::sqrt(2 * M_PI) * mass) - top, 5e-4);
		}
	}
}

TEST(Density, CreationFromPointsByKind)
{
	// Shapes with known moments on the standardised scale, values up to a constant.
	struct {
		const char *label;
		int type;
		// Given up to an additive constant, so the checks of values below normalise it by
		// quadrature first.
		std::function<double(double)> logdens;
		double mean, sd, skew, tol;
	} cases[] = {
		{ "Gaussian kind from N(0.4, 0.8^2)", Pronvek_DENSITY_TYPE_GAUSSIAN,
		  [](double z) { return -0.5 * std::pow((z - 0.4) / 0.8, 2) + 1.5; }, 0.4, 0.8, 0.0, 1e-6 },
		{ "skew-normal kind from SN(0.2, 1.1, 2)", Pronvek_DENSITY_TYPE_SKEWNORMAL,
		  [](double z) { return sn_log(z, 0.2, 1.1, 2.0) - 4.0; },
		  0.2 + 1.1 * (2 / std::sqrt(5.0)) * std::sqrt(2 / M_PI),
		  1.1 * std::sqrt(1 - 2 * 0.8 / M_PI),
		  0.5 * (4 - M_PI) * std::pow(2 / std::sqrt(5.0) * std::sqrt(2 / M_PI), 3) / std::pow(1 - 1.6 / M_PI, 1.5),
		  1e-5 },
		// The mixture 0.7 N(-0.5, 0.7^2) + 0.3 N(1.2, 0.9^2): mean -0.0, second moment
		// 0.7 (0.49 + 0.25) + 0.3 (0.81 + 1.44), third from the normal moments.
		{ "spline-corrected kind from a two-normal mixture", Pronvek_DENSITY_TYPE_SCGAUSSIAN,
		  [](double z) {
			  return std::log(0.7 * std::exp(log_phi((z + 0.5) / 0.7)) / 0.7 +
					  0.3 * std::exp(log_phi((z - 1.2) / 0.9)) / 0.9);
		  },
		  -0.01, 0, 0, 2e-3 },
	};
	// Mixture moments in closed form for the third case.
	{
		// The mixture's moments are worked out here and written over the third row's entries, so
		// that row must stay at index 2 of the table.
		double w[2] = { 0.7, 0.3 }, m[2] = { -0.5, 1.2 }, s[2] = { 0.7, 0.9 };
		double e1 = 0, e2 = 0, e3 = 0;
		for (int k = 0; k < 2; k++) {
			e1 += w[k] * m[k];
			e2 += w[k] * (s[k] * s[k] + m[k] * m[k]);
			// Third raw moment of a normal, m^3 + 3 m s^2, weighted by component.
			e3 += w[k] * (std::pow(m[k], 3) + 3 * m[k] * s[k] * s[k]);
		}
		// Here e1 = -0.35 + 0.36 = 0.01 and e2 = 0.518 + 0.675 = 1.193, so the variance is 1.1929.
		double var = e2 - e1 * e1;
		cases[2].mean = e1;
		cases[2].sd = std::sqrt(var);
		// Third central moment from the raw ones, E[x^3] - 3 mean var - mean^3, over the cube of
		// the standard deviation. The same formula serves the skew-normal moments later on.
		cases[2].skew = (e3 - 3 * e1 * var - e1 * e1 * e1) / std::pow(var, 1.5);
	}
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		std::vector<double> x = grid(-6, 6, 61), ld(61);
		for (int i = 0; i < 61; i++) {
			ld[i] = c.logdens(x[i]);
		}
		Dens d;
		// Tables are not requested (the 0), and the standardisation 2.0, 3.0 must leave mean,
		// stdev and skewness alone and enter just the user_ values.
		ASSERT_EQ(Pronvek_density_create(&d.d, c.type, 61, x.data(), ld.data(), 0, 2.0, 3.0), 0);
		EXPECT_EQ(d->type, c.type);
		EXPECT_NEAR(d->mean, c.mean, c.tol);
		EXPECT_NEAR(d->stdev, c.sd, c.tol);
		// A wider band than for mean and stdev, since the third moment puts more weight on the
		// tails, where the approximation matters most.
		EXPECT_NEAR(d->skewness, c.skew, 5 * c.tol);
		EXPECT_NEAR(d->user_mean, 2.0 + 3.0 * d->mean, 1e-12);
		EXPECT_NEAR(d->user_stdev, 3.0 * d->stdev, 1e-12);
		// Only the Gaussian kind always has its tables.
		int tables = (c.type == Pronvek_DENSITY_TYPE_GAUSSIAN);
		// Mode and tables go together: without tables user_mode is NaN, so code that needs the
		// mode has to ask for tables or for a held record.
		EXPECT_EQ(std::isnan(d->user_mode), !tables);
		EXPECT_EQ(d->P != nullptr, tables);
		EXPECT_EQ(d->Pinv != nullptr, tables);
		// The density integrates to 1 and its values follow the given shape.
		double mass = trapezoid([&](double z) {
			double v;
			Pronvek_evaluate_density(&v, d.d, z);
			return v;
		}, -12, 12, 4000);
		// The integral runs to -12 and 12 while the knots end at -6 and 6, so it also covers the
		// continuation beyond the knots.
		EXPECT_NEAR(mass, 1.0, c.tol);
		double norm = trapezoid([&](double z) { return std::exp(c.logdens(z)); }, -12, 12, 4000);
		for (double z : { -1.5, 0.0, 0.9, 2.5 }) {
			double v;
			Pronvek_evaluate_density(&v, d.d, z);
			EXPECT_NEAR(v, std::exp(c.logdens(z)) / norm, c.tol) << z;
		}
	}
}

TEST(Density, AdaptiveIntegrationGivesTheSameMoments)
{
	std::vector<double> x = grid(-7, 7, 57), ld(57);
	for (int i = 0; i < 57; i++) {
		ld[i] = sn_log(x[i], -0.3, 1.2, 1.5);
	}
	Dens fast, slow;
	ASSERT_EQ(Pronvek_density_create(&fast.d, 3, 57, x.data(), ld.data(), 1, 0, 1), 0);
	// The switch is global and goes back to 1 before rc is asserted; asserting first would leave
	// the slow rule on for later tests whenever creation failed.
	Pronvek_faster_integration = 0;
	int rc = Pronvek_density_create(&slow.d, 3, 57, x.data(), ld.data(), 1, 0, 1);
	Pronvek_faster_integration = 1;
	ASSERT_EQ(rc, 0);
	EXPECT_NEAR(slow->mean, fast->mean, 1e-6);
	EXPECT_NEAR(slow->stdev, fast->stdev, 1e-6);
	EXPECT_NEAR(slow->skewness, fast->skewness, 1e-5);
	EXPECT_NEAR(slow->log_norm_const, fast->log_norm_const, 1e-6);
	ASSERT_NE(slow->P, nullptr);
}

TEST(Density, DegenerateAndMergedPoints)
{
	{
		SCOPED_TRACE("one distinct point gives N(0, 1) with tables, whatever the kind");
		for (int type : { 1, 2, 3 }) {
			// The three points differ by a relative 1e-7 at most and count as one. One point
			// cannot determine a shape, hence the fixed fallback.
			double x[3] = { 0.5, 0.5 * (1 + 1e-7), 0.5 }, ld[3] = { -1, -2, -3 };
			Dens d;
			ASSERT_EQ(Pronvek_density_create(&d.d, type, 3, x, ld, 0, 1.0, 2.0), 0);
			// The kind asked for is given up: types 2 and 3 come back as the Gaussian kind too,
			// and with tables although the tables argument is 0.
			EXPECT_EQ(d->type, Pronvek_DENSITY_TYPE_GAUSSIAN);
			EXPECT_EQ(d->mean, 0.0);
			EXPECT_EQ(d->stdev, 1.0);
			EXPECT_EQ(d->std_mean, 1.0);
			EXPECT_EQ(d->std_stdev, 2.0);
			EXPECT_NE(d->P, nullptr);
			// The mode of N(0, 1) is 0, so the user mode is 1 + 2 * 0 = 1.
			EXPECT_NEAR(d->user_mode, 1.0, 1e-9);
		}
	}
	{
		SCOPED_TRACE("the last of a run of near-equal points remains with its value; inputs untouched");
		// Unsorted input; 1 and 1 + 1e-7 merge to the latter with value 5.
		double x[4] = { 1.0 + 1e-7, -1.0, 1.0, 0.0 }, ld[4] = { 5.0, 0.0, 7.0, 1.0 };
		// Copies taken before the call, to show that sorting, merging and shifting are done on the
		// library's own arrays.
		double x0[4], ld0[4];
		std::copy(x, x + 4, x0);
		std::copy(ld, ld + 4, ld0);
		Dens d;
		captured_errors rec;
		ASSERT_EQ(Pronvek_density_create(&d.d, 3, 4, x, ld, 0, 0, 1), 0);
		ASSERT_NE(d->log_correction, nullptr);
		// Sorted, the points are -1, 0, 1, 1 + 1e-7 with values 0, 1, 7, 5. The merge drops the 7
		// together with its point, so the maximum is taken after merging and is 5.
		gsl_spline *s = d->log_correction->spline;
		ASSERT_EQ(s->size, 3u);
		EXPECT_EQ(s->x[2], 1.0 + 1e-7);
		// Correction q = l - max l + z^2/2 with max l = 5.
		EXPECT_NEAR(s->y[2], 0.0 + 0.5 * std::pow(1 + 1e-7, 2), 1e-12);
		// At z = -1 the value is 0, so the correction is 0 - 5 + 0.5 = -4.5.
		EXPECT_NEAR(s->y[0], -5.0 + 0.5, 1e-12);
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(x[i], x0[i]);
			EXPECT_EQ(ld[i], ld0[i]);
		}
	}
	{
		SCOPED_TRACE("two points: a linear correction; values below the floor are raised");
		double x[2] = { -1.0, 2.0 }, ld[2] = { -500.0, 0.0 };
		Dens d;
		ASSERT_EQ(Pronvek_density_create(&d.d, 3, 2, x, ld, 1, 0, 1), 0);
		gsl_spline *s = d->log_correction->spline;
		// Two points are too few for a cubic spline, so the interpolation falls back to linear;
		// RefusedInputs checks the choice by number of points.
		EXPECT_EQ(std::string(s->interp->type->name), "linear");
		// The maximum is 0, so -500 is raised to the floor -72.087 before z^2/2 = 0.5 is added. At
		// the other knot nothing is raised and the correction is 0 + 4/2 = 2.
		EXPECT_NEAR(s->y[0], -72.0873067782343 + 0.5, 1e-12);
		EXPECT_NEAR(s->y[1], 2.0, 1e-12);
	}
}

TEST(Density, CorrectionContinuesLinearlyAndNeverRisesOutside)
{
	// l(z) = c z - z^2/2 on [-3, 3]: correction c z, rising at both ends for c > 0.
	const double c = 0.6;
	// The knots stop at 3 on both sides, so the evaluations at 5 and -5 rest on the continuation
	// alone.
	std::vector<double> x = grid(-3, 3, 25), ld(25);
	for (int i = 0; i < 25; i++) {
		ld[i] = c * x[i] - 0.5 * x[i] * x[i];
	}
	Dens d;
	ASSERT_EQ(Pronvek_density_create(&d.d, 3, 25, x.data(), ld.data(), 0, 0, 1), 0);
	// Only differences of two values are tested, so the normalising constant cancels and the
	// behaviour outside the knots is isolated.
	double l3, l5, lm3, lm5;
	Pronvek_evaluate_logdensity(&l3, d.d, 3.0);
	Pronvek_evaluate_logdensity(&l5, d.d, 5.0);
	Pronvek_evaluate_logdensity(&lm3, d.d, -3.0);
	Pronvek_evaluate_logdensity(&lm5, d.d, -5.0);
	// Above: the rising slope is flattened to 0; below: the end slope c continues.
	EXPECT_NEAR(l5 - l3, -(25.0 - 9.0) / 2.0, 1e-9);
	// Below the range the correction goes on falling with slope 0.6: from -3 to -5 it drops by 1.2
	// and the Gaussian part by 8, together -9.2. Above the range the step from 3 to 5 is -8, the
	// Gaussian part alone.
	EXPECT_NEAR(lm5 - lm3, -2.0 * c - (25.0 - 9.0) / 2.0, 1e-6);
}

TEST(Density, ModeAtTheEndOfTheRange)
{
	struct {
		const char *label;
		double slope;			       // l(z) = slope z - z^2/2 on [0, 4]
		double mode;			       // standardised
		// Zero tolerance for the mode at the left end means the grid point itself is returned,
		// with no parabola fitted there.
		double tol;
	} cases[] = {
		{ "falling from the left end: the first grid point", -5.0, 0.0, 0.0 },
		{ "interior maximum: the parabola", 1.3, 1.3, 1e-4 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		std::vector<double> x = grid(0, 4, 33), ld(33);
		for (int i = 0; i < 33; i++) {
			ld[i] = c.slope * x[i] - 0.5 * x[i] * x[i];
		}
		Dens d;
		ASSERT_EQ(Pronvek_density_create(&d.d, 3, 33, x.data(), ld.data(), 1, 10.0, 2.0), 0);
		// For slope 1.3 the derivative 1.3 - z vanishes at 1.3, between two knots 0.125 apart, and
		// the user mode is 10 + 2 * 1.3 = 12.6.
		EXPECT_NEAR(d->user_mode, 10.0 + 2.0 * c.mode, c.tol);
	}
	Dens g;
	ASSERT_EQ(Pronvek_density_create_normal(&g.d, 0.3, 1.7, 2.0, 3.0), 0);
	EXPECT_NEAR(g->user_mode, 2.0 + 3.0 * 0.3, 1e-9);
	EXPECT_EQ(g->skewness, 0.0);
	// The range of a normal is its mean plus and minus 8 standard deviations, here 0.3 - 13.6 =
	// -13.3 and 0.3 + 13.6 = 13.9.
	EXPECT_NEAR(g->x_min, 0.3 - 8 * 1.7, 1e-14);
	EXPECT_NEAR(g->x_max, 0.3 + 8 * 1.7, 1e-14);
}

TEST(Density, RefusedInputs)
{
	double x[3] = { -1, 0, 1 }, ld[3] = { -0.5, 0, -0.5 };
	{
		captured_errors rec;
		Pronvek_density_tp *d = (Pronvek_density_tp *) &rec;	// must be overwritten
		// 7 is no known kind. The output pointer has to be null after a refusal, so a caller can
		// pass it on to the free function whatever the outcome.
		EXPECT_EQ(Pronvek_density_create(&d, 7, 3, x, ld, 0, 0, 1), 21);
		EXPECT_TRUE(reported(rec, 21, "Condition `1 == 0' is not TRUE"));
		EXPECT_EQ(d, nullptr);
	}
	{
		captured_errors rec;
		// One point is below what linear interpolation needs; two points select linear and three
		// the cubic spline.
		EXPECT_EQ(Pronvek_density_interp_type(1), nullptr);
		EXPECT_TRUE(reported(rec, 9, "Condition `n >= (int) gsl_interp_linear->min_size' is not TRUE"));
		EXPECT_EQ(Pronvek_density_interp_type(2), gsl_interp_linear);
		EXPECT_EQ(Pronvek_density_interp_type(3), gsl_interp_cspline);
	}
	{
		captured_errors rec;
		// A zeroed record on the stack with an unknown kind. Freeing has to refuse by kind before
		// it releases anything, since this memory never came from an allocator.
		Pronvek_density_tp bad = {};
		bad.type = 9;
		double v;
		EXPECT_EQ(Pronvek_evaluate_logdensity(&v, &bad, 0.0), 21);
		EXPECT_EQ(Pronvek_free_density(&bad), 21);
		EXPECT_EQ(Pronvek_init_density(&bad, 0), 21);
		EXPECT_TRUE(reported(rec, 21, "Condition `0 == 1' is not TRUE"));
		EXPECT_TRUE(reported(rec, 21, "Condition `density->type == Pronvek_DENSITY_TYPE_SCGAUSSIAN' is not TRUE"));
	}
	// A NULL record is no error for these two: there is nothing to free or initialise, so they
	// return 0.
	EXPECT_EQ(Pronvek_free_density(NULL), 0);
	EXPECT_EQ(Pronvek_init_density(NULL, 1), 0);
}

TEST(Density, IntegrationLimits)
{
	// Lambdas without captures convert to the plain function pointers gsl_function holds; the void
	// pointer is not used.
	gsl_function normal = { [](double x, void *) { return std::exp(log_phi(x)); }, NULL };
	gsl_function tiny = { [](double, void *) { return 1e-12; }, NULL };
	struct {
		const char *label;
		gsl_function *f;
		// a and b go in, lower and upper are the limits expected back.
		double a, b, lower, upper;
	} cases[] = {
		{ "a = b", &normal, 2.0, 2.0, 2.0, 2.0 },
		// Steps of 5: phi(-10) < 1e-10 <= phi(-5).
		{ "narrowed to where the integrand counts", &normal, -50, 50, -10, 10 },
		{ "reversed limits keep their own ends", &normal, 50, -50, 10, -10 },
		{ "negligible everywhere: unchanged", &tiny, -1, 1, -1, 1 },
		{ "step not above eps^(1/3): unchanged", &tiny, 0, 1e-5, 0, 1e-5 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		double lo, hi;
		// A step of 5 over a width of 100 is a twentieth of it. Each limit stays one step outside
		// the first point that counts, hence -10 and not -5. On [0, 1e-5] such a step is 5e-7,
		// under eps^(1/3), about 6e-6, so nothing is moved.
		EXPECT_EQ(Pronvek_gsl_integration_fix_limits(&lo, &hi, c.f, c.a, c.b), 0);
		EXPECT_DOUBLE_EQ(lo, c.lower);
		EXPECT_DOUBLE_EQ(hi, c.upper);
	}
}

// ---------------------------------------------------------------------------
// Skew-normal

TEST(SkewNormal, GuardedLogPhi)
{
	// A tolerance of 0 asks for equality. At -10 the function answers -x^2/2 = -50 and at 40
	// exactly 0; in between it takes the logarithm of the distribution function or, from the upper
	// side, a tail formula.
	struct {
		double x, expected, tol;
	} cases[] = {
		{ -10, -50, 0 },
		{ 40, 0, 0 },
		{ 10, -std::exp(log_phi(10)) / 10, 1e-35 },
		{ 0, std::log(0.5), 1e-15 },
		{ -3, std::log(Phi(-3)), 1e-13 },
		{ 37, -std::exp(log_phi(37)) / 37, 1e-300 },
	};
	for (const auto &c : cases) {
		// At 10 the expected value is the leading tail term -phi(x)/x. The true tail differs from
		// it by about one percent, some 1e-25, so the 1e-35 band shows that this very term is
		// returned.
		EXPECT_NEAR(Pronvek_log_gsl_cdf_ugaussian_P(c.x), c.expected, c.tol) << c.x;
	}
}

TEST(SkewNormal, LogDensityDerivativesAndMoments)
{
	struct {
		// The first row has alpha = 0, where the skew-normal is the standard normal; the others
		// skew to either side.
		double xi, omega, alpha;
	} cases[] = { { 0, 1, 0 }, { 1, 2, 3 }, { -0.5, 0.7, -1.5 } };
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.xi << " " << c.omega << " " << c.alpha);
		Pronvek_sn_param_tp p = { c.xi, c.omega, c.alpha };
		for (double x : { -1.0, 0.3, 2.0 }) {
			double l;
			Pronvek_sn_logdensity(&l, &p, x);
			EXPECT_NEAR(l, sn_log(x, c.xi, c.omega, c.alpha), 1e-12);
			// Central differences of the definition.
			const double h = 1e-5;
			// Central differences have an error of order h^2, about 1e-10, and rounding of about
			// 1e-11 at h = 1e-5, both well inside the 1e-6 allowed.
			double dxi = (sn_log(x, c.xi + h, c.omega, c.alpha) - sn_log(x, c.xi - h, c.omega, c.alpha)) / (2 * h);
			double dom = (sn_log(x, c.xi, c.omega + h, c.alpha) - sn_log(x, c.xi, c.omega - h, c.alpha)) / (2 * h);
			double dal = (sn_log(x, c.xi, c.omega, c.alpha + h) - sn_log(x, c.xi, c.omega, c.alpha - h)) / (2 * h);
			EXPECT_NEAR(Pronvek_sn_logdensity_diff_xi(&p, x), dxi, 1e-6);
			EXPECT_NEAR(Pronvek_sn_logdensity_diff_omega(&p, x), dom, 1e-6);
			EXPECT_NEAR(Pronvek_sn_logdensity_diff_alpha(&p, x), dal, 1e-6);
		}
		// Moments against quadrature of the density.
		auto dens = [&](double x) { return std::exp(sn_log(x, c.xi, c.omega, c.alpha)); };
		// Twelve omegas on both sides of xi hold the mass to double precision whichever way alpha
		// skews.
		double a = c.xi - 12 * c.omega, b = c.xi + 12 * c.omega;
		double m1 = trapezoid([&](double x) { return x * dens(x); }, a, b, 20000);
		double m2 = trapezoid([&](double x) { return x * x * dens(x); }, a, b, 20000);
		double m3 = trapezoid([&](double x) { return x * x * x * dens(x); }, a, b, 20000);
		double var = m2 - m1 * m1;
		double mean, sd, skew;
		EXPECT_EQ(Pronvek_sn_moments(&mean, &sd, &skew, &p), 0);
		EXPECT_NEAR(mean, m1, 1e-7);
		EXPECT_NEAR(sd, std::sqrt(var), 1e-7);
		EXPECT_NEAR(skew, (m3 - 3 * m1 * var - m1 * m1 * m1) / std::pow(var, 1.5), 1e-6);
		double dens_v;
		Pronvek_sn_density(&dens_v, &p, 0.3);
		EXPECT_NEAR(dens_v, dens(0.3), 1e-14);
	}
	// Each argument may be NULL; with no parameters there is nothing to compute and the call still
	// returns 0.
	EXPECT_EQ(Pronvek_sn_moments(NULL, NULL, NULL, NULL), 0);
}

TEST(SkewNormal, FitRecoversParameters)
{
	struct {
		// level is added to the log-density values. The fit must absorb it, as callers hold
		// log-densities with an unknown constant.
		double xi, omega, alpha, level;
		int n;
	} cases[] = { { 1, 2, 3, 7.5, 15 }, { 0, 1, 0, -2, 9 }, { -2, 0.8, -1.5, 0, 21 }, { 0, 3, 5, 0, 11 } };
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.xi << " " << c.omega << " " << c.alpha);
		double mean, sd;
		Pronvek_sn_param_tp p = { c.xi, c.omega, c.alpha };
		// The points are centred on the mean rather than on xi, because a strong alpha moves the
		// mass away from xi: for alpha = 5 most of it lies on one side.
		Pronvek_sn_moments(&mean, &sd, NULL, &p);
		std::vector<double> x = grid(mean - 3 * sd, mean + 3 * sd, c.n), ld(c.n);
		for (int i = 0; i < c.n; i++) {
			ld[i] = sn_log(x[i], c.xi, c.omega, c.alpha) + c.level;
		}
		Pronvek_sn_param_tp fit = { 0, 0, 0 };
		// Starts at -1, so an rms that is never written fails the check against 0.
		double rms = -1;
		ASSERT_EQ(Pronvek_sn_fit(&fit, &rms, x.data(), ld.data(), c.n), 0);
		EXPECT_NEAR(fit.xi, c.xi, 1e-4);
		EXPECT_NEAR(fit.omega, c.omega, 1e-4);
		EXPECT_NEAR(fit.alpha, c.alpha, 1e-4);
		EXPECT_NEAR(rms, 0.0, 1e-5);
	}
	{
		SCOPED_TRACE("normal fit of N(0.7, 1.3^2) points");
		std::vector<double> x = grid(-3, 4, 11), ld(11);
		for (int i = 0; i < 11; i++) {
			ld[i] = -0.5 * std::pow((x[i] - 0.7) / 1.3, 2) + 4;
		}
		double mean = 0, var = 0;
		// The third argument is optional and passed as NULL. The second result is the variance:
		// 1.3^2 = 1.69.
		ASSERT_EQ(Pronvek_normal_fit(&mean, &var, NULL, x.data(), ld.data(), 11), 0);
		EXPECT_NEAR(mean, 0.7, 1e-5);
		EXPECT_NEAR(var, 1.69, 1e-5);
	}
}

TEST(SkewNormal, FitFailures)
{
	double x[4] = { -1, 0, 1, 2 }, ld[4] = { -0.5, 0, -0.5, -2 };
	Pronvek_sn_param_tp fit = { 9, 9, 9 };
	{
		captured_errors rec;
		// Three points are too few for the skew-normal fit, and two for the normal one. The
		// failure comes from an allocation returning NULL, hence the general code 1.
		EXPECT_EQ(Pronvek_sn_fit(&fit, NULL, x, ld, 3), 1);
		EXPECT_TRUE(reported(rec, 1, "GSL-library call returned NULL-pointer"));
		EXPECT_EQ(Pronvek_normal_fit(NULL, NULL, NULL, x, ld, 2), 1);
		// On failure the caller's parameters are untouched: the 9 set at the start is still there.
		EXPECT_EQ(fit.xi, 9.0);
	}
	{
		// The largest value at an infinite point: the solver ends on a status
		// with non-finite parameters, which is not a fit.
		double xb[4] = { -1, 0, 1, INFINITY }, lb[4] = { -0.5, 0, -0.5, 1 };
		captured_errors rec;
		// Four points get past the size requirement, so this failure is that of the solver's
		// result, with its own code 18.
		EXPECT_EQ(Pronvek_sn_fit(&fit, NULL, xb, lb, 4), 18);
		EXPECT_EQ(Pronvek_normal_fit(NULL, NULL, NULL, xb, lb, 4), 18);
		EXPECT_EQ(fit.xi, 9.0);
	}
}

// ---------------------------------------------------------------------------
// Distribution and quantile functions, layout, re-centring, distances

TEST(DensityCdf, GaussianKindIsExact)
{
	Dens d;
	ASSERT_EQ(Pronvek_density_create_normal(&d.d, 0.4, 1.5, 3.0, 2.0), 0);
	for (double x : { -5.0, -1.0, 0.4, 2.2 }) {
		double p;
		ASSERT_EQ(Pronvek_density_P(&p, d.d, x), 0);
		// P is taken on the standardised scale, so mean 0.4 and deviation 1.5 enter and the 3.0
		// and 2.0 of the user scale do not.
		EXPECT_DOUBLE_EQ(p, gsl_cdf_gaussian_P(x - 0.4, 1.5));
	}
	for (double p : { 0.001, 0.3, 0.5, 0.975 }) {
		double x;
		ASSERT_EQ(Pronvek_density_Pinv(&x, d.d, p), 0);
		EXPECT_NEAR(x, 0.4 + gsl_cdf_gaussian_Pinv(p, 1.5), 1e-14);
	}
	// The argument pairs the record with a target probability. The root function is P(x) - p and
	// its derivative is the density, so a root finder lands on the quantile: at x = 1.0 the offset
	// from the mean is 0.6.
	Pronvek_density_Pinv_arg_tp arg = { d.d, 0.3 };
	double f, df;
	Pronvek_density_Pinv_fdf(1.0, &arg, &f, &df);
	EXPECT_NEAR(f, gsl_cdf_gaussian_P(0.6, 1.5) - 0.3, 1e-15);
	EXPECT_NEAR(df, std::exp(log_phi(0.6 / 1.5)) / 1.5, 1e-15);

	double lo, hi;
	Pronvek_density_Pinv(&lo, d.d, 0.0);
	Pronvek_density_Pinv(&hi, d.d, 1.0);
	// The Gaussian kind has true infinite quantiles at 0 and 1, unlike the tabled kind, which
	// stays finite.
	EXPECT_EQ(lo, -INFINITY);
	EXPECT_EQ(hi, INFINITY);

	captured_errors rec;
	// NaN fails both comparisons of the range condition and is refused like -0.1 and 1.1. x keeps
	// its 7.
	for (double p : { -0.1, 1.1, (double) NAN }) {
		double x = 7;
		EXPECT_EQ(Pronvek_density_Pinv(&x, d.d, p), 9) << p;
		EXPECT_EQ(x, 7.0);
	}
	EXPECT_TRUE(reported(rec, 9, "Condition `p >= 0 && p <= 1' is not TRUE"));
}

// Without tables a Gaussian owns nothing but its record, and everything but
// user_mode answers as with tables: moments, range, values, P and Pinv, and
// the mixtures made of it, bit for bit.
TEST(DensityCdf, GaussianKindWithoutTables)
{
	Dens bare, tabled;
	ASSERT_EQ(Pronvek_density_create_gaussian(&bare.d, 0, -0.3, 1.2, 4.0, 0.5), 0);
	ASSERT_EQ(Pronvek_density_create_normal(&tabled.d, -0.3, 1.2, 4.0, 0.5), 0);
	EXPECT_EQ(bare->P, nullptr);
	EXPECT_EQ(bare->Pinv, nullptr);
	EXPECT_TRUE(std::isnan(bare->user_mode));
	ASSERT_NE(tabled->P, nullptr);
	// 4.0 + 0.5 * (-0.3) = 3.85: for a normal the mode is the mean, found here from the tables,
	// hence a tolerance and no equality.
	EXPECT_NEAR(tabled->user_mode, 4.0 - 0.3 * 0.5, 1e-9);
	// Pointers to members let one loop compare the fields. They are compared exactly, because both
	// records must take the same arithmetic path.
	for (double Pronvek_density_tp::*field :
	     { &Pronvek_density_tp::mean, &Pronvek_density_tp::stdev, &Pronvek_density_tp::user_mean,
	       &Pronvek_density_tp::user_stdev, &Pronvek_density_tp::x_min, &Pronvek_density_tp::x_max }) {
		EXPECT_EQ(bare.d->*field, tabled.d->*field);
	}
	for (double x : { -6.0, -0.3, 0.7, 3.1 }) {
		double a, b;
		ASSERT_EQ(Pronvek_evaluate_logdensity(&a, bare.d, x), 0);
		ASSERT_EQ(Pronvek_evaluate_logdensity(&b, tabled.d, x), 0);
		EXPECT_EQ(a, b) << x;
		ASSERT_EQ(Pronvek_density_P(&a, bare.d, x), 0);
		// x + 0.3 is x minus the mean of -0.3.
		EXPECT_DOUBLE_EQ(a, gsl_cdf_gaussian_P(x + 0.3, 1.2)) << x;
	}
	double q;
	ASSERT_EQ(Pronvek_density_Pinv(&q, bare.d, 0.8), 0);
	EXPECT_NEAR(q, -0.3 + gsl_cdf_gaussian_Pinv(0.8, 1.2), 1e-14);

	Dens other, mix_bare, mix_tabled;
	ASSERT_EQ(Pronvek_density_create_normal(&other.d, 0.2, 0.9, 3.0, 0.8), 0);
	Pronvek_density_tp *with_bare[2] = { bare.d, other.d }, *with_tabled[2] = { tabled.d, other.d };
	double w[2] = { 0.35, 0.65 };
	ASSERT_EQ(Pronvek_density_combine(&mix_bare.d, NULL, 2, with_bare, w), 0);
	ASSERT_EQ(Pronvek_density_combine(&mix_tabled.d, NULL, 2, with_tabled, w), 0);
	EXPECT_EQ(mix_bare->user_mean, mix_tabled->user_mean);
	EXPECT_EQ(mix_bare->user_stdev, mix_tabled->user_stdev);
	// The NaN mode of the bare record must not reach the mixture: this equality would fail on a
	// NaN.
	EXPECT_EQ(mix_bare->user_mode, mix_tabled->user_mode);
}

TEST(DensityCdf, TabledDistributionAndQuantiles)
{
	std::vector<double> x = grid(-8, 8, 41), ld(41);
	for (int i = 0; i < 41; i++) {
		ld[i] = -0.5 * x[i] * x[i];
	}
	Dens d;
	ASSERT_EQ(Pronvek_density_create(&d.d, 3, 41, x.data(), ld.data(), 1, 0, 1), 0);
	for (double z : { -2.5, -1.0, 0.0, 0.3, 1.96 }) {
		double p;
		ASSERT_EQ(Pronvek_density_P(&p, d.d, z), 0);
		// Much looser than for the Gaussian kind, since P is read from an interpolated table of
		// summed grid values.
		EXPECT_NEAR(p, Phi(z), 5e-4) << z;
	}
	for (double p : { 0.01, 0.25, 0.5, 0.9 }) {
		double z;
		ASSERT_EQ(Pronvek_density_Pinv(&z, d.d, p), 0);
		EXPECT_NEAR(z, gsl_cdf_ugaussian_Pinv(p), 5e-3) << p;
	}
	gsl_spline *P = d->P->spline;
	double first = P->x[0], last = P->x[P->size - 1], p, z;
	// Outside the table P is clamped: 0 below the first node, 1 from the last node on.
	Pronvek_density_P(&p, d.d, first - 1);
	EXPECT_EQ(p, 0.0);
	Pronvek_density_P(&p, d.d, last);
	EXPECT_EQ(p, 1.0);
	Pronvek_density_Pinv(&z, d.d, 1.0);
	EXPECT_EQ(z, last);
	EXPECT_NEAR(last, 8.0 - 16.0 / 319.0, 1e-12);	// one grid step short of the end
	// Below the smallest tabled probability the quantile extrapolates linearly, downwards.
	double z0;
	ASSERT_EQ(Pronvek_density_Pinv(&z0, d.d, 0.0), 0);
	// At p = 0 the answer is a finite point at or below the first tabled quantile, so callers
	// cannot rely on -infinity for this kind.
	EXPECT_LE(z0, d->Pinv->spline->y[0]);
	EXPECT_TRUE(std::isfinite(z0));

	// A shallow copy that shares its other pointers with d. It is a plain struct and not a Dens,
	// so it is not freed and d stays the sole owner.
	Pronvek_density_tp bare = *d.d;
	bare.P = NULL;
	bare.Pinv = NULL;
	captured_errors rec;
	EXPECT_EQ(Pronvek_density_P(&p, &bare, 0.0), 21);
	EXPECT_EQ(Pronvek_density_Pinv(&z, &bare, 0.5), 21);
	EXPECT_TRUE(reported(rec, 21, "Condition `density->Pinv' is not TRUE"));
	EXPECT_TRUE(reported(rec, 21, "Condition `density->P->spline != ((void *)0)' is not TRUE"));
}

// A held record (user_mode, no distribution tables, a kind-3 correction kept
// as its knots, a mixture by its components or as its values and the layout
// of its points) evaluates and lays out its output
// points as the full record made from the same points, and
// opened it has the tables of the full record, the moments and mode
// untouched, for both moment rules, every kind and mixtures (of normals, of a
// skew-normal and a normal, with a kind-3 component, of the Gaussian parts);
// closed it is held again. The skew-normal's distribution is that of its
// closed form.
TEST(DensityCdf, HeldFormOpensIntoTheFullForm)
{
	const double xi = -0.3, omega = 1.2, alpha = 1.5;
	std::vector<double> x = grid(-7, 7, 57), ld(57);
	for (int i = 0; i < 57; i++) {
		ld[i] = sn_log(x[i], xi, omega, alpha);
	}
	Dens a, b;
	ASSERT_EQ(Pronvek_density_create_normal(&a.d, 0.1, 0.8, 0.0, 1.0), 0);
	ASSERT_EQ(Pronvek_density_create_normal(&b.d, 1.5, 0.5, 0.0, 1.0), 0);
	Pronvek_density_tp *parts[2] = { a.d, b.d };
	double w[2] = { 0.7, 0.3 };
	Pronvek_sn_param_tp sn = { xi, omega, alpha };
	Dens c, e;
	// Neither c nor e has tables: a mixture needs the values and moments of its components, not
	// their distributions. e is itself held, so mixing must also work from a held component.
	ASSERT_EQ(Pronvek_density_create_sn(&c.d, 0, 0.4, 1.3, sn), 0);
	ASSERT_EQ(Pronvek_density_create(&e.d, 3, 57, x.data(), ld.data(), Pronvek_DENSITY_HELD, -0.5, 0.7), 0);
	Pronvek_density_tp *mixed_kinds[2] = { c.d, b.d }, *with_kind3[2] = { c.d, e.d };
	// From -9 to 9, two units past the outermost knots at -7 and 7, so the continuation is
	// compared as well.
	std::vector<double> z = grid(-9.0, 9.0, 37), v1(z.size()), v2(z.size());
	for (int fast : { 1, 0 }) {
		for (int kind : { 0, 1, 2, 3, 4, 5 }) {
			SCOPED_TRACE(std::to_string(fast) + " " + std::to_string(kind));
			Pronvek_faster_integration = fast;
			Dens held, full;
			int rc1 = 0, rc2 = 0;
			if (kind == 0) {
				// The held record and the full one take the same inputs and differ in the tables
				// argument alone; the branches below follow the same pattern for the other kinds.
				rc1 = Pronvek_density_create(&held.d, 3, 57, x.data(), ld.data(), Pronvek_DENSITY_HELD, 2.0, 3.0);
				rc2 = Pronvek_density_create(&full.d, 3, 57, x.data(), ld.data(), 1, 2.0, 3.0);
			} else if (kind == 1) {
				rc1 = Pronvek_density_combine_tables(&held.d, NULL, 2, parts, w, Pronvek_DENSITY_HELD);
				rc2 = Pronvek_density_combine(&full.d, NULL, 2, parts, w);
			} else if (kind == 2) {
				rc1 = Pronvek_density_create_sn(&held.d, Pronvek_DENSITY_HELD, 0.0, 1.0, sn);
				rc2 = Pronvek_density_create_sn(&full.d, 1, 0.0, 1.0, sn);
			} else if (kind == 3) {
				rc1 = Pronvek_density_combine_tables(&held.d, NULL, 2, mixed_kinds, w, Pronvek_DENSITY_HELD);
				rc2 = Pronvek_density_combine(&full.d, NULL, 2, mixed_kinds, w);
			} else if (kind == 4) {
				rc1 = Pronvek_density_combine_tables(&held.d, NULL, 2, with_kind3, w, Pronvek_DENSITY_HELD);
				rc2 = Pronvek_density_combine(&full.d, NULL, 2, with_kind3, w);
			} else {
				// The second output, the mixture of the Gaussian parts, is asked for by itself
				// with NULL for the first.
				rc1 = Pronvek_density_combine_tables(NULL, &held.d, 2, with_kind3, w, Pronvek_DENSITY_HELD);
				rc2 = Pronvek_density_combine(NULL, &full.d, 2, with_kind3, w);
			}
			// Back to 1 while the return codes are asserted, since a failing ASSERT leaves the
			// test at once.
			Pronvek_faster_integration = 1;
			ASSERT_EQ(rc1, 0);
			ASSERT_EQ(rc2, 0);
			// Opening has to run under the rule in force when the full record was made, or the
			// tables could not agree to the bit.
			Pronvek_faster_integration = fast;
			// The second round repeats the checks after a close, which shows that closing keeps
			// what a later opening needs.
			for (int round = 0; round < 2; round++) {
				EXPECT_EQ(held->P, nullptr);
				EXPECT_EQ(held->Pinv, nullptr);
				EXPECT_EQ(held->log_correction, nullptr);
				// The mixtures keep their parts, the others their knots.
				int as_parts = (kind == 1 || kind >= 3);
				// A skew-normal (kind 2) has its parameters and a closed form, so it holds no
				// knots and gets no spline correction when opened.
				EXPECT_EQ(held->knots != nullptr, kind != 2);
				EXPECT_EQ(held->nparts, as_parts ? 2 : 0);
				// By their components, but for the kind-3 component.
				EXPECT_EQ(held->by_parts, (kind == 1 || kind == 3 ? Pronvek_DENSITY_PARTS_DENSITIES
							   : kind == 5		  ? Pronvek_DENSITY_PARTS_GAUSSIAN
										  : 0));
				ASSERT_EQ(Pronvek_evaluate_nlogdensity(v1.data(), z.data(), (int) z.size(), held.d), 0);
				ASSERT_EQ(Pronvek_evaluate_nlogdensity(v2.data(), z.data(), (int) z.size(), full.d), 0);
				// Exact equality of vectors: a held record must build the same correction as the
				// full one, not a close one.
				EXPECT_EQ(v1, v2);
				double *l1 = NULL, *l2 = NULL;
				int n1 = 0, n2 = 0;
				ASSERT_EQ(Pronvek_density_layout_x(&l1, &n1, held.d), 0);
				ASSERT_EQ(Pronvek_density_layout_x(&l2, &n2, full.d), 0);
				EXPECT_EQ(std::vector<double>(l1, l1 + n1), std::vector<double>(l2, l2 + n2));
				// The layout has 23 quantiles, so more than 23 points means that fixed points were
				// added.
				EXPECT_GT(n1, 23);
				// The layout array belongs to the caller and is released with the library's own
				// Free.
				Free(l1);
				Free(l2);

				int opened = 0;
				// opened tells whether this call did the opening: 1 here, 0 on the second call
				// below, so nested users can tell who should close.
				ASSERT_EQ(Pronvek_density_open(held.d, &opened), 0);
				EXPECT_EQ(opened, 1);
				ASSERT_NE(held->P, nullptr);
				ASSERT_NE(held->Pinv, nullptr);
				EXPECT_EQ(held->log_correction != nullptr, kind != 2);
				for (double Pronvek_density_tp::*field :
				     { &Pronvek_density_tp::mean, &Pronvek_density_tp::stdev, &Pronvek_density_tp::skewness,
				       &Pronvek_density_tp::user_mean, &Pronvek_density_tp::user_mode,
				       &Pronvek_density_tp::log_norm_const, &Pronvek_density_tp::x_min,
				       &Pronvek_density_tp::x_max }) {
					EXPECT_EQ(held.d->*field, full.d->*field);
				}
				for (double t = -4.0; t <= 4.0; t += 0.37) {
					double p1, p2;
					ASSERT_EQ(Pronvek_density_P(&p1, held.d, t), 0);
					ASSERT_EQ(Pronvek_density_P(&p2, full.d, t), 0);
					EXPECT_EQ(p1, p2) << t;
					if (kind == 2) {
						// P(t) = Phi(u) - 2 T(u, alpha), Owen's T by the trapezoid.
						double u = (t - xi) / omega;
						double T = trapezoid([&](double s) { return std::exp(-0.5 * u * u * (1 + s * s)) / (1 + s * s); },
								     0.0, alpha, 2000) / (2 * M_PI);
						// The closed form judges the tables from outside the library; the held and
						// full records agreeing with each other would not show an error they
						// share.
						EXPECT_NEAR(p1, Phi(u) - 2 * T, 2e-3) << t;
					}
				}
				for (double p = 0.01; p < 1.0; p += 0.07) {
					double q1, q2;
					ASSERT_EQ(Pronvek_density_Pinv(&q1, held.d, p), 0);
					ASSERT_EQ(Pronvek_density_Pinv(&q2, full.d, p), 0);
					EXPECT_EQ(q1, q2) << p;
				}
				ASSERT_EQ(Pronvek_density_open(held.d, &opened), 0);
				EXPECT_EQ(opened, 0);
				Pronvek_density_close(held.d);
			}
			Pronvek_faster_integration = 1;
		}
	}
	Pronvek_density_close(NULL);
	// Set to 1 so that the 0 expected afterwards must have been written by the call, even for a
	// NULL record.
	int opened = 1;
	EXPECT_EQ(Pronvek_density_open(NULL, &opened), 0);
	EXPECT_EQ(opened, 0);
}

TEST(DensityCdf, OutputLayout)
{
	struct {
		const char *label;
		// 3 / 2.3263 is about 1.29, which puts the 1% and 99% quantiles on the fixed points -3 and
		// 3. Two pairs merge and 35 points become 33.
		double sd;
		int n;
	} cases[] = {
		{ "standard normal: 23 quantiles and 12 fixed points", 1.0, 35 },
		// The 1% and 99% quantiles fall on -3 and 3.
		{ "quantiles on fixed points merge", 3.0 / gsl_cdf_ugaussian_Pinv(0.99), 33 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		Dens d;
		ASSERT_EQ(Pronvek_density_create_normal(&d.d, 0.0, c.sd, 0, 1), 0);
		double *x = NULL;
		int n = 0;
		ASSERT_EQ(Pronvek_density_layout_x(&x, &n, d.d), 0);
		EXPECT_EQ(n, c.n);
		for (int i = 1; i < n; i++) {
			// Strictly increasing: points that coincide or nearly do have to be merged, not
			// repeated.
			EXPECT_LT(x[i - 1], x[i]);
		}
		EXPECT_EQ(x[0], -10.0);
		EXPECT_EQ(x[n - 1], 10.0);
		Free(x);
	}
	{
		SCOPED_TRACE("no quantile table: the failed quantiles are left out");
		double z[3] = { -1, 0, 1 }, l[3] = { -0.5, 0, -0.5 };
		Dens d;
		ASSERT_EQ(Pronvek_density_create(&d.d, 3, 3, z, l, 0, 0, 1), 0);
		captured_errors rec;
		double *x = NULL;
		int n = 0;
		ASSERT_EQ(Pronvek_density_layout_x(&x, &n, d.d), 0);
		EXPECT_EQ(n, 12);
		// Each of the 23 quantiles reports its own error, yet the layout succeeds with the 12
		// fixed points. A caller sees a shorter array and a 0 return, not a failure.
		EXPECT_EQ(rec.count(), 23);
		std::vector<double> fixed = { -10, -8, -6, -5, -4, -3, 3, 4, 5, 6, 8, 10 };
		EXPECT_EQ(std::vector<double>(x, x + n), fixed);
		Free(x);
	}
}

TEST(DensityCdf, NewMean)
{
	Dens src, same, moved;
	ASSERT_EQ(Pronvek_density_create_normal(&src.d, 0.2, 0.9, 1.0, 2.0), 0);
	// The number given replaces std_mean, not user_mean. The source has std_mean 1.0, so 1.0 is a
	// re-creation in place and 4.0 a shift by 3: the user mean goes from 1.4 to 4.4.
	ASSERT_EQ(Pronvek_density_new_mean(&same.d, src.d, 1.0), 0);
	ASSERT_EQ(Pronvek_density_new_mean(&moved.d, src.d, 4.0), 0);
	// The result is spline-corrected even for a Gaussian source, as the shape is rebuilt from
	// points. This is why the comparisons below allow 1e-3 and 1e-4.
	EXPECT_EQ(same->type, Pronvek_DENSITY_TYPE_SCGAUSSIAN);
	EXPECT_EQ(moved->std_mean, 4.0);
	EXPECT_EQ(moved->std_stdev, 2.0);
	EXPECT_NE(moved->P, nullptr);
	EXPECT_NEAR(same->user_mean, src->user_mean, 1e-3);
	EXPECT_NEAR(moved->user_mean, src->user_mean + 3.0, 1e-3);
	EXPECT_NEAR(moved->user_stdev, src->user_stdev, 1e-3);
	for (double y : { -1.0, 1.4, 3.0 }) {
		EXPECT_NEAR(user_density(same.d, y), user_density(src.d, y), 1e-4) << y;
		EXPECT_NEAR(user_density(moved.d, y + 3.0), user_density(src.d, y), 1e-4) << y;
	}
}

TEST(DensityCdf, KullbackLeiblerDistances)
{
	// D(N(m1, s1^2) || N(m2, s2^2)) = log(s2/s1) + (s1^2 + (m1 - m2)^2) / (2 s2^2) - 1/2.
	auto closed = [](double m1, double s1, double m2, double s2) {
		return std::log(s2 / s1) + (s1 * s1 + (m1 - m2) * (m1 - m2)) / (2 * s2 * s2) - 0.5;
	};
	struct {
		double m1, s1, m2, s2;
	} cases[] = { { 0, 1, 1, 2 }, { 3, 0.5, 2.5, 0.7 }, { -1, 2, -1, 2 } };
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.m1 << " " << c.s1 << " " << c.m2 << " " << c.s2);
		// Different standardisations of the same user-scale laws.
		Dens f, g;
		// On the user scale the mean is m1 - 1 + 2 * 0.5 = m1 and the deviation 2 * s1 / 2 = s1,
		// while g stands on a plain N(0, 1). A distance that skipped the standardisation would
		// differ.
		ASSERT_EQ(Pronvek_density_create_normal(&f.d, 0.5, c.s1 / 2, c.m1 - 0.5 * 2, 2.0), 0);
		ASSERT_EQ(Pronvek_density_create_normal(&g.d, 0.0, 1.0, c.m2, c.s2), 0);
		double k, ks, mk, mks;
		ASSERT_EQ(Pronvek_kld(&k, f.d, g.d), 0);
		ASSERT_EQ(Pronvek_kld_sym(&ks, f.d, g.d), 0);
		ASSERT_EQ(Pronvek_mkld(&mk, f.d, g.d), 0);
		ASSERT_EQ(Pronvek_mkld_sym(&mks, f.d, g.d), 0);
		// For the first row fg = 0.693 + 0.25 - 0.5 = 0.443 and gf = -0.693 + 2.5 - 0.5 = 1.307;
		// the symmetric distance is their average, 0.875.
		double fg = closed(c.m1, c.s1, c.m2, c.s2), gf = closed(c.m2, c.s2, c.m1, c.s1);
		EXPECT_NEAR(k, fg, 1e-6);
		EXPECT_NEAR(ks, (fg + gf) / 2, 1e-6);
		// The mkld pair works from means and deviations and is exact for normals, hence 1e-12; the
		// kld pair integrates numerically.
		EXPECT_NEAR(mk, fg, 1e-12);
		EXPECT_NEAR(mks, (fg + gf) / 2, 1e-12);
		// In the third row the laws are the same and the distance is 0, where numerical
		// integration could slip below zero.
		EXPECT_GE(k, 0.0);
	}
	double z = 1;
	EXPECT_EQ(Pronvek_mkld(&z, NULL, NULL), 0);
	// Two NULL records are at distance 0, and z, set to 1, is overwritten.
	EXPECT_EQ(z, 0.0);

	// The standardised integrand integrates to D(N(0, 1) || f).
	Dens f;
	ASSERT_EQ(Pronvek_density_create_normal(&f.d, 0.4, 1.3, 5.0, 2.0), 0);
	// The integrand lives on the standardised scale, so the 5.0 and 2.0 given to f have no part in
	// the expected value.
	double integral = trapezoid([&](double u) { return Pronvek_evaluate_density_kld__intern(u, f.d); }, -12, 12, 20000);
	EXPECT_NEAR(integral, closed(0, 1, 0.4, 1.3), 1e-8);
}

// ---------------------------------------------------------------------------
// Mixtures

TEST(DensityMix, TwoNormals)
{
	struct {
		// In the third row the means are 2.5 deviations apart with equal weights, which gives two
		// peaks.
		double m1, s1, m2, s2, w1, w2;
	} cases[] = { { 0, 1, 2, 0.8, 0.4, 0.6 }, { -1, 0.7, 1, 1, 0.3, 0.7 }, { 0, 1, 2.5, 1, 0.5, 0.5 } };
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.m1 << " " << c.s1 << " " << c.m2 << " " << c.s2);
		// Standardised N(0, 1) shapes put on the user scale by the standardisation.
		Dens f1, f2, mix, gmix;
		ASSERT_EQ(Pronvek_density_create_normal(&f1.d, 0, 1, c.m1, c.s1), 0);
		ASSERT_EQ(Pronvek_density_create_normal(&f2.d, 0, 1, c.m2, c.s2), 0);
		Pronvek_density_tp *comp[2] = { f1.d, f2.d };
		double w[2] = { c.w1, c.w2 };
		auto direct = [&](double y) {
			return c.w1 * std::exp(log_phi((y - c.m1) / c.s1)) / c.s1 + c.w2 * std::exp(log_phi((y - c.m2) / c.s2)) / c.s2;
		};
		double mean = c.w1 * c.m1 + c.w2 * c.m2;
		// For the first row the mean is 1.2 and the variance 0.4 * 1 + 0.6 * (0.64 + 4) - 1.44 =
		// 1.744.
		double var = c.w1 * (c.s1 * c.s1 + c.m1 * c.m1) + c.w2 * (c.s2 * c.s2 + c.m2 * c.m2) - mean * mean;

		ASSERT_EQ(Pronvek_density_combine(&mix.d, &gmix.d, 2, comp, w), 0);
		EXPECT_EQ(mix->type, Pronvek_DENSITY_TYPE_SCGAUSSIAN);
		ASSERT_NE(mix->P, nullptr);
		// std_mean and std_stdev are set straight from the component moments, hence 1e-12.
		// user_mean and user_stdev come from integrating the spline-corrected result and carry its
		// error.
		EXPECT_NEAR(mix->std_mean, mean, 1e-12);
		EXPECT_NEAR(mix->std_stdev, std::sqrt(var), 1e-12);
		EXPECT_NEAR(mix->user_mean, mean, 1e-3);
		EXPECT_NEAR(mix->user_stdev * mix->user_stdev, var, 1e-3);
		for (double y = -4; y <= 6; y += 0.25) {
			EXPECT_NEAR(user_density(mix.d, y), direct(y), 1e-3) << y;
			double v;
			// Sums the component densities at the user-scale y without building a mixture, so it
			// agrees far more closely than the combined record.
			ASSERT_EQ(Pronvek_evaluate_densities(&v, 2, comp, w, y), 0);
			EXPECT_NEAR(v, direct(y), 1e-12) << y;
		}
		// The Gaussian parts here are the components themselves.
		EXPECT_NEAR(gmix->user_mean, mean, 1e-3);
		EXPECT_NEAR(user_density(gmix.d, 0.5), direct(0.5), 1e-3);
		double g;
		ASSERT_EQ(Pronvek_evaluate_gdensities(&g, 2, comp, w, 0.5), 0);
		// The Gaussian-part sum leaves out the factor 1 / sqrt(2 pi), so the direct density is
		// multiplied by sqrt(2 pi) to compare.
		EXPECT_NEAR(g, direct(0.5) * std::sqrt(2 * M_PI), 1e-12);
	}
}

TEST(DensityMix, WeightsActRelatively)
{
	Dens f1, f2;
	ASSERT_EQ(Pronvek_density_create_normal(&f1.d, 0.1, 1.2, -1.0, 1.0), 0);
	ASSERT_EQ(Pronvek_density_create_normal(&f2.d, -0.2, 0.8, 2.0, 1.5), 0);
	Pronvek_density_tp *comp[2] = { f1.d, f2.d }, *same[2] = { f1.d, f1.d };
	// Each row sets a mixture beside a reference that should be the same law: weights are divided
	// by their sum, so 3e-9 and 7e-9 act as 0.3 and 0.7.
	struct {
		const char *label;
		Pronvek_density_tp **comp;
		int n;
		std::vector<double> w;
		Pronvek_density_tp **ref_comp;
		int ref_n;
		std::vector<double> ref_w;
	} cases[] = {
		{ "tiny weights of the same ratio", comp, 2, { 3e-9, 7e-9 }, comp, 2, { 0.3, 0.7 } },
		{ "two identical components weighted 1 and 3", same, 2, { 1, 3 }, comp, 1, { 1 } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		Dens a, b;
		// The interface takes non-const weights, so the cast lets the table of cases stay const.
		ASSERT_EQ(Pronvek_density_combine(&a.d, NULL, c.n, c.comp, const_cast<double *>(c.w.data())), 0);
		ASSERT_EQ(Pronvek_density_combine(&b.d, NULL, c.ref_n, c.ref_comp, const_cast<double *>(c.ref_w.data())), 0);
		EXPECT_NEAR(a->user_mean, b->user_mean, 1e-10);
		EXPECT_NEAR(a->user_stdev, b->user_stdev, 1e-10);
		for (double y : { -3.0, -1.0, 0.5, 2.0, 4.0 }) {
			double va = user_density(a.d, y);
			EXPECT_TRUE(std::isfinite(va));
			EXPECT_NEAR(va, user_density(b.d, y), 1e-10) << y;
		}
	}
}

TEST(DensityMix, EmptyAndDegenerateMixtures)
{
	Dens f;
	ASSERT_EQ(Pronvek_density_create_normal(&f.d, 0, 1, 0, 1), 0);
	Pronvek_density_tp *comp[2] = { f.d, f.d };
	// Borrowed non-null values: the calls must overwrite d and g with null. f remains the owner,
	// so nothing is lost by that.
	Pronvek_density_tp *d = f.d, *g = f.d;
	// No components is an empty mixture and not an error; the weights may then be NULL.
	ASSERT_EQ(Pronvek_density_combine(&d, &g, 0, comp, NULL), 0);
	EXPECT_EQ(d, nullptr);
	EXPECT_EQ(g, nullptr);

	{
		SCOPED_TRACE("zero total weight");
		captured_errors rec;
		double w[2] = { 0, 0 };
		d = g = f.d;
		// Weights that sum to 0 cannot be normalised, so the call is refused with 9, the outputs
		// are null and, for the evaluators, v keeps its 5.
		EXPECT_EQ(Pronvek_density_combine(&d, &g, 2, comp, w), 9);
		EXPECT_EQ(d, nullptr);
		EXPECT_EQ(g, nullptr);
		double v = 5;
		EXPECT_EQ(Pronvek_evaluate_densities(&v, 2, comp, w, 0.0), 9);
		EXPECT_EQ(Pronvek_evaluate_gdensities(&v, 2, comp, w, 0.0), 9);
		EXPECT_EQ(v, 5.0);
	}
	{
		SCOPED_TRACE("no spread on the user scale");
		// stdev and user_stdev stay 0 while std_stdev is 1. The mixture is built from the user
		// moments and has no variance, but the Gaussian parts use std_mean and std_stdev and form
		// N(2, 1).
		Pronvek_density_tp point = {};
		point.type = Pronvek_DENSITY_TYPE_GAUSSIAN;
		point.user_mean = point.std_mean = 2.0;
		point.std_stdev = 1.0;
		Pronvek_density_tp *pc[1] = { &point };
		double w[1] = { 1 };
		captured_errors rec;
		d = f.d;
		EXPECT_EQ(Pronvek_density_combine(&d, NULL, 1, pc, w), 9);
		EXPECT_EQ(d, nullptr);
		// The Gaussian parts still have a spread.
		Dens gd;
		EXPECT_EQ(Pronvek_density_combine(NULL, &gd.d, 1, pc, w), 0);
		ASSERT_NE(gd.d, nullptr);
		EXPECT_NEAR(gd->user_mean, 2.0, 1e-3);
		EXPECT_NEAR(gd->user_stdev, 1.0, 1e-3);
	}
}

TEST(DensityMix, DuplicateKeepsShapeAndFlags)
{
	Pronvek_sn_param_tp p = { 0.3, 1.1, 2.0 };
	Dens src, copy;
	ASSERT_EQ(Pronvek_density_create_sn(&src.d, 0, 5.0, 2.0, p), 0);
	// Flags are not part of the shape, so copying them is a separate duty of the duplicate; two
	// bits apart are set to see more than the lowest one carried over.
	Pronvek_setbit(&src.d->flags, 0);
	Pronvek_setbit(&src.d->flags, 5);
	ASSERT_EQ(Pronvek_density_duplicate(&copy.d, src.d), 0);
	EXPECT_EQ(copy->type, Pronvek_DENSITY_TYPE_SCGAUSSIAN);
	EXPECT_EQ(copy->flags, src->flags);
	// The copy is re-standardised: its std_mean and std_stdev are the source's user moments, not
	// the source's 5.0 and 2.0. Values therefore have to be compared on the user scale.
	EXPECT_NEAR(copy->std_mean, src->user_mean, 1e-12);
	EXPECT_NEAR(copy->std_stdev, src->user_stdev, 1e-12);
	EXPECT_NEAR(copy->user_mean, src->user_mean, 2e-3);
	EXPECT_NEAR(copy->user_stdev, src->user_stdev, 2e-3);
	EXPECT_NEAR(copy->skewness, src->skewness, 2e-2);
	for (double y : { 3.0, 5.0, 6.5, 9.0 }) {
		EXPECT_NEAR(user_density(copy.d, y), user_density(src.d, y), 2e-3) << y;
	}

	char *buf = NULL;
	size_t len = 0;
	FILE *fp = open_memstream(&buf, &len);
	ASSERT_EQ(Pronvek_density_printf(fp, copy.d), 0);
	// The buffer and its length are guaranteed after the close, so the text is taken then; libc
	// allocated the buffer, so it goes back through free.
	fclose(fp);
	std::string text(buf, len);
	free(buf);
	EXPECT_NE(text.find("Spline corrected Gaussian"), std::string::npos);
	EXPECT_NE(text.find("Flag 0 = 1\nFlag 1 = 0\n"), std::string::npos);
	EXPECT_NE(text.find("Flag 5 = 1\n"), std::string::npos);
}

// The spline arrays of s (knots, then values) as one vector.
std::vector<double> spline_arrays(const Pronvek_spline_tp *s)
{
	// Knots and values in one vector let a single equality check size, positions and heights.
	std::vector<double> v(s->spline->x, s->spline->x + s->spline->size);
	v.insert(v.end(), s->spline->y, s->spline->y + s->spline->size);
	return v;
}

// A held mixture, in whichever form it is kept, is the full mixture to the
// bit once opened (its correction's knots and values, its tables, moments,
// mode, values, quantiles, distribution and output layout), unopened too for
// values and layout, after its components are gone; the Gaussian parts
// likewise. Components of kind 1 and 2 are kept by definition; a kind-3
// component, a component whose moments are not those of its parameters, and
// components so alike that the correction's values take less room keep the
// layout form. Copies and shifted one-component mixtures of held mixtures are
// the same as those of the full ones.
TEST(DensityMix, HeldMixtureIsTheFullMixtureToTheBit)
{
	std::vector<double> x = grid(-7, 7, 41), ld(41);
	for (int i = 0; i < 41; i++) {
		ld[i] = sn_log(x[i], 0.2, 1.1, -2.0);
	}
	enum { NORMALS, STANDARD, SKEW, MIXED, MANY, KIND3, MOVED, ALIKE };
	struct {
		const char *label;
		int make;
		int n;
		// The storage form expected: by component densities where they can be rebuilt from
		// parameters, or 0 for the layout form with stored values.
		int by_parts;
	} cases[] = {
		{ "three normals", NORMALS, 3, Pronvek_DENSITY_PARTS_DENSITIES },
		{ "standard normals on their own scales", STANDARD, 4, Pronvek_DENSITY_PARTS_DENSITIES },
		{ "five skew-normals", SKEW, 5, Pronvek_DENSITY_PARTS_DENSITIES },
		{ "nine of kinds 1 and 2, one of negligible weight", MIXED, 9, Pronvek_DENSITY_PARTS_DENSITIES },
		{ "forty skew-normals", MANY, 40, Pronvek_DENSITY_PARTS_DENSITIES },
		{ "a kind-3 component", KIND3, 3, 0 },
		{ "a component moved after its creation", MOVED, 3, 0 },
		{ "forty equal components", ALIKE, 40, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		std::vector<Pronvek_density_tp *> parts(c.n, nullptr);
		std::vector<double> w(c.n);
		for (int k = 0; k < c.n; k++) {
			// The periods 7, 5 and 9 have no common factor, so no two of the forty components
			// share a parameter set. alpha runs from 2.5 down to -2.3, which covers both
			// directions of skew.
			Pronvek_sn_param_tp sn = { 0.1 * (k % 7) - 0.3, 0.8 + 0.05 * (k % 5), 2.5 - 0.6 * (k % 9) };
			double a = 0.3 * k - 1.0, b = 0.7 + 0.04 * k;
			int rc = 0;
			w[k] = 1.0 / (1.0 + k);
			switch (c.make) {
			case NORMALS:
				rc = Pronvek_density_create_gaussian(&parts[k], 0, 0.2 * k, 1.0 + 0.1 * k, a, b);
				break;
			case STANDARD:
				rc = Pronvek_density_create_normal(&parts[k], 0.0, 1.0, a, b);
				break;
			case MIXED:
				// One component with practically no weight, to see that both forms treat it in the
				// same way.
				w[k] = (k == 4 ? 1e-14 : w[k]);
				rc = (k % 2 ? Pronvek_density_create_gaussian(&parts[k], 0, 0.1, 0.9, a, b)
					    : Pronvek_density_create_sn(&parts[k], 0, a, b, sn));
				break;
			case KIND3:
				rc = (k == 1 ? Pronvek_density_create(&parts[k], 3, 41, x.data(), ld.data(), Pronvek_DENSITY_HELD, a, b)
					     : Pronvek_density_create_sn(&parts[k], 0, a, b, sn));
				break;
			case MOVED:
				rc = Pronvek_density_create_normal(&parts[k], 0.1, 0.9, a, b);
				// A user_mean moved by hand no longer equals std_mean + std_stdev * mean.
				// Rebuilding the component from its parameters would lose the 0.25, so the mixture
				// has to keep its values.
				parts[k]->user_mean += (k == 2 ? 0.25 : 0.0);
				break;
			case ALIKE:
				rc = Pronvek_density_create_sn(&parts[k], 0, 0.5, 2.0, Pronvek_sn_param_tp { 0.0, 1.0, 1.0 });
				break;
			default:
				rc = Pronvek_density_create_sn(&parts[k], 0, a, b, sn);
			}
			ASSERT_EQ(rc, 0);
		}
		Dens held, gheld, full, gfull;
		ASSERT_EQ(Pronvek_density_combine_tables(&held.d, &gheld.d, c.n, parts.data(), w.data(), Pronvek_DENSITY_HELD), 0);
		ASSERT_EQ(Pronvek_density_combine(&full.d, &gfull.d, c.n, parts.data(), w.data()), 0);
		for (Pronvek_density_tp *p : parts) {
			// Freed before anything is read: a held mixture must own what it needs and may not
			// point into its components.
			Pronvek_free_density(p);
		}
		EXPECT_EQ(held->by_parts, c.by_parts);
		EXPECT_EQ(held->nparts, c.n);
		EXPECT_NE(held->layout_q, nullptr);
		// The Gaussian parts need just a mean and a deviation each, so this form applies in every
		// row, even where the mixture itself is kept by values.
		EXPECT_EQ(gheld->by_parts, Pronvek_DENSITY_PARTS_GAUSSIAN);

		Dens shifted, shifted_full;
		double one = 1.0;
		ASSERT_EQ(Pronvek_density_combine_tables(&shifted.d, NULL, 1, &held.d, &one, Pronvek_DENSITY_HELD), 0);
		ASSERT_EQ(Pronvek_density_combine(&shifted_full.d, NULL, 1, &full.d, &one), 0);
		// Moves std_mean alone, after creation, in both records; reading and opening must not fall
		// over a standardisation that was changed later.
		shifted->std_mean += 0.5;
		shifted_full->std_mean += 0.5;
		Dens copy, copy_full;
		// A duplicate of a held mixture comes out with its tables, unlike its source.
		ASSERT_EQ(Pronvek_density_duplicate(&copy.d, held.d), 0);
		ASSERT_EQ(Pronvek_density_duplicate(&copy_full.d, full.d), 0);

		std::vector<double> z = grid(-9.0, 9.0, 31), v1(z.size()), v2(z.size());
		struct {
			Pronvek_density_tp *h, *f;
		} pairs[] = { { held.d, full.d }, { gheld.d, gfull.d }, { shifted.d, shifted_full.d }, { copy.d, copy_full.d } };
		for (const auto &p : pairs) {
			ASSERT_EQ(Pronvek_evaluate_nlogdensity(v1.data(), z.data(), (int) z.size(), p.h), 0);
			ASSERT_EQ(Pronvek_evaluate_nlogdensity(v2.data(), z.data(), (int) z.size(), p.f), 0);
			EXPECT_EQ(v1, v2);
			double *l1 = NULL, *l2 = NULL;
			int n1 = 0, n2 = 0;
			ASSERT_EQ(Pronvek_density_layout_x(&l1, &n1, p.h), 0);
			ASSERT_EQ(Pronvek_density_layout_x(&l2, &n2, p.f), 0);
			EXPECT_EQ(std::vector<double>(l1, l1 + n1), std::vector<double>(l2, l2 + n2));
			Free(l1);
			Free(l2);
			for (double Pronvek_density_tp::*field :
			     { &Pronvek_density_tp::mean, &Pronvek_density_tp::stdev, &Pronvek_density_tp::skewness,
			       &Pronvek_density_tp::user_mean, &Pronvek_density_tp::user_stdev, &Pronvek_density_tp::user_mode,
			       &Pronvek_density_tp::std_mean, &Pronvek_density_tp::std_stdev,
			       &Pronvek_density_tp::log_norm_const, &Pronvek_density_tp::x_min, &Pronvek_density_tp::x_max }) {
				// Moments and mode are compared before opening, so the held form has to carry them
				// from its creation.
				EXPECT_EQ(p.h->*field, p.f->*field);
			}
			if (p.h->P) {
				continue;	       // the copies are full
			}
			// The second argument may be NULL for a caller who does not need to know whether it
			// was open already.
			ASSERT_EQ(Pronvek_density_open(p.h, NULL), 0);
			EXPECT_EQ(spline_arrays(p.h->log_correction), spline_arrays(p.f->log_correction));
			EXPECT_EQ(spline_arrays(p.h->P), spline_arrays(p.f->P));
			EXPECT_EQ(spline_arrays(p.h->Pinv), spline_arrays(p.f->Pinv));
			for (double t = -5.0; t <= 5.0; t += 0.45) {
				double p1, p2;
				ASSERT_EQ(Pronvek_density_P(&p1, p.h, t), 0);
				ASSERT_EQ(Pronvek_density_P(&p2, p.f, t), 0);
				EXPECT_EQ(p1, p2) << t;
			}
			// Includes 0 and 1, where the quantile goes by the table's ends and not by
			// interpolation between nodes.
			for (double q : { 0.0, 0.001, 0.025, 0.5, 0.975, 1.0 }) {
				double q1, q2;
				ASSERT_EQ(Pronvek_density_Pinv(&q1, p.h, q), 0);
				ASSERT_EQ(Pronvek_density_Pinv(&q2, p.f, q), 0);
				EXPECT_EQ(q1, q2) << q;
			}
			Pronvek_density_close(p.h);
			EXPECT_EQ(p.h->log_correction, nullptr);
			EXPECT_EQ(p.h->P, nullptr);
		}
	}
}

// ---------------------------------------------------------------------------
// Threads

// A held mixture read on several threads at once (each evaluation makes its
// correction for itself) gives the values of the full mixture on each.
TEST(DensityThreads, HeldMixtureReadsAlikeOnEveryThread)
{
	// Sized once and not grown later: a copied Dens would make two owners of one record.
	std::vector<Dens> parts(6);
	std::vector<Pronvek_density_tp *> list;
	std::vector<double> w;
	for (int k = 0; k < 6; k++) {
		Pronvek_sn_param_tp sn = { 0.1 * k, 1.0 + 0.05 * k, 2.0 - 0.5 * k };
		ASSERT_EQ(Pronvek_density_create_sn(&parts[k].d, 0, 0.2 * k, 1.0 + 0.1 * k, sn), 0);
		list.push_back(parts[k].d);
		w.push_back(1.0 / (1 + k));
	}
	Dens held, full;
	ASSERT_EQ(Pronvek_density_combine_tables(&held.d, NULL, 6, list.data(), w.data(), Pronvek_DENSITY_HELD), 0);
	ASSERT_EQ(Pronvek_density_combine(&full.d, NULL, 6, list.data(), w.data()), 0);
	ASSERT_EQ(held->nparts, 6);
	std::vector<double> z = grid(-6.0, 6.0, 41), want(z.size());
	// The reference is computed on one thread from the full record, before the parallel part
	// starts.
	ASSERT_EQ(Pronvek_evaluate_nlogdensity(want.data(), z.data(), (int) z.size(), full.d), 0);
	double *lx = NULL;
	int nl = 0;
	ASSERT_EQ(Pronvek_density_layout_x(&lx, &nl, full.d), 0);
	std::vector<double> layout(lx, lx + nl);
	Free(lx);
	// Failures are counted through a reduction and checked after the loop, since an ASSERT would
	// return from inside the parallel region, which OpenMP does not allow.
	int mismatches = 0;
#pragma omp parallel for num_threads(4) reduction(+ : mismatches)
	for (int t = 0; t < 32; t++) {
		std::vector<double> v(z.size());
		mismatches += (Pronvek_evaluate_nlogdensity(v.data(), z.data(), (int) z.size(), held.d) != 0 || v != want);
		double *x = NULL;
		int n = 0;
		// The || stops at a failed call, so the vector is built from x and n only after the layout
		// succeeded.
		mismatches += (Pronvek_density_layout_x(&x, &n, held.d) != 0 || std::vector<double>(x, x + n) != layout);
		Free(x);
	}
	EXPECT_EQ(mismatches, 0);
	// The shared record is unchanged: a correction stored in it while reading would be a write
	// seen by the other threads.
	EXPECT_EQ(held->log_correction, nullptr);
}

TEST(DensityThreads, GslHandlerIsRestoredAfterParallelWork)
{
	// NULL installs GSL's default handler and returns the one in force, which is kept to be put
	// back at the end. A handler left switched after the parallel work then shows up as a non-null
	// return below.
	gsl_error_handler_t *before = gsl_set_error_handler(NULL);
	int failures = 0;
#pragma omp parallel for num_threads(4) reduction(+ : failures)
	for (int t = 0; t < 64; t++) {
		std::vector<double> x = grid(-5, 5, 21), ld(21);
		for (int i = 0; i < 21; i++) {
			ld[i] = sn_log(x[i], 0.1 * (t % 5), 1.0, 1.0 + 0.1 * t);
		}
		Pronvek_density_tp *d = NULL, *g = NULL;
		// Kind 3 with tables and kind 2 through the fit, so the spline, solver and integration
		// code run side by side on four threads, and the distance below reads both records.
		failures += Pronvek_density_create(&d, 3, 21, x.data(), ld.data(), 1, 0, 1) != 0;
		failures += Pronvek_density_create(&g, 2, 21, x.data(), ld.data(), 0, 0, 1) != 0;
		double k = 0;
		failures += Pronvek_kld(&k, d, g) != 0;
		Pronvek_free_density(d);
		Pronvek_free_density(g);
	}
	EXPECT_EQ(failures, 0);
	// The default handler is back in force.
	EXPECT_EQ(gsl_set_error_handler(before), nullptr);
}

} // namespace
