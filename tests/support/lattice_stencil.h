// Stencils on the infinite two-dimensional lattice for the tests of lattice
// models: the coefficients of (aI - S)^k, S the sum of the four unit shifts,
// by repeated convolution of the 5-point stencil.
#ifndef ZARN_TEST_LATTICE_STENCIL_H
#define ZARN_TEST_LATTICE_STENCIL_H

#include <vector>

namespace lstencil {

// A square array of coefficients with offsets -reach..reach in both coordinates.
struct stencil {
	int reach = 0;
	std::vector<long double> c;	       // (2 reach + 1)^2, offset (du, dv) at (du + reach) + (dv + reach)(2 reach + 1)
	long double at(int du, int dv) const;  // 0 outside the array
};

// The coefficients of (aI - S)^k, k >= 0.
stencil power(long double a, int k);

} // namespace lstencil

#endif
