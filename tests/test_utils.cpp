/*
 * Checks the helpers of utils.h family by family: comparators, extreme values, searches, numeric
 * functions, sorts, removal of duplicates, tokens, printing and integer-keyed maps. Many tests are
 * tables: a local struct holds inputs, expected results and a label, and one loop runs the rows
 * and prints the label on a failure. Helpers that edit in place work on local arrays, so a table
 * row stays intact for a second pass. Where error reports matter, a captured_errors object records
 * them, and a last code of -1 means that nothing was reported. The tests themselves share only
 * constants.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "captured-errors.h"
#include "captured-stream.h"
#include "error-handler.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

const double NaN = NAN;
// This is 2^-52, the gap between 1.0 and the next double, so 1 + ulp1 is the smallest double above
// 1 and a tolerance test can step by single units.
const double ulp1 = ldexp(1.0, -52);

} // namespace

TEST(Comparators, ThreeWayOrder)
{
	struct {
		double a, b;
		int dcmp, dcmp_abs;
		const char *label;
	} cases[] = {
		{1.0, 2.0, -1, -1, "smaller"},
		{2.0, 1.0, 1, 1, "larger"},
		{3.0, 3.0, 0, 0, "equal"},
		{-3.0, 2.0, -1, 1, "abs order differs from signed order"},
		{-2.0, 2.0, -1, -1, "equal abs: negative first"},
		{2.0, -2.0, 1, 1, "equal abs: positive last"},
		{NaN, 1.0, 0, 0, "NaN ties"},
		{-0.0, 0.0, 0, 0, "signed zeros tie"},
	};
	for (auto &c : cases) {
		// The comparison is exact, so a comparator has to return -1, 0 or 1 and not just a number
		// of the right sign. For -3 and 2 the signed order gives -1 while the absolute order, 3
		// against 2, gives 1.
		EXPECT_EQ(Pronvek_dcmp(&c.a, &c.b), c.dcmp) << c.label;
		EXPECT_EQ(Pronvek_dcmp_abs(&c.a, &c.b), c.dcmp_abs) << c.label;
	}

	int ia[] = {1, 5, 5, -7, 2147483647};
	// The last pair sets the largest int against the smallest. A comparator that returned a - b
	// would overflow there. The smallest int is written as a difference because 2147483648 does
	// not fit in an int.
	int ib[] = {5, 1, 5, 3, -2147483647 - 1};
	int iexp[] = {-1, 1, 0, -1, 1};
	for (int k = 0; k < 5; k++) {
		EXPECT_EQ(Pronvek_icmp(&ia[k], &ib[k]), iexp[k]) << "no overflow at the int limits, case " << k;
	}
}

TEST(Extremes, SkipNaNAndFirstIndexWins)
{
	struct {
		std::vector<double> x;
		double min;
		int imin;
		double max;
		int imax;
		const char *label;
	} cases[] = {
		{{NaN, 3, 1}, 1, 2, 3, 1, "leading NaN skipped"},
		{{2, NaN, 2}, 2, 0, 2, 0, "ties keep the first index"},
		{{NaN, NaN}, NaN, 0, NaN, 0, "all NaN gives the first element"},
		{{4}, 4, 0, 4, 0, "single element"},
		{{-1, 5, -3, 5, -3}, -3, 2, 5, 1, "repeated extremes"},
		{{1, NaN, -INFINITY, INFINITY}, -INFINITY, 2, INFINITY, 3, "infinities take part"},
	};
	for (auto &c : cases) {
		// No row expects -5, so an index that the first call fails to write shows up as a
		// mismatch.
		int idx = -5;
		double v = Pronvek_min_value(c.x.data(), (int) c.x.size(), &idx);
		// NaN is unequal to itself, so an expected NaN has to go through isnan; EXPECT_EQ would
		// fail even on the right result.
		if (isnan(c.min)) {
			EXPECT_TRUE(isnan(v)) << c.label;
		} else {
			EXPECT_EQ(v, c.min) << c.label;
		}
		EXPECT_EQ(idx, c.imin) << c.label;
		v = Pronvek_max_value(c.x.data(), (int) c.x.size(), &idx);
		if (isnan(c.max)) {
			EXPECT_TRUE(isnan(v)) << c.label;
		} else {
			EXPECT_EQ(v, c.max) << c.label;
		}
		EXPECT_EQ(idx, c.imax) << c.label;
		EXPECT_EQ(isnan(Pronvek_min_value(c.x.data(), (int) c.x.size(), NULL)), isnan(c.min)) << "idx may be NULL";
	}

	// Both extremes occur twice, -2 at 1 and 3 and 9 at 2 and 4, so the expected indexes 1 and 2
	// pin the first occurrence for the int versions too. The calls with length 1 must see only the
	// 4.
	int xi[] = {4, -2, 9, -2, 9};
	int idx = -1;
	EXPECT_EQ(Pronvek_imin_value(xi, 5, &idx), -2);
	EXPECT_EQ(idx, 1);
	EXPECT_EQ(Pronvek_imax_value(xi, 5, &idx), 9);
	EXPECT_EQ(idx, 2);
	EXPECT_EQ(Pronvek_imax_value(xi, 1, &idx), 4);
	EXPECT_EQ(idx, 0);
	EXPECT_EQ(Pronvek_imin_value(xi, 1, NULL), 4);
}

TEST(Extremes, AdjustAndScaleVector)
{
	// The maximum, 3 with the NaN passed over, is subtracted from the elements: -1 - 3 = -4, 3 - 3
	// = 0 and 2 - 3 = -1. The NaN stays NaN.
	double x[] = {-1.0, 3.0, NaN, 2.0};
	EXPECT_EQ(Pronvek_adjust_vector(x, 4), 0);
	EXPECT_EQ(x[0], -4.0);
	EXPECT_EQ(x[1], 0.0);
	EXPECT_TRUE(isnan(x[2]));
	EXPECT_EQ(x[3], -1.0);

	// Division is by the signed maximum 4, which gives 0.25, 1 and -0.5.
	double y[] = {1.0, 4.0, -2.0};
	EXPECT_EQ(Pronvek_scale_vector(y, 3), 0);
	EXPECT_DOUBLE_EQ(y[0], 0.25);
	EXPECT_DOUBLE_EQ(y[1], 1.0);
	EXPECT_DOUBLE_EQ(y[2], -0.5);

	// Dividing by this maximum of 0 would turn the elements into NaN and minus infinity.
	double z[] = {0.0, -1.0};
	EXPECT_EQ(Pronvek_scale_vector(z, 2), 0);
	EXPECT_EQ(z[1], -1.0) << "a zero maximum leaves the array alone";

	// A NULL array or a zero length counts as nothing to do and returns 0, not an error code.
	EXPECT_EQ(Pronvek_adjust_vector(NULL, 3), 0);
	EXPECT_EQ(Pronvek_adjust_vector(z, 0), 0);
	EXPECT_EQ(Pronvek_scale_vector(NULL, 3), 0);
}

TEST(Searches, WhichFindNonzeroRindex)
{
	// The two probes bracket the tolerance around 1: a distance of one unit in the last place
	// matches, eight units do not. A length of 0 or below behaves as an empty array and gives -1.
	double a[] = {5, 1};
	EXPECT_EQ(Pronvek_which(1 + ulp1, a, 2), 1) << "equal within the relative tolerance";
	EXPECT_EQ(Pronvek_which(1 + 8 * ulp1, a, 2), -1) << "beyond the tolerance";
	EXPECT_EQ(Pronvek_which(3, a, 2), -1);
	EXPECT_EQ(Pronvek_which(5, a, 0), -1);
	EXPECT_EQ(Pronvek_which(5, a, -1), -1);
	double dup[] = {0, 2, 2};
	EXPECT_EQ(Pronvek_which(2, dup, 3), 1) << "the first match";

	// The nonzero elements sit at 2 and 4. A direction of 1 or 0 finds the first of them, and -1
	// finds the last.
	double b[] = {0, 0, 7, 0, 8, 0};
	EXPECT_EQ(Pronvek_find_nonzero(b, 6, 1), 2);
	EXPECT_EQ(Pronvek_find_nonzero(b, 6, 0), 2);
	EXPECT_EQ(Pronvek_find_nonzero(b, 6, -1), 4);
	// Negative zero compares equal to 0, so it does not count as nonzero from either end.
	double zeros[] = {0, -0.0, 0};
	EXPECT_EQ(Pronvek_find_nonzero(zeros, 3, 1), -1);
	EXPECT_EQ(Pronvek_find_nonzero(zeros, 3, -1), -1);
	double nan_end[] = {0, NaN};
	EXPECT_EQ(Pronvek_find_nonzero(nan_end, 2, 1), 1) << "NaN is not 0";
	EXPECT_EQ(Pronvek_find_nonzero(b, 0, 1), -1);

	// The result points into s itself, so the checks compare addresses: the last '/' of the two is
	// at offset 3, and the terminator is at offset 5.
	const char *s = "a/b/c";
	EXPECT_EQ(Pronvek_rindex(s, '/'), s + 3);
	EXPECT_EQ(Pronvek_rindex(s, 'a'), s);
	EXPECT_EQ(Pronvek_rindex(s, 'x'), (char *) NULL);
	EXPECT_EQ(Pronvek_rindex(s, 0), s + 5) << "0 finds the terminator";
}

TEST(Numbers, EpsLogApbexSignedPow)
{
	// The expected values follow 2^(-52 x): x = 2 gives 2^-104, x = 0.5 gives 2^-26 and x = 0
	// gives 1. A fixed spacing at x would not pass.
	EXPECT_EQ(Pronvek_eps(1.0), ldexp(1.0, -52));
	EXPECT_EQ(Pronvek_eps(2.0), ldexp(1.0, -104));
	EXPECT_EQ(Pronvek_eps(0.5), ldexp(1.0, -26));
	EXPECT_EQ(Pronvek_eps(0.0), 1.0);
	EXPECT_EQ(Pronvek_eps(1.0), ldexp(1.0, -52)) << "later calls reuse the kept value";

	// The function under test computes log(a + exp(b)). With a = 1 and b = 800, exp(b) is beyond
	// the range of a double, so the direct formula would give infinity; the true value differs
	// from 800 by about exp(-800), far below rounding. Two rows use long double for the reference,
	// to keep its own rounding small.
	struct {
		double a, b, expected;
		const char *label;
	} cases[] = {
		{0.0, 5.0, 5.0, "a = 0 gives b"},
		{2.0, log(2.0), log(4.0), "log 4"},
		{1.0, 0.0, log(2.0), "equal terms"},
		{3.0, -2.0, (double) logl(3.0L + expl(-2.0L)), "a dominant"},
		{0.5, 4.0, (double) logl(0.5L + expl(4.0L)), "exp(b) dominant"},
		{1.0, 800.0, 800.0, "exp(b) overflows double"},
		{1e300, -1e300, log(1e300), "exp(b) underflows"},
	};
	for (auto &c : cases) {
		EXPECT_NEAR(Pronvek_log_apbex(c.a, c.b), c.expected, 1e-14 * fabs(c.expected) + 1e-15) << c.label;
	}

	// The power is taken of the absolute value and the sign put back: -8 gives -2 for the cube
	// root, where pow would return NaN, and -3 squared gives -9, not 9.
	EXPECT_NEAR(Pronvek_signed_pow(-8.0, 1.0 / 3.0), -2.0, 1e-15);
	EXPECT_NEAR(Pronvek_signed_pow(8.0, 1.0 / 3.0), 2.0, 1e-15);
	EXPECT_DOUBLE_EQ(Pronvek_signed_pow(-3.0, 2.0), -9.0);
	EXPECT_EQ(Pronvek_signed_pow(0.0, -1.0), 0.0) << "0 even for negative powers";
	EXPECT_EQ(Pronvek_signed_pow(-0.0, 0.5), 0.0);
}

TEST(Numbers, QuadraticRoots)
{
	// Rows that return an error expect this value in both outputs, which shows that a refused
	// equation writes neither root.
	const double untouched = -123.0;
	struct {
		double a, b, c;
		int rc;
		double r1, r2;
		const char *label;
	} cases[] = {
		{1, -3, 2, 0, 2, 1, "two roots, larger first for a > 0"},
		{-1, 3, -2, 0, 1, 2, "a < 0 reverses the order"},
		{0, 2, -4, 0, 2, 2, "linear: -c/b twice"},
		{1, -2, 1, 0, 1, 1, "double root"},
		{1, 0, 1, Pronvek_ERR_MISC, untouched, untouched, "negative discriminant"},
		{0, 0, 3, Pronvek_ERR_ARG, untouched, untouched, "no equation in x: a = b = 0"},
		{0, 0, 0, Pronvek_ERR_ARG, untouched, untouched, "0 = 0"},
	};
	for (auto &c : cases) {
		double r1 = untouched, r2 = untouched;
		// A new recorder for each row keeps reports apart. Failures here come back only as the
		// return code, so even the error rows expect -1 from the recorder.
		captured_errors rec;
		EXPECT_EQ(Pronvek_2order_poleq(&r1, &r2, c.a, c.b, c.c), c.rc) << c.label;
		EXPECT_EQ(rec.last_code(), -1) << "no report: " << c.label;
		EXPECT_DOUBLE_EQ(r1, c.r1) << c.label;
		EXPECT_DOUBLE_EQ(r2, c.r2) << c.label;
		EXPECT_TRUE(isfinite(r1) && isfinite(r2)) << c.label;
	}

	// The equation 2x^2 - 8 = 0 has the roots 2 and -2, and the larger comes first for a > 0, so
	// the second output is -2.
	double r2 = 0;
	EXPECT_EQ(Pronvek_2order_poleq(NULL, &r2, 2, 0, -8), 0) << "either out-pointer may be NULL";
	EXPECT_DOUBLE_EQ(r2, -2.0);
	EXPECT_EQ(Pronvek_2order_poleq(NULL, NULL, 2, 0, -8), 0);
}

TEST(Qsorts, CompanionArraysFollowTheKeys)
{
	struct triple {
		char tag[3];
	};
	std::mt19937 gen(7);
	for (int n : {1, 2, 17, 500}) {
		// Distinct keys, so the sorted permutation is unique.
		std::vector<double> x(n);
		for (int i = 0; i < n; i++) {
			// Keys i and i + 2m could tie only if 307 m were a multiple of the prime 1009, and m
			// stays below 250 here; an odd distance leaves a half that no integer difference can
			// match. Changing these constants or the largest n needs a new check of that.
			x[i] = (double) (i * 7919 % 1009) - 0.5 * i;
		}
		std::shuffle(x.begin(), x.end(), gen);
		std::vector<int> y(n);
		std::vector<triple> z(n);
		for (int i = 0; i < n; i++) {
			y[i] = i;
			// The index is split over two chars so that it fits even when char is signed: 300
			// becomes 46 and 2, since 300 = 2 * 127 + 46. The constant third byte shows whether
			// whole 3-byte records move.
			z[i] = triple{{(char) (i % 127), (char) (i / 127), 'z'}};
		}
		// The sort overwrites x, so the reference permutation needs the keys as they were.
		std::vector<double> x0 = x;
		std::vector<int> perm(n);
		std::iota(perm.begin(), perm.end(), 0);
		// After this, perm[i] is the original index of the i-th smallest key. Since y[i] started
		// as i, the sorted y must equal perm.
		std::sort(perm.begin(), perm.end(), [&](int a, int b) { return x0[a] < x0[b]; });

		// x of 8 bytes with companions of 4 and 3 bytes: records not a multiple of 8.
		EXPECT_EQ(Pronvek_qsorts(x.data(), n, sizeof(double), y.data(), sizeof(int), z.data(), sizeof(triple),
					 Pronvek_dcmp),
			  0);
		for (int i = 0; i < n; i++) {
			// Fatal checks stop at the first wrong position instead of printing up to 500 rows of
			// failures.
			ASSERT_EQ(x[i], x0[perm[i]]) << "n " << n << " i " << i;
			ASSERT_EQ(y[i], perm[i]);
			ASSERT_EQ(z[i].tag[0], (char) (perm[i] % 127));
			ASSERT_EQ(z[i].tag[1], (char) (perm[i] / 127));
			ASSERT_EQ(z[i].tag[2], 'z');
		}
	}

	// Keys only, and keys with one companion.
	int k[] = {3, -1, 2};
	double w[] = {30, -10, 20};
	// A companion that is not wanted is passed as NULL with size 0.
	EXPECT_EQ(Pronvek_qsorts(k, 3, sizeof(int), NULL, 0, NULL, 0, Pronvek_icmp), 0);
	EXPECT_EQ(k[0], -1);
	EXPECT_EQ(k[2], 3);
	int k2[] = {3, -1, 2};
	EXPECT_EQ(Pronvek_qsorts(k2, 3, sizeof(int), w, sizeof(double), NULL, 0, Pronvek_icmp), 0);
	EXPECT_EQ(w[0], -10);
	EXPECT_EQ(w[1], 20);
	EXPECT_EQ(w[2], 30);

	// Sorting by absolute value.
	double v[] = {-3, 1, -1, 2};
	int tags[] = {0, 1, 2, 3};
	EXPECT_EQ(Pronvek_qsorts(v, 4, sizeof(double), tags, sizeof(int), NULL, 0, Pronvek_dcmp_abs), 0);
	// The keys end as -1, 1, 2, -3: the tie between 1 and -1 goes to the negative one, so its tag
	// 2 comes before tag 1.
	int want[] = {2, 1, 3, 0};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(tags[i], want[i]);
	}
}

TEST(Qsorts, ArgumentErrors)
{
	int x[] = {2, 1};
	int z[] = {20, 10};
	{
		captured_errors rec;
		// A second companion without a first one is refused. The checks below show that the keys
		// and z keep their order after the refusal.
		EXPECT_EQ(Pronvek_qsorts(x, 2, sizeof(int), NULL, 0, z, sizeof(int), Pronvek_icmp), Pronvek_ERR_ARG);
		EXPECT_EQ(rec.last_code(), Pronvek_ERR_ARG);
		EXPECT_EQ(rec.last_msg(), "Condition `y' is not TRUE");
	}
	EXPECT_EQ(x[0], 2);
	EXPECT_EQ(z[0], 20);

	captured_errors rec;
	EXPECT_EQ(Pronvek_qsorts(NULL, 0, sizeof(int), NULL, 0, NULL, 0, Pronvek_icmp), 0) << "n = 0 returns at once";
	EXPECT_EQ(rec.last_code(), -1);
}

TEST(Unique, CollapseRuns)
{
	// In the row {0, 0.4, 0.8, 1.2} with bound 0.5, the run from 0 takes 0.4 but not 0.8, and the
	// run from 0.8 takes 1.2, leaving 0.4 and 1.2. Comparing neighbours instead would merge the
	// whole row. The companion column is 10 plus the original index of the kept element.
	struct {
		bool relative;
		std::vector<double> x;
		double eps;
		std::vector<double> expected;
		std::vector<double> companion;
		const char *label;
	} cases[] = {
		{true, {1, 1 + ulp1, 2}, 2.220446049250313e-16, {1 + ulp1, 2}, {11, 12}, "run keeps its last element"},
		{true, {1, 2, 3}, 2.220446049250313e-16, {1, 2, 3}, {10, 11, 12}, "nothing to collapse"},
		{true, {100, 100.5, 101, 102.5}, 0.01, {101, 102.5}, {12, 13}, "relative tolerance"},
		{true, {5, 5, 5}, 2.220446049250313e-16, {5}, {12}, "one run"},
		{false, {0, 0.4, 0.8, 1.2}, 0.5, {0.4, 1.2}, {11, 13}, "run compared with its first element"},
		{false, {0, 0.5, 1.0}, 0.5, {0.5, 1.0}, {11, 12}, "additive bound is inclusive"},
		{false, {-1, 3}, 0.5, {-1, 3}, {10, 11}, "apart"},
		{false, {7}, 0.5, {7}, {10}, "single element"},
	};
	for (auto &c : cases) {
		// Both variants run on the same row: without a companion first, then with one. They must
		// agree on the length and the values.
		for (int with_y = 0; with_y < 2; with_y++) {
			std::vector<double> x = c.x, y(c.x.size());
			for (size_t i = 0; i < y.size(); i++) {
				y[i] = 10.0 + i;
			}
			int n = (int) x.size();
			double *py = (with_y ? y.data() : NULL);
			if (c.relative) {
				EXPECT_EQ(with_y ? Pronvek_unique_relative2(&n, x.data(), py, c.eps)
						 : Pronvek_unique_relative(&n, x.data(), c.eps),
					  0);
			} else {
				EXPECT_EQ(with_y ? Pronvek_unique_additive2(&n, x.data(), py, c.eps)
						 : Pronvek_unique_additive(&n, x.data(), c.eps),
					  0);
			}
			// This check is fatal because the loop below indexes the expected vectors up to n.
			ASSERT_EQ(n, (int) c.expected.size()) << c.label;
			for (int i = 0; i < n; i++) {
				EXPECT_EQ(x[i], c.expected[i]) << c.label << " i " << i;
				if (with_y) {
					EXPECT_EQ(y[i], c.companion[i]) << c.label << " i " << i;
				}
			}
		}
	}

	// n carries the length in and out; an empty input stays empty.
	int n = 0;
	double x[1] = {3};
	EXPECT_EQ(Pronvek_unique_relative(&n, x, 1e-10), 0);
	EXPECT_EQ(n, 0);
	n = 1;
	EXPECT_EQ(Pronvek_unique_additive2(&n, x, NULL, 0.1), 0) << "NULL companion";
	EXPECT_EQ(n, 1);
}

TEST(Unique, IntegerUniques)
{
	struct {
		std::vector<int> x;
		std::vector<int> expected;
		const char *label;
	} cases[] = {
		{{3, 0, -1, 3, 0}, {-1, 3}, "zeros dropped, sorted"},
		{{0, 0}, {}, "only zeros"},
		{{5}, {5}, "single"},
		{{-4, -4, -4, 9, 2, 9, -4}, {-4, 2, 9}, "repeats"},
	};
	for (auto &c : cases) {
		int nu = -1, *u = NULL;
		EXPECT_EQ(Pronvek_iuniques(&nu, &u, c.x.data(), (int) c.x.size()), 0);
		ASSERT_EQ(nu, (int) c.expected.size()) << c.label;
		// The array belongs to the caller, who releases it with Free, even when zeros were the
		// only input and the count is 0.
		ASSERT_NE(u, (int *) NULL) << "an array even when empty: " << c.label;
		for (int i = 0; i < nu; i++) {
			EXPECT_EQ(u[i], c.expected[i]) << c.label;
		}
		Free(u);

		nu = -1;
		EXPECT_EQ(Pronvek_iuniques(&nu, NULL, c.x.data(), (int) c.x.size()), 0);
		EXPECT_EQ(nu, (int) c.expected.size()) << "count without the array: " << c.label;
	}

	int x[] = {1, 2};
	// u starts at a real address so that the reset to NULL is visible. A zero length or NULL input
	// leaves no array to free, unlike an input of zeros only.
	int nu = -1, *u = x;
	EXPECT_EQ(Pronvek_iuniques(&nu, &u, x, 0), 0);
	EXPECT_EQ(nu, 0);
	EXPECT_EQ(u, (int *) NULL);
	u = x;
	EXPECT_EQ(Pronvek_iuniques(&nu, &u, NULL, 3), 0);
	EXPECT_EQ(nu, 0);
	EXPECT_EQ(u, (int *) NULL);
}

TEST(Strtok, ReentrantTokens)
{
	// The text has to be a writable array, because the tokenizer ends tokens by writing a
	// terminator over the delimiter.
	char s[] = " ,ab,, c d,";
	char *save = NULL;
	std::vector<std::string> tokens;
	// The first call names the string; later calls pass NULL and resume from save.
	for (char *t = Pronvek_strtok_r(s, " ,", &save); t; t = Pronvek_strtok_r(NULL, " ,", &save)) {
		tokens.push_back(t);
	}
	ASSERT_EQ(tokens.size(), 3u);
	EXPECT_EQ(tokens[0], "ab");
	EXPECT_EQ(tokens[1], "c");
	EXPECT_EQ(tokens[2], "d");

	// A token running to the end leaves *save at the terminator.
	char e[] = "x y";
	save = NULL;
	EXPECT_STREQ(Pronvek_strtok_r(e, " ", &save), "x");
	EXPECT_EQ(save, e + 2);
	EXPECT_STREQ(Pronvek_strtok_r(NULL, " ", &save), "y");
	EXPECT_EQ(save, e + 3);
	EXPECT_EQ(Pronvek_strtok_r(NULL, " ", &save), (char *) NULL);
	EXPECT_EQ(save, e + 3);

	char d[] = " ,, ";
	// save is preset to a place inside d, so moving it to the end of the string would be noticed.
	char *mark = d + 1;
	save = mark;
	EXPECT_EQ(Pronvek_strtok_r(d, " ,", &save), (char *) NULL) << "delimiters only";
	EXPECT_EQ(save, mark) << "*save unchanged when the string ends first";

	save = NULL;
	EXPECT_EQ(Pronvek_strtok_r(NULL, " ", &save), (char *) NULL) << "both NULL";
}

TEST(Output, ArraysAndMatrices)
{
	double x[] = {1.5, -2.0};
	EXPECT_EQ(captured_stream([&](FILE *fp) { Pronvek_print_darray(fp, x, 2, "xs"); }),
		  "Double array with length 2 [xs]\n\telement 0 = 1.5000000000\n\telement 1 = -2.0000000000\n");
	int k[] = {7};
	EXPECT_EQ(captured_stream([&](FILE *fp) { Pronvek_print_iarray(fp, k, 1, NULL); }),
		  "Integer array with length 1 [no description given]\n\telement 0 = 7\n");

	gsl_matrix *M = gsl_matrix_alloc(2, 3);
	for (int i = 0; i < 2; i++) {
		for (int j = 0; j < 3; j++) {
			// The tens digit tells the row and the unit the column, so swapped indexes would show
			// in the text. Halves are exact in binary.
			gsl_matrix_set(M, i, j, 10 * i + j + 0.5);
		}
	}
	EXPECT_EQ(captured_stream([&](FILE *fp) { Pronvek_gsl_matrix_fprintf(fp, M, NULL); }),
		  " 0.5 1.5 2.5\n 10.5 11.5 12.5\n");
	// With no decimals, printf rounds these exact halves to the even neighbour: 0.5 gives 0, while
	// 1.5 and 2.5 both give 2.
	EXPECT_EQ(captured_stream([&](FILE *fp) { Pronvek_gsl_matrix_fprintf(fp, M, "[%.0f]"); }), "[0][2][2]\n[10][12][12]\n");
	gsl_matrix_free(M);
}

TEST(Misc, IsIntAndFpe)
{
	// Leading digits are enough for success, as in 42abc. On failure the output keeps its value,
	// which the preset 99 shows for x1.
	int v = -1;
	EXPECT_EQ(Pronvek_is_int("42abc", &v), 1);
	EXPECT_EQ(v, 42);
	EXPECT_EQ(Pronvek_is_int("  -7", &v), 1);
	EXPECT_EQ(v, -7);
	v = 99;
	EXPECT_EQ(Pronvek_is_int("x1", &v), 0);
	EXPECT_EQ(v, 99);
	EXPECT_EQ(Pronvek_is_int("5", NULL), 1);
	EXPECT_EQ(Pronvek_is_int(NULL, &v), 0);
	EXPECT_EQ(Pronvek_is_int("", &v), 0);
	EXPECT_EQ(Pronvek_fpe(), 0);
}

TEST(Maps, CountAndDuplicate)
{
	// A map with entries removed again (deleted slots must not count).
	map_ii mi;
	map_ii_init(&mi);
	std::vector<std::pair<int, int>> want;
	for (int k = -50; k < 250; k++) {
		map_ii_set(&mi, k, 3 * k + 1);
	}
	// Of the 300 keys from -50 to 249, the 100 multiples of 3 go, from -48 to 249, and 200 stay.
	for (int k = -50; k < 250; k++) {
		if (k % 3 == 0) {
			map_ii_remove(&mi, k);
		} else {
			want.push_back({k, 3 * k + 1});
		}
	}
	mi.defaultvalue = 8;
	EXPECT_EQ(Pronvek_nelm_map_ii(&mi), (int) want.size());
	// The size is the struct plus 4 bytes for each live entry, here 800, so it does not measure
	// the allocated table.
	EXPECT_EQ(Pronvek_sizeof_map_ii(&mi), sizeof(map_ii) + 4 * want.size());

	map_ii *ci = Pronvek_duplicate_map_ii(&mi);
	ASSERT_NE(ci, (map_ii *) NULL);
	EXPECT_EQ(Pronvek_nelm_map_ii(ci), (int) want.size());
	for (auto &kv : want) {
		int *p = map_ii_ptr(ci, kv.first);
		ASSERT_NE(p, (int *) NULL) << kv.first;
		EXPECT_EQ(*p, kv.second);
	}
	EXPECT_EQ(map_ii_ptr(ci, 0), (int *) NULL) << "removed keys stay absent";
	EXPECT_EQ(ci->defaultvalue, 8);
	EXPECT_EQ(ci->alwaysdefault, 0);
	map_ii_set(ci, 1000, 1);
	EXPECT_EQ(map_ii_ptr(&mi, 1000), (int *) NULL) << "the copy has its own slots";
	// The copy takes two steps to release: first its slots, then the struct itself. The map
	// declared in this function needs only the first.
	map_ii_free(ci);
	Free(ci);
	map_ii_free(&mi);

	// Under alwaysdefault the walk skips entries equal to the default, so
	// neither the count nor the copy sees them.
	map_id md;
	map_id_init_hint(&md, 4);
	map_id_set_s(&md, 1, 0.5);
	map_id_set_s(&md, 2, -1.0);
	map_id_set_s(&md, 3, 2.5);
	// Changing the default after the entries were set makes the stored -1.0 under key 2 equal to
	// it, so 2 of the 3 entries count.
	md.defaultvalue = -1.0;
	md.alwaysdefault = 1;
	EXPECT_EQ(Pronvek_nelm_map_id(&md), 2);
	EXPECT_EQ(Pronvek_sizeof_map_id(&md), sizeof(map_id) + 8 * 2);
	map_id *cd = Pronvek_duplicate_map_id(&md);
	EXPECT_EQ(Pronvek_nelm_map_id(cd), 2);
	EXPECT_EQ(cd->used, 2) << "the default-valued entry is not copied";
	EXPECT_EQ(cd->alwaysdefault, 1);
	EXPECT_EQ(cd->defaultvalue, -1.0);
	EXPECT_EQ(map_id_value(cd, 3), 2.5);
	// Key 2 has no entry in the copy, yet the lookup still gives -1.0 through the default, just as
	// for key 77, which was not set.
	EXPECT_EQ(map_id_value(cd, 2), -1.0);
	EXPECT_EQ(map_id_value(cd, 77), -1.0);
	map_id_free(cd);
	Free(cd);
	map_id_free(&md);

	map_ii empty;
	map_ii_init(&empty);
	EXPECT_EQ(Pronvek_nelm_map_ii(&empty), 0);
	map_ii *ce = Pronvek_duplicate_map_ii(&empty);
	EXPECT_EQ(Pronvek_nelm_map_ii(ce), 0);
	map_ii_free(ce);
	Free(ce);
	map_ii_free(&empty);

	EXPECT_EQ(Pronvek_duplicate_map_ii(NULL), (map_ii *) NULL);
	EXPECT_EQ(Pronvek_duplicate_map_id(NULL), (map_id *) NULL);
	EXPECT_EQ(Pronvek_sizeof_map_ii(NULL), 0u);
	EXPECT_EQ(Pronvek_sizeof_map_id(NULL), 0u);
}
