// Triplet and matrix precision files: the input as a file tabulated with the
// size taken from the file. A table that comes back must answer every
// position of its graph, whose lists must be sorted and in range.
#include <math.h>

#include "support.h"
#include "tabulate-Qfunc.h"

static void tabulate_one(const char *path)
{
	Pronvek_tabulate_Qfunc_tp *tab = NULL;
	Pronvek_graph_tp *g = NULL;
	if (Pronvek_tabulate_Qfunc_from_file(&tab, &g, path, -1, NULL, NULL, NULL) == 0) {
		fuzz_check(tab && g && g->n >= 1, "a table and its graph");
		for (int i = 0; i < g->n; i++) {
			(void) tab->Qfunc(i, i, tab->Qfunc_arg);
			for (int k = 0; k < g->nnbs[i]; k++) {
				int j = g->nbs[i][k];
				fuzz_check(j >= 0 && j < g->n && j != i && (k == 0 || g->nbs[i][k - 1] < j), "graph list");
				double a = tab->Qfunc(i, j, tab->Qfunc_arg), b = tab->Qfunc(j, i, tab->Qfunc_arg);
				fuzz_check((isnan(a) && isnan(b)) || a == b, "symmetric look-up");
			}
		}
	}
	Pronvek_free_tabulate_Qfunc(tab);
	Pronvek_free_graph(g);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_file(data, size, "precision", tabulate_one);
	return 0;
}
