// Log-likelihood callbacks for the tests of the latent mode and the Gaussian
// approximation, with their analytic derivatives for dense references: a
// quadratic term, Gaussian, Poisson with log link, binomial with logit link,
// and two terms that are not log-concave (Student-t, zero-inflated Poisson),
// each per node, answering a chosen capability code and counting calls.
#ifndef ZARN_TEST_LOGL_FIXTURES_H
#define ZARN_TEST_LOGL_FIXTURES_H

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "graph_fixtures.h"
#include "optimize.h"

namespace lfix {

// At most two threads for a whole test program: the searches open many small
// parallel regions, which on a busy machine only cost waiting time. Register
// with ::testing::AddGlobalTestEnvironment(new lfix::few_threads).
struct few_threads : ::testing::Environment {
	void SetUp() override { omp_set_num_threads(std::min(2, omp_get_max_threads())); }
};

enum family { QUADRATIC, GAUSSIAN, POISSON, BINOMIAL, STUDENT_T, ZIP1 };

// The data of one model; pass its address as the callback argument.
//   QUADRATIC: a[i] + b[i] x - c[i] x^2 / 2   (y = a, n = b, e = c)
//   GAUSSIAN : N(y[i]; x, 1 / prec[i])        (n = prec)
//   POISSON  : Po(y[i]; e[i] exp(x))
//   BINOMIAL : Bin(y[i]; n[i], 1 / (1 + exp(-x)))
//   STUDENT_T: y[i] - x is Student-t with n[i] degrees of freedom and scale
//              1 / sqrt(e[i])
//   ZIP1     : p 1[y = 0] + (1 - p) Po(y[i]; e[i] exp(x)), p = n[i]
struct data {
	family fam = POISSON;
	std::vector<double> y, n, e;
	int capability = 0;		       // answer to m == 0
	double nan_slope = 0;		       // non-zero: derivative calls give a NaN slope
	std::atomic<int> calls{ 0 };	       // every call
	std::atomic<int> queries{ 0 };	       // calls with m == 0
	std::mutex lock;
	std::vector<int> ms;		       // the m of every call, in order of arrival
	bool record_ms = false;
};

// Value, first and second derivative of node i's term at x (long double).
void derivs(const data &D, int i, long double x, long double *f, long double *df, long double *ddf);

// The callback (Pronvek_logl_tp).
int logl(double *logll, double *x, int m, int idx, double *x_vec, void *arg);

// A latent model given densely: prior N(mu, (Q + diag c)^-1) with linear term
// b, weights d, fixed nodes at x0, hard constraints A x = e (rows of n).
struct dense_model {
	int n = 0;
	std::vector<long double> Q;	       // n x n, column-major
	std::vector<double> b, c, mu, d, x0;   // n each (x0: start and fixed values)
	std::vector<char> fixed;	       // n flags, or empty
	std::vector<std::vector<double>> A;
	std::vector<double> e;
};

// The mode of the model under the terms of D by a dense Newton iteration in
// long double (projected onto the constraints), started at x0.
std::vector<long double> dense_mode(const dense_model &M, const data &D);

// A first-order random walk of n nodes with precision 2 as a dense model
// (zero b, c and mean, unit weights, start 0), its graph and precision
// function, and data of family fam: Poisson counts (E = 1) drawn around
// exp(sin(i / 8)) from a fixed seed, used as the observations of the
// Gaussian (precision 2) and binomial (N = count + 2) families too.
struct rw1 {
	int n;
	dense_model M;
	gfix::dense_Q q;
	data D;
	Pronvek_graph_tp *graph = NULL;
	Pronvek_constr_tp *constr = NULL;      // NULL until sum_to_zero

	rw1(int n, family fam);
	~rw1();
	rw1(const rw1 &) = delete;
	rw1 &operator=(const rw1 &) = delete;
	// Adds the constraint sum x = 0, to the record and to M.
	void sum_to_zero();
	char *fixed() { return M.fixed.empty() ? NULL : M.fixed.data(); }
};

// One node x with the prior density exp(-q x^2 / 2 + b x) (unnormalised)
// and one term of D (weight 1), its graph and precision function.
struct one_node {
	double q, b;
	gfix::dense_Q Q;
	data D;
	Pronvek_graph_tp *graph = NULL;

	one_node(double q, double b, family fam, double y, double n, double e);
	~one_node();
	one_node(const one_node &) = delete;
	one_node &operator=(const one_node &) = delete;

	// By dense evaluation (long double): the maximiser of the log posterior
	// g(x) = -q x^2 / 2 + b x + loglik(x), found on a fine grid and refined by
	// bisection on g'; the Laplace value log of the integral of exp(g) with the
	// curvature of the term floored at 0, g(mode) + log(2 pi) / 2
	// - log(q + max(0, -loglik''(mode))) / 2.
	long double mode() const;
	long double laplace() const;
};

// One-node models whose term is convex at the mode (its curvature is floored
// there): Student-t outliers on either side and a zero of a zero-inflated
// Poisson with lambda p > p + (1 - p) exp(-lambda).
struct one_node_case {
	const char *label;
	double q, b;
	family fam;
	double y, n, e;
};
extern const std::vector<one_node_case> convex_at_mode;

// Calls f(model, its mode by dense evaluation) for each of them, traced by
// its label, after checking that the floor is active at the mode.
template <typename F> void for_each_convex_at_mode(F f)
{
	for (const one_node_case &c : convex_at_mode) {
		SCOPED_TRACE(c.label);
		one_node m(c.q, c.b, c.fam, c.y, c.n, c.e);
		long double mode = m.mode(), v, dv, ddv;
		derivs(m.D, 0, mode, &v, &dv, &ddv);
		EXPECT_GT((double) ddv, 0.01) << "the term is not convex at the mode";
		f(m, mode);
	}
}

} // namespace lfix

#endif
