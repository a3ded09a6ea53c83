// The intrinsic seasonal model on a series of n nodes: every run of s
// consecutive nodes sums to independent Gaussian noise of precision p, on a
// line or on a circle.
#ifndef PRONVEK_SEASONAL_H
#define PRONVEK_SEASONAL_H

#include "graph.h"

typedef struct {
	int n;				       // number of nodes
	int s;				       // season length: nodes in one sum
	int cyclic;			       // non-zero: the sums run across the end
	double *prec;			       // fixed precision, or NULL
	double *log_prec;		       // log precision, or NULL
	double **log_prec_omp;		       // one log precision per thread slot, or NULL
} Pronvek_seasonaldef_tp;

// Q(i, j) = p times the number of runs t, ..., t + s - 1 that hold both i and j
// (t = 0..n-s on a line, t = 0..n-1 modulo n on a circle), for every n; all
// zero when n < s or s < 1. A Pronvek_Qfunc_tp with a Pronvek_seasonaldef_tp.
double Pronvek_seasonal(int i, int j, void *def);

// Line graph of n nodes with bandwidth s - 1, cyclic as the record. Returns 0
// or the (reported) code of the graph step.
int Pronvek_make_seasonal_graph(Pronvek_graph_tp **graph_out, Pronvek_seasonaldef_tp *def);

#endif
