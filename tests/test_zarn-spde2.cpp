// The SPDE2 model: its precision against the dense formula for every
// transform, its graph, the size checks of the build, and the BLC hook
// against the closed form of the CCD interpolation.
#include <float.h>
#include <math.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>
#include <gtest/gtest.h>

#include "approx-inference.h"
#include "component-dense.h"
#include "density.h"
#include "dravlon_fixtures.h"
#include "openmp.h"
#include "spde-fixture.h"
#include "zarn-spde2.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

using namespace spdefix;

namespace {

// Goes through real files: the matrices are written under a prefix made from name, then read back
// by the builder. Tests therefore pass a different name for each model. The last argument is the
// section name that appears in the error messages.
zarn_spde2_tp *build(const spdefix::model &md, const std::string &name, const char *transform)
{
	std::string prefix = dravlon::temp_path(name) + "-";
	spdefix::write_model(prefix, md);
	zarn_spde2_tp *m = NULL;
	EXPECT_EQ(zarn_spde2_build_model(&m, prefix.c_str(), transform, "s"), 0);
	return m;
}

// The neighbours of node i that the union of the patterns of M0..M(nm-1) gives.
std::set<int> pattern(const spdefix::model &md, int i, int nm)
{
	std::set<int> s;
	for (int m = 0; m < nm; m++) {
		for (int j = 0; j < md.n; j++) {
			// Either direction counts, so the set is symmetric even if a matrix stores only one of
			// (i, j) and (j, i). The diagonal is left out because a graph's neighbour list does
			// not hold the node itself.
			if (j != i && (md.M[m](i, j) != 0.0 || md.M[m](j, i) != 0.0)) {
				s.insert(j);
			}
		}
	}
	return s;
}

} // namespace

TEST(Spde2Model, PrecisionIsTheDenseFormulaOverTheUnionGraph)
{
	std::mt19937 rng(20261231);
	int label = 0;
	for (const transform_case &tc : transforms) {
		// Transforms without a name for this model cannot be requested from the builder.
		if (!tc.spde2_name) {
			continue;
		}
		for (int n = 6; n <= 8; n++) {
			for (int ntheta = 1; ntheta <= 3; ntheta++) {
				SCOPED_TRACE(std::string(tc.spde2_name) + " n " + std::to_string(n) + " ntheta " + std::to_string(ntheta));
				spdefix::model md = spdefix::random_model(n, ntheta, -1, rng);
				zarn_spde2_tp *m = build(md, "q" + std::to_string(label++), tc.spde2_name);
				ASSERT_EQ(m->n, n);
				ASSERT_EQ(m->ntheta, ntheta);
				EXPECT_EQ(m->theta_first, 0);
				std::vector<double> theta(ntheta);
				std::uniform_real_distribution<double> u(-1.0, 1.0);
				for (double &x : theta) {
					x = u(rng);
				}
				set_theta(m->theta, theta);
				mat Q = spdefix::dense_Q(md, theta, tc.psi);

				ASSERT_EQ(m->graph->n, n);
				for (int i = 0; i < n; i++) {
					std::set<int> nb(m->graph->nbs[i], m->graph->nbs[i] + m->graph->nnbs[i]);
					// Comparing as sets ignores the order of the neighbours. The 3 takes the union
					// over M0, M1 and M2.
					EXPECT_EQ(nb, pattern(md, i, 3)) << "node " << i;
					EXPECT_NEAR(zarn_spde2_Qfunction(i, i, m), Q(i, i), 1e-12 * fabs(Q(i, i)));
					for (int j : nb) {
						double q = zarn_spde2_Qfunction(i, j, m);
						EXPECT_NEAR(q, Q(i, j), 1e-12 * fabs(Q(i, j))) << i << " " << j;
						// Symmetry is checked with ==: swapping the arguments must give the same
						// double, not just a close one.
						EXPECT_EQ(q, zarn_spde2_Qfunction(j, i, m)) << "symmetric at " << i << " " << j;
					}
				}
			}
		}
	}
}

TEST(Spde2Model, EachThreadReadsItsOwnSlots)
{
	std::mt19937 rng(7);
	spdefix::model md = spdefix::random_model(6, 2, -1, rng);
	zarn_spde2_tp *m = build(md, "threads", "identity");
	if (Pronvek_MAX_THREADS() < 2) {
		GTEST_SKIP() << "one thread slot only";
	}
	// Slot 0 gets different values, so an evaluation that read it instead of slot 1 would not
	// match Q1.
	set_theta(m->theta, {0.3, -0.2}, 0);
	set_theta(m->theta, {-0.4, 0.9}, 1);
	mat Q1 = spdefix::dense_Q(md, {-0.4, 0.9}, psi_identity);
	// The evaluation takes its slot from this variable. It is set back to 0 before the check, so
	// that later code on this thread uses slot 0 again.
	Pronvek_thread_id = 1;
	double q = zarn_spde2_Qfunction(2, 2, m);
	Pronvek_thread_id = 0;
	EXPECT_NEAR(q, Q1(2, 2), 1e-12 * fabs(Q1(2, 2)));
}

TEST(Spde2Model, CachedFieldsFollowEachSlotsValues)
{
	if (Pronvek_MAX_THREADS() < 2) {
		GTEST_SKIP() << "one thread slot only";
	}
	std::mt19937 rng(47);
	spdefix::model md = spdefix::random_model(8, 2, -1, rng);
	zarn_spde2_tp *m = build(md, "cache", "logit");
	// a and c share their first value, 0.2, so a cache that compared only the first hyperparameter
	// would take one for the other.
	const std::vector<double> a = {0.2, -0.7}, b = {-0.5, 0.4}, c = {0.2, 0.9};

	// (slot, values, nodes swept): a slot's values changing back and forth, the
	// other slot in between, and a sweep of one node before a full one
	struct {
		int slot;
		std::vector<double> theta;
		// A step evaluates rows 0 to nodes - 1 against every column. The fifth step evaluates only
		// row 0 at c and the sixth moves the slot to b, so values kept for row 0 at c must not be
		// used at b, nor those left from a in the other rows.
		int nodes;
	} steps[] = {{0, a, 8}, {0, a, 8}, {1, b, 8}, {0, a, 8}, {0, c, 1}, {0, b, 8}, {1, b, 8}, {0, c, 8}, {0, a, 8}};
	std::vector<double> first_a;
	for (const auto &st : steps) {
		SCOPED_TRACE("slot " + std::to_string(st.slot) + " theta " + std::to_string(st.theta[0]));
		set_theta(m->theta, st.theta, st.slot);
		// The reference for the name "logit" is psi_oldlogit, the same function that the OLDLOGIT
		// code is compared with in TransformsAtZero.
		mat Q = spdefix::dense_Q(md, st.theta, psi_oldlogit);
		Pronvek_thread_id = st.slot;
		std::vector<double> v;
		for (int i = 0; i < st.nodes; i++) {
			for (int j = 0; j < md.n; j++) {
				// off the graph too, where the dense value is 0
				v.push_back(zarn_spde2_Qfunction(i, j, m));
				// The tolerance is relative, so where the dense value is 0 only an exact 0 passes.
				EXPECT_NEAR(v.back(), Q(i, j), 1e-12 * fabs(Q(i, j))) << i << " " << j;
			}
		}
		Pronvek_thread_id = 0;
		if (st.slot == 0 && st.theta == a) {
			if (first_a.empty()) {
				first_a = v;
			}
			// Slot 0 holds a in steps 1, 2, 4 and 9, all full sweeps. They must agree to the last
			// bit, whether a value was cached or computed again.
			EXPECT_EQ(v, first_a);
		}
	}
}

TEST(Spde2Model, ConcurrentThreadsGiveTheOneThreadValues)
{
	int T = Pronvek_MAX_THREADS();
	if (T < 2) {
		GTEST_SKIP() << "one thread slot only";
	}
	std::mt19937 rng(48);
	spdefix::model md = spdefix::random_model(7, 3, -1, rng);
	zarn_spde2_tp *m = build(md, "concurrent", "identity");
	// At most four slots are filled, and never more than exist.
	int nid = std::min(T, 4);
	std::vector<std::vector<double> > ref(nid);
	for (int t = 0; t < nid; t++) {
		std::uniform_real_distribution<double> u(-1.0, 1.0);
		// The elements of a braced list are evaluated left to right, so the three draws always
		// land in the same order.
		set_theta(m->theta, {u(rng), u(rng), u(rng)}, t);
	}
	for (int t = 0; t < nid; t++) {
		Pronvek_thread_id = t;
		// The reference comes from the same function run by one thread under each slot number, so
		// the concurrent run can be compared exactly instead of against the dense formula.
		ref[t] = spdefix::all_values(m->Qfunc, m, md.n);
		Pronvek_thread_id = 0;
	}
	// T + 2 threads: the last ones outside the slots of the cache
	EXPECT_EQ(spdefix::concurrent_mismatches(m->Qfunc, m, md.n, ref, T + 2, 50), 0);
}

TEST(Spde2Model, TransformsAtZero)
{
	struct {
		int code;
		double expected;
		// A tolerance of 0 asks for the exact value; only OLDLOGIT is allowed rounding at 0.
		double tol;
	} rows[] = {
		{ZARN_SPDE3_TRANSFORM_IDENTITY, 0.0, 0.0},
		{ZARN_SPDE3_TRANSFORM_LOG, 1.0, 0.0},
		{ZARN_SPDE3_TRANSFORM_SHIFTEDLOG, 1.0, 0.0},
		{ZARN_SPDE3_TRANSFORM_LOGIT, 0.0, 0.0},
		{ZARN_SPDE3_TRANSFORM_OLDLOGIT, 0.0, 1e-15},
	};
	for (const auto &r : rows) {
		EXPECT_NEAR(zarn_spde_psi(r.code, 0.0), r.expected, r.tol) << r.code;
	}
	// Zero alone cannot tell the two logit codes apart, so a second point is used. Here the
	// formula gives (1 - 2.0138) / (1 + 2.0138), about -0.336: a positive argument has a negative
	// result.
	EXPECT_NEAR(zarn_spde_psi(ZARN_SPDE3_TRANSFORM_LOGIT, 0.7), (1 - exp(0.7)) / (1 + exp(0.7)), 1e-15);
	EXPECT_NEAR(zarn_spde_psi(ZARN_SPDE3_TRANSFORM_OLDLOGIT, 0.7), psi_oldlogit(0.7), 1e-15);
}

TEST(Spde2ModelDeathTest, BuildRefusesWrongSizesAndTransforms)
{
	std::mt19937 rng(3);
	spdefix::model good = spdefix::random_model(6, 2, -1, rng);
	// The good model has n = 6 and two hyperparameters, so each B is 6 x 3. Each row breaks one
	// rule: M1 becomes 7 x 7, which is square but disagrees with M0's 6 rows, and a BLC with 2
	// columns leaves 1 weight where 2 are needed. The last strings are patterns, hence the escaped
	// brackets, and the size checks must also name the file at fault.
	std::vector<spdefix::refusal> rows = {
		{"unknown transform", [](spdefix::model &) {}, "logistic", "section\\[s\\]: unknown transform \\[logistic\\]"},
		{"B1 rows", [](spdefix::model &md) { md.B[1] = spdefix::zeros(5, 3); }, "logit",
		 "model->B\\[0\\]->nrow == model->B\\[i\\]->nrow' fails for file \\[.*B1\\]"},
		{"B2 columns", [](spdefix::model &md) { md.B[2] = spdefix::zeros(6, 2); }, "logit",
		 "model->B\\[0\\]->ncol == model->B\\[i\\]->ncol' fails for file \\[.*B2\\]"},
		{"M2 not square", [](spdefix::model &md) { md.M[2] = spdefix::zeros(6, 7); md.M[2](0, 6) = 1.0; }, "logit",
		 "model->M\\[i\\]->nrow == model->M\\[i\\]->ncol' fails for file \\[.*M2\\]"},
		{"M1 rows", [](spdefix::model &md) { md.M[1] = spdefix::zeros(7, 7); md.M[1](6, 6) = 1.0; }, "logit",
		 "model->M\\[0\\]->nrow == model->M\\[i\\]->nrow' fails for file \\[.*M1\\]"},
		{"BLC columns", [](spdefix::model &md) { md.BLC.push_back(spdefix::zeros(2, 2)); }, "logit",
		 "ncol - 1 == model->ntheta' fails for file \\[.*BLC\\]"},
	};
	spdefix::expect_refusals(good, rows, [](const char *prefix, const char *transform) {
		zarn_spde2_tp *m = NULL;
		zarn_spde2_build_model(&m, prefix, transform, "s");
	});
}

// ---------------------------------------------------------------------------
// The BLC hook

namespace {

// covmat = (V diag(lambda^2) V^T)^-1 for a random orthonormal V, with the
// engine's argument record of V, lambda and corrections 1.
struct hook_fixture {
	int nhyper;
	std::vector<double> covmat, mode, corr;
	gsl_vector *lambda;
	gsl_matrix *V;
	// Holds only pointers to corr, lambda and V, so it is valid only as long as the fixture it
	// belongs to.
	Pronvek_userfunc2_arg_tp arg;

	explicit hook_fixture(int m, std::mt19937 &rng) : nhyper(m), covmat(m * m), mode(m), corr(m, 1.0)
	{
		std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.5, 2.0);
		cdense::matrix S(m * m);
		for (int i = 0; i < m; i++) {
			for (int j = 0; j <= i; j++) {
				// S is filled symmetrically so that its eigenvectors are orthonormal. Only they
				// are used: ev is dropped and lambda is drawn separately.
				S[i * m + j] = S[j * m + i] = u(rng);
			}
			mode[i] = u(rng);
		}
		std::vector<double> ev;
		cdense::matrix vec;
		cdense::eigen(S, m, ev, vec);
		lambda = gsl_vector_alloc(m);
		V = gsl_matrix_alloc(m, m);
		for (int k = 0; k < m; k++) {
			// Values from 0.5 to 2 keep the division below away from zero and the covariance
			// positive definite.
			gsl_vector_set(lambda, k, pos(rng));
		}
		for (int i = 0; i < m; i++) {
			for (int k = 0; k < m; k++) {
				gsl_matrix_set(V, i, k, vec[i * m + k]);
			}
		}
		for (int a = 0; a < m; a++) {
			for (int b = 0; b < m; b++) {
				double s = 0.0;
				for (int k = 0; k < m; k++) {
					double l = gsl_vector_get(lambda, k);
					// Inverting V diag(lambda^2) V^T only inverts the diagonal, since V is
					// orthonormal. A lambda of 2 gives variance 1/4 along its eigenvector, and 0.5
					// gives 4.
					s += gsl_matrix_get(V, a, k) * gsl_matrix_get(V, b, k) / (l * l);
				}
				covmat[a + b * m] = s;
			}
		}
		// One array of ones serves both sides, so there is no skewness and the exact answer stays
		// Gaussian.
		arg.stdev_corr_neg = corr.data();
		arg.stdev_corr_pos = corr.data();
		arg.sqrt_eigen_values = lambda;
		arg.eigenvectors = V;
	}
	~hook_fixture()
	{
		gsl_vector_free(lambda);
		gsl_matrix_free(V);
	}
};

} // namespace

TEST(Spde2Hook, BlcLineIsTheStandardNormalOfTheCombination)
{
	std::mt19937 rng(11);
	hook_fixture h(4, rng);
	// Column 0 is a constant and the others weight the model's two hyperparameters. Row 0 is the
	// first one alone, row 1 a mixture with a constant, and row 2 a constant only.
	mat blc = spdefix::zeros(3, 3);
	blc(0, 1) = 1.0;
	blc(1, 0) = 0.5;
	blc(1, 1) = 0.3;
	blc(1, 2) = -0.7;
	blc(2, 0) = 2.0;
	std::string path = dravlon::temp_path("blc");
	spdefix::write_dense(path, blc);
	Pronvek_matrix_tp *BLC = Pronvek_read_dravlon_file(path.c_str(), 0, 0);
	ASSERT_NE(BLC, nullptr);

	// The model's hyperparameters are numbers 1 and 2 of the four, so 0 and 3 must have no
	// influence.
	const int tf = 1, m = h.nhyper;
	double x[ZARN_SPDE2_BLC_NPOINTS], L[ZARN_SPDE2_BLC_NPOINTS], mean, sd;
	for (int r = 0; r < 2; r++) {
		ASSERT_EQ(zarn_spde2_blc_row(&mean, &sd, x, L, BLC, r, 2, tf, h.mode.data(), m, h.covmat.data(), &h.arg), 1);
		// The weights spread over all four hyperparameters. For row 1 they are {0, 0.3, -0.7, 0},
		// so the mean is 0.5 + 0.3 mode[1] - 0.7 mode[2] and the variance 0.09 C11 + 0.49 C22 -
		// 0.42 C12.
		double w[4] = {0, blc(r, 1), blc(r, 2), 0};
		double emean = blc(r, 0), evar = 0.0;
		for (int a = 0; a < m; a++) {
			emean += w[a] * h.mode[a];
			for (int b = 0; b < m; b++) {
				evar += w[a] * w[b] * h.covmat[a + b * m];
			}
		}
		EXPECT_NEAR(mean, emean, 1e-14);
		EXPECT_NEAR(sd, sqrt(evar), 1e-14);
		// With a single weight of 1 the combination is the hyperparameter itself, so its mean must
		// be the mode exactly.
		if (r == 0) {
			EXPECT_EQ(mean, h.mode[tf]);
			EXPECT_NEAR(sd, sqrt(h.covmat[tf + tf * m]), 1e-15);
		}
		// The points are in standard deviations from the mean and must reach at least 8 on both
		// sides.
		EXPECT_LE(x[0], -8.0);
		EXPECT_GE(x[ZARN_SPDE2_BLC_NPOINTS - 1], 8.0);
		for (int q = 0; q < ZARN_SPDE2_BLC_NPOINTS; q++) {
			// L is the log density without its constant, so it is 0 at the mean and -2 at x = 2.
			EXPECT_NEAR(L[q], -0.5 * x[q] * x[q], 1e-10) << "row " << r << " point " << q;
		}
	}
	// With all weights 0 there is no spread to interpolate over: the return value is 0, the mean
	// is the constant 2, and the deviation is DBL_EPSILON instead of 0.
	EXPECT_EQ(zarn_spde2_blc_row(&mean, &sd, x, L, BLC, 2, 2, tf, h.mode.data(), m, h.covmat.data(), &h.arg), 0);
	EXPECT_EQ(mean, 2.0);
	EXPECT_EQ(sd, DBL_EPSILON);
	Pronvek_matrix_free(BLC);
}

TEST(Spde2Hook, FillsItsTableEntryAndGivesNoSpreadAnEpsilonGaussian)
{
	std::mt19937 rng(12);
	spdefix::model md = spdefix::random_model(6, 2, -1, rng);
	mat blc = spdefix::zeros(2, 3);
	blc(0, 1) = 1.0;
	blc(1, 0) = -1.5;
	md.BLC.push_back(blc);
	zarn_spde2_tp *with = build(md, "hook", "logit");
	// The second model is written after the BLC is removed, so it differs from the first only in
	// lacking one.
	md.BLC.clear();
	zarn_spde2_tp *without = build(md, "nohook", "logit");
	// The model's first hyperparameter is now number 1 of the three, which is why the results
	// below are compared with mode[1] and the covariance element (1, 1).
	with->theta_first = 1;
	hook_fixture h(3, rng);

	// the table as the parser leaves it: two entries, results empty
	Pronvek_ai_ZARN_userfunc2_tp *fn[2] = {zarn_spde2_userfunc2, zarn_spde2_userfunc2};
	void *args[2] = {with, without};
	int len[2] = {0, 0};
	Pronvek_density_tp **dens[2] = {NULL, NULL};
	// The engine's globals point at arrays on this test's stack, so they must be cleared again
	// before the test returns.
	Pronvek_ai_ZARN_userfunc2 = fn;
	Pronvek_ai_ZARN_userfunc2_n = 2;
	Pronvek_ai_ZARN_userfunc2_args = args;
	Pronvek_ai_ZARN_userfunc2_len = len;
	Pronvek_ai_ZARN_userfunc2_density = dens;

	// Without a covariance matrix the hook leaves its entry empty.
	zarn_spde2_userfunc2(0, h.mode.data(), 3, NULL, &h.arg);
	EXPECT_EQ(len[0], 0);
	for (int e = 0; e < 2; e++) {
		// Both entries hold the same function; the index e selects the model from args and the
		// place for the results.
		zarn_spde2_userfunc2(e, h.mode.data(), 3, h.covmat.data(), &h.arg);
	}
	ASSERT_EQ(len[0], 2);
	ASSERT_NE(dens[0], nullptr);
	EXPECT_EQ(dens[0][0]->std_mean, h.mode[1]);
	EXPECT_NEAR(dens[0][0]->std_stdev, sqrt(h.covmat[1 + 1 * 3]), 1e-15);
	// The moments taken from the density itself get a looser bound than the std_ ones, a
	// thousandth of the standard deviation.
	EXPECT_NEAR(dens[0][0]->user_mean, h.mode[1], 1e-3 * dens[0][0]->std_stdev);
	EXPECT_NEAR(dens[0][0]->user_stdev, dens[0][0]->std_stdev, 1e-3 * dens[0][0]->std_stdev);
	EXPECT_EQ(dens[0][1]->std_mean, -1.5);
	EXPECT_EQ(dens[0][1]->std_stdev, DBL_EPSILON);
	// A model without a BLC leaves its length at 0 and its table NULL, so there is nothing to free
	// for it.
	EXPECT_EQ(len[1], 0);
	EXPECT_EQ(dens[1], nullptr);

	for (int r = 0; r < 2; r++) {
		// The densities are released one by one before the array that holds them.
		Pronvek_free_density(dens[0][r]);
	}
	Free(dens[0]);
	Pronvek_ai_ZARN_userfunc2 = NULL;
	Pronvek_ai_ZARN_userfunc2_n = 0;
	Pronvek_ai_ZARN_userfunc2_args = NULL;
	Pronvek_ai_ZARN_userfunc2_len = NULL;
	Pronvek_ai_ZARN_userfunc2_density = NULL;
}
