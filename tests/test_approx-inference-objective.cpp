#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <thread>
#include <vector>

#include "ai_fixtures.h"
#include "approx-inference.h"
#include "dense.h"
#include "error-handler.h"
#include "gmrf_fixtures.h"
#include "logl_fixtures.h"
#include "sparse-interface.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

::testing::Environment *const threads_env = ::testing::AddGlobalTestEnvironment(new lfix::few_threads);

typedef long double ld;
const ld log_2pi = 1.8378770664093454835606594728112L;

// Default settings with the given tweaks; released with the object.
struct settings {
	Pronvek_ai_param_tp *p = NULL;
	settings() { Pronvek_default_ai_param(&p); }
	~settings() { Free(p); }
};

int objective(double *val, aifix::model &m, Pronvek_ai_param_tp *par, Pronvek_ai_store_tp *s)
{
	return Pronvek_ai_marginal_hyperparam(val, NULL, m.b.data(), m.c.data(), m.mean_ptr(), m.d.data(), m.logl(),
					      m.logl_arg(), NULL, m.graph, gfix::dense_Qfunc, &m.q, m.constr, par, s);
}

// log N(y; 0, Q^-1 + diag(1 / tau)).
ld dense_log_marginal_likelihood(const aifix::model &m)
{
	int n = m.n;
	dense::mat Q(m.q.a.begin(), m.q.a.end());
	dense::mat S = dense::inverse(Q, n);
	for (int i = 0; i < n; i++) {
		S[i + (size_t) i * n] += 1.0L / m.glik.tau[i];
	}
	std::vector<ld> y(m.glik.y.begin(), m.glik.y.end());
	std::vector<ld> z = dense::solve(S, n, y);
	ld quad = 0.0L;
	for (int i = 0; i < n; i++) {
		quad += y[i] * z[i];
	}
	return -0.5L * quad - 0.5L * dense::logdet(S, n) - 0.5L * n * log_2pi;
}

TEST(HyperparamObjective, LaplaceIsExactForGaussianData)
{
	for (int gaussian_data = 0; gaussian_data < 2; gaussian_data++) {
		SCOPED_TRACE(gaussian_data ? "one full step" : "iterated");
		aifix::model m(12, 0.3, 7, false);
		settings par;
		par.p->gaussian_data = gaussian_data;
		par.p->abserr_func = 1e-10;
		aifix::ai_store st;
		double val = 0.0;
		ASSERT_EQ(0, objective(&val, m, par.p, st.s));
		dense::mat Q(m.q.a.begin(), m.q.a.end());
		ld log_normc = 0.5L * dense::logdet(Q, m.n) - 0.5L * m.n * log_2pi;
		EXPECT_NEAR((double) (val + log_normc), (double) dense_log_marginal_likelihood(m), 1e-5);

		// The store now describes theta: the mode is the posterior mean.
		std::vector<ld> mu = m.post_mean();
		ASSERT_TRUE(st.s->mode && st.s->problem && st.s->loglik_const);
		for (int i = 0; i < m.n; i++) {
			EXPECT_NEAR(st.s->mode[i], (double) mu[i], 1e-6);
		}

		// A second call from the kept mode gives the same value.
		double again = 0.0;
		ASSERT_EQ(0, objective(&again, m, par.p, st.s));
		EXPECT_NEAR(again, val, 1e-8);
	}
}

TEST(HyperparamObjective, WithAPriorMeanItIsTheIntegralOfTheLogPosterior)
{
	// With mean, c and b given the value is log of the integral of exp(log
	// posterior) over x, exact for Gaussian data.
	aifix::model m(10, 0.3, 11, true);
	settings par;
	par.p->abserr_func = 1e-10;
	aifix::ai_store st;
	double val = 0.0;
	ASSERT_EQ(0, objective(&val, m, par.p, st.s));
	lfix::gauss_side side;
	side.n = m.n;
	side.Q = m.q.a;
	side.b = m.b;
	side.c = m.c;
	side.mean = m.mean;
	side.d = m.d;
	side.lik = &m.glik;
	std::vector<double> x(m.n, 0.0);
	EXPECT_NEAR(val, (double) lfix::log_integral(side, x, {}), 1e-5);
}

TEST(HyperparamObjective, TermsThatAreNotLogConcaveGiveTheLaplaceValue)
{
	// The value is the Laplace approximation at the true mode, with the
	// curvature of a convex term floored at 0 in the precision only.
	lfix::for_each_convex_at_mode([](lfix::one_node &m, long double mode) {
		settings par;
		par.p->abserr_func = 1e-12;
		par.p->step_len = 1e-3;
		aifix::ai_store st;
		double val = 0.0, d = 1.0;
		ASSERT_EQ(0, Pronvek_ai_marginal_hyperparam(&val, NULL, &m.b, NULL, NULL, &d, lfix::logl, &m.D, NULL, m.graph,
							    gfix::dense_Qfunc, &m.Q, NULL, par.p, st.s));
		EXPECT_NEAR(st.s->mode[0], (double) mode, 1e-8);
		EXPECT_NEAR(val, (double) m.laplace(), 1e-8);
	});
}

// The Laplace value of a Poisson model by dense Newton in long double: the
// mode x of sum_i d_i loglik_i(x_i) - 1/2 x^T Q x, and that sum there minus
// 1/2 log det(Q + diag(d exp x)) plus n/2 log(2 pi), into *mode.
ld dense_poisson_laplace(const aifix::model &m, std::vector<ld> *mode)
{
	int n = m.n;
	std::vector<ld> x(n, 0.0L);
	dense::mat H((size_t) n * n);
	for (int it = 0; it < 100; it++) {
		std::vector<ld> g(n, 0.0L);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				ld q = m.q.a[i + (size_t) j * n];
				g[i] -= q * x[j];
				H[i + (size_t) j * n] = q;
			}
			g[i] += m.d[i] * (m.plik.y[i] - expl(x[i]));
			H[i + (size_t) i * n] += m.d[i] * expl(x[i]);
		}
		std::vector<ld> step = dense::solve(H, n, g);
		ld s = 0.0L;
		for (int i = 0; i < n; i++) {
			x[i] += step[i];
			s += step[i] * step[i];
		}
		if (s < 1e-36L) {
			break;
		}
	}
	ld val = 0.5L * n * log_2pi;
	for (int i = 0; i < n; i++) {
		val += m.d[i] * (m.plik.y[i] * x[i] - expl(x[i]) - lgammal(m.plik.y[i] + 1.0L));
		for (int j = 0; j < n; j++) {
			val -= 0.5L * x[i] * m.q.a[i + (size_t) j * n] * x[j];
		}
		H[i + (size_t) i * n] = m.q.a[i + (size_t) i * n] + m.d[i] * expl(x[i]);
	}
	*mode = x;
	return val - 0.5L * dense::logdet(H, n);
}

TEST(HyperparamObjective, PoissonLaplaceValueDoesNotDependOnTheStart)
{
	// Counts up to 9 on a weak prior, so that the terms' third derivatives
	// and the marginal variances are large. Starts within the stopping
	// tolerance of the mode, as from a neighbouring theta's mode, once left
	// the curvatures at the start in the log-determinant: 5e-5 off.
	aifix::model m(12, 0.3, 7, false);
	m.poisson = true;
	for (int i = 0; i < m.n; i++) {
		m.plik.y[i] = (double) ((3 * i) % 10);
		for (int j = 0; j < m.n; j++) {
			m.q.a[i + (size_t) j * m.n] *= 0.3;
		}
	}
	std::vector<ld> mode;
	ld laplace = dense_poisson_laplace(m, &mode);
	const double shifts[] = { 0.0, 3e-4, -4e-4, 2e-3, 0.05, 1.0 };
	for (int run = 0; run < 4; run++) {
		// Full Newton steps, and steps damped to 0.3, 0.6, ... of the full one.
		int zero = run % 2;
		settings par;
		par.p->optpar_nr_step_factor = (run < 2 ? 1.0 : 0.3);
		for (double shift : shifts) {
			SCOPED_TRACE(std::string(run < 2 ? "full steps, " : "damped steps, ") +
				     (zero ? "from zero" : "from the mode shifted by " + std::to_string(shift)));
			aifix::ai_store st;
			if (!zero) {
				st.s->mode = Calloc(m.n, double);
				for (int i = 0; i < m.n; i++) {
					st.s->mode[i] = (double) mode[i] + shift * (i % 3 - 1.0);
				}
			}
			double val = 0.0;
			ASSERT_EQ(0, objective(&val, m, par.p, st.s));
			EXPECT_NEAR(val, (double) laplace, 5e-7);
			for (int i = 0; i < m.n; i++) {
				EXPECT_NEAR(st.s->mode[i], (double) mode[i], 1e-6) << i;
			}
			if (zero) {
				break;
			}
		}
	}
}

TEST(HyperparamObjective, MissingStoreIsRefused)
{
	aifix::model m(4, 0.5, 3, false);
	gfix::error_capture cap;
	double val = -3.0;
	EXPECT_EQ(9, objective(&val, m, NULL, NULL));
	EXPECT_EQ("Condition `ai_store' is not TRUE", cap.last_msg());
	EXPECT_EQ(-3.0, val);
}

// Newton set-ups of one evaluation from a fresh store.
int setups(aifix::model &m, double factor)
{
	settings par;
	par.p->optpar_nr_step_factor = factor;
	aifix::ai_store st;
	double val = 0.0;
	std::string log = gfix::capture_stream([&](FILE *fp) {
		par.p->optpar_fp = fp;
		EXPECT_EQ(0, objective(&val, m, par.p, st.s));
	});
	int k = 0;
	for (size_t p = log.find("] iteration "); p != std::string::npos; p = log.find("] iteration ", p + 1)) {
		k++;
	}
	return k;
}

TEST(HyperparamObjective, NegativeStepFactorOnlyForTheFirstEvaluationOfAThread)
{
	// Gaussian data without the one-step switch: a full first step needs one
	// more set-up to confirm, a half first step two more.
	aifix::model m(8, 0.4, 5, false);
	std::vector<int> counts;
	std::thread t([&]() {
		counts.push_back(setups(m, 0.5));
		counts.push_back(setups(m, -0.5));
		counts.push_back(setups(m, -0.5));
		counts.push_back(setups(m, 1.0));
	});
	t.join();
	EXPECT_EQ(std::vector<int>({ 3, 3, 2, 2 }), counts);
}

// The objective with and without the correction over the given nodes, and
// what the correction printed.
struct corrected {
	double plain = 0.0, with = 0.0;
	std::string out, err;
	int rc = -1;
};

corrected run_correction(aifix::model &m, const std::vector<int> &nodes, double factor, double strategy, int n_points)
{
	corrected r;
	std::vector<char> flags(m.n, 0);
	for (int i : nodes) {
		flags[i] = 1;
	}
	settings par;
	par.p->n_points = n_points;
	aifix::ai_store a, b;
	EXPECT_EQ(0, objective(&r.plain, m, par.p, a.s));
	par.p->correct = flags.data();
	par.p->correct_factor = factor;
	par.p->correct_strategy = strategy;
	par.p->correct_verbose = 1;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	r.rc = objective(&r.with, m, par.p, b.s);
	r.out = testing::internal::GetCapturedStdout();
	r.err = testing::internal::GetCapturedStderr();
	return r;
}

// The raw value printed as "raw = " (half the quadratic form).
double printed_half_raw(const std::string &out)
{
	size_t p = out.find("raw = ");
	return p == std::string::npos ? NAN : atof(out.c_str() + p + 6);
}

TEST(HyperparamObjective, LaplaceCorrection)
{
	{
		SCOPED_TRACE("Gaussian data: improved means equal the Gaussian ones, nothing is added");
		aifix::model m(8, 0.4, 5, false);
		corrected r = run_correction(m, { 1, 4, 6 }, 1.0, 1.0, 9);
		ASSERT_EQ(0, r.rc);
		EXPECT_NEAR(r.with, r.plain, 1e-9);
		EXPECT_NE(std::string::npos, r.out.find("\tCorrect: Compute marginals for 3 nodes\n"));
		EXPECT_NE(std::string::npos, r.out.find("\tCorrect: Compute the covariance for the 3 nodes\n"));
		EXPECT_NE(std::string::npos, r.out.find("\t\tCovariance matrix:"));
		EXPECT_NE(std::string::npos, r.out.find("\t\tCorrect: correction: raw = 0.000000 adjusted = 0.000000\n"));
	}

	// Poisson data: the Laplace means differ. A huge factor gives raw / 2, a
	// tiny one its bound N factor / 2, and every factor F/2 tanh(raw / F).
	aifix::model m(8, 0.4, 5, false);
	m.poisson = true;
	for (double strategy : { 1.0, 3.0 }) {
		SCOPED_TRACE(strategy == 1.0 ? "simplified Laplace" : "Laplace");
		std::vector<int> nodes = { 0, 3, 5 };
		corrected wide = run_correction(m, nodes, 1e8, strategy, 9);
		ASSERT_EQ(0, wide.rc);
		double raw = 2.0 * printed_half_raw(wide.out);
		ASSERT_GT(raw, 1e-4);
		EXPECT_NEAR(wide.with - wide.plain, raw / 2.0, 1e-6 * raw + 1e-6);
		for (double factor : { 1e-6, 0.05, 1.0 }) {
			corrected r = run_correction(m, nodes, factor, strategy, 9);
			ASSERT_EQ(0, r.rc);
			double F = 3.0 * factor;
			EXPECT_LE(r.with - r.plain, F / 2.0 * (1.0 + 1e-12)) << "factor " << factor;
			EXPECT_NEAR(r.with - r.plain, F / 2.0 * tanh(raw / F), 1e-5 * F + 1e-7) << "factor " << factor;
		}
	}
}

TEST(HyperparamObjective, LaplaceCorrectionIsSkippedWhenAStepFails)
{
	aifix::model m(8, 0.4, 5, false);
	m.poisson = true;
	{
		SCOPED_TRACE("band solver: no covariance of the nodes");
		gmrf::solver_setting band(Pronvek_SMTP_BAND, 1);
		corrected r = run_correction(m, { 0, 3 }, 1.0, 1.0, 9);
		ASSERT_EQ(0, r.rc);
		EXPECT_EQ(r.plain, r.with);
		EXPECT_NE(std::string::npos, r.err.find("needs the supernodal solver"));
	}
	{
		SCOPED_TRACE("a marginal fails: no abscissas for 500 points");
		gfix::error_capture cap;
		corrected r = run_correction(m, { 0, 3 }, 1.0, 3.0, 500);
		ASSERT_EQ(0, r.rc);
		EXPECT_EQ(r.plain, r.with);
		EXPECT_NE(std::string::npos, r.err.find("a marginal failed; no correction"));
		EXPECT_EQ(std::string::npos, r.out.find("correction: raw"));
	}
}

} // namespace
