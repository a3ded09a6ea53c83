// The supernodal sparse solver: reordering, front end, solves and partial inverse.
#ifndef PRONVEK_SMTP_TAUCS_H
#define PRONVEK_SMTP_TAUCS_H

#include "graph.h"
#include "sparse-interface.h"

// Fill-reducing reordering of a graph for the supernodal solver.
//   remap       : out; a new array of n ints (Calloc, owned by the caller):
//                 remap[i] is the position of node i in the elimination order.
//                 Left untouched for a NULL graph, n = 0, and on failure.
//   graph       : the graph to order; read only
//   reorder     : reordering id: 1 identity, 11 reverse identity, 0 and 3 to 10
//                 the orderings of the dispatcher ("metis" for 0)
//   global_node : rule for nodes of very high degree, placed last by ascending
//                 degree and left out of the ordering; NULL for Pronvek_global_node
// Returns 0; 21 for an id that names no supernodal ordering or an ordering that
// gave no permutation; 6 when no reordering was made.
int Pronvek_compute_reordering_TAUCS(int **remap, Pronvek_graph_tp *graph, int reorder,
				     Pronvek_global_node_tp *global_node);

// Not in use: prints a FIXME line and aborts.
int Pronvek_compute_reordering_TAUCS_orig(int **remap, Pronvek_graph_tp *graph, int reorder,
					  Pronvek_global_node_tp *global_node);

#endif
