// The MCMC mode (zarn-mcmc.cpp): a Metropolis-Hastings chain over the
// hyperparameters and the latent field of a model built twice.
#ifndef ZARN_MCMC_H
#define ZARN_MCMC_H

#include "zarn-model.h"

// Runs the chain with the settings of G (scale, thinning, iterations, FIFOs)
// and writes its traces and "last-mcmc-configuration" into mb_old's results
// folder; ".ok" is the caller's.
//   mb_old : the state of the chain (current hyperparameters); its engine
//            settings are changed for the starting run
//   mb_new : a second build of the same model file; serves the proposal
// Both copies are changed (combined latent model, per-observation arrays
// grown to the latent vector, hyperparameter slots). A thinning of 0, a
// component with a mean function, initial latent values of the wrong length,
// files that cannot be written and failed FIFO exchanges end the process with
// status 1. Returns 0.
int zarn_MCMC(zarn_tp *mb_old, zarn_tp *mb_new);

// The outcome of one step: 1 accepted, 2 rejected. A failed block update
// (rc != 0) and a log acceptance ratio that is NaN reject with probability 0;
// otherwise a = exp(min(0, laccept)) and the step is accepted when a fresh
// uniform draw from draw() is below a.
//   a : out, the acceptance probability
int zarn_mcmc_decide(int rc, double laccept, double (*draw)(void), double *a);

#endif
