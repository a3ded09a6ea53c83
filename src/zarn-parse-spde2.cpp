// The FFIELD cases of the SPDE2 and SPDE3 models: prefix and transform keys,
// the two builds (the joint prior's and the working model), the hook entry,
// the check of the one joint prior, and the hyperparameters, none fixed.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-maps.h"
#include "zarn-models.h"
#include "zarn-spde2.h"
#include "zarn-spde3.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// What the two models differ in.
typedef struct {
	int id;
	const char *name;		       // "spde2", "spde3": key prefix and printed lines
	const char *model;		       // "SPDE2", "SPDE3": messages
	int hyperid;			       // registrations carry HYPERIDk
} spde_kind_tp;

static const spde_kind_tp kinds[] = {
	{F_SPDE2, "spde2", "SPDE2", 1},
	{F_SPDE3, "spde3", "SPDE3", 0},
};

static const spde_kind_tp *kind_of(int id)
{
	return (id == F_SPDE2 ? &kinds[0] : &kinds[1]);
}

// The value of the keys NAME_KEY, NAME.KEY and NAMEKEY in turn, each one
// present overriding the ones before, starting from def.
static const char *three_keys(zarn_ffield_tp *ff, const char *name, const char *key, const char *def)
{
	const char *seps[] = {"_", ".", ""};
	const char *v = def;
	for (const char *sep : seps) {
		char k[64];
		snprintf(k, sizeof(k), "%s%s%s", name, sep, key);
		v = zarn_get_string(ff->ini, ff->secname, k, (char *) v);
	}
	return v;
}

// Appends one entry to a hook table; its result entries start empty, so that
// the results writer finds every entry allocated.
static void append_hook(Pronvek_ai_ZARN_userfunc2_tp ***func, int *n, void ***args, char ***tag, int **len,
			Pronvek_density_tp ****density, Pronvek_ai_ZARN_userfunc2_tp *f, void *arg, const char *name)
{
	int m = *n + 1;
	*func = Realloc(*func, m, Pronvek_ai_ZARN_userfunc2_tp *);
	*args = Realloc(*args, m, void *);
	*tag = Realloc(*tag, m, char *);
	*len = Realloc(*len, m, int);
	*density = Realloc(*density, m, Pronvek_density_tp **);
	(*func)[m - 1] = f;
	(*args)[m - 1] = arg;
	(*tag)[m - 1] = Pronvek_strdup(name);
	(*len)[m - 1] = 0;
	(*density)[m - 1] = NULL;
	*n = m;
}

static void spde_priors(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	mb->f_prior[ff->k] = Calloc(1, zarn_prior_tp);
	zarn_read_prior0(mb, ff->ini, ff->sec, &mb->f_prior[ff->k][0], "MVNORM");
}

// The sizes come from the model files.
static void spde_sizes(zarn_ffield_tp *)
{
}

// The one joint prior of the ntheta hyperparameters.
static void check_prior(zarn_ffield_tp *ff, const spde_kind_tp *kind, int ntheta)
{
	zarn_prior_tp *p = &ff->mb->f_prior[ff->k][0];
	const char *name = (p->name ? p->name : "");

	if (kind->id == F_SPDE2) {
		if (!strcasecmp(name, "MVNORM")) {
			int dim = (int) p->parameters[0];
			if (dim != ntheta) {
				zarn_error_general_fmt("Dimension of the MVNORM prior is not equal to number of hyperparameters: %1d != %1d\n",
						       dim, ntheta);
			}
		} else if (!strcasecmp(name, "PCSPDEGA")) {
			if (ntheta != 2) {
				zarn_ffield_error(ff, "the PCSPDEGA prior needs 2 hyperparameters, the %s model has %1d", kind->model,
						  ntheta);
			}
		} else {
			zarn_ffield_error(ff, "prior [%s] is not available for the %s model; use MVNORM or PCSPDEGA", name,
					  kind->model);
		}
		return;
	}
	if (!p->parameters) {
		zarn_ffield_error(ff, "prior [%s] has no parameters, but the %s model needs a joint prior of dimension %1d",
				  name, kind->model, ntheta);
	}
	int dim = (int) p->parameters[0];
	if (dim != ntheta) {
		zarn_error_general_fmt("Dimension of the MVNORM prior is not equal to number of hyperparameters: %1d != %1d\n", dim,
				       ntheta);
	}
}

// What the section takes of its working model.
typedef struct {
	int ntheta;
	int *theta_first;
	double ***theta;
} work_tp;

// The joint prior's build into f_model, the working model into the last
// entry of its hook table (grown by one).
template <typename T>
static work_tp two_builds(zarn_ffield_tp *ff, int (*build)(T **, const char *, const char *, const char *),
			  const char *prefix, const char *transform, Pronvek_ai_ZARN_userfunc2_tp ***func, int *n,
			  void ***args, char ***tag, int **len, Pronvek_density_tp ****density,
			  Pronvek_ai_ZARN_userfunc2_tp *hook)
{
	T *first = NULL, *work = NULL;
	build(&first, prefix, transform, ff->secname);
	build(&work, prefix, transform, ff->secname);
	ff->mb->f_model[ff->k] = first;
	append_hook(func, n, args, tag, len, density, hook, work, ff->secname);
	work_tp w = {work->ntheta, &work->theta_first, work->theta};
	return w;
}

static void spde_hyper(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	const spde_kind_tp *kind = kind_of(mb->f_id[k]);

	const char *prefix = three_keys(ff, kind->model, "PREFIX", ".");
	const char *transform = three_keys(ff, kind->model, "TRANSFORM", "logit");
	if (mb->verbose) {
		printf("\t\t%s.prefix = [%s]\n", kind->name, prefix);
		printf("\t\t%s.transform = [%s]\n", kind->name, transform);
	}

	// The mesh files of the prefix are read now.
	char prefix_key[64];
	snprintf(prefix_key, sizeof(prefix_key), "%s.PREFIX", kind->model);
	zarn_context_key(prefix_key, prefix);
	work_tp w;
	if (kind->id == F_SPDE2) {
		w = two_builds<zarn_spde2_tp>(ff, zarn_spde2_build_model, prefix, transform, &Pronvek_ai_ZARN_userfunc2,
					      &Pronvek_ai_ZARN_userfunc2_n, &Pronvek_ai_ZARN_userfunc2_args,
					      &Pronvek_ai_ZARN_userfunc2_tag, &Pronvek_ai_ZARN_userfunc2_len,
					      &Pronvek_ai_ZARN_userfunc2_density, zarn_spde2_userfunc2);
	} else {
		w = two_builds<zarn_spde3_tp>(ff, zarn_spde3_build_model, prefix, transform, &Pronvek_ai_ZARN_userfunc3,
					      &Pronvek_ai_ZARN_userfunc3_n, &Pronvek_ai_ZARN_userfunc3_args,
					      &Pronvek_ai_ZARN_userfunc3_tag, &Pronvek_ai_ZARN_userfunc3_len,
					      &Pronvek_ai_ZARN_userfunc3_density, zarn_spde3_userfunc3);
	}
	int ntheta = w.ntheta;
	double ***slots = w.theta;

	int nt1 = (ntheta > 0 ? ntheta : 1);
	mb->f_ntheta[k] = ntheta;
	mb->f_initial[k] = Calloc(nt1, double);
	mb->f_fixed[k] = Calloc(nt1, int);
	mb->f_theta[k] = Calloc(nt1, double **);
	mb->f_theta_map[k] = Calloc(nt1, zarn_map_func_tp *);
	mb->f_theta_map_arg[k] = Calloc(nt1, void *);
	mb->f_prior[k] = Realloc(mb->f_prior[k], nt1, zarn_prior_tp);
	memset(&mb->f_prior[k][1], 0, (size_t) (nt1 - 1) * sizeof(zarn_prior_tp));
	if (mb->verbose) {
		printf("\t\tntheta = [%1d]\n", ntheta);
	}
	check_prior(ff, kind, ntheta);

	// Numbered keys beyond ntheta are read, so that they count as used.
	static const char *keys[] = {"FIXED%1d", "INITIAL%1d", "PRIOR%1d", "HYPERID%1d", "PARAMETERS%1d", "to.theta%1d",
				     "from.theta%1d"};
	for (int j = 0; j < 100; j++) {
		for (const char *fmt : keys) {
			char key[32];
			snprintf(key, sizeof(key), fmt, j);
			zarn_get_string(ff->ini, ff->secname, key, NULL);
		}
	}

	*w.theta_first = mb->ntheta;
	zarn_prior_tp *prior = &mb->f_prior[k][0];
	for (int j = 0; j < ntheta; j++) {
		char key[32], tag[160], *dir = NULL, *hyperid = NULL;
		snprintf(key, sizeof(key), "FIXED%1d", j);
		mb->f_fixed[k][j] = zarn_get_boolean(ff->ini, ff->secname, key, 0);
		if (mb->f_fixed[k][j]) {
			char msg[80];
			snprintf(msg, sizeof(msg), "Fixed hyperparmaters is not allowed in the %s model.", kind->model);
			zarn_error_general(msg);
		}
		snprintf(tag, sizeof(tag), "Theta%1d for %s", j + 1, ff->secname);
		snprintf(key, sizeof(key), "INITIAL%1d", j);
		double v = zarn_get_double(ff->ini, ff->secname, key, 0.0);
		v = zarn_theta_initial(mb, v, 0, ff->secname, tag);
		for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
			slots[j][t][0] = v;
		}
		if (mb->verbose) {
			printf("\t\tinitialise theta[%1d]=[%g]\n", j, v);
			printf("\t\tfixed[%1d]=[%1d]\n", j, mb->f_fixed[k][j]);
		}
		// the joint prior reads the component's values from here in fixed mode
		mb->f_theta[k][j] = slots[j];
		mb->f_theta_map[k][j] = map_identity;

		if (kind->hyperid) {
			snprintf(key, sizeof(key), "HYPERID%1d", j);
			const char *h = zarn_get_string(ff->ini, ff->secname, key, (char *) "0");
			Pronvek_sprintf(&hyperid, "%s|%s", h, ff->secname);
		}
		Pronvek_sprintf(&dir, "%s-parameter%1d", mb->f_dir[k], j + 1);
		zarn_theta_register(mb, slots[j], hyperid, tag, tag, dir, prior->from_theta, prior->to_theta, map_identity,
				    NULL);
		Free(dir);
		Free(hyperid);
	}
}

// The component's precision, graph and sizes from the working model.
template <typename T> static void from_work(zarn_ffield_tp *ff, T *m)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	mb->f_Qfunc[k] = m->Qfunc;
	mb->f_Qfunc_arg[k] = m->Qfunc_arg;
	Pronvek_copy_graph(&mb->f_graph[k], m->graph);
	mb->f_n[k] = mb->f_N[k] = m->n;
	mb->f_rankdef[k] = 0.0;
}

static void spde_precision(zarn_ffield_tp *ff)
{
	if (ff->mb->f_id[ff->k] == F_SPDE2) {
		from_work(ff, (zarn_spde2_tp *) Pronvek_ai_ZARN_userfunc2_args[Pronvek_ai_ZARN_userfunc2_n - 1]);
	} else {
		from_work(ff, (zarn_spde3_tp *) Pronvek_ai_ZARN_userfunc3_args[Pronvek_ai_ZARN_userfunc3_n - 1]);
	}
}

static const zarn_ffield_cases_tp cases[] = {
	{F_SPDE2, spde_priors, spde_sizes, spde_hyper, spde_precision},
	{F_SPDE3, spde_priors, spde_sizes, spde_hyper, spde_precision},
};

const zarn_ffield_cases_tp *zarn_ffield_cases_spde2(int id)
{
	return zarn_models_find_cases(cases, id);
}
