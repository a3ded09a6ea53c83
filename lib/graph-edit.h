// The graph editor: assembles a graph from single nodes, single edges and
// whole graphs placed at an offset, and builds a prepared graph on request.
//
// Nodes and edges live in a sparse matrix on the map kit, key (i, j) with
// i <= j, value 1.0 for every added node (i, i) and edge, so adding the same
// node or edge twice leaves one entry. A node exists in the built graph when
// its diagonal entry is non-zero; an edge when its entry is non-zero (NaN
// counts), both ends exist and neither end is tagged independent.
#ifndef PRONVEK_GRAPH_EDIT_H
#define PRONVEK_GRAPH_EDIT_H

#include <stdio.h>

#include "graph.h"
#include "hash.h"
#include "spmatrix.h"

// Node tags.
enum {
	Pronvek_GED_TAG_NORMAL = 0,
	Pronvek_GED_TAG_GLOBAL = 1,		       // joined to every other existing node at build
	Pronvek_GED_TAG_INDEPENDENT = 2	       // keeps no edge in the built graph
};

typedef struct {
	int max_node;			       // largest node number added; -1 when empty
	spmatrix Q;			       // (i, j), i <= j: 1.0 added, absent or 0.0 removed
	map_ii tags;			       // node -> tag; no entry: normal
} Pronvek_ged_tp;

// New editor in *ged_out. With a graph, the graph is appended (its nodes keep
// their numbers) and the matrix is sized for 2 n entries, else for 1000. Returns 0.
int Pronvek_ged_init(Pronvek_ged_tp **ged_out, Pronvek_graph_tp *graph);

// Adds node i (i == j), or the edge i-j with both nodes; raises max_node. Returns 0.
int Pronvek_ged_add(Pronvek_ged_tp *ged, int i, int j);

// For each node i of graph: adds (at_i + i, at_j + i) and (at_i + i, at_j + k)
// for each neighbour k of i. NULL graph adds nothing. Returns 0.
int Pronvek_ged_insert_graph2(Pronvek_ged_tp *ged, Pronvek_graph_tp *graph, int at_i, int at_j);

// The graph's nodes and edges shifted by offset. Returns 0.
int Pronvek_ged_insert_graph(Pronvek_ged_tp *ged, Pronvek_graph_tp *graph, int offset);

// Inserts the graph at offset max_node + 1. Returns 0.
int Pronvek_ged_append_graph(Pronvek_ged_tp *ged, Pronvek_graph_tp *graph);

// The largest node number added so far; -1 for an empty editor.
int Pronvek_ged_max_node(Pronvek_ged_tp *ged);

// Builds a new prepared graph in *graph of the existing nodes, numbered in
// ascending order of their editor numbers, with mothergraph_idx the editor
// number of each node. Global nodes are first joined to every other existing
// node (in the editor itself). An edge with a negative end stops the program.
// The editor stays valid. Returns 0.
int Pronvek_ged_build(Pronvek_graph_tp **graph, Pronvek_ged_tp *ged);

// Releases the matrix, the tag map and the record. Returns 0.
int Pronvek_ged_free(Pronvek_ged_tp *ged);

// Leaves the edge i-j (or for i == j the node) out of later builds; max_node
// is unchanged. Returns 0.
int Pronvek_ged_remove(Pronvek_ged_tp *ged, int i, int j);

// Adds the node and, for a non-zero tag, stores the tag. Returns 0.
int Pronvek_ged_tag(Pronvek_ged_tp *ged, int node, int tag);

// Pronvek_ged_tag on node max_node + 1. Returns 0.
int Pronvek_ged_append_node(Pronvek_ged_tp *ged, int tag);

// Prints max_node, the stored matrix entries and the tags (stdout when fp is NULL). Returns 0.
int Pronvek_ged_print__intern(FILE *fp, Pronvek_ged_tp *ged);

#endif
