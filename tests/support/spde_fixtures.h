// Fixtures of the SPDE model: random mesh matrices written as mesh-tool files
// through the library's writer, and the dense precision
// T (K C0 K + osc (K G1 + G1 K) + G2) T computed from them in long double.
#ifndef ZARN_TEST_SPDE_FIXTURES_H
#define ZARN_TEST_SPDE_FIXTURES_H

#include <random>
#include <string>
#include <vector>

#include "dense.h"

typedef std::vector<std::vector<double>> spde_rows;  // dense rows

struct spde_fixture {
	int n;
	std::vector<double> c0;		       // the diagonal of C0
	spde_rows G1, G2;		       // n x n, symmetric; G2's non-zeros are the graph
	spde_rows BT, BK;		       // n x nT, n x nK; empty: no basis file
};

// Random G1 and G2 of independent sparse patterns (so G1 has entries outside
// G2's pattern), c0 in [0.5, 1.5], bases of nT and nK columns (0: none).
spde_fixture spde_random_fixture(int n, int nT, int nK, std::mt19937 &rng);

// A fixture whose precision is positive definite for every theta: G1
// diagonally dominant, G2 = G1 C0^-1 G1.
spde_fixture spde_spd_fixture(int n, int nT, int nK, std::mt19937 &rng);

// Writes prefix "c0" (sparse; with off-diagonal entries when c0_junk), "s"
// (n x 2), "g1", "g2" (sparse, or dense when dense_g) and the basis files
// that the fixture has. The files must not exist yet: the writer appends.
void spde_write_fixture(const spde_fixture &f, const std::string &prefix, bool c0_junk = false, bool dense_g = false);

// Writes the rows (nrow x ncol) as a dense (or sparse) mesh-tool file.
void spde_write_rows(const std::string &file, const spde_rows &rows, int ncol, bool sparse);

// The dense Q at the hyperparameters, column-major long double.
dense::mat spde_dense_Q(const spde_fixture &f, const std::vector<double> &tT, const std::vector<double> &tK, double toc);

// Columns of the bases as used by the model: a column of ones for an empty basis.
spde_rows spde_basis(const spde_rows &B, int n);

#endif
