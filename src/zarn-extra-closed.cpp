// The joint prior's cases of the latent components whose log density at zero
// has a closed form beyond one precision: the two-block Besag model, the
// IID1D-IID5D models with their Wishart prior, the two-part models BYM, BYM2,
// GENERIC2 and RW2DIID, GENERIC1 through the eigenvalues of its matrix, and
// the measurement-error models MEC and MEB. Each case reads its
// hyperparameters in registration order, runs the group block, adds its
// constant times its replicates, and its priors.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include <gsl/gsl_matrix.h>

#include "error-handler.h"
#include "lapack-interface.h"
#include "zarn-extra.h"
#include "zarn-ffield.h"
#include "zarn-maps.h"
#include "zarn-models.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The group factor 1 - r_g/ng, 1 without groups.
static double group_factor(zarn_tp *mb, int i, double rg)
{
	int ng = mb->f_ngroup[i];
	return (ng > 1 ? 1.0 - rg / ng : 1.0);
}

double zarn_extra_two_part(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	int id = mb->f_id[i], ng = mb->f_ngroup[i];
	double val = 0.0, G, rg;
	const double c = ZARN_LOG_NORMC_GAUSSIAN;

	double t0 = zarn_extra_read(mb, i, 0, theta, ntheta, count);
	double t1 = zarn_extra_read(mb, i, 1, theta, ntheta, count);
	double p1 = ((id == F_GENERIC1 || id == F_GENERIC2) ? map_probability(t1, ZARN_MAP_FORWARD, NULL) : 0.0);
	ZARN_EXTRA_COUNT_CHECK(mb, i, 2);
	val += zarn_extra_group(mb, i, 2, theta, ntheta, count, evaluate, &G, &rg);

	double n = mb->f_n[i], r = mb->f_rankdef[i], S = (ng > 1 ? (double) ng : 1.0);
	double own = 0.0, v1 = t1;
	switch (id) {
	case F_BESAG2: {
		// The Besag block has precision tau/a^2; given it, each partner has
		// precision a^2 P, so a leaves the determinant when r is 0.
		double nr = 0.5 * mb->f_N[i];
		own = (nr - r) * (0.5 * (t0 - 2.0 * t1) - c) + nr * (t1 + 0.5 * log(mb->f_precision[i]) - c);
		break;
	}
	case F_BYM:
		own = 0.5 * n * t0 + 0.5 * (n - r) * t1 - c * (0.5 * n + 0.5 * (n - r));
		break;
	case F_BYM2:
	case F_RW2DIID: {
		// n nodes of precision tau/(1 - phi); the structured half adds nothing
		double phi = map_probability(t1, ZARN_MAP_FORWARD, NULL);
		own = -n * c + 0.5 * n * (t0 - log(1.0 - phi));
		break;
	}
	case F_GENERIC1: {
		// log det (I - beta M / lambda_max) of one block
		zarn_generic1_arg_tp *g = (zarn_generic1_arg_tp *) mb->f_Qfunc_arg_orig[i];
		double nb = n / S, E = 0.0;
		for (int k = 0; k < nb; k++) {
			E += log(1.0 - p1 * g->eigenvalues[k] / g->max_eigenvalue);
		}
		own = (n - r) * (0.5 * t0 - c) + 0.5 * S * E;
		break;
	}
	case F_GENERIC2: {
		// te is the log of the second precision tau h2/(1 - h2); the prior of
		// record 1 is a prior on te (the change from internal h2 has Jacobian 1)
		double te = t0 + log(p1 / (1.0 - p1));
		own = 0.5 * n * te + 0.5 * (n - r) * t0 - c * (0.5 * n + 0.5 * (n - r));
		v1 = te;
		break;
	}
	default:
		abort();
	}
	val += mb->f_nrep[i] * (G + group_factor(mb, i, rg) * own);
	val += zarn_extra_hyper_prior(mb, i, 0, &t0, evaluate);
	val += zarn_extra_hyper_prior(mb, i, 1, &v1, evaluate);
	return val;
}

// Cleared by the first warning that a Wishart prior ignores fixed entries.
static std::atomic<int> wishart_first(1);

double zarn_extra_iid_wishart(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	int dim = mb->f_id[i] - F_IID1D + 1, nt = dim * (dim + 1) / 2;
	int cursor = *count, nfixed = 0, k = 0;
	double val = 0.0, G, rg, logJ = 0.0;
	double values[5 * 6 / 2] = { 0.0 };

	for (; k < dim; k++) {
		nfixed += zarn_extra_fixed(mb, i, k);
		double t = zarn_extra_read(mb, i, k, theta, ntheta, &cursor);
		logJ += t;
		values[k] = exp(t);
	}
	for (int a = 0; a < dim - 1; a++) {
		for (int b = a + 1; b < dim; b++, k++) {
			nfixed += zarn_extra_fixed(mb, i, k);
			double t = zarn_extra_read(mb, i, k, theta, ntheta, &cursor);
			logJ += log(map_phi(t, ZARN_MAP_DERIVATIVE, NULL));
			values[k] = map_phi(t, ZARN_MAP_FORWARD, NULL);
		}
	}
	ZARN_EXTRA_ASSERT(k == nt);

	// The adjusted correlations always give a positive definite covariance.
	zarn_iid_wishart_adjust(dim, values);
	gsl_matrix *Q = gsl_matrix_alloc(dim, dim);
	zarn_iid_wishart_precision(Q, dim, values);
	double ld = Pronvek_gsl_spd_logdet(Q);
	gsl_matrix_free(Q);

	ZARN_EXTRA_COUNT_CHECK(mb, i, nt);
	val += zarn_extra_group(mb, i, nt, theta, ntheta, &cursor, evaluate, &G, &rg);
	int u = mb->f_n[i] / dim;
	double own = (u - mb->f_rankdef[i]) * (0.5 * ld - dim * ZARN_LOG_NORMC_GAUSSIAN);
	val += mb->f_nrep[i] * (G + group_factor(mb, i, rg) * own);

	// The Jacobian belongs to the Wishart prior: neither counts when the case
	// took no theta entry or single priors are off.
	if (cursor > *count) {
		if (nfixed > 0 && wishart_first.exchange(0)) {
			fprintf(stderr, "\n\n\nWARNING: Wishart prior is not corrected to account for %d fixed hyperparameters.\n\n",
				nfixed);
		}
		if (evaluate) {
			const char *tag = (mb->f_tag && mb->f_tag[i] ? mb->f_tag[i] : "a latent component");
			val += zarn_extra_prior(&mb->f_prior[i][0], values, tag, 0);
			val += logJ;
		}
	}
	*count = cursor;
	return val;
}

double zarn_extra_measurement_error(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	int is_mec = (mb->f_id[i] == F_MEC), ng = mb->f_ngroup[i], ng1 = (ng > 1 ? ng : 1);
	double val = 0.0, G, rg, mean_x = 0.0, lx = 0.0;

	// each prior right after its read; beta before prec_u is read
	double b = zarn_extra_read(mb, i, 0, theta, ntheta, count);
	val += zarn_extra_hyper_prior(mb, i, 0, &b, evaluate);
	double beta = mb->f_theta_map[i][0](b, ZARN_MAP_FORWARD, mb->f_theta_map_arg[i][0]);
	double lu = zarn_extra_read(mb, i, 1, theta, ntheta, count);
	val += zarn_extra_hyper_prior(mb, i, 1, &lu, evaluate);
	if (is_mec) {
		mean_x = zarn_extra_read(mb, i, 2, theta, ntheta, count);
		val += zarn_extra_hyper_prior(mb, i, 2, &mean_x, evaluate);
		lx = zarn_extra_read(mb, i, 3, theta, ntheta, count);
		val += zarn_extra_hyper_prior(mb, i, 3, &lx, evaluate);
		ZARN_EXTRA_COUNT_CHECK(mb, i, 4);
	} else {
		ZARN_EXTRA_COUNT_CHECK(mb, i, 2);
	}
	val += zarn_extra_group(mb, i, (is_mec ? 4 : 2), theta, ntheta, count, evaluate, &G, &rg);

	int n = mb->f_N[i] / ng1;
	double L;
	if (is_mec) {
		// Per node, the component's density at 0 (precision c_j / beta^2) and
		// the marginal density of the observed covariate, w_j ~ N(mean_x, 1/v_j).
		ZARN_EXTRA_ASSERT(mb->f_scale[i]);
		double prec_u = exp(lu), prec_x = exp(lx), A1 = 0.0, A2 = 0.0, A3 = 0.0;
		for (int j = 0; j < n; j++) {
			double s = mb->f_scale[i][j], w = mb->f_locations[i][j];
			double cj = prec_u * s + prec_x;
			double vj = 1.0 / (1.0 / (s * prec_u) + 1.0 / prec_x);
			A1 += log(cj / (beta * beta));
			A2 += log(vj);
			A3 += vj * (w - mean_x) * (w - mean_x);
		}
		L = 0.5 * ng1 * (A1 + A2 - A3) - (mb->f_N[i] - mb->f_rankdef[i]) * 2.0 * ZARN_LOG_NORMC_GAUSSIAN;
	} else {
		// node j has precision prec_u s_j / beta^2: the scales enter by their mean log
		double m = 0.0;
		if (mb->f_scale[i]) {
			for (int j = 0; j < n; j++) {
				m += log(mb->f_scale[i][j]);
			}
			m /= n;
		}
		L = (mb->f_N[i] - mb->f_rankdef[i]) * (0.5 * (lu + m - log(beta * beta)) - ZARN_LOG_NORMC_GAUSSIAN);
	}
	val += mb->f_nrep[i] * (G + group_factor(mb, i, rg) * L);
	return val;
}
