// The SPDE3 model: its precision against the dense formula for every
// transform, the fourth term T M3' W M3 T and its graph, the model without M3
// as SPDE2, and the per-slot cache of the weights.
#include <math.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravlon_fixtures.h"
#include "openmp.h"
#include "spde-fixture.h"
#include "zarn-spde3.h"

using namespace spdefix;

namespace {

// Random models are written to files, built into zarn_spde3 objects and compared element by
// element with dense matrices formed from the same M and B in memory. The order is fixed: write,
// build, set_theta, then the Qfunction, which works on the theta slot that Pronvek_thread_id
// selects. Two tests switch that slot to look at the weight cache, and the last one checks the
// messages of a refused build. The counter is shared by the writes, so that no model overwrites
// the files of an earlier one.
int counter = 0;

std::string write(const spdefix::model &md)
{
	std::string prefix = dravlon::temp_path("m" + std::to_string(counter++)) + "-";
	spdefix::write_model(prefix, md);
	return prefix;
}

// The status is checked with EXPECT because ASSERT can only be used in a function that returns
// void.
zarn_spde3_tp *build3(const spdefix::model &md, const char *transform)
{
	zarn_spde3_tp *m = NULL;
	EXPECT_EQ(zarn_spde3_build_model(&m, write(md).c_str(), transform, "s"), 0);
	return m;
}

// Draws from the caller's generator, so the values depend on what was drawn before and repeat for
// a fixed seed.
std::vector<double> random_theta(int ntheta, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> u(-1.0, 1.0);
	std::vector<double> t(ntheta);
	for (double &x : t) {
		x = u(rng);
	}
	return t;
}

// The neighbours of i that the dense Q of the model may have: the patterns of
// M0, M1, M2 and the pairs that share a row of M3.
std::set<int> expected_neighbours(const spdefix::model &md, int i)
{
	std::set<int> s;
	for (int j = 0; j < md.n; j++) {
		if (j == i) {
			continue;
		}
		for (int m = 0; m < 3; m++) {
			// A nonzero on either side of the diagonal is enough, which keeps the expected pattern
			// symmetric even where M[m] is not.
			if (md.M[m](i, j) != 0.0 || md.M[m](j, i) != 0.0) {
				s.insert(j);
			}
		}
		// The test on nm sits in the loop condition, so M[3] is not looked at for a model with
		// three matrices.
		for (int r = 0; md.nm == 4 && r < md.M[3].nrow; r++) {
			if (md.M[3](r, i) != 0.0 && md.M[3](r, j) != 0.0) {
				s.insert(j);
			}
		}
	}
	return s;
}

// Every element of the model over its graph equals the dense Q, relative 1e-12.
void expect_dense(zarn_spde3_tp *m, const spdefix::model &md, const mat &Q)
{
	// ASSERT leaves this helper only; the calling test goes on.
	ASSERT_EQ(m->graph->n, md.n);
	for (int i = 0; i < md.n; i++) {
		std::set<int> nb(m->graph->nbs[i], m->graph->nbs[i] + m->graph->nnbs[i]);
		EXPECT_EQ(nb, expected_neighbours(md, i)) << "node " << i;
		// The tolerance is relative, so an element whose dense value is exactly 0 must be exactly
		// 0 in the model too.
		EXPECT_NEAR(zarn_spde3_Qfunction(i, i, m), Q(i, i), 1e-12 * fabs(Q(i, i)));
		for (int j : nb) {
			double q = zarn_spde3_Qfunction(i, j, m);
			EXPECT_NEAR(q, Q(i, j), 1e-12 * fabs(Q(i, j))) << i << " " << j;
			// Swapping the arguments must give the same bits, not just a close value.
			EXPECT_EQ(q, zarn_spde3_Qfunction(j, i, m)) << i << " " << j;
		}
	}
}

} // namespace

// An M3 of zeros is stored as a null M[3], while nrow3 keeps the row count 3. What is left must
// then agree with the dense Q and, for transforms that SPDE2 also has, with SPDE2 itself.
TEST(Spde3Model, WithoutM3EntriesItIsSpde2WithItsOwnTransforms)
{
	std::mt19937 rng(5);
	for (const transform_case &tc : transforms) {
		for (int n = 6; n <= 8; n++) {
			for (int ntheta = 1; ntheta <= 3; ntheta++) {
				SCOPED_TRACE(std::string(tc.name) + " n " + std::to_string(n) + " ntheta " + std::to_string(ntheta));
				spdefix::model md = spdefix::random_model(n, ntheta, 3, rng);
				md.M[3] = spdefix::zeros(3, n);
				zarn_spde3_tp *m = build3(md, tc.name);
				EXPECT_EQ(m->M[3], nullptr);
				EXPECT_EQ(m->nrow3, 3);
				std::vector<double> theta = random_theta(ntheta, rng);
				set_theta(m->theta, theta);
				expect_dense(m, md, spdefix::dense_Q(md, theta, tc.psi));

				// spde2_name is null for a transform without an SPDE2 counterpart.
				if (tc.spde2_name) {
					spdefix::model md2 = md;
					md2.nm = 3;
					zarn_spde2_tp *m2 = NULL;
					ASSERT_EQ(zarn_spde2_build_model(&m2, write(md2).c_str(), tc.spde2_name, "s"), 0);
					for (int k = 0; k < ntheta; k++) {
						m2->theta[k][0][0] = theta[k];
					}
					for (int i = 0; i < n; i++) {
						// Exact equality: both models must carry out the same floating-point
						// operations in the same order.
						EXPECT_EQ(zarn_spde3_Qfunction(i, i, m), zarn_spde2_Qfunction(i, i, m2));
						for (int jj = 0; jj < m->graph->nnbs[i]; jj++) {
							int j = m->graph->nbs[i][jj];
							EXPECT_EQ(zarn_spde3_Qfunction(i, j, m), zarn_spde2_Qfunction(i, j, m2));
						}
					}
				}
			}
		}
	}
}

TEST(Spde3Model, FourthTermIsTheDenseSumOverTheRowsOfM3)
{
	std::mt19937 rng(8);
	// nrow3 below and above n; every diagonal position of M3 stored
	for (int nrow3 : {2, 4, 9, 12}) {
		for (int ntheta = 1; ntheta <= 3; ntheta++) {
			SCOPED_TRACE("nrow3 " + std::to_string(nrow3) + " ntheta " + std::to_string(ntheta));
			spdefix::model md = spdefix::random_model(7, ntheta, nrow3, rng);
			// M3 is nrow3 by 7, so both bounds are needed: nrow3 = 2 sets 0.5 and 0.6, nrow3 = 12
			// stops after r = 6 with 1.1.
			for (int r = 0; r < nrow3 && r < 7; r++) {
				md.M[3](r, r) = 0.5 + 0.1 * r;
			}
			// a row that joins two nodes numbered nrow3 or more
			md.M[3](0, 5) = 0.7;
			// Row 0 adds 0.7 * -0.3 = -0.21 to element (5, 6) of M3' M3. For nrow3 = 2 and 4 both
			// columns lie beyond the last row number.
			md.M[3](0, 6) = -0.3;
			zarn_spde3_tp *m = build3(md, "logit");
			ASSERT_NE(m->M[3], nullptr);
			EXPECT_EQ(m->nrow3, nrow3);
			std::vector<double> theta = random_theta(ntheta, rng);
			set_theta(m->theta, theta);
			expect_dense(m, md, spdefix::dense_Q(md, theta, psi_logit));
			EXPECT_EQ(Pronvek_is_neighb(5, 6, m->graph), 1);
		}
	}
}

// Isolates the fourth term: the dense Q without M3 is subtracted and the factors of T are divided
// out, which leaves M3' M3 when all weights are 1.
TEST(Spde3Model, UnitWeightsGiveMThreeTransposedTimesMThree)
{
	std::mt19937 rng(9);
	spdefix::model md = spdefix::random_model(6, 1, 5, rng);
	// Five rows as in M3 and ntheta + 1 = 2 columns. With zeros here theta has no influence on the
	// weights of the fourth term.
	md.B[3] = spdefix::zeros(5, 2);
	zarn_spde3_tp *m = build3(md, "identity");
	set_theta(m->theta, {0.4});
	spdefix::model base = md;
	base.M[3] = spdefix::zeros(5, 6);
	mat Q0 = spdefix::dense_Q(base, {0.4}, psi_identity);
	for (int i = 0; i < 6; i++) {
		// jj = -1 stands for the diagonal element; the neighbours follow from 0.
		for (int jj = -1; jj < m->graph->nnbs[i]; jj++) {
			int j = (jj < 0 ? i : m->graph->nbs[i][jj]);
			double mtm = 0.0;
			for (int r = 0; r < 5; r++) {
				mtm += md.M[3](r, i) * md.M[3](r, j);
			}
			double tt = exp(spdefix::phi(md, 0, i, {0.4}) + spdefix::phi(md, 0, j, {0.4}));
			// The subtraction cancels digits, so the bound has an absolute part: for mtm = 0 it is
			// 1e-12 rather than 0.
			EXPECT_NEAR((zarn_spde3_Qfunction(i, j, m) - Q0(i, j)) / tt, mtm, 1e-12 * (1 + fabs(mtm))) << i << " " << j;
		}
	}
}

TEST(Spde3Model, WeightsAreComputedOncePerConfigurationAndSlot)
{
	if (Pronvek_MAX_THREADS() < 2) {
		GTEST_SKIP() << "one thread slot only";
	}
	std::mt19937 rng(10);
	spdefix::model md = spdefix::random_model(8, 2, 6, rng);
	zarn_spde3_tp *m = build3(md, "log");
	ASSERT_EQ(m->ncache, Pronvek_MAX_THREADS() * Pronvek_MAX_THREADS());
	std::vector<double> a = {0.2, -0.3}, b = {-0.6, 0.5};
	// Slots 0 and 1 hold different hyperparameters at the same time, so a mix-up of slots shows as
	// wrong values.
	set_theta(m->theta, a, 0);
	set_theta(m->theta, b, 1);
	mat Qa = spdefix::dense_Q(md, a, psi_log), Qb = spdefix::dense_Q(md, b, psi_log);

	auto sweep = [&](const mat &Q) {
		for (int i = 0; i < md.n; i++) {
			EXPECT_NEAR(zarn_spde3_Qfunction(i, i, m), Q(i, i), 1e-12 * fabs(Q(i, i)));
			for (int jj = 0; jj < m->graph->nnbs[i]; jj++) {
				int j = m->graph->nbs[i][jj];
				EXPECT_NEAR(zarn_spde3_Qfunction(i, j, m), Q(i, j), 1e-12 * fabs(Q(i, j)));
			}
		}
	};
	sweep(Qa);
	sweep(Qa);
	// Two sweeps over all elements cost one computation; the second is served from the cache.
	EXPECT_EQ(m->cache[0].ncompute, 1);
	Pronvek_thread_id = 1;
	sweep(Qb);
	Pronvek_thread_id = 0;
	EXPECT_EQ(m->cache[1].ncompute, 1);
	// The work done in slot 1 must not have displaced the weights of slot 0.
	sweep(Qa);
	EXPECT_EQ(m->cache[0].ncompute, 1);

	// Slot 0 now gets the values slot 1 already has. It still computes its own weights, and the
	// count of slot 1 stays at 1.
	set_theta(m->theta, b, 0);
	sweep(Qb);
	EXPECT_EQ(m->cache[0].ncompute, 2);
	EXPECT_EQ(m->cache[1].ncompute, 1);
}

TEST(Spde3Model, ConcurrentThreadsGiveTheOneThreadValues)
{
	int T = Pronvek_MAX_THREADS();
	if (T < 2) {
		GTEST_SKIP() << "one thread slot only";
	}
	std::mt19937 rng(49);
	spdefix::model md = spdefix::random_model(8, 2, 7, rng);
	zarn_spde3_tp *m = build3(md, "oldlogit");
	int nid = std::min(T, 4);
	std::vector<std::vector<double> > ref(nid);
	for (int t = 0; t < nid; t++) {
		std::vector<double> theta = random_theta(2, rng);
		set_theta(m->theta, theta, t);
		Pronvek_thread_id = t;
		ref[t] = spdefix::all_values(m->Qfunc, m, md.n);
		Pronvek_thread_id = 0;
		// off the graph too, where the dense value is 0
		mat Q = spdefix::dense_Q(md, theta, psi_oldlogit);
		for (int i = 0; i < md.n; i++) {
			for (int j = 0; j < md.n; j++) {
				// Off the graph the dense value and hence the tolerance are 0, so the model must
				// return exactly 0 there.
				EXPECT_NEAR(ref[t][(size_t) i * md.n + j], Q(i, j), 1e-12 * fabs(Q(i, j))) << i << " " << j;
			}
		}
	}
	// T + 2 threads: the last ones outside the slots of both caches
	EXPECT_EQ(spdefix::concurrent_mismatches(m->Qfunc, m, md.n, ref, T + 2, 50), 0);
}

TEST(Spde3ModelDeathTest, BuildRefusesWrongSizesAndTransforms)
{
	std::mt19937 rng(4);
	spdefix::model good = spdefix::random_model(6, 2, 4, rng);
	// The valid sizes are 4 by 3 for B3 and 4 by 6 for M3. The M3 case with 7 columns also sets
	// one entry, since an M3 of zeros only would count as absent.
	std::vector<spdefix::refusal> rows = {
		{"unknown transform", [](spdefix::model &) {}, "logistic", "section\\[s\\]: unknown transform \\[logistic\\]"},
		{"B3 rows", [](spdefix::model &md) { md.B[3] = spdefix::zeros(3, 3); }, "logit",
		 "model->B\\[i\\]->nrow == model->M\\[i\\]->nrow' fails for file \\[.*M3\\]"},
		{"B3 columns", [](spdefix::model &md) { md.B[3] = spdefix::zeros(4, 2); }, "logit",
		 "model->B\\[0\\]->ncol == model->B\\[i\\]->ncol' fails for file \\[.*B3\\]"},
		{"M3 columns", [](spdefix::model &md) { md.M[3] = spdefix::zeros(4, 7); md.M[3](0, 6) = 1.0; }, "logit",
		 "model->M\\[0\\]->ncol == model->M\\[i\\]->ncol' fails for file \\[.*M3\\]"},
	};
	spdefix::expect_refusals(good, rows, [](const char *prefix, const char *transform) {
		zarn_spde3_tp *m = NULL;
		zarn_spde3_build_model(&m, prefix, transform, "s");
	});
}
