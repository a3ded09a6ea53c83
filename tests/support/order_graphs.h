// Test graphs for the minimum-degree orderings: graphs from 1-based edge lists,
// rings of cliques (identical variables everywhere) and sparse graphs with
// dense rows on top.
#ifndef ZARN_TEST_ORDER_GRAPHS_H
#define ZARN_TEST_ORDER_GRAPHS_H

#include <utility>
#include <vector>

#include "fill.h"

namespace ordgraph {

// Graph on n nodes from 1-based edges.
fill::adjacency graph1(int n, const std::vector<std::pair<int, int>> &edges1);

// m cliques of k nodes each (clique c holds nodes c k .. c k + k - 1); node a of
// every clique is joined to node a of the next one, the last to the first.
fill::adjacency ring_of_cliques(int k, int m);

// The edges of a, with each of the nodes 0 .. ndense - 1 also joined to every
// other node.
fill::adjacency with_dense_rows(const fill::adjacency &a, int ndense);

} // namespace ordgraph

#endif
