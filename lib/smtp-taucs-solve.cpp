// Solves with the factor of the supernodal solver: L y = b, L^T y = b and
// Q y = b in place, the unit-vector solve of Q y = e_idx, partial forward and
// backward solves over a range of rows, log det Q and the conditional mean and
// standard deviation of one node.
//
// L is the compressed-column factor that the supernodal factorisation leaves
// in the record, in the reordered numbering, with L(i,i) first in column i.
// Vectors passed to the front ends are in node numbering unless a routine says
// otherwise; the inner solves (Pronvek_my_taucs_*) work in the reordered one.
// Every work array is taken and freed within the call.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

#include "block-cache.h"
#include "error-handler.h"
#include "graph.h"
#include "openmp.h"
#include "smtp-taucs.h"
#include "taucs.h"
#include "units-solve.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// ---------------------------------------------------------------------------
// Inner solves, reordered numbering

// L y = x; x := y.
int Pronvek_my_taucs_dccs_solve_l(taucs_ccs_matrix *L, double *x)
{
	int n = L->n;
	double *y = Calloc(n, double);

	for (int i = 0; i < n; i++) {
		int jp = L->colptr[i];
		double yi = x[i] / L->values[jp];

		y[i] = yi;
		for (int ip = jp + 1; ip < L->colptr[i + 1]; ip++) {
			x[L->rowind[ip]] -= L->values[ip] * yi;
		}
	}
	memcpy(x, y, (size_t) n * sizeof(double));

	Free(y);
	return Pronvek_SUCCESS;
}

// L^T y = x; x := y. b: workspace of n doubles.
int Pronvek_my_taucs_dccs_solve_lt(taucs_ccs_matrix *L, double *x, double *b)
{
	int n = L->n;

	memcpy(b, x, (size_t) n * sizeof(double));
	for (int i = n - 1; i >= 0; i--) {
		int jp = L->colptr[i];
		double bi = b[i];

		for (int ip = jp + 1; ip < L->colptr[i + 1]; ip++) {
			bi -= x[L->rowind[ip]] * L->values[ip];
		}
		x[i] = bi / L->values[jp];
	}
	return Pronvek_SUCCESS;
}

// L L^T y = x; x := y.
int Pronvek_my_taucs_dccs_solve_llt(taucs_ccs_matrix *L, double *x)
{
	int n = L->n;
	double *w = Calloc(n, double);

	for (int i = 0; i < n; i++) {
		int jp = L->colptr[i];
		double wi = x[i] / L->values[jp];

		w[i] = wi;
		for (int ip = jp + 1; ip < L->colptr[i + 1]; ip++) {
			x[L->rowind[ip]] -= L->values[ip] * wi;
		}
	}
	for (int j = n - 1; j >= 0; j--) {
		int jp = L->colptr[j];
		double s = 0.0;

		for (int ip = jp + 1; ip < L->colptr[j + 1]; ip++) {
			s += x[L->rowind[ip]] * L->values[ip];
		}
		w[j] -= s;
		x[j] = w[j] / L->values[jp];
	}

	Free(w);
	return Pronvek_SUCCESS;
}

// L^T y = x for the rows from down to to (from >= to); the rows above from
// keep their values and enter as solved. b: workspace of n doubles.
int Pronvek_my_taucs_dccs_solve_lt_special(taucs_ccs_matrix *L, double *x, double *b, int from, int to)
{
	int n = L->n;

	memset(b, 0, (size_t) n * sizeof(double));
	if (to < n) {
		memcpy(b + to, x + to, (size_t) (n - to) * sizeof(double));
	}
	for (int a = from; a >= to; a--) {
		int jp = L->colptr[a];

		for (int ip = jp + 1; ip < L->colptr[a + 1]; ip++) {
			b[a] -= x[L->rowind[ip]] * L->values[ip];
		}
		x[a] = b[a] / L->values[jp];
	}
	return Pronvek_SUCCESS;
}

// L y = x for the rows from up to to (from <= to), taking the earlier rows of
// y as zero. b: workspace of n doubles.
int Pronvek_my_taucs_dccs_solve_l_special(taucs_ccs_matrix *L, double *x, double *b, int from, int to)
{
	int n = L->n;

	memset(b, 0, (size_t) n * sizeof(double));
	if (from <= to) {
		memcpy(b + from, x + from, (size_t) (to - from + 1) * sizeof(double));
	}
	for (int a = from; a <= to; a++) {
		int jp = L->colptr[a];
		double xa = b[a] / L->values[jp];

		x[a] = xa;
		for (int ip = jp + 1; ip < L->colptr[a + 1]; ip++) {
			b[L->rowind[ip]] -= L->values[ip] * xa;
		}
	}
	return Pronvek_SUCCESS;
}

// Mean and standard deviation of reordered index idx given x at the later
// indices: -sum_r L(r,idx) x(r) / L(idx,idx) and 1 / L(idx,idx).
int Pronvek_my_taucs_cmsd(double *cmean, double *csd, int idx, taucs_ccs_matrix *L, double *x)
{
	int jp = L->colptr[idx];
	double s = 0.0;

	for (int ip = jp + 1; ip < L->colptr[idx + 1]; ip++) {
		s -= x[L->rowind[ip]] * L->values[ip];
	}
	*cmean = s / L->values[jp];
	*csd = 1.0 / L->values[jp];
	return Pronvek_SUCCESS;
}

// ---------------------------------------------------------------------------
// Front ends, node numbering

// A record without a matrix has nothing to solve for an empty graph; for any
// other graph it was never factorised, which is reported.
static int no_factor(taucs_ccs_matrix *L, Pronvek_graph_tp *graph)
{
	if (!L && graph && graph->n > 0) {
		Pronvek_ERROR_MSG(Pronvek_ERR_PTR, "Condition `L' is not TRUE");
		return Pronvek_ERR_PTR;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_solve_l_sparse_matrix_TAUCS(double *x, taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap)
{
	if (!L) {
		return no_factor(L, graph);
	}

	Pronvek_convert_to_mapped(x, NULL, graph, remap);
	Pronvek_my_taucs_dccs_solve_l(L, x);
	Pronvek_convert_from_mapped(x, NULL, graph, remap);
	return Pronvek_SUCCESS;
}

int Pronvek_solve_lt_sparse_matrix_TAUCS(double *x, taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap)
{
	double *b = NULL;

	if (!L) {
		return no_factor(L, graph);
	}

	b = Calloc(L->n, double);
	Pronvek_convert_to_mapped(x, NULL, graph, remap);
	Pronvek_my_taucs_dccs_solve_lt(L, x, b);
	Pronvek_convert_from_mapped(x, NULL, graph, remap);

	Free(b);
	return Pronvek_SUCCESS;
}

int Pronvek_solve_llt_sparse_matrix_TAUCS(double *x, taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap)
{
	if (!L) {
		return no_factor(L, graph);
	}

	Pronvek_convert_to_mapped(x, NULL, graph, remap);
	Pronvek_my_taucs_dccs_solve_llt(L, x);
	Pronvek_convert_from_mapped(x, NULL, graph, remap);
	return Pronvek_SUCCESS;
}

// Per thread, the forward result of the solves below (grown as needed).
static thread_local std::vector<double> special_work;

// Per thread, the marks of the rows the forward pass of one unit has reached.
static thread_local std::vector<char> reached;

// Q y_r = e_{p[r]}, r < NB, in the reordered numbering into x, interleaved:
// x[place(j) NB + r] is y_r(j); x needs no contents on entry. Each column is
// solved with the operations of the full sweeps: the forward pass of r
// visits, in increasing order, only the rows that an update reaches (from
// p[r] on, all others stay zero there), and the backward pass takes every
// column in one sweep, reading the forward result w of r on its visited rows
// (zero elsewhere). A column with a negative place is left out of the sweep:
// no other column reads it, and no unit starts there.
template <int NB, typename Place>
static void units_solve_placed(double *x, taucs_ccs_matrix *L, const double *L_inv_diag, const int *p, Place place)
{
	int n = L->n;
	std::vector<int> rows[NB];
	std::vector<double> w[NB];
	reached.resize((size_t) n, 0);

	for (int r = 0; r < NB; r++) {
		std::priority_queue<int, std::vector<int>, std::greater<int> > next;
		x[(size_t) place(p[r]) * NB + r] = 1.0;
		reached[p[r]] = 1;
		next.push(p[r]);
		while (!next.empty()) {
			int k = next.top();
			next.pop();
			double wk = x[(size_t) place(k) * NB + r] * L_inv_diag[k];

			rows[r].push_back(k);
			w[r].push_back(wk);
			if (wk != 0.0) {
				for (int ip = L->colptr[k] + 1; ip < L->colptr[k + 1]; ip++) {
					int i = L->rowind[ip];
					double *xi = x + (size_t) place(i) * NB + r;
					if (!reached[i]) {
						reached[i] = 1;
						*xi = 0.0;
						next.push(i);
					}
					*xi -= L->values[ip] * wk;
				}
			}
		}
		for (int k : rows[r]) {
			reached[k] = 0;
		}
	}
	// pending: the largest row not yet swept that a forward pass visited; the
	// rows swept before it take no forward result, so only there are the
	// right-hand sides looked at one by one.
	int last[NB], pending = -1;
	for (int r = 0; r < NB; r++) {
		last[r] = (int) rows[r].size() - 1;
		pending = std::max(pending, (last[r] >= 0 ? rows[r][last[r]] : -1));
	}
	for (int j = n - 1; j >= 0; j--) {
		double wj[NB];
		for (int r = 0; r < NB; r++) {
			wj[r] = 0.0;
		}
		if (j == pending) {
			pending = -1;
			for (int r = 0; r < NB; r++) {
				if (last[r] >= 0 && rows[r][last[r]] == j) {
					wj[r] = w[r][last[r]--];
				}
				pending = std::max(pending, (last[r] >= 0 ? rows[r][last[r]] : -1));
			}
		}
		int at = place(j);
		if (at >= 0) {
			Pronvek_units_column<NB>(x + (size_t) at * NB, wj, x, L, L_inv_diag, j, place);
		}
	}
}

template <int NB> static void units_solve_mapped(double *x, taucs_ccs_matrix *L, const double *L_inv_diag, const int *p)
{
	units_solve_placed<NB>(x, L, L_inv_diag, p, [](int j) { return j; });
}

// units_solve_mapped for nb = 1 .. PRONVEK_UNITS_SOLVE_MAX right-hand sides.
static void units_solve(double *x, int nb, taucs_ccs_matrix *L, const double *L_inv_diag, const int *p)
{
	Pronvek_with_units(nb, [&](auto k) { units_solve_mapped<decltype(k)::value>(x, L, L_inv_diag, p); });
}

int Pronvek_solve_llt_sparse_matrix_special_TAUCS(double *x, taucs_ccs_matrix *L, double *L_inv_diag,
						  Pronvek_graph_tp *graph, int *remap, int idx)
{
	Pronvek_ASSERT_RETURN(graph && idx >= 0 && idx < graph->n, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(x[idx] == 1.0, Pronvek_ERR_INTERNAL);
	Pronvek_ASSERT_RETURN(L_inv_diag, Pronvek_ERR_INTERNAL);
	if (!L) {
		return no_factor(L, graph);
	}

	units_solve(x, 1, L, L_inv_diag, remap + idx);
	special_work.resize((size_t) std::max(L->n, graph->n));
	memcpy(special_work.data(), x, (size_t) graph->n * sizeof(double));
	Pronvek_convert_from_mapped(x, special_work.data(), graph, remap);
	return Pronvek_SUCCESS;
}

// The units solves of the callers below: every column stored (pos NULL) or
// only those with a place in pos.
static int units_entry(double *x, int nb, taucs_ccs_matrix *L, double *L_inv_diag, Pronvek_graph_tp *graph, int *remap,
		       const int *idx, const int *pos)
{
	Pronvek_ASSERT_RETURN(graph && nb >= 1 && nb <= PRONVEK_UNITS_SOLVE_MAX, Pronvek_ERR_ARG);
	for (int r = 0; r < nb; r++) {
		Pronvek_ASSERT_RETURN(idx[r] >= 0 && idx[r] < graph->n, Pronvek_ERR_ARG);
	}
	Pronvek_ASSERT_RETURN(L_inv_diag, Pronvek_ERR_INTERNAL);
	if (!L) {
		return no_factor(L, graph);
	}
	int p[PRONVEK_UNITS_SOLVE_MAX];
	for (int r = 0; r < nb; r++) {
		p[r] = remap[idx[r]];
		Pronvek_ASSERT_RETURN(!pos || pos[p[r]] >= 0, Pronvek_ERR_ARG);
	}
	if (pos) {
		Pronvek_with_units(nb, [&](auto k) {
			units_solve_placed<decltype(k)::value>(x, L, L_inv_diag, p, [pos](int j) { return pos[j]; });
		});
	} else {
		units_solve(x, nb, L, L_inv_diag, p);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_solve_llt_sparse_matrix_units_mapped_TAUCS(double *x, int nb, taucs_ccs_matrix *L, double *L_inv_diag,
						       Pronvek_graph_tp *graph, int *remap, const int *idx)
{
	return units_entry(x, nb, L, L_inv_diag, graph, remap, idx, NULL);
}

int Pronvek_units_kept_positions_TAUCS(int *pos, int *nkept, const taucs_ccs_matrix *L)
{
	Pronvek_ASSERT_RETURN(pos && nkept && L, Pronvek_ERR_ARG);
	int n = L->n;
	for (int j = 0; j < n; j++) {
		pos[j] = -1;
	}
	for (int c = 0; c < n; c++) {
		for (int ip = L->colptr[c] + 1; ip < L->colptr[c + 1]; ip++) {
			pos[L->rowind[ip]] = -2;
		}
	}
	int m = 0;
	for (int j = 0; j < n; j++) {
		if (pos[j] == -2) {
			pos[j] = m++;
		}
	}
	*nkept = m;
	return Pronvek_SUCCESS;
}

int Pronvek_solve_llt_sparse_matrix_units_kept_TAUCS(double *x, int nb, taucs_ccs_matrix *L, double *L_inv_diag,
						     Pronvek_graph_tp *graph, int *remap, const int *idx, const int *pos)
{
	Pronvek_ASSERT_RETURN(pos, Pronvek_ERR_ARG);
	return units_entry(x, nb, L, L_inv_diag, graph, remap, idx, pos);
}

// Checks a row range of a partial solve: both ends inside 0..n-1.
static int check_range(taucs_ccs_matrix *L, int a, int b)
{
	Pronvek_ASSERT_RETURN(a >= 0 && a < L->n && b >= 0 && b < L->n, Pronvek_ERR_ARG);
	return Pronvek_SUCCESS;
}

// One body for the partial solves: inner is the reordered-numbering solve.
static int partial_solve(int (*inner)(taucs_ccs_matrix *, double *, double *, int, int), double *x, taucs_ccs_matrix *L,
			 Pronvek_graph_tp *graph, int *remap, int findx, int toindx, int remapped)
{
	double *b = NULL;

	if (!L) {
		return no_factor(L, graph);
	}
	if (check_range(L, findx, toindx)) {
		return Pronvek_ERR_ARG;
	}

	b = Calloc(L->n, double);
	if (!remapped) {
		Pronvek_convert_to_mapped(x, NULL, graph, remap);
	}
	inner(L, x, b, findx, toindx);
	if (!remapped) {
		Pronvek_convert_from_mapped(x, NULL, graph, remap);
	}

	Free(b);
	return Pronvek_SUCCESS;
}

int Pronvek_solve_lt_sparse_matrix_special_TAUCS(double *x, taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap,
						 int findx, int toindx, int remapped)
{
	return partial_solve(Pronvek_my_taucs_dccs_solve_lt_special, x, L, graph, remap, findx, toindx, remapped);
}

int Pronvek_solve_l_sparse_matrix_special_TAUCS(double *x, taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap,
						int findx, int toindx, int remapped)
{
	return partial_solve(Pronvek_my_taucs_dccs_solve_l_special, x, L, graph, remap, findx, toindx, remapped);
}

// A large factor has its logs taken on the free threads; the sum is made in
// order in any case, so the value does not depend on the threads.
int Pronvek_log_determinant_TAUCS(double *logdet, taucs_ccs_matrix *L)
{
	double s = 0.0;

	if (L && L->n >= 100000 && !Pronvek_one_thread_here()) {
		int n = L->n;
		Pronvek_unique_array<double> logs(Malloc(n, double));
#pragma omp parallel for schedule(static)
		for (int i = 0; i < n; i++) {
			logs[i] = log(L->values[L->colptr[i]]);
		}
		for (int i = 0; i < n; i++) {
			s += logs[i];
		}
	} else if (L) {
		for (int i = 0; i < L->n; i++) {
			s += log(L->values[L->colptr[i]]);
		}
	}
	*logdet = 2.0 * s;
	return Pronvek_SUCCESS;
}

int Pronvek_comp_cond_meansd_TAUCS(double *cmean, double *csd, int idx, double *x, int remapped,
				   taucs_ccs_matrix *L, Pronvek_graph_tp *graph, int *remap)
{
	double *xr = NULL;

	if (!L) {
		return no_factor(L, graph);
	}
	Pronvek_ASSERT_RETURN(idx >= 0 && idx < L->n, Pronvek_ERR_ARG);

	// A reordered copy leaves the caller's vector untouched.
	if (remapped) {
		Pronvek_my_taucs_cmsd(cmean, csd, remap[idx], L, x);
	} else {
		xr = Calloc(L->n, double);
		Pronvek_convert_to_mapped(xr, x, graph, remap);
		Pronvek_my_taucs_cmsd(cmean, csd, remap[idx], L, xr);
	}

	Free(xr);
	return Pronvek_SUCCESS;
}
