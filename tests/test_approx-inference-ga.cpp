/*
 * Checks the Gaussian approximation of a latent field, and the log posterior of that field,
 * against dense long double references. The approximation tests run the iterative solver on a
 * random walk or a single node and compare its mean, expansion terms and step norms with a dense
 * solution. Its captured log is evidence too: counting lines shows how often the solver was
 * entered, iterated or retried, so these tests depend on the wording of the log. The log posterior
 * tests share one random model with switchable parts. The restricted variant needs a set-up call
 * before it can be evaluated along a line.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "approx-inference.h"
#include "dense.h"
#include "error-handler.h"
#include "graph_fixtures.h"
#include "logl_fixtures.h"
#include "optimize.h"
#include "problem-setup.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

::testing::Environment *const threads_env = ::testing::AddGlobalTestEnvironment(new lfix::few_threads);

typedef long double ld;

// Occurrences of what in text.
int count(const std::string &text, const std::string &what)
{
	int k = 0;
	// The search resumes one character after the last hit, so overlapping matches count as well:
	// "aa" occurs twice in "aaa".
	for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
		k++;
	}
	return k;
}

// The random walk with data on every node, optionally with a non-zero mean,
// linear term and diagonal, and a sum-to-zero constraint.
struct model : lfix::rw1 {
	model(int n_, lfix::family fam, bool shifted, bool sum_to_zero_) : lfix::rw1(n_, fam)
	{
		// The base class has already filled M, so the shift overwrites its mean, linear term and
		// diagonal. With all three non-zero, a term dropped or centred wrongly by the solver moves
		// the mode and shows up.
		if (shifted) {
			for (int i = 0; i < n; i++) {
				M.mu[i] = 0.4 * sin(i / 4.0) + 0.2;
				M.b[i] = 0.1 * cos(i / 3.0);
				M.c[i] = 0.3;
			}
		}
		if (sum_to_zero_) {
			sum_to_zero();
		}
	}
};

Pronvek_optimize_param_tp settings(FILE *fp, int max_iter, double abserr, double factor)
{
	Pronvek_optimize_param_tp *p = NULL;
	Pronvek_default_optimize_param(&p);
	// The defaults are copied by value so that the allocated struct can be released at once. Only
	// the fields set below differ from them.
	Pronvek_optimize_param_tp par = *p;
	Free(p);
	par.fp = fp;
	par.max_iter = max_iter;
	par.nr_abserr = abserr;
	par.nr_step_factor = factor;
	par.step_len = 0.001;
	return par;
}

// One call of the approximation; its log and result.
struct run {
	// Starts at a failure value, so a call that never completes cannot pass for success.
	int rc = -1;
	Pronvek_problem_tp *problem = NULL;
	std::string log;
	std::vector<double> x, lc, ab, ac;

	// The iteration starts from x = 0, the same point the dense Newton reference below starts
	// from. The other three vectors receive the constant, linear and quadratic terms of the
	// expansion.
	run(model &m, int max_iter, double abserr, double factor, int gaussian_data)
	    : x(m.n, 0.0), lc(m.n), ab(m.n), ac(m.n)
	{
		log = gfix::capture_stream([&](FILE *fp) {
			Pronvek_optimize_param_tp par = settings(fp, max_iter, abserr, factor);
			rc = Pronvek_init_GMRF_approximation_store__intern(
				&problem, x.data(), m.M.b.data(), m.M.c.data(), m.M.mu.data(), m.M.d.data(), 0.0, lfix::logl,
				&m.D, NULL, m.graph, gfix::dense_Qfunc, &m.q, m.constr, &par, NULL, NULL, lc.data(), ab.data(),
				ac.data(), gaussian_data, 0);
		});
	}
	// The run owns the problem and releases it here, so it should stay a local object and not be
	// copied.
	~run() { Pronvek_free_problem(problem); }
	// One such line is logged per Newton iteration, numbered from 0.
	int setups() const { return count(log, "] iteration "); }
	// One such line is logged per entry into the solver, including the nested entries made by the
	// trust region.
	int solves() const { return count(log, "Computing GMRF approximation"); }
};

TEST(GaussianApproximation, ModeIsTheDenseModeWithANonZeroMean)
{
	struct row {
		const char *label;
		lfix::family fam;
		int gaussian_data;
		bool sum_to_zero;
	};
	const row rows[] = {
		{ "Gaussian data, one full step", lfix::GAUSSIAN, 1, false },
		{ "Gaussian data with a constraint", lfix::GAUSSIAN, 1, true },
		{ "Poisson", lfix::POISSON, 0, false },
		{ "Poisson with a constraint", lfix::POISSON, 0, true },
		{ "binomial", lfix::BINOMIAL, 0, false },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		model m(40, r.fam, true, r.sum_to_zero);
		std::vector<ld> truth = lfix::dense_mode(m.M, m.D);
		run a(m, 50, 1e-9, 1.0, r.gaussian_data);
		ASSERT_EQ(0, a.rc);
		ASSERT_TRUE(a.problem != NULL);
		// The quadratic expansion of a Gaussian term is exact, so a single full step from any
		// start reaches the mode and no second set-up is needed.
		if (r.gaussian_data) {
			EXPECT_EQ(1, a.setups());
		}
		for (int i = 0; i < m.n; i++) {
			EXPECT_NEAR(a.problem->mean_constr[i], (double) truth[i], 1e-6) << "node " << i;
		}
		if (r.fam == lfix::GAUSSIAN) {
			// The terms of the set-up: b + prec y - prec mean and c + prec; the
			// constants are those of the expansion at the new point.
			for (int i = 0; i < m.n; i++) {
				// For this family D.n holds the precision of the observation. The solver works
				// with x - mean, so the data add prec * (y - mean) to the linear term and prec to
				// the diagonal. With b = 0.1, c = 0.3, mean = 0.2, prec = 2 and y = 1 that gives
				// 0.1 + 2 - 0.4 = 1.7 and 2.3.
				double prec = m.D.n[i], y = m.D.y[i], xm = a.problem->mean_constr[i];
				EXPECT_NEAR(a.ab[i], m.M.b[i] + prec * y - prec * m.M.mu[i], 1e-6) << "node " << i;
				EXPECT_NEAR(a.ac[i], m.M.c[i] + prec, 1e-6) << "node " << i;
				ld f, df, ddf;
				lfix::derivs(m.D, i, xm, &f, &df, &ddf);
				// The expansion f + df (x - xm) + ddf (x - xm)^2 / 2, collected in powers of x,
				// has this as its constant.
				EXPECT_NEAR(a.lc[i], (double) (f - xm * df + 0.5L * xm * xm * ddf), 1e-6) << "node " << i;
			}
		}
	}
}

TEST(GaussianApproximation, TermsThatAreNotLogConcaveGiveTheMode)
{
	// The floored curvature of a convex term enters the precision; the linear
	// term must match it, or the iteration settles off the mode.
	lfix::for_each_convex_at_mode([](lfix::one_node &m, long double mode) {
		// With no curvature from the term, each step divides by the prior precision alone. That is
		// a fixed-point iteration with linear convergence instead of Newton's quadratic one, so
		// the limit is generous.
		Pronvek_optimize_param_tp par = settings(NULL, 500, 1e-12, 1.0);
		double x = 0.0, d = 1.0, lc = 0.0, ab = 0.0, ac = 0.0;
		Pronvek_problem_tp *problem = NULL;
		ASSERT_EQ(0, Pronvek_init_GMRF_approximation_store__intern(&problem, &x, &m.b, NULL, NULL, &d, 0.0, lfix::logl,
									  &m.D, NULL, m.graph, gfix::dense_Qfunc, &m.Q,
									  NULL, &par, NULL, NULL, &lc, &ab, &ac, 0, 0));
		ASSERT_TRUE(problem != NULL);
		double xm = problem->mean_constr[0];
		EXPECT_NEAR(xm, (double) mode, 1e-8);
		// The term's quadratic: no curvature, and the term's value at the mode.
		EXPECT_NEAR(ac, 0.0, 1e-15);
		long double f, df, ddf;
		lfix::derivs(m.D, 0, xm, &f, &df, &ddf);
		// ab also contains the prior's linear term b, which has to come off before the term's own
		// line can be evaluated at the mode.
		EXPECT_NEAR(lc + (ab - m.b) * xm, (double) f, 1e-9);
		Pronvek_free_problem(problem);
	});
}

TEST(GaussianApproximation, StepsFromTheTailsOfAHeavyTailedTermAscend)
{
	// Far in a Student-t tail the term adds no curvature and the step under a
	// weak prior overshoots a hundredfold; cut back until the log posterior
	// rises, the iteration reaches the mode without the retry.
	const struct {
		const char *label;
		double q, y, nu, start;
	} cases[] = {
		{ "from below", 1e-4, 4.0, 4.0, -40.0 },
		{ "from above, Cauchy", 1e-5, -1.0, 1.0, 60.0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		lfix::one_node m(c.q, 0.0, lfix::STUDENT_T, c.y, c.nu, 1.0);
		long double mode = m.mode(), f, df, ddf;
		lfix::derivs(m.D, 0, c.start, &f, &df, &ddf);
		// These two checks confirm that the case is the hard one: the term is convex at the start,
		// and the raw step df / q is more than ten times the distance to the mode. If a changed
		// row fails here, the test would no longer exercise the step cutting.
		ASSERT_GT((double) ddf, 0.0);
		ASSERT_GT(fabs((double) df) / c.q, 10.0 * fabs(c.start - (double) mode));
		double x = c.start, d = 1.0;
		Pronvek_problem_tp *problem = NULL;
		int rc = -1;
		std::string log = gfix::capture_stream([&](FILE *fp) {
			Pronvek_optimize_param_tp par = settings(fp, 100, 1e-12, 1.0);
			rc = Pronvek_init_GMRF_approximation_store__intern(&problem, &x, NULL, NULL, NULL, &d, 0.0, lfix::logl,
									  &m.D, NULL, m.graph, gfix::dense_Qfunc, &m.Q,
									  NULL, &par, NULL, NULL, NULL, NULL, NULL, 0, 0);
		});
		ASSERT_EQ(0, rc);
		ASSERT_TRUE(problem != NULL);
		// A single entry into the solver means that neither the retry nor the trust region was
		// used.
		EXPECT_EQ(1, count(log, "Computing GMRF approximation"));
		EXPECT_NEAR(problem->mean_constr[0], (double) mode, 1e-8);
		Pronvek_free_problem(problem);
	}
}

// The logged step norms, sqrt(sum (m - x)^2 / n) between the current point
// and the approximation's mean, against a dense damped Newton iteration with
// the same factors min(1, (k + 1) factor), on Poisson terms (log-concave: no
// curvature is floored).
TEST(GaussianApproximation, LoggedStepNormsAreTheDenseNewtonSteps)
{
	// Factor 1.0 gives full steps throughout, while 0.3 damps the first steps by 0.3, 0.6 and 0.9
	// and reaches 1 at the fourth.
	for (double factor : { 1.0, 0.3 }) {
		SCOPED_TRACE("step factor " + std::to_string(factor));
		model m(50, lfix::POISSON, true, false);
		run a(m, 50, 1e-9, factor, 0);
		ASSERT_EQ(0, a.rc);
		std::vector<double> logged;
		for (size_t p = a.log.find("] iteration "); p != std::string::npos; p = a.log.find("] iteration ", p + 1)) {
			int k;
			double e;
			ASSERT_EQ(2, sscanf(a.log.c_str() + p, "] iteration %d error %lg", &k, &e));
			// The iteration numbers must run 0, 1, 2, ... without gaps, because the position in
			// logged selects the damping factor below.
			EXPECT_EQ((int) logged.size(), k);
			logged.push_back(e);
		}
		// Four entries are needed for the factor 0.3 to get as far as its first full step.
		ASSERT_GE(logged.size(), 4u);

		int n = m.n;
		std::vector<ld> x(n, 0.0L);
		for (size_t k = 0; k < logged.size(); k++) {
			dense::mat H((size_t) n * n);
			std::vector<ld> grad(n);
			for (int i = 0; i < n; i++) {
				ld f, df, ddf;
				lfix::derivs(m.D, i, x[i], &f, &df, &ddf);
				// Gradient of the log posterior: b + f'(x) - (Q + diag(c)) (x - mean). The matrix
				// part is subtracted column by column in the inner loop.
				grad[i] = m.M.b[i] + df;
				for (int j = 0; j < n; j++) {
					ld qij = m.M.Q[i + (size_t) j * n] + (i == j ? m.M.c[i] : 0.0);
					grad[i] -= qij * (x[j] - m.M.mu[j]);
					// Negative Hessian, Q + diag(c) - diag(f''). A Poisson term has f'' < 0, so it
					// adds to the diagonal and H stays positive definite.
					H[i + (size_t) j * n] = qij - (i == j ? ddf : 0.0L);
				}
			}
			std::vector<ld> step = dense::solve(H, n, grad);
			ld s2 = 0.0L, f = std::min(1.0, (k + 1) * factor);
			for (int i = 0; i < n; i++) {
				// The norm uses the full step, while x moves only by the damped one. The solver
				// logs the distance to the new mean before damping, so scaling the step first
				// would break the match for the factor 0.3.
				s2 += step[i] * step[i];
				x[i] += f * step[i];
			}
			double e = (double) sqrtl(s2 / n);
			// The absolute part matters in the last iterations, where the step norm is near zero
			// and only rounding is left to compare.
			EXPECT_NEAR(logged[k], e, 1e-7 * e + 1e-11) << "iteration " << k;
		}
	}
}

TEST(GaussianApproximation, RetryAndTrustRegion)
{
	struct row {
		const char *label;
		lfix::family fam;
		int max_iter;
		double factor;
		// Non-zero makes the likelihood return a NaN slope.
		double nan_slope;
		int rc;
		int solves;		       // the outer call and the inner solves
		const char *retry;	       // the retry line's factor
		const char *msg;	       // of the one report, NULL: none
	};
	// Must match the text of the failed condition in the solver character for character.
	const char *lambda_msg = "Condition `lambda < 1.0 / lambda_lim' is not TRUE";
	const row rows[] = {
		{ "halved factor below 0.001: no trust region", lfix::POISSON, 5, 0.0015, 0, 12, 1, "0.00075", NULL },
		{ "every inner solve succeeds: twelve of them", lfix::POISSON, 4, 1.0, 0, 0, 13, "0.5", NULL },
		{ "no iterations: lambda rises to its limit", lfix::POISSON, 0, 1.0, 0, 12, 4, "0.5", lambda_msg },
		{ "a NaN step is a failure, not a success", lfix::POISSON, 5, 1.0, 1, 12, 4, "0.5", lambda_msg },
	};
	// The first attempt fails in each row and is retried with half the factor. In the first row
	// 0.0015 / 2 = 0.00075 is below 0.001, so the solver gives up after its one entry. In the
	// second, twelve inner solves follow the outer call, giving 13. In the last two, three inner
	// solves fail while lambda rises, giving 4.
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		model m(30, r.fam, true, false);
		if (r.nan_slope) {
			m.D.capability = PRONVEK_LOGL_DERIVATIVES;
			m.D.nan_slope = 1;
		}
		// Has to exist before the run, since it collects the errors reported while it is alive.
		gfix::error_capture cap;
		run a(m, r.max_iter, 1e-8, r.factor, 0);
		EXPECT_EQ(r.rc, a.rc);
		EXPECT_EQ(r.solves, a.solves()) << a.log;
		EXPECT_EQ(1, count(a.log, std::string("Retry with optpar->nr_step_factor = ") + r.retry + " and add trust-region"));
		// Only running into the lambda limit is reported, once and with the same code 12 that the
		// call returns. The first row returns 12 without a report.
		if (r.msg) {
			ASSERT_EQ(1u, cap.codes.size());
			EXPECT_EQ(12, cap.codes[0]);
			EXPECT_EQ(r.msg, cap.msgs[0]);
		} else {
			EXPECT_TRUE(cap.codes.empty());
		}
		// A failed call must leave the problem NULL, not a half-built one.
		if (r.rc) {
			EXPECT_TRUE(a.problem == NULL);
		} else {
			// The last inner solve, at lambda about 1e-7, is the plain problem up to that.
			std::vector<ld> truth = lfix::dense_mode(m.M, m.D);
			for (int i = 0; i < m.n; i++) {
				EXPECT_NEAR(a.problem->mean_constr[i], (double) truth[i], 1e-5) << "node " << i;
			}
		}
	}
}

TEST(GaussianApproximation, EmptyGraph)
{
	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	Pronvek_optimize_param_tp par = settings(NULL, 10, 1e-6, 1.0);
	// Starts as a non-NULL pointer of the wrong type, so the check below shows that the call
	// itself resets it. It must not be dereferenced or freed as a problem.
	Pronvek_problem_tp *problem = (Pronvek_problem_tp *) g;
	EXPECT_EQ(0, Pronvek_init_GMRF_approximation_store__intern(&problem, NULL, NULL, NULL, NULL, NULL, 0.0, lfix::logl,
								   NULL, NULL, g, gfix::dense_Qfunc, NULL, NULL, &par, NULL,
								   NULL, NULL, NULL, NULL, 0, 0));
	EXPECT_TRUE(problem == NULL);
	Pronvek_free_graph(g);
}

// ---------------------------------------------------------------------------
// Log posterior of the latent field

// A random precision on a random graph, Poisson terms on some nodes, two soft
// constraints with a diagonal error covariance.
struct lp_model {
	int n = 25;
	gfix::pattern adj;
	gfix::dense_Q q;
	Pronvek_graph_tp *graph = NULL;
	lfix::data D;
	std::vector<double> x, b, c, mean, d;
	std::vector<char> fixed;
	Pronvek_constr_tp *soft = NULL;

	lp_model()
	{
		// The fixed seed repeats the same model in every run. Each draw advances the generator, so
		// adding or reordering draws changes all values that follow.
		std::mt19937 rng(99);
		adj = dense::random_pattern(n, 0.2, rng);
		dense::mat A = dense::random_spd(adj, rng);
		q = gfix::dense_Q{ n, std::vector<double>(A.begin(), A.end()) };
		graph = gfix::graph_from_pattern(adj);
		std::uniform_real_distribution<double> U(-1, 1);
		D.fam = lfix::POISSON;
		for (int i = 0; i < n; i++) {
			x.push_back(U(rng));
			b.push_back(U(rng));
			c.push_back(1 + U(rng));
			mean.push_back(0.5 * U(rng));
			// Every third node has weight 0 and so no data; the others lie between 0.5 and 1.5.
			d.push_back(i % 3 == 0 ? 0.0 : 1 + 0.5 * U(rng));
			// Neither 4 nor 10 is a multiple of 3, so both nodes carry data and masking them
			// changes the value.
			fixed.push_back(i == 4 || i == 10);
			D.y.push_back(i % 4);
			D.n.push_back(1);
			D.e.push_back(1.5);
		}
		Pronvek_make_empty_constr(&soft);
		soft->nc = 2;
		soft->a_matrix = Calloc(2 * n, double);
		soft->e_vector = Calloc(2, double);
		soft->errcov_diagonal = Calloc(2, double);
		for (int i = 0; i < n; i++) {
			// The matrix is stored by column with two rows, so the entry of constraint r at node i
			// sits at r + 2 * i: constraint 1 at node 3 is element 7.
			soft->a_matrix[0 + 2 * i] = 1.0;
			soft->a_matrix[1 + 2 * i] = (i < 10 ? 1.0 : -0.5);
		}
		soft->e_vector[0] = 0.3;
		soft->e_vector[1] = -0.2;
		soft->errcov_diagonal[0] = 0.5;
		soft->errcov_diagonal[1] = 2.0;
	}
	~lp_model()
	{
		Pronvek_free_graph(graph);
		Pronvek_free_constr(soft);
	}

	// The dense value of the log posterior at y with the chosen parts.
	ld dense_value(const std::vector<double> &y, bool use_b, bool use_c, bool use_mean, bool use_d, bool use_fixed,
		       bool use_soft, const std::vector<int> *only = NULL) const
	{
		// Normalising constants are left out, so the value is the log posterior up to a constant,
		// as the tested function computes it.
		ld v = 0.0L;
		std::vector<ld> z(n);
		for (int i = 0; i < n; i++) {
			// The precision and the diagonal act on the deviation from the mean, but the linear
			// term and the likelihood use y itself.
			z[i] = y[i] - (use_mean ? mean[i] : 0.0);
		}
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				v -= 0.5L * z[i] * q.a[i + (size_t) j * n] * z[j];
			}
			if (use_c) {
				v -= 0.5L * c[i] * z[i] * z[i];
			}
			if (use_b) {
				v += (ld) b[i] * y[i];
			}
		}
		if (use_d) {
			for (int i = 0; i < n; i++) {
				// only restricts the likelihood terms to the listed nodes; the prior and the
				// penalty still cover the whole field.
				bool in = (only ? std::find(only->begin(), only->end(), i) != only->end() : true);
				if (in && d[i] != 0.0 && !(use_fixed && fixed[i])) {
					ld f, df, ddf;
					lfix::derivs(D, i, y[i], &f, &df, &ddf);
					v += d[i] * f;
				}
			}
		}
		if (use_soft) {
			for (int r = 0; r < 2; r++) {
				ld res = -soft->e_vector[r];
				for (int i = 0; i < n; i++) {
					res += soft->a_matrix[r + 2 * i] * y[i];
				}
				// A soft constraint costs the squared residual of A y = e over its error variance,
				// halved. With a residual of 1 and variance 0.5 that is 1.
				v -= 0.5L * res * res / soft->errcov_diagonal[r];
			}
		}
		return v;
	}
};

TEST(LogPosterior, EqualsTheDenseFormulaOnBothPaths)
{
	struct row {
		const char *label;
		bool b, c, mean, d, fixed, soft;
	};
	const row rows[] = {
		{ "prior precision only", false, false, false, false, false, false },
		{ "linear term, diagonal and mean", true, true, true, false, false, false },
		{ "likelihood terms", false, false, false, true, false, false },
		{ "fixed data nodes carry no term", true, false, true, true, true, false },
		{ "soft constraints", false, true, false, true, false, true },
		{ "everything", true, true, true, true, true, true },
	};
	lp_model m;
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		ld truth = m.dense_value(m.x, r.b, r.c, r.mean, r.d, r.fixed, r.soft);
		double value[2] = { 0, 0 };
		int old = omp_get_max_threads();
		for (int serial = 0; serial < 2; serial++) {
			// The first pass asks for at least two threads even if the setting was one, so the
			// parallel path is requested; the second forces the serial one.
			omp_set_num_threads(serial ? 1 : std::max(old, 2));
			ASSERT_EQ(0, Pronvek_ai_log_posterior(&value[serial], m.x.data(), r.b ? m.b.data() : NULL,
							      r.c ? m.c.data() : NULL, r.mean ? m.mean.data() : NULL,
							      r.d ? m.d.data() : NULL, lfix::logl, &m.D,
							      r.fixed ? m.fixed.data() : NULL, m.graph, gfix::dense_Qfunc, &m.q,
							      r.soft ? m.soft : NULL));
		}
		// The thread setting is global, so it is put back for the tests that follow.
		omp_set_num_threads(old);
		EXPECT_NEAR(value[0], (double) truth, 1e-11 * std::max(1.0L, fabsl(truth)));
		EXPECT_NEAR(value[0], value[1], 1e-12 * std::max(1.0, fabs(value[1])));
	}
}

TEST(LogPosterior, MeanShiftChangesOnlyTheLinearTerm)
{
	lp_model m;
	std::vector<double> x2(m.x), mean2(m.mean);
	ld bs = 0.0L;
	// Moving x and the mean by the same s leaves x - mean, and with it the quadratic part,
	// unchanged. Only b'x grows, by the sum of b * s. The likelihood is switched off because it
	// depends on x itself.
	for (int i = 0; i < m.n; i++) {
		double s = 0.1 * (i % 5) - 0.2;
		x2[i] += s;
		mean2[i] += s;
		bs += m.b[i] * s;
	}
	double v1, v2;
	ASSERT_EQ(0, Pronvek_ai_log_posterior(&v1, m.x.data(), m.b.data(), m.c.data(), m.mean.data(), NULL, lfix::logl, &m.D,
					      NULL, m.graph, gfix::dense_Qfunc, &m.q, NULL));
	ASSERT_EQ(0, Pronvek_ai_log_posterior(&v2, x2.data(), m.b.data(), m.c.data(), mean2.data(), NULL, lfix::logl, &m.D,
					      NULL, m.graph, gfix::dense_Qfunc, &m.q, NULL));
	EXPECT_NEAR(v2 - v1, (double) bs, 1e-12);
}

TEST(LogPosterior, RestrictedLineEqualsTheFullDifference)
{
	lp_model m;
	// The sub-graph of nodes 6..16; the line moves only those.
	std::vector<char> removed(m.n, 1);
	std::vector<int> nodes;
	for (int i = 6; i <= 16; i++) {
		removed[i] = 0;
		nodes.push_back(i);
	}
	Pronvek_graph_tp *sub = NULL;
	Pronvek_compute_subgraph(&sub, m.graph, removed.data());
	// Stays zero outside the sub-graph. The restricted value sees only those nodes, so moving
	// another one would change the full value alone.
	std::vector<double> del(m.n, 0.0);
	for (int i : nodes) {
		del[i] = 0.3 * sin(i) + 0.1;
	}
	for (int with_soft = 0; with_soft < 2; with_soft++) {
		SCOPED_TRACE(with_soft ? "soft constraints" : "no constraints");
		Pronvek_constr_tp *con = (with_soft ? m.soft : NULL);
		// With no output pointer the call prepares the line through x in direction del, taking in
		// b, c and the mean. The evaluations below pass NULL for these and rely on the
		// preparation, so it is repeated whenever the constraint changes.
		ASSERT_EQ(0, Pronvek_ai_log_posterior_restricted(NULL, NULL, m.x.data(), del.data(), m.b.data(), m.c.data(), 0.0,
								 m.mean.data(), m.d.data(), lfix::logl, &m.D, NULL, m.graph,
								 gfix::dense_Qfunc, &m.q, con, sub, NULL));
		double full0;
		ASSERT_EQ(0, Pronvek_ai_log_posterior(&full0, m.x.data(), m.b.data(), m.c.data(), m.mean.data(), m.d.data(),
						      lfix::logl, &m.D, NULL, m.graph, gfix::dense_Qfunc, &m.q, con));
		double r0 = 0.0;
		// t = 0 has to come first, because it sets the r0 that is subtracted for every later t.
		for (double t : { 0.0, 0.4, -1.3, 2.0 }) {
			std::vector<double> y(m.x);
			for (int i = 0; i < m.n; i++) {
				y[i] += t * del[i];
			}
			double r, full;
			ASSERT_EQ(0, Pronvek_ai_log_posterior_restricted(&r, y.data(), NULL, NULL, NULL, NULL, t, NULL, m.d.data(),
									 lfix::logl, &m.D, NULL, m.graph, gfix::dense_Qfunc,
									 &m.q, con, sub, NULL));
			ASSERT_EQ(0, Pronvek_ai_log_posterior(&full, y.data(), m.b.data(), m.c.data(), m.mean.data(),
							      m.d.data(), lfix::logl, &m.D, NULL, m.graph, gfix::dense_Qfunc,
							      &m.q, con));
			if (t == 0.0) {
				// At the mode: the likelihood of the sub-graph's data nodes (plus the penalty).
				r0 = r;
				// The difference of two dense values with and without data cancels the prior and
				// leaves the likelihood of the listed nodes; the penalty is isolated in the same
				// way.
				ld lik = m.dense_value(y, false, false, false, true, false, false, &nodes) -
					 m.dense_value(y, false, false, false, false, false, false);
				ld pen = (with_soft ? m.dense_value(y, false, false, false, false, false, true) -
							      m.dense_value(y, false, false, false, false, false, false)
						    : 0.0L);
				EXPECT_NEAR(r, (double) (lik + pen), 1e-11);
			}
			// The restricted value omits what is constant along the line, so only differences from
			// t = 0 can be compared with the full log posterior.
			EXPECT_NEAR(r - r0, full - full0, 1e-10 * std::max(1.0, fabs(full))) << "t = " << t;
		}
	}
	Pronvek_free_graph(sub);
}

} // namespace
