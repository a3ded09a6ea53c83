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

// ---------------------------------------------------------------------------
// Graph files (graph-io.cpp)
//
// Ascii: n, then n records "node count neighbours...", numbers separated by
// blanks and line ends, 0- or 1-based, records in any order; every number must
// be integral. Binary: little-endian int32 -1, n, then the records; written
// 1-based and gzip-compressed. Both are read through zlib, so plain and gzip
// files read alike. A reader refuses a broken file with the code and message of
// the failure, releases what it had read and leaves *graph NULL.

// When non-zero, graphs read from ascii files are validated. Default 0.
extern int Pronvek_verify_graph_read_from_disc;

// Reads a binary or, failing the marker, an ascii graph file into *graph.
// Returns 0, the code of the ascii reader, or the error code of a file that
// has the binary marker but is broken.
int Pronvek_read_graph(Pronvek_graph_tp **graph, const char *filename);

// Reads an ascii graph file into a new prepared graph *graph. Returns 0; 5 for
// a non-integral number or a failed validation; 7 for a missing or bad token,
// a number outside 0..n, a record given twice or a numbering that is neither
// 0- nor 1-based (n == 0 included); 8 when the file cannot be opened; 9 for n < 0.
int Pronvek_read_graph_ascii(Pronvek_graph_tp **graph, const char *filename);

// Reads a binary graph file into a new prepared graph *graph. Returns 0; 1
// with *graph NULL and no report when the file does not begin with the marker
// -1; 7 for a short read or a node or count outside 0..n; 9 for n < 0; 21 for
// a numbering that is neither 0- nor 1-based (n == 0 included).
int Pronvek_read_graph_binary(Pronvek_graph_tp **graph, const char *filename);

// Writes the graph as an uncompressed, 0-based ascii file. A NULL filename or
// graph writes nothing. Returns 0; 8 when the file cannot be created; 22 when
// writing it fails.
int Pronvek_write_graph(const char *filename, Pronvek_graph_tp *graph);

// Writes the graph in the ascii format, 0-based, onto the open stream. Returns 0.
int Pronvek_write_graph_2(FILE *fp, Pronvek_graph_tp *graph);

// Writes the graph as a gzip-compressed binary file, 1-based. A NULL filename
// or graph writes nothing. Returns 0, the open error, or 22 at the first
// failed write (nothing more is written).
int Pronvek_write_graph_binary(const char *filename, Pronvek_graph_tp *graph);

// ---------------------------------------------------------------------------
// Builders and transformations (graph-build.cpp)
//
// Lattice numbering: the node in row ir and column ic (0-based) of a lattice
// of nrow rows is ir + ic nrow.

// The argument record of Pronvek_offset_Qfunc: the inner precision function on
// a graph of n nodes placed at offset.
typedef struct {
	Pronvek_Qfunc_tp *Qfunc;
	void *Qfunc_arg;
	int offset;
	int n;
} Pronvek_offset_arg_tp;

// A graph placed at an offset inside a larger one, with its precision function.
typedef struct {
	Pronvek_graph_tp *graph;
	Pronvek_Qfunc_tp *Qfunc;	       // Pronvek_offset_Qfunc
	void *Qfunc_arg;		       // a Pronvek_offset_arg_tp
} Pronvek_offset_tp;

// Line of n nodes, each joined to the nodes within w = min(n - 1, max(bw, 0))
// steps, wrapping around when cyclic. Returns 0 (9 for n < 0).
int Pronvek_make_linear_graph(Pronvek_graph_tp **graph_out, int n, int bw, int cyclic);

// Lattice of nrow x ncol nodes, each joined to the nodes within nb_row rows
// and nb_col columns (half-widths clamped to 0..nrow-1 and 0..ncol-1),
// wrapping around when cyclic. Returns 0 (9 when nrow ncol exceeds int).
int Pronvek_make_lattice_graph(Pronvek_graph_tp **graph_out, int nrow, int ncol, int nb_row, int nb_col, int cyclic);

// *node = ir + ic nrow. Returns 0.
int Pronvek_lattice2node(int *node, int ir, int ic, int nrow, int ncol);

// *ir = node mod nrow, *ic = node div nrow. Returns 0.
int Pronvek_node2lattice(int node, int *ir, int *ic, int nrow, int ncol);

// Copy of graph without the edges (i, j) where Qfunc(i, j, arg) == 0.0 (each
// direction decided by its own evaluation; NaN keeps the edge), on the
// calling thread. Returns 0.
int Pronvek_prune_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg);

// Graph whose edges are the union of those of graph_array[0..count-1]. A NULL
// array or count <= 0 gives NULL. Returns 0, or 9 (reported) when the sizes differ.
int Pronvek_union_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp **graph_array, int count);

// Labels 0, 1, ... of the connected components, in ascending order of their
// lowest node, in a new array of n ints (caller frees); NULL for a NULL graph
// or n == 0. Works with an explicit stack, so the depth is not limited.
int *Pronvek_connected_components(Pronvek_graph_tp *graph);

// Node i joined to its neighbours k in g and to the neighbours of those k in
// gg (other than i). One NULL: a copy of the other; both NULL: NULL. Returns
// 0, or 9 (reported) when the sizes differ.
int Pronvek_fold_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp *g, Pronvek_graph_tp *gg);

// Nodes within k steps: k == 0 no edges, k == 1 a copy, k >= 2 the copy folded
// k - 1 times with the graph; k < 0 gives NULL. Returns 0.
int Pronvek_nfold_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp *graph, int k);

// Symmetric closure: j in the list of i puts i in the list of j. NULL gives
// NULL. Returns 0.
int Pronvek_complete_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp *graph);

// Graph of n_new nodes in which node offset + i has the list of node i of the
// graph raised by offset; needs 0 <= offset and offset + n <= n_new (else 9).
int Pronvek_offset_graph(Pronvek_graph_tp **graph_out, int n_new, int offset, Pronvek_graph_tp *graph);

// Makes the offset graph with Pronvek_offset_Qfunc and its argument record
// (released by the caller with Free, the graph with Pronvek_free_graph). Returns 0.
int Pronvek_offset(Pronvek_offset_tp **off_out, int n_new, int offset, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
		   void *Qfunc_arg);

// The inner function at (i - offset, j - offset) when both lie in the placed
// graph, else 0.0; arg is a Pronvek_offset_arg_tp.
double Pronvek_offset_Qfunc(int i, int j, void *arg);

// For constructors that filled lists allocated one per node (with the
// allocation wrappers): moves every non-empty list, in node order, into one new
// allocation and releases the separate ones; a list of a node with count 0 is
// released and set NULL. The graph then obeys the storage rule. Returns 0.
int Pronvek_gather_graph_lists(Pronvek_graph_tp *graph);

#endif
