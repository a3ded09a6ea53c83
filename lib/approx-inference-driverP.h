// The work state of one call of the engine driver, shared by the files of its
// phases: the driver itself (approx-inference-driver.cpp), the mode, Hessian
// and corrections (approx-inference-mode.cpp), the exploration and mixing,
// and the summaries and teardown. Internal to the engine.
#ifndef PRONVEK_APPROX_INFERENCE_DRIVERP_H
#define PRONVEK_APPROX_INFERENCE_DRIVERP_H

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "approx-inference.h"
#include "hash.h"

typedef struct {
	// The call's inputs (the caller's; not owned).
	double ***hyperparam;		       // [j][t]: hyperparameter j in thread t's slot
	int nhyper;			       // 0 or more
	Pronvek_ai_log_extra_tp *log_extra;
	void *log_extra_arg;
	char *compute;
	double *x, *b, *c, *mean, *d;
	Pronvek_bfunc_tp **bfunc;
	Pronvek_logl_tp *loglFunc;
	void *loglFunc_arg;
	Pronvek_graph_tp *graph;
	Pronvek_Qfunc_tp *Qfunc;
	void *Qfunc_arg;
	Pronvek_constr_tp *constr;
	Pronvek_ai_param_tp *ai_par;	       // never NULL inside the phases
	Pronvek_ai_store_tp *ai_store;	       // the approximation at the current mode
	Pronvek_ai_misc_output_tp *misc_output;	// or NULL

	int n;
	int nthreads;
	int run_with_omp;
	int *compute_idx;
	int compute_n;
	int need_qinv;
	int cpo_manual;

	// Per configuration.
	int config_count;
	double *config_weights;
	double **config_z;		       // [k]: nhyper standardised coordinates
	double *config_neff;
	double **config_userfunc;
	Pronvek_density_tp ***config_lin_dens;
	double **config_lin_cov;

	// The node results of each configuration ([k], made when it is computed),
	// and the tables each record has besides the marginals.
	Pronvek_ai_config_nodes_tp **config_nodes;
	int nodes_transform, nodes_cpo, nodes_po, nodes_dic;

	// Explored points for the hyperparameter marginals.
	int explored_count;
	double *explored_z;		       // explored_count x nhyper
	double *explored_log_rel_dens;	       // explored_count
	map_strd *config_tags;		       // grid tags of rejected configurations

	// Exploration and mixing (approx-inference-explore.cpp, -grid.cpp, -mix.cpp).
	int config_alloc;		       // room of every per-configuration array and node table
	int explored_alloc;		       // rows of room in explored_z and explored_log_rel_dens
	int *axis_eval_min, *axis_eval_max;    // nhyper each: single-threaded grid only, else NULL
	double *adj_weights;		       // config_count: the normalised mixing weights, after the mixing
	int *config_thread;		       // [k]: the thread number that made configuration k, or NULL
	int nlin;			       // linear combinations (0: none)
	Pronvek_lc_tp **Alin;

	// Mode data (the mode phase; fixed after the corrections).
	double *theta_mode;		       // nhyper
	double log_dens_mode;		       // log posterior density of theta at theta_mode
	int mode_search;		       // how the mode search stopped: 0 or PRONVEK_MODE_SEARCH_* bits
	double *hessian;		       // nhyper x nhyper, row-major; repaired
	double *hyper_covariance;	       // nhyper x nhyper: the inverse of hessian
	gsl_vector *eigen_values;	       // nhyper, of hessian after the repair
	gsl_matrix *eigen_vectors;	       // nhyper x nhyper, columns
	gsl_vector *sqrt_eigen_values;	       // nhyper
	double *stdev_corr_pos;		       // nhyper
	double *stdev_corr_neg;		       // nhyper
	double *theta;			       // work: nhyper
	double *z;			       // work: nhyper
	int *iz;			       // work: the grid index vector, nhyper

	double *x_mode_saved;		       // n: the latent mode at theta_mode
	Pronvek_ai_store_tp **thread_stores;   // nthreads, NULL until a worker's first use
	Pronvek_marginal_hidden_store_tp *mh_store;
} driver_tp;

// The mode phase (nhyper > 0): sets up the objective, finds the mode,
// estimates the Hessian with the local search, repairs and decomposes it,
// inverts it into hyper_covariance and fills the mode fields of misc_output.
// Afterwards every thread's slots hold theta_mode and x_mode_saved the latent
// mode there. Returns 0, or 9 for an unknown optimiser (reported).
int Pronvek_ai_mode_phase(driver_tp *w);

// The standard-deviation corrections at +-2 standardised units along each
// eigen-direction, in parallel (thread_stores must be allocated), then the
// re-evaluation at the mode, which leaves ai_store holding the approximation
// at theta_mode. Returns 0.
int Pronvek_ai_stdev_corrections(driver_tp *w);

// Releases the mode data and the objective's context (Pronvek_domin_exit).
// Returns 0.
int Pronvek_ai_mode_free(driver_tp *w);

#endif
