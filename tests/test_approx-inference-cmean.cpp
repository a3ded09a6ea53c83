#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "approx-inference.h"
#include "captured-errors.h"
#include "gmrf_fixtures.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

typedef long double ld;

// The dense truth: the mean given A x = e and x_idx = value, by the gain of
// the augmented constraint set B = [A; e_idx^T], and the column idx of the
// covariance given A x = e alone.
void dense_truth(const gmrf::dense_gmrf &g, int idx, double value, std::vector<ld> &cmean, std::vector<ld> &cov)
{
	int n = g.n, nc = g.nc, m = nc + 1;
	dense::mat Sig = g.covariance();
	std::vector<ld> mu = g.mean();
	dense::mat B((size_t) m * n, 0.0L);
	std::vector<ld> f(m);
	for (int r = 0; r < nc; r++) {
		for (int i = 0; i < n; i++) {
			B[r + (size_t) i * m] = g.A[r + (size_t) i * nc];
		}
		f[r] = g.e[r];
	}
	B[nc + (size_t) idx * m] = 1.0L;
	f[nc] = value;
	dense::mat SBt((size_t) n * m, 0.0L), M((size_t) m * m, 0.0L);
	for (int k = 0; k < m; k++) {
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				SBt[i + (size_t) k * n] += Sig[i + (size_t) j * n] * B[k + (size_t) j * m];
			}
		}
	}
	for (int k = 0; k < m; k++) {
		for (int r = 0; r < m; r++) {
			for (int i = 0; i < n; i++) {
				M[r + (size_t) k * m] += B[r + (size_t) i * m] * SBt[i + (size_t) k * n];
			}
		}
	}
	std::vector<ld> res(m, 0.0L);
	for (int r = 0; r < m; r++) {
		for (int i = 0; i < n; i++) {
			res[r] += B[r + (size_t) i * m] * mu[i];
		}
		res[r] -= f[r];
	}
	std::vector<ld> y = dense::solve(M, m, res);
	cmean = mu;
	for (int i = 0; i < n; i++) {
		for (int k = 0; k < m; k++) {
			cmean[i] -= SBt[i + (size_t) k * n] * y[k];
		}
	}
	dense::mat Sc = g.covariance_constr();
	cov.resize(n);
	for (int i = 0; i < n; i++) {
		cov[i] = Sc[i + (size_t) idx * n];
	}
}

struct cmean_case {
	const char *label;
	int smtp;
	int nc;
};

// The update equals the dense conditional mean and constrained covariance
// column at every node; without constraints it has the closed form
// sub_mean - s (sub_mean[idx] - value) / s_idx; and x_idx lands on the value.
TEST(ConditionalMean, MatchesTheDenseConditioning)
{
	const cmean_case cases[] = {
		{ "supernodal, no constraints", Pronvek_SMTP_TAUCS, 0 },
		{ "supernodal, one constraint", Pronvek_SMTP_TAUCS, 1 },
		{ "supernodal, three constraints", Pronvek_SMTP_TAUCS, 3 },
		{ "band, two constraints", Pronvek_SMTP_BAND, 2 },
	};
	gmrf::thread_cap cap(2);
	std::mt19937 rng(31);
	for (const cmean_case &t : cases) {
		SCOPED_TRACE(t.label);
		gmrf::solver_setting solver(t.smtp, Pronvek_REORDER_DEFAULT);
		gmrf::dense_gmrf g;
		gmrf::make_random(g, 15, 0.25, t.nc ? gmrf::CON_HARD : gmrf::CON_NONE, t.nc, true, rng);
		ASSERT_EQ(g.setup(), 0);
		for (int idx : { 0, 7, 14 }) {
			double value = g.problem->sub_mean[idx] + 1.0;
			std::vector<double> cmean(g.n);
			double *cov = NULL;
			ASSERT_EQ(Pronvek_ai_update_conditional_mean2(cmean.data(), g.problem, idx, &cov, value), 0);
			ASSERT_TRUE(cov);
			std::vector<ld> tm, tc;
			dense_truth(g, idx, value, tm, tc);
			std::vector<ld> s;
			if (t.nc == 0) {
				dense::mat Sig = g.covariance();
				for (int i = 0; i < g.n; i++) {
					s.push_back(Sig[i + (size_t) idx * g.n]);
				}
			}
			for (int i = 0; i < g.n; i++) {
				EXPECT_NEAR(cmean[i], (double) tm[i], 1e-9) << "node " << i;
				EXPECT_NEAR(cov[i], (double) tc[i], 1e-9) << "node " << i;
				if (t.nc == 0) {
					double closed = g.problem->sub_mean[i] - (double) (s[i] / s[idx]) *
											 (g.problem->sub_mean[idx] - value);
					EXPECT_NEAR(cmean[i], closed, 1e-12 * (1.0 + fabs(closed)));
				}
			}
			EXPECT_NEAR(cmean[idx], value, 1e-12 * (1.0 + fabs(value)));
			Free(cov);
		}
		if (t.nc) {
			EXPECT_TRUE(g.problem->aqat_inv_m);
		}
		std::vector<double> cmean(g.n);
		EXPECT_EQ(Pronvek_ai_update_conditional_mean2(cmean.data(), g.problem, 3, NULL, 0.0), 0);
	}
}

// A constrained variance that rounding leaves not positive is replaced (with
// a warning); a NaN one is an error and nothing is written. The inverse Gram
// matrix is tampered with to produce both.
TEST(ConditionalMean, NonPositiveAndNaNConstrainedVariance)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(32);
	gmrf::dense_gmrf g;
	gmrf::make_random(g, 8, 0.4, gmrf::CON_HARD, 1, true, rng);
	ASSERT_EQ(g.setup(), 0);
	std::vector<double> cmean(g.n, 0.0);
	ASSERT_EQ(Pronvek_ai_update_conditional_mean2(cmean.data(), g.problem, 2, NULL, 1.0), 0);
	ASSERT_TRUE(g.problem->aqat_inv_m);
	double inv = g.problem->aqat_inv_m[0];

	// A much larger inverse makes s_idx - t1 t2 negative.
	g.problem->aqat_inv_m[0] = 1e6 * inv;
	testing::internal::CaptureStderr();
	EXPECT_EQ(Pronvek_ai_update_conditional_mean2(cmean.data(), g.problem, 2, NULL, 1.0), 0);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("*** Warning *** Numerical error gives b22 = "), std::string::npos) << err;
	EXPECT_NE(err.find("for idx=2. setting b22=1.49167e-154"), std::string::npos) << err;

	g.problem->aqat_inv_m[0] = NAN;
	std::vector<double> untouched(g.n, 42.0);
	double *cov = NULL;
	{
		captured_errors errs;
		EXPECT_EQ(Pronvek_ai_update_conditional_mean2(untouched.data(), g.problem, 2, &cov, 1.0),
			  Pronvek_ERR_INTERNAL);
		EXPECT_EQ(errs.last_code(), Pronvek_ERR_INTERNAL);
	}
	EXPECT_EQ(cov, nullptr);
	EXPECT_EQ(untouched, std::vector<double>(g.n, 42.0));
	g.problem->aqat_inv_m[0] = inv;
}

// The update needs a problem without fixed nodes and with its constraint residuals.
TEST(ConditionalMean, RefusesFixedNodesAndMissingResiduals)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(33);
	gmrf::dense_gmrf g;
	gmrf::make_random(g, 8, 0.4, gmrf::CON_HARD, 1, true, rng);
	std::vector<char> fixed(g.n, 0);
	fixed[1] = 1;
	std::vector<double> x(g.n, 0.0), cmean(g.n);
	ASSERT_EQ(Pronvek_init_problem(&g.problem, x.data(), g.b.data(), g.c.data(), NULL, g.graph, gfix::dense_Qfunc,
				       &g.q, fixed.data(), g.constr, 0),
		  0);
	captured_errors errs;
	EXPECT_EQ(Pronvek_ai_update_conditional_mean2(cmean.data(), g.problem, 0, NULL, 1.0), Pronvek_ERR_INTERNAL);
	EXPECT_EQ(errs.last_msg(), "Condition `n == problem->sub_graph->n' is not TRUE");

	ASSERT_EQ(g.setup(), 0);
	double *res = g.problem->sub_constr_value;
	g.problem->sub_constr_value = NULL;
	EXPECT_EQ(Pronvek_ai_update_conditional_mean2(cmean.data(), g.problem, 0, NULL, 1.0), Pronvek_ERR_INTERNAL);
	EXPECT_EQ(errs.last_msg(), "Condition `problem->sub_constr_value' is not TRUE");
	g.problem->sub_constr_value = res;
}

// Appends the unit row of node L with right-hand side value to the problem's
// restated constraints (made when it has none).
void append_unit_row(Pronvek_problem_tp *p, int L, double value)
{
	int n = p->sub_graph->n;
	if (!p->sub_constr) {
		Pronvek_make_empty_constr(&p->sub_constr);
	}
	Pronvek_constr_tp *c = p->sub_constr;
	int nc = c->nc, m = nc + 1;
	double *a = Calloc((size_t) m * n, double), *e = Calloc(m, double);
	for (int i = 0; i < n; i++) {
		for (int r = 0; r < nc; r++) {
			a[r + (size_t) i * m] = c->a_matrix[r + (size_t) i * nc];
		}
	}
	a[nc + (size_t) L * m] = 1.0;
	for (int r = 0; r < nc; r++) {
		e[r] = c->e_vector[r];
	}
	e[nc] = value;
	Free(c->a_matrix);
	Free(c->e_vector);
	c->a_matrix = a;
	c->e_vector = e;
	c->nc = m;
}

// After a unit row is appended, the problem's constrained mean is the dense
// mean given the old rows and x_L = value, its covariances those with x_L
// under the old rows; the update agrees with the one that leaves the problem alone.
TEST(ConditionalMean, AppendedUnitRowUpdatesTheProblem)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(34);
	for (int nc : { 0, 2 }) {
		SCOPED_TRACE(nc);
		gmrf::dense_gmrf g;
		gmrf::make_random(g, 12, 0.3, nc ? gmrf::CON_HARD : gmrf::CON_NONE, nc, true, rng);
		ASSERT_EQ(g.setup(), 0);
		int L = 5;
		double value = g.problem->mean_constr[L] - 0.75;
		std::vector<double> cm2(g.n);
		ASSERT_EQ(Pronvek_ai_update_conditional_mean2(cm2.data(), g.problem, L, NULL, value), 0);
		std::vector<ld> tm, tc;
		dense_truth(g, L, value, tm, tc);

		append_unit_row(g.problem, L, value);
		double *cov = NULL;
		ASSERT_EQ(Pronvek_ai_update_conditional_mean(&g.problem, g.graph, g.problem->sub_constr, &cov, L), 0);
		ASSERT_TRUE(cov);
		EXPECT_EQ(g.problem->aqat_inv_m, nullptr);
		for (int i = 0; i < g.n; i++) {
			EXPECT_NEAR(g.problem->mean_constr[i], (double) tm[i], 1e-9) << i;
			EXPECT_NEAR(g.problem->sub_mean_constr[i], cm2[i], 1e-9) << i;
			EXPECT_NEAR(cov[i], (double) tc[i], 1e-9) << i;
		}
		EXPECT_NEAR(g.problem->mean_constr[L], value, 1e-12);
		Free(cov);

		captured_errors errs;
		Pronvek_constr_tp *other = NULL;
		Pronvek_make_empty_constr(&other);
		EXPECT_EQ(Pronvek_ai_update_conditional_mean(&g.problem, g.graph, other, NULL, L), Pronvek_ERR_INTERNAL);
		EXPECT_EQ(errs.last_msg(), "Condition `(*problem)->sub_constr == constr' is not TRUE");
		Pronvek_free_constr(other);
	}
}

} // namespace
