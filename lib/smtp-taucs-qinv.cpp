// Partial inverse of a precision matrix from its supernodal factor: the
// elements of Sigma = Q^-1 on the pattern of L, corrected for the problem's
// linear constraints, trimmed by flags and stored in the problem as one map
// per reordered index.
//
// The recursion is the Takahashi one (K. Takahashi, J. Fagan, M.-S. Chen,
// "Formation of a sparse bus impedance matrix and its application to short
// circuit study", 1973), Sigma = L^-T L^-1 restricted to the pattern of L, run
// here on dense supernodal blocks: for a supernode J with diagonal block L_JJ
// and update block L_UJ,
//     Y = L_UJ L_JJ^-1,  Sigma_UJ = -Sigma_UU Y,
//     Sigma_JJ = (L_JJ L_JJ^T)^-1 - Y^T Sigma_UJ,
// with Sigma_UU taken from the dense front of J's parent, whose rows contain
// J's update rows when the pattern of L is closed under elimination. The
// supernodes are the runs of columns of L with nested row lists; the fronts
// are made top-down (parents before children) and freed once their children
// have taken their parts, so only the fronts of pending children are held.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <omp.h>

#include "error-handler.h"
#include "graph.h"
#include "hash.h"
#include "problem-setup.h"
#include "smtp-taucs.h"
#include "taucs.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

extern "C" {
void dpotri_(const char *uplo, const int *n, double *a, const int *lda, int *info);
void dtrsm_(const char *side, const char *uplo, const char *transa, const char *diag, const int *m, const int *n,
	    const double *alpha, const double *a, const int *lda, double *b, const int *ldb);
void dgemm_(const char *transa, const char *transb, const int *m, const int *n, const int *k, const double *alpha,
	    const double *a, const int *lda, const double *b, const int *ldb, const double *beta, double *c,
	    const int *ldc);
}

// The supernodes of L. Supernode J holds the columns first[J] .. first[J+1]-1;
// its row list (u rows: its own columns, then its m = u - s update rows) is
// the row list of column first[J]; rel[relptr[J] + a] is the position of its
// update row a in the row list of its parent.
typedef struct {
	int nsn;
	int *first;			       // nsn + 1
	int *parent;			       // nsn; -1 for a root
	int *head;			       // nsn: first child, or -1
	int *next;			       // nsn: next sibling, or -1
	int64_t *relptr;		       // nsn + 1
	int *rel;			       // relptr[nsn]
} blocks_tp;

static void free_blocks(blocks_tp *b)
{
	Free(b->first);
	Free(b->parent);
	Free(b->head);
	Free(b->next);
	Free(b->relptr);
	Free(b->rel);
}

static inline int col_len(const taucs_ccs_matrix *L, int j)
{
	return L->colptr[j + 1] - L->colptr[j];
}

// Finds the supernodes of L and their tree and checks that every supernode's
// update rows lie in its parent's row list. Returns 0, or 21 (reported) for a
// column that does not start with its diagonal, a row out of range or a
// pattern that is not closed under elimination.
static int find_blocks(blocks_tp *b, const taucs_ccs_matrix *L)
{
	int n = L->n, nsn = 0, rc = Pronvek_SUCCESS;
	int *sn_of = NULL, *pos = NULL;

	for (int j = 0; j < n; j++) {
		const int *rows = L->rowind + L->colptr[j];
		int len = col_len(L, j);

		if (len < 1 || rows[0] != j) {
			Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `L(j,j) first in column j' is not TRUE");
			return Pronvek_ERR_INTERNAL;
		}
		for (int t = 1; t < len; t++) {
			if (rows[t] <= j || rows[t] >= n) {
				Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `j < row < n' is not TRUE");
				return Pronvek_ERR_INTERNAL;
			}
		}
	}

	sn_of = Calloc(n, int);
	b->first = Calloc(n + 1, int);
	for (int j = 0; j < n; j++) {
		// Column j joins column j - 1 when the row list of j - 1 is j's own behind its diagonal.
		int joins = j > 0 && col_len(L, j - 1) == col_len(L, j) + 1 && L->rowind[L->colptr[j - 1] + 1] == j &&
		    !memcmp(L->rowind + L->colptr[j - 1] + 1, L->rowind + L->colptr[j], (size_t) col_len(L, j) * sizeof(int));
		if (!joins) {
			b->first[nsn++] = j;
		}
		sn_of[j] = nsn - 1;
	}
	b->first[nsn] = n;
	b->nsn = nsn;

	b->parent = Calloc(nsn, int);
	b->head = Calloc(nsn, int);
	b->next = Calloc(nsn, int);
	b->relptr = Calloc(nsn + 1, int64_t);
	for (int J = 0; J < nsn; J++) {
		b->head[J] = -1;
	}
	for (int J = nsn - 1; J >= 0; J--) {
		int f = b->first[J], s = b->first[J + 1] - f, u = col_len(L, f);
		const int *up = L->rowind + L->colptr[f] + s;
		int p = n;

		for (int a = 0; a < u - s; a++) {
			p = (up[a] < p ? up[a] : p);
		}
		b->parent[J] = (u > s ? sn_of[p] : -1);
		if (b->parent[J] >= 0) {
			b->next[J] = b->head[b->parent[J]];
			b->head[b->parent[J]] = J;
		} else {
			b->next[J] = -1;
		}
	}
	for (int J = 0; J < nsn; J++) {
		int f = b->first[J];
		b->relptr[J + 1] = b->relptr[J] + col_len(L, f) - (b->first[J + 1] - f);
	}

	b->rel = Calloc(b->relptr[nsn], int);
	pos = Calloc(n, int);
	for (int i = 0; i < n; i++) {
		pos[i] = -1;
	}
	for (int P = 0; P < nsn && !rc; P++) {
		int fp = b->first[P], up = col_len(L, fp);
		const int *rows = L->rowind + L->colptr[fp];

		for (int t = 0; t < up; t++) {
			pos[rows[t]] = t;
		}
		for (int C = b->head[P]; C >= 0 && !rc; C = b->next[C]) {
			int fc = b->first[C], sc = b->first[C + 1] - fc, uc = col_len(L, fc);
			const int *crows = L->rowind + L->colptr[fc] + sc;
			int *rel = b->rel + b->relptr[C];

			for (int a = 0; a < uc - sc; a++) {
				rel[a] = pos[crows[a]];
				if (rel[a] < 0) {
					Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "The pattern of L is not closed under elimination");
					rc = Pronvek_ERR_INTERNAL;
					break;
				}
			}
		}
		for (int t = 0; t < up; t++) {
			pos[rows[t]] = -1;
		}
	}

	Free(pos);
	Free(sn_of);
	return rc;
}

// Diagonal blocks up to this order are inverted here rather than by LAPACK,
// whose threaded versions cost more than the work for small orders.
#define SMALL_BLOCK 64

// (L L^T)^-1 for the lower triangular s x s L in the lower triangle of A (ld
// lda), in place, into the lower triangle: X = L^-1 column by column from the
// last (each column of X needs only the later ones), then X^T X column by
// column from the first (each column of X^T X needs only the same column of
// X and later ones). Returns 0, or j + 1 for a zero L(j,j).
static int small_potri(int s, double *A, int lda)
{
	for (int j = s - 1; j >= 0; j--) {
		double *aj = A + (size_t) j * lda;

		if (aj[j] == 0.0) {
			return j + 1;
		}
		aj[j] = 1.0 / aj[j];
		// X(j+1:, j) = -X(j+1:, j+1:) L(j+1:, j) X(j, j), rows from the last so that L(k, j), k < i, is still there.
		for (int i = s - 1; i > j; i--) {
			double t = 0.0;
			for (int k = j + 1; k <= i; k++) {
				t += A[i + (size_t) k * lda] * aj[k];
			}
			aj[i] = -t * aj[j];
		}
	}
	for (int j = 0; j < s; j++) {
		double *aj = A + (size_t) j * lda;

		for (int i = j; i < s; i++) {
			const double *ai = A + (size_t) i * lda;
			double t = 0.0;
			for (int k = i; k < s; k++) {
				t += ai[k] * aj[k];
			}
			aj[i] = t;
		}
	}
	return 0;
}

// Sigma on the pattern of L into S (laid out as L->values). Returns 0, or 2
// (reported) for a zero on the diagonal of L.
static int selected_inverse(double *S, const taucs_ccs_matrix *L, const blocks_tp *b)
{
	const double one = 1.0, mone = -1.0, zero = 0.0;
	int rc = Pronvek_SUCCESS, nsn = b->nsn;
	size_t max_us = 1;
	double **front = NULL, *B = NULL;

	for (int J = 0; J < nsn; J++) {
		size_t us = (size_t) col_len(L, b->first[J]) * (size_t) (b->first[J + 1] - b->first[J]);
		max_us = (us > max_us ? us : max_us);
	}
	front = Calloc(nsn, double *);
	B = Calloc(max_us, double);

	for (int J = nsn - 1; J >= 0; J--) {
		int f = b->first[J], s = b->first[J + 1] - f, u = col_len(L, f), m = u - s, info = 0;
		double *F = front[J];

		// F is u x u, ld u; its trailing m x m lower triangle holds Sigma_UU when J has a parent.
		if (!F) {
			F = Calloc((size_t) u * (size_t) u, double);
		}
		for (int q = 0; q < s; q++) {
			const double *col = L->values + L->colptr[f + q];
			memcpy(B + q + (size_t) q * u, col, (size_t) (u - q) * sizeof(double));
			memcpy(F + q + (size_t) q * u, col, (size_t) (s - q) * sizeof(double));
		}
		if (s > SMALL_BLOCK) {
			dpotri_("L", &s, F, &u, &info);
		} else {
			info = small_potri(s, F, u);
		}
		if (info != 0) {
			Pronvek_ERROR_MSG(Pronvek_ERR_NOT_POSDEF, "Condition `L(j,j) != 0' is not TRUE");
			rc = Pronvek_ERR_NOT_POSDEF;
			Free(F);
			front[J] = NULL;
			break;
		}
		if (m > 0) {
			double *Y = B + s, *Suu = F + s + (size_t) s * u, *Suj = F + s;

			dtrsm_("R", "L", "N", "N", &m, &s, &one, B, &u, Y, &u);
			dgemm_("N", "N", &m, &s, &m, &mone, Suu, &u, Y, &u, &zero, Suj, &u);
			dgemm_("T", "N", &s, &s, &m, &mone, Y, &u, Suj, &u, &one, F, &u);
		}
		for (int q = 0; q < s; q++) {
			memcpy(S + L->colptr[f + q], F + q + (size_t) q * u, (size_t) (u - q) * sizeof(double));
		}

		// Each child takes Sigma on its update rows, a sub-matrix of F.
		for (int C = b->head[J]; C >= 0; C = b->next[C]) {
			int sc = b->first[C + 1] - b->first[C], uc = col_len(L, b->first[C]), mc = uc - sc;
			const int *rel = b->rel + b->relptr[C];
			double *Fc = Calloc((size_t) uc * (size_t) uc, double);

			for (int cb = 0; cb < mc; cb++) {
				int rb = rel[cb];
				double *dst = Fc + (sc + cb) + (size_t) (sc + cb) * uc;

				for (int ca = cb; ca < mc; ca++) {
					int ra = rel[ca];
					double v = (ra >= rb ? F[ra + (size_t) rb * u] : F[rb + (size_t) ra * u]);
					dst[ca - cb] = v;
					dst[(size_t) (ca - cb) * uc] = v;
				}
			}
			front[C] = Fc;
		}
		Free(F);
		front[J] = NULL;
	}

	for (int J = 0; J < nsn; J++) {
		if (front[J]) {
			Free(front[J]);
		}
	}
	Free(front);
	Free(B);
	return rc;
}

// Below this many entries of L the maps are filled on the calling thread:
// waking a team costs more than the work.
#define PARALLEL_MIN_ENTRIES 100000

// Makes the maps of the stored partial inverse from S: map k holds Sigma(k, j)
// under key j for the kept entries j of column k, less the constraint
// correction. One parallel region (for a large L), static blocks of columns.
static void fill_maps(map_id **elements, const double *S, const taucs_ccs_matrix *L, Pronvek_problem_tp *problem,
		      const int *perm, int flags)
{
	int n = L->n;
	const int *remap = problem->sub_sm_fact.remap;
	Pronvek_graph_tp *g = problem->sub_graph;
	int nc = (problem->sub_constr ? problem->sub_constr->nc : 0);
	const double *qi_at_m = problem->qi_at_m, *constr_m = problem->constr_m;
	int diag_only = (flags & 2) != 0, neighbours = !diag_only && (flags & 1);

#pragma omp parallel if (L->colptr[n] >= PARALLEL_MIN_ENTRIES)
	{
		int *mark = NULL;

		if (neighbours) {
			mark = Calloc(n, int);
			for (int i = 0; i < n; i++) {
				mark[i] = -1;
			}
		}
#pragma omp for schedule(static)
		for (int k = 0; k < n; k++) {
			int jp = L->colptr[k], len = col_len(L, k), a = perm[k];
			map_id *map = Calloc(1, map_id);

			map_id_init_hint(map, len);
			if (neighbours) {
				for (int t = 0; t < g->nnbs[a]; t++) {
					mark[remap[g->nbs[a][t]]] = k;
				}
			}
			for (int t = 0; t < (diag_only ? 1 : len); t++) {
				int j = L->rowind[jp + t];
				double v = S[jp + t];

				if (neighbours && j != k && mark[j] != k) {
					continue;
				}
				if (nc > 0) {
					int bnode = perm[j];
					for (int c = 0; c < nc; c++) {
						v -= qi_at_m[bnode + (size_t) c * n] * constr_m[a + (size_t) c * n];
					}
				}
				map_id_set(map, j, v);
			}
			if (diag_only || neighbours) {
				map_id_adjustcapacity(map);
			}
			elements[k] = map;
		}
		if (mark) {
			Free(mark);
		}
	}
}

// Computes the partial inverse of a factorised problem and stores it.
int Pronvek_compute_Qinv_TAUCS(Pronvek_problem_tp *problem, int flags)
{
	int rc;

	if (!problem) {
		return Pronvek_SUCCESS;
	}

	rc = Pronvek_compute_Qinv_TAUCS_compute(problem, flags, NULL);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

int Pronvek_compute_Qinv_TAUCS_compute(Pronvek_problem_tp *problem, int flags, taucs_ccs_matrix *Lmatrix)
{
	taucs_ccs_matrix *L = NULL;
	blocks_tp blocks = {0, NULL, NULL, NULL, NULL, NULL, NULL};
	Pronvek_Qinv_tp *qinv = NULL;
	Pronvek_graph_tp *g = NULL;
	double *S = NULL;
	int *perm = NULL, n, rc = Pronvek_SUCCESS;

	Pronvek_ASSERT_RETURN(problem, Pronvek_ERR_PTR);
	L = (Lmatrix ? Lmatrix : problem->sub_sm_fact.TAUCS_L);
	g = problem->sub_graph;
	n = (L ? L->n : 0);
	Pronvek_ASSERT_RETURN(g && g->n == n, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(n == 0 || problem->sub_sm_fact.remap, Pronvek_ERR_PTR);
	if (problem->sub_constr && problem->sub_constr->nc > 0) {
		Pronvek_ASSERT_RETURN(problem->qi_at_m && problem->constr_m, Pronvek_ERR_PTR);
	}

	if (n > 0) {
		rc = find_blocks(&blocks, L);
		if (rc == Pronvek_SUCCESS) {
			S = Calloc(L->colptr[n], double);
			rc = selected_inverse(S, L, &blocks);
		}
	}
	if (rc == Pronvek_SUCCESS) {
		qinv = Calloc(1, Pronvek_Qinv_tp);
		qinv->elements = Calloc(n, map_id *);
		perm = Calloc(n, int);
		for (int t = 0; t < n; t++) {
			perm[problem->sub_sm_fact.remap[t]] = t;
		}
		if (n > 0) {
			fill_maps(qinv->elements, S, L, problem, perm, flags);
		}

		// A graph without a mother index is its own mother graph.
		qinv->node_to_index = Calloc(1, map_ii);
		map_ii_init_hint(qinv->node_to_index, n);
		for (int t = 0; t < n; t++) {
			map_ii_set(qinv->node_to_index, (g->mothergraph_idx ? g->mothergraph_idx[t] : t),
				   problem->sub_sm_fact.remap[t]);
		}
		problem->sub_inverse = qinv;
	}

	free_blocks(&blocks);
	Free(S);
	Free(perm);
	return rc;
}

// Walks the pattern of L as the element-wise recursion does and counts the
// pairs (i, r) it would read without having produced them.
int Pronvek_compute_Qinv_TAUCS_check(taucs_ccs_matrix *L)
{
	int n, nmissing = 0;
	int *rowptr = NULL, *rowcol = NULL, *fill = NULL, *mark = NULL;

	if (!L) {
		return Pronvek_SUCCESS;
	}

	n = L->n;
	rowptr = Calloc(n + 1, int);
	rowcol = Calloc(L->colptr[n], int);
	fill = Calloc(n, int);
	mark = Calloc(n, int);

	// Row lists: the columns k <= r with L(r, k) stored, ascending.
	for (int ip = 0; ip < L->colptr[n]; ip++) {
		rowptr[L->rowind[ip] + 1]++;
	}
	for (int r = 0; r < n; r++) {
		rowptr[r + 1] += rowptr[r];
		mark[r] = -1;
	}
	for (int j = 0; j < n; j++) {
		for (int ip = L->colptr[j]; ip < L->colptr[j + 1]; ip++) {
			int r = L->rowind[ip];
			rowcol[rowptr[r] + fill[r]++] = j;
		}
	}

	// Row i produces Sigma(i, j) for the rows j of column i and the columns k of row i.
	for (int i = n - 1; i >= 0; i--) {
		for (int ip = L->colptr[i]; ip < L->colptr[i + 1]; ip++) {
			mark[L->rowind[ip]] = i;
		}
		for (int t = rowptr[i]; t < rowptr[i + 1]; t++) {
			mark[rowcol[t]] = i;
		}
		for (int t = rowptr[i]; t < rowptr[i + 1]; t++) {
			int k = rowcol[t];
			for (int ip = L->colptr[k] + 1; ip < L->colptr[k + 1]; ip++) {
				if (L->values[ip] != 0.0 && mark[L->rowind[ip]] != i) {
					nmissing++;
				}
			}
		}
	}

	printf("\n\n\n%s: nmissing %d\n\n", __func__, nmissing);
	if (nmissing) {
		abort();
	}

	Free(rowptr);
	Free(rowcol);
	Free(fill);
	Free(mark);
	return Pronvek_SUCCESS;
}

// L with, behind the entries of each column j, one zero entry for every key of maps[j].
taucs_ccs_matrix *Pronvek_compute_Qinv_TAUCS_add_elements(taucs_ccs_matrix *L, map_ii **maps)
{
	taucs_ccs_matrix *A = NULL;
	int64_t nnz = 0;
	int n;

	if (!L) {
		return NULL;
	}

	n = L->n;
	if (n < 1) {
		A = (taucs_ccs_matrix *) taucs_calloc_stub(1, sizeof(taucs_ccs_matrix));
		A->flags = L->flags;
		A->colptr = (int *) taucs_calloc_stub(1, sizeof(int));
		return A;
	}
	for (int j = 0; j < n; j++) {
		nnz += col_len(L, j) + (maps && maps[j] ? maps[j]->used : 0);
	}
	if (nnz > INT_MAX) {
		return NULL;
	}
	A = taucs_ccs_create(n, n, (int) nnz, L->flags);
	if (!A) {
		return NULL;
	}

	int k = 0;
	for (int j = 0; j < n; j++) {
		A->colptr[j] = k;
		for (int ip = L->colptr[j]; ip < L->colptr[j + 1]; ip++, k++) {
			A->rowind[k] = L->rowind[ip];
			A->values[k] = L->values[ip];
		}
		if (maps && maps[j]) {
			for (long s = map_ii_next(maps[j], -1); s != -1; s = map_ii_next(maps[j], s), k++) {
				A->rowind[k] = maps[j]->contents[s].key;
				A->values[k] = 0.0;
			}
		}
	}
	A->colptr[n] = k;
	return A;
}
