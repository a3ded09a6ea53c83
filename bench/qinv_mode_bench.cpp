// Whole-process benchmark of the QINV mode: zarn reads a triplet precision
// file, factorises it, computes the partial inverse and writes it out; the
// peer is a process that reads the same file and factorises it with CHOLMOD
// (its own ordering, supernodal). Both are timed from start to exit.
//
// Output, one line per benchmark matrix:
//   qinv-mode NAME n=N seconds_ratio=R
// (zarn's time over CHOLMOD's, the fastest of the repetitions each), then a
// comment line (#) of raw times.
//
// Usage: qinv_mode_bench [repetitions]   (default 3)
// ZARN_BENCH_ONLY=text runs only the matrices whose name contains text;
// ZARN_BENCH_KEEP=1 keeps the triplet files and results (for profiling).
// Internally: qinv_mode_bench --cholmod FILE is the peer process.
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cholmod.h>

#include "error-handler.h"
#include "graph.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

#include "bench_matrices.h"

// The peer: read "i j v" records (1-based, upper triangle), factorise.
static int cholmod_peer(const char *path)
{
	FILE *fp = fopen(path, "r");
	if (!fp) {
		return 2;
	}
	std::vector<int> I, J;
	std::vector<double> V;
	int i, j, n = 0;
	double v;
	while (fscanf(fp, "%d %d %lf", &i, &j, &v) == 3) {
		I.push_back(i - 1);
		J.push_back(j - 1);
		V.push_back(v);
		n = std::max(n, std::max(i, j));
	}
	fclose(fp);

	cholmod_common cc;
	cholmod_start(&cc);
	cholmod_triplet *T = cholmod_allocate_triplet(n, n, I.size(), 1, CHOLMOD_REAL, &cc);
	memcpy(T->i, I.data(), I.size() * sizeof(int));
	memcpy(T->j, J.data(), J.size() * sizeof(int));
	memcpy(T->x, V.data(), V.size() * sizeof(double));
	T->nnz = I.size();
	cholmod_sparse *A = cholmod_triplet_to_sparse(T, T->nnz, &cc);
	cc.supernodal = CHOLMOD_SUPERNODAL;
	cholmod_factor *L = cholmod_analyze(A, &cc);
	cholmod_factorize(A, L, &cc);
	int rc = (cc.status == CHOLMOD_OK ? 0 : 3);
	cholmod_free_factor(&L, &cc);
	cholmod_free_sparse(&A, &cc);
	cholmod_free_triplet(&T, &cc);
	cholmod_finish(&cc);
	return rc;
}

// Wall-clock seconds of one run of argv (with OMP_NUM_THREADS=threads when
// threads is not empty), or -1 when it fails.
static double run_process(const std::vector<std::string> &args, const std::string &threads)
{
	std::vector<char *> argv;
	for (const std::string &a : args) {
		argv.push_back(const_cast<char *>(a.c_str()));
	}
	argv.push_back(NULL);
	double t = omp_get_wtime();
	pid_t pid = fork();
	if (pid == 0) {
		if (!threads.empty()) {
			setenv("OMP_NUM_THREADS", threads.c_str(), 1);
		}
		execv(argv[0], argv.data());
		_exit(127);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	t = omp_get_wtime() - t;
	return (WIFEXITED(st) && WEXITSTATUS(st) == 0) ? t : -1.0;
}

static double fastest(int reps, const std::vector<std::string> &args, const std::string &threads = "")
{
	double best = -1.0;
	for (int r = 0; r < reps; r++) {
		double t = run_process(args, threads);
		if (t < 0) {
			fprintf(stderr, "failed: %s\n", args[0].c_str());
			exit(1);
		}
		best = (best < 0 || t < best ? t : best);
	}
	return best;
}

// The upper triangle of a benchmark matrix as 1-based text triplets.
static void write_triplets(const bench_matrix *m, const std::string &path)
{
	FILE *fp = fopen(path.c_str(), "w");
	if (!fp) {
		fprintf(stderr, "cannot write %s\n", path.c_str());
		exit(1);
	}
	const Pronvek_graph_tp *g = m->graph;
	for (int i = 0; i < g->n; i++) {
		fprintf(fp, "%d %d %.17g\n", i + 1, i + 1, m->diag[i]);
		for (int k = 0; k < g->nnbs[i]; k++) {
			if (g->nbs[i][k] > i) {
				fprintf(fp, "%d %d %.17g\n", i + 1, g->nbs[i][k] + 1, m->offd[i][k]);
			}
		}
	}
	fclose(fp);
}

int main(int argc, char **argv)
{
	if (argc == 3 && !strcmp(argv[1], "--cholmod")) {
		return cholmod_peer(argv[2]);
	}
	int reps = (argc > 1 ? atoi(argv[1]) : 3);
	if (reps < 1) {
		reps = 1;
	}
	char self[4096];
	ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (len <= 0) {
		fprintf(stderr, "cannot find this program\n");
		return 1;
	}
	self[len] = '\0';
	std::string dir = std::string(self) + ".files";
	mkdir(dir.c_str(), 0775);

	const char *only = getenv("ZARN_BENCH_ONLY");
	for (const auto &mx : matrices) {
		if (only && !strstr(mx.name, only)) {
			continue;
		}
		bench_matrix *m = mx.make();
		int n = m->graph->n;
		std::string file = dir + "/" + mx.name + ".txt", out = dir + "/" + mx.name + ".qinv";
		write_triplets(m, file);
		free_matrix(m);

		// zarn sizes its threads by the processor count unless -t says otherwise
		std::string threads = std::to_string(omp_get_max_threads());
		double t_zarn = fastest(reps, {ZARN_BIN, "-s", "-t", threads, "-m", "qinv", file, dir + "/no-constraints", out});
		// CHOLMOD gets the better of BLAS on one thread and on all of them (on a
		// busy machine its many small threaded BLAS calls can be far slower).
		double t_cholmod1 = fastest(reps, {self, "--cholmod", file}, "1");
		double t_cholmodT = fastest(reps, {self, "--cholmod", file}, threads);
		double t_cholmod = std::min(t_cholmod1, t_cholmodT);
		printf("qinv-mode %s n=%d seconds_ratio=%.3f\n", mx.name, n, t_zarn / t_cholmod);
		printf("#  %s zarn -m qinv %.3fs | cholmod read+analyse+factorise %.3fs (BLAS on 1 thread %.3fs, on %s "
		       "%.3fs)\n", mx.name, t_zarn, t_cholmod, t_cholmod1, threads.c_str(), t_cholmodT);
		fflush(stdout);
		if (!getenv("ZARN_BENCH_KEEP")) {
			unlink(file.c_str());
			unlink(out.c_str());
		}
	}
	rmdir(dir.c_str());
	return 0;
}
