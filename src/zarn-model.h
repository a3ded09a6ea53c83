// The model record that zarn_build makes from a model file, the records it
// holds (output settings, UPDATE posterior, R joint prior), the build and the
// parsers of the general sections, and the hyperparameter registry helpers
// that every parser of a hyperparameter uses.
#ifndef ZARN_MODEL_H
#define ZARN_MODEL_H

#include <stdio.h>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "approx-inference.h"
#include "density.h"
#include "dravlon-io.h"
#include "graph.h"
#include "hash.h"
#include "hgmrfm.h"
#include "lincomb.h"
#include "problem-setup.h"
#include "sparse-interface.h"
#include "zarn-data.h"
#include "zarn-priors.h"
#include "zarn.h"

typedef struct zarn_tp_st zarn_tp;

// Whole-file copies (zarn-read-data.h, which includes this header).
typedef struct zarn_file_contents_st zarn_file_contents_tp;

// ---------------------------------------------------------------------------
// Output settings of one result block; the PROBLEM section's record is the
// global one and the default of every other block. Each record owns its arrays.
typedef struct {
	int cpo;			       // run level: CPO and PIT
	int po;				       // run level: predictive ordinates
	int dic;			       // run level
	int summary;
	int return_marginals;
	int hyperparameters;		       // run level
	int kld;
	int mlik;			       // run level
	int q;				       // run level: pictures of Q
	int graph;			       // run level: graph.dat
	int config;			       // run level: integration configurations
	int nquantiles;
	int ncdf;
	int gdensity;
	int mode;
	double *quantiles;		       // nquantiles, each in (0, 1)
	double *cdf;			       // ncdf
} zarn_output_tp;

// The posterior of the hyperparameters of an earlier fit (UPDATE section).
typedef struct {
	int ntheta;
	double *theta_mode;		       // ntheta, internal scale
	double *stdev_corr_pos;		       // ntheta
	double *stdev_corr_neg;		       // ntheta
	gsl_vector *sqrt_eigen_values;	       // ntheta
	gsl_matrix *eigenvectors;	       // ntheta x ntheta, one per column
} zarn_update_tp;

// A joint prior computed by an R function (EXPERT section).
typedef struct {
	char *R_HOME;
	char *Rfile;
	char *RData;			       // NULL when absent
	char *func;
} zarn_jp_tp;

// Per-element inverse link of the data-scale predictor block.
typedef struct {
	zarn_link_func_tp *func;
	void *arg;
	double *cov;
} zarn_transform_func_tp;

// ---------------------------------------------------------------------------
// The model record: made zero-filled by zarn_build, never freed. Per
// observation arrays have predictor_ndata entries, per element arrays
// predictor_n + predictor_m, per component nf, per fixed effect nlinear, per
// combination nlc, per hyperparameter ntheta.
struct zarn_tp_st {
	// Run settings
	int verbose;
	int strategy;			       // 1 SMALL .. 4 HUGE, 5 DEFAULT
	Pronvek_global_node_tp global_node;
	unsigned char *sha1;
	unsigned char *sha1_file;
	int ntheta_file;
	int theta_counter_file;		       // values of theta_file taken so far
	int reuse_mode;			       // theta_file holds starting hyperparameters
	int reuse_mode_but_restart;
	int fixed_mode;
	double *theta_file;
	double *x_file;
	int nx_file;
	int cpo_manual;
	int *cpo_idx;
	int cpo_idx_n;
	double expert_diagonal;
	int expert_disable_gaussian_check;
	char *name;
	char *dir;
	zarn_output_tp *output;		       // the global output settings

	// Linear predictor
	int predictor_n;
	int predictor_m;
	int predictor_ndata;
	double *family_idx;		       // per observation: DATA section, NaN for none
	int len_family_idx;
	char *predictor_tag;
	char *predictor_dir;
	double **predictor_log_prec;
	zarn_prior_tp predictor_prior;
	int *predictor_cross_sumzero;
	int predictor_compute;
	int predictor_fixed;
	int predictor_user_scale;
	zarn_link_func_tp **predictor_invlinkfunc;   // per element, NULL for none
	void **predictor_invlinkfunc_arg;
	Pronvek_matrix_tp **predictor_invlinkfunc_covariates;
	zarn_output_tp *predictor_output;
	double *offset;
	double *link_fitted_values;	       // per element or NULL: DATA section, NaN for none
	char *predictor_Aext_fnm;
	double predictor_Aext_precision;
	zarn_transform_func_tp **transform_funcs;

	// Observations and data sections
	int nds_counter;
	int nds;
	int data_ntheta_all;
	int gaussian_data;
	double *d;
	void **loglikelihood_arg;	       // per observation: its zarn_data_section_tp
	zarn_data_section_tp *data_sections;
	Pronvek_logl_tp **loglikelihood;

	// Latent components
	int nf;
	char **f_tag;
	char **f_dir;
	char **f_modelname;
	int **f_c;
	int *f_n;
	int *f_N;
	int *f_Ntotal;
	int *f_nrow;
	int *f_ncol;
	int *f_nrep;
	int *f_ngroup;
	int *f_group_model;
	int *f_group_cyclic;
	int *f_group_order;
	Pronvek_graph_tp **f_group_graph;
	int *f_order;
	double **f_locations;
	double **f_weights;
	double **f_scale;
	Pronvek_graph_tp **f_graph;
	Pronvek_graph_tp **f_graph_orig;
	Pronvek_Qfunc_tp **f_Qfunc;
	Pronvek_Qfunc_tp **f_Qfunc_orig;
	void **f_Qfunc_arg;
	void **f_Qfunc_arg_orig;
	Pronvek_bfunc2_tp **f_bfunc2;
	zarn_prior_tp **f_prior;
	int *f_sumzero;
	Pronvek_constr_tp **f_constr;
	Pronvek_constr_tp **f_constr_orig;
	double *f_diag;
	double *f_rankdef;
	int *f_compute;
	int **f_fixed;
	double **f_initial;
	double ****f_theta;		       // per component: per hyperparameter its slots
	zarn_map_func_tp ***f_theta_map;
	void ***f_theta_map_arg;
	int *f_id;
	int *f_ntheta;
	int *f_cyclic;
	int *f_nu;
	char **f_of;
	char **f_same_as;
	double *f_precision;
	zarn_output_tp **f_output;
	zarn_file_contents_tp **f_id_names;
	int *f_correct;
	Pronvek_Qfunc_tp ***ff_Qfunc;
	void ***ff_Qfunc_arg;
	void **f_model;			       // SPDE, SPDE2, SPDE3: the joint prior's own build
	char **f_Tmodel;		       // SPDE: "basisT"
	char **f_Kmodel;		       // SPDE: "basisK"

	// Fixed effects
	int nlinear;
	char **linear_tag;
	char **linear_dir;
	double **linear_covariate;
	double *linear_precision;
	double *linear_mean;
	int *linear_compute;
	zarn_output_tp **linear_output;

	// Linear combinations
	int nlc;
	int lc_derived_only;
	int lc_derived_correlation_matrix;
	char **lc_tag;
	double *lc_prec;
	char **lc_dir;
	double *lc_order;
	zarn_output_tp **lc_output;
	Pronvek_lc_tp **lc_lc;

	Pronvek_hgmrfm_tp *hgmrfm;

	// Hyperparameter registry, in registration order
	int ntheta;
	double ***theta;		       // per hyperparameter: per-thread slots
	char **theta_hyperid;
	char **theta_tag;
	char **theta_tag_userscale;
	char **theta_dir;
	char **theta_from;
	char **theta_to;
	zarn_map_func_tp **theta_map;
	void **theta_map_arg;

	// Engine settings and results
	Pronvek_ai_param_tp *ai_par;
	zarn_jp_tp *jp;
	Pronvek_density_tp **density;
	Pronvek_density_tp **gdensity;
	Pronvek_density_tp **density_hyper;
	Pronvek_density_tp **density_lin;
	Pronvek_ai_cpo_tp *cpo;
	Pronvek_ai_po_tp *po;
	Pronvek_ai_dic_tp *dic;
	double mlik[2];
	double neffp[3];
	int idx_tot;
	int idx_ntot;
	char **idx_tag;
	int *idx_start;
	int *idx_n;
	map_stri idx_hash;
	Pronvek_ai_misc_output_tp *misc_output;
	zarn_update_tp *update;
};

// ---------------------------------------------------------------------------
// The build (zarn-build.cpp). Every error ends the process with status 1.

// Ends the run through zarn_error_general with a printf-formed message.
[[noreturn]] void zarn_error_general_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Builds the model record of a model file.
//   file     : the model file
//   verbose  : progress on stdout when non-zero
//   make_dir : 1 makes the results folder (PROBLEM), 0 keeps DIR unformatted
// Returns the new record, never NULL.
zarn_tp *zarn_build(const char *file, int verbose, int make_dir);

// The TYPE name of section kind k (in the order the build parses them), or NULL
// past the last kind.
const char *zarn_section_type(int k);

// The index table of the blocks of the latent vector: the predictor (n + m),
// each component (f_Ntotal), each fixed effect (1). Returns 0.
int zarn_make_index_table(zarn_tp *mb);

// Maps each observation to the one DATA section that holds it (family,
// log-likelihood, weight), sums the data hyperparameters, links the sections
// to the model and sets the per-element inverse links. An observation in two
// sections, or a link_fitted_values entry naming no section, ends the run.
// Returns 0.
int zarn_map_observations(zarn_tp *mb);

// T per-thread value slots (T = Pronvek_MAX_THREADS()), each one double
// holding value; owned by the registry or the parser.
double **zarn_theta_slots(double value);

// The initial value of a hyperparameter: value, or, while the MODE section's
// values are in use and the hyperparameter is not fixed, the next of them. A
// list that runs out ends the run, naming secname and tag.
double zarn_theta_initial(zarn_tp *mb, double value, int fixed, const char *secname, const char *tag);

// Appends one hyperparameter to the registry; every text is copied (NULL stays
// NULL) and slots are taken over. Returns 0.
int zarn_theta_register(zarn_tp *mb, double **slots, const char *hyperid, const char *tag,
			const char *tag_userscale, const char *dir, const char *from, const char *to,
			zarn_map_func_tp *map, void *map_arg);

// Section getters: the value of secname|key through the
// dictionary's getters (which mark the entry as read), or def. Each clears
// the key of the build's context: the read of a file another key named is
// over once the parser reads the next key. A double key
// whose value does not begin with a number ends the build naming the section
// and the key; so does a starting value (a key holding INITIAL), a MEAN or a
// precision (a key ending in PRECISION) that is not finite, is too large to
// square, or, for a precision, is negative.
char *zarn_get_string(dictionary *ini, const char *secname, const char *key, char *def);
int zarn_get_int(dictionary *ini, const char *secname, const char *key, int def);
double zarn_get_double(dictionary *ini, const char *secname, const char *key, double def);
int zarn_get_boolean(dictionary *ini, const char *secname, const char *key, int def);

// ---------------------------------------------------------------------------
// The general sections. Each parser takes the model record, the dictionary
// and the section's index, returns 0 and ends the run on wrong input.

// Output keys of section sec into a new record *out: the first call (out ==
// &mb->output, still NULL) makes the global record, later ones a copy of it
// with the section's own keys (zarn-parse-problem.cpp).
int zarn_parse_output(zarn_tp *mb, dictionary *ini, int sec, zarn_output_tp **out);

// PROBLEM: name, thread strategy, solver, results folder (made when make_dir),
// global output settings (zarn-parse-problem.cpp).
int zarn_parse_problem(zarn_tp *mb, dictionary *ini, int sec, int make_dir);

// The name of a DIR template for number k into a new string (Free), with blanks
// and tabs as '-'. The template may hold literal text, "%%" and at most one
// integer conversion (flags, width, precision; d or i). Returns NULL for any
// other template.
char *zarn_dir_name(const char *tmpl, int k);

// The engine settings with the library's defaults and the rules of the run
// mode and the model (first call), and the known-mode rule (every call)
// (zarn-parse-ai.cpp).
int zarn_setup_ai_par_default(zarn_tp *mb);

// The ZARN section: engine settings, dense-node rule, reordering, log streams.
int zarn_parse_ZARN(zarn_tp *mb, dictionary *ini, int sec, int make_dir);

// MODE, UPDATE and EXPERT (zarn-parse-misc.cpp). zarn_parse_expert returns 9
// after reporting JP.FUNC without JP.RFILE or JP.R_HOME.
int zarn_parse_mode(zarn_tp *mb, dictionary *ini, int sec);
int zarn_parse_update(zarn_tp *mb, dictionary *ini, int sec, int make_dir);
int zarn_parse_expert(zarn_tp *mb, dictionary *ini, int sec);

// The result folder name of a block: DIR, else the section name, with blanks
// and tabs as '-' (new string, Free). A name holding '/' or equal to ".."
// ends the run, naming fn and the section (zarn-parse-predictor.cpp).
char *zarn_block_dir(dictionary *ini, const char *secname, const char *fn);

// PREDICTOR: the linear predictor and the log precision of its noise; LINEAR:
// one fixed effect appended (zarn-parse-predictor.cpp).
int zarn_parse_predictor(zarn_tp *mb, dictionary *ini, int sec);
int zarn_parse_linear(zarn_tp *mb, dictionary *ini, int sec);

// LINCOMB: one linear combination appended from its binary file through the
// index table; returns 9 after a reported error (zarn-parse-lincomb.cpp).
int zarn_parse_lincomb(zarn_tp *mb, dictionary *ini, int sec);

#endif
