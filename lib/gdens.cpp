// Univariate adaptive density approximations: piecewise log-linear (type 1)
// and piecewise log-quadratic (type 2) interpolation of a log-density on a
// bounded interval, closed-form cell probabilities (the log-quadratic ones
// through differences of erf and erfi), exact sampling and evaluation.
//
// The record owns its cell array; the only other state is one cache per
// thread of standard-normal cut points.
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_sf_erf.h>

#include "error-handler.h"
#include "gdens.h"
#include "lapack-interface.h"
#include "random.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const double flt_eps = 1.1920928955078125e-07;
static const double two_over_sqrt_pi = 1.1283791670955126;
static const double log_two_over_sqrt_pi = 0.1207822376352452;

// Zero tests treat NaN as zero.
static inline int is_zero(double v)
{
	return v == 0.0 || isnan(v);
}

// log|exp(z) - 1| without overflow for large z.
static double log_abs_expm1(double z)
{
	return (z > 700.0 ? z + log1p(-exp(-z)) : log(fabs(expm1(z))));
}

// The fraction t of [0, 1] below which a density proportional to exp(z u)
// has half its mass: log((exp(z) + 1) / 2) / z, evaluated without overflow.
static double median_fraction(double z)
{
	return (z > 0.0 ? (z + log1p(exp(-z)) - M_LN2) / z : (log1p(exp(z)) - M_LN2) / z);
}

static Pronvek_gdens_tp *new_record(int type, double xa, double xb, int n, int capacity)
{
	Pronvek_gdens_tp *g = Calloc(1, Pronvek_gdens_tp);
	g->type = type;
	g->xmin = std::min(xa, xb);
	g->xmax = std::max(xa, xb);
	g->n = n;
	g->elm = Calloc(capacity, Pronvek_gdens_Elm_tp);
	return g;
}

// Subtract the largest lmass, then the log of the sum, and sort by decreasing lmass.
static void normalise_and_sort(Pronvek_gdens_tp *g)
{
	double mx = -INFINITY;
	for (int i = 0; i < g->n; i++) {
		mx = std::max(mx, g->elm[i].lmass);
	}
	double s = 0.0;
	for (int i = 0; i < g->n; i++) {
		g->elm[i].lmass -= mx;
		s += exp(g->elm[i].lmass);
	}
	double ls = log(s);
	for (int i = 0; i < g->n; i++) {
		g->elm[i].lmass -= ls;
	}
	qsort(g->elm, (size_t) g->n, sizeof(Pronvek_gdens_Elm_tp), Pronvek_gdens_ElmCompare);
}

int Pronvek_gdens_ElmCompare(const void *p, const void *q)
{
	double a = ((const Pronvek_gdens_Elm_tp *) p)->lmass, b = ((const Pronvek_gdens_Elm_tp *) q)->lmass;
	return (a > b ? -1 : (a < b ? 1 : 0));
}

// ---------------------------------------------------------------------------
// Type 1

int Pronvek_gdens_1Update(Pronvek_gdens_tp *g)
{
	if (g->n == 0) {
		return Pronvek_SUCCESS;
	}
	double h = -INFINITY;
	for (int i = 0; i < g->n; i++) {
		h = std::max(h, std::max(g->elm[i].ld_left, g->elm[i].ld_right));
	}
	for (int i = 0; i < g->n; i++) {
		Pronvek_gdens_Elm_tp *e = &g->elm[i];
		e->coef1 = (e->ld_right - e->ld_left) / e->dx;
		double lw = log(e->dx);
		if (!is_zero(e->coef1)) {
			// log of (exp(dx coef1) - 1) / coef1, both factors of one sign
			double z = e->dx * e->coef1;
			if (expm1(z) != 0.0 && !isnan(z)) {
				lw = log_abs_expm1(z) - log(fabs(e->coef1));
			}
		}
		e->lmass = lw + e->ld_left - h;
	}
	normalise_and_sort(g);
	return Pronvek_SUCCESS;
}

Pronvek_gdens_tp *Pronvek_gdens_1Init(double xa, double xb, int nmax, int n, Pronvek_gdens_func_tp *f, void *arg)
{
	if (n < 1) {
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `n >= 1' is not TRUE");
		return NULL;
	}
	int n0 = std::max(2, n);
	Pronvek_gdens_tp *g = new_record(1, xa, xb, n0, std::max(n0, nmax) + 1);
	double w = (g->xmax - g->xmin) / n0;
	for (int i = 0; i < n0; i++) {
		g->elm[i].x = g->xmin + i * w;
		g->elm[i].dx = w;
		g->elm[i].ld_left = f(g->elm[i].x, arg);
	}
	for (int i = 0; i < n0 - 1; i++) {
		g->elm[i].ld_right = g->elm[i + 1].ld_left;
	}
	g->elm[n0 - 1].ld_right = f(g->elm[n0 - 1].x + g->elm[n0 - 1].dx, arg);
	Pronvek_gdens_1Update(g);

	for (int it = 0; it < nmax - n; it++) {
		Pronvek_gdens_Elm_tp *c0 = &g->elm[0];
		double s = c0->coef1, x0 = c0->x, w0 = c0->dx;
		double t = (fabs(s) < flt_eps ? 0.5 : median_fraction(s * w0));
		double v = f(x0 + t * w0, arg);
		Pronvek_gdens_Elm_tp *e = &g->elm[g->n];
		e->x = x0 + t * w0;
		e->dx = (1.0 - t) * w0;
		e->ld_left = v;
		e->ld_right = c0->ld_right;
		c0->ld_right = v;
		c0->dx = t * w0;
		g->n++;
		Pronvek_gdens_1Update(g);
	}
	return g;
}

// ---------------------------------------------------------------------------
// Type 2

// The interior point of a cell whose ends are set: the median of the
// log-linear density through the ends, or the plain midpoint when that split
// is degenerate. The callback is asked at the point in either case: equal end
// values (a cell centred on a mode) say nothing about the curvature between.
static void interior_point(Pronvek_gdens_Elm_tp *e, Pronvek_gdens_func_tp *f, void *arg)
{
	double L = e->x_right - e->x_left, d = e->ld_right - e->ld_left;
	double t = (is_zero(d) ? 0.5 : log((exp(d) + 1.0) / 2.0) / d);
	if (t == 0.5 || t < flt_eps || 1.0 - t < flt_eps || isnan(t)) {
		t = 0.5;
	}
	e->x_mid = e->x_left + t * L;
	e->ld_mid = f(e->x_mid, arg);
}

int Pronvek_gdens_2Update(Pronvek_gdens_tp *g)
{
	if (g->n == 0) {
		return Pronvek_SUCCESS;
	}
	for (int i = 0; i < g->n; i++) {
		Pronvek_gdens_Elm_tp *e = &g->elm[i];
		e->coef0 = e->ld_left;
		double h1 = e->x_mid - e->x_left, h2 = e->x_right - e->x_left;
		double dm = e->ld_mid - e->ld_left, dr = e->ld_right - e->ld_left;
		double den = h1 * h2 * (h2 - h1);
		e->coef1 = (dm * h2 * h2 - dr * h1 * h1) / den;
		e->coef2 = (dr * h1 - dm * h2) / den;

		double L = h2, c1 = e->coef1, c2 = e->coef2;
		if (is_zero(c2) && is_zero(c1)) {
			e->lint = log(L);
		} else if (is_zero(c2)) {
			double z = L * c1;
			e->lint = (fabs(z) > flt_eps ? log_abs_expm1(z) : log(fabs(z))) - log(fabs(c1));
		} else if (c2 > 0.0) {
			double s = sqrt(c2), k = c1 / (2.0 * s);
			e->lint = Pronvek_lerfi_diff(L * s + k, k) - c1 * c1 / (4.0 * c2) + log(1.0 / (s * two_over_sqrt_pi));
		} else {
			double s = sqrt(-c2), k = c1 / (2.0 * s);
			e->lint = Pronvek_lerf_diff(L * s - k, -k) - c1 * c1 / (4.0 * c2) + log(1.0 / (s * two_over_sqrt_pi));
		}
		if (isinf(e->lint)) {
			e->coef1 = e->coef2 = e->lint = 0.0;
			e->coef0 = e->ld_left = e->ld_right = e->ld_mid = e->lmass = -FLT_MAX;
		} else {
			e->lmass = e->lint + e->coef0;
		}
	}
	normalise_and_sort(g);
	return Pronvek_SUCCESS;
}

Pronvek_gdens_tp *Pronvek_gdens_2Init(double xa, double xb, int nmax, int n, Pronvek_gdens_func_tp *f, void *arg)
{
	if (n < 1) {
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `n >= 1' is not TRUE");
		return NULL;
	}
	Pronvek_gdens_tp *g = new_record(2, xa, xb, n, std::max(n, nmax) + 1);
	double w = (g->xmax - g->xmin) / n;
	for (int i = 0; i < n; i++) {
		Pronvek_gdens_Elm_tp *e = &g->elm[i];
		e->x_left = g->xmin + i * w;
		e->x_right = (i == n - 1 ? g->xmax : e->x_left + w);
		e->ld_left = (i == 0 ? f(e->x_left, arg) : g->elm[i - 1].ld_right);
		e->ld_right = f(e->x_right, arg);
		interior_point(e, f, arg);
	}
	Pronvek_gdens_2Update(g);

	for (int it = 0; it < std::max(n, nmax) - n; it++) {
		Pronvek_gdens_Elm_tp *c0 = &g->elm[0], *e = &g->elm[g->n];
		e->x_left = c0->x_mid;
		e->ld_left = c0->ld_mid;
		e->x_right = c0->x_right;
		e->ld_right = c0->ld_right;
		interior_point(e, f, arg);
		c0->x_right = c0->x_mid;
		c0->ld_right = c0->ld_mid;
		interior_point(c0, f, arg);
		g->n++;
		Pronvek_gdens_2Update(g);
	}
	return g;
}

Pronvek_gdens_tp *Pronvek_gdens_2InitNew(double fac, double mean, double stdev, int n, Pronvek_gdens_func_tp *f, void *arg)
{
	if (n < 1) {
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `n >= 1' is not TRUE");
		return NULL;
	}
	fac = fabs(fac);
	Pronvek_gdens_tp *g = new_record(2, mean - fac * stdev, mean + fac * stdev, n, n + 1);
	const double *cut = Pronvek_cut_points(fac, n);
	for (int i = 0; i < n; i++) {
		Pronvek_gdens_Elm_tp *e = &g->elm[i];
		e->x_left = mean + cut[i] * stdev;
		e->x_right = e->x_left + (cut[i + 1] - cut[i]) * stdev;
		e->ld_left = (i == 0 ? f(e->x_left, arg) : g->elm[i - 1].ld_right);
		e->ld_right = f(e->x_right, arg);
		interior_point(e, f, arg);
	}
	Pronvek_gdens_2Update(g);
	return g;
}

Pronvek_gdens_tp *Pronvek_gdens_InitNew(double fac, double mean, double stdev, int n, Pronvek_gdens_func_tp *f, void *arg)
{
	return Pronvek_gdens_2InitNew(fac, mean, stdev, n, f, arg);
}

Pronvek_gdens_tp *Pronvek_gdens_Init(double xa, double xb, int nmax, int n, int type, Pronvek_gdens_func_tp *f, void *arg)
{
	if (type == 1) {
		return Pronvek_gdens_1Init(xa, xb, nmax, n, f, arg);
	}
	if (type == 2) {
		return Pronvek_gdens_2Init(xa, xb, nmax, n, f, arg);
	}
	Pronvek_ERROR(Pronvek_ERR_PARAM);
	return NULL;
}

int Pronvek_gdens_Free(Pronvek_gdens_tp *g)
{
	if (g) {
		Free(g->elm);
		Free(g);
	}
	return Pronvek_SUCCESS;
}

// ---------------------------------------------------------------------------
// Evaluation and sampling

// The cell of a draw: the first whose running sum of probabilities (in stored
// order) exceeds a uniform number, the last cell when none does.
static int cell_by_mass(const Pronvek_gdens_tp *g)
{
	double u = Pronvek_uniform(), cum = 0.0;
	for (int i = 0; i < g->n - 1; i++) {
		cum += exp(g->elm[i].lmass);
		if (cum > u) {
			return i;
		}
	}
	return g->n - 1;
}

// The cell of a point already clamped into [xmin, xmax]: the first with
// lo <= x < hi; else the one nearest to x (the cell closed at xmax, or across
// a rounding gap between neighbouring ends).
template <typename Lo, typename Hi> static int cell_of_point(const Pronvek_gdens_tp *g, double x, Lo lo, Hi hi)
{
	int best = g->n - 1;
	double best_dist = INFINITY;
	for (int i = 0; i < g->n; i++) {
		double a = lo(g->elm[i]), b = hi(g->elm[i]);
		if (a <= x && x < b) {
			return i;
		}
		double dist = (x < a ? a - x : x - b);
		if (dist < best_dist) {
			best_dist = dist;
			best = i;
		}
	}
	return best;
}

static double clamp(const Pronvek_gdens_tp *g, double x)
{
	return std::min(std::max(x, g->xmin), g->xmax);
}

int Pronvek_gdens_1Eval(Pronvek_gdens_tp *g, double *x, double *ldens, int sample)
{
	int ic;
	if (sample) {
		ic = cell_by_mass(g);
		const Pronvek_gdens_Elm_tp *e = &g->elm[ic];
		double u2 = Pronvek_uniform(), z = e->coef1 * e->dx;
		if (is_zero(e->coef1)) {
			*x = e->x + u2 * e->dx;
		} else if (z > 700.0) {
			*x = e->x + e->dx + log(u2 + (1.0 - u2) * exp(-z)) / e->coef1;
		} else {
			*x = e->x + log(exp(z) * u2 + (1.0 - u2)) / e->coef1;
		}
	}
	if (*x < g->xmin || *x > g->xmax) {
		Pronvek_notice(stdout, "\nPronvek_gdens_1: x=%f is not in [%f,%f], truncate!\n", *x, g->xmin, g->xmax);
	}
	double xx = clamp(g, *x);
	if (!sample) {
		ic = cell_of_point(
		    g, xx, [](const Pronvek_gdens_Elm_tp &e) { return e.x; },
		    [](const Pronvek_gdens_Elm_tp &e) { return e.x + e.dx; });
	}

	const Pronvek_gdens_Elm_tp *e = &g->elm[ic];
	double z = e->coef1 * e->dx;
	if (is_zero(e->coef1) || expm1(z) == 0.0) {
		*ldens = e->lmass - log(e->dx);
	} else {
		// log of coef1 exp((xx - x) coef1) / (exp(coef1 dx) - 1)
		*ldens = log(fabs(e->coef1)) + (xx - e->x) * e->coef1 - log_abs_expm1(z) + e->lmass;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_gdens_2Eval(Pronvek_gdens_tp *g, double *x, double *ldens, int sample)
{
	int ic;
	if (sample) {
		ic = cell_by_mass(g);
		const Pronvek_gdens_Elm_tp *e = &g->elm[ic];
		double L = e->x_right - e->x_left, M;
		if (e->coef2 < 0.0) {
			double ts = std::min(std::max(-e->coef1 / (2.0 * e->coef2), 0.0), L);
			M = e->coef1 * ts + e->coef2 * ts * ts;
		} else {
			M = std::max(e->ld_left, e->ld_right) - e->coef0;
		}
		double t, u;
		do {
			t = Pronvek_uniform() * L;
			u = Pronvek_uniform();
		} while (exp(e->coef2 * t * t + e->coef1 * t - M) < u);
		*x = e->x_left + t;
	}
	double xx = clamp(g, *x);
	if (!sample) {
		ic = cell_of_point(
		    g, xx, [](const Pronvek_gdens_Elm_tp &e) { return e.x_left; },
		    [](const Pronvek_gdens_Elm_tp &e) { return e.x_right; });
	}
	const Pronvek_gdens_Elm_tp *e = &g->elm[ic];
	double t = xx - e->x_left;
	*ldens = e->lmass + e->coef1 * t + e->coef2 * t * t - e->lint;
	return Pronvek_SUCCESS;
}

int Pronvek_gdens_Eval(Pronvek_gdens_tp *g, double *x, double *ldens, int sample)
{
	return (g->type == 1 ? Pronvek_gdens_1Eval(g, x, ldens, sample) : Pronvek_gdens_2Eval(g, x, ldens, sample));
}

int Pronvek_gdens_Sample(Pronvek_gdens_tp *g, double *x, double *ldens)
{
	return Pronvek_gdens_Eval(g, x, ldens, 1);
}

int Pronvek_gdens_LDens(Pronvek_gdens_tp *g, double *x, double *ldens)
{
	return Pronvek_gdens_Eval(g, x, ldens, 0);
}

int Pronvek_gdens_1Sample(Pronvek_gdens_tp *g, double *x, double *ldens)
{
	return Pronvek_gdens_1Eval(g, x, ldens, 1);
}

int Pronvek_gdens_2Sample(Pronvek_gdens_tp *g, double *x, double *ldens)
{
	return Pronvek_gdens_2Eval(g, x, ldens, 1);
}

int Pronvek_gdens_1LDens(Pronvek_gdens_tp *g, double *x, double *ldens)
{
	return Pronvek_gdens_1Eval(g, x, ldens, 0);
}

int Pronvek_gdens_2LDens(Pronvek_gdens_tp *g, double *x, double *ldens)
{
	return Pronvek_gdens_2Eval(g, x, ldens, 0);
}

// ---------------------------------------------------------------------------
// Cut points and error functions

namespace {
struct cut_cache {
	double fac = 0.0;
	int n = 0;
	bool made = false;
	std::vector<double> cut;
};
}

static thread_local cut_cache cut_points_cache;

const double *Pronvek_cut_points(double fac, int n)
{
	cut_cache &c = cut_points_cache;
	if (fac == c.fac && n == c.n) {
		return (c.made ? c.cut.data() : NULL);
	}
	if (n < 0) {
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `n >= 0' is not TRUE");
		return NULL;
	}
	c.fac = fac;
	c.n = n;
	c.made = true;
	c.cut.assign((size_t) n + 1, 0.0);
	double p = 1.0 - gsl_cdf_ugaussian_P(fac);
	for (int i = 1; i < n; i++) {
		c.cut[i] = gsl_cdf_ugaussian_Pinv(p + ((double) i / n) * (1.0 - 2.0 * p));
	}
	c.cut[0] = -fac;
	c.cut[n] = fac;
	return c.cut.data();
}

double Pronvek_erfi(double x)
{
	return erfi_(&x);
}

// log int_m^M exp(-t^2) dt * 2/sqrt(pi) for 0 < m < M, to first order about m.
static double lerf_tail(double m, double M)
{
	return log(-expm1(-2.0 * m * (M - m)) / (2.0 * m)) - m * m + log_two_over_sqrt_pi;
}

// log erfi(x) for x >= 0, to first order about x when x is large.
static double lerfi_one(double x)
{
	return (x < 25.0 ? log(Pronvek_erfi(x)) : x * x - log(2.0 * x) + log_two_over_sqrt_pi);
}

// The differences of same-signed arguments go through erfc so that the
// tails keep their relative accuracy; the asymptotic forms expand about the
// end where the integrand is largest (for negative erf and positive erfi
// arguments by the odd symmetry of both functions).
double Pronvek_lerf_diff(double a, double b)
{
	if (a == b) {
		return -DBL_MAX;
	}
	if (a > 0.0 && b < 0.0) {
		return log(gsl_sf_erf(a) - gsl_sf_erf(b));
	}
	if (a <= 0.0 && b <= 0.0) {
		double t = -a;
		a = -b;
		b = t;
	}
	if (fabs(a) < 5.0 || fabs(b) < 5.0) {
		return log(gsl_sf_erfc(std::min(a, b)) - gsl_sf_erfc(std::max(a, b)));
	}
	return lerf_tail(std::min(a, b), std::max(a, b));
}

double Pronvek_lerfi_diff(double a, double b)
{
	if (a == b) {
		return -DBL_MAX;
	}
	if (fabs(a) < 25.0 && fabs(b) < 25.0) {
		return log(Pronvek_erfi(a) - Pronvek_erfi(b));
	}
	if (a > 0.0 && b < 0.0) {
		double la = lerfi_one(a), lb = lerfi_one(-b), mx = std::max(la, lb);
		return mx + log(exp(la - mx) + exp(lb - mx));
	}
	if (a >= 0.0 && b >= 0.0) {
		double t = -a;
		a = -b;
		b = t;
	}
	double m = std::min(a, b), M = std::max(a, b);
	return log(-expm1(2.0 * m * (M - m)) / (-2.0 * m)) + m * m + log_two_over_sqrt_pi;
}
