// The areal latent models on the graph of a graph file: the intrinsic Besag
// model, its two-block form, two proper variants, and the convolution models
// BYM and BYM2 and the lattice model RW2DIID that expose the sum of an iid and
// a structured part on nodes 0 .. n-1 and the structured part on n .. 2n-1.
// Also the scaling of a Besag graph to a geometric-mean marginal variance of 1.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "error-handler.h"
#include "graph-edit.h"
#include "openmp.h"
#include "rw.h"
#include "scale-variance.h"
#include "utils.h"
#include "zarn-ffield.h"
#include "zarn-maps.h"

// Builds areal and lattice models by pairing a precision function with a graph whose edges are the
// pairs that function expects. For the graph-file models, graph_sizes reads the file and sets the
// lengths; the precision step then fills an argument record, scales it if asked and replaces the
// graph where the model has two blocks. Scaling computes constrained marginal variances of the
// unit-precision matrix and keeps their geometric mean as a factor. The precision functions read
// hyperparameters from per-thread slots at each call, and the two-block ones decide by comparing
// the indices with n.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char FN[] = "zarn_parse_ffield";

// ---------------------------------------------------------------------------
// Precision functions

static double tau_of(double **log_prec)
{
	// Missing slots mean precision 1. The scaling and the structured part of BYM2 depend on this,
	// as their records leave log_prec NULL.
	return (log_prec ? exp(log_prec[Pronvek_thread_id][0]) : 1.0);
}

double Qfunc_besag(int i, int j, void *arg)
{
	zarn_besag_arg_tp *a = (zarn_besag_arg_tp *) arg;
	double ts = tau_of(a->log_prec) * (a->prec_scale ? *a->prec_scale : 1.0);
	// With ts = 2 a node of 3 neighbours has 6 on the diagonal and -2 towards each neighbour. Each
	// row sums to zero, so constants are not penalised.
	return (i == j ? ts * a->graph->nnbs[i] : -ts);
}

// The quadratic form is x'Rx / a^2 plus P times the sum of (x_i / a - a y_i)^2, with x the first
// block and y the second. A large P therefore ties them as x = a u and y = u / a for one Besag
// field u.
double Qfunc_besag2(int i, int j, void *arg)
{
	zarn_besag2_arg_tp *a = (zarn_besag2_arg_tp *) arg;
	int n = a->graph->n;
	double P = a->precision;
	double aa = (a->log_a ? exp(a->log_a[Pronvek_thread_id][0]) : 1.0);

	if (i < n && j < n) {
		double ts = tau_of(a->log_prec) * (a->prec_scale ? *a->prec_scale : 1.0);
		return (i == j ? (ts * a->graph->nnbs[i] + P) : -ts) / (aa * aa);
	}
	if (i >= n && j >= n) {
		// No edge joins two nodes of the second block, so this is reached for i == j only. With a
		// = 2 it is 4 P, while the first block is divided by 4.
		return aa * aa * P;
	}
	return -P;
}

double Qfunc_besagproper(int i, int j, void *arg)
{
	zarn_besagproper_arg_tp *a = (zarn_besagproper_arg_tp *) arg;
	double tau = tau_of(a->log_prec);
	// The exponential is positive, so the diagonal exceeds the sum of the off-diagonals and the
	// matrix is positive definite. With tau = 2, a diagonal term of 1 and 3 neighbours the entries
	// are 8 and -2.
	return (i == j ? tau * (exp(a->log_diag[Pronvek_thread_id][0]) + a->graph->nnbs[i]) : -tau);
}

double Qfunc_besagproper2(int i, int j, void *arg)
{
	zarn_besagproper2_arg_tp *a = (zarn_besagproper2_arg_tp *) arg;
	double tau = tau_of(a->log_prec);
	double lambda = map_probability(a->logit_lambda[Pronvek_thread_id][0], ZARN_MAP_FORWARD, NULL);
	// Mixes the identity and the Besag matrix: lambda near 0 gives independent nodes, near 1 the
	// intrinsic model. With lambda = 0.5, tau = 1 and 3 neighbours the entries are 0.5 + 1.5 = 2
	// and -0.5.
	return (i == j ? tau * ((1.0 - lambda) + lambda * a->graph->nnbs[i]) : -lambda * tau);
}

// With z the sum on the first block and u the structured part on the second, the form is tau_v
// times the sum of (z_i - u_i)^2 plus the Besag form of u. Expanding the square gives tau_v on
// both diagonals and -tau_v between i and n + i.
double Qfunc_bym(int i, int j, void *arg)
{
	zarn_bym_arg_tp *a = (zarn_bym_arg_tp *) arg;
	int n = a->n;
	double tau_v = tau_of(a->log_prec_iid);

	if (i < n && j < n) {
		return tau_v;
	}
	if (i >= n && j >= n) {
		return Qfunc_besag(i - n, j - n, a->besag_arg) + (i == j ? tau_v : 0.0);
	}
	return -tau_v;
}

// The shared form of BYM2 and RW2DIID with R(i - n, j - n) the structured
// precision at precision 1.
static double mixed(int i, int j, int n, double **log_prec, double **logit_phi, Pronvek_Qfunc_tp *R, void *R_arg)
{
	// Comes from x = (sqrt(phi) u + sqrt(1 - phi) v) / sqrt(tau) with v iid and u the structured
	// part: the square (sqrt(tau) x - sqrt(phi) u)^2 / (1 - phi) plus the form of u. tau scales
	// the sum alone, so R must be at precision 1.
	double tau = tau_of(log_prec);
	double phi = map_probability(logit_phi[Pronvek_thread_id][0], ZARN_MAP_FORWARD, NULL);

	if (i < n && j < n) {
		return tau / (1.0 - phi);
	}
	if (i >= n && j >= n) {
		return R(i - n, j - n, R_arg) + (i == j ? phi / (1.0 - phi) : 0.0);
	}
	// With tau = 4 and phi = 0.5 this is -sqrt(2) / 0.5 = -2.83, next to 8 on the first diagonal
	// and 1 added to the second. phi must stay below 1.
	return -sqrt(tau * phi) / (1.0 - phi);
}

double Qfunc_bym2(int i, int j, void *arg)
{
	zarn_bym2_arg_tp *a = (zarn_bym2_arg_tp *) arg;
	// besag_arg must keep log_prec NULL; otherwise a precision would enter the structured part as
	// well.
	return mixed(i, j, a->n, a->log_prec, a->logit_phi, Qfunc_besag, a->besag_arg);
}

double Qfunc_rw2diid(int i, int j, void *arg)
{
	zarn_rw2diid_arg_tp *a = (zarn_rw2diid_arg_tp *) arg;
	return mixed(i, j, a->n, a->log_prec, a->logit_phi, Pronvek_rw2d, a->rw2ddef);
}

// ---------------------------------------------------------------------------
// Graphs

int zarn_make_besag2_graph(Pronvek_graph_tp **out, Pronvek_graph_tp *g)
{
	Pronvek_ged_tp *ged = NULL;
	Pronvek_ged_init(&ged, g);
	for (int i = 0; i < g->n; i++) {
		// Keeps the edges of g among the first n nodes and ties each to its copy n + i, the only
		// cross pairs Qfunc_besag2 provides for.
		Pronvek_ged_add(ged, i, g->n + i);
	}
	Pronvek_ged_build(out, ged);
	Pronvek_ged_free(ged);
	return 0;
}

int zarn_make_bym_graph(Pronvek_graph_tp **out, Pronvek_graph_tp *g)
{
	Pronvek_ged_tp *ged = NULL;
	int n = g->n;
	Pronvek_ged_init(&ged, NULL);
	// Self-pairs create n nodes without edges among them, so that the appended g lands on n ..
	// 2n-1. With n = 3, node 1 of g becomes node 4 and is then joined to node 1.
	for (int i = 0; i < n; i++) {
		Pronvek_ged_add(ged, i, i);
	}
	Pronvek_ged_append_graph(ged, g);
	for (int i = 0; i < n; i++) {
		Pronvek_ged_add(ged, i, n + i);
	}
	Pronvek_ged_build(out, ged);
	Pronvek_ged_free(ged);
	return 0;
}

int zarn_make_rw2diid_graph(Pronvek_graph_tp **out, Pronvek_rw2ddef_tp *def)
{
	Pronvek_graph_tp *g = NULL;
	Pronvek_make_rw2d_graph(&g, def);
	zarn_make_bym_graph(out, g);
	// The lattice graph is only a template; the two-block graph is built separately from it.
	Pronvek_free_graph(g);
	return 0;
}

// ---------------------------------------------------------------------------
// Scaling

// The constrained variances of the plain Besag matrix on g with one
// sum-to-zero constraint per block of cc (K blocks), into var, through a
// diagonal addition raised tenfold while the matrix is not positive definite.
// Returns 0, or the code of a failed set-up (reported).
static int besag_variances_regularised(double *var, Pronvek_graph_tp *g, zarn_besag_arg_tp *work, const int *cc,
				       int K)
{
	int n = g->n;
	Pronvek_constr_tp *constr = NULL;
	Pronvek_make_empty_constr(&constr);
	constr->nc = K;
	// The cast makes the product n * K in size_t, where an int could overflow.
	constr->a_matrix = Calloc((size_t) n * K, double);
	// Stays zero, which makes each constraint a sum equal to zero.
	constr->e_vector = Calloc(K, double);
	for (int i = 0; i < n; i++) {
		// Stored by column with K rows: for K = 2, node 3 in block 1 sets entry 1 + 3 * 2 = 7.
		constr->a_matrix[cc[i] + (size_t) i * K] = 1.0;
	}
	Pronvek_prepare_constr(constr, g, 1);

	double *c = Calloc(n, double);
	double d = Pronvek_eps(0.75);
	Pronvek_problem_tp *problem = NULL;
	int status = 0, ok = 0;
	// A matrix that is not positive definite is an expected outcome here, to be answered by a
	// larger d and not by the error handler.
	Pronvek_error_handler_tp old = Pronvek_set_error_handler_off();
	for (int attempt = 0; attempt < 99; attempt++) {
		for (int i = 0; i < n; i++) {
			c[i] = d;
		}
		status = Pronvek_init_problem(&problem, NULL, NULL, c, NULL, g, Qfunc_besag, work, NULL, constr, 0);
		if (status == 0) {
			ok = 1;
			break;
		}
		// Only code 2 is cured by a larger diagonal; other failures end the loop at once.
		if (status != 2) {
			break;
		}
		d *= 10.0;
	}
	// Put back on every way out of the loop, before a remaining failure is reported.
	Pronvek_set_error_handler(old);
	if (!ok && status == 2) {
		Pronvek_FIXME("This should not happen. Contact developers...");
		zarn_error_general("This should not happen. Contact developers...");
	}

	if (ok) {
		// Filled only after a successful set-up; on failure var is left as it was and the caller
		// must not use it.
		Pronvek_Qinv(problem, 2);
		for (int i = 0; i < n; i++) {
			var[i] = *Pronvek_Qinv_get(problem, i, i);
		}
	} else {
		Pronvek_ERROR(status);
	}

	Pronvek_free_problem(problem);
	Pronvek_free_constr(constr);
	Free(c);
	return (ok ? 0 : status);
}

// Scales by the geometric mean of the variances, so that multiplying the precision by it brings
// that mean to 1. Returns 0 on success; on failure arg->prec_scale is left alone.
int zarn_besag_scale(zarn_besag_arg_tp *arg, int adjust_for_con_comp)
{
	Pronvek_graph_tp *g = NULL;
	Pronvek_copy_graph(&g, arg->graph);
	int n = g->n;
	// No precision and no scale: an earlier prec_scale in arg cannot enter the new one.
	zarn_besag_arg_tp work = {g, NULL, NULL};

	int *cc = Pronvek_connected_components(g);
	int ncomp = 0;
	for (int i = 0; i < n; i++) {
		// Labels count from 0, so the largest label plus one is the number of components.
		ncomp = (cc[i] + 1 > ncomp ? cc[i] + 1 : ncomp);
	}
	if (!adjust_for_con_comp) {
		for (int i = 0; i < n; i++) {
			// One label for all nodes means a single sum-to-zero constraint over the whole graph.
			cc[i] = 0;
		}
	}
	int K = (adjust_for_con_comp ? ncomp : 1);
	std::vector<int> size(K, 0);
	for (int i = 0; i < n; i++) {
		size[cc[i]]++;
	}
	for (int c = 0; c < K; c++) {
		// A lone node under its own sum-to-zero constraint has variance 0, whose log is not finite
		// and would spoil the mean.
		if (size[c] < 2) {
			zarn_error_general_fmt("One of the %1d connected components in the graph for the Besag model, has only 1 "
					       "element; fail to apply scale.model=TRUE", K);
		}
	}

	// When every connected component has its own constraint, the null space
	// of the matrix (the constants of each component) is fixed by the
	// constraints and the variances are computed exactly. A single constraint
	// on several components leaves them to the diagonal addition alone.
	std::vector<double> var(n), ones(n, 1.0);
	// Starts non-zero so that the regularised way runs both when the exact one does not apply and
	// when it fails. A connected graph has ncomp = 1 and takes the exact way with either setting
	// of the adjustment.
	int status = 1;
	if (K == ncomp) {
		Pronvek_intrinsic_tp model = {1, K, cc, ones.data(), ones.data()};
		status = Pronvek_intrinsic_variances(var.data(), g, Qfunc_besag, &work, &model);
	}
	if (status != 0) {
		status = besag_variances_regularised(var.data(), g, &work, cc, K);
	}
	if (status == 0) {
		double sum = 0.0;
		for (int i = 0; i < n; i++) {
			sum += log(var[i]);
		}
		// Replaces the factor of an earlier call. Variances 2 and 8 give exp((log 2 + log 8) / 2)
		// = 4; scaled they are 0.5 and 2, with geometric mean 1.
		Free(arg->prec_scale);
		arg->prec_scale = Calloc(1, double);
		*arg->prec_scale = exp(sum / n);
	}

	Pronvek_free_graph(g);
	Free(cc);
	return status;
}

// ---------------------------------------------------------------------------
// Parse steps

static const zarn_ffield_theta_tp besag_theta = {"INITIAL", NAN, "Log precision for %s", "Precision for %s",
						 map_precision, NULL, "\t\tinitialise log_precision[%g]\n"};
static const zarn_ffield_theta_tp log_precision0 = {"INITIAL0", NAN, "Log precision for %s", "Precision for %s",
						    map_precision, NULL, "\t\tinitialise log_precision[%g]\n"};

// The second hyperparameter and its default prior of each model of two.
typedef struct {
	int id;
	const char *prior0;
	const char *prior1;
	zarn_ffield_theta_tp theta[2];
} two_tp;

// Entry j of theta describes pool slot j, and the precision steps must use the same order: for BYM
// slot 0 is the iid precision and slot 1 the spatial one.
static const two_tp twos[] = {
	{F_BESAG2, "LOGGAMMA", "NORMAL-a",
	 {log_precision0,
	  {"INITIAL1", 0.0, "a_intern for %s", "a for %s", map_exp, NULL, "\t\tinitialise a_intern[%g]\n"}}},
	{F_BESAGPROPER, "LOGGAMMA", "LOGGAMMA",
	 {log_precision0,
	  {"INITIAL1", 0.0, "Log diagonal for %s", "Diagonal for %s", map_exp, NULL, "\t\tinitialise log weight[%g]\n"}}},
	{F_BESAGPROPER2, "LOGGAMMA", "GAUSSIAN",
	 {log_precision0,
	  {"INITIAL1", 0.0, "Logit lambda for %s", "Lambda for %s", map_probability, NULL,
	   "\t\tinitialise logit lambda[%g]\n"}}},
	{F_BYM, "LOGGAMMA", "LOGGAMMA",
	 {{"INITIAL0", NAN, "Log precision for %s (idd component)", "Precision for %s (iid component)", map_precision,
	   NULL, "\t\tinitialise log_precision (iid component)[%g]\n"},
	  {"INITIAL1", NAN, "Log precision for %s (spatial component)", "Precision for %s (spatial component)",
	   map_precision, NULL, "\t\tinitialise log_precision (spatial component)[%g]\n"}}},
	{F_BYM2, "LOGGAMMA", "GAUSSIAN",
	 {{"INITIAL0", NAN, "Log precision for %s", "Precision for %s", map_precision, NULL,
	   "\t\tinitialise log_precision [%g]\n"},
	  {"INITIAL1", 0.0, "Logit phi for %s", "Phi for %s", map_probability, NULL, "\t\tinitialise phi_intern [%g]\n"}}},
	{F_RW2DIID, "LOGGAMMA", "GAUSSIAN",
	 {{"INITIAL0", NAN, "Log precision for %s", "Precision for %s", map_precision, NULL,
	   "\t\tinitialise log_precision [%g]\n"},
	  {"INITIAL1", 0.0, "Logit phi for %s", "Phi for %s", map_probability, NULL, "\t\tinitialise phi_intern [%g]\n"}}},
};

// two_priors and two_hyper use the result without testing it, so each model that names them in the
// table of cases needs a row in twos.
static const two_tp *two_of(int id)
{
	for (const two_tp &t : twos) {
		if (t.id == id) {
			return &t;
		}
	}
	return NULL;
}

static void two_priors(zarn_ffield_tp *ff)
{
	const two_tp *t = two_of(ff->mb->f_id[ff->k]);
	zarn_read_prior0(ff->mb, ff->ini, ff->sec, &ff->mb->f_prior[ff->k][0], t->prior0);
	zarn_read_prior1(ff->mb, ff->ini, ff->sec, &ff->mb->f_prior[ff->k][1], t->prior1);
}

static void one_hyper(zarn_ffield_tp *ff)
{
	zarn_ffield_theta(ff, 0, &besag_theta);
}

static void two_hyper(zarn_ffield_tp *ff)
{
	const two_tp *t = two_of(ff->mb->f_id[ff->k]);
	for (int j = 0; j < 2; j++) {
		zarn_ffield_theta(ff, j, &t->theta[j]);
	}
}

// Whether the graph file says it has 0 nodes (ascii: a first number 0;
// binary: the marker -1, then 0). The graph reader refuses such a file as
// unreadable; the models report it as a graph of zero size.
static int declares_no_node(const char *file)
{
	FILE *fp = fopen(file, "rb");
	// A file that cannot be opened is left for the graph reader to report.
	if (!fp) {
		return 0;
	}
	unsigned char head[64];
	// One byte is held back for the terminator, which stops strtol inside the buffer.
	size_t len = fread(head, 1, sizeof(head) - 1, fp);
	fclose(fp);
	head[len] = 0;

	int32_t w[2];
	if (len >= sizeof(w)) {
		// Copied out because the byte buffer need not be aligned for int32_t. Readable text does
		// not begin with the four 0xFF bytes of -1, so the binary test can come first.
		memcpy(w, head, sizeof(w));
		if (w[0] == -1) {
			return (w[1] == 0);
		}
	}
	const char *p = (const char *) head;
	while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
		p++;
	}
	char *end = NULL;
	long n = strtol(p, &end, 10);
	// The number must be followed by a blank or the end: "0" and "0 5" count as no nodes, while
	// "0.5", "10" and text without a leading number do not.
	return (end != p && n == 0 && (*end == 0 || *end == ' ' || *end == '\t' || *end == '\n' || *end == '\r'));
}

// The graph file of the Besag-type models.
static void graph_sizes(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, id = mb->f_id[k];

	const char *file = zarn_get_string(ff->ini, ff->secname, "GRAPH", NULL);
	// Marks GRAPH as the key whose file is being read; the next getter call, for N, clears it
	// again.
	zarn_context_key("GRAPH", file);
	if (!file) {
		zarn_error_missing_required_field(FN, ff->secname, "graph");
	}
	if (mb->verbose) {
		printf("\t\tread graph from file=[%s]\n", file);
	}
	if (declares_no_node(file)) {
		zarn_error_general_fmt("graph=[%s] has zero size", file);
	}
	if (Pronvek_read_graph(&mb->f_graph[k], file) || !mb->f_graph[k]) {
		zarn_ffield_error(ff, "reading the graph file [%s] failed", file);
	}
	int n = mb->f_graph[k]->n;
	if (n == 0) {
		zarn_error_general_fmt("graph=[%s] has zero size", file);
	}
	mb->f_n[k] = n;
	mb->f_N[k] = (id == F_BYM || id == F_BYM2 ? 2 * n : n);

	// A given N must be the graph's size: its nodes, or the model's length
	// for the models on twice as many nodes.
	int given = zarn_get_int(ff->ini, ff->secname, "N", -1);
	// For a graph of 10 nodes these three models accept N = 10 or 20, the others only 10. A
	// negative N counts as not given.
	int twice = (id == F_BYM || id == F_BYM2 || id == F_BESAG2);
	if (given >= 0 && given != n && !(twice && given == 2 * n)) {
		zarn_ffield_error(ff, "key GRAPH: graph file [%s] has %d nodes, but N = %d", file, n, given);
	}
	if (id == F_BESAG2) {
		// Here f_n covers both blocks, whereas BYM and BYM2 keep f_n at the graph's size and
		// double only f_N. bym_precision relies on that.
		mb->f_n[k] = mb->f_N[k] = 2 * n;
		mb->f_precision[k] = zarn_get_double(ff->ini, ff->secname, "PRECISION", mb->f_precision[k]);
		if (mb->verbose) {
			printf("\t\tprecision=[%f]\n", mb->f_precision[k]);
		}
	}
}

// ADJUST.FOR.CON.COMP and SCALE.MODEL (default scale_default); scales rec
// when asked, with the verbose lines.
static int scale_keys(zarn_ffield_tp *ff, zarn_besag_arg_tp *rec, int scale_default)
{
	// Returns the SCALE.MODEL value, which tells the caller whether rec->prec_scale was set.
	int adjust = zarn_get_int(ff->ini, ff->secname, "ADJUST.FOR.CON.COMP", 1);
	int scale = zarn_get_int(ff->ini, ff->secname, "SCALE.MODEL", scale_default);
	if (scale) {
		int status = zarn_besag_scale(rec, adjust);
		if (status) {
			zarn_ffield_error(ff, "model[%s]: scaling the model failed with code %d", ff->model, status);
		}
	}
	if (ff->mb->verbose) {
		printf("\t\tadjust.for.con.comp[%1d]\n", adjust);
		printf("\t\tscale.model[%1d]\n", scale);
		if (scale) {
			printf("\t\tscale.model: prec_scale[%g]\n", *rec->prec_scale);
		}
	}
	return scale;
}

static Pronvek_graph_tp *graph_copy(Pronvek_graph_tp *g)
{
	Pronvek_graph_tp *c = NULL;
	Pronvek_copy_graph(&c, g);
	return c;
}

static void besag_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	zarn_besag_arg_tp *a = Calloc(1, zarn_besag_arg_tp);
	// A private copy, so that the record does not depend on what later happens to mb->f_graph[k].
	a->graph = graph_copy(mb->f_graph[k]);
	a->log_prec = ff->pool[0];
	scale_keys(ff, a, 0);
	mb->f_Qfunc[k] = Qfunc_besag;
	mb->f_Qfunc_arg[k] = a;
	mb->f_rankdef[k] = 1.0;
	mb->f_N[k] = mb->f_n[k];
}

static void besag2_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	zarn_besag2_arg_tp *a = Calloc(1, zarn_besag2_arg_tp);
	// The record takes over the file's graph itself before f_graph[k] is pointed at the two-block
	// one. Qfunc_besag2 takes its block size from it, so it must live as long as the record.
	a->graph = mb->f_graph[k];
	// The scaling works on a Besag record; only the resulting factor is carried over, and it stays
	// NULL, read as 1, without scaling.
	zarn_besag_arg_tp tmp = {a->graph, NULL, NULL};
	if (scale_keys(ff, &tmp, 0)) {
		a->prec_scale = tmp.prec_scale;
	}
	zarn_make_besag2_graph(&mb->f_graph[k], a->graph);
	a->precision = mb->f_precision[k];
	a->log_prec = ff->pool[0];
	a->log_a = ff->pool[1];
	mb->f_Qfunc[k] = Qfunc_besag2;
	mb->f_Qfunc_arg[k] = a;
	mb->f_rankdef[k] = 1.0;
	mb->f_N[k] = mb->f_n[k];
}

static void proper_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	Pronvek_graph_tp *g = mb->f_graph[k];

	if (mb->f_id[k] == F_BESAGPROPER) {
		zarn_besagproper_arg_tp *a = Calloc(1, zarn_besagproper_arg_tp);
		zarn_besagproper_arg_tp *b = Calloc(1, zarn_besagproper_arg_tp);
		a->graph = graph_copy(g);
		b->graph = graph_copy(g);
		a->log_prec = ff->pool[0];
		a->log_diag = ff->pool[1];
		mb->f_Qfunc[k] = mb->f_Qfunc_orig[k] = Qfunc_besagproper;
		mb->f_Qfunc_arg[k] = a;
		mb->f_Qfunc_arg_orig[k] = b;
	} else {
		zarn_besagproper2_arg_tp *a = Calloc(1, zarn_besagproper2_arg_tp);
		zarn_besagproper2_arg_tp *b = Calloc(1, zarn_besagproper2_arg_tp);
		a->graph = graph_copy(g);
		b->graph = graph_copy(g);
		a->log_prec = ff->pool[0];
		a->logit_lambda = ff->pool[1];
		mb->f_Qfunc[k] = mb->f_Qfunc_orig[k] = Qfunc_besagproper2;
		mb->f_Qfunc_arg[k] = a;
		mb->f_Qfunc_arg_orig[k] = b;
	}
	mb->f_graph_orig[k] = graph_copy(g);
	// The positive term added to the diagonal gives both variants full rank.
	mb->f_rankdef[k] = 0.0;
	mb->f_N[k] = mb->f_n[k];
}

static void bym_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, id = mb->f_id[k];
	Pronvek_graph_tp *file_graph = mb->f_graph[k];

	zarn_besag_arg_tp *besag = Calloc(1, zarn_besag_arg_tp);
	besag->graph = graph_copy(file_graph);
	zarn_make_bym_graph(&mb->f_graph[k], file_graph);
	// Possible only now: the Besag record has its own copy and the two-block graph has been built.
	Pronvek_free_graph(file_graph);

	int n = mb->f_n[k];
	if (id == F_BYM) {
		// Setting the slots before scaling does not affect the factor, which zarn_besag_scale
		// computes at precision 1.
		besag->log_prec = ff->pool[1];
		scale_keys(ff, besag, 0);
		zarn_bym_arg_tp *a = Calloc(1, zarn_bym_arg_tp);
		a->n = n;
		a->N = 2 * n;
		a->log_prec_iid = ff->pool[0];
		a->besag_arg = besag;
		mb->f_Qfunc[k] = Qfunc_bym;
		mb->f_Qfunc_arg[k] = a;
	} else {
		// Scaling is on by default here, unlike BYM, since phi compares the two parts meaningfully
		// only when both have a similar variance.
		if (!scale_keys(ff, besag, 1)) {
			fprintf(stderr, "\n\n*** Warning ***\tModel[%s] in Section[%s] set scale.model=FALSE which is NOT "
				"recommended!\n\n", ff->model, ff->secname);
			// Qfunc_besag reads a NULL factor as 1 too, so the matrix is unchanged; the stored
			// value serves the verbose line.
			besag->prec_scale = Calloc(1, double);
			*besag->prec_scale = 1.0;
			if (mb->verbose) {
				printf("\t\tscale.model: prec_scale[%g]\n", *besag->prec_scale);
			}
		}
		zarn_bym2_arg_tp *a = Calloc(1, zarn_bym2_arg_tp);
		a->n = n;
		a->N = 2 * n;
		a->log_prec = ff->pool[0];
		a->logit_phi = ff->pool[1];
		a->besag_arg = besag;
		mb->f_Qfunc[k] = Qfunc_bym2;
		mb->f_Qfunc_arg[k] = a;
	}
	mb->f_N[k] = 2 * n;
	mb->f_rankdef[k] = 0.0;
}

static void rw2diid_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	int scale = zarn_get_int(ff->ini, ff->secname, "SCALE.MODEL", 1);
	if (scale != 1) {
		zarn_ffield_error(ff, "model[%s] exists only in its scaled form: SCALE.MODEL must be 1, not %d", ff->model,
				  scale);
	}
	zarn_rw2diid_arg_tp *a = Calloc(1, zarn_rw2diid_arg_tp);
	Pronvek_rw2ddef_tp *def = a->rw2ddef = Calloc(1, Pronvek_rw2ddef_tp);
	// Static because def->prec keeps its address after this function returns. It holds the lattice
	// part at precision 1, as mixed requires.
	static double one = 1.0;
	def->nrow = mb->f_nrow[k];
	def->ncol = mb->f_ncol[k];
	def->order = 2;
	def->cyclic = mb->f_cyclic[k];
	def->boundary = ff->bvalue;
	def->prec = &one;
	int status = Pronvek_rw2d_scale(def);
	// A missing factor counts as a failure too, as it is dereferenced below.
	if (status || !def->prec_scale) {
		zarn_ffield_error(ff, "model[%s]: scaling the model failed with code %d", ff->model, status);
	}
	if (mb->verbose) {
		printf("\t\tscale.model[%1d]\n", scale);
		printf("\t\tscale.model: prec_scale[%g]\n", *def->prec_scale);
	}
	// Needs the size, order and cyclic settings in def, so it follows them.
	zarn_make_rw2diid_graph(&mb->f_graph[k], def);
	// Must equal the number of lattice nodes, because Qfunc_rw2diid subtracts it to reach the
	// lattice's own indices.
	a->n = mb->f_n[k];
	a->N = mb->f_N[k] = 2 * mb->f_n[k];
	a->log_prec = ff->pool[0];
	a->logit_phi = ff->pool[1];
	mb->f_Qfunc[k] = Qfunc_rw2diid;
	mb->f_Qfunc_arg[k] = a;
	mb->f_rankdef[k] = 0.0;
}

// BESAG names no priors step here, and RW2DIID no sizes step: it reads no graph file and takes its
// lattice from f_nrow and f_ncol.
static const zarn_ffield_cases_tp cases[] = {
	{F_BESAG, NULL, graph_sizes, one_hyper, besag_precision},
	{F_BESAG2, two_priors, graph_sizes, two_hyper, besag2_precision},
	{F_BESAGPROPER, two_priors, graph_sizes, two_hyper, proper_precision},
	{F_BESAGPROPER2, two_priors, graph_sizes, two_hyper, proper_precision},
	{F_BYM, two_priors, graph_sizes, two_hyper, bym_precision},
	{F_BYM2, two_priors, graph_sizes, two_hyper, bym_precision},
	{F_RW2DIID, two_priors, NULL, two_hyper, rw2diid_precision},
};

const zarn_ffield_cases_tp *zarn_ffield_cases_besag(int id)
{
	for (const zarn_ffield_cases_tp &c : cases) {
		if (c.id == id) {
			return &c;
		}
	}
	// NULL tells the caller that the model does not belong to this family.
	return NULL;
}
