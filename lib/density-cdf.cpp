// What is reported about a density beyond its moments: the distribution and
// quantile functions (exact for the Gaussian kind, else from the tables made
// at creation), the points at which it is written out, a copy moved to another
// centre, and Kullback-Leibler distances, by quadrature on the user scale or
// in closed form between the matching Gaussians.
#include <math.h>

#include <vector>

#include <gsl/gsl_cdf.h>

#include "densityP.h"
#include "error-handler.h"
#include "timer.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Works on the density's own standardised scale, not the user scale. The public function of the
// same name without the early returns brackets this one with enter and leave, so each return here
// still reaches the leave step.
static int density_P(double *p_out, Pronvek_density_tp *density, double x)
{
	if (density->type == Pronvek_DENSITY_TYPE_GAUSSIAN) {
		*p_out = gsl_cdf_ugaussian_P((x - density->mean) / density->stdev);
		return Pronvek_SUCCESS;
	}
	if (!density->P || !density->P->spline) {
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `density->P->spline != ((void *)0)' is not TRUE");
		return Pronvek_ERR_INTERNAL;
	}

	gsl_spline *s = density->P->spline;
	// A GSL spline reports an error outside its knots, so the ends are handled first. At and
	// beyond an end knot the result is exactly 0 or 1, whatever the table holds there.
	if (x <= s->x[0]) {
		*p_out = 0.0;
	} else if (x >= s->x[s->size - 1]) {
		*p_out = 1.0;
	} else {
		*p_out = gsl_spline_eval(s, x, density->P->accel);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_density_P(double *p_out, Pronvek_density_tp *density, double x)
{
	Pronvek_ENTER_ROUTINE;
	int rc = density_P(p_out, density, x);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

static int density_Pinv(double *x_out, Pronvek_density_tp *density, double p)
{
	// Written so that a NaN fails as well. The limits themselves pass: for the Gaussian kind p = 0
	// and p = 1 give minus and plus infinity.
	Pronvek_ASSERT_RETURN(p >= 0 && p <= 1, Pronvek_ERR_PARAM);

	if (density->type == Pronvek_DENSITY_TYPE_GAUSSIAN) {
		*x_out = density->mean + density->stdev * gsl_cdf_ugaussian_Pinv(p);
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(density->Pinv, Pronvek_ERR_INTERNAL);
	Pronvek_ASSERT_RETURN(density->Pinv->spline != ((void *)0), Pronvek_ERR_INTERNAL);

	gsl_spline *s = density->Pinv->spline;
	// With first entries (0.001, -3) and (0.002, -2.8) the slope is 200, so p = 0 gives the finite
	// point -3.2.
	if (p < s->x[0]) {
		// Below the smallest tabled probability: the line through the first two entries.
		double slope = (s->y[1] - s->y[0]) / (s->x[1] - s->x[0]);
		*x_out = s->y[0] + slope * (p - s->x[0]);
	} else {
		*x_out = gsl_spline_eval(s, p, density->Pinv->accel);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_density_Pinv(double *x_out, Pronvek_density_tp *density, double p)
{
	Pronvek_ENTER_ROUTINE;
	int rc = density_Pinv(x_out, density, p);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

// The probabilities of the layout's quantiles.
static const double layout_probs[] = { 0.01, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.475, 0.5,
				       0.525, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 0.99 };
// Also the length of layout_q, whose entry i belongs to layout_probs[i].
static const int layout_nprobs = (int) (sizeof(layout_probs) / sizeof(layout_probs[0]));

// Stores the quantiles that Pronvek_density_layout_x would otherwise compute. For a kind other
// than the Gaussian this needs the Pinv table, so it must run while that table exists.
void Pronvek_density_keep_layout(Pronvek_density_tp *d)
{
	Free(d->layout_q);
	d->layout_q = Calloc(layout_nprobs, double);
	for (int i = 0; i < layout_nprobs; i++) {
		// A failed quantile is reported by the handler and leaves its point out.
		if (Pronvek_density_Pinv(&d->layout_q[i], d, layout_probs[i]) != Pronvek_SUCCESS) {
			// NAN holds the place, so the later entries keep their index; Pronvek_density_layout_x
			// skips it.
			d->layout_q[i] = NAN;
		}
	}
}

// Hands the caller a newly allocated array on the standardised scale. It has room for 23 quantiles
// and 12 fixed points, 35 in all; n_out can be smaller after failures and merging.
int Pronvek_density_layout_x(double **x_out, int *n_out, Pronvek_density_tp *density)
{
	static const double fixed[] = { -10, -8, -6, -5, -4, -3, 3, 4, 5, 6, 8, 10 };
	const int nfixed = (int) (sizeof(fixed) / sizeof(fixed[0]));

	double *x = Calloc(layout_nprobs + nfixed, double);
	int n = 0;
	for (int i = 0; i < layout_nprobs; i++) {
		if (density->layout_q) {
			if (!isnan(density->layout_q[i])) {
				x[n++] = density->layout_q[i];
			}
		} else if (Pronvek_density_Pinv(&x[n], density, layout_probs[i]) == Pronvek_SUCCESS) {
			// A failed quantile is reported by the handler and leaves its point out.
			n++;
		}
	}
	for (int i = 0; i < nfixed; i++) {
		x[n++] = fixed[i];
	}
	// The fixed points were appended behind the quantiles, so the array is out of order until this
	// sort; near-equal neighbours are then merged and n is lowered.
	qsort(x, (size_t) n, sizeof(double), Pronvek_dcmp);
	Pronvek_unique_additive(&n, x, Pronvek_eps(0.5));

	*x_out = x;
	*n_out = n;
	return Pronvek_SUCCESS;
}

// Samples the log-density at 38 of its own quantiles and builds a spline-corrected density from
// them. The standardised points stay as they are and only the centre changes, so new_mean replaces
// std_mean, which for a skewed density differs from user_mean.
int Pronvek_density_new_mean(Pronvek_density_tp **density_out, Pronvek_density_tp *density, double new_mean)
{
	static const double tails[] = { 1e-06, 1e-05, 0.0001, 0.001 };
	// Must equal the number of points filled in below: 4 lower tail, 4 upper tail and 30 central.
	const int n = 38;
	std::vector<double> z(n), ell(n);

	int m = 0;
	for (double t : tails) {
		Pronvek_CALL(Pronvek_density_Pinv(&z[m++], density, t));
	}
	for (double t : tails) {
		Pronvek_CALL(Pronvek_density_Pinv(&z[m++], density, 1.0 - t));
	}
	// The step is about 0.0327, so k = 0 gives probability 0.01 and k = 29 about 0.957.
	for (int k = 0; k < 30; k++) {
		Pronvek_CALL(Pronvek_density_Pinv(&z[m++], density, 0.01 + k * (0.98 / 30.0)));
	}
	Pronvek_CALL(Pronvek_evaluate_nlogdensity(ell.data(), z.data(), n, density));
	Pronvek_CALL(Pronvek_density_create(density_out, Pronvek_DENSITY_TYPE_SCGAUSSIAN, n, z.data(), ell.data(), 1,
					    new_mean, density->std_stdev));
	return Pronvek_SUCCESS;
}

// log of the user-scale density of d at y.
static double user_logdensity(Pronvek_density_tp *d, double y)
{
	// Changing from z to y divides the density by std_stdev, hence the subtraction: a std_stdev of
	// 2 lowers the log by 0.693.
	double v = 0.0;
	Pronvek_evaluate_logdensity(&v, d, Pronvek_density_user2std(d, y));
	return v - log(d->std_stdev);
}

// Integrand f log(f / g) at the user-scale point y, formed from logs so that no ratio of tiny
// densities is taken.
double Pronvek_evaluate_density_kld2__intern(double y, void *param)
{
	Pronvek_density_pair_tp *pair = (Pronvek_density_pair_tp *) param;
	double lf = user_logdensity(pair->f, y), lg = user_logdensity(pair->g, y);
	return exp(lf) * (lf - lg);
}

// Integrand phi log(phi / f) on the standardised scale, with the standard normal phi as the
// reference. Here param is the density itself, not a pair.
double Pronvek_evaluate_density_kld__intern(double z, void *param)
{
	double lf = 0.0, lphi = -0.9189385332046728 - 0.5 * z * z;
	Pronvek_evaluate_logdensity(&lf, (Pronvek_density_tp *) param, z);
	return exp(lphi) * (lphi - lf);
}

static int kld(double *kld_out, Pronvek_density_tp *f, Pronvek_density_tp *g)
{
	Pronvek_density_pair_tp pair = { f, g };
	gsl_function F = { Pronvek_evaluate_density_kld2__intern, (void *) &pair };
	// The range covers 8 standard deviations around both means: for means 0 and 10 with deviations
	// 1 and 2 it is [-8, 26]. A distance cannot be negative, so a result below 0 from quadrature
	// error is raised to 0.
	double a = fmin(f->user_mean - 8.0 * f->user_stdev, g->user_mean - 8.0 * g->user_stdev);
	double b = fmax(f->user_mean + 8.0 * f->user_stdev, g->user_mean + 8.0 * g->user_stdev);
	double tol = Pronvek_eps(0.5);

	*kld_out = fmax(Pronvek_density_integrate(&F, a, b, &tol), 0.0);
	return Pronvek_SUCCESS;
}

int Pronvek_kld(double *kld_out, Pronvek_density_tp *f, Pronvek_density_tp *g)
{
	Pronvek_ENTER_ROUTINE;
	int rc = kld(kld_out, f, g);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

int Pronvek_kld_sym(double *kld_out, Pronvek_density_tp *f, Pronvek_density_tp *g)
{
	double fg = 0.0, gf = 0.0;
	Pronvek_CALL(Pronvek_kld(&fg, f, g));
	Pronvek_CALL(Pronvek_kld(&gf, g, f));
	*kld_out = fmax((fg + gf) / 2.0, 0.0);
	return Pronvek_SUCCESS;
}

// Closed form that treats f and g as Gaussians with their user-scale moments; both deviations must
// be positive. Means 0 and 1 with deviations 1 and 2 give 0.693 + 2/8 - 0.5 = 0.443. A null
// density counts as distance 0.
int Pronvek_mkld(double *kld_out, Pronvek_density_tp *f, Pronvek_density_tp *g)
{
	if (!f || !g) {
		*kld_out = 0.0;
		return Pronvek_SUCCESS;
	}
	double mf = f->user_mean, sf = f->user_stdev, mg = g->user_mean, sg = g->user_stdev;
	*kld_out = log(sg / sf) + (sf * sf + gsl_pow_2(mf - mg)) / (2.0 * sg * sg) - 0.5;
	return Pronvek_SUCCESS;
}

int Pronvek_mkld_sym(double *kld_out, Pronvek_density_tp *f, Pronvek_density_tp *g)
{
	double fg = 0.0, gf = 0.0;
	// The return codes can be ignored because Pronvek_mkld has no failing path. For the moments 0,
	// 1 and 1, 2 the two directions are 0.443 and 1.307, so the result is 0.875.
	Pronvek_mkld(&fg, f, g);
	Pronvek_mkld(&gf, g, f);
	*kld_out = fmax((fg + gf) / 2.0, 0.0);
	return Pronvek_SUCCESS;
}

// Zero where x is the quantile of arg->prob, for a root finder. It is negative to the left of the
// root and positive to the right, as P increases.
double Pronvek_density_Pinv_f(double x, void *param)
{
	Pronvek_density_Pinv_arg_tp *arg = (Pronvek_density_Pinv_arg_tp *) param;
	double p = 0.0;
	Pronvek_density_P(&p, arg->density, x);
	return p - arg->prob;
}

// The slope of Pronvek_density_Pinv_f is the density at x, since prob is constant.
double Pronvek_density_Pinv_df(double x, void *param)
{
	Pronvek_density_Pinv_arg_tp *arg = (Pronvek_density_Pinv_arg_tp *) param;
	double d = 0.0;
	Pronvek_evaluate_density(&d, arg->density, x);
	return d;
}

void Pronvek_density_Pinv_fdf(double x, void *param, double *f, double *df)
{
	*f = Pronvek_density_Pinv_f(x, param);
	*df = Pronvek_density_Pinv_df(x, param);
}
