// Dense references for the marginal of one latent node: a small latent model
// with Poisson or binomial terms given by its prior covariance, its Gaussian
// approximation at the mode, the formulas of the node-marginal strategies
// evaluated in long double from the model itself, the fixed-grid moments of a
// spline-corrected Gaussian density, and the posterior moments of every node
// by quadrature over the whole latent field.
#ifndef ZARN_TEST_MARGINAL_FIXTURES_H
#define ZARN_TEST_MARGINAL_FIXTURES_H

#include <vector>

#include "dense.h"
#include "graph_fixtures.h"
#include "logl_fixtures.h"

namespace mfix {

typedef long double ld;

// Prior N(mean, cov) on n fully connected nodes (its precision Q = cov^-1,
// no diagonal addition, linear term b) and one term of family fam per node
// with weight d: observation y, trials (binomial) or exposure (Poisson) t.
struct model {
	int n = 0;
	lfix::dense_model M;
	lfix::data D;
	gfix::dense_Q q;
	Pronvek_graph_tp *graph = NULL;

	model(const std::vector<double> &cov, const std::vector<double> &mean, const std::vector<double> &b,
	      lfix::family fam, const std::vector<double> &y, const std::vector<double> &t,
	      const std::vector<double> &d);
	~model();
	model(const model &) = delete;
	model &operator=(const model &) = delete;

	// The log posterior at x, up to a constant.
	ld log_post(const std::vector<ld> &x) const;
	// d_k times the second derivative of term k at x.
	ld d2(int k, ld x) const;
};

// The Gaussian approximation at the mode: mode, covariance, standard deviations.
struct gaussian {
	std::vector<ld> mode, sd;
	dense::mat S;
	explicit gaussian(const model &m);
	// beta_k = Sigma_ki / Sigma_ii: the change of the conditional mean of x_k
	// per unit change of x_i.
	std::vector<ld> beta(int i) const;
};

// The fast linear correction of node i: minus the coefficient of z in the
// expansion of log p(x_i | y), (sigma_i / 2) sum_k (1 - rho_ik^2) (-sigma_k^2
// d3_k) beta_k, with d3_k the central difference at +-eps^(1/6) of the
// weighted second derivative.
ld fast_shift(const model &m, const gaussian &g, int i);
// The third standardised moment of the skew correction, sigma_i^3 sum_k d3_k beta_k^3.
ld fast_s3(const model &m, const gaussian &g, int i);
// The skewness of the skew-normal that the skew correction's closed form
// picks for the third moment s3: with a = (s3 / ((4 - pi)/2 (2/pi)^(3/2)))^(1/3)
// and t = 1/a, alpha^2 is the positive root of (1 - 2/pi) t^2 y^2 + (t^2 - 1) y
// - 1 and alpha takes the sign of s3. (That root matches s3 only to first
// order: 0.0105 for s3 = 0.01, 0.546 for s3 = 0.9.)
ld closed_form_skewness(ld s3);
// Half the log determinant of the precision of x_-i given x_i of the
// Gaussian approximation expanded at point, or at the conditional mode when
// search is set; with move, point becomes that approximation's mean.
ld conditional_half_logdet(const model &m, int i, std::vector<ld> &point, bool search, bool move);
// The linear correction by central difference: L(+h) - L(-h), h = sigma_i / 2.
ld central_shift(const model &m, const gaussian &g, int i, bool fast);
// The Laplace strategy's log-density of node i at the standardised points z:
// the log posterior along the line of conditional means (its likelihood part
// at the conditional approximation's mean when that is built) minus the
// linear correction (0 fast, 1 central difference) or, with lincorr = -1,
// minus the conditional log determinant.
std::vector<ld> laplace_logdens(const model &m, const gaussian &g, int i, const std::vector<double> &z, int lincorr,
				bool fast);

struct moments {
	ld mean = 0, sd = 0, skew = 0, log_norm = 0;
};

// The fixed-grid rule of a spline-corrected Gaussian made from the points
// (z, logdens): a natural spline of the correction logdens + z^2/2 over the
// knot range, K points by repeated addition, weights 1 4 2 ... 4 2 1 (the
// point before the last takes 2), moments of the normalised density.
moments scgaussian_moments(std::vector<double> z, std::vector<double> logdens, int K = 320);

// Posterior mean, sd and skewness of every node by the trapezoidal rule on a
// grid of np^n points spanning +-10 approximate standard deviations in the
// whitened coordinates of the approximation.
std::vector<moments> quadrature(const model &m, const gaussian &g, int np);

} // namespace mfix

#endif
