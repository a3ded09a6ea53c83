// Tests of file access through zlib: lines, tokens, typed and binary reads,
// writes and the failure messages, on plain and gzip-compressed files.
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "captured-errors.h"
#include "error-handler.h"
#include "graph_fixtures.h"
#include "io.h"


namespace {

// lines_read is the line count at the time the last token came back; it stays -1 if the file gave
// no token.
struct tokens_and_lines {
	std::vector<std::string> tokens;
	int64_t lines_read;
};

tokens_and_lines all_tokens(const std::string &path)
{
	tokens_and_lines out{{}, -1};
	Pronvek_io_tp *io = NULL;
	EXPECT_EQ(0, Pronvek_io_open(&io, path.c_str(), "r"));
	char *tok = NULL;
	// The token lies in memory kept by the reader, so it is copied at once and not freed here. The
	// line count is copied inside the loop as well, before the call that meets the end can advance
	// it.
	while (Pronvek_io_next_token(&tok, io) == 0) {
		out.tokens.push_back(tok);
		out.lines_read = io->lines_read;
	}
	EXPECT_EQ(nullptr, tok);
	Pronvek_io_close(io);
	return out;
}

std::vector<std::string> all_lines(const std::string &path)
{
	std::vector<std::string> out;
	Pronvek_io_tp *io = NULL;
	EXPECT_EQ(0, Pronvek_io_open(&io, path.c_str(), "r"));
	char *line = NULL;
	// Unlike a token, each line belongs to the caller and must be freed. The loop ends on an error
	// code or on a null line.
	while (Pronvek_io_nextline(&line, io) == 0 && line) {
		out.push_back(line);
		free(line);
	}
	Pronvek_io_close(io);
	return out;
}

// Covers a comment, an empty line, a line of blanks, data with blanks around it, a comment without
// a space after the '#', and a last line with no line end.
const std::string six_lines = "# comment\n\n   \n  1 2 \n#3\n4";

} // namespace

TEST(Io, CommentsBlanksAndTokensPlainAndGzip)
{
	for (bool gz : {false, true}) {
		std::string path = gfix::write_file(gfix::temp_path(gz ? "six.gz" : "six"), six_lines, gz);
		tokens_and_lines r = all_tokens(path);
		EXPECT_EQ((std::vector<std::string>{"1", "2", "4"}), r.tokens) << gz;
		// Skipped lines count too: the token 4 stands on the sixth line of the file although only
		// two lines hold data.
		EXPECT_EQ(6, r.lines_read) << gz;
		EXPECT_EQ((std::vector<std::string>{"1 2", "4"}), all_lines(path));
	}
}

TEST(Io, TokensRunOnAcrossLines)
{
	std::string path = gfix::write_file(gfix::temp_path("run"), "1\t 2\n3\n", false);
	EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), all_tokens(path).tokens);
}

TEST(Io, TokensOfLongLinesBetweenShortOnes)
{
	// The token reader keeps one line buffer per file: a long line grows it,
	// the lines before and after it come back whole all the same.
	for (size_t count : {1u, 1500u, 20000u}) {
		std::string big;
		std::vector<std::string> want = {"a", "b"};
		for (size_t k = 0; k < count; k++) {
			// The multiplier makes neighbouring tokens differ in most digits, so a piece lost or
			// repeated where the buffer grows shows up in the comparison. With 20000 tokens the
			// line is well over 100 KB.
			want.push_back(std::to_string(k * 7919));
			big += want.back() + (k % 2 ? "\t" : " ");
		}
		want.insert(want.end(), {"c", "d", "e"});
		// Six lines in all: two before the long one, then c, an empty line and the indented d e.
		std::string text = "a b\n# note\n" + big + "\nc\n\n d e \n";
		for (bool gz : {false, true}) {
			tokens_and_lines r = all_tokens(gfix::write_file(gfix::temp_path("longtok"), text, gz));
			EXPECT_EQ(want, r.tokens) << count << " " << gz;
			EXPECT_EQ(6, r.lines_read) << count << " " << gz;
		}
	}
}

TEST(Io, CarriageReturnLineEnds)
{
	std::string unix_text = "3\n0 1 1\n# c\n1 2 0 2\n\n2 1 1\n";
	// The '\r' must not stick to the last token of a line, and a line holding nothing but "\r"
	// must pass as empty.
	std::string dos_text = "3\r\n0 1 1\r\n# c\r\n1 2 0 2\r\n\r\n2 1 1\r\n";
	auto a = all_tokens(gfix::write_file(gfix::temp_path("unix"), unix_text, false));
	auto b = all_tokens(gfix::write_file(gfix::temp_path("dos"), dos_text, true));
	EXPECT_EQ(a.tokens, b.tokens);
	EXPECT_EQ(a.lines_read, b.lines_read);
}

TEST(Io, LongLinesComeBackWhole)
{
	// The lengths lie on both sides of 4096. With its line end and a terminating zero, a line of
	// 4094 characters takes exactly 4096 bytes, and one of 4095 no longer fits in that.
	for (size_t len : {4094u, 4095u, 4096u, 5000u, 70000u}) {
		std::string big(len, 'x');
		// Every seventh character is a varying letter, so a chunk that is dropped, doubled or
		// shifted changes the text even if its length is right.
		for (size_t k = 0; k < len; k += 7) {
			big[k] = (char) ('a' + k % 26);
		}
		for (bool gz : {false, true}) {
			std::string path = gfix::write_file(gfix::temp_path("long"), big + "\nnext\n", gz);
			EXPECT_EQ((std::vector<std::string>{big, "next"}), all_lines(path)) << len << " " << gz;
		}
	}
}

TEST(Io, LongLinesFromAFifo)
{
	// a FIFO cannot seek back: the line reader must append to what it read
	std::string path = gfix::temp_path("fifo");
	// mkfifo fails if the name exists, so a FIFO left by an earlier run is removed first.
	unlink(path.c_str());
	ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
	std::string big(5000, 'q');
	std::string text = "# head\n" + big + "\n1 2\n";
	// Opening a FIFO blocks until the other end is opened too, so writer and reader need separate
	// threads. The lambda refers to path and text, which must outlive it; the join below sees to
	// that.
	std::thread writer([&] {
		FILE *fp = fopen(path.c_str(), "w");
		if (fp) {
			fwrite(text.data(), 1, text.size(), fp);
			fclose(fp);
		}
	});
	std::vector<std::string> lines = all_lines(path);
	writer.join();
	EXPECT_EQ((std::vector<std::string>{big, "1 2"}), lines);
	unlink(path.c_str());
}

TEST(Io, EndOfFile)
{
	std::string path = gfix::write_file(gfix::temp_path("eof"), "1\n2\n# tail\n", false);
	Pronvek_io_tp *io = NULL;
	ASSERT_EQ(0, Pronvek_io_open(&io, path.c_str(), "r"));
	double v = 0;
	EXPECT_EQ(0, Pronvek_io_read_next(io, &v, "%lf"));
	EXPECT_EQ(1.0, v);
	EXPECT_EQ(0, Pronvek_io_read_next(io, &v, "%lf"));
	EXPECT_EQ(2.0, v);
	{
		captured_errors cap;
		// Starts as a non-null dummy so that the check below proves the reader itself sets the
		// pointer to null at the end.
		char *tok = (char *) 1;
		EXPECT_EQ(7, Pronvek_io_next_token(&tok, io));
		EXPECT_EQ(nullptr, tok);
		EXPECT_TRUE(cap.list().empty()) << "the token reader reports nothing at the end";
		EXPECT_EQ(7, Pronvek_io_read_next(io, &v, "%lf"));
		ASSERT_EQ(1u, cap.list().size());
		EXPECT_EQ(7, cap.last_code());
		EXPECT_EQ("Fail to read line[4] in file[" + path + "]", cap.last_msg());
	}
	Pronvek_io_close(io);
}

// The end of the tokens is a read failure, not the end of the file, for a
// gzip stream cut short and for a directory; never for a whole file.
TEST(Io, ReadFailureIsToldFromTheEndOfTheFile)
{
	std::string text;
	for (int i = 0; i < 200; i++) {
		text += std::to_string(i) + " " + std::to_string(i * i) + "\n";
	}
	std::string whole = gfix::write_file(gfix::temp_path("whole.gz"), text, true);
	// Reads the compressed bytes as they are. The first half is written back without compressing
	// it again, which gives a gzip stream that starts well and breaks off.
	std::string bytes = gfix::read_file(whole, false);
	std::string cut = gfix::write_file(gfix::temp_path("cut.gz"), bytes.substr(0, bytes.size() / 2), false);
	std::string dir = gfix::temp_path("a-directory");
	mkdir(dir.c_str(), 0700);
	const struct {
		const char *label;
		std::string path;
		int failed;
	} cases[] = {
		{"whole gzip file", whole, 0},
		{"plain file", gfix::write_file(gfix::temp_path("plain"), text, false), 0},
		{"gzip file cut in half", cut, 1},
		{"directory", dir, 1},
	};
	for (const auto &c : cases) {
		Pronvek_io_tp *io = NULL;
		// Opening succeeds even for the directory; its failure appears only when something is
		// read.
		ASSERT_EQ(0, Pronvek_io_open(&io, c.path.c_str(), "r")) << c.label;
		char *tok = NULL;
		size_t n = 0;
		while (Pronvek_io_next_token(&tok, io) == 0) {
			n++;
		}
		const char *why = NULL;
		EXPECT_EQ(c.failed, Pronvek_io_read_failed(io, &why)) << c.label;
		// 200 lines of two numbers make 400 tokens. A failed read may deliver some of them first,
		// so only "fewer than 400" is required there.
		EXPECT_EQ(c.failed ? n < 400 : n == 400, true) << c.label << ": " << n << " tokens";
		EXPECT_EQ(c.failed, why && *why ? 1 : 0) << c.label;
		Pronvek_io_close(io);
	}
	EXPECT_EQ(0, Pronvek_io_read_failed(NULL, NULL));
}

TEST(Io, TypedReadAndTokenFailure)
{
	std::string path = gfix::write_file(gfix::temp_path("typed"), "1.5x 7\n  # word\n", true);
	Pronvek_io_tp *io = NULL;
	ASSERT_EQ(0, Pronvek_io_open(&io, path.c_str(), "r"));
	double v = 0;
	int k = 0;
	EXPECT_EQ(0, Pronvek_io_read_next(io, &v, "%lf"));
	EXPECT_EQ(1.5, v) << "characters after a valid number are ignored";
	EXPECT_EQ(0, Pronvek_io_read_next(io, &k, "%d"));
	EXPECT_EQ(7, k);
	{
		captured_errors cap;
		EXPECT_EQ(7, Pronvek_io_read_next(io, &v, "%lf")) << "an indented comment is data";
		EXPECT_EQ("Fail to read from or get, line[2] token[1] in file[" + path + "]", cap.last_msg());
		EXPECT_EQ(4, Pronvek_io_read_next(NULL, &v, "%lf"));
		EXPECT_EQ("Condition `io' is not TRUE", cap.last_msg());
	}
	Pronvek_io_close(io);
}

TEST(Io, OpenFailures)
{
	captured_errors cap;
	Pronvek_io_tp *io = NULL;
	std::string path = gfix::temp_path("does-not-exist");
	EXPECT_EQ(8, Pronvek_io_open(&io, path.c_str(), "rb"));
	EXPECT_EQ("Fail to open file[" + path + "] with mode[rb]", cap.last_msg());
	// A failed open still hands back a record, with a null fp, and that record has to be closed
	// like any other.
	ASSERT_NE(nullptr, io);
	EXPECT_EQ(nullptr, io->fp);
	EXPECT_EQ(0, Pronvek_io_close(io));

	EXPECT_EQ(9, Pronvek_io_open(&io, NULL, "r"));
	EXPECT_EQ("Condition `filename' is not TRUE", cap.last_msg());
	EXPECT_EQ(9, Pronvek_io_open(NULL, "x", "r"));
	EXPECT_EQ("Condition `io' is not TRUE", cap.last_msg());
	EXPECT_EQ(0, Pronvek_io_close(NULL));
}

TEST(Io, BinaryReadsAndShortRead)
{
	// 38 bytes are nine 4-byte words and two bytes over, so the tenth read comes up short.
	std::string bytes(38, '\0');
	for (int k = 0; k < 38; k++) {
		bytes[k] = (char) k;
	}
	for (bool gz : {false, true}) {
		std::string path = gfix::write_file(gfix::temp_path("bytes38"), bytes, gz);
		Pronvek_io_tp *io = NULL;
		ASSERT_EQ(0, Pronvek_io_open(&io, path.c_str(), "rb"));
		EXPECT_EQ(0, Pronvek_io_read(io, NULL, 0));
		EXPECT_EQ(0, io->bytes_read);
		int32_t w = 0;
		for (int k = 0; k < 9; k++) {
			ASSERT_EQ(0, Pronvek_io_read(io, &w, 4));
			// Byte k of the file holds the value k, so word k starts with 4 * k. On a
			// little-endian machine that first byte is the lowest one of w.
			EXPECT_EQ(4 * k, w & 0xff);
		}
		captured_errors cap;
		EXPECT_EQ(7, Pronvek_io_read(io, &w, 4));
		// The count covers completed reads only: 36 bytes, without the two left over.
		EXPECT_EQ("Fail to read more after [36] bytes are read in file[" + path + "]", cap.last_msg());
		Pronvek_io_close(io);
	}
	EXPECT_EQ(0, Pronvek_io_read(NULL, NULL, 4));
	EXPECT_EQ(0, Pronvek_io_write(NULL, NULL, 4));
}

TEST(Io, ByteCountsBeyond32Bits)
{
	// 2^32 + 4 bytes asked from a 4-byte file must be a short read, not a
	// 4-byte read of a truncated count; the buffer is reserved, not touched
	size_t n = ((size_t) 1 << 32) + 4;
	void *buf = mmap(NULL, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	ASSERT_NE(MAP_FAILED, buf);
	std::string path = gfix::write_file(gfix::temp_path("four"), "abcd", false);
	Pronvek_io_tp *io = NULL;
	ASSERT_EQ(0, Pronvek_io_open(&io, path.c_str(), "rb"));
	{
		captured_errors cap;
		EXPECT_EQ(7, Pronvek_io_read(io, buf, n));
		// The four bytes that were there are not counted, since the request as a whole failed. Cut
		// to 32 bits, n would be 4 and the read would have succeeded.
		EXPECT_EQ(0, io->bytes_read);
	}
	Pronvek_io_close(io);
	munmap(buf, n);
}

TEST(Io, WritesAreGzipAndCounted)
{
	std::string path = gfix::temp_path("written.gz");
	Pronvek_io_tp *io = NULL;
	ASSERT_EQ(0, Pronvek_io_open(&io, path.c_str(), "wb"));
	EXPECT_EQ(0, Pronvek_io_write(io, "hello ", 0));
	EXPECT_EQ(0, io->bytes_written);
	EXPECT_EQ(0, Pronvek_io_write(io, "hello ", 6));
	EXPECT_EQ(0, Pronvek_io_write(io, "world", 5));
	// Counts the bytes handed in, 6 + 5, not the compressed bytes that reach the file.
	EXPECT_EQ(11, io->bytes_written);
	EXPECT_EQ(0, Pronvek_io_close(io));
	// Read only after the close, which flushes what zlib still holds. The raw bytes must begin
	// with the gzip signature 1f 8b; the second read unpacks them.
	std::string raw = gfix::read_file(path, false);
	ASSERT_GE(raw.size(), 2u);
	EXPECT_EQ('\x1f', raw[0]);
	EXPECT_EQ('\x8b', raw[1]);
	EXPECT_EQ("hello world", gfix::read_file(path, true));
}

TEST(Io, ShortWrite)
{
	captured_errors cap;
	Pronvek_io_tp *io = NULL;
	// On Linux /dev/full opens normally but refuses every write with "no space left", which gives
	// a write failure without filling a disk.
	ASSERT_EQ(0, Pronvek_io_open(&io, "/dev/full", "wb"));
	// incompressible bytes, so that deflate has to write
	std::vector<char> junk(1 << 20);
	std::mt19937 rng(1);
	for (auto &c : junk) {
		c = (char) rng();
	}
	EXPECT_EQ(22, Pronvek_io_write(io, junk.data(), junk.size()));
	EXPECT_EQ(22, cap.last_code());
	// A position of 0 means the message begins with this text; whatever follows it is not
	// compared.
	EXPECT_EQ(0u, cap.last_msg().find("Fail to write more after [0] bytes are written to file[/dev/full]"));
	// The close returns 22 again, but adds no second report for a failure already told.
	EXPECT_EQ(22, Pronvek_io_close(io)) << "the stream stays incomplete";
	EXPECT_EQ(1u, cap.list().size()) << "the failure is reported once";

	// a small write is buffered; its failure shows at the close
	cap.clear();
	ASSERT_EQ(0, Pronvek_io_open(&io, "/dev/full", "wb"));
	EXPECT_EQ(0, Pronvek_io_write(io, "abc", 3));
	EXPECT_EQ(22, Pronvek_io_close(io));
	EXPECT_EQ(std::vector<int>{22}, cap.codes());
}

TEST(Io, ErrorKinds)
{
	captured_errors cap;
	// A record filled in by hand, never opened and so never closed; its name may therefore be a
	// string literal.
	Pronvek_io_tp rec{};
	rec.filename = (char *) "f";
	rec.lines_read = 3;
	rec.tokens_read = 0;
	// The second argument is a kind of failure, not the code that comes back: 3 gives 7 and 6
	// gives 21. With tokens_read at 0 the message names the line but no token.
	EXPECT_EQ(7, Pronvek_io_error(&rec, 3));
	EXPECT_EQ("Fail to read from or get, line[3] in file[f]", cap.last_msg());
	EXPECT_EQ(21, Pronvek_io_error(&rec, 6));
	EXPECT_EQ("Condition `0 == 1' is not TRUE", cap.last_msg());
}

TEST(Io, StripBlanks)
{
	struct {
		const char *in, *out;
	} cases[] = {
		{"", ""}, {"   ", ""}, {"\t a b \r", "a b"}, {"x", "x"}, {" \r\n", "\n"}, {"a  ", "a"}, {"\t\tq", "q"},
	};
	for (auto &c : cases) {
		std::string s = c.in;
		// The function works in place, so it gets a writable copy with its own terminating zero.
		// Blanks inside the text stay, and a '\n' is not treated as a blank: " \r\n" becomes "\n".
		std::vector<char> buf(s.begin(), s.end());
		buf.push_back('\0');
		EXPECT_EQ(0, Pronvek_io_strip_blanks(buf.data()));
		EXPECT_STREQ(c.out, buf.data()) << "[" << c.in << "]";
	}
	EXPECT_EQ(0, Pronvek_io_strip_blanks(NULL));
}

TEST(Io, TwoThreadsTwoFiles)
{
	std::string a, b;
	for (int k = 0; k < 2000; k++) {
		a += std::to_string(k) + (k % 5 ? " " : "\n");
		b += std::to_string(-k) + (k % 3 ? " " : "\n");
	}
	std::string pa = gfix::write_file(gfix::temp_path("ta"), a, false);
	std::string pb = gfix::write_file(gfix::temp_path("tb"), b, true);
	std::vector<std::string> ra, rb;
	// One plain and one compressed file are read at the same time. Any buffer shared between the
	// two readers could mix their numbers. Each thread fills its own vector, which is looked at
	// only after both joins.
	std::thread t1([&] { ra = all_tokens(pa).tokens; });
	std::thread t2([&] { rb = all_tokens(pb).tokens; });
	t1.join();
	t2.join();
	ASSERT_EQ(2000u, ra.size());
	ASSERT_EQ(2000u, rb.size());
	for (int k = 0; k < 2000; k++) {
		EXPECT_EQ(std::to_string(k), ra[k]);
		EXPECT_EQ(std::to_string(-k), rb[k]);
	}
}

TEST(Io, FindFileInPath)
{
	std::string dir = gfix::temp_path("");
	gfix::write_file(dir + "found.txt", "1\n", false);
	// The first entry does not exist, so the search has to move on to the second. The slash at the
	// end of dir is cut off, and the path found must still have one before the file name.
	std::string env = "/nonexistent-dir:" + dir.substr(0, dir.size() - 1);
	setenv("Pronvek_PATH", env.c_str(), 1);
	char *path = NULL;
	EXPECT_EQ(0, Pronvek_io_find_file_in_path(&path, "found.txt", 1));
	ASSERT_NE(nullptr, path);
	EXPECT_EQ(dir + "found.txt", std::string(path));
	free(path);

	captured_errors cap;
	// With 0 as the last argument a missing file gives the same code 8 but no report; with 1 it is
	// reported.
	EXPECT_EQ(8, Pronvek_io_find_file_in_path(&path, "missing.txt", 0));
	EXPECT_TRUE(cap.list().empty());
	EXPECT_EQ(8, Pronvek_io_find_file_in_path(&path, "missing.txt", 1));
	EXPECT_EQ("File [missing.txt]", cap.last_msg());
	// A null name also gives 8, silently even though reports are asked for: the list still holds
	// just the one from the call before. A null result pointer, in contrast, is reported.
	EXPECT_EQ(8, Pronvek_io_find_file_in_path(&path, NULL, 1));
	EXPECT_EQ(1u, cap.list().size());
	EXPECT_EQ(4, Pronvek_io_find_file_in_path(NULL, "x", 1));
	EXPECT_EQ("Condition `ptr' is not TRUE", cap.last_msg());
	// The environment belongs to the whole process, so the variable is removed again for the tests
	// that follow.
	unsetenv("Pronvek_PATH");
}
