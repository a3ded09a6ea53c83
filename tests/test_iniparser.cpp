// The model-file reader: line ends, comments and quoting, key merging,
// variables from the top of the file and from the environment, the
// converting getters, section enumeration and the report of unused entries.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-stream.h"
#include "iniparser.h"
#include "run-program.h"

namespace {

// The directory is made on the first call and kept in a static, so every test in this program
// writes to the same one and a reused file name refers to the same path.
std::string temp_dir()
{
	static std::string dir = make_temp_dir("ini");
	return dir;
}

// Loads text as a model file.
dictionary *load(const std::string &text, const std::string &name = "model.ini")
{
	std::string path = write_text(temp_dir() + "/" + name, text);
	dictionary *d = iniparser_load(path.c_str());
	// EXPECT_NE rather than ASSERT_NE, because the ASSERT macros return without a value and cannot
	// stand in a function that returns one.
	EXPECT_NE(d, nullptr);
	return d;
}

// Keeps three outcomes apart: the stored text, "<absent>" when the getter falls back to its
// default, and "<null>" for a null pointer. An empty value therefore reads as "" and is not
// mistaken for a missing key.
std::string get(dictionary *d, const char *key)
{
	char *v = iniparser_getstring(d, key, (char *) "<absent>");
	return v ? v : "<null>";
}

TEST(Iniparser, LineEndsReadAlike)
{
	const std::string lines[] = {"top = 1", "[Sec One]", "a = x", "", "# note", "b = 'y z'", "[two]", "c = 3"};
	std::vector<std::string> ends = {"\n", "\r", "\r\n"};
	for (const std::string &end : ends) {
		std::string text;
		for (const std::string &l : lines) {
			text += l + end;
		}
		dictionary *d = load(text);
		// Section headers are entries too: top, a, b and c plus the two sections make 6, while the
		// blank line and the comment add nothing.
		EXPECT_EQ(d->n, 6) << "end " << (int) end.size();
		// The separator between section and key is '|', so a ':' finds nothing. The key part
		// ignores case (B finds b), and a key above the first section has an empty section name,
		// as in "|top".
		EXPECT_EQ(get(d, "Sec One:a"), "<absent>");
		EXPECT_EQ(get(d, "Sec One|a"), "x");
		EXPECT_EQ(get(d, "Sec One|B"), "y z");
		EXPECT_EQ(get(d, "two|c"), "3");
		EXPECT_EQ(get(d, "|top"), "1");
		EXPECT_EQ(iniparser_getnsec(d), 2);
		iniparser_freedict(d);
	}
}

TEST(Iniparser, CommentsQuotingAndMerging)
{
	dictionary *d = load("[s]\n"
			     "  ; a comment\n"
			     "\t# another = 1\n"
			     "a = 5 # trailing comment\n"
			     "b = \"x # y\"\n"
			     "c = 'q v' ignored\n"
			     "d = \"\"\n"
			     "e = ''\n"
			     "f =\n"
			     "g =  # only a comment\n"
			     "h = \" lead \"\n"
			     "i=no-blanks\n"
			     "open = \"unclosed\n"
			     "Key = 1\n"
			     "KEY = 2\n"
			     "  key   =   3  \n"
			     "[s]\n");
	// Quoted empty values (d, e) are stored as "", but a key with nothing after the '=' or only a
	// comment there (f, g) gets no entry at all. For h the leading blank inside the quotes
	// survives and the trailing one is cut. The three spellings of key are one entry, and the last
	// value wins.
	const struct {
		const char *key;
		const char *value;
	} cases[] = {
		{"s|a", "5"},	      {"s|b", "x # y"}, {"s|c", "q v"}, {"s|d", ""},		{"s|e", ""},
		{"s|f", "<absent>"}, {"s|g", "<absent>"}, {"s|h", " lead"}, {"s|i", "no-blanks"}, {"s|open", "unclosed"},
		{"s|KEY", "3"},	     {"s|another", "<absent>"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(get(d, c.key), c.value) << c.key;
	}
	// the section once, a..e, h, i, open and one key
	EXPECT_EQ(d->n, 10);
	EXPECT_EQ(iniparser_getnsec(d), 1);
	iniparser_freedict(d);
}

TEST(Iniparser, Variables)
{
	// A variable that the top of the file does not define is looked up in the environment with
	// zarn_ put before its name. Case matters here: $a is the file's 3, $A is zarn_A.
	setenv("zarn_A", "from-env", 1);
	unsetenv("zarn_");
	dictionary *d = load("a = 3\n"
			     "b = <$a>\n"
			     "[S]\n"
			     "n = $a\n"
			     "m = $A\n"
			     "two = $a-$b\n"
			     "digit = $1x\n"
			     "unknown = $nothere and $a\n");
	// Expansion repeats on the inserted text: $b gives <$a>, which gives <3>, so two reads
	// "3-<3>". A digit does not start a name, and after the unknown $nothere even the known $a is
	// left as written.
	const struct {
		const char *key;
		const char *value;
	} cases[] = {
		{"S|n", "3"}, {"S|n", "3"}, {"S|m", "from-env"}, {"S|two", "3-<3>"}, {"S|digit", "$1x"},
		{"S|unknown", "$nothere and $a"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(get(d, c.key), c.value) << c.key;
	}
	EXPECT_EQ(iniparser_getint(d, "S|n", -1), 3);
	iniparser_freedict(d);
}

TEST(IniparserDeathTest, SelfReferenceStops)
{
	// Loading accepts the cycle, since values are expanded only when read. Reading s|k goes from
	// $a to x$b to y$a and meets a again.
	dictionary *d = load("a = x$b\nb = y$a\n[s]\nk = $a\n", "loop.ini");
	// EXPECT_EXIT runs the getter in a child process, so the exit leaves this process and its
	// dictionary alive, to be freed below.
	EXPECT_EXIT(iniparser_getstring(d, "s|k", NULL), ::testing::ExitedWithCode(1), "a variable refers to itself");
	iniparser_freedict(d);
}

TEST(Iniparser, ConvertingGetters)
{
	// Keys differing only in case merge, so the values checked below are the later ones: Yes for
	// y, TRUE for t, NO for n and F for f.
	dictionary *d = load("[s]\nhex = 0x1F\nreal = 7.9\noct = 010\neight = 08\nword = abc\nneg = -4\nempty = \"\"\n"
			     "y = yes\nY = Yes\nt = true\nT = TRUE\none = 1\nn = no\nN = NO\nf = false\nF = F\nzero = 0\n"
			     "other = maybe\n");
	// The number's prefix picks the base: 0x1F is 31, 010 is octal 8, and 08 stops at the 8, which
	// is no octal digit, and gives 0. Text without a leading number falls back to the default,
	// just like an absent key.
	const struct {
		const char *key;
		int value;
	} ints[] = {{"s|hex", 31}, {"s|real", 7}, {"s|oct", 8}, {"s|eight", 0}, {"s|word", -99},
		    {"s|neg", -4}, {"s|empty", -99}, {"s|absent", -99}};
	for (const auto &c : ints) {
		EXPECT_EQ(iniparser_getint(d, c.key, -99), c.value) << c.key;
	}
	EXPECT_DOUBLE_EQ(iniparser_getdouble(d, "s|real", 0.0), 7.9);
	EXPECT_DOUBLE_EQ(iniparser_getdouble(d, "s|word", 2.5), 2.5);
	// The default 7 is neither 0 nor 1, so a fallback cannot pass for a parsed truth value.
	const struct {
		const char *key;
		int value;
	} bools[] = {{"s|y", 1}, {"s|t", 1}, {"s|one", 1}, {"s|n", 0}, {"s|f", 0}, {"s|zero", 0},
		     {"s|other", 7}, {"s|empty", 7}, {"s|absent", 7}};
	for (const auto &c : bools) {
		EXPECT_EQ(iniparser_getboolean(d, c.key, 7), c.value) << c.key;
	}
	iniparser_freedict(d);
}

TEST(Iniparser, SectionOrderFollowsSlots)
{
	std::string small, large;
	for (int i = 1; i <= 120; i++) {
		large += "[" + std::to_string(i) + "]\n";
		if (i <= 115) {
			small += "[" + std::to_string(i) + "]\n";
		}
	}
	dictionary *d = load(small);
	ASSERT_EQ(iniparser_getnsec(d), 115);
	for (int i = 0; i < 115; i++) {
		EXPECT_EQ(std::string(iniparser_getsecname(d, i)), std::to_string(i + 1));
	}
	EXPECT_EQ(iniparser_getsecname(d, 115), nullptr);
	EXPECT_EQ(iniparser_getsecname(d, -1), nullptr);
	iniparser_freedict(d);

	// Removals shrink the free set's table; later slots wrap around it.
	std::vector<int> expected;
	// Sections are listed by slot, not by their place in the file: [116] to [120] land in slots
	// before [91], so index 90 gives "116" and index 95 gives "91".
	for (int i = 1; i <= 90; i++) expected.push_back(i);
	for (int i = 116; i <= 120; i++) expected.push_back(i);
	for (int i = 91; i <= 115; i++) expected.push_back(i);
	d = load(large);
	ASSERT_EQ(iniparser_getnsec(d), 120);
	for (int i = 0; i < 120; i++) {
		EXPECT_EQ(std::string(iniparser_getsecname(d, i)), std::to_string(expected[i])) << i;
	}
	iniparser_freedict(d);
	EXPECT_EQ(iniparser_getnsec(NULL), -1);
}

TEST(Iniparser, UnusedEntries)
{
	// Only A|used is read. The variable var above the sections and the section headers are left
	// out of the report, which leaves misspelt and other, hence a count of 2.
	dictionary *d = load("var = 1\n[A]\nused = 1\nmisspelt = 2\n[B]\nother = x\n");
	get(d, "A|used");
	int count = 0;
	std::string text = captured_stream([&](FILE *fp) { count = dictionary_dump_unused(d, fp); });
	EXPECT_EQ(count, 2);
	EXPECT_EQ(text, "\n\n\tUnused entry [A|misspelt]=[2]\n\tUnused entry [B|other]=[x]\n");
	iniparser_freedict(d);

	d = load("# nothing\n");
	text = captured_stream([&](FILE *fp) { count = dictionary_dump_unused(d, fp); });
	EXPECT_EQ(count, 0);
	EXPECT_EQ(text, "empty dictionary\n");
	iniparser_freedict(d);
	EXPECT_EQ(iniparser_load((temp_dir() + "/no-such-file.ini").c_str()), nullptr);
}

TEST(Iniparser, TextHelpers)
{
	EXPECT_STREQ(strupc("aBc|d"), "ABC|D");
	EXPECT_STREQ(strcrop("x y \t\n"), "x y");
	EXPECT_STREQ(strskp(" \t z"), "z");
	// With a '|' only the part after it is lowered, so section names keep their case; without one
	// the whole string is. The result belongs to the caller, who frees it.
	char *s = my_strlwc("Sec One|KeY");
	EXPECT_STREQ(s, "Sec One|key");
	free(s);
	s = my_strlwc("ALL");
	EXPECT_STREQ(s, "all");
	free(s);
	EXPECT_EQ(strupc(NULL), nullptr);
	EXPECT_EQ(strcrop(NULL), nullptr);
	EXPECT_TRUE(my_is_int("12x"));
	EXPECT_FALSE(my_is_int("x12"));
	EXPECT_TRUE(my_is_double("1e3"));
}

// ---------------------------------------------------------------------------
// Hostile input: model files that broke the reader under fuzzing.

// Variables nested eight deep, each using the next twice, on a long value:
// a 4 KB file whose values expand to hundreds of KB. Replacement once rebuilt
// the whole text for each of the 510 replacements of every read, so reading
// a hundred such keys took many seconds; every key still reads in full.
TEST(IniparserHostile, NestedVariablesExpandInFull)
{
	const std::string names = "abcdefgh";
	std::string text;
	for (size_t k = 0; k < names.size(); k++) {
		// Each name refers to the next one, and the last, h, to t. The replacements per read add
		// up to 2 + 4 + ... + 256 = 510.
		std::string next = (k + 1 < names.size() ? names.substr(k + 1, 1) : "t");
		text += names.substr(k, 1) + " = ($" + next + ",$" + next + ")\n";
	}
	std::string t(2500, 'x');
	text += "t = " + t + "\n[s]\n";
	for (int k = 0; k < 100; k++) {
		text += "k" + std::to_string(k) + " = <$a>\n";
	}

	// the expansion of level k, built directly
	std::string expect = t;
	// Each level doubles the text and adds three characters, so 2500 x's grow to 256 * 2500 + 3 *
	// 255 = 640765 characters, before the outer angle brackets.
	for (size_t k = 0; k < names.size(); k++) {
		expect = "(" + expect + "," + expect + ")";
	}
	expect = "<" + expect + ">";

	dictionary *d = load(text, "nested.ini");
	for (int k = 0; k < 100; k++) {
		std::string key = "s|k" + std::to_string(k);
		ASSERT_EQ(get(d, key.c_str()), expect) << key;
	}
	iniparser_freedict(d);
}

} // namespace
