// Tests of the graph files: ascii and binary readers, writers, dispatch, and
// a table of hostile files that must be refused without touching memory out
// of bounds.
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-errors.h"
#include "captured-stream.h"
#include "dense.h"
#include "error-handler.h"
#include "graph.h"
#include "graph_fixtures.h"

using gfix::pattern;

namespace {

const pattern path3 = {{1}, {0, 2}, {1}};

// Reads with the reader, expects success and returns the pattern.
pattern read_ok(int (*reader)(Pronvek_graph_tp **, const char *), const std::string &path)
{
	Pronvek_graph_tp *g = NULL;
	int rc = reader(&g, path.c_str());
	EXPECT_EQ(0, rc) << path;
	// A failed read leaves no graph. The check above has already recorded the failure, so an empty
	// pattern is enough to go on without a crash.
	if (!g) {
		return {};
	}
	EXPECT_EQ("", gfix::check_prepared(g));
	// Neither file format holds a mother index, so a graph that was read must come without one.
	EXPECT_EQ(nullptr, g->mothergraph_idx);
	pattern p = gfix::pattern_of(g);
	Pronvek_free_graph(g);
	return p;
}

// Turns on validation of graphs read from disc for one scope. The switch is global, so the
// destructor clears it even when an ASSERT leaves the test early, and later tests read without
// validation. It resets to 0 and not to the former value, so two nested guards would switch
// validation off at the end of the inner one.
struct verify_on {
	verify_on() { Pronvek_verify_graph_read_from_disc = 1; }
	~verify_on() { Pronvek_verify_graph_read_from_disc = 0; }
};

} // namespace

TEST(GraphIo, AsciiZeroAndOneBased)
{
	// Every text describes the path 0-1-2. The reader takes numbers one after another and ignores
	// line ends: "3 0 1 1" split over two lines is still n = 3, then node 0 with one neighbour, 1.
	// In the 1-based text the numbers run from 1 to 3 with n = 3, so each is lowered by one.
	struct {
		const char *label, *text;
	} cases[] = {
		{"0-based", "3\n0 1 1\n1 2 0 2\n2 1 1\n"},
		{"1-based", "3\n1 1 2\n2 2 1 3\n3 1 2\n"},
		{"reverse order", "3\n2 1 1\n1 2 0 2\n0 1 1\n"},
		{"layout does not matter", "# a graph\n3 0\n1 1\n\n1 2 2 0 2 1 1"},
		{"unsorted list with a repeat", "3\n0 1 1\n1 3 2 0 2\n2 1 1\n"},
		{"integral spellings", "3.0\n0 1 1\n1 2.0 0 2e0\n2 1 1\n"},
		{"trailing numbers are not read", "3\n0 1 1\n1 2 0 2\n2 1 1\n99 junk\n"},
		{"crlf and blanks", "3\r\n  0 1 1 \r\n1\t2 0 2\r\n2 1 1\r\n"},
	};
	for (auto &c : cases) {
		// Each text is read four times: plain and gzipped, and through the ascii reader and the
		// general reader, which must find out by itself that the file is not binary.
		for (bool gz : {false, true}) {
			std::string path = gfix::write_file(gfix::temp_path("a.graph"), c.text, gz);
			EXPECT_EQ(path3, read_ok(Pronvek_read_graph_ascii, path)) << c.label << " gz=" << gz;
			EXPECT_EQ(path3, read_ok(Pronvek_read_graph, path)) << c.label << " gz=" << gz;
		}
	}
}

TEST(GraphIo, AsciiNumberErrors)
{
	struct {
		const char *label, *text;
		int code;
		const char *msg;
	} cases[] = {
		{"count 2.5", "3\n0 1 1\n1 2.5 0 2\n2 1 1\n", 5, "Error reading graph. This is not an integer [2.5]"},
		{"n 2.5", "2.5\n", 5, "Error reading graph. This is not an integer [2.5]"},
		{"beyond int", "3\n0 1 1e10\n", 5, "Error reading graph. This is not an integer [1e+10]"},
		{"just beyond int", "3\n2147483648 0\n", 5, "Error reading graph. This is not an integer [2.14748e+09]"},
		{"below int", "3\n0 1 -2147483649\n", 5, "Error reading graph. This is not an integer [-2.14748e+09]"},
		{"nan", "3\n0 1 nan\n", 5, "Error reading graph. This is not an integer [nan]"},
		{"inf", "3\n0 inf\n", 5, "Error reading graph. This is not an integer [inf]"},
		{"tiny", "3\n0 1 1e-300\n", 5, "Error reading graph. This is not an integer [1e-300]"},
		{"negative n", "-3\n", 9, "Condition `(*graph)->n >= 0' is not TRUE"},
		{"not a number", "3\n0 1 x\n", 7, "Fail to read from or get, line[2] token[3] in file[@]"},
		{"truncated", "3\n0 1 1\n1 2 0", 7, "Fail to read line[4] in file[@]"},
	};
	for (auto &c : cases) {
		std::string path = gfix::write_file(gfix::temp_path("bad.graph"), c.text, false);
		std::string msg = c.msg;
		// The @ in the table stands for the file path, which is known only at run time.
		if (msg.find('@') != std::string::npos) {
			msg.replace(msg.find('@'), 1, path);
		}
		captured_errors cap;
		// Starting from a pointer that is not null shows that the reader itself clears the result
		// when it fails.
		Pronvek_graph_tp *g = (Pronvek_graph_tp *) 1;
		EXPECT_EQ(c.code, Pronvek_read_graph_ascii(&g, path.c_str())) << c.label;
		EXPECT_EQ(nullptr, g) << c.label;
		EXPECT_EQ(c.code, cap.last_code()) << c.label;
		EXPECT_EQ(msg, cap.last_msg()) << c.label;
	}
}

TEST(GraphIo, AsciiNumberingErrors)
{
	// The numbers in a file must run from 0 to n - 1 or from 1 to n. With n = 3, a range of 0 to 3
	// would need four nodes and fits neither. With n = 0 no number is seen, so the line shows the
	// int limits that the minimum and maximum start from.
	struct {
		const char *label, *text, *line;
	} cases[] = {
		{"n = 0", "0\n", " *** Error in graph: n=0 but min_node=2147483647 and max_node=-2147483648\n"},
		{"neighbour equal to n in a 0-based file", "3\n0 1 3\n1 1 0\n2 0\n",
		 " *** Error in graph: n=3 but min_node=0 and max_node=3\n"},
		{"gap in the numbering", "3\n1 0\n2 0\n3 1 0\n", " *** Error in graph: n=3 but min_node=0 and max_node=3\n"},
	};
	for (auto &c : cases) {
		std::string path = gfix::write_file(gfix::temp_path("num.graph"), c.text, false);
		captured_errors cap;
		Pronvek_graph_tp *g = NULL;
		// The explanation goes to stderr and the error itself to the error handler, so the two are
		// captured and checked apart.
		testing::internal::CaptureStderr();
		int rc = Pronvek_read_graph_ascii(&g, path.c_str());
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(7, rc) << c.label;
		EXPECT_EQ(nullptr, g);
		EXPECT_EQ("\n\n\n" + std::string(c.line) + " *** The position in reported in the file is not correct...\n", err)
		    << c.label;
		// Only the start is compared, since the text on stderr itself declares the reported
		// position to be incorrect.
		EXPECT_EQ(0u, cap.last_msg().find("Fail to read from or get, line[")) << c.label;
	}
}

TEST(GraphIo, AsciiValidation)
{
	// Node 0 lists node 1, but node 1 lists nothing. This is accepted by default and refused only
	// while the validation switch is on.
	const char *one_sided = "2\n0 1 1\n1 0\n";
	std::string path = gfix::write_file(gfix::temp_path("asym.graph"), one_sided, true);
	EXPECT_EQ((pattern{{1}, {}}), read_ok(Pronvek_read_graph_ascii, path)) << "accepted without validation";
	{
		verify_on on;
		captured_errors cap;
		Pronvek_graph_tp *g = NULL;
		testing::internal::CaptureStderr();
		EXPECT_EQ(5, Pronvek_read_graph_ascii(&g, path.c_str()));
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(nullptr, g);
		EXPECT_EQ(5, cap.last_code());
		EXPECT_EQ("\n\nPronvek_validate_graph: error: node[0] has neighbor node[1], but not oposite\n", err);

		// repeats pass validation and are removed afterwards; self-loops do not pass
		std::string rep = gfix::write_file(gfix::temp_path("rep.graph"), "2\n0 2 1 1\n1 1 0\n", false);
		EXPECT_EQ((pattern{{1}, {0}}), read_ok(Pronvek_read_graph_ascii, rep));
		std::string self = gfix::write_file(gfix::temp_path("self.graph"), "2\n0 2 0 1\n1 1 0\n", false);
		testing::internal::CaptureStderr();
		EXPECT_EQ(5, Pronvek_read_graph_ascii(&g, self.c_str()));
		testing::internal::GetCapturedStderr();
	}
}

TEST(GraphIo, BinaryRoundTripAndLayout)
{
	std::mt19937 rng(4);
	for (int n : {1, 2, 17, 300}) {
		pattern adj = dense::random_pattern(n, 0.08, rng);
		Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
		std::string path = gfix::temp_path("rt.bin");
		ASSERT_EQ(0, Pronvek_write_graph_binary(path.c_str(), g));
		std::string raw = gfix::read_file(path, false);
		ASSERT_GE(raw.size(), 2u);
		// These two bytes open every gzip stream.
		EXPECT_EQ("\x1f\x8b", raw.substr(0, 2)) << "written as a gzip stream";

		// The layout is a marker of -1, then n, then for each node its number, its neighbour count
		// and its neighbours, with numbers raised by one. The path 0-1-2 becomes -1 3, 1 1 2, 2 2
		// 1 3, 3 1 2.
		std::vector<int32_t> words{-1, n};
		for (int i = 0; i < n; i++) {
			words.push_back(i + 1);
			words.push_back((int32_t) adj[i].size());
			for (int j : adj[i]) {
				words.push_back(j + 1);
			}
		}
		EXPECT_EQ(gfix::int32_bytes(words), gfix::read_file(path, true)) << n;
		EXPECT_EQ(adj, read_ok(Pronvek_read_graph, path)) << n;
		EXPECT_EQ(adj, read_ok(Pronvek_read_graph_binary, path)) << n;

		std::string apath = gfix::temp_path("rt.txt");
		ASSERT_EQ(0, Pronvek_write_graph(apath.c_str(), g));
		EXPECT_EQ(adj, read_ok(Pronvek_read_graph, apath)) << n;
		Pronvek_free_graph(g);
	}
}

TEST(GraphIo, BinaryReaderAcceptsZeroBasedPlainAndAnyOrder)
{
	verify_on on;
	// 0-based, records out of order, uncompressed, an asymmetric edge: accepted unchanged
	std::string bytes = gfix::int32_bytes({-1, 3, 2, 0, 0, 1, 1, 1, 0});
	std::string path = gfix::write_file(gfix::temp_path("zb.bin"), bytes, false);
	// After the marker and n = 3, the words read as node 2 with none, node 0 with neighbour 1, and
	// node 1 with none. The validation switch is on here, yet the one-sided edge passes, unlike in
	// the ascii reader.
	EXPECT_EQ((pattern{{1}, {}, {}}), read_ok(Pronvek_read_graph, path));

	// list written unsorted with a repeat: prepared
	bytes = gfix::int32_bytes({-1, 3, 1, 1, 2, 2, 3, 3, 1, 3, 3, 1, 2});
	// Node 2 lists 3, 1, 3. Lowered by one, sorted and stripped of the repeat, this becomes {0, 2}
	// for node 1.
	path = gfix::write_file(gfix::temp_path("unsorted.bin"), bytes, true);
	EXPECT_EQ(path3, read_ok(Pronvek_read_graph_binary, path));
}

TEST(GraphIo, BinaryNotMarked)
{
	std::string path = gfix::write_file(gfix::temp_path("nomark"), "3\n0 1 1\n1 2 0 2\n2 1 1\n", false);
	captured_errors cap;
	Pronvek_graph_tp *g = (Pronvek_graph_tp *) 1;
	// Code 1 without a report means that the file does not start with the marker. A caller can
	// thus tell "not binary" from a damaged binary file, which does get reported.
	EXPECT_EQ(1, Pronvek_read_graph_binary(&g, path.c_str()));
	EXPECT_EQ(nullptr, g);
	EXPECT_TRUE(cap.list().empty());
}

TEST(GraphIo, AsciiWriterText)
{
	Pronvek_graph_tp *g = gfix::graph_from_pattern({{1, 2}, {0}, {0}, {}});
	// The text writer numbers from 0, unlike the binary writer. A node without neighbours still
	// gets its line "3 0", so the file holds one record for each node.
	EXPECT_EQ("4\n0 2 1 2\n1 1 0\n2 1 0\n3 0\n", captured_stream([&](FILE *fp) { Pronvek_write_graph_2(fp, g); }));
	std::string path = gfix::temp_path("w.txt");
	EXPECT_EQ(0, Pronvek_write_graph(path.c_str(), g));
	EXPECT_EQ("4\n0 2 1 2\n1 1 0\n2 1 0\n3 0\n", gfix::read_file(path, false)) << "uncompressed";

	// A missing file name or graph counts as nothing to write and returns 0, whereas a path that
	// cannot be opened gives 8.
	EXPECT_EQ(0, Pronvek_write_graph(NULL, g));
	EXPECT_EQ(0, Pronvek_write_graph(path.c_str(), NULL));
	EXPECT_EQ(0, Pronvek_write_graph_binary(NULL, g));
	EXPECT_EQ(0, Pronvek_write_graph_binary(path.c_str(), NULL));
	{
		captured_errors cap;
		EXPECT_EQ(8, Pronvek_write_graph("/nonexistent-dir/x.graph", g));
		EXPECT_EQ(8, Pronvek_write_graph_binary("/nonexistent-dir/x.graph", g));
	}
	Pronvek_free_graph(g);
}

TEST(GraphIo, WritersReportFailedWrites)
{
	std::mt19937 rng(12);
	Pronvek_graph_tp *g = gfix::random_graph(4000, 0.01, rng);

	captured_errors cap;
	// On Linux /dev/full can be opened, but writes to it fail for lack of space. The big graph
	// fails while records are still being written, and the writer must stop there instead of
	// reporting once per record.
	EXPECT_EQ(22, Pronvek_write_graph_binary("/dev/full", g));
	EXPECT_EQ(std::vector<int>{22}, cap.codes()) << "stops at the first failed write";
	EXPECT_EQ(0u, cap.last_msg().find("Fail to write more after ["));

	cap.clear();
	Pronvek_graph_tp *small = gfix::graph_from_pattern(path3);
	// Three nodes fit into the buffer, so the failure shows only when the buffer is flushed at the
	// end. A writer that ignored the result of that last step would return 0.
	EXPECT_EQ(22, Pronvek_write_graph_binary("/dev/full", small)) << "a failed final flush is a failed write";
	EXPECT_EQ(22, Pronvek_write_graph("/dev/full", small));
	EXPECT_EQ((std::vector<int>{22, 22}), cap.codes());
	Pronvek_free_graph(small);
	Pronvek_free_graph(g);
}

// Files that must be refused with their code, leaving no graph.
TEST(GraphIo, HostileFilesAreRefused)
{
	auto B = [](std::vector<int32_t> v) { return gfix::int32_bytes(v); };
	// Code 5 is a number that is no int, 9 a negative n, and 7 a failed read or a bad record. A
	// neighbour out of range gives 7 in ascii but 21 in binary, where the lowest and highest
	// numbers are judged together: mixed numbering uses 0 and 2 with n = 2, which fits neither 0
	// to 1 nor 1 to 2. 4294967297 is 2^32 + 1 and would turn into a valid 1 if cut to 32 bits
	// before the check. "-1" followed by blanks is text, not the marker, so it ends as a negative
	// n.
	struct {
		const char *label;
		std::string bytes;
		int code;
	} cases[] = {
		// ascii
		{"empty file", "", 7},
		{"comments only", "# nothing\n#\n", 7},
		{"node above n", "3\n0 1 1\n5 0\n2 0\n", 7},
		{"node below 0", "2\n-1 0\n1 0\n", 7},
		{"negative count", "2\n0 -1\n1 0\n", 7},
		{"count above n", "2\n0 3 1 1 1\n1 0\n", 7},
		{"neighbour above n", "2\n0 1 7\n1 0\n", 7},
		{"neighbour below 0", "2\n0 1 -1\n1 0\n", 7},
		{"huge n, one record", "2147483647\n0 0\n", 7},
		{"huge count, short list", "2000000000\n0 1999999999 1 2 3\n", 7},
		{"truncated record", "3\n0 1 1\n1 2 0", 7},
		{"record given twice", "3\n0 1 1\n0 1 1\n1 1 0\n", 7},
		{"record given twice, 1-based", "2\n1 1 2\n1 1 2\n", 7},
		{"value beyond int", "2\n0 1 4294967297\n1 0\n", 5},
		{"negative n", "-1   \n", 9},
		{"binary garbage", std::string("\x01\x02\xff\xfe\x00\x10", 6), 7},
		// binary
		{"bin: marker cut", std::string("\xff\xff\xff", 3), 7},
		{"bin: n missing", B({-1}), 7},
		{"bin: n negative", B({-1, -5}), 9},
		{"bin: n = 0", B({-1, 0}), 21},
		{"bin: huge n, no records", B({-1, INT32_MAX}), 7},
		{"bin: node above n", B({-1, 2, 9, 0, 2, 0}), 7},
		{"bin: node below 0", B({-1, 2, -7, 0, 2, 0}), 7},
		{"bin: node far below 0", B({-1, 2, INT32_MIN, 0, 2, 0}), 7},
		{"bin: negative count", B({-1, 2, 1, -1, 2, 0}), 7},
		{"bin: count above n", B({-1, 2, 1, 3, 2, 2, 2, 2, 0}), 7},
		{"bin: huge count, short list", B({-1, INT32_MAX, 1, INT32_MAX, 2, 3}), 7},
		{"bin: record cut after node", B({-1, 2, 1}), 7},
		{"bin: list cut", B({-1, 2, 1, 1, 2, 2, 2}), 7},
		{"bin: neighbour above n", B({-1, 2, 1, 1, 5, 2, 1, 1}), 21},
		{"bin: neighbour below 0", B({-1, 2, 1, 1, -3, 2, 1, 1}), 21},
		{"bin: neighbour INT32_MIN", B({-1, 2, 1, 1, INT32_MIN, 2, 1, 1}), 21},
		{"bin: mixed numbering", B({-1, 2, 0, 1, 2, 2, 1, 0}), 21},
	};
	for (auto &c : cases) {
		for (bool gz : {false, true}) {
			std::string path = gfix::write_file(gfix::temp_path("hostile"), c.bytes, gz);
			captured_errors cap;
			Pronvek_graph_tp *g = (Pronvek_graph_tp *) 1;
			testing::internal::CaptureStderr();
			int rc = Pronvek_read_graph(&g, path.c_str());
			testing::internal::GetCapturedStderr();
			EXPECT_EQ(c.code, rc) << c.label << " gz=" << gz;
			EXPECT_EQ(nullptr, g) << c.label;
			// ASSERT leaves the test here, so the last code is not asked from an empty list.
			ASSERT_FALSE(cap.list().empty()) << c.label << ": refused with a report";
			EXPECT_EQ(c.code, cap.last_code()) << c.label;
			EXPECT_EQ(1u, cap.list().size()) << c.label << ": one report";
		}
	}
}

TEST(GraphIo, BinaryNumberingMessage)
{
	std::string path = gfix::write_file(gfix::temp_path("n0.bin"), gfix::int32_bytes({-1, 0}), true);
	captured_errors cap;
	Pronvek_graph_tp *g = NULL;
	testing::internal::CaptureStderr();
	EXPECT_EQ(21, Pronvek_read_graph_binary(&g, path.c_str()));
	// With n = 0 there are no records, and the minimum stays above the maximum, so neither
	// numbering can match.
	EXPECT_EQ("\n\nmin_node = 1 max_node = -1. this should not happen.\n", testing::internal::GetCapturedStderr());
	EXPECT_EQ(21, cap.last_code());

	// The file ends right after the marker. Its 4 bytes were read and the read of n fails, hence
	// the [4] in the message.
	path = gfix::write_file(gfix::temp_path("short.bin"), gfix::int32_bytes({-1}), false);
	EXPECT_EQ(7, Pronvek_read_graph_binary(&g, path.c_str()));
	EXPECT_EQ("Fail to read more after [4] bytes are read in file[" + path + "]", cap.last_msg());
}

TEST(GraphIo, BinaryLaterRecordReplacesEarlier)
{
	// node 1 given twice (1-based): the later record counts
	std::string bytes = gfix::int32_bytes({-1, 3, 1, 1, 2, 1, 2, 2, 3, 3, 0});
	std::string path = gfix::write_file(gfix::temp_path("twice.bin"), bytes, true);
	// The records are 1: {2}, 1: {2, 3} and 3: {}. Three records satisfy n = 3, so node 2 gets
	// none and stays without neighbours. The ascii reader refuses a node given twice.
	EXPECT_EQ((pattern{{1, 2}, {}, {}}), read_ok(Pronvek_read_graph_binary, path));
}
