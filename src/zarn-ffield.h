// The latent components of the FFIELD sections: the model codes and their
// table, the parse frame that every model's cases plug into, the constraints
// of components, and the cases of the structured models.
#ifndef ZARN_FFIELD_H
#define ZARN_FFIELD_H

#include "problem-setup.h"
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

#endif
