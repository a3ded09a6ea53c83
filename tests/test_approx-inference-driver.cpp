// The engine driver without hyperparameters against the exact Gaussian
// posterior and marginal likelihood, its refusals under the silent handler,
// CPO and deviance over the configurations of a hyperparameter against their
// integrals, the linear term of prior means and the store's assignment and
// size.
#include <math.h>
#include <omp.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai_fixtures.h"
#include "approx-inference.h"
#include "captured-errors.h"
#include "explore_fixtures.h"
#include "graph.h"
#include "logl_fixtures.h"
#include "problem-setup.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;
::testing::Environment *const threads_env = ::testing::AddGlobalTestEnvironment(new lfix::few_threads);

typedef long double ld;
const ld log_2pi = 1.8378770664093454835606594728112L;

struct settings {
	Pronvek_ai_param_tp *p = NULL;
	settings()
	{
		Pronvek_default_ai_param(&p);
		p->fp_log = NULL;
	}
	~settings() { Free(p); }
};

// The log normalising constant of the model's prior.
struct prior_const {
	double value;
};

double log_prior_const(double *, int, void *arg)
{
	return ((prior_const *) arg)->value;
}

// One driver run on the model; results released by the caller.
struct run {
	Pronvek_density_tp **density = NULL;
	Pronvek_ai_cpo_tp *cpo = NULL;
	Pronvek_ai_marginal_likelihood_tp mlik = { 0, 0 };
	Pronvek_ai_neffp_tp neffp = { 0, 0, 0 };
	Pronvek_ai_misc_output_tp misc;
	std::vector<double> x;
	int rc = -1;
	int n = 0;

	run(aifix::model &m, Pronvek_ai_param_tp *par, const std::vector<char> &compute, int nhyper, bool want_cpo)
	{
		memset(&misc, 0, sizeof(misc));
		n = m.n;
		x.assign(n, 0.0);
		dense::mat Q(m.q.a.begin(), m.q.a.end());
		prior_const pc = { (double) (0.5L * dense::logdet(Q, n) - 0.5L * n * log_2pi) };
		aifix::ai_store st;
		std::vector<char> comp = compute;
		rc = Pronvek_ai_ZARN(&density, NULL, NULL, NULL, NULL, (want_cpo ? &cpo : NULL), NULL, NULL, &mlik, &neffp,
				     (comp.empty() ? NULL : comp.data()), NULL, nhyper, log_prior_const, &pc, x.data(),
				     m.b.data(), m.c.data(), m.mean_ptr(), NULL, m.d.data(), m.logl(), m.logl_arg(), NULL,
				     m.graph, gfix::dense_Qfunc, &m.q, m.constr, par, st.s, 0, NULL, NULL, &misc);
	}
	~run()
	{
		for (int i = 0; density && i < n; i++) {
			Pronvek_free_density(density[i]);
		}
		Free(density);
		Pronvek_ai_cpo_free(cpo);
		Free(misc.reordering);
	}
};

// The log marginal likelihood of the model's Gaussian data by Bayes' rule at
// the posterior mean mu: log p(y | mu) + log p(mu) - log p(mu | y).
ld dense_log_mlik(const aifix::model &m)
{
	int n = m.n;
	dense::mat Q(m.q.a.begin(), m.q.a.end());
	std::vector<ld> mu = m.post_mean();
	ld ll = 0.0L, quad = 0.0L;
	for (int i = 0; i < n; i++) {
		ld r = m.glik.y[i] - mu[i];
		ll += 0.5L * logl((ld) m.glik.tau[i]) - 0.5L * log_2pi - 0.5L * m.glik.tau[i] * r * r;
		for (int j = 0; j < n; j++) {
			quad += mu[i] * dense::at(Q, n, i, j) * mu[j];
		}
	}
	ld log_prior = -0.5L * quad + 0.5L * dense::logdet(Q, n) - 0.5L * n * log_2pi;
	ld log_post = 0.5L * dense::logdet(m.post_cov(), n) * -1.0L - 0.5L * n * log_2pi;
	return ll + log_prior - log_post;
}

TEST(EngineDriver, WithoutHyperparametersTheMarginalsAreTheExactPosterior)
{
	const struct {
		const char *name;
		int strategy;
		bool constrained;
	} cases[] = { {"Gaussian strategy", 0, false}, {"default strategy", -1, false},
		      {"default strategy, sum to zero", -1, true} };
	for (auto c : cases) {
		SCOPED_TRACE(c.name);
		aifix::model m(12, 0.3, 5, false);
		if (c.constrained) {
			m.sum_to_zero();
		}
		settings par;
		if (c.strategy >= 0) {
			par.p->strategy = c.strategy;
		}
		// nhyper -2 counts as none.
		run r(m, par.p, std::vector<char>(m.n, 1), -2, false);
		ASSERT_EQ(r.rc, 0);
		EXPECT_EQ(r.misc.wall_clock[1], 0.0);
		dense::mat S = m.post_cov();
		std::vector<ld> mu = m.post_mean();
		for (int i = 0; i < m.n; i++) {
			ASSERT_TRUE(r.density[i]);
			ld sd = sqrtl(dense::at(S, m.n, i, i));
			EXPECT_NEAR(r.density[i]->user_mean, (double) mu[i], 1e-6 * (double) fmaxl(fabsl(mu[i]), sd)) << i;
			EXPECT_NEAR(r.density[i]->user_stdev, (double) sd, 1e-6 * (double) sd) << i;
			EXPECT_NEAR(r.x[i], (double) mu[i], 1e-6 * (double) fmaxl(fabsl(mu[i]), sd)) << i;
		}
		if (!c.constrained) {
			double want = (double) dense_log_mlik(m);
			EXPECT_NEAR(r.mlik.mlik_integration, want, 1e-6 * fabs(want));
			EXPECT_EQ(r.mlik.mlik_gaussian, r.mlik.mlik_integration);
		}
		EXPECT_GT(r.neffp.expected, 0.0);
		EXPECT_LT(r.neffp.expected, m.n);
	}
}

TEST(EngineDriver, NoComputedNodeAndNoMarginalLikelihoodBuildsNothing)
{
	aifix::model m(6, 0.4, 2, false);
	settings par;
	par.p->compute_nparam_eff = 0;
	aifix::ai_store st;
	std::vector<double> x(m.n, 0.0);
	prior_const pc = { 0.0 };
	ASSERT_EQ(0, Pronvek_ai_ZARN(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0,
				     log_prior_const, &pc, x.data(), m.b.data(), m.c.data(), NULL, NULL, m.d.data(), m.logl(),
				     m.logl_arg(), NULL, m.graph, gfix::dense_Qfunc, &m.q, NULL, par.p, st.s, 0, NULL, NULL,
				     NULL));
	EXPECT_EQ(st.s->problem, nullptr);
}

TEST(EngineDriver, RefusalsUnderTheSilentHandler)
{
	const std::string strategy_text =
	    "Condition `ai_par && (ai_par->int_strategy == Pronvek_AI_INT_STRATEGY_GRID || ai_par->int_strategy == "
	    "Pronvek_AI_INT_STRATEGY_EMPIRICAL_BAYES || ai_par->int_strategy == Pronvek_AI_INT_STRATEGY_CCD)' is not TRUE";
	aifix::model m(6, 0.4, 3, false, {2});
	const struct {
		const char *name;
		int int_strategy;
		int cpo_manual;
		std::vector<int> computed;
		int code;
		std::string text;
	} cases[] = {
		{"integration strategy 3", 3, 0, {0}, 9, strategy_text},
		{"integration strategy -1", -1, 0, {0}, 9, strategy_text},
		{"manual CPO without computed nodes", 0, 1, {}, 21, "Condition `compute_n > 0' is not TRUE"},
		{"manual CPO on a node with data", 0, 1, {2, 3}, 21, "Condition `d[compute_idx[i]] == 0.0' is not TRUE"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		settings par;
		par.p->int_strategy = c.int_strategy;
		par.p->cpo_manual = c.cpo_manual;
		std::vector<char> compute(m.n, 0);
		for (int i : c.computed) {
			compute[i] = 1;
		}
		captured_errors errs;
		run r(m, par.p, compute, 0, true);
		EXPECT_EQ(r.rc, c.code);
		EXPECT_EQ(errs.last_code(), c.code);
		EXPECT_EQ(errs.last_msg(), c.text);
		EXPECT_EQ(r.density, nullptr);
	}
}

TEST(EngineDriver, ManualCpoOnNodesWithoutDataAndTheCcdStep)
{
	aifix::model m(6, 0.4, 4, false, {1, 4});
	settings par;
	par.p->cpo_manual = 1;
	par.p->int_strategy = 1;
	par.p->dz = 2.0;
	std::vector<char> compute(m.n, 0);
	compute[1] = compute[4] = 1;
	run r(m, par.p, compute, 0, true);
	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(par.p->dz, 1.0);
	ASSERT_TRUE(r.cpo);
	for (int i = 0; i < m.n; i++) {
		EXPECT_EQ(r.cpo->value[i] != NULL, i == 1 || i == 4) << i;
		EXPECT_EQ(r.density[i] != NULL, i == 1 || i == 4) << i;
	}
	EXPECT_GT(r.cpo->value[1][0], 0.0);
}

// CPO and the mean deviance mixed over the grid's configurations, made one
// after another by one worker or side by side by a team (each into its own
// buffer): with x_i ~ N(0, e^-theta) IID and y_i ~ N(x_i, 1/tau),
// p(y_i | y_-i, theta) = N(y_i; 0, e^-theta + 1/tau) and
// 1/CPO_i = E[1 / p(y_i | y_-i, theta) | y], and the deviance of node i at
// theta is -log(tau / 2 pi) + tau ((y_i - m_i)^2 + s_i^2) with the posterior
// moments m_i, s_i^2 of x_i; both integrated over the exact posterior of theta
// by quadrature.
TEST(EngineDriver, CpoAndDevianceOverTheConfigurationsAreTheirIntegrals)
{
	xfix::model M(15, 1, true, true);
	M.mu = { 0.4 };
	M.P = { 3.0 };
	int n = M.n;

	// The exact posterior of theta on a fine grid (trapezoidal weights).
	const int G = 4001;
	std::vector<double> th(G), lw(G);
	double lo = -6.0, hi = 7.0, h = (hi - lo) / (G - 1);
	for (int g = 0; g < G; g++) {
		th[g] = lo + g * h;
		double l = -0.5 * M.P[0] * (th[g] - M.mu[0]) * (th[g] - M.mu[0]);
		for (int i = 0; i < n; i++) {
			double v = exp(-th[g]) + 1.0 / M.lik.tau[i];
			l += -0.5 * log(2.0 * M_PI * v) - 0.5 * M.lik.y[i] * M.lik.y[i] / v;
		}
		lw[g] = l;
	}
	double top = *std::max_element(lw.begin(), lw.end()), Z = 0.0;
	for (int g = 0; g < G; g++) {
		lw[g] = exp(lw[g] - top) * ((g == 0 || g == G - 1) ? 0.5 : 1.0);
		Z += lw[g];
	}
	std::vector<double> cpo(n), dev(n);
	for (int i = 0; i < n; i++) {
		double inv = 0.0, e = 0.0, y = M.lik.y[i], tau = M.lik.tau[i];
		for (int g = 0; g < G; g++) {
			double v = exp(-th[g]) + 1.0 / tau;
			inv += lw[g] / (exp(-0.5 * y * y / v) / sqrt(2.0 * M_PI * v));
			double s2 = 1.0 / (exp(th[g]) + tau), m = s2 * tau * y;
			e += lw[g] * (-log(tau / (2.0 * M_PI)) + tau * ((y - m) * (y - m) + s2));
		}
		cpo[i] = Z / inv;
		dev[i] = e / Z;
	}

	std::vector<double> first_cpo;
	for (int T : { 1, 4 }) {
		SCOPED_TRACE(T);
		settings par;
		par.p->strategy = Pronvek_AI_STRATEGY_GAUSSIAN;
		par.p->int_strategy = Pronvek_AI_INT_STRATEGY_GRID;
		par.p->dz = 0.5;
		par.p->diff_log_dens = 6.0;
		aifix::ai_store st;
		std::vector<double> x(n, 0.0);
		std::vector<char> compute(n, 1);
		Pronvek_density_tp **density = NULL;
		Pronvek_ai_cpo_tp *cpo_rec = NULL;
		Pronvek_ai_dic_tp dic;
		memset(&dic, 0, sizeof dic);
		int before = omp_get_max_threads();
		omp_set_num_threads(T);
		int rc = Pronvek_ai_ZARN(&density, NULL, NULL, NULL, NULL, &cpo_rec, NULL, &dic, NULL, NULL, compute.data(),
					 M.hyper.data(), 1, xfix::log_extra, &M, x.data(), NULL, NULL, NULL, NULL,
					 M.d.data(), lfix::gauss_logl, &M.lik, NULL, M.graph, xfix::Qfunc, &M, NULL,
					 par.p, st.s, 0, NULL, NULL, NULL);
		omp_set_num_threads(before);
		ASSERT_EQ(rc, 0);
		ASSERT_TRUE(cpo_rec && dic.e_deviance);
		std::vector<double> got;
		for (int i = 0; i < n; i++) {
			SCOPED_TRACE(i);
			ASSERT_TRUE(cpo_rec->value[i]);
			EXPECT_NEAR(cpo_rec->value[i][0], cpo[i], 2e-3 * cpo[i]);
			EXPECT_NEAR(dic.e_deviance[i], dev[i], 2e-3 * fabs(dev[i]));
			got.push_back(cpo_rec->value[i][0]);
		}
		// The team's mode search ends within its tolerance of the serial one.
		if (first_cpo.empty()) {
			first_cpo = got;
		}
		for (int i = 0; i < n; i++) {
			EXPECT_NEAR(got[i], first_cpo[i], 1e-6 * first_cpo[i]) << i;
		}
		for (int i = 0; density && i < n; i++) {
			Pronvek_free_density(density[i]);
		}
		Free(density);
		Pronvek_ai_cpo_free(cpo_rec);
		Free(dic.e_deviance);
		Free(dic.deviance_e);
	}
}

// Mean function m(i) = 1 + i / 4 of one replicate.
double mean_fn(int i, void *)
{
	return 1.0 + 0.25 * i;
}

double identity_Q(int i, int j, void *)
{
	return i == j ? 1.0 : 0.0;
}

double chain_Q(int i, int j, void *)
{
	return i == j ? 2.0 : -0.5;
}

TEST(LinearTermOfPriorMeans, ReplicatesAndTheIdentity)
{
	// Identity Q with diagonal 1 on a graph without edges: b_i + 2 m(i),
	// constant -1/2 sum 2 m(i)^2; the NULL record keeps b_i; NULL b is zeros.
	Pronvek_graph_tp *g = NULL;
	Pronvek_make_linear_graph(&g, 4, 0, 0);
	Pronvek_bfunc2_tp def = { g, identity_Q, NULL, 1.0, mean_fn, NULL, 4, 1 };
	Pronvek_bfunc_tp rec[4];
	Pronvek_bfunc_tp *recs[5];
	for (int i = 0; i < 4; i++) {
		rec[i] = { i, &def };
		recs[i] = &rec[i];
	}
	recs[4] = NULL;
	double b[5] = { 0.5, -1, 2, 0, 7 };
	for (const double *bb : { (const double *) b, (const double *) NULL }) {
		double *bn = NULL, con = 1.0;
		ASSERT_EQ(0, Pronvek_bnew(&bn, &con, 5, bb, recs));
		double sum = 0.0;
		for (int i = 0; i < 4; i++) {
			EXPECT_DOUBLE_EQ(bn[i], (bb ? bb[i] : 0.0) + 2.0 * mean_fn(i, NULL));
			sum += 2.0 * mean_fn(i, NULL) * mean_fn(i, NULL);
		}
		EXPECT_EQ(bn[4], bb ? 7.0 : 0.0);
		EXPECT_DOUBLE_EQ(con, -0.5 * sum);
		Free(bn);
	}
	Pronvek_free_graph(g);

	// nrep 3, n 4 on a chain: node k uses the means of its replicate-local
	// indices, so nodes 1, 5 and 9 give Q(k,k) m(1) plus their neighbours' terms.
	Pronvek_graph_tp *chain = NULL;
	Pronvek_make_linear_graph(&chain, 12, 1, 0);
	Pronvek_bfunc2_tp def3 = { chain, chain_Q, NULL, 0.0, mean_fn, NULL, 4, 3 };
	for (int k : {1, 5, 9}) {
		Pronvek_bfunc_tp r = { k, &def3 };
		double con = 0.0;
		double v = Pronvek_bfunc_eval(&con, &r);
		double want = 2.0 * mean_fn(1, NULL) - 0.5 * mean_fn((k - 1) % 4, NULL) - 0.5 * mean_fn((k + 1) % 4, NULL);
		EXPECT_DOUBLE_EQ(v, want) << k;
		EXPECT_DOUBLE_EQ(con, mean_fn(1, NULL) * want) << k;
	}

	// A record without a definition, or with a negative index, adds nothing,
	// also to the constant of a later node.
	Pronvek_bfunc_tp none = { -1, &def3 }, nodef = { 2, NULL };
	Pronvek_bfunc_tp *odd[2] = { &none, &nodef };
	double *bn = NULL, con = 3.0;
	ASSERT_EQ(0, Pronvek_bnew(&bn, &con, 2, NULL, odd));
	EXPECT_EQ(bn[0], 0.0);
	EXPECT_EQ(bn[1], 0.0);
	EXPECT_EQ(con, 0.0);
	Free(bn);
	Pronvek_free_graph(chain);
}

TEST(ApproximationStore, AssignmentSharesAndSizeCountsTheParts)
{
	EXPECT_EQ(Pronvek_sizeof_ai_store(NULL), 0);
	aifix::ai_store a;
	EXPECT_EQ(Pronvek_sizeof_ai_store(a.s), (long) sizeof(Pronvek_ai_store_tp));

	aifix::model m(5, 0.5, 6, false);
	double ld_val = 0.0;
	settings par;
	ASSERT_EQ(0, Pronvek_ai_marginal_hyperparam(&ld_val, NULL, m.b.data(), m.c.data(), NULL, m.d.data(), m.logl(),
						    m.logl_arg(), NULL, m.graph, gfix::dense_Qfunc, &m.q, NULL, par.p,
						    a.s));
	ASSERT_TRUE(a.s->problem);
	EXPECT_EQ(Pronvek_sizeof_ai_store(a.s), Pronvek_sizeof_store(a.s->store) +
						    Pronvek_sizeof_problem(a.s->problem) + 56L * m.n +
						    (long) sizeof(Pronvek_ai_store_tp));

	Pronvek_ai_store_tp dst;
	memset(&dst, 0, sizeof(dst));
	EXPECT_EQ(0, Pronvek_assign_ai_store(&dst, a.s));
	EXPECT_EQ(dst.mode, a.s->mode);
	EXPECT_EQ(dst.problem, a.s->problem);
	EXPECT_EQ(dst.approx_b, a.s->approx_b);
	EXPECT_EQ(dst.neff, a.s->neff);
	EXPECT_EQ(0, Pronvek_assign_ai_store(NULL, a.s));
	EXPECT_EQ(0, Pronvek_assign_ai_store(&dst, NULL));
	EXPECT_EQ(dst.mode, a.s->mode);
}

} // namespace
