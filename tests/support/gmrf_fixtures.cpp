/*
 * Holds a small Gaussian problem in two forms: dense fields, whose long double inverses give the
 * reference means and covariances, and the library's graph, constraint and problem records.
 * make_random fills the dense fields and finishes with build, which derives graph and constr from
 * them; setup then creates the problem from those records and from b, c and q. After a change to
 * adj, A, e or S, build has to run again before setup.
 */
#include "gmrf_fixtures.h"

#include <omp.h>

#include <algorithm>

#include "error-handler.h"
#include "sparse-interface.h"

namespace gmrf {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

thread_cap::thread_cap(int n) : old(omp_get_max_threads())
{
	omp_set_num_threads(std::min(n, old));
}

thread_cap::~thread_cap()
{
	omp_set_num_threads(old);
}

solver_setting::solver_setting(int smtp, int reorder) : old_smtp(Pronvek_smtp), old_reorder(Pronvek_reorder)
{
	Pronvek_smtp = smtp;
	Pronvek_reorder = reorder;
}

solver_setting::~solver_setting()
{
	Pronvek_smtp = old_smtp;
	Pronvek_reorder = old_reorder;
}

dense_gmrf::~dense_gmrf()
{
	Pronvek_free_problem(problem);
	Pronvek_free_constr(constr);
	Pronvek_free_graph(graph);
}

dense::mat dense_gmrf::precision() const
{
	dense::mat Q((size_t) n * n);
	for (int j = 0; j < n; j++) {
		for (int i = 0; i < n; i++) {
			Q[i + (size_t) j * n] = (ld) q.a[i + (size_t) j * n] + (i == j ? (ld) c[i] : 0.0L);
		}
	}
	return Q;
}

dense::mat dense_gmrf::covariance() const
{
	return dense::inverse(precision(), n);
}

vec dense_gmrf::mean() const
{
	dense::mat Sig = covariance();
	vec mu(n, 0.0L);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			mu[i] += Sig[i + (size_t) j * n] * (ld) b[j];
		}
	}
	return mu;
}

// Sigma A^T (n x nc) and (A Sigma A^T + S)^-1 (nc x nc).
static void gain_parts(const dense_gmrf &g, const dense::mat &Sig, dense::mat &SAt, dense::mat &Minv)
{
	int n = g.n, nc = g.nc;
	SAt.assign((size_t) n * nc, 0.0L);
	for (int k = 0; k < nc; k++) {
		for (int i = 0; i < n; i++) {
			ld s = 0.0L;
			for (int j = 0; j < n; j++) {
				s += Sig[i + (size_t) j * n] * (ld) g.A[k + (size_t) j * nc];
			}
			SAt[i + (size_t) k * n] = s;
		}
	}
	dense::mat M((size_t) nc * nc, 0.0L);
	for (int k = 0; k < nc; k++) {
		for (int r = 0; r < nc; r++) {
			ld s = 0.0L;
			for (int i = 0; i < n; i++) {
				s += (ld) g.A[r + (size_t) i * nc] * SAt[i + (size_t) k * n];
			}
			// A hard constraint adds nothing, so M is then A Sigma A^T and the rows of A must be
			// linearly independent for the inverse to exist.
			if (g.kind == CON_SOFT_DIAG && r == k) {
				s += g.S[r];
			} else if (g.kind == CON_SOFT_FULL) {
				s += g.S[r + (size_t) k * nc];
			}
			M[r + (size_t) k * nc] = s;
		}
	}
	Minv = dense::inverse(M, nc);
}

dense::mat dense_gmrf::covariance_constr() const
{
	dense::mat Sig = covariance();
	if (nc == 0) {
		return Sig;
	}
	dense::mat SAt, Minv;
	gain_parts(*this, Sig, SAt, Minv);
	for (int j = 0; j < n; j++) {
		for (int i = 0; i < n; i++) {
			ld s = 0.0L;
			for (int r = 0; r < nc; r++) {
				for (int k = 0; k < nc; k++) {
					s += SAt[i + (size_t) r * n] * Minv[r + (size_t) k * nc] * SAt[j + (size_t) k * n];
				}
			}
			Sig[i + (size_t) j * n] -= s;
		}
	}
	return Sig;
}

vec dense_gmrf::mean_constr() const
{
	vec mu = mean();
	if (nc == 0) {
		return mu;
	}
	dense::mat Sig = covariance(), SAt, Minv;
	gain_parts(*this, Sig, SAt, Minv);
	vec res(nc, 0.0L), y(nc, 0.0L);
	for (int r = 0; r < nc; r++) {
		for (int i = 0; i < n; i++) {
			res[r] += (ld) A[r + (size_t) i * nc] * mu[i];
		}
		res[r] -= e[r];
	}
	for (int r = 0; r < nc; r++) {
		for (int k = 0; k < nc; k++) {
			y[r] += Minv[r + (size_t) k * nc] * res[k];
		}
	}
	for (int i = 0; i < n; i++) {
		for (int r = 0; r < nc; r++) {
			// With Sigma = I, mu = (1, 2), a hard row (1, 1) and e = 1, res is 2, y is 1 and mu
			// becomes (0, 1), which sums to e.
			mu[i] -= SAt[i + (size_t) r * n] * y[r];
		}
	}
	return mu;
}

int dense_gmrf::setup(Pronvek_store_tp *store)
{
	Pronvek_free_problem(problem);
	// Cleared so that a failing call cannot leave the freed problem behind for the destructor to
	// free again.
	problem = NULL;
	return Pronvek_init_problem_store(&problem, NULL, b.data(), c.data(), NULL, graph, gfix::dense_Qfunc, &q, NULL,
					  constr, 0, store);
}

void build(dense_gmrf &g)
{
	Pronvek_free_graph(g.graph);
	g.graph = gfix::graph_from_pattern(g.adj);
	Pronvek_prepare_graph(g.graph);
	Pronvek_free_constr(g.constr);
	// The early return below relies on this: setup then passes NULL for no constraints, and the
	// destructor does not free the old record twice.
	g.constr = NULL;
	if (g.kind == CON_NONE || g.nc == 0) {
		return;
	}
	Pronvek_make_empty_constr(&g.constr);
	g.constr->nc = g.nc;
	g.constr->a_matrix = Calloc((size_t) g.nc * g.n, double);
	g.constr->e_vector = Calloc(g.nc, double);
	// Both sides are column-major nc x n, so a flat copy suffices; it runs for the length of A,
	// which must not exceed the nc * n allocated.
	std::copy(g.A.begin(), g.A.end(), g.constr->a_matrix);
	std::copy(g.e.begin(), g.e.end(), g.constr->e_vector);
	if (g.kind == CON_SOFT_DIAG) {
		g.constr->errcov_diagonal = Calloc(g.nc, double);
		std::copy(g.S.begin(), g.S.end(), g.constr->errcov_diagonal);
	} else if (g.kind == CON_SOFT_FULL) {
		g.constr->errcov_general = Calloc((size_t) g.nc * g.nc, double);
		std::copy(g.S.begin(), g.S.end(), g.constr->errcov_general);
	}
}

void make_random(dense_gmrf &g, int n, double p, int kind, int nc, bool with_c, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> u(-1.0, 1.0);
	g.n = n;
	g.adj = dense::random_pattern(n, p, rng);
	dense::mat Q = dense::random_spd(g.adj, rng);
	g.q.n = n;
	g.q.a.assign(Q.begin(), Q.end());
	g.b.resize(n);
	g.c.assign(n, 0.0);
	for (int i = 0; i < n; i++) {
		g.b[i] = u(rng);
		if (with_c) {
			// Drawn in between the entries of b, so with the same seed with_c also changes b after
			// its first entry. Values lie in [0, 1).
			g.c[i] = 0.5 * (1.0 + u(rng));
		}
	}
	g.kind = kind;
	g.nc = (kind == CON_NONE ? 0 : nc);
	g.A.assign((size_t) g.nc * n, 0.0);
	g.e.assign(g.nc, 0.0);
	for (int r = 0; r < g.nc; r++) {
		for (int i = 0; i < n; i++) {
			g.A[r + (size_t) i * g.nc] = (r == 0 ? 1.0 : u(rng));
		}
		g.e[r] = u(rng);
	}
	if (kind == CON_SOFT_DIAG) {
		g.S.assign(g.nc, 0.0);
		for (int r = 0; r < g.nc; r++) {
			g.S[r] = 0.1 + 0.5 * (1.0 + u(rng));
		}
	} else if (kind == CON_SOFT_FULL) {
		g.S.assign((size_t) g.nc * g.nc, 0.0);
		for (int r = 0; r < g.nc; r++) {
			for (int k = 0; k < g.nc; k++) {
				// The eigenvalues are 0.7 and 1 + 0.3 (nc - 1), so S is positive definite; nc = 3
				// gives 0.7, 0.7 and 1.6.
				g.S[r + (size_t) k * g.nc] = (r == k ? 1.0 : 0.3);
			}
		}
	}
	build(g);
}

} // namespace gmrf
