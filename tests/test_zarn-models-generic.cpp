// The generic precision-matrix models: the dense precision of GENERIC0-3 from
// the component's precision function over its graph against the sum built
// here from the triplets written to the matrix files (zero off the graph);
// GENERIC1's eigenvalues and its record kept after grouping and replication;
// GENERIC3's registration; and the refusals.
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

// A symmetric n x n matrix (row major) with a random pattern and values.
matrix random_symmetric(int n, double p, std::mt19937 &rng)
{
	// Both distributions draw from the caller's rng, so a fixed seed gives a fixed matrix. A value
	// is drawn only where the pattern test passes, so a change to p or to the order of the draws
	// changes all later entries, including those of the next matrix taken from the same rng.
	std::uniform_real_distribution<double> u(0.0, 1.0), val(-1.0, 1.0);
	matrix C((size_t) n * n, 0.0);
	for (int i = 0; i < n; i++) {
		// The diagonal lies between 1 and 3 and so is never zero. Its positive sum also guarantees
		// at least one positive eigenvalue, which the GENERIC1 test needs.
		C[(size_t) i * n + i] = 2.0 + val(rng);
		for (int j = i + 1; j < n; j++) {
			if (u(rng) < p) C[(size_t) i * n + j] = C[(size_t) j * n + i] = val(rng);
		}
	}
	return C;
}

// Writes the upper triangle of C as triplets, one-based when one_based (the
// diagonal is never empty, so the numbering reads as intended).
void write_triplets(const std::string &file, const matrix &C, int n, bool one_based = false)
{
	// Only non-zero entries with j >= i are written, so each pair appears once and the reader has
	// to mirror it. Adding the bool shifts both indices by 0 or 1: the entry (0, 2) becomes "0 2"
	// or "1 3".
	std::string s;
	for (int i = 0; i < n; i++)
		for (int j = i; j < n; j++)
			if (C[(size_t) i * n + j] != 0.0)
				s += std::to_string(i + one_based) + " " + std::to_string(j + one_based) + " " +
				     exact(C[(size_t) i * n + j]) + "\n";
	write_text(file, s);
}

// Every entry of Q against want, and Q zero wherever want is.
void expect_matrix(const matrix &Q, const matrix &want, double tol)
{
	ASSERT_EQ(Q.size(), want.size());
	for (size_t e = 0; e < Q.size(); e++) {
		// The tolerance is relative for large entries and absolute near zero: where want is 0, Q
		// may differ by tol at most. This is how entries off the graph are checked.
		EXPECT_NEAR(Q[e], want[e], tol * (1 + fabs(want[e]))) << e;
	}
}

double logistic(double x)
{
	return 1 / (1 + exp(-x));
}

TEST_F(ModelBuild, Generic0IsThePrecisionTimesTheMatrix)
{
	std::mt19937 rng(5);
	int n = 7;
	matrix C = random_symmetric(n, 0.4, rng);
	write_triplets("c0.dat", C, n);
	write_triplets("c1.dat", C, n, true);
	// The two builds vary the spelling of the model name and the numbering of the file together.
	// Both must give the same matrix, so want is built in the same way for each.
	for (const char *keys : {"model = generic\ncmatrix = c0.dat\n", "model = GENERIC0\ncmatrix = c1.dat\n"}) {
		SCOPED_TRACE(keys);
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", std::string(keys) + "initial = 0.8\n"));
		EXPECT_EQ(mb->f_id[0], F_GENERIC0);
		ASSERT_EQ(mb->f_N[0], n);
		matrix want = C;
		for (double &x : want) x *= exp(0.8);
		expect_matrix(dense_Q(mb, 0), want, 1e-14);
		EXPECT_STREQ(mb->theta_tag[0], "Log precision for u");
	}
}

TEST_F(ModelBuild, Generic1ShrinksTheIdentityTowardsTheScaledMatrix)
{
	std::mt19937 rng(6);
	int n = 6;
	matrix C = random_symmetric(n, 0.5, rng);
	write_triplets("c.dat", C, n);
	std::vector<double> ev;
	matrix vec;
	cdense::eigen(C, n, ev, vec);
	double emax = *std::max_element(ev.begin(), ev.end());
	// The expected precision divides by emax, so the test stops here unless it is positive.
	ASSERT_GT(emax, 0.0);

	const double t0 = 0.3, t1 = -0.7;
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = generic1\ncmatrix = c.dat\ninitial0 = " + exact(t0) +
								   "\ninitial1 = " + exact(t1) + "\nngroup = 2\nnrep = 2\n"));
	zarn_generic1_arg_tp *a = (zarn_generic1_arg_tp *) mb->f_Qfunc_arg_orig[0];
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(mb->f_Qfunc_orig[0], Qfunc_generic1);
	EXPECT_NEAR(a->max_eigenvalue, emax, 1e-12);
	EXPECT_NEAR(a->min_eigenvalue, *std::min_element(ev.begin(), ev.end()), 1e-12);
	// The eigenvalues are copied before sorting, which leaves the model's own array untouched.
	// Both lists are sorted because the order in which the two solvers return them is not part of
	// the check.
	std::vector<double> got(a->eigenvalues, a->eigenvalues + n);
	std::sort(got.begin(), got.end());
	std::sort(ev.begin(), ev.end());
	for (int i = 0; i < n; i++) EXPECT_NEAR(got[i], ev[i], 1e-12);

	double tau = exp(t0), beta = logistic(t1);
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) {
			// The comparison i == j counts as 1 or 0 and supplies the identity. With t1 = -0.7,
			// beta is about 0.332. Since no eigenvalue of C exceeds emax, those of the bracket are
			// at least 1 - beta, so the matrix stays positive definite.
			double want = tau * ((i == j) - beta / emax * C[(size_t) i * n + j]);
			// The function is asked only for the diagonal and for pairs where C is non-zero, which
			// are the pairs of the graph.
			if (i == j || C[(size_t) i * n + j] != 0.0) {
				EXPECT_NEAR(Qfunc_generic1(i, j, a), want, 1e-13 * tau) << i << " " << j;
			}
		}
	// Two groups times two replicates times six nodes gives 24, while the record checked above
	// still describes the six nodes of a single block.
	EXPECT_EQ(mb->f_Ntotal[0], 2 * 2 * n);

	// The identity: every eigenvalue is 1.
	write_text("id.dat", "0 0 1\n1 1 1\n2 2 1\n");
	testing::internal::CaptureStdout();
	mb = build(MODEL_BASE + ffield_section("u", "model = generic1\ncmatrix = id.dat\n"), 1);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("\t\tMaxmimum eigenvalue = 1\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\t\tMinimum  eigenvalue = 1\n"), std::string::npos) << out;
	// No initial values are given here, so this also pins the defaults: log precision 4 and an
	// internal weight of 0, which the logistic turns into 0.5. The diagonal is then exp(4) * (1 -
	// 0.5 / 1 * 1), about 27.3.
	EXPECT_NEAR(mb->f_Qfunc[0](1, 1, mb->f_Qfunc_arg[0]), exp(4.0) * 0.5, 1e-12);
}

TEST_F(ModelBuild, Generic2AddsNoiseOnTheFirstBlock)
{
	std::mt19937 rng(7);
	int n = 5;
	matrix C = random_symmetric(n, 0.5, rng);
	write_triplets("c.dat", C, n);
	const double t0 = -0.2, t1 = 0.9;
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = generic2\ncmatrix = c.dat\ninitial0 = " + exact(t0) +
								   "\ninitial1 = " + exact(t1) + "\n"));
	// f_n keeps the size of the matrix, while f_N counts the nodes of both blocks: 5 against 10.
	ASSERT_EQ(mb->f_n[0], n);
	ASSERT_EQ(mb->f_N[0], 2 * n);
	for (int i = 0; i < n; i++) EXPECT_TRUE(Pronvek_is_neighb(i, n + i, mb->f_graph[0])) << i;

	// For a logistic h2 the ratio h2 / (1 - h2) is exp(t1), so q equals exp(t0 + t1), here
	// exp(0.7) or about 2.01.
	double tau = exp(t0), h2 = logistic(t1), q = tau * h2 / (1 - h2);
	int N = 2 * n;
	matrix want((size_t) N * N, 0.0);
	for (int i = 0; i < n; i++) {
		want[(size_t) i * N + i] = q;
		want[(size_t) i * N + n + i] = want[(size_t) (n + i) * N + i] = -q;
		// The second block is assigned first and q is added to its diagonal afterwards. In the
		// reverse order the assignment would wipe out the added q.
		for (int j = 0; j < n; j++) want[(size_t) (n + i) * N + n + j] = tau * C[(size_t) i * n + j];
		want[(size_t) (n + i) * N + n + i] += q;
	}
	expect_matrix(dense_Q(mb, 0), want, 1e-13);
	EXPECT_STREQ(mb->theta_tag[1], "h2-intern for u");
}

TEST_F(ModelBuild, Generic3SumsTheMatricesUnderTheCommonPrecision)
{
	std::mt19937 rng(8);
	int n = 6;
	matrix C0 = random_symmetric(n, 0.3, rng), C1 = random_symmetric(n, 0.3, rng);
	// The pair (0, 5) is fixed after the random draws and before the files are written. It must be
	// in the graph although only one of the two matrices has it.
	C0[0 * n + 5] = C0[5 * n + 0] = 0.7;	// a pair of matrix 0 only
	C1[0 * n + 5] = C1[5 * n + 0] = 0.0;
	write_triplets("c0.dat", C0, n);
	write_triplets("c1.dat", C1, n);
	const double t0 = 0.4, t1 = -0.3, t10 = 0.25;
	testing::internal::CaptureStdout();
	// With two matrices, only hyperparameters 0, 1 and 10 are in use. Number 5 is given a value
	// and fixed5 = 0 on purpose: it must be reported and stored as fixed all the same, with its
	// value kept.
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = generic3\ngeneric3.n = 6\ngeneric3.m = 2\n"
								   "generic3.Cmatrix.0 = c0.dat\ngeneric3.Cmatrix.1 = c1.dat\n"
								   "initial0 = " + exact(t0) + "\ninitial1 = " + exact(t1) +
								   "\ninitial10 = " + exact(t10) + "\ninitial5 = 1.5\nfixed5 = 0\n"),
			    1);
	std::string out = testing::internal::GetCapturedStdout();
	// Each hyperparameter's fixed flag is shown with its number.
	EXPECT_NE(out.find("\t\tinitialise log_precision[5] = 1.5\n\t\tfixed[5] = 1\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\t\tfixed[10] = 0\n"), std::string::npos);
	// The free hyperparameters are packed, so number 10 takes position 2 in the theta arrays while
	// its directory name keeps the 10.
	ASSERT_EQ(mb->ntheta, 3);
	EXPECT_STREQ(mb->theta_dir[0], "u-parameter0");
	EXPECT_STREQ(mb->theta_dir[1], "u-parameter1");
	EXPECT_STREQ(mb->theta_dir[2], "u-parameter10");
	EXPECT_STREQ(mb->theta_tag[0], "Log precision for Cmatrix[[1]] for u");
	EXPECT_STREQ(mb->theta_tag[1], "Log precision for Cmatrix[[2]] for u");
	EXPECT_STREQ(mb->theta_tag[2], "Log common precision for u");
	EXPECT_STREQ(mb->theta_tag_userscale[2], "Common precision for u");
	for (int k = 2; k <= 9; k++) EXPECT_EQ(mb->f_fixed[0][k], 1) << k;
	EXPECT_EQ(mb->f_theta[0][5][0][0], 1.5);

	matrix want((size_t) n * n);
	for (size_t e = 0; e < want.size(); e++) want[e] = exp(t10) * (exp(t0) * C0[e] + exp(t1) * C1[e]);
	expect_matrix(dense_Q(mb, 0), want, 1e-13);
	// Matrix 1 adds nothing to this pair, so the value is 0.7 * exp(0.25 + 0.4), about 1.341.
	EXPECT_NEAR(mb->f_Qfunc[0](0, 5, mb->f_Qfunc_arg[0]), exp(t10) * exp(t0) * 0.7, 1e-14);

	// The joint prior's copy has its own graph and no slots.
	zarn_generic3_arg_tp *orig = (zarn_generic3_arg_tp *) mb->f_Qfunc_arg_orig[0];
	ASSERT_NE(orig, nullptr);
	EXPECT_EQ(orig->log_prec, nullptr);
	EXPECT_EQ(mb->f_graph_orig[0], orig->graph);
	EXPECT_EQ(mb->f_graph_orig[0]->n, n);
}

struct refusal_case {
	const char *label;
	std::string body;
	// Fragments expected in the error output of the refused build.
	std::vector<const char *> err_has;
};

TEST_F(ModelBuild, GenericModelsRefuseWrongInput)
{
	// The eigenvalues are -1 and -2, so the largest is negative and GENERIC1 has nothing to scale
	// by.
	write_text("neg.dat", "0 0 -1\n1 1 -2\n");
	write_text("c.dat", "0 0 1\n1 1 1\n");
	// Only matrix 0 is named here, so a case with generic3.m = 2 fails on matrix 1.
	const std::string g3 = "model = generic3\ngeneric3.Cmatrix.0 = c.dat\n";
	const std::vector<refusal_case> cases = {
		{"no Cmatrix", "model = generic1\n", {"section [u]: missing required field [Cmatrix]"}},
		{"no positive eigenvalue", "model = generic1\ncmatrix = neg.dat\n", {"section[u]", "eigenvalue", "positive"}},
		{"unreadable matrix", "model = generic0\ncmatrix = none.dat\n", {"section[u]", "none.dat"}},
		{"generic3.n missing", g3 + "generic3.m = 1\n", {"generic3.n = -1", "at least 1"}},
		{"generic3.m 11", g3 + "generic3.n = 2\ngeneric3.m = 11\n", {"generic3.m = 11", "from 1 to 10"}},
		{"generic3.m 0", g3 + "generic3.n = 2\ngeneric3.m = 0\n", {"generic3.m = 0"}},
		{"generic3 matrix missing", g3 + "generic3.n = 2\ngeneric3.m = 2\n",
		 {"section [u]: missing required field [generic3.Cmatrix.1]"}},
		{"generic3 matrix too large", g3 + "generic3.n = 1\ngeneric3.m = 1\n", {"section[u]", "c.dat"}},
	};
	for (const refusal_case &c : cases) {
		SCOPED_TRACE(c.label);
		expect_refusal(MODEL_BASE + ffield_section("u", c.body), c.err_has);
	}
}

} // namespace
