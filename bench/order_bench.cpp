// Benchmark of the fill-reducing orderings of the supernodal reordering.
//
// Orders the patterns of the matrices of sn_bench (two lattices, the shape of
// a combined latent model, a mesh and a space-time precision) with every ordering of the dispatcher
// through the supernodal reordering, and measures for each the entries of L
// (symbolic analysis of the reordered matrix) and the time of the reordering
// call, which includes building the pattern it orders.
//
// Output: one machine-readable line per matrix and ordering,
//   order NAME ORDERING n=N nnzL=K fill_ratio=R1 time_ratio=R2
// (ratios to "amdc", SuiteSparse AMD, measured in the same run), followed by a
// line of raw times. Orderings too slow for a matrix are skipped with a line
// starting with #.
//
// Usage: order_bench [repetitions]   (default 5; the median counts; slow
// orderings get fewer runs, at least one)
// ZARN_BENCH_ONLY=text runs only the matrices whose name contains text.
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "error-handler.h"
#include "graph.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "taucs.h"
#include "taucs_sn_llt.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

#include "bench_matrices.h"

// Values do not matter for the symbolic analysis; any finite one will do.
static double unit_Qfunc(int i, int j, void *arg)
{
	(void) i, (void) j, (void) arg;
	return 1.0;
}

// The orderings of the dispatcher by reordering id; "amdc" is the reference.
static const struct {
	const char *name;
	int id;
} orderings[] = {
	{"metis", Pronvek_REORDER_METIS},   {"amd", Pronvek_REORDER_AMD},	  {"amdbar", Pronvek_REORDER_AMDBAR},
	{"md", Pronvek_REORDER_MD},	    {"mmd", Pronvek_REORDER_MMD},	  {"genmmd", Pronvek_REORDER_GENMMD},
	{"amdc", Pronvek_REORDER_AMDC},	    {"amdbarc", Pronvek_REORDER_AMDBARC}, {"identity", Pronvek_REORDER_IDENTITY},
};

// Pairs skipped for their time, measured once on the combined model with half
// the eta and u nodes (on a shared machine), where the time grew about fourfold
// from a quarter: the five dense columns make our minimum-degree routines
// roughly quadratic.
static const struct {
	const char *matrix;
	const char *ordering;
	const char *why;
} skips[] = {
	{"combined_model", "amd", "8.4 s at half size, > 20 s expected"},
	{"combined_model", "amdbar", "8.6 s at half size, > 20 s expected"},
	{"combined_model", "md", "20 s at half size"},
	{"combined_model", "mmd", "18 s at half size"},
	{"combined_model", "genmmd", "20 s at half size"},
};

static const char *skip_reason(const char *matrix, const char *ordering)
{
	for (const auto &s : skips) {
		if (!strcmp(s.matrix, matrix) && !strcmp(s.ordering, ordering)) {
			return s.why;
		}
	}
	return NULL;
}

typedef struct {
	int done;			       // 0 skipped, 1 measured, -1 failed
	int runs;
	double time;			       // median, seconds
	long long nnzL;
} order_result;

// Orders g with id reps times (fewer when a run takes long), keeping the
// median time, and analyses the matrix in the last order for nnz(L).
static order_result measure(Pronvek_graph_tp *g, int id, int reps)
{
	order_result res = {1, 0, 0.0, -1};
	std::vector<double> times;
	int *remap = NULL;

	for (int r = 0; r < reps; r++) {
		Free(remap);
		double t = omp_get_wtime();
		int rc = Pronvek_compute_reordering_TAUCS(&remap, g, id, NULL);
		t = omp_get_wtime() - t;
		if (rc != Pronvek_SUCCESS || !remap) {
			res.done = -1;
			Free(remap);
			return res;
		}
		times.push_back(t);
		if (r == 0 && t > 0.5) {
			reps = std::max(1, std::min(reps, (int) (2.0 / t)));
		}
	}
	std::sort(times.begin(), times.end());
	size_t m = times.size();
	res.runs = (int) m;
	res.time = (m % 2 ? times[m / 2] : 0.5 * (times[m / 2 - 1] + times[m / 2]));

	taucs_ccs_matrix *B = NULL;
	Pronvek_build_sparse_matrix_TAUCS(&B, unit_Qfunc, NULL, g, remap);
	supernodal_factor_matrix *S = taucs_ccs_factor_llt_symbolic(B);
	res.nnzL = (S ? Pronvek_my_taucs_supernodal_factor_matrix_nnz(S) : -1);
	if (res.nnzL < 0) {
		res.done = -1;
	}
	taucs_supernodal_factor_free(S);
	taucs_ccs_free(B);
	Free(remap);
	return res;
}

int main(int argc, char **argv)
{
	const int n_orderings = (int) (sizeof(orderings) / sizeof(orderings[0]));
	int reps = (argc > 1 ? atoi(argv[1]) : 5), reference = 0;
	const char *only = getenv("ZARN_BENCH_ONLY");

	if (reps < 1) {
		reps = 1;
	}
	while (strcmp(orderings[reference].name, "amdc")) {
		reference++;
	}
	for (const auto &mx : matrices) {
		if (only && !strstr(mx.name, only)) {
			continue;
		}
		bench_matrix *m = mx.make();
		Pronvek_graph_tp *g = m->graph;
		std::vector<order_result> res(n_orderings);

		// The reference first, so that a failure of it is known before the rest runs.
		res[reference] = measure(g, orderings[reference].id, reps);
		if (res[reference].done != 1) {
			fprintf(stderr, "%s: the reference ordering %s failed\n", mx.name, orderings[reference].name);
			exit(1);
		}
		for (int k = 0; k < n_orderings; k++) {
			if (k == reference) {
				continue;
			}
			if (skip_reason(mx.name, orderings[k].name)) {
				res[k].done = 0;
			} else {
				res[k] = measure(g, orderings[k].id, reps);
			}
		}

		const order_result &ref = res[reference];
		for (int k = 0; k < n_orderings; k++) {
			const order_result &r = res[k];
			if (r.done == 0) {
				printf("# order %s %s skipped: %s\n", mx.name, orderings[k].name,
				       skip_reason(mx.name, orderings[k].name));
			} else if (r.done < 0) {
				printf("# order %s %s failed\n", mx.name, orderings[k].name);
			} else {
				printf("order %s %s n=%d nnzL=%lld fill_ratio=%.3f time_ratio=%.3f\n", mx.name, orderings[k].name,
				       g->n, r.nnzL, (double) r.nnzL / (double) ref.nnzL, r.time / ref.time);
				printf("#  %s %s time %.4fs (median of %d) amdc %.4fs\n", mx.name, orderings[k].name, r.time, r.runs,
				       ref.time);
			}
		}
		fflush(stdout);
		free_matrix(m);
	}
	return 0;
}
