// Benchmark of the SPDE2 and SPDE3 precision functions.
//
// On a regular triangulated mesh of 200 x 200 nodes (lumped mass C0,
// stiffness G1, G2 = G1 C0^-1 G1, written as mesh-tool files M0, M1, M2 with
// dense bases of 3 hyperparameters), it times the values of Q over its graph
// (the diagonal and each edge once) for one new hyperparameter vector on one
// thread, against one numeric factorisation of the same Q (ordering and
// symbolic analysis made before). SPDE3 adds n/4 rows of M3 of 3 entries
// each (the barycentric weights of a point in a triangle).
//
// Output: one line per model,
//   spde2-assembly NAME n=N seconds_ratio=R
//   spde3-assembly NAME n=N seconds_ratio=R
// with R the assembly's time over the factorisation's (medians), each followed
// by a # line of raw figures.
//
// Usage: spde2_bench [repetitions]   (default 5)
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dravlon-io.h"
#include "error-handler.h"
#include "graph.h"
#include "openmp.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "taucs.h"
#include "taucs_sn_llt.h"
#include "zarn-spde.h"
#include "zarn-spde3.h"

#include "bench_time.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Writes a sparse matrix of the entries of rows (row r: column -> value).
static void write_sparse(const std::string &file, int nrow, int ncol, const std::vector<std::map<int, double>> &rows)
{
	Pronvek_matrix_tp M = {};
	M.nrow = nrow;
	M.ncol = ncol;
	for (const auto &r : rows) {
		M.elems += (int) r.size();
	}
	std::vector<int> I, J;
	std::vector<double> V;
	for (int r = 0; r < nrow; r++) {
		for (const auto &e : rows[r]) {
			I.push_back(r);
			J.push_back(e.first);
			V.push_back(e.second);
		}
	}
	M.i = I.data();
	M.j = J.data();
	M.values = V.data();
	if (Pronvek_write_dravlon_file(&M, file.c_str(), 0, -1) != 0) {
		exit(1);
	}
}

static void write_dense(const std::string &file, int nrow, int ncol, std::vector<double> &colmajor)
{
	Pronvek_matrix_tp M = {};
	M.nrow = nrow;
	M.ncol = ncol;
	M.elems = nrow * ncol;
	M.A = colmajor.data();
	if (Pronvek_write_dravlon_file(&M, file.c_str(), 0, -1) != 0) {
		exit(1);
	}
}

// The files prefix "M0" (C0), "M1" (G1), "M2" (G1 C0^-1 G1) of the regular
// triangulation of side x side points, and dense bases "B0" to "B2" of 3
// hyperparameters over the point numbers; with nrow3 > 0 also "B3" and "M3",
// nrow3 rows of 3 weights on neighbouring points.
static int write_mesh(const std::string &prefix, int side, int nrow3)
{
	int n = side * side;
	double h = 1.0 / (side - 1);
	double *xy = NULL;
	int ntri = 0, *tri = NULL;
	zarn_spde_regular_mesh(side, side, &xy, &ntri, &tri);
	if (zarn_spde_write_mesh((prefix + "fem.").c_str(), n, xy, ntri, tri) != 0) {
		exit(1);
	}
	Free(xy);
	Free(tri);
	const char *from[] = { "c0", "g1", "g2" }, *to[] = { "M0", "M1", "M2" };
	for (int k = 0; k < 3; k++) {
		if (rename((prefix + "fem." + from[k]).c_str(), (prefix + to[k]).c_str()) != 0) {
			exit(1);
		}
	}

	// phi_m = b_m0 + theta_1 x + theta_2 y + theta_3 b_m3
	const double off[4] = {0.0, 2.0, -0.5, 0.0}, last[4] = {1.0, 0.5, 0.2, 0.3};
	for (int m = 0; m < 3 + (nrow3 > 0); m++) {
		int rows = (m == 3 ? nrow3 : n);
		std::vector<double> B((size_t) rows * 4);
		for (int i = 0; i < rows; i++) {
			int node = (m == 3 ? (i * 4) % n : i);
			B[i] = off[m];
			B[i + rows] = 0.3 * (node % side) * h;
			B[i + 2 * (size_t) rows] = -0.2 * (node / side) * h;
			B[i + 3 * (size_t) rows] = last[m];
		}
		write_dense(prefix + "B" + std::to_string(m), rows, 4, B);
	}
	if (nrow3 > 0) {
		std::mt19937 rng(47);
		std::uniform_real_distribution<double> u(0.0, 1.0);
		std::vector<std::map<int, double>> M3(nrow3);
		for (int r = 0; r < nrow3; r++) {
			int x = (int) (u(rng) * (side - 1)), y = (int) (u(rng) * (side - 1));
			int a = x + side * y;
			double s = u(rng), t = u(rng) * (1.0 - s);
			M3[r][a] = 1.0 - s - t;
			M3[r][a + 1] = s;
			M3[r][a + side] = t;
		}
		write_sparse(prefix + "M3", nrow3, n, M3);
	}
	return n;
}

typedef struct {
	Pronvek_Qfunc_tp *Qfunc;
	void *arg;
	Pronvek_graph_tp *graph;
	double ***theta;
	int ntheta;
} model_tp;

static void run(const char *kind, const char *name, model_tp m, int reps)
{
	Pronvek_graph_tp *g = m.graph;
	std::mt19937 rng(7);
	std::normal_distribution<double> z(0.0, 0.3);

	// the values of Q over its graph for a new vector, on one thread
	volatile double sink = 0.0;
	double t_assembly = median_time(reps, [&](int) {
		for (int k = 0; k < m.ntheta; k++) {
			m.theta[k][0][0] = z(rng);
		}
		double s = 0.0;
		for (int i = 0; i < g->n; i++) {
			s += m.Qfunc(i, i, m.arg);
			for (int jj = 0; jj < g->nnbs[i]; jj++) {
				int j = g->nbs[i][jj];
				if (j > i) {
					s += m.Qfunc(i, j, m.arg);
				}
			}
		}
		sink = sink + s;
	});

	int *remap = NULL;
	Pronvek_global_node_tp rule = {2.0, 0x7fffffff};
	if (Pronvek_compute_reordering_TAUCS(&remap, g, Pronvek_REORDER_METIS, &rule) != 0 || !remap) {
		fprintf(stderr, "%s: ordering failed\n", name);
		exit(1);
	}
	taucs_ccs_matrix *B = NULL;
	Pronvek_build_sparse_matrix_TAUCS(&B, m.Qfunc, m.arg, g, remap);
	supernodal_factor_matrix *S = taucs_ccs_factor_llt_symbolic(B);
	if (!S) {
		fprintf(stderr, "%s: symbolic analysis failed\n", name);
		exit(1);
	}
	double t_factor = median_time(reps, [&](int) {
		if (taucs_ccs_factor_llt_numeric(B, S) != 0) {
			fprintf(stderr, "%s: numeric factorisation failed\n", name);
			exit(1);
		}
		taucs_supernodal_factor_free_numeric(S);
	});
	long long nnzL = Pronvek_my_taucs_supernodal_factor_matrix_nnz(S);

	long long edges = 0;
	for (int i = 0; i < g->n; i++) {
		edges += g->nnbs[i];
	}
	printf("%s-assembly %s n=%d seconds_ratio=%.3f\n", kind, name, g->n, t_assembly / t_factor);
	printf("#  %s: assembly %.4fs (%lld values) factor %.4fs (nnzL %lld, %d threads), %d repetitions\n", name,
	       t_assembly, g->n + edges / 2, t_factor, nnzL, omp_get_max_threads(), reps);
	taucs_supernodal_factor_free(S);
	taucs_ccs_free(B);
	Free(remap);
}

int main(int argc, char **argv)
{
	int reps = std::max(1, argc > 1 ? atoi(argv[1]) : 5);
	const int side = 200;
	char templ[] = "/tmp/zarn-spde-bench-XXXXXX";
	if (!mkdtemp(templ)) {
		return 1;
	}
	std::string dir = templ;
	std::string p2 = dir + "/spde2-", p3 = dir + "/spde3-";
	int n = write_mesh(p2, side, 0);
	write_mesh(p3, side, n / 4);

	char name[32];
	snprintf(name, sizeof(name), "mesh%dx%d", side, side);
	zarn_spde2_tp *m2 = NULL;
	zarn_spde2_build_model(&m2, p2.c_str(), "logit", "bench");
	run("spde2", name, {m2->Qfunc, m2, m2->graph, m2->theta, m2->ntheta}, reps);
	zarn_spde3_tp *m3 = NULL;
	zarn_spde3_build_model(&m3, p3.c_str(), "logit", "bench");
	run("spde3", name, {m3->Qfunc, m3, m3->graph, m3->theta, m3->ntheta}, reps);

	for (const char *f : {"B0", "B1", "B2", "B3", "M0", "M1", "M2", "M3"}) {
		unlink((p2 + f).c_str());
		unlink((p3 + f).c_str());
	}
	rmdir(dir.c_str());
	return 0;
}
