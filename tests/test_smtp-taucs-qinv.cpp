// Partial inverse from the supernodal factor against the dense inverse (and
// the dense constrained covariance), key sets by flags, the stored record.
#include <gtest/gtest.h>

#include <math.h>
#include <omp.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "captured-errors.h"
#include "dense.h"
#include "dense_factor.h"
#include "graph_fixtures.h"
#include "qinv_view.h"
#include "snfix.h"
#include "problem-setup.h"
#include "smtp-taucs.h"

namespace {

// Runs Pronvek_compute_Qinv_TAUCS on factors of known matrices and compares the record it leaves
// in sub_inverse with an independent reference, mostly a long double dense inverse. The random
// cases go from a seeded pattern and matrix through dfactor::make into a problem_of, and qview
// then reads the record back. Two numberings meet throughout: the record and L use elimination
// positions, while the dense matrices and adjacency lists use nodes; remap takes node to position
// and perm takes position to node. Further tests use the solver's own factor, large lattices,
// several thread counts, hand-computed values and unusable factors.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The count is ignored. Also reached with a null record, when the compute call has failed or not
// yet run.
void free_qinv(Pronvek_Qinv_tp *q, int)
{
	Pronvek_Qinv_free(q);
}

// A problem whose free-node factor is f; owns nothing of f.
struct problem_of {
	Pronvek_problem_tp p = {};
	Pronvek_constr_tp constr = {};
	// Storage behind p.qi_at_m and p.constr_m. Fill these before taking their data pointers, since
	// a later resize could move the arrays.
	std::vector<double> qi_at_m, constr_m;
	int n;
	// Copies pointers out of f, so f must outlive this object and must already hold its final L
	// and inverse diagonal.
	explicit problem_of(dfactor::factor &f) : n(f.n)
	{
		p.sub_sm_fact.smtp = Pronvek_SMTP_TAUCS;
		p.sub_sm_fact.remap = f.remap.data();
		p.sub_sm_fact.TAUCS_L = f.L;
		p.sub_sm_fact.TAUCS_L_inv_diag = f.inv_diag;
		p.sub_graph = f.graph;
	}
	// The record is the one thing released here. L, the graph and the remap stay with their owner,
	// which lets one factor serve several problems in turn.
	~problem_of() { free_qinv(p.sub_inverse, n); }
	Pronvek_Qinv_tp *qinv() { return p.sub_inverse; }
};

// The kept rows of column k as a set.
std::set<int> keys(const Pronvek_Qinv_tp *q, int k)
{
	// Going through a set makes the comparison independent of the order in which the rows are
	// stored.
	std::vector<int> r = qview::rows(q, k);
	return std::set<int>(r.begin(), r.end());
}

// Both arguments are node numbers, not positions, so callers translate through perm first.
bool neighbours(const dfactor::factor &f, int a, int b)
{
	for (int j : f.adj[a]) {
		if (j == b) {
			return true;
		}
	}
	return false;
}

// The keys map k must hold under flags: the rows of column k of L, all of
// them (flags 0), those of neighbouring nodes (bit 1) or none (bit 2), and k.
std::set<int> expected_keys(const dfactor::factor &f, int k, int flags)
{
	std::set<int> s = {k};
	// Bit 2 is tested before bit 1, so flags 3 expects the diagonal alone, just as flags 2 does.
	if (flags & 2) {
		return s;
	}
	for (int ip = f.L->colptr[k]; ip < f.L->colptr[k + 1]; ip++) {
		int j = f.L->rowind[ip];
		// Row k of its own column needs no special case here, because k is in the set from the
		// start.
		if (!(flags & 1) || neighbours(f, f.perm[k], f.perm[j])) {
			s.insert(j);
		}
	}
	return s;
}

// Checks the record against the covariance sigma (node numbering): key sets,
// values within tol of sigma relative to sqrt(sigma_aa sigma_bb), node_to_index.
void check_record(dfactor::factor &f, Pronvek_Qinv_tp *q, int flags, const dense::mat &sigma,
		  const std::vector<int> &mother)
{
	int n = f.n;
	ASSERT_NE(nullptr, q);
	for (int k = 0; k < n; k++) {
		ASSERT_EQ(expected_keys(f, k, flags), keys(q, k)) << "map " << k << " flags " << flags;
		for (int j : keys(q, k)) {
			int a = f.perm[k], b = f.perm[j];
			long double want = dense::at(sigma, n, a, b);
			long double scale = sqrtl(dense::at(sigma, n, a, a) * dense::at(sigma, n, b, b));
			// For a positive definite matrix sqrt(sigma_aa sigma_bb) bounds |sigma_ab|, so the
			// tolerance follows the size of the variances and does not become too strict for an
			// entry near zero.
			EXPECT_NEAR(*qview::ptr(q, k, j), (double) want, 1e-10 * (double) scale)
			    << "(" << k << ", " << j << ") flags " << flags;
		}
	}
	EXPECT_EQ(n, qview::nodes(q));
	for (int t = 0; t < n; t++) {
		// An empty mother means that the nodes carry their own numbers. Otherwise the lookup goes
		// by the full graph's number: with spread_mother, node 2 is looked up as 7 and must give
		// remap[2].
		EXPECT_EQ(f.remap[t], qview::index_of(q, mother.empty() ? t : mother[t]));
	}
}

struct qinv_case {
	const char *label;
	int n;
	double p;
	bool random_remap;
	unsigned shuffle;
	unsigned seed;
};

// GoogleTest finds this overload by argument type and prints the label in place of the raw bytes
// of the struct.
void PrintTo(const qinv_case &c, std::ostream *os)
{
	*os << c.label;
}

const qinv_case qinv_cases[] = {
	{"n20 dense", 20, 0.5, false, 0, 1},
	{"n20 sparse", 20, 0.12, true, 0, 2},
	{"n80 shuffled update rows", 80, 0.05, true, 3, 3},
	{"n150", 150, 0.02, true, 5, 4},
	{"n400", 400, 0.006, true, 7, 5},
	{"n100 nearly full, LAPACK-sized supernode", 100, 0.9, false, 0, 6},
	{"n400 half full, panels and tasks", 400, 0.5, true, 0, 7},
};

std::unique_ptr<dfactor::factor> make_case(const qinv_case &c, const std::vector<int> &mother)
{
	// One generator feeds the pattern, the matrix and the remap in that order, so an added or
	// moved draw changes the cases that follow from the same seed.
	std::mt19937 rng(c.seed);
	dfactor::adjacency adj = dense::random_pattern(c.n, c.p, rng);
	dense::mat Q = dense::random_spd(adj, rng);
	std::vector<int> remap(c.n);
	for (int i = 0; i < c.n; i++) {
		remap[i] = i;
	}
	if (c.random_remap) {
		remap = dfactor::random_remap(c.n, rng);
	}
	return std::unique_ptr<dfactor::factor>(dfactor::make(adj, Q, remap, c.shuffle, mother));
}

// A mother index that is not the identity: free node t is node 3 t + 1 of the full graph.
std::vector<int> spread_mother(int n)
{
	std::vector<int> m(n);
	for (int t = 0; t < n; t++) {
		// For n = 20 the numbers run from 1 to 58, so code that mixes up the two numberings gives
		// a wrong or missing index.
		m[t] = 3 * t + 1;
	}
	return m;
}

class QinvCases : public ::testing::TestWithParam<qinv_case> {};

TEST_P(QinvCases, ElementsEqualDenseInverse)
{
	std::vector<int> mother = spread_mother(GetParam().n);
	auto f = make_case(GetParam(), mother);
	dense::mat sigma = dense::inverse(f->Q, f->n);

	int fill = 0;
	for (int k = 0; k < f->n; k++) {
		// The keys under flags 1 are a subset of those under flags 0, so the unsigned difference
		// cannot wrap.
		fill += (int) (expected_keys(*f, k, 0).size() - expected_keys(*f, k, 1).size());
	}
	// Without such pairs flags 0 and 1 would expect the same keys, and the test could not tell the
	// two apart.
	EXPECT_GT(fill, 0) << "the case should have fill-in pairs that are not neighbours";

	for (int flags : {0, 1, 2, 3}) {
		// A new problem for each flags value starts with a null sub_inverse and frees its record
		// at the end of the pass.
		problem_of pr(*f);
		ASSERT_EQ(0, Pronvek_compute_Qinv_TAUCS(&pr.p, flags));
		check_record(*f, pr.qinv(), flags, sigma, mother);
	}
}

// Sigma - Sigma A^T (A Sigma A^T)^-1 A Sigma on the kept entries, with
// qi_at_m = Sigma A^T and constr_m = Sigma A^T (A Sigma A^T)^-1 made densely.
TEST_P(QinvCases, ConstraintCorrection)
{
	auto f = make_case(GetParam(), {});
	int n = f->n;
	dense::mat sigma = dense::inverse(f->Q, n);
	// A separate generator, so that drawing the constraints leaves the matrix of the case
	// unchanged.
	std::mt19937 rng(GetParam().seed + 50);
	std::uniform_real_distribution<double> u(-1.0, 1.0);

	for (int nc : {1, 3}) {
		std::vector<long double> A((size_t) nc * n);	// row c, node i at c + i nc
		for (auto &v : A) {
			v = u(rng);
		}
		dense::mat sat((size_t) n * nc, 0.0L);		// Sigma A^T, n x nc
		for (int i = 0; i < n; i++) {
			for (int c = 0; c < nc; c++) {
				for (int k = 0; k < n; k++) {
					sat[i + (size_t) c * n] += dense::at(sigma, n, i, k) * A[c + (size_t) k * nc];
				}
			}
		}
		dense::mat W((size_t) nc * nc, 0.0L);		// A Sigma A^T
		for (int c = 0; c < nc; c++) {
			for (int d = 0; d < nc; d++) {
				for (int k = 0; k < n; k++) {
					dense::at(W, nc, c, d) += A[c + (size_t) k * nc] * sat[k + (size_t) d * n];
				}
			}
		}
		// W is only nc by nc: a single number for one constraint, a 3 by 3 matrix for three.
		dense::mat Winv = dense::inverse(W, nc);
		problem_of pr(*f);
		pr.constr.nc = nc;
		pr.p.sub_constr = &pr.constr;
		pr.qi_at_m.assign(sat.begin(), sat.end());
		pr.constr_m.assign((size_t) n * nc, 0.0);
		dense::mat cm((size_t) n * nc, 0.0L);
		for (int i = 0; i < n; i++) {
			for (int c = 0; c < nc; c++) {
				for (int d = 0; d < nc; d++) {
					cm[i + (size_t) c * n] += sat[i + (size_t) d * n] * dense::at(Winv, nc, d, c);
				}
				// The reference keeps the long double product, while the code under test gets it
				// rounded to double.
				pr.constr_m[i + (size_t) c * n] = (double) cm[i + (size_t) c * n];
			}
		}
		pr.p.qi_at_m = pr.qi_at_m.data();
		pr.p.constr_m = pr.constr_m.data();

		dense::mat sc = sigma;
		for (int a = 0; a < n; a++) {
			for (int b = 0; b < n; b++) {
				for (int c = 0; c < nc; c++) {
					// Subtracts cm times the transpose of sat, one constraint at a time. This is
					// the whole n by n reference, of which only the kept pairs are compared below.
					dense::at(sc, n, a, b) -= cm[a + (size_t) c * n] * sat[b + (size_t) c * n];
				}
			}
		}
		// The scale of the constrained covariance may vanish; compare against the unconstrained one.
		for (int flags : {0, 1}) {
			// Both flags values share one problem_of, so the record of the previous pass has to go
			// first. On the first pass the pointer is still null.
			free_qinv(pr.p.sub_inverse, n);
			// Cleared so that the destructor cannot free the same record again if the next call
			// fails before storing a new one.
			pr.p.sub_inverse = NULL;
			ASSERT_EQ(0, Pronvek_compute_Qinv_TAUCS(&pr.p, flags));
			for (int k = 0; k < n; k++) {
				for (int j : keys(pr.qinv(), k)) {
					int a = f->perm[k], b = f->perm[j];
					long double scale = sqrtl(dense::at(sigma, n, a, a) * dense::at(sigma, n, b, b));
					EXPECT_NEAR(*qview::ptr(pr.qinv(), k, j), (double) dense::at(sc, n, a, b),
						    1e-10 * (double) scale)
					    << "nc " << nc << " (" << k << ", " << j << ")";
				}
			}
		}
	}
}

// Test names may hold only letters, digits and underscores, so other characters are replaced: "n20
// dense" becomes "n20_dense". Labels must stay distinct after this, because GoogleTest rejects
// duplicate names.
INSTANTIATE_TEST_SUITE_P(RandomSpd, QinvCases, ::testing::ValuesIn(qinv_cases),
			 [](const ::testing::TestParamInfo<qinv_case> &info) {
				 std::string s = info.param.label;
				 for (auto &ch : s) {
					 // The cast matters because isalnum is undefined for negative values other
					 // than EOF, and plain char may be signed.
					 if (!isalnum((unsigned char) ch)) {
						 ch = '_';
					 }
				 }
				 return s;
			 });

// maps has one list per position, and a pair is listed once, under the smaller of its two
// positions.
struct small_case {
	const char *label;
	int flags;
	std::vector<std::vector<std::pair<int, double>>> maps;	// expected (key, value) per map
};

// The same on the supernodal solver's own factor, for every reordering id.
struct e2e_case {
	int n;
	double p;
	unsigned seed;
};

class SupernodalFactor : public ::testing::TestWithParam<std::tuple<e2e_case, int>> {};

TEST_P(SupernodalFactor, ElementsEqualDenseInverse)
{
	e2e_case c = std::get<0>(GetParam());
	std::mt19937 rng(c.seed);
	dfactor::adjacency adj = dense::random_pattern(c.n, c.p, rng);
	dense::mat Q = dense::random_spd(adj, rng);
	std::vector<int> mother = spread_mother(c.n);
	// The second test parameter is the reordering id, which here takes the place of the random
	// remap. No update rows are shuffled.
	std::unique_ptr<dfactor::factor> f(dfactor::make(adj, Q, dfactor::remap_by(std::get<1>(GetParam()), adj), 0, mother));
	// Has to come before a problem_of is built, since that copies the L and inverse diagonal
	// pointers out of f.
	dfactor::use_supernodal_factor(*f);
	dense::mat sigma = dense::inverse(Q, c.n);

	for (int flags : {0, 1, 2}) {
		problem_of pr(*f);
		ASSERT_EQ(0, Pronvek_compute_Qinv_TAUCS(&pr.p, flags));
		check_record(*f, pr.qinv(), flags, sigma, mother);
	}
}

const e2e_case e2e_cases[] = {{20, 0.3, 41}, {120, 0.03, 42}};

// Two matrices times the ids 0 to 11 give 24 tests, named like n20_reorder0. The name holds n but
// not p or the seed, so a new entry in e2e_cases needs its own n.
INSTANTIATE_TEST_SUITE_P(EveryOrdering, SupernodalFactor,
			 ::testing::Combine(::testing::ValuesIn(e2e_cases), ::testing::Range(0, 12)),
			 [](const ::testing::TestParamInfo<std::tuple<e2e_case, int>> &info) {
				 return "n" + std::to_string(std::get<0>(info.param).n) + "_reorder" +
				     std::to_string(std::get<1>(info.param));
			 });

// A lattice large enough for the parallel recursion (panels, chunk tasks,
// subtree tasks), checked against columns of Q^-1 from unit-vector solves.
// Q: 1 + degree on the diagonal, -(0.3 .. 0.9) off it (diagonally dominant).
double lattice_Qfunc(int i, int j, void *arg)
{
	const Pronvek_graph_tp *g = (const Pronvek_graph_tp *) arg;
	if (i == j) {
		return 1.0 + g->nnbs[i];
	}
	// Using min and max gives (i, j) and (j, i) the same hash, which keeps Q symmetric. The
	// products wrap modulo 2^32, which is well defined for unsigned. For nodes 0 and 1, h is
	// 40503, the remainder is 503 and the entry is -0.6018.
	unsigned h = (unsigned) (std::min(i, j) * 2654435761u) ^ (unsigned) (std::max(i, j) * 40503u);
	// The magnitude stays below 0.9, so a node with 4 neighbours has a diagonal of 5 against an
	// off-diagonal sum under 3.6. That dominance makes Q positive definite.
	return -(0.3 + 0.6 * (double) (h % 1000) / 1000.0);
}

// The lattice precision of lattice_Qfunc in a METIS order, factorised by the supernodal front end.
struct lattice_factor {
	Pronvek_graph_tp *g = NULL;
	std::vector<int> remap;
	taucs_ccs_matrix *L = NULL;
	supernodal_factor_matrix *symb = NULL;
	double *inv = NULL;
	Pronvek_fact_info_tp finfo = {};
	// Stays nonzero unless both the build and the factorisation succeed; tests check it before
	// they touch L.
	int rc = -1;
	lattice_factor(int nx, int ny, int nz, int r)
	{
		snfix::adjacency adj = snfix::lattice(nx, ny, nz, r, nz == 1);
		g = gfix::graph_from_pattern(adj);
		remap = dfactor::remap_by(Pronvek_REORDER_METIS, adj);
		rc = Pronvek_build_sparse_matrix_TAUCS(&L, lattice_Qfunc, g, g, remap.data());
		if (rc == 0) {
			// L goes in by address as the matrix just built and is used afterwards as its factor.
			rc = Pronvek_factorise_sparse_matrix_TAUCS(&L, &symb, &finfo, &inv);
		}
	}
	~lattice_factor()
	{
		Pronvek_free_fact_sparse_matrix_TAUCS(L, inv, symb);
		Pronvek_free_graph(g);
	}
};

TEST(QinvLattice, ElementsEqualColumnsOfTheInverse)
{
	lattice_factor lf(80, 80, 1, 2);
	ASSERT_EQ(0, lf.rc);
	int n = lf.g->n;
	Pronvek_graph_tp *g = lf.g;
	std::vector<int> &remap = lf.remap;
	taucs_ccs_matrix *L = lf.L;
	Pronvek_fact_info_tp &finfo = lf.finfo;
	std::vector<int> perm(n);
	for (int i = 0; i < n; i++) {
		// Inverts remap, so perm[k] is the node eliminated at position k.
		perm[remap[i]] = i;
	}

	for (int flags : {0, 1}) {
		// Filled in by hand, with TAUCS_L_inv_diag left null, whereas problem_of sets it.
		Pronvek_problem_tp p = {};
		p.sub_sm_fact.smtp = Pronvek_SMTP_TAUCS;
		p.sub_sm_fact.remap = remap.data();
		p.sub_sm_fact.TAUCS_L = L;
		p.sub_graph = g;
		ASSERT_EQ(0, Pronvek_compute_Qinv_TAUCS(&p, flags));
		Pronvek_Qinv_tp *q = p.sub_inverse;

		long stored = 0;
		for (int k = 0; k < n; k++) {
			stored += qview::used(q, k);
		}
		// Flags 0 keeps one value per entry of L. Flags 1 keeps the n diagonals plus one per edge;
		// nnz counts both triangles, so a path of 3 nodes with nnz 7 would give 3 + (7 - 3) / 2 =
		// 5.
		EXPECT_EQ(flags == 0 ? (long) L->colptr[n] : (long) n + (finfo.nnz - n) / 2, stored);

		// Nodes last in the elimination order (the top separator), first, and spread between.
		for (int k : {n - 1, n - 150, n / 2, n / 3, 17, 0}) {
			int a = perm[k];
			std::vector<double> x(n, 0.0);
			x[a] = 1.0;
			// Solves in place: the unit vector for node a goes in, and column a of the inverse
			// comes out, indexed by node.
			Pronvek_solve_llt_sparse_matrix_TAUCS(x.data(), L, g, remap.data());
			for (int t = 0; t < n; t++) {
				// A pair is stored once, in the column of its smaller position, so the two
				// positions are ordered before the lookup.
				int lo = std::min(k, t), hi = std::max(k, t);
				double *v = qview::ptr(q, lo, hi);
				// Pairs that are not kept are skipped here; the total checked above is what would
				// reveal a missing one.
				if (v) {
					double scale = sqrt(x[a] * *qview::ptr(q, t, t));
					EXPECT_NEAR(*v, x[perm[t]], 1e-10 * scale) << "flags " << flags << " (" << lo << ", " << hi << ")";
				}
			}
		}
		for (int t = 0; t < n; t++) {
			EXPECT_EQ(remap[t], qview::index_of(q, t));
		}
		free_qinv(q, n);
	}
}

// The same bits for 1, 2, 4 and 8 threads, on a lattice whose top fronts are
// large enough for panels split into row chunks and for subtree tasks
// below the large fronts; every stored element, constraint correction included, is compared
// byte by byte.
TEST(QinvThreads, IdenticalBytesForEveryThreadCount)
{
	struct {
		int nx, ny, nz, r;
	} cases[] = {{20, 20, 20, 1}};
	for (auto &lc : cases) {
		lattice_factor lf(lc.nx, lc.ny, lc.nz, lc.r);
		ASSERT_EQ(0, lf.rc);
		int n = lf.g->n;
		taucs_ccs_matrix *L = lf.L;
		int maxcol = 0;
		for (int j = 0; j < n; j++) {
			maxcol = std::max(maxcol, L->colptr[j + 1] - L->colptr[j]);
		}
		EXPECT_GE(maxcol, 300) << "the case should have fronts large enough for split panels";

		// One constraint with arbitrary arrays: the correction is part of each stored value.
		Pronvek_constr_tp constr = {};
		constr.nc = 1;
		std::vector<double> qi(n), cm(n);
		for (int i = 0; i < n; i++) {
			// The two arrays need not belong to a real constraint, because runs are compared with
			// each other and not with a reference.
			qi[i] = 1e-3 * (i % 13);
			cm[i] = 1e-3 * (i % 7);
		}
		for (int flags : {0, 1}) {
			std::vector<std::vector<std::pair<int, double>>> first;
			for (int threads : {1, 2, 4, 8}) {
				// Takes effect for the parallel regions started after it, so it precedes the
				// compute call.
				omp_set_num_threads(threads);
				Pronvek_problem_tp p = {};
				p.sub_sm_fact.smtp = Pronvek_SMTP_TAUCS;
				p.sub_sm_fact.remap = lf.remap.data();
				p.sub_sm_fact.TAUCS_L = L;
				p.sub_graph = lf.g;
				p.sub_constr = &constr;
				p.qi_at_m = qi.data();
				p.constr_m = cm.data();
				ASSERT_EQ(0, Pronvek_compute_Qinv_TAUCS(&p, flags));
				std::vector<std::vector<std::pair<int, double>>> got(n);
				for (int k = 0; k < n; k++) {
					for (int j : qview::rows(p.sub_inverse, k)) {
						// The values are copied out because the record is freed before the
						// comparison.
						got[k].push_back({j, *qview::ptr(p.sub_inverse, k, j)});
					}
					// Sorting by key lines up entries even if two runs list their rows in a
					// different order.
					std::sort(got[k].begin(), got[k].end(), [](const std::pair<int, double> &a,
										   const std::pair<int, double> &b) {
						return a.first < b.first;
					});
				}
				free_qinv(p.sub_inverse, n);
				// The run with one thread comes first and becomes the reference for the other
				// three; first starts empty again for each flags value.
				if (first.empty()) {
					first = got;
					continue;
				}
				for (int k = 0; k < n; k++) {
					ASSERT_EQ(first[k].size(), got[k].size()) << "map " << k << ", " << threads << " threads";
					for (size_t e = 0; e < got[k].size(); e++) {
						ASSERT_EQ(first[k][e].first, got[k][e].first);
						// A byte comparison is stricter than == on doubles: it tells 0.0 from
						// -0.0, and it accepts a NaN only with the same bits.
						ASSERT_EQ(0, memcmp(&first[k][e].second, &got[k][e].second, sizeof(double)))
						    << "(" << k << ", " << got[k][e].first << ") flags " << flags << ", " << threads
						    << " threads: " << got[k][e].second << " against " << first[k][e].second;
					}
				}
			}
		}
		// Keeps the 8 threads of the last pass from carrying over into later tests.
		omp_set_num_threads(omp_get_num_procs());
	}
}

TEST(QinvSmall, TwoByTwoByFlags)
{
	dfactor::adjacency adj = {{1}, {0}};
	// The determinant is 3, so the inverse has 2/3 on the diagonal and 1/3 off it. With the single
	// edge there is no fill, hence flags 0 and 1 agree.
	dense::mat Q = {2.0L, -1.0L, -1.0L, 2.0L};
	std::unique_ptr<dfactor::factor> f(dfactor::make(adj, Q, {0, 1}));
	const small_case cases[] = {
		{"all", 0, {{{0, 2.0 / 3.0}, {1, 1.0 / 3.0}}, {{1, 2.0 / 3.0}}}},
		{"neighbours", 1, {{{0, 2.0 / 3.0}, {1, 1.0 / 3.0}}, {{1, 2.0 / 3.0}}}},
		{"diagonal", 2, {{{0, 2.0 / 3.0}}, {{1, 2.0 / 3.0}}}},
		{"3 as 2", 3, {{{0, 2.0 / 3.0}}, {{1, 2.0 / 3.0}}}},
	};
	for (const auto &c : cases) {
		problem_of pr(*f);
		ASSERT_EQ(0, Pronvek_compute_Qinv_TAUCS(&pr.p, c.flags));
		for (int k = 0; k < 2; k++) {
			// Comparing the count as well catches extra keys, which the loop over expected keys
			// would not see.
			EXPECT_EQ((long) c.maps[k].size(), qview::used(pr.qinv(), k)) << c.label;
			for (auto kv : c.maps[k]) {
				ASSERT_NE(nullptr, qview::ptr(pr.qinv(), k, kv.first)) << c.label;
				EXPECT_NEAR(kv.second, *qview::ptr(pr.qinv(), k, kv.first), 1e-15) << c.label;
			}
		}
	}
}

TEST(QinvSmall, OneNodeAndDiagonal)
{
	{
		dfactor::adjacency adj(1);
		std::unique_ptr<dfactor::factor> f(dfactor::make(adj, {4.0L}, {0}));
		problem_of pr(*f);
		ASSERT_EQ(0, Pronvek_compute_Qinv_TAUCS(&pr.p, 0));
		// Exact equality is reasonable because the factor of 4 is 2, and 1/2 and 1/4 are exact in
		// binary.
		EXPECT_EQ(0.25, *qview::ptr(pr.qinv(), 0, 0));
		EXPECT_EQ(1, qview::used(pr.qinv(), 0));
	}
	int n = 6;
	// No edges at all, so each map holds its diagonal and nothing else.
	dfactor::adjacency adj(n);
	dense::mat Q((size_t) n * n, 0.0L);
	for (int i = 0; i < n; i++) {
		dense::at(Q, n, i, i) = 1.0L + i;
	}
	std::unique_ptr<dfactor::factor> f(dfactor::make(adj, Q, {3, 5, 0, 1, 4, 2}));
	problem_of pr(*f);
	ASSERT_EQ(0, Pronvek_compute_Qinv_TAUCS(&pr.p, 0));
	for (int k = 0; k < n; k++) {
		EXPECT_EQ(1, qview::used(pr.qinv(), k));
		// The diagonal of Q is 1 + node, so the expected value goes through perm. Position 0
		// belongs to node 2 and must hold 1/3.
		EXPECT_DOUBLE_EQ(1.0 / (1.0 + f->perm[k]), *qview::ptr(pr.qinv(), k, k));
	}
}

TEST(QinvSmall, NullAndEmptyProblems)
{
	// A null problem is accepted as nothing to do and reports success.
	EXPECT_EQ(0, Pronvek_compute_Qinv_TAUCS(NULL, 0));

	Pronvek_graph_tp empty = {0, NULL, NULL, NULL};
	Pronvek_problem_tp p = {};
	p.sub_sm_fact.smtp = Pronvek_SMTP_TAUCS;
	p.sub_graph = &empty;
	// Needs neither a factor nor a remap, and still yields a record, one with zero nodes.
	ASSERT_EQ(0, Pronvek_compute_Qinv_TAUCS(&p, 0));
	ASSERT_NE(nullptr, p.sub_inverse);
	EXPECT_EQ(0, qview::nodes(p.sub_inverse));
	free_qinv(p.sub_inverse, 0);
}

// L of three nodes with L(1,0) and L(2,0) but not the fill entry L(2,1).
taucs_ccs_matrix *unclosed_L()
{
	taucs_ccs_matrix *L = taucs_ccs_create(3, 3, 5, 0x805);
	// Column 0 holds rows 0, 1 and 2; columns 1 and 2 hold just their diagonals. Eliminating node
	// 0 links 1 and 2, which is why the pattern would need (2,1).
	int colptr[] = {0, 3, 4, 5}, rowind[] = {0, 1, 2, 1, 2};
	double values[] = {2.0, 0.5, 0.5, 1.5, 1.5};
	memcpy(L->colptr, colptr, sizeof(colptr));
	memcpy(L->rowind, rowind, sizeof(rowind));
	memcpy(L->values, values, sizeof(values));
	return L;
}

TEST(QinvErrors, FactorsTheRecursionCannotUse)
{
	dfactor::adjacency adj = {{1, 2}, {0}, {0}};
	dense::mat Q = {4.0L, 1.0L, 1.0L, 1.0L, 2.5L, 0.0L, 1.0L, 0.0L, 2.5L};
	std::unique_ptr<dfactor::factor> f(dfactor::make(adj, Q, {0, 1, 2}));

	taucs_ccs_matrix *L = unclosed_L();
	{
		captured_errors errs;
		problem_of pr(*f);
		// Replaces only the borrowed pointer. f still owns its own factor, and the handmade matrix
		// is freed separately below.
		pr.p.sub_sm_fact.TAUCS_L = L;
		EXPECT_EQ(21, Pronvek_compute_Qinv_TAUCS(&pr.p, 0));
		EXPECT_EQ(nullptr, pr.qinv());
		// Two errors are reported for the one failure, and the first carries the specific message.
		ASSERT_EQ(2, errs.count());
		EXPECT_EQ("The pattern of L is not closed under elimination", errs.list()[0].msg);
	}
	// Entry 3 is the whole of column 1 and entry 4 the whole of column 2. Swapping their rows
	// keeps the column sizes but leaves neither column starting with its diagonal.
	L->rowind[3] = 2;				// column 1 without its diagonal
	L->rowind[4] = 1;
	{
		captured_errors errs;
		problem_of pr(*f);
		EXPECT_EQ(21, Pronvek_compute_Qinv_TAUCS_compute(&pr.p, 0, L));
		EXPECT_EQ(nullptr, pr.qinv());
		EXPECT_EQ("Condition `L(j,j) first in column j' is not TRUE", errs.last_msg());
	}
	taucs_ccs_free(L);

	// A zero on the diagonal of L: error 2, nothing stored.
	taucs_ccs_matrix *Z = taucs_ccs_create(3, 3, 3, 0x805);
	for (int j = 0; j < 3; j++) {
		Z->colptr[j + 1] = j + 1;
		Z->rowind[j] = j;
		// The pattern is purely diagonal and therefore closed, so the zero in column 1 is what the
		// call stops on.
		Z->values[j] = (j == 1 ? 0.0 : 1.0);
	}
	{
		captured_errors errs;
		problem_of pr(*f);
		EXPECT_EQ(2, Pronvek_compute_Qinv_TAUCS_compute(&pr.p, 0, Z));
		EXPECT_EQ(nullptr, pr.qinv());
		EXPECT_EQ("Condition `L(j,j) != 0' is not TRUE", errs.last_msg());
	}
	taucs_ccs_free(Z);
}

TEST(QinvCheck, CountsMissingPairs)
{
	std::mt19937 rng(21);
	dfactor::adjacency adj = dense::random_pattern(30, 0.1, rng);
	std::unique_ptr<dfactor::factor> f(dfactor::make(adj, dense::random_spd(adj, rng), dfactor::random_remap(30, rng), 4));
	::testing::internal::CaptureStdout();
	EXPECT_EQ(0, Pronvek_compute_Qinv_TAUCS_check(f->L));
	// Reading the captured text also ends the capture, so the call with null below is checked by
	// its return value alone.
	EXPECT_EQ("\n\n\nPronvek_compute_Qinv_TAUCS_check: nmissing 0\n\n", ::testing::internal::GetCapturedStdout());
	EXPECT_EQ(0, Pronvek_compute_Qinv_TAUCS_check(NULL));
}

TEST(QinvCheckDeathTest, UnclosedPatternStops)
{
	taucs_ccs_matrix *L = unclosed_L();
	// The statement runs in a child process, so L is still intact in this process and is freed
	// here.
	EXPECT_DEATH(Pronvek_compute_Qinv_TAUCS_check(L), "");
	taucs_ccs_free(L);
}

TEST(QinvAddElements, ZeroEntriesBehindEachColumn)
{
	taucs_ccs_matrix *L = unclosed_L();
	map_ii m0, m1;
	map_ii_init(&m0);
	map_ii_init(&m1);
	map_ii_set(&m1, 2, 1);
	// One map per column. The empty map and the null pointer both leave their column as it was, so
	// only row 2 of column 1 is added.
	map_ii *maps[] = {&m0, &m1, NULL};

	taucs_ccs_matrix *A = Pronvek_compute_Qinv_TAUCS_add_elements(L, maps);
	ASSERT_NE(nullptr, A);
	EXPECT_EQ(L->flags, A->flags);
	// Six rows are read: the five entries of L plus the added one. Columns 1 and 2 therefore end
	// one place later, at 5 and 6.
	std::vector<int> colptr(A->colptr, A->colptr + 4), rowind(A->rowind, A->rowind + 6);
	EXPECT_EQ((std::vector<int>{0, 3, 5, 6}), colptr);
	EXPECT_EQ((std::vector<int>{0, 1, 2, 1, 2, 2}), rowind);
	EXPECT_EQ(1.5, A->values[3]);
	// The added entry follows the diagonal of column 1 with value zero, so it widens the pattern
	// without changing the matrix.
	EXPECT_EQ(0.0, A->values[4]);
	// The added pair closes the pattern.
	::testing::internal::CaptureStdout();
	int rc = Pronvek_compute_Qinv_TAUCS_check(A);
	EXPECT_EQ("\n\n\nPronvek_compute_Qinv_TAUCS_check: nmissing 0\n\n", ::testing::internal::GetCapturedStdout());
	EXPECT_EQ(0, rc);

	taucs_ccs_free(A);
	map_ii_free(&m0);
	map_ii_free(&m1);
	taucs_ccs_free(L);
}

} // namespace
