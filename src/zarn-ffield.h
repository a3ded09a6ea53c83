// The latent components of the FFIELD sections: the model codes and their
// table, the parse frame that every model's cases plug into, the constraints
// of components, and the cases of the structured models.
#ifndef ZARN_FFIELD_H
#define ZARN_FFIELD_H

#include "problem-setup.h"
#include "rw.h"
#include "zarn-model.h"

// Latent model codes.
enum {
	F_RW2D = 1000,
	F_BESAG = 1001,
	F_BESAG2 = 1002,
	F_BESAGPROPER = 1003,
	F_BESAGPROPER2 = 1004,
	F_SEASONAL = 1005,
	F_IID = 1006,
	F_2DIID = 1007,
	F_IID1D = 1008,
	F_IID2D = 1009,
	F_IID3D = 1010,
	F_IID4D = 1011,
	F_IID5D = 1012,
	F_RW1 = 1013,
	F_RW2 = 1014,
	F_CRW2 = 1015,
	F_AR1 = 1016,
	F_AR = 1017,
	F_OU = 1018,
	F_Z = 1019,
	F_BYM = 1020,
	F_BYM2 = 1021,
	F_GENERIC0 = 1022,
	F_GENERIC1 = 1023,
	F_GENERIC2 = 1024,
	F_MATERN2D = 1025,
	F_SPDE = 1026,
	F_SPDE2 = 1027,
	F_COPY = 1028,
	F_MEC = 1029,
	F_MEB = 1030,
	F_RGENERIC = 1031,
	F_SLM = 1032,
	F_CLINEAR = 1033,
	F_SIGM = 1034,
	F_REVSIGM = 1035,
	F_RW2DIID = 1036,
	F_SPDE3 = 1037,
	F_GENERIC3 = 1038,
	F_LOG1EXP = 1039
};

// Group model codes.
enum {
	G_EXCHANGEABLE = 3000,
	G_EXCHANGEABLEPOS = 3001,
	G_AR1 = 3002,
	G_RW1 = 3003,
	G_RW2 = 3004,
	G_AR = 3005,
	G_BESAG = 3006,
	G_IID = 3007
};

// Number of value slots in the pool of one component; the last one starts at 1.
#define ZARN_FFIELD_NPOOL 23

// One row of the model table.
typedef struct {
	int id;				       // F_*
	const char *keyword;		       // MODEL keyword
	const char *name;		       // model name of the results
	int ntheta;			       // preset number of hyperparameters; -1: set by the model
} zarn_ffield_model_tp;

// The row whose keyword is model (any letter case), or NULL.
const zarn_ffield_model_tp *zarn_ffield_lookup(const char *model);

// Row k of the model table, or NULL past its end.
const zarn_ffield_model_tp *zarn_ffield_model(int k);

// The state of one section's parse that the model cases share with the frame.
typedef struct {
	zarn_tp *mb;
	dictionary *ini;
	int sec;			       // section number in the file
	const char *secname;
	int k;				       // index of the new component (mb->nf)
	const char *model;		       // MODEL as written
	const char *locations_file;	       // LOCATIONS, or NULL
	double **pool[ZARN_FFIELD_NPOOL];      // the component's value slots
	int bvalue;			       // BVALUE of the lattice models
	int season;			       // SEASON of the seasonal model
	const char *fixed_line;		       // verbose fixed-flag line of zarn_ffield_theta with
					       // (k, fixed); NULL: "\t\tfixed=[%1d]\n" with fixed
} zarn_ffield_tp;

// Per-model cases: the priors, the sizes, the hyperparameters and the
// precision step, each run by the frame in this order. A NULL priors case
// reads the default one prior; a NULL sizes case is the frame's shared
// LOCATIONS/N case (the lattice models skip both). Each ends the run on wrong
// input.
typedef struct {
	int id;
	void (*priors)(zarn_ffield_tp *ff);
	void (*sizes)(zarn_ffield_tp *ff);
	void (*hyper)(zarn_ffield_tp *ff);
	void (*precision)(zarn_ffield_tp *ff);
} zarn_ffield_cases_tp;

// The cases of a model built here, or NULL for a model not available yet.
const zarn_ffield_cases_tp *zarn_ffield_cases(int id);

// One hyperparameter as a model describes it.
typedef struct {
	const char *initial_key;	       // "INITIAL", "INITIAL0", ...
	double initial;			       // default initial value; NAN: G.log_prec_initial
	const char *tag;		       // internal-scale tag, "%s" the section name
	const char *tag_userscale;	       // user-scale tag, "%s" the section name
	zarn_map_func_tp *map;
	void *map_arg;
	const char *verbose_line;	       // "%g" the initial value
} zarn_ffield_theta_tp;

// Hyperparameter k of the component: initial value (or the MODE section's next
// value), every thread's value of pool slot k, f_initial, f_theta, f_theta_map
// and, unless FIXED, registration. Returns the slot.
double **zarn_ffield_theta(zarn_ffield_tp *ff, int k, const zarn_ffield_theta_tp *h);

// A new range {RANGE.LOW, RANGE.HIGH} of the section (0 each by default), the
// argument of map_beta; owned by the model record.
double *zarn_ffield_range(zarn_ffield_tp *ff);

// Ends the run with the message printf-formed and prefixed by the function
// name and the section.
[[noreturn]] void zarn_ffield_error(zarn_ffield_tp *ff, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Parses FFIELD section sec of ini into the next component of mb: the frame,
// the model's cases, extra constraints, rank deficiency and output settings.
// Every error ends the run. Returns 0 with mb->nf increased by one.
int zarn_parse_ffield(zarn_tp *mb, dictionary *ini, int sec);

// Completes the COPY components after the last FFIELD section. Returns 0.
int zarn_add_copyof(zarn_tp *mb);

// The constraints of one block of n nodes: the rows of constr (when not NULL)
// in order, then, when sumzero, a row of ones (e = 0). NULL when there is
// neither; otherwise a new prepared record (free with Pronvek_free_constr);
// constr is not changed.
Pronvek_constr_tp *zarn_make_constraint(int n, int sumzero, Pronvek_constr_tp *constr);

// The constraints of one block of n nodes repeated on nblock consecutive
// blocks: when sumzero one row of ones per block, then per row j of constr
// one row per block with row j's coefficients on that block (e = e_j). NULL
// when there is neither; otherwise a new prepared record on n nblock nodes.
Pronvek_constr_tp *zarn_make_constraint2(int n, int nblock, int sumzero, Pronvek_constr_tp *constr);

// ---------------------------------------------------------------------------
// Besag-type models

// The Besag precision: tau s m(i) on the diagonal, -tau s between neighbours.
typedef struct {
	Pronvek_graph_tp *graph;
	double **log_prec;		       // per-thread log precision, or NULL (tau = 1)
	double *prec_scale;		       // scaling factor, or NULL (s = 1); owned by the record
} zarn_besag_arg_tp;

typedef struct {
	Pronvek_graph_tp *graph;	       // the Besag graph of n nodes
	double **log_prec;
	double **log_a;			       // or NULL (a = 1)
	double precision;		       // coupling precision
	double *prec_scale;
} zarn_besag2_arg_tp;

typedef struct {
	Pronvek_graph_tp *graph;
	double **log_prec;
	double **log_diag;
} zarn_besagproper_arg_tp;

typedef struct {
	Pronvek_graph_tp *graph;
	double **log_prec;
	double **logit_lambda;
} zarn_besagproper2_arg_tp;

typedef struct {
	int n;
	int N;
	double **log_prec_iid;
	zarn_besag_arg_tp *besag_arg;
} zarn_bym_arg_tp;

typedef struct {
	int n;
	int N;
	double **log_prec;
	double **logit_phi;
	zarn_besag_arg_tp *besag_arg;
} zarn_bym2_arg_tp;

typedef struct {
	int n;
	int N;
	double **log_prec;
	double **logit_phi;
	Pronvek_rw2ddef_tp *rw2ddef;
} zarn_rw2diid_arg_tp;

double Qfunc_besag(int i, int j, void *arg);
double Qfunc_besag2(int i, int j, void *arg);
double Qfunc_besagproper(int i, int j, void *arg);
double Qfunc_besagproper2(int i, int j, void *arg);
double Qfunc_bym(int i, int j, void *arg);
double Qfunc_bym2(int i, int j, void *arg);
double Qfunc_rw2diid(int i, int j, void *arg);

// The graph of n nodes g plus n nodes n .. 2n-1 with the edges i -- n + i.
int zarn_make_besag2_graph(Pronvek_graph_tp **out, Pronvek_graph_tp *g);
// n unconnected nodes, then g as nodes n .. 2n-1, with the edges i -- n + i.
int zarn_make_bym_graph(Pronvek_graph_tp **out, Pronvek_graph_tp *g);
// zarn_make_bym_graph of the lattice graph of def.
int zarn_make_rw2diid_graph(Pronvek_graph_tp **out, Pronvek_rw2ddef_tp *def);

// Sets arg->prec_scale (a new double owned by arg) to the geometric mean of
// the marginal variances of the plain Besag field on arg->graph under one
// sum-to-zero constraint per connected component (adjust_for_con_comp) or one
// for the whole graph. A component of one node ends the run. Returns 0 or the
// error of the problem set-up.
int zarn_besag_scale(zarn_besag_arg_tp *arg, int adjust_for_con_comp);

// The cases of the Besag-type and convolution models, or NULL.
const zarn_ffield_cases_tp *zarn_ffield_cases_besag(int id);

// ---------------------------------------------------------------------------
// Grouping, replication, COPY

typedef struct {
	int n;				       // length of one group
	int ngroup;
	int model;			       // G_*
	int cyclic;
	Pronvek_graph_tp *group_graph;
	Pronvek_Qfunc_tp *Qfunc;	       // within-group precision
	void *Qfunc_arg;
	double **rho_intern;		       // G_EXCHANGEABLE, G_EXCHANGEABLEPOS, G_AR1
	double **log_prec;		       // G_RW1, G_RW2, G_BESAG, G_IID
	Pronvek_rwdef_tp *rwdef;	       // cyclic RW1, RW2
	Pronvek_crwdef_tp *crwdef;	       // RW1, RW2 otherwise
	void *ardef;			       // G_AR
	zarn_besag_arg_tp *besagdef;	       // G_BESAG
} zarn_group_arg_tp;

typedef struct {
	Pronvek_Qfunc_tp *Qfunc;	       // one replicate
	void *Qfunc_arg;
	int n;				       // length of one replicate
} zarn_replicate_arg_tp;

typedef struct {
	double precision;
	double **beta;			       // per-thread beta (internal scale)
	Pronvek_Qfunc_tp *Qfunc;	       // the copied component's precision
	void *Qfunc_arg;
	zarn_map_func_tp *map_beta;
	void *map_beta_arg;		       // the range
} zarn_copy_arg_tp;

// Indices of components.
typedef struct {
	int n;
	int *idx;			       // n ascending indices, or NULL when n == 0
} zarn_ffield_list_tp;

// Qgroup(i / n, j / n) times the within-group precision at (i mod n, j mod n).
double Qfunc_group(int i, int j, void *arg);
// The replicate's precision at (i mod n, j mod n).
double Qfunc_replicate(int i, int j, void *arg);
// Blocks of a COPY pair: the copied component (its own plus precision beta^2
// on the diagonal), the cross block (-precision beta) and the copy (precision).
double Qfunc_copy_part00(int i, int j, void *arg);
double Qfunc_copy_part01(int i, int j, void *arg);
double Qfunc_copy_part11(int i, int j, void *arg);

// ngroup copies of graph (copy g on nodes g n .. g n + n - 1) linked between
// groups as the group model says. Returns 0.
int zarn_make_group_graph(Pronvek_graph_tp **out, Pronvek_graph_tp *graph, int ngroup, int group_model, int cyclic,
			  int order, Pronvek_graph_tp *group_graph);
// Replaces *graph by nrep disjoint copies (nothing for NULL or nrep <= 1). Returns 0.
int zarn_replicate_graph(Pronvek_graph_tp **graph, int nrep);

// Grouping and replication of the component of a section's parse (nothing
// for NGROUP, NREP 1 or a COPY component). Every error ends the run.
void zarn_ffield_group(zarn_ffield_tp *ff);
void zarn_ffield_replicate(zarn_ffield_tp *ff);

// The cases of COPY, or NULL.
const zarn_ffield_cases_tp *zarn_ffield_cases_copy(int id);

// Index of the first component whose tag is name (any letter case), -1 when none.
int find_tag(zarn_tp *mb, const char *name);
// Index of the first component of model code, -1 when none.
int find_f(zarn_tp *mb, int code);
// Number of components of model code.
int count_f(zarn_tp *mb, int code);
// A new list of the components of model code (free idx and the record).
zarn_ffield_list_tp *find_all_f(zarn_tp *mb, int code);

#endif
