/*
 * Raises the 5-point operator to a power by growing a square array one ring per factor.
 */
#include "lattice_stencil.h"

#include <stdlib.h>

namespace lstencil {

long double stencil::at(int du, int dv) const
{
	if (abs(du) > reach || abs(dv) > reach) {
		return 0.0L;
	}
	int w = 2 * reach + 1;
	return c[(size_t) (du + reach) + (size_t) (dv + reach) * w];
}

stencil power(long double a, int k)
{
	stencil s;
	s.reach = 0;
	s.c.assign(1, 1.0L);
	static const int du[5] = {0, 1, -1, 0, 0}, dv[5] = {0, 0, 0, 1, -1};
	for (int step = 0; step < k; step++) {
		stencil t;
		t.reach = s.reach + 1;
		int w = 2 * t.reach + 1;
		t.c.assign((size_t) w * w, 0.0L);
		for (int x = -s.reach; x <= s.reach; x++) {
			for (int y = -s.reach; y <= s.reach; y++) {
				long double v = s.at(x, y);
				for (int q = 0; q < 5; q++) {
					long double f = (q == 0 ? a : -1.0L);
					// After one step the centre holds a and the four neighbours -1; after two the
					// centre is a^2 + 4, since each neighbour sends back (-1)(-1).
					t.c[(size_t) (x + du[q] + t.reach) + (size_t) (y + dv[q] + t.reach) * w] += f * v;
				}
			}
		}
		s = t;
	}
	return s;
}

} // namespace lstencil
