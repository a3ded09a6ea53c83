// MCMC block updates of the hyperparameters and the whole latent field.
//
// The caller proposes new hyperparameters and hands the model over twice: at
// the new values (the new side) and at the current ones (the old side). A step
// draws x_new from an approximation of x given the new side built around the
// mode found from x_old, evaluates the density of x_old under the
// approximation given the old side built around the mode found from x_new,
// and returns the log acceptance ratio without the hyperparameters' own prior
// and the normalising constants of the two priors of x, which the caller adds.
// The approximation is the Gaussian one at the mode (with a store that keeps
// it between steps) or the sequential hidden-field approximation.
#ifndef PRONVEK_BLOCKUPDATE_H
#define PRONVEK_BLOCKUPDATE_H

#include "graph.h"
#include "hidden-approx.h"
#include "optimize.h"
#include "problem-setup.h"

// One step with Gaussian approximations. All arrays have graph->n entries.
//   laccept              : out: log acceptance ratio (written only on success)
//   x_new                : out: the proposed field (fixed nodes keep x_old's values)
//   x_old                : the current field
//   b_*, c_*, mean_*     : linear terms, diagonal additions, prior means, or NULL (zeros)
//   d_*                  : likelihood weights or NULL (no likelihood terms on that side)
//   loglFunc_*, _arg_*   : the log-likelihood of each side
//   fixed_value          : non-zero marks a fixed node; NULL: none
//   Qfunc_*, Qfunc_arg_* : prior precisions, used by the log-densities
//   Qfunc_*_approx       : precision of each side's approximation (also of its mode
//                          search when the side has constraints); NULL: the prior's,
//                          with the prior's argument when that argument is NULL too
//   constr_*             : constraints of each side or NULL (completed in place)
//   optpar               : mode-search settings or NULL
//   blockupdate_par      : skip_optimize, report stream, expansion step and stencil; NULL: defaults
//   store                : zero-filled reuse store or NULL; with store_problems set it
//                          keeps both approximations and both log-densities between
//                          steps, following fixed_hyperparameters and the caller's decision
// Returns 0 or an error code (4 for a missing laccept, x_new, graph, Qfunc_new or
// Qfunc_old; those of the mode searches, set-ups, draw and evaluation), reported.
int Pronvek_blockupdate_store(double *laccept, double *x_new, double *x_old, double *b_new, double *b_old, double *c_new,
			      double *c_old, double *mean_new, double *mean_old, double *d_new, double *d_old,
			      Pronvek_logl_tp *loglFunc_new, void *loglFunc_arg_new, Pronvek_logl_tp *loglFunc_old,
			      void *loglFunc_arg_old, char *fixed_value, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc_new,
			      void *Qfunc_arg_new, Pronvek_Qfunc_tp *Qfunc_old, void *Qfunc_arg_old,
			      Pronvek_Qfunc_tp *Qfunc_new_approx, void *Qfunc_arg_new_approx,
			      Pronvek_Qfunc_tp *Qfunc_old_approx, void *Qfunc_arg_old_approx, Pronvek_constr_tp *constr_new,
			      Pronvek_constr_tp *constr_old, Pronvek_optimize_param_tp *optpar,
			      Pronvek_blockupdate_param_tp *blockupdate_par, Pronvek_store_tp *store);

// Pronvek_blockupdate_store without a store; a failure is reported once more.
int Pronvek_blockupdate(double *laccept, double *x_new, double *x_old, double *b_new, double *b_old, double *c_new,
			double *c_old, double *mean_new, double *mean_old, double *d_new, double *d_old,
			Pronvek_logl_tp *loglFunc_new, void *loglFunc_arg_new, Pronvek_logl_tp *loglFunc_old,
			void *loglFunc_arg_old, char *fixed_value, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc_new,
			void *Qfunc_arg_new, Pronvek_Qfunc_tp *Qfunc_old, void *Qfunc_arg_old,
			Pronvek_Qfunc_tp *Qfunc_new_approx, void *Qfunc_arg_new_approx, Pronvek_Qfunc_tp *Qfunc_old_approx,
			void *Qfunc_arg_old_approx, Pronvek_constr_tp *constr_new, Pronvek_constr_tp *constr_old,
			Pronvek_optimize_param_tp *optpar, Pronvek_blockupdate_param_tp *blockupdate_par);

// One step with sequential hidden-field approximations (no constraints). The
// arguments are those above; each NULL approximation precision or argument is
// replaced by the prior's independently; hidden_par (or NULL for the defaults)
// sets both approximations; store is handed on to their set-up, which does not
// use it. The draw advances the caller's generator. Returns 0 or an error code
// (4 for a missing argument as above; those of the set-ups and passes), reported.
int Pronvek_blockupdate_hidden_store(double *laccept, double *x_new, double *x_old, double *b_new, double *b_old,
				     double *c_new, double *c_old, double *mean_new, double *mean_old, double *d_new,
				     double *d_old, Pronvek_logl_tp *loglFunc_new, void *loglFunc_arg_new,
				     Pronvek_logl_tp *loglFunc_old, void *loglFunc_arg_old, char *fixed_value,
				     Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc_new, void *Qfunc_arg_new,
				     Pronvek_Qfunc_tp *Qfunc_old, void *Qfunc_arg_old, Pronvek_Qfunc_tp *Qfunc_new_approx,
				     void *Qfunc_arg_new_approx, Pronvek_Qfunc_tp *Qfunc_old_approx,
				     void *Qfunc_arg_old_approx, Pronvek_optimize_param_tp *optpar,
				     Pronvek_hidden_par_tp *hidden_par, Pronvek_store_tp *store);

// Pronvek_blockupdate_hidden_store without a store; a failure is reported once more.
int Pronvek_blockupdate_hidden(double *laccept, double *x_new, double *x_old, double *b_new, double *b_old, double *c_new,
			       double *c_old, double *mean_new, double *mean_old, double *d_new, double *d_old,
			       Pronvek_logl_tp *loglFunc_new, void *loglFunc_arg_new, Pronvek_logl_tp *loglFunc_old,
			       void *loglFunc_arg_old, char *fixed_value, Pronvek_graph_tp *graph,
			       Pronvek_Qfunc_tp *Qfunc_new, void *Qfunc_arg_new, Pronvek_Qfunc_tp *Qfunc_old,
			       void *Qfunc_arg_old, Pronvek_Qfunc_tp *Qfunc_new_approx, void *Qfunc_arg_new_approx,
			       Pronvek_Qfunc_tp *Qfunc_old_approx, void *Qfunc_arg_old_approx,
			       Pronvek_optimize_param_tp *optpar, Pronvek_hidden_par_tp *hidden_par);

#endif
