/*
 * The constructor solves once for the second derivatives m at the knots; value and slope then find
 * the interval that holds t and evaluate its cubic from the same x, y and m.
 */
#include "natural-spline.h"

#include "dense.h"

natural_spline::natural_spline(const std::vector<double> &xs, const std::vector<double> &ys)
	: x(xs.begin(), xs.end()), y(ys.begin(), ys.end()), m(xs.size(), 0.0L)
{
	// h_{i-1} m_{i-1} + 2 (h_{i-1} + h_i) m_i + h_i m_{i+1} = 6 (d_i - d_{i-1}), m_0 = m_{n-1} = 0
	int n = (int) x.size(), k = n - 2;
	dense::mat A((size_t) k * k, 0.0L);
	std::vector<long double> b(k);
	for (int i = 1; i <= k; i++) {
		long double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
		dense::at(A, k, i - 1, i - 1) = 2.0L * (h0 + h1);
		// The first and last rows lack one neighbour: m is zero at the end knots, so that term
		// drops out.
		if (i > 1) {
			dense::at(A, k, i - 1, i - 2) = h0;
		}
		if (i < k) {
			dense::at(A, k, i - 1, i) = h1;
		}
		b[i - 1] = 6.0L * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
	}
	std::vector<long double> sol = dense::solve(A, k, b);
	for (int i = 1; i <= k; i++) {
		m[i] = sol[i - 1];
	}
}

static int interval(const std::vector<long double> &x, long double t)
{
	// Stops at the last interval, so x[i + 1] exists for any t. A t on an inner knot takes the
	// interval to its left: with knots 0, 1, 3, t = 1 gives 0 and t = 3 gives 1.
	int i = 0;
	while (i + 2 < (int) x.size() && t > x[i + 1]) {
		i++;
	}
	return i;
}

long double natural_spline::value(long double t) const
{
	int i = interval(x, t);
	long double h = x[i + 1] - x[i], a = x[i + 1] - t, c = t - x[i];
	return m[i] * a * a * a / (6 * h) + m[i + 1] * c * c * c / (6 * h) + (y[i] / h - m[i] * h / 6) * a +
	       (y[i + 1] / h - m[i + 1] * h / 6) * c;
}

long double natural_spline::slope(long double t) const
{
	int i = interval(x, t);
	long double h = x[i + 1] - x[i], a = x[i + 1] - t, c = t - x[i];
	// The derivative of value term by term; a falls as t grows, hence the minus signs.
	return -m[i] * a * a / (2 * h) + m[i + 1] * c * c / (2 * h) - (y[i] / h - m[i] * h / 6) + (y[i + 1] / h - m[i + 1] * h / 6);
}
