// The hyperparameter grid of the driver: the standardised coordinates z in
// which the Gaussian fitted at the mode is standard normal, the keys and the
// skip rule of the single-threaded grid search, the order of the pool of the
// multi-threaded search, and the record of every evaluated configuration.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <omp.h>

#include "approx-inference.h"
#include "array-copy.h"
#include "error-handler.h"
#include "openmp.h"
#include "tabulate-Qfunc.h"

// Grid points are handled as integer steps per axis and moved between z and theta by the
// eigenvectors and square roots of the eigenvalues. The serial search turns steps into string keys
// and marks in a map the points at or beyond a given one; the pool comparators sort points by a
// dimension held in one static variable, set before the sort. Storing a configuration appends to a
// set kept per thread, whose index pattern is built at the first store and shared by its later
// entries.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Computes theta = mode + V (z / s), with the eigenvectors in the columns of V: for s = 2, z = 1
// moves theta by 0.5 along that eigenvector. A dimension of 0 or less returns before the pointers
// are checked, so they may then be null.
int Pronvek_ai_z2theta(double *theta, int nhyper, double *theta_mode, double *z, gsl_vector *sqrt_eigen_values,
		       gsl_matrix *eigen_vectors)
{
	if (nhyper <= 0) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(theta && theta_mode && z && sqrt_eigen_values && eigen_vectors, Pronvek_ERR_PTR);
	for (int j = 0; j < nhyper; j++) {
		double s = gsl_vector_get(sqrt_eigen_values, (size_t) j);
		// Written as a negation so that NaN is refused too; theta is still untouched at this
		// point.
		if (!(s > 0.0)) {
			Pronvek_ERROR_FMT(Pronvek_ERR_PARAM,
					  "square root of eigenvalue %1d is %g; it must be positive", j, s);
			return Pronvek_ERR_PARAM;
		}
	}

	double *u = Calloc(nhyper, double);
	for (int j = 0; j < nhyper; j++) {
		u[j] = z[j] / gsl_vector_get(sqrt_eigen_values, (size_t) j);
	}
	for (int i = 0; i < nhyper; i++) {
		double sum = 0.0;
		for (int j = 0; j < nhyper; j++) {
			sum += gsl_matrix_get(eigen_vectors, (size_t) i, (size_t) j) * u[j];
		}
		theta[i] = theta_mode[i] + sum;
	}

	Free(u);
	return Pronvek_SUCCESS;
}

// Computes z = s * V^T (theta - mode), which undoes the mapping above as long as the columns of V
// are orthonormal; hence the swapped indices into the matrix.
int Pronvek_ai_theta2z(double *z, int nhyper, double *theta_mode, double *theta, gsl_vector *sqrt_eigen_values,
		       gsl_matrix *eigen_vectors)
{
	if (nhyper <= 0) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(z && theta_mode && theta && sqrt_eigen_values && eigen_vectors, Pronvek_ERR_PTR);

	double *delta = Calloc(nhyper, double);
	for (int i = 0; i < nhyper; i++) {
		delta[i] = theta[i] - theta_mode[i];
	}
	for (int i = 0; i < nhyper; i++) {
		double sum = 0.0;
		for (int j = 0; j < nhyper; j++) {
			sum += gsl_matrix_get(eigen_vectors, (size_t) j, (size_t) i) * delta[j];
		}
		z[i] = gsl_vector_get(sqrt_eigen_values, (size_t) i) * sum;
	}

	Free(delta);
	return Pronvek_SUCCESS;
}

// Steps (1, -2) give the key "  1 -2". Both passes must use the same format, or the counted length
// no longer fits. The caller owns the string.
char *Pronvek_ai_tag(int *iz, int nhyper)
{
	// A step of more than two digits widens its field, so the length is
	// counted before the allocation rather than assumed.
	size_t len = 0;
	for (int k = 0; k < nhyper; k++) {
		len += (size_t) snprintf(NULL, 0, " %2d", iz[k]);
	}
	char *tag = Calloc(len + 1, char);
	size_t pos = 0;
	for (int k = 0; k < nhyper; k++) {
		pos += (size_t) snprintf(tag + pos, len + 1 - pos, " %2d", iz[k]);
	}
	return tag;
}

// Walks nconfig - k points onwards from izz and enters those lying at or beyond iz. The counter
// advances before each test, so the point izz itself is not tested, and it runs on a copy, so the
// caller's izz stays as it was.
int Pronvek_ai_skip_configurations(map_strd *map, int k, int *iz, int *izz, int *len, int *kmax, int nconfig,
				   int nhyper)
{
	Pronvek_ASSERT_RETURN(map, Pronvek_ERR_PTR);
	if (nhyper <= 0) {
		return Pronvek_SUCCESS;
	}

	int *digit = Calloc(nhyper, int);
	int *step = Calloc(nhyper, int);
	memcpy(digit, izz, (size_t) nhyper * sizeof(int));

	for (int m = k; m < nconfig; m++) {
		// Advance the mixed-radix counter, the last digit fastest.
		for (int d = nhyper - 1; d >= 0; d--) {
			digit[d] = (digit[d] + 1) % len[d];
			// A digit that wraps to 0 carries into the one before it; a nonzero digit ends the
			// carry.
			if (digit[d] != 0) {
				break;
			}
		}
		int outside = 1;
		for (int d = 0; d < nhyper && outside; d++) {
			// Digits above kmax stand for negative steps: with kmax 2, the digits 0 1 2 3 4 mean 0
			// 1 2 -1 -2.
			step[d] = (digit[d] <= kmax[d] ? digit[d] : kmax[d] - digit[d]);
			// An axis where iz is 0 sets no limit. For iz = (2, 0), the point (3, -1) is entered
			// and (1, 3) is not.
			if ((iz[d] > 0 && step[d] < iz[d]) || (iz[d] < 0 && step[d] > iz[d])) {
				outside = 0;
			}
		}
		if (outside) {
			char *key = Pronvek_ai_tag(step, nhyper);
			if (map_strd_ptr(map, key)) {
				Free(key);
			} else {
				map_strd_set(map, key, 1.0);
			}
		}
	}

	Free(digit);
	Free(step);
	return Pronvek_SUCCESS;
}

// Dimension of the pool points under sort, or -1.
static int pool_nhyper = -1;

// The dimension sits in a static variable because qsort passes no context to its comparator. It is
// shared by all threads, so it must not change while a sort is running.
void Pronvek_pool_set_nhyper(int nhyper)
{
	pool_nhyper = nhyper;
}

// A strict weak order (qsort needs one): nearest to the mode first, ties
// broken lexicographically so that the result does not depend on the sorting
// routine.
template <typename T> static int pool_cmp(const T *x, const T *y)
{
	long lx = 0, ly = 0;
	for (int k = 0; k < pool_nhyper; k++) {
		// Squared distance in steps: (1, 1) gives 2 and sorts before (0, 2) with 4. The cast
		// precedes the product, so it is formed in long.
		lx += (long) x[k] * x[k];
		ly += (long) y[k] * y[k];
	}
	if (lx != ly) {
		return (lx < ly ? -1 : 1);
	}
	for (int k = 0; k < pool_nhyper; k++) {
		if (x[k] != y[k]) {
			return (x[k] < y[k] ? -1 : 1);
		}
	}
	return 0;
}

int Pronvek_pool_cmp(const void *a, const void *b)
{
	Pronvek_ASSERT_RETURN(pool_nhyper > 0, Pronvek_ERR_INTERNAL);
	return pool_cmp((const signed char *) a, (const signed char *) b);
}

int Pronvek_pool_cmp_wide(const void *a, const void *b)
{
	Pronvek_ASSERT_RETURN(pool_nhyper > 0, Pronvek_ERR_INTERNAL);
	return pool_cmp((const Pronvek_ai_pool_step_tp *) a, (const Pronvek_ai_pool_step_tp *) b);
}

// The per-thread set, made from the first problem the thread stores.
static int new_config_set(Pronvek_config_set_tp **set_out, int ntheta, Pronvek_problem_tp *problem)
{
	Pronvek_graph_tp *g = problem->sub_graph;
	int count = 0;
	Pronvek_nQelm(&count, g);

	Pronvek_config_set_tp *set = Calloc(1, Pronvek_config_set_tp);
	set->n = g->n;
	// The count holds the diagonal once and each neighbour pair twice, while the set keeps only j
	// >= i. A chain of 3 nodes has count 7, so nz = 3 + 4 / 2 = 5.
	set->nz = g->n + (count - g->n) / 2;
	set->ntheta = ntheta;
	set->i_idx = Calloc(set->nz, int);
	set->j_idx = Calloc(set->nz, int);
	int m = 0;
	for (int i = 0; i < g->n; i++) {
		set->i_idx[m] = i;
		set->j_idx[m] = i;
		m++;
		for (int jj = 0; jj < g->nnbs[i]; jj++) {
			int j = g->nbs[i][jj];
			if (j > i) {
				set->i_idx[m] = i;
				set->j_idx[m] = j;
				m++;
			}
		}
	}
	Pronvek_copy_graph(&set->graph, g);
	if (problem->sub_constr) {
		int rc = Pronvek_duplicate_constr(&set->constr, problem->sub_constr, set->graph);
		if (rc != Pronvek_SUCCESS) {
			// The output slot has not been written yet, so it stays null and the thread's next
			// store builds the set afresh.
			Pronvek_free_config_set(set);
			Pronvek_ERROR(rc);
			return rc;
		}
	}
	*set_out = set;
	return Pronvek_SUCCESS;
}

// Without a configs array this does nothing and reports success. The index pairs come from the
// thread's first problem, so later problems stored by that thread must have the same graph.
int Pronvek_ai_store_config(Pronvek_ai_misc_output_tp *misc_output, int ntheta, double *theta, double *node_means,
			    double *node_skewness, Pronvek_problem_tp *problem, double log_post,
			    double log_post_unweighted)
{
	if (!misc_output || !misc_output->configs) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(problem && problem->sub_graph && problem->tab && problem->mean_constr, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(node_means && node_skewness && (ntheta <= 0 || theta), Pronvek_ERR_PTR);

	// Each thread of the team writes to its own slot, which is why no lock is taken; configs needs
	// a slot for every thread number.
	int tnum = omp_get_thread_num();
	if (!misc_output->configs[tnum]) {
		int rc = new_config_set(&misc_output->configs[tnum], ntheta, problem);
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
	}
	Pronvek_config_set_tp *set = misc_output->configs[tnum];
	int n = set->n, nz = set->nz;

	Pronvek_config_tp *cfg = Calloc(1, Pronvek_config_tp);
	cfg->log_post = log_post;
	cfg->log_post_unweighted = log_post_unweighted;
	cfg->theta = (ntheta > 0 ? Pronvek_copy_array(theta, (size_t) ntheta, Pronvek_source_id) : NULL);
	cfg->mean = Calloc(n, double);
	for (int i = 0; i < n; i++) {
		// The constrained mean is indexed by original node, so map translates; node_means and
		// node_skewness are copied as they come, in the set's order.
		cfg->mean[i] = problem->mean_constr[problem->map[i]];
	}
	cfg->node_means = Pronvek_copy_array(node_means, (size_t) n, Pronvek_source_id);
	cfg->node_skewness = Pronvek_copy_array(node_skewness, (size_t) n, Pronvek_source_id);
	cfg->Q = Calloc(nz, double);
	cfg->Qinv = Calloc(nz, double);
	for (int m = 0; m < nz; m++) {
		int i = set->i_idx[m], j = set->j_idx[m];
		cfg->Q[m] = problem->tab->Qfunc(i, j, problem->tab->Qfunc_arg);
		double *cov = Pronvek_Qinv_get(problem, problem->map[i], problem->map[j]);
		// NAN marks a pair for which no covariance is available, keeping Qinv aligned with Q and
		// the index pairs.
		cfg->Qinv[m] = (cov ? *cov : NAN);
	}

	set->configs = Realloc(set->configs, set->nconfig + 1, Pronvek_config_tp *);
	set->configs[set->nconfig] = cfg;
	set->nconfig++;
	return Pronvek_SUCCESS;
}

// Accepts null. The set itself is freed too, so the caller must drop its pointer to it.
int Pronvek_free_config_set(Pronvek_config_set_tp *set)
{
	if (!set) {
		return Pronvek_SUCCESS;
	}
	for (int k = 0; k < set->nconfig; k++) {
		Pronvek_config_tp *cfg = set->configs[k];
		Free(cfg->theta);
		Free(cfg->mean);
		Free(cfg->node_means);
		Free(cfg->node_skewness);
		Free(cfg->Q);
		Free(cfg->Qinv);
		Free(cfg);
	}
	Free(set->configs);
	Free(set->i_idx);
	Free(set->j_idx);
	Pronvek_free_graph(set->graph);
	Pronvek_free_constr(set->constr);
	Free(set);
	return Pronvek_SUCCESS;
}
