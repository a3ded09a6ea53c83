// The marginal density record: creation from log-density points, the
// initialisation that computes moments, range, mode and the distribution and
// quantile tables, evaluation on the standardised scale, scale conversions,
// the shared quadrature helpers and the release.
//
// A kind-3 density is N(0, 1) times exp(corr(z)), corr a spline through the
// given points continued linearly (never rising) outside them. Its moments
// and normalising constant come from Simpson's rule on a fixed grid of
// 4 * Pronvek_faster_integration_np points; every second grid point carries
// the distribution and quantile tables.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>

#include "densityP.h"
#include "error-handler.h"
#include "graph.h"
#include "timer.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_faster_integration = 1;
int Pronvek_faster_integration_np = 80;

static std::mutex gsl_switch_lock;
static int gsl_switch_depth = 0;
static gsl_error_handler_t *gsl_switch_saved = NULL;

void Pronvek_density_gsl_off(void)
{
	std::lock_guard<std::mutex> guard(gsl_switch_lock);
	if (gsl_switch_depth++ == 0) {
		gsl_switch_saved = gsl_set_error_handler_off();
	}
}

void Pronvek_density_gsl_restore(void)
{
	std::lock_guard<std::mutex> guard(gsl_switch_lock);
	if (gsl_switch_depth > 0 && --gsl_switch_depth == 0) {
		gsl_set_error_handler(gsl_switch_saved);
	}
}

// A new spline of kind T through (x[i], y[i]), i < n, with its accelerator.
// Returns 0, 1 when GSL refuses an allocation or 20 when the knots do not
// rise strictly (reported); *out is NULL on failure.
static int make_spline(Pronvek_spline_tp **out, const gsl_interp_type *T, const double *x, const double *y, int n)
{
	*out = NULL;
	Pronvek_spline_tp *s = Calloc(1, Pronvek_spline_tp);
	int status = GSL_SUCCESS;

	Pronvek_density_gsl_off();
	s->accel = gsl_interp_accel_alloc();
	s->spline = gsl_spline_alloc(T, (size_t) n);
	if (s->accel && s->spline) {
		status = gsl_spline_init(s->spline, x, y, (size_t) n);
	}
	Pronvek_density_gsl_restore();

	if (!s->accel || !s->spline) {
		gsl_spline_free(s->spline);
		gsl_interp_accel_free(s->accel);
		Free(s);
		Pronvek_ERROR_MSG(Pronvek_ERR_ALLOC, "GSL-library call returned NULL-pointer");
		return Pronvek_ERR_ALLOC;
	}
	if (status != GSL_SUCCESS) {
		gsl_spline_free(s->spline);
		gsl_interp_accel_free(s->accel);
		Free(s);
		Pronvek_ERROR_FMT(Pronvek_ERR_GSL, "GSL-library returned error-code [%1d]", status);
		return Pronvek_ERR_GSL;
	}
	*out = s;
	return Pronvek_SUCCESS;
}

static void free_spline(Pronvek_spline_tp *s)
{
	if (s) {
		gsl_spline_free(s->spline);
		gsl_interp_accel_free(s->accel);
		Free(s);
	}
}

const gsl_interp_type *Pronvek_density_interp_type(int n)
{
	if (n >= (int) gsl_interp_cspline->min_size) {
		return gsl_interp_cspline;
	}
	Pronvek_ASSERT_RETURN_NULL(n >= (int) gsl_interp_linear->min_size, Pronvek_ERR_PARAM);
	return gsl_interp_linear;
}

int Pronvek_density_adjust_vector(double *logdens, int n)
{
	// Twice the log of the machine epsilon: exp of anything lower is lost against 1.
	const double floor_value = -72.0873067782343;

	Pronvek_adjust_vector(logdens, n);
	for (int i = 0; i < n; i++) {
		logdens[i] = fmax(logdens[i], floor_value);
	}
	return Pronvek_SUCCESS;
}

// A zeroed record of the given kind and standardisation.
static Pronvek_density_tp *new_record(int type, double std_mean, double std_stdev)
{
	Pronvek_density_tp *d = Calloc(1, Pronvek_density_tp);
	d->type = type;
	d->std_mean = std_mean;
	d->std_stdev = std_stdev;
	return d;
}

// The n points sorted into xx, ll, those equal within relative eps^(1/3)
// merged, the log-densities shifted to maximum 0; returns the count left.
// Points that rise strictly, as a mixture's do, are already in order.
static int merged_points(std::vector<double> &xx, std::vector<double> &ll, int n, const double *x, const double *logdens)
{
	xx.assign(x, x + n);
	ll.assign(logdens, logdens + n);
	if (std::adjacent_find(xx.begin(), xx.end(), std::greater_equal<double>()) != xx.end()) {
		Pronvek_qsorts(xx.data(), (size_t) n, sizeof(double), ll.data(), sizeof(double), NULL, 0, Pronvek_dcmp);
	}
	int nu = n;
	double eps = Pronvek_eps(1.0 / 3.0);
	// Neighbours merge when within eps 2^e, 2^e <= 2 |x| the larger's binary
	// scale: steps all wider than 2 eps max |x| leave nothing to merge.
	double big = 0.0;
	for (int i = 0; i < n; i++) {
		big = fmax(big, fabs(xx[i]));
	}
	double tol = 2.0 * eps * big;
	for (int i = 1; i < n; i++) {
		if (!(xx[i] - xx[i - 1] > tol)) {
			Pronvek_unique_relative2(&nu, xx.data(), ll.data(), eps);
			break;
		}
	}
	Pronvek_adjust_vector(ll.data(), nu);
	return nu;
}

// The correction's values q at n merged points x with log-density ell
// (floored in place): corr(z) = log f(z) + z^2 / 2.
static void correction_values(std::vector<double> &q, const double *x, double *ell, int n)
{
	Pronvek_density_adjust_vector(ell, n);
	q.resize((size_t) n);
	for (int i = 0; i < n; i++) {
		q[i] = ell[i] + 0.5 * x[i] * x[i];
	}
}

// The kind-3 record from merged, sorted points with maximum 0.
static int create_scgaussian(Pronvek_density_tp **density, int n, double *x, double *ell, int lookup_tables,
			     double std_mean, double std_stdev)
{
	Pronvek_density_tp *d = new_record(Pronvek_DENSITY_TYPE_SCGAUSSIAN, std_mean, std_stdev);
	d->x_min = x[0];
	d->x_max = x[n - 1];

	std::vector<double> q;
	correction_values(q, x, ell, n);

	const gsl_interp_type *T = Pronvek_density_interp_type(n);
	int rc = (T ? make_spline(&d->log_correction, T, x, q.data(), n) : Pronvek_ERR_PARAM);
	if (rc == Pronvek_SUCCESS) {
		d->x_min = d->log_correction->spline->interp->xmin;
		d->x_max = d->log_correction->spline->interp->xmax;
		rc = Pronvek_init_density(d, lookup_tables);
	}
	if (rc != Pronvek_SUCCESS) {
		Pronvek_free_density(d);
		Pronvek_ERROR(rc);
		return rc;
	}
	*density = d;
	return Pronvek_SUCCESS;
}

static int density_create(Pronvek_density_tp **density, int type, int n, double *x, double *logdens, int lookup_tables,
			  double std_mean, double std_stdev)
{
	Pronvek_ASSERT_RETURN(density != NULL, Pronvek_ERR_PTR);
	*density = NULL;
	Pronvek_ASSERT_RETURN(n > 0 && x && logdens, Pronvek_ERR_ARG);

	std::vector<double> xx, ll;
	int nu = merged_points(xx, ll, n, x, logdens);

	if (nu == 1) {
		Pronvek_CALL(Pronvek_density_create_normal(density, 0.0, 1.0, std_mean, std_stdev));
		return Pronvek_SUCCESS;
	}

	switch (type) {
	case Pronvek_DENSITY_TYPE_SCGAUSSIAN:
		Pronvek_CALL(create_scgaussian(density, nu, xx.data(), ll.data(), lookup_tables, std_mean, std_stdev));
		break;
	case Pronvek_DENSITY_TYPE_SKEWNORMAL:
	{
		Pronvek_sn_param_tp param;
		Pronvek_CALL(Pronvek_sn_fit(&param, NULL, xx.data(), ll.data(), nu));
		Pronvek_CALL(Pronvek_density_create_sn(density, lookup_tables, std_mean, std_stdev, param));
		break;
	}
	case Pronvek_DENSITY_TYPE_GAUSSIAN:
	{
		double mean = 0.0, variance = 1.0;
		Pronvek_CALL(Pronvek_normal_fit(&mean, &variance, NULL, xx.data(), ll.data(), nu));
		Pronvek_CALL(Pronvek_density_create_normal(density, mean, sqrt(variance), std_mean, std_stdev));
		break;
	}
	default:
		Pronvek_ASSERT_RETURN(1 == 0, Pronvek_ERR_INTERNAL);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_density_create(Pronvek_density_tp **density, int type, int n, double *x, double *logdens, int lookup_tables,
			   double std_mean, double std_stdev)
{
	Pronvek_ENTER_ROUTINE;
	int rc = density_create(density, type, n, x, logdens, lookup_tables, std_mean, std_stdev);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

// Initialises a fresh record d (kind set) and hands it out, or frees it on failure.
static int finish_create(Pronvek_density_tp **density, Pronvek_density_tp *d, int lookup_tables)
{
	int rc = Pronvek_init_density(d, lookup_tables);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_free_density(d);
		Pronvek_ERROR(rc);
		return rc;
	}
	*density = d;
	return Pronvek_SUCCESS;
}

int Pronvek_density_create_gaussian(Pronvek_density_tp **density, int lookup_tables, double mean, double stdev,
				    double std_mean, double std_stdev)
{
	Pronvek_ASSERT_RETURN(density != NULL, Pronvek_ERR_PTR);
	*density = NULL;

	Pronvek_density_tp *d = new_record(Pronvek_DENSITY_TYPE_GAUSSIAN, std_mean, std_stdev);
	d->mean_gaussian = mean;
	d->stdev_gaussian = stdev;
	return finish_create(density, d, lookup_tables);
}

int Pronvek_density_create_normal(Pronvek_density_tp **density, double mean, double stdev, double std_mean,
				  double std_stdev)
{
	return Pronvek_density_create_gaussian(density, 1, mean, stdev, std_mean, std_stdev);
}

int Pronvek_density_create_sn(Pronvek_density_tp **density, int lookup_tables, double std_mean, double std_stdev,
			      Pronvek_sn_param_tp param)
{
	Pronvek_ASSERT_RETURN(density != NULL, Pronvek_ERR_PTR);
	*density = NULL;

	Pronvek_density_tp *d = new_record(Pronvek_DENSITY_TYPE_SKEWNORMAL, std_mean, std_stdev);
	d->sn_param = Calloc(1, Pronvek_sn_param_tp);
	*(d->sn_param) = param;
	return finish_create(density, d, lookup_tables);
}

// The K-point grid z_0 = x_min, z_{i+1} = z_i + h over the density's range and
// its log-density (log_norm_const as it stands) shifted to maximum 0; the
// maximum itself in *top.
static int grid_logdensity(std::vector<double> &z, std::vector<double> &ell, double *h, double *top,
			   Pronvek_density_tp *d, int K)
{
	*h = (d->x_max - d->x_min) / (K - 1.0);
	z.resize(K);
	ell.resize(K);
	z[0] = d->x_min;
	for (int i = 0; i < K - 1; i++) {
		z[i + 1] = z[i] + *h;
	}
	Pronvek_CALL(Pronvek_evaluate_nlogdensity(ell.data(), z.data(), K, d));
	*top = Pronvek_max_value(ell.data(), K, NULL);
	for (int i = 0; i < K; i++) {
		ell[i] -= *top;
	}
	return Pronvek_SUCCESS;
}

// Moments and log_norm_const of a kind-3 density by Simpson's rule on the
// K-point grid (K even, so the point before the last gets weight 2); leaves the
// grid and its normalised log-density in z, ell.
static int scgaussian_moments_grid(Pronvek_density_tp *d, std::vector<double> &z, std::vector<double> &ell, double *h,
				   int K)
{
	d->log_norm_const = 0.0;
	double top = 0.0;
	Pronvek_CALL(grid_logdensity(z, ell, h, &top, d, K));

	std::vector<double> w(K);
	for (int i = 0; i < K; i++) {
		w[i] = (i == 0 || i == K - 1) ? 1.0 : (i % 2 ? 4.0 : 2.0);
	}
	double s0 = 0.0;
	for (int i = 0; i < K; i++) {
		s0 += w[i] * exp(ell[i]);
	}
	double Q = log(s0 * *h / 3.0);
	for (int i = 0; i < K; i++) {
		ell[i] -= Q;
	}
	d->log_norm_const = Q + top;

	double m1 = 0.0, m2 = 0.0, m3 = 0.0;
	for (int i = 0; i < K; i++) {
		double v = w[i] * exp(ell[i]);
		m1 += v * z[i];
		m2 += v * z[i] * z[i];
		m3 += v * z[i] * z[i] * z[i];
	}
	m1 *= *h / 3.0;
	m2 *= *h / 3.0;
	m3 *= *h / 3.0;
	d->mean = m1;
	d->stdev = sqrt(fmax(m2 - m1 * m1, 0.0));
	d->skewness = (m3 - 3.0 * m1 * d->stdev * d->stdev - m1 * m1 * m1) / gsl_pow_3(d->stdev);
	return Pronvek_SUCCESS;
}

// Moments and log_norm_const of a kind-3 density by adaptive quadrature.
static int scgaussian_moments_adaptive(Pronvek_density_tp *d)
{
	d->log_norm_const = 0.0;
	double top = -3.4028234663852886e+38;
	double step = (d->x_max - d->x_min) / 20.0;
	for (double z = d->x_min; z < d->x_max; z += step) {
		double v;
		Pronvek_CALL(Pronvek_evaluate_logdensity(&v, d, z));
		top = fmax(top, v);
	}
	d->log_norm_const = top;

	double tol = Pronvek_eps(0.5);
	gsl_function F = { Pronvek_evaluate_density__intern, (void *) d };
	double integral = Pronvek_density_integrate(&F, d->x_min, d->x_max, &tol);
	d->log_norm_const = log(integral) + top;

	double m[3];
	for (int k = 1; k <= 3; k++) {
		Pronvek_density_power_arg_tp arg = { d, k };
		gsl_function Fk = { Pronvek_evaluate_density_power__intern, (void *) &arg };
		m[k - 1] = Pronvek_density_integrate(&Fk, d->x_min, d->x_max, &tol);
	}
	d->mean = m[0];
	d->stdev = sqrt(fmax(m[1] - m[0] * m[0], 0.0));
	d->skewness = (m[2] - 3.0 * m[0] * d->stdev * d->stdev - gsl_pow_3(m[0])) / gsl_pow_3(d->stdev);
	return Pronvek_SUCCESS;
}

// user_mode from the K-point grid z with step h and log-density ell (maximum
// 0, any additive constant): the parabola through the largest of the first
// K - 1 grid values and its neighbours; the grid point itself at the left end,
// where there is no left neighbour, or where the parabola is not concave.
static void grid_mode(Pronvek_density_tp *d, const std::vector<double> &z, const std::vector<double> &ell, double h)
{
	int K = (int) z.size();
	int i = 0;
	Pronvek_max_value(ell.data(), K - 1, &i);
	double mode = z[i];
	if (i > 0) {
		double d1 = (ell[i + 1] - ell[i - 1]) / (2.0 * h);
		double d2 = (ell[i + 1] - 2.0 * ell[i] + ell[i - 1]) / (h * h);
		double step = d1 / d2;
		if (d2 < 0.0 && isfinite(step)) {
			mode = z[i] - step;
		}
	}
	d->user_mode = mode * d->std_stdev + d->std_mean;
}

// P and Pinv from the grid of grid_mode.
static int cdf_tables(Pronvek_density_tp *d, const std::vector<double> &z, const std::vector<double> &ell, double h)
{
	int K = (int) z.size(), N = K / 2;
	std::vector<double> t(N), F(N), f(N);
	for (int j = 0; j < N; j++) {
		t[j] = z[2 * j];
		f[j] = exp(ell[2 * j]);
	}
	std::vector<double> inc(N, 0.0);
	double T = 0.0;
	for (int j = 1; j < N; j++) {
		inc[j] = fmax(0.0, (f[j - 1] + 4.0 * exp(ell[2 * j - 1]) + f[j]) * h / 6.0);
		T += inc[j];
	}
	F[0] = 0.0;
	for (int j = 1; j < N - 1; j++) {
		F[j] = F[j - 1] + inc[j] / T;
	}
	F[N - 1] = 1.0;
	for (int j = 0; j < N; j++) {
		if (isnan(F[j])) {
			return Pronvek_SUCCESS;
		}
	}

	Pronvek_CALL(make_spline(&d->P, gsl_interp_linear, t.data(), F.data(), N));
	int nu = N;
	Pronvek_unique_additive2(&nu, F.data(), t.data(), Pronvek_eps(0.5));
	Pronvek_CALL(make_spline(&d->Pinv, gsl_interp_linear, F.data(), t.data(), nu));
	return Pronvek_SUCCESS;
}

// The grid of the tables of d: for a kind-3 density under the fixed grid the
// one its moments were summed on (they are summed again, on a copy, so that
// the grid's log-density carries the same constant), else the plain grid.
static int table_grid(Pronvek_density_tp *d, std::vector<double> &z, std::vector<double> &ell, double *h, int K,
		      int moments_on_grid)
{
	if (moments_on_grid) {
		Pronvek_density_tp copy = *d;
		return scgaussian_moments_grid(&copy, z, ell, h, K);
	}
	double top = 0.0;
	return grid_logdensity(z, ell, h, &top, d, K);
}

// The held form of a kind-3 correction: its knots and values copied out of
// the spline, the spline released.
static void hold_correction(Pronvek_density_tp *d)
{
	if (d->type != Pronvek_DENSITY_TYPE_SCGAUSSIAN || !d->log_correction) {
		return;
	}
	if (!d->knots) {
		const gsl_spline *sp = d->log_correction->spline;
		int n = (int) sp->size;
		d->knots = Calloc(2 * (size_t) n, double);
		memcpy(d->knots, sp->x, (size_t) n * sizeof(double));
		memcpy(d->knots + n, sp->y, (size_t) n * sizeof(double));
		d->nknots = n;
	}
	free_spline(d->log_correction);
	d->log_correction = NULL;
}

static int init_density(Pronvek_density_tp *density, int lookup_tables)
{
	if (!density) {
		return Pronvek_SUCCESS;
	}

	const int K = 4 * Pronvek_faster_integration_np;
	std::vector<double> z, ell;
	double h = 0.0;
	int have_grid = 0;

	if (density->type == Pronvek_DENSITY_TYPE_GAUSSIAN) {
		density->mean = density->mean_gaussian;
		density->stdev = density->stdev_gaussian;
		density->skewness = 0.0;
		density->x_min = density->mean - 8.0 * density->stdev;
		density->x_max = density->mean + 8.0 * density->stdev;
	} else if (density->type == Pronvek_DENSITY_TYPE_SKEWNORMAL) {
		Pronvek_sn_moments(&density->mean, &density->stdev, &density->skewness, density->sn_param);
		density->x_min = density->mean - 8.0 * density->stdev;
		density->x_max = density->mean + 8.0 * density->stdev;
	} else {
		Pronvek_ASSERT_RETURN(density->type == Pronvek_DENSITY_TYPE_SCGAUSSIAN, Pronvek_ERR_INTERNAL);
		if (Pronvek_faster_integration) {
			Pronvek_CALL(scgaussian_moments_grid(density, z, ell, &h, K));
			have_grid = 1;
		} else {
			Pronvek_CALL(scgaussian_moments_adaptive(density));
		}
	}

	density->user_mean = density->std_stdev * density->mean + density->std_mean;
	density->user_stdev = density->std_stdev * density->stdev;
	density->user_mode = NAN;
	if (!lookup_tables) {
		return Pronvek_SUCCESS;
	}

	if (!have_grid) {
		double top = 0.0;
		Pronvek_CALL(grid_logdensity(z, ell, &h, &top, density, K));
	}
	grid_mode(density, z, ell, h);
	Pronvek_CALL(cdf_tables(density, z, ell, h));
	if (lookup_tables == Pronvek_DENSITY_HELD) {
		Pronvek_density_keep_layout(density);
		free_spline(density->P);
		free_spline(density->Pinv);
		density->P = density->Pinv = NULL;
		hold_correction(density);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_init_density(Pronvek_density_tp *density, int lookup_tables)
{
	Pronvek_ENTER_ROUTINE;
	int rc = init_density(density, lookup_tables);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

// The correction of a held kind-3 density, made from its knots, or for a
// held mixture from its parts: the points laid out and merged as at its
// creation, and the values it keeps, or, kept by its components, the points
// and values made again from those and then merged and corrected as at its
// creation.
static int open_correction(Pronvek_density_tp *d)
{
	if (d->nparts == 0) {
		int n = d->nknots;
		const gsl_interp_type *T = Pronvek_density_interp_type(n);
		Pronvek_ASSERT_RETURN(T, Pronvek_ERR_PARAM);
		return make_spline(&d->log_correction, T, d->knots, d->knots + n, n);
	}
	if (d->by_parts) {
		std::vector<double> z, ell, xx, ll, q;
		Pronvek_CALL(Pronvek_density_parts_log_points(z, ell, d));
		int nu = merged_points(xx, ll, (int) z.size(), z.data(), ell.data());
		const gsl_interp_type *T = Pronvek_density_interp_type(nu);
		Pronvek_ASSERT_RETURN(T && nu == d->nknots, Pronvek_ERR_INTERNAL);
		correction_values(q, xx.data(), ll.data(), nu);
		return make_spline(&d->log_correction, T, xx.data(), q.data(), nu);
	}
	std::vector<double> z, xx, ll;
	Pronvek_CALL(Pronvek_density_parts_points(z, d));
	std::vector<double> none(z.size(), 0.0);
	int nu = merged_points(xx, ll, (int) z.size(), z.data(), none.data());
	const gsl_interp_type *T = Pronvek_density_interp_type(nu);
	Pronvek_ASSERT_RETURN(T && nu == d->nknots, Pronvek_ERR_INTERNAL);
	return make_spline(&d->log_correction, T, xx.data(), d->knots + 2 + 2 * (size_t) d->nparts, nu);
}

int Pronvek_density_open_correction(Pronvek_density_tp *density, int *opened)
{
	if (opened) {
		*opened = 0;
	}
	if (density && density->knots && !density->log_correction) {
		Pronvek_CALL(open_correction(density));
		if (opened) {
			*opened = 1;
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_density_open(Pronvek_density_tp *density, int *opened)
{
	Pronvek_CALL(Pronvek_density_open_correction(density, opened));
	if (!density || density->P || density->Pinv) {
		return Pronvek_SUCCESS;
	}
	if (opened) {
		*opened = 1;
	}
	const int K = 4 * Pronvek_faster_integration_np;
	std::vector<double> z, ell;
	double h = 0.0;
	int on_grid = (density->type == Pronvek_DENSITY_TYPE_SCGAUSSIAN && Pronvek_faster_integration);
	int rc = table_grid(density, z, ell, &h, K, on_grid);
	if (rc == Pronvek_SUCCESS) {
		rc = cdf_tables(density, z, ell, h);
	}
	if (rc != Pronvek_SUCCESS) {
		Pronvek_density_close(density);
		Pronvek_ERROR(rc);
	}
	return rc;
}

void Pronvek_density_close(Pronvek_density_tp *density)
{
	if (density) {
		free_spline(density->P);
		free_spline(density->Pinv);
		density->P = density->Pinv = NULL;
		hold_correction(density);
	}
}

int Pronvek_free_density(Pronvek_density_tp *density)
{
	if (!density) {
		return Pronvek_SUCCESS;
	}
	if (density->type < Pronvek_DENSITY_TYPE_GAUSSIAN || density->type > Pronvek_DENSITY_TYPE_SCGAUSSIAN) {
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `0 == 1' is not TRUE");
		return Pronvek_ERR_INTERNAL;
	}

	free_spline(density->log_correction);
	Free(density->knots);
	Free(density->layout_q);
	Free(density->sn_param);
	free_spline(density->P);
	free_spline(density->Pinv);
	Free(density);
	return Pronvek_SUCCESS;
}

// corr(z) of a kind-3 density: the spline inside its knot range, beyond it the
// end value continued with the end slope, flattened where it would rise away.
static double log_correction(Pronvek_spline_tp *s, double z)
{
	double lo = s->spline->interp->xmin, hi = s->spline->interp->xmax;
	if (z > hi) {
		return gsl_spline_eval(s->spline, hi, s->accel) + (z - hi) * fmin(gsl_spline_eval_deriv(s->spline, hi, s->accel), 0.0);
	}
	if (z < lo) {
		return gsl_spline_eval(s->spline, lo, s->accel) + (z - lo) * fmax(gsl_spline_eval_deriv(s->spline, lo, s->accel), 0.0);
	}
	return gsl_spline_eval(s->spline, z, s->accel);
}

int Pronvek_evaluate_nlogdensity(double *logdens, double *x, int n, Pronvek_density_tp *density)
{
	switch (density->type) {
	case Pronvek_DENSITY_TYPE_GAUSSIAN:
	{
		double m = density->mean, s = density->stdev, ls = log(s);
		for (int i = 0; i < n; i++) {
			logdens[i] = -0.9189385332046728 - ls - gsl_pow_2(x[i] - m) / (2.0 * s * s);
		}
		break;
	}
	case Pronvek_DENSITY_TYPE_SKEWNORMAL:
		Pronvek_sn_nlogdensity(logdens, x, n, density->sn_param);
		break;
	case Pronvek_DENSITY_TYPE_SCGAUSSIAN:
	{
		// A held density is evaluated on a copy with its correction made
		// for this call alone, so that readers on other threads share nothing.
		Pronvek_density_tp open = *density;
		if (!density->log_correction) {
			Pronvek_ASSERT_RETURN(density->knots, Pronvek_ERR_PTR);
			Pronvek_CALL(open_correction(&open));
		}
		for (int i = 0; i < n; i++) {
			logdens[i] = log_correction(open.log_correction, x[i]) - 0.5 * x[i] * x[i] - density->log_norm_const;
		}
		if (!density->log_correction) {
			free_spline(open.log_correction);
		}
		break;
	}
	default:
		Pronvek_ASSERT_RETURN(0 == 1, Pronvek_ERR_INTERNAL);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_evaluate_logdensity(double *logdens, Pronvek_density_tp *density, double x)
{
	return Pronvek_evaluate_nlogdensity(logdens, &x, 1, density);
}

int Pronvek_evaluate_ndensity(double *dens, double *x, int n, Pronvek_density_tp *density)
{
	Pronvek_CALL(Pronvek_evaluate_nlogdensity(dens, x, n, density));
	for (int i = 0; i < n; i++) {
		dens[i] = exp(dens[i]);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_evaluate_density(double *dens, Pronvek_density_tp *density, double x)
{
	return Pronvek_evaluate_ndensity(dens, &x, 1, density);
}

double Pronvek_density_std2user(Pronvek_density_tp *density, double x)
{
	return x * density->std_stdev + density->std_mean;
}

int Pronvek_density_std2user_n(double *x_user, double *x_std, int n, Pronvek_density_tp *density)
{
	for (int i = 0; i < n; i++) {
		x_user[i] = Pronvek_density_std2user(density, x_std[i]);
	}
	return Pronvek_SUCCESS;
}

double Pronvek_evaluate_density__intern(double x, void *param)
{
	double v = 0.0;
	Pronvek_evaluate_density(&v, (Pronvek_density_tp *) param, x);
	return v;
}

double Pronvek_evaluate_density_power__intern(double x, void *param)
{
	Pronvek_density_power_arg_tp *arg = (Pronvek_density_power_arg_tp *) param;
	return gsl_pow_int(x, arg->power) * Pronvek_evaluate_density__intern(x, (void *) arg->density);
}

int Pronvek_gsl_integration_fix_limits(double *lower, double *upper, gsl_function *f, double a, double b)
{
	if (a > b) {
		// Narrowed on [b, a]; each output keeps its own end.
		double lo, hi;
		Pronvek_gsl_integration_fix_limits(&lo, &hi, f, b, a);
		*lower = hi;
		*upper = lo;
		return Pronvek_SUCCESS;
	}

	*lower = a;
	*upper = b;
	if (a == b) {
		return Pronvek_SUCCESS;
	}

	double d = (b - a) / 20.0;
	if (d > Pronvek_eps(1.0 / 3.0)) {
		for (int k = 0; k < 20; k++) {
			double v = a + k * d;
			if (fabs(GSL_FN_EVAL(f, v)) >= 1e-10) {
				break;
			}
			*lower = v;
		}
		for (int k = 0; k < 20; k++) {
			double v = b - k * d;
			if (fabs(GSL_FN_EVAL(f, v)) >= 1e-10) {
				break;
			}
			*upper = v;
		}
	}
	if (*lower > *upper) {
		*lower = a;
		*upper = b;
	}
	return Pronvek_SUCCESS;
}

double Pronvek_density_integrate(gsl_function *f, double a, double b, double *tol)
{
	const size_t limit = 2048;
	double lo, hi;
	Pronvek_gsl_integration_fix_limits(&lo, &hi, f, a, b);

	double width = (hi - lo) / 3.0, sum = 0.0;
	for (int k = 0; k < 3; k++) {
		double pa = lo + k * width, pb = (k == 2 ? hi : lo + (k + 1) * width);
		double result = 0.0, abserr = 0.0;
		gsl_integration_workspace *work = NULL;

		Pronvek_density_gsl_off();
		work = gsl_integration_workspace_alloc(limit);
		for (;;) {
			int status = (work ? gsl_integration_qag(f, pa, pb, *tol, *tol, limit, GSL_INTEG_GAUSS41, work,
								   &result, &abserr) : GSL_ENOMEM);
			if (status == GSL_SUCCESS) {
				break;
			}
			*tol *= 10.0;
			int retry = (status == GSL_ETOL || status == GSL_ELOSS || status == GSL_EROUND);
			if (!retry || !isfinite(*tol)) {
				break;
			}
		}
		gsl_integration_workspace_free(work);
		Pronvek_density_gsl_restore();
		sum += result;
	}
	return sum;
}

int Pronvek_density_printf(FILE *fp, Pronvek_density_tp *density)
{
	static const char *kind_name[] = { "Unknown", "Gaussian", "Skew Normal", "Spline corrected Gaussian" };
	FILE *out = (fp ? fp : stdout);
	Pronvek_density_tp *d = density;
	int kind = (d->type >= 1 && d->type <= 3 ? d->type : 0);

	fprintf(out, "%-35s %16.10f\n", "mean", d->mean);
	fprintf(out, "%-35s %16.10f\n", "stdev", d->stdev);
	fprintf(out, "%-35s %16.10f\n", "skewness", d->skewness);
	fprintf(out, "%-35s %16.10f\n", "user_mean", d->user_mean);
	fprintf(out, "%-35s %16.10f\n", "user_stdev", d->user_stdev);
	fprintf(out, "%-35s %16.10f\n", "user_mode", d->user_mode);
	fprintf(out, "%-35s %16.10f\n", "std_mean", d->std_mean);
	fprintf(out, "%-35s %16.10f\n", "std_stdev", d->std_stdev);
	fprintf(out, "%-35s %16s\n", "type", kind_name[kind]);
	fprintf(out, "%-35s %16.10f\n", "x_min", d->x_min);
	fprintf(out, "%-35s %16.10f\n", "x_max", d->x_max);
	if (d->type == Pronvek_DENSITY_TYPE_GAUSSIAN) {
		fprintf(out, "%-35s %16.10f\n", "mean_gaussian", d->mean_gaussian);
		fprintf(out, "%-35s %16.10f\n", "stdev_gaussian", d->stdev_gaussian);
	} else if (d->type == Pronvek_DENSITY_TYPE_SKEWNORMAL && d->sn_param) {
		fprintf(out, "%-35s %16.10f\n", "xi", d->sn_param->xi);
		fprintf(out, "%-35s %16.10f\n", "omega", d->sn_param->omega);
		fprintf(out, "%-35s %16.10f\n", "alpha", d->sn_param->alpha);
	} else if (d->type == Pronvek_DENSITY_TYPE_SCGAUSSIAN) {
		fprintf(out, "%-35s %16.10f\n", "log_norm_const", d->log_norm_const);
	}
	for (int b = 0; b < 8; b++) {
		fprintf(out, "Flag %1d = %1d\n", b, Pronvek_getbit(d->flags, b));
	}
	return Pronvek_SUCCESS;
}
