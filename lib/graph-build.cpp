// Graph builders and transformations: line and lattice graphs (optionally
// wrapping around), pruning by a precision function, unions, connected
// components, folds, symmetric closure and graphs placed at an offset.
//
// The line and lattice builders fill their lists in place in one allocation
// that gives each node room for its largest neighbourhood (node 0's room
// first); the others gather their lists into one allocation. Every result is
// prepared.
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "error-handler.h"
#include "graph.h"

// Derives new neighbour-list graphs from index rules or from existing graphs. The line and lattice
// builders write nnbs and nbs directly, while union, fold, completion and offset collect one
// vector per node and end in graph_of_lists. Both routes keep the same ownership rule: the shared
// list block starts at the first non-empty list, so pruning has to restore that after it has
// emptied lists. Pronvek_offset pairs a shifted graph with a precision function shifted the same
// way.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A graph of lists.size() nodes from per-node lists, in one allocation; prepared.
static int graph_of_lists(Pronvek_graph_tp **graph_out, const std::vector<std::vector<int>> &lists)
{
	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	*graph_out = g;
	int n = g->n = (int) lists.size();
	if (n == 0) {
		return Pronvek_SUCCESS;
	}

	g->nnbs = Calloc(n, int);
	size_t total = 0;
	for (int i = 0; i < n; i++) {
		g->nnbs[i] = (int) lists[i].size();
		total += lists[i].size();
	}
	// Without a single neighbour nbs stays NULL, so readers have to check nnbs[i] or nbs before
	// they follow nbs[i].
	if (total > 0) {
		int *block = Malloc(total, int);
		g->nbs = Calloc(n, int *);
		size_t off = 0;
		for (int i = 0; i < n; i++) {
			// An empty list keeps its NULL from Calloc: sizes 0, 2, 3 give NULL, block and block +
			// 2, so the first non-empty list holds the address to free.
			if (!lists[i].empty()) {
				g->nbs[i] = block + off;
				memcpy(g->nbs[i], lists[i].data(), lists[i].size() * sizeof(int));
				off += lists[i].size();
			}
		}
	}
	return Pronvek_prepare_graph(g);
}

// Drops the in-place room of a graph that got no edge at all, so that the
// release rule holds (a list allocation is owned through a non-empty list).
static void drop_room_without_edges(Pronvek_graph_tp *g, int *room)
{
	for (int i = 0; i < g->n; i++) {
		if (g->nnbs[i] > 0) {
			return;
		}
	}
	Free(room);
	for (int i = 0; i < g->n; i++) {
		g->nbs[i] = NULL;
	}
}

int Pronvek_make_linear_graph(Pronvek_graph_tp **graph_out, int n, int bw, int cyclic)
{
	*graph_out = NULL;
	Pronvek_ASSERT_RETURN(n >= 0, Pronvek_ERR_PARAM);

	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	*graph_out = g;
	g->n = n;
	if (n == 0) {
		return Pronvek_SUCCESS;
	}
	g->nnbs = Calloc(n, int);
	g->nbs = Calloc(n, int *);

	// A negative bw counts as 0. The cap at n - 1 keeps n + k positive for the wrap below and
	// keeps k = i - n and k = i + n, which would wrap onto i itself, out of the loop.
	int w = std::min(n - 1, std::max(bw, 0));
	if (w == 0) {
		return Pronvek_SUCCESS;
	}

	// Here w >= 1 and so n >= 2, which gives node 0 a neighbour; its list starts the block and
	// carries the ownership.
	size_t room = 2 * (size_t) w;
	int *block = Malloc(room * (size_t) n, int);
	for (int i = 0; i < n; i++) {
		int *list = g->nbs[i] = block + room * (size_t) i;
		int m = 0;
		for (long k = (long) i - w; k <= (long) i + w; k++) {
			if (k == i) {
				continue;
			}
			if (cyclic) {
				// For n = 5, w = 1, i = 0 this stores 4 and 1. When 2 w >= n a neighbour is met
				// from both sides, as in n = 3, w = 2, i = 0, which stores 1, 2, 1, 2 and still
				// fits the room.
				list[m++] = (int) ((n + k) % n);
			} else if (k >= 0 && k < n) {
				list[m++] = (int) k;
			}
		}
		g->nnbs[i] = m;
	}
	return Pronvek_prepare_graph(g);
}

int Pronvek_make_lattice_graph(Pronvek_graph_tp **graph_out, int nrow, int ncol, int nb_row, int nb_col, int cyclic)
{
	*graph_out = NULL;
	// The product is formed in long long so that it can be compared with INT_MAX before it is
	// narrowed; a negative dimension counts as 0 and gives the empty graph.
	long long nn = (long long) std::max(nrow, 0) * (long long) std::max(ncol, 0);
	Pronvek_ASSERT_RETURN(nn <= INT_MAX, Pronvek_ERR_PARAM);

	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	*graph_out = g;
	int n = g->n = (int) nn;
	if (n == 0) {
		return Pronvek_SUCCESS;
	}
	g->nnbs = Calloc(n, int);
	g->nbs = Calloc(n, int *);

	nb_row = std::max(0, std::min(nb_row, nrow - 1));
	nb_col = std::max(0, std::min(nb_col, ncol - 1));
	// The window counts l itself, which is skipped below: widths of 1 and 1 give room 9 for at
	// most 8 neighbours.
	size_t room = (2 * (size_t) nb_row + 1) * (2 * (size_t) nb_col + 1);
	int *block = Malloc(room * (size_t) n, int);
	for (int l = 0; l < n; l++) {
		// Nodes run down the columns: with nrow = 3, l = 7 is row 1 of column 2, and 1 + 2 * 3
		// leads back to 7.
		int ir = l % nrow, ic = l / nrow;
		int *list = g->nbs[l] = block + room * (size_t) l;
		int m = 0;
		if (cyclic) {
			// A wide window can reach a row twice: with nrow = 3 and nb_row = 2, ir - 2 and ir + 1
			// wrap to the same row, so k may be stored repeatedly.
			for (int jr = ir - nb_row; jr <= ir + nb_row; jr++) {
				for (int jc = ic - nb_col; jc <= ic + nb_col; jc++) {
					int k = (nrow + jr) % nrow + ((ncol + jc) % ncol) * nrow;
					if (k != l) {
						list[m++] = k;
					}
				}
			}
		} else {
			for (int jr = std::max(0, ir - nb_row); jr <= std::min(nrow - 1, ir + nb_row); jr++) {
				for (int jc = std::max(0, ic - nb_col); jc <= std::min(ncol - 1, ic + nb_col); jc++) {
					int k = jr + jc * nrow;
					if (k != l) {
						list[m++] = k;
					}
				}
			}
		}
		g->nnbs[l] = m;
	}
	// The block goes only when both widths ended at 0; otherwise node 0 has a neighbour and its
	// list starts the block.
	drop_room_without_edges(g, block);
	return Pronvek_prepare_graph(g);
}

// Inverse of Pronvek_node2lattice, in the node order of Pronvek_make_lattice_graph. ir must lie in
// 0 .. nrow - 1, or two positions share a node.
int Pronvek_lattice2node(int *node, int ir, int ic, int nrow, int)
{
	*node = ir + ic * nrow;
	return Pronvek_SUCCESS;
}

int Pronvek_node2lattice(int node, int *ir, int *ic, int nrow, int)
{
	*ir = node % nrow;
	*ic = node / nrow;
	return Pronvek_SUCCESS;
}

int Pronvek_prune_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg)
{
	Pronvek_graph_tp *g = NULL;
	Pronvek_copy_graph(&g, graph);
	*graph_out = g;
	if (!g || !g->nbs) {
		return (g ? Pronvek_prepare_graph(g) : Pronvek_SUCCESS);
	}

	// the copy's list allocation starts at its first non-empty list
	int *block = NULL;
	for (int i = 0; i < g->n && !block; i++) {
		if (g->nnbs[i] > 0) {
			block = g->nbs[i];
		}
	}

	// m never passes jj, so the kept neighbours close up at the front without overwriting an
	// unread entry. Qfunc is asked separately for (i, j) and (j, i), and a NaN result keeps the
	// neighbour.
	for (int i = 0; i < g->n; i++) {
		int m = 0;
		for (int jj = 0; jj < g->nnbs[i]; jj++) {
			int j = g->nbs[i][jj];
			if (Qfunc(i, j, Qfunc_arg) != 0.0) {
				g->nbs[i][m++] = j;
			}
		}
		g->nnbs[i] = m;
		if (m == 0) {
			g->nbs[i] = NULL;
		}
	}
	int rc = Pronvek_prepare_graph(g);

	// the first list that is left moves to the start of the allocation
	int first = -1;
	for (int i = 0; i < g->n && first < 0; i++) {
		if (g->nnbs[i] > 0) {
			first = i;
		}
	}
	if (first < 0) {
		Free(block);
	} else if (g->nbs[first] != block) {
		// Source and target can overlap, hence memmove: if node 0 loses its only neighbour and
		// node 1 keeps three, block + 1 .. block + 3 moves to block .. block + 2.
		memmove(block, g->nbs[first], (size_t) g->nnbs[first] * sizeof(int));
		g->nbs[first] = block;
	}
	return rc;
}

int Pronvek_union_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp **graph_array, int count)
{
	*graph_out = NULL;
	if (!graph_array || count <= 0) {
		return Pronvek_SUCCESS;
	}
	for (int k = 1; k < count; k++) {
		Pronvek_ASSERT_RETURN(graph_array[0]->n == graph_array[k]->n, Pronvek_ERR_PARAM);
	}

	int n = graph_array[0]->n;
	std::vector<std::vector<int>> lists(std::max(n, 0));
	for (int i = 0; i < n; i++) {
		for (int k = 0; k < count; k++) {
			const Pronvek_graph_tp *gk = graph_array[k];
			// A graph without edges may have nbs NULL and then adds an empty range. A neighbour
			// found in several graphs is appended once for each.
			lists[i].insert(lists[i].end(), gk->nbs ? gk->nbs[i] : NULL,
					gk->nbs ? gk->nbs[i] + gk->nnbs[i] : NULL);
		}
	}
	return graph_of_lists(graph_out, lists);
}

// Labels count up from 0 in the order of each component's smallest node, so edges 0-2 and 1-3 give
// 0, 1, 0, 1. This relies on symmetric lists, since the walk follows them as stored. The caller
// owns the returned array.
int *Pronvek_connected_components(Pronvek_graph_tp *graph)
{
	if (!graph || graph->n <= 0) {
		return NULL;
	}

	int n = graph->n;
	int *label = Malloc(n, int);
	std::fill(label, label + n, -1);

	// depth first with an explicit stack: a node is labelled when first met
	std::vector<int> stack;
	int next_label = 0;
	for (int i = 0; i < n; i++) {
		if (label[i] >= 0) {
			continue;
		}
		label[i] = next_label;
		stack.push_back(i);
		while (!stack.empty()) {
			int v = stack.back();
			stack.pop_back();
			for (int jj = 0; jj < graph->nnbs[v]; jj++) {
				int w = graph->nbs[v][jj];
				if (label[w] < 0) {
					label[w] = next_label;
					stack.push_back(w);
				}
			}
		}
		next_label++;
	}
	return label;
}

// A neighbour in the result is one step in g, optionally followed by one step in gg, without
// returning to i. The path 0-1-2 folded with itself gives node 0 the neighbours 1 and 2.
int Pronvek_fold_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp *g, Pronvek_graph_tp *gg)
{
	*graph_out = NULL;
	if (!g || !gg) {
		return Pronvek_copy_graph(graph_out, g ? g : gg);
	}
	Pronvek_ASSERT_RETURN(g->n == gg->n, Pronvek_ERR_PARAM);

	std::vector<std::vector<int>> lists(std::max(g->n, 0));
	for (int i = 0; i < g->n; i++) {
		for (int kk = 0; kk < g->nnbs[i]; kk++) {
			int k = g->nbs[i][kk];
			lists[i].push_back(k);
			for (int jj = 0; jj < gg->nnbs[k]; jj++) {
				if (gg->nbs[k][jj] != i) {
					lists[i].push_back(gg->nbs[k][jj]);
				}
			}
		}
	}
	return graph_of_lists(graph_out, lists);
}

int Pronvek_nfold_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp *graph, int k)
{
	*graph_out = NULL;
	if (!graph || k < 0) {
		return Pronvek_SUCCESS;
	}
	if (k == 0) {
		return graph_of_lists(graph_out, std::vector<std::vector<int>>(std::max(graph->n, 0)));
	}

	Pronvek_graph_tp *current = NULL;
	Pronvek_copy_graph(&current, graph);
	// Each fold reaches one step further, so the lists end up covering paths of up to k steps; k =
	// 1 skips the loop and returns the plain copy.
	for (int step = 1; step < k; step++) {
		Pronvek_graph_tp *next = NULL;
		int rc = Pronvek_fold_graph(&next, current, graph);
		Pronvek_free_graph(current);
		current = next;
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
	}
	*graph_out = current;
	return Pronvek_SUCCESS;
}

int Pronvek_complete_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp *graph)
{
	*graph_out = NULL;
	if (!graph) {
		return Pronvek_SUCCESS;
	}

	std::vector<std::vector<int>> lists(std::max(graph->n, 0));
	for (int i = 0; i < graph->n; i++) {
		lists[i].reserve(std::max(16, 2 * graph->nnbs[i]));
	}
	for (int i = 0; i < graph->n; i++) {
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			int j = graph->nbs[i][jj];
			lists[i].push_back(j);
			// An edge held by one end only now reaches both lists; one held by both ends is
			// written twice in each.
			lists[j].push_back(i);
		}
	}
	return graph_of_lists(graph_out, lists);
}

int Pronvek_offset_graph(Pronvek_graph_tp **graph_out, int n_new, int offset, Pronvek_graph_tp *graph)
{
	*graph_out = NULL;
	Pronvek_ASSERT_RETURN(offset >= 0 && (long) offset + graph->n <= (long) n_new, Pronvek_ERR_PARAM);

	std::vector<std::vector<int>> lists(n_new);
	for (int i = 0; i < graph->n; i++) {
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			// With offset 3, the edge 0-1 becomes 3-4, and nodes outside offset .. offset + n - 1
			// stay without neighbours.
			lists[(size_t) offset + i].push_back(graph->nbs[i][jj] + offset);
		}
	}
	return graph_of_lists(graph_out, lists);
}

int Pronvek_offset(Pronvek_offset_tp **off_out, int n_new, int offset, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
		   void *Qfunc_arg)
{
	Pronvek_offset_arg_tp *arg = Calloc(1, Pronvek_offset_arg_tp);
	arg->Qfunc = Qfunc;
	// Only the pointer is kept, so what it points to must live as long as the returned precision
	// function is used.
	arg->Qfunc_arg = Qfunc_arg;
	arg->offset = offset;
	arg->n = graph->n;

	Pronvek_offset_tp *off = Calloc(1, Pronvek_offset_tp);
	off->Qfunc = Pronvek_offset_Qfunc;
	off->Qfunc_arg = (void *) arg;
	int rc = Pronvek_offset_graph(&off->graph, n_new, offset, graph);
	*off_out = off;
	return rc;
}

double Pronvek_offset_Qfunc(int i, int j, void *arg)
{
	const Pronvek_offset_arg_tp *a = (const Pronvek_offset_arg_tp *) arg;
	// Checking the smaller and the larger index covers both: with offset 10 and n = 5, (12, 14)
	// asks the inner function for (2, 4), while (9, 12) gives 0.
	if (std::min(i, j) >= a->offset && std::max(i, j) < a->offset + a->n) {
		return a->Qfunc(i - a->offset, j - a->offset, a->Qfunc_arg);
	}
	return 0.0;
}
