// Fixture of the results-writer tests: a fresh results folder per test, the
// binary switch G.binary reset afterwards, Gaussian marginals and readers of
// result files (text lines, native doubles, int32 and double streams).
// Header only: it needs the program's library, which only the program's tests link.
#ifndef ZARN_TEST_RESULTS_FIXTURE_H
#define ZARN_TEST_RESULTS_FIXTURE_H

#include <math.h>
#include <stdint.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "density.h"
#include "run-program.h"
#include "zarn.h"

class ResultsFolder : public ::testing::Test {
protected:
	std::string dir;

	void SetUp() override
	{
		char templ[] = "/tmp/zarn-test-results-XXXXXX";
		ASSERT_NE(mkdtemp(templ), nullptr);
		dir = templ;
		G.binary = 0;
	}
	void TearDown() override
	{
		G.binary = 0;
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
	}

	std::string path(const std::string &name) const { return dir + "/" + name; }
	bool exists(const std::string &name) const
	{
		struct stat st;
		return stat(path(name).c_str(), &st) == 0;
	}
	// The lines of a text file.
	std::vector<std::string> lines(const std::string &name) const
	{
		std::vector<std::string> out;
		std::istringstream in(read_text(path(name)));
		for (std::string l; std::getline(in, l);) {
			out.push_back(l);
		}
		return out;
	}
	// The numbers of a text file, in order ("nan" included).
	std::vector<double> numbers(const std::string &name) const
	{
		std::vector<double> out;
		std::istringstream in(read_text(path(name)));
		for (std::string t; in >> t;) {
			out.push_back(strtod(t.c_str(), NULL));
		}
		return out;
	}
	// The file as native doubles.
	std::vector<double> doubles(const std::string &name) const
	{
		std::string s = read_text(path(name));
		std::vector<double> out(s.size() / sizeof(double));
		memcpy(out.data(), s.data(), out.size() * sizeof(double));
		return out;
	}
};

// A reader of a binary stream of int32 and double values.
struct binary_reader {
	std::string s;
	size_t pos = 0;
	explicit binary_reader(const std::string &bytes) : s(bytes) {}
	int32_t i32()
	{
		int32_t x = 0;
		if (pos + 4 <= s.size()) {
			memcpy(&x, s.data() + pos, 4);
		}
		pos += 4;
		return x;
	}
	double f64()
	{
		double x = NAN;
		if (pos + 8 <= s.size()) {
			memcpy(&x, s.data() + pos, 8);
		}
		pos += 8;
		return x;
	}
	bool done() const { return pos == s.size(); }
};

// N(mu, s^2) as a standardised N(0, 1) with standardisation (mu, s).
inline Pronvek_density_tp *normal_density(double mu, double s)
{
	Pronvek_density_tp *d = NULL;
	Pronvek_density_create_normal(&d, 0.0, 1.0, mu, s);
	return d;
}

#endif
