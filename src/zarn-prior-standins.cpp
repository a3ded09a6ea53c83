// Stand-in: the least forms of what the prior densities need from modules not
// yet built; the PC-prior distance helpers replace zarn_pc_simplex_d and
// zarn_pcp_dof_d, and this file goes when they land.
#include <math.h>

#include <gsl/gsl_integration.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_sf_gamma.h>

#include "error-handler.h"
#include "zarn-priors.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

double zarn_pc_simplex_d(double *d, double *w, int p, double lambda)
{
	double s = 0.0, log_weights = 0.0;
	for (int i = 0; i < p; i++) {
		double t = w[i] * d[i];
		if (t < 0.0) {
			Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `theta[i] >= 0.0' is not TRUE");
			return 0.0;
		}
		s += t;
		log_weights += log(fabs(w[i]));
	}
	if (gsl_fcmp(s, 0.0, GSL_DBL_EPSILON) == 0) {
		s = GSL_DBL_EPSILON;
	}

	// Exponential density of the distance sqrt(2 s), carried to s, times the
	// uniform density (p - 1)! / s^(p - 1) on the simplex of total s.
	double dist = sqrt(2.0 * s);
	return gsl_sf_lnfact((unsigned) (p - 1)) + log(lambda) - lambda * dist - log(dist) - (p - 1.0) * log(s) + log_weights;
}

double zarn_pcp_dof_d(double nu)
{
	// KLD = log c - log sqrt(nu - 2) + log(2 pi)/2 + 1/2 - (nu + 1)/2 E log(1 + T^2/nu), T a
	// standard Student-t; with T = sqrt(nu) tan(t) the expectation is
	// 2 c int_0^(pi/2) cos(t)^(nu - 1) (-2 log cos t) dt, c = Gamma((nu + 1)/2) / (Gamma(nu/2) sqrt(pi)).
	double log_c = gsl_sf_lngamma((nu + 1.0) / 2.0) - gsl_sf_lngamma(nu / 2.0) - 0.5 * M_LNPI;
	gsl_integration_glfixed_table *rule = gsl_integration_glfixed_table_alloc(512);
	double e = 0.0;
	for (size_t i = 0; i < 512; i++) {
		double t, wt;
		gsl_integration_glfixed_point(0.0, M_PI_2, i, &t, &wt, rule);
		double lc = log(cos(t));
		e += wt * exp(log_c + (nu - 1.0) * lc) * (-2.0 * lc);
	}
	gsl_integration_glfixed_table_free(rule);
	e *= 2.0;

	double kld = log_c - 0.5 * log(nu - 2.0) + 0.5 * (M_LNPI + M_LN2) + 0.5 - 0.5 * (nu + 1.0) * e;
	if (isnan(kld)) {
		char *msg = NULL;
		Pronvek_sprintf(&msg, "zarn_pcp_dof_d: return NAN with dof = %.12f\n", nu);
		zarn_error_general(msg);
	}
	return sqrt(2.0 * kld);
}
