// The driver's parallel regions: the node work at the mode under the
// empirical-Bayes strategy (one shared approximation store, no copies), the
// mixing of each node's densities over the configurations, the node work of
// one configuration inside a team (tasks), and the points of
// one hyperparameter's marginal by adaptive cubature over the others. The
// parallel regions split their items statically into contiguous blocks over
// their team.
#include <float.h>
#include <math.h>
#include <stdio.h>

#include <omp.h>

#include <algorithm>
#include <vector>

#include <gsl/gsl_math.h>

#include "approx-inference.h"
#include "cubature.h"
#include "error-handler.h"
#include "openmp.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

void Pronvek_ai_region_block(int *first, int *count, int n, int T, int t)
{
	int q = n / T, r = n % T;
	if (t < r) {
		*first = t * (q + 1);
		*count = q + 1;
	} else {
		*first = t * q + r;
		*count = q;
	}
}

// Exactly zero (or NaN): the weight of a node without a likelihood term.
static int weight_is_zero(double w)
{
	return gsl_fcmp(w, 0.0, DBL_EPSILON) == 0;
}

// Keeps the first non-zero code of the workers.
static void keep_error(int *rc_all, int rc)
{
	if (rc != Pronvek_SUCCESS) {
#pragma omp critical
		{
			if (*rc_all == Pronvek_SUCCESS) {
				*rc_all = rc;
			}
		}
	}
}

// The work of node i (in slot s) at the mode; given: its fast-correction
// sums, or NULL. The CPO, deviance and ordinate terms read the fresh marginal,
// which is then held in the slot.
static int eb_node(Pronvek_ai_node_region_tp *r, int i, int s, const double *given)
{
	Pronvek_ai_param_tp *ai_par = r->ai_par;
	Pronvek_ai_config_nodes_tp *t = r->nodes;
	int k = r->k;
	int cpo_manual = (ai_par && ai_par->cpo_manual);
	double d_i = (r->d ? r->d[i] : 0.0);
	int has_data = !weight_is_zero(d_i);

	Pronvek_density_tp *density = NULL, *cpo_density = NULL;
	int want_cpo = (r->cpo && (has_data || cpo_manual));
	int rc = Pronvek_ai_marginal_hidden_given(&density, (want_cpo ? &cpo_density : NULL), i, r->x, r->b, r->c,
						  r->mean, r->d, r->loglFunc, r->loglFunc_arg, r->fixed_value, r->graph,
						  r->Qfunc, r->Qfunc_arg, r->constr, ai_par, r->ai_store, r->mh_store,
						  given);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_free_density(density);
		Pronvek_free_density(cpo_density);
		return rc;
	}
	if (r->tfunc && r->tfunc[i]) {
		Pronvek_free_density(t->dens_transform[s]);
		t->dens_transform[s] = NULL;
		rc = Pronvek_transform_density(&t->dens_transform[s], density);
	}
	if (r->neff) {
		r->neff[k] = r->ai_store->neff;
	}

	if (has_data || cpo_manual) {
		double *x_mode = r->ai_store->mode;
		double w = (cpo_manual ? 1.0 : d_i);
		// Without the CPO record there are no tables to write, whatever
		// cpo_manual says.
		if (want_cpo) {
			t->failure[s] = Pronvek_ai_cpopit_integrate(&t->cpo[s], &t->pit[s], i, cpo_density, r->loglFunc,
								   r->loglFunc_arg, w, x_mode);
			if (cpo_density && Pronvek_getbit(cpo_density->flags, 0)) {
				t->failure[s] = 1.0;
			}
		}
		if (r->dic) {
			t->deviance[s] = Pronvek_ai_dic_integrate(i, density, r->loglFunc, r->loglFunc_arg, x_mode, w);
		}
		if (r->po && has_data) {
			Pronvek_ai_po_integrate(&t->po[s], &t->po2[s], &t->po3[s], i, density, r->loglFunc, d_i,
						r->loglFunc_arg, x_mode);
		}
	}

	Pronvek_ai_node_dens_hold(Pronvek_ai_config_node_dens(t, s), &density);
	Pronvek_free_density(cpo_density);
	return rc;
}

// Nodes compute_idx[first .. first + count - 1] in order, their fast-correction
// sums formed together a group at a time where the store allows; the first
// error code.
static int node_block(Pronvek_ai_node_region_tp *r, int first, int count, Pronvek_units_kept_tp *kept)
{
	enum { GROUP = PRONVEK_UNITS_SOLVE_MAX };
	int rc_all = Pronvek_SUCCESS;
	for (int m0 = first; m0 < first + count; m0 += GROUP) {
		int nb = std::min((int) GROUP, first + count - m0), done = 0;
		double sums[2 * GROUP];
		if (nb > 1) {
			int rc = Pronvek_ai_fast_correction_sums(&done, sums, r->compute_idx + m0, nb, r->d, r->fixed_value,
								 r->ai_par, r->ai_store, kept);
			if (rc_all == Pronvek_SUCCESS) {
				rc_all = rc;
			}
		}
		for (int m = m0; m < m0 + nb; m++) {
			int rc = eb_node(r, r->compute_idx[m], r->slot0 + m, (done ? sums + 2 * (m - m0) : NULL));
			if (rc_all == Pronvek_SUCCESS) {
				rc_all = rc;
			}
		}
	}
	return rc_all;
}

// The region's result tables hold the slots of its nodes and the tables it
// writes.
static int check_tables(const Pronvek_ai_node_region_tp *r)
{
	Pronvek_ASSERT_RETURN(r && r->ai_store && r->nodes && r->nodes->dens, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(r->compute_n <= 0 || r->compute_idx, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(r->slot0 >= 0 && r->slot0 + r->compute_n <= r->nodes->n, Pronvek_ERR_PARAM);
	const Pronvek_ai_config_nodes_tp *t = r->nodes;
	Pronvek_ASSERT_RETURN(!r->cpo || (t->cpo && t->pit && t->failure), Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(!r->po || (t->po && t->po2 && t->po3), Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(!r->dic || t->deviance, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(!r->tfunc || t->dens_transform, Pronvek_ERR_PTR);
	return Pronvek_SUCCESS;
}

// The columns of the store's factor that the fast correction's solves store
// (Pronvek_units_kept), or NULL; made once for all nodes of a region.
static Pronvek_units_kept_tp *stored_columns(const Pronvek_ai_node_region_tp *r)
{
	Pronvek_units_kept_tp *kept = NULL;
	if (r->compute_n > 1 && r->ai_store && r->ai_store->problem) {
		Pronvek_units_kept(&kept, &r->ai_store->problem->sub_sm_fact);
	}
	return kept;
}

int Pronvek_ai_region_eb_nodes(Pronvek_ai_node_region_tp *r)
{
	int rc_tables = check_tables(r);
	if (rc_tables != Pronvek_SUCCESS) {
		return rc_tables;
	}

	int caller_id = Pronvek_thread_id;
	int rc_all = Pronvek_SUCCESS;
	Pronvek_units_kept_tp *kept = stored_columns(r);
#pragma omp parallel
	{
		int first, count;
		Pronvek_ai_region_block(&first, &count, r->compute_n, omp_get_num_threads(), omp_get_thread_num());
		// The hyperparameters of the mode stand in slot 0.
		Pronvek_thread_id = 0;
		keep_error(&rc_all, node_block(r, first, count, kept));
	}
	Pronvek_thread_id = caller_id;
	Pronvek_free_units_kept(kept);
	return rc_all;
}

int Pronvek_ai_config_nodes(Pronvek_ai_node_region_tp *r)
{
	int rc_tables = check_tables(r);
	if (rc_tables != Pronvek_SUCCESS) {
		return rc_tables;
	}

	int n = r->compute_n;
	Pronvek_units_kept_tp *kept = stored_columns(r);
	if (n <= 1 || !omp_in_parallel() || omp_get_num_threads() < 2) {
		int rc = node_block(r, 0, n, kept);
		Pronvek_free_units_kept(kept);
		return rc;
	}

	// Inside a team: the first node runs alone (it fills the store's
	// once-per-problem caches), the others go to tasks in blocks, which the
	// team's threads take while they wait, each under this thread's id.
	int rc_first = node_block(r, 0, 1, kept);
	const int block = 8;
	int nblocks = (n - 1 + block - 1) / block;
	std::vector<int> rcs(nblocks, Pronvek_SUCCESS);
	int caller_id = Pronvek_thread_id;
	for (int t = 0; t < nblocks; t++) {
#pragma omp task default(shared) firstprivate(t)
		{
			int own_id = Pronvek_thread_id;
			Pronvek_thread_id = caller_id;
			int first = 1 + t * block;
			rcs[t] = node_block(r, first, std::min(block, n - first), kept);
			Pronvek_thread_id = own_id;
		}
	}
#pragma omp taskwait
	Pronvek_free_units_kept(kept);
	int rc_all = rc_first;
	for (int t = 0; t < nblocks && rc_all == Pronvek_SUCCESS; t++) {
		rc_all = rcs[t];
	}
	return rc_all;
}

int Pronvek_ai_region_mix(Pronvek_density_tp **mixed, Pronvek_density_tp **gmixed,
			  Pronvek_density_tp **mixed_transform, void **tfunc, int *compute_idx, int compute_n,
			  double *weights, Pronvek_density_tp ***dens, Pronvek_density_tp ***dens_transform, int nconfig)
{
	Pronvek_ASSERT_RETURN(compute_n <= 0 || (compute_idx && weights && dens), Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(!(tfunc && mixed_transform) || dens_transform, Pronvek_ERR_PTR);

	// Nodes differ in cost (their densities' kinds and point counts), so they
	// are handed out in small chunks rather than one block per thread; each
	// node's mixture is the same whichever thread makes it. The mixtures, one
	// per node and kept until they are written, are made in the held form:
	// their tables and splines take many times the room of the rest and are
	// made again where they are read.
	int rc_all = Pronvek_SUCCESS;
#pragma omp parallel for schedule(dynamic, 8)
	for (int m = 0; m < compute_n; m++) {
		int i = compute_idx[m];
		if (mixed || gmixed) {
			keep_error(&rc_all, Pronvek_density_combine_tables((mixed ? &mixed[i] : NULL),
									   (gmixed ? &gmixed[i] : NULL), nconfig,
									   dens[m], weights, Pronvek_DENSITY_HELD));
		}
		if (tfunc && tfunc[i] && mixed_transform) {
			keep_error(&rc_all, Pronvek_density_combine(&mixed_transform[i], NULL, nconfig,
								    dens_transform[m], weights));
		}
	}
	return rc_all;
}

int Pronvek_ai_region_hyper_marginal(double *theta_mode, Pronvek_ai_param_tp *ai_par, double *izs, double *log_dens,
				     double *cub_lower, double *cub_upper, double scale, double *extra, int nextra,
				     double *lower, double *upper, Pronvek_ai_integrator_arg_tp **iargs, int j,
				     int nhyper, int ngrid, int maxfeval)
{
	Pronvek_ASSERT_RETURN(theta_mode && ai_par && izs && log_dens && lower && upper && iargs, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(ngrid >= 2 && nextra >= 0 && (nextra == 0 || extra), Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(nhyper >= 1 && j >= 0 && j < nhyper, Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(nhyper == 1 || (cub_lower && cub_upper), Pronvek_ERR_PTR);

	int npoints = ngrid + nextra;
	unsigned budget = (unsigned) (maxfeval > 0 ? maxfeval : 0);
	// With one hyperparameter the cubature has no coordinate and evaluates
	// the integrand once.
	double none = 0.0;
	const double *lo = (cub_lower ? cub_lower : &none), *hi = (cub_upper ? cub_upper : &none);
#pragma omp parallel
	{
		int tnum = omp_get_thread_num();
		int first, count;
		Pronvek_ai_region_block(&first, &count, npoints, omp_get_num_threads(), tnum);
		Pronvek_ai_integrator_arg_tp *iarg = iargs[tnum];
		for (int i = first; i < first + count; i++) {
			double theta_j;
			if (i < ngrid) {
				theta_j = lower[j] + (upper[j] - lower[j]) * i / (double) (ngrid - 1);
				izs[i] = (theta_j - theta_mode[j]) / scale;
			} else {
				izs[i] = extra[i - ngrid];
				theta_j = izs[i] * scale + theta_mode[j];
			}
			iarg->fixed_theta = theta_j;
			double val = 0.0, err = 0.0;
			int rc = adapt_integrate(Pronvek_ai_integrator_func, (void *) iarg, (unsigned) (nhyper - 1), lo, hi,
						 budget, ai_par->numint_abserr, ai_par->numint_relerr, &val, &err);
			log_dens[i] = log(GSL_MAX_DBL(val, DBL_MIN));
			if (rc != 0) {
#pragma omp critical
				{
					Pronvek_notice(stderr,
						       "\n\tPronvek_ai_marginal_for_one_hyperparamter: warning:\n"
						       "\t\tMaximum number of function evaluations is reached\n"
						       "\t\ti=%1d, point=%g, thread=%1d\n", i, izs[i], tnum);
				}
			}
		}
	}
	return Pronvek_SUCCESS;
}
