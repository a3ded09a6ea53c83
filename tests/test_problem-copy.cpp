#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gmrf_fixtures.h"
#include "problem-setup.h"
#include "random.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "taucs_sn_llt.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

using gmrf::dense_gmrf;

struct copy_case {
	const char *label;
	int smtp;
	int kind;
	int nc;
};

const copy_case cases[] = {
	{ "supernodal, no constraints", Pronvek_SMTP_TAUCS, gmrf::CON_NONE, 0 },
	{ "supernodal, hard", Pronvek_SMTP_TAUCS, gmrf::CON_HARD, 2 },
	{ "supernodal, soft diagonal", Pronvek_SMTP_TAUCS, gmrf::CON_SOFT_DIAG, 2 },
	{ "supernodal, soft full", Pronvek_SMTP_TAUCS, gmrf::CON_SOFT_FULL, 2 },
	{ "band, soft diagonal", Pronvek_SMTP_BAND, gmrf::CON_SOFT_DIAG, 1 },
};

// The pattern and mother index of a graph.
void expect_same_graph(const Pronvek_graph_tp *a, const Pronvek_graph_tp *b)
{
	ASSERT_NE(a, b);
	ASSERT_EQ(a->n, b->n);
	EXPECT_EQ(gfix::pattern_of(a), gfix::pattern_of(b));
	ASSERT_TRUE(a->mothergraph_idx && b->mothergraph_idx);
	EXPECT_NE(a->mothergraph_idx, b->mothergraph_idx);
	EXPECT_EQ(std::vector<int>(a->mothergraph_idx, a->mothergraph_idx + a->n),
		  std::vector<int>(b->mothergraph_idx, b->mothergraph_idx + b->n));
}

void expect_same_symbolic(const supernodal_factor_matrix *a, const supernodal_factor_matrix *b)
{
	ASSERT_TRUE(a && b);
	EXPECT_NE(a, b);
	ASSERT_EQ(a->n_sn, b->n_sn);
	EXPECT_EQ(Pronvek_my_taucs_supernodal_factor_matrix_nnz((supernodal_factor_matrix *) a),
		  Pronvek_my_taucs_supernodal_factor_matrix_nnz((supernodal_factor_matrix *) b));
	for (int s = 0; s < a->n_sn; s++) {
		ASSERT_EQ(a->sn_up_size[s], b->sn_up_size[s]);
		EXPECT_EQ(std::vector<int>(a->sn_struct[s], a->sn_struct[s] + a->sn_up_size[s]),
			  std::vector<int>(b->sn_struct[s], b->sn_struct[s] + b->sn_up_size[s]));
	}
}

// A full copy outlives its source: it is evaluated at the source's sample
// after the source is gone, gives the same log-density, and can be sampled.
TEST(DuplicateProblem, FullCopyEvaluatesLikeTheSource)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(11);
	Pronvek_rng_init(5);
	for (const copy_case &t : cases) {
		SCOPED_TRACE(t.label);
		gmrf::solver_setting solver(t.smtp, Pronvek_REORDER_DEFAULT);
		dense_gmrf g;
		gmrf::make_random(g, 14, 0.25, t.kind, t.nc, true, rng);
		ASSERT_EQ(g.setup(), 0);
		ASSERT_EQ(Pronvek_sample(g.problem), 0);
		ASSERT_EQ(Pronvek_Qinv(g.problem, 1), 0);

		Pronvek_problem_tp *copy = Pronvek_duplicate_problem(g.problem, 0);
		double logdens = g.problem->sub_logdens;
		std::vector<double> sample(g.problem->sample, g.problem->sample + g.n);
		std::vector<double> var(g.n);
		for (int i = 0; i < g.n; i++) {
			var[i] = *Pronvek_Qinv_get(g.problem, i, i);
		}
		Pronvek_free_problem(g.problem);
		g.problem = NULL;

		ASSERT_EQ(copy->sub_sm_fact.smtp, t.smtp);
		copy->sub_logdens = 0.0;
		ASSERT_EQ(Pronvek_evaluate(copy), 0);
		EXPECT_NEAR(copy->sub_logdens, logdens, 1e-10 * (1.0 + fabs(logdens)));
		EXPECT_EQ(std::vector<double>(copy->sample, copy->sample + g.n), sample);
		for (int i = 0; i < g.n; i++) {
			ASSERT_TRUE(Pronvek_Qinv_get(copy, i, i));
			EXPECT_EQ(*Pronvek_Qinv_get(copy, i, i), var[i]);
		}
		ASSERT_EQ(Pronvek_sample(copy), 0);
		EXPECT_TRUE(std::isfinite(copy->sub_logdens));
		Pronvek_free_problem(copy);
	}
}

// A skeleton keeps the structure only.
TEST(DuplicateProblem, SkeletonKeepsTheStructureOnly)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(12);
	dense_gmrf g;
	gmrf::make_random(g, 20, 0.2, gmrf::CON_SOFT_DIAG, 2, true, rng);
	ASSERT_EQ(g.setup(), 0);
	ASSERT_EQ(Pronvek_Qinv(g.problem, 0), 0);
	Pronvek_problem_tp *s = Pronvek_duplicate_problem(g.problem, 1);

	EXPECT_EQ(s->n, g.problem->n);
	EXPECT_EQ(s->sub_logdens, g.problem->sub_logdens);
	EXPECT_EQ(s->log_normc, g.problem->log_normc);
	EXPECT_EQ(s->logdet_aqat, g.problem->logdet_aqat);
	for (const void *p : { (const void *) s->sample, (const void *) s->mean, (const void *) s->mean_constr,
			       (const void *) s->sub_sample, (const void *) s->sub_mean, (const void *) s->sub_mean_constr,
			       (const void *) s->sub_constr, (const void *) s->sub_constr_value, (const void *) s->constr_m,
			       (const void *) s->qi_at_m, (const void *) s->l_aqat_m, (const void *) s->tab,
			       (const void *) s->sub_inverse, (const void *) s->sub_sm_fact.TAUCS_L,
			       (const void *) s->sub_sm_fact.TAUCS_L_inv_diag }) {
		EXPECT_EQ(p, nullptr);
	}
	expect_same_graph(s->sub_graph, g.problem->sub_graph);
	EXPECT_EQ(s->map, s->sub_graph->mothergraph_idx);
	EXPECT_EQ(s->sub_sm_fact.smtp, g.problem->sub_sm_fact.smtp);
	int sub_n = s->sub_graph->n;
	EXPECT_EQ(std::vector<int>(s->sub_sm_fact.remap, s->sub_sm_fact.remap + sub_n),
		  std::vector<int>(g.problem->sub_sm_fact.remap, g.problem->sub_sm_fact.remap + sub_n));
	expect_same_symbolic(s->sub_sm_fact.TAUCS_symb_fact, g.problem->sub_sm_fact.TAUCS_symb_fact);
	EXPECT_LT(Pronvek_sizeof_problem(s), Pronvek_sizeof_problem(g.problem));
	Pronvek_free_problem(s);
	EXPECT_EQ(Pronvek_duplicate_problem(NULL, 0), nullptr);
	EXPECT_EQ(Pronvek_sizeof_problem(NULL), 0);
}

// With fixed nodes the partial inverse has sub_n rows; the copy answers every
// lookup as the source did.
TEST(DuplicateProblem, PartialInverseWithFixedNodes)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(13);
	dense_gmrf g;
	gmrf::make_random(g, 16, 0.3, gmrf::CON_HARD, 1, true, rng);
	std::vector<char> fixed(g.n, 0);
	fixed[2] = fixed[9] = fixed[15] = 1;
	std::vector<double> x(g.n, 0.5);
	ASSERT_EQ(Pronvek_init_problem(&g.problem, x.data(), g.b.data(), g.c.data(), NULL, g.graph, gfix::dense_Qfunc,
				       &g.q, fixed.data(), g.constr, 0),
		  0);
	ASSERT_EQ(g.problem->sub_graph->n, g.n - 3);
	ASSERT_EQ(Pronvek_Qinv(g.problem, 0), 0);
	Pronvek_problem_tp *copy = Pronvek_duplicate_problem(g.problem, 0);
	for (int i = 0; i < g.n; i++) {
		for (int j = 0; j < g.n; j++) {
			double *a = Pronvek_Qinv_get(g.problem, i, j), *b = Pronvek_Qinv_get(copy, i, j);
			ASSERT_EQ(a == NULL, b == NULL) << i << " " << j;
			if (a) {
				EXPECT_NE(a, b);
				EXPECT_EQ(*a, *b);
			}
		}
	}
	Pronvek_free_problem(copy);
}

// A store copy keeps the solver type and the reordering; a pointer copy shares
// the sub-graph and the symbolic factor, and releasing it leaves them to the
// source, which then sets up a new problem from them. A deep copy serves on
// its own after its source is gone.
TEST(DuplicateStore, PointerAndDeepCopies)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(14);
	dense_gmrf g;
	gmrf::make_random(g, 18, 0.25, gmrf::CON_NONE, 0, true, rng);
	Pronvek_store_tp *store = Calloc(1, Pronvek_store_tp);
	store->smtp = Pronvek_SMTP_TAUCS;
	ASSERT_EQ(g.setup(store), 0);
	double logdet = g.problem->log_normc;
	ASSERT_TRUE(store->sub_graph && store->symb_fact && store->remap);
	store->diag_store = Calloc(1, Pronvek_store_tp);

	for (int skeleton = 0; skeleton <= 1; skeleton++) {
		Pronvek_store_tp *c = Pronvek_duplicate_store(store, skeleton, 1);
		EXPECT_EQ(c->smtp, store->smtp);
		EXPECT_EQ(c->copy_pointers, 1);
		EXPECT_EQ(c->sub_graph, store->sub_graph);
		EXPECT_EQ(c->symb_fact, store->symb_fact);
		EXPECT_NE(c->remap, store->remap);
		ASSERT_TRUE(c->diag_store);
		EXPECT_EQ(Pronvek_sizeof_store(c), Pronvek_sizeof_store(store));
		Pronvek_free_store(c);
	}
	ASSERT_EQ(g.setup(store), 0);
	EXPECT_NEAR(g.problem->log_normc, logdet, 1e-12 * fabs(logdet));

	Pronvek_store_tp *deep = Pronvek_duplicate_store(store, 0, 0);
	EXPECT_NE(deep->sub_graph, store->sub_graph);
	EXPECT_NE(deep->symb_fact, store->symb_fact);
	expect_same_graph(deep->sub_graph, store->sub_graph);
	expect_same_symbolic(deep->symb_fact, store->symb_fact);
	Pronvek_free_store(store);
	ASSERT_EQ(g.setup(deep), 0);
	EXPECT_NEAR(g.problem->log_normc, logdet, 1e-12 * fabs(logdet));
	Pronvek_free_store(deep);
	EXPECT_EQ(Pronvek_duplicate_store(NULL, 0, 0), nullptr);
	EXPECT_EQ(Pronvek_sizeof_store(NULL), 0);
}

// Kept problems are copied in full from a store that keeps them, and left
// out of a skeleton.
TEST(DuplicateStore, KeptProblems)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(15);
	dense_gmrf g;
	gmrf::make_random(g, 10, 0.3, gmrf::CON_NONE, 0, true, rng);
	ASSERT_EQ(g.setup(), 0);
	Pronvek_store_tp *store = Calloc(1, Pronvek_store_tp);
	store->store_problems = 1;
	store->problem_old2new = Pronvek_duplicate_problem(g.problem, 0);
	store->old_logdens = Calloc(1, double);
	store->old_logdens[0] = -3.25;

	Pronvek_store_tp *full = Pronvek_duplicate_store(store, 0, 1);
	ASSERT_TRUE(full->problem_old2new && full->old_logdens);
	EXPECT_NE(full->problem_old2new, store->problem_old2new);
	EXPECT_EQ(full->old_logdens[0], -3.25);
	EXPECT_EQ(full->problem_new2old, nullptr);
	EXPECT_EQ(full->new_logdens, nullptr);
	EXPECT_EQ(full->problem_old2new->sub_logdens, g.problem->sub_logdens);
	Pronvek_store_tp *skel = Pronvek_duplicate_store(store, 1, 1);
	EXPECT_EQ(skel->problem_old2new, nullptr);
	EXPECT_EQ(skel->old_logdens, nullptr);
	EXPECT_EQ(skel->store_problems, 1);
	Pronvek_free_store(skel);
	Pronvek_free_store(full);
	Pronvek_free_store(store);
}

} // namespace
