// Timing of benchmark cases.
#ifndef ZARN_BENCH_TIME_H
#define ZARN_BENCH_TIME_H

#include <omp.h>

#include <algorithm>
#include <functional>
#include <vector>

// Median wall time of reps runs of f, in seconds; f gets the run's number.
static inline double median_time(int reps, const std::function<void(int)> &f)
{
	std::vector<double> t;
	for (int r = 0; r < reps; r++) {
		double t0 = omp_get_wtime();
		f(r);
		t.push_back(omp_get_wtime() - t0);
	}
	std::sort(t.begin(), t.end());
	size_t m = t.size();
	return (m % 2 ? t[m / 2] : 0.5 * (t[m / 2 - 1] + t[m / 2]));
}

#endif
