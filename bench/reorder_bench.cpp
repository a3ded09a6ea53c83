// Benchmark of the reordering choice by trial.
//
// For each benchmark matrix (those of sn_bench) it runs the trial with the
// process's dense-node rule as the program hands it over by default ({2.0,
// INT_MAX}, which marks no node, so the trial skips the two candidates with
// the rule; ZARN_BENCH_DEGREE=d tries the rule {2.0, d} instead), and compares the
// chosen factor with the four candidates analysed here independently (ordering
// and symbolic analysis of each) and with METIS. The trial is timed against one
// numeric factorisation of the matrix in the chosen order; the raw line also
// gives the time of the chosen ordering alone, the floor of the trial's.
//
// Output: one machine-readable line per matrix,
//   reorder NAME chosen=ID nnzL=K best_ratio=R metis_ratio=M time_ratio=T
// with R = nnz(L) of the choice over the smallest candidate, M = the same over
// METIS, T = the trial's time over the numeric factorisation's (medians),
// followed by a line of raw figures.
//
// Usage: reorder_bench [repetitions]   (default 5)
// ZARN_BENCH_ONLY=text runs only the matrices whose name contains text.
#include <limits.h>
#include <omp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "error-handler.h"
#include "graph.h"
#include "reorder-trial.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "taucs.h"
#include "taucs_sn_llt.h"

#include "bench_time.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

#include "bench_matrices.h"

// The order of id under the rule, and the built matrix of m in that order
// analysed symbolically.
typedef struct {
	int *remap;
	taucs_ccs_matrix *B;
	supernodal_factor_matrix *S;
	long long nnzL;
} analysed;

static analysed analyse(bench_matrix *m, int id, Pronvek_global_node_tp rule)
{
	analysed a = { NULL, NULL, NULL, -1 };
	if (Pronvek_compute_reordering_TAUCS(&a.remap, m->graph, id, &rule) != 0 || !a.remap) {
		fprintf(stderr, "ordering %d failed\n", id);
		exit(1);
	}
	Pronvek_build_sparse_matrix_TAUCS(&a.B, bench_Qfunc, m, m->graph, a.remap);
	a.S = taucs_ccs_factor_llt_symbolic(a.B);
	if (!a.S) {
		fprintf(stderr, "symbolic analysis failed\n");
		exit(1);
	}
	a.nnzL = Pronvek_my_taucs_supernodal_factor_matrix_nnz(a.S);
	return a;
}

static void release(analysed *a)
{
	taucs_supernodal_factor_free(a->S);
	taucs_ccs_free(a->B);
	Free(a->remap);
}

int main(int argc, char **argv)
{
	int reps = std::max(1, argc > 1 ? atoi(argv[1]) : 5);
	const char *only = getenv("ZARN_BENCH_ONLY");
	const Pronvek_global_node_tp none = { 2.0, INT_MAX };
	const char *degree = getenv("ZARN_BENCH_DEGREE");
	const Pronvek_global_node_tp rule = { 2.0, degree ? atoi(degree) : INT_MAX };
	const struct {
		int id;
		Pronvek_global_node_tp rule;
		const char *name;
	} cand[4] = {
		{ Pronvek_REORDER_AMDC, rule, "amdc+rule" },
		{ Pronvek_REORDER_AMDBARC, rule, "amdbarc+rule" },
		{ Pronvek_REORDER_AMDC, none, "amdc" },
		{ Pronvek_REORDER_AMDBARC, none, "amdbarc" },
	};

	Pronvek_smtp = Pronvek_SMTP_TAUCS;
	for (const auto &mx : matrices) {
		if (only && !strstr(mx.name, only)) {
			continue;
		}
		bench_matrix *m = mx.make();
		Pronvek_graph_tp *g = m->graph;

		long long count[4], smallest = LLONG_MAX;
		for (int k = 0; k < 4; k++) {
			analysed a = analyse(m, cand[k].id, cand[k].rule);
			count[k] = a.nnzL;
			smallest = std::min(smallest, count[k]);
			release(&a);
		}
		analysed metis = analyse(m, Pronvek_REORDER_METIS, none);
		long long metis_nnz = metis.nnzL;
		release(&metis);

		uint64_t nnz = 0;
		int use = -1;
		double t_trial = median_time(reps, [&](int) {
			Pronvek_global_node = none;
			Pronvek_global_node_tp r = rule;
			if (Pronvek_optimize_reorder(g, &nnz, &use, &r) != 0) {
				fprintf(stderr, "%s: the trial failed\n", mx.name);
				exit(1);
			}
		});
		int chosen = Pronvek_reorder;

		// The chosen ordering alone, the least the trial can take.
		double t_order = median_time(reps, [&](int) {
			int *remap = NULL;
			Pronvek_global_node_tp r = (use ? rule : none);
			if (Pronvek_compute_reordering_TAUCS(&remap, g, chosen, &r) != 0) {
				fprintf(stderr, "%s: ordering failed\n", mx.name);
				exit(1);
			}
			Free(remap);
		});

		// One numeric factorisation in the chosen order, the analysis made beforehand.
		analysed a = analyse(m, chosen, (use ? rule : none));
		double t_numeric = median_time(reps, [&](int) {
			if (taucs_ccs_factor_llt_numeric(a.B, a.S) != 0) {
				fprintf(stderr, "%s: numeric factorisation failed\n", mx.name);
				exit(1);
			}
			taucs_supernodal_factor_free_numeric(a.S);
		});
		release(&a);

		printf("reorder %s chosen=%d nnzL=%llu best_ratio=%.3f metis_ratio=%.3f time_ratio=%.3f\n", mx.name, chosen,
		       (unsigned long long) nnz, (double) nnz / (double) smallest, (double) nnz / (double) metis_nnz,
		       t_trial / t_numeric);
		printf("#  %s chosen %s%s; nnzL %s=%lld %s=%lld %s=%lld %s=%lld metis=%lld; trial %.4fs (its "
		       "chosen ordering alone %.4fs) numeric %.4fs (medians of %d, %d threads)\n",
		       mx.name, Pronvek_reorder_name(chosen), (use ? "+rule" : ""), cand[0].name, count[0], cand[1].name,
		       count[1], cand[2].name, count[2], cand[3].name, count[3], metis_nnz, t_trial, t_order, t_numeric, reps,
		       omp_get_max_threads());
		fflush(stdout);
		free_matrix(m);
	}
	return 0;
}
