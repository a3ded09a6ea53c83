// The models along an index: the dense inverse of the AR1 and OU precisions
// against their covariances phi^|i-j| / tau and exp(-phi |s_i - s_j|) / tau,
// the cyclic AR1 log determinant against the dense one, the registration of
// the AR(p) hyperparameters and the refusals of sizes outside the models.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component-dense.h"
#include "dense.h"
#include "model-build.h"
#include "zarn-extra.h"
#include "zarn-models.h"
#include "zarn-priors.h"

namespace {

using cdense::dense_Q;
using cdense::exact;
using cdense::invert;
using cdense::matrix;

std::string init2(double t0, double t1)
{
	return "initial0 = " + exact(t0) + "\ninitial1 = " + exact(t1) + "\n";
}

TEST_F(ModelBuild, Ar1InverseIsTheStationaryCovariance)
{
	struct ar1_case {
		int n;
		double t0, t1;
	};
	const std::vector<ar1_case> cases = {{1, 0.3, 1.2}, {2, -0.7, -0.4}, {5, 1.1, 0.8}, {9, 0.2, -2.1}};
	for (const ar1_case &c : cases) {
		SCOPED_TRACE(c.n);
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = ar1\nn = " + std::to_string(c.n) + "\n" +
									   init2(c.t0, c.t1)));
		double tau = exp(c.t0), phi = 2 / (1 + exp(-c.t1)) - 1;
		int n = c.n;
		ASSERT_EQ(mb->f_graph[0]->n, n);
		matrix S = invert(dense_Q(mb, 0), n);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				double want = pow(phi, abs(i - j)) / tau;
				EXPECT_NEAR(S[(size_t) i * n + j], want, 1e-10 * fabs(1 / tau)) << i << " " << j;
			}
		}
	}
}

TEST_F(ModelBuild, CyclicAr1HasEqualDiagonalsAndTheWrapEdge)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = ar1\nn = 4\ncyclic = 1\n" + init2(0.5, 0.7)));
	double tau = exp(0.5), phi = 2 / (1 + exp(-0.7)) - 1, q = tau / (1 - phi * phi);
	ASSERT_TRUE(Pronvek_is_neighb(0, 3, mb->f_graph[0]));
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(mb->f_Qfunc[0](i, i, mb->f_Qfunc_arg[0]), (1 + phi * phi) * q, 1e-12 * q);
	}
	EXPECT_NEAR(mb->f_Qfunc[0](0, 3, mb->f_Qfunc_arg[0]), -phi * q, 1e-12 * q);
}

TEST_F(ModelBuild, OuInverseIsTheExponentialCovariance)
{
	const std::vector<double> s = {0.3, 1.1, 1.5, 3.0, 3.2, 5.9};
	std::string loc;
	for (double x : s) loc += exact(x) + " ";
	write_text("loc.dat", loc + "\n");
	const double t0 = -0.4, t1 = 0.35;
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = ou\nlocations = loc.dat\n" + init2(t0, t1)));
	int n = s.size();
	ASSERT_EQ(mb->f_N[0], n);
	ASSERT_NE(mb->f_Qfunc_arg_orig[0], nullptr);
	double tau = exp(t0), phi = exp(t1);
	matrix S = invert(dense_Q(mb, 0), n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			EXPECT_NEAR(S[(size_t) i * n + j], exp(-phi * fabs(s[i] - s[j])) / tau, 1e-10 / tau) << i << " " << j;
		}
	}

	// Default locations 1, 2, ...; the gap 2 between the last two.
	write_text("loc3.dat", "1 2 4\n");
	mb = build(MODEL_BASE + ffield_section("u", "model = ou\nlocations = loc3.dat\n" + init2(t0, t1)));
	EXPECT_NEAR(mb->f_Qfunc[0](1, 2, mb->f_Qfunc_arg[0]), -tau * exp(-2 * phi) / (1 - exp(-4 * phi)), 1e-12);
	mb = build(MODEL_BASE + ffield_section("u", "model = ou\nn = 4\n"));
	EXPECT_DOUBLE_EQ(mb->f_locations[0][3], 4.0);
}

TEST(Ar1CyclicLogdet, EqualsTheDenseLogDeterminant)
{
	for (int n = 3; n <= 8; n++) {
		for (double phi : {-0.95, -0.5, 0.0, 0.3, 0.8, 0.99}) {
			dense::mat A((size_t) n * n, 0.0L);
			for (int i = 0; i < n; i++) {
				dense::at(A, n, i, i) = 1 + (long double) phi * phi;
				dense::at(A, n, i, (i + 1) % n) = dense::at(A, n, (i + 1) % n, i) = -phi;
			}
			EXPECT_NEAR(zarn_ar1_cyclic_logdet(n, phi), (double) dense::logdet(A, n), 1e-10) << n << " " << phi;
		}
	}
	EXPECT_NEAR(zarn_ar1_cyclic_logdet(1, 0.3), 2 * log(0.7), 1e-14);
	EXPECT_NEAR(zarn_ar1_cyclic_logdet(1, -0.6), 2 * log(1.6), 1e-14);
	EXPECT_EQ(zarn_ar1_cyclic_logdet(0, 0.3), 0.0);
}

TEST_F(ModelBuild, ArRegistersTheFreePacfsWithFoldersFromOne)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = ar\nn = 6\n"));
	ASSERT_EQ(mb->f_ntheta[0], 2);
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_dir[0], "u-parameter1");
	EXPECT_STREQ(mb->theta_dir[1], "u-parameter2");
	EXPECT_STREQ(mb->theta_tag[0], "Log precision for u");
	EXPECT_STREQ(mb->theta_tag[1], "Intern PACF1 for u");
	EXPECT_STREQ(mb->theta_tag_userscale[1], "PACF1 for u");
	EXPECT_EQ(mb->f_theta[0][0][0][0], 0.0);	// INITIAL0 defaults to 0
	EXPECT_EQ(mb->f_prior[0][0].id, P_PCPREC);
	for (int j = 1; j <= AR_MAXTHETA; j++) {
		EXPECT_EQ(mb->f_prior[0][j].id, P_PCCOR0) << j;
	}
	EXPECT_EQ(mb->f_prior[0][1].parameters[0], 0.5);
	EXPECT_EQ(mb->f_prior[0][1].parameters[1], 0.5);
	EXPECT_EQ(mb->f_Qfunc[0], Qfunc_ar);
	EXPECT_EQ(mb->f_graph[0]->nnbs[2], 2);

	mb = build(MODEL_BASE + ffield_section("u", "model = ar\nn = 6\norder = 0\n"));
	ASSERT_EQ(mb->f_ntheta[0], 1);
	ASSERT_EQ(mb->ntheta, 1);
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(mb->f_graph[0]->nnbs[i], 0);
	}

	// Keys above the order are read, not left over.
	mb = build(MODEL_BASE + ffield_section("u", "model = ar\nn = 6\norder = 2\nfixed1 = 1\ninitial1 = 0.4\n"
						 "initial7 = 2\nprior9 = normal\n"));
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_dir[1], "u-parameter3");
	EXPECT_STREQ(mb->theta_tag[1], "Intern PACF2 for u");
	EXPECT_EQ(mb->f_theta[0][1][0][0], 0.4);
	EXPECT_EQ(mb->f_graph[0]->nnbs[3], 4);

	// Every free PACF takes the next value of the MODE section.
	mb = build("[m]\ntype = mode\ntheta = 0.5 -1 0.25\n" + MODEL_BASE +
		   ffield_section("u", "model = ar\nn = 8\norder = 3\nfixed2 = 1\ninitial2 = 0.7\n"));
	ASSERT_EQ(mb->ntheta, 3);
	EXPECT_EQ(mb->f_theta[0][0][0][0], 0.5);
	EXPECT_EQ(mb->f_theta[0][1][0][0], -1.0);
	EXPECT_EQ(mb->f_theta[0][2][0][0], 0.7);
	EXPECT_EQ(mb->f_theta[0][3][0][0], 0.25);

	// PCAR takes the order as its second parameter.
	mb = build(MODEL_BASE + ffield_section("u", "model = ar\nn = 8\norder = 3\nprior1 = pcar\n"));
	EXPECT_EQ(mb->f_prior[0][1].parameters[1], 3.0);
}

TEST_F(ModelBuild, ArPrecisionIsNotYetAvailable)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = ar\nn = 6\n"));
	EXPECT_EXIT(mb->f_Qfunc[0](0, 0, mb->f_Qfunc_arg[0]), ::testing::ExitedWithCode(1), "Qfunc_ar.*not yet available");
}

struct refusal_case {
	const char *label;
	std::string body;
	std::vector<const char *> err_has;
};

TEST_F(ModelBuild, AutoregressiveModelsRefuseSizesOutsideTheModel)
{
	const std::vector<refusal_case> cases = {
		{"AR1 without N", "model = ar1\n", {"section [u]: missing required field [N]"}},
		{"AR1 N 0", "model = ar1\nn = 0\n", {"section [u]: field [N] is void: [0]"}},
		{"cyclic AR1 of 2", "model = ar1\nn = 2\ncyclic = 1\n", {"section[u]", "cyclic AR1 needs N >= 3"}},
		{"AR without N", "model = ar\n", {"section [u]: missing required field [N]"}},
		{"AR order 11", "model = ar\nn = 30\norder = 11\n", {"section[u]", "ORDER = 11", "from 0 to 10"}},
		{"AR order -1", "model = ar\nn = 30\norder = -1\n", {"section[u]", "ORDER = -1"}},
		{"AR N below 2 p", "model = ar\nn = 5\norder = 3\n", {"section[u]", "N = 5", "N >= 6"}},
		{"OU of one location", "model = ou\nn = 1\n", {"section[u]", "at least 2 locations"}},
		{"OU without N", "model = ou\n", {"LOCATIONS is NULL hence N is required"}},
	};
	for (const refusal_case &c : cases) {
		SCOPED_TRACE(c.label);
		expect_refusal(MODEL_BASE + ffield_section("u", c.body), c.err_has);
	}
}

} // namespace
