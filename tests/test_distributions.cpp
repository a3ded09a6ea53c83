/*
 * Checks the Wishart log density against closed forms and its error reports, then the scale
 * proposal against hand-computed draws. The reference densities are evaluated separately in long
 * double or from the scalar Gamma form. The proposal test swaps the global uniform hook for a
 * scripted one, and puts the old hook back before sampling with it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "captured-errors.h"
#include "dense.h"
#include "gsl-matrix.h"
#include "distributions.h"
#include "random.h"

TEST(Wishart, OneByOne)
{
	gsl_matrix *Q = gsl_matrix_alloc(1, 1), *R = gsl_matrix_alloc(1, 1);
	gsl_matrix_set(Q, 0, 0, 1.0);
	gsl_matrix_set(R, 0, 0, 1.0);
	// With q = s = 1 and r = 2 the density is (1/2) exp(-1/2), so its log is -log 2 - 0.5.
	EXPECT_NEAR(Pronvek_Wishart_logdens(Q, R, 2.0), -1.1931471805599454, 1e-15);

	// r = 5, q = 2, s = 3 by the closed form of the Gamma(r/2, rate s/2) density of q
	gsl_matrix_set(Q, 0, 0, 2.0);
	gsl_matrix_set(R, 0, 0, 3.0);
	double r = 5.0, q = 2.0, s = 3.0;
	double ref = (r / 2) * log(s / 2) - lgamma(r / 2) + (r / 2 - 1) * log(q) - s * q / 2;
	EXPECT_NEAR(Pronvek_Wishart_logdens(Q, R, r), ref, 1e-13);
	gsl_matrix_free(Q);
	gsl_matrix_free(R);
}

TEST(Wishart, PByPMatchesIndependentEvaluation)
{
	std::mt19937 rng(12);
	for (int p : {2, 3, 6}) {
		// Each index lists all the others, so the adjacency leaves out no off-diagonal pair.
		std::vector<std::vector<int>> adj(p);
		for (int i = 0; i < p; i++) {
			for (int j = 0; j < p; j++) {
				if (i != j) {
					adj[i].push_back(j);
				}
			}
		}
		dense::mat q = dense::random_spd(adj, rng), rr = dense::random_spd(adj, rng);
		// p + 1 is the smallest r accepted, where the log determinant of Q drops out of the
		// density; p + 3.7 brings it back with a non-integer r.
		for (double r : {(double) p + 1.0, p + 3.7}) {
			long double tr = 0;
			for (int i = 0; i < p; i++) {
				for (int k = 0; k < p; k++) {
					// Sums the trace of the product Q R without forming the product.
					tr += dense::at(q, p, i, k) * dense::at(rr, p, k, i);
				}
			}
			long double ref = (r - p - 1) / 2 * dense::logdet(q, p) - tr / 2 - p * r / 2 * logl(2.0L) +
					  r / 2 * dense::logdet(rr, p) - p * (p - 1) / 4.0L * logl(M_PI);
			// Together with the log(pi) term above, this subtracts the log of the multivariate
			// gamma function at r / 2.
			for (int i = 1; i <= p; i++) {
				ref -= lgammal((r + 1 - i) / 2);
			}
			gsl_matrix *Q = gsl_from_dense(q, p), *R = gsl_from_dense(rr, p);
			EXPECT_NEAR(Pronvek_Wishart_logdens(Q, R, r), (double) ref, 1e-11 * std::max(1.0L, fabsl(ref)))
				<< "p " << p << " r " << r;
			gsl_matrix_free(Q);
			gsl_matrix_free(R);
		}
	}
}

TEST(Wishart, BadArgumentsReportCode4AndGiveZero)
{
	// A and B are square but differ in size, while C matches itself but is not square, so both
	// halves of the shape condition get tested. C needs no values, as its shape is refused.
	gsl_matrix *A = gsl_matrix_alloc(2, 2), *B = gsl_matrix_alloc(3, 3), *C = gsl_matrix_alloc(2, 3);
	gsl_matrix_set_identity(A);
	gsl_matrix_set_identity(B);
	struct {
		gsl_matrix *Q, *R;
		double r;
		const char *msg;
	} cases[] = {
		{NULL, A, 5.0, "Condition `Q' is not TRUE"},
		{A, NULL, 5.0, "Condition `R' is not TRUE"},
		{A, B, 5.0, "Condition `(Q->size1 == Q->size2) && (R->size1 == R->size2) && (Q->size1 == R->size1)' is not TRUE"},
		{C, C, 5.0, "Condition `(Q->size1 == Q->size2) && (R->size1 == R->size2) && (Q->size1 == R->size1)' is not TRUE"},
		{A, A, 2.9, "Condition `r >= (double) Q->size1 + 1.0' is not TRUE"},
	};
	for (auto &c : cases) {
		captured_errors ce;
		EXPECT_EQ(Pronvek_Wishart_logdens(c.Q, c.R, c.r), 0.0);
		// Zero could also be a genuine log density, so the error count is what tells a refusal
		// apart.
		ASSERT_EQ(ce.count(), 1);
		EXPECT_EQ(ce.last_code(), 4);
		EXPECT_EQ(ce.last_msg(), c.msg);
	}
	gsl_matrix *one = gsl_matrix_alloc(1, 1);
	gsl_matrix_set(one, 0, 0, 1.0);
	{
		captured_errors ce;
		EXPECT_EQ(Pronvek_Wishart_logdens(one, one, 1.5), 0.0);
		EXPECT_EQ(ce.last_code(), 4);
	}
	gsl_matrix_free(one);
	gsl_matrix_free(A);
	gsl_matrix_free(B);
	gsl_matrix_free(C);
}

// A scripted uniform hook.
static std::vector<double> script;
// Position in the script. The hook is a plain function pointer and cannot carry state, so both
// variables are static and must be set before each scripted call.
static int ncalls = 0;
static double scripted(void)
{
	return script[ncalls++];
}

TEST(ScaleProposal, BranchesByTheFirstDraw)
{
	double (*old)(void) = Pronvek_uniform;
	Pronvek_uniform = scripted;

	struct {
		double f;
		std::vector<double> u;
		double expected;
		int calls;
	} cases[] = {
		{1.0, {}, 1.0, 0},
		{0.5, {}, 1.0, 0},
		// f = 2: the uniform branch is taken when u < 1.5 / (2 log 2 + 1.5) = 0.5197...
		{2.0, {0.3, 0.25}, 0.5 + 1.5 * 0.25, 2},
		{2.0, {0.9, 0.75}, pow(2.0, 0.5), 2},
		{2.0, {0.52, 0.0}, 0.5, 2},
	};
	for (auto &c : cases) {
		script = c.u;
		ncalls = 0;
		EXPECT_DOUBLE_EQ(Pronvek_scale_proposal(c.f), c.expected) << c.f;
		EXPECT_EQ(ncalls, c.calls);
	}
	// Restored before the loop, which needs far more draws than the two left in the script.
	Pronvek_uniform = old;

	for (int i = 0; i < 1000; i++) {
		double s = Pronvek_scale_proposal(3.0);
		EXPECT_GE(s, 1.0 / 3.0);
		EXPECT_LE(s, 3.0);
	}
}
