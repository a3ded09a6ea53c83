// The engine driver: set-up of the work state, the evaluation without
// hyperparameters, and the hand-over of the results.
#include <float.h>
#include <malloc.h>
#include <math.h>
#include <omp.h>
#include <stdlib.h>
#include <string.h>

#include "approx-inference-exploreP.h"
#include "approx-inference.h"
#include "block-cache.h"
#include "error-handler.h"
#include "openmp.h"
#include "timer.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Hands the free memory of the phase that ended back to the system. The next
// phase's threads allocate from heaps of their own and would not reuse it:
// kept, it adds up over the phases in the peak resident memory.
static void return_free_memory(void)
{
	Pronvek_block_cache_release();
#ifdef __GLIBC__
	malloc_trim(0);
#endif
}


// Exactly zero: a node without a likelihood term (NaN counts as data).
static int no_data(const double *d, int i)
{
	return d && d[i] == 0.0;
}

template <typename T> static void free_table(T **t, int n)
{
	if (t) {
		for (int i = 0; i < n; i++) {
			Free(t[i]);
		}
		Free(t);
	}
}

// The sum Q_ii + c_i of a node's prior precision and a likelihood term's
// curvature keeps only about 16 - log10(Q_ii / c_i) digits of c_i. Below a
// ratio of 2^-52 * 1e6 fewer than six are left and the marginal likelihood
// and the hyperparameters' posterior are inexact, with no other sign (data in
// very large units against the linear predictor's fixed precision, for
// example), so the run says so in one line on stderr, whatever the verbosity.
// Reads the store's last approximation and the precision at the calling
// thread's hyperparameters.
static void report_lost_digits(const Pronvek_ai_store_tp *S, const double *d, int n, Pronvek_Qfunc_tp *Qfunc,
			       void *Qfunc_arg)
{
	if (!S || !S->approx_c || !d || !Qfunc) {
		return;
	}
	const double limit = DBL_EPSILON * 1.0e6;
	int lost = 0, nd = 0;
	double worst = 1.0;
	for (int i = 0; i < n; i++) {
		if (d[i] == 0.0) {
			continue;
		}
		nd++;
		double c = S->approx_c[i], q = Qfunc(i, i, Qfunc_arg);
		if (c > 0.0 && q > 0.0 && c < limit * q) {
			lost++;
			worst = fmin(worst, c / q);
		}
	}
	if (lost > 0) {
		fprintf(stderr,
			"*** Warning: at %d of %d data nodes the likelihood's curvature is below %.2g of the node's prior "
			"precision (smallest ratio %.3g), so the fit keeps fewer than 6 of its digits; the marginal "
			"likelihood and the hyperparameters' posterior are inexact (data in smaller units, or a lower "
			"precision of the linear predictor, keep them)\n",
			lost, nd, limit, worst);
	}
}

// The evaluation without hyperparameters: the approximation in ai_store, the
// node work, the linear combinations and the stored configuration.
static int eval_no_hyper(driver_tp *w, Pronvek_ai_node_region_tp *r, Pronvek_ai_log_extra_tp *log_extra,
			 void *log_extra_arg, Pronvek_bfunc_tp **bfunc, int want_mlik, int nlin, Pronvek_lc_tp **Alin,
			 Pronvek_ai_misc_output_tp *misc_output)
{
	Pronvek_ai_store_tp *S = r->ai_store;
	int rc = Pronvek_SUCCESS;
	double con = 0.0;
	double *bn = NULL;

	r->nodes = Pronvek_ai_explore_nodes(w, 0);
	Pronvek_bnew(&bn, &con, w->n, r->b, bfunc);
	if (w->nhyper == 0) {
		// Without an approximation there is no density at the mode.
		w->log_dens_mode = NAN;
	}
	if (w->nhyper > 0) {
		if (w->need_qinv) {
			rc = Pronvek_ai_add_Qinv_to_ai_store(S);
		}
	} else if (w->need_qinv || want_mlik) {
		double ld = 0.0;
		rc = Pronvek_ai_marginal_hyperparam(&ld, r->x, bn, r->c, r->mean, r->d, r->loglFunc, r->loglFunc_arg,
						    NULL, r->graph, r->Qfunc, r->Qfunc_arg, r->constr, r->ai_par, S);
		if (rc == Pronvek_SUCCESS) {
			w->log_dens_mode = ld + con + log_extra(NULL, 0, log_extra_arg);
			report_lost_digits(S, r->d, w->n, r->Qfunc, r->Qfunc_arg);
			rc = Pronvek_ai_add_Qinv_to_ai_store(S);
		}
	}
	S->neff = PRONVEK_AI_NEFF_UNKNOWN;

	if (rc == Pronvek_SUCCESS && w->compute_n > 0) {
		// The first node runs alone: it fills the store's once-per-problem
		// caches (the effective number of parameters among them) before
		// the other nodes share the store.
		r->b = bn;
		r->compute_n = 1;
		rc = Pronvek_ai_region_eb_nodes(r);
		if (rc == Pronvek_SUCCESS && w->compute_n > 1) {
			r->compute_idx = w->compute_idx + 1;
			r->compute_n = w->compute_n - 1;
			r->slot0 = 1;
			rc = Pronvek_ai_region_eb_nodes(r);
		}
		r->compute_idx = w->compute_idx;
		r->compute_n = w->compute_n;
		r->slot0 = 0;
	}
	if (S->mode) {
		memcpy(w->x_mode_saved, S->mode, w->n * sizeof(double));
	}
	Free(bn);

	if (rc == Pronvek_SUCCESS && nlin > 0) {
		double *m = NULL;
		rc = Pronvek_ai_explore_improved_mean(&m, NULL, w, r->nodes, S);
		if (rc == Pronvek_SUCCESS) {
			rc = Pronvek_ai_compute_lincomb(&w->config_lin_dens[0],
							(w->config_lin_cov ? &w->config_lin_cov[0] : NULL), nlin, Alin, S, m);
		}
		Free(m);
	}
	if (rc == Pronvek_SUCCESS && misc_output && misc_output->configs && S->problem) {
		double *sk = NULL, *m = NULL;
		rc = Pronvek_ai_explore_improved_mean(&m, &sk, w, r->nodes, S);
		if (rc == Pronvek_SUCCESS) {
			rc = Pronvek_ai_store_config(misc_output, w->nhyper, w->theta_mode, m, sk, S->problem,
						     w->log_dens_mode, w->log_dens_mode);
		}
		Free(m);
		Free(sk);
	}
	w->config_weights[0] = 0.0;
	if (w->config_z) {
		w->config_z[0] = Calloc(w->nhyper, double);
	}
	w->config_count = 1;
	return rc;
}

// Every thread's slot of every hyperparameter set to the mode.
static void mode_into_slots(driver_tp *w)
{
	for (int j = 0; w->hyperparam && w->theta_mode && j < w->nhyper; j++) {
		for (int t = 0; t < w->nthreads; t++) {
			*w->hyperparam[j][t] = w->theta_mode[j];
		}
	}
}

// The explored arrays hold one more guard point.
static void explored_grown(int count, void *arg)
{
	((driver_tp *) arg)->explored_alloc = count;
}

// The run summaries over the configurations, in their fixed order.
//   weights : config_count normalised weights (config_weights holds the relative ones)
//   mixed   : the mixed marginals (n), or NULL
static int run_summaries(driver_tp *w, double *weights, Pronvek_density_tp **mixed, Pronvek_ai_cpo_tp *cpo,
			 Pronvek_ai_po_tp *po, Pronvek_ai_dic_tp *dic, Pronvek_ai_marginal_likelihood_tp *mlik,
			 Pronvek_ai_neffp_tp *neffp)
{
	Pronvek_ai_param_tp *ai_par = w->ai_par;
	FILE *fp = ai_par->fp_log;
	int K = w->config_count;

	if (ai_par->compute_nparam_eff) {
		Pronvek_CALL(Pronvek_ai_summary_neff(neffp, fp, w->config_neff, weights, K, w->d, w->n));
	}
	Pronvek_CALL(Pronvek_ai_summary_cpo(cpo, w->compute_idx, w->compute_n, weights, K, w->config_nodes, w->d,
					    w->cpo_manual));
	Pronvek_CALL(Pronvek_ai_summary_po(po, w->compute_idx, w->compute_n, weights, K, w->config_nodes, w->d));
	if (dic) {
		// The log-likelihood reads the hyperparameters of the mode.
		mode_into_slots(w);
		Pronvek_CALL(Pronvek_ai_summary_dic(dic, fp, w->compute_idx, w->compute_n, weights, K, w->config_nodes,
						    mixed, w->n, w->d, w->loglFunc, w->loglFunc_arg));
	}
	Pronvek_CALL(Pronvek_ai_summary_userfunc0(weights, K, w->config_userfunc));
	return Pronvek_ai_summary_mlik(mlik, fp, w->nhyper, w->log_dens_mode, w->eigen_values, ai_par->int_strategy,
				       w->stdev_corr_pos, w->stdev_corr_neg, w->config_weights, K, ai_par->dz);
}

// The end of the run: the mode into the slots and the latent mode into x, the
// final reordering into misc_output, the end hooks.
static void finish_run(driver_tp *w)
{
	if (w->nhyper > 0) {
		mode_into_slots(w);
	}
	if (w->x && w->x_mode_saved) {
		memcpy(w->x, w->x_mode_saved, w->n * sizeof(double));
	}
	Pronvek_ai_misc_output_tp *misc = w->misc_output;
	Pronvek_problem_tp *p = (w->ai_store ? w->ai_store->problem : NULL);
	if (misc && p && p->sub_graph) {
		int len = p->sub_graph->n;
		misc->len_reordering = len;
		if (p->sub_sm_fact.remap) {
			misc->reordering = Calloc(len > 0 ? len : 1, int);
			memcpy(misc->reordering, p->sub_sm_fact.remap, len * sizeof(int));
		}
	}
	Pronvek_ai_call_userfuncs(w->theta_mode, w->nhyper, w->hyper_covariance, w->stdev_corr_neg, w->stdev_corr_pos,
				  w->sqrt_eigen_values, w->eigen_vectors);
}

// The node results of configuration k and the densities of its linear
// combinations.
static void free_one_config(driver_tp *w, int k, int nlin)
{
	if (w->config_nodes) {
		Pronvek_ai_config_nodes_free(w->config_nodes[k]);
		w->config_nodes[k] = NULL;
	}
	for (int j = 0; w->config_lin_dens && w->config_lin_dens[k] && j < nlin; j++) {
		Pronvek_free_density(w->config_lin_dens[k][j]);
	}
	if (w->config_lin_dens) {
		Free(w->config_lin_dens[k]);
	}
}

// The per-configuration densities of every node and linear combination go
// with the work state; the mixtures handed out stay. When the configurations
// were made side by side, each is freed on the thread number that made it:
// its memory came from that thread's heap, so the frees do not contend.
static void free_config_densities(driver_tp *w, int nlin)
{
	int K = (w->config_count > 0 ? w->config_count : 1);
	if (w->config_thread && w->nthreads > 1) {
#pragma omp parallel num_threads(w->nthreads)
		{
			int t = omp_get_thread_num(), nt = omp_get_num_threads();
			for (int k = 0; k < K; k++) {
				if (w->config_thread[k] % nt == t) {
					free_one_config(w, k, nlin);
				}
			}
		}
	} else {
		for (int k = 0; k < K; k++) {
			free_one_config(w, k, nlin);
		}
	}
}

// Releases the per-thread approximation stores, each on the thread number
// that made it, so that the frees go to different heaps side by side. Only
// the exploration and the mode phase use them: the driver lets them go as
// soon as the exploration ends, before the mixing builds its marginals.
static void release_thread_stores(driver_tp *w)
{
	if (!w->thread_stores) {
		return;
	}
#pragma omp parallel num_threads(w->nthreads > 0 ? w->nthreads : 1)
	{
		for (int t = omp_get_thread_num(); t < w->nthreads; t += omp_get_num_threads()) {
			Pronvek_free_ai_store(w->thread_stores[t]);
		}
	}
	Free(w->thread_stores);
}

static void free_work(driver_tp *w, int nlin)
{
	free_config_densities(w, nlin);
	// A configuration whose evaluation failed may hold results past config_count.
	for (int k = 0; w->config_nodes && k < w->config_alloc; k++) {
		Pronvek_ai_config_nodes_free(w->config_nodes[k]);
	}
	Free(w->config_nodes);
	free_table(w->config_lin_cov, w->config_count);
	if (w->config_tags) {
		for (long i = -1; (i = map_strd_next(w->config_tags, i)) != -1;) {
			Free(w->config_tags->contents[i].key);
		}
		map_strd_free(w->config_tags);
		Free(w->config_tags);
	}
	Free(w->axis_eval_min);
	Free(w->axis_eval_max);
	Free(w->adj_weights);
	Free(w->config_thread);
	Free(w->config_lin_dens);
	Free(w->config_weights);
	Free(w->config_neff);
	Free(w->compute_idx);
	Free(w->x_mode_saved);
	Pronvek_free_marginal_hidden_store(w->mh_store);
	free_table(w->config_z, w->config_count);
	for (int k = 0; w->config_userfunc && k < w->config_count; k++) {
		Free(w->config_userfunc[k]);
	}
	Free(w->config_userfunc);
	Free(w->iz);
	Free(w->explored_z);
	Free(w->explored_log_rel_dens);
	release_thread_stores(w);
	Pronvek_ai_mode_free(w);
}

int Pronvek_ai_ZARN(Pronvek_density_tp ***density, Pronvek_density_tp ***gdensity,
		    Pronvek_density_tp ***density_transform, void **tfunc, Pronvek_density_tp ***density_hyper,
		    Pronvek_ai_cpo_tp **cpo, Pronvek_ai_po_tp **po, Pronvek_ai_dic_tp *dic,
		    Pronvek_ai_marginal_likelihood_tp *mlik, Pronvek_ai_neffp_tp *neffp, char *compute,
		    double ***hyperparam, int nhyper, Pronvek_ai_log_extra_tp *log_extra, void *log_extra_arg,
		    double *x, double *b, double *c, double *mean, Pronvek_bfunc_tp **bfunc, double *d,
		    Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph,
		    Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr, Pronvek_ai_param_tp *ai_par,
		    Pronvek_ai_store_tp *ai_store, int nlin, Pronvek_lc_tp **Alin, Pronvek_density_tp ***dlin,
		    Pronvek_ai_misc_output_tp *misc_output)
{
	if (fixed_value) {
		Pronvek_FIXME("\n\n\n\nPronvek_ZARN() do not longer work with FIXED_VALUE; please write a wrapper.\n");
		Pronvek_stop(stdout, Pronvek_STOP_ABORT, NULL);
	}

	driver_tp w;
	memset(&w, 0, sizeof(w));
	w.n = graph->n;
	w.nthreads = (Pronvek_openmp ? Pronvek_openmp->max_threads : omp_get_max_threads());
	w.run_with_omp = (w.nthreads > 1);
	int n = w.n;
	w.hyperparam = hyperparam;
	w.log_extra = log_extra;
	w.log_extra_arg = log_extra_arg;
	w.compute = compute;
	w.x = x;
	w.b = b;
	w.c = c;
	w.mean = mean;
	w.d = d;
	w.bfunc = bfunc;
	w.loglFunc = loglFunc;
	w.loglFunc_arg = loglFunc_arg;
	w.graph = graph;
	w.Qfunc = Qfunc;
	w.Qfunc_arg = Qfunc_arg;
	w.constr = constr;
	w.ai_store = ai_store;
	w.misc_output = misc_output;

	Pronvek_ai_param_tp *own_par = NULL;
	if (!ai_par) {
		Pronvek_default_ai_param(&own_par);
		ai_par = own_par;
	}
	w.ai_par = ai_par;
	if ((unsigned) ai_par->int_strategy > 2) {
		Free(own_par);
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `ai_par && (ai_par->int_strategy == "
				  "Pronvek_AI_INT_STRATEGY_GRID || ai_par->int_strategy == "
				  "Pronvek_AI_INT_STRATEGY_EMPIRICAL_BAYES || ai_par->int_strategy == "
				  "Pronvek_AI_INT_STRATEGY_CCD)' is not TRUE");
		return Pronvek_ERR_PARAM;
	}
	char *fault = (nhyper > 0 ? Pronvek_ai_explore_param_fault(ai_par) : NULL);
	if (fault) {
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, fault);
		Free(fault);
		Free(own_par);
		return Pronvek_ERR_PARAM;
	}
	Pronvek_ENTER_ROUTINE;
	if (misc_output) {
		misc_output->mode_status = 0;
		misc_output->mode_search = 0;
		misc_output->wall_clock[0] = Pronvek_cpu();
	}
	if (ai_par->int_strategy == 1) {
		ai_par->dz = 1.0;
	}
	nhyper = (nhyper < 0 ? 0 : nhyper);
	w.nhyper = nhyper;

	w.cpo_manual = ai_par->cpo_manual;
	w.compute_idx = Calloc(n > 0 ? n : 1, int);
	for (int i = 0; compute && i < n; i++) {
		if (compute[i]) {
			w.compute_idx[w.compute_n++] = i;
		}
	}
	int rc = Pronvek_SUCCESS;
	if (w.cpo_manual) {
		if (w.compute_n == 0) {
			Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `compute_n > 0' is not TRUE");
			rc = Pronvek_ERR_INTERNAL;
		}
		for (int k = 0; rc == Pronvek_SUCCESS && k < w.compute_n; k++) {
			if (!no_data(d, w.compute_idx[k]) || !d) {
				Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `d[compute_idx[i]] == 0.0' is not TRUE");
				rc = Pronvek_ERR_INTERNAL;
			}
		}
		dic = NULL;
	}
	if (rc != Pronvek_SUCCESS) {
		Free(w.compute_idx);
		Free(own_par);
		Pronvek_LEAVE_ROUTINE;
		return rc;
	}

	// Results are wanted only with the node marginals.
	int wanted = (density || gdensity);
	Pronvek_ai_cpo_tp *cpo_rec = NULL;
	Pronvek_ai_po_tp *po_rec = NULL;
	if (cpo && wanted) {
		cpo_rec = *cpo = Calloc(1, Pronvek_ai_cpo_tp);
		cpo_rec->n = n;
		cpo_rec->value = Calloc(n, double *);
		cpo_rec->pit = Calloc(n, double *);
		cpo_rec->failure = Calloc(n, double *);
	}
	if (po && wanted) {
		po_rec = *po = Calloc(1, Pronvek_ai_po_tp);
		po_rec->n = n;
		po_rec->value = Calloc(n, double *);
	}

	w.need_qinv = (w.compute_n > 0 ? 1 : ai_par->compute_nparam_eff);
	w.config_weights = Calloc(1, double);
	w.config_neff = Calloc(1, double);
	w.config_alloc = 1;
	w.config_tags = Calloc(1, map_strd);
	map_strd_init_hint(w.config_tags, 1);
	// An entry counts whatever its value.
	w.config_tags->alwaysdefault = 0;
	w.config_nodes = Calloc(1, Pronvek_ai_config_nodes_tp *);
	w.nodes_transform = (tfunc != NULL);
	w.nodes_cpo = (cpo_rec != NULL);
	w.nodes_po = (po_rec != NULL);
	w.nodes_dic = (dic != NULL);
	if (nlin > 0) {
		w.config_lin_dens = Calloc(1, Pronvek_density_tp **);
		if (misc_output && misc_output->compute_corr_lin) {
			w.config_lin_cov = Calloc(1, double *);
		}
	} else {
		nlin = 0;
	}
	w.nlin = nlin;
	w.Alin = Alin;
	w.x_mode_saved = Calloc(n > 0 ? n : 1, double);
	memcpy(w.x_mode_saved, x, n * sizeof(double));
	w.mh_store = Calloc(1, Pronvek_marginal_hidden_store_tp);
	if (ai_par->strategy == 3) {
		w.mh_store->n = n;
		w.mh_store->subgraphs = Calloc(n, Pronvek_graph_tp *);
	}
	if (misc_output) {
		misc_output->wall_clock[0] = Pronvek_cpu() - misc_output->wall_clock[0];
		misc_output->wall_clock[1] = (nhyper > 0 ? Pronvek_cpu() : 0.0);
		misc_output->wall_clock[2] = (nhyper > 0 ? 0.0 : Pronvek_cpu());
	}

	Pronvek_ai_node_region_tp r;
	memset(&r, 0, sizeof(r));
	r.tfunc = tfunc;
	r.cpo = cpo_rec;
	r.po = po_rec;
	r.dic = dic;
	r.x = x;
	r.b = b;
	r.c = c;
	r.mean = mean;
	r.d = d;
	r.loglFunc = loglFunc;
	r.loglFunc_arg = loglFunc_arg;
	r.graph = graph;
	r.Qfunc = Qfunc;
	r.Qfunc_arg = Qfunc_arg;
	r.constr = constr;
	r.ai_par = ai_par;
	r.ai_store = ai_store;
	r.mh_store = w.mh_store;
	r.compute_idx = w.compute_idx;
	r.compute_n = w.compute_n;
	r.k = 0;
	r.neff = w.config_neff;

	// What the set-up freed (the trial orderings, the model build's work).
	return_free_memory();
	if (nhyper > 0) {
		rc = Pronvek_ai_mode_phase(&w);
		if (rc == Pronvek_SUCCESS) {
			report_lost_digits(w.ai_store, d, n, Qfunc, Qfunc_arg);
			w.thread_stores = Calloc(w.nthreads, Pronvek_ai_store_tp *);
			w.iz = Calloc(nhyper, int);
			w.explored_z = Calloc(nhyper, double);
			w.explored_log_rel_dens = Calloc(1, double);
			w.explored_alloc = 1;
			w.config_z = Calloc(1, double *);
			if (w.run_with_omp) {
				w.config_thread = Calloc(1, int);
			}
			if (Pronvek_ai_ZARN_userfunc0 && Pronvek_ai_ZARN_userfunc0_dim > 0) {
				w.config_userfunc = Calloc(1, double *);
			}
			rc = Pronvek_ai_stdev_corrections(&w);
		}
		if (misc_output) {
			misc_output->wall_clock[1] = Pronvek_cpu() - misc_output->wall_clock[1];
			misc_output->wall_clock[2] = Pronvek_cpu();
		}
	}
	return_free_memory();
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_INTEGRATE, NULL);
	if (rc == Pronvek_SUCCESS && nhyper > 0) {
		rc = Pronvek_ai_explore_phase(&w, &r);
	} else if (rc == Pronvek_SUCCESS) {
		rc = eval_no_hyper(&w, &r, log_extra, log_extra_arg, bfunc, mlik != NULL, nlin, Alin, misc_output);
	}
	release_thread_stores(&w);
	return_free_memory();
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, NULL);
	if (misc_output) {
		misc_output->wall_clock[2] = Pronvek_cpu() - misc_output->wall_clock[2];
		misc_output->wall_clock[3] = Pronvek_cpu();
	}
	if (rc == Pronvek_SUCCESS) {
		rc = Pronvek_ai_mix_phase(&w, density, gdensity, (tfunc ? density_transform : NULL), tfunc, density_hyper,
					  dlin);
		if (density_transform && !tfunc) {
			*density_transform = NULL;
		}
	}
	if (rc == Pronvek_SUCCESS) {
		rc = run_summaries(&w, w.adj_weights, (density ? *density : NULL), cpo_rec, po_rec, dic, mlik, neffp);
	}
	if (rc == Pronvek_SUCCESS) {
		rc = Pronvek_ai_hyper_marginals((density_hyper ? *density_hyper : NULL), nhyper, &w.explored_count,
						&w.explored_z, &w.explored_log_rel_dens, w.axis_eval_min, w.axis_eval_max,
						w.theta_mode, w.log_dens_mode, w.eigen_values, w.sqrt_eigen_values,
						w.eigen_vectors, w.hyper_covariance, w.stdev_corr_pos, w.stdev_corr_neg, ai_par,
						explored_grown, &w);
	}
	if (rc == Pronvek_SUCCESS) {
		finish_run(&w);
	}
	free_work(&w, nlin);
	Free(own_par);
	if (misc_output) {
		misc_output->wall_clock[3] = Pronvek_cpu() - misc_output->wall_clock[3];
	}
	Pronvek_LEAVE_ROUTINE;
	return rc;
}
