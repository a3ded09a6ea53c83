/*
 * Sets up a Gaussian test model and the working storage that the explore and mix phases need, so
 * that tests can run those phases directly. A model holds the data, the log density of theta and
 * one hyperparameter slot per thread; a state points into it, so the model must stay alive and in
 * place while the state is used. The order is constructor, explore, then mix, and the state's
 * destructor frees what they leave behind. summary_of turns the node densities into numbers that
 * expect_same_over_threads can compare between thread counts.
 */
#include "explore_fixtures.h"

#include <math.h>
#include <omp.h>
#include <string.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include <gsl/gsl_eigen.h>

#include "domin-interface.h"
#include "error-handler.h"
#include "graph.h"
#include "openmp.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace xfix {

// Sizes the per-thread tables. The floor of 8 matches the largest thread count in
// expect_same_over_threads, so a machine with 4 processors and 2 OpenMP threads still gets 8
// slots.
int slots()
{
	return std::max(std::max(omp_get_num_procs(), omp_get_max_threads()), 8);
}

model::model(int n_, int m_, bool iid, bool data) : n(n_), m(m_), iid_theta(iid), with_data(data)
{
	// With mean 0 and identity precision, the quadratic part of log_extra starts as that of a
	// standard normal in theta.
	mu.assign(m, 0.0);
	P.assign((size_t) m * m, 0.0);
	for (int j = 0; j < m; j++) {
		P[(size_t) j * m + j] = 1.0;
	}
	d.assign(n, data ? 1.0 : 0.0);
	// The fixed seed gives models of the same n the same observations, so separate runs can be
	// compared.
	std::mt19937 gen(7);
	std::normal_distribution<double> N01(0.0, 1.0);
	lik.y.resize(n);
	lik.tau.assign(n, 2.0);
	for (int i = 0; i < n; i++) {
		lik.y[i] = 1.5 * N01(gen);
	}
	Pronvek_graph_tp *g = NULL;
	Pronvek_make_linear_graph(&g, n, 0, 0);
	graph = g;

	int T = slots();
	slot.assign(m, std::vector<double>(T, 0.0));
	slot_ptr.resize(m);
	hyper.resize(m);
	for (int j = 0; j < m; j++) {
		for (int t = 0; t < T; t++) {
			slot_ptr[j].push_back(&slot[j][t]);
		}
		// Taken only after the pointer list is complete, since growing it could move its storage.
		// hyper[j][t] is then the address of slot[j][t], and neither vector may be resized
		// afterwards.
		hyper[j] = slot_ptr[j].data();
	}
}

model::~model()
{
	Pronvek_free_graph(graph);
}

double Qfunc(int i, int j, void *arg)
{
	model *M = (model *) arg;
	if (i != j) {
		return 0.0;
	}
	// Reads the slot of the calling thread, so threads can evaluate different theta at the same
	// time. A slot value of 0 gives precision 1.
	return M->iid_theta ? exp(M->slot[0][Pronvek_thread_id]) : 1.0;
}

double log_extra(double *theta, int m, void *arg)
{
	model *M = (model *) arg;
	if (M->flat) {
		return 0.0;
	}
	double q = 0.0;
	for (int i = 0; i < m; i++) {
		for (int j = 0; j < m; j++) {
			q += (theta[i] - M->mu[i]) * M->P[(size_t) i * m + j] * (theta[j] - M->mu[j]);
		}
	}
	// With an iid theta, Q is exp(theta[0]) times the identity, and 0.5 n theta[0] is half its log
	// determinant. For m = 1, mean 0, precision 1, n = 10 and theta = 2 this returns -2 + 10 = 8.
	return -0.5 * q + (M->iid_theta ? 0.5 * M->n * theta[0] : 0.0);
}

// Sets up two combinations with weights (1, 2) on indices 0, 1 and (1, -1) on indices 1, 2, so the
// model needs at least three nodes. The pointers refer to this object's own members, so it must
// stay in place while they are used.
lincombs::lincombs()
{
	int T = slots();
	idx[0] = { 0, 1 };
	weight[0] = { 1.0f, 2.0f };
	idx[1] = { 1, 2 };
	weight[1] = { 1.0f, -1.0f };
	for (int k = 0; k < 2; k++) {
		tinfo[k].assign((size_t) T * T, Pronvek_lc_tinfo_tp{ -1, -1, -1, -1 });
		lc[k].n = 2;
		lc[k].idx = idx[k].data();
		lc[k].weight = weight[k].data();
		lc[k].tinfo = tinfo[k].data();
		Alin[k] = &lc[k];
	}
}

state::state(model &M, const std::vector<double> &theta_mode, const std::vector<double> &H, int int_strategy, int T,
	     bool nodes, lincombs *lc, Pronvek_ai_misc_output_tp *misc)
    : threads(T)
{
	int n = M.n, m = M.m;
	Pronvek_default_ai_param(&par);
	par->fp_log = NULL;
	par->strategy = Pronvek_AI_STRATEGY_GAUSSIAN;
	par->int_strategy = int_strategy;
	if (int_strategy == Pronvek_AI_INT_STRATEGY_CCD) {
		par->dz = 1.0;
	}

	// Zeroing makes every pointer not set below NULL, and the destructor tests several of them
	// before it follows them.
	memset(&w, 0, sizeof(w));
	w.hyperparam = M.hyper.data();
	w.nhyper = m;
	w.log_extra = log_extra;
	w.log_extra_arg = &M;
	w.x = Calloc(n, double);
	w.d = M.d.data();
	w.loglFunc = lfix::gauss_logl;
	w.loglFunc_arg = &M.lik;
	w.graph = M.graph;
	w.Qfunc = Qfunc;
	w.Qfunc_arg = &M;
	w.ai_par = par;
	w.ai_store = store.s;
	w.misc_output = misc;
	w.n = n;
	// Storage covers all slots whatever T is; T only decides whether OpenMP is used and how many
	// threads explore and mix request.
	w.nthreads = slots();
	w.run_with_omp = (T > 1);

	compute.assign(n, nodes ? 1 : 0);
	w.compute = compute.data();
	w.compute_idx = Calloc(n, int);
	for (int i = 0; i < n; i++) {
		if (compute[i]) {
			// Packs the indices of the selected nodes together. With nodes false the list stays
			// empty and compute_n stays 0.
			w.compute_idx[w.compute_n++] = i;
		}
	}
	w.need_qinv = (w.compute_n > 0 ? 1 : par->compute_nparam_eff);

	w.config_weights = Calloc(1, double);
	w.config_neff = Calloc(1, double);
	w.config_z = Calloc(1, double *);
	// The per-configuration arrays start with room for a single configuration.
	w.config_alloc = 1;
	w.config_nodes = Calloc(1, Pronvek_ai_config_nodes_tp *);
	if (lc) {
		w.nlin = 2;
		w.Alin = lc->Alin;
		w.config_lin_dens = Calloc(1, Pronvek_density_tp **);
		// The covariance table is made only on request, so it stays NULL otherwise, even when
		// there are linear combinations.
		if (misc && misc->compute_corr_lin) {
			w.config_lin_cov = Calloc(1, double *);
		}
	}
	w.explored_z = Calloc(m, double);
	w.explored_log_rel_dens = Calloc(1, double);
	w.explored_alloc = 1;
	w.config_tags = Calloc(1, map_strd);
	map_strd_init_hint(w.config_tags, 1);
	w.config_tags->alwaysdefault = 0;
	w.mh_store = Calloc(1, Pronvek_marginal_hidden_store_tp);
	w.thread_stores = Calloc(w.nthreads, Pronvek_ai_store_tp *);

	// The mode data: H = V diag(lambda) V^T.
	w.theta_mode = Calloc(m, double);
	memcpy(w.theta_mode, theta_mode.data(), (size_t) m * sizeof(double));
	int nslots = (M.slot.empty() ? 0 : (int) M.slot[0].size());
	// Every thread's slot starts at the mode, so Qfunc gives the same value on whichever thread
	// calls it.
	for (int t = 0; t < nslots; t++) {
		for (int j = 0; j < m; j++) {
			M.slot[j][t] = theta_mode[j];
		}
	}
	// gsl_eigen_symmv overwrites its input, so it works on a copy of H that is freed right after.
	gsl_matrix *A = gsl_matrix_alloc(m, m);
	for (int i = 0; i < m; i++) {
		for (int j = 0; j < m; j++) {
			gsl_matrix_set(A, i, j, H[(size_t) i * m + j]);
		}
	}
	w.eigen_values = gsl_vector_alloc(m);
	w.eigen_vectors = gsl_matrix_alloc(m, m);
	w.sqrt_eigen_values = gsl_vector_alloc(m);
	gsl_eigen_symmv_workspace *ws = gsl_eigen_symmv_alloc(m);
	gsl_eigen_symmv(A, w.eigen_values, w.eigen_vectors, ws);
	gsl_eigen_symmv_free(ws);
	gsl_matrix_free(A);
	for (int j = 0; j < m; j++) {
		// H must have no negative eigenvalue, or the square root here is NaN.
		gsl_vector_set(w.sqrt_eigen_values, j, sqrt(gsl_vector_get(w.eigen_values, j)));
	}
	w.stdev_corr_pos = Calloc(m, double);
	w.stdev_corr_neg = Calloc(m, double);
	for (int j = 0; j < m; j++) {
		w.stdev_corr_pos[j] = w.stdev_corr_neg[j] = 1.0;
	}

	// The objective's per-thread tables must cover every thread a test runs.
	int threads_before = omp_get_max_threads();
	omp_set_num_threads(slots());
	Pronvek_domin_setup(w.hyperparam, m, w.log_extra, w.log_extra_arg, w.compute, w.x, NULL, NULL, NULL, NULL, w.d,
			    w.loglFunc, w.loglFunc_arg, NULL, w.graph, w.Qfunc, w.Qfunc_arg, NULL, par, w.ai_store);
	omp_set_num_threads(threads_before);

	// r borrows its pointers from w and par and owns none of them, so the destructor frees them
	// through w and par alone.
	memset(&r, 0, sizeof(r));
	r.x = w.x;
	r.d = w.d;
	r.loglFunc = w.loglFunc;
	r.loglFunc_arg = w.loglFunc_arg;
	r.graph = w.graph;
	r.Qfunc = w.Qfunc;
	r.Qfunc_arg = w.Qfunc_arg;
	r.ai_par = par;
	r.ai_store = w.ai_store;
	r.mh_store = w.mh_store;
	r.compute_idx = w.compute_idx;
	r.compute_n = w.compute_n;
	r.neff = w.config_neff;
}

// Evaluates the objective at the mode first, because that call fills log_dens_mode in w before the
// exploration gets w. The table and vector it hands back are freed even when it fails. The thread
// count is changed for the exploration alone and then restored.
int state::explore()
{
	Pronvek_tabulate_Qfunc_tp *tab = NULL;
	double *bnew = NULL;
	int rc = Pronvek_ai_explore_objective(&w, w.theta_mode, w.ai_store, &w.log_dens_mode, &tab, &bnew);
	Pronvek_free_tabulate_Qfunc(tab);
	Free(bnew);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	int before = omp_get_max_threads();
	omp_set_num_threads(threads);
	rc = Pronvek_ai_explore_phase(&w, &r);
	omp_set_num_threads(before);
	return rc;
}

// Works on the configurations that explore left in w, so it must come second. The densities go
// into members that the destructor frees.
int state::mix()
{
	int before = omp_get_max_threads();
	omp_set_num_threads(threads);
	int rc = Pronvek_ai_mix_phase(&w, &density, &gdensity, NULL, NULL, &density_hyper, &dlin);
	omp_set_num_threads(before);
	return rc;
}

// Frees n rows and then the table itself; a NULL table skips the loop.
template <typename T> static void free_rows(T **t, int n)
{
	for (int i = 0; t && i < n; i++) {
		Free(t[i]);
	}
	Free(t);
}

state::~state()
{
	int n = w.n, K = w.config_count;
	for (int k = 0; k < K; k++) {
		Pronvek_ai_config_nodes_free(w.config_nodes[k]);
	}
	for (int i = 0; i < n; i++) {
		// The tables are checked first because they are still NULL if mix was never run.
		if (density) {
			Pronvek_free_density(density[i]);
		}
		if (gdensity) {
			Pronvek_free_density(gdensity[i]);
		}
	}
	Free(density);
	Free(gdensity);
	Free(density_hyper);
	for (int k = 0; w.config_lin_dens && k < K; k++) {
		for (int l = 0; w.config_lin_dens[k] && l < w.nlin; l++) {
			Pronvek_free_density(w.config_lin_dens[k][l]);
		}
		Free(w.config_lin_dens[k]);
	}
	for (int l = 0; dlin && l < w.nlin; l++) {
		Pronvek_free_density(dlin[l]);
	}
	Free(dlin);
	Free(w.config_lin_dens);
	free_rows(w.config_lin_cov, K);
	Free(w.config_nodes);
	free_rows(w.config_z, K);
	Free(w.config_weights);
	Free(w.config_neff);
	Free(w.adj_weights);
	Free(w.explored_z);
	Free(w.explored_log_rel_dens);
	Free(w.axis_eval_min);
	Free(w.axis_eval_max);
	// The map's keys are separately allocated strings, so they are freed before the map that leads
	// to them. The walk starts at -1 and ends when map_strd_next returns -1.
	for (long i = -1; (i = map_strd_next(w.config_tags, i)) != -1;) {
		Free(w.config_tags->contents[i].key);
	}
	map_strd_free(w.config_tags);
	Free(w.config_tags);
	for (int t = 0; t < w.nthreads; t++) {
		Pronvek_free_ai_store(w.thread_stores[t]);
	}
	Free(w.thread_stores);
	Pronvek_free_marginal_hidden_store(w.mh_store);
	Free(w.compute_idx);
	Free(w.x);
	Free(w.theta_mode);
	gsl_vector_free(w.eigen_values);
	gsl_vector_free(w.sqrt_eigen_values);
	gsl_matrix_free(w.eigen_vectors);
	Free(w.stdev_corr_pos);
	Free(w.stdev_corr_neg);
	// Pairs with Pronvek_domin_setup in the constructor, which was given par, so par is freed only
	// afterwards.
	Pronvek_domin_exit();
	Free(par);
}

std::vector<double> summary_of(const state &s)
{
	std::vector<double> v;
	for (int i = 0; s.density && i < s.w.n; i++) {
		// A node without a density gives NAN, which fails any EXPECT_NEAR, so a missing result
		// cannot pass as equal. The vector holds mean and standard deviation in turn, and is empty
		// before mix.
		v.push_back(s.density[i] ? s.density[i]->user_mean : NAN);
		v.push_back(s.density[i] ? s.density[i]->user_stdev : NAN);
	}
	return v;
}

void expect_same_over_threads(const std::function<std::vector<double>(int T)> &make, double tol)
{
	std::vector<double> one;
	// T = 1 must come first, as its result is the reference for the others. Counts above the
	// number of processors are skipped, so a machine with 4 runs 1, 2 and 4.
	for (int T : { 1, 2, 4, 8 }) {
		if (T > omp_get_num_procs()) {
			continue;
		}
		SCOPED_TRACE(T);
		std::vector<double> v = make(T);
		if (T == 1) {
			one = v;
			// Two empty vectors would compare as equal, so an empty reference is itself a failure.
			EXPECT_FALSE(one.empty());
		}
		ASSERT_EQ(v.size(), one.size());
		for (size_t k = 0; k < v.size(); k++) {
			EXPECT_NEAR(v[k], one[k], tol) << k;
		}
	}
}

} // namespace xfix
