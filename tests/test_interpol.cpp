// The spline wrapper: values against an independent natural cubic spline, the
// linear continuation beyond the ends, order independence, the collapsing of
// near-equal abscissae (and their keeping for points given sorted), linear
// interpolation through two points, NaN derivatives outside the range and the
// refused inputs.
#include <math.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-errors.h"
#include "interpol.h"
#include "natural-spline.h"

namespace {

// Must stay strictly ascending, as the reference spline takes these points unsorted by ordered().
// The ends -2.0 and 4.0 are repeated as literals in the tests below.
const std::vector<double> X = { -2.0, -1.1, -0.3, 0.4, 1.0, 1.7, 2.9, 4.0 };
const std::vector<double> Y = { -3.1, -1.4, -0.6, -0.5, -0.9, -1.8, -3.9, -7.2 };

// The points in the given order: 0 ascending, 1 descending, 2 shuffled.
void ordered(int order, std::vector<double> &x, std::vector<double> &y)
{
	// Indices are permuted instead of values, so each x stays with its own y.
	std::vector<int> p(X.size());
	for (size_t k = 0; k < p.size(); k++) {
		p[k] = (int) k;
	}
	if (order == 1) {
		std::reverse(p.begin(), p.end());
	} else if (order == 2) {
		// A fixed seed gives the same shuffle on every run with the same standard library.
		std::mt19937 rng(7);
		std::shuffle(p.begin(), p.end(), rng);
	}
	x.clear(), y.clear();
	for (int k : p) {
		x.push_back(X[k]);
		y.push_back(Y[k]);
	}
}

TEST(Spline, NaturalCubicInsideLinearOutside)
{
	natural_spline ref(X, Y);
	for (int order = 0; order < 3; order++) {
		std::vector<double> x, y;
		ordered(order, x, y);
		std::vector<double> x0 = x, y0 = y;
		zarn_spline_tp *s = zarn_spline_create(x.data(), y.data(), (int) x.size());
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(x, x0) << "the caller's arrays stay";
		EXPECT_EQ(y, y0);
		EXPECT_EQ(s->xmin, -2.0);
		EXPECT_EQ(s->xmax, 4.0);

		// The step is 1/16, which a double holds exactly, so t reaches 4.0 without rounding after
		// 96 steps. An inexact step could miss the end knot.
		for (double t = -2.0; t <= 4.0; t += 0.0625) {
			EXPECT_NEAR(zarn_spline_eval(s, t), (double) ref.value(t), 1e-12) << "order " << order << " at " << t;
			EXPECT_NEAR(zarn_spline_eval_deriv(s, t), (double) ref.slope(t), 1e-11) << t;
		}
		for (int k = 0; k < (int) X.size(); k++) {
			EXPECT_NEAR(zarn_spline_eval(s, X[k]), Y[k], 1e-13) << "knot " << k;
		}
		long double lo = ref.slope(-2.0L), hi = ref.slope(4.0L);
		// Beyond an end the curve goes on as a straight line with the slope it has at that end. An
		// error in the slope is multiplied by the distance d, so the tolerance grows with it:
		// about 1e-9 at d = 100.
		for (double d : { 1e-9, 0.5, 3.0, 100.0 }) {
			EXPECT_NEAR(zarn_spline_eval(s, -2.0 - d), (double) (Y.front() - d * lo), 1e-11 * (1 + d)) << -2.0 - d;
			EXPECT_NEAR(zarn_spline_eval(s, 4.0 + d), (double) (Y.back() + d * hi), 1e-11 * (1 + d)) << 4.0 + d;
		}
		EXPECT_TRUE(isnan(zarn_spline_eval(s, NAN)));
		zarn_spline_free(s);
	}
}

TEST(Spline, DerivativesAreNaNOutsideTheRange)
{
	zarn_spline_tp *s = zarn_spline_create(X.data(), Y.data(), (int) X.size());
	ASSERT_NE(s, nullptr);
	// These are the doubles right next to the range. They show that the ends themselves belong to
	// it and that no slack is given: one step outside, the value is still finite but both
	// derivatives are NaN.
	double below = nextafter(-2.0, -INFINITY), above = nextafter(4.0, INFINITY);
	for (double t : { below, above, -50.0, 50.0 }) {
		EXPECT_TRUE(isfinite(zarn_spline_eval(s, t))) << t;
		EXPECT_TRUE(isnan(zarn_spline_eval_deriv(s, t))) << t;
		EXPECT_TRUE(isnan(zarn_spline_eval_deriv2(s, t))) << t;
	}
	// natural: no curvature at the ends
	EXPECT_NEAR(zarn_spline_eval_deriv2(s, -2.0), 0.0, 1e-12);
	EXPECT_NEAR(zarn_spline_eval_deriv2(s, 4.0), 0.0, 1e-12);
	zarn_spline_free(s);
	EXPECT_EQ(zarn_spline_free(NULL), 0);
}

TEST(Spline, NearEqualAbscissaeCollapseToTheLast)
{
	// 1.0 and 1.000003 agree within eps^(1/3) = 6.06e-6 relative; the later one stays.
	std::vector<double> x = { 3.0, 1.000003, 2.0, 1.0, 4.0 }, y = { 9.0, 7.0, 4.0, 5.0, 16.0 };
	zarn_spline_tp *s = zarn_spline_create(x.data(), y.data(), 5);
	ASSERT_NE(s, nullptr);
	// After sorting, 1.0 and 1.000003 are neighbours 3e-6 apart, below the limit of 6.06e-6, so
	// 1.0 is dropped and the range starts at 1.000003.
	EXPECT_EQ(s->xmin, 1.000003);
	EXPECT_NEAR(zarn_spline_eval(s, 1.000003), 7.0, 1e-13);
	// The reference gets only the four surviving points, in ascending order; the 5.0 that belonged
	// to 1.0 must leave no trace in the curve.
	natural_spline ref({ 1.000003, 2.0, 3.0, 4.0 }, { 7.0, 4.0, 9.0, 16.0 });
	for (double t = 1.000003; t <= 4.0; t += 0.125) {
		EXPECT_NEAR(zarn_spline_eval(s, t), (double) ref.value(t), 1e-12) << t;
	}
	zarn_spline_free(s);

	// 1.0 and 1.00002 are two points
	std::vector<double> x2 = { 1.0, 1.00002, 2.0 }, y2 = { 1.0, 2.0, 3.0 };
	s = zarn_spline_create(x2.data(), y2.data(), 3);
	// The gap of 2e-5 is above the limit, so the first point stays and still sets xmin.
	EXPECT_EQ(s->xmin, 1.0);
	EXPECT_NEAR(zarn_spline_eval(s, 1.00002), 2.0, 1e-13);
	zarn_spline_free(s);
}

TEST(Spline, SortedPointsAreAllKept)
{
	// 1.0 and 1.000003 would collapse in zarn_spline_create; here both are knots.
	std::vector<double> x = { 1.0, 1.000003, 2.0, 3.0, 4.0 }, y = { 5.0, 7.0, 4.0, 9.0, 16.0 };
	zarn_spline_tp *s = zarn_spline_create_sorted(x.data(), y.data(), 5);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->xmin, 1.0);
	EXPECT_EQ(s->xmax, 4.0);
	natural_spline ref(x, y);
	// The first two knots differ by 2 in y over 3e-6 in x, a slope of about 670000. Rounding
	// errors are magnified accordingly, so the tolerance here is relative and far wider than in
	// the other comparisons.
	for (double t : { 1.0, 1.000003, 1.5, 2.75, 4.0 }) {
		EXPECT_NEAR(zarn_spline_eval(s, t), (double) ref.value(t), 1e-6 * fabs((double) ref.value(t))) << t;
	}
	// Below the first knot the line continues with the spline's own end slope, taken over a
	// distance of 0.5.
	EXPECT_NEAR(zarn_spline_eval(s, 0.5), zarn_spline_eval(s, 1.0) - 0.5 * zarn_spline_eval_deriv(s, 1.0), 1e-9);
	zarn_spline_free(s);

	// The message quotes the source text of the condition, so renaming a variable in that check
	// changes it. The strict '<' refuses ties as well as descents, and isfinite catches an
	// infinite last point that would still be in order.
	const std::string refused = "Condition `isfinite(x[k]) && isfinite(x[k + 1]) && x[k] < x[k + 1]' is not TRUE";
	const struct {
		const char *label;
		std::vector<double> x;
	} cases[] = {
		{ "descending", { 1.0, 3.0, 2.0 } },
		{ "tied", { 1.0, 2.0, 2.0 } },
		{ "NaN", { 1.0, NAN, 2.0 } },
		{ "infinite", { 1.0, 2.0, INFINITY } },
	};
	for (const auto &c : cases) {
		captured_errors errs;
		std::vector<double> yc = { 1.0, 2.0, 3.0 };
		EXPECT_EQ(zarn_spline_create_sorted(c.x.data(), yc.data(), 3), nullptr) << c.label;
		EXPECT_EQ(errs.last_code(), 4) << c.label;
		EXPECT_EQ(errs.last_msg(), refused) << c.label;
	}
}

TEST(Spline, TwoDistinctAbscissaeInterpolateLinearly)
{
	// Each abscissa occurs twice, so four rows collapse to two points. GSL's cubic spline needs at
	// least three, so a straight line is used instead.
	std::vector<double> x = { 2.0, 0.0, 2.0, 0.0 }, y = { 5.0, -1.0, 7.0, 1.0 };
	zarn_spline_tp *s = zarn_spline_create(x.data(), y.data(), 4);
	ASSERT_NE(s, nullptr);
	// the kept points are the later rows of each abscissa after sorting; which of the
	// tied rows sorts last is not defined, so read them back at the knots
	double y0 = zarn_spline_eval(s, 0.0), y2 = zarn_spline_eval(s, 2.0);
	EXPECT_TRUE(y0 == -1.0 || y0 == 1.0);
	EXPECT_TRUE(y2 == 5.0 || y2 == 7.0);
	// The same line holds outside the range too, so -3.0 and 6.0 need no separate formula.
	for (double t : { -3.0, 0.5, 1.0, 1.5, 6.0 }) {
		EXPECT_NEAR(zarn_spline_eval(s, t), y0 + (y2 - y0) * t / 2.0, 1e-13) << t;
	}
	EXPECT_NEAR(zarn_spline_eval_deriv(s, 1.0), (y2 - y0) / 2.0, 1e-13);
	zarn_spline_free(s);
}

TEST(Spline, RefusedInputs)
{
	// Two codes are told apart: 9 when too few points remain, 4 for an abscissa that is not
	// finite. The point count is taken after collapsing, so three equal abscissae count as one,
	// below the minimum of two.
	struct {
		const char *label;
		std::vector<double> x, y;
		int code;
		std::string msg;
	} cases[] = {
		{ "one distinct abscissa", { 1.0, 1.0, 1.0 }, { 1.0, 2.0, 3.0 }, 9,
		  "Condition `n >= (int) gsl_interp_linear->min_size' is not TRUE" },
		{ "no points", {}, {}, 9, "Condition `n >= (int) gsl_interp_linear->min_size' is not TRUE" },
		{ "NaN abscissa", { 1.0, NAN, 2.0, 3.0 }, { 1.0, 2.0, 3.0, 4.0 }, 4, "Condition `isfinite(x[k])' is not TRUE" },
		{ "infinite abscissa", { 1.0, 2.0, INFINITY }, { 1.0, 2.0, 3.0 }, 4, "Condition `isfinite(x[k])' is not TRUE" },
	};
	for (auto &c : cases) {
		captured_errors errs;
		EXPECT_EQ(zarn_spline_create(c.x.data(), c.y.data(), (int) c.x.size()), nullptr) << c.label;
		EXPECT_EQ(errs.last_code(), c.code) << c.label;
		EXPECT_EQ(errs.last_msg(), c.msg) << c.label;
	}
}

TEST(Spline, FromMatrix)
{
	// Stored column by column: the first four numbers are the abscissae, the last four their
	// squares.
	std::vector<double> A = { 0.0, 1.0, 2.0, 3.0, 0.0, 1.0, 4.0, 9.0 };
	Pronvek_matrix_tp M {};
	M.nrow = 4, M.ncol = 2, M.elems = 8, M.A = A.data();
	zarn_spline_tp *s = zarn_spline_create_from_matrix(&M);
	ASSERT_NE(s, nullptr);
	// The curve is not x * x between the knots, because a natural spline has no curvature at its
	// ends, so the check at 1.3 needs the reference rather than 1.69.
	natural_spline ref({ 0.0, 1.0, 2.0, 3.0 }, { 0.0, 1.0, 4.0, 9.0 });
	EXPECT_NEAR(zarn_spline_eval(s, 1.3), (double) ref.value(1.3L), 1e-12);
	zarn_spline_free(s);

	struct {
		const char *label;
		int nrow, ncol;
		bool dense;
		const char *msg;
	} cases[] = {
		{ "three columns", 4, 3, true, "Condition `M->ncol == 2' is not TRUE" },
		{ "no rows", 0, 2, true, "Condition `M->nrow > 0' is not TRUE" },
		{ "sparse", 4, 2, false, "Condition `M->A' is not TRUE" },
	};
	for (auto &c : cases) {
		// The refusal has to come before any element is read: four rows of three columns would
		// need 12 numbers and A holds 8. A null A stands for a matrix without dense storage.
		Pronvek_matrix_tp B {};
		B.nrow = c.nrow, B.ncol = c.ncol, B.A = c.dense ? A.data() : NULL;
		captured_errors errs;
		EXPECT_EQ(zarn_spline_create_from_matrix(&B), nullptr) << c.label;
		// Comparing the whole list of codes shows that one failed condition gives exactly one
		// report.
		EXPECT_EQ(errs.codes(), std::vector<int> { 4 }) << c.label;
		EXPECT_EQ(errs.last_msg(), c.msg) << c.label;
	}
}

} // namespace
