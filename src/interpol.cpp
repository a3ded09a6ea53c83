// The one-dimensional spline wrapper: sorting and collapsing of the points,
// the choice of natural cubic or linear interpolation, evaluation with the
// linear continuation beyond the ends, and the release.
#include <math.h>
#include <string.h>

#include "density.h"
#include "error-handler.h"
#include "interpol.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

zarn_spline_tp *zarn_spline_create(const double *x, const double *y, int n)
{
	Pronvek_ASSERT_RETURN_NULL(n >= 0, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN_NULL(n == 0 || (x && y), Pronvek_ERR_ARG);
	for (int k = 0; k < n; k++) {
		// GSL aborts on knots that do not rise strictly, which a NaN or an
		// infinity among them would cause after sorting.
		Pronvek_ASSERT_RETURN_NULL(isfinite(x[k]), Pronvek_ERR_ARG);
	}

	double *work = Calloc(2 * (size_t) n + 1, double);
	double *xs = work, *ys = work + n;
	if (n > 0) {
		memcpy(xs, x, (size_t) n * sizeof(double));
		memcpy(ys, y, (size_t) n * sizeof(double));
	}

	Pronvek_qsorts(xs, (size_t) n, sizeof(double), ys, sizeof(double), NULL, 0, Pronvek_dcmp);
	int m = n;
	Pronvek_unique_relative2(&m, xs, ys, Pronvek_eps(1.0 / 3.0));

	zarn_spline_tp *s = zarn_spline_create_sorted(xs, ys, m);

	Free(work);
	return s;
}

zarn_spline_tp *zarn_spline_create_sorted(const double *x, const double *y, int n)
{
	Pronvek_ASSERT_RETURN_NULL(n >= 0, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN_NULL(n == 0 || (x && y), Pronvek_ERR_ARG);
	for (int k = 0; k + 1 < n; k++) {
		// GSL aborts on knots that do not rise strictly.
		Pronvek_ASSERT_RETURN_NULL(isfinite(x[k]) && isfinite(x[k + 1]) && x[k] < x[k + 1], Pronvek_ERR_ARG);
	}

	zarn_spline_tp *s = NULL;
	const gsl_interp_type *T = Pronvek_density_interp_type(n);
	if (T) {
		s = Calloc(1, zarn_spline_tp);
		s->xmin = x[0];
		s->xmax = x[n - 1];
		s->accel = gsl_interp_accel_alloc();
		s->interp = gsl_spline_alloc(T, (size_t) n);
		if (!s->accel || !s->interp) {
			zarn_spline_free(s);
			s = NULL;
			Pronvek_ERROR_MSG(Pronvek_ERR_ALLOC, "GSL-library call returned NULL-pointer");
		} else {
			gsl_spline_init(s->interp, x, y, (size_t) n);
		}
	}
	return s;
}

zarn_spline_tp *zarn_spline_create_from_matrix(Pronvek_matrix_tp *M)
{
	Pronvek_ASSERT_RETURN_NULL(M->ncol == 2, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN_NULL(M->nrow > 0, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN_NULL(M->A, Pronvek_ERR_ARG);

	return zarn_spline_create(M->A, M->A + M->nrow, M->nrow);
}

double zarn_spline_eval(zarn_spline_tp *s, double x)
{
	if (x < s->xmin) {
		return gsl_spline_eval(s->interp, s->xmin, s->accel) + (x - s->xmin) * zarn_spline_eval_deriv(s, s->xmin);
	}
	if (x > s->xmax) {
		return gsl_spline_eval(s->interp, s->xmax, s->accel) + (x - s->xmax) * zarn_spline_eval_deriv(s, s->xmax);
	}
	// A NaN x lands here; GSL's range check lets it through and gives NaN.
	return gsl_spline_eval(s->interp, x, s->accel);
}

double zarn_spline_eval_deriv(zarn_spline_tp *s, double x)
{
	if (x < s->xmin || x > s->xmax) {
		return NAN;
	}
	return gsl_spline_eval_deriv(s->interp, x, s->accel);
}

double zarn_spline_eval_deriv2(zarn_spline_tp *s, double x)
{
	if (x < s->xmin || x > s->xmax) {
		return NAN;
	}
	return gsl_spline_eval_deriv2(s->interp, x, s->accel);
}

int zarn_spline_free(zarn_spline_tp *s)
{
	if (s) {
		gsl_spline_free(s->interp);
		gsl_interp_accel_free(s->accel);
		Free(s);
	}
	return 0;
}
