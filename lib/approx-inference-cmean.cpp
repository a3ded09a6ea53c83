// Conditional-mean updates of a Gaussian approximation: how the mean of every
// node moves when x_idx is fixed at a value, and the covariances of all nodes
// with x_idx, both under the approximation's linear constraints. The condition
// x_idx = value is one more row of the constraint set [A; e_idx^T]; the gain of
// the augmented set comes from the kept solves Q^-1 A^T and the block inverse
// of its Gram matrix, so one sparse solve per call suffices.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "approx-inference.h"
#include "error-handler.h"
#include "lapack-interface.h"
#include "sparse-interface.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// (A Q^-1 A^T)^-1 into problem->aqat_inv_m, made once per problem. The matrix
// is published only when complete, so a thread that finds it set reads the
// finished inverse.
static int aqat_inverse(Pronvek_problem_tp *problem)
{
	int rc = Pronvek_SUCCESS;
	double *done;
#pragma omp atomic read
	done = problem->aqat_inv_m;
	if (done) {
		return rc;
	}
#pragma omp critical
	{
		if (!problem->aqat_inv_m) {
			int n = problem->sub_graph->n, nc = problem->sub_constr->nc;
			const double *A = problem->sub_constr->a_matrix;
			double *M = Calloc((size_t) nc * nc, double);
			for (int s = 0; s < nc; s++) {
				const double *q = problem->qi_at_m + (size_t) s * n;
				for (int i = 0; i < n; i++) {
					for (int r = 0; r < nc; r++) {
						M[r + (size_t) s * nc] += A[r + (size_t) i * nc] * q[i];
					}
				}
			}
			rc = Pronvek_comp_posdef_inverse(M, nc);
			if (rc == Pronvek_SUCCESS) {
#pragma omp atomic write
				problem->aqat_inv_m = M;
			} else {
				Free(M);
			}
		}
	}
	return rc;
}

// Per thread, the column of Q^-1 of a problem without constraints when the
// caller wants no covariances.
static thread_local std::vector<double> column_buffer;

// Without constraints the covariances are the column s of Q^-1 and the gain
// is s / s_idx: one solve into cov (or this thread's buffer), no other vector.
static int conditional_mean_unconstrained(double *cmean, Pronvek_problem_tp *problem, int idx, double *cov,
					  double evalue)
{
	int n = problem->n;
	double *s = cov;
	if (!s) {
		column_buffer.resize(n);
		s = column_buffer.data();
	}
	memset(s, 0, (size_t) n * sizeof(double));
	s[idx] = 1.0;
	int rc = Pronvek_solve_llt_sparse_matrix_special(s, &problem->sub_sm_fact, problem->sub_graph, idx);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		return rc;
	}
	double m = problem->sub_mean[idx] - evalue, sidx = s[idx];
	const double *mu = problem->sub_mean;
	for (int i = 0; i < n; i++) {
		double g = s[i] / sidx;
		cmean[i] = mu[i] - g * m;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_ai_update_conditional_mean2_into(double *cmean, Pronvek_problem_tp *problem, int idx, double *cov,
					     double evalue)
{
	Pronvek_ASSERT_RETURN(cmean, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(problem && problem->sub_graph, Pronvek_ERR_PTR);
	int n = problem->n;
	Pronvek_ASSERT_RETURN(n == problem->sub_graph->n, Pronvek_ERR_INTERNAL);
	Pronvek_ASSERT_RETURN(idx >= 0 && idx < n, Pronvek_ERR_ARG);

	int nc = (problem->sub_constr ? problem->sub_constr->nc : 0);
	if (nc > 0) {
		Pronvek_ASSERT_RETURN(problem->sub_constr_value, Pronvek_ERR_INTERNAL);
		Pronvek_ASSERT_RETURN(problem->qi_at_m && problem->constr_m, Pronvek_ERR_INTERNAL);
	} else {
		return conditional_mean_unconstrained(cmean, problem, idx, cov, evalue);
	}

	// One work allocation: s (n), the residuals m (nc + 1) and, with
	// constraints, p (n), t1 (nc), t2 (nc) and V (nc x nc).
	size_t work_size = (size_t) n + nc + 1 + (nc > 0 ? (size_t) n + 2 * (size_t) nc + (size_t) nc * nc : 0);
	double *work = Calloc(work_size, double);
	double *s = work, *m = s + n, *p = NULL, *t1 = NULL, *t2 = NULL, *V = NULL;
	size_t work_p = (size_t) n + nc + 1;
	if (nc > 0) {
		p = m + nc + 1;
		t1 = p + n;
		t2 = t1 + nc;
		V = t2 + nc;
		work_p += (size_t) n + 2 * (size_t) nc + (size_t) nc * nc;
	}
	if (work_p != work_size) {
		Free(work);
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `work_p == work_size' is not TRUE");
		return Pronvek_ERR_INTERNAL;
	}
	double *G = Calloc((size_t) n * (nc + 1), double);
	int rc = Pronvek_SUCCESS;

	// s = column idx of Q^-1.
	s[idx] = 1.0;
	rc = Pronvek_solve_llt_sparse_matrix_special(s, &problem->sub_sm_fact, problem->sub_graph, idx);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		goto done;
	}

	if (cov) {
		memcpy(cov, s, (size_t) n * sizeof(double));
		for (int k = 0; k < nc; k++) {
			double a = problem->qi_at_m[idx + (size_t) k * n];
			const double *col = problem->constr_m + (size_t) k * n;
			for (int i = 0; i < n; i++) {
				cov[i] -= a * col[i];
			}
		}
	}

	if (nc == 0) {
		for (int i = 0; i < n; i++) {
			G[i] = s[i] / s[idx];
		}
	} else {
		rc = aqat_inverse(problem);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			goto done;
		}
		const double *A = problem->sub_constr->a_matrix, *Minv = problem->aqat_inv_m;
		const double *qi = problem->qi_at_m, *cm = problem->constr_m;

		// t1 = A s, t2 = (A Q^-1 A^T)^-1 t1, p = Q^-1 A^T t2.
		for (int i = 0; i < n; i++) {
			for (int r = 0; r < nc; r++) {
				t1[r] += A[r + (size_t) i * nc] * s[i];
			}
		}
		for (int c = 0; c < nc; c++) {
			for (int r = 0; r < nc; r++) {
				t2[r] += Minv[r + (size_t) c * nc] * t1[c];
			}
		}
		for (int k = 0; k < nc; k++) {
			const double *q = qi + (size_t) k * n;
			for (int i = 0; i < n; i++) {
				p[i] += q[i] * t2[k];
			}
		}

		// b22: the inverse of the constrained variance of x_idx (the Schur
		// complement of the augmented Gram matrix).
		double t12 = 0.0;
		for (int r = 0; r < nc; r++) {
			t12 += t1[r] * t2[r];
		}
		double b22 = 1.0 / (s[idx] - t12);
		if (isnan(b22)) {
			rc = Pronvek_ERROR_FMT(Pronvek_ERR_INTERNAL, "The constrained variance of node %1d is NaN", idx);
			goto done;
		}
		if (b22 <= 0.0) {
			double b22_new = ldexp(1.0, -511);
			Pronvek_notice(stderr,
				"\n\n*** Warning *** Numerical error gives b22 = %g <= 0.0 for idx=%1d. setting b22=%g\n\n",
				b22, idx, b22_new);
			b22 = b22_new;
		}

		// V = I + b22 t1 t2^T; the first nc columns of G are constr_m V less
		// b22 t2_k s, the last is b22 (s - p).
		for (int k = 0; k < nc; k++) {
			for (int r = 0; r < nc; r++) {
				V[r + (size_t) k * nc] = b22 * t2[k] * t1[r] + (r == k ? 1.0 : 0.0);
			}
		}
		for (int k = 0; k < nc; k++) {
			double *g = G + (size_t) k * n;
			for (int r = 0; r < nc; r++) {
				double v = V[r + (size_t) k * nc];
				const double *col = cm + (size_t) r * n;
				for (int i = 0; i < n; i++) {
					g[i] += col[i] * v;
				}
			}
			for (int i = 0; i < n; i++) {
				g[i] -= b22 * t2[k] * s[i];
			}
		}
		double *g = G + (size_t) nc * n;
		for (int i = 0; i < n; i++) {
			g[i] = b22 * (s[i] - p[i]);
		}
		memcpy(m, problem->sub_constr_value, (size_t) nc * sizeof(double));
	}
	m[nc] = problem->sub_mean[idx] - evalue;

	// cmean = sub_mean - G m.
	for (int i = 0; i < n; i++) {
		double v = problem->sub_mean[i];
		for (int k = 0; k <= nc; k++) {
			v -= G[i + (size_t) k * n] * m[k];
		}
		cmean[i] = v;
	}

done:
	Free(G);
	Free(work);
	return rc;
}

int Pronvek_ai_update_conditional_mean2(double *cmean, Pronvek_problem_tp *problem, int idx, double **covariances,
					double evalue)
{
	double *cov = NULL;
	if (covariances && problem && problem->n > 0) {
		cov = Calloc(problem->n, double);
	}
	int rc = Pronvek_ai_update_conditional_mean2_into(cmean, problem, idx, cov, evalue);
	if (rc == Pronvek_SUCCESS && covariances) {
		*covariances = cov;
	} else {
		Free(cov);
	}
	return rc;
}

int Pronvek_ai_update_conditional_mean(Pronvek_problem_tp **problem, Pronvek_graph_tp *graph, Pronvek_constr_tp *constr,
				       double **covariances, int L)
{
	Pronvek_ASSERT_RETURN(problem && *problem && graph, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN((*problem)->sub_constr == constr, Pronvek_ERR_INTERNAL);
	Pronvek_problem_tp *P = *problem;
	Pronvek_ASSERT_RETURN(constr && constr->nc > 0 && P->sub_graph, Pronvek_ERR_INTERNAL);

	int n_sub = P->sub_graph->n, nc = constr->nc;
	int pos = -1;
	for (int i = 0; i < n_sub; i++) {
		if (P->map[i] == L) {
			pos = i;
		}
	}
	Pronvek_ASSERT_RETURN(pos >= 0, Pronvek_ERR_ARG);
	if (nc > 1) {
		Pronvek_ASSERT_RETURN(P->qi_at_m && P->constr_m, Pronvek_ERR_INTERNAL);
	}

	size_t ncol = (size_t) n_sub * nc;
	const double *A = constr->a_matrix;
	double *old_constr_m = P->constr_m;
	P->constr_m = NULL;
	Free(P->l_aqat_m);
	Free(P->aqat_inv_m);				// of the old rows
	double *qi = Calloc(ncol, double);
	if (nc > 1) {
		memcpy(qi, P->qi_at_m, (size_t) (nc - 1) * n_sub * sizeof(double));
	}
	Free(P->qi_at_m);
	P->qi_at_m = qi;

	// The new column Q^-1 a_new, a_new the unit row of L.
	double *q = qi + (size_t) (nc - 1) * n_sub;
	for (int i = 0; i < n_sub; i++) {
		q[i] = A[(nc - 1) + (size_t) i * nc];
	}
	std::vector<double> M((size_t) nc * nc, 0.0);
	std::vector<double> X(ncol);
	int rc = Pronvek_solve_llt_sparse_matrix_special(q, &P->sub_sm_fact, P->sub_graph, pos);
	if (rc != Pronvek_SUCCESS) {
		goto done;
	}

	if (covariances) {
		double *cov = Calloc(graph->n, double);
		for (int i = 0; i < n_sub; i++) {
			double v = q[i];
			for (int r = 0; r < nc - 1; r++) {
				v -= qi[pos + (size_t) r * n_sub] * old_constr_m[i + (size_t) r * n_sub];
			}
			cov[P->map[i]] = v;
		}
		*covariances = cov;
	}

	// A Q^-1 A^T [+ S], its factor and log-determinant.
	for (int s = 0; s < nc; s++) {
		for (int i = 0; i < n_sub; i++) {
			for (int r = 0; r < nc; r++) {
				M[r + (size_t) s * nc] += A[r + (size_t) i * nc] * qi[i + (size_t) s * n_sub];
			}
		}
	}
	if (constr->errcov_diagonal) {
		for (int r = 0; r < nc; r++) {
			M[r + (size_t) r * nc] += constr->errcov_diagonal[r];
		}
	} else if (constr->errcov_general) {
		for (size_t k = 0; k < (size_t) nc * nc; k++) {
			M[k] += constr->errcov_general[k];
		}
	}
	rc = Pronvek_comp_chol_general(&P->l_aqat_m, M.data(), nc, &P->logdet_aqat, Pronvek_ERR_CONSTR);
	if (rc != Pronvek_SUCCESS) {
		goto done;
	}

	// constr_m = Q^-1 A^T (A Q^-1 A^T [+ S])^-1, one right-hand side per node.
	for (int k = 0; k < nc; k++) {
		for (int i = 0; i < n_sub; i++) {
			X[k + (size_t) i * nc] = qi[i + (size_t) k * n_sub];
		}
	}
	rc = Pronvek_solveAxb_posdef(X.data(), P->l_aqat_m, X.data(), nc, n_sub);
	if (rc != Pronvek_SUCCESS) {
		goto done;
	}
	P->constr_m = Calloc(ncol, double);
	for (int k = 0; k < nc; k++) {
		for (int i = 0; i < n_sub; i++) {
			P->constr_m[i + (size_t) k * n_sub] = X[k + (size_t) i * nc];
		}
	}

	// The constrained mean from the residual of the unconstrained one.
	Free(P->sub_constr_value);
	P->sub_constr_value = Calloc(nc, double);
	rc = Pronvek_eval_constr(P->sub_constr_value, NULL, P->sub_mean, constr, P->sub_graph);
	if (rc != Pronvek_SUCCESS) {
		goto done;
	}
	for (int i = 0; i < n_sub; i++) {
		double v = P->sub_mean[i];
		for (int k = 0; k < nc; k++) {
			v -= P->constr_m[i + (size_t) k * n_sub] * P->sub_constr_value[k];
		}
		P->sub_mean_constr[i] = v;
		P->mean_constr[P->map[i]] = v;
	}

done:
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	Free(old_constr_m);
	return rc;
}
