/*
 * Draws random SPDE models, writes them as mesh-tool files and computes their precision densely
 * from the formula. One fixture feeds both the writer and the reference. Random numbers come from
 * the caller's generator in a fixed order, so one seed gives one model, and the positive definite
 * variant starts from the same draws.
 */
#include "spde_fixtures.h"

#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "dravlon-io.h"

static spde_rows random_symmetric(int n, double p, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> u(0.0, 1.0), val(-1.0, 1.0);
	spde_rows A(n, std::vector<double>(n, 0.0));
	for (int i = 0; i < n; i++) {
		A[i][i] = 1.0 + val(rng);
		for (int j = i + 1; j < n; j++) {
			if (u(rng) < p) {
				A[i][j] = A[j][i] = val(rng);
			}
		}
	}
	return A;
}

static spde_rows random_basis(int n, int m, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> val(-1.0, 1.0);
	spde_rows B;
	if (m > 0) {
		B.assign(n, std::vector<double>(m));
		for (auto &r : B) {
			for (auto &x : r) {
				x = val(rng);
			}
		}
	}
	return B;
}

spde_fixture spde_random_fixture(int n, int nT, int nK, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> u(0.5, 1.5);
	spde_fixture f;
	f.n = n;
	for (int i = 0; i < n; i++) {
		f.c0.push_back(u(rng));
	}
	f.G1 = random_symmetric(n, 0.5, rng);
	f.G2 = random_symmetric(n, 0.4, rng);
	f.BT = random_basis(n, nT, rng);
	f.BK = random_basis(n, nK, rng);
	return f;
}

spde_fixture spde_spd_fixture(int n, int nT, int nK, std::mt19937 &rng)
{
	spde_fixture f = spde_random_fixture(n, nT, nK, rng);
	// Each diagonal entry exceeds its row's absolute off-diagonal sum by 0.5, which makes the
	// symmetric G1 positive definite. This must come before G2 is formed from G1.
	for (int i = 0; i < n; i++) {
		double s = 0.0;
		for (int j = 0; j < n; j++) {
			s += (j != i ? fabs(f.G1[i][j]) : 0.0);
		}
		f.G1[i][i] = s + 0.5;
	}
	// With this G2 the inner matrix is (K C0 + osc G1) C0^-1 (C0 K + osc G1) + (1 - osc^2) G1
	// C0^-1 G1, which is positive definite for |osc| < 1. Barring exact cancellation, G2 is also
	// non-zero wherever G1 is, so the graph drops nothing of G1.
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			double s = 0.0;
			for (int k = 0; k < n; k++) {
				s += f.G1[i][k] * f.G1[k][j] / f.c0[k];
			}
			f.G2[i][j] = s;
		}
	}
	return f;
}

void spde_write_rows(const std::string &file, const spde_rows &rows, int ncol, bool sparse)
{
	int nrow = (int) rows.size();
	std::vector<int> ii, jj;
	// Rows {{1, 2}, {0, 3}} give A = 1, 0, 2, 3 and the zero-based triplets (0, 0, 1), (0, 1, 2),
	// (1, 1, 3).
	std::vector<double> vv, A((size_t) nrow * ncol);
	for (int c = 0; c < ncol; c++) {
		for (int r = 0; r < nrow; r++) {
			A[r + (size_t) c * nrow] = rows[r][c];
			if (rows[r][c] != 0.0) {
				ii.push_back(r);
				jj.push_back(c);
				vv.push_back(rows[r][c]);
			}
		}
	}
	Pronvek_matrix_tp M;
	memset(&M, 0, sizeof(M));
	M.nrow = nrow;
	M.ncol = ncol;
	if (sparse) {
		M.elems = (int) vv.size();
		M.i = ii.data();
		M.j = jj.data();
		M.values = vv.data();
	} else {
		M.elems = nrow * ncol;
		M.A = A.data();
	}
	// M points into the local vectors, so nothing is freed. A failed ASSERT returns from this
	// function alone; the caller goes on to its next file.
	ASSERT_EQ(Pronvek_write_dravlon_file(&M, file.c_str(), 0, 0), 0) << file;
}

void spde_write_fixture(const spde_fixture &f, const std::string &prefix, bool c0_junk, bool dense_g)
{
	int n = f.n;
	spde_rows C(n, std::vector<double>(n, 0.0)), S(n, std::vector<double>(2));
	for (int i = 0; i < n; i++) {
		C[i][i] = f.c0[i];
		S[i][0] = i;
		S[i][1] = 0.5 * i;
	}
	// Neither entry has a mirror image, and spde_dense_Q works from f.c0, so the reference ignores
	// them. Row 2 must exist, hence smaller models get no junk.
	if (c0_junk && n > 2) {
		C[0][1] = 7.0;
		C[2][0] = -3.0;
	}
	spde_write_rows(prefix + "c0", C, n, true);
	spde_write_rows(prefix + "s", S, 2, false);
	spde_write_rows(prefix + "g1", f.G1, n, !dense_g);
	spde_write_rows(prefix + "g2", f.G2, n, !dense_g);
	if (!f.BT.empty()) {
		spde_write_rows(prefix + "basisT", f.BT, (int) f.BT[0].size(), false);
	}
	if (!f.BK.empty()) {
		spde_write_rows(prefix + "basisK", f.BK, (int) f.BK[0].size(), false);
	}
}

spde_rows spde_basis(const spde_rows &B, int n)
{
	return (B.empty() ? spde_rows(n, std::vector<double>(1, 1.0)) : B);
}

dense::mat spde_dense_Q(const spde_fixture &f, const std::vector<double> &tT, const std::vector<double> &tK, double toc)
{
	int n = f.n;
	spde_rows BT = spde_basis(f.BT, n), BK = spde_basis(f.BK, n);
	std::vector<long double> T(n), K(n);
	for (int i = 0; i < n; i++) {
		long double a = 0.0L, b = 0.0L;
		// The loops run over theta, which must not be longer than the basis has columns. A single
		// theta t with an empty basis scales all nodes by exp(t).
		for (size_t k = 0; k < tT.size(); k++) {
			a += (long double) BT[i][k] * tT[k];
		}
		for (size_t k = 0; k < tK.size(); k++) {
			b += (long double) BK[i][k] * tK[k];
		}
		T[i] = expl(a);
		K[i] = expl(b);
	}
	// At toc = 0 this is cos(pi / 2) = 0 and the G1 term vanishes; it tends to 1 for very negative
	// toc and to -1 for very positive toc.
	long double osc = cosl(3.14159265358979323846264338327950288L / (1.0L + expl(-(long double) toc)));

	// Only G2's pattern (and the diagonal) is the graph: G1 enters there alone.
	dense::mat Q((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			if (i != j && f.G2[i][j] == 0.0) {
				continue;
			}
			long double c = (i == j ? K[i] * K[i] * f.c0[i] : 0.0L);
			dense::at(Q, n, i, j) = T[i] * T[j] * (c + osc * f.G1[i][j] * (K[i] + K[j]) + f.G2[i][j]);
		}
	}
	return Q;
}
