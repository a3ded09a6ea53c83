/*
 * Checks that duplicated problems and stores give the same answers as their source and share the
 * right records with it. The problem tests build a random GMRF, copy its problem in full or as a
 * skeleton, and compare pointers, partial-inverse entries and log-densities. The store tests copy
 * a store, release the copy or the source, and set up problems again from whichever is left. The
 * last test does this on several threads and in two orders of release. Expected values are read
 * out before a source is released, since its memory is gone afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dense.h"
#include "gmrf_fixtures.h"
#include "problem-setup.h"
#include "random.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "taucs_sn_llt.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

using gmrf::dense_gmrf;

// One run of the full-copy test. kind and nc go to make_random as the constraint kind and the
// number of constraint rows; label names the case in a failure message.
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

// The parts a copy shares with its source: the same records, not copies.
void expect_shared_parts(const Pronvek_problem_tp *a, const Pronvek_problem_tp *b)
{
	// Without this check two null pointers would compare equal below and pass for shared. A fatal
	// assertion leaves just this helper, so the calling test goes on.
	ASSERT_TRUE(a->sub_graph && a->sub_graph->mothergraph_idx);
	EXPECT_EQ(a->sub_graph, b->sub_graph);
	EXPECT_EQ(a->map, b->map);
	EXPECT_EQ(a->sub_sm_fact.remap, b->sub_sm_fact.remap);
	EXPECT_EQ(a->sub_sm_fact.TAUCS_symb_fact, b->sub_sm_fact.TAUCS_symb_fact);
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
		// Draws before copying, so that sample and sub_logdens belong together in the source and
		// the density can serve as the expected value.
		ASSERT_EQ(Pronvek_sample(g.problem), 0);
		// Gives the source a partial inverse, so the copy has one to carry over.
		ASSERT_EQ(Pronvek_Qinv(g.problem, 1), 0);

		// The second argument picks the form of the copy: 0 for a full one, 1 for a skeleton.
		Pronvek_problem_tp *copy = Pronvek_duplicate_problem(g.problem, 0);
		double logdens = g.problem->sub_logdens;
		std::vector<double> sample(g.problem->sample, g.problem->sample + g.n);
		std::vector<double> var(g.n);
		for (int i = 0; i < g.n; i++) {
			var[i] = *Pronvek_Qinv_get(g.problem, i, i);
		}
		// From here the copy must stand alone: any array it still borrowed without holding it
		// would be gone. The log-density, sample and variances needed below were taken by value
		// above.
		Pronvek_free_problem(g.problem);
		g.problem = NULL;

		ASSERT_EQ(copy->sub_sm_fact.smtp, t.smtp);
		// The copied value would satisfy the comparison by itself; zeroing it makes
		// Pronvek_evaluate produce the number that is compared.
		copy->sub_logdens = 0.0;
		ASSERT_EQ(Pronvek_evaluate(copy), 0);
		// The tolerance is absolute near zero and relative for large values: a log-density of -99
		// allows a difference of 1e-8.
		EXPECT_NEAR(copy->sub_logdens, logdens, 1e-10 * (1.0 + fabs(logdens)));
		// Exact equality is right here, because the values are copied and evaluation must not move
		// the sample.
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
	// With a partial inverse and constraints in the source, a null pointer in the skeleton means
	// the part was left out, not that the source lacked it.
	ASSERT_EQ(Pronvek_Qinv(g.problem, 0), 0);
	Pronvek_problem_tp *s = Pronvek_duplicate_problem(g.problem, 1);

	EXPECT_EQ(s->n, g.problem->n);
	EXPECT_EQ(s->sub_logdens, g.problem->sub_logdens);
	EXPECT_EQ(s->log_normc, g.problem->log_normc);
	EXPECT_EQ(s->logdet_aqat, g.problem->logdet_aqat);
	// The cast to const void * gives the list one element type, so pointers to different types can
	// be checked in one loop.
	for (const void *p : { (const void *) s->sample, (const void *) s->mean, (const void *) s->mean_constr,
			       (const void *) s->sub_sample, (const void *) s->sub_mean, (const void *) s->sub_mean_constr,
			       (const void *) s->sub_constr, (const void *) s->sub_constr_value, (const void *) s->constr_m,
			       (const void *) s->qi_at_m, (const void *) s->l_aqat_m, (const void *) s->tab,
			       (const void *) s->sub_inverse, (const void *) s->sub_sm_fact.TAUCS_L,
			       (const void *) s->sub_sm_fact.TAUCS_L_inv_diag }) {
		EXPECT_EQ(p, nullptr);
	}
	expect_shared_parts(s, g.problem);
	// map is the sub-graph's own index array under another name, so it belongs to the sub-graph
	// and not to the problem.
	EXPECT_EQ(s->map, s->sub_graph->mothergraph_idx);
	EXPECT_EQ(s->sub_sm_fact.smtp, g.problem->sub_sm_fact.smtp);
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
	// Fixed nodes in the middle shift the numbering: node 3 is row 2 of the sub-graph and node 14
	// is row 12. A copy that mixed up full and sub-graph numbers would answer the wrong lookups.
	fixed[2] = fixed[9] = fixed[15] = 1;
	std::vector<double> x(g.n, 0.5);
	// Called directly because the fixed flags have to be passed; x supplies 0.5 as the value of
	// the three fixed nodes.
	ASSERT_EQ(Pronvek_init_problem(&g.problem, x.data(), g.b.data(), g.c.data(), NULL, g.graph, gfix::dense_Qfunc,
				       &g.q, fixed.data(), g.constr, 0),
		  0);
	ASSERT_EQ(g.problem->sub_graph->n, g.n - 3);
	ASSERT_EQ(Pronvek_Qinv(g.problem, 0), 0);
	Pronvek_problem_tp *copy = Pronvek_duplicate_problem(g.problem, 0);
	for (int i = 0; i < g.n; i++) {
		for (int j = 0; j < g.n; j++) {
			double *a = Pronvek_Qinv_get(g.problem, i, j), *b = Pronvek_Qinv_get(copy, i, j);
			// Absent entries must match too: a lookup outside the kept pattern, or of a fixed
			// node, gives null.
			ASSERT_EQ(a == NULL, b == NULL) << i << " " << j;
			if (a) {
				// Equal numbers at different addresses show that the copy has its own values.
				EXPECT_NE(a, b);
				EXPECT_EQ(*a, *b);
			}
		}
	}
	Pronvek_free_problem(copy);
}

// A store copy keeps the solver type and shares the reordering, the sub-graph
// and the symbolic factor; releasing it leaves them to the source, which then
// sets up a new problem from them, and a copy serves on its own after its
// source is gone.
TEST(DuplicateStore, PointerAndDeepCopies)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(14);
	dense_gmrf g;
	gmrf::make_random(g, 18, 0.25, gmrf::CON_NONE, 0, true, rng);
	Pronvek_store_tp *store = Calloc(1, Pronvek_store_tp);
	store->smtp = Pronvek_SMTP_TAUCS;
	ASSERT_EQ(g.setup(store), 0);
	// log_normc is half the log-determinant of the precision, despite the variable's name; it is
	// the reference for both later set-ups.
	double logdet = g.problem->log_normc;
	ASSERT_TRUE(store->sub_graph && store->symb_fact && store->remap);
	// An empty nested store is enough to see whether duplication follows diag_store.
	store->diag_store = Calloc(1, Pronvek_store_tp);

	for (int skeleton = 0; skeleton <= 1; skeleton++) {
		Pronvek_store_tp *c = Pronvek_duplicate_store(store, skeleton, 1);
		EXPECT_EQ(c->smtp, store->smtp);
		EXPECT_EQ(c->copy_pointers, 1);
		EXPECT_EQ(c->sub_graph, store->sub_graph);
		EXPECT_EQ(c->symb_fact, store->symb_fact);
		EXPECT_EQ(c->remap, store->remap);
		ASSERT_TRUE(c->diag_store);
		EXPECT_EQ(Pronvek_sizeof_store(c), Pronvek_sizeof_store(store));
		// Must not take the shared records with it; the next round and the set-up after the loop
		// still use them through store.
		Pronvek_free_store(c);
	}
	ASSERT_EQ(g.setup(store), 0);
	EXPECT_NEAR(g.problem->log_normc, logdet, 1e-12 * fabs(logdet));

	// Even with the pointer-copy argument at 0, the sub-graph and symbolic factor are the same
	// records as the source's.
	Pronvek_store_tp *deep = Pronvek_duplicate_store(store, 0, 0);
	EXPECT_EQ(deep->sub_graph, store->sub_graph);
	EXPECT_EQ(deep->symb_fact, store->symb_fact);
	// Releases the source first this time, so the set-up from deep works just if the shared
	// records live until their last holder is gone.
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
	// A duplicate, so that the store and g hold separate problems and each can be released by
	// itself.
	store->problem_old2new = Pronvek_duplicate_problem(g.problem, 0);
	store->old_logdens = Calloc(1, double);
	// Exactly representable in binary, so the copy can be compared with equality. The new2old pair
	// stays null, which the copy must reproduce.
	store->old_logdens[0] = -3.25;

	Pronvek_store_tp *full = Pronvek_duplicate_store(store, 0, 1);
	ASSERT_TRUE(full->problem_old2new && full->old_logdens);
	// Kept problems are copied as records of their own even when the store copy is asked to share
	// pointers.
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

// Problems set up from store copies on several threads at once (each with
// its own values on the shared sub-graph, symbolic factor, precision rows and
// partial-inverse index) give the dense log-determinant and covariance, and
// the source, its problem, the copies and their problems may be released in
// any order: each survivor still answers and sets up as before.
TEST(DuplicateStore, SharedPartsOutliveEveryOrderOfRelease)
{
	const int nthreads = 4;
	gmrf::thread_cap cap(nthreads);
	std::mt19937 rng(16);
	dense_gmrf g;
	gmrf::make_random(g, 40, 0.12, gmrf::CON_NONE, 0, true, rng);
	int n = g.n;
	// The truth comes from dense algebra on the whole matrix, independent of the sparse solver.
	dense::mat sigma = g.covariance();
	double half_logdet = 0.5 * (double) dense::logdet(g.precision(), n);

	// Every entry of Sigma the partial inverse keeps, and the log-determinant.
	auto check = [&](Pronvek_problem_tp *p, const char *who) {
		SCOPED_TRACE(who);
		ASSERT_TRUE(p && p->sub_inverse);
		EXPECT_NEAR(p->log_normc, half_logdet, 1e-10 * fabs(half_logdet));
		// Counting the entries found keeps the check from passing when every lookup returns null.
		int kept = 0;
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				double *v = Pronvek_Qinv_get(p, i, j);
				if (v) {
					kept++;
					EXPECT_NEAR(*v, (double) dense::at(sigma, n, i, j), 1e-10);
				}
			}
		}
		int nnb = 0;
		for (int i = 0; i < n; i++) {
			nnb += g.graph->nnbs[i];
		}
		// At least the diagonal and both directions of each edge must be there: a path of three
		// nodes has neighbour counts 1, 2, 1, so at least 3 + 4 = 7. Fill-in may add more.
		EXPECT_GE(kept, n + nnb);
	};

	for (int order = 0; order < 2; order++) {
		SCOPED_TRACE(order ? "copies first" : "source first");
		Pronvek_store_tp *store = Calloc(1, Pronvek_store_tp);
		store->smtp = Pronvek_SMTP_TAUCS;
		ASSERT_EQ(g.setup(store), 0);
		ASSERT_EQ(Pronvek_Qinv(g.problem, 0), 0);
		// Taken out of g, so the test alone decides when the source is released.
		Pronvek_problem_tp *source = g.problem;
		g.problem = NULL;

		std::vector<Pronvek_store_tp *> stores(nthreads);
		std::vector<Pronvek_problem_tp *> probs(nthreads, nullptr), copies(nthreads, nullptr);
		// Threads record a return code instead of asserting, because a fatal assertion returns
		// from the function and a return may not leave a parallel region.
		std::vector<int> rc(nthreads, -1);
#pragma omp parallel for num_threads(nthreads) schedule(static, 1)
		// Each iteration writes just its own slot t of the vectors, so no locking is needed here;
		// the shared source and store are what is being exercised.
		for (int t = 0; t < nthreads; t++) {
			stores[t] = Pronvek_duplicate_store(store, 1, 1);
			copies[t] = Pronvek_duplicate_problem(source, 0);
			rc[t] = Pronvek_init_problem_store(&probs[t], NULL, g.b.data(), g.c.data(), NULL, g.graph,
							  gfix::dense_Qfunc, &g.q, NULL, NULL, 0, stores[t]);
			if (rc[t] == 0) {
				rc[t] = Pronvek_Qinv(probs[t], 0);
			}
		}
		for (int t = 0; t < nthreads; t++) {
			ASSERT_EQ(rc[t], 0);
			expect_shared_parts(probs[t], source);
			// The index describes the pattern, which is the same for all; the values depend on the
			// problem and need their own array.
			EXPECT_EQ(probs[t]->sub_inverse->index, source->sub_inverse->index);
			EXPECT_NE(probs[t]->sub_inverse->values, source->sub_inverse->values);
		}
		if (order == 0) {
			Pronvek_free_problem(source);
			Pronvek_free_store(store);
		} else {
			for (int t = 0; t < nthreads; t++) {
				Pronvek_free_problem(probs[t]);
				Pronvek_free_problem(copies[t]);
				Pronvek_free_store(stores[t]);
			}
		}
		if (order == 0) {
			for (int t = 0; t < nthreads; t++) {
				check(probs[t], "a problem of a copy");
				check(copies[t], "a copied problem");
				// The copy's store sets up again from the shared parts alone.
				Pronvek_free_problem(probs[t]);
				// With no keep bits the set-up builds a new record, so the stale pointer is
				// cleared first.
				probs[t] = NULL;
				ASSERT_EQ(Pronvek_init_problem_store(&probs[t], NULL, g.b.data(), g.c.data(), NULL, g.graph,
								     gfix::dense_Qfunc, &g.q, NULL, NULL, 0, stores[t]),
					  0);
				ASSERT_EQ(Pronvek_Qinv(probs[t], 0), 0);
				check(probs[t], "a new problem of a copy");
				Pronvek_free_problem(probs[t]);
				Pronvek_free_problem(copies[t]);
				Pronvek_free_store(stores[t]);
			}
		} else {
			// All copies are gone by now, so the source's answers show that their release left the
			// shared records in place.
			check(source, "the source");
			Pronvek_problem_tp *again = NULL;
			ASSERT_EQ(Pronvek_init_problem_store(&again, NULL, g.b.data(), g.c.data(), NULL, g.graph,
							     gfix::dense_Qfunc, &g.q, NULL, NULL, 0, store),
				  0);
			ASSERT_EQ(Pronvek_Qinv(again, 0), 0);
			check(again, "a new problem of the source");
			Pronvek_free_problem(again);
			Pronvek_free_problem(source);
			Pronvek_free_store(store);
		}
	}
}

} // namespace
