// The Gaussian approximation of the latent field at one hyperparameter vector
// and the log posterior of the latent field.
//
// The approximation: damped Newton-Raphson over second-order expansions of the
// log-likelihood terms, each iteration a new GMRF problem with
//     b' = b + beta - gamma mean,  c' = c + gamma,  gamma = max(cmin, curvature),
// so that its mean is the Newton target for the prior N(mean, (Q + c)^-1)
// with linear term b, and after convergence the problem of the expansions at
// the last iterate, the mode. A floored curvature keeps each term's value and slope
// at the expansion point (beta and the constant follow gamma), so the fixed
// point is the mode and the constants give the Laplace value there. When that fails, one retry with half the step factor
// and a Levenberg-Marquardt style trust region: the prior's diagonal is
// inflated by lambda, lambda falls tenfold after every accepted solve and
// rises tenfold after a failed one.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "approx-inference.h"
#include "block-cache.h"
#include "error-handler.h"
#include "openmp.h"
#include "timer.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Reads the debug switch once per process; it changes no result.
static void read_new_idea(void)
{
	static int new_idea = 99;
#pragma omp critical
	{
		if (new_idea == 99) {
			new_idea = (getenv("ZARN_NEW_IDEA") ? 1 : 0);
			printf("\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(), __FILE__, __LINE__,
			       "Pronvek_init_GMRF_approximation_store__intern", "READ ZARN_NEW_IDEA: ");
			printf("line[%1d] new_idea = [ %.12f ]\n", __LINE__, (double) new_idea);
		}
	}
}

// Per data node at xcur. With lin and diag: the expansion, its constant in
// loglik_const, the linear term and the diagonal of the problem (b, c and the
// mean given) and the term's own coefficient and curvature in beta and curv,
// after the curvature floor. Without: loglik_const = the value of the term at
// xcur less the quadratic of beta and curv there, so that the quadratic the
// approximation was built with meets the term at xcur (the mode). Taken from
// another expansion at the mode, the constant would extrapolate its
// derivatives to x = 0 and pair them with the first expansion's coefficients;
// that mismatch, times the mode squared, was rounding noise in the
// hyperparameters' objective.
// Returns the number of terms whose curvature was raised to cmin.
static int expand_data_nodes(const std::vector<int> &data, double *xcur, double *d, double cmin, double *mean,
			      Pronvek_logl_tp *loglFunc, void *loglFunc_arg, Pronvek_optimize_param_tp *optpar,
			      double *loglik_const, double *lin, double *diag, double *beta, double *curv)
{
	int nd = (int) data.size(), tid = Pronvek_thread_id, floored = 0;
#pragma omp parallel
	{
		PRONVEK_THREAD_ID_COPY(tid);
#pragma omp for schedule(static) reduction(+ : floored)
		for (int l = 0; l < nd; l++) {
			int i = data[l];
			if (!lin) {
				double f = 0.0;
				loglFunc(&f, &xcur[i], 1, i, xcur, loglFunc_arg);
				loglik_const[i] = d[i] * f - beta[i] * xcur[i] + 0.5 * curv[i] * xcur[i] * xcur[i];
				continue;
			}
			double a = 0.0, bb = 0.0, cc = 0.0;
			Pronvek_2order_approx(&a, &bb, &cc, d[i], xcur[i], i, xcur, loglFunc, loglFunc_arg, &optpar->step_len,
					      &optpar->stencil);
			floored += Pronvek_2order_floor(&a, &bb, &cc, xcur[i], cmin);
			loglik_const[i] = a;
			lin[i] += bb - cc * mean[i];
			diag[i] += cc;
			beta[i] = bb;
			curv[i] = cc;
		}
	}
	Pronvek_thread_id = tid;
	return floored;
}

// The step factor for the move from x towards the target m: f, halved while
// the log posterior of the latent field falls (at most 30 times). With a
// raised curvature the step is no Newton step and may overshoot without
// bound, as from far in the tails of a heavy-tailed term; a move that does
// not lose ascent keeps the iteration on its way to the mode.
static double ascent_step(double f, const double *x, const double *m, int n, double *b, double *c, double *mean,
			  double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value,
			  Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr)
{
	Pronvek_vector<double> y(x, x + n);
	double here = 0.0;
	if (Pronvek_ai_log_posterior(&here, y.data(), b, c, mean, d, loglFunc, loglFunc_arg, fixed_value, graph, Qfunc,
				     Qfunc_arg, constr) != Pronvek_SUCCESS ||
	    !isfinite(here)) {
		return f;
	}
	double slack = 1e-10 * (1.0 + fabs(here));
	for (int halving = 0; halving < 30; halving++, f *= 0.5) {
		for (int i = 0; i < n; i++) {
			y[i] = x[i] + f * (m[i] - x[i]);
		}
		double there = 0.0;
		if (Pronvek_ai_log_posterior(&there, y.data(), b, c, mean, d, loglFunc, loglFunc_arg, fixed_value, graph,
					     Qfunc, Qfunc_arg, constr) == Pronvek_SUCCESS &&
		    there >= here - slack) {
			break;
		}
	}
	return f;
}

int Pronvek_init_GMRF_approximation_store__intern(Pronvek_problem_tp **problem, double *x, double *b, double *c,
						  double *mean, double *d, double cmin, Pronvek_logl_tp *loglFunc,
						  void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph,
						  Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr,
						  Pronvek_optimize_param_tp *optpar,
						  Pronvek_blockupdate_param_tp *blockupdate_par, Pronvek_store_tp *store,
						  double *loglik_const, double *approx_b, double *approx_c,
						  int gaussian_data, int trial_mode)
{
	Pronvek_ASSERT_RETURN(problem, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(optpar, Pronvek_ERR_ARG);

	read_new_idea();
	Pronvek_ENTER_ROUTINE;
	int n = graph->n;
	if (n == 0) {
		*problem = NULL;
		Pronvek_LEAVE_ROUTINE;
		return Pronvek_SUCCESS;
	}

	// Zero arrays stand for NULL inputs, here and in the retry.
	Pronvek_vector<double> zx, zb, zc, zmean, zd, zlc, zab, zac;
	auto or_zeros = [n](double *a, Pronvek_vector<double> &z) {
		if (a) {
			return a;
		}
		z.assign(n, 0.0);
		return z.data();
	};
	x = or_zeros(x, zx);
	b = or_zeros(b, zb);
	c = or_zeros(c, zc);
	mean = or_zeros(mean, zmean);
	d = or_zeros(d, zd);
	loglik_const = or_zeros(loglik_const, zlc);
	approx_b = or_zeros(approx_b, zab);
	approx_c = or_zeros(approx_c, zac);

	Pronvek_vector<double> xcur(x, x + n), beta(n, 0.0), curv(n, 0.0);
	std::vector<int> data;
	{
		int nd = 0;
		for (int i = 0; i < n; i++) {
			nd += (d[i] != 0.0);
		}
		data.reserve(nd);
	}
	for (int i = 0; i < n; i++) {
		if (d[i] != 0.0) {
			data.push_back(i);
		}
	}
	if (optpar->fp) {
		fprintf(optpar->fp, "\nComputing GMRF approximation\n------------------------------\n");
	}

	int tid = Pronvek_thread_id, max_iter = optpar->max_iter;
	Pronvek_problem_tp *P = NULL;
	// One set-up at xcur: the expansions there and the problem they give.
	// Later set-ups rebuild the first one's problem on its sub-graph,
	// reordering and symbolic factor (the same fixed nodes each time).
	// Returns the set-up's code; *floored counts the curvatures raised to cmin.
	auto set_up = [&](int *floored) {
		std::fill(loglik_const, loglik_const + n, 0.0);
		std::copy(b, b + n, approx_b);
		std::copy(c, c + n, approx_c);
		*floored = expand_data_nodes(data, xcur.data(), d, cmin, mean, loglFunc, loglFunc_arg, optpar, loglik_const,
					     approx_b, approx_c, beta.data(), curv.data());
		return Pronvek_init_problem_store(&P, x, approx_b, approx_c, mean, graph, Qfunc, Qfunc_arg, fixed_value,
						  constr, (P ? PRONVEK_KEEP_GRAPH : 0), store);
	};

	double e_prev = 0.0, e = 0.0;
	int converged = 0, guarded = 0;
	for (int k = 0; k < max_iter;) {
		int floored = 0;
		int rc = set_up(&floored);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_free_problem(P);
			P = NULL;
			if (Pronvek_catch_error_for_zarn) {
				break;
			}
			Pronvek_LEAVE_ROUTINE;
			Pronvek_ERROR(rc);
			return rc;
		}

		double f = (gaussian_data ? 1.0 : std::min(1.0, (k + 1) * optpar->nr_step_factor)), s = 0.0;
		const double *m = P->mean_constr;
		for (int i = 0; i < n; i++) {
			s += (m[i] - xcur[i]) * (m[i] - xcur[i]);
		}
		e = sqrt(s / n);
		guarded = (floored && !gaussian_data);
		if (guarded) {
			f = ascent_step(f, xcur.data(), m, n, b, c, mean, d, loglFunc, loglFunc_arg, fixed_value, graph, Qfunc,
					Qfunc_arg, constr);
		}
		for (int i = 0; i < n; i++) {
			xcur[i] += f * (m[i] - xcur[i]);
		}

		int stagnates = 0;
		if (k > 0) {
			stagnates = ((float) (10.0 * e) == (float) (10.0 * e_prev));
			// A guarded step keeps ascending, however long the step it was cut from.
			if (e > 4.0 * e_prev && !guarded) {
				k += max_iter;
			}
		}
		if (optpar->fp) {
			fprintf(optpar->fp, "[%1d] iteration %d error %.12g\n", tid, k, e);
		}
		if (gaussian_data) {
			expand_data_nodes(data, xcur.data(), d, cmin, mean, loglFunc, loglFunc_arg, optpar, loglik_const, NULL,
					  NULL, beta.data(), curv.data());
		}
		if (isnan(e)) {
			// A NaN step is no convergence: the iteration has failed.
			Pronvek_free_problem(P);
			P = NULL;
			break;
		}
		if (e < optpar->nr_abserr || stagnates || gaussian_data) {
			converged = (k < max_iter);
			break;
		}
		k++;
		e_prev = e;
	}

	// The approximation at the mode. The last set-up was made at the iterate
	// before the last step, up to e away from the mode, and its curvatures,
	// hence the log-determinant in the hyperparameters' objective, are off by
	// about e times the terms' third derivatives and the marginal variances:
	// some 1e-2 at e near nr_abserr, so that the objective would depend on
	// where the search started. The full step (the target of that set-up)
	// lies within about e^2 of the mode; one more set-up there leaves a
	// difference of the order of rounding. After a step cut back for ascent
	// the iterate is the safer point. Exactly quadratic terms do not change
	// with the expansion point, nor is a step at rounding level worth another
	// factorisation.
	if (converged && !gaussian_data) {
		double s = 0.0;
		for (int i = 0; i < n; i++) {
			s += xcur[i] * xcur[i];
		}
		if (e > 1e-8 * (1.0 + sqrt(s / n))) {
			if (!guarded) {
				std::copy(P->mean_constr, P->mean_constr + n, xcur.begin());
			}
			int floored = 0, rc = set_up(&floored);
			if (rc != Pronvek_SUCCESS) {
				Pronvek_free_problem(P);
				P = NULL;
				converged = 0;
				if (!Pronvek_catch_error_for_zarn) {
					Pronvek_LEAVE_ROUTINE;
					Pronvek_ERROR(rc);
					return rc;
				}
			}
		}
	}
	if (!converged) {
		Pronvek_free_problem(P);
		P = NULL;
	}

	if (P) {
		*problem = P;
		Pronvek_LEAVE_ROUTINE;
		return Pronvek_SUCCESS;
	}
	if (trial_mode == 2) {
		Pronvek_LEAVE_ROUTINE;
		return Pronvek_ERR_NR;
	}

	// The retry: half the step factor, twice the iterations, and a trust region.
	Pronvek_optimize_param_tp local = *optpar;
	local.nr_step_factor /= 2.0;
	local.max_iter *= 2;
	if (optpar->fp) {
		fprintf(optpar->fp,
			"\n\n%s: Optimisation fail to converge.\n\t\t\tRetry with optpar->nr_step_factor = %g and add trust-region\n",
			"Pronvek_init_GMRF_approximation_store__intern", local.nr_step_factor);
	}
	if (local.nr_step_factor < 0.001) {
		Pronvek_LEAVE_ROUTINE;
		return Pronvek_ERR_NR;
	}

	// x is not written before the retry: its copy is made here.
	const double lambda_lim = 1.0e-6;
	Pronvek_vector<double> c_trust(n), x_saved(x, x + n);
	double lambda = 10000.0;
	int stop = 0, rc = Pronvek_ERR_NR;
	Pronvek_problem_tp *inner = NULL;
	for (int solves = 0; solves < 1000; solves++) {
		for (int i = 0; i < n; i++) {
			c_trust[i] = lambda * Qfunc(i, i, Qfunc_arg) + (1.0 + lambda) * c[i];
			if (!isfinite(x[i])) {
				x[i] = (isfinite(x_saved[i]) ? x_saved[i] : 0.0);
			}
		}
		inner = NULL;
		int ok = (Pronvek_init_GMRF_approximation_store__intern(&inner, x, b, c_trust.data(), mean, d, cmin, loglFunc,
									 loglFunc_arg, fixed_value, graph, Qfunc, Qfunc_arg,
									 constr, &local, blockupdate_par, store, loglik_const,
									 approx_b, approx_c, gaussian_data, 2) == Pronvek_SUCCESS);
		if (stop && ok) {
			rc = Pronvek_SUCCESS;
			break;
		}
		if (!(lambda < 1.0 / lambda_lim)) {
			Pronvek_free_problem(inner);
			inner = NULL;
			Pronvek_ERROR_MSG(Pronvek_ERR_NR, "Condition `lambda < 1.0 / lambda_lim' is not TRUE");
			rc = Pronvek_ERR_NR;
			break;
		}
		if (lambda <= lambda_lim && ok) {
			rc = Pronvek_SUCCESS;
			break;
		}
		if (!ok) {
			lambda /= 0.1;
			inner = NULL;
			stop = 1;
		} else {
			lambda *= 0.1;
			memcpy(x, inner->mean_constr, (size_t) n * sizeof(double));
			Pronvek_free_problem(inner);
			inner = NULL;
		}
	}

	*problem = (rc == Pronvek_SUCCESS ? inner : NULL);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

// Subtracts from *val half the weighted squared residual of soft constraints
// at x; hard constraints add nothing. Returns 0 or the (reported) code.
static int soft_penalty(double *val, double *x, Pronvek_constr_tp *constr, Pronvek_graph_tp *graph)
{
	if (constr && (constr->errcov_diagonal || constr->errcov_general)) {
		double sqr = 0.0;
		int rc = Pronvek_eval_constr(NULL, &sqr, x, constr, graph);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			return rc;
		}
		*val -= 0.5 * sqr;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_ai_log_posterior(double *logdens, double *x, double *b, double *c, double *mean, double *d,
			     Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph,
			     Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr)
{
	Pronvek_ASSERT_RETURN(logdens, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(x, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);

	Pronvek_ENTER_ROUTINE;
	int n = graph->n;
	Pronvek_vector<double> zbuf;
	double *z = x;
	if (mean) {
		zbuf.resize(n);
		for (int i = 0; i < n; i++) {
			zbuf[i] = x[i] - mean[i];
		}
		z = zbuf.data();
	}

	double qf = 0.0;
	int rc = Pronvek_xQx(&qf, z, graph, Qfunc, Qfunc_arg);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		Pronvek_LEAVE_ROUTINE;
		return rc;
	}
	double val = -0.5 * qf;
	for (int i = 0; i < n; i++) {
		if (c) {
			val -= 0.5 * c[i] * z[i] * z[i];
		}
		if (b) {
			val += b[i] * x[i];
		}
	}

	if (d) {
		std::vector<int> D;
		for (int i = 0; i < n; i++) {
			if (d[i] != 0.0 && !(fixed_value && fixed_value[i])) {
				D.push_back(i);
			}
		}
		int nD = (int) D.size();
		double total = 0.0;
		if (Pronvek_MAX_THREADS() > 1) {
			total = Pronvek_block_sum(nD, [&](int l) {
				int i = D[l];
				double ll = 0.0;
				loglFunc(&ll, &x[i], 1, i, x, loglFunc_arg);
				return d[i] * ll;
			});
		} else {
			for (int l = 0; l < nD; l++) {
				int i = D[l];
				double ll = 0.0;
				loglFunc(&ll, &x[i], 1, i, x, loglFunc_arg);
				total += d[i] * ll;
			}
		}
		val += total;
	}

	rc = soft_penalty(&val, x, constr, graph);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_LEAVE_ROUTINE;
		return rc;
	}
	*logdens = val;
	Pronvek_LEAVE_ROUTINE;
	return Pronvek_SUCCESS;
}

// The prior part along the line of the last set-up call of this thread.
static __thread double restricted_quadratic_term = 0.0;
static __thread double restricted_linear_term = 0.0;

int Pronvek_ai_log_posterior_restricted(double *logdens, double *x, double *x_mode, double *del, double *b, double *c,
					double t, double *mean, double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg,
					char *fixed_value, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
					void *Qfunc_arg, Pronvek_constr_tp *constr, Pronvek_graph_tp *subgraph,
					Pronvek_ai_store_tp *ai_store)
{
	(void) fixed_value;
	(void) ai_store;
	Pronvek_ASSUME(subgraph);

	Pronvek_ENTER_ROUTINE;
	const int *mother = subgraph->mothergraph_idx;
	int m = subgraph->n;

	if (!logdens) {
		double quad = 0.0, lin = 0.0;
		for (int k = 0; k < m; k++) {
			int i = mother[k];
			double qii = Qfunc(i, i, Qfunc_arg) + (c ? c[i] : 0.0);
			double qdel = qii * del[i];
			double qm = qii * (x_mode[i] - (mean ? mean[i] : 0.0));
			for (int jj = 0; jj < graph->nnbs[i]; jj++) {
				int j = graph->nbs[i][jj];
				double q = Qfunc(i, j, Qfunc_arg);
				qdel += q * del[j];
				qm += q * (x_mode[j] - (mean ? mean[j] : 0.0));
			}
			quad += del[i] * qdel;
			lin += (b ? del[i] * b[i] : 0.0) - del[i] * qm;
		}
		restricted_quadratic_term = quad;
		restricted_linear_term = lin;
		Pronvek_LEAVE_ROUTINE;
		return Pronvek_SUCCESS;
	}

	double val = -0.5 * t * t * restricted_quadratic_term + t * restricted_linear_term;
	if (d) {
		for (int k = 0; k < m; k++) {
			int i = mother[k];
			if (d[i] != 0.0) {
				double ll = 0.0;
				loglFunc(&ll, &x[i], 1, i, x, loglFunc_arg);
				val += d[i] * ll;
			}
		}
	}
	int rc = soft_penalty(&val, x, constr, graph);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_LEAVE_ROUTINE;
		return rc;
	}
	*logdens = val;
	Pronvek_LEAVE_ROUTINE;
	return Pronvek_SUCCESS;
}
