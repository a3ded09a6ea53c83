// Test fixtures for latent-field posteriors: Gaussian and Poisson
// log-likelihood callbacks with call counters, and the closed forms of a
// Gaussian model's unnormalised log posterior and of its integral over the
// free nodes, in long double.
#ifndef ZARN_TEST_LATENT_FIXTURES_H
#define ZARN_TEST_LATENT_FIXTURES_H

#include <atomic>
#include <vector>

#include "graph_fixtures.h"

namespace lfix {

// y_i ~ N(x_i, 1 / tau_i). With derivatives set, the callback answers the
// capability query with PRONVEK_LOGL_DERIVATIVES and gives exact value, first
// and second derivative for three equal points.
struct gauss_lik {
	std::vector<double> y, tau;
	bool derivatives = true;
	std::atomic<int> calls{ 0 };		       // calls with m != 0
};
int gauss_logl(double *logll, double *x, int m, int idx, double *x_vec, void *arg);

// y_i ~ Poisson(exp(x_i)); values only.
struct poisson_lik {
	std::vector<double> y;
	std::atomic<int> calls{ 0 };
};
int poisson_logl(double *logll, double *x, int m, int idx, double *x_vec, void *arg);

// One side of a Gaussian model: prior precision Q (dense, n x n), diagonal
// addition c, linear term b, prior mean, weights d of Gaussian terms lik.
// Empty vectors stand for zeros.
struct gauss_side {
	int n = 0;
	std::vector<double> Q, b, c, mean, d;
	const gauss_lik *lik = nullptr;
};

// -1/2 (x - mean)^T (Q + diag c) (x - mean) + b^T x + sum_i d_i loglik_i(x_i).
long double ldens(const gauss_side &s, const std::vector<double> &x);

// log of the integral of exp(ldens) over the free nodes, the fixed nodes
// (fixed[i] != 0; empty: none) held at their values in x.
long double log_integral(const gauss_side &s, const std::vector<double> &x, const std::vector<char> &fixed);

// A random SPD matrix on the pattern as a double dense_Q.
gfix::dense_Q spd_Q(const gfix::pattern &adj, std::mt19937 &rng);

} // namespace lfix

#endif
