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

// Poisson counts of 100 groups of 5 with an IID group effect, the default
// grid of one hyperparameter: the group log precision's marginal on four
// threads is the one-thread one, and both agree with a long MCMC run on the
// same data and priors (JAGS, 4 chains of 100,000 iterations after 5,000 of
// burn-in, effective sample size 57,800: mean 1.3630, sd 0.2065).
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
			EXPECT_NEAR(h[0].second, one[0].second, 0.01 * one[0].second);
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
