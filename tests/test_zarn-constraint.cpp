// Constraints of components: one block's rows (extra constraints, then the
// sum to zero), the same repeated on blocks (sums first, then each extra row
// block by block), and their use by the FFIELD sections with the rank
// deficiency that follows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error-handler.h"
#include "model-build.h"
#include "zarn-ffield.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

typedef std::vector<std::vector<double>> rows_tp;

// The rows of A (and e as the last column of each row).
rows_tp rows_of(const Pronvek_constr_tp *c, int m)
{
	rows_tp rows;
	for (int r = 0; r < c->nc; r++) {
		std::vector<double> row;
		for (int i = 0; i < m; i++) {
			// A is stored column by column: row r of column i is at r + i * nc. With nc = 2, row 1
			// of column 2 is element 5. The cast makes the product a size_t and not an int.
			row.push_back(c->a_matrix[r + (size_t) i * c->nc]);
		}
		row.push_back(c->e_vector[r]);
		rows.push_back(row);
	}
	return rows;
}

// Two constraints on 3 nodes: 1 2 3 = 4 and 0 -1 5 = 6.
Pronvek_constr_tp *two_rows(void)
{
	// The record is made empty first and its arrays are filled in afterwards. The caller owns it
	// and releases it with Pronvek_free_constr().
	Pronvek_constr_tp *c = NULL;
	Pronvek_make_empty_constr(&c);
	c->nc = 2;
	c->a_matrix = Calloc(6, double);
	c->e_vector = Calloc(2, double);
	const double a[2][3] = {{1, 2, 3}, {0, -1, 5}};
	for (int r = 0; r < 2; r++) {
		for (int i = 0; i < 3; i++) {
			c->a_matrix[r + i * 2] = a[r][i];
		}
	}
	c->e_vector[0] = 4;
	c->e_vector[1] = 6;
	return c;
}

TEST(Constraint, RowsOfOneBlockAndOfRepeatedBlocks)
{
	// One record serves all the cases, so a call that changed or kept it would spoil the later
	// ones; the check after the loop looks for such a change.
	Pronvek_constr_tp *extra = two_rows();
	const struct {
		const char *label;
		int n, nblock, sumzero;
		bool with_extra;
		rows_tp expected;		       // empty: no record
	} cases[] = {
		{"neither", 3, 1, 0, false, {}},
		{"neither on blocks", 3, 2, 0, false, {}},
		{"sum alone", 4, 1, 1, false, {{1, 1, 1, 1, 0}}},
		{"extra alone is a copy", 3, 1, 0, true, {{1, 2, 3, 4}, {0, -1, 5, 6}}},
		{"extra rows then the sum", 3, 1, 1, true, {{1, 2, 3, 4}, {0, -1, 5, 6}, {1, 1, 1, 0}}},
		{"sum on two blocks", 2, 2, 1, false, {{1, 1, 0, 0, 0}, {0, 0, 1, 1, 0}}},
		{"sums first, then each extra row block by block",
		 3,
		 2,
		 1,
		 true,
		 {{1, 1, 1, 0, 0, 0, 0},
		  {0, 0, 0, 1, 1, 1, 0},
		  {1, 2, 3, 0, 0, 0, 4},
		  {0, 0, 0, 1, 2, 3, 4},
		  {0, -1, 5, 0, 0, 0, 6},
		  {0, 0, 0, 0, -1, 5, 6}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		Pronvek_constr_tp *in = (c.with_extra ? extra : NULL);
		// The two functions differ in row order as well as in blocks: the first puts the sum to
		// zero last, the second puts the sums first.
		Pronvek_constr_tp *r = (c.nblock == 1 ? zarn_make_constraint(c.n, c.sumzero, in)
					: zarn_make_constraint2(c.n, c.nblock, c.sumzero, in));
		if (c.expected.empty()) {
			EXPECT_EQ(r, nullptr);
			continue;
		}
		ASSERT_NE(r, nullptr);
		// The result must be a record of its own even when it is a plain copy, since it is freed
		// in each round while extra is still in use.
		EXPECT_NE(r, extra);
		EXPECT_NE(r->intern, nullptr);
		EXPECT_EQ(r->errcov_diagonal, nullptr);
		EXPECT_EQ(r->errcov_general, nullptr);
		EXPECT_EQ(rows_of(r, c.n * c.nblock), c.expected);
		Pronvek_free_constr(r);
	}
	// The input is left as it was.
	EXPECT_EQ(rows_of(extra, 3), (rows_tp{{1, 2, 3, 4}, {0, -1, 5, 6}}));
	// One block through the repeating function still gives the sum first, so the two functions
	// cannot be swapped even for nblock = 1.
	Pronvek_constr_tp *one = zarn_make_constraint2(3, 1, 1, extra);
	EXPECT_EQ(rows_of(one, 3), (rows_tp{{1, 1, 1, 0}, {1, 2, 3, 4}, {0, -1, 5, 6}}));
	Pronvek_free_constr(one);
	Pronvek_free_constr(extra);
}

TEST_F(ModelBuild, ComponentConstraintsAndRankDeficiency)
{
	// The file holds the rows of A and then all of e: 8 numbers = 2 constraints * (3 nodes + 1).
	write_text("c2.dat", "1 2 3\n0 -1 5\n4 6\n");
	zarn_tp *mb = build(MODEL_BASE + ffield_section("a", "model = iid\nn = 3\nconstraint = 1\nextraconstraint = c2.dat\n") +
			    ffield_section("b", "model = iid\nn = 4\nconstraint = 1\n") +
			    ffield_section("c", "model = iid\nn = 3\nconstraint = 1\nextraconstraint = c2.dat\nrankdef = 0\n") +
			    ffield_section("d", "model = rw1\nn = 3\nconstraint = 1\nextraconstraint = c2.dat\n") +
			    ffield_section("e", "model = rw2\nn = 5\nrankdef = 1.5\n") + ffield_section("f", "model = iid\nn = 3\n"));

	// f_constr keeps just the extra rows, with the sum to zero carried by the flag f_sumzero;
	// f_constr_orig holds both as explicit rows. Component b, with a sum alone, therefore has a
	// null f_constr.
	ASSERT_NE(mb->f_constr[0], nullptr);
	EXPECT_EQ(rows_of(mb->f_constr[0], 3), (rows_tp{{1, 2, 3, 4}, {0, -1, 5, 6}}));
	ASSERT_NE(mb->f_constr_orig[0], nullptr);
	EXPECT_EQ(rows_of(mb->f_constr_orig[0], 3), (rows_tp{{1, 2, 3, 4}, {0, -1, 5, 6}, {1, 1, 1, 0}}));
	EXPECT_EQ(mb->f_sumzero[0], 1);

	EXPECT_EQ(mb->f_constr[1], nullptr);
	ASSERT_NE(mb->f_constr_orig[1], nullptr);
	EXPECT_EQ(rows_of(mb->f_constr_orig[1], 4), (rows_tp{{1, 1, 1, 1, 0}}));
	EXPECT_EQ(mb->f_constr_orig[5], nullptr);

	// Without a rankdef key the value is the number of constraint rows: 2 + 1 = 3 for a and d, 1
	// for b, 0 for f. For d nothing is added on account of rw1. A given key wins over the count,
	// even when it is 0 as for c, and may be a fraction as for e.
	const double rankdef[] = {3, 1, 0, 3, 1.5, 0};
	for (int k = 0; k < 6; k++) {
		EXPECT_EQ(mb->f_rankdef[k], rankdef[k]) << mb->f_tag[k];
	}
}

TEST_F(ModelBuild, ExtraConstraintFileMustFitTheComponent)
{
	// Each constraint on 3 nodes takes 3 + 1 = 4 numbers, so 7 do not divide evenly. The n=[4] in
	// the message is this count, not the component's n.
	write_text("c7.dat", "1 2 3 4 5 6 7\n");
	program_result r = run(MODEL_BASE + ffield_section("u", "model = iid\nn = 3\nextraconstraint = c7.dat\n"));
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("Number of elements[7] in file[c7.dat] does is not a multiplum of n=[4]"), std::string::npos)
		<< r.err;
}

} // namespace
