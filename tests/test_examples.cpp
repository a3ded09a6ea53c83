// The shipped example with every hyperparameter fixed (examples/gaussian-rw1),
// run through zarn as a user runs it: every latent mean and sd against the
// dense Gaussian posterior of its random effects, the log marginal likelihood
// against the dense Gaussian density of the data, and the same numbers for one
// and for four threads.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dense.h"
#include "run-program.h"

namespace {

typedef long double ld;
namespace fs = std::filesystem;

std::string example_dir(const std::string &name)
{
	const char *data = getenv("ZARN_TEST_DATA");
	return std::string(data ? data : "tests/data") + "/../../examples/" + name;
}

// Column col of a whitespace-separated text file, one value per line.
std::vector<ld> column(const std::string &path, int col)
{
	std::ifstream in(path);
	EXPECT_TRUE(in.good()) << path;
	std::vector<ld> v;
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream s(line);
		ld x = 0.0L;
		for (int c = 0; c <= col && (s >> x); c++) {
		}
		if (!line.empty()) {
			v.push_back(x);
		}
	}
	return v;
}

// section|key (lower case) -> value of a model file; enough for the example's own.
std::map<std::string, std::string> ini_values(const std::string &path)
{
	std::ifstream in(path);
	std::map<std::string, std::string> kv;
	std::string line, sec;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#') {
			continue;
		}
		if (line[0] == '[') {
			sec = line.substr(1, line.find(']') - 1);
			continue;
		}
		size_t eq = line.find('=');
		if (eq == std::string::npos) {
			continue;
		}
		std::string k = line.substr(0, eq), v = line.substr(eq + 1);
		k.erase(k.find_last_not_of(" \t") + 1);
		v.erase(0, v.find_first_not_of(" \t"));
		kv[sec + "|" + k] = v;
	}
	return kv;
}

// The example: y_i = off_i + eta_i + e_i, eta_i = walk[w_i] + unit[u_i] + b0 + v_i,
// e_i ~ N(0, 1/tau_y), v_i ~ N(0, 1/kappa); walk a first-order random walk of
// precision tau_w summing to zero, unit IID of precision tau_u, b0 ~ N(0, 1/p0).
// The random effects f = (walk, unit, b0) see the data through y - off = A f + r,
// r ~ N(0, s2 I) with s2 = 1/kappa + 1/tau_y.
struct example {
	int n, nw, nu;
	std::vector<ld> y, off;
	std::vector<int> w, u;
	ld kappa, tau_y, tau_w, tau_u, p0;

	explicit example(const std::string &dir)
	{
		std::map<std::string, std::string> kv = ini_values(dir + "/model.ini");
		kappa = expl(std::stold(kv.at("predictor|initial")));
		tau_y = expl(std::stold(kv.at("observations|initial")));
		tau_w = expl(std::stold(kv.at("walk|initial")));
		tau_u = expl(std::stold(kv.at("unit|initial")));
		p0 = std::stold(kv.at("intercept|precision"));
		n = std::stoi(kv.at("predictor|n"));
		nw = std::stoi(kv.at("walk|n"));
		nu = std::stoi(kv.at("unit|n"));
		y = column(dir + "/y.txt", 2);
		off = column(dir + "/offset.txt", 1);
		for (ld v : column(dir + "/walk-index.txt", 1)) {
			w.push_back((int) v);
		}
		for (ld v : column(dir + "/iid-index.txt", 1)) {
			u.push_back((int) v);
		}
		EXPECT_EQ((int) y.size(), n);
		EXPECT_EQ((int) off.size(), n);
		EXPECT_EQ((int) w.size(), n);
		EXPECT_EQ((int) u.size(), n);
		// The intercept's covariate is 1 everywhere: the model above assumes it.
		for (ld v : column(dir + "/intercept.txt", 1)) {
			EXPECT_EQ(v, 1.0L);
		}
	}

	int nf() const { return nw + nu + 1; }
	ld s2() const { return 1.0L / kappa + 1.0L / tau_y; }

	std::vector<int> row(int i) const { return {w[i], nw + u[i], nw + nu}; }

	// The walk's structure matrix R (the path Laplacian) plus J = 11^T / nw;
	// 1 is the null vector of R and of eigenvalue 1 in J.
	dense::mat walk_rj() const
	{
		dense::mat R((size_t) nw * nw, 1.0L / nw);
		for (int k = 0; k + 1 < nw; k++) {
			dense::at(R, nw, k, k) += 1.0L;
			dense::at(R, nw, k + 1, k + 1) += 1.0L;
			dense::at(R, nw, k, k + 1) -= 1.0L;
			dense::at(R, nw, k + 1, k) -= 1.0L;
		}
		return R;
	}

	// Prior covariance of f under the sum-to-zero constraint of the walk: the
	// pseudo-inverse of the walk's precision tau_w R, ((R + J)^-1 - J) / tau_w.
	dense::mat prior_cov() const
	{
		int m = nf();
		dense::mat S((size_t) m * m, 0.0L);
		dense::mat Ri = dense::inverse(walk_rj(), nw);
		for (int a = 0; a < nw; a++) {
			for (int b = 0; b < nw; b++) {
				dense::at(S, m, a, b) = (dense::at(Ri, nw, a, b) - 1.0L / nw) / tau_w;
			}
		}
		for (int k = 0; k < nu; k++) {
			dense::at(S, m, nw + k, nw + k) = 1.0L / tau_u;
		}
		dense::at(S, m, m - 1, m - 1) = 1.0L / p0;
		return S;
	}

	// Covariance of the data, A S A^T + s2 I.
	dense::mat data_cov() const
	{
		dense::mat S = prior_cov(), C((size_t) n * n, 0.0L);
		int m = nf();
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				ld c = (i == j ? s2() : 0.0L);
				for (int a : row(i)) {
					for (int b : row(j)) {
						c += dense::at(S, m, a, b);
					}
				}
				dense::at(C, n, i, j) = c;
			}
		}
		return C;
	}

	// Posterior mean and covariance of f by Gaussian conditioning on the data:
	// m = S A^T C^-1 (y - off), V = S - S A^T C^-1 A S.
	void posterior_f(std::vector<ld> &mean, dense::mat &V) const
	{
		int m = nf();
		dense::mat S = prior_cov(), C = data_cov();
		dense::mat SAt((size_t) m * n, 0.0L);	// m x n
		for (int a = 0; a < m; a++) {
			for (int i = 0; i < n; i++) {
				ld s = 0.0L;
				for (int b : row(i)) {
					s += dense::at(S, m, a, b);
				}
				SAt[(size_t) a + (size_t) i * m] = s;
			}
		}
		dense::mat Ci = dense::inverse(C, n);
		std::vector<ld> r(n);
		for (int i = 0; i < n; i++) {
			r[i] = y[i] - off[i];
		}
		std::vector<ld> z(n, 0.0L);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				z[i] += dense::at(Ci, n, i, j) * r[j];
			}
		}
		mean.assign(m, 0.0L);
		V = S;
		for (int a = 0; a < m; a++) {
			for (int i = 0; i < n; i++) {
				mean[a] += SAt[(size_t) a + (size_t) i * m] * z[i];
			}
		}
		for (int a = 0; a < m; a++) {
			for (int b = 0; b < m; b++) {
				ld s = 0.0L;
				for (int i = 0; i < n; i++) {
					for (int j = 0; j < n; j++) {
						s += SAt[(size_t) a + (size_t) i * m] * dense::at(Ci, n, i, j) *
						     SAt[(size_t) b + (size_t) j * m];
					}
				}
				dense::at(V, m, a, b) -= s;
			}
		}
	}

	// Predictor node i: eta_i = off_i + a_i f + v_i; given y_i - off_i - a_i f
	// the noise v_i has mean g (y_i - off_i - a_i f), g = tau_y / (kappa + tau_y),
	// and variance 1 / (kappa + tau_y).
	void predictor(const std::vector<ld> &mf, const dense::mat &V, std::vector<ld> &mean, std::vector<ld> &sd) const
	{
		int m = nf();
		ld g = tau_y / (kappa + tau_y);
		mean.assign(n, 0.0L);
		sd.assign(n, 0.0L);
		for (int i = 0; i < n; i++) {
			ld am = 0.0L, aVa = 0.0L;
			for (int a : row(i)) {
				am += mf[a];
				for (int b : row(i)) {
					aVa += dense::at(V, m, a, b);
				}
			}
			mean[i] = off[i] + (1.0L - g) * am + g * (y[i] - off[i]);
			sd[i] = sqrtl((1.0L - g) * (1.0L - g) * aVa + 1.0L / (kappa + tau_y));
		}
	}

	// log N(y; off, C), less half the log pseudo-determinant det(R + J) of the
	// walk's structure matrix: an intrinsic model's density is normalised by
	// the power of its precision parameter alone.
	ld log_mlik() const
	{
		dense::mat C = data_cov(), L;
		EXPECT_TRUE(dense::cholesky(C, n, L));
		std::vector<ld> r(n);
		ld log_diag = 0.0L, quad = 0.0L;
		for (int i = 0; i < n; i++) {
			r[i] = y[i] - off[i];
			log_diag += logl(dense::at(L, n, i, i));
		}
		for (ld v : dense::trisolve(L, n, r, false)) {
			quad += v * v;
		}
		return -0.5L * quad - log_diag - 0.5L * n * logl(2.0L * M_PIl) - 0.5L * dense::logdet(walk_rj(), nw);
	}
};

// Copies an example folder to a fresh directory (its results must not land in the tree).
std::string copy_example(const std::string &name)
{
	std::string dir = make_temp_dir("example-" + name);
	for (const fs::directory_entry &e : fs::directory_iterator(example_dir(name))) {
		if (e.is_regular_file()) {
			fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
		}
	}
	return dir;
}

void expect_summary(const std::string &file, const std::vector<ld> &mean, const std::vector<ld> &sd, int first,
		    int count)
{
	std::vector<double> v = read_doubles(file);
	ASSERT_EQ(v.size(), (size_t) 3 * count) << file;
	for (int i = 0; i < count; i++) {
		ld m = mean[first + i], s = sd[first + i];
		EXPECT_NEAR(v[3 * i + 1], (double) m, 1e-8 * (double) fmaxl(fabsl(m), s)) << file << " node " << i;
		EXPECT_NEAR(v[3 * i + 2], (double) s, 1e-8 * (double) s) << file << " node " << i;
	}
}

TEST(Examples, FixedGaussianExampleIsTheExactPosterior)
{
	std::string src = example_dir("gaussian-rw1");
	example ex(src);
	std::vector<ld> mf, pm, psd;
	dense::mat V;
	ex.posterior_f(mf, V);
	ex.predictor(mf, V, pm, psd);
	std::vector<ld> fsd(ex.nf());
	for (int a = 0; a < ex.nf(); a++) {
		fsd[a] = sqrtl(dense::at(V, ex.nf(), a, a));
	}

	std::map<std::string, std::vector<double>> first;
	for (const char *threads : {"1", "4"}) {
		SCOPED_TRACE(std::string("threads ") + threads);
		std::string dir = copy_example("gaussian-rw1");
		program_result r = run_program(ZARN_BIN, {"-b", "-s", "-t", threads, "model.ini"}, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		std::string res = dir + "/results/";
		EXPECT_EQ(read_text(res + ".ok"), "1");
		expect_summary(res + "predictor/summary.dat", pm, psd, 0, ex.n);
		expect_summary(res + "walk/summary.dat", mf, fsd, 0, ex.nw);
		expect_summary(res + "unit/summary.dat", mf, fsd, ex.nw, ex.nu);
		expect_summary(res + "intercept/summary.dat", mf, fsd, ex.nw + ex.nu, 1);

		std::vector<double> ml = read_doubles(res + "marginal-likelihood/marginal-likelihood.dat");
		ASSERT_EQ(ml.size(), 2u);
		double want = (double) ex.log_mlik();
		EXPECT_NEAR(ml[0], want, 1e-6 * fabs(want));
		EXPECT_NEAR(ml[1], want, 1e-6 * fabs(want));

		// Every number of the folder's result files, one thread against four.
		for (const char *f : {"predictor/summary.dat", "predictor/quantiles.dat", "walk/summary.dat",
				      "walk/quantiles.dat", "unit/summary.dat", "intercept/quantiles.dat",
				      "marginal-likelihood/marginal-likelihood.dat", "predictor-user-scale/summary.dat"}) {
			std::vector<double> v = read_doubles(res + f);
			EXPECT_FALSE(v.empty()) << f;
			if (first.count(f) == 0) {
				first[f] = v;
				continue;
			}
			ASSERT_EQ(v.size(), first[f].size()) << f;
			for (size_t k = 0; k < v.size(); k++) {
				EXPECT_NEAR(v[k], first[f][k], 1e-12 * fmax(1.0, fabs(first[f][k]))) << f << " " << k;
			}
		}
	}
}

// The example with one linear combination (examples/lincomb): its mean and sd
// against w^T m and sqrt(w^T V w) of the dense posterior, w the weights of the
// example's text table (block, 1-based position, weight), for one and four threads.
TEST(Examples, LinearCombinationIsTheDenseCombination)
{
	std::string src = example_dir("lincomb");
	example ex(src);
	std::vector<ld> mf;
	dense::mat V;
	ex.posterior_f(mf, V);

	std::map<std::string, int> first = {{"walk", 0}, {"unit", ex.nw}, {"intercept", ex.nw + ex.nu}};
	std::vector<ld> w(ex.nf(), 0.0L);
	std::ifstream in(src + "/weights.txt");
	ASSERT_TRUE(in.good());
	int pairs = 0;
	for (std::string line; std::getline(in, line);) {
		std::istringstream s(line.substr(0, line.find('#')));
		std::string block;
		int pos = 0;
		ld weight = 0.0L;
		if (s >> block >> pos >> weight) {
			ASSERT_EQ(first.count(block), 1u) << block;
			w[first[block] + pos - 1] += weight;
			pairs++;
		}
	}
	ASSERT_GE(pairs, 2);
	ld mean = 0.0L, var = 0.0L;
	for (int a = 0; a < ex.nf(); a++) {
		mean += w[a] * mf[a];
		for (int b = 0; b < ex.nf(); b++) {
			var += w[a] * dense::at(V, ex.nf(), a, b) * w[b];
		}
	}
	for (const char *threads : {"1", "4"}) {
		SCOPED_TRACE(std::string("threads ") + threads);
		std::string dir = copy_example("lincomb");
		program_result r = run_program(ZARN_BIN, {"-b", "-s", "-t", threads, "model.ini"}, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		std::string res = dir + "/results/lincombs.derived.all/";
		EXPECT_EQ(read_text(res + "NAMES"), "contrast\n");
		std::vector<double> v = read_doubles(res + "summary.dat");
		ASSERT_EQ(v.size(), 3u);
		EXPECT_NEAR(v[1], (double) mean, 1e-6 * fabs((double) mean));
		EXPECT_NEAR(v[2], (double) sqrtl(var), 1e-6 * (double) sqrtl(var));
	}
}

// relative path -> contents of every file of a results folder.
std::map<std::string, std::string> folder_files(const std::string &res)
{
	std::map<std::string, std::string> files;
	for (const fs::directory_entry &e : fs::recursive_directory_iterator(res)) {
		if (e.is_regular_file()) {
			files[fs::relative(e.path(), res).string()] = read_text(e.path().string());
		}
	}
	return files;
}

// Examples with hyperparameters, one thread against four. Empirical Bayes
// evaluates the latent field once, at the mode, and its results do not
// depend on the thread count at all. Under the central composite design every
// configuration's latent mode search starts from the mode that its store
// last held: with one thread the previous design point's, with several the
// mode left in the worker's copy. The latent marginals then differ at the
// level of the search's convergence, and by nothing more.
TEST(Examples, ThreadCountAndResults)
{
	const struct {
		const char *name, *strategy;
		double tol;			       // in posterior sds; 0: byte for byte
	} cases[] = {
		{ "gaussian-local-level", "eb", 0.0 },
		{ "binomial-iid", "eb", 0.0 },
		{ "gaussian-local-level", "ccd", 1e-5 },
		{ "binomial-iid", "ccd", 1e-4 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " " + c.strategy);
		std::map<std::string, std::string> first;
		for (const char *threads : {"1", "4"}) {
			std::string dir = copy_example(c.name);
			std::string model = read_text(dir + "/model.ini");
			write_text(dir + "/model.ini",
				   model + "\n[engine]\ntype = zarn\nint.strategy = " + c.strategy + "\n");
			program_result r = run_program(ZARN_BIN, {"-b", "-s", "-t", threads, "model.ini"}, dir);
			ASSERT_EQ(r.status, 0) << r.err;
			std::map<std::string, std::string> files = folder_files(dir + "/results");
			ASSERT_EQ(files.count(".ok"), 1u);
			if (first.empty()) {
				first = files;
				continue;
			}
			ASSERT_EQ(files.size(), first.size());
			for (const auto &f : first) {
				ASSERT_EQ(files.count(f.first), 1u) << f.first;
				const std::string &other = files[f.first];
				if (c.tol == 0.0) {
					EXPECT_TRUE(other == f.second) << f.first;
					continue;
				}
				EXPECT_EQ(other.size(), f.second.size()) << f.first;
				if (fs::path(f.first).filename() != "summary.dat" || other.size() != f.second.size()) {
					continue;
				}
				// (index, mean, sd) per node.
				std::vector<double> a(f.second.size() / 8), b(a.size());
				memcpy(a.data(), f.second.data(), a.size() * 8);
				memcpy(b.data(), other.data(), b.size() * 8);
				for (size_t k = 0; k + 2 < a.size(); k += 3) {
					EXPECT_EQ(a[k], b[k]) << f.first;
					EXPECT_NEAR(a[k + 1], b[k + 1], c.tol * a[k + 2]) << f.first << " node " << a[k];
					EXPECT_NEAR(a[k + 2], b[k + 2], c.tol * a[k + 2]) << f.first << " node " << a[k];
				}
			}
		}
	}
}

} // namespace
