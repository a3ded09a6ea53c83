// Whole-program runs of a Gaussian model with fixed hyperparameters against
// the dense constrained Gaussian posterior of the combined latent vector and
// the dense log marginal likelihood; the starting values of the predictor and
// the thread strategy by model size.
#include <math.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dense.h"
#include "run-program.h"
#include "zarn-data.h"
#include "zarn-run.h"

namespace {

typedef long double ld;

// The model: n observations y_i ~ N(eta_i + off_i, 1/tau_y), eta = rw[i % m]
// + u_i + b0 + noise of precision kappa; rw a first-order walk with its
// sum-to-zero constraint (optional), u IID, b0 with prior precision p0.
struct gauss_model {
	int n = 9, m = 4;
	bool with_rw = true;
	ld log_kappa = 9.0, log_tau_y = 0.3, log_tau_rw = 0.7, log_tau_u = -0.2, p0 = 0.5;
	std::vector<double> y, off;

	gauss_model()
	{
		for (int i = 0; i < n; i++) {
			y.push_back(sin(1.7 * i + 0.3) * 2.0 + 0.5);
			off.push_back(0.25 * i - 1.0);
		}
	}

	int N() const { return n + (with_rw ? m : 0) + n + 1; }
	int rw0() const { return n; }
	int u0() const { return n + (with_rw ? m : 0); }
	int b0() const { return u0() + n; }

	// The predictor's prior row: the latent nodes eta_i is built from.
	std::vector<int> row(int i) const
	{
		std::vector<int> r;
		if (with_rw) {
			r.push_back(rw0() + i % m);
		}
		r.push_back(u0() + i);
		r.push_back(b0());
		return r;
	}

	dense::mat prior_Q() const
	{
		int NN = N();
		dense::mat Q((size_t) NN * NN, 0.0L);
		ld kappa = expl(log_kappa);
		for (int i = 0; i < n; i++) {
			std::vector<int> r = row(i);
			dense::at(Q, NN, i, i) += kappa;
			for (int a : r) {
				dense::at(Q, NN, i, a) -= kappa;
				dense::at(Q, NN, a, i) -= kappa;
				for (int bb : r) {
					dense::at(Q, NN, a, bb) += kappa;
				}
			}
		}
		if (with_rw) {
			ld t = expl(log_tau_rw);
			for (int k = 0; k + 1 < m; k++) {
				int a = rw0() + k, bb = a + 1;
				dense::at(Q, NN, a, a) += t;
				dense::at(Q, NN, bb, bb) += t;
				dense::at(Q, NN, a, bb) -= t;
				dense::at(Q, NN, bb, a) -= t;
			}
		}
		for (int i = 0; i < n; i++) {
			dense::at(Q, NN, u0() + i, u0() + i) += expl(log_tau_u);
		}
		dense::at(Q, NN, b0(), b0()) += p0;
		return Q;
	}

	// Posterior mean and sd of every node, the predictor with its offsets.
	void posterior(std::vector<ld> &mean, std::vector<ld> &sd) const
	{
		int NN = N();
		dense::mat Q = prior_Q();
		std::vector<ld> b(NN, 0.0L);
		ld tau_y = expl(log_tau_y);
		for (int i = 0; i < n; i++) {
			dense::at(Q, NN, i, i) += tau_y;
			b[i] = tau_y * (y[i] - off[i]);
		}
		dense::mat S = dense::inverse(Q, NN);
		mean = dense::solve(Q, NN, b);
		if (with_rw) {
			// x - S a (a^T S a)^-1 a^T x for the sum-to-zero row a.
			std::vector<ld> Sa(NN, 0.0L);
			for (int i = 0; i < NN; i++) {
				for (int k = 0; k < m; k++) {
					Sa[i] += dense::at(S, NN, i, rw0() + k);
				}
			}
			ld aSa = 0.0L, ax = 0.0L;
			for (int k = 0; k < m; k++) {
				aSa += Sa[rw0() + k];
				ax += mean[rw0() + k];
			}
			for (int i = 0; i < NN; i++) {
				mean[i] -= Sa[i] * ax / aSa;
				for (int j = 0; j < NN; j++) {
					dense::at(S, NN, i, j) -= Sa[i] * Sa[j] / aSa;
				}
			}
		}
		sd.assign(NN, 0.0L);
		for (int i = 0; i < NN; i++) {
			sd[i] = sqrtl(dense::at(S, NN, i, i));
		}
		for (int i = 0; i < n; i++) {
			mean[i] += off[i];
		}
	}

	// log N(y; off, Sigma_y), Sigma_y = A Sigma_x A^T + I / kappa + I / tau_y.
	ld log_mlik() const
	{
		std::vector<ld> var_x(N(), 0.0L);
		for (int i = 0; i < n; i++) {
			var_x[u0() + i] = 1.0L / expl(log_tau_u);
		}
		var_x[b0()] = 1.0L / p0;
		dense::mat Sy((size_t) n * n, 0.0L);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				std::vector<int> ri = row(i), rj = row(j);
				for (int a : ri) {
					for (int bb : rj) {
						if (a == bb) {
							dense::at(Sy, n, i, j) += var_x[a];
						}
					}
				}
			}
			dense::at(Sy, n, i, i) += 1.0L / expl(log_kappa) + 1.0L / expl(log_tau_y);
		}
		std::vector<ld> r(n);
		for (int i = 0; i < n; i++) {
			r[i] = y[i] - off[i];
		}
		std::vector<ld> z = dense::solve(Sy, n, r);
		ld quad = 0.0L;
		for (int i = 0; i < n; i++) {
			quad += r[i] * z[i];
		}
		return -0.5L * quad - 0.5L * dense::logdet(Sy, n) - 0.5L * n * logl(2.0L * M_PIl);
	}

	// The model file; fix_each puts FIXED on every hyperparameter, else the
	// MODE section fixes them all.
	std::string write(const std::string &dir, bool fix_each, const std::string &strategy) const
	{
		auto put = [&](const std::string &name, const std::string &text) { write_text(dir + "/" + name, text); };
		std::string d, o, crw, ciid, one;
		char buf[128];
		for (int i = 0; i < n; i++) {
			snprintf(buf, sizeof(buf), "%d 1 %.17g\n", i, y[i]);
			d += buf;
			snprintf(buf, sizeof(buf), "%d %.17g\n", i, off[i]);
			o += buf;
			crw += std::to_string(i) + " " + std::to_string(i % m) + "\n";
			ciid += std::to_string(i) + " " + std::to_string(i) + "\n";
			one += std::to_string(i) + " 1\n";
		}
		put("d.txt", d);
		put("off.txt", o);
		put("crw.txt", crw);
		put("ciid.txt", ciid);
		put("one.txt", one);
		std::string fx = (fix_each ? "fixed = 1\n" : "");
		auto num = [](ld v) {
			char b[64];
			snprintf(b, sizeof(b), "%.17g", (double) v);
			return std::string(b);
		};
		std::string s = "[problem]\ntype = problem\ndir = res\nmlik = 1\n";
		if (!fix_each) {
			s += "[mode]\ntype = mode\nfixed = 1\n";
		}
		s += "[predictor]\ntype = predictor\nn = " + std::to_string(n) + "\n" + fx + "initial = " + num(log_kappa) +
		     "\noffset = off.txt\ncompute = 1\n";
		s += "[obs]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfilename = d.txt\n" + fx +
		     "initial = " + num(log_tau_y) + "\n";
		if (with_rw) {
			s += "[rw]\ntype = ffield\nmodel = rw1\nn = " + std::to_string(m) +
			     "\ncovariates = crw.txt\nconstraint = 1\n" + fx + "initial = " + num(log_tau_rw) + "\n";
		}
		s += "[u]\ntype = ffield\nmodel = iid\nn = " + std::to_string(n) + "\ncovariates = ciid.txt\n" + fx +
		     "initial = " + num(log_tau_u) + "\n";
		s += "[b0]\ntype = linear\ncovariates = one.txt\nprecision = " + num(p0) + "\n";
		if (!strategy.empty()) {
			s += "[engine]\ntype = zarn\nstrategy = " + strategy + "\n";
		}
		put("model.ini", s);
		return "model.ini";
	}
};

// Checks the (label, mean, sd) triples of a block's binary summary against
// the dense values from node first on.
void expect_block(const std::string &file, int first, int count, const std::vector<ld> &mean,
		  const std::vector<ld> &sd)
{
	std::vector<double> v = read_doubles(file);
	ASSERT_EQ(v.size(), (size_t) 3 * count) << file;
	for (int i = 0; i < count; i++) {
		ld m = mean[first + i], s = sd[first + i];
		EXPECT_NEAR(v[3 * i + 1], (double) m, 1e-6 * (double) fmaxl(fabsl(m), s)) << file << " node " << i;
		EXPECT_NEAR(v[3 * i + 2], (double) s, 1e-6 * (double) s) << file << " node " << i;
	}
}

struct run_case {
	const char *name;
	bool fix_each;
	const char *strategy;
	const char *threads;
};

const run_case RUN_CASES[] = {
	{"MODE FIXED, default strategy, one thread", false, "", "1"},
	{"FIXED on each, default strategy, four threads", true, "", "4"},
	{"MODE FIXED, Gaussian strategy, four threads", false, "gaussian", "4"},
	{"FIXED on each, Gaussian strategy, one thread", true, "gaussian", "1"},
};

TEST(ZarnRun, GaussianModelMatchesTheDenseConstrainedPosterior)
{
	for (const run_case &c : RUN_CASES) {
		SCOPED_TRACE(c.name);
		gauss_model gm;
		std::string dir = make_temp_dir("zarn-run");
		std::string model = gm.write(dir, c.fix_each, c.strategy);
		program_result r = run_program(ZARN_BIN, {"-b", "-t", c.threads, model}, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		std::vector<ld> mean, sd;
		gm.posterior(mean, sd);
		std::string res = dir + "/res/";
		expect_block(res + "predictor/summary.dat", 0, gm.n, mean, sd);
		expect_block(res + "rw/summary.dat", gm.rw0(), gm.m, mean, sd);
		expect_block(res + "u/summary.dat", gm.u0(), gm.n, mean, sd);
		expect_block(res + "b0/summary.dat", gm.b0(), 1, mean, sd);
		EXPECT_EQ(read_text(res + ".ok").size(), 1u);
	}
}

// The wall-clock lines of the three steps: printed unless -s or -v, the
// summary with the engine's phase shares only with -v; ".ok" always last.
TEST(ZarnRun, WallClockLinesFollowTheVerbosity)
{
	const struct {
		std::vector<std::string> args;
		bool lines, shares;
	} cases[] = {
		{{}, true, false},
		{{"-s"}, false, false},
		{{"-v"}, false, true},
	};
	for (const auto &c : cases) {
		gauss_model gm;
		std::string dir = make_temp_dir("zarn-clock");
		std::vector<std::string> args = c.args;
		args.push_back(gm.write(dir, false, ""));
		program_result r = run_program(ZARN_BIN, args, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		SCOPED_TRACE(r.out);
		const char *steps[] = {"\tPreparations    : ", "\tApprox inference: ", "\tOutput          : ",
				       "\t---------------------------------\n\tTotal           : "};
		size_t at = r.out.find("\nWall-clock time used on [");
		EXPECT_EQ(at != std::string::npos, c.lines || c.shares);
		for (const char *step : steps) {
			size_t next = r.out.find(step, at == std::string::npos ? 0 : at);
			EXPECT_EQ(next != std::string::npos, c.lines || c.shares) << step;
			at = next;
		}
		EXPECT_EQ(r.out.find(" seconds [") != std::string::npos, c.shares);
		EXPECT_EQ(r.out.find("max_threads=[") != std::string::npos, c.lines || c.shares);
		EXPECT_EQ(read_text(dir + "/res/.ok").size(), 1u);
	}
}

TEST(ZarnRun, MarginalLikelihoodOfAProperModelIsTheDenseOne)
{
	for (const char *threads : {"1", "4"}) {
		SCOPED_TRACE(threads);
		gauss_model gm;
		gm.with_rw = false;
		std::string dir = make_temp_dir("zarn-mlik");
		std::string model = gm.write(dir, true, "");
		program_result r = run_program(ZARN_BIN, {"-b", "-t", threads, model}, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		std::vector<double> v = read_doubles(dir + "/res/marginal-likelihood/marginal-likelihood.dat");
		ASSERT_EQ(v.size(), 2u);
		double want = (double) gm.log_mlik();
		EXPECT_NEAR(v[0], want, 1e-6 * fabs(want));
		EXPECT_NEAR(v[1], want, 1e-6 * fabs(want));
	}
}

// A model whose data are unit-scale data times c, with log precisions shifted
// by -2 log c (the same fit in other units): the local-level model (y_t = x_t
// + noise, x a first-order walk without constraint or intercept) or a
// regression (intercept, covariate z, IID effect u). The predictor's log
// precision is 11, as a user would leave it.
struct scaled_model {
	bool local_level = true;
	int n = 60;
	ld c = 1.0L, log_kappa = 11.0L;
	ld th_y = 0.07L, th_x = 2.9L;	       // unit-scale log precisions (noise, walk or IID)
	bool fixed = true;		       // else estimated, LOGGAMMA(1, 5e-5) priors, INITIAL init
	double init = 0.0;
	double zscale = 1.0, prec_beta = 0.0;  // the covariate times zscale; prec_beta > 0: its prior precision
	std::vector<double> y, z;

	scaled_model(bool ll, ld scale, int size = 60) : local_level(ll), n(size), c(scale)
	{
		// Standard normal draws by Box-Muller from the raw generator, the same
		// on every platform.
		std::mt19937 rng(62);
		auto normal = [&rng]() {
			double u1 = (rng() + 0.5) / 4294967296.0, u2 = (rng() + 0.5) / 4294967296.0;
			return sqrt(-2.0 * log(u1)) * cos(2.0 * M_PI * u2);
		};
		double x = 0.0;
		for (int i = 0; i < n; i++) {
			x += 0.3 * normal();
			double zi = cos(0.7 * i) + 0.05 * i;
			double unit = (ll ? x : 2.0 + 0.8 * zi + 0.4 * sin(1.9 * i)) + normal();
			y.push_back((double) (unit * c));
			z.push_back(zi);
		}
		if (!ll) {
			th_x = 1.5L;
		}
	}
	ld tau_y() const { return expl(th_y) / (c * c); }
	ld tau_x() const { return expl(th_x) / (c * c); }
	ld prec_fixed() const { return 0.01L / (c * c); } // intercept and covariate

	// log p(y | theta): Gaussian integral over the latent field in precision
	// form, the walk's improper prior with its constant (n - 1)/2 log(tau / 2 pi).
	ld log_mlik() const
	{
		ld s2 = 1.0L / tau_y() + 1.0L / expl(log_kappa);
		if (local_level) {
			dense::mat M((size_t) n * n, 0.0L);
			for (int i = 0; i < n; i++) {
				dense::at(M, n, i, i) += 1.0L / s2;
			}
			for (int i = 0; i + 1 < n; i++) {
				dense::at(M, n, i, i) += tau_x();
				dense::at(M, n, i + 1, i + 1) += tau_x();
				dense::at(M, n, i, i + 1) -= tau_x();
				dense::at(M, n, i + 1, i) -= tau_x();
			}
			std::vector<ld> b(n);
			ld yy = 0.0L;
			for (int i = 0; i < n; i++) {
				b[i] = y[i] / s2;
				yy += (ld) y[i] * y[i] / s2;
			}
			std::vector<ld> m = dense::solve(M, n, b);
			ld bm = 0.0L;
			for (int i = 0; i < n; i++) {
				bm += b[i] * m[i];
			}
			ld two_pi = 2.0L * M_PIl;
			return 0.5L * (n - 1) * logl(tau_x() / two_pi) - 0.5L * n * logl(two_pi * s2) + 0.5L * n * logl(two_pi) -
			       0.5L * dense::logdet(M, n) - 0.5L * (yy - bm);
		}
		// Sigma_y = 11^T / p + z z^T / p + I / tau_u + I s2.
		dense::mat S((size_t) n * n, 0.0L);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				dense::at(S, n, i, j) = (1.0L + (ld) z[i] * z[j]) / prec_fixed();
			}
			dense::at(S, n, i, i) += 1.0L / tau_x() + s2;
		}
		std::vector<ld> r(y.begin(), y.end());
		std::vector<ld> w = dense::solve(S, n, r);
		ld quad = 0.0L;
		for (int i = 0; i < n; i++) {
			quad += r[i] * w[i];
		}
		return -0.5L * quad - 0.5L * dense::logdet(S, n) - 0.5L * n * logl(2.0L * M_PIl);
	}

	// The model file; theta fixed at (th_y, th_x) shifted by -2 log c.
	std::string write(const std::string &dir) const
	{
		std::string d, t, one, cz;
		char buf[128];
		for (int i = 0; i < n; i++) {
			snprintf(buf, sizeof(buf), "%d 1 %.17g\n", i, y[i]);
			d += buf;
			t += std::to_string(i) + " " + std::to_string(i) + "\n";
			one += std::to_string(i) + " 1\n";
			snprintf(buf, sizeof(buf), "%d %.17g\n", i, z[i] * zscale);
			cz += buf;
		}
		write_text(dir + "/y.txt", d);
		write_text(dir + "/t.txt", t);
		write_text(dir + "/one.txt", one);
		write_text(dir + "/z.txt", cz);
		auto num = [](ld v) {
			char b[64];
			snprintf(b, sizeof(b), "%.17g", (double) v);
			return std::string(b);
		};
		ld lc = 2.0L * logl(c);
		std::string hy = (fixed ? "fixed = 1\ninitial = " : "prior = loggamma\nparameters = 1 5e-5\ninitial = ");
		std::string s = "[problem]\ntype = problem\ndir = res\nmlik = 1\n";
		s += "[predictor]\ntype = predictor\nn = " + std::to_string(n) + "\nfixed = 1\ninitial = " + num(log_kappa) +
		     "\n";
		s += "[obs]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfilename = y.txt\n" + hy +
		     num(fixed ? th_y - lc : init) + "\n";
		if (local_level) {
			s += "[x]\ntype = ffield\nmodel = rw1\nn = " + std::to_string(n) +
			     "\ncovariates = t.txt\nconstraint = 0\n" + hy + num(fixed ? th_x - lc : init) + "\n";
		} else {
			s += "[u]\ntype = ffield\nmodel = iid\nn = " + std::to_string(n) + "\ncovariates = t.txt\n" + hy +
			     num(fixed ? th_x - lc : init) + "\n";
			s += "[b0]\ntype = linear\ncovariates = one.txt\nprecision = " + num(prec_fixed()) + "\n";
			s += "[beta]\ntype = linear\ncovariates = z.txt\nprecision = " +
			     num(prec_beta > 0.0 ? prec_beta : prec_fixed()) + "\n";
		}
		write_text(dir + "/model.ini", s);
		return "model.ini";
	}
};

// The Gaussian log marginal likelihood of one scaled model by zarn.
double zarn_log_mlik(const scaled_model &m)
{
	std::string dir = make_temp_dir("zarn-units");
	program_result r = run_program(ZARN_BIN, {"-b", "-t", "1", m.write(dir)}, dir);
	EXPECT_EQ(r.status, 0) << r.err;
	std::vector<double> v = read_doubles(dir + "/res/marginal-likelihood/marginal-likelihood.dat");
	return (v.size() == 2 ? v[1] : NAN);
}

// At fixed hyperparameters the value is the dense one in any units, and it is
// smooth in the log precisions: its second differences with step 1e-3 are
// those of the dense value. (Before the expansions took their step from the
// term's scale, c = 1e2 was off by 1e-4 and jagged by 1e-2, c = 1e3 by units.)
// The floor that remains grows with c: the data precision tau ~ 1 / c^2 meets
// the predictor's precision e^11 on one diagonal, held with about 16 - log10(
// e^11 / tau) digits, and the factorisation's rounding there, of e^11 times
// 1e-16, acts on the value through the square of the mode's distance from 0
// (c times the data's unit-scale size): wider tolerances from c = 1e2 on.
TEST(ZarnRun, MarginalLikelihoodHoldsForDataInAnyUnits)
{
	const struct {
		bool local_level;
		ld c;
		double rel, d2;
	} cases[] = {
		{ true, 1e-3L, 1e-8, 1e-6 },  { true, 1.0L, 1e-8, 1e-6 },	{ true, 1e2L, 1e-7, 5e-5 },
		{ true, 1e3L, 2e-6, 2e-2 },   { true, 1e4L, 1e-3, 0.1 },	{ false, 1e-3L, 1e-8, 1e-6 },
		{ false, 1.0L, 1e-8, 1e-6 },  { false, 1e2L, 3e-7, 3e-4 },	{ false, 1e3L, 2e-4, 0.2 },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(std::string(k.local_level ? "local level" : "regression") + ", c = " +
			     std::to_string((double) k.c));
		scaled_model m(k.local_level, k.c);
		ld want = m.log_mlik();
		double got = zarn_log_mlik(m);
		EXPECT_NEAR(got, (double) want, k.rel * (double) fabsl(want));
		for (int which = 0; which < 2; which++) {
			double v[3];
			ld w[3];
			for (int j = 0; j < 3; j++) {
				scaled_model s = m;
				(which ? s.th_x : s.th_y) += 1e-3L * j;
				v[j] = zarn_log_mlik(s);
				w[j] = s.log_mlik();
			}
			EXPECT_NEAR(v[0] - 2.0 * v[1] + v[2], (double) (w[0] - 2.0L * w[1] + w[2]), k.d2)
				<< "along log precision " << which;
		}
	}
}

// The fit of a scaled model with its hyperparameters estimated: the mode,
// the (mean, sd) of each log precision and of each node of the latent
// component (x or u) and of beta.
struct scaled_fit {
	std::vector<double> mode, hyper, latent, beta;
};

scaled_fit fit_scaled(const scaled_model &m, const char *threads)
{
	scaled_fit f;
	std::string dir = make_temp_dir("zarn-units-fit");
	program_result r = run_program(ZARN_BIN, {"-b", "-t", threads, m.write(dir)}, dir);
	EXPECT_EQ(r.status, 0) << r.err;
	std::string res = dir + "/res/";
	std::vector<double> v = read_doubles(res + ".theta_mode");
	f.mode.assign(v.begin() + (v.empty() ? 0 : 1), v.end());
	std::string lat = (m.local_level ? "x" : "u");
	const std::string files[] = { "hyperparameter-1-000000-obs-parameter",
				      "hyperparameter-1-000001-" + lat + "-parameter0" };
	for (const std::string &h : files) {
		std::vector<double> s = read_doubles(res + h + "/summary.dat");
		EXPECT_EQ(s.size(), 3u) << h;
		f.hyper.insert(f.hyper.end(), s.begin() + 1, s.end());
	}
	std::vector<double> s = read_doubles(res + lat + "/summary.dat");
	for (size_t k = 0; k + 2 < s.size(); k += 3) {
		f.latent.push_back(s[k + 1]);
		f.latent.push_back(s[k + 2]);
	}
	if (!m.local_level) {
		f.beta = read_doubles(res + "beta/summary.dat");
	}
	return f;
}

// With the hyperparameters estimated (default settings, INITIAL 0), data in
// other units give the unit-scale posterior: log precisions shifted by
// -2 log c within 0.01 sd with the same sds, latent means c times the unit
// ones within 5e-3 sd (the mode's default tolerances, 0.005 in theta, allow no
// less), on one and four threads. (From c = 1e3 on, and from INITIAL 4
// already at c = 1e2, the prior's own mode in the walk's log precision, at
// log(1 / 5e-5), makes a second local mode of the posterior.)
TEST(ZarnRun, EstimatedHyperparametersHoldForDataInAnyUnits)
{
	scaled_model unit(true, 1.0L, 100);
	unit.fixed = false;
	scaled_fit u = fit_scaled(unit, "1");
	ASSERT_EQ(u.hyper.size(), 4u);
	for (ld c : { 1.0L, 10.0L, 100.0L }) {
		for (const char *threads : { "1", "4" }) {
			SCOPED_TRACE("c = " + std::to_string((double) c) + ", threads " + threads);
			scaled_model m(true, c, 100);
			m.fixed = false;
			scaled_fit f = fit_scaled(m, threads);
			ASSERT_EQ(f.hyper.size(), 4u);
			for (int k = 0; k < 2; k++) {
				double sd = u.hyper[2 * k + 1];
				EXPECT_NEAR(f.hyper[2 * k], u.hyper[2 * k] - 2.0 * log((double) c), 0.01 * sd) << k;
				EXPECT_NEAR(f.hyper[2 * k + 1], sd, 0.01 * sd) << k;
			}
			ASSERT_EQ(f.latent.size(), u.latent.size());
			for (size_t i = 0; i < u.latent.size(); i += 2) {
				EXPECT_NEAR(f.latent[i], (double) c * u.latent[i], 5e-3 * f.latent[i + 1]) << "node " << i / 2;
			}
		}
	}
}

// The same mode, within 0.01 sd, from INITIAL -10, 0 and 4 on both log
// precisions (at c = 1e2 from -10 and 0: see above).
TEST(ZarnRun, TheModeDoesNotDependOnTheInitialValues)
{
	const struct {
		ld c;
		std::vector<double> inits;
	} cases[] = { { 1.0L, { -10.0, 0.0, 4.0 } }, { 100.0L, { -10.0, 0.0 } } };
	for (const auto &k : cases) {
		std::vector<scaled_fit> fits;
		for (double init : k.inits) {
			scaled_model m(true, k.c, 100);
			m.fixed = false;
			m.init = init;
			fits.push_back(fit_scaled(m, "4"));
			ASSERT_EQ(fits.back().mode.size(), 2u);
		}
		for (size_t j = 1; j < fits.size(); j++) {
			SCOPED_TRACE("c = " + std::to_string((double) k.c) + ", INITIAL " + std::to_string(k.inits[j]));
			for (int i = 0; i < 2; i++) {
				EXPECT_NEAR(fits[j].mode[i], fits[0].mode[i], 0.01 * fits[0].hyper[2 * i + 1]) << i;
			}
		}
	}
}

// A covariate in other units (times 1e4, prior precision 1e-8) gives the
// coefficient's posterior divided by 1e4 and the same hyperparameters.
TEST(ZarnRun, ACovariateInOtherUnits)
{
	scaled_model m(false, 1.0L);
	m.fixed = false;
	m.prec_beta = 1e-8;
	scaled_fit one = fit_scaled(m, "4");
	m.zscale = 1e4;
	scaled_fit big = fit_scaled(m, "4");
	ASSERT_EQ(one.beta.size(), 3u);
	ASSERT_EQ(big.beta.size(), 3u);
	EXPECT_NEAR(big.beta[1] * 1e4, one.beta[1], 1e-3 * fabs(one.beta[1]));
	EXPECT_NEAR(big.beta[2] * 1e4, one.beta[2], 1e-3 * one.beta[2]);
	ASSERT_EQ(big.hyper.size(), one.hyper.size());
	for (size_t k = 0; k < one.hyper.size(); k++) {
		EXPECT_NEAR(big.hyper[k], one.hyper[k], 1e-3 * fabs(one.hyper[k])) << k;
	}
}

// The model with the log precisions of the named sections ("u", "obs", "rw")
// free under N(0, 1) priors and the others fixed, the random walk only when
// it is named; engine (the ZARN section's strategy line onwards) as for
// gauss_model::write.
std::string write_free(const std::string &dir, const std::vector<std::string> &free, const std::string &engine)
{
	gauss_model gm;
	gm.with_rw = false;
	for (const std::string &f : free) {
		gm.with_rw = gm.with_rw || f == "rw";
	}
	std::string model = gm.write(dir, true, engine);
	std::string text = read_text(dir + "/" + model);
	for (const std::string &f : free) {
		size_t at = text.find("[" + f + "]");
		size_t fx = text.find("fixed = 1\n", at);
		text.replace(fx, strlen("fixed = 1\n"), "prior = gaussian\nparameters = 0 1\n");
	}
	write_text(dir + "/" + model, text);
	return model;
}

// The model without the random walk, its IID log precision free.
std::string write_free_iid(const std::string &dir, const std::string &engine)
{
	return write_free(dir, {"u"}, engine);
}

TEST(ZarnRun, TheModeOfAFreeHyperparameter)
{
	// The IID log precision is left free under a N(0, 1) prior: the mode
	// maximises the closed-form log marginal likelihood plus that prior.
	std::string dir = make_temp_dir("zarn-hyper");
	std::string model = write_free_iid(dir, "");
	program_result r = run_program(ZARN_BIN, {"-b", model}, dir);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(read_text(dir + "/res/.ok").size(), 1u);

	auto log_post = [&](ld th) {
		gauss_model g;
		g.with_rw = false;
		g.log_tau_u = th;
		return g.log_mlik() - 0.5L * th * th;
	};
	// Golden-section search on [-6, 6].
	ld lo = -6.0L, hi = 6.0L, phi = (sqrtl(5.0L) - 1.0L) / 2.0L;
	for (int k = 0; k < 200; k++) {
		ld a = hi - phi * (hi - lo), b = lo + phi * (hi - lo);
		if (log_post(a) > log_post(b)) {
			hi = b;
		} else {
			lo = a;
		}
	}
	double want = (double) (0.5L * (lo + hi));
	std::vector<double> v = read_doubles(dir + "/res/.theta_mode");
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0], 1.0) << "one hyperparameter";
	EXPECT_NEAR(v[1], want, 0.01);
}

// A mode search that stops short (tolerances of 0 cannot be met: the
// minimiser stops at its numerical limit) says so in one line on stderr, also
// under -s, and in misc; one that meets them says nothing.
TEST(ZarnRun, AModeSearchThatStopsShortSaysSo)
{
	const struct {
		const char *engine, *misc;
		bool warns;
	} cases[] = { { "", "0 tolerances met\n", false },
		      { "gaussian\ntolerance.g = 0\ntolerance.f = 0\ntolerance.x = 0", "1 numerical limit\n", true } };
	for (auto &c : cases) {
		SCOPED_TRACE(c.engine);
		std::string dir = make_temp_dir("zarn-short");
		std::string model = write_free_iid(dir, c.engine);
		program_result r = run_program(ZARN_BIN, {"-s", "-b", model}, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string line = "*** Warning: the search for the hyperparameters' mode stopped without meeting its "
					 "tolerances (numerical limit); the results are those at the best point found\n";
		size_t at = r.err.find(line);
		EXPECT_EQ(at != std::string::npos, c.warns) << r.err;
		if (c.warns) {
			EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "one line";
		}
		EXPECT_EQ(read_text(dir + "/res/misc/mode-search.dat"), c.misc);
		EXPECT_EQ(read_text(dir + "/res/.ok").size(), 1u);
	}
}

// Data whose likelihood curvature is lost against the linear predictor's
// precision (e^11 on the same diagonal) say so, once, at fixed and at
// estimated hyperparameters; data in moderate units do not. The noise
// precision e^0.07 / c^2 meets e^11: ratio 1.7e-9 at c = 1e2, 1.7e-11 at 1e3.
TEST(ZarnRun, DataInUnitsThatLoseDigitsSaySo)
{
	const struct {
		ld c;
		bool fixed, warns;
	} cases[] = { { 1.0L, true, false },  { 1e2L, true, false }, { 1e3L, true, true },
		      { 1e4L, true, true },   { 1.0L, false, false }, { 1e3L, false, true } };
	const std::string line = "*** Warning: at 60 of 60 data nodes the likelihood's curvature is below";
	for (const auto &k : cases) {
		SCOPED_TRACE("c = " + std::to_string((double) k.c) + (k.fixed ? ", fixed" : ", estimated"));
		scaled_model m(true, k.c);
		m.fixed = k.fixed;
		m.init = (double) (-2.0L * logl(k.c));
		std::string dir = make_temp_dir("zarn-digits");
		program_result r = run_program(ZARN_BIN, {"-s", "-b", "-t", "2", m.write(dir)}, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		size_t at = r.err.find(line);
		EXPECT_EQ(at != std::string::npos, k.warns) << r.err;
		if (k.warns) {
			EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "one line";
		}
	}
}

// Simulated counts or measurements of groups x per observations: eta =
// 0.5 + 0.3 x + u_group (+ w_time, a walk over 10 time points), u of sd 0.5,
// x uniform on (-1, 1); Poisson counts of mean exp(eta), or Gaussian
// measurements of sd 0.5 around eta. A fixed generator, so that the data are
// the same on every machine.
struct sim_model {
	std::string likelihood = "poisson";
	int groups = 100, per = 5;
	bool with_group = true, with_walk = false;

	// The model file and its data in dir, with LOGGAMMA(1, 0.01) priors on the
	// free log precisions and engine as the lines of a ZARN section.
	std::string write(const std::string &dir, const std::string &engine) const
	{
		uint64_t state = 20240601;
		auto unif = [&]() {
			state = state * 6364136223846793005ULL + 1442695040888963407ULL;
			return ((double) (state >> 11) + 0.5) / 9007199254740992.0;
		};
		auto normal = [&]() {
			double r = sqrt(-2.0 * log(unif()));
			return r * cos(2.0 * M_PI * unif());
		};
		std::vector<double> u(groups), w(10);
		for (double &v : u) {
			v = 0.5 * normal();
		}
		for (int t = 1; t < 10; t++) {
			w[t] = w[t - 1] + 0.3 * normal();
		}
		std::string y, grp, tim, x, one;
		char buf[128];
		for (int i = 0; i < groups * per; i++) {
			double xi = 2.0 * unif() - 1.0, eta = 0.5 + 0.3 * xi + u[i / per] + (with_walk ? w[i % 10] : 0.0);
			if (likelihood == "poisson") {
				// Inversion of the Poisson distribution function.
				double p = exp(-exp(eta)), cdf = p, r = unif();
				int k = 0;
				while (r > cdf && k < 1000) {
					k++;
					p *= exp(eta) / k;
					cdf += p;
				}
				snprintf(buf, sizeof(buf), "%d 1 %d\n", i, k);
			} else {
				snprintf(buf, sizeof(buf), "%d 1 %.17g\n", i, eta + 0.5 * normal());
			}
			y += buf;
			snprintf(buf, sizeof(buf), "%d %.17g\n", i, xi);
			x += buf;
			grp += std::to_string(i) + " " + std::to_string(i / per) + "\n";
			tim += std::to_string(i) + " " + std::to_string(i % 10) + "\n";
			one += std::to_string(i) + " 1\n";
		}
		write_text(dir + "/y.txt", y);
		write_text(dir + "/x.txt", x);
		write_text(dir + "/group.txt", grp);
		write_text(dir + "/time.txt", tim);
		write_text(dir + "/one.txt", one);
		std::string prior = "prior = loggamma\nparameters = 1 0.01\n";
		std::string s = "[problem]\ntype = problem\ndir = res\n";
		s += "[predictor]\ntype = predictor\nn = " + std::to_string(groups * per) + "\nfixed = 1\ninitial = 11\n";
		s += "[obs]\ntype = data\nlikelihood = " + likelihood + "\nlink.model = " +
		     (likelihood == "poisson" ? "log" : "identity") + "\nfilename = y.txt\n" +
		     (likelihood == "poisson" ? "" : prior);
		if (with_group) {
			s += "[group]\ntype = ffield\nmodel = iid\nn = " + std::to_string(groups) +
			     "\ncovariates = group.txt\n" + prior;
		}
		if (with_walk) {
			s += "[walk]\ntype = ffield\nmodel = rw1\nn = 10\ncovariates = time.txt\nconstraint = 1\n" + prior;
		}
		s += "[intercept]\ntype = linear\ncovariates = one.txt\nprecision = 0.001\n";
		s += "[x]\ntype = linear\ncovariates = x.txt\nprecision = 0.001\n";
		s += "[engine]\ntype = zarn\n" + engine;
		write_text(dir + "/model.ini", s);
		return "model.ini";
	}
};

// The grid steps of the points that a grid exploration logs with -v (the tags
// of the single-threaded search, z / dz of the pool), without the rejected
// points behind another rejected one: the pool hands such a point out only
// when a worker takes it before that rejection has pruned it.
std::set<std::vector<int>> logged_steps(const std::string &log, double dz, double diff_log_dens)
{
	std::vector<std::vector<int>> rejected;
	std::set<std::vector<int>> steps;
	std::istringstream in(log);
	for (std::string line; std::getline(in, line);) {
		size_t at = line.find("log(rel.dens)=");
		if (line.rfind("\tconfig", 0) != 0 || at == std::string::npos) {
			continue;
		}
		size_t a = line.find('['), b = line.find(']');
		std::string inner = line.substr(a + 1, b - a - 1);
		bool scaled = (inner.find('.') != std::string::npos);
		std::istringstream t(inner);
		std::vector<int> iz;
		for (double v; t >> v;) {
			iz.push_back((int) lround(scaled ? v / dz : v));
		}
		steps.insert(iz);
		if (-atof(line.c_str() + at + strlen("log(rel.dens)=")) > diff_log_dens) {
			rejected.push_back(iz);
		}
	}
	for (const std::vector<int> &p : rejected) {
		for (const std::vector<int> &q : rejected) {
			bool behind = (p != q);
			for (size_t k = 0; k < p.size() && behind; k++) {
				behind = !((p[k] > 0 && q[k] < p[k]) || (p[k] < 0 && q[k] > p[k]));
			}
			if (behind) {
				steps.erase(q);
			}
		}
	}
	return steps;
}

// (mean, sd) of every hyperparameter marginal of a binary results folder,
// internal and user scale, in folder-name order.
std::vector<std::pair<double, double>> hyper_summaries(const std::string &res)
{
	std::set<std::string> dirs;
	for (const auto &e : std::filesystem::directory_iterator(res)) {
		if (e.path().filename().string().rfind("hyperparameter-", 0) == 0) {
			dirs.insert(e.path().string());
		}
	}
	std::vector<std::pair<double, double>> out;
	for (const std::string &d : dirs) {
		std::vector<double> v = read_doubles(d + "/summary.dat");
		EXPECT_EQ(v.size(), 3u) << d;
		out.push_back({ (v.size() == 3 ? v[1] : NAN), (v.size() == 3 ? v[2] : NAN) });
	}
	return out;
}

// The hyperparameter marginals on 2, 4 and 8 threads against one thread, for
// Gaussian measurements with one (the noise), two (and the group effect) and
// three (and a walk) log precisions: the same numbers where the grid
// explorations log the same points (a design is always the same), within 1%
// of the sd where the pool explores others. A grid of more than one
// hyperparameter forces the Hessian diagonal, so that its marginals are sums
// over the explored points.
TEST(ZarnRun, HyperparameterMarginalsDoNotDependOnTheThreadCount)
{
	const struct {
		int nhyper;
		const char *strategy, *dz;
	} cases[] = {
		{ 1, "grid", "1.0" }, { 1, "grid", "0.5" }, { 1, "ccd", "1.0" },
		{ 2, "grid", "1.0" }, { 2, "grid", "0.5" }, { 2, "ccd", "0.5" },
		{ 3, "grid", "1.0" }, { 3, "grid", "0.5" }, { 3, "ccd", "1.0" },
	};
	for (const auto &c : cases) {
		sim_model sm;
		sm.likelihood = "gaussian";
		sm.groups = 20;
		sm.with_group = (c.nhyper > 1);
		sm.with_walk = (c.nhyper > 2);
		bool grid = (std::string(c.strategy) == "grid");
		std::string engine = std::string("strategy = gaussian\nint.strategy = ") + c.strategy + "\ndz = " + c.dz + "\n";
		if (grid && c.nhyper > 1) {
			engine += "hessian.force.diagonal = 1\n";
		}
		std::set<std::vector<int>> steps1;
		std::vector<std::pair<double, double>> one;
		for (const char *threads : {"1", "2", "4", "8"}) {
			SCOPED_TRACE(std::to_string(c.nhyper) + " hyperparameters, " + c.strategy + ", dz " + c.dz + ", -t " +
				     threads);
			std::string dir = make_temp_dir("zarn-threads");
			std::string model = sm.write(dir, engine);
			program_result r = run_program(ZARN_BIN, {"-b", "-v", "-t", threads, model}, dir);
			ASSERT_EQ(r.status, 0) << r.err;
			std::vector<std::pair<double, double>> h = hyper_summaries(dir + "/res");
			ASSERT_EQ(h.size(), 2u * c.nhyper);
			std::set<std::vector<int>> steps = logged_steps(r.out, atof(c.dz), 2.5);
			EXPECT_TRUE(!grid || !steps.empty());
			if (one.empty()) {
				one = h;
				steps1 = steps;
				continue;
			}
			bool same = (!grid || steps == steps1);
			for (size_t k = 0; k < h.size(); k++) {
				double m1 = one[k].first, s1 = one[k].second;
				double tm = (same ? 1e-6 * fmax(fabs(m1), s1) : 0.01 * s1);
				double ts = (same ? 1e-6 : 0.01) * s1;
				EXPECT_NEAR(h[k].first, m1, tm) << "marginal " << k << (same ? ", same points" : ", other points");
				EXPECT_NEAR(h[k].second, s1, ts) << "marginal " << k << (same ? ", same points" : ", other points");
			}
		}
	}
}

// The exploration with its bound on the approximations held at once forced
// down (through the internal knob: a budget of one byte holds one, one of two
// and a half times the logged size of one holds two) against the exploration
// without it, on 4 and 8 threads, for the grid of one and two hyperparameters
// and the design of two: the same marginals of the hyperparameters and the
// same node summaries (the same configurations and explored points, mixed in
// another order), and the log says that the bound acted.
TEST(ZarnRun, BoundOnTheHeldApproximationsKeepsTheResults)
{
	const struct {
		int nhyper;
		const char *strategy;
	} cases[] = { { 1, "grid" }, { 2, "grid" }, { 2, "ccd" } };
	const char *nodes[] = { "intercept", "x", "group" };
	const std::string logged = "Exploration: ";
	for (const auto &c : cases) {
		sim_model sm;
		sm.likelihood = "gaussian";
		sm.groups = 20;
		sm.with_group = (c.nhyper > 1);
		std::string engine = std::string("strategy = gaussian\nint.strategy = ") + c.strategy + "\n";
		if (std::string(c.strategy) == "grid" && c.nhyper > 1) {
			engine += "hessian.force.diagonal = 1\n";
		}
		for (const char *threads : {"4", "8"}) {
			SCOPED_TRACE(std::to_string(c.nhyper) + " hyperparameters, " + c.strategy + ", -t " + threads);
			std::vector<std::pair<double, double>> hyper[3];
			std::vector<double> summary[3][3];
			double each = 0.0;
			for (int held = 0; held < 3; held++) {
				std::string dir = make_temp_dir("zarn-held");
				std::string model = sm.write(dir, engine);
				if (held > 0) {
					setenv("ZARN_EXPLORE_BUDGET", std::to_string(held == 1 ? 1.0 : 2.5 * each).c_str(), 1);
				}
				program_result r = run_program(ZARN_BIN, {"-b", "-v", "-t", threads, model}, dir);
				unsetenv("ZARN_EXPLORE_BUDGET");
				ASSERT_EQ(r.status, 0) << r.err;
				size_t at = r.out.find(logged);
				if (held == 0) {
					EXPECT_EQ(at, std::string::npos);
				} else {
					ASSERT_NE(at, std::string::npos);
					int count = 0;
					double other = 0.0;
					ASSERT_EQ(sscanf(r.out.c_str() + at + logged.size(), "%d held approximations of %lf", &count,
							 held == 1 ? &each : &other),
						  2);
					EXPECT_EQ(count, held);
				}
				hyper[held] = hyper_summaries(dir + "/res");
				ASSERT_EQ(hyper[held].size(), 2u * c.nhyper);
				for (int k = 0; k < (sm.with_group ? 3 : 2); k++) {
					summary[held][k] = read_doubles(dir + "/res/" + nodes[k] + "/summary.dat");
					ASSERT_FALSE(summary[held][k].empty()) << nodes[k];
				}
			}
			for (int held = 1; held < 3; held++) {
				for (size_t k = 0; k < hyper[0].size(); k++) {
					double m = hyper[0][k].first, s = hyper[0][k].second;
					EXPECT_NEAR(hyper[held][k].first, m, 1e-6 * fmax(fabs(m), s)) << held << " held, " << k;
					EXPECT_NEAR(hyper[held][k].second, s, 1e-6 * s) << held << " held, " << k;
				}
				for (int k = 0; k < 3; k++) {
					ASSERT_EQ(summary[held][k].size(), summary[0][k].size()) << nodes[k];
					for (size_t j = 0; j < summary[0][k].size(); j++) {
						double v = summary[0][k][j];
						EXPECT_NEAR(summary[held][k][j], v, 1e-9 * fmax(1.0, fabs(v)))
						    << held << " held, " << nodes[k] << " " << j;
					}
				}
			}
		}
	}
}

// Poisson counts of 100 groups of 5 with an IID group effect, the default
// grid of one hyperparameter: the group log precision's marginal on four
// threads is the one-thread one, and both agree with a long MCMC run on the
// same data and priors (JAGS, 4 chains of 100,000 iterations after 5,000 of
// burn-in, effective sample size 57,800: mean 1.3630, sd 0.2065). The two
// agree to 1e-4 of the sd only if the log posterior of the hyperparameters
// does not depend on where each evaluation's latent mode search starts (it
// once moved by 1e-2, and the sd by 0.15 %).
TEST(ZarnRun, GroupPrecisionOfPoissonCountsOnFourThreads)
{
	const double mcmc_mean = 1.3630, mcmc_sd = 0.2065;
	std::vector<std::pair<double, double>> one;
	for (const char *threads : {"1", "4"}) {
		SCOPED_TRACE(threads);
		std::string dir = make_temp_dir("zarn-poisson");
		std::string model = sim_model().write(dir, "");
		program_result r = run_program(ZARN_BIN, {"-b", "-t", threads, model}, dir);
		ASSERT_EQ(r.status, 0) << r.err;
		std::vector<std::pair<double, double>> h = hyper_summaries(dir + "/res");
		ASSERT_EQ(h.size(), 2u);
		EXPECT_NEAR(h[0].first, mcmc_mean, 0.1 * mcmc_sd);
		EXPECT_NEAR(h[0].second, mcmc_sd, 0.05 * mcmc_sd);
		if (one.empty()) {
			one = h;
		} else {
			EXPECT_NEAR(h[0].first, one[0].first, 1e-4 * one[0].second);
			EXPECT_NEAR(h[0].second, one[0].second, 1e-4 * one[0].second);
		}
	}
}

TEST(ZarnRun, UnusableGridSettingsStopTheRunWithoutResults)
{
	const struct {
		const char *setting, *message;
	} cases[] = { { "dz = 0", "the grid step dz = 0 is not positive and finite" },
		      { "dz = -0.5", "the grid step dz = -0.5 is not positive and finite" },
		      { "diff.log.dens = -1", "the grid limit diff_log_dens = -1 is negative or not a number" } };
	for (auto &c : cases) {
		SCOPED_TRACE(c.setting);
		std::string dir = make_temp_dir("zarn-grid");
		std::string model = write_free_iid(dir, std::string("gaussian\n") + c.setting);
		program_result r = run_program(ZARN_BIN, {"-b", model}, dir);
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_NE(access((dir + "/res/.ok").c_str(), F_OK), 0);
	}
}

TEST(ZarnRun, LatentValuesOfTheWrongLengthStopTheRun)
{
	gauss_model gm;
	std::string dir = make_temp_dir("zarn-x");
	std::string model = gm.write(dir, false, "");
	std::string text = read_text(dir + "/" + model);
	std::string mode = "[mode]\ntype = mode\nfixed = 1\n";
	size_t at = text.find(mode);
	ASSERT_NE(at, std::string::npos);
	text.replace(at, mode.size(), mode + "theta = 9 0.3 0.7 -0.2\nx = x.bin\n");
	write_text(dir + "/" + model, text);
	int32_t count = 5;
	std::string bin((const char *) &count, sizeof(count));
	for (int i = 0; i < count; i++) {
		double v = 0.5 * i;
		bin.append((const char *) &v, sizeof(v));
	}
	write_text(dir + "/x.bin", bin);
	program_result r = run_program(ZARN_BIN, {"-b", model}, dir);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("N = " + std::to_string(gm.N()) + " but nx_file = 5. Stop."), std::string::npos) << r.err;
}

// A Gaussian observation with precision 1 and the given y.
struct gauss_obs {
	double y;
};

int gauss_logl(double *logll, double *x, int m, int idx, double *, void *arg)
{
	(void) idx;
	if (m == 0) {
		return 0;
	}
	double y = ((gauss_obs *) arg)->y;
	for (int i = 0; i < m; i++) {
		logll[i] = -0.5 * (x[i] - y) * (x[i] - y) - 0.5 * log(2.0 * M_PI);
	}
	return 0;
}

TEST(ZarnRun, InitialValueIsTheMaximumOfTheDampedObjective)
{
	// The maximum of -(x - y)^2 / 2 - 5 x^2 is y / 11.
	for (double y : {0.0, 1.0, -3.5, 20.0}) {
		gauss_obs o = { y };
		double x0 = zarn_compute_initial_value(0, gauss_logl, NULL, &o);
		EXPECT_NEAR(x0, y / 11.0, 1e-4) << y;
	}
}

TEST(ZarnRun, StrategyFollowsTheModelSize)
{
	const struct {
		int size, strategy;
	} cases[] = { {1, 1}, {499, 1}, {500, 2}, {1999, 2}, {2000, 3}, {49999, 3}, {50000, 4}, {1000000, 4} };
	for (auto c : cases) {
		EXPECT_EQ(zarn_strategy_of_size(c.size), c.strategy) << c.size;
	}
}

} // namespace
