// Integration weights of the explored configurations and the mixing of their
// marginals: relative weights exp(ld - max ld), for the grid adjusted by the
// exact standard normal mass of each cell over its midpoint value, the table
// of configurations, the mixtures of every computed node (parallel over the
// nodes) and of every linear combination, and the weighted mean of the
// combinations' covariance matrices with its correlations.
#include <float.h>
#include <math.h>
#include <string.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_math.h>

#include "approx-inference-exploreP.h"
#include "error-handler.h"
#include "openmp.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_ai_adjust_integration_weights(double *adj_weights, double *weights, double **z, int n, int nhyper,
					  double dz)
{
	if (n <= 0) {
		return Pronvek_SUCCESS;
	}

	double sum_w = 0.0, sum_adj = 0.0;
	for (int k = 0; k < n; k++) {
		sum_w += weights[k];
	}
	for (int k = 0; k < n; k++) {
		double factor = 1.0;
		for (int j = 0; j < nhyper; j++) {
			double x = z[k][j];
			factor *= (gsl_cdf_ugaussian_P(x + dz / 2.0) - gsl_cdf_ugaussian_P(x - dz / 2.0)) /
				  (dz * 0.3989422804014327 * exp(-0.5 * x * x));
		}
		adj_weights[k] = factor * weights[k];
		// A cell far out has no mass, or no midpoint value, in double
		// precision; the plain weights are used then.
		if (gsl_fcmp(factor, 0.0, DBL_EPSILON) == 0) {
			for (int l = 0; l < n; l++) {
				adj_weights[l] = weights[l] / sum_w;
			}
			return Pronvek_SUCCESS;
		}
		sum_adj += adj_weights[k];
	}
	for (int k = 0; k < n; k++) {
		adj_weights[k] *= sum_w / sum_adj;
	}
	return Pronvek_SUCCESS;
}

// The mixtures of the linear combinations into dlin (nlin entries) and, when
// misc_output asks for them, the weighted mean of the configurations'
// covariances (cov_lin) and its correlations (corr_lin).
static int mix_lincomb(driver_tp *w, Pronvek_density_tp **dlin)
{
	int K = w->config_count, nlin = w->nlin;
	if (!w->config_lin_dens) {
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `lin_dens' is not TRUE");
		return Pronvek_ERR_INTERNAL;
	}

	int rc = Pronvek_SUCCESS;
	Pronvek_density_tp **list = Calloc(K, Pronvek_density_tp *);
	for (int k = 0; k < nlin && rc == Pronvek_SUCCESS; k++) {
		for (int m = 0; m < K; m++) {
			list[m] = (w->config_lin_dens[m] ? w->config_lin_dens[m][k] : NULL);
		}
		rc = Pronvek_density_combine(&dlin[k], NULL, K, list, w->adj_weights);
	}
	Free(list);

	Pronvek_ai_misc_output_tp *mo = w->misc_output;
	int have_cov = (w->config_lin_cov != NULL);
	for (int m = 0; have_cov && m < K; m++) {
		have_cov = (w->config_lin_cov[m] != NULL);
	}
	if (rc == Pronvek_SUCCESS && mo && mo->compute_corr_lin && have_cov) {
		size_t nn = (size_t) nlin * nlin;
		double *S = Calloc(nn, double);
		for (int i = 0; i < nlin; i++) {
			for (int j = i; j < nlin; j++) {
				double s = 0.0;
				for (int m = 0; m < K; m++) {
					s += w->adj_weights[m] * w->config_lin_cov[m][i * nlin + j];
				}
				S[i * nlin + j] = S[j * nlin + i] = s;
			}
		}
		mo->cov_lin = Calloc(nn, double);
		memcpy(mo->cov_lin, S, nn * sizeof(double));

		double *isd = Calloc(nlin, double);
		for (int i = 0; i < nlin; i++) {
			isd[i] = 1.0 / sqrt(S[i * nlin + i]);
		}
		for (int i = 0; i < nlin; i++) {
			S[i * nlin + i] = 1.0;
			for (int j = i + 1; j < nlin; j++) {
				S[i * nlin + j] = S[j * nlin + i] = S[i * nlin + j] * isd[i] * isd[j];
			}
		}
		mo->corr_lin = S;
		Free(isd);
	}
	return rc;
}

// The configurations' densities of the nodes in slots first .. first + count
// - 1 as records: rows[m] points at the K records of slot first + m in recs,
// the made ones marked in made. The transformed densities, held as records,
// go to trows[m] (with their own table tdens).
static int open_block(driver_tp *w, int first, int count, Pronvek_density_tp ***rows, Pronvek_density_tp **recs,
		      char *made, Pronvek_density_tp ***trows, Pronvek_density_tp **tdens)
{
	int K = w->config_count, rc_all = Pronvek_SUCCESS;
#pragma omp parallel for schedule(static) if (count >= 1024)
	for (int m = 0; m < count; m++) {
		int s = first + m;
		rows[m] = recs + (size_t) m * K;
		for (int k = 0; k < K; k++) {
			const Pronvek_ai_config_nodes_tp *t = w->config_nodes[k];
			size_t at = (size_t) m * K + k;
			int mk = 0, rc = Pronvek_SUCCESS;
			recs[at] = NULL;
			if (t) {
				rc = Pronvek_ai_node_dens_open(&recs[at], &mk, Pronvek_ai_config_node_dens(t, s));
			}
			made[at] = (char) mk;
			if (rc != Pronvek_SUCCESS) {
#pragma omp critical
				{
					rc_all = (rc_all == Pronvek_SUCCESS ? rc : rc_all);
				}
			}
			if (trows) {
				tdens[at] = (t && t->dens_transform ? t->dens_transform[s] : NULL);
			}
		}
		if (trows) {
			trows[m] = tdens + (size_t) m * K;
		}
	}
	return rc_all;
}

// The mixtures of the computed nodes, a block of nodes at a time: each
// block's densities are opened into short-lived records, mixed, and released
// with the configurations' own records of the block, so that neither they
// nor the mixtures are all held at once. Afterwards the configurations hold
// no node densities. Returns as Pronvek_ai_region_mix, all blocks mixed.
static int mix_nodes(driver_tp *w, Pronvek_density_tp **mixed, Pronvek_density_tp **gmixed,
		     Pronvek_density_tp **tmixed, void **tfunc)
{
	// A block is a page of the held marginals.
	const int block = PRONVEK_AI_NODE_PAGE;
	int K = w->config_count, rc = Pronvek_SUCCESS;
	int with_transform = (w->nodes_transform && tfunc && tmixed);
	int nrows = GSL_MIN_INT(block, GSL_MAX_INT(w->compute_n, 1));
	size_t room = (size_t) nrows * (size_t) GSL_MAX_INT(K, 1);
	Pronvek_density_tp ***rows = Calloc(nrows, Pronvek_density_tp **);
	Pronvek_density_tp ***trows = (with_transform ? Calloc(nrows, Pronvek_density_tp **) : NULL);
	Pronvek_density_tp **recs = Calloc(room, Pronvek_density_tp *);
	Pronvek_density_tp **tdens = (with_transform ? Calloc(room, Pronvek_density_tp *) : NULL);
	char *made = Calloc(room, char);

	for (int first = 0; first < w->compute_n; first += block) {
		int count = GSL_MIN_INT(block, w->compute_n - first);
		int rc_block = open_block(w, first, count, rows, recs, made, trows, tdens);
		if (rc_block == Pronvek_SUCCESS) {
			rc_block = Pronvek_ai_region_mix(mixed, gmixed, tmixed, tfunc, w->compute_idx + first, count,
							 w->adj_weights, rows, trows, K);
		}
		rc = (rc == Pronvek_SUCCESS ? rc_block : rc);
#pragma omp parallel for schedule(static) if (count >= 1024)
		for (int m = 0; m < count; m++) {
			for (int k = 0; k < K; k++) {
				size_t at = (size_t) m * K + k;
				if (made[at]) {
					Pronvek_free_density(recs[at]);
				}
			}
		}
#pragma omp parallel for schedule(dynamic, 1) if (count >= 1024)
		for (int k = 0; k < K; k++) {
			Pronvek_ai_config_nodes_free_page(w->config_nodes[k], first / block);
		}
	}
	for (int k = 0; k < K; k++) {
		Pronvek_ai_config_nodes_free_dens(w->config_nodes[k]);
	}

	Free(rows);
	Free(trows);
	Free(recs);
	Free(tdens);
	Free(made);
	return rc;
}

int Pronvek_ai_mix_phase(driver_tp *w, Pronvek_density_tp ***density, Pronvek_density_tp ***gdensity,
			 Pronvek_density_tp ***density_transform, void **tfunc, Pronvek_density_tp ***density_hyper,
			 Pronvek_density_tp ***dlin)
{
	int n = w->n, K = w->config_count, m = w->nhyper;
	Pronvek_ai_param_tp *ai_par = w->ai_par;
	FILE *fp = ai_par->fp_log;
	int rc = Pronvek_SUCCESS;

	Pronvek_density_tp **mixed = (density ? Calloc(n, Pronvek_density_tp *) : NULL);
	Pronvek_density_tp **gmixed = (gdensity ? Calloc(n, Pronvek_density_tp *) : NULL);
	Pronvek_density_tp **tmixed = (density_transform ? Calloc(n, Pronvek_density_tp *) : NULL);
	if (density_hyper) {
		*density_hyper = (m > 0 ? Calloc(m, Pronvek_density_tp *) : NULL);
	}
	Pronvek_density_tp **lin = (dlin && w->nlin > 0 ? Calloc(w->nlin, Pronvek_density_tp *) : NULL);

	// Relative weights, the largest 1.
	Pronvek_adjust_vector(w->config_weights, K);
	for (int k = 0; k < K; k++) {
		w->config_weights[k] = exp(w->config_weights[k]);
	}

	Free(w->adj_weights);
	w->adj_weights = Calloc(GSL_MAX_INT(K, 1), double);
	int grid = (ai_par->int_strategy == Pronvek_AI_INT_STRATEGY_GRID);
	if (ai_par->adjust_weights && m > 0 && (grid || (ai_par->int_strategy == Pronvek_AI_INT_STRATEGY_CCD && m == 1))) {
		Pronvek_ai_adjust_integration_weights(w->adj_weights, w->config_weights, w->config_z, K, m, ai_par->dz);
	} else {
		memcpy(w->adj_weights, w->config_weights, (size_t) K * sizeof(double));
	}

	if (fp) {
		fprintf(fp, "Combine the densities with relative weights:\n");
		for (int k = 0; k < K; k++) {
			fprintf(fp, "\tconfig %2d/%2d=[", k, K);
			if (m > 0) {
				Pronvek_ai_explore_print_z(fp, w->config_z[k], m);
			}
			fprintf(fp, "] weight = %.3f", w->config_weights[k]);
			if (ai_par->adjust_weights && grid) {
				fprintf(fp, " adjusted weight = %.3f", w->adj_weights[k]);
			}
			if (ai_par->compute_nparam_eff) {
				fprintf(fp, "  neff = %.2f\n", w->config_neff[k]);
			} else {
				fprintf(fp, "\n");
			}
		}
	}

	double sum = 0.0;
	for (int k = 0; k < K; k++) {
		sum += w->adj_weights[k];
	}
	for (int k = 0; k < K; k++) {
		w->adj_weights[k] /= sum;
	}

	if (mixed || gmixed) {
		Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_COMBINE, NULL);
		rc = mix_nodes(w, mixed, gmixed, tmixed, tfunc);
		Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, NULL);
	}
	if (rc == Pronvek_SUCCESS && lin) {
		rc = mix_lincomb(w, lin);
	}
	if (fp) {
		fprintf(fp, "Done.\n");
	}

	if (density) {
		*density = mixed;
	}
	if (gdensity) {
		*gdensity = gmixed;
	}
	if (density_transform) {
		*density_transform = tmixed;
	}
	if (dlin) {
		*dlin = lin;
	}
	return rc;
}
