// Benchmark of the supernodal solver against CHOLMOD's supernodal factorisation.
//
// Builds five precision matrices (a 2-D lattice with the 13-point
// second-order stencil, a 3-D lattice with the 7-point stencil, the shape of a
// combined latent model, the K C^-1 K precision of a triangulated mesh and a
// space-time Kronecker product), picks for each the ordering of ours with the
// fewest entries in L, and times our symbolic analysis and numeric
// factorisation against CHOLMOD's given the same permutation; the fill is
// compared with CHOLMOD's own ordering choice.
//
// Output: one machine-readable line per matrix and report,
//   factor NAME n=N nnzL=K analyse_ratio=R1 factor_ratio=R2 fill_ratio=R3
// (ratios ours / CHOLMOD), followed by a line of raw times; the partial
// inverse adds
//   qinv NAME n=N self_ratio=R1 cholmod_ratio=R2
// (its time over our numeric factorisation's and over CHOLMOD's), and the
// left-looking factorisation
//   factor-ll NAME n=N ratio=R
// (its time over the multifrontal one's, both in one call); first, the
// machine's dgemm rate (report_dgemm). New reports are
// added to the table `reports` at the end; each gets the prepared case.
//
// Usage: sn_bench [repetitions]   (default 7; the fastest run counts)
// ZARN_BENCH_ONLY=text runs only the matrices whose name contains text;
// ZARN_BENCH_OURS_ONLY=1 times only our solver (for profiling);
// ZARN_BENCH_REPORTS=text runs only the reports whose name is in text;
// ZARN_BENCH_ORDERINGS=text tries only the orderings whose name is in text.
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
#include "problem-setup.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "taucs.h"
#include "taucs_sn_llt.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

#include "bench_matrices.h"
#include "blas-lapack.h"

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
	double t_factor;		       // our numeric factorisation (report_factor)
	double t_cholmod_factor;	       // CHOLMOD's (report_factor; 0 when not timed)
} bench_case;

// Our orderings in the order tried; those a build lacks are skipped.
static const int candidate_orderings[] = {Pronvek_REORDER_METIS, Pronvek_REORDER_AMDC, Pronvek_REORDER_AMDBARC,
					  Pronvek_REORDER_AMD, Pronvek_REORDER_AMDBAR, Pronvek_REORDER_GENMMD,
					  Pronvek_REORDER_MMD, Pronvek_REORDER_MD};

static void choose_ordering(bench_case *bc)
{
	const char *only = getenv("ZARN_BENCH_ORDERINGS");

	bc->remap = NULL;
	bc->nnzL = -1;
	for (int id : candidate_orderings) {
		int *remap = NULL, rc;
		if (only && !strstr(only, Pronvek_reorder_name(id))) {
			continue;
		}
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
	bc->t_factor = t_ours_factor;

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
	bc->t_cholmod_factor = t_ch_factor;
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

// Partial inverse of the factor that the front end leaves, every element of
// the pattern of L kept (flags 0), against the factorisation times of
// report_factor; raw times of flags 1 and 2 on the comment line:
//   qinv NAME n=N self_ratio=R1 cholmod_ratio=R2
static void report_qinv(bench_case *bc)
{
	Pronvek_problem_tp problem;
	Pronvek_fact_info_tp finfo;
	double t[3];

	memset(&problem, 0, sizeof(problem));
	problem.sub_sm_fact.smtp = Pronvek_SMTP_TAUCS;
	problem.sub_sm_fact.remap = bc->remap;
	problem.sub_graph = bc->m->graph;
	Pronvek_build_sparse_matrix_TAUCS(&problem.sub_sm_fact.TAUCS_L, bench_Qfunc, bc->m, bc->m->graph, bc->remap);
	Pronvek_factorise_sparse_matrix_TAUCS(&problem.sub_sm_fact.TAUCS_L, &problem.sub_sm_fact.TAUCS_symb_fact, &finfo,
					      &problem.sub_sm_fact.TAUCS_L_inv_diag);
	for (int flags = 0; flags < 3; flags++) {
		t[flags] = INFINITY;
		for (int r = 0; r < bc->reps; r++) {
			double t0 = omp_get_wtime();
			Pronvek_compute_Qinv_TAUCS(&problem, flags);
			t[flags] = std::min(t[flags], omp_get_wtime() - t0);
			Pronvek_free_Qinv(&problem);
		}
	}
	// Flops from the column counts c (entries below the diagonal) of L: the
	// factorisation makes c (c + 1) + 1 per column, the partial inverse
	// 2 c (c + 1) (Sigma_UU times the column, then the diagonal).
	const taucs_ccs_matrix *L = problem.sub_sm_fact.TAUCS_L;
	double flops_factor = 0.0, flops_qinv = 0.0;
	for (int j = 0; j < L->n; j++) {
		double cj = L->colptr[j + 1] - L->colptr[j] - 1;
		flops_factor += cj * (cj + 1.0) + 1.0;
		flops_qinv += 2.0 * cj * (cj + 1.0);
	}
	printf("qinv %s n=%d self_ratio=%.3f cholmod_ratio=%.3f\n", bc->name, bc->n, t[0] / bc->t_factor,
	       bc->t_cholmod_factor > 0 ? t[0] / bc->t_cholmod_factor : NAN);
	printf("#  %s qinv flags 0 %.4fs, 1 %.4fs, 2 %.4fs | factor ours %.4fs cholmod %.4fs | Gflop factor %.2f qinv %.2f, "
	       "GFLOP/s factor %.1f qinv %.1f\n",
	       bc->name, t[0], t[1], t[2], bc->t_factor, bc->t_cholmod_factor, 1e-9 * flops_factor, 1e-9 * flops_qinv,
	       1e-9 * flops_factor / bc->t_factor, 1e-9 * flops_qinv / t[0]);
	fflush(stdout);
	Pronvek_free_fact_sparse_matrix_TAUCS(problem.sub_sm_fact.TAUCS_L, problem.sub_sm_fact.TAUCS_L_inv_diag,
					      problem.sub_sm_fact.TAUCS_symb_fact);
}

// Left-looking against multifrontal factorisation, each in one call (its
// analysis included) on the matrix in our best ordering:
//   factor-ll NAME n=N ratio=R
// (left-looking time over multifrontal time), then a line of raw times.
static void report_factor_ll(bench_case *bc)
{
	int n = bc->n, *perm = Calloc(n, int);
	for (int i = 0; i < n; i++) {
		perm[bc->remap[i]] = i;
	}
	taucs_ccs_matrix *B = taucs_ccs_permute_symmetrically(bc->A, perm, bc->remap);
	auto one_call = [&](supernodal_factor_matrix *(*factor)(taucs_ccs_matrix *), const char *what) {
		return fastest(bc->reps, [&]() {
			supernodal_factor_matrix *L = factor(B);
			if (!L) {
				fprintf(stderr, "%s: the %s factorisation failed\n", bc->name, what);
				exit(1);
			}
			taucs_supernodal_factor_free(L);
		});
	};
	double t_mf = one_call(taucs_ccs_factor_llt_mf, "multifrontal");
	double t_ll = one_call(taucs_ccs_factor_llt_ll, "left-looking");
	printf("factor-ll %s n=%d ratio=%.3f\n", bc->name, n, t_ll / t_mf);
	printf("#  %s ordering=%s threads=%d left-looking %.4fs multifrontal %.4fs (analysis included)\n", bc->name,
	       Pronvek_reorder_name(bc->reorder), omp_get_max_threads(), t_ll, t_mf);
	fflush(stdout);
	taucs_ccs_free(B);
	Free(perm);
}

// The machine's dgemm rate, for the GFLOP/s of the qinv lines: one n = 2000
// product with BLAS's own threads, and every thread of a parallel region on
// its own n = 256 products, as our routines call BLAS:
//   dgemm threads=T gflops_blas_threads=R1 gflops_per_thread_calls=R2
static void report_dgemm(void)
{
	const double one = 1.0, zero = 0.0;
	int threads = omp_get_max_threads(), big = 2000, small = 256, nsmall = 40;
	std::vector<double> A((size_t) big * big, 0.5), B((size_t) big * big, 0.25), C((size_t) big * big, 0.0);
	double t_big = fastest(3, [&]() { dgemm_("N", "N", &big, &big, &big, &one, A.data(), &big, B.data(), &big, &zero, C.data(), &big, 1, 1); });
	double t_small = fastest(3, [&]() {
#pragma omp parallel
		{
			size_t off = (size_t) omp_get_thread_num() * small * small;
			for (int r = 0; r < nsmall; r++) {
				dgemm_("N", "N", &small, &small, &small, &one, A.data() + off, &small, B.data() + off, &small, &zero,
				       C.data() + off, &small, 1, 1);
			}
		}
	});
	printf("dgemm threads=%d gflops_blas_threads=%.1f gflops_per_thread_calls=%.1f\n", threads,
	       2e-9 * big * (double) big * big / t_big, 2e-9 * threads * nsmall * (double) small * small * small / t_small);
	fflush(stdout);
}

static const struct {
	const char *name;
	void (*run)(bench_case *);
} reports[] = {
	{"factor", report_factor},
	{"qinv", report_qinv},
	{"factor-ll", report_factor_ll},
};

int main(int argc, char **argv)
{
	int reps = (argc > 1 ? atoi(argv[1]) : 7);
	cholmod_common cc;

	if (reps < 1) {
		reps = 1;
	}
	cholmod_start(&cc);
	const char *only_dgemm = getenv("ZARN_BENCH_REPORTS");
	if (!only_dgemm || strstr(only_dgemm, "dgemm")) {
		report_dgemm();
	}
	const char *only = getenv("ZARN_BENCH_ONLY"), *only_reports = getenv("ZARN_BENCH_REPORTS");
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
			if (only_reports && !strstr(only_reports, r.name)) {
				continue;
			}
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
