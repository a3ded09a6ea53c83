// The matrix utility modes and the graph mode: partial inverse (QINV), solves
// with the Cholesky factor (QSOLVE), samples with their log-density (QSAMPLE),
// one sample with the reordering (JORV), the reordering alone (QREORDERING),
// and a graph file with its connected components (GRAPH).
//
// Precisions come from triplet or mesh-tool matrix files and become a GMRF
// problem on their pattern; vectors and matrices are mesh-tool matrix files.
// Optional input files count as absent when they cannot be opened. Input that
// breaks a mode's requirements ends the process with a message, status 1.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "dravlon-io.h"
#include "error-handler.h"
#include "graph.h"
#include "openmp.h"
#include "problem-setup.h"
#include "random.h"
#include "reorder-trial.h"
#include "sparse-interface.h"
#include "tabulate-Qfunc.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A fatal error with a formatted message.
[[noreturn]] __attribute__((format(printf, 1, 2))) static void qfail(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int len = vsnprintf(NULL, 0, fmt, ap);
	va_end(ap);
	std::vector<char> msg((size_t) len + 1);
	va_start(ap, fmt);
	vsnprintf(msg.data(), msg.size(), fmt, ap);
	va_end(ap);
	zarn_error_general(msg.data());
}

static int readable(const char *path)
{
	return path && Pronvek_file_exists(path, "rb") == 0;
}

// The fill-reducing reordering for a requested search (G.reorder < 0): the
// library's trial of symbolic factorisations sets Pronvek_reorder.
static void choose_reordering(const char *fn, Pronvek_graph_tp *graph)
{
	if (Pronvek_optimize_reorder(graph, NULL, NULL, NULL) != Pronvek_SUCCESS) {
		qfail("%s: the search for a reordering failed. Exit.", fn);
	}
}

// The tabulated precision of a file and its graph.
static void read_precision(const char *fn, const char *path, Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph)
{
	if (!readable(path)) {
		qfail("%s: cannot open the precision matrix file [%s]. Exit.", fn, path);
	}
	if (Pronvek_tabulate_Qfunc_from_file(tab, graph, path, -1, NULL, NULL, NULL) != Pronvek_SUCCESS) {
		qfail("%s: cannot read the precision matrix file [%s]. Exit.", fn, path);
	}
}

// A matrix file that must exist.
static Pronvek_matrix_tp *read_matrix(const char *fn, const char *path)
{
	Pronvek_matrix_tp *M = (readable(path) ? Pronvek_read_dravlon_file(path, 0, -1) : NULL);
	if (!M) {
		qfail("%s: cannot read the matrix file [%s]. Exit.", fn, path);
	}
	return M;
}

// The values of a matrix in stored order (column-major when dense) and their number.
static double *matrix_values(Pronvek_matrix_tp *M, int *count)
{
	*count = M->elems;
	return (M->i ? M->values : M->A);
}

// The n values of an optional vector file in a new array, or NULL when the file is absent.
static double *read_vector(const char *fn, const char *path, int n, const char *what)
{
	if (!readable(path)) {
		return NULL;
	}
	Pronvek_matrix_tp *M = read_matrix(fn, path);
	int count;
	double *v = matrix_values(M, &count);
	if (count != n || (n > 0 && !v)) {
		qfail("%s: the %s file [%s] holds %d values, but the precision matrix has %d nodes. Exit.", fn, what, path,
		      count, n);
	}
	double *x = Calloc(n > 0 ? n : 1, double);
	memcpy(x, v, (size_t) n * sizeof(double));
	Pronvek_matrix_free(M);
	return x;
}

// Hard constraints from an optional constraint file: nc, then A (nc x n,
// column-major), then e; NULL when absent or nc < 1. Rows are scaled.
static Pronvek_constr_tp *read_constraints(const char *fn, const char *path, Pronvek_graph_tp *graph)
{
	if (!readable(path)) {
		return NULL;
	}
	Pronvek_matrix_tp *M = read_matrix(fn, path);
	int count, n = graph->n;
	double *v = matrix_values(M, &count);
	if (count < 1 || !v) {
		qfail("%s: the constraint file [%s] is empty. Exit.", fn, path);
	}
	double ncd = v[0];
	if (!(ncd < 1.0)) {
		// nc (nc + 1) values must follow; checked in floating point so that no size overflows
		if (!(ncd <= (double) count) || (double) count != 1.0 + (double) (int) ncd * ((double) n + 1.0)) {
			qfail("%s: the constraint file [%s] holds %d values; %g constraints on %d nodes need %.0f. Exit.", fn,
			      path, count, ncd, n, 1.0 + (double) (int) ncd * ((double) n + 1.0));
		}
	}
	Pronvek_constr_tp *constr = NULL;
	int nc = (ncd < 1.0 ? 0 : (int) ncd);
	if (nc > 0) {
		Pronvek_make_empty_constr(&constr);
		constr->nc = nc;
		constr->a_matrix = Calloc((size_t) nc * n, double);
		constr->e_vector = Calloc(nc, double);
		memcpy(constr->a_matrix, v + 1, (size_t) nc * n * sizeof(double));
		memcpy(constr->e_vector, v + 1 + (size_t) nc * n, (size_t) nc * sizeof(double));
		if (Pronvek_prepare_constr(constr, graph, 1) != Pronvek_SUCCESS) {
			qfail("%s: the constraints of [%s] are void. Exit.", fn, path);
		}
	}
	Pronvek_matrix_free(M);
	return constr;
}

// The factorised GMRF problem of a precision file, with optional linear
// term, mean and constraints.
typedef struct {
	Pronvek_tabulate_Qfunc_tp *tab;
	Pronvek_graph_tp *graph;
	Pronvek_constr_tp *constr;
	Pronvek_problem_tp *problem;
} qproblem;

// Step one: the precision, its graph, the reordering and the constraints.
static void qproblem_read(qproblem *q, const char *fn, const char *Qfilename, const char *constrfile)
{
	memset(q, 0, sizeof(*q));
	read_precision(fn, Qfilename, &q->tab, &q->graph);
	if (G.reorder < 0) {
		choose_reordering(fn, q->graph);
	}
	q->constr = read_constraints(fn, constrfile, q->graph);
}

// Step two: the problem with linear term b and mean (n values each, or NULL), factorised.
static void qproblem_factorise(qproblem *q, const char *fn, const char *Qfilename, double *b, double *mean)
{
	if (Pronvek_init_problem(&q->problem, NULL, b, NULL, mean, q->graph, q->tab->Qfunc, q->tab->Qfunc_arg, NULL,
				 q->constr, 0) != Pronvek_SUCCESS || !q->problem) {
		qfail("%s: cannot factorise the precision matrix of [%s]. Exit.", fn, Qfilename);
	}
}

static void qproblem_init(qproblem *q, const char *fn, const char *Qfilename, const char *constrfile)
{
	qproblem_read(q, fn, Qfilename, constrfile);
	qproblem_factorise(q, fn, Qfilename, NULL, NULL);
}

static void qproblem_free(qproblem *q)
{
	Pronvek_free_problem(q->problem);
	Pronvek_free_constr(q->constr);
	Pronvek_free_tabulate_Qfunc(q->tab);
	Pronvek_free_graph(q->graph);
}

// A new dense matrix of nrow x ncol zeros (values allocated also when empty).
static Pronvek_matrix_tp *dense_matrix(int nrow, int ncol)
{
	Pronvek_matrix_tp *M = Calloc(1, Pronvek_matrix_tp);
	size_t len = (size_t) nrow * (size_t) ncol;
	M->nrow = nrow;
	M->ncol = ncol;
	M->elems = (int) len;
	M->A = Calloc(len ? len : 1, double);
	return M;
}

static void write_matrix(const char *fn, Pronvek_matrix_tp *M, const char *path)
{
	if (Pronvek_write_dravlon_file(M, path, 0, -1) != 0) {
		qfail("%s: cannot write the matrix file [%s]. Exit.", fn, path);
	}
}

int zarn_qinv(const char *Qfilename, const char *constrfile, const char *outfile)
{
	qproblem q;
	qproblem_init(&q, "zarn_qinv", Qfilename, constrfile);
	if (Pronvek_Qinv(q.problem, 0) != Pronvek_SUCCESS) {
		qfail("zarn_qinv: the partial inverse of [%s] failed. Exit.", Qfilename);
	}

	Pronvek_graph_tp *g = q.graph;
	int n = g->n;
	// column j's entries (the diagonal, then the neighbours) start at first[j]
	std::vector<long long> first((size_t) n + 1, 0);
	for (int i = 0; i < n; i++) {
		first[i + 1] = first[i] + 1 + g->nnbs[i];
	}
	long long total = first[n];
	if (total > INT_MAX) {
		qfail("zarn_qinv: the partial inverse of [%s] has too many entries for a matrix file. Exit.", Qfilename);
	}

	Pronvek_matrix_tp *M = Calloc(1, Pronvek_matrix_tp);
	M->nrow = M->ncol = n;
	M->elems = (int) total;
	M->i = Calloc(total, int);
	M->j = Calloc(total, int);
	M->values = Calloc(total, double);
	int missing = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : missing)
	for (int j = 0; j < n; j++) {
		long long k = first[j];
		for (int m = -1; m < g->nnbs[j]; m++, k++) {
			int jj = (m < 0 ? j : g->nbs[j][m]);
			double *value = Pronvek_Qinv_get(q.problem, j, jj);
			M->i[k] = j;
			M->j[k] = jj;
			M->values[k] = (value ? *value : 0.0);
			missing += !value;
		}
	}
	for (int j = 0; missing && j < n; j++) {
		for (int m = -1; m < g->nnbs[j]; m++) {
			int jj = (m < 0 ? j : g->nbs[j][m]);
			if (!Pronvek_Qinv_get(q.problem, j, jj)) {
				qfail("zarn_qinv: element (%d, %d) is missing from the partial inverse. Exit.", j, jj);
			}
		}
	}
	write_matrix("zarn_qinv", M, outfile);

	Pronvek_matrix_free(M);
	qproblem_free(&q);
	return 0;
}

int zarn_qsolve(const char *Qfilename, const char *outfile, const char *Bfilename, const char *method)
{
	typedef int solver_tp(double *, Pronvek_sm_fact_tp *, Pronvek_graph_tp *);
	static const struct {
		const char *name;
		solver_tp *solve;
	} methods[] = {
		{"solve", Pronvek_solve_llt_sparse_matrix},
		{"forward", Pronvek_solve_l_sparse_matrix},
		{"backward", Pronvek_solve_lt_sparse_matrix},
	};
	solver_tp *solve = NULL;
	for (const auto &m : methods) {
		if (method && !strcasecmp(method, m.name)) {
			solve = m.solve;
		}
	}
	if (!solve) {
		qfail("zarn_qsolve: unknown method [%s]; use solve, forward or backward. Exit.", method ? method : "(null)");
	}

	qproblem q;
	qproblem_init(&q, "zarn_qsolve", Qfilename, NULL);
	Pronvek_matrix_tp *B = read_matrix("zarn_qsolve", Bfilename);
	int n = q.graph->n;
	if (B->i || !B->A || B->nrow != n) {
		qfail("zarn_qsolve: the right-hand sides [%s] must be a dense matrix of %d rows (it is %s, %d x %d). Exit.",
		      Bfilename, n, B->i ? "sparse" : "dense", B->nrow, B->ncol);
	}

	Pronvek_problem_tp *p = q.problem;
	int ncol = B->ncol, failed = 0, tid = Pronvek_thread_id;
#pragma omp parallel for schedule(static) reduction(+ : failed)
	for (int c = 0; c < ncol; c++) {
		PRONVEK_THREAD_ID_COPY(tid);
		failed += (solve(B->A + (size_t) c * n, &p->sub_sm_fact, p->sub_graph) != Pronvek_SUCCESS);
	}
	if (failed) {
		qfail("zarn_qsolve: %d of the solves failed. Exit.", failed);
	}
	Free(B->iA);			       // written with its double values
	write_matrix("zarn_qsolve", B, outfile);

	Pronvek_matrix_free(B);
	qproblem_free(&q);
	return 0;
}

// The graph of a matrix file's pattern or of a graph file.
static Pronvek_graph_tp *read_any_graph(const char *fn, const char *filename)
{
	Pronvek_graph_tp *graph = NULL;
	if (!readable(filename)) {
		qfail("%s: cannot open the file [%s]. Exit.", fn, filename);
	}
	if (Pronvek_is_dravlon_file(filename, 0, -1) == 0) {
		Pronvek_tabulate_Qfunc_tp *tab = NULL;
		read_precision(fn, filename, &tab, &graph);
		Pronvek_free_tabulate_Qfunc(tab);
	} else if (Pronvek_read_graph(&graph, filename) != Pronvek_SUCCESS || !graph) {
		qfail("%s: cannot read the graph file [%s]. Exit.", fn, filename);
	}
	return graph;
}

int zarn_qreordering(const char *filename)
{
	Pronvek_graph_tp *graph = read_any_graph("zarn_qreordering", filename);
	if (G.reorder < 0) {
		choose_reordering("zarn_qreordering", graph);
	}

	Pronvek_sm_fact_tp sm;
	memset(&sm, 0, sizeof(sm));
	sm.smtp = Pronvek_SMTP_TAUCS;
	if (Pronvek_compute_reordering(&sm, graph, NULL) != Pronvek_SUCCESS) {
		qfail("zarn_qreordering: cannot compute the reordering of [%s]. Exit.", filename);
	}
	printf("%s\n%1d\n", Pronvek_reorder_name(Pronvek_reorder), Pronvek_reorder);
	for (int i = 0; i < graph->n; i++) {
		printf("%1d\n", sm.remap ? sm.remap[i] : i);
	}
	fflush(stdout);

	Pronvek_free_reordering(&sm);
	Pronvek_free_graph(graph);
	return 0;
}

// Installs the generator state of rngfile when it can be read. The state is
// outside input: one of another length than the generator's is refused.
static void restore_rng(const char *rngfile)
{
	FILE *fp = (rngfile ? fopen(rngfile, "rb") : NULL);
	if (!fp) {
		return;
	}
	std::vector<unsigned char> state;
	unsigned char buf[4096];
	size_t got;
	while ((got = fread(buf, 1, sizeof(buf), fp)) > 0) {
		state.insert(state.end(), buf, buf + got);
	}
	fclose(fp);
	if (state.empty()) {
		return;
	}
	size_t len = 0;
	void *current = Pronvek_uniform_getstate(&len);
	Free(current);
	if (state.size() != len) {
		qfail("zarn_qsample: the generator-state file [%s] holds %zu bytes, a state has %zu. Exit.", rngfile,
		      state.size(), len);
	}
	if (Pronvek_uniform_setstate != Pronvek_rng_setstate) {
		Pronvek_uniform_setstate(state.data());
		return;
	}
	// the library's own generator: a state it cannot be in would make it read
	// outside its words or give zeros for ever
	Pronvek_error_handler_tp old = Pronvek_set_error_handler_off();
	int rc = Pronvek_rng_setstate_checked(state.data(), state.size());
	Pronvek_set_error_handler(old);
	if (rc != Pronvek_SUCCESS) {
		qfail("zarn_qsample: the generator-state file [%s] does not hold a state of the generator. Exit.", rngfile);
	}
}

static void save_rng(const char *rngfile)
{
	size_t len = 0;
	void *state = Pronvek_uniform_getstate(&len);
	FILE *fp = (rngfile ? fopen(rngfile, "wb") : NULL);
	if (!fp || fwrite(state, 1, len, fp) != len) {
		qfail("zarn_qsample: cannot write the generator-state file [%s]. Exit.", rngfile ? rngfile : "(null)");
	}
	if (fclose(fp) != 0) {
		qfail("zarn_qsample: cannot write the generator-state file [%s]. Exit.", rngfile);
	}
	Free(state);
}

int zarn_qsample(const char *Qfilename, const char *outfile, const char *nsamples, const char *rngfile,
		 const char *samplefile, const char *bfile, const char *meanfile, const char *constrfile)
{
	restore_rng(rngfile);
	int ns = atoi(nsamples ? nsamples : "0");
	if (ns < 0) {
		qfail("zarn_qsample: the number of samples [%s] is negative. Exit.", nsamples);
	}

	qproblem q;
	qproblem_read(&q, "zarn_qsample", Qfilename, constrfile);
	int n = q.graph->n;
	double *b = read_vector("zarn_qsample", bfile, n, "linear-term");
	double *mean = read_vector("zarn_qsample", meanfile, n, "mean");
	Pronvek_matrix_tp *S = NULL;
	if (readable(samplefile)) {
		S = read_matrix("zarn_qsample", samplefile);
		if (S->i || !S->A || S->nrow != n || S->ncol < ns) {
			qfail("zarn_qsample: the sample file [%s] must be a dense matrix of %d rows and at least %d columns "
			      "(it is %s, %d x %d). Exit.", samplefile, n, ns, S->i ? "sparse" : "dense", S->nrow, S->ncol);
		}
	}

	qproblem_factorise(&q, "zarn_qsample", Qfilename, b, mean);
	Pronvek_problem_tp *p = q.problem;
	Pronvek_matrix_tp *out = dense_matrix(n + 1, ns);
	for (int k = 0; k < ns; k++) {
		int rc;
		if (S) {
			memcpy(p->sample, S->A + (size_t) k * n, (size_t) n * sizeof(double));
			rc = Pronvek_SUCCESS;
		} else {
			rc = Pronvek_sample(p);
		}
		if (rc != Pronvek_SUCCESS || Pronvek_evaluate(p) != Pronvek_SUCCESS) {
			qfail("zarn_qsample: sample %d failed. Exit.", k);
		}
		double *col = out->A + (size_t) k * (n + 1);
		memcpy(col, p->sample, (size_t) n * sizeof(double));
		col[n] = p->sub_logdens;
		zarn_signal_poll();
	}
	write_matrix("zarn_qsample", out, outfile);
	save_rng(rngfile);

	Pronvek_matrix_free(out);
	Pronvek_matrix_free(S);
	Free(b);
	Free(mean);
	qproblem_free(&q);
	return 0;
}

int zarn_jorv(const char *Qfilename)
{
	qproblem q;
	qproblem_init(&q, "zarn_jorv", Qfilename, NULL);
	Pronvek_problem_tp *p = q.problem;
	if (Pronvek_sample(p) != Pronvek_SUCCESS) {
		qfail("zarn_jorv: the sample failed. Exit.");
	}
	int n = q.graph->n;
	for (int i = 0; i < n; i++) {
		printf("%.20g\n", p->sample[i]);
	}
	for (int i = 0; i < n; i++) {
		printf("%1d\n", p->sub_sm_fact.remap ? p->sub_sm_fact.remap[i] : i);
	}
	fflush(stdout);
	qproblem_free(&q);
	return 0;
}

int zarn_read_graph(const char *filename)
{
	Pronvek_graph_tp *graph = NULL;
	if (!readable(filename) || Pronvek_read_graph(&graph, filename) != Pronvek_SUCCESS || !graph) {
		qfail("zarn_read_graph: cannot read the graph file [%s]. Exit.", filename ? filename : "(null)");
	}
	Pronvek_write_graph_2(stdout, graph);
	int *cc = Pronvek_connected_components(graph);
	for (int i = 0; i < graph->n; i++) {
		printf("%d\n", cc[i]);
	}
	fflush(stdout);
	Free(cc);
	Pronvek_free_graph(graph);
	return 0;
}
