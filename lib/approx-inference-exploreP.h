// The exploration of the hyperparameter space and the mixing of the
// configurations' marginals, shared by their files: empirical Bayes, the
// central composite design and the common body of one configuration
// (approx-inference-explore.cpp), the grid (approx-inference-grid.cpp), and
// the weights and mixtures (approx-inference-mix.cpp). Internal to the engine.
#ifndef PRONVEK_APPROX_INFERENCE_EXPLOREP_H
#define PRONVEK_APPROX_INFERENCE_EXPLOREP_H

#include "approx-inference-driverP.h"
#include "tabulate-Qfunc.h"

// The exploration phase (nhyper > 0, after the mode phase and the
// corrections): empirical Bayes, the central composite design or the grid by
// w->ai_par->int_strategy. Every configuration goes to the work state at its
// index: config_weights (its log density, with the design weight for the
// design), config_z, config_neff, the per-node tables and the linear
// combinations; the explored points go to explored_z and
// explored_log_rel_dens.
//   r : the node work of the driver (the wanted records, the node tables of
//       w and the latent model); its store, linear term, precision, index and
//       neff are set per configuration on a copy
// Returns 0, or the first error code (reported).
int Pronvek_ai_explore_phase(driver_tp *w, const Pronvek_ai_node_region_tp *r);

// The mixing phase: relative and adjusted weights (w->adj_weights, normalised,
// kept for the summaries), the table of configurations on fp_log, the node
// mixtures into *density, *gdensity and *density_transform (new arrays of n
// entries, when requested), *density_hyper (a new array of nhyper empty
// entries), the mixtures of the linear combinations into *dlin and, when
// misc_output asks for them, its cov_lin and corr_lin. The per-configuration
// inputs stay in the work state. Returns 0, or the first error code.
int Pronvek_ai_mix_phase(driver_tp *w, Pronvek_density_tp ***density, Pronvek_density_tp ***gdensity,
			 Pronvek_density_tp ***density_transform, void **tfunc, Pronvek_density_tp ***density_hyper,
			 Pronvek_density_tp ***dlin);

// ---------------------------------------------------------------------------
// Between the files of the exploration.

// Room for at least count configurations in every per-configuration array of
// w (new entries zero). Not thread-safe.
void Pronvek_ai_explore_grow_configs(driver_tp *w, int count);

// Appends the explored point (z, log_rel_dens) as row explored_count. Not
// thread-safe.
void Pronvek_ai_explore_add_point(driver_tp *w, const double *z, double log_rel_dens);

// The log posterior density *ld of the hyperparameters at theta, evaluated on
// store S by the calling thread (its slots receive theta), with the tabulated
// precision *tab and the linear term *bnew at theta (the caller frees both).
// Returns 0 or the error code of the approximation.
int Pronvek_ai_explore_objective(driver_tp *w, double *theta, Pronvek_ai_store_tp *S, double *ld,
				 Pronvek_tabulate_Qfunc_tp **tab, double **bnew);

// The store of the calling worker: inside the workers' region of the pool or
// the design, worker 0 works on w->ai_store and every other worker on its own
// copy in w->thread_stores; outside it, w->ai_store.
Pronvek_ai_store_tp *Pronvek_ai_explore_store(driver_tp *w);

// Called by every worker at the start of the workers' region: the workers
// but 0 make their copies, and all wait for them before worker 0 moves
// w->ai_store.
void Pronvek_ai_explore_stores_ready(driver_tp *w);

// Releases the calling worker's own store (see Pronvek_ai_explore_store) once
// the worker evaluates no more configurations: its approximation and partial
// inverse are not read again, and the other workers may still be busy.
// Nothing outside the workers' region.
void Pronvek_ai_explore_release_store(driver_tp *w);

// The node results of configuration k (w->config_nodes[k]), made on first
// use with the tables of w (room must exist). Safe for distinct k side by side.
Pronvek_ai_config_nodes_tp *Pronvek_ai_explore_nodes(driver_tp *w, int k);

// The node results of one configuration held by a worker until the
// configuration is accepted, handed over whole.
typedef struct {
	Pronvek_ai_config_nodes_tp *nodes;     // made on first use, NULL after a hand-over
	double neff;
	Pronvek_density_tp **lin_dens;
	double *lin_cov;
	double *userfunc;		       // the userfunc0 hook's values, or NULL
} Pronvek_ai_config_buffer_tp;

// An empty buffer, released with Pronvek_ai_explore_buffer_free (which frees
// only node results not handed over; the other results belong to whoever took
// them).
Pronvek_ai_config_buffer_tp *Pronvek_ai_explore_buffer(driver_tp *w);
void Pronvek_ai_explore_buffer_free(driver_tp *w, Pronvek_ai_config_buffer_tp *buf);

// Hands the buffer's results to configuration k of w (room must exist) and
// clears the buffer.
void Pronvek_ai_explore_buffer_move(driver_tp *w, Pronvek_ai_config_buffer_tp *buf, int k);

// The mean of every node (*mean, a new array of n) for the linear
// combinations and the stored configuration: the user-scale mean of its
// marginal in t (by slot of w->compute_idx), else the approximation's in S
// (NaN without one); with skewness (may be NULL) a new array of the
// marginals' skewness (NaN without one). Returns 0 or the error of a
// marginal's rebuilding.
int Pronvek_ai_explore_improved_mean(double **mean, double **skewness, driver_tp *w,
				     const Pronvek_ai_config_nodes_tp *t, Pronvek_ai_store_tp *S);

// The common body of one configuration on r's store: the partial inverse,
// the node work (serially on the calling thread with its thread id, or with
// nodes_parallel over the nodes with thread id 0), the linear combinations
// into *lin_dens and *lin_cov (each may be NULL), the userfunc0 hook's
// values into *userfunc (may be NULL; left alone without the hook) and the
// stored configuration (theta, lp1, lp2). r carries the store, the linear term and
// precision, the node results, the index and the neff slot.
// Returns 0, or the first error code (reported).
int Pronvek_ai_explore_config_body(driver_tp *w, Pronvek_ai_node_region_tp *r, int nodes_parallel, double *theta,
				   double lp1, double lp2, Pronvek_density_tp ***lin_dens, double **lin_cov,
				   double **userfunc);

// The node region r0 pointed at the node results of buffer buf (index 0) or,
// with buf NULL, at those of configuration k of w; either made on first use.
void Pronvek_ai_explore_region(Pronvek_ai_node_region_tp *r, const Pronvek_ai_node_region_tp *r0, driver_tp *w,
			       Pronvek_ai_config_buffer_tp *buf, int k);

// How many workers of the exploration hold a Gaussian approximation at once
// out of nthreads (by Pronvek_ai_copies_that_fit): nthreads for a model whose
// copies fit the budget, else fewer but at least one; then *share (else 1) is
// the threads of each holder's inner loops and node work, the stores of the
// threads from the count on are released and a line goes to fp_log.
int Pronvek_ai_explore_holders(driver_tp *w, int nthreads, int *share);

// Pronvek_ai_explore_config_body(w, r, 0, ...) for a worker that holds one of
// fewer approximations than threads: in a team of share threads of its own,
// whose other members take the node tasks. share <= 1 calls it directly.
int Pronvek_ai_explore_held_body(driver_tp *w, Pronvek_ai_node_region_tp *r, int share, double *theta, double lp1,
				 double lp2, Pronvek_density_tp ***lin_dens, double **lin_cov, double **userfunc);

// The grid exploration: the pool with more than one thread (unless the pool
// would exceed its memory bound), else the single-threaded search.
int Pronvek_ai_grid_explore(driver_tp *w, const Pronvek_ai_node_region_tp *r);

// Prints " %5.2f" for each of the nhyper values.
void Pronvek_ai_explore_print_z(FILE *fp, const double *z, int nhyper);

#endif
