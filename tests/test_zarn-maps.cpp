// The hyperparameter maps: forward values against closed forms, backward as
// the inverse of forward, the derivative against a central difference and the
// monotonicity flag against its sign, for every map; the edge cases of the
// shifted and ranged maps; and the stops for a wrong mode or an open range.
#include <math.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarn-maps.h"

namespace {

// Calls the hyperparameter maps through one signature, (x, mode, param), from two tables: one
// sweeps each map with its parameter, the other lists single calls with known answers. The
// parameters here are shared by both tables, which hold their addresses, so changing a value
// alters the sweep and can falsify an expected number. Nothing in the tests writes to them, so the
// tests may run in any order. The death tests repeat the sweep with wrong modes and try one range
// that has no map.
double s_pos = 3.5, s_neg = -2.0;
// Passed as void *, so the type must stay int for map_group_rho, while the scales and ranges are
// double.
int n_one = 1, n_four = 4;
// {0, 0} stands for no range and gives the identity. {-2, 3} is centred at x = 0: -2 + 5 * 0.5 =
// 0.5, with slope 5 * 0.25 = 1.25.
double r_zero[2] = {0.0, 0.0}, r_half[2] = {1.0, INFINITY}, r_open[2] = {-2.0, 3.0};
// r_down has its ends reversed, which makes the map decreasing.
double r_all[2] = {-INFINITY, INFINITY}, r_down[2] = {3.0, -2.0};

// One map with one parameter; label only identifies the row in failure messages.
struct map_case {
	const char *label;
	zarn_map_func_tp *map;
	void *param;
	bool asserts;			       // a wrong mode fails the assertion "0 == 1"
};

// A range of {-INFINITY, finite} must stay out of this table: map_beta exits on it and would end
// the sweep.
const map_case maps[] = {
	{"identity", map_identity, NULL, false},
	{"identity_scale NULL", map_identity_scale, NULL, false},
	{"identity_scale 3.5", map_identity_scale, &s_pos, false},
	{"identity_scale -2", map_identity_scale, &s_neg, false},
	{"exp", map_exp, NULL, false},
	{"precision", map_precision, NULL, false},
	{"range", map_range, NULL, false},
	{"tau_laplace", map_tau_laplace, NULL, false},
	{"alpha_weibull", map_alpha_weibull, NULL, false},
	{"alpha_loglogistic", map_alpha_loglogistic, NULL, false},
	{"alpha_weibull_cure", map_alpha_weibull_cure, NULL, false},
	{"dof", map_dof, NULL, false},
	{"dof5", map_dof5, NULL, false},
	{"shape_svnig", map_shape_svnig, NULL, false},
	{"phi", map_phi, NULL, false},
	{"rho", map_rho, NULL, false},
	{"probability", map_probability, NULL, true},
	{"group_rho n=1", map_group_rho, &n_one, true},
	{"group_rho n=4", map_group_rho, &n_four, true},
	{"invlogit", map_invlogit, NULL, true},
	{"p_weibull_cure", map_p_weibull_cure, NULL, true},
	{"invprobit", map_invprobit, NULL, false},
	{"invloglog", map_invloglog, NULL, false},
	{"invcloglog", map_invcloglog, NULL, false},
	{"invcauchit", map_invcauchit, NULL, false},
	{"invtan", map_invtan, NULL, true},
	{"1exp", map_1exp, NULL, false},
	{"sqrt1exp", map_sqrt1exp, NULL, false},
	{"beta NULL", map_beta, NULL, true},
	{"beta {0, 0}", map_beta, r_zero, true},
	{"beta {1, inf}", map_beta, r_half, true},
	{"beta {-2, 3}", map_beta, r_open, true},
	{"beta {-inf, inf}", map_beta, r_all, true},
	{"beta {3, -2}", map_beta, r_down, true},
};

TEST(ZarnMaps, InverseDerivativeAndMonotonicity)
{
	const double xs[] = {-3.0, -0.5, 0.0, 0.7, 2.5};
	// The difference quotient's truncation error shrinks with h^2 and its rounding error grows as
	// 1/h; at 1e-5 both are near 1e-11 for values of order one, well under the 1e-7 allowed below.
	const double h = 1e-5;
	for (const map_case &m : maps) {
		for (double x : xs) {
			double y = m.map(x, ZARN_MAP_FORWARD, m.param);
			double dy = m.map(x, ZARN_MAP_DERIVATIVE, m.param);
			// An exactly rounded y carries an error of about eps |y| / |dy/dx| back to x.
			double tol = 1e-12 + 4.0 * DBL_EPSILON * fabs(y) / fabs(dy);
			// Backward takes the mapped value y in the place of x. The tolerance divides by dy, so
			// each point in xs needs a nonzero slope.
			EXPECT_NEAR(m.map(y, ZARN_MAP_BACKWARD, m.param), x, tol) << m.label << " x=" << x;

			double diff = (m.map(x + h, ZARN_MAP_FORWARD, m.param) - m.map(x - h, ZARN_MAP_FORWARD, m.param)) / (2 * h);
			// Absolute for slopes up to 1, relative above: a slope of 3.5 is allowed an error of
			// 3.5e-7.
			EXPECT_NEAR(dy, diff, 1e-7 * fmax(1.0, fabs(dy))) << m.label << " x=" << x;
			// The flag must be exactly 1.0 or 0.0; a scale of -2 has dy = -2 and so must answer
			// 0.0.
			EXPECT_EQ(m.map(x, ZARN_MAP_INCREASING, m.param), dy > 0 ? 1.0 : 0.0) << m.label << " x=" << x;
		}
	}
}

TEST(ZarnMaps, ForwardValuesAndEdgeCases)
{
	const struct {
		const char *label;
		zarn_map_func_tp *map;
		void *param;
		int mode;
		double x;
		// A mapped value, a slope or a 1/0 flag, depending on mode. For instance, invcauchit at 1
		// is 1/2 + atan(1)/pi = 0.75.
		double expected;
	} cases[] = {
		{"identity_scale 3.5 x 2", map_identity_scale, &s_pos, ZARN_MAP_FORWARD, 2.0, 7.0},
		{"identity_scale -2 decreasing", map_identity_scale, &s_neg, ZARN_MAP_INCREASING, 1.0, 0.0},
		{"precision e^1", map_precision, NULL, ZARN_MAP_FORWARD, 1.0, M_E},
		{"precision increasing", map_precision, NULL, ZARN_MAP_INCREASING, -1e6, 1.0},
		{"dof at -inf", map_dof, NULL, ZARN_MAP_FORWARD, -INFINITY, 2.0},
		{"dof5 at 0", map_dof5, NULL, ZARN_MAP_FORWARD, 0.0, 6.0},
		{"shape_svnig at 0", map_shape_svnig, NULL, ZARN_MAP_FORWARD, 0.0, 2.0},
		{"phi at 0", map_phi, NULL, ZARN_MAP_FORWARD, 0.0, 0.0},
		{"phi slope at 0", map_phi, NULL, ZARN_MAP_DERIVATIVE, 0.0, 0.5},
		{"phi = tanh(x/2)", map_phi, NULL, ZARN_MAP_FORWARD, 0.7, tanh(0.35)},
		{"phi at 800", map_phi, NULL, ZARN_MAP_FORWARD, 800.0, 1.0},
		{"probability at 0", map_probability, NULL, ZARN_MAP_FORWARD, 0.0, 0.5},
		{"probability slope at 0", map_probability, NULL, ZARN_MAP_DERIVATIVE, 0.0, 0.25},
		{"invlogit at -800", map_invlogit, NULL, ZARN_MAP_FORWARD, -800.0, 0.0},
		{"group_rho n=1", map_group_rho, &n_one, ZARN_MAP_FORWARD, 0.7, (exp(0.7) - 1) / exp(0.7)},
		{"group_rho n=4 at log 2", map_group_rho, &n_four, ZARN_MAP_FORWARD, M_LN2, 0.2},
		{"invprobit at 0", map_invprobit, NULL, ZARN_MAP_FORWARD, 0.0, 0.5},
		{"invprobit slope at 0", map_invprobit, NULL, ZARN_MAP_DERIVATIVE, 0.0, 1 / sqrt(2 * M_PI)},
		{"invloglog at 0", map_invloglog, NULL, ZARN_MAP_FORWARD, 0.0, exp(-1.0)},
		{"invcloglog at 0", map_invcloglog, NULL, ZARN_MAP_FORWARD, 0.0, 1 - exp(-1.0)},
		{"invcauchit at 1", map_invcauchit, NULL, ZARN_MAP_FORWARD, 1.0, 0.75},
		{"invtan at 1", map_invtan, NULL, ZARN_MAP_FORWARD, 1.0, M_PI_2},
		{"1exp at 1", map_1exp, NULL, ZARN_MAP_FORWARD, 1.0, exp(-1.0)},
		{"sqrt1exp at 2", map_sqrt1exp, NULL, ZARN_MAP_FORWARD, 2.0, exp(-1.0)},
		{"beta {0, 0} is the identity", map_beta, r_zero, ZARN_MAP_FORWARD, 0.7, 0.7},
		{"beta NULL is the identity", map_beta, NULL, ZARN_MAP_BACKWARD, -3.0, -3.0},
		{"beta {1, inf} at 0", map_beta, r_half, ZARN_MAP_FORWARD, 0.0, 2.0},
		{"beta {-2, 3} at 0", map_beta, r_open, ZARN_MAP_FORWARD, 0.0, 0.5},
		{"beta {-2, 3} slope at 0", map_beta, r_open, ZARN_MAP_DERIVATIVE, 0.0, 1.25},
		{"beta {-inf, inf} is the identity", map_beta, r_all, ZARN_MAP_FORWARD, 2.5, 2.5},
		{"beta {3, -2} decreasing", map_beta, r_down, ZARN_MAP_INCREASING, 0.0, 0.0},
	};
	for (const auto &c : cases) {
		// The rows at 800 and -800 also guard against overflow: exp(800) is infinite in double,
		// and an inf/inf quotient would give NaN, which fails this comparison.
		EXPECT_NEAR(c.map(c.x, c.mode, c.param), c.expected, 1e-14) << c.label;
	}
}

TEST(ZarnMapsDeathTest, WrongModeEndsTheProgram)
{
	for (const map_case &m : maps) {
		for (int mode : {0, 5}) {
			// Each call dies in a child process, so the loop goes on. The pattern is matched
			// against the child's stderr, and the asserts flag selects which of the two messages
			// the map must print.
			EXPECT_DEATH(m.map(0.3, mode, m.param), m.asserts ? "Assertion `0 == 1' failed" : "unknown map mode")
				<< m.label << " mode " << mode;
		}
	}
}

TEST(ZarnMapsDeathTest, RangeOpenBelowIsNotAvailable)
{
	// The mirror case {1, INFINITY} is supported; only an infinite lower end with a finite upper
	// one is refused.
	double range[2] = {-INFINITY, 1.0};
	// Relies on the mode constants being consecutive, with FORWARD first and INCREASING last.
	for (int mode = ZARN_MAP_FORWARD; mode <= ZARN_MAP_INCREASING; mode++) {
		// Unlike EXPECT_DEATH, this demands exit status 1 exactly, so an abort would not pass. The
		// pattern leaves the path and line number open but fixes the function name and the
		// message.
		EXPECT_EXIT(map_beta(0.0, mode, range), ::testing::ExitedWithCode(1),
			    "\n\\[0\\]:[^:]*zarn-maps.cpp:[0-9]+:map_beta: FIXME \\[the case: ISINF\\(range\\[0\\]\\) && "
			    "!ISINF\\(range\\[1\\]\\), is not yet implemented.\\]\n");
	}
}

} // namespace
