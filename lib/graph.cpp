// The graph record and its operations: make, free, copy, prepare, validate,
// neighbour tests, sub-graphs, renumbering and bandwidth, vector permutations,
// the parallel product with a precision function, bit flags and printing.
//
// Storage rule: all neighbour lists of a graph live in one allocation, which
// begins at the list of the first node with a neighbour; Pronvek_free_graph
// releases it through that list. Every constructor here ends with the rule.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "error-handler.h"
#include "graph.h"
#include "openmp.h"
#include "timer.h"
#include "utils.h"

// Builds, checks, renumbers and frees neighbour-list graphs, and multiplies vectors by a matrix
// whose non-zero pattern is such a graph. The constructors start from a zeroed record, count
// neighbours first, take one block of that total and hand out slices of it by a running offset.
// Sub-graphs and renumbered graphs then pass through Pronvek_prepare_graph, because
// Pronvek_is_neighb relies on ascending lists. The product functions ask a callback for matrix
// elements and store none themselves.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The zeroed record can be filled step by step: n is 0 and the arrays are NULL until a constructor
// sets them.
int Pronvek_make_empty_graph(Pronvek_graph_tp **graph_out)
{
	*graph_out = Calloc(1, Pronvek_graph_tp);
	return Pronvek_SUCCESS;
}

int Pronvek_free_graph(Pronvek_graph_tp *graph)
{
	if (!graph) {
		return Pronvek_SUCCESS;
	}
	if (graph->nbs && graph->nnbs) {
		// The first positive count marks the start of the shared block; later lists point inside
		// it and must not be freed. With counts 0, 2, 1 the block is freed through nbs[1], while
		// nbs[2] is block + 2.
		for (int i = 0; i < graph->n; i++) {
			if (graph->nnbs[i] > 0) {
				Free(graph->nbs[i]);
				break;
			}
		}
	}
	Free(graph->nbs);
	Free(graph->nnbs);
	Free(graph->mothergraph_idx);
	Free(graph);
	return Pronvek_SUCCESS;
}

// Sum of the positive counts, in 64 bits.
static size_t total_count(const Pronvek_graph_tp *g)
{
	size_t total = 0;
	for (int i = 0; i < g->n; i++) {
		if (g->nnbs[i] > 0) {
			total += (size_t) g->nnbs[i];
		}
	}
	return total;
}

// Needs lists that are still separate allocations. On a graph already gathered, the releases below
// would be handed addresses inside a block.
int Pronvek_gather_graph_lists(Pronvek_graph_tp *graph)
{
	if (!graph || graph->n <= 0 || !graph->nbs) {
		return Pronvek_SUCCESS;
	}

	size_t total = total_count(graph);
	int *block = (total > 0 ? Malloc(total, int) : NULL);

	size_t off = 0;
	for (int i = 0; i < graph->n; i++) {
		if (graph->nnbs[i] > 0) {
			// The copy has to come before the release, and off then moves on by the count. Counts
			// 2, 0, 3 put the lists at block + 0 and block + 2. With a total of 0 the block is
			// NULL, but this branch is not reached.
			memcpy(block + off, graph->nbs[i], (size_t) graph->nnbs[i] * sizeof(int));
			Free(graph->nbs[i]);
			graph->nbs[i] = block + off;
			off += (size_t) graph->nnbs[i];
		} else {
			Free(graph->nbs[i]);
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_copy_graph(Pronvek_graph_tp **graph_out, Pronvek_graph_tp *graph)
{
	*graph_out = NULL;
	if (!graph) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ENTER_ROUTINE;

	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	g->n = graph->n;
	if (g->n > 0) {
		g->nnbs = Malloc(g->n, int);
		memcpy(g->nnbs, graph->nnbs, (size_t) g->n * sizeof(int));

		size_t total = total_count(graph);
		if (total > 0) {
			int *block = Malloc(total, int);
			// Zeroed pointers matter here: the loop sets a list just for nodes with a positive
			// count, so the others keep NULL.
			g->nbs = Calloc(g->n, int *);
			size_t off = 0;
			for (int i = 0; i < g->n; i++) {
				if (g->nnbs[i] > 0) {
					g->nbs[i] = block + off;
					memcpy(g->nbs[i], graph->nbs[i], (size_t) g->nnbs[i] * sizeof(int));
					off += (size_t) g->nnbs[i];
				}
			}
		}
		if (graph->mothergraph_idx) {
			g->mothergraph_idx = Malloc(g->n, int);
			memcpy(g->mothergraph_idx, graph->mothergraph_idx, (size_t) g->n * sizeof(int));
		}
	}

	*graph_out = g;
	Pronvek_LEAVE_ROUTINE;
	return Pronvek_SUCCESS;
}

// The order is fixed: the duplicate pass compares an entry with the last one kept, so equal values
// must already be adjacent.
int Pronvek_prepare_graph(Pronvek_graph_tp *graph)
{
	int rc = Pronvek_sort_nodes(graph);
	if (rc == Pronvek_SUCCESS) {
		rc = Pronvek_make_nodes_unique(graph);
	}
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

int Pronvek_sort_nodes(Pronvek_graph_tp *graph)
{
	if (!graph) {
		return Pronvek_SUCCESS;
	}
	for (int i = 0; i < graph->n; i++) {
		if (graph->nnbs[i] > 1) {
			qsort(graph->nbs[i], (size_t) graph->nnbs[i], sizeof(int), Pronvek_icmp);
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_make_nodes_unique(Pronvek_graph_tp *graph)
{
	if (!graph) {
		return Pronvek_SUCCESS;
	}
	for (int i = 0; i < graph->n; i++) {
		int m = graph->nnbs[i];
		if (m > 1) {
			int *a = graph->nbs[i];
			int k = 0;
			// a[0..k] holds the distinct values found so far and j reads ahead. The list 1, 1, 3,
			// 3, 5 becomes 1, 3, 5 with k = 2, hence a count of 3. The tail of the slice stays
			// allocated, so the lists of other nodes do not move.
			for (int j = 1; j < m; j++) {
				if (a[j] != a[k]) {
					a[++k] = a[j];
				}
			}
			graph->nnbs[i] = k + 1;
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_validate_graph(FILE *fp, Pronvek_graph_tp *graph)
{
	static const char *name = "Pronvek_validate_graph";

	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_PARAM);
	int n = graph->n;
	if (n == 0) {
		return Pronvek_SUCCESS;
	}
	if (n < 0) {
		if (fp) {
			Pronvek_notice(fp, "%s: error: graph->n = %1d < 0\n", name, n);
		}
		Pronvek_ERROR(Pronvek_ERR_PARAM);
		return Pronvek_ERR_PARAM;
	}

	// Faults are counted rather than returned at once, so one call reports all range faults and
	// self-loops.
	int faults = 0;
	for (int i = 0; i < n; i++) {
		for (int k = 0; k < graph->nnbs[i]; k++) {
			int v = graph->nbs[i][k];
			if (v < 0 || v >= n) {
				if (fp) {
					Pronvek_notice(fp, "\n\n%s: error: nbs[%1d][%1d]=[%1d] is out of range\n", name, i, k, v);
				}
				faults++;
			} else if (v == i) {
				if (fp) {
					Pronvek_notice(fp, "\n\n%s: error: nbs[%1d][%1d] = node[%1d]. not allowed!\n", name, i, k, i);
				}
				faults++;
			}
		}
	}
	// The symmetry pass uses neighbour numbers as indexes into nnbs and nbs, so it may run just
	// when the first pass has found them all in range.
	if (faults) {
		return Pronvek_ERR_GRAPH;
	}

	for (int i = 0; i < n; i++) {
		for (int k = 0; k < graph->nnbs[i]; k++) {
			int j = graph->nbs[i][k];
			// The linear search makes this test independent of list order, so a graph can be
			// validated before it is prepared.
			if (Pronvek_find_idx(NULL, graph->nnbs[j], graph->nbs[j], i) != Pronvek_SUCCESS) {
				if (fp) {
					Pronvek_notice(fp, "\n\n%s: error: node[%1d] has neighbor node[%1d], but not oposite\n", name, i, j);
				}
				faults++;
			}
		}
	}
	return (faults ? Pronvek_ERR_GRAPH : Pronvek_SUCCESS);
}

int Pronvek_find_idx(int *idx, int n, int *array, int value)
{
	for (int i = 0; i < n; i++) {
		if (array[i] == value) {
			if (idx) {
				*idx = i;
			}
			return Pronvek_SUCCESS;
		}
	}
	return Pronvek_ERR_NOINDEX;
}

int Pronvek_is_neighb(int i, int j, Pronvek_graph_tp *graph)
{
	if (i < 0 || i >= graph->n || j < 0 || j >= graph->n) {
		return 0;
	}
	int m = graph->nnbs[i];
	if (m <= 0) {
		return 0;
	}
	const int *a = graph->nbs[i];
	// Compares with the smallest and largest neighbour first, which is valid just for a sorted
	// list. For 2, 5, 9 the number 1 is rejected here, while 6 passes and is rejected in the loop
	// on reaching 9.
	if (j < a[0] || j > a[m - 1]) {
		return 0;
	}
	for (int k = 0; k < m; k++) {
		if (a[k] == j) {
			return 1;
		}
		if (a[k] > j) {
			return 0;
		}
	}
	return 0;
}

int Pronvek_nQelm(int *count, Pronvek_graph_tp *graph)
{
	int c = graph->n;
	for (int i = 0; i < graph->n; i++) {
		c += graph->nnbs[i];
	}
	*count = c;
	return Pronvek_SUCCESS;
}

// Works in two passes over the kept nodes: the first counts surviving neighbours, the second fills
// slices of a block of exactly that size. The mother index refers to the graph passed in, even if
// that graph is itself a sub-graph.
int Pronvek_compute_subgraph(Pronvek_graph_tp **subgraph, Pronvek_graph_tp *graph, char *remove_flag)
{
	if (!graph) {
		*subgraph = NULL;
		return Pronvek_SUCCESS;
	}

	Pronvek_ENTER_ROUTINE;
	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	*subgraph = g;
	int n = std::max(graph->n, 0);

	// new number of each node of graph, -1 when removed
	int *newidx = Calloc(n, int);
	int nkeep = 0;
	for (int i = 0; i < n; i++) {
		// Flags 0, 1, 0 give the new numbers 0, -1, 1. Kept nodes retain their relative order, so
		// mothergraph_idx comes out ascending.
		newidx[i] = (remove_flag && remove_flag[i] ? -1 : nkeep++);
	}

	if (nkeep > 0) {
		g->n = nkeep;
		g->nnbs = Calloc(nkeep, int);
		g->mothergraph_idx = Malloc(nkeep, int);
		size_t total = 0;
		for (int i = 0; i < n; i++) {
			int k = newidx[i];
			if (k < 0) {
				continue;
			}
			g->mothergraph_idx[k] = i;
			for (int jj = 0; jj < graph->nnbs[i]; jj++) {
				if (newidx[graph->nbs[i][jj]] >= 0) {
					g->nnbs[k]++;
				}
			}
			total += (size_t) g->nnbs[k];
		}
		if (total > 0) {
			int *block = Malloc(total, int);
			g->nbs = Calloc(nkeep, int *);
			size_t off = 0;
			for (int k = 0; k < nkeep; k++) {
				// A node that lost its whole neighbourhood keeps the NULL list from Calloc.
				if (g->nnbs[k] == 0) {
					continue;
				}
				int i = g->mothergraph_idx[k];
				int *list = g->nbs[k] = block + off;
				int m = 0;
				for (int jj = 0; jj < graph->nnbs[i]; jj++) {
					int nj = newidx[graph->nbs[i][jj]];
					if (nj >= 0) {
						list[m++] = nj;
					}
				}
				off += (size_t) m;
			}
		}
	}

	Free(newidx);
	int rc = Pronvek_prepare_graph(g);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

// The permutation shared by the two conversions: to_mapped moves source[i] to
// destination[remap[i]], otherwise destination[i] takes source[remap[i]].
static int convert_mapped(double *destination, double *source, Pronvek_graph_tp *graph, int *remap, int to_mapped)
{
	Pronvek_ASSERT_RETURN(destination, Pronvek_ERR_PARAM);
	int n = graph->n;
	if (n <= 0) {
		return Pronvek_SUCCESS;
	}

	double *work = NULL;
	const double *src = source;
	// Writing in place would overwrite entries that are still to be read, so the old values are
	// first copied to work.
	if (!source || source == destination) {
		work = Malloc(n, double);
		memcpy(work, destination, (size_t) n * sizeof(double));
		src = work;
	}

	// The two directions undo each other. With remap 2, 0, 1 the vector a, b, c is mapped to b, c,
	// a, and the other branch turns b, c, a back into a, b, c.
	if (to_mapped) {
		for (int i = 0; i < n; i++) {
			destination[remap[i]] = src[i];
		}
	} else {
		for (int i = 0; i < n; i++) {
			destination[i] = src[remap[i]];
		}
	}

	Free(work);
	return Pronvek_SUCCESS;
}

int Pronvek_convert_to_mapped(double *destination, double *source, Pronvek_graph_tp *graph, int *remap)
{
	return convert_mapped(destination, source, graph, remap, 1);
}

int Pronvek_convert_from_mapped(double *destination, double *source, Pronvek_graph_tp *graph, int *remap)
{
	return convert_mapped(destination, source, graph, remap, 0);
}

int Pronvek_remap_graph(Pronvek_graph_tp **ngraph, Pronvek_graph_tp *graph, int *remap)
{
	if (!graph) {
		*ngraph = NULL;
		return Pronvek_SUCCESS;
	}

	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	*ngraph = g;
	int n = g->n = graph->n;
	if (n <= 0) {
		return Pronvek_SUCCESS;
	}

	g->nnbs = Calloc(n, int);
	// Counts must sit at their new numbers before the slices are handed out, since the offsets
	// below follow the new numbering.
	for (int i = 0; i < n; i++) {
		g->nnbs[remap[i]] = graph->nnbs[i];
	}
	size_t total = total_count(g);
	if (total > 0) {
		int *block = Malloc(total, int);
		g->nbs = Calloc(n, int *);
		size_t off = 0;
		for (int k = 0; k < n; k++) {
			if (g->nnbs[k] > 0) {
				g->nbs[k] = block + off;
				off += (size_t) g->nnbs[k];
			}
		}
		for (int i = 0; i < n; i++) {
			// The list is NULL for a node without neighbours, but then the inner loop does not
			// run.
			int *list = g->nbs[remap[i]];
			for (int jj = 0; jj < graph->nnbs[i]; jj++) {
				list[jj] = remap[graph->nbs[i][jj]];
			}
		}
	}
	// Renumbering a sorted list can break its order: neighbours 1, 2 under remap 0, 2, 1 become 2,
	// 1. Preparing restores it.
	return Pronvek_prepare_graph(g);
}

int Pronvek_compute_bandwidth(int *bandwidth, Pronvek_graph_tp *graph, int *remap)
{
	int bw = 0;
	for (int i = 0; i < graph->n; i++) {
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			bw = std::max(bw, remap[i] - remap[graph->nbs[i][jj]]);
		}
	}
	*bandwidth = bw;
	return Pronvek_SUCCESS;
}

int Pronvek_Qx(double *result, double *x, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg)
{
	int n = graph->n;
	if (n <= 0) {
		return Pronvek_SUCCESS;
	}
	// result is cleared before x is read, which is why the two must not share memory.
	memset(result, 0, (size_t) n * sizeof(double));

	int tid = Pronvek_thread_id;
#pragma omp parallel
	{
		PRONVEK_THREAD_ID_COPY(tid);
		int T = omp_get_num_threads();
		int t = omp_get_thread_num();
		// The first r threads take one extra row. For n = 10 and T = 4, q and r are both 2 and the
		// ranges are 0-2, 3-5, 6-7 and 8-9. The ranges do not overlap, so result needs no lock;
		// with more threads than rows some ranges are empty.
		int q = n / T, r = n % T;
		int first = (t < r ? t * (q + 1) : r + t * q);
		int last = first + (t < r ? q + 1 : q);
		for (int i = first; i < last; i++) {
			double sum = Qfunc(i, i, Qfunc_arg) * x[i];
			for (int jj = 0; jj < graph->nnbs[i]; jj++) {
				int j = graph->nbs[i][jj];
				sum += Qfunc(i, j, Qfunc_arg) * x[j];
			}
			result[i] = sum;
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_xQx(double *value, double *x, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg)
{
	int n = graph->n;
	double *Qx = Calloc(n, double);

	Pronvek_Qx(Qx, x, graph, Qfunc, Qfunc_arg);
	// The final sum runs on the calling thread in row order, so its rounding does not depend on
	// how the rows were split.
	double sum = 0.0;
	for (int i = 0; i < n; i++) {
		sum += Qx[i] * x[i];
	}
	*value = sum;

	Free(Qx);
	return Pronvek_SUCCESS;
}

int Pronvek_getbit(unsigned char byte, unsigned int bit)
{
	return (int) ((byte >> bit) & 1U);
}

// Bits 0 to 7 are meaningful; a higher one is cut off by the cast back to unsigned char.
int Pronvek_setbit(unsigned char *byte, unsigned int bit)
{
	*byte = (unsigned char) (*byte | (1U << bit));
	return Pronvek_SUCCESS;
}

size_t Pronvek_sizeof_graph(Pronvek_graph_tp *graph)
{
	if (!graph) {
		return 0;
	}
	size_t n = (size_t) std::max(graph->n, 0);
	size_t bytes = 4 + 12 * n + 4 * total_count(graph);
	if (graph->mothergraph_idx) {
		bytes += 4 * n;
	}
	return bytes;
}

int Pronvek_print_graph(FILE *fp, Pronvek_graph_tp *graph)
{
	fp = (fp ? fp : stdout);
	fprintf(fp, "graph has %1d nodes\n", graph->n);
	for (int i = 0; i < graph->n; i++) {
		fprintf(fp, "node %1d has %1d neighbours:", i, graph->nnbs[i]);
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			fprintf(fp, " %1d", graph->nbs[i][jj]);
		}
		fprintf(fp, "\n");
	}
	if (graph->mothergraph_idx) {
		for (int i = 0; i < graph->n; i++) {
			fprintf(fp, "node %1d corresponds to mother-node %1d\n", i, graph->mothergraph_idx[i]);
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_print_Qfunc(FILE *fp, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg)
{
	fp = (fp ? fp : stdout);
	for (int i = 0; i < graph->n; i++) {
		fprintf(fp, "Q[ %1d, %1d ] = %.12f\n", i, i, Qfunc(i, i, Qfunc_arg));
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			int j = graph->nbs[i][jj];
			fprintf(fp, "\tQ[ %1d, %1d ] = %.12f\n", i, j, Qfunc(i, j, Qfunc_arg));
		}
	}
	return Pronvek_SUCCESS;
}

// Needs an open stream, as there is no fallback to stdout here. The byte 5 prints as "int=[5] :
// 00000101".
int Pronvek_printbits(FILE *fp, unsigned char byte)
{
	fprintf(fp, "int=[%u] : ", (unsigned int) byte);
	for (int b = 7; b >= 0; b--) {
		fprintf(fp, "%1d", Pronvek_getbit(byte, (unsigned int) b));
	}
	fprintf(fp, "\n");
	return Pronvek_SUCCESS;
}
