/*
 * Checks how a precision function on a graph becomes a sparse matrix and then its Cholesky factor,
 * with dense matrices as the reference. Tests usually draw a pattern and a dense matrix, serve the
 * matrix through checked_Qfunc, build into a record and factorise it in place, so the built matrix
 * must be examined before the factorisation replaces it. Other tests feed in bad values or
 * indefinite matrices, with error catching on and off, or copy factors and count their entries.
 * The catch mode, the thread count and the thread id are shared by the whole process, so the tests
 * that change them also set them back.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <omp.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dense.h"
#include "error-handler.h"
#include "graph_fixtures.h"
#include "openmp.h"
#include "smtp-taucs.h"
#include "snfix.h"
#include "sparse-interface.h"
#include "tabulate-Qfunc.h"
#include "taucs.h"
#include "taucs_sn_llt.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

// A precision function over a dense matrix that also checks how it is called.
struct checked_Q {
	const dense::mat *a;
	int n;
	int expect_tid;
	// Atomic because the build may call the function from several threads at once.
	std::atomic<int> bad_order{0}, bad_tid{0}, calls{0};
	int nan_at = -1;		       // node whose diagonal is bad, -2 every node, or -1
	double bad = NAN;		       // the value returned there
};

// Wrong calls are counted and still answered, so the build runs to its end and the test judges the
// counters afterwards on its own thread.
double checked_Qfunc(int i, int j, void *arg)
{
	checked_Q *q = (checked_Q *) arg;
	q->calls++;
	// The build is expected to ask for each pair with the larger node first.
	if (i < j) {
		q->bad_order++;
	}
	if (gfix::thread_id() != q->expect_tid) {
		q->bad_tid++;
	}
	if (i == j && (i == q->nan_at || (q->nan_at == -2))) {
		return q->bad;
	}
	return (double) dense::at(*q->a, q->n, i, j);
}

// A built-and-factorised record of the supernodal solver.
struct record {
	taucs_ccs_matrix *L = NULL;
	supernodal_factor_matrix *symb = NULL;
	double *inv_diag = NULL;
	Pronvek_fact_info_tp finfo = {0, 0, 0};
	// This also runs when an ASSERT leaves the test early. A test that frees a member by hand must
	// therefore set it to NULL, or it would be freed twice.
	~record() { Pronvek_free_fact_sparse_matrix_TAUCS(L, inv_diag, symb); }
};

// Dense form of a compressed-column lower matrix.
dense::mat dense_of(const taucs_ccs_matrix *C)
{
	int n = C->n;
	dense::mat d((size_t) n * n, 0.0L);
	for (int j = 0; j < n; j++) {
		for (int ip = C->colptr[j]; ip < C->colptr[j + 1]; ip++) {
			dense::at(d, n, C->rowind[ip], j) = C->values[ip];
		}
	}
	return d;
}

long double max_rel(const dense::mat &a, const dense::mat &b)
{
	return dense::max_rel_diff(std::vector<long double>(a.begin(), a.end()), std::vector<long double>(b.begin(), b.end()));
}

std::vector<int> identity(int n)
{
	std::vector<int> id(n);
	for (int i = 0; i < n; i++) {
		id[i] = i;
	}
	return id;
}

// Keeps Pronvek_catch_error_for_zarn at a value for the lifetime of the object.
struct catch_mode {
	int old;
	// The old value is saved in the initialiser list, before the body overwrites the global. The
	// destructor puts it back even when an ASSERT ends the test early.
	explicit catch_mode(int on) : old(Pronvek_catch_error_for_zarn) { Pronvek_catch_error_for_zarn = on; }
	~catch_mode() { Pronvek_catch_error_for_zarn = old; }
};

} // namespace

TEST(FrontEnd, OneNodeAndNoEdges)
{
	struct {
		std::vector<double> diag;
	} cases[] = {{{4.0}}, {{4.0, 9.0, 2.25, 1.0}}};
	for (auto &c : cases) {
		int n = (int) c.diag.size();
		gfix::pattern adj(n);
		dense::mat a((size_t) n * n, 0.0L);
		for (int i = 0; i < n; i++) {
			dense::at(a, n, i, i) = c.diag[i];
		}
		Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
		checked_Q q;
		q.a = &a;
		q.n = n;
		q.expect_tid = gfix::thread_id();
		std::vector<int> remap = identity(n);
		record r;
		ASSERT_EQ(Pronvek_build_sparse_matrix_TAUCS(&r.L, checked_Qfunc, &q, g, remap.data()), 0);
		ASSERT_EQ(Pronvek_factorise_sparse_matrix_TAUCS(&r.L, &r.symb, &r.finfo, &r.inv_diag), 0);
		EXPECT_EQ(r.L->flags, 0x805);
		EXPECT_EQ(r.finfo.n, n);
		// nnz counts the diagonal and both triangles, so without edges it is just n.
		EXPECT_EQ(r.finfo.nnz, n);
		EXPECT_EQ(r.finfo.nfillin, 0);
		for (int i = 0; i < n; i++) {
			EXPECT_EQ(r.L->colptr[i], i);
			// The roots of 4, 9, 2.25 and 1 are 2, 3, 1.5 and 1, all exact, so plain equality is
			// enough.
			EXPECT_EQ(r.L->values[i], sqrt(c.diag[i]));
			EXPECT_EQ(r.inv_diag[i], 1.0 / sqrt(c.diag[i]));
		}
		Pronvek_free_graph(g);
	}
}

TEST(FrontEnd, EmptyGraphStoresNothing)
{
	// A pointer that is neither null nor usable: the build has to overwrite it with null and must
	// not read through it.
	taucs_ccs_matrix *L = (taucs_ccs_matrix *) 1;
	EXPECT_EQ(Pronvek_build_sparse_matrix_TAUCS(&L, checked_Qfunc, NULL, NULL, NULL), 0);
	EXPECT_EQ(L, nullptr);
}

// For random graphs and every ordering: the built matrix is the lower triangle
// of P Q P^T, L matches a dense Cholesky of it, its columns start with the
// diagonal, and the counts of L agree with a dense symbolic elimination.
TEST(FrontEnd, EveryOrderingMatchesDenseCholesky)
{
	std::mt19937 rng(11);
	const int orderings[] = {Pronvek_REORDER_IDENTITY, Pronvek_REORDER_METIS, Pronvek_REORDER_GENMMD,
				 Pronvek_REORDER_AMD, Pronvek_REORDER_MD, Pronvek_REORDER_MMD, Pronvek_REORDER_AMDBAR,
				 Pronvek_REORDER_AMDC, Pronvek_REORDER_AMDBARC, Pronvek_REORDER_REVERSE_IDENTITY};
	struct {
		int n;
		double p;
	} cases[] = {{2, 1.0}, {25, 0.15}, {70, 0.06}, {120, 0.03}};
	std::set<int> unavailable;
	for (auto &c : cases) {
		gfix::pattern adj = dense::random_pattern(c.n, c.p, rng);
		dense::mat a = dense::random_spd(adj, rng);
		Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
		for (int id : orderings) {
			SCOPED_TRACE(std::string(Pronvek_reorder_name(id)) + " n=" + std::to_string(c.n));
			int *remap = NULL, rc;
			{
				// Lives only for this block, so errors from an ordering that is absent from the
				// build are captured while later ones are not.
				gfix::error_capture errors;
				rc = Pronvek_compute_reordering_TAUCS(&remap, g, id, NULL);
			}
			if (rc != 0) {
				// Not every ordering routine is part of every build.
				EXPECT_TRUE(id != Pronvek_REORDER_IDENTITY && id != Pronvek_REORDER_METIS && id != Pronvek_REORDER_AMDC);
				// A set, because an ordering that is absent fails again for each of the graphs and
				// should be listed once at the end.
				unavailable.insert(id);
				continue;
			}
			std::vector<int> inv(remap, remap + c.n);
			// The dense matrix is put in the same order as the sparse one, so b and its Cholesky
			// factor ref can be compared entry by entry.
			dense::mat b = snfix::permuted(a, c.n, inv), ref;
			ASSERT_TRUE(dense::cholesky(b, c.n, ref));
			auto st = snfix::dense_symbolic(b, c.n);
			long fill = 0;
			for (int j = 0; j < c.n; j++) {
				// st[j] lists the rows below the diagonal in column j of L. The sum leaves out the
				// diagonal, and the whole factor therefore has c.n + fill entries.
				fill += (long) st[j].size();
			}

			checked_Q q;
			q.a = &a;
			q.n = c.n;
			q.expect_tid = gfix::thread_id();
			record r;
			ASSERT_EQ(Pronvek_build_sparse_matrix_TAUCS(&r.L, checked_Qfunc, &q, g, remap), 0);
			EXPECT_EQ(r.L->flags, 0x80D);
			dense::mat lower = dense_of(r.L);
			for (int j = 0; j < c.n; j++) {
				for (int i = j; i < c.n; i++) {
					// The build only moves values and does no arithmetic, so they must agree
					// exactly. Pairs without an edge are compared too and must be zero on both
					// sides.
					ASSERT_EQ(dense::at(lower, c.n, i, j), (double) dense::at(b, c.n, i, j));
				}
			}
			EXPECT_EQ(q.bad_order.load(), 0);

			// On success r.L is replaced by the factor, so the checks of the built matrix have to
			// stand above this call.
			ASSERT_EQ(Pronvek_factorise_sparse_matrix_TAUCS(&r.L, &r.symb, &r.finfo, &r.inv_diag), 0);
			EXPECT_LT(max_rel(dense_of(r.L), ref), 1e-12L);
			EXPECT_EQ(Pronvek_my_taucs_supernodal_factor_matrix_nnz(r.symb), c.n + fill);
			EXPECT_EQ(r.L->colptr[c.n], c.n + fill);
			// Fill-in is what L has below the diagonal beyond one triangle of Q. For two joined
			// nodes fill is 1 and nnz is 4, so 1 - (4 - 2) / 2 = 0.
			EXPECT_EQ(r.finfo.nfillin, fill - (r.finfo.nnz - c.n) / 2);
			for (int j = 0; j < c.n; j++) {
				ASSERT_EQ(r.L->rowind[r.L->colptr[j]], j);
				EXPECT_EQ(r.inv_diag[j], 1.0 / r.L->values[r.L->colptr[j]]);
			}
			// After the factorisation symb keeps the analysis without its numerical blocks; the
			// values are in r.L.
			for (int s = 0; s < r.symb->n_sn; s++) {
				ASSERT_EQ(r.symb->sn_blocks[s], nullptr);
			}
			Free(remap);
		}
		Pronvek_free_graph(g);
	}
	for (int id : unavailable) {
		printf("ordering %s is not available in this build\n", Pronvek_reorder_name(id));
	}
}

// Workers of the build read the caller's thread id.
TEST(FrontEnd, BuildCarriesTheCallersThreadId)
{
	std::mt19937 rng(2);
	int n = 400;
	gfix::pattern adj = snfix::lattice(20, 20, 1, 1, false);
	dense::mat a = dense::random_spd(adj, rng);
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	std::vector<int> remap = identity(n);
	int old = gfix::thread_id();
	// An id set on this thread alone. The workers must be given it by the build, or checked_Qfunc
	// counts them in bad_tid.
	gfix::set_thread_id(5);
	checked_Q q;
	q.a = &a;
	q.n = n;
	q.expect_tid = 5;
	record r;
	omp_set_num_threads(4);
	ASSERT_EQ(Pronvek_build_sparse_matrix_TAUCS(&r.L, checked_Qfunc, &q, g, remap.data()), 0);
	// The build must leave the caller's id in place, so this is checked before the old id is
	// restored.
	EXPECT_EQ(gfix::thread_id(), 5);
	gfix::set_thread_id(old);
	omp_set_num_threads(omp_get_num_procs());
	EXPECT_EQ(q.bad_tid.load(), 0);
	// One call for each node and one for each edge: a 20 by 20 lattice has 400 nodes and 2 * 20 *
	// 19 = 760 edges, so 1160 calls.
	EXPECT_EQ(q.calls.load(), n + 2 * 20 * 19);
	Pronvek_free_graph(g);
}

// NaN and infinite values alike: announced once, nothing stored, code 1.
TEST(FrontEnd, CatchModeNanGivesOneMessageAndNoMatrix)
{
	catch_mode on(1);
	std::mt19937 rng(4);
	int n = 60;
	gfix::pattern adj = dense::random_pattern(n, 0.1, rng);
	dense::mat a = dense::random_spd(adj, rng);
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	std::vector<int> remap = identity(n);
	for (double bad : {(double) NAN, (double) INFINITY, -(double) INFINITY}) {
		SCOPED_TRACE(bad);
		checked_Q q;
		q.a = &a;
		q.n = n;
		q.expect_tid = gfix::thread_id();
		// With 60 bad nodes several threads may meet one at the same time, yet the message must
		// appear once.
		q.nan_at = -2;		       // every diagonal element is bad
		q.bad = bad;
		taucs_ccs_matrix *L = NULL;
		testing::internal::CaptureStdout();
		int rc = Pronvek_build_sparse_matrix_TAUCS(&L, checked_Qfunc, &q, g, remap.data());
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(rc, 1);
		EXPECT_EQ(L, nullptr);
		const std::string tail = "I will try to fix it...";
		// Without this the unsigned subtraction below would wrap around when the output is shorter
		// than the tail.
		ASSERT_GE(out.size(), tail.size());
		EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
		size_t count = 0;
		// Counts the occurrences by searching again from one character after the last hit.
		for (size_t p = out.find(tail); p != std::string::npos; p = out.find(tail, p + 1)) {
			count++;
		}
		EXPECT_EQ(count, 1u);
		EXPECT_NE(out.find("Variable evaluates to NAN or INF"), std::string::npos);
	}
	Pronvek_free_graph(g);
}

// From an unscaled table on the graph the build places the table's values
// itself: the same matrix, bit for bit, as through the table's lookup; a bad
// value in the table is caught as through a callback.
TEST(FrontEnd, BuildFromTableRowsIsTheLookupBuild)
{
	catch_mode on(1);
	std::mt19937 rng(8);
	const int n = 45;
	gfix::pattern adj = dense::random_pattern(n, 0.1, rng);
	dense::mat a = dense::random_spd(adj, rng);
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	checked_Q q;
	q.a = &a;
	q.n = n;
	q.expect_tid = gfix::thread_id();
	Pronvek_tabulate_Qfunc_tp *tab = NULL;
	ASSERT_EQ(Pronvek_tabulate_Qfunc(&tab, g, checked_Qfunc, &q, NULL, NULL, NULL), 0);
	// The same values behind a function that is not the table's own lookup.
	Pronvek_Qfunc_tp *lookup = [](int i, int j, void *arg) { return Pronvek_tabulate_Qfunction_std(i, j, arg); };

	std::vector<int> id = identity(n), rev(n), shuffled = identity(n);
	for (int i = 0; i < n; i++) {
		// Reversal swaps which end of each edge comes first in the matrix, so each off-diagonal
		// value goes to the column of its other node.
		rev[i] = n - 1 - i;
	}
	std::shuffle(shuffled.begin(), shuffled.end(), rng);
	for (auto *remap : {&id, &rev, &shuffled}) {
		taucs_ccs_matrix *A = NULL, *B = NULL;
		// This call passes the table's own lookup function, the next one the wrapper, and the
		// resulting matrices have to agree in flags, pattern and values.
		ASSERT_EQ(Pronvek_build_sparse_matrix_TAUCS(&A, Pronvek_tabulate_Qfunction_std, tab->Qfunc_arg, g,
							    remap->data()), 0);
		ASSERT_EQ(Pronvek_build_sparse_matrix_TAUCS(&B, lookup, tab->Qfunc_arg, g, remap->data()), 0);
		EXPECT_EQ(A->flags, B->flags);
		ASSERT_EQ(A->colptr[n], B->colptr[n]);
		EXPECT_EQ(std::vector<int>(A->colptr, A->colptr + n + 1), std::vector<int>(B->colptr, B->colptr + n + 1));
		EXPECT_EQ(std::vector<int>(A->rowind, A->rowind + A->colptr[n]),
			  std::vector<int>(B->rowind, B->rowind + B->colptr[n]));
		EXPECT_EQ(std::vector<double>(A->values, A->values + A->colptr[n]),
			  std::vector<double>(B->values, B->values + B->colptr[n]));
		taucs_ccs_free(A);
		taucs_ccs_free(B);
	}

	// The first value of a row is its diagonal, so this spoils the entry (7,7) that the message
	// must name.
	tab->Qfunc_arg->values[tab->Qfunc_arg->start[7]] = NAN;
	taucs_ccs_matrix *L = NULL;
	testing::internal::CaptureStdout();
	int rc = Pronvek_build_sparse_matrix_TAUCS(&L, Pronvek_tabulate_Qfunction_std, tab->Qfunc_arg, g, id.data());
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(rc, 1);
	EXPECT_EQ(L, nullptr);
	EXPECT_NE(out.find("Variable evaluates to NAN or INF. idx=(7,7)"), std::string::npos);
	Pronvek_free_tabulate_Qfunc(tab);
	Pronvek_free_graph(g);
}

// A table large enough to be searched on several threads: with bad values
// in two rows the report names the first of them, as a search in order would.
TEST(FrontEnd, BuildFromLargeTableReportsTheFirstBadRow)
{
	catch_mode on(1);
	const int n = 60000;
	gfix::pattern adj(n);
	for (int i = 0; i + 1 < n; i++) {
		adj[i].push_back(i + 1);
		adj[i + 1].push_back(i);
	}
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	Pronvek_Qfunc_tp *chain = [](int i, int j, void *) { return (i == j ? 2.5 : -1.0); };
	Pronvek_tabulate_Qfunc_tp *tab = NULL;
	ASSERT_EQ(Pronvek_tabulate_Qfunc(&tab, g, chain, NULL, NULL, NULL, NULL), 0);
	Pronvek_tabulate_Qfunc_arg_tp *t = tab->Qfunc_arg;
	// The chain has 60000 diagonal values and 59999 edges stored once each, 119999 in all. A much
	// smaller n would stop the test here instead of letting it pass without the threaded search.
	ASSERT_GE(t->start[n], 100000);
	// The value after the diagonal of row i belongs to the edge to i + 1, so the bad entries are
	// (45000,45001) and (31000,31001).
	t->values[t->start[45000] + 1] = INFINITY;
	t->values[t->start[31000] + 1] = NAN;
	std::vector<int> id = identity(n);
	// With four threads either bad row may be found first, but the report has to be the same as
	// with one.
	for (int threads : {1, 4}) {
		omp_set_num_threads(threads);
		taucs_ccs_matrix *L = NULL;
		testing::internal::CaptureStdout();
		int rc = Pronvek_build_sparse_matrix_TAUCS(&L, Pronvek_tabulate_Qfunction_std, t, g, id.data());
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(rc, 1) << threads << " threads";
		EXPECT_EQ(L, nullptr);
		EXPECT_NE(out.find("Variable evaluates to NAN or INF. idx=(31000,31001)"), std::string::npos) << out;
	}
	omp_set_num_threads(omp_get_num_procs());
	Pronvek_free_tabulate_Qfunc(tab);
	Pronvek_free_graph(g);
}

// Without catch mode a bad value is announced on standard output and then
// stops the program; the child sends its standard output to standard error so
// that the death test sees the announcement as the last thing written.
TEST(FrontEndDeathTest, NanWithoutCatchModeStops)
{
	catch_mode off(0);
	int n = 3;
	gfix::pattern adj(n);
	dense::mat a((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		dense::at(a, n, i, i) = 1.0L;
	}
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	std::vector<int> remap = identity(n);
	for (double bad : {(double) NAN, (double) INFINITY}) {
		SCOPED_TRACE(bad);
		checked_Q q;
		q.a = &a;
		q.n = n;
		q.expect_tid = 0;
		q.nan_at = 1;
		q.bad = bad;
		taucs_ccs_matrix *L = NULL;
		// The statement runs in a child process, so the redirection does not reach the test
		// itself. Flushing first keeps text already buffered for standard output from going to
		// standard error, and the $ in the pattern demands that nothing follows the message.
		EXPECT_DEATH(
			{
				fflush(stdout);
				dup2(2, 1);
				Pronvek_build_sparse_matrix_TAUCS(&L, checked_Qfunc, &q, g, remap.data());
			},
			"Variable evaluates to NAN or INF\\. idx=\\(1,1\\)\\. I will try to fix it\\.\\.\\.$");
	}
	Pronvek_free_graph(g);
}

// A matrix that is not positive definite returns 2 and keeps the built matrix
// and the analysis; the next factorisation of a rebuilt matrix reuses the analysis.
TEST(FrontEnd, IndefiniteKeepsMatrixAndAnalysis)
{
	int n = 30;
	gfix::pattern adj = snfix::lattice(n, 1, 1, 1, false);
	dense::mat bad((size_t) n * n, 0.0L), good;
	for (int i = 0; i < n; i++) {
		// Two neighbours form a block with 1 on the diagonal and -1 beside it, whose determinant
		// is 0, so the matrix is not positive definite under any ordering.
		dense::at(bad, n, i, i) = 1.0L;
		for (int j : adj[i]) {
			dense::at(bad, n, i, j) = -1.0L;
		}
	}
	good = bad;
	for (int i = 0; i < n; i++) {
		// A node has at most two neighbours with -1 each, so 2.5 dominates its row and makes the
		// matrix positive definite. The pattern stays the same, which lets the analysis carry
		// over.
		dense::at(good, n, i, i) = 2.5L;
	}
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	std::mt19937 rng(9);
	std::vector<int> remap = snfix::random_perm(n, rng);

	for (int catching : {1, 0}) {
		catch_mode mode(catching);
		checked_Q qb, qg;
		qb.a = &bad;
		qg.a = &good;
		qb.n = qg.n = n;
		qb.expect_tid = qg.expect_tid = gfix::thread_id();
		record r;
		ASSERT_EQ(Pronvek_build_sparse_matrix_TAUCS(&r.L, checked_Qfunc, &qb, g, remap.data()), 0);
		taucs_ccs_matrix *built = r.L;
		std::string out;
		int rc;
		{
			gfix::error_capture errors;
			testing::internal::CaptureStdout();
			rc = Pronvek_factorise_sparse_matrix_TAUCS(&r.L, &r.symb, &r.finfo, &r.inv_diag);
			out = testing::internal::GetCapturedStdout();
			// With catching on, the failure is announced on standard output and the error handler
			// is not called; with it off, the handler gets code 2 and nothing is printed. The
			// return code is 2 both ways.
			if (catching) {
				EXPECT_TRUE(errors.codes.empty());
				EXPECT_NE(out.find("Fail to factorize Q. I will try to fix it...\n\n"), std::string::npos);
			} else {
				EXPECT_EQ(errors.last_code(), 2);
				EXPECT_EQ(out, "");
			}
		}
		EXPECT_EQ(rc, 2);
		// The same pointer as before the call: on failure the built matrix is neither freed nor
		// replaced.
		EXPECT_EQ(r.L, built);
		ASSERT_NE(r.symb, nullptr);
		EXPECT_EQ(r.inv_diag, nullptr);

		supernodal_factor_matrix *analysis = r.symb;
		taucs_ccs_free(r.L);
		// Cleared so that the record does not free the old matrix again if the rebuild fails.
		r.L = NULL;
		ASSERT_EQ(Pronvek_build_sparse_matrix_TAUCS(&r.L, checked_Qfunc, &qg, g, remap.data()), 0);
		ASSERT_EQ(Pronvek_factorise_sparse_matrix_TAUCS(&r.L, &r.symb, &r.finfo, &r.inv_diag), 0);
		// An equal pointer shows that the analysis left by the failed attempt was used and not
		// made anew.
		EXPECT_EQ(r.symb, analysis);
		dense::mat ref;
		ASSERT_TRUE(dense::cholesky(snfix::permuted(good, n, remap), n, ref));
		EXPECT_LT(max_rel(dense_of(r.L), ref), 1e-12L);
	}
	Pronvek_free_graph(g);
}

// A supernode of s columns and u rows holds s (s + 1) / 2 entries in its triangle and s (u - s)
// below it. For s = 2 and u = 5 that is 3 + 6 = 9.
TEST(FrontEnd, NnzCountsOfHandMadeFactors)
{
	struct {
		std::vector<int> s, u;
		long long nnz;
	} cases[] = {{{3}, {3}, 6}, {{2}, {5}, 9}, {{2, 3, 1}, {5, 3, 1}, 9 + 6 + 1}, {{}, {}, 0}};
	for (auto &c : cases) {
		supernodal_factor_matrix L = {};
		L.n_sn = (int) c.s.size();
		// The factor borrows the arrays of the vectors and must not be freed as a factor.
		L.sn_size = c.s.data();
		L.sn_up_size = c.u.data();
		EXPECT_EQ(Pronvek_my_taucs_supernodal_factor_matrix_nnz(&L), c.nnz);
	}
}

TEST(FrontEnd, DuplicatesAreDeepAndComplete)
{
	std::mt19937 rng(8);
	int n = 80;
	gfix::pattern adj = dense::random_pattern(n, 0.06, rng);
	dense::mat a = dense::random_spd(adj, rng);
	taucs_ccs_matrix *A = snfix::lower_ccs(a, n, identity(n));
	supernodal_factor_matrix *L = taucs_ccs_factor_llt_symbolic(A);
	ASSERT_EQ(taucs_ccs_factor_llt_numeric(A, L), 0);

	// The order of the rounds matters: the first copies a factor with values and ends by freeing
	// the values of L, so the second copies the analysis alone.
	for (int numeric : {1, 0}) {
		supernodal_factor_matrix *D = Pronvek_my_taucs_supernodal_factor_matrix_duplicate(L);
		ASSERT_NE(D, nullptr);
		ASSERT_EQ(D->n, L->n);
		ASSERT_EQ(D->n_sn, L->n_sn);
		EXPECT_EQ(std::vector<int>(D->first_child, D->first_child + n + 1),
			  std::vector<int>(L->first_child, L->first_child + n + 1));
		for (int s = 0; s < L->n_sn; s++) {
			int k = L->sn_size[s], u = L->sn_up_size[s];
			// Different addresses with equal contents show that the copy shares no row list with
			// the source.
			ASSERT_NE(D->sn_struct[s], L->sn_struct[s]);
			EXPECT_EQ(std::vector<int>(D->sn_struct[s], D->sn_struct[s] + u),
				  std::vector<int>(L->sn_struct[s], L->sn_struct[s] + u));
			if (numeric) {
				EXPECT_EQ(std::vector<double>(D->sn_blocks[s], D->sn_blocks[s] + k * k),
					  std::vector<double>(L->sn_blocks[s], L->sn_blocks[s] + k * k));
				// A supernode with as many rows as columns has nothing below its square block, so
				// there is no second block to read.
				if (u > k) {
					EXPECT_EQ(std::vector<double>(D->up_blocks[s], D->up_blocks[s] + k * (u - k)),
						  std::vector<double>(L->up_blocks[s], L->up_blocks[s] + k * (u - k)));
				}
			} else {
				EXPECT_EQ(D->sn_blocks[s], nullptr);
				EXPECT_EQ(D->up_blocks[s], nullptr);
			}
		}
		if (numeric) {
			// The copy is a factor of its own: it converts to the same L.
			taucs_ccs_matrix *C1 = my_taucs_dsupernodal_factor_to_ccs(L), *C2 = my_taucs_dsupernodal_factor_to_ccs(D);
			// Converts once and copies the result, so C3 tests the copying of a column matrix
			// while C2 tests the copied factor.
			taucs_ccs_matrix *C3 = Pronvek_my_taucs_dccs_duplicate(C1, C1->flags);
			for (taucs_ccs_matrix *C : {C2, C3}) {
				ASSERT_EQ(C->colptr[n], C1->colptr[n]);
				EXPECT_EQ(std::vector<int>(C->rowind, C->rowind + C->colptr[n]),
					  std::vector<int>(C1->rowind, C1->rowind + C1->colptr[n]));
				EXPECT_EQ(std::vector<double>(C->values, C->values + C->colptr[n]),
					  std::vector<double>(C1->values, C1->values + C1->colptr[n]));
			}
			EXPECT_EQ(C3->flags, 0x805);
			taucs_ccs_free(C1);
			taucs_ccs_free(C2);
			taucs_ccs_free(C3);
		}
		taucs_supernodal_factor_free(D);
		// Frees the numerical blocks of L and keeps its analysis, which the next round duplicates
		// and which is freed at the end of the test.
		taucs_supernodal_factor_free_numeric(L);
	}
	EXPECT_EQ(Pronvek_my_taucs_supernodal_factor_matrix_duplicate(NULL), nullptr);
	EXPECT_EQ(Pronvek_my_taucs_dccs_duplicate(NULL, 0), nullptr);
	taucs_supernodal_factor_free(L);
	taucs_ccs_free(A);
}
