// Grid exploration of the hyperparameter posterior in the standardised
// coordinates z = iz dz: the pool of the multi-threaded exploration (the
// points of a hypercube handed out nearest first and pruned behind rejected
// points) and the single-threaded search (a walk along each axis, then the
// fill-in of the box the accepted axis points span, with the skip rule).
// Accepted points become configurations of the driver's work state.
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include <omp.h>

#include <gsl/gsl_math.h>

#include "approx-inference-exploreP.h"
#include "error-handler.h"
#include "openmp.h"
#include "timer.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

double Pronvek_ai_pool_halfwidth(Pronvek_ai_param_tp *ai_par)
{
	return floor((sqrt(2.0 * ai_par->diff_log_dens) + 1.0) / ai_par->dz + 2.0);
}

double Pronvek_ai_pool_bytes(Pronvek_ai_param_tp *ai_par, int nhyper)
{
	double d = Pronvek_ai_pool_halfwidth(ai_par);
	if (!(d <= (double) INT16_MAX) || nhyper < 1) {
		return INFINITY;
	}
	double npoints = pow(2.0 * d + 1.0, (double) nhyper);
	return npoints * ((double) nhyper * sizeof(Pronvek_ai_pool_step_tp) + sizeof(size_t) + 1.0);
}

int Pronvek_ai_pool_init(Pronvek_ai_pool_tp **pool, Pronvek_ai_param_tp *ai_par, int nhyper)
{
	Pronvek_ASSERT_RETURN(nhyper > 0, Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(pool && ai_par, Pronvek_ERR_PTR);
	double bytes = Pronvek_ai_pool_bytes(ai_par, nhyper);
	if (!(bytes <= PRONVEK_AI_POOL_MAX_BYTES)) {
		Pronvek_ERROR_FMT(Pronvek_ERR_PARAM, "a pool of %g bytes for %1d hyperparameters exceeds %g bytes", bytes,
				  nhyper, PRONVEK_AI_POOL_MAX_BYTES);
		return Pronvek_ERR_PARAM;
	}

	int d = (int) Pronvek_ai_pool_halfwidth(ai_par);
	size_t m = (size_t) nhyper;
	size_t npoints = (size_t) pow(2.0 * d + 1.0, (double) nhyper);
	Pronvek_ai_pool_tp *p = Calloc(1, Pronvek_ai_pool_tp);
	p->nhyper = m;
	p->npoints = npoints;
	p->issued_point = Calloc(npoints, size_t);
	p->points = Calloc(npoints * m, Pronvek_ai_pool_step_tp);
	p->taken = Calloc(npoints, unsigned char);
	p->diff_log_dens = ai_par->diff_log_dens;

	// Odometer over digits 0..2d, the last coordinate fastest; digit g is the
	// step g for g <= d and d - g above.
	int *digit = Calloc(m, int);
	for (size_t k = 0; k < npoints; k++) {
		Pronvek_ai_pool_step_tp *row = p->points + k * m;
		for (size_t j = 0; j < m; j++) {
			row[j] = (Pronvek_ai_pool_step_tp) (digit[j] <= d ? digit[j] : d - digit[j]);
		}
		for (size_t j = m; j-- > 0;) {
			digit[j] = (digit[j] + 1) % (2 * d + 1);
			if (digit[j] != 0) {
				break;
			}
		}
	}
	Free(digit);

	Pronvek_pool_set_nhyper(nhyper);
	qsort(p->points, npoints, m * sizeof(Pronvek_ai_pool_step_tp), Pronvek_pool_cmp_wide);
	Pronvek_pool_set_nhyper(-1);

	*pool = p;
	return Pronvek_SUCCESS;
}

// q is behind p: at least as far out as p on each of p's non-zero coordinates,
// in p's sign.
template <typename A, typename B> static int behind(const A *p, const B *q, size_t m)
{
	for (size_t k = 0; k < m; k++) {
		if ((p[k] > 0 && q[k] < p[k]) || (p[k] < 0 && q[k] > p[k])) {
			return 0;
		}
	}
	return 1;
}

static int pool_get(Pronvek_ai_pool_tp *pool, int *iz, size_t *idx)
{
	if (pool->exhausted) {
		return 1;
	}
	// Points only ever become taken, so the scan for the first free point
	// starts where the last one ended.
	size_t k = pool->first_free;
	while (k < pool->npoints && pool->taken[k]) {
		k++;
	}
	pool->first_free = k;
	if (k == pool->npoints) {
		pool->exhausted = 1;
		return 1;
	}
	pool->taken[k] = 1;
	pool->issued_point[pool->nissued] = k;
	*idx = pool->nissued;
	pool->nissued++;
	const Pronvek_ai_pool_step_tp *row = pool->points + k * pool->nhyper;
	for (size_t j = 0; j < pool->nhyper; j++) {
		iz[j] = row[j];
	}
	return 0;
}

static void pool_set(Pronvek_ai_pool_tp *pool, size_t idx, double log_rel_dens)
{
	if (!(-log_rel_dens > pool->diff_log_dens)) {
		return;
	}
	size_t m = pool->nhyper;
	const Pronvek_ai_pool_step_tp *p = pool->points + pool->issued_point[idx] * m;
	for (size_t k = pool->first_free; k < pool->npoints; k++) {
		if (!pool->taken[k] && behind(p, pool->points + k * m, m)) {
			pool->taken[k] = 1;
		}
	}
}

int Pronvek_ai_pool_intern(Pronvek_ai_pool_tp *pool, int *iz, size_t *idx, int action, double log_rel_dens)
{
	int rc = 0;
#pragma omp critical
	{
		if (!idx) {
			Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `idx' is not TRUE");
			rc = Pronvek_ERR_PARAM;
		} else if (action == 1) {
			rc = pool_get(pool, iz, idx);
		} else if (action == 2) {
			pool_set(pool, *idx, log_rel_dens);
		}
	}
	return rc;
}

int Pronvek_ai_pool_get(Pronvek_ai_pool_tp *pool, int *iz, size_t *idx)
{
	return Pronvek_ai_pool_intern(pool, iz, idx, 1, 0.0);
}

void Pronvek_ai_pool_set(Pronvek_ai_pool_tp *pool, size_t idx, double log_rel_dens)
{
	Pronvek_ai_pool_intern(pool, NULL, &idx, 2, log_rel_dens);
}

int Pronvek_ai_pool_free(Pronvek_ai_pool_tp *pool)
{
	if (pool) {
		Free(pool->points);
		Free(pool->issued_point);
		Free(pool->taken);
		Free(pool);
	}
	return Pronvek_SUCCESS;
}

// ---------------------------------------------------------------------------
// How many approximations the workers hold at once

// The memory of one Gaussian approximation a worker holds: its copy of the
// driver's store (problem, factor values, partial inverse, node arrays), its
// linear term and the node results of its configuration.
static double held_bytes(driver_tp *w)
{
	double per_node = (double) sizeof(Pronvek_ai_node_dens_tp) + 8.0 * (w->nodes_transform != 0) +
			  24.0 * (w->nodes_cpo != 0) + 24.0 * (w->nodes_po != 0) + 8.0 * (w->nodes_dic != 0);
	return (double) Pronvek_sizeof_ai_store_copy(w->ai_store) + 8.0 * w->n + per_node * w->compute_n;
}

// As many approximations as Pronvek_ai_copies_that_fit allows, at least one,
// each on its own copy; the threads left over go to the holders' inner loops
// and node work.
int Pronvek_ai_explore_holders(driver_tp *w, int nthreads, int *share)
{
	*share = 1;
	if (nthreads <= 1) {
		return nthreads;
	}
	double each = held_bytes(w);
	int held = Pronvek_ai_copies_that_fit(each, w->n, nthreads);
	if (held < nthreads) {
		*share = nthreads / held;
		// The stores that the corrections left to the threads without one go now.
		for (int t = held; w->thread_stores && t < w->nthreads; t++) {
			Pronvek_free_ai_store(w->thread_stores[t]);
			w->thread_stores[t] = NULL;
		}
		if (w->ai_par->fp_log) {
			fprintf(w->ai_par->fp_log, "Exploration: %d held approximations of %.3g bytes, %d threads each\n",
				held, each, *share);
		}
	}
	return held;
}

int Pronvek_ai_explore_held_body(driver_tp *w, Pronvek_ai_node_region_tp *r, int share, double *theta, double lp1,
				 double lp2, Pronvek_density_tp ***lin_dens, double **lin_cov, double **userfunc)
{
	// The stored configurations go to the slot of omp_get_thread_num(), which
	// a team of the worker's own would make 0 for every worker; and where
	// regions do not nest, the node tasks had better go to the workers' team.
	if (share <= 1 || (w->misc_output && w->misc_output->configs) || Pronvek_one_thread_here()) {
		return Pronvek_ai_explore_config_body(w, r, 0, theta, lp1, lp2, lin_dens, lin_cov, userfunc);
	}
	int rc = Pronvek_SUCCESS;
	// The master is this thread (its thread id and store stay); the others
	// wait at the end of the region and take the node tasks it hands out.
#pragma omp parallel num_threads(share)
	{
#pragma omp master
		rc = Pronvek_ai_explore_config_body(w, r, 0, theta, lp1, lp2, lin_dens, lin_cov, userfunc);
	}
	return rc;
}

// ---------------------------------------------------------------------------
// The exploration

// A direction of the axis walk ends after this many accepted steps: on a
// posterior that does not fall off the walk would never end.
static const int max_axis_steps = 100;

static double *copy_z(const double *z, int m)
{
	double *c = Calloc(m, double);
	memcpy(c, z, (size_t) m * sizeof(double));
	return c;
}

// Configuration config_count of the single-threaded search, at theta (z), with
// the objective's precision and linear term, on the driver's store.
static int serial_config(driver_tp *w, const Pronvek_ai_node_region_tp *r0, const double *z, double *theta, double ld,
			 Pronvek_tabulate_Qfunc_tp *tab, double *bnew)
{
	int k = w->config_count;
	Pronvek_ai_explore_grow_configs(w, k + 1);
	w->config_weights[k] = ld;
	w->config_z[k] = copy_z(z, w->nhyper);

	Pronvek_ai_node_region_tp r;
	Pronvek_ai_explore_region(&r, r0, w, NULL, k);
	r.ai_store = w->ai_store;
	r.b = bnew;
	r.Qfunc = tab->Qfunc;
	r.Qfunc_arg = tab->Qfunc_arg;
	int rc = Pronvek_ai_explore_config_body(w, &r, 0, theta, ld, ld,
						(w->config_lin_dens ? &w->config_lin_dens[k] : NULL),
						(w->config_lin_cov ? &w->config_lin_cov[k] : NULL),
						(w->config_userfunc ? &w->config_userfunc[k] : NULL));
	w->config_count++;
	return rc;
}

// One evaluation of the single-threaded search at z: the explored point, its log line, and the configuration when it is
// accepted. *accepted says which; *ld is the log density.
static int serial_point(driver_tp *w, const Pronvek_ai_node_region_tp *r0, const double *z, int *line,
			int *accepted, double *ld, const char *tag, const char *reject_text)
{
	int m = w->nhyper;
	FILE *fp = w->ai_par->fp_log;
	double *theta = Calloc(m, double);
	Pronvek_tabulate_Qfunc_tp *tab = NULL;
	double *bnew = NULL;

	Pronvek_ai_z2theta(theta, m, w->theta_mode, (double *) z, w->sqrt_eigen_values, w->eigen_vectors);
	int rc = Pronvek_ai_explore_objective(w, theta, w->ai_store, ld, &tab, &bnew);
	double rel = *ld - w->log_dens_mode;
	Pronvek_ai_explore_add_point(w, z, rel);
	if (fp) {
		fprintf(fp, "\tconfig %2d=[%s] log(rel.dens)=%6.2f,", (*line)++, tag, rel);
	}
	*accepted = 0;
	if (rc == Pronvek_SUCCESS) {
		if (w->log_dens_mode - *ld > w->ai_par->diff_log_dens) {
			if (fp) {
				fprintf(fp, "%s", reject_text);
			}
		} else {
			if (fp) {
				fprintf(fp, " accept, compute,");
			}
			double t0 = Pronvek_cpu();
			rc = serial_config(w, r0, z, theta, *ld, tab, bnew);
			*accepted = 1;
			if (fp) {
				fprintf(fp, " %.2fs\n", Pronvek_cpu() - t0);
			}
		}
	}
	Pronvek_free_tabulate_Qfunc(tab);
	Free(bnew);
	Free(theta);
	return rc;
}

// The single-threaded search: the axis walk (each coordinate, direction -1
// then +1, nearest first, up to the first rejected point), then the fill-in
// of the box of the accepted axis extents in odometer order, skipping the
// points already evaluated and, with skip_configurations, the points behind
// a rejected one.
static int grid_serial(driver_tp *w, const Pronvek_ai_node_region_tp *r0)
{
	int m = w->nhyper;
	Pronvek_ai_param_tp *ai_par = w->ai_par;
	FILE *fp = ai_par->fp_log;
	double dz = ai_par->dz;
	int rc = Pronvek_SUCCESS, line = 0, accepted = 0;
	double ld = 0.0;

	double *z = Calloc(m, double);
	int *iz = Calloc(m, int);
	int *acc_min = Calloc(m, int);
	int *acc_max = Calloc(m, int);
	w->axis_eval_min = Calloc(m, int);
	w->axis_eval_max = Calloc(m, int);
	w->config_count = 0;
	w->explored_count = 0;

	for (int k = 0; k < m && rc == Pronvek_SUCCESS; k++) {
		for (int s = -1; s <= 1 && rc == Pronvek_SUCCESS; s += 2) {
			if (fp) {
				fprintf(fp, "Search: coordinate %d direction %d\n", k, s);
			}
			memset(z, 0, (size_t) m * sizeof(double));
			memset(iz, 0, (size_t) m * sizeof(int));
			for (int step = 0;; step++) {
				if (step == max_axis_steps) {
					fprintf(stderr, "\n\t*** Warning: the grid search stops coordinate %d direction %d "
							"after %d steps: the posterior does not fall off\n",
						k, s, max_axis_steps);
					break;
				}
				z[k] += s * dz;
				iz[k] += s;
				w->axis_eval_max[k] = GSL_MAX_INT(w->axis_eval_max[k], iz[k]);
				w->axis_eval_min[k] = GSL_MIN_INT(w->axis_eval_min[k], iz[k]);
				char *tag = Pronvek_ai_tag(iz, m);
				rc = serial_point(w, r0, z, &line, &accepted, &ld, tag,
						  " diff to large, stop searching\n");
				if (rc != Pronvek_SUCCESS || !accepted) {
					Free(tag);
					break;
				}
				map_strd_set(w->config_tags, tag, ld);
				acc_max[k] = GSL_MAX_INT(acc_max[k], iz[k]);
				acc_min[k] = GSL_MIN_INT(acc_min[k], iz[k]);
			}
		}
	}

	// The box of the accepted axis extents.
	int *len = Calloc(m, int);
	int *digit = Calloc(m, int);
	double N = 1.0;
	for (int k = 0; k < m; k++) {
		len[k] = acc_max[k] - acc_min[k] + 1;
		N *= len[k];
	}
	if (rc == Pronvek_SUCCESS && !(N <= (double) INT_MAX)) {
		Pronvek_ERROR_FMT(Pronvek_ERR_PARAM, "the fill-in box of the grid has %g points, more than %d", N, INT_MAX);
		rc = Pronvek_ERR_PARAM;
	}
	if (rc == Pronvek_SUCCESS && fp) {
		fprintf(fp, "Fill-in computations\n");
	}
	const char *reject_text = (ai_par->skip_configurations ? " diff to large, stop and skip skip more distant configs\n"
							      : " diff to large, stop\n");
	for (int pos = 0; rc == Pronvek_SUCCESS && pos < (int) N; pos++) {
		for (int k = 0; k < m; k++) {
			iz[k] = (digit[k] <= acc_max[k] ? digit[k] : acc_max[k] - digit[k]);
			z[k] = iz[k] * dz;
		}
		char *tag = Pronvek_ai_tag(iz, m);
		if (!map_strd_ptr(w->config_tags, tag)) {
			rc = serial_point(w, r0, z, &line, &accepted, &ld, tag, reject_text);
			if (rc == Pronvek_SUCCESS && !accepted && ai_par->skip_configurations) {
				rc = Pronvek_ai_skip_configurations(w->config_tags, pos, iz, digit, len, acc_max, (int) N, m);
			}
		}
		Free(tag);
		for (int k = m - 1; k >= 0; k--) {
			digit[k] = (digit[k] + 1) % len[k];
			if (digit[k] != 0) {
				break;
			}
		}
	}

	Free(len);
	Free(digit);
	Free(z);
	Free(iz);
	Free(acc_min);
	Free(acc_max);
	return rc;
}

// Drops from the explored points every rejected point that lies behind
// another rejected one. A worker took it before that rejection pruned it, so
// it is there only by the workers' timing; what remains is what the pool
// explores when every rejection prunes before the next point goes out, the
// same for any number of threads.
static void drop_points_behind_rejected(driver_tp *w)
{
	int m = w->nhyper, n = w->explored_count;
	std::vector<int> iz((size_t) n * m);
	std::vector<int> rejected;
	for (int p = 0; p < n; p++) {
		for (int k = 0; k < m; k++) {
			iz[(size_t) p * m + k] = (int) lround(w->explored_z[(size_t) p * m + k] / w->ai_par->dz);
		}
		if (-w->explored_log_rel_dens[p] > w->ai_par->diff_log_dens) {
			rejected.push_back(p);
		}
	}
	std::vector<char> drop(n, 0);
	for (int q : rejected) {
		for (int p : rejected) {
			if (p != q && behind(&iz[(size_t) p * m], &iz[(size_t) q * m], (size_t) m)) {
				drop[q] = 1;
				break;
			}
		}
	}
	int kept = 0;
	for (int p = 0; p < n; p++) {
		if (!drop[p]) {
			memmove(w->explored_z + (size_t) kept * m, w->explored_z + (size_t) p * m, (size_t) m * sizeof(double));
			w->explored_log_rel_dens[kept] = w->explored_log_rel_dens[p];
			kept++;
		}
	}
	w->explored_count = kept;
}

// Puts the configurations and the explored points in the order of their
// coordinates, so that what the mixing and the hyperparameter marginals sum
// does not depend on the order in which the workers finished.
static void order_by_z(driver_tp *w)
{
	int m = w->nhyper, K = w->config_count, n = w->explored_count;
	auto less = [m](const double *a, const double *b) { return std::lexicographical_compare(a, a + m, b, b + m); };

	std::vector<int> p((size_t) K);
	for (int k = 0; k < K; k++) {
		p[(size_t) k] = k;
	}
	std::stable_sort(p.begin(), p.end(), [&](int a, int b) { return less(w->config_z[a], w->config_z[b]); });
	auto permute = [&](auto *a) {
		if (a) {
			std::vector<std::remove_reference_t<decltype(a[0])>> t(a, a + K);
			for (int k = 0; k < K; k++) {
				a[k] = t[(size_t) p[(size_t) k]];
			}
		}
	};
	permute(w->config_weights);
	permute(w->config_z);
	permute(w->config_neff);
	permute(w->config_userfunc);
	permute(w->config_lin_dens);
	permute(w->config_lin_cov);
	permute(w->config_thread);
	permute(w->config_nodes);

	std::vector<int> q((size_t) n);
	for (int k = 0; k < n; k++) {
		q[(size_t) k] = k;
	}
	const double *ez = w->explored_z;
	std::stable_sort(q.begin(), q.end(),
			 [&](int a, int b) { return less(ez + (size_t) a * m, ez + (size_t) b * m); });
	std::vector<double> z(ez, ez + (size_t) n * m), ld(w->explored_log_rel_dens, w->explored_log_rel_dens + n);
	for (int k = 0; k < n; k++) {
		memcpy(w->explored_z + (size_t) k * m, &z[(size_t) q[(size_t) k] * m], (size_t) m * sizeof(double));
		w->explored_log_rel_dens[k] = ld[(size_t) q[(size_t) k]];
	}
}

// The multi-threaded exploration: every worker takes pool points until none
// is left, evaluates each on its own store and, when accepted, its
// configuration into its own buffer, which it moves to the shared arrays
// inside the critical section. Configurations stand in the order they
// finished. Every evaluated point, rejected ones included, becomes an
// explored point, except those dropped by drop_points_behind_rejected. The
// team has as many workers as may hold an approximation at once; with fewer
// than the threads, each worker has a share of them for its inner loops and
// node work.
static int grid_pool(driver_tp *w, const Pronvek_ai_node_region_tp *r0)
{
	int m = w->nhyper;
	Pronvek_ai_param_tp *ai_par = w->ai_par;
	FILE *fp = ai_par->fp_log;
	Pronvek_ai_pool_tp *pool = NULL;
	int rc = Pronvek_ai_pool_init(&pool, ai_par, m);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	w->config_count = 0;
	w->explored_count = 0;

	int share = 1;
	int held = Pronvek_ai_explore_holders(w, omp_get_max_threads(), &share);

	int caller_id = Pronvek_thread_id;
	int line = 0, failed = Pronvek_SUCCESS;
#pragma omp parallel num_threads(held)
	{
		int tnum = omp_get_thread_num();
		if (share > 1) {
			omp_set_num_threads(share);
		}
		Pronvek_ai_explore_stores_ready(w);
		int *iz = Calloc(m, int);
		double *z = Calloc(m, double);
		double *theta = Calloc(m, double);
		Pronvek_ai_config_buffer_tp *buf = Pronvek_ai_explore_buffer(w);
		size_t idx = 0;
		for (;;) {
			int stop;
#pragma omp atomic read
			stop = failed;
			if (stop || Pronvek_ai_pool_get(pool, iz, &idx) != 0) {
				break;
			}
			double t0 = Pronvek_cpu();
			Pronvek_thread_id = tnum;
			Pronvek_ai_store_tp *S = Pronvek_ai_explore_store(w);
			for (int k = 0; k < m; k++) {
				z[k] = iz[k] * ai_par->dz;
			}
			Pronvek_ai_z2theta(theta, m, w->theta_mode, z, w->sqrt_eigen_values, w->eigen_vectors);
			Pronvek_tabulate_Qfunc_tp *tab = NULL;
			double *bnew = NULL, ld = 0.0;
			int rck = Pronvek_ai_explore_objective(w, theta, S, &ld, &tab, &bnew);
			double rel = ld - w->log_dens_mode;
			if (rck != Pronvek_SUCCESS) {
				// Nothing to store.
			} else if (-rel > ai_par->diff_log_dens) {
				// Pruning takes the critical section itself, so it comes first.
				Pronvek_ai_pool_set(pool, idx, rel);
#pragma omp critical
				{
					if (fp) {
						fprintf(fp, "\tconfig %2d=[", line++);
						Pronvek_ai_explore_print_z(fp, z, m);
						fprintf(fp, "] log(rel.dens)=%5.2f, reject, %.2fs\n", rel, Pronvek_cpu() - t0);
					}
					// A rejected point is still an explored point: the
					// hyperparameter marginals see the same points as after
					// the single-threaded search.
					Pronvek_ai_explore_add_point(w, z, rel);
				}
			} else {
				Pronvek_ai_node_region_tp r;
				Pronvek_ai_explore_region(&r, r0, w, buf, 0);
				r.ai_store = S;
				r.b = bnew;
				r.Qfunc = tab->Qfunc;
				r.Qfunc_arg = tab->Qfunc_arg;
				rck = Pronvek_ai_explore_held_body(w, &r, share, theta, ld, ld,
								   (w->config_lin_dens ? &buf->lin_dens : NULL),
								   (w->config_lin_cov ? &buf->lin_cov : NULL),
								   (w->config_userfunc ? &buf->userfunc : NULL));
				double t1 = Pronvek_cpu();
#pragma omp critical
				{
					if (fp) {
						fprintf(fp, "\tconfig %2d=[", line++);
						Pronvek_ai_explore_print_z(fp, z, m);
						fprintf(fp, "] log(rel.dens)=%5.2f, [%1d] accept, compute,", rel, tnum);
						fprintf(fp, " %.2fs\n", t1 - t0);
					}
					int k = w->config_count;
					Pronvek_ai_explore_grow_configs(w, k + 1);
					w->config_weights[k] = ld;
					w->config_z[k] = copy_z(z, m);
					if (w->config_thread) {
						w->config_thread[k] = tnum;
					}
					Pronvek_ai_explore_buffer_move(w, buf, k);
					Pronvek_ai_explore_add_point(w, z, rel);
					w->config_count++;
				}
			}
			if (rck != Pronvek_SUCCESS) {
#pragma omp atomic write
				failed = rck;
			}
			Pronvek_free_tabulate_Qfunc(tab);
			Free(bnew);
		}
		Pronvek_ai_explore_release_store(w);
		Pronvek_ai_explore_buffer_free(w, buf);
		Free(iz);
		Free(z);
		Free(theta);
	}
	Pronvek_thread_id = caller_id;
	Pronvek_ai_pool_free(pool);
	drop_points_behind_rejected(w);
	order_by_z(w);
	return failed;
}

int Pronvek_ai_grid_explore(driver_tp *w, const Pronvek_ai_node_region_tp *r)
{
	if (w->run_with_omp) {
		double bytes = Pronvek_ai_pool_bytes(w->ai_par, w->nhyper);
		if (bytes <= PRONVEK_AI_POOL_MAX_BYTES) {
			return grid_pool(w, r);
		}
		fprintf(stderr, "\n\t*** Warning: a grid pool for %1d hyperparameters would take %.3g bytes, more than "
				"%.3g; the single-threaded grid search runs instead\n",
			w->nhyper, bytes, PRONVEK_AI_POOL_MAX_BYTES);
	}
	return grid_serial(w, r);
}
