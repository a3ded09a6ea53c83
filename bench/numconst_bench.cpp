// Times the joint prior's numerically computed constants on about 4e4 nodes
// (a 200 x 200 lattice): for Z, GENERIC3 (m 3), SLM, MATERN2D and
// BESAGPROPER, built from model files, the mean time of a reused call (the
// cached problem rebuilt in place, theta changed each call) against one
// numeric factorisation of the same matrix by the library, its symbolic
// analysis made beforehand. Prints
//   numconst MODEL n=N ratio=R
// (R = reused call over numeric factorisation, means), followed by a # line
// of raw times. Argument: calls per model (default 10).
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "error-handler.h"
#include "problem-setup.h"
#include "sparse-interface.h"
#include "zarn-extra.h"
#include "zarn-model.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

const int NR = 200, NC = 200, N = NR * NC;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void write_file(const std::string &name, const std::string &text)
{
	FILE *fp = fopen(name.c_str(), "w");
	if (!fp || fwrite(text.data(), 1, text.size(), fp) != text.size() || fclose(fp) != 0) {
		fprintf(stderr, "numconst_bench: cannot write %s\n", name.c_str());
		exit(1);
	}
}

// The lattice neighbours (right and below) of node k.
std::vector<int> forward_neighbours(int k)
{
	int r = k / NC, c = k % NC;
	std::vector<int> out;
	if (c + 1 < NC) out.push_back(k + 1);
	if (r + 1 < NR) out.push_back(k + NC);
	return out;
}

// 0-based triplets on the lattice: diag on the diagonal, off between neighbours.
void write_lattice_matrix(const std::string &name, double diag, double off)
{
	std::string s;
	char line[96];
	for (int k = 0; k < N; k++) {
		snprintf(line, sizeof(line), "%d %d %.17g\n", k, k, diag);
		s += line;
		if (off != 0.0) {
			for (int j : forward_neighbours(k)) {
				snprintf(line, sizeof(line), "%d %d %.17g\n", k, j, off);
				s += line;
			}
		}
	}
	write_file(name, s);
}

void write_lattice_graph(const std::string &name)
{
	std::string s = std::to_string(N) + "\n";
	for (int k = 0; k < N; k++) {
		int r = k / NC, c = k % NC;
		std::vector<int> nb;
		if (r > 0) nb.push_back(k - NC);
		if (c > 0) nb.push_back(k - 1);
		if (c + 1 < NC) nb.push_back(k + 1);
		if (r + 1 < NR) nb.push_back(k + NC);
		s += std::to_string(k) + " " + std::to_string(nb.size());
		for (int j : nb) s += " " + std::to_string(j);
		s += "\n";
	}
	write_file(name, s);
}

// Mean seconds of one numeric factorisation of component 0's precision.
double numeric_factorisation(zarn_tp *mb, int reps)
{
	Pronvek_graph_tp *g = mb->f_graph[0];
	Pronvek_sm_fact_tp sm = {};
	sm.smtp = Pronvek_SMTP_TAUCS;
	if (Pronvek_compute_reordering(&sm, g, NULL) || Pronvek_build_sparse_matrix(&sm, mb->f_Qfunc[0], mb->f_Qfunc_arg[0], g) ||
	    Pronvek_factorise_sparse_matrix(&sm, g)) {
		fprintf(stderr, "numconst_bench: factorisation failed\n");
		exit(1);
	}
	double total = 0.0;
	for (int r = 0; r < reps; r++) {
		// keep the symbolic analysis, build the values again, time the numeric step
		struct supernodal_factor_matrix_st *symb = sm.TAUCS_symb_fact;
		sm.TAUCS_symb_fact = NULL;
		Pronvek_free_fact_sparse_matrix(&sm);
		sm.TAUCS_symb_fact = symb;
		Pronvek_build_sparse_matrix(&sm, mb->f_Qfunc[0], mb->f_Qfunc_arg[0], g);
		auto t0 = std::chrono::steady_clock::now();
		Pronvek_factorise_sparse_matrix(&sm, g);
		total += seconds_since(t0);
	}
	Pronvek_free_fact_sparse_matrix(&sm);
	Pronvek_free_reordering(&sm);
	return total / reps;
}

// Mean seconds of a reused call of component 0's case, theta moved each call.
double reused_call(zarn_tp *mb, int reps)
{
	int nt = mb->ntheta;
	std::vector<double> th(nt, 0.0);
	int count = 0;
	zarn_extra_latent(mb, 0, th.data(), nt, &count, 0);
	double total = 0.0, sink = 0.0;
	for (int r = 0; r < reps; r++) {
		for (int k = 0; k < nt; k++) th[k] = 0.1 * sin(1.0 + r + k);
		count = 0;
		auto t0 = std::chrono::steady_clock::now();
		sink += zarn_extra_latent(mb, 0, th.data(), nt, &count, 0);
		total += seconds_since(t0);
	}
	if (!isfinite(sink)) {
		fprintf(stderr, "numconst_bench: a constant is not finite\n");
		exit(1);
	}
	return total / reps;
}

} // namespace

int main(int argc, char **argv)
{
	int reps = (argc > 1 ? atoi(argv[1]) : 10);
	if (reps < 1) reps = 10;

	char templ[] = "/tmp/numconst-bench-XXXXXX";
	if (!mkdtemp(templ) || chdir(templ) != 0) {
		fprintf(stderr, "numconst_bench: no working directory\n");
		return 1;
	}
	write_file("cov.dat", "0 0\n1 1\n");
	write_lattice_graph("lattice.graph");
	write_lattice_matrix("prec.dat", 4.5, -1.0);
	write_lattice_matrix("eye.dat", 1.0, 0.0);
	write_lattice_matrix("small.dat", 0.1, 0.0);
	write_lattice_matrix("adj.dat", 0.4, 0.1);

	const std::string base = "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 4\nfixed = 1\n"
				 "[u]\ntype = ffield\ncovariates = cov.dat\n";
	const std::string n3 = std::to_string(N - 3);
	struct {
		const char *name;
		std::string keys;
	} models[] = {
		{"Z", "model = z\nz.n = " + n3 + "\nz.m = 3\nz.Amatrix = prec.dat\nz.Bmatrix = eye.dat\n"},
		{"GENERIC3", "model = generic3\ngeneric3.n = " + std::to_string(N) +
				     "\ngeneric3.m = 3\ngeneric3.Cmatrix.0 = prec.dat\ngeneric3.Cmatrix.1 = eye.dat\n"
				     "generic3.Cmatrix.2 = adj.dat\n"},
		{"SLM", "model = slm\nslm.n = " + n3 +
				"\nslm.m = 3\nslm.rho.min = -1\nslm.rho.max = 1\nslm.A1matrix = prec.dat\nslm.A2matrix = "
				"small.dat\nslm.Bmatrix = adj.dat\nslm.Cmatrix = small.dat\n"},
		{"MATERN2D", "model = matern2d\nnrow = " + std::to_string(NR) + "\nncol = " + std::to_string(NC) + "\n"},
		{"BESAGPROPER", "model = besagproper\ngraph = lattice.graph\n"},
	};
	for (auto &m : models) {
		write_file("model.ini", base + m.keys);
		zarn_tp *mb = zarn_build("model.ini", 0, 0);
		double call = reused_call(mb, reps);
		double fact = numeric_factorisation(mb, reps);
		printf("numconst %s n=%d ratio=%.3f\n", m.name, mb->f_graph_orig[0]->n, call / fact);
		printf("# reused call %.6f s, numeric factorisation %.6f s, %d calls\n", call, fact, reps);
		fflush(stdout);
	}
	return 0;
}
