// The Wishart priors of dimension 2 to 5 of an IIDkD component: a Wishart
// density on the dim x dim precision matrix of one unit, carried to the
// user-scale vector of precisions and correlations by the Jacobian of the
// map from that vector to the distinct entries of the matrix (central
// differences). The maps between the internal and the user scale are not
// included: the joint prior adds their log derivatives.
#include <math.h>
#include <stdlib.h>

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_permutation.h>

#include "distributions.h"
#include "error-handler.h"
#include "lapack-interface.h"
#include "zarn-models.h"
#include "zarn-priors.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int zarn_iid_wishart_nparam(int dim)
{
	return dim * (dim + 1) / 2;
}

// The distinct entries of Q: the diagonal, then the pairs in pair order.
static void distinct(double *out, int dim, const gsl_matrix *Q)
{
	int k = 0;
	for (int a = 0; a < dim; a++) {
		out[k++] = gsl_matrix_get(Q, a, a);
	}
	for (int a = 0; a < dim; a++) {
		for (int b = a + 1; b < dim; b++) {
			out[k++] = gsl_matrix_get(Q, a, b);
		}
	}
}

// The Wishart log prior of the user-scale values (adjusted in place) with the
// parameters r, R11 .. Rdd, then R's off-diagonal entries in pair order.
double priorfunc_wishart_generic(int dim, double *values, double *parameters)
{
	int nv = zarn_iid_wishart_nparam(dim);
	double r = parameters[0];

	gsl_matrix *R = gsl_matrix_calloc(dim, dim);
	int k = dim + 1;
	for (int a = 0; a < dim; a++) {
		gsl_matrix_set(R, a, a, parameters[1 + a]);
	}
	for (int a = 0; a < dim; a++) {
		for (int b = a + 1; b < dim; b++, k++) {
			gsl_matrix_set(R, a, b, parameters[k]);
			gsl_matrix_set(R, b, a, parameters[k]);
		}
	}

	zarn_iid_wishart_adjust(dim, values);
	gsl_matrix *Q = gsl_matrix_alloc(dim, dim);
	zarn_iid_wishart_precision(Q, dim, values);
	double val = Pronvek_Wishart_logdens(Q, R, r);

	// The step scales with the size of Q and stays inside the precisions.
	double h = 1.0e-6 * pow(exp(Pronvek_gsl_spd_logdet(Q)), -1.0 / dim);
	for (int a = 0; a < dim; a++) {
		h = fmin(h, 0.5 * values[a]);
	}

	gsl_matrix *J = gsl_matrix_alloc(nv, nv);
	double *plus = (double *) calloc(2 * (size_t) nv, sizeof(double)), *minus = plus + nv;
	for (int m = 0; m < nv; m++) {
		double keep = values[m];
		values[m] = keep + h;
		zarn_iid_wishart_precision(Q, dim, values);
		distinct(plus, dim, Q);
		values[m] = keep - h;
		zarn_iid_wishart_precision(Q, dim, values);
		distinct(minus, dim, Q);
		values[m] = keep;
		for (int c = 0; c < nv; c++) {
			gsl_matrix_set(J, m, c, (plus[c] - minus[c]) / (2.0 * h));
		}
	}
	gsl_permutation *perm = gsl_permutation_alloc(nv);
	int sign = 0;
	gsl_linalg_LU_decomp(J, perm, &sign);
	val += gsl_linalg_LU_lndet(J);

	gsl_permutation_free(perm);
	free(plus);
	gsl_matrix_free(J);
	gsl_matrix_free(Q);
	gsl_matrix_free(R);
	return val;
}

double priorfunc_wishart2d(double *values, double *parameters)
{
	return priorfunc_wishart_generic(2, values, parameters);
}

double priorfunc_wishart3d(double *values, double *parameters)
{
	return priorfunc_wishart_generic(3, values, parameters);
}

double priorfunc_wishart4d(double *values, double *parameters)
{
	return priorfunc_wishart_generic(4, values, parameters);
}

double priorfunc_wishart5d(double *values, double *parameters)
{
	return priorfunc_wishart_generic(5, values, parameters);
}
