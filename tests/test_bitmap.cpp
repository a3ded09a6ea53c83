#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap.h"
#include "dravlon_fixtures.h"
#include "error-handler.h"

namespace {

// A graph whose arrays live in the test (the pictures only read it).
struct TestGraph {
	std::vector<std::vector<int>> adj;
	std::vector<int> nnbs;
	std::vector<int *> nbs;
	Pronvek_graph_tp g;
	explicit TestGraph(const std::vector<std::vector<int>> &a) : adj(a)
	{
		for (auto &l : adj) {
			nnbs.push_back((int) l.size());
			nbs.push_back(l.empty() ? nullptr : l.data());
		}
		g = {(int) adj.size(), nnbs.data(), nbs.data(), nullptr};
	}
	TestGraph(const TestGraph &) = delete;	       // g points into the vectors
};

TestGraph path_graph(int n)
{
	std::vector<std::vector<int>> a(n);
	for (int i = 0; i + 1 < n; i++) {
		a[i].push_back(i + 1);
		a[i + 1].push_back(i);
	}
	return TestGraph(a);
}

// A parsed P4 file: the header text, the sizes and the packed rows.
struct Pbm {
	std::string header;
	int width = -1, height = -1;
	std::vector<unsigned char> data;
	size_t rowbytes() const { return ((size_t) width + 7) / 8; }
	bool black(int row, int col) const { return (data[row * rowbytes() + col / 8] >> (7 - col % 8)) & 1; }
};

std::vector<unsigned char> slurp(const std::string &path)
{
	std::vector<unsigned char> b;
	FILE *fp = fopen(path.c_str(), "rb");
	if (fp) {
		int c;
		while ((c = fgetc(fp)) != EOF) {
			b.push_back((unsigned char) c);
		}
		fclose(fp);
	}
	return b;
}

// header_len: the number of bytes before the pixel rows.
Pbm read_pbm(const std::string &path)
{
	Pbm p;
	std::vector<unsigned char> b = slurp(path);
	std::string s(b.begin(), b.end());
	int consumed = 0;
	if (sscanf(s.c_str(), "P4 %d %d%n", &p.width, &p.height, &consumed) == 2) {
		consumed++;		       // the one blank or line end after the height
		p.header = s.substr(0, consumed);
		p.data.assign(b.begin() + consumed, b.end());
	}
	return p;
}

// A temporary prefix; the files made from it with the given suffixes are removed at exit.
std::string temp(const std::string &name, std::initializer_list<const char *> suffixes = {})
{
	std::string p = dravlon::temp_path("bitmap-" + name);
	for (const char *s : suffixes) {
		dravlon::remove_at_exit(p + s);
	}
	return p;
}

struct Limit {
	int old_dim, old_swap;
	Limit(int dim, int swap = 0) : old_dim(Pronvek_bitmap_max_dimension), old_swap(Pronvek_bitmap_swap)
	{
		Pronvek_bitmap_max_dimension = dim;
		Pronvek_bitmap_swap = swap;
	}
	~Limit()
	{
		Pronvek_bitmap_max_dimension = old_dim;
		Pronvek_bitmap_swap = old_swap;
	}
};

}				// namespace

TEST(BitmapImage, HeaderAndRowPadding)
{
	// 10 x 3 picture: pixels 0, 7, 8, 9 of row 0, pixel 9 of row 2
	std::vector<unsigned char> px(30, 0);
	px[0] = px[7] = px[8] = 1;
	px[9] = 5;			       // any non-zero byte is black
	px[29] = 1;
	std::string f = temp("image.pbm");
	ASSERT_EQ(Pronvek_bitmap_image(f.c_str(), px.data(), 10, 3), 0);
	std::vector<unsigned char> b = slurp(f);
	const unsigned char want[] = {'P', '4', ' ', '1', '0', ' ', '3', ' ', 0x81, 0xC0, 0x00, 0x00, 0x00, 0x40};
	ASSERT_EQ(b.size(), sizeof(want));
	EXPECT_EQ(0, memcmp(b.data(), want, sizeof(want)));

	// 8 pixels wide: one byte per row, no padding byte
	std::vector<unsigned char> px8(16, 1);
	ASSERT_EQ(Pronvek_bitmap_image(f.c_str(), px8.data(), 8, 2), 0);
	EXPECT_EQ(slurp(f).size(), std::string("P4 8 2 ").size() + 2);

	Pronvek_error_handler_tp old = Pronvek_set_error_handler_off();
	EXPECT_EQ(Pronvek_bitmap_image("/nonexistent-dir/x.pbm", px.data(), 10, 3), Pronvek_ERR_FOPEN);
	TestGraph g = path_graph(3);
	EXPECT_EQ(Pronvek_bitmap_graph("/nonexistent-dir/g", nullptr, &g.g), Pronvek_ERR_FOPEN);
	Pronvek_set_error_handler(old);
}

TEST(BitmapGraph, SizeLimitAndScaling)
{
	// 1000 nodes, edges 0-999 and 500-501: at limit 128 the picture is 128 x 128
	std::vector<std::vector<int>> a(1000);
	a[0] = {999};
	a[999] = {0};
	a[500] = {501};
	a[501] = {500};
	TestGraph g(a);
	std::vector<int> id(1000);
	for (int i = 0; i < 1000; i++) {
		id[i] = i;
	}
	std::string f = temp("big.pbm");
	{
		Limit lim(128);
		ASSERT_EQ(Pronvek_bitmap_graph__intern(&g.g, f.c_str(), id.data()), 0);
	}
	Pbm p = read_pbm(f);
	EXPECT_EQ(p.header, "P4 128 128 ");
	ASSERT_EQ(p.data.size(), 128u * 16u);
	// node k at (int)(k 0.128): 999 -> 127, 500 -> 64, 501 -> 64
	EXPECT_TRUE(p.black(127, 127));
	EXPECT_TRUE(p.black(127, 0));
	EXPECT_TRUE(p.black(0, 127));
	EXPECT_TRUE(p.black(64, 64));
	EXPECT_TRUE(p.black(0, 0));
	int count = 0;
	for (int r = 0; r < 128; r++) {
		for (int c = 0; c < 128; c++) {
			count += p.black(r, c);
		}
	}
	// the diagonal pixels of the 1000 nodes: every k in 0..127 is hit, plus the two corners
	EXPECT_EQ(count, 128 + 2);

	// no limit, or a graph within the limit: the side is n
	TestGraph small = path_graph(5);
	for (int lim : {-1, 0, 128, 5}) {
		Limit l(lim);
		ASSERT_EQ(Pronvek_bitmap_graph__intern(&small.g, f.c_str(), id.data()), 0);
		Pbm q = read_pbm(f);
		EXPECT_EQ(q.header, "P4 5 5 ") << lim;
		for (int r = 0; r < 5; r++) {
			for (int c = 0; c < 5; c++) {
				EXPECT_EQ(q.black(r, c), std::abs(r - c) <= 1) << r << "," << c;
			}
			EXPECT_EQ(q.data[r] & 0x07, 0) << "padding bits of row " << r;
		}
	}

	// n = 0: the header alone
	TestGraph empty({});
	ASSERT_EQ(Pronvek_bitmap_graph__intern(&empty.g, f.c_str(), nullptr), 0);
	std::vector<unsigned char> b = slurp(f);
	EXPECT_EQ(std::string(b.begin(), b.end()), "P4 0 0 ");
}

TEST(BitmapGraph, DefaultPrefixAndReorderedPicture)
{
	char cwd[4096];
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
	std::string dir = temp("dir", {"/graph.pbm", "/graph-reordered.pbm"});
	ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
	ASSERT_EQ(chdir(dir.c_str()), 0);

	// star: centre 0, leaves 1, 2, 3; remap sends the centre to the end
	TestGraph g({{1, 2, 3}, {0}, {0}, {0}});
	int remap[4] = {3, 0, 1, 2};
	EXPECT_EQ(Pronvek_bitmap_graph(nullptr, nullptr, &g.g), 0);
	EXPECT_EQ(access("graph.pbm", F_OK), 0);
	EXPECT_NE(access("graph-reordered.pbm", F_OK), 0);
	EXPECT_EQ(Pronvek_bitmap_graph(nullptr, remap, &g.g), 0);
	Pbm plain = read_pbm("graph.pbm"), re = read_pbm("graph-reordered.pbm");
	EXPECT_EQ(chdir(cwd), 0);

	for (int r = 0; r < 4; r++) {
		for (int c = 0; c < 4; c++) {
			EXPECT_EQ(plain.black(r, c), r == c || r == 0 || c == 0) << r << "," << c;
			EXPECT_EQ(re.black(r, c), r == c || r == 3 || c == 3) << r << "," << c;
		}
	}
}

TEST(BitmapBand, TridiagonalSwappedAndNaN)
{
	// 5 nodes, bandwidth 1: column i holds L(i, i) at 2 i and L(i + 1, i) at 2 i + 1
	std::vector<double> bchol = {2, -1, 2, -1, 2, -1, 2, -1, 2, 99};
	TestGraph g = path_graph(5);
	std::string f = temp("band", {"_L.pbm"});
	{
		Limit l(-1, 0);
		ASSERT_EQ(Pronvek_bitmap_factorisation_BAND(f.c_str(), bchol.data(), &g.g, nullptr, 1), 0);
	}
	std::vector<unsigned char> raw = slurp(f + "_L.pbm");
	ASSERT_GE(raw.size(), 8u);
	EXPECT_EQ(std::string(raw.begin(), raw.begin() + 8), "P4\n5 5\n\x80");
	Pbm p;
	p.width = p.height = 5;
	p.data.assign(raw.begin() + 7, raw.end());
	ASSERT_EQ(p.data.size(), 5u);
	for (int r = 0; r < 5; r++) {
		for (int c = 0; c < 5; c++) {
			EXPECT_EQ(p.black(r, c), r == c || r == c + 1) << r << "," << c;
		}
	}

	// swapped: L(j, i) at (row i, column 4 - j); pixel (0, 4) is L(0, 0), (0, 3) is L(1, 0)
	bchol[1] = NAN;			       // L(1, 0) is drawn white
	bchol[6] = 0.0;			       // so is a zero L(3, 3)
	{
		Limit l(-1, 1);
		ASSERT_EQ(Pronvek_bitmap_factorisation_BAND(f.c_str(), bchol.data(), &g.g, nullptr, 1), 0);
	}
	raw = slurp(f + "_L.pbm");
	p.data.assign(raw.begin() + 7, raw.end());
	for (int i = 0; i < 5; i++) {
		for (int j = 0; j < 5; j++) {
			bool stored = (j == i) || (j == i + 1);
			bool nonzero = stored && !(i == 0 && j == 1) && !(i == 3 && j == 3);
			EXPECT_EQ(p.black(i, 4 - j), nonzero) << "L(" << j << "," << i << ")";
		}
	}
	EXPECT_TRUE(p.black(0, 4));
	EXPECT_FALSE(p.black(0, 3));

	// with a NULL prefix the file is band_L_L.pbm
	char cwd[4096];
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
	std::string dir = temp("banddir", {"/band_L_L.pbm"});
	ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
	ASSERT_EQ(chdir(dir.c_str()), 0);
	EXPECT_EQ(Pronvek_bitmap_factorisation_BAND(nullptr, bchol.data(), &g.g, nullptr, 1), 0);
	EXPECT_EQ(access("band_L_L.pbm", F_OK), 0);
	EXPECT_EQ(chdir(cwd), 0);
}

TEST(BitmapTaucs, StoredPatternAndDispatch)
{
	// L of 4 columns: col 0 rows 0, 2, 3; col 1 rows 1, 3 (a stored zero); col 2 row 2; col 3 row 3
	int colptr[5] = {0, 3, 5, 6, 7};
	int rowind[7] = {0, 2, 3, 1, 3, 2, 3};
	double values[7] = {1, 0.5, -0.5, 1, 0.0, 1, 1};
	taucs_ccs_matrix L = {4, 4, TAUCS_LOWER | TAUCS_TRIANGULAR | TAUCS_DOUBLE, colptr, rowind, values};
	bool want[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 1, 0}, {1, 1, 0, 1}};

	std::string f = temp("taucs", {"_L.pbm", "-small.pbm"});
	Pronvek_sm_fact_tp sm;
	memset(&sm, 0, sizeof(sm));
	sm.smtp = Pronvek_SMTP_TAUCS;
	sm.TAUCS_L = &L;
	TestGraph g({{2, 3}, {3}, {0}, {0, 1}});
	ASSERT_EQ(Pronvek_bitmap_factorisation(f.c_str(), &sm, &g.g), 0);
	Pbm p = read_pbm(f + "_L.pbm");
	EXPECT_EQ(p.header, "P4 4 4 ");
	for (int r = 0; r < 4; r++) {
		for (int c = 0; c < 4; c++) {
			EXPECT_EQ(p.black(r, c), want[r][c]) << r << "," << c;
		}
	}

	// scaled: 4 columns at limit 2 give pixel (int)(k / 2)
	{
		Limit l(2);
		ASSERT_EQ(Pronvek_bitmap_factorisation_TAUCS__intern(&L, (f + "-small.pbm").c_str()), 0);
	}
	Pbm s = read_pbm(f + "-small.pbm");
	EXPECT_EQ(s.header, "P4 2 2 ");
	EXPECT_TRUE(s.black(0, 0));
	EXPECT_TRUE(s.black(1, 0));
	EXPECT_FALSE(s.black(0, 1));
	EXPECT_TRUE(s.black(1, 1));

	// the whole problem: three files
	Pronvek_problem_tp problem;
	memset(&problem, 0, sizeof(problem));
	int remap[4] = {0, 1, 2, 3};
	sm.remap = remap;
	problem.sub_sm_fact = sm;
	problem.sub_graph = &g.g;
	std::string q = temp("precision-matrix", {".pbm", "-reordered.pbm", "_L.pbm"});
	ASSERT_EQ(Pronvek_bitmap_problem(q.c_str(), &problem), 0);
	for (const char *suffix : {".pbm", "-reordered.pbm", "_L.pbm"}) {
		EXPECT_EQ(access((q + suffix).c_str(), F_OK), 0) << suffix;
	}

	sm.smtp = 7;
	Pronvek_error_handler_tp old = Pronvek_set_error_handler_off();
	EXPECT_EQ(Pronvek_bitmap_factorisation(f.c_str(), &sm, &g.g), Pronvek_ERR_INTERNAL);
	Pronvek_set_error_handler(old);
}

TEST(BitmapTaucsDeathTest, ProfileStops)
{
	Pronvek_sm_fact_tp sm;
	memset(&sm, 0, sizeof(sm));
	sm.smtp = Pronvek_SMTP_PROFILE;
	TestGraph g = path_graph(1);
	EXPECT_DEATH(Pronvek_bitmap_factorisation(temp("profile", {"_L.pbm"}).c_str(), &sm, &g.g), "");
}
