// Reference natural cubic spline for the tests: second derivatives from the
// dense tridiagonal system of the interior knots (solved in long double), then
// the value and slope of the cubic on each interval.
#ifndef ZARN_TEST_NATURAL_SPLINE_H
#define ZARN_TEST_NATURAL_SPLINE_H

#include <vector>

struct natural_spline {
	std::vector<long double> x, y, m;	       // knots (ascending), values, second derivatives

	// Through the points (x[k], y[k]); x strictly ascending, at least 3 points.
	natural_spline(const std::vector<double> &x, const std::vector<double> &y);

	// Value and first derivative at t in [x.front(), x.back()].
	long double value(long double t) const;
	long double slope(long double t) const;
};

#endif
