// The joint prior's case of the SPDE model: theta_T, theta_K and theta_oc in
// registration order with their priors, the group block, and the numerical
// log density at zero of the component's first build, evaluated at these
// values through the calling thread's theta_extra and oscillation slot.
#include <stdio.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-extra.h"
#include "zarn-spde.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

#define IMAX(a, b) ((a) > (b) ? (a) : (b))

double zarn_extra_spde(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	zarn_spde_tp *spde = (zarn_spde_tp *) mb->f_model[i];
	ZARN_EXTRA_ASSERT(spde->Qfunc_arg == spde);
	int nT = spde->Tmodel->ntheta, nK = spde->Kmodel->ntheta, nh = nT + nK + 1;
	int m = (nh > 4 ? nh : 4), ng = mb->f_ngroup[i], t = Pronvek_thread_id;
	const char *what = (mb->f_tag && mb->f_tag[i] ? mb->f_tag[i] : "a latent component");
	double val = 0.0;

	int fixed[4];
	for (int s = 0; s < 4; s++) {
		fixed[s] = (mb->fixed_mode || mb->f_fixed[i][s]);
	}
	double *tT = Calloc(nT, double), *tK = Calloc(nK, double), oc = 0.0;

	// Entry e: T[e], K[e - nT], then oc; its setting 0 (T[0]), 1 (K[0]), 3 (oc)
	// or 2 (the rest). A fixed one takes its initial value and no theta.
	for (int e = 0; e < nh; e++) {
		int set = (e == 0 ? 0 : (e == nT ? 1 : (e == nh - 1 ? 3 : 2)));
		double v = (fixed[set] ? mb->f_initial[i][set] : zarn_extra_take(theta, ntheta, count));
		if (e < nT) {
			tT[e] = v;
		} else if (e < nh - 1) {
			tK[e - nT] = v;
		} else {
			oc = v;
		}
		if (evaluate && !fixed[set]) {
			val += zarn_extra_prior(&mb->f_prior[i][set], &v, what, set);
		}
	}
	spde->Tmodel->theta_extra[t] = tT;
	spde->Kmodel->theta_extra[t] = tK;
	spde->oc[t][0] = oc;

	if (mb->f_group_model[i] != G_AR) {
		ZARN_EXTRA_ASSERT(IMAX(4, nT + nK + 1) + (mb->f_ngroup[i] > 1 ? 1 : 0) == mb->f_ntheta[i]);
		if (ng == 1) {
			ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (((4) > (nT + nK + 1) ? (4) : (nT + nK + 1))));
		} else {
			ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (((4) > (nT + nK + 1) ? (4) : (nT + nK + 1)))+1);
		}
	}
	double G = 0.0, rg = 0.0;
	val += zarn_extra_group(mb, i, m, theta, ntheta, count, evaluate, &G, &rg);

	double L = zarn_extra_numconst(mb, i, ZARN_NUMCONST_SPDE, spde->graph, spde->Qfunc, spde->Qfunc_arg,
				       mb->f_constr_orig[i]);
	val += mb->f_nrep[i] * (G + (ng > 1 ? ng - rg : 1.0) * L);

	spde->Tmodel->theta_extra[t] = NULL;
	spde->Kmodel->theta_extra[t] = NULL;
	Free(tT);
	Free(tK);
	return val;
}
