// Mode of the latent field under independent log-likelihood terms: the search
// settings, the entry that restates the problem on the free nodes (linear term
// of the mean and the fixed nodes, constraints, warm start on the diagonal of
// the precision), the Newton-Raphson search, and the Gaussian approximation at
// the mode with its settings.
//
// The searches work on the free nodes through Pronvek_Qfunc_wrapper; they add
// the likelihood curvature to the wrapper's diagonal and restore it before
// they return. What a search leaves behind lives in the caller's store only.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "error-handler.h"
#include "openmp.h"
#include "optimize.h"
#include "timer.h"
#include "utils.h"

// Finds the mode on the free nodes and builds a Gaussian approximation around it. The entry copies
// the caller's data to free-node vectors, folds mean, fixed values and constraints into a linear
// term, and passes one working record to an optional warm start and then to the main search. The
// searches change the record's mode, x_vec and the diagonal read by the Qfunc wrapper; the
// caller's x is written only after success. The approximation runs that entry on a copy of x,
// expands the terms at the result, and sets up the final problem on the full graph. The store
// switches must be set before the sub-graph is chosen.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The calling thread's store switches, set at the start of every search.
static __thread int store_use_sub_graph = 0;
static __thread int store_store_sub_graph = 0;

int Pronvek_default_optimize_param(Pronvek_optimize_param_tp **optpar)
{
	Pronvek_optimize_param_tp *p = Calloc(1, Pronvek_optimize_param_tp);
	p->fp = NULL;
	p->opt_type = 1;
	p->cg_directions = 1;
	p->cg_restart = 10;
	p->max_linesearch_iter = 50;
	p->nr_abserr = 0.005;
	p->max_iter = 50;
	p->fixed_iter = 0;
	p->cg_abserr = 0.005;
	// eps^(1/4) is 2^-13, about 1.2e-4: wider than the eps^(2/7), about 3.4e-5, that the expansion
	// takes when no step is given.
	p->step_len = Pronvek_eps(0.25);
	p->stencil = 5;
	p->nr_step_factor = 1.0;
	*optpar = p;
	return Pronvek_SUCCESS;
}

int Pronvek_optimize_set_store_flags(Pronvek_store_tp *store)
{
	// With a store exactly one switch is 1, without one both are 0. A store that already has a
	// sub-graph decides the free nodes by itself, so it must be reused only with the same graph
	// and fixed flags.
	store_use_sub_graph = (store && store->sub_graph ? 1 : 0);
	store_store_sub_graph = (store && !store->sub_graph ? 1 : 0);
	return Pronvek_SUCCESS;
}

// A zeroed nested store in *slot, made on first use.
static Pronvek_store_tp *nested_store(Pronvek_store_tp **slot)
{
	if (!*slot) {
		*slot = Calloc(1, Pronvek_store_tp);
	}
	return *slot;
}

// Adds to b (free nodes) the linear term of the prior mean and of the fixed nodes:
// with fixed nodes, row by row (Q + c) mean on the free part minus Q (x - mean)
// towards the fixed neighbours; without, Q mean + c mean.
static void mean_and_fixed_term(double *b, const double *c_sub, const int *map, int sub_n, double *x, double *mean,
				char *fixed_value, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg)
{
	if (fixed_value) {
		// Callbacks find their hyperparameters through the thread's Pronvek_thread_id, so the
		// workers take over the caller's value before they evaluate anything.
		int tid = Pronvek_thread_id;
#pragma omp parallel
		{
			PRONVEK_THREAD_ID_COPY(tid);
#pragma omp for schedule(static)
			for (int i = 0; i < sub_n; i++) {
				int k = map[i];
				double add = 0.0;
				if (mean) {
					add += (Qfunc(k, k, Qfunc_arg) + c_sub[i]) * mean[k];
				}
				// The neighbour list leaves out the node itself, hence the separate diagonal term
				// above. Each pass writes only its own b[i], so the loop needs no lock.
				for (int jj = 0; jj < graph->nnbs[k]; jj++) {
					int j = graph->nbs[k][jj];
					double q = Qfunc(k, j, Qfunc_arg);
					if (fixed_value[j]) {
						// A fixed neighbour is a constant, and its cross term -q x_i (x_j -
						// mean_j) is linear in x_i. With q = -1, x_j = 3 and mean_j = 1 it adds 2
						// to the linear term.
						add -= q * (x[j] - (mean ? mean[j] : 0.0));
					} else if (mean) {
						add += q * mean[j];
					}
				}
				b[i] += add;
			}
		}
	} else if (mean) {
		// With no fixed node the free index and the full index are the same, so qm and mean are
		// read without the map.
		std::vector<double> qm(graph->n);
		Pronvek_Qx(qm.data(), mean, graph, Qfunc, Qfunc_arg);
		for (int i = 0; i < sub_n; i++) {
			b[i] += qm[i] + c_sub[i] * mean[i];
		}
	}
}

// The mode of the problem that keeps only the diagonal of the precision: one
// search on the sub-graph with its edges hidden.
static int warm_start(Pronvek_optimize_problem_tp *op, Pronvek_store_tp *store)
{
	Pronvek_graph_tp *g = op->sub_graph;
	// Zero neighbour counts hide the edges without touching the neighbour lists. The real counts
	// must be back before returning, because the main search uses the same graph object.
	std::vector<int> none(g->n, 0);
	int *nnbs = g->nnbs;
	g->nnbs = none.data();
	// The edgeless problem has its own nested store, so what is kept for its pattern does not mix
	// with that of the full sub-graph.
	Pronvek_store_tp *diag = (store ? nested_store(&store->diag_store) : NULL);
	// The result stays in op->mode, which is where the main search then starts.
	int rc = (op->optpar->opt_type == 2 ? Pronvek_optimize2(op, diag) : Pronvek_optimize3(op, diag));
	g->nnbs = nnbs;
	return rc;
}

int Pronvek_optimize_store(double *x, double *b, double *c, double *mean, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
			   void *Qfunc_arg, char *fixed_value, Pronvek_constr_tp *constr, double *d,
			   Pronvek_logl_tp *loglFunc, void *loglFunc_arg, Pronvek_optimize_param_tp *optpar,
			   Pronvek_store_tp *store)
{
	// These checks come before ENTER_ROUTINE, so their early returns have nothing to undo; later
	// exits go through done.
	Pronvek_ASSERT_RETURN(x, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc, Pronvek_ERR_ARG);

	Pronvek_ENTER_ROUTINE;
	Pronvek_optimize_set_store_flags(store);
	// Stays NULL when the caller brings settings, so the clean-up does not release a record the
	// caller owns.
	Pronvek_optimize_param_tp *own_par = NULL;
	if (!optpar) {
		Pronvek_default_optimize_param(&own_par);
		optpar = own_par;
	}

	Pronvek_graph_tp *sub_graph = NULL;
	if (store_use_sub_graph) {
		// A copy and not the store's own graph, since this one is freed at done and has its
		// neighbour counts swapped during a warm start.
		Pronvek_copy_graph(&sub_graph, store->sub_graph);
	} else {
		Pronvek_compute_subgraph(&sub_graph, graph, fixed_value);
		if (store_store_sub_graph) {
			Pronvek_copy_graph(&store->sub_graph, sub_graph);
		}
	}
	int sub_n = sub_graph->n;
	int rc = Pronvek_SUCCESS;
	Pronvek_constr_tp *sub_constr = NULL;
	// Declared ahead of the first goto, as C++ forbids jumping forward over an initialisation into
	// its scope. x_vec is a full copy of x, which lets the search update it while x keeps its
	// start values.
	std::vector<double> mode(sub_n), b_sub(sub_n, 0.0), d_sub(sub_n, 0.0), c_sub(sub_n, 0.0), x_vec(x, x + graph->n);
	Pronvek_Qfunc_wrapper_arg_tp wrap = { Qfunc_arg, Qfunc, sub_graph->mothergraph_idx, c_sub.data() };
	Pronvek_optimize_problem_tp op = { sub_graph->mothergraph_idx, mode.data(), b_sub.data(), d_sub.data(), x_vec.data(),
					   sub_graph, Pronvek_Qfunc_wrapper, &wrap, NULL, loglFunc, loglFunc_arg, optpar };
	int with_constr = (constr && constr->nc > 0);

	// With every node fixed, x is already the answer; this succeeds before opt_type and the
	// constraints are looked at.
	if (sub_n == 0) {
		goto done;
	}
	if (!sub_graph->mothergraph_idx) {
		rc = Pronvek_ERROR_FMT(Pronvek_ERR_PTR, "Condition `sub_graph->mothergraph_idx' is not TRUE");
		goto done;
	}

	for (int i = 0; i < sub_n; i++) {
		int k = op.map[i];
		mode[i] = x[k];
		b_sub[i] = (b ? b[k] : 0.0);
		d_sub[i] = (d ? d[k] : 0.0);
		c_sub[i] = (c ? c[k] : 0.0);
	}
	// Must run while c_sub still holds the given diagonal; during a search the same array also
	// carries likelihood curvature.
	mean_and_fixed_term(b_sub.data(), c_sub.data(), op.map, sub_n, x, mean, fixed_value, graph, Qfunc, Qfunc_arg);

	if (!(optpar->opt_type >= 0 && optpar->opt_type <= 3)) {
		rc = Pronvek_ERROR_FMT(Pronvek_ERR_PARAM,
				       "Condition `opt_problem->optpar->opt_type == 0 || opt_problem->optpar->opt_type == 1 || "
				       "opt_problem->optpar->opt_type == 2 || opt_problem->optpar->opt_type == 3' is not TRUE");
		goto done;
	}
	if (with_constr && !(optpar->opt_type == 1 || optpar->opt_type == 3)) {
		rc = Pronvek_ERROR_FMT(Pronvek_ERR_PARAM, "Condition `constr && (opt_problem->optpar->opt_type == 1 || "
							  "opt_problem->optpar->opt_type == 3)' is not TRUE");
		goto done;
	}
	if (with_constr) {
		// Restating the constraints on the free nodes can also yield a linear term, collected here
		// and added to b_sub before any search reads it.
		std::vector<double> b_add(sub_n, 0.0);
		rc = Pronvek_recomp_constr(&sub_constr, constr, x, b_add.data(), fixed_value, graph, sub_graph);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			goto done;
		}
		for (int i = 0; i < sub_n; i++) {
			b_sub[i] += b_add[i];
		}
		op.constr = sub_constr;
	}

	// Comes after the constraints are placed in the record, so the warm start of type 3 works
	// under them too.
	if (optpar->opt_type == 2 || optpar->opt_type == 3) {
		rc = warm_start(&op, store);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			goto done;
		}
	}

	{
		// The search sees the sub-graph as a whole graph without fixed nodes, while the final
		// set-up uses the outer store with the full graph and its fixed flags. Fixed nodes
		// therefore call for a separate store. The braces keep main_store out of the scope the
		// earlier gotos jump into.
		Pronvek_store_tp *main_store = (store && fixed_value ? nested_store(&store->sub_store) : store);
		rc = (optpar->opt_type == 0 || optpar->opt_type == 2 ? Pronvek_optimize2(&op, main_store)
								     : Pronvek_optimize3(&op, main_store));
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			goto done;
		}
	}
	// Reached only on success; a search that hits its limit has moved mode, but x is left as it
	// was.
	for (int i = 0; i < sub_n; i++) {
		x[op.map[i]] = mode[i];
	}

done:
	Pronvek_free_constr(sub_constr);
	Pronvek_free_graph(sub_graph);
	Free(own_par);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

int Pronvek_optimize(double *x, double *b, double *c, double *mean, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
		     void *Qfunc_arg, char *fixed_value, Pronvek_constr_tp *constr, double *d, Pronvek_logl_tp *loglFunc,
		     void *loglFunc_arg, Pronvek_optimize_param_tp *optpar)
{
	int rc = Pronvek_optimize_store(x, b, c, mean, graph, Qfunc, Qfunc_arg, fixed_value, constr, d, loglFunc,
					loglFunc_arg, optpar, NULL);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

// Each iteration replaces the terms by quadratics at the current mode, solves the resulting
// Gaussian problem for its constrained mean, and moves towards that mean. The quadratics are
// written in x itself, not in the step, so the solve returns a new point.
int Pronvek_optimize3(Pronvek_optimize_problem_tp *opt_problem, Pronvek_store_tp *store)
{
	Pronvek_optimize_problem_tp *op = opt_problem;
	Pronvek_optimize_param_tp *par = op->optpar;
	int n = op->sub_graph->n;
	double *c = op->Qfunc_arg->c;
	// The wrapper reads its diagonal through this array, so writing c[i] changes the precision
	// matrix. The saved copy is the base for each iteration; without it the curvature would pile
	// up.
	std::vector<double> c_saved(c, c + n), lin(n);
	std::vector<int> listed;
	// The comparison is false for NaN as well as for zero and negative factors, so all of them
	// give full steps.
	double factor = (par->nr_step_factor > 0.0 ? par->nr_step_factor : 1.0);
	// A fixed count above the limit wins: max_iter 50 with fixed_iter 80 allows 80 iterations.
	int max_iter = std::max(par->max_iter, par->fixed_iter);
	int tid = Pronvek_thread_id;
	Pronvek_problem_tp *problem = NULL;
	int rc = Pronvek_ERR_NR;

	if (par->fp) {
		fprintf(par->fp, "\n%6s%22s%22s\n", "Iter", "Value", "StepLength");
		fprintf(par->fp, " --------------------------------------------------\n");
	}

	for (int k = 0;;) {
		if (k >= max_iter) {
			rc = Pronvek_ERR_NR;
			break;
		}
		if (par->fp) {
			fprintf(par->fp, "%6d", k);
		}
		std::copy(c_saved.begin(), c_saved.end(), c);
		// A callback may read the whole latent vector, so the free entries must match mode before
		// the terms are expanded.
		for (int i = 0; i < n; i++) {
			op->x_vec[op->map[i]] = op->mode[i];
		}
		if (k == 0) {
			for (int i = 0; i < n; i++) {
				// The weights do not change during the search, so the list is built once. A NaN
				// weight is listed too, but its expansion comes back as zeros.
				if (op->d[i] != 0.0) {
					listed.push_back(i);
				}
			}
		}

		// Starts again from b, which already contains the mean; that is why the set-up below gets
		// neither a mean nor a separate diagonal.
		std::copy(op->b, op->b + n, lin.begin());
		int nl = (int) listed.size(), expand_rc = Pronvek_SUCCESS;
#pragma omp parallel
		{
			PRONVEK_THREAD_ID_COPY(tid);
#pragma omp for schedule(static)
			for (int l = 0; l < nl; l++) {
				int i = listed[l];
				double bb = 0.0, cc = 0.0;
				int r = Pronvek_2order_approx(NULL, &bb, &cc, op->d[i], op->mode[i], op->map[i], op->x_vec,
							      op->loglFunc, op->loglFunc_arg, &par->step_len, &par->stencil);
				if (r != Pronvek_SUCCESS) {
#pragma omp atomic write
					expand_rc = r;
				}
				// A locally convex term adds no curvature but keeps its slope.
				Pronvek_2order_floor(NULL, &bb, &cc, op->mode[i], 0.0);
				// Example of a raised term: slope 1 and second derivative 2 at mode 3, weight 1,
				// give bb = 1 - 6 = -5 and cc = -2. The floor lifts cc to 0 and bb to -5 + 6 = 1,
				// the slope itself.
				lin[i] += bb;
				c[i] = c_saved[i] + cc;
			}
		}
		// The calling thread works in the region too; its slot number is set again before the
		// set-up evaluates Qfunc.
		Pronvek_thread_id = tid;
		if (expand_rc != Pronvek_SUCCESS) {
			rc = expand_rc;
			break;
		}

		// Later iterations keep the sub-graph, reordering and symbolic factor. The
		// constraint matrices hold Q^-1 A^T of this iteration's Q: kept from the
		// first, the target would be projected in a stale metric and the
		// iteration would settle away from the constrained mode.
		rc = Pronvek_init_problem_store(&problem, op->mode, lin.data(), NULL, NULL, op->sub_graph, op->Qfunc,
						op->Qfunc_arg, NULL, op->constr, (k == 0 ? 0 : PRONVEK_KEEP_GRAPH), store);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			break;
		}

		// Counted before the factor is applied, so a factor of 0.25 moves 0.25, 0.5, 0.75 and then
		// the whole step.
		k++;
		double f = std::min(1.0, k * factor), s = 0.0;
		const double *target = problem->sub_mean_constr;
		for (int i = 0; i < n; i++) {
			double delta = target[i] - op->mode[i];
			// Sums the full step, not the damped one, so a small factor cannot pass for
			// convergence.
			s += delta * delta;
			op->mode[i] += f * delta;
		}
		// Steps of 0.003 and 0.004 on two nodes give sqrt(2.5e-5 / 2), about 0.0035, which meets
		// the default 0.005. A NaN fails the test and the loop goes on.
		double rms = sqrt(std::max(s, 0.0) / n);
		if (par->fp) {
			// The diagonal still holds the curvature of the quadratics; the logged objective needs
			// the given one, as it evaluates the terms themselves.
			std::copy(c_saved.begin(), c_saved.end(), c);
			fprintf(par->fp, "%22.10e%22.10e\n", Pronvek_linesearch_func(NULL, op, 0.0), rms);
		}
		if ((par->fixed_iter < 1 && rms < par->nr_abserr) || (par->fixed_iter >= 1 && k == par->fixed_iter)) {
			rc = Pronvek_SUCCESS;
			break;
		}
	}

	// All ways out of the loop are breaks that lead here, so the given diagonal is back on failure
	// as well.
	std::copy(c_saved.begin(), c_saved.end(), c);
	Pronvek_free_problem(problem);
	return rc;
}

int Pronvek_default_blockupdate_param(Pronvek_blockupdate_param_tp **blockupdate_par)
{
	Pronvek_ASSERT_RETURN(blockupdate_par, Pronvek_ERR_ARG);
	Pronvek_blockupdate_param_tp *p = Calloc(1, Pronvek_blockupdate_param_tp);
	p->skip_optimize = 0;
	p->fp = NULL;
	// Same step and stencil as the search defaults, so by default the final expansion differences
	// the terms as the search did.
	p->step_len = Pronvek_eps(0.25);
	p->stencil = 5;
	*blockupdate_par = p;
	return Pronvek_SUCCESS;
}

int Pronvek_init_GMRF_approximation_store(Pronvek_problem_tp **problem, double *x, double *b, double *c, double *mean,
					  double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value,
					  Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
					  Pronvek_constr_tp *constr, Pronvek_optimize_param_tp *optpar,
					  Pronvek_blockupdate_param_tp *blockupdate_par, Pronvek_store_tp *store)
{
	Pronvek_ASSERT_RETURN(problem, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc, Pronvek_ERR_ARG);

	Pronvek_ENTER_ROUTINE;
	int n = graph->n;
	if (n == 0) {
		*problem = NULL;
		Pronvek_LEAVE_ROUTINE;
		return Pronvek_SUCCESS;
	}

	// One zero vector stands in for every missing argument, so it may only be read; the changing
	// values live in the copies m, bb and cc.
	std::vector<double> zeros(n, 0.0);
	double *z = zeros.data();
	x = (x ? x : z);
	b = (b ? b : z);
	c = (c ? c : z);
	mean = (mean ? mean : z);
	d = (d ? d : z);
	Pronvek_blockupdate_param_tp *own_bpar = NULL;
	if (!blockupdate_par) {
		Pronvek_default_blockupdate_param(&own_bpar);
		blockupdate_par = own_bpar;
	}

	std::vector<double> m(x, x + n), bb(b, b + n), cc(c, c + n);
	int rc = Pronvek_SUCCESS;
	// When skipped, m is still x and the terms are expanded there.
	if (!blockupdate_par->skip_optimize) {
		rc = Pronvek_optimize_store(m.data(), b, c, mean, graph, Qfunc, Qfunc_arg, fixed_value, constr, d, loglFunc,
					    loglFunc_arg, optpar, store);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
		}
	}

	if (rc == Pronvek_SUCCESS) {
		// Only the free nodes are expanded when the store names them.
		int use_sub = (fixed_value && store && store->sub_graph);
		// Without such a store the loop covers all n nodes, fixed ones with a non-zero weight
		// included.
		int nk = (use_sub ? store->sub_graph->n : n);
		const int *nodes = (use_sub ? store->sub_graph->mothergraph_idx : NULL);
		int tid = Pronvek_thread_id, expand_rc = Pronvek_SUCCESS;
#pragma omp parallel
		{
			PRONVEK_THREAD_ID_COPY(tid);
#pragma omp for schedule(static)
			for (int l = 0; l < nk; l++) {
				int k = (nodes ? nodes[l] : l);
				if (d[k] != 0.0) {
					double beta = 0.0, gamma = 0.0;
					int r = Pronvek_2order_approx(NULL, &beta, &gamma, d[k], m[k], k, m.data(), loglFunc,
								      loglFunc_arg, &blockupdate_par->step_len,
								      &blockupdate_par->stencil);
					if (r != Pronvek_SUCCESS) {
#pragma omp atomic write
						expand_rc = r;
					}
					Pronvek_2order_floor(NULL, &beta, &gamma, m[k], 0.0);
					// The set-up centres the added precision gamma on the mean, which brings in a
					// linear term gamma mean; it is taken off here. With beta 5, gamma 2 and mean
					// 1.5, b gains 2 and the centring supplies the other 3. gamma must already be
					// floored.
					bb[k] += beta - gamma * mean[k];
					cc[k] += gamma;
				}
			}
		}
		Pronvek_thread_id = tid;
		rc = expand_rc;
	}

	if (rc == Pronvek_SUCCESS) {
		// Takes the full graph with the original constraints and flags, not the restated ones. x
		// can serve in place of m because it holds the same fixed values.
		rc = Pronvek_init_problem_store(problem, x, bb.data(), cc.data(), mean, graph, Qfunc, Qfunc_arg, fixed_value,
						constr, 0, store);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
		}
	}

	Free(own_bpar);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

int Pronvek_init_GMRF_approximation(Pronvek_problem_tp **problem, double *x, double *b, double *c, double *mean, double *d,
				    Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph,
				    Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr,
				    Pronvek_optimize_param_tp *optpar, Pronvek_blockupdate_param_tp *blockupdate_par)
{
	int rc = Pronvek_init_GMRF_approximation_store(problem, x, b, c, mean, d, loglFunc, loglFunc_arg, fixed_value, graph,
						       Qfunc, Qfunc_arg, constr, optpar, blockupdate_par, NULL);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}
