// The command line of zarn, run as a process: the probe, options before and
// after -m, mode keywords, -e, -h and -V, -r, -t and the file count, each with
// its stdout, stderr and exit status; and malformed input files, each refused
// with a message that names the file, never a crash.
#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravlon_fixtures.h"
#include "lincomb-file.h"
#include "run-program.h"

namespace {

// The program is started as a separate process for each case, in a fresh directory holding small
// input files, and its status, stdout and stderr are compared with a table row. The Cli fixture
// prepares the directory for the command-line tests; the malformed-file test builds its own for
// each case from text snippets. Expected messages are matched as substrings, so a row pins down
// only the part that matters. One test also changes the environment that the child inherits and
// puts it back afterwards.
struct cli_case {
	const char *label;
	std::vector<std::string> args;	       // "M" stands for the path of an existing model file
	int status;
	const char *out_has;		       // substring of stdout, or NULL
	const char *err_has;		       // substring of stderr, or NULL
	const char *err_lacks;		       // must not appear in stderr, or NULL
};


class Cli : public ::testing::Test {
protected:
	std::string dir, model;
	// Runs before each test, so no test sees files left by another. The graph in g.txt has three
	// nodes, with 0 and 1 joined and 2 alone; q.txt holds a 2 by 2 matrix as row, column and
	// value.
	void SetUp() override
	{
		dir = make_temp_dir("cli");
		model = write_text(dir + "/model.ini", "[PROBLEM]\ntype = problem\n[P]\ntype = predictor\nn = 1\n");
		write_text(dir + "/g.txt", "3\n0 1 1\n1 1 0\n2 0\n");
		write_text(dir + "/q.txt", "1 1 2\n1 2 -1\n2 2 2\n");
	}
	// Takes the arguments by value, since the placeholder "M" is replaced in place and the
	// caller's table must stay as it is. The program runs in dir, so plain names such as g.txt are
	// found there.
	program_result run(std::vector<std::string> args)
	{
		for (std::string &a : args) {
			if (a == "M") {
				a = model;
			}
		}
		return run_program(ZARN_BIN, args, dir);
	}
};

// Options are handled from left to right: -S before -m is refused because MCMC is not yet
// selected, and the same option after -m is accepted.
TEST_F(Cli, Table)
{
	// The row with MCMC options after -m gives a thinning of 0 on purpose: the run then stops with
	// that message, which shows that the options were accepted. In "M -t" the option after the
	// file counts as a second file, so the complaint is about the number of files. With two files
	// argc is 3, program name included, and optind is 1.
	const std::vector<cli_case> cases = {
		{"probe anywhere, any case", {"-m", "bogus", "M", "--PiNg"}, 0, "IS ALIVE\n", NULL, NULL},
		{"probe first", {"-ping"}, 0, "ZARN[", NULL, NULL},
		{"probe after a bad option", {"-x", "-PING"}, 0, "IS ALIVE", NULL, NULL},
		{"unknown option", {"-x", "M"}, 1, NULL, "\nUsage: ", NULL},
		{"missing option argument", {"M", "-t"}, 1, NULL, "Can only process one .INI-file", NULL},
		{"missing argument at the end", {"-t"}, 1, NULL, "\nUsage: ", NULL},
		{"-S before -m", {"-S", "0.3", "-m", "MCMC", "M"}, 1, NULL, "Option `-S scale' only available in MCMC mode", NULL},
		{"-T before -m", {"-T", "3", "-m", "MCMC", "M"}, 1, NULL, "Option `-T thining' only available in MCMC mode", NULL},
		{"-N before -m", {"-N", "3", "-m", "MCMC", "M"}, 1, NULL, "Option `-N niter' only available in MCMC mode", NULL},
		{"-F before -m", {"-F", "-m", "MCMC", "M"}, 1, NULL, "Option `-F' only available in MCMC mode", NULL},
		{"-Y before -m", {"-Y", "-m", "MCMC", "M"}, 1, NULL, "Option `-Y' only available in MCMC mode", NULL},
		{"-z before -m", {"-z", "3", "-m", "JORV", "M"}, 1, NULL, "Option `-z seed' only available in JORV mode", NULL},
		{"MCMC options after -m", {"-m", "mcmc", "-S", "0.3", "-T", "0", "-N", "9", "-F", "-Y", "M"}, 1, NULL,
		 "the thinning (option -T) must not be 0", "only available"},
		{"-z after -m jorv", {"-m", "jorv", "-z", "5", "q.txt"}, 0, "\n", NULL, "only available"},
		{"-S unreadable", {"-m", "MCMC", "-S", "abc", "M"}, 1, NULL, "Fail to read MCMC_SCALE from abc", NULL},
		{"-T unreadable", {"-m", "MCMC", "-T", "x", "M"}, 1, NULL, "Fail to read MCMC_THINNING from x", NULL},
		{"-N unreadable", {"-m", "MCMC", "-N", "", "M"}, 1, NULL, "Fail to read MCMC_NITER from ", NULL},
		{"-z unreadable", {"-m", "QSAMPLE", "-z", "seed", "M"}, 1, NULL, "Fail to read JORV_SEED from seed", NULL},
		{"-t unreadable", {"-t", "many", "M"}, 1, NULL, "Fail to read MAX_THREADS from many", NULL},
		{"-t 0", {"-t", "0", "M"}, 1, NULL, "MAX_THREADS must be at least 1", NULL},
		{"-t negative", {"-t", "-4", "M"}, 1, NULL, "MAX_THREADS must be at least 1", NULL},
		{"-t 4x reads 4", {"-t", "4x", "M"}, 0, NULL, NULL, "MAX_THREADS"},
		{"mode prefix, any case", {"-m", "qsample"}, 1, NULL, "Mode [QSAMPLE] needs 8 arguments after the options, 0 given", NULL},
		{"argument beginning with a keyword", {"-m", "GRAPHS", "g.txt"}, 0, "3\n", NULL, NULL},
		{"keyword prefix is not enough", {"-m", "Q", "M"}, 1, NULL, "\n*** Error: Unknown mode (argument to '-m') : Q\n", NULL},
		{"hyperparameters selects HYPER", {"-v", "-m", "hyperparameters", "M"}, 0, NULL, "Run in mode=[HYPER]", NULL},
		{"-e with '='", {"-e", "a=b", "M"}, 0, NULL, NULL, "void"},
		{"-e without '='", {"-e", "ab", "M"}, 1, NULL, "*** Error: Argument is void [ab]\n", NULL},
		{"-h", {"-h"}, 0, "\t\t-v\t: Verbose output.\n", NULL, NULL},
		{"-V", {"-V"}, 0, "This program has version:\n\t", NULL, NULL},
		{"-r amd is 5", {"-v", "-r", "amd", "M"}, 0, "Set reordering to id=[5] and name=[amd]\n", NULL, NULL},
		{"-r 3 stays valid", {"-v", "-r", "3", "M"}, 0, "Set reordering to id=[3] and name=[metis]\n", NULL, NULL},
		{"-r AUTO", {"-v", "-r", "AUTO", "M"}, 0, NULL, NULL, NULL},
		{"-r id outside the table", {"-r", "12", "M"}, 1, NULL, "Reordering id [12] not defined", NULL},
		{"-r id below the table", {"-r", "-2", "M"}, 1, NULL, "Reordering id [-2] not defined", NULL},
		{"-r unknown name", {"-r", "fastest", "M"}, 1, NULL, "Unknown reordering (argument to '-r') : fastest", NULL},
		{"no model file", {"-s"}, 1, NULL, "\n*** Error: Expected argument after options.\n", NULL},
		{"two model files", {"M", "other.ini"}, 1, NULL, "argc=[3] optind=[1]\n\n\n*** Error: Can only process one .INI-file at the time.\n", NULL},
		{"default mode names what is missing", {"M"}, 0, NULL, NULL, NULL},
		{"utility mode short of arguments", {"-m", "qinv", "a", "b"}, 1, NULL, "Mode [QINV] needs 3 arguments after the options, 2 given", NULL},
	};
	for (const cli_case &c : cases) {
		program_result r = run(c.args);
		// EXPECT throughout, so one failing row does not hide the later ones; the label tells
		// which row it was.
		EXPECT_EQ(r.status, c.status) << c.label << "\nstdout: " << r.out << "\nstderr: " << r.err;
		// NULL in the table means that nothing is asked of this stream.
		if (c.out_has) {
			EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.label << "\nstdout: " << r.out;
		}
		if (c.err_has) {
			EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.label << "\nstderr: " << r.err;
		}
		if (c.err_lacks) {
			EXPECT_EQ(r.err.find(c.err_lacks), std::string::npos) << c.label << "\nstderr: " << r.err;
		}
	}
}

TEST_F(Cli, ProbeReadsNoFile)
{
	// None of the named files exists in the directory. Status 0 and an empty stderr show that the
	// probe answers before the mode opens anything.
	program_result r = run({"-m", "qinv", "missing.txt", "none", "out.mat", "--ping"});
	EXPECT_EQ(r.status, 0);
	// rfind with position 0 can only match at the start, so the output must begin with this text.
	EXPECT_EQ(r.out.rfind("ZARN[", 0), 0u) << r.out;
	EXPECT_EQ(r.err, "");
}

TEST_F(Cli, HelpAndVersionTexts)
{
	program_result h = run({"-h"});
	// The usage line repeats the path the program was started with, so it is put together from
	// ZARN_BIN.
	std::string usage = "\nUsage: " + std::string(ZARN_BIN) +
			    " [-v] [-V] [-h] [-f] [-e var=value] [-t MAX_THREADS] [-m MODE] FILE.INI\n";
	EXPECT_EQ(h.out.rfind(usage, 0), 0u) << h.out;
	for (const char *line : {"\t\t-s\t: Be silent.\n", "\t\t-e var=value\t: Set variable VAR to VALUE.\n",
				 "\t\t\tMCMC  :  Enable MCMC mode\n", "\t\t\tHYPER :  Enable HYPERPARAMETER mode\n",
				 "\t\t-h\t: Print (this) help.\n"}) {
		EXPECT_NE(h.out.find(line), std::string::npos) << line;
	}
	program_result v = run({"-V"});
	EXPECT_EQ(v.out.rfind("This program has version:\n\t", 0), 0u);
	EXPECT_NE(v.out.find("\nand is linked with Pronvek "), std::string::npos) << v.out;
}

TEST_F(Cli, BannerFollowsVerbosity)
{
	// The last of -s and -v decides: "-v -s" is silent, "-s -v" prints both the banner and the
	// verbose text.
	const struct {
		std::vector<std::string> args;
		bool banner;
		bool verbose;
	} cases[] = {
		{{"M"}, true, false},
		{{"-s", "M"}, false, false},
		{{"-v", "-s", "M"}, false, false},
		{{"-s", "-v", "M"}, true, true},
	};
	for (const auto &c : cases) {
		program_result r = run(c.args);
		// The line with hgid marks the banner, "Report bugs" the verbose part of it.
		EXPECT_EQ(r.out.find("\n\thgid: ") != std::string::npos, c.banner) << r.out;
		EXPECT_EQ(r.out.find("Report bugs") != std::string::npos, c.verbose) << r.out;
	}
}

TEST_F(Cli, PidFile)
{
	program_result r = run({"-p", "-s", "M"});
	EXPECT_EQ(r.status, 0);
	std::string pid = read_text(dir + "/.zarn.pid");
	// ASSERT, because back() is undefined on an empty string and stol would throw.
	ASSERT_FALSE(pid.empty());
	EXPECT_EQ(pid.back(), '\n');
	EXPECT_GT(std::stol(pid), 0);
}

// Without a wait policy or a spin count in the environment the OpenMP run
// time of the program takes the passive policy (spin count 0, as the run time
// itself shows it); a policy or spin count given is kept, and the results are
// the same under each.
TEST_F(Cli, WaitPolicyIsPassiveUnlessTheEnvironmentSetsOne)
{
	// A small Poisson model with three observations and one iid effect of size 3. Its results go
	// to res, and the summary of u is what the cases are compared on.
	write_text(dir + "/fit.ini", "[problem]\ntype = problem\ndir = res\n"
				     "[predictor]\ntype = predictor\nn = 3\n"
				     "[d]\ntype = data\nlikelihood = poisson\nlink.model = log\nfilename = y.txt\n"
				     "[u]\ntype = ffield\nmodel = iid\nn = 3\ncovariates = idx.txt\n");
	write_text(dir + "/y.txt", "0 1 2\n1 1 0\n2 1 5\n");
	write_text(dir + "/idx.txt", "0 0\n1 1\n2 2\n");
	// The child inherits the environment of the test, so these variables are taken out first;
	// otherwise the first case would not start without a policy.
	const char *names[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_DISPLAY_ENV"};
	std::map<std::string, std::string> saved;
	for (const char *n : names) {
		if (getenv(n)) {
			// Copied into a string before unsetenv, after which the pointer from getenv need not
			// be valid.
			saved[n] = getenv(n);
		}
		unsetenv(n);
	}
	// The last row gives a spin count alone: the policy still becomes passive, but the count 1000
	// is kept instead of 0.
	struct {
		const char *policy, *spincount;
		const char *shown_policy, *shown_spincount;
	} cases[] = {
		{NULL, NULL, "PASSIVE", "0"},
		{"active", NULL, "ACTIVE", "30000000000"},
		{"passive", NULL, "PASSIVE", "0"},
		{NULL, "1000", "PASSIVE", "1000"},
	};
	std::vector<std::vector<double>> summaries;
	for (const auto &c : cases) {
		std::string label = std::string(c.policy ? c.policy : "no policy") + ", " +
				    (c.spincount ? c.spincount : "no spin count");
		if (c.policy) {
			setenv("OMP_WAIT_POLICY", c.policy, 1);
		}
		if (c.spincount) {
			setenv("GOMP_SPINCOUNT", c.spincount, 1);
		}
		// With "verbose" the OpenMP run time also lists its GOMP variables on stderr at start-up,
		// so a run that only prints the version is enough to see them.
		setenv("OMP_DISPLAY_ENV", "verbose", 1);
		program_result shown = run({"-V"});
		// Removed again before the fit, so the listing is not part of that run's stderr.
		unsetenv("OMP_DISPLAY_ENV");
		EXPECT_EQ(shown.status, 0) << label;
		for (std::string line : {std::string("  OMP_WAIT_POLICY = '") + c.shown_policy + "'\n",
					 std::string("  GOMP_SPINCOUNT = '") + c.shown_spincount + "'\n"}) {
			EXPECT_NE(shown.err.find(line), std::string::npos) << label << ": " << line << shown.err;
		}

		// Results of the case before are deleted, so .ok and summary.dat read below can only come
		// from this run.
		std::filesystem::remove_all(dir + "/res");
		program_result r = run({"-s", "-b", "-t", "1", "fit.ini"});
		EXPECT_EQ(r.status, 0) << label << ": " << r.err;
		EXPECT_EQ(read_text(dir + "/res/.ok"), "1") << label;
		summaries.push_back(read_doubles(dir + "/res/u/summary.dat"));
		// Cleared at the end of each round, so a setting does not carry over into the next case.
		unsetenv("OMP_WAIT_POLICY");
		unsetenv("GOMP_SPINCOUNT");
	}
	// Only variables that were set at the start come back; the others stay unset. This is done
	// before the ASSERT below, which may leave the test early.
	for (const auto &kv : saved) {
		setenv(kv.first.c_str(), kv.second.c_str(), 1);
	}
	ASSERT_EQ(summaries[0].size(), 9u);
	for (size_t k = 1; k < summaries.size(); k++) {
		// The doubles must be identical, not just close: the wait policy may affect the timing but
		// not the numbers.
		EXPECT_EQ(summaries[k], summaries[0]) << k;
	}
}

// ---------------------------------------------------------------------------
// Malformed input files. A model file or data file the program refuses ends
// with status 1 and a message naming the file (for a model file: the section
// and key); a graph or matrix file the library cannot read ends with the
// library's error report and status 1, never an abort. Never a sanitizer
// report.

const int LIBRARY_REPORT = -1;		       // status 1 after the library's error report
// Ends inside the predictor section, so text added without a new header becomes a key of that
// section. "fixd = 1" is therefore reported as [predictor|fixd].
const char *const PREDICTOR = "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 4\nfixed = 1\n";

// A case is run in one of two ways: a non-empty model is written to model.ini and run, and args is
// then ignored; otherwise args is the command line. All strings in err_has must appear in stderr.
struct malformed_case {
	const char *label;
	std::string model;		       // model.ini, or empty to run args
	std::vector<std::string> args;	       // the command line when model is empty
	std::map<std::string, std::string> files;	// name -> content, in the working directory
	int status;
	std::vector<std::string> err_has;
};

// Built from the iterators rather than from a char pointer, so zero bytes inside the binary data
// are kept.
std::string as_text(const dravlon::bytes &b)
{
	return std::string(b.begin(), b.end());
}

// The extra keys come last and so belong to the data section [d], as with "weights = w.txt".
std::string gaussian_on(const std::string &file, const std::string &keys = "")
{
	return std::string(PREDICTOR) + "[d]\ntype = data\nlikelihood = gaussian\nfilename = " + file + "\nfixed = 1\n" +
	       keys;
}

// The file is lc.dat in each case, so a case that gets as far as reading it must supply that name
// in its files.
std::string lincomb_on(const std::string &keys)
{
	return std::string(PREDICTOR) + "[l]\ntype = lincomb\nlincomb.order = 1\nfilename = lc.dat\n" + keys;
}

// A gzip stream of text.
std::string gzip_of(const std::string &text)
{
	// compressBound allows for the zlib wrapper; the 64 extra bytes leave room for the longer gzip
	// header and trailer.
	std::string out(compressBound(text.size()) + 64, '\0');
	// The zeroed struct selects zlib's default allocators, which deflateInit2 reads.
	z_stream z = {};
	// Window bits 15 plus 16 ask zlib for a gzip wrapper instead of its own.
	deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
	z.next_in = (Bytef *) text.data();
	z.avail_in = (uInt) text.size();
	z.next_out = (Bytef *) &out[0];
	z.avail_out = (uInt) out.size();
	// The output buffer is large enough for the whole stream, so a single call with Z_FINISH
	// completes it.
	deflate(&z, Z_FINISH);
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

TEST(MalformedFiles, RefusedWithTheFileNamedNeverACrash)
{
	// Left open at the end, so a case can add its own size, such as "n = -3", to section [u].
	const std::string iid = "[u]\ntype = ffield\nmodel = iid\nfixed = 1\ncovariates = cov.txt\n";
	const std::map<std::string, std::string> cov = {{"cov.txt", "0 0\n1 1\n"}};
	dravlon::bytes lc_short = lincomb_record({{"predictor", {1}, {1.0}}}, 2);
	// Elements are counted from 0 over the whole file: in "0 1 0.5 / 9 1 2" the index 9 is element
	// 3. In "0 1 x" reading stops at x and leaves 2 numbers, so two messages are expected. The
	// predictor has n = 4, which makes 9 and 7 out of range and 3 weights too few. The gzip case
	// is a complete stream; it is the graph text inside that ends early.
	const std::vector<malformed_case> cases = {
		// model files
		{"N that is not a number", "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = abc\n", {}, {}, 1,
		 {"section [predictor]: N = -1"}},
		{"negative size of a component", std::string(PREDICTOR) + iid + "n = -3\n", {}, cov, 1,
		 {"section [u]: field [N] is void: [-3]"}},
		{"fractional FILE.OFFSET", lincomb_on("file.offset = 2.5\n"), {}, {}, 1,
		 {"section [l]: FILE.OFFSET = 2.5 is not a byte offset"}},
		{"misspelt key", std::string(PREDICTOR) + "fixd = 1\n", {}, {}, 1,
		 {"Unused entry [predictor|fixd]=[1]", "[model.ini] contain[1] unused entries"}},
		// data files
		{"observation index outside the predictor", gaussian_on("d.txt"), {}, {{"d.txt", "0 1 0.5\n9 1 2\n"}}, 1,
		 {"file [d.txt] contains [6] elements, but element [3] = [9] is void"}},
		{"rows cut short", gaussian_on("d.txt"), {}, {{"d.txt", "0 1 0.5\n1 1\n"}}, 1,
		 {"file [d.txt] contains [5] elements, which is not a multiple of [3]"}},
		{"a word among the numbers", gaussian_on("d.txt"), {}, {{"d.txt", "0 1 x\n"}}, 1,
		 {"file [d.txt]: reading stops at token [x] on line 1",
		  "file [d.txt] contains [2] elements, which is not a multiple of [3]"}},
		{"too few weights", gaussian_on("d.txt", "weights = w.txt\n"), {},
		 {{"d.txt", "0 1 1\n"}, {"w.txt", "1 2 3\n"}}, 1,
		 {"section [d]: weights file [w.txt] holds 3 numbers, but there are 4 observations"}},
		{"offset index outside the predictor",
		 "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 4\nfixed = 1\noffset = off.txt\n", {},
		 {{"off.txt", "0 1\n7 1\n"}}, 1, {"file [off.txt] contains [4] elements, but element [2] = [7] is void"}},
		{"sparse matrix as a data file", gaussian_on("d.dat"), {},
		 {{"d.dat", as_text(dravlon::sparse(3, 1, {{0, 0, 1.0}, {2, 0, 3.0}}, 0, false, false))}}, 1,
		 {"file [d.dat] holds a sparse matrix"}},
		{"LINCOMB block the model lacks", lincomb_on(""), {},
		 {{"lc.dat", as_text(lincomb_record({{"v", {1}, {1.0}}}))}}, 1,
		 {"block [0] named [v] in file [lc.dat] at offset [0] is not a block of the model"}},
		// graph and matrix files: the library's report
		{"graph file cut short", "", {"-m", "graphs", "g.txt"}, {{"g.txt", "3\n0 1 1\n1 1 0\n"}}, LIBRARY_REPORT,
		 {"Fail to read line[4] in file[g.txt]"}},
		{"graph neighbour out of range", "", {"-m", "graphs", "g.txt"}, {{"g.txt", "3\n0 1 7\n1 1 0\n2 0\n"}},
		 LIBRARY_REPORT, {"in file[g.txt]"}},
		{"gzip graph file cut short", "", {"-m", "graphs", "g.gz"}, {{"g.gz", gzip_of("3\n0 1 1\n")}},
		 LIBRARY_REPORT, {"in file[g.gz]"}},
		{"precision triplets cut short", "", {"-m", "qinv", "q.txt", "none", "out.mat"},
		 {{"q.txt", "1 1 2\n1 2\n"}}, LIBRARY_REPORT, {"in file[q.txt]"}},
		{"matrix header cut short as a data file", gaussian_on("d.dat"), {}, {{"d.dat", std::string("\x08\0\0\0", 4)}},
		 LIBRARY_REPORT, {"from file [d.dat]"}},
		{"LINCOMB file cut short", lincomb_on(""), {}, {{"lc.dat", as_text(lc_short)}}, LIBRARY_REPORT,
		 {"in file[lc.dat]"}},
	};
	for (const malformed_case &c : cases) {
		// A new directory for each case, so a file of an earlier case cannot stand in for one that
		// this case leaves out.
		std::string dir = make_temp_dir("malformed");
		for (const auto &f : c.files) {
			write_text(dir + "/" + f.first, f.second);
		}
		std::vector<std::string> args = c.args;
		// Given by its plain name, since dir is the working directory; the messages then show
		// [model.ini] and [d.txt] without a path that changes from run to run.
		if (!c.model.empty()) {
			write_text(dir + "/model.ini", c.model);
			args = {"model.ini"};
		}
		program_result r = run_program(ZARN_BIN, args, dir);
		// LIBRARY_REPORT is a marker and not an exit status: it also stands for status 1, but asks
		// for the library's own report further down.
		EXPECT_EQ(r.status, (c.status == LIBRARY_REPORT ? 1 : c.status)) << c.label << "\nstderr: " << r.err;
		for (const std::string &s : c.err_has) {
			EXPECT_NE(r.err.find(s), std::string::npos) << c.label << ": " << s << "\nstderr: " << r.err;
		}
		if (c.status == LIBRARY_REPORT) {
			EXPECT_NE(r.err.find("has recived error no ["), std::string::npos) << c.label << "\nstderr: " << r.err;
		}
		// The status alone would not be enough: the undefined-behaviour sanitizer by default
		// prints "runtime error" and lets the program go on, so the text of stderr is searched as
		// well.
		EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << c.label << "\nstderr: " << r.err;
		EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << c.label << "\nstderr: " << r.err;
	}
}

} // namespace
