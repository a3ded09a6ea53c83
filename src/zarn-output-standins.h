// Stand-in: the least forms of records and globals that the results writer
// reads and that other modules define. Each part names what replaces it; this
// file goes when they have all landed.
#ifndef ZARN_OUTPUT_STANDINS_H
#define ZARN_OUTPUT_STANDINS_H

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "approx-inference.h"
#include "density.h"
#include "zarn-maps.h"
#include "zarn-model.h"

// ---------------------------------------------------------------------------
// Stand-in: the result records of the run summaries and the hook globals;
// the engine's summaries, hyperparameter marginals and hooks (issue 33)
// replace them in lib/approx-inference.h.

struct Pronvek_ai_dic_st {
	double mean_of_deviance;
	double deviance_of_mean;
	double eff_param;
	double dic;
	int n_dev;
	double *e_deviance;		       // n_dev
	double *deviance_e;		       // n_dev
};

typedef struct {
	double mlik_integration;
	double mlik_gaussian;
} Pronvek_ai_marginal_likelihood_tp;

typedef struct {
	double expected;
	double stdev;
	double eqv_replicates;
} Pronvek_ai_neffp_tp;

inline int Pronvek_ai_ZARN_userfunc0_dim = 0;
inline Pronvek_density_tp **Pronvek_ai_ZARN_userfunc0_density = NULL;
inline int Pronvek_ai_ZARN_userfunc1_dim = 0;
inline Pronvek_density_tp **Pronvek_ai_ZARN_userfunc1_density = NULL;
inline int Pronvek_ai_ZARN_userfunc2_n = 0;
inline int *Pronvek_ai_ZARN_userfunc2_len = NULL;
inline char **Pronvek_ai_ZARN_userfunc2_tag = NULL;
inline Pronvek_density_tp ***Pronvek_ai_ZARN_userfunc2_density = NULL;
inline int Pronvek_ai_ZARN_userfunc3_n = 0;
inline int *Pronvek_ai_ZARN_userfunc3_len = NULL;
inline char **Pronvek_ai_ZARN_userfunc3_tag = NULL;
inline Pronvek_density_tp ***Pronvek_ai_ZARN_userfunc3_density = NULL;

// ---------------------------------------------------------------------------
// Stand-in: the per-thread configuration store that Pronvek_ai_store_config
// fills; its own definition in lib/approx-inference.h replaces it.

typedef struct {
	double log_posterior;		       // first log posterior value
	double log_posterior_orig;	       // second log posterior value
	double *theta;			       // ntheta, NULL when ntheta is 0
	double *mean;			       // n
	double *improved_mean;		       // n
	double *skewness;		       // n
	double *Q;			       // nz
	double *Qinv;			       // nz
} Pronvek_config_tp;

struct Pronvek_config_set_st {
	int n;
	int nz;
	int ntheta;
	int *i;				       // nz: row of each stored entry
	int *j;				       // nz: column of each stored entry
	int nconfig;
	Pronvek_graph_tp *graph;
	Pronvek_constr_tp *constr;	       // or NULL
	Pronvek_config_tp **config;	       // nconfig
};

// ---------------------------------------------------------------------------
// Stand-in: the link functions and the whole-file copies come with the
// likelihood families (src/zarn-data.h) and the data-file readers
// (src/zarn-read-data.h); where those headers exist they are used instead.

#if __has_include("zarn-data.h")
#include "zarn-data.h"
#else
// Only the identity and the log link compute here; the others stand for
// their names in "linkfunctions.names" and stop when called.
inline double link_identity(double x, int mode, void *, double *)
{
	return (mode == ZARN_MAP_DERIVATIVE || mode == ZARN_MAP_INCREASING ? 1.0 : x);
}

inline double link_log(double x, int mode, void *, double *)
{
	return (mode == ZARN_MAP_INCREASING ? 1.0 : (mode == ZARN_MAP_BACKWARD ? log(x) : exp(x)));
}

#define ZARN_OUTPUT_LINK_STANDIN(name) \
	inline double name(double, int, void *, double *) \
	{ \
		fprintf(stderr, "stand-in link [%s] called\n", #name); \
		abort(); \
	}
ZARN_OUTPUT_LINK_STANDIN(link_probit)
ZARN_OUTPUT_LINK_STANDIN(link_tan)
ZARN_OUTPUT_LINK_STANDIN(link_cloglog)
ZARN_OUTPUT_LINK_STANDIN(link_logit)
ZARN_OUTPUT_LINK_STANDIN(link_sslogit)
ZARN_OUTPUT_LINK_STANDIN(link_logoffset)
#undef ZARN_OUTPUT_LINK_STANDIN
#endif

#if __has_include("zarn-read-data.h")
#include "zarn-read-data.h"
#else
struct zarn_file_contents_st {
	unsigned char *buf;
	size_t len;
};

inline int zarn_write_file_contents(const char *filename, const zarn_file_contents_tp *fc)
{
	if (!fc) {
		return 0;
	}
	FILE *fp = fopen(filename, "wb");
	if (!fp) {
		zarn_error_open_file(filename);
	}
	size_t put = fwrite(fc->buf, 1, fc->len, fp);
	if (fclose(fp) != 0 || put != fc->len) {
		zarn_error_open_file(filename);
	}
	return 0;
}
#endif

#endif
