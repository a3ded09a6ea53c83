// Globally adaptive cubature: a max-heap of regions ordered by their error
// estimates, a 15-point Gauss-Kronrod rule for one dimension and the degree-7
// Genz-Malik rule with its embedded degree-5 rule for 2 to 31 dimensions.
//
// Owns, within one call only, the rule with its work area, the heap and its
// regions; all of them come from the plain system allocator, and a refused
// allocation ends the subdivision instead of the program.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cubature.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A box: dim centres followed by dim half-widths, and its volume.
typedef struct {
	unsigned dim;
	double *data;
	double vol;
} hypercube;

typedef struct {
	hypercube h;
	unsigned splitDim;
	double val;
	double err;
} region;

typedef struct rule_s rule;
struct rule_s {
	unsigned dim;
	unsigned num_points;					       // evaluations of one application
	void (*evalError)(rule *r, adapt_integrand_tp f, void *fdata, region *R);
	void (*destroy)(rule *r);
	// Genz-Malik weights of the degree-7 and degree-5 rules, and the work area
	// (the evaluation point and the lambda2- and lambda4-scaled half-widths;
	// the corners reuse the lambda2 vector for the lambda5-scaled ones).
	double weight[5];
	double weightE[4];
	double *p;
	double *widthLambda2;
	double *widthLambda4;
};

typedef struct {
	size_t n;
	size_t nalloc;
	region *items;
	double sum_val;
	double sum_err;
} heap;

static const double lambda2 = 0.3585685828003181;		       // sqrt(9/70)
static const double lambda4 = 0.9486832980505138;		       // sqrt(9/10)
static const double lambda5 = 0.6882472016116853;		       // sqrt(9/19)

static int make_hypercube(hypercube *h, unsigned dim, const double *centre, const double *halfwidth)
{
	h->dim = dim;
	h->data = (double *) malloc(2 * (size_t) dim * sizeof(double));
	if (!h->data) {
		return -1;
	}
	h->vol = 1.0;
	for (unsigned i = 0; i < dim; i++) {
		h->data[i] = centre[i];
		h->data[dim + i] = halfwidth[i];
		h->vol *= 2.0 * halfwidth[i];
	}
	return 0;
}

static void rule15gauss_evalError(rule *, adapt_integrand_tp f, void *fdata, region *R)
{
	// Kronrod nodes and weights (the last weight is the centre's); the Gauss
	// weights belong to the nodes 1, 3 and 5 and the centre.
	static const double xgk[7] = { 0.9914553711208126, 0.9491079123427585, 0.8648644233597691, 0.7415311855993945,
				       0.5860872354676911, 0.4058451513773972, 0.20778495500789848 };
	static const double wgk[8] = { 0.022935322010529224, 0.06309209262997856, 0.10479001032225019,
				       0.14065325971552592,  0.1690047266392679,  0.19035057806478542,
				       0.20443294007529889,  0.20948214108472782 };
	static const double wg[4] = { 0.1294849661688697, 0.27970539148927664, 0.3818300505051189, 0.4179591836734694 };
	const double epmach = 2.220446049250313e-16, uflow = 2.2250738585072014e-308;

	double x0 = R->h.data[0], h = R->h.data[1], ah = fabs(h);
	double fv1[7], fv2[7];
	double fc = f(1, &x0, fdata);
	double resg = fc * wg[3], resk = fc * wgk[7], resabs = fabs(resk);
	for (int j = 0; j < 7; j++) {
		double x = x0 - h * xgk[j];
		fv1[j] = f(1, &x, fdata);
		x = x0 + h * xgk[j];
		fv2[j] = f(1, &x, fdata);
		resk += wgk[j] * (fv1[j] + fv2[j]);
		resabs += wgk[j] * (fabs(fv1[j]) + fabs(fv2[j]));
		if (j % 2 == 1) {
			resg += wg[j / 2] * (fv1[j] + fv2[j]);
		}
	}
	double reskh = resk * 0.5, resasc = wgk[7] * fabs(fc - reskh);
	for (int j = 0; j < 7; j++) {
		resasc += wgk[j] * (fabs(fv1[j] - reskh) + fabs(fv2[j] - reskh));
	}

	double err = fabs((resk - resg) * h);
	resabs *= ah;
	resasc *= ah;
	if (resasc != 0.0 && err != 0.0) {
		err = resasc * fmin(1.0, pow(200.0 * err / resasc, 1.5));
	}
	if (resabs > uflow / (50.0 * epmach) && 50.0 * epmach * resabs > err) {
		err = 50.0 * epmach * resabs;
	}
	R->val = resk * h;
	R->err = err;
	R->splitDim = 0;
}

static void rule75genzmalik_evalError(rule *r, adapt_integrand_tp f, void *fdata, region *R)
{
	unsigned dim = r->dim;
	const double *c = R->h.data, *w = R->h.data + dim;
	double *p = r->p, *w2 = r->widthLambda2, *w4 = r->widthLambda4;
	const double ratio = (lambda2 * lambda2) / (lambda4 * lambda4);	// 1/7

	for (unsigned i = 0; i < dim; i++) {
		p[i] = c[i];
		w2[i] = lambda2 * w[i];
		w4[i] = lambda4 * w[i];
	}
	double f0 = f(dim, p, fdata), sum2 = 0.0, sum3 = 0.0, sum4 = 0.0, sum5 = 0.0, maxdiff = 0.0;
	unsigned split = 0;

	// Steps of lambda2 and lambda4 along each axis; their fourth difference
	// picks the coordinate to split.
	for (unsigned i = 0; i < dim; i++) {
		p[i] = c[i] - w2[i];
		double f2 = f(dim, p, fdata);
		p[i] = c[i] + w2[i];
		f2 += f(dim, p, fdata);
		p[i] = c[i] - w4[i];
		double f3 = f(dim, p, fdata);
		p[i] = c[i] + w4[i];
		f3 += f(dim, p, fdata);
		p[i] = c[i];
		sum2 += f2;
		sum3 += f3;
		double diff = fabs(f2 - 2.0 * f0 - ratio * (f3 - 2.0 * f0));
		if (diff > maxdiff) {
			maxdiff = diff;
			split = i;
		}
	}

	// Pairs of axes at lambda4, four sign combinations each.
	for (unsigned i = 0; i < dim; i++) {
		p[i] = c[i] - w4[i];
		for (unsigned j = i + 1; j < dim; j++) {
			p[j] = c[j] - w4[j];
			sum4 += f(dim, p, fdata);
			p[j] = c[j] + w4[j];
			sum4 += f(dim, p, fdata);
			p[i] = c[i] + w4[i];
			sum4 += f(dim, p, fdata);
			p[j] = c[j] - w4[j];
			sum4 += f(dim, p, fdata);
			p[i] = c[i] - w4[i];
			p[j] = c[j];
		}
		p[i] = c[i];
	}

	// The 2^dim corners at lambda5 in Gray-code order: one sign flips per step,
	// starting from all signs positive; a set bit of the code is a minus sign.
	for (unsigned i = 0; i < dim; i++) {
		w2[i] = lambda5 * w[i];
		p[i] = c[i] + w2[i];
	}
	uint64_t ncorners = (uint64_t) 1 << dim;
	sum5 = f(dim, p, fdata);
	for (uint64_t k = 1; k < ncorners; k++) {
		unsigned flip = (unsigned) __builtin_ctzll(k);
		uint64_t gray = k ^ (k >> 1);
		p[flip] = ((gray >> flip) & 1) ? c[flip] - w2[flip] : c[flip] + w2[flip];
		sum5 += f(dim, p, fdata);
	}

	double vol = R->h.vol;
	double res7 = vol * (r->weight[0] * f0 + r->weight[1] * sum2 + r->weight[2] * sum3 + r->weight[3] * sum4 +
			     r->weight[4] * sum5);
	double res5 = vol * (r->weightE[0] * f0 + r->weightE[1] * sum2 + r->weightE[2] * sum3 + r->weightE[3] * sum4);
	R->val = res7;
	R->err = fabs(res5 - res7);
	R->splitDim = split;
}

static void destroy_rule75genzmalik(rule *r)
{
	free(r->p);
	r->p = r->widthLambda2 = r->widthLambda4 = NULL;
}

// The rule for dim (1..31) in *r; -1 when there is none or its work area cannot be allocated.
static int make_rule(rule *r, unsigned dim)
{
	memset(r, 0, sizeof(rule));
	r->dim = dim;
	if (dim == 1) {
		r->num_points = 15;
		r->evalError = rule15gauss_evalError;
		return 0;
	}
	if (dim < 2 || dim > 31) {
		return -1;
	}

	double d = (double) dim;
	r->num_points = (unsigned) (1 + 4 * (uint64_t) dim + 2 * (uint64_t) dim * (dim - 1) + ((uint64_t) 1 << dim));
	r->evalError = rule75genzmalik_evalError;
	r->destroy = destroy_rule75genzmalik;
	r->weight[0] = (12824.0 - 9120.0 * d + 400.0 * d * d) / 19683.0;
	r->weight[1] = 980.0 / 6561.0;
	r->weight[2] = (1820.0 - 400.0 * d) / 19683.0;
	r->weight[3] = 200.0 / 19683.0;
	r->weight[4] = ldexp(6859.0 / 19683.0, -(int) dim);
	r->weightE[0] = (729.0 - 950.0 * d + 50.0 * d * d) / 729.0;
	r->weightE[1] = 245.0 / 486.0;
	r->weightE[2] = (265.0 - 100.0 * d) / 1458.0;
	r->weightE[3] = 25.0 / 729.0;
	r->p = (double *) malloc(3 * (size_t) dim * sizeof(double));
	if (!r->p) {
		return -1;
	}
	r->widthLambda2 = r->p + dim;
	r->widthLambda4 = r->p + 2 * dim;
	return 0;
}

// Room for at least need regions: twice need when it grows. -1 when refused.
static int heap_reserve(heap *hp, size_t need)
{
	if (need <= hp->nalloc) {
		return 0;
	}
	size_t nalloc = 2 * need;
	region *items = (region *) realloc(hp->items, nalloc * sizeof(region));
	if (!items) {
		return -1;
	}
	hp->items = items;
	hp->nalloc = nalloc;
	return 0;
}

// Inserts R (its box now belongs to the heap) and adds its estimates to the sums.
static int heap_push(heap *hp, region R)
{
	if (heap_reserve(hp, hp->n + 1)) {
		return -1;
	}
	hp->sum_val += R.val;
	hp->sum_err += R.err;
	size_t k = hp->n++;
	while (k > 0) {
		size_t parent = (k - 1) / 2;
		if (hp->items[parent].err >= R.err) {
			break;
		}
		hp->items[k] = hp->items[parent];
		k = parent;
	}
	hp->items[k] = R;
	return 0;
}

// Removes the region of largest error and subtracts its estimates from the sums.
static region heap_pop(heap *hp)
{
	if (hp->n == 0) {
		Pronvek_stop(stderr, 1, "attempted to pop an empty heap\n");
	}
	region top = hp->items[0];
	region last = hp->items[--hp->n];
	size_t k = 0;
	while (2 * k + 1 < hp->n) {
		size_t child = 2 * k + 1;
		if (child + 1 < hp->n && hp->items[child + 1].err > hp->items[child].err) {
			child++;
		}
		if (last.err >= hp->items[child].err) {
			break;
		}
		hp->items[k] = hp->items[child];
		k = child;
	}
	if (hp->n > 0) {
		hp->items[k] = last;
	}
	hp->sum_val -= top.val;
	hp->sum_err -= top.err;
	return top;
}

static int goal_met(const heap *hp, double reqAbsError, double reqRelError)
{
	double relerr = hp->sum_val == 0.0 ? INFINITY : fabs(hp->sum_err / hp->sum_val);
	return hp->sum_err <= reqAbsError || relerr <= reqRelError;
}

int adapt_integrate(adapt_integrand_tp f, void *fdata, unsigned dim, const double *xmin, const double *xmax,
		    unsigned maxEval, double reqAbsError, double reqRelError, double *val, double *err)
{
	if (dim == 0) {
		*val = f(0, xmin, fdata);
		*err = 0.0;
		return 0;
	}

	rule r;
	heap hp = { 0, 0, NULL, 0.0, 0.0 };
	int status = make_rule(&r, dim) ? -2 : -1;
	int run = status == -1 && !(maxEval != 0 && maxEval < r.num_points);
	uint64_t nsplits = 0;
	if (run) {
		nsplits = maxEval ? (uint64_t) (maxEval - r.num_points) / (2 * (uint64_t) r.num_points) : ADAPT_MAX_SPLITS;
		double *box = (double *) malloc(2 * (size_t) dim * sizeof(double));
		region R;
		memset(&R, 0, sizeof(R));
		if (box) {
			for (unsigned i = 0; i < dim; i++) {
				box[i] = 0.5 * (xmin[i] + xmax[i]);
				box[dim + i] = 0.5 * (xmax[i] - xmin[i]);
			}
		}
		if (!box || make_hypercube(&R.h, dim, box, box + dim)) {
			status = -2;
		} else {
			r.evalError(&r, f, fdata, &R);
			if (heap_push(&hp, R)) {
				free(R.h.data);
				status = -2;
			}
		}
		free(box);
	}

	for (uint64_t s = 0; run && status == -1 && s < nsplits; s++) {
		if (goal_met(&hp, reqAbsError, reqRelError)) {
			status = 0;
			break;
		}
		// Room for both halves before anything moves: a refused allocation
		// leaves the heap whole and ends the subdivision.
		double *data2 = (double *) malloc(2 * (size_t) dim * sizeof(double));
		if (!data2 || heap_reserve(&hp, hp.n + 1)) {
			free(data2);
			break;
		}
		region R1 = heap_pop(&hp);
		unsigned d = R1.splitDim;
		double hw = 0.5 * R1.h.data[dim + d];
		R1.h.data[dim + d] = hw;
		R1.h.vol *= 0.5;
		region R2 = R1;
		R2.h.data = data2;
		memcpy(data2, R1.h.data, 2 * (size_t) dim * sizeof(double));
		R1.h.data[d] -= hw;
		R2.h.data[d] += hw;
		r.evalError(&r, f, fdata, &R1);
		r.evalError(&r, f, fdata, &R2);
		heap_push(&hp, R1);
		heap_push(&hp, R2);
	}

	// Sums taken afresh: the running sums carry the rounding of every subtraction.
	double sum_val = 0.0, sum_err = status == -2 ? INFINITY : 0.0;
	for (size_t k = 0; k < hp.n; k++) {
		sum_val += hp.items[k].val;
		sum_err += hp.items[k].err;
		free(hp.items[k].h.data);
	}
	free(hp.items);
	*val = sum_val;
	*err = sum_err;
	if (r.destroy) {
		r.destroy(&r);
	}
	return status;
}
