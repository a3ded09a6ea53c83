// Stand-in: the least forms of records and globals that the results writer
// reads and that the engine's run summaries and hooks (issue 33) define; this
// file goes when they land.
#ifndef ZARN_OUTPUT_STANDINS_H
#define ZARN_OUTPUT_STANDINS_H

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "approx-inference.h"
#include "density.h"
#include "zarn-data.h"
#include "zarn-maps.h"
#include "zarn-model.h"
#include "zarn-read-data.h"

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

#endif
