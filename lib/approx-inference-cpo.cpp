// Observation-level model checks at one hyperparameter configuration: the
// conditional predictive ordinate and the probability integral transform from
// a node's leave-one-out density, the predictive ordinate and the moments of
// the log-likelihood from its marginal, and the posterior mean deviance. Each
// is a ratio of Simpson-weighted sums on an equally spaced grid of the
// density's range, so neither the step nor the factor 1/3 enters.
#include <float.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include <gsl/gsl_math.h>

#include "approx-inference.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_ai_correct_cpodens(double *logdens, double *x, int *np, Pronvek_ai_param_tp *ai_par)
{
	int n = *np;
	if (n <= 0) {
		*np = 0;
		return Pronvek_SUCCESS;
	}

	// A rising run at an end means the density is not contained there; the
	// point where the right-hand rise begins goes with it.
	int j = n - 1;
	while (j > 0 && logdens[j] > logdens[j - 1]) {
		j--;
	}
	n = j;
	j = 0;
	while (j < n - 1 && logdens[j] > logdens[j + 1]) {
		j++;
	}
	if (j > 0) {
		for (int k = j; k < n; k++) {
			logdens[k - j] = logdens[k];
			x[k - j] = x[k];
		}
		n -= j;
	}

	if (n > 0) {
		double req = (ai_par ? ai_par->cpo_req_diff_logdens : 3.0);
		double top = *std::max_element(logdens, logdens + n);
		if (top - std::max(logdens[0], logdens[n - 1]) < req) {
			n = 0;
		}
	}
	*np = n;
	return Pronvek_SUCCESS;
}

// The grid of a density: np standardised points on [x_min, x_max], their user
// values and the weights 1, 4, 2, 4, ..., 2 (or 4), 1.
struct grid {
	int np = 0;
	std::vector<double> xs, xu, w, dens, ll;
};

static int make_grid(grid &g, Pronvek_density_tp *density)
{
	int np = Pronvek_faster_integration_np;
	Pronvek_ASSERT_RETURN(np > 3, Pronvek_ERR_INTERNAL);
	g.np = np;
	g.xs.resize(np);
	g.xu.resize(np);
	g.w.resize(np);
	g.dens.resize(np);
	g.ll.resize(np);
	double dx = (density->x_max - density->x_min) / (np - 1.0);
	for (int j = 0; j < np; j++) {
		g.xs[j] = density->x_min + j * dx;
		g.w[j] = (j == 0 || j == np - 1 ? 1.0 : (j % 2 ? 4.0 : 2.0));
	}
	Pronvek_density_std2user_n(g.xu.data(), g.xs.data(), np, density);
	Pronvek_evaluate_ndensity(g.dens.data(), g.xs.data(), np, density);
	return Pronvek_SUCCESS;
}

// ll_j = d times the log-likelihood of observation idx at the user points.
static void weighted_logl(grid &g, int idx, Pronvek_logl_tp *loglFunc, void *loglFunc_arg, double d, double *x_vec)
{
	loglFunc(g.ll.data(), g.xu.data(), g.np, idx, x_vec, loglFunc_arg);
	for (int j = 0; j < g.np; j++) {
		g.ll[j] *= d;
	}
}

static int is_zero(double v)
{
	return gsl_fcmp(v, 0.0, DBL_EPSILON) == 0;
}

double Pronvek_ai_cpopit_integrate(double *cpo, double *pit, int idx, Pronvek_density_tp *cpo_density,
				   Pronvek_logl_tp *loglFunc, void *loglFunc_arg, double d, double *x_vec)
{
	if (!cpo_density) {
		if (cpo) {
			*cpo = NAN;
		}
		if (pit) {
			*pit = NAN;
		}
		return 1.0;
	}

	int code = loglFunc(NULL, NULL, 0, idx, NULL, loglFunc_arg);
	int has_cdf = (code == PRONVEK_LOGL_CDF_EXACT || code == PRONVEK_LOGL_CDF_APPROX);
	grid g;
	if (make_grid(g, cpo_density) != Pronvek_SUCCESS) {
		return 0.0;
	}
	std::vector<double> F(g.np, 0.0);
	if (has_cdf) {
		loglFunc(F.data(), g.xu.data(), -g.np, idx, x_vec, loglFunc_arg);
	}
	weighted_logl(g, idx, loglFunc, loglFunc_arg, d, x_vec);

	double s0 = 0.0, s1 = 0.0, s2 = 0.0;
	for (int j = 0; j < g.np; j++) {
		double wd = g.w[j] * g.dens[j];
		s0 += wd;
		s1 += wd * exp(g.ll[j]);
		s2 += wd * F[j];
	}

	// Without a distribution function there is no PIT: NaN, never a legal 0.
	double fail = 0.0, c, p;
	if (is_zero(s0)) {
		c = DBL_MIN;
		p = 0.0;
		fail = 1.0;
	} else {
		c = std::max(DBL_MIN, s1 / s0);
		p = std::min(1.0, std::max(0.0, s2 / s0));
	}
	if (!has_cdf) {
		p = NAN;
	}
	if (cpo) {
		*cpo = c;
	}
	if (pit) {
		*pit = p;
	}
	return fail;
}

double Pronvek_ai_po_integrate(double *po, double *po_logl, double *po_logl2, int idx, Pronvek_density_tp *density,
			       Pronvek_logl_tp *loglFunc, double d, void *loglFunc_arg, double *x_vec)
{
	double *out[3] = { po, po_logl, po_logl2 };
	if (!density) {
		for (double *o : out) {
			if (o) {
				*o = NAN;
			}
		}
		return 1.0;
	}

	// The integral needs only the values of the log-likelihood, so it is
	// formed for every callback, whatever its capability code.
	grid g;
	if (make_grid(g, density) != Pronvek_SUCCESS) {
		return 0.0;
	}
	weighted_logl(g, idx, loglFunc, loglFunc_arg, d, x_vec);

	double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
	for (int j = 0; j < g.np; j++) {
		double wd = g.w[j] * g.dens[j];
		s0 += wd;
		s1 += wd * exp(g.ll[j]);
		s2 += wd * g.ll[j];
		s3 += wd * g.ll[j] * g.ll[j];
	}

	double val[3], fail = 0.0;
	if (is_zero(s0)) {
		val[0] = DBL_MIN;
		val[1] = val[2] = 0.0;
		fail = 1.0;
	} else {
		val[0] = std::max(DBL_MIN, s1 / s0);
		val[1] = s2 / s0;
		val[2] = s3 / s0;
	}
	for (int k = 0; k < 3; k++) {
		if (out[k]) {
			*out[k] = val[k];
		}
	}
	return fail;
}

double Pronvek_ai_dic_integrate(int idx, Pronvek_density_tp *density, Pronvek_logl_tp *loglFunc, void *loglFunc_arg,
				double *x_vec, double d)
{
	if (!density) {
		return NAN;
	}
	grid g;
	if (make_grid(g, density) != Pronvek_SUCCESS) {
		return 0.0;
	}
	weighted_logl(g, idx, loglFunc, loglFunc_arg, d, x_vec);

	double s0 = 0.0, s1 = 0.0;
	for (int j = 0; j < g.np; j++) {
		double wd = g.w[j] * g.dens[j];
		s0 += wd;
		s1 += wd * g.ll[j];
	}
	return -2.0 * s1 / s0;
}

int Pronvek_ai_cpo_free(Pronvek_ai_cpo_tp *cpo)
{
	if (!cpo) {
		return Pronvek_SUCCESS;
	}
	for (int i = 0; i < cpo->n; i++) {
		if (cpo->value) {
			Free(cpo->value[i]);
		}
		if (cpo->pit) {
			Free(cpo->pit[i]);
		}
		if (cpo->failure) {
			Free(cpo->failure[i]);
		}
	}
	Free(cpo->value);
	Free(cpo->pit);
	Free(cpo->failure);
	Free(cpo);
	return Pronvek_SUCCESS;
}

int Pronvek_ai_po_free(Pronvek_ai_po_tp *po)
{
	if (!po) {
		return Pronvek_SUCCESS;
	}
	for (int i = 0; i < po->n && po->value; i++) {
		Free(po->value[i]);
	}
	Free(po->value);
	Free(po);
	return Pronvek_SUCCESS;
}
