// Dense reference kit for the tests: column-major n x n matrices in long double.
#ifndef ZARN_TEST_DENSE_H
#define ZARN_TEST_DENSE_H

#include <vector>
#include <random>

namespace dense {

typedef std::vector<long double> mat;	       // column-major, element (i, j) at i + j n

inline long double &at(mat &a, int n, int i, int j) { return a[(size_t) i + (size_t) j * n]; }
inline long double at(const mat &a, int n, int i, int j) { return a[(size_t) i + (size_t) j * n]; }

// Lower Cholesky factor L (zeros above), A = L L^T. Returns false when A is not positive definite.
bool cholesky(const mat &a, int n, mat &L);

// log det A from its Cholesky factor.
long double logdet(const mat &a, int n);

// Inverse of an SPD matrix.
mat inverse(const mat &a, int n);

// Solves A x = b for SPD A.
std::vector<long double> solve(const mat &a, int n, const std::vector<long double> &b);

// Solves L x = b (lower) or L^T x = b (trans) for a lower triangular L.
std::vector<long double> trisolve(const mat &L, int n, const std::vector<long double> &b, bool trans);

// A random SPD matrix on the pattern given by adj (adj[i] lists neighbours of i, symmetric):
// random off-diagonals in [-1, 1], diagonal made dominant.
mat random_spd(const std::vector<std::vector<int>> &adj, std::mt19937 &rng);

// An ill-conditioned SPD matrix that is not diagonally dominant: W^2 + ridge I, W the
// Laplacian of adj with random edge weights in [0.5, 2] (so W 1 = 0), and
// ridge = ||W^2||_1 / cond, which puts the 1-norm condition number near cond.
// Its pattern, adj with the two-step neighbours added, is returned in sq_adj.
mat ill_conditioned_spd(const std::vector<std::vector<int>> &adj, long double cond, std::mt19937 &rng,
			std::vector<std::vector<int>> &sq_adj);

// The 1-norm condition number ||A||_1 ||A^-1||_1 of an SPD matrix.
long double cond1(const mat &a, int n);

// Pattern of a random symmetric graph with n nodes and edge probability p (no self loops).
std::vector<std::vector<int>> random_pattern(int n, double p, std::mt19937 &rng);

typedef std::vector<std::vector<long double>> rows; // the rows of a dense matrix, each of n columns

// p D^T D for the rows of D.
mat dtd(const rows &D, int n, long double p = 1.0L);

// Covariance of the intrinsic x with precision Q given A x = 0, for rows A
// whose null space meets the null space of Q only in 0:
// P (P Q P + A^T A)^-1 P, P the orthogonal projection onto the null space of A.
mat constrained_cov(const mat &Q, int n, const rows &A);

// Maximum relative difference |a - b| / max(1, |b|).
long double max_rel_diff(const std::vector<long double> &a, const std::vector<long double> &b);

} // namespace dense

#endif
