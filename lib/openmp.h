// Thread strategy and thread ids.
//
// A strategy sets, for each place of the computation, the thread count of the
// following parallel regions and whether they may nest. Every thread carries a
// thread id that selects its slot of per-thread data; node-splitting regions
// copy the caller's id into their workers (PRONVEK_THREAD_ID_COPY below).
#ifndef PRONVEK_OPENMP_H
#define PRONVEK_OPENMP_H

#include <omp.h>

enum {
	Pronvek_OPENMP_STRATEGY_SMALL = 1,
	Pronvek_OPENMP_STRATEGY_MEDIUM = 2,
	Pronvek_OPENMP_STRATEGY_LARGE = 3,
	Pronvek_OPENMP_STRATEGY_HUGE = 4,
	Pronvek_OPENMP_STRATEGY_DEFAULT = 5
};

enum {
	Pronvek_OPENMP_PLACES_BUILD_MODEL = 1,
	Pronvek_OPENMP_PLACES_OPTIMIZE = 2,
	Pronvek_OPENMP_PLACES_HESSIAN = 3,
	Pronvek_OPENMP_PLACES_HESSIAN_SCALE = 4,
	Pronvek_OPENMP_PLACES_INTEGRATE = 5,
	Pronvek_OPENMP_PLACES_INTEGRATE_HYPERPAR = 6,
	Pronvek_OPENMP_PLACES_COMBINE = 7,
	Pronvek_OPENMP_PLACES_DEFAULT = 8
};

typedef struct {
	int max_threads;
	int strategy;
} Pronvek_openmp_tp;

// The one strategy record of the process; NULL until the application makes it.
extern Pronvek_openmp_tp *Pronvek_openmp;

// The slot of per-thread data this thread works for; 0 when a thread starts.
// Declared __thread rather than thread_local: a constant-initialised int needs
// no per-access initialisation wrapper, and GCC 12's sanitizer build
// miscompiles the wrapper's check (a false null-pointer report).
extern __thread int Pronvek_thread_id;

// Number of per-thread slots: the record's max_threads, or the run time's maximum.
int Pronvek_MAX_THREADS(void);

// Sets the thread count and nesting of the following regions for place; nhyper
// is read at the places that need it (may be NULL elsewhere). Returns 0.
int Pronvek_openmp_implement_strategy(int place, int *nhyper);

// Inside a node-splitting parallel region: give this worker the caller's id.
// Usage:  int tid_ = Pronvek_thread_id;  #pragma omp parallel { PRONVEK_THREAD_ID_COPY(tid_); ... }
#define PRONVEK_THREAD_ID_COPY(caller_id) (Pronvek_thread_id = (caller_id))

// 1 when a parallel region opened here would run on this thread alone (one
// thread asked for, or nested beyond the active levels): a loop may then run
// without one, since even a region of one thread sets up a team and ends at
// a barrier.
static inline int Pronvek_one_thread_here(void)
{
	return omp_get_max_threads() <= 1 || omp_get_active_level() >= omp_get_max_active_levels();
}

// The sum of term(i) over i = 0 .. n-1 on the threads of a region opened
// here: in blocks of a fixed length, each block summed in order and the
// blocks' sums added in block order, so that the value does not depend on the
// number of threads. (The caller keeps its plain loop for one thread.)
template <typename F> static inline double Pronvek_block_sum(int n, F term)
{
	enum { BLOCK = 4096 };
	int nb = (n + BLOCK - 1) / BLOCK;
	if (nb <= 0) {
		return 0.0;
	}
	double *part = new double[nb];
	int tid = Pronvek_thread_id;
#pragma omp parallel for schedule(static)
	for (int k = 0; k < nb; k++) {
		PRONVEK_THREAD_ID_COPY(tid);
		int last = (k + 1 < nb ? (k + 1) * BLOCK : n);
		double s = 0.0;
		for (int i = k * BLOCK; i < last; i++) {
			s += term(i);
		}
		part[k] = s;
	}
	Pronvek_thread_id = tid;
	double total = 0.0;
	for (int k = 0; k < nb; k++) {
		total += part[k];
	}
	delete[] part;
	return total;
}

#endif
