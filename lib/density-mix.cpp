// Weighted mixtures of marginal densities: the mixture sum_i w_i f_i / sum_i w_i
// as a new spline-corrected density (and, on request, the mixture of the
// components' Gaussian parts), tabulated where the components have their mass;
// the mixture evaluators; and the copy of a density as a one-component mixture.
#include <math.h>
#include <string.h>

#include <algorithm>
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

	z.clear();
	z.reserve((size_t) nghq + sizeof(offsets) / sizeof(offsets[0]) * (size_t) n);
	z.assign(xghq, xghq + nghq);
	for (int i = 0; i < n; i++) {
		for (double k : offsets) {
			double v = (c[i] + k * r[i] - m) / s;
			if (fabs(v) < 8.0) {
				z.push_back(v);
			}
		}
	}
	// The values are finite and none is -0, so any sort puts them in the
	// order Pronvek_dcmp gives.
	std::sort(z.begin(), z.end());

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

// The centres and scales around which the points of a mixture are laid out:
// the components' user-scale moments, or with gaussian_parts set their
// standardisations.
static void mixture_centres(std::vector<double> &c, std::vector<double> &r, int gaussian_parts, int n,
			    Pronvek_density_tp **densities)
{
	c.resize((size_t) n);
	r.resize((size_t) n);
	for (int i = 0; i < n; i++) {
		c[i] = (gaussian_parts ? densities[i]->std_mean : densities[i]->user_mean);
		r[i] = (gaussian_parts ? densities[i]->std_stdev : densities[i]->user_stdev);
	}
}

// The standardised points z (mixture_points around m, s) and the mixture's
// log-values ell there, shifted to maximum 0: of the components' densities,
// or with gaussian_parts set of their Gaussian parts.
static int mixture_log_points(std::vector<double> &z, std::vector<double> &ell, int gaussian_parts, int n,
			      Pronvek_density_tp **densities, double *weights, double m, double s)
{
	std::vector<double> c, r;
	mixture_centres(c, r, gaussian_parts, n, densities);
	Pronvek_CALL(mixture_points(z, n, c, r, m, s));
	std::vector<double> d(z.size());
	if (gaussian_parts) {
		for (size_t j = 0; j < z.size(); j++) {
			Pronvek_CALL(Pronvek_evaluate_gdensities(&d[j], n, densities, weights, m + s * z[j]));
		}
	} else {
		std::vector<double> y(z.size());
		for (size_t j = 0; j < z.size(); j++) {
			y[j] = m + s * z[j];
		}
		Pronvek_CALL(Pronvek_evaluate_ndensities(d.data(), n, y.data(), (int) y.size(), densities, weights));
	}
	log_shifted(ell, d);
	return Pronvek_SUCCESS;
}

// The layout form of a held kind-3 mixture d of n components: in place of
// the knots, what lays its points out (m, s, then each component's centre
// and scale) and then the correction's nknots values.
static void hold_as_layout(Pronvek_density_tp *d, int gaussian_parts, int n, Pronvek_density_tp **densities, double m,
			   double s)
{
	std::vector<double> c, r;
	mixture_centres(c, r, gaussian_parts, n, densities);
	int nk = d->nknots;
	double *p = Calloc(2 + 2 * (size_t) n + (size_t) nk, double);
	p[0] = m;
	p[1] = s;
	for (int i = 0; i < n; i++) {
		p[2 + 2 * i] = c[i];
		p[3 + 2 * i] = r[i];
	}
	memcpy(p + 2 + 2 * (size_t) n, d->knots + nk, (size_t) nk * sizeof(double));
	Free(d->knots);
	d->knots = p;
	d->nparts = n;
}

int Pronvek_density_parts_points(std::vector<double> &z, const Pronvek_density_tp *d)
{
	int n = d->nparts;
	const double *p = d->knots;
	Pronvek_ASSERT_RETURN(p && n > 0 && !d->by_parts, Pronvek_ERR_PTR);
	std::vector<double> c((size_t) n), r((size_t) n);
	for (int i = 0; i < n; i++) {
		c[i] = p[2 + 2 * i];
		r[i] = p[3 + 2 * i];
	}
	return mixture_points(z, n, c, r, p[0], p[1]);
}

// The components form: m, s, then (for the components' densities) one code
// byte a component packed into whole doubles, then for each component its
// weight, std_mean and std_stdev and the parameters its code asks for.
// Codes of a component kept by what defines it: kind 1 N(0, 1) on its own
// scale (no parameters), any kind 1 (mean, stdev), kind 2 (xi, omega, alpha).
enum { PART_STANDARD = 0, PART_NORMAL = 1, PART_SN = 2 };

static int part_nparam(int code)
{
	return (code == PART_STANDARD ? 0 : (code == PART_NORMAL ? 2 : 3));
}

static int same_bits(double a, double b)
{
	return memcmp(&a, &b, sizeof(double)) == 0;
}

// The code of component d, or -1 when it cannot be kept by definition.
static int part_code(const Pronvek_density_tp *d)
{
	if (d->type == Pronvek_DENSITY_TYPE_GAUSSIAN) {
		return (same_bits(d->mean, 0.0) && same_bits(d->stdev, 1.0) ? PART_STANDARD : PART_NORMAL);
	}
	return (d->type == Pronvek_DENSITY_TYPE_SKEWNORMAL && d->sn_param ? PART_SN : -1);
}

// A component made again from its code, standardisation and parameters p
// into the record r (whose skew-normal parameters are sn), as at its creation.
static int rebuild_part(Pronvek_density_tp *r, Pronvek_sn_param_tp *sn, int code, double std_mean, double std_stdev,
			const double *p)
{
	memset(r, 0, sizeof(*r));
	r->std_mean = std_mean;
	r->std_stdev = std_stdev;
	if (code == PART_SN) {
		r->type = Pronvek_DENSITY_TYPE_SKEWNORMAL;
		sn->xi = p[0];
		sn->omega = p[1];
		sn->alpha = p[2];
		r->sn_param = sn;
	} else {
		r->type = Pronvek_DENSITY_TYPE_GAUSSIAN;
		r->mean_gaussian = (code == PART_STANDARD ? 0.0 : p[0]);
		r->stdev_gaussian = (code == PART_STANDARD ? 1.0 : p[1]);
	}
	return Pronvek_init_density(r, 0);
}

// The parameters of component d with the given code into p.
static void part_params(double *p, int code, const Pronvek_density_tp *d)
{
	if (code == PART_SN) {
		p[0] = d->sn_param->xi;
		p[1] = d->sn_param->omega;
		p[2] = d->sn_param->alpha;
	} else if (code == PART_NORMAL) {
		p[0] = d->mean;
		p[1] = d->stdev;
	}
}

// The length in doubles of the components form of n components (their codes
// in code), or 0 when one cannot be kept by definition: each made again must
// give, to the bit, every field the mixture reads of it.
static size_t parts_length(std::vector<int> &code, int gaussian_parts, int n, Pronvek_density_tp **densities)
{
	if (gaussian_parts) {
		return 2 + 3 * (size_t) n;
	}
	code.resize((size_t) n);
	size_t len = 2 + ((size_t) n + 7) / 8;
	for (int i = 0; i < n; i++) {
		const Pronvek_density_tp *d = densities[i];
		code[i] = part_code(d);
		if (code[i] < 0) {
			return 0;
		}
		double p[3];
		part_params(p, code[i], d);
		Pronvek_density_tp r;
		Pronvek_sn_param_tp sn;
		if (rebuild_part(&r, &sn, code[i], d->std_mean, d->std_stdev, p) != Pronvek_SUCCESS ||
		    !same_bits(r.mean, d->mean) || !same_bits(r.stdev, d->stdev) || !same_bits(r.user_mean, d->user_mean) ||
		    !same_bits(r.user_stdev, d->user_stdev)) {
			return 0;
		}
		len += 3 + (size_t) part_nparam(code[i]);
	}
	return len;
}

// The components form (len doubles) of the held mixture d.
static void hold_as_parts(Pronvek_density_tp *d, const std::vector<int> &code, size_t len, int gaussian_parts, int n,
			  Pronvek_density_tp **densities, double *weights, double m, double s)
{
	double *p = Calloc(len, double);
	p[0] = m;
	p[1] = s;
	double *q = p + 2;
	if (!gaussian_parts) {
		unsigned char *codes = (unsigned char *) q;
		for (int i = 0; i < n; i++) {
			codes[i] = (unsigned char) code[i];
		}
		q += ((size_t) n + 7) / 8;
	}
	for (int i = 0; i < n; i++) {
		q[0] = weights[i];
		q[1] = densities[i]->std_mean;
		q[2] = densities[i]->std_stdev;
		q += 3;
		if (!gaussian_parts) {
			part_params(q, code[i], densities[i]);
			q += part_nparam(code[i]);
		}
	}
	Free(d->knots);
	d->knots = p;
	d->nparts = n;
	d->by_parts = (gaussian_parts ? Pronvek_DENSITY_PARTS_GAUSSIAN : Pronvek_DENSITY_PARTS_DENSITIES);
}

int Pronvek_density_parts_log_points(std::vector<double> &z, std::vector<double> &ell, const Pronvek_density_tp *d)
{
	int n = d->nparts;
	Pronvek_ASSERT_RETURN(d->knots && n > 0 && d->by_parts, Pronvek_ERR_PTR);
	int gaussian_parts = (d->by_parts == Pronvek_DENSITY_PARTS_GAUSSIAN);

	const double *q = d->knots + 2;
	const unsigned char *codes = (const unsigned char *) q;
	if (!gaussian_parts) {
		q += ((size_t) n + 7) / 8;
	}
	std::vector<Pronvek_density_tp> rec((size_t) n);
	std::vector<Pronvek_sn_param_tp> sn((size_t) n);
	std::vector<Pronvek_density_tp *> list((size_t) n);
	std::vector<double> w((size_t) n);
	for (int i = 0; i < n; i++) {
		w[i] = q[0];
		list[i] = &rec[i];
		if (gaussian_parts) {
			// The Gaussian parts read the standardisation alone.
			memset(&rec[i], 0, sizeof(rec[i]));
			rec[i].std_mean = q[1];
			rec[i].std_stdev = q[2];
			q += 3;
		} else {
			Pronvek_CALL(rebuild_part(&rec[i], &sn[i], codes[i], q[1], q[2], q + 3));
			q += 3 + part_nparam(codes[i]);
		}
	}
	return mixture_log_points(z, ell, gaussian_parts, n, list.data(), w.data(), d->knots[0], d->knots[1]);
}

// The held form of the kind-3 mixture d (as Pronvek_density_create left it:
// its knots and values) of n components: the smaller of the components form,
// where it can be had, and the layout form. The layout quantiles are kept:
// making them again takes the tables, about as dear as the correction.
static void hold_mixture(Pronvek_density_tp *d, int gaussian_parts, int n, Pronvek_density_tp **densities,
			 double *weights, double m, double s)
{
	if (d->type != Pronvek_DENSITY_TYPE_SCGAUSSIAN || !d->knots || d->nparts > 0) {
		return;
	}
	std::vector<int> code;
	size_t len = parts_length(code, gaussian_parts, n, densities);
	if (len > 0 && len <= 2 + 2 * (size_t) n + (size_t) d->nknots) {
		hold_as_parts(d, code, len, gaussian_parts, n, densities, weights, m, s);
	} else {
		hold_as_layout(d, gaussian_parts, n, densities, m, s);
	}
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
			hold_mixture(*density, 0, n, densities, weights, m, s);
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
			hold_mixture(*gdensity, 1, n, densities, weights, mg, sg);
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
