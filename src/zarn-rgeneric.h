// RGENERIC components: a latent model whose hyperparameters, graph, precision,
// log normalising constant and log prior come from an external process that
// the front end starts, over a pair of named FIFOs per component. The parser's
// cases, the state record, the cached precision function, the joint prior's
// case and the final quit message.
#ifndef ZARN_RGENERIC_H
#define ZARN_RGENERIC_H

#include <sys/types.h>

#include "graph.h"
#include "tabulate-Qfunc.h"
#include "zarn-ffield.h"
#include "zarn-model.h"

// Bounds on what the process may announce.
#define ZARN_RGENERIC_MAXTHETA 1000

// The state of one RGENERIC component. The cache entries are indexed by
// (run-time thread number) * M + Pronvek_thread_id.
typedef struct zarn_rgeneric_st {
	int Id;				       // model id sent with every request (RGENERIC.ID)
	int fd_R2c;			       // replies, opened for reading
	int fd_c2R;			       // requests, opened for writing
	int ntheta;			       // the process's own hyperparameters
	char *filename_R2c;
	char *filename_c2R;
	double ***theta;		       // ntheta value slots (f_theta)
	double **theta_cache;		       // M * M entries, each NULL or ntheta values
	Pronvek_tabulate_Qfunc_tp **Q;	       // M * M entries, each NULL or the precision of theta_cache
	int M;
	Pronvek_graph_tp *graph;	       // the component's own graph ("graph" reply)
	dev_t dev_R2c, dev_c2R;		       // identity of the FIFOs this run made
	ino_t ino_R2c, ino_c2R;
	double *initial;		       // ntheta values of the "initial" reply
	const struct zarn_rgeneric_st *first;  // NULL, or the record of an earlier build of
					       // the model whose connection this one shares
} zarn_rgeneric_tp;

// The precision function of the component (arg: zarn_rgeneric_tp *): element
// (i, j) of the precision that the process gave for the calling thread's
// hyperparameters, fetched once per cache entry and change of values. A broken
// reply ends the run.
double Qfunc_rgeneric(int i, int j, void *arg);

// The FFIELD cases of RGENERIC, or NULL for another id.
const zarn_ffield_cases_tp *zarn_ffield_cases_rgeneric(int id);

// The record of component i when it is an RGENERIC component that has one,
// else NULL; found also when the component is grouped or replicated.
zarn_rgeneric_tp *zarn_rgeneric_of(zarn_tp *mb, int i);

// The joint prior's exchange: "log.norm.const" and "log.prior" for theta
// (r->ntheta values), in one critical section.
//   lnc    : out, the log normalising constant of one group block
//   lprior : out, the log prior density of theta
// A short transfer or a NaN reply ends the run.
void zarn_rgeneric_lnc_lprior(zarn_rgeneric_tp *r, const double *theta, double *lnc, double *lprior);

// The joint prior's case of component i (code 1031): reads the process's
// hyperparameters and the group block from theta at *count, adds
// nrep (G + (ng - r_g) lnc) and, when evaluate, lprior.
double zarn_extra_rgeneric(zarn_tp *mb, int i, double *theta, int ntheta, int *count, int evaluate);

// The end of the run: "quit" to the process of every RGENERIC component, its
// descriptors closed, its FIFOs removed (only when they are still the ones
// this run made). A component that shares the connection of an earlier build
// of the model is left to that build's quit. A short transfer ends the run
// after the clean-up. Returns 0.
int zarn_rgeneric_quit(zarn_tp *mb);

#endif
