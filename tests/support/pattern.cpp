/*
 * Turns graphs into the matrix pattern that an ordering takes, and judges the permutation it
 * returns by its validity and by the fill it causes.
 */
#include "pattern.h"

#include <set>

namespace pattern {

taucs_ccs_matrix *lower_pattern(const adjacency &adj)
{
	// Counts each edge from both ends, which is more than the lower pattern stores: a 2 x 2 grid
	// reserves 4 + 8 = 12 entries and uses 8. colptr[n] holds the used count.
	int n = (int) adj.size(), nnz = n;
	for (auto &l : adj) {
		nnz += (int) l.size();
	}
	taucs_ccs_matrix *A = taucs_ccs_create(n, n, nnz, TAUCS_DOUBLE);
	if (!A) {
		return NULL;
	}
	A->flags = TAUCS_LOWER | TAUCS_TRIANGULAR | TAUCS_SYMMETRIC | TAUCS_PATTERN;
	int k = 0;
	for (int j = 0; j < n; j++) {
		A->colptr[j] = k;
		A->rowind[k++] = j;
		for (int i : adj[j]) {
			if (i < j) {
				A->rowind[k++] = i;
			}
		}
	}
	A->colptr[n] = k;
	return A;
}

bool is_permutation_pair(const int *perm, const int *invperm, int n)
{
	if (!perm || !invperm) {
		return false;
	}
	std::vector<char> seen(n, 0);
	for (int k = 0; k < n; k++) {
		// The range tests come first, since perm[k] then indexes seen and invperm. n distinct
		// values within the range make a permutation.
		if (perm[k] < 0 || perm[k] >= n || seen[perm[k]] || invperm[perm[k]] != k) {
			return false;
		}
		seen[perm[k]] = 1;
	}
	return true;
}

long fill_count(const adjacency &adj, const std::vector<int> &perm)
{
	int n = (int) adj.size();
	std::vector<int> pos(n);
	for (int k = 0; k < n; k++) {
		pos[perm[k]] = k;
	}
	std::vector<std::set<int>> later(n);	// by position: positions of later neighbours
	for (int i = 0; i < n; i++) {
		for (int j : adj[i]) {
			if (pos[j] > pos[i]) {
				later[pos[i]].insert(pos[j]);
			}
		}
	}
	long count = 0;
	for (int k = 0; k < n; k++) {
		count += (long) later[k].size();
		if (!later[k].empty()) {
			// Eliminating k joins its later neighbours to each other. Handing them to the earliest
			// one is enough, as it passes them on in its turn. The path 0-1-2 with node 1
			// eliminated first gives 2 + 1 + 0 = 3 entries, against 2 in natural order.
			int parent = *later[k].begin();
			for (int q : later[k]) {
				if (q != parent) {
					later[parent].insert(q);
				}
			}
		}
	}
	return count;
}

adjacency grid(int rows, int cols)
{
	adjacency adj(rows * cols);
	for (int r = 0; r < rows; r++) {
		for (int c = 0; c < cols; c++) {
			int v = r * cols + c;
			// Pushed in ascending order, which keeps each list sorted.
			if (r > 0) adj[v].push_back(v - cols);
			if (c > 0) adj[v].push_back(v - 1);
			if (c + 1 < cols) adj[v].push_back(v + 1);
			if (r + 1 < rows) adj[v].push_back(v + cols);
		}
	}
	return adj;
}

} // namespace pattern
