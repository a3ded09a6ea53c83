// Running the approximation engine on a built model: the thread strategy, the
// combined latent model, the engine's per-node inputs and starting values, the
// engine call and the shift of the predictor's results by the offsets.
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "approx-inference.h"
#include "error-handler.h"
#include "hgmrfm.h"
#include "openmp.h"
#include "problem-setup.h"
#include "reorder-trial.h"
#include "sparse-interface.h"
#include "utils.h"
#include "zarn-data.h"
#include "zarn-extra.h"
#include "zarn-run.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int zarn_strategy_of_size(int size)
{
	if (size <= 499) {
		return Pronvek_OPENMP_STRATEGY_SMALL;
	}
	if (size <= 1999) {
		return Pronvek_OPENMP_STRATEGY_MEDIUM;
	}
	if (size <= 49999) {
		return Pronvek_OPENMP_STRATEGY_LARGE;
	}
	return Pronvek_OPENMP_STRATEGY_HUGE;
}

double zarn_compute_initial_value(int idx, Pronvek_logl_tp *loglfunc, double *x_vec, void *arg)
{
	Pronvek_thread_id = 0;
	int code = loglfunc(NULL, NULL, 0, 0, NULL, NULL);
	int own_derivatives = (code == PRONVEK_LOGL_DERIVATIVES || code == PRONVEK_LOGL_CDF_APPROX);
	double step = 1e-4;
	int stencil = 7;
	double x = 0.0;

	for (int k = 0; k <= 100; k++) {
		double f0 = 0.0, f1 = 0.0, f2 = 0.0;
		if (own_derivatives) {
			double xx[3] = { x, x, x };
			double ll[3] = { 0.0, 0.0, 0.0 };
			loglfunc(ll, xx, 3, idx, x_vec, arg);
			f0 = ll[0];
			f1 = ll[1];
			f2 = ll[2];
		} else {
			Pronvek_2order_taylor(&f0, &f1, &f2, 1.0, x, idx, x_vec, loglfunc, arg, &step, &stencil);
		}
		double g = f1 - 10.0 * x;
		// The likelihood's curvature never counts as positive; NaN stays NaN.
		double hh = (f2 > 0.0 ? 0.0 : f2) - 10.0;
		double damp = fmin(0.1 * (k + 1), 1.0);
		x -= damp * g / hh;
		if (fabs(g / hh) < 1e-4) {
			return x;
		}
	}
	return 0.0;
}

// The diagonal term: each component's DIAGONAL on its nodes, then the expert
// diagonal on every node after the predictor, then a tiny ridge on every node
// that a hard constraint holds. An intrinsic component that neither data nor
// a proper prior reaches leaves the precision singular along a direction only
// its constraint removes; factorised as it stands, that direction gets the
// inverse of a rounding-error pivot (about 1e15), and the constraint
// correction of the variances and means then cancels every digit. The ridge
// bounds that inverse near 1/eps^(1/2), so the correction keeps about eight
// digits, while on the constrained set it changes the density only by
// exp(-eps^(1/2) |x|^2 / 2), far below what the summaries show.
static double *make_c(zarn_tp *mb, int N, const Pronvek_constr_tp *constr)
{
	double *c = Calloc(N, double);
	int offset = mb->predictor_n + mb->predictor_m;
	for (int j = 0; j < mb->nf; j++) {
		for (int r = 0; r < mb->f_nrep[j]; r++) {
			for (int i = 0; i < mb->f_n[j]; i++) {
				c[offset + r * mb->f_N[j] + i] = mb->f_diag[j];
			}
		}
		offset += mb->f_Ntotal[j];
	}
	if (mb->expert_diagonal != 0.0) {
		for (int i = mb->predictor_n + mb->predictor_m; i < N; i++) {
			c[i] += mb->expert_diagonal;
		}
	}
	if (constr && constr->nc > 0 && !constr->errcov_diagonal && !constr->errcov_general) {
		double ridge = Pronvek_eps(0.5);
		for (int i = 0; i < N; i++) {
			int held = 0;
			for (int r = 0; r < constr->nc && !held; r++) {
				held = (constr->a_matrix[r + (size_t) i * constr->nc] != 0.0);
			}
			if (held) {
				c[i] += ridge;
			}
		}
	}
	return c;
}

// Compute flags, linear term and mean-function records, block by block.
static void make_compute_b_bfunc(zarn_tp *mb, int N, char *compute, double *b, Pronvek_bfunc_tp **bfunc)
{
	int manual = mb->cpo_manual;
	int offset = 0;
	for (int i = 0; i < mb->predictor_n + mb->predictor_m; i++) {
		compute[offset++] = (char) (manual ? 0 : mb->predictor_compute);
	}
	if (manual) {
		for (int k = 0; k < mb->cpo_idx_n; k++) {
			compute[mb->cpo_idx[k]] = 1;
			mb->d[mb->cpo_idx[k]] = 0.0;
		}
		mb->ai_par->cpo_manual = 1;
		mb->output->hyperparameters = 0;
	}
	for (int j = 0; j < mb->nf; j++) {
		for (int i = 0; i < mb->f_Ntotal[j]; i++, offset++) {
			compute[offset] = (char) (manual ? 0 : mb->f_compute[j]);
			if (mb->f_bfunc2 && mb->f_bfunc2[j]) {
				bfunc[offset] = Calloc(1, Pronvek_bfunc_tp);
				bfunc[offset]->idx = i;
				bfunc[offset]->mean_def = mb->f_bfunc2[j];
			}
		}
	}
	for (int k = 0; k < mb->nlinear; k++, offset++) {
		compute[offset] = (char) (manual ? 0 : mb->linear_compute[k]);
		b[offset] = mb->linear_precision[k] * mb->linear_mean[k];
	}
	if (!mb->lc_derived_only) {
		for (int k = 0; k < mb->nlc; k++, offset++) {
			compute[offset] = (char) (manual ? 0 : 1);
		}
	}
	if (offset != N) {
		zarn_error_general_fmt("the latent blocks hold %d nodes but the combined model has %d. Stop.", offset, N);
	}
}

// The correction flags from the placeholder: components with CORRECT > 0, or
// left negative with one node, and every fixed effect.
static void make_correct(zarn_tp *mb, int N)
{
	if (!mb->ai_par->correct) {
		return;
	}
	char *flags = Calloc(N, char);
	int any = 0;
	int offset = mb->predictor_n + mb->predictor_m;
	for (int j = 0; j < mb->nf; j++) {
		int on = ((mb->f_correct[j] < 0 && mb->f_Ntotal[j] == 1) || mb->f_correct[j] > 0);
		for (int i = 0; on && i < mb->f_Ntotal[j]; i++) {
			flags[offset + i] = 1;
			any = 1;
		}
		offset += mb->f_Ntotal[j];
	}
	for (int k = 0; k < mb->nlinear; k++) {
		flags[offset + k] = 1;
		any = 1;
	}
	Free(mb->ai_par->correct);
	if (any) {
		mb->ai_par->correct = flags;
	} else {
		Free(flags);
	}
}

static const char *strategy_name(int s)
{
	static const char *names[] = { "SMALL", "MEDIUM", "LARGE", "HUGE" };
	return (s >= 1 && s <= 4 ? names[s - 1] : "DEFAULT");
}

// Moves a density by off on the user scale: a copy whose standardisation
// centre and user-scale mean and mode are shifted; the old one is released.
// The copy is held (Pronvek_DENSITY_HELD) when the old one has no tables.
static void shift_density(Pronvek_density_tp **density, double off)
{
	Pronvek_density_tp *shifted = NULL;
	double one = 1.0;
	Pronvek_density_combine_tables(&shifted, NULL, 1, density, &one,
				       ((*density)->P ? 1 : Pronvek_DENSITY_HELD));
	shifted->flags = (*density)->flags;
	shifted->std_mean += off;
	shifted->user_mean += off;
	shifted->user_mode += off;
	Pronvek_free_density(*density);
	*density = shifted;
}

int zarn_ZARN(zarn_tp *mb)
{
	int verbose = mb->verbose;
	if (verbose) {
		printf("%s...\n", "zarn_ZARN");
	}

	// Thread strategy
	if (mb->strategy == Pronvek_OPENMP_STRATEGY_DEFAULT) {
		int size = mb->predictor_m + mb->predictor_n + mb->nlinear;
		for (int j = 0; j < mb->nf; j++) {
			size += mb->f_graph[j]->n;
		}
		mb->strategy = zarn_strategy_of_size(size);
		if (verbose) {
			printf("\tStrategy = [DEFAULT]\n");
			printf("\tSize is [%1d] and strategy [%s] is chosen\n", size, strategy_name(mb->strategy));
		}
	}
	if (Pronvek_openmp) {
		Pronvek_openmp->strategy = mb->strategy;
	}

	// Combined latent model
	char *sumzero = (mb->nf > 0 ? Calloc(mb->nf, char) : NULL);
	for (int j = 0; j < mb->nf; j++) {
		sumzero[j] = (char) (mb->f_sumzero ? mb->f_sumzero[j] : 0);
	}
	int nlc_nodes = (mb->lc_derived_only ? 0 : mb->nlc);
	int rc = Pronvek_init_hgmrfm(&mb->hgmrfm, mb->predictor_n, mb->predictor_m, mb->predictor_cross_sumzero, NULL,
				     mb->predictor_log_prec, mb->predictor_Aext_precision, mb->predictor_Aext_fnm, mb->nf,
				     mb->f_c, mb->f_weights, mb->f_graph, mb->f_Qfunc, mb->f_Qfunc_arg, sumzero,
				     mb->f_constr, mb->ff_Qfunc, mb->ff_Qfunc_arg, mb->nlinear, mb->linear_covariate,
				     mb->linear_precision, nlc_nodes, mb->lc_lc, mb->lc_prec, mb->ai_par);
	Free(sumzero);
	if (rc != Pronvek_SUCCESS || !mb->hgmrfm) {
		zarn_error_general("the combined latent model cannot be made. Stop.");
	}
	Pronvek_hgmrfm_tp *h = mb->hgmrfm;
	int N = h->Qfunc_arg->N;
	if (verbose) {
		printf("\tSize of graph=[%1d] constraints=[%1d]\n", N, (h->constr ? h->constr->nc : 0));
	}

	// The observation arrays cover the whole latent vector.
	int nd_old = mb->predictor_ndata;
	mb->d = Realloc(mb->d, N, double);
	mb->loglikelihood = Realloc(mb->loglikelihood, N, Pronvek_logl_tp *);
	mb->loglikelihood_arg = Realloc(mb->loglikelihood_arg, N, void *);
	for (int i = nd_old; i < N; i++) {
		mb->d[i] = 0.0;
		mb->loglikelihood[i] = NULL;
		mb->loglikelihood_arg[i] = NULL;
	}

	double *c = make_c(mb, N, h->constr);
	char *compute = Calloc(N, char);
	double *b = Calloc(N, double);
	Pronvek_bfunc_tp **bfunc = Calloc(N, Pronvek_bfunc_tp *);
	make_compute_b_bfunc(mb, N, compute, b, bfunc);
	make_correct(mb, N);

	if (G.reorder < 0) {
		uint64_t nnz = 0;
		int use_global_nodes = 0;
		Pronvek_optimize_reorder(h->graph, &nnz, &use_global_nodes, NULL);
		if (verbose) {
			printf("\tFound optimal reordering=[%s] nnz(L)=[%lu] and use_global_nodes(user)=[%s]\n",
			       Pronvek_reorder_name(Pronvek_reorder), (unsigned long) nnz, (use_global_nodes ? "yes" : "no"));
		}
	}
	if (verbose) {
		if (mb->ntheta > 0) {
			printf("\tList of hyperparameters: \n");
			for (int k = 0; k < mb->ntheta; k++) {
				printf("\t\ttheta[%1d] = [%s]\n", k, mb->theta_tag[k]);
			}
		} else {
			printf("\tNone hyperparameters\n");
		}
	}

	Pronvek_ai_store_tp *ai_store = Calloc(1, Pronvek_ai_store_tp);
	zarn_output_tp *out = mb->output;
	if (out->dic) {
		mb->dic = Calloc(1, Pronvek_ai_dic_tp);
	}

	// Starting values
	double *x = Calloc(N, double);
	if (mb->reuse_mode && mb->x_file) {
		if (mb->nx_file != N) {
			zarn_error_general_fmt("N = %1d but nx_file = %1d. Stop.", N, mb->nx_file);
		}
		memcpy(x, mb->x_file, N * sizeof(double));
		for (int i = 0; i < mb->predictor_ndata; i++) {
			x[i] -= mb->offset[i];
		}
	} else {
		int nd = mb->predictor_ndata;
#pragma omp parallel for schedule(static)
		for (int i = 0; i < nd; i++) {
			x[i] = (mb->d[i] != 0.0 ? zarn_compute_initial_value(i, mb->loglikelihood[i], x,
									      mb->loglikelihood_arg[i]) : 0.0);
		}
	}

	mb->misc_output = Calloc(1, Pronvek_ai_misc_output_tp);
	mb->misc_output->compute_corr_lin = (mb->lc_derived_correlation_matrix ? mb->nlc : 0);
	if (out->config) {
		mb->misc_output->configs = Calloc(Pronvek_MAX_THREADS(), Pronvek_config_set_tp *);
	}
	if (mb->fixed_mode) {
		mb->ntheta = 0;
		mb->data_ntheta_all = 0;
		mb->theta = NULL;
	}
	// Grid settings that the exploration cannot use end the run before any
	// work, without results.
	char *fault = (mb->ntheta > 0 ? Pronvek_ai_explore_param_fault(mb->ai_par) : NULL);
	if (fault) {
		zarn_error_general(fault);
	}

	// Inverse links of the data-scale predictor block
	int npred = mb->predictor_n + mb->predictor_m;
	mb->transform_funcs = Calloc(npred, zarn_transform_func_tp *);
	for (int i = 0; i < npred; i++) {
		if (!compute[i]) {
			continue;
		}
		zarn_transform_func_tp *t = mb->transform_funcs[i] = Calloc(1, zarn_transform_func_tp);
		if (i < mb->predictor_ndata && mb->predictor_invlinkfunc && mb->predictor_invlinkfunc[i]) {
			t->func = mb->predictor_invlinkfunc[i];
			t->arg = mb->predictor_invlinkfunc_arg[i];
			Pronvek_matrix_tp *cov = (mb->predictor_invlinkfunc_covariates ?
						  mb->predictor_invlinkfunc_covariates[i] : NULL);
			if (cov) {
				t->cov = Calloc(cov->ncol, double);
				Pronvek_matrix_get_row(t->cov, i, cov);
			}
		} else {
			t->func = link_identity;
		}
	}

	Pronvek_ai_marginal_likelihood_tp mlik;
	Pronvek_ai_neffp_tp neffp;
	memset(&mlik, 0, sizeof(mlik));
	memset(&neffp, 0, sizeof(neffp));

	Pronvek_ai_ZARN(&mb->density, (out->gdensity ? &mb->gdensity : NULL), NULL, NULL,
			(out->hyperparameters ? &mb->density_hyper : NULL),
			((out->cpo || mb->cpo_manual) ? &mb->cpo : NULL), (out->po ? &mb->po : NULL), mb->dic,
			(out->mlik ? &mlik : NULL), &neffp, compute, mb->theta, mb->ntheta, extra, (void *) mb, x, b,
			c, NULL, bfunc, mb->d, loglikelihood_zarn, (void *) mb, NULL, h->graph, h->Qfunc,
			(void *) h->Qfunc_arg, h->constr, mb->ai_par, ai_store, mb->nlc, mb->lc_lc, &mb->density_lin,
			mb->misc_output);
	mb->mlik[0] = mlik.mlik_integration;
	mb->mlik[1] = mlik.mlik_gaussian;
	mb->neffp[0] = neffp.expected;
	mb->neffp[1] = neffp.stdev;
	mb->neffp[2] = neffp.eqv_replicates;

	// Offsets: every predictor marginal moves by its offset, its shape kept;
	// a zero offset leaves the marginal as it is.
#pragma omp parallel for schedule(static)
	for (int i = 0; i < npred; i++) {
		double off = (mb->offset ? mb->offset[i] : 0.0);
		if (off == 0.0) {
			continue;
		}
		if (mb->density && mb->density[i]) {
			shift_density(&mb->density[i], off);
		}
		if (mb->gdensity && mb->gdensity[i]) {
			shift_density(&mb->gdensity[i], off);
		}
		x[i] += off;
	}

	Free(mb->x_file);
	mb->x_file = x;
	mb->nx_file = N;
	Pronvek_free_ai_store(ai_store);
	for (int i = 0; i < N; i++) {
		Free(bfunc[i]);
	}
	Free(bfunc);
	Free(b);
	Free(c);
	Free(compute);
	return 0;
}
