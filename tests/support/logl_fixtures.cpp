/*
 * Evaluates log-likelihood terms with exact derivatives and finds the modes of small latent models
 * from them. derivs is the shared source: the callback rounds its long double results to double,
 * dense_mode builds Newton steps from them, and the one-node model scans, bisects and expands on
 * them. The constructors describe the same prior twice, as a precision function beside a graph and
 * as plain numbers for the dense evaluation, so a change to one description has to be made in the
 * other.
 */
#include "logl_fixtures.h"

#include <algorithm>
#include <cmath>

#include "dense.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace lfix {

void derivs(const data &D, int i, long double x, long double *f, long double *df, long double *ddf)
{
	switch (D.fam) {
	case QUADRATIC:
		*f = D.y[i] + D.n[i] * x - 0.5L * D.e[i] * x * x;
		*df = D.n[i] - D.e[i] * x;
		*ddf = -D.e[i];
		break;
	case GAUSSIAN: {
		long double r = D.y[i] - x;
		*f = 0.5L * std::log(D.n[i] / (2.0L * (long double) M_PI)) - 0.5L * D.n[i] * r * r;
		*df = D.n[i] * r;
		*ddf = -D.n[i];
		break;
	}
	case POISSON: {
		long double mu = D.e[i] * expl(x);
		*f = D.y[i] * (x + std::log((long double) D.e[i])) - mu - lgammal(D.y[i] + 1.0L);
		*df = D.y[i] - mu;
		*ddf = -mu;
		break;
	}
	case STUDENT_T: {
		// The second derivative turns positive once tau r^2 exceeds nu: with nu = 4, tau = 1 and r
		// = 4 it is 5 * 12 / 400 = 0.15.
		long double nu = D.n[i], tau = D.e[i], r = D.y[i] - x, u = tau * r * r / nu;
		*f = lgammal((nu + 1) / 2) - lgammal(nu / 2) - 0.5L * std::log((long double) M_PI * nu / tau) -
		     0.5L * (nu + 1) * log1pl(u);
		*df = (nu + 1) * tau * r / (nu + tau * r * r);
		*ddf = (nu + 1) * tau * (tau * r * r - nu) / ((nu + tau * r * r) * (nu + tau * r * r));
		break;
	}
	case ZIP1: {
		long double p = D.n[i], mu = D.e[i] * expl(x);
		// A zero can come from either component, so its log does not split; a positive count comes
		// only from the Poisson part, which leaves log(1 - p) as a constant.
		if (D.y[i] == 0.0) {
			// log(p + (1 - p) exp(-mu)); with w = (1 - p) exp(-mu) / (p + (1 - p) exp(-mu))
			// the derivatives are -mu w and -mu w (1 - mu (1 - w)).
			long double z = (1 - p) * expl(-mu), w = z / (p + z);
			*f = std::log(p + z);
			*df = -mu * w;
			*ddf = -mu * w * (1 - mu * (1 - w));
		} else {
			*f = log1pl(-p) + D.y[i] * (x + std::log((long double) D.e[i])) - mu - lgammal(D.y[i] + 1.0L);
			*df = D.y[i] - mu;
			*ddf = -mu;
		}
		break;
	}
	case BINOMIAL: {
		long double p = 1.0L / (1.0L + expl(-x));
		*f = D.y[i] * x - D.n[i] * log1pl(expl(x)) + lgammal(D.n[i] + 1) - lgammal(D.y[i] + 1) -
		     lgammal(D.n[i] - D.y[i] + 1);
		*df = D.y[i] - D.n[i] * p;
		*ddf = -D.n[i] * p * (1.0L - p);
		break;
	}
	}
}

int logl(double *logll, double *x, int m, int idx, double *x_vec, void *arg)
{
	(void) x_vec;
	data *D = (data *) arg;
	D->calls++;
	if (D->record_ms) {
		// The counters are atomic, but the vector needs the lock when calls arrive from several
		// threads.
		std::lock_guard<std::mutex> g(D->lock);
		D->ms.push_back(m);
	}
	if (m == 0) {
		D->queries++;
		return D->capability;
	}
	bool own = (D->capability == PRONVEK_LOGL_DERIVATIVES || D->capability == PRONVEK_LOGL_CDF_APPROX);
	// Three equal points ask for value, slope and curvature at one x. Under any other capability
	// code the same points give the value three times.
	if (own && m == 3 && x[0] == x[1] && x[1] == x[2]) {
		long double f = 0, df = 0, ddf = 0;
		derivs(*D, idx, x[0], &f, &df, &ddf);
		logll[0] = (double) f;
		logll[1] = (D->nan_slope ? NAN : (double) df);
		logll[2] = (double) ddf;
		return 0;
	}
	for (int k = 0; k < m; k++) {
		long double f = 0, df = 0, ddf = 0;
		derivs(*D, idx, x[k], &f, &df, &ddf);
		logll[k] = (double) f;
	}
	return 0;
}

// Takes full Newton steps on the free nodes, with H = Q + diag(c - d f'') and no floor on the
// curvature. It stops when no node moves by 1e-15 or after 200 passes, and returns the last
// iterate in either case.
std::vector<long double> dense_mode(const dense_model &M, const data &D)
{
	typedef long double ld;
	int n = M.n;
	std::vector<int> F;
	for (int i = 0; i < n; i++) {
		if (M.fixed.empty() || !M.fixed[i]) {
			F.push_back(i);
		}
	}
	int nf = (int) F.size(), nc = (int) M.A.size();
	std::vector<ld> x(M.x0.begin(), M.x0.end());
	for (int iter = 0; iter < 200; iter++) {
		dense::mat H((size_t) nf * nf, 0.0L);
		std::vector<ld> g(nf);
		for (int a = 0; a < nf; a++) {
			int i = F[a];
			ld qz = 0.0L;
			for (int j = 0; j < n; j++) {
				qz += (M.Q[i + (size_t) j * n] + (i == j ? M.c[i] : 0.0)) * (x[j] - M.mu[j]);
			}
			ld f = 0, df = 0, ddf = 0;
			if (M.d[i] != 0.0) {
				derivs(D, i, x[i], &f, &df, &ddf);
			}
			g[a] = -qz + M.b[i] + M.d[i] * df;
			for (int bb = 0; bb < nf; bb++) {
				H[a + (size_t) bb * nf] = M.Q[i + (size_t) F[bb] * n];
			}
			H[a + (size_t) a * nf] += M.c[i] - M.d[i] * ddf;
		}
		std::vector<ld> delta = dense::solve(H, nf, g), xn(nf);
		for (int a = 0; a < nf; a++) {
			xn[a] = x[F[a]] + delta[a];
		}
		if (nc > 0) {
			std::vector<std::vector<ld>> W(nc);
			std::vector<ld> r(nc);
			for (int k = 0; k < nc; k++) {
				std::vector<ld> col(nf);
				// Fixed nodes move to the right-hand side: for x1 + x2 + x3 = 0 with x3 held at 2,
				// the free pair must sum to -2.
				ld ek = M.e[k];
				for (int j = 0; j < n; j++) {
					if (!M.fixed.empty() && M.fixed[j]) {
						ek -= M.A[k][j] * x[j];
					}
				}
				r[k] = -ek;
				for (int a = 0; a < nf; a++) {
					col[a] = M.A[k][F[a]];
					r[k] += col[a] * xn[a];
				}
				W[k] = dense::solve(H, nf, col);
			}
			dense::mat S((size_t) nc * nc, 0.0L);
			for (int k = 0; k < nc; k++) {
				for (int l = 0; l < nc; l++) {
					for (int a = 0; a < nf; a++) {
						S[k + (size_t) l * nc] += M.A[k][F[a]] * W[l][a];
					}
				}
			}
			// S is A H^-1 A^T over the free nodes, so subtracting W lam makes A xn = e. Rows that
			// are linearly dependent on the free nodes would make S singular.
			std::vector<ld> lam = dense::solve(S, nc, r);
			for (int a = 0; a < nf; a++) {
				for (int k = 0; k < nc; k++) {
					xn[a] -= W[k][a] * lam[k];
				}
			}
		}
		ld change = 0.0L;
		for (int a = 0; a < nf; a++) {
			change = std::max(change, fabsl(xn[a] - x[F[a]]));
			x[F[a]] = xn[a];
		}
		if (change < 1e-15L) {
			break;
		}
	}
	return x;
}

one_node::one_node(double q_, double b_, family fam, double y, double n, double e) : q(q_), b(b_)
{
	Q.n = 1;
	Q.a = { q };
	D.fam = fam;
	D.y = { y };
	D.n = { n };
	D.e = { e };
	Pronvek_make_linear_graph(&graph, 1, 1, 0);
}

one_node::~one_node()
{
	Pronvek_free_graph(graph);
}

// The scan over [-40, 40] picks the highest of several local maxima before the bisection, which
// only follows the sign of g' within one grid step on either side. A mode outside that range is
// not found.
long double one_node::mode() const
{
	typedef long double ld;
	auto g = [this](ld x, ld *dg) {
		ld f, df, ddf;
		derivs(D, 0, x, &f, &df, &ddf);
		*dg = -q * x + b + df;
		return -0.5L * q * x * x + b * x + f;
	};
	const ld L = 40.0L, h = 1e-3L;
	ld best = -L, gbest = -INFINITY, dg;
	for (ld x = -L; x <= L; x += h) {
		ld v = g(x, &dg);
		if (v > gbest) {
			gbest = v;
			best = x;
		}
	}
	ld lo = best - h, hi = best + h;
	for (int k = 0; k < 200 && hi - lo > 0; k++) {
		ld mid = 0.5L * (lo + hi);
		g(mid, &dg);
		(dg > 0 ? lo : hi) = mid;
	}
	return 0.5L * (lo + hi);
}

long double one_node::laplace() const
{
	long double x = mode(), f, df, ddf;
	derivs(D, 0, x, &f, &df, &ddf);
	// For q = 1 and a term curvature of +0.15, H stays 1 instead of falling to 0.85.
	long double H = q + std::max(0.0L, -ddf);
	return -0.5L * q * x * x + b * x + f + 0.5L * std::log(2.0L * (long double) M_PI) - 0.5L * std::log(H);
}

const std::vector<one_node_case> convex_at_mode = {
	{ "Student-t outlier", 1.0, 0.0, STUDENT_T, 4.0, 4.0, 1.0 },
	{ "Student-t outlier below, shifted prior", 2.0, 0.5, STUDENT_T, -5.0, 3.0, 1.0 },
	{ "zero of a zero-inflated Poisson", 1.0, 1.5, ZIP1, 0.0, 0.3, 1.0 },
};

rw1::rw1(int n_, family fam) : n(n_)
{
	const double tau = 2.0;
	q.n = n;
	q.a.assign((size_t) n * n, 0.0);
	for (int i = 0; i < n; i++) {
		// End nodes have one neighbour and inner nodes two: for n = 3 the diagonal is 2, 4, 2.
		// Each row sums to 0, so Q alone is singular.
		q.a[i + (size_t) i * n] = tau * ((i > 0) + (i < n - 1));
		if (i + 1 < n) {
			q.a[i + (size_t) (i + 1) * n] = q.a[(i + 1) + (size_t) i * n] = -tau;
		}
	}
	M.n = n;
	M.Q.assign(q.a.begin(), q.a.end());
	M.b.assign(n, 0.0);
	M.c.assign(n, 0.0);
	M.mu.assign(n, 0.0);
	M.d.assign(n, 1.0);
	M.x0.assign(n, 0.0);

	std::mt19937 rng(20261231);
	D.fam = fam;
	D.y.resize(n);
	D.n.assign(n, 2.0);
	D.e.assign(n, 1.0);
	for (int i = 0; i < n; i++) {
		std::poisson_distribution<int> po(std::exp(std::sin(i / 8.0)));
		D.y[i] = po(rng);
		if (fam == BINOMIAL) {
			// Leaves two failures at each node, so the binomial term has a finite maximiser unless
			// the count is 0.
			D.n[i] = D.y[i] + 2;
		}
	}
	Pronvek_make_linear_graph(&graph, n, 1, 0);
}

rw1::~rw1()
{
	Pronvek_free_graph(graph);
	Pronvek_free_constr(constr);
}

void rw1::sum_to_zero()
{
	Pronvek_make_empty_constr(&constr);
	constr->nc = 1;
	// With a single constraint, row-major and column-major layouts of this array coincide.
	constr->a_matrix = Calloc(n, double);
	constr->e_vector = Calloc(1, double);
	for (int i = 0; i < n; i++) {
		constr->a_matrix[i] = 1.0;
	}
	M.A = { std::vector<double>(n, 1.0) };
	M.e = { 0.0 };
}

} // namespace lfix
