// GSL matrices from the dense reference kit.
#ifndef ZARN_TEST_GSL_MATRIX_H
#define ZARN_TEST_GSL_MATRIX_H

#include <gsl/gsl_matrix.h>

#include "dense.h"

// A new n x n GSL matrix holding a (rounded to double); free with gsl_matrix_free.
gsl_matrix *gsl_from_dense(const dense::mat &a, int n);

#endif
