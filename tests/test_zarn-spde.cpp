// The SPDE model: every element of Q over its graph against the dense
// T (K C0 K + osc (K G1 + G1 K) + G2) T of the fixture's matrices, the
// per-thread values and the oscillation cache, the two hooks, the refusals of
// broken files, and the finite-element files of the regular mesh.
#include <math.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "density.h"
#include "openmp.h"
#include "run-program.h"
#include "spde_fixtures.h"
#include "zarn-maps.h"
#include "zarn-spde.h"

namespace {

// Eight slots a value for the thread tests (read when the slots are made).
const int force_threads = (omp_set_num_threads(8), 0);

// Sets thread t's slots of the model's hyperparameters.
void set_theta(zarn_spde_tp *m, const std::vector<double> &tT, const std::vector<double> &tK, double toc, int t = 0)
{
	for (int k = 0; k < m->Tmodel->ntheta; k++) m->Tmodel->theta[k][t][0] = tT[k];
	for (int k = 0; k < m->Kmodel->ntheta; k++) m->Kmodel->theta[k][t][0] = tK[k];
	m->oc[t][0] = toc;
}

std::vector<double> random_vector(int m, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> u(-0.8, 0.8);
	std::vector<double> v(m);
	for (double &x : v) x = u(rng);
	return v;
}

zarn_spde_tp *build(const std::string &prefix)
{
	zarn_spde_tp *m = NULL;
	EXPECT_EQ(zarn_spde_build_model(&m, prefix.c_str()), 0);
	return m;
}

// A random fixture written in a new directory name and its model.
zarn_spde_tp *random_model(const std::string &name, int n, int nT, int nK, std::mt19937 &rng, spde_fixture &f)
{
	f = spde_random_fixture(n, nT, nK, rng);
	std::string dir = make_temp_dir(name);
	spde_write_fixture(f, dir + "/m-");
	return build(dir + "/m-");
}

// Q(i, j) against the dense reference on the graph: pairs outside the graph
// must be zero in the reference, every pair in it must match.
void expect_Q(zarn_spde_tp *m, const spde_fixture &f, const std::vector<double> &tT, const std::vector<double> &tK,
	      double toc)
{
	int n = f.n;
	ASSERT_EQ(m->n, n);
	dense::mat Q = spde_dense_Q(f, tT, tK, toc);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			long double want = dense::at(Q, n, i, j);
			bool in_graph = (i == j || Pronvek_is_neighb(i, j, m->graph));
			EXPECT_EQ(in_graph, i == j || f.G2[i][j] != 0.0) << i << " " << j;
			if (!in_graph) continue;
			double q = zarn_spde_Qfunction(i, j, m);
			EXPECT_LE(fabsl(q - want), 1e-12L * fabsl(want) + 1e-300L) << i << " " << j << " toc " << toc;
		}
	}
}

// ---------------------------------------------------------------------------
// The precision

TEST(SpdeModel, PrecisionMatchesDenseFormula)
{
	struct {
		int n, nT, nK;
		bool dense_g;
	} cases[] = {{6, 0, 0, false}, {7, 1, 3, false}, {8, 3, 2, false}, {6, 2, 1, true}};
	int c = 0;
	for (const auto &cs : cases) {
		std::mt19937 rng(100 + c);
		spde_fixture f = spde_random_fixture(cs.n, cs.nT, cs.nK, rng);
		std::string dir = make_temp_dir("spde-q" + std::to_string(c++));
		spde_write_fixture(f, dir + "/m-", true, cs.dense_g);
		zarn_spde_tp *m = build(dir + "/m-");
		ASSERT_EQ(m->Tmodel->ntheta, cs.nT ? cs.nT : 1);
		ASSERT_EQ(m->Kmodel->ntheta, cs.nK ? cs.nK : 1);
		EXPECT_EQ(m->Qfunc_arg, m);
		EXPECT_EQ(m->graph, m->G2_graph);
		for (double toc : {-20.0, 0.0, 1.3}) {
			std::vector<double> tT = random_vector(m->Tmodel->ntheta, rng), tK = random_vector(m->Kmodel->ntheta, rng);
			set_theta(m, tT, tK, toc);
			SCOPED_TRACE("case " + std::to_string(c) + " toc " + std::to_string(toc));
			expect_Q(m, f, tT, tK, toc);
		}
	}
}

TEST(SpdeModel, OscillationCoefficientIsOneAtTheDefault)
{
	// With T = K = 1 and a pair where G2 stores an explicit 0, Q(i, j) = 2 osc g1.
	std::mt19937 rng(7);
	spde_fixture f = spde_random_fixture(4, 0, 0, rng);
	f.G1[0][1] = f.G1[1][0] = 0.375;
	f.G2[0][1] = f.G2[1][0] = 1e-300;
	std::string dir = make_temp_dir("spde-osc");
	spde_write_fixture(f, dir + "/m-");
	zarn_spde_tp *m = build(dir + "/m-");
	set_theta(m, {0.0}, {0.0}, -20.0);
	EXPECT_EQ(zarn_spde_Qfunction(0, 1, m), 0.75);
	// theta_oc 0 gives osc 0 within rounding; a NaN is never a cached value.
	set_theta(m, {0.0}, {0.0}, 0.0);
	EXPECT_NEAR(zarn_spde_Qfunction(0, 1, m), 0.0, 1e-15);
	set_theta(m, {0.0}, {0.0}, NAN);
	EXPECT_TRUE(isnan(zarn_spde_Qfunction(0, 1, m)));
	set_theta(m, {0.0}, {0.0}, -20.0);
	EXPECT_EQ(zarn_spde_Qfunction(0, 1, m), 0.75);
}

TEST(SpdeModel, ThreadsReadTheirOwnSlotsAndTheJointPriorValues)
{
	std::mt19937 rng(11);
	spde_fixture f;
	zarn_spde_tp *m = random_model("spde-threads", 7, 2, 2, rng, f);
	int T = std::min(8, Pronvek_MAX_THREADS());
	std::vector<std::vector<double>> tT(T), tK(T);
	std::vector<double> toc(T);
	for (int t = 0; t < T; t++) {
		tT[t] = random_vector(2, rng);
		tK[t] = random_vector(2, rng);
		toc[t] = 0.3 * t - 1.0;
		set_theta(m, tT[t], tK[t], toc[t], t);
	}
	std::vector<std::vector<double>> got(T, std::vector<double>(f.n * f.n, 0.0));
#pragma omp parallel num_threads(T)
	{
		int t = omp_get_thread_num();
		Pronvek_thread_id = t;
		for (int rep = 0; rep < 50; rep++)
			for (int i = 0; i < f.n; i++)
				for (int j = 0; j < f.n; j++)
					if (i == j || Pronvek_is_neighb(i, j, m->graph)) got[t][i * f.n + j] = zarn_spde_Qfunction(i, j, m);
		Pronvek_thread_id = 0;
	}
	for (int t = 0; t < T; t++) {
		dense::mat Q = spde_dense_Q(f, tT[t], tK[t], toc[t]);
		for (int i = 0; i < f.n; i++)
			for (int j = 0; j < f.n; j++) EXPECT_NEAR(got[t][i * f.n + j], (double) dense::at(Q, f.n, i, j), 1e-12);
	}

	// theta_extra replaces the slots of its thread only.
	std::vector<double> eT = {0.2, -0.1}, eK = {0.4, 0.3};
	m->Tmodel->theta_extra[0] = eT.data();
	m->Kmodel->theta_extra[0] = eK.data();
	set_theta(m, tT[0], tK[0], 0.7);
	expect_Q(m, f, eT, eK, 0.7);
	m->Tmodel->theta_extra[0] = m->Kmodel->theta_extra[0] = NULL;
	expect_Q(m, f, tT[0], tK[0], 0.7);
}

// ---------------------------------------------------------------------------
// Hooks

TEST(SpdeHooks, UserFunction0IsTheBasisLinearPredictor)
{
	std::mt19937 rng(13);
	spde_fixture f, g;
	zarn_spde_tp *m = random_model("spde-hook0", 6, 3, 2, rng, f);
	std::vector<double> tT = random_vector(3, rng), tK = random_vector(2, rng);
	set_theta(m, tT, tK, -20.0);
	double *v = zarn_spde_userfunc0(NULL, NULL, 0);
	EXPECT_EQ(Pronvek_ai_ZARN_userfunc0_dim, 12);
	for (int i = 0; i < 6; i++) {
		double a = 0.0, b = 0.0;
		for (int k = 0; k < 3; k++) a += f.BT[i][k] * tT[k];
		for (int k = 0; k < 2; k++) b += f.BK[i][k] * tK[k];
		EXPECT_EQ(v[i], a) << i;
		EXPECT_EQ(v[6 + i], b) << i;
	}
	free(v);

	// A second model takes over the hooks.
	random_model("spde-hook0b", 4, 0, 0, rng, g);
	v = zarn_spde_userfunc0(NULL, NULL, 0);
	EXPECT_EQ(Pronvek_ai_ZARN_userfunc0_dim, 8);
	free(v);
}

TEST(SpdeHooks, UserFunction1MarginalsMapFixedHyperparameters)
{
	std::mt19937 rng(17);
	spde_fixture f;
	zarn_spde_tp *m = random_model("spde-hook1", 5, 2, 2, rng, f);
	std::vector<double> tT = {0.3, -0.2}, tK = {0.1, 0.5};
	set_theta(m, tT, tK, -20.0);

	EXPECT_EQ(zarn_spde_userfunc1(NULL, 0, NULL), 1);

	// Registry: 2 hyperparameters before, then T1, K0, K1 (T0 fixed), then one more.
	m->Tmodel->fixed[0] = 1;
	int nh = 6, f0 = 2;
	std::vector<double> S((size_t) nh * nh, 0.0);
	for (int a = 0; a < nh; a++)
		for (int b = 0; b < nh; b++) S[a + b * nh] = (a == b ? 0.1 * (a + 1) : 0.01 * (a + b));
	Pronvek_ai_ZARN_userfunc1_dim = f0;
	ASSERT_EQ(zarn_spde_userfunc1(NULL, nh, S.data()), 0);
	EXPECT_EQ(Pronvek_ai_ZARN_userfunc1_dim, 10);
	int pT[2] = {-1, 2}, pK[2] = {3, 4};
	for (int i = 0; i < 5; i++) {
		for (int field = 0; field < 2; field++) {
			const spde_rows &B = (field ? f.BK : f.BT);
			const std::vector<double> &th = (field ? tK : tT);
			const int *p = (field ? pK : pT);
			double mean = B[i][0] * th[0] + B[i][1] * th[1], var = 0.0;
			for (int k = 0; k < 2; k++)
				for (int l = 0; l < 2; l++)
					if (p[k] >= 0 && p[l] >= 0) var += B[i][k] * B[i][l] * S[p[k] + p[l] * nh];
			Pronvek_density_tp *d = Pronvek_ai_ZARN_userfunc1_density[field * 5 + i];
			ASSERT_NE(d, nullptr);
			EXPECT_NEAR(d->user_mean, mean, 1e-12);
			EXPECT_NEAR(d->user_stdev, sqrt(var), 1e-12);
		}
	}

	// A zero covariance block gives the machine epsilon as the standard deviation.
	m->Tmodel->fixed[0] = 0;
	std::vector<double> Z((size_t) nh * nh, 0.0);
	Pronvek_ai_ZARN_userfunc1_dim = f0;
	ASSERT_EQ(zarn_spde_userfunc1(NULL, nh, Z.data()), 0);
	for (int e = 0; e < 10; e++) EXPECT_EQ(Pronvek_ai_ZARN_userfunc1_density[e]->std_stdev, 2.220446049250313e-16);
}

TEST(SpdeHooksDeath, HooksNeedAModelOutsideTheJointPrior)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	std::mt19937 rng(19);
	spde_fixture f;
	zarn_spde_tp *m = random_model("spde-hookdeath", 4, 0, 0, rng, f);
	double x = 0.0;
	m->Tmodel->theta_extra[0] = &x;
	EXPECT_DEATH(zarn_spde_userfunc0(NULL, NULL, 0), "Tmodel->theta_extra\\[Pronvek_thread_id\\] == NULL");
	m->Tmodel->theta_extra[0] = NULL;
	m->Kmodel->theta_extra[0] = &x;
	std::vector<double> S(1, 0.0);
	EXPECT_DEATH(zarn_spde_userfunc1(NULL, 1, S.data()), "Kmodel->theta_extra\\[Pronvek_thread_id\\] == NULL");
	m->Kmodel->theta_extra[0] = NULL;
}

// ---------------------------------------------------------------------------
// Files

TEST(SpdeFilesDeath, RefusalsOfBrokenFiles)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	std::mt19937 rng(23);
	spde_fixture f = spde_random_fixture(5, 2, 0, rng);
	spde_rows short_rows(4, std::vector<double>(5, 1.0)), s_short(4, std::vector<double>(2, 1.0));
	struct {
		const char *label, *file;
		int which;				       // what is replaced
		const char *text;
	} cases[] = {
		{"s rows", "s", 0, "Condition `model->s->n == n' is not TRUE"},
		{"g1 rows", "g1", 1, "Condition `M->nrow == n' is not TRUE"},
		{"g2 rows", "g2", 1, "Condition `M->nrow == n' is not TRUE"},
		{"basisT rows", "basisT", 2, "Condition `theta_model->n == n' is not TRUE"},
		{"s without columns", "s", 3, "Condition `M->ncol > 0' is not TRUE"},
		{"basisK without columns", "basisK", 3, "Condition `theta_model->ntheta > 0' is not TRUE"},
		{"c0 not square", "c0", 4, "Not a diagonal matrix: 4 != 5"},
	};
	int c = 0;
	for (const auto &cs : cases) {
		SCOPED_TRACE(cs.label);
		std::string dir = make_temp_dir("spde-bad" + std::to_string(c++)), prefix = dir + "/m-";
		spde_fixture g = f;
		std::string file = prefix + cs.file;
		if (std::string(cs.file) == "basisT") g.BT.pop_back();
		spde_write_fixture(g, prefix);
		if (cs.which == 0) {
			unlink(file.c_str());
			spde_write_rows(file, s_short, 2, false);
		} else if (cs.which == 1) {
			unlink(file.c_str());
			spde_write_rows(file, short_rows, 5, true);
		} else if (cs.which == 3) {
			unlink(file.c_str());
			spde_write_rows(file, spde_rows(5, std::vector<double>()), 0, false);
		} else if (cs.which == 4) {
			unlink(file.c_str());
			spde_write_rows(file, short_rows, 5, true);
		}
		// The child runs the test again in a directory of its own: match the file's name.
		std::string name = std::string("/m-") + cs.file + "]";
		EXPECT_EXIT(build(prefix), ::testing::ExitedWithCode(1),
			    ::testing::AllOf(::testing::HasSubstr(cs.text), ::testing::HasSubstr(cs.which == 4 ? "" : name)));
	}
	// A missing file gets the matrix reader's report.
	std::string dir = make_temp_dir("spde-missing");
	spde_write_fixture(f, dir + "/m-");
	unlink((dir + "/m-g2").c_str());
	EXPECT_DEATH(build(dir + "/m-"), "m-g2");
}

TEST(SpdeMesh, RegularMeshFilesAreTheFiniteElementMatrices)
{
	double *xy = NULL;
	int *tri = NULL, ntri = 0;
	ASSERT_EQ(zarn_spde_regular_mesh(4, 3, &xy, &ntri, &tri), 0);
	ASSERT_EQ(ntri, 12);
	std::string dir = make_temp_dir("spde-mesh");
	ASSERT_EQ(zarn_spde_write_mesh((dir + "/r-").c_str(), 12, xy, ntri, tri), 0);
	zarn_spde_tp *m = build(dir + "/r-");
	ASSERT_EQ(m->n, 12);

	// Equilateral unit triangles: area sqrt(3)/4, each contributing a third of
	// it to its corners; interior edges -1/sqrt(3), G1 rows sum to 0.
	const double A = sqrt(3.0) / 4.0;
	int tcount[12] = {0};
	for (int t = 0; t < ntri; t++)
		for (int s = 0; s < 3; s++) tcount[tri[3 * t + s]]++;
	double sumc = 0.0;
	for (int i = 0; i < 12; i++) {
		EXPECT_NEAR(m->c0[i], tcount[i] * A / 3.0, 1e-14);
		sumc += m->c0[i];
		double row = m->G1->Qfunc(i, i, m->G1->Qfunc_arg);
		for (int j = 0; j < 12; j++)
			if (j != i && Pronvek_is_neighb(i, j, m->G1_graph)) row += m->G1->Qfunc(i, j, m->G1->Qfunc_arg);
		EXPECT_NEAR(row, 0.0, 1e-13) << i;
	}
	EXPECT_NEAR(sumc, 12 * A, 1e-13);
	// node 5 is interior (row 1, x 1): six neighbours, each -1/sqrt(3)
	EXPECT_EQ(m->G1_graph->nnbs[5], 6);
	for (int jj = 0; jj < 6; jj++)
		EXPECT_NEAR(m->G1->Qfunc(5, m->G1_graph->nbs[5][jj], m->G1->Qfunc_arg), -1.0 / sqrt(3.0), 1e-14);
	// G2 = G1 C0^-1 G1
	for (int i = 0; i < 12; i++)
		for (int j = 0; j < 12; j++) {
			double want = 0.0;
			for (int k = 0; k < 12; k++) {
				auto g = [&](int a, int b) {
					return (a == b || Pronvek_is_neighb(a, b, m->G1_graph) ? m->G1->Qfunc(a, b, m->G1->Qfunc_arg) : 0.0);
				};
				want += g(i, k) * g(k, j) / m->c0[k];
			}
			double got = (i == j || Pronvek_is_neighb(i, j, m->G2_graph) ? m->G2->Qfunc(i, j, m->G2->Qfunc_arg) : 0.0);
			EXPECT_NEAR(got, want, 1e-13) << i << " " << j;
		}
	EXPECT_EQ(m->s->n, 12);
	EXPECT_EQ(m->s->dim, 2);
	EXPECT_DOUBLE_EQ(m->s->x[5][0], 1.5);
	free(xy);
	free(tri);
}

} // namespace
