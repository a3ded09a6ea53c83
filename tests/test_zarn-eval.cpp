// User-defined priors: expression values against closed forms (the defined
// functions, the operator, the constant, variables and the separators),
// concurrent evaluation, the parser's error report and the infinity stop; the
// table prior against an independent natural cubic spline, its input forms
// and its refusals.
#include <math.h>
#include <omp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravlon_fixtures.h"
#include "natural-spline.h"
#include "zarn-eval.h"

namespace {

// A rel of 0 asks for the exact value.
struct expr_case {
	const char *text;
	double x, expected, rel;
};

// Expected values from closed forms; rel is the relative tolerance.
const expr_case expressions[] = {
	{ "EXPRESSION:log(x)", 2.5, 0.91629073187415511, 1e-15 },
	{ "expression:ln(x)", 2.5, 0.91629073187415511, 1e-15 },
	{ "Expression:log10(100)", 2.5, 2.0, 1e-15 },
	{ "EXPRESSION:pow(x;2)", 2.5, 6.25, 1e-15 },
	{ "EXPRESSION:!0", 2.5, 1.0, 0.0 },
	{ "EXPRESSION:!2", 2.5, 0.0, 0.0 },
	{ "EXPRESSION:return(3)", 2.5, 3.0, 0.0 },
	{ "EXPRESSION:gamma(-0.5)", 2.5, 3.5449077018110320, 1e-13 },      // |Gamma(-1/2)| = 2 sqrt(pi)
	{ "EXPRESSION:lgamma(-0.5)", 2.5, 1.2655121234846454, 1e-13 },     // log(2 sqrt(pi))
	{ "EXPRESSION:digamma(1)", 2.5, -0.57721566490153286, 1e-13 },     // minus Euler's constant
	{ "EXPRESSION:trigamma(1)", 2.5, 1.6449340668482264, 1e-13 },      // pi^2/6
	{ "EXPRESSION:a-b", 2.5, 0.0, 0.0 },
	{ "EXPRESSION:pi", 2.5, 3.141592653589793, 0.0 },
	{ "EXPRESSION: theta + 2*x", 2.5, 7.5, 1e-15 },
	{ "EXPRESSION:-0.5*x^2 - log(sqrt(2*pi))", -1.0, -1.4189385332046727, 1e-15 },
	{ "EXPRESSION:a = x; 2*a", 2.5, 5.0, 1e-15 },
	{ "EXPRESSION:1;2;x", 4.0, 4.0, 0.0 },
	// 20 variables: the table grows past its first 16 slots
	{ "EXPRESSION:v1+v2+v3+v4+v5+v6+v7+v8+v9+v10+v11+v12+v13+v14+v15+v16+v17+v18+v19+v20", 0.5, 10.0, 1e-15 },
};

void expect_value(const expr_case &c, double got)
{
	// The tolerance scales with the expected value, so a case that expects 0, such as a-b, must be
	// met exactly whatever its rel.
	double tol = c.rel * fabs(c.expected);
	EXPECT_NEAR(got, c.expected, tol) << c.text << " at " << c.x;
}

TEST(EvalExpression, ClosedForms)
{
	// Names that are neither defined nor assigned take the value of x. At 2.5, theta + 2*x is
	// therefore 7.5 and a-b is 0, and at 0.5 the twenty variables add up to 10.
	for (auto &c : expressions) {
		// The evaluator takes a pointer to the argument, so it gets a copy, which is then checked
		// for changes.
		double x = c.x;
		expect_value(c, zarn_eval(c.text, &x));
		EXPECT_EQ(x, c.x) << "the argument stays: " << c.text;
	}
	double x = 2.5;
	// This entry point takes the bare expression, without the prefix that zarn_eval() needs.
	EXPECT_EQ(zarn_eval_expression("x*x", &x), 6.25);
}

TEST(EvalExpression, ConcurrentThreadsGetTheOneThreadValues)
{
	int n = (int) (sizeof(expressions) / sizeof(expressions[0]));
	std::vector<double> one(n);
	for (int i = 0; i < n; i++) {
		double x = expressions[i].x;
		one[i] = zarn_eval(expressions[i].text, &x);
	}
	// One slot for each thread, round and expression. The NaN fill equals nothing, so a slot that
	// is never written, as when fewer than 8 threads run, fails the comparison below.
	std::vector<double> got(8 * 25 * (size_t) n, NAN);
#pragma omp parallel num_threads(8)
	{
		int t = omp_get_thread_num();
		for (int r = 0; r < 25; r++) {
			for (int k = 0; k < n; k++) {
				// The shift by 3 for each thread makes different expressions run at the same time:
				// thread 2 begins at expression 6.
				int i = (k + t * 3) % n;	       // each thread starts elsewhere
				double x = expressions[i].x;
				// No two threads share a slot. With n = 18, thread 1 in round 2 writes expression
				// 4 to (25 + 2) * 18 + 4 = 490, and 490 % 18 gives back 4, which is how the check
				// below finds the reference value.
				got[((size_t) t * 25 + r) * n + i] = zarn_eval(expressions[i].text, &x);
			}
		}
	}
	for (size_t j = 0; j < got.size(); j++) {
		// Equality is exact: each thread runs the same arithmetic as the single-thread pass, so
		// any difference points to shared state.
		EXPECT_EQ(got[j], one[j % n]) << expressions[j % n].text;
	}
}

TEST(EvalExpressionDeath, Stops)
{
	// In this style the child process starts the test binary afresh instead of only forking. That
	// matters here because OpenMP threads from an earlier test may still exist, and a fork does
	// not carry them over.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	double x = 2.5;
	EXPECT_EXIT(zarn_eval("EXPRESSION:log(0)", &x), testing::ExitedWithCode(1),
		    "Expression\\[log\\(0\\)\\] evaluate to INF or NAN \\[-inf\\] for x=2.5\n");
	// The sign printed for a NaN depends on the platform, so the pattern takes both forms.
	EXPECT_EXIT(zarn_eval("EXPRESSION:sqrt(-x)", &x), testing::ExitedWithCode(1),
		    "Expression\\[sqrt\\(-x\\)\\] evaluate to INF or NAN \\[-?nan\\] for x=2.5");
	// A missing operand, an unknown function and a known function with too few arguments.
	const char *syntax[] = { "EXPRESSION:1+", "EXPRESSION:nosuchfunction(1;2)", "EXPRESSION:pow(x)" };
	for (const char *text : syntax) {
		// The pattern is anchored at both ends, so the report must be all that reaches stderr.
		// Message, token and numbers are left open, and the position may be negative.
		EXPECT_EXIT(zarn_eval(text, &x), testing::ExitedWithCode(1),
			    "^\n\n\nEval: Error while parsing expression:\n----------\nMessage   :  \"[^\n]*\"\n"
			    "Token     :    \"[^\n]*\"\nPosition  : -?[0-9]+\nError Code:     [0-9]+\n$")
			<< text;
	}
	// An unknown prefix ends in a failed assertion, which aborts rather than exiting with status
	// 1, hence EXPECT_DEATH.
	EXPECT_DEATH(zarn_eval("GAUSSIAN:1", &x), "Assertion `0 == 1' failed");
}

// ---------------------------------------------------------------------------
// Table prior

const std::vector<double> TX = { -3.0, -1.9, -1.0, -0.2, 0.5, 1.4, 2.0, 3.5 };

double log_density(double t)
{
	// The log density of a standard normal, where 0.9189... is log(2 pi)/2, plus a sine term that
	// keeps the curve from being a plain parabola.
	return -0.5 * t * t - 0.9189385332046727 + 0.1 * sin(3.0 * t);
}

// A dense two-column table file of the rows in the given order.
std::string table_file(const std::string &name, const std::vector<double> &x, const std::vector<double> &y)
{
	// The values are laid out by column: the whole x column first, then y.
	std::vector<double> values(x);
	values.insert(values.end(), y.begin(), y.end());
	return dravlon::write_file(dravlon::temp_path(name), dravlon::dense((int) x.size(), 2, values, false, false));
}

double table_at(const std::string &prefix, const std::string &path, double x)
{
	// The string must be a named variable, because zarn_eval() gets a pointer into it. x is a
	// parameter by value, so its address can be passed without touching the caller's number.
	std::string text = prefix + path;
	return zarn_eval(text.c_str(), &x);
}

TEST(EvalTable, SplineThroughTheSortedRows)
{
	std::vector<double> ty;
	for (double t : TX) {
		ty.push_back(log_density(t));
	}
	natural_spline ref(TX, ty);
	// Slopes at the two end points, needed for the checks outside the table.
	long double lo = ref.slope(TX.front()), hi = ref.slope(TX.back());

	std::vector<int> p(TX.size());
	for (size_t k = 0; k < p.size(); k++) {
		p[k] = (int) k;
	}
	std::mt19937 rng(11);
	// The row numbers are shuffled rather than the values, so the same permutation serves x and y
	// and each pair stays together.
	std::shuffle(p.begin(), p.end(), rng);
	std::vector<double> sx, sy, dx(TX.rbegin(), TX.rend()), dy(ty.rbegin(), ty.rend());
	for (int k : p) {
		sx.push_back(TX[k]);
		sy.push_back(ty[k]);
	}
	struct {
		const char *label, *prefix;
		std::string path;
	} files[] = {
		{ "shuffled", "TABLE:", table_file("shuffled", sx, sy) },
		{ "descending", "table:", table_file("descending", dx, dy) },
		{ "blanks and tabs before the name", "TABLE: \t  ", table_file("blanks", sx, sy) },
	};
	for (auto &f : files) {
		// The step 0.25 is exact in binary, so t reaches 3.5 without rounding error and both end
		// points are among the 27 tested.
		for (double t = -3.0; t <= 3.5; t += 0.25) {
			EXPECT_NEAR(table_at(f.prefix, f.path, t), (double) ref.value(t), 1e-12) << f.label << " at " << t;
		}
		// Outside the table the prior goes on as a straight line with the end slope: 2 below the
		// first point it is ty.front() - 2 * lo. The tolerance grows with the distance, since an
		// error in the slope is multiplied by d.
		for (double d : { 0.1, 2.0, 40.0 }) {
			EXPECT_NEAR(table_at(f.prefix, f.path, -3.0 - d), (double) (ty.front() - d * lo), 1e-11 * (1 + d)) << f.label;
			EXPECT_NEAR(table_at(f.prefix, f.path, 3.5 + d), (double) (ty.back() + d * hi), 1e-11 * (1 + d)) << f.label;
		}
	}
}

TEST(EvalTable, CollapsedAndTwoPointTables)
{
	// 1.0 and 1.000003 are one point, the row at 1.000003 kept
	std::string f = table_file("collapse", { 2.0, 1.000003, 1.0, 3.0, 4.0 }, { 4.0, 7.0, 5.0, 9.0, 16.0 });
	// The reference leaves out the row at 1.0. Had the table kept its value 5 instead of 7, the
	// first check would fail at once.
	natural_spline ref({ 1.000003, 2.0, 3.0, 4.0 }, { 7.0, 4.0, 9.0, 16.0 });
	for (double t : { 1.000003, 1.5, 2.5, 3.9 }) {
		EXPECT_NEAR(table_at("TABLE:", f, t), (double) ref.value(t), 1e-12) << t;
	}

	// 4 rows on 2 distinct abscissae: linear; the collapse keeps one row of each pair
	f = table_file("two", { 0.0, 0.0, 2.0, 2.0 }, { 1.0, 1.0, 5.0, 5.0 });
	// The line through (0, 1) and (2, 5) has slope 2. The points -1 and 3 lie outside the table
	// and must follow the same line, giving -1 and 7.
	for (double t : { -1.0, 0.0, 0.5, 1.7, 2.0, 3.0 }) {
		EXPECT_NEAR(table_at("TABLE:", f, t), 1.0 + 2.0 * t, 1e-13) << t;
	}
}

TEST(EvalTableDeath, Refusals)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	std::string three_rows = table_file("three-rows", { 0.0, 1.0, 2.0 }, { 0.0, 1.0, 2.0 });
	std::string three_cols = dravlon::write_file(dravlon::temp_path("three-cols"),
						     dravlon::dense(4, 3, std::vector<double>(12, 1.0), false, false));
	// The shape, 4 by 2, is acceptable, so the sparse storage alone is the reason for the refusal.
	std::string sparse = dravlon::write_file(dravlon::temp_path("sparse"),
						 dravlon::sparse(4, 2, { { 0, 0, 1.0 }, { 1, 1, 2.0 }, { 3, 1, 3.0 } }, 0,
								 false, false));
	std::string nan_entry = table_file("nan", { 0.0, 1.0, 2.0, 3.0 }, { 0.0, NAN, 2.0, 3.0 });
	std::string good = table_file("good", { 0.0, 1.0, 2.0, 3.0 }, { 0.0, 1.0, 2.0, 3.0 });
	std::string nan_abscissa = table_file("nan-x", { 0.0, NAN, 2.0, 3.0 }, { 0.0, 1.0, 2.0, 3.0 });

	// The limit counts the rows in the file, not the distinct points: the table above with 4 rows
	// on 2 abscissae is accepted.
	EXPECT_EXIT(table_at("TABLE:", three_rows, 0.5), testing::ExitedWithCode(1), "M->nrow >= 4");
	EXPECT_EXIT(table_at("TABLE:", three_cols, 0.5), testing::ExitedWithCode(1), "M->ncol == 2");
	EXPECT_EXIT(table_at("TABLE:", sparse, 0.5), testing::ExitedWithCode(1),
		    "Table prior \\[[^]]*dravlon-[0-9]+-sparse\\]: the file holds a sparse matrix");
	// The NaN is among the values, at abscissa 1, and shows up only when the prior is evaluated.
	// The range in the message is that of the table's abscissae.
	EXPECT_EXIT(table_at("TABLE:", nan_entry, 1.0), testing::ExitedWithCode(1),
		    "table-prior returns NAN\\. Argument is 1 but prior is defined on \\[0,3\\] only\\.");
	// A NaN argument gives the same message although the table itself is good.
	EXPECT_EXIT(table_at("TABLE:", good, NAN), testing::ExitedWithCode(1),
		    "table-prior returns NAN\\. Argument is -?nan but prior is defined on \\[0,3\\] only\\.");
	// a NaN abscissa is refused by the spline through the library's error handler
	EXPECT_DEATH(table_at("TABLE:", nan_abscissa, 1.0), "Condition `isfinite\\(x\\[k\\]\\)' is not TRUE");
	// An empty pattern matches any output, so this asks only that the process dies on a missing
	// file.
	EXPECT_DEATH(table_at("TABLE:", dravlon::temp_path("missing"), 1.0), "");
}

} // namespace
