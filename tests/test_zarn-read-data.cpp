// Data-file readers: the three file forms of one list of numbers, indexed
// vectors, the rows of DATA files by family with their weights, extra
// constraints and whole-file copies, and the messages that stop the run.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-errors.h"
#include "dravlon_fixtures.h"
#include "run-program.h"
#include "zarn-read-data.h"

namespace {

// Puts the text in a file under the shared temporary path and returns the path to hand to a
// reader. Loops reuse one name, as with tok.txt, so a later call has to replace what the earlier
// one left.
std::string temp_text(const std::string &name, const std::string &text)
{
	return write_text(dravlon::temp_path(name), text);
}

// Same role as temp_text, but the bytes go through zlib. The file is complete only after gzclose,
// which flushes what gzwrite still buffers. The checks are EXPECT because ASSERT cannot be used in
// a function that returns a value.
std::string temp_gzip(const std::string &name, const std::string &text)
{
	std::string path = dravlon::temp_path(name);
	gzFile gz = gzopen(path.c_str(), "wb");
	EXPECT_NE(gz, nullptr);
	EXPECT_EQ(gzwrite(gz, text.data(), (unsigned) text.size()), (int) text.size());
	gzclose(gz);
	return path;
}

// Copies the reader's array into a vector and frees it here, so tests need not track ownership. An
// empty list works as well: a null x with n = 0 gives an empty range, and free accepts null.
std::vector<double> read_all(const std::string &path)
{
	double *x = NULL;
	int n = -1;
	EXPECT_EQ(zarn_read_data_all(&x, &n, path.c_str()), 0) << path;
	std::vector<double> v(x, x + n);
	free(x);
	return v;
}

TEST(ReadDataAll, TextGzipAndDenseMatrixReadAlike)
{
	// The vectors are compared exactly, so 3e-3 in the text must parse to the very double the
	// compiler makes of the literal.
	const std::vector<double> want = {1.5, -2, 3e-3, 4, 5.25, 6};
	// Holds a comment before and between the numbers, a blank line, a tab, and lines of 2, 3 and 1
	// numbers, which must all flatten to the same six values.
	const std::string text = "# a comment line\n1.5 -2\n\n3e-3\t4 5.25\n# another\n6\n";
	struct {
		const char *label;
		std::string path;
	} cases[] = {
		{"text with comments and uneven lines", temp_text("all.txt", text)},
		{"gzip text", temp_gzip("all.txt.gz", text)},
		{"dense one-column matrix", dravlon::write_file(dravlon::temp_path("all.dat"),
								 dravlon::dense(6, 1, want, false, false))},
		{"dense one-column row-major matrix", dravlon::write_file(dravlon::temp_path("allr.dat"),
									   dravlon::dense(6, 1, want, true, false))},
	};
	for (auto &c : cases) {
		EXPECT_EQ(read_all(c.path), want) << c.label;
	}

	// Two columns come row by row: the file stores (1 2; 3 4; 5 6) column by column.
	std::string two = dravlon::write_file(dravlon::temp_path("two.dat"),
					      dravlon::dense(3, 2, {1, 3, 5, 2, 4, 6}, false, false));
	EXPECT_EQ(read_all(two), (std::vector<double>{1, 2, 3, 4, 5, 6}));
	// Stored as integers column by column, {7, 9} then {8, 10}. Row 0 is therefore 7 8 and row 1
	// is 9 10, and the values come out as doubles.
	std::string ints = dravlon::write_file(dravlon::temp_path("ints.dat"),
					       dravlon::dense(2, 2, {7, 9, 8, 10}, false, true));
	EXPECT_EQ(read_all(ints), (std::vector<double>{7, 8, 9, 10}));
}

TEST(ReadDataAll, EmptyNamesAndStops)
{
	// Non-null x and n = -1 are marks: the checks below pass only if the reader itself sets both
	// outputs when the name is NULL.
	double *x = (double *) 1;
	int n = -1;
	EXPECT_EQ(zarn_read_data_all(&x, &n, NULL), 0);
	EXPECT_EQ(x, nullptr);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(read_all(temp_text("none.txt", "# only a comment\n")).size(), 0u);

	// Two of the three cells are stored. The reader has to refuse such a file instead of filling
	// the gap with a zero or returning a shorter list.
	std::string sparse = dravlon::write_file(dravlon::temp_path("sparse.dat"),
						 dravlon::sparse(3, 1, {{0, 0, 1.0}, {2, 0, 3.0}}, 0, false, false));
	// EXPECT_EXIT runs the statement in a child process and matches the child's stderr against the
	// regular expression, so brackets and parentheses are escaped and the test itself goes on
	// after the exit.
	EXPECT_EXIT(read_all(sparse), ::testing::ExitedWithCode(1), "holds a sparse matrix \\(2 of 3 x 1 entries");
}

TEST(ReadDataAll, MissingFilesAreErrorsOfTheReader)
{
	captured_errors errors;
	std::string absent = dravlon::temp_path("absent.txt");
	double *x = NULL;
	int n = 0;
	// A missing file comes back as a return code here, where a sparse matrix ends the process. The
	// caller decides whether it can go on without the file.
	EXPECT_EQ(zarn_read_data_all(&x, &n, absent.c_str()), 8);
	// Exactly one code is expected, so the error must be reported once and with the same number
	// that is returned.
	EXPECT_EQ(errors.codes(), std::vector<int>{8});
	// The readers built on it cannot go on without their file.
	EXPECT_EXIT(zarn_read_data_general(&x, NULL, NULL, absent.c_str(), 3, 0, 0.0, 1, 0), ::testing::ExitedWithCode(1),
		    "zarn_read_data_general: cannot read file \\[.*absent.txt\\] \\(error 8\\)");
	EXPECT_EXIT(zarn_read_constraint(absent.c_str(), 3), ::testing::ExitedWithCode(1),
		    "zarn_read_constraint: cannot read file");
}

TEST(ReadDataAll, TrailingTokensAreDroppedWithAWarning)
{
	// The 3 stands before the bad token and is kept; the 4 after it is dropped although it is a
	// number. Lines in the warning count from 1.
	std::string path = temp_text("trail.txt", "1 2\n3 x 4\n");
	testing::internal::CaptureStderr();
	std::vector<double> v = read_all(path);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
	EXPECT_NE(err.find("reading stops at token [x] on line 2"), std::string::npos) << err;

	// A file without stray tokens must leave stderr empty. The first capture has to be fetched
	// before this one starts, since gtest allows one stderr capture at a time.
	testing::internal::CaptureStderr();
	read_all(temp_text("clean.txt", "1 2\n3\n"));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ReadDataAll, NumbersReadAsScanfReadsThem)
{
	// Each token between two plain numbers: what sscanf's %lf makes of it is
	// read, bit for bit; a token it refuses stops the reading there.
	const char *tokens[] = {
		"0", "-0", "+2.5", "1e-320", "4.9e-324", "1e999", "-1E+999", "0x1p-3", "inf", "-Infinity", "nan",
		"NAN(12)", ".5", "5.", "1.5x", "7,5", "1e", "1e+", "0x", "e5", "-", "+.e1",
		"123456789012345678901234567890", "2.2250738585072011e-308",
	};
	for (const char *t : tokens) {
		double want = 0.0;
		// The expected value is not written down but taken from sscanf in the same process, so the
		// test demands agreement with the C library, whatever it accepts.
		int ok = sscanf(t, "%lf", &want);
		testing::internal::CaptureStderr();
		std::vector<double> v = read_all(temp_text("tok.txt", std::string("7 ") + t + "\n8\n"));
		std::string err = testing::internal::GetCapturedStderr();
		if (ok == 1) {
			ASSERT_EQ(v.size(), 3u) << t;
			// Bytes are compared because == would fail for NaN, which differs from itself, and
			// would let 0 pass for -0.
			EXPECT_EQ(memcmp(&v[1], &want, sizeof(double)), 0) << t << ": " << v[1] << " against " << want;
			// Shows that the whole token was used up: for 1.5x the value is 1.5, and the left-over
			// x neither stops the reading nor becomes a token of its own.
			EXPECT_EQ(v[2], 8.0) << t;
			EXPECT_EQ(err, "") << t;
		} else {
			// For a refused token such as e5 the 7 before it is kept, and the 8 on the next line
			// is lost with it.
			EXPECT_EQ(v, std::vector<double>{7.0}) << t;
			std::string stop = std::string("reading stops at token [") + t + "] on line 1";
			EXPECT_NE(err.find(stop), std::string::npos) << t << ": " << err;
		}
	}
}

TEST(ReadDataGeneral, IndexedVectorsOfDoublesAndInts)
{
	// Rows (index, a, b); column 1 picks b; index 0 is given twice, the later wins.
	std::string path = temp_text("gen.txt", "2 10 2.9\n0 11 -0.5\n0 12 7\n");
	double *x = NULL;
	int rows = 0;
	// With two value columns a row is three numbers wide. Row (2, 10, 2.9) sets x[2] = 2.9; index
	// 0 gets -0.5 and then 7; indexes 1 and 3 have no row and keep the default -9. The row count
	// is 3, so the repeated index counts twice.
	EXPECT_EQ(zarn_read_data_general(&x, NULL, &rows, path.c_str(), 4, 1, -9.0, 2, 0), 0);
	EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{7, -9, 2.9, -9}));
	EXPECT_EQ(rows, 3);
	free(x);

	std::string two = temp_text("ix.txt", "0 2.9\n1 -0.5\n");
	int *ix = NULL;
	// Asking for ints instead of doubles truncates toward zero: 2.9 becomes 2, -0.5 becomes 0, and
	// the default 5.7 for the absent index 2 becomes 5.
	EXPECT_EQ(zarn_read_data_general(NULL, &ix, NULL, two.c_str(), 3, 0, 5.7, 1, 0), 0);
	EXPECT_EQ(std::vector<int>(ix, ix + 3), (std::vector<int>{2, 0, 5}));
	free(ix);
}

TEST(ReadDataGeneral, WrongRowsStop)
{
	struct {
		const char *label;
		std::string text;
		// Selects the output: when true, x is passed as NULL so that the values must fit an int.
		bool ints;
		const char *err;
	} cases[] = {
		{"last row lacks its value", "0 1\n1\n", false,
		 "zarn_read_data_general: file \\[.*\\] contains \\[3\\] elements, which is not a multiple of \\[2\\]"},
		{"index equal to n", "0 1\n3 2\n", false, "contains \\[4\\] elements, but element \\[2\\] = \\[3\\] is void"},
		{"negative index", "-1 1\n", false, "element \\[0\\] = \\[-1\\] is void"},
		{"NaN index", "nan 1\n", false, "element \\[0\\] = \\[nan\\] is void"},
		{"int value beyond int", "0 1e30\n", true, "element \\[1\\] = \\[1e\\+30\\] is void"},
	};
	// Element numbers in the messages are zero-based positions in the flat list, not row numbers.
	// For "0 1 / 3 2" the bad index 3 is element 2; for the int case the index is fine and element
	// 1, the value 1e30, is at fault.
	for (auto &c : cases) {
		std::string path = temp_text("bad.txt", c.text);
		double *x = NULL;
		int *ix = NULL;
		EXPECT_EXIT(zarn_read_data_general(c.ints ? NULL : &x, &ix, NULL, path.c_str(), 3, 0, 0.0, 1, 0),
			    ::testing::ExitedWithCode(1), c.err)
		    << c.label;
	}
}

// A model record with one DATA section of family id on n observations, and the
// dictionary of a section "d" with the extra keys.
struct data_fixture {
	// The record holds a pointer to ds in the same object, and the destructor frees ini. A fixture
	// must therefore not be copied: the copy would point into the original and free the dictionary
	// a second time.
	zarn_tp mb;
	zarn_data_section_tp ds;
	dictionary *ini;

	data_fixture(int id, int n, const std::string &data, const std::string &keys = "")
	{
		// Zeroing comes before the assignments. Tests rely on it: a member that the reader does
		// not fill stays NULL, which is how they tell that a family left gaussian_weight alone.
		memset(&mb, 0, sizeof(mb));
		memset(&ds, 0, sizeof(ds));
		mb.predictor_ndata = n;
		mb.data_sections = &ds;
		mb.nds = 1;
		ds.data_id = id;
		// The string from temp_text dies at the end of the statement, so the section needs its own
		// copy of the path.
		ds.data_file = strdup(temp_text("data.txt", data).c_str());
		// The extra keys are appended straight after the type line, so they land in section d and
		// have to end with a newline.
		ini = iniparser_load(temp_text("data.ini", "[d]\ntype = data\n" + keys).c_str());
		EXPECT_NE(ini, nullptr);
	}
	~data_fixture() { iniparser_freedict(ini); }
	// The reader takes a section number, not a name, so the name is looked up in the loaded
	// dictionary; -1 means it is not there.
	int sec()
	{
		for (int i = 0; i < iniparser_getnsec(ini); i++) {
			if (!strcmp(iniparser_getsecname(ini, i), "d")) {
				return i;
			}
		}
		return -1;
	}
	// Takes one entry per observation of the predictor, not per row of the file, so entries
	// without a row are visible to the checks.
	std::vector<double> col(double *p) { return std::vector<double>(p, p + mb.predictor_ndata); }
};

TEST(ReadDataLikelihood, ObservationsAndWeights)
{
	// Rows are (index, weight, y). Index 1 has no row, so its d, y and weight are all 0, and d = 1
	// marks the two observed entries. ndata counts the rows, 2, not the 3 observations.
	data_fixture f(1, 3, "0 0.5 1.25\n2 2 -3\n");
	EXPECT_EQ(zarn_read_data_likelihood(&f.mb, f.ini, f.sec()), 0);
	EXPECT_EQ(f.ds.ndata, 2);
	EXPECT_EQ(f.col(f.ds.d), (std::vector<double>{1, 0, 1}));
	EXPECT_EQ(f.col(f.ds.y), (std::vector<double>{1.25, 0, -3}));
	EXPECT_EQ(f.col(f.ds.gaussian_weight), (std::vector<double>{0.5, 0, 2}));

	// The weights file has one number for each of the 3 observations, not for each row. The
	// weights take the place of the ones in d, but the 9 for index 1 has no effect because nothing
	// was observed there.
	std::string w = temp_text("w.txt", "0.25 9 4\n");
	data_fixture g(1, 3, "0 0.5 1.25\n2 2 -3\n", "weights = " + w + "\n");
	EXPECT_EQ(zarn_read_data_likelihood(&g.mb, g.ini, g.sec()), 0);
	EXPECT_EQ(g.col(g.ds.d), (std::vector<double>{0.25, 0, 4}));
	EXPECT_STREQ(g.ds.weight_file, w.c_str());
}

TEST(ReadDataLikelihood, EachRowWidthFillsItsMembers)
{
	struct {
		const char *label;
		int id;
		std::string row;		       // for observation 1 of 2
		// Members between the index and y, in file order. Pointers to members let one loop check
		// families that fill different arrays.
		std::vector<double *zarn_data_section_tp::*> members;
		double y;
	} cases[] = {
		{"BETA: index, y", 18, "1 0.3\n", {}, 0.3},
		{"POISSON: index, E, y", 7, "1 2.5 4\n", {&zarn_data_section_tp::E}, 4},
		{"SKEWNORMAL2: index, weight, y", 48, "1 2.5 4\n", {&zarn_data_section_tp::skew_normal2_weight}, 4},
		{"CBINOMIAL: index, k, n, y", 10, "1 2 5 3\n",
		 {&zarn_data_section_tp::cbinomial_k, &zarn_data_section_tp::cbinomial_n}, 3},
		{"TSTRATA: index, weight, strata, y", 6, "1 0.5 2 -1\n",
		 {&zarn_data_section_tp::tstrata_weight, &zarn_data_section_tp::tstrata_strata}, -1},
		{"WEIBULLCURE: index, event, truncation, lower, upper, y", 38, "1 1 0.5 2 3 7\n",
		 {&zarn_data_section_tp::event, &zarn_data_section_tp::trunc, &zarn_data_section_tp::lower,
		  &zarn_data_section_tp::upper},
		 7},
	};
	for (auto &c : cases) {
		data_fixture f(c.id, 2, c.row);
		EXPECT_EQ(zarn_read_data_likelihood(&f.mb, f.ini, f.sec()), 0) << c.label;
		// The two added columns are the index and y: BETA lists no members and has width 2,
		// WEIBULLCURE lists four and has width 6.
		EXPECT_EQ(zarn_data_columns(c.id)->width, (int) c.members.size() + 2) << c.label;
		std::vector<double> row;
		std::string rest = c.row;
		double v;
		int used;
		// Splits the row text again: %n gives the characters consumed, and the rest is cut by that
		// much until no number is left.
		while (sscanf(rest.c_str(), "%lf%n", &v, &used) == 1) {
			row.push_back(v);
			rest = rest.substr(used);
		}
		for (size_t k = 0; k < c.members.size(); k++) {
			double *col = f.ds.*(c.members[k]);
			ASSERT_NE(col, nullptr) << c.label;
			// Observation 0 has no row and stays 0. row[0] is the index, so member k is row[1 +
			// k]: for CBINOMIAL "1 2 5 3", k is 2 and n is 5.
			EXPECT_EQ(f.col(col), (std::vector<double>{0, row[1 + k]})) << c.label << " column " << k;
		}
		EXPECT_EQ(f.col(f.ds.y), (std::vector<double>{0, c.y})) << c.label;
		EXPECT_EQ(f.col(f.ds.d), (std::vector<double>{0, 1})) << c.label;
		// None of the families in the table has id 1, so the pointer must still be NULL in each
		// case here.
		EXPECT_EQ(f.ds.gaussian_weight == NULL, c.id != 1) << c.label;
	}
	// An id without a column layout gives NULL, not a stop.
	EXPECT_EQ(zarn_data_columns(51), nullptr);
	EXPECT_STREQ(zarn_data_columns(37)->name, "ZERONINFLATEDBINOMIAL2");
}

TEST(ReadDataLikelihood, WrongFilesStop)
{
	// Two weights against the fixture's 3 observations. The data file in that case has a single
	// row, so the count is checked against predictor_ndata and not against the rows read.
	std::string two = temp_text("w2.txt", "1 1\n");
	struct {
		const char *label;
		int id;
		std::string data, keys;
		const char *err;
	} cases[] = {
		{"row short of its width", 1, "0 1 1\n1 1\n", "",
		 "zarn_read_data_likelihood: file \\[.*\\] contains \\[5\\] elements, which is not a multiple of \\[3\\]"},
		{"index equal to predictor_ndata", 7, "0 1 1\n3 1 2\n", "",
		 "zarn_read_data_likelihood: file \\[.*\\] contains \\[6\\] elements, but element \\[3\\] = \\[3\\] is void"},
		{"NaN index", 18, "nan 1\n", "", "element \\[0\\] = \\[nan\\] is void"},
		{"weights of the wrong count", 1, "0 1 1\n", "weights = " + two + "\n",
		 "weights file \\[.*\\] holds 2 numbers, but there are 3 observations"},
	};
	for (auto &c : cases) {
		// The fixture is built in the parent, so only the reader runs in the child and the exit
		// cannot come from the set-up.
		data_fixture f(c.id, 3, c.data, c.keys);
		EXPECT_EXIT(zarn_read_data_likelihood(&f.mb, f.ini, f.sec()), ::testing::ExitedWithCode(1), c.err)
		    << c.label;
	}
}

// Rows may fall on lines in any way that keeps them aligned with the lines,
// and lines of different lengths are one list; lines of one width that cut
// rows at shifting places are a column too many or too few.
TEST(ReadDataLikelihood, RowsOnLinesAndShiftedColumns)
{
	const std::vector<double> E = {1, 3, 5, 7}, y = {2, 4, 6, 8};
	const char *poisson[] = {
		"0 1 2\n1 3 4\n2 5 6\n3 7 8\n",
		"# index E y\n0 1 2\n\n1 3 4\n# more\n2 5 6\n3 7 8\n",
		"0\n1\n2\n1\n3\n4\n2\n5\n6\n3\n7\n8\n",
		"0 1 2 1 3 4\n2 5 6 3 7 8\n",
		"0 1 2 1 3 4 2 5 6 3 7 8\n",
		"0 1\n2 1 3 4\n2 5\n6 3 7 8\n",
	};
	// A line may hold part of a row, one row or several, as long as the cuts repeat with the rows:
	// 1, 3, 6 or 12 numbers per line all fit a width of 3. The last text has lines of 2, 4, 2 and
	// 4, no common width, and is read as one list.
	for (const char *text : poisson) {
		data_fixture f(7, 4, text);
		EXPECT_EQ(zarn_read_data_likelihood(&f.mb, f.ini, f.sec()), 0) << text;
		EXPECT_EQ(f.col(f.ds.E), E) << text;
		EXPECT_EQ(f.col(f.ds.y), y) << text;
	}
	// Width 4 on lines of 2: each row takes exactly two lines, so (0, 2, 5, 1) and (1, 3, 6, 2)
	// are read and nothing shifts.
	data_fixture halves(10, 2, "0 2\n5 1\n1 3\n6 2\n");
	EXPECT_EQ(zarn_read_data_likelihood(&halves.mb, halves.ini, halves.sec()), 0);
	EXPECT_EQ(halves.col(halves.ds.cbinomial_n), (std::vector<double>{5, 6}));
	EXPECT_EQ(halves.col(halves.ds.y), (std::vector<double>{1, 2}));

	// Each total is a multiple of the row width, so counting numbers would not catch these files;
	// the line width neither divides the row width nor is a multiple of it. The last text would
	// even pass the index check, as its rows of 6 begin with 0 and 1. In the first, the second row
	// would begin with the void index 4, so the line check has to come before the index check.
	struct {
		int id;
		const char *text, *err;
	} refused[] = {
		{7, "0 2\n1 4\n2 6\n3 8\n0 2\n1 4\n", "has 2 numbers on every line, but a row of likelihood \\[POISSON\\] has 3"},
		{18, "0 0.1 0.2\n1 0.3 0.4\n", "has 3 numbers on every line, but a row of likelihood \\[BETA\\] has 2"},
		{30, "0 1 0 1\n2 3 1 1\n0 1 2 4\n", "has 4 numbers on every line, but a row of likelihood \\[EXPONENTIAL\\] has 6"},
	};
	for (auto &c : refused) {
		data_fixture f(c.id, 4, c.text);
		EXPECT_EXIT(zarn_read_data_likelihood(&f.mb, f.ini, f.sec()), ::testing::ExitedWithCode(1),
			    std::string("zarn_read_data_likelihood: section \\[d\\]: key FILENAME: file \\[.*data.txt\\] ") +
				c.err)
		    << c.text;
	}
}

// The whole program: a data file that lost a column ends the run with status
// 1 and no complete results folder; the same rows with it are fitted.
TEST(ReadDataLikelihood, ProgramRefusesADataFileOfTheWrongWidth)
{
	// The program runs inside this directory, which lets the model name its files and results
	// folder by relative paths.
	std::string dir = make_temp_dir("zarn-width");
	write_text(dir + "/model.ini", "[problem]\ntype = problem\ndir = res\n"
				       "[predictor]\ntype = predictor\nn = 3\nfixed = 1\n"
				       "[counts]\ntype = data\nlikelihood = poisson\nlink.model = log\nfilename = counts.txt\n"
				       "[level]\ntype = linear\ncovariates = one.txt\n");
	write_text(dir + "/one.txt", "0 1\n1 1\n2 1\n");
	write_text(dir + "/counts.txt", "0 1 2\n1 1 0\n2 1 3\n");
	program_result r = run_program(ZARN_BIN, {"model.ini"}, dir);
	// ASSERT, because the refusal below means something only if the same model runs with the full
	// file.
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(access((dir + "/res/.ok").c_str(), F_OK), 0);

	// Without this the .ok mark of the first run would still be there and the last check would
	// fail for the wrong reason.
	std::filesystem::remove_all(dir + "/res");
	// Six numbers also make two rows of three, (0, 2, 1) and (0, 2, 3), both with a valid index.
	// Only the line width shows that a column is gone.
	write_text(dir + "/counts.txt", "0 2\n1 0\n2 3\n");
	r = run_program(ZARN_BIN, {"model.ini"}, dir);
	EXPECT_EQ(r.status, 1);
	// A plain search, not a regular expression, so the brackets stand unescaped, unlike in the
	// EXPECT_EXIT patterns.
	EXPECT_NE(r.err.find("section [counts]: key FILENAME: file [counts.txt] has 2 numbers on every line, but a row "
			     "of likelihood [POISSON] has 3"),
		  std::string::npos)
	    << r.err;
	EXPECT_NE(access((dir + "/res/.ok").c_str(), F_OK), 0);
}

TEST(ReadFileinfo, RequiredAndOptionalKeys)
{
	dictionary *ini = iniparser_load(temp_text("fi.ini", "[s]\nfilename = a.txt\nextra = b.txt\n").c_str());
	ASSERT_NE(ini, nullptr);
	int sec = 0;
	// The loop has no bound of its own and relies on section s being in the text written above.
	while (strcmp(iniparser_getsecname(ini, sec), "s")) {
		sec++;
	}
	char *name = NULL;
	// A NULL key name stands for FILENAME, the required key. The returned string belongs to the
	// caller, who frees it.
	EXPECT_EQ(zarn_read_fileinfo(NULL, ini, sec, &name, NULL), 0);
	EXPECT_STREQ(name, "a.txt");
	free(name);
	// The upper-case name finds the lower-case key in the file, so case does not matter in the
	// lookup.
	zarn_read_fileinfo(NULL, ini, sec, &name, "EXTRA");
	EXPECT_STREQ(name, "b.txt");
	free(name);
	// A named key that is absent gives NULL and no stop. name still holds the freed pointer from
	// before, so the check also shows that the output is overwritten.
	zarn_read_fileinfo(NULL, ini, sec, &name, "OTHER");
	EXPECT_EQ(name, nullptr);
	iniparser_freedict(ini);

	dictionary *none = iniparser_load(temp_text("fi2.ini", "[s]\nx = 1\n").c_str());
	EXPECT_EXIT(zarn_read_fileinfo(NULL, none, 0, &name, NULL), ::testing::ExitedWithCode(1),
		    "zarn_read_fileinfo: section \\[s\\]: missing required field \\[FILENAME\\]");
	iniparser_freedict(none);
}

TEST(ReadConstraint, RowsLandColumnByColumn)
{
	// A file for n nodes holds nc * (n + 1) numbers, so four numbers with n = 3 make one
	// constraint: three coefficients and the right side 0.
	Pronvek_constr_tp *one = zarn_read_constraint(temp_text("c1.txt", "1 1 1 0\n").c_str(), 3);
	ASSERT_EQ(one->nc, 1);
	EXPECT_EQ(std::vector<double>(one->a_matrix, one->a_matrix + 3), (std::vector<double>{1, 1, 1}));
	EXPECT_EQ(one->e_vector[0], 0.0);
	Pronvek_free_constr(one);

	// Constraint 0: x0 + 2 x1 + 3 x2 = 7; constraint 1: 4 x0 + 5 x1 + 6 x2 = 8. A is
	// 2 x 3 stored column by column: row r, node k at r + 2 k.
	Pronvek_constr_tp *two = zarn_read_constraint(temp_text("c2.txt", "1 2 3\n4 5 6\n7 8\n").c_str(), 3);
	ASSERT_EQ(two->nc, 2);
	EXPECT_EQ(std::vector<double>(two->a_matrix, two->a_matrix + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
	EXPECT_EQ(std::vector<double>(two->e_vector, two->e_vector + 2), (std::vector<double>{7, 8}));
	Pronvek_free_constr(two);

	// No file name gives an object with no constraints, not NULL, and it is freed like the others.
	Pronvek_constr_tp *none = zarn_read_constraint(NULL, 3);
	EXPECT_EQ(none->nc, 0);
	Pronvek_free_constr(none);

	std::string five = temp_text("c5.txt", "1 1 1 0 1\n");
	// The [4] in the message is n + 1, the numbers per constraint, although the text calls it n.
	// The pattern follows the reader's wording letter for letter, so the two must change together.
	EXPECT_EXIT(zarn_read_constraint(five.c_str(), 3), ::testing::ExitedWithCode(1),
		    "Number of elements\\[5\\] in file\\[" + five + "\\] does is not a multiplum of n=\\[4\\]");
}

TEST(FileContents, CopyBackByteForByte)
{
	dravlon::bytes bytes;
	for (int i = 0; i < 600; i++) {
		// 37 is odd, so the first 256 steps go through every byte value once, zero and newline
		// included. A copy that stopped at a zero byte or translated line ends would differ.
		bytes.push_back((unsigned char) (i * 37 % 256));
	}
	std::string from = dravlon::write_file(dravlon::temp_path("names.bin"), bytes);
	zarn_file_contents_tp *fc = zarn_read_file_contents(from.c_str());
	ASSERT_NE(fc, nullptr);
	EXPECT_EQ(fc->len, bytes.size());
	std::string to = dravlon::temp_path("copy.bin");
	EXPECT_EQ(zarn_write_file_contents(to.c_str(), fc), 0);
	EXPECT_EQ(dravlon::read_file(to), bytes);
	zarn_free_file_contents(fc);

	EXPECT_EQ(zarn_read_file_contents(NULL), nullptr);
	// No name and a missing file both give NULL, while a file that exists but is empty stops the
	// run.
	EXPECT_EQ(zarn_read_file_contents(dravlon::temp_path("absent").c_str()), nullptr);
	EXPECT_EQ(zarn_write_file_contents(to.c_str(), NULL), 0);
	EXPECT_EXIT(zarn_read_file_contents(temp_text("empty", "").c_str()), ::testing::ExitedWithCode(1),
		    "is empty or cannot be read");
	// Built by hand around a string literal, so it must not go to zarn_free_file_contents.
	zarn_file_contents_tp small = {(unsigned char *) "ab", 2};
	EXPECT_EXIT(zarn_write_file_contents("/nonexistent-dir/x", &small), ::testing::ExitedWithCode(1),
		    "cannot create file \\[/nonexistent-dir/x\\]");
}

// ---------------------------------------------------------------------------
// Hostile input found by fuzzing.

// An empty dense matrix holds no numbers however long its one side: read at
// once, not row by row.
TEST(ReadDataHostile, EmptyDenseMatrixWithAHugeSideHoldsNoNumbers)
{
	// Both orientations of the long side are tried, since either rows or columns can be the outer
	// loop; the product of the sides is 0 in each case.
	const struct {
		int nrow, ncol;
	} sides[] = {{1 << 30, 0}, {0, 1 << 30}, {0, 0}};
	for (auto s : sides) {
		for (int form = 0; form < 4; form++) {
			// Bit 0 of form selects the storage order and bit 1 the number type, so 0 to 3 cover
			// all four combinations; form 3 is row-major integers.
			bool rowmajor = form & 1, integer = form & 2;
			std::string path = dravlon::write_file(dravlon::temp_path("empty.dat"),
							       dravlon::dense(s.nrow, s.ncol, {}, rowmajor, integer));
			// Calls the reader directly, not through read_all, because the pointer itself is
			// checked: it must change from this mark to NULL.
			double *x = (double *) 1;
			int n = -1;
			EXPECT_EQ(zarn_read_data_all(&x, &n, path.c_str()), 0) << s.nrow << " x " << s.ncol << " form " << form;
			EXPECT_EQ(x, nullptr);
			EXPECT_EQ(n, 0);
		}
	}
}

}				// namespace
