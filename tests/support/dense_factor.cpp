/*
 * Builds the Cholesky factor of a permuted matrix densely and lays it out as the compressed-column
 * L of the solver. make permutes Q, factors it, derives the filled pattern, groups columns into
 * supernodes, orders their rows and copies the values, each step using the one before. remap_by
 * and use_supernodal_factor call the library's own reordering and factorisation instead. A remap
 * takes a node to its reordered index throughout.
 */
#include "dense_factor.h"

#include <algorithm>

#include "error-handler.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace dfactor {

factor::~factor()
{
	// The factor owns all three, and its copy operations are deleted, so no second object frees
	// them.
	taucs_ccs_free(L);
	Free(inv_diag);
	Pronvek_free_graph(graph);
}

std::vector<int> random_remap(int n, std::mt19937 &rng)
{
	std::vector<int> r(n);
	for (int i = 0; i < n; i++) {
		r[i] = i;
	}
	std::shuffle(r.begin(), r.end(), rng);
	return r;
}

std::vector<long double> to_reordered(const factor &f, const std::vector<long double> &x)
{
	std::vector<long double> y(f.n);
	for (int i = 0; i < f.n; i++) {
		y[f.remap[i]] = x[i];
	}
	return y;
}

std::vector<long double> from_reordered(const factor &f, const std::vector<long double> &x)
{
	std::vector<long double> y(f.n);
	for (int i = 0; i < f.n; i++) {
		y[i] = x[f.remap[i]];
	}
	return y;
}

static Pronvek_graph_tp *make_graph(const adjacency &adj, const std::vector<int> &mother)
{
	Pronvek_graph_tp *g = NULL;
	int n = (int) adj.size();
	size_t total = 0;

	Pronvek_make_empty_graph(&g);
	g->n = n;
	if (n == 0) {
		return g;
	}
	g->nnbs = Calloc(n, int);
	g->nbs = Calloc(n, int *);
	for (int i = 0; i < n; i++) {
		total += adj[i].size();
	}
	// All neighbour lists share one block, and nbs[i] points at the start of node i's part. Lists
	// of length 2, 0 and 1 start at lists, NULL and lists + 2.
	int *lists = total ? Calloc(total, int) : NULL;
	for (int i = 0, k = 0; i < n; i++) {
		g->nnbs[i] = (int) adj[i].size();
		g->nbs[i] = g->nnbs[i] ? lists + k : NULL;
		for (int j : adj[i]) {
			lists[k++] = j;
		}
	}
	if (!mother.empty()) {
		g->mothergraph_idx = Calloc(n, int);
		for (int i = 0; i < n; i++) {
			g->mothergraph_idx[i] = mother[i];
		}
	}
	return g;
}

std::vector<int> remap_by(int id, const adjacency &adj)
{
	Pronvek_graph_tp *g = make_graph(adj, std::vector<int>());
	Pronvek_sm_fact_tp fact = {};
	int saved = Pronvek_reorder;

	fact.smtp = Pronvek_SMTP_TAUCS;
	Pronvek_reorder = id;
	Pronvek_compute_reordering(&fact, g, NULL);
	// The previous setting is put back so that later reorderings are not affected by this call.
	Pronvek_reorder = saved;
	// The result is copied out before the reordering that holds it is freed.
	std::vector<int> remap(fact.remap, fact.remap + adj.size());
	Pronvek_free_reordering(&fact);
	Pronvek_free_graph(g);
	return remap;
}

static double dense_Qfunc(int i, int j, void *arg)
{
	const factor *f = (const factor *) arg;
	// Reads Q in node numbering, not Qp, because the remap is handed to the matrix builder
	// separately.
	return (double) dense::at(f->Q, f->n, i, j);
}

void use_supernodal_factor(factor &f)
{
	taucs_ccs_matrix *L = NULL;
	supernodal_factor_matrix *symb = NULL;
	Pronvek_fact_info_tp finfo;
	double *inv = NULL;

	Pronvek_build_sparse_matrix_TAUCS(&L, dense_Qfunc, &f, f.graph, f.remap.data());
	Pronvek_factorise_sparse_matrix_TAUCS(&L, &symb, &finfo, &inv);
	// The old L and inverse diagonal are released only once their replacements exist. Lp, filled
	// and sn_first stay as make left them.
	Pronvek_free_fact_sparse_matrix_TAUCS(f.L, f.inv_diag, symb);
	f.L = L;
	f.inv_diag = inv;
}

factor *make(const adjacency &adj, const dense::mat &Q, const std::vector<int> &remap, unsigned shuffle_seed,
	     const std::vector<int> &mother)
{
	factor *f = new factor;
	int n = f->n = (int) adj.size();

	f->adj = adj;
	f->Q = Q;
	f->remap = remap;
	f->perm.assign(n, 0);
	for (int i = 0; i < n; i++) {
		// remap must be a permutation of 0..n-1, since its values are used as indices here and
		// below.
		f->perm[remap[i]] = i;
	}
	f->graph = make_graph(adj, mother);
	if (n == 0) {
		return f;
	}

	f->Qp.assign((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			dense::at(f->Qp, n, remap[i], remap[j]) = dense::at(Q, n, i, j);
		}
	}
	dense::cholesky(f->Qp, n, f->Lp);

	// Filled pattern: column k's rows below its first off-diagonal row p pass to column p.
	f->filled.assign(n, std::vector<char>(n, 0));
	for (int i = 0; i < n; i++) {
		f->filled[remap[i]][remap[i]] = 1;
		for (int j : adj[i]) {
			int a = std::max(remap[i], remap[j]), b = std::min(remap[i], remap[j]);
			f->filled[b][a] = 1;
		}
	}
	// Ascending order makes one pass enough: column p > k receives its fill before it is visited
	// itself. If column 0 has rows 1 and 3, then p = 1 and row 3 is added to column 1.
	for (int k = 0; k < n; k++) {
		int p = -1;
		for (int r = k + 1; r < n; r++) {
			if (f->filled[k][r]) {
				if (p < 0) {
					p = r;
				} else {
					f->filled[p][r] = 1;
				}
			}
		}
	}

	// Supernodes: column j + 1 joins j when struct(j) = {j + 1} u struct(j + 1).
	f->sn_first.assign(n, 0);
	// Column j joins its left neighbour when that column has row j and both agree on every row
	// below j. A full 3 x 3 pattern gives sn_first 0, 0, 0; a tridiagonal one gives 0, 1, 1.
	for (int j = 0; j < n; j++) {
		bool joins = j > 0 && f->filled[j - 1][j];
		for (int r = j + 1; joins && r < n; r++) {
			joins = f->filled[j - 1][r] == f->filled[j][r];
		}
		f->sn_first[j] = joins ? f->sn_first[j - 1] : j;
	}

	// Row order of each column: diagonal, later supernode columns, update rows.
	std::mt19937 rng(shuffle_seed);
	std::vector<std::vector<int>> rows(n);
	// Runs from right to left because a column that is not the last of its supernode copies the
	// list of the next column. The update rows are thus shuffled once per supernode: with columns
	// 1 and 2 and update rows 5, 4, the lists are 2, 5, 4 and 1, 2, 5, 4.
	for (int j = n - 1; j >= 0; j--) {
		int last = j;
		while (last + 1 < n && f->sn_first[last + 1] == f->sn_first[j]) {
			last++;
		}
		if (last != j) {
			rows[j] = rows[j + 1];
			rows[j].insert(rows[j].begin(), j);
			continue;
		}
		rows[j].push_back(j);
		std::vector<int> up;
		for (int r = j + 1; r < n; r++) {
			if (f->filled[j][r]) {
				up.push_back(r);
			}
		}
		if (shuffle_seed) {
			std::shuffle(up.begin(), up.end(), rng);
		}
		rows[j].insert(rows[j].end(), up.begin(), up.end());
	}

	int nnz = 0;
	for (int j = 0; j < n; j++) {
		nnz += (int) rows[j].size();
	}
	f->L = taucs_ccs_create(n, n, nnz, 0x805);
	f->inv_diag = Calloc(n, double);
	for (int j = 0, k = 0; j < n; j++) {
		f->L->colptr[j] = k;
		for (int r : rows[j]) {
			f->L->rowind[k] = r;
			f->L->values[k] = (double) dense::at(f->Lp, n, r, j);
			k++;
		}
		f->L->colptr[j + 1] = k;
		// Each row list starts with its own column, so the first value of the column is the
		// diagonal.
		f->inv_diag[j] = 1.0 / f->L->values[f->L->colptr[j]];
	}
	return f;
}

} // namespace dfactor
