// The latent models whose precision is a weighted sum of fixed sparse
// matrices from files: Z, A + tau B on z.n + z.m nodes, and the spatial lag
// model SLM, tau (A1 + rho B + rho^2 C) + A2 on slm.n + slm.m nodes with rho
// in [slm.rho.min, slm.rho.max]. The matrices are tabulated once at parse
// time; each model keeps a second record with slots of its own for the joint
// prior.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "error-handler.h"
#include "openmp.h"
#include "utils.h"
#include "zarn-maps.h"
#include "zarn-models.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char FN[] = "zarn_parse_ffield";

// ---------------------------------------------------------------------------
// Precision functions

// M(i, j) when (i, j) is on the diagonal or in g, else 0.
static double entry(Pronvek_tabulate_Qfunc_tp *M, Pronvek_graph_tp *g, int i, int j)
{
	return (i == j || Pronvek_is_neighb(i, j, g) ? M->Qfunc(i, j, M->Qfunc_arg) : 0.0);
}

double Qfunc_z(int i, int j, void *arg)
{
	zarn_z_arg_tp *a = (zarn_z_arg_tp *) arg;
	double value = entry(a->A, a->graph_A, i, j);
	double b = entry(a->B, a->graph_B, i, j);
	if (b != 0.0) {
		value += exp(a->log_prec[Pronvek_thread_id][0]) * b;
	}
	return value;
}

double Qfunc_slm(int i, int j, void *arg)
{
	zarn_slm_arg_tp *a = (zarn_slm_arg_tp *) arg;
	int id = Pronvek_thread_id;
	double tau = exp(a->log_prec[id][0]);
	double rho = a->rho_min + (a->rho_max - a->rho_min) * map_probability(a->logit_rho[id][0], ZARN_MAP_FORWARD, NULL);

	return tau * entry(a->A1, a->graph_A1, i, j) + entry(a->A2, a->graph_A2, i, j) +
	       tau * rho * entry(a->B, a->graph_B, i, j) + tau * rho * rho * entry(a->C, a->graph_C, i, j);
}

// ---------------------------------------------------------------------------
// Parse steps

static const zarn_ffield_theta_tp z_theta = {"INITIAL", NAN, "Log precision for %s", "Precision for %s",
					     map_precision, NULL, "\t\tinitialise log_precision[%g]\n"};
static const zarn_ffield_theta_tp slm_theta[2] = {
	{"INITIAL0", NAN, "Log precision for %s", "Precision for %s", map_precision, NULL,
	 "\t\tinitialise log_precision[%g]\n"},
	{"INITIAL1", 0.0, "Rho_intern for %s", "Rho for %s", map_probability, NULL, "\t\tinitialise rho_intern[%g]\n"},
};

// The field-is-void error for key with value written by "%1d".
[[noreturn]] static void void_int(zarn_ffield_tp *ff, const char *key, int value)
{
	char text[32];
	snprintf(text, sizeof(text), "%1d", value);
	zarn_error_field_is_void(FN, ff->secname, key, text);
}

// N when given, else -1; a given N below 0 is refused.
static int optional_N(zarn_ffield_tp *ff)
{
	const char *text = zarn_get_string(ff->ini, ff->secname, "N", NULL);
	if (!text) {
		return -1;
	}
	int n = -1;
	if (zarn_sread_ints(&n, 1, text) || n < 0) {
		zarn_error_field_is_void(FN, ff->secname, "N", text);
	}
	return n;
}

// The tabulated matrix of the required file key, on n nodes.
static void matrix_key(zarn_ffield_tp *ff, const char *key, int n, Pronvek_tabulate_Qfunc_tp **tab,
		       Pronvek_graph_tp **g)
{
	const char *file = zarn_get_string(ff->ini, ff->secname, key, NULL);
	if (!file) {
		zarn_error_missing_required_field(FN, ff->secname, key);
	}
	if (ff->mb->verbose) {
		printf("\t\tread %s from file=[%s]\n", key, file);
	}
	zarn_models_tabulate(ff, tab, g, file, n, NULL, key);
}

// A slot of its own holding, for every thread, thread 0's value of slot.
static double **own_slot(double **slot)
{
	return zarn_theta_slots(slot[0][0]);
}

// f_graph and f_graph_orig: two copies of the union g.
static void two_graphs(zarn_ffield_tp *ff, Pronvek_graph_tp *g)
{
	Pronvek_copy_graph(&ff->mb->f_graph[ff->k], g);
	Pronvek_copy_graph(&ff->mb->f_graph_orig[ff->k], g);
}

// Z

// The two sizes of keys prefix.n (at least 1) and prefix.m (at least m_min),
// their verbose lines and f_n = f_N = n + m. Returns the given N, or -1.
static int two_sizes(zarn_ffield_tp *ff, const char *prefix, int m_min, int *n, int *m)
{
	zarn_tp *mb = ff->mb;
	char nkey[16], mkey[16];
	snprintf(nkey, sizeof(nkey), "%s.n", prefix);
	snprintf(mkey, sizeof(mkey), "%s.m", prefix);

	*n = zarn_get_int(ff->ini, ff->secname, nkey, 0);
	if (*n < 1) {
		void_int(ff, nkey, *n);
	}
	*m = zarn_get_int(ff->ini, ff->secname, mkey, 0);
	if (*m < m_min) {
		void_int(ff, mkey, *m);
	}
	if ((long long) *n + *m > 0x7fffffff) {
		zarn_ffield_error(ff, "%s + %s is too large", nkey, mkey);
	}
	int N = optional_N(ff);
	if (mb->verbose) {
		printf("\t\t%s=[%1d]\n", nkey, *n);
		printf("\t\t%s=[%1d]\n", mkey, *m);
	}
	mb->f_n[ff->k] = mb->f_N[ff->k] = *n + *m;
	return N;
}

static void z_sizes(zarn_ffield_tp *ff)
{
	int n, m;
	int N = two_sizes(ff, "z", 1, &n, &m);
	if (N >= 0 && N != n + m) {
		zarn_error_general_fmt("Model z: dim(Z)[2] = %1d  !=  argument.N = %1d", m, N);
	}
}

static void z_hyper(zarn_ffield_tp *ff)
{
	zarn_ffield_theta(ff, 0, &z_theta);
}

static void z_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, N = mb->f_n[k];

	zarn_z_arg_tp *a = Calloc(1, zarn_z_arg_tp);
	a->log_prec = ff->pool[0];
	a->n = zarn_get_int(ff->ini, ff->secname, "z.n", 0);
	a->m = N - a->n;
	matrix_key(ff, "z.Amatrix", N, &a->A, &a->graph_A);
	matrix_key(ff, "z.Bmatrix", N, &a->B, &a->graph_B);
	Pronvek_graph_tp *gs[2] = {a->graph_A, a->graph_B};
	Pronvek_union_graph(&a->graph, gs, 2);

	zarn_z_arg_tp *orig = Calloc(1, zarn_z_arg_tp);
	*orig = *a;
	orig->log_prec = own_slot(a->log_prec);

	mb->f_Qfunc[k] = mb->f_Qfunc_orig[k] = Qfunc_z;
	mb->f_Qfunc_arg[k] = a;
	mb->f_Qfunc_arg_orig[k] = orig;
	two_graphs(ff, a->graph);
	mb->f_N[k] = N;
	mb->f_rankdef[k] = 0.0;
}

// SLM

static void slm_priors(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	zarn_read_prior0(mb, ff->ini, ff->sec, &mb->f_prior[ff->k][0], "LOGGAMMA");
	zarn_read_prior1(mb, ff->ini, ff->sec, &mb->f_prior[ff->k][1], "NORMAL");
}

static void slm_sizes(zarn_ffield_tp *ff)
{
	int n, m;
	int N = two_sizes(ff, "slm", 0, &n, &m);
	if (N >= 0 && N != n + m) {
		zarn_error_general_fmt("Model SLM: N=%1d != slm.n=%1d + slm.m=%1d\n", N, n, m);
	}
	double rho_min = zarn_get_double(ff->ini, ff->secname, "slm.rho.min", 0.0);
	double rho_max = zarn_get_double(ff->ini, ff->secname, "slm.rho.max", 0.0);
	if (ff->mb->verbose) {
		printf("\t\tslm.rho.min=[%g]\n", rho_min);
		printf("\t\tslm.rho.max=[%g]\n", rho_max);
	}
}

static void slm_hyper(zarn_ffield_tp *ff)
{
	for (int j = 0; j < 2; j++) {
		zarn_ffield_theta(ff, j, &slm_theta[j]);
	}
}

static void slm_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, N = mb->f_n[k];

	zarn_slm_arg_tp *a = Calloc(1, zarn_slm_arg_tp);
	a->n = zarn_get_int(ff->ini, ff->secname, "slm.n", 0);
	a->m = N - a->n;
	a->rho_min = zarn_get_double(ff->ini, ff->secname, "slm.rho.min", 0.0);
	a->rho_max = zarn_get_double(ff->ini, ff->secname, "slm.rho.max", 0.0);
	a->log_prec = ff->pool[0];
	a->logit_rho = ff->pool[1];
	matrix_key(ff, "slm.A1matrix", N, &a->A1, &a->graph_A1);
	matrix_key(ff, "slm.A2matrix", N, &a->A2, &a->graph_A2);
	matrix_key(ff, "slm.Bmatrix", N, &a->B, &a->graph_B);
	matrix_key(ff, "slm.Cmatrix", N, &a->C, &a->graph_C);
	Pronvek_graph_tp *gs[4] = {a->graph_A1, a->graph_A2, a->graph_B, a->graph_C};
	Pronvek_union_graph(&a->graph, gs, 4);

	zarn_slm_arg_tp *orig = Calloc(1, zarn_slm_arg_tp);
	*orig = *a;
	orig->log_prec = own_slot(a->log_prec);
	orig->logit_rho = own_slot(a->logit_rho);

	mb->f_Qfunc[k] = mb->f_Qfunc_orig[k] = Qfunc_slm;
	mb->f_Qfunc_arg[k] = a;
	mb->f_Qfunc_arg_orig[k] = orig;
	two_graphs(ff, a->graph);
	mb->f_N[k] = N;
	mb->f_rankdef[k] = 0.0;
}

static const zarn_ffield_cases_tp cases[] = {
	{F_Z, NULL, z_sizes, z_hyper, z_precision},
	{F_SLM, slm_priors, slm_sizes, slm_hyper, slm_precision},
};

const zarn_ffield_cases_tp *zarn_ffield_cases_z(int id)
{
	return zarn_models_find_cases(cases, id);
}
