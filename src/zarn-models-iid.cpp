// The multivariate iid models: 2DIID, pairs of two correlated values per unit
// (nodes 2u, 2u+1), and IID1D-IID5D, vectors of dimension dim per unit (node
// a n + u is component a of unit u) with dim precisions and dim (dim - 1) / 2
// correlations. The dim x dim precision of a unit is built once per change of
// the hyperparameters in a cache per (thread, id) pair; the adjustment that
// makes a set of correlations valid is shared with the Wishart priors.
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <string.h>

#include "error-handler.h"
#include "graph-edit.h"
#include "lapack-interface.h"
#include "openmp.h"
#include "random.h"
#include "utils.h"
#include "zarn-maps.h"
#include "zarn-models.h"
#include "zarn-priors.h"

// Sets up latent fields whose units carry a small vector of correlated values, and evaluates their
// precision matrices entry by entry. The table at the end maps a model id to its steps for priors,
// sizes, hyperparameters and precision; the last step fills an argument record, attaches the Qfunc
// and builds the graph. The record borrows the hyperparameter pointers in ff->pool, so a Qfunc
// reads the current values at each call. Graph, Qfunc and sizes must agree on one node numbering,
// because the Qfuncs recover the component from the node index alone.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char FN[] = "zarn_parse_ffield";

// The largest dimension of an IIDkD block.
#define IID_MAXDIM 5

// ---------------------------------------------------------------------------
// The covariance of one unit

// S (dim x dim, column-major) from the user-scale vector: 1/v_a on the
// diagonal, r_ab / sqrt(v_a v_b) off it, the correlations in pair order.
static void unit_covariance(double *S, int dim, const double *v)
{
	// k walks the correlations that follow the dim precisions: for dim = 3, v[3], v[4] and v[5]
	// belong to the pairs (0,1), (0,2) and (1,2). With dim = 2 and v = (4, 1, 0.5) the variances
	// are 0.25 and 1 and the covariance is 0.5 / sqrt(4) = 0.25.
	int k = dim;
	for (int a = 0; a < dim; a++) {
		S[a + a * dim] = 1.0 / v[a];
	}
	for (int a = 0; a < dim; a++) {
		for (int b = a + 1; b < dim; b++, k++) {
			S[a + b * dim] = S[b + a * dim] = v[k] / sqrt(v[a] * v[b]);
		}
	}
}

// Changes values in place: the precisions stay as they are, and all correlations shrink by the
// same factor until the covariance has a Cholesky factor. dim may not exceed IID_MAXDIM, the size
// of the local S.
int zarn_iid_wishart_adjust(int dim, double *values)
{
	int nv = zarn_iid_wishart_nparam(dim);
	for (int a = 0; a < nv; a++) {
		// Shrinking cannot help a covariance without a finite positive diagonal.
		int bad = (a < dim ? !(values[a] > 0.0 && isfinite(values[a])) : !isfinite(values[a]));
		if (bad) {
			zarn_error_general_fmt("zarn_iid_wishart_adjust: dim=%1d: %s[%1d] = %g cannot give a valid precision matrix",
					       dim, (a < dim ? "precision" : "correlation"), a, values[a]);
		}
	}

	double S[IID_MAXDIM * IID_MAXDIM];
	for (;;) {
		unit_covariance(S, dim, values);
		double *L = NULL;
		int rc = Pronvek_comp_chol_general(&L, S, dim, NULL, 1);
		Free(L);
		if (rc == 0) {
			return 0;
		}
		// Each round pulls S towards its diagonal. Three correlations of -0.6 for dim = 3 are not
		// valid together, as they must exceed -0.5; they become -0.57, -0.5415, -0.5144 and then
		// -0.4887, which passes.
		for (int k = dim; k < nv; k++) {
			values[k] *= 0.95;
		}
	}
}

// Expects a v that is already valid, and returns the status of the inversion. S is written
// straight into Q->data, so Q must be dim x dim without row padding; column-major against GSL's
// row-major makes no difference for a symmetric matrix.
int zarn_iid_wishart_precision(gsl_matrix *Q, int dim, const double *v)
{
	unit_covariance(Q->data, dim, v);
	return Pronvek_gsl_spd_inverse(Q);
}

// Q of v, adjusted in place first.
static void unit_precision(gsl_matrix *Q, int dim, double *v)
{
	zarn_iid_wishart_adjust(dim, v);
	zarn_iid_wishart_precision(Q, dim, v);
}

// ---------------------------------------------------------------------------
// Precision functions

double Qfunc_2diid(int i, int j, void *arg)
{
	// Closed-form inverse of the 2 x 2 covariance, so no cache is needed. With tau1 = 4, tau2 = 1
	// and rho = 0.5, D is 0.75, the diagonal 5.333 and 1.333, and the off-diagonal -1.333. An i
	// different from j is taken to be the other node of the same unit; this is not checked.
	zarn_2diid_arg_tp *a = (zarn_2diid_arg_tp *) arg;
	int id = Pronvek_thread_id;
	double tau1 = exp(a->log_prec0[id][0]), tau2 = exp(a->log_prec1[id][0]);
	double rho = map_rho(a->rho_intern[id][0], ZARN_MAP_FORWARD, NULL);
	double D = 1.0 - rho * rho;

	if (i == j) {
		return (i % 2 == 0 ? tau1 : tau2) / D;
	}
	return -rho * sqrt(tau1 * tau2) / D;
}

double Qfunc_iid_wishart(int i, int j, void *arg)
{
	zarn_iid_wishart_arg_tp *a = (zarn_iid_wishart_arg_tp *) arg;
	int dim = a->dim, id = Pronvek_thread_id;
	// A single component has no correlation: its precision is the entry itself, and the cache
	// stays untouched.
	if (dim == 1) {
		return exp(a->log_prec[0][id][0]);
	}

	int nv = zarn_iid_wishart_nparam(dim);
	double v[IID_MAXDIM * (IID_MAXDIM + 1) / 2];
	for (int k = 0; k < dim; k++) {
		v[k] = exp(a->log_prec[k][id][0]);
	}
	for (int k = dim; k < nv; k++) {
		v[k] = map_rho(a->rho_intern[k - dim][id][0], ZARN_MAP_FORWARD, NULL);
	}

	int M = Pronvek_MAX_THREADS(), tnum = omp_get_thread_num();
	// The slot depends on both the thread number and the id, so threads of one team that work for
	// the same id do not write to each other's matrix. With M = 4, thread 2 and id 1 use slot 9 of
	// 16.
	long s = (long) tnum * M + id;
	if (tnum >= M || id < 0 || id >= M || s >= a->nhold) {
		// A team larger than the cache: build without it.
		gsl_matrix *Q = gsl_matrix_alloc(dim, dim);
		unit_precision(Q, dim, v);
		double q = gsl_matrix_get(Q, i / a->n, j / a->n);
		gsl_matrix_free(Q);
		return q;
	}

	zarn_iid_wishart_hold_tp *h = a->hold[s];
	if (!h) {
		h = a->hold[s] = Calloc(1, zarn_iid_wishart_hold_tp);
		h->vec = Calloc(nv, double);
		// A new Q holds only zeros and must not be returned, so the stored vector starts from a
		// drawn number that v[0] is not expected to equal.
		h->vec[0] = Pronvek_uniform();
		h->Q = gsl_matrix_calloc(dim, dim);
	}
	if (memcmp(h->vec, v, nv * sizeof(double))) {
		unit_precision(h->Q, dim, v);
		memcpy(h->vec, v, nv * sizeof(double));
		h->nbuild++;
	}
	// Integer division drops the unit and leaves the component: with n = 10, node 23 is component
	// 2 of unit 3. The result is meaningful only for two nodes of the same unit, which is what the
	// graph links.
	return gsl_matrix_get(h->Q, i / a->n, j / a->n);
}

// ---------------------------------------------------------------------------
// Graphs

int zarn_make_2diid_graph(Pronvek_graph_tp **out, zarn_2diid_arg_tp *arg)
{
	Pronvek_ged_tp *ged = NULL;
	Pronvek_ged_init(&ged, NULL);
	// One edge per unit and none between units: n = 3 gives 0-1, 2-3 and 4-5. The even node is the
	// first component, as Qfunc_2diid assumes.
	for (int u = 0; u < arg->n; u++) {
		Pronvek_ged_add(ged, 2 * u, 2 * u + 1);
	}
	Pronvek_ged_build(out, ged);
	Pronvek_ged_free(ged);
	return 0;
}

int zarn_make_iid_wishart_graph(Pronvek_graph_tp **out, zarn_iid_wishart_arg_tp *arg)
{
	int n = arg->n, dim = arg->dim;
	Pronvek_ged_tp *ged = NULL;
	Pronvek_ged_init(&ged, NULL);
	// The components of a unit are all linked to each other. With n = 10 and dim = 3, unit 4 gives
	// the edges 4-14, 4-24 and 14-24.
	for (int u = 0; u < n; u++) {
		Pronvek_ged_add(ged, u, u);
		for (int a = 0; a < dim; a++) {
			Pronvek_ged_add(ged, a * n + u, a * n + u);
			for (int b = a + 1; b < dim; b++) {
				Pronvek_ged_add(ged, a * n + u, b * n + u);
			}
		}
	}
	Pronvek_ged_build(out, ged);
	Pronvek_ged_free(ged);
	return 0;
}

// ---------------------------------------------------------------------------
// Parse steps

static int dim_of(int id)
{
	// Relies on F_IID1D to F_IID5D being consecutive ids in that order.
	return id - F_IID1D + 1;
}

// The order is that of the prior slots and of ff->pool: two log precisions, then the correlation.
// precision_2diid picks the pool entries by the same positions.
static const zarn_ffield_theta_tp theta_2diid[3] = {
	{"INITIAL0", NAN, "Log precision for %s (first component)", "Precision for %s (first component)", map_precision,
	 NULL, "\t\tinitialise log_precision (first component)[%g]\n"},
	{"INITIAL1", NAN, "Log precision for %s (second component)", "Precision for %s (second component)",
	 map_precision, NULL, "\t\tinitialise log_precision (second component)[%g]\n"},
	{"INITIAL2", 0.0, "Rho_intern for %s", "Rho for %s", map_rho, NULL, "\t\tinitialise rho_intern[%g]\n"},
};

static void priors_2diid(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	zarn_read_prior0(mb, ff->ini, ff->sec, &mb->f_prior[ff->k][0], "LOGGAMMA");
	zarn_read_prior1(mb, ff->ini, ff->sec, &mb->f_prior[ff->k][1], "LOGGAMMA");
	zarn_read_prior2(mb, ff->ini, ff->sec, &mb->f_prior[ff->k][2], "GAUSSIAN-rho");
}

static void sizes_2diid(zarn_ffield_tp *ff)
{
	zarn_models_sizes_N(ff);
}

static void hyper_2diid(zarn_ffield_tp *ff)
{
	for (int j = 0; j < 3; j++) {
		zarn_ffield_theta(ff, j, &theta_2diid[j]);
	}
}

static void precision_2diid(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	// The field has two nodes per unit, and the count must fit an int: 0x3fffffff is 1073741823,
	// which doubles to 2147483646, just below the 32-bit limit.
	if (mb->f_n[k] > 0x3fffffff) {
		zarn_ffield_error(ff, "N = %d is too large", mb->f_n[k]);
	}

	zarn_2diid_arg_tp *a = Calloc(1, zarn_2diid_arg_tp);
	a->n = mb->f_n[k];
	a->log_prec0 = ff->pool[0];
	a->log_prec1 = ff->pool[1];
	a->rho_intern = ff->pool[2];
	mb->f_N[k] = 2 * mb->f_n[k];
	mb->f_Qfunc[k] = Qfunc_2diid;
	mb->f_Qfunc_arg[k] = a;
	zarn_make_2diid_graph(&mb->f_graph[k], a);
	mb->f_rankdef[k] = 0.0;
}

static void priors_iid(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, dim = dim_of(mb->f_id[k]);

	if (dim == 1) {
		zarn_read_prior(mb, ff->ini, ff->sec, &mb->f_prior[k][0], "WISHART1D");
		return;
	}
	char wishart[32];
	snprintf(wishart, sizeof(wishart), "WISHART%1dD", dim);
	// One Wishart prior covers the whole parameter vector, so it sits in slot 0 and the other
	// slots get NONE. For dim = 3 that is WISHART3D followed by five times NONE.
	for (int j = 0; j < zarn_iid_wishart_nparam(dim); j++) {
		zarn_read_priorN(mb, ff->ini, ff->sec, &mb->f_prior[k][j], (j == 0 ? wishart : "NONE"), j);
	}
}

static void sizes_iid(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, dim = dim_of(mb->f_id[k]);

	int N = zarn_models_required_N(ff);
	// N counts nodes here, not units: N = 30 with dim = 3 means 10 units. In 2DIID, f_n is the
	// number of units and f_N twice that.
	if (N % dim) {
		zarn_error_general_fmt("%s: N=%1d is not divisible by %1d", ff->secname, N, dim);
	}
	mb->f_n[k] = mb->f_N[k] = N;
	if (mb->verbose) {
		printf("\t\tdim=[%1d]\n", dim);
		printf("\t\tn=[%1d]\n", N);
	}
}

static void hyper_iid(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, dim = dim_of(mb->f_id[k]);

	// j runs on through both loops, so the correlations follow the precisions. For dim = 3,
	// INITIAL3, INITIAL4 and INITIAL5 are the pairs 1:2, 1:3 and 2:3, the order unit_covariance
	// reads. The doubled percent signs leave a format for a later print.
	int j = 0;
	for (; j < dim; j++) {
		char key[32], tag[80], utag[80], line[80];
		snprintf(key, sizeof(key), (dim == 1 ? "INITIAL" : "INITIAL%1d"), j);
		snprintf(tag, sizeof(tag), "Log precision for %%s (component %1d)", j + 1);
		snprintf(utag, sizeof(utag), "Precision for %%s (component %1d)", j + 1);
		snprintf(line, sizeof(line), "\t\tinitialise log_precision (component %d)[%%g]\n", j + 1);
		// The record points into buffers that end with this iteration, so it is valid for this
		// call only.
		zarn_ffield_theta_tp h = {key, NAN, tag, utag, map_precision, NULL, line};
		zarn_ffield_theta(ff, j, &h);
	}
	for (int a = 1; a <= dim; a++) {
		for (int b = a + 1; b <= dim; b++, j++) {
			char key[32], tag[80], utag[80], line[80];
			snprintf(key, sizeof(key), "INITIAL%1d", j);
			snprintf(tag, sizeof(tag), "Rho_internal%1d:%1d for %%s", a, b);
			snprintf(utag, sizeof(utag), "Rho%1d:%1d for %%s", a, b);
			snprintf(line, sizeof(line), "\t\tinitialise rho_internal%1d:%1d [%%g]\n", a, b);
			zarn_ffield_theta_tp h = {key, 0.0, tag, utag, map_rho, NULL, line};
			zarn_ffield_theta(ff, j, &h);
		}
	}
}

static void precision_iid(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, dim = dim_of(mb->f_id[k]);

	zarn_iid_wishart_arg_tp *a = Calloc(1, zarn_iid_wishart_arg_tp);
	a->N = mb->f_n[k];
	a->n = a->N / dim;
	a->dim = dim;
	a->log_prec = Calloc(dim, double **);
	for (int j = 0; j < dim; j++) {
		a->log_prec[j] = ff->pool[j];
	}
	int nrho = zarn_iid_wishart_nparam(dim) - dim;
	// dim = 1 has no correlations; one unused element avoids a request for zero elements.
	a->rho_intern = Calloc((nrho > 0 ? nrho : 1), double **);
	for (int j = 0; j < nrho; j++) {
		a->rho_intern[j] = ff->pool[dim + j];
	}
	int M = Pronvek_MAX_THREADS();
	// One slot for each pair of thread and id. The slots start as NULL and are filled by
	// Qfunc_iid_wishart on first use.
	a->nhold = M * M;
	a->hold = Calloc(a->nhold, zarn_iid_wishart_hold_tp *);

	mb->f_N[k] = mb->f_n[k];
	mb->f_Qfunc[k] = Qfunc_iid_wishart;
	mb->f_Qfunc_arg[k] = a;
	zarn_make_iid_wishart_graph(&mb->f_graph[k], a);
	mb->f_rankdef[k] = 0.0;
}

// The five IIDkD models share their steps, which get the dimension back from the id through
// dim_of.
static const zarn_ffield_cases_tp cases[] = {
	{F_2DIID, priors_2diid, sizes_2diid, hyper_2diid, precision_2diid},
	{F_IID1D, priors_iid, sizes_iid, hyper_iid, precision_iid},
	{F_IID2D, priors_iid, sizes_iid, hyper_iid, precision_iid},
	{F_IID3D, priors_iid, sizes_iid, hyper_iid, precision_iid},
	{F_IID4D, priors_iid, sizes_iid, hyper_iid, precision_iid},
	{F_IID5D, priors_iid, sizes_iid, hyper_iid, precision_iid},
};

const zarn_ffield_cases_tp *zarn_ffield_cases_iid(int id)
{
	return zarn_models_find_cases(cases, id);
}
