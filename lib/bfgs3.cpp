// The minimiser type "vector_bfgs3" for GSL's gradient-minimiser framework and
// Pronvek_gsl_optimize, which drives it over the hyperparameter objective
// through three adaptors. The state and its seven vectors belong to the
// framework's minimiser record; the result goes to the objective's context.
#include <float.h>
#include <math.h>
#include <stdio.h>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_poly.h>

#include "bfgs3.h"
#include "domin-interface.h"
#include "error-handler.h"
#include "openmp.h"
#include "utils.h"

// Minimises the hyperparameter objective with a quasi-Newton method that stores vectors but no
// matrix. The driver copies theta into a GSL vector, sets up the minimiser and iterates until a
// test, a failed step, a stop request or the iteration limit ends the loop. An iteration searches
// along the unit direction p through the line wrapper, whose caches let the search and the final
// update share evaluations, and then builds the next p from the changes in point and gradient. The
// static trial record tells the value adaptor when a gradient is likely to follow. Set has to run
// before iterate, because it fills the state and the wrapper.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// How the last minimisation stopped (main thread only).
static int gsl_stop_reason = 0;

// The objective restricted to the line x + alpha p, with one cached value,
// slope, point and gradient, each valid for the alpha of its key.
typedef struct {
	gsl_function_fdf fdf_linear;
	gsl_multimin_function_fdf *fdf;
	// x, g and p are borrowed from the minimiser state and read through these pointers, so a
	// change to the state's x0, g0 or p is seen here at once and makes the cached entries stale
	// until change_direction runs.
	const gsl_vector *x;
	const gsl_vector *g;
	const gsl_vector *p;
	double f_alpha;
	double df_alpha;
	gsl_vector *x_alpha;
	gsl_vector *g_alpha;
	// Four separate keys, because a trial may need the value alone: after wrap_f the point and
	// value belong to the new alpha while slope and gradient still belong to an earlier one.
	double f_cache_key;
	double df_cache_key;
	double x_cache_key;
	double g_cache_key;
} wrapper_tp;

// Working data of one minimiser, kept between iterations. The wrapper inside holds pointers to
// these vectors and to itself, so the record must stay at its address once set has run.
typedef struct {
	int iter;
	double step;
	double g0norm;
	double pnorm;
	// Change of the objective over the last completed iteration; zero before the first one, which
	// makes iterate use the configured step size.
	double delta_f;
	// Slope of the objective along p at x0, that is p.g0; it is negative for a usable direction.
	double fp0;
	gsl_vector *x0;
	gsl_vector *g0;
	gsl_vector *p;
	gsl_vector *dx0;
	gsl_vector *dg0;
	gsl_vector *x_alpha;
	gsl_vector *g_alpha;
	wrapper_tp wrap;
	double rho;
	double sigma;
	double tau1;
	double tau2;
	double tau3;
	int order;
} vector_bfgs3_state_t;

// ---------------------------------------------------------------------------
// The line wrapper

static void moveto(double alpha, wrapper_tp *w)
{
	// Exact comparison is intended: a key matches only when the very same alpha is asked for
	// again.
	if (alpha == w->x_cache_key) {
		return;
	}
	gsl_vector_memcpy(w->x_alpha, w->x);
	gsl_blas_daxpy(alpha, w->p, w->x_alpha);
	w->x_cache_key = alpha;
}

// By the chain rule the derivative along the line is gradient.p, so g_alpha must already hold the
// gradient at the alpha in question.
static double slope(wrapper_tp *w)
{
	double df;
	gsl_blas_ddot(w->g_alpha, w->p, &df);
	return df;
}

static double wrap_f(double alpha, void *params)
{
	wrapper_tp *w = (wrapper_tp *) params;
	if (alpha == w->f_cache_key) {
		return w->f_alpha;
	}
	moveto(alpha, w);
	w->f_alpha = GSL_MULTIMIN_FN_EVAL_F(w->fdf, w->x_alpha);
	w->f_cache_key = alpha;
	return w->f_alpha;
}

static double wrap_df(double alpha, void *params)
{
	wrapper_tp *w = (wrapper_tp *) params;
	if (alpha == w->df_cache_key) {
		return w->df_alpha;
	}
	moveto(alpha, w);
	// The gradient is the costly part, so it is evaluated only when g_alpha belongs to another
	// alpha; the slope is then a single dot product.
	if (alpha != w->g_cache_key) {
		GSL_MULTIMIN_FN_EVAL_DF(w->fdf, w->x_alpha, w->g_alpha);
		w->g_cache_key = alpha;
	}
	w->df_alpha = slope(w);
	w->df_cache_key = alpha;
	return w->df_alpha;
}

static void wrap_fdf(double alpha, void *params, double *f, double *df)
{
	wrapper_tp *w = (wrapper_tp *) params;
	if (alpha == w->f_cache_key && alpha == w->df_cache_key) {
		*f = w->f_alpha;
		*df = w->df_alpha;
		return;
	}
	// With one half cached, only the missing half is evaluated, and the cached value that the
	// search judged is kept.
	if (alpha == w->f_cache_key || alpha == w->df_cache_key) {
		*f = wrap_f(alpha, params);
		*df = wrap_df(alpha, params);
		return;
	}
	moveto(alpha, w);
	// Nothing is cached for this alpha, so value and gradient come from one combined call. This
	// happens for a step the search returned without trying it.
	GSL_MULTIMIN_FN_EVAL_F_DF(w->fdf, w->x_alpha, &w->f_alpha, w->g_alpha);
	w->f_cache_key = alpha;
	w->g_cache_key = alpha;
	w->df_alpha = slope(w);
	w->df_cache_key = alpha;
	*f = w->f_alpha;
	*df = w->df_alpha;
}

static void prepare_wrapper(wrapper_tp *w, gsl_multimin_function_fdf *fdf, const gsl_vector *x, double f,
			    const gsl_vector *g, const gsl_vector *p, gsl_vector *x_alpha, gsl_vector *g_alpha)
{
	w->fdf_linear.f = wrap_f;
	w->fdf_linear.df = wrap_df;
	w->fdf_linear.fdf = wrap_fdf;
	// The callbacks get the wrapper itself as params, which ties fdf_linear to this address.
	w->fdf_linear.params = (void *) w;
	w->fdf = fdf;
	w->x = x;
	w->g = g;
	w->p = p;
	w->x_alpha = x_alpha;
	w->g_alpha = g_alpha;
	// Alpha 0 is the base point, whose value and gradient the caller already has. Loading them
	// under key 0 makes the search's first request at 0 free of evaluations.
	gsl_vector_memcpy(w->x_alpha, w->x);
	w->x_cache_key = 0.0;
	w->f_alpha = f;
	w->f_cache_key = 0.0;
	gsl_vector_memcpy(w->g_alpha, w->g);
	w->g_cache_key = 0.0;
	w->df_alpha = slope(w);
	w->df_cache_key = 0.0;
}

// The point, value and gradient of the accepted step alpha.
static void update_position(wrapper_tp *w, double alpha, gsl_vector *x, double *f, gsl_vector *g)
{
	double f_alpha, df_alpha;
	// The accepted alpha is normally the last trial, so its value is cached and at most the
	// gradient is still evaluated. The call also leaves x_alpha and g_alpha at alpha, which the
	// two copies below rely on.
	wrap_fdf(alpha, w, &f_alpha, &df_alpha);
	*f = f_alpha;
	gsl_vector_memcpy(x, w->x_alpha);
	gsl_vector_memcpy(g, w->g_alpha);
}

// Re-bases the wrapper at its current base point (the state's new x0, g0).
static void change_direction(wrapper_tp *w)
{
	gsl_vector_memcpy(w->x_alpha, w->x);
	w->x_cache_key = 0.0;
	// f_alpha is not reloaded: update_position has just left the value of the accepted step there,
	// and that step is the new alpha 0. Calling this without update_position before it would pair
	// key 0 with a wrong value.
	w->f_cache_key = 0.0;
	gsl_vector_memcpy(w->g_alpha, w->g);
	w->g_cache_key = 0.0;
	w->df_alpha = slope(w);
	w->df_cache_key = 0.0;
}

// ---------------------------------------------------------------------------
// Interpolation and the line search

// The minimiser over [lower, upper] of the cubic (order > 2, fpb finite) or
// quadratic through (a, fa, fpa) and (b, fb, fpb), found in z = (alpha - a) /
// (b - a) among the interval's ends and the interior stationary points.
static double interpolate(double a, double fa, double fpa, double b, double fb, double fpb, double lower,
			  double upper, int order)
{
	// In z, a is 0 and b is 1 even when b lies below a. The sectioning limits thus become 0.05 and
	// 0.5, and the bracketing limits 2 and 10, with the factors that set stores.
	double zl = (lower - a) / (b - a);
	double zh = (upper - a) / (b - a);
	if (zl > zh) {
		double t = zl;
		zl = zh;
		zh = t;
	}
	// Slopes are scaled by b - a because they are now taken with respect to z.
	double s0 = fpa * (b - a);
	double s1 = fpb * (b - a);
	double z, fmin;

	if (order > 2 && gsl_finite(fpb)) {
		// These coefficients make the cubic match both ends: c(0) = fa, c'(0) = s0, c(1) = fb and
		// c'(1) = s1.
		double eta = 3.0 * (fb - fa) - 2.0 * s0 - s1;
		double xi = s0 + s1 - 2.0 * (fb - fa);
		auto c = [&](double t) { return fa + t * (s0 + t * (eta + t * xi)); };
		z = zl;
		fmin = c(zl);
		if (c(zh) < fmin) {
			z = zh;
			fmin = c(zh);
		}
		double r[2];
		// Roots of c'(z) = s0 + 2 eta z + 3 xi z^2. GSL returns the number of real roots and also
		// handles a zero leading coefficient; a root that is a maximum loses in the comparison of
		// values below.
		int nr = gsl_poly_solve_quadratic(3.0 * xi, 2.0 * eta, s0, &r[0], &r[1]);
		for (int k = 0; k < nr && k < 2; k++) {
			if (r[k] > zl && r[k] < zh && c(r[k]) < fmin) {
				z = r[k];
				fmin = c(r[k]);
			}
		}
	} else {
		// Used when the slope at b is unknown (NaN). Example: a = 0, b = 1, fa = 1, fpa = -1, fb =
		// 2 give q2 = 2 and a minimum at z = 1/4, with value 0.875; inside [0.05, 0.5] that beats
		// both ends, so 0.25 is returned.
		double q2 = fb - fa - s0;
		auto q = [&](double t) { return fa + s0 * t + q2 * t * t; };
		z = zl;
		fmin = q(zl);
		if (q(zh) < fmin) {
			z = zh;
			fmin = q(zh);
		}
		// Only a parabola that opens upwards has an interior minimum; otherwise the better end
		// stands.
		if (2.0 * q2 > 0.0) {
			double zs = -s0 / (2.0 * q2);
			if (zs > zl && zs < zh && q(zs) < fmin) {
				z = zs;
			}
		}
	}
	return a + z * (b - a);
}

static int stop_requested(void)
{
	return Pronvek_request_optimiser_to_stop != 0;
}

// What the line search does with the value of its trial point: it asks for
// the gradient there unless the value is above limit or at least bound, or
// in any case when always is set. Read by Pronvek_gsl_f while active, so that
// the gradient's evaluations can run beside the value's.
typedef struct {
	int active;
	int always;
	double limit;
	double bound;
} trial_tp;

static trial_tp trial = { 0, 0, 0.0, 0.0 };

static int wants_gradient(double f, void *arg)
{
	const trial_tp *t = (const trial_tp *) arg;
	// The negated form also asks for the gradient when f is NaN, since both comparisons are then
	// false, just as they are in the search's own tests.
	return t->always || !(f > t->limit || f >= t->bound);
}

// The value at alpha, with the trial's outlook on the gradient.
static double trial_value(gsl_function_fdf *fn, double alpha, int always, double limit, double bound)
{
	// The record is active only around this one evaluation, so other value requests take the plain
	// path in Pronvek_gsl_f.
	trial.active = 1;
	trial.always = always;
	trial.limit = limit;
	trial.bound = bound;
	double f = GSL_FN_FDF_EVAL_F(fn, alpha);
	trial.active = 0;
	return f;
}

// The line search from alpha1: the accepted step in *alpha_new. Returns
// GSL_SUCCESS, or GSL_ENOPROG when round-off ended the sectioning (the point
// of the last trial is then already the wrapper's).
static int minimize(gsl_function_fdf *fn, double rho, double sigma, double tau1, double tau2, double tau3,
		    int order, double alpha1, double *alpha_new)
{
	const int max_trials = 100;
	// Smallest decrease still counted as real, about 3.7e-11.
	const double eps_roundoff = Pronvek_eps(2.0 / 3.0);
	double f0, fp0;
	double alpha = alpha1, alpha_prev = 0.0;
	double a = 0.0, b = alpha, fa, fb = GSL_NAN, fpa, fpb = GSL_NAN;
	int i = 0;

	// Served from the wrapper's entries for alpha 0. fp0 must be negative, or the slope test
	// against -sigma * fp0 could not be met by a nonzero slope.
	GSL_FN_FDF_EVAL_F_DF(fn, 0.0, &f0, &fp0);
	double falpha_prev = f0, fpalpha_prev = fp0;
	fa = f0;
	fpa = fp0;

	// Bracketing: a step with sufficient decrease and a small enough slope,
	// or an interval that holds one.
	while (i++ < max_trials) {
		// The last two arguments repeat the tests of the next line; keep them in step, or the
		// gradient is prepared for trials that do not use it.
		double falpha = trial_value(fn, alpha, 0, f0 + alpha * rho * fp0, falpha_prev);
		if (falpha > f0 + alpha * rho * fp0 || falpha >= falpha_prev) {
			if (stop_requested()) {
				*alpha_new = alpha;
				return GSL_SUCCESS;
			}
			// The step went too far, so an acceptable point lies between the previous trial and
			// this one. End a is the better point with a known slope; b has only a value, and the
			// NaN selects the quadratic.
			a = alpha_prev;
			fa = falpha_prev;
			fpa = fpalpha_prev;
			b = alpha;
			fb = falpha;
			fpb = GSL_NAN;
			goto sectioning;
		}
		if (stop_requested()) {
			*alpha_new = alpha;
			return GSL_SUCCESS;
		}
		double fpalpha = GSL_FN_FDF_EVAL_DF(fn, alpha);
		// Sufficient decrease already holds here, so a flat enough slope completes the acceptance.
		// With sigma = 0.1 and fp0 = -5, a slope between -0.5 and 0.5 is accepted.
		if (fabs(fpalpha) <= -sigma * fp0) {
			*alpha_new = alpha;
			return GSL_SUCCESS;
		}
		if (stop_requested()) {
			*alpha_new = alpha;
			return GSL_SUCCESS;
		}
		if (fpalpha >= 0.0) {
			// The line rises again at alpha, so the minimum lies back towards alpha_prev. Here b
			// is below a, and the sectioning works with a negative delta.
			a = alpha;
			fa = falpha;
			fpa = fpalpha;
			b = alpha_prev;
			fb = falpha_prev;
			fpb = fpalpha_prev;
			goto sectioning;
		}
		double delta = alpha - alpha_prev;
		// Still falling: extrapolate by 1 to tau1 times the last advance. With alpha_prev = 0,
		// alpha = 0.1 and tau1 = 9 the next trial lies between 0.2 and 1.0.
		double alpha_next = interpolate(alpha_prev, falpha_prev, fpalpha_prev, alpha, falpha, fpalpha,
						alpha + delta, alpha + tau1 * delta, order);
		if (stop_requested()) {
			*alpha_new = alpha_next;
			return GSL_SUCCESS;
		}
		alpha_prev = alpha;
		falpha_prev = falpha;
		fpalpha_prev = fpalpha;
		alpha = alpha_next;
	}
	*alpha_new = 0.0;
	return GSL_SUCCESS;

sectioning:
	// The counter runs on from the bracketing, so both phases together make at most max_trials
	// trials. Throughout, a is the end with the lower value and a known slope that falls towards
	// b.
	while (i++ < max_trials) {
		double delta = b - a;
		// The limits keep the trial off both ends, so that the interval keeps shrinking.
		alpha = interpolate(a, fa, fpa, b, fb, fpb, a + tau2 * delta, b - tau3 * delta, order);
		// When the round-off test below is going to end the search, this trial becomes the new
		// point whatever its value, so its gradient is wanted in any case.
		double falpha = trial_value(fn, alpha, (a - alpha) * fpa <= eps_roundoff, f0 + rho * alpha * fp0, fa);
		// (a - alpha) * fpa is the decrease that the slope at a predicts for this move. A slope of
		// -1e-6 over a distance of 1e-6 predicts 1e-12, which is below the tolerance.
		if ((a - alpha) * fpa <= eps_roundoff) {
			*alpha_new = alpha;
			return GSL_ENOPROG;
		}
		if (stop_requested()) {
			*alpha_new = alpha;
			return GSL_SUCCESS;
		}
		if (falpha > f0 + rho * alpha * fp0 || falpha >= fa) {
			// The trial is no improvement, so it becomes the far end, and its slope is left
			// unevaluated.
			b = alpha;
			fb = falpha;
			fpb = GSL_NAN;
		} else {
			double fpalpha = GSL_FN_FDF_EVAL_DF(fn, alpha);
			if (fabs(fpalpha) <= -sigma * fp0) {
				*alpha_new = alpha;
				return GSL_SUCCESS;
			}
			if (stop_requested()) {
				*alpha_new = alpha;
				return GSL_SUCCESS;
			}
			// The slope at alpha rises in the direction of b, so the minimum lies between the old
			// a and alpha, and the old a becomes the far end. Otherwise b stays. This has to
			// precede the assignment of a.
			if ((delta >= 0.0 && fpalpha >= 0.0) || (delta <= 0.0 && fpalpha <= 0.0)) {
				b = a;
				fb = fa;
				fpb = fpa;
			}
			a = alpha;
			fa = falpha;
			fpa = fpalpha;
		}
	}
	*alpha_new = 0.0;
	// Trials used up: a step of zero leaves the point where it was, and the direction update in
	// iterate then falls back to steepest descent.
	return GSL_SUCCESS;
}

// ---------------------------------------------------------------------------
// The minimiser type

static int vector_bfgs3_alloc(void *vstate, size_t n)
{
	vector_bfgs3_state_t *state = (vector_bfgs3_state_t *) vstate;
	gsl_vector **v[7] = { &state->p, &state->x0, &state->g0, &state->dx0, &state->dg0, &state->x_alpha,
			      &state->g_alpha };
	static const char *what[7] = { "failed to allocate space for p", "failed to allocate space for x0",
				       "failed to allocate space for g0", "failed to allocate space for dx0",
				       "failed to allocate space for dg0", "failed to allocate space for x_alpha",
				       "failed to allocate space for g_alpha" };
	for (int k = 0; k < 7; k++) {
		*v[k] = gsl_vector_calloc(n);
		if (*v[k] == NULL) {
			// Release the vectors obtained so far; GSL_ERROR then calls GSL's error handler and
			// returns the code.
			for (int j = 0; j < k; j++) {
				gsl_vector_free(*v[j]);
				*v[j] = NULL;
			}
			GSL_ERROR(what[k], GSL_ENOMEM);
		}
	}
	return GSL_SUCCESS;
}

static int vector_bfgs3_set(void *vstate, gsl_multimin_function_fdf *fdf, const gsl_vector *x, double *f,
			    gsl_vector *gradient, double step_size, double tol)
{
	vector_bfgs3_state_t *state = (vector_bfgs3_state_t *) vstate;

	state->iter = 0;
	state->step = step_size;
	state->delta_f = 0.0;
	GSL_MULTIMIN_FN_EVAL_F_DF(fdf, x, f, gradient);

	// The first direction: steepest descent, normalised.
	gsl_vector_memcpy(state->x0, x);
	gsl_vector_memcpy(state->g0, gradient);
	state->g0norm = gsl_blas_dnrm2(state->g0);
	gsl_vector_memcpy(state->p, gradient);
	// For the gradient (3, 4) the norm is 5, p becomes (-0.6, -0.8) and the slope fp0 is -5. A
	// zero gradient makes p NaN, but iterate tests g0norm and returns before using it.
	gsl_blas_dscal(-1.0 / state->g0norm, state->p);
	state->pnorm = gsl_blas_dnrm2(state->p);
	state->fp0 = -state->g0norm;

	prepare_wrapper(&state->wrap, fdf, state->x0, *f, state->g0, state->p, state->x_alpha, state->g_alpha);
	state->rho = 0.01;
	// The line-search tolerance is the slope factor: a smaller tol demands a more exact search and
	// more trials.
	state->sigma = tol;
	state->tau1 = 9.0;
	state->tau2 = 0.05;
	state->tau3 = 0.5;
	state->order = 3;
	return GSL_SUCCESS;
}

static void vector_bfgs3_free(void *vstate)
{
	vector_bfgs3_state_t *state = (vector_bfgs3_state_t *) vstate;
	gsl_vector *v[7] = { state->x_alpha, state->g_alpha, state->dg0, state->dx0, state->g0, state->x0, state->p };
	for (int k = 0; k < 7; k++) {
		if (v[k]) {
			gsl_vector_free(v[k]);
		}
	}
}

static int vector_bfgs3_restart(void *vstate)
{
	vector_bfgs3_state_t *state = (vector_bfgs3_state_t *) vstate;
	state->iter = 0;
	return GSL_SUCCESS;
}

static int vector_bfgs3_iterate(void *vstate, gsl_multimin_function_fdf *fdf, gsl_vector *x, double *f,
				gsl_vector *gradient, gsl_vector *dx)
{
	(void) fdf;
	vector_bfgs3_state_t *state = (vector_bfgs3_state_t *) vstate;
	double f0 = *f;

	// No descent is possible from here, and fp0 is a divisor further down.
	if (state->pnorm == 0.0 || state->g0norm == 0.0 || state->fp0 == 0.0) {
		gsl_vector_set_zero(dx);
		return GSL_ENOPROG;
	}

	// After a decrease the first trial step is scaled from that decrease.
	double alpha1;
	if (state->delta_f < 0.0) {
		// The floor keeps the trial step from vanishing after a tiny decrease. Example: a last
		// decrease of 0.5 with fp0 = -4 gives 2 * 0.5 / 4 = 0.25; the cap is 1, the length of p.
		double del = GSL_MAX_DBL(-state->delta_f, 10.0 * GSL_DBL_EPSILON * fabs(f0));
		alpha1 = GSL_MIN_DBL(1.0, 2.0 * del / (-state->fp0));
	} else {
		alpha1 = fabs(state->step);
	}

	double alpha = 0.0;
	int status = minimize(&state->wrap.fdf_linear, state->rho, state->sigma, state->tau1, state->tau2,
			      state->tau3, state->order, alpha1, &alpha);
	// Runs before the status is looked at, so a search ended by round-off still hands over its
	// last trial point, value and gradient.
	update_position(&state->wrap, alpha, x, f, gradient);
	// x0, g0, p and the wrapper's base stay at the old point on this return; the driver ends its
	// loop on such a status.
	if (status != GSL_SUCCESS) {
		return status;
	}
	state->delta_f = *f - f0;

	// BFGS update of the direction, in the memoryless form
	// p = g - A dx0 - B dg0.
	gsl_vector_memcpy(state->dx0, x);
	gsl_blas_daxpy(-1.0, state->x0, state->dx0);
	gsl_vector_memcpy(dx, state->dx0);
	gsl_vector_memcpy(state->dg0, gradient);
	gsl_blas_daxpy(-1.0, state->g0, state->dg0);

	double dxg, dgg, dxdg;
	gsl_blas_ddot(state->dx0, gradient, &dxg);
	gsl_blas_ddot(state->dg0, gradient, &dgg);
	gsl_blas_ddot(state->dx0, state->dg0, &dxdg);
	double dgnorm = gsl_blas_dnrm2(state->dg0);
	double A = 0.0, B = 0.0;
	// Without a usable curvature dx0.dg0 both factors stay 0 and p is the plain gradient.
	if (dxdg != 0.0) {
		B = dxg / dxdg;
		// One-dimensional check: dx0 = 1, dg0 = 2 and gradient 1 give B = 0.5 and A = -0.5, so p =
		// 1 + 0.5 - 1 = 0.5, the gradient divided by the curvature 2.
		A = -(1.0 + dgnorm * dgnorm / dxdg) * B + dgg / dxdg;
	}
	gsl_vector_memcpy(state->p, gradient);
	gsl_blas_daxpy(-A, state->dx0, state->p);
	gsl_blas_daxpy(-B, state->dg0, state->p);

	// Only now may the base move: the differences above needed the old x0 and g0.
	gsl_vector_memcpy(state->g0, gradient);
	gsl_vector_memcpy(state->x0, x);
	state->g0norm = gsl_blas_dnrm2(state->g0);

	// Normalise p and make it point downhill.
	double pg;
	double pnorm = gsl_blas_dnrm2(state->p);
	gsl_blas_ddot(state->p, gradient, &pg);
	// p was built as an ascent direction, so it is normally reversed. The sign test makes the new
	// slope fp0 zero or negative whichever way the update came out.
	double dir = (pg >= 0.0 ? -1.0 : 1.0);
	gsl_blas_dscal(dir / pnorm, state->p);
	state->pnorm = gsl_blas_dnrm2(state->p);
	gsl_blas_ddot(state->p, state->g0, &state->fp0);

	// Must follow the updates of x0, g0 and p, which the wrapper reads through its pointers.
	change_direction(&state->wrap);
	return GSL_SUCCESS;
}

static const gsl_multimin_fdfminimizer_type vector_bfgs3_type = {
	"vector_bfgs3",
	sizeof(vector_bfgs3_state_t),
	&vector_bfgs3_alloc,
	&vector_bfgs3_set,
	&vector_bfgs3_iterate,
	&vector_bfgs3_restart,
	&vector_bfgs3_free
};

const gsl_multimin_fdfminimizer_type *gsl_multimin_fdfminimizer_vector_bfgs3 = &vector_bfgs3_type;

// ---------------------------------------------------------------------------
// Adaptors and the driver of one minimisation

static int main_thread(void)
{
	// The trial record and the stop reason are plain statics without locking, so evaluations are
	// confined to thread 0.
	Pronvek_ASSERT_RETURN(Pronvek_thread_id == 0, Pronvek_ERR_INTERNAL);
	return Pronvek_SUCCESS;
}

double Pronvek_gsl_f(const gsl_vector *x, void *params)
{
	(void) params;
	if (main_thread() != Pronvek_SUCCESS) {
		// A value, not an error code: the search must not take it for an objective.
		return GSL_NAN;
	}
	size_t n = x->size;
	double *th = Calloc(n, double);
	for (size_t i = 0; i < n; i++) {
		th[i] = gsl_vector_get(x, i);
	}
	double f = GSL_NAN;
	int ierr = 0;
	// During a line-search trial the objective also gets wants_gradient and the trial record, with
	// which it can decide from a value whether the gradient will be needed.
	int rc = (trial.active ? Pronvek_domin_f_ahead(th, &f, &ierr, wants_gradient, &trial)
			       : Pronvek_domin_f(th, &f, &ierr, NULL, NULL));
	if (rc != Pronvek_SUCCESS) {
		f = GSL_NAN;
	}
	Free(th);
	return f;
}

// The gradient at x into g, with the gradient's function value in *f when f
// is not NULL.
static void gradient(const gsl_vector *x, double *f, gsl_vector *g)
{
	if (main_thread() != Pronvek_SUCCESS) {
		if (f) {
			*f = GSL_NAN;
		}
		return;
	}
	size_t n = x->size;
	double *th = Calloc(n, double);
	double *gr = Calloc(n, double);
	for (size_t i = 0; i < n; i++) {
		th[i] = gsl_vector_get(x, i);
	}
	int ierr = 0;
	double fv = GSL_NAN;
	// A NULL in place of &fv tells the objective that no function value is wanted.
	if (Pronvek_domin_gradf_intern(th, gr, (f ? &fv : NULL), &ierr) == Pronvek_SUCCESS) {
		for (size_t i = 0; i < n; i++) {
			gsl_vector_set(g, i, gr[i]);
		}
	}
	if (f) {
		*f = fv;
	}
	Free(th);
	Free(gr);
}

void Pronvek_gsl_df(const gsl_vector *x, void *params, gsl_vector *g)
{
	(void) params;
	gradient(x, NULL, g);
}

void Pronvek_gsl_fdf(const gsl_vector *x, void *params, double *f, gsl_vector *g)
{
	(void) params;
	gradient(x, f, g);
}

int Pronvek_gsl_optimize(Pronvek_ai_param_tp *ai_par)
{
	int n = Pronvek_domin_nhyper();
	double *th = Calloc(n, double);
	Pronvek_domin_current_theta(th);
	gsl_vector *x = gsl_vector_alloc(n);
	for (int i = 0; i < n; i++) {
		gsl_vector_set(x, i, th[i]);
	}

	gsl_multimin_function_fdf fn;
	fn.f = Pronvek_gsl_f;
	fn.df = Pronvek_gsl_df;
	fn.fdf = Pronvek_gsl_fdf;
	fn.n = (size_t) n;
	// No params are needed: the adaptors reach the objective through the Pronvek_domin functions.
	fn.params = NULL;

	gsl_multimin_fdfminimizer *s = gsl_multimin_fdfminimizer_alloc(gsl_multimin_fdfminimizer_vector_bfgs3, n);
	// This evaluates the starting point, so the minimum read next is valid. GSL keeps the address
	// of fn, which therefore has to live until the minimiser is freed.
	gsl_multimin_fdfminimizer_set(s, &fn, x, ai_par->gsl_step_size, ai_par->gsl_tol);
	double f_old = gsl_multimin_fdfminimizer_minimum(s);
	gsl_vector *x_old = gsl_vector_alloc(n);
	gsl_vector_memcpy(x_old, gsl_multimin_fdfminimizer_x(s));

	int iter = 0;
	int status, gtest, xtest, ftest;
	FILE *fp = ai_par->fp_log;
	do {
		iter++;
		status = gsl_multimin_fdfminimizer_iterate(s);

		// GSL's tests pass when the size is strictly below the tolerance, so a tolerance of 0
		// switches a test off.
		gtest = gsl_multimin_test_gradient(s->gradient, ai_par->gsl_epsg);
		double gnorm = gsl_blas_dnrm2(s->gradient);

		const gsl_vector *xn = gsl_multimin_fdfminimizer_x(s);
		double ss = 0.0;
		for (int i = 0; i < n; i++) {
			double dd = gsl_vector_get(xn, i) - gsl_vector_get(x_old, i);
			ss += dd * dd;
		}
		// Dividing by n makes the tolerance independent of the dimension: with n = 4 and one
		// coordinate moved by 0.02, rms is sqrt(0.0004 / 4) = 0.01.
		double rms = sqrt(ss / n);
		xtest = gsl_multimin_test_size(rms, ai_par->gsl_epsx);
		gsl_vector_memcpy(x_old, xn);

		double fnew = gsl_multimin_fdfminimizer_minimum(s);
		double df = fabs(f_old - fnew);
		ftest = gsl_multimin_test_size(df, ai_par->gsl_epsf);
		f_old = fnew;

		if (fp) {
			fprintf(fp, "Iter=%1d ", iter);
			fprintf(fp, (gtest == GSL_CONTINUE ? "|grad|=%.3g " : "|grad| = %.3g(pass) "), gnorm);
			fprintf(fp, (xtest == GSL_CONTINUE ? "|x-x.old|=%.3g " : "|x-x.old|=%.3g(pass) "), rms);
			fprintf(fp, (ftest == GSL_CONTINUE ? "|f-f.old|=%.3g " : "|f-f.old|=%.3g(pass) "), df);
			if (status != GSL_SUCCESS) {
				fprintf(fp, "Reached numerical limit!");
			}
			fprintf(fp, "\n");
		}
		if (Pronvek_request_optimiser_to_stop) {
			fprintf(stderr, "\n\n\t%s: got the message to stop the optimiser...\n\n", "Pronvek_gsl_optimize");
			break;
		}
	} while (gtest == GSL_CONTINUE && xtest == GSL_CONTINUE && ftest == GSL_CONTINUE && status == GSL_SUCCESS &&
		 iter <= 999);

	// A passed test outranks the status, so a last iteration without progress that also meets a
	// tolerance is reported as 0.
	if (gtest == GSL_SUCCESS || xtest == GSL_SUCCESS || ftest == GSL_SUCCESS || Pronvek_request_optimiser_to_stop) {
		gsl_stop_reason = 0;
	} else {
		gsl_stop_reason = (status != GSL_SUCCESS ? PRONVEK_MODE_SEARCH_NUMERICAL_LIMIT
							 : PRONVEK_MODE_SEARCH_ITERATION_LIMIT);
	}
	// xs points into the minimiser, so the values are copied out before it is freed.
	const gsl_vector *xs = gsl_multimin_fdfminimizer_x(s);
	for (int i = 0; i < n; i++) {
		th[i] = gsl_vector_get(xs, i);
	}
	// The objective is minus the log posterior, hence the change of sign.
	Pronvek_domin_set_solution(th, -gsl_multimin_fdfminimizer_minimum(s));

	gsl_multimin_fdfminimizer_free(s);
	gsl_vector_free(x);
	gsl_vector_free(x_old);
	Free(th);
	return Pronvek_SUCCESS;
}

int Pronvek_gsl_stop_reason(void)
{
	return gsl_stop_reason;
}

int Pronvek_gsl_get_results(double *theta, double *log_dens)
{
	return Pronvek_domin_get_solution(theta, log_dens);
}
