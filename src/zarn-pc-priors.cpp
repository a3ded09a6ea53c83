// The penalised-complexity distance helpers: the log density of a PC prior
// over several non-negative KLD components (an exponential prior on the
// distance of their total, the point uniform on the simplex of that total),
// and the distance of the unit-variance Student-t from the standard normal,
// from the tabulated KLD below 9 degrees of freedom and from a series in
// 1/dof above. Owns the per-thread spline through the table
// (zarn-pc-priors-table.cpp).
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <gsl/gsl_math.h>
#include <gsl/gsl_sf_gamma.h>

#include "error-handler.h"
#include "interpol.h"
#include "utils.h"
#include "zarn-model.h"
#include "zarn-priors.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The thread's spline through the table: built on its first call of
// zarn_pcp_dof_d and kept for the life of the process.
static thread_local zarn_spline_tp *dof_spline = NULL;

[[noreturn]] static void failed_assertion(const char *fn, const char *cond)
{
	fflush(stdout);
	fprintf(stderr, "%s:%s: Assertion `%s' failed.\n", __FILE__, fn, cond);
	fflush(stderr);
	abort();
}

double zarn_pc_simplex_d(double *x, double *b, int n, double lambda)
{
	double *theta = Calloc(n, double);
	double log_jacobian = 0.0;
	for (int i = 0; i < n; i++) {
		theta[i] = b[i] * x[i];
		if (theta[i] < 0.0) {
			Free(theta);
			Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `theta[i] >= 0.0' is not TRUE");
			return 0.0;
		}
		log_jacobian += log(fabs(b[i]));
	}

	double value = zarn_pc_simplex_core_d(theta, n, lambda) + log_jacobian;

	Free(theta);
	return value;
}

double zarn_pc_simplex_core_d(double *theta, int n, double lambda)
{
	double s = 0.0;
	for (int i = 0; i < n; i++) {
		s += theta[i];
	}
	if (gsl_fcmp(s, 0.0, GSL_DBL_EPSILON) == 0) {
		s = GSL_DBL_EPSILON;
	}

	// lambda exp(-lambda d) carried from d = sqrt(2 s) to s by 1/d, times the
	// uniform density (n - 1)! / s^(n - 1) on the simplex of total s.
	double d = sqrt(2.0 * s);
	return gsl_sf_lnfact((unsigned int) (n - 1)) + log(lambda) - lambda * d + log(fabs(1.0 / d)) - (n - 1.0) * log(s);
}

double zarn_pcp_dof_d(double dof)
{
	if (!dof_spline) {
#pragma omp critical
		{
			if (!dof_spline) {
				dof_spline = zarn_pcp_dof_create_spline();
			}
		}
	}

	// A NaN dof fails the test and takes the series, which passes the NaN on.
	double kld = (dof < 9.0 ? zarn_spline_eval(dof_spline, dof) : zarn_pcp_dof_kld_approx(dof));
	if (isnan(kld)) {
		zarn_error_general_fmt("zarn_pcp_dof_d: return NAN with dof = %.12f\n", dof);
	}
	return sqrt(2.0 * kld);
}

double zarn_pcp_dof_kld_approx(double dof)
{
	// The coefficients of 1/dof^k, k = 2 .. 20, of the expansion of the KLD in 1/dof.
	static const double a[] = {
		0.75, 1.5, 2.125, 2.9, 5.083333333333333, 10.35714285714286, 17.0625, 19.83333333333333, 43.45,
		187.3181818181818, 257.0416666666667, -1155.192307692308, -780.1071428571429, 32077.9, 31097.03125,
		-843810.2058823529, -793290.9722222222, 29215189.28947368, 27767537.025,
	};

	double kld = 0.0;
	for (int k = 2; k <= 20; k++) {
		kld += a[k - 2] / pow(dof, (double) k);
	}
	return kld;
}

zarn_spline_tp *zarn_pcp_dof_create_spline(void)
{
	double *work = Calloc(2 * (size_t) ZARN_PCP_DOF_TABLE_N, double);
	double *x = work, *y = work + ZARN_PCP_DOF_TABLE_N;
	for (int k = 0; k < ZARN_PCP_DOF_TABLE_N; k++) {
		x[k] = zarn_pcp_dof_table[k][0];
		y[k] = zarn_pcp_dof_table[k][1];
	}

	// Neighbouring dofs near 2 lie closer than zarn_spline_create's collapsing
	// tolerance; they are distinct and rising, so every row is kept.
	zarn_spline_tp *s = zarn_spline_create_sorted(x, y, ZARN_PCP_DOF_TABLE_N);

	Free(work);
	return s;
}

double zarn_pcp_dof_dof(double dist)
{
	(void) dist;
	failed_assertion(__func__, "not_yet_tested == 0");
}

double zarn_pc_h_default(int inverse, int derivative, double x)
{
	if (!inverse && !derivative) {
		return sqrt(2.0 * x);
	}
	if (inverse && !derivative) {
		return 0.5 * x * x;
	}
	if (!inverse && derivative) {
		return 1.0 / sqrt(2.0 * x);
	}
	failed_assertion(__func__, "0 == 1");
}
