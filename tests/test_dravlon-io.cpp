/*
 * Exercises reading, writing, lookup, transposition and refusal of sparse and dense matrix files.
 * Tests build a file image in memory, write it to a temporary path or a pipe, read it back as a
 * Pronvek_matrix_tp, and compare its fields and lookups with values worked out independently. The
 * default error handler aborts the process, so expected failures run under Quiet, which also hands
 * back the stderr text for matching. Checks that must kill or limit a process run as death tests
 * in a child. A matrix that was read belongs to the test, which releases it with
 * Pronvek_matrix_free.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "captured-errors.h"
#include "dravlon-io.h"
#include "dravlon_fixtures.h"
#include "error-handler.h"

using dravlon::entry;

namespace {

// Silences the error handler for the scope of one check and captures stderr.
struct Quiet {
	// Constructed before the constructor body starts the capture and destroyed last, so the
	// default handler is out of the way for as long as stderr is being captured.
	captured_errors off;
	Quiet() { testing::internal::CaptureStderr(); }
	// Ends the capture as well as returning the text. GoogleTest allows one stderr capture at a
	// time, so call this once per Quiet, before the next Quiet is made, even when the text is not
	// wanted.
	std::string text() { return testing::internal::GetCapturedStderr(); }
};

// Reads path with the handler off; *err receives what went to stderr.
Pronvek_matrix_tp *read_quiet(const std::string &path, long offset, int whence, std::string *err)
{
	// The handler must be replaced before the read: with the default one, a refused file would
	// abort the whole test program instead of giving NULL.
	Quiet q;
	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(path.c_str(), offset, whence);
	*err = q.text();
	// The caller owns the result. *err is overwritten on each call, so it describes only the
	// latest read and is what the assertions print when a read fails unexpectedly.
	return M;
}

Pronvek_matrix_tp *read_bytes(const dravlon::bytes &b, const std::string &name, std::string *err)
{
	// Offset 0 with whence -1 means no positioning: the reader starts at the first byte. The file
	// name is reused between calls, so a later call with the same name replaces the earlier file.
	return read_quiet(dravlon::write_file(dravlon::temp_path(name), b), 0, -1, err);
}

// Dense truth of a list of entries: the last entry for a position wins.
std::map<std::pair<int, int>, double> truth_of(const std::vector<entry> &e)
{
	std::map<std::pair<int, int>, double> t;
	for (const entry &x : e) {
		// Assignment through operator[] overwrites: entries (3,4)=1 and then (3,4)=2 leave 2.
		// Using insert() here would keep the first value and contradict the lookup rule being
		// tested.
		t[{x.i, x.j}] = x.v;
	}
	return t;
}

// Compares each position through both Pronvek_matrix_get and Pronvek_matrix_get_row, so a
// disagreement between the two access paths shows up. Positions absent from t must read as exactly
// 0.0. An ASSERT failure leaves this helper only; the calling test goes on.
void expect_matches(Pronvek_matrix_tp *M, const std::map<std::pair<int, int>, double> &t, const std::string &label)
{
	std::vector<double> row(M->ncol);
	for (int r = 0; r < M->nrow; r++) {
		ASSERT_EQ(Pronvek_matrix_get_row(row.data(), r, M), 0) << label;
		for (int s = 0; s < M->ncol; s++) {
			auto it = t.find({r, s});
			double want = (it == t.end() ? 0.0 : it->second);
			EXPECT_EQ(Pronvek_matrix_get(r, s, M), want) << label << " get " << r << "," << s;
			EXPECT_EQ(row[s], want) << label << " row " << r << "," << s;
		}
	}
}

std::vector<int> list_of(const Pronvek_graph_tp *g, int node)
{
	// Copies the nnbs[node] neighbours into a vector so they can be compared by value, order
	// included. The node must lie in 0..n-1.
	return std::vector<int>(g->nbs[node], g->nbs[node] + g->nnbs[node]);
}

}				// namespace

// The first integer of a file is the header length H, counted without itself. The reader accepts H
// of 8 or more, while Pronvek_is_dravlon_file is stricter and returns 0 only for a header of
// exactly this plain form.
TEST(DravlonHeader, LengthsAcceptedAndRefused)
{
	std::string err;
	// H = 7: header text naming 7
	dravlon::bytes b7;
	dravlon::put_header(b7, { 7, 0, 1, 1, 1, 0, 1, 0, 1 });
	Pronvek_matrix_tp *M = read_bytes(b7, "h7", &err);
	EXPECT_EQ(M, nullptr);
	EXPECT_NE(err.find("is only 7 (< 8) ints long."), std::string::npos) << err;
	EXPECT_NE(err.find("*** ERROR ***"), std::string::npos);

	// H = 10: the two extra integers are skipped
	std::string p10 = dravlon::write_file(dravlon::temp_path("h10"), dravlon::dense(2, 1, {3.5, -1.25}, false, false, 10));
	M = read_quiet(p10, 0, -1, &err);
	ASSERT_NE(M, nullptr) << err;
	EXPECT_EQ(M->nrow, 2);
	EXPECT_EQ(M->A[0], 3.5);
	EXPECT_EQ(M->A[1], -1.25);
	// tell is the position just after the matrix: 4 bytes for H, 4 * 10 for the header integers
	// and 2 * 8 for the doubles, 60 in all.
	EXPECT_EQ(M->tell, 4 + 4 * 10 + 16);
	Pronvek_matrix_free(M);
	// A result of 1 means no. The file with H = 10 was read without trouble above, yet the check
	// says no, so that answer does not imply the reader would refuse the file.
	EXPECT_EQ(Pronvek_is_dravlon_file(p10.c_str(), 0, -1), 1);

	std::string p8 = dravlon::write_file(dravlon::temp_path("h8"), dravlon::dense(2, 1, {3.5, -1.25}, false, false));
	EXPECT_EQ(Pronvek_is_dravlon_file(p8.c_str(), 0, -1), 0);
	// The same file is rejected when looked at from byte 4, because the integer found there is the
	// one after H.
	EXPECT_EQ(Pronvek_is_dravlon_file(p8.c_str(), 4, 0), 1);
	EXPECT_EQ(Pronvek_is_dravlon_file(dravlon::temp_path("missing").c_str(), 0, -1), 1);
	EXPECT_EQ(Pronvek_is_dravlon_file(dravlon::write_file(dravlon::temp_path("short"), {8, 0}).c_str(), 0, -1), 1);
}

TEST(DravlonDense, RowAndColumnMajor)
{
	std::string err;
	Pronvek_matrix_tp *M = read_bytes(dravlon::dense(2, 3, {1, 2, 3, 4, 5, 6}, true, true), "d23", &err);
	ASSERT_NE(M, nullptr) << err;
	EXPECT_EQ(M->i, nullptr);
	EXPECT_EQ(M->graph, nullptr);
	EXPECT_EQ(M->elems, 6);
	// Row-major input 1 2 3 / 4 5 6 is stored by columns, so element (r, s) sits at A[r + s *
	// nrow]. For example (1, 2) is at 1 + 2 * 2 = 5 and holds 6.
	const double colmajor[6] = {1, 4, 2, 5, 3, 6};
	ASSERT_NE(M->iA, nullptr);
	for (int k = 0; k < 6; k++) {
		// An integer file fills both A and iA, in the same order; the double files below must
		// leave iA NULL.
		EXPECT_EQ(M->A[k], colmajor[k]);
		EXPECT_EQ(M->iA[k], (int) colmajor[k]);
	}
	EXPECT_EQ(Pronvek_matrix_get(1, 2, M), 6.0);
	double row[3];
	EXPECT_EQ(Pronvek_matrix_get_row(row, 1, M), 0);
	EXPECT_EQ(row[0], 4.0);
	EXPECT_EQ(row[2], 6.0);
	Pronvek_matrix_free(M);

	// column-major is used unchanged; n x 1 and 1 x n read alike in both orders
	struct {
		int nrow, ncol;
		bool rowmajor;
	} cases[] = {{2, 3, false}, {4, 1, true}, {4, 1, false}, {1, 4, true}, {1, 4, false}};
	std::vector<double> v = {0.5, -2, 1e300, 7, -0.0, 3};
	for (auto &c : cases) {
		// Takes as many leading values as the shape needs: six for 2 x 3, four for the vectors.
		std::vector<double> vals(v.begin(), v.begin() + c.nrow * c.ncol);
		M = read_bytes(dravlon::dense(c.nrow, c.ncol, vals, c.rowmajor, false), "dv", &err);
		ASSERT_NE(M, nullptr) << err;
		EXPECT_EQ(M->iA, nullptr);
		for (size_t k = 0; k < vals.size(); k++) {
			EXPECT_EQ(M->A[k], vals[k]) << c.nrow << "x" << c.ncol << " " << c.rowmajor;
		}
		Pronvek_matrix_free(M);
	}
}

// Crosses row-major and column-major storage with int32 and double values. The entries are
// deliberately unsorted, and the reader must keep them in file order whichever layout they came
// from.
TEST(DravlonSparse, FourLayoutsGiveOneMatrix)
{
	std::vector<entry> e = {{0, 2, 1.5}, {3, 1, -2}, {1, 1, 4}, {2, 0, 8}};
	for (int rowmajor = 0; rowmajor < 2; rowmajor++) {
		for (int integer = 0; integer < 2; integer++) {
			std::string err, label = std::string(rowmajor ? "row" : "col") + (integer ? "/int" : "/double");
			std::vector<entry> want = e;
			if (integer) {
				// Only 1.5 is affected by the integer form; the other three values are whole
				// numbers and survive unchanged.
				want[0].v = 1;	       // int32 file holds the truncated value
			}
			Pronvek_matrix_tp *M = read_bytes(dravlon::sparse(4, 3, e, 0, rowmajor, integer), "s", &err);
			ASSERT_NE(M, nullptr) << label << err;
			ASSERT_EQ(M->elems, 4);
			// A is NULL for a sparse matrix, just as i is NULL for a dense one; the values are in
			// i, j and values, with ivalues added for integer files.
			EXPECT_EQ(M->A, nullptr);
			EXPECT_EQ(M->htable_column_order, 0);
			EXPECT_EQ(M->ivalues != nullptr, integer == 1) << label;
			for (int k = 0; k < 4; k++) {
				EXPECT_EQ(M->i[k], want[k].i) << label;
				EXPECT_EQ(M->j[k], want[k].j) << label;
				EXPECT_EQ(M->values[k], want[k].v) << label;
				if (integer) {
					EXPECT_EQ(M->ivalues[k], (int) want[k].v) << label;
				}
			}
			expect_matches(M, truth_of(want), label);
			Pronvek_matrix_free(M);
		}
	}
}

// A symmetric file stores one triangle, and the reader completes it. Both inputs describe the same
// matrix, one by its upper and one by its lower triangle, and must give identical arrays.
TEST(DravlonSparse, SymmetricCompletionAndGraph)
{
	std::vector<std::vector<entry>> inputs = {{{0, 1, 5}, {1, 2, 7}, {2, 2, 1}}, {{1, 0, 5}, {2, 1, 7}, {2, 2, 1}}};
	// The upper-triangle form comes first in file order, then the mirrors of the off-diagonal
	// entries. Three stored entries with one on the diagonal give 3 + 2 = 5; (2, 2) is not
	// doubled.
	const entry full[5] = {{0, 1, 5}, {1, 2, 7}, {2, 2, 1}, {1, 0, 5}, {2, 1, 7}};
	for (size_t c = 0; c < inputs.size(); c++) {
		for (int integer = 0; integer < 2; integer++) {
			std::string err;
			Pronvek_matrix_tp *M = read_bytes(dravlon::sparse(3, 3, inputs[c], 1, c == 1, integer), "sym", &err);
			ASSERT_NE(M, nullptr) << err;
			ASSERT_EQ(M->elems, 5);
			for (int k = 0; k < 5; k++) {
				EXPECT_EQ(M->i[k], full[k].i) << c << " " << k;
				EXPECT_EQ(M->j[k], full[k].j) << c << " " << k;
				EXPECT_EQ(M->values[k], full[k].v);
				if (integer) {
					EXPECT_EQ(M->ivalues[k], (int) full[k].v);
				}
			}
			// The graph has one node per row and leaves out the diagonal, so node 2 lists only 1
			// although entry (2, 2) exists.
			ASSERT_EQ(M->graph->n, 3);
			EXPECT_EQ(list_of(M->graph, 0), std::vector<int>({1}));
			EXPECT_EQ(list_of(M->graph, 1), std::vector<int>({0, 2}));
			EXPECT_EQ(list_of(M->graph, 2), std::vector<int>({1}));
			EXPECT_EQ(Pronvek_matrix_get(1, 0, M), 5.0);
			EXPECT_EQ(Pronvek_matrix_get(2, 1, M), 7.0);
			EXPECT_EQ(Pronvek_matrix_get(0, 2, M), 0.0);
			Pronvek_matrix_free(M);
		}
	}

	std::string err;
	// Entry (0, 1) lies above the diagonal and (2, 1) below it, so the file holds parts of both
	// triangles and cannot be completed without ambiguity.
	Pronvek_matrix_tp *M = read_bytes(dravlon::sparse(3, 3, {{0, 1, 5}, {2, 1, 7}}, 1, false, false), "both", &err);
	EXPECT_EQ(M, nullptr);
	EXPECT_NE(err.find("Not all entries satisfy all i >= j, or all j <= i, in the symmetric case."), std::string::npos);

	// With only diagonal entries, or none, there is nothing to mirror: the count stays as stored
	// and each node has zero neighbours.
	std::vector<std::vector<entry>> unchanged = {{{0, 0, 2}, {2, 2, 3}}, {}};
	for (auto &u : unchanged) {
		M = read_bytes(dravlon::sparse(3, 3, u, 1, false, false), "diag", &err);
		ASSERT_NE(M, nullptr) << err;
		EXPECT_EQ(M->elems, (int) u.size());
		for (int r = 0; r < 3; r++) {
			EXPECT_EQ(M->graph->nnbs[r], 0);
		}
		expect_matches(M, truth_of(u), "diagonal");
		Pronvek_matrix_free(M);
	}
}

TEST(DravlonSparse, DuplicatesAndMapOrientation)
{
	std::string err;
	std::vector<entry> dup = {{3, 4, 1}, {1, 1, 9}, {3, 4, 2}};
	Pronvek_matrix_tp *M = read_bytes(dravlon::sparse(5, 5, dup, 0, false, false), "dup", &err);
	ASSERT_NE(M, nullptr) << err;
	// The repeated position (3, 4) keeps both of its entries in the arrays. Lookup returns the
	// later value, 2, and the graph lists neighbour 4 once.
	EXPECT_EQ(M->elems, 3);
	EXPECT_EQ(M->values[0], 1.0);
	EXPECT_EQ(M->values[2], 2.0);
	EXPECT_EQ(Pronvek_matrix_get(3, 4, M), 2.0);
	EXPECT_EQ(list_of(M->graph, 3), std::vector<int>({4}));
	Pronvek_matrix_free(M);

	// The maps are kept by column only when there are fewer rows than columns, as for 3 x 5. A 5 x
	// 3 matrix and a square one use rows. Lookups must give the same answers either way.
	struct {
		int nrow, ncol, column_order;
	} shapes[] = {{3, 5, 1}, {5, 3, 0}, {4, 4, 0}};
	for (auto &s : shapes) {
		std::vector<entry> e;
		for (int r = 0; r < s.nrow; r++) {
			for (int c = 0; c < s.ncol; c++) {
				// Leaves holes in the pattern: (0, 3) gives 9 % 4 = 1 and is skipped, (0, 0) gives
				// 0 and is kept. The value 10r + c + 0.25 differs for each position, so a swapped
				// index cannot pass unnoticed.
				if ((r * 7 + c * 3) % 4 != 1) {
					e.push_back({r, c, 10.0 * r + c + 0.25});
				}
			}
		}
		e.push_back({1, 2, -3});       // a repeat that must win
		M = read_bytes(dravlon::sparse(s.nrow, s.ncol, e, 0, true, false), "shape", &err);
		ASSERT_NE(M, nullptr) << err;
		EXPECT_EQ(M->htable_column_order, s.column_order) << s.nrow << "x" << s.ncol;
		expect_matches(M, truth_of(e), std::to_string(s.nrow) + "x" + std::to_string(s.ncol));
		// the row pattern, without the diagonal
		for (int r = 0; r < s.nrow; r++) {
			std::vector<int> want;
			for (int c = 0; c < s.ncol; c++) {
				// Columns are gathered in ascending order, so the comparison also demands sorted
				// neighbour lists. The entry for (1, 2) comes last in the file but must appear in
				// its place within row 1.
				if (c != r && truth_of(e).count({r, c})) {
					want.push_back(c);
				}
			}
			EXPECT_EQ(list_of(M->graph, r), want);
		}
		Pronvek_matrix_free(M);
	}

	// an empty row gives ncol zeros
	M = read_bytes(dravlon::sparse(3, 4, {{0, 1, 2}}, 0, false, false), "empty-row", &err);
	ASSERT_NE(M, nullptr);
	// Filled with 9 beforehand, so an element that Pronvek_matrix_get_row failed to write would be
	// noticed.
	double row[4] = {9, 9, 9, 9};
	EXPECT_EQ(Pronvek_matrix_get_row(row, 2, M), 0);
	for (double x : row) {
		EXPECT_EQ(x, 0.0);
	}
	Pronvek_matrix_free(M);
}

TEST(DravlonMatrix, OnesDiagonalTranspose)
{
	// Builds an n by 1 dense matrix of ones; n = 0 gives NULL. As it comes from no file, filename
	// is NULL and tell is -1.
	EXPECT_EQ(Pronvek_matrix_1(0), nullptr);
	Pronvek_matrix_tp *O = Pronvek_matrix_1(3);
	ASSERT_NE(O, nullptr);
	EXPECT_EQ(O->nrow, 3);
	EXPECT_EQ(O->ncol, 1);
	EXPECT_EQ(O->elems, 3);
	EXPECT_EQ(O->tell, -1);
	EXPECT_EQ(O->filename, nullptr);
	for (int r = 0; r < 3; r++) {
		EXPECT_EQ(Pronvek_matrix_get(r, 0, O), 1.0);
	}
	Pronvek_matrix_free(O);

	std::string err;
	Pronvek_matrix_tp *D = read_bytes(dravlon::dense(2, 2, {1, 2, 3, 4}, false, false), "diag-dense", &err);
	double *d = Pronvek_matrix_get_diagonal(D);
	EXPECT_EQ(d[0], 1.0);
	EXPECT_EQ(d[1], 4.0);
	// The diagonal is a separate allocation owned by the caller and must be released with
	// Pronvek_free; freeing the matrix does not cover it.
	Pronvek_free(d, __FILE__, __func__, __LINE__, "");
	Pronvek_matrix_free(D);

	// Position (1, 1) occurs twice, so the diagonal must follow the same last-entry rule as lookup
	// and give 3. Diagonal positions without an entry give 0.
	D = read_bytes(dravlon::sparse(3, 3, {{1, 1, 2}, {0, 2, 5}, {1, 1, 3}}, 0, false, false), "diag-sparse", &err);
	d = Pronvek_matrix_get_diagonal(D);
	EXPECT_EQ(d[0], 0.0);
	EXPECT_EQ(d[1], 3.0);
	EXPECT_EQ(d[2], 0.0);
	Pronvek_free(d, __FILE__, __func__, __LINE__, "");
	Pronvek_matrix_free(D);
	EXPECT_EQ(Pronvek_matrix_get_diagonal(nullptr), nullptr);

	// transpose of a sparse integer matrix: no ivalues, same values, lookups swapped
	std::vector<entry> e = {{0, 3, 4}, {2, 1, -6}, {1, 1, 2}};
	std::string path = dravlon::write_file(dravlon::temp_path("tr"), dravlon::sparse(3, 4, e, 0, false, true));
	// Offset 0 with whence 0 takes the seeking path, unlike the -1 used by read_bytes, and must
	// end at the same place.
	Pronvek_matrix_tp *M = read_quiet(path, 0, 0, &err);
	ASSERT_NE(M, nullptr) << err;
	Pronvek_matrix_tp *T = Pronvek_matrix_transpose(M);
	EXPECT_EQ(T->nrow, 4);
	EXPECT_EQ(T->ncol, 3);
	EXPECT_EQ(T->elems, 3);
	EXPECT_EQ(T->ivalues, nullptr);
	// The source is 3 x 4 and its transpose 4 x 3, so the map orientation is chosen afresh for the
	// new shape instead of being copied.
	EXPECT_EQ(T->htable_column_order, 0);
	EXPECT_STREQ(T->filename, path.c_str());
	EXPECT_EQ(T->tell, M->tell);
	for (int k = 0; k < 3; k++) {
		// Entries keep their order; only i and j trade places. The file name and tell still refer
		// to the file the source came from.
		EXPECT_EQ(T->i[k], e[k].j);
		EXPECT_EQ(T->j[k], e[k].i);
		EXPECT_EQ(T->values[k], e[k].v);
	}
	for (int r = 0; r < 3; r++) {
		for (int s = 0; s < 4; s++) {
			EXPECT_EQ(Pronvek_matrix_get(s, r, T), Pronvek_matrix_get(r, s, M));
		}
	}
	Pronvek_matrix_free(T);
	Pronvek_matrix_free(M);

	// dense with both forms
	M = read_bytes(dravlon::dense(2, 3, {1, 2, 3, 4, 5, 6}, true, true), "trd", &err);
	T = Pronvek_matrix_transpose(M);
	EXPECT_EQ(T->nrow, 3);
	for (int r = 0; r < 2; r++) {
		for (int s = 0; s < 3; s++) {
			EXPECT_EQ(Pronvek_matrix_get(s, r, T), 3.0 * r + s + 1);
			// The transpose has 3 rows, so (s, r) is at s + r * 3. With r = 1 and s = 0 that is
			// index 3, holding 3 * 1 + 0 + 1 = 4, the source's element (1, 0).
			EXPECT_EQ(T->iA[s + r * 3], 3 * r + s + 1);
		}
	}
	Pronvek_matrix_free(T);
	Pronvek_matrix_free(M);
	EXPECT_EQ(Pronvek_matrix_transpose(nullptr), nullptr);
}

TEST(DravlonMatrixDeathTest, DiagonalOfNonSquareExits)
{
	Pronvek_matrix_tp *M = Pronvek_matrix_1(2);
	M->ncol = 3;			       // only the sizes are read
	// The statement runs in a child process, so the exit leaves M alive here, to be restored and
	// freed.
	EXPECT_EXIT(Pronvek_matrix_get_diagonal(M), testing::ExitedWithCode(1), "Not a diagonal matrix: 2 != 3");
	M->ncol = 1;
	Pronvek_matrix_free(M);
}

TEST(DravlonMatrix, LookupsOutsideTheMatrixAreRefused)
{
	std::string err;
	Pronvek_matrix_tp *S = read_bytes(dravlon::sparse(3, 4, {{0, 1, 2}}, 0, false, false), "range-s", &err);
	Pronvek_matrix_tp *D = read_bytes(dravlon::dense(2, 2, {1, 2, 3, 4}, false, false), "range-d", &err);
	ASSERT_TRUE(S && D);
	// Each pair lies outside both the 3 x 4 and the 2 x 2 matrix. The row-only call still succeeds
	// for {0, -1} and {0, 4}, since row 0 exists; that is why its expected result depends on p[0]
	// alone.
	const int bad[][2] = {{-1, 0}, {3, 0}, {0, -1}, {0, 4}, {INT_MAX, INT_MAX}};
	for (Pronvek_matrix_tp *M : {S, D}) {
		for (auto &p : bad) {
			Quiet q;
			EXPECT_TRUE(std::isnan(Pronvek_matrix_get(p[0], p[1], M))) << p[0] << "," << p[1];
			double row[4] = {7, 7, 7, 7};
			EXPECT_EQ(Pronvek_matrix_get_row(row, p[0], M), p[0] >= 0 && p[0] < M->nrow ? 0 : Pronvek_ERR_ARG);
			// The text is not examined, but the capture has to be ended before the next Quiet
			// starts one.
			q.text();
		}
	}
	// No Quiet is in force here: under the default handler an out-of-range lookup ends the process
	// rather than returning NaN.
	EXPECT_DEATH(Pronvek_matrix_get(0, 9, D), "Invalid argument");

	// a caller-made record with an entry outside its size gets no maps
	S->i[0] = 3;
	{
		Quiet q;
		EXPECT_EQ(Pronvek_matrix_add_graph_and_hash(S), Pronvek_ERR_ARG);
		q.text();
	}
	S->i[0] = 0;
	Pronvek_matrix_free(S);
	Pronvek_matrix_free(D);
}

// Reads a file, writes it, checks the bytes, and reads the result. The writer has one output form:
// row-major input comes out column-major, and a symmetric or diagonal file comes out as a general
// matrix with its completed entries.
TEST(DravlonWrite, RoundTripEveryStorageKind)
{
	struct {
		const char *label;
		dravlon::bytes file;
		int dense, integer;
	} cases[] = {
		{"dense double", dravlon::dense(3, 2, {1.5, -2, 0, 4, 1e-300, 6}, true, false), 1, 0},
		{"dense int", dravlon::dense(2, 3, {1, -2, 3, 4, 5, 6}, false, true), 1, 1},
		{"sparse double", dravlon::sparse(4, 3, {{0, 2, 1.5}, {3, 1, -2}, {1, 1, 4}}, 0, true, false), 0, 0},
		{"sparse int", dravlon::sparse(3, 5, {{0, 4, 1}, {2, 1, -2}, {2, 1, 3}}, 0, false, true), 0, 1},
		{"sparse diagonal", dravlon::sparse(3, 3, {{0, 0, 2}, {2, 2, 3}}, 2, false, false), 0, 0},
		{"symmetric", dravlon::sparse(3, 3, {{0, 1, 5}, {1, 2, 7}, {2, 2, 1}}, 1, false, false), 0, 0},
	};
	for (auto &c : cases) {
		std::string err, out = dravlon::temp_path("rt-out");
		Pronvek_matrix_tp *M = read_bytes(c.file, "rt-in", &err);
		ASSERT_NE(M, nullptr) << c.label << err;
		ASSERT_EQ(Pronvek_write_dravlon_file(M, out.c_str(), 0, -1), 0) << c.label;

		dravlon::bytes w = dravlon::read_file(out);
		// In order: H, a zero, the entry count, rows, columns, 1 for sparse, 1 for doubles, matrix
		// type 0 (general), and 1 for column-major.
		const int head[9] = {8, 0, M->elems, M->nrow, M->ncol, c.dense ? 0 : 1, c.integer ? 0 : 1, 0, 1};
		for (int k = 0; k < 9; k++) {
			EXPECT_EQ(dravlon::int_at(w, 4 * k), head[k]) << c.label << " header " << k;
		}
		size_t v = c.integer ? 4 : 8;
		// The header takes 9 * 4 = 36 bytes. A sparse entry adds two 4-byte indices to its value,
		// so the sparse int case is 36 + 3 * 12 = 72 bytes and the symmetric one, completed to 5
		// entries, 36 + 5 * 16 = 116.
		EXPECT_EQ(w.size(), 36 + (size_t) M->elems * (c.dense ? v : 8 + v)) << c.label;

		Pronvek_matrix_tp *R = read_quiet(out, 0, -1, &err);
		ASSERT_NE(R, nullptr) << c.label << err;
		EXPECT_EQ(R->nrow, M->nrow);
		EXPECT_EQ(R->ncol, M->ncol);
		EXPECT_EQ(R->elems, M->elems) << c.label;
		for (int k = 0; k < M->elems; k++) {
			if (c.dense) {
				EXPECT_EQ(R->A[k], M->A[k]) << c.label;
				EXPECT_EQ(R->iA != nullptr, c.integer == 1);
			} else {
				EXPECT_EQ(R->i[k], M->i[k]) << c.label;
				EXPECT_EQ(R->j[k], M->j[k]) << c.label;
				EXPECT_EQ(R->values[k], M->values[k]) << c.label;
				EXPECT_EQ(R->ivalues != nullptr, c.integer == 1);
			}
		}
		Pronvek_matrix_free(R);
		Pronvek_matrix_free(M);
	}
}

// Whence 0, 1 or 2 makes the writer append, so several matrices can share a file; the reader then
// finds a later one from the tell of the one before it.
TEST(DravlonWrite, AppendAndReadBackAtOldLength)
{
	std::string err, path = dravlon::temp_path("append");
	Pronvek_matrix_tp *A = Pronvek_matrix_1(3);
	Pronvek_matrix_tp *B = read_bytes(dravlon::sparse(2, 2, {{0, 1, 2.5}, {1, 1, -1}}, 0, false, false), "app-b", &err);
	ASSERT_NE(B, nullptr);

	// any other whence truncates an existing file
	dravlon::write_file(path, dravlon::bytes(100, 0xee));
	ASSERT_EQ(Pronvek_write_dravlon_file(A, path.c_str(), 0, -1), 0);
	long lenA = (long) dravlon::read_file(path).size();
	EXPECT_EQ(lenA, 36 + 3 * 8);

	for (int whence = 0; whence <= 2; whence++) {
		// the offset is ignored: appending always goes after the end
		ASSERT_EQ(Pronvek_write_dravlon_file(B, path.c_str(), 12345, whence), 0);
	}
	dravlon::bytes all = dravlon::read_file(path);
	long lenB = 36 + 2 * 16;
	EXPECT_EQ((long) all.size(), lenA + 3 * lenB);

	Pronvek_matrix_tp *R = read_quiet(path, 0, -1, &err);
	ASSERT_NE(R, nullptr) << err;
	EXPECT_EQ(R->tell, lenA);
	EXPECT_EQ(R->A[2], 1.0);
	Pronvek_matrix_free(R);

	struct {
		long offset;
		int whence;
	} at[] = {{lenA, 0}, {lenA + lenB, 0}, {-lenB, 2}};
	// Lengths are 60 for A and 68 for each B, 264 in total. The copies start at 60, 128 and 196,
	// the last reached as -68 from the end, and reading them must leave tell at a whole number of
	// copies past 60.
	for (auto &p : at) {
		R = read_quiet(path, p.offset, p.whence, &err);
		ASSERT_NE(R, nullptr) << err;
		EXPECT_EQ(R->offset, p.offset);
		EXPECT_EQ(R->whence, p.whence);
		EXPECT_EQ(R->elems, 2);
		EXPECT_EQ(Pronvek_matrix_get(0, 1, R), 2.5);
		EXPECT_EQ(Pronvek_matrix_get(1, 1, R), -1.0);
		EXPECT_EQ((R->tell - lenA) % lenB, 0);
		Pronvek_matrix_free(R);
	}
	EXPECT_EQ(Pronvek_is_dravlon_file(path.c_str(), lenA, 0), 0);

	Pronvek_matrix_free(A);
	Pronvek_matrix_free(B);
}

TEST(DravlonWrite, FailuresAndNullMatrix)
{
	std::string none = dravlon::temp_path("never-written");
	// A NULL matrix counts as success but must not create the file. Pronvek_file_exists returns 0
	// when the file can be opened and 1 when it cannot.
	EXPECT_EQ(Pronvek_write_dravlon_file(nullptr, none.c_str(), 0, -1), 0);
	EXPECT_EQ(Pronvek_file_exists(none.c_str(), "r"), 1);

	Pronvek_matrix_tp *A = Pronvek_matrix_1(4);
	{
		Quiet q;
		EXPECT_EQ(Pronvek_write_dravlon_file(A, "/nonexistent-dir/x.dat", 0, -1), 1);
		EXPECT_NE(q.text().find("Fail to open file [/nonexistent-dir/x.dat]"), std::string::npos);
	}
	// the device accepts the buffered writes and refuses them when flushed
	if (Pronvek_file_exists("/dev/full", "w") == 0) {
		Quiet q;
		EXPECT_EQ(Pronvek_write_dravlon_file(A, "/dev/full", 0, -1), 1);
		EXPECT_NE(q.text().find("Fail to close file [/dev/full]"), std::string::npos);
	}
	Pronvek_matrix_free(A);

	std::string p = dravlon::write_file(dravlon::temp_path("exists"), {1});
	EXPECT_EQ(Pronvek_file_exists(p.c_str(), "r"), 0);
	EXPECT_EQ(Pronvek_file_exists(none.c_str(), "r"), 1);
}

// Files from other programs: every broken one is refused through the error
// path with NULL, and (under the sanitizer build) without a stray access.
TEST(DravlonBadInput, TableOfBrokenFiles)
{
	// Builds a file from a header, written as given even when it contradicts itself, followed by
	// optional integers as data.
	auto head = [](dravlon::header h, const std::vector<int> &tail = {}) {
		dravlon::bytes b;
		dravlon::put_header(b, h, false);
		for (int x : tail) {
			dravlon::put_int(b, x);
		}
		return b;
	};
	// Several counts are chosen to slip past a careless check: 65536 * 65536 is 2^32, which is 0
	// in 32 bits and would match the stated count of 0. Entry (0, 4) fits a 2 x 5 matrix, but its
	// mirror (4, 0) does not, so indices must also hold after symmetric completion.
	struct {
		const char *label;
		dravlon::bytes file;
		const char *text;
	} cases[] = {
		{"empty file", {}, "Fail to read [1] elems of size [4]"},
		{"header length 0", head({0, 0, 0, 0, 0, 0, 0, 0, 0}), "is only 0 (< 8) ints long."},
		{"negative header length", head({-5, 0, 0, 0, 0, 0, 0, 0, 0}), "is only -5 (< 8) ints long."},
		{"huge header length", head({INT_MAX, 0, 1, 1, 1, 0, 1, 0, 1}), "Fail to read [2147483647] elems of size [4]"},
		{"negative nrow", head({8, 0, 0, -1, 2, 1, 1, 0, 1}), "Negative size"},
		{"negative ncol", head({8, 0, 0, 2, -3, 0, 1, 0, 1}), "Negative size"},
		{"negative elems", head({8, 0, -4, 2, 2, 1, 1, 0, 1}), "Negative size"},
		{"dense count not nrow ncol", head({8, 0, 3, 2, 2, 0, 1, 0, 1}), "holds 3 values, not nrow * ncol"},
		{"dense count wraps in 32 bits", head({8, 0, 0, 65536, 65536, 0, 1, 0, 1}), "holds 0 values, not nrow * ncol"},
		{"dense symmetric", head({8, 0, 4, 2, 2, 0, 1, 1, 1}), "(dense && (symmetric || diagonal)) is not yet"},
		{"dense diagonal", head({8, 0, 4, 2, 2, 0, 1, 2, 1}), "(dense && (symmetric || diagonal)) is not yet"},
		{"dense unknown matrix type", head({8, 0, 4, 2, 2, 0, 1, 7, 1}), "unknown matrix type 7"},
		{"dense huge count, no data", head({8, 0, INT_MAX, 1, INT_MAX, 0, 1, 0, 1}), "Fail to read [2147483647] elems of size [8]"},
		{"sparse huge count, no data", head({8, 0, INT_MAX, 5, 5, 1, 1, 0, 1}), "Fail to read [2147483647] elems of size [4]"},
		{"sparse huge count, records", head({8, 0, INT_MAX, 5, 5, 1, 1, 0, 0}, {1, 1}), "Fail to read [1] elems of size [8]"},
		{"row index negative", dravlon::sparse(3, 3, {{0, 0, 1}, {-1, 2, 1}}, 0, false, false), "Entry 1 = (-1, 2)"},
		{"row index = nrow", dravlon::sparse(3, 4, {{3, 0, 1}}, 0, true, false), "Entry 0 = (3, 0)"},
		{"column index = ncol", dravlon::sparse(3, 4, {{1, 4, 1}}, 0, false, true), "Entry 0 = (1, 4)"},
		{"column index negative", dravlon::sparse(3, 4, {{1, INT_MIN, 1}}, 2, true, true), "lies outside the 3 by 4 matrix"},
		{"index into empty matrix", dravlon::sparse(0, 0, {{0, 0, 1}}, 0, false, false), "lies outside the 0 by 0 matrix"},
		{"symmetric mirror outside", dravlon::sparse(2, 5, {{0, 4, 1}}, 1, false, false), "Entry 1 = (4, 0)"},
		{"symmetric negative index", dravlon::sparse(3, 3, {{-2, 1, 1}}, 1, true, false), "lies outside"},
	};
	for (auto &c : cases) {
		std::string err;
		Pronvek_matrix_tp *M = read_bytes(c.file, "bad", &err);
		EXPECT_EQ(M, nullptr) << c.label;
		EXPECT_NE(err.find(c.text), std::string::npos) << c.label << ": " << err;
		EXPECT_NE(err.find("*** ERROR ***"), std::string::npos) << c.label;
		// M is NULL when the case behaves, so this relies on Pronvek_matrix_free accepting NULL.
		Pronvek_matrix_free(M);
	}
}

// Cuts each file at every length from 0 to one byte short, covering breaks inside H, the header,
// the indices and the values. The uncut file is read last, to show that only the missing bytes
// caused the refusals.
TEST(DravlonBadInput, EveryTruncationIsRefused)
{
	dravlon::bytes files[] = {
		dravlon::dense(2, 3, {1, 2, 3, 4, 5, 6}, true, false, 10),
		dravlon::dense(2, 2, {1, 2, 3, 4}, false, true),
		dravlon::sparse(3, 3, {{0, 1, 5}, {1, 2, 7}, {2, 2, 1}}, 1, false, false),
		dravlon::sparse(3, 3, {{0, 1, 5}, {1, 2, 7}, {2, 2, 1}}, 0, true, true),
		dravlon::sparse(4, 2, {{3, 1, 5}, {1, 0, 7}}, 0, true, false),
	};
	for (auto &f : files) {
		for (size_t len = 0; len < f.size(); len++) {
			std::string err;
			Pronvek_matrix_tp *M = read_bytes(dravlon::bytes(f.begin(), f.begin() + len), "trunc", &err);
			EXPECT_EQ(M, nullptr) << "length " << len << " of " << f.size();
			EXPECT_NE(err.find("Fail to read ["), std::string::npos) << len << ": " << err;
			Pronvek_matrix_free(M);
		}
		std::string err;
		Pronvek_matrix_tp *M = read_bytes(f, "whole", &err);
		EXPECT_NE(M, nullptr) << err;
		Pronvek_matrix_free(M);
	}

	// the failed read names its item count, size and starting position
	std::string err;
	dravlon::bytes f = dravlon::sparse(3, 3, {{0, 1, 5}, {1, 2, 7}}, 0, true, false);
	read_bytes(dravlon::bytes(f.begin(), f.end() - 1), "pos", &err);
	EXPECT_NE(err.find("Fail to read [1] elems of size [8] from file ["), std::string::npos) << err;
	// A row-major entry is two indices and a value, 16 bytes. With the final byte gone, the second
	// value fails; it starts at 36 + 16 + 8 = 60, and that start is what gets reported.
	EXPECT_NE(err.find("], at position " + std::to_string(36 + 16 + 8)), std::string::npos) << err;
	f = dravlon::sparse(3, 3, {{0, 1, 5}, {1, 2, 7}}, 0, false, false);
	// Column-major storage has the row indices as a block at 36 to 43, then the column indices
	// from 44. Only 4 of those 8 bytes remain, so the failure is reported at 44, where the read
	// began, not at 48, where the data ends.
	read_bytes(dravlon::bytes(f.begin(), f.begin() + 36 + 12), "pos2", &err);
	EXPECT_NE(err.find("Fail to read [2] elems of size [4] from file ["), std::string::npos) << err;
	EXPECT_NE(err.find("], at position 44"), std::string::npos) << err;
}

// Lets the data segment of this process grow by only 256 MB more.
static void limit_data_growth()
{
	long long vmdata_kb = 0;
	FILE *st = fopen("/proc/self/status", "r");
	char line[256];
	while (st && fgets(line, sizeof(line), st)) {
		// Lines that do not match leave vmdata_kb untouched, so the loop can scan the whole file.
		// If the file cannot be opened it stays 0 and the limit is a plain 256 MB.
		sscanf(line, "VmData: %lld kB", &vmdata_kb);
	}
	if (st) {
		fclose(st);
	}
	struct rlimit lim;
	// The limit is on the total, so present use is added: 10240 kB in use gives 10485760 +
	// 268435456 = 278921216 bytes. Call this only in a child process, because the lowered hard
	// limit would stay with the test program.
	lim.rlim_cur = lim.rlim_max = (rlim_t) (vmdata_kb * 1024 + (256LL << 20));
	setrlimit(RLIMIT_DATA, &lim);
}

// Reads the bytes from a pipe, in a child whose data segment may grow by only
// 256 MB more, and exits with the code of the last error (0 when none, 99 when
// a matrix came back).
[[noreturn]] static void read_pipe_with_little_memory(const dravlon::bytes &b)
{
	int fd[2];
	// The write happens before anyone reads, so the bytes must fit the pipe's buffer or it would
	// block. Exit code 98 means the setup failed and cannot be confused with a reader result.
	if (pipe(fd) != 0 || write(fd[1], b.data(), b.size()) != (ssize_t) b.size()) {
		_exit(98);
	}
	// While a write end stays open the reader would wait for more data instead of seeing the end,
	// and a short file would hang the test.
	close(fd[1]);
	limit_data_growth();

	captured_errors ce;
	std::string name = "/dev/fd/" + std::to_string(fd[0]);
	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(name.c_str(), 0, -1);
	// _exit leaves at once, without running the exit handlers inherited from the parent test
	// process.
	_exit(M ? 99 : (ce.count() ? ce.last_code() : 0));
}

// A pipe has no size to check a header against: a header that claims
// gigabytes of values ends in the short read (error 23), and memory grows only
// with the data that actually arrives.
TEST(DravlonBadInputDeathTest, LyingHeaderOnAPipeFailsWithoutAHugeAllocation)
{
	auto head = [](dravlon::header h, int values) {
		dravlon::bytes b;
		dravlon::put_header(b, h, false);
		for (int k = 0; k < values; k++) {
			dravlon::put_int(b, 1);
		}
		return b;
	};
	// A little real data follows each header, so the reader gets under way before it runs dry. In
	// the record case the eight integers make two whole 16-byte entries at (1, 1), within the 5 x
	// 5 matrix, and the third entry fails.
	struct {
		const char *label;
		dravlon::bytes file;
	} cases[] = {
		{"dense doubles", head({8, 0, INT_MAX, 1, INT_MAX, 0, 1, 0, 1}, 6)},
		{"dense ints", head({8, 0, INT_MAX, INT_MAX, 1, 0, 0, 0, 1}, 6)},
		{"sparse column-major", head({8, 0, INT_MAX, 5, 5, 1, 1, 0, 1}, 6)},
		{"sparse row-major records", head({8, 0, INT_MAX, 5, 5, 1, 1, 0, 0}, 8)},
	};
	for (auto &c : cases) {
		EXPECT_EXIT(read_pipe_with_little_memory(c.file), testing::ExitedWithCode(23), "Fail to read \\[")
			<< c.label;
	}
	// a whole matrix still comes through a pipe
	EXPECT_EXIT(read_pipe_with_little_memory(dravlon::dense(2, 3, {1, 2, 3, 4, 5, 6}, true, false)),
		    testing::ExitedWithCode(99), "");
	EXPECT_EXIT(read_pipe_with_little_memory(dravlon::sparse(3, 3, {{0, 1, 5}, {2, 2, 1}}, 1, true, true)),
		    testing::ExitedWithCode(99), "");
}

TEST(DravlonBadInput, OpeningAndPositioning)
{
	std::string err, missing = dravlon::temp_path("no-such-file");
	EXPECT_EQ(read_quiet(missing, 0, -1, &err), nullptr);
	EXPECT_NE(err.find("Fail to open file [" + missing + "]"), std::string::npos);

	std::string p = dravlon::write_file(dravlon::temp_path("pos"), dravlon::dense(1, 1, {2}, false, false));
	// Three positioning outcomes: a negative target makes the seek itself fail; a target past the
	// end is a legal seek, so the following read fails; and whence 7 is not a seek mode, so offset
	// 1000 is ignored.
	EXPECT_EQ(read_quiet(p, -8, 0, &err), nullptr);	// cannot seek before the start
	EXPECT_NE(err.find("Fail to position file [" + p + "] at offset -8, whence 0"), std::string::npos) << err;
	EXPECT_EQ(read_quiet(p, 1000, 0, &err), nullptr);	// beyond the end
	EXPECT_NE(err.find("Fail to read [1] elems of size [4]"), std::string::npos);
	Pronvek_matrix_tp *M = read_quiet(p, 1000, 7, &err);	// other whence reads from the start
	ASSERT_NE(M, nullptr);
	EXPECT_EQ(M->A[0], 2.0);
	Pronvek_matrix_free(M);
}

TEST(DravlonBadInputDeathTest, DefaultHandlerAborts)
{
	// Row 5 does not exist in a 2 x 2 matrix. No Quiet is used, because the abort of the default
	// handler is what is being checked.
	std::string p = dravlon::write_file(dravlon::temp_path("abort"), dravlon::sparse(2, 2, {{5, 0, 1}}, 0, false, false));
	EXPECT_DEATH(Pronvek_read_dravlon_file(p.c_str(), 0, -1), "has recived error no \\[23\\]");
}

// ---------------------------------------------------------------------------
// Hostile input: minimised files that broke the reader under fuzzing.

// Reads a regular file in a child whose data segment may grow by only 256 MB
// more, and exits with the code of the last error (0 when none, 99 when a
// matrix came back).
[[noreturn]] static void read_file_with_little_memory(const std::string &path)
{
	limit_data_growth();

	captured_errors ce;
	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(path.c_str(), 0, -1);
	_exit(M ? 99 : (ce.count() ? ce.last_code() : 0));
}

// A sparse header with huge nrow and ncol and no entries once made the reader
// allocate the graph and a map per row from the header alone (gigabytes for
// 36 bytes). Sizes out of proportion to the entries are refused with error 9
// before anything is allocated; rows and columns without entries get no map.
TEST(DravlonHostileDeathTest, HugeSparseSizesWithoutEntries)
{
	const dravlon::bytes found = {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0x7f,
				      0x01, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0};
	std::string p = dravlon::write_file(dravlon::temp_path("huge-sparse"), found);
	// Checked twice: in a child with little memory, where a large allocation would fail with a
	// different code, and then in this process, where the message can be examined.
	EXPECT_EXIT(read_file_with_little_memory(p), testing::ExitedWithCode(9), "");

	std::string err;
	EXPECT_EQ(read_quiet(p, 0, -1, &err), nullptr);
	EXPECT_NE(err.find("Sparse matrix in file [" + p + "] is 2147483647 by 2147483647 but holds 0 entries"),
		  std::string::npos)
		<< err;

	// The limit is inclusive: 1048576 on a side is accepted without entries, and one more is
	// refused, for rows and columns separately.
	const int allowance = 1 << 20;
	struct {
		int nrow, ncol;
		std::vector<entry> e;
		bool accepted;
	} cases[] = {
		{allowance, allowance, {}, true},
		{allowance + 1, 1, {}, false},
		{1, allowance + 1, {}, false},
		{allowance + 1, 3, {{allowance, 2, 4.0}}, false},   // 16 per entry is far below the allowance
		{allowance, 5, {{allowance - 1, 4, 4.0}, {0, 0, -1.0}}, true},
	};
	for (auto &c : cases) {
		std::string label = std::to_string(c.nrow) + " by " + std::to_string(c.ncol);
		Pronvek_matrix_tp *M = read_bytes(dravlon::sparse(c.nrow, c.ncol, c.e, 0, false, false), "sizes", &err);
		ASSERT_EQ(M != nullptr, c.accepted) << label << err;
		if (!M) {
			EXPECT_NE(err.find("sizes above 1048576 are refused"), std::string::npos) << err;
			continue;
		}
		// the maps hold the entries; every other position reads as 0.0
		auto t = truth_of(c.e);
		for (auto &x : t) {
			EXPECT_EQ(Pronvek_matrix_get(x.first.first, x.first.second, M), x.second) << label;
		}
		auto last_row = t.find(std::make_pair(c.nrow - 1, 0));
		EXPECT_EQ(Pronvek_matrix_get(c.nrow - 1, 0, M), last_row == t.end() ? 0.0 : last_row->second) << label;
		// Row 1 is empty in the accepted cases, and the 7.0 filling shows whether all ncol
		// elements were really set to zero.
		std::vector<double> row(c.ncol, 7.0);
		ASSERT_EQ(Pronvek_matrix_get_row(row.data(), 1, M), 0);
		EXPECT_EQ(std::count(row.begin(), row.end(), 0.0), c.ncol) << label;
		Pronvek_matrix_tp *T = Pronvek_matrix_transpose(M);
		for (auto &x : t) {
			EXPECT_EQ(Pronvek_matrix_get(x.first.second, x.first.first, T), x.second) << label;
		}
		Pronvek_matrix_free(T);
		Pronvek_matrix_free(M);
	}
}

// The bytes through a pipe (they fit its buffer), read in this process.
static Pronvek_matrix_tp *read_pipe_quiet(const dravlon::bytes &b, std::string *err)
{
	int fd[2];
	EXPECT_EQ(pipe(fd), 0);
	// The whole image is written before the read starts, so it has to fit the pipe's buffer; the
	// largest used here has a header of 4 + 4 * 2000 = 8004 bytes.
	EXPECT_EQ(write(fd[1], b.data(), b.size()), (ssize_t) b.size());
	close(fd[1]);
	Pronvek_matrix_tp *M = read_quiet("/dev/fd/" + std::to_string(fd[0]), 0, -1, err);
	// The read end is closed only after the read, since the path under /dev/fd names this very
	// descriptor.
	close(fd[0]);
	return M;
}

// From a pipe, a header longer than 8 integers was refused ("at position -1")
// because the extra integers were skipped by a seek: a pipe must read what a
// regular file reads.
TEST(DravlonHostile, LongHeaderFromAPipeReadsAsFromAFile)
{
	struct {
		const char *label;
		dravlon::bytes file;
	} cases[] = {
		{"dense, H 9", dravlon::dense(2, 1, {3.5, -1.25}, false, false, 9)},
		{"dense row-major ints, H 10", dravlon::dense(2, 3, {1, 2, 3, 4, 5, 6}, true, true, 10)},
		{"sparse symmetric records, H 2000", dravlon::sparse(3, 3, {{1, 0, 5}, {2, 2, 1}}, 1, true, false, 2000)},
		{"sparse, H 12, short data", dravlon::bytes()},
	};
	cases[3].file = dravlon::sparse(3, 3, {{0, 1, 5}, {2, 2, 1}}, 0, false, false, 12);
	// Removes half of the last 8-byte value, leaving 80 of the 84 bytes. The case then checks that
	// a file and a pipe agree on refusing as well as on accepting.
	cases[3].file.resize(cases[3].file.size() - 4);
	for (auto &c : cases) {
		std::string ferr, perr;
		Pronvek_matrix_tp *F = read_bytes(c.file, "long-header", &ferr);
		Pronvek_matrix_tp *P = read_pipe_quiet(c.file, &perr);
		ASSERT_EQ(F != nullptr, P != nullptr) << c.label << perr;
		if (!F) {
			EXPECT_NE(perr.find("Fail to read ["), std::string::npos) << c.label << perr;
			continue;
		}
		ASSERT_EQ(P->nrow, F->nrow) << c.label;
		ASSERT_EQ(P->ncol, F->ncol) << c.label;
		ASSERT_EQ(P->elems, F->elems) << c.label;
		for (int r = 0; r < F->nrow; r++) {
			for (int s = 0; s < F->ncol; s++) {
				EXPECT_EQ(Pronvek_matrix_get(r, s, P), Pronvek_matrix_get(r, s, F)) << c.label;
			}
		}
		Pronvek_matrix_free(F);
		Pronvek_matrix_free(P);
	}
}

// A dense matrix of a billion rows and no columns holds nothing, yet the reader
// (row-major) and the transpose once looped over every row: seconds for 36
// bytes. Such a matrix reads and transposes as the empty matrix it is.
TEST(DravlonHostile, EmptyDenseMatrixWithHugeSides)
{
	struct {
		int nrow, ncol;
		bool rowmajor, integer;
	} cases[] = {
		{0x400000d0, 0, true, true}, {0x400000d0, 0, false, false}, {0, INT_MAX, true, false}, {INT_MAX, 0, true, false},
	};
	for (auto &c : cases) {
		std::string err, label = std::to_string(c.nrow) + " by " + std::to_string(c.ncol);
		Pronvek_matrix_tp *M = read_bytes(dravlon::dense(c.nrow, c.ncol, {}, c.rowmajor, c.integer), "empty", &err);
		ASSERT_NE(M, nullptr) << label << err;
		// Any side times 0 is 0, so the count in the header agrees with the shape and the file is
		// valid. The large sides must survive reading and be swapped by the transpose although no
		// element exists.
		EXPECT_EQ(M->elems, 0) << label;
		EXPECT_EQ(M->i, nullptr) << label;
		Pronvek_matrix_tp *T = Pronvek_matrix_transpose(M);
		ASSERT_NE(T, nullptr) << label;
		EXPECT_EQ(T->nrow, c.ncol) << label;
		EXPECT_EQ(T->ncol, c.nrow) << label;
		EXPECT_EQ(T->elems, 0) << label;
		Pronvek_matrix_free(T);
		Pronvek_matrix_free(M);
	}
}
