#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "approx-inference.h"
#include "captured-errors.h"
#include "density.h"
#include "gmrf_fixtures.h"
#include "openmp.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

typedef long double ld;

// A linear combination with its own arrays and a fresh cache.
struct lincomb {
	Pronvek_lc_tp lc = {};
	std::vector<int> idx;
	std::vector<float> w;
	std::vector<Pronvek_lc_tinfo_tp> tinfo;

	lincomb(const std::vector<int> &i, const std::vector<float> &weights) : idx(i), w(weights)
	{
		int T = Pronvek_MAX_THREADS();
		tinfo.assign((size_t) T * T, Pronvek_lc_tinfo_tp { -1, -1, -1, -1 });
	}
	// The record on this object's arrays (copies of the object move them).
	Pronvek_lc_tp *get()
	{
		lc.n = (int) idx.size();
		lc.idx = idx.data();
		lc.weight = w.data();
		lc.tinfo = tinfo.data();
		return &lc;
	}
	std::vector<ld> dense(int n) const
	{
		std::vector<ld> a(n, 0.0L);
		for (size_t j = 0; j < idx.size(); j++) {
			a[idx[j]] += (ld) w[j];
		}
		return a;
	}
};

ld quad(const dense::mat &S, int n, const std::vector<ld> &a, const std::vector<ld> &b)
{
	ld s = 0.0L;
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			s += a[i] * S[i + (size_t) j * n] * b[j];
		}
	}
	return s;
}

// The store around a problem (the problem stays the fixture's).
struct store_of {
	Pronvek_ai_store_tp s = {};
	explicit store_of(Pronvek_problem_tp *p) { s.problem = p; }
};

void free_densities(Pronvek_density_tp **d, int n)
{
	for (int k = 0; k < n; k++) {
		Pronvek_free_density(d[k]);
	}
	Free(d);
}

// Means, variances and cross covariances equal a^T mu, a^T Sigma a and
// a_i^T Sigma a_j with Sigma the constrained covariance; with the band solver
// the covariance matrix is not available.
TEST(Lincomb, MatchesTheDenseMoments)
{
	struct lc_case {
		const char *label;
		int smtp;
		int kind;
		int nc;
	};
	const lc_case cases[] = {
		{ "supernodal, no constraints", Pronvek_SMTP_TAUCS, gmrf::CON_NONE, 0 },
		{ "supernodal, hard constraints", Pronvek_SMTP_TAUCS, gmrf::CON_HARD, 2 },
		{ "supernodal, soft constraint", Pronvek_SMTP_TAUCS, gmrf::CON_SOFT_DIAG, 1 },
		{ "band, hard constraint", Pronvek_SMTP_BAND, gmrf::CON_HARD, 1 },
	};
	gmrf::thread_cap cap(3);
	std::mt19937 rng(51);
	for (const lc_case &t : cases) {
		SCOPED_TRACE(t.label);
		gmrf::solver_setting solver(t.smtp, Pronvek_REORDER_DEFAULT);
		gmrf::dense_gmrf g;
		gmrf::make_random(g, 20, 0.15, t.kind, t.nc, true, rng);
		ASSERT_EQ(g.setup(), 0);
		std::vector<lincomb> lcs = {
			lincomb({ 3 }, { 1.0f }),
			lincomb({ 0, 4, 11 }, { 0.5f, -1.25f, 2.0f }),
			lincomb({ 7, 8, 19 }, { 1.0f, 1.0f, -0.75f }),
			lincomb({ 2, 2, 15 }, { 0.25f, 0.5f, 3.0f }),
			lincomb({ 19 }, { -2.0f }),
		};
		int nlin = (int) lcs.size();
		std::vector<Pronvek_lc_tp *> A;
		for (lincomb &l : lcs) {
			A.push_back(l.get());
		}
		std::vector<double> node_means(g.n);
		for (int i = 0; i < g.n; i++) {
			node_means[i] = 0.1 * i - 0.7;
		}
		store_of st(g.problem);
		Pronvek_density_tp **dens = NULL;
		double *cross = (double *) &dens;      // must be replaced
		testing::internal::CaptureStdout();
		ASSERT_EQ(Pronvek_ai_compute_lincomb(&dens, &cross, nlin, A.data(), &st.s, node_means.data()), 0);
		std::string out = testing::internal::GetCapturedStdout();

		dense::mat S = g.covariance_constr();
		for (int k = 0; k < nlin; k++) {
			std::vector<ld> a = lcs[k].dense(g.n);
			ld m = 0.0L;
			for (int i = 0; i < g.n; i++) {
				m += a[i] * node_means[i];
			}
			ASSERT_TRUE(dens[k]);
			EXPECT_NEAR(dens[k]->user_mean, (double) m, 1e-9) << k;
			EXPECT_NEAR(dens[k]->user_stdev, (double) sqrtl(quad(S, g.n, a, a)), 1e-9) << k;
			if (t.smtp != Pronvek_SMTP_TAUCS) {
				continue;
			}
			for (int j = 0; j < nlin; j++) {
				ld c = quad(S, g.n, a, lcs[j].dense(g.n));
				EXPECT_NEAR(cross[k + (size_t) j * nlin], (double) c, 1e-9) << k << " " << j;
			}
		}
		if (t.smtp == Pronvek_SMTP_TAUCS) {
			EXPECT_EQ(out, "");
			Free(cross);
		} else {
			EXPECT_EQ(cross, nullptr);
			EXPECT_NE(out.find("FIXME [CROSS IS NOT SUPPORTED FOR THE SLOW/OLD VERSION.]"), std::string::npos);
		}
		free_densities(dens, nlin);
	}
}

// Two chains 0..5 and 6..9 in the identity ordering, Q = L L^T with L lower
// bidiagonal of ones: the factor is that L exactly, so a = L e_j gives
// v = L^-1 a = e_j, a solve that ends in exact zeros over the rest of its
// reach (the tail of its chain). The cache must keep the structural reach, so
// that at another precision on the same pattern the solves still match.
TEST(Lincomb, CacheKeepsTheStructuralReach)
{
	gmrf::thread_cap cap(2);
	gmrf::solver_setting solver(Pronvek_SMTP_TAUCS, Pronvek_REORDER_IDENTITY);
	const int n = 10;
	auto chains = [&](double extra, gmrf::dense_gmrf &g) {
		g.n = n;
		g.adj.assign(n, {});
		g.q.n = n;
		g.q.a.assign((size_t) n * n, 0.0);
		for (int i = 0; i < n; i++) {
			bool prev = (i != 0 && i != 6);
			g.q.a[i + (size_t) i * n] = (prev ? 2.0 : 1.0) + extra * (1 + i % 3);
			if (prev) {
				g.adj[i].push_back(i - 1);
				g.adj[i - 1].push_back(i);
				g.q.a[i + (size_t) (i - 1) * n] = g.q.a[(i - 1) + (size_t) i * n] = 1.0;
			}
		}
		g.b.assign(n, 0.3);
		g.c.assign(n, 0.0);
		g.kind = gmrf::CON_NONE;
		g.nc = 0;
		gmrf::build(g);
		ASSERT_EQ(g.setup(), 0);
	};
	gmrf::dense_gmrf g1, g2;
	chains(0.0, g1);
	chains(0.5, g2);
	for (int i = 0; i < n; i++) {
		ASSERT_EQ(g1.problem->sub_sm_fact.remap[i], i);
	}

	// a = L e_2 and a = L e_7: weights 1 at j and j + 1.
	std::vector<lincomb> lcs = { lincomb({ 2, 3 }, { 1.0f, 1.0f }), lincomb({ 7, 8 }, { 1.0f, 1.0f }),
				     lincomb({ 0, 9 }, { 1.0f, -1.0f }) };
	const int last_nonzero[] = { 2, 7, 9 };
	const int reach_end[] = { 5, 9, 9 };
	std::vector<Pronvek_lc_tp *> A;
	for (lincomb &l : lcs) {
		A.push_back(l.get());
	}
	int nlin = (int) lcs.size();
	std::vector<double> zero(n, 0.0);

	for (gmrf::dense_gmrf *g : { &g1, &g2 }) {
		store_of st(g->problem);
		Pronvek_density_tp **dens = NULL;
		double *cross = NULL;
		ASSERT_EQ(Pronvek_ai_compute_lincomb(&dens, &cross, nlin, A.data(), &st.s, zero.data()), 0);
		dense::mat S = g->covariance();
		for (int k = 0; k < nlin; k++) {
			std::vector<ld> a = lcs[k].dense(n);
			EXPECT_NEAR(dens[k]->user_stdev, (double) sqrtl(quad(S, n, a, a)), 1e-9) << k;
			for (int j = 0; j < nlin; j++) {
				EXPECT_NEAR(cross[k + (size_t) j * nlin], (double) quad(S, n, a, lcs[j].dense(n)), 1e-9);
			}
			int used = 0;
			for (const Pronvek_lc_tinfo_tp &e : lcs[k].tinfo) {
				if (e.to_idx_mapped < 0) {
					continue;
				}
				used++;
				EXPECT_EQ(e.from_idx, lcs[k].idx.front());
				EXPECT_EQ(e.to_idx, lcs[k].idx.back());
				EXPECT_EQ(e.from_idx_mapped, lcs[k].idx.front());
				EXPECT_GE(e.to_idx_mapped, reach_end[k]);
				EXPECT_GE(e.to_idx_mapped, last_nonzero[k]);
			}
			EXPECT_EQ(used, 1) << "one cache entry per combination and thread";
		}
		free_densities(dens, nlin);
		Free(cross);
	}
}

// No combination is result 1 with nothing written; a store without a problem,
// or a combination outside the graph, is error 21.
TEST(Lincomb, RefusedInputs)
{
	gmrf::thread_cap cap(2);
	std::mt19937 rng(52);
	gmrf::dense_gmrf g;
	gmrf::make_random(g, 6, 0.4, gmrf::CON_NONE, 0, true, rng);
	ASSERT_EQ(g.setup(), 0);
	lincomb inside({ 1 }, { 1.0f }), outside({ 2, 6 }, { 1.0f, 1.0f });
	Pronvek_lc_tp *A[] = { inside.get(), outside.get() };
	std::vector<double> zero(g.n, 0.0);
	Pronvek_density_tp **dens = NULL;
	store_of st(g.problem), empty(NULL);

	EXPECT_EQ(Pronvek_ai_compute_lincomb(&dens, NULL, 0, A, &st.s, zero.data()), 1);
	EXPECT_EQ(dens, nullptr);
	captured_errors errs;
	EXPECT_EQ(Pronvek_ai_compute_lincomb(&dens, NULL, 1, A, &empty.s, zero.data()), Pronvek_ERR_INTERNAL);
	EXPECT_EQ(errs.last_msg(), "Condition `problem != NULL' is not TRUE");
	EXPECT_EQ(Pronvek_ai_compute_lincomb(&dens, NULL, 2, A, &st.s, zero.data()), Pronvek_ERR_INTERNAL);
	EXPECT_EQ(errs.last_msg(), "Condition `LEGAL(to_idx_a, n)' is not TRUE (linear combination 1)");
	EXPECT_EQ(dens, nullptr);
}

} // namespace
