// Weighted mixtures of marginal densities: the mixture sum_i w_i f_i / sum_i w_i
// as a new spline-corrected density (and, on request, the mixture of the
// components' Gaussian parts), tabulated where the components have their mass;
// the mixture evaluators; and the copy of a density as a one-component mixture.
#include <math.h>
#include <string.h>

#include <vector>

#include "densityP.h"
#include "error-handler.h"
#include "ghq.h"
#include "timer.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Components with a weight at most this fraction of the total take no part in
// the density values.
static const double negligible_weight = 1e-12;

// The total weight W and the summed weight of the components that take part.
static void mixture_weights(double *W, double *W_used, double *tau, int n, const double *weights)
{
	*W = 0.0;
	for (int i = 0; i < n; i++) {
		*W += weights[i];
	}
	*tau = negligible_weight * *W;
	*W_used = 0.0;
	for (int i = 0; i < n; i++) {
		if (weights[i] > *tau) {
			*W_used += weights[i];
		}
	}
}

int Pronvek_evaluate_ndensities(double *dens, int n, double *y, int nx, Pronvek_density_tp **densities, double *weights)
{
	double W, W_used, tau;
	mixture_weights(&W, &W_used, &tau, n, weights);
	Pronvek_ASSERT_RETURN(W_used > 0.0, Pronvek_ERR_PARAM);

	// Work area: standardised points, component values, the running sum.
	std::vector<double> work(3 * (size_t) nx, 0.0);
	double *z = work.data(), *val = z + nx, *sum = val + nx;
	for (int i = 0; i < n; i++) {
		if (!(weights[i] > tau)) {
			continue;
		}
		Pronvek_density_tp *d = densities[i];
		for (int j = 0; j < nx; j++) {
			z[j] = Pronvek_density_user2std(d, y[j]);
		}
		Pronvek_CALL(Pronvek_evaluate_ndensity(val, z, nx, d));
		for (int j = 0; j < nx; j++) {
			sum[j] += weights[i] * val[j] / d->std_stdev;
		}
	}
	for (int j = 0; j < nx; j++) {
		dens[j] = sum[j] / W_used;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_evaluate_densities(double *dens, int n, Pronvek_density_tp **densities, double *weights, double y)
{
	return Pronvek_evaluate_ndensities(dens, n, &y, 1, densities, weights);
}

int Pronvek_evaluate_gdensities(double *dens, int n, Pronvek_density_tp **densities, double *weights, double y)
{
	double W, W_used, tau;
	mixture_weights(&W, &W_used, &tau, n, weights);
	Pronvek_ASSERT_RETURN(W_used > 0.0, Pronvek_ERR_PARAM);

	double sum = 0.0;
	for (int i = 0; i < n; i++) {
		if (weights[i] > tau) {
			double u = (y - densities[i]->std_mean) / densities[i]->std_stdev;
			sum += weights[i] * exp(-0.5 * u * u) / densities[i]->std_stdev;
		}
	}
	*dens = sum / W_used;
	return Pronvek_SUCCESS;
}

// Standardised points of a mixture with mean m and spread s: the 30
// Gauss-Hermite abscissas, then, for each component with centre c_i and scale
// r_i, (c_i + k r_i - m) / s for the offsets k below when inside |z| < 8;
// sorted, and merged within eps^(1/4) when more than 2 points remain.
static int mixture_points(std::vector<double> &z, int n, const std::vector<double> &c, const std::vector<double> &r,
			  double m, double s)
{
	static const double offsets[] = { 0, 0.1, -0.1, 0.25, -0.25, 0.5, -0.5, 0.75, -0.75, 1, -1 };
	const int nghq = 30;
	double *xghq = NULL;
	Pronvek_CALL(Pronvek_ghq_abscissas(&xghq, nghq));

	z.assign(xghq, xghq + nghq);
	for (int i = 0; i < n; i++) {
		for (double k : offsets) {
			double v = (c[i] + k * r[i] - m) / s;
			if (fabs(v) < 8.0) {
				z.push_back(v);
			}
		}
	}
	qsort(z.data(), z.size(), sizeof(double), Pronvek_dcmp);

	std::vector<double> merged(z);
	int nm = (int) merged.size();
	Pronvek_unique_additive(&nm, merged.data(), Pronvek_eps(0.25));
	if (nm > 2) {
		merged.resize((size_t) nm);
		z.swap(merged);
	}
	return Pronvek_SUCCESS;
}

// Log of the values d[i] (the lowest float where d[i] is not positive), shifted to maximum 0.
static void log_shifted(std::vector<double> &ell, const std::vector<double> &d)
{
	ell.resize(d.size());
	for (size_t i = 0; i < d.size(); i++) {
		ell[i] = (d[i] > 0.0 ? log(d[i]) : -3.4028234663852886e+38);
	}
	Pronvek_adjust_vector(ell.data(), (int) ell.size());
}

// The standardised points z (mixture_points around m, s) and the mixture's
// log-values ell there, shifted to maximum 0: of the components' densities,
// or with gaussian_parts set of their Gaussian parts.
static int mixture_log_points(std::vector<double> &z, std::vector<double> &ell, int gaussian_parts, int n,
			      Pronvek_density_tp **densities, const double *weights, double m, double s)
{
	std::vector<double> c(n), r(n);
	for (int i = 0; i < n; i++) {
		c[i] = (gaussian_parts ? densities[i]->std_mean : densities[i]->user_mean);
		r[i] = (gaussian_parts ? densities[i]->std_stdev : densities[i]->user_stdev);
	}
	Pronvek_CALL(mixture_points(z, n, c, r, m, s));
	std::vector<double> d(z.size());
	double *w = (double *) weights;
	if (gaussian_parts) {
		for (size_t j = 0; j < z.size(); j++) {
			Pronvek_CALL(Pronvek_evaluate_gdensities(&d[j], n, densities, w, m + s * z[j]));
		}
	} else {
		std::vector<double> y(z.size());
		for (size_t j = 0; j < z.size(); j++) {
			y[j] = m + s * z[j];
		}
		Pronvek_CALL(Pronvek_evaluate_ndensities(d.data(), n, y.data(), (int) y.size(), densities, w));
	}
	log_shifted(ell, d);
	return Pronvek_SUCCESS;
}

// The parts of a held mixture: a header (what is mixed, 1 for the densities
// and 2 for their Gaussian parts; the centre m; the spread s), then per
// component its weight, user-scale mean and stdev, std_mean, std_stdev, kind
// and the kind's parameters (kind 1: mean, stdev; kind 2: xi, omega, alpha).
enum { PARTS_HEAD = 3, PARTS_STRIDE = 9 };

// A held kind-3 mixture d keeps its parts in place of its knots when every
// component is of kind 1 or 2 (any kind for the Gaussian parts, which read
// the standardisation alone).
static void hold_as_parts(Pronvek_density_tp *d, int gaussian_parts, int n, Pronvek_density_tp **densities,
			  const double *weights, double m, double s)
{
	if (d->type != Pronvek_DENSITY_TYPE_SCGAUSSIAN || !d->knots) {
		return;
	}
	for (int i = 0; i < n && !gaussian_parts; i++) {
		int kind = densities[i]->type;
		if (kind != Pronvek_DENSITY_TYPE_GAUSSIAN && (kind != Pronvek_DENSITY_TYPE_SKEWNORMAL || !densities[i]->sn_param)) {
			return;
		}
	}
	double *p = Calloc(PARTS_HEAD + (size_t) PARTS_STRIDE * n, double);
	p[0] = (gaussian_parts ? 2.0 : 1.0);
	p[1] = m;
	p[2] = s;
	for (int i = 0; i < n; i++) {
		const Pronvek_density_tp *c = densities[i];
		double *q = p + PARTS_HEAD + (size_t) PARTS_STRIDE * i;
		q[0] = weights[i];
		q[1] = c->user_mean;
		q[2] = c->user_stdev;
		q[3] = c->std_mean;
		q[4] = c->std_stdev;
		q[5] = c->type;
		if (c->type == Pronvek_DENSITY_TYPE_GAUSSIAN) {
			q[6] = c->mean;
			q[7] = c->stdev;
		} else if (c->type == Pronvek_DENSITY_TYPE_SKEWNORMAL && c->sn_param) {
			q[6] = c->sn_param->xi;
			q[7] = c->sn_param->omega;
			q[8] = c->sn_param->alpha;
		}
	}
	Free(d->knots);
	d->nknots = 0;
	d->parts = p;
	d->nparts = n;
}

int Pronvek_density_parts_points(std::vector<double> &z, std::vector<double> &ell, const Pronvek_density_tp *d)
{
	int n = d->nparts;
	const double *p = d->parts;
	Pronvek_ASSERT_RETURN(p && n > 0, Pronvek_ERR_PTR);
	// The components as records with the fields the mixture reads.
	std::vector<Pronvek_density_tp> rec((size_t) n);
	std::vector<Pronvek_sn_param_tp> sn((size_t) n);
	std::vector<Pronvek_density_tp *> comp((size_t) n);
	std::vector<double> w((size_t) n);
	for (int i = 0; i < n; i++) {
		const double *q = p + PARTS_HEAD + (size_t) PARTS_STRIDE * i;
		Pronvek_density_tp *c = &rec[(size_t) i];
		memset(c, 0, sizeof(*c));
		w[(size_t) i] = q[0];
		c->user_mean = q[1];
		c->user_stdev = q[2];
		c->std_mean = q[3];
		c->std_stdev = q[4];
		c->type = (int) q[5];
		if (c->type == Pronvek_DENSITY_TYPE_GAUSSIAN) {
			c->mean = q[6];
			c->stdev = q[7];
		} else if (c->type == Pronvek_DENSITY_TYPE_SKEWNORMAL) {
			sn[(size_t) i] = Pronvek_sn_param_tp { q[6], q[7], q[8] };
			c->sn_param = &sn[(size_t) i];
		}
		comp[(size_t) i] = c;
	}
	return mixture_log_points(z, ell, p[0] == 2.0, n, comp.data(), w.data(), p[1], p[2]);
}

static int density_combine(Pronvek_density_tp **density, Pronvek_density_tp **gdensity, int n,
			   Pronvek_density_tp **densities, double *weights, int lookup_tables)
{
	if (density) {
		*density = NULL;
	}
	if (gdensity) {
		*gdensity = NULL;
	}
	if (n == 0) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(n > 0 && densities && weights, Pronvek_ERR_ARG);

	double W = 0.0, m1 = 0.0, m2 = 0.0, g1 = 0.0, g2 = 0.0;
	for (int i = 0; i < n; i++) {
		Pronvek_density_tp *d = densities[i];
		double mu = d->user_mean, sigma = d->user_stdev, a = d->std_mean, b = d->std_stdev;
		W += weights[i];
		m1 += weights[i] * mu;
		m2 += weights[i] * (sigma * sigma + mu * mu);
		g1 += weights[i] * a;
		g2 += weights[i] * (b * b + a * a);
	}
	// A zero total weight or a mixture without spread has no standardised scale.
	Pronvek_ASSERT_RETURN(W > 0.0 && isfinite(W), Pronvek_ERR_PARAM);
	double m = m1 / W, s = sqrt(fmax(m2 / W - m * m, 0.0));
	double mg = g1 / W, sg = sqrt(fmax(g2 / W - mg * mg, 0.0));
	if (density) {
		Pronvek_ASSERT_RETURN(s > 0.0 && isfinite(s) && isfinite(m), Pronvek_ERR_PARAM);
	}
	if (gdensity) {
		Pronvek_ASSERT_RETURN(sg > 0.0 && isfinite(sg) && isfinite(mg), Pronvek_ERR_PARAM);
	}

	int held = (lookup_tables == Pronvek_DENSITY_HELD);
	std::vector<double> z, ell;
	if (density) {
		Pronvek_CALL(mixture_log_points(z, ell, 0, n, densities, weights, m, s));
		Pronvek_CALL(Pronvek_density_create(density, Pronvek_DENSITY_TYPE_SCGAUSSIAN, (int) z.size(), z.data(),
						    ell.data(), lookup_tables, m, s));
		if (held) {
			hold_as_parts(*density, 0, n, densities, weights, m, s);
		}
	}
	if (gdensity) {
		int rc = mixture_log_points(z, ell, 1, n, densities, weights, mg, sg);
		if (rc == Pronvek_SUCCESS) {
			rc = Pronvek_density_create(gdensity, Pronvek_DENSITY_TYPE_SCGAUSSIAN, (int) z.size(), z.data(),
						    ell.data(), lookup_tables, mg, sg);
		}
		if (rc != Pronvek_SUCCESS) {
			// Nothing half-made is handed out.
			if (density) {
				Pronvek_free_density(*density);
				*density = NULL;
			}
			Pronvek_ERROR(rc);
			return rc;
		}
		if (held) {
			hold_as_parts(*gdensity, 1, n, densities, weights, mg, sg);
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_density_combine(Pronvek_density_tp **density, Pronvek_density_tp **gdensity, int n,
			    Pronvek_density_tp **densities, double *weights)
{
	return Pronvek_density_combine_tables(density, gdensity, n, densities, weights, 1);
}

int Pronvek_density_combine_tables(Pronvek_density_tp **density, Pronvek_density_tp **gdensity, int n,
				   Pronvek_density_tp **densities, double *weights, int lookup_tables)
{
	Pronvek_ENTER_ROUTINE;
	int rc = density_combine(density, gdensity, n, densities, weights, lookup_tables);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

int Pronvek_density_duplicate(Pronvek_density_tp **density_out, Pronvek_density_tp *density)
{
	double one = 1.0;
	Pronvek_CALL(Pronvek_density_combine(density_out, NULL, 1, &density, &one));
	(*density_out)->flags = density->flags;
	return Pronvek_SUCCESS;
}
