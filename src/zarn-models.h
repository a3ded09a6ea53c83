// Latent models whose precision comes from user matrix files (GENERIC0-3, Z,
// SLM), from small dense blocks per unit (2DIID, IID1D-IID5D) or from a
// process along an index (AR1, AR, OU): their argument records, graphs,
// precision functions and the helpers that the joint prior shares.
#ifndef ZARN_MODELS_H
#define ZARN_MODELS_H

#include <stddef.h>

#include <gsl/gsl_matrix.h>

#include "graph.h"
#include "tabulate-Qfunc.h"
#include "zarn-ffield.h"
#include "zarn-ar.h"

// Ten matrix precisions and the common precision of GENERIC3.
#define GENERIC3_MAXTHETA 11
// At most ten partial autocorrelations in an AR component.
#define AR_MAXTHETA 10

// ---------------------------------------------------------------------------
// Generic precision matrices

typedef struct {
	Pronvek_tabulate_Qfunc_tp *tab;	       // Cm, unscaled
	double **beta;			       // internal beta (logit of beta)
	double **log_prec;
	int n;
	double *eigenvalues;		       // n eigenvalues of Cm
	double max_eigenvalue;
	double min_eigenvalue;
} zarn_generic1_arg_tp;

typedef struct {
	Pronvek_tabulate_Qfunc_tp *tab;	       // Cm, unscaled
	double **log_prec;		       // of the Cm part
	double **h2_intern;		       // logit of h2
	int n;
	int N;				       // 2 n
} zarn_generic2_arg_tp;

typedef struct {
	int n;				       // size of every matrix
	int m;				       // number of matrices, 1 .. 10
	Pronvek_graph_tp *graph;	       // union of g
	Pronvek_graph_tp **g;		       // m graphs
	Pronvek_tabulate_Qfunc_tp **tab;       // m matrices, unscaled
	double ***log_prec;		       // GENERIC3_MAXTHETA slots: 0 .. 9 matrices, 10 common; NULL in the joint prior's copy
} zarn_generic3_arg_tp;

// tau (delta_ij - beta Cm(i, j) / max_eigenvalue), beta = map_probability(internal beta).
double Qfunc_generic1(int i, int j, void *arg);
// n iid nodes of precision q = tau h2 / (1 - h2) linked to the Cm field on
// nodes n .. 2n-1: q on the first diagonal, tau Cm + q on the second, -q
// between node i and n + i.
double Qfunc_generic2(int i, int j, void *arg);
// exp(theta_10) sum_k exp(theta_k) Cm_k(i, j), over the matrices that hold (i, j).
double Qfunc_generic3(int i, int j, void *arg);

// The cases of GENERIC0-3, or NULL.
const zarn_ffield_cases_tp *zarn_ffield_cases_generic(int id);

// ---------------------------------------------------------------------------
// Multivariate iid models

typedef struct {
	int n;				       // units
	double **log_prec0;		       // first component
	double **log_prec1;		       // second component
	double **rho_intern;
} zarn_2diid_arg_tp;

// The cache of one (thread, id) pair: the user-scale vector the precision was
// built from, as adjusted, and the dim x dim precision.
typedef struct {
	double *vec;			       // dim (dim + 1) / 2 values
	gsl_matrix *Q;
	int nbuild;			       // rebuilds so far
} zarn_iid_wishart_hold_tp;

typedef struct {
	int n;				       // units, N / dim
	int N;				       // nodes
	int dim;
	double ***log_prec;		       // dim slots
	double ***rho_intern;		       // dim (dim - 1) / 2 slots, pair order
	zarn_iid_wishart_hold_tp **hold;       // M x M, M = Pronvek_MAX_THREADS(); made on first use
	int nhold;			       // M x M
} zarn_iid_wishart_arg_tp;

// 2n nodes with the edges 2u -- 2u+1. Returns 0.
int zarn_make_2diid_graph(Pronvek_graph_tp **out, zarn_2diid_arg_tp *arg);
// dim n nodes with the edges a n + u -- b n + u for every unit u and pair a < b. Returns 0.
int zarn_make_iid_wishart_graph(Pronvek_graph_tp **out, zarn_iid_wishart_arg_tp *arg);

// The pair (2u, 2u+1) has precision matrix inverse to
// [[1/tau1, rho/sqrt(tau1 tau2)], [rho/sqrt(tau1 tau2), 1/tau2]].
double Qfunc_2diid(int i, int j, void *arg);
// Entry (i / n, j / n) of the inverse of the unit covariance that the
// adjusted precisions and correlations give; cached per (thread, id).
double Qfunc_iid_wishart(int i, int j, void *arg);

// Makes a user-scale vector (dim precisions, then the correlations in pair
// order) valid in place: the correlations are shrunk by 0.95 until the
// covariance they give factorises; the precisions are not changed. A
// precision that is not positive and finite, or a correlation that is not
// finite, ends the run. Returns 0.
int zarn_iid_wishart_adjust(int dim, double *values);

// Replaces the dim x dim Q (rows of dim doubles) by the precision S^-1 of the
// user-scale vector v: S_aa = 1/v_a, S_ab = r_ab / sqrt(v_a v_b). Returns 0,
// or 2 when S is not positive definite (Q then holds S).
int zarn_iid_wishart_precision(gsl_matrix *Q, int dim, const double *v);

// The cases of 2DIID and IID1D-IID5D, or NULL.
const zarn_ffield_cases_tp *zarn_ffield_cases_iid(int id);

// ---------------------------------------------------------------------------
// Autoregressive and Ornstein-Uhlenbeck models

typedef struct {
	int n;
	int cyclic;
	double **log_prec;		       // marginal precision
	double **phi_intern;		       // lag-one correlation, internal scale
} zarn_ar1_arg_tp;

typedef struct {
	int n;
	double *locations;		       // n, strictly increasing
	double **log_prec;
	double **log_phi;
} zarn_ou_arg_tp;


// tau / (1 - phi^2) times the AR(1) structure: -phi between neighbours,
// 1 + phi^2 on the diagonal (1 at the two ends when not cyclic).
double Qfunc_ar1(int i, int j, void *arg);
// The Ornstein-Uhlenbeck process with precision tau and rate phi at the locations.
double Qfunc_ou(int i, int j, void *arg);

int zarn_make_ar1_graph(Pronvek_graph_tp **out, zarn_ar1_arg_tp *arg);
int zarn_make_ou_graph(Pronvek_graph_tp **out, zarn_ou_arg_tp *arg);

// The cases of AR1, AR and OU, or NULL.
const zarn_ffield_cases_tp *zarn_ffield_cases_ar(int id);

// ---------------------------------------------------------------------------
// Z and SLM

typedef struct {
	double **log_prec;
	int n;				       // z.n
	int m;				       // z.m
	Pronvek_graph_tp *graph_A;
	Pronvek_graph_tp *graph_B;
	Pronvek_graph_tp *graph;	       // union of A and B
	Pronvek_tabulate_Qfunc_tp *A;
	Pronvek_tabulate_Qfunc_tp *B;
} zarn_z_arg_tp;

typedef struct {
	int n;				       // slm.n
	int m;				       // slm.m
	double rho_min;
	double rho_max;
	double **log_prec;
	double **logit_rho;
	Pronvek_graph_tp *graph_A1;
	Pronvek_graph_tp *graph_A2;
	Pronvek_graph_tp *graph_B;
	Pronvek_graph_tp *graph_C;
	Pronvek_graph_tp *graph;	       // union of the four
	Pronvek_tabulate_Qfunc_tp *A1;
	Pronvek_tabulate_Qfunc_tp *A2;
	Pronvek_tabulate_Qfunc_tp *B;
	Pronvek_tabulate_Qfunc_tp *C;
} zarn_slm_arg_tp;

// A + tau B.
double Qfunc_z(int i, int j, void *arg);
// tau (A1 + rho B + rho^2 C) + A2, rho = rho_min + (rho_max - rho_min) p.
double Qfunc_slm(int i, int j, void *arg);

// The cases of Z and SLM, or NULL.
const zarn_ffield_cases_tp *zarn_ffield_cases_z(int id);

// ---------------------------------------------------------------------------
// Shared by the model files

// The tabulated unscaled matrix of file with its graph on n nodes (-1: the
// file's size). A file that cannot be tabulated ends the run, naming key.
void zarn_models_tabulate(zarn_ffield_tp *ff, Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph,
			  const char *file, int n, double **log_prec_omp, const char *key);

// The row of id in a model file's table of cases, or NULL.
template <size_t N> const zarn_ffield_cases_tp *zarn_models_find_cases(const zarn_ffield_cases_tp (&table)[N], int id)
{
	for (const zarn_ffield_cases_tp &c : table) {
		if (c.id == id) {
			return &c;
		}
	}
	return NULL;
}

// The required integer N of at least 1 (missing-required-field or
// field-is-void error for "N").
int zarn_models_required_N(zarn_ffield_tp *ff);

// f_n = f_N = the required N, with the verbose line "\t\tn=[%1d]\n". Returns N.
int zarn_models_sizes_N(zarn_ffield_tp *ff);

// ---------------------------------------------------------------------------
// Covariate-effect mean models (CLINEAR, SIGM, REVSIGM, LOG1EXP) and
// measurement-error models (MEC, MEB): n unconnected nodes, each Gaussian
// around a mean m(x_i) of the hyperparameters, with a diagonal precision.
// Every slot is read at the calling thread's entry.

typedef struct {
	double **beta;			       // internal scale
	double *range;			       // {low, high}: the argument of map_beta
	double *x;			       // the locations, one per node
	double precision;
} zarn_clinear_arg_tp;

// SIGM and REVSIGM.
typedef struct {
	double **beta;
	double **log_halflife;
	double **log_shape;
	double *x;
	double precision;
} zarn_sigm_arg_tp;

typedef struct {
	double **beta;
	double **alpha;
	double **gamma;
	double *x;
	double precision;
} zarn_log1exp_arg_tp;

typedef struct {
	double **beta;			       // internal scale
	double **log_prec_u;		       // the measurement error
	double **mean_x;		       // the true covariate
	double **log_prec_x;
	double *x;			       // the observed values, one per node
	double *scale;			       // relative error precision per node (a copy of f_scale)
	double *range;			       // {low, high}: the argument of map_beta
} zarn_mec_arg_tp;

typedef struct {
	double **beta;
	double **log_prec_u;
	double *x;
	double *scale;
	double *range;
} zarn_meb_arg_tp;

// The record's precision (diagonal only).
double Qfunc_clinear(int i, int j, void *arg);
double Qfunc_sigm(int i, int j, void *arg);
double Qfunc_log1exp(int i, int j, void *arg);
// (prec_u s_i + prec_x) / b^2 and prec_u s_i / b^2, b = map_beta(beta) (diagonal only).
double Qfunc_mec(int i, int j, void *arg);
double Qfunc_meb(int i, int j, void *arg);

// The prior mean of node i: b x_i (CLINEAR, b = map_beta(beta)); beta g/(1 + g)
// and beta/(1 + g), g = (x_i/h)^s (SIGM, REVSIGM); beta log(1 + exp(alpha -
// gamma x_i)) (LOG1EXP); b (prec_u s_i x_i + prec_x mean_x)/(prec_u s_i +
// prec_x) (MEC); b x_i (MEB).
double mfunc_clinear(int i, void *arg);
double mfunc_sigm(int i, void *arg);
double mfunc_revsigm(int i, void *arg);
double mfunc_log1exp(int i, void *arg);
double mfunc_mec(int i, void *arg);
double mfunc_meb(int i, void *arg);

// The cases of CLINEAR, SIGM, REVSIGM, LOG1EXP, MEC and MEB, or NULL.
const zarn_ffield_cases_tp *zarn_ffield_cases_covariate(int id);

#endif
