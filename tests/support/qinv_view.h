// Reading a stored partial inverse in tests: the kept rows of a column, the
// value of an entry and the reordered index of a node.
#ifndef TESTS_QINV_VIEW_H
#define TESTS_QINV_VIEW_H

#include <vector>

#include "sparse-interface.h"

namespace qview {

// The kept rows j >= k of column k, ascending.
inline std::vector<int> rows(const Pronvek_Qinv_tp *q, int k)
{
	const Pronvek_Qinv_index_tp *x = q->index;
	return std::vector<int>(x->rowind + x->colptr[k], x->rowind + x->colptr[k + 1]);
}

// The number of entries kept in column k.
inline long used(const Pronvek_Qinv_tp *q, int k)
{
	return (long) (q->index->colptr[k + 1] - q->index->colptr[k]);
}

// The stored Sigma(k, j), k <= j reordered, or NULL when not kept.
inline double *ptr(const Pronvek_Qinv_tp *q, int k, int j)
{
	int64_t e = Pronvek_Qinv_index_find(q->index, k, j);
	return (e >= 0 ? q->values + e : nullptr);
}

// The reordered index of a node, or -1.
inline int index_of(const Pronvek_Qinv_tp *q, int node)
{
	return (node >= 0 && node < q->index->nnode ? q->index->node_to_index[node] : -1);
}

// The number of nodes with an index.
inline int nodes(const Pronvek_Qinv_tp *q)
{
	int m = 0;
	for (int i = 0; i < q->index->nnode; i++) {
		m += (q->index->node_to_index[i] >= 0);
	}
	return m;
}

} // namespace qview

#endif
