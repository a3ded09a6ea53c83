// The PROBLEM section and the output keys: the results folder from the DIR
// template (first free number, blanks as '-', literal templates, refused
// conversions), the thread strategy and solver names, quantiles and cdf
// points, the global record as every block's default, and the HYPER mode.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error-handler.h"
#include "model-build.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

// It is false for a missing path and also for a plain file, so a false result alone does not prove
// that the name is free.
bool is_dir(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The keys fall inside [problem] because the predictor section follows them; a non-empty string
// must end with a newline. The fixed predictor keeps the model free of hyperparameters.
std::string problem(const std::string &keys)
{
	return "[problem]\ntype = problem\n" + keys + "[predictor]\ntype = predictor\nn = 2\nfixed = 1\n";
}

TEST(DirName, Templates)
{
	// Blanks are replaced after the number is formatted: "r%-3d." with 5 gives "r5  ." and then
	// "r5--.". A template without a conversion is returned with %% turned into %, and k is
	// ignored. One integer conversion, d or i, is accepted; %s and %n would take the int for a
	// pointer, and %*d would look for a width argument that is not passed.
	const struct {
		const char *tmpl;
		int k;
		const char *name;		       // NULL: refused
	} cases[] = {
		{"results-%1d", 7, "results-7"},
		{"results-%d", 12, "results-12"},
		{"r%03d", 5, "r005"},
		{"r%-3d.", 5, "r5--."},
		{"%i", 3, "3"},
		{"my results %d", 0, "my-results-0"},
		{"a\tb%d", 1, "a-b1"},
		{"100%%-%d", 2, "100%-2"},
		{"sub/run-%d", 4, "sub/run-4"},
		{"out", 9, "out"},
		{"%%d", 9, "%d"},
		{"%s", 0, NULL},
		{"%n", 0, NULL},
		{"%x", 0, NULL},
		{"%ld", 0, NULL},
		{"%d-%d", 0, NULL},
		{"%*d", 0, NULL},
		{"%99999d", 0, NULL},
		{"end%", 0, NULL},
	};
	for (const auto &c : cases) {
		// The caller owns the returned string and releases it below; a refused template yields
		// NULL.
		char *name = zarn_dir_name(c.tmpl, c.k);
		if (c.name) {
			ASSERT_NE(name, nullptr) << c.tmpl;
			EXPECT_STREQ(name, c.name) << c.tmpl;
		} else {
			EXPECT_EQ(name, nullptr) << c.tmpl;
		}
		Free(name);
	}
}

TEST_F(ModelBuild, ResultsFolderTakesTheFirstFreeNumber)
{
	// Numbers 0 and 1 are taken, so the search must stop at 2 and make just that folder; results-3
	// is checked to be absent.
	ASSERT_EQ(mkdir("results-0", 0775), 0);
	ASSERT_EQ(mkdir("results-1", 0775), 0);
	zarn_tp *mb = build(problem(""));
	EXPECT_STREQ(mb->dir, "results-2");
	EXPECT_TRUE(is_dir(dir + "/results-2"));
	EXPECT_FALSE(is_dir(dir + "/results-3"));

	// Numbering belongs to the template, so a new template starts again at 0.
	mb = build(problem("dir = my results %d\n"));
	EXPECT_STREQ(mb->dir, "my-results-0");
	EXPECT_TRUE(is_dir(dir + "/my-results-0"));

	// The parent must exist beforehand: only the last level of the path is made, and a missing
	// parent is an error, as FolderErrors shows.
	ASSERT_EQ(mkdir("sub", 0775), 0);
	mb = build(problem("dir = sub/run-%d\n"));
	EXPECT_STREQ(mb->dir, "sub/run-0");

	// Without make_dir the template stays as it is and nothing is made.
	mb = build(problem("dir = none-%d\n"), 0, 0);
	EXPECT_STREQ(mb->dir, "none-%d");
	EXPECT_FALSE(is_dir(dir + "/none-0"));
}

TEST_F(ModelBuild, FolderErrors)
{
	// "out" exists and its template has no number, so trying the next number would give the same
	// name again; the run must stop instead of repeating.
	ASSERT_EQ(mkdir("out", 0775), 0);
	const struct {
		const char *label;
		std::string keys;
		std::vector<const char *> err_has;
	} cases[] = {
		{"existing folder without a number", "dir = out\n",
		 {"\n\t\tFail to create directory [out]: File exists\n",
		  "\t\tmb->dir=[out] does not accept integer arguments. Cannot proceed.\n\n"}},
		{"string conversion", "dir = r-%s\n", {"zarn_parse_problem: section [problem]: field [dir] is void: [r-%s]"}},
		{"two conversions", "dir = r-%d-%d\n", {"field [dir] is void: [r-%d-%d]"}},
		{"no parent folder", "dir = missing/r\n", {"Fail to create directory [missing/r]"}},
	};
	for (const auto &c : cases) {
		program_result r = run(problem(c.keys));
		EXPECT_EQ(r.status, 1) << c.label;
		for (const char *s : c.err_has) {
			EXPECT_NE(r.err.find(s), std::string::npos) << c.label << "\nstderr: " << r.err;
		}
	}
}

TEST_F(ModelBuild, StrategyAndSolverNames)
{
	zarn_tp *mb = build(problem("openmp.strategy = huge\nsmtp = band\n"));
	// Strategy names are matched without regard to case: "huge" gives 4 and "Small" below gives 1.
	// When the key is left out the value is 5.
	EXPECT_EQ(mb->strategy, 4);
	// The solver is a global and not part of mb, so it has to be checked before the next build
	// changes it. Both the short name and the full constant name are accepted.
	EXPECT_EQ(Pronvek_smtp, Pronvek_SMTP_BAND);
	mb = build(problem("smtp = Pronvek_SMTP_TAUCS\n"));
	EXPECT_EQ(mb->strategy, 5);
	EXPECT_EQ(Pronvek_smtp, Pronvek_SMTP_TAUCS);
	// Without a NAME key the section name is used.
	EXPECT_STREQ(mb->name, "problem");
	mb = build(problem("name = fit one\nopenmp.strategy = Small\n"));
	EXPECT_STREQ(mb->name, "fit one");
	EXPECT_EQ(mb->strategy, 1);

	EXPECT_EXIT(build(problem("openmp.strategy = tiny\n")), ::testing::ExitedWithCode(1),
		    literal("Unknown openmp.strategy [tiny]"));
	EXPECT_EXIT(build(problem("smtp = dense\n")), ::testing::ExitedWithCode(1),
		    literal("zarn_parse_problem: section [problem]: field [smtp] is void: [dense]"));
}

TEST_F(ModelBuild, QuantilesAndCdf)
{
	// Words that are not numbers are skipped and the order is kept, so 0.5 may precede 0.1.
	// Quantiles must lie strictly between 0 and 1, and one value outside refuses the whole list,
	// as in "0.5 1". A text without a single number is refused as well.
	const struct {
		const char *value;
		std::vector<double> quantiles;	       // empty: refused
	} cases[] = {
		{"0.025 x 0.975", {0.025, 0.975}},
		{"0.5\t0.1", {0.5, 0.1}},
		{"0.5 1", {}},
		{"0 0.5", {}},
		{"abc", {}},
		{"-0.1", {}},
	};
	for (const auto &c : cases) {
		std::string model = problem(std::string("quantiles = ") + c.value + "\n");
		if (c.quantiles.empty()) {
			EXPECT_EXIT(build(model), ::testing::ExitedWithCode(1),
				    literal(std::string("zarn_parse_output: section [problem]: field [quantiles] is void: [") +
					    c.value + "]")) << c.value;
			continue;
		}
		zarn_tp *mb = build(model);
		ASSERT_EQ(mb->output->nquantiles, (int) c.quantiles.size()) << c.value;
		for (size_t i = 0; i < c.quantiles.size(); i++) {
			EXPECT_EQ(mb->output->quantiles[i], c.quantiles[i]) << c.value;
		}
	}

	zarn_tp *mb = build(problem("cdf = -3 0 3\n"));
	// Points of the cdf are not limited to 0..1, so -3 is accepted, but a text without numbers is
	// refused as for quantiles.
	ASSERT_EQ(mb->output->ncdf, 3);
	EXPECT_EQ(mb->output->cdf[0], -3.0);
	EXPECT_EXIT(build(problem("cdf = none\n")), ::testing::ExitedWithCode(1), literal("field [cdf] is void: [none]"));
}

TEST_F(ModelBuild, BlocksStartFromTheGlobalOutputSettings)
{
	// The last two keys are appended after the section of "b" and so belong to it alone; "a" has
	// no output keys and shows the inherited values.
	zarn_tp *mb = build("[problem]\ntype = problem\nsummary = 0\nquantiles = 0.1 0.9\ncpo = 1\nkld = no\n"
			    "[predictor]\ntype = predictor\nn = 2\nfixed = 1\n" +
			    iid_section("a", 2) + iid_section("b", 2) + "quantiles = 0.5\nsummary = 1\n");
	zarn_output_tp *global = mb->output, *a = mb->f_output[0], *b = mb->f_output[1];
	EXPECT_EQ(global->cpo, 1);
	EXPECT_EQ(global->mode, 1);
	EXPECT_EQ(global->return_marginals, 1);
	for (zarn_output_tp *o : {global, mb->predictor_output, a}) {
		EXPECT_EQ(o->summary, 0);
		EXPECT_EQ(o->kld, 0);
		ASSERT_EQ(o->nquantiles, 2);
		EXPECT_EQ(o->quantiles[0], 0.1);
		EXPECT_EQ(o->quantiles[1], 0.9);
	}
	EXPECT_NE(a->quantiles, global->quantiles);	// a copy of its own
	EXPECT_EQ(b->summary, 1);
	ASSERT_EQ(b->nquantiles, 1);
	EXPECT_EQ(b->quantiles[0], 0.5);
	// The override in "b" must leave the global list at two entries. That holds because blocks do
	// not share the global array.
	EXPECT_EQ(global->nquantiles, 2);
}

TEST_F(ModelBuild, HyperModeForcesRunLevelOutputs)
{
	G.mode = ZARN_MODE_HYPER;
	// The program is a separate process and does not see G.mode of the test, so it gets the mode
	// through its -m option.
	program_result r = run(problem("cpo = 1\ndic = 1\npo = 1\nhyperparameters = 0\nmlik = 0\n"), {"-m", "hyper"});
	EXPECT_NE(r.err.find("*** Warning: HYPER_MODE require (*out)->hyperparameters = 1\n"), std::string::npos) << r.err;

	zarn_tp *mb = build(problem("cpo = 1\ndic = 1\npo = 1\nhyperparameters = 0\nmlik = 0\n"));
	// The keys ask for the opposite of what this mode demands: cpo, po and dic are forced off,
	// mlik and hyperparameters on.
	EXPECT_EQ(mb->output->cpo, 0);
	EXPECT_EQ(mb->output->po, 0);
	EXPECT_EQ(mb->output->dic, 0);
	EXPECT_EQ(mb->output->mlik, 1);
	EXPECT_EQ(mb->output->hyperparameters, 1);
}

} // namespace
