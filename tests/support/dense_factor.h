// A supernodal-style factor built densely for the tests of the solves and the
// partial inverse: Q in node numbering, its permutation by a remap, the dense
// Cholesky factor of the permuted matrix (long double), and the same factor as
// the compressed-column L of the supernodal solver (diagonal first in each
// column, then the later columns of its supernode ascending, then the
// supernode's update rows) with the reciprocals of its diagonal.
#ifndef ZARN_TEST_DENSE_FACTOR_H
#define ZARN_TEST_DENSE_FACTOR_H

#include <random>
#include <vector>

#include "dense.h"
#include "graph.h"
#include "taucs.h"

namespace dfactor {

typedef std::vector<std::vector<int>> adjacency;

struct factor {
	int n = 0;
	adjacency adj;				// node numbering
	dense::mat Q;				// node numbering
	std::vector<int> remap;			// node -> reordered index
	std::vector<int> perm;			// reordered index -> node
	dense::mat Qp;				// Qp(remap i, remap j) = Q(i, j)
	dense::mat Lp;				// dense lower factor of Qp
	std::vector<std::vector<char>> filled;	// filled[j][i]: L(i, j) is in the pattern (i >= j)
	std::vector<int> sn_first;		// first column of the supernode of each column
	taucs_ccs_matrix *L = NULL;		// the factor as the solver stores it (flags 0x805)
	double *inv_diag = NULL;		// 1 / L(i, i), Calloc'ed
	Pronvek_graph_tp *graph = NULL;		// graph of adj, with mother index mother[i]

	factor() = default;
	factor(const factor &) = delete;
	factor &operator=(const factor &) = delete;
	~factor();
};

// Builds the factor of Q on adj under remap. The pattern of L is the filled
// pattern of the eliminated graph; supernodes are runs of columns with nested
// structure. shuffle_seed != 0 lists each supernode's update rows in a random
// order (the same in all its columns) instead of ascending. mother (may be
// empty) is the graph's mother index.
factor *make(const adjacency &adj, const dense::mat &Q, const std::vector<int> &remap, unsigned shuffle_seed = 0,
	     const std::vector<int> &mother = std::vector<int>());

// A random permutation of 0..n-1.
std::vector<int> random_remap(int n, std::mt19937 &rng);

// The remap of reordering id (0..11) for the supernodal solver type, through
// the sparse solver dispatch.
std::vector<int> remap_by(int id, const adjacency &adj);

// Replaces f's L and inverse diagonal by the supernodal solver's own factor:
// the matrix built from Q under f's remap and factorised by the front end.
void use_supernodal_factor(factor &f);

// Converts between node numbering and reordered numbering.
std::vector<long double> to_reordered(const factor &f, const std::vector<long double> &x);
std::vector<long double> from_reordered(const factor &f, const std::vector<long double> &x);

} // namespace dfactor

#endif
