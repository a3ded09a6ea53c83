// The UPDATE density: the log density of a hyperparameter vector under the
// posterior of an earlier fit, the Gaussian in the standardised coordinates
// of that fit's integration with a separate scale on each side of the mode
// along each axis when the fit's skewness corrections are given.
#include <math.h>

#include "approx-inference.h"
#include "error-handler.h"
#include "zarn-extra.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

double zarn_update_density(double *theta, zarn_update_tp *u)
{
	int n = u->ntheta;
	if (n <= 0) {
		return 0.0;
	}
	int corrected = (u->stdev_corr_pos && u->stdev_corr_neg);

	double *z = Calloc(n, double);
	Pronvek_ai_theta2z(z, n, u->theta_mode, theta, u->sqrt_eigen_values, u->eigenvectors);

	// z = diag(lambda) V^T (theta - mode) has density prod_i N(z_i; 0, s_i^2), s_i the
	// scale of the side z_i lies on; the map to theta adds sum log lambda_j. Each
	// axis is normalised by the mean log scale of its two sides, so that equal
	// sides give the exact Gaussian.
	double S = 0.0, B = 0.5 * n * 1.8378770664093453;
	for (int i = 0; i < n; i++) {
		double s = (!corrected ? 1.0 : (z[i] > 0.0 ? u->stdev_corr_pos[i] : u->stdev_corr_neg[i]));
		S += -0.5 * (z[i] / s) * (z[i] / s);
	}
	for (int j = 0; j < n; j++) {
		B += -log(gsl_vector_get(u->sqrt_eigen_values, j));
		if (corrected) {
			B += 0.25 * (log(u->stdev_corr_pos[j] * u->stdev_corr_pos[j]) +
				     log(u->stdev_corr_neg[j] * u->stdev_corr_neg[j]));
		}
	}

	Free(z);
	return S - B;
}
