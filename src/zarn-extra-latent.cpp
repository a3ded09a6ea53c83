// The joint prior's cases of the latent components: the group block that
// every grouped component shares, the one-precision models, the bivariate
// IID model and the models whose hyperparameters enter only a mean or a copy.
// Each case reads its hyperparameters in registration order, adds its log
// density at zero times its replicates, and its priors.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-ar.h"
#include "zarn-extra.h"
#include "zarn-ffield.h"
#include "zarn-maps.h"
#include "zarn-models.h"
#include "zarn-priors.h"
#include "zarn-spde.h"
#include "zarn-rgeneric.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Hyperparameter k of component i is fixed in fixed mode or by its flag.
static int is_fixed(zarn_tp *mb, int i, int k)
{
	return (mb->fixed_mode || mb->f_fixed[i][k]);
}

// The value of hyperparameter k of component i: its slot at the caller's
// thread when fixed, else theta[*count].
static double read_hyper(zarn_tp *mb, int i, int k, double *theta, int ntheta, int *count)
{
	if (is_fixed(mb, i, k)) {
		return mb->f_theta[i][k][Pronvek_thread_id][0];
	}
	return zarn_extra_take(theta, ntheta, count);
}

// The prior of hyperparameter k of component i at *v, when it counts.
static double hyper_prior(zarn_tp *mb, int i, int k, double *v, int evaluate)
{
	if (!evaluate || is_fixed(mb, i, k)) {
		return 0.0;
	}
	return zarn_extra_prior(&mb->f_prior[i][k], v, (mb->f_tag && mb->f_tag[i] ? mb->f_tag[i] : "a latent component"),
				k);
}

int zarn_extra_fixed(zarn_tp *mb, int i, int k)
{
	return is_fixed(mb, i, k);
}

double zarn_extra_read(zarn_tp *mb, int i, int k, double *theta, int ntheta, int *count)
{
	return read_hyper(mb, i, k, theta, ntheta, count);
}

double zarn_extra_hyper_prior(zarn_tp *mb, int i, int k, double *v, int evaluate)
{
	return hyper_prior(mb, i, k, v, evaluate);
}

// The log density at 0 of the first p states of a stationary AR(p) with
// marginal precision kappa and PACFs r, and in *w the innovation variance at
// unit marginal variance. Order 0 has no first states and w = 1.
static double ar_first_states(int p, const double *r, double kappa, double *w)
{
	*w = 1.0;
	if (p <= 0) {
		return 0.0;
	}
	double *par = Calloc(1 + p + p * p, double), *zero = Calloc(p, double);
	par[0] = p;
	ar_marginal_distribution(p, r, w, par + 1 + p);
	for (int j = 0; j < p * p; j++) {
		par[1 + p + j] *= kappa;
	}
	double L0 = priorfunc_mvnorm(zero, par);
	Free(par);
	Free(zero);
	return L0;
}

double zarn_extra_group(zarn_tp *mb, int i, int k, double *theta, int ntheta, int *count, int evaluate, double *G, double *rg)
{
	int ng = mb->f_ngroup[i];
	double val = 0.0;

	*G = 0.0;
	*rg = 0.0;
	if (ng <= 1) {
		return 0.0;
	}

	double n_w = (double) mb->f_N[i] / ng;
	double r_w = mb->f_rankdef[i] / ng;
	int model = mb->f_group_model[i];

	if (model == G_AR) {
		// Half the log determinant of the group precision: the density at 0 of
		// the first p states, then one innovation of variance v / kappa for each
		// of the others. Order 0 has no first states and v = 1.
		int p = mb->f_group_order[i];
		double lg = read_hyper(mb, i, k, theta, ntheta, count);
		double *a = Calloc(p + 1, double), *r = Calloc(p + 1, double);
		for (int j = 1; j <= p; j++) {
			a[j] = read_hyper(mb, i, k + j, theta, ntheta, count);
			r[j - 1] = ar_map_pacf(a[j], ZARN_MAP_FORWARD, NULL);
		}
		double kappa = exp(lg), v = 1.0;
		double L0 = ar_first_states(p, r, kappa, &v);
		double cg = L0 + (ng - p) * (0.5 * log(kappa / v) - ZARN_LOG_NORMC_GAUSSIAN) + ng * ZARN_LOG_NORMC_GAUSSIAN;
		*G = (n_w - r_w) * cg;
		val += hyper_prior(mb, i, k, &lg, evaluate);
		for (int j = 1; j <= p; j++) {
			val += hyper_prior(mb, i, k + j, &a[j], evaluate);
		}
		Free(a);
		Free(r);
		return val;
	}

	double t = read_hyper(mb, i, k, theta, ntheta, count);
	double cg, rho, phi;
	switch (model) {
	case G_EXCHANGEABLE:
	case G_EXCHANGEABLEPOS:
		rho = (model == G_EXCHANGEABLE ? map_group_rho(t, ZARN_MAP_FORWARD, (void *) &ng)
		       : map_probability(t, ZARN_MAP_FORWARD, NULL));
		cg = -0.5 * (log(1.0 + (ng - 1.0) * rho) + (ng - 1.0) * log(1.0 - rho));
		break;
	case G_AR1:
		phi = map_phi(t, ZARN_MAP_FORWARD, NULL);
		if (mb->f_group_cyclic[i]) {
			cg = -0.5 * ng * log(1.0 - phi * phi) + 0.5 * zarn_ar1_cyclic_logdet(ng, phi);
		} else {
			cg = -0.5 * (ng - 1.0) * log(1.0 - phi * phi);
		}
		break;
	case G_RW1:
	case G_BESAG:
		cg = 0.5 * (ng - 1.0) * t;
		*rg = 1.0;
		break;
	case G_RW2:
		cg = 0.5 * (ng - 2.0) * t;
		*rg = 2.0;
		break;
	case G_IID:
		cg = 0.5 * ng * t;
		break;
	default:
		abort();
	}
	*G = (n_w - r_w) * cg;
	val += hyper_prior(mb, i, k, &t, evaluate);
	return val;
}

// One log precision: the structure matrix adds nothing, only the precision,
// the rank deficiency and, for IID, the mean log scale of one block.
static double one_precision(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	int ng = mb->f_ngroup[i];
	double val = 0.0, G, rg;

	double lp = read_hyper(mb, i, 0, theta, ntheta, count);
	if (mb->f_group_model[i] != G_AR) {
		if (ng == 1) {
			ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (1));
		} else {
			ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (1)+1);
		}
	}
	val += zarn_extra_group(mb, i, 1, theta, ntheta, count, evaluate, &G, &rg);

	double s = 0.0;
	if (mb->f_id[i] == F_IID && mb->f_scale && mb->f_scale[i]) {
		int m = mb->f_N[i] / (ng > 1 ? ng : 1);
		for (int j = 0; j < m; j++) {
			s += log(mb->f_scale[i][j]);
		}
		s /= m;
	}
	double factor = (ng > 1 ? 1.0 - rg / ng : 1.0);
	val += mb->f_nrep[i] * (G + factor * (mb->f_N[i] - mb->f_rankdef[i]) * (0.5 * (lp + s) - ZARN_LOG_NORMC_GAUSSIAN));
	val += hyper_prior(mb, i, 0, &lp, evaluate);
	return val;
}

// The bivariate IID model: x pairs of one correlated normal each.
static double iid2d(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	double val = 0.0;

	if (mb->f_ngroup[i] > 1) {
		fprintf(stderr, "\n\n F_2DIID is not yet prepared for ngroup > 1\n");
		Pronvek_exit(EXIT_FAILURE);
	}
	ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == 3);
	double h[3];
	for (int k = 0; k < 3; k++) {
		h[k] = read_hyper(mb, i, k, theta, ntheta, count);
	}
	double rho = map_phi(h[2], ZARN_MAP_FORWARD, NULL);
	ZARN_EXTRA_ASSERT(mb->f_ngroup[i] == 1);

	double x = mb->f_n[i] - mb->f_rankdef[i];
	val += mb->f_nrep[i] * (0.5 * x * h[0] + 0.5 * x * h[1] - 2.0 * x * ZARN_LOG_NORMC_GAUSSIAN - 0.5 * x * log(1.0 - rho * rho));
	for (int k = 0; k < 3; k++) {
		val += hyper_prior(mb, i, k, &h[k], evaluate);
	}
	return val;
}

// Models whose hyperparameters enter only a mean or a copy: nh free ones are
// read and priced; the fixed-precision Gaussian part adds its density at 0.
static double mean_model(zarn_tp *mb, int i, int nh, double *theta, int ntheta, int *count, int evaluate)
{
	double val = 0.0;

	for (int k = 0; k < nh; k++) {
		if (!is_fixed(mb, i, k)) {
			double v = zarn_extra_take(theta, ntheta, count);
			val += hyper_prior(mb, i, k, &v, evaluate);
		}
	}
	val += mb->f_Ntotal[i] * (0.5 * log(mb->f_precision[i]) - ZARN_LOG_NORMC_GAUSSIAN);
	return val;
}

// AR1 (phi = map_phi(a)) and OU (phi = exp(b)): the innovation precision and
// the log determinant of the structure of one block.
static double ar1_ou(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	int ng = mb->f_ngroup[i], ng1 = (ng > 1 ? ng : 1);
	double val = 0.0, G, rg;

	double lp = read_hyper(mb, i, 0, theta, ntheta, count);
	double b = read_hyper(mb, i, 1, theta, ntheta, count);
	if (mb->f_group_model[i] != G_AR) {
		if (ng == 1) {
			ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (2));
		} else {
			ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (2)+1);
		}
	}
	val += zarn_extra_group(mb, i, 2, theta, ntheta, count, evaluate, &G, &rg);

	double lq = lp, D = 0.0;
	if (mb->f_id[i] == F_AR1) {
		double phi = map_phi(b, ZARN_MAP_FORWARD, NULL);
		lq = lp - log(1.0 - phi * phi);
		D = (mb->f_cyclic[i] ? zarn_ar1_cyclic_logdet((int) ((double) mb->f_N[i] / ng1), phi) : log(1.0 - phi * phi));
	} else {
		double phi = exp(b), *x = mb->f_locations[i];
		int n = *(int *) mb->f_Qfunc_arg_orig[i];
		for (int j = 1; j < n; j++) {
			D -= log(1.0 - exp(-2.0 * phi * (x[j] - x[j - 1])));
		}
	}
	val += mb->f_nrep[i] * (G + (1.0 - rg / ng1) * ((mb->f_N[i] - mb->f_rankdef[i]) * (0.5 * lq - ZARN_LOG_NORMC_GAUSSIAN) +
							0.5 * ng1 * D));
	val += hyper_prior(mb, i, 0, &lp, evaluate);
	val += hyper_prior(mb, i, 1, &b, evaluate);
	return val;
}

// AR(p): the first p states from their stationary marginal, then n - p
// innovations, per group block; a REFAR prior on the first PACF is the joint
// prior of all p.
static double ar_p(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	int p = mb->f_order[i], ng = mb->f_ngroup[i], ng1 = (ng > 1 ? ng : 1);
	double val = 0.0, G = 0.0, rg = 0.0;

	ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == p + 1);
	double lp = read_hyper(mb, i, 0, theta, ntheta, count);
	double *a = Calloc(p + 1, double), *r = Calloc(p + 1, double);
	for (int j = 1; j <= p; j++) {
		a[j] = read_hyper(mb, i, j, theta, ntheta, count);
		r[j - 1] = ar_map_pacf(a[j], ZARN_MAP_FORWARD, NULL);
	}
	if (ng > 1 && mb->f_group_model[i] == G_AR) {
		val += zarn_extra_group(mb, i, p + 1, theta, ntheta, count, evaluate, &G, &rg);
	}
	double kappa = exp(lp), w;
	double L0 = ar_first_states(p, r, kappa, &w);
	double n = (double) mb->f_n[i] / ng1, rd = mb->f_rankdef[i] / ng1;
	val += mb->f_nrep[i] * (G + (ng1 - rg) * (L0 + (n - p - rd) * (0.5 * log(kappa / w) - ZARN_LOG_NORMC_GAUSSIAN)));
	val += hyper_prior(mb, i, 0, &lp, evaluate);
	if (p > 0 && mb->f_prior[i][1].id == P_REFAR) {
		if (evaluate) {
			val += zarn_extra_prior(&mb->f_prior[i][1], a + 1,
						(mb->f_tag && mb->f_tag[i] ? mb->f_tag[i] : "a latent component"), 1);
		}
	} else {
		for (int j = 1; j <= p; j++) {
			val += hyper_prior(mb, i, j, &a[j], evaluate);
		}
	}
	Free(a);
	Free(r);
	return val;
}

double zarn_extra_latent(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	int id = mb->f_id[i];

	switch (id) {
	case F_RW2D:
	case F_BESAG:
	case F_SEASONAL:
	case F_IID:
	case F_RW1:
	case F_RW2:
	case F_CRW2:
	case F_GENERIC0:
		return one_precision(mb, i, theta, ntheta, count, evaluate);
	case F_2DIID:
		return iid2d(mb, i, theta, ntheta, count, evaluate);
	case F_COPY:
		// a COPY that is the same as another takes its beta from that one
		return mean_model(mb, i, (mb->f_same_as && mb->f_same_as[i] ? 0 : 1), theta, ntheta, count, evaluate);
	case F_CLINEAR:
		return mean_model(mb, i, 1, theta, ntheta, count, evaluate);
	case F_SIGM:
	case F_REVSIGM:
	case F_LOG1EXP:
		return mean_model(mb, i, 3, theta, ntheta, count, evaluate);
	case F_AR1:
	case F_OU:
		return ar1_ou(mb, i, theta, ntheta, count, evaluate);
	case F_AR:
		return ar_p(mb, i, theta, ntheta, count, evaluate);
	case F_BESAG2:
	case F_BYM:
	case F_BYM2:
	case F_GENERIC1:
	case F_GENERIC2:
	case F_RW2DIID:
		return zarn_extra_two_part(mb, i, theta, ntheta, count, evaluate);
	case F_IID1D:
	case F_IID2D:
	case F_IID3D:
	case F_IID4D:
	case F_IID5D:
		return zarn_extra_iid_wishart(mb, i, theta, ntheta, count, evaluate);
	case F_MEC:
	case F_MEB:
		return zarn_extra_measurement_error(mb, i, theta, ntheta, count, evaluate);
	case F_SPDE:
		return zarn_extra_spde(mb, i, theta, ntheta, count, evaluate);
	case F_SPDE2:
	case F_SPDE3:
		return zarn_extra_spde2(mb, i, theta, ntheta, count, evaluate);
	case F_RGENERIC:
		return zarn_extra_rgeneric(mb, i, theta, ntheta, count, evaluate);
	case F_BESAGPROPER:
	case F_BESAGPROPER2:
	case F_Z:
	case F_MATERN2D:
	case F_GENERIC3:
	case F_SLM:
		return zarn_extra_numeric(mb, i, theta, ntheta, count, evaluate);
	default:
		break;
	}

	printf("line[%1d] mb->f_id[i] = [ %.12f ]\n", __LINE__, (double) id);
	fflush(stdout);
	abort();
}
