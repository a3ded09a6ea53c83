// The joint prior's walk over the likelihood sections: each section's family
// hyperparameters, then its link's, then its mix's, in registration order.
// None enters a normalising constant; each free one takes its theta entry and
// adds its prior.
#include <stdio.h>
#include <stdlib.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-extra.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Hyperparameters per family id: 1 uses the unnumbered fixed flag and prior,
// 2 and 3 the numbered ones; GEV (4) and TSTRATA (6) are handled apart.
static const int family_nhyper[51] = {
	0, 1, 1, 2, 2, 2, 0, 0, 2, 0,	   // 0-9
	0, 1, 1, 1, 2, 2, 2, 1, 1, 1,	   // 10-19
	1, 2, 2, 2, 3, 3, 1, 1, 2, 0,	   // 20-29
	0, 1, 1, 1, 1, 1, 1, 2, 2, 1,	   // 30-39
	1, 2, 2, 1, 1, 2, 1, 1, 2, 2,	   // 40-49
	0			       // 50
};

// Takes theta[*count] for a free hyperparameter and returns its prior at
// scale times that value (when evaluate is set).
static double one_hyper(double *theta, int ntheta, int *count, int fixed, zarn_prior_tp *prior, int evaluate, double scale,
			const char *what, int index)
{
	if (fixed) {
		return 0.0;
	}
	double v = zarn_extra_take(theta, ntheta, count) * scale;
	return (evaluate ? zarn_extra_prior(prior, &v, what, index) : 0.0);
}

static double link_hyper(zarn_data_section_tp *ds, double *theta, int ntheta, int *count, int evaluate)
{
	double val = 0.0;

	switch (ds->link_id) {
	case LINK_IDENTITY:
	case LINK_LOG:
	case LINK_PROBIT:
	case LINK_CLOGLOG:
	case LINK_LOGIT:
	case LINK_TAN:
	case LINK_LOGLOG:
	case LINK_CAUCHIT:
		break;
	case LINK_TEST1:
	case LINK_SPECIAL2:
	case LINK_LOGOFFSET:
		val += one_hyper(theta, ntheta, count, ds->link_fixed[0], &ds->link_prior[0], evaluate, 1.0, "a link", 0);
		break;
	case LINK_SSLOGIT:
		val += one_hyper(theta, ntheta, count, ds->link_fixed[0], &ds->link_prior[0], evaluate, 1.0, "a link", 0);
		val += one_hyper(theta, ntheta, count, ds->link_fixed[1], &ds->link_prior[1], evaluate, 1.0, "a link", 1);
		break;
	case LINK_SPECIAL1: {
		val += one_hyper(theta, ntheta, count, ds->link_fixed[0], &ds->link_prior[0], evaluate, 1.0, "a link", 0);
		int p = ds->link_order;
		if (p > 0) {
			// one joint prior of all coefficients, fixed ones at their slot value
			double *beta = (double *) calloc((size_t) p, sizeof(double));
			for (int j = 0; j < p; j++) {
				beta[j] = (ds->link_fixed[j + 1] ? ds->link_parameters->betas[j][Pronvek_thread_id][0]
					   : zarn_extra_take(theta, ntheta, count));
			}
			if (evaluate) {
				val += zarn_extra_prior(&ds->link_prior[1], beta, "a link", 1);
			}
			free(beta);
		}
		break;
	}
	default:
		ZARN_EXTRA_ASSERT(0 == 1);
	}
	return val;
}

double zarn_extra_data(zarn_tp *mb, double *theta, int ntheta, int *count, int evaluate)
{
	double val = 0.0;
	int check = 0;

	for (int s = 0; s < mb->nds; s++) {
		zarn_data_section_tp *ds = &mb->data_sections[s];
		int id = ds->data_id;
		check += ds->data_ntheta;

		if (id == 6) {
			for (int k = 0; k < TSTRATA_MAXTHETA; k++) {
				val += one_hyper(theta, ntheta, count, ds->tstrata_fixed[k], &ds->tstrata_priors[k], evaluate, 1.0,
						 "a likelihood", k);
			}
		} else if (id >= 0 && id <= 50 && family_nhyper[id] == 1) {
			val += one_hyper(theta, ntheta, count, ds->fixed, &ds->prior, evaluate, 1.0, "a likelihood", 0);
		} else if (id >= 0 && id <= 50 && family_nhyper[id] > 1) {
			int fixed[3] = { ds->fixed0, ds->fixed1, ds->fixed2 };
			zarn_prior_tp *prior[3] = { &ds->prior0, &ds->prior1, &ds->prior2 };
			for (int k = 0; k < family_nhyper[id]; k++) {
				// the GEV shape's prior is on the scaled value
				double scale = (id == 4 && k == 1 ? ds->gev_scale_xi : 1.0);
				val += one_hyper(theta, ntheta, count, fixed[k], prior[k], evaluate, scale, "a likelihood", k);
			}
		}

		check += ds->link_ntheta;
		val += link_hyper(ds, theta, ntheta, count, evaluate);

		if (ds->mix_use) {
			check += ds->mix_ntheta;
			if (ds->mix_id != MIX_GAUSSIAN) {
				ZARN_EXTRA_ASSERT(0 == 1);
			}
			val += one_hyper(theta, ntheta, count, ds->mix_fixed, &ds->mix_prior, evaluate, 1.0, "a mix", 0);
		}
	}
	ZARN_EXTRA_ASSERT(mb->data_ntheta_all == check);
	return val;
}
