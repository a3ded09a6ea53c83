/*
 * Builds small linear constraints A x = e, either hard or softened by an error covariance S, and
 * compares what the library makes of them with hand-worked numbers or dense long double results.
 * make_constr fills a record; preparation optionally scales its rows and builds the internal part,
 * which holds the Cholesky factor of S, its log determinant and a mask. The tests then evaluate,
 * restate on a subgraph, duplicate or print such records. Restated and duplicated records are
 * separate objects that the caller frees as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "captured-errors.h"
#include "dense.h"
#include "graph_fixtures.h"
#include "problem-setup.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A constraint record from row-major rows (nc rows of n coefficients).
Pronvek_constr_tp *make_constr(const std::vector<std::vector<double>> &rows, const std::vector<double> &e,
			       const std::vector<double> &diag = {}, const std::vector<double> &general = {})
{
	Pronvek_constr_tp *c = NULL;
	Pronvek_make_empty_constr(&c);
	// n is taken from the first row, so there must be at least one row and all rows need the same
	// length.
	int nc = (int) rows.size(), n = (int) rows[0].size();
	c->nc = nc;
	// The arrays come from the library's allocator because Pronvek_free_constr releases them along
	// with the record.
	c->a_matrix = Calloc(nc * n, double);
	for (int r = 0; r < nc; r++) {
		for (int i = 0; i < n; i++) {
			// Coefficients are stored by columns: with two rows, the coefficient of row 0 on node
			// 1 lands at index 2, and that of row 1 on node 0 at index 1.
			c->a_matrix[r + i * nc] = rows[r][i];
		}
	}
	c->e_vector = Calloc(nc, double);
	std::copy(e.begin(), e.end(), c->e_vector);
	// When both covariances are left empty their pointers stay NULL, which makes the constraint
	// hard.
	if (!diag.empty()) {
		c->errcov_diagonal = Calloc(nc, double);
		std::copy(diag.begin(), diag.end(), c->errcov_diagonal);
	}
	if (!general.empty()) {
		c->errcov_general = Calloc(nc * nc, double);
		std::copy(general.begin(), general.end(), c->errcov_general);
	}
	return c;
}

struct Graph {
	Pronvek_graph_tp *g;
	// A graph of n nodes without edges; the tests using it need no more than the node count.
	explicit Graph(int n) : g(gfix::graph_from_pattern(gfix::pattern(n))) {}
	~Graph() { Pronvek_free_graph(g); }
};

TEST(Constr, MakeAndFree)
{
	Pronvek_constr_tp *c = NULL;
	EXPECT_EQ(Pronvek_make_empty_constr(&c), 0);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->nc, 0);
	ASSERT_NE(c->intern, nullptr);
	EXPECT_EQ(c->intern->chol, nullptr);
	// NULL is accepted by making, freeing and preparing alike, with return code 0.
	EXPECT_EQ(Pronvek_make_empty_constr(NULL), 0);
	EXPECT_EQ(Pronvek_free_constr(c), 0);
	EXPECT_EQ(Pronvek_free_constr(NULL), 0);
	EXPECT_EQ(Pronvek_prepare_constr(NULL, NULL, 1), 0);
}

TEST(Constr, ScalingByTheLargestCoefficient)
{
	Graph g(3);
	{
		SCOPED_TRACE("rows of largest coefficient 1 are left alone, internal part included");
		Pronvek_constr_tp *c = make_constr({ { 1, -0.5, 0 }, { 0, 0.25, -1 } }, { 3, 4 }, { 2, 5 });
		ASSERT_EQ(Pronvek_prepare_constr(c, g.g, 0), 0);
		// The address is remembered to show that the second call, with scaling on but nothing to
		// scale, does not rebuild the factor.
		double *chol = c->intern->chol;
		ASSERT_EQ(Pronvek_prepare_constr(c, g.g, 1), 0);
		EXPECT_EQ(c->intern->chol, chol);
		EXPECT_EQ(c->a_matrix[2], -0.5);
		EXPECT_EQ(c->e_vector[1], 4.0);
		Pronvek_free_constr(c);
	}
	{
		SCOPED_TRACE("diagonal S: a row with 2 and -4");
		// Row 0 is divided by its largest absolute coefficient, 4: the row becomes 0.5, -1, 0, its
		// e goes from 8 to 2, and its variance is divided by 16, from 32 to 2. Row 1 already has
		// largest coefficient 1 and stays.
		Pronvek_constr_tp *c = make_constr({ { 2, -4, 0 }, { 1, 0, 0 } }, { 8, 3 }, { 32, 2 });
		ASSERT_EQ(Pronvek_prepare_constr(c, g.g, 0), 0);
		EXPECT_DOUBLE_EQ(c->intern->chol[0], sqrt(32.0));
		ASSERT_EQ(Pronvek_prepare_constr(c, g.g, 1), 0);
		EXPECT_EQ(c->a_matrix[0], 0.5);
		EXPECT_EQ(c->a_matrix[2], -1.0);
		EXPECT_EQ(c->a_matrix[1], 1.0);
		EXPECT_EQ(c->e_vector[0], 2.0);
		EXPECT_EQ(c->e_vector[1], 3.0);
		EXPECT_EQ(c->errcov_diagonal[0], 2.0);
		EXPECT_EQ(c->errcov_diagonal[1], 2.0);
		// the internal part is rebuilt for the scaled S
		EXPECT_DOUBLE_EQ(c->intern->chol[0], sqrt(2.0));
		EXPECT_DOUBLE_EQ(*c->intern->logdet, 2.0 * log(2.0));
		Pronvek_free_constr(c);
	}
	{
		SCOPED_TRACE("full S scaled by s_r s_t");
		// The scales are 1/2 for row 0 and 2 for row 1. S changes from 4, 1, 3 to 4/4 = 1, 1 *
		// (1/2) * 2 = 1 and 3 * 4 = 12, and e of row 1 doubles.
		Pronvek_constr_tp *c = make_constr({ { 2, 0, 0 }, { 0, 0, -0.5 } }, { 1, 1 }, {}, { 4, 1, 1, 3 });
		ASSERT_EQ(Pronvek_prepare_constr(c, g.g, 1), 0);
		EXPECT_DOUBLE_EQ(c->errcov_general[0], 1.0);
		EXPECT_DOUBLE_EQ(c->errcov_general[1], 1.0);
		EXPECT_DOUBLE_EQ(c->errcov_general[2], 1.0);
		EXPECT_DOUBLE_EQ(c->errcov_general[3], 12.0);
		EXPECT_DOUBLE_EQ(c->e_vector[1], 2.0);
		Pronvek_free_constr(c);
	}
}

// A row without any non-zero coefficient has no scale: a hard one is refused
// and nothing is changed; a soft one (its information lies in S) stays as it is.
TEST(Constr, ScalingAZeroRow)
{
	Graph g(2);
	{
		// Row 0 could be scaled by 1/2. That it keeps its 2 and 4 shows that the refusal comes
		// before any row is touched.
		Pronvek_constr_tp *c = make_constr({ { 2, 2 }, { 0, 0 } }, { 4, 1 });
		captured_errors ce;
		EXPECT_EQ(Pronvek_prepare_constr(c, g.g, 1), 9);
		EXPECT_EQ(ce.last_code(), 9);
		// The message counts rows from 0, so this is the second row.
		EXPECT_NE(ce.last_msg().find("row 1"), std::string::npos);
		EXPECT_EQ(c->a_matrix[0], 2.0);
		EXPECT_EQ(c->e_vector[0], 4.0);
		for (int k = 0; k < 4; k++) {
			EXPECT_TRUE(std::isfinite(c->a_matrix[k]));
		}
		Pronvek_free_constr(c);
	}
	{
		// Row 0 has scale 1/2 and the zero row keeps scale 1. S therefore goes from 4, 1, 2 to 4/4
		// = 1, 1/2 and 2.
		Pronvek_constr_tp *c = make_constr({ { 2, 2 }, { 0, 0 } }, { 4, 1 }, {}, { 4, 1, 1, 2 });
		ASSERT_EQ(Pronvek_prepare_constr(c, g.g, 1), 0);
		EXPECT_EQ(c->a_matrix[0], 1.0);
		EXPECT_EQ(c->a_matrix[1], 0.0);
		EXPECT_EQ(c->e_vector[1], 1.0);
		EXPECT_DOUBLE_EQ(c->errcov_general[0], 1.0);
		EXPECT_DOUBLE_EQ(c->errcov_general[1], 0.5);
		EXPECT_DOUBLE_EQ(c->errcov_general[3], 2.0);
		EXPECT_TRUE(std::isfinite(*c->intern->logdet));
		Pronvek_free_constr(c);
	}
}

TEST(Constr, InternalPartOfAFullCovariance)
{
	Graph g(4);
	int nc = 4;
	// S with a zero in its inverse: S^-1 tridiagonal, S its dense inverse.
	dense::mat P(16, 0.0L);
	// Diagonal 3 with neighbours -1 is diagonally dominant, hence positive definite, so the
	// inverse and its Cholesky factor exist.
	for (int r = 0; r < nc; r++) {
		dense::at(P, nc, r, r) = 3.0L;
		if (r + 1 < nc) {
			dense::at(P, nc, r, r + 1) = dense::at(P, nc, r + 1, r) = -1.0L;
		}
	}
	dense::mat S = dense::inverse(P, nc);
	std::vector<double> Sd(S.begin(), S.end());
	Pronvek_constr_tp *c = make_constr({ { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } },
					   { 0, 0, 0, 0 }, {}, Sd);
	ASSERT_EQ(Pronvek_prepare_constr(c, g.g, 0), 0);
	dense::mat L;
	ASSERT_TRUE(dense::cholesky(S, nc, L));
	for (int k = 0; k < nc * nc; k++) {
		EXPECT_NEAR(c->intern->chol[k], (double) L[k], 1e-12) << k;
	}
	EXPECT_NEAR(*c->intern->logdet, (double) dense::logdet(S, nc), 1e-12);
	for (int r = 0; r < nc; r++) {
		for (int t = 0; t < nc; t++) {
			// The mask marks the non-zeros of the inverse of S, not of S, which is full here.
			// Entry (0, 2) must be 0 although the computed inverse is zero there only up to
			// rounding.
			EXPECT_EQ(c->intern->mask[r + t * nc], std::abs(r - t) <= 1 ? 1 : 0) << r << "," << t;
		}
	}
	Pronvek_free_constr(c);

	// This S has determinant 1 - 4 = -3 and is not positive definite. Preparation fails with 17
	// and leaves the log determinant and the mask unset.
	Pronvek_constr_tp *bad = make_constr({ { 1, 0, 0, 0 }, { 0, 1, 0, 0 } }, { 0, 0 }, {}, { 1, 2, 2, 1 });
	captured_errors ce;
	EXPECT_EQ(Pronvek_prepare_constr(bad, g.g, 0), 17);
	EXPECT_EQ(bad->intern->logdet, nullptr);
	EXPECT_EQ(bad->intern->mask, nullptr);
	Pronvek_free_constr(bad);
}

TEST(Constr, EvaluationAgainstDense)
{
	std::mt19937 rng(8);
	std::uniform_real_distribution<double> u(-1, 1);
	int n = 6, nc = 3;
	Graph g(n);
	std::vector<std::vector<double>> rows(nc, std::vector<double>(n));
	std::vector<double> e(nc), x(n);
	for (auto &r : rows) {
		for (auto &v : r) {
			v = u(rng);
		}
	}
	for (auto &v : e) {
		v = u(rng);
	}
	for (auto &v : x) {
		v = u(rng);
	}
	std::vector<long double> res(nc);
	for (int r = 0; r < nc; r++) {
		// The residual is A x - e, accumulated in long double so that the reference is more exact
		// than the result it judges.
		res[r] = -(long double) e[r];
		for (int i = 0; i < n; i++) {
			res[r] += (long double) rows[r][i] * x[i];
		}
	}
	dense::mat S = dense::random_spd({ { 1, 2 }, { 0 }, { 0 } }, rng);
	std::vector<double> Sd(S.begin(), S.end()), diag = { 0.5, 2.0, 3.0 };

	struct { const char *label; std::vector<double> diag, general; } cases[] = {
		{ "hard", {}, {} }, { "diagonal", diag, {} }, { "general", {}, Sd }, { "both: diagonal used", diag, Sd } };
	for (auto &c : cases) {
		SCOPED_TRACE(c.label);
		Pronvek_constr_tp *con = make_constr(rows, e, c.diag, c.general);
		ASSERT_EQ(Pronvek_prepare_constr(con, g.g, 0), 0);
		std::vector<double> val(nc);
		// Starts at -1, which no case may return: a hard constraint must set it to 0, and the soft
		// ones give a quadratic form that cannot be negative.
		double q = -1;
		ASSERT_EQ(Pronvek_eval_constr(val.data(), &q, x.data(), con, g.g), 0);
		for (int r = 0; r < nc; r++) {
			EXPECT_NEAR(val[r], (double) res[r], 1e-14);
		}
		long double want = 0;
		// The diagonal is looked at first, matching the rule that it takes precedence when both
		// covariances are given.
		if (!c.diag.empty()) {
			for (int r = 0; r < nc; r++) {
				want += res[r] * res[r] / c.diag[r];
			}
		} else if (!c.general.empty()) {
			std::vector<long double> y = dense::solve(S, nc, res);
			for (int r = 0; r < nc; r++) {
				want += res[r] * y[r];
			}
		}
		// The tolerance is relative for values above 1 and absolute below, so the hard case with
		// value 0 can be tested too.
		EXPECT_NEAR(q, (double) want, 1e-12 * std::max(1.0L, want));
		// Either output may be left out by passing NULL.
		ASSERT_EQ(Pronvek_eval_constr(NULL, NULL, x.data(), con, g.g), 0);
		Pronvek_free_constr(con);
	}
}

TEST(Constr, RestatementOnFreeNodes)
{
	// 5 nodes; nodes 1 and 3 are fixed at x = (., 2, ., -1, .).
	int n = 5;
	gfix::pattern adj = { { 1 }, { 0, 2 }, { 1, 3 }, { 2, 4 }, { 3 } };
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	char fixed[5] = { 0, 1, 0, 1, 0 };
	Pronvek_graph_tp *sub = NULL;
	// The free nodes 0, 2 and 4 become nodes 0, 1 and 2 of the subgraph, and restated columns
	// follow that numbering.
	Pronvek_compute_subgraph(&sub, g, fixed);
	ASSERT_EQ(sub->n, 3);
	std::vector<double> x = { 0.3, 2.0, -0.7, -1.0, 9.0 };

	{
		SCOPED_TRACE("hard: e - fixed part, free columns, scaled; fixed-only rows dropped");
		// Row 1 has coefficients on the fixed nodes 1 and 3 alone, so it is dropped and row 2
		// moves up to index 1 of the result.
		Pronvek_constr_tp *c = make_constr({ { 1, 1, 0, 2, 4 }, { 0, 3, 0, -1, 0 }, { 0, 0, -2, 0, 0 } }, { 1, 2, 3 });
		ASSERT_EQ(Pronvek_prepare_constr(c, g, 0), 0);
		// Filled with 7 to show that the call overwrites the vector; a hard constraint contributes
		// nothing to it, so zeros are expected.
		std::vector<double> b_add(3, 7.0);
		Pronvek_constr_tp *r = NULL;
		ASSERT_EQ(Pronvek_recomp_constr(&r, c, x.data(), b_add.data(), fixed, g, sub), 0);
		ASSERT_NE(r, nullptr);
		ASSERT_EQ(r->nc, 2);
		// row 0: (1, 0, 4) on nodes 0, 2, 4, e = 1 - 1*2 - 2*(-1) = 1; scaled by 4
		EXPECT_DOUBLE_EQ(r->a_matrix[0 + 0 * 2], 0.25);
		EXPECT_DOUBLE_EQ(r->a_matrix[0 + 1 * 2], 0.0);
		EXPECT_DOUBLE_EQ(r->a_matrix[0 + 2 * 2], 1.0);
		EXPECT_DOUBLE_EQ(r->e_vector[0], 0.25);
		// row 2: (0, -2, 0), e = 3; scaled by 2
		EXPECT_DOUBLE_EQ(r->a_matrix[1 + 1 * 2], -1.0);
		EXPECT_DOUBLE_EQ(r->e_vector[1], 1.5);
		EXPECT_EQ(b_add, std::vector<double>(3, 0.0));
		Pronvek_free_constr(r);
		Pronvek_free_constr(c);
	}
	{
		SCOPED_TRACE("soft: right-hand side carried by b_add, e' = 0");
		std::vector<std::vector<double>> rows = { { 1, 1, 0, 2, 4 }, { 0, 0, -2, 1, 0.5 } };
		std::vector<double> e = { 1, 2 };
		std::mt19937 rng(2);
		dense::mat S = dense::random_spd({ { 1 }, { 0 } }, rng);
		for (bool full : { false, true }) {
			SCOPED_TRACE(full ? "full S" : "diagonal S");
			std::vector<double> Sd(S.begin(), S.end()), diag = { 0.7, 1.9 };
			Pronvek_constr_tp *c = (full ? make_constr(rows, e, {}, Sd) : make_constr(rows, e, diag));
			ASSERT_EQ(Pronvek_prepare_constr(c, g, 0), 0);
			std::vector<double> b_add(3, 5.0);
			Pronvek_constr_tp *r = NULL;
			ASSERT_EQ(Pronvek_recomp_constr(&r, c, x.data(), b_add.data(), fixed, g, sub), 0);
			ASSERT_EQ(r->nc, 2);
			// For a soft constraint the restated right-hand side e' can move into the linear term
			// of the density, where it becomes A'^T S^-1 e'. The constraint itself is then left
			// with a zero right-hand side.
			EXPECT_EQ(r->e_vector[0], 0.0);
			EXPECT_EQ(r->e_vector[1], 0.0);
			// b_add = A'^T S^-1 e' on the unscaled restated rows
			std::vector<long double> ep = { 1 - 2.0 * 1 - (-1.0) * 2, 2 - (-1.0) * 1 };
			// Row 0 has e' = 1 - 2 + 2 = 1 and row 1 has e' = 2 + 1 = 3, after taking off the
			// parts of the fixed nodes.
			dense::mat Sm = (full ? S : dense::mat{ 0.7L, 0, 0, 1.9L });
			std::vector<long double> y = dense::solve(Sm, 2, ep);
			int free_nodes[3] = { 0, 2, 4 };
			for (int k = 0; k < 3; k++) {
				// The unscaled rows may be used although the result is scaled: multiplying rows,
				// e' and S consistently by the scales leaves A'^T S^-1 e' unchanged.
				long double want = rows[0][free_nodes[k]] * y[0] + rows[1][free_nodes[k]] * y[1];
				EXPECT_NEAR(b_add[k], (double) want, 1e-12) << k;
			}
			ASSERT_NE(r->intern->chol, nullptr);
			Pronvek_free_constr(r);
			Pronvek_free_constr(c);
		}
	}
	{
		SCOPED_TRACE("soft row without free coefficients: dropped with diagonal S, kept through S^-1 with full S");
		std::vector<std::vector<double>> rows = { { 1, 0, 0, 0, 0 }, { 0, 1, 0, 1, 0 } };
		// Row 1 lies entirely on fixed nodes. In cf the off-diagonal 1 couples it to row 0 through
		// S^-1, so dropping it would change the density of the free nodes. In ci the full matrix
		// happens to be diagonal, and the row can go as in cd.
		Pronvek_constr_tp *cd = make_constr(rows, { 0, 1 }, { 1, 1 });
		Pronvek_constr_tp *cf = make_constr(rows, { 0, 1 }, {}, { 2, 1, 1, 2 });
		Pronvek_constr_tp *ci = make_constr(rows, { 0, 1 }, {}, { 2, 0, 0, 2 });
		for (Pronvek_constr_tp *c : { cd, cf, ci }) {
			ASSERT_EQ(Pronvek_prepare_constr(c, g, 0), 0);
		}
		std::vector<double> b_add(3);
		Pronvek_constr_tp *r = NULL;
		ASSERT_EQ(Pronvek_recomp_constr(&r, cd, x.data(), b_add.data(), fixed, g, sub), 0);
		EXPECT_EQ(r->nc, 1);
		Pronvek_free_constr(r);
		ASSERT_EQ(Pronvek_recomp_constr(&r, cf, x.data(), b_add.data(), fixed, g, sub), 0);
		ASSERT_EQ(r->nc, 2);
		EXPECT_EQ(r->a_matrix[1], 0.0);
		// e'_1 = 1 - (2 - 1) = 0 and e'_0 = 0: nothing to carry
		EXPECT_EQ(b_add, std::vector<double>(3, 0.0));
		Pronvek_free_constr(r);
		ASSERT_EQ(Pronvek_recomp_constr(&r, ci, x.data(), b_add.data(), fixed, g, sub), 0);
		EXPECT_EQ(r->nc, 1);
		Pronvek_free_constr(r);
		for (Pronvek_constr_tp *c : { cd, cf, ci }) {
			Pronvek_free_constr(c);
		}
	}
	{
		SCOPED_TRACE("no row on a free node: NULL");
		Pronvek_constr_tp *c = make_constr({ { 0, 1, 0, 1, 0 } }, { 1 });
		// A non-null dummy that is never dereferenced; it shows that the call itself writes NULL
		// when no row is left.
		Pronvek_constr_tp *r = (Pronvek_constr_tp *) 1;
		ASSERT_EQ(Pronvek_recomp_constr(&r, c, x.data(), NULL, fixed, g, sub), 0);
		EXPECT_EQ(r, nullptr);
		Pronvek_free_constr(c);
	}
	{
		SCOPED_TRACE("without fixed values: an unscaled copy");
		Pronvek_constr_tp *c = make_constr({ { 2, 0, 0, 4, 0 } }, { 6 }, { 3 });
		// The source was not prepared, so the factor sqrt(3) and log determinant log(3) checked
		// below must be built for the copy. The coefficient 4 stays 4, as duplicating does not
		// scale.
		Pronvek_constr_tp *r = NULL;
		ASSERT_EQ(Pronvek_duplicate_constr(&r, c, g), 0);
		ASSERT_NE(r, nullptr);
		EXPECT_NE(r->a_matrix, c->a_matrix);
		EXPECT_EQ(r->a_matrix[3], 4.0);
		EXPECT_EQ(r->e_vector[0], 6.0);
		EXPECT_EQ(r->errcov_diagonal[0], 3.0);
		EXPECT_DOUBLE_EQ(r->intern->chol[0], sqrt(3.0));
		EXPECT_DOUBLE_EQ(*r->intern->logdet, log(3.0));
		Pronvek_free_constr(r);
		// Duplicating NULL succeeds and resets the output pointer to NULL.
		ASSERT_EQ(Pronvek_duplicate_constr(&r, NULL, g), 0);
		EXPECT_EQ(r, nullptr);
		Pronvek_free_constr(c);
	}
	Pronvek_free_graph(sub);
	Pronvek_free_graph(g);
	(void) n;
}

TEST(Constr, PrintLayout)
{
	Graph g(2);
	// The factor of this S is 2, then 1/2 = 0.5, then sqrt(2 - 0.25) = 1.322876. Preparing without
	// scaling keeps the printed rows as given here.
	Pronvek_constr_tp *c = make_constr({ { 1, -2 }, { 0, 3 } }, { 0.5, 1 }, {}, { 4, 1, 1, 2 });
	ASSERT_EQ(Pronvek_prepare_constr(c, g.g, 0), 0);
	std::string s = gfix::capture_stream([&](FILE *fp) { Pronvek_print_constr(fp, c, g.g); });
	EXPECT_EQ(s, "n_constr 2\n"
		     "constraint 0, e= 0.500000\na[0, ] =   1.000000 -2.000000\n"
		     "constraint 1, e= 1.000000\na[1, ] =   0.000000  3.000000\n"
		     "errcov_general\n0:      4.000000\n1:      1.000000     2.000000\n"
		     "intern->chol\n0:      2.000000\n1:      0.500000     1.322876\n");
	Pronvek_free_constr(c);
	EXPECT_EQ(gfix::capture_stream([&](FILE *fp) { Pronvek_print_constr(fp, NULL, g.g); }), "");
}

} // namespace
