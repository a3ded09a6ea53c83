// The self-test mode run as a process with one and with four threads: its three
// printed Riemann sums against the test's own serial sums over the same grid.
#include <math.h>
#include <string.h>
#include <stdio.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run-program.h"
#include "zarn-priors.h"

// The grid of one further coordinate: from -4.001 by repeated addition of 0.01
// while below 4.0.
static std::vector<double> inner_grid(void)
{
	std::vector<double> b;
	for (double y = -4.001; y < 4.0; y += 0.01) {
		b.push_back(y);
	}
	return b;
}

// The sum of exp(priorfunc_pc_ar) over the grid of dimension p (1, 2 or 3) at
// the outer coordinate a and the further coordinates b. The density is
// symmetric in its arguments, so for p = 3 the pairs (b_j, b_k) and (b_k, b_j)
// are counted together; the two terms differ by rounding only.
static double row_sum(double a, const std::vector<double> &b, double *param, int p)
{
	double x[3] = {a, 0.0, 0.0}, sum = 0.0;
	if (p == 1) {
		return exp(priorfunc_pc_ar(x, param));
	}
	for (size_t j = 0; j < b.size(); j++) {
		x[1] = b[j];
		if (p == 2) {
			sum += exp(priorfunc_pc_ar(x, param));
			continue;
		}
		x[2] = b[j];
		sum += exp(priorfunc_pc_ar(x, param));
		for (size_t k = j + 1; k < b.size(); k++) {
			x[2] = b[k];
			sum += 2.0 * exp(priorfunc_pc_ar(x, param));
		}
	}
	return sum;
}

// The Riemann sum over 801 outer points -4.001 + i 0.01, added serially in the
// order of i, times 0.01^p. The rows are formed by a few worker threads; their
// values do not depend on which thread forms them.
static double serial_sum(double lambda, int p, const std::vector<double> &b)
{
	double param[2] = {lambda, (double) p};
	std::vector<double> rows(801);
	const int nworkers = 4;
	std::vector<std::thread> workers;
	for (int t = 0; t < nworkers; t++) {
		workers.emplace_back([&, t]() {
			for (int i = t; i < 801; i += nworkers) {
				rows[i] = row_sum(-4.001 + i * 0.01, b, param, p);
			}
		});
	}
	for (std::thread &w : workers) {
		w.join();
	}
	double sum = 0.0;
	for (int i = 0; i < 801; i++) {
		sum += rows[i];
	}
	return sum * pow(0.01, p);
}

struct check {
	int line;
	double lambda;
	int p;
};

static const check checks[] = {
	{26844, 2.123, 1},
	{26860, 2.123, 2},
	{26878, 3.123, 3},
};

// The value printed on the line of check c at row k of out, or NAN when the row
// does not have the expected form.
static double printed_sum(const std::string &out, int k, const check &c)
{
	std::istringstream in(out);
	std::string row;
	for (int j = 0; j <= k; j++) {
		if (!std::getline(in, row)) {
			return NAN;
		}
	}
	char head[64];
	snprintf(head, sizeof(head), "line[%1d] sum * pow(dx, %d.0) = [ ", c.line, c.p);
	double v;
	int end = 0;
	if (row.compare(0, strlen(head), head) != 0 || sscanf(row.c_str() + strlen(head), "%lf ]%n", &v, &end) != 1 ||
	    row.size() != strlen(head) + (size_t) end) {
		return NAN;
	}
	// Twelve decimals, as printed.
	size_t dot = row.find('.', strlen(head));
	if (dot == std::string::npos || row.find(' ', dot) - dot - 1 != 12) {
		return NAN;
	}
	return v;
}

// One thread sums in the serial order, four in another order of additions;
// trailing arguments are ignored. Under the sanitizers one serial run of the
// 5e8 terms takes minutes, so there only the concurrent run is made.
#ifdef __SANITIZE_ADDRESS__
static const bool sanitized = true;
#else
static const bool sanitized = false;
#endif

TEST(Testit, SumsMatchSerialSums)
{
	static const struct {
		const char *threads;
		std::vector<std::string> tail;
	} runs[] = {
		{"1", {}},
		{"4", {"no-such-model.ini", "more"}},
	};

	std::vector<std::pair<const char *, std::future<program_result>>> jobs;
	for (const auto &r : runs) {
		if (sanitized && strcmp(r.threads, "1") == 0) {
			continue;
		}
		std::vector<std::string> args = {"-t", r.threads, "-m", "testit"};
		args.insert(args.end(), r.tail.begin(), r.tail.end());
		jobs.emplace_back(r.threads, std::async(std::launch::async, run_program, std::string(ZARN_BIN), args, std::string(), 0u));
	}

	// The serial sums are computed while the program runs.
	std::vector<double> b = inner_grid();
	EXPECT_EQ(b.size(), 801u) << "points of a further coordinate";
	double expected[3];
	for (int k = 0; k < 3; k++) {
		expected[k] = serial_sum(checks[k].lambda, checks[k].p, b);
		EXPECT_TRUE(isfinite(expected[k]) && expected[k] > 0.5 && expected[k] < 1.5) << expected[k];
	}

	for (auto &job : jobs) {
		program_result res = job.second.get();
		SCOPED_TRACE(std::string("threads ") + job.first);
		EXPECT_EQ(res.status, 0) << res.err;
		EXPECT_EQ(std::count(res.out.begin(), res.out.end(), '\n'), 3) << res.out;
		for (int k = 0; k < 3; k++) {
			double v = printed_sum(res.out, k, checks[k]);
			EXPECT_NEAR(v, expected[k], 1e-9 * expected[k]) << "line " << checks[k].line << "\n" << res.out;
		}
	}
}
