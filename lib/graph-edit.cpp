// The graph editor: nodes and edges collected in a sparse matrix on the map
// kit (upper triangle, 1.0 per node and edge), node tags in an int map, and
// the build of a prepared graph from them.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "error-handler.h"
#include "graph-edit.h"

// Collects additions, removals and tags in any order and settles what they mean only at build
// time. Additions pass through Pronvek_ged_add, which keeps the upper-triangle key and max_node in
// step. The build finds the existing nodes, writes the edges of global nodes back into the editor,
// numbers the nodes without gaps, and then counts and fills the lists. Those extra edges stay in
// the editor for later builds.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_ged_init(Pronvek_ged_tp **ged_out, Pronvek_graph_tp *graph)
{
	Pronvek_ged_tp *ged = Calloc(1, Pronvek_ged_tp);
	// Must precede the append below, which inserts at max_node + 1: the 0 left by Calloc would
	// shift the graph's nodes up by one.
	ged->max_node = -1;
	spmatrix_init_hint(&ged->Q, (graph ? 2L * (long) std::max(graph->n, 0) : 1000L));
	map_ii_init(&ged->tags);
	if (graph) {
		Pronvek_ged_append_graph(ged, graph);
	}
	*ged_out = ged;
	return Pronvek_SUCCESS;
}

int Pronvek_ged_add(Pronvek_ged_tp *ged, int i, int j)
{
	if (i == j) {
		spmatrix_set(&ged->Q, i, i, 1.0);
	} else {
		// Ordering the pair makes i-j and j-i the same entry. Both diagonals are set as well,
		// because the build ignores an edge whose ends do not exist.
		spmatrix_set(&ged->Q, std::min(i, j), std::max(i, j), 1.0);
		spmatrix_set(&ged->Q, i, i, 1.0);
		spmatrix_set(&ged->Q, j, j, 1.0);
	}
	ged->max_node = std::max(ged->max_node, std::max(i, j));
	return Pronvek_SUCCESS;
}

int Pronvek_ged_insert_graph2(Pronvek_ged_tp *ged, Pronvek_graph_tp *graph, int at_i, int at_j)
{
	if (!graph) {
		return Pronvek_SUCCESS;
	}
	for (int i = 0; i < graph->n; i++) {
		// With equal offsets this adds the node itself, so nodes without neighbours survive; with
		// different offsets it adds an edge between the two copies of node i.
		Pronvek_ged_add(ged, at_i + i, at_j + i);
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			Pronvek_ged_add(ged, at_i + i, at_j + graph->nbs[i][jj]);
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_ged_insert_graph(Pronvek_ged_tp *ged, Pronvek_graph_tp *graph, int offset)
{
	return Pronvek_ged_insert_graph2(ged, graph, offset, offset);
}

int Pronvek_ged_append_graph(Pronvek_ged_tp *ged, Pronvek_graph_tp *graph)
{
	// The offset is fixed before the call, although max_node rises while the nodes go in.
	return Pronvek_ged_insert_graph(ged, graph, ged->max_node + 1);
}

int Pronvek_ged_max_node(Pronvek_ged_tp *ged)
{
	return ged->max_node;
}

int Pronvek_ged_remove(Pronvek_ged_tp *ged, int i, int j)
{
	// Removing a node clears only its diagonal. Its edges stay stored and are skipped by the
	// build, so adding the node again brings them back.
	spmatrix_set(&ged->Q, std::min(i, j), std::max(i, j), 0.0);
	return Pronvek_SUCCESS;
}

int Pronvek_ged_tag(Pronvek_ged_tp *ged, int node, int tag)
{
	Pronvek_ged_add(ged, node, node);
	if (tag != Pronvek_GED_TAG_NORMAL) {
		map_ii_set(&ged->tags, node, tag);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_ged_append_node(Pronvek_ged_tp *ged, int tag)
{
	return Pronvek_ged_tag(ged, ged->max_node + 1, tag);
}

static bool legal(int node, int n)
{
	return node >= 0 && node < n;
}

int Pronvek_ged_build(Pronvek_graph_tp **graph, Pronvek_ged_tp *ged)
{
	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	*graph = g;
	int N = ged->max_node + 1;
	if (N <= 0) {
		return Pronvek_SUCCESS;
	}

	// existing nodes; diagonal entries of negative nodes are ignored
	std::vector<char> exists(N, 0);
	for (spmatrix_slot *s = _spmatrix_nextptr(&ged->Q, NULL); s; s = _spmatrix_nextptr(&ged->Q, s)) {
		if (s->i == s->j && s->value != 0.0 && legal(s->i, N)) {
			exists[s->i] = 1;
		}
	}

	// global nodes join every other existing node, in the editor itself
	std::vector<char> indep(N, 0);
	for (long k = map_ii_next(&ged->tags, -1); k != -1; k = map_ii_next(&ged->tags, k)) {
		int node = ged->tags.contents[k].key, tag = ged->tags.contents[k].value;
		if (!legal(node, N)) {
			continue;
		}
		if (tag == Pronvek_GED_TAG_GLOBAL && exists[node]) {
			// Both ends exist already, so these additions change neither exists nor N. They also
			// restore a removed edge between a global node and another existing node.
			for (int m = 0; m < N; m++) {
				if (m != node && exists[m]) {
					Pronvek_ged_add(ged, node, m);
				}
			}
		} else if (tag == Pronvek_GED_TAG_INDEPENDENT) {
			indep[node] = 1;
		}
	}

	std::vector<int> newnum(N, -1), mother;
	for (int i = 0; i < N; i++) {
		if (exists[i]) {
			// If only nodes 1, 3 and 5 exist, they become 0, 1 and 2, and mother holds 1, 3, 5 for
			// the way back.
			newnum[i] = (int) mother.size();
			mother.push_back(i);
		}
	}
	int n = (int) mother.size();
	if (n == 0) {
		return Pronvek_SUCCESS;
	}

	// two walks over the edges (the matrix is not changed between them):
	// count, then fill
	g->n = n;
	g->nnbs = Calloc(n, int);
	g->mothergraph_idx = Malloc(n, int);
	std::copy(mother.begin(), mother.end(), g->mothergraph_idx);
	std::vector<size_t> fill(n, 0);
	int *block = NULL;
	for (int pass = 0; pass < 2; pass++) {
		for (spmatrix_slot *s = _spmatrix_nextptr(&ged->Q, NULL); s; s = _spmatrix_nextptr(&ged->Q, s)) {
			if (s->i == s->j || s->value == 0.0) {
				continue;
			}
			int node = s->i, nnode = s->j;
			if (!(legal(node, N) && legal(nnode, N))) {
				Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `LEGAL(node, n) && LEGAL(nnode, n)' is not TRUE");
				Pronvek_stop(stderr, Pronvek_STOP_ABORT, NULL);
			}
			// Independent nodes keep their number and their place in the graph; only their edges
			// are dropped, including those just added for global nodes.
			if (!exists[node] || !exists[nnode] || indep[node] || indep[nnode]) {
				continue;
			}
			int a = newnum[node], b = newnum[nnode];
			if (pass == 0) {
				// An edge is stored once, so counting it at both ends makes the lists symmetric.
				// The second pass must skip exactly the same entries, or fill would run past the
				// room counted here.
				g->nnbs[a]++;
				g->nnbs[b]++;
			} else {
				g->nbs[a][fill[a]++] = b;
				g->nbs[b][fill[b]++] = a;
			}
		}
		if (pass == 0) {
			size_t total = 0;
			for (int i = 0; i < n; i++) {
				total += (size_t) g->nnbs[i];
			}
			// Without edges nbs stays NULL and no block is allocated, since no list could own it.
			if (total == 0) {
				break;
			}
			block = Malloc(total, int);
			g->nbs = Calloc(n, int *);
			size_t off = 0;
			for (int i = 0; i < n; i++) {
				if (g->nnbs[i] > 0) {
					// Counts 2, 0, 1 give block, NULL and block + 2.
					g->nbs[i] = block + off;
					off += (size_t) g->nnbs[i];
				}
			}
		}
	}

	return Pronvek_prepare_graph(g);
}

int Pronvek_ged_free(Pronvek_ged_tp *ged)
{
	// The matrix and the map are members of the record, so they go first. Graphs built earlier
	// have their own arrays and stay usable.
	spmatrix_free(&ged->Q);
	map_ii_free(&ged->tags);
	Free(ged);
	return Pronvek_SUCCESS;
}

int Pronvek_ged_print__intern(FILE *fp, Pronvek_ged_tp *ged)
{
	fp = (fp ? fp : stdout);
	fprintf(fp, "Contents of ged=0x%lx\n", (unsigned long) (uintptr_t) ged);
	fprintf(fp, "\tmax_node = %1d\n", ged->max_node);
	for (spmatrix_slot *s = _spmatrix_nextptr(&ged->Q, NULL); s; s = _spmatrix_nextptr(&ged->Q, s)) {
		// After a build this also shows the edges that global nodes gained there.
		fprintf(fp, "\tQ[%1d, %1d] = %.1f\n", s->i, s->j, s->value);
	}
	for (long k = map_ii_next(&ged->tags, -1); k != -1; k = map_ii_next(&ged->tags, k)) {
		int tag = ged->tags.contents[k].value;
		fprintf(fp, "\ttags[%1d] = %s\n", ged->tags.contents[k].key,
			(tag == Pronvek_GED_TAG_INDEPENDENT ? "Independent" : (tag == Pronvek_GED_TAG_GLOBAL ? "Global" : "Normal")));
	}
	fflush(fp);
	return Pronvek_SUCCESS;
}
