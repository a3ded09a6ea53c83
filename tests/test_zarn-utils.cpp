// The fatal-error messages, the string readers, the entry-name join, the
// environment and file-name helpers, and the signal handler.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run-program.h"
#include "zarn.h"

namespace {

// Tables of inputs go through the string, name and environment helpers, with return codes and
// stored values checked against each row. Helpers that end the program run in death tests, which
// look at exit status 1 and the message. The signal test raises real signals in the test process
// itself, so its handlers must be installed first and stderr is redirected for a while.
TEST(ZarnUtils, ReadIntsAndDoubles)
{
	const struct {
		const char *s;
		int n;
		int rc;
		std::vector<double> x;	       // the numbers stored
		bool doubles;
	} cases[] = {
		{"x 3 y 4", 2, 0, {3, 4}, false},
		{"x 3 y 4", 3, 1, {3, 4}, false},
		{"4x 2.5", 2, 0, {4, 2}, false},
		{"1 2 3", 2, 0, {1, 2}, false},
		{"", 1, 1, {}, false},
		{NULL, 1, 1, {}, false},
		{"1e-3\t2", 2, 0, {0.001, 2}, true},
		{"a -1.5e2 b", 1, 0, {-150}, true},
	};
	for (const auto &c : cases) {
		// The fill value -77 tells an element that was left alone from one that was stored.
		std::vector<int> xi(c.n, -77);
		std::vector<double> xd(c.n, -77);
		int rc = (c.doubles ? zarn_sread_doubles(xd.data(), c.n, c.s) : zarn_sread_ints(xi.data(), c.n, c.s));
		EXPECT_EQ(rc, c.rc) << (c.s ? c.s : "NULL");
		for (size_t i = 0; i < c.x.size(); i++) {
			EXPECT_EQ(c.doubles ? xd[i] : xi[i], c.x[i]) << (c.s ? c.s : "NULL") << " " << i;
		}
		for (size_t i = c.x.size(); i < (size_t) c.n; i++) {
			EXPECT_EQ(c.doubles ? xd[i] : xi[i], -77) << "left alone";
		}
	}
}

TEST(ZarnUtils, ReadAllNumbers)
{
	// Here NA is skipped like a word: "1 NA 2" gives the two numbers 1 and 2.
	const struct {
		const char *s;
		std::vector<double> x;
	} cases[] = {
		{"NA NA", {}}, {"1 NA 2", {1, 2}}, {NULL, {}}, {" 0.5\t-3 ", {0.5, -3}},
	};
	for (const auto &c : cases) {
		// The counts start at -1, so a reader that does not set them is noticed.
		int *xi = NULL, ni = -1;
		double *xd = NULL;
		int nd = -1;
		zarn_sread_ints_q(&xi, &ni, c.s);
		zarn_sread_doubles_q(&xd, &nd, c.s);
		// ASSERT, because the loop below indexes both arrays up to this count.
		ASSERT_EQ(nd, (int) c.x.size());
		ASSERT_EQ(ni, (int) c.x.size());
		// Without any number the array stays NULL, which free() accepts.
		EXPECT_EQ(xd == NULL, c.x.empty());
		EXPECT_EQ(xi == NULL, c.x.empty());
		for (int i = 0; i < nd; i++) {
			EXPECT_EQ(xd[i], c.x[i]);
			EXPECT_EQ(xi[i], (int) c.x[i]);
		}
		free(xi);
		free(xd);
	}
}

TEST(ZarnUtils, NAsJoinAndNames)
{
	// The result is 0 for a match and 1 otherwise. Only the first n words count, so "NA 1" matches
	// for n = 1 but not for n = 2, and lower case "na" does not match.
	const struct {
		int n;
		const char *s;
		int value;
	} nas[] = {{2, "NA NA", 0}, {2, "NA 1", 1}, {1, "NA 1", 0}, {1, "na", 1}, {0, NULL, 0}, {1, NULL, 1}, {0, "", 0}};
	for (const auto &c : nas) {
		EXPECT_EQ(zarn_is_NAs(c.n, c.s), c.value) << c.n << " " << (c.s ? c.s : "NULL");
	}

	// Two parts of 5000 characters join to 10001, which rules out a small fixed buffer. A NULL
	// part counts as empty but the bar stays.
	std::string longer(5000, 'k');
	const struct {
		const char *a;
		const char *b;
		std::string joined;
	} joins[] = {{"sec", "key", "sec|key"}, {NULL, "key", "|key"}, {"sec", NULL, "sec|"}, {longer.c_str(), longer.c_str(), longer + "|" + longer}};
	for (const auto &c : joins) {
		char *s = zarn_string_join(c.a, c.b);
		EXPECT_EQ(std::string(s), c.joined);
		free(s);
	}

	char name[] = "my model\tx";
	EXPECT_STREQ(zarn_fnmfix(name), "my-model-x");
	EXPECT_EQ(zarn_fnmfix(NULL), nullptr);
	// A divisor of 0 counts as dividing everything.
	EXPECT_EQ(zarn_divisible(10, 0), 1);
	EXPECT_EQ(zarn_divisible(10, 4), 0);
	EXPECT_EQ(zarn_divisible(-8, 4), 1);
	EXPECT_GE(zarn_ncpu(), 1);
}

TEST(ZarnUtils, SetEnvironment)
{
	// The string is cut in place at the first '=', so it must be a writable array; the value keeps
	// its own '='. Flag 1 puts "zarn_" before the name, flag 0 leaves the name as it is.
	char arg[] = "a=b=c";
	EXPECT_EQ(my_setenv(arg, 1), 0);
	EXPECT_STREQ(getenv("zarn_a"), "b=c");
	EXPECT_STREQ(arg, "a");
	char plain[] = "ZARN_TEST_PLAIN=1";
	my_setenv(plain, 0);
	EXPECT_STREQ(getenv("ZARN_TEST_PLAIN"), "1");

	std::string dir = make_temp_dir("utils");
	EXPECT_EQ(zarn_mkdir((dir + "/made").c_str()), 0);
	// A directory that already exists is reported with -1.
	EXPECT_EQ(zarn_mkdir((dir + "/made").c_str()), -1);
}

// EXPECT_EXIT runs each statement in a child process, so the exit does not end the test. The
// messages are regular expressions, hence the escaped brackets and stars.
TEST(ZarnUtilsDeathTest, FatalMessages)
{
	EXPECT_EXIT(zarn_error_general("zarn_build: two PROBLEM sections"), ::testing::ExitedWithCode(1),
		    "\n\n\\*\\*\\* ERROR \\*\\*\\* \tzarn_build: two PROBLEM sections\n\n");
	EXPECT_EXIT(zarn_error_missing_required_field("fn", "sec", "key"), ::testing::ExitedWithCode(1),
		    "fn: section \\[sec\\]: missing required field \\[key\\]");
	EXPECT_EXIT(zarn_error_field_is_void("fn", "sec", "key", "val"), ::testing::ExitedWithCode(1),
		    "fn: section \\[sec\\]: field \\[key\\] is void: \\[val\\]");
	EXPECT_EXIT(zarn_error_open_file("out/x"), ::testing::ExitedWithCode(1), "fail to open file\\[out/x\\] for writing. Exit...");
	EXPECT_EXIT(zarn_error_file_numelm("fn", "f.dat", 7, 2), ::testing::ExitedWithCode(1),
		    "fn: file \\[f.dat\\] contains \\[7\\] elements, which is not a multiple of \\[2\\]");
	EXPECT_EXIT(zarn_error_file_error("fn", "f.dat", 7, 3, 2.5), ::testing::ExitedWithCode(1),
		    "contains \\[7\\] elements, but element \\[3\\] = \\[2.5\\] is void.\n");
	EXPECT_EXIT(zarn_error_file_error_sorted("fn", "f.dat", 7, 3, 2.5), ::testing::ExitedWithCode(1),
		    "is void. The 'values' needs to be increasing!");
	char arg[] = "novalue";
	EXPECT_EXIT(my_setenv(arg, 1), ::testing::ExitedWithCode(1), "\\*\\*\\* Error: Argument is void \\[novalue\\]");
}

TEST(ZarnUtils, SignalsDeferTheReportAndStopTheOptimiser)
{
	// Must come before the first raise: the default action of SIGUSR1 and SIGUSR2 is to end the
	// process.
	zarn_signal_install();

	// SIGUSR1 prints nothing inside the handler: it leaves a request for the next safe point.
	zarn_timing_report_requested = 0;
	raise(SIGUSR1);
	EXPECT_EQ(zarn_timing_report_requested, 1);
	zarn_signal_poll();
	EXPECT_EQ(zarn_timing_report_requested, 0);

	// SIGUSR2 writes its line to stderr and sets the stop request; the handler stays installed.
	std::string dir = make_temp_dir("signal");
	std::string path = dir + "/stderr";
	// Flushed first, so that text already buffered does not land in the file.
	fflush(stderr);
	int saved = dup(2);
	FILE *fp = fopen(path.c_str(), "w");
	ASSERT_NE(fp, nullptr);
	dup2(fileno(fp), 2);
	Pronvek_request_optimiser_to_stop = 0;
	raise(SIGUSR2);
	EXPECT_EQ(Pronvek_request_optimiser_to_stop, 1);
	Pronvek_request_optimiser_to_stop = 0;
	// The second raise would end the process if the handler had been reset after the first.
	raise(SIGUSR2);
	EXPECT_EQ(Pronvek_request_optimiser_to_stop, 1);
	// The real stderr is put back before the file is compared, so a failure message reaches the
	// terminal.
	dup2(saved, 2);
	close(saved);
	fclose(fp);
	std::string line = "\n\n\tzarn_signal: Recieve signal " + std::to_string(SIGUSR2) + ": request optimiser to stop\n\n";
	EXPECT_EQ(read_text(path), line + line);
}

} // namespace
