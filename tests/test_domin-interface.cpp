#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "captured-errors.h"
#include "domin-interface.h"
#include "domin.h"

namespace {

TEST(DominInterface, RunStartDefaults)
{
	domin_mach_.eps = ldexp(1.0, -52);
	memset(domin_ident_.text, 'x', sizeof(domin_ident_.text));
	domin_param_.print[1] = domin_param_.print[3] = 1;
	domin_param_.start = 0;
	domin_gradinf_.gradinf = 0;

	ASSERT_EQ(domin_setup_(), 0);
	EXPECT_EQ(domin_param_.epsx, 6.055454452393343e-06);
	EXPECT_EQ(domin_param_.epsg, 6.055454452393343e-06);
	EXPECT_EQ(domin_param_.epsf, 1.4901161193847656e-05);
	EXPECT_EQ(domin_bfgsparam_.eps4, 0.0001220703125);
	EXPECT_EQ(domin_stepparam_.sigmin, 6.055454452393343e-06);
	EXPECT_EQ(std::string(domin_ident_.text, 32), std::string(32, ' '));
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(domin_param_.print[k], 0) << "print switch " << k;
	}
	EXPECT_EQ(domin_param_.start, 1);
	EXPECT_EQ(domin_gradinf_.gradinf, 1);
}

TEST(DominInterface, TextLength)
{
	struct {
		std::string text;
		int len;
		int expected;
	} cases[] = {
		{ std::string(32, ' '), 32, 0 },
		{ "ab" + std::string(30, ' '), 32, 2 },
		{ " a b" + std::string(28, ' '), 32, 4 },
		{ std::string(32, 'z'), 32, 32 },
		{ "abc ", 2, 2 },
		{ "abc", 0, 0 },
	};
	for (auto &c : cases) {
		EXPECT_EQ(strlen_(c.text.c_str(), c.len), c.expected) << "'" << c.text << "' of length " << c.len;
	}
}

int calls_seen = 0;

int answer(double *x, double *value, int *ierr, void *arg)
{
	int mode = *(int *) arg;
	calls_seen++;
	value[0] = x[0] + 1.0;
	*ierr = (mode == 1);
	return mode == 2 ? 9 : 0;
}

TEST(DominInterface, TrampolinesCountEveryCall)
{
	// mode 0: evaluates; 1: sets its error flag; 2: returns an error code.
	struct {
		int mode;
		int expected_ierr;
	} cases[] = { { 0, 0 }, { 1, 1 }, { 2, 1 } };
	double x[1] = { 2.0 };
	for (auto &c : cases) {
		int mode = c.mode;
		domin_set_objective_(answer, answer, &mode);
		memset(&domin_count_, 0, sizeof(domin_count_));
		calls_seen = 0;
		for (int k = 1; k <= 3; k++) {
			double v = 0;
			int ierr = -1;
			domin_f_(x, &v, &ierr);
			EXPECT_EQ(domin_count_.nf, k) << "mode " << mode;
			EXPECT_EQ(ierr, c.expected_ierr) << "mode " << mode;
			if (c.expected_ierr == 0) {
				EXPECT_EQ(v, 3.0);
			}
			domin_gradf_(x, &v, &ierr);
			EXPECT_EQ(domin_count_.ng, k) << "mode " << mode;
			EXPECT_EQ(ierr, c.expected_ierr) << "mode " << mode;
		}
		EXPECT_EQ(calls_seen, 6);
	}

	domin_set_objective_(NULL, NULL, NULL);
	memset(&domin_count_, 0, sizeof(domin_count_));
	double v = 0;
	int ierr = 0;
	domin_f_(x, &v, &ierr);
	EXPECT_EQ(domin_count_.nf, 1) << "counted without an objective too";
	EXPECT_EQ(ierr, 1) << "no objective: the point cannot be evaluated";
}

TEST(DominInterface, StartVectorAndResults)
{
	std::vector<double> x = { 1.5, -2.0, 0.25 };
	int n = 3;
	ASSERT_EQ(domin_setup_1_(&n, x.data()), 0);
	EXPECT_EQ(domin_dim_.n, 3);
	EXPECT_EQ(std::vector<double>(domin_xst_.x, domin_xst_.x + 3), x);

	struct {
		double code;
		int expected;
	} codes[] = { { 1.0, 1 }, { 0.0, 0 }, { -3.0, -3 }, { 2.0, 2 } };
	for (auto &c : codes) {
		for (int i = 0; i < 3; i++) {
			domin_xdat_.x[i] = 10.0 + i;
		}
		domin_xdat_.x[3] = 99.0;
		domin_xdat_.f = 4.5;
		domin_bfgsparam_.code = c.code;
		double out[4] = { 0, 0, 0, -7 }, f = 0;
		int code = 42;
		ASSERT_EQ(domin_get_results_(out, &f, &code), 0);
		EXPECT_EQ(out[0], 10.0);
		EXPECT_EQ(out[2], 12.0);
		EXPECT_EQ(out[3], -7.0) << "only n values are written";
		EXPECT_EQ(f, -4.5) << "minus the objective: the log posterior";
		EXPECT_EQ(code, c.expected);
	}

	// No variables: nothing copied either way, f and code still returned.
	n = 0;
	ASSERT_EQ(domin_setup_1_(&n, NULL), 0);
	EXPECT_EQ(domin_dim_.n, 0);
	EXPECT_EQ(domin_xst_.x[0], 1.5) << "nothing copied";
	double out[1] = { -7 }, f = 0;
	int code = 42;
	domin_get_results_(out, &f, &code);
	EXPECT_EQ(out[0], -7.0);
	EXPECT_EQ(f, -4.5);
	EXPECT_EQ(code, 2);
}

TEST(DominInterface, RefusesMoreVariablesThanTheBlocksHold)
{
	std::vector<double> x(DOMIN_NMAX + 1, 1.0);
	int n = DOMIN_NMAX;
	EXPECT_EQ(domin_setup_1_(&n, x.data()), 0);
	EXPECT_EQ(domin_dim_.n, DOMIN_NMAX);

	captured_errors errs;
	for (int bad : { DOMIN_NMAX + 1, -1 }) {
		n = bad;
		EXPECT_EQ(domin_setup_1_(&n, x.data()), 9) << bad;
		EXPECT_EQ(errs.last_msg(), "Condition `*n >= 0 && *n <= DOMIN_NMAX' is not TRUE");
		EXPECT_EQ(domin_dim_.n, DOMIN_NMAX) << "nothing stored";
	}
	EXPECT_EQ(errs.count(), 2);
}

} // namespace
