// Tests of the block updates. With Gaussian log-likelihood terms (exact
// derivatives) each side's approximation is its exact posterior, so the log
// acceptance ratio of every draw equals log Z_new - log Z_old, Z being the
// integral of the side's unnormalised posterior over the free nodes, computed
// densely in closed form.
#include <math.h>
#include <string.h>

#include <memory>
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "blockupdate.h"
#include "graph_fixtures.h"
#include "latent_fixtures.h"
#include "random.h"

namespace {

// Two threads keep the parallel loops exercised; more only cost time in the
// many small regions of these tests on a busy machine.
const int thread_cap = (omp_set_num_threads(std::min(2, omp_get_max_threads())), 0);

// Neighbour lists, with each edge entered from both ends. The graph is the cycle 0-1-2-3-5-0 with
// node 4 hanging on node 3.
const gfix::pattern adj = { { 1, 5 }, { 0, 2 }, { 1, 3 }, { 2, 4, 5 }, { 3 }, { 0, 3 } };
// Must equal the length of adj, since the vectors of a side and the states are sized by it.
const int n = 6;

// One side at hyperparameters (kappa: prior precision scale, t: likelihood precision scale).
struct side {
	gfix::dense_Q Q;
	lfix::gauss_lik lik;
	std::vector<double> b, c, mean, d;
	lfix::gauss_side dense;

	// Scales the base precision by kappa and the likelihood precisions by t, while seed settles b,
	// c and mean. Two sides built with equal kappa, t and seed are therefore identical, which
	// several tests use to make the integrals cancel.
	side(const gfix::dense_Q &base, double kappa, double t, unsigned seed)
	{
		std::mt19937 rng(seed);
		std::uniform_real_distribution<double> u(-1.0, 1.0);
		Q = base;
		for (double &q : Q.a) {
			q *= kappa;
		}
		std::mt19937 fixed_rng(4);	       // the data are the same on both sides
		for (int i = 0; i < n; i++) {
			lik.y.push_back(2.0 * u(fixed_rng));
			// The factor lies between 0.5 and 1.5, so t = 0.5 gives precisions from 0.25 to 0.75
			// and none is zero or negative.
			lik.tau.push_back(t * (1.0 + 0.5 * u(fixed_rng)));
			b.push_back(0.3 * u(rng));
			c.push_back(0.2 + 0.1 * u(rng));
			mean.push_back(0.5 * u(rng));
			// Node 2 gets weight 0 and so has no likelihood term; the other five nodes have one.
			// The call counts in later tests depend on this.
			d.push_back(i == 2 ? 0.0 : 1.0);
		}
		// The dense reference holds copies of the same numbers. Changing b, c, mean, d or Q of a
		// side after construction would have to be repeated here, or the expected values would
		// belong to another model.
		dense.n = n;
		dense.Q = Q.a;
		dense.b = b;
		dense.c = c;
		dense.mean = mean;
		dense.d = d;
		// This points into the object itself, so a copied side would still refer to the likelihood
		// of its source. The tests pass sides by reference and hold them through unique_ptr when
		// they need a list.
		dense.lik = &lik;
	}
};

struct fixture {
	// Owned by the fixture and freed in its destructor. Tests declare the fixture before anything
	// that uses the graph, so it is destroyed last.
	Pronvek_graph_tp *graph;
	gfix::dense_Q base;
	fixture()
	{
		std::mt19937 rng(21);
		graph = gfix::graph_from_pattern(adj);
		Pronvek_prepare_graph(graph);
		base = lfix::spd_Q(adj, rng);
	}
	~fixture() { Pronvek_free_graph(graph); }
};

// Runs one update with the new side's arguments ahead of the old side's. An empty fixed vector is
// passed as NULL, meaning that all nodes are free, and Qa with its argument serves as the
// approximation precision of both sides.
int step(double *laccept, std::vector<double> &x_new, std::vector<double> &x_old, side &sn, side &so,
	 std::vector<char> &fixed, Pronvek_graph_tp *graph, Pronvek_store_tp *store, Pronvek_blockupdate_param_tp *bpar = NULL,
	 Pronvek_Qfunc_tp *Qa = NULL, void *Qa_arg = NULL)
{
	return Pronvek_blockupdate_store(laccept, x_new.data(), x_old.data(), sn.b.data(), so.b.data(), sn.c.data(),
					 so.c.data(), sn.mean.data(), so.mean.data(), sn.d.data(), so.d.data(), lfix::gauss_logl,
					 &sn.lik, lfix::gauss_logl, &so.lik, fixed.empty() ? NULL : fixed.data(), graph,
					 gfix::dense_Qfunc, &sn.Q, gfix::dense_Qfunc, &so.Q, Qa, Qa_arg, Qa, Qa_arg, NULL, NULL,
					 NULL, bpar, store);
}

// Takes its leading arguments in the same order as step, so a test can choose between the two with
// one conditional expression.
int hidden_step(double *laccept, std::vector<double> &x_new, std::vector<double> &x_old, side &sn, side &so,
		std::vector<char> &fixed, Pronvek_graph_tp *graph, Pronvek_hidden_par_tp *par,
		Pronvek_Qfunc_tp *Qa = NULL, void *Qa_arg = NULL)
{
	return Pronvek_blockupdate_hidden(laccept, x_new.data(), x_old.data(), sn.b.data(), so.b.data(), sn.c.data(),
					  so.c.data(), sn.mean.data(), so.mean.data(), sn.d.data(), so.d.data(),
					  lfix::gauss_logl, &sn.lik, lfix::gauss_logl, &so.lik,
					  fixed.empty() ? NULL : fixed.data(), graph, gfix::dense_Qfunc, &sn.Q,
					  gfix::dense_Qfunc, &so.Q, Qa, Qa_arg, Qa, Qa_arg, NULL, par);
}

// Both integrals take the values of the fixed nodes from x_old, because an update leaves those
// nodes where they were. The result does not depend on the drawn x_new.
double z_diff(side &sn, side &so, const std::vector<double> &x_old, const std::vector<char> &fixed)
{
	return (double) (lfix::log_integral(sn.dense, x_old, fixed) - lfix::log_integral(so.dense, x_old, fixed));
}

TEST(BlockUpdate, AcceptanceIsTheRatioOfIntegrals)
{
	fixture f;
	const struct {
		const char *label;
		std::vector<char> fixed;
		bool hidden;
	} cases[] = {
		{ "all free", {}, false },
		{ "two fixed nodes, one with a likelihood term", { 0, 0, 0, 1, 0, 1 }, false },
		{ "hidden approximation, Gaussian conditionals", {}, true },
		{ "hidden approximation with fixed nodes", { 1, 0, 0, 0, 0, 0 }, true },
	};
	for (auto cs : cases) {
		SCOPED_TRACE(cs.label);
		side sn(f.base, 2.0, 0.5, 1), so(f.base, 0.7, 1.5, 2);
		std::vector<double> x_old = { 0.1, -0.4, 0.9, 0.3, -1.2, 0.5 }, x_new(n);
		Pronvek_hidden_par_tp *par = NULL;
		Pronvek_default_hidden_par(&par);
		// With Gaussian conditionals the hidden approximation is exact for these targets too, so
		// the same closed form applies to both kinds of update.
		par->gaussian = 1;
		// Computed once before the loop: four draws with different seeds must all give this one
		// number, although their x_new differ.
		double expected = z_diff(sn, so, x_old, cs.fixed);
		for (int draw = 0; draw < 4; draw++) {
			Pronvek_rng_init(100 + draw);
			// Starting from NAN makes the comparison below fail if the update returns 0 without
			// writing the ratio.
			double la = NAN;
			ASSERT_EQ(cs.hidden ? hidden_step(&la, x_new, x_old, sn, so, cs.fixed, f.graph, par)
					    : step(&la, x_new, x_old, sn, so, cs.fixed, f.graph, NULL),
				  0);
			EXPECT_NEAR(la, expected, 1e-8) << "draw " << draw;
			for (int i = 0; i < n; i++) {
				if (!cs.fixed.empty() && cs.fixed[i]) {
					// Exact equality is intended: a fixed value is carried over, not recomputed.
					EXPECT_EQ(x_new[i], x_old[i]);
				}
			}
		}
		free(par);
	}
}

TEST(BlockUpdate, IdenticalSidesAndFixedField)
{
	fixture f;
	// s1 and s2 share all three parameters, so Z_new equals Z_old and the log ratio is 0 for any
	// draw. The third side differs in scales and seed and gives a ratio that is not trivially 0.
	side s1(f.base, 1.3, 1.0, 5), s2(f.base, 1.3, 1.0, 5), other(f.base, 0.4, 2.0, 6);
	std::vector<double> x_old = { 1.0, 0.0, -0.5, 0.2, 0.7, -0.3 }, x_new(n);
	std::vector<char> none, all(n, 1);
	Pronvek_hidden_par_tp *par = NULL;
	Pronvek_default_hidden_par(&par);
	par->gaussian = 1;
	for (int hidden = 0; hidden < 2; hidden++) {
		SCOPED_TRACE(hidden ? "hidden" : "Gaussian");
		double la;
		Pronvek_rng_init(7);
		ASSERT_EQ(hidden ? hidden_step(&la, x_new, x_old, s1, s2, none, f.graph, par)
				 : step(&la, x_new, x_old, s1, s2, none, f.graph, NULL),
			  0);
		EXPECT_NEAR(la, 0.0, 1e-9);

		// every node fixed: no move, and the ratio of the two unnormalised posteriors
		ASSERT_EQ(hidden ? hidden_step(&la, x_new, x_old, other, s1, all, f.graph, par)
				 : step(&la, x_new, x_old, other, s1, all, f.graph, NULL),
			  0);
		EXPECT_EQ(x_new, x_old);
		// With nothing left to draw, no proposal density enters and both posteriors are evaluated
		// at the same point x_old.
		EXPECT_NEAR(la, (double) (lfix::ldens(other.dense, x_old) - lfix::ldens(s1.dense, x_old)), 1e-10);
	}
	free(par);
}

// The approximations use the approximation precision, the log-densities the
// prior's: with exact approximations under Q_a and identical sides,
// laccept = (l_a - l)(x_old) - (l_a - l)(x_new).
TEST(BlockUpdate, ApproximationPrecision)
{
	fixture f;
	// approx differs from s1 in kappa alone, so its data, b, c and mean agree and the gap between
	// the two densities comes from the precision 1.8 Q against Q.
	side s1(f.base, 1.0, 1.0, 8), s2(f.base, 1.0, 1.0, 8), approx(f.base, 1.8, 1.0, 8);
	std::vector<double> x_old = { 0.4, 0.1, -0.2, 0.0, 0.3, 0.9 }, x_new(n);
	std::vector<char> none;
	Pronvek_hidden_par_tp *par = NULL;
	Pronvek_default_hidden_par(&par);
	par->gaussian = 1;
	for (int hidden = 0; hidden < 2; hidden++) {
		// The second round passes a NULL function with a non-NULL argument and expects the same
		// ratio. The prior's own function must then be called with the approximation's argument,
		// not with the prior's.
		for (Pronvek_Qfunc_tp *Qa : { (Pronvek_Qfunc_tp *) gfix::dense_Qfunc, (Pronvek_Qfunc_tp *) NULL }) {
			SCOPED_TRACE(std::string(hidden ? "hidden" : "Gaussian") + (Qa ? "" : ", NULL function with argument"));
			double la;
			Pronvek_rng_init(9);
			ASSERT_EQ(hidden ? hidden_step(&la, x_new, x_old, s1, s2, none, f.graph, par, Qa, &approx.Q)
					 : step(&la, x_new, x_old, s1, s2, none, f.graph, NULL, NULL, Qa, &approx.Q),
				  0);
			// Writing l for the target and l_a for the approximation, laccept = l(x_new) -
			// l(x_old) + l_a(x_old) - l_a(x_new), as the normalising constants of two identical
			// sides cancel. Collecting terms gives gap(x_old) - gap(x_new). This depends on the
			// draw, so it can be evaluated only after the step.
			auto gap = [&](const std::vector<double> &x) { return lfix::ldens(approx.dense, x) - lfix::ldens(s1.dense, x); };
			EXPECT_NEAR(la, (double) (gap(x_old) - gap(x_new)), 1e-8);
		}
	}
	free(par);
}

// A fixed node with a likelihood term is not expanded, but its term enters
// both log-densities: with skip_optimize, one derivative call per expanded node
// and side, one value call per weighted node and side.
TEST(BlockUpdate, FixedNodesAreNotExpanded)
{
	fixture f;
	side sn(f.base, 1.0, 1.0, 60), so(f.base, 2.0, 0.5, 61);
	std::vector<double> x_old = { 0.3, -0.3, 0.0, 1.0, 0.2, 0.1 }, x_new(n);
	std::vector<char> fixed = { 0, 0, 0, 1, 0, 0 };	// node 2 has no term, node 3 is fixed
	Pronvek_blockupdate_param_tp *bpar = NULL;
	Pronvek_default_blockupdate_param(&bpar);
	// The exact call counts below rest on this setting, since repeated optimiser steps would
	// expand the likelihood again.
	bpar->skip_optimize = 1;
	double la;
	Pronvek_rng_init(62);
	ASSERT_EQ(step(&la, x_new, x_old, sn, so, fixed, f.graph, NULL, bpar), 0);
	// Of six nodes, node 2 has no term and node 3 is fixed, which leaves 4 expansions. The value
	// calls cover nodes 0, 1, 3, 4 and 5, hence 5.
	EXPECT_EQ(sn.lik.calls, 4 + 5);
	EXPECT_EQ(so.lik.calls, 4 + 5);
	EXPECT_NEAR(la, z_diff(sn, so, x_old, fixed), 1e-8);
	free(bpar);
}

// Lets unique_ptr release a store through the library, which also owns the problems kept in it; a
// plain delete would not match Pronvek_calloc.
struct store_deleter {
	void operator()(Pronvek_store_tp *s) { Pronvek_free_store(s); }
};

// A chain over three hyperparameter values: on acceptance the proposal
// problem becomes the reverse one and old_ldens is the last new_ldens; on
// rejection the reverse problem stays.
TEST(BlockUpdateStore, ChangingHyperparameters)
{
	fixture f;
	std::vector<std::unique_ptr<side>> theta;
	for (int k = 0; k < 3; k++) {
		// Gives (kappa, t) = (0.5, 0.8), (1.5, 1.2) and (2.5, 1.6). The common seed keeps b, c and
		// mean equal, so the sides differ in their scales alone.
		theta.emplace_back(new side(f.base, 0.5 + k, 0.8 + 0.4 * k, 30));
	}
	// The zeroed store holds no problems or densities yet, so the first step has to build both
	// sides itself.
	std::unique_ptr<Pronvek_store_tp, store_deleter> store((Pronvek_store_tp *) Pronvek_calloc(1, sizeof(Pronvek_store_tp), __FILE__, "", 0, ""));
	store->store_problems = 1;
	std::vector<double> x_old = { 0.2, 0.2, -0.1, 0.4, 0.0, -0.6 }, x_new(n);
	std::vector<char> fixed = { 0, 0, 0, 0, 1, 0 };
	// Indices into theta, paired with the decisions below, where 1 accepts and 2 rejects. The
	// current index runs 0, 1, 1, 1, 1, 1 at the start of the six steps. The sequence thus covers
	// a rejection after an acceptance, two rejections in a row, and accepted proposals equal to
	// the current value.
	const int proposals[] = { 1, 2, 0, 1, 1, 2 };
	const int decisions[] = { 1, 2, 2, 1, 1, 2 };
	int cur = 0;
	Pronvek_rng_init(31);
	for (int t = 0; t < 6; t++) {
		SCOPED_TRACE(t);
		side &sn = *theta[proposals[t]], &so = *theta[cur];
		// These pointers and the density must be read before the step, which rearranges the store
		// according to the previous decision.
		Pronvek_problem_tp *kept_reverse = store->problem_new2old, *last_proposal = store->problem_old2new;
		double last_new = (store->new_logdens ? *store->new_logdens : NAN);
		double la;
		ASSERT_EQ(step(&la, x_new, x_old, sn, so, fixed, f.graph, store.get()), 0);
		EXPECT_NEAR(la, z_diff(sn, so, x_old, fixed), 1e-8);
		if (t > 0 && decisions[t - 1] == 1) {
			EXPECT_EQ(store->problem_new2old, last_proposal);
			// Compared exactly, because the density is handed over rather than evaluated a second
			// time.
			EXPECT_EQ(*store->old_logdens, last_new);
		} else if (t > 0) {
			EXPECT_EQ(store->problem_new2old, kept_reverse);
		}
		ASSERT_NE(store->problem_old2new, nullptr);
		EXPECT_NEAR(*store->new_logdens, (double) lfix::ldens(sn.dense, x_new), 1e-9);
		EXPECT_NEAR(*store->old_logdens, (double) lfix::ldens(so.dense, x_old), 1e-9);
		// The next step reads this decision, so the index and x_old must follow it. Accepting in
		// the store without moving x_old would pair stored densities with the wrong state.
		store->decision = decisions[t];
		if (decisions[t] == 1) {
			cur = proposals[t];
			x_old = x_new;
		}
	}
}

// Fixed hyperparameters: both problems are built once; later steps call the
// likelihood only for new_ldens.
TEST(BlockUpdateStore, FixedHyperparameters)
{
	fixture f;
	// Equal parameters make the two sides identical, so the log ratio is 0 in all rounds whether
	// the draws are accepted or not.
	side sn(f.base, 1.1, 0.9, 40), so(f.base, 1.1, 0.9, 40);
	std::unique_ptr<Pronvek_store_tp, store_deleter> store((Pronvek_store_tp *) Pronvek_calloc(1, sizeof(Pronvek_store_tp), __FILE__, "", 0, ""));
	store->store_problems = 1;
	store->fixed_hyperparameters = 1;
	std::vector<double> x_old(n, 0.3), x_new(n);
	std::vector<char> fixed;
	int with_terms = 0;
	// Counts the nodes with non-zero weight, here 5.
	for (double w : sn.d) {
		with_terms += (w != 0.0);
	}
	Pronvek_problem_tp *p1 = NULL, *p2 = NULL;
	Pronvek_rng_init(41);
	for (int t = 0; t < 5; t++) {
		SCOPED_TRACE(t);
		// Saved before the step writes a new value. In the first round nothing is stored yet, and
		// the NAN is not compared with anything.
		double last_new = (store->new_logdens ? *store->new_logdens : NAN), la;
		sn.lik.calls = 0;
		so.lik.calls = 0;
		ASSERT_EQ(step(&la, x_new, x_old, sn, so, fixed, f.graph, store.get()), 0);
		EXPECT_NEAR(la, 0.0, 1e-9);
		if (t == 0) {
			p1 = store->problem_old2new;
			p2 = store->problem_new2old;
		} else {
			// Both pointers stay where they were even after an acceptance, since a problem built
			// for unchanged hyperparameters serves either direction.
			EXPECT_EQ(store->problem_old2new, p1);
			EXPECT_EQ(store->problem_new2old, p2);
			// One value call per weighted node, summed over both sides: 5 calls for the new
			// density, and none for a new expansion or for the old density.
			EXPECT_EQ(sn.lik.calls + so.lik.calls, with_terms);
			if (store->decision == 1) {
				EXPECT_EQ(*store->old_logdens, last_new);
			}
		}
		// Even rounds accept and odd rounds reject, so both paths through the store are taken.
		store->decision = (t % 2 ? 2 : 1);
		if (store->decision == 1) {
			x_old = x_new;
		}
	}
}

TEST(BlockUpdate, ReportAndMissingArguments)
{
	fixture f;
	side s(f.base, 1.0, 1.0, 50);
	std::vector<double> x_old(n, 0.0), x_new(n);
	std::vector<char> none;
	Pronvek_blockupdate_param_tp *bpar = NULL;
	Pronvek_default_blockupdate_param(&bpar);
	std::string text = captured_stream([&](FILE *fp) {
		bpar->fp = fp;
		double la;
		step(&la, x_new, x_old, s, s, none, f.graph, NULL, bpar);
	});
	// rfind with start position 0 can match only at the beginning, so this tests that the report
	// opens with that line.
	EXPECT_EQ(text.rfind("\nPronvek_blockupdate_store: laccept ", 0), 0u) << text;
	EXPECT_NE(text.find("\n\tnew2old   "), std::string::npos);
	free(bpar);

	// A recognisable value that has to survive the failing calls: a missing argument must be
	// noticed before laccept is written.
	double la = 12.5;
	const struct {
		bool laccept, x_new, graph, qn, qo;
		const char *msg;
	} cases[] = {
		{ false, true, true, true, true, "Condition `laccept' is not TRUE" },
		{ true, false, true, true, true, "Condition `x_new' is not TRUE" },
		{ true, true, false, true, true, "Condition `graph' is not TRUE" },
		{ true, true, true, false, true, "Condition `Qfunc_new' is not TRUE" },
		{ true, true, true, true, false, "Condition `Qfunc_old' is not TRUE" },
	};
	for (const auto &cs : cases) {
		for (int hidden = 0; hidden < 2; hidden++) {
			// Created anew for each call, so the first captured message belongs to the call under
			// test.
			gfix::error_capture errors;
			Pronvek_Qfunc_tp *qn = cs.qn ? gfix::dense_Qfunc : NULL, *qo = cs.qo ? gfix::dense_Qfunc : NULL;
			// Beyond the state and precision arguments the pointers are NULL, so the one argument
			// dropped by the case is what the message has to name.
			int rc = (hidden ? Pronvek_blockupdate_hidden_store(cs.laccept ? &la : NULL, cs.x_new ? x_new.data() : NULL,
									    x_old.data(), NULL, NULL, NULL, NULL, NULL, NULL, NULL,
									    NULL, NULL, NULL, NULL, NULL, NULL,
									    cs.graph ? f.graph : NULL, qn, &s.Q, qo, &s.Q, NULL,
									    NULL, NULL, NULL, NULL, NULL, NULL)
					 : Pronvek_blockupdate_store(cs.laccept ? &la : NULL, cs.x_new ? x_new.data() : NULL,
								     x_old.data(), NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
								     NULL, NULL, NULL, NULL, NULL, cs.graph ? f.graph : NULL, qn,
								     &s.Q, qo, &s.Q, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
								     NULL, NULL));
			EXPECT_EQ(rc, 4);
			EXPECT_EQ(errors.msgs.front(), cs.msg);
			EXPECT_EQ(la, 12.5);
		}
	}
}

} // namespace
