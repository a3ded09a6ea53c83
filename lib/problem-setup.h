// The GMRF problem: a Gaussian field with precision Q + diag(c), a linear term,
// an optional mean, fixed nodes and hard or soft linear constraints, set up on
// its free nodes and factorised through the sparse solver dispatch.
#ifndef PRONVEK_PROBLEM_SETUP_H
#define PRONVEK_PROBLEM_SETUP_H

#include "graph.h"
#include "sparse-interface.h"

struct Pronvek_Qinv_st;
struct Pronvek_tabulate_Qfunc_st;

// Keep bits of a rebuild.
#define PRONVEK_KEEP_MEAN 1
#define PRONVEK_KEEP_GRAPH 2
#define PRONVEK_KEEP_FACTOR 4
#define PRONVEK_KEEP_CONSTRAINTS 8
#define PRONVEK_KEEP_CONSTRAINT_SOLVES 16

// Internal part of a constraint record, completed by Pronvek_prepare_constr.
typedef struct {
	double *chol;			       // diagonal S: sqrt(S_rr); full S: lower Cholesky factor
	double *logdet;			       // one value: log det S
	char *mask;			       // 1 where S^-1 is not negligible
} Pronvek_constr_intern_tp;

// Linear constraints A x = e (hard) or A x + eps = e, eps ~ N(0, S) (soft).
typedef struct {
	int nc;				       // number of constraints
	double *a_matrix;		       // nc x n, column-major: row r, node i at [r + i nc]
	double *e_vector;		       // nc
	double *errcov_diagonal;	       // nc, or NULL
	double *errcov_general;		       // nc x nc, or NULL
	Pronvek_constr_intern_tp *intern;
} Pronvek_constr_tp;

typedef struct Pronvek_problem_st {
	double *sample;			       // n: a draw or the last evaluation point
	double *mean;			       // n: conditional mean
	double *mean_constr;		       // n: constrained conditional mean
	int n;
	int *map;			       // sub_n: free node -> full node (owned by sub_graph)
	double sub_logdens;
	double *sub_sample;		       // sub_n
	double *sub_mean;		       // sub_n
	double *sub_mean_constr;	       // sub_n
	Pronvek_sm_fact_tp sub_sm_fact;	       // factorisation of Q on the free nodes
	Pronvek_constr_tp *sub_constr;	       // constraints on the free nodes, or NULL
	double *sub_constr_value;	       // nc: A v - e
	double *constr_m;		       // sub_n x nc: Q^-1 A^T (A Q^-1 A^T [+ S])^-1
	double *l_aqat_m;		       // nc x nc: lower Cholesky factor of A Q^-1 A^T [+ S]
	double *aqat_inv_m;		       // nc x nc: (A Q^-1 A^T)^-1, on demand, or NULL
	double *qi_at_m;		       // sub_n x nc: Q^-1 A^T
	double logdet_at;		       // log det(A A^T), hard constraints
	double logdet_aqat;		       // log det(A Q^-1 A^T [+ S])
	double log_normc;		       // 1/2 log det Q on the free nodes
	double exp_corr;
	Pronvek_graph_tp *sub_graph;	       // graph of the free nodes, with mother index
	struct Pronvek_tabulate_Qfunc_st *tab; // Q + D on the sub-graph
	struct Pronvek_Qinv_st *sub_inverse;   // stored partial inverse, or NULL
} Pronvek_problem_tp;

// Reusable work across problems on one graph; callers allocate it zero-filled.
typedef struct Pronvek_store_st {
	int smtp;
	int bandwidth;
	int *remap;
	int copy_pointers;
	Pronvek_graph_tp *sub_graph;
	struct supernodal_factor_matrix_st *symb_fact;
	struct Pronvek_store_st *diag_store;
	struct Pronvek_store_st *sub_store;
	int store_problems;
	int fixed_hyperparameters;
	int decision;
	double *old_logdens;
	double *new_logdens;
	Pronvek_problem_tp *problem_old2new;
	Pronvek_problem_tp *problem_new2old;
} Pronvek_store_tp;

// Argument of Pronvek_Qfunc_wrapper: full-graph precision on free-node indices plus c.
typedef struct {
	void *Qfunc_arg;
	Pronvek_Qfunc_tp *Qfunc;
	int *map;
	double *c;
} Pronvek_Qfunc_wrapper_arg_tp;

// Partial inverse of a problem whose free-node sub-problem is factorised, stored as a new
// Pronvek_Qinv_tp in problem->sub_inverse; dispatched on problem->sub_sm_fact.smtp.
// flags 0 keeps the pattern of L, 1 the diagonal and the neighbours, 2 the diagonal.
int Pronvek_compute_Qinv(Pronvek_problem_tp *problem, int flags);

// The profile solver's partial inverse: stops the program.
int Pronvek_compute_Qinv_PROFILE(Pronvek_problem_tp *problem, int flags);

// ---------------------------------------------------------------------------
// Linear constraints (constr.cpp). n is the node count of the graph given with
// a record (the first field of the graph); A is nc x n, column-major.

// A zero-filled record with a zero-filled internal part in *constr_out;
// nothing for a NULL pointer. Returns 0.
int Pronvek_make_empty_constr(Pronvek_constr_tp **constr_out);

// Releases the arrays, the internal part and the record. NULL is accepted. Returns 0.
int Pronvek_free_constr(Pronvek_constr_tp *constr);

// Deep copy on graph, internal part rebuilt; NULL gives *constr_out NULL. Returns 0 or an error code.
int Pronvek_duplicate_constr(Pronvek_constr_tp **constr_out, Pronvek_constr_tp *constr, Pronvek_graph_tp *graph);

// Optional row scaling (each row by its largest absolute coefficient), then
// completion of the internal part of soft constraints (missing fields only).
// NULL constr returns 0. Returns 9 for a hard all-zero row under scaling, 17
// for a full S that is not positive definite.
int Pronvek_prepare_constr(Pronvek_constr_tp *constr, Pronvek_graph_tp *graph, int scale_constr);

// value (nc, or NULL) <- A x - e; sqr_value (or NULL) <- the S^-1 quadratic
// form of A x - e for soft constraints, 0 for hard ones. Returns 0 or an error code.
int Pronvek_eval_constr(double *value, double *sqr_value, double *x, Pronvek_constr_tp *constr,
			Pronvek_graph_tp *graph);

// Restates constr (on graph) on the free nodes of sub_graph; b_add (sub_n, or
// NULL) receives the linear term that carries soft right-hand sides. Without
// fixed_value a plain prepared copy on graph. Returns 0 or an error code.
int Pronvek_recomp_constr(Pronvek_constr_tp **constr_out, Pronvek_constr_tp *constr, double *x, double *b_add,
			  char *fixed_value, Pronvek_graph_tp *graph, Pronvek_graph_tp *sub_graph);

// Debugging dump (stdout when fp is NULL); nothing for NULL. Returns 0.
int Pronvek_print_constr(FILE *fp, Pronvek_constr_tp *constr, Pronvek_graph_tp *graph);

// ---------------------------------------------------------------------------
// Problems (problem-setup.cpp). n nodes of the full graph, sub_n free nodes,
// nc restated constraints; Q stands for Q + diag(c) on the free nodes.

// Sets up (keep 0) or rebuilds (keep != 0) the GMRF problem with density
// proportional to exp(-1/2 (x - mu)^T (Q + D)(x - mu) + b^T x), D = diag(c),
// of the free nodes given the fixed ones, under the constraints.
//   problem    : out: the new problem, or NULL when no node is free; with keep
//                != 0, in: the problem to rebuild. With keep 0 a previous
//                *problem is neither looked at nor freed: callers may pass a
//                stale or uninitialised pointer there, and the engine releases
//                its problems itself
//   x          : n values or NULL (zeros): the fixed values and the point of
//                the final evaluation
//   b, c, mean : n values each, or NULL (zeros)
//   graph, Qfunc, Qfunc_arg : the precision on the full graph (kept by reference
//                only through the tabulation)
//   fixed_value: n flags, non-zero = fixed at x; NULL: all free
//   constr     : constraints on the full graph or NULL; completed in place by
//                Pronvek_prepare_constr (no scaling), otherwise read only
//   keep       : PRONVEK_KEEP_* bits naming what the existing problem still holds;
//                a mean that is rebuilt (no PRONVEK_KEEP_MEAN) always takes the
//                linear term of soft constraints with fixed nodes, also when
//                PRONVEK_KEEP_CONSTRAINTS keeps the restated constraints
//   store      : zero-filled reuse store or NULL; with keep 0 its sub-graph,
//                reordering and symbolic factor are used, or filled when missing
// Returns 0 or an error code (2: Q not positive definite; 9: hard constraints
// of rank 0; 17: A Q^-1 A^T [+ S] singular). A failed new problem is released
// and *problem set to NULL; a failed rebuild leaves the caller's record as far
// as it was rebuilt, releasable with Pronvek_free_problem.
int Pronvek_init_problem_store(Pronvek_problem_tp **problem, double *x, double *b, double *c, double *mean,
			       Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, char *fixed_value,
			       Pronvek_constr_tp *constr, unsigned int keep, Pronvek_store_tp *store);

// Pronvek_init_problem_store without a store; a non-zero result is reported
// once more before it is returned.
int Pronvek_init_problem(Pronvek_problem_tp **problem, double *x, double *b, double *c, double *mean,
			 Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, char *fixed_value,
			 Pronvek_constr_tp *constr, unsigned int keep);

// Releases the problem and all it owns. NULL is accepted. Returns 0.
int Pronvek_free_problem(Pronvek_problem_tp *problem);

// Releases the store, its nested stores and (store_problems) its kept problems;
// its shared parts (sub-graph, reordering, symbolic factor) only when it holds
// them last. NULL is accepted. Returns 0.
int Pronvek_free_store(Pronvek_store_tp *store);

// Q(map[i], map[j]) + (i == j ? c[i] : 0) for a Pronvek_Qfunc_wrapper_arg_tp.
double Pronvek_Qfunc_wrapper(int i, int j, void *arg);

// *(int *) arg on the diagonal, -1 elsewhere: with the graph as arg, n I - adjacency.
double Pronvek_Qfunc_generic(int i, int j, void *arg);

// Factorisation statistics of a record (stdout when fp is NULL); nothing for NULL. Returns 0.
int Pronvek_fact_info_report(FILE *fp, Pronvek_sm_fact_tp *sm_fact);

// Pronvek_fact_info_report of the problem's factorisation; nothing for NULL. Returns 0.
int Pronvek_info_problem(FILE *fp, Pronvek_problem_tp *problem);

// Debugging dump of a problem (stdout when fp is NULL); nothing for NULL. Returns 0.
int Pronvek_print_problem(FILE *fp, Pronvek_problem_tp *problem);

// Draws sample and sub_sample from the (constrained) conditional Gaussian and
// sets sub_logdens to its log-density. NULL returns 0. Returns 0 or an error code.
int Pronvek_sample(Pronvek_problem_tp *problem);

// sub_logdens <- the log-density of the problem's sample with the stored log
// terms. NULL returns 0. Returns 0 or an error code (reported).
int Pronvek_evaluate(Pronvek_problem_tp *problem);

// The evaluator; recompute 1 also refreshes log_normc, sub_constr_value and exp_corr.
int Pronvek_evaluate__intern(Pronvek_problem_tp *problem, int recompute);

// Computes the partial inverse (the covariance, constraints included) into
// sub_inverse, replacing a stored one. flags: 0 the pattern of L, 1 diagonal
// and neighbours, 2 diagonal only. NULL returns 0. Returns 0 or an error code.
int Pronvek_Qinv(Pronvek_problem_tp *problem, int flags);

// Address of the stored Sigma(i, j) for nodes i, j of the full graph (the same
// for (j, i)); NULL without a partial inverse, for a fixed node or an element
// not stored.
double *Pronvek_Qinv_get(Pronvek_problem_tp *problem, int i, int j);

// Releases the stored partial inverse and sets sub_inverse NULL. Returns 0.
int Pronvek_free_Qinv(Pronvek_problem_tp *problem);

// ---------------------------------------------------------------------------
// Copies and byte counts (problem-copy.cpp). The copies only read their
// source; a field absent in the source is absent in the copy. The parts that
// are the same for every problem on one graph (sub-graph with its map,
// reordering, symbolic factor, the tabulated precision's rows, the partial
// inverse's index) are shared read only, the copy one more holder, so source
// and copies may be released in any order.

// A new problem (NULL for NULL), released with Pronvek_free_problem.
//   skeleton 0: a deep copy of everything (the restated constraints with a
//               complete internal part, the tabulated precision with shared
//               scale pointers, the partial inverse)
//   skeleton 1: only n, the log terms, the sub-graph with map (shared), and
//               from the factorisation the solver type, remap (shared),
//               bandwidth, the band factor, the symbolic factor (shared) and
//               the statistics
Pronvek_problem_tp *Pronvek_duplicate_problem(Pronvek_problem_tp *problem, int skeleton);

// A new store (NULL for NULL), released with Pronvek_free_store; the nested
// stores are copied the same way.
//   skeleton      : 1 leaves out the kept problems and log-densities (they are
//                   copied, in full, only from a store that keeps problems)
//   copy_pointers : kept in the copy's record; the sub-graph, reordering and
//                   symbolic factor are shared either way, and outlive whichever
//                   of source and copy is released first
Pronvek_store_tp *Pronvek_duplicate_store(Pronvek_store_tp *store, int skeleton, int copy_pointers);

// Bytes held by a problem or a store (shared parts of a pointer copy counted
// as its own); 0 for NULL.
long Pronvek_sizeof_problem(Pronvek_problem_tp *problem);
long Pronvek_sizeof_store(Pronvek_store_tp *store);

#endif
