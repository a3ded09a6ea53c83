// Hard linear constraints of latent components: the constraints of one block
// (extra constraints and sum to zero) and the same repeated on consecutive
// blocks for grouped or replicated components.
#include <stddef.h>

#include "error-handler.h"
#include "graph.h"
#include "utils.h"
#include "zarn-ffield.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Builds the rows on n nblock nodes: for every block a sum-to-zero row (when
// sumzero) and, per row j of constr, for every block row j on that block. The
// sum rows come first when sum_first, else after the extra rows.
static Pronvek_constr_tp *block_constraints(int n, int nblock, int sumzero, Pronvek_constr_tp *constr, int sum_first)
{
	int nextra = (constr ? constr->nc : 0);
	if (!sumzero && nextra == 0) {
		return NULL;
	}

	size_t m = (size_t) n * nblock;
	int nsum = (sumzero ? nblock : 0);
	int nc = nsum + nextra * nblock;
	Pronvek_constr_tp *r = NULL;
	Pronvek_make_empty_constr(&r);
	r->nc = nc;
	r->a_matrix = Calloc((size_t) nc * m, double);
	r->e_vector = Calloc(nc, double);

	int first_sum = (sum_first ? 0 : nextra * nblock);
	int first_extra = (sum_first ? nsum : 0);
	for (int b = 0; b < nsum; b++) {
		int row = first_sum + b;
		for (size_t i = (size_t) b * n; i < (size_t) (b + 1) * n; i++) {
			r->a_matrix[row + i * nc] = 1.0;
		}
	}
	for (int j = 0; j < nextra; j++) {
		for (int b = 0; b < nblock; b++) {
			int row = first_extra + j * nblock + b;
			for (int i = 0; i < n; i++) {
				r->a_matrix[row + ((size_t) b * n + i) * nc] = constr->a_matrix[j + (size_t) i * nextra];
			}
			r->e_vector[row] = constr->e_vector[j];
		}
	}

	Pronvek_graph_tp *graph = NULL;
	Pronvek_make_linear_graph(&graph, (int) m, 0, 0);
	Pronvek_prepare_constr(r, graph, 0);
	Pronvek_free_graph(graph);
	return r;
}

Pronvek_constr_tp *zarn_make_constraint(int n, int sumzero, Pronvek_constr_tp *constr)
{
	return block_constraints(n, 1, sumzero, constr, 0);
}

Pronvek_constr_tp *zarn_make_constraint2(int n, int nblock, int sumzero, Pronvek_constr_tp *constr)
{
	return block_constraints(n, nblock, sumzero, constr, 1);
}
