// The AR(p) model: the maps between partial autocorrelations and
// coefficients, the stationary marginal of p consecutive states and the
// precision, looked up in a band template cached per thread.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <omp.h>

#include <gsl/gsl_linalg.h>

#include "error-handler.h"
#include "graph.h"
#include "openmp.h"
#include "random.h"
#include "zarn-ar.h"
#include "zarn-extra.h"
#include "zarn-maps.h"
#include "zarn-models.h"
#include "zarn-priors.h"

// Computes single elements of an AR(p) precision matrix from the hyperparameters' current values.
// Qfunc_ar picks a cache slot, compares its stored PACFs with the current ones and calls
// ar_rebuild when they differ. ar_rebuild turns the PACFs into coefficients and an innovation
// variance, and stores a template of 2p + 1 nodes from which the matrix for any n >= 2p can be
// read. The log precision is not part of the key, since it just scales the result.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Step k raises the order by one: phi[j] becomes phi[j] - a phi[k - 1 - j], with a the PACF that
// earlier steps left untouched in phi[k]. PACFs (0.5, 0.25) give 0.5 - 0.25 * 0.5 = 0.375, so phi
// = (0.375, 0.25).
int ar_pacf2phi(int p, const double *pacf, double *phi)
{
	ZARN_EXTRA_ASSERT(p > 0);
	double *work = Calloc(p, double);
	for (int k = 0; k < p; k++) {
		phi[k] = work[k] = pacf[k];
	}
	for (int k = 1; k < p; k++) {
		double a = phi[k];
		for (int j = 0; j < k; j++) {
			work[j] -= a * phi[k - 1 - j];
		}
		// Copied after the loop because each work[j] needs the old phi[k - 1 - j].
		for (int j = 0; j < k; j++) {
			phi[j] = work[j];
		}
	}
	Free(work);
	return 0;
}

// Undoes ar_pacf2phi from the highest order down: (0.375 + 0.25 * 0.375) / (1 - 0.0625) = 0.5. A
// PACF of 1 or -1 at k >= 1 would make the divisor zero.
int ar_phi2pacf(int p, const double *phi, double *pacf)
{
	ZARN_EXTRA_ASSERT(p > 0);
	double *work = Calloc(p, double);
	for (int k = 0; k < p; k++) {
		pacf[k] = work[k] = phi[k];
	}
	for (int k = p - 1; k > 0; k--) {
		double a = pacf[k];
		for (int j = 0; j < k; j++) {
			work[j] = (pacf[j] + a * pacf[k - 1 - j]) / (1.0 - a * a);
		}
		for (int j = 0; j < k; j++) {
			pacf[j] = work[j];
		}
	}
	Free(work);
	return 0;
}

int ar_marginal_distribution(int p, const double *pacf, double *w, double *Q)
{
	ZARN_EXTRA_ASSERT(p > 0);
	double *phi = Calloc(p, double);
	ar_pacf2phi(p, pacf, phi);

	// Yule-Walker for r[m] = rho(m + 1): rho(i + 1) = sum_j phi[j] rho(|i - j|), rho(0) = 1.
	gsl_matrix *A = gsl_matrix_calloc(p, p);
	gsl_vector *b = gsl_vector_alloc(p), *r = gsl_vector_alloc(p);
	for (int i = 0; i < p; i++) {
		for (int j = 0; j < p; j++) {
			if (j == i) {
				// A plain set loses no term: column i gets its one addition at j = 2i + 1, after
				// this. The known term phi[i] rho(0) goes to the right side as -phi[i].
				gsl_matrix_set(A, i, i, -1.0);
			} else {
				*gsl_matrix_ptr(A, i, abs(i - j) - 1) += phi[j];
			}
		}
		gsl_vector_set(b, i, -phi[i]);
	}
	gsl_permutation *perm = gsl_permutation_alloc(p);
	int sign;
	gsl_linalg_LU_decomp(A, perm, &sign);
	gsl_linalg_LU_solve(A, perm, b, r);

	gsl_matrix *S = gsl_matrix_alloc(p, p), *Si = gsl_matrix_alloc(p, p);
	for (int i = 0; i < p; i++) {
		for (int j = 0; j < p; j++) {
			gsl_matrix_set(S, i, j, (i == j ? 1.0 : gsl_vector_get(r, abs(i - j) - 1)));
		}
	}
	gsl_linalg_LU_decomp(S, perm, &sign);
	gsl_linalg_LU_invert(S, perm, Si);
	for (int i = 0; i < p; i++) {
		for (int j = 0; j <= i; j++) {
			Q[i * p + j] = Q[j * p + i] = gsl_matrix_get(Si, i, j);
		}
	}
	double s = 1.0;
	for (int j = 0; j < p; j++) {
		s -= gsl_vector_get(r, j) * phi[j];
	}
	*w = s;

	gsl_permutation_free(perm);
	gsl_matrix_free(A);
	gsl_matrix_free(S);
	gsl_matrix_free(Si);
	gsl_vector_free(b);
	gsl_vector_free(r);
	Free(phi);
	return 0;
}

double ar_map_pacf(double x, int mode, void *arg)
{
	// The same formulas as the correlation map.
	return map_phi(x, mode, arg);
}

// Rebuilds slot s of def for the PACFs of thread id.
static void ar_rebuild(zarn_ar_def_tp *def, int s, int id)
{
	int p = def->p, d = 2 * p + 1;
	double *pacf = Calloc(p, double), *phi = Calloc(p, double);
	double *Qm = Calloc(p * p, double), *B = Calloc(d * d, double), *T = Calloc(d * d, double);
	double w;
	for (int k = 0; k < p; k++) {
		pacf[k] = ar_map_pacf(def->pacf_intern[k][id][0], ZARN_MAP_FORWARD, NULL);
	}
	ar_marginal_distribution(p, pacf, &w, Qm);
	ar_pacf2phi(p, pacf, phi);

	// Column t: the innovation x_t - phi[0] x_(t-1) - ... - phi[p-1] x_(t-p).
	for (int t = p; t < d; t++) {
		B[t * d + t] = 1.0;
		for (int k = 1; k <= p; k++) {
			B[(t - k) * d + t] = -phi[k - 1];
		}
	}
	// T = B B' / w holds the innovations p .. 2p alone. Its first p rows lack the precision of the
	// starting states, which Qm supplies; row p is touched by all p + 1 innovations and so serves
	// every interior node.
	for (int a = 0; a < d; a++) {
		for (int b = 0; b < d; b++) {
			double sum = 0.0;
			for (int m = 0; m < d; m++) {
				sum += B[a * d + m] * B[b * d + m];
			}
			T[a * d + b] = sum / w;
		}
	}

	// The slot owns T and Qm from here on, so they are not freed below.
	Free(def->hold_Q[s]);
	Free(def->hold_Qmarg[s]);
	def->hold_Q[s] = T;
	def->hold_Qmarg[s] = Qm;
	for (int k = 0; k < p; k++) {
		def->hold_pacf_intern[s][k] = def->pacf_intern[k][id][0];
	}
	Free(phi);
	Free(pacf);
	Free(B);
}

double Qfunc_ar(int i, int j, void *arg)
{
	zarn_ar_def_tp *def = (zarn_ar_def_tp *) arg;
	int p = def->p, n = def->n;
	if (abs(i - j) > p) {
		return 0.0;
	}
	int id = Pronvek_thread_id;
	double kappa = exp(def->log_prec[id][0]);
	if (p == 0) {
		return kappa;
	}
	ZARN_EXTRA_ASSERT(def->n >= 2 * def->p);
	int d = 2 * p + 1;
	// One slot per pair of engine id and team thread number, so team members sharing an id do not
	// rebuild the same slot.
	int s = id + omp_get_thread_num() * Pronvek_MAX_THREADS();

	// A slot not yet filled may hold arbitrary key values, so the NULL test is needed as well. A
	// NaN PACF equals nothing and forces a rebuild.
	int current = (def->hold_Q[s] != NULL);
	for (int k = 0; k < p && current; k++) {
		current = (def->pacf_intern[k][id][0] == def->hold_pacf_intern[s][k]);
	}
	if (!current) {
		ar_rebuild(def, s, id);
	}

	// With p = 2, n = 10, d = 5, the pair (4, 5) reads the middle row at (2, 3), and (8, 9) is
	// placed from the end at (3, 4). Since n >= 2p, the first p and last p nodes do not overlap
	// and no element needs both corrections.
	int a = (i < j ? i : j), b = (i < j ? j : i), ii, jj;
	double v = 0.0;
	if (b < p) {
		v = def->hold_Qmarg[s][b * p + a];
		ii = a;
		jj = b;
	} else if (b < n - p) {
		ii = p;
		jj = p + b - a;
	} else {
		ii = a + d - n;
		jj = b + d - n;
	}
	int dimQ = d;
	ZARN_EXTRA_ASSERT(ii >= 0 && ii < dimQ);	// LEGAL(ii, dimQ)
	ZARN_EXTRA_ASSERT(jj >= 0 && jj < dimQ);	// LEGAL(jj, dimQ)
	return kappa * (v + def->hold_Q[s][ii * d + jj]);
}

void ar_test1(void)
{
	const int p = 2, n = 10, M = Pronvek_MAX_THREADS();
	const double pacf[2] = {0.5, 0.25};
	zarn_ar_def_tp def = {};
	def.n = n;
	def.p = p;
	def.log_prec = Calloc(M, double *);
	for (int t = 0; t < M; t++) {
		def.log_prec[t] = Calloc(1, double);
	}
	def.pacf_intern = Calloc(p, double **);
	for (int k = 0; k < p; k++) {
		def.pacf_intern[k] = Calloc(M, double *);
		for (int t = 0; t < M; t++) {
			def.pacf_intern[k][t] = Calloc(1, double);
			def.pacf_intern[k][t][0] = ar_map_pacf(pacf[k], ZARN_MAP_BACKWARD, NULL);
		}
	}
	def.hold_pacf_intern = Calloc(M * M, double *);
	def.hold_Q = Calloc(M * M, double *);
	def.hold_Qmarg = Calloc(M * M, double *);
	for (int s = 0; s < M * M; s++) {
		def.hold_pacf_intern[s] = Calloc(p, double);
		for (int k = 0; k < p; k++) {
			def.hold_pacf_intern[s][k] = Pronvek_uniform();
		}
	}

	Pronvek_graph_tp *g = NULL;
	Pronvek_make_linear_graph(&g, n, p, 0);
	Pronvek_print_Qfunc(stdout, g, Qfunc_ar, (void *) &def);

	double total = 0.0;
	int tid = Pronvek_thread_id;
#pragma omp parallel reduction(+: total)
	{
		PRONVEK_THREAD_ID_COPY(tid);
#pragma omp for schedule(static)
		for (int r = 0; r < 1000; r++) {
			for (int i = 0; i < n; i++) {
				for (int j = 0; j < n; j++) {
					total += Qfunc_ar(i, j, (void *) &def);
				}
			}
		}
	}
	printf("line[%1d] val = [ %.12f ]\n", 1017, total);
	fflush(stdout);
	exit(0);
}

zarn_ar_def_tp *ar_def_new(int n, int p, double **log_prec, double **const *pacf)
{
	zarn_ar_def_tp *a = Calloc(1, zarn_ar_def_tp);
	a->n = n;
	a->p = p;
	a->log_prec = log_prec;
	// The slot pointers are copied, not the values behind them, so Qfunc_ar sees later changes of
	// the hyperparameters.
	a->pacf_intern = Calloc(AR_MAXTHETA, double **);
	for (int j = 0; j < AR_MAXTHETA; j++) {
		a->pacf_intern[j] = pacf[j];
	}
	int M = Pronvek_MAX_THREADS();
	a->hold_pacf_intern = Calloc((size_t) M * M, double *);
	a->hold_Q = Calloc((size_t) M * M, double *);
	a->hold_Qmarg = Calloc((size_t) M * M, double *);
	// With p = 0 no keys are made; Qfunc_ar then returns before it reads a slot.
	for (int s = 0; s < M * M && p > 0; s++) {
		a->hold_pacf_intern[s] = Calloc(p, double);
		for (int j = 0; j < p; j++) {
			a->hold_pacf_intern[s][j] = Pronvek_uniform();
		}
	}
	return a;
}
