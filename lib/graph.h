// The graph of a Gaussian Markov random field and the precision-function type.
//
// Nodes 0..n-1; per node its neighbour count and its sorted neighbour list
// (no duplicates, not the node itself); all lists share one allocation that
// starts at the list of the first node with a neighbour.
//
// Operations: making, freeing, copying, preparing (sort + unique) and
// validating graphs, sub-graphs, renumbering and bandwidth, moving vectors to
// and from a reordered numbering, the parallel product with a precision
// function, per-node bit flags; graph files (graph-io.cpp); builders and
// transformations (graph-build.cpp).
#ifndef PRONVEK_GRAPH_H
#define PRONVEK_GRAPH_H

#include <stddef.h>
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

// ---------------------------------------------------------------------------
// The record and its operations (graph.cpp)

// Makes a new record with n 0 and every array NULL in *graph_out. Returns 0.
int Pronvek_make_empty_graph(Pronvek_graph_tp **graph_out);

// Releases a graph: the shared list allocation (through the list of the first
// node with a neighbour), the arrays and the record. NULL is accepted. Returns 0.
int Pronvek_free_graph(Pronvek_graph_tp *graph);

// Deep copy of graph into a new record *graph_out with all lists in one
// allocation; nodes without neighbours get a NULL list, and nbs is NULL when
// the graph has no edge. A NULL graph gives *graph_out NULL. Returns 0.
int Pronvek_copy_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp *graph);

// Sorts every list ascending and removes repeats. Returns 0 or the (reported)
// code of a step.
int Pronvek_prepare_graph(Pronvek_graph_tp *graph);

// Sorts every non-empty list ascending. NULL is accepted. Returns 0.
int Pronvek_sort_nodes(Pronvek_graph_tp *graph);

// Removes repeated values from every sorted list (the first of each run stays)
// and lowers the counts. NULL is accepted. Returns 0.
int Pronvek_make_nodes_unique(Pronvek_graph_tp *graph);

// Checks ranges, self-loops and then symmetry. Messages go to fp when fp is
// not NULL. Returns 0 (valid), 5 (invalid; not reported) or 9 (n < 0; reported).
int Pronvek_validate_graph(FILE *fp, Pronvek_graph_tp *graph);

// Position of the first entry of array[0..n-1] equal to value, into *idx when
// idx is not NULL. Returns 0, or 10 (no report) when absent or n < 1.
int Pronvek_find_idx(int *idx, int n, int *array, int value);

// 1 when j is in the (sorted) list of i, else 0 (also for i == j and for
// numbers outside 0..n-1).
int Pronvek_is_neighb(int i, int j, Pronvek_graph_tp *graph);

// *count = n + sum of nnbs, the non-zeros of the full precision matrix. Returns 0.
int Pronvek_nQelm(int *count, Pronvek_graph_tp *graph);

// Sub-graph of the nodes whose remove flag is 0 (remove_flag NULL keeps every
// node), numbered in ascending order, with mothergraph_idx the node numbers in
// graph. A NULL graph gives *subgraph NULL. Returns 0.
int Pronvek_compute_subgraph(Pronvek_graph_tp **subgraph, Pronvek_graph_tp *graph, char *remove_flag);

// destination[remap[i]] = source[i], i = 0..n-1. With source NULL or equal to
// destination the destination is permuted in place. Returns 0.
int Pronvek_convert_to_mapped(double *destination, double *source, Pronvek_graph_tp *graph, int *remap);

// destination[i] = source[remap[i]], i = 0..n-1; in place as above. Returns 0.
int Pronvek_convert_from_mapped(double *destination, double *source, Pronvek_graph_tp *graph, int *remap);

// Renumbered copy in *ngraph: node i becomes remap[i] (a permutation of
// 0..n-1); prepared, no mother index. NULL graph gives NULL. Returns 0.
int Pronvek_remap_graph(Pronvek_graph_tp **ngraph, Pronvek_graph_tp *graph, int *remap);

// *bandwidth = max(0, max over i and j in the list of i of remap[i] - remap[j]).
// Returns 0.
int Pronvek_compute_bandwidth(int *bandwidth, Pronvek_graph_tp *graph, int *remap);

// result = Q x in one parallel region (rows split statically; each worker
// carries the caller's Pronvek_thread_id). result and x: distinct arrays of n
// doubles. Returns 0.
int Pronvek_Qx(double *result, double *x, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg);

// *value = x' Q x, summed over the rows in ascending order. Returns 0.
int Pronvek_xQx(double *value, double *x, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg);

// Bit number bit (0 = lowest) of byte, as 0 or 1.
int Pronvek_getbit(unsigned char byte, unsigned int bit);

// Sets bit number bit of *byte. Returns 0.
int Pronvek_setbit(unsigned char *byte, unsigned int bit);

// Bytes held by the graph: 4 + 12 n + 4 sum(nnbs), plus 4 n with a mother
// index; 0 for NULL.
size_t Pronvek_sizeof_graph(Pronvek_graph_tp *graph);

// Prints the graph (stdout when fp is NULL). Returns 0.
int Pronvek_print_graph(FILE *fp, Pronvek_graph_tp *graph);

// Prints Q(i, i) and Q(i, j) for the neighbours of every node (stdout when fp
// is NULL). Returns 0.
int Pronvek_print_Qfunc(FILE *fp, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg);

// Prints the value and the 8 bits of byte, highest first. Returns 0.
int Pronvek_printbits(FILE *fp, unsigned char byte);

// For constructors that filled lists allocated one per node (with the
// allocation wrappers): moves every non-empty list, in node order, into one new
// allocation and releases the separate ones; a list of a node with count 0 is
// released and set NULL. The graph then obeys the storage rule. Returns 0.
int Pronvek_gather_graph_lists(Pronvek_graph_tp *graph);

#endif
