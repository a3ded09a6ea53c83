// Thread strategy table and thread ids.
#include <stdio.h>
#include <stdlib.h>

#include "error-handler.h"
#include "openmp.h"

// Turns a place of the computation and the strategy into two OpenMP settings, the team size and
// the nesting depth, which later parallel regions inherit. Both functions take the thread limit
// from the shared record when it exists, otherwise from the run time.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

Pronvek_openmp_tp *Pronvek_openmp = NULL;
__thread int Pronvek_thread_id = 0;

int Pronvek_MAX_THREADS(void)
{
	return Pronvek_openmp ? Pronvek_openmp->max_threads : omp_get_max_threads();
}


int Pronvek_openmp_implement_strategy(int place, int *nhyper)
{
	int M = Pronvek_openmp ? Pronvek_openmp->max_threads : omp_get_max_threads();
	int S = Pronvek_openmp ? Pronvek_openmp->strategy : Pronvek_OPENMP_STRATEGY_MEDIUM;
	int k = 1, nested = 0;

	// The lambda delays the NULL check, so nhyper may be NULL even at OPTIMIZE under SMALL or
	// MEDIUM.
	auto n = [nhyper]() {
		Pronvek_ASSUME(nhyper);
		return *nhyper;
	};

	if (S < Pronvek_OPENMP_STRATEGY_SMALL || S > Pronvek_OPENMP_STRATEGY_DEFAULT) {
		Pronvek_ASSUME(0 == 1);
	}
	int huge = (S == Pronvek_OPENMP_STRATEGY_HUGE);

	// With M = 8 and *nhyper = 2, OPTIMIZE gives 1 thread under MEDIUM and 3 under LARGE;
	// INTEGRATE_HYPERPAR gives 1 under SMALL and 2 otherwise.
	switch (place) {
	case Pronvek_OPENMP_PLACES_BUILD_MODEL:
	case Pronvek_OPENMP_PLACES_DEFAULT:
		k = (S <= Pronvek_OPENMP_STRATEGY_MEDIUM ? 1 : M);
		nested = huge;
		break;
	case Pronvek_OPENMP_PLACES_OPTIMIZE:
		k = (S <= Pronvek_OPENMP_STRATEGY_MEDIUM ? 1 : n() + 1);
		nested = huge;
		break;
	case Pronvek_OPENMP_PLACES_HESSIAN:
	case Pronvek_OPENMP_PLACES_HESSIAN_SCALE:
		k = (S == Pronvek_OPENMP_STRATEGY_SMALL ? 1 : M);
		nested = huge;
		break;
	case Pronvek_OPENMP_PLACES_INTEGRATE:
		k = M;
		nested = huge;
		break;
	case Pronvek_OPENMP_PLACES_INTEGRATE_HYPERPAR:
		if (S == Pronvek_OPENMP_STRATEGY_SMALL) {
			k = (n() <= 2 ? 1 : M);
		} else {
			k = n();
		}
		nested = huge;
		break;
	case Pronvek_OPENMP_PLACES_COMBINE:
		k = M;
		nested = 0;
		break;
	default:
		Pronvek_ASSUME(0 == 1);
	}

	k = (k < M ? k : M);
	// The run time needs at least one thread; a negative or zero count means one.
	if (k < 1) {
		k = 1;
	}
	omp_set_num_threads(k);
	// One active level makes inner regions run on a single thread.
	omp_set_max_active_levels(nested ? omp_get_supported_active_levels() : 1);
	return Pronvek_SUCCESS;
}
