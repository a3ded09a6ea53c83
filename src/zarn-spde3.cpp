// The SPDE3 mesh model: its build from mesh-tool matrix files, its precision
// function with the fourth term over the rows of M3 and the per-slot cache of
// the row weights, and its BLC hook.
#include <limits.h>
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "approx-inference.h"
#include "error-handler.h"
#include "openmp.h"
#include "random.h"
#include "zarn-model.h"
#include "zarn-spde3.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char FN[] = "zarn_spde3_build_model";

// Column lists of M3 (rows ascending, the value a lookup gives), and an edge
// in ged for every pair of columns that share a row.
static void m3_columns(zarn_spde3_tp *m, Pronvek_ged_tp *ged)
{
	Pronvek_matrix_tp *M3 = m->M[3];
	int n = m->n;
	std::vector<std::pair<int, int> > cr((size_t) M3->elems);
	for (int k = 0; k < M3->elems; k++) {
		cr[k] = std::make_pair(M3->j[k], M3->i[k]);
	}
	std::sort(cr.begin(), cr.end());
	cr.erase(std::unique(cr.begin(), cr.end()), cr.end());

	m->col_start = Calloc(n + 1, int);
	m->col_row = Calloc(cr.size() + 1, int);
	m->col_val = Calloc(cr.size() + 1, double);
	for (size_t k = 0; k < cr.size(); k++) {
		m->col_start[cr[k].first + 1]++;
		m->col_row[k] = cr[k].second;
		m->col_val[k] = Pronvek_matrix_get(cr[k].second, cr[k].first, M3);
	}
	for (int c = 0; c < n; c++) {
		m->col_start[c + 1] += m->col_start[c];
	}

	// rows with their columns
	std::vector<std::pair<int, int> > rc(cr.size());
	for (size_t k = 0; k < cr.size(); k++) {
		rc[k] = std::make_pair(cr[k].second, cr[k].first);
	}
	std::sort(rc.begin(), rc.end());
	for (size_t a = 0; a < rc.size();) {
		size_t b = a;
		while (b < rc.size() && rc[b].first == rc[a].first) {
			b++;
		}
		for (size_t p = a; p < b; p++) {
			for (size_t q = p + 1; q < b; q++) {
				Pronvek_ged_add(ged, rc[p].second, rc[q].second);
			}
		}
		a = b;
	}
}

// The rows shared by the two columns of every position of m->terms, from the column lists.
static void m3_pairs(zarn_spde3_tp *m)
{
	zarn_spde2_terms_tp *r = m->terms;
	int ne = r->start[m->n];
	m->pair_start = Calloc(ne + 1, int);
	std::vector<int> rows;
	std::vector<double> vals;
	for (int i = 0; i < m->n; i++) {
		for (int e = r->start[i]; e < r->start[i + 1]; e++) {
			int j = r->col[e];
			int a = m->col_start[i], ae = m->col_start[i + 1];
			int b = m->col_start[j], be = m->col_start[j + 1];
			while (a < ae && b < be) {
				int ra = m->col_row[a], rb = m->col_row[b];
				if (ra < rb) {
					a++;
				} else if (rb < ra) {
					b++;
				} else {
					rows.push_back(ra);
					vals.push_back(m->col_val[a] * m->col_val[b]);
					a++;
					b++;
				}
			}
			Pronvek_ASSUME(rows.size() < INT_MAX);
			m->pair_start[e + 1] = (int) rows.size();
		}
	}
	m->pair_row = Calloc(rows.size() + 1, int);
	m->pair_val = Calloc(rows.size() + 1, double);
	std::copy(rows.begin(), rows.end(), m->pair_row);
	std::copy(vals.begin(), vals.end(), m->pair_val);
}

int zarn_spde3_build_model(zarn_spde3_tp **model, const char *prefix, const char *transform, const char *secname)
{
	static const zarn_spde_transform_name_tp transforms[] = {
		{"identity", ZARN_SPDE3_TRANSFORM_IDENTITY},
		{"log", ZARN_SPDE3_TRANSFORM_LOG},
		{"shiftedlog", ZARN_SPDE3_TRANSFORM_SHIFTEDLOG},
		{"logit", ZARN_SPDE3_TRANSFORM_LOGIT},
		{"oldlogit", ZARN_SPDE3_TRANSFORM_OLDLOGIT},
	};

	zarn_spde3_tp *m = Calloc(1, zarn_spde3_tp);
	m->transform = zarn_spde_transform_code(transforms, 5, transform, FN, secname);
	zarn_spde2_read_files(m->B, m->M, &m->BLC, 4, prefix, secname, &m->n, &m->ntheta);
	m->nrow3 = m->M[3]->nrow;
	if (m->M[3]->elems == 0) {
		Pronvek_matrix_free(m->M[3]);
		m->M[3] = NULL;
	}
	m->M3t = (m->M[3] ? Pronvek_matrix_transpose(m->M[3]) : NULL);

	Pronvek_ged_tp *ged = zarn_spde2_pattern_editor(m->M);
	if (m->M[3]) {
		m3_columns(m, ged);
	}
	m->graph = zarn_spde2_build_graph(ged, m->n, secname, m->M[0]->filename);
	m->Qfunc = zarn_spde3_Qfunction;
	m->Qfunc_arg = (void *) m;

	int T = Pronvek_MAX_THREADS();
	m->ncache = T * T;
	m->cache = Calloc(m->ncache, zarn_spde3_cache_tp);
	for (int s = 0; s < m->ncache; s++) {
		// values no slot can hold, so that the first comparison fails
		m->cache[s].theta_last = Calloc(m->ntheta + 1, double);
		for (int k = 0; k < m->ntheta; k++) {
			m->cache[s].theta_last[k] = Pronvek_uniform();
		}
	}
	m->theta = zarn_spde2_slots(m->ntheta);
	m->terms = zarn_spde2_terms_init(m->graph, m->ntheta, m->theta, m->B, m->M, m->transform);
	if (m->M[3]) {
		m3_pairs(m);
	}
	*model = m;
	return 0;
}

// The weights of slot c for the calling thread's values, recomputed when they changed.
static const double *weights(zarn_spde3_tp *m, zarn_spde3_cache_tp *c)
{
	if (!zarn_spde2_values_changed(c->theta_last, m->theta, m->ntheta, Pronvek_thread_id, c->w != NULL)) {
		return c->w;
	}
	if (!c->w) {
		c->w = Calloc(m->nrow3, double);
	}
	for (int r = 0; r < m->nrow3; r++) {
		c->w[r] = exp(zarn_spde2_field(m->B[3], r, c->theta_last, m->ntheta));
	}
	c->ncompute++;
	return c->w;
}

double zarn_spde3_Qfunction(int i, int j, void *arg)
{
	zarn_spde3_tp *m = (zarn_spde3_tp *) arg;
	double tt;
	int e;
	double value = zarn_spde2_terms(i, j, m->terms, &tt, &e);
	if (!m->M[3]) {
		return value;
	}

	// sum over the rows r that store both columns of M3(r, i) M3(r, j) w_r;
	// off the graph no row does
	int a = (e >= 0 ? m->pair_start[e] : 0), ae = (e >= 0 ? m->pair_start[e + 1] : 0);
	double sum = 0.0;
	if (a < ae) {
		int M = Pronvek_MAX_THREADS(), tnum = omp_get_thread_num(), id = Pronvek_thread_id;
		long s = (long) M * tnum + id;
		zarn_spde3_cache_tp own = {NULL, NULL, 0}, *c = &own;
		if (tnum < M && id >= 0 && id < M && s < m->ncache) {
			c = &m->cache[s];
		} else {
			// a team larger than the cache: weights of this call only
			own.theta_last = Calloc(m->ntheta + 1, double);
		}
		const double *w = weights(m, c);
		for (; a < ae; a++) {
			sum += m->pair_val[a] * w[m->pair_row[a]];
		}
		if (c == &own) {
			Free(own.theta_last);
			Free(own.w);
		}
	}
	return value + tt * sum;
}

void zarn_spde3_userfunc3(int number, double *theta_mode, int nhyper, double *covmat, void *arg)
{
	Pronvek_ASSUME(number >= 0 && number < Pronvek_ai_ZARN_userfunc3_n);
	zarn_spde3_tp *m = (zarn_spde3_tp *) Pronvek_ai_ZARN_userfunc3_args[number];
	zarn_spde2_blc_marginals(&Pronvek_ai_ZARN_userfunc3_len, &Pronvek_ai_ZARN_userfunc3_density, Pronvek_ai_ZARN_userfunc3_n,
				 number, m->BLC, m->ntheta, m->theta_first, theta_mode, nhyper, covmat, arg);
}
