// The GMRF problem: set-up on the free nodes (sub-graph, reordering, tabulated
// Q + diag(c), conditional linear term, sparse Cholesky factorisation,
// constraint matrices, conditional and constrained means), sampling and
// log-density, the partial inverse and its lookup, release, reports.
//
// A problem owns everything it points to except the caller's precision
// function and argument (map is owned by sub_graph). A store (zero-filled by
// the caller) hands the sub-graph, the reordering and the supernodal symbolic
// factor of the first new problem to later new problems on the same graph.
#include <math.h>
#include <omp.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "block-cache.h"
#include "error-handler.h"
#include "lapack-interface.h"
#include "openmp.h"
#include "problem-setup.h"
#include "random.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "tabulate-Qfunc.h"
#include "taucs_sn_llt.h"
#include "timer.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const double log_2pi = 1.8378770664093453;

double Pronvek_Qfunc_wrapper(int i, int j, void *arg)
{
	const Pronvek_Qfunc_wrapper_arg_tp *a = (const Pronvek_Qfunc_wrapper_arg_tp *) arg;
	double q = a->Qfunc(a->map[i], a->map[j], a->Qfunc_arg);
	return (i == j ? q + a->c[i] : q);
}

double Pronvek_Qfunc_generic(int i, int j, void *arg)
{
	return (i == j ? (double) *((int *) arg) : -1.0);
}


// Releases the constraint matrices and the restated constraints; the columns
// Q^-1 a_k stay when keep_solves is set.
static void free_constraint_part(Pronvek_problem_tp *p, int keep_solves)
{
	Pronvek_free_constr(p->sub_constr);
	p->sub_constr = NULL;
	Free(p->sub_constr_value);
	Free(p->constr_m);
	Free(p->l_aqat_m);
	Free(p->aqat_inv_m);
	if (!keep_solves) {
		Free(p->qi_at_m);
	}
}

// Solves Q q_k = a_k (a_k row k of A) for the columns listed, in parallel.
// The solves only read the factorisation; their codes are not looked at.
static void solve_constraint_columns(Pronvek_problem_tp *p, const std::vector<int> &cols)
{
	int sub_n = p->sub_graph->n, nc = p->sub_constr->nc;
	const double *A = p->sub_constr->a_matrix;
	int ncols = (int) cols.size();
#pragma omp parallel for schedule(static)
	for (int c = 0; c < ncols; c++) {
		int k = cols[c];
		double *q = p->qi_at_m + (size_t) k * sub_n;
		for (int i = 0; i < sub_n; i++) {
			q[i] = A[k + (size_t) i * nc];
		}
		Pronvek_solve_llt_sparse_matrix(q, &p->sub_sm_fact, p->sub_graph);
	}
}

// Hard constraints: removes linearly dependent rows of A by a pivoted Cholesky
// factorisation of A A^T (largest remaining diagonal first, stop at eps^0.5),
// keeping the pivot rows in pivot order, until A has full row rank; sets
// logdet_at = log det(A A^T). Returns 0 or 9 for rank 0.
static int reduce_to_full_rank(Pronvek_problem_tp *p)
{
	Pronvek_constr_tp *con = p->sub_constr;
	int sub_n = p->sub_graph->n;

	for (;;) {
		int nc = con->nc;
		std::vector<double> AAt((size_t) nc * nc, 0.0);
		for (int i = 0; i < sub_n; i++) {
			const double *col = con->a_matrix + (size_t) i * nc;
			for (int s = 0; s < nc; s++) {
				for (int r = 0; r < nc; r++) {
					AAt[r + (size_t) s * nc] += col[r] * col[s];
				}
			}
		}
		int *pivot = NULL, rank = 0;
		double logdet = 0.0;
		Pronvek_comp_chol_semidef(NULL, &pivot, &rank, AAt.data(), nc, &logdet, Pronvek_eps(0.5));
		p->logdet_at = logdet;
		if (rank == 0) {
			Free(pivot);
			Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `rank != 0' is not TRUE");
			return Pronvek_ERR_PARAM;
		}
		if (rank == nc) {
			Free(pivot);
			return Pronvek_SUCCESS;
		}

		double *a = Calloc((size_t) rank * sub_n, double);
		double *e = Calloc(rank, double);
		for (int r = 0; r < rank; r++) {
			int row = pivot[r];
			e[r] = con->e_vector[row];
			for (int i = 0; i < sub_n; i++) {
				a[r + (size_t) i * rank] = con->a_matrix[row + (size_t) i * nc];
			}
		}
		Free(pivot);
		Free(con->a_matrix);
		Free(con->e_vector);
		con->a_matrix = a;
		con->e_vector = e;
		con->nc = rank;
	}
}

// The constraint matrices of the restated constraints on the factorised Q:
// qi_at_m = Q^-1 A^T, l_aqat_m and logdet_aqat of M = A Q^-1 A^T [+ S], and
// constr_m = Q^-1 A^T M^-1. stored_cols > 0: qi_at_m holds that many columns
// of an earlier build, of which all but the last two are reused (when there
// are enough of them). Returns 0, 9 (hard constraints of rank 0) or 17 (M not
// positive definite), reported.
static int constraint_matrices(Pronvek_problem_tp *p, int stored_cols)
{
	Pronvek_constr_tp *con = p->sub_constr;
	int sub_n = p->sub_graph->n;
	int soft = (con->errcov_diagonal || con->errcov_general);

	if (!soft) {
		int rc = reduce_to_full_rank(p);
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
	}
	int nc = con->nc;
	size_t ncol = (size_t) sub_n * nc;

	std::vector<int> cols;
	if (p->qi_at_m && nc > 1 && stored_cols >= nc - 1) {
		// The caller guarantees that the first nc - 2 stored columns still hold.
		double *q = Calloc(ncol, double);
		memcpy(q, p->qi_at_m, (size_t) (nc - 1) * sub_n * sizeof(double));
		Free(p->qi_at_m);
		p->qi_at_m = q;
		cols = { nc - 2, nc - 1 };
	} else {
		Free(p->qi_at_m);
		p->qi_at_m = Calloc(ncol, double);
		for (int k = 0; k < nc; k++) {
			cols.push_back(k);
		}
	}
	solve_constraint_columns(p, cols);

	std::vector<double> M((size_t) nc * nc, 0.0);
	for (int s = 0; s < nc; s++) {
		const double *q = p->qi_at_m + (size_t) s * sub_n;
		for (int i = 0; i < sub_n; i++) {
			const double *col = con->a_matrix + (size_t) i * nc;
			for (int r = 0; r < nc; r++) {
				M[r + (size_t) s * nc] += col[r] * q[i];
			}
		}
	}
	if (con->errcov_diagonal) {
		for (int r = 0; r < nc; r++) {
			M[r + (size_t) r * nc] += con->errcov_diagonal[r];
		}
	} else if (con->errcov_general) {
		for (size_t k = 0; k < (size_t) nc * nc; k++) {
			M[k] += con->errcov_general[k];
		}
	}

	int rc = Pronvek_comp_chol_general(&p->l_aqat_m, M.data(), nc, &p->logdet_aqat, Pronvek_ERR_CONSTR);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		return rc;
	}

	std::vector<double> X(ncol);
	for (int k = 0; k < nc; k++) {
		for (int i = 0; i < sub_n; i++) {
			X[k + (size_t) i * nc] = p->qi_at_m[i + (size_t) k * sub_n];
		}
	}
	rc = Pronvek_solveAxb_posdef(X.data(), p->l_aqat_m, X.data(), nc, sub_n);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		return rc;
	}
	p->constr_m = Calloc(ncol, double);
	for (int k = 0; k < nc; k++) {
		for (int i = 0; i < sub_n; i++) {
			p->constr_m[i + (size_t) k * sub_n] = X[k + (size_t) i * nc];
		}
	}
	return Pronvek_SUCCESS;
}

// The linear term b_A + (Q + D)_AA mu_A - Q_AB (x_B - mu_B) into sub_mean
// (zeroed first), A the free and B the fixed nodes.
static int linear_term(Pronvek_problem_tp *p, double *x, double *b, double *mean, Pronvek_graph_tp *graph,
		       Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, char *fixed_value)
{
	int sub_n = p->sub_graph->n;
	const int *map = p->map;
	double *lt = p->sub_mean;
	memset(lt, 0, (size_t) sub_n * sizeof(double));
	if (b) {
		for (int k = 0; k < sub_n; k++) {
			lt[k] = b[map[k]];
		}
	}

	Pronvek_Qfunc_tp *T = p->tab->Qfunc;
	void *T_arg = p->tab->Qfunc_arg;
	if (fixed_value) {
		int tid = Pronvek_thread_id;
#pragma omp parallel
		{
			PRONVEK_THREAD_ID_COPY(tid);
#pragma omp for schedule(static)
			for (int k = 0; k < sub_n; k++) {
				int i = map[k];
				double s = 0.0;
				if (mean) {
					s += T(k, k, T_arg) * mean[i];
				}
				for (int m = 0; m < graph->nnbs[i]; m++) {
					int j = graph->nbs[i][m];
					if (fixed_value[j]) {
						s -= Qfunc(i, j, Qfunc_arg) * (mean ? x[j] - mean[j] : x[j]);
					} else if (mean) {
						s += Qfunc(i, j, Qfunc_arg) * mean[j];
					}
				}
				lt[k] += s;
			}
		}
		Pronvek_thread_id = tid;
	} else if (mean) {
		Pronvek_vector<double> mu(sub_n), Tmu(sub_n);
		for (int k = 0; k < sub_n; k++) {
			mu[k] = mean[map[k]];
		}
		Pronvek_CALL(Pronvek_tabulate_Qx(Tmu.data(), mu.data(), p->sub_graph, p->tab));
		for (int k = 0; k < sub_n; k++) {
			lt[k] += Tmu[k];
		}
	}
	return Pronvek_SUCCESS;
}

// Adds to sub_mean the linear term that restating the soft constraints constr
// on the free nodes gives (non-zero only with fixed values); the restated copy
// itself is dropped.
static int add_soft_constraint_term(Pronvek_problem_tp *p, Pronvek_constr_tp *constr, double *x, char *fixed_value,
				    Pronvek_graph_tp *graph)
{
	int sub_n = p->sub_graph->n;
	Pronvek_vector<double> b_add(sub_n, 0.0);
	Pronvek_constr_tp *restated = NULL;
	int rc = Pronvek_recomp_constr(&restated, constr, x, b_add.data(), fixed_value, graph, p->sub_graph);
	Pronvek_free_constr(restated);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	for (int k = 0; k < sub_n; k++) {
		p->sub_mean[k] += b_add[k];
	}
	return Pronvek_SUCCESS;
}

// What a new problem takes from the caller's store; nothing for a rebuild.
typedef struct {
	Pronvek_store_tp *store;	       // the store, or NULL
	int graph, remap, symb;		       // the store holds a sub-graph, a reordering, a symbolic factor
} store_use_tp;

static store_use_tp store_use(Pronvek_problem_tp *P, unsigned int keep, Pronvek_store_tp *store)
{
	store_use_tp use = { NULL, 0, 0, 0 };
	if (keep == 0 && store) {
		use.store = store;
		use.graph = (store->sub_graph != NULL);
		use.remap = (store->remap != NULL);
		use.symb = (P->sub_sm_fact.smtp == Pronvek_SMTP_TAUCS && store->symb_fact != NULL);
	}
	return use;
}

// Lets a sub-graph go (shared with the store and other problems: freed by the last holder).
static void release_graph(Pronvek_graph_tp *g)
{
	if (Pronvek_part_release(g)) {
		Pronvek_free_graph(g);
	}
}

// Sub-graph of the free nodes and its node map, from the store or computed
// (and then shared with the store); read only once made.
static int sub_graph_step(Pronvek_problem_tp *P, Pronvek_graph_tp *graph, char *fixed_value, const store_use_tp *use)
{
	release_graph(P->sub_graph);
	P->sub_graph = NULL;
	P->map = NULL;
	if (use->graph) {
		P->sub_graph = (Pronvek_graph_tp *) Pronvek_part_share(use->store->sub_graph);
	} else {
		Pronvek_CALL(Pronvek_compute_subgraph(&P->sub_graph, graph, fixed_value));
		if (use->store) {
			use->store->sub_graph = (Pronvek_graph_tp *) Pronvek_part_share(P->sub_graph);
		}
	}
	return Pronvek_SUCCESS;
}

// Reordering of the sub-graph, from the store or computed (and then handed to the store).
static int reordering_step(Pronvek_problem_tp *P, const store_use_tp *use)
{
	Pronvek_sm_fact_tp *sm = &P->sub_sm_fact;
	Pronvek_free_reordering(sm);
	if (use->remap) {
		sm->remap = (int *) Pronvek_part_share(use->store->remap);
		if (sm->smtp == Pronvek_SMTP_BAND) {
			sm->bandwidth = use->store->bandwidth;
		}
		return Pronvek_SUCCESS;
	}
	int rc = Pronvek_compute_reordering(sm, P->sub_graph, NULL);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	if (use->store) {
		use->store->remap = (int *) Pronvek_part_share(sm->remap);
		use->store->bandwidth = sm->bandwidth;
	}
	return Pronvek_SUCCESS;
}

// The full-length and free-node vectors of a new record; sample, mean and
// mean_constr start as x.
static void vectors_step(Pronvek_problem_tp *P, double *x, int n, unsigned int keep)
{
	int sub_n = P->sub_graph->n;
	if (keep == 0) {
		// Not zeroed: the three below take x, and the set-up writes the
		// free-node vectors in full (linear term, means, evaluation) before
		// the record reaches the caller.
		P->n = n;
		P->sample = Malloc(n, double);
		P->mean = Malloc(n, double);
		P->mean_constr = Malloc(n, double);
		P->sub_sample = Malloc(sub_n, double);
		P->sub_mean = Malloc(sub_n, double);
		P->sub_mean_constr = Malloc(sub_n, double);
	}
	memcpy(P->sample, x, (size_t) n * sizeof(double));
	memcpy(P->mean, x, (size_t) n * sizeof(double));
	memcpy(P->mean_constr, x, (size_t) n * sizeof(double));
}

// Q + diag(c) on the free nodes, tabulated; a rebuild on its kept sub-graph
// refills its own table.
static int tabulate_step(Pronvek_problem_tp *P, double *c, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, unsigned int keep)
{
	int sub_n = P->sub_graph->n;
	int refill = ((keep & PRONVEK_KEEP_GRAPH) && P->tab && P->tab->Qfunc_arg && P->tab->Qfunc_arg->n == sub_n);
	if (!refill) {
		Pronvek_free_tabulate_Qfunc(P->tab);
		P->tab = NULL;
	}
	Pronvek_vector<double> c_sub;
	if (c) {
		c_sub.reserve(sub_n);
		for (int k = 0; k < sub_n; k++) {
			c_sub.push_back(c[P->map[k]]);
		}
	} else {
		c_sub.assign(sub_n, 0.0);
	}
	Pronvek_Qfunc_wrapper_arg_tp wrap = { Qfunc_arg, Qfunc, P->map, c_sub.data() };
	if (refill && sub_n == P->n && Pronvek_tabulate_Qfunc_refill_from_table(P->tab, Qfunc, Qfunc_arg, c_sub.data())) {
		// No fixed node: Q + diag(c) copied from the caller's table of the same pattern.
	} else if (refill) {
		Pronvek_CALL(Pronvek_tabulate_Qfunc_refill(P->tab, P->sub_graph, Pronvek_Qfunc_wrapper, &wrap));
	} else if (sub_n == P->n && Pronvek_tabulate_Qfunc_copy_from_table(&P->tab, P->sub_graph, Qfunc, Qfunc_arg, c_sub.data())) {
		// No fixed node: Q + diag(c) copied from the caller's table of the same pattern.
	} else {
		Pronvek_CALL(Pronvek_tabulate_Qfunc(&P->tab, P->sub_graph, Pronvek_Qfunc_wrapper, &wrap, NULL, NULL, NULL));
	}
	return Pronvek_SUCCESS;
}

// Build and numeric factorisation of the tabulated matrix. A rebuild on a kept
// sub-graph reuses its own symbolic factor, a new problem the store's.
static int factorise_step(Pronvek_problem_tp *P, unsigned int keep, const store_use_tp *use)
{
	Pronvek_sm_fact_tp *sm = &P->sub_sm_fact;
	struct supernodal_factor_matrix_st *symb = NULL;
	if (sm->smtp == Pronvek_SMTP_TAUCS && (keep & PRONVEK_KEEP_GRAPH)) {
		symb = sm->TAUCS_symb_fact;
		sm->TAUCS_symb_fact = NULL;
	}
	Pronvek_free_fact_sparse_matrix(sm);
	sm->TAUCS_symb_fact = symb;
	if (use->symb) {
		sm->TAUCS_symb_fact = (struct supernodal_factor_matrix_st *) Pronvek_part_share(use->store->symb_fact);
	}
	int rc = Pronvek_build_sparse_matrix(sm, P->tab->Qfunc, P->tab->Qfunc_arg, P->sub_graph);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	rc = Pronvek_factorise_sparse_matrix(sm, P->sub_graph);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	if (use->store && sm->smtp == Pronvek_SMTP_TAUCS && !use->store->symb_fact) {
		use->store->symb_fact = (struct supernodal_factor_matrix_st *) Pronvek_part_share(sm->TAUCS_symb_fact);
	}
	return Pronvek_SUCCESS;
}

// The constraints restated on the free nodes and their matrices; a rebuilt
// linear term takes the soft constraints' share.
static int constraints_step(Pronvek_problem_tp *P, Pronvek_constr_tp *constr, double *x, char *fixed_value,
			    Pronvek_graph_tp *graph, unsigned int keep)
{
	int sub_n = P->sub_graph->n, rc;
	int stored_cols = (P->qi_at_m && P->sub_constr ? P->sub_constr->nc : 0);
	free_constraint_part(P, (keep & PRONVEK_KEEP_CONSTRAINT_SOLVES) != 0);
	if (constr && constr->nc > 0) {
		Pronvek_vector<double> b_add(sub_n, 0.0);
		rc = Pronvek_recomp_constr(&P->sub_constr, constr, x, b_add.data(), fixed_value, graph, P->sub_graph);
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
		if (!(keep & PRONVEK_KEEP_MEAN)) {
			for (int k = 0; k < sub_n; k++) {
				P->sub_mean[k] += b_add[k];
			}
		}
		if (P->sub_constr && P->sub_constr->nc > 0) {
			rc = constraint_matrices(P, (keep & PRONVEK_KEEP_CONSTRAINT_SOLVES) ? stored_cols : 0);
			if (rc != Pronvek_SUCCESS) {
				return rc;
			}
		}
	}
	if (!P->sub_constr || P->sub_constr->nc == 0) {
		Free(P->qi_at_m);
	}
	return Pronvek_SUCCESS;
}

// The conditional mean (a rebuilt linear term solved with the factor), the
// constrained mean, and both copied to the full-length vectors.
static int means_step(Pronvek_problem_tp *P, unsigned int keep)
{
	Pronvek_sm_fact_tp *sm = &P->sub_sm_fact;
	int sub_n = P->sub_graph->n, rc;
	if (!(keep & PRONVEK_KEEP_MEAN)) {
		rc = Pronvek_solve_llt_sparse_matrix(P->sub_mean, sm, P->sub_graph);
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
		if (!P->sub_mean_constr) {
			P->sub_mean_constr = Calloc(sub_n, double);
		}
		memcpy(P->sub_mean_constr, P->sub_mean, (size_t) sub_n * sizeof(double));
	}

	int nc = (P->sub_constr ? P->sub_constr->nc : 0);
	if (nc > 0 && (keep & (PRONVEK_KEEP_MEAN | PRONVEK_KEEP_CONSTRAINTS)) != (PRONVEK_KEEP_MEAN | PRONVEK_KEEP_CONSTRAINTS)) {
		if (!P->sub_constr_value) {
			P->sub_constr_value = Calloc(nc, double);
		}
		rc = Pronvek_eval_constr(P->sub_constr_value, NULL, P->sub_mean, P->sub_constr, P->sub_graph);
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
		for (int k = 0; k < sub_n; k++) {
			double s = 0.0;
			for (int r = 0; r < nc; r++) {
				s += P->constr_m[k + (size_t) r * sub_n] * P->sub_constr_value[r];
			}
			P->sub_mean_constr[k] = P->sub_mean[k] - s;
		}
	}

	for (int k = 0; k < sub_n; k++) {
		P->mean[P->map[k]] = P->sub_mean[k];
		P->mean_constr[P->map[k]] = P->sub_mean_constr[k];
	}
	return Pronvek_SUCCESS;
}

// The steps of Pronvek_init_problem_store on the record P (new when keep is 0),
// each skipped when keep says that P still holds its result. The first failing
// step ends the set-up with its code.
static int setup(Pronvek_problem_tp *P, double *x, double *b, double *c, double *mean,
		 Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, char *fixed_value,
		 Pronvek_constr_tp *constr, unsigned int keep, Pronvek_store_tp *store, int *no_free_node)
{
	int rc = Pronvek_SUCCESS;
	store_use_tp use = store_use(P, keep, store);

	if (constr) {
		rc = Pronvek_prepare_constr(constr, graph, 0);
	}
	if (rc == Pronvek_SUCCESS && !(keep & PRONVEK_KEEP_GRAPH)) {
		rc = sub_graph_step(P, graph, fixed_value, &use);
	}
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	if (P->sub_graph->n == 0) {
		*no_free_node = 1;
		return Pronvek_SUCCESS;
	}
	P->map = P->sub_graph->mothergraph_idx;

	if (!(keep & (PRONVEK_KEEP_GRAPH | PRONVEK_KEEP_FACTOR))) {
		rc = reordering_step(P, &use);
	}
	if (rc == Pronvek_SUCCESS) {
		vectors_step(P, x, graph->n, keep);
	}
	if (rc == Pronvek_SUCCESS && !(keep & PRONVEK_KEEP_FACTOR)) {
		rc = tabulate_step(P, c, Qfunc, Qfunc_arg, keep);
	}
	if (rc == Pronvek_SUCCESS && !(keep & PRONVEK_KEEP_MEAN)) {
		rc = linear_term(P, x, b, mean, graph, Qfunc, Qfunc_arg, fixed_value);
	}
	if (rc == Pronvek_SUCCESS && !(keep & PRONVEK_KEEP_FACTOR)) {
		rc = factorise_step(P, keep, &use);
	}
	if (rc == Pronvek_SUCCESS && !(keep & PRONVEK_KEEP_CONSTRAINTS)) {
		rc = constraints_step(P, constr, x, fixed_value, graph, keep);
	} else if (rc == Pronvek_SUCCESS && !(keep & PRONVEK_KEEP_MEAN) && constr && constr->nc > 0 && fixed_value &&
		   (constr->errcov_diagonal || constr->errcov_general)) {
		// The kept restated soft constraints have a zero right-hand side; its
		// share is carried by the linear term, which is rebuilt here, so restate
		// once more for that term alone.
		rc = add_soft_constraint_term(P, constr, x, fixed_value, graph);
	}
	if (rc == Pronvek_SUCCESS) {
		rc = means_step(P, keep);
	}
	if (rc == Pronvek_SUCCESS) {
		rc = Pronvek_evaluate__intern(P, 1);
	}
	return rc;
}

int Pronvek_init_problem_store(Pronvek_problem_tp **problem, double *x, double *b, double *c, double *mean,
			       Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, char *fixed_value,
			       Pronvek_constr_tp *constr, unsigned int keep, Pronvek_store_tp *store)
{
	Pronvek_ASSERT_RETURN(problem, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc, Pronvek_ERR_ARG);

	Pronvek_problem_tp *P = NULL;
	if (keep == 0) {
		P = Calloc(1, Pronvek_problem_tp);
		P->sub_sm_fact.smtp = (store && Pronvek_valid_smtp(store->smtp) ? store->smtp : Pronvek_smtp);
	} else {
		Pronvek_ASSERT_RETURN(*problem, Pronvek_ERR_PTR);
		Pronvek_ASSERT_RETURN((*problem)->sample, Pronvek_ERR_PTR);
		Pronvek_ASSERT_RETURN((*problem)->mean, Pronvek_ERR_PTR);
		Pronvek_ASSERT_RETURN((*problem)->mean_constr, Pronvek_ERR_PTR);
		Pronvek_ASSERT_RETURN((*problem)->sub_sample, Pronvek_ERR_PTR);
		Pronvek_ASSERT_RETURN((*problem)->sub_mean, Pronvek_ERR_PTR);
		Pronvek_ASSERT_RETURN((*problem)->sub_mean_constr, Pronvek_ERR_PTR);
		if (keep & PRONVEK_KEEP_FACTOR) {
			Pronvek_ASSERT_RETURN((*problem)->tab, Pronvek_ERR_PTR);
		}
		P = *problem;
		Pronvek_free_Qinv(P);
	}
	Pronvek_ENTER_ROUTINE;

	double *x_zero = NULL;
	if (!x) {
		x_zero = Calloc(std::max(graph->n, 1), double);
		x = x_zero;
	}

	int no_free_node = 0;
	int rc = setup(P, x, b, c, mean, graph, Qfunc, Qfunc_arg, fixed_value, constr, keep, store, &no_free_node);
	Free(x_zero);

	if (rc != Pronvek_SUCCESS || no_free_node) {
		// A new record that failed is released here, so no partly built problem
		// reaches the caller. A rebuilt one stays the caller's, as far as it was
		// rebuilt, and is released with Pronvek_free_problem.
		if (keep == 0 || no_free_node) {
			Pronvek_free_problem(P);
			*problem = NULL;
		}
	} else if (keep == 0) {
		*problem = P;
	}

	Pronvek_LEAVE_ROUTINE;
	return rc;
}

int Pronvek_init_problem(Pronvek_problem_tp **problem, double *x, double *b, double *c, double *mean,
			 Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, char *fixed_value,
			 Pronvek_constr_tp *constr, unsigned int keep)
{
	Pronvek_ENTER_ROUTINE;
	int rc = Pronvek_init_problem_store(problem, x, b, c, mean, graph, Qfunc, Qfunc_arg, fixed_value, constr, keep,
					    NULL);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

int Pronvek_free_problem(Pronvek_problem_tp *problem)
{
	if (!problem) {
		return Pronvek_SUCCESS;
	}
	Pronvek_free_Qinv(problem);
	Free(problem->sample);
	Free(problem->mean);
	Free(problem->mean_constr);
	Free(problem->sub_sample);
	Free(problem->sub_mean);
	Free(problem->sub_mean_constr);
	Pronvek_free_fact_sparse_matrix(&problem->sub_sm_fact);
	Pronvek_free_reordering(&problem->sub_sm_fact);
	Free(problem->sub_constr_value);
	Free(problem->constr_m);
	Free(problem->l_aqat_m);
	Free(problem->aqat_inv_m);
	Free(problem->qi_at_m);
	release_graph(problem->sub_graph);
	Pronvek_free_tabulate_Qfunc(problem->tab);
	Pronvek_free_constr(problem->sub_constr);
	Free(problem);
	return Pronvek_SUCCESS;
}

int Pronvek_free_store(Pronvek_store_tp *store)
{
	if (!store) {
		return Pronvek_SUCCESS;
	}
	if (Pronvek_part_release(store->remap)) {
		Free(store->remap);
	}
	release_graph(store->sub_graph);
	if (Pronvek_part_release(store->symb_fact)) {
		taucs_supernodal_factor_free(store->symb_fact);
	}
	store->sub_graph = NULL;
	store->symb_fact = NULL;
	Pronvek_free_store(store->sub_store);
	Pronvek_free_store(store->diag_store);
	if (store->store_problems) {
		Pronvek_free_problem(store->problem_old2new);
		Pronvek_free_problem(store->problem_new2old);
		Free(store->old_logdens);
		Free(store->new_logdens);
	}
	Free(store);
	return Pronvek_SUCCESS;
}

// ---------------------------------------------------------------------------
// Sampling and log-density

int Pronvek_evaluate__intern(Pronvek_problem_tp *problem, int recompute)
{
	if (!problem) {
		return Pronvek_SUCCESS;
	}
	Pronvek_problem_tp *p = problem;
	int sub_n = p->sub_graph->n;

	// r and Q r in one block, written in full before they are read.
	Pronvek_unique_array<double> work(Malloc(2 * (size_t) sub_n, double));
	double *r = work.get(), *Qr = r + sub_n;
	for (int k = 0; k < sub_n; k++) {
		p->sub_sample[k] = p->sample[p->map[k]];
		r[k] = p->sub_sample[k] - p->sub_mean[k];
	}
	// r^T (Q r), summed in order.
	Pronvek_CALL(Pronvek_tabulate_Qx(Qr, r, p->sub_graph, p->tab));
	double s = 0.0;
	for (int k = 0; k < sub_n; k++) {
		s += Qr[k] * r[k];
	}
	if (recompute) {
		double logdet = 0.0;
		Pronvek_CALL(Pronvek_log_determinant(&logdet, &p->sub_sm_fact, p->sub_graph));
		p->log_normc = 0.5 * logdet;
	}
	p->sub_logdens = -0.5 * sub_n * log_2pi + p->log_normc - 0.5 * s;

	Pronvek_constr_tp *con = p->sub_constr;
	if (!con || con->nc == 0) {
		return Pronvek_SUCCESS;
	}
	int nc = con->nc;
	if (recompute) {
		if (!p->sub_constr_value) {
			p->sub_constr_value = Calloc(nc, double);
		}
		Pronvek_CALL(Pronvek_eval_constr(p->sub_constr_value, NULL, p->sub_mean, con, p->sub_graph));
		std::vector<double> y(nc);
		Pronvek_CALL(Pronvek_solveAxb_posdef(y.data(), p->l_aqat_m, p->sub_constr_value, nc, 1));
		p->exp_corr = 0.0;
		for (int k = 0; k < nc; k++) {
			p->exp_corr += p->sub_constr_value[k] * y[k];
		}
	}
	if (con->errcov_diagonal || con->errcov_general) {
		double q = 0.0;
		Pronvek_CALL(Pronvek_eval_constr(NULL, &q, p->sub_sample, con, p->sub_graph));
		p->sub_logdens += -0.5 * (*con->intern->logdet) - 0.5 * q + 0.5 * p->logdet_aqat + 0.5 * p->exp_corr;
	} else {
		p->sub_logdens += -0.5 * p->logdet_at + 0.5 * nc * log_2pi + 0.5 * p->logdet_aqat + 0.5 * p->exp_corr;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_evaluate(Pronvek_problem_tp *problem)
{
	if (!problem) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ENTER_ROUTINE;
	int rc = Pronvek_evaluate__intern(problem, 0);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

// The draw of Pronvek_sample.
static int sample_draw(Pronvek_problem_tp *p)
{
	int sub_n = p->sub_graph->n;
	double zz = 0.0;
	for (int k = 0; k < sub_n; k++) {
		double z = Pronvek_stdnormal();
		zz += z * z;
		p->sub_sample[k] = z;
	}
	Pronvek_CALL(Pronvek_solve_lt_sparse_matrix(p->sub_sample, &p->sub_sm_fact, p->sub_graph));
	for (int k = 0; k < sub_n; k++) {
		p->sub_sample[k] += p->sub_mean[k];
		p->sample[p->map[k]] = p->sub_sample[k];
	}

	Pronvek_constr_tp *con = p->sub_constr;
	if (!con || con->nc == 0) {
		p->sub_logdens = -0.5 * sub_n * log_2pi + p->log_normc - 0.5 * zz;
		return Pronvek_SUCCESS;
	}

	int nc = con->nc;
	if (!p->sub_constr_value) {
		p->sub_constr_value = Calloc(nc, double);
	}
	Pronvek_CALL(Pronvek_eval_constr(p->sub_constr_value, NULL, p->sub_sample, con, p->sub_graph));
	std::vector<double> d(p->sub_constr_value, p->sub_constr_value + nc);
	if (con->errcov_diagonal || con->errcov_general) {
		std::vector<double> w(nc);
		for (int k = 0; k < nc; k++) {
			w[k] = Pronvek_stdnormal();
		}
		const double *L = con->intern->chol;
		for (int r = 0; r < nc; r++) {
			if (con->errcov_diagonal) {
				d[r] += L[r] * w[r];
			} else {
				for (int t = 0; t <= r; t++) {
					d[r] += L[r + (size_t) t * nc] * w[t];
				}
			}
		}
	}
	for (int k = 0; k < sub_n; k++) {
		double s = 0.0;
		for (int r = 0; r < nc; r++) {
			s += p->constr_m[k + (size_t) r * sub_n] * d[r];
		}
		p->sub_sample[k] -= s;
		p->sample[p->map[k]] = p->sub_sample[k];
	}
	Pronvek_CALL(Pronvek_evaluate(p));
	return Pronvek_SUCCESS;
}

int Pronvek_sample(Pronvek_problem_tp *problem)
{
	if (!problem) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ENTER_ROUTINE;
	int rc = sample_draw(problem);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

// ---------------------------------------------------------------------------
// Partial inverse

int Pronvek_Qinv(Pronvek_problem_tp *problem, int flags)
{
	if (!problem) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ENTER_ROUTINE;
	Pronvek_free_Qinv(problem);
	int rc = Pronvek_compute_Qinv(problem, flags);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

double *Pronvek_Qinv_get(Pronvek_problem_tp *problem, int i, int j)
{
	if (!problem || !problem->sub_inverse) {
		return NULL;
	}
	const Pronvek_Qinv_tp *qi = problem->sub_inverse;
	const Pronvek_Qinv_index_tp *x = qi->index;
	if (i < 0 || j < 0 || i >= x->nnode || j >= x->nnode) {
		return NULL;
	}
	int p = x->node_to_index[i], q = x->node_to_index[j];
	if (p < 0 || q < 0) {
		return NULL;
	}
	int64_t e = Pronvek_Qinv_index_find(x, std::min(p, q), std::max(p, q));
	return (e >= 0 ? qi->values + e : NULL);
}

int Pronvek_free_Qinv(Pronvek_problem_tp *problem)
{
	if (!problem || !problem->sub_inverse) {
		return Pronvek_SUCCESS;
	}
	Pronvek_Qinv_free(problem->sub_inverse);
	problem->sub_inverse = NULL;
	return Pronvek_SUCCESS;
}

// ---------------------------------------------------------------------------
// Reports

int Pronvek_fact_info_report(FILE *fp, Pronvek_sm_fact_tp *sm_fact)
{
	if (!sm_fact) {
		return Pronvek_SUCCESS;
	}
	fp = (fp ? fp : stdout);
	int N = sm_fact->finfo.n, Z = sm_fact->finfo.nnz, F = sm_fact->finfo.nfillin;

	fprintf(fp, "\n\nPronvek report on factorisation\n%s\n",
		"-------------------------------------------------------------------------");
	fprintf(fp, "Size ................................: %8d\n", N);
	if (N <= 0) {
		return Pronvek_SUCCESS;
	}
	double dN = N, dZ = Z, dF = F;
	double m = 0.5 * (dZ - dN) + dN, tri = 0.5 * dN * dN + 0.5 * dN;
	fprintf(fp, "Number of non-zeros in Q ............: %8d  (In percentage %.6f )\n", Z, 100.0 * dZ / (dN * dN));
	fprintf(fp, "Number of non-zeros in L ............: %8d  (In percentage %.6f )\n", N + F + (Z - N) / 2,
		100.0 * (m + dF) / tri);
	if (tri - dZ > 0) {
		fprintf(fp, "Number of fillins ...................: %8d  (In percentage %.6f )\n", F,
			100.0 * dF / (tri - dZ));
	}
	fprintf(fp, "Terms in L / Minimum terms in L .....: %8.3f\n", (m + dF) / m);
	return Pronvek_SUCCESS;
}

int Pronvek_info_problem(FILE *fp, Pronvek_problem_tp *problem)
{
	if (!problem) {
		return Pronvek_SUCCESS;
	}
	return Pronvek_fact_info_report(fp, &problem->sub_sm_fact);
}

int Pronvek_print_problem(FILE *fp, Pronvek_problem_tp *problem)
{
	if (!problem) {
		return Pronvek_SUCCESS;
	}
	fp = (fp ? fp : stdout);
	Pronvek_problem_tp *p = problem;
	int n = p->n, sub_n = (p->sub_graph ? p->sub_graph->n : 0), nc = (p->sub_constr ? p->sub_constr->nc : 0);

	fprintf(fp, "\nContents of problem:\n");
	Pronvek_print_darray(fp, p->sample, n, "sample");
	Pronvek_print_darray(fp, p->mean, n, "mean");
	Pronvek_print_darray(fp, p->mean_constr, n, "mean_constr");
	Pronvek_print_iarray(fp, p->map, sub_n, "map");
	Pronvek_print_darray(fp, &p->sub_logdens, 1, "sub_logdens");
	Pronvek_print_darray(fp, p->sub_sample, sub_n, "sub_sample");
	Pronvek_print_darray(fp, p->sub_mean, sub_n, "sub_mean");
	Pronvek_print_darray(fp, p->sub_mean_constr, sub_n, "sub_mean_constr");
	Pronvek_print_darray(fp, p->constr_m, sub_n * nc, "constr_m");
	Pronvek_print_darray(fp, p->l_aqat_m, nc * nc, "l_aqat_m");
	Pronvek_print_darray(fp, p->qi_at_m, sub_n * nc, "qi_at_m");
	Pronvek_print_darray(fp, &p->logdet_aqat, 1, "logdet_aqat");
	Pronvek_print_darray(fp, &p->log_normc, 1, "log_normc");
	Pronvek_print_darray(fp, &p->exp_corr, 1, "exp_corr");
	Pronvek_print_constr(fp, p->sub_constr, p->sub_graph);
	fflush(fp);
	return Pronvek_SUCCESS;
}
