// Random-walk models: the precision functions of the walk on equally spaced
// nodes, the continuous walk on irregular positions and the lattice walk,
// their graph makers, and the scaling that makes their generalised marginal
// variance 1.
//
// Every walk on a line is p D^T D for a difference matrix D; its entries come
// from one core (diff_entry) that sums the products of difference
// coefficients over the runs that hold both nodes, so walks of any length,
// short ones included, give the exact matrix. The lattice walk is the sum of
// Kronecker products of the same one-dimensional matrices. The continuous walk
// reads its spacing powers from tables built once per record (under the
// program's critical section) and padded with zeros, so that the formulas
// read 0 for intervals beyond the ends.
//
// The record owns nothing but the continuous walk's spacing tables, which the
// record's creator frees.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "error-handler.h"
#include "prec-source.h"
#include "problem-setup.h"
#include "rw.h"
#include "scale-variance.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A refused combination: reported, and NaN as the entry so that a
// factorisation of the matrix cannot succeed quietly.
#define RW_REFUSE(msg) (Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, (msg)), std::numeric_limits<double>::quiet_NaN())

// ---------------------------------------------------------------------------
// One-dimensional difference matrices

// How the runs of differences cover a line of n nodes.
enum {
	RUNS_LINE = 0,			       // the n - order runs inside the line
	RUNS_CIRCLE = 1,		       // all n runs, wrapping around
	RUNS_OPEN = 2			       // every run of the infinite line (stencil truncated at the ends)
};

// Coefficient a of the order-th difference x_t, ..., x_{t+order}; 0 outside 0..order.
static int diff_coef(int order, int a)
{
	static const int coef[3][3] = {{1, 0, 0}, {-1, 1, 0}, {1, -2, 1}};
	return (a < 0 || a > order) ? 0 : coef[order][a];
}

// sum_a coef(a) coef(a + k): the entry of D^T D at distance k on the infinite line.
static int diff_stencil(int order, int k)
{
	int s = 0;
	for (int a = 0; a <= order; a++) {
		s += diff_coef(order, a) * diff_coef(order, a + std::abs(k));
	}
	return s;
}

// Element (i, j) of D^T D for the order-th differences (order 1 or 2) of n
// nodes, the runs placed as runs says. On the circle D(t, i) sums the
// coefficients of every offset congruent to i - t, so circles shorter than a
// run are exact too.
static double diff_entry(int order, int n, int i, int j, int runs)
{
	int m = std::min(i, j), M = std::max(i, j);

	if (runs == RUNS_OPEN) {
		return diff_stencil(order, M - m);
	}
	if (runs == RUNS_CIRCLE) {
		int s = 0;
		for (int k = -order; k <= order; k++) {
			if ((((j - i - k) % n) + n) % n == 0) {
				s += diff_stencil(order, k);
			}
		}
		return s;
	}
	int s = 0;
	for (int t = std::max(0, M - order); t <= std::min(m, n - order - 1); t++) {
		s += diff_coef(order, i - t) * diff_coef(order, j - t);
	}
	return s;
}

// ---------------------------------------------------------------------------
// The walk on equally spaced nodes

static double rw_prec(const Pronvek_rwdef_tp *def)
{
	return Pronvek_prec_source(def->prec, def->log_prec, def->log_prec_omp) * (def->prec_scale ? *def->prec_scale : 1.0);
}

double Pronvek_rw(int i, int j, void *arg)
{
	Pronvek_rwdef_tp *def = (Pronvek_rwdef_tp *) arg;
	double p = rw_prec(def);

	if (def->order == 0) {
		return (i == j ? (def->weights ? def->weights[i] * p : p) : 0.0);
	}
	if (def->order != 1 && def->order != 2) {
		return RW_REFUSE("Condition `1 == 0' is not TRUE");
	}
	return p * diff_entry(def->order, def->n, i, j, def->cyclic ? RUNS_CIRCLE : RUNS_LINE);
}

int Pronvek_make_rw_graph(Pronvek_graph_tp **graph_out, Pronvek_rwdef_tp *def)
{
	Pronvek_CALL(Pronvek_make_linear_graph(graph_out, def->n, def->order, def->cyclic));
	return Pronvek_SUCCESS;
}

// ---------------------------------------------------------------------------
// The continuous walk

// Spacing tables, each of n + 4 slots with index k at slot k + 2, so that the
// indices -2 .. n+1 read inside the table and 0 outside the valid range.
enum {
	SP_INV_H = 0,			       // 1/h_k, k = 0..n-2
	SP_INV_H2 = 1,			       // 1/h_k^2
	SP_INV_H3 = 2,			       // 1/h_k^3
	SP_A = 3,			       // 1/(h_k + h_{k+1}), k = 0..n-3
	SP_S = 4,			       // 1/h_k + 1/h_{k+1}, k = -1..n-2
	SP_NTABLES = 5
};

static size_t sp_slot(int n, int table, int k)
{
	return (size_t) table * ((size_t) n + 4) + (size_t) (k + 2);
}

// Builds the zero-padded block of 5n + 20 doubles from the positions.
static double *build_spacing_tables(const Pronvek_crwdef_tp *def)
{
	int n = def->n;
	double *w = Calloc(SP_NTABLES * ((size_t) n + 4), double);
	for (int k = 0; k <= n - 2; k++) {
		double ih = 1.0 / (def->position[k + 1] - def->position[k]);
		w[sp_slot(n, SP_INV_H, k)] = ih;
		w[sp_slot(n, SP_INV_H2, k)] = ih * ih;
		w[sp_slot(n, SP_INV_H3, k)] = ih * ih * ih;
	}
	for (int k = 0; k <= n - 3; k++) {
		w[sp_slot(n, SP_A, k)] = 1.0 / (def->position[k + 2] - def->position[k]);
	}
	for (int k = -1; k <= n - 2; k++) {
		w[sp_slot(n, SP_S, k)] = w[sp_slot(n, SP_INV_H, k)] + w[sp_slot(n, SP_INV_H, k + 1)];
	}
	return w;
}

// The record's tables; built once, under the program's critical section, and
// published last so that a reader that sees them sees them complete.
static const double *spacing_tables(Pronvek_crwdef_tp *def)
{
	double *w = __atomic_load_n(&def->work, __ATOMIC_ACQUIRE);
	if (w) {
		return w;
	}
#pragma omp critical
	{
		w = __atomic_load_n(&def->work, __ATOMIC_ACQUIRE);
		if (!w) {
			w = build_spacing_tables(def);
			__atomic_store_n(&def->work, w, __ATOMIC_RELEASE);
		}
	}
	return w;
}

// Entry k of a spacing table; unit spacings when the walk has no positions.
typedef struct {
	const double *w;		       // the tables, or NULL for h = 1
	int n;
} spacings;

static double sp(const spacings *s, int table, int k)
{
	if (s->w) {
		return s->w[sp_slot(s->n, table, k)];
	}
	int last = (table == SP_A ? s->n - 3 : s->n - 2);
	int first = (table == SP_S ? -1 : 0);
	if (k < first || k > last) {
		return 0.0;
	}
	switch (table) {
	case SP_A:
		return 0.5;
	case SP_S:
		return (k >= 0) + (k + 1 <= s->n - 2);
	default:
		return 1.0;
	}
}

// Order 1: p (1/h_{k-1} + 1/h_k) on the diagonal, -p/h_k across interval k.
static double crw1(const spacings *s, int m, int M)
{
	if (m == M) {
		return sp(s, SP_S, m - 1);
	}
	return (M - m == 1 ? -sp(s, SP_INV_H, m) : 0.0);
}

// Order 2 SIMPLE: sum_k 2 A_{k-1} d_k d_k^T with k = M indexing the formulas.
static double crw2_simple(const spacings *s, int m, int M)
{
	int k = M;
	switch (M - m) {
	case 0:
		return 2.0 * (sp(s, SP_A, k - 2) * sp(s, SP_INV_H2, k - 1) +
			      sp(s, SP_S, k - 1) * sp(s, SP_INV_H, k - 1) * sp(s, SP_INV_H, k) +
			      sp(s, SP_A, k) * sp(s, SP_INV_H2, k));
	case 1:
		return -2.0 * sp(s, SP_INV_H2, k - 1) * (sp(s, SP_INV_H, k - 2) + sp(s, SP_INV_H, k));
	case 2:
		return 2.0 * sp(s, SP_A, k - 2) * sp(s, SP_INV_H, k - 2) * sp(s, SP_INV_H, k - 1);
	default:
		return 0.0;
	}
}

// Order 2 on values and slopes: the sum over the intervals of the integrated
// Brownian-motion blocks. (k, slope) are the location and kind of each node,
// with ka <= kb.
static double crw2_slopes(const spacings *s, int ka, int sa, int kb, int sb)
{
	if (kb - ka > 1) {
		return 0.0;
	}
	int k = ka;
	if (ka == kb) {
		if (!sa && !sb) {
			return 12.0 * (sp(s, SP_INV_H3, k - 1) + sp(s, SP_INV_H3, k));
		}
		if (sa && sb) {
			return 4.0 * (sp(s, SP_INV_H, k - 1) + sp(s, SP_INV_H, k));
		}
		return 6.0 * (sp(s, SP_INV_H2, k) - sp(s, SP_INV_H2, k - 1));
	}
	if (!sa && !sb) {
		return -12.0 * sp(s, SP_INV_H3, k);
	}
	if (sa && sb) {
		return 2.0 * sp(s, SP_INV_H, k);
	}
	return (sa ? -6.0 : 6.0) * sp(s, SP_INV_H2, k);
}

double Pronvek_crw(int i, int j, void *arg)
{
	Pronvek_crwdef_tp *def = (Pronvek_crwdef_tp *) arg;
	Pronvek_ASSUME(def->order >= 0);
	double p = Pronvek_prec_source(def->prec, def->log_prec, def->log_prec_omp) *
		   (def->prec_scale ? *def->prec_scale : 1.0);

	if (def->order == 0) {
		return (i == j ? (def->weights ? def->weights[i] * p : p) : 0.0);
	}
	if (def->order > 2) {
		return RW_REFUSE("Condition `1 == 0' is not TRUE");
	}
	if (def->order == 2 && (def->layout < Pronvek_CRW_LAYOUT_SIMPLE || def->layout > Pronvek_CRW_LAYOUT_SPLIT)) {
		return RW_REFUSE("Condition `0 == 1' is not TRUE");
	}

	int simple = (def->order == 1 || def->layout == Pronvek_CRW_LAYOUT_SIMPLE);
	if (simple && !def->position) {
		return p * diff_entry(def->order, def->n, i, j, RUNS_LINE);
	}

	spacings s = {def->position ? spacing_tables(def) : NULL, def->n};
	int m = std::min(i, j), M = std::max(i, j);
	if (def->order == 1) {
		return p * crw1(&s, m, M);
	}
	if (simple) {
		return p * crw2_simple(&s, m, M);
	}

	int ka, sa, kb, sb;
	if (def->layout == Pronvek_CRW_LAYOUT_PAIRS) {
		ka = m / 2, sa = m % 2, kb = M / 2, sb = M % 2;
	} else {
		int n = def->n;
		ka = i % n, sa = (i >= n), kb = j % n, sb = (j >= n);
		if (ka > kb) {
			std::swap(ka, kb);
			std::swap(sa, sb);
		}
	}
	return p * crw2_slopes(&s, ka, sa, kb, sb);
}

int Pronvek_make_crw_graph(Pronvek_graph_tp **graph_out, Pronvek_crwdef_tp *def)
{
	*graph_out = NULL;
	Pronvek_ASSERT_RETURN(def->order >= 0 && def->order <= 2, Pronvek_ERR_INTERNAL);
	Pronvek_ASSERT_RETURN(def->order < 2 || (def->layout >= Pronvek_CRW_LAYOUT_SIMPLE &&
						 def->layout <= Pronvek_CRW_LAYOUT_SPLIT),
			      Pronvek_ERR_INTERNAL);

	int rc;
	if (def->order < 2 || def->layout == Pronvek_CRW_LAYOUT_SIMPLE) {
		rc = Pronvek_make_linear_graph(graph_out, def->n, def->order, 0);
	} else if (def->layout == Pronvek_CRW_LAYOUT_PAIRS) {
		rc = Pronvek_make_linear_graph(graph_out, 2 * def->n, 3, 0);
	} else {
		// node u + v n of an n x 2 lattice is the value (v = 0) or the slope
		// (v = 1) at location u: each joins both kinds at locations u-1..u+1
		rc = Pronvek_make_lattice_graph(graph_out, def->n, 2, 1, 1, 0);
	}
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

// ---------------------------------------------------------------------------
// The lattice walk

double Pronvek_rw2d(int i, int j, void *arg)
{
	Pronvek_rw2ddef_tp *def = (Pronvek_rw2ddef_tp *) arg;
	double p = Pronvek_prec_source(def->prec, def->log_prec, def->log_prec_omp) *
		   (def->prec_scale ? *def->prec_scale : 1.0);
	int nrow = def->nrow, ncol = def->ncol;
	int ui = i % nrow, vi = i / nrow, uj = j % nrow, vj = j / nrow;
	int runs = (def->cyclic ? RUNS_CIRCLE : (def->boundary == Pronvek_RW2D_BOUNDARY_ZERO ? RUNS_OPEN : RUNS_LINE));

	// second differences along u and along v, and twice the squared mixed
	// differences, which are the products of first differences
	double q = 2.0 * diff_entry(1, nrow, ui, uj, runs) * diff_entry(1, ncol, vi, vj, runs);
	if (vi == vj) {
		q += diff_entry(2, nrow, ui, uj, runs);
	}
	if (ui == uj) {
		q += diff_entry(2, ncol, vi, vj, runs);
	}
	return p * q;
}

int Pronvek_make_rw2d_graph(Pronvek_graph_tp **graph_out, Pronvek_rw2ddef_tp *def)
{
	*graph_out = NULL;
	Pronvek_graph_tp *g = NULL;
	int rc = Pronvek_make_lattice_graph(&g, def->nrow, def->ncol, 2, 2, def->cyclic);
	if (rc == Pronvek_SUCCESS) {
		rc = Pronvek_prune_graph(graph_out, g, Pronvek_rw2d, (void *) def);
	}
	Pronvek_free_graph(g);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

// ---------------------------------------------------------------------------
// Scaling

// A model with precision 1 to be scaled: its precision, graph and null-space
// constraints (nc rows, row r at node i in a[r + i nc]), a basis of its null
// space in the same layout, and the weights of the mean of the log marginal
// variances.
typedef struct {
	const char *function;		       // the scaling function, for the reports
	Pronvek_Qfunc_tp *Qfunc;
	void *Qfunc_arg;
	Pronvek_graph_tp *graph;
	int nc;
	std::vector<double> a;
	std::vector<double> null_basis;	       // nc x n, or empty: no exact computation
	std::vector<double> weights;	       // n weights, or empty for the plain mean
	double weight_sum;		       // the divisor of the weighted mean
	int proper;			       // non-zero: no diagonal addition, no retries
} scale_job;

// A job without graph, constraints or weights.
static scale_job new_job(const char *function, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg)
{
	scale_job job;
	job.function = function;
	job.Qfunc = Qfunc;
	job.Qfunc_arg = Qfunc_arg;
	job.graph = NULL;
	job.nc = 0;
	job.weight_sum = 1.0;
	job.proper = 0;
	return job;
}

// A constraint record of the job's rows with a zero right-hand side, prepared
// with row scaling; NULL without constraints.
static int job_constraints(Pronvek_constr_tp **constr_out, const scale_job *job)
{
	*constr_out = NULL;
	if (job->nc == 0) {
		return Pronvek_SUCCESS;
	}
	Pronvek_constr_tp *constr = NULL;
	Pronvek_make_empty_constr(&constr);
	constr->nc = job->nc;
	constr->a_matrix = Calloc(job->a.size(), double);
	std::copy(job->a.begin(), job->a.end(), constr->a_matrix);
	constr->e_vector = Calloc(job->nc, double);
	*constr_out = constr;
	return Pronvek_prepare_constr(constr, job->graph, 1);
}

// The weighted geometric mean of the marginal variances var.
static double geometric_mean(const scale_job *job, const double *var)
{
	int n = job->graph->n;
	double s = 0.0;
	for (int i = 0; i < n; i++) {
		s += (job->weights.empty() ? 1.0 : job->weights[i]) * log(var[i]);
	}
	return exp(s / job->weight_sum);
}

// Returns in *factor the weighted geometric mean of the constrained marginal
// variances. They are computed exactly from the null space when the job has
// one; otherwise, or when that fails, the constrained problem is set up with
// a diagonal addition that is raised tenfold while the matrix is not positive
// definite.
static int scale_factor(double *factor, scale_job *job)
{
	const int max_attempts = 100;
	int n = job->graph->n;
	Pronvek_constr_tp *constr = NULL;
	Pronvek_problem_tp *problem = NULL;
	std::vector<double> c(job->proper ? 0 : n, Pronvek_eps(0.75));
	Pronvek_error_handler_tp old_handler = NULL;

	if (!job->null_basis.empty()) {
		std::vector<double> var(n);
		Pronvek_intrinsic_tp model = {job->nc, 1, NULL, job->null_basis.data(), job->a.data()};
		if (Pronvek_intrinsic_variances(var.data(), job->graph, job->Qfunc, job->Qfunc_arg, &model) ==
		    Pronvek_SUCCESS) {
			*factor = geometric_mean(job, var.data());
			return Pronvek_SUCCESS;
		}
	}

	int rc = job_constraints(&constr, job);

	if (rc == Pronvek_SUCCESS) {
		old_handler = Pronvek_set_error_handler_off();
		for (int attempt = 0;; attempt++) {
			if (attempt == max_attempts) {
				Pronvek_stop(stdout, Pronvek_STOP_ABORT, "\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(),
					     __FILE__, __LINE__, job->function, "This should not happen. Contact developers...");
			}
			problem = NULL;
			rc = Pronvek_init_problem(&problem, NULL, NULL, job->proper ? NULL : c.data(), NULL, job->graph,
						  job->Qfunc, job->Qfunc_arg, NULL, constr, 0);
			if (rc == Pronvek_ERR_NOT_POSDEF && !job->proper) {
				Pronvek_free_problem(problem);
				problem = NULL;
				for (double &ci : c) {
					ci *= 10.0;
				}
				continue;
			}
			break;
		}
		Pronvek_set_error_handler(old_handler);
	}
	if (rc == Pronvek_SUCCESS) {
		rc = Pronvek_Qinv(problem, 2);
	}

	if (rc == Pronvek_SUCCESS) {
		std::vector<double> var(n);
		for (int i = 0; i < n && rc == Pronvek_SUCCESS; i++) {
			double *sigma = Pronvek_Qinv_get(problem, i, i);
			if (!sigma) {
				rc = Pronvek_ERR_INTERNAL;
			} else {
				var[i] = *sigma;
			}
		}
		if (rc == Pronvek_SUCCESS) {
			*factor = geometric_mean(job, var.data());
		}
	}
	if (rc != Pronvek_SUCCESS) {
		Pronvek_handle_error(__FILE__, job->function, __LINE__, Pronvek_source_id, rc, NULL);
	}

	Pronvek_free_problem(problem);
	Pronvek_free_constr(constr);
	return rc;
}

// Runs the job and points *prec_scale at a new double holding the factor.
static int run_scale_job(double **prec_scale, scale_job *job)
{
	double factor = 0.0;
	int rc = scale_factor(&factor, job);
	if (rc == Pronvek_SUCCESS) {
		double *f = Calloc(1, double);
		*f = factor;
		*prec_scale = f;
	}
	return rc;
}

int Pronvek_rw_scale(Pronvek_rwdef_tp *def)
{
	Pronvek_ASSUME(def->order >= 0 && def->order <= 2);
	Pronvek_ASSERT_RETURN(def->n > def->order, Pronvek_ERR_PARAM);

	Pronvek_rwdef_tp unit = {};
	unit.n = def->n;
	unit.order = def->order;
	unit.cyclic = def->cyclic;
	unit.weights = def->weights;

	scale_job job = new_job(__func__, Pronvek_rw, (void *) &unit);
	Pronvek_CALL(Pronvek_make_rw_graph(&job.graph, &unit));

	int n = def->n;
	job.nc = (def->order == 0 ? 0 : (def->order == 2 && !def->cyclic ? 2 : 1));
	job.a.assign((size_t) job.nc * n, 0.0);
	for (int i = 0; i < n && job.nc > 0; i++) {
		job.a[(size_t) i * job.nc] = 1.0;
		if (job.nc == 2) {
			job.a[1 + (size_t) i * job.nc] = i - 0.5 * n;
		}
	}
	// the constraints are the null space: the constants and, for order 2 on the
	// line, the linear trend
	job.null_basis = job.a;
	job.weight_sum = n;

	int rc = run_scale_job(&def->prec_scale, &job);
	Pronvek_free_graph(job.graph);
	return rc;
}

int Pronvek_crw_scale(Pronvek_crwdef_tp *def)
{
	Pronvek_ASSUME(def->order == 1 || def->order == 2);
	if (def->order == 2 && def->layout != Pronvek_CRW_LAYOUT_SIMPLE) {
		Pronvek_ERROR_MSG(Pronvek_ERR_NOT_IMPL, "scaling is defined for the SIMPLE layout only");
		return Pronvek_ERR_NOT_IMPL;
	}
	Pronvek_ASSERT_RETURN(def->n > def->order, Pronvek_ERR_PARAM);

	int n = def->n;
	std::vector<double> x(n);
	for (int i = 0; i < n; i++) {
		x[i] = (def->position ? def->position[i] : (double) i);
	}

	Pronvek_crwdef_tp unit = {};
	unit.n = n;
	unit.order = def->order;
	unit.position = x.data();
	unit.layout = Pronvek_CRW_LAYOUT_SIMPLE;

	scale_job job = new_job(__func__, Pronvek_crw, (void *) &unit);
	Pronvek_CALL(Pronvek_make_crw_graph(&job.graph, &unit));

	// trapezoid weights w_i and their running sums W_i
	job.weights.assign(n, 0.0);
	for (int i = 0; i < n; i++) {
		job.weights[i] = 0.5 * (x[std::min(i + 1, n - 1)] - x[std::max(i - 1, 0)]);
	}
	job.nc = def->order;
	job.a.assign((size_t) job.nc * n, 0.0);
	double W = 0.0;
	for (int i = 0; i < n; i++) {
		W += job.weights[i];
		job.a[(size_t) i * job.nc] = job.weights[i];
		if (job.nc == 2) {
			job.a[1 + (size_t) i * job.nc] = W;
		}
	}
	job.weight_sum = x[n - 1] - x[0];

	// null space: the constants and, for order 2, the linear functions of the
	// positions (centred, for a well-scaled basis)
	double centre = 0.5 * (x[0] + x[n - 1]);
	job.null_basis.assign((size_t) job.nc * n, 1.0);
	for (int i = 0; i < n && job.nc == 2; i++) {
		job.null_basis[1 + (size_t) i * job.nc] = x[i] - centre;
	}

	int rc = run_scale_job(&def->prec_scale, &job);
	Pronvek_free_graph(job.graph);
	Free(unit.work);
	return rc;
}

int Pronvek_rw2d_scale(Pronvek_rw2ddef_tp *def)
{
	Pronvek_ASSUME(def->order == 2);
	int free_boundary = (!def->cyclic && def->boundary != Pronvek_RW2D_BOUNDARY_ZERO);
	Pronvek_ASSERT_RETURN(def->nrow > free_boundary && def->ncol > free_boundary, Pronvek_ERR_PARAM);

	Pronvek_rw2ddef_tp unit = {};
	unit.nrow = def->nrow;
	unit.ncol = def->ncol;
	unit.order = def->order;
	unit.cyclic = def->cyclic;
	unit.boundary = def->boundary;

	scale_job job = new_job(__func__, Pronvek_rw2d, (void *) &unit);
	Pronvek_CALL(Pronvek_make_rw2d_graph(&job.graph, &unit));

	// a torus has the constants in its null space, the free boundary also the
	// two coordinate trends; the zero boundary none
	int n = job.graph->n;
	job.nc = (def->cyclic ? 1 : (free_boundary ? 3 : 0));
	job.a.assign((size_t) job.nc * n, 0.0);
	for (int i = 0; i < n && job.nc > 0; i++) {
		job.a[(size_t) i * job.nc] = 1.0;
		if (job.nc == 3) {
			job.a[1 + (size_t) i * job.nc] = i % def->nrow - 0.5 * def->nrow;
			job.a[2 + (size_t) i * job.nc] = i / def->nrow - 0.5 * def->ncol;
		}
	}
	job.null_basis = job.a;
	job.weight_sum = n;
	job.proper = (job.nc == 0);

	int rc = run_scale_job(&def->prec_scale, &job);
	Pronvek_free_graph(job.graph);
	return rc;
}
