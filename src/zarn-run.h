// Running the approximation engine on a built model (zarn-run.cpp).
#ifndef ZARN_RUN_H
#define ZARN_RUN_H

#include "optimize.h"
#include "zarn-model.h"

// Stacks the combined latent model of mb, prepares the engine's per-node
// inputs and starting values, runs the engine and moves the predictor's
// results onto the scale with offsets. The results stay in mb. Fatal model
// errors end the process. Returns 0.
int zarn_ZARN(zarn_tp *mb);

// A starting value of the linear predictor at observation idx: the maximum of
// its log-likelihood minus 5 x^2 by a damped Newton search (0 without
// convergence in 101 iterations). x_vec is handed to the log-likelihood.
double zarn_compute_initial_value(int idx, Pronvek_logl_tp *loglfunc, double *x_vec, void *arg);

// The thread strategy for a model of size nodes: 1 SMALL (<= 499), 2 MEDIUM
// (<= 1999), 3 LARGE (<= 49999), else 4 HUGE.
int zarn_strategy_of_size(int size);

#endif
