// Benchmark of the SPDE precision: the values of Q over its graph (diagonal
// and upper triangle) for one new hyperparameter vector, on one thread,
// against one numeric factorisation of the same Q by the library's supernodal
// solver in the order the reordering trial chose (ordering and symbolic
// analysis done beforehand).
//
// The mesh is the regular triangulation of 200 x 200 points written by the
// model's own mesh helper (lumped C0, stiffness G1, G2 = G1 C0^-1 G1) into a
// temporary directory and read back through the model's build.
//
// Output: one machine-readable line,
//   spde-assembly NAME n=N seconds_ratio=R
// with R = assembly time over factorisation time (medians), followed by a
// line of raw figures.
//
// Usage: spde_bench [repetitions]   (default 7)
#include <limits.h>
#include <omp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "error-handler.h"
#include "openmp.h"
#include "reorder-trial.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "taucs.h"
#include "taucs_sn_llt.h"
#include "zarn-spde.h"

#include "bench_time.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Sets every thread's slots of the model to a vector that depends on r.
static void set_theta(zarn_spde_tp *m, int r)
{
	for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
		m->Tmodel->theta[0][t][0] = 0.1 + 0.01 * r;
		m->Kmodel->theta[0][t][0] = -0.5 - 0.01 * r;
		m->oc[t][0] = 0.3 + 0.05 * r;
	}
}

int main(int argc, char **argv)
{
	int reps = std::max(1, argc > 1 ? atoi(argv[1]) : 7);
	const int side = 200;

	char templ[] = "/tmp/zarn-spde-bench-XXXXXX";
	if (!mkdtemp(templ)) {
		perror("mkdtemp");
		return 1;
	}
	std::string dir = templ, prefix = dir + "/mesh-";
	double *xy = NULL;
	int *tri = NULL, ntri = 0;
	zarn_spde_regular_mesh(side, side, &xy, &ntri, &tri);
	if (zarn_spde_write_mesh(prefix.c_str(), side * side, xy, ntri, tri) != 0) {
		fprintf(stderr, "cannot write the mesh files\n");
		return 1;
	}
	zarn_spde_tp *m = NULL;
	zarn_spde_build_model(&m, prefix.c_str());
	for (const char *s : {"c0", "s", "g1", "g2"}) {
		unlink((prefix + s).c_str());
	}
	rmdir(dir.c_str());
	Free(xy);
	Free(tri);
	Pronvek_graph_tp *g = m->graph;
	int n = m->n;
	long long nnz = n;
	for (int i = 0; i < n; i++) {
		nnz += g->nnbs[i];
	}

	// The values of Q over its graph, one new vector per run, on one thread.
	std::vector<double> values((size_t) (nnz + n) / 2);
	double sum = 0.0;
	double t_assembly = median_time(reps, [&](int r) {
		set_theta(m, r);
		size_t e = 0;
		for (int i = 0; i < n; i++) {
			values[e++] = zarn_spde_Qfunction(i, i, m);
			for (int jj = 0; jj < g->nnbs[i]; jj++) {
				int j = g->nbs[i][jj];
				if (j > i) {
					values[e++] = zarn_spde_Qfunction(i, j, m);
				}
			}
		}
		sum += values[e - 1];
	});

	// The peer: the trial's order, the matrix built and analysed, then timed
	// numeric factorisations.
	Pronvek_smtp = Pronvek_SMTP_TAUCS;
	uint64_t nnzL = 0;
	int use = 0;
	Pronvek_global_node_tp rule = {2.0, INT_MAX};
	Pronvek_global_node = rule;
	if (Pronvek_optimize_reorder(g, &nnzL, &use, &rule) != 0) {
		fprintf(stderr, "the reordering trial failed\n");
		return 1;
	}
	int *remap = NULL;
	taucs_ccs_matrix *B = NULL;
	set_theta(m, 0);
	if (Pronvek_compute_reordering_TAUCS(&remap, g, Pronvek_reorder, &rule) != 0 || !remap) {
		fprintf(stderr, "the ordering failed\n");
		return 1;
	}
	Pronvek_build_sparse_matrix_TAUCS(&B, zarn_spde_Qfunction, m, g, remap);
	supernodal_factor_matrix *S = (supernodal_factor_matrix *) taucs_ccs_factor_llt_symbolic(B);
	if (!S) {
		fprintf(stderr, "the symbolic analysis failed\n");
		return 1;
	}
	auto numeric = [&](int) {
		if (taucs_ccs_factor_llt_numeric(B, S) != 0) {
			fprintf(stderr, "the numeric factorisation failed\n");
			exit(1);
		}
		taucs_supernodal_factor_free_numeric(S);
	};
	double t_factor = median_time(reps, numeric);
	int threads = omp_get_max_threads();
	omp_set_num_threads(1);
	double t_factor1 = median_time(reps, numeric);
	omp_set_num_threads(threads);

	printf("spde-assembly mesh_regular_40k n=%d seconds_ratio=%.3f\n", n, t_assembly / t_factor);
	printf("#  mesh_regular_40k nnz(Q)=%lld nnzL=%llu order=%s; assembly %.4fs (1 thread) numeric %.4fs "
	       "(%d threads) %.4fs (1 thread); medians of %d (checksum %g)\n",
	       nnz, (unsigned long long) nnzL, Pronvek_reorder_name(Pronvek_reorder), t_assembly, t_factor, threads,
	       t_factor1, reps, sum);
	taucs_supernodal_factor_free(S);
	taucs_ccs_free(B);
	Free(remap);
	return 0;
}
