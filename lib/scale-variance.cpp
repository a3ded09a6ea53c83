// Constrained marginal variances of an intrinsic Gaussian field.
//
// A diagonal addition d makes an intrinsic precision factorisable, but the
// null space then carries a variance of order 1/d that the constraint
// correction has to cancel, and d itself biases the variances by about
// d times the largest of them. Here no addition is made. With N the null
// basis and S a set of k nodes per block on which N is non-singular, Q with
// the rows and columns of S removed is positive definite; the field pinned to
// 0 on S has the covariance C (Q_FF^-1 on the free nodes F, zero on S). Both
// the pinned and the constrained field are the intrinsic field restricted to
// a complement of the null space, and
//     P = I - N (A N)^-1 A
// maps the first complement onto the second without changing x^T Q x, so the
// constrained covariance is P C P^T. Its diagonal needs diag C (the partial
// inverse), G = C A^T (k solves, one per constraint slot: the blocks
// decouple, so one solve serves a slot of every block) and k x k algebra per
// block:
//     Sigma_ii = C_ii - 2 m_i^T g_i + m_i^T (A C A^T) m_i,
// with m_i = (A N)^-T n_i, n_i and g_i the columns of N and G at node i.
#include <math.h>

#include <algorithm>
#include <vector>

#include "error-handler.h"
#include "problem-setup.h"
#include "scale-variance.h"
#include "sparse-interface.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Relative size below which a null-vector residual counts as zero, and below
// which an elimination pivot counts as singular.
static const double NULL_TOL = 1e-8;
static const double PIVOT_TOL = 1e-12;

// Every null vector is annihilated by Q (relative to the terms it sums) and no
// edge joins two blocks. Returns 0 or 9.
static int check_null_space(Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
			    const Pronvek_intrinsic_tp *m)
{
	int n = graph->n, k = m->k;
	std::vector<long double> s(k), scale(k);

	for (int i = 0; i < n; i++) {
		double qii = Qfunc(i, i, Qfunc_arg);
		for (int r = 0; r < k; r++) {
			s[r] = (long double) qii * m->null_basis[r + (size_t) i * k];
			scale[r] = fabsl(s[r]);
		}
		for (int e = 0; e < graph->nnbs[i]; e++) {
			int j = graph->nbs[i][e];
			if (m->block && m->block[j] != m->block[i]) {
				return Pronvek_ERR_PARAM;
			}
			double qij = Qfunc(i, j, Qfunc_arg);
			for (int r = 0; r < k; r++) {
				long double t = (long double) qij * m->null_basis[r + (size_t) j * k];
				s[r] += t;
				scale[r] += fabsl(t);
			}
		}
		for (int r = 0; r < k; r++) {
			if (!(fabsl(s[r]) <= NULL_TOL * scale[r])) {
				return Pronvek_ERR_PARAM;
			}
		}
	}
	return Pronvek_SUCCESS;
}

// Chooses k nodes of the block (nodes) on which the null basis is
// non-singular, by Gaussian elimination with complete pivoting on the rows of
// the basis at the block's nodes; flags them in fixed. Returns 0 or 9.
static int pin_nodes(char *fixed, const std::vector<int> &nodes, const Pronvek_intrinsic_tp *m)
{
	int k = m->k, nb = (int) nodes.size();
	if (nb < k) {
		return Pronvek_ERR_PARAM;
	}
	std::vector<double> R((size_t) nb * k);
	double big = 0.0;
	for (int p = 0; p < nb; p++) {
		for (int r = 0; r < k; r++) {
			R[r + (size_t) p * k] = m->null_basis[r + (size_t) nodes[p] * k];
			big = std::max(big, fabs(R[r + (size_t) p * k]));
		}
	}
	std::vector<char> col_done(k, 0), row_done(nb, 0);

	for (int step = 0; step < k; step++) {
		int pr = -1, pc = -1;
		double best = 0.0;
		for (int p = 0; p < nb; p++) {
			if (row_done[p]) {
				continue;
			}
			for (int r = 0; r < k; r++) {
				if (!col_done[r] && fabs(R[r + (size_t) p * k]) > best) {
					best = fabs(R[r + (size_t) p * k]), pr = p, pc = r;
				}
			}
		}
		if (pr < 0 || !(best > PIVOT_TOL * big)) {
			return Pronvek_ERR_PARAM;
		}
		row_done[pr] = 1, col_done[pc] = 1;
		fixed[nodes[pr]] = 1;
		double piv = R[pc + (size_t) pr * k];
		for (int p = 0; p < nb; p++) {
			double f = R[pc + (size_t) p * k] / piv;
			if (row_done[p] || f == 0.0) {
				continue;
			}
			for (int r = 0; r < k; r++) {
				if (!col_done[r]) {
					R[r + (size_t) p * k] -= f * R[r + (size_t) pr * k];
				}
			}
		}
	}
	return Pronvek_SUCCESS;
}

// Inverts the k x k matrix E (column-major) in place by Gauss-Jordan
// elimination with partial pivoting. Returns 0, or 9 when E is singular.
static int invert_small(std::vector<long double> &E, int k)
{
	std::vector<long double> I((size_t) k * k, 0.0L);
	long double big = 0.0L;
	for (int r = 0; r < k; r++) {
		I[r + (size_t) r * k] = 1.0L;
	}
	for (long double e : E) {
		big = std::max(big, fabsl(e));
	}
	for (int c = 0; c < k; c++) {
		int p = c;
		for (int r = c + 1; r < k; r++) {
			if (fabsl(E[r + (size_t) c * k]) > fabsl(E[p + (size_t) c * k])) {
				p = r;
			}
		}
		if (!(fabsl(E[p + (size_t) c * k]) > PIVOT_TOL * big)) {
			return Pronvek_ERR_PARAM;
		}
		for (int j = 0; j < k; j++) {
			std::swap(E[c + (size_t) j * k], E[p + (size_t) j * k]);
			std::swap(I[c + (size_t) j * k], I[p + (size_t) j * k]);
		}
		long double d = E[c + (size_t) c * k];
		for (int j = 0; j < k; j++) {
			E[c + (size_t) j * k] /= d;
			I[c + (size_t) j * k] /= d;
		}
		for (int r = 0; r < k; r++) {
			long double f = E[r + (size_t) c * k];
			if (r == c || f == 0.0L) {
				continue;
			}
			for (int j = 0; j < k; j++) {
				E[r + (size_t) j * k] -= f * E[c + (size_t) j * k];
				I[r + (size_t) j * k] -= f * I[c + (size_t) j * k];
			}
		}
	}
	E = I;
	return Pronvek_SUCCESS;
}

// The pinned problem's diag C and G = C A^T (k x n), zero at the pinned nodes.
static int pinned_moments(std::vector<double> &C, std::vector<double> &G, Pronvek_graph_tp *graph,
			  Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, char *fixed, const Pronvek_intrinsic_tp *m)
{
	int n = graph->n, k = m->k;
	Pronvek_problem_tp *problem = NULL;

	C.assign(n, 0.0);
	G.assign((size_t) k * n, 0.0);
	int rc = Pronvek_init_problem(&problem, NULL, NULL, NULL, NULL, graph, Qfunc, Qfunc_arg, fixed, NULL, 0);
	if (rc != Pronvek_SUCCESS || !problem) {
		return rc;
	}
	rc = Pronvek_Qinv(problem, 2);

	int sub_n = problem->sub_graph->n;
	const int *map = problem->map;
	for (int s = 0; s < sub_n && rc == Pronvek_SUCCESS; s++) {
		double *c = Pronvek_Qinv_get(problem, map[s], map[s]);
		if (!c) {
			rc = Pronvek_ERR_INTERNAL;
		} else {
			C[map[s]] = *c;
		}
	}
	std::vector<double> y(sub_n);
	for (int r = 0; r < k && rc == Pronvek_SUCCESS; r++) {
		for (int s = 0; s < sub_n; s++) {
			y[s] = m->a[r + (size_t) map[s] * k];
		}
		rc = Pronvek_solve_llt_sparse_matrix(y.data(), &problem->sub_sm_fact, problem->sub_graph);
		for (int s = 0; s < sub_n; s++) {
			G[r + (size_t) map[s] * k] = y[s];
		}
	}
	Pronvek_free_problem(problem);
	return rc;
}

static int intrinsic_variances(double *var, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
			       const Pronvek_intrinsic_tp *m)
{
	int n = graph->n, k = m->k, nb = m->nblocks;
	size_t kk = (size_t) k * k;

	int rc = check_null_space(graph, Qfunc, Qfunc_arg, m);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}

	std::vector<std::vector<int>> nodes(nb);
	for (int i = 0; i < n; i++) {
		int b = (m->block ? m->block[i] : 0);
		if (b < 0 || b >= nb) {
			return Pronvek_ERR_PARAM;
		}
		nodes[b].push_back(i);
	}
	std::vector<char> fixed(n, 0);
	for (int b = 0; b < nb && rc == Pronvek_SUCCESS; b++) {
		rc = pin_nodes(fixed.data(), nodes[b], m);
	}
	std::vector<double> C, G;
	if (rc == Pronvek_SUCCESS) {
		rc = pinned_moments(C, G, graph, Qfunc, Qfunc_arg, fixed.data(), m);
	}
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}

	// per block: (A N)^-1 and H = A C A^T, symmetrised
	std::vector<long double> Einv(kk), H(kk);
	std::vector<long double> mi(k);
	for (int b = 0; b < nb; b++) {
		std::fill(Einv.begin(), Einv.end(), 0.0L);
		std::fill(H.begin(), H.end(), 0.0L);
		for (int i : nodes[b]) {
			const double *ai = m->a + (size_t) i * k, *ni = m->null_basis + (size_t) i * k;
			const double *gi = G.data() + (size_t) i * k;
			for (int s = 0; s < k; s++) {
				for (int r = 0; r < k; r++) {
					Einv[r + (size_t) s * k] += (long double) ai[r] * ni[s];
					H[r + (size_t) s * k] += (long double) ai[r] * gi[s];
				}
			}
		}
		rc = invert_small(Einv, k);
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
		for (int r = 0; r < k; r++) {
			for (int s = 0; s < r; s++) {
				long double h = 0.5L * (H[r + (size_t) s * k] + H[s + (size_t) r * k]);
				H[r + (size_t) s * k] = H[s + (size_t) r * k] = h;
			}
		}

		for (int i : nodes[b]) {
			const double *ni = m->null_basis + (size_t) i * k, *gi = G.data() + (size_t) i * k;
			long double v = C[i];
			for (int s = 0; s < k; s++) {
				mi[s] = 0.0L;
				for (int r = 0; r < k; r++) {
					mi[s] += ni[r] * Einv[r + (size_t) s * k];
				}
				v -= 2.0L * mi[s] * gi[s];
			}
			for (int s = 0; s < k; s++) {
				for (int t = 0; t < k; t++) {
					v += mi[s] * H[s + (size_t) t * k] * mi[t];
				}
			}
			// a variance lost to rounding: the pinned matrix is too ill-conditioned
			if (!(v > 0.0L) || !isfinite((double) v)) {
				return Pronvek_ERR_NOT_POSDEF;
			}
			var[i] = (double) v;
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_intrinsic_variances(double *var, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				const Pronvek_intrinsic_tp *model)
{
	if (!var || !graph || !Qfunc || !model || !model->null_basis || !model->a || model->k < 1 ||
	    model->nblocks < 1) {
		return Pronvek_ERR_ARG;
	}

	Pronvek_error_handler_tp old_handler = Pronvek_set_error_handler_off();
	int rc = intrinsic_variances(var, graph, Qfunc, Qfunc_arg, model);
	Pronvek_set_error_handler(old_handler);
	return rc;
}
