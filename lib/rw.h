// Random-walk models as precision functions with their argument records and
// graph makers: the random walk on equally spaced nodes (orders 0, 1, 2,
// cyclic or not), the continuous random walk on irregular positions (orders 0,
// 1, 2; order 2 on the values alone or on values and slopes) and the
// second-order random walk on a lattice (torus, free or zero boundary); and
// the scaling that gives each intrinsic model a generalised marginal variance
// of 1.
//
// The precision p of every record is its precision source (prec-source.h)
// times *prec_scale when prec_scale is set.
#ifndef PRONVEK_RW_H
#define PRONVEK_RW_H

#include "graph.h"

// Node layouts of the continuous random walk of order 2.
enum {
	Pronvek_CRW_LAYOUT_SIMPLE = 0,	       // n nodes: node k is the value at location k
	Pronvek_CRW_LAYOUT_PAIRS = 1,	       // 2n nodes: 2k value, 2k + 1 slope at location k
	Pronvek_CRW_LAYOUT_SPLIT = 2	       // 2n nodes: k value, n + k slope at location k
};

// Lattice boundaries of the non-cyclic lattice walk.
enum {
	Pronvek_RW2D_BOUNDARY_FREE = 0,
	Pronvek_RW2D_BOUNDARY_ZERO = 1
};

typedef struct {
	int n;				       // number of nodes
	int order;			       // 0, 1 or 2
	int cyclic;			       // non-zero: node n-1 neighbours node 0
	double *prec;			       // fixed precision, or NULL
	double *log_prec;		       // log precision, or NULL
	double **log_prec_omp;		       // one log precision per thread slot, or NULL
	double *weights;		       // order 0: n factors of the diagonal, or NULL (all 1)
	double *prec_scale;		       // scale factor, or NULL (1); set by Pronvek_rw_scale
} Pronvek_rwdef_tp;

typedef struct {
	int n;				       // number of locations
	int order;			       // 0, 1 or 2
	double *prec;
	double *log_prec;
	double **log_prec_omp;
	double *position;		       // n strictly increasing locations, or NULL (0, 1, ..., n-1)
	int layout;			       // order 2: Pronvek_CRW_LAYOUT_*
	double *work;			       // spacing tables, built on first use; owned by the record
	double *weights;		       // order 0: n factors of the diagonal, or NULL
	double *prec_scale;		       // set by Pronvek_crw_scale
} Pronvek_crwdef_tp;

typedef struct {
	int nrow;			       // extent in the first lattice coordinate
	int ncol;			       // extent in the second lattice coordinate
	int order;			       // always 2
	int cyclic;			       // non-zero: the lattice is a torus
	int boundary;			       // not cyclic: Pronvek_RW2D_BOUNDARY_*
	double *prec;
	double *log_prec;
	double **log_prec_omp;
	double *prec_scale;		       // set by Pronvek_rw2d_scale
} Pronvek_rw2ddef_tp;

// Precision functions (Pronvek_Qfunc_tp) with a record of the matching type as
// def. Orders 1 and 2 give p D^T D with D the order-th differences of
// consecutive nodes (all n cyclic runs when cyclic), for every n. The
// continuous walk of order 1 is Brownian motion on the locations, of order 2
// SIMPLE p sum_k w_k d_k d_k^T over the second divided differences (w_k =
// 2 / (h_{k-1} + h_k)), and of order 2 PAIRS or SPLIT integrated Brownian
// motion on values and slopes. The lattice walk is p times the squared second
// differences along both coordinates plus twice the squared mixed
// differences; the zero boundary keeps the inner stencil at every node.
// A combination outside these (a walk order other than 0, 1, 2, an unknown
// layout) reports error 21 and gives NaN, so that a factorisation of it fails;
// a negative order of the continuous walk stops the program.
double Pronvek_rw(int i, int j, void *def);
double Pronvek_crw(int i, int j, void *def);
double Pronvek_rw2d(int i, int j, void *def);

// Line graph of n nodes with bandwidth order, cyclic as the record. Returns 0
// or the (reported) code of the graph step.
int Pronvek_make_rw_graph(Pronvek_graph_tp **graph_out, Pronvek_rwdef_tp *def);

// Graph of the continuous walk: a line of bandwidth order (order 0, 1, order 2
// SIMPLE), a line of 2n nodes of bandwidth 3 (PAIRS), or each node joined to
// the value and slope nodes of its own and the adjacent locations (SPLIT).
// Returns 0, 21 (reported) for an order outside 0..2 or an unknown layout, or
// the code of the graph step.
int Pronvek_make_crw_graph(Pronvek_graph_tp **graph_out, Pronvek_crwdef_tp *def);

// Lattice graph with a 5 x 5 neighbourhood, cyclic as the record, pruned of
// the edges whose precision is exactly 0. Returns 0 or the code of a graph step.
int Pronvek_make_rw2d_graph(Pronvek_graph_tp **graph_out, Pronvek_rw2ddef_tp *def);

// Scaling: sets def->prec_scale to a newly allocated double (the caller owns
// it; a previous pointer is overwritten, not freed) holding the geometric mean
// of the marginal variances of the model with precision 1, made proper by its
// null-space constraints and a tiny diagonal addition (raised tenfold while
// the matrix is not positive definite). The continuous walk weights the mean
// and the constraints by the trapezoid weights of its positions.
//   def : the model's record; only prec_scale is written
// Returns 0; 9 (reported) for fewer nodes than the order needs; 16 (reported)
// for a continuous walk of order 2 outside the SIMPLE layout; otherwise the
// (reported) code of the problem set-up or partial inverse, with prec_scale
// unchanged. Orders outside 0..2 (rw), 1..2 (crw) and 2 (rw2d) stop the
// program; so do 100 failed attempts.
int Pronvek_rw_scale(Pronvek_rwdef_tp *def);
int Pronvek_crw_scale(Pronvek_crwdef_tp *def);
int Pronvek_rw2d_scale(Pronvek_rw2ddef_tp *def);

#endif
