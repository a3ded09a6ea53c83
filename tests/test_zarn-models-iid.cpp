// The multivariate iid models: every 2DIID pair and every IIDkD unit block of
// the dense precision, inverted, against the covariance of its precisions and
// correlations; the node layout; the adjustment of invalid correlations; the
// default priors; the per-(thread, id) cache of the unit precision on eight
// threads with a rebuild count; and the refusals.
#include <math.h>
#include <omp.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component-dense.h"
#include "model-build.h"
#include "openmp.h"
#include "zarn-models.h"
#include "zarn-priors.h"

namespace {

using cdense::dense_Q;
using cdense::exact;
using cdense::invert;
using cdense::matrix;

double rho_of(double x)
{
	// This equals tanh(x / 2): it maps 0 to 0 and 3 to about 0.905, and stays between -1 and 1.
	return 2 / (1 + exp(-x)) - 1;
}

// The unit covariance (row major) of the internal-scale theta of dimension d.
matrix unit_covariance(int d, const std::vector<double> &theta)
{
	matrix S((size_t) d * d);
	// The correlations follow the d log precisions, row by row over the upper triangle. For d = 3,
	// theta[3] is the pair (0, 1), theta[4] is (0, 2) and theta[5] is (1, 2).
	int k = d;
	for (int a = 0; a < d; a++) S[(size_t) a * d + a] = 1 / exp(theta[a]);
	for (int a = 0; a < d; a++)
		for (int b = a + 1; b < d; b++, k++)
			S[(size_t) a * d + b] = S[(size_t) b * d + a] = rho_of(theta[k]) / sqrt(exp(theta[a]) * exp(theta[b]));
	return S;
}

std::string initials(const std::vector<double> &theta, bool numbered)
{
	std::string s;
	for (size_t k = 0; k < theta.size(); k++) {
		// Without numbers every value gets the same key "initial", so that form suits a theta of
		// length one only.
		s += "initial" + (numbered ? std::to_string(k) : std::string()) + " = " + exact(theta[k]) + "\n";
	}
	return s;
}

// WISHARTkD parameters r = d + 1, R = I.
std::string wishart_parameters(int d)
{
	// The string lists r, then the d diagonal entries of R, then its d(d-1)/2 off-diagonal ones.
	// For d = 3 it reads "parameters0 = 4 1 1 1 0 0 0".
	std::string s = "parameters0 = " + std::to_string(d + 1);
	for (int a = 0; a < d; a++) s += " 1";
	for (int k = 0; k < d * (d - 1) / 2; k++) s += " 0";
	return s + "\n";
}

TEST_F(ModelBuild, TwoDiidPairsInvertToTheirCovariance)
{
	const std::vector<double> theta = {0.7, -0.4, 1.3};
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = 2diid\nn = 3\n" + initials(theta, true)));
	ASSERT_EQ(mb->f_n[0], 3);
	ASSERT_EQ(mb->f_N[0], 6);
	Pronvek_graph_tp *g = mb->f_graph[0];
	ASSERT_EQ(g->n, 6);
	for (int i = 0; i < 6; i++) {
		ASSERT_EQ(g->nnbs[i], 1) << i;
		// Flipping the lowest bit gives the partner: 0 and 1, 2 and 3, 4 and 5. The two components
		// of a pair are therefore adjacent nodes.
		EXPECT_EQ(g->nbs[i][0], i ^ 1) << i;
	}
	// The pairs are independent, so the full precision is block diagonal and each 2 x 2 block of
	// its inverse is the covariance of one pair. Component a of pair u is node 2u + a.
	matrix S = invert(dense_Q(mb, 0), 6), want = unit_covariance(2, theta);
	for (int u = 0; u < 3; u++)
		for (int a = 0; a < 2; a++)
			for (int b = 0; b < 2; b++)
				EXPECT_NEAR(S[(size_t) (2 * u + a) * 6 + 2 * u + b], want[a * 2 + b], 1e-12) << u << a << b;
	EXPECT_STREQ(mb->theta_tag[1], "Log precision for u (second component)");
	EXPECT_STREQ(mb->theta_dir[2], "u-parameter2");
	EXPECT_EQ(mb->f_prior[0][2].id, P_GAUSSIAN);
}

TEST_F(ModelBuild, IidkdUnitBlocksInvertToTheirCovariance)
{
	std::mt19937 rng(11);
	// Internal values within 0.3 of zero give correlations below 0.149 in size. Even for d = 5 the
	// four in a row sum to less than 1, so the covariance is always positive definite and no
	// adjustment interferes with the comparison.
	std::uniform_real_distribution<double> lp(-1.0, 2.0), rho(-0.3, 0.3);
	for (int d = 1; d <= 5; d++) {
		SCOPED_TRACE(d);
		// There are d precisions and d(d-1)/2 correlations, 15 values for d = 5. The key n in the
		// section takes the total N, not the number of units.
		int nv = d * (d + 1) / 2, n = 3, N = d * n;
		std::vector<double> theta(nv);
		for (int k = 0; k < nv; k++) theta[k] = (k < d ? lp(rng) : rho(rng));
		std::string keys = "model = iid" + std::to_string(d) + "d\nn = " + std::to_string(N) + "\n" +
				   initials(theta, d > 1) + (d == 1 ? "parameters = 2 1\n" : wishart_parameters(d));
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", keys));
		ASSERT_EQ(mb->f_N[0], N);
		ASSERT_EQ(mb->ntheta, nv);
		matrix S = invert(dense_Q(mb, 0), N), want = unit_covariance(d, theta);
		// Here component a of unit u is node a * n + u: all units of the first component come
		// first, unlike the interleaved pairs of 2DIID. The tolerance scales with the variance of
		// component a.
		for (int u = 0; u < n; u++)
			for (int a = 0; a < d; a++)
				for (int b = 0; b < d; b++)
					EXPECT_NEAR(S[(size_t) (a * n + u) * N + b * n + u], want[a * d + b], 1e-10 * want[a * d + a])
						<< u << a << b;
		// Nodes of different units are never linked.
		for (int i = 0; i < N; i++)
			for (int jj = 0; jj < mb->f_graph[0]->nnbs[i]; jj++) EXPECT_EQ(mb->f_graph[0]->nbs[i][jj] % n, i % n);
	}
}

TEST_F(ModelBuild, Iid3dLayoutTagsAndDefaultPriors)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = iid3d\nn = 9\ninitial4 = 0.5\n" + wishart_parameters(3)));
	Pronvek_graph_tp *g = mb->f_graph[0];
	// Nine nodes make three units of three components. Nodes 0, 3 and 6 belong to unit 0, while
	// node 1 starts unit 1. Node 4 is linked to 1 and 7.
	EXPECT_TRUE(Pronvek_is_neighb(0, 3, g));
	EXPECT_TRUE(Pronvek_is_neighb(0, 6, g));
	EXPECT_TRUE(Pronvek_is_neighb(3, 6, g));
	EXPECT_FALSE(Pronvek_is_neighb(0, 1, g));
	EXPECT_EQ(g->nnbs[4], 2);

	// Q(4, 7) is entry (1, 2) of the unit precision.
	std::vector<double> theta = {4, 4, 4, 0, 0.5, 0};
	// The theta above spells out the defaults, 4 for log precisions and 0 for correlations, apart
	// from the 0.5 set in the section. Node 4 is component 1 of unit 1, and node 7 is component 2
	// of the same unit.
	matrix Q = invert(unit_covariance(3, theta), 3);
	EXPECT_NEAR(mb->f_Qfunc[0](4, 7, mb->f_Qfunc_arg[0]), Q[1 * 3 + 2], 1e-9 * exp(4.0));

	// The Wishart prior covers all six values jointly and is attached to the first one, so the
	// others must carry none.
	EXPECT_EQ(mb->f_prior[0][0].id, P_WISHART3D);
	for (int k = 1; k < 6; k++) EXPECT_EQ(mb->f_prior[0][k].id, P_NONE) << k;
	EXPECT_STREQ(mb->theta_tag[2], "Log precision for u (component 3)");
	EXPECT_STREQ(mb->theta_tag_userscale[2], "Precision for u (component 3)");
	EXPECT_STREQ(mb->theta_tag[4], "Rho_internal1:3 for u");
	EXPECT_STREQ(mb->theta_tag_userscale[5], "Rho2:3 for u");
	EXPECT_STREQ(mb->theta_dir[5], "u-parameter5");

	mb = build(MODEL_BASE + ffield_section("u", "model = iid1d\nn = 5\ninitial = 0.3\nparameters = 2 1\n"));
	EXPECT_EQ(mb->f_prior[0][0].id, P_WISHART1D);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(mb->f_graph[0]->nnbs[i], 0);
		EXPECT_DOUBLE_EQ(mb->f_Qfunc[0](i, i, mb->f_Qfunc_arg[0]), exp(0.3));
	}
}

TEST(IidWishartAdjust, ShrinksTheCorrelationsUntilTheCovarianceFactorises)
{
	// The vector holds plain precisions first and then correlations, not internal values. For
	// correlations r, r, -r the determinant is 1 - 3r^2 - 2r^3, which is positive only below r =
	// 0.5. Eleven rounds leave about 0.512, and the twelfth gives 0.486.
	std::vector<double> v = {1, 2, 3, 0.9, 0.9, -0.9};
	EXPECT_EQ(zarn_iid_wishart_adjust(3, v.data()), 0);
	// 0.9 * 0.95^12: twelve rounds.
	EXPECT_NEAR(v[3], 0.486324078896373, 1e-15);
	EXPECT_NEAR(v[4], 0.486324078896373, 1e-15);
	EXPECT_NEAR(v[5], -0.486324078896373, 1e-15);
	EXPECT_EQ(v[0], 1.0);
	EXPECT_EQ(v[2], 3.0);

	// In two dimensions any correlation inside (-1, 1) is valid, so 0.99 must come back bit for
	// bit.
	std::vector<double> ok = {1, 2, 0.99};
	EXPECT_EQ(zarn_iid_wishart_adjust(2, ok.data()), 0);
	EXPECT_EQ(ok[2], 0.99);
}

TEST(IidWishartAdjustDeathTest, ValuesThatNoShrinkCanMendStop)
{
	// Shrinking multiplies only the correlations. It cannot repair a precision that is zero,
	// negative or not finite, and a NaN or infinite correlation stays as it is.
	const std::vector<std::vector<double>> cases = {
		{0, 1, 0.5}, {1, INFINITY, 0.5}, {NAN, 1, 0.5}, {1, -2, 0.5}, {1, 1, NAN}, {1, 1, -INFINITY}};
	for (const std::vector<double> &c : cases) {
		std::vector<double> v = c;
		EXPECT_EXIT(zarn_iid_wishart_adjust(2, v.data()), ::testing::ExitedWithCode(1),
			    "zarn_iid_wishart_adjust: dim=2: .* cannot give a valid precision matrix");
	}
}

// The per-thread record of the thread strategy, restored at the end.
struct scoped_threads {
	// The global pointer refers to the member rec while the object lives, so the object must
	// outlast all use of the model in the test.
	Pronvek_openmp_tp rec, *old;
	// The old pointer is saved in the initialiser list, before the body replaces it.
	explicit scoped_threads(int n) : rec{n, 5}, old(Pronvek_openmp) { Pronvek_openmp = &rec; }
	~scoped_threads() { Pronvek_openmp = old; }
};

TEST_F(ModelBuild, IidWishartCacheOnEightThreads)
{
	const int T = 8, d = 3, nv = 6, n = 2, N = d * n;
	scoped_threads threads(T);
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = iid3d\nn = 6\n" + wishart_parameters(3)));
	zarn_iid_wishart_arg_tp *a = (zarn_iid_wishart_arg_tp *) mb->f_Qfunc_arg[0];
	// The cache has one slot for each pair of OpenMP thread and thread id, 64 here. The thread
	// record is therefore installed before the build.
	ASSERT_EQ(a->nhold, T * T);

	// theta of thread t; thread 5 needs the correlations shrunk.
	auto theta_of = [](int t, int round) {
		// Every thread gets its own theta, so a value read from another thread's slot would show
		// up. The round shifts the second log precision, which makes the cached entries stale in
		// round 1.
		std::vector<double> th = {0.1 * t, -0.2 * t + round, 0.3, 0.2 * t - 0.5, 0.1, -0.1 * t};
		if (t == 5) th[3] = th[4] = 3.0, th[5] = -3.0;
		return th;
	};
	auto set_theta = [&](int t, const std::vector<double> &th) {
		for (int k = 0; k < nv; k++) mb->f_theta[0][k][t][0] = th[k];
	};
	auto dense_at = [&](int t) {
		matrix Q((size_t) N * N, 0.0);
		// The thread id selects the theta slot that the precision function reads. It is put back
		// afterwards, so the caller's id survives.
		int keep = Pronvek_thread_id;
		Pronvek_thread_id = t;
		for (int i = 0; i < N; i++)
			for (int j = 0; j < N; j++)
				if (i == j || Pronvek_is_neighb(i, j, mb->f_graph[0]))
					Q[(size_t) i * N + j] = mb->f_Qfunc[0](i, j, a);
		Pronvek_thread_id = keep;
		return Q;
	};

	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		// The one-thread values; thread 0's share its cache index with the region's.
		std::vector<int> before(T);
		// The counts are taken before the one-thread pass. Thread 0 rebuilds in that pass and then
		// reuses the slot in the region, while the others rebuild in the region, so the difference
		// is one for both. A slot not yet created counts as 0.
		for (int t = 0; t < T; t++) before[t] = (a->hold[t * T + t] ? a->hold[t * T + t]->nbuild : 0);
		std::vector<matrix> one(T);
		for (int t = 0; t < T; t++) {
			set_theta(t, theta_of(t, round));
			one[t] = dense_at(t);
		}

		std::vector<matrix> many(T);
#pragma omp parallel num_threads(T)
		{
			int t = omp_get_thread_num();
			Pronvek_thread_id = t;
			matrix Q;
			// Repeated passes with an unchanged theta must be served from the cache.
			for (int pass = 0; pass < 3; pass++) Q = dense_at(t);
			many[t] = Q;
			Pronvek_thread_id = 0;
		}
		for (int t = 0; t < T; t++) {
			SCOPED_TRACE(t);
			if (many[t].empty()) {
				continue;	// a team smaller than asked for
			}
			for (size_t e = 0; e < one[t].size(); e++) EXPECT_EQ(many[t][e], one[t][e]) << e;
			zarn_iid_wishart_hold_tp *h = a->hold[t * T + t];
			ASSERT_NE(h, nullptr);
			// Thread 5 is left out of the count, because its cached vector holds the shrunk
			// correlations rather than those its theta gives. Its values were still compared
			// above.
			if (t == 5) {
				continue;
			}
			// One rebuild for the new theta, none for the repeated passes.
			EXPECT_EQ(h->nbuild - before[t], 1);
		}
	}

	// A shrunk vector is cached as adjusted.
	zarn_iid_wishart_hold_tp *h5 = a->hold[5 * T + 5];
	if (!h5) {
		GTEST_SKIP() << "the region ran on fewer than 6 threads";
	}
	double r = rho_of(3.0);
	EXPECT_LT(h5->vec[3], r);
	EXPECT_NEAR(h5->vec[3], -h5->vec[5], 1e-15);
	// These are the precisions of thread 5 in the last round: 0.1 * 5 = 0.5, -0.2 * 5 + 1 = 0 and
	// 0.3. A change to theta_of or to the number of rounds must be carried over here.
	std::vector<double> adjusted = {exp(0.5), exp(0.0), exp(0.3), r, r, -r};
	zarn_iid_wishart_adjust(3, adjusted.data());
	EXPECT_EQ(h5->vec[3], adjusted[3]);
}

struct refusal_case {
	const char *label;
	std::string body;
	std::vector<const char *> err_has;
};

TEST_F(ModelBuild, MultivariateIidModelsRefuseWrongSizes)
{
	// Each multivariate section has valid Wishart parameters, so the size is the only reason for
	// refusal. A missing N and an N of 0 have different messages.
	const std::vector<refusal_case> cases = {
		{"IID2D N 7", "model = iid2d\nn = 7\n" + wishart_parameters(2), {"u: N=7 is not divisible by 2"}},
		{"2DIID without N", "model = 2diid\n", {"section [u]: missing required field [N]"}},
		{"IID3D N 0", "model = iid3d\nn = 0\n" + wishart_parameters(3), {"section [u]: field [N] is void: [0]"}},
	};
	for (const refusal_case &c : cases) {
		SCOPED_TRACE(c.label);
		expect_refusal(MODEL_BASE + ffield_section("u", c.body), c.err_has);
	}
}

} // namespace
