/*
 * Builds the design for each number of factors from 1 to 38 and checks its geometry, its aliasing,
 * its refusal of bad sizes and its printed form. The tests share one row layout: the centre in row
 * 0, two axial rows per factor, then the factorial corners. A small owner struct makes and frees
 * each design, corner_signs reduces the corner rows to +-1, and column_of packs those signs into
 * bits for the aliasing test. Signs are exact integers, so rows and columns can be compared
 * without a tolerance.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <map>
#include <vector>

#include "captured-errors.h"
#include "captured-stream.h"
#include "design.h"

namespace {

// Owns one design for the length of a scope. A failed build is only recorded, since gtest's ASSERT
// macros cannot be used in a constructor, so d may still be null afterwards. Do not copy it: both
// copies would free the same pointer.
struct Design {
	Pronvek_design_tp *d = NULL;
	explicit Design(int n) { EXPECT_EQ(Pronvek_get_design(&d, n), 0) << n << " factors"; }
	~Design() { Pronvek_free_design(d); }
};

// The factorial corners as signs (every coordinate of a corner is +-1/sqrt(n)).
std::vector<std::vector<int>> corner_signs(const Pronvek_design_tp *d)
{
	std::vector<std::vector<int>> rows;
	// Skips the centre and the 2n axial rows; for 5 factors the corners start at row 11. With one
	// factor the 3 rows are used up and the result is empty.
	for (int r = 1 + 2 * d->nfactors; r < d->nexperiments; r++) {
		std::vector<int> s(d->nfactors);
		for (int k = 0; k < d->nfactors; k++) {
			s[k] = d->experiment[r][k] > 0 ? 1 : -1;
		}
		rows.push_back(s);
	}
	return rows;
}

TEST(Design, PointCountsForEveryNumberOfFactors)
{
	// Number of points by number of factors, from the design table.
	static const int npoints[39] = { 0,    3,    9,    15,   25,   27,   45,   79,   81,   147,
					 149,  151,  281,  283,  285,  287,  289,  291,  549,  551,
					 553,  555,  1069, 1071, 1073, 1075, 1077, 1079, 1081, 1083,
					 2109, 2111, 2113, 2115, 2117, 2119, 2121, 2123, 2125 };
	for (int n = 1; n <= 38; n++) {
		Design g(n);
		ASSERT_NE(g.d, nullptr);
		EXPECT_EQ(g.d->nfactors, n);
		// From two factors on, the count is 1 + 2n plus a power of two: 27 = 11 + 16 for n = 5,
		// and 2125 = 77 + 2048 for n = 38. Entry 0 of the table only pads it so that n is the
		// index.
		EXPECT_EQ(g.d->nexperiments, npoints[n]) << n << " factors";
	}
}

TEST(Design, CentreAxialPointsAndUnitLength)
{
	for (int n = 1; n <= 38; n++) {
		Design g(n);
		const Pronvek_design_tp *d = g.d;
		for (int k = 0; k < n; k++) {
			EXPECT_EQ(d->experiment[0][k], 0.0) << "the centre is exactly zero, n = " << n;
		}
		// One factor is left out because its axial rows come in the opposite order, -1 before 1,
		// as ListedDesigns checks.
		for (int k = 0; k < n && n > 1; k++) {
			for (int j = 0; j < n; j++) {
				EXPECT_EQ(d->experiment[1 + 2 * k][j], j == k ? 1.0 : 0.0) << "+e_k, n = " << n;
				EXPECT_EQ(d->experiment[2 + 2 * k][j], j == k ? -1.0 : 0.0) << "-e_k, n = " << n;
			}
		}
		double corner = 1.0 / sqrt((double) n);
		for (int r = 1; r < d->nexperiments; r++) {
			double ss = 0.0;
			for (int k = 0; k < n; k++) {
				ss += d->experiment[r][k] * d->experiment[r][k];
				// Rows above 2n are corners; axial rows take part only in the length check below.
				if (r > 2 * n) {
					EXPECT_NEAR(fabs(d->experiment[r][k]), corner, 1e-15) << "corner, n = " << n;
				}
			}
			EXPECT_NEAR(ss, 1.0, 4e-15) << "row " << r << ", n = " << n;
		}
	}
}

TEST(Design, ListedDesigns)
{
	{
		SCOPED_TRACE("one factor: 0, -1, 1 and no factorial part");
		Design g(1);
		ASSERT_EQ(g.d->nexperiments, 3);
		EXPECT_EQ(g.d->experiment[0][0], 0.0);
		EXPECT_EQ(g.d->experiment[1][0], -1.0);
		EXPECT_EQ(g.d->experiment[2][0], 1.0);
	}
	{
		SCOPED_TRACE("two factors: the nine points in order");
		const double c = 0.7071067811865475;
		const double expect[9][2] = { { 0, 0 }, { 1, 0 },  { -1, 0 }, { 0, 1 },	  { 0, -1 },
					      { -c, c }, { -c, -c }, { c, c },	 { c, -c } };
		Design g(2);
		ASSERT_EQ(g.d->nexperiments, 9);
		for (int r = 0; r < 9; r++) {
			EXPECT_DOUBLE_EQ(g.d->experiment[r][0], expect[r][0]) << "row " << r;
			EXPECT_DOUBLE_EQ(g.d->experiment[r][1], expect[r][1]) << "row " << r;
		}
	}
	{
		SCOPED_TRACE("five factors: first and last corners, x5 = x1 x2 x3 x4");
		// The fifth sign is the product of the other four: four minus signs give +1, three give
		// -1.
		const std::vector<std::vector<int>> first = {
			{ -1, -1, -1, -1, 1 }, { -1, -1, -1, 1, -1 }, { -1, -1, 1, -1, -1 }, { -1, -1, 1, 1, 1 }
		};
		Design g(5);
		std::vector<std::vector<int>> s = corner_signs(g.d);
		ASSERT_EQ(s.size(), 16u);
		for (size_t r = 0; r < first.size(); r++) {
			EXPECT_EQ(s[r], first[r]) << "corner " << r;
		}
		EXPECT_EQ(s.back(), std::vector<int>(5, 1));
		for (auto &row : s) {
			EXPECT_EQ(row[4], row[0] * row[1] * row[2] * row[3]);
		}
		EXPECT_DOUBLE_EQ(fabs(g.d->experiment[11][0]), 0.4472135954999579);
	}
}

// Main effects and two-factor interactions as columns over the corners, one bit
// per corner (set for -1); a product of columns is the XOR of their bits.
typedef std::vector<uint64_t> column_bits;

// Column of the main effect of i when j is negative, otherwise of the interaction of i and j.
// Corner r goes to bit r % 64 of word r / 64, and unused high bits stay zero, so equal columns
// compare equal as map keys.
column_bits column_of(const std::vector<std::vector<int>> &s, int i, int j)
{
	column_bits c((s.size() + 63) / 64, 0);
	for (size_t r = 0; r < s.size(); r++) {
		int v = s[r][i] * (j >= 0 ? s[r][j] : 1);
		if (v < 0) {
			c[r / 64] |= (uint64_t) 1 << (r % 64);
		}
	}
	return c;
}

TEST(Design, FactorialPartsHaveResolutionFive)
{
	for (int n = 2; n <= 38; n++) {
		Design g(n);
		std::vector<std::vector<int>> s = corner_signs(g.d);
		size_t nrows = s.size();
		// A power of two shares no bit with its predecessor, as in 16 & 15 = 0. Stopping here on
		// failure also ensures that c[0] exists below.
		ASSERT_TRUE(nrows >= 4 && (nrows & (nrows - 1)) == 0) << "a power of two corners, n = " << n;
		std::vector<std::vector<int>> sorted = s;
		std::sort(sorted.begin(), sorted.end());
		EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "distinct corners, n = " << n;

		// Balanced columns are not aliased with the mean; distinct columns up to
		// a sign flip are not aliased with each other.
		std::map<column_bits, int> seen;
		int ncolumns = 0;
		for (int i = 0; i < n; i++) {
			// j = -1 stands for the main effect, and j < i visits each pair once. Five factors
			// give 5 + 10 = 15 columns over 16 corners.
			for (int j = -1; j < i; j++) {
				column_bits c = column_of(s, i, j);
				size_t minus = 0;
				for (uint64_t w : c) {
					minus += (size_t) __builtin_popcountll(w);
				}
				EXPECT_EQ(2 * minus, nrows) << "balanced column (" << i << ", " << j << "), n = " << n;
				// A column and its negation must share one key, so the form with corner 0 positive
				// is stored. The balance count has to come before this flip.
				if (c[0] & 1) {
					for (size_t w = 0; w < c.size(); w++) {
						c[w] = ~c[w];
					}
					// Complementing also sets the bits beyond the last corner; with 16 corners the
					// mask 0xFFFF clears them again. From 64 corners on, the words are full and no
					// mask is needed.
					if (nrows % 64) {
						c.back() &= ((uint64_t) 1 << (nrows % 64)) - 1;
					}
				}
				seen[c]++;
				ncolumns++;
			}
		}
		EXPECT_EQ((int) seen.size(), ncolumns) << "no two effects aliased, n = " << n;
	}
}

TEST(Design, CornerOrderAndNesting)
{
	for (int n = 2; n <= 38; n++) {
		Design g(n);
		std::vector<std::vector<int>> s = corner_signs(g.d);
		for (size_t r = 1; r < s.size(); r++) {
			std::vector<int> a = s[r - 1], b = s[r];
			// The order is lexicographic once the last sign is flipped. For two factors (-1, 1)
			// precedes (-1, -1), which becomes (-1, -1) before (-1, 1).
			a[n - 1] = -a[n - 1];
			b[n - 1] = -b[n - 1];
			EXPECT_TRUE(a < b) << "corner " << r << " in order, n = " << n;
		}
		// 38 is the largest size accepted, so it has no successor to compare with.
		if (n == 38) {
			continue;
		}
		// The corners for n + 1 factors, cut to the first n, are those for n: each
		// once, or twice when factor n + 1 doubles the fraction.
		Design h(n + 1);
		std::vector<std::vector<int>> t = corner_signs(h.d);
		std::map<std::vector<int>, int> count;
		for (auto &row : t) {
			row.pop_back();
			count[row]++;
		}
		// Going from 4 to 5 factors keeps 16 corners, so times is 1; from 5 to 6 they grow from 16
		// to 32, so it is 2.
		int times = (int) (t.size() / s.size());
		EXPECT_TRUE(times == 1 || times == 2) << "n = " << n;
		// Must precede the lookups below, because count[row] inserts a zero entry for a row that
		// is absent.
		EXPECT_EQ(count.size(), s.size()) << "n = " << n;
		for (auto &row : s) {
			EXPECT_EQ(count[row], times) << "n = " << n;
		}
	}
}

TEST(Design, OutOfRangeFactorsAreRefused)
{
	// The values just outside 1 to 38, plus a negative one; a refusal must leave the caller's
	// pointer null.
	for (int n : { 0, 39, -1 }) {
		captured_errors rec;
		Pronvek_design_tp *d = NULL;
		EXPECT_EQ(Pronvek_get_design(&d, n), 9) << n;
		EXPECT_EQ(d, nullptr) << n;
		EXPECT_EQ(rec.last_code(), 9) << n;
		EXPECT_EQ(rec.last_msg(), "Condition `nfactors >= nfac_from && nfactors <= nfac_to' is not TRUE") << n;
	}
	EXPECT_EQ(Pronvek_free_design(NULL), 0);
}

TEST(Design, Print)
{
	Design g(1);
	EXPECT_EQ(captured_stream([&](FILE *fp) { EXPECT_EQ(Pronvek_print_design(fp, g.d), 0); }),
		  "Design has 1 factors and 3 experiments\n\t  0.000\n\t -1.000\n\t  1.000\n");
	// A null design is accepted: it writes nothing and still returns 0.
	EXPECT_EQ(captured_stream([&](FILE *fp) { EXPECT_EQ(Pronvek_print_design(fp, NULL), 0); }), "");
}

} // namespace
