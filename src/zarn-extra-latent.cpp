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
#include "zarn-extra.h"
#include "zarn-ffield.h"
#include "zarn-maps.h"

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
		// Stand-in: the AR branch of the group block (from
		// ar_marginal_distribution) replaces this stop.
		zarn_error_general("The joint prior of a group of model AR is not available yet.");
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
		exit(1);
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
	default:
		break;
	}

	if (id >= F_RW2D && id <= F_LOG1EXP) {
		// Stand-in: the joint-prior cases of the remaining models arrive with
		// their models; until then such a component stops the run.
		char *msg = NULL;
		Pronvek_sprintf(&msg, "The joint prior of latent model code %1d is not available yet.", id);
		zarn_error_general(msg);
	}
	printf("line[%1d] mb->f_id[i] = [ %.12f ]\n", __LINE__, (double) id);
	fflush(stdout);
	abort();
}
