// The self-test mode run as a process with one and with four threads: its three
// printed Riemann sums against the test's own serial sums over the same grid.
#include <math.h>
#include <string.h>
#include <stdio.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run-program.h"
#include "zarn-priors.h"

// The serial sum of exp(priorfunc_pc_ar) over the grid of dimension p with 801
// outer points -4.001 + i 0.01 and further coordinates by repeated addition of
// 0.01 from -4.001 while below 4.0, times 0.01^p. *inner counts the points of
// one further coordinate (0 for p = 1).
static double serial_sum(double lambda, int p, int *inner)
{
	double param[2] = {lambda, (double) p};
	double x[3], sum = 0.0;
	*inner = 0;
	for (int i = 0; i < 801; i++) {
		x[0] = -4.001 + i * 0.01;
		if (p == 1) {
			sum += exp(priorfunc_pc_ar(x, param));
			continue;
		}
		int n1 = 0;
		for (x[1] = -4.001; x[1] < 4.0; x[1] += 0.01, n1++) {
			if (p == 2) {
				sum += exp(priorfunc_pc_ar(x, param));
				continue;
			}
			for (x[2] = -4.001; x[2] < 4.0; x[2] += 0.01) {
				sum += exp(priorfunc_pc_ar(x, param));
			}
		}
		*inner = n1;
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

// Each thread count sees the sums in a different order of additions; trailing
// arguments are ignored.
TEST(Testit, SumsMatchSerialSums)
{
	static const struct {
		const char *threads;
		std::vector<std::string> tail;
	} runs[] = {
		{"1", {}},
		{"4", {"no-such-model.ini", "more"}},
	};

	std::vector<std::future<program_result>> jobs;
	for (const auto &r : runs) {
		std::vector<std::string> args = {"-t", r.threads, "-m", "testit"};
		args.insert(args.end(), r.tail.begin(), r.tail.end());
		jobs.push_back(std::async(std::launch::async, run_program, std::string(ZARN_BIN), args, std::string()));
	}

	// The serial sums are computed while the program runs.
	double expected[3];
	for (int k = 0; k < 3; k++) {
		int inner;
		expected[k] = serial_sum(checks[k].lambda, checks[k].p, &inner);
		EXPECT_EQ(inner, checks[k].p == 1 ? 0 : 801) << "points of a further coordinate, p = " << checks[k].p;
		EXPECT_TRUE(isfinite(expected[k]) && expected[k] > 0.5 && expected[k] < 1.5) << expected[k];
	}

	for (size_t j = 0; j < jobs.size(); j++) {
		program_result res = jobs[j].get();
		SCOPED_TRACE(std::string("threads ") + runs[j].threads);
		EXPECT_EQ(res.status, 0) << res.err;
		EXPECT_EQ(std::count(res.out.begin(), res.out.end(), '\n'), 3) << res.out;
		for (int k = 0; k < 3; k++) {
			double v = printed_sum(res.out, k, checks[k]);
			EXPECT_NEAR(v, expected[k], 1e-9 * expected[k]) << "line " << checks[k].line << "\n" << res.out;
		}
	}
}
