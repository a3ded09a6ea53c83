/*
 * Checks that a strategy and a place in the program turn into the right OpenMP thread count and
 * nesting, that worker threads take over the caller's thread id, and that block sums come out the
 * same on each team. The expected counts are worked out here from a table, through wanted() and
 * expected_count(), and compared with what the run time reports after a call. The record pointer
 * and the run time's settings outlive a test, so the Strategy fixture saves and restores them;
 * tests outside it put back what they change.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>
#include <omp.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "openmp.h"

// The count handed to the run time, recorded on its way (the run time itself
// may quietly repair a count below one).
static int last_count_set = -999;
// This definition takes the place of the run time's own function for calls bound to it, notes the
// argument and passes it on. The tests' own calls come through here too, so last_count_set has to
// be reset just before the call under test.
extern "C" void omp_set_num_threads(int n) __GOMP_NOTHROW
{
	// RTLD_NEXT looks up the next definition after this one in the search order, which is the run
	// time's; a plain call by name would recurse into this function. The lookup is done once, on
	// the first call.
	static void (*real)(int) = (void (*)(int)) dlsym(RTLD_NEXT, "omp_set_num_threads");
	last_count_set = n;
	real(n);
}

namespace {

// What a cell of the strategy table asks for.
enum cell { ONE, ALL, NPLUS1, N, SMALL_HYPER };

// Rows: places 1..8; columns: SMALL, MEDIUM, LARGE, HUGE, DEFAULT.
const cell table[8][5] = {
	{ONE, ONE, ALL, ALL, ALL},		 // build_model
	{ONE, ONE, NPLUS1, NPLUS1, NPLUS1},	 // optimize
	{ONE, ALL, ALL, ALL, ALL},		 // hessian
	{ONE, ALL, ALL, ALL, ALL},		 // hessian_scale
	{ALL, ALL, ALL, ALL, ALL},		 // integrate
	{SMALL_HYPER, N, N, N, N},		 // integrate_hyperpar
	{ALL, ALL, ALL, ALL, ALL},		 // combine
	{ONE, ONE, ALL, ALL, ALL},		 // default
};

// Turns a table cell into a raw count, where M is the maximum and n the number of hyperparameters.
// The result is not yet limited: NPLUS1 with n = 20 gives 21, and a negative n passes straight
// through.
int wanted(cell c, int M, int n)
{
	switch (c) {
	case ONE:
		return 1;
	case ALL:
		return M;
	case NPLUS1:
		return n + 1;
	case N:
		return n;
	case SMALL_HYPER:
		return n <= 2 ? 1 : M;
	}
	return -999;
}

// The count handed to the run time: min(M, k), and never below one thread.
int expected_count(int place, int strategy, int M, int n)
{
	// Places and strategies count from 1, the table from 0. With M = 8, place 2 and strategy 3 the
	// cell is NPLUS1: n = 3 gives 4, n = 20 gives min(8, 21) = 8, and n = -6 gives -5, which the
	// outer max lifts to 1.
	return std::max(1, std::min(M, wanted(table[place - 1][strategy - 1], M, n)));
}

bool expected_nested(int place, int strategy)
{
	return strategy == Pronvek_OPENMP_STRATEGY_HUGE && place != Pronvek_OPENMP_PLACES_COMBINE;
}

// Saves and restores the record pointer and the run time's settings.
class Strategy : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_record = Pronvek_openmp;
		saved_threads = omp_get_max_threads();
		saved_levels = omp_get_max_active_levels();
	}
	void TearDown() override
	{
		Pronvek_openmp = saved_record;
		omp_set_num_threads(saved_threads);
		omp_set_max_active_levels(saved_levels);
	}
	Pronvek_openmp_tp rec = {1, Pronvek_OPENMP_STRATEGY_DEFAULT};
	Pronvek_openmp_tp *saved_record = NULL;
	int saved_threads = 1, saved_levels = 1;
};

} // namespace

// Walks the full grid of 5 strategies and 8 places for several maxima and values of n. M + 5 is
// above any count the table can yield, and the level is set to the wrong side of 1, so a call that
// left either setting alone would be caught.
TEST_F(Strategy, TableForEveryStrategyPlaceAndThreadCount)
{
	Pronvek_openmp = &rec;
	for (int M : {1, 3, 8, 16}) {
		for (int S = 1; S <= 5; S++) {
			for (int place = 1; place <= 8; place++) {
				for (int n : {0, 1, 2, 3, 7, 20}) {
					rec.max_threads = M;
					rec.strategy = S;
					// Start from the opposite settings so that every call must set both.
					omp_set_num_threads(M + 5);
					omp_set_max_active_levels(expected_nested(place, S) ? 1 : 4);

					int nh = n;
					EXPECT_EQ(Pronvek_openmp_implement_strategy(place, &nh), 0);
					EXPECT_EQ(omp_get_max_threads(), expected_count(place, S, M, n))
					    << "M " << M << " strategy " << S << " place " << place << " n " << n;
					if (expected_nested(place, S)) {
						EXPECT_GT(omp_get_max_active_levels(), 1) << "nested: strategy " << S << " place " << place;
					} else {
						EXPECT_EQ(omp_get_max_active_levels(), 1) << "flat: strategy " << S << " place " << place;
					}
					EXPECT_EQ(nh, n) << "nhyper is only read";
				}
			}
		}
	}
}

TEST_F(Strategy, NamedCases)
{
	rec = {8, Pronvek_OPENMP_STRATEGY_LARGE};
	Pronvek_openmp = &rec;
	int n = 3;
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_OPTIMIZE, &n);
	EXPECT_EQ(omp_get_max_threads(), 4);
	n = 20;
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_OPTIMIZE, &n);
	EXPECT_EQ(omp_get_max_threads(), 8);

	rec.strategy = Pronvek_OPENMP_STRATEGY_SMALL;
	n = 2;
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_INTEGRATE_HYPERPAR, &n);
	EXPECT_EQ(omp_get_max_threads(), 1);
	n = 3;
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_INTEGRATE_HYPERPAR, &n);
	EXPECT_EQ(omp_get_max_threads(), 8);

	EXPECT_EQ(Pronvek_MAX_THREADS(), 8) << "the record's maximum, whatever the run time was set to";
}

TEST_F(Strategy, CountsBelowOneBecomeOneThread)
{
	rec = {4, Pronvek_OPENMP_STRATEGY_LARGE};
	Pronvek_openmp = &rec;

	struct {
		int max_threads, strategy, place, n;
	} cases[] = {
		{4, Pronvek_OPENMP_STRATEGY_LARGE, Pronvek_OPENMP_PLACES_OPTIMIZE, -6},
		{4, Pronvek_OPENMP_STRATEGY_MEDIUM, Pronvek_OPENMP_PLACES_INTEGRATE_HYPERPAR, -1},
		{4, Pronvek_OPENMP_STRATEGY_HUGE, Pronvek_OPENMP_PLACES_INTEGRATE_HYPERPAR, 0},
		{-3, Pronvek_OPENMP_STRATEGY_DEFAULT, Pronvek_OPENMP_PLACES_INTEGRATE, 2},
		{0, Pronvek_OPENMP_STRATEGY_SMALL, Pronvek_OPENMP_PLACES_COMBINE, 2},
	};
	for (auto &c : cases) {
		rec.max_threads = c.max_threads;
		rec.strategy = c.strategy;
		omp_set_num_threads(6);
		int n = c.n;
		// The omp_set_num_threads(6) above has just recorded 6. Clearing the record makes sure
		// that the 1 expected below was handed over by the strategy call itself, and was not a
		// repair made inside the run time.
		last_count_set = -999;
		EXPECT_EQ(Pronvek_openmp_implement_strategy(c.place, &n), 0);
		EXPECT_EQ(last_count_set, 1) << "max_threads " << c.max_threads << " place " << c.place << " n " << c.n;
		EXPECT_EQ(omp_get_max_threads(), 1) << "max_threads " << c.max_threads << " place " << c.place << " n " << c.n;

		// A region opened now runs on one thread.
		int team = 0;
#pragma omp parallel
		{
#pragma omp single
			team = omp_get_num_threads();
		}
		EXPECT_EQ(team, 1);
	}
}

TEST_F(Strategy, WithoutRecordActsAsMediumWithTheRunTimesMaximum)
{
	Pronvek_openmp = NULL;
	const int M = 6;
	for (int place = 1; place <= 8; place++) {
		for (int n : {1, 3, 10}) {
			// With no record the maximum is read from the run time, and the strategy call at the
			// end of the previous round has lowered that very setting. It must therefore go back
			// to M each time, or the next round would start from, say, 1.
			omp_set_num_threads(M);
			EXPECT_EQ(Pronvek_MAX_THREADS(), M);
			int nh = n;
			Pronvek_openmp_implement_strategy(place, &nh);
			EXPECT_EQ(omp_get_max_threads(), expected_count(place, Pronvek_OPENMP_STRATEGY_MEDIUM, M, n))
			    << "place " << place << " n " << n;
			EXPECT_EQ(omp_get_max_active_levels(), 1);
		}
	}
}

TEST_F(Strategy, NhyperMayBeNullWhereItIsNotRead)
{
	rec = {5, 1};
	Pronvek_openmp = &rec;
	for (int S = 1; S <= 5; S++) {
		rec.strategy = S;
		for (int place = 1; place <= 8; place++) {
			// These are the cells that depend on n: the whole integrate_hyperpar row, and optimize
			// from LARGE upwards, where the cell is NPLUS1. Elsewhere n has no influence, so the 0
			// given to expected_count() is arbitrary.
			bool reads_n = (place == Pronvek_OPENMP_PLACES_INTEGRATE_HYPERPAR) ||
				       (place == Pronvek_OPENMP_PLACES_OPTIMIZE && S >= Pronvek_OPENMP_STRATEGY_LARGE);
			if (!reads_n) {
				EXPECT_EQ(Pronvek_openmp_implement_strategy(place, NULL), 0);
				EXPECT_EQ(omp_get_max_threads(), expected_count(place, S, 5, 0));
			}
		}
	}
}

TEST_F(Strategy, BrokenAssumptionsStopTheProcess)
{
	// The threadsafe style runs the test program anew for each death check instead of only
	// forking. Earlier tests may have left OpenMP worker threads behind, and a bare fork would
	// copy just the calling thread.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	rec = {4, Pronvek_OPENMP_STRATEGY_MEDIUM};
	Pronvek_openmp = &rec;
	int n = 2;
	EXPECT_DEATH(Pronvek_openmp_implement_strategy(0, &n), "Assertion `0 == 1' failed");
	EXPECT_DEATH(Pronvek_openmp_implement_strategy(9, &n), "Assertion `0 == 1' failed");
	rec.strategy = 0;
	EXPECT_DEATH(Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, &n), "Assertion `0 == 1' failed");
	rec.strategy = 6;
	EXPECT_DEATH(Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, &n), "Assertion `0 == 1' failed");
	rec.strategy = Pronvek_OPENMP_STRATEGY_LARGE;
	EXPECT_DEATH(Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_OPTIMIZE, NULL), "Assertion `nhyper' failed");
}

// The id is kept per thread: the new thread sees the initial 0, not the 3 of its creator, and the
// creator's 3 survives. This is why parallel regions must copy the id explicitly.
TEST(ThreadId, NewThreadsStartAtZero)
{
	Pronvek_thread_id = 3;
	int seen = -1;
	std::thread t([&seen]() { seen = Pronvek_thread_id; });
	t.join();
	EXPECT_EQ(seen, 0);
	EXPECT_EQ(Pronvek_thread_id, 3);
	Pronvek_thread_id = 0;
}

TEST_F(Strategy, WorkersReadTheCallersThreadId)
{
	// Outer region over independent points: each worker takes its own number as
	// id; the inner node-splitting region copies that id into every worker.
	rec = {4, Pronvek_OPENMP_STRATEGY_HUGE};
	Pronvek_openmp = &rec;
	// The HUGE strategy allows more than one active level here. Without that the inner regions
	// below would run on one thread each, and the slots of the other inner workers would stay at
	// -1.
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_INTEGRATE, NULL);
	ASSERT_GT(omp_get_max_active_levels(), 1);

	const int outer = 3, inner = 4;
	std::vector<int> seen(outer * inner, -1), outer_ids(outer, -1);
	int outer_team = 0;
	Pronvek_thread_id = 17;
#pragma omp parallel num_threads(outer)
	{
		int me = omp_get_thread_num();
		Pronvek_thread_id = me;
#pragma omp single
		outer_team = omp_get_num_threads();

		int tid = Pronvek_thread_id;
#pragma omp parallel num_threads(inner)
		{
			PRONVEK_THREAD_ID_COPY(tid);
			// Each pair of outer and inner worker writes its own slot, so no lock is needed: outer
			// 2 with inner 1 writes slot 9. The value must be the outer number, although the inner
			// workers have thread numbers of their own.
			seen[me * inner + omp_get_thread_num()] = Pronvek_thread_id;
		}
		Pronvek_thread_id = tid;
		outer_ids[me] = Pronvek_thread_id;
	}
	Pronvek_thread_id = 0;

	ASSERT_EQ(outer_team, outer);
	for (int o = 0; o < outer; o++) {
		EXPECT_EQ(outer_ids[o], o);
		for (int i = 0; i < inner; i++) {
			EXPECT_EQ(seen[o * inner + i], o) << "outer " << o << " inner worker " << i;
		}
	}
}

TEST_F(Strategy, NodeSplittingRegionKeepsTheCallersId)
{
	rec = {4, Pronvek_OPENMP_STRATEGY_DEFAULT};
	Pronvek_openmp = &rec;
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, NULL);

	Pronvek_thread_id = 2;
	std::vector<int> seen(4, -1);
	int team = 0;
	int tid = Pronvek_thread_id;
#pragma omp parallel
	{
		PRONVEK_THREAD_ID_COPY(tid);
#pragma omp single
		team = omp_get_num_threads();
		seen[omp_get_thread_num()] = Pronvek_thread_id;
	}
	Pronvek_thread_id = tid;

	EXPECT_EQ(team, 4);
	for (int i = 0; i < team; i++) {
		EXPECT_EQ(seen[i], 2) << "worker " << i << " reads the caller's id, not its thread number";
	}
	EXPECT_EQ(Pronvek_thread_id, 2);
	Pronvek_thread_id = 0;
}

// The block sum is one value whatever the team: terms whose order of addition
// shows in the rounding (large and small of both signs) give the same bits on
// 1, 2, 3 and 8 threads, within rounding of the exact sum; every worker reads
// the caller's id; no terms give 0.
TEST(BlockSum, SameBitsOnEveryTeamAndNearTheExactSum)
{
	// 12305 terms do not divide evenly among 2, 3 or 8 threads, so an ordinary per-thread split
	// would group the terms differently on each team and show up in the rounding.
	int n = 3 * 4096 + 17;
	std::vector<double> v(n);
	long double exact = 0.0L, size = 0.0L;
	for (int i = 0; i < n; i++) {
		v[i] = (i % 7 == 0 ? 1e12 : 1.0 / (1.0 + i)) * (i % 3 == 0 ? -1.0 : 1.0);
		exact += v[i];
		size += fabsl(v[i]);
	}
	int kept = omp_get_max_threads();
	Pronvek_thread_id = 3;
	std::vector<double> sums;
	for (int team : {1, 2, 3, 8}) {
		omp_set_num_threads(team);
		int bad_id = 0;
		sums.push_back(Pronvek_block_sum(n, [&](int i) {
			if (Pronvek_thread_id != 3) {
#pragma omp atomic
				bad_id++;
			}
			return v[i];
		}));
		EXPECT_EQ(bad_id, 0) << "team " << team;
		EXPECT_EQ(Pronvek_thread_id, 3);
	}
	for (double s : sums) {
		EXPECT_EQ(s, sums[0]);
	}
	// The large terms partly cancel, so the tolerance is scaled by the sum of magnitudes, about
	// 1.76e15, which allows an error near 1760. Equality between teams, checked above, has no
	// tolerance at all.
	EXPECT_NEAR(sums[0], (double) exact, 1e-12 * (double) size);
	EXPECT_EQ(Pronvek_block_sum(0, [](int) { return 1.0; }), 0.0);
	omp_set_num_threads(kept);
	Pronvek_thread_id = 0;
}
