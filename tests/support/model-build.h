// In-process fixture for the tests of the model build: each test runs in a
// fresh working directory (the build makes the results folder and the log
// files there) with the process-wide settings the build changes reset, and
// builds model files written from text. Header only: it needs the program's
// library, which only the program's tests link.
#ifndef ZARN_TEST_MODEL_BUILD_H
#define ZARN_TEST_MODEL_BUILD_H

#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run-program.h"
#include "sparse-interface.h"
#include "zarn-model.h"

// A problem and a predictor of n = 4 with a fixed log precision: no hyperparameter.
static const std::string MODEL_BASE = "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 4\nfixed = 1\n";

// An IID component of n nodes with one log precision; its covariates file
// (element 0 of the predictor on node 0) is written in the working directory.
inline std::string iid_section(const std::string &name, int n)
{
	write_text("covariates-" + name + ".dat", "0 0\n");
	return "[" + name + "]\ntype = ffield\nmodel = iid\nn = " + std::to_string(n) + "\ncovariates = covariates-" +
	       name + ".dat\n";
}

// An FFIELD section with the given keys; its covariates file (elements 0 and 1
// of the predictor on nodes 0 and 1) is written in the working directory.
inline std::string ffield_section(const std::string &name, const std::string &keys)
{
	write_text("cov-" + name + ".dat", "0 0\n1 1\n");
	return "[" + name + "]\ntype = ffield\ncovariates = cov-" + name + ".dat\n" + keys;
}

// text with every character that means something in a regular expression escaped.
inline std::string literal(const std::string &text)
{
	std::string out;
	for (char c : text) {
		if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
			out += '\\';
		}
		out += c;
	}
	return out;
}

class ModelBuild : public ::testing::Test {
protected:
	std::string dir, old;

	void SetUp() override
	{
		char buf[PATH_MAX];
		old = (getcwd(buf, sizeof(buf)) ? buf : ".");
		// Removed in TearDown, not at exit: a death test's child leaves it alone.
		char templ[] = "/tmp/zarn-test-build-XXXXXX";
		ASSERT_NE(mkdtemp(templ), nullptr);
		dir = templ;
		ASSERT_EQ(chdir(dir.c_str()), 0);
		G.mode = ZARN_MODE_DEFAULT;
		G.reorder = -1;
		Pronvek_reorder = 0;
		Pronvek_smtp = Pronvek_SMTP_TAUCS;
		Pronvek_global_node.factor = 2.0;
		Pronvek_global_node.degree = INT_MAX;
	}
	void TearDown() override
	{
		G.mode = ZARN_MODE_DEFAULT;
		ASSERT_EQ(chdir(old.c_str()), 0);
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
	}

	// Writes text as model.ini in the working directory and builds it.
	zarn_tp *build(const std::string &text, int verbose = 0, int make_dir = 1)
	{
		write_text("model.ini", text);
		return zarn_build("model.ini", verbose, make_dir);
	}

	// Runs the program on text and expects exit status 1 with each of err_has
	// in its standard error.
	void expect_refusal(const std::string &text, const std::vector<const char *> &err_has)
	{
		program_result r = run(text);
		EXPECT_EQ(r.status, 1);
		for (const char *s : err_has) {
			EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
		}
	}

	// Runs the program on text as model.ini, with the options before the file.
	program_result run(const std::string &text, std::vector<std::string> options = {})
	{
		write_text(dir + "/model.ini", text);
		options.push_back("model.ini");
		return run_program(ZARN_BIN, options, dir);
	}
};

#endif
