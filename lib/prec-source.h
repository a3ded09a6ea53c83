// The precision (or range) of a structured model from its three optional
// sources: a fixed value, a log value, or one log value per thread slot. The
// pointed-to values stay the caller's and are read at every call, so a
// hyperparameter changes without rebuilding anything.
#ifndef PRONVEK_PREC_SOURCE_H
#define PRONVEK_PREC_SOURCE_H

#include <math.h>

#include "openmp.h"

// *fixed when set, else exp(*log_value), else exp of the calling thread's slot
// of log_omp (indexed by Pronvek_thread_id), else 1.
static inline double Pronvek_prec_source(const double *fixed, const double *log_value, double *const *log_omp)
{
	if (fixed) {
		return *fixed;
	}
	if (log_value) {
		return exp(*log_value);
	}
	if (log_omp) {
		return exp(*log_omp[Pronvek_thread_id]);
	}
	return 1.0;
}

#endif
