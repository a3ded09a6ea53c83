/*
 * Checks the helpers that describe configurations in hyperparameter space, from the change of
 * coordinates between theta and z to the stored record of a configuration. Expected values come
 * from a direct formula, a brute-force enumeration or a dense matrix and are compared with the
 * library's answer. The skip rule leaves its result in a map as text keys, which the tests rebuild
 * or look up as strings. The pool comparison reads its dimension from state set by
 * Pronvek_pool_set_nhyper, so that call has to come before a sort.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <omp.h>

#include "approx-inference.h"
#include "captured-errors.h"
#include "gmrf_fixtures.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// ---------------------------------------------------------------------------
// Standardised coordinates

// A random orthogonal matrix by Gram-Schmidt in long double, column j at (., j).
gsl_matrix *random_orthogonal(int n, std::mt19937 &rng)
{
	std::normal_distribution<double> N(0.0, 1.0);
	std::vector<std::vector<long double>> col(n, std::vector<long double>(n));
	for (int j = 0; j < n; j++) {
		for (int i = 0; i < n; i++) {
			col[j][i] = N(rng);
		}
		// Columns before j already have length one, so the dot product alone gives the projection.
		// It is taken from column j as the previous subtraction left it, which loses less
		// orthogonality to rounding than projecting the original column. For j = 0 the loop is
		// empty and the column is only scaled.
		for (int m = 0; m < j; m++) {
			long double dot = 0.0L;
			for (int i = 0; i < n; i++) {
				dot += col[j][i] * col[m][i];
			}
			for (int i = 0; i < n; i++) {
				col[j][i] -= dot * col[m][i];
			}
		}
		long double nrm = 0.0L;
		for (int i = 0; i < n; i++) {
			nrm += col[j][i] * col[j][i];
		}
		nrm = sqrtl(nrm);
		for (int i = 0; i < n; i++) {
			col[j][i] /= nrm;
		}
	}
	gsl_matrix *V = gsl_matrix_alloc(n, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			gsl_matrix_set(V, i, j, (double) col[j][i]);
		}
	}
	return V;
}

TEST(StandardisedCoordinates, RoundTripsAndMatchesTheLinearMap)
{
	std::mt19937 rng(7);
	std::uniform_real_distribution<double> U(-2.0, 2.0);
	for (int n : { 1, 2, 5 }) {
		SCOPED_TRACE(n);
		gsl_matrix *V = random_orthogonal(n, rng);
		gsl_vector *s = gsl_vector_alloc(n);
		std::vector<double> mode(n), z(n), theta(n), back(n);
		for (int i = 0; i < n; i++) {
			gsl_vector_set(s, i, 0.5 + i);
			mode[i] = U(rng);
			z[i] = U(rng);
		}
		ASSERT_EQ(Pronvek_ai_z2theta(theta.data(), n, mode.data(), z.data(), s, V), 0);
		// theta - mode = V diag(1/s) z, so V^T (theta - mode) = z / s.
		for (int j = 0; j < n; j++) {
			long double dot = 0.0L;
			for (int i = 0; i < n; i++) {
				dot += (long double) gsl_matrix_get(V, i, j) * (theta[i] - mode[i]);
			}
			EXPECT_NEAR((double) dot, z[j] / (0.5 + j), 1e-12);
		}
		ASSERT_EQ(Pronvek_ai_theta2z(back.data(), n, mode.data(), theta.data(), s, V), 0);
		for (int i = 0; i < n; i++) {
			EXPECT_NEAR(back[i], z[i], 1e-12);
		}
		// And theta -> z -> theta.
		std::vector<double> t2(n), zz(n);
		// Here z serves as a point in theta space: its values are just numbers between -2 and 2,
		// and zz receives their standardised form.
		ASSERT_EQ(Pronvek_ai_theta2z(zz.data(), n, mode.data(), z.data(), s, V), 0);
		ASSERT_EQ(Pronvek_ai_z2theta(t2.data(), n, mode.data(), zz.data(), s, V), 0);
		for (int i = 0; i < n; i++) {
			EXPECT_NEAR(t2[i], z[i], 1e-12);
		}
		// The mode maps to the origin and back.
		ASSERT_EQ(Pronvek_ai_theta2z(back.data(), n, mode.data(), mode.data(), s, V), 0);
		std::vector<double> zero(n, 0.0);
		ASSERT_EQ(Pronvek_ai_z2theta(theta.data(), n, mode.data(), zero.data(), s, V), 0);
		for (int i = 0; i < n; i++) {
			EXPECT_EQ(back[i], 0.0);
			EXPECT_EQ(theta[i], mode[i]);
		}
		gsl_matrix_free(V);
		gsl_vector_free(s);
	}
}

TEST(StandardisedCoordinates, IdentityAxesScaleEachCoordinate)
{
	gsl_matrix *V = gsl_matrix_alloc(2, 2);
	gsl_matrix_set_identity(V);
	gsl_vector *s = gsl_vector_alloc(2);
	gsl_vector_set(s, 0, 2.0);
	gsl_vector_set(s, 1, 0.25);
	double mode[2] = { 1.0, -1.0 }, theta[2] = { 2.0, 0.0 }, z[2];
	ASSERT_EQ(Pronvek_ai_theta2z(z, 2, mode, theta, s, V), 0);
	// With identity axes z[i] = s[i] (theta[i] - mode[i]), so 2 (2 - 1) = 2 and 0.25 (0 + 1) =
	// 0.25.
	EXPECT_DOUBLE_EQ(z[0], 2.0);
	EXPECT_DOUBLE_EQ(z[1], 0.25);

	// nhyper 0 writes nothing.
	double untouched = 42.0;
	EXPECT_EQ(Pronvek_ai_z2theta(&untouched, 0, mode, z, s, V), 0);
	EXPECT_EQ(Pronvek_ai_theta2z(&untouched, 0, mode, theta, s, V), 0);
	EXPECT_EQ(untouched, 42.0);
	gsl_matrix_free(V);
	gsl_vector_free(s);
}

TEST(StandardisedCoordinates, ZeroSquareRootEigenvalueIsRefused)
{
	gsl_matrix *V = gsl_matrix_alloc(2, 2);
	gsl_matrix_set_identity(V);
	gsl_vector *s = gsl_vector_alloc(2);
	double mode[2] = { 0.0, 0.0 }, z[2] = { 1.0, 1.0 };
	for (double bad : { 0.0, -1.0, (double) NAN }) {
		SCOPED_TRACE(bad);
		// The first scale is valid and only the second is bad, so theta[0] still being 7 shows
		// that the scales are checked before a coordinate is written. NaN is in the list because a
		// test for s <= 0 would not catch it.
		gsl_vector_set(s, 0, 1.0);
		gsl_vector_set(s, 1, bad);
		double theta[2] = { 7.0, 7.0 };
		captured_errors errs;
		EXPECT_EQ(Pronvek_ai_z2theta(theta, 2, mode, z, s, V), Pronvek_ERR_PARAM);
		EXPECT_EQ(errs.last_code(), Pronvek_ERR_PARAM);
		EXPECT_EQ(theta[0], 7.0);
		EXPECT_EQ(theta[1], 7.0);
	}
	gsl_matrix_free(V);
	gsl_vector_free(s);
}

// ---------------------------------------------------------------------------
// Keys and skipping

TEST(ConfigurationKey, FormatsEachStepInAFieldOfTwo)
{
	struct {
		std::vector<int> iz;
		const char *key;
	} cases[] = {
		{ { 0, -1, 2 }, "  0 -1  2" },
		{ { -12, 3 }, " -12  3" },
		{ { 5 }, "  5" },
		{ { 123456789, -987654321, 0 }, " 123456789 -987654321  0" },
		{ {}, "" },
	};
	for (auto &t : cases) {
		SCOPED_TRACE(t.key);
		// Each step takes a blank and at least two characters: 0 gives "  0", and -12, already
		// three characters wide, gives " -12". Longer numbers widen the field and are not cut. The
		// key belongs to the caller, who releases it with Free.
		char *key = Pronvek_ai_tag(t.iz.data(), (int) t.iz.size());
		ASSERT_TRUE(key);
		EXPECT_STREQ(key, t.key);
		Free(key);
	}
}

// Releases the keys the skip rule inserted, then the map.
void free_keys(map_strd *map)
{
	// The walk starts from -1, and -1 from map_strd_next also ends it. The keys are read out of
	// the map's slots, so the map itself has to go last.
	for (long i = -1; (i = map_strd_next(map, i)) != -1;) {
		char *key = (char *) map->contents[i].key;
		Free(key);
	}
	map_strd_free(map);
}

// Steps of digit v on an axis with kmax positive steps.
int step_of(int v, int kmax)
{
	// With kmax = 3 the digits 0 to 3 are the steps 0 to 3, and 4, 5, 6 become -1, -2, -3. The
	// mode is therefore digit 0 on each axis.
	return v <= kmax ? v : kmax - v;
}

TEST(SkipConfigurations, MarksTheLaterConfigurationsFurtherOutInTheOrthant)
{
	// Two axes of 7 digits: steps 0, 1, 2, 3, -1, -2, -3.
	int len[2] = { 7, 7 }, kmax[2] = { 3, 3 };
	int nconfig = 49;
	struct {
		int izz[2];
	} cases[] = { { { 2, 0 } }, { { 5, 1 } }, { { 0, 6 } }, { { 4, 4 } } };
	for (auto &t : cases) {
		int iz[2] = { step_of(t.izz[0], 3), step_of(t.izz[1], 3) };
		// The first axis varies slowest: digits (5, 1), which are steps (-2, 1), give k = 5 * 7 +
		// 1 = 36.
		int k = t.izz[0] * len[1] + t.izz[1];
		SCOPED_TRACE(::testing::Message() << "from (" << iz[0] << ", " << iz[1] << ")");

		map_strd map;
		map_strd_init(&map);
		ASSERT_EQ(Pronvek_ai_skip_configurations(&map, k, iz, t.izz, len, kmax, nconfig, 2), 0);
		// Twice: keys already present are not inserted again.
		ASSERT_EQ(Pronvek_ai_skip_configurations(&map, k, iz, t.izz, len, kmax, nconfig, 2), 0);

		// The expected set: every later configuration of the enumeration with
		// each step at least as far out as iz along the axes where iz is not 0.
		std::set<std::string> expect;
		for (int m = k + 1; m < nconfig; m++) {
			int s0 = step_of(m / 7, 3), s1 = step_of(m % 7, 3);
			// A reference step of 0 leaves its axis free in both directions; otherwise the step
			// must lie on the same side and at least as far out. From (2, 0) this admits (3, -3)
			// but not (1, 0) or (-2, 0).
			auto out = [](int s, int ref) { return ref == 0 || (ref > 0 ? s >= ref : s <= ref); };
			if (out(s0, iz[0]) && out(s1, iz[1])) {
				char buf[32];
				snprintf(buf, sizeof buf, " %2d %2d", s0, s1);
				expect.insert(buf);
			}
		}
		std::set<std::string> got;
		for (long i = -1; (i = map_strd_next(&map, i)) != -1;) {
			got.insert(map.contents[i].key);
			EXPECT_EQ(map.contents[i].value, 1.0);
		}
		EXPECT_EQ(got, expect);
		// The std::set would hide a key stored twice, so its size is compared with the map's own
		// count after the two calls.
		EXPECT_EQ((long) got.size(), map.used);

		free_keys(&map);
	}

	// The case of the design: from (2, 0) the map holds (2, 1), (3, -1) and
	// (2, -3), not (-2, 0) and not the mode.
	int iz[2] = { 2, 0 }, izz[2] = { 2, 0 };
	map_strd map;
	map_strd_init(&map);
	ASSERT_EQ(Pronvek_ai_skip_configurations(&map, 14, iz, izz, len, kmax, nconfig, 2), 0);
	for (const char *key : { "  2  1", "  3 -1", "  2 -3" }) {
		EXPECT_TRUE(map_strd_ptr(&map, key)) << key;
	}
	// By digits, (1, 1) is configuration 8 and comes before 14, while (-2, 0) is number 35, which
	// comes later but lies on the other side of the mode.
	for (const char *key : { " -2  0", "  0  0", "  2  0", "  1  1" }) {
		EXPECT_FALSE(map_strd_ptr(&map, key)) << key;
	}
	free_keys(&map);
}

TEST(SkipConfigurations, TheModeMarksItselfAfterTheWrapAround)
{
	int len[2] = { 3, 3 }, kmax[2] = { 1, 1 }, iz[2] = { 0, 0 }, izz[2] = { 0, 0 };
	map_strd map;
	map_strd_init(&map);
	// With both steps 0 neither axis restricts the set, so all 3 * 3 = 9 configurations are
	// marked, including the starting one, which the cases above leave out.
	ASSERT_EQ(Pronvek_ai_skip_configurations(&map, 0, iz, izz, len, kmax, 9, 2), 0);
	EXPECT_EQ(map.used, 9);
	EXPECT_TRUE(map_strd_ptr(&map, "  0  0"));
	free_keys(&map);
}

// ---------------------------------------------------------------------------
// Pool order

TEST(PoolOrder, NearestFirstThenLexicographic)
{
	Pronvek_pool_set_nhyper(2);
	signed char p01[2] = { 0, 1 }, p10[2] = { 1, 0 }, p11[2] = { 1, 1 };
	// p01 and p10 both have squared length 1, so the first coordinate decides, 0 before 1; p11 has
	// squared length 2 and follows both.
	EXPECT_LT(Pronvek_pool_cmp(p01, p10), 0);
	EXPECT_GT(Pronvek_pool_cmp(p10, p01), 0);
	EXPECT_GT(Pronvek_pool_cmp(p11, p01), 0);
	EXPECT_GT(Pronvek_pool_cmp(p11, p10), 0);
	EXPECT_EQ(Pronvek_pool_cmp(p11, p11), 0);

	// A shuffled pool of 3-d points sorts as a reference sort on (squared
	// length, coordinates).
	Pronvek_pool_set_nhyper(3);
	std::vector<std::vector<signed char>> pts;
	for (int a = -3; a <= 3; a++) {
		for (int b = -3; b <= 3; b++) {
			for (int c = -3; c <= 3; c++) {
				pts.push_back({ (signed char) a, (signed char) b, (signed char) c });
			}
		}
	}
	std::mt19937 rng(3);
	std::shuffle(pts.begin(), pts.end(), rng);
	std::vector<signed char> pool;
	for (auto &p : pts) {
		pool.insert(pool.end(), p.begin(), p.end());
	}
	qsort(pool.data(), pts.size(), 3, Pronvek_pool_cmp);
	auto key = [](const std::vector<signed char> &p) {
		// (-3, 0, 0) and (2, 2, 1) both have squared length 9, and -3 < 2 puts the first one
		// ahead.
		return std::make_tuple(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], p[0], p[1], p[2]);
	};
	std::sort(pts.begin(), pts.end(), [&](auto &x, auto &y) { return key(x) < key(y); });
	for (size_t i = 0; i < pts.size(); i++) {
		ASSERT_EQ(pool[3 * i], pts[i][0]) << i;
		ASSERT_EQ(pool[3 * i + 1], pts[i][1]) << i;
		ASSERT_EQ(pool[3 * i + 2], pts[i][2]) << i;
	}
	// The dimension outlives the test, so it goes back to -1, a value for which the comparison
	// reports an error.
	Pronvek_pool_set_nhyper(-1);
}

TEST(PoolOrder, OutsideTheSortIsAnError)
{
	Pronvek_pool_set_nhyper(-1);
	signed char a[1] = { 0 }, b[1] = { 1 };
	captured_errors errs;
	EXPECT_EQ(Pronvek_pool_cmp(a, b), Pronvek_ERR_INTERNAL);
	EXPECT_EQ(errs.last_msg(), "Condition `pool_nhyper > 0' is not TRUE");
}

// ---------------------------------------------------------------------------
// Stored configurations

TEST(StoreConfig, HoldsThePrecisionInverseAndMeanOfEachConfiguration)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(11);
	gmrf::dense_gmrf g;
	gmrf::make_random(g, 9, 0.3, gmrf::CON_HARD, 1, true, rng);
	ASSERT_EQ(g.setup(), 0);
	ASSERT_EQ(Pronvek_Qinv(g.problem, 2), 0);	// the diagonal only: off-diagonal entries are NaN
	int n = g.n;
	dense::mat P = g.precision(), S = g.covariance_constr();
	gmrf::vec mu = g.mean_constr();

	// Nothing is stored without the record or its table.
	std::vector<double> means(n, 0.5), skew(n, NAN);
	double theta[2] = { 1.0, 2.0 };
	EXPECT_EQ(Pronvek_ai_store_config(NULL, 2, theta, means.data(), skew.data(), g.problem, 0, 0), 0);
	Pronvek_ai_misc_output_tp mo;
	memset(&mo, 0, sizeof mo);
	EXPECT_EQ(Pronvek_ai_store_config(&mo, 2, theta, means.data(), skew.data(), g.problem, 0, 0), 0);

	int T = 2;
	mo.configs = (Pronvek_config_set_tp **) calloc(T, sizeof(Pronvek_config_set_tp *));
	// The runtime may start fewer threads than asked for, so -1 marks a thread that never ran and
	// its slot is passed over below.
	int rcs[2] = { -1, -1 };
#pragma omp parallel num_threads(T)
	{
		int t = omp_get_thread_num();
		int rc = 0;
		// The loop stops at the first failure and the code leaves through rcs, because a gtest
		// ASSERT returns from the function, which is not allowed inside a parallel region.
		for (int c = 0; c < 3 && rc == 0; c++) {
			double th[2] = { (double) t, (double) c };
			// Thread 1 with configuration 2 stores 12 at each node, so a value in the wrong slot
			// or position shows. nm and th end with the iteration, so the checks after the region
			// rely on the store keeping its own copies.
			std::vector<double> nm(n, 10.0 * t + c);
			rc = Pronvek_ai_store_config(&mo, 2, th, nm.data(), skew.data(), g.problem, -c - 0.5, -c);
		}
		rcs[t] = rc;
	}
	int nthreads_used = 0;
	for (int t = 0; t < T; t++) {
		if (rcs[t] == -1) {
			continue;
		}
		nthreads_used++;
		SCOPED_TRACE(t);
		ASSERT_EQ(rcs[t], 0);
		Pronvek_config_set_tp *set = mo.configs[t];
		ASSERT_TRUE(set);
		EXPECT_EQ(set->n, n);
		EXPECT_EQ(set->ntheta, 2);
		EXPECT_EQ(set->nconfig, 3);
		ASSERT_TRUE(set->constr);
		EXPECT_EQ(set->constr->nc, 1);

		// The entries: per node (i, i) then (i, j) for the neighbours j > i.
		std::vector<std::pair<int, int>> expect;
		for (int i = 0; i < n; i++) {
			expect.push_back({ i, i });
			for (int j = i + 1; j < n; j++) {
				if (std::find(g.adj[i].begin(), g.adj[i].end(), j) != g.adj[i].end()) {
					expect.push_back({ i, j });
				}
			}
		}
		ASSERT_EQ(set->nz, (int) expect.size());
		for (int m = 0; m < set->nz; m++) {
			EXPECT_EQ(set->i_idx[m], expect[m].first);
			EXPECT_EQ(set->j_idx[m], expect[m].second);
		}
		for (int c = 0; c < 3; c++) {
			Pronvek_config_tp *cfg = set->configs[c];
			EXPECT_EQ(cfg->log_post, -c - 0.5);
			EXPECT_EQ(cfg->log_post_unweighted, -c);
			EXPECT_EQ(cfg->theta[0], t);
			EXPECT_EQ(cfg->theta[1], c);
			for (int i = 0; i < n; i++) {
				EXPECT_NEAR(cfg->mean[i], (double) mu[i], 1e-9);
				EXPECT_EQ(cfg->node_means[i], 10.0 * t + c);
				EXPECT_TRUE(std::isnan(cfg->node_skewness[i]));
			}
			for (int m = 0; m < set->nz; m++) {
				int i = set->i_idx[m], j = set->j_idx[m];
				EXPECT_NEAR(cfg->Q[m], (double) dense::at(P, n, i, j), 1e-12);
				if (i == j) {
					// The diagonal is compared with the covariance under the constraint. The other
					// entries were never computed and keep their NaN, which needs isnan because
					// NaN does not equal even itself.
					EXPECT_NEAR(cfg->Qinv[m], (double) dense::at(S, n, i, j), 1e-9);
				} else {
					EXPECT_TRUE(std::isnan(cfg->Qinv[m]));
				}
			}
		}
		Pronvek_free_config_set(set);
	}
	EXPECT_GE(nthreads_used, 1);
	free(mo.configs);
}

} // namespace
