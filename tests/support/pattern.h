// Patterns and permutation checks shared by the ordering tests.
#ifndef ZARN_TEST_PATTERN_H
#define ZARN_TEST_PATTERN_H

#include <vector>

#include "taucs.h"

namespace pattern {

typedef std::vector<std::vector<int>> adjacency;	// adj[i]: sorted neighbours of i, symmetric

// The lower pattern of a graph as the orderings take it (flags 0x2D): column j
// holds j and then its smaller neighbours ascending. NULL for n = 0. Free with taucs_ccs_free.
taucs_ccs_matrix *lower_pattern(const adjacency &adj);

// True when perm and invperm are inverse permutations of 0..n-1.
bool is_permutation_pair(const int *perm, const int *invperm, int n);

// Entries of L below the diagonal when the graph is eliminated in the order
// perm (perm[k] = node eliminated k-th).
long fill_count(const adjacency &adj, const std::vector<int> &perm);

// A rows x cols grid graph with 4-neighbours, nodes numbered row by row.
adjacency grid(int rows, int cols);

} // namespace pattern

#endif
