// Sequential hidden-field approximation: settings, set-up and release.
//
// The set-up finds the mode, renumbers the free nodes in a fill-reducing
// elimination order, expands every log-likelihood term to second order at the
// mode, factorises the precision of the resulting Gaussian approximation with
// the identity order (so that position k is row k of the factor), solves for
// its mean and builds the neighbourhood graph of the passes. The record owns
// every array it holds, both wrapper records and its copy of the settings.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "error-handler.h"
#include "hidden-approx.h"
#include "random.h"
#include "timer.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Each call allocates a new record that the caller owns and releases with Free. Settings not
// assigned here keep the zero from Calloc: gaussian and skip_optimize are off, stop_idx is 0 so a
// pass visits every position, and remap is NULL so the order is computed.
int Pronvek_default_hidden_par(Pronvek_hidden_par_tp **hidden_par)
{
	Pronvek_ASSERT_RETURN(hidden_par, Pronvek_ERR_ARG);
	Pronvek_hidden_par_tp *p = Calloc(1, Pronvek_hidden_par_tp);
	p->range = 6.0;
	// This is 2^-13, which a double holds exactly, so the step itself carries no rounding error
	// into the differences.
	p->step_len = 0.0001220703125;
	p->stencil = 5;
	p->neighpar = 1;
	p->neightype = 1;
	p->norder = 2;
	p->nresolution = 12;
	p->nsample = 4;
	// One antithetic group means four radii per direction, so with nsample 4 each neighbour's
	// log-likelihood is evaluated at 4 * 4 = 16 points per grid value.
	p->nantithetic = 1;
	p->cmeanmode = 2;
	*hidden_par = p;
	return Pronvek_SUCCESS;
}

// The settings checks, in their fixed order; the first failure is reported.
static int check_settings(const Pronvek_hidden_par_tp *p)
{
	// The table is filled before any entry is tested, so the conditions must be free of side
	// effects and their order decides which message wins. A NaN range fails its comparison and is
	// rejected as well.
	struct {
		bool ok;
		const char *msg;
	} checks[] = {
		{ p->neightype == 0 || p->neightype == 1,
		  "Condition `((*hidden_problem)->hidden_par->neightype == 0 || (*hidden_problem)->hidden_par->neightype == "
		  "1)' is not TRUE" },
		{ p->cmeanmode == 2 || p->cmeanmode == 3,
		  "Condition `(*hidden_problem)->hidden_par->cmeanmode == 2 || (*hidden_problem)->hidden_par->cmeanmode == 3' "
		  "is not TRUE" },
		{ p->norder == 1 || p->norder == 2,
		  "Condition `(*hidden_problem)->hidden_par->norder == 1 || (*hidden_problem)->hidden_par->norder == 2' is not "
		  "TRUE" },
		{ p->neighpar >= 0, "Condition `(*hidden_problem)->hidden_par->neighpar >= 0' is not TRUE" },
		// a grid needs at least one cell: its width divides by the count
		{ p->nresolution >= 1, "Condition `(*hidden_problem)->hidden_par->nresolution >= 1' is not TRUE" },
		{ p->nsample >= 0, "Condition `(*hidden_problem)->hidden_par->nsample >= 0' is not TRUE" },
		{ p->nantithetic >= 0, "Condition `(*hidden_problem)->hidden_par->nantithetic >= 0' is not TRUE" },
		{ p->range >= 0.0, "Condition `(*hidden_problem)->hidden_par->range >= 0.' is not TRUE" },
	};
	for (const auto &ch : checks) {
		if (!ch.ok) {
			return Pronvek_ERROR_FMT(Pronvek_ERR_PARAM, "%s", ch.msg);
		}
	}
	return Pronvek_SUCCESS;
}

// A given elimination order must be a permutation of the positions.
static int check_remap(const int *remap, int sub_n)
{
	std::vector<char> seen(sub_n, 0);
	for (int i = 0; i < sub_n; i++) {
		// The range tests must come before seen is indexed. With sub_n entries in range and no
		// repeat, every position is covered, so no second scan is needed: for sub_n = 3, {0, 2, 2}
		// stops at i = 2.
		if (remap[i] < 0 || remap[i] >= sub_n || seen[remap[i]]) {
			return Pronvek_ERROR_FMT(Pronvek_ERR_PARAM, "Condition `remap is a permutation of 0..%1d' is not TRUE",
						 sub_n - 1);
		}
		seen[remap[i]] = 1;
	}
	return Pronvek_SUCCESS;
}

// Success does not imply a record: when all nodes are fixed the return is Pronvek_SUCCESS and
// *hidden_problem stays NULL, so callers must test both. Qfunc, loglFunc and their argument
// pointers are stored and used by later passes, so they must outlive the record; x, b, c, mean, d
// and fixed_value are copied or only read during the call.
int Pronvek_init_problem_hidden_store(Pronvek_hidden_problem_tp **hidden_problem, double *x, double *b, double *c,
				      double *mean, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				      char *fixed_value, double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg,
				      Pronvek_optimize_param_tp *optpar, Pronvek_hidden_par_tp *hidden_par,
				      Pronvek_store_tp *store)
{
	Pronvek_ASSERT_RETURN(hidden_problem, Pronvek_ERR_ARG);
	*hidden_problem = NULL;
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc, Pronvek_ERR_ARG);

	// Past this point every exit goes through done, which releases the temporaries and any
	// half-built record and pairs this macro with its counterpart.
	Pronvek_ENTER_ROUTINE;
	if (store) {
		Pronvek_notice(stdout, "\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(), __FILE__, __LINE__, __func__,
			       "store-functionality is not yet implemented.");
	}

	int n = graph->n, rc = Pronvek_SUCCESS;
	std::vector<char> no_fixed;
	std::vector<double> zero_x;
	if (!fixed_value) {
		no_fixed.assign(n, 0);
		fixed_value = no_fixed.data();
	}
	if (!x) {
		zero_x.assign(n, 0.0);
		x = zero_x.data();
	}

	Pronvek_hidden_problem_tp *hp = Calloc(1, Pronvek_hidden_problem_tp);
	hp->hidden_par = Calloc(1, Pronvek_hidden_par_tp);
	if (hidden_par) {
		*hp->hidden_par = *hidden_par;
	} else {
		Pronvek_hidden_par_tp *def = NULL;
		Pronvek_default_hidden_par(&def);
		*hp->hidden_par = *def;
		Free(def);
	}
	Pronvek_hidden_par_tp *par = hp->hidden_par;
	// The structure copy above also copied the caller's pointers. They are cleared because
	// Pronvek_free_hidden releases both fields, and the caller's order is still to be read from
	// hidden_par, not from par.
	par->remap = NULL;
	par->neighgraph = NULL;

	// These stand before the first goto because C++ forbids jumping forward over an initialised
	// declaration, and done reads them on every path.
	Pronvek_graph_tp *sub_graph = NULL;
	Pronvek_sm_fact_tp order = {};
	std::vector<double> c_sub;
	int sub_n = 0;
	hp->mode = Calloc(n, double);
	memcpy(hp->mode, x, n * sizeof(double));

	// The search starts from x and overwrites hp->mode. With skip_optimize set, x itself serves as
	// the expansion point, so it should already be the mode.
	if (!par->skip_optimize) {
		rc = Pronvek_optimize(hp->mode, b, c, mean, graph, Qfunc, Qfunc_arg, fixed_value, NULL, d, loglFunc,
				      loglFunc_arg, optpar);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			goto done;
		}
	}

	rc = Pronvek_compute_subgraph(&sub_graph, graph, fixed_value);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		goto done;
	}
	sub_n = sub_graph->n;
	// rc is still Pronvek_SUCCESS here; done sees sub_n == 0 and releases the record instead of
	// handing it out.
	if (sub_n == 0) {
		goto done;
	}
	if (par->stop_idx < 0) {
		rc = Pronvek_ERROR_FMT(Pronvek_ERR_ARG, "%s", "Condition `(*hidden_problem)->hidden_par->stop_idx >= 0' is not TRUE");
		goto done;
	}
	if (par->stop_idx >= sub_n) {
		rc = Pronvek_ERROR_FMT(Pronvek_ERR_ARG, "%s", "Condition `(*hidden_problem)->hidden_par->stop_idx < sub_n' is not TRUE");
		goto done;
	}

	// The elimination order: the given one, or a fill-reducing one.
	order.smtp = Pronvek_smtp;
	if (hidden_par && hidden_par->remap) {
		rc = check_remap(hidden_par->remap, sub_n);
		if (rc != Pronvek_SUCCESS) {
			goto done;
		}
		order.remap = Calloc(sub_n, int);
		memcpy(order.remap, hidden_par->remap, sub_n * sizeof(int));
		rc = Pronvek_compute_bandwidth(&order.bandwidth, sub_graph, order.remap);
		par->remap = Calloc(sub_n, int);
		memcpy(par->remap, hidden_par->remap, sub_n * sizeof(int));
	} else {
		rc = Pronvek_compute_reordering(&order, sub_graph, NULL);
	}
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		goto done;
	}
	hp->sub_sm_fact.smtp = Pronvek_smtp;
	// The bandwidth was computed for sub_graph under order.remap, which is the same as that of the
	// renumbered graph under the identity. The passes use it to limit how many later positions
	// they load.
	hp->sub_sm_fact.bandwidth = order.bandwidth;
	hp->sub_sm_fact.remap = Calloc(sub_n, int);
	for (int k = 0; k < sub_n; k++) {
		hp->sub_sm_fact.remap[k] = k;
	}

	hp->map = Calloc(sub_n, int);
	// remap gives the new position of subgraph node j, so map goes from position to model node. If
	// nodes 0, 1, 2 stand for model nodes 4, 7, 9 and remap is {2, 0, 1}, map becomes {7, 9, 4}.
	for (int j = 0; j < sub_n; j++) {
		hp->map[order.remap[j]] = sub_graph->mothergraph_idx[j];
	}
	rc = Pronvek_remap_graph(&hp->sub_graph, sub_graph, order.remap);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		goto done;
	}
	Free(hp->sub_graph->mothergraph_idx);

	// sample starts as x, not as the mode, so an evaluation pass before any draw gives the density
	// of x.
	hp->sample = Calloc(n, double);
	memcpy(hp->sample, x, n * sizeof(double));
	hp->x_vec = Calloc(n, double);
	memcpy(hp->x_vec, hp->mode, n * sizeof(double));
	hp->sub_x = Calloc(n, double);
	hp->sub_mean = Calloc(sub_n, double);
	hp->sub_linear = Calloc(sub_n, double);
	hp->sub_weight = Calloc(sub_n, double);
	c_sub.assign(sub_n, 0.0);
	for (int k = 0; k < sub_n; k++) {
		int i = hp->map[k];
		// sub_mean holds the mode only until the Gaussian system is solved; the second-order
		// expansion below depends on finding the mode here.
		hp->sub_mean[k] = hp->mode[i];
		hp->sub_linear[k] = (b ? b[i] : 0.0);
		hp->sub_weight[k] = (d ? d[i] : 0.0);
		c_sub[k] = (c ? c[i] : 0.0);
	}
	hp->rng_state = Pronvek_uniform_getstate(NULL);

	hp->Qfunc = Pronvek_Qfunc_wrapper;
	hp->Qfunc_arg = Calloc(1, Pronvek_Qfunc_wrapper_arg_tp);
	hp->Qfunc_arg->Qfunc_arg = Qfunc_arg;
	hp->Qfunc_arg->Qfunc = Qfunc;
	hp->Qfunc_arg->map = hp->map;
	// A private copy, since the log-likelihood curvatures are added to it below while c_sub keeps
	// the caller's diagonal.
	hp->Qfunc_arg->c = Calloc(sub_n, double);
	memcpy(hp->Qfunc_arg->c, c_sub.data(), sub_n * sizeof(double));

	hp->loglFunc = Pronvek_loglFunc_wrapper;
	hp->loglFunc_arg = Calloc(1, Pronvek_loglFunc_wrapper_arg_tp);
	hp->loglFunc_arg->loglFunc = loglFunc;
	hp->loglFunc_arg->loglFunc_arg = loglFunc_arg;
	hp->loglFunc_arg->map = hp->map;
	// An alias, not a copy: the solve below rewrites sub_mean in place, and the wrapper then
	// measures its offsets from the final mean. Replacing the array instead of its contents would
	// break this.
	hp->loglFunc_arg->mean = hp->sub_mean;
	hp->loglFunc_arg->aa = Calloc(sub_n, double);
	hp->loglFunc_arg->bb = Calloc(sub_n, double);
	hp->loglFunc_arg->cc = Calloc(sub_n, double);
	hp->loglFunc_arg->d = hp->sub_weight;

	rc = check_settings(par);
	if (rc != Pronvek_SUCCESS) {
		goto done;
	}

	// Linear term of the prior mean and of the fixed neighbours:
	// (Q + C) mean on the free part, -Q (x - mean) towards fixed nodes.
	for (int k = 0; k < sub_n; k++) {
		// The loop runs on model numbers, because fixed nodes have no position and hp->Qfunc
		// cannot reach them. A fixed neighbour with q = -1, value 3 and prior mean 1 adds 1 * (3 -
		// 1) = 2 to the linear term.
		int i = hp->map[k];
		double *s = &hp->sub_linear[k];
		if (mean) {
			*s += (Qfunc(i, i, Qfunc_arg) + c_sub[k]) * mean[i];
		}
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			int j = graph->nbs[i][jj];
			double q = Qfunc(i, j, Qfunc_arg);
			if (fixed_value[j]) {
				*s -= q * (hp->mode[j] - (mean ? mean[j] : 0.0));
			} else if (mean) {
				*s += q * mean[j];
			}
		}
	}

	for (int k = 0; k < sub_n; k++) {
		Pronvek_loglFunc_wrapper_arg_tp *w = hp->loglFunc_arg;
		// With weight zero the coefficients stay zero and the node keeps its prior terms alone.
		if (hp->sub_weight[k] != 0.0) {
			rc = Pronvek_2order_approx(&w->aa[k], &w->bb[k], &w->cc[k], hp->sub_weight[k], hp->sub_mean[k],
						   hp->map[k], hp->x_vec, loglFunc, loglFunc_arg, &par->step_len,
						   &par->stencil);
			if (rc != Pronvek_SUCCESS) {
				Pronvek_ERROR(rc);
				goto done;
			}
			// A negative curvature would lower the diagonal and could cost the matrix its positive
			// definiteness. Clamping loses nothing in the non-Gaussian passes, because the wrapper
			// subtracts the same clamped cc and the difference stays in the remainder.
			w->cc[k] = std::max(w->cc[k], 0.0);
		}
		hp->sub_linear[k] += w->bb[k];
		hp->Qfunc_arg->c[k] += w->cc[k];
	}

	// Must follow the loop above, since the matrix takes its diagonal additions from Qfunc_arg->c.
	rc = Pronvek_build_sparse_matrix(&hp->sub_sm_fact, hp->Qfunc, hp->Qfunc_arg, hp->sub_graph);
	if (rc == Pronvek_SUCCESS) {
		rc = Pronvek_factorise_sparse_matrix(&hp->sub_sm_fact, hp->sub_graph);
	}
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		goto done;
	}
	// Solves precision * mean = linear term in place, replacing the mode in sub_mean; hp->mode
	// still keeps the optimum. In one dimension, precision 4 and linear term 6 give 1.5.
	memcpy(hp->sub_mean, hp->sub_linear, sub_n * sizeof(double));
	rc = Pronvek_solve_llt_sparse_matrix(hp->sub_mean, &hp->sub_sm_fact, hp->sub_graph);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		goto done;
	}

	// The lowest neighbour of a position in this graph sets how far down a pass conditions and
	// samples, so a larger neighpar costs more work per position. Type 0 links positions by
	// distance in the order, type 1 by paths in the renumbered graph.
	rc = (par->neightype == 0 ? Pronvek_make_linear_graph(&par->neighgraph, sub_n, par->neighpar, 0)
				  : Pronvek_nfold_graph(&par->neighgraph, hp->sub_graph, par->neighpar));
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		goto done;
	}

done:
	Pronvek_free_reordering(&order);
	Pronvek_free_graph(sub_graph);
	if (rc == Pronvek_SUCCESS && sub_n > 0) {
		*hidden_problem = hp;
	} else {
		Pronvek_free_hidden(hp);
	}
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

int Pronvek_init_problem_hidden(Pronvek_hidden_problem_tp **hidden_problem, double *x, double *b, double *c, double *mean,
				Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, char *fixed_value,
				double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg, Pronvek_optimize_param_tp *optpar,
				Pronvek_hidden_par_tp *hidden_par)
{
	return Pronvek_init_problem_hidden_store(hidden_problem, x, b, c, mean, graph, Qfunc, Qfunc_arg, fixed_value, d,
						 loglFunc, loglFunc_arg, optpar, hidden_par, NULL);
}

// Must cope with a record abandoned at any stage of the set-up, relying on Calloc having left
// unset pointers NULL. The caller's function arguments and a density delivered through last_gdens
// are not released here.
int Pronvek_free_hidden(Pronvek_hidden_problem_tp *hidden_problem)
{
	Pronvek_hidden_problem_tp *hp = hidden_problem;
	if (!hp) {
		return Pronvek_SUCCESS;
	}
	Free(hp->sample);
	Free(hp->mode);
	Free(hp->sub_x);
	Pronvek_free(hp->rng_state, __FILE__, __func__, __LINE__, Pronvek_source_id);
	Pronvek_free(hp->rng_state_caller, __FILE__, __func__, __LINE__, Pronvek_source_id);
	Free(hp->map);
	Free(hp->sub_mean);
	Free(hp->sub_linear);
	Free(hp->sub_weight);
	if (hp->sub_sm_fact.smtp) {
		// a record released before its factor was set up has no solver type yet
		Pronvek_free_fact_sparse_matrix(&hp->sub_sm_fact);
	}
	Pronvek_free_reordering(&hp->sub_sm_fact);
	Free(hp->x_vec);
	Pronvek_free_graph(hp->sub_graph);
	if (hp->Qfunc_arg) {
		Free(hp->Qfunc_arg->c);
		Free(hp->Qfunc_arg);
	}
	// Only aa, bb and cc belong to this record; its map, mean and d are aliases of arrays already
	// released above.
	if (hp->loglFunc_arg) {
		Free(hp->loglFunc_arg->aa);
		Free(hp->loglFunc_arg->bb);
		Free(hp->loglFunc_arg->cc);
		Free(hp->loglFunc_arg);
	}
	if (hp->hidden_par) {
		Pronvek_free_graph(hp->hidden_par->neighgraph);
		Free(hp->hidden_par->remap);
		Free(hp->hidden_par);
	}
	Free(hp);
	return Pronvek_SUCCESS;
}

// The remainder of the weighted term divided by the weight, so that the pass,
// which multiplies by the weight, adds d loglik(x) - (aa + bb x - cc x^2 / 2).
int Pronvek_loglFunc_wrapper(double *logll, double *x, int m, int k, double *x_vec, void *arg)
{
	Pronvek_loglFunc_wrapper_arg_tp *a = (Pronvek_loglFunc_wrapper_arg_tp *) arg;
	// Per-thread buffers that grow and are reused, so threads do not disturb each other. A
	// loglFunc must not call this wrapper again on the same thread, as that would overwrite the
	// points it is reading.
	static thread_local std::vector<double> xx, ff;
	if ((int) xx.size() < m) {
		xx.resize(m);
		ff.resize(m);
	}
	for (int j = 0; j < m; j++) {
		// x holds offsets from the mean, whereas the expansion coefficients and loglFunc work on
		// the absolute value.
		xx[j] = a->mean[k] + x[j];
	}
	a->loglFunc(ff.data(), xx.data(), m, a->map[k], x_vec, a->loglFunc_arg);
	// Example: weight 2, aa = 0, bb = 4, cc = 2 at the absolute value 3 give an expansion of 12 -
	// 9 = 3. With ff = 1.7 the result is 1.7 - 1.5 = 0.2, and the pass's factor 2 restores 2 * 1.7
	// - 3 = 0.4. A zero weight divides by 1 instead.
	double w = (a->d && a->d[k] != 0.0 ? a->d[k] : 1.0);
	for (int j = 0; j < m; j++) {
		logll[j] = ff[j] - (a->aa[k] + a->bb[k] * xx[j] - a->cc[k] * xx[j] * xx[j] / 2.0) / w;
	}
	return Pronvek_SUCCESS;
}
