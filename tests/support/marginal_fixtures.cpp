/*
 * Computes reference values for the marginal of one node from a dense model. gaussian takes the
 * mode from dense_mode and inverts the precision there; its beta gives the line mode + s beta,
 * along which the other nodes follow node i. The linear corrections and laplace_logdens work along
 * that line, scgaussian_moments turns log densities at points into moments, and quadrature
 * integrates the whole posterior, using the approximation only to place its grid. A gaussian has
 * to be passed together with the model it was built from.
 */
#include "marginal_fixtures.h"

#include <float.h>
#include <math.h>

#include <algorithm>
#include <numeric>

#include "natural-spline.h"

namespace mfix {

model::model(const std::vector<double> &cov, const std::vector<double> &mean, const std::vector<double> &b,
	     lfix::family fam, const std::vector<double> &y, const std::vector<double> &t, const std::vector<double> &d)
    : n((int) y.size())
{
	dense::mat C(cov.begin(), cov.end());
	dense::mat P = dense::inverse(C, n);
	q.n = n;
	q.a.assign((size_t) n * n, 0.0);
	for (size_t k = 0; k < P.size(); k++) {
		q.a[k] = (double) P[k];
	}
	M.n = n;
	// Copied from the rounded q.a rather than from P, so the dense references and the precision
	// function hold identical numbers.
	M.Q.assign(q.a.begin(), q.a.end());
	M.b = b;
	M.c.assign(n, 0.0);
	M.mu = mean;
	M.d = d;
	M.x0.assign(n, 0.0);
	D.fam = fam;
	D.y = y;
	D.n.assign(n, 1.0);
	D.e.assign(n, 1.0);
	// t goes to the field that derivs reads as trials or exposure; the other field stays at 1.
	if (fam == lfix::BINOMIAL) {
		D.n = t;
	} else {
		D.e = t;
	}
	gfix::pattern adj(n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			if (i != j) {
				adj[i].push_back(j);
			}
		}
	}
	graph = gfix::graph_from_pattern(adj);
	Pronvek_prepare_graph(graph);
}

model::~model()
{
	Pronvek_free_graph(graph);
}

// M.c does not enter here, which agrees with the zero c set by the constructor.
ld model::log_post(const std::vector<ld> &x) const
{
	ld val = 0.0L;
	for (int i = 0; i < n; i++) {
		ld qz = 0.0L;
		for (int j = 0; j < n; j++) {
			qz += M.Q[i + (size_t) j * n] * (x[j] - M.mu[j]);
		}
		val += -0.5L * (x[i] - M.mu[i]) * qz + M.b[i] * x[i];
		if (M.d[i] != 0.0) {
			ld f, df, ddf;
			lfix::derivs(D, i, x[i], &f, &df, &ddf);
			val += M.d[i] * f;
		}
	}
	return val;
}

// d_k times the first derivative of term k at x.
static ld first(const model &m, int k, ld x)
{
	ld f, df, ddf;
	lfix::derivs(m.D, k, x, &f, &df, &ddf);
	return m.M.d[k] * df;
}

ld model::d2(int k, ld x) const
{
	ld f, df, ddf;
	lfix::derivs(D, k, x, &f, &df, &ddf);
	return M.d[k] * ddf;
}

// Q + diag(c) + diag(max(-d f''(x), 0)), the precision of the approximation expanded at x.
static dense::mat precision_at(const model &m, const std::vector<ld> &x)
{
	int n = m.n;
	dense::mat H((size_t) n * n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			H[i + (size_t) j * n] = m.M.Q[i + (size_t) j * n];
		}
		// The floor keeps a convex term from lowering the diagonal, so H is never less definite
		// than Q + diag(c). dense_mode uses the signed curvature instead.
		H[i + (size_t) i * n] += m.M.c[i] + (m.M.d[i] != 0.0 ? std::max(-m.d2(i, x[i]), 0.0L) : 0.0L);
	}
	return H;
}

gaussian::gaussian(const model &m)
{
	mode = lfix::dense_mode(m.M, m.D);
	S = dense::inverse(precision_at(m, mode), m.n);
	for (int i = 0; i < m.n; i++) {
		sd.push_back(sqrtl(S[i + (size_t) i * m.n]));
	}
}

std::vector<ld> gaussian::beta(int i) const
{
	int n = (int) mode.size();
	std::vector<ld> b(n);
	for (int k = 0; k < n; k++) {
		b[k] = S[k + (size_t) i * n] / S[i + (size_t) i * n];
	}
	return b;
}

// The weighted third derivative of term k at x by the central difference of
// its curvature at the strategy's step eps^(1/6).
static ld third(const model &m, int k, ld x)
{
	const double h3 = pow(DBL_EPSILON, 1.0 / 6.0);
	// cm and cp are negated second derivatives, hence the minus sign in the result. For a Poisson
	// term of weight 1 the result is close to -mu.
	ld cm = -m.d2(k, x - h3), cp = -m.d2(k, x + h3);
	return -(cp - cm) / (2.0L * h3);
}

ld fast_shift(const model &m, const gaussian &g, int i)
{
	std::vector<ld> beta = g.beta(i);
	ld sum = 0.0L;
	for (int k = 0; k < m.n; k++) {
		if (m.M.d[k] == 0.0) {
			continue;
		}
		ld rho = g.S[k + (size_t) i * m.n] / (g.sd[i] * g.sd[k]);
		// sd_k^2 (1 - rho^2) is the variance of x_k left once x_i is given, so the term k = i
		// contributes nothing up to rounding.
		sum += (1.0L - rho * rho) * (-g.sd[k] * g.sd[k] * third(m, k, g.mode[k])) * beta[k];
	}
	return g.sd[i] / 2.0L * sum;
}

ld fast_s3(const model &m, const gaussian &g, int i)
{
	std::vector<ld> beta = g.beta(i);
	ld sum = 0.0L;
	for (int k = 0; k < m.n; k++) {
		if (m.M.d[k] != 0.0) {
			sum += third(m, k, g.mode[k]) * beta[k] * beta[k] * beta[k];
		}
	}
	return g.sd[i] * g.sd[i] * g.sd[i] * sum;
}

// Node i keeps the value point[i] throughout. F is the precision without row and column i, with fa
// and fb as the compacted indices; point is written only when move is set.
ld conditional_half_logdet(const model &m, int i, std::vector<ld> &point, bool search, bool move)
{
	int n = m.n;
	std::vector<ld> x(point);
	if (search) {
		lfix::dense_model C = m.M;
		C.fixed.assign(n, 0);
		C.fixed[i] = 1;
		// dense_mode reads the fixed value from x0 as well as the start. x0 holds doubles, so
		// point[i] is rounded here.
		C.x0.assign(point.begin(), point.end());
		x = lfix::dense_mode(C, m.D);
	}
	dense::mat H = precision_at(m, x), F((size_t) (n - 1) * (n - 1));
	std::vector<ld> grad;
	for (int a = 0, fa = 0; a < n; a++) {
		if (a == i) {
			continue;
		}
		// The gradient at the expansion point vanishes up to rounding after a converged search, so
		// the step below matters mainly without one.
		ld gr = m.M.b[a] + (m.M.d[a] != 0.0 ? first(m, a, x[a]) : 0.0L);
		for (int b = 0, fb = 0; b < n; b++) {
			gr -= (m.M.Q[a + (size_t) b * n] + (a == b ? m.M.c[a] : 0.0)) * (x[b] - m.M.mu[b]);
			if (b != i) {
				F[fa + (size_t) fb * (n - 1)] = H[a + (size_t) b * n];
				fb++;
			}
		}
		grad.push_back(gr);
		fa++;
	}
	if (move) {
		// The approximation's mean: one Newton step from its expansion point.
		std::vector<ld> step = dense::solve(F, n - 1, grad);
		point = x;
		for (int a = 0, fa = 0; a < n; a++) {
			if (a != i) {
				point[a] += step[fa++];
			}
		}
	}
	return 0.5L * dense::logdet(F, n - 1);
}

ld closed_form_skewness(ld s3)
{
	// Zero would give a = 0 and a division by zero in t2.
	if (s3 == 0.0L) {
		return 0.0L;
	}
	const ld pi = 3.141592653589793238462643383279503L, c = (4.0L - pi) / 2.0L;
	ld a = cbrtl(s3 / (c * powl(2.0L / pi, 1.5L))), t2 = 1.0L / (a * a);
	ld q2 = (1.0L - 2.0L / pi) * t2, q1 = t2 - 1.0L;
	// q2 is positive and the constant term is -1, so the roots have opposite signs and this branch
	// is the positive one.
	ld y = (-q1 + sqrtl(q1 * q1 + 4.0L * q2)) / (2.0L * q2);
	ld delta2 = y / (1.0L + y), b = sqrtl(2.0L / pi * delta2);
	return (s3 > 0 ? 1 : -1) * c * b * b * b / powl(1.0L - b * b, 1.5L);
}

// The mode plus s beta.
static std::vector<ld> on_line(const gaussian &g, const std::vector<ld> &beta, ld s)
{
	std::vector<ld> x(g.mode);
	for (size_t k = 0; k < x.size(); k++) {
		x[k] += s * beta[k];
	}
	return x;
}

ld central_shift(const model &m, const gaussian &g, int i, bool fast)
{
	std::vector<ld> beta = g.beta(i);
	ld h = g.sd[i] / 2.0L;
	std::vector<ld> xm = on_line(g, beta, -h), xp = on_line(g, beta, h);
	// The two points lie one sd apart, which is one unit of z, so the difference is already a
	// slope in z and needs no division.
	return conditional_half_logdet(m, i, xp, !fast, false) - conditional_half_logdet(m, i, xm, !fast, false);
}

std::vector<ld> laplace_logdens(const model &m, const gaussian &g, int i, const std::vector<double> &z, int lincorr,
				bool fast)
{
	int n = m.n;
	std::vector<ld> beta = g.beta(i), out;
	// The prior part along the line, -t^2/2 beta' Q beta + t (beta' b - beta' Q (mode - mean)).
	ld quad = 0.0L, lin = 0.0L;
	for (int a = 0; a < n; a++) {
		ld qb = 0.0L, qm = 0.0L;
		for (int b = 0; b < n; b++) {
			ld qab = m.M.Q[a + (size_t) b * n] + (a == b ? m.M.c[a] : 0.0);
			qb += qab * beta[b];
			qm += qab * (g.mode[b] - m.M.mu[b]);
		}
		quad += beta[a] * qb;
		lin += beta[a] * (m.M.b[a] - qm);
	}
	ld shift = 0.0L;
	if (lincorr == 0) {
		shift = fast_shift(m, g, i);
	} else if (lincorr == 1) {
		shift = central_shift(m, g, i, fast);
	}
	for (double zk : z) {
		ld t = g.sd[i] * zk;
		std::vector<ld> x = on_line(g, beta, t);
		ld L = shift * zk;
		if (lincorr < 0) {
			// This call replaces x by the conditional approximation's mean, so it must precede the
			// loop over the terms. The prior part still uses t on the straight line.
			L = conditional_half_logdet(m, i, x, !fast, true);
		}
		ld lp = -0.5L * t * t * quad + t * lin;
		for (int k = 0; k < n; k++) {
			if (m.M.d[k] != 0.0) {
				ld f, df, ddf;
				lfix::derivs(m.D, k, x[k], &f, &df, &ddf);
				lp += m.M.d[k] * f;
			}
		}
		out.push_back(lp - L);
	}
	return out;
}

moments scgaussian_moments(std::vector<double> z, std::vector<double> logdens, int K)
{
	std::vector<size_t> ord(z.size());
	std::iota(ord.begin(), ord.end(), 0);
	std::sort(ord.begin(), ord.end(), [&](size_t a, size_t b) { return z[a] < z[b]; });
	std::vector<double> zs, qs;
	double top = *std::max_element(logdens.begin(), logdens.end());
	for (size_t k : ord) {
		zs.push_back(z[k]);
		// The bound keeps a log density of minus infinity finite for the spline. As top is
		// subtracted and not added back, log_norm is relative to the highest input point.
		qs.push_back(std::max(logdens[k] - top, -72.0873067782343) + 0.5 * z[k] * z[k]);
	}
	natural_spline sp(zs, qs);
	double lo = zs.front(), hi = zs.back();
	auto corr = [&](double t) -> ld {
		// Repeated addition can carry the last grid point slightly past hi. The correction is
		// extended linearly there, with a slope that may not rise outwards.
		if (t > hi) {
			return sp.value(hi) + (t - hi) * std::min(sp.slope(hi), 0.0L);
		}
		if (t < lo) {
			return sp.value(lo) + (t - lo) * std::max(sp.slope(lo), 0.0L);
		}
		return sp.value(t);
	};
	double h = (hi - lo) / (K - 1);
	std::vector<double> g(K);
	std::vector<ld> l(K);
	g[0] = lo;
	for (int i = 0; i + 1 < K; i++) {
		g[i + 1] = g[i] + h;
	}
	for (int i = 0; i < K; i++) {
		l[i] = corr(g[i]) - 0.5L * (ld) g[i] * g[i];
	}
	ld M = *std::max_element(l.begin(), l.end()), s0 = 0, s1 = 0, s2 = 0, s3 = 0;
	for (int i = 0; i < K; i++) {
		// Subtracting M makes the largest exponent 0, which prevents overflow. The factor h / 3
		// cancels in the moment ratios and enters only log_norm.
		ld w = (i == 0 || i == K - 1 ? 1.0L : (i % 2 ? 4.0L : 2.0L)), e = w * expl(l[i] - M);
		s0 += e;
		s1 += e * g[i];
		s2 += e * g[i] * g[i];
		s3 += e * g[i] * g[i] * g[i];
	}
	moments r;
	ld Q = logl(s0 * h / 3.0L);
	r.log_norm = Q + M;
	ld m1 = s1 / s0, m2 = s2 / s0, m3 = s3 / s0;
	r.mean = m1;
	r.sd = sqrtl(std::max(m2 - m1 * m1, 0.0L));
	// The third central moment with m2 written as sd^2 + m1^2.
	r.skew = (m3 - 3.0L * m1 * r.sd * r.sd - m1 * m1 * m1) / (r.sd * r.sd * r.sd);
	return r;
}

// The cost is np^n evaluations of the posterior: np = 41 and n = 3 already take 68921. np must be
// at least 2 for the step h.
std::vector<moments> quadrature(const model &m, const gaussian &g, int np)
{
	int n = m.n;
	dense::mat L;
	dense::cholesky(g.S, n, L);
	const ld span = 10.0L, h = 2.0L * span / (np - 1);
	ld top = m.log_post(g.mode), s0 = 0.0L;
	std::vector<ld> s1(n, 0.0L), s2(n, 0.0L), s3(n, 0.0L), u(n), x(n);
	std::vector<int> idx(n, 0);
	while (true) {
		for (int a = 0; a < n; a++) {
			u[a] = -span + h * idx[a];
		}
		for (int a = 0; a < n; a++) {
			x[a] = g.mode[a];
			for (int b = 0; b <= a; b++) {
				// With S = L L^T, independent steps in u become steps that follow the correlation
				// of the approximation.
				x[a] += L[a + (size_t) b * n] * u[b];
			}
		}
		// The weights are relative to the density at the mode, and the constant volume element
		// cancels on division by s0.
		ld w = expl(m.log_post(x) - top);
		s0 += w;
		for (int a = 0; a < n; a++) {
			ld dx = x[a] - g.mode[a];
			s1[a] += w * dx;
			s2[a] += w * dx * dx;
			s3[a] += w * dx * dx * dx;
		}
		int a = n - 1;
		// idx counts like an odometer with the last coordinate fastest; a falls below 0 once every
		// coordinate has wrapped.
		while (a >= 0 && ++idx[a] == np) {
			idx[a--] = 0;
		}
		if (a < 0) {
			break;
		}
	}
	std::vector<moments> r(n);
	for (int a = 0; a < n; a++) {
		ld m1 = s1[a] / s0, m2 = s2[a] / s0, m3 = s3[a] / s0, var = m2 - m1 * m1;
		// The sums were taken about the mode, so only the mean needs it added back; sd and
		// skewness do not change under a shift.
		r[a].mean = g.mode[a] + m1;
		r[a].sd = sqrtl(var);
		r[a].skew = (m3 - 3.0L * m1 * var - m1 * m1 * m1) / (var * r[a].sd);
	}
	return r;
}

} // namespace mfix
