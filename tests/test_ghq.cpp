/*
 * Checks Gauss-Hermite rules scaled to the standard normal, the smallest against closed forms and
 * larger ones against normal moments. The unscaled rule for exp(-x^2), refused sizes and the cache
 * have tests of their own. Arrays handed out by the cached calls are shared between calls of a
 * thread, so the tests do not free them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "captured-errors.h"
#include "ghq.h"

namespace {

// True when some report carries code and exactly msg.
bool reported(const captured_errors &rec, int code, const std::string &msg)
{
	// Searches the whole list, so other reports before or after the expected one do no harm.
	for (const captured_error &e : rec.list()) {
		if (e.code == code && e.msg == msg) {
			return true;
		}
	}
	return false;
}

TEST(Ghq, SmallRulesInClosedForm)
{
	struct {
		int n;
		std::vector<double> x, w;
	} cases[] = {
		{ 1, { 0.0 }, { 1.0 } },
		{ 2, { -1.0, 1.0 }, { 0.5, 0.5 } },
		{ 3, { -std::sqrt(3.0), 0.0, std::sqrt(3.0) }, { 1.0 / 6.0, 2.0 / 3.0, 1.0 / 6.0 } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE("n = " + std::to_string(c.n));
		double *x = NULL, *w = NULL;
		ASSERT_EQ(Pronvek_ghq(&x, &w, c.n), 0);
		for (int i = 0; i < c.n; i++) {
			EXPECT_NEAR(x[i], c.x[i], 1e-13);
			EXPECT_NEAR(w[i], c.w[i], 1e-13);
		}
	}
}

// E Z^k of the standard normal: 1, 0, 1, 0, 3, 0, 15.
TEST(Ghq, RulesIntegrateNormalMoments)
{
	const double moment[] = { 1, 0, 1, 0, 3, 0, 15 };
	struct {
		int n;
		int kmax;			       // exact up to degree 2n - 1
		double tol;
	} cases[] = { { 4, 6, 1e-12 }, { 20, 6, 1e-11 }, { 30, 6, 1e-11 }, { 51, 6, 1e-10 }, { 198, 6, 1e-9 } };
	for (const auto &c : cases) {
		SCOPED_TRACE("n = " + std::to_string(c.n));
		double *x = NULL, *w = NULL;
		ASSERT_EQ(Pronvek_ghq(&x, &w, c.n), 0);
		for (int k = 0; k <= c.kmax; k++) {
			// Summed in long double to keep rounding in the sum small against the tolerance, which
			// grows with the moment: 16 tol for k = 6.
			long double s = 0;
			for (int i = 0; i < c.n; i++) {
				s += (long double) w[i] * std::pow((long double) x[i], k);
			}
			EXPECT_NEAR((double) s, moment[k], c.tol * (1 + moment[k])) << "k = " << k;
		}
		for (int i = 1; i < c.n; i++) {
			EXPECT_LT(x[i - 1], x[i]);
		}
		for (int i = 0; i < c.n; i++) {
			// The normal density is even, so node i must mirror node n - 1 - i, and the middle
			// node of an odd rule must be 0.
			EXPECT_NEAR(x[i], -x[c.n - 1 - i], 1e-12);
			EXPECT_GT(w[i], 0.0);
		}
	}
}

TEST(Ghq, DescendingRuleForTheHermiteWeight)
{
	// n = 2 for exp(-x^2): nodes +-1/sqrt(2), weights sqrt(pi)/2.
	double x[2], w[2];
	// Fills arrays owned by the caller, largest node first. Multiplying nodes by sqrt(2) and
	// dividing weights by sqrt(pi) gives the n = 2 rule tested above: nodes 1 and -1, weights 0.5.
	ASSERT_EQ(Pronvek_ghq__intern(x, w, 2), 0);
	EXPECT_NEAR(x[0], 1.0 / std::sqrt(2.0), 1e-14);
	EXPECT_NEAR(x[1], -1.0 / std::sqrt(2.0), 1e-14);
	EXPECT_NEAR(w[0], std::sqrt(M_PI) / 2.0, 1e-14);
	EXPECT_NEAR(w[1], std::sqrt(M_PI) / 2.0, 1e-14);
	EXPECT_EQ(Pronvek_ghq__intern(x, NULL, 2), 0);
}

TEST(Ghq, OutOfRangeSizesAreRefused)
{
	struct {
		int n;
		const char *msg;
	} cases[] = { { 0, "Condition `n > 0' is not TRUE" },
		      { -3, "Condition `n > 0' is not TRUE" },
		      { 199, "Condition `n < 199' is not TRUE" } };
	for (const auto &c : cases) {
		SCOPED_TRACE(c.n);
		captured_errors rec;
		double *x = NULL, *w = NULL;
		EXPECT_EQ(Pronvek_ghq(&x, &w, c.n), 4);
		EXPECT_TRUE(reported(rec, 4, c.msg));
		EXPECT_EQ(x, nullptr);
		EXPECT_EQ(w, nullptr);
	}
	// A refused size leaves nothing behind: a later valid call works.
	double *x = NULL;
	// 198 is the largest size accepted.
	EXPECT_EQ(Pronvek_ghq_abscissas(&x, 198), 0);
	ASSERT_NE(x, nullptr);
}

TEST(Ghq, CacheServesTheSameArraysPerThread)
{
	double *x1 = NULL, *w1 = NULL, *x2 = NULL, *w2 = NULL;
	// Weights first for a size not yet cached: both arrays are made.
	ASSERT_EQ(Pronvek_ghq_weights(&w1, 17), 0);
	ASSERT_EQ(Pronvek_ghq_abscissas(&x1, 17), 0);
	ASSERT_EQ(Pronvek_ghq(&x2, &w2, 17), 0);
	EXPECT_EQ(x1, x2);
	EXPECT_EQ(w1, w2);
	ASSERT_EQ(Pronvek_ghq(NULL, NULL, 17), 0);

	double *xt = NULL, *wt = NULL;
	std::thread t([&]() { Pronvek_ghq(&xt, &wt, 17); });
	t.join();
	ASSERT_NE(xt, nullptr);
	// The first thread's arrays still exist, so equal addresses would mean that the threads share
	// a cache.
	EXPECT_NE(xt, x1);
	EXPECT_NE(wt, w1);
	for (int i = 0; i < 17; i++) {
		EXPECT_EQ(xt[i], x1[i]);
		EXPECT_EQ(wt[i], w1[i]);
	}
}

} // namespace
