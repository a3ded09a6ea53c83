/*
 * Tests tables of precision-matrix values Q(i, j) that are built from text files, binary matrix
 * files, triplet lists or a callback, each held together with a graph of the nonzero pattern. Most
 * builder tests feed a small input and pass the result to one checker that compares graph and
 * values; refused inputs are matched by return code and message. Further tests compare the product
 * Q x with the generic Pronvek_Qx, refill and copy tables, and fill rows from several threads. The
 * scaling tests follow precision pointers that a table keeps, so the variables behind them must
 * outlive it. Thread ids, the thread count and the Pronvek_openmp pointer are process-wide state
 * that some tests change.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "captured-errors.h"
#include "dense.h"
#include "dravlon_fixtures.h"
#include "graph_fixtures.h"
#include "hgmrfm.h"
#include "openmp.h"
#include "tabulate-Qfunc.h"

namespace {

typedef std::map<std::pair<int, int>, double> entries;	// (i <= j) -> value

// Owns a table and, if set, its graph, and frees both at scope end; either may still be NULL then.
// A test that uses one graph for several tables leaves graph NULL in all but one of them, or frees
// the graph by hand, because two owners would free it twice. Copying a Table would do the same, so
// it is passed by reference.
struct Table {
	Pronvek_tabulate_Qfunc_tp *tab = NULL;
	Pronvek_graph_tp *graph = NULL;
	~Table()
	{
		Pronvek_free_tabulate_Qfunc(tab);
		Pronvek_free_graph(graph);
	}
	// Goes through the stored function pointer, so the lookup includes whatever scaling the table
	// was made with.
	double Q(int i, int j) const { return tab->Qfunc(i, j, tab->Qfunc_arg); }
};

std::string text_file(const std::string &name, const std::string &text, bool gzip = false)
{
	return gfix::write_file(gfix::temp_path(name), text, gzip);
}

// Checks the graph's size and edges and the table on the whole pattern, in
// both orders of (i, j); pattern positions missing in want read 0.
void expect_table(const Table &t, int n, const gfix::pattern &adj, const entries &want)
{
	// An ASSERT leaves this helper but not the calling test.
	ASSERT_NE(t.graph, nullptr);
	ASSERT_EQ(t.graph->n, n);
	EXPECT_EQ(gfix::check_prepared(t.graph), "");
	// The lists are compared element by element, so adj must be in the order pattern_of returns;
	// callers with random patterns sort theirs first.
	EXPECT_EQ(gfix::pattern_of(t.graph), adj);
	EXPECT_EQ(t.tab->Qfunc_arg->n, n);
	for (int i = 0; i < n; i++) {
		std::vector<int> cols = adj[i];
		cols.push_back(i);
		for (int j : cols) {
			// Expected values are keyed with the smaller node first, so both orders of a pair lead
			// to the same entry.
			auto it = want.find({ std::min(i, j), std::max(i, j) });
			double v = (it == want.end() ? 0.0 : it->second);
			EXPECT_EQ(t.Q(i, j), v) << "(" << i << ", " << j << ")";
			EXPECT_EQ(t.Q(j, i), v) << "(" << j << ", " << i << ")";
		}
	}
}

// n is the size passed to the reader, with -1 for a size taken from the data, and nodes is the
// size expected back. adj and values use zero-based nodes whatever base the text has.
struct text_case {
	const char *label;
	const char *text;
	int n;
	int nodes;
	gfix::pattern adj;
	entries values;
};

TEST(TabulateFromFile, TextRecordsTable)
{
	// Nodes are shifted down by one when the smallest i and the smallest j are both 1. With minima
	// 1 and 0 nothing is shifted: the record (1, 0, 4.0) is then a lower-triangle one, which adds
	// the edge 0 - 1 but no value, so Q(0, 1) reads 0. A token that does not convert ends the data
	// if it stands where a first node is expected. Numbers may have trailing characters, so 1x
	// reads as 1 and 2.5x as 2.5.
	const text_case cases[] = {
		{ "one-based", "1 1 2.0\n1 2 -1.0\n2 2 2.0\n", -1, 2, { { 1 }, { 0 } },
		  { { { 0, 0 }, 2.0 }, { { 0, 1 }, -1.0 }, { { 1, 1 }, 2.0 } } },
		{ "imin 1, jmin 0 stays zero-based", "1 0 4.0\n1 1 3.0\n", -1, 2, { { 1 }, { 0 } },
		  { { { 1, 1 }, 3.0 } } },
		{ "lower-triangle record gives pattern only", "0 0 1.0\n3 1 5.0\n", -1, 4, { {}, { 3 }, {}, { 1 } },
		  { { { 0, 0 }, 1.0 } } },
		{ "padding to n", "0 0 1.0\n4 4 2.0\n", 10, 10, gfix::pattern(10),
		  { { { 0, 0 }, 1.0 }, { { 4, 4 }, 2.0 } } },
		{ "zero then value overwrites", "0 1 0.0\n0 1 3.0\n1 1 1.0\n", -1, 2, { { 1 }, { 0 } },
		  { { { 0, 1 }, 3.0 }, { { 1, 1 }, 1.0 } } },
		{ "both triangles, lower values ignored", "0 0 2\n0 1 -1\n1 0 7\n1 1 2\n", -1, 2, { { 1 }, { 0 } },
		  { { { 0, 0 }, 2.0 }, { { 0, 1 }, -1.0 }, { { 1, 1 }, 2.0 } } },
		{ "comments, blank lines and free line breaks", "# header\n\n0 0\n 1.5 0\n\t2 -0.5\n# end\n2 2 1\n", -1, 3,
		  { { 2 }, {}, { 0 } }, { { { 0, 0 }, 1.5 }, { { 0, 2 }, -0.5 }, { { 2, 2 }, 1.0 } } },
		{ "data end at a token that does not convert", "0 0 1.0\nend 1 1 9.0\n", -1, 1, { {} },
		  { { { 0, 0 }, 1.0 } } },
		{ "negative zero stored as zero", "0 0 -0.0\n", -1, 1, { {} }, { { { 0, 0 }, 0.0 } } },
		{ "CRLF lines, signs, hex values and trailing characters", "0 0 0x1p3\r\n+0 1x 2.5x\r\n1\t1 .25 \r\n", -1, 2,
		  { { 1 }, { 0 } }, { { { 0, 0 }, 8.0 }, { { 0, 1 }, 2.5 }, { { 1, 1 }, 0.25 } } },
		{ "a '#' after blanks is a token and ends the data", "0 0 1.0\n  # no comment\n1 1 2.0\n", -1, 1, { {} },
		  { { { 0, 0 }, 1.0 } } },
		{ "exponents and a last line without newline", "0 0 1e-3\n0 1 -2.5E+2\n1 1 7", -1, 2, { { 1 }, { 0 } },
		  { { { 0, 0 }, 1e-3 }, { { 0, 1 }, -250.0 }, { { 1, 1 }, 7.0 } } },
	};
	int k = 0;
	for (const text_case &c : cases) {
		SCOPED_TRACE(c.label);
		for (bool gz : { false, true }) {
			// k goes up for each form as well as each case, so no two inputs share a file name.
			std::string path = text_file("t" + std::to_string(k++) + (gz ? ".gz" : ".txt"), c.text, gz);
			Table t;
			ASSERT_EQ(Pronvek_tabulate_Qfunc_from_file(&t.tab, &t.graph, path.c_str(), c.n, NULL, NULL, NULL), 0);
			expect_table(t, c.nodes, c.adj, c.values);
			// Tables from files carry the general lookup even without a precision, whereas an
			// unscaled table made from a callback carries Pronvek_tabulate_Qfunction_std.
			EXPECT_EQ(t.tab->Qfunc, Pronvek_tabulate_Qfunction);
			if (std::string(c.label) == "negative zero stored as zero") {
				// -0.0 == 0.0 holds, so the comparison in expect_table cannot see the sign.
				EXPECT_FALSE(std::signbit(t.Q(0, 0)));
			}
		}
	}
}

// code is both the return value and the code of the first report.
struct fail_case {
	const char *label;
	const char *text;
	int n;
	int code;
	const char *msg_part;		       // expected in the first reported message
};

TEST(TabulateFromFile, RefusedInputs)
{
	const char *minima = "Condition `((imin == 0 || imin == 1) && (jmin == 0 || jmin == 1))' is not TRUE";
	// Code 21 stands for minima other than 0 or 1, which includes input with no record at all; 7
	// for a record that breaks off or does not convert after its first node; 9 for nodes that are
	// not finite or too large. INT_MAX is refused since a graph holding it would need INT_MAX + 1
	// nodes. With one-based data the limit applies after the shift: node 4 becomes 3, while n = 3
	// allows 0 to 2.
	const fail_case cases[] = {
		{ "imin 2", "2 2 1.0\n", -1, 21, minima },
		{ "jmin -1", "0 -1 1.0\n0 0 1.0\n", -1, 21, minima },
		{ "no record", "# nothing\n", -1, 21, minima },
		{ "negative first node", "-3 0 1.0\n0 0 1\n", -1, 21, minima },
		{ "missing value", "0 0 1.0\n0 1\n", -1, 7, "Fail to read" },
		{ "second node does not convert", "0 0 1.0\n0 x 1.0\n", -1, 7, "Fail to read" },
		{ "value does not convert", "0 0 abc\n", -1, 7, "Fail to read" },
		{ "first node beyond int", "3000000000 0 1.0\n0 0 1\n", -1, 9, "beyond the int range" },
		{ "second node beyond int", "0 -3000000000 1.0\n", -1, 9, "beyond the int range" },
		{ "node INT_MAX", "0 0 1\n0 2147483647 1.0\n", -1, 9, "out of range" },
		{ "first node not finite", "0 0 1\ninf 0 1.0\n", -1, 9, "not finite" },
		{ "second node not finite", "0 nan 1.0\n", -1, 9, "not finite" },
		{ "node beyond given n", "0 0 1.0\n0 5 1.0\n", 3, 9, "n = 3" },
		{ "one-based node beyond given n", "1 1 1.0\n1 4 1.0\n", 3, 9, "n = 3" },
		// Without n a few records cannot ask for a graph of billions of nodes.
		{ "node far beyond the records", "0 0 1\n2147483646 2147483646 1\n", -1, 9, "too large for 2 records" },
		{ "node at the allowance", "0 0 1\n0 1048576 1\n", -1, 9, "expected node < 1048576" },
		{ "one-based node at the allowance", "1 1 1\n1 1048577 1\n", -1, 9, "expected node < 1048576" },
	};
	int k = 0;
	for (const fail_case &c : cases) {
		SCOPED_TRACE(c.label);
		std::string path = text_file("f" + std::to_string(k++) + ".txt", c.text);
		// Declared before the Table, so reports are still captured while the Table is destroyed.
		captured_errors ce;
		Table t;
		EXPECT_EQ(Pronvek_tabulate_Qfunc_from_file(&t.tab, &t.graph, path.c_str(), c.n, NULL, NULL, NULL), c.code);
		EXPECT_EQ(t.tab, nullptr);
		EXPECT_EQ(t.graph, nullptr);
		// Must be an ASSERT, since the next lines read the first element of the list.
		ASSERT_GE(ce.count(), 1);
		// More than one report is allowed per failure; the first one has the specific text.
		EXPECT_EQ(ce.list()[0].code, c.code);
		EXPECT_NE(ce.list()[0].msg.find(c.msg_part), std::string::npos) << ce.list()[0].msg;
	}

	captured_errors ce;
	Table t;
	// The path is made but no file is written there, which gives code 8 instead of the read error
	// 7.
	std::string missing = gfix::temp_path("no-such-file.txt");
	EXPECT_EQ(Pronvek_tabulate_Qfunc_from_file(&t.tab, &t.graph, missing.c_str(), -1, NULL, NULL, NULL), 8);
	EXPECT_EQ(ce.last_code(), 8);
}

TEST(TabulateFromFileDeathTest, RepeatedNonZeroValueStops)
{
	// What counts is the value already stored: 3 is nonzero, so even a following 0.0 stops the
	// run. A stored zero may be replaced, as the case "zero then value overwrites" shows.
	std::string path = text_file("repeat.txt", "0 1 3.0\n0 1 0.0\n");
	// The statement runs in a child process, so the exit does not end the test program. The
	// pattern is anchored at both ends and thus covers the whole of stderr.
	EXPECT_EXIT(
		{
			Table t;
			Pronvek_tabulate_Qfunc_from_file(&t.tab, &t.graph, path.c_str(), -1, NULL, NULL, NULL);
		},
		testing::ExitedWithCode(EXIT_FAILURE),
		"^\n\nPronvek_tabulate_Qfunc_from_file:[0-9]+: the previous value in the table would be overridden: "
		"previous value 3, new value 0.\nThis should not happen; please report this problem.\n\n$");

	// Both triplets name (0, 0). The list reader applies the same rule as the file reader, under
	// its own name in the message.
	int ii[] = { 0, 0 }, jj[] = { 0, 0 };
	double vv[] = { 1.5, 2.5 };
	EXPECT_EXIT(
		{
			Table t;
			Pronvek_tabulate_Qfunc_from_list(&t.tab, &t.graph, 2, ii, jj, vv, -1, NULL, NULL, NULL);
		},
		testing::ExitedWithCode(EXIT_FAILURE), "Pronvek_tabulate_Qfunc_from_list:[0-9]+: .*previous value 1.5, new value 2.5");
}

// Mesh-tool matrix files: the dense three-column form and the sparse square form.
TEST(TabulateFromFile, MeshToolMatrices)
{
	{
		SCOPED_TRACE("dense records, truncated node numbers");
		// rows (i, j, Qij): (0, 0, 4), (0.9, 2, -1), (2, 2, 3), (2, 1, 8)
		std::vector<double> v = { 0, 0.9, 2, 2, 0, 2, 2, 1, 4, -1, 3, 8 };
		// The numbers are stored column by column: four i, four j, then four values. Node 0.9 is
		// cut to 0, so the second record sets Q(0, 2) = -1. The record (2, 1, 8) lies in the lower
		// triangle and yields the edge 1 - 2 with value 0.
		std::string path = dravlon::write_file(dravlon::temp_path("dense3.bin"),
						       dravlon::dense(4, 3, v, false, false));
		Table t;
		ASSERT_EQ(Pronvek_tabulate_Qfunc_from_file(&t.tab, &t.graph, path.c_str(), -1, NULL, NULL, NULL), 0);
		expect_table(t, 3, { { 2 }, { 2 }, { 0, 1 } },
			     { { { 0, 0 }, 4.0 }, { { 0, 2 }, -1.0 }, { { 2, 2 }, 3.0 } });
	}
	{
		SCOPED_TRACE("sparse symmetric, padded to nrow");
		// The entries mention nodes 0 and 1, but the matrix is 4 x 4, so nodes 2 and 3 appear
		// without neighbours.
		std::vector<dravlon::entry> e = { { 0, 0, 2.0 }, { 0, 1, -0.5 }, { 1, 1, 2.0 } };
		std::string path = dravlon::write_file(dravlon::temp_path("sparse.bin"),
						       dravlon::sparse(4, 4, e, 1, false, false));
		Table t;
		ASSERT_EQ(Pronvek_tabulate_Qfunc_from_file(&t.tab, &t.graph, path.c_str(), -1, NULL, NULL, NULL), 0);
		expect_table(t, 4, { { 1 }, { 0 }, {}, {} },
			     { { { 0, 0 }, 2.0 }, { { 0, 1 }, -0.5 }, { { 1, 1 }, 2.0 } });
	}

	struct bad {
		const char *label;
		// Column order again: { 0, NAN, 0, 0 } holds the records (0, 0) and (NaN, 0).
		std::vector<double> col01;     // i then j of two records
		int n;
	};
	// A negative node gives code 9 here, unlike in text files, where it fails the check on the
	// minima with code 21.
	const bad cases[] = {
		{ "NaN node", { 0, NAN, 0, 0 }, -1 },
		{ "negative node", { 0, -2, 0, 0 }, -1 },
		{ "infinite node", { 0, 0, 0, INFINITY }, -1 },
		{ "huge node", { 0, 1e12, 0, 0 }, -1 },
		{ "node far beyond the records", { 0, 2147483646, 0, 0 }, -1 },
		{ "beyond given n", { 0, 7, 0, 0 }, 5 },
	};
	int k = 0;
	for (const bad &c : cases) {
		SCOPED_TRACE(c.label);
		std::vector<double> v = c.col01;
		// Two ones complete the third column, the values of the two records.
		v.push_back(1.0);
		v.push_back(1.0);
		std::string path = dravlon::write_file(dravlon::temp_path("bad" + std::to_string(k++) + ".bin"),
						       dravlon::dense(2, 3, v, false, false));
		captured_errors ce;
		Table t;
		EXPECT_EQ(Pronvek_tabulate_Qfunc_from_file(&t.tab, &t.graph, path.c_str(), c.n, NULL, NULL, NULL), 9);
		EXPECT_EQ(t.graph, nullptr);
		ASSERT_GE(ce.count(), 1);
		EXPECT_EQ(ce.list()[0].code, 9);
	}
	{
		SCOPED_TRACE("sparse matrix larger than the given n");
		// The single entry at (0, 0) would fit into 4 nodes; the refusal comes from the 6 rows of
		// the matrix.
		std::vector<dravlon::entry> e = { { 0, 0, 2.0 } };
		std::string path = dravlon::write_file(dravlon::temp_path("sparse-big.bin"),
						       dravlon::sparse(6, 6, e, 0, false, false));
		captured_errors ce;
		Table t;
		EXPECT_EQ(Pronvek_tabulate_Qfunc_from_file(&t.tab, &t.graph, path.c_str(), 4, NULL, NULL, NULL), 9);
	}
}

// A wrong shape ends the process instead of returning a code, so each case needs a child process.
// A dense matrix must have three columns and a sparse one must be square.
TEST(TabulateFromFileDeathTest, MeshToolShapesStop)
{
	std::string d4 = dravlon::write_file(dravlon::temp_path("dense4.bin"),
					     dravlon::dense(1, 4, { 0, 0, 1, 0 }, false, false));
	EXPECT_EXIT(
		{
			Table t;
			Pronvek_tabulate_Qfunc_from_file(&t.tab, &t.graph, d4.c_str(), -1, NULL, NULL, NULL);
		},
		testing::ExitedWithCode(EXIT_FAILURE), "Condition `M->ncol == 3' is not TRUE");
	std::string s = dravlon::write_file(dravlon::temp_path("rect.bin"),
					    dravlon::sparse(2, 3, { { 0, 0, 1.0 } }, 0, false, false));
	EXPECT_EXIT(
		{
			Table t;
			Pronvek_tabulate_Qfunc_from_file(&t.tab, &t.graph, s.c_str(), -1, NULL, NULL, NULL);
		},
		testing::ExitedWithCode(EXIT_FAILURE), "Condition `M->nrow == M->ncol' is not TRUE");
}

TEST(TabulateFromList, TripletsAndRefusals)
{
	{
		SCOPED_TRACE("one-based list");
		// After the shift the last triplet is (2, 0, 9.0), below the diagonal: it adds the edge 0
		// - 2 and its value is dropped. Size 5 adds nodes 3 and 4 without neighbours.
		int ii[] = { 1, 1, 2, 3 }, jj[] = { 1, 2, 2, 1 };
		double vv[] = { 2.0, -1.0, 3.0, 9.0 };
		Table t;
		ASSERT_EQ(Pronvek_tabulate_Qfunc_from_list(&t.tab, &t.graph, 4, ii, jj, vv, 5, NULL, NULL, NULL), 0);
		expect_table(t, 5, { { 1, 2 }, { 0 }, { 0 }, {}, {} },
			     { { { 0, 0 }, 2.0 }, { { 0, 1 }, -1.0 }, { { 1, 1 }, 3.0 } });
	}
	const char *minima = "Condition `((imin == 0 || imin == 1) && (jmin == 0 || jmin == 1))' is not TRUE";
	struct bad {
		const char *label;
		// Kept apart from the vector lengths, so that counts of 0 and -2 can be passed along with
		// valid arrays.
		int nt;
		std::vector<int> i, j;
		int n;
		int code;
		const char *msg;
	};
	const bad cases[] = {
		{ "no triplets", 0, { 0 }, { 0 }, -1, 21, minima },
		{ "negative count", -2, { 0 }, { 0 }, -1, 21, minima },
		{ "minimum 2", 1, { 2 }, { 3 }, -1, 21, minima },
		{ "negative node", 2, { 0, 1 }, { 0, -5 }, -1, 21, minima },
		{ "beyond n", 2, { 0, 0 }, { 0, 9 }, 4, 9, "n = 4" },
		{ "INT_MAX node", 2, { 0, INT_MAX }, { 0, 0 }, -1, 9, "out of range" },
		{ "node far beyond the records", 2, { 0, INT_MAX - 1 }, { 0, 0 }, -1, 9, "too large for 2 records" },
	};
	for (const bad &c : cases) {
		SCOPED_TRACE(c.label);
		std::vector<double> v(c.i.size(), 1.0);
		// The case is const and the call takes plain pointers, hence the copies.
		std::vector<int> i = c.i, j = c.j;
		captured_errors ce;
		Table t;
		EXPECT_EQ(Pronvek_tabulate_Qfunc_from_list(&t.tab, &t.graph, c.nt, i.data(), j.data(), v.data(), c.n,
							   NULL, NULL, NULL),
			  c.code);
		EXPECT_EQ(t.graph, nullptr);
		EXPECT_EQ(ce.last_code(), c.code);
		EXPECT_NE(ce.last_msg().find(c.msg), std::string::npos) << ce.last_msg();
	}
}

// A list of a random sparse matrix (upper triangle, shuffled) reproduces it.
TEST(TabulateFromList, RandomMatrixRoundTrip)
{
	// A fixed seed makes each run use the same engine output.
	std::mt19937 rng(11);
	for (int n : { 1, 7, 60 }) {
		gfix::pattern adj = dense::random_pattern(n, 0.15, rng);
		gfix::dense_Q q = gfix::random_Q(adj, rng);
		std::vector<int> ii, jj;
		std::vector<double> vv;
		entries want;
		for (int i = 0; i < n; i++) {
			for (int j = i; j < n; j++) {
				// Takes the diagonal and the upper triangle. The diagonal matters for reading the
				// list back: (0, 0) sets both minima to 0, so nothing is shifted, and (n - 1, n -
				// 1) lets the size be found without passing n.
				if (i == j || std::find(adj[i].begin(), adj[i].end(), j) != adj[i].end()) {
					ii.push_back(i);
					jj.push_back(j);
					// The dense matrix is stored by columns, with (i, j) at i + j * n.
					vv.push_back(q.a[i + j * n]);
					want[{ i, j }] = q.a[i + j * n];
				}
			}
		}
		// One permutation is applied to all three arrays, which keeps each triplet together while
		// the order of the records changes.
		std::vector<size_t> perm(ii.size());
		for (size_t k = 0; k < perm.size(); k++) {
			perm[k] = k;
		}
		std::shuffle(perm.begin(), perm.end(), rng);
		std::vector<int> pi, pj;
		std::vector<double> pv;
		for (size_t k : perm) {
			pi.push_back(ii[k]);
			pj.push_back(jj[k]);
			pv.push_back(vv[k]);
		}
		Table t;
		ASSERT_EQ(Pronvek_tabulate_Qfunc_from_list(&t.tab, &t.graph, (int) pi.size(), pi.data(), pj.data(),
							   pv.data(), -1, NULL, NULL, NULL),
			  0);
		// Sorted because expect_table compares the neighbour lists in order.
		for (auto &a : adj) {
			std::sort(a.begin(), a.end());
		}
		expect_table(t, n, adj, want);
	}
}

TEST(TabulateQfunc, WrappedFunctionOnThePattern)
{
	std::mt19937 rng(5);
	gfix::pattern adj = dense::random_pattern(40, 0.1, rng);
	gfix::dense_Q q = gfix::random_Q(adj, rng);
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	Pronvek_prepare_graph(g);

	Table t;
	ASSERT_EQ(Pronvek_tabulate_Qfunc(&t.tab, g, gfix::dense_Qfunc, &q, NULL, NULL, NULL), 0);
	// Without any precision argument the table gets the plain lookup.
	EXPECT_EQ(t.tab->Qfunc, Pronvek_tabulate_Qfunction_std);
	entries want;
	for (int i = 0; i < 40; i++) {
		want[{ i, i }] = q.a[i + i * 40];
		for (int j : adj[i]) {
			want[{ std::min(i, j), std::max(i, j) }] = q.a[i + j * 40];
		}
	}
	// From here on t owns the graph and frees it.
	t.graph = g;
	for (auto &a : adj) {
		std::sort(a.begin(), a.end());
	}
	expect_table(t, 40, adj, want);
}

// The prepared graph of adj in t.graph, with t.tab the unscaled table of q on
// it; NULL when the table cannot be made.
Pronvek_graph_tp *tabulated(Table &t, const gfix::pattern &adj, gfix::dense_Q *q)
{
	// t owns the graph from this point, also when NULL is returned, so the caller must not free
	// it.
	t.graph = gfix::graph_from_pattern(adj);
	Pronvek_prepare_graph(t.graph);
	if (Pronvek_tabulate_Qfunc(&t.tab, t.graph, gfix::dense_Qfunc, q, NULL, NULL, NULL) != 0) {
		return NULL;
	}
	return t.graph;
}

// Q x from the rows equals the dense product, and the sums of Pronvek_Qx in
// its order (bit for bit); a refill on the same graph takes the new values and
// keeps the rows; a refill on another graph is refused; a scaled table goes
// through its lookup.
TEST(TabulateQfunc, ProductAndRefillOnTheSameGraph)
{
	std::mt19937 rng(11);
	const int n = 60;
	gfix::pattern adj = dense::random_pattern(n, 0.08, rng);
	adj[0].clear();			       // a row without neighbours
	// Node 0 must vanish from the other lists as well, or the pattern would no longer be
	// symmetric.
	for (int i = 1; i < n; i++) {
		adj[i].erase(std::remove(adj[i].begin(), adj[i].end(), 0), adj[i].end());
	}
	for (int i = 1; i < n; i++) {	       // and a dense last row
		// Joins nodes 1 to 58 to node 59 where the edge is missing, in both lists. Node 0 is left
		// out and stays isolated.
		if (i != n - 1 && std::find(adj[i].begin(), adj[i].end(), n - 1) == adj[i].end()) {
			adj[i].push_back(n - 1);
			adj[n - 1].push_back(i);
		}
	}
	gfix::dense_Q q = gfix::random_Q(adj, rng);
	Table t;
	Pronvek_graph_tp *g = tabulated(t, adj, &q);
	ASSERT_NE(g, nullptr);

	std::vector<double> x(n), got(n), ref(n);
	std::uniform_real_distribution<double> U(-1.0, 1.0);
	for (double &v : x) {
		v = U(rng);
	}
	// got and ref are captured by reference and overwritten by each call. A failing ASSERT leaves
	// the lambda, not the test.
	auto check = [&](const gfix::dense_Q &Q) {
		ASSERT_EQ(Pronvek_tabulate_Qx(got.data(), x.data(), g, t.tab), 0);
		ASSERT_EQ(Pronvek_Qx(ref.data(), x.data(), g, t.tab->Qfunc, t.tab->Qfunc_arg), 0);
		for (int i = 0; i < n; i++) {
			double dense_i = 0.0;
			for (int j = 0; j < n; j++) {
				dense_i += Q.a[i + (size_t) j * n] * x[j];
			}
			// The dense sum runs over all columns in index order, so rounding may differ and a
			// tolerance is needed. Pronvek_Qx adds in the same order as the table product, so the
			// comparison after this one is exact.
			EXPECT_NEAR(got[i], dense_i, 1e-12) << i;
			EXPECT_EQ(got[i], ref[i]) << i;
		}
	};
	check(q);

	gfix::dense_Q q2 = gfix::random_Q(adj, rng);
	// Kept to show that the refill reuses the row array: the pointer must be the same afterwards.
	const long *start = t.tab->Qfunc_arg->start;
	ASSERT_EQ(Pronvek_tabulate_Qfunc_refill(t.tab, g, gfix::dense_Qfunc, &q2), 0);
	EXPECT_EQ(t.tab->Qfunc_arg->start, start);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			// Covers the whole n x n, so pairs outside the pattern are looked up too.
			EXPECT_EQ(t.Q(i, j), q2.a[i + (size_t) j * n]) << i << " " << j;
		}
	}
	check(q2);

	// n + 1 nodes and no edges, so neither the size nor the pattern fits the table.
	Pronvek_graph_tp *other = gfix::graph_from_pattern(gfix::pattern(n + 1));
	{
		// The inner scope limits the capture to the one call that is expected to report an error.
		captured_errors ce;
		EXPECT_EQ(Pronvek_tabulate_Qfunc_refill(t.tab, other, gfix::dense_Qfunc, &q), Pronvek_ERR_ARG);
	}
	Pronvek_free_graph(other);

	double prec = 2.0;
	// s.graph stays NULL because t already owns g.
	Table s;
	ASSERT_EQ(Pronvek_tabulate_Qfunc(&s.tab, g, gfix::dense_Qfunc, &q, &prec, NULL, NULL), 0);
	ASSERT_EQ(Pronvek_tabulate_Qx(got.data(), x.data(), g, s.tab), 0);
	ASSERT_EQ(Pronvek_Qx(ref.data(), x.data(), g, s.tab->Qfunc, s.tab->Qfunc_arg), 0);
	// The scaled table must apply the factor 2 in the same way in both products for exact
	// equality.
	EXPECT_EQ(got, ref);

	// A copy from a table of the same pattern adds c on the diagonal; a scaled
	// table, another pattern or a missing c leaves the values alone.
	std::vector<double> c(n);
	for (int i = 0; i < n; i++) {
		c[i] = 0.5 * i;
	}
	// Passing Pronvek_tabulate_Qfunction_std with the data of s takes its stored values without
	// the factor 2, so t ends up holding q + diag(c). The return value 1 means that the copy was
	// made.
	ASSERT_EQ(Pronvek_tabulate_Qfunc_refill_from_table(t.tab, Pronvek_tabulate_Qfunction_std, s.tab->Qfunc_arg,
							   c.data()), 1);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			EXPECT_EQ(t.Q(i, j), q.a[i + (size_t) j * n] + (i == j ? c[i] : 0.0)) << i << " " << j;
		}
	}
	// The same data under the scaling lookup is refused with 0, so the function pointer decides
	// whether the source counts as unscaled.
	EXPECT_EQ(Pronvek_tabulate_Qfunc_refill_from_table(t.tab, Pronvek_tabulate_Qfunction, s.tab->Qfunc_arg,
							   c.data()), 0);
	EXPECT_EQ(Pronvek_tabulate_Qfunc_refill_from_table(t.tab, Pronvek_tabulate_Qfunction_std, s.tab->Qfunc_arg,
							   NULL), 0);
	gfix::pattern fewer = adj;
	// Removes one edge at node n - 1, from both lists to keep the pattern symmetric. The size
	// still matches, so the refusal has to come from the edges.
	int drop = fewer[n - 1].back();
	fewer[n - 1].pop_back();
	fewer[drop].erase(std::remove(fewer[drop].begin(), fewer[drop].end(), n - 1), fewer[drop].end());
	Pronvek_graph_tp *g2 = gfix::graph_from_pattern(fewer);
	Pronvek_prepare_graph(g2);
	Table f;
	f.graph = g2;
	ASSERT_EQ(Pronvek_tabulate_Qfunc(&f.tab, g2, gfix::dense_Qfunc, &q2, NULL, NULL, NULL), 0);
	EXPECT_EQ(Pronvek_tabulate_Qfunc_refill_from_table(t.tab, Pronvek_tabulate_Qfunction_std, f.tab->Qfunc_arg,
							   c.data()), 0);
	// Still the value from the successful copy, with c[1] = 0.5; the three refused calls wrote
	// nothing here.
	EXPECT_EQ(t.Q(1, 1), q.a[1 + n] + c[1]);
}

// Q x on the graph the table was made on, on a copy of it and on a copy with
// every neighbour list reversed: each the sums of Pronvek_Qx on that graph, in
// its order, bit for bit. A table copied from another with c added on the
// diagonal holds Q + diag(c) and gives the same products; a scaled table,
// another pattern or no c gives no copy.
TEST(TabulateQfunc, ProductOnCopiesOfTheGraphAndCopiedTables)
{
	std::mt19937 rng(23);
	const int n = 50;
	gfix::pattern adj = dense::random_pattern(n, 0.12, rng);
	gfix::dense_Q q = gfix::random_Q(adj, rng);
	Table t;
	Pronvek_graph_tp *g = tabulated(t, adj, &q);
	ASSERT_NE(g, nullptr);

	Pronvek_graph_tp *same = NULL, *reversed = NULL;
	Pronvek_copy_graph(&same, g);
	Pronvek_copy_graph(&reversed, g);
	for (int i = 0; i < n; i++) {
		// Reversing changes the order of summation but not the edges. Rounding can then differ
		// from the own graph, which is why each product is compared with Pronvek_Qx on the very
		// graph it ran on.
		std::reverse(reversed->nbs[i], reversed->nbs[i] + reversed->nnbs[i]);
	}
	std::vector<double> x(n), got(n), ref(n);
	std::uniform_real_distribution<double> U(-1.0, 1.0);
	for (double &v : x) {
		v = U(rng);
	}
	auto check = [&](Pronvek_tabulate_Qfunc_tp *tab, Pronvek_graph_tp *on, const char *what) {
		ASSERT_EQ(Pronvek_tabulate_Qx(got.data(), x.data(), on, tab), 0);
		ASSERT_EQ(Pronvek_Qx(ref.data(), x.data(), on, tab->Qfunc, tab->Qfunc_arg), 0);
		for (int i = 0; i < n; i++) {
			EXPECT_EQ(got[i], ref[i]) << what << " row " << i;
		}
	};
	check(t.tab, g, "own graph");
	check(t.tab, same, "copy");
	check(t.tab, reversed, "reversed lists");

	std::vector<double> c(n);
	for (int i = 0; i < n; i++) {
		c[i] = 0.25 * (i + 1);
	}
	// cp.graph is left NULL; the graph it was made on is freed by hand at the end.
	Table cp;
	ASSERT_EQ(Pronvek_tabulate_Qfunc_copy_from_table(&cp.tab, same, Pronvek_tabulate_Qfunction_std, t.tab->Qfunc_arg,
							  c.data()), 1);
	EXPECT_EQ(cp.tab->Qfunc, Pronvek_tabulate_Qfunction_std);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			EXPECT_EQ(cp.Q(i, j), q.a[i + (size_t) j * n] + (i == j ? c[i] : 0.0)) << i << " " << j;
		}
	}
	check(cp.tab, same, "copied table");
	check(cp.tab, reversed, "copied table, reversed lists");

	Pronvek_tabulate_Qfunc_tp *none = NULL;
	EXPECT_EQ(Pronvek_tabulate_Qfunc_copy_from_table(&none, same, Pronvek_tabulate_Qfunction, t.tab->Qfunc_arg,
							  c.data()), 0);
	EXPECT_EQ(Pronvek_tabulate_Qfunc_copy_from_table(&none, same, Pronvek_tabulate_Qfunction_std, t.tab->Qfunc_arg,
							  NULL), 0);
	// The edges agree here but the list order does not, and that is enough to refuse a copy,
	// although a product on the reversed graph works.
	EXPECT_EQ(Pronvek_tabulate_Qfunc_copy_from_table(&none, reversed, Pronvek_tabulate_Qfunction_std,
							  t.tab->Qfunc_arg, c.data()), 0);
	gfix::pattern fewer = adj;
	int i0 = 0;
	// Finds the first node that has an edge to drop.
	while (fewer[i0].empty()) {
		i0++;
	}
	int j0 = fewer[i0].back();
	fewer[i0].pop_back();
	fewer[j0].erase(std::remove(fewer[j0].begin(), fewer[j0].end(), i0), fewer[j0].end());
	Pronvek_graph_tp *g2 = gfix::graph_from_pattern(fewer);
	Pronvek_prepare_graph(g2);
	EXPECT_EQ(Pronvek_tabulate_Qfunc_copy_from_table(&none, g2, Pronvek_tabulate_Qfunction_std, t.tab->Qfunc_arg,
							  c.data()), 0);
	// None of the four refused calls may have set the pointer.
	EXPECT_EQ(none, nullptr);
	Pronvek_free_graph(g2);
	Pronvek_free_graph(same);
	Pronvek_free_graph(reversed);
}

// Tables made in turn on one thread: on a graph, on a copy of it (other list
// pointers), on a graph of the same size and degrees whose edges differ, and
// on the first graph again. Each holds its own graph's values on the whole
// n x n, and its products are those of Pronvek_Qx on its graph, bit for bit.
TEST(TabulateQfunc, TablesMadeInTurnFollowTheirOwnGraph)
{
	std::mt19937 rng(31);
	const int n = 40;
	gfix::pattern adj = dense::random_pattern(n, 0.15, rng);
	// The same degrees, two edges crossed: (a, b), (c, d) -> (a, d), (c, b).
	gfix::pattern crossed = adj;
	// Looks in crossed, which equals adj until the swap is made.
	auto has = [&](int i, int j) { return std::find(crossed[i].begin(), crossed[i].end(), j) != crossed[i].end(); };
	bool swapped = false;
	for (int a = 0; a < n && !swapped; a++) {
		for (int b : adj[a]) {
			for (int c = a + 1; c < n && !swapped; c++) {
				for (int d : adj[c]) {
					// The four nodes must be distinct and the two new edges must not exist yet;
					// otherwise the swap would create a self-loop or a double edge.
					if (b == c || d == a || b == d || has(a, d) || has(c, b)) {
						continue;
					}
					auto repl = [&](int i, int from, int to) {
						// Exchanging one entry for another keeps the length of the list and so the
						// degree. For the edges (0, 1) and (2, 3), node 0 gets 3 for 1, node 3
						// gets 0 for 2, node 2 gets 1 for 3 and node 1 gets 2 for 0.
						std::replace(crossed[i].begin(), crossed[i].end(), from, to);
						std::sort(crossed[i].begin(), crossed[i].end());
					};
					repl(a, b, d);
					repl(d, c, a);
					repl(c, d, b);
					repl(b, a, c);
					swapped = true;
					break;
				}
			}
			// The break above leaves just the innermost loop. The loops over a and c test swapped
			// themselves; this one runs over a list and needs its own exit.
			if (swapped) {
				break;
			}
		}
	}
	ASSERT_TRUE(swapped);
	gfix::dense_Q q = gfix::random_Q(adj, rng), qc = gfix::random_Q(crossed, rng);

	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj), *gc = gfix::graph_from_pattern(crossed), *copy = NULL;
	Pronvek_prepare_graph(g);
	Pronvek_prepare_graph(gc);
	Pronvek_copy_graph(&copy, g);
	std::vector<double> x(n), got(n), ref(n);
	std::uniform_real_distribution<double> U(-1.0, 1.0);
	for (double &v : x) {
		v = U(rng);
	}
	struct step {
		Pronvek_graph_tp *graph;
		gfix::dense_Q *q;
		const char *what;
	} steps[] = { { g, &q, "graph" }, { copy, &q, "copy" }, { gc, &qc, "crossed edges" }, { g, &q, "graph again" } };
	// Returning to the first graph after the crossed one would expose row structure carried over
	// from the table made before. Each table is freed before the next is made, and the graphs stay
	// outside t because they are used more than once.
	for (const step &st : steps) {
		Table t;
		ASSERT_EQ(Pronvek_tabulate_Qfunc(&t.tab, st.graph, gfix::dense_Qfunc, st.q, NULL, NULL, NULL), 0);
		EXPECT_EQ(Pronvek_tabulate_Qfunc_rows_of(t.tab->Qfunc_arg, st.graph), 1) << st.what;
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				EXPECT_EQ(t.Q(i, j), st.q->a[i + (size_t) j * n]) << st.what << " " << i << " " << j;
			}
		}
		ASSERT_EQ(Pronvek_tabulate_Qx(got.data(), x.data(), st.graph, t.tab), 0);
		ASSERT_EQ(Pronvek_Qx(ref.data(), x.data(), st.graph, t.tab->Qfunc, t.tab->Qfunc_arg), 0);
		EXPECT_EQ(got, ref) << st.what;
	}
	Pronvek_free_graph(g);
	Pronvek_free_graph(gc);
	Pronvek_free_graph(copy);
}

// Precision function that records the thread id it was called with.
struct id_probe {
	// Shared by the worker threads, so it is raised under an atomic.
	int bad_calls;
	int want;
};
// The value differs between neighbouring entries, so a lookup can show that the right one was
// stored. Wrong calls are counted and not asserted here, because this runs inside worker threads.
double probe_Qfunc(int i, int j, void *arg)
{
	id_probe *p = (id_probe *) arg;
	if (gfix::thread_id() != p->want || i > j) {
#pragma omp atomic
		p->bad_calls++;
	}
	return 1.0 + i + j;
}

TEST(TabulateQfunc, WorkersCarryTheCallersThreadIdAndSmallerFirst)
{
	Pronvek_graph_tp *g = NULL;
	gfix::pattern adj(200);
	// A path through 200 nodes, with each edge entered in both lists.
	for (int i = 0; i + 1 < 200; i++) {
		adj[i].push_back(i + 1);
		adj[i + 1].push_back(i);
	}
	g = gfix::graph_from_pattern(adj);
	id_probe p = { 0, 3 };
	// An id other than the default 0 shows whether workers take over the id of the caller.
	gfix::set_thread_id(3);
	omp_set_num_threads(4);
	Table t;
	t.graph = g;
	ASSERT_EQ(Pronvek_tabulate_Qfunc(&t.tab, g, probe_Qfunc, &p, NULL, NULL, NULL), 0);
	EXPECT_EQ(gfix::thread_id(), 3);
	gfix::set_thread_id(0);
	EXPECT_EQ(p.bad_calls, 0);
	// 1 + 4 + 5 = 10. The lookup asks for (5, 4), while the function was called with the smaller
	// index first.
	EXPECT_EQ(t.Q(5, 4), 10.0);
}

// A table whose rows are filled in chunks by the threads of a region, each on
// its own thread slot set to the same log precision, holds the bits of the
// table one thread makes: on a combined model with its row values, on the same
// model entry by entry, and on a plain precision function.
TEST(TabulateQfunc, RowsFilledByManyThreadsHoldTheBitsOfOneThreadsTable)
{
	std::mt19937 rng(7);
	const int n = 30, m = 12;
	gfix::pattern fadj = dense::random_pattern(m, 0.3, rng);
	gfix::dense_Q fQ = gfix::random_Q(fadj, rng);
	Pronvek_graph_tp *fg = gfix::graph_from_pattern(fadj);
	std::vector<int> fc(n);
	std::vector<double> fw(n), cov(n), prior = { 0.5 };
	std::uniform_real_distribution<double> U(-1.0, 1.0);
	for (int p = 0; p < n; p++) {
		// 5 and 12 have no common factor, so the 30 rows reach each of the 12 nodes two or three
		// times.
		fc[p] = (p * 5) % m;
		fw[p] = U(rng);
		cov[p] = U(rng);
	}
	// T thread slots for the model's tables, whatever the model-building place sets.
	const int T = 4, old_threads = omp_get_max_threads();
	// rec lives on the stack and the global pointer refers to it, so the old pointer has to be put
	// back before the test returns.
	Pronvek_openmp_tp rec, *old_rec = Pronvek_openmp;
	rec.max_threads = T;
	rec.strategy = Pronvek_OPENMP_STRATEGY_LARGE;
	Pronvek_openmp = &rec;
	// slots keeps addresses of these elements, so slot must not be resized after this.
	std::vector<double> slot(Pronvek_MAX_THREADS(), 0.0);
	std::vector<double *> slots;
	for (double &v : slot) {
		slots.push_back(&v);
	}
	int *fcp[] = { fc.data() };
	double *fwp[] = { fw.data() }, *covp[] = { cov.data() };
	Pronvek_graph_tp *fgp[] = { fg };
	Pronvek_Qfunc_tp *fq[] = { gfix::dense_Qfunc };
	void *fqa[] = { &fQ };
	Pronvek_hgmrfm_tp *h = NULL;
	ASSERT_EQ(Pronvek_init_hgmrfm(&h, n, 0, NULL, NULL, slots.data(), 0.0, NULL, 1, fcp, fwp, fgp, fq, fqa, NULL,
				      NULL, NULL, NULL, 1, covp, prior.data(), 0, NULL, NULL, NULL),
		  0);
	gfix::pattern adj = dense::random_pattern(50, 0.2, rng);
	gfix::dense_Q q = gfix::random_Q(adj, rng);
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	Pronvek_prepare_graph(g);

	// A NULL row function means that values are fetched entry by entry.
	const struct {
		const char *label;
		Pronvek_graph_tp *graph;
		Pronvek_Qfunc_tp *Qfunc;
		Pronvek_Qfunc_row_tp *row;
		void *arg;
	} cases[] = {
		{ "combined model by rows", h->graph, h->Qfunc, Pronvek_hgmrfm_Qfunc_row, h->Qfunc_arg },
		{ "combined model entry by entry", h->graph, h->Qfunc, NULL, h->Qfunc_arg },
		{ "plain precision function", g, gfix::dense_Qfunc, NULL, &q },
	};
	for (const auto &c : cases) {
		for (double lp : { 0.4, -2.3 }) {
			SCOPED_TRACE(std::string(c.label) + " " + std::to_string(lp));
			// 9.0 marks the slots that should not be read: a lookup through the wrong one changes
			// the values and fails the comparison.
			std::fill(slot.begin(), slot.end(), 9.0);
			slot[0] = lp;
			Pronvek_tabulate_Qfunc_tp *one = NULL, *split = NULL;
			gfix::set_thread_id(0);
			if (c.row) {
				ASSERT_EQ(Pronvek_tabulate_Qfunc_by_rows(&one, c.graph, c.Qfunc, c.row, c.arg), 0);
			} else {
				ASSERT_EQ(Pronvek_tabulate_Qfunc(&one, c.graph, c.Qfunc, c.arg, NULL, NULL, NULL), 0);
			}
			// Makes the rows and columns from the graph; the values follow from the threads below.
			ASSERT_EQ(Pronvek_tabulate_Qfunc_rows_only(&split, c.graph), 0);
			int N = c.graph->n, chunk = 3;
			// Thread 0 sets its slot again inside the region, like the others, so nothing is left
			// over from the first table.
			slot[0] = 9.0;
#pragma omp parallel num_threads(T)
			{
				int tn = omp_get_thread_num();
				// The id selects the log precision slot, so it and the slot must be set before
				// this thread fills rows.
				gfix::set_thread_id(tn);
				slot[tn] = lp;
				// Chunks of 3 rows are dealt out in turn: with 4 threads, thread 1 takes rows 3 to
				// 5, then 15 to 17. The ranges do not overlap, so no lock is used. The last range
				// may pass the end: with N = 50, thread 0 asks for rows 48 to 50, and row 50 does
				// not exist.
				for (int first = tn * chunk; first < N; first += omp_get_num_threads() * chunk) {
					Pronvek_tabulate_Qfunc_fill_rows(split, first, first + chunk, c.Qfunc, c.row, c.arg);
				}
			}
			gfix::set_thread_id(0);
			const Pronvek_tabulate_Qfunc_arg_tp *a = one->Qfunc_arg, *b = split->Qfunc_arg;
			ASSERT_EQ(b->n, N);
			// start has N + 1 offsets, and the last one is the number of stored values. It is
			// checked first because the sizes of the later comparisons rest on it.
			ASSERT_EQ(memcmp(a->start, b->start, (size_t) (N + 1) * sizeof(long)), 0);
			long nv = a->start[N];
			EXPECT_EQ(memcmp(a->cols, b->cols, (size_t) nv * sizeof(int)), 0);
			// Compares bytes, which is stricter than ==: 0.0 and -0.0 would count as different.
			EXPECT_EQ(memcmp(a->values, b->values, (size_t) nv * sizeof(double)), 0);
			EXPECT_EQ(split->Qfunc, Pronvek_tabulate_Qfunction_std);
			if (c.row) {
				std::vector<double> v((size_t) (a->start[1] - a->start[0]));
				// Makes sure the row function does deliver values; if it declined, this case could
				// pass without testing it.
				EXPECT_EQ(c.row(v.data(), 0, a->cols, a->start[1], c.arg), 1) << "the row values serve row 0";
			}
			Pronvek_free_tabulate_Qfunc(one);
			Pronvek_free_tabulate_Qfunc(split);
		}
	}
	{
		captured_errors ce;
		EXPECT_EQ(Pronvek_tabulate_Qfunc_fill_rows(NULL, 0, 1, gfix::dense_Qfunc, NULL, &q), Pronvek_ERR_ARG);
	}
	Pronvek_free_hgmrfm(h);
	Pronvek_free_graph(fg);
	Pronvek_free_graph(g);
	// Puts back the settings changed above, so later tests do not run with this test's thread
	// limit.
	Pronvek_openmp = old_rec;
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, NULL);
	omp_set_num_threads(old_threads);
}

TEST(TabulateQfunc, Scales)
{
	gfix::pattern adj = { { 1 }, { 0 } };
	gfix::dense_Q q = { 2, { 2.0, -1.0, -1.0, 3.0 } };
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	double prec = 4.0, log_prec = 0.5;

	{
		SCOPED_TRACE("log_prec only, followed after a change");
		Table t;
		// The table keeps the address of log_prec and reads it at each lookup, so the change below
		// takes effect without a new table.
		ASSERT_EQ(Pronvek_tabulate_Qfunc(&t.tab, g, gfix::dense_Qfunc, &q, NULL, &log_prec, NULL), 0);
		EXPECT_EQ(t.tab->Qfunc, Pronvek_tabulate_Qfunction);
		EXPECT_DOUBLE_EQ(t.Q(1, 0), -exp(0.5));
		log_prec = -1.0;
		EXPECT_DOUBLE_EQ(t.Q(1, 1), 3.0 * exp(-1.0));
	}
	{
		SCOPED_TRACE("prec wins over log_prec");
		Table t;
		ASSERT_EQ(Pronvek_tabulate_Qfunc(&t.tab, g, gfix::dense_Qfunc, &q, &prec, &log_prec, NULL), 0);
		// With prec given, the other pointer is dropped. The values are 2 * 4 = 8 and, after the
		// change of prec, -1 * 0.5.
		EXPECT_EQ(t.tab->Qfunc_arg->log_prec, nullptr);
		EXPECT_DOUBLE_EQ(t.Q(0, 0), 8.0);
		prec = 0.5;
		EXPECT_DOUBLE_EQ(t.Q(0, 1), -0.5);
	}
	{
		SCOPED_TRACE("log_prec wins over the per-thread table");
		int nt = Pronvek_MAX_THREADS();
		std::vector<double> lp(nt, 0.0);
		std::vector<double *> slots(nt);
		for (int k = 0; k < nt; k++) {
			slots[k] = &lp[k];
		}
		Table t;
		ASSERT_EQ(Pronvek_tabulate_Qfunc(&t.tab, g, gfix::dense_Qfunc, &q, NULL, &log_prec, slots.data()), 0);
		EXPECT_EQ(t.tab->Qfunc_arg->log_prec_omp, nullptr);
	}
	{
		SCOPED_TRACE("per-thread log precisions");
		// One slot per thread the run allows; with one, the one slot.
		int nt = Pronvek_MAX_THREADS();
		std::vector<double> lp(nt);
		std::vector<double *> slots(nt);
		for (int k = 0; k < nt; k++) {
			lp[k] = 0.1 * k;
			slots[k] = &lp[k];
		}
		Table t;
		// The temporary vectors last until the end of the full expression, so the table must have
		// taken its values by the time the call returns.
		ASSERT_EQ(Pronvek_tabulate_Qfunc_from_list(&t.tab, &t.graph, 1, std::vector<int>{ 0 }.data(),
							   std::vector<int>{ 0 }.data(), std::vector<double>{ 2.0 }.data(),
							   -1, NULL, NULL, slots.data()),
			  0);
		EXPECT_NE(t.tab->Qfunc_arg->log_prec_omp, slots.data());	// an own copy
		// Clearing the caller's array shows that lookups use the copied pointers. The numbers in
		// lp are still shared and must stay alive.
		slots.assign(nt, nullptr);
		std::vector<double> got(nt);
#pragma omp parallel for num_threads(2)
		for (int k = 0; k < nt; k++) {
			// The thread id is set to k, so slot k is read whichever of the two threads runs the
			// step.
			gfix::set_thread_id(k);
			got[k] = t.Q(0, 0);
			gfix::set_thread_id(0);
		}
		for (int k = 0; k < nt; k++) {
			EXPECT_DOUBLE_EQ(got[k], 2.0 * exp(0.1 * k)) << k;
		}
	}
	// The blocks that used g left t.graph NULL, so it is freed here.
	Pronvek_free_graph(g);
	EXPECT_EQ(Pronvek_free_tabulate_Qfunc(NULL), 0);
}

TEST(TabulateFromFileOld, FirstValueWinsOnTheCallersGraph)
{
	// A path 0 - 1 - 2: upper triangle of 5 entries; (1, 0) repeats (0, 1) and
	// is skipped; (1, 2) is never given, so the file ends after 5 stored entries.
	Pronvek_graph_tp *g = gfix::graph_from_pattern({ { 1 }, { 0, 2 }, { 1 } });
	std::string path = text_file("old.txt", "0 0 1\n0 1 -1\n1 0 -7\n1 1 2\n2 2 3\n0 2 5\nbad\n");
	Table t;
	t.graph = g;
	// Five distinct pairs are wanted and (0, 2), outside the graph, is the fifth.
	ASSERT_EQ(Pronvek_tabulate_Qfunc_from_file_OLD(&t.tab, g, path.c_str(), NULL, NULL, NULL), 0);
	// The first value for the pair wins: (1, 0, -7) repeats (0, 1) and leaves -1 in place.
	EXPECT_EQ(t.Q(1, 0), -1.0);
	EXPECT_EQ(t.Q(2, 2), 3.0);
	const Pronvek_tabulate_Qfunc_arg_tp *a = t.tab->Qfunc_arg;
	// Row 1 occupies the range from start[1] to start[2]. Here the rows follow the pairs that were
	// read and not the graph, in which 1 and 2 are neighbours.
	EXPECT_EQ(std::count(a->cols + a->start[1], a->cols + a->start[2], 2), 0);	// (1, 2) not stored
	EXPECT_EQ(t.Q(1, 2), 0.0);
	EXPECT_EQ(t.Q(2, 0), 5.0);

	// Node 9 lies outside the three nodes of the graph, which is refused with code 9 and leaves
	// tab NULL.
	std::string out = text_file("old-bad.txt", "0 0 1\n0 9 1\n");
	captured_errors ce;
	Pronvek_tabulate_Qfunc_tp *tab = NULL;
	EXPECT_EQ(Pronvek_tabulate_Qfunc_from_file_OLD(&tab, g, out.c_str(), NULL, NULL, NULL), 9);
	EXPECT_EQ(tab, nullptr);
}

} // namespace
