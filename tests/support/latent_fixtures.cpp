// Latent-posterior fixtures: likelihood callbacks and Gaussian closed forms.
#include "latent_fixtures.h"

#include <math.h>

#include "dense.h"
#include "optimize.h"

namespace lfix {

static const long double log_2pi = 1.8378770664093454835606594728112L;

int gauss_logl(double *logll, double *x, int m, int idx, double *, void *arg)
{
	gauss_lik *g = (gauss_lik *) arg;
	// The m = 0 call only asks what the callback supports and is not counted.
	if (m == 0) {
		return g->derivatives ? PRONVEK_LOGL_DERIVATIVES : 0;
	}
	g->calls++;
	double y = g->y[idx], tau = g->tau[idx];
	// Three equal points select the value and its first two derivatives in x; with y = 1, x = 0
	// and tau = 2 the derivatives are 2 and -2. Without the derivatives flag they give three equal
	// values.
	if (g->derivatives && m == 3 && x[0] == x[1] && x[1] == x[2]) {
		double r = y - x[0];
		logll[0] = -0.5 * tau * r * r + 0.5 * log(tau) - 0.5 * (double) log_2pi;
		logll[1] = tau * r;
		logll[2] = -tau;
		return 0;
	}
	for (int k = 0; k < m; k++) {
		double r = y - x[k];
		logll[k] = -0.5 * tau * r * r + 0.5 * log(tau) - 0.5 * (double) log_2pi;
	}
	return 0;
}

int poisson_logl(double *logll, double *x, int m, int idx, double *, void *arg)
{
	poisson_lik *p = (poisson_lik *) arg;
	if (m == 0) {
		return 0;
	}
	p->calls++;
	double y = p->y[idx];
	for (int k = 0; k < m; k++) {
		// x is the log of the mean, and lgamma(y + 1) is log y!.
		logll[k] = y * x[k] - exp(x[k]) - lgamma(y + 1.0);
	}
	return 0;
}

static double at(const std::vector<double> &v, int i)
{
	// An empty vector stands for all zeros.
	return v.empty() ? 0.0 : v[i];
}

// ldens = -1/2 x^T P x + h^T x + k0.
static void quadratic_form(const gauss_side &s, dense::mat &P, std::vector<long double> &h, long double &k0)
{
	int n = s.n;
	P.assign((size_t) n * n, 0.0L);
	h.assign(n, 0.0L);
	k0 = 0.0L;
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			// c is centred on mean along with Q: the form expanded is -1/2 (x - mean)^T (Q + diag
			// c) (x - mean). With n = 1, Q = 2, c = 1 and mean = 1 this gives P = 3, h = 3 and k0
			// = -1.5.
			long double q = s.Q[i + j * n] + (i == j ? at(s.c, i) : 0.0);
			dense::at(P, n, i, j) = q;
			h[i] += q * at(s.mean, j);
			k0 -= 0.5L * at(s.mean, i) * q * at(s.mean, j);
		}
		h[i] += at(s.b, i);
		double d = at(s.d, i);
		// With zero weight lik is not read, so it need not be set when d is empty.
		if (d != 0.0) {
			long double tau = s.lik->tau[i], y = s.lik->y[i];
			dense::at(P, n, i, i) += d * tau;
			h[i] += d * tau * y;
			k0 += d * (-0.5L * tau * y * y + 0.5L * logl(tau) - 0.5L * log_2pi);
		}
	}
}

long double ldens(const gauss_side &s, const std::vector<double> &x)
{
	dense::mat P;
	std::vector<long double> h;
	long double k0;
	quadratic_form(s, P, h, k0);
	long double v = k0;
	for (int i = 0; i < s.n; i++) {
		v += h[i] * x[i];
		for (int j = 0; j < s.n; j++) {
			v -= 0.5L * x[i] * dense::at(P, s.n, i, j) * x[j];
		}
	}
	return v;
}

long double log_integral(const gauss_side &s, const std::vector<double> &x, const std::vector<char> &fixed)
{
	int n = s.n;
	dense::mat P;
	std::vector<long double> h;
	long double k0;
	quadratic_form(s, P, h, k0);
	std::vector<int> fr, fx;
	// An empty fixed leaves every node free; x is read at fixed nodes only.
	for (int i = 0; i < n; i++) {
		(!fixed.empty() && fixed[i] ? fx : fr).push_back(i);
	}
	int nf = (int) fr.size();
	long double k = k0;
	for (int i : fx) {
		k += h[i] * x[i];
		for (int j : fx) {
			k -= 0.5L * x[i] * dense::at(P, n, i, j) * x[j];
		}
	}
	if (nf == 0) {
		return k;
	}
	dense::mat Pff((size_t) nf * nf);
	std::vector<long double> g(nf);
	for (int a = 0; a < nf; a++) {
		g[a] = h[fr[a]];
		for (int j : fx) {
			g[a] -= dense::at(P, n, fr[a], j) * x[j];
		}
		for (int b = 0; b < nf; b++) {
			dense::at(Pff, nf, a, b) = dense::at(P, n, fr[a], fr[b]);
		}
	}
	std::vector<long double> u = dense::solve(Pff, nf, g);
	long double gu = 0.0L;
	for (int a = 0; a < nf; a++) {
		gu += g[a] * u[a];
	}
	// The Gaussian integral over the free nodes after completing the square, which needs Pff
	// positive definite: k = 0, g = 2 and Pff = 4 give 0.5 + 0.919 - 0.693 = 0.726.
	return k + 0.5L * gu + 0.5L * nf * log_2pi - 0.5L * dense::logdet(Pff, nf);
}

gfix::dense_Q spd_Q(const gfix::pattern &adj, std::mt19937 &rng)
{
	int n = (int) adj.size();
	// gfix::random_Q would not do here, since its matrices can be indefinite and log_integral
	// needs a positive definite one.
	dense::mat a = dense::random_spd(adj, rng);
	gfix::dense_Q q;
	q.n = n;
	q.a.assign(a.begin(), a.end());
	return q;
}

} // namespace lfix
