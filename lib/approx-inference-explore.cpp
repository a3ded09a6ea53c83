// The exploration of the hyperparameter space after the mode: empirical Bayes
// (the mode alone) and the central composite design along the eigen-directions
// of the Hessian, stretched by the standard-deviation corrections, with its
// fixed design weights (the grid is approx-inference-grid.cpp); and the pieces
// every strategy shares: the common body of one configuration, the growth of
// the per-configuration arrays and the workers' buffers and stores.
#include <float.h>
#include <math.h>
#include <string.h>

#include <omp.h>

#include <gsl/gsl_math.h>

#include "approx-inference-exploreP.h"
#include "design.h"
#include "domin-interface.h"
#include "error-handler.h"
#include "openmp.h"
#include "timer.h"

// Each point runs the same path: standardised z is turned into theta, Pronvek_ai_explore_objective
// refits the approximation there, and the node, user-function and linear-combination results go
// into slot k of the arrays in driver_tp. The mode phase and the corrections must have run before,
// since ai_store, theta_mode and the eigen-system are read from there. Worker 0 uses ai_store
// itself and the other workers use copies kept in thread_stores. Pronvek_ai_explore_phase picks
// the strategy and puts the mode back into the hyperparameter slots at the end.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Returns NULL when there is nothing to report, otherwise a message that the caller frees. The two
// limits are checked for the grid strategy only.
char *Pronvek_ai_explore_param_fault(Pronvek_ai_param_tp *ai_par)
{
	char *msg = NULL;
	if (!ai_par || ai_par->int_strategy != Pronvek_AI_INT_STRATEGY_GRID) {
		return NULL;
	}
	// Written as negated comparisons so that NaN, which fails every comparison, is reported too.
	if (!(ai_par->dz > 0.0 && isfinite(ai_par->dz))) {
		Pronvek_sprintf(&msg, "the grid step dz = %g is not positive and finite", ai_par->dz);
	} else if (!(ai_par->diff_log_dens >= 0.0)) {
		Pronvek_sprintf(&msg, "the grid limit diff_log_dens = %g is negative or not a number",
				ai_par->diff_log_dens);
	}
	return msg;
}

// ---------------------------------------------------------------------------
// Work arrays

template <typename T> static void grow(T *&a, int old, int n)
{
	// A NULL array is an optional one that this run does not keep, and it stays NULL. The new tail
	// is zeroed because later code takes a NULL entry to mean not made yet, as
	// Pronvek_ai_explore_nodes does, and because the teardown frees the entries it finds.
	if (a) {
		a = Realloc(a, n, T);
		memset((void *) (a + old), 0, (size_t) (n - old) * sizeof(T));
	}
}

// Makes room for at least count configurations. All per-configuration arrays grow together because
// config_alloc is the one size they share. Pointers into them, such as the neff of a region, do
// not survive a growth.
void Pronvek_ai_explore_grow_configs(driver_tp *w, int count)
{
	int old = GSL_MAX_INT(w->config_alloc, 1);
	if (count <= old) {
		w->config_alloc = old;
		return;
	}
	// At least doubles, so that adding one at a time stays cheap: from 9, a request for 10 gives
	// room for 18.
	int n = GSL_MAX_INT(count, 2 * old);
	grow(w->config_weights, old, n);
	grow(w->config_neff, old, n);
	grow(w->config_z, old, n);
	grow(w->config_userfunc, old, n);
	grow(w->config_lin_dens, old, n);
	grow(w->config_lin_cov, old, n);
	grow(w->config_thread, old, n);
	grow(w->config_nodes, old, n);
	w->config_alloc = n;
}

static void grow_explored(driver_tp *w, int count)
{
	int old = GSL_MAX_INT(w->explored_alloc, 1);
	if (count <= old) {
		w->explored_alloc = old;
		return;
	}
	int n = GSL_MAX_INT(count, 2 * old);
	// The size is computed in size_t, as n times nhyper could overflow an int. New rows are not
	// zeroed; a row counts only once explored_count covers it.
	w->explored_z = Realloc(w->explored_z, (size_t) n * w->nhyper, double);
	w->explored_log_rel_dens = Realloc(w->explored_log_rel_dens, n, double);
	w->explored_alloc = n;
}

// Appends a copy of z. The index is read, used and then advanced without a lock, so callers must
// not run this concurrently.
void Pronvek_ai_explore_add_point(driver_tp *w, const double *z, double log_rel_dens)
{
	int k = w->explored_count;
	grow_explored(w, k + 1);
	memcpy(w->explored_z + (size_t) k * w->nhyper, z, (size_t) w->nhyper * sizeof(double));
	w->explored_log_rel_dens[k] = log_rel_dens;
	w->explored_count++;
}

void Pronvek_ai_explore_print_z(FILE *fp, const double *z, int nhyper)
{
	for (int j = 0; j < nhyper; j++) {
		fprintf(fp, " %5.2f", z[j]);
	}
}

// ---------------------------------------------------------------------------
// Workers

// Whether the calling thread is a worker other than worker 0 of the workers'
// region, and so works on a copy of its own.
static int own_copy(driver_tp *w)
{
	// The thread number is that of the innermost team, so the functions relying on this must be
	// called at the workers' own level, not from a region nested inside a worker.
	return w->run_with_omp && omp_get_level() > 0 && omp_get_thread_num() > 0;
}

// The copy is made on first use. Each worker touches only its own entry of thread_stores, so no
// lock is needed.
Pronvek_ai_store_tp *Pronvek_ai_explore_store(driver_tp *w)
{
	if (own_copy(w)) {
		int t = omp_get_thread_num();
		if (!w->thread_stores[t]) {
			w->thread_stores[t] = Pronvek_duplicate_ai_store(w->ai_store, 0, 1);
		}
		return w->thread_stores[t];
	}
	return w->ai_store;
}

// Every thread of the team must call this, because of the barrier. The copies are taken from
// ai_store, which worker 0 goes on to change, so all of them have to be finished before any
// evaluation begins.
void Pronvek_ai_explore_stores_ready(driver_tp *w)
{
	if (own_copy(w)) {
		Pronvek_ai_explore_store(w);
	}
#pragma omp barrier
}

void Pronvek_ai_explore_release_store(driver_tp *w)
{
	if (own_copy(w)) {
		int t = omp_get_thread_num();
		Pronvek_free_ai_store(w->thread_stores[t]);
		// Cleared because release_thread_stores later walks over all entries and would free this
		// one again.
		w->thread_stores[t] = NULL;
	}
}

// Evaluates the log posterior density at theta, leaving the approximation in S. The objective is
// its negative, hence the change of sign. The caller frees tab and bnew, also after a failure,
// which is why both start as NULL.
int Pronvek_ai_explore_objective(driver_tp *w, double *theta, Pronvek_ai_store_tp *S, double *ld,
				 Pronvek_tabulate_Qfunc_tp **tab, double **bnew)
{
	double f = 0.0;
	int ierr = 0, rc;
	*tab = NULL;
	*bnew = NULL;
	if (S == w->ai_store && !omp_in_parallel()) {
		rc = Pronvek_domin_f(theta, &f, &ierr, tab, bnew);
	} else {
		rc = Pronvek_domin_f_intern(theta, &f, &ierr, S, tab, bnew);
	}
	*ld = -f;
	// A failing return code takes precedence; a set ierr alone is reported as Pronvek_ERR_NR.
	return (rc != Pronvek_SUCCESS ? rc : (ierr ? Pronvek_ERR_NR : Pronvek_SUCCESS));
}

static Pronvek_ai_config_nodes_tp *new_nodes(driver_tp *w)
{
	return Pronvek_ai_config_nodes_new(w->compute_n, w->nodes_transform, w->nodes_cpo, w->nodes_po, w->nodes_dic);
}

Pronvek_ai_config_nodes_tp *Pronvek_ai_explore_nodes(driver_tp *w, int k)
{
	if (!w->config_nodes[k]) {
		w->config_nodes[k] = new_nodes(w);
	}
	return w->config_nodes[k];
}

Pronvek_ai_config_buffer_tp *Pronvek_ai_explore_buffer(driver_tp *w)
{
	(void) w;
	return Calloc(1, Pronvek_ai_config_buffer_tp);
}

void Pronvek_ai_explore_buffer_free(driver_tp *w, Pronvek_ai_config_buffer_tp *b)
{
	(void) w;
	if (b) {
		Pronvek_ai_config_nodes_free(b->nodes);
		Free(b);
	}
}

// Hands the buffer's results over to slot k, which owns them from then on. The buffer's fields are
// reset so that it can serve another configuration and its release does not free what was moved.
void Pronvek_ai_explore_buffer_move(driver_tp *w, Pronvek_ai_config_buffer_tp *b, int k)
{
	Pronvek_ai_config_nodes_free(w->config_nodes[k]);
	w->config_nodes[k] = b->nodes;
	b->nodes = NULL;
	w->config_neff[k] = b->neff;
	if (w->config_lin_dens) {
		w->config_lin_dens[k] = b->lin_dens;
	}
	if (w->config_lin_cov) {
		w->config_lin_cov[k] = b->lin_cov;
	}
	if (w->config_userfunc) {
		w->config_userfunc[k] = b->userfunc;
	} else {
		Free(b->userfunc);
	}
	b->neff = 0.0;
	b->lin_dens = NULL;
	b->lin_cov = NULL;
	b->userfunc = NULL;
}

void Pronvek_ai_explore_region(Pronvek_ai_node_region_tp *r, const Pronvek_ai_node_region_tp *r0, driver_tp *w,
			       Pronvek_ai_config_buffer_tp *b, int k)
{
	*r = *r0;
	// k and neff belong together: a buffer holds a single value, addressed with index 0, while
	// without one the whole config_neff array is addressed with k. The caller still has to set
	// ai_store, b and the Qfunc pair for the point.
	r->k = (b ? 0 : k);
	r->slot0 = 0;
	if (b) {
		if (!b->nodes) {
			b->nodes = new_nodes(w);
		}
		r->nodes = b->nodes;
	} else {
		r->nodes = Pronvek_ai_explore_nodes(w, k);
	}
	r->neff = (b ? &b->neff : w->config_neff);
}

// Starts from the constrained mean of the Gaussian approximation and replaces it by the marginal's
// mean where a node has a density. With n = 4 and compute_idx = {1, 3}, entries 1 and 3 come from
// densities, while 0 and 2 keep the Gaussian mean and a NaN skewness. The arrays are handed out
// even on failure, so the caller always frees them.
int Pronvek_ai_explore_improved_mean(double **mean, double **skewness, driver_tp *w,
				     const Pronvek_ai_config_nodes_tp *t, Pronvek_ai_store_tp *S)
{
	double *m = Calloc(w->n, double);
	double *sk = (skewness ? Calloc(w->n, double) : NULL);
	for (int i = 0; i < w->n; i++) {
		m[i] = (S->problem ? S->problem->mean_constr[i] : NAN);
		if (sk) {
			sk[i] = NAN;
		}
	}
	int rc = Pronvek_SUCCESS;
	for (int s = 0; t && s < w->compute_n && s < t->n && rc == Pronvek_SUCCESS; s++) {
		Pronvek_density_tp *dd = NULL;
		int made = 0;
		rc = Pronvek_ai_node_dens_open(&dd, &made, Pronvek_ai_config_node_dens(t, s));
		if (dd) {
			int i = w->compute_idx[s];
			m[i] = dd->user_mean;
			if (sk) {
				sk[i] = dd->skewness;
			}
		}
		// Set when the density was built for this call, which then has to free it; otherwise it
		// belongs to the node table.
		if (made) {
			Pronvek_free_density(dd);
		}
	}
	*mean = m;
	if (skewness) {
		*skewness = sk;
	}
	return rc;
}

// The order matters: the node work needs the inverse from Pronvek_ai_add_Qinv_to_ai_store, and the
// linear combinations and the stored configuration need the means that the node work produces. The
// first failure skips all later steps.
int Pronvek_ai_explore_config_body(driver_tp *w, Pronvek_ai_node_region_tp *r, int nodes_parallel, double *theta,
				   double lp1, double lp2, Pronvek_density_tp ***lin_dens, double **lin_cov,
				   double **userfunc)
{
	Pronvek_ai_store_tp *S = r->ai_store;
	int rc = Pronvek_SUCCESS;

	if (w->need_qinv) {
		rc = Pronvek_ai_add_Qinv_to_ai_store(S);
	}
	// The store now describes another theta, so a value cached for the previous one must not be
	// reused.
	S->neff = PRONVEK_AI_NEFF_UNKNOWN;

	if (rc == Pronvek_SUCCESS && r->compute_n > 0) {
		if (nodes_parallel) {
			// The first node runs alone: it fills the store's once-per-
			// problem caches before the other nodes share the store.
			Pronvek_ai_node_region_tp one = *r;
			one.compute_n = 1;
			rc = Pronvek_ai_region_eb_nodes(&one);
			if (rc == Pronvek_SUCCESS && r->compute_n > 1) {
				// With compute_n = 5 the first call fills slot 0 and this one handles the
				// remaining 4 nodes in slots 1 to 4.
				one.compute_idx = r->compute_idx + 1;
				one.compute_n = r->compute_n - 1;
				one.slot0 = r->slot0 + 1;
				rc = Pronvek_ai_region_eb_nodes(&one);
			}
		} else {
			rc = Pronvek_ai_config_nodes(r);
		}
	}

	if (rc == Pronvek_SUCCESS && userfunc && Pronvek_ai_ZARN_userfunc0 && Pronvek_ai_ZARN_userfunc0_dim > 0 &&
	    S->problem) {
		*userfunc = Pronvek_ai_ZARN_userfunc0(S->problem, theta, w->nhyper);
	}
	if (rc == Pronvek_SUCCESS && w->nlin > 0 && lin_dens && S->problem) {
		double *m = NULL;
		rc = Pronvek_ai_explore_improved_mean(&m, NULL, w, r->nodes, S);
		if (rc == Pronvek_SUCCESS) {
			rc = Pronvek_ai_compute_lincomb(lin_dens, lin_cov, w->nlin, w->Alin, S, m);
		}
		Free(m);
	}
	if (rc == Pronvek_SUCCESS && w->misc_output && w->misc_output->configs && S->problem) {
		double *sk = NULL, *m = NULL;
		rc = Pronvek_ai_explore_improved_mean(&m, &sk, w, r->nodes, S);
		if (rc == Pronvek_SUCCESS) {
			rc = Pronvek_ai_store_config(w->misc_output, w->nhyper, theta, m, sk, S->problem, lp1, lp2);
		}
		Free(m);
		Free(sk);
	}
	return rc;
}

// ---------------------------------------------------------------------------
// Empirical Bayes

static int empirical_bayes(driver_tp *w, const Pronvek_ai_node_region_tp *r0)
{
	Pronvek_ai_node_region_tp r;
	// No new evaluation is needed: ai_store already holds the approximation at the mode, so the
	// caller's own b and Qfunc are used.
	Pronvek_ai_explore_region(&r, r0, w, NULL, 0);
	r.ai_store = w->ai_store;
	r.b = w->b;
	r.Qfunc = w->Qfunc;
	r.Qfunc_arg = w->Qfunc_arg;

	int rc = Pronvek_ai_explore_config_body(w, &r, w->run_with_omp, w->theta_mode, 0.0, 0.0,
						(w->config_lin_dens ? &w->config_lin_dens[0] : NULL),
						(w->config_lin_cov ? &w->config_lin_cov[0] : NULL),
						(w->config_userfunc ? &w->config_userfunc[0] : NULL));
	w->config_z[0] = Calloc(w->nhyper, double);
	// Weights are on the log scale, so 0.0 is a relative weight of 1 for the only configuration.
	w->config_weights[0] = 0.0;
	w->config_count = 1;
	w->explored_count = 0;
	return rc;
}

// ---------------------------------------------------------------------------
// Central composite design

typedef struct {
	Pronvek_design_tp *design;
	double ff;			       // radius of the design in z
	double w;			       // weight of every point but the centre
	double w0;			       // weight of the centre
	int line;			       // running number of the log lines
} ccd_tp;

// Design point k: evaluation, bookkeeping at index k and its log line.
//   share : 0 outside the workers' region, else the threads of this worker's
//           node work (1: the team's, through its tasks)
static int ccd_point(driver_tp *w, const Pronvek_ai_node_region_tp *r0, ccd_tp *c, int k, int share)
{
	int parallel = (share > 0);
	int m = w->nhyper;
	FILE *fp = w->ai_par->fp_log;
	double *z = Calloc(m, double);
	double *theta = Calloc(m, double);

	int centre = 1;
	for (int i = 0; i < m; i++) {
		double p = c->design->experiment[k][i];
		double s = (p > 0.0 ? w->stdev_corr_pos[i] : w->stdev_corr_neg[i]);
		// The sign of the design coordinate selects the correction. With m = 2, f0 = 1.1 and p =
		// 1, ff is 1.556, and a positive correction of 0.9 gives z = 1.40.
		z[i] = p * c->ff * s;
		centre = centre && (gsl_fcmp(z[i], 0.0, DBL_EPSILON) == 0);
	}
	Pronvek_ai_z2theta(theta, m, w->theta_mode, z, w->sqrt_eigen_values, w->eigen_vectors);

	Pronvek_ai_store_tp *S = Pronvek_ai_explore_store(w);
	Pronvek_tabulate_Qfunc_tp *tab = NULL;
	double *bnew = NULL;
	double ld_orig = 0.0;
	int rc = Pronvek_ai_explore_objective(w, theta, S, &ld_orig, &tab, &bnew);
	// From here ld carries the design weight and goes into the configuration's weight, while
	// ld_orig stays the plain density for the log line.
	double ld = ld_orig;
	if (m > 1) {
		if (!centre) {
			ld += log(c->w);
		} else if (gsl_fcmp(c->w0, 0.0, DBL_EPSILON) != 0) {
			ld += log(c->w0);
		} else {
			// A centre of weight zero has no logarithm; this makes its log weight so low that its
			// exponential is 0.
			ld -= DBL_MAX;
		}
	}

	// Everything is written at index k, so points can finish in any order without a lock. config_z
	// takes over z, and theta is freed below.
	memcpy(w->explored_z + (size_t) k * m, z, (size_t) m * sizeof(double));
	w->explored_log_rel_dens[k] = ld - w->log_dens_mode;
	w->config_weights[k] = ld;
	w->config_z[k] = z;
	if (w->config_thread) {
		w->config_thread[k] = omp_get_thread_num();
	}

	if (fp && !parallel) {
		fprintf(fp, "\tconfig %2d=[", c->line++);
		Pronvek_ai_explore_print_z(fp, z, m);
		fprintf(fp, "] log(rel.dens)=%5.2f, [%1d] accept, compute,", ld_orig - w->log_dens_mode,
			omp_get_thread_num());
	}
	double t1 = Pronvek_cpu();
	if (rc == Pronvek_SUCCESS) {
		Pronvek_ai_node_region_tp r;
		Pronvek_ai_explore_region(&r, r0, w, NULL, k);
		r.ai_store = S;
		r.b = bnew;
		// tab may be dereferenced only because the objective succeeded.
		r.Qfunc = tab->Qfunc;
		r.Qfunc_arg = tab->Qfunc_arg;
		rc = Pronvek_ai_explore_held_body(w, &r, share, theta, ld, ld_orig,
						  (w->config_lin_dens ? &w->config_lin_dens[k] : NULL),
						  (w->config_lin_cov ? &w->config_lin_cov[k] : NULL),
						  (w->config_userfunc ? &w->config_userfunc[k] : NULL));
	}
	double t2 = Pronvek_cpu();
	if (fp && !parallel) {
		fprintf(fp, " %.2fs\n", t2 - t1);
	} else if (fp) {
#pragma omp critical
		{
			// The counter advances inside the critical section, so lines are numbered by
			// completion and not by k.
			fprintf(fp, "\tconfig %2d/%1d=[", c->line++, c->design->nexperiments);
			Pronvek_ai_explore_print_z(fp, z, m);
			fprintf(fp, "] log(rel.dens)=%5.2f, [%1d] accept, compute,", ld_orig - w->log_dens_mode,
				omp_get_thread_num());
			fprintf(fp, " %.2fs\n", t2 - t1);
		}
	}

	Pronvek_free_tabulate_Qfunc(tab);
	Free(bnew);
	Free(theta);
	return rc;
}

static int central_composite(driver_tp *w, const Pronvek_ai_node_region_tp *r0)
{
	int m = w->nhyper;
	ccd_tp c;
	memset(&c, 0, sizeof(c));
	int rc = Pronvek_get_design(&c.design, m);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	int N = c.design->nexperiments;
	double f = (w->ai_par->f0 > 1.0 ? w->ai_par->f0 : 1.0);
	c.ff = f * sqrt((double) m);
	// For f0 = 1.1, m = 2 and a design of 9 points, ff squared is 2.42 and the bracket 1 + 0.21 *
	// exp(-1.21) = 1.0626, so w = 0.1176 and w0 = 0.059. With f = 1 the bracket is 1 and the outer
	// points share the whole weight.
	c.w = 1.0 / ((N - 1.0) * (1.0 + (gsl_pow_2(c.ff) / m - 1.0) * exp(-gsl_pow_2(c.ff) / 2.0)));
	c.w0 = 1.0 - (N - 1.0) * c.w;

	// Full size before the workers start: they write to their slots concurrently, and a
	// reallocation would move the arrays under them.
	Pronvek_ai_explore_grow_configs(w, N);
	grow_explored(w, N);
	if (w->run_with_omp) {
		int share = 1;
		int held = Pronvek_ai_explore_holders(w, omp_get_max_threads(), &share);
		// Worker 0 is the calling thread and overwrites this in the loop, so its value is put back
		// after the region.
		int caller_id = Pronvek_thread_id;
		int rc_all = Pronvek_SUCCESS;
#pragma omp parallel num_threads(held)
		{
			int tnum = omp_get_thread_num(), first, count;
			// Applies to this worker only and sets the team size of the regions it opens inside
			// its node work.
			if (share > 1) {
				omp_set_num_threads(share);
			}
			Pronvek_ai_explore_stores_ready(w);
			Pronvek_ai_region_block(&first, &count, N, omp_get_num_threads(), tnum);
			for (int k = first; k < first + count; k++) {
				Pronvek_thread_id = tnum;
				int rck = ccd_point(w, r0, &c, k, share);
				// A worker carries on with its block after an error, and the first error recorded
				// is the one returned. The serial loop below stops at once instead.
				if (rck != Pronvek_SUCCESS) {
#pragma omp critical
					{
						rc_all = (rc_all == Pronvek_SUCCESS ? rck : rc_all);
					}
				}
			}
			Pronvek_ai_explore_release_store(w);
		}
		Pronvek_thread_id = caller_id;
		rc = rc_all;
	} else {
		for (int k = 0; k < N && rc == Pronvek_SUCCESS; k++) {
			rc = ccd_point(w, r0, &c, k, 0);
		}
	}
	// Set after a failure too, so that the teardown visits all N slots; those never filled are
	// still zero.
	w->config_count = N;
	w->explored_count = N;
	Pronvek_free_design(c.design);
	return rc;
}

int Pronvek_ai_explore_phase(driver_tp *w, const Pronvek_ai_node_region_tp *r)
{
	int rc;
	switch (w->ai_par->int_strategy) {
	case Pronvek_AI_INT_STRATEGY_EMPIRICAL_BAYES:
		rc = empirical_bayes(w, r);
		break;
	case Pronvek_AI_INT_STRATEGY_CCD:
		rc = central_composite(w, r);
		break;
	default:
		rc = Pronvek_ai_grid_explore(w, r);
		break;
	}
	// The evaluations left their points in the slots; the later phases and
	// the caller read the mode there.
	for (int t = 0; t < w->nthreads; t++) {
		for (int j = 0; j < w->nhyper; j++) {
			w->hyperparam[j][t][0] = w->theta_mode[j];
		}
	}
	// Returned only after the slots are restored, so a failed exploration leaves the mode there as
	// well.
	return rc;
}
