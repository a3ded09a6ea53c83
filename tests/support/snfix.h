// Fixtures for the supernodal solver tests: lattice graphs, a coordinate
// nested-dissection order for them, lower compressed-column matrices built
// from dense ones, a dense symbolic elimination and dense views of a
// supernodal factor.
#ifndef ZARN_TEST_SNFIX_H
#define ZARN_TEST_SNFIX_H

#include <vector>

#include "dense.h"
#include "taucs.h"

namespace snfix {

typedef std::vector<std::vector<int>> adjacency;	// adj[i]: sorted neighbours of i, symmetric

// Lattice of nx x ny (x nz) nodes, node (x, y, z) = x + nx (y + ny z), with the
// neighbours at offsets up to r in every coordinate direction (r = 1: 4/6
// neighbours) or, with box, every node of the (2r+1)^d box.
adjacency lattice(int nx, int ny, int nz, int r, bool box);

// Nested dissection of a lattice by recursive halving of its longest side:
// perm[position] = node, with separators last.
std::vector<int> lattice_nd(int nx, int ny, int nz);

// A random permutation of 0..n-1.
std::vector<int> random_perm(int n, std::mt19937 &rng);

// invperm of perm.
std::vector<int> inverse_perm(const std::vector<int> &perm);

// Lower triangle of the matrix B with B(invperm[i], invperm[j]) = a(i, j) as a
// double matrix with flags 0x80D; each column holds its diagonal first, then
// its rows ascending. Free with taucs_ccs_free.
taucs_ccs_matrix *lower_ccs(const dense::mat &a, int n, const std::vector<int> &invperm);

// The matrix B above as a dense matrix.
dense::mat permuted(const dense::mat &a, int n, const std::vector<int> &invperm);

// Pattern of the Cholesky factor of a matrix with the given (symmetric)
// pattern by dense elimination: struct[j] = sorted rows i > j with L(i, j) != 0.
std::vector<std::vector<int>> dense_symbolic(const dense::mat &a, int n);

} // namespace snfix

#endif
