/*
 * Copies a dense reference matrix into GSL form through both sides' element accessors.
 */
#include "gsl-matrix.h"

gsl_matrix *gsl_from_dense(const dense::mat &a, int n)
{
	gsl_matrix *M = gsl_matrix_alloc(n, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			gsl_matrix_set(M, i, j, (double) dense::at(a, n, i, j));
		}
	}
	return M;
}
