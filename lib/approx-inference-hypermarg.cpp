// The marginal posterior of each hyperparameter from the points explored by
// the driver: an interpolator turns the points' log densities into a log
// density at any standardised point z, and the marginal of theta_k is either
// its integral over the other coordinates (adaptive cubature at 46 values of
// theta_k), the interpolant along the conditional-mean line through the mode,
// a sum over the grid values of theta_k, or the Gaussian of the mode. Guard
// points on two shells outside the explored grid keep the local interpolants
// from extrapolating.
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <omp.h>

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_sort.h>

#include "approx-inference.h"
#include "error-handler.h"
#include "ghq.h"
#include "openmp.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// ---------------------------------------------------------------------------
// Interpolators

double Pronvek_interpolator_distance2(int ndim, const double *x, const double *y)
{
	double d2 = 0.0;
	for (int i = 0; i < ndim; i++) {
		d2 += gsl_pow_2(x[i] - y[i]);
	}
	return d2;
}

double Pronvek_interpolator_distance(int ndim, const double *x, const double *y)
{
	return sqrt(Pronvek_interpolator_distance2(ndim, x, y));
}

double Pronvek_interpolator_nearest(int ndim, int npoints, const double *x, const double *points, const double *values,
				    void *arg)
{
	(void) arg;
	int best = 0;
	double d2_best = DBL_MAX;
	for (int p = 0; p < npoints; p++) {
		double d2 = Pronvek_interpolator_distance2(ndim, x, points + (size_t) p * ndim);
		if (d2 < d2_best) {
			d2_best = d2;
			best = p;
		}
	}
	return values[best];
}

// The affine fit beta . p + beta_ndim through the ndim + 1 nearest points of
// rhs (with FLT_EPSILON on the diagonal of the system), evaluated at x; the
// chosen points' indices go to chosen. NaN with fewer points.
static double local_affine(int ndim, int npoints, const double *x, const double *points, const double *rhs,
			   size_t *chosen)
{
	int np = ndim + 1;
	if (npoints < np) {
		return NAN;
	}
	double *d2 = Calloc(npoints, double);
	for (int p = 0; p < npoints; p++) {
		d2[p] = Pronvek_interpolator_distance2(ndim, x, points + (size_t) p * ndim);
	}
	gsl_sort_smallest_index(chosen, (size_t) np, d2, 1, (size_t) npoints);

	gsl_matrix *A = gsl_matrix_alloc(np, np);
	gsl_vector *b = gsl_vector_alloc(np);
	gsl_vector *beta = gsl_vector_alloc(np);
	gsl_permutation *perm = gsl_permutation_alloc(np);
	for (int r = 0; r < np; r++) {
		const double *pt = points + chosen[r] * ndim;
		for (int i = 0; i < ndim; i++) {
			gsl_matrix_set(A, r, i, pt[i]);
		}
		gsl_matrix_set(A, r, ndim, 1.0);
		gsl_matrix_set(A, r, r, gsl_matrix_get(A, r, r) + FLT_EPSILON);
		gsl_vector_set(b, r, rhs[chosen[r]]);
	}
	int sign = 0;
	gsl_linalg_LU_decomp(A, perm, &sign);
	gsl_linalg_LU_solve(A, perm, b, beta);

	double pred = gsl_vector_get(beta, ndim);
	for (int i = 0; i < ndim; i++) {
		pred += gsl_vector_get(beta, i) * x[i];
	}
	gsl_permutation_free(perm);
	gsl_vector_free(beta);
	gsl_vector_free(b);
	gsl_matrix_free(A);
	Free(d2);
	return pred;
}

// pred clamped into the range of values over the chosen points; NaN gives the smallest.
static double clamp_to_chosen(double pred, int np, const size_t *chosen, const double *values)
{
	double lo = values[chosen[0]], hi = values[chosen[0]];
	for (int r = 1; r < np; r++) {
		lo = GSL_MIN_DBL(lo, values[chosen[r]]);
		hi = GSL_MAX_DBL(hi, values[chosen[r]]);
	}
	if (isnan(pred)) {
		return lo;
	}
	return GSL_MIN_DBL(GSL_MAX_DBL(pred, lo), hi);
}

double Pronvek_interpolator_linear(int ndim, int npoints, const double *x, const double *points, const double *values,
				   void *arg)
{
	(void) arg;
	if (npoints < ndim + 1) {
		return NAN;
	}
	size_t *chosen = Calloc(ndim + 1, size_t);
	double pred = local_affine(ndim, npoints, x, points, values, chosen);
	pred = clamp_to_chosen(pred, ndim + 1, chosen, values);
	Free(chosen);
	return pred;
}

double Pronvek_interpolator_quadratic(int ndim, int npoints, const double *x, const double *points,
				      const double *values, void *arg)
{
	if (npoints < ndim + 1) {
		return NAN;
	}
	double q = (arg ? *(double *) arg : 1.0);
	// The known curvature -1/2 (q z)^2 is taken off the values, the rest is
	// fitted affinely and the curvature is put back at x.
	double *rhs = Calloc(npoints, double);
	for (int p = 0; p < npoints; p++) {
		rhs[p] = values[p];
		for (int i = 0; i < ndim; i++) {
			rhs[p] += 0.5 * gsl_pow_2(q * points[(size_t) p * ndim + i]);
		}
	}
	size_t *chosen = Calloc(ndim + 1, size_t);
	double pred = local_affine(ndim, npoints, x, points, rhs, chosen);
	for (int i = 0; i < ndim; i++) {
		pred -= 0.5 * gsl_pow_2(x[i] * q);
	}
	pred = clamp_to_chosen(pred, ndim + 1, chosen, values);
	Free(chosen);
	Free(rhs);
	return pred;
}

double Pronvek_interpolator_wdistance(int ndim, int npoints, const double *x, const double *points,
				      const double *values, void *arg)
{
	double b = (arg ? *(double *) arg : 1.0);
	double sw = 0.0, swv = 0.0;
	for (int p = 0; p < npoints; p++) {
		double d2 = Pronvek_interpolator_distance2(ndim, x, points + (size_t) p * ndim);
		double w = exp(-2.77258 * sqrt(d2 / gsl_pow_2(b)));
		sw += w;
		swv += w * values[p];
	}
	return swv / sw;
}

double Pronvek_interpolator_ccd(int ndim, int npoints, const double *x, const double *points, const double *values,
				void *arg)
{
	(void) npoints;
	(void) points;
	(void) values;
	Pronvek_ai_integrator_arg_tp *a = (Pronvek_ai_integrator_arg_tp *) arg;
	int corrected = (a && a->stdev_corr_pos && a->stdev_corr_neg);
	double value = 0.0;
	for (int i = 0; i < ndim; i++) {
		double s = (corrected ? (x[i] > 0.0 ? a->stdev_corr_pos[i] : a->stdev_corr_neg[i]) : 1.0);
		value += -0.5 * gsl_pow_2(x[i] / s);
	}
	return value;
}

const char *Pronvek_ai_interpolator_name(int id)
{
	static const char *names[] = { "Auto", "Nearest", "Linear", "Quadratic", "Weigted distance", "CCD",
				       "CCDIntegrate", "GRIDSUM", "Gaussian" };
	return (id >= 0 && id <= 8 ? names[id] : "Unknown: ERROR");
}

double Pronvek_ai_integrator_func(unsigned ndim, const double *x, void *arg)
{
	Pronvek_ai_integrator_arg_tp *a = (Pronvek_ai_integrator_arg_tp *) arg;
	int m = a->nhyper;
	(void) ndim;
	if (a->fixed_idx < 0) {
		memcpy(a->work_theta, x, m * sizeof(double));
	} else {
		for (int i = 0, l = 0; i < m; i++) {
			a->work_theta[i] = (i == a->fixed_idx ? a->fixed_theta : x[l++]);
		}
	}
	Pronvek_ai_theta2z(a->work_z, m, a->theta_mode, a->work_theta, a->sqrt_eigen_values, a->eigenvectors);

	double value;
	switch (a->interpolator) {
	case Pronvek_AI_INTERPOLATOR_NEAREST:
		value = Pronvek_interpolator_nearest(m, a->n_points, a->work_z, a->points_z, a->points_log_dens, &a->scale);
		break;
	case Pronvek_AI_INTERPOLATOR_LINEAR:
		value = Pronvek_interpolator_linear(m, a->n_points, a->work_z, a->points_z, a->points_log_dens, &a->scale);
		break;
	case Pronvek_AI_INTERPOLATOR_QUADRATIC:
		value = Pronvek_interpolator_quadratic(m, a->n_points, a->work_z, a->points_z, a->points_log_dens,
						       &a->scale);
		break;
	case Pronvek_AI_INTERPOLATOR_WEIGHTED_DISTANCE:
		value = Pronvek_interpolator_wdistance(m, a->n_points, a->work_z, a->points_z, a->points_log_dens,
						       &a->scale);
		break;
	case Pronvek_AI_INTERPOLATOR_CCD:
	case Pronvek_AI_INTERPOLATOR_CCD_INTEGRATE:
		value = Pronvek_interpolator_ccd(m, a->n_points, a->work_z, a->points_z, a->points_log_dens, a);
		break;
	default:
		// Not a number, so that no cubature takes the report for a density.
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `0 == 1' is not TRUE");
		return NAN;
	}
	return (a->log_result ? value : exp(value));
}

// ---------------------------------------------------------------------------
// Guard points

int Pronvek_ai_add_guard_points(int *explored_count, double **explored_z, double **explored_log_rel_dens, int nhyper,
				int *axis_min, int *axis_max, double dz, FILE *fp_log, Pronvek_ai_grow_tp *grow,
				void *grow_arg)
{
	Pronvek_ASSERT_RETURN(explored_count && explored_z && explored_log_rel_dens, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(*explored_count > 0 && *explored_z && *explored_log_rel_dens, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(nhyper > 0 && axis_min && axis_max, Pronvek_ERR_PARAM);

	int m = nhyper;
	double min_rel = Pronvek_min_value(*explored_log_rel_dens, *explored_count, NULL);
	int need = GSL_MAX_INT(1, m - 1);
	int *len = Calloc(m, int);
	int *counter = Calloc(m, int);
	int *index = Calloc(m, int);
	const double factors[2] = { 1.5, 3.0 };

	for (int pass = 0; pass < 2; pass++) {
		double rel = factors[pass] * min_rel;
		long npoints = 1;
		for (int j = 0; j < m; j++) {
			axis_max[j]++;
			axis_min[j]--;
			len[j] = axis_max[j] - axis_min[j] + 1;
			npoints *= len[j];
			counter[j] = 0;
		}
		int added = 0;
		for (long p = 0; p < npoints; p++) {
			int extreme = 0;
			for (int j = 0; j < m; j++) {
				index[j] = (counter[j] <= axis_max[j] ? counter[j] : axis_max[j] - counter[j]);
				extreme += (index[j] == axis_max[j] || index[j] == axis_min[j]);
			}
			if (extreme >= need) {
				int c = *explored_count;
				*explored_z = Realloc(*explored_z, (size_t) (c + 1) * m, double);
				*explored_log_rel_dens = Realloc(*explored_log_rel_dens, c + 1, double);
				for (int j = 0; j < m; j++) {
					(*explored_z)[(size_t) c * m + j] = index[j] * dz;
				}
				(*explored_log_rel_dens)[c] = rel;
				*explored_count = c + 1;
				added++;
				if (grow) {
					grow(c + 1, grow_arg);
				}
			}
			// The odometer, last axis fastest.
			for (int j = m - 1; j >= 0; j--) {
				if (++counter[j] < len[j]) {
					break;
				}
				counter[j] = 0;
			}
		}
		if (fp_log) {
			fprintf(fp_log, "\tLoop %1d: Added %1d guard-points with log-dens-diff equal to %f\n", pass, added,
				(*explored_log_rel_dens)[*explored_count - 1]);
		}
	}
	Free(index);
	Free(counter);
	Free(len);
	return Pronvek_SUCCESS;
}

// ---------------------------------------------------------------------------
// The marginal of one hyperparameter

// GRIDSUM: exp(rel) summed over the explored points that share a value of theta_idx.
static int marginal_gridsum(Pronvek_density_tp **density, int idx, int nhyper, int hyper_count, double *hyper_z,
			    double *hyper_ldens, double *theta_mode, gsl_vector *sqrt_eigen_values,
			    gsl_matrix *eigen_vectors, double sd)
{
	double *theta = Calloc(nhyper, double);
	double *values = Calloc(hyper_count, double);
	double *sums = Calloc(hyper_count, double);
	int *counts = Calloc(hyper_count, int);
	int nvalues = 0;
	for (int p = 0; p < hyper_count; p++) {
		Pronvek_ai_z2theta(theta, nhyper, theta_mode, hyper_z + (size_t) p * nhyper, sqrt_eigen_values,
				   eigen_vectors);
		int w = Pronvek_which(theta[idx], values, nvalues);
		if (w < 0) {
			values[nvalues] = theta[idx];
			sums[nvalues] = exp(hyper_ldens[p]);
			counts[nvalues] = 1;
			nvalues++;
		} else {
			sums[w] += exp(hyper_ldens[p]);
			counts[w]++;
		}
	}
	// With more than one hyperparameter a value met once is an end of the
	// grid that carries one point only of its slice.
	double *x = Calloc(GSL_MAX_INT(nvalues, 1), double);
	double *ld = Calloc(GSL_MAX_INT(nvalues, 1), double);
	int nx = 0;
	for (int v = 0; v < nvalues; v++) {
		if (nhyper == 1 || counts[v] > 1) {
			x[nx] = (values[v] - theta_mode[idx]) / sd;
			ld[nx] = log(sums[v]);
			nx++;
		}
	}
	int rc = Pronvek_density_create(density, Pronvek_DENSITY_TYPE_SCGAUSSIAN, nx, x, ld, 1, theta_mode[idx], sd);
	Free(ld);
	Free(x);
	Free(counts);
	Free(sums);
	Free(values);
	Free(theta);
	return rc;
}

// A zeroed integrand record over the explored points.
static Pronvek_ai_integrator_arg_tp *integrator_arg(int nhyper, int fixed_idx, int log_result, int hyper_count,
						    double *hyper_z, double *hyper_ldens, double *theta_mode,
						    gsl_vector *sqrt_eigen_values, gsl_matrix *eigen_vectors, double dz,
						    double *stdev_corr_pos, double *stdev_corr_neg, int interpolator)
{
	Pronvek_ai_integrator_arg_tp *a = Calloc(1, Pronvek_ai_integrator_arg_tp);
	a->nhyper = nhyper;
	a->fixed_idx = fixed_idx;
	a->n_points = hyper_count;
	a->log_result = log_result;
	a->points_z = hyper_z;
	a->points_log_dens = hyper_ldens;
	a->theta_mode = theta_mode;
	a->sqrt_eigen_values = sqrt_eigen_values;
	a->eigenvectors = eigen_vectors;
	a->scale = dz;
	a->stdev_corr_pos = stdev_corr_pos;
	a->stdev_corr_neg = stdev_corr_neg;
	a->work_z = Calloc(nhyper, double);
	a->work_theta = Calloc(nhyper, double);
	a->interpolator = interpolator;
	return a;
}

static void free_integrator_arg(Pronvek_ai_integrator_arg_tp *a)
{
	if (a) {
		Free(a->work_z);
		Free(a->work_theta);
		Free(a);
	}
}

int Pronvek_ai_marginal_for_one_hyperparamter(Pronvek_density_tp **density, int idx, int nhyper, int hyper_count,
					      double *hyper_z, double *hyper_ldens, double dz, double *theta_mode,
					      gsl_vector *sqrt_eigen_values, gsl_matrix *eigen_vectors,
					      double *theta_sd, double *stdev_corr_pos, double *stdev_corr_neg,
					      int interpolator, Pronvek_ai_param_tp *ai_par, double *hyper_covariance)
{
	Pronvek_ASSERT_RETURN(density && theta_mode && theta_sd, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(nhyper > 0 && idx >= 0 && idx < nhyper, Pronvek_ERR_PARAM);

	int k = idx, m = nhyper;
	double sd = theta_sd[k];
	int rc = Pronvek_SUCCESS;

	if (interpolator == Pronvek_AI_INTERPOLATOR_GAUSSIAN) {
		return Pronvek_density_create_normal(density, 0.0, 1.0, theta_mode[k], sd);
	}
	Pronvek_ASSERT_RETURN(sqrt_eigen_values && eigen_vectors, Pronvek_ERR_PTR);
	if (interpolator == Pronvek_AI_INTERPOLATOR_GRIDSUM) {
		Pronvek_ASSERT_RETURN(hyper_count > 0 && hyper_z && hyper_ldens, Pronvek_ERR_PTR);
		return marginal_gridsum(density, k, m, hyper_count, hyper_z, hyper_ldens, theta_mode, sqrt_eigen_values,
					eigen_vectors, sd);
	}

	if (interpolator == Pronvek_AI_INTERPOLATOR_CCD) {
		Pronvek_ASSERT_RETURN(hyper_covariance, Pronvek_ERR_PTR);
		const int np = 51;
		double *nodes = NULL;
		Pronvek_CALL(Pronvek_ghq_abscissas(&nodes, np));
		Pronvek_ai_integrator_arg_tp *a = integrator_arg(m, -1, 1, hyper_count, hyper_z, hyper_ldens, theta_mode,
								 sqrt_eigen_values, eigen_vectors, dz, stdev_corr_pos,
								 stdev_corr_neg, interpolator);
		double *x = Calloc(np, double);
		double *ld = Calloc(np, double);
		double *theta = Calloc(m, double);
		memcpy(x, nodes, np * sizeof(double));
		x[0] = GSL_MIN_DBL(x[0], -8.0);
		x[np - 1] = GSL_MAX_DBL(x[np - 1], 8.0);
		double ckk = hyper_covariance[k * m + k];
		for (int i = 0; i < np; i++) {
			double t = theta_mode[k] + sd * x[i];
			// The conditional mean of the other coordinates given theta_k = t.
			for (int j = 0; j < m; j++) {
				theta[j] = (j == k ? t : theta_mode[j] + hyper_covariance[j * m + k] / ckk * (t - theta_mode[k]));
			}
			ld[i] = Pronvek_ai_integrator_func((unsigned) m, theta, (void *) a);
		}
		rc = Pronvek_density_create(density, Pronvek_DENSITY_TYPE_SCGAUSSIAN, np, x, ld, 1, theta_mode[k], sd);
		Free(theta);
		Free(ld);
		Free(x);
		free_integrator_arg(a);
		return rc;
	}

	// Cubature of the interpolated posterior over the other coordinates.
	const int ngrid = 31;
	static const double extra[] = { -7, -5, -3, -2, -1, -0.5, -0.25, 0, 0.25, 0.5, 1, 2, 3, 5, 7 };
	const int nextra = (int) (sizeof(extra) / sizeof(extra[0]));
	double *lower = Calloc(m, double);
	double *upper = Calloc(m, double);
	double *cub_lower = Calloc(m, double);
	double *cub_upper = Calloc(m, double);
	for (int j = 0, l = 0; j < m; j++) {
		double sn = (stdev_corr_neg ? stdev_corr_neg[j] : 1.0);
		double sp = (stdev_corr_pos ? stdev_corr_pos[j] : 1.0);
		lower[j] = theta_mode[j] - 6.0 * sn * theta_sd[j];
		upper[j] = theta_mode[j] + 6.0 * sp * theta_sd[j];
		if (j != k) {
			cub_lower[l] = lower[j];
			cub_upper[l] = upper[j];
			l++;
		}
	}
	int nargs = Pronvek_MAX_THREADS();
	Pronvek_ai_integrator_arg_tp **iargs = Calloc(nargs, Pronvek_ai_integrator_arg_tp *);
	for (int t = 0; t < nargs; t++) {
		iargs[t] = integrator_arg(m, k, 0, hyper_count, hyper_z, hyper_ldens, theta_mode, sqrt_eigen_values,
					  eigen_vectors, dz, stdev_corr_pos, stdev_corr_neg, interpolator);
	}
	int npoints = ngrid + nextra;
	double *x = Calloc(npoints, double);
	double *ld = Calloc(npoints, double);
	double *ex = Calloc(nextra, double);
	memcpy(ex, extra, sizeof(extra));
	rc = Pronvek_ai_region_hyper_marginal(theta_mode, ai_par, x, ld, (m > 1 ? cub_lower : NULL),
					      (m > 1 ? cub_upper : NULL), sd, ex, nextra, lower, upper, iargs, k, m, ngrid,
					      ai_par->numint_maxfeval);
	if (rc == Pronvek_SUCCESS) {
		rc = Pronvek_density_create(density, Pronvek_DENSITY_TYPE_SCGAUSSIAN, npoints, x, ld, 1, theta_mode[k], sd);
	}
	Free(ex);
	Free(ld);
	Free(x);
	for (int t = 0; t < nargs; t++) {
		free_integrator_arg(iargs[t]);
	}
	Free(iargs);
	Free(cub_upper);
	Free(cub_lower);
	Free(upper);
	Free(lower);
	return rc;
}

// ---------------------------------------------------------------------------
// The driver's phase

// The rule that the explored points allow for the configured id.
static int choose_interpolator(int id, int nhyper, int count, int have_extents, Pronvek_ai_param_tp *ai_par)
{
	if (id == Pronvek_AI_INTERPOLATOR_AUTO) {
		if (ai_par->int_strategy != Pronvek_AI_INT_STRATEGY_GRID) {
			return Pronvek_AI_INTERPOLATOR_CCD;
		}
		return (ai_par->hessian_force_diagonal || nhyper == 1 ? Pronvek_AI_INTERPOLATOR_GRIDSUM
								      : Pronvek_AI_INTERPOLATOR_CCD);
	}
	if (id >= Pronvek_AI_INTERPOLATOR_NEAREST && id <= Pronvek_AI_INTERPOLATOR_WEIGHTED_DISTANCE && !have_extents) {
		fprintf(stderr, "\n*** Warning: interpolator [%s] needs the extents of a grid explored on one thread; "
				"the CCD rule is used\n", Pronvek_ai_interpolator_name(id));
		return Pronvek_AI_INTERPOLATOR_CCD;
	}
	(void) count;
	return id;
}

int Pronvek_ai_hyper_marginals(Pronvek_density_tp **density_hyper, int nhyper, int *explored_count,
			       double **explored_z, double **explored_log_rel_dens, int *axis_min, int *axis_max,
			       double *theta_mode, double log_dens_mode, gsl_vector *eigen_values,
			       gsl_vector *sqrt_eigen_values, gsl_matrix *eigen_vectors, double *hyper_covariance,
			       double *stdev_corr_pos, double *stdev_corr_neg, Pronvek_ai_param_tp *ai_par,
			       Pronvek_ai_grow_tp *grow, void *grow_arg)
{
	int m = nhyper;
	if (!(explored_count && explored_z && *explored_z && explored_log_rel_dens && *explored_log_rel_dens) ||
	    !density_hyper || m <= 0) {
		Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, NULL);
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(ai_par && theta_mode && hyper_covariance, Pronvek_ERR_PTR);
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_INTEGRATE_HYPERPAR, &m);

	FILE *fp = ai_par->fp_log;
	double *theta_sd = Calloc(m, double);
	for (int k = 0; k < m; k++) {
		theta_sd[k] = sqrt(hyper_covariance[k * m + k]);
	}
	int rc = Pronvek_SUCCESS;
	int id = ai_par->interpolator;

	if (id == Pronvek_AI_INTERPOLATOR_GAUSSIAN) {
		for (int k = 0; k < m && rc == Pronvek_SUCCESS; k++) {
			rc = Pronvek_ai_marginal_for_one_hyperparamter(&density_hyper[k], k, m, *explored_count, *explored_z,
								       *explored_log_rel_dens, ai_par->dz, theta_mode,
								       sqrt_eigen_values, eigen_vectors, theta_sd,
								       stdev_corr_pos, stdev_corr_neg, id, ai_par,
								       hyper_covariance);
		}
		Free(theta_sd);
		Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, NULL);
		return rc;
	}
	if (fp) {
		fprintf(fp, "Compute the marginal for each of the %1d hyperparameters\n", m);
		fprintf(fp, "Interpolation method: %s\n", Pronvek_ai_interpolator_name(id));
	}
	id = choose_interpolator(id, m, *explored_count, axis_min && axis_max, ai_par);
	if (id >= Pronvek_AI_INTERPOLATOR_NEAREST && id <= Pronvek_AI_INTERPOLATOR_WEIGHTED_DISTANCE) {
		rc = Pronvek_ai_add_guard_points(explored_count, explored_z, explored_log_rel_dens, m, axis_min, axis_max,
						 ai_par->dz, fp, grow, grow_arg);
	}
	if ((id == Pronvek_AI_INTERPOLATOR_LINEAR || id == Pronvek_AI_INTERPOLATOR_QUADRATIC) &&
	    *explored_count < m + 1) {
		fprintf(stderr, "\n*** Warning: interpolator [%s] needs %1d points and has %1d; the CCD rule is used\n",
			Pronvek_ai_interpolator_name(id), m + 1, *explored_count);
		id = Pronvek_AI_INTERPOLATOR_CCD;
	}

	if (ai_par->fp_hyperparam) {
		double ld = 0.0;
		for (int k = 0; eigen_values && k < m; k++) {
			ld -= 0.5 * log(gsl_vector_get(eigen_values, k));
		}
		double *theta = Calloc(m, double);
		for (int p = 0; p < *explored_count; p++) {
			Pronvek_ai_z2theta(theta, m, theta_mode, *explored_z + (size_t) p * m, sqrt_eigen_values,
					   eigen_vectors);
			for (int k = 0; k < m; k++) {
				fprintf(ai_par->fp_hyperparam, " %.10g", theta[k]);
			}
			fprintf(ai_par->fp_hyperparam, " %.10g\n", (*explored_log_rel_dens)[p] + log_dens_mode + ld);
		}
		fflush(ai_par->fp_hyperparam);
		Free(theta);
	}

	int nthreads = omp_get_max_threads();
	int count = *explored_count;
	double *z = *explored_z, *rel = *explored_log_rel_dens;
	if (rc == Pronvek_SUCCESS && nthreads > 1) {
		if (fp) {
			fprintf(fp, "\tCompute the marginal for theta[%1d] to theta[%1d] using numerical integration...\n", 0,
				m - 1);
		}
		int rc_all = Pronvek_SUCCESS;
#pragma omp parallel
		{
			int first, n;
			Pronvek_ai_region_block(&first, &n, m, omp_get_num_threads(), omp_get_thread_num());
			for (int k = first; k < first + n; k++) {
				int rck = Pronvek_ai_marginal_for_one_hyperparamter(
				    &density_hyper[k], k, m, count, z, rel, ai_par->dz, theta_mode, sqrt_eigen_values,
				    eigen_vectors, theta_sd, stdev_corr_pos, stdev_corr_neg, id, ai_par, hyper_covariance);
				if (rck != Pronvek_SUCCESS) {
#pragma omp critical
					{
						rc_all = (rc_all == Pronvek_SUCCESS ? rck : rc_all);
					}
				}
			}
		}
		rc = rc_all;
		if (fp) {
			fprintf(fp,
				"\tCompute the marginal for theta[%1d] to theta[%1d] using numerical integration... Done.\n",
				0, m - 1);
		}
	} else if (rc == Pronvek_SUCCESS) {
		for (int k = 0; k < m && rc == Pronvek_SUCCESS; k++) {
			if (fp) {
				fprintf(fp, "\tCompute the marginal for theta[%1d] using numerical integration\n", k);
			}
			rc = Pronvek_ai_marginal_for_one_hyperparamter(&density_hyper[k], k, m, count, z, rel, ai_par->dz,
								       theta_mode, sqrt_eigen_values, eigen_vectors,
								       theta_sd, stdev_corr_pos, stdev_corr_neg, id, ai_par,
								       hyper_covariance);
		}
	}
	if (fp) {
		fprintf(fp, "Compute the marginal for the hyperparameters... done.\n");
	}
	Free(theta_sd);
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, NULL);
	return rc;
}
