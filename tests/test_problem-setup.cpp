/*
 * Checks problem set-up, evaluation, sampling, partial inverses, stores, rebuilds and reports
 * against dense long double formulas. dense_problem holds a small GMRF with its inputs, builds the
 * library's graph and constraint records from them, and solves for the exact mean, covariance and
 * log-density. make_lattice_problem fills it from a seed and setup passes it to the library, after
 * which the tests compare the two sides. When a test changes inputs it must call build_constr for
 * the library's side and solve_truth for the dense side before comparing again. Most tests run for
 * both the band and the supernodal solver, chosen through a global that a guard object restores.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "captured-errors.h"
#include "dense.h"
#include "graph_fixtures.h"
#include "problem-setup.h"
#include "random.h"
#include "sparse-interface.h"
#include "tabulate-Qfunc.h"
#include "taucs_sn_llt.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

typedef long double ld;
typedef std::vector<ld> vec;
const ld log_2pi = 1.8378770664093453L;

// Caps the thread count for the lifetime of the object: the sampling loop opens
// many small parallel regions, which only cost time on a busy machine.
struct thread_cap {
	// The thread count found on entry, restored on exit. The cap never raises it: with 8 threads
	// available a cap of 2 gives 2, with 1 available it stays 1.
	int old;
	explicit thread_cap(int n) : old(omp_get_max_threads()) { omp_set_num_threads(std::min(n, old)); }
	~thread_cap() { omp_set_num_threads(old); }
};

// Sets the default solver type for the lifetime of the object.
struct solver_type {
	// Restoring in the destructor also covers the early return of a failed ASSERT, so one failing
	// case does not change the solver of later tests.
	int old;
	explicit solver_type(int smtp) : old(Pronvek_smtp) { Pronvek_smtp = smtp; }
	~solver_type() { Pronvek_smtp = old; }
};

const char *solver_name(int smtp)
{
	return smtp == Pronvek_SMTP_BAND ? "band" : "supernodal";
}

// The nrow x ncol lattice with each node joined to the 3 x 3 box around it.
gfix::pattern lattice(int nrow, int ncol)
{
	// Nodes are numbered column by column, r + c * nrow. On the 6 x 6 lattice row 2, column 2 is
	// node 14, with neighbours 7, 8, 9, 13, 15, 19, 20 and 21; corner 0 has just 1, 6 and 7.
	gfix::pattern adj(nrow * ncol);
	for (int c = 0; c < ncol; c++) {
		for (int r = 0; r < nrow; r++) {
			for (int dc = -1; dc <= 1; dc++) {
				for (int dr = -1; dr <= 1; dr++) {
					int rr = r + dr, cc = c + dc;
					// Drops the node itself and positions outside the lattice. Each pair is met
					// once from either end, so the adjacency comes out symmetric.
					if ((dr || dc) && rr >= 0 && rr < nrow && cc >= 0 && cc < ncol) {
						adj[r + c * nrow].push_back(rr + cc * nrow);
					}
				}
			}
		}
	}
	return adj;
}

// The values index the table in kind_name and are added to the seeds, so reordering them changes
// both the labels and the random problems.
enum { CON_NONE, CON_HARD, CON_SOFT_DIAG, CON_SOFT_FULL };

// A GMRF problem given densely, with its truth computed in long double:
// density of the free nodes A given x_B, constrained by A x = e (hard) or
// observed through A x + eps = e (soft).
struct dense_problem {
	int n = 0;
	gfix::pattern adj;
	// Column-major n x n matrix without the diagonal addition c; Qt adds that.
	gfix::dense_Q q;
	std::vector<double> b, c, mu, x;
	std::vector<char> fixed;
	int kind = CON_NONE;
	std::vector<std::vector<double>> rows;	// constraint rows on the full graph
	std::vector<double> e, S;		       // S: nc (diagonal) or nc x nc (full)

	// truth
	std::vector<int> freeidx;
	// nc counts the constraints in the solved truth and is 0 for CON_NONE. It is set by
	// solve_truth, as is sub_n.
	int sub_n = 0, nc = 0;
	// Rows and columns follow positions in freeidx, not node numbers: entry (a, bb) belongs to
	// nodes freeidx[a] and freeidx[bb].
	dense::mat QA, Sigma;
	vec m, mean_constr;			       // m on the free nodes; mean_constr on all
	dense::mat Ap;				       // restated (hard: scaled) rows, nc x sub_n
	vec ep;
	ld log_normc = 0;

	// Both records belong to this object and are released by its destructor; tests that replace
	// constr release the old one first.
	Pronvek_graph_tp *graph = NULL;
	Pronvek_constr_tp *constr = NULL;

	~dense_problem()
	{
		Pronvek_free_graph(graph);
		Pronvek_free_constr(constr);
	}

	// Entry of Q + diag(c), the precision the problem really has. Everything in the truth goes
	// through it, so c also enters the product with the mean mu.
	ld Qt(int i, int j) const { return (ld) q.a[i + j * n] + (i == j ? (ld) c[i] : 0.0L); }

	void build_constr()
	{
		// Releasing the old record first lets a test call this again after changing rows, e or S.
		Pronvek_free_constr(constr);
		constr = NULL;
		if (kind == CON_NONE) {
			return;
		}
		Pronvek_make_empty_constr(&constr);
		int r0 = (int) rows.size();
		constr->nc = r0;
		// Stored column by column, nc entries per node: with two rows, the coefficient of row 1 at
		// node 3 is at 1 + 3 * 2 = 7.
		constr->a_matrix = Calloc(r0 * n, double);
		constr->e_vector = Calloc(r0, double);
		for (int r = 0; r < r0; r++) {
			for (int i = 0; i < n; i++) {
				constr->a_matrix[r + i * r0] = rows[r][i];
			}
			constr->e_vector[r] = e[r];
		}
		// A hard constraint leaves both error covariances unset; that is the difference the
		// library sees between hard and soft.
		if (kind == CON_SOFT_DIAG) {
			constr->errcov_diagonal = Calloc(r0, double);
			std::copy(S.begin(), S.end(), constr->errcov_diagonal);
		} else if (kind == CON_SOFT_FULL) {
			constr->errcov_general = Calloc(r0 * r0, double);
			std::copy(S.begin(), S.end(), constr->errcov_general);
		}
	}

	// Noise covariance between constraints r and t, zero for hard ones, so M in solve_truth has
	// one formula for every kind. The full form uses nc as its stride, which must be set before
	// the call.
	ld S_at(int r, int t) const
	{
		if (kind == CON_SOFT_DIAG) {
			return r == t ? (ld) S[r] : 0.0L;
		}
		return kind == CON_SOFT_FULL ? (ld) S[r + t * nc] : 0.0L;
	}

	// Recomputes the whole truth from the current inputs, reading rows, e and S directly and not
	// the constr record. Sizes and freeidx come first, since all later matrices are laid out by
	// them.
	void solve_truth()
	{
		freeidx.clear();
		for (int i = 0; i < n; i++) {
			// Free nodes are collected in ascending order. With nodes 0, 14, 21 and 35 fixed,
			// position 0 is node 1 and position 13 is node 15.
			if (!fixed[i]) {
				freeidx.push_back(i);
			}
		}
		sub_n = (int) freeidx.size();
		QA.assign((size_t) sub_n * sub_n, 0.0L);
		vec lt(sub_n);
		for (int a = 0; a < sub_n; a++) {
			int i = freeidx[a];
			lt[a] = b[i];
			for (int bb = 0; bb < sub_n; bb++) {
				QA[a + bb * sub_n] = Qt(i, freeidx[bb]);
			}
			for (int j = 0; j < n; j++) {
				ld qij = Qt(i, j);
				// Linear term of the free nodes given the fixed ones: b + Q_AA mu_A - Q_AB (x_B -
				// mu_B). A fixed node acts through its distance from its mean, a free node through
				// the mean itself.
				lt[a] += fixed[j] ? -qij * ((ld) x[j] - mu[j]) : qij * (ld) mu[j];
			}
		}
		// The conditional mean solves QA m = lt. It ignores the constraints, which are corrected
		// for further down.
		m = dense::solve(QA, sub_n, lt);
		log_normc = 0.5L * dense::logdet(QA, sub_n);
		dense::mat Qi = dense::inverse(QA, sub_n);

		nc = (kind == CON_NONE ? 0 : (int) rows.size());
		Ap.assign((size_t) nc * sub_n, 0.0L);
		ep.assign(nc, 0.0L);
		for (int r = 0; r < nc; r++) {
			ep[r] = e[r];
			ld s = 0;
			for (int j = 0; j < n; j++) {
				if (fixed[j]) {
					// A fixed node's share of a constraint is known, so it moves to the right-hand
					// side: coefficient 2 at a node fixed at 0.5 takes 1 off e.
					ep[r] -= (ld) rows[r][j] * x[j];
				}
			}
			for (int a = 0; a < sub_n; a++) {
				Ap[r + a * nc] = rows[r][freeidx[a]];
				// Largest absolute coefficient among the free nodes, the divisor for a hard row.
				s = std::max(s, fabsl(Ap[r + a * nc]));
			}
			// Dividing a hard row and its right-hand side by the same number keeps the constraint:
			// (2, -4) with e = 1 becomes (0.5, -1) with 0.25. A soft row stays as given, since
			// scaling it would require scaling S too.
			if (kind == CON_HARD) {	       // restated on the free nodes, hard rows are scaled
				for (int a = 0; a < sub_n; a++) {
					Ap[r + a * nc] /= s;
				}
				ep[r] /= s;
			}
		}

		// QiAt = Q^-1 A'^T, M = A' Q^-1 A'^T [+ S]
		dense::mat QiAt((size_t) sub_n * nc, 0.0L), M((size_t) nc * nc, 0.0L);
		// Column k is the covariance of the free nodes with constraint value k, before
		// conditioning.
		for (int k = 0; k < nc; k++) {
			for (int a = 0; a < sub_n; a++) {
				for (int bb = 0; bb < sub_n; bb++) {
					QiAt[a + k * sub_n] += Qi[a + bb * sub_n] * Ap[k + bb * nc];
				}
			}
		}
		// M is the covariance of the constraint values before conditioning, including the noise S
		// for soft constraints.
		for (int r = 0; r < nc; r++) {
			for (int t = 0; t < nc; t++) {
				for (int a = 0; a < sub_n; a++) {
					M[r + t * nc] += Ap[r + a * nc] * QiAt[a + t * sub_n];
				}
				M[r + t * nc] += S_at(r, t);
			}
		}
		// Starting from the unconstrained moments, conditioning subtracts QiAt M^-1 (A' m - e')
		// from the mean and QiAt M^-1 QiAt^T from the covariance. Without constraints both stay as
		// they are.
		Sigma = Qi;
		vec mc = m;
		if (nc > 0) {
			dense::mat Mi = dense::inverse(M, nc);
			// Uses Ap, ep and nc, so it can be called just after the rows have been restated
			// above.
			vec v = resid(m);
			for (int a = 0; a < sub_n; a++) {
				for (int r = 0; r < nc; r++) {
					for (int t = 0; t < nc; t++) {
						mc[a] -= QiAt[a + r * sub_n] * Mi[r + t * nc] * v[t];
					}
				}
				for (int bb = 0; bb < sub_n; bb++) {
					for (int r = 0; r < nc; r++) {
						for (int t = 0; t < nc; t++) {
							Sigma[a + bb * sub_n] -= QiAt[a + r * sub_n] * Mi[r + t * nc] * QiAt[bb + t * sub_n];
						}
					}
				}
			}
		}
		// Fixed nodes keep their x; free nodes are then overwritten with the constrained mean,
		// giving a vector in full node numbering.
		mean_constr.assign(x.begin(), x.end());
		for (int a = 0; a < sub_n; a++) {
			mean_constr[freeidx[a]] = mc[a];
		}
		Mmat = M;
	}
	// M from the latest solve_truth, kept for logdens; evaluating a density after changed inputs
	// without solving again would mix old and new terms.
	dense::mat Mmat;

	// A' y - e' for y on the free nodes
	vec resid(const vec &y) const
	{
		// For soft constraints this is minus the noise at y; for hard ones it is zero when y
		// satisfies them.
		vec v(nc);
		for (int r = 0; r < nc; r++) {
			v[r] = -ep[r];
			for (int a = 0; a < sub_n; a++) {
				v[r] += Ap[r + a * nc] * y[a];
			}
		}
		return v;
	}

	// log N(y; 0, C) for a k x k covariance
	static ld log_gauss(const vec &y, const dense::mat &C, int k)
	{
		// Solving for z = C^-1 y gives the quadratic form as y^T z without an explicit inverse.
		// With k = 1, C = 4 and y = 2, z is 0.5 and the form is 1.
		vec z = dense::solve(C, k, y);
		ld q = 0;
		for (int r = 0; r < k; r++) {
			q += y[r] * z[r];
		}
		return -0.5L * k * log_2pi - 0.5L * dense::logdet(C, k) - 0.5L * q;
	}

	// The log-density of the free part of the full vector xs.
	ld logdens(const std::vector<double> &xs) const
	{
		// xs is in full numbering, but just its free entries are read; the fixed values are
		// already part of m and ep.
		vec d(sub_n), xa(sub_n);
		for (int a = 0; a < sub_n; a++) {
			xa[a] = xs[freeidx[a]];
			d[a] = xa[a] - m[a];
		}
		ld s = 0;
		for (int a = 0; a < sub_n; a++) {
			for (int bb = 0; bb < sub_n; bb++) {
				s += d[a] * QA[a + bb * sub_n] * d[bb];
			}
		}
		// Gaussian log-density before constraints; log_normc is half the log-determinant, so it is
		// added once.
		ld ld0 = -0.5L * sub_n * log_2pi + log_normc - 0.5L * s;
		if (nc == 0) {
			return ld0;
		}
		dense::mat AQA = Mmat;
		if (kind != CON_HARD) {
			for (int r = 0; r < nc; r++) {
				for (int t = 0; t < nc; t++) {
					AQA[r + t * nc] -= S_at(r, t);
				}
			}
		}
		vec v = resid(m);
		if (kind == CON_HARD) {
			dense::mat AAt((size_t) nc * nc, 0.0L);
			for (int r = 0; r < nc; r++) {
				for (int t = 0; t < nc; t++) {
					for (int a = 0; a < sub_n; a++) {
						AAt[r + t * nc] += Ap[r + a * nc] * Ap[t + a * nc];
					}
				}
			}
			// Density under A x = e: the unconstrained density times that of A x given x, which
			// contributes -0.5 log|A A^T|, divided by the density of A x at e. The result does not
			// depend on how the rows were scaled.
			return ld0 - 0.5L * dense::logdet(AAt, nc) - log_gauss(v, AQA, nc);
		}
		dense::mat Sm((size_t) nc * nc);
		for (int r = 0; r < nc; r++) {
			for (int t = 0; t < nc; t++) {
				Sm[r + t * nc] = S_at(r, t);
			}
		}
		// Bayes' rule for noisy observations: density of x, plus that of e given x with covariance
		// S, minus the marginal density of e with covariance M. The sign of the residual does not
		// matter in a zero-mean Gaussian.
		return ld0 + log_gauss(resid(xa), Sm, nc) - log_gauss(v, Mmat, nc);
	}
};

// The 6 x 6 lattice problem with 4 fixed nodes, c, b, a mean and constraints of the given kind.
void make_lattice_problem(dense_problem &P, int kind, unsigned seed, bool with_fixed = true)
{
	// Everything random comes from this one generator in a fixed order, so a seed identifies the
	// problem; adding a draw changes all values after it.
	std::mt19937 rng(seed);
	std::uniform_real_distribution<double> u(-1, 1);
	P.adj = lattice(6, 6);
	P.n = 36;
	dense::mat Q = dense::random_spd(P.adj, rng);
	P.q = { P.n, std::vector<double>(Q.begin(), Q.end()) };
	P.b.resize(P.n);
	P.c.resize(P.n);
	P.mu.resize(P.n);
	P.x.resize(P.n);
	for (int i = 0; i < P.n; i++) {
		P.b[i] = u(rng);
		// Maps [-1, 1) to [0, 1), so the diagonal addition is not negative and the precision stays
		// positive definite.
		P.c[i] = 0.5 * (u(rng) + 1.0);
		P.mu[i] = 2.0 * u(rng);
		P.x[i] = u(rng);
	}
	P.fixed.assign(P.n, 0);
	if (with_fixed) {
		// Two opposite corners and two interior nodes that neighbour each other, (2, 2) and (3,
		// 3), leaving 32 free nodes.
		for (int i : { 0, 14, 21, 35 }) {
			P.fixed[i] = 1;
		}
	}
	P.kind = kind;
	P.rows.clear();
	if (kind != CON_NONE) {
		for (int r = 0; r < 2; r++) {
			std::vector<double> row(P.n);
			for (auto &v : row) {
				v = 2.0 * u(rng);
			}
			P.rows.push_back(row);
		}
		// A braced list is evaluated left to right, so the two draws have a defined order.
		P.e = { u(rng), u(rng) };
		if (kind == CON_SOFT_DIAG) {
			P.S = { 0.3, 1.7 };
		} else if (kind == CON_SOFT_FULL) {
			// The 2 x 2 matrix with 0.8 and 0.5 on the diagonal and 0.3 beside it; its determinant
			// 0.31 is positive, so it is a valid covariance.
			P.S = { 0.8, 0.3, 0.3, 0.5 };
		}
	}
	Pronvek_free_graph(P.graph);
	P.graph = gfix::graph_from_pattern(P.adj);
	Pronvek_prepare_graph(P.graph);
	P.build_constr();
	P.solve_truth();
}

// Passes all inputs of P to the library. On rebuilds *pr must hold the earlier problem and keep
// says which of its parts still hold; store is optional.
int setup(Pronvek_problem_tp **pr, dense_problem &P, unsigned keep = 0, Pronvek_store_tp *store = NULL,
	  bool use_x = true)
{
	return Pronvek_init_problem_store(pr, use_x ? P.x.data() : NULL, P.b.data(), P.c.data(), P.mu.data(), P.graph,
					  gfix::dense_Qfunc, &P.q, P.fixed.data(), P.constr, keep, store);
}

// Absolute error while |b| is below 1, relative above: 200.002 against 200 gives 1e-5. It avoids
// dividing by values close to zero.
ld rel(ld a, ld b)
{
	return fabsl(a - b) / std::max(1.0L, fabsl(b));
}

const char *kind_name(int kind)
{
	// The order must match the CON_ values, which are used as the index.
	static const char *names[] = { "no constraints", "two hard", "two soft, diagonal S", "two soft, full S" };
	return names[kind];
}

// Constrained mean, normalising constant, log-densities and the partial inverse
// against the dense truth, for both solvers and every kind of constraint.
TEST(ProblemSetup, AgreesWithDenseFormulas)
{
	for (int smtp : { Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS }) {
		solver_type st(smtp);
		for (int kind : { CON_NONE, CON_HARD, CON_SOFT_DIAG, CON_SOFT_FULL }) {
			SCOPED_TRACE(std::string(solver_name(smtp)) + ", " + kind_name(kind));
			dense_problem P;
			// The seed depends on the kind and not on the solver, so both solvers face the same
			// problem.
			make_lattice_problem(P, kind, 100 + kind);
			Pronvek_problem_tp *pr = NULL;
			ASSERT_EQ(setup(&pr, P), 0);
			ASSERT_NE(pr, nullptr);
			EXPECT_EQ(pr->sub_sm_fact.smtp, smtp);
			ASSERT_EQ(pr->sub_graph->n, 32);
			EXPECT_EQ(pr->sub_constr ? pr->sub_constr->nc : 0, P.nc);

			for (int i = 0; i < P.n; i++) {
				EXPECT_LT(rel(pr->mean_constr[i], P.mean_constr[i]), 1e-9) << i;
				// Set-up places x in the sample unchanged, fixed nodes included, and sub_logdens
				// below is the density at that point.
				EXPECT_EQ(pr->sample[i], P.x[i]);
			}
			EXPECT_LT(rel(pr->log_normc, P.log_normc), 1e-9);
			EXPECT_LT(rel(pr->sub_logdens, P.logdens(P.x)), 1e-9);

			// a random point, evaluated with the stored terms
			std::mt19937 rng(7);
			std::uniform_real_distribution<double> u(-2, 2);
			std::vector<double> y = P.x;
			for (int i = 0; i < P.n; i++) {
				if (!P.fixed[i]) {
					y[i] = u(rng);
				}
			}
			// Writing to the sample and calling Pronvek_evaluate is how another point is
			// evaluated. y starts from x, so the fixed nodes keep their values.
			std::copy(y.begin(), y.end(), pr->sample);
			// Saved because evaluation must not change the terms that set-up stored; they are the
			// same for every point.
			double normc = pr->log_normc, corr = pr->exp_corr;
			ASSERT_EQ(Pronvek_evaluate(pr), 0);
			EXPECT_LT(rel(pr->sub_logdens, P.logdens(y)), 1e-9);
			EXPECT_EQ(pr->log_normc, normc);
			EXPECT_EQ(pr->exp_corr, corr);

			// As the checks below have it, 0 allows entries beyond the neighbours, 1 keeps the
			// diagonal and neighbours, and 2 the diagonal alone.
			for (int flags : { 0, 1, 2 }) {
				SCOPED_TRACE("flags " + std::to_string(flags));
				ASSERT_EQ(Pronvek_Qinv(pr, flags), 0);
				for (int a = 0; a < P.sub_n; a++) {
					int i = P.freeidx[a];
					for (int bb = 0; bb < P.sub_n; bb++) {
						int j = P.freeidx[bb];
						bool nb = std::find(P.adj[i].begin(), P.adj[i].end(), j) != P.adj[i].end();
						double *s = Pronvek_Qinv_get(pr, i, j);
						if (i == j || (nb && flags < 2)) {
							ASSERT_NE(s, nullptr) << i << "," << j;
						}
						if (s) {
							EXPECT_LT(rel(*s, P.Sigma[a + bb * P.sub_n]), 1e-9) << i << "," << j;
							// Both orders of a pair lead to one stored value, so symmetry holds by
							// address and not by rounding.
							EXPECT_EQ(s, Pronvek_Qinv_get(pr, j, i));
							// Limits what may be present: flag 1 must have dropped the fill-in
							// entries and flag 2 everything off the diagonal.
							EXPECT_TRUE(i == j || flags == 0 || (flags == 1 && nb)) << i << "," << j;
						}
					}
				}
				// Node 14 is fixed and has no row in the partial inverse, whether asked for alone
				// or together with the free node 1.
				EXPECT_EQ(Pronvek_Qinv_get(pr, 14, 14), nullptr);   // a fixed node
				EXPECT_EQ(Pronvek_Qinv_get(pr, 1, 14), nullptr);
			}
			Pronvek_free_problem(pr);
		}
	}
}

// Draws: hard constraints hold exactly, each draw's log-density is that of the
// evaluator, and the moments of 20000 draws match the dense ones.
TEST(ProblemSample, ConstraintsDensitiesAndMoments)
{
	thread_cap cap(2);
	for (int smtp : { Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS }) {
		solver_type st(smtp);
		for (int kind : { CON_NONE, CON_HARD, CON_SOFT_DIAG, CON_SOFT_FULL }) {
			SCOPED_TRACE(std::string(solver_name(smtp)) + ", " + kind_name(kind));
			dense_problem P;
			make_lattice_problem(P, kind, 200 + kind);
			Pronvek_problem_tp *pr = NULL;
			ASSERT_EQ(setup(&pr, P), 0);
			// A fixed seed makes the statistical checks below repeatable from run to run.
			Pronvek_rng_init(4242 + kind);

			const int N = 20000;
			int sub_n = P.sub_n;
			vec sum(sub_n, 0.0L);
			dense::mat cov((size_t) sub_n * sub_n, 0.0L);
			std::vector<double> xs(P.n);
			for (int s = 0; s < N; s++) {
				ASSERT_EQ(Pronvek_sample(pr), 0);
				std::copy(pr->sample, pr->sample + P.n, xs.begin());
				// The dense density is costly, so the exact checks cover the first 20 draws and
				// all 20000 feed the moments.
				if (s < 20) {
					for (int i = 0; i < P.n; i++) {
						if (P.fixed[i]) {
							EXPECT_EQ(xs[i], P.x[i]);
						}
					}
					if (kind == CON_HARD) {
						for (int r = 0; r < 2; r++) {
							ld v = -(ld) P.e[r];
							for (int i = 0; i < P.n; i++) {
								// Uses the rows as given over all nodes, fixed ones included, so
								// it also tests the library's restating on the free nodes.
								v += (ld) P.rows[r][i] * xs[i];
							}
							EXPECT_LT(fabsl(v), 1e-10);
						}
					}
					// Saved before Pronvek_evaluate overwrites sub_logdens. The sampler's density
					// is compared first with the truth, then more tightly with the evaluator's.
					double drawn = pr->sub_logdens;
					EXPECT_LT(rel(drawn, P.logdens(xs)), 1e-9);
					ASSERT_EQ(Pronvek_evaluate(pr), 0);
					EXPECT_LT(rel(pr->sub_logdens, drawn), 1e-12);
				}
				for (int a = 0; a < sub_n; a++) {
					// Deviations are taken from the exact mean, so the products estimate the
					// covariance without a correction for an estimated mean. Just the triangle bb
					// <= a is filled and read.
					ld da = xs[P.freeidx[a]] - P.mean_constr[P.freeidx[a]];
					sum[a] += da;
					for (int bb = 0; bb <= a; bb++) {
						cov[a + bb * sub_n] += da * (xs[P.freeidx[bb]] - P.mean_constr[P.freeidx[bb]]);
					}
				}
			}
			for (int a = 0; a < sub_n; a++) {
				ld Saa = P.Sigma[a + a * sub_n];
				// Five standard errors of a mean of N draws: a variance of 2 gives sqrt(2 / 20000)
				// = 0.01 and a limit of 0.05. The floor keeps the root real when a hard constraint
				// leaves a variance that rounds to zero or just below.
				EXPECT_LT(fabsl(sum[a] / N), 5.0L * sqrtl(std::max(Saa, 1e-30L) / N) + 1e-12L) << a;
				for (int bb = 0; bb <= a; bb++) {
					ld Sab = P.Sigma[a + bb * sub_n], Sbb = P.Sigma[bb + bb * sub_n];
					// For Gaussian x the product of two deviations has variance Saa Sbb + Sab^2.
					// Unit variances without correlation give about 0.0071, so a limit near 0.035.
					ld se = sqrtl((Saa * Sbb + Sab * Sab) / N);
					EXPECT_LT(fabsl(cov[a + bb * sub_n] / N - Sab), 5.0L * se + 1e-12L) << a << "," << bb;
				}
			}
			Pronvek_free_problem(pr);
		}
	}
}

// Soft constraints whose noise is small beside A Q^-1 A^T: the covariance of the
// constraint values A x of the samples is then mostly the noise's, S - S (A Q^-1
// A^T + S)^-1 S, so a wrong factor of S or one normal draw shared by the rows
// shows at once. Sample mean and covariance of A x against the dense values.
TEST(ProblemSample, SoftConstraintValuesHaveTheExactCovariance)
{
	thread_cap cap(2);
	struct {
		const char *label;
		int kind;
		std::vector<double> S;
	} cases[] = {
		{"diagonal S", CON_SOFT_DIAG, {0.05, 0.12, 0.08}},
		{"full S", CON_SOFT_FULL, {0.10, 0.06, -0.03, 0.06, 0.09, 0.02, -0.03, 0.02, 0.07}},
	};
	for (int smtp : { Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS }) {
		solver_type st(smtp);
		for (auto &cs : cases) {
			SCOPED_TRACE(std::string(solver_name(smtp)) + ", " + cs.label);
			dense_problem P;
			make_lattice_problem(P, cs.kind, 300 + cs.kind);
			std::mt19937 rng(77);
			std::uniform_real_distribution<double> u(-2, 2);
			// Keeps the lattice, precision and fixed nodes but replaces the constraints by three
			// new rows, so the record and the truth are both rebuilt below.
			P.rows.assign(3, std::vector<double>(P.n));
			for (auto &row : P.rows) {
				for (auto &v : row) {
					v = u(rng);
				}
			}
			P.e = { 0.5, -0.25, 1.0 };
			P.S = cs.S;
			P.build_constr();
			P.solve_truth();
			const int nc = 3, sub_n = P.sub_n;

			// Exact mean and covariance of A x on the free nodes; the noise must dominate.
			vec m(nc, 0.0L);
			dense::mat C((size_t) nc * nc, 0.0L);
			for (int r = 0; r < nc; r++) {
				for (int a = 0; a < sub_n; a++) {
					// Mean of the restated constraint values under the exact posterior, subtracted
					// from each draw later on.
					m[r] += P.Ap[r + a * nc] * P.mean_constr[P.freeidx[a]];
					for (int t = 0; t < nc; t++) {
						for (int bb = 0; bb < sub_n; bb++) {
							// The covariance of the values is A' Sigma A'^T. For a single row with
							// S = 0.05 and M = 1.05 it equals 0.05 - 0.0025 / 1.05, about 0.0476,
							// which is nearly S.
							C[r + t * nc] += P.Ap[r + a * nc] * P.Sigma[a + bb * sub_n] * P.Ap[t + bb * nc];
						}
					}
				}
			}
			for (int r = 0; r < nc; r++) {
				// A precondition of the test and not a result: if the prior variance of a row did
				// not dwarf its noise, errors in the noise would be hidden.
				ASSERT_GT(P.Mmat[r + r * nc], 20.0L * P.S_at(r, r));
			}

			Pronvek_problem_tp *pr = NULL;
			ASSERT_EQ(setup(&pr, P), 0);
			Pronvek_rng_init(9191 + cs.kind);
			const int N = 20000;
			vec sum(nc, 0.0L);
			dense::mat cov((size_t) nc * nc, 0.0L);
			for (int s = 0; s < N; s++) {
				ASSERT_EQ(Pronvek_sample(pr), 0);
				vec y(nc, 0.0L);
				for (int r = 0; r < nc; r++) {
					for (int a = 0; a < sub_n; a++) {
						// Ap leaves out the fixed nodes' share, as m does, so the two can be
						// subtracted. Soft rows are unscaled, hence S is in their units.
						y[r] += P.Ap[r + a * nc] * pr->sample[P.freeidx[a]];
					}
					y[r] -= m[r];
					sum[r] += y[r];
				}
				for (int r = 0; r < nc; r++) {
					for (int t = 0; t < nc; t++) {
						cov[r + t * nc] += y[r] * y[t];
					}
				}
			}
			for (int r = 0; r < nc; r++) {
				ld Crr = C[r + r * nc];
				EXPECT_LT(fabsl(sum[r] / N), 5.0L * sqrtl(Crr / N)) << r;
				for (int t = 0; t < nc; t++) {
					ld Crt = C[r + t * nc], Ctt = C[t + t * nc];
					// The same five-standard-error limit as for node covariances, applied here to
					// every pair of constraints; a noise draw shared by the rows would show off
					// the diagonal.
					EXPECT_LT(fabsl(cov[r + t * nc] / N - Crt), 5.0L * sqrtl((Crr * Ctt + Crt * Crt) / N)) << r << "," << t;
				}
			}
			Pronvek_free_problem(pr);
		}
	}
}

// A second set-up with the same store takes the sub-graph, the reordering and
// the symbolic factor from it and gives the results of a fresh set-up.
TEST(ProblemStore, SecondSetUpReusesTheStore)
{
	for (int smtp : { Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS }) {
		SCOPED_TRACE(solver_name(smtp));
		dense_problem P;
		make_lattice_problem(P, CON_HARD, 300);
		// A zero solver type in the store means the global one.
		solver_type st(Pronvek_SMTP_BAND);
		Pronvek_store_tp *store = Calloc(1, Pronvek_store_tp);
		// The global solver is band in both rounds: the band round leaves the store at 0, and the
		// supernodal round shows that a type set in the store wins over the global.
		store->smtp = (smtp == Pronvek_SMTP_BAND ? 0 : smtp);
		int old_reorder = Pronvek_reorder;

		Pronvek_problem_tp *first = NULL, *second = NULL, *fresh = NULL;
		ASSERT_EQ(setup(&first, P, 0, store), 0);
		EXPECT_EQ(first->sub_sm_fact.smtp, smtp);
		ASSERT_NE(store->sub_graph, nullptr);
		ASSERT_NE(store->remap, nullptr);
		EXPECT_EQ(store->sub_graph->n, 32);
		// The band solver has no symbolic factor to keep, so the field must stay null there.
		EXPECT_EQ(store->symb_fact != nullptr, smtp == Pronvek_SMTP_TAUCS);
		// The order is copied by value, so an overwrite in place would be noticed as well as a
		// replaced pointer.
		std::vector<int> remap(first->sub_sm_fact.remap, first->sub_sm_fact.remap + 32);
		EXPECT_EQ(std::vector<int>(store->remap, store->remap + 32), remap);
		const void *g = store->sub_graph, *r = store->remap, *sf = store->symb_fact;
		// A flag bit no analysis sets marks the stored symbolic factor: a problem
		// that carries it took its factor from the store and did not analyse again.
		const int mark = 0x40000000;
		if (smtp == Pronvek_SMTP_TAUCS) {
			store->symb_fact->flags |= mark;
		}

		// With another global reordering a fresh set-up orders differently; the
		// store's reordering is still the one used.
		Pronvek_reorder = Pronvek_REORDER_REVERSE_IDENTITY;
		ASSERT_EQ(setup(&second, P, 0, store), 0);
		EXPECT_EQ(std::vector<int>(second->sub_sm_fact.remap, second->sub_sm_fact.remap + 32), remap);
		EXPECT_EQ((const void *) store->sub_graph, g);
		EXPECT_EQ((const void *) store->remap, r);
		EXPECT_EQ((const void *) store->symb_fact, sf);
		// The problems share the store's sub-graph, reordering and analysis (read only).
		EXPECT_EQ((void *) second->sub_graph, (void *) store->sub_graph);
		EXPECT_EQ((void *) second->sub_sm_fact.remap, (void *) store->remap);
		if (smtp == Pronvek_SMTP_TAUCS) {
			EXPECT_EQ((void *) second->sub_sm_fact.TAUCS_symb_fact, (void *) store->symb_fact);
			EXPECT_TRUE(second->sub_sm_fact.TAUCS_symb_fact->flags & mark);
		}
		EXPECT_EQ(std::vector<int>(second->map, second->map + 32), std::vector<int>(first->map, first->map + 32));
		Pronvek_reorder = old_reorder;

		// Made without a store and after the global reordering is restored, so it repeats the
		// whole analysis by itself.
		ASSERT_EQ(setup(&fresh, P), 0);
		for (int i = 0; i < P.n; i++) {
			EXPECT_LT(rel(second->mean_constr[i], fresh->mean_constr[i]), 1e-12) << i;
		}
		EXPECT_LT(rel(second->sub_logdens, fresh->sub_logdens), 1e-12);
		EXPECT_LT(rel(second->log_normc, fresh->log_normc), 1e-12);

		// The store's sub-graph is used even when the fixed set says otherwise:
		// nothing is recomputed.
		Pronvek_problem_tp *third = NULL;
		std::vector<char> none(P.n, 0);
		// No node is flagged as fixed, so a new analysis would give 36 nodes; the 32 checked below
		// can come just from the store.
		ASSERT_EQ(Pronvek_init_problem_store(&third, P.x.data(), NULL, NULL, NULL, P.graph, gfix::dense_Qfunc, &P.q,
						     none.data(), NULL, 0, store),
			  0);
		EXPECT_EQ(third->sub_graph->n, 32);

		// The three problems set up from the store share its records, so releasing them must leave
		// those records usable for the store's own release.
		for (Pronvek_problem_tp *p : { first, second, third, fresh }) {
			Pronvek_free_problem(p);
		}
		Pronvek_free_store(store);
	}
	EXPECT_EQ(Pronvek_free_store(NULL), 0);
}

// A rebuild with the graph kept reuses the sub-graph, the reordering and the
// symbolic factor of the problem itself and agrees with a fresh set-up.
TEST(ProblemStore, KeptGraphIsNotRecomputed)
{
	for (int smtp : { Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS }) {
		SCOPED_TRACE(solver_name(smtp));
		solver_type st(smtp);
		dense_problem P;
		make_lattice_problem(P, CON_SOFT_FULL, 310);
		Pronvek_problem_tp *pr = NULL, *fresh = NULL;
		ASSERT_EQ(setup(&pr, P), 0);
		const int mark = 0x40000000;
		// Addresses from the first set-up; the rebuild must show the same ones. For the band
		// solver sf is null and is not compared.
		const void *g = pr->sub_graph, *r = pr->sub_sm_fact.remap, *sf = pr->sub_sm_fact.TAUCS_symb_fact;
		std::vector<int> remap(pr->sub_sm_fact.remap, pr->sub_sm_fact.remap + 32);
		int bandwidth = pr->sub_sm_fact.bandwidth;
		if (smtp == Pronvek_SMTP_TAUCS) {
			ASSERT_NE(sf, nullptr);
			pr->sub_sm_fact.TAUCS_symb_fact->flags |= mark;
		}

		// another precision and linear term; a recomputed reordering would differ
		for (int i = 0; i < P.n; i++) {
			// Changing c alters the numeric factor while the sparsity pattern stays, which is what
			// makes keeping the graph valid here.
			P.b[i] = 0.5 - P.b[i];
			P.c[i] *= 3.0;
		}
		P.solve_truth();
		int old_reorder = Pronvek_reorder;
		Pronvek_reorder = Pronvek_REORDER_REVERSE_IDENTITY;
		// No store is passed, so whatever is reused has to come from the problem that pr already
		// points to.
		ASSERT_EQ(setup(&pr, P, PRONVEK_KEEP_GRAPH), 0);
		Pronvek_reorder = old_reorder;
		EXPECT_EQ((const void *) pr->sub_graph, g);
		EXPECT_EQ((const void *) pr->sub_sm_fact.remap, r);
		EXPECT_EQ(std::vector<int>(pr->sub_sm_fact.remap, pr->sub_sm_fact.remap + 32), remap);
		EXPECT_EQ(pr->sub_sm_fact.bandwidth, bandwidth);
		if (smtp == Pronvek_SMTP_TAUCS) {
			EXPECT_EQ((const void *) pr->sub_sm_fact.TAUCS_symb_fact, sf);
			EXPECT_TRUE(pr->sub_sm_fact.TAUCS_symb_fact->flags & mark);
		}

		ASSERT_EQ(setup(&fresh, P), 0);
		for (int i = 0; i < P.n; i++) {
			EXPECT_LT(rel(pr->mean_constr[i], P.mean_constr[i]), 1e-9) << i;
			EXPECT_LT(rel(pr->mean_constr[i], fresh->mean_constr[i]), 1e-12) << i;
		}
		EXPECT_LT(rel(pr->sub_logdens, P.logdens(P.x)), 1e-9);
		EXPECT_LT(rel(pr->sub_logdens, fresh->sub_logdens), 1e-12);
		Pronvek_free_problem(pr);
		Pronvek_free_problem(fresh);
	}
}

// Rebuilds with keep bits against a fresh set-up of the changed inputs.
TEST(ProblemSetup, RebuildsWithKeepBits)
{
	for (int smtp : { Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS }) {
		solver_type st(smtp);
		SCOPED_TRACE(solver_name(smtp));
		dense_problem P;
		make_lattice_problem(P, CON_HARD, 400);

		// Compares the mean before and after the constraint correction separately, so a failure
		// shows which stage went wrong.
		auto expect_same = [&](Pronvek_problem_tp *a, Pronvek_problem_tp *b, const char *what) {
			SCOPED_TRACE(what);
			for (int i = 0; i < P.n; i++) {
				EXPECT_LT(rel(a->mean_constr[i], b->mean_constr[i]), 1e-10) << i;
				EXPECT_LT(rel(a->mean[i], b->mean[i]), 1e-10) << i;
			}
			EXPECT_LT(rel(a->sub_logdens, b->sub_logdens), 1e-10);
			EXPECT_LT(rel(a->log_normc, b->log_normc), 1e-10);
			EXPECT_EQ(a->sub_constr ? a->sub_constr->nc : 0, b->sub_constr ? b->sub_constr->nc : 0);
		};

		Pronvek_problem_tp *pr = NULL, *fresh = NULL;
		ASSERT_EQ(setup(&pr, P), 0);
		// Puts a partial inverse in place before the rebuild, because it would describe the old
		// problem afterwards and must be gone.
		ASSERT_EQ(Pronvek_Qinv(pr, 1), 0);
		ASSERT_NE(Pronvek_Qinv_get(pr, 1, 1), nullptr);

		// new linear term, graph and constraints kept (the mode-search rebuild)
		for (auto &v : P.b) {
			v = -0.5 * v + 0.25;
		}
		ASSERT_EQ(setup(&pr, P, PRONVEK_KEEP_GRAPH | PRONVEK_KEEP_CONSTRAINTS), 0);
		EXPECT_EQ(Pronvek_Qinv_get(pr, 1, 1), nullptr);	       // released by the rebuild
		ASSERT_EQ(setup(&fresh, P), 0);
		expect_same(pr, fresh, "keep graph and constraints, new b");

		// new b with the factor kept
		for (auto &v : P.b) {
			v += 0.125;
		}
		// Keeping the factor is valid since b changes the mean alone and Q + diag(c) is as before.
		ASSERT_EQ(setup(&pr, P, PRONVEK_KEEP_FACTOR | PRONVEK_KEEP_CONSTRAINTS), 0);
		Pronvek_free_problem(fresh);
		ASSERT_EQ(setup(&fresh, P), 0);
		expect_same(pr, fresh, "keep factor and constraints, new b");

		// new right-hand side of the constraints, mean kept: the constrained mean
		// is recomputed from the kept mean with the new constraint matrices
		P.e = { P.e[0] + 1.0, P.e[1] - 0.5 };
		P.build_constr();
		// e does not enter the unconstrained mean, so that can be kept while the constraint
		// correction is done anew.
		ASSERT_EQ(setup(&pr, P, PRONVEK_KEEP_MEAN | PRONVEK_KEEP_GRAPH), 0);
		Pronvek_free_problem(fresh);
		ASSERT_EQ(setup(&fresh, P), 0);
		expect_same(pr, fresh, "keep mean, new constraints");

		// mean and constraints kept: nothing is corrected again
		std::vector<double> before(pr->sub_mean_constr, pr->sub_mean_constr + 32);
		// Exact equality: with both kept, the stored vector must be left as it is, not recomputed
		// to within rounding.
		ASSERT_EQ(setup(&pr, P, PRONVEK_KEEP_MEAN | PRONVEK_KEEP_CONSTRAINTS), 0);
		EXPECT_EQ(std::vector<double>(pr->sub_mean_constr, pr->sub_mean_constr + 32), before);

		// a third constraint row, two stored columns reused
		P.rows.push_back(std::vector<double>(P.n, 0.0));
		for (int i = 0; i < P.n; i++) {
			// Coefficients repeat -1, 0, 1 along the nodes, giving a row unlike the two random
			// ones.
			P.rows[2][i] = (i % 3) - 1.0;
		}
		P.e.push_back(0.75);
		P.build_constr();
		// Rows 0 and 1 and the precision are unchanged, so their columns of Q^-1 A^T still hold
		// and the new row needs a solve of its own.
		ASSERT_EQ(setup(&pr, P, PRONVEK_KEEP_GRAPH | PRONVEK_KEEP_CONSTRAINT_SOLVES), 0);
		Pronvek_free_problem(fresh);
		ASSERT_EQ(setup(&fresh, P), 0);
		expect_same(pr, fresh, "one more constraint, stored solves reused");
		// 32 free nodes times 3 constraints: all columns are compared, the reused ones and the new
		// one.
		for (int k = 0; k < 32 * 3; k++) {
			EXPECT_LT(rel(pr->qi_at_m[k], fresh->qi_at_m[k]), 1e-10) << k;
		}

		// constraints dropped
		Pronvek_free_constr(P.constr);
		P.constr = NULL;
		ASSERT_EQ(setup(&pr, P, PRONVEK_KEEP_GRAPH), 0);
		EXPECT_EQ(pr->sub_constr, nullptr);
		EXPECT_EQ(pr->constr_m, nullptr);
		EXPECT_EQ(pr->qi_at_m, nullptr);
		for (int i = 0; i < P.n; i++) {
			// With no correction to make, the constrained mean must equal the mean exactly.
			EXPECT_EQ(pr->mean_constr[i], pr->mean[i]);
		}

		// a diagonal addition changed on a problem built without x, b and mean
		Pronvek_problem_tp *q = NULL, *qf = NULL;
		ASSERT_EQ(Pronvek_init_problem(&q, NULL, NULL, P.c.data(), NULL, P.graph, gfix::dense_Qfunc, &P.q, NULL,
					       NULL, 0),
			  0);
		for (auto &v : P.c) {
			v *= 2.0;
		}
		// Keeping the mean while c changes is valid just because there is no b and no mean: the
		// linear term is zero, so the mean is zero for any precision.
		ASSERT_EQ(Pronvek_init_problem(&q, NULL, NULL, P.c.data(), NULL, P.graph, gfix::dense_Qfunc, &P.q, NULL,
					       NULL, PRONVEK_KEEP_MEAN | PRONVEK_KEEP_GRAPH),
			  0);
		ASSERT_EQ(Pronvek_init_problem(&qf, NULL, NULL, P.c.data(), NULL, P.graph, gfix::dense_Qfunc, &P.q, NULL,
					       NULL, 0),
			  0);
		EXPECT_LT(rel(q->log_normc, qf->log_normc), 1e-12);
		EXPECT_LT(rel(q->sub_logdens, qf->sub_logdens), 1e-12);

		for (Pronvek_problem_tp *p : { pr, fresh, q, qf }) {
			Pronvek_free_problem(p);
		}

		// Every keep value, with fixed nodes and every kind of constraint: the
		// inputs that keep does not claim are changed, and the rebuild must agree
		// with the dense truth and with a fresh set-up, including a seeded draw.
		for (int kind : { CON_NONE, CON_HARD, CON_SOFT_DIAG, CON_SOFT_FULL }) {
			// Runs through every combination of the five lowest bits, 0 to 31.
			for (unsigned keep = 0; keep < 32; keep++) {
				SCOPED_TRACE(std::string(kind_name(kind)) + ", keep " + std::to_string(keep));
				dense_problem D;
				make_lattice_problem(D, kind, 500 + kind);
				Pronvek_problem_tp *old = NULL, *rb = NULL, *fr = NULL;
				ASSERT_EQ(setup(&old, D), 0);

				bool kmean = keep & PRONVEK_KEEP_MEAN, kfact = keep & PRONVEK_KEEP_FACTOR,
				     kcon = keep & PRONVEK_KEEP_CONSTRAINTS;
				// b determines the mean, so it changes just when the rebuild does not claim to
				// keep the mean.
				if (!kmean) {
					for (auto &v : D.b) {
						v = 0.75 * v - 0.5;
					}
				}
				// c is part of the precision and so reaches the factor, the mean and the
				// constraint matrices; it may change when none of the three is kept.
				if (!kmean && !kfact && !kcon) {
					for (auto &v : D.c) {
						v += 0.25;
					}
				}
				if (kind != CON_NONE && !kcon && (kind == CON_HARD || !kmean)) {
					D.e = { D.e[0] - 0.5, D.e[1] + 1.25 };
				}
				D.build_constr();
				D.solve_truth();

				// With keep 0 a new record is built and old is released separately. Otherwise rb
				// is the old record rebuilt, and releasing rb releases it.
				rb = (keep ? old : NULL);
				ASSERT_EQ(setup(&rb, D, keep), 0);
				if (keep == 0) {
					Pronvek_free_problem(old);
				}
				ASSERT_EQ(setup(&fr, D), 0);
				for (int i = 0; i < D.n; i++) {
					EXPECT_LT(rel(rb->mean_constr[i], D.mean_constr[i]), 1e-9) << i;
					EXPECT_LT(rel(rb->mean[i], fr->mean[i]), 1e-10) << i;
					EXPECT_LT(rel(rb->mean_constr[i], fr->mean_constr[i]), 1e-10) << i;
				}
				EXPECT_LT(rel(rb->sub_logdens, D.logdens(D.x)), 1e-9);
				EXPECT_LT(rel(rb->sub_logdens, fr->sub_logdens), 1e-10);
				EXPECT_EQ(rb->sub_constr ? rb->sub_constr->nc : 0, fr->sub_constr ? fr->sub_constr->nc : 0);

				// The same seed before each draw gives both problems the same random numbers, so
				// their samples can be compared node by node.
				Pronvek_rng_init(77 + keep);
				ASSERT_EQ(Pronvek_sample(rb), 0);
				Pronvek_rng_init(77 + keep);
				ASSERT_EQ(Pronvek_sample(fr), 0);
				for (int i = 0; i < D.n; i++) {
					EXPECT_LT(rel(rb->sample[i], fr->sample[i]), 1e-10) << i;
				}
				EXPECT_LT(rel(rb->sub_logdens, fr->sub_logdens), 1e-10);
				EXPECT_LT(rel(rb->sub_logdens, D.logdens(std::vector<double>(rb->sample, rb->sample + D.n))),
					  1e-9);
				Pronvek_free_problem(rb);
				Pronvek_free_problem(fr);
			}
		}
	}
}

TEST(ProblemSetup, EdgeCases)
{
	dense_problem P;
	make_lattice_problem(P, CON_NONE, 500, false);
	{
		SCOPED_TRACE("all nodes fixed");
		std::vector<char> all(P.n, 1);
		// Starts from a non-null pointer that is not a problem, so the null found afterwards must
		// have been written by the set-up.
		Pronvek_problem_tp *pr = (Pronvek_problem_tp *) &P;
		ASSERT_EQ(Pronvek_init_problem(&pr, P.x.data(), NULL, NULL, NULL, P.graph, gfix::dense_Qfunc, &P.q,
					       all.data(), NULL, 0),
			  0);
		// With nothing left to model the set-up succeeds and returns no problem, so callers must
		// expect null along with a zero return code.
		EXPECT_EQ(pr, nullptr);
	}
	{
		SCOPED_TRACE("x, b, c and mean absent, no fixed nodes");
		Pronvek_problem_tp *pr = NULL;
		ASSERT_EQ(Pronvek_init_problem(&pr, NULL, NULL, NULL, NULL, P.graph, gfix::dense_Qfunc, &P.q, NULL, NULL,
					       0),
			  0);
		ASSERT_EQ(pr->sub_graph->n, P.n);
		for (int i = 0; i < P.n; i++) {
			// With no fixed nodes the sub-graph is the whole graph and its numbering is the
			// identity.
			EXPECT_EQ(pr->map[i], i);
			EXPECT_EQ(pr->mean_constr[i], 0.0);
			EXPECT_EQ(pr->sample[i], 0.0);
		}
		dense::mat Q(P.q.a.begin(), P.q.a.end());
		EXPECT_LT(rel(pr->log_normc, 0.5L * dense::logdet(Q, P.n)), 1e-12);
		// The sample and the mean are both zero, so the quadratic term vanishes; for 36 nodes the
		// density is -18 log_2pi + log_normc.
		EXPECT_DOUBLE_EQ(pr->sub_logdens, -0.5 * P.n * (double) log_2pi + pr->log_normc);
		Pronvek_free_problem(pr);
	}
	{
		SCOPED_TRACE("argument checks");
		captured_errors ce;
		Pronvek_problem_tp *pr = NULL;
		EXPECT_EQ(Pronvek_init_problem_store(NULL, NULL, NULL, NULL, NULL, P.graph, gfix::dense_Qfunc, &P.q, NULL,
						     NULL, 0, NULL),
			  4);
		EXPECT_EQ(ce.last_msg(), "Condition `problem' is not TRUE");
		EXPECT_EQ(Pronvek_init_problem_store(&pr, NULL, NULL, NULL, NULL, NULL, gfix::dense_Qfunc, &P.q, NULL, NULL,
						     0, NULL),
			  4);
		EXPECT_EQ(ce.last_msg(), "Condition `graph' is not TRUE");
		EXPECT_EQ(Pronvek_init_problem_store(&pr, NULL, NULL, NULL, NULL, P.graph, NULL, &P.q, NULL, NULL, 0, NULL),
			  4);
		EXPECT_EQ(ce.last_msg(), "Condition `Qfunc' is not TRUE");
		EXPECT_EQ(Pronvek_init_problem_store(&pr, NULL, NULL, NULL, NULL, P.graph, gfix::dense_Qfunc, &P.q, NULL,
						     NULL, PRONVEK_KEEP_MEAN, NULL),
			  11);
		EXPECT_EQ(ce.last_msg(), "Condition `*problem' is not TRUE");
		// A zeroed record passes the check for a null problem and is stopped at the missing
		// sample. It lives on the stack, so the checks must reject it before anything is released.
		Pronvek_problem_tp empty = {};
		pr = &empty;
		EXPECT_EQ(Pronvek_init_problem_store(&pr, NULL, NULL, NULL, NULL, P.graph, gfix::dense_Qfunc, &P.q, NULL,
						     NULL, PRONVEK_KEEP_MEAN, NULL),
			  11);
		EXPECT_EQ(ce.last_msg(), "Condition `(*problem)->sample' is not TRUE");
	}
	// Null is accepted as nothing to do: the calls return 0 and the lookup returns null.
	EXPECT_EQ(Pronvek_free_problem(NULL), 0);
	EXPECT_EQ(Pronvek_sample(NULL), 0);
	EXPECT_EQ(Pronvek_evaluate(NULL), 0);
	EXPECT_EQ(Pronvek_Qinv(NULL, 0), 0);
	EXPECT_EQ(Pronvek_Qinv_get(NULL, 0, 0), nullptr);
}

// With fixed nodes and a mean the linear term of a free node is
// b_i + (Q_ii + c_i) mu_i + sum_free Q_ij mu_j - sum_fixed Q_ij (x_j - mu_j).
TEST(ProblemSetup, LinearTermWithFixedNodes)
{
	for (int smtp : { Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS }) {
		solver_type st(smtp);
		dense_problem P;
		make_lattice_problem(P, CON_NONE, 600);
		Pronvek_problem_tp *pr = NULL;
		ASSERT_EQ(setup(&pr, P), 0);
		// Q times the conditional mean gives back the linear term
		std::vector<double> Qm(32);
		// The problem's own tabulated precision is used, which includes c, and so the product is
		// in sub-graph numbering.
		ASSERT_EQ(Pronvek_Qx(Qm.data(), pr->sub_mean, pr->sub_graph, pr->tab->Qfunc, pr->tab->Qfunc_arg), 0);
		for (int a = 0; a < 32; a++) {
			int i = P.freeidx[a];
			ld want = P.b[i];
			for (int j = 0; j < P.n; j++) {
				// Works out the expected term directly from the inputs, without m or lt from
				// solve_truth, so it is a second derivation of the same formula.
				want += P.fixed[j] ? -P.Qt(i, j) * ((ld) P.x[j] - P.mu[j]) : P.Qt(i, j) * (ld) P.mu[j];
			}
			EXPECT_LT(rel(Qm[a], want), 1e-10) << i;
		}
		Pronvek_free_problem(pr);
	}
}

TEST(ProblemConstraints, RankOfRepeatedAndZeroHardConstraints)
{
	// A path 0 - 1 - 2 with 2 on the diagonal and -1 between neighbours, small enough to check by
	// hand.
	gfix::pattern adj = { { 1 }, { 0, 2 }, { 1 } };
	gfix::dense_Q q = { 3, { 2, -1, 0, -1, 2, -1, 0, -1, 2 } };
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	Pronvek_constr_tp *c = NULL;
	Pronvek_make_empty_constr(&c);
	c->nc = 2;
	c->a_matrix = Calloc(6, double);
	c->e_vector = Calloc(2, double);
	// Column by column, so the pairs are nodes 0, 1 and 2: both rows say 2 x_0 + 2 x_1 = 1.
	double A[6] = { 2, 2, 2, 2, 0, 0 };	       // two rows (2, 2, 0)
	std::copy(A, A + 6, c->a_matrix);
	c->e_vector[0] = c->e_vector[1] = 1.0;

	Pronvek_problem_tp *pr = NULL;
	ASSERT_EQ(Pronvek_init_problem(&pr, NULL, NULL, NULL, NULL, g, gfix::dense_Qfunc, &q, NULL, c, 0), 0);
	ASSERT_NE(pr->sub_constr, nullptr);
	// The repeated row adds nothing, so one constraint is left; keeping both would make A Q^-1 A^T
	// singular.
	EXPECT_EQ(pr->sub_constr->nc, 1);
	// The remaining row counts once and at its given scale: 2 * 2 + 2 * 2 = 8.
	EXPECT_NEAR(pr->logdet_at, log(8.0), 1e-14);
	// Sigma(0,0) + Sigma(1,1) + 2 Sigma(0,1) = Var(x_0 + x_1) = 0
	ASSERT_EQ(Pronvek_Qinv(pr, 0), 0);
	double s = *Pronvek_Qinv_get(pr, 0, 0) + *Pronvek_Qinv_get(pr, 1, 1) + 2.0 * *Pronvek_Qinv_get(pr, 0, 1);
	EXPECT_NEAR(s, 0.0, 1e-14);
	// Halving the constraint 2 (x_0 + x_1) = 1 gives 0.5 for the sum of the means.
	EXPECT_NEAR(pr->mean_constr[0] + pr->mean_constr[1], 0.5, 1e-14);
	Pronvek_free_problem(pr);

	// All-zero rows have rank 0 and cannot be met with e = 1, so the set-up must report an error
	// and leave pr null.
	std::fill(c->a_matrix, c->a_matrix + 6, 0.0);
	captured_errors ce;
	pr = NULL;
	EXPECT_EQ(Pronvek_init_problem_store(&pr, NULL, NULL, NULL, NULL, g, gfix::dense_Qfunc, &q, NULL, c, 0, NULL), 9);
	// Looks at the first error collected, where the argument checks look at the last.
	EXPECT_EQ(ce.list().at(0).msg, "Condition `rank != 0' is not TRUE");
	EXPECT_EQ(pr, nullptr);
	Pronvek_free_constr(c);
	Pronvek_free_graph(g);
}

// A failed set-up releases the new record; a failed rebuild leaves a record
// that can be released.
TEST(ProblemSetup, FailedSetUpReleasesTheRecord)
{
	for (int smtp : { Pronvek_SMTP_BAND, Pronvek_SMTP_TAUCS }) {
		solver_type st(smtp);
		SCOPED_TRACE(solver_name(smtp));
		dense_problem P;
		make_lattice_problem(P, CON_HARD, 700);
		std::vector<double> c_bad(P.n, 0.0);
		// Taking 1000 off the diagonal at the free node 5 leaves the precision without a Cholesky
		// factor, so the failure comes in the middle of the set-up, after records have been
		// allocated.
		c_bad[5] = -1000.0;
		captured_errors ce;
		Pronvek_problem_tp *pr = NULL;
		EXPECT_EQ(Pronvek_init_problem_store(&pr, NULL, NULL, c_bad.data(), NULL, P.graph, gfix::dense_Qfunc, &P.q,
						     P.fixed.data(), P.constr, 0, NULL),
			  2);
		EXPECT_EQ(pr, nullptr);

		ASSERT_EQ(setup(&pr, P), 0);
		// This time the record existed before the call, so a failure leaves it in place and the
		// caller still has to release it.
		EXPECT_EQ(Pronvek_init_problem_store(&pr, NULL, NULL, c_bad.data(), NULL, P.graph, gfix::dense_Qfunc, &P.q,
						     P.fixed.data(), P.constr, PRONVEK_KEEP_GRAPH, NULL),
			  2);
		ASSERT_NE(pr, nullptr);
		EXPECT_EQ(Pronvek_free_problem(pr), 0);
	}
}

TEST(ProblemReport, FactorisationReportLines)
{
	// info holds the size, the non-zeros of Q counting both triangles, and the fill-ins, in that
	// order.
	struct rcase {
		const char *label;
		Pronvek_fact_info_tp info;
		const char *text;
	};
	const char *head = "\n\nPronvek report on factorisation\n"
			   "-------------------------------------------------------------------------\n";
	// For size 5 with 13 non-zeros, L needs at least 5 + (13 - 5) / 2 = 9 terms; two fill-ins make
	// 11. That is 11 of 15 possible, or 73.33 percent, and 11 / 9 = 1.222 times the minimum. The
	// empty case prints just the size, as its percentages would divide by zero.
	const rcase cases[] = {
		{ "empty", { 0, 0, 0 }, "Size ................................:        0\n" },
		{ "dense pattern: no fill-in line", { 3, 9, 0 },
		  "Size ................................:        3\n"
		  "Number of non-zeros in Q ............:        9  (In percentage 100.000000 )\n"
		  "Number of non-zeros in L ............:        6  (In percentage 100.000000 )\n"
		  "Terms in L / Minimum terms in L .....:    1.000\n" },
		{ "diagonal", { 4, 4, 0 },
		  "Size ................................:        4\n"
		  "Number of non-zeros in Q ............:        4  (In percentage 25.000000 )\n"
		  "Number of non-zeros in L ............:        4  (In percentage 40.000000 )\n"
		  "Number of fillins ...................:        0  (In percentage 0.000000 )\n"
		  "Terms in L / Minimum terms in L .....:    1.000\n" },
		{ "fill-in", { 5, 13, 2 },
		  "Size ................................:        5\n"
		  "Number of non-zeros in Q ............:       13  (In percentage 52.000000 )\n"
		  "Number of non-zeros in L ............:       11  (In percentage 73.333333 )\n"
		  "Number of fillins ...................:        2  (In percentage 100.000000 )\n"
		  "Terms in L / Minimum terms in L .....:    1.222\n" },
	};
	for (const rcase &c : cases) {
		SCOPED_TRACE(c.label);
		Pronvek_sm_fact_tp sm = {};
		sm.finfo = c.info;
		EXPECT_EQ(gfix::capture_stream([&](FILE *fp) { Pronvek_fact_info_report(fp, &sm); }),
			  std::string(head) + c.text);
	}
	// A null record writes nothing at all, not even the heading.
	EXPECT_EQ(gfix::capture_stream([&](FILE *fp) { Pronvek_fact_info_report(fp, NULL); }), "");
	EXPECT_EQ(gfix::capture_stream([&](FILE *fp) { Pronvek_info_problem(fp, NULL); }), "");
}

TEST(ProblemReport, GenericPrecisionAndDump)
{
	// Node 0 is joined to 1 and 2, which are not joined to each other.
	Pronvek_graph_tp *g = gfix::graph_from_pattern({ { 1, 2 }, { 0 }, { 0 } });
	EXPECT_EQ(Pronvek_Qfunc_generic(1, 1, g), 3.0);
	EXPECT_EQ(Pronvek_Qfunc_generic(0, 2, g), -1.0);
	Pronvek_problem_tp *pr = NULL;
	// The graph is passed twice: once as the problem's graph and once as the argument the generic
	// precision function reads.
	ASSERT_EQ(Pronvek_init_problem(&pr, NULL, NULL, NULL, NULL, g, Pronvek_Qfunc_generic, g, NULL, NULL, 0), 0);
	std::string s = gfix::capture_stream([&](FILE *fp) { Pronvek_print_problem(fp, pr); });
	// Searching backwards from position 0 can match just at the start, so this tests for a prefix;
	// the later parts are looked for anywhere in the text.
	EXPECT_EQ(s.rfind("\nContents of problem:\nDouble array with length 3 [sample]\n", 0), 0u);
	EXPECT_NE(s.find("Integer array with length 3 [map]\n"), std::string::npos);
	EXPECT_NE(s.find("[exp_corr]"), std::string::npos);
	Pronvek_free_problem(pr);
	Pronvek_free_graph(g);
}

} // namespace
