// Tabulated precision functions: the compressed rows of the upper triangle
// (per row the diagonal, then the columns above it, ascending), filled from a
// precision function on a graph, from a triplet precision file (text records
// or a mesh-tool matrix file) or from triplet arrays, answered at lookup time
// with an optional scale read afresh through the caller's pointers.
//
// A table owns its record, its argument record, the row arrays and the copy of
// the per-thread pointer table; the scale values stay the caller's. A graph
// built from a file or list belongs to the caller.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <charconv>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "dravlon-io.h"
#include "error-handler.h"
#include "io.h"
#include "openmp.h"
#include "sparse-interface.h"
#include "tabulate-Qfunc.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A new table with n empty row slots and the scale pointers by precedence:
// prec, else log_prec, else (a copy of) log_prec_omp.
static Pronvek_tabulate_Qfunc_tp *new_table(int n, double *prec, double *log_prec, double **log_prec_omp, int scaled)
{
	Pronvek_tabulate_Qfunc_tp *tab = Calloc(1, Pronvek_tabulate_Qfunc_tp);
	Pronvek_tabulate_Qfunc_arg_tp *arg = Calloc(1, Pronvek_tabulate_Qfunc_arg_tp);

	arg->n = n;
	if (prec) {
		arg->prec = prec;
	} else if (log_prec) {
		arg->log_prec = log_prec;
	} else if (log_prec_omp) {
		int nt = Pronvek_MAX_THREADS();
		arg->log_prec_omp = Calloc(nt, double *);
		std::copy(log_prec_omp, log_prec_omp + nt, arg->log_prec_omp);
	}
	tab->Qfunc = (scaled ? Pronvek_tabulate_Qfunction : Pronvek_tabulate_Qfunction_std);
	tab->Qfunc_arg = arg;
	return tab;
}

struct Pronvek_tabulate_rows_st {
	int n;
	long *start, *nb_start, *nb_slot;
	int *cols;
	int all_found;			       // every neighbour entry has its slot
};

// Holders are counted by Pronvek_part_share and Pronvek_part_release.
static Pronvek_tabulate_rows_tp *share_rows(Pronvek_tabulate_rows_tp *r)
{
	return (Pronvek_tabulate_rows_tp *) Pronvek_part_share(r);
}

static void release_rows(Pronvek_tabulate_rows_tp *r)
{
	if (Pronvek_part_release(r)) {
		Free(r->start);
		Free(r->cols);
		Free(r->nb_start);
		Free(r->nb_slot);
		Free(r);
	}
}

// a takes its row arrays from r, taking over one reference.
static void attach_rows(Pronvek_tabulate_Qfunc_arg_tp *a, Pronvek_tabulate_rows_tp *r)
{
	a->rows = r;
	a->start = r->start;
	a->cols = r->cols;
	a->nb_start = r->nb_start;
	a->nb_slot = r->nb_slot;
}

// Number of neighbours of node i above i (the lists are sorted).
static int upper_count(const Pronvek_graph_tp *graph, int i)
{
	const int *nb = graph->nbs ? graph->nbs[i] : NULL;
	int m = graph->nnbs[i];
	return (int) (nb + m - std::upper_bound(nb, nb + m, i));
}

// The row arrays of a table whose row i has 1 + above(i) slots, every value
// 0, the diagonal column set and the others left to the caller.
// The arrays are a new rows record's, held by a alone.
template <typename F> static void make_rows(Pronvek_tabulate_Qfunc_arg_tp *a, F above)
{
	int n = a->n;
	Pronvek_tabulate_rows_tp *r = Calloc(1, Pronvek_tabulate_rows_tp);
	r->n = n;
	r->start = Calloc(n + 1, long);
	for (int i = 0; i < n; i++) {
		r->start[i + 1] = r->start[i] + 1 + above(i);
	}
	size_t nslots = (size_t) std::max(r->start[n], 1L);
	r->cols = Calloc(nslots, int);
	attach_rows(a, r);
	a->values = Calloc(nslots, double);
	for (int i = 0; i < n; i++) {
		a->cols[a->start[i]] = i;
	}
}

// Whether slot s holds the off-diagonal pair of i and j.
static inline int slot_holds(const Pronvek_tabulate_Qfunc_arg_tp *a, int i, int j, long s)
{
	int lo = std::min(i, j), hi = std::max(i, j);
	return s > a->start[lo] && s < a->start[lo + 1] && a->cols[s] == hi;
}

// The slot of (row, col), row <= col, or -1 outside the table's pattern.
static inline long slot_of(const Pronvek_tabulate_Qfunc_arg_tp *a, int row, int col)
{
	long s = a->start[row], e = a->start[row + 1];
	if (col == row) {
		return s;
	}
	const int *c = a->cols;
	const int *p = std::lower_bound(c + s + 1, c + e, col);
	return (p != c + e && *p == col ? (long) (p - c) : -1L);
}

// The rows of the pattern of graph: the diagonal and the neighbours above it;
// and the slot of every neighbour entry of graph.
static void build_graph_rows(Pronvek_tabulate_Qfunc_arg_tp *a, const Pronvek_graph_tp *graph)
{
	make_rows(a, [graph](int i) { return upper_count(graph, i); });
	int n = a->n;
	a->nb_start = a->rows->nb_start = Calloc(n + 1, long);
	for (int i = 0; i < n; i++) {
		int *c = a->cols + a->start[i] + 1;
		for (int k = 0; k < graph->nnbs[i]; k++) {
			if (graph->nbs[i][k] > i) {
				*c++ = graph->nbs[i][k];
			}
		}
		a->nb_start[i + 1] = a->nb_start[i] + graph->nnbs[i];
	}
	// Row by row, the neighbours j < i of i meet row j's columns in order, so
	// a cursor per row finds them; a pair out of that order is searched.
	a->nb_slot = a->rows->nb_slot = Calloc(std::max(a->nb_start[n], 1L), long);
	std::vector<long> next(a->start, a->start + n);
	int all_found = 1;
	for (int i = 0; i < n; i++) {
		long *s = a->nb_slot + a->nb_start[i], up = a->start[i];
		for (int k = 0; k < graph->nnbs[i]; k++) {
			int j = graph->nbs[i][k];
			long c = (i < j ? ++up : ++next[j]);
			long end = (i < j ? a->start[i + 1] : a->start[j + 1]);
			int want = (i < j ? j : i);
			s[k] = (c < end && a->cols[c] == want ? c : (i < j ? slot_of(a, i, j) : slot_of(a, j, i)));
			all_found = all_found && (s[k] >= 0);
		}
	}
	a->rows->all_found = all_found;
	if (all_found) {
		a->nb_of = graph->nbs;
		a->nnb_of = graph->nnbs;
	}
}

static int slots_hold(const Pronvek_tabulate_Qfunc_arg_tp *a, const Pronvek_graph_tp *graph);

// A new array with the m values at v (one zero for m = 0).
template <typename T> static T *copy_of(const T *v, long m)
{
	if (m <= 0) {
		return Calloc(1, T);
	}
	T *p = Malloc(m, T);
	memcpy(p, v, (size_t) m * sizeof(T));
	return p;
}

// The rows made last: every evaluation of an objective, on every thread,
// tabulates its precision on one graph, and the tables share them.
static std::mutex last_rows_lock;
static Pronvek_tabulate_rows_tp *last_rows = NULL;

// Whether r holds the rows build_graph_rows makes of graph.
static int rows_fit(const Pronvek_tabulate_rows_tp *r, const Pronvek_graph_tp *graph)
{
	if (r->n != graph->n || !r->all_found || !r->nb_start) {
		return 0;
	}
	double one = 0.0;
	Pronvek_tabulate_Qfunc_arg_tp view = {};
	view.n = r->n;
	view.start = r->start;
	view.cols = r->cols;
	view.values = &one;
	view.nb_start = r->nb_start;
	view.nb_slot = r->nb_slot;
	return Pronvek_tabulate_Qfunc_rows_of(&view, graph) && slots_hold(&view, graph);
}

static void make_graph_rows(Pronvek_tabulate_Qfunc_arg_tp *a, const Pronvek_graph_tp *graph)
{
	Pronvek_tabulate_rows_tp *r;
	{
		std::lock_guard<std::mutex> lock(last_rows_lock);
		r = share_rows(last_rows);
	}
	if (r && rows_fit(r, graph)) {
		attach_rows(a, r);
		a->values = Calloc(std::max(r->start[a->n], 1L), double);
		a->nb_of = graph->nbs;
		a->nnb_of = graph->nnbs;
		return;
	}
	release_rows(r);
	build_graph_rows(a, graph);
	Pronvek_tabulate_rows_tp *old;
	{
		std::lock_guard<std::mutex> lock(last_rows_lock);
		old = last_rows;
		last_rows = share_rows(a->rows);
	}
	release_rows(old);
}

static inline double lookup(const Pronvek_tabulate_Qfunc_arg_tp *a, int i, int j)
{
	long k = (i < j ? slot_of(a, i, j) : slot_of(a, j, i));
	return (k >= 0 ? a->values[k] : 0.0);
}

// The slots of row i filled from by_row when it serves the row, else from Qfunc.
static inline void fill_row(Pronvek_tabulate_Qfunc_arg_tp *a, int i, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
			    Pronvek_Qfunc_row_tp *by_row)
{
	long s = a->start[i], e = a->start[i + 1];
	if (by_row && by_row(a->values + s, i, a->cols + s, e - s, Qfunc_arg)) {
		return;
	}
	for (long k = s; k < e; k++) {
		a->values[k] = Qfunc(i, a->cols[k], Qfunc_arg);
	}
}

// row(i) for i = 0 .. n-1: in one parallel region whose workers carry the
// caller's thread id, or on this thread alone where a region would have one
// thread.
template <typename F> static void for_each_row(int n, F row)
{
	if (Pronvek_one_thread_here()) {
		for (int i = 0; i < n; i++) {
			row(i);
		}
		return;
	}
	int tid = Pronvek_thread_id;
#pragma omp parallel
	{
		PRONVEK_THREAD_ID_COPY(tid);
#pragma omp for schedule(static)
		for (int i = 0; i < n; i++) {
			row(i);
		}
	}
	Pronvek_thread_id = tid;
}

// Every slot of the table filled, row by row from by_row where it serves the
// row, else from Qfunc.
static void fill_rows(Pronvek_tabulate_Qfunc_arg_tp *a, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
		      Pronvek_Qfunc_row_tp *by_row)
{
	for_each_row(a->n, [a, Qfunc, Qfunc_arg, by_row](int i) { fill_row(a, i, Qfunc, Qfunc_arg, by_row); });
}

// exp(v), kept per thread for the last v: the scale of a table is asked for
// many lookups in a row.
static double kept_exp(double v)
{
	static thread_local uint64_t last_bits = 0;
	static thread_local double last_exp = 1.0;	// exp(+0)
	uint64_t bits;
	memcpy(&bits, &v, sizeof(bits));
	if (bits != last_bits) {
		last_exp = exp(v);
		last_bits = bits;
	}
	return last_exp;
}

double Pronvek_tabulate_Qfunc_scale(const Pronvek_tabulate_Qfunc_arg_tp *a)
{
	if (a->prec) {
		return *a->prec;
	} else if (a->log_prec) {
		return kept_exp(*a->log_prec);
	} else if (a->log_prec_omp) {
		return kept_exp(*a->log_prec_omp[Pronvek_thread_id]);
	}
	return 1.0;
}

double Pronvek_tabulate_Qfunction(int i, int j, void *arg)
{
	const Pronvek_tabulate_Qfunc_arg_tp *a = (const Pronvek_tabulate_Qfunc_arg_tp *) arg;
	return lookup(a, i, j) * Pronvek_tabulate_Qfunc_scale(a);
}

double Pronvek_tabulate_Qfunction_std(int i, int j, void *arg)
{
	return lookup((const Pronvek_tabulate_Qfunc_arg_tp *) arg, i, j);
}

// A new table on graph filled by fill_rows, scaled when a scale is given.
static Pronvek_tabulate_Qfunc_tp *make_table(Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, Pronvek_Qfunc_row_tp *row,
					     void *Qfunc_arg, double *prec, double *log_prec, double **log_prec_omp)
{
	int scaled = (prec || log_prec || log_prec_omp);
	Pronvek_tabulate_Qfunc_tp *t = new_table(graph->n, prec, log_prec, log_prec_omp, scaled);
	make_graph_rows(t->Qfunc_arg, graph);
	fill_rows(t->Qfunc_arg, Qfunc, Qfunc_arg, row);
	return t;
}

int Pronvek_tabulate_Qfunc(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
			   void *Qfunc_arg, double *prec, double *log_prec, double **log_prec_omp)
{
	Pronvek_ASSERT_RETURN(tab, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc, Pronvek_ERR_ARG);

	*tab = make_table(graph, Qfunc, NULL, Qfunc_arg, prec, log_prec, log_prec_omp);
	return Pronvek_SUCCESS;
}

int Pronvek_tabulate_Qfunc_by_rows(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
				   Pronvek_Qfunc_row_tp *row, void *Qfunc_arg)
{
	Pronvek_ASSERT_RETURN(tab, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc, Pronvek_ERR_ARG);

	*tab = make_table(graph, Qfunc, row, Qfunc_arg, NULL, NULL, NULL);
	return Pronvek_SUCCESS;
}

int Pronvek_tabulate_Qfunc_rows_only(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp *graph)
{
	Pronvek_ASSERT_RETURN(tab, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);

	Pronvek_tabulate_Qfunc_tp *t = new_table(graph->n, NULL, NULL, NULL, 0);
	make_graph_rows(t->Qfunc_arg, graph);
	*tab = t;
	return Pronvek_SUCCESS;
}

int Pronvek_tabulate_Qfunc_fill_rows(Pronvek_tabulate_Qfunc_tp *tab, int first, int last, Pronvek_Qfunc_tp *Qfunc,
				     Pronvek_Qfunc_row_tp *row, void *Qfunc_arg)
{
	Pronvek_ASSERT_RETURN(tab && tab->Qfunc_arg && tab->Qfunc_arg->start, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc, Pronvek_ERR_ARG);
	Pronvek_tabulate_Qfunc_arg_tp *a = tab->Qfunc_arg;
	first = std::max(first, 0);
	last = std::min(last, a->n);
	for (int i = first; i < last; i++) {
		fill_row(a, i, Qfunc, Qfunc_arg, row);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_tabulate_Qfunc_refill(Pronvek_tabulate_Qfunc_tp *tab, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
				  void *Qfunc_arg)
{
	Pronvek_ASSERT_RETURN(tab && tab->Qfunc_arg && tab->Qfunc_arg->start, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph && graph->n == tab->Qfunc_arg->n, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(Qfunc, Pronvek_ERR_ARG);
	fill_rows(tab->Qfunc_arg, Qfunc, Qfunc_arg, NULL);
	return Pronvek_SUCCESS;
}

// The values of a, whose rows are those of src: src's values plus c[i] on
// the diagonal of row i.
static void values_plus_diagonal(Pronvek_tabulate_Qfunc_arg_tp *a, const Pronvek_tabulate_Qfunc_arg_tp *src,
				 const double *c)
{
	for_each_row(a->n, [a, src, c](int i) {
		long k = a->start[i];
		a->values[k] = src->values[k] + c[i];
		for (k++; k < a->start[i + 1]; k++) {
			a->values[k] = src->values[k];
		}
	});
}

int Pronvek_tabulate_Qfunc_refill_from_table(Pronvek_tabulate_Qfunc_tp *tab, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
					     const double *c)
{
	if (!tab || !tab->Qfunc_arg || !tab->Qfunc_arg->start || Qfunc != Pronvek_tabulate_Qfunction_std || !Qfunc_arg || !c) {
		return 0;
	}
	Pronvek_tabulate_Qfunc_arg_tp *a = tab->Qfunc_arg;
	const Pronvek_tabulate_Qfunc_arg_tp *src = (const Pronvek_tabulate_Qfunc_arg_tp *) Qfunc_arg;
	int n = a->n;
	int same_rows = (src->rows && src->rows == a->rows);
	if (src->n != n || !src->start ||
	    (!same_rows && (memcmp(src->start, a->start, ((size_t) n + 1) * sizeof(long)) != 0 ||
			    memcmp(src->cols, a->cols, (size_t) a->start[n] * sizeof(int)) != 0))) {
		return 0;
	}
	values_plus_diagonal(a, src, c);
	return 1;
}

// Whether every neighbour entry of graph has its pair at its slot in a.
static int slots_hold(const Pronvek_tabulate_Qfunc_arg_tp *a, const Pronvek_graph_tp *graph)
{
	int n = a->n;
	for (int i = 0; i < n; i++) {
		if (a->nb_start[i + 1] - a->nb_start[i] != graph->nnbs[i]) {
			return 0;
		}
		const long *slot = a->nb_slot + a->nb_start[i];
		for (int k = 0; k < graph->nnbs[i]; k++) {
			if (!slot_holds(a, i, graph->nbs[i][k], slot[k])) {
				return 0;
			}
		}
	}
	return 1;
}

int Pronvek_tabulate_Qfunc_made_on(const Pronvek_tabulate_Qfunc_arg_tp *a, const Pronvek_graph_tp *graph)
{
	return (a && graph && a->n == graph->n && a->start && a->nb_of && a->nb_of == graph->nbs &&
		a->nnb_of == graph->nnbs);
}

int Pronvek_tabulate_Qfunc_rows_of(const Pronvek_tabulate_Qfunc_arg_tp *a, const Pronvek_graph_tp *graph)
{
	if (!a || !graph || a->n != graph->n || !a->start || !a->cols || !a->values) {
		return 0;
	}
	if (Pronvek_tabulate_Qfunc_made_on(a, graph)) {
		return 1;
	}
	for (int i = 0; i < a->n; i++) {
		long k = a->start[i], end = a->start[i + 1];
		if (k >= end || a->cols[k++] != i) {
			return 0;
		}
		const int *nb = graph->nbs ? graph->nbs[i] : NULL;
		for (int m = 0; m < graph->nnbs[i]; m++) {
			if (nb[m] > i && (k >= end || a->cols[k++] != nb[m])) {
				return 0;
			}
		}
		if (k != end) {
			return 0;
		}
	}
	return 1;
}

void Pronvek_tabulate_Qfunc_share_rows(Pronvek_tabulate_Qfunc_arg_tp *dst, const Pronvek_tabulate_Qfunc_arg_tp *src)
{
	if (src->rows) {
		attach_rows(dst, share_rows(src->rows));
		return;
	}
	if (!src->start) {
		return;
	}
	int n = src->n;
	dst->start = copy_of(src->start, n + 1L);
	dst->cols = copy_of(src->cols, src->start[n]);
	if (src->nb_start && src->nb_slot) {
		dst->nb_start = copy_of(src->nb_start, n + 1L);
		dst->nb_slot = copy_of(src->nb_slot, src->nb_start[n]);
	}
}

int Pronvek_tabulate_Qfunc_copy_from_table(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
					   void *Qfunc_arg, const double *c)
{
	if (!tab || !graph || Qfunc != Pronvek_tabulate_Qfunction_std || !Qfunc_arg || !c) {
		return 0;
	}
	const Pronvek_tabulate_Qfunc_arg_tp *src = (const Pronvek_tabulate_Qfunc_arg_tp *) Qfunc_arg;
	int n = graph->n;
	if (!Pronvek_tabulate_Qfunc_rows_of(src, graph)) {
		return 0;
	}
	Pronvek_tabulate_Qfunc_tp *t = new_table(n, NULL, NULL, NULL, 0);
	Pronvek_tabulate_Qfunc_arg_tp *a = t->Qfunc_arg;
	// Every array is written in full below: none needs zeroing first.
	long nslots = src->start[n];
	Pronvek_tabulate_Qfunc_share_rows(a, src);
	a->values = (nslots > 0 ? Malloc(nslots, double) : Calloc(1, double));
	values_plus_diagonal(a, src, c);
	if (a->nb_start && a->nb_slot) {
		if (slots_hold(a, graph)) {
			a->nb_of = graph->nbs;
			a->nnb_of = graph->nnbs;
		}
	}
	*tab = t;
	return 1;
}

int Pronvek_tabulate_Qx(double *result, double *x, Pronvek_graph_tp *graph, Pronvek_tabulate_Qfunc_tp *tab)
{
	Pronvek_ASSERT_RETURN(result && x && graph && tab && tab->Qfunc_arg, Pronvek_ERR_ARG);
	const Pronvek_tabulate_Qfunc_arg_tp *a = tab->Qfunc_arg;
	if (tab->Qfunc != Pronvek_tabulate_Qfunction_std || !a->start || a->n != graph->n) {
		return Pronvek_Qx(result, x, graph, tab->Qfunc, (void *) a);
	}
	int n = graph->n;
	if (a->nb_slot && a->nb_of == graph->nbs && a->nnb_of == graph->nnbs && a->nb_start[n] > 0) {
		// The graph the slots were found on: each entry's slot as it stands.
		for_each_row(n, [a, graph, x, result](int i) {
			const long *slot = a->nb_slot + a->nb_start[i];
			const int *nb = graph->nbs[i];
			double sum = a->values[a->start[i]] * x[i];
			for (int k = 0; k < graph->nnbs[i]; k++) {
				sum += a->values[slot[k]] * x[nb[k]];
			}
			result[i] = sum;
		});
		return Pronvek_SUCCESS;
	}
	for_each_row(n, [a, graph, x, result](int i) {
		if (a->nb_slot && a->nb_start[i + 1] - a->nb_start[i] == graph->nnbs[i]) {
			// Each entry's slot as the rows were made, checked against the
			// pair and else looked up.
			const long *slot = a->nb_slot + a->nb_start[i];
			double sum = a->values[a->start[i]] * x[i];
			for (int k = 0; k < graph->nnbs[i]; k++) {
				int j = graph->nbs[i][k];
				double q = (slot_holds(a, i, j, slot[k]) ? a->values[slot[k]] : lookup(a, i, j));
				sum += q * x[j];
			}
			result[i] = sum;
			return;
		}
		// The neighbours above i are the row's own slots in order; those
		// below are looked up in their rows.
		long up = a->start[i];
		double sum = a->values[up] * x[i];
		for (int k = 0; k < graph->nnbs[i]; k++) {
			int j = graph->nbs[i][k];
			double q;
			if (j > i) {
				up++;
				q = (up < a->start[i + 1] && a->cols[up] == j ? a->values[up] : lookup(a, i, j));
			} else {
				q = lookup(a, j, i);
			}
			sum += q * x[j];
		}
		result[i] = sum;
	});
	return Pronvek_SUCCESS;
}

int Pronvek_free_tabulate_Qfunc(Pronvek_tabulate_Qfunc_tp *tab)
{
	if (!tab) {
		return Pronvek_SUCCESS;
	}
	Pronvek_tabulate_Qfunc_arg_tp *arg = tab->Qfunc_arg;
	if (arg) {
		if (arg->rows) {
			release_rows(arg->rows);
		} else {
			Free(arg->start);
			Free(arg->cols);
			Free(arg->nb_start);
			Free(arg->nb_slot);
		}
		Free(arg->values);
		Free(arg->log_prec_omp);
		Free(arg);
	}
	Free(tab);
	return Pronvek_SUCCESS;
}

// ---------------------------------------------------------------------------
// Triplet files and lists

// Records in input order; node numbers as read (before the base is removed).
typedef struct {
	std::vector<long long> i, j;
	std::vector<double> v;
} records_tp;

[[noreturn]] static void stop_run(const char *text)
{
	Pronvek_stop(stderr, EXIT_FAILURE, "%s", text);
}

// A position that already holds a non-zero value is set again: fatal.
[[noreturn]] static void repeated_value(const char *constructor, int line, double old_value, double new_value)
{
	char *msg = NULL;
	Pronvek_sprintf(&msg,
			"\n\n%s:%d: the previous value in the table would be overridden: previous value %g, "
			"new value %g.\nThis should not happen; please report this problem.\n\n",
			constructor, line, old_value, new_value);
	stop_run(msg);
}

// Reports error 9 for record rec whose node number is unusable.
static int bad_node(const char *what, long long rec, double node, int n)
{
	char *msg = NULL;
	if (n > 0) {
		Pronvek_sprintf(&msg, "Record %1lld: node number [%g] %s (expected 0 <= node < n = %1d)", rec, node, what, n);
	} else {
		Pronvek_sprintf(&msg, "Record %1lld: node number [%g] %s (expected 0 <= node < %1d)", rec, node, what,
				INT_MAX);
	}
	Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, msg);
	Free(msg);
	return Pronvek_ERR_PARAM;
}

// Checks a node number after the base is removed: finite, 0 <= node < INT_MAX
// (so that the node count fits an int) and node < n when n > 0.
static int check_node(long long rec, double node, int n)
{
	if (!isfinite(node)) {
		return bad_node("is not finite", rec, node, n);
	}
	if (node < 0.0 || node >= (double) INT_MAX || (n > 0 && node >= (double) n)) {
		return bad_node("is out of range", rec, node, n);
	}
	return Pronvek_SUCCESS;
}

// Outcome of reading one node number from a text file.
enum { NODE_OK = 0, NODE_END = 1, NODE_NOCONV = 2, NODE_BAD = 3 };

// Classifies token tok as an int in the manner of "%d" (optional sign, digits,
// anything after them ignored) into *node: NODE_NOCONV for a token without
// digits; NODE_BAD for a number outside the int range or a token that reads
// as a non-finite double (its value into *bad, the fault into *why).
static int node_of_token(const char *tok, long long *node, double *bad, const char **why)
{
	const char *p = tok;
	if (*p == '+' || *p == '-') {
		p++;
	}
	if (!isdigit((unsigned char) *p)) {
		char *end = NULL;
		double d = strtod(tok, &end);
		if (end != tok && !isfinite(d)) {
			*bad = d;
			*why = "is not finite";
			return NODE_BAD;
		}
		return NODE_NOCONV;
	}
	errno = 0;
	long long v = strtoll(tok, NULL, 10);
	if (errno == ERANGE || v > INT_MAX || v < INT_MIN) {
		*bad = strtod(tok, NULL);
		*why = "is beyond the int range";
		return NODE_BAD;
	}
	*node = v;
	return NODE_OK;
}

// Reads the next token as a node number (see node_of_token). NODE_BAD is
// reported as error 9 with the record number; no token is NODE_END.
static int read_node(Pronvek_io_tp *io, long long *node, long long rec)
{
	char *tok = NULL;
	if (Pronvek_io_next_token(&tok, io) != Pronvek_SUCCESS || !tok) {
		return NODE_END;
	}
	double bad = 0.0;
	const char *why = "";
	int st = node_of_token(tok, node, &bad, &why);
	if (st == NODE_BAD) {
		bad_node(why, rec, bad, -1);
	}
	return st;
}

// Tokens of a text in memory, split as the line reader splits them: lines end
// at '\n'; a line starting with '#', or blank after ' ', '\t' and '\r' are
// trimmed from both ends, is skipped; tokens are separated by ' ' and '\t'.
typedef struct {
	const char *pos;		       // in the current line
	const char *stop;		       // end of the current line, trimmed
	const char *next;		       // start of the next line
	const char *end;		       // end of the text
} text_tokens_tp;

static int is_trimmed(char c)
{
	return c == ' ' || c == '\t' || c == '\r';
}

// The next token [*tb, *te); false at the end of the text.
static bool next_text_token(text_tokens_tp *t, const char **tb, const char **te)
{
	for (;;) {
		const char *p = t->pos;
		while (p < t->stop && (*p == ' ' || *p == '\t')) {
			p++;
		}
		if (p < t->stop) {
			const char *q = p;
			while (q < t->stop && *q != ' ' && *q != '\t') {
				q++;
			}
			t->pos = q;
			*tb = p;
			*te = q;
			return true;
		}
		if (t->next >= t->end) {
			t->pos = t->stop;
			return false;
		}
		const char *b = t->next;
		const char *nl = (const char *) memchr(b, '\n', (size_t) (t->end - b));
		const char *e = (nl ? nl : t->end);
		t->next = (nl ? nl + 1 : t->end);
		if (*b == '#') {
			t->pos = t->stop = b;
			continue;
		}
		while (b < e && is_trimmed(*b)) {
			b++;
		}
		while (e > b && is_trimmed(e[-1])) {
			e--;
		}
		t->pos = b;
		t->stop = e;
	}
}

// A node number from token [b, e) as node_of_token reads it.
static int text_node(const char *b, const char *e, long long *node)
{
	const char *p = b + (*b == '+' || *b == '-');
	if (p < e && e - p <= 18) {
		long long v = 0;
		const char *q = p;
		while (q < e && isdigit((unsigned char) *q)) {
			v = 10 * v + (*q++ - '0');
		}
		if (q == e) {
			v = (*b == '-' ? -v : v);
			if (v > INT_MAX || v < INT_MIN) {
				return NODE_BAD;
			}
			*node = v;
			return NODE_OK;
		}
	}
	std::string tok(b, e);
	double bad = 0.0;
	const char *why = "";
	return node_of_token(tok.c_str(), node, &bad, &why);
}

// A value from token [b, e) as "%lf" reads it; false when it does not parse.
static bool text_value(const char *b, const char *e, double *v)
{
	const char *p = b + (*b == '-');
	if (p < e && (isdigit((unsigned char) *p) || *p == '.')) {
		std::from_chars_result r = std::from_chars(b, e, *v);
		if (r.ec == std::errc() && r.ptr == e) {
			return true;
		}
	}
	std::string tok(b, e);
	return sscanf(tok.c_str(), "%lf", v) == 1;
}

// The decompressed content of a plain or gzip file; false when it cannot be
// read. A plain regular file is read at its size in one call.
static bool read_whole_file(std::vector<char> *buf, const char *filename)
{
	FILE *fp = fopen(filename, "rb");
	if (!fp) {
		return false;
	}
	struct stat st;
	if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode)) {
		size_t size = (size_t) st.st_size;
		buf->resize(size);
		bool whole = (fread(buf->data(), 1, size, fp) == size && fgetc(fp) == EOF && !ferror(fp));
		bool gzip = (size >= 2 && (unsigned char) (*buf)[0] == 0x1f && (unsigned char) (*buf)[1] == 0x8b);
		fclose(fp);
		if (whole && !gzip) {
			return true;
		}
	} else {
		fclose(fp);
	}

	gzFile gz = gzopen(filename, "r");
	if (!gz) {
		return false;
	}
	size_t len = 0;
	bool ok = true;
	buf->resize((size_t) 1 << 20);
	for (;;) {
		if (buf->size() - len < ((size_t) 1 << 16)) {
			buf->resize(2 * buf->size());
		}
		unsigned chunk = (unsigned) std::min(buf->size() - len, (size_t) 1 << 30);
		int got = gzread(gz, buf->data() + len, chunk);
		if (got <= 0) {
			ok = (got == 0);
			break;
		}
		len += (size_t) got;
	}
	gzclose(gz);
	buf->resize(len);
	return ok;
}

// The records of a text file in one pass over its content in memory. Returns
// false, with rec emptied, when the file needs the line reader: it cannot be
// read whole, is empty, holds a NUL byte, or a record is at fault (reported
// there).
static bool read_text_records_fast(records_tp *rec, const char *filename)
{
	std::vector<char> buf;
	// an empty file, too, goes to the line reader
	if (!read_whole_file(&buf, filename) || buf.empty() || memchr(buf.data(), '\0', buf.size())) {
		return false;
	}
	// about one record a line
	size_t lines = 1;
	for (const char *p = buf.data(), *e = p + buf.size(); (p = (const char *) memchr(p, '\n', (size_t) (e - p)));
	     p++) {
		lines++;
	}
	rec->i.reserve(lines);
	rec->j.reserve(lines);
	rec->v.reserve(lines);
	const char *text = buf.data();
	text_tokens_tp t = { text, text, text, text + buf.size() };
	bool ok = true;
	for (;;) {
		const char *b, *e;
		long long i = 0, j = 0;
		double v = 0.0;
		if (!next_text_token(&t, &b, &e)) {
			break;
		}
		int st = text_node(b, e, &i);
		if (st == NODE_NOCONV) {
			break;
		}
		if (st != NODE_OK || !next_text_token(&t, &b, &e) || text_node(b, e, &j) != NODE_OK ||
		    !next_text_token(&t, &b, &e) || !text_value(b, e, &v)) {
			ok = false;
			break;
		}
		rec->i.push_back(i);
		rec->j.push_back(j);
		rec->v.push_back(v);
	}
	if (!ok) {
		*rec = records_tp();
	}
	return ok;
}

// Reads every record "i j Qij" of a text file (plain or gzip); the data end
// where the next i cannot be read. Returns 0 or the (reported) code.
static int read_text_records(records_tp *rec, const char *filename)
{
	if (read_text_records_fast(rec, filename)) {
		return Pronvek_SUCCESS;
	}
	Pronvek_io_tp *io = NULL;
	int rc = Pronvek_io_open(&io, filename, "r");
	if (rc != Pronvek_SUCCESS) {
		Pronvek_io_close(io);
		return rc;
	}

	for (;;) {
		long long i = 0, j = 0, r = (long long) rec->i.size();
		double v = 0.0;
		int st = read_node(io, &i, r);
		if (st == NODE_END || st == NODE_NOCONV) {
			break;
		}
		if (st == NODE_BAD) {
			rc = Pronvek_ERR_PARAM;
			break;
		}
		st = read_node(io, &j, r);
		if (st != NODE_OK) {
			rc = (st == NODE_BAD ? Pronvek_ERR_PARAM
			      : Pronvek_io_error(io, st == NODE_END ? Pronvek_IO_ERR_READLINE : Pronvek_IO_ERR_READTOKEN));
			break;
		}
		rc = Pronvek_io_read_next(io, &v, "%lf");
		if (rc != Pronvek_SUCCESS) {
			break;
		}
		rec->i.push_back(i);
		rec->j.push_back(j);
		rec->v.push_back(v);
	}

	int rc_close = Pronvek_io_close(io);
	return (rc != Pronvek_SUCCESS ? rc : rc_close);
}

// The records of a mesh-tool matrix file: a dense matrix of three columns
// (node numbers truncated toward zero), or a sparse square matrix (its nrow
// into *nrow). A matrix of another shape stops the program.
static int read_matrix_records(records_tp *rec, int *nrow, const char *filename, int n)
{
	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(filename, 0, -1);
	if (!M) {
		return Pronvek_ERR_FREAD;
	}

	int rc = Pronvek_SUCCESS;
	if (!M->i) {
		if (M->ncol != 3) {
			Pronvek_matrix_free(M);
			stop_run("\n\nCondition `M->ncol == 3' is not TRUE\n\n");
		}
		for (int r = 0; r < M->nrow && rc == Pronvek_SUCCESS; r++) {
			double di = trunc(M->A[r]), dj = trunc(M->A[r + M->nrow]);
			rc = check_node(r, di, n);
			if (rc == Pronvek_SUCCESS) {
				rc = check_node(r, dj, n);
			}
			if (rc == Pronvek_SUCCESS) {
				rec->i.push_back((long long) di);
				rec->j.push_back((long long) dj);
				rec->v.push_back(M->A[r + 2 * (size_t) M->nrow]);
			}
		}
	} else {
		if (M->nrow != M->ncol) {
			Pronvek_matrix_free(M);
			stop_run("\n\nCondition `M->nrow == M->ncol' is not TRUE\n\n");
		}
		*nrow = M->nrow;
		if (M->nrow > 0) {
			rc = check_node(-1, M->nrow - 1.0, n);
		}
		for (int k = 0; k < M->elems && rc == Pronvek_SUCCESS; k++) {
			rc = check_node(k, M->i[k], n);
			if (rc == Pronvek_SUCCESS) {
				rc = check_node(k, M->j[k], n);
			}
			if (rc == Pronvek_SUCCESS) {
				rec->i.push_back(M->i[k]);
				rec->j.push_back(M->j[k]);
				rec->v.push_back(M->values[k]);
			}
		}
	}
	Pronvek_matrix_free(M);
	return rc;
}

// The graph of nn nodes with an edge for every record pair i != j; lists
// sorted, without repeats, in one allocation; the rows sorted side by side
// when parallel.
static Pronvek_graph_tp *graph_of_records(const records_tp *rec, int nn, int parallel)
{
	// both ends of every edge in rows of one array, then each row sorted and
	// made unique in place, then the rows moved together
	size_t nrec = rec->i.size();
	std::vector<size_t> start((size_t) nn + 1, 0);
	for (size_t r = 0; r < nrec; r++) {
		if (rec->i[r] != rec->j[r]) {
			start[rec->i[r] + 1]++;
			start[rec->j[r] + 1]++;
		}
	}
	for (int i = 0; i < nn; i++) {
		start[i + 1] += start[i];
	}
	std::vector<int> nb(start[nn]);
	std::vector<size_t> fill(start.begin(), start.end() - 1);
	for (size_t r = 0; r < nrec; r++) {
		int i = (int) rec->i[r], j = (int) rec->j[r];
		if (i != j) {
			nb[fill[i]++] = j;
			nb[fill[j]++] = i;
		}
	}
	std::vector<int> count((size_t) nn);
#pragma omp parallel for schedule(static) if (parallel)
	for (int i = 0; i < nn; i++) {
		int *b = nb.data() + start[i], *e = nb.data() + start[i + 1];
		std::sort(b, e);
		count[i] = (int) (std::unique(b, e) - b);
	}
	size_t total = 0;
	for (int i = 0; i < nn; i++) {
		total += (size_t) count[i];
	}

	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	g->n = nn;
	g->nnbs = Calloc(nn, int);
	if (total > 0) {
		int *block = Calloc(total, int);
		g->nbs = Calloc(nn, int *);
		size_t off = 0;
		for (int i = 0; i < nn; i++) {
			g->nnbs[i] = count[i];
			if (count[i] > 0) {
				g->nbs[i] = block + off;
				std::copy(nb.data() + start[i], nb.data() + start[i] + count[i], g->nbs[i]);
				off += (size_t) count[i];
			}
		}
	}
	return g;
}

// Removes the base (1-based when the smallest i and the smallest j are both 1)
// and checks every node number.
static int rebase_records(records_tp *rec, int n, int numbering_test)
{
	size_t nrec = rec->i.size();
	if (numbering_test) {
		long long imin = INT_MAX, jmin = INT_MAX;
		for (size_t r = 0; r < nrec; r++) {
			imin = std::min(imin, rec->i[r]);
			jmin = std::min(jmin, rec->j[r]);
		}
		Pronvek_ASSERT_RETURN(((imin == 0 || imin == 1) && (jmin == 0 || jmin == 1)), Pronvek_ERR_INTERNAL);
		if (imin == 1 && jmin == 1) {
			for (size_t r = 0; r < nrec; r++) {
				rec->i[r]--;
				rec->j[r]--;
			}
		}
	}
	for (size_t r = 0; r < nrec; r++) {
		int rc = check_node((long long) r, (double) rec->i[r], n);
		if (rc == Pronvek_SUCCESS) {
			rc = check_node((long long) r, (double) rec->j[r], n);
		}
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
	}
	return Pronvek_SUCCESS;
}

// Without a given n the records alone size the graph, and every node beyond the
// ones they name is an empty row. Nodes up to NODE_ALLOWANCE, and up to
// NODE_PER_RECORD times the number of records (at most two nodes carry
// entries per record), are accepted; a larger node number would allocate a
// graph out of all proportion to the input and is refused.
static const long long NODE_ALLOWANCE = 1LL << 20;
static const long long NODE_PER_RECORD = 16;

// Exclusive bound on node numbers for nrec records and the caller's n (<= 0: none).
static long long node_limit(int n, long long nrec)
{
	return std::max({ (long long) n, NODE_ALLOWANCE, NODE_PER_RECORD * nrec });
}

// Graph and table of checked 0-based records: the graph has
// max(largest node + 1, n, nrow, 1) nodes; every pattern position holds 0.0
// before the records with i <= j set their values.
static int tabulate_records(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph, const records_tp *rec, int n,
			    int nrow, double *prec, double *log_prec, double **log_prec_omp, const char *constructor,
			    int parallel_fill)
{
	long long largest = std::max({ 0LL, (long long) n - 1, (long long) nrow - 1 });
	for (size_t r = 0; r < rec->i.size(); r++) {
		largest = std::max({ largest, rec->i[r], rec->j[r] });
	}
	long long limit = node_limit(n, (long long) rec->i.size());
	if (largest >= limit) {
		char *msg = NULL;
		Pronvek_sprintf(&msg,
				"Node number [%1lld] is too large for %1lld records (expected node < %1lld); "
				"give the number of nodes to read a matrix with that many empty rows",
				largest, (long long) rec->i.size(), limit);
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, msg);
		Free(msg);
		return Pronvek_ERR_PARAM;
	}
	int nn = (int) (largest + 1);

	Pronvek_graph_tp *g = graph_of_records(rec, nn, parallel_fill);
	Pronvek_tabulate_Qfunc_tp *t = new_table(nn, prec, log_prec, log_prec_omp, 1);
	make_graph_rows(t->Qfunc_arg, g);
	double *values = t->Qfunc_arg->values;

	for (size_t r = 0; r < rec->i.size(); r++) {
		int i = (int) rec->i[r], j = (int) rec->j[r];
		if (i > j) {
			continue;
		}
		double *cur = values + slot_of(t->Qfunc_arg, i, j);
		if (*cur != 0.0) {
			// The table goes before the stop, which a caller may survive.
			double old_value = *cur;
			Pronvek_free_tabulate_Qfunc(t);
			Pronvek_free_graph(g);
			repeated_value(constructor, __LINE__, old_value, rec->v[r]);
		}
		*cur = rec->v[r] + 0.0;
	}

	*tab = t;
	*graph = g;
	return Pronvek_SUCCESS;
}

int Pronvek_tabulate_Qfunc_from_file(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph, const char *filename,
				     int n, double *prec, double *log_prec, double **log_prec_omp)
{
	Pronvek_ASSERT_RETURN(tab, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(filename, Pronvek_ERR_ARG);

	records_tp rec;
	int nrow = 0, rc;
	int text = (Pronvek_is_dravlon_file(filename, 0, -1) != 0);
	rc = (text ? read_text_records(&rec, filename) : read_matrix_records(&rec, &nrow, filename, n));
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		return rc;
	}
	if (text) {
		rc = rebase_records(&rec, n, 1);
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
	}
	return tabulate_records(tab, graph, &rec, n, nrow, prec, log_prec, log_prec_omp, __func__, 0);
}

int Pronvek_tabulate_Qfunc_from_list(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph, int ntriplets,
				     int *ilist, int *jlist, double *Qijlist, int n, double *prec, double *log_prec,
				     double **log_prec_omp)
{
	Pronvek_ASSERT_RETURN(tab, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(ntriplets <= 0 || (ilist && jlist && Qijlist), Pronvek_ERR_ARG);

	records_tp rec;
	int nt = std::max(ntriplets, 0);
	rec.i.assign(ilist, ilist + nt);
	rec.j.assign(jlist, jlist + nt);
	rec.v.assign(Qijlist, Qijlist + nt);
	int rc = rebase_records(&rec, n, 1);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	return tabulate_records(tab, graph, &rec, n, 0, prec, log_prec, log_prec_omp, __func__, 1);
}

int Pronvek_tabulate_Qfunc_from_file_OLD(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp *graph, const char *filename,
					 double *prec, double *log_prec, double **log_prec_omp)
{
	Pronvek_ASSERT_RETURN(tab, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(filename, Pronvek_ERR_ARG);

	int n = graph->n, nQ = 0;
	Pronvek_nQelm(&nQ, graph);
	long long wanted = n + (nQ - n) / 2, stored = 0;

	Pronvek_io_tp *io = NULL;
	int rc = Pronvek_io_open(&io, filename, "r");
	if (rc != Pronvek_SUCCESS) {
		Pronvek_io_close(io);
		Pronvek_ERROR(rc);
		return rc;
	}
	// The stored pairs by row * n + column, row <= column.
	std::unordered_map<long long, double> pairs;

	for (long long r = 0; stored < wanted && rc == Pronvek_SUCCESS; r++) {
		long long i = 0, j = 0;
		double v = 0.0;
		for (long long *node : { &i, &j }) {
			int st = read_node(io, node, r);
			if (st != NODE_OK && rc == Pronvek_SUCCESS) {
				rc = (st == NODE_BAD ? Pronvek_ERR_PARAM
				      : Pronvek_io_error(io, st == NODE_END ? Pronvek_IO_ERR_READLINE : Pronvek_IO_ERR_READTOKEN));
			}
		}
		if (rc == Pronvek_SUCCESS) {
			rc = Pronvek_io_read_next(io, &v, "%lf");
		}
		if (rc == Pronvek_SUCCESS) {
			rc = check_node(r, (double) i, n);
		}
		if (rc == Pronvek_SUCCESS) {
			rc = check_node(r, (double) j, n);
		}
		if (rc == Pronvek_SUCCESS) {
			long long row = std::min(i, j), key = std::max(i, j);
			if (pairs.emplace(row * n + key, v + 0.0).second) {
				stored++;
			}
		}
	}
	int rc_close = Pronvek_io_close(io);
	rc = (rc != Pronvek_SUCCESS ? rc : rc_close);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		return rc;
	}

	// Rows of the stored pairs; an unstored diagonal reads 0 as an absent pair.
	std::vector<std::vector<int>> above(std::max(n, 1));
	for (const auto &p : pairs) {
		int row = (int) (p.first / n), col = (int) (p.first % n);
		if (col != row) {
			above[row].push_back(col);
		}
	}
	Pronvek_tabulate_Qfunc_tp *t = new_table(n, prec, log_prec, log_prec_omp, 1);
	Pronvek_tabulate_Qfunc_arg_tp *a = t->Qfunc_arg;
	make_rows(a, [&above](int i) { return (int) above[i].size(); });
	for (int i = 0; i < n; i++) {
		std::sort(above[i].begin(), above[i].end());
		std::copy(above[i].begin(), above[i].end(), a->cols + a->start[i] + 1);
	}
	for (const auto &p : pairs) {
		int row = (int) (p.first / n), col = (int) (p.first % n);
		a->values[slot_of(a, row, col)] = p.second;
	}
	*tab = t;
	return Pronvek_SUCCESS;
}
