// Benchmark of the supernodal solver against CHOLMOD's supernodal factorisation.
//
// Builds three precision matrices (a 2-D lattice with the 13-point
// second-order stencil, a 3-D lattice with the 7-point stencil, and the shape
// of a combined latent model), picks for each the ordering of ours with the
// fewest entries in L, and times our symbolic analysis and numeric
// factorisation against CHOLMOD's given the same permutation; the fill is
// compared with CHOLMOD's own ordering choice.
//
// Output: one machine-readable line per matrix and report,
//   factor NAME n=N nnzL=K analyse_ratio=R1 factor_ratio=R2 fill_ratio=R3
// (ratios ours / CHOLMOD), followed by a line of raw times. New reports are
// added to the table `reports` at the end; each gets the prepared case.
//
// Usage: sn_bench [repetitions]   (default 7; the fastest run counts)
// ZARN_BENCH_ONLY=text runs only the matrices whose name contains text;
// ZARN_BENCH_OURS_ONLY=1 times only our solver (for profiling).
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <cholmod.h>

#include "error-handler.h"
#include "graph.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "taucs.h"
#include "taucs_sn_llt.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A symmetric matrix by its graph: per node the diagonal and one value per
// neighbour, aligned with the sorted neighbour list.
typedef struct {
	Pronvek_graph_tp *graph;
	std::vector<double> diag;
	std::vector<std::vector<double>> offd;
} bench_matrix;

static double bench_Qfunc(int i, int j, void *arg)
{
	bench_matrix *m = (bench_matrix *) arg;
	if (i == j) {
		return m->diag[i];
	}
	int *nb = m->graph->nbs[i], len = m->graph->nnbs[i];
	int k = (int) (std::lower_bound(nb, nb + len, j) - nb);
	return m->offd[i][k];
}

// bench_matrix from a map of the entries (i < j) and a diagonal.
static bench_matrix *make_matrix(int n, const std::vector<double> &diag, const std::vector<std::map<int, double>> &upper)
{
	bench_matrix *m = new bench_matrix;
	std::vector<std::map<int, double>> rows(n);
	for (int i = 0; i < n; i++) {
		for (auto &e : upper[i]) {
			rows[i][e.first] = e.second;
			rows[e.first][i] = e.second;
		}
	}
	Pronvek_make_empty_graph(&m->graph);
	m->graph->n = n;
	m->graph->nnbs = Calloc(n, int);
	m->graph->nbs = Calloc(n, int *);
	m->diag = diag;
	m->offd.resize(n);
	for (int i = 0; i < n; i++) {
		m->graph->nnbs[i] = (int) rows[i].size();
		m->graph->nbs[i] = rows[i].empty() ? NULL : Calloc(rows[i].size(), int);
		int k = 0;
		for (auto &e : rows[i]) {
			m->graph->nbs[i][k++] = e.first;
			m->offd[i].push_back(e.second);
		}
	}
	Pronvek_gather_graph_lists(m->graph);
	return m;
}

// Lattice of nx x ny x nz nodes; stencil maps an offset (dx, dy, dz) to its value.
static bench_matrix *lattice(int nx, int ny, int nz, double centre, int reach,
			     const std::function<double(int, int, int)> &stencil)
{
	int n = nx * ny * nz;
	std::vector<std::map<int, double>> upper(n);
	for (int z = 0; z < nz; z++)
		for (int y = 0; y < ny; y++)
			for (int x = 0; x < nx; x++) {
				int i = x + nx * (y + ny * z);
				for (int dz = -reach; dz <= reach; dz++)
					for (int dy = -reach; dy <= reach; dy++)
						for (int dx = -reach; dx <= reach; dx++) {
							double v = stencil(dx, dy, dz);
							int X = x + dx, Y = y + dy, Z = z + dz;
							if (v == 0.0 || X < 0 || Y < 0 || Z < 0 || X >= nx || Y >= ny || Z >= nz) {
								continue;
							}
							int j = X + nx * (Y + ny * Z);
							if (j > i) {
								upper[i][j] = v;
							}
						}
			}
	return make_matrix(n, std::vector<double>(n, centre), upper);
}

static bench_matrix *lattice2d_rw2(void)
{
	return lattice(300, 300, 1, 20.01, 2, [](int dx, int dy, int dz) {
		int ax = abs(dx), ay = abs(dy);
		if (dz != 0 || (ax == 0 && ay == 0)) return 0.0;
		if (ax + ay == 1) return -8.0;
		if (ax == 1 && ay == 1) return 2.0;
		if ((ax == 2 && ay == 0) || (ax == 0 && ay == 2)) return 1.0;
		return 0.0;
	});
}

static bench_matrix *lattice3d(void)
{
	return lattice(40, 40, 40, 6.01, 1, [](int dx, int dy, int dz) {
		return (abs(dx) + abs(dy) + abs(dz) == 1) ? -1.0 : 0.0;
	});
}

// Predictor nodes eta (n_obs) followed by iid nodes u, second-order random-walk
// nodes f and fixed effects beta; eta_i = u_a(i) + f_b(i) + x_i^T beta + noise
// of precision 1, with a likelihood term of curvature 1 on each eta_i. The
// joint precision has Q_eta,eta = 2 I, Q_eta,x = -A and Q_x,x = Q_prior + A^T A.
static bench_matrix *combined_model(void)
{
	const int n_obs = 100000, n_iid = 10000, n_rw = 100, n_fix = 5;
	int n = n_obs + n_iid + n_rw + n_fix, u0 = n_obs, f0 = u0 + n_iid, b0 = f0 + n_rw;
	std::mt19937 rng(2024);
	std::uniform_int_distribution<int> pick_u(0, n_iid - 1), pick_f(0, n_rw - 1);
	std::normal_distribution<double> normal(0.0, 1.0);
	std::vector<double> diag(n, 0.0);
	std::vector<std::map<int, double>> upper(n);
	auto add = [&](int i, int j, double v) {
		if (i == j) {
			diag[i] += v;
		} else {
			upper[std::min(i, j)][std::max(i, j)] += v;
		}
	};
	for (int i = 0; i < n_obs; i++) {
		std::vector<std::pair<int, double>> a = {{u0 + pick_u(rng), 1.0}, {f0 + pick_f(rng), 1.0}, {b0, 1.0}};
		for (int m = 1; m < n_fix; m++) {
			a.push_back({b0 + m, normal(rng)});
		}
		add(i, i, 2.0);
		for (auto &p : a) {
			add(i, p.first, -p.second);
			for (auto &q : a) {
				if (p.first <= q.first) {
					add(p.first, q.first, p.second * q.second);
				}
			}
		}
	}
	for (int j = 0; j < n_iid; j++) {
		add(u0 + j, u0 + j, 1.0);
	}
	// Second-order random walk: tau times the structure of the second differences, plus a small ridge.
	for (int k = 0; k + 2 < n_rw; k++) {
		int idx[3] = {f0 + k, f0 + k + 1, f0 + k + 2};
		double w[3] = {1.0, -2.0, 1.0};
		for (int p = 0; p < 3; p++)
			for (int q = p; q < 3; q++)
				add(idx[p], idx[q], 10.0 * w[p] * w[q]);
	}
	for (int k = 0; k < n_rw; k++) {
		add(f0 + k, f0 + k, 1e-2);
	}
	for (int m = 0; m < n_fix; m++) {
		add(b0 + m, b0 + m, 1e-3);
	}
	return make_matrix(n, diag, upper);
}

static void free_matrix(bench_matrix *m)
{
	Pronvek_free_graph(m->graph);
	delete m;
}

// The fastest of reps runs of f, in seconds.
static double fastest(int reps, const std::function<void(void)> &f)
{
	double best = INFINITY;
	for (int r = 0; r < reps; r++) {
		double t = omp_get_wtime();
		f();
		best = std::min(best, omp_get_wtime() - t);
	}
	return best;
}

// Everything a report may need about one matrix.
typedef struct {
	const char *name;
	bench_matrix *m;
	int n;
	int reps;
	int reorder;			       // our best ordering
	int *remap;			       // its node -> position map
	long long nnzL;			       // entries of L in that ordering
	taucs_ccs_matrix *A;		       // lower triangle, natural order
	cholmod_common *cc;
	cholmod_sparse *cA;		       // the same matrix for CHOLMOD (lower)
} bench_case;

// Our orderings in the order tried; those a build lacks are skipped.
static const int candidate_orderings[] = {Pronvek_REORDER_METIS, Pronvek_REORDER_AMDC, Pronvek_REORDER_AMDBARC,
					  Pronvek_REORDER_AMD, Pronvek_REORDER_AMDBAR, Pronvek_REORDER_GENMMD,
					  Pronvek_REORDER_MMD, Pronvek_REORDER_MD};

static void choose_ordering(bench_case *bc)
{
	bc->remap = NULL;
	bc->nnzL = -1;
	for (int id : candidate_orderings) {
		int *remap = NULL, rc;
		Pronvek_error_handler_tp old = Pronvek_set_error_handler_off();
		rc = Pronvek_compute_reordering_TAUCS(&remap, bc->m->graph, id, NULL);
		Pronvek_set_error_handler(old);
		if (rc != 0 || !remap) {
			continue;
		}
		taucs_ccs_matrix *B = NULL;
		Pronvek_build_sparse_matrix_TAUCS(&B, bench_Qfunc, bc->m, bc->m->graph, remap);
		supernodal_factor_matrix *S = taucs_ccs_factor_llt_symbolic(B);
		long long nnz = Pronvek_my_taucs_supernodal_factor_matrix_nnz(S);
		taucs_supernodal_factor_free(S);
		taucs_ccs_free(B);
		if (bc->nnzL < 0 || nnz < bc->nnzL) {
			Free(bc->remap);
			bc->remap = remap;
			bc->nnzL = nnz;
			bc->reorder = id;
		} else {
			Free(remap);
		}
	}
}

// The lower triangle in natural order, ours and CHOLMOD's.
static void make_lower(bench_case *bc)
{
	std::vector<int> id(bc->n);
	for (int i = 0; i < bc->n; i++) {
		id[i] = i;
	}
	bc->A = NULL;
	Pronvek_build_sparse_matrix_TAUCS(&bc->A, bench_Qfunc, bc->m, bc->m->graph, id.data());

	taucs_ccs_matrix *A = bc->A;
	bc->cA = cholmod_allocate_sparse(bc->n, bc->n, A->colptr[bc->n], 1, 1, -1, CHOLMOD_REAL, bc->cc);
	int *p = (int *) bc->cA->p, *i = (int *) bc->cA->i;
	double *x = (double *) bc->cA->x;
	for (int j = 0; j <= bc->n; j++) {
		p[j] = A->colptr[j];
	}
	for (int j = 0; j < bc->n; j++) {
		// CHOLMOD wants sorted columns; ours holds the diagonal first and then ascending rows.
		for (int ip = A->colptr[j]; ip < A->colptr[j + 1]; ip++) {
			i[ip] = A->rowind[ip];
			x[ip] = A->values[ip];
		}
	}
}

// Analysis: ours permutes the natural-order matrix and analyses it; CHOLMOD
// analyses it with the same permutation given. Numeric factorisation: ours
// into the analysis of the permuted matrix, CHOLMOD into its analysis.
static void report_factor(bench_case *bc)
{
	int n = bc->n, *perm = Calloc(n, int);
	for (int i = 0; i < n; i++) {
		perm[bc->remap[i]] = i;
	}

	taucs_ccs_matrix *B = NULL;
	supernodal_factor_matrix *S = NULL;
	double t_ours_analyse = fastest(bc->reps, [&]() {
		if (S) {
			taucs_supernodal_factor_free(S);
			taucs_ccs_free(B);
		}
		B = taucs_ccs_permute_symmetrically(bc->A, perm, bc->remap);
		S = taucs_ccs_factor_llt_symbolic(B);
	});
	double t_ours_factor = fastest(bc->reps, [&]() {
		taucs_supernodal_factor_free_numeric(S);
		if (taucs_ccs_factor_llt_numeric(B, S) != 0) {
			fprintf(stderr, "%s: our factorisation failed\n", bc->name);
			exit(1);
		}
	});
	taucs_supernodal_factor_free_numeric(S);

	// The whole front-end road: build from the precision function, factorise, L as compressed columns.
	double t_ours_frontend = fastest(bc->reps, [&]() {
		taucs_ccs_matrix *L = NULL;
		double *inv = NULL;
		Pronvek_fact_info_tp finfo;
		Pronvek_build_sparse_matrix_TAUCS(&L, bench_Qfunc, bc->m, bc->m->graph, bc->remap);
		Pronvek_factorise_sparse_matrix_TAUCS(&L, &S, &finfo, &inv);
		Pronvek_free_fact_sparse_matrix_TAUCS(L, inv, NULL);
	});

	if (getenv("ZARN_BENCH_OURS_ONLY")) {
		printf("#  %s ordering=%s threads=%d ours: analyse %.4fs factor %.4fs frontend %.4fs\n", bc->name,
		       Pronvek_reorder_name(bc->reorder), omp_get_max_threads(), t_ours_analyse, t_ours_factor, t_ours_frontend);
		taucs_supernodal_factor_free(S);
		taucs_ccs_free(B);
		Free(perm);
		return;
	}

	cholmod_common *cc = bc->cc;
	cholmod_factor *cL = NULL;
	cc->nmethods = 1;
	cc->method[0].ordering = CHOLMOD_GIVEN;
	cc->supernodal = CHOLMOD_SUPERNODAL;
	double t_ch_analyse = fastest(bc->reps, [&]() {
		if (cL) {
			cholmod_free_factor(&cL, cc);
		}
		cL = cholmod_analyze_p(bc->cA, perm, NULL, 0, cc);
	});
	// CHOLMOD gets the better of BLAS on one thread and BLAS on all of them
	// (on a busy machine the many small threaded BLAS calls can be far slower).
	auto ch_factor = [&]() {
		cholmod_factorize(bc->cA, cL, cc);
		if (cc->status != CHOLMOD_OK) {
			fprintf(stderr, "%s: CHOLMOD factorisation failed (%d)\n", bc->name, cc->status);
			exit(1);
		}
	};
	int threads = omp_get_max_threads();
	omp_set_num_threads(1);
	double t_ch_factor1 = fastest(bc->reps, ch_factor);
	omp_set_num_threads(threads);
	double t_ch_factorT = fastest(1, ch_factor);
	if (t_ch_factorT < 2.0 * t_ch_factor1) {
		t_ch_factorT = std::min(t_ch_factorT, fastest(bc->reps - 1, ch_factor));
	}
	double t_ch_factor = std::min(t_ch_factor1, t_ch_factorT);
	double lnz_given = cc->lnz;
	cholmod_free_factor(&cL, cc);

	// CHOLMOD's own ordering choice, for the fill.
	cc->nmethods = 0;
	cL = cholmod_analyze(bc->cA, cc);
	double lnz_own = cc->lnz;
	cholmod_free_factor(&cL, cc);

	printf("factor %s n=%d nnzL=%lld analyse_ratio=%.3f factor_ratio=%.3f fill_ratio=%.3f\n", bc->name, n, bc->nnzL,
	       t_ours_analyse / t_ch_analyse, t_ours_factor / t_ch_factor, (double) bc->nnzL / lnz_own);
	printf("#  %s ordering=%s threads=%d ours: analyse %.4fs factor %.4fs frontend %.4fs | cholmod: analyse %.4fs "
	       "factor %.4fs (BLAS on 1 thread %.4fs, on %d %.4fs) | nnzL cholmod(given)=%.0f cholmod(own)=%.0f\n", bc->name,
	       Pronvek_reorder_name(bc->reorder), omp_get_max_threads(), t_ours_analyse, t_ours_factor, t_ours_frontend,
	       t_ch_analyse, t_ch_factor, t_ch_factor1, threads, t_ch_factorT, lnz_given, lnz_own);
	fflush(stdout);

	taucs_supernodal_factor_free(S);
	taucs_ccs_free(B);
	Free(perm);
}

static const struct {
	const char *name;
	bench_matrix *(*make)(void);
} matrices[] = {
	{"lattice2d_rw2_300x300", lattice2d_rw2},
	{"lattice3d_40x40x40", lattice3d},
	{"combined_model", combined_model},
};

static const struct {
	const char *name;
	void (*run)(bench_case *);
} reports[] = {
	{"factor", report_factor},
};

int main(int argc, char **argv)
{
	int reps = (argc > 1 ? atoi(argv[1]) : 7);
	cholmod_common cc;

	if (reps < 1) {
		reps = 1;
	}
	cholmod_start(&cc);
	const char *only = getenv("ZARN_BENCH_ONLY");
	for (const auto &mx : matrices) {
		bench_case bc;
		if (only && !strstr(mx.name, only)) {
			continue;
		}
		memset(&bc, 0, sizeof(bc));
		bc.name = mx.name;
		bc.m = mx.make();
		bc.n = bc.m->graph->n;
		bc.reps = reps;
		bc.cc = &cc;
		choose_ordering(&bc);
		make_lower(&bc);
		for (const auto &r : reports) {
			r.run(&bc);
		}
		cholmod_free_sparse(&bc.cA, &cc);
		taucs_ccs_free(bc.A);
		Free(bc.remap);
		free_matrix(bc.m);
	}
	cholmod_finish(&cc);
	return 0;
}
