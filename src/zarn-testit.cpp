// The self-test mode: Riemann sums of the penalised-complexity prior of the
// partial autocorrelations of an AR(p) model, p = 1, 2, 3, over a regular grid
// on the internal scale. Each sum is close to 1 when the density is
// normalised. The outer coordinate is split statically over the threads; each
// thread adds its partial sum to the shared sum by an atomic compare-and-swap.
#include <math.h>
#include <omp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "error-handler.h"
#include "zarn-priors.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The grid, the same in every dimension.
static const double grid_low = -4.001, grid_high = 4.0, grid_dx = 0.01;

// *sum += value, atomically: compare-and-swap of the double's bits until no
// other thread has changed *sum in between.
static void atomic_add_double(double *sum, double value)
{
	uint64_t *bits = (uint64_t *) sum;
	uint64_t expected = __atomic_load_n(bits, __ATOMIC_RELAXED);
	for (;;) {
		double current;
		memcpy(&current, &expected, sizeof(double));
		double next = current + value;
		uint64_t desired;
		memcpy(&desired, &next, sizeof(double));
		// On failure expected is reloaded with the value another thread stored.
		if (__atomic_compare_exchange_n(bits, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
			break;
		}
	}
}

// The sum of exp(priorfunc_pc_ar) over the grid of dimension p (1, 2 or 3),
// without the factor dx^p. The outer index is i = 0..m-1 at low + i dx; the
// further coordinates run from low by repeated addition of dx while below high.
static double grid_sum(double *param, int p)
{
	int m = (int) ((grid_high - grid_low) / grid_dx + 1.0);
	double sum = 0.0;

#pragma omp parallel
	{
		double partial = 0.0;
#pragma omp for schedule(static) nowait
		for (int i = 0; i < m; i++) {
			double x[3] = {grid_low + i * grid_dx, 0.0, 0.0};
			if (p == 1) {
				partial += exp(priorfunc_pc_ar(x, param));
				continue;
			}
			for (x[1] = grid_low; x[1] < grid_high; x[1] += grid_dx) {
				if (p == 2) {
					partial += exp(priorfunc_pc_ar(x, param));
					continue;
				}
				for (x[2] = grid_low; x[2] < grid_high; x[2] += grid_dx) {
					partial += exp(priorfunc_pc_ar(x, param));
				}
			}
		}
		atomic_add_double(&sum, partial);
	}
	return sum;
}

// Runs the self-test: prints the three sums on standard output and ends the
// process with status 0. The arguments are not used.
[[noreturn]] void testit(int argc, char **argv)
{
	(void) argc;
	(void) argv;

	static const struct {
		int line;
		double lambda;
		int p;
	} checks[] = {
		{26844, 2.123, 1},
		{26860, 2.123, 2},
		{26878, 3.123, 3},
	};
	for (const auto &c : checks) {
		double param[2] = {c.lambda, (double) c.p};
		double sum = grid_sum(param, c.p);
		printf("line[%1d] sum * pow(dx, %.1f) = [ %.12f ]\n", c.line, (double) c.p, sum * pow(grid_dx, (double) c.p));
		fflush(stdout);
	}
	exit(EXIT_SUCCESS);
}
