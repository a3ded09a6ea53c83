// Gaussian marginals of linear combinations a^T x of the latent field under
// one Gaussian approximation, and their covariance matrix.
//
// With the supernodal factor P Q P^T = L L^T, a^T Q^-1 a = v^T v for
// v = L^-1 P a. A sparse a reaches only the positions of the reordered factor
// that the elimination carries its non-zeros to: the structural reach of its
// first position in the pattern of L, which depends on the reordering and the
// symbolic factor alone. The first solve on a thread walks the whole tail of
// the factor and keeps the last position of that reach in the combination's
// cache entry; later solves on that thread stop there. The reach is taken from
// the pattern, never from the values, so a solve that happens to end in exact
// zeros cannot truncate the solves of later configurations.
#include <float.h>
#include <math.h>
#include <omp.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "approx-inference.h"
#include "error-handler.h"
#include "openmp.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "taucs.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The solve of one combination: v on the positions from .. to of the reordered
// factor, and the constraint sums a^T constr_m_k and a^T qi_at_m_k.
struct lc_solve {
	int from = 0, to = -1;
	std::vector<double> v;
	std::vector<double> a_cm, a_qi;
	double mean = 0.0, centre = 0.0, var = 0.0;
	int bad = 0;
};

// The constraint sums, the mean and the centre of combination lc.
static void lc_sums(lc_solve &r, const Pronvek_lc_tp *lc, const Pronvek_problem_tp *p, int n, int nc,
		    const double *node_means)
{
	r.a_cm.assign(nc, 0.0);
	r.a_qi.assign(nc, 0.0);
	for (int j = 0; j < lc->n; j++) {
		int i = lc->idx[j];
		double w = (double) lc->weight[j];
		r.mean += w * node_means[i];
		r.centre += w * p->mean_constr[i];
		for (int k = 0; k < nc; k++) {
			r.a_cm[k] += w * p->constr_m[i + (size_t) k * n];
			r.a_qi[k] += w * p->qi_at_m[i + (size_t) k * n];
		}
	}
}

// Why a combination was refused.
enum { BAD_NONE = 0, BAD_RECORD, BAD_FROM, BAD_TO, BAD_TERM, BAD_STRETCH, BAD_SOLVE };

static const char *bad_reason(int bad)
{
	switch (bad) {
	case BAD_FROM:
		return "Condition `LEGAL(from_idx_a, n)' is not TRUE";
	case BAD_TO:
		return "Condition `LEGAL(to_idx_a, n)' is not TRUE";
	case BAD_TERM:
		return "A term lies outside the graph";
	case BAD_STRETCH:
		return "A term lies outside the cached stretch of the solve";
	case BAD_SOLVE:
		return "The solve failed";
	default:
		return "No terms, weights or cache";
	}
}

#define LEGAL(i, n) ((i) >= 0 && (i) < (n))

// Forward substitution L v = P a on the stretch of the cache entry e, which is
// completed on first use. Returns 0, or the BAD_ code of a cache entry outside
// the graph or a term outside a stretch cached for another reordering.
static int lc_solve_taucs(lc_solve &r, const Pronvek_lc_tp *lc, Pronvek_lc_tinfo_tp *e, const taucs_ccs_matrix *L,
			  const int *remap, int n)
{
	if (e->from_idx < 0) {
		e->from_idx = lc->idx[0];
	}
	if (e->to_idx < 0) {
		e->to_idx = lc->idx[lc->n - 1];
	}
	if (!LEGAL(e->from_idx, n)) {
		return BAD_FROM;
	}
	if (!LEGAL(e->to_idx, n)) {
		return BAD_TO;
	}
	if (e->from_idx_mapped < 0) {
		int from = n;
		for (int j = 0; j < lc->n; j++) {
			from = std::min(from, remap[lc->idx[j]]);
		}
		e->from_idx_mapped = from;
		e->to_idx_mapped = -1;
	}
	int from = e->from_idx_mapped;
	int first = (e->to_idx_mapped < 0);
	int to = (first ? n - 1 : e->to_idx_mapped);
	int len = to - from + 1;

	std::vector<double> b(len, 0.0);
	std::vector<char> reach(first ? len : 0, 0);
	for (int j = 0; j < lc->n; j++) {
		int t = remap[lc->idx[j]];
		if (t < from || t > to) {
			return BAD_STRETCH;
		}
		b[t - from] += (double) lc->weight[j];
		if (first) {
			reach[t - from] = 1;
		}
	}

	r.v.assign(len, 0.0);
	for (int t = from; t <= to; t++) {
		int c0 = L->colptr[t], c1 = L->colptr[t + 1];
		double vt = b[t - from] / L->values[c0];
		r.v[t - from] = vt;
		int in_reach = (first && reach[t - from]);
		for (int q = c0 + 1; q < c1; q++) {
			int row = L->rowind[q];
			if (row <= to) {
				b[row - from] -= L->values[q] * vt;
				if (in_reach) {
					reach[row - from] = 1;
				}
			}
		}
	}
	if (first) {
		int last = len - 1;
		while (last > 0 && !reach[last]) {
			last--;
		}
		e->to_idx_mapped = from + last;
		to = e->to_idx_mapped;
		r.v.resize(to - from + 1);
	}
	r.from = from;
	r.to = to;
	return 0;
}

int Pronvek_ai_compute_lincomb(Pronvek_density_tp ***dens, double **cross, int nlin, Pronvek_lc_tp **Alin,
			       Pronvek_ai_store_tp *ai_store, double *node_means)
{
	if (nlin < 1) {
		return 1;
	}
	Pronvek_ASSERT_RETURN(dens && Alin && node_means, Pronvek_ERR_PTR);
	Pronvek_problem_tp *problem = (ai_store ? ai_store->problem : NULL);
	Pronvek_ASSERT_RETURN(problem != NULL, Pronvek_ERR_INTERNAL);

	const Pronvek_sm_fact_tp *sm = &problem->sub_sm_fact;
	int n = problem->sub_graph->n;
	int nc = (problem->sub_constr ? problem->sub_constr->nc : 0);
	int T = Pronvek_MAX_THREADS();
	int tid = Pronvek_thread_id;
	Pronvek_ASSERT_RETURN(tid >= 0 && tid < T, Pronvek_ERR_INTERNAL);
	int supernodal = (sm->smtp == Pronvek_SMTP_TAUCS);
	if (supernodal) {
		Pronvek_ASSERT_RETURN(sm->TAUCS_L && sm->remap, Pronvek_ERR_PTR);
	}
	int nthreads = std::max(1, std::min(omp_get_max_threads(), T));

	std::vector<lc_solve> res(nlin);
#pragma omp parallel for schedule(static) num_threads(nthreads)
	for (int k = 0; k < nlin; k++) {
		PRONVEK_THREAD_ID_COPY(tid);
		lc_solve &r = res[k];
		const Pronvek_lc_tp *lc = Alin[k];
		if (!lc || lc->n < 1 || !lc->idx || !lc->weight || !lc->tinfo) {
			r.bad = BAD_RECORD;
			continue;
		}
		if (!LEGAL(lc->idx[0], n)) {
			r.bad = BAD_FROM;
		} else if (!LEGAL(lc->idx[lc->n - 1], n)) {
			r.bad = BAD_TO;
		}
		for (int j = 0; j < lc->n && !r.bad; j++) {
			if (!LEGAL(lc->idx[j], n)) {
				r.bad = BAD_TERM;
			}
		}
		if (r.bad) {
			continue;
		}
		if (supernodal) {
			Pronvek_lc_tinfo_tp *e = &lc->tinfo[T * omp_get_thread_num() + tid];
			r.bad = lc_solve_taucs(r, lc, e, sm->TAUCS_L, sm->remap, n);
			if (r.bad) {
				continue;
			}
		} else {
			r.v.assign(n, 0.0);
			for (int j = 0; j < lc->n; j++) {
				r.v[lc->idx[j]] += (double) lc->weight[j];
			}
			if (Pronvek_solve_l_sparse_matrix(r.v.data(), (Pronvek_sm_fact_tp *) sm, problem->sub_graph) !=
			    Pronvek_SUCCESS) {
				r.bad = BAD_SOLVE;
				continue;
			}
			r.from = 0;
			r.to = n - 1;
		}
		double vv = 0.0;
		for (double x : r.v) {
			vv += x * x;
		}
		lc_sums(r, lc, problem, n, nc, node_means);
		double corr = 0.0;
		for (int c = 0; c < nc; c++) {
			corr += r.a_cm[c] * r.a_qi[c];
		}
		r.var = std::max(vv - corr, DBL_EPSILON);
	}
	for (int k = 0; k < nlin; k++) {
		if (res[k].bad) {
			return Pronvek_ERROR_FMT(Pronvek_ERR_INTERNAL, "%s (linear combination %1d)", bad_reason(res[k].bad), k);
		}
	}

	Pronvek_density_tp **d = Calloc(nlin, Pronvek_density_tp *);
	for (int k = 0; k < nlin; k++) {
		double sd = sqrt(res[k].var);
		Pronvek_density_create_normal(&d[k], (res[k].mean - res[k].centre) / sd, 1.0, res[k].centre, sd);
	}
	*dens = d;

	if (cross && !supernodal) {
		Pronvek_notice(stdout, "\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(), __FILE__, __LINE__, __func__,
			       "CROSS IS NOT SUPPORTED FOR THE SLOW/OLD VERSION.");
		*cross = NULL;
	} else if (cross) {
		double *C = Calloc((size_t) nlin * nlin, double);
		std::vector<std::pair<int, int>> pairs;
		pairs.reserve((size_t) nlin * (nlin + 1) / 2);
		for (int i = 0; i < nlin; i++) {
			for (int j = i; j < nlin; j++) {
				pairs.emplace_back(i, j);
			}
		}
		long npairs = (long) pairs.size();
#pragma omp parallel for schedule(static) num_threads(nthreads) if (nc > 0)
		for (long q = 0; q < npairs; q++) {
			const lc_solve &ri = res[pairs[q].first], &rj = res[pairs[q].second];
			double cov = 0.0;
			for (int t = std::max(ri.from, rj.from); t <= std::min(ri.to, rj.to); t++) {
				cov += ri.v[t - ri.from] * rj.v[t - rj.from];
			}
			for (int c = 0; c < nc; c++) {
				cov -= ri.a_cm[c] * rj.a_qi[c];
			}
			C[pairs[q].first + (size_t) pairs[q].second * nlin] = cov;
			C[pairs[q].second + (size_t) pairs[q].first * nlin] = cov;
		}
		*cross = C;
	}
	return Pronvek_SUCCESS;
}
