// Graph files: the input as a file read by the dispatching reader (binary or
// ascii, plain or gzip), with validation on as in the program. A graph that
// comes back must be prepared: every list sorted, free of repeats, in range.
#include "graph.h"
#include "support.h"

static void read_one(const char *path)
{
	Pronvek_verify_graph_read_from_disc = 1;
	Pronvek_graph_tp *g = NULL;
	if (Pronvek_read_graph(&g, path) == 0) {
		fuzz_check(g && g->n >= 1, "a graph read without error has nodes");
		for (int i = 0; i < g->n; i++) {
			for (int k = 0; k < g->nnbs[i]; k++) {
				int v = g->nbs[i][k];
				fuzz_check(v >= 0 && v < g->n, "neighbour in range");
				fuzz_check(k == 0 || g->nbs[i][k - 1] < v, "list sorted without repeats");
			}
		}
		int *cc = Pronvek_connected_components(g);
		free(cc);
	}
	Pronvek_free_graph(g);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_file(data, size, "graph", read_one);
	return 0;
}
