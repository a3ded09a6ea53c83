// Fill of a symmetric elimination, for checking orderings: column counts of the
// Cholesky factor by elimination tree and row subtrees (fast enough for the
// large test graphs), and random sparse test graphs.
#ifndef ZARN_TEST_FILL_H
#define ZARN_TEST_FILL_H

#include <random>
#include <vector>

namespace fill {

typedef std::vector<std::vector<int>> adjacency;	// adj[i]: 0-based neighbours of i, symmetric, no self loops

// Column counts (diagonal included) of L for P A P^T, where perm[k] is the
// 0-based node placed k-th; entry k belongs to column k of the permuted matrix.
std::vector<long> column_counts(const adjacency &adj, const std::vector<int> &perm);

// nnz(L), diagonal included.
long nnz_factor(const adjacency &adj, const std::vector<int> &perm);

// Random graph on n nodes with about n * avg_degree / 2 distinct edges.
adjacency random_sparse(int n, double avg_degree, std::mt19937 &rng);

// Edge list (0-based pairs) to adjacency with sorted lists.
adjacency from_edges(int n, const std::vector<std::pair<int, int>> &edges);

} // namespace fill

#endif
