// The graph of a Gaussian Markov random field and the precision-function type.
//
// Nodes 0..n-1; per node its neighbour count and its sorted neighbour list
// (no duplicates, not the node itself); all lists share one allocation that
// starts at the list of the first node with a neighbour.
#ifndef PRONVEK_GRAPH_H
#define PRONVEK_GRAPH_H

#include <stdio.h>

typedef struct {
	int n;				       // number of nodes
	int *nnbs;			       // number of neighbours of each node
	int **nbs;			       // neighbour list of each node
	int *mothergraph_idx;		       // node number in the mother graph, or NULL
} Pronvek_graph_tp;

// Element (i, j) of a precision matrix; asked for i == j and for neighbours,
// in either order, possibly from several threads at once.
typedef double Pronvek_Qfunc_tp(int i, int j, void *arg);

#endif
