/*
 * Supplies graphs, orders and reference structures for checking a sparse factorisation against
 * dense arithmetic. An order is perm[position] = node; inverse_perm turns it into the form that
 * permuted and lower_ccs take. dense_symbolic applies no order itself, so its matrix must already
 * be permuted for its result to match a factor of the reordered matrix.
 */
#include "snfix.h"

#include <algorithm>
#include <functional>
#include <numeric>

namespace snfix {

adjacency lattice(int nx, int ny, int nz, int r, bool box)
{
	int n = nx * ny * nz;
	adjacency adj(n);
	for (int z = 0; z < nz; z++) {
		for (int y = 0; y < ny; y++) {
			for (int x = 0; x < nx; x++) {
				int i = x + nx * (y + ny * z);
				for (int dz = -r; dz <= r; dz++) {
					for (int dy = -r; dy <= r; dy++) {
						for (int dx = -r; dx <= r; dx++) {
							// The number of coordinates that differ: 0 is the node itself, and
							// without box only offsets along a single axis (exactly 1) are kept.
							int nonzero = (dx != 0) + (dy != 0) + (dz != 0);
							if (nonzero == 0 || (!box && nonzero != 1)) {
								continue;
							}
							int X = x + dx, Y = y + dy, Z = z + dz;
							if (X < 0 || Y < 0 || Z < 0 || X >= nx || Y >= ny || Z >= nz) {
								continue;
							}
							adj[i].push_back(X + nx * (Y + ny * Z));
						}
					}
				}
				std::sort(adj[i].begin(), adj[i].end());
			}
		}
	}
	return adj;
}

std::vector<int> lattice_nd(int nx, int ny, int nz)
{
	std::vector<int> perm;
	// The ranges are half-open. A std::function is used because the lambda has to call itself by
	// name. For a line of 5 nodes the cut is at m = 2, and the order becomes 0, 1, 3, 4, 2.
	std::function<void(int, int, int, int, int, int)> nd = [&](int x0, int x1, int y0, int y1, int z0, int z1) {
		int lx = x1 - x0, ly = y1 - y0, lz = z1 - z0;
		if (lx <= 0 || ly <= 0 || lz <= 0) {
			return;
		}
		// Small boxes are listed directly. A box that gets past this test has a longest side of at
		// least 3, so both halves are non-empty and the recursion ends.
		if ((long) lx * ly * lz <= 4 || (lx <= 2 && ly <= 2 && lz <= 2)) {
			for (int z = z0; z < z1; z++)
				for (int y = y0; y < y1; y++)
					for (int x = x0; x < x1; x++)
						perm.push_back(x + nx * (y + ny * z));
			return;
		}
		if (lx >= ly && lx >= lz) {
			int m = x0 + lx / 2;
			nd(x0, m, y0, y1, z0, z1);
			nd(m + 1, x1, y0, y1, z0, z1);
			// The separator is one layer thick and is ordered after both halves. It parts them
			// only when neighbours are at most one step away in each direction; with longer
			// offsets the result is still a permutation.
			nd(m, m + 1, y0, y1, z0, z1);
		} else if (ly >= lz) {
			int m = y0 + ly / 2;
			nd(x0, x1, y0, m, z0, z1);
			nd(x0, x1, m + 1, y1, z0, z1);
			nd(x0, x1, m, m + 1, z0, z1);
		} else {
			int m = z0 + lz / 2;
			nd(x0, x1, y0, y1, z0, m);
			nd(x0, x1, y0, y1, m + 1, z1);
			nd(x0, x1, y0, y1, m, m + 1);
		}
	};
	nd(0, nx, 0, ny, 0, nz);
	return perm;
}

std::vector<int> random_perm(int n, std::mt19937 &rng)
{
	std::vector<int> p(n);
	std::iota(p.begin(), p.end(), 0);
	std::shuffle(p.begin(), p.end(), rng);
	return p;
}

std::vector<int> inverse_perm(const std::vector<int> &perm)
{
	std::vector<int> inv(perm.size());
	for (size_t k = 0; k < perm.size(); k++) {
		inv[perm[k]] = (int) k;
	}
	return inv;
}

dense::mat permuted(const dense::mat &a, int n, const std::vector<int> &invperm)
{
	dense::mat b((size_t) n * n, 0.0L);
	for (int j = 0; j < n; j++) {
		for (int i = 0; i < n; i++) {
			dense::at(b, n, invperm[i], invperm[j]) = dense::at(a, n, i, j);
		}
	}
	return b;
}

taucs_ccs_matrix *lower_ccs(const dense::mat &a, int n, const std::vector<int> &invperm)
{
	dense::mat b = permuted(a, n, invperm);
	int nnz = 0;
	for (int j = 0; j < n; j++) {
		for (int i = j; i < n; i++) {
			// The diagonal counts even when it is zero, so that every column starts with it. The
			// filling loop below must use the same condition, or the entries would not match the
			// allocated size.
			nnz += (dense::at(b, n, i, j) != 0.0L || i == j);
		}
	}
	taucs_ccs_matrix *A = taucs_ccs_create(n, n, nnz, TAUCS_DOUBLE | TAUCS_SYMMETRIC | TAUCS_TRIANGULAR | TAUCS_LOWER);
	int pos = 0;
	for (int j = 0; j < n; j++) {
		A->colptr[j] = pos;
		for (int i = j; i < n; i++) {
			if (dense::at(b, n, i, j) != 0.0L || i == j) {
				A->rowind[pos] = i;
				A->values[pos] = (double) dense::at(b, n, i, j);
				pos++;
			}
		}
	}
	A->colptr[n] = pos;
	return A;
}

std::vector<std::vector<int>> dense_symbolic(const dense::mat &a, int n)
{
	std::vector<char> nz((size_t) n * n, 0);
	for (int j = 0; j < n; j++) {
		for (int i = j + 1; i < n; i++) {
			nz[i + (size_t) j * n] = (dense::at(a, n, i, j) != 0.0L);
		}
	}
	std::vector<std::vector<int>> st(n);
	for (int k = 0; k < n; k++) {
		for (int i = k + 1; i < n; i++) {
			if (nz[i + (size_t) k * n]) {
				st[k].push_back(i);
			}
		}
		// Eliminating column k links every pair of its rows. Columns go left to right, so st[k] is
		// final once collected. With entries (1, 0) and (2, 0) only, column 0 marks (2, 1) and
		// st[1] becomes {2}. Marks are never cleared, so numerical cancellation is ignored.
		for (size_t x = 0; x < st[k].size(); x++) {
			for (size_t y = x + 1; y < st[k].size(); y++) {
				nz[st[k][y] + (size_t) st[k][x] * n] = 1;
			}
		}
	}
	return st;
}

} // namespace snfix
