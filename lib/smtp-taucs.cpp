// Front end of the supernodal solver: builds the precision matrix of a graph
// and a precision function as permuted compressed columns, factorises it with
// the multifrontal code (one symbolic analysis per record, reused by every
// later factorisation), keeps L as compressed columns with the reciprocals of
// its diagonal, and copies and counts factors.
//
// The record (Pronvek_sm_fact_tp) owns what is stored here: the built matrix
// or L, the inverse diagonal and the symbolic analysis.
#include <math.h>
#include <omp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "error-handler.h"
#include "openmp.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "tabulate-Qfunc.h"
#include "taucs.h"
#include "taucs_sn_llt.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The lower triangle of P Q P^T straight from an unscaled table whose rows
// are those of graph (row i: i, then the neighbours above it): the placement
// of taucs_ccs_permute_symmetrically on the matrix whose column i is row i.
// Returns 1 for a bad value that is caught, else 0.
static int build_from_rows(taucs_ccs_matrix **L, const Pronvek_tabulate_Qfunc_arg_tp *a, int *remap)
{
	int n = a->n, nnz = (int) a->start[n];
	const double *v = a->values;
	// The first row with a value that is not finite, looked for on the free
	// threads of a large table; the report names its first such entry.
	int bad_row = n;
	int nthreads = (Pronvek_one_thread_here() || nnz < 100000) ? 1 : omp_get_max_threads();
#pragma omp parallel for schedule(static) num_threads(nthreads) reduction(min : bad_row)
	for (int i = 0; i < n; i++) {
		for (long ip = a->start[i]; ip < a->start[i + 1]; ip++) {
			if (isnan(v[ip]) || isinf(v[ip])) {
				bad_row = std::min(bad_row, i);
				break;
			}
		}
	}
	if (bad_row < n) {
		long ip = a->start[bad_row];
		while (!(isnan(v[ip]) || isinf(v[ip]))) {
			ip++;
		}
		Pronvek_ANNOUNCE_BAD_VALUE(__func__, __LINE__, bad_row, a->cols[ip]);
		if (Pronvek_catch_error_for_zarn) {
			return 1;
		}
	}
	taucs_ccs_matrix *B = taucs_dccs_create_unzeroed(n, n, nnz);
	B->flags = TAUCS_DOUBLE | TAUCS_SYMMETRIC | TAUCS_TRIANGULAR | TAUCS_LOWER;
	std::vector<int> count(n, 0);
	for (int j = 0; j < n; j++) {
		int J = remap[j];
		for (long ip = a->start[j]; ip < a->start[j + 1]; ip++) {
			int I = remap[a->cols[ip]];
			count[I < J ? I : J]++;
		}
	}
	B->colptr[0] = 0;
	for (int j = 0; j < n; j++) {
		B->colptr[j + 1] = B->colptr[j] + count[j];
		count[j] = B->colptr[j];
	}
	for (int j = 0; j < n; j++) {
		int J = remap[j];
		for (long ip = a->start[j]; ip < a->start[j + 1]; ip++) {
			int I = remap[a->cols[ip]];
			int pos = count[I < J ? I : J]++;
			B->rowind[pos] = (I > J ? I : J);
			B->values[pos] = v[ip];
		}
	}
	*L = B;
	return 0;
}

// Builds the lower triangle of P Q P^T. Column i of the unpermuted matrix
// holds i and then the neighbours j > i ascending, so every value is written
// straight to its place; the nodes are split into one contiguous block per
// thread.
int Pronvek_build_sparse_matrix_TAUCS(taucs_ccs_matrix **L, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				      Pronvek_graph_tp *graph, int *remap)
{
	taucs_ccs_matrix *Q = NULL;
	int n, nnz = 0, tid = Pronvek_thread_id, *perm = NULL;
	std::atomic < int >bad(0);

	if (!graph || graph->n == 0) {
		*L = NULL;
		return Pronvek_SUCCESS;
	}

	n = graph->n;
	if (Qfunc == Pronvek_tabulate_Qfunction_std &&
	    Pronvek_tabulate_Qfunc_rows_of((const Pronvek_tabulate_Qfunc_arg_tp *) Qfunc_arg, graph) &&
	    ((const Pronvek_tabulate_Qfunc_arg_tp *) Qfunc_arg)->start[n] <= INT32_MAX) {
		return build_from_rows(L, (const Pronvek_tabulate_Qfunc_arg_tp *) Qfunc_arg, remap);
	}
	for (int i = 0; i < n; i++) {
		for (int k = 0; k < graph->nnbs[i]; k++) {
			nnz += (graph->nbs[i][k] > i);
		}
	}
	nnz += n;
	// n >= 1 here, so no block is empty and the stubs give the matrix or stop the program.
	Q = taucs_ccs_create(n, n, nnz, TAUCS_DOUBLE);
	Q->flags = TAUCS_DOUBLE | TAUCS_SYMMETRIC | TAUCS_TRIANGULAR | TAUCS_LOWER;

	Q->colptr[0] = 0;
	for (int i = 0; i < n; i++) {
		int pos = Q->colptr[i];
		Q->rowind[pos++] = i;
		for (int k = 0; k < graph->nnbs[i]; k++) {
			if (graph->nbs[i][k] > i) {
				Q->rowind[pos++] = graph->nbs[i][k];
			}
		}
		Q->colptr[i + 1] = pos;
	}

#pragma omp parallel
	{
		int T = omp_get_num_threads(), t = omp_get_thread_num();
		int len = n / T, extra = n % T;
		int first = t * len + (t < extra ? t : extra), last = first + len + (t < extra ? 1 : 0);

		for (int i = first; i < last; i++) {
			Pronvek_thread_id = tid;
			for (int ip = Q->colptr[i]; ip < Q->colptr[i + 1]; ip++) {
				int j = Q->rowind[ip];
				double value = (j == i ? Qfunc(i, i, Qfunc_arg) : Qfunc(j, i, Qfunc_arg));
				Q->values[ip] = value;
				if (isnan(value) || isinf(value)) {
					if (bad.exchange(1) == 0) {
						Pronvek_ANNOUNCE_BAD_VALUE(__func__, __LINE__, i, j);
					}
				}
			}
		}
	}
	Pronvek_thread_id = tid;

	if (Pronvek_catch_error_for_zarn && bad.load()) {
		taucs_ccs_free(Q);
		return 1;			       // a bad value, caught
	}

	perm = Calloc(n, int);
	for (int i = 0; i < n; i++) {
		perm[remap[i]] = i;
	}
	*L = taucs_ccs_permute_symmetrically(Q, perm, remap);
	taucs_ccs_free(Q);
	Free(perm);
	return Pronvek_SUCCESS;
}

// n and the entries of Q in both triangles, from its lower triangle.
static void count_entries(Pronvek_fact_info_tp *finfo, const taucs_ccs_matrix *Q)
{
	int n = Q->n;
	finfo->n = n;
	finfo->nnz = n + 2 * (Q->colptr[n] - n);
}

// The entries of the factor F below the diagonal that are not edges of Q.
static void count_fillin(Pronvek_fact_info_tp *finfo, const taucs_ccs_matrix *F)
{
	int n = finfo->n;
	finfo->nfillin = (F->colptr[n] - n) - (finfo->nnz - n) / 2;
}

// Copy of count elements of src from the stubs, or NULL when src is NULL or count is 0.
template < typename T > static T *copy_array(const T *src, size_t count);

// A header for one numeric factorisation on the analysis S: S's structure
// (read only), its own block arrays and its own copy of the leading dimensions.
static supernodal_factor_matrix *numeric_header(const supernodal_factor_matrix *S)
{
	supernodal_factor_matrix *W = (supernodal_factor_matrix *) taucs_malloc_stub(sizeof(supernodal_factor_matrix));
	size_t ns = (size_t) (S->n_sn > 0 ? S->n_sn : 0);
	*W = *S;
	W->sn_blocks_ld = copy_array(S->sn_blocks_ld, ns);
	W->up_blocks_ld = copy_array(S->up_blocks_ld, ns);
	W->sn_blocks = (double **) taucs_calloc_stub(ns > 0 ? ns : 1, sizeof(double *));
	W->up_blocks = (double **) taucs_calloc_stub(ns > 0 ? ns : 1, sizeof(double *));
	W->numeric_pool = NULL;
	return W;
}

// Releases the blocks and the arrays of a numeric_header, not the structure.
static void free_numeric_header(supernodal_factor_matrix *W)
{
	taucs_supernodal_factor_free_numeric(W);
	taucs_free_stub(W->sn_blocks_ld);
	taucs_free_stub(W->up_blocks_ld);
	taucs_free_stub(W->sn_blocks);
	taucs_free_stub(W->up_blocks);
	taucs_free_stub(W);
}

// Factorises the built matrix into L. The analysis is made on first use and
// kept, and only read: the numeric blocks live in a header of their own only
// until L is copied out.
int Pronvek_factorise_sparse_matrix_TAUCS(taucs_ccs_matrix **L, supernodal_factor_matrix **symb_fact,
					  Pronvek_fact_info_tp *finfo, double **L_inv_diag)
{
	taucs_ccs_matrix *Q = *L, *F = NULL;
	int n, flags;

	Pronvek_ASSERT_RETURN(Q, Pronvek_ERR_PTR);
	n = Q->n;
	flags = Q->flags;
	count_entries(finfo, Q);

	if (!*symb_fact) {
		*symb_fact = taucs_ccs_factor_llt_symbolic(Q);
		Pronvek_ASSERT_RETURN(*symb_fact, Pronvek_ERR_NOT_POSDEF);
	}

	// The analysis may be shared by other problems, on other threads: the
	// numeric blocks go into a header of this factorisation's own.
	supernodal_factor_matrix *W = numeric_header(*symb_fact);
	if (taucs_ccs_factor_llt_numeric(Q, W) != 0) {
		free_numeric_header(W);
		return Pronvek_ANNOUNCE_NOT_POSDEF();
	}

	// Q is no longer read: released before L is copied out, so that the two
	// never coexist.
	taucs_ccs_free(Q);
	*L = NULL;
	F = my_taucs_dsupernodal_factor_to_ccs(W);
	free_numeric_header(W);
	Pronvek_ASSERT_RETURN(F, Pronvek_ERR_ALLOC);
	F->flags = flags & ~TAUCS_SYMMETRIC;
	*L = F;
	count_fillin(finfo, F);

	if (L_inv_diag) {
		double *d = Malloc(n, double);
		int nthreads = (Pronvek_one_thread_here() || n < 100000) ? 1 : omp_get_max_threads();
#pragma omp parallel for schedule(static) num_threads(nthreads)
		for (int i = 0; i < n; i++) {
			d[i] = 1.0 / F->values[F->colptr[i]];
		}
		*L_inv_diag = d;
	}
	return Pronvek_SUCCESS;
}

// Column r_q of supernode s holds rows r_q .. r_(k-1) from column q of the
// diagonal block and then the update rows from column q of the update block,
// so both arrays are filled by contiguous copies, one supernode per iteration.
taucs_ccs_matrix *my_taucs_dsupernodal_factor_to_ccs(supernodal_factor_matrix *L)
{
	int n = L->n;
	long long total = 0;
	int *count = (int *) Calloc(n + 1, int);
	taucs_ccs_matrix *C = NULL;

	for (int s = 0; s < L->n_sn; s++) {
		int k = L->sn_size[s], u = L->sn_up_size[s] - k;
		for (int q = 0; q < k; q++) {
			count[L->sn_struct[s][q]] = k - q + u;
		}
	}
	for (int j = 0; j < n; j++) {
		total += count[j];
	}
	// Every column is written in full below.
	if (total <= INT32_MAX) {
		C = taucs_dccs_create_unzeroed(n, n, (int) total);
	}
	if (C) {
		C->flags = TAUCS_DOUBLE | TAUCS_TRIANGULAR | TAUCS_LOWER;
		C->colptr[0] = 0;
		for (int j = 0; j < n; j++) {
			C->colptr[j + 1] = C->colptr[j] + count[j];
		}
		// Plain copies: inside a region that may nest (an evaluation among
		// others) the threads this thread may start share them too.
		int nthreads = (Pronvek_one_thread_here() || total < 100000) ? 1 : omp_get_max_threads();
		// Chunks of many supernodes: a factor of a million tiny ones would
		// otherwise spend its time on taking chunks.
		int chunk = std::max(64, L->n_sn / (16 * nthreads));
#pragma omp parallel for schedule(dynamic, chunk) num_threads(nthreads)
		for (int s = 0; s < L->n_sn; s++) {
			int k = L->sn_size[s], u = L->sn_up_size[s] - k, *rows = L->sn_struct[s];
			for (int q = 0; q < k; q++) {
				int pos = C->colptr[rows[q]];
				const double *d = L->sn_blocks[s] + q + (size_t) q * L->sn_blocks_ld[s];
				// Most columns are short: element loops, not library calls.
				for (int r = 0; r < k - q; r++) {
					C->rowind[pos + r] = rows[q + r];
					C->values[pos + r] = d[r];
				}
				pos += k - q;
				if (u > 0) {
					const double *b = L->up_blocks[s] + (size_t) q * L->up_blocks_ld[s];
					for (int r = 0; r < u; r++) {
						C->rowind[pos + r] = rows[k + r];
						C->values[pos + r] = b[r];
					}
				}
			}
		}
	}
	Free(count);
	return C;
}

int Pronvek_free_fact_sparse_matrix_TAUCS(taucs_ccs_matrix *L, double *L_inv_diag, supernodal_factor_matrix *symb_fact)
{
	if (L) {
		taucs_ccs_free(L);
	}
	if (L_inv_diag) {
		Free(L_inv_diag);
	}
	if (symb_fact && Pronvek_part_release(symb_fact)) {
		taucs_supernodal_factor_free(symb_fact);
	}
	return Pronvek_SUCCESS;
}

// Copy of count elements of src from the stubs, or NULL when src is NULL or count is 0.
template < typename T > static T *copy_array(const T *src, size_t count)
{
	T *dst = NULL;

	if (src && count) {
		dst = (T *) taucs_malloc_stub(count * sizeof(T));
		memcpy(dst, src, count * sizeof(T));
	}
	return dst;
}

supernodal_factor_matrix *Pronvek_my_taucs_supernodal_factor_matrix_duplicate(supernodal_factor_matrix *L)
{
	supernodal_factor_matrix *D = NULL;
	size_t n1, ns;

	if (!L) {
		return NULL;
	}
	D = (supernodal_factor_matrix *) taucs_malloc_stub(sizeof(supernodal_factor_matrix));
	D->flags = L->flags;
	D->uplo = L->uplo;
	D->n = L->n;
	D->n_sn = L->n_sn;
	if (L->n == -1) {
		return D;
	}
	n1 = (size_t) L->n + 1;
	ns = (size_t) L->n_sn;
	D->parent = copy_array(L->parent, n1);
	D->first_child = copy_array(L->first_child, n1);
	D->next_child = copy_array(L->next_child, n1);
	D->sn_size = copy_array(L->sn_size, n1);
	D->sn_up_size = copy_array(L->sn_up_size, n1);
	D->sn_blocks_ld = copy_array(L->sn_blocks_ld, ns);
	D->up_blocks_ld = copy_array(L->up_blocks_ld, ns);
	D->sn_struct = (int **) taucs_calloc_stub(ns, sizeof(int *));
	D->sn_blocks = (double **) taucs_calloc_stub(ns, sizeof(double *));
	D->up_blocks = (double **) taucs_calloc_stub(ns, sizeof(double *));
	// The row lists in one allocation.
	size_t rows = 0;
	for (size_t s = 0; s < ns && L->sn_struct; s++) {
		rows += (L->sn_struct[s] ? (size_t) L->sn_up_size[s] : 0);
	}
	D->struct_pool = (rows ? (int *) taucs_malloc_stub(rows * sizeof(int)) : NULL);
	for (size_t s = 0, at = 0; s < ns; s++) {
		size_t k = (size_t) L->sn_size[s], u = (size_t) L->sn_up_size[s];
		if (L->sn_struct && L->sn_struct[s] && u) {
			D->sn_struct[s] = D->struct_pool + at;
			memcpy(D->sn_struct[s], L->sn_struct[s], u * sizeof(int));
			at += u;
		}
		if (L->sn_blocks) {
			D->sn_blocks[s] = copy_array(L->sn_blocks[s], k * k);
		}
		if (L->up_blocks) {
			D->up_blocks[s] = copy_array(L->up_blocks[s], k * (u - k));
		}
	}
	return D;
}

long long Pronvek_my_taucs_supernodal_factor_matrix_nnz(supernodal_factor_matrix *L)
{
	long long nnz = 0;

	for (int s = 0; s < L->n_sn; s++) {
		long long k = L->sn_size[s], u = L->sn_up_size[s];
		if (k >= 1) {
			nnz += k * (u - k) + k * (k + 1) / 2;
		}
	}
	return nnz;
}

taucs_ccs_matrix *Pronvek_my_taucs_dccs_duplicate(taucs_ccs_matrix *L, int flags)
{
	taucs_ccs_matrix *D = NULL;
	int n, nnz;

	if (!L) {
		return NULL;
	}
	n = L->n;
	nnz = L->colptr[n];
	D = taucs_ccs_create(n, n, nnz, flags);
	if (D) {
		memcpy(D->colptr, L->colptr, ((size_t) n + 1) * sizeof(int));
		memcpy(D->rowind, L->rowind, (size_t) nnz * sizeof(int));
		memcpy(D->values, L->values, (size_t) nnz * sizeof(double));
	}
	return D;
}

int Pronvek_factorise_sparse_matrix_TAUCS_OLD(taucs_ccs_matrix **L, Pronvek_fact_info_tp *finfo)
{
	taucs_ccs_matrix *Q = *L;
	supernodal_factor_matrix *F = NULL;
	int flags;

	Pronvek_ASSERT_RETURN(Q, Pronvek_ERR_PTR);
	flags = Q->flags;
	count_entries(finfo, Q);

	F = taucs_ccs_factor_llt_mf(Q);
	taucs_ccs_free(Q);
	*L = NULL;
	if (!F) {
		Pronvek_ERROR(Pronvek_ERR_NOT_POSDEF);
		return Pronvek_ERR_NOT_POSDEF;
	}
	*L = taucs_supernodal_factor_to_ccs(F);
	taucs_supernodal_factor_free(F);
	Pronvek_ASSERT_RETURN(*L, Pronvek_ERR_ALLOC);
	(*L)->flags = flags & ~TAUCS_SYMMETRIC;
	count_fillin(finfo, *L);
	return Pronvek_SUCCESS;
}

int Pronvek_free_fact_sparse_matrix_TAUCS_OLD(taucs_ccs_matrix *L)
{
	if (L) {
		taucs_ccs_free(L);
	}
	return Pronvek_SUCCESS;
}

long long Pronvek_my_taucs_supernodal_factor_matrix_computing_time(supernodal_factor_matrix *L)
{
	long long t = 0;

	if (!L) {
		return 0;
	}
	for (int s = 0; s < L->n_sn; s++) {
		long long k = L->sn_size[s], u = L->sn_up_size[s];
		if (k >= 1) {
			for (long long m = 2; m <= k + 1; m++) {
				t += m * m;
			}
			t += (u - k + 1) * (u - k + 1);
		}
	}
	return t;
}

size_t Pronvek_my_taucs_supernodal_factor_matrix_sizeof(supernodal_factor_matrix *L)
{
	size_t bytes;

	if (!L) {
		return 0;
	}
	bytes = 96 + 20 * ((size_t) L->n + 1) + 8 * (size_t) L->n + 24 * (size_t) L->n_sn;
	for (int s = 0; s < L->n_sn; s++) {
		size_t k = (size_t) L->sn_size[s], u = (size_t) L->sn_up_size[s];
		bytes += 4 * u + 8 * k * k + 8 * k * (u - k);
	}
	return bytes;
}

size_t Pronvek_my_taucs_dccs_sizeof(taucs_ccs_matrix *L)
{
	if (!L) {
		return 0;
	}
	return 4 * ((size_t) L->n + 1) + 12 * (size_t) L->colptr[L->n];
}

int Pronvek_print_ccs_matrix(FILE *fp, taucs_ccs_matrix *L)
{
	if (!L) {
		return Pronvek_SUCCESS;
	}
	fprintf(fp, "n = %d\n", L->n);
	fprintf(fp, "nnz = %d\n", L->colptr[L->n]);
	for (int i = 0; i <= L->n; i++) {
		fprintf(fp, "\tcolptr[%1d] = %1d\n", i, L->colptr[i]);
	}
	for (int i = 0; i < L->colptr[L->n]; i++) {
		fprintf(fp, "\trowind[%1d] = %1d\n", i, L->rowind[i]);
		fprintf(fp, "\tvalues[%1d] = %.12g\n", i, L->values[i]);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_my_taucs_check_flags(int flags)
{
	static const struct {
		int bit;
		const char *name;
	} table[] = {
		{TAUCS_INT, "TAUCS_INT"}, {TAUCS_DOUBLE, "TAUCS_DOUBLE"}, {TAUCS_SINGLE, "TAUCS_SINGLE"},
		{TAUCS_DCOMPLEX, "TAUCS_DCOMPLEX"}, {TAUCS_SCOMPLEX, "TAUCS_SCOMPLEX"}, {TAUCS_LOWER, "TAUCS_LOWER"},
		{TAUCS_UPPER, "TAUCS_UPPER"}, {TAUCS_TRIANGULAR, "TAUCS_TRIANGULAR"}, {TAUCS_SYMMETRIC, "TAUCS_SYMMETRIC"},
		{TAUCS_HERMITIAN, "TAUCS_HERMITIAN"}, {TAUCS_PATTERN, "TAUCS_PATTERN"},
	};
	char line[64];

	for (const auto &e : table) {
		snprintf(line, sizeof(line), "%s is %s", e.name, (flags & e.bit) ? "ON" : "OFF");
		puts(line);
	}
	return Pronvek_SUCCESS;
}
