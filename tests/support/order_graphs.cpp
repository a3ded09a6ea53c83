// Test graphs for the minimum-degree orderings.
#include "order_graphs.h"

namespace ordgraph {

fill::adjacency graph1(int n, const std::vector<std::pair<int, int>> &edges1)
{
	std::vector<std::pair<int, int>> e;
	for (auto &p : edges1) {
		e.push_back({p.first - 1, p.second - 1});
	}
	return fill::from_edges(n, e);
}

fill::adjacency ring_of_cliques(int k, int m)
{
	std::vector<std::pair<int, int>> e;
	for (int c = 0; c < m; c++) {
		for (int a = 0; a < k; a++) {
			for (int b = a + 1; b < k; b++) {
				e.push_back({c * k + a, c * k + b});
			}
			// The modulo closes the ring: with k = 3 and m = 4, node 10 (a = 1 of clique 3) is
			// joined to node 1.
			e.push_back({c * k + a, ((c + 1) % m) * k + a});
		}
	}
	return fill::from_edges(k * m, e);
}

fill::adjacency with_dense_rows(const fill::adjacency &a, int ndense)
{
	int n = (int) a.size();
	std::vector<std::pair<int, int>> e;
	for (int i = 0; i < n; i++) {
		for (int j : a[i]) {
			// a lists an edge at both of its ends; this keeps one of the two.
			if (i < j) {
				e.push_back({i, j});
			}
		}
		for (int d = 0; d < ndense; d++) {
			// Skips only the self-loop. An edge between two dense nodes is pushed from both sides,
			// as {0, 1} and {1, 0}, and may also repeat an edge of a.
			if (i != d) {
				e.push_back({d, i});
			}
		}
	}
	return fill::from_edges(n, e);
}

} // namespace ordgraph
