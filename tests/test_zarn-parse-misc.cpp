// The MODE section (THETA from a binary file or inline, taken by the
// hyperparameters in registration order; X; RESTART and FIXED), the UPDATE
// file as an independent writer lays it out, and the EXPERT section (manual
// CPO indices, the R joint prior keys), with their refusals of bad input.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-errors.h"
#include "dravlon_fixtures.h"
#include "model-build.h"

namespace {

// A binary vector file: int32 count, then the values (which may be fewer).
std::string write_vector(const std::string &path, int32_t count, const std::vector<double> &values)
{
	// The count is written as given and is not checked against the values, so a test can make the
	// two disagree. The file takes 4 + 8 * values.size() bytes: 20 for two values.
	dravlon::bytes b;
	dravlon::put_int(b, count);
	for (double v : values) {
		dravlon::put_double(b, v);
	}
	return dravlon::write_file(path, b);
}

// A predictor with a log precision (not fixed) and one IID component: two
// hyperparameters, the predictor's first.
std::string two_hyper(const std::string &sections)
{
	// The extra sections go in front, so a non-empty string must end with a newline or its last
	// key would run into [problem].
	return sections + "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 10\n" + iid_section("u", 3);
}

TEST_F(ModelBuild, ThetaFromFileOrInlineList)
{
	write_vector("theta.bin", 2, {0.5, -1.0});
	// The same key takes a file name or the numbers themselves, and both forms must give the same
	// state.
	for (const char *theta : {"theta.bin", "0.5 -1"}) {
		zarn_tp *mb = build(two_hyper(std::string("[m]\ntype = mode\ntheta = ") + theta + "\n"));
		ASSERT_EQ(mb->ntheta_file, 2) << theta;
		EXPECT_EQ(mb->theta_file[0], 0.5);
		EXPECT_EQ(mb->theta_file[1], -1.0);
		EXPECT_EQ(mb->reuse_mode, 1);
		// The counter moves on as hyperparameters take their values; 2 means that both values of
		// the list were used.
		EXPECT_EQ(mb->theta_counter_file, 2);
		ASSERT_EQ(mb->ntheta, 2);
		EXPECT_STREQ(mb->theta_tag[0], "Log precision for the linear predictor");
		// The first value goes to the predictor and the second to "u", following the order of
		// registration. A component added before "u" would shift the values without any message.
		EXPECT_EQ(mb->theta[0][0][0], 0.5);
		EXPECT_EQ(mb->theta[1][0][0], -1.0);
		EXPECT_EQ(mb->ai_par->mode_known, 1);
	}

	// Text that is neither a readable file nor numbers is not an error for THETA: no values are
	// stored and the reuse of a mode stays off. RESTART and FIXED are recorded all the same, and
	// the hyperparameter falls back to its default start.
	zarn_tp *mb = build(two_hyper("[m]\ntype = mode\ntheta = no such values\nrestart = 1\nfixed = yes\n"));
	EXPECT_EQ(mb->ntheta_file, 0);
	EXPECT_EQ(mb->theta_file, nullptr);
	EXPECT_EQ(mb->reuse_mode, 0);
	EXPECT_EQ(mb->reuse_mode_but_restart, 1);
	EXPECT_EQ(mb->fixed_mode, 1);
	EXPECT_EQ(mb->theta[0][0][0], 4.0);     // the default initial value

	// The only trace of the ignored value is this line on stdout, looked for here in a run with
	// -v.
	program_result r = run(two_hyper("[m]\ntype = mode\ntheta = words\n"), {"-v"});
	EXPECT_NE(r.out.find("\tDid not find any mode in section[m]\n"), std::string::npos) << r.out;
}

TEST_F(ModelBuild, StartingLatentField)
{
	write_vector("x.bin", 3, {1.0, 2.0, 3.5});
	// An X file alone does not switch on reuse_mode, unlike THETA. The build also accepts 3 values
	// although the predictor and "u" have 10 + 3 = 13 elements, so the length is not compared with
	// the model here.
	zarn_tp *mb = build(two_hyper("[m]\ntype = mode\nx = x.bin\n"));
	ASSERT_EQ(mb->nx_file, 3);
	EXPECT_EQ(mb->x_file[2], 3.5);
	EXPECT_EQ(mb->reuse_mode, 0);
}

TEST_F(ModelBuild, ShortOrMissingModeFiles)
{
	// The count is checked against the file size. Three values need 4 + 3 * 8 = 28 bytes, but
	// short.bin has 20; huge.bin has 12. negative.bin has room for two values, so it is the count
	// -2 itself that is refused. tiny.bin has 2 bytes, fewer than the 4 of the count.
	write_vector("short.bin", 3, {0.5, -1.0});
	write_vector("huge.bin", 1000000000, {0.5});
	write_vector("negative.bin", -2, {0.5, 0.5});
	dravlon::write_file("tiny.bin", dravlon::bytes{1, 2});
	const struct {
		const char *key;
		const char *fnm;
		const char *message;
	} cases[] = {
		{"theta", "short.bin", "THETA file [short.bin] of 20 bytes cannot hold the 3 values its count gives"},
		{"theta", "huge.bin", "THETA file [huge.bin] of 12 bytes cannot hold the 1000000000 values"},
		{"theta", "negative.bin", "cannot hold the -2 values"},
		{"theta", "tiny.bin", "THETA file [tiny.bin] is too short to hold its count"},
		{"x", "short.bin", "X file [short.bin] of 20 bytes cannot hold the 3 values"},
		{"x", "missing.bin", "section [m]: X file [missing.bin] cannot be opened for reading"},
	};
	// The messages contain brackets, which a death test would read as regular expression syntax,
	// so they pass through literal(). An X file that cannot be opened stops the build, whereas
	// THETA falls back to reading its text as numbers.
	for (const auto &c : cases) {
		EXPECT_EXIT(build(two_hyper(std::string("[m]\ntype = mode\n") + c.key + " = " + c.fnm + "\n")),
			    ::testing::ExitedWithCode(1), literal(c.message)) << c.fnm;
	}
}

// The UPDATE file of ntheta = 2 as its rows are laid out: ntheta, the mode,
// the positive and negative corrections, the square-rooted eigenvalues, then
// the eigenvectors column by column.
const std::vector<double> UPDATE2 = {2,   0.1, 0.2, 1.1, 1.2, 2.1, 2.2, 3.1, 3.2,
				     4.0, 4.1, 5.0, 5.1};

TEST_F(ModelBuild, UpdateFileFillsTheRecord)
{
	// For ntheta = 2 the column has 1 + 4 * 2 + 2 * 2 = 13 rows: the count, four vectors of length
	// 2 and a 2 by 2 matrix.
	dravlon::write_file("update.mat", dravlon::dense(13, 1, UPDATE2, false, false));
	zarn_tp *mb = build(two_hyper("[up]\ntype = update\nfilename = update.mat\n"));
	zarn_update_tp *u = mb->update;
	ASSERT_NE(u, nullptr);
	ASSERT_EQ(u->ntheta, 2);
	// The tens differ from vector to vector, so an offset that is wrong by a row or by a whole
	// vector gives a visibly wrong value.
	const double expect_mode[] = {0.1, 0.2}, pos[] = {1.1, 1.2}, neg[] = {2.1, 2.2}, sev[] = {3.1, 3.2};
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(u->theta_mode[i], expect_mode[i]);
		EXPECT_EQ(u->stdev_corr_pos[i], pos[i]);
		EXPECT_EQ(u->stdev_corr_neg[i], neg[i]);
		EXPECT_EQ(gsl_vector_get(u->sqrt_eigen_values, i), sev[i]);
	}
	// Column 0 is (4.0, 4.1), column 1 (5.0, 5.1).
	EXPECT_EQ(gsl_matrix_get(u->eigenvectors, 0, 0), 4.0);
	EXPECT_EQ(gsl_matrix_get(u->eigenvectors, 1, 0), 4.1);
	EXPECT_EQ(gsl_matrix_get(u->eigenvectors, 0, 1), 5.0);
	EXPECT_EQ(gsl_matrix_get(u->eigenvectors, 1, 1), 5.1);

	// With ntheta = 0 the formula leaves one row, and the record exists but is empty. Without a
	// FILENAME there is no record at all, so code that uses update must handle both NULL and
	// ntheta = 0.
	dravlon::write_file("zero.mat", dravlon::dense(1, 1, {0}, false, false));
	mb = build(two_hyper("[up]\ntype = update\nfilename = zero.mat\n"));
	ASSERT_NE(mb->update, nullptr);
	EXPECT_EQ(mb->update->ntheta, 0);

	mb = build(two_hyper("[up]\ntype = update\n"));
	EXPECT_EQ(mb->update, nullptr);
}

TEST_F(ModelBuild, UpdateFileOfTheWrongShape)
{
	// These are one row short and one row long of the 13 that ntheta = 2 needs, so the row count
	// must match exactly.
	std::vector<double> r12(UPDATE2.begin(), UPDATE2.end() - 1), r14 = UPDATE2;
	r14.push_back(6.0);
	// Fourteen values shaped as 7 by 2: the refusal is for having a second column.
	std::vector<double> two_cols = UPDATE2;
	two_cols.push_back(0.0);
	dravlon::write_file("r12.mat", dravlon::dense(12, 1, r12, false, false));
	dravlon::write_file("r14.mat", dravlon::dense(14, 1, r14, false, false));
	dravlon::write_file("cols.mat", dravlon::dense(7, 2, two_cols, false, false));
	dravlon::write_file("neg.mat", dravlon::dense(1, 1, {-3}, false, false));
	// 1e9 is not negative but gets the same refusal as -3. The row count 1 + 4n + n * n would be
	// about 1e18, far beyond a 32-bit int.
	dravlon::write_file("big.mat", dravlon::dense(1, 1, {1e9}, false, false));
	const struct {
		const char *fnm;
		const char *message;
	} cases[] = {
		{"r12.mat", "file [r12.mat] has 12 rows, but ntheta = 2 needs 13"},
		{"r14.mat", "file [r14.mat] has 14 rows, but ntheta = 2 needs 13"},
		{"cols.mat", "it has 7 rows and 2 columns"},
		{"neg.mat", "must be one column whose first row holds ntheta >= 0"},
		{"big.mat", "must be one column whose first row holds ntheta >= 0"},
	};
	for (const auto &c : cases) {
		EXPECT_EXIT(build(two_hyper(std::string("[up]\ntype = update\nfilename = ") + c.fnm + "\n")),
			    ::testing::ExitedWithCode(1), literal(c.message)) << c.fnm;
	}
}

TEST_F(ModelBuild, ExpertKeys)
{
	// The word "x" between the numbers is skipped, so the list has two entries, 3 and 7, not
	// three.
	zarn_tp *mb = build(two_hyper("[e]\ntype = expert\ncpo.manual = 1\ncpo.idx = 3 x 7\n"));
	EXPECT_EQ(mb->cpo_manual, 1);
	ASSERT_EQ(mb->cpo_idx_n, 2);
	EXPECT_EQ(mb->cpo_idx[0], 3);
	EXPECT_EQ(mb->cpo_idx[1], 7);
	// Without the joint prior keys no record is made, and NULL is how the rest of the code can
	// tell.
	EXPECT_EQ(mb->jp, nullptr);

	mb = build(two_hyper("[e]\ntype = expert\njp.func = lprior\njp.rfile = p.R\njp.r_home = /opt/R\n"));
	ASSERT_NE(mb->jp, nullptr);
	EXPECT_STREQ(mb->jp->func, "lprior");
	EXPECT_STREQ(mb->jp->Rfile, "p.R");
	EXPECT_STREQ(mb->jp->R_HOME, "/opt/R");
	// RDATA is optional: when it is left out the field is NULL, while the function, R file and R
	// home are set.
	EXPECT_EQ(mb->jp->RData, nullptr);

	mb = build(two_hyper("[e]\ntype = expert\njp.func = f\njp.rfile = p.R\njp.r_home = R\njp.rdata = d.RData\n"));
	EXPECT_STREQ(mb->jp->RData, "d.RData");
}

TEST_F(ModelBuild, JointPriorFunctionAloneIsError9)
{
	write_text("e.ini", "[e]\ntype = expert\njp.func = lprior\njp.rfile = p.R\n");
	dictionary *ini = iniparser_load("e.ini");
	// The parser is called directly on a zeroed model, without build(), so jp is known to be NULL
	// beforehand and the error can be recorded in this process.
	zarn_tp mb;
	memset(&mb, 0, sizeof(mb));
	{
		captured_errors errors;
		EXPECT_EQ(zarn_parse_expert(&mb, ini, 0), 9);
		EXPECT_EQ(errors.last_code(), 9);
		// The R file is given and only the R home is missing. The message names the joint
		// condition and does not tell which half failed.
		EXPECT_EQ(errors.last_msg(), "Condition `Rfile && R_HOME' is not TRUE");
	}
	// The check comes before the record is attached, so the failed section leaves no partly filled
	// jp behind.
	EXPECT_EQ(mb.jp, nullptr);
	iniparser_freedict(ini);

	// The default handler ends the run.
	program_result r = run(two_hyper("[e]\ntype = expert\njp.func = lprior\n"));
	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.err.find("Condition `Rfile && R_HOME' is not TRUE"), std::string::npos) << r.err;
}

} // namespace
