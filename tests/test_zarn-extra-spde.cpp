// The joint prior's case of the SPDE model: its constant against the dense
// log density at zero of T (K C0 K + osc (K G1 + G1 K) + G2) T, with and
// without a sum-to-zero constraint; the order in which theta is consumed and
// priced; fixed values, fixed mode, groups; and eight threads against one.
#include <math.h>
#include <omp.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model-build.h"
#include "openmp.h"
#include "spde_fixtures.h"
#include "zarn-extra.h"
#include "zarn-spde.h"

namespace {

// Eight slots a value for the thread test (read when the slots are made).
const int force_threads = (omp_set_num_threads(8), 0);

const long double LOG_2PI = 1.8378770664093454835606594728112353L;

// log N(v; m, 1/tau)
double gauss(double v, double m, double tau)
{
	return 0.5 * log(tau) - 0.5 * (double) LOG_2PI - 0.5 * tau * (v - m) * (v - m);
}

// The dense log density at 0 of N(0, Q^-1), given 1' x = 0 when sumzero.
double dense_constant(const dense::mat &Q, int n, bool sumzero)
{
	long double v = -0.5L * n * LOG_2PI + 0.5L * dense::logdet(Q, n);
	if (sumzero) {
		// - 0.5 log |A A'| + 0.5 log |A Q^-1 A'| + 0.5 log 2 pi, A = 1'
		dense::mat S = dense::inverse(Q, n);
		long double s = 0.0L;
		for (long double x : S) s += x;
		v += -0.5L * logl((long double) n) + 0.5L * logl(s) + 0.5L * LOG_2PI;
	}
	return (double) v;
}

class SpdeJointPrior : public ModelBuild {
protected:
	spde_fixture f;

	zarn_tp *make(int n, int nT, int nK, const std::string &keys, unsigned seed = 31, const std::string &prefix = "m-")
	{
		std::mt19937 rng(seed);
		f = spde_spd_fixture(n, nT, nK, rng);
		spde_write_fixture(f, prefix);
		return build(MODEL_BASE + ffield_section("s", "model = spde\nspde.prefix = " + prefix + "\n" + keys));
	}

	// The component's contribution at theta; checks that all of theta is taken.
	double value(zarn_tp *mb, std::vector<double> theta, int evaluate = 0)
	{
		int count = 0;
		double v = zarn_extra_latent(mb, 0, theta.data(), (int) theta.size(), &count, evaluate);
		EXPECT_EQ(count, (int) theta.size());
		zarn_spde_tp *m = (zarn_spde_tp *) mb->f_model[0];
		EXPECT_EQ(m->Tmodel->theta_extra[Pronvek_thread_id], nullptr);
		EXPECT_EQ(m->Kmodel->theta_extra[Pronvek_thread_id], nullptr);
		return v;
	}
};

TEST_F(SpdeJointPrior, ConstantIsTheDenseLogDensityAtZero)
{
	for (bool sumzero : {false, true}) {
		SCOPED_TRACE(sumzero ? "sum to zero" : "free");
		zarn_tp *mb = make(7, 2, 1, std::string("fixed3 = 0\n") + (sumzero ? "constraint = 1\n" : ""));
		ASSERT_EQ(mb->ntheta, 4);
		std::vector<double> th = {0.3, -0.4, 0.2, 1.3};
		// T0, T1, K0, oc in theta order
		double want = dense_constant(spde_dense_Q(f, {0.3, -0.4}, {0.2}, 1.3), 7, sumzero);
		EXPECT_NEAR(value(mb, th), want, 1e-10);
		// The engine's copy is not touched.
		zarn_spde_tp *work = (zarn_spde_tp *) mb->f_Qfunc_arg[0];
		EXPECT_EQ(work->oc[0][0], -20.0);
	}
}

TEST_F(SpdeJointPrior, ThetaOrderAndPriors)
{
	zarn_tp *mb = make(6, 3, 2,
			   "fixed3 = 0\nprior0 = gaussian\nparameters0 = 1 2\nprior1 = gaussian\nparameters1 = -1 3\n"
			   "prior2 = gaussian\nparameters2 = 0.5 1.5\nprior3 = gaussian\nparameters3 = 0 4\n");
	EXPECT_EQ(mb->f_ntheta[0], 6);
	std::vector<double> th = {0.1, -0.2, 0.3, 0.05, -0.15, 0.6};
	double L = value(mb, th, 0);
	EXPECT_NEAR(L, dense_constant(spde_dense_Q(f, {0.1, -0.2, 0.3}, {0.05, -0.15}, 0.6), 6, false), 1e-10);
	double priors = gauss(0.1, 1, 2) + gauss(-0.2, 0.5, 1.5) + gauss(0.3, 0.5, 1.5) + gauss(0.05, -1, 3) +
			gauss(-0.15, 0.5, 1.5) + gauss(0.6, 0, 4);
	EXPECT_NEAR(value(mb, th, 1) - L, priors, 1e-12);

	// One more entry, the group's, with NGROUP > 1.
	zarn_tp *mg = make(6, 3, 2, "fixed3 = 0\nngroup = 2\n");
	EXPECT_EQ(mg->f_ntheta[0], 7);
	EXPECT_EQ(mg->ntheta, 7);
	th.push_back(0.4);
	value(mg, th, 1);
}

// Each thread keeps the constant's problem per component index: a later model
// whose component 0 has another graph must not reuse it.
TEST_F(SpdeJointPrior, AnotherModelOnTheSameIndexGetsItsOwnGraph)
{
	for (int n : {7, 5, 7}) {
		SCOPED_TRACE(n);
		zarn_tp *mb = make(n, 2, 1, "fixed3 = 0\n", 40 + n, "m" + std::to_string(n) + "-");
		std::vector<double> th = {0.3, -0.4, 0.2, 1.3};
		EXPECT_NEAR(value(mb, th), dense_constant(spde_dense_Q(f, {0.3, -0.4}, {0.2}, 1.3), n, false), 1e-10);
	}
}

TEST_F(SpdeJointPrior, FixedValuesAndFixedMode)
{
	// FIXED2: every further T and K column takes INITIAL2; oc fixed at INITIAL3.
	zarn_tp *mb = make(6, 3, 2, "fixed2 = 1\ninitial2 = 0.3\ninitial3 = 0.8\n");
	ASSERT_EQ(mb->ntheta, 2);
	double want = dense_constant(spde_dense_Q(f, {-0.1, 0.3, 0.3}, {0.2, 0.3}, 0.8), 6, false);
	EXPECT_NEAR(value(mb, {-0.1, 0.2}, 1) - gauss(-0.1, 0, 0.001) - gauss(0.2, 0, 0.001), want, 1e-10);

	// Fixed mode: nothing is read, the initial values of the settings are used.
	zarn_tp *mf = make(6, 3, 2, "initial0 = 0.25\ninitial1 = -0.35\ninitial2 = 0.1\n");
	mf->fixed_mode = 1;
	want = dense_constant(spde_dense_Q(f, {0.25, 0.1, 0.1}, {-0.35, 0.1}, -20.0), 6, false);
	EXPECT_NEAR(value(mf, {}, 1), want, 1e-10);
}

TEST_F(SpdeJointPrior, GroupsScaleTheConstant)
{
	// NGROUP 3 with RW1: 2 L + G, G = n (ng - 1) t / 2 for the group log precision t.
	zarn_tp *mb = make(5, 0, 0, "ngroup = 3\ngroup.model = rw1\n");
	ASSERT_EQ(mb->ntheta, 3);
	double L = dense_constant(spde_dense_Q(f, {0.2}, {-0.3}, -20.0), 5, false);
	EXPECT_NEAR(value(mb, {0.2, -0.3, 1.1}, 0), 2.0 * L + 5 * 0.5 * 2.0 * 1.1, 1e-10);

	// Replicates multiply the whole.
	zarn_tp *mr = make(5, 0, 0, "ngroup = 3\ngroup.model = rw1\nnrep = 2\n");
	EXPECT_NEAR(value(mr, {0.2, -0.3, 1.1}, 0), 2.0 * (2.0 * L + 5 * 0.5 * 2.0 * 1.1), 1e-10);
}

TEST_F(SpdeJointPrior, EightThreadsGiveTheOneThreadValues)
{
	zarn_tp *mb = make(8, 2, 2, "fixed3 = 0\n");
	ASSERT_GE(Pronvek_MAX_THREADS(), 8);
	const int nt = 32;
	std::vector<std::vector<double>> th(nt);
	std::vector<double> one(nt), many(nt, 0.0);
	for (int r = 0; r < nt; r++) {
		th[r] = {0.02 * r, -0.01 * r, sin(r) * 0.3, 0.1, 0.05 * r - 0.8};
		int count = 0;
		one[r] = zarn_extra_latent(mb, 0, th[r].data(), 5, &count, 1);
	}
#pragma omp parallel for num_threads(8) schedule(static, 1)
	for (int r = 0; r < nt; r++) {
		Pronvek_thread_id = omp_get_thread_num();
		int count = 0;
		many[r] = zarn_extra_latent(mb, 0, th[r].data(), 5, &count, 1);
		Pronvek_thread_id = 0;
	}
	for (int r = 0; r < nt; r++) {
		EXPECT_EQ(one[r], many[r]) << r;
	}
}

TEST_F(SpdeJointPrior, JointPriorOfAWholeModel)
{
	// The walk through extra: the component's entries after the predictor's.
	zarn_tp *mb = make(6, 0, 0, "");
	std::vector<double> th = {0.1, 0.2};
	double want = dense_constant(spde_dense_Q(f, {0.1}, {0.2}, -20.0), 6, false) + gauss(0.1, 0, 0.001) +
		      gauss(0.2, 0, 0.001) + 4 * (0.5 * mb->predictor_log_prec[0][0] - 0.9189385332046728);
	EXPECT_NEAR(extra(th.data(), 2, mb), want, 1e-10);
}

} // namespace
