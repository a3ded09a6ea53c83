// Whole-program runs on bad model files, bad files that a model file names
// and bad arguments of the utility modes: each ends with status 1 (never an
// abort or another signal), names the model file, the section and the key
// (or the data file and its line), and leaves no ".ok" marker. An RW1 with its
// constraint that no observation reaches, and a predictor whose starting log
// precision is -1e9, are valid models that fit; the first is checked against
// the dense constrained prior of the walk.
#include <math.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dense.h"
#include "run-program.h"

namespace {

// The unedited text is a complete model, so a refusal can be put down to one edit or one replaced
// file. The strings that the cases search for must keep occurring here, and their first occurrence
// must stay in the intended section: "initial = 9" belongs to [predictor] and "precision = 0.001"
// to [b0].
const char *base_model =
	"[problem]\ntype = problem\ndir = results\n"
	"[mode]\ntype = mode\nfixed = 1\n"
	"[predictor]\ntype = predictor\nn = 6\ninitial = 9\n"
	"[obs]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfilename = y.txt\ninitial = 0.5\n"
	"[walk]\ntype = ffield\nmodel = rw1\nn = 4\ncovariates = walk.txt\nconstraint = 1\ninitial = 1\n"
	"[area]\ntype = ffield\nmodel = besag\nn = 3\ngraph = g.graph\ncovariates = area.txt\nconstraint = 1\n"
	"initial = 0\nprior = loggamma\nparameters = 1 0.01\n"
	"[b0]\ntype = linear\ncovariates = one.txt\nprecision = 0.001\n";

// A folder with the model file (base_model with from replaced by to, when
// from is not empty) and its data files; extra files as name, text pairs.
std::string make_case(const std::string &label, const std::string &from, const std::string &to,
		      const std::vector<std::pair<std::string, std::string>> &extra)
{
	std::string dir = make_temp_dir("bad-model-" + label);
	std::string model = base_model;
	if (!from.empty()) {
		// Only the first occurrence is replaced. A search text that is gone from the model is
		// reported here, since the run would otherwise go on with an unedited model and fail for a
		// less clear reason.
		size_t at = model.find(from);
		EXPECT_NE(at, std::string::npos) << label << ": no [" << from << "] in the model";
		if (at != std::string::npos) {
			model.replace(at, from.size(), to);
		}
	}
	write_text(dir + "/model.ini", model);
	std::string y, walk, area, one;
	for (int i = 0; i < 6; i++) {
		y += std::to_string(i) + " 1 " + std::to_string(0.3 * i - 0.7) + "\n";
		// Six observations share four walk nodes, so rows 4 and 5 reuse nodes 0 and 1. The area
		// file does the same with three nodes, and one.txt holds a covariate of 1 for an
		// intercept.
		walk += std::to_string(i) + " " + std::to_string(i % 4) + "\n";
		area += std::to_string(i) + " " + std::to_string(i % 3) + "\n";
		one += std::to_string(i) + " 1\n";
	}
	write_text(dir + "/y.txt", y);
	write_text(dir + "/walk.txt", walk);
	write_text(dir + "/area.txt", area);
	write_text(dir + "/one.txt", one);
	// The first number is the node count; a line then gives a node, its number of neighbours and
	// the neighbours. This is the path 0 - 1 - 2, with both ends of an edge listing each other.
	write_text(dir + "/g.graph", "3\n0 1 1\n1 2 0 2\n2 1 1\n");
	// Extra files come last so that one with a default name, such as g.graph or y.txt, takes the
	// place of the good file.
	for (const auto &f : extra) {
		write_text(dir + "/" + f.first, f.second);
	}
	return dir;
}

bool has_ok_marker(const std::string &dir)
{
	// The search covers subfolders because the model sends its results to one below dir.
	for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
		if (e.path().filename() == ".ok") {
			return true;
		}
	}
	return false;
}

TEST(ZarnBadModel, RefusedWithStatusOneNamingWhere)
{
	// [b0] is the last section of the base model. Cases that replace it with this text therefore
	// keep it and add a [lc] section at the end, to which they append the remaining keys.
	const char *lincomb = "[b0]\ntype = linear\ncovariates = one.txt\nprecision = 0.001\n[lc]\ntype = lincomb\n";
	const struct {
		const char *label;
		// An empty from leaves the model as it is; in those rows the fault lies in a data file or
		// in the arguments.
		std::string from, to;		       // the edit of the model file
		std::vector<std::pair<std::string, std::string>> files;
		std::vector<std::string> args;	       // empty: -s model.ini
		std::vector<std::string> says;	       // texts the messages hold
	} cases[] = {
		{"missing covariates", "covariates = walk.txt", "covariates = nowalk.txt", {}, {},
		 {"model.ini", "[walk]", "[COVARIATES]", "nowalk.txt"}},
		{"graph lists a node past its size", "", "", {{"g.graph", "2\n0 1 1\n1 2 0 2\n2 1 1\n"}}, {},
		 {"model.ini", "[area]", "[GRAPH]", "g.graph"}},
		{"graph file missing", "graph = g.graph", "graph = none.graph", {}, {},
		 {"model.ini", "[area]", "[GRAPH]", "none.graph"}},
		{"graph of text", "", "", {{"g.graph", "three nodes\n"}}, {}, {"model.ini", "[area]", "[GRAPH]", "g.graph"}},
		{"lincomb without order", "[b0]\ntype = linear\ncovariates = one.txt\nprecision = 0.001\n",
		 std::string(lincomb) + "filename = lc.bin\n", {{"lc.bin", "x"}}, {}, {"model.ini", "[lc]", "[LINCOMB.ORDER]"}},
		{"lincomb of text", "[b0]\ntype = linear\ncovariates = one.txt\nprecision = 0.001\n",
		 std::string(lincomb) + "lincomb.order = 1\nfilename = lc.txt\n", {{"lc.txt", "one two three\n"}}, {},
		 {"model.ini", "[lc]", "[FILENAME]", "lc.txt"}},
		{"loggamma shape < 0", "parameters = 1 0.01", "parameters = -1.5 0.01", {}, {},
		 {"model.ini", "[area]", "[PARAMETERS]"}},
		{"loggamma rate 0", "parameters = 1 0.01", "parameters = 1 0", {}, {}, {"model.ini", "[area]", "[PARAMETERS]"}},
		{"loggamma NaN", "parameters = 1 0.01", "parameters = nan 0.01", {}, {}, {"model.ini", "[area]", "[PARAMETERS]"}},
		{"negative precision", "precision = 0.001", "precision = -1", {}, {}, {"model.ini", "[b0]", "[PRECISION]"}},
		{"precision not a number", "precision = 0.001", "precision = abc", {}, {}, {"model.ini", "[b0]", "[PRECISION]"}},
		{"infinite precision", "precision = 0.001", "precision = inf", {}, {}, {"model.ini", "[b0]", "[PRECISION]"}},
		{"huge mean", "precision = 0.001", "precision = 0.001\nmean = 1e308", {}, {}, {"model.ini", "[b0]", "[MEAN]"}},
		{"NaN initial", "initial = 9", "initial = nan", {}, {}, {"model.ini", "[predictor]", "[INITIAL]"}},
		{"precision that overflows", "initial = 9", "initial = 100000\nfixed = 1", {}, {},
		 {"model.ini", "Log precision for the linear predictor", "[inf] on the user scale"}},
		{"infinite data initial", "initial = 0.5", "initial = -inf", {}, {}, {"model.ini", "[obs]", "[INITIAL]"}},
		{"NaN observation", "", "", {{"y.txt", "0 1 0.1\n1 1 0.2\n2 1 nan\n"}}, {},
		 {"model.ini", "[obs]", "[FILENAME]", "y.txt", "y[2] = nan"}},
		{"huge observation", "", "", {{"y.txt", "0 1 0.1\n1 1 1e308\n"}}, {}, {"model.ini", "[obs]", "y.txt", "line 2"}},
		{"NaN offset", "initial = 9", "initial = 9\noffset = off.txt", {{"off.txt", "0 0.1\n1 nan\n"}}, {},
		 {"model.ini", "[predictor]", "[OFFSET]", "off.txt"}},
		{"NaN fixed-effect covariate", "", "", {{"one.txt", "0 1\n1 1\n2 nan\n"}}, {},
		 {"model.ini", "[b0]", "[COVARIATES]", "one.txt"}},
		{"unknown likelihood", "likelihood = gaussian", "likelihood = gausian", {}, {},
		 {"model.ini", "[obs]", "[LIKELIHOOD]", "likelihoods are:", " POISSON "}},
		{"unknown link", "link.model = identity", "link.model = identiti", {}, {},
		 {"model.ini", "[obs]", "[LINK.MODEL]", "links are:", " LOGIT "}},
		{"missing link", "link.model = identity\n", "", {}, {}, {"model.ini", "[obs]", "[LINK.MODEL]", " IDENTITY "}},
		{"unknown latent model", "model = rw1", "model = rw9", {}, {},
		 {"model.ini", "[walk]", "[MODEL]", "latent models are:", " RW1 "}},
		{"unknown prior", "prior = loggamma", "prior = logamma", {}, {},
		 {"model.ini", "[area]", "[PRIOR]", "priors are:", " LOGGAMMA "}},
		{"mesh file of text", "[b0]\n",
		 "[sp]\ntype = ffield\nmodel = spde2\nspde2.prefix = mesh-\nspde2.transform = log\n"
		 "parameters0 = 0 0 1 0 0 1\nn = 3\ncovariates = area.txt\n[b0]\n",
		 {{"mesh-M0", "not a matrix\n"}, {"mesh-M1", "not a matrix\n"}, {"mesh-M2", "not a matrix\n"},
		  {"mesh-B0", "not a matrix\n"}, {"mesh-B1", "not a matrix\n"}, {"mesh-B2", "not a matrix\n"},
		  {"mesh-BLC", "not a matrix\n"}},
		 {}, {"model.ini", "[sp]", "[SPDE2.PREFIX]", "mesh-"}},
		{"qinv of a text file", "", "", {{"q.txt", "not a matrix\n"}}, {"-m", "qinv", "q.txt", "q.txt", "out.txt"},
		 {"QINV", "q.txt"}},
		{"graph mode on text", "", "", {{"q.txt", "not a graph\n"}}, {"-m", "graph", "q.txt"}, {"GRAPH", "q.txt"}},
	};
	for (const auto &c : cases) {
		std::string dir = make_case(c.label, c.from, c.to, c.files);
		std::vector<std::string> args = c.args;
		if (args.empty()) {
			args = {"-s", "model.ini"};
		}
		program_result r = run_program(ZARN_BIN, args, dir);
		EXPECT_EQ(r.status, 1) << c.label << "\n" << r.err;
		for (const std::string &s : c.says) {
			// The texts are looked for separately, so their order in the messages does not matter,
			// but one absent text fails the row.
			EXPECT_NE(r.err.find(s), std::string::npos) << c.label << ": no [" << s << "] in\n" << r.err;
		}
		EXPECT_FALSE(has_ok_marker(dir)) << c.label;
	}
}

// The marginal standard deviations of a first-order walk of n nodes with
// precision tau under its sum-to-zero constraint and no data: the diagonal of
// the pseudo-inverse of tau R, (tau R + 1 1^T)^-1 - 1 1^T / n^2.
std::vector<double> walk_prior_sd(int n, long double tau)
{
	dense::mat Q((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			dense::at(Q, n, i, j) = 1.0L;
		}
	}
	// A step adds the four entries of tau (x_i - x_{i+1})^2. Inner nodes belong to two steps and
	// end nodes to one, so the diagonals become 1 + 2 tau and 1 + tau.
	for (int i = 0; i + 1 < n; i++) {
		dense::at(Q, n, i, i) += tau;
		dense::at(Q, n, i + 1, i + 1) += tau;
		dense::at(Q, n, i, i + 1) -= tau;
		dense::at(Q, n, i + 1, i) -= tau;
	}
	dense::mat S = dense::inverse(Q, n);
	std::vector<double> sd(n);
	for (int i = 0; i < n; i++) {
		sd[i] = (double) sqrtl(dense::at(S, n, i, i) - 1.0L / ((long double) n * n));
	}
	return sd;
}

TEST(ZarnBadModel, ValidExtremeModelsFit)
{
	const struct {
		const char *label;
		const char *from, *to;
		std::vector<std::pair<std::string, std::string>> files;
		// Only a walk without observations keeps its prior as posterior, so only that row is
		// compared with the dense result.
		bool walk_unobserved;
	} cases[] = {
		{"walk that no observation reaches", "", "", {{"walk.txt", ""}}, true},
		{"predictor of log precision -1e9", "initial = 9", "initial = -1e9", {}, false},
	};
	// The walk has initial = 1 on the log scale, hence the precision e. For four nodes the
	// variances are 7/8 and 3/8 divided by e, so the deviations are about 0.567 at the ends and
	// 0.371 inside. A change of n or initial in the base model has to be repeated here.
	std::vector<double> want = walk_prior_sd(4, expl(1.0L));
	for (const auto &c : cases) {
		std::string dir = make_case(c.label, c.from, c.to, c.files);
		program_result r = run_program(ZARN_BIN, {"-s", "model.ini"}, dir);
		// Later steps read the results of the run, so a failed run ends the test here.
		ASSERT_EQ(r.status, 0) << c.label << "\n" << r.err;
		if (!c.walk_unobserved) {
			continue;
		}
		FILE *fp = fopen((dir + "/results/walk/summary.dat").c_str(), "r");
		ASSERT_TRUE(fp) << c.label;
		int idx, rows = 0;
		double mean, sd;
		// fscanf skips line breaks like other white space, so the loop relies on a row holding
		// exactly three numbers: index, mean and standard deviation.
		while (fscanf(fp, "%d %lf %lf", &idx, &mean, &sd) == 3) {
			// The index in the file counts from 1. The check is fatal because want is read at idx
			// - 1 just below.
			ASSERT_TRUE(idx >= 1 && idx <= 4) << idx;
			// The mean has an absolute bound because its expected value is 0, where a relative one
			// would allow no error.
			EXPECT_NEAR(mean, 0.0, 1e-6) << c.label << " node " << idx;
			EXPECT_NEAR(sd, want[idx - 1], 1e-5 * want[idx - 1]) << c.label << " node " << idx;
			rows++;
		}
		fclose(fp);
		// Without the row count, an empty or cut summary would pass, since the loop would simply
		// end early.
		EXPECT_EQ(rows, 4) << c.label;
	}
}

} // namespace
