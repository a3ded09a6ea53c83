// LINCOMB sections: blocks of the latent vector found through the index
// table, positions turned into sorted node numbers, weights in single
// precision, records at offsets of plain and gzip files, and the files and
// sections that stop the build.
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-errors.h"
#include "lincomb-file.h"
#include "model-build.h"
#include "openmp.h"

namespace {

// A predictor of 10 elements (block "predictor", nodes 0..9) and an IID
// component "x" of 5 nodes (10..14).
// Its covariates file is written in the working directory.
std::string base()
{
	// The predictor section stands first, so it takes nodes 0..9 and "x" starts at node 10. The
	// tests below count on that: position p of "x" is node 10 + p - 1.
	return "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 10\nfixed = 1\n" +
	       ffield_section("x", "model = iid\nn = 5\nfixed = 1\n");
}

// The keys land at the end of the section, so a non-empty string must end with a newline if
// another section is to follow it.
std::string lincomb(const std::string &name, const std::string &file, int order, const std::string &keys = "")
{
	return "[" + name + "]\ntype = lincomb\nfilename = " + file + "\nlincomb.order = " + std::to_string(order) + "\n" +
	       keys;
}

// Copying the n entries into a vector lets a test compare length and contents at once, and a
// failure prints the whole list.
std::vector<int> idx_of(const Pronvek_lc_tp *lc)
{
	return std::vector<int>(lc->idx, lc->idx + lc->n);
}

// The element type stays float, so a comparison is exact in the precision in which the weights are
// stored.
std::vector<float> weight_of(const Pronvek_lc_tp *lc)
{
	return std::vector<float>(lc->weight, lc->weight + lc->n);
}

// parse() calls the LINCOMB parser directly in the test process, which lets a test check its
// return code and the state it leaves in mb. Tests of a refusal that exits must wrap parse() in a
// death test instead.
class Lincomb : public ModelBuild {
protected:
	zarn_tp *mb = NULL;
	// Set by parse() and released in TearDown(). It stays NULL in the parent process when parse()
	// runs only inside a death test, because that assignment happens in the child.
	dictionary *ini = NULL;

	void TearDown() override
	{
		if (ini) {
			iniparser_freedict(ini);
		}
		ModelBuild::TearDown();
	}

	// Builds base(), then parses one LINCOMB section "l" with the keys on the
	// file holding record.
	int parse(const dravlon::bytes &record, const std::string &keys = "")
	{
		// The model comes first because the record names its blocks, such as "x", and the parser
		// looks them up in mb. base() has no LINCOMB section, so the section "l" is the first one
		// mb sees.
		mb = build(base());
		dravlon::write_file(dir + "/lc.dat", record);
		// An order of 1 is added only when the keys bring none, so the key appears once in the
		// section. With keys "lincomb.order = -1" the added text is empty and the -1 reaches the
		// parser.
		std::string order = (keys.find("lincomb.order") == std::string::npos ? "lincomb.order = 1\n" : "");
		// The file name is relative although the record is written under dir; it resolves because
		// the working directory of the test is dir. The same holds for the load of lc.ini below.
		write_text(dir + "/lc.ini", "[l]\ntype = lincomb\nfilename = lc.dat\n" + order + keys);
		ini = iniparser_load("lc.ini");
		EXPECT_NE(ini, nullptr);
		int sec = 0;
		// The parser takes a section number, so the number is looked up by name. The loop has no
		// bound and relies on the section [l] written just above.
		while (strcmp(iniparser_getsecname(ini, sec), "l")) {
			sec++;
		}
		return zarn_parse_lincomb(mb, ini, sec);
	}
};

TEST_F(ModelBuild, LincombOverTwoBlocks)
{
	// Positions in a record count from 1 within their block: 5 in "x" is node 10 + 5 - 1 = 14, and
	// 1 in "predictor" is node 0. The blocks are given in the reverse of node order, so the
	// expected {0, 14} with weights {-1, 1} shows that a weight moves along with its node.
	dravlon::write_file(dir + "/lc.dat", lincomb_record({{"x", {5}, {1.0}}, {"predictor", {1}, {-1.0}}}));
	zarn_tp *mb = build(base() + lincomb("l", "lc.dat", 1, "precision = 1e5\n"));
	ASSERT_EQ(mb->nlc, 1);
	const Pronvek_lc_tp *lc = mb->lc_lc[0];
	ASSERT_NE(lc, nullptr);
	EXPECT_EQ(idx_of(lc), (std::vector<int>{0, 14}));
	EXPECT_EQ(weight_of(lc), (std::vector<float>{-1.0f, 1.0f}));
	EXPECT_EQ(mb->lc_prec[0], 1e5);
	EXPECT_STREQ(mb->lc_dir[0], "l");
	int T = Pronvek_MAX_THREADS();
	// The table has T * T entries, not T, and the four bounds in every one must start at -1. A
	// zero would look like a real index, since node 0 exists.
	for (int t = 0; t < T * T; t++) {
		const Pronvek_lc_tinfo_tp &c = lc->tinfo[t];
		EXPECT_EQ(std::vector<int>({c.from_idx, c.to_idx, c.from_idx_mapped, c.to_idx_mapped}),
			  std::vector<int>(4, -1)) << "cache entry " << t;
	}
}

TEST_F(Lincomb, WeightsInSinglePrecisionAndEmptyBlocks)
{
	// An empty block is accepted as long as another block carries weight. Positions 2, 2, 1 of "x"
	// become nodes 11, 11, 10 and are sorted to 10, 11, 11. The repeated node is not merged and
	// the zero weight is not dropped, so n stays 3.
	ASSERT_EQ(parse(lincomb_record({{"predictor", {}, {}}, {"x", {2, 2, 1}, {0.1, 0.0, 3.0}}})), 0);
	const Pronvek_lc_tp *lc = mb->lc_lc[0];
	EXPECT_EQ(lc->n, 3);
	EXPECT_EQ(idx_of(lc), (std::vector<int>{10, 11, 11}));
	EXPECT_EQ(lc->weight[0], 3.0f);
	// Node 11 occurs twice; its two weights follow it in either order.
	std::vector<float> w11 = {lc->weight[1], lc->weight[2]};
	std::sort(w11.begin(), w11.end());
	EXPECT_EQ(w11, (std::vector<float>{0.0f, 0.1f}));
	// 0.1 has no exact binary form, so its float and double values differ. Without that difference
	// the check on 0.1f could not tell single from double precision.
	EXPECT_NE((double) 0.1f, 0.1);
}

TEST_F(ModelBuild, LincombRecordsAtOffsetsOfPlainAndGzipFiles)
{
	dravlon::bytes first = lincomb_record({{"predictor", {10}, {2.0}}});
	dravlon::bytes second = lincomb_record({{"x", {1, 3}, {0.5, -0.5}}});
	dravlon::bytes both = first;
	// The second record starts at byte first.size(), which is the offset given to section "b"
	// below.
	both.insert(both.end(), second.begin(), second.end());
	dravlon::write_file(dir + "/lc.dat", both);
	// The gzip file holds the same bytes, and the test uses the same offset for it. FILE.OFFSET
	// therefore counts uncompressed bytes, not bytes of the .gz file.
	gzFile gz = gzopen((dir + "/lc.dat.gz").c_str(), "wb");
	ASSERT_NE(gz, nullptr);
	ASSERT_EQ(gzwrite(gz, both.data(), (unsigned) both.size()), (int) both.size());
	gzclose(gz);

	for (std::string file : {"lc.dat", "lc.dat.gz"}) {
		std::string at = "file.offset = " + std::to_string(first.size()) + "\n";
		// Section "b" is written first but has order 2, so "a" with order 1 must end up at index
		// 0. "a" has no offset and reads the first record, where predictor position 10 is node 9;
		// "b" reads positions 1 and 3 of "x", nodes 10 and 12.
		zarn_tp *mb = build(base() + lincomb("b", file, 2, at) + lincomb("a", file, 1));
		ASSERT_EQ(mb->nlc, 2) << file;
		EXPECT_STREQ(mb->lc_tag[0], "a");
		EXPECT_EQ(idx_of(mb->lc_lc[0]), (std::vector<int>{9})) << file;
		EXPECT_EQ(weight_of(mb->lc_lc[0]), (std::vector<float>{2.0f})) << file;
		EXPECT_EQ(idx_of(mb->lc_lc[1]), (std::vector<int>{10, 12})) << file;
		EXPECT_EQ(weight_of(mb->lc_lc[1]), (std::vector<float>{0.5f, -0.5f})) << file;
	}
}

TEST_F(Lincomb, IndexOutsideItsBlockAndZeroWeights)
{
	// The two index cases sit just outside the valid range 1..5 of "x", and the message repeats
	// the index as the file gives it. In the second case a valid block comes first, so a good
	// start does not save the record. Weights of -0.0 count as zero, and a record without blocks
	// gets the same message as one with zero weights.
	const struct {
		const char *label;
		dravlon::bytes record;
		const char *line;
	} cases[] = {
		{"index 0", lincomb_record({{"x", {1, 0}, {1, 1}}}),
		 "*** ERROR ***\t[x] has length 5, but idx=0 (R-style index) is given\n"},
		{"index size + 1", lincomb_record({{"predictor", {1}, {1}}, {"x", {6}, {1}}}),
		 "*** ERROR ***\t[x] has length 5, but idx=6 (R-style index) is given\n"},
		{"only empty blocks", lincomb_record({{"x", {}, {}}, {"predictor", {}, {}}}),
		 "*** ERROR ***\tAll weights are zero.\n"},
		{"only zero weights", lincomb_record({{"x", {1, 2}, {0.0, -0.0}}}), "*** ERROR ***\tAll weights are zero.\n"},
		{"no block", lincomb_record({}), "*** ERROR ***\tAll weights are zero.\n"},
	};
	for (const auto &c : cases) {
		// The recorder must exist before parse() runs; under the default handler the error would
		// end the test process.
		captured_errors errors;
		testing::internal::CaptureStderr();
		int rc = parse(c.record);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(rc, 9) << c.label;
		EXPECT_EQ(errors.codes(), std::vector<int>{9}) << c.label;
		// The detail must follow the heading directly, so the two are searched as one string.
		EXPECT_NE(err.find(std::string("\n\n*** ERROR ***\tLincomb error for section[l]\n") + c.line),
			  std::string::npos)
		    << c.label << "\n" << err;
		// A refused section must not be counted: later code that walks nlc entries would otherwise
		// reach an unfinished one.
		EXPECT_EQ(mb->nlc, 0) << c.label;
	}
}

TEST_F(Lincomb, ShortFilesAreReadErrorsWithoutTheirCountsAllocated)
{
	// In these records a count promises more than the bytes that follow: 1 << 30 = 1073741824
	// pairs where one is written, a name of 2000000000 bytes where "x" is written, or 3 blocks
	// where there is one.
	const struct {
		const char *label;
		dravlon::bytes record;
	} cases[] = {
		{"npairs far beyond the file", [] {
			 lincomb_block b{"x", {1}, {1.0}};
			 b.npairs = 1 << 30;
			 return lincomb_record({b});
		 }()},
		{"name length beyond the file", [] {
			 lincomb_block b{"x", {1}, {1.0}};
			 b.len = 2000000000;
			 return lincomb_record({b});
		 }()},
		{"more blocks than written", lincomb_record({{"x", {1}, {1.0}}}, 3)},
	};
	for (const auto &c : cases) {
		captured_errors errors;
		// The two codes differ: the handler receives a single error 7 for the failed read, while
		// the parser itself returns 9.
		EXPECT_EQ(parse(c.record), 9) << c.label;
		EXPECT_EQ(errors.codes(), std::vector<int>{7}) << c.label;
	}
}

TEST_F(Lincomb, InvalidFilesAndSectionsStop)
{
	// The record builder normally derives both fields from the block; overwriting them gives a
	// file whose remaining bytes are well formed.
	lincomb_block negative_len{"x", {1}, {1.0}}, negative_npairs{"x", {1}, {1.0}};
	negative_len.len = -2;
	negative_npairs.npairs = -1;
	const dravlon::bytes good = lincomb_record({{"x", {1}, {1.0}}});
	const struct {
		const char *label;
		dravlon::bytes record;
		std::string keys;
		const char *err;
	} cases[] = {
		{"unknown block", lincomb_record({{"x", {1}, {1.0}}, {"y", {1}, {1.0}}}), "file.offset = 0\n",
		 "zarn_parse_lincomb: section \\[l\\]: block \\[1\\] named \\[y\\] in file \\[lc.dat\\] at offset \\[0\\] is "
		 "not a block of the model"},
		{"negative name length", lincomb_record({negative_len}), "", "block \\[0\\] of file \\[lc.dat\\] at offset "
		 "\\[0\\] has a name of length -2"},
		{"negative npairs", lincomb_record({negative_npairs}), "", "block \\[0\\] named \\[x\\] .* has npairs = -1"},
		{"negative LINCOMB.ORDER", good, "lincomb.order = -1\n", "LINCOMB.ORDER = -1, but it must be 0 or more"},
		{"negative offset", good, "file.offset = -8\n", "FILE.OFFSET = -8 is not a byte offset"},
		{"DIR with a slash", good, "dir = a/../../b\n", "zarn_parse_lincomb: section \\[l\\]: DIR \\[a/../../b\\] must be "
		 "one folder name"},
	};
	for (const auto &c : cases) {
		// The expected texts are regular expressions, hence the escaped brackets. parse() runs in
		// a child process, so neither mb nor ini is set here.
		EXPECT_EXIT(parse(c.record, c.keys), ::testing::ExitedWithCode(1), c.err) << c.label;
	}

	// parse() always writes a filename key, so the section without one is built by hand. It is the
	// sole section of its file, hence number 0.
	mb = build(base());
	write_text(dir + "/nofile.ini", "[l]\ntype = lincomb\n");
	dictionary *d = iniparser_load("nofile.ini");
	EXPECT_EXIT(zarn_parse_lincomb(mb, d, 0), ::testing::ExitedWithCode(1),
		    "zarn_parse_lincomb: section \\[l\\]: missing required field \\[filename\\]");
	iniparser_freedict(d);
}

TEST_F(ModelBuild, ProgramStopsOnALincombOutsideItsBlock)
{
	// Position 6 is one past the 5 nodes of "x". Here the whole program runs with its own handler,
	// so the error must reach stderr and give a non-zero exit status instead of a return code.
	dravlon::write_file(dir + "/lc.dat", lincomb_record({{"x", {6}, {1.0}}}));
	program_result r = run(base() + lincomb("l", "lc.dat", 1));
	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.err.find("*** ERROR ***\tLincomb error for section[l]\n*** ERROR ***\t[x] has length 5, but idx=6 "
			     "(R-style index) is given\n"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("error no [9]"), std::string::npos) << r.err;
}

}				// namespace
