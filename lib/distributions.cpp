// The Wishart log-density and the scale-factor proposal.
#include <math.h>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_sf_gamma.h>

#include "distributions.h"
#include "error-handler.h"
#include "lapack-interface.h"
#include "random.h"

// Evaluates a Wishart log-density from a trace, two log-determinants and log-gamma terms, and
// draws a random scale factor; the two functions share no state.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A failed check reports error 4 with the condition and gives 0.0.
#define CHECK_OR_ZERO(cond) \
	do { \
		if (!(cond)) { \
			Pronvek_ERROR_MSG(Pronvek_ERR_ARG, "Condition `" #cond "' is not TRUE"); \
			return 0.0; \
		} \
	} while (0)

double Pronvek_Wishart_logdens(const gsl_matrix *Q, const gsl_matrix *R, double r)
{
	CHECK_OR_ZERO(Q);
	CHECK_OR_ZERO(R);
	CHECK_OR_ZERO((Q->size1 == Q->size2) && (R->size1 == R->size2) && (Q->size1 == R->size1));
	// Keeps the log-gamma arguments at 1 or more: the smallest, at i = p with r = p + 1, is (r + 1
	// - p) / 2 = 1.
	CHECK_OR_ZERO(r >= (double) Q->size1 + 1.0);

	const double log2 = 0.6931471805599453, logpi = 1.1447298858494002;
	size_t p = Q->size1;
	double dp = (double) p;
	gsl_matrix *QR = gsl_matrix_alloc(p, p);

	gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, Q, R, 0.0, QR);
	double trace = 0.0;
	for (size_t i = 0; i < p; i++) {
		trace += gsl_matrix_get(QR, i, i);
	}

	double ld = (r - dp - 1.0) / 2.0 * Pronvek_gsl_spd_logdet(Q) - trace / 2.0 - (dp * r / 2.0) * log2 +
		    (r / 2.0) * Pronvek_gsl_spd_logdet(R) - (dp * (dp - 1.0) / 4.0) * logpi;
	for (size_t i = 1; i <= p; i++) {
		ld -= gsl_sf_lngamma((r + 1.0 - (double) i) / 2.0);
	}

	gsl_matrix_free(QR);
	return ld;
}

double Pronvek_scale_proposal(double f)
{
	if (f <= 1.0) {
		return 1.0;
	}
	double len = f - 1.0 / f;
	// This weight makes the mixed density proportional to 1 + 1/x, so scaling by x and back by 1/x
	// balance and the proposal ratio cancels. For f = 2, len is 1.5 and the uniform part has
	// probability 1.5 / 2.886, about 0.52.
	if (Pronvek_uniform() < len / (2.0 * log(f) + len)) {
		return 1.0 / f + len * Pronvek_uniform();
	}
	return pow(f, 2.0 * Pronvek_uniform() - 1.0);
}
