// The joint prior's cases of the SPDE2 and SPDE3 components: the
// hyperparameter vector into the joint prior's own build of the model, the
// group block, the numerical log normalising constant of one block times the
// free groups and the replicates, and the one joint prior of the vector.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-extra.h"
#include "zarn-ffield.h"
#include "zarn-spde2.h"
#include "zarn-spde3.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// What the case reads of the joint prior's copy of either model.
typedef struct {
	int ntheta;
	double ***theta;
	Pronvek_graph_tp *graph;
	Pronvek_Qfunc_tp *Qfunc;
	void *Qfunc_arg;
} copy_tp;

template <typename T> static copy_tp copy_of(T *m)
{
	copy_tp c = {m->ntheta, m->theta, m->graph, m->Qfunc, m->Qfunc_arg};
	return c;
}

double zarn_extra_spde2(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate)
{
	int id = mb->f_id[i], ng = mb->f_ngroup[i], t = Pronvek_thread_id;
	copy_tp m;
	int kind;

	if (id == F_SPDE2) {
		zarn_spde2_tp *spde2 = (zarn_spde2_tp *) mb->f_model[i];
		ZARN_EXTRA_ASSERT(spde2->Qfunc_arg == spde2);
		m = copy_of(spde2);
		kind = ZARN_NUMCONST_SPDE2;
	} else {
		ZARN_EXTRA_ASSERT(id == F_SPDE3);
		zarn_spde3_tp *spde3 = (zarn_spde3_tp *) mb->f_model[i];
		ZARN_EXTRA_ASSERT(spde3->Qfunc_arg == spde3);
		m = copy_of(spde3);
		kind = ZARN_NUMCONST_SPDE3;
	}
	int k = m.ntheta;
	double ***slots = m.theta;

	// The values into this thread's slots of the joint prior's copy; in fixed
	// mode those of the component's own slots at this thread.
	double *v = Calloc(k + 1, double);
	for (int j = 0; j < k; j++) {
		v[j] = (mb->fixed_mode ? mb->f_theta[i][j][t][0] : zarn_extra_take(theta, ntheta, count));
		slots[j][t][0] = v[j];
	}

	if (mb->f_group_model[i] != G_AR) {
		if (ng == 1) {
			ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (k));
		} else {
			ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (k)+1);
		}
	}
	double G, rg, val = 0.0;
	val += zarn_extra_group(mb, i, k, theta, ntheta, count, evaluate, &G, &rg);

	double L = zarn_extra_numconst(mb, i, kind, m.graph, m.Qfunc, m.Qfunc_arg, mb->f_constr_orig[i]);
	double g = (ng > 1 ? ng : 1);
	val += mb->f_nrep[i] * (G + (g - rg) * L);

	if (!mb->fixed_mode && evaluate) {
		val += zarn_extra_prior(&mb->f_prior[i][0], v, (mb->f_tag && mb->f_tag[i] ? mb->f_tag[i] : "a latent component"), 0);
	}
	Free(v);
	return val;
}
