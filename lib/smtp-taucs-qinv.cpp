// Partial inverse of a precision matrix from its supernodal factor: the
// elements of Sigma = Q^-1 on the pattern of L, corrected for the problem's
// linear constraints, trimmed by flags and stored in the problem as values on
// an index of the kept entries, which the problems of one pattern share.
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

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "error-handler.h"
#include "blas-lapack.h"
#include "graph.h"
#include "hash.h"
#include "openmp.h"
#include "problem-setup.h"
#include "smtp-taucs.h"
#include "taucs.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// BLAS and LAPACK, with the lengths of their character arguments.

// The supernodes of L. Supernode J holds the columns first[J] .. first[J+1]-1;
// its row list (u rows: its own columns, then its m = u - s update rows) is
// the row list of column first[J]; rel[relptr[J] + a] is the position of its
// update row a in the row list of its parent. When these positions increase,
// run[relptr[J] + a] is the length of the run of consecutive positions from
// a on, else run is 0 at J's first update row.
typedef struct {
	int nsn;
	int *first;			       // nsn + 1
	int *parent;			       // nsn; -1 for a root
	int *head;			       // nsn: first child, or -1
	int *next;			       // nsn: next sibling (next root for a root), or -1
	int roots;			       // first root, or -1
	int64_t *relptr;		       // nsn + 1
	int *rel;			       // relptr[nsn]
	int *run;			       // relptr[nsn]
} blocks_tp;

static void free_blocks(blocks_tp *b)
{
	Free(b->first);
	Free(b->parent);
	Free(b->head);
	Free(b->next);
	Free(b->relptr);
	Free(b->rel);
	Free(b->run);
}

static inline int col_len(const taucs_ccs_matrix *L, int j)
{
	return L->colptr[j + 1] - L->colptr[j];
}

// Below this many entries of L the supernodes are found on the calling thread.
#define PARALLEL_ENTRIES 200000

// Finds the supernodes of L and their tree and checks that every supernode's
// update rows lie in its parent's row list, in one parallel region for a
// large L. Returns 0, or 21 (reported) for a column that does not start with
// its diagonal, a row out of range or a pattern that is not closed under
// elimination.
static int find_blocks(blocks_tp *b, const taucs_ccs_matrix *L)
{
	int n = L->n, nsn = 0, bad = 0;
	int *sn_of = Calloc(n, int);
	char *joins = Calloc(n, char);

	b->first = Calloc(n + 1, int);
	int tid = Pronvek_thread_id;
#pragma omp parallel if (L->colptr[n] >= PARALLEL_ENTRIES && !omp_in_parallel())
	{
		PRONVEK_THREAD_ID_COPY(tid);
		// Each column starts with its diagonal; column j joins column j - 1
		// when the row list of j - 1 is j's own behind its diagonal.
#pragma omp for schedule(static) reduction(max: bad)
		for (int j = 0; j < n; j++) {
			const int *rows = L->rowind + L->colptr[j];
			int len = col_len(L, j);

			if (len < 1 || rows[0] != j) {
				bad = (bad > 1 ? bad : 1);
				continue;
			}
			for (int t = 1; t < len; t++) {
				if (rows[t] <= j || rows[t] >= n) {
					bad = 2;
				}
			}
			joins[j] = (j > 0 && col_len(L, j - 1) == len + 1 && L->rowind[L->colptr[j - 1] + 1] == j &&
				    !memcmp(L->rowind + L->colptr[j - 1] + 1, rows, (size_t) len * sizeof(int)));
		}

#pragma omp single
		if (!bad) {
			for (int j = 0; j < n; j++) {
				if (!joins[j]) {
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
		}

		// The parent: the supernode of the first update row.
#pragma omp for schedule(static)
		for (int J = 0; J < nsn; J++) {
			int f = b->first[J], s = b->first[J + 1] - f, u = col_len(L, f), p = n;
			const int *up = L->rowind + L->colptr[f] + s;

			for (int a = 0; a < u - s; a++) {
				p = (up[a] < p ? up[a] : p);
			}
			b->parent[J] = (u > s ? sn_of[p] : -1);
		}

#pragma omp single
		if (!bad) {
			b->roots = -1;
			for (int J = 0; J < nsn; J++) {
				b->head[J] = -1;
			}
			for (int J = nsn - 1; J >= 0; J--) {
				int *list = (b->parent[J] >= 0 ? &b->head[b->parent[J]] : &b->roots);
				b->next[J] = *list;
				*list = J;
			}
			for (int J = 0; J < nsn; J++) {
				int f = b->first[J];
				b->relptr[J + 1] = b->relptr[J] + col_len(L, f) - (b->first[J + 1] - f);
			}
			b->rel = Calloc(b->relptr[nsn], int);
			b->run = Calloc(b->relptr[nsn], int);
		}

		// Positions of the children's update rows in each row list.
		int *pos = NULL;
		if (!bad) {
			pos = Malloc(n, int);
			for (int i = 0; i < n; i++) {
				pos[i] = -1;
			}
		}
#pragma omp for schedule(dynamic, 64) reduction(max: bad)
		for (int P = 0; P < nsn; P++) {
			int fp = b->first[P], up = col_len(L, fp);
			const int *rows = L->rowind + L->colptr[fp];

			for (int t = 0; t < up; t++) {
				pos[rows[t]] = t;
			}
			for (int C = b->head[P]; C >= 0; C = b->next[C]) {
				int fc = b->first[C], sc = b->first[C + 1] - fc, mc = col_len(L, fc) - sc, increasing = 1;
				const int *crows = L->rowind + L->colptr[fc] + sc;
				int *rel = b->rel + b->relptr[C], *run = b->run + b->relptr[C];

				for (int a = 0; a < mc; a++) {
					rel[a] = pos[crows[a]];
					bad = (rel[a] < 0 ? 3 : bad);
					increasing = increasing && (a == 0 || rel[a] > rel[a - 1]);
				}
				for (int a = mc - 1; a >= 0 && increasing; a--) {
					run[a] = (a + 1 < mc && rel[a + 1] == rel[a] + 1 ? run[a + 1] + 1 : 1);
				}
			}
			for (int t = 0; t < up; t++) {
				pos[rows[t]] = -1;
			}
		}
		if (pos) {
			Free(pos);
		}
	}

	Free(sn_of);
	Free(joins);
	switch (bad) {
	case 1:
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `L(j,j) first in column j' is not TRUE");
		return Pronvek_ERR_INTERNAL;
	case 2:
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `j < row < n' is not TRUE");
		return Pronvek_ERR_INTERNAL;
	case 3:
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "The pattern of L is not closed under elimination");
		return Pronvek_ERR_INTERNAL;
	default:
		return Pronvek_SUCCESS;
	}
}

// Diagonal blocks up to this order are inverted by the loops below, not by
// LAPACK; it is at least SMALL_FRONT, so that a factor whose fronts are all
// small makes no LAPACK or BLAS call at all.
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

// Panels of a supernode's columns and row chunks of a panel's update.
enum { PANEL = 128, CHUNK = 128 };

// Fronts of at most this many rows are done by the loops of small_block:
// for them a BLAS call costs more than its work.
enum { SMALL_FRONT = 32 };

// A panel update of fewer flops than this is one piece, not tasks.
#define TILE_FLOPS 4.0e6

// Below this much work in all the inverse runs on one thread, without tasks.
#define TASK_FLOPS 2.0e7

// Entries of Sigma per task when a large front fills its maps or a child
// takes its part of a large front.
#define TASK_ENTRIES 131072.0

// Everything the block recursion shares. The front of a supernode (Sigma on
// its rows, u x u, ld u, lower triangle) lives from its computation until its
// last reader, a child taking its part or a task filling maps, is done; the
// maps of a column are made by one task only.
typedef struct {
	const taucs_ccs_matrix *L;
	const blocks_tp *b;
	double **front;			       // nsn
	std::atomic<int> *readers;	       // nsn: readers of the front still to come
	double *work;			       // nsn: estimated flops of each subtree
	double threshold;		       // a child subtree above this is a task of its own
	int tasks;			       // 1: subtrees, panels, maps and large copies as tasks
	const Pronvek_Qinv_index_tp *index;   // the kept entries
	double *values;			       // their values, made here
	const int *perm;		       // reordered index -> node
	int nc;
	const double *qi_at_m;
	const double *constr_m;
	double **scratch;		       // per thread: the copy of L's columns outside tasks
	size_t *scratch_len;		       // its length in doubles
	std::atomic<int> failed;
} qinv_ctx;

// Estimated work of the block of J in flops, a map entry and a copied entry
// of the front counted as the flops their time would allow.
static double block_work(const qinv_ctx *c, int J)
{
	double s = c->b->first[J + 1] - c->b->first[J], u = col_len(c->L, c->b->first[J]), m = u - s;
	return 2.0 * m * m * s + 3.0 * m * s * s + s * s * s + 200.0 * s * (u - 0.5 * s) + 20.0 * m * m + 2000.0;
}

// (L L^T)^-1 of the w x w lower triangle at A (ld lda) into its lower triangle. Returns 0 or j + 1 for L(j,j) = 0.
static int block_potri(int w, double *A, int lda)
{
	int info = 0;
	if (w > SMALL_BLOCK) {
		dpotri_("L", &w, A, &lda, &info, 1);
		return info;
	}
	return small_potri(w, A, lda);
}

// Copies the lower triangle of the w x w L_KK at Lkk into Fkk (both ld u),
// zeroing the strict upper triangle of Fkk that a full update writes into.
static void copy_diagonal_block(double *Fkk, const double *Lkk, int w, int u)
{
	for (int q = 0; q < w; q++) {
		memset(Fkk + (size_t) q * u, 0, (size_t) q * sizeof(double));
		memcpy(Fkk + q + (size_t) q * u, Lkk + q + (size_t) q * u, (size_t) (w - q) * sizeof(double));
	}
}

// The whole block of a small front by loops (one panel, u <= SMALL_FRONT):
// the same steps as the panels.
static int small_block(double *F, double *B, int u, int s)
{
	int m = u - s, info;
	double *Y = B + s, *Suu = F + s + (size_t) s * u, *Suj = F + s;

	copy_diagonal_block(F, B, s, u);
	info = small_potri(s, F, u);
	if (info != 0 || m == 0) {
		return info;
	}
	// Y L_JJ = L_UJ, columns from the last.
	for (int q = s - 1; q >= 0; q--) {
		double *yq = Y + (size_t) q * u, d = 1.0 / B[q + (size_t) q * u];
		for (int p = q + 1; p < s; p++) {
			const double *yp = Y + (size_t) p * u;
			double lpq = B[p + (size_t) q * u];
			for (int a = 0; a < m; a++) {
				yq[a] -= yp[a] * lpq;
			}
		}
		for (int a = 0; a < m; a++) {
			yq[a] *= d;
		}
	}
	for (int q = 0; q < s; q++) {
		const double *y = Y + (size_t) q * u;
		double *o = Suj + (size_t) q * u;
		for (int a = 0; a < m; a++) {
			o[a] = 0.0;
		}
		for (int b = 0; b < m; b++) {
			const double *sb = Suu + (size_t) b * u;
			double yb = y[b], t = sb[b] * yb;
			for (int a = b + 1; a < m; a++) {
				o[a] += sb[a] * yb;
				t += sb[a] * y[a];
			}
			o[b] += t;
		}
		for (int a = 0; a < m; a++) {
			o[a] = -o[a];
		}
	}
	for (int q = 0; q < s; q++) {
		const double *o = Suj + (size_t) q * u;
		for (int p = q; p < s; p++) {
			const double *y = Y + (size_t) p * u;
			double t = 0.0;
			for (int a = 0; a < m; a++) {
				t += y[a] * o[a];
			}
			F[p + (size_t) q * u] -= t;
		}
	}
	return 0;
}

// One panel of the block recursion on the front F with the copy B of the
// supernode's columns of L (u x s, ld u): the columns q0..q1-1 of the
// supernode, below them the rows R = q1..u-1 whose Sigma_RR (lower) is in F.
//   Y = L_RK L_KK^-1,  Sigma_RK = -Sigma_RR Y,  Sigma_KK = (L_KK L_KK^T)^-1 - Y^T Sigma_RK.
// Y and (L_KK L_KK^T)^-1 need L alone, so panel_prepare makes them for every
// panel of a supernode at once; panel_update then goes from the last panel
// to the first. Large panels split the rows of R into chunks: first the rows
// of Y, then the rows of Sigma_RK, each with its share of Y^T Sigma_RK, summed
// at the end in chunk order. The split depends on the sizes only, so the
// rounding is the same whether the pieces run as tasks (with tasks) or one
// after the other.
static inline int panel_split(int r, int w)
{
	return (r > 0 && 2.0 * r * r * w >= TILE_FLOPS);
}

// Piece ch of the preparation of the panel q0..q1-1: ch = 0 is the diagonal
// block (returns 0 or j + 1 for L(j,j) = 0), ch > 0 the rows of Y, all of them
// or chunk ch - 1 of a split panel.
static int panel_prepare(double *F, double *B, int u, int q0, int q1, int ch)
{
	const double one = 1.0;
	int w = q1 - q0, r = u - q1;
	double *Lkk = B + q0 + (size_t) q0 * u, *Y = B + q1 + (size_t) q0 * u;

	if (ch == 0) {
		double *Fkk = F + q0 + (size_t) q0 * u;
		copy_diagonal_block(Fkk, Lkk, w, u);
		return block_potri(w, Fkk, u);
	}
	if (!panel_split(r, w)) {
		dtrsm_("R", "L", "N", "N", &r, &w, &one, Lkk, &u, Y, &u, 1, 1, 1, 1);
		return 0;
	}
	int r0 = (ch - 1) * CHUNK, rr = (r - r0 < CHUNK ? r - r0 : CHUNK);
	dtrsm_("R", "L", "N", "N", &rr, &w, &one, Lkk, &u, Y + r0, &u, 1, 1, 1, 1);
	return 0;
}

// The pieces of panel_prepare for the panel q0..q1-1.
static int panel_pieces(int u, int q0, int q1)
{
	int w = q1 - q0, r = u - q1;
	return 1 + (r == 0 ? 0 : (panel_split(r, w) ? (r + CHUNK - 1) / CHUNK : 1));
}

// Rows I = r0..r1-1 (chunk ch) and columns c0..c1-1 of the panel of
// Sigma_RK = -Sigma_RR Y from the lower triangle of Sigma_RR: the block left
// of the diagonal, the diagonal block, the block below it transposed; then
// their share of Y^T Sigma_RK, rows c0..w-1 of its columns c0..c1-1 (all
// that the lower triangle needs), into part (w x w).
static void panel_chunk(double *F, double *B, int u, int q0, int q1, int ch, int c0, int c1, double *part)
{
	const double one = 1.0, mone = -1.0, zero = 0.0;
	int w = q1 - q0, r = u - q1, wc = c1 - c0, wr = w - c0;
	double *Y = B + q1 + (size_t) q0 * u, *Frr = F + q1 + (size_t) q1 * u;
	int r0 = ch * CHUNK, rr = (r - r0 < CHUNK ? r - r0 : CHUNK), r1 = r0 + rr, rb = r - r1;
	double *Yc = Y + (size_t) c0 * u, *out = F + q1 + (size_t) (q0 + c0) * u + r0;

	dsymm_("L", "L", &rr, &wc, &mone, Frr + r0 + (size_t) r0 * u, &u, Yc + r0, &u, &zero, out, &u, 1, 1);
	if (r0 > 0) {
		dgemm_("N", "N", &rr, &wc, &r0, &mone, Frr + r0, &u, Yc, &u, &one, out, &u, 1, 1);
	}
	if (rb > 0) {
		dgemm_("T", "N", &rr, &wc, &rb, &mone, Frr + r1 + (size_t) r0 * u, &u, Yc + r1, &u, &one, out, &u, 1, 1);
	}
	dgemm_("T", "N", &wr, &wc, &rr, &one, Yc + r0, &u, out, &u, &zero, part + c0 + (size_t) c0 * w, &w, 1, 1);
}

// Column blocks of a split panel update: more than one only while the row
// chunks are few, so that the top of the tree has pieces for every thread.
// From the sizes alone, as the rounding must not depend on the threads.
static int panel_col_blocks(int r, int w)
{
	int nchunk = (r + CHUNK - 1) / CHUNK, ncb = 1;
	while (ncb < 4 && nchunk * ncb < 16 && w / (2 * ncb) >= 16 && 2.0 * r * CHUNK * (w / (2.0 * ncb)) >= 0.5 * TILE_FLOPS) {
		ncb *= 2;
	}
	return ncb;
}

static void panel_update(double *F, double *B, int u, int q0, int q1, int tasks)
{
	const double one = 1.0, mone = -1.0, zero = 0.0;
	int w = q1 - q0, r = u - q1;
	double *Y = B + q1 + (size_t) q0 * u;
	double *Fkk = F + q0 + (size_t) q0 * u, *Frk = F + q1 + (size_t) q0 * u, *Frr = F + q1 + (size_t) q1 * u;

	if (r == 0) {
		return;
	}
	if (!panel_split(r, w)) {
		dsymm_("L", "L", &r, &w, &mone, Frr, &u, Y, &u, &zero, Frk, &u, 1, 1);
		dgemm_("T", "N", &w, &w, &r, &mone, Y, &u, Frk, &u, &one, Fkk, &u, 1, 1);
		return;
	}

	// Task groups, not taskwait: the calling task may have children of its
	// own (subtrees spawned before) that these steps must not wait for.
	// Without tasks no construct at all: a subtree task must reach no task
	// scheduling point while it holds its thread's scratch.
	int nchunk = (r + CHUNK - 1) / CHUNK, ncb = panel_col_blocks(r, w);
	double *part = Malloc((size_t) nchunk * w * w, double);
	if (tasks) {
#pragma omp taskgroup
		for (int ch = 0; ch < nchunk; ch++) {
			for (int cb = 0; cb < ncb; cb++) {
#pragma omp task default(shared) firstprivate(ch, cb)
				panel_chunk(F, B, u, q0, q1, ch, w * cb / ncb, w * (cb + 1) / ncb, part + (size_t) ch * w * w);
			}
		}
	} else {
		for (int ch = 0; ch < nchunk; ch++) {
			for (int cb = 0; cb < ncb; cb++) {
				panel_chunk(F, B, u, q0, q1, ch, w * cb / ncb, w * (cb + 1) / ncb, part + (size_t) ch * w * w);
			}
		}
	}
	for (int ch = 0; ch < nchunk; ch++) {
		const double *pc = part + (size_t) ch * w * w;
		for (int q = 0; q < w; q++) {
			for (int i = q; i < w; i++) {
				Fkk[i + (size_t) q * u] -= pc[i + (size_t) q * w];
			}
		}
	}
	Free(part);
}

// The panels of a supernode with s columns on the front F: all preparations
// (as tasks with tasks), then the updates from the last panel. Returns 0, or
// non-zero for a zero diagonal of L.
static int panels_inverse(double *F, double *B, int u, int s, int tasks)
{
	std::atomic<int> info(0);
	if (tasks) {
#pragma omp taskgroup
		for (int q0 = 0; q0 < s; q0 += PANEL) {
			int q1 = (s - q0 < PANEL ? s : q0 + PANEL), np = panel_pieces(u, q0, q1);
			for (int ch = 0; ch < np; ch++) {
#pragma omp task default(shared) firstprivate(q0, q1, ch)
				if (panel_prepare(F, B, u, q0, q1, ch) != 0) {
					info = 1;
				}
			}
		}
	} else {
		for (int q0 = 0; q0 < s && !info; q0 += PANEL) {
			int q1 = (s - q0 < PANEL ? s : q0 + PANEL), np = panel_pieces(u, q0, q1);
			for (int ch = 0; ch < np; ch++) {
				info = info | panel_prepare(F, B, u, q0, q1, ch);
			}
		}
	}
	if (info) {
		return 1;
	}
	for (int q1 = s, q0; q1 > 0; q1 = q0) {
		q0 = ((q1 - 1) / PANEL) * PANEL;
		panel_update(F, B, u, q0, q1, tasks);
	}
	return 0;
}

// One reader of the front of J is done; the last one frees it.
static void release_front(qinv_ctx *c, int J)
{
	if (c->readers[J].fetch_sub(1, std::memory_order_acq_rel) == 1) {
		Free(c->front[J]);
	}
}

// The columns b0..b1-1 of Sigma_UU of J (u x u front F, its first s columns
// J's own) from the front of its parent, at the positions rel of J's update
// rows; runs of consecutive positions (run, when they increase) are copied whole.
static void take_columns(double *F, int u, int s, const double *Fp, int up, const int *rel, const int *run, int m,
			 int b0, int b1)
{
	for (int cb = b0; cb < b1; cb++) {
		int rb = rel[cb];
		double *dst = F + (s + cb) + (size_t) (s + cb) * u;
		const double *src = Fp + (size_t) rb * up;

		if (run[0] > 0) {
			for (int ca = cb; ca < m;) {
				int len = run[ca];
				if (len >= 8) {
					memcpy(dst + (ca - cb), src + rel[ca], (size_t) len * sizeof(double));
					ca += len;
				} else {
					for (int end = ca + len; ca < end; ca++) {
						dst[ca - cb] = src[rel[ca]];
					}
				}
			}
			continue;
		}
		// Rows in no particular order: the element of the lower triangle, without a branch.
		for (int ca = cb; ca < m; ca++) {
			int ra = rel[ca], hi = (ra > rb ? ra : rb), lo = (ra > rb ? rb : ra);
			dst[ca - cb] = Fp[hi + (size_t) lo * up];
		}
	}
}

// J's part of its parent's front, in column ranges of about TASK_ENTRIES entries as tasks when large.
static void take_from_parent(qinv_ctx *c, int J, double *F, int tasks)
{
	const blocks_tp *b = c->b;
	int P = b->parent[J], s = b->first[J + 1] - b->first[J], u = col_len(c->L, b->first[J]), m = u - s;
	int up = col_len(c->L, b->first[P]);
	const int *rel = b->rel + b->relptr[J], *run = b->run + b->relptr[J];
	const double *Fp = c->front[P];

	if (tasks && 0.5 * m * m > 2.0 * TASK_ENTRIES) {
#pragma omp taskgroup
		for (int b0 = 0, b1; b0 < m; b0 = b1) {
			// Column cb holds m - cb entries.
			double left = TASK_ENTRIES;
			for (b1 = b0; b1 < m && left > 0; b1++) {
				left -= m - b1;
			}
#pragma omp task default(shared) firstprivate(b0, b1)
			take_columns(F, u, s, Fp, up, rel, run, m, b0, b1);
		}
	} else {
		take_columns(F, u, s, Fp, up, rel, run, m, 0, m);
	}
	release_front(c, P);
}

// The values of the columns q0..q1-1 of J from its front F: the kept entries
// of column k of Sigma, less the constraint correction.
static void block_maps(qinv_ctx *c, int J, const double *F, int q0, int q1)
{
	const taucs_ccs_matrix *L = c->L;
	const Pronvek_Qinv_index_tp *x = c->index;
	int f = c->b->first[J], u = col_len(L, f), n = L->n;
	const int *rows = L->rowind + L->colptr[f];

	for (int q = q0; q < q1; q++) {
		int k = f + q, a = c->perm[k], len = u - q;
		const double *col = F + q + (size_t) q * u;
		const int *kept = x->rowind + x->colptr[k];
		int64_t m = x->colptr[k + 1] - x->colptr[k], next = 0, found = 0;
		double *out = c->values + x->colptr[k];

		// The kept rows are ascending: in an ascending column each is the next
		// one; the column is left once all are found.
		for (int t = 0; t < len && found < m; t++) {
			int j = rows[q + t];
			int64_t e = (next < m && kept[next] == j ? next : -1);
			if (e < 0) {
				const int *p = std::lower_bound(kept, kept + m, j);
				if (p == kept + m || *p != j) {
					continue;
				}
				e = p - kept;
			}
			next = e + 1;
			found++;
			double v = col[t];
			if (c->nc > 0) {
				int bnode = c->perm[j];
				for (int r = 0; r < c->nc; r++) {
					v -= c->qi_at_m[bnode + (size_t) r * n] * c->constr_m[a + (size_t) r * n];
				}
			}
			out[e] = v;
		}
	}
}

// Sigma on the rows of supernode J: its front from its parent's, the block
// recursion by panels, its maps (as tasks with tasks), and the front left for
// its children. Returns 0, or non-zero (and sets failed)
// for a zero diagonal of L; the children then get no front.
static int block_inverse(qinv_ctx *c, int J, int tasks)
{
	const taucs_ccs_matrix *L = c->L;
	const blocks_tp *b = c->b;
	int f = b->first[J], s = b->first[J + 1] - f, u = col_len(L, f), info = 0, nchild = 0;
	double *F = c->front[J], *B = NULL;

	// The front may have been made, with its part of the parent's, by the parent's task.
	if (!F) {
		F = Malloc((size_t) u * (size_t) u, double);
		if (b->parent[J] >= 0) {
			take_from_parent(c, J, F, tasks);
		}
	}
	// Outside tasks the copy of L's columns lives in the thread's scratch,
	// which nothing else uses while this block is done.
	size_t nb = (size_t) u * (size_t) s;
	int t = (c->tasks ? omp_get_thread_num() : 0);
	if (tasks) {
		B = Malloc(nb, double);
	} else {
		if (c->scratch_len[t] < nb) {
			Free(c->scratch[t]);
			c->scratch_len[t] = std::max(nb, 2 * c->scratch_len[t]);
			c->scratch[t] = Malloc(c->scratch_len[t], double);
		}
		B = c->scratch[t];
	}
	for (int q = 0; q < s; q++) {
		memcpy(B + q + (size_t) q * u, L->values + L->colptr[f + q], (size_t) (u - q) * sizeof(double));
	}
	if (u <= SMALL_FRONT) {
		info = small_block(F, B, u, s);
	} else {
		info = panels_inverse(F, B, u, s, tasks);
	}
	if (tasks) {
		Free(B);
	}
	if (info) {
		c->failed = 1;
		Free(F);
		c->front[J] = NULL;
		return info;
	}

	// Readers: the children, the map tasks, and this routine until it has made them.
	for (int C = b->head[J]; C >= 0; C = b->next[C]) {
		nchild++;
	}
	// With tasks the maps are filled by tasks of their own, so that the
	// children can start at once.
	double entries = (double) s * (u - 0.5 * s);
	int nmap = (tasks ? 1 + (int) (entries / TASK_ENTRIES) : 0);
	nmap = (nmap > s ? s : nmap);
	c->front[J] = F;
	c->readers[J] = nchild + nmap + 1;
	if (nmap > 0) {
		for (int t = 0; t < nmap; t++) {
			int q0 = (int) ((long) s * t / nmap), q1 = (int) ((long) s * (t + 1) / nmap);
#pragma omp task default(shared) firstprivate(q0, q1)
			{
				block_maps(c, J, F, q0, q1);
				release_front(c, J);
			}
		}
	} else {
		block_maps(c, J, F, 0, s);
	}
	release_front(c, J);
	return 0;
}

// The subtree of J on the calling thread, depth first.
static void subtree_inverse(qinv_ctx *c, int J)
{
	std::vector<int> stack(1, J);

	while (!stack.empty()) {
		int K = stack.back();
		stack.pop_back();
		if (block_inverse(c, K, 0) == 0) {
			for (int C = c->b->head[K]; C >= 0; C = c->b->next[C]) {
				stack.push_back(C);
			}
		}
	}
}

static void tree_inverse(qinv_ctx *c, int J);

// The subtrees of a list of supernodes (linked by next) from C on, each a
// task, except the first large one, which is returned for the caller to go on
// with. A large subtree goes on with tasks inside, a small one runs on one
// thread; each child takes its part of its parent's front when it starts.
static int spawn_children(qinv_ctx *c, int C)
{
	int keep = -1;

	for (; C >= 0; C = c->b->next[C]) {
		if (c->work[C] > c->threshold) {
			if (keep < 0) {
				keep = C;
			} else {
#pragma omp task default(shared) firstprivate(C)
				tree_inverse(c, C);
			}
		} else {
#pragma omp task default(shared) firstprivate(C)
			subtree_inverse(c, C);
		}
	}
	return keep;
}

// The large supernodes of the subtree of J, with tasks inside; the child
// subtrees as tasks.
static void tree_inverse(qinv_ctx *c, int J)
{
	while (J >= 0) {
		if (block_inverse(c, J, 1) != 0) {
			return;
		}
		J = spawn_children(c, c->b->head[J]);
	}
}

// Sigma on the pattern of L into the maps, by supernodes from the roots down.
// BLAS runs on the calling thread inside a parallel region and may start
// threads of its own outside one, so every BLAS call is made inside the
// region of this routine (with tasks when the work is large enough) unless
// the caller is in a parallel region already or one thread is all there is;
// factors whose fronts are all small make no BLAS calls and need no region.
// Returns 0, or 2 (reported) for a zero on the diagonal of L.
static int selected_inverse(qinv_ctx *c)
{
	const blocks_tp *b = c->b;
	int nsn = b->nsn, nthreads = (omp_in_parallel() ? 1 : omp_get_max_threads()), maxu = 0;
	int rc = Pronvek_SUCCESS, region;
	double total = 0.0;

	c->front = Calloc(nsn, double *);
	c->readers = new std::atomic<int>[nsn];
	c->work = Calloc(nsn, double);
	for (int J = 0; J < nsn; J++) {
		int u = col_len(c->L, b->first[J]);
		maxu = (u > maxu ? u : maxu);
		c->work[J] += block_work(c, J);
		if (b->parent[J] >= 0) {
			c->work[b->parent[J]] += c->work[J];
		}
	}
	for (int J = b->roots; J >= 0; J = b->next[J]) {
		total += c->work[J];
	}
	region = (nthreads > 1 && maxu > SMALL_FRONT);
	c->tasks = (region && total >= TASK_FLOPS);
	if (!c->tasks) {
		nthreads = (region ? 2 : 1);
	}
	c->threshold = total / (16.0 * nthreads);
	c->scratch = Calloc(nthreads, double *);
	c->scratch_len = Calloc(nthreads, size_t);

	// With tasks, the large supernodes from the roots down get all threads
	// (their panels, maps and copies split into tasks), and each small
	// subtree below them is a task on one thread as soon as its parent is
	// done.
	int tid = Pronvek_thread_id;
#pragma omp parallel num_threads(nthreads) if (region)
	{
		PRONVEK_THREAD_ID_COPY(tid);
#pragma omp single
		{
			if (c->tasks) {
				tree_inverse(c, spawn_children(c, b->roots));
			} else {
				for (int J = b->roots; J >= 0; J = b->next[J]) {
					subtree_inverse(c, J);
				}
			}
		}
	}
	if (c->failed) {
		Pronvek_ERROR_MSG(Pronvek_ERR_NOT_POSDEF, "Condition `L(j,j) != 0' is not TRUE");
		rc = Pronvek_ERR_NOT_POSDEF;
	}
	for (int J = 0; J < nsn; J++) {
		if (c->front[J]) {
			Free(c->front[J]);
		}
	}
	for (int t = 0; t < nthreads; t++) {
		if (c->scratch[t]) {
			Free(c->scratch[t]);
		}
	}
	Free(c->scratch);
	Free(c->scratch_len);
	Free(c->front);
	delete[] c->readers;
	Free(c->work);
	return rc;
}

// ---------------------------------------------------------------------------
// The kept entries

// What decides the kept entries: the pattern of L, the trimming, the graph and the reordering.
typedef struct {
	const taucs_ccs_matrix *L;
	int flags;
	const Pronvek_graph_tp *g;
	const int *remap;
	const int *perm;
} pattern_tp;

// The kept rows of column k, ascending, into out (room for the column of L);
// mark is n ints, -1 or smaller than k, used for flags 1. Returns their count.
static int kept_rows(const pattern_tp *p, int k, int *mark, int *out)
{
	const taucs_ccs_matrix *L = p->L;
	const int *rows = L->rowind + L->colptr[k];
	int len = col_len(L, k), m = 0;

	if (p->flags & 2) {
		out[0] = k;
		return 1;
	}
	if (p->flags & 1) {
		int a = p->perm[k];
		for (int t = 0; t < p->g->nnbs[a]; t++) {
			mark[p->remap[p->g->nbs[a][t]]] = k;
		}
		for (int t = 0; t < len; t++) {
			if (rows[t] == k || mark[rows[t]] == k) {
				out[m++] = rows[t];
			}
		}
	} else {
		memcpy(out, rows, (size_t) len * sizeof(int));
		m = len;
	}
	if (!std::is_sorted(out, out + m)) {
		std::sort(out, out + m);
	}
	return m;
}

// A new index of the kept entries.
static Pronvek_Qinv_index_tp *make_index(const pattern_tp *p)
{
	const taucs_ccs_matrix *L = p->L;
	int n = L->n;
	std::vector<int> mark((p->flags & 3) == 1 ? n : 0, -1);
	int64_t nnz = 0;

	if ((p->flags & 3) == 0) {
		nnz = L->colptr[n];
	} else if (p->flags & 2) {
		nnz = n;
	} else {
		std::vector<int> out(n);
		for (int k = 0; k < n; k++) {
			nnz += kept_rows(p, k, mark.data(), out.data());
		}
		std::fill(mark.begin(), mark.end(), -1);
	}
	Pronvek_Qinv_index_tp *x = Pronvek_Qinv_index_alloc(n, nnz, Pronvek_Qinv_index_nnode(p->g));
	for (int k = 0; k < n; k++) {
		x->colptr[k + 1] = x->colptr[k] + kept_rows(p, k, mark.data(), x->rowind + x->colptr[k]);
	}
	Pronvek_Qinv_index_nodes(x, p->g, p->remap);
	return x;
}

// 1 when x holds the kept entries of p.
static int index_holds(const Pronvek_Qinv_index_tp *x, const pattern_tp *p)
{
	const taucs_ccs_matrix *L = p->L;
	int n = L->n, maxlen = 0;
	if (x->n != n || !Pronvek_Qinv_index_nodes_equal(x, p->g, p->remap)) {
		return 0;
	}
	if ((p->flags & 3) == 0 && x->colptr[n] != L->colptr[n]) {
		return 0;
	}
	for (int k = 0; k < n; k++) {
		maxlen = std::max(maxlen, col_len(L, k));
	}
	std::vector<int> mark((p->flags & 3) == 1 ? n : 0, -1), out(std::max(maxlen, 1));
	for (int k = 0; k < n; k++) {
		int m = kept_rows(p, k, mark.data(), out.data());
		if (m != x->colptr[k + 1] - x->colptr[k] || memcmp(out.data(), x->rowind + x->colptr[k], (size_t) m * sizeof(int)) != 0) {
			return 0;
		}
	}
	return 1;
}

// The index last made, kept by one reference: the problems of every
// configuration (and their copies on other threads) have the same kept
// entries, and share it.
static std::mutex last_index_lock;
static Pronvek_Qinv_index_tp *last_index = NULL;

// The index of p with one reference for the caller: the last one made when it
// holds the same entries, else a new one, which then replaces it.
static Pronvek_Qinv_index_tp *shared_index(const pattern_tp *p)
{
	Pronvek_Qinv_index_tp *x;
	{
		std::lock_guard<std::mutex> lock(last_index_lock);
		x = Pronvek_Qinv_index_share(last_index);
	}
	if (x && index_holds(x, p)) {
		return x;
	}
	Pronvek_Qinv_index_release(x);
	x = make_index(p);
	Pronvek_Qinv_index_tp *old;
	{
		std::lock_guard<std::mutex> lock(last_index_lock);
		old = last_index;
		last_index = Pronvek_Qinv_index_share(x);
	}
	Pronvek_Qinv_index_release(old);
	return x;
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
	blocks_tp blocks = {0, NULL, NULL, NULL, NULL, -1, NULL, NULL, NULL};
	Pronvek_Qinv_tp *qinv = NULL;
	Pronvek_graph_tp *g = NULL;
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

	perm = Calloc(n, int);
	for (int t = 0; t < n; t++) {
		perm[problem->sub_sm_fact.remap[t]] = t;
	}
	if (n > 0) {
		rc = find_blocks(&blocks, L);
	}
	if (rc == Pronvek_SUCCESS) {
		if (n > 0) {
			pattern_tp pat = {L, flags, g, problem->sub_sm_fact.remap, perm};
			qinv = Pronvek_Qinv_new(shared_index(&pat));
		} else {
			qinv = Pronvek_Qinv_new(Pronvek_Qinv_index_alloc(0, 0, Pronvek_Qinv_index_nnode(g)));
		}
	}
	if (n > 0 && rc == Pronvek_SUCCESS) {
		qinv_ctx c;
		c.L = L;
		c.b = &blocks;
		c.index = qinv->index;
		c.values = qinv->values;
		c.perm = perm;
		c.nc = (problem->sub_constr ? problem->sub_constr->nc : 0);
		c.qi_at_m = problem->qi_at_m;
		c.constr_m = problem->constr_m;
		c.failed = 0;
		rc = selected_inverse(&c);
	}

	if (rc == Pronvek_SUCCESS) {
		problem->sub_inverse = qinv;
	} else {
		Pronvek_Qinv_free(qinv);
	}
	free_blocks(&blocks);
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

	Pronvek_notice(stdout, "\n\n\n%s: nmissing %d\n\n", __func__, nmissing);
	if (nmissing) {
		Pronvek_stop(stdout, Pronvek_STOP_ABORT, NULL);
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
