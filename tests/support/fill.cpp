// Column counts by elimination tree (with path compression) and row subtrees:
// row i of L holds column j < i exactly when j lies on the tree path from some
// k < i with a(i,k) != 0 up to i. Work is O(nnz(L)).
#include <algorithm>
#include <set>
#include <stdexcept>

#include "fill.h"

namespace fill {

std::vector<long> column_counts(const adjacency &adj, const std::vector<int> &perm)
{
	int n = (int) adj.size();
	if ((int) perm.size() != n) {
		throw std::invalid_argument("column_counts: size of perm");
	}
	std::vector<int> pos(n, -1);
	for (int k = 0; k < n; k++) {
		if (perm[k] < 0 || perm[k] >= n || pos[perm[k]] >= 0) {
			throw std::invalid_argument("column_counts: perm is not a permutation");
		}
		pos[perm[k]] = k;
	}

	std::vector<int> parent(n, -1), ancestor(n, -1), mark(n, -1);
	std::vector<long> count(n, 1);
	for (int i = 0; i < n; i++) {
		// Elimination tree by Liu's algorithm on row i of the permuted matrix.
		for (int nb : adj[perm[i]]) {
			int k = pos[nb];
			while (k < i && k != -1) {
				int next = ancestor[k];
				ancestor[k] = i;
				if (next == -1) {
					parent[k] = i;
				}
				k = next;
			}
		}
		// Row subtree of i: walk up from every k < i until a marked node.
		mark[i] = i;
		for (int nb : adj[perm[i]]) {
			int k = pos[nb];
			while (k < i && mark[k] != i) {
				mark[k] = i;
				count[k]++;
				k = parent[k];
			}
		}
	}
	return count;
}

long nnz_factor(const adjacency &adj, const std::vector<int> &perm)
{
	long total = 0;
	for (long c : column_counts(adj, perm)) {
		total += c;
	}
	return total;
}

adjacency random_sparse(int n, double avg_degree, std::mt19937 &rng)
{
	std::set<std::pair<int, int>> seen;
	std::uniform_int_distribution<int> node(0, n - 1);
	long want = (long) (n * avg_degree / 2.0);
	long tries = 0;
	while ((long) seen.size() < want && tries < 20 * want + 100) {
		tries++;
		int a = node(rng), b = node(rng);
		if (a != b) {
			seen.insert({std::min(a, b), std::max(a, b)});
		}
	}
	return from_edges(n, std::vector<std::pair<int, int>>(seen.begin(), seen.end()));
}

adjacency from_edges(int n, const std::vector<std::pair<int, int>> &edges)
{
	adjacency adj(n);
	for (auto &e : edges) {
		adj[e.first].push_back(e.second);
		adj[e.second].push_back(e.first);
	}
	for (auto &l : adj) {
		std::sort(l.begin(), l.end());
		l.erase(std::unique(l.begin(), l.end()), l.end());
	}
	return adj;
}

} // namespace fill
