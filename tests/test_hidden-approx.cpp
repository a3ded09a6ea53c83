// Tests of the sequential hidden-field approximation. With Gaussian
// log-likelihood terms the posterior is Gaussian, so every position's
// conditional is exactly Gaussian and the log-density of a drawn field must
// equal the dense closed form; with one node the grid density is the exact
// posterior truncated to its grid, normalised by numerical integration.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>
#include <omp.h>

#include "graph_fixtures.h"
#include "hidden-approx.h"
#include "latent_fixtures.h"
#include "random.h"

namespace {

// Two threads keep the parallel loops exercised; more only cost time in the
// many small regions of these tests on a busy machine.
const int thread_cap = (omp_set_num_threads(std::min(2, omp_get_max_threads())), 0);

// A small model: 7 nodes, chain plus two chords, Gaussian terms on every node.
struct model {
	gfix::pattern adj = { { 1, 4 }, { 0, 2 }, { 1, 3, 6 }, { 2, 4 }, { 3, 5, 0 }, { 4, 6 }, { 5, 2 } };
	int n = 7;
	Pronvek_graph_tp *graph = nullptr;
	gfix::dense_Q Q;
	lfix::gauss_lik lik;
	std::vector<double> x0, b, c, mean, d;
	std::vector<char> fixed;

	explicit model(unsigned seed)
	{
		std::mt19937 rng(seed);
		graph = gfix::graph_from_pattern(adj);
		Pronvek_prepare_graph(graph);
		Q = lfix::spd_Q(adj, rng);
		std::uniform_real_distribution<double> u(-1.0, 1.0);
		for (int i = 0; i < n; i++) {
			lik.y.push_back(2.0 * u(rng));
			lik.tau.push_back(1.0 + u(rng) * 0.5);
			x0.push_back(u(rng));
			b.push_back(0.3 * u(rng));
			c.push_back(0.5 + 0.4 * u(rng));
			mean.push_back(u(rng));
			d.push_back(1.0);
		}
	}
	~model() { Pronvek_free_graph(graph); }

	lfix::gauss_side side(bool with_terms) const
	{
		lfix::gauss_side s;
		s.n = n;
		s.Q = Q.a;
		s.d = d;
		s.lik = &lik;
		if (with_terms) {
			s.b = b;
			s.c = c;
			s.mean = mean;
		}
		return s;
	}

	int init(Pronvek_hidden_problem_tp **hp, bool with_terms, Pronvek_hidden_par_tp *par)
	{
		return Pronvek_init_problem_hidden(hp, x0.data(), with_terms ? b.data() : NULL, with_terms ? c.data() : NULL,
						   with_terms ? mean.data() : NULL, graph, gfix::dense_Qfunc, &Q,
						   fixed.empty() ? NULL : fixed.data(), d.data(), lfix::gauss_logl, &lik, NULL,
						   par);
	}
};

struct gauss_case {
	const char *label;
	bool with_terms, with_fixed;
	double weight;
	int gaussian, nsample, cmeanmode, norder, nresolution;
	double tol;
};

TEST(HiddenGaussianTerms, LogDensityIsTheDenseGaussian)
{
	const gauss_case cases[] = {
		{ "Gaussian conditionals", false, false, 1.0, 1, 4, 2, 2, 12, 1e-9 },
		{ "Gaussian conditionals, fixed nodes, mean, b, c", true, true, 1.0, 1, 4, 2, 2, 12, 1e-9 },
		{ "no directions: own term only", true, false, 1.0, 0, 0, 2, 2, 12, 1e-7 },
		// grids of +-6 conditional standard deviations lose about 2e-9 of mass per position
		{ "grid densities, weight 2", true, false, 2.0, 0, 4, 2, 2, 12, 1e-7 },
		{ "grid densities centred at the modes", true, true, 1.0, 0, 3, 3, 2, 8, 1e-7 },
		{ "grid densities, one direction, no groups", false, false, 0.5, 0, 1, 2, 2, 5, 1e-7 },
	};
	for (const auto &cs : cases) {
		SCOPED_TRACE(cs.label);
		model m(7);
		for (double &w : m.d) {
			w = cs.weight;
		}
		if (cs.with_fixed) {
			m.fixed = { 0, 1, 0, 0, 1, 0, 0 };
		}
		Pronvek_hidden_par_tp *par = NULL;
		Pronvek_default_hidden_par(&par);
		par->gaussian = cs.gaussian;
		par->nsample = cs.nsample;
		par->cmeanmode = cs.cmeanmode;
		par->norder = cs.norder;
		par->nresolution = cs.nresolution;
		Pronvek_hidden_problem_tp *hp = NULL;
		ASSERT_EQ(m.init(&hp, cs.with_terms, par), 0);
		ASSERT_NE(hp, nullptr);

		Pronvek_rng_init(99);
		ASSERT_EQ(Pronvek_sample_hidden(hp), 0);
		std::vector<double> x(hp->sample, hp->sample + m.n);
		for (int i = 0; i < m.n; i++) {
			if (!m.fixed.empty() && m.fixed[i]) {
				EXPECT_EQ(x[i], m.x0[i]) << "fixed node " << i << " moved";
			}
		}
		lfix::gauss_side s = m.side(cs.with_terms);
		long double exact = lfix::ldens(s, x) - lfix::log_integral(s, x, m.fixed);
		EXPECT_NEAR(hp->logdens, (double) exact, cs.tol);

		double drawn = hp->logdens;
		ASSERT_EQ(Pronvek_evaluate_hidden(hp), 0);
		double first = hp->logdens;
		ASSERT_EQ(Pronvek_evaluate_hidden(hp), 0);
		EXPECT_EQ(hp->logdens, first) << "two evaluations of one field differ";
		EXPECT_NEAR(first, drawn, 1e-9);
		Pronvek_free_hidden(hp);
		free(par);
	}
}

TEST(HiddenSetup, SettingsChecks)
{
	const char *pre = "Condition `";
	const struct {
		const char *label;
		int neightype, cmeanmode, norder, nresolution, nsample, nantithetic;
		int code;
		const char *msg;
	} cases[] = {
		{ "neightype 2", 2, 2, 2, 12, 4, 1, 9,
		  "((*hidden_problem)->hidden_par->neightype == 0 || (*hidden_problem)->hidden_par->neightype == 1)' is not TRUE" },
		{ "cmeanmode 1", 1, 1, 2, 12, 4, 1, 9,
		  "(*hidden_problem)->hidden_par->cmeanmode == 2 || (*hidden_problem)->hidden_par->cmeanmode == 3' is not TRUE" },
		{ "norder 3", 1, 2, 3, 12, 4, 1, 9,
		  "(*hidden_problem)->hidden_par->norder == 1 || (*hidden_problem)->hidden_par->norder == 2' is not TRUE" },
		{ "nresolution 0", 1, 2, 2, 0, 4, 1, 9, "(*hidden_problem)->hidden_par->nresolution >= 1' is not TRUE" },
		{ "nsample -1", 1, 2, 2, 12, -1, 1, 9, "(*hidden_problem)->hidden_par->nsample >= 0' is not TRUE" },
		{ "zero directions and groups accepted", 0, 2, 1, 1, 0, 0, 0, "" },
	};
	model m(3);
	for (const auto &cs : cases) {
		SCOPED_TRACE(cs.label);
		Pronvek_hidden_par_tp *par = NULL;
		Pronvek_default_hidden_par(&par);
		par->neightype = cs.neightype;
		par->cmeanmode = cs.cmeanmode;
		par->norder = cs.norder;
		par->nresolution = cs.nresolution;
		par->nsample = cs.nsample;
		par->nantithetic = cs.nantithetic;
		Pronvek_hidden_problem_tp *hp = NULL;
		gfix::error_capture errors;
		EXPECT_EQ(m.init(&hp, false, par), cs.code);
		if (cs.code) {
			EXPECT_EQ(hp, nullptr);
			ASSERT_FALSE(errors.msgs.empty());
			EXPECT_EQ(errors.msgs.front(), std::string(pre) + cs.msg);
		} else {
			EXPECT_NE(hp, nullptr);
			EXPECT_EQ(Pronvek_sample_hidden(hp), 0);
		}
		Pronvek_free_hidden(hp);
		free(par);
	}
}

TEST(HiddenSetup, StopIndexAndFixedNodes)
{
	model m(5);
	m.fixed = { 1, 0, 0, 1, 0, 0, 0 };	       // 5 free nodes
	Pronvek_hidden_par_tp *par = NULL;
	Pronvek_default_hidden_par(&par);
	Pronvek_hidden_problem_tp *hp = NULL;
	{
		gfix::error_capture errors;
		par->stop_idx = 5;
		EXPECT_EQ(m.init(&hp, false, par), 4);
		EXPECT_EQ(errors.msgs.front(), "Condition `(*hidden_problem)->hidden_par->stop_idx < sub_n' is not TRUE");
		par->stop_idx = -1;
		EXPECT_EQ(m.init(&hp, false, par), 4);
	}

	// positions below stop_idx keep their values and are not counted
	par->stop_idx = 4;
	par->gaussian = 1;
	ASSERT_EQ(m.init(&hp, false, par), 0);
	ASSERT_EQ(Pronvek_sample_hidden(hp), 0);
	int moved = 0;
	for (int i = 0; i < m.n; i++) {
		moved += (hp->sample[i] != m.x0[i]);
	}
	EXPECT_EQ(moved, 1);
	// the one position of the pass is the first one drawn: its density is its
	// marginal given the fixed nodes
	int last = hp->map[4];
	std::vector<double> x(hp->sample, hp->sample + m.n);
	std::vector<char> with_last = m.fixed;
	with_last[last] = 1;
	lfix::gauss_side s = m.side(false);
	EXPECT_NEAR(hp->logdens, (double) (lfix::log_integral(s, x, with_last) - lfix::log_integral(s, x, m.fixed)), 1e-9);
	Pronvek_free_hidden(hp);

	// every node fixed
	m.fixed.assign(m.n, 1);
	par->stop_idx = 0;
	hp = (Pronvek_hidden_problem_tp *) 1;
	EXPECT_EQ(m.init(&hp, false, par), 0);
	EXPECT_EQ(hp, nullptr);
	free(par);
}

// A store is not used yet: each set-up with one says so on standard output and
// gives the record of a set-up without it.
TEST(HiddenSetup, StoreIsAnnouncedAndIgnored)
{
	model m(7);
	Pronvek_hidden_par_tp *par = NULL;
	Pronvek_default_hidden_par(&par);
	Pronvek_store_tp store;
	memset(&store, 0, sizeof(store));
	Pronvek_hidden_problem_tp *plain = NULL;
	ASSERT_EQ(m.init(&plain, true, par), 0);
	for (int call = 0; call < 2; call++) {
		Pronvek_hidden_problem_tp *hp = NULL;
		testing::internal::CaptureStdout();
		int rc = Pronvek_init_problem_hidden_store(&hp, m.x0.data(), m.b.data(), m.c.data(), m.mean.data(), m.graph,
							   gfix::dense_Qfunc, &m.Q, NULL, m.d.data(), lfix::gauss_logl,
							   &m.lik, NULL, par, &store);
		std::string out = testing::internal::GetCapturedStdout();
		ASSERT_EQ(rc, 0);
		EXPECT_NE(out.find("hidden-approx.cpp:"), std::string::npos) << out;
		EXPECT_NE(out.find(":Pronvek_init_problem_hidden_store: FIXME [store-functionality is not yet implemented.]\n"),
			  std::string::npos) << out;
		EXPECT_EQ(out.substr(0, 2), "\n[");
		for (int i = 0; i < m.n; i++) {
			EXPECT_EQ(hp->map[i], plain->map[i]);
		}
		Pronvek_free_hidden(hp);
	}
	Pronvek_free_hidden(plain);
	free(par);
}

TEST(HiddenSetup, GivenOrderIsUsed)
{
	model m(11);
	std::vector<int> remap = { 6, 0, 5, 1, 4, 2, 3 };
	Pronvek_hidden_par_tp *par = NULL;
	Pronvek_default_hidden_par(&par);
	par->remap = remap.data();
	Pronvek_hidden_problem_tp *hp = NULL;
	ASSERT_EQ(m.init(&hp, false, par), 0);
	for (int j = 0; j < m.n; j++) {
		EXPECT_EQ(hp->map[remap[j]], j);
	}
	EXPECT_NE(hp->hidden_par->remap, remap.data());
	Pronvek_free_hidden(hp);
	free(par);
}

// One node with a Poisson term: no neighbours, so the grid holds the exact
// posterior exp(-q x^2 / 2 + y x - exp(x)) on its interval.
struct poisson_post {
	double q, y;
};

double poisson_post_ld(double x, void *arg)
{
	poisson_post *p = (poisson_post *) arg;
	return -0.5 * p->q * x * x + p->y * x - exp(x);
}

TEST(HiddenPoisson, OneNodeGridIsTheTruncatedPosterior)
{
	gfix::pattern adj = { {} };
	Pronvek_graph_tp *graph = gfix::graph_from_pattern(adj);
	gfix::dense_Q Q = { 1, { 0.8 } };
	lfix::poisson_lik lik;
	lik.y = { 3.0 };
	std::vector<double> d = { 1.0 };
	for (int norder : { 1, 2 }) {
		SCOPED_TRACE(norder);
		Pronvek_hidden_par_tp *par = NULL;
		Pronvek_default_hidden_par(&par);
		Pronvek_gdens_tp *g = NULL;
		double last_mean = 0.0, last_stdev = 0.0;
		par->norder = norder;
		par->nresolution = 40;
		par->last_gdens = &g;
		par->last_mean = &last_mean;
		par->last_stdev = &last_stdev;
		Pronvek_hidden_problem_tp *hp = NULL;
		ASSERT_EQ(Pronvek_init_problem_hidden(&hp, NULL, NULL, NULL, NULL, graph, gfix::dense_Qfunc, &Q, NULL, d.data(),
						      lfix::poisson_logl, &lik, NULL, par),
			  0);
		ASSERT_EQ(Pronvek_sample_hidden(hp), 0);
		ASSERT_NE(g, nullptr);
		EXPECT_EQ(last_mean, hp->sub_mean[0]);
		EXPECT_NEAR(g->xmax - g->xmin, 12.0 * last_stdev, 1e-12);

		poisson_post post = { 0.8, 3.0 };
		double lo = last_mean + g->xmin, hi = last_mean + g->xmax;
		gsl_function F;
		F.function = [](double x, void *a) { return exp(poisson_post_ld(x, a)); };
		F.params = &post;
		gsl_integration_workspace *w = gsl_integration_workspace_alloc(200);
		double Z, err;
		gsl_integration_qags(&F, lo, hi, 0.0, 1e-12, 200, w, &Z, &err);
		gsl_integration_workspace_free(w);
		double x = hp->sample[0];
		// Interpolation error of 40 cells over 12 standard deviations: for the
		// linear order h^2 / 8 max |f''| in x's cell, f'' = -(q + e^x), plus the
		// normalising constant's share.
		double h = (g->xmax - g->xmin) / 40.0;
		double tol = (norder == 2 ? 1e-3 : std::max(2e-2, h * h / 8.0 * (0.8 + exp(x + h)) + 1e-2));
		EXPECT_NEAR(hp->logdens, poisson_post_ld(x, &post) - log(Z), tol);
		Pronvek_gdens_Free(g);
		Pronvek_free_hidden(hp);
		free(par);
	}
	Pronvek_free_graph(graph);
}

// Passes take their Monte-Carlo points from the set-up stream: the caller's
// generator moves only by the draws of the field, not at all in an
// evaluation, and is restored when a pass fails.
TEST(HiddenPass, CallerGeneratorState)
{
	model m(13);
	lfix::poisson_lik plik;
	plik.y = { 0, 1, 4, 2, 0, 7, 1 };
	Pronvek_hidden_problem_tp *hp = NULL;
	Pronvek_rng_init(5);
	ASSERT_EQ(Pronvek_init_problem_hidden(&hp, NULL, NULL, NULL, NULL, m.graph, gfix::dense_Qfunc, &m.Q, NULL,
					      m.d.data(), lfix::poisson_logl, &plik, NULL, NULL),
		  0);

	auto next_uniform_after = [](void *state) {
		void *keep = Pronvek_uniform_getstate(NULL);
		Pronvek_uniform_setstate(state);
		double u = Pronvek_uniform();
		Pronvek_uniform_setstate(keep);
		free(keep);
		return u;
	};
	void *before = Pronvek_uniform_getstate(NULL);
	ASSERT_EQ(Pronvek_evaluate_hidden(hp), 0);
	double first = hp->logdens;
	EXPECT_EQ(Pronvek_uniform(), next_uniform_after(before)) << "an evaluation moved the caller's generator";

	// the same record evaluated after other draws gives the same value
	for (int k = 0; k < 10; k++) {
		Pronvek_uniform();
	}
	ASSERT_EQ(Pronvek_evaluate_hidden(hp), 0);
	EXPECT_EQ(hp->logdens, first);

	// a draw then evaluation of the drawn field agree
	ASSERT_EQ(Pronvek_doit_hidden(hp, 1), 0);
	double drawn = hp->logdens;
	ASSERT_EQ(Pronvek_evaluate_hidden(hp), 0);
	EXPECT_NEAR(hp->logdens, drawn, 1e-9);

	// a pass that fails at its first position
	free(before);
	before = Pronvek_uniform_getstate(NULL);
	int smtp = hp->sub_sm_fact.smtp;
	hp->sub_sm_fact.smtp = 99;
	{
		gfix::error_capture errors;
		EXPECT_NE(Pronvek_evaluate_hidden(hp), 0);
	}
	hp->sub_sm_fact.smtp = smtp;
	EXPECT_EQ(Pronvek_uniform(), next_uniform_after(before)) << "a failed pass left the set-up stream in place";
	free(before);
	Pronvek_free_hidden(hp);
}

// The remainder beyond the expansion vanishes for a quadratic term, whatever the weight.
TEST(HiddenWrapper, QuadraticRemainderIsZero)
{
	model m(17);
	for (double w : { 1.0, 2.5 }) {
		for (double &dw : m.d) {
			dw = w;
		}
		Pronvek_hidden_problem_tp *hp = NULL;
		ASSERT_EQ(m.init(&hp, true, NULL), 0);
		double x[4] = { -3.0, -0.2, 0.0, 4.0 }, r[4];
		for (int k = 0; k < m.n; k++) {
			Pronvek_loglFunc_wrapper(r, x, 4, k, NULL, hp->loglFunc_arg);
			for (double v : r) {
				EXPECT_NEAR(v, 0.0, 1e-9);
			}
		}
		Pronvek_free_hidden(hp);
	}
}

} // namespace

namespace {

// Passes of two records on two threads at once give the values each gives alone.
TEST(HiddenPass, ConcurrentPassesOnTwoThreads)
{
	model m1(23), m2(29);
	lfix::poisson_lik plik;
	plik.y = { 2, 0, 1, 5, 3, 0, 1 };
	Pronvek_hidden_problem_tp *hp[2] = { NULL, NULL };
	model *ms[2] = { &m1, &m2 };
	for (int r = 0; r < 2; r++) {
		Pronvek_hidden_par_tp *par = NULL;
		Pronvek_default_hidden_par(&par);
		par->nsample = 2 + 3 * r;	       // different work-array sizes
		par->nantithetic = 1 + r;
		ASSERT_EQ(Pronvek_init_problem_hidden(&hp[r], ms[r]->x0.data(), NULL, NULL, NULL, ms[r]->graph,
						      gfix::dense_Qfunc, &ms[r]->Q, NULL, ms[r]->d.data(), lfix::poisson_logl,
						      &plik, NULL, par),
			  0);
		free(par);
	}
	double alone[2];
	for (int r = 0; r < 2; r++) {
		ASSERT_EQ(Pronvek_evaluate_hidden(hp[r]), 0);
		alone[r] = hp[r]->logdens;
	}
	int mismatches[2] = { 0, 0 };
	auto run = [&](int r) {
		Pronvek_rng_init(60 + r);
		for (int k = 0; k < 30; k++) {
			Pronvek_evaluate_hidden(hp[r]);
			mismatches[r] += (hp[r]->logdens != alone[r]);
		}
	};
	std::thread t0(run, 0), t1(run, 1);
	t0.join();
	t1.join();
	EXPECT_EQ(mismatches[0], 0);
	EXPECT_EQ(mismatches[1], 0);
	for (auto *h : hp) {
		Pronvek_free_hidden(h);
	}
}

} // namespace
