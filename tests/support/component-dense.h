// Dense helpers for the tests of latent components: the dense precision of a
// component over its graph, a GSL inverse and eigen-decomposition of row-major
// matrices, and the exact text of a double for a model file. Header only: it
// needs the program's model record.
#ifndef ZARN_TEST_COMPONENT_DENSE_H
#define ZARN_TEST_COMPONENT_DENSE_H

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gtest/gtest.h>

#include "zarn-model.h"

namespace cdense {

typedef std::vector<double> matrix;	       // row major

// The dense precision of component k from its precision function over its
// graph; fails the test when Q(i, j) != Q(j, i).
inline matrix dense_Q(zarn_tp *mb, int k)
{
	Pronvek_graph_tp *g = mb->f_graph[k];
	int n = g->n;
	matrix Q((size_t) n * n, 0.0);
	for (int i = 0; i < n; i++) {
		Q[(size_t) i * n + i] = mb->f_Qfunc[k](i, i, mb->f_Qfunc_arg[k]);
		for (int jj = 0; jj < g->nnbs[i]; jj++) {
			int j = g->nbs[i][jj];
			Q[(size_t) i * n + j] = mb->f_Qfunc[k](i, j, mb->f_Qfunc_arg[k]);
			EXPECT_DOUBLE_EQ(Q[(size_t) i * n + j], mb->f_Qfunc[k](j, i, mb->f_Qfunc_arg[k])) << i << " " << j;
		}
	}
	return Q;
}

// The inverse of a regular n x n matrix (LU).
inline matrix invert(const matrix &A, int n)
{
	gsl_matrix *a = gsl_matrix_alloc(n, n), *inv = gsl_matrix_alloc(n, n);
	gsl_permutation *p = gsl_permutation_alloc(n);
	std::copy(A.begin(), A.end(), a->data);
	int s = 0;
	gsl_linalg_LU_decomp(a, p, &s);
	gsl_linalg_LU_invert(a, p, inv);
	matrix out(inv->data, inv->data + (size_t) n * n);
	gsl_matrix_free(a);
	gsl_matrix_free(inv);
	gsl_permutation_free(p);
	return out;
}

// Eigenvalues and eigenvectors (columns) of the symmetric A.
inline void eigen(const matrix &A, int n, std::vector<double> &val, matrix &vec)
{
	gsl_matrix *a = gsl_matrix_alloc(n, n), *v = gsl_matrix_alloc(n, n);
	gsl_vector *e = gsl_vector_alloc(n);
	std::copy(A.begin(), A.end(), a->data);
	gsl_eigen_symmv_workspace *w = gsl_eigen_symmv_alloc(n);
	gsl_eigen_symmv(a, e, v, w);
	gsl_eigen_symmv_free(w);
	val.assign(e->data, e->data + n);
	vec.assign(v->data, v->data + (size_t) n * n);
	gsl_matrix_free(a);
	gsl_matrix_free(v);
	gsl_vector_free(e);
}

// x with all its digits, for a model file.
inline std::string exact(double x)
{
	char buf[40];
	snprintf(buf, sizeof(buf), "%.17g", x);
	return buf;
}

// The autocorrelations of the AR(p) with coefficients phi from its impulse
// response, psi_k = sum_j phi_j psi_(k-j): gamma(h) = sum_k psi_k psi_(k+h).
inline std::vector<double> impulse_acf(const std::vector<double> &phi, int nlag, double *gamma0)
{
	const int K = 4000;
	std::vector<double> psi(K, 0.0);
	psi[0] = 1.0;
	for (int k = 1; k < K; k++) {
		for (size_t j = 0; j < phi.size() && (int) j < k; j++) {
			psi[k] += phi[j] * psi[k - 1 - j];
		}
	}
	std::vector<double> g(nlag + 1, 0.0);
	for (int h = 0; h <= nlag; h++) {
		for (int k = 0; k + h < K; k++) {
			g[h] += psi[k] * psi[k + h];
		}
	}
	*gamma0 = g[0];
	for (double &x : g) {
		x /= *gamma0;
	}
	return g;
}

inline matrix toeplitz_inverse(const std::vector<double> &rho, int n, double kappa)
{
	matrix S((size_t) n * n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			S[(size_t) i * n + j] = rho[abs(i - j)] / kappa;
		}
	}
	return invert(S, n);
}

} // namespace cdense

#endif
