// The priors: density values against closed forms, normalisation and tail
// probabilities by adaptive quadrature, the reader on small model files (names,
// defaults, NA tokens, the special layouts, key sets and hyperids), and the
// stops for bad names, bad parameters and priors that cannot be evaluated.
#include <math.h>
#include <omp.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_sf_psi.h>

#include <gtest/gtest.h>

#include "captured-stream.h"
#include "iniparser.h"
#include "run-program.h"
#include "zarn-model.h"
#include "zarn-priors.h"

namespace {

// ---------------------------------------------------------------------------
// Fixtures

// Everything f writes to standard output.
std::string capture_stdout(const std::function<void()> &f)
{
	// The swap is made on file descriptor 1 rather than on the stdout object, so output from other
	// threads of the process is caught as well. It is undone after f returns, so f must return
	// normally.
	return captured_stream([&](FILE *fp) {
		// Text still buffered in stdout belongs to the time before f; unflushed, it would be
		// written after the dup2 and count as f's output.
		fflush(stdout);
		int saved = dup(1);
		dup2(fileno(fp), 1);
		f();
		// The same in reverse: what f left in the buffer has to reach fp before descriptor 1
		// points back at the real output.
		fflush(stdout);
		dup2(saved, 1);
		close(saved);
	});
}

// The integral of f over (a, b), either end possibly infinite, to the relative tolerance rel.
double integrate(const std::function<double(double)> &f, double a, double b, double rel = 1e-10)
{
	// GSL's default handler aborts the process on an error. With it off, a quadrature that fails
	// to converge comes back as rc and is reported below as a test failure.
	gsl_error_handler_t *old = gsl_set_error_handler_off();
	gsl_integration_workspace *w = gsl_integration_workspace_alloc(5000);
	gsl_function F;
	// GSL takes a plain function pointer, which a lambda without captures converts to. The
	// std::function itself travels through params, as a pointer that stays valid because f
	// outlives the calls.
	F.function = [](double x, void *p) { return (*(const std::function<double(double)> *) p)(x); };
	F.params = (void *) &f;
	double value = NAN, err = 0;
	int rc;
	if (isinf(a) && isinf(b)) {
		// The absolute tolerance is 0 in all four calls, so rel alone decides when to stop. The
		// one-sided routines take just the finite end: qagiu its lower limit a, qagil its upper
		// limit b.
		rc = gsl_integration_qagi(&F, 0, rel, 5000, w, &value, &err);
	} else if (isinf(b)) {
		rc = gsl_integration_qagiu(&F, a, 0, rel, 5000, w, &value, &err);
	} else if (isinf(a)) {
		rc = gsl_integration_qagil(&F, b, 0, rel, 5000, w, &value, &err);
	} else {
		rc = gsl_integration_qags(&F, a, b, 0, rel, 5000, w, &value, &err);
	}
	gsl_integration_workspace_free(w);
	gsl_set_error_handler(old);
	EXPECT_EQ(rc, GSL_SUCCESS) << "quadrature: " << gsl_strerror(rc);
	return value;
}

// The integral of the smooth f over the finite (a, b) by a 64-point Gauss-Legendre rule on
// each of pieces equal parts: for densities whose rounding noise defeats adaptive error estimates.
double integrate_fixed(const std::function<double(double)> &f, double a, double b, int pieces)
{
	// A 64-point Gauss-Legendre rule is exact for polynomials up to degree 127, so on short pieces
	// of a smooth function the error left is mostly rounding. There is no error estimate, so the
	// caller has to choose enough pieces.
	gsl_integration_glfixed_table *rule = gsl_integration_glfixed_table_alloc(64);
	double sum = 0, step = (b - a) / pieces;
	for (int k = 0; k < pieces; k++) {
		for (size_t i = 0; i < 64; i++) {
			double x, w;
			// The node and weight come back already scaled to the piece, so the sum needs no
			// further factor for the piece's width.
			gsl_integration_glfixed_point(a + k * step, a + (k + 1) * step, i, &x, &w, rule);
			sum += w * f(x);
		}
	}
	gsl_integration_glfixed_table_free(rule);
	return sum;
}

// The mass of exp(prior) over the internal-scale interval (a, b).
double mass(zarn_prior_func_tp *prior, std::vector<double> par, double a = -INFINITY, double b = INFINITY, double rel = 1e-10)
{
	// A prior function takes the address of its hyperparameters and returns a log density, hence
	// &x and exp. par is taken by value so that data() gives the non-const pointer the function
	// type asks for.
	return integrate([&](double x) { return exp(prior(&x, par.data())); }, a, b, rel);
}

// A model file with one section [name] holding the given key lines, loaded.
struct model_file {
	dictionary *ini = NULL;
	// Stays -1 when the file did not load or has no section of that name, which the constructor's
	// last line reports.
	int sec = -1;

	model_file(const std::string &name, const std::string &keys)
	{
		std::string dir = make_temp_dir("priors");
		ini = iniparser_load(write_text(dir + "/model.ini", "[" + name + "]\n" + keys).c_str());
		// The test on ini keeps a failed load from being dereferenced; the loop is then skipped
		// and sec stays -1.
		for (int i = 0; ini && i < iniparser_getnsec(ini); i++) {
			if (name == iniparser_getsecname(ini, i)) {
				sec = i;
			}
		}
		EXPECT_GE(sec, 0) << name;
	}
	// The dictionary goes with this object. read_prior returns its prior after that point, so the
	// strings checked in the tests must not point into the dictionary.
	~model_file() { iniparser_freedict(ini); }
};

// Value initialisation zeroes the whole record, and the verbose flag is the one field then set.
zarn_tp model_record(int verbose)
{
	zarn_tp mb = {};
	mb.verbose = verbose;
	return mb;
}

// Shared by all the tests below and handed to the reader by address; quiet is read_prior's
// default, verbose is for the tests that check the printed lines.
zarn_tp quiet = model_record(0), verbose = model_record(1);

// The prior that zarn_read_prior reads from the key lines.
zarn_prior_tp read_prior(const std::string &keys, const char *default_prior = "LOGGAMMA", zarn_tp *mb = &quiet)
{
	// The section is named sec, which is why the tests expect hyperids such as 0|sec and messages
	// with section [sec].
	model_file f("sec", keys);
	// Starts from all zeros, so that a pointer the reader does not set is NULL and not garbage.
	zarn_prior_tp prior = {};
	EXPECT_EQ(zarn_read_prior(mb, f.ini, f.sec, &prior, default_prior), 0);
	return prior;
}

// ---------------------------------------------------------------------------
// Densities

TEST(ZarnPriors, DensityValues)
{
	double x0 = 0.0, x1 = 1.0;
	// exp(-800) is below the smallest double (about exp(-745)) and becomes 0. The normal density
	// at 40 has the same factor, exp(-40 * 40 / 2), so a prior that took the log of a computed
	// density would give -inf at these points.
	const double far = -800.0, out = 40.0;
	// MVNORM of dimension 2: mean (1, -1), precision [[2, 0.5], [0.5, 1]] at (0.3, 0.2).
	double d0 = 0.3 - 1.0, d1 = 0.2 + 1.0;
	// The determinant is 2 * 1 - 0.5 * 0.5 = 1.75. With d = (-0.7, 1.2) the quadratic form is 0.98
	// - 0.84 + 1.44 = 1.58, so 0.79 is subtracted.
	double mv_expected = -log(2 * M_PI) + 0.5 * log(2.0 * 1.0 - 0.25) - 0.5 * (2.0 * d0 * d0 + 2 * 0.5 * d0 * d1 + d1 * d1);
	double mv_theta[2] = {0.3, 0.2};
	// The PCPREC rate that makes P(sigma > 0.1) equal 0.001, about 69.08. At x = 0 the closed form
	// gives log(34.54) - 69.08 = -65.54, which agrees with the tabulated number for that point.
	double lambda = -log(0.001) / 0.1;

	const struct {
		const char *label;
		zarn_prior_func_tp *prior;
		// NULL stands for the point 0.3, kept in v below. The MVNORM rows point at two values,
		// since that prior reads as many as its dimension.
		double *x;
		// In the prior's own layout. For MVNORM that is the dimension, the mean and then the
		// precision matrix, so dimension 2 takes 1 + 2 + 4 = 7 numbers.
		std::vector<double> par;
		double expected;
	} cases[] = {
		{"LOGGAMMA (1, 5e-05) at 0", priorfunc_loggamma, &x0, {1, 5e-05}, -9.903537552536127},
		{"PCPREC (0.1, 0.001) at 0", priorfunc_pc_prec, &x0, {0.1, 0.001}, -65.5354701434712},
		{"PCPREC closed form", priorfunc_pc_prec, &x1, {0.1, 0.001}, log(lambda / 2) - lambda * exp(-0.5) - 0.5},
		{"GAUSSIAN (0, 0.001) at 0", priorfunc_gaussian, &x0, {0, 0.001}, -4.372816172695741},
		{"BETACORRELATION (5, 5) at 0", priorfunc_betacorrelation, &x0, {5, 5}, -0.48575198621387616},
		{"LOGITBETA as BETACORRELATION", priorfunc_logitbeta, &x0, {5, 5}, -0.48575198621387616},
		{"MVNORM dimension 2", priorfunc_mvnorm, mv_theta, {2, 1, -1, 2, 0.5, 0.5, 1}, mv_expected},
		{"MVNORM dimension 0", priorfunc_mvnorm, mv_theta, {0}, 0.0},
		{"REFAR p = 0", priorfunc_ref_ar, mv_theta, {0}, 0.0},
		{"FLAT", priorfunc_flat, &x1, {}, 0.0},
		{"LOGFLAT at 1", priorfunc_logflat, &x1, {}, 1.0},
		{"LOGIFLAT at 1", priorfunc_logiflat, &x1, {}, -1.0},
		{"WISHART1D (4, 3) at 1", priorfunc_wishart1d, &x1, {4, 3}, log(gsl_ran_gamma_pdf(1.0, 2.0, 1 / 1.5))},
		{"gamma a = 1 at 0", priorfunc_gamma, &x0, {1, 3}, log(3.0)},
		{"gamma (2.5, 3) at 1", priorfunc_gamma, &x1, {2.5, 3}, log(gsl_ran_gamma_pdf(1.0, 2.5, 1 / 3.0))},
		{"beta (2, 3) at 0.3", priorfunc_beta, NULL, {2, 3}, log(gsl_ran_beta_pdf(0.3, 2, 3))},
		// Where e^x underflows, a x + a log b - b e^x - lgamma(a) stays finite.
		{"LOGGAMMA (2, 3) at -800", priorfunc_loggamma, (double *) &far, {2, 3}, 2 * far + 2 * log(3.0)},
		// Where the normal density underflows, its logarithm stays finite.
		{"GAUSSIAN (0, 1) at 40", priorfunc_gaussian, (double *) &out, {0, 1}, -0.5 * log(2 * M_PI) - 800},
		// PCAR p = 1 where psi rounds to 1: 1 - psi^2 = 1/cosh(x/2)^2, distance sqrt(-log(1 - psi^2)), psi/(1 - psi^2) * dpsi/dx.
		{"PCAR p = 1 at 40", priorfunc_pc_ar, (double *) &out, {2, 1},
		 log(2.0) - 2 * sqrt(2 * log(cosh(20.0))) - log(sqrt(2 * log(cosh(20.0)))) + log(0.5) - log(2.0)},
	};
	double v = 0.3;
	for (const auto &c : cases) {
		// The table is const but a prior function takes a plain double pointer, so it gets a copy.
		std::vector<double> par = c.par;
		// The tolerance is absolute for expected values up to 1 in size and relative above: 1e-12
		// for an expected 0, about 6.6e-11 for -65.5.
		EXPECT_NEAR(c.prior(c.x ? c.x : &v, par.data()), c.expected, 1e-12 * fmax(1.0, fabs(c.expected))) << c.label;
	}
}

TEST(ZarnPriors, DensitiesIntegrateToOne)
{
	// These densities live on the internal scale, so a total of 1 also checks the Jacobian of the
	// transform from the user's scale. A missing constant factor, which a check of the shape would
	// not notice, shows up directly in the total.
	const struct {
		const char *label;
		zarn_prior_func_tp *prior;
		std::vector<double> par;
	} cases[] = {
		{"LOGGAMMA (1, 5e-05)", priorfunc_loggamma, {1, 5e-05}},
		{"LOGGAMMA (2.5, 3)", priorfunc_loggamma, {2.5, 3}},
		{"GAUSSIAN (0, 0.001)", priorfunc_gaussian, {0, 0.001}},
		{"GAUSSIAN (1, 6.25)", priorfunc_gaussian, {1, 6.25}},
		{"MINUSLOGSQRTRUNCNORMAL (0, 0.001)", priorfunc_minuslogsqrtruncnormal, {0, 0.001}},
		{"MINUSLOGSQRTRUNCNORMAL (-1, 2)", priorfunc_minuslogsqrtruncnormal, {-1, 2}},
		{"BETACORRELATION (5, 5)", priorfunc_betacorrelation, {5, 5}},
		{"BETACORRELATION (0.5, 2)", priorfunc_betacorrelation, {0.5, 2}},
		{"PCPREC (0.1, 0.001)", priorfunc_pc_prec, {0.1, 0.001}},
		{"PCPREC (1, 0.01)", priorfunc_pc_prec, {1, 0.01}},
		// The density of rho covers both signs: without its log 2 it would integrate to 2.
		{"PCCOR0 (0.5, 0.5)", priorfunc_pc_cor0, {0.5, 0.5}},
		{"PCCOR0 (0.9, 0.1)", priorfunc_pc_cor0, {0.9, 0.1}},
		{"PCCOR1 (0.5, 0.7)", priorfunc_pc_cor1, {0.5, 0.7}},
		{"PCCOR1 (-0.5, 0.9)", priorfunc_pc_cor1, {-0.5, 0.9}},
		{"PCAR p = 1, lambda 1", priorfunc_pc_ar, {1, 1}},
		{"PCAR p = 1, lambda 3", priorfunc_pc_ar, {3, 1}},
		{"REFAR p = 1", priorfunc_ref_ar, {1}},
	};
	for (const auto &c : cases) {
		// The quadrature asks for a relative 1e-10, so the 1e-6 here leaves room for rounding in
		// the densities themselves.
		EXPECT_NEAR(mass(c.prior, c.par), 1.0, 1e-6) << c.label;
	}

	// Priors of two hyperparameters: the two-dimensional integral over the internal scale.
	const struct {
		const char *label;
		zarn_prior_func_tp *prior;
		std::vector<double> par;
	} pairs[] = {
		{"REFAR p = 2", priorfunc_ref_ar, {2}},
		{"PCSPDEGA (1, 0.5, 2, 0.1)", priorfunc_pc_spde_ga, {1, 0.5, 2, 0.1}},
	};
	for (const auto &c : pairs) {
		// For a fixed x1 the inner call integrates over x2, and the outer one integrates that
		// result. Nesting works because integrate allocates its own workspace and puts back the
		// error handler it found, which for the inner call is the switched-off one.
		double total = integrate(
			[&](double x1) {
				return integrate(
					[&](double x2) {
						double x[2] = {x1, x2};
						// The parameters are passed without a copy here, since this runs once per
						// point of a two-dimensional quadrature; the cast removes the const of the
						// table.
						return exp(c.prior(x, (double *) c.par.data()));
					},
					-INFINITY, INFINITY);
			},
			-INFINITY, INFINITY);
		EXPECT_NEAR(total, 1.0, 1e-6) << c.label;
	}
}

TEST(ZarnPriors, PenalisedComplexityTails)
{
	// PCPREC (u, alpha): P(sigma > u) = alpha, sigma = exp(-x/2) > u for x < -2 log u.
	EXPECT_NEAR(mass(priorfunc_pc_prec, {0.1, 0.001}, -INFINITY, -2 * log(0.1)), 0.001, 1e-9);
	// With u above 1 the limit turns negative, -2 log 3 = -2.197. This and the case before put the
	// limit on both sides of 0.
	EXPECT_NEAR(mass(priorfunc_pc_prec, {3, 0.2}, -INFINITY, -2 * log(3.0)), 0.2, 1e-9);
	// PCCOR1 (u, alpha): P(rho > u) = alpha, rho = map_phi(x) > u for x > log((1 + u)/(1 - u)).
	EXPECT_NEAR(mass(priorfunc_pc_cor1, {0.5, 0.7}, log(1.5 / 0.5), INFINITY), 0.7, 1e-7);
	// A negative u is allowed: (1 + u)/(1 - u) is 0.5/1.5, so the limit is -log 3 = -1.0986.
	EXPECT_NEAR(mass(priorfunc_pc_cor1, {-0.5, 0.9}, log(0.5 / 1.5), INFINITY), 0.9, 1e-7);
	// PCCOR0 (u, alpha): P(|rho| > u) = alpha.
	double xu = log(1.5 / 0.5);
	// The density is symmetric in x, so the tail above xu = log 3 is half of P(|rho| > 0.5) and is
	// doubled.
	EXPECT_NEAR(2 * mass(priorfunc_pc_cor0, {0.5, 0.2}, xu, INFINITY), 0.2, 1e-7);
}

// sqrt(2 KLD) of the unit-variance Student-t from the normal, by the closed form of the entropy.
double student_t_distance(double nu)
{
	// The cross entropy of a unit-variance variable with the standard normal is 0.5 log(2 pi) +
	// 0.5, and the entropy of the t is subtracted from it. Scaling the t to variance 1 turns its
	// usual nu into the nu - 2 under the logarithm, so nu must exceed 2.
	double kld = gsl_sf_lngamma((nu + 1) / 2) - gsl_sf_lngamma(nu / 2) - 0.5 * log(M_PI * (nu - 2)) + 0.5 * log(2 * M_PI) + 0.5 -
		     0.5 * (nu + 1) * (gsl_sf_psi((nu + 1) / 2) - gsl_sf_psi(nu / 2));
	return sqrt(2 * kld);
}

TEST(ZarnPriors, PcDofMassAndTail)
{
	// The exponential density of the distance d, which falls as nu rises: the mass of
	// 2.01 < nu < 1000 is exp(-lambda d(1000)) - exp(-lambda d(2.01)), that of nu < u is alpha
	// less the mass below 2.01. Near 2 the tabulated distance lies below the closed form, so
	// the lower end takes the program's own distance.
	std::vector<double> par = {10, 0.5};
	// The distance is exponential, P(d > D) = exp(-lambda D), and nu < 10 is the same event as d >
	// d(10). Choosing lambda this way makes exp(-lambda d(10)) = 0.5, the alpha in par.
	double lambda = -log(0.5) / student_t_distance(10.0), d_low = zarn_pcp_dof_d(2.01);
	auto density = [&](double x) { return exp(priorfunc_pc_dof(&x, par.data())); };
	// The internal scale is x = log(nu - 2), so nu = 2.01 and nu = 1000 become log(0.01) and
	// log(998). That is a width of about 11.5, or 0.29 for each of the 40 pieces.
	EXPECT_NEAR(integrate_fixed(density, log(0.01), log(1000.0 - 2), 40),
		    exp(-lambda * student_t_distance(1000.0)) - exp(-lambda * d_low), 1e-6);
	// The same check up to nu = u = 10: the first exponential is alpha itself, 0.5, and the second
	// is the small mass below nu = 2.01.
	EXPECT_NEAR(integrate_fixed(density, log(0.01), log(10.0 - 2), 20), exp(-lambda * student_t_distance(10.0)) - exp(-lambda * d_low),
		    1e-6);
}

TEST(ZarnPriors, DistanceHelpers)
{
	// From about 9 degrees of freedom on the distance is the closed form's; at 5 the tabulated
	// one is still within 1e-3 of it.
	for (double nu : {9.0, 10.0, 40.0}) {
		// The tolerance is relative because the distance shrinks towards 0 as nu grows and the t
		// approaches the normal.
		EXPECT_NEAR(zarn_pcp_dof_d(nu), student_t_distance(nu), 1e-8 * student_t_distance(nu)) << nu;
	}
	EXPECT_NEAR(zarn_pcp_dof_d(5.0), student_t_distance(5.0), 1e-3 * student_t_distance(5.0));

	// One component: log(lambda) - lambda d - log d + log|w|, d = sqrt(2 w x).
	double x = 0.8, w = 0.5, d = sqrt(2 * w * x);
	// Here w x = 0.4 and d = sqrt(0.8), about 0.894. The terms -log d and log 0.5 are the log of
	// the derivative of d with respect to x, which is w / d.
	EXPECT_NEAR(zarn_pc_simplex_d(&x, &w, 1, 2.0), log(2.0) - 2.0 * d - log(d) + log(0.5), 1e-12);
	// Two components, weights 1/2: (p - 1)! / s^(p - 1), the distance of s = sum, and -p log 2.
	double xs[2] = {0.4, 1.0}, ws[2] = {0.5, 0.5}, s = 0.7;
	// The weighted sum is 0.5 * 0.4 + 0.5 * 1.0 = 0.7, giving d = sqrt(1.4). With p = 2 the factor
	// (p - 1)! / s^(p - 1) is 1 / 0.7, hence -log(s), and the two weights contribute -2 log 2.
	EXPECT_NEAR(zarn_pc_simplex_d(xs, ws, 2, 1.5), log(1.5) - 1.5 * sqrt(2 * s) - log(sqrt(2 * s)) - log(s) - 2 * log(2.0), 1e-12);
}

TEST(ZarnPriors, PcCor0NoticeOncePerProcessAcrossThreads)
{
	// With alpha = 1 the usual rate, proportional to -log(alpha), would be 0. This is the case in
	// which the prior takes lambda = u, here 0.7, and prints its notice.
	std::vector<double> par = {0.7, 1.0};
	// Sized before the parallel loop, in which an iteration writes its own element, so the threads
	// need no lock.
	std::vector<double> got(400);
	std::string out = capture_stdout([&]() {
#pragma omp parallel for num_threads(4)
		// Four threads reach the notice at about the same time, and it must still come out once.
		// The notice is per process, so a test run earlier in this process that evaluates PCCOR0
		// with alpha = 1 would use it up and make this one fail.
		for (int i = 0; i < 400; i++) {
			double x = -2.0 + 0.01 * i;
			got[i] = priorfunc_pc_cor0(&x, par.data());
		}
	});
	size_t first = out.find("FIXME [*****************************  USING lambda = u **********************************]");
	EXPECT_NE(first, std::string::npos) << out;
	// The second search starts one character after the first hit, so any further notice is found.
	// Had the first search failed, npos + 1 wraps to 0 and the whole text is searched.
	EXPECT_EQ(out.find("FIXME", first + 1), std::string::npos) << out;
	EXPECT_NE(out.find(":priorfunc_pc_cor0: FIXME"), std::string::npos) << out;

	// lambda = u: the PCCOR0 (u', alpha) density whose lambda equals 0.7.
	double u = 0.5, alpha = exp(-0.7 * sqrt(-log(1 - u * u)));
	// The rate is -log(alpha) / sqrt(-log(1 - u^2)), and alpha, about 0.687, is chosen so that
	// this is 0.7. As alpha is below 1, these calls take the ordinary path, which makes the
	// comparison independent of the special case.
	std::vector<double> same = {u, alpha};
	// A stride of 37 compares 11 of the 400 points, spread over the whole range from -2 to 1.7.
	for (int i = 0; i < 400; i += 37) {
		double x = -2.0 + 0.01 * i;
		EXPECT_NEAR(got[i], priorfunc_pc_cor0(&x, same.data()), 1e-12) << x;
	}
}

TEST(ZarnPriorsDeathTest, EvaluationStops)
{
	double x = 0.3, xs[4] = {0.1, 0.2, 0.3, 0.4};
	// For u = 0.5 the bound sqrt((1 - u)/2) is 0.5, so alpha = 0.5 tests that equality is refused.
	// For u = 1 the bound is 0 and alpha = 0.9 passes it, so the stop is due to u itself. The -1
	// entries are what the reader stores for REFAR, and for PCAR's second parameter.
	std::vector<double> cor1 = {0.5, 0.5}, cor1_u = {1.0, 0.9}, refar = {4}, refar_unset = {-1}, pcar_unset = {1, -1};
	// EXPECT_EXIT runs the call in a child process, so its exit(1) does not end the tests, and
	// matches the child's stderr against a regular expression. Parentheses that belong to the
	// message are therefore escaped.
	EXPECT_EXIT(priorfunc_pc_cor1(&x, cor1.data()), ::testing::ExitedWithCode(1),
		    "Wrong cor1 prior-parameters. We must have alpha > sqrt\\(\\(1-u\\)/2\\); see the documentation.");
	EXPECT_EXIT(priorfunc_pc_cor1(&x, cor1_u.data()), ::testing::ExitedWithCode(1), "Wrong cor1 prior-parameters");
	// alpha this close to 1 leaves g flat to rounding where its root lies: a stop, not a NaN.
	std::vector<double> cor1_flat = {0.0, 0.99999999999999};
	EXPECT_EXIT(priorfunc_pc_cor1(&x, cor1_flat.data()), ::testing::ExitedWithCode(1), "priorfunc_pc_cor1: Newton's method");
	EXPECT_EXIT(priorfunc_invalid(&x, NULL), ::testing::ExitedWithCode(1), "Prior 'invalid' is used, but it is not ment to be.");
	EXPECT_EXIT(priorfunc_ref_ar(xs, refar.data()), ::testing::ExitedWithCode(1), "priorfunc_ref_ar: .*p = \\[4\\]");
	EXPECT_EXIT(priorfunc_ref_ar(xs, refar_unset.data()), ::testing::ExitedWithCode(1), "priorfunc_ref_ar: .*p = \\[-1\\]");
	EXPECT_EXIT(priorfunc_pc_ar(xs, pcar_unset.data()), ::testing::ExitedWithCode(1), "priorfunc_pc_ar: .*not set");
}

// ---------------------------------------------------------------------------
// The reader

TEST(ZarnPriors, ReaderNamesDefaultsAndLayouts)
{
	const struct {
		const char *keys;
		int id;
		// NULL for NONE, EXPRESSION and TABLE, which have no density function. LOGITBETA is served
		// by the BETACORRELATION function.
		zarn_prior_func_tp *priorfunc;
		// The rows fix how tokens are read: NA NA keeps both defaults, x in "2 x 0.5" is skipped,
		// and surplus numbers are dropped. MVNORM gets its dimension put in front, so two numbers
		// are stored as {1, mean, precision}.
		std::vector<double> parameters;	       // empty: NULL
		// The spelling of the key is kept, upper and lower case included, although the names are
		// matched without regard to case.
		const char *name;
	} cases[] = {
		{"prior = Gaussian-Rho\n", P_GAUSSIAN, priorfunc_gaussian, {0, 0.2}, "Gaussian-Rho"},
		{"prior = normal\n", P_GAUSSIAN, priorfunc_gaussian, {0, 0.001}, "normal"},
		{"prior = NORMAL-a\n", P_GAUSSIAN, priorfunc_gaussian, {0, 6.25}, "NORMAL-a"},
		{"", P_LOGGAMMA, priorfunc_loggamma, {1, 5e-05}, "LOGGAMMA"},
		{"prior = loggamma-alpha\n", P_LOGGAMMA, priorfunc_loggamma, {25, 25}, "loggamma-alpha"},
		{"prior = loggamma\nparameters = NA NA\n", P_LOGGAMMA, priorfunc_loggamma, {1, 5e-05}, "loggamma"},
		{"parameters = NA NA 3\n", P_LOGGAMMA, priorfunc_loggamma, {1, 5e-05}, "LOGGAMMA"},
		{"parameters = 2 x 0.5\n", P_LOGGAMMA, priorfunc_loggamma, {2, 0.5}, "LOGGAMMA"},
		{"prior = PCPREC\nparameters = 3 4 5\n", P_PCPREC, priorfunc_pc_prec, {3, 4}, "PCPREC"},
		{"prior = pcdof\n", P_PCDOF, priorfunc_pc_dof, {10, 0.5}, "pcdof"},
		{"prior = pccor0\n", P_PCCOR0, priorfunc_pc_cor0, {0.5, 0.5}, "pccor0"},
		{"prior = pccor1\n", P_PCCOR1, priorfunc_pc_cor1, {0.5, 0.75}, "pccor1"},
		{"prior = logtnormal\n", P_MINUSLOGSQRTRUNCNORMAL, priorfunc_minuslogsqrtruncnormal, {0, 0.001}, "logtnormal"},
		{"prior = BETACORRELATION\n", P_BETACORRELATION, priorfunc_betacorrelation, {5, 5}, "BETACORRELATION"},
		{"prior = logitbeta\n", P_LOGITBETA, priorfunc_betacorrelation, {1, 1}, "logitbeta"},
		{"prior = PCAR\n", P_PCAR, priorfunc_pc_ar, {1, -1}, "PCAR"},
		{"prior = PCAR\nparameters = NA\n", P_PCAR, priorfunc_pc_ar, {1, -1}, "PCAR"},
		{"prior = PCAR\nparameters = 2.5\n", P_PCAR, priorfunc_pc_ar, {2.5, -1}, "PCAR"},
		{"prior = REFAR\nparameters = 1 2\n", P_REFAR, priorfunc_ref_ar, {-1}, "REFAR"},
		{"prior = MVNORM\nparameters = 0.5 2\n", P_MVNORM, priorfunc_mvnorm, {1, 0.5, 2}, "MVNORM"},
		{"prior = mvgaussian\nparameters = 1 2 2 0.5 0.5 1\n", P_MVNORM, priorfunc_mvnorm, {2, 1, 2, 2, 0.5, 0.5, 1}, "mvgaussian"},
		{"prior = MVNORM\n", P_MVNORM, priorfunc_mvnorm, {0}, "MVNORM"},
		{"prior = PCSPDEGA\nparameters = 1 0.5 2 0.1\n", P_PCSPDEGA, priorfunc_pc_spde_ga, {1, 0.5, 2, 0.1}, "PCSPDEGA"},
		{"prior = WISHART1D\nparameters = 4 3\n", P_WISHART1D, priorfunc_wishart1d, {4, 3}, "WISHART1D"},
		{"prior = wishart2d\nparameters = 4 1 2 0.1\n", P_WISHART2D, priorfunc_wishart2d, {4, 1, 2, 0.1}, "wishart2d"},
		{"prior = FLAT\nparameters = 1 2\n", P_FLAT, priorfunc_flat, {}, "FLAT"},
		{"prior = uniform\n", P_FLAT, priorfunc_flat, {}, "uniform"},
		{"prior = LOGFLAT\n", P_LOGFLAT, priorfunc_logflat, {}, "LOGFLAT"},
		{"prior = logiflat\n", P_LOGIFLAT, priorfunc_logiflat, {}, "logiflat"},
		{"prior = none\n", P_NONE, NULL, {}, "none"},
		{"prior = INVALID\n", P_INVALID, priorfunc_invalid, {}, "INVALID"},
		{"prior = JeffreysTDF\n", P_JEFFREYSTDF, priorfunc_jeffreys_df_student_t, {}, "JeffreysTDF"},
		{"prior = expression: return(-x)\n", P_EXPRESSION, NULL, {}, "expression"},
		{"prior = TABLE: 1 2 3 4\n", P_TABLE, NULL, {}, "TABLE"},
	};
	for (const auto &c : cases) {
		zarn_prior_tp p = read_prior(c.keys);
		EXPECT_EQ(p.id, c.id) << c.keys;
		EXPECT_EQ(p.priorfunc, c.priorfunc) << c.keys;
		EXPECT_STREQ(p.name, c.name) << c.keys;
		// An assertion rather than an expectation, because the loop below would index a NULL
		// pointer if the reader had stored nothing.
		ASSERT_EQ(p.parameters == NULL, c.parameters.empty()) << c.keys;
		for (size_t i = 0; i < c.parameters.size(); i++) {
			// Exact equality is meant: the reader takes the numbers over without arithmetic.
			EXPECT_EQ(p.parameters[i], c.parameters[i]) << c.keys << " " << i;
		}
		// Without a hyperid key the number is 0; the section name follows the bar.
		EXPECT_STREQ(p.hyperid, "0|sec") << c.keys;
		EXPECT_EQ(p.expression == NULL, c.id != P_EXPRESSION && c.id != P_TABLE) << c.keys;
	}

	zarn_prior_tp e = read_prior("prior = expression: return(-x)\n");
	// The expression keeps the whole value with its leading word, while name holds just the part
	// before the colon.
	EXPECT_STREQ(e.expression, "expression: return(-x)");
	zarn_prior_tp t = read_prior("prior = TABLE: 1 2 3 4\n");
	EXPECT_STREQ(t.expression, "TABLE: 1 2 3 4");
}

TEST(ZarnPriors, ReaderKeySetsHyperidAndTexts)
{
	// One section holds several key sets side by side, so a reader that looked up the wrong suffix
	// or prefix would return another set's prior. The values differ from set to set to make such a
	// mix-up visible.
	model_file f("my section",
		     "prior = PCPREC\nhyperid = 7\nfrom.theta = function(x) exp(x)\nto.theta = function(x) log(x)\n"
		     "prior3 = GAUSSIAN\nparameters3 = 1 2\nhyperid3 = 33\n"
		     "group.prior10 = PCCOR0\ngroup.parameters10 = 0.3 0.4\ngroup.hyperid10 = 21\n"
		     "link.prior1 = LOGGAMMA\nlink.parameters1 = 3 4\nhyperid1 = 11\n"
		     "mix.prior = NORMAL-std\n"
		     "prior12 = FLAT\n");
	// Reused for every read below, so a reader also has to overwrite what the previous set left
	// behind.
	zarn_prior_tp p = {};

	zarn_read_prior(&quiet, f.ini, f.sec, &p, "LOGGAMMA");
	EXPECT_EQ(p.id, P_PCPREC);
	EXPECT_STREQ(p.hyperid, "7|my section");
	EXPECT_STREQ(p.from_theta, "function(x) exp(x)");
	EXPECT_STREQ(p.to_theta, "function(x) log(x)");

	zarn_read_prior3(&quiet, f.ini, f.sec, &p, "LOGGAMMA");
	EXPECT_EQ(p.id, P_GAUSSIAN);
	EXPECT_EQ(p.parameters[1], 2.0);
	EXPECT_STREQ(p.hyperid, "33|my section");
	// The plain set had a from.theta and set 3 has none: the pointer must be cleared, not carried
	// over from the previous read.
	EXPECT_EQ(p.from_theta, nullptr);

	zarn_read_prior_group10(&quiet, f.ini, f.sec, &p, "LOGGAMMA");
	EXPECT_EQ(p.id, P_PCCOR0);
	EXPECT_EQ(p.parameters[0], 0.3);
	EXPECT_STREQ(p.hyperid, "21|my section");

	zarn_read_prior_link1(&quiet, f.ini, f.sec, &p, "GAUSSIAN");
	EXPECT_EQ(p.id, P_LOGGAMMA);
	EXPECT_EQ(p.parameters[0], 3.0);
	// The link set has its own prefix for the prior and parameters, but its hyperid comes from the
	// unprefixed hyperid1.
	EXPECT_STREQ(p.hyperid, "11|my section");

	zarn_read_prior_mix(&quiet, f.ini, f.sec, &p, "LOGGAMMA");
	EXPECT_EQ(p.parameters[1], 1.0);
	// The mix set takes the plain hyperid, 7, whereas the group set further down does not and ends
	// up with 0.
	EXPECT_STREQ(p.hyperid, "7|my section");

	zarn_read_priorN(&quiet, f.ini, f.sec, &p, "LOGGAMMA", 12);
	EXPECT_EQ(p.id, P_FLAT);
	// The section has no group.prior key, so the default name passed in decides.
	zarn_read_prior_group(&quiet, f.ini, f.sec, &p, "BETACORRELATION");
	EXPECT_EQ(p.id, P_BETACORRELATION);
	EXPECT_STREQ(p.hyperid, "0|my section");
	EXPECT_STREQ(zarn_create_hyperid(-3, "x"), "-3|x");

	// Every key of a set is read, whatever the name, so none is left unused.
	EXPECT_EQ(dictionary_dump_unused(f.ini, stderr), 0);
}

TEST(ZarnPriors, ReaderVerboseLines)
{
	// The printed name is that of the family, GAUSSIAN, not the spelling GAUSSIAN-rho that the
	// prior's name field keeps.
	std::string out = capture_stdout([]() { read_prior("prior = GAUSSIAN-rho\nparameters = 1 2\n", "LOGGAMMA", &verbose); });
	EXPECT_NE(out.find("\t\tPRIOR->name=[GAUSSIAN]\n\t\thyperid=[0|sec]\n\t\tPRIOR->from_theta=[(null)]\n"
			   "\t\tPRIOR->to_theta = [(null)]\n\t\tPRIOR->PARAMETERS=[1, 2]\n"),
		  std::string::npos)
		<< out;
	out = capture_stdout([]() { read_prior("prior = MVNORM\nparameters = 3 4\n", "LOGGAMMA", &verbose); });
	// The numbers are printed as they stand in the key, counted from 0, without the dimension that
	// is stored in front of them.
	EXPECT_NE(out.find("\t\tPRIOR->PARAMETERS[0]=[3]\n\t\tPRIOR->PARAMETERS[1]=[4]\n"), std::string::npos) << out;
	out = capture_stdout([]() { read_prior("prior = expression: a-b\n", "LOGGAMMA", &verbose); });
	EXPECT_NE(out.find("\t\tPRIOR->name=[expression]\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\t\tPRIOR->expression=[expression: a-b]\n"), std::string::npos) << out;
	out = capture_stdout([]() { read_prior("prior = PCCOR1\nparameters = 0.5 0.7\n", "LOGGAMMA", &verbose); });
	EXPECT_NE(out.find("\t\tPRIOR->PARAMETERS=[0.5 0.7]\n"), std::string::npos) << out;
	const struct {
		const char *keys;
		const char *line;		       // the parameters line; NULL: none
	} lines[] = {
		{"prior = PCAR\nparameters = 2.5\n", "\t\tPRIOR->PARAMETERS=[2.5]\n"},
		{"prior = REFAR\n", "\t\tPRIOR->PARAMETERS=[NULL]\n"},
		{"prior = JEFFREYSTDF\n", "\t\tPRIOR->PARAMETERS=[NULL]\n"},
		{"prior = NONE\n", "\t\tPRIOR->PARAMETERS=[]\n"},
		{"prior = FLAT\n", NULL},
	};
	for (const auto &c : lines) {
		out = capture_stdout([&]() { read_prior(c.keys, "LOGGAMMA", &verbose); });
		// Looked for in every case, so that the FLAT case proves something: the reader did print
		// its lines, and the missing PARAMETERS line is not just empty output.
		EXPECT_NE(out.find("\t\tPRIOR->to_theta = [(null)]\n"), std::string::npos) << out;
		if (c.line) {
			EXPECT_NE(out.find(c.line), std::string::npos) << out;
		} else {
			EXPECT_EQ(out.find("PARAMETERS"), std::string::npos) << out;
		}
	}
	out = capture_stdout([]() { read_prior("prior = WISHART1D\nparameters = 4 3\n", "LOGGAMMA", &verbose); });
	EXPECT_NE(out.find("\t\tPRIOR->PARAMETERS prior_parameter[1] = 3\n"), std::string::npos) << out;
}

TEST(ZarnPriorsDeathTest, ReaderStops)
{
	const struct {
		const char *keys;
		// NULL leaves nothing to fall back on, so a section without a prior key must stop as well.
		const char *default_prior;
		// A regular expression, so the brackets of the messages are escaped. For MVNORM a
		// dimension n needs n + n * n numbers (2, 6, 12), so 4 fits none; 0 0 1 2 2 1 fits n = 2,
		// but its determinant is 1 - 4 = -3.
		const char *message;
	} cases[] = {
		{"prior = GAUSSIAN-rho2\n", "LOGGAMMA", "zarn_read_prior_generic: section \\[sec\\]: field \\[PRIOR\\] is void: \\[GAUSSIAN-rho2\\]"},
		{"prior = gamma\n", "LOGGAMMA", "field \\[PRIOR\\] is void: \\[gamma\\]"},
		{"", NULL, "zarn_read_prior_generic: section \\[sec\\]: field \\[PRIOR\\] is void"},
		{"prior = LOGGAMMA\nparameters = na na\n", "LOGGAMMA", "field \\[PARAMETERS\\] is void: \\[na na\\]"},
		{"prior = LOGGAMMA\nparameters = NA\n", "LOGGAMMA", "field \\[PARAMETERS\\] is void: \\[NA\\]"},
		{"prior = PCPREC\nparameters = 3\n", "LOGGAMMA", "field \\[PARAMETERS\\] is void: \\[3\\]"},
		{"prior = PCAR\nparameters = x\n", "LOGGAMMA", "field \\[PARAMETERS\\] is void: \\[x\\]"},
		{"prior = MVNORM\nparameters = 1 2 3 4\n", "LOGGAMMA", "nparam does not match with any dimension of the mvnorm"},
		{"prior = MVNORM\nparameters = 0 0 1 2 2 1\n", "LOGGAMMA", "section \\[sec\\]: field \\[PARAMETERS\\]: .*not positive definite"},
		{"prior = PCSPDEGA\nparameters = 1 2 3\n", "LOGGAMMA", "section \\[sec\\]: field \\[PARAMETERS\\]: .*PCSPDEGA needs 4"},
		{"prior = PCSPDEGA\nparameters = 1 2 3 4 5\n", "LOGGAMMA", "section \\[sec\\]: field \\[PARAMETERS\\]: .*PCSPDEGA needs 4"},
		{"prior = WISHART2D\nparameters = 1 2 3\n", "LOGGAMMA", "section \\[sec\\]: field \\[PARAMETERS\\]: .*WISHART2D needs 4"},
		{"prior = WISHART3D\n", "LOGGAMMA", "section \\[sec\\]: field \\[PARAMETERS\\]: .*WISHART3D needs 7 parameters, but 0"},
	};
	for (const auto &c : cases) {
		// The child process started by EXPECT_EXIT is the one that stops, so the loop goes on to
		// the next row.
		EXPECT_EXIT(read_prior(c.keys, c.default_prior), ::testing::ExitedWithCode(1), c.message) << c.keys;
	}
}

} // namespace
