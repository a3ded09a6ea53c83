/*
 * Provides long double reference linear algebra on dense matrices, plus generators for random test
 * matrices. The Cholesky factor is the base: logdet, solve and inverse factor their matrix first,
 * and the last two then run trisolve forward with L and backward with L^T. cond1 and
 * constrained_cov build on inverse in turn. The generators draw from the caller's rng, so the same
 * engine state gives the same matrix.
 */
#include "dense.h"

#include <algorithm>
#include <cmath>

namespace dense {

bool cholesky(const mat &a, int n, mat &L)
{
	// L must be a different object from a, because this clears it before a is read. Only the
	// diagonal and lower triangle of a are used.
	L.assign((size_t) n * n, 0.0L);
	for (int j = 0; j < n; j++) {
		long double s = at(a, n, j, j);
		for (int k = 0; k < j; k++) {
			s -= at(L, n, j, k) * at(L, n, j, k);
		}
		// Written as a negation so that a NaN pivot is rejected too. For rows (1, 2) and (2, 1)
		// the first pivot is 1 and L(1, 0) = 2, so the second is 1 - 4 = -3 and the result is
		// false.
		if (!(s > 0)) {
			return false;
		}
		long double d = sqrtl(s);
		at(L, n, j, j) = d;
		for (int i = j + 1; i < n; i++) {
			long double t = at(a, n, i, j);
			for (int k = 0; k < j; k++) {
				t -= at(L, n, i, k) * at(L, n, j, k);
			}
			at(L, n, i, j) = t / d;
		}
	}
	return true;
}

long double logdet(const mat &a, int n)
{
	mat L;
	if (!cholesky(a, n, L)) {
		return NAN;
	}
	long double s = 0;
	for (int i = 0; i < n; i++) {
		// det A is the squared product of L's diagonal, hence the factor 2. Summing logs keeps the
		// product from overflowing or underflowing.
		s += 2.0L * logl(at(L, n, i, i));
	}
	return s;
}

std::vector<long double> trisolve(const mat &L, int n, const std::vector<long double> &b, bool trans)
{
	// x starts as b and is solved in place, so each step reads only entries that are already
	// final. With L rows (2, 0) and (1, 3) and b = (4, 5), x[0] = 2 and then x[1] = (5 - 2) / 3 =
	// 1.
	std::vector<long double> x(b);
	if (!trans) {
		for (int i = 0; i < n; i++) {
			for (int k = 0; k < i; k++) {
				x[i] -= at(L, n, i, k) * x[k];
			}
			x[i] /= at(L, n, i, i);
		}
	} else {
		for (int i = n - 1; i >= 0; i--) {
			for (int k = i + 1; k < n; k++) {
				// Entry (i, k) of L^T is L(k, i), and it is upper triangular, so the solve runs
				// from the last row up.
				x[i] -= at(L, n, k, i) * x[k];
			}
			x[i] /= at(L, n, i, i);
		}
	}
	return x;
}

std::vector<long double> solve(const mat &a, int n, const std::vector<long double> &b)
{
	mat L;
	cholesky(a, n, L);
	return trisolve(L, n, trisolve(L, n, b, false), true);
}

mat inverse(const mat &a, int n)
{
	mat L, inv((size_t) n * n, 0.0L);
	cholesky(a, n, L);
	for (int j = 0; j < n; j++) {
		std::vector<long double> e(n, 0.0L);
		e[j] = 1.0L;
		// Solving against unit vector j gives column j of the inverse; one factorisation serves
		// all n columns.
		std::vector<long double> x = trisolve(L, n, trisolve(L, n, e, false), true);
		for (int i = 0; i < n; i++) {
			at(inv, n, i, j) = x[i];
		}
	}
	return inv;
}

mat random_spd(const std::vector<std::vector<int>> &adj, std::mt19937 &rng)
{
	int n = (int) adj.size();
	std::uniform_real_distribution<double> u(-1.0, 1.0);
	mat a((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		for (int j : adj[i]) {
			// Each edge is drawn once, from its smaller end, and mirrored to keep the matrix
			// symmetric.
			if (j > i) {
				long double v = u(rng);
				at(a, n, i, j) = v;
				at(a, n, j, i) = v;
			}
		}
	}
	for (int i = 0; i < n; i++) {
		long double s = 0;
		for (int j = 0; j < n; j++) {
			if (j != i) {
				s += fabsl(at(a, n, i, j));
			}
		}
		// The added part lies between 0.5 and 1.5, so the diagonal exceeds the sum of the row's
		// absolute off-diagonals, which makes the matrix positive definite. Off-diagonals 0.3 and
		// -0.6 give a diagonal between 1.4 and 2.4.
		at(a, n, i, i) = s + 0.5L + 0.5L * (u(rng) + 1.0);
	}
	return a;
}

mat ill_conditioned_spd(const std::vector<std::vector<int>> &adj, long double cond, std::mt19937 &rng,
			std::vector<std::vector<int>> &sq_adj)
{
	int n = (int) adj.size();
	std::uniform_real_distribution<double> u(0.5, 2.0);
	mat W((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		for (int j : adj[i]) {
			if (j > i) {
				long double w = u(rng);
				at(W, n, i, j) -= w;
				at(W, n, j, i) -= w;
				at(W, n, i, i) += w;
				at(W, n, j, j) += w;
			}
		}
	}
	mat a((size_t) n * n, 0.0L);
	for (int j = 0; j < n; j++) {
		for (int k = 0; k < n; k++) {
			long double wkj = at(W, n, k, j);
			if (wkj != 0) {
				for (int i = 0; i < n; i++) {
					at(a, n, i, j) += at(W, n, i, k) * wkj;
				}
			}
		}
	}
	long double norm = 0;
	for (int j = 0; j < n; j++) {
		long double s = 0;
		for (int i = 0; i < n; i++) {
			s += fabsl(at(a, n, i, j));
		}
		norm = std::max(norm, s);
	}
	for (int i = 0; i < n; i++) {
		// W^2 maps the constant vector to zero, so the ridge sets the smallest eigenvalue. A norm
		// of 8 with cond 1e6 adds 8e-6.
		at(a, n, i, i) += norm / cond;
	}
	sq_adj.assign(n, std::vector<int>());
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			if (j != i && at(a, n, i, j) != 0) {
				sq_adj[i].push_back(j);
			}
		}
	}
	return a;
}

long double cond1(const mat &a, int n)
{
	mat inv = inverse(a, n);
	long double na = 0, ni = 0;
	for (int j = 0; j < n; j++) {
		long double sa = 0, si = 0;
		for (int i = 0; i < n; i++) {
			sa += fabsl(at(a, n, i, j));
			si += fabsl(at(inv, n, i, j));
		}
		na = std::max(na, sa);
		ni = std::max(ni, si);
	}
	return na * ni;
}

std::vector<std::vector<int>> random_pattern(int n, double p, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> u(0.0, 1.0);
	std::vector<std::vector<int>> adj(n);
	for (int i = 0; i < n; i++) {
		for (int j = i + 1; j < n; j++) {
			// One number is drawn per pair whatever p is, so the same rng state with a larger p
			// keeps the earlier edges and adds more.
			if (u(rng) < p) {
				adj[i].push_back(j);
				adj[j].push_back(i);
			}
		}
	}
	for (auto &v : adj) {
		std::sort(v.begin(), v.end());
	}
	return adj;
}

long double max_rel_diff(const std::vector<long double> &a, const std::vector<long double> &b)
{
	long double m = 0;
	for (size_t i = 0; i < a.size() && i < b.size(); i++) {
		// The floor of 1 makes the difference absolute for small references: 102 against 100 gives
		// 0.02, while 0.002 against 0.001 gives 0.001.
		long double d = fabsl(a[i] - b[i]) / std::max(1.0L, fabsl(b[i]));
		m = std::max(m, d);
	}
	return a.size() == b.size() ? m : INFINITY;
}

mat dtd(const rows &D, int n, long double p)
{
	mat a((size_t) n * n, 0.0L);
	for (const auto &r : D) {
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				a[i + (size_t) j * n] += p * r[i] * r[j];
			}
		}
	}
	return a;
}

mat constrained_cov(const mat &Q, int n, const rows &A)
{
	int k = (int) A.size();
	mat P((size_t) n * n, 0.0L), AtA((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		P[i + (size_t) i * n] = 1.0L;
	}
	if (k > 0) {
		mat AAt((size_t) k * k, 0.0L);
		for (int r = 0; r < k; r++) {
			for (int s = 0; s < k; s++) {
				for (int i = 0; i < n; i++) {
					AAt[r + (size_t) s * k] += A[r][i] * A[s][i];
				}
			}
		}
		mat G = inverse(AAt, k);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				long double s = 0;
				for (int r = 0; r < k; r++) {
					for (int t = 0; t < k; t++) {
						s += A[r][i] * G[r + (size_t) t * k] * A[t][j];
					}
					AtA[i + (size_t) j * n] += A[r][i] * A[r][j];
				}
				// P = I - A^T (A A^T)^-1 A, so the rows of A must be linearly independent. With no
				// rows P stays the identity and the result is the plain inverse of Q.
				P[i + (size_t) j * n] -= s;
			}
		}
	}
	auto mul = [n](const mat &a, const mat &b) {
		mat c((size_t) n * n, 0.0L);
		for (int j = 0; j < n; j++) {
			for (int l = 0; l < n; l++) {
				for (int i = 0; i < n; i++) {
					c[i + (size_t) j * n] += a[i + (size_t) l * n] * b[l + (size_t) j * n];
				}
			}
		}
		return c;
	};
	mat M = mul(mul(P, Q), P);
	for (size_t e = 0; e < M.size(); e++) {
		M[e] += AtA[e];
	}
	return mul(mul(P, inverse(M, n)), P);
}

} // namespace dense
