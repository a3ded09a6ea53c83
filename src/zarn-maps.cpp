// The hyperparameter maps. Families of maps share one parameterised core: the
// scaled identity, the shifted exponential c + e^x and the logistic map onto
// an interval (low, high); the inverse links and the decreasing maps are
// records of their formulas behind one switch. A map with a wrong mode ends the program: most abort, the ones
// that treat the mode as an internal assumption fail the assertion "0 == 1".
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_randist.h>

#include "error-handler.h"
#include "zarn-maps.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Ends the program for a mode outside 1-4: an abort, or the failed assertion
// "0 == 1" when assertion is set.
[[noreturn]] static void bad_mode(const char *fn, int mode, int assertion)
{
	if (assertion) {
		fprintf(stderr, "%s:%s: Assertion `0 == 1' failed (mode = %1d).\n", __FILE__, fn, mode);
	} else {
		fprintf(stderr, "%s: unknown map mode [%1d]\n", fn, mode);
	}
	fflush(stderr);
	abort();
}

// s x.
static double scaled_identity(double x, int mode, double s, const char *fn)
{
	switch (mode) {
	case ZARN_MAP_FORWARD:
		return s * x;
	case ZARN_MAP_BACKWARD:
		return x / s;
	case ZARN_MAP_DERIVATIVE:
		return s;
	case ZARN_MAP_INCREASING:
		return (s > 0.0 ? 1.0 : 0.0);
	default:
		bad_mode(fn, mode, 0);
	}
}

// c + e^x.
static double shifted_exp(double x, int mode, double c, const char *fn, int assertion)
{
	switch (mode) {
	case ZARN_MAP_FORWARD:
		return c + exp(x);
	case ZARN_MAP_BACKWARD:
		return log(x - c);
	case ZARN_MAP_DERIVATIVE:
		return exp(x);
	case ZARN_MAP_INCREASING:
		return 1.0;
	default:
		bad_mode(fn, mode, assertion);
	}
}

// low + (high - low) L(x) with L(x) = e^x / (1 + e^x). L and L (1 - L) are
// formed from e^-|x| so that neither overflows for large |x|.
static double logistic(double x, int mode, double low, double high, const char *fn, int assertion)
{
	double w = high - low;

	switch (mode) {
	case ZARN_MAP_FORWARD:
		return low + w * zarn_logistic(x);
	case ZARN_MAP_BACKWARD: {
		double p = (x - low) / w;
		return log(p / (1.0 - p));
	}
	case ZARN_MAP_DERIVATIVE: {
		double e = exp(-fabs(x));
		return w * e / ((1.0 + e) * (1.0 + e));
	}
	case ZARN_MAP_INCREASING:
		return (w > 0.0 ? 1.0 : 0.0);
	default:
		bad_mode(fn, mode, assertion);
	}
}

double map_identity(double x, int mode, void *)
{
	return scaled_identity(x, mode, 1.0, "map_identity");
}

double map_identity_scale(double x, int mode, void *param)
{
	return scaled_identity(x, mode, (param ? *((double *) param) : 1.0), "map_identity_scale");
}

// The maps c + e^x under the names of their roles.
#define SHIFTED_EXP_MAP(name, c) \
	double name(double x, int mode, void *) \
	{ \
		return shifted_exp(x, mode, (c), #name, 0); \
	}

SHIFTED_EXP_MAP(map_exp, 0.0)
SHIFTED_EXP_MAP(map_precision, 0.0)
SHIFTED_EXP_MAP(map_range, 0.0)
SHIFTED_EXP_MAP(map_tau_laplace, 0.0)
SHIFTED_EXP_MAP(map_alpha_weibull, 0.0)
SHIFTED_EXP_MAP(map_alpha_loglogistic, 0.0)
SHIFTED_EXP_MAP(map_alpha_weibull_cure, 0.0)
SHIFTED_EXP_MAP(map_dof, 2.0)
SHIFTED_EXP_MAP(map_dof5, 5.0)
SHIFTED_EXP_MAP(map_shape_svnig, 1.0)

double map_phi(double x, int mode, void *)
{
	return logistic(x, mode, -1.0, 1.0, "map_phi", 0);
}

double map_rho(double x, int mode, void *param)
{
	return map_phi(x, mode, param);
}

double map_probability(double x, int mode, void *)
{
	return logistic(x, mode, 0.0, 1.0, "map_probability", 1);
}

double map_invlogit(double x, int mode, void *)
{
	return logistic(x, mode, 0.0, 1.0, "map_invlogit", 1);
}

double map_p_weibull_cure(double x, int mode, void *param)
{
	return map_invlogit(x, mode, param);
}

double map_group_rho(double x, int mode, void *param)
{
	if (!param) {
		fprintf(stderr, "%s:map_group_rho: Assertion `param' failed.\n", __FILE__);
		abort();
	}
	double n = (double) *((int *) param);

	switch (mode) {
	case ZARN_MAP_FORWARD: {
		double ex = exp(x);
		return (ex - 1.0) / (ex + n - 1.0);
	}
	case ZARN_MAP_BACKWARD:
		return log(((n - 1.0) * x + 1.0) / (1.0 - x));
	case ZARN_MAP_DERIVATIVE: {
		double ex = exp(x);
		return n * ex / gsl_pow_2(ex + n - 1.0);
	}
	case ZARN_MAP_INCREASING:
		return 1.0;
	default:
		bad_mode("map_group_rho", mode, 1);
	}
}

// A map given by its three formulas and its monotonicity.
typedef struct {
	const char *name;
	double (*forward)(double);
	double (*backward)(double);
	double (*derivative)(double);
	double increasing;
	int assertion;			       // a wrong mode fails the assertion "0 == 1"
} formula_map_tp;

static double by_formula(const formula_map_tp *m, double x, int mode)
{
	switch (mode) {
	case ZARN_MAP_FORWARD:
		return m->forward(x);
	case ZARN_MAP_BACKWARD:
		return m->backward(x);
	case ZARN_MAP_DERIVATIVE:
		return m->derivative(x);
	case ZARN_MAP_INCREASING:
		return m->increasing;
	default:
		bad_mode(m->name, mode, m->assertion);
	}
}

static const formula_map_tp invprobit = {
	"map_invprobit", gsl_cdf_ugaussian_P, gsl_cdf_ugaussian_Pinv, gsl_ran_ugaussian_pdf, 1.0, 0};

static const formula_map_tp invloglog = {
	"map_invloglog", [](double x) { return exp(-exp(-x)); }, [](double y) { return -log(-log(y)); },
	[](double x) { return exp(-x - exp(-x)); }, 1.0, 0};

static const formula_map_tp invcloglog = {
	"map_invcloglog", [](double x) { return -expm1(-exp(x)); }, [](double y) { return log(-log1p(-y)); },
	[](double x) { return exp(x - exp(x)); }, 1.0, 0};

static const formula_map_tp invcauchit = {
	"map_invcauchit", [](double x) { return atan(x) / M_PI + 0.5; }, [](double y) { return tan(M_PI * (y - 0.5)); },
	[](double x) { return M_1_PI / (1.0 + x * x); }, 1.0, 0};

static const formula_map_tp invtan = {
	"map_invtan", [](double x) { return 2.0 * atan(x); }, [](double y) { return tan(y / 2.0); },
	[](double x) { return 2.0 / (1.0 + x * x); }, 1.0, 1};

static const formula_map_tp one_exp = {
	"map_1exp", [](double x) { return exp(-x); }, [](double y) { return -log(y); },
	[](double x) { return -exp(-x); }, 0.0, 0};

static const formula_map_tp sqrt_one_exp = {
	"map_sqrt1exp", [](double x) { return exp(-x / 2.0); }, [](double y) { return -2.0 * log(y); },
	[](double x) { return -0.5 * exp(-x / 2.0); }, 0.0, 0};

double map_invprobit(double x, int mode, void *)
{
	return by_formula(&invprobit, x, mode);
}

double map_invloglog(double x, int mode, void *)
{
	return by_formula(&invloglog, x, mode);
}

double map_invcloglog(double x, int mode, void *)
{
	return by_formula(&invcloglog, x, mode);
}

double map_invcauchit(double x, int mode, void *)
{
	return by_formula(&invcauchit, x, mode);
}

double map_invtan(double x, int mode, void *)
{
	return by_formula(&invtan, x, mode);
}

double map_1exp(double x, int mode, void *)
{
	return by_formula(&one_exp, x, mode);
}

double map_sqrt1exp(double x, int mode, void *)
{
	return by_formula(&sqrt_one_exp, x, mode);
}

double map_beta(double x, int mode, void *param)
{
	if (mode < ZARN_MAP_FORWARD || mode > ZARN_MAP_INCREASING) {
		bad_mode("map_beta", mode, 1);
	}

	const double *range = (const double *) param;
	if (!range || gsl_fcmp(range[0], range[1], GSL_DBL_EPSILON) == 0 || (isinf(range[0]) && isinf(range[1]))) {
		// Both bounds infinite is the unbounded range, as no range at all.
		return scaled_identity(x, mode, 1.0, "map_beta");
	}
	if (isinf(range[1])) {
		return shifted_exp(x, mode, range[0], "map_beta", 1);
	}
	if (isinf(range[0])) {
		fprintf(stderr, "\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(), __FILE__, __LINE__, "map_beta",
			"the case: ISINF(range[0]) && !ISINF(range[1]), is not yet implemented.");
		Pronvek_exit(EXIT_FAILURE);
	}
	return logistic(x, mode, range[0], range[1], "map_beta", 1);
}
