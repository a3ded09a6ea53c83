// The matrix utility modes and the graph mode, run as zarn processes on small
// files, against dense computations: the inverse (constrained covariance) on
// the pattern, solves with the Cholesky factor of the reordered matrix, the
// Gaussian log-density, and a breadth-first search for the components.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dense.h"
#include "dravlon-io.h"
#include "dravlon_fixtures.h"
#include "run-program.h"

namespace {

// Element i lists the neighbours of node i in ascending order, without i itself. An edge stands in
// the lists of both its ends.
typedef std::vector<std::vector<int>> pattern;

// A random SPD matrix on a random pattern, rounded to the doubles the file holds.
struct spd {
	int n;
	pattern adj;
	// Full n x n in long double, so that the reference results carry much less rounding than the
	// program's doubles.
	dense::mat Q;
};

spd make_spd(int n, double p, unsigned seed)
{
	// A fixed seed gives the same matrix on every run, so a failure can be repeated.
	std::mt19937 rng(seed);
	spd s;
	s.n = n;
	s.adj = dense::random_pattern(n, p, rng);
	s.Q = dense::random_spd(s.adj, rng);
	// Without this the reference results would belong to a slightly different matrix from the one
	// the program reads.
	for (long double &v : s.Q) {
		v = (double) v;
	}
	return s;
}

// The upper triangle as text triplets, 0- or 1-based.
std::string write_triplets(const std::string &path, const spd &s, int base)
{
	std::string text;
	char line[128];
	for (int i = 0; i < s.n; i++) {
		for (int j = i; j < s.n; j++) {
			// binary_search depends on the ascending order of the neighbour lists.
			if (i == j || std::binary_search(s.adj[i].begin(), s.adj[i].end(), j)) {
				// Seventeen significant digits are enough for a double to come back from text
				// unchanged.
				snprintf(line, sizeof(line), "%d %d %.17g\n", i + base, j + base, (double) dense::at(s.Q, s.n, i, j));
				text += line;
			}
		}
	}
	return write_text(path, text);
}

std::string write_dense(const std::string &path, int nrow, int ncol, const std::vector<double> &values)
{
	return dravlon::write_file(path, dravlon::dense(nrow, ncol, values, false, false));
}

struct matrix_file {
	// Stays -1 if the file could not be read, which no size check in the tests accepts.
	int nrow = -1, ncol = -1;
	bool sparse = false;
	std::vector<int> i, j;
	std::vector<double> v;		       // dense: column-major
};

matrix_file read_matrix(const std::string &path)
{
	matrix_file m;
	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(path.c_str(), 0, -1);
	EXPECT_NE(M, nullptr) << path;
	// An empty record is returned after the failed expectation, so the caller fails on its own
	// checks and not on a NULL pointer.
	if (!M) {
		return m;
	}
	m.nrow = M->nrow;
	m.ncol = M->ncol;
	// A matrix with index arrays is sparse, with i, j and values in parallel; otherwise the
	// numbers are in A.
	m.sparse = (M->i != NULL);
	if (m.sparse) {
		m.i.assign(M->i, M->i + M->elems);
		m.j.assign(M->j, M->j + M->elems);
		m.v.assign(M->values, M->values + M->elems);
	} else if (M->elems > 0) {
		// Reached with no elements for the (n + 1) x 0 matrix that sampling writes when no samples
		// are asked for.
		m.v.assign(M->A, M->A + M->elems);
	}
	// The vectors hold copies by now, so the library's matrix can go.
	Pronvek_matrix_free(M);
	return m;
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> out;
	std::stringstream ss(text);
	std::string l;
	while (std::getline(ss, l)) {
		out.push_back(l);
	}
	return out;
}

class QModes : public ::testing::Test {
protected:
	std::string dir;
	void SetUp() override
	{
		// A new directory for each test, so the tests can use the same file names without meeting
		// one another's files.
		dir = make_temp_dir("qmodes");
	}
	std::string path(const std::string &name)
	{
		return dir + "/" + name;
	}
	program_result zarn(const std::vector<std::string> &args)
	{
		// The program runs inside that directory. A bare name such as out.mat in the arguments is
		// thus the same file as path("out.mat") in the test.
		return run_program(ZARN_BIN, args, dir);
	}
};

// Sigma - Sigma A^T (A Sigma A^T)^-1 A Sigma for nc constraint rows A (row-major nc x n).
dense::mat constrained(const dense::mat &S, int n, const std::vector<std::vector<double>> &A)
{
	// SA is S times A transposed, stored by columns with n rows; ASA is the small nc x nc matrix A
	// S A^T. Inverting the latter requires linearly independent constraint rows, which random
	// normal rows are in practice.
	int nc = (int) A.size();
	dense::mat SA((size_t) n * nc, 0.0L), ASA((size_t) nc * nc, 0.0L);
	for (int i = 0; i < n; i++)
		for (int k = 0; k < nc; k++)
			for (int j = 0; j < n; j++)
				SA[i + (size_t) k * n] += dense::at(S, n, i, j) * A[k][j];
	for (int k = 0; k < nc; k++)
		for (int l = 0; l < nc; l++)
			for (int j = 0; j < n; j++)
				ASA[k + (size_t) l * nc] += A[k][j] * SA[j + (size_t) l * n];
	dense::mat W = dense::inverse(ASA, nc), C = S;
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++)
			for (int k = 0; k < nc; k++)
				for (int l = 0; l < nc; l++)
					dense::at(C, n, i, j) -= SA[i + (size_t) k * n] * W[k + (size_t) l * nc] * SA[j + (size_t) l * n];
	// The result satisfies A C = 0: a constrained combination has no variance left, so C is
	// singular and cannot itself be inverted.
	return C;
}

TEST_F(QModes, QinvIsTheDenseInverseOnThePattern)
{
	const struct {
		const char *label;
		int n;
		double p;
		int base;
		int nc;			       // constraints, 0: none (a file that cannot be opened)
		const char *reorder;
	} cases[] = {
		{"0-based, no constraints", 30, 0.15, 0, 0, "default"},
		{"1-based, amd", 25, 0.2, 1, 0, "amd"},
		{"no edges", 6, 0.0, 0, 0, "default"},
		{"one constraint", 20, 0.2, 0, 1, "default"},
		{"two constraints, metis", 24, 0.2, 1, 2, "metis"},
		{"reordering by trial", 26, 0.2, 0, 1, "auto"},
	};
	// Advanced for every matrix and again for every set of constraints, so no two cases share
	// their random numbers.
	unsigned seed = 11;
	for (const auto &c : cases) {
		spd s = make_spd(c.n, c.p, seed++);
		std::string qf = write_triplets(path("q.txt"), s, c.base), cf = path("constr.mat");
		// The cases without constraints rely on this file not existing. One left by an earlier
		// case would constrain the answer.
		std::remove(cf.c_str());
		dense::mat S = dense::inverse(s.Q, s.n);
		if (c.nc > 0) {
			std::mt19937 rng(seed++);
			std::normal_distribution<double> z;
			std::vector<std::vector<double>> A(c.nc, std::vector<double>(s.n));
			// The file is a single column: the number of constraints, then A column by column,
			// then the right-hand sides. Two constraints on 24 nodes give 1 + 48 + 2 = 51 values.
			std::vector<double> values = {(double) c.nc};
			for (auto &row : A)
				for (double &a : row)
					a = z(rng);
			for (int j = 0; j < s.n; j++)
				for (int k = 0; k < c.nc; k++)
					values.push_back(A[k][j]);
			// Random right-hand sides will do, as they move the constrained mean but not the
			// covariance compared here.
			for (int k = 0; k < c.nc; k++)
				values.push_back(z(rng));
			write_dense(cf, (int) values.size(), 1, values);
			S = constrained(S, s.n, A);
		}
		program_result r = zarn({"-r", c.reorder, "-m", "QINV", qf, cf, "out.mat"});
		ASSERT_EQ(r.status, 0) << c.label << r.err;
		matrix_file m = read_matrix(path("out.mat"));
		ASSERT_TRUE(m.sparse) << c.label;
		EXPECT_EQ(m.nrow, s.n);
		EXPECT_EQ(m.ncol, s.n);
		// The output holds the n diagonal entries and both (i, j) and (j, i) for an edge, which is
		// what the neighbour lists add up to.
		size_t expected = s.n;
		for (auto &l : s.adj) expected += l.size();
		ASSERT_EQ(m.v.size(), expected) << c.label;
		// node by node: the diagonal, then the neighbours ascending
		size_t k = 0;
		// k runs through the triplets in file order, so this checks the order of the entries as
		// well as their values.
		for (int j = 0; j < s.n; j++) {
			std::vector<int> cols = {j};
			cols.insert(cols.end(), s.adj[j].begin(), s.adj[j].end());
			for (int col : cols) {
				EXPECT_EQ(m.i[k], j);
				EXPECT_EQ(m.j[k], col);
				EXPECT_NEAR(m.v[k], (double) dense::at(S, s.n, j, col), 1e-10) << c.label << " (" << j << "," << col << ")";
				k++;
			}
		}
		// Without edges the matrix is diagonal and its inverse is the plain reciprocals, which
		// allows a much tighter tolerance. Entry j of the output is then the diagonal of node j.
		if (c.p == 0.0) {
			for (int j = 0; j < s.n; j++) {
				EXPECT_NEAR(m.v[j], 1.0 / (double) dense::at(s.Q, s.n, j, j), 1e-14);
			}
		}
	}
}

// x[i] for the reordering remap (node -> position): L y = P b (or L^T), x = P^T y.
std::vector<long double> permuted_trisolve(const spd &s, const std::vector<int> &remap, const std::vector<long double> &b,
					   bool trans)
{
	int n = s.n;
	// QP is Q with rows and columns moved to their new positions. The factor L depends on that
	// order, so a solve with L alone has to use the same reordering as the program.
	dense::mat QP((size_t) n * n), L;
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++)
			dense::at(QP, n, remap[i], remap[j]) = dense::at(s.Q, n, i, j);
	EXPECT_TRUE(dense::cholesky(QP, n, L));
	std::vector<long double> bp(n), x(n);
	// The right-hand side goes in by position and the answer is read back by node, the two halves
	// of the permutation.
	for (int i = 0; i < n; i++) bp[remap[i]] = b[i];
	std::vector<long double> y = dense::trisolve(L, n, bp, trans);
	for (int i = 0; i < n; i++) x[i] = y[remap[i]];
	return x;
}

TEST_F(QModes, QsolveAndQreordering)
{
	spd s = make_spd(28, 0.15, 5);
	std::string qf = write_triplets(path("q.txt"), s, 0);
	const int nrhs = 3;
	std::mt19937 rng(9);
	std::normal_distribution<double> z;
	// Stored by columns, so right-hand side col starts at col * n, both here and in the solution
	// file.
	std::vector<double> B((size_t) s.n * nrhs);
	for (double &b : B) b = z(rng);
	write_dense(path("b.mat"), s.n, nrhs, B);

	const struct {
		// Mixed case on purpose: the program takes the method in any case, and the test lowers it
		// before choosing its own reference.
		const char *method;
		const char *reorder;
		const char *name;
		int id;
	} cases[] = {
		{"solve", "identity", "identity", 1}, {"FORWARD", "identity", "identity", 1}, {"Backward", "identity", "identity", 1},
		{"SOLVE", "amdc", "amdc", 9},	      {"forward", "amdc", "amdc", 9},	      {"backward", "metis", "metis", 3},
	};
	// The reordering is asked for first, from a graph file with the same pattern, and then used to
	// check the solve. This rests on both modes finding the same permutation for the same pattern
	// and -r.
	for (const auto &c : cases) {
		std::string gtext = std::to_string(s.n) + "\n";
		for (int i = 0; i < s.n; i++) {
			gtext += std::to_string(i) + " " + std::to_string(s.adj[i].size());
			for (int j : s.adj[i]) gtext += " " + std::to_string(j);
			gtext += "\n";
		}
		write_text(path("q.graph"), gtext);
		program_result ro = zarn({"-r", c.reorder, "-m", "qreordering", path("q.graph")});
		ASSERT_EQ(ro.status, 0) << ro.err;
		std::vector<std::string> l = lines_of(ro.out);
		// One line for the name, one for the number, then the new position of each node.
		ASSERT_EQ(l.size(), (size_t) s.n + 2);
		EXPECT_EQ(l[0], c.name);
		EXPECT_EQ(l[1], std::to_string(c.id));
		std::vector<int> remap(s.n);
		for (int i = 0; i < s.n; i++) remap[i] = std::stoi(l[i + 2]);
		std::vector<int> sorted = remap;
		std::sort(sorted.begin(), sorted.end());
		// Asserted because remap is used as an index into the dense matrices below; a value out of
		// range would write outside them.
		for (int i = 0; i < s.n; i++) ASSERT_EQ(sorted[i], i) << "a permutation";

		program_result r = zarn({"-r", c.reorder, "-m", "qsolve", qf, "x.mat", "b.mat", c.method});
		ASSERT_EQ(r.status, 0) << c.method << r.err;
		matrix_file x = read_matrix(path("x.mat"));
		ASSERT_FALSE(x.sparse);
		ASSERT_EQ(x.nrow, s.n);
		ASSERT_EQ(x.ncol, nrhs);
		std::string m = c.method;
		std::transform(m.begin(), m.end(), m.begin(), ::tolower);
		for (int col = 0; col < nrhs; col++) {
			std::vector<long double> b(B.begin() + (size_t) col * s.n, B.begin() + (size_t) (col + 1) * s.n);
			// A full solve does not depend on the reordering, so it is compared with Q itself.
			// Forward is the solve with L and backward the one with its transpose.
			std::vector<long double> want = (m == "solve" ? dense::solve(s.Q, s.n, b) :
							 permuted_trisolve(s, remap, b, m == "backward"));
			for (int i = 0; i < s.n; i++) {
				EXPECT_NEAR(x.v[(size_t) col * s.n + i], (double) want[i], 1e-10) << c.method << " " << c.reorder;
			}
		}
	}

	// the same reordering from the matrix file's own pattern
	std::string mf = dravlon::write_file(path("q.mat"), [&]() {
		std::vector<dravlon::entry> e;
		for (int i = 0; i < s.n; i++) {
			e.push_back({i, i, (double) dense::at(s.Q, s.n, i, i)});
			// Just the upper triangle is written, like the text triplets, and the pattern must
			// still come out the same as from the graph file, which lists each edge twice.
			for (int j : s.adj[i]) if (j > i) e.push_back({i, j, (double) dense::at(s.Q, s.n, i, j)});
		}
		return dravlon::sparse(s.n, s.n, e, 0, false, false);
	}());
	program_result a = zarn({"-r", "amdc", "-m", "qreordering", mf});
	program_result b = zarn({"-r", "amdc", "-m", "qreordering", path("q.graph")});
	EXPECT_EQ(a.status, 0) << a.err;
	EXPECT_EQ(a.out, b.out);
	// without -r the reordering is chosen by trial among the minimum-degree candidates
	program_result t = zarn({"-m", "qreordering", path("q.graph")});
	ASSERT_EQ(t.status, 0) << t.err;
	std::string chosen = lines_of(t.out)[0];
	EXPECT_TRUE(chosen == "amdc" || chosen == "amdbarc") << chosen;

	// The file q.mat written above is sparse, so it serves as the right-hand side that is of the
	// wrong kind.
	const struct {
		std::vector<std::string> args;
		const char *err;
	} refused[] = {
		{{"-m", "qsolve", qf, "x.mat", "b.mat", "inverse"}, "unknown method [inverse]"},
		{{"-m", "qsolve", qf, "x.mat", "q.mat", "solve"}, "must be a dense matrix"},
		{{"-m", "qsolve", qf, "x.mat", "missing.mat", "solve"}, "cannot read the matrix file"},
		{{"-m", "qinv", "missing.txt", "none", "out.mat"}, "cannot open the precision matrix file"},
	};
	for (const auto &c : refused) {
		program_result r = zarn(c.args);
		EXPECT_EQ(r.status, 1) << c.err;
		EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
	}
	// A readable dense file with 27 rows instead of 28: the message must name the number of rows
	// needed.
	write_dense(path("short.mat"), s.n - 1, 1, std::vector<double>(s.n - 1, 1.0));
	program_result r = zarn({"-m", "qsolve", qf, "x.mat", "short.mat", "solve"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("dense matrix of 28 rows"), std::string::npos) << r.err;
}

// log N(x; mu + Q^-1 b, Q^-1).
long double gaussian_logdens(const spd &s, const std::vector<long double> &x, const std::vector<long double> &mu,
			     const std::vector<long double> &b)
{
	int n = s.n;
	// m is Q^-1 b, the shift that the linear term adds to the mean, so r is the distance of x from
	// the full mean.
	std::vector<long double> m = dense::solve(s.Q, n, b), r(n);
	for (int i = 0; i < n; i++) r[i] = x[i] - mu[i] - m[i];
	long double q = 0;
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++)
			q += r[i] * dense::at(s.Q, n, i, j) * r[j];
	// Q is a precision matrix, so its log determinant enters with a plus sign and the quadratic
	// form uses Q directly.
	return -0.5L * n * logl(2.0L * M_PI) + 0.5L * dense::logdet(s.Q, n) - 0.5L * q;
}

TEST_F(QModes, QsampleLogDensityAndGeneratorState)
{
	spd s = make_spd(15, 0.25, 3);
	int n = s.n, ns = 4;
	std::string qf = write_triplets(path("q.txt"), s, 1);
	std::mt19937 rng(4);
	std::normal_distribution<double> z;
	std::vector<double> X((size_t) n * ns), mu(n), b(n);
	for (double &v : X) v = z(rng);
	for (double &v : mu) v = z(rng);
	for (double &v : b) v = z(rng);
	// The file has one column more than the samples asked for, filled with 0.5: 60 random values
	// and 15 extra ones. The run must take the first four columns and accept the fifth.
	write_dense(path("x.mat"), n, ns + 1, [&]() { auto y = X; y.resize((size_t) n * (ns + 1), 0.5); return y; }());
	write_dense(path("mu.mat"), n, 1, mu);
	write_dense(path("b.mat"), n, 1, b);

	const struct {
		const char *label;
		bool with_b, with_mu;
	} cases[] = {{"plain", false, false}, {"mean", false, true}, {"linear term and mean", true, true}};
	for (const auto &c : cases) {
		program_result r = zarn({"-m", "qsample", qf, "out.mat", std::to_string(ns), "rng.state", "x.mat",
					 c.with_b ? "b.mat" : "none", c.with_mu ? "mu.mat" : "none", "none"});
		ASSERT_EQ(r.status, 0) << r.err;
		matrix_file m = read_matrix(path("out.mat"));
		// A column of the output is one sample of n values followed by its log density, hence n +
		// 1 rows. With n = 15, sample k starts at element 16 k.
		ASSERT_EQ(m.nrow, n + 1);
		ASSERT_EQ(m.ncol, ns);
		std::vector<long double> muv(n, 0.0L), bv(n, 0.0L);
		if (c.with_mu) muv.assign(mu.begin(), mu.end());
		if (c.with_b) bv.assign(b.begin(), b.end());
		for (int k = 0; k < ns; k++) {
			std::vector<long double> x(X.begin() + (size_t) k * n, X.begin() + (size_t) (k + 1) * n);
			// Given samples are passed through untouched, so they are compared exactly; just the
			// density in the last row is computed.
			for (int i = 0; i < n; i++) EXPECT_EQ(m.v[(size_t) k * (n + 1) + i], (double) x[i]);
			EXPECT_NEAR(m.v[(size_t) k * (n + 1) + n], (double) gaussian_logdens(s, x, muv, bv), 1e-9) << c.label << k;
		}
	}

	// No samples: an (n + 1) x 0 matrix, and the generator state is still written.
	std::remove(path("fresh.state").c_str());
	program_result r = zarn({"-m", "qsample", qf, "none.mat", "0", "fresh.state", "none", "none", "none", "none"});
	ASSERT_EQ(r.status, 0) << r.err;
	matrix_file m = read_matrix(path("none.mat"));
	EXPECT_EQ(m.nrow, n + 1);
	EXPECT_EQ(m.ncol, 0);
	std::string state = read_text(path("fresh.state"));
	EXPECT_FALSE(state.empty());

	// A restored copy of the state file gives the same samples again; going on gives new ones.
	std::vector<std::string> draw = {"-m", "qsample", qf, "draw.mat", "3", "fresh.state", "none", "none", "none", "none"};
	// A run starts from the state in the file and writes back the advanced one, so the second,
	// identical command must differ from the first.
	ASSERT_EQ(zarn(draw).status, 0);
	std::string first = read_text(path("draw.mat"));
	ASSERT_EQ(zarn(draw).status, 0);
	EXPECT_NE(read_text(path("draw.mat")), first);
	// Putting the saved text back rewinds the generator, and the third run must repeat the first
	// byte for byte.
	write_text(path("fresh.state"), state);
	ASSERT_EQ(zarn(draw).status, 0);
	EXPECT_EQ(read_text(path("draw.mat")), first);

	write_text(path("bad.state"), "short");
	// The leading 2 announces two constraints, which on 15 nodes take 1 + 2 * 15 + 2 = 33 values,
	// but the file holds 4.
	write_dense(path("badconstr.mat"), 4, 1, {2.0, 1.0, 2.0, 3.0});
	const struct {
		std::vector<std::string> args;
		const char *err;
	} refused[] = {
		{{"-m", "qsample", qf, "o.mat", "-1", "s.state", "none", "none", "none", "none"}, "is negative"},
		{{"-m", "qsample", qf, "o.mat", "9", "s.state", "x.mat", "none", "none", "none"}, "at least 9 columns"},
		{{"-m", "qsample", qf, "o.mat", "1", "s.state", "none", "x.mat", "none", "none"}, "linear-term file"},
		{{"-m", "qsample", qf, "o.mat", "1", "bad.state", "none", "none", "none", "none"}, "holds 5 bytes"},
		{{"-m", "qsample", qf, "o.mat", "1", "s.state", "none", "none", "none", "badconstr.mat"}, "2 constraints on 15 nodes need 33"},
	};
	for (const auto &c : refused) {
		program_result rr = zarn(c.args);
		EXPECT_EQ(rr.status, 1) << c.err;
		EXPECT_NE(rr.err.find(c.err), std::string::npos) << rr.err;
	}
}

TEST_F(QModes, JorvPrintsOneSampleAndTheReordering)
{
	spd s = make_spd(12, 0.3, 8);
	std::string qf = write_triplets(path("q.txt"), s, 0);
	program_result a = zarn({"-r", "amd", "-m", "jorv", "-z", "17", qf});
	program_result b = zarn({"-r", "amd", "-m", "jorv", "-z", "17", qf});
	ASSERT_EQ(a.status, 0) << a.err;
	EXPECT_EQ(a.out, b.out) << "the same seed";
	std::vector<std::string> l = lines_of(a.out);
	// First n lines with the sample, then n lines with the reordering.
	ASSERT_EQ(l.size(), (size_t) 2 * s.n);
	std::vector<int> remap;
	for (int i = 0; i < s.n; i++) {
		// A point or an exponent tells a sample value from the integers of the second half.
		EXPECT_NE(l[i].find_first_of(".e"), std::string::npos) << l[i];
		EXPECT_TRUE(std::isfinite(std::stod(l[i])));
		remap.push_back(std::stoi(l[s.n + i]));
		// stoi would read 3 from a line such as 3.5, so the number is turned back into text and
		// compared with the whole line.
		EXPECT_EQ(l[s.n + i], std::to_string(remap.back()));
	}
	// Sorted, a permutation of the nodes must read 0, 1, ..., n - 1.
	std::sort(remap.begin(), remap.end());
	for (int i = 0; i < s.n; i++) EXPECT_EQ(remap[i], i);
}

// Component labels by breadth-first search, numbered in the order of their first node.
std::vector<int> bfs_components(const pattern &adj)
{
	int n = (int) adj.size(), next = 0;
	std::vector<int> label(n, -1);
	for (int s = 0; s < n; s++) {
		// A node that already has a label belongs to a component found from a lower-numbered node,
		// so new labels appear in the order of first nodes.
		if (label[s] >= 0) continue;
		std::queue<int> q;
		q.push(s);
		label[s] = next;
		while (!q.empty()) {
			int i = q.front();
			q.pop();
			// The label is set when a node enters the queue, not when it leaves, so a node with
			// several labelled neighbours is queued once.
			for (int j : adj[i])
				if (label[j] < 0) { label[j] = next; q.push(j); }
		}
		next++;
	}
	return label;
}

TEST_F(QModes, GraphLabelsTheComponents)
{
	// Mostly sparse graphs, so that several components are likely. In the case with p = 0 each of
	// the five nodes is a component of its own, labelled 0 to 4.
	const struct {
		int n;
		double p;
		unsigned seed;
	} cases[] = {{40, 0.03, 1}, {25, 0.08, 2}, {5, 0.0, 3}, {2, 1.0, 4}};
	for (const auto &c : cases) {
		std::mt19937 rng(c.seed);
		pattern adj = dense::random_pattern(c.n, c.p, rng);
		std::string text = std::to_string(c.n) + "\n";
		for (int i = c.n - 1; i >= 0; i--) {	// records in any order, 1-based
			text += std::to_string(i + 1) + " " + std::to_string(adj[i].size());
			for (int j : adj[i]) text += " " + std::to_string(j + 1);
			text += "\n";
		}
		write_text(path("g.txt"), text);
		program_result r = zarn({"-m", "graph", "g.txt"});
		ASSERT_EQ(r.status, 0) << r.err;
		std::vector<std::string> l = lines_of(r.out);
		ASSERT_GE(l.size(), (size_t) c.n);
		std::vector<int> want = bfs_components(adj);
		for (int i = 0; i < c.n; i++) {
			// The labels are the last n lines of the output, so they are counted from its end;
			// lines before them do not shift the check.
			EXPECT_EQ(l[l.size() - c.n + i], std::to_string(want[i])) << "node " << i;
		}
		// the graph part: n, then one record per node, 0-based
		EXPECT_EQ(std::stoi(l[0]), c.n);
		std::string rec;
		for (int i = 0; i < c.n; i++) {
			// Just the node and its number of neighbours are read from the record, which may be
			// followed by the neighbours themselves.
			std::stringstream ss(l[1 + i]);
			int node, count;
			ss >> node >> count;
			EXPECT_EQ(node, i);
			EXPECT_EQ(count, (int) adj[i].size());
		}
	}
}

} // namespace

namespace {

// The shipped example: the covariance of the random walk on its tridiagonal pattern.
TEST(QModesExample, ShippedPrecisionFile)
{
	// The example is located relative to this directory, so the variable must be set for the test
	// to run.
	const char *data = getenv("ZARN_TEST_DATA");
	ASSERT_NE(data, nullptr);
	std::string file = std::string(data) + "/../../examples/rw1-precision.txt", dir = make_temp_dir("example");
	const int n = 10;
	dense::mat Q((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		// The random walk's own matrix has rows that sum to 0 and is singular. Adding 0.1 to the
		// diagonal makes it invertible: 1.1 at the two ends, 2.1 in between.
		dense::at(Q, n, i, i) = (i == 0 || i == n - 1 ? 1.0L : 2.0L) + 0.1L;
		if (i + 1 < n) {
			dense::at(Q, n, i, i + 1) = dense::at(Q, n, i + 1, i) = -1.0L;
		}
	}
	dense::mat S = dense::inverse(Q, n);
	program_result r = run_program(ZARN_BIN, {"-m", "qinv", file, "none", "out.mat"}, dir);
	ASSERT_EQ(r.status, 0) << r.err;
	matrix_file m = read_matrix(dir + "/out.mat");
	// Ten diagonal entries and two for each of the nine neighbouring pairs: 10 + 18 = 28.
	ASSERT_EQ(m.v.size(), (size_t) 3 * n - 2);
	for (size_t k = 0; k < m.v.size(); k++) {
		EXPECT_NEAR(m.v[k], (double) dense::at(S, n, m.i[k], m.j[k]), 1e-12);
		EXPECT_LE(abs(m.i[k] - m.j[k]), 1);
	}
}

// ---------------------------------------------------------------------------
// Hostile input: generator-state files that broke the sampling mode under fuzzing.

// A state file of the right length but with an index outside the generator's
// words made it read far outside them (a crash); words beyond 32 bits or the
// all-zero state are states the generator cannot be in either (the latter
// gives zeros for ever). Each is refused with status 1, naming the file.
TEST_F(QModes, QsampleRefusesImpossibleGeneratorStates)
{
	// A small positive definite matrix, as the subject here is the state file and not the
	// sampling. Asking for 0 samples is a quick way to have the program write a valid state to
	// alter below.
	std::string qf = write_text(path("q.txt"), "0 0 2\n0 1 -1\n1 1 2\n");
	ASSERT_EQ(zarn({"-m", "qsample", qf, "o.mat", "0", "good.state", "none", "none", "none", "none"}).status, 0);
	std::string good = read_text(path("good.state"));
	// The file is the generator's memory as it stands: 624 words of type unsigned long, then two
	// ints. With 8-byte longs that is 4992 + 8 = 5000 bytes.
	ASSERT_EQ(good.size(), 624 * sizeof(unsigned long) + 2 * sizeof(int));

	auto with_index = [&](int mti) {
		std::string st = good;
		// The index is the first int after the words; the bytes around it stay those of the valid
		// state.
		memcpy(&st[624 * sizeof(unsigned long)], &mti, sizeof(int));
		return st;
	};
	auto with_words = [&](unsigned long first, unsigned long rest) {
		// Index 624 means that all words have been used, which is itself a valid position, so the
		// verdict depends on the words alone.
		std::string st = with_index(624);
		for (int k = 0; k < 624; k++) {
			unsigned long w = (k == 0 ? first : rest);
			memcpy(&st[k * sizeof(unsigned long)], &w, sizeof(w));
		}
		return st;
	};
	std::string wide = good;
	// The smallest value that no longer fits 32 bits. It needs an unsigned long of 64 bits, in
	// which the generator's 32-bit words leave the upper half zero.
	unsigned long big = 1UL << 32;
	memcpy(&wide[5 * sizeof(unsigned long)], &big, sizeof(big));

	const struct {
		const char *label;
		std::string state;
		// Of the first word the generator uses just the top bit. 0x7fffffff with zeros after it
		// therefore amounts to the all-zero state and is refused, while 0x80000000 is a state it
		// can run from.
		bool accepted;
	} cases[] = {
		{"index far below the words", with_index(-100000000), false},
		{"index -1", with_index(-1), false},
		{"index past the words", with_index(625), false},
		{"a word of 33 bits", wide, false},
		{"all zero", with_words(0, 0), false},
		{"only the low bits of the first word", with_words(0x7fffffffUL, 0), false},
		{"all words used", with_index(624), true},
		{"only the top bit of the first word", with_words(0x80000000UL, 0), true},
	};
	for (const auto &c : cases) {
		// Written anew for every case, because an accepted run replaces the file with the advanced
		// state.
		write_text(path("s.state"), c.state);
		program_result r = zarn({"-m", "qsample", qf, "o.mat", "2", "s.state", "none", "none", "none", "none"});
		if (c.accepted) {
			EXPECT_EQ(r.status, 0) << c.label << r.err;
			EXPECT_EQ(read_matrix(path("o.mat")).ncol, 2) << c.label;
		} else {
			EXPECT_EQ(r.status, 1) << c.label;
			EXPECT_NE(r.err.find("the generator-state file [s.state] does not hold a state"),
				  std::string::npos)
				<< c.label << r.err;
		}
	}
}

} // namespace
