// The grid exploration: the pool (size, order, pruning, wide steps, memory
// bound), the single-threaded search (axis walk, fill-in, skip rule, step
// limit) and the multi-threaded exploration, on a Gaussian posterior of the
// hyperparameters at a known mode, where the log density of a grid point is
// known exactly.
#include <math.h>
#include <omp.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-errors.h"
#include "captured-stream.h"
#include "explore_fixtures.h"
#include "openmp.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int max_threads()
{
	return std::min(8, omp_get_num_procs());
}

// The integer steps of a configuration's z.
std::vector<int> steps(const double *z, int m, double dz)
{
	std::vector<int> iz(m);
	for (int j = 0; j < m; j++) {
		iz[j] = (int) lround(z[j] / dz);
	}
	return iz;
}

int sq(const std::vector<int> &iz)
{
	int s = 0;
	for (int v : iz) {
		s += v * v;
	}
	return s;
}

TEST(GridPool, HoldsTheHypercubeNearestFirst)
{
	Pronvek_ai_param_tp *par = NULL;
	Pronvek_default_ai_param(&par);
	par->diff_log_dens = 2.4;
	Pronvek_ai_pool_tp *pool = NULL;
	ASSERT_EQ(Pronvek_ai_pool_init(&pool, par, 2), 0);
	ASSERT_EQ(pool->npoints, 121u);
	std::vector<std::vector<int>> got;
	int iz[2];
	size_t idx = 99;
	while (Pronvek_ai_pool_get(pool, iz, &idx) == 0) {
		EXPECT_EQ(idx, got.size());
		got.push_back({ iz[0], iz[1] });
	}
	ASSERT_EQ(got.size(), 121u);
	EXPECT_EQ(got[0], (std::vector<int>{ 0, 0 }));
	std::set<std::vector<int>> unit(got.begin() + 1, got.begin() + 5);
	EXPECT_EQ(unit, (std::set<std::vector<int>>{ { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } }));
	for (size_t k = 1; k < got.size(); k++) {
		EXPECT_LE(sq(got[k - 1]), sq(got[k])) << k;
	}
	std::set<std::vector<int>> all(got.begin(), got.end());
	EXPECT_EQ(all.size(), 121u);
	EXPECT_EQ(*all.begin(), (std::vector<int>{ -5, -5 }));
	EXPECT_EQ(*all.rbegin(), (std::vector<int>{ 5, 5 }));
	// Exhausted: later requests fail at once.
	EXPECT_EQ(Pronvek_ai_pool_get(pool, iz, &idx), 1);
	EXPECT_EQ(pool->exhausted, 1);
	Pronvek_ai_pool_free(pool);
	Free(par);
}

TEST(GridPool, PrunesThePointsBehindARejectedOne)
{
	Pronvek_ai_param_tp *par = NULL;
	Pronvek_default_ai_param(&par);
	Pronvek_ai_pool_tp *pool = NULL;
	ASSERT_EQ(Pronvek_ai_pool_init(&pool, par, 2), 0);
	int iz[2];
	size_t idx = 0, rejected = 0;
	std::vector<std::vector<int>> got;
	while (Pronvek_ai_pool_get(pool, iz, &idx) == 0) {
		got.push_back({ iz[0], iz[1] });
		if (iz[0] == 2 && iz[1] == 0) {
			rejected = idx;
			// Exactly at the limit: kept.
			Pronvek_ai_pool_set(pool, idx, -par->diff_log_dens);
			Pronvek_ai_pool_set(pool, idx, -par->diff_log_dens - 1e-9);
		}
	}
	ASSERT_GT(rejected, 0u);
	for (size_t k = rejected + 1; k < got.size(); k++) {
		EXPECT_LT(got[k][0], 2) << got[k][0] << " " << got[k][1];
	}
	// Every point with a first step below 2 is still handed out.
	size_t below = 0;
	for (auto &p : got) {
		below += (p[0] < 2);
	}
	EXPECT_EQ(below, 11u * 7u);

	captured_errors errs;
	EXPECT_EQ(Pronvek_ai_pool_intern(pool, iz, NULL, 1, 0.0), Pronvek_ERR_PARAM);
	EXPECT_EQ(errs.last_msg(), "Condition `idx' is not TRUE");
	EXPECT_EQ(Pronvek_ai_pool_init(&pool, par, 0), Pronvek_ERR_PARAM);
	EXPECT_EQ(errs.last_msg(), "Condition `nhyper > 0' is not TRUE");
	Pronvek_ai_pool_free(pool);
	Free(par);
}

TEST(GridPool, StepsBeyondAByteAndTheMemoryBound)
{
	Pronvek_ai_param_tp *par = NULL;
	Pronvek_default_ai_param(&par);
	// d = floor((sqrt(5) + 1) / 0.02 + 2) = 163 steps.
	par->dz = 0.02;
	EXPECT_EQ(Pronvek_ai_pool_halfwidth(par), 163.0);
	Pronvek_ai_pool_tp *pool = NULL;
	ASSERT_EQ(Pronvek_ai_pool_init(&pool, par, 1), 0);
	ASSERT_EQ(pool->npoints, 327u);
	std::vector<int> got;
	int iz[1];
	size_t idx;
	while (Pronvek_ai_pool_get(pool, iz, &idx) == 0) {
		got.push_back(iz[0]);
	}
	std::sort(got.begin(), got.end());
	for (int k = 0; k < 327; k++) {
		ASSERT_EQ(got[k], k - 163);
	}
	Pronvek_ai_pool_free(pool);

	// Eight hyperparameters with the defaults: 11^8 points of 8 steps, an
	// issue index and a flag.
	par->dz = 1.0;
	EXPECT_DOUBLE_EQ(Pronvek_ai_pool_bytes(par, 8), pow(11.0, 8) * (8 * sizeof(Pronvek_ai_pool_step_tp) + 9));
	EXPECT_GT(Pronvek_ai_pool_bytes(par, 8), PRONVEK_AI_POOL_MAX_BYTES);
	par->dz = 1e-6;
	EXPECT_TRUE(isinf(Pronvek_ai_pool_bytes(par, 1)));
	captured_errors errs;
	EXPECT_EQ(Pronvek_ai_pool_init(&pool, par, 1), Pronvek_ERR_PARAM);
	Free(par);
}

// Both variants on the Gaussian posterior with dz 1 and diff_log_dens 2.4:
// the accepted steps are the 13 with |iz|^2 <= 4, each at ldm - |z|^2 / 2.
// Both keep the same 25 explored points for the hyperparameter marginals:
// those 13, the 8 rejected ones with |iz|^2 = 5 and the 4 rejected axis
// steps +-3. The pool drops any point that a worker took before a rejection
// in front of it pruned it.
TEST(GridExploration, BothVariantsAcceptTheStepsWithinTheLimit)
{
	std::set<std::vector<int>> explored1;
	for (int T : { 1, 2, max_threads() }) {
		SCOPED_TRACE(T);
		xfix::gauss2 g;
		xfix::state s(g.M, g.M.mu, g.M.P, Pronvek_AI_INT_STRATEGY_GRID, T, true);
		s.par->diff_log_dens = 2.4;
		ASSERT_EQ(s.explore(), 0);
		ASSERT_EQ(s.w.config_count, 13);
		std::set<std::vector<int>> seen;
		for (int k = 0; k < s.w.config_count; k++) {
			std::vector<int> iz = steps(s.w.config_z[k], 2, 1.0);
			EXPECT_LE(sq(iz), 4);
			seen.insert(iz);
			double want = s.w.log_dens_mode - 0.5 * sq(iz);
			EXPECT_NEAR(s.w.config_weights[k], want, 1e-6);
		}
		EXPECT_EQ(seen.size(), 13u);
		EXPECT_EQ(s.w.explored_count, 25);
		std::set<std::vector<int>> explored;
		for (int k = 0; k < s.w.explored_count; k++) {
			std::vector<int> iz = steps(s.w.explored_z + 2 * k, 2, 1.0);
			EXPECT_NEAR(s.w.explored_log_rel_dens[k], -0.5 * sq(iz), 1e-6);
			EXPECT_TRUE(sq(iz) <= 5 || sq(iz) == 9) << iz[0] << " " << iz[1];
			explored.insert(iz);
		}
		EXPECT_EQ(explored.size(), 25u);
		if (T == 1) {
			explored1 = explored;
		}
		EXPECT_EQ(explored, explored1);
		EXPECT_EQ(s.w.axis_eval_min != NULL, T == 1);
	}
}

TEST(GridExploration, SingleThreadedSearchKeepsItsOrder)
{
	xfix::gauss2 g;
	xfix::state s(g.M, g.M.mu, g.M.P, Pronvek_AI_INT_STRATEGY_GRID, 1, false);
	s.par->diff_log_dens = 2.4;
	std::string log = captured_stream([&](FILE *fp) {
		s.par->fp_log = fp;
		ASSERT_EQ(s.explore(), 0);
	});
	std::vector<std::vector<int>> want = {
		// axes: coordinate 0 then 1, direction -1 first, nearest first
		{ -1, 0 }, { -2, 0 }, { 1, 0 }, { 2, 0 }, { 0, -1 }, { 0, -2 }, { 0, 1 }, { 0, 2 },
		// fill-in in odometer order 0, 1, 2, -1, -2, the last coordinate fastest
		{ 0, 0 }, { 1, 1 }, { 1, -1 }, { -1, 1 }, { -1, -1 } };
	ASSERT_EQ(s.w.config_count, (int) want.size());
	for (int k = 0; k < s.w.config_count; k++) {
		EXPECT_EQ(steps(s.w.config_z[k], 2, 1.0), want[k]) << k;
	}
	// 12 axis points (4 of them rejected), then 13 fill-in evaluations: the
	// corners (+-2, +-2) are skipped behind the rejected (+-1, +-2) and
	// (+-2, +-1).
	ASSERT_EQ(s.w.explored_count, 25);
	std::set<std::vector<int>> filled;
	for (int k = 12; k < 25; k++) {
		filled.insert(steps(s.w.explored_z + 2 * k, 2, 1.0));
	}
	EXPECT_EQ(filled.size(), 13u);
	for (int a : { -2, 2 }) {
		for (int b : { -2, 2 }) {
			EXPECT_EQ(filled.count({ a, b }), 0u);
		}
	}
	for (int j = 0; j < 2; j++) {
		EXPECT_EQ(s.w.axis_eval_min[j], -3);
		EXPECT_EQ(s.w.axis_eval_max[j], 3);
	}
	EXPECT_NE(log.find("Search: coordinate 0 direction -1\n"), std::string::npos);
	EXPECT_NE(log.find("\tconfig  0=[ -1  0] log(rel.dens)= -0.50, accept, compute,"), std::string::npos);
	EXPECT_NE(log.find(" diff to large, stop searching\n"), std::string::npos);
	EXPECT_NE(log.find("Fill-in computations\n"), std::string::npos);
	EXPECT_NE(log.find(" diff to large, stop and skip skip more distant configs\n"), std::string::npos);

}

TEST(GridExploration, WithoutTheSkipRuleTheCornersAreEvaluated)
{
	xfix::gauss2 g2;
	xfix::state s2(g2.M, g2.M.mu, g2.M.P, Pronvek_AI_INT_STRATEGY_GRID, 1, false);
	s2.par->diff_log_dens = 2.4;
	s2.par->skip_configurations = 0;
	ASSERT_EQ(s2.explore(), 0);
	EXPECT_EQ(s2.w.explored_count, 29);
	EXPECT_EQ(s2.w.config_count, 13);
}

TEST(GridExploration, LimitSoSmallThatOnlyTheModeRemains)
{
	xfix::gauss2 g;
	xfix::state s(g.M, g.M.mu, g.M.P, Pronvek_AI_INT_STRATEGY_GRID, 1, false);
	s.par->diff_log_dens = 0.1;
	ASSERT_EQ(s.explore(), 0);
	EXPECT_EQ(s.w.config_count, 1);
	EXPECT_EQ(s.w.explored_count, 5);
	EXPECT_EQ(steps(s.w.config_z[0], 2, 1.0), (std::vector<int>{ 0, 0 }));
}

// A flat posterior: every direction of the axis walk stops after 100 steps
// with a warning, and the grid is the axis plus the mode.
TEST(GridExploration, FlatPosteriorStopsTheAxisWalk)
{
	xfix::model M(2, 1, false, false);
	M.flat = true;
	xfix::state s(M, { 0.0 }, { 1.0 }, Pronvek_AI_INT_STRATEGY_GRID, 1, false);
	testing::internal::CaptureStderr();
	EXPECT_EQ(s.explore(), 0);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(s.w.config_count, 201);
	EXPECT_EQ(s.w.explored_count, 201);
	EXPECT_EQ(s.w.axis_eval_min[0], -100);
	EXPECT_EQ(s.w.axis_eval_max[0], 100);
	size_t first = err.find("after 100 steps");
	ASSERT_NE(first, std::string::npos);
	EXPECT_NE(err.find("after 100 steps", first + 1), std::string::npos);
}

// A pool beyond its memory bound: the single-threaded search runs, with a
// warning, although threads are available.
TEST(GridExploration, PoolBeyondItsBoundFallsBackToTheSearch)
{
	xfix::model M(2, 9, false, false);
	std::vector<double> H(81, 0.0);
	for (int j = 0; j < 9; j++) {
		H[j * 9 + j] = 1.0;
	}
	xfix::state s(M, std::vector<double>(9, 0.0), H, Pronvek_AI_INT_STRATEGY_GRID, 2, false);
	s.par->dz = 0.5;
	s.par->diff_log_dens = 0.1;
	ASSERT_GT(Pronvek_ai_pool_bytes(s.par, 9), PRONVEK_AI_POOL_MAX_BYTES);
	testing::internal::CaptureStderr();
	EXPECT_EQ(s.explore(), 0);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("the single-threaded grid search runs instead"), std::string::npos);
	EXPECT_EQ(s.w.config_count, 1);
	EXPECT_EQ(s.w.explored_count, 19);
}

// The grid above: the same marginals on 1, 2, 4 and 8 threads.
TEST(GridExploration, SameMarginalsOnAnyNumberOfThreads)
{
	xfix::expect_same_over_threads(
		[](int T) {
			xfix::gauss2 g;
			xfix::state s(g.M, g.M.mu, g.M.P, Pronvek_AI_INT_STRATEGY_GRID, T, true);
			s.par->diff_log_dens = 2.4;
			EXPECT_EQ(s.explore(), 0);
			EXPECT_EQ(s.mix(), 0);
			return xfix::summary_of(s);
		},
		1e-12);
}

} // namespace
