// MCMC block updates: one Metropolis-Hastings step that moves hyperparameters
// and latent field together, with a Gaussian approximation at the mode (kept
// in the caller's store between steps when asked) or the sequential
// hidden-field approximation as the proposal of the field.
//
// The log acceptance ratio is
//     (log q_old(x_old | x_new) + ldens_new(x_new)) - (log q_new(x_new | x_old) + ldens_old(x_old)),
// ldens being a side's unnormalised log posterior of the field:
//     -1/2 (x - mean)^T (Q + diag c) (x - mean) + b^T x + sum_i d_i loglik_i(x_i)
//     - 1/2 (A x - e)^T S^-1 (A x - e)   (soft constraints only).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "blockupdate.h"
#include "error-handler.h"
#include "openmp.h"
#include "timer.h"

// Proposes a new latent field and computes the log acceptance ratio of the move; accepting or
// rejecting is left to the caller. A step builds an approximation from the new inputs starting at
// x_old and draws x_new from it, then builds one from the old inputs starting at x_new and
// evaluates x_old under it. This order is fixed, because the reverse approximation needs the draw.
// The unnormalised log posteriors of both sides complete the ratio. With a store that keeps
// problems, the approximations and log-densities pass from step to step according to the store's
// decision field, whereas the hidden-field variant rebuilds its approximations on each call.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The inputs of one side of a step.
typedef struct {
	// Any of these may be NULL: b, c and mean then count as zero, and a NULL d means that there is
	// no likelihood term.
	double *b, *c, *mean, *d;
	Pronvek_logl_tp *loglFunc;
	void *loglFunc_arg;
	Pronvek_Qfunc_tp *Qfunc;	       // prior precision (log-densities)
	void *Qfunc_arg;
	Pronvek_Qfunc_tp *Qfunc_approx;	       // precision of the approximation
	void *Qfunc_arg_approx;
	// Left NULL by the hidden-field variant, which takes no constraints.
	Pronvek_constr_tp *constr;
} side_tp;

// The side's approximation precision: a NULL function is the prior's; a NULL
// argument is the prior's when the function was NULL too, or always with
// independent resolution.
static void resolve_approx(side_tp *s, int independent)
{
	// Remembered before the function is replaced, since the argument rule below depends on what
	// the caller passed. Given a function but no argument, independent = 0 leaves the argument
	// NULL, and independent = 1 fills in the prior's.
	int no_func = (s->Qfunc_approx == NULL);
	if (no_func) {
		s->Qfunc_approx = s->Qfunc;
	}
	if (!s->Qfunc_arg_approx && (no_func || independent)) {
		s->Qfunc_arg_approx = s->Qfunc_arg;
	}
}

// The side's unnormalised log-density at x into *value.
static int side_ldens(double *value, const side_tp *s, double *x, Pronvek_graph_tp *graph)
{
	int n = graph->n;
	// y becomes x - mean and serves the quadratic form only; the linear term, the likelihood and
	// the constraint use x itself.
	std::vector<double> y(x, x + n), qy(n, 0.0);
	if (s->mean) {
		for (int i = 0; i < n; i++) {
			y[i] -= s->mean[i];
		}
	}
	Pronvek_CALL(Pronvek_Qx(qy.data(), y.data(), graph, s->Qfunc, s->Qfunc_arg));
	double quad = 0.0, lin = 0.0;
	// One node with Q = 2, c = 1, mean = 1, b = 0.5 and x = 3 has y = 2 and qy = 4, so quad = 2 *
	// (4 + 2) = 12 and lin = 1.5, which contribute -6 + 1.5 = -4.5.
	for (int i = 0; i < n; i++) {
		quad += y[i] * (qy[i] + (s->c ? s->c[i] * y[i] : 0.0));
		lin += (s->b ? s->b[i] * x[i] : 0.0);
	}

	double ll = 0.0;
	// Both branches sum the same terms and skip nodes of zero weight, for which loglFunc is not
	// called. The order of addition may differ between them, and with it the last digits.
	if (s->d && Pronvek_MAX_THREADS() == 1) {
		for (int i = 0; i < n; i++) {
			if (s->d[i] != 0.0) {
				double r = 0.0;
				s->loglFunc(&r, &x[i], 1, i, x, s->loglFunc_arg);
				ll += s->d[i] * r;
			}
		}
	} else if (s->d) {
		ll = Pronvek_block_sum(n, [&](int i) {
			double r = 0.0;
			if (s->d[i] != 0.0) {
				s->loglFunc(&r, &x[i], 1, i, x, s->loglFunc_arg);
				r *= s->d[i];
			}
			return r;
		});
	}

	double sq = 0.0;
	// A constraint without an error covariance adds nothing, and sq stays 0.
	if (s->constr && (s->constr->errcov_diagonal || s->constr->errcov_general)) {
		Pronvek_CALL(Pronvek_eval_constr(NULL, &sq, x, s->constr, graph));
	}
	*value = -0.5 * quad + lin + ll - 0.5 * sq;
	return Pronvek_SUCCESS;
}

// The Gaussian approximation of one side: the mode from start (with the
// approximation's precision only under constraints), the expansions of the
// free nodes' terms there, and the GMRF problem on the approximation's
// precision. *problem is NULL when no node is free.
static int side_approx(Pronvek_problem_tp **problem, double *start, const side_tp *s, char *fixed_value,
		       Pronvek_graph_tp *graph, Pronvek_optimize_param_tp *optpar, Pronvek_blockupdate_param_tp *bpar,
		       Pronvek_store_tp *store)
{
	int n = graph->n;
	// The search works on a copy, because start is the caller's current or proposed field and is
	// still needed unchanged later in the step.
	std::vector<double> m(start, start + n), bb(n, 0.0), cc(n, 0.0);
	// Without likelihood terms the target is already Gaussian and needs no search. With
	// skip_optimize set, the terms are expanded at start itself.
	if (!bpar->skip_optimize && s->d) {
		Pronvek_Qfunc_tp *Qf = (s->constr ? s->Qfunc_approx : s->Qfunc);
		void *Qa = (s->constr ? s->Qfunc_arg_approx : s->Qfunc_arg);
		Pronvek_CALL(Pronvek_optimize_store(m.data(), s->b, s->c, s->mean, graph, Qf, Qa, fixed_value, s->constr, s->d,
						    s->loglFunc, s->loglFunc_arg, optpar, store));
	}
	for (int i = 0; i < n; i++) {
		bb[i] = (s->b ? s->b[i] : 0.0);
		cc[i] = (s->c ? s->c[i] : 0.0);
	}

	if (s->d) {
		// The caller's thread id is saved so that each worker can take it over, and it is put back
		// after the parallel region. Workers may call loglFunc at the same time for different
		// nodes, so the function must tolerate that.
		int tid = Pronvek_thread_id, expand_rc = Pronvek_SUCCESS;
#pragma omp parallel
		{
			PRONVEK_THREAD_ID_COPY(tid);
#pragma omp for schedule(static)
			for (int i = 0; i < n; i++) {
				// Fixed nodes and nodes of zero weight keep the plain b and c.
				if ((fixed_value && fixed_value[i]) || s->d[i] == 0.0) {
					continue;
				}
				double beta = 0.0, gamma = 0.0;
				int r = Pronvek_2order_approx(NULL, &beta, &gamma, s->d[i], m[i], i, m.data(), s->loglFunc,
							      s->loglFunc_arg, &bpar->step_len, &bpar->stencil);
				// A return may not leave a parallel region, so the code is only recorded and the
				// loop goes on. If several nodes fail, one of their codes survives and is reported
				// after the loop; bb and cc are then not used.
				if (r != Pronvek_SUCCESS) {
#pragma omp atomic write
					expand_rc = r;
				}
				// A negative gamma would lower the diagonal of the precision and could cost it
				// positive definiteness. With beta = 1.2 and gamma = -0.3, only the 1.2 is added.
				gamma = std::max(gamma, 0.0);
				// The expansion beta x - gamma x^2 / 2 is about zero, but the problem applies c to
				// x - mean, so gamma * mean moves into the linear term. With beta = 5, gamma = 2
				// and mean = 1, b grows by 3 and c by 2: the slope -2 (x - 1) + 3 equals 5 - 2x,
				// as wanted.
				bb[i] += beta - gamma * (s->mean ? s->mean[i] : 0.0);
				cc[i] += gamma;
			}
		}
		Pronvek_thread_id = tid;
		if (expand_rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(expand_rc);
			return expand_rc;
		}
	}
	// The problem gets start and not the mode m, which enters only through bb and cc.
	Pronvek_CALL(Pronvek_init_problem_store(problem, start, bb.data(), cc.data(), s->mean, graph, s->Qfunc_approx,
						s->Qfunc_arg_approx, fixed_value, s->constr, 0, store));
	return Pronvek_SUCCESS;
}

// Cell *slot, made on first use.
static double *cell(double **slot)
{
	// The cell stays with the store after the step; nothing here frees it.
	if (!*slot) {
		*slot = Calloc(1, double);
	}
	return *slot;
}

// x_new receives the draw and x_old is only read, both of length n. *laccept is set only on
// success, whereas x_new may already be overwritten when a later stage fails. A caller that keeps
// problems in the store must set its decision before the next call: 1 when the last proposal
// became the current state, 2 when it was dropped.
int Pronvek_blockupdate_store(double *laccept, double *x_new, double *x_old, double *b_new, double *b_old, double *c_new,
			      double *c_old, double *mean_new, double *mean_old, double *d_new, double *d_old,
			      Pronvek_logl_tp *loglFunc_new, void *loglFunc_arg_new, Pronvek_logl_tp *loglFunc_old,
			      void *loglFunc_arg_old, char *fixed_value, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc_new,
			      void *Qfunc_arg_new, Pronvek_Qfunc_tp *Qfunc_old, void *Qfunc_arg_old,
			      Pronvek_Qfunc_tp *Qfunc_new_approx, void *Qfunc_arg_new_approx,
			      Pronvek_Qfunc_tp *Qfunc_old_approx, void *Qfunc_arg_old_approx, Pronvek_constr_tp *constr_new,
			      Pronvek_constr_tp *constr_old, Pronvek_optimize_param_tp *optpar,
			      Pronvek_blockupdate_param_tp *blockupdate_par, Pronvek_store_tp *store)
{
	Pronvek_ASSERT_RETURN(laccept, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(x_new, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc_new, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc_old, Pronvek_ERR_ARG);

	// From here on, errors leave through done, so that the routine is closed and temporary memory
	// is released.
	Pronvek_ENTER_ROUTINE;
	int n = graph->n, rc = Pronvek_SUCCESS;
	// A store with store_problems off is still passed on to the builders, but no problem or
	// log-density is carried over between steps.
	int keep = (store && store->store_problems);
	// Declared before the first goto, because C++ does not allow a jump past an initialised
	// variable into its scope.
	double old2new = 0.0, new2old = 0.0, new_ldens = 0.0, old_ldens = 0.0;
	Pronvek_problem_tp *problem = NULL;
	// The initialisers follow the field order of side_tp. Neighbouring fields share types, so two
	// swapped arguments would still compile.
	side_tp sn = { b_new, c_new, mean_new, d_new, loglFunc_new, loglFunc_arg_new, Qfunc_new, Qfunc_arg_new,
		       Qfunc_new_approx, Qfunc_arg_new_approx, constr_new };
	side_tp so = { b_old, c_old, mean_old, d_old, loglFunc_old, loglFunc_arg_old, Qfunc_old, Qfunc_arg_old,
		       Qfunc_old_approx, Qfunc_arg_old_approx, constr_old };
	resolve_approx(&sn, 0);
	resolve_approx(&so, 0);
	Pronvek_blockupdate_param_tp *own_bpar = NULL, *bpar = blockupdate_par;
	// own_bpar stays NULL when the caller brings parameters, so the clean-up releases only the
	// defaults made here.
	if (!bpar) {
		Pronvek_default_blockupdate_param(&own_bpar);
		bpar = own_bpar;
	}

	for (Pronvek_constr_tp *con : { constr_new, constr_old }) {
		if (con && (rc = Pronvek_prepare_constr(con, graph, 0)) != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			goto done;
		}
	}

	if (keep) {
		// After an accepted move, the approximation that produced the proposal describes the
		// current state, so it takes the reverse slot. The source pointer is cleared, otherwise
		// two slots would own one problem. The log-density moves likewise: cells new = -10.2 and
		// old = -12.0 become old = -10.2, and the old side is not evaluated again. With fixed
		// hyperparameters the problems stay in place and only this value moves.
		if (!store->fixed_hyperparameters && store->decision == 1) {
			Pronvek_free_problem(store->problem_new2old);
			store->problem_new2old = store->problem_old2new;
			store->problem_old2new = NULL;
			if (store->old_logdens && store->new_logdens) {
				*store->old_logdens = *store->new_logdens;
			}
		} else if (!store->fixed_hyperparameters && store->decision == 2) {
			// After a rejection the current state is unchanged, so its reverse problem and
			// log-density remain valid and only the proposal's problem is dropped.
			Pronvek_free_problem(store->problem_old2new);
			store->problem_old2new = NULL;
		} else if (store->fixed_hyperparameters && store->decision == 1 && store->old_logdens && store->new_logdens) {
			*store->old_logdens = *store->new_logdens;
		}
	}

	// The proposal.
	if (keep && store->fixed_hyperparameters && store->problem_old2new) {
		// With fixed hyperparameters the first approximation serves all later draws, so the
		// proposal no longer depends on x_old.
		problem = store->problem_old2new;
	} else {
		rc = side_approx(&problem, x_old, &sn, fixed_value, graph, optpar, bpar, store);
		if (rc != Pronvek_SUCCESS) {
			goto done;
		}
	}
	// With no free node the move is the identity, and old2new keeps its 0.
	if (!problem) {
		memcpy(x_new, x_old, n * sizeof(double));
	} else {
		rc = Pronvek_sample(problem);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			goto done;
		}
		memcpy(x_new, problem->sample, n * sizeof(double));
		// Sampling also leaves the log-density of the draw in the problem, so no separate
		// evaluation is needed.
		old2new = problem->sub_logdens;
	}
	if (keep) {
		// A reused problem is the one already in the slot and must not be freed. A different one
		// is left from a step without a decision and is replaced.
		if (store->problem_old2new != problem) {
			Pronvek_free_problem(store->problem_old2new);
		}
		store->problem_old2new = problem;
	} else {
		Pronvek_free_problem(problem);
	}
	// Cleared because the store now owns the problem or it has been freed; the clean-up at done
	// must not see it again.
	problem = NULL;

	// The reverse move.
	if (keep && store->problem_new2old) {
		// This is either the promoted proposal of an accepted step or the problem kept since an
		// earlier one, so no mode search is needed for the old side.
		problem = store->problem_new2old;
	} else {
		// Starts from x_new, as if the chain stood there and proposed to go back, hence the old
		// side's inputs.
		rc = side_approx(&problem, x_new, &so, fixed_value, graph, optpar, bpar, store);
		if (rc != Pronvek_SUCCESS) {
			goto done;
		}
	}
	if (problem) {
		// Evaluation reads the point from the sample field, so x_old is placed there first.
		memcpy(problem->sample, x_old, n * sizeof(double));
		rc = Pronvek_evaluate(problem);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			goto done;
		}
		new2old = problem->sub_logdens;
	}
	// No earlier problem is lost here: the slot was either empty or already held this one.
	if (keep) {
		store->problem_new2old = problem;
	} else {
		Pronvek_free_problem(problem);
	}
	problem = NULL;

	// Log-determinants of the prior precision and any terms in the hyperparameters themselves are
	// not part of these values, so a caller whose target contains them has to add them to
	// *laccept.
	rc = side_ldens(&new_ldens, &sn, x_new, graph);
	if (rc != Pronvek_SUCCESS) {
		goto done;
	}
	if (keep) {
		*cell(&store->new_logdens) = new_ldens;
	}
	// The cell is trusted without comparing inputs: x_old and the old side's arguments must be
	// those it was computed for, which after decision 1 means the previous x_new and new side.
	if (keep && store->old_logdens) {
		old_ldens = *store->old_logdens;
	} else {
		rc = side_ldens(&old_ldens, &so, x_old, graph);
		if (rc != Pronvek_SUCCESS) {
			goto done;
		}
		if (keep) {
			*cell(&store->old_logdens) = old_ldens;
		}
	}

	*laccept = (new2old + new_ldens) - (old2new + old_ldens);
	if (bpar->fp) {
		fprintf(bpar->fp, "\n%s: laccept %f\n", "Pronvek_blockupdate_store", *laccept);
		fprintf(bpar->fp, "\tnew_ldens %12.6f\n", new_ldens);
		fprintf(bpar->fp, "\told_ldens %12.6f\n", old_ldens);
		fprintf(bpar->fp, "\tnew2old   %12.6f\n", new2old);
		fprintf(bpar->fp, "\told2new   %12.6f\n", old2new);
	}

done:
	// a problem in hand here was built in this step and not handed to the store
	if (problem && !(keep && (problem == store->problem_old2new || problem == store->problem_new2old))) {
		Pronvek_free_problem(problem);
	}
	Free(own_bpar);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

// Without a store, both approximations and both log-densities are computed afresh on each call.
int Pronvek_blockupdate(double *laccept, double *x_new, double *x_old, double *b_new, double *b_old, double *c_new,
			double *c_old, double *mean_new, double *mean_old, double *d_new, double *d_old,
			Pronvek_logl_tp *loglFunc_new, void *loglFunc_arg_new, Pronvek_logl_tp *loglFunc_old,
			void *loglFunc_arg_old, char *fixed_value, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc_new,
			void *Qfunc_arg_new, Pronvek_Qfunc_tp *Qfunc_old, void *Qfunc_arg_old,
			Pronvek_Qfunc_tp *Qfunc_new_approx, void *Qfunc_arg_new_approx, Pronvek_Qfunc_tp *Qfunc_old_approx,
			void *Qfunc_arg_old_approx, Pronvek_constr_tp *constr_new, Pronvek_constr_tp *constr_old,
			Pronvek_optimize_param_tp *optpar, Pronvek_blockupdate_param_tp *blockupdate_par)
{
	int rc = Pronvek_blockupdate_store(laccept, x_new, x_old, b_new, b_old, c_new, c_old, mean_new, mean_old, d_new, d_old,
					   loglFunc_new, loglFunc_arg_new, loglFunc_old, loglFunc_arg_old, fixed_value, graph,
					   Qfunc_new, Qfunc_arg_new, Qfunc_old, Qfunc_arg_old, Qfunc_new_approx,
					   Qfunc_arg_new_approx, Qfunc_old_approx, Qfunc_arg_old_approx, constr_new,
					   constr_old, optpar, blockupdate_par, NULL);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

// Log-density under a side's hidden-field approximation built from start: of
// a draw written into field (draw != 0), or of the given field. Without a
// free node a draw is start and the log-density 0.
static int hidden_side(double *logdens, double *field, int draw, double *start, const side_tp *s,
		       char *fixed_value, Pronvek_graph_tp *graph, Pronvek_optimize_param_tp *optpar,
		       Pronvek_hidden_par_tp *hidden_par, Pronvek_store_tp *store)
{
	int n = graph->n;
	Pronvek_hidden_problem_tp *h = NULL;
	Pronvek_CALL(Pronvek_init_problem_hidden_store(&h, start, s->b, s->c, s->mean, graph, s->Qfunc_approx,
						       s->Qfunc_arg_approx, fixed_value, s->d, s->loglFunc, s->loglFunc_arg,
						       optpar, hidden_par, store));
	*logdens = 0.0;
	// No problem is built when there is no free node. For a given field, nothing is then written
	// and the log-density is 0.
	if (!h) {
		if (draw) {
			memcpy(field, start, n * sizeof(double));
		}
		return Pronvek_SUCCESS;
	}
	int rc;
	if (draw) {
		rc = Pronvek_sample_hidden(h);
		memcpy(field, h->sample, n * sizeof(double));
	} else {
		// As in the Gaussian case, the point to evaluate is passed in through the sample field.
		memcpy(h->sample, field, n * sizeof(double));
		rc = Pronvek_evaluate_hidden(h);
	}
	*logdens = h->logdens;
	// h is freed before rc is examined, so a failed draw or evaluation does not leak it; the
	// log-density has been copied out by then.
	Pronvek_free_hidden(h);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

// The store is only handed to the builder of the approximation; its decision and kept problems are
// not consulted here.
int Pronvek_blockupdate_hidden_store(double *laccept, double *x_new, double *x_old, double *b_new, double *b_old,
				     double *c_new, double *c_old, double *mean_new, double *mean_old, double *d_new,
				     double *d_old, Pronvek_logl_tp *loglFunc_new, void *loglFunc_arg_new,
				     Pronvek_logl_tp *loglFunc_old, void *loglFunc_arg_old, char *fixed_value,
				     Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc_new, void *Qfunc_arg_new,
				     Pronvek_Qfunc_tp *Qfunc_old, void *Qfunc_arg_old, Pronvek_Qfunc_tp *Qfunc_new_approx,
				     void *Qfunc_arg_new_approx, Pronvek_Qfunc_tp *Qfunc_old_approx,
				     void *Qfunc_arg_old_approx, Pronvek_optimize_param_tp *optpar,
				     Pronvek_hidden_par_tp *hidden_par, Pronvek_store_tp *store)
{
	Pronvek_ASSERT_RETURN(laccept, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(x_new, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc_new, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc_old, Pronvek_ERR_ARG);

	side_tp sn = { b_new, c_new, mean_new, d_new, loglFunc_new, loglFunc_arg_new, Qfunc_new, Qfunc_arg_new,
		       Qfunc_new_approx, Qfunc_arg_new_approx, NULL };
	side_tp so = { b_old, c_old, mean_old, d_old, loglFunc_old, loglFunc_arg_old, Qfunc_old, Qfunc_arg_old,
		       Qfunc_old_approx, Qfunc_arg_old_approx, NULL };
	// Unlike in the Gaussian variant, an approximation function given without an argument receives
	// the prior's argument.
	resolve_approx(&sn, 1);
	resolve_approx(&so, 1);

	double old2new = 0.0, new2old = 0.0, new_ldens = 0.0, old_ldens = 0.0;
	// This call fills x_new, which the next one takes as its starting point, so the two cannot be
	// exchanged. Each call releases its own approximation, and a failure can return directly.
	Pronvek_CALL(hidden_side(&old2new, x_new, 1, x_old, &sn, fixed_value, graph, optpar, hidden_par, store));
	Pronvek_CALL(hidden_side(&new2old, x_old, 0, x_new, &so, fixed_value, graph, optpar, hidden_par, store));
	Pronvek_CALL(side_ldens(&new_ldens, &sn, x_new, graph));
	Pronvek_CALL(side_ldens(&old_ldens, &so, x_old, graph));
	*laccept = (new2old + new_ldens) - (old2new + old_ldens);
	return Pronvek_SUCCESS;
}

// Runs the step without a store and reports a failure once more at this level before returning its
// code.
int Pronvek_blockupdate_hidden(double *laccept, double *x_new, double *x_old, double *b_new, double *b_old, double *c_new,
			       double *c_old, double *mean_new, double *mean_old, double *d_new, double *d_old,
			       Pronvek_logl_tp *loglFunc_new, void *loglFunc_arg_new, Pronvek_logl_tp *loglFunc_old,
			       void *loglFunc_arg_old, char *fixed_value, Pronvek_graph_tp *graph,
			       Pronvek_Qfunc_tp *Qfunc_new, void *Qfunc_arg_new, Pronvek_Qfunc_tp *Qfunc_old,
			       void *Qfunc_arg_old, Pronvek_Qfunc_tp *Qfunc_new_approx, void *Qfunc_arg_new_approx,
			       Pronvek_Qfunc_tp *Qfunc_old_approx, void *Qfunc_arg_old_approx,
			       Pronvek_optimize_param_tp *optpar, Pronvek_hidden_par_tp *hidden_par)
{
	int rc = Pronvek_blockupdate_hidden_store(laccept, x_new, x_old, b_new, b_old, c_new, c_old, mean_new, mean_old,
						  d_new, d_old, loglFunc_new, loglFunc_arg_new, loglFunc_old,
						  loglFunc_arg_old, fixed_value, graph, Qfunc_new, Qfunc_arg_new, Qfunc_old,
						  Qfunc_arg_old, Qfunc_new_approx, Qfunc_arg_new_approx, Qfunc_old_approx,
						  Qfunc_arg_old_approx, optpar, hidden_par, NULL);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}
