// The latent models on user matrix files: GENERIC0 scales one matrix by a
// precision, GENERIC1 shrinks the identity towards the matrix scaled by its
// largest eigenvalue, GENERIC2 adds iid noise to a GENERIC0-type field on 2n
// nodes, and GENERIC3 sums up to ten matrices, each with its own precision,
// under a common precision. The matrices are tabulated once at parse time.
// Also the two parse helpers that the matrix-file and size cases share.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <gsl/gsl_eigen.h>

#include "error-handler.h"
#include "graph-edit.h"
#include "openmp.h"
#include "utils.h"
#include "zarn-maps.h"
#include "zarn-models.h"

// Sets up four matrix-based latent models through the table of steps at the end: priors, then
// sizes, then hyperparameters, then the final node count. The sizes step does most of the work: it
// tabulates the matrix files, builds the graph and installs a precision function with its argument
// record. For the first three models that record, or the tabulated function, is bound to pool
// slots before the hyperparameter step registers them, so slot order and row order must agree.
// GENERIC3 instead collects its slots in the hyperparameter step. The precision functions read
// those slots per thread at every evaluation.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char FN[] = "zarn_parse_ffield";

// ---------------------------------------------------------------------------
// Shared parse helpers

void zarn_models_tabulate(zarn_ffield_tp *ff, Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph,
			  const char *file, int n, double **log_prec_omp, const char *key)
{
	// The handler is off only around the read, so that a bad file comes back as rc and the message
	// can name the key and the file. It is restored before the check, so the error below is raised
	// under the caller's handler.
	Pronvek_error_handler_tp old = Pronvek_set_error_handler_off();
	int rc = Pronvek_tabulate_Qfunc_from_file(tab, graph, file, n, NULL, NULL, log_prec_omp);
	Pronvek_set_error_handler(old);
	// Callers dereference the table and the graph straight away, so a null result counts as a
	// failure even when rc is 0.
	if (rc || !*tab || !*graph) {
		zarn_ffield_error(ff, "%s: cannot read the matrix file [%s] (error %d)", key, file, rc);
	}
}

int zarn_models_required_N(zarn_ffield_tp *ff)
{
	const char *text = zarn_get_string(ff->ini, ff->secname, "N", NULL);
	if (!text) {
		zarn_error_missing_required_field(FN, ff->secname, "N");
	}
	int n = 0;
	// Text that does not parse and counts below 1 get the same error: N = 0 parses, but fails on n
	// < 1.
	if (zarn_sread_ints(&n, 1, text) || n < 1) {
		zarn_error_field_is_void(FN, ff->secname, "N", text);
	}
	return n;
}

// Sets f_n and f_N to the same N, for models with one node per element. It builds no graph and
// sets no precision function.
int zarn_models_sizes_N(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	mb->f_n[k] = mb->f_N[k] = zarn_models_required_N(ff);
	if (mb->verbose) {
		printf("\t\tn=[%1d]\n", mb->f_n[k]);
	}
	return mb->f_n[k];
}

// ---------------------------------------------------------------------------
// Precision functions

static double tau_of(double **log_prec)
{
	return exp(log_prec[Pronvek_thread_id][0]);
}

// Entry (i, j) of a tabulated matrix. Tables made with a null log_prec_omp carry no precision, so
// the callers below multiply it in themselves.
static double Cm(Pronvek_tabulate_Qfunc_tp *tab, int i, int j)
{
	return tab->Qfunc(i, j, tab->Qfunc_arg);
}

// Entry of tau (I - beta C / max_eigenvalue). An eigenvalue v of C becomes tau (1 - beta v /
// max_eigenvalue), which stays positive for beta in (0, 1). With tau = 1, beta = 0.5 and a largest
// eigenvalue of 4, a diagonal entry 2 gives 1 - 0.125 * 2 = 0.75 and an off-diagonal entry 1 gives
// -0.125.
double Qfunc_generic1(int i, int j, void *arg)
{
	zarn_generic1_arg_tp *a = (zarn_generic1_arg_tp *) arg;
	double tau = tau_of(a->log_prec);
	double beta = map_probability(a->beta[Pronvek_thread_id][0], ZARN_MAP_FORWARD, NULL);
	return tau * ((i == j ? 1.0 : 0.0) - beta / a->max_eigenvalue * Cm(a->tab, i, j));
}

// Joint precision of x = u + noise in nodes 0 to n - 1 and u in nodes n to 2n - 1, where u has
// precision tau C and the noise has precision q. The quadratic form is q times the sum of (x_i -
// u_i)^2 plus tau u'Cu, hence q on both diagonals and -q between x_i and u_i.
double Qfunc_generic2(int i, int j, void *arg)
{
	zarn_generic2_arg_tp *a = (zarn_generic2_arg_tp *) arg;
	int n = a->n;
	double tau = tau_of(a->log_prec);
	double h2 = map_probability(a->h2_intern[Pronvek_thread_id][0], ZARN_MAP_FORWARD, NULL);
	// Solves h2 = q / (tau + q) for q: tau = 2 and h2 = 0.75 give q = 6, and 6 / 8 = 0.75.
	double q = tau * h2 / (1.0 - h2);

	if (i == j) {
		return (i < n ? q : tau * Cm(a->tab, i - n, i - n) + q);
	}
	// Holds for graph edges only: the one edge of a node below n is to its partner n + i, so the
	// pair is not checked here. Asking for a pair that is no edge, such as (0, 1), would also
	// return -q.
	if (i < n || j < n) {
		return -q;
	}
	return tau * Cm(a->tab, i - n, j - n);
}

double Qfunc_generic3(int i, int j, void *arg)
{
	zarn_generic3_arg_tp *a = (zarn_generic3_arg_tp *) arg;
	double value = 0.0;
	for (int k = 0; k < a->m; k++) {
		// The model's graph is the union of all the matrix graphs, so an edge may be absent from
		// matrix k. Such a matrix adds nothing, and its table is not asked for the pair.
		if (i == j || Pronvek_is_neighb(i, j, a->g[k])) {
			value += exp(a->log_prec[k][Pronvek_thread_id][0]) * Cm(a->tab[k], i, j);
		}
	}
	// The last slot is the common precision, whatever m is. Entries 1 and 2 with precisions 3 and
	// 0.5 and a common precision of 2 give (3 + 1) * 2 = 8.
	return value * exp(a->log_prec[GENERIC3_MAXTHETA - 1][Pronvek_thread_id][0]);
}

// ---------------------------------------------------------------------------
// Parse steps

static const zarn_ffield_theta_tp generic0_theta = {"INITIAL", NAN, "Log precision for %s", "Precision for %s",
						    map_precision, NULL, "\t\tinitialise log_precision[%g]\n"};
// Row j describes pool slot j as bound in generic1_sizes and prior j as read in two_priors;
// reorder all three together.
static const zarn_ffield_theta_tp generic1_theta[2] = {
	{"INITIAL0", NAN, "Log precision for %s", "Precision for %s", map_precision, NULL,
	 "\t\tinitialise log_precision[%g]\n"},
	{"INITIAL1", 0.0, "Beta_intern for %s", "Beta for %s", map_probability, NULL, "\t\tinitialise beta_intern[%g]\n"},
};
static const zarn_ffield_theta_tp generic2_theta[2] = {
	{"INITIAL0", NAN, "Log precision-cmatrix for %s", "Precision-cmatrix for %s", map_precision, NULL,
	 "\t\tinitialise log_precision[%g]\n"},
	{"INITIAL1", 0.0, "h2-intern for %s", "h2 for %s", map_probability, NULL, "\t\tinitialise h2-intern[%g]\n"},
};

// CMATRIX, required.
static const char *cmatrix_key(zarn_ffield_tp *ff)
{
	const char *file = zarn_get_string(ff->ini, ff->secname, "CMATRIX", NULL);
	zarn_context_key("CMATRIX", file);
	if (!file) {
		zarn_error_missing_required_field(FN, ff->secname, "Cmatrix");
	}
	if (ff->mb->verbose) {
		printf("\t\tread Cmatrix from file=[%s]\n", file);
	}
	return file;
}

// Prints at most the first 20 diagonal entries. fmt must take two ints and a double, in that
// order.
static void print_diagonal(zarn_ffield_tp *ff, const char *fmt, Pronvek_tabulate_Qfunc_tp *tab, int n)
{
	if (ff->mb->verbose) {
		for (int i = 0; i < n && i < 20; i++) {
			printf(fmt, i, i, Cm(tab, i, i));
		}
	}
}

static void two_priors(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	// The second hyperparameter is beta for GENERIC1 and h2 for GENERIC2, and only its default
	// prior differs.
	const char *prior1 = (mb->f_id[k] == F_GENERIC1 ? "GAUSSIAN" : "LOGGAMMA");
	zarn_read_prior0(mb, ff->ini, ff->sec, &mb->f_prior[k][0], "LOGGAMMA");
	zarn_read_prior1(mb, ff->ini, ff->sec, &mb->f_prior[k][1], prior1);
}

static void generic3_priors(zarn_ffield_tp *ff)
{
	// Reads a prior for every slot, including those of matrices beyond m, which generic3_hyper
	// later fixes.
	for (int j = 0; j < GENERIC3_MAXTHETA; j++) {
		zarn_read_priorN(ff->mb, ff->ini, ff->sec, &ff->mb->f_prior[ff->k][j], "LOGGAMMA", j);
	}
}

// GENERIC0

static void generic0_sizes(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	const char *file = cmatrix_key(ff);
	Pronvek_tabulate_Qfunc_tp *tab = NULL;
	// Passing pool slot 0 makes the table apply the precision itself, so its own function and
	// argument serve as the model's without a wrapper. The size -1 leaves n to the file, and it is
	// read back from the graph below.
	zarn_models_tabulate(ff, &tab, &mb->f_graph[k], file, -1, ff->pool[0], "Cmatrix");
	mb->f_Qfunc[k] = tab->Qfunc;
	mb->f_Qfunc_arg[k] = tab->Qfunc_arg;
	mb->f_n[k] = mb->f_N[k] = mb->f_graph[k]->n;
	mb->f_rankdef[k] = 0.0;
	print_diagonal(ff, "\t\t\tQ(%1d,%1d) = %g\n", tab, mb->f_n[k]);
}

static void generic0_hyper(zarn_ffield_tp *ff)
{
	zarn_ffield_theta(ff, 0, &generic0_theta);
}

static void generic_precision(zarn_ffield_tp *ff)
{
	// GENERIC2 is left out because its f_N is 2n while f_n is n; copying f_n would drop the second
	// half of its nodes.
	if (ff->mb->f_id[ff->k] != F_GENERIC2) {
		ff->mb->f_N[ff->k] = ff->mb->f_n[ff->k];
	}
}

// GENERIC1

static void generic1_sizes(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	zarn_generic1_arg_tp *a = Calloc(1, zarn_generic1_arg_tp);
	const char *file = cmatrix_key(ff);
	zarn_models_tabulate(ff, &a->tab, &mb->f_graph[k], file, -1, NULL, "Cmatrix");
	Pronvek_graph_tp *g = mb->f_graph[k];
	int n = a->n = g->n;
	a->log_prec = ff->pool[0];
	a->beta = ff->pool[1];

	// A dense n by n copy for the eigenvalue solver. It starts at zero, so pairs that are not
	// neighbours need no write.
	gsl_matrix *C = gsl_matrix_calloc(n, n);
	for (int i = 0; i < n; i++) {
		gsl_matrix_set(C, i, i, Cm(a->tab, i, i));
		for (int jj = 0; jj < g->nnbs[i]; jj++) {
			int j = g->nbs[i][jj];
			// Each edge is listed under both of its nodes; taking it from the lower one evaluates
			// it once and fills both halves.
			if (j > i) {
				double c = Cm(a->tab, i, j);
				gsl_matrix_set(C, i, j, c);
				gsl_matrix_set(C, j, i, c);
			}
		}
	}
	gsl_vector *ev = gsl_vector_alloc(n);
	gsl_eigen_symm_workspace *w = gsl_eigen_symm_alloc(n);
	// Overwrites C and returns the eigenvalues in no particular order, which is why the extremes
	// are searched for below.
	gsl_eigen_symm(C, ev, w);
	a->eigenvalues = Calloc(n, double);
	for (int i = 0; i < n; i++) {
		a->eigenvalues[i] = gsl_vector_get(ev, i);
	}
	a->max_eigenvalue = gsl_vector_max(ev);
	a->min_eigenvalue = gsl_vector_min(ev);
	gsl_eigen_symm_free(w);
	gsl_vector_free(ev);
	gsl_matrix_free(C);

	// Qfunc_generic1 divides by this value. Written as a negated comparison, the test also stops
	// on NaN.
	if (!(a->max_eigenvalue > 0.0)) {
		zarn_ffield_error(ff, "model[%s]: the largest eigenvalue of Cmatrix [%s] is %.12g, but it must be positive",
				  ff->model, file, a->max_eigenvalue);
	}
	if (mb->verbose) {
		printf("\t\tMaxmimum eigenvalue = %.12g\n", a->max_eigenvalue);
		printf("\t\tMinimum  eigenvalue = %.12g\n", a->min_eigenvalue);
	}

	// The record stays reachable through the _orig entries after grouping
	// and replication: the joint prior reads its eigenvalues.
	mb->f_Qfunc[k] = mb->f_Qfunc_orig[k] = Qfunc_generic1;
	mb->f_Qfunc_arg[k] = mb->f_Qfunc_arg_orig[k] = a;
	// A copy, because g is f_graph itself, which grouping and replication may replace.
	Pronvek_copy_graph(&mb->f_graph_orig[k], g);
	mb->f_n[k] = mb->f_N[k] = n;
	mb->f_rankdef[k] = 0.0;
	print_diagonal(ff, "\t\t\tC(%1d,%1d) = %g\n", a->tab, n);
}

static void generic1_hyper(zarn_ffield_tp *ff)
{
	for (int j = 0; j < 2; j++) {
		zarn_ffield_theta(ff, j, &generic1_theta[j]);
	}
}

// GENERIC2

static void generic2_sizes(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	zarn_generic2_arg_tp *a = Calloc(1, zarn_generic2_arg_tp);
	const char *file = cmatrix_key(ff);
	Pronvek_graph_tp *g = NULL;
	zarn_models_tabulate(ff, &a->tab, &g, file, -1, NULL, "Cmatrix");
	int n = a->n = g->n;
	a->N = 2 * n;
	a->log_prec = ff->pool[0];
	a->h2_intern = ff->pool[1];

	Pronvek_ged_tp *ged = NULL;
	Pronvek_ged_init(&ged, NULL);
	// Ties each x_i to u_i, then puts the matrix graph on the upper nodes. For n = 3 the ties are
	// 0-3, 1-4 and 2-5, and a matrix edge 0-1 becomes 3-4.
	for (int i = 0; i < n; i++) {
		Pronvek_ged_add(ged, i, n + i);
	}
	Pronvek_ged_insert_graph(ged, g, n);
	Pronvek_free_graph(g);
	Pronvek_ged_build(&mb->f_graph[k], ged);
	Pronvek_ged_free(ged);

	mb->f_Qfunc[k] = Qfunc_generic2;
	mb->f_Qfunc_arg[k] = a;
	mb->f_n[k] = n;
	mb->f_N[k] = 2 * n;
	mb->f_rankdef[k] = 0.0;
	print_diagonal(ff, "\t\t\tC(%1d,%1d) = %g\n", a->tab, n);
}

static void generic2_hyper(zarn_ffield_tp *ff)
{
	for (int j = 0; j < 2; j++) {
		zarn_ffield_theta(ff, j, &generic2_theta[j]);
	}
}

// GENERIC3

static void generic3_sizes(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	// The default -1 makes a missing key fail the range checks below.
	int n = zarn_get_int(ff->ini, ff->secname, "generic3.n", -1);
	int m = zarn_get_int(ff->ini, ff->secname, "generic3.m", -1);
	if (mb->verbose) {
		printf("\t\tread generic3.n[%1d]\n", n);
		printf("\t\tread generic3.m[%1d]\n", m);
	}
	if (n < 1) {
		zarn_ffield_error(ff, "generic3.n = %d, but it must be at least 1", n);
	}
	// One slot of GENERIC3_MAXTHETA is kept for the common precision, so m must stay below it.
	if (m < 1 || m >= GENERIC3_MAXTHETA) {
		zarn_ffield_error(ff, "generic3.m = %d, but it must be from 1 to %d", m, GENERIC3_MAXTHETA - 1);
	}

	// The working record and the joint prior's, read from the same files.
	zarn_generic3_arg_tp *generic3_pair[2];
	for (int r = 0; r < 2; r++) {
		zarn_generic3_arg_tp *a = generic3_pair[r] = Calloc(1, zarn_generic3_arg_tp);
		a->n = n;
		a->m = m;
		a->g = Calloc(m, Pronvek_graph_tp *);
		a->tab = Calloc(m, Pronvek_tabulate_Qfunc_tp *);
	}
	for (int j = 0; j < m; j++) {
		char key[64];
		snprintf(key, sizeof(key), "generic3.Cmatrix.%1d", j);
		const char *file = zarn_get_string(ff->ini, ff->secname, key, NULL);
		if (!file) {
			zarn_error_missing_required_field(FN, ff->secname, key);
		}
		if (mb->verbose) {
			printf("\t\tread Cmatrix[[%1d]] from file=[%s]\n", j, file);
		}
		// Each file is tabulated twice, so the two records have separate tables and graphs. Here n
		// is given, since all the matrices must have the same size.
		for (int r = 0; r < 2; r++) {
			zarn_models_tabulate(ff, &generic3_pair[r]->tab[j], &generic3_pair[r]->g[j], file, n, NULL, key);
		}
	}
	for (int r = 0; r < 2; r++) {
		Pronvek_union_graph(&generic3_pair[r]->graph, generic3_pair[r]->g, m);
	}

	// Grouping and replication free f_graph: it gets a copy.
	Pronvek_copy_graph(&mb->f_graph[k], generic3_pair[0]->graph);
	// Not a copy: f_graph_orig and the second record point to the same graph.
	mb->f_graph_orig[k] = generic3_pair[1]->graph;
	mb->f_Qfunc[k] = mb->f_Qfunc_orig[k] = Qfunc_generic3;
	mb->f_Qfunc_arg[k] = generic3_pair[0];
	mb->f_Qfunc_arg_orig[k] = generic3_pair[1];
	mb->f_n[k] = mb->f_N[k] = n;
	mb->f_rankdef[k] = 0.0;
}

static void generic3_hyper(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	// This is the working record, so generic3_sizes must have run. The record in f_Qfunc_arg_orig
	// gets no slots in this step.
	zarn_generic3_arg_tp *a = (zarn_generic3_arg_tp *) mb->f_Qfunc_arg[k];

	a->log_prec = Calloc(GENERIC3_MAXTHETA, double **);
	for (int j = 0; j < GENERIC3_MAXTHETA; j++) {
		// Precisions of matrices that are not there never move.
		if (j >= a->m && j < GENERIC3_MAXTHETA - 1) {
			// Must be set before zarn_ffield_theta registers the slot below.
			mb->f_fixed[k][j] = 1;
		}
		char tag[80], utag[80], line[80];
		if (j < GENERIC3_MAXTHETA - 1) {
			// The doubled percent sign leaves a %s in the tag to be filled in later. Tags count
			// matrices from 1 and file keys from 0: j = 0 gives "Log precision for Cmatrix[[1]]
			// for %s".
			snprintf(tag, sizeof(tag), "Log precision for Cmatrix[[%1d]] for %%s", j + 1);
			snprintf(utag, sizeof(utag), "Precision for Cmatrix[[%1d]] for %%s", j + 1);
		} else {
			snprintf(tag, sizeof(tag), "Log common precision for %%s");
			snprintf(utag, sizeof(utag), "Common precision for %%s");
		}
		snprintf(line, sizeof(line), "\t\tinitialise log_precision[%1d] = %%g\n", j);
		char key[32];
		snprintf(key, sizeof(key), "INITIAL%1d", j);
		zarn_ffield_theta_tp h = {key, NAN, tag, utag, map_precision, NULL, line};
		// Set for this call only and cleared after it, so that the indexed format does not carry
		// over to other hyperparameters.
		ff->fixed_line = "\t\tfixed[%1d] = %1d\n";
		a->log_prec[j] = zarn_ffield_theta(ff, j, &h);
		ff->fixed_line = NULL;
	}
}

// Columns are id, priors, sizes, hyperparameters and precision. GENERIC0 has no prior step of its
// own here.
static const zarn_ffield_cases_tp cases[] = {
	{F_GENERIC0, NULL, generic0_sizes, generic0_hyper, generic_precision},
	{F_GENERIC1, two_priors, generic1_sizes, generic1_hyper, generic_precision},
	{F_GENERIC2, two_priors, generic2_sizes, generic2_hyper, generic_precision},
	{F_GENERIC3, generic3_priors, generic3_sizes, generic3_hyper, generic_precision},
};

const zarn_ffield_cases_tp *zarn_ffield_cases_generic(int id)
{
	return zarn_models_find_cases(cases, id);
}
