// Whole-program runs on bad data and bad run settings: each is refused with
// status 1 (never a signal), a message that names the file, and no ".ok"; a
// COVARIATES file with rows outside the component still fits and says how many
// rows went unused; linear combinations do not change the log marginal
// likelihood, which is checked against its closed form.
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "run-program.h"

namespace {

// y_i = eta_i with noise precision tau_y = 1, eta_i = u_i with noise precision
// kappa = e^9, u IID with precision 1: every hyperparameter fixed.
const double Y[] = { 0.5, -0.3, 1.2, 0.1, -0.8, 0.6 };
const int NY = 6;

std::string data_text(void)
{
	std::string d;
	for (int i = 0; i < NY; i++) {
		d += std::to_string(i) + " 1 " + std::to_string(Y[i]) + "\n";
	}
	return d;
}

std::string covariates_text(int base)
{
	std::string c;
	for (int i = 0; i < NY; i++) {
		c += std::to_string(i) + " " + std::to_string(i + base) + "\n";
	}
	return c;
}

// The model file with data file data and covariates file cov; more is appended.
std::string model_text(const std::string &data, const std::string &cov, const std::string &more = "")
{
	return "[problem]\ntype = problem\ndir = res\nmlik = 1\n"
	       "[predictor]\ntype = predictor\nn = " + std::to_string(NY) + "\nfixed = 1\ninitial = 9\n"
	       "[obs]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfilename = " + data +
	       "\nfixed = 1\ninitial = 0\n"
	       "[u]\ntype = ffield\nmodel = iid\nn = " + std::to_string(NY) + "\ncovariates = " + cov +
	       "\nfixed = 1\ninitial = 0\n" + more;
}

// The good files and a model that names data file data; returns the model's name.
std::string setup(const std::string &dir, const std::string &data = "d.txt", const std::string &cov = "c.txt")
{
	write_text(dir + "/d.txt", data_text());
	write_text(dir + "/c.txt", covariates_text(0));
	return write_text(dir + "/model.ini", model_text(data, cov)).substr(dir.size() + 1);
}

// The data as a gzip file cut to half its length.
void write_cut_gzip(const std::string &path)
{
	std::string text;
	for (int k = 0; k < 20; k++) {
		text += data_text();
	}
	gzFile g = gzopen(path.c_str(), "wb");
	ASSERT_NE(g, nullptr);
	ASSERT_EQ(gzwrite(g, text.data(), (unsigned) text.size()), (int) text.size());
	ASSERT_EQ(gzclose(g), Z_OK);
	std::string whole = read_text(path);
	write_text(path, whole.substr(0, whole.size() / 2));
}

// A sparse mesh-tool matrix file of one entry whose header says 2^31 - 1 rows and columns.
void write_huge_matrix(const std::string &path)
{
	const int32_t big = INT32_MAX;
	const int32_t head[] = { 8, 0, 1, big, big, 1, 1, 0, 0, 0, 0 };
	const double value = 2.0;
	std::string bytes((const char *) head, sizeof(head));
	bytes.append((const char *) &value, sizeof(value));
	write_text(path, bytes);
}

struct bad_case {
	const char *label;
	// Makes the files in dir; returns the arguments of the run.
	std::function<std::vector<std::string>(const std::string &dir)> setup;
	int status;
	std::vector<const char *> err_has;
	bool out_empty;
};

TEST(ZarnBadData, EachBadInputIsRefusedWithStatusOneAndNamed)
{
	const bad_case cases[] = {
		{"gzip data file cut short",
		 [](const std::string &dir) {
			 write_cut_gzip(dir + "/d.gz");
			 return std::vector<std::string>{ "-s", setup(dir, "d.gz") };
		 },
		 1, { "cannot read file [d.gz]" }, false},
		{"directory named as FILENAME",
		 [](const std::string &dir) {
			 mkdir((dir + "/dd").c_str(), 0700);
			 return std::vector<std::string>{ "-s", setup(dir, "dd") };
		 },
		 1, { "section [obs] key [filename]", "[dd] is not a regular file" }, false},
		{"header line at the top of the data file",
		 [](const std::string &dir) {
			 write_text(dir + "/h.txt", "idx weight y\n" + data_text());
			 return std::vector<std::string>{ "-s", setup(dir, "h.txt") };
		 },
		 1, { "file [h.txt]: line 1 begins with [idx], which is not a number" }, false},
		{"/dev/zero as the data file",
		 [](const std::string &dir) { return std::vector<std::string>{ "-s", setup(dir, "/dev/zero") }; },
		 1, { "section [obs] key [filename]", "[/dev/zero] is not a regular file" }, false},
		{"FIFO as the data file",
		 [](const std::string &dir) {
			 mkfifo((dir + "/fifo").c_str(), 0600);
			 return std::vector<std::string>{ "-s", setup(dir, "fifo") };
		 },
		 1, { "[fifo] is not a regular file" }, false},
		{"FIFO as the model file",
		 [](const std::string &dir) {
			 mkfifo((dir + "/model.fifo").c_str(), 0600);
			 return std::vector<std::string>{ "-s", "model.fifo" };
		 },
		 1, { "model file [model.fifo] is not a regular file" }, false},
		{"predictor of 2e9 elements",
		 [](const std::string &dir) {
			 std::string model = setup(dir), text = read_text(dir + "/" + model);
			 const std::string n = "type = predictor\nn = " + std::to_string(NY) + "\n";
			 text.replace(text.find(n), n.size(), "type = predictor\nn = 2000000000\n");
			 write_text(dir + "/" + model, text);
			 return std::vector<std::string>{ "-s", model };
		 },
		 1, { "section [predictor]: N + M = 2000000000 needs 128 GB at least, more than the" }, false},
		// Refused at once by the matrix reader; its report ends the run with
		// status 1.
		{"matrix file of 2^31 - 1 rows and columns in QINV mode",
		 [](const std::string &dir) {
			 write_huge_matrix(dir + "/big.mat");
			 return std::vector<std::string>{ "-m", "qinv", "big.mat", "none", "out.mat" };
		 },
		 1, { "Sparse matrix in file [big.mat] is 2147483647 by 2147483647", "are refused" }, false},
		{"1-based COVARIATES file: fits, one row unused",
		 [](const std::string &dir) {
			 std::string model = setup(dir, "d.txt", "c1.txt");
			 write_text(dir + "/c1.txt", covariates_text(1));
			 return std::vector<std::string>{ "-s", model };
		 },
		 0, { "section [u]: 1 rows of COVARIATES file [c1.txt] name a node outside [0, 6) and are unused" }, true},
		{"-t 100000: clamped, fits",
		 [](const std::string &dir) { return std::vector<std::string>{ "-s", "-t", "100000", setup(dir) }; },
		 0, { "MAX_THREADS = 100000 (argument to '-t') is more than the" }, true},
		{"-s: nothing on standard output",
		 [](const std::string &dir) { return std::vector<std::string>{ "-s", setup(dir) }; }, 0, {}, true},
	};
	for (const bad_case &c : cases) {
		SCOPED_TRACE(c.label);
		std::string dir = make_temp_dir("bad-data");
		std::vector<std::string> args = c.setup(dir);
		program_result r = run_program(ZARN_BIN, args, dir, 120);
		EXPECT_EQ(r.status, c.status) << r.err;
		for (const char *text : c.err_has) {
			EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
		}
		if (c.out_empty) {
			EXPECT_EQ(r.out, "");
		}
		bool ok = (access((dir + "/res/.ok").c_str(), F_OK) == 0);
		EXPECT_EQ(ok, c.status == 0);
		if (ok) {
			EXPECT_EQ(read_text(dir + "/res/.ok"), "1");
		}
		EXPECT_NE(access((dir + "/res/.ok.part").c_str(), F_OK), 0) << "no temporary marker left";
	}
}

// A LINCOMB file of one block "u" with the weights at 1-based positions.
void write_lincomb(const std::string &path, const std::vector<int32_t> &pos, const std::vector<double> &w)
{
	std::string b;
	auto put = [&b](const void *p, size_t n) { b.append((const char *) p, n); };
	const int32_t nblocks = 1, len = 1, npairs = (int32_t) pos.size();
	put(&nblocks, 4);
	put(&len, 4);
	put("u", 2);
	put(&npairs, 4);
	put(pos.data(), 4 * pos.size());
	put(w.data(), 8 * w.size());
	write_text(path, b);
}

// The combinations are either derived or nodes tied to the field; neither may
// change the log marginal likelihood of the data, whose closed form is a sum
// of independent N(0, 1 + 1/kappa + 1) densities.
TEST(ZarnBadData, LinearCombinationsLeaveTheMarginalLikelihoodAlone)
{
	const std::string one = "[lc1]\ntype = lincomb\nlincomb.order = 1\nfilename = lc1.bin\n";
	const std::string two = one + "[lc2]\ntype = lincomb\nlincomb.order = 2\nfilename = lc2.bin\nprecision = 1e5\n";
	const std::string nodes = "[engine]\ntype = zarn\nlincomb.derived.only = 0\n";
	const struct {
		const char *label;
		std::string more;
	} cases[] = {
		{"no combination", ""},
		{"one combination, no ZARN section", one},
		{"two combinations as nodes", two + nodes},
		{"two combinations, derived only", two + "[engine]\ntype = zarn\nlincomb.derived.only = 1\n"},
	};

	double v = 1.0 + exp(-9.0) + 1.0, want = 0.0;
	for (int i = 0; i < NY; i++) {
		want += -0.5 * Y[i] * Y[i] / v - 0.5 * log(2.0 * M_PI * v);
	}
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		std::string dir = make_temp_dir("bad-data-lc");
		setup(dir);
		write_lincomb(dir + "/lc1.bin", { 2, 3 }, { 1.0, -1.0 });
		write_lincomb(dir + "/lc2.bin", { 1, 4, 6 }, { 0.5, 0.25, 2.0 });
		write_text(dir + "/model.ini", model_text("d.txt", "c.txt", c.more));
		program_result r = run_program(ZARN_BIN, { "-s", "-b", "model.ini" }, dir, 120);
		ASSERT_EQ(r.status, 0) << r.err;
		std::vector<double> m = read_doubles(dir + "/res/marginal-likelihood/marginal-likelihood.dat");
		ASSERT_EQ(m.size(), 2u);
		EXPECT_NEAR(m[0], want, 1e-6 * fabs(want));
		EXPECT_NEAR(m[1], want, 1e-6 * fabs(want));
	}
}

} // namespace
