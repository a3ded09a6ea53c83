// The MCMC mode: whole-program chains on a small Gaussian model against the
// dense posterior of its latent field and the numerically integrated posterior
// of one hyperparameter, the files of the results folder, the FIFO exchange
// with a peer thread of the test, and the refusals; in process, the steps
// whose block update fails or whose ratio is hopeless, which must be rejected
// from the first iteration on.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dense.h"
#include "dravlon_fixtures.h"
#include "model-build.h"
#include "run-program.h"
#include "zarn-mcmc.h"

namespace {

typedef long double ld;

// y_i ~ N(eta_i + off_i, 1/tau_y), eta = u_i + b0 + noise of precision kappa,
// u IID of precision tau_u, b0 of prior precision p0 (none when p0 <= 0).
struct mcmc_model {
	int n = 4;
	ld log_kappa = 9.0, log_tau_y = 0.3, log_tau_u = -0.2, p0 = 0.5;
	bool free_u = false;		       // the IID precision is sampled
	ld prior_a = 1.0, prior_b = 0.5;	       // its log-gamma prior
	std::vector<double> y, off;

	explicit mcmc_model(int nobs = 4) : n(nobs)
	{
		for (int i = 0; i < n; i++) {
			y.push_back(sin(1.7 * i + 0.3) * 1.5 + 0.5);
			off.push_back(4.0 * cos(0.9 * i) - 1.0);
		}
	}
	bool has_b0() const { return p0 > 0.0L; }
	int N() const { return 2 * n + (has_b0() ? 1 : 0); }

	// Dense posterior mean and variance of every node, the predictor with its offsets.
	void posterior(std::vector<ld> &mean, std::vector<ld> &var) const
	{
		int NN = N(), b0 = 2 * n;
		dense::mat Q((size_t) NN * NN, 0.0L);
		std::vector<ld> b(NN, 0.0L);
		ld kappa = expl(log_kappa), tau_y = expl(log_tau_y);
		for (int i = 0; i < n; i++) {
			std::vector<int> r = {i};
			std::vector<ld> w = {1.0L};
			r.push_back(n + i);
			w.push_back(-1.0L);
			if (has_b0()) {
				r.push_back(b0);
				w.push_back(-1.0L);
			}
			for (size_t a = 0; a < r.size(); a++) {
				for (size_t c = 0; c < r.size(); c++) {
					dense::at(Q, NN, r[a], r[c]) += kappa * w[a] * w[c];
				}
			}
			dense::at(Q, NN, n + i, n + i) += expl(log_tau_u);
			dense::at(Q, NN, i, i) += tau_y;
			b[i] = tau_y * (y[i] - off[i]);
		}
		if (has_b0()) {
			dense::at(Q, NN, b0, b0) += p0;
		}
		dense::mat S = dense::inverse(Q, NN);
		mean = dense::solve(Q, NN, b);
		var.assign(NN, 0.0L);
		for (int i = 0; i < NN; i++) {
			var[i] = dense::at(S, NN, i, i);
		}
		for (int i = 0; i < n; i++) {
			mean[i] += off[i];
		}
	}

	// Posterior mean and variance of theta = log tau_u by the trapezoid rule:
	// without b0 the y_i - off_i are independent N(0, 1/tau_u + 1/kappa + 1/tau_y).
	void theta_posterior(ld &mean, ld &var) const
	{
		ld lo = -12.0L, hi = 12.0L, h = (hi - lo) / 48000.0L;
		std::vector<ld> lp;
		ld mx = -INFINITY;
		for (int k = 0; k <= 48000; k++) {
			ld t = lo + k * h, v = expl(-t) + expl(-log_kappa) + expl(-log_tau_y);
			ld s = prior_a * t - prior_b * expl(t);
			for (int i = 0; i < n; i++) {
				ld r = y[i] - off[i];
				s += -0.5L * logl(v) - 0.5L * r * r / v;
			}
			lp.push_back(s);
			mx = fmaxl(mx, s);
		}
		ld z = 0.0L, m1 = 0.0L, m2 = 0.0L;
		for (size_t k = 0; k < lp.size(); k++) {
			ld w = expl(lp[k] - mx) * ((k == 0 || k + 1 == lp.size()) ? 0.5L : 1.0L), t = lo + k * h;
			z += w;
			m1 += w * t;
			m2 += w * t * t;
		}
		mean = m1 / z;
		var = m2 / z - mean * mean;
	}

	std::string write(const std::string &dir, const std::string &mode_keys = "") const
	{
		auto put = [&](const std::string &name, const std::string &text) { write_text(dir + "/" + name, text); };
		auto num = [](ld v) {
			char b[64];
			snprintf(b, sizeof(b), "%.17g", (double) v);
			return std::string(b);
		};
		// Each data file: per observation i a row "i" followed by its values.
		const struct {
			const char *name;
			std::function<std::string(int)> values;
		} files[] = {
			{"d.txt", [&](int i) { return "1 " + num(y[i]); }},
			{"off.txt", [&](int i) { return num(off[i]); }},
			{"c.txt", [](int i) { return std::to_string(i); }},
			{"one.txt", [](int) { return std::string("1"); }},
		};
		for (const auto &f : files) {
			std::string text;
			for (int i = 0; i < n; i++) {
				text += std::to_string(i) + " " + f.values(i) + "\n";
			}
			put(f.name, text);
		}
		std::string s = "[problem]\ntype = problem\ndir = res\n";
		if (!free_u) {
			s += "[mode]\ntype = mode\nfixed = 1\n" + mode_keys;
		}
		std::string fx = (free_u ? "fixed = 1\n" : "");
		s += "[predictor]\ntype = predictor\nn = " + std::to_string(n) + "\n" + fx + "initial = " +
		     num(log_kappa) + "\noffset = off.txt\ncompute = 1\n";
		s += "[obs]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfilename = d.txt\n" + fx +
		     "initial = " + num(log_tau_y) + "\n";
		s += "[u]\ntype = ffield\nmodel = iid\nn = " + std::to_string(n) + "\ncovariates = c.txt\ninitial = " +
		     num(log_tau_u) + "\nprior = loggamma\nparameters = " + num(prior_a) + " " + num(prior_b) + "\n";
		if (has_b0()) {
			s += "[b0]\ntype = linear\ncovariates = one.txt\nprecision = " + num(p0) + "\n";
		}
		put("model.ini", s);
		return "model.ini";
	}
};

// The numbers of each line of a text file.
std::vector<std::vector<double>> rows(const std::string &path)
{
	std::vector<std::vector<double>> out;
	std::istringstream in(read_text(path));
	for (std::string line; std::getline(in, line);) {
		std::istringstream ls(line);
		std::vector<double> r;
		for (double v; ls >> v;) {
			r.push_back(v);
		}
		out.push_back(r);
	}
	return out;
}

std::vector<double> column(const std::vector<std::vector<double>> &r, size_t j)
{
	std::vector<double> c;
	for (const auto &row : r) {
		c.push_back(j < row.size() ? row[j] : NAN);
	}
	return c;
}

// Checks the mean and the variance of a chain against want_mean and want_var
// within k Monte Carlo standard errors, both from nb batch means. The chains
// are seeded at random; with nb = 40 a check exceeds 5 errors by chance about
// once in 10^5 (4 errors failed one run in 150 over 18 checks).
void expect_moments(const std::vector<double> &chain, ld want_mean, ld want_var, int nb, double k, const std::string &what)
{
	size_t len = chain.size() / nb;
	ASSERT_GT(len, 1u) << what;
	ld mean = 0.0L;
	for (size_t i = 0; i < len * nb; i++) {
		mean += chain[i];
	}
	mean /= (ld) (len * nb);
	std::vector<ld> bm(nb, 0.0L), bv(nb, 0.0L);
	for (int b = 0; b < nb; b++) {
		for (size_t i = 0; i < len; i++) {
			ld v = chain[b * len + i];
			bm[b] += v / len;
			bv[b] += (v - mean) * (v - mean) / len;
		}
	}
	auto se = [&](const std::vector<ld> &x, ld &avg) {
		avg = 0.0L;
		for (ld v : x) {
			avg += v / nb;
		}
		ld s2 = 0.0L;
		for (ld v : x) {
			s2 += (v - avg) * (v - avg) / (nb - 1);
		}
		return sqrtl(s2 / nb);
	};
	ld m_avg, v_avg;
	ld se_m = se(bm, m_avg), se_v = se(bv, v_avg);
	EXPECT_LE(fabsl(m_avg - want_mean), k * se_m) << what << ": mean " << (double) m_avg << " want "
						       << (double) want_mean << " se " << (double) se_m;
	EXPECT_LE(fabsl(v_avg - want_var), k * se_v) << what << ": variance " << (double) v_avg << " want "
						      << (double) want_var << " se " << (double) se_v;
}

// Runs zarn in dir under a time limit (status 124 when it is reached).
program_result run_zarn(const std::string &dir, std::vector<std::string> args)
{
	std::vector<std::string> all = {"120", ZARN_BIN};
	all.insert(all.end(), args.begin(), args.end());
	return run_program("/usr/bin/timeout", all, dir);
}

// The (iteration, rate, theta values) of every progress line.
struct progress_line {
	int iter;
	double rate;
	std::vector<double> theta;
};

std::vector<progress_line> progress(const std::string &out)
{
	static const std::regex re("iteration ([0-9]+) accept-rate: ([0-9.]+)  iteration/s: [^ ]+ \t\\|\\|\t ((?:[^ \n]+ )*)\n");
	std::vector<progress_line> lines;
	for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
		progress_line p;
		p.iter = std::stoi((*it)[1]);
		p.rate = std::stod((*it)[2]);
		std::istringstream ts((*it)[3].str());
		for (double v; ts >> v;) {
			p.theta.push_back(v);
		}
		lines.push_back(p);
	}
	return lines;
}

} // namespace

// ---------------------------------------------------------------------------
// Files and progress of short chains

TEST(ZarnMcmc, ThreeIterationsWriteProgressTracesAndTheLastState)
{
	mcmc_model m;
	std::string dir = make_temp_dir("zarn-mcmc-n3");
	program_result r = run_zarn(dir, {"-t", "1", "-m", "MCMC", "-N", "3", m.write(dir)});
	ASSERT_EQ(r.status, 0) << r.err;

	std::vector<progress_line> p = progress(r.out);
	ASSERT_EQ(p.size(), 3u) << r.out;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(p[i].iter, i + 1);
		EXPECT_TRUE(p[i].theta.empty());
	}
	std::string res = dir + "/res/";
	for (const char *block : {"predictor", "u", "b0"}) {
		EXPECT_EQ(rows(res + block + "/trace.dat").size(), 1u) << block;	// iteration 2 only
	}
	EXPECT_EQ(read_text(res + "last-mcmc-configuration/theta.dat"), "");
	EXPECT_EQ(read_text(res + "last-mcmc-configuration/idx-table.dat"), "0 4 predictor\n4 4 u\n8 1 b0\n");
	EXPECT_EQ(read_text(res + ".ok"), "1");

	// With a large predictor precision eta_i = u_i + b0 up to 1/sqrt(kappa):
	// the offsets appear in the predictor's values and in "totaloffset.dat" alone.
	auto off = rows(res + "totaloffset/totaloffset.dat");
	ASSERT_EQ(off.size(), (size_t) m.n);
	auto x = column(rows(res + "last-mcmc-configuration/x.dat"), 0);
	ASSERT_EQ(x.size(), (size_t) m.N());
	auto pred = rows(res + "predictor/trace.dat")[0], u = rows(res + "u/trace.dat")[0];
	double b0 = rows(res + "b0/trace.dat")[0][0];
	for (int i = 0; i < m.n; i++) {
		EXPECT_EQ(off[i][0], i);
		EXPECT_NEAR(off[i][1], m.off[i], 1e-11);
		EXPECT_NEAR(x[i], x[m.n + i] + x[2 * m.n] + m.off[i], 0.1) << i;
		EXPECT_NEAR(pred[i], u[i] + b0 + m.off[i], 0.1) << i;
	}
}

TEST(ZarnMcmc, NoIterationLeavesTheStartingStateTheLatentMode)
{
	mcmc_model m;
	std::string dir = make_temp_dir("zarn-mcmc-n-1");
	program_result r = run_zarn(dir, {"-t", "1", "-m", "MCMC", "-N", "-1", m.write(dir)});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(progress(r.out).empty());
	EXPECT_EQ(read_text(dir + "/res/u/trace.dat"), "");
	std::vector<ld> mean, var;
	m.posterior(mean, var);
	auto x = column(rows(dir + "/res/last-mcmc-configuration/x.dat"), 0);
	ASSERT_EQ(x.size(), mean.size());
	for (size_t i = 0; i < x.size(); i++) {
		EXPECT_NEAR(x[i], (double) mean[i], 1e-6 * fmax(1.0, fabs((double) mean[i]))) << i;
	}
	EXPECT_EQ(read_text(dir + "/res/.ok"), "1");
}

// ---------------------------------------------------------------------------
// The chain's distribution

TEST(ZarnMcmc, FixedModeChainMatchesTheDenseLatentPosterior)
{
	mcmc_model m;
	std::string dir = make_temp_dir("zarn-mcmc-fixed");
	program_result r = run_zarn(dir, {"-t", "1", "-m", "MCMC", "-N", "20000", "-T", "1", m.write(dir)});
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<ld> mean, var;
	m.posterior(mean, var);
	std::string res = dir + "/res/";
	auto pred = rows(res + "predictor/trace.dat"), u = rows(res + "u/trace.dat"), b0 = rows(res + "b0/trace.dat");
	ASSERT_EQ(pred.size(), 20000u);
	for (int i = 0; i < m.n; i++) {
		expect_moments(column(pred, i), mean[i], var[i], 40, 5.0, "predictor " + std::to_string(i));
		expect_moments(column(u, i), mean[m.n + i], var[m.n + i], 40, 5.0, "u " + std::to_string(i));
	}
	expect_moments(column(b0, 0), mean[2 * m.n], var[2 * m.n], 40, 5.0, "b0");
}

// Needs the engine's mode search for the starting run; skipped until it is there.
TEST(ZarnMcmc, OneHyperparameterChainMatchesItsIntegratedPosterior)
{
	mcmc_model m(30);
	m.free_u = true;
	m.p0 = 0.0;
	std::string dir = make_temp_dir("zarn-mcmc-theta");
	program_result r = run_zarn(dir, {"-t", "1", "-m", "MCMC", "-N", "20000", "-T", "1", m.write(dir)});
	ASSERT_EQ(r.status, 0) << r.err;
	ld mean, var;
	m.theta_posterior(mean, var);
	std::string sub = dir + "/res/hyperparameter-1-000000-";
	std::vector<std::string> found;
	for (const auto &e : std::filesystem::directory_iterator(dir + "/res")) {
		std::string name = e.path().filename().string();
		if (name.rfind("hyperparameter-1-000000-", 0) == 0) {
			found.push_back(e.path().string());
		}
	}
	ASSERT_EQ(found.size(), 1u);
	auto theta = column(rows(found[0] + "/trace.dat"), 0);
	ASSERT_EQ(theta.size(), 20000u);
	expect_moments(theta, mean, var, 40, 5.0, "theta");
}

// ---------------------------------------------------------------------------
// The FIFO exchange with a peer thread

namespace {

enum peer_kind {
	PEER_ECHO,		// answers every block with the block
	PEER_ECHO_IN_PIECES,	// the same, five bytes per write
	PEER_REPLACE_LAST,	// echoes, but answers the last block with new latent values
	PEER_SET_THETA,		// answers with theta[0] = 0.1 * iteration
	PEER_NAN,		// answers the first block with a NaN
	PEER_CLOSE_AFTER_READ,	// reads the first block and closes both ends
	PEER_SHORT_ANSWER,	// answers the first block with half of it and closes
};

struct fifo_peer {
	std::string dir;
	int n = 0;		// doubles per block
	int ntheta = 0;
	int niter = 0;
	int kind = PEER_ECHO;
	std::atomic<bool> program_ended{false};	// stops the wait for the FIFO
	bool with_data = false;		// also the data FIFOs (-Y)
	int n_data = 0;			// doubles per data block
	std::vector<std::vector<double>> got, sent, got_data;
	std::thread th;
};

double now_seconds()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool transfer(int fd, void *buf, size_t len, bool writing, size_t piece = 0)
{
	char *p = (char *) buf;
	while (len > 0) {
		size_t want = (piece ? std::min(piece, len) : len);
		ssize_t k = (writing ? write(fd, p, want) : read(fd, p, want));
		if (k < 0 && errno == EINTR) {
			continue;
		}
		if (k <= 0) {
			return false;
		}
		p += k;
		len -= (size_t) k;
		if (piece) {
			usleep(200);
		}
	}
	return true;
}

// Opens get for writing (waiting, within a time limit, for the program to
// open it for reading) and then put for reading. False when the program
// never opened get.
bool open_pair(fifo_peer *p, const std::string &get, const std::string &put, int *wfd, int *rfd)
{
	double deadline = now_seconds() + 60.0;
	*wfd = *rfd = -1;
	while (*wfd < 0 && now_seconds() < deadline && !p->program_ended) {
		struct stat st;
		if (stat(get.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
			*wfd = open(get.c_str(), O_WRONLY | O_NONBLOCK);
		}
		if (*wfd < 0) {
			usleep(2000);
		}
	}
	if (*wfd < 0) {
		return false;
	}
	fcntl(*wfd, F_SETFL, fcntl(*wfd, F_GETFL) & ~O_NONBLOCK);
	*rfd = open(put.c_str(), O_RDONLY);	// the program opens it right after get
	return *rfd >= 0;
}

// The peer's side of the exchange, main block and (with_data) data block
// per iteration.
void peer_main(fifo_peer *p)
{
	int wfd, rfd, wfd_data = -1, rfd_data = -1;
	bool ok = open_pair(p, p->dir + "/zarn-mcmc-fifo-get", p->dir + "/zarn-mcmc-fifo-put", &wfd, &rfd);
	if (ok && p->with_data) {
		ok = open_pair(p, p->dir + "/zarn-mcmc-fifo-get-data", p->dir + "/zarn-mcmc-fifo-put-data", &wfd_data,
			       &rfd_data);
	}
	size_t bytes = (size_t) p->n * sizeof(double);
	for (int it = 1; ok; it++) {
		std::vector<double> b(p->n);
		if (!transfer(rfd, b.data(), bytes, false)) {
			break;
		}
		p->got.push_back(b);
		if (p->kind == PEER_CLOSE_AFTER_READ) {
			break;
		}
		if (p->kind == PEER_SHORT_ANSWER) {
			transfer(wfd, b.data(), bytes / 2, true);
			break;
		}
		if (p->kind == PEER_NAN) {
			b[p->n - 1] = NAN;
		}
		if (p->kind == PEER_SET_THETA) {
			b[0] = 0.1 * it;
		}
		if (p->kind == PEER_REPLACE_LAST && it == p->niter) {
			for (int i = p->ntheta; i < p->n; i++) {
				b[i] = 0.5 + 0.25 * i;
			}
		}
		p->sent.push_back(b);
		if (!transfer(wfd, b.data(), bytes, true, p->kind == PEER_ECHO_IN_PIECES ? 5 : 0)) {
			break;
		}
		if (p->with_data) {
			std::vector<double> d(p->n_data);
			size_t dbytes = d.size() * sizeof(double);
			if (!transfer(rfd_data, d.data(), dbytes, false)) {
				break;
			}
			p->got_data.push_back(d);
			if (!transfer(wfd_data, d.data(), dbytes, true)) {
				break;
			}
		}
	}
	for (int fd : {wfd, rfd, wfd_data, rfd_data}) {
		if (fd >= 0) {
			close(fd);
		}
	}
}

class McmcFifo : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A write to a program that has gone must fail, not end the test.
		signal(SIGPIPE, SIG_IGN);
	}

	// Runs the chain with -F against a peer of the kind; the peer's record is kept in peer.
	program_result run_with_peer(const mcmc_model &m, int kind, int niter, const std::string &dir, fifo_peer &peer,
				     std::vector<std::string> extra = {})
	{
		peer.dir = dir;
		peer.kind = kind;
		peer.niter = niter;
		peer.ntheta = (m.free_u ? 1 : 0);
		peer.n = m.N() + peer.ntheta;
		peer.n_data = 2 * m.n;
		peer.with_data = (std::find(extra.begin(), extra.end(), "-Y") != extra.end());
		peer.th = std::thread(peer_main, &peer);
		std::vector<std::string> args = {"-t", "1", "-m", "MCMC", "-N", std::to_string(niter), "-F"};
		args.insert(args.end(), extra.begin(), extra.end());
		args.push_back(m.write(dir));
		program_result r = run_zarn(dir, args);
		peer.program_ended = true;
		peer.th.join();
		return r;
	}
};

} // namespace

TEST_F(McmcFifo, EchoLeavesTheChainUnchanged)
{
	for (int kind : {PEER_ECHO, PEER_ECHO_IN_PIECES}) {
		SCOPED_TRACE(kind);
		mcmc_model m;
		std::string dir = make_temp_dir("zarn-mcmc-echo");
		fifo_peer peer;
		program_result r = run_with_peer(m, kind, 6, dir, peer, {"-T", "1"});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_NE(r.err.find("\n\nNumber of doubles to pass through zarn-mcmc-fifo-get and zarn-mcmc-fifo-put: " +
				     std::to_string(m.N()) + "\n\n"), std::string::npos) << r.err;
		ASSERT_EQ(peer.got.size(), 6u);
		// Each block is the state just traced; the last one is the final state.
		auto pred = rows(dir + "/res/predictor/trace.dat"), u = rows(dir + "/res/u/trace.dat");
		ASSERT_EQ(pred.size(), 6u);
		for (int it = 0; it < 6; it++) {
			for (int i = 0; i < m.n; i++) {
				EXPECT_NEAR(peer.got[it][i], pred[it][i], 1e-5) << it << " " << i;
				EXPECT_NEAR(peer.got[it][m.n + i], u[it][i], 1e-3 * fmax(1.0, fabs(u[it][i]))) << it;
			}
		}
		auto x = column(rows(dir + "/res/last-mcmc-configuration/x.dat"), 0);
		ASSERT_EQ(x.size(), (size_t) m.N());
		for (int i = 0; i < m.N(); i++) {
			EXPECT_NEAR(x[i], peer.got[5][i], 1e-10 * fmax(1.0, fabs(x[i]))) << i;
		}
	}
}

TEST_F(McmcFifo, DataBlocksCarryObservationsAndOffsets)
{
	mcmc_model m;
	std::string dir = make_temp_dir("zarn-mcmc-data");
	fifo_peer peer;
	program_result r = run_with_peer(m, PEER_ECHO, 3, dir, peer, {"-Y"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("Number of doubles to pass through zarn-mcmc-fifo-get-data and zarn-mcmc-fifo-put-data: " +
			     std::to_string(2 * m.n) + "\n"), std::string::npos) << r.err;
	ASSERT_EQ(peer.got_data.size(), 3u);
	for (const auto &d : peer.got_data) {
		for (int i = 0; i < m.n; i++) {
			EXPECT_EQ(d[i], m.y[i]);
			EXPECT_EQ(d[m.n + i], m.off[i]);
		}
	}

	// -Y alone makes no FIFO.
	dir = make_temp_dir("zarn-mcmc-y");
	r = run_zarn(dir, {"-t", "1", "-m", "MCMC", "-N", "2", "-Y", m.write(dir)});
	ASSERT_EQ(r.status, 0) << r.err;
	for (const auto &e : std::filesystem::directory_iterator(dir)) {
		EXPECT_EQ(e.path().filename().string().find("zarn-mcmc-fifo"), std::string::npos) << e.path();
	}
}

TEST_F(McmcFifo, AnswerReplacesTheState)
{
	mcmc_model m;
	std::string dir = make_temp_dir("zarn-mcmc-replace");
	fifo_peer peer;
	program_result r = run_with_peer(m, PEER_REPLACE_LAST, 3, dir, peer);
	ASSERT_EQ(r.status, 0) << r.err;
	ASSERT_EQ(peer.sent.size(), 3u);
	auto x = column(rows(dir + "/res/last-mcmc-configuration/x.dat"), 0);
	ASSERT_EQ(x.size(), (size_t) m.N());
	for (int i = 0; i < m.N(); i++) {
		EXPECT_NEAR(x[i], 0.5 + 0.25 * i, 1e-10) << i;
	}
}

// Needs the engine's mode search for the starting run; skipped until it is there.
TEST_F(McmcFifo, AnsweredHyperparametersShowInTheNextProgressLine)
{
	mcmc_model m(8);
	m.free_u = true;
	m.p0 = 0.0;
	std::string dir = make_temp_dir("zarn-mcmc-theta-fifo");
	fifo_peer peer;
	// Scale 0: the proposal is the current value, accepted or not.
	program_result r = run_with_peer(m, PEER_SET_THETA, 5, dir, peer, {"-S", "0"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<progress_line> p = progress(r.out);
	ASSERT_EQ(p.size(), 5u);
	for (int it = 2; it <= 5; it++) {
		ASSERT_EQ(p[it - 1].theta.size(), 1u);
		EXPECT_NEAR(p[it - 1].theta[0], 0.1 * (it - 1), 1e-3) << it;
		EXPECT_NEAR(peer.got[it - 1][0], 0.1 * (it - 1), 1e-12) << it;
	}
}

TEST_F(McmcFifo, BrokenExchangesEndTheRunWithAMessage)
{
	const struct {
		int kind;
		const char *err;
	} cases[] = {
		{PEER_CLOSE_AFTER_READ, "was closed by the peer with 72 of 72 bytes not transferred"},
		{PEER_SHORT_ANSWER, "was closed by the peer with 36 of 72 bytes not transferred"},
		{PEER_NAN, "value 8 read from FIFO [zarn-mcmc-fifo-get] is not finite"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.err);
		mcmc_model m;
		std::string dir = make_temp_dir("zarn-mcmc-broken");
		fifo_peer peer;
		program_result r = run_with_peer(m, c.kind, 5, dir, peer);
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
		EXPECT_EQ(read_text(dir + "/res/.ok"), "");
	}
}

// ---------------------------------------------------------------------------
// Refusals

TEST(ZarnMcmc, BadInputEndsTheRunWithAMessage)
{
	mcmc_model m;
	std::string dir = make_temp_dir("zarn-mcmc-t0");
	program_result r = run_zarn(dir, {"-m", "MCMC", "-T", "0", "-N", "3", m.write(dir)});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("the thinning (option -T) must not be 0"), std::string::npos) << r.err;

	// MODE THETA with latent values of the wrong length.
	dir = make_temp_dir("zarn-mcmc-x");
	dravlon::bytes bin;
	dravlon::put_int(bin, 5);
	for (int i = 0; i < 5; i++) {
		dravlon::put_double(bin, 0.5 * i);
	}
	dravlon::write_file(dir + "/x.bin", bin);
	r = run_zarn(dir, {"-m", "MCMC", "-N", "3", m.write(dir, "theta = 9 0.3 -0.2\nx = x.bin\n")});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("N = " + std::to_string(m.N()) + " but nx_file = 5. Stop."), std::string::npos) << r.err;
}

namespace {

// In-process runs of zarn_MCMC on two builds of a model file.
class McmcInProcess : public ModelBuild {
protected:
	zarn_tp *mb_old = nullptr, *mb_new = nullptr;

	void SetUp() override
	{
		ModelBuild::SetUp();
		G.mode = ZARN_MODE_MCMC;
		G.mcmc_niter = 4;
		G.mcmc_thinning = 2;
		G.mcmc_scale = 0.5;
		G.mcmc_fifo = G.mcmc_fifo_pass_data = 0;
		fresh_builds();
	}
	// Two builds of the model in a new working directory (the results folder must be new).
	void fresh_builds()
	{
		// Not make_temp_dir: a death test's child would remove it at its exit.
		char templ[] = "/tmp/zarn-test-mcmc-XXXXXX";
		ASSERT_NE(mkdtemp(templ), nullptr);
		std::string d = templ;
		dirs.push_back(d);
		ASSERT_EQ(chdir(d.c_str()), 0);
		mcmc_model m;
		m.write(d);
		mb_old = zarn_build("model.ini", 0, 1);
		mb_new = zarn_build("model.ini", 0, 0);
	}
	void TearDown() override
	{
		G.mcmc_niter = 0;
		G.mcmc_thinning = 2;
		ModelBuild::TearDown();
		for (const std::string &d : dirs) {
			std::error_code ec;
			std::filesystem::remove_all(d, ec);
		}
	}
	std::vector<std::string> dirs;
};

Pronvek_logl_tp *plain_logl = nullptr;

// The new side's log-likelihood far below the old one: every ratio is hopeless.
int hopeless_logl(double *logll, double *x, int m, int idx, double *x_vec, void *arg)
{
	int rc = plain_logl(logll, x, m, idx, x_vec, arg);
	for (int i = 0; i < m; i++) {
		logll[i] -= 1000.0;
	}
	return rc;
}

Pronvek_Qfunc_tp *plain_Q = nullptr;

// A precision that is not positive definite: every proposal fails.
double broken_Q(int i, int j, void *arg)
{
	return (i == j ? -1e12 : plain_Q(i, j, arg));
}

} // namespace

TEST_F(McmcInProcess, RejectedStepsKeepTheStateFromTheFirstIteration)
{
	for (int broken_update : {0, 1}) {
		SCOPED_TRACE(broken_update ? "failing block update" : "hopeless ratio");
		if (broken_update) {
			plain_Q = mb_new->f_Qfunc[0];
			mb_new->f_Qfunc[0] = broken_Q;
		} else {
			plain_logl = mb_new->loglikelihood[0];
			for (int i = 0; i < mb_new->predictor_ndata; i++) {
				mb_new->loglikelihood[i] = hopeless_logl;
			}
		}
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		EXPECT_EQ(zarn_MCMC(mb_old, mb_new), 0);
		std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
		std::vector<progress_line> p = progress(out);
		ASSERT_EQ(p.size(), 4u) << out;
		for (const progress_line &l : p) {
			EXPECT_EQ(l.rate, 0.0) << out;
		}
		EXPECT_EQ(err.find("failed with error") != std::string::npos, broken_update == 1) << err;

		// The traces of iterations 2 and 4 hold the starting state, which the final state keeps.
		auto x = column(rows(std::string(mb_old->dir) + "/last-mcmc-configuration/x.dat"), 0);
		auto u = rows(std::string(mb_old->dir) + "/u/trace.dat");
		ASSERT_EQ(u.size(), 2u);
		for (int i = 0; i < 4; i++) {
			EXPECT_NEAR(u[0][i], x[4 + i], 1e-3 * fmax(1.0, fabs(x[4 + i])));
			EXPECT_EQ(u[1][i], u[0][i]);
		}
		fresh_builds();
	}
}

TEST_F(McmcInProcess, RefusalsOfTheSetUp)
{
	// Earlier cases of this process leave OpenMP threads, which a forked child cannot use.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// A component whose mean depends on its hyperparameters.
	Pronvek_bfunc2_tp def;
	memset(&def, 0, sizeof(def));
	std::vector<Pronvek_bfunc2_tp *> defs(mb_old->nf, nullptr);
	defs[0] = &def;
	mb_old->f_bfunc2 = defs.data();
	EXPECT_EXIT(zarn_MCMC(mb_old, mb_new), testing::ExitedWithCode(1),
		    "\n\n\t\\*\\*\\* The MCMC-module is not yet implemented with mfunc-models. Please contact developers\n\n");
	mb_old->f_bfunc2 = nullptr;

	// A trace file and a final file that cannot be made: a plain file where the folder should be.
	for (const char *block : {"u", "last-mcmc-configuration"}) {
		SCOPED_TRACE(block);
		G.mcmc_niter = -1;
		write_text(std::string(mb_old->dir) + "/" + block, "in the way");
		EXPECT_EXIT(zarn_MCMC(mb_old, mb_new), testing::ExitedWithCode(1),
			    std::string(block) + ".*Not a directory");
		unlink((std::string(mb_old->dir) + "/" + block).c_str());
	}
}

TEST(ZarnMcmc, DecisionFollowsTheRatioAndRejectsFailures)
{
	static double u;
	auto draw = []() { return u; };
	const struct {
		int rc;
		double laccept, u, a;
		int decision;
	} cases[] = {
		{0, 0.5, 0.999, 1.0, 1},	   // a positive ratio always accepts
		{0, log(0.25), 0.2, 0.25, 1},
		{0, log(0.25), 0.3, 0.25, 2},
		{0, -INFINITY, 1e-300, 0.0, 2},
		{0, NAN, 1e-300, 0.0, 2},
		{2, 10.0, 1e-300, 0.0, 2},	   // a failed block update
	};
	for (const auto &c : cases) {
		u = c.u;
		double a = -1.0;
		EXPECT_EQ(zarn_mcmc_decide(c.rc, c.laccept, draw, &a), c.decision) << c.laccept << " " << c.rc;
		EXPECT_NEAR(a, c.a, 1e-15);
	}
}
