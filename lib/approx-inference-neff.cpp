// Two diagnostics of one Gaussian approximation of the latent field: the
// effective number of parameters, sub_n - nc - tr((Q_prior + diag c) Sigma),
// and a Monte Carlo estimate of the error that replacing the log-likelihood
// terms by their second-order expansions makes under the approximation.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include <gsl/gsl_cdf.h>

#include "approx-inference.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_ai_nparam_eff(double *neff, double *neff_relative, Pronvek_problem_tp *problem, double *c,
			  Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg)
{
	Pronvek_ASSERT_RETURN(problem && problem->sub_graph, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(Qfunc, Pronvek_ERR_PTR);

	const Pronvek_graph_tp *g = problem->sub_graph;
	int sub_n = g->n;
	int nc = (problem->sub_constr ? problem->sub_constr->nc : 0);

	// T = sum over the stored pairs of the sub-graph of Q_ij Sigma_ij; the
	// diagonal of Sigma is always stored, an element off it may be absent.
	double T = 0.0;
	for (int k = 0; k < sub_n; k++) {
		int i = problem->map[k];
		double *cov = Pronvek_Qinv_get(problem, i, i);
		Pronvek_ASSERT_RETURN(cov, Pronvek_ERR_INTERNAL);
		T += (Qfunc(i, i, Qfunc_arg) + (c ? c[i] : 0.0)) * (*cov);
		for (int m = 0; m < g->nnbs[k]; m++) {
			int j = problem->map[g->nbs[k][m]];
			double *cij = Pronvek_Qinv_get(problem, i, j);
			if (cij) {
				T += Qfunc(i, j, Qfunc_arg) * (*cij);
			}
		}
	}

	double ne = sub_n - nc - T;
	if (neff) {
		*neff = ne;
	}
	if (neff_relative) {
		*neff_relative = ne / (sub_n - nc);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_ai_do_MC_error_check(Pronvek_ai_mc_error_tp *result, Pronvek_problem_tp *problem, double *d,
				 Pronvek_logl_tp *loglFunc, void *loglFunc_arg, int nsim)
{
	Pronvek_ASSERT_RETURN(result, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(problem && problem->sub_graph && problem->mean_constr && problem->sample, Pronvek_ERR_PTR);

	int N = (nsim < 0 ? -nsim : 1000);
	int sub_n = problem->sub_graph->n;

	// The data nodes and the expansion d_i l_i(x) ~ a_i + b_i x - c_i x^2 / 2
	// of each around the constrained mean.
	std::vector<int> node;
	std::vector<double> a, b, cc;
	if (d) {
		Pronvek_ASSERT_RETURN(loglFunc, Pronvek_ERR_PTR);
		for (int k = 0; k < sub_n; k++) {
			int i = problem->map[k];
			if (d[i] == 0.0) {
				continue;
			}
			double ai = 0.0, bi = 0.0, ci = 0.0;
			int rc = Pronvek_2order_approx(&ai, &bi, &ci, d[i], problem->mean_constr[i], i, problem->mean_constr,
						       loglFunc, loglFunc_arg, NULL, NULL);
			if (rc != Pronvek_SUCCESS) {
				Pronvek_ERROR(rc);
				return rc;
			}
			node.push_back(i);
			a.push_back(ai);
			b.push_back(bi);
			cc.push_back(ci);
		}
	}
	int ndata = (int) node.size();
	printf("ndata %d\n", ndata);
	if (ndata == 0) {
		*result = Pronvek_ai_mc_error_tp { 0.0, 0.0, 0.0, 0.0, 0.0 };
		return Pronvek_SUCCESS;
	}

	// The error of each sample: expansion minus term, averaged over the data nodes.
	std::vector<double> err(N);
	for (int s = 0; s < N; s++) {
		int rc = Pronvek_sample(problem);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
			return rc;
		}
		double v = 0.0;
		for (int r = 0; r < ndata; r++) {
			int i = node[r];
			double u = problem->sample[i], l = 0.0;
			loglFunc(&l, &u, 1, i, problem->sample, loglFunc_arg);
			v += u * (b[r] - 0.5 * cc[r] * u) + a[r] - d[i] * l;
		}
		err[s] = v / ndata;
	}

	double sum = 0.0, sum2 = 0.0;
	for (double v : err) {
		sum += v;
		sum2 += v * v;
	}
	double mean = sum / N;
	// One sample has no spread, and Student's t needs a positive degree of freedom.
	double sd = NAN;
	if (N > 1) {
		double q_t = gsl_cdf_tdist_Pinv(0.025, N - 1.0), q_z = gsl_cdf_ugaussian_Pinv(0.025);
		sd = sqrt(std::max(0.0, sum2 / N - mean * mean)) * q_t / q_z;
	}
	std::sort(err.begin(), err.end());

	result->mean = mean;
	result->sd = sd;
	result->quantile_low = err[(int) (0.025 * (N - 1))];
	result->quantile_high = err[(int) (0.975 * (N - 1))];
	result->total = ndata * mean;
	return Pronvek_SUCCESS;
}
