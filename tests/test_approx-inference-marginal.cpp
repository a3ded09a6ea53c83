/*
 * Checks the approximate marginal density of one node against references made another way: dense
 * algebra, quadrature, or a second route to the same numbers. Most tests build a model, run the
 * objective once to put the Gaussian approximation at the mode into a store, then ask for node
 * marginals that read that store. The objective therefore has to come before the marginals, with
 * the same model and parameters. The store also gathers caches as marginals run, which some tests
 * inspect or share between threads. The last test leaves models aside and checks that a compactly
 * held density opens to the record it came from.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_randist.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "ai_fixtures.h"
#include "approx-inference.h"
#include "dense.h"
#include "error-handler.h"
#include "ghq.h"
#include "logl_fixtures.h"
#include "marginal_fixtures.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

::testing::Environment *const threads_env = ::testing::AddGlobalTestEnvironment(new lfix::few_threads);

typedef long double ld;

// Owns one parameter record: the constructor has it allocated through &p and the destructor frees
// it, so an object must not be copied. Tests change fields through p before the objective runs.
struct settings {
	Pronvek_ai_param_tp *p = NULL;
	settings()
	{
		Pronvek_default_ai_param(&p);
		// The comparisons below go down to 1e-9, so this tolerance has to stay under that.
		p->abserr_func = 1e-10;
	}
	~settings() { Free(p); }
};

// A per-run sub-graph cache of n empty slots.
struct mh_cache {
	Pronvek_marginal_hidden_store_tp *h;
	explicit mh_cache(int n)
	{
		// Calloc leaves the slots NULL, which marks a sub-graph not yet built. Slots are indexed
		// by node, so n must be the number of nodes in the model.
		h = Calloc(1, Pronvek_marginal_hidden_store_tp);
		h->n = n;
		h->subgraphs = Calloc(n, Pronvek_graph_tp *);
	}
	~mh_cache() { Pronvek_free_marginal_hidden_store(h); }
};

// Called for its side effect: val is dropped, and what counts is that s afterwards holds the mode,
// the standard deviations and the factorised problem. The result is 0 on success.
int objective(aifix::model &m, Pronvek_ai_param_tp *par, Pronvek_ai_store_tp *s)
{
	double val = 0.0;
	return Pronvek_ai_marginal_hyperparam(&val, NULL, m.b.data(), m.c.data(), m.mean_ptr(), m.d.data(), m.logl(),
					      m.logl_arg(), NULL, m.graph, gfix::dense_Qfunc, &m.q, m.constr, par, s);
}

// The likelihood is passed apart from the model so that a test can put a recording one in its
// place. A NULL cpo asks for no leave-one-out density, and a NULL s makes the call build its own
// approximation.
int marginal(Pronvek_density_tp **dens, Pronvek_density_tp **cpo, int idx, aifix::model &m, Pronvek_logl_tp *logl,
	     void *logl_arg, char *fixed, Pronvek_ai_param_tp *par, Pronvek_ai_store_tp *s,
	     Pronvek_marginal_hidden_store_tp *mh)
{
	return Pronvek_ai_marginal_hidden(dens, cpo, idx, NULL, m.b.data(), m.c.data(), m.mean_ptr(), m.d.data(), logl,
					  logl_arg, fixed, m.graph, gfix::dense_Qfunc, &m.q, m.constr, par, s, mh);
}

// With Gaussian data the posterior is itself Gaussian, so the mean and skewness corrections have
// nothing to add and each strategy must land on the same dense mean and variance.
TEST(NodeMarginal, GaussianDataEveryStrategyGivesThePosteriorMoments)
{
	struct row {
		const char *label;
		// Strategy 0 is Gaussian, 1 mean-corrected, 2 skew-normal and 3 spline-corrected. The
		// linear correction is 0 for none, 1 for the fast form and 2 for a central difference.
		int strategy, linear_correction;
		bool shifted, constrained;
		bool gaussian_data = false;	// exactly quadratic terms: no correction at all
	};
	const row rows[] = {
		{ "Gaussian", 0, 1, false, false },
		{ "Gaussian, prior mean and a constraint", 0, 1, true, true },
		{ "mean-corrected", 1, 1, true, false },
		{ "mean-corrected, central difference", 1, 2, true, false },
		{ "skew-normal", 2, 1, true, false },
		{ "skew-normal, constrained", 2, 1, false, true },
		{ "skew-normal, Gaussian data flag", 2, 1, true, false, true },
		{ "mean-corrected, Gaussian data flag, constrained", 1, 1, false, true, true },
		{ "spline-corrected", 3, 1, true, false },
		{ "spline-corrected, no linear correction", 3, 0, true, false },
		{ "spline-corrected, central difference, constrained", 3, 2, false, true },
	};
	// The spline lives on the outermost abscissas +-a: there a standard
	// normal has variance 1 - 2 a phi(a) / (2 Phi(a) - 1).
	const double a = 4.512745863399783;
	// With a = 4.5127 the density there is about 1.51e-5, so the variance is about 1 - 1.36e-4 and
	// this factor about 0.99993. The gap of 7e-5 is above the 1e-5 tolerance for an sd near 1, so
	// it cannot be left out.
	const double truncated_sd = sqrt(1.0 - 2.0 * a * gsl_ran_ugaussian_pdf(a) / (2.0 * gsl_cdf_ugaussian_P(a) - 1.0));
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		// The list at the end names the nodes without an observation, so nodes 2 and 7 test the
		// case where a node learns from its neighbours alone.
		aifix::model m(10, 0.3, 17, r.shifted, { 2, 7 });
		if (r.constrained) {
			// The constraint has to be in the model before the objective and the dense moments are
			// computed, or the two sides would describe different posteriors.
			m.sum_to_zero();
		}
		settings par;
		par.p->strategy = r.strategy;
		par.p->linear_correction = r.linear_correction;
		par.p->gaussian_data = r.gaussian_data;
		aifix::ai_store st;
		mh_cache mh(m.n);
		ASSERT_EQ(0, objective(m, par.p, st.s));
		std::vector<ld> mu = m.post_mean();
		dense::mat S = m.post_cov();
		for (int i = 0; i < m.n; i++) {
			Pronvek_density_tp *dens = NULL;
			ASSERT_EQ(0, marginal(&dens, NULL, i, m, m.logl(), m.logl_arg(), NULL, par.p, st.s, mh.h));
			ASSERT_TRUE(dens != NULL);
			double sd = sqrt((double) S[i + (size_t) i * m.n]);
			// With the flag set the data terms are taken as exactly quadratic and only rounding
			// remains. Without it numerical derivatives of the likelihood enter, which needs the
			// wider bound.
			double tol = (r.gaussian_data ? 1e-9 : 1e-5);
			EXPECT_NEAR(dens->user_mean, (double) mu[i], tol) << "node " << i;
			EXPECT_NEAR(dens->user_stdev, sd * (r.strategy == 3 ? truncated_sd : 1.0), tol) << "node " << i;
			// The store keeps the sd of the Gaussian approximation, which has no cut at the
			// outermost abscissas, so truncated_sd does not apply here even for strategy 3.
			EXPECT_NEAR(st.s->stdev[i], sd, 1e-7) << "node " << i;
			if (r.strategy == 0) {
				EXPECT_EQ(Pronvek_DENSITY_TYPE_GAUSSIAN, dens->type);
			}
			Pronvek_free_density(dens);
		}
		if (r.gaussian_data) {
			// The pointer is tested along with the count to tell a correction list that was built
			// and came out empty from one that was never built.
			EXPECT_TRUE(st.s->correction_idx != NULL);
			EXPECT_EQ(0, st.s->correction_n);
		}
		if (r.strategy == 3) {
			// cutoff 0: the neighbourhood is the whole graph, kept for the run.
			for (int i = 0; i < m.n; i++) {
				ASSERT_TRUE(mh.h->subgraphs[i] != NULL);
				EXPECT_EQ(m.n, mh.h->subgraphs[i]->n);
			}
		}
	}
}

// The points of the node's own likelihood calls of one value (m = 1).
struct recorder {
	// Borrowed from the model, which must outlive the recorder. The tests initialise this struct
	// by position, so the order of the fields is part of its use.
	lfix::gauss_lik *lik;
	int node;
	std::mutex lock;
	std::vector<double> x;
	std::vector<std::vector<double>> x_vec;	// the whole point of each such call
	int n = 0;
};

// Notes the matching calls and forwards each call unchanged to the Gaussian likelihood, so
// recording does not alter the marginal. The argument must be a recorder, not the likelihood data
// itself.
int recording_logl(double *logll, double *x, int m, int idx, double *x_vec, void *arg)
{
	recorder *r = (recorder *) arg;
	if (m == 1 && idx == r->node) {
		// The likelihood may be called from several threads, and both vectors can reallocate when
		// they grow.
		std::lock_guard<std::mutex> g(r->lock);
		r->x.push_back(x[0]);
		if (x_vec) {
			// The point is copied because its buffer belongs to the caller. A call with a NULL
			// x_vec adds to x alone, so the two vectors can differ in length.
			r->x_vec.emplace_back(x_vec, x_vec + r->n);
		}
	}
	return lfix::gauss_logl(logll, x, m, idx, x_vec, r->lik);
}

TEST(NodeMarginal, SplineStrategyEvaluatesTheAbscissasByIncreasingSize)
{
	aifix::model m(6, 0.4, 23, false);
	settings par;
	par.p->strategy = 3;
	aifix::ai_store st;
	mh_cache mh(m.n);
	// The objective gets the plain likelihood, so the recorder sees calls from the marginal alone.
	ASSERT_EQ(0, objective(m, par.p, st.s));
	recorder rec{ &m.glik, 4, {}, {}, {}, m.n };
	Pronvek_density_tp *dens = NULL;
	ASSERT_EQ(0, marginal(&dens, NULL, 4, m, recording_logl, &rec, NULL, par.p, st.s, mh.h));
	Pronvek_free_density(dens);

	// The nine abscissas rounded to four decimals, from the centre outwards with the negative one
	// of each pair first. Rounding moves a value by at most 5e-5, the tolerance below: 4.512746 is
	// listed as 4.5127, off by 4.6e-5.
	const double z[] = { 0, -1.0233, 1.0233, -2.0768, 2.0768, -3.2054, 3.2054, -4.5127, 4.5127 };
	double mu = st.s->mode[4], sd = st.s->stdev[4];
	// One call for each abscissa and no other single-value call for this node. An extra evaluation
	// would shift the sequence compared below.
	ASSERT_EQ(9u, rec.x.size());
	for (int k = 0; k < 9; k++) {
		EXPECT_NEAR((rec.x[k] - mu) / sd, z[k], 5e-5) << "point " << k;
	}
}

TEST(NodeMarginal, CutoffKeepsWeaklyCorrelatedNodesAtTheirMode)
{
	aifix::model m(12, 0.2, 29, false);
	dense::mat S = m.post_cov();
	const int i = 3;
	settings par;
	par.p->strategy = 3;
	par.p->cutoff = 0.3;
	aifix::ai_store st;
	mh_cache mh(m.n);
	ASSERT_EQ(0, objective(m, par.p, st.s));
	recorder rec{ &m.glik, i, {}, {}, {}, m.n };
	Pronvek_density_tp *dens = NULL;
	ASSERT_EQ(0, marginal(&dens, NULL, i, m, recording_logl, &rec, NULL, par.p, st.s, mh.h));
	Pronvek_free_density(dens);

	// The neighbourhood: the nodes whose posterior correlation with x_i
	// reaches the cutoff.
	std::vector<int> inside;
	for (int j = 0; j < m.n; j++) {
		// For j = i this is 1, so the node itself is in its own neighbourhood whatever the cutoff.
		// The sign does not matter: a correlation of -0.4 is inside too.
		ld rho = S[i + (size_t) j * m.n] / sqrtl(S[i + (size_t) i * m.n] * S[j + (size_t) j * m.n]);
		if (fabsl(rho) >= 0.3L) {
			inside.push_back(j);
		}
	}
	ASSERT_TRUE(mh.h->subgraphs[i] != NULL);
	std::vector<int> got(mh.h->subgraphs[i]->mothergraph_idx,
			     mh.h->subgraphs[i]->mothergraph_idx + mh.h->subgraphs[i]->n);
	// The list inside is built in ascending order, so this also requires the sub-graph to number
	// its nodes in the order of the whole graph.
	EXPECT_EQ(inside, got);
	// With no node left outside, the loop below would check nothing and still pass.
	ASSERT_LT((int) inside.size(), m.n);
	ASSERT_EQ(9u, rec.x_vec.size());
	for (const std::vector<double> &x : rec.x_vec) {
		for (int j = 0; j < m.n; j++) {
			if (std::find(inside.begin(), inside.end(), j) == inside.end()) {
				// Exact equality, because an outside node must keep the stored mode itself and not
				// a value recomputed close to it.
				EXPECT_EQ(st.s->mode[j], x[j]) << "node " << j;
			}
		}
	}
}

// The posterior mean of one node, prior N(0, 1 / q), y ~ Poisson(exp(x)), by
// adaptive quadrature.
struct one_node {
	double q, y;
};

double post_unnorm(double x, void *p)
{
	one_node *o = (one_node *) p;
	// The log density without its constants, which cancel in the ratio taken by quadrature_mean.
	// For q = 0.5 and y = 1 the slope y - q x - exp(x) is 1 - 0 - 1 = 0 at x = 0, so the mode is 0
	// while the skew moves the mean away from it.
	return exp(-0.5 * o->q * x * x + o->y * x - exp(x));
}

double post_x(double x, void *p)
{
	return x * post_unnorm(x, p);
}

// The mean is the first moment divided by the total mass, both over the whole real line. Taking o
// by value gives the two integrands a stable address to read from.
double quadrature_mean(one_node o)
{
	gsl_integration_workspace *w = gsl_integration_workspace_alloc(1000);
	gsl_function f0 = { post_unnorm, &o }, f1 = { post_x, &o };
	double i0, i1, err;
	// The absolute tolerance of 0 leaves the relative one, 1e-12, to decide when to stop. The
	// limit of 1000 intervals must not exceed the size the workspace was allocated with.
	gsl_integration_qagi(&f0, 0, 1e-12, 1000, w, &i0, &err);
	gsl_integration_qagi(&f1, 0, 1e-12, 1000, w, &i1, &err);
	gsl_integration_workspace_free(w);
	return i1 / i0;
}

TEST(NodeMarginal, SplineStrategyMatchesTheExactOneNodePoissonPosterior)
{
	const double ys[] = { 1.0, 3.0, 7.0 };
	for (int lc = 0; lc < 3; lc++) {
		for (double y : ys) {
			SCOPED_TRACE("linear correction " + std::to_string(lc) + ", y " + std::to_string(y));
			aifix::model m(1, 0.0, 1, false);
			// The prior precision of the single node. The reference below is given the same 0.5,
			// so the two must change together.
			m.q.a[0] = 0.5;
			m.poisson = true;
			m.plik.y[0] = y;
			settings par;
			par.p->strategy = 3;
			par.p->linear_correction = lc;
			aifix::ai_store st;
			mh_cache mh(1);
			ASSERT_EQ(0, objective(m, par.p, st.s));
			Pronvek_density_tp *dens = NULL;
			ASSERT_EQ(0, marginal(&dens, NULL, 0, m, m.logl(), m.logl_arg(), NULL, par.p, st.s, mh.h));
			double truth = quadrature_mean({ 0.5, y });
			// This bound is half the distance demanded of the mode below, so a marginal left at
			// the Gaussian mean could not pass both checks.
			EXPECT_NEAR(dens->user_mean, truth, 1e-3);
			// The skew is real: the Gaussian mean (the mode) is off.
			EXPECT_GT(fabs(st.s->mode[0] - truth), 2e-3);
			Pronvek_free_density(dens);
		}
	}
}

// Small models with a skewed posterior: three correlated nodes, the
// approximation's mean and a linear term in two of them, a node without
// data in one.
struct small_model {
	const char *label;
	lfix::family fam;
	// The table below fills these by position. A zero in d marks a node without data, as for the
	// middle node of the third model; in the binomial models t is the number of trials, so y must
	// not exceed it.
	std::vector<double> y, t, d, mean, b;
};

// A 3 by 3 precision matrix. Its eigenvalues are 1.1 - 0.6 = 0.5, twice, and 1.1 + 2 * 0.6 = 2.3,
// so it is positive definite.
const std::vector<double> equicorrelated = { 1.1, 0.6, 0.6, 0.6, 1.1, 0.6, 0.6, 0.6, 1.1 };

const small_model small_models[] = {
	{ "Poisson, low counts", lfix::POISSON, { 0, 1, 0 }, { 1, 1, 1 }, { 1, 1, 1 }, { 0, 0, 0 }, { 0, 0, 0 } },
	{ "Poisson, high counts", lfix::POISSON, { 12, 25, 7 }, { 1, 2, 1 }, { 1, 1, 2 }, { 0.5, 0.8, 0.2 },
	  { 0.1, -0.2, 0 } },
	{ "binomial, low counts, a node without data", lfix::BINOMIAL, { 0, 2, 1 }, { 3, 2, 4 }, { 1, 0, 1 },
	  { 0, 0, 0 }, { 0, 0, 0 } },
	{ "binomial, high counts", lfix::BINOMIAL, { 8, 45, 29 }, { 40, 60, 30 }, { 1, 1, 1 }, { -0.3, 0.4, 1.0 },
	  { 0, 0.1, 0 } },
};

// The counterpart of objective for the small models, with no constraint. Again the value is
// dropped and the filled store is the result.
int dense_objective(mfix::model &m, Pronvek_ai_param_tp *par, Pronvek_ai_store_tp *s)
{
	double val = 0.0;
	return Pronvek_ai_marginal_hyperparam(&val, NULL, m.M.b.data(), m.M.c.data(), m.M.mu.data(), m.M.d.data(),
					      lfix::logl, &m.D, NULL, m.graph, gfix::dense_Qfunc, &m.q, NULL, par, s);
}

int dense_marginal(Pronvek_density_tp **dens, int idx, mfix::model &m, Pronvek_ai_param_tp *par,
		   Pronvek_ai_store_tp *s, Pronvek_marginal_hidden_store_tp *mh)
{
	return Pronvek_ai_marginal_hidden(dens, NULL, idx, NULL, m.M.b.data(), m.M.c.data(), m.M.mu.data(),
					  m.M.d.data(), lfix::logl, &m.D, NULL, m.graph, gfix::dense_Qfunc, &m.q, NULL, par,
					  s, mh);
}

// Every strategy's mean, sd and skewness of every node (on the scale of the
// approximation: x_i = mu_i + sigma_i z) against its formula evaluated
// densely from the model, and the Laplace strategy against quadrature.
TEST(NodeMarginal, StrategiesEqualTheirDenseFormulas)
{
	enum { OFF = Pronvek_AI_LINEAR_CORRECTION_OFF, FAST = Pronvek_AI_LINEAR_CORRECTION_FAST,
	       CD = Pronvek_AI_LINEAR_CORRECTION_CENTRAL_DIFFERENCE };
	struct row {
		const char *label;
		// With a linear correction that is off, strategies 1 and 2 turn it on when fast is 1. For
		// central differences and the Laplace strategy, fast selects points on the line instead of
		// the conditional modes.
		int strategy, fast, linear_correction;
	};
	const row rows[] = {
		{ "Gaussian", 0, 1, FAST },
		{ "mean-corrected, fast correction", 1, 0, FAST },
		{ "mean-corrected, fast mode switches the correction on", 1, 1, OFF },
		{ "mean-corrected, central difference at the conditional modes", 1, 0, CD },
		{ "mean-corrected, central difference on the line", 1, 1, CD },
		{ "skew-corrected, fast correction", 2, 0, FAST },
		{ "skew-corrected, fast mode switches the correction on", 2, 1, OFF },
		{ "skew-corrected, no correction", 2, 0, OFF },
		{ "skew-corrected, central difference at the conditional modes", 2, 0, CD },
		{ "skew-corrected, central difference on the line", 2, 1, CD },
		{ "Laplace at the conditional modes", 3, 0, OFF },
		{ "Laplace on the line", 3, 1, OFF },
		{ "Laplace, fast correction", 3, 1, FAST },
		{ "Laplace, central difference", 3, 0, CD },
	};
	double *ghq = NULL;
	ASSERT_EQ(0, Pronvek_ghq_abscissas(&ghq, 9));
	const std::vector<double> z(ghq, ghq + 9);
	for (const small_model &sm : small_models) {
		mfix::model m(equicorrelated, sm.mean, sm.b, sm.fam, sm.y, sm.t, sm.d);
		mfix::gaussian g(m);
		// The reference depends on the model alone, so it is computed once and shared by the rows.
		std::vector<mfix::moments> exact = mfix::quadrature(m, g, 61);
		for (const row &r : rows) {
			SCOPED_TRACE(std::string(sm.label) + ": " + r.label);
			settings par;
			par.p->strategy = r.strategy;
			par.p->fast = r.fast;
			par.p->linear_correction = r.linear_correction;
			aifix::ai_store st;
			mh_cache mh(m.n);
			ASSERT_EQ(0, dense_objective(m, par.p, st.s));
			for (int i = 0; i < m.n; i++) {
				mfix::moments want;
				// On the z scale the Gaussian approximation has sd 1. Strategy 0 has no case in
				// the switch, because the approximation itself is its answer.
				want.sd = 1.0L;
				switch (r.strategy) {
				case 1:
				case 2:
					// A row with fast set and a central difference enters here as well, and the
					// next block then overwrites both values. The order of the two blocks
					// therefore matters. Strategy 2 with fast 0 and the correction off enters
					// neither and stays uncorrected.
					if (r.linear_correction == FAST || r.fast) {
						want.mean = -mfix::fast_shift(m, g, i);
						want.skew = (r.strategy == 2 ? mfix::closed_form_skewness(mfix::fast_s3(m, g, i)) : 0.0L);
					}
					if (r.linear_correction == CD) {
						want.mean = -mfix::central_shift(m, g, i, r.fast);
						// The central difference supplies a shift of the mean and no third-order
						// term, so even the skew-corrected strategy is expected to have no
						// skewness here.
						want.skew = 0.0L;
					}
					break;
				case 3: {
					// The reference's own code for the linear correction: -1 for none, 0 for fast,
					// 1 for central difference.
					int which = (r.linear_correction == OFF ? -1 : (r.linear_correction == FAST ? 0 : 1));
					std::vector<mfix::ld> ell = mfix::laplace_logdens(m, g, i, z, which, r.fast);
					// Replaces want as a whole, sd included: the moments are those of the
					// spline-corrected density through the nine log density values.
					want = mfix::scgaussian_moments(z, std::vector<double>(ell.begin(), ell.end()));
					break;
				}
				}
				Pronvek_density_tp *dens = NULL;
				ASSERT_EQ(0, dense_marginal(&dens, i, m, par.p, st.s, mh.h));
				ASSERT_TRUE(dens != NULL);
				double sd = (double) g.sd[i];
				// The stored results are on the user's scale. Subtracting the mode and dividing by
				// sd brings them to the z scale of want, so one tolerance suits nodes of any
				// spread.
				EXPECT_NEAR((dens->user_mean - (double) g.mode[i]) / sd, (double) want.mean, 1e-6) << "node " << i;
				EXPECT_NEAR(dens->user_stdev / sd, (double) want.sd, 1e-6) << "node " << i;
				// The skew correction's third derivatives are differences of
				// finite-difference curvatures: their noise reaches 1e-6.
				EXPECT_NEAR(dens->skewness, (double) want.skew, r.strategy == 2 ? 1e-5 : 1e-6) << "node " << i;
				// The formula checks above compare two evaluations of the same approximation. This
				// one measures the approximation against the exact posterior, hence the far wider
				// bound of one percent of an sd.
				if (r.strategy == 3 && r.linear_correction == OFF) {
					EXPECT_NEAR(dens->user_mean, (double) exact[i].mean, 0.01 * (double) exact[i].sd)
					    << "node " << i;
					EXPECT_NEAR(dens->user_stdev, (double) exact[i].sd, 0.01 * (double) exact[i].sd)
					    << "node " << i;
				}
				Pronvek_free_density(dens);
			}
			if (r.strategy != 3 && r.linear_correction == OFF) {
				// The library writes the correction it switched on back into the parameters, so
				// each row needs a fresh settings object.
				EXPECT_EQ(r.fast ? FAST : OFF, par.p->linear_correction);
			}
		}
	}
}

// The fast-correction sums of a group of nodes formed together: each node's
// against its dense formula, and the marginal made from them equal to the
// one the node makes alone. Where the strategy or the store does not allow
// them, none are formed.
TEST(NodeMarginal, GroupedFastCorrectionSumsEqualEachNodesOwn)
{
	enum { FAST = Pronvek_AI_LINEAR_CORRECTION_FAST, CD = Pronvek_AI_LINEAR_CORRECTION_CENTRAL_DIFFERENCE };
	// Unsorted and with repeats on purpose of position: results belong to places in the group, not
	// to nodes. The first 1, 3 or 8 entries are used, so the largest group exceeds the three nodes
	// of the model.
	const int nodes[8] = { 2, 0, 1, 1, 0, 2, 2, 0 };
	for (const small_model &sm : small_models) {
		mfix::model m(equicorrelated, sm.mean, sm.b, sm.fam, sm.y, sm.t, sm.d);
		mfix::gaussian g(m);
		for (int strategy : {1, 2}) {
			SCOPED_TRACE(std::string(sm.label) + (strategy == 1 ? ": mean-corrected" : ": skew-corrected"));
			settings par;
			par.p->strategy = strategy;
			par.p->fast = 0;
			par.p->linear_correction = FAST;
			aifix::ai_store st;
			mh_cache mh(m.n);
			ASSERT_EQ(0, dense_objective(m, par.p, st.s));
			int done = -1;
			// Two sums for each of up to eight nodes: entry r has its mean sum at 2r and its
			// skewness sum at 2r + 1.
			double sums[16];
			// Before any node has filled the store's correction cache.
			ASSERT_EQ(0, Pronvek_ai_fast_correction_sums(&done, sums, nodes, 3, m.M.d.data(), NULL, par.p, st.s, NULL));
			// Sums that cannot be formed are not an error: the call returns 0 and reports through
			// done, so a caller must test done before reading them.
			EXPECT_EQ(0, done);
			Pronvek_density_tp *first = NULL;
			// Run for what it leaves in the store: the correction cache that the grouped sums
			// need. The density itself is not used.
			ASSERT_EQ(0, dense_marginal(&first, 0, m, par.p, st.s, mh.h));
			Pronvek_free_density(first);

			// The solves that store only the columns others read give the same bits.
			Pronvek_units_kept_tp *kept = NULL;
			ASSERT_EQ(0, Pronvek_units_kept(&kept, &st.s->problem->sub_sm_fact));
			ASSERT_NE(kept, nullptr);
			// Shows that some columns really are left out; otherwise the two solves compared below
			// would be the same one.
			EXPECT_LT(kept->nkept, kept->n);
			for (int nb : {1, 3, 8}) {
				double kept_sums[16];
				ASSERT_EQ(0, Pronvek_ai_fast_correction_sums(&done, kept_sums, nodes, nb, m.M.d.data(), NULL,
									     par.p, st.s, kept));
				ASSERT_EQ(1, done) << "nb " << nb;
				ASSERT_EQ(0, Pronvek_ai_fast_correction_sums(&done, sums, nodes, nb, m.M.d.data(), NULL, par.p,
									     st.s, NULL));
				ASSERT_EQ(1, done) << "nb " << nb;
				// Compares the part that was written and no more: for a group of 3 that is 6
				// doubles, and the rest of both arrays is not set.
				EXPECT_EQ(0, memcmp(sums, kept_sums, 2 * nb * sizeof(double))) << "nb " << nb;
				for (int r = 0; r < nb; r++) {
					int i = nodes[r];
					double sigma = st.s->stdev[i];
					// The sums come without their powers of sigma. Half of sigma times the first
					// is the shift of the mean in sd units, and sigma cubed times the second is
					// the third-order term, which is checked for strategy 2 alone.
					EXPECT_NEAR(sigma / 2.0 * sums[2 * r], (double) mfix::fast_shift(m, g, i), 1e-6) << "node " << i;
					EXPECT_NEAR(strategy == 2 ? sums[2 * r + 1] * pow(sigma, 3.0) : 0.0,
						    strategy == 2 ? (double) mfix::fast_s3(m, g, i) : 0.0, 1e-5)
					    << "node " << i;
					Pronvek_density_tp *own = NULL, *given = NULL;
					ASSERT_EQ(0, dense_marginal(&own, i, m, par.p, st.s, mh.h));
					ASSERT_EQ(0, Pronvek_ai_marginal_hidden_given(&given, NULL, i, NULL, m.M.b.data(), m.M.c.data(),
										      m.M.mu.data(), m.M.d.data(), lfix::logl, &m.D,
										      NULL, m.graph, gfix::dense_Qfunc, &m.q, NULL,
										      par.p, st.s, mh.h, sums + 2 * r));
					// Exact equality, since a marginal given its pair of sums must follow the same
					// arithmetic as one that forms them itself.
					EXPECT_EQ(own->user_mean, given->user_mean) << "node " << i;
					EXPECT_EQ(own->user_stdev, given->user_stdev) << "node " << i;
					EXPECT_EQ(own->skewness, given->skewness) << "node " << i;
					Pronvek_free_density(own);
					Pronvek_free_density(given);
				}
			}

			Pronvek_free_units_kept(kept);

			// Not formed: without data, with fixed values, or under another
			// correction or strategy.
			char fixed[3] = { 0, 0, 0 };
			ASSERT_EQ(0, Pronvek_ai_fast_correction_sums(&done, sums, nodes, 3, NULL, NULL, par.p, st.s, NULL));
			EXPECT_EQ(0, done);
			ASSERT_EQ(0, Pronvek_ai_fast_correction_sums(&done, sums, nodes, 3, m.M.d.data(), fixed, par.p, st.s, NULL));
			EXPECT_EQ(0, done);
			par.p->linear_correction = CD;
			ASSERT_EQ(0, Pronvek_ai_fast_correction_sums(&done, sums, nodes, 3, m.M.d.data(), NULL, par.p, st.s, NULL));
			EXPECT_EQ(0, done);
			// Set back to the fast correction so that the strategy alone is the cause of the next
			// refusal.
			par.p->linear_correction = FAST;
			par.p->strategy = Pronvek_AI_STRATEGY_FIT_SCGAUSSIAN;
			ASSERT_EQ(0, Pronvek_ai_fast_correction_sums(&done, sums, nodes, 3, m.M.d.data(), NULL, par.p, st.s, NULL));
			EXPECT_EQ(0, done);
		}
	}
}

TEST(NodeMarginal, LeaveOneOutDensity)
{
	// Node 5 has no observation, so leaving it out changes nothing; nodes 1 and 8 have one to
	// remove.
	aifix::model m(10, 0.3, 31, true, { 5 });
	for (int manual = 0; manual < 2; manual++) {
		for (int strategy : { 0, 2, 3 }) {
			SCOPED_TRACE("strategy " + std::to_string(strategy) + (manual ? ", manual" : ""));
			settings par;
			par.p->strategy = strategy;
			par.p->cpo_manual = manual;
			aifix::ai_store st;
			mh_cache mh(m.n);
			ASSERT_EQ(0, objective(m, par.p, st.s));
			for (int i : { 1, 5, 8 }) {
				Pronvek_density_tp *dens = NULL, *cpo = NULL;
				ASSERT_EQ(0, marginal(&dens, &cpo, i, m, m.logl(), m.logl_arg(), NULL, par.p, st.s, mh.h));
				if (i == 5) {
					// No observation: a copy of the marginal only when asked.
					if (manual) {
						ASSERT_TRUE(cpo != NULL);
						EXPECT_NEAR(cpo->user_mean, dens->user_mean, 1e-6);
					} else {
						EXPECT_TRUE(cpo == NULL);
					}
				} else {
					ASSERT_TRUE(cpo != NULL);
					// The reference is the dense posterior of the model with this node's
					// observation taken out.
					std::vector<ld> mu = m.post_mean_without(i);
					dense::mat S = m.post_cov_without(i);
					EXPECT_NEAR(cpo->user_mean, (double) mu[i], 1e-3) << "node " << i;
					EXPECT_NEAR(cpo->user_stdev, sqrt((double) S[i + (size_t) i * m.n]), 1e-3) << "node " << i;
					EXPECT_EQ(0, Pronvek_getbit(cpo->flags, 0));
				}
				Pronvek_free_density(dens);
				Pronvek_free_density(cpo);
			}
		}
	}
}

TEST(NodeMarginal, WithoutDataTheCorrectionsVanish)
{
	// With no node observed the posterior is the prior, which is Gaussian, so the shift and the
	// skewness both come out as zero.
	aifix::model m(6, 0.4, 41, true, { 0, 1, 2, 3, 4, 5 });
	std::vector<ld> mu = m.post_mean();
	dense::mat S = m.post_cov();
	for (int strategy : { 1, 2 }) {
		settings par;
		par.p->strategy = strategy;
		aifix::ai_store st;
		mh_cache mh(m.n);
		ASSERT_EQ(0, objective(m, par.p, st.s));
		Pronvek_density_tp *dens = NULL;
		ASSERT_EQ(0, marginal(&dens, NULL, 3, m, m.logl(), m.logl_arg(), NULL, par.p, st.s, mh.h));
		EXPECT_NEAR(dens->user_mean, (double) mu[3], 1e-7);
		EXPECT_NEAR(dens->user_stdev, sqrt((double) S[3 + 3 * m.n]), 1e-7);
		if (strategy == 2) {
			ASSERT_EQ(Pronvek_DENSITY_TYPE_SKEWNORMAL, dens->type);
			// Exact zero, because without data terms the third-order sum is empty and not merely
			// small.
			EXPECT_EQ(0.0, dens->sn_param->alpha);
		}
		Pronvek_free_density(dens);
	}
}

TEST(NodeMarginal, FixedNodeAndTemporaryStore)
{
	aifix::model m(6, 0.4, 43, false);
	settings par;
	par.p->strategy = 0;
	std::vector<char> fixed(m.n, 0);
	fixed[2] = 1;
	// Starts as an address that is not NULL, so the check below sees whether the call wrote NULL
	// for the fixed node. It is never dereferenced.
	Pronvek_density_tp *dens = (Pronvek_density_tp *) &fixed;
	EXPECT_EQ(0, marginal(&dens, NULL, 2, m, m.logl(), m.logl_arg(), fixed.data(), par.p, NULL, NULL));
	EXPECT_TRUE(dens == NULL);

	// Without a store the approximation is built for the call.
	std::vector<ld> mu = m.post_mean();
	// The parameters are NULL as well, so the tighter tolerance from settings does not apply and
	// the comparison is wider.
	ASSERT_EQ(0, marginal(&dens, NULL, 1, m, m.logl(), m.logl_arg(), NULL, NULL, NULL, NULL));
	EXPECT_NEAR(dens->user_mean, (double) mu[1], 1e-5);
	Pronvek_free_density(dens);
}

// The store's effective number of parameters, n - nc - sum over the pattern
// of (Q + diag c)_ij Sigma_ij, is the same when the nodes after the first
// run on a team sharing the store; the Gaussian marginals carry no tables.
TEST(NodeMarginal, EffectiveParametersWithTheNodesOnATeam)
{
	for (bool constrained : { false, true }) {
		SCOPED_TRACE(constrained ? "constrained" : "free");
		aifix::model m(14, 0.3, 29, true, { 3 });
		if (constrained) {
			m.sum_to_zero();
		}
		settings par;
		par.p->strategy = 0;
		par.p->compute_nparam_eff = 1;
		aifix::ai_store st;
		ASSERT_EQ(0, objective(m, par.p, st.s));

		std::vector<Pronvek_density_tp *> dens(m.n, NULL);
		// Starts at -1 so that a node whose call never ran is reported as a failure.
		std::vector<int> rc(m.n, -1);
		// Node 0 runs alone, so that what the first marginal adds to the store is there before the
		// threads share it.
		rc[0] = marginal(&dens[0], NULL, 0, m, m.logl(), m.logl_arg(), NULL, par.p, st.s, NULL);
#pragma omp parallel for num_threads(4) schedule(dynamic, 1)
		for (int i = 1; i < m.n; i++) {
			// Each thread writes only the elements of its own node. The checks wait until after
			// the loop, outside the parallel region.
			rc[i] = marginal(&dens[i], NULL, i, m, m.logl(), m.logl_arg(), NULL, par.p, st.s, NULL);
		}

		dense::mat S = m.post_cov();
		ld T = 0;
		for (int i = 0; i < m.n; i++) {
			for (int j = 0; j < m.n; j++) {
				// Pairs outside the pattern have a zero entry in Q and add nothing, so the full
				// double loop equals the sum over the pattern.
				double q = gfix::dense_Qfunc(i, j, &m.q) + (i == j ? m.c[i] : 0.0);
				T += (ld) q * S[i + (size_t) j * m.n];
			}
		}
		// Without any data S would be the inverse of Q + diag c and T would be 14, giving 14 - 14
		// = 0 parameters; with the constraint T would be 13 and 14 - 1 - 13 is again 0. Data
		// shrink S and so raise the number.
		EXPECT_NEAR(st.s->neff, (double) (m.n - (constrained ? 1 : 0) - T), 1e-7);
		for (int i = 0; i < m.n; i++) {
			EXPECT_EQ(0, rc[i]) << "node " << i;
			ASSERT_TRUE(dens[i] != NULL);
			EXPECT_TRUE(dens[i]->P == NULL && dens[i]->Pinv == NULL) << "node " << i;
			EXPECT_NEAR(dens[i]->user_stdev, sqrt((double) S[i + (size_t) i * m.n]), 1e-7) << "node " << i;
			Pronvek_free_density(dens[i]);
		}
	}
}

TEST(NodeMarginal, TransformIsNotAvailable)
{
	// Has to exist before the call so that the error is captured. The notice on stderr and the
	// error message are separate outputs, and both are checked.
	gfix::error_capture cap;
	testing::internal::CaptureStderr();
	EXPECT_EQ(21, Pronvek_transform_density(NULL, NULL));
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(std::string::npos, err.find("DISABLE THIS FEATURE FOR NOW"));
	EXPECT_EQ("Condition `0 == 1' is not TRUE", cap.last_msg());
}

// Every number and every table of two records, bit for bit (x may be NaN).
void expect_same_record(const Pronvek_density_tp *a, const Pronvek_density_tp *b)
{
	// Comparing bytes makes a NaN equal to the same NaN, which == would not, and tells 0.0 from
	// -0.0.
	auto same = [](double x, double y) { return memcmp(&x, &y, sizeof x) == 0; };
	const double Pronvek_density_tp::*fields[] = {
		&Pronvek_density_tp::mean,	     &Pronvek_density_tp::stdev,	  &Pronvek_density_tp::skewness,
		&Pronvek_density_tp::user_mean,	     &Pronvek_density_tp::user_stdev,	  &Pronvek_density_tp::user_mode,
		&Pronvek_density_tp::std_mean,	     &Pronvek_density_tp::std_stdev,	  &Pronvek_density_tp::x_min,
		&Pronvek_density_tp::x_max,	     &Pronvek_density_tp::mean_gaussian,  &Pronvek_density_tp::stdev_gaussian,
		&Pronvek_density_tp::log_norm_const,
	};
	for (auto f : fields) {
		EXPECT_TRUE(same(a->*f, b->*f)) << a->*f << " against " << b->*f;
	}
	EXPECT_EQ(a->type, b->type);
	EXPECT_EQ(a->flags, b->flags);
	EXPECT_EQ(a->nknots, b->nknots);
	EXPECT_EQ(a->nparts, b->nparts);
	EXPECT_EQ(!a->sn_param, !b->sn_param);
	if (a->sn_param && b->sn_param) {
		EXPECT_EQ(0, memcmp(a->sn_param, b->sn_param, sizeof(Pronvek_sn_param_tp)));
	}
	// Both records must be without tables, so this helper does not suit densities that carry them.
	EXPECT_TRUE(!a->P && !b->P && !a->Pinv && !b->Pinv && !a->log_correction && !b->log_correction && !a->knots &&
		    !b->knots && !a->layout_q && !b->layout_q);
}

// A held Gaussian or skew-normal marginal without tables is rebuilt into the
// record its creation routine made, bit for bit, flags included; a record
// of another kind, or with tables, is held itself.
TEST(NodeMarginal, HeldMarginalRebuildsTheCreatedRecord)
{
	struct {
		const char *label;
		int kind;
		double a, b, c;	       // kind 1: mean, stdev; kind 2: xi, omega, alpha
		double std_mean, std_stdev;
		unsigned char flags;
	} cases[] = {
		{ "standard Gaussian", 1, 0.0, 1.0, 0.0, 0.0, 1.0, 0 },
		{ "mean-corrected Gaussian, marked", 1, -0.0371, 1.0, 0.0, 12.75, 0.0042, 5 },
		{ "wide Gaussian far out", 1, 3.1e-3, 2.5, 0.0, -1.0e6, 3.0e4, 0 },
		{ "skew-normal, right", 2, -0.61, 1.19, 2.3, 0.4, 0.33, 0 },
		{ "skew-normal, left, marked", 2, 0.21, 1.02, -0.35, -7.0, 1.0e-3, 1 },
		{ "skew-normal without skew", 2, 0.0, 1.0, 0.0, 2.0, 3.0, 0 },
	};
	for (auto &t : cases) {
		SCOPED_TRACE(t.label);
		Pronvek_density_tp *made = NULL, *copy = NULL;
		if (t.kind == 1) {
			ASSERT_EQ(0, Pronvek_density_create_gaussian(&made, 0, t.a, t.b, t.std_mean, t.std_stdev));
			// A second, identical record serves as the reference, because holding takes the first
			// one away.
			ASSERT_EQ(0, Pronvek_density_create_gaussian(&copy, 0, t.a, t.b, t.std_mean, t.std_stdev));
		} else {
			Pronvek_sn_param_tp p = { t.a, t.b, t.c };
			ASSERT_EQ(0, Pronvek_density_create_sn(&made, 0, t.std_mean, t.std_stdev, p));
			ASSERT_EQ(0, Pronvek_density_create_sn(&copy, 0, t.std_mean, t.std_stdev, p));
		}
		// The flags are not an argument of the creation routines, so they are set afterwards. The
		// value 5 sets bits 0 and 2, to show that more than one bit survives.
		made->flags = copy->flags = t.flags;

		Pronvek_ai_node_dens_tp e;
		// An entry must be zeroed before its first use, since held equal to 0 is what marks it as
		// empty.
		memset(&e, 0, sizeof e);
		ASSERT_EQ(0, Pronvek_ai_node_dens_hold(&e, &made));
		EXPECT_TRUE(made == NULL);
		// The kind tells how the density is held: 1 as Gaussian parameters, 2 as skew-normal
		// parameters, 3 as the record itself, 0 as nothing.
		EXPECT_EQ(e.held, t.kind);
		Pronvek_density_tp *back = NULL;
		int rebuilt = 0;
		ASSERT_EQ(0, Pronvek_ai_node_dens_open(&back, &rebuilt, &e));
		ASSERT_TRUE(back != NULL);
		// A rebuilt value of 1 means the record was made for this call and the caller frees it.
		// With 0 the record still belongs to the entry and must not be freed by the caller.
		EXPECT_EQ(rebuilt, 1);
		expect_same_record(back, copy);
		Pronvek_free_density(back);
		Pronvek_free_density(copy);
		Pronvek_ai_node_dens_release(&e);
		EXPECT_EQ(e.held, 0);
	}
	EXPECT_LE(sizeof(Pronvek_ai_node_dens_tp), (size_t) 48);

	// Records the parameters cannot rebuild: kept themselves, the entry owns them.
	std::vector<double> x = { -2.0, -1.0, 0.0, 1.0, 2.5 }, ell = { -2.2, -0.6, 0.0, -0.4, -3.4 };
	Pronvek_density_tp *records[2] = { NULL, NULL };
	ASSERT_EQ(0, Pronvek_density_create(&records[0], Pronvek_DENSITY_TYPE_SCGAUSSIAN, 5, x.data(), ell.data(), 0, 1.0, 2.0));
	ASSERT_EQ(0, Pronvek_density_create_normal(&records[1], 0.5, 1.5, 0.0, 1.0));
	for (Pronvek_density_tp *rec : records) {
		// Holding takes a pointer to the pointer and may clear it, so a copy is handed over and
		// rec keeps the address for the check below.
		Pronvek_density_tp *in = rec;
		Pronvek_ai_node_dens_tp e;
		memset(&e, 0, sizeof e);
		ASSERT_EQ(0, Pronvek_ai_node_dens_hold(&e, &in));
		EXPECT_EQ(e.held, 3);
		Pronvek_density_tp *back = NULL;
		int rebuilt = 1;
		ASSERT_EQ(0, Pronvek_ai_node_dens_open(&back, &rebuilt, &e));
		EXPECT_TRUE(back == rec);
		EXPECT_EQ(rebuilt, 0);
		// Ends the life of the record as well, so back is not freed here.
		Pronvek_ai_node_dens_release(&e);
	}

	// An empty entry opens to NULL; holding NULL empties an entry.
	Pronvek_ai_node_dens_tp e;
	memset(&e, 0, sizeof e);
	Pronvek_density_tp *none = NULL, *back = (Pronvek_density_tp *) &e;
	int rebuilt = 1;
	ASSERT_EQ(0, Pronvek_ai_node_dens_open(&back, &rebuilt, &e));
	EXPECT_TRUE(back == NULL);
	EXPECT_EQ(rebuilt, 0);
	ASSERT_EQ(0, Pronvek_density_create_gaussian(&none, 0, 0.0, 1.0, 0.0, 1.0));
	ASSERT_EQ(0, Pronvek_ai_node_dens_hold(&e, &none));
	// The first call took the record and left none as NULL, so this identical call passes NULL and
	// empties the entry.
	ASSERT_EQ(0, Pronvek_ai_node_dens_hold(&e, &none));
	EXPECT_EQ(e.held, 0);
}

} // namespace
