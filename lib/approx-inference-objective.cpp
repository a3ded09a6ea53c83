// The log marginal posterior of the hyperparameters at one point: the
// Laplace approximation
//     log p(theta | y) ~ log p(y | x) + log p(x | theta) - log p_G(x | y, theta)
// at x = 0 (or at the mode when a prior mean is given), where p_G is the
// Gaussian approximation of the latent field at its mode. Optionally a bounded
// correction from the improved marginals of chosen nodes is added: half the
// Mahalanobis distance between their Gaussian and improved means, squashed by
// tanh so that it never exceeds N correct_factor / 2.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "approx-inference.h"
#include "error-handler.h"
#include "lapack-interface.h"
#include "openmp.h"
#include "timer.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A negative step factor applies, with its absolute value, only to the first
// evaluation on each thread.
static __thread int first_evaluation = 1;

static double step_factor(double factor)
{
	if (factor >= 0.0) {
		return factor;
	}
	if (first_evaluation) {
		first_evaluation = 0;
		return -factor;
	}
	return 1.0;
}

// Releases the marginals, the combinations and the cache of the correction.
struct correction_work {
	std::vector<Pronvek_density_tp *> dens;
	Pronvek_density_tp **lin_dens = NULL;
	int nlin = 0;
	std::vector<Pronvek_lc_tp> lc;
	std::vector<int> idx;
	std::vector<float> weight;
	std::vector<Pronvek_lc_tinfo_tp> tinfo;
	double *cov = NULL;
	Pronvek_marginal_hidden_store_tp *mh = NULL;

	~correction_work()
	{
		for (Pronvek_density_tp *p : dens) {
			Pronvek_free_density(p);
		}
		for (int k = 0; lin_dens && k < nlin; k++) {
			Pronvek_free_density(lin_dens[k]);
		}
		Free(lin_dens);
		Free(cov);
		Pronvek_free_marginal_hidden_store(mh);
	}
};

// The correction of *logdens over the flagged nodes. A step that fails leaves
// *logdens as it is and says so.
static void laplace_correction(double *logdens, double *x, double *b, double *c, double *mean, double *d,
			       Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph,
			       Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr,
			       Pronvek_ai_param_tp *ai_par, Pronvek_ai_store_tp *ai_store)
{
	int n = graph->n, compute_n = 0, j = 0;
	for (int i = 0; i < n; i++) {
		compute_n += ai_par->correct[i];
		j += (ai_par->correct[i] != 0);
	}
	Pronvek_ASSUME(compute_n > 0);
	Pronvek_ASSUME(j == compute_n);
	int N = compute_n, verbose = ai_par->correct_verbose;

	// The covariance of the flagged nodes comes from the supernodal factor only.
	if (ai_store->problem->sub_sm_fact.smtp != Pronvek_SMTP_TAUCS) {
		Pronvek_notice(stderr, "\tCorrect: the Laplace correction needs the supernodal solver; no correction\n");
		return;
	}

	correction_work w;
	w.idx.reserve(N);
	for (int i = 0; i < n; i++) {
		if (ai_par->correct[i]) {
			w.idx.push_back(i);
		}
	}
	w.mh = Calloc(1, Pronvek_marginal_hidden_store_tp);
	w.mh->n = n;
	w.mh->subgraphs = Calloc(n, Pronvek_graph_tp *);
	Pronvek_ai_param_tp local = *ai_par;
	local.strategy = (int) ai_par->correct_strategy;

	const char *failed = NULL;
	if (Pronvek_ai_add_Qinv_to_ai_store(ai_store) != Pronvek_SUCCESS) {
		failed = "the partial inverse";
	}
	if (!failed && verbose) {
		printf("\tCorrect: Compute marginals for %d nodes\n", N);
	}
	w.dens.assign(N, NULL);
	for (int k = 0; k < N && !failed; k++) {
		if (Pronvek_ai_marginal_hidden(&w.dens[k], NULL, w.idx[k], x, b, c, mean, d, loglFunc, loglFunc_arg,
					       fixed_value, graph, Qfunc, Qfunc_arg, constr, &local, ai_store,
					       w.mh) != Pronvek_SUCCESS ||
		    !w.dens[k]) {
			failed = "a marginal";
		}
	}

	if (!failed) {
		int T = Pronvek_MAX_THREADS();
		w.weight.assign(N, 1.0f);
		w.tinfo.assign((size_t) N * T * T, Pronvek_lc_tinfo_tp{ -1, -1, -1, -1 });
		w.lc.resize(N);
		std::vector<Pronvek_lc_tp *> Alin(N);
		for (int k = 0; k < N; k++) {
			w.lc[k].n = 1;
			w.lc[k].idx = &w.idx[k];
			w.lc[k].weight = &w.weight[k];
			w.lc[k].tinfo = &w.tinfo[(size_t) k * T * T];
			Alin[k] = &w.lc[k];
		}
		if (verbose) {
			printf("\tCorrect: Compute the covariance for the %d nodes\n", N);
		}
		std::vector<double> zero(n, 0.0);
		w.nlin = N;
		if (Pronvek_ai_compute_lincomb(&w.lin_dens, &w.cov, N, Alin.data(), ai_store, zero.data()) !=
			    Pronvek_SUCCESS ||
		    !w.cov) {
			failed = "the covariance of the nodes";
		}
	}

	std::vector<double> delta(N);
	if (!failed) {
		for (int k = 0; k < N; k++) {
			delta[k] = w.dens[k]->std_mean - w.dens[k]->user_mean;
		}
		if (verbose) {
			printf("\t\tCovariance matrix:");
			for (int r = 0; r < N; r++) {
				printf("\t\t");
				for (int s = 0; s < N; s++) {
					printf("%10.5f ", w.cov[r + (size_t) s * N]);
				}
				printf("\n");
			}
			printf("\t\tDifference in the mean:");
			for (int k = 0; k < N; k++) {
				printf("\t\t%10.5f\n", delta[k]);
			}
		}
		if (Pronvek_comp_posdef_inverse(w.cov, N) != Pronvek_SUCCESS) {
			failed = "the inverse of the covariance";
		}
	}
	if (failed) {
		Pronvek_notice(stderr, "\tCorrect: %s failed; no correction\n", failed);
		return;
	}

	double raw = 0.0;
	for (int r = 0; r < N; r++) {
		for (int s = 0; s < N; s++) {
			raw += delta[r] * delta[s] * w.cov[r + (size_t) s * N];
		}
	}
	double F = N * ai_par->correct_factor;
	double add = (F > 0.0 ? F / 2.0 * (2.0 / (1.0 + exp(-2.0 * raw / F)) - 1.0) : 0.0);
	*logdens += add;
	if (verbose) {
		printf("\t\tCorrect: correction: raw = %.6f adjusted = %.6f\n", raw / 2.0, add);
	}
}

int Pronvek_ai_store_approximate(Pronvek_problem_tp **problem, Pronvek_ai_store_tp *ai_store, double *x, double *b,
				 double *c, double *mean, double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg,
				 char *fixed_value, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				 Pronvek_constr_tp *constr, Pronvek_ai_param_tp *ai_par,
				 Pronvek_optimize_param_tp *optpar, Pronvek_blockupdate_param_tp *bpar)
{
	int n = graph->n;
	*problem = NULL;
	// The three arrays are rewritten in full by every set-up of the
	// approximation: those of the previous evaluation are reused.
	if (!ai_store->loglik_const) {
		ai_store->loglik_const = Calloc(n, double);
	}
	if (!ai_store->approx_b) {
		ai_store->approx_b = Calloc(n, double);
	}
	if (!ai_store->approx_c) {
		ai_store->approx_c = Calloc(n, double);
	}

	// The search may write to its start vector in its retry; it works on a copy.
	const double *start = (ai_store->mode ? ai_store->mode : x);
	std::vector<double> x0;
	if (start) {
		x0.assign(start, start + n);
	} else {
		x0.assign(n, 0.0);
	}
	int rc = Pronvek_init_GMRF_approximation_store__intern(problem, x0.data(), b, c, mean, d, ai_par->cmin, loglFunc,
							      loglFunc_arg, fixed_value, graph, Qfunc, Qfunc_arg, constr,
							      optpar, bpar, ai_store->store, ai_store->loglik_const,
							      ai_store->approx_b, ai_store->approx_c,
							      ai_par->gaussian_data, 0);
	if (rc != Pronvek_SUCCESS) {
		*problem = NULL;
		Pronvek_ERROR(rc);
	} else if (!*problem) {
		rc = Pronvek_ERR_NR;
		Pronvek_ERROR_MSG(rc, "Condition `problem' is not TRUE");
	}
	return rc;
}

int Pronvek_ai_marginal_hyperparam(double *logdens, double *x, double *b, double *c, double *mean, double *d,
				   Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value,
				   Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				   Pronvek_constr_tp *constr, Pronvek_ai_param_tp *ai_par, Pronvek_ai_store_tp *ai_store)
{
	Pronvek_ASSERT_RETURN(ai_store, Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(logdens && graph, Pronvek_ERR_ARG);

	Pronvek_ENTER_ROUTINE;
	int n = graph->n, rc = Pronvek_SUCCESS;
	Pronvek_ai_param_tp *par_made = NULL;
	if (!ai_par) {
		Pronvek_default_ai_param(&par_made);
		ai_par = par_made;
	}
	Pronvek_optimize_param_tp *optpar = NULL;
	Pronvek_blockupdate_param_tp *bpar = NULL;
	Pronvek_default_optimize_param(&optpar);
	Pronvek_default_blockupdate_param(&bpar);
	optpar->step_len = ai_par->step_len;
	optpar->stencil = ai_par->stencil;
	optpar->fp = ai_par->optpar_fp;
	optpar->nr_abserr = ai_par->abserr_func;
	optpar->cg_abserr = ai_par->abserr_func;
	optpar->nr_step_factor = step_factor(ai_par->optpar_nr_step_factor);
	bpar->step_len = ai_par->step_len;
	bpar->fp = ai_par->optpar_fp;
	bpar->skip_optimize = 0;

	if (!ai_store->store) {
		ai_store->store = Calloc(1, Pronvek_store_tp);
	}
	Pronvek_ai_store_free_correction(ai_store);
	// The previous approximation is not read by the new one's set-up: released
	// first, so that a thread never holds both (an absent problem is rebuilt
	// by whoever needs it).
	Pronvek_free_problem(ai_store->problem);
	ai_store->problem = NULL;
	Pronvek_problem_tp *problem = NULL;
	rc = Pronvek_ai_store_approximate(&problem, ai_store, x, b, c, mean, d, loglFunc, loglFunc_arg, fixed_value, graph,
					  Qfunc, Qfunc_arg, constr, ai_par, optpar, bpar);

	if (rc == Pronvek_SUCCESS) {
		if (!ai_store->mode) {
			ai_store->mode = Calloc(n, double);
		}
		memcpy(ai_store->mode, problem->mean_constr, (size_t) n * sizeof(double));
		ai_store->problem = problem;

		if (mean) {
			double lp = 0.0;
			memcpy(problem->sample, ai_store->mode, (size_t) n * sizeof(double));
			rc = Pronvek_evaluate(problem);
			if (rc == Pronvek_SUCCESS) {
				rc = Pronvek_ai_log_posterior(&lp, ai_store->mode, b, c, mean, d, loglFunc, loglFunc_arg,
							      fixed_value, graph, Qfunc, Qfunc_arg, constr);
			}
			if (rc == Pronvek_SUCCESS) {
				*logdens = lp - problem->sub_logdens;
			}
		} else {
			memset(problem->sample, 0, (size_t) n * sizeof(double));
			Pronvek_evaluate(problem);
			double sum = 0.0;
			for (int i = 0; i < n; i++) {
				sum += ai_store->loglik_const[i];
			}
			*logdens = sum - problem->sub_logdens;
		}
	}

	if (rc == Pronvek_SUCCESS && ai_par->correct) {
		laplace_correction(logdens, x, b, c, mean, d, loglFunc, loglFunc_arg, fixed_value, graph, Qfunc, Qfunc_arg,
				   constr, ai_par, ai_store);
	}

	Free(optpar);
	Free(bpar);
	Free(par_made);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}
