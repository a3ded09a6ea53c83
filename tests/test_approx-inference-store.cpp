#include <gtest/gtest.h>

#include <string.h>

#include <cmath>
#include <random>
#include <vector>

#include "approx-inference.h"
#include "dense.h"
#include "gmrf_fixtures.h"
#include "problem-setup.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

template <typename T> T *filled(int n, T first)
{
	T *a = Calloc(n, T);
	for (int i = 0; i < n; i++) {
		a[i] = first + (T) i;
	}
	return a;
}

// A store holding every field, its problem and reordering store from a real set-up.
struct full_store {
	gmrf::dense_gmrf g;
	Pronvek_ai_store_tp *s = NULL;
	int n = 0;

	full_store()
	{
		std::mt19937 rng(21);
		gmrf::make_random(g, 12, 0.3, gmrf::CON_HARD, 1, true, rng);
		n = g.n;
		s = Calloc(1, Pronvek_ai_store_tp);
		s->store = Calloc(1, Pronvek_store_tp);
		s->store->smtp = Pronvek_SMTP_TAUCS;
		EXPECT_EQ(g.setup(s->store), 0);
		s->problem = g.problem;
		g.problem = NULL;
		s->mode = filled(n, 1.0);
		s->loglik_const = filled(n, 2.0);
		s->approx_b = filled(n, 3.0);
		s->approx_c = filled(n, 4.0);
		s->stdev = filled(n, 5.0);
		s->correction_term = filled(n, 6.0);
		s->derivative3 = filled(n, 7.0);
		s->correction_idx = filled(n, 0);
		s->correction_n = 4;
		s->nd = 3;
		s->d_idx = filled(3, 2);
		s->neff = 2.5;
	}
	~full_store() { Pronvek_free_ai_store(s); }
};

template <typename T> void expect_copied(const T *copy, const T *src, int n)
{
	ASSERT_TRUE(copy);
	EXPECT_NE(copy, src);
	EXPECT_EQ(std::vector<T>(copy, copy + n), std::vector<T>(src, src + n));
}

// A full copy holds its own copy of every array; a skeleton the mode, the data
// nodes, the scalars, the reordering store and the problem's structure. With
// shared pointers the copy's release leaves the source's sub-graph and
// symbolic factor to a later set-up.
TEST(DuplicateAiStore, FullAndSkeletonCopies)
{
	gmrf::thread_cap cap(2);
	full_store f;
	const Pronvek_ai_store_tp *s = f.s;
	int n = f.n;
	for (int skeleton = 0; skeleton <= 1; skeleton++) {
		SCOPED_TRACE(skeleton ? "skeleton" : "full");
		Pronvek_ai_store_tp *c = Pronvek_duplicate_ai_store(f.s, skeleton, 1);
		expect_copied(c->mode, s->mode, n);
		expect_copied(c->d_idx, s->d_idx, s->nd);
		EXPECT_EQ(c->nd, s->nd);
		EXPECT_EQ(c->correction_n, s->correction_n);
		EXPECT_EQ(c->neff, s->neff);
		ASSERT_TRUE(c->store && c->problem);
		EXPECT_EQ(c->store->sub_graph, s->store->sub_graph);
		EXPECT_EQ(c->store->symb_fact, s->store->symb_fact);
		EXPECT_EQ(c->problem->n, n);
		ASSERT_TRUE(c->problem->sub_graph && c->problem->sub_sm_fact.TAUCS_symb_fact);
		if (skeleton) {
			for (const void *p : { (const void *) c->loglik_const, (const void *) c->approx_b,
					       (const void *) c->approx_c, (const void *) c->stdev,
					       (const void *) c->correction_term, (const void *) c->derivative3,
					       (const void *) c->correction_idx, (const void *) c->problem->mean_constr,
					       (const void *) c->problem->sub_constr }) {
				EXPECT_EQ(p, nullptr);
			}
		} else {
			expect_copied(c->loglik_const, s->loglik_const, n);
			expect_copied(c->approx_b, s->approx_b, n);
			expect_copied(c->approx_c, s->approx_c, n);
			expect_copied(c->stdev, s->stdev, n);
			expect_copied(c->correction_term, s->correction_term, n);
			expect_copied(c->derivative3, s->derivative3, n);
			expect_copied(c->correction_idx, s->correction_idx, n);
			expect_copied(c->problem->mean_constr, s->problem->mean_constr, n);
		}
		Pronvek_free_ai_store(c);
	}
	double log_normc = s->problem->log_normc;
	ASSERT_EQ(f.g.setup(f.s->store), 0);
	EXPECT_NEAR(f.g.problem->log_normc, log_normc, 1e-12 * fabs(log_normc));
}

// Without a problem n is 0: no double array is copied, not even the mode; the
// data nodes are.
TEST(DuplicateAiStore, WithoutProblem)
{
	gmrf::thread_cap cap(2);
	Pronvek_ai_store_tp *s = Calloc(1, Pronvek_ai_store_tp);
	s->mode = filled(4, 1.0);
	s->stdev = filled(4, 1.0);
	s->nd = 2;
	s->d_idx = filled(2, 1);
	s->neff = PRONVEK_AI_NEFF_UNKNOWN;
	Pronvek_ai_store_tp *c = Pronvek_duplicate_ai_store(s, 0, 0);
	EXPECT_EQ(c->mode, nullptr);
	EXPECT_EQ(c->stdev, nullptr);
	EXPECT_EQ(c->store, nullptr);
	EXPECT_EQ(c->problem, nullptr);
	expect_copied(c->d_idx, s->d_idx, 2);
	EXPECT_EQ(c->neff, PRONVEK_AI_NEFF_UNKNOWN);
	Pronvek_free_ai_store(c);
	Pronvek_free_ai_store(s);

	Pronvek_ai_store_tp *zero = Calloc(1, Pronvek_ai_store_tp);
	Pronvek_ai_store_tp *z = Pronvek_duplicate_ai_store(zero, 1, 1);
	Pronvek_ai_store_tp empty = {};
	EXPECT_EQ(memcmp(z, &empty, sizeof(empty)), 0);
	Pronvek_free_ai_store(z);
	Pronvek_free_ai_store(zero);
	EXPECT_EQ(Pronvek_duplicate_ai_store(NULL, 0, 0), nullptr);
	EXPECT_EQ(Pronvek_free_ai_store(NULL), 0);
}

// The mean-correction cache goes with its count.
TEST(DuplicateAiStore, CorrectionCacheAndCountClearedTogether)
{
	gmrf::thread_cap cap(2);
	full_store f;
	ASSERT_EQ(Pronvek_ai_store_free_correction(f.s), 0);
	EXPECT_EQ(f.s->correction_term, nullptr);
	EXPECT_EQ(f.s->derivative3, nullptr);
	EXPECT_EQ(f.s->correction_idx, nullptr);
	EXPECT_EQ(f.s->correction_n, 0);
	EXPECT_NE(f.s->mode, nullptr);
	Pronvek_ai_store_tp *c = Pronvek_duplicate_ai_store(f.s, 0, 1);
	EXPECT_EQ(c->correction_idx, nullptr);
	EXPECT_EQ(c->correction_n, 0);
	Pronvek_free_ai_store(c);
	EXPECT_EQ(Pronvek_ai_store_free_correction(NULL), 0);
}

// A full copy gives the numbers of the dense constrained model, with the
// original released first or last: the copy's problem answers its log
// normalising constant and every kept element of the constrained covariance,
// and each survivor's reordering store sets up the same problem again.
TEST(DuplicateAiStore, CopySurvivesEitherOrderOfRelease)
{
	gmrf::thread_cap cap(2);
	for (int original_first = 0; original_first <= 1; original_first++) {
		SCOPED_TRACE(original_first ? "original released first" : "copy released first");
		full_store f;
		int n = f.n;
		dense::mat sigma = f.g.covariance_constr();
		ASSERT_EQ(Pronvek_Qinv(f.s->problem, 0), 0);
		double log_normc = f.s->problem->log_normc;
		std::vector<double> mode(f.s->mode, f.s->mode + n);
		Pronvek_ai_store_tp *c = Pronvek_duplicate_ai_store(f.s, 0, 1);

		Pronvek_ai_store_tp *survivor = c;
		if (original_first) {
			Pronvek_free_ai_store(f.s);
			f.s = NULL;
		} else {
			Pronvek_free_ai_store(c);
			survivor = f.s;
		}
		EXPECT_EQ(std::vector<double>(survivor->mode, survivor->mode + n), mode);
		EXPECT_EQ(survivor->problem->log_normc, log_normc);
		int kept = 0;
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				double *v = Pronvek_Qinv_get(survivor->problem, i, j);
				if (v) {
					kept++;
					EXPECT_NEAR(*v, (double) dense::at(sigma, n, i, j), 1e-10) << i << " " << j;
				}
			}
		}
		EXPECT_GE(kept, n);

		Pronvek_problem_tp *again = NULL;
		ASSERT_EQ(Pronvek_init_problem_store(&again, NULL, f.g.b.data(), f.g.c.data(), NULL, f.g.graph,
						     gfix::dense_Qfunc, &f.g.q, NULL, f.g.constr, 0, survivor->store),
			  0);
		EXPECT_NEAR(again->log_normc, log_normc, 1e-12 * fabs(log_normc));
		Pronvek_free_problem(again);
		if (original_first) {
			Pronvek_free_ai_store(c);
		}
	}
}

} // namespace
