// The UPDATE density: the one-hyperparameter closed forms, the dense Gaussian
// it equals in three dimensions with equal scales on both sides, and the
// normalisation of the split scales.
#include <math.h>

#include <random>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include <gtest/gtest.h>

#include "dense.h"
#include "zarn-extra.h"

namespace {

// zarn_update_density is compared with closed-form numbers, with a dense Gaussian worked out in
// long double and with a numerical integral. The struct below owns the mode, the scales, lambda
// and V, and its member u only points to them, so a test changes them in place and the next call
// sees the new values. The scales take part only after corrected(true) has set their pointers.
const double L2PI = 1.8378770664093453;	       // log(2 pi)

// Not to be copied: u of the copy would still point into the source, and both destructors would
// free the same GSL objects.
struct update {
	std::vector<double> mode, pos, neg;
	gsl_vector *lambda;
	gsl_matrix *V;
	zarn_update_tp u;

	update(int n) : mode(n, 0.0), pos(n, 1.0), neg(n, 1.0)
	{
		// For n = 0 one element is still allocated, so lambda and V are real objects while the
		// dimension in u is 0.
		lambda = gsl_vector_alloc(n > 0 ? n : 1);
		V = gsl_matrix_alloc(n > 0 ? n : 1, n > 0 ? n : 1);
		gsl_vector_set_all(lambda, 1.0);
		gsl_matrix_set_identity(V);
		u = { n, mode.data(), NULL, NULL, lambda, V };
	}
	~update()
	{
		gsl_vector_free(lambda);
		gsl_matrix_free(V);
	}
	void corrected(bool on)
	{
		u.stdev_corr_pos = on ? pos.data() : NULL;
		u.stdev_corr_neg = on ? neg.data() : NULL;
	}
};

TEST(UpdateDensity, OneHyperparameter)
{
	// With split scales z is divided by the scale of its side, and the normaliser is the geometric
	// mean of both. For 2 and 0.5 that mean is 1, so theta = 1 gives -0.9189 - 0.5 * (1 / 2)^2 =
	// -1.0439 and theta = -1 gives -0.9189 - 0.5 * (1 / 0.5)^2 = -2.9189.
	struct {
		const char *label;
		int sides;				       // scales given: 0 none, 1 positive only, 2 both
		double pos, neg, theta, expected;
	} cases[] = {
		{ "plain", 0, 0, 0, 1.0, -1.4189385332046727 },
		{ "split scales, positive side", 2, 2.0, 0.5, 1.0, -1.0439385332046727 },
		{ "split scales, negative side", 2, 2.0, 0.5, -1.0, -2.9189385332046727 },
		{ "equal scales 2: log N(1; 0, 4)", 2, 2.0, 2.0, 1.0, -1.737085713764618 },
		{ "z = 0: both sides normalise alike", 2, 2.0, 0.5, 0.0, -0.5 * L2PI },
		{ "one side only: uncorrected", 1, 3.0, 3.0, 1.0, -1.4189385332046727 },
	};
	for (auto &c : cases) {
		update U(1);
		U.pos[0] = c.pos, U.neg[0] = c.neg;
		U.corrected(c.sides == 2);
		// Only the positive pointer is set here. The scale 3 must then be ignored altogether.
		if (c.sides == 1) {
			U.u.stdev_corr_pos = U.pos.data();
		}
		double th = c.theta;
		EXPECT_NEAR(zarn_update_density(&th, &U.u), c.expected, 1e-14) << c.label;
		EXPECT_EQ(th, c.theta);
	}
	// With no hyperparameters the log density is 0 and theta may be NULL.
	update none(0);
	EXPECT_EQ(zarn_update_density(NULL, &none.u), 0.0);
}

TEST(UpdateDensity, EqualScalesGiveTheDenseGaussian)
{
	const int n = 3;
	std::mt19937 rng(5);
	std::normal_distribution<double> N01;
	update U(n);

	// Random orthogonal V by Gram-Schmidt on a Gaussian matrix.
	std::vector<std::vector<double>> col(n, std::vector<double>(n));
	for (int j = 0; j < n; j++) {
		for (int i = 0; i < n; i++) {
			col[j][i] = N01(rng);
		}
		// The earlier columns already have unit length, so the projection d needs no division.
		for (int k = 0; k < j; k++) {
			double d = 0;
			for (int i = 0; i < n; i++) {
				d += col[j][i] * col[k][i];
			}
			for (int i = 0; i < n; i++) {
				col[j][i] -= d * col[k][i];
			}
		}
		double nrm = 0;
		for (int i = 0; i < n; i++) {
			nrm += col[j][i] * col[j][i];
		}
		for (int i = 0; i < n; i++) {
			col[j][i] /= sqrt(nrm);
			gsl_matrix_set(U.V, i, j, col[j][i]);
		}
	}
	double lam[n] = { 0.7, 1.9, 3.2 }, s[n] = { 1.3, 0.6, 2.2 }, m[n] = { 0.4, -1.2, 2.0 };
	for (int j = 0; j < n; j++) {
		gsl_vector_set(U.lambda, j, lam[j]);
		U.pos[j] = U.neg[j] = s[j];
		U.mode[j] = m[j];
	}
	U.corrected(true);

	// Sigma = V diag(s^2 / lambda^2) V^T
	dense::mat Sigma((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		for (int k = 0; k < n; k++) {
			long double v = 0;
			for (int j = 0; j < n; j++) {
				// The cast on the first factor carries the whole product in long double. Direction
				// 0 has variance 1.3^2 / 0.7^2 = 3.449.
				v += (long double) gsl_matrix_get(U.V, i, j) * gsl_matrix_get(U.V, k, j) * s[j] * s[j] / (lam[j] * lam[j]);
			}
			dense::at(Sigma, n, i, k) = v;
		}
	}
	long double ld = dense::logdet(Sigma, n);
	for (int r = 0; r < 10; r++) {
		std::vector<double> theta(n);
		std::vector<long double> d(n);
		for (int i = 0; i < n; i++) {
			theta[i] = m[i] + 1.5 * N01(rng);
			d[i] = theta[i] - m[i];
		}
		std::vector<long double> w = dense::solve(Sigma, n, d);
		long double q = 0;
		for (int i = 0; i < n; i++) {
			q += d[i] * w[i];
		}
		double expected = (double) (-0.5L * n * L2PI - 0.5L * ld - 0.5L * q);
		EXPECT_NEAR(zarn_update_density(theta.data(), &U.u), expected, 1e-12) << "draw " << r;
	}
}

TEST(UpdateDensity, SplitScalesIntegrateToTheirMeanOverGeometricMean)
{
	// With scales a > 0 and b < 0 of z the density integrates to
	// ((a + b) / 2) / sqrt(a b): 1 for equal sides, never below it.
	update U(1);
	gsl_vector_set(U.lambda, 0, 2.5);
	U.mode[0] = 0.3;
	U.pos[0] = 1.8, U.neg[0] = 0.4;
	U.corrected(true);
	// The wider side has standard deviation 1.8 / 2.5 = 0.72, so the range reaches more than 13 of
	// them from the mode and the cut tails do not matter at 1e-6. The expected value is 1.1 /
	// sqrt(0.72) = 1.296.
	double h = 1e-4, sum = 0;
	for (double t = -10.0; t <= 10.0; t += h) {
		double th = t;
		sum += exp(zarn_update_density(&th, &U.u)) * h;
	}
	EXPECT_NEAR(sum, 0.5 * (1.8 + 0.4) / sqrt(1.8 * 0.4), 1e-6);
}

} // namespace
