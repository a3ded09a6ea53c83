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
// Stand-in: the hook globals;
// the engine's summaries, hyperparameter marginals and hooks (issue 33)
// replace them in lib/approx-inference.h.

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
