// The reordering choice by trial: the candidate orderings of a graph are
// compared by the non-zeros of their symbolic Cholesky factors, and the best
// one becomes the process-wide reordering and dense-node rule.
#ifndef PRONVEK_REORDER_TRIAL_H
#define PRONVEK_REORDER_TRIAL_H

#include <stdint.h>

#include "graph.h"
#include "sparse-interface.h"

// Tries "amdc" and "amdbarc", each with the given dense-node rule and with no
// dense node ({2.0, INT_MAX}), and keeps the candidate with the fewest
// non-zeros in L (the lower candidate on ties). The two with the given rule
// are skipped when it cannot mark a node dense (factor > 1 and degree > n - 1).
// Sets Pronvek_reorder to the chosen id and Pronvek_global_node to the chosen
// rule. Under the band solver no trial is made and Pronvek_reorder becomes 0
// ("default").
//   graph            : the graph; NULL changes nothing
//   nnz_opt          : out, or NULL; non-zeros of L of the choice (0 without a trial)
//   use_global_nodes : out, or NULL; 1 when the choice uses the given rule, else 0
//   global_node      : in/out, or NULL for Pronvek_global_node: the rule to
//                      try; {2.0, INT_MAX} when a candidate without it wins
// The count of a candidate is that of the supernodal symbolic analysis of the
// graph's pattern in its order. A rule that marks no node of the graph gives
// candidates 0 and 1 the orders of 2 and 3, which are then not made again.
// Call it from one thread while no other thread orders (the candidates order
// on threads of their own). Returns 0, 1 when the pattern matrix cannot be
// made (an empty graph, or more than INT_MAX entries), or the code of a failed
// ordering; the globals are then unchanged.
int Pronvek_optimize_reorder(Pronvek_graph_tp *graph, uint64_t *nnz_opt, int *use_global_nodes,
			     Pronvek_global_node_tp *global_node);

#endif
