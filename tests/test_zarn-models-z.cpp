// The Z and SLM models: the dense precision from the component's precision
// function over its graph against A + tau B and tau (A1 + rho B + rho^2 C) + A2
// built here from the triplets written to the matrix files; the joint prior's
// records keep slots of their own; and the refusals of sizes and files.
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component-dense.h"
#include "model-build.h"
#include "zarn-models.h"

namespace {

using cdense::dense_Q;
using cdense::exact;
using cdense::matrix;

// A symmetric n x n matrix (row major) with a random pattern; the diagonal
// is left empty with probability p0.
matrix random_sparse(int n, double p, double p0, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> u(0.0, 1.0), val(-1.0, 1.0);
	matrix C((size_t) n * n, 0.0);
	for (int i = 0; i < n; i++) {
		if (u(rng) >= p0) C[(size_t) i * n + i] = 1.0 + val(rng);
		for (int j = i + 1; j < n; j++)
			if (u(rng) < p) C[(size_t) i * n + j] = C[(size_t) j * n + i] = val(rng);
	}
	return C;
}

// Writes the upper triangle of C as 0-based triplets; (0, 0) is always
// written, so that the numbering reads as 0-based.
void write_triplets(const std::string &file, const matrix &C, int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		for (int j = i; j < n; j++)
			if (C[(size_t) i * n + j] != 0.0 || i + j == 0)
				s += std::to_string(i) + " " + std::to_string(j) + " " + exact(C[(size_t) i * n + j]) + "\n";
	write_text(file, s);
}

void expect_matrix(const matrix &Q, const matrix &want, double tol)
{
	ASSERT_EQ(Q.size(), want.size());
	for (size_t e = 0; e < Q.size(); e++) EXPECT_NEAR(Q[e], want[e], tol * (1 + fabs(want[e]))) << e;
}

TEST_F(ModelBuild, ZIsAPlusTauB)
{
	std::mt19937 rng(21);
	int n = 5;
	matrix A = random_sparse(n, 0.3, 0.4, rng), B = random_sparse(n, 0.3, 0.4, rng);
	// (0, 4) in B only; node 2's diagonal in neither.
	A[0 * n + 4] = A[4 * n + 0] = 0.0;
	B[0 * n + 4] = B[4 * n + 0] = 0.6;
	A[2 * n + 2] = B[2 * n + 2] = 0.0;
	write_triplets("a.dat", A, n);
	write_triplets("b.dat", B, n);
	const double t = 0.45;
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = z\nz.n = 3\nz.m = 2\nz.Amatrix = a.dat\n"
								   "z.Bmatrix = b.dat\ninitial = " + exact(t) + "\n"));
	ASSERT_EQ(mb->f_N[0], 5);
	matrix want((size_t) n * n);
	for (size_t e = 0; e < want.size(); e++) want[e] = A[e] + exp(t) * B[e];
	expect_matrix(dense_Q(mb, 0), want, 1e-14);
	EXPECT_NEAR(mb->f_Qfunc[0](0, 4, mb->f_Qfunc_arg[0]), exp(t) * 0.6, 1e-14);
	EXPECT_EQ(mb->f_Qfunc[0](2, 2, mb->f_Qfunc_arg[0]), 0.0);

	// The joint prior's record keeps the initial value in a slot of its own.
	zarn_z_arg_tp *orig = (zarn_z_arg_tp *) mb->f_Qfunc_arg_orig[0];
	ASSERT_NE(orig, nullptr);
	EXPECT_EQ(mb->f_Qfunc_orig[0], Qfunc_z);
	mb->f_theta[0][0][0][0] = 2.0;
	EXPECT_NEAR(Qfunc_z(0, 4, orig), exp(t) * 0.6, 1e-14);
	EXPECT_NEAR(mb->f_Qfunc[0](0, 4, mb->f_Qfunc_arg[0]), exp(2.0) * 0.6, 1e-14);
	ASSERT_NE(mb->f_graph_orig[0], nullptr);
	EXPECT_NE(mb->f_graph_orig[0], mb->f_graph[0]);
}

TEST_F(ModelBuild, SlmIsTheWeightedSumOfItsFourMatrices)
{
	std::mt19937 rng(22);
	int n = 6;
	std::vector<matrix> M;
	const char *names[] = {"a1.dat", "a2.dat", "b.dat", "c.dat"};
	for (int k = 0; k < 4; k++) {
		M.push_back(random_sparse(n, 0.3, 0.2, rng));
		write_triplets(names[k], M[k], n);
	}
	const std::string files = "slm.A1matrix = a1.dat\nslm.A2matrix = a2.dat\nslm.Bmatrix = b.dat\nslm.Cmatrix = c.dat\n";
	struct slm_case {
		double lo, hi, t0, t1;
	};
	for (const slm_case &c : std::vector<slm_case>{{-1, 1, 0.3, 0.0}, {-0.5, 2.0, -0.6, 1.1}}) {
		SCOPED_TRACE(c.t1);
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = slm\nslm.n = 4\nslm.m = 2\nslm.rho.min = " +
									   exact(c.lo) + "\nslm.rho.max = " + exact(c.hi) +
									   "\ninitial0 = " + exact(c.t0) + "\ninitial1 = " +
									   exact(c.t1) + "\n" + files));
		ASSERT_EQ(mb->f_N[0], n);
		double tau = exp(c.t0), rho = c.lo + (c.hi - c.lo) / (1 + exp(-c.t1));
		if (c.t1 == 0.0) {
			EXPECT_EQ(rho, 0.0);
		}
		matrix want((size_t) n * n);
		for (size_t e = 0; e < want.size(); e++)
			want[e] = tau * (M[0][e] + rho * M[2][e] + rho * rho * M[3][e]) + M[1][e];
		expect_matrix(dense_Q(mb, 0), want, 1e-13);

		zarn_slm_arg_tp *orig = (zarn_slm_arg_tp *) mb->f_Qfunc_arg_orig[0];
		ASSERT_NE(orig, nullptr);
		EXPECT_NE(orig->log_prec, mb->f_theta[0][0]);
		EXPECT_NE(orig->logit_rho, mb->f_theta[0][1]);
		EXPECT_EQ(orig->logit_rho[0][0], c.t1);
	}
	EXPECT_STREQ(build(MODEL_BASE + ffield_section("u", "model = slm\nslm.n = 6\n" + files))->theta_tag[1],
		     "Rho_intern for u");
}

struct refusal_case {
	const char *label;
	std::string body;
	std::vector<const char *> err_has;
};

TEST_F(ModelBuild, ZAndSlmRefuseWrongSizesAndMissingFiles)
{
	write_text("m5.dat", "0 0 1\n4 4 1\n");
	const std::string zf = "z.Amatrix = m5.dat\nz.Bmatrix = m5.dat\n";
	const std::string sf = "slm.A1matrix = m5.dat\nslm.A2matrix = m5.dat\nslm.Bmatrix = m5.dat\nslm.Cmatrix = m5.dat\n";
	const std::vector<refusal_case> cases = {
		{"Z N differs", "model = z\nz.n = 3\nz.m = 2\nn = 6\n" + zf, {"Model z: dim(Z)[2] = 2  !=  argument.N = 6"}},
		{"z.n 0", "model = z\nz.m = 2\n" + zf, {"section [u]: field [z.n] is void: [0]"}},
		{"z.m 0", "model = z\nz.n = 3\n" + zf, {"section [u]: field [z.m] is void: [0]"}},
		{"z.n negative", "model = z\nz.n = -3\nz.m = 2\n" + zf, {"section [u]: field [z.n] is void: [-3]"}},
		{"Z N negative", "model = z\nz.n = 3\nz.m = 2\nn = -2\n" + zf, {"section [u]: field [N] is void: [-2]"}},
		{"no z.Bmatrix", "model = z\nz.n = 3\nz.m = 2\nz.Amatrix = m5.dat\n",
		 {"section [u]: missing required field [z.Bmatrix]"}},
		{"Z matrix too large", "model = z\nz.n = 2\nz.m = 2\n" + zf, {"section[u]", "m5.dat"}},
		{"SLM N differs", "model = slm\nslm.n = 3\nslm.m = 2\nn = 4\n" + sf, {"Model SLM: N=4 != slm.n=3 + slm.m=2\n"}},
		{"slm.n 0", "model = slm\n" + sf, {"section [u]: field [slm.n] is void: [0]"}},
		{"slm.m negative", "model = slm\nslm.n = 5\nslm.m = -1\n" + sf, {"section [u]: field [slm.m] is void: [-1]"}},
		{"no slm.Cmatrix", "model = slm\nslm.n = 5\nslm.A1matrix = m5.dat\nslm.A2matrix = m5.dat\nslm.Bmatrix = m5.dat\n",
		 {"section [u]: missing required field [slm.Cmatrix]"}},
	};
	for (const refusal_case &c : cases) {
		SCOPED_TRACE(c.label);
		expect_refusal(MODEL_BASE + ffield_section("u", c.body), c.err_has);
	}
}

} // namespace
