// The joint prior's SPDE2 and SPDE3 cases on models built from files: the
// constant against the dense log determinant, the theta entries taken, the
// joint prior added, the group factor, fixed mode, and threads.
#include <math.h>
#include <omp.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dense.h"
#include "model-build.h"
#include "openmp.h"
#include "spde-fixture.h"
#include "zarn-extra.h"
#include "zarn-spde3.h"

namespace {

const double C = 0.9189385332046728;		       // log sqrt(2 pi)

// -n log sqrt(2 pi) + 0.5 log det Q of the dense matrix.
double dense_constant(const spdefix::mat &Q)
{
	int n = Q.nrow;
	dense::mat A((size_t) n * n);
	for (int a = 0; a < n; a++) {
		for (int b = 0; b < n; b++) {
			dense::at(A, n, a, b) = Q(a, b);
		}
	}
	return (double) (0.5L * dense::logdet(A, n)) - n * C;
}

// The MVNORM log density of x (dimension 2) with mean m and precision P (row-major).
double mvnorm2(const std::vector<double> &x, const double *m, const double *P)
{
	double d0 = x[0] - m[0], d1 = x[1] - m[1];
	double q = P[0] * d0 * d0 + 2 * P[1] * d0 * d1 + P[3] * d1 * d1;
	return -log(2 * M_PI) + 0.5 * log(P[0] * P[3] - P[1] * P[2]) - 0.5 * q;
}

const double MEAN[2] = {0.1, -0.2}, PREC[4] = {2.0, 0.5, 0.5, 1.0};
const char *MVNORM2 = "parameters0 = 0.1 -0.2 2 0.5 0.5 1\n";

double psi_one(double) { return 1.0; }

struct fixture_model {
	spdefix::model md;
	std::string keys;
};

// An SPDE2 (nrow3 < 0) or SPDE3 model of 6 nodes with 2 hyperparameters,
// written under prefix in the working directory; Psi is 1 for the transform
// of the keys.
fixture_model spde_model(const std::string &prefix, int nrow3)
{
	std::mt19937 rng(99);
	fixture_model f;
	f.md = spdefix::spd_model(6, 2, rng);
	const char *model = "spde2", *transform = "log";
	if (nrow3 >= 0) {
		model = "spde3";
		transform = "shiftedlog";
		f.md.nm = 4;
		f.md.B[3] = spdefix::zeros(nrow3, 3);
		f.md.M[3] = spdefix::zeros(nrow3, 6);
		for (int r = 0; r < nrow3; r++) {
			f.md.B[3](r, 0) = 0.1 * r;
			f.md.B[3](r, 1 + r % 2) = 0.5;
			f.md.M[3](r, r % 6) = 1.0;
			f.md.M[3](r, (r + 3) % 6) = -0.5;
		}
	}
	spdefix::write_model(prefix, f.md);
	f.keys = std::string("model = ") + model + "\n" + model + ".prefix = " + prefix + "\n" + model +
		 ".transform = " + transform + "\n";
	return f;
}

} // namespace

TEST_F(ModelBuild, Spde2JointPriorIsTheDenseConstantPlusItsPrior)
{
	for (int nrow3 : {-1, 4}) {
		SCOPED_TRACE(nrow3 < 0 ? "SPDE2" : "SPDE3");
		fixture_model f = spde_model(nrow3 < 0 ? "a-" : "b-", nrow3);
		zarn_tp *mb = build(MODEL_BASE + ffield_section("s", f.keys + MVNORM2));
		std::vector<double> theta = {0.3, -0.4};
		double L = dense_constant(spdefix::dense_Q(f.md, theta, psi_one));

		int count = 0;
		double v = zarn_extra_latent(mb, 0, theta.data(), 2, &count, 1);
		EXPECT_EQ(count, 2);
		EXPECT_NEAR(v, L + mvnorm2(theta, MEAN, PREC), 1e-10 * fabs(L));
		count = 0;
		EXPECT_NEAR(zarn_extra_latent(mb, 0, theta.data(), 2, &count, 0), L, 1e-10 * fabs(L));
		EXPECT_EQ(count, 2);
		// the engine's build is untouched
		void *work = mb->f_Qfunc_arg[0];
		double ***slots = (nrow3 < 0 ? ((zarn_spde2_tp *) work)->theta : ((zarn_spde3_tp *) work)->theta);
		EXPECT_EQ(slots[0][0][0], 0.0);
	}
}

TEST_F(ModelBuild, Spde2JointPriorTakesPcspdega)
{
	fixture_model f = spde_model("p-", -1);
	zarn_tp *mb = build(MODEL_BASE + ffield_section("s", f.keys + "prior0 = pcspdega\nparameters0 = 1 0.5 2 0.1\n"));
	std::vector<double> theta = {-0.2, 0.6};
	double L = dense_constant(spdefix::dense_Q(f.md, theta, psi_one));
	double l1 = -1 * log(0.5), l2 = -log(0.1) / 2;
	double pc = log(l1) - theta[0] - l1 * exp(-theta[0]) + log(l2) + theta[1] - l2 * exp(theta[1]);
	int count = 0;
	EXPECT_NEAR(zarn_extra_latent(mb, 0, theta.data(), 2, &count, 1), L + pc, 1e-10 * fabs(L));
}

TEST_F(ModelBuild, Spde2JointPriorCountsTheConstantOncePerFreeGroup)
{
	fixture_model f = spde_model("g-", -1);
	zarn_tp *mb = build(MODEL_BASE + ffield_section("s", f.keys + MVNORM2 + "ngroup = 3\ngroup.model = rw1\n"));
	ASSERT_EQ(mb->f_ntheta[0], 3);
	std::vector<double> theta = {0.3, -0.4, 1.2};
	double L = dense_constant(spdefix::dense_Q(f.md, {0.3, -0.4}, psi_one));
	// RW1 over 3 groups: rank deficiency 1 and (n per group) (ng - 1) / 2 log precision
	double G = 6 * 0.5 * 2 * 1.2;
	int count = 0;
	EXPECT_NEAR(zarn_extra_latent(mb, 0, theta.data(), 3, &count, 0), 2 * L + G, 1e-10 * fabs(L));
	EXPECT_EQ(count, 3);
}

TEST_F(ModelBuild, Spde2JointPriorInFixedModeUsesTheComponentsValues)
{
	fixture_model f = spde_model("f-", -1);
	zarn_tp *mb = build(MODEL_BASE + "[mode]\ntype = mode\nfixed = 1\n" +
			    ffield_section("s", f.keys + MVNORM2 + "initial0 = 0.5\ninitial1 = -1\n"));
	ASSERT_TRUE(mb->fixed_mode);
	double L = dense_constant(spdefix::dense_Q(f.md, {0.5, -1.0}, psi_one));
	int count = 0;
	EXPECT_NEAR(zarn_extra_latent(mb, 0, NULL, 0, &count, 1), L, 1e-10 * fabs(L));
	EXPECT_EQ(count, 0);
}

TEST_F(ModelBuild, Spde2JointPriorOnEightThreadsIsTheOneThreadValue)
{
	if (Pronvek_MAX_THREADS() < 8) {
		GTEST_SKIP() << "fewer than 8 thread slots";
	}
	fixture_model f2 = spde_model("t2-", -1), f3 = spde_model("t3-", 5);
	zarn_tp *mb = build(MODEL_BASE + ffield_section("s", f2.keys + MVNORM2) + ffield_section("r", f3.keys + MVNORM2));
	ASSERT_EQ(mb->ntheta, 4);
	const int nt = 48;
	std::vector<std::vector<double>> th(nt);
	std::vector<double> one(nt), many(nt);
	for (int r = 0; r < nt; r++) {
		th[r] = {0.02 * r, -0.3 + 0.01 * r, sin(r), 0.5 * cos(r)};
		one[r] = extra(th[r].data(), 4, mb);
	}
#pragma omp parallel for num_threads(8) schedule(static, 1)
	for (int r = 0; r < nt; r++) {
		Pronvek_thread_id = omp_get_thread_num();
		many[r] = extra(th[r].data(), 4, mb);
		Pronvek_thread_id = 0;
	}
	for (int r = 0; r < nt; r++) {
		EXPECT_EQ(one[r], many[r]) << r;
	}
}
