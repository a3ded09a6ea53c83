/*
 * Checks the sparse-solver interface from the outside: first its default settings and the lookup
 * between ordering names and ids, then the numerical work done through a factor record. The
 * numerical tests follow one path: reorder, build, factorise, then solve, take the log-determinant
 * or compute the partial inverse, and finally free. Each result is compared with a dense reference
 * or with the solver's own routine. The ordering and the catch mode are process-wide globals that
 * the calls read, so small guard objects set them and put them back. Errors are recorded by a
 * handler object where the test expects to go on, and left to the default handler in the death
 * tests.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <string>

#include "captured-errors.h"
#include "error-handler.h"
#include "sparse-interface.h"


// Reads the globals as earlier tests in the same process left them, so a test that changes one
// must restore it, as reorder_as and catch_mode do.
TEST(SparseGlobals, InitialValues)
{
	EXPECT_EQ(Pronvek_smtp, Pronvek_SMTP_TAUCS);
	EXPECT_EQ(Pronvek_reorder, 0);
	EXPECT_EQ(Pronvek_catch_error_for_zarn, 0);
	EXPECT_EQ(Pronvek_global_node.factor, 2.0);
	EXPECT_EQ(Pronvek_global_node.degree, INT_MAX);
}

TEST(SparseSmtp, ValidSolverTypes)
{
	// Valid types are 1 to 3; 0 and 4 test the neighbours on both sides of that range.
	struct {
		int smtp, valid;
	} cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 0}};
	for (auto &c : cases) {
		EXPECT_EQ(Pronvek_valid_smtp(c.smtp), c.valid) << c.smtp;
	}
}

TEST(ReorderIds, NamesAndIdsRoundTrip)
{
	struct {
		int id;
		const char *name;
	} table[] = {{-1, "auto"},	{0, "default"}, {1, "identity"}, {2, "band"},	  {3, "metis"},
		     {4, "genmmd"},	{5, "amd"},	{6, "md"},	 {7, "mmd"},	  {8, "amdbar"},
		     {9, "amdc"},	{10, "amdbarc"}, {11, "reverseidentity"}};
	// One recorder and one stderr capture span the whole table, so a single lookup that reports an
	// error fails the checks after the loop.
	captured_errors rec;
	testing::internal::CaptureStderr();
	for (auto &t : table) {
		EXPECT_STREQ(Pronvek_reorder_name(t.id), t.name);
		EXPECT_EQ(Pronvek_reorder_id(t.name), t.id) << t.name;
	}
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(rec.last_code(), -1) << "no error expected";
}

TEST(ReorderIds, CaseDoesNotMatter)
{
	struct {
		const char *name;
		int id;
	} cases[] = {{"METIS", 3}, {"ReverseIdentity", 11}, {"AUTO", -1}, {"Auto", -1}, {"AmdBarC", 10}, {"MD", 6}};
	// The captures matter here because "auto" maps to -1, which is also what an unknown name
	// returns; only the silent stderr and the unset code tell the two apart.
	captured_errors rec;
	testing::internal::CaptureStderr();
	for (auto &c : cases) {
		EXPECT_EQ(Pronvek_reorder_id(c.name), c.id) << c.name;
	}
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(rec.last_code(), -1);
}

TEST(ReorderIds, UnknownNameReportsErrorNine)
{
	// "metis4" begins with a valid name, so a prefix match would wrongly accept it; "amd c" would
	// become the valid "amdc" if blanks were dropped; the empty name must be refused as well.
	for (const char *name : {"metis4", "", "amd c"}) {
		captured_errors rec;
		testing::internal::CaptureStderr();
		EXPECT_EQ(Pronvek_reorder_id(name), -1);
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
			  std::string("\n\t*** ERROR *** Reordering [") + name + "] not defined.\n");
		EXPECT_EQ(rec.last_code(), Pronvek_ERR_PARAM);
		EXPECT_EQ(rec.last_msg(), "Condition `0 == 1' is not TRUE");
	}
}

TEST(ReorderIds, UnknownIdReportsErrorNine)
{
	// 12 is one past the last id and -2 one below "auto", the lowest id that has a name.
	for (int id : {12, -2, INT_MIN}) {
		captured_errors rec;
		testing::internal::CaptureStderr();
		EXPECT_STREQ(Pronvek_reorder_name(id), "(unknown reording)");
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
			  "\n\t*** ERROR *** Reordering [" + std::to_string(id) + "] not defined.\n");
		EXPECT_EQ(rec.last_code(), Pronvek_ERR_PARAM);
		EXPECT_EQ(rec.last_msg(), "Condition `0 == 1' is not TRUE");
	}
}

TEST(ReorderIdsDeathTest, DefaultHandlerStopsOnUnknownName)
{
	// No captured_errors object here, so the default handler is in force. The call runs in a child
	// process, and the brackets are escaped because the expected text is a regular expression.
	EXPECT_DEATH(Pronvek_reorder_id("nosuchordering"), "Reordering \\[nosuchordering\\] not defined");
}

// ---------------------------------------------------------------------------
// Dispatch: reorder, build, factorise, solve, log-determinant and partial
// inverse through the record's solver type, against a dense reference.

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "dense.h"
#include "graph.h"
#include "graph_fixtures.h"
#include "problem-setup.h"
#include "qinv_view.h"
#include "smtp-band.h"
#include "smtp-taucs.h"

namespace {

// Pronvek_reorder set for the life of the object.
struct reorder_as {
	int saved;
	// The initialiser saves the old id before the body overwrites it. The destructor also runs
	// when a failed ASSERT leaves the test early, so later tests still see the old value.
	explicit reorder_as(int id) : saved(Pronvek_reorder) { Pronvek_reorder = id; }
	~reorder_as() { Pronvek_reorder = saved; }
};

// Catch mode on for the life of the object.
struct catch_mode {
	int saved;
	// Follows the same save and restore scheme as reorder_as; declare it before the call whose
	// failure should come back as a return code.
	catch_mode() : saved(Pronvek_catch_error_for_zarn) { Pronvek_catch_error_for_zarn = 1; }
	~catch_mode() { Pronvek_catch_error_for_zarn = saved; }
};

// A random SPD precision on a random graph, with its dense twin.
struct spd_case {
	Pronvek_graph_tp *graph = NULL;
	// The same matrix twice: q feeds the library's element callback in double precision, while a
	// is what the dense reference routines work on.
	gfix::dense_Q q;
	dense::mat a;
	spd_case(int n, double p, unsigned seed)
	{
		// The pattern and then the values come from this one generator, so swapping the two draws
		// would change the matrix that a seed gives.
		std::mt19937 rng(seed);
		gfix::pattern adj = dense::random_pattern(n, p, rng);
		graph = gfix::graph_from_pattern(adj);
		a = dense::random_spd(adj, rng);
		q.n = n;
		q.a.assign(a.begin(), a.end());
	}
	// The object owns graph. Records and problems that point to the graph must be done with it
	// before this runs.
	~spd_case() { Pronvek_free_graph(graph); }
};

} // namespace

TEST(Dispatch, SolvesLogdetAndInverseMatchDenseForBothSolvers)
{
	const int smtps[] = {Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS};
	// These are all the ids that the reordering call accepts; -1 and 12 are refused in
	// ReorderingEdgeCases.
	const int ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
	struct {
		int n;
		double p;
	} sizes[] = {{1, 0.0}, {25, 0.15}, {120, 0.03}};
	unsigned seed = 11;
	for (auto &sz : sizes) {
		spd_case c(sz.n, sz.p, seed++);
		int n = sz.n;
		long double ld_ref = dense::logdet(c.a, n);
		dense::mat inv = dense::inverse(c.a, n);
		std::vector<long double> b(n);
		for (int i = 0; i < n; i++) {
			b[i] = sin(1.0 + i);
		}
		std::vector<long double> x_ref = dense::solve(c.a, n, b);
		for (int smtp : smtps) {
			for (int id : ids) {
				SCOPED_TRACE(testing::Message() << "n " << n << " smtp " << smtp << " reorder " << id);
				// Must come before the reordering call, which takes the id from the global and not
				// from an argument.
				reorder_as r(id);
				Pronvek_sm_fact_tp fact;
				// A zeroed record has null pointers and zero bandwidth, the state from which the
				// reordering, build and free calls are used here.
				memset(&fact, 0, sizeof(fact));
				fact.smtp = smtp;
				ASSERT_EQ(Pronvek_compute_reordering(&fact, c.graph, NULL), 0);
				ASSERT_NE(fact.remap, nullptr);
				ASSERT_EQ(Pronvek_build_sparse_matrix(&fact, gfix::dense_Qfunc, &c.q, c.graph), 0);
				ASSERT_EQ(Pronvek_factorise_sparse_matrix(&fact, c.graph), 0);

				double ld = 0;
				ASSERT_EQ(Pronvek_log_determinant(&ld, &fact, c.graph), 0);
				// The tolerance is relative for large values and absolute for small ones: a
				// reference of -40 allows 4e-9, one of 0.2 allows 1e-10.
				EXPECT_NEAR(ld, (double) ld_ref, 1e-10 * fmax(1.0, fabs((double) ld_ref)));

				// The solves overwrite their right-hand side, so each needs its own copy of b.
				// Solving with L and then L^T on y must give what the combined solve gives on x.
				std::vector<double> x(b.begin(), b.end());
				ASSERT_EQ(Pronvek_solve_llt_sparse_matrix(x.data(), &fact, c.graph), 0);
				std::vector<double> y(b.begin(), b.end());
				ASSERT_EQ(Pronvek_solve_l_sparse_matrix(y.data(), &fact, c.graph), 0);
				ASSERT_EQ(Pronvek_solve_lt_sparse_matrix(y.data(), &fact, c.graph), 0);
				EXPECT_LT(dense::max_rel_diff(std::vector<long double>(x.begin(), x.end()), x_ref), 1e-10);
				EXPECT_LT(dense::max_rel_diff(std::vector<long double>(y.begin(), y.end()), x_ref), 1e-10);

				int idx = n / 2;
				std::vector<double> e(n, 0.0);
				// Solving for a unit vector gives column idx of the inverse; the special solve is
				// also told where the single 1 sits.
				e[idx] = 1.0;
				ASSERT_EQ(Pronvek_solve_llt_sparse_matrix_special(e.data(), &fact, c.graph, idx), 0);
				for (int i = 0; i < n; i++) {
					EXPECT_NEAR(e[i], (double) dense::at(inv, n, i, idx), 1e-10);
				}
				// A group of unit solves in the reordered numbering: the
				// first is the lone solve's column to the last bit.
				const int units[3] = { idx, 0, n - 1 };
				// The -1 fill is no right-hand side: units alone says where the ones go, and every
				// element must be overwritten for the comparisons to hold.
				std::vector<double> xs((size_t) n * 3, -1.0);
				ASSERT_EQ(Pronvek_solve_llt_sparse_matrix_units_mapped(xs.data(), 3, &fact, c.graph, units), 0);
				for (int i = 0; i < n; i++) {
					// Rows follow the reordered numbering with three solutions side by side: with
					// remap[i] = 4, solution 2 of node i is at 4 * 3 + 2 = 14. The comparison is
					// exact on purpose.
					EXPECT_EQ(e[i], xs[(size_t) fact.remap[i] * 3]);
					for (int r = 0; r < 3; r++) {
						EXPECT_NEAR(xs[(size_t) fact.remap[i] * 3 + r], (double) dense::at(inv, n, i, units[r]),
							    1e-10);
					}
				}

				Pronvek_problem_tp problem;
				memset(&problem, 0, sizeof(problem));
				problem.sub_graph = c.graph;
				// A plain struct copy, so both records point to the same factor and remap. fact
				// stays the owner: only the inverse is freed through problem.
				problem.sub_sm_fact = fact;
				ASSERT_EQ(Pronvek_compute_Qinv(&problem, 2), 0);
				for (int i = 0; i < n; i++) {
					// The partial inverse is indexed by reordered numbers, the dense one by the
					// original node numbers.
					int k = fact.remap[i];
					double *v = qview::ptr(problem.sub_inverse, k, k);
					ASSERT_NE(v, nullptr);
					EXPECT_NEAR(*v, (double) dense::at(inv, n, i, i), 1e-10 * (double) dense::at(inv, n, i, i));
				}
				Pronvek_free_Qinv(&problem);

				EXPECT_EQ(Pronvek_free_fact_sparse_matrix(&fact), 0);
				// A second free of the same record must succeed and do nothing, which depends on
				// the first one having reset the pointers checked below.
				EXPECT_EQ(Pronvek_free_fact_sparse_matrix(&fact), 0);
				EXPECT_EQ(fact.bchol, nullptr);
				EXPECT_EQ(fact.TAUCS_L, nullptr);
				EXPECT_EQ(fact.TAUCS_L_inv_diag, nullptr);
				EXPECT_EQ(fact.TAUCS_symb_fact, nullptr);
				// The reordering has a separate free call, which also sets the bandwidth back to
				// 0.
				EXPECT_EQ(Pronvek_free_reordering(&fact), 0);
				EXPECT_EQ(fact.remap, nullptr);
				EXPECT_EQ(fact.bandwidth, 0);
			}
		}
	}
}

// Precisions with 1-norm condition numbers from 1e6 to 1e12 that are not
// diagonally dominant, through both solvers: the factorisation leaves a residual
// of the size of n eps (backward stable whatever the condition), and the solves,
// the log-determinant and the partial inverse agree with the long-double dense
// reference within n eps cond.
TEST(Dispatch, IllConditionedPrecisionsAgreeWithinConditionScaledTolerance)
{
	// The library computes in double, so its epsilon sets the scale; holding it as long double
	// keeps the bounds themselves in the wider type.
	const long double eps = DBL_EPSILON;
	const int smtps[] = {Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS};
	struct {
		const char *label;
		int n;
		double p;		       // edge probability; 0: a path
		long double cond;
	} cases[] = {
		{"path, 1e6", 90, 0.0, 1e6L},
		{"path, 1e12", 90, 0.0, 1e12L},
		{"random graph, 1e6", 70, 0.04, 1e6L},
		{"random graph, 1e9", 70, 0.04, 1e9L},
		{"random graph, 1e12", 110, 0.025, 1e12L},
	};
	unsigned seed = 31;
	for (auto &cs : cases) {
		int n = cs.n;
		std::mt19937 rng(seed++);
		gfix::pattern adj(n);
		if (cs.p == 0.0) {
			// Each edge of the path is entered from both ends, as the neighbour lists are
			// symmetric.
			for (int i = 0; i + 1 < n; i++) {
				adj[i].push_back(i + 1);
				adj[i + 1].push_back(i);
			}
		} else {
			adj = dense::random_pattern(n, cs.p, rng);
		}
		// Filled by the generator below. The graph must be built from this pattern and not from
		// adj, since it is the one that goes with the matrix returned.
		gfix::pattern sq;
		dense::mat a = dense::ill_conditioned_spd(adj, cs.cond, rng, sq);
		long double cond = dense::cond1(a, n);
		SCOPED_TRACE(testing::Message() << cs.label << ", cond " << (double) cond);
		// The target is only met roughly, so a window is checked: for 1e6 the measured number must
		// lie between 3e5 and 3e7. Later tolerances use the measured number.
		ASSERT_GT(cond, 0.3L * cs.cond);
		ASSERT_LT(cond, 30.0L * cs.cond);
		int dominant_rows = 0;
		for (int i = 0; i < n; i++) {
			long double off = 0;
			for (int j = 0; j < n; j++) {
				off += (j != i ? fabsl(dense::at(a, n, i, j)) : 0.0L);
			}
			// Counts rows whose diagonal is at least the sum of the other absolute values. Fewer
			// than half may be so, 44 at most for n = 90, or the case would be too easy.
			dominant_rows += (dense::at(a, n, i, i) >= off);
		}
		ASSERT_LT(dominant_rows, n / 2);

		Pronvek_graph_tp *graph = gfix::graph_from_pattern(sq);
		Pronvek_prepare_graph(graph);
		gfix::dense_Q q = {n, std::vector<double>(a.begin(), a.end())};
		std::vector<long double> b(n);
		for (int i = 0; i < n; i++) {
			b[i] = cos(0.7 * i) + 0.5;
		}
		std::vector<long double> x_ref = dense::solve(a, n, b);
		long double ld_ref = dense::logdet(a, n), x_max = 0, a_norm = 0;
		dense::mat inv = dense::inverse(a, n);
		long double inv_max = 0;
		for (int i = 0; i < n; i++) {
			x_max = std::max(x_max, fabsl(x_ref[i]));
		}
		for (int j = 0; j < n; j++) {
			// The largest column sum is the 1-norm. As the matrix is symmetric it is also the
			// maximum norm, which fits the maxima taken of the residual and the solution below.
			long double col = 0;
			for (int i = 0; i < n; i++) {
				col += fabsl(dense::at(a, n, i, j));
				inv_max = std::max(inv_max, fabsl(dense::at(inv, n, i, j)));
			}
			a_norm = std::max(a_norm, col);
		}
		// With n = 90 this is about 2e-8 at condition 1e6 and about 0.02 at 1e12.
		const long double tol = n * eps * cond;

		for (int smtp : smtps) {
			SCOPED_TRACE(smtp == Pronvek_SMTP_BAND ? "band" : "supernodal");
			Pronvek_sm_fact_tp fact;
			memset(&fact, 0, sizeof(fact));
			fact.smtp = smtp;
			// No guard here, so the global's default id 0 applies: the band solver gets the band
			// reordering and the supernodal one gets id 3.
			ASSERT_EQ(Pronvek_compute_reordering(&fact, graph, NULL), 0);
			ASSERT_EQ(Pronvek_build_sparse_matrix(&fact, gfix::dense_Qfunc, &q, graph), 0);
			ASSERT_EQ(Pronvek_factorise_sparse_matrix(&fact, graph), 0);

			// Q x = b by L L^T and by L then L^T: normwise backward error, then forward error.
			std::vector<double> x(b.begin(), b.end()), y(b.begin(), b.end());
			ASSERT_EQ(Pronvek_solve_llt_sparse_matrix(x.data(), &fact, graph), 0);
			ASSERT_EQ(Pronvek_solve_l_sparse_matrix(y.data(), &fact, graph), 0);
			ASSERT_EQ(Pronvek_solve_lt_sparse_matrix(y.data(), &fact, graph), 0);
			for (const std::vector<double> *sol : {&x, &y}) {
				long double r_max = 0, s_max = 0, err = 0;
				for (int i = 0; i < n; i++) {
					// The residual is accumulated in long double, so that rounding in the check
					// itself does not hide the small error being measured.
					long double r = b[i];
					for (int j = 0; j < n; j++) {
						r -= dense::at(a, n, i, j) * (long double) (*sol)[j];
					}
					r_max = std::max(r_max, fabsl(r));
					s_max = std::max(s_max, fabsl((long double) (*sol)[i]));
					err = std::max(err, fabsl((*sol)[i] - x_ref[i]));
				}
				// The backward error may not grow with the condition number, so its bound leaves
				// cond out; the forward error on the next line is allowed to grow with it.
				EXPECT_LT(r_max / (a_norm * s_max), n * eps);
				EXPECT_LT(err / x_max, tol);
			}

			double ld = 0;
			ASSERT_EQ(Pronvek_log_determinant(&ld, &fact, graph), 0);
			// An absolute difference: a relative change of eps in Q can move the log-determinant
			// by about n eps cond, whatever its size.
			EXPECT_LT(fabsl(ld - ld_ref), tol);

			// The partial inverse on the pattern of L, every stored element.
			Pronvek_problem_tp problem;
			memset(&problem, 0, sizeof(problem));
			problem.sub_graph = graph;
			problem.sub_sm_fact = fact;
			ASSERT_EQ(Pronvek_compute_Qinv(&problem, 0), 0);
			// Besides the elementwise error, the diagonal of Sigma Q, which the
			// pattern holds: it is 1 up to eps cond, so it sees the errors that
			// are small beside the largest elements of Sigma.
			long double s_err = 0, diag_err = 0;
			int stored = 0;
			for (int i = 0; i < n; i++) {
				// This sum hides the pattern of the same name in the outer scope. It collects row
				// i of Sigma times column i of Q.
				long double sq = 0;
				for (int j = 0; j < n; j++) {
					int ri = fact.remap[i], rj = fact.remap[j];
					// The smaller index goes first because elements are looked up in one triangle;
					// a null pointer means that the element is not stored.
					double *v = qview::ptr(problem.sub_inverse, std::min(ri, rj), std::max(ri, rj));
					if (v) {
						// The loops meet each off-diagonal pair twice, as (i, j) and (j, i);
						// counting only ri <= rj counts it once.
						stored += (ri <= rj);
						s_err = std::max(s_err, fabsl(*v - dense::at(inv, n, i, j)));
						sq += (long double) *v * dense::at(a, n, j, i);
					} else {
						// An element missing from the inverse must be zero in Q. Otherwise the sum
						// for the diagonal of Sigma Q would lack a term.
						ASSERT_EQ(dense::at(a, n, i, j), 0.0L) << i << "," << j;
					}
				}
				diag_err = std::max(diag_err, fabsl(sq - 1.0L));
			}
			EXPECT_LT(diag_err, tol);
			int nedges = 0;
			for (int i = 0; i < n; i++) {
				nedges += graph->nnbs[i];
			}
			// nnbs counts each edge from both ends, hence the half: a path of 3 nodes has 1 + 2 +
			// 1 = 4, so at least 3 + 2 = 5 elements. Fill-in can only add to that.
			EXPECT_GE(stored, n + nedges / 2);
			EXPECT_LT(s_err / inv_max, tol);
			Pronvek_free_Qinv(&problem);

			Pronvek_free_fact_sparse_matrix(&fact);
			Pronvek_free_reordering(&fact);
		}
		Pronvek_free_graph(graph);
	}
}

TEST(Dispatch, ReorderingEdgeCases)
{
	spd_case c(40, 0.1, 5);

	// An id outside 0..11 returns 21 and leaves the record alone.
	for (int id : {-1, 12}) {
		reorder_as r(id);
		captured_errors errors;
		Pronvek_sm_fact_tp fact;
		memset(&fact, 0, sizeof(fact));
		fact.smtp = Pronvek_SMTP_TAUCS;
		// An arbitrary mark that shows whether the failing call wrote to the record.
		fact.bandwidth = 77;
		EXPECT_EQ(Pronvek_compute_reordering(&fact, c.graph, NULL), 21);
		EXPECT_EQ(fact.remap, nullptr);
		EXPECT_EQ(fact.bandwidth, 77);
		EXPECT_EQ(errors.last_msg(), "Condition `0 == 1' is not TRUE");
	}

	// Id 0 on the supernodal solver is "metis"; the bandwidth follows remap.
	Pronvek_sm_fact_tp f0, f3;
	memset(&f0, 0, sizeof(f0));
	memset(&f3, 0, sizeof(f3));
	f0.smtp = f3.smtp = Pronvek_SMTP_TAUCS;
	{
		reorder_as r(0);
		ASSERT_EQ(Pronvek_compute_reordering(&f0, c.graph, NULL), 0);
	}
	{
		reorder_as r(3);
		ASSERT_EQ(Pronvek_compute_reordering(&f3, c.graph, NULL), 0);
	}
	EXPECT_EQ(std::vector<int>(f0.remap, f0.remap + 40), std::vector<int>(f3.remap, f3.remap + 40));
	int bw = 0;
	Pronvek_compute_bandwidth(&bw, c.graph, f0.remap);
	EXPECT_EQ(f0.bandwidth, bw);
	Pronvek_free_reordering(&f0);
	Pronvek_free_reordering(&f3);
	// Both free calls accept a null record and report success.
	EXPECT_EQ(Pronvek_free_reordering(NULL), 0);
	EXPECT_EQ(Pronvek_free_fact_sparse_matrix(NULL), 0);

	// An empty graph gives no remap and bandwidth -1.
	Pronvek_graph_tp *empty = NULL;
	Pronvek_make_empty_graph(&empty);
	Pronvek_sm_fact_tp fe;
	memset(&fe, 0, sizeof(fe));
	fe.smtp = Pronvek_SMTP_TAUCS;
	{
		reorder_as r(0);
		// Success does not imply a remap: code that handles empty graphs must check the pointer
		// before reading it.
		EXPECT_EQ(Pronvek_compute_reordering(&fe, empty, NULL), 0);
	}
	EXPECT_EQ(fe.remap, nullptr);
	EXPECT_EQ(fe.bandwidth, -1);
	Pronvek_free_graph(empty);
}

TEST(Dispatch, UnknownSolverTypeIsError21)
{
	spd_case c(5, 0.5, 3);
	// Recording the errors lets each call return its code, so one test can go through several
	// failing calls.
	captured_errors errors;
	Pronvek_sm_fact_tp fact;
	memset(&fact, 0, sizeof(fact));
	fact.smtp = 7;
	double x[5] = {1, 2, 3, 4, 5}, ld = 0;
	EXPECT_EQ(Pronvek_build_sparse_matrix(&fact, gfix::dense_Qfunc, &c.q, c.graph), 21);
	EXPECT_EQ(errors.last_msg(), "Condition `1 == 0' is not TRUE");
	EXPECT_EQ(Pronvek_factorise_sparse_matrix(&fact, c.graph), 21);
	EXPECT_EQ(Pronvek_free_fact_sparse_matrix(&fact), 21);
	EXPECT_EQ(Pronvek_solve_llt_sparse_matrix(x, &fact, c.graph), 21);
	// The solve reports its error with an empty message, unlike the build, which passes the text
	// of the failed condition.
	EXPECT_EQ(errors.last_msg(), "");
	EXPECT_EQ(Pronvek_log_determinant(&ld, &fact, c.graph), 21);
	{
		// Id 0 is the one whose route depends on the solver type, so an unknown type has to be
		// noticed here.
		reorder_as r(0);
		EXPECT_EQ(Pronvek_compute_reordering(&fact, c.graph, NULL), 21);
	}
}

TEST(DispatchDeathTest, ProfileSolverStopsTheProgram)
{
	spd_case c(5, 0.5, 3);
	Pronvek_sm_fact_tp fact;
	memset(&fact, 0, sizeof(fact));
	fact.smtp = Pronvek_SMTP_PROFILE;
	double x[5] = {1, 2, 3, 4, 5};
	// Unlike an unknown type, this one ends the program instead of returning a code. Each death
	// check runs in its own child process, so the record and x are unchanged for the next.
	EXPECT_DEATH(Pronvek_build_sparse_matrix(&fact, gfix::dense_Qfunc, &c.q, c.graph), "profile");
	EXPECT_DEATH(Pronvek_solve_llt_sparse_matrix(x, &fact, c.graph), "profile");
	reorder_as r(0);
	EXPECT_DEATH(Pronvek_compute_reordering(&fact, c.graph, NULL), "profile");
}

TEST(Dispatch, CatchModeReturnsFactorisationFailureQuietly)
{
	// An indefinite matrix: 1 on the diagonal, 2 off it.
	gfix::pattern adj = {{1}, {0}};
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	// The eigenvalues are 3 and -1. Elimination leaves 1 - 2 * 2 = -3 as the second pivot, so no
	// Cholesky factor exists.
	gfix::dense_Q q{2, {1, 2, 2, 1}};
	for (int smtp : {Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS}) {
		SCOPED_TRACE(smtp);
		catch_mode on;
		captured_errors errors;
		Pronvek_sm_fact_tp fact;
		memset(&fact, 0, sizeof(fact));
		fact.smtp = smtp;
		reorder_as r(1);
		ASSERT_EQ(Pronvek_compute_reordering(&fact, g, NULL), 0);
		ASSERT_EQ(Pronvek_build_sparse_matrix(&fact, gfix::dense_Qfunc, &q, g), 0);
		testing::internal::CaptureStdout();
		// Code 2 marks a failed factorisation, as opposed to the 1 that the build returns for a
		// bad value. The notice goes to stdout and the error handler must not be called.
		EXPECT_EQ(Pronvek_factorise_sparse_matrix(&fact, g), 2);
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_NE(out.find("I will try to fix it..."), std::string::npos) << out;
		EXPECT_EQ(errors.count(), 0);
		// The record still holds the reordering and what was built, so it is freed after a failure
		// as after a success.
		Pronvek_free_fact_sparse_matrix(&fact);
		Pronvek_free_reordering(&fact);
	}
	Pronvek_free_graph(g);
}

TEST(Dispatch, ReorderingRoutesByIdAndSolverType)
{
	spd_case c(60, 0.06, 21);
	struct {
		int smtp, id;
		int band_route;		       // 1: the band reordering, 0: the supernodal one with id
		// The id handed to the supernodal reordering; unused when band_route is 1. It differs from
		// id only for 0, which becomes 3.
		int taucs_id;
	} cases[] = {
		{Pronvek_SMTP_BAND, 0, 1, 0},	 {Pronvek_SMTP_TAUCS, 2, 1, 0}, {Pronvek_SMTP_BAND, 2, 1, 0},
		{Pronvek_SMTP_BAND, 5, 0, 5},	 {Pronvek_SMTP_BAND, 9, 0, 9},	{Pronvek_SMTP_TAUCS, 0, 0, 3},
		{Pronvek_SMTP_BAND, 11, 0, 11},
	};
	// Id 2 takes the band route with either solver, and id 0 takes it only with the band solver.
	// The other ids here use the supernodal routine even when the band solver will factorise.
	for (auto &k : cases) {
		SCOPED_TRACE(testing::Message() << "smtp " << k.smtp << " id " << k.id);
		int *want = NULL;
		if (k.band_route) {
			ASSERT_EQ(Pronvek_compute_reordering_BAND(&want, c.graph), 0);
		} else {
			ASSERT_EQ(Pronvek_compute_reordering_TAUCS(&want, c.graph, k.taucs_id, NULL), 0);
		}
		Pronvek_sm_fact_tp fact;
		memset(&fact, 0, sizeof(fact));
		fact.smtp = k.smtp;
		reorder_as r(k.id);
		ASSERT_EQ(Pronvek_compute_reordering(&fact, c.graph, NULL), 0);
		EXPECT_EQ(std::vector<int>(fact.remap, fact.remap + 60), std::vector<int>(want, want + 60));
		// Starts at a value that is not even the -1 of an empty graph, so a bandwidth that was
		// never written would not match.
		int bw = -2;
		Pronvek_compute_bandwidth(&bw, c.graph, want);
		EXPECT_EQ(fact.bandwidth, bw);
		Pronvek_free_reordering(&fact);
		// The direct calls allocate want and leave it to the caller, who releases it with plain
		// free.
		free(want);
	}
}

// Element (i, j) of a dense precision, NaN on the diagonal of node 2.
static double nan_Qfunc(int i, int j, void *arg)
{
	// arg is passed on, so it must be the dense matrix that dense_Qfunc expects.
	return (i == 2 && j == 2) ? NAN : gfix::dense_Qfunc(i, j, arg);
}

TEST(Dispatch, CatchModeReturnsBadValueQuietly)
{
	spd_case c(6, 0.5, 8);
	for (int smtp : {Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS}) {
		SCOPED_TRACE(smtp);
		catch_mode on;
		captured_errors errors;
		Pronvek_sm_fact_tp fact;
		memset(&fact, 0, sizeof(fact));
		fact.smtp = smtp;
		reorder_as r(1);
		ASSERT_EQ(Pronvek_compute_reordering(&fact, c.graph, NULL), 0);
		testing::internal::CaptureStdout();
		// The NaN is found while the matrix is being filled in, so the failure comes from the
		// build with code 1 and no factorisation is tried.
		EXPECT_EQ(Pronvek_build_sparse_matrix(&fact, nan_Qfunc, &c.q, c.graph), 1);
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_NE(out.find("I will try to fix it..."), std::string::npos) << out;
		EXPECT_EQ(errors.count(), 0);
		Pronvek_free_fact_sparse_matrix(&fact);
		Pronvek_free_reordering(&fact);
	}
}

TEST(Dispatch, PartialSolvesAndConditionalMomentsForward)
{
	// The dispatch hands the same arguments to the solver's own routine.
	spd_case c(30, 0.12, 9);
	for (int smtp : {Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS}) {
		SCOPED_TRACE(smtp);
		Pronvek_sm_fact_tp fact;
		memset(&fact, 0, sizeof(fact));
		fact.smtp = smtp;
		reorder_as r(0);
		ASSERT_EQ(Pronvek_compute_reordering(&fact, c.graph, NULL), 0);
		ASSERT_EQ(Pronvek_build_sparse_matrix(&fact, gfix::dense_Qfunc, &c.q, c.graph), 0);
		ASSERT_EQ(Pronvek_factorise_sparse_matrix(&fact, c.graph), 0);

		std::vector<double> b(30);
		for (int i = 0; i < 30; i++) {
			b[i] = cos(0.3 * i);
		}
		// Both values of the flag are passed through, each time with fresh copies of b because the
		// solves work in place.
		for (int remapped : {0, 1}) {
			std::vector<double> x = b, y = b;
			ASSERT_EQ(Pronvek_solve_lt_sparse_matrix_special(x.data(), &fact, c.graph, 29, 10, remapped), 0);
			// The two solvers keep their factors in different fields, and only the band routine
			// needs the bandwidth.
			if (smtp == Pronvek_SMTP_BAND) {
				Pronvek_solve_lt_sparse_matrix_special_BAND(y.data(), fact.bchol, c.graph, fact.remap, fact.bandwidth, 29,
									    10, remapped);
			} else {
				Pronvek_solve_lt_sparse_matrix_special_TAUCS(y.data(), fact.TAUCS_L, c.graph, fact.remap, 29, 10,
									     remapped);
			}
			// Exact equality is right here: both sides run the same routine on the same input, so
			// a difference would mean that an argument was changed or swapped on the way.
			EXPECT_EQ(x, y);

			double m1 = 0, s1 = 0, m2 = 0, s2 = 0;
			ASSERT_EQ(Pronvek_comp_cond_meansd(&m1, &s1, 7, b.data(), remapped, &fact, c.graph), 0);
			if (smtp == Pronvek_SMTP_BAND) {
				Pronvek_comp_cond_meansd_BAND(&m2, &s2, 7, b.data(), remapped, fact.bchol, c.graph, fact.remap,
							      fact.bandwidth);
			} else {
				Pronvek_comp_cond_meansd_TAUCS(&m2, &s2, 7, b.data(), remapped, fact.TAUCS_L, c.graph, fact.remap);
			}
			EXPECT_EQ(m1, m2);
			EXPECT_EQ(s1, s2);
		}
		// The forward solve over part of the range is compared for the supernodal solver only, and
		// with the flag set to 1.
		if (smtp == Pronvek_SMTP_TAUCS) {
			std::vector<double> x = b, y = b;
			ASSERT_EQ(Pronvek_solve_l_sparse_matrix_special(x.data(), &fact, c.graph, 3, 20, 1), 0);
			Pronvek_solve_l_sparse_matrix_special_TAUCS(y.data(), fact.TAUCS_L, c.graph, fact.remap, 3, 20, 1);
			EXPECT_EQ(x, y);
		}
		Pronvek_free_fact_sparse_matrix(&fact);
		Pronvek_free_reordering(&fact);
	}
}
