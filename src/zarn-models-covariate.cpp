// Latent models whose prior mean is a known function of a covariate with
// hyperparameters: the covariate-effect models CLINEAR (b x with b in a
// range), SIGM and REVSIGM (a sigmoid in x rising from 0 to beta, and its
// mirror) and LOG1EXP (beta log(1 + exp(alpha - gamma x))), each with the
// fixed large precision PRECISION, and the measurement-error models MEC
// (classical error) and MEB (Berkson error), whose precision depends on the
// hyperparameters as well. The covariate values are the component's
// locations. Each component is n unconnected nodes: a diagonal precision and
// a mean-function record that the engine evaluates at every hyperparameter
// value. This file owns the argument records, the precision and mean
// functions, the four selections of the six models and the range of beta.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>

#include "error-handler.h"
#include "openmp.h"
#include "utils.h"
#include "zarn-maps.h"
#include "zarn-models.h"
#include "zarn-priors.h"
#include "zarn-read-data.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// ---------------------------------------------------------------------------
// Precision and mean functions

// The calling thread's value of a slot.
static inline double value(double **slot)
{
	return slot[Pronvek_thread_id][0];
}

double Qfunc_clinear(int, int, void *arg)
{
	return ((zarn_clinear_arg_tp *) arg)->precision;
}

double Qfunc_sigm(int, int, void *arg)
{
	return ((zarn_sigm_arg_tp *) arg)->precision;
}

double Qfunc_log1exp(int, int, void *arg)
{
	return ((zarn_log1exp_arg_tp *) arg)->precision;
}

double mfunc_clinear(int i, void *arg)
{
	zarn_clinear_arg_tp *a = (zarn_clinear_arg_tp *) arg;
	return map_beta(value(a->beta), ZARN_MAP_FORWARD, a->range) * a->x[i];
}

// log g for g = (x_i/h)^s, h = exp(log halflife), s = exp(log shape): g/(1 + g)
// = 1/(1 + e^-log g) and 1/(1 + g) = 1/(1 + e^log g) stay finite where g
// overflows, and log g = -inf at x_i = 0.
static double sigm_log_g(zarn_sigm_arg_tp *a, int i)
{
	return exp(value(a->log_shape)) * (log(a->x[i]) - value(a->log_halflife));
}

double mfunc_sigm(int i, void *arg)
{
	zarn_sigm_arg_tp *a = (zarn_sigm_arg_tp *) arg;
	return value(a->beta) / (1.0 + exp(-sigm_log_g(a, i)));
}

double mfunc_revsigm(int i, void *arg)
{
	zarn_sigm_arg_tp *a = (zarn_sigm_arg_tp *) arg;
	return value(a->beta) / (1.0 + exp(sigm_log_g(a, i)));
}

double mfunc_log1exp(int i, void *arg)
{
	zarn_log1exp_arg_tp *a = (zarn_log1exp_arg_tp *) arg;
	// log(1 + e^t) = max(t, 0) + log(1 + e^-|t|): finite for every finite t.
	double t = value(a->alpha) - value(a->gamma) * a->x[i];
	return value(a->beta) * (fmax(t, 0.0) + log1p(exp(-fabs(t))));
}

double Qfunc_mec(int i, int, void *arg)
{
	zarn_mec_arg_tp *a = (zarn_mec_arg_tp *) arg;
	double b = map_beta(value(a->beta), ZARN_MAP_FORWARD, a->range);
	return (exp(value(a->log_prec_u)) * a->scale[i] + exp(value(a->log_prec_x))) / (b * b);
}

double mfunc_mec(int i, void *arg)
{
	zarn_mec_arg_tp *a = (zarn_mec_arg_tp *) arg;
	double b = map_beta(value(a->beta), ZARN_MAP_FORWARD, a->range);
	double pu = exp(value(a->log_prec_u)) * a->scale[i], px = exp(value(a->log_prec_x));
	return b * (pu * a->x[i] + px * value(a->mean_x)) / (pu + px);
}

double Qfunc_meb(int i, int, void *arg)
{
	zarn_meb_arg_tp *a = (zarn_meb_arg_tp *) arg;
	double b = map_beta(value(a->beta), ZARN_MAP_FORWARD, a->range);
	return exp(value(a->log_prec_u)) * a->scale[i] / (b * b);
}

double mfunc_meb(int i, void *arg)
{
	zarn_meb_arg_tp *a = (zarn_meb_arg_tp *) arg;
	return map_beta(value(a->beta), ZARN_MAP_FORWARD, a->range) * a->x[i];
}

// ---------------------------------------------------------------------------
// The range of beta

double *zarn_ffield_range(zarn_ffield_tp *ff)
{
	double *range = Calloc(2, double);
	range[0] = zarn_get_double(ff->ini, ff->secname, "RANGE.LOW", 0.0);
	range[1] = zarn_get_double(ff->ini, ff->secname, "RANGE.HIGH", 0.0);
	return range;
}

// ---------------------------------------------------------------------------
// The models

typedef struct {
	int id;
	const char *keyword;		       // prefix of the tags (SIGM, REVSIGM, LOG1EXP, MEC, MEB)
	int nonnegative;		       // the locations must be at least 0
	Pronvek_Qfunc_tp *Qfunc;
	double (*mfunc)(int i, void *arg);
} covariate_model_tp;

static const covariate_model_tp models[] = {
	{F_CLINEAR, "CLINEAR", 0, Qfunc_clinear, mfunc_clinear},
	{F_SIGM, "SIGM", 1, Qfunc_sigm, mfunc_sigm},
	{F_REVSIGM, "REVSIGM", 1, Qfunc_sigm, mfunc_revsigm},
	{F_LOG1EXP, "LOG1EXP", 1, Qfunc_log1exp, mfunc_log1exp},
	{F_MEC, "MEC", 0, Qfunc_mec, mfunc_mec},
	{F_MEB, "MEB", 0, Qfunc_meb, mfunc_meb},
};

static const covariate_model_tp *model_of(zarn_ffield_tp *ff)
{
	for (const covariate_model_tp &m : models) {
		if (m.id == ff->mb->f_id[ff->k]) {
			return &m;
		}
	}
	return NULL;
}

// Hyperparameter rows; the tags of all but CLINEAR take the model's keyword
// and a blank in front.
static const zarn_ffield_theta_tp clinear_row = {"INITIAL", 0.0, "Beta_intern for %s", "Beta for %s", map_beta, NULL,
						 "\t\tinitialise beta[%g]\n"};
static const zarn_ffield_theta_tp sigm_rows[3] = {
	{"INITIAL0", 1.0, "beta for %s", "beta for %s", map_identity, NULL, "\t\tinitialise beta[%g]\n"},
	{"INITIAL1", 2.995732273553991, "log_halflife for %s", "halflife for %s", map_precision, NULL,
	 "\t\tinitialise log_halflife[%g]\n"},
	{"INITIAL2", 0.0, "log_shape for %s", "shape for %s", map_precision, NULL, "\t\tinitialise log_shape[%g]\n"},
};
static const zarn_ffield_theta_tp log1exp_rows[3] = {
	{"INITIAL0", 1.0, "beta for %s", "beta for %s", map_identity, NULL, "\t\tinitialise beta[%g]\n"},
	{"INITIAL1", 0.0, "alpha for %s", "alpha for %s", map_identity, NULL, "\t\tinitialise alpha[%g]\n"},
	{"INITIAL2", 0.0, "gamma for %s", "gamma for %s", map_identity, NULL, "\t\tinitialise gamma[%g]\n"},
};
// MEB has the first two.
static const zarn_ffield_theta_tp mec_rows[4] = {
	{"INITIAL0", 1.0, "beta for %s", "beta for %s", map_beta, NULL, "\t\tinitialise beta[%g]\n"},
	{"INITIAL1", NAN, "prec_u_intern for %s", "prec_u for %s", map_precision, NULL, "\t\tinitialise log_prec_u[%g]\n"},
	{"INITIAL2", 0.0, "mean_x for %s", "mean_x for %s", map_identity, NULL, "\t\tinitialise mean_x[%g]\n"},
	{"INITIAL3", NAN, "prec_x_intern for %s", "prec_x for %s", map_precision, NULL, "\t\tinitialise log_prec_x[%g]\n"},
};

// Hyperparameter kk by row h with the keyword in front of its tags.
static void keyword_theta(zarn_ffield_tp *ff, int kk, zarn_ffield_theta_tp h)
{
	const char *keyword = model_of(ff)->keyword;
	std::string tag = std::string(keyword) + " " + h.tag, utag = std::string(keyword) + " " + h.tag_userscale;
	h.tag = tag.c_str();
	h.tag_userscale = utag.c_str();
	zarn_ffield_theta(ff, kk, &h);
}

// Beta, hyperparameter 0 of every model here, takes the pool's slot that
// starts at 1.0.
static void beta_slot_first(zarn_ffield_tp *ff)
{
	std::swap(ff->pool[0], ff->pool[ZARN_FFIELD_NPOOL - 1]);
}

// Beta with the range as its map's argument; a range that map_beta cannot
// take stops the build here rather than in the engine.
static void beta_in_range(zarn_ffield_tp *ff, zarn_ffield_theta_tp h, double *range)
{
	beta_slot_first(ff);
	h.map_arg = range;
	if (ff->mb->f_id[ff->k] == F_CLINEAR) {
		zarn_ffield_theta(ff, 0, &h);
	} else {
		keyword_theta(ff, 0, h);
	}
	map_beta(ff->mb->f_initial[ff->k][0], ZARN_MAP_FORWARD, range);
}

// Selection 1

static void three_normal_priors(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	zarn_prior_tp *p = mb->f_prior[ff->k];
	zarn_read_prior0(mb, ff->ini, ff->sec, &p[0], "NORMAL");
	zarn_read_prior1(mb, ff->ini, ff->sec, &p[1], "NORMAL");
	zarn_read_prior2(mb, ff->ini, ff->sec, &p[2], "NORMAL");
}

static void clinear_priors(zarn_ffield_tp *ff)
{
	zarn_read_prior(ff->mb, ff->ini, ff->sec, &ff->mb->f_prior[ff->k][0], "NORMAL");
}

static void me_priors(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	zarn_prior_tp *p = mb->f_prior[ff->k];
	zarn_read_prior0(mb, ff->ini, ff->sec, &p[0], "NORMAL");
	zarn_read_prior1(mb, ff->ini, ff->sec, &p[1], "LOGGAMMA");
	if (mb->f_id[ff->k] == F_MEC) {
		zarn_read_prior2(mb, ff->ini, ff->sec, &p[2], "NORMAL");
		zarn_read_prior3(mb, ff->ini, ff->sec, &p[3], "LOGGAMMA");
	}
}

// Selection 3

static void read_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	mb->f_precision[ff->k] = zarn_get_double(ff->ini, ff->secname, "PRECISION", mb->f_precision[ff->k]);
}

static void clinear_hyper(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	read_precision(ff);
	if (mb->verbose) {
		printf("\t\tprecision=[%f]\n", mb->f_precision[k]);
	}
	// FIXED = -1 fixes beta too; the frame read FIXED as a flag, where -1 is none.
	if (zarn_get_int(ff->ini, ff->secname, "FIXED", 0) == -1) {
		mb->f_fixed[k][0] = 1;
		if (mb->verbose) {
			printf("\t\tfixed=[%d]\n", mb->f_fixed[k][0]);
		}
	}
	double *range = zarn_ffield_range(ff);
	if (mb->verbose) {
		printf("\t\trange[%g, %g]\n", range[0], range[1]);
	}
	int registered = !mb->f_fixed[k][0];
	beta_in_range(ff, clinear_row, range);
	if (registered) {
		// The one folder of CLINEAR has no index.
		Free(mb->theta_dir[mb->ntheta - 1]);
		Pronvek_sprintf(&mb->theta_dir[mb->ntheta - 1], "%s-parameter", mb->f_dir[k]);
	}
}

static void sigm_hyper(zarn_ffield_tp *ff)
{
	read_precision(ff);
	beta_slot_first(ff);
	const zarn_ffield_theta_tp *rows = (ff->mb->f_id[ff->k] == F_LOG1EXP ? log1exp_rows : sigm_rows);
	for (int kk = 0; kk < 3; kk++) {
		keyword_theta(ff, kk, rows[kk]);
	}
}

static void me_hyper(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	double *range = zarn_ffield_range(ff);
	beta_in_range(ff, mec_rows[0], range);
	if (mb->verbose) {
		printf("\t\trange[%g, %g]\n", range[0], range[1]);
	}
	for (int kk = 1; kk < mb->f_ntheta[ff->k]; kk++) {
		keyword_theta(ff, kk, mec_rows[kk]);
	}
}

// Selection 4

// The locations must be finite, and at least 0 where the mean takes their log.
static void check_locations(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	const covariate_model_tp *m = model_of(ff);
	for (int i = 0; i < mb->f_n[k]; i++) {
		double x = mb->f_locations[k][i];
		if (!isfinite(x)) {
			zarn_ffield_error(ff, "location[%1d] = %g is not finite", i, x);
		}
		if (m->nonnegative && x < 0.0) {
			zarn_ffield_error(ff, "location[%1d] = %g is negative, but model %s needs locations >= 0", i, x,
					  m->keyword);
		}
	}
}

// A new copy of an argument record, owned by the model record.
template <typename T> static void *new_record(const T &rec)
{
	T *a = Calloc(1, T);
	*a = rec;
	return a;
}

// The component of its model's precision and mean over n unconnected nodes,
// with arg the argument of both.
static void diagonal_component(zarn_ffield_tp *ff, void *arg)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, n = mb->f_n[k];
	const covariate_model_tp *m = model_of(ff);

	Pronvek_make_linear_graph(&mb->f_graph[k], n, 0, 0);
	mb->f_Qfunc[k] = m->Qfunc;
	mb->f_Qfunc_arg[k] = arg;
	mb->f_N[k] = n;
	mb->f_rankdef[k] = 0.0;

	Pronvek_bfunc2_tp *b = Calloc(1, Pronvek_bfunc2_tp);
	b->graph = mb->f_graph[k];
	b->Qfunc = m->Qfunc;
	b->Qfunc_arg = arg;
	b->diagonal = mb->f_diag[k];
	b->mfunc = m->mfunc;
	b->mfunc_arg = arg;
	b->n = n;
	b->nrep = 1;
	mb->f_bfunc2[k] = b;
}

static void mean_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	double ***t = mb->f_theta[k];
	double *x = mb->f_locations[k];
	double precision = mb->f_precision[k];

	check_locations(ff);
	void *arg = NULL;
	if (mb->f_id[k] == F_CLINEAR) {
		arg = new_record(zarn_clinear_arg_tp{t[0], (double *) mb->f_theta_map_arg[k][0], x, precision});
	} else if (mb->f_id[k] == F_LOG1EXP) {
		arg = new_record(zarn_log1exp_arg_tp{t[0], t[1], t[2], x, precision});
	} else {
		arg = new_record(zarn_sigm_arg_tp{t[0], t[1], t[2], x, precision});
	}
	diagonal_component(ff, arg);
}

// f_scale: the SCALE file's value for every element of the linear predictor,
// 1 where it names none, or all ones without the key.
static void read_scale(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, n = mb->predictor_n;

	const char *file = zarn_get_string(ff->ini, ff->secname, "SCALE", NULL);
	if (file) {
		zarn_context_key("SCALE", file);
	}
	if (file) {
		if (mb->verbose) {
			printf("\t\tread scale from file=[%s]\n", file);
		}
		zarn_read_data_general(&mb->f_scale[k], NULL, NULL, file, n, 0, 1.0, 1, mb->verbose);
		for (int i = 0; i < n; i++) {
			if (!isfinite(mb->f_scale[k][i])) {
				zarn_ffield_error(ff, "file [%s]: scale[%1d] = %g is not finite", file, i, mb->f_scale[k][i]);
			}
		}
	} else {
		if (mb->verbose) {
			printf("\t\tno scale");
		}
		mb->f_scale[k] = Calloc(n > 0 ? n : 1, double);
		for (int i = 0; i < n; i++) {
			mb->f_scale[k][i] = 1.0;
		}
	}
}

static void me_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, n = mb->predictor_n;
	double ***t = mb->f_theta[k];
	double *range = (double *) mb->f_theta_map_arg[k][0];

	// Node i is the effect of element i of the linear predictor, whose scale it reads.
	if (mb->f_n[k] > n) {
		zarn_ffield_error(ff, "model %s has %1d nodes, but the linear predictor has only %1d elements",
				  model_of(ff)->keyword, mb->f_n[k], n);
	}
	check_locations(ff);
	read_scale(ff);
	double *scale = Calloc(n > 0 ? n : 1, double);
	memcpy(scale, mb->f_scale[k], (size_t) n * sizeof(double));

	void *arg = NULL;
	if (mb->f_id[k] == F_MEC) {
		arg = new_record(zarn_mec_arg_tp{t[0], t[1], t[2], t[3], mb->f_locations[k], scale, range});
	} else {
		arg = new_record(zarn_meb_arg_tp{t[0], t[1], mb->f_locations[k], scale, range});
	}
	diagonal_component(ff, arg);
}

static const zarn_ffield_cases_tp cases[] = {
	{F_CLINEAR, clinear_priors, NULL, clinear_hyper, mean_precision},
	{F_SIGM, three_normal_priors, NULL, sigm_hyper, mean_precision},
	{F_REVSIGM, three_normal_priors, NULL, sigm_hyper, mean_precision},
	{F_LOG1EXP, three_normal_priors, NULL, sigm_hyper, mean_precision},
	{F_MEC, me_priors, NULL, me_hyper, me_precision},
	{F_MEB, me_priors, NULL, me_hyper, me_precision},
};

const zarn_ffield_cases_tp *zarn_ffield_cases_covariate(int id)
{
	return zarn_models_find_cases(cases, id);
}
