// The FFIELD cases of the SPDE model: the prefix of its files, the two builds
// (the first for the joint prior, the second the component), the engine
// hooks, the initial values and fixed flags of theta_T, theta_K and theta_oc,
// and their registration. Also the prefixed-key reader that the mesh models
// share.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-maps.h"
#include "zarn-models.h"
#include "zarn-spde.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

char *zarn_ffield_spde_key(zarn_ffield_tp *ff, const char *model, const char *what, const char *def)
{
	static const char *forms[3] = {"%s_%s", "%s.%s", "%s%s"};
	char *value = (char *) def;
	for (const char *form : forms) {
		char key[64];
		snprintf(key, sizeof(key), form, model, what);
		value = zarn_get_string(ff->ini, ff->secname, key, value);
	}
	return value;
}

static void spde_priors(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	zarn_prior_tp *p = mb->f_prior[ff->k];
	zarn_read_prior0(mb, ff->ini, ff->sec, &p[0], "NORMAL");
	zarn_read_prior1(mb, ff->ini, ff->sec, &p[1], "NORMAL");
	zarn_read_prior2(mb, ff->ini, ff->sec, &p[2], "NORMAL");
	zarn_read_prior3(mb, ff->ini, ff->sec, &p[3], "FLAT");
}

// The sizes come from the model files.
static void spde_sizes(zarn_ffield_tp *ff)
{
	(void) ff;
}

// Grows a per-setting array of 4 entries to n (>= 4), the new ones zero.
template <typename T> static void widen(T *&a, int n)
{
	T *b = Calloc(n, T);
	memcpy((void *) b, (const void *) a, 4 * sizeof(T));
	Free(a);
	a = b;
}

static void spde_hyper(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	const char *s = ff->secname;

	char *prefix = zarn_ffield_spde_key(ff, "SPDE", "PREFIX", ".");
	if (mb->verbose) {
		printf("\t\tspde.prefix = [%s]\n", prefix);
	}
	zarn_spde_tp *first = NULL, *spde = NULL;
	// The mesh files of the prefix are read now.
	zarn_context_key("SPDE.PREFIX", prefix);
	zarn_spde_build_model(&first, prefix);
	zarn_spde_build_model(&spde, prefix);
	mb->f_model[k] = (void *) first;
	// the working model, until the precision step takes it
	mb->f_Qfunc_arg[k] = (void *) spde;

	// The engine calls hook 0 only once its size is known.
	Pronvek_ai_ZARN_userfunc0 = zarn_spde_userfunc0;
	Pronvek_ai_ZARN_userfunc0_dim = 2 * spde->n;
	Pronvek_ai_ZARN_userfunc1 = zarn_spde_userfunc1_hook;
	Pronvek_ai_ZARN_userfunc1_dim = mb->ntheta;

	int *fixed = mb->f_fixed[k];
	double *initial = mb->f_initial[k];
	fixed[3] = zarn_get_boolean(ff->ini, s, "FIXED3", 1);
	initial[0] = zarn_get_double(ff->ini, s, "INITIAL0", 0.0);
	initial[1] = zarn_get_double(ff->ini, s, "INITIAL1", 0.0);
	initial[2] = zarn_get_double(ff->ini, s, "INITIAL2", 0.0);
	initial[3] = zarn_get_double(ff->ini, s, "INITIAL3", -20.0);

	int nT = spde->Tmodel->ntheta, nK = spde->Kmodel->ntheta, nh = nT + nK + 1;
	int m = (nh > 4 ? nh : 4);
	mb->f_ntheta[k] = m;
	mb->f_Tmodel[k] = Pronvek_strdup("basisT");
	mb->f_Kmodel[k] = Pronvek_strdup("basisK");
	if (mb->verbose) {
		printf("\t\tnT=[%d]\n", nT);
		printf("\t\tnK=[%d]\n", nK);
		printf("\t\tinitialise theta_t=[%g]\n", initial[0]);
		printf("\t\tinitialise theta_k=[%g]\n", initial[1]);
		printf("\t\tinitialise theta_rest=[%g]\n", initial[2]);
		printf("\t\tinitialise theta_oc=[%g]\n", initial[3]);
		printf("\t\tfixed_t=[%1d]\n", fixed[0]);
		printf("\t\tfixed_k=[%1d]\n", fixed[1]);
		printf("\t\tfixed_rest=[%1d]\n", fixed[2]);
		printf("\t\tfixed_oc=[%1d]\n", fixed[3]);
	}

	// The settings arrays keep their four entries; all per-component arrays
	// get the f_ntheta entries that grouping extends, the spares empty.
	widen(mb->f_fixed[k], m);
	widen(mb->f_initial[k], m);
	widen(mb->f_prior[k], m);
	fixed = mb->f_fixed[k];
	initial = mb->f_initial[k];
	Free(mb->f_theta[k]);
	Free(mb->f_theta_map[k]);
	Free(mb->f_theta_map_arg[k]);
	mb->f_theta[k] = Calloc(m, double **);
	mb->f_theta_map[k] = Calloc(m, zarn_map_func_tp *);
	mb->f_theta_map_arg[k] = Calloc(m, void *);

	// Entry e: T slot e, K slot e - nT, the oscillation slot last; its
	// setting index 0 (T[0]), 1 (K[0]), 3 (oc) or 2 (the rest).
	for (int e = 0; e < nh; e++) {
		int set = (e == 0 ? 0 : (e == nT ? 1 : (e == nh - 1 ? 3 : 2)));
		int isT = (e < nT), isK = (!isT && e < nh - 1);
		int idx = (isT ? e : e - nT);
		double **slot = (isT ? spde->Tmodel->theta[idx] : (isK ? spde->Kmodel->theta[idx] : spde->oc));

		char *tag = NULL, *dir = NULL;
		if (isT || isK) {
			Pronvek_sprintf(&tag, "%s.%1d for %s-%s", (isT ? "T" : "K"), idx, s,
					(isT ? mb->f_Tmodel[k] : mb->f_Kmodel[k]));
			Pronvek_sprintf(&dir, "%s-parameter-%s.%1d-%s", mb->f_dir[k], (isT ? "T" : "K"), idx,
					(isT ? mb->f_Tmodel[k] : mb->f_Kmodel[k]));
		} else {
			Pronvek_sprintf(&tag, "%s for %s", "Oc", s);
			Pronvek_sprintf(&dir, "%s-parameter-Oc", mb->f_dir[k]);
		}
		double v = zarn_theta_initial(mb, initial[set], fixed[set], s, tag);
		for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
			slot[t][0] = v;
		}
		zarn_map_func_tp *map = (isT || isK ? map_identity : map_probability);
		mb->f_theta[k][e] = slot;
		mb->f_theta_map[k][e] = map;
		if (isT) {
			spde->Tmodel->fixed[idx] = fixed[set];
		} else if (isK) {
			spde->Kmodel->fixed[idx] = fixed[set];
		}
		if (!fixed[set]) {
			zarn_prior_tp *prior = &mb->f_prior[k][set];
			zarn_theta_register(mb, slot, NULL, tag, tag, dir, prior->from_theta, prior->to_theta, map, NULL);
		}
		Free(tag);
		Free(dir);
	}
}

static void spde_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	zarn_spde_tp *spde = (zarn_spde_tp *) mb->f_Qfunc_arg[k];

	mb->f_Qfunc[k] = spde->Qfunc;
	mb->f_Qfunc_arg[k] = spde->Qfunc_arg;
	Pronvek_copy_graph(&mb->f_graph[k], spde->graph);
	mb->f_n[k] = mb->f_N[k] = spde->n;
	mb->f_rankdef[k] = 0.0;
}

static const zarn_ffield_cases_tp cases[] = {
	{F_SPDE, spde_priors, spde_sizes, spde_hyper, spde_precision},
};

const zarn_ffield_cases_tp *zarn_ffield_cases_spde(int id)
{
	return zarn_models_find_cases(cases, id);
}
