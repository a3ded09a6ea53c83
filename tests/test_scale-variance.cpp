// Constrained variances of intrinsic fields against the dense covariance
// P (P Q P + A^T A)^-1 P in long double, node by node: weighted Laplacians of
// irregular graphs (one block per component), second differences on random
// positions with null-space and with trapezoid constraints, cyclic second
// differences, with both sparse solvers; and the models that do not fit the
// given null space.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "captured-errors.h"
#include "dense.h"
#include "graph_fixtures.h"
#include "scale-variance.h"
#include "sparse-interface.h"

namespace {

using dense::rows;

// An intrinsic model: its dense precision, per-block null vectors and
// constraints (full-length rows, each supported on one block), block labels.
struct model {
	std::string label;
	int n;
	dense::mat Q;
	rows N, A;			       // block b's vector r is row b k + r
	std::vector<int> block;		       // empty: one block
	int nblocks;
};

// Packs rows (block b's vector r at b k + r) into the k x n layout of the library.
std::vector<double> pack(const rows &R, const model &m, int k)
{
	std::vector<double> out((size_t) k * m.n, 0.0);
	for (int i = 0; i < m.n; i++) {
		int b = (m.block.empty() ? 0 : m.block[i]);
		for (int r = 0; r < k; r++) {
			out[r + (size_t) i * k] = (double) R[(size_t) b * k + r][i];
		}
	}
	return out;
}

// The library's call on the model's Q (rounded to double), graph of its non-zeros.
int run(const model &m, std::vector<double> &var, const rows *N = nullptr)
{
	int n = m.n, k = (int) m.A.size() / m.nblocks;
	gfix::dense_Q q{n, std::vector<double>(m.Q.begin(), m.Q.end())};
	gfix::pattern adj(n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			if (i != j && q.a[i + (size_t) j * n] != 0.0) {
				adj[i].push_back(j);
			}
		}
	}
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	std::vector<double> nb = pack(N ? *N : m.N, m, k), a = pack(m.A, m, k);
	Pronvek_intrinsic_tp im = {k, m.nblocks, m.block.empty() ? NULL : m.block.data(), nb.data(), a.data()};
	var.assign(n, 0.0);
	int rc = Pronvek_intrinsic_variances(var.data(), g, gfix::dense_Qfunc, &q, &im);
	Pronvek_free_graph(g);
	return rc;
}

// Q rounded to double, as the library sees it.
dense::mat rounded(const dense::mat &Q)
{
	dense::mat r(Q.size());
	for (size_t e = 0; e < Q.size(); e++) {
		r[e] = (double) Q[e];
	}
	return r;
}

// A weighted Laplacian (weights in [0.5, 2]) on two random connected
// components of n1 and n2 nodes, the second numbered in among the first.
model two_component_laplacian(int n1, int n2, std::mt19937 &rng)
{
	int n = n1 + n2;
	std::vector<int> perm(n);
	for (int i = 0; i < n; i++) {
		perm[i] = i;
	}
	std::shuffle(perm.begin(), perm.end(), rng);
	model m{"weighted Laplacian, two irregular components", n, dense::mat((size_t) n * n, 0.0L), {}, {}, std::vector<int>(n), 2};
	std::uniform_real_distribution<double> w(0.5, 2.0), coin(0.0, 1.0);
	auto edge = [&](int a, int b) {
		long double x = w(rng);
		m.Q[a + (size_t) a * n] += x, m.Q[b + (size_t) b * n] += x;
		m.Q[a + (size_t) b * n] -= x, m.Q[b + (size_t) a * n] -= x;
	};
	int off[2] = {0, n1}, size[2] = {n1, n2};
	for (int c = 0; c < 2; c++) {
		for (int s = 0; s < size[c]; s++) {
			m.block[perm[off[c] + s]] = c;
		}
		for (int s = 1; s < size[c]; s++) {
			edge(perm[off[c] + s - 1], perm[off[c] + s]);	// a path keeps it connected
			for (int t = 0; t + 1 < s; t++) {
				if (coin(rng) < 0.2) {
					edge(perm[off[c] + t], perm[off[c] + s]);
				}
			}
		}
		std::vector<long double> ind(n, 0.0L);
		for (int s = 0; s < size[c]; s++) {
			ind[perm[off[c] + s]] = 1.0L;
		}
		m.N.push_back(ind);
		m.A.push_back(ind);
	}
	return m;
}

// Weighted second divided differences on n random positions; constraints
// either the null space itself (1, x) or the trapezoid weights and their
// running sums, which are not orthogonal to it.
model divided_differences(int n, bool trapezoid, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> h(0.2, 2.0), w(0.5, 2.0);
	std::vector<long double> x(n);
	for (int i = 1; i < n; i++) {
		x[i] = x[i - 1] + h(rng);
	}
	rows D;
	for (int k = 1; k + 1 < n; k++) {
		std::vector<long double> r(n, 0.0L);
		long double h0 = x[k] - x[k - 1], h1 = x[k + 1] - x[k], s = sqrtl(w(rng));
		r[k - 1] = s / h0, r[k] = -s * (1.0L / h0 + 1.0L / h1), r[k + 1] = s / h1;
		D.push_back(r);
	}
	model m{trapezoid ? "second differences, trapezoid constraints" : "second differences, null-space constraints",
		n, dense::dtd(D, n), {std::vector<long double>(n, 1.0L), x}, {}, {}, 1};
	if (trapezoid) {
		std::vector<long double> tw(n), W(n);
		long double run = 0.0L;
		for (int i = 0; i < n; i++) {
			tw[i] = 0.5L * (x[std::min(i + 1, n - 1)] - x[std::max(i - 1, 0)]);
			W[i] = (run += tw[i]);
		}
		m.A = {tw, W};
	} else {
		m.A = m.N;
	}
	return m;
}

// Cyclic second differences with random weights: the constants alone are null.
model cyclic_differences(int n, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> w(0.5, 2.0);
	rows D;
	for (int t = 0; t < n; t++) {
		std::vector<long double> r(n, 0.0L);
		long double s = sqrtl(w(rng));
		r[t] += s, r[(t + 1) % n] -= 2 * s, r[(t + 2) % n] += s;
		D.push_back(r);
	}
	rows one = {std::vector<long double>(n, 1.0L)};
	return model{"cyclic second differences", n, dense::dtd(D, n), one, one, {}, 1};
}

TEST(IntrinsicVariances, EqualTheDenseConstrainedCovariance)
{
	std::mt19937 rng(11);
	std::vector<model> cases = {two_component_laplacian(17, 9, rng), divided_differences(30, false, rng),
				    divided_differences(30, true, rng), cyclic_differences(23, rng)};
	int old_smtp = Pronvek_smtp;
	for (const model &m : cases) {
		SCOPED_TRACE(m.label);
		dense::mat S = dense::constrained_cov(rounded(m.Q), m.n, m.A);
		for (int smtp : {Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS}) {
			Pronvek_smtp = smtp;
			std::vector<double> var;
			ASSERT_EQ(run(m, var), 0) << "solver " << smtp;
			for (int i = 0; i < m.n; i++) {
				long double s = S[i + (size_t) i * m.n];
				EXPECT_NEAR(var[i], (double) s, 1e-10 * s) << "solver " << smtp << ", node " << i;
			}
		}
	}
	Pronvek_smtp = old_smtp;
}

TEST(IntrinsicVariances, ModelsThatDoNotFitAreRefusedSilently)
{
	std::mt19937 rng(3);
	captured_errors errors;
	std::vector<double> var;

	// a vector that Q does not annihilate
	model walk = divided_differences(12, false, rng);
	rows wrong = walk.N;
	wrong[1][3] += 0.5L;
	EXPECT_EQ(run(walk, var, &wrong), Pronvek_ERR_PARAM);

	// constraints that meet the null space: A N singular
	model cyc = cyclic_differences(10, rng);
	for (int i = 0; i < cyc.n; i++) {
		cyc.A[0][i] = (i % 2 ? 1.0L : -1.0L);
	}
	EXPECT_EQ(run(cyc, var), Pronvek_ERR_PARAM);

	// two edges taken as one block: the null space is larger than given, and
	// the pinned matrix is exactly singular
	model pairs{"two edges", 4, dense::mat(16, 0.0L), {std::vector<long double>(4, 1.0L)}, {}, {}, 1};
	pairs.A = pairs.N;
	for (int e : {0, 2}) {
		pairs.Q[e + 4 * e] = pairs.Q[e + 1 + 4 * (e + 1)] = 1.0L;
		pairs.Q[e + 4 * (e + 1)] = pairs.Q[e + 1 + 4 * e] = -1.0L;
	}
	EXPECT_EQ(run(pairs, var), Pronvek_ERR_NOT_POSDEF);

	// block labels that an edge crosses
	model crossed = two_component_laplacian(6, 5, rng);
	for (int i = 0; i < crossed.n; i++) {
		crossed.block[i] = (i < crossed.n / 2 ? 0 : 1);
	}
	EXPECT_EQ(run(crossed, var), Pronvek_ERR_PARAM);

	EXPECT_EQ(errors.count(), 0);
}

} // namespace
