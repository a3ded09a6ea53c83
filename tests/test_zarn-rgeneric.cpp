// RGENERIC components against the test peer (tests/rgeneric-peer, a child
// process): the precision, graph and registry of the component against the
// built-in IID and RW1 models, the bytes of every request, the per-thread
// cache of precisions, the joint prior's case against the built-in IID case,
// the refusals of wrong input and broken replies, and whole runs of the
// program against a run with the built-in IID model. Every wait for another
// process has a deadline.
#include <fcntl.h>
#include <math.h>
#include <omp.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component-dense.h"
#include "model-build.h"
#include "openmp.h"
#include "zarn-extra.h"
#include "zarn-maps.h"
#include "zarn-rgeneric.h"

namespace {

const double C = 0.9189385332046728;	       // log sqrt(2 pi)
const int PEER_TIMEOUT = 30;		       // seconds the peer lives at most
const int RUN_TIMEOUT = 60;		       // seconds a run of the program may take

// ---------------------------------------------------------------------------
// Child processes

// The exit status of pid (128 + signal when killed by one), waiting at most
// seconds; -1 after a timeout, when it is killed.
int wait_for(pid_t pid, double seconds)
{
	auto t0 = std::chrono::steady_clock::now();
	for (;;) {
		int st = 0;
		pid_t w = waitpid(pid, &st, WNOHANG);
		if (w == pid) {
			return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
		}
		if (w < 0) {
			return -2;
		}
		if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > seconds) {
			kill(pid, SIGKILL);
			waitpid(pid, &st, 0);
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

bool exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------
// The peer's log

struct request {
	int32_t id;
	std::string cmd;
	std::vector<double> theta;
};

// The requests of a log whose commands carry ntheta values when they take the
// hyperparameters; a log that does not parse fails the test.
std::vector<request> requests(const std::string &log, int ntheta)
{
	std::vector<request> out;
	size_t p = 0;
	while (p < log.size()) {
		request r;
		if (p + 4 > log.size()) {
			ADD_FAILURE() << "log ends inside an id";
			break;
		}
		memcpy(&r.id, log.data() + p, 4);
		p += 4;
		size_t nul = log.find('\0', p);
		if (nul == std::string::npos) {
			ADD_FAILURE() << "log ends inside a command";
			break;
		}
		r.cmd = log.substr(p, nul - p);
		p = nul + 1;
		if (r.cmd == "Q" || r.cmd == "log.norm.const" || r.cmd == "log.prior") {
			r.theta.resize(ntheta);
			if (p + 8 * (size_t) ntheta > log.size()) {
				ADD_FAILURE() << "log ends inside the values of " << r.cmd;
				break;
			}
			if (ntheta > 0) {
				memcpy(r.theta.data(), log.data() + p, 8 * (size_t) ntheta);
			}
			p += 8 * (size_t) ntheta;
		}
		out.push_back(r);
	}
	return out;
}

// The bytes of a request header.
std::string header(int32_t id, const std::string &cmd)
{
	return std::string((const char *) &id, 4) + cmd + std::string(1, '\0');
}

int count_cmd(const std::vector<request> &reqs, const std::string &cmd)
{
	int n = 0;
	for (const request &r : reqs) {
		n += (r.cmd == cmd);
	}
	return n;
}

// ---------------------------------------------------------------------------
// Fixture: a model build in a fresh directory with peers as child processes.

const int ID = 11;

class Rgeneric : public ModelBuild {
protected:
	std::vector<pid_t> peers;
	int npeer = 0;
	std::string r2c, c2r, peer_log;

	void SetUp() override
	{
		ModelBuild::SetUp();
		// The cache has M x M entries, M the maximum thread count; four
		// threads must fit.
		if (omp_get_max_threads() < 4) {
			omp_set_num_threads(4);
		}
	}
	void TearDown() override
	{
		for (pid_t p : peers) {
			wait_for(p, 0.5);
		}
		ModelBuild::TearDown();
	}

	// Starts a peer on fresh FIFO paths with the options (besides the paths).
	void start_peer(std::vector<std::string> args)
	{
		npeer++;
		r2c = dir + "/R2c-" + std::to_string(npeer);
		c2r = dir + "/c2R-" + std::to_string(npeer);
		peer_log = dir + "/peer-" + std::to_string(npeer) + ".log";
		std::vector<std::string> a = {"--r2c", r2c, "--c2r", c2r, "--log", peer_log, "--id", std::to_string(ID),
					      "--timeout", std::to_string(PEER_TIMEOUT)};
		a.insert(a.end(), args.begin(), args.end());
		peers.push_back(start_program(ZARN_RGENERIC_PEER, a, dir, dir + "/peer.out", dir + "/peer.err", PEER_TIMEOUT));
	}

	// The keys of an RGENERIC section on the current FIFO paths.
	std::string rgeneric_keys(const std::string &keys) const
	{
		return "model = rgeneric\nrgeneric.id = " + std::to_string(ID) + "\nrgeneric.fifo.R2c = " + r2c +
		       "\nrgeneric.fifo.c2R = " + c2r + "\n" + keys;
	}

	// Quits the processes of mb and expects the last peer to end with status 0.
	void finish(zarn_tp *mb)
	{
		zarn_rgeneric_quit(mb);
		EXPECT_EQ(wait_for(peers.back(), 20), 0) << read_text(dir + "/peer.err");
		peers.pop_back();
	}

	// Runs the program with options on text as model.ini; a run that takes
	// longer than its deadline is killed.
	program_result run_zarn(const std::string &text, std::vector<std::string> options = {})
	{
		write_text(dir + "/model.ini", text);
		options.push_back("model.ini");
		std::string out = dir + "/zarn.out", err = dir + "/zarn.err";
		unlink(out.c_str());
		unlink(err.c_str());
		pid_t pid = start_program(ZARN_BIN, options, dir, out, err, RUN_TIMEOUT);
		program_result r = {wait_for(pid, RUN_TIMEOUT + 10), read_text(out), read_text(err)};
		return r;
	}
};

// The dense precision tau R of the model on n nodes: R = I for IID, the path
// Laplacian for RW1.
cdense::matrix model_Q(const std::string &model, int n, double tau)
{
	cdense::matrix Q((size_t) n * n, 0.0);
	for (int i = 0; i < n; i++) {
		if (model == "iid") {
			Q[(size_t) i * n + i] = tau;
			continue;
		}
		if (i + 1 < n) {
			Q[(size_t) i * n + i] += tau;
			Q[(size_t) (i + 1) * n + i + 1] += tau;
			Q[(size_t) i * n + i + 1] = Q[(size_t) (i + 1) * n + i] = -tau;
		}
	}
	return Q;
}

// ---------------------------------------------------------------------------
// The component

TEST_F(Rgeneric, PrecisionGraphAndRegistryMatchTheBuiltInModels)
{
	struct rcase {
		const char *model;
		int base;
		double h0;
		int k;
		const char *fault;		       // "none" or "dribble": every reply one byte at a time
	};
	std::vector<rcase> cases;
	const int ks[3] = {1, 2, 0};
	int c = 0;
	for (const char *model : {"iid", "rw1"}) {
		for (int base : {0, 1}) {
			for (double h0 : {-1.0, 0.0, 2.3}) {
				cases.push_back({model, base, h0, ks[c % 3], (c % 4 == 3 ? "dribble" : "none")});
				c++;
			}
		}
	}
	for (const rcase &rc : cases) {
		SCOPED_TRACE(std::string(rc.model) + " base " + std::to_string(rc.base) + " h0 " + std::to_string(rc.h0) +
			     " k " + std::to_string(rc.k) + " " + rc.fault);
		start_peer({"--model", rc.model, "--n", "7", "--k", std::to_string(rc.k), "--h0", cdense::exact(rc.h0), "--h1",
			    "0.5", "--base", std::to_string(rc.base), "--fault", rc.fault});
		zarn_tp *mb = build(MODEL_BASE + ffield_section("r", rgeneric_keys("n = 7\n")) +
				    ffield_section("b", std::string("model = ") + rc.model + "\nn = 7\ninitial = " +
							    cdense::exact(rc.h0) + "\n"),
				    0, 0);
		ASSERT_EQ(mb->nf, 2);
		EXPECT_EQ(mb->f_id[0], F_RGENERIC);
		EXPECT_STREQ(mb->f_modelname[0], "RGeneric");
		EXPECT_EQ(mb->f_N[0], 7);
		EXPECT_EQ(mb->f_n[0], 7);
		EXPECT_EQ(mb->f_rankdef[0], 0.0);
		EXPECT_EQ(mb->f_ntheta[0], rc.k);

		// The registry: the process's hyperparameters, then the built-in precision.
		ASSERT_EQ(mb->ntheta, rc.k + 1);
		for (int t = 0; t < rc.k; t++) {
			std::string tag = "Theta" + std::to_string(t + 1) + " for r";
			EXPECT_EQ(mb->theta_tag[t], tag);
			EXPECT_EQ(mb->theta_tag_userscale[t], tag);
			EXPECT_EQ(mb->theta_dir[t], "r-parameter" + std::to_string(t + 1));
			EXPECT_STREQ(mb->theta_from[t], "function(x) x");
			EXPECT_STREQ(mb->theta_to[t], "function(x) x");
			EXPECT_EQ(mb->theta_map[t], map_identity);
			EXPECT_EQ(mb->theta[t], mb->f_theta[0][t]);
			EXPECT_EQ(mb->f_fixed[0][t], 0);
			EXPECT_EQ(mb->f_initial[0][t], (t == 0 ? rc.h0 : 0.5));
		}

		Pronvek_graph_tp *g = mb->f_graph[0], *h = mb->f_graph[1];
		ASSERT_EQ(g->n, h->n);
		for (int i = 0; i < g->n; i++) {
			ASSERT_EQ(g->nnbs[i], h->nnbs[i]) << i;
			for (int m = 0; m < g->nnbs[i]; m++) {
				EXPECT_EQ(g->nbs[i][m], h->nbs[i][m]);
			}
		}
		cdense::matrix Qr = cdense::dense_Q(mb, 0), Qb = cdense::dense_Q(mb, 1);
		cdense::matrix Qt = model_Q(rc.model, 7, exp(rc.h0));
		for (size_t e = 0; e < Qr.size(); e++) {
			EXPECT_NEAR(Qr[e], Qb[e], 1e-13 * fabs(Qb[e])) << e;
			EXPECT_NEAR(Qr[e], Qt[e], 1e-13 * fabs(Qt[e])) << e;
		}
		finish(mb);
	}
}

TEST_F(Rgeneric, GraphAndPrecisionRepliesOfTwoNodes)
{
	// RW1 on two nodes: the graph reply (0,0), (0,1), (1,1), or 1-based; the
	// "Q" reply also lists (1,0) with a wrong value, which is not kept.
	for (int base : {0, 1}) {
		for (const char *fault : {"none", "q-both"}) {
			SCOPED_TRACE(std::to_string(base) + " " + fault);
			start_peer({"--model", "rw1", "--n", "2", "--h0", "0.75", "--base", std::to_string(base), "--fault", fault});
			zarn_tp *mb = build(MODEL_BASE + ffield_section("r", rgeneric_keys("n = 2\n")), 0, 0);
			Pronvek_graph_tp *g = mb->f_graph[0];
			ASSERT_EQ(g->n, 2);
			ASSERT_EQ(g->nnbs[0], 1);
			EXPECT_EQ(g->nbs[0][0], 1);
			EXPECT_EQ(g->nbs[1][0], 0);
			double tau = exp(0.75);
			EXPECT_DOUBLE_EQ(mb->f_Qfunc[0](0, 1, mb->f_Qfunc_arg[0]), -tau);
			EXPECT_DOUBLE_EQ(mb->f_Qfunc[0](1, 0, mb->f_Qfunc_arg[0]), -tau);
			EXPECT_DOUBLE_EQ(mb->f_Qfunc[0](1, 1, mb->f_Qfunc_arg[0]), tau);
			finish(mb);
		}
	}
}

TEST_F(Rgeneric, RequestsByteForByteAndTheEnd)
{
	for (int k : {0, 2}) {
		SCOPED_TRACE(k);
		start_peer({"--model", "iid", "--n", "3", "--k", std::to_string(k), "--h0", "0.5", "--h1", "-0.25"});
		zarn_tp *mb = build(MODEL_BASE + ffield_section("r", rgeneric_keys("n = 3\n")), 0, 0);
		std::string expect = header(ID, "initial") + header(ID, "graph");
		EXPECT_EQ(read_text(peer_log), expect);

		// One precision element: a "Q" request with the k values.
		double q = mb->f_Qfunc[0](0, 0, mb->f_Qfunc_arg[0]);
		EXPECT_DOUBLE_EQ(q, exp(0.5));
		std::vector<double> h = {0.5, -0.25};
		h.resize(k);
		std::string values((const char *) h.data(), 8 * k);
		expect += header(ID, "Q") + values;
		EXPECT_EQ(read_text(peer_log), expect);

		// The joint prior: lnc then lprior, each with the same values.
		std::vector<double> theta = h;
		int count = 0;
		double v = zarn_extra_latent(mb, 0, theta.data(), k, &count, 1);
		EXPECT_EQ(count, k);
		double lnc = 3 * (0.25 - C);
		double lprior = (k == 0 ? 0.0 : log(5e-05) + 0.5 - 5e-05 * exp(0.5) - 0.5 * 0.0625 - C);
		EXPECT_NEAR(v, lnc + lprior, 1e-12);
		std::string lnc_msg = header(ID, "log.norm.const"), lp_msg = header(ID, "log.prior");
		EXPECT_EQ(lnc_msg.size(), 4u + 15u);
		EXPECT_EQ(lp_msg.size(), 4u + 10u);
		expect += lnc_msg + values + lp_msg + values;
		EXPECT_EQ(read_text(peer_log), expect);

		std::string R2c = r2c, C2R = c2r, L = peer_log;
		finish(mb);
		EXPECT_EQ(read_text(L), expect + header(ID, "quit"));
		EXPECT_FALSE(exists(R2c));
		EXPECT_FALSE(exists(C2R));
	}
}

volatile sig_atomic_t interruptions = 0;
void count_signal(int)
{
	interruptions = interruptions + 1;
}

// A peer that replies one byte at a time while signals without SA_RESTART
// keep interrupting the reads: every transfer is still whole.
TEST_F(Rgeneric, TransfersSurviveSignalsAndPartialReads)
{
	struct sigaction sa, old;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = count_signal;
	sigemptyset(&sa.sa_mask);
	ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
	interruptions = 0;
	pthread_t main_thread = pthread_self();
	std::atomic<bool> done(false);
	std::thread pester([&]() {
		while (!done) {
			pthread_kill(main_thread, SIGUSR1);
			std::this_thread::sleep_for(std::chrono::microseconds(300));
		}
	});

	start_peer({"--model", "rw1", "--n", "5", "--h0", "0.4", "--fault", "dribble"});
	zarn_tp *mb = build(MODEL_BASE + ffield_section("r", rgeneric_keys("n = 5\n")), 0, 0);
	cdense::matrix Q = cdense::dense_Q(mb, 0), T = model_Q("rw1", 5, exp(0.4));
	double theta = 0.4;
	int count = 0;
	double v = zarn_extra_latent(mb, 0, &theta, 1, &count, 1);
	done = true;
	pester.join();
	sigaction(SIGUSR1, &old, NULL);

	for (size_t e = 0; e < Q.size(); e++) {
		EXPECT_NEAR(Q[e], T[e], 1e-13 * fabs(T[e])) << e;
	}
	EXPECT_NEAR(v, 4 * (0.2 - C) + log(5e-05) + 0.4 - 5e-05 * exp(0.4), 1e-12);
	EXPECT_GT(interruptions, 0);
	finish(mb);
}

TEST_F(Rgeneric, QuitRemovesOnlyTheFifosItMade)
{
	start_peer({"--n", "2"});
	zarn_tp *mb = build(MODEL_BASE + ffield_section("r", rgeneric_keys("n = 2\n")), 0, 0);
	// Another file now sits where the R2c FIFO was.
	ASSERT_EQ(unlink(r2c.c_str()), 0);
	write_text(r2c, "not ours\n");
	finish(mb);
	EXPECT_EQ(read_text(r2c), "not ours\n");
	EXPECT_FALSE(exists(c2r));
}

// Four threads with their own h0 read every element twice; each (thread
// number, id) entry fetches once per value.
TEST_F(Rgeneric, OneFetchPerCacheEntryAndValue)
{
	const double h0[4] = {-0.5, 0.25, 1.0, 2.0};
	for (int k : {1, 0}) {
		SCOPED_TRACE(k);
		start_peer({"--model", "rw1", "--n", "6", "--k", std::to_string(k), "--h0", "0.3"});
		zarn_tp *mb = build(MODEL_BASE + ffield_section("r", rgeneric_keys("n = 6\n")), 0, 0);
		ASSERT_GE(Pronvek_MAX_THREADS(), 4);
		zarn_rgeneric_tp *r = zarn_rgeneric_of(mb, 0);
		ASSERT_NE(r, nullptr);
		Pronvek_graph_tp *g = mb->f_graph[0];

		int wrong = 0;
		for (int run = 0; run < 2; run++) {
#pragma omp parallel num_threads(4) reduction(+ : wrong)
			{
				int t = omp_get_thread_num();
				Pronvek_thread_id = t;
				if (k == 1) {
					mb->f_theta[0][0][t][0] = h0[t];
				}
				cdense::matrix Q = model_Q("rw1", 6, exp(k == 1 ? h0[t] : 0.3));
				for (int pass = 0; pass < 2; pass++) {
					for (int i = 0; i < g->n; i++) {
						wrong += (mb->f_Qfunc[0](i, i, mb->f_Qfunc_arg[0]) != Q[i * 6 + i]);
						for (int m = 0; m < g->nnbs[i]; m++) {
							int j = g->nbs[i][m];
							wrong += (fabs(mb->f_Qfunc[0](i, j, mb->f_Qfunc_arg[0]) - Q[i * 6 + j]) > 1e-13);
						}
					}
				}
				Pronvek_thread_id = 0;
			}
		}
		EXPECT_EQ(wrong, 0);
		std::vector<request> reqs = requests(read_text(peer_log), k);
		EXPECT_EQ(count_cmd(reqs, "Q"), 4);
		if (k == 1) {
			std::set<double> seen;
			for (const request &q : reqs) {
				if (q.cmd == "Q") {
					EXPECT_TRUE(seen.insert(q.theta[0]).second) << q.theta[0];
				}
			}
			EXPECT_EQ(seen, std::set<double>(h0, h0 + 4));
		}
		finish(mb);
	}
}

// ---------------------------------------------------------------------------
// The joint prior

TEST_F(Rgeneric, JointPriorEqualsTheBuiltInIid)
{
	struct jcase {
		const char *label;
		std::string keys;
		int ng;
	} cases[] = {
		{"ungrouped", "", 1},
		{"two replicates", "nrep = 2\n", 1},
		{"exchangeable, three groups", "ngroup = 3\ngroup.model = exchangeable\n", 3},
		{"rw2, three groups", "ngroup = 3\ngroup.model = rw2\n", 3},
	};
	for (const jcase &jc : cases) {
		SCOPED_TRACE(jc.label);
		start_peer({"--model", "iid", "--n", "5", "--h0", "1.5"});
		zarn_tp *mb = build(MODEL_BASE + ffield_section("r", rgeneric_keys("n = 5\n" + jc.keys)) +
				    ffield_section("b", "model = iid\nn = 5\nprior = loggamma\nparameters = 1 5e-05\n" + jc.keys),
				    0, 0);
		int nt = (jc.ng > 1 ? 2 : 1);
		ASSERT_EQ(mb->f_ntheta[0], nt);
		ASSERT_EQ(mb->f_ntheta[1], nt);
		if (jc.ng > 1) {
			// The group hyperparameter's folder follows the process's last one.
			EXPECT_STREQ(mb->theta_dir[1], "r-parameter2");
		}
		for (int evaluate : {1, 0}) {
			for (double h : {-2.0, 0.7, 3.1}) {
				double theta[2] = {h, 0.35};
				int c0 = 0, c1 = 0;
				double vr = zarn_extra_latent(mb, 0, theta, nt, &c0, evaluate);
				double vb = zarn_extra_latent(mb, 1, theta, nt, &c1, evaluate);
				EXPECT_EQ(c0, nt);
				EXPECT_EQ(c1, nt);
				EXPECT_NEAR(vr, vb, 1e-12 * (1.0 + fabs(vb))) << "evaluate " << evaluate << " h " << h;
			}
		}
		std::vector<request> reqs = requests(read_text(peer_log), 1);
		EXPECT_EQ(count_cmd(reqs, "log.norm.const"), 6);
		EXPECT_EQ(count_cmd(reqs, "log.prior"), 6);
		finish(mb);
	}
}

TEST_F(Rgeneric, FixedModeTakesNoThetaEntry)
{
	start_peer({"--model", "iid", "--n", "5", "--h0", "0.9"});
	zarn_tp *mb = build(MODEL_BASE + "[mode]\ntype = mode\nfixed = 1\n" + ffield_section("r", rgeneric_keys("n = 5\n")) +
			    ffield_section("b", "model = iid\nn = 5\ninitial = 0.9\nprior = loggamma\nparameters = 1 5e-05\n"),
			    0, 0);
	ASSERT_TRUE(mb->fixed_mode);
	int c0 = 0, c1 = 0;
	double vr = zarn_extra_latent(mb, 0, NULL, 0, &c0, 1);
	double vb = zarn_extra_latent(mb, 1, NULL, 0, &c1, 1);
	EXPECT_EQ(c0, 0);
	EXPECT_NEAR(vr, vb + log(5e-05) + 0.9 - 5e-05 * exp(0.9), 1e-12);
	std::vector<request> reqs = requests(read_text(peer_log), 1);
	ASSERT_FALSE(reqs.empty());
	EXPECT_EQ(reqs.back().theta, std::vector<double>{0.9});
	finish(mb);
}

TEST_F(Rgeneric, WrongCountStops)
{
	for (int ng : {1, 3}) {
		SCOPED_TRACE(ng);
		start_peer({"--model", "iid", "--n", "4", "--h0", "0.2"});
		std::string keys = (ng > 1 ? "ngroup = 3\ngroup.model = rw1\n" : "");
		zarn_tp *mb = build(MODEL_BASE + ffield_section("r", rgeneric_keys("n = 4\n" + keys)), 0, 0);
		double theta[3] = {0.2, 0.1, 0.0};
		mb->f_ntheta[0]++;
		int count = 0;
		EXPECT_DEATH(zarn_extra_latent(mb, 0, theta, 3, &count, 1),
			     ng == 1 ? "mb->f_ntheta\\[i\\] == \\(ntheta\\)'" : "mb->f_ntheta\\[i\\] == \\(ntheta\\)\\+1'");
		mb->f_ntheta[0]--;
		finish(mb);
	}
}

// ---------------------------------------------------------------------------
// Wrong input and broken replies, through the program

const std::string RUN_BASE = "[predictor]\ntype = predictor\nn = 4\nfixed = 1\n"
			     "[obs]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfilename = y.dat\n";

TEST_F(Rgeneric, RefusalsOfWrongInput)
{
	write_text(dir + "/y.dat", "0 1 0.5\n1 1 -0.25\n2 1 1.5\n3 1 0.75\n");
	write_text(dir + "/cov.dat", "0 0\n1 1\n2 2\n3 3\n");
	struct bad {
		const char *label;
		const char *fault;		       // peer fault, or NULL for no peer
		std::string keys;		       // the section's keys; $R and $C the FIFO paths
		const char *err_has;
	} cases[] = {
		{"no R2c key", NULL, "rgeneric.fifo.c2R = $C\nn = 4\n", "missing required field [RGENERIC.FIFO.R2c]"},
		{"no c2R key", NULL, "rgeneric.fifo.R2c = $R\nn = 4\n", "missing required field [RGENERIC.FIFO.c2R]"},
		{"the same path", NULL, "rgeneric.fifo.R2c = $R\nrgeneric.fifo.c2R = $R\nn = 4\n", "are the same path"},
		{"R2c exists", NULL, "rgeneric.fifo.R2c = $R\nrgeneric.fifo.c2R = $C\nn = 4\n", "File exists"},
		{"R2c is a dangling link", NULL, "rgeneric.fifo.R2c = $R\nrgeneric.fifo.c2R = $C\nn = 4\n", "File exists"},
		{"c2R exists", "none", "rgeneric.fifo.R2c = $R\nrgeneric.fifo.c2R = $C\nn = 4\n", "File exists"},
		{"two sections on the same paths", "none", "$K n = 4\n[r2]\ntype = ffield\ncovariates = cov.dat\n$K n = 4\n", "File exists"},
		{"N below the graph's nodes", "none", "$K n = 3\n", "lies outside the 3 nodes"},
		{"N above the graph's nodes", "none", "$K n = 5\n", "N = 5, but the graph of the RGENERIC process has 4 nodes"},
		{"closes before initial", "exit-at-initial", "$K n = 4\n", "[initial]: Condition `bytes_read == (int) ((1)*sizeof(int))' is not TRUE: 0 of 4"},
		{"short count", "short-count", "$K n = 4\n", "Condition `bytes_read == (int) ((1)*sizeof(int))' is not TRUE: 2 of 4"},
		{"closes after initial", "exit-after-initial", "$K n = 4\n", "[graph]: Condition `bytes_written == (int) ((1)*sizeof(int))' is not TRUE"},
		{"k above 1000", "k-big", "$K n = 4\n", "the number of hyperparameters 1001 is outside 0 .. 1000"},
		{"negative k", "k-negative", "$K n = 4\n", "the number of hyperparameters -1 is outside"},
		{"NaN initial", "initial-nan", "$K n = 4\n", "initial value 0 is nan"},
		{"infinite initial", "initial-inf", "$K n = 4\n", "initial value 0 is inf"},
		{"empty graph", "graph-empty", "$K n = 4\n", "[graph]: the list length 0 is outside 1 .. 16"},
		{"long graph", "graph-long", "$K n = 4\n", "[graph]: the list length 17 is outside 1 .. 16"},
		{"graph index", "graph-index", "$K n = 4\n", "[graph]: entry 4, (4, 4) numbered from 0, lies outside the 4 nodes"},
		{"short graph", "graph-short", "$K n = 4\n", "[graph]: Condition `bytes_read == (int) ((len)*sizeof(int))' is not TRUE: 4 of 16"},
		{"long Q", "q-long", "$K n = 4\n", "[Q]: the list length 5 is outside 1 .. 4"},
		{"Q off the graph", "q-offgraph", "$K n = 4\n", "[Q]: entry 3, (0, 3), is not on the graph"},
		{"Q index", "q-index", "$K n = 4\n", "[Q]: entry 3, (3, 4) numbered from 0, lies outside the 4 nodes"},
		{"infinite Q", "q-inf", "$K n = 4\n", "[Q]: entry 0, (0, 0), has the value inf"},
		{"closes at Q", "exit-at-q", "$K n = 4\n", "[Q]: Condition `bytes_read == (int) ((1)*sizeof(int))' is not TRUE"},
		{"NaN lnc", "lnc-nan", "$K n = 4\n", "[log.norm.const]: the reply is NaN"},
		{"NaN lprior", "lprior-nan", "$K n = 4\n", "[log.prior]: the reply is NaN"},
		{"short lnc", "lnc-short", "$K n = 4\n", "[log.norm.const]: Condition `bytes_read == (int) ((1)*sizeof(double))' is not TRUE: 4 of 8"},
		{"closes at lnc", "exit-at-lnc", "$K n = 4\n", "[log.norm.const]: Condition `bytes_read == (int) ((1)*sizeof(double))' is not TRUE: 0 of 8"},
	};
	for (const bad &b : cases) {
		SCOPED_TRACE(b.label);
		if (b.fault) {
			start_peer({"--model", "iid", "--n", "4", "--fault", b.fault});
		} else {
			npeer++;
			r2c = dir + "/R2c-" + std::to_string(npeer);
			c2r = dir + "/c2R-" + std::to_string(npeer);
		}
		std::string keys = b.keys;
		for (auto [from, to] : std::map<std::string, std::string>{{"$K ", rgeneric_keys("")}, {"$R", r2c}, {"$C", c2r}}) {
			for (size_t p; (p = keys.find(from)) != std::string::npos;) {
				keys.replace(p, from.size(), to);
			}
		}
		keys = "model = rgeneric\n" + keys;
		if (!strcmp(b.label, "R2c exists")) {
			write_text(r2c, "keep\n");
		}
		if (!strcmp(b.label, "c2R exists")) {
			write_text(c2r, "keep\n");
		}
		std::string target = dir + "/target-" + std::to_string(npeer);
		if (!strcmp(b.label, "R2c is a dangling link")) {
			ASSERT_EQ(symlink(target.c_str(), r2c.c_str()), 0);
		}
		std::string problem = "[problem]\ntype = problem\ndir = results-" + std::to_string(npeer) + "\n";
		program_result r = run_zarn(problem + RUN_BASE + "[r]\ntype = ffield\ncovariates = cov.dat\n" + keys);
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_NE(r.err.find(b.err_has), std::string::npos) << r.err;
		EXPECT_FALSE(exists(target));
		if (strstr(b.label, "exists")) {
			EXPECT_EQ(read_text(strstr(b.label, "R2c") ? r2c : c2r), "keep\n");
		}
		// The FIFOs the run made are gone after its failure; what was there stays.
		if (!strstr(b.label, "R2c")) {
			EXPECT_FALSE(exists(r2c));
		}
		if (!strstr(b.label, "exists")) {
			EXPECT_FALSE(exists(c2r));
		}
		if (b.fault) {
			EXPECT_GE(wait_for(peers.back(), 10), 0);
			peers.pop_back();
		}
	}
}

// ---------------------------------------------------------------------------
// Whole runs

// A deterministic data set: y_i = u[i mod 6] + e_i, 30 observations.
void write_iid_data(const std::string &dir)
{
	std::string y, idx;
	unsigned s = 12345;
	auto unif = [&s]() {
		s = s * 1103515245u + 12345u;
		return ((s >> 8) & 0xffff) / 65536.0;
	};
	double u[6];
	for (double &x : u) {
		x = 2.0 * (unif() - 0.5);
	}
	for (int i = 0; i < 30; i++) {
		double e = 0.6 * (unif() + unif() + unif() - 1.5);
		y += std::to_string(i) + " 1 " + cdense::exact(u[i % 6] + e) + "\n";
		idx += std::to_string(i) + " " + std::to_string(i % 6) + "\n";
	}
	write_text(dir + "/y.dat", y);
	write_text(dir + "/idx.dat", idx);
}

const std::string IID_RUN = "[problem]\ntype = problem\ndir = $DIR\nmlik = 1\n[predictor]\ntype = predictor\nn = 30\n"
			    "fixed = 1\n[obs]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfilename = y.dat\n"
			    "[u]\ntype = ffield\nn = 6\ncovariates = idx.dat\n";

std::string with_dir(const std::string &text, const std::string &d)
{
	std::string t = text;
	t.replace(t.find("$DIR"), 4, d);
	return t;
}

TEST_F(Rgeneric, WholeRunMatchesTheBuiltInIid)
{
	write_iid_data(dir);
	program_result rb = run_zarn(with_dir(IID_RUN, "builtin") + "model = iid\nprior = loggamma\nparameters = 1 5e-05\n",
				     {"-b", "-t", "4"});
	ASSERT_EQ(rb.status, 0) << rb.err;

	start_peer({"--model", "iid", "--n", "6", "--h0", "4"});
	std::string R2c = r2c, C2R = c2r;
	program_result rr = run_zarn(with_dir(IID_RUN, "rgeneric") + rgeneric_keys(""), {"-b", "-t", "4"});
	ASSERT_EQ(rr.status, 0) << rr.err;
	EXPECT_EQ(wait_for(peers.back(), 20), 0);
	peers.pop_back();

	std::vector<double> tb = read_doubles(dir + "/builtin/.theta_mode"), tr = read_doubles(dir + "/rgeneric/.theta_mode");
	ASSERT_EQ(tb.size(), 3u);
	ASSERT_EQ(tr.size(), 3u);
	for (int t = 1; t < 3; t++) {
		EXPECT_NEAR(tr[t], tb[t], 1e-4 * fabs(tb[t])) << t;
	}
	std::vector<double> mb_ = read_doubles(dir + "/builtin/marginal-likelihood/marginal-likelihood.dat");
	std::vector<double> mr = read_doubles(dir + "/rgeneric/marginal-likelihood/marginal-likelihood.dat");
	ASSERT_EQ(mb_.size(), 2u);
	ASSERT_EQ(mr.size(), 2u);
	for (int t = 0; t < 2; t++) {
		EXPECT_NEAR(mr[t], mb_[t], 1e-4 * fabs(mb_[t])) << t;
	}

	// The run ends with the quit request, and the FIFOs are gone.
	std::string L = read_text(peer_log);
	std::string q = header(ID, "quit");
	ASSERT_GE(L.size(), q.size());
	EXPECT_EQ(L.substr(L.size() - q.size()), q);
	std::vector<request> reqs = requests(L, 1);
	EXPECT_GT(count_cmd(reqs, "Q"), 0);
	EXPECT_EQ(count_cmd(reqs, "log.norm.const"), count_cmd(reqs, "log.prior"));
	EXPECT_EQ(count_cmd(reqs, "quit"), 1);
	EXPECT_FALSE(exists(R2c));
	EXPECT_FALSE(exists(C2R));
	EXPECT_TRUE(exists(dir + "/rgeneric/.ok"));
}

// The MCMC mode builds the model twice: the second build shares the first's
// FIFO pair, so the process sees one handshake, the precisions and priors of
// both the current and the proposed hyperparameters, and one quit at the end.
TEST_F(Rgeneric, McmcRunSharesOneConnectionAndQuits)
{
	write_iid_data(dir);
	start_peer({"--model", "iid", "--n", "6", "--h0", "4"});
	std::string R2c = r2c, C2R = c2r;
	program_result r = run_zarn(with_dir(IID_RUN, "mcmc") + rgeneric_keys(""), {"-b", "-t", "4", "-m", "MCMC", "-N", "6"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(wait_for(peers.back(), 20), 0) << read_text(dir + "/peer.err");
	peers.pop_back();
	EXPECT_FALSE(exists(R2c));
	EXPECT_FALSE(exists(C2R));
	EXPECT_TRUE(exists(dir + "/mcmc/.ok"));

	std::string L = read_text(peer_log);
	std::vector<request> reqs = requests(L, 1);
	ASSERT_GE(reqs.size(), 4u);
	EXPECT_EQ(reqs[0].cmd, "initial");
	EXPECT_EQ(reqs[1].cmd, "graph");
	EXPECT_EQ(count_cmd(reqs, "initial"), 1);
	EXPECT_EQ(count_cmd(reqs, "graph"), 1);
	EXPECT_EQ(count_cmd(reqs, "log.norm.const"), count_cmd(reqs, "log.prior"));
	EXPECT_EQ(count_cmd(reqs, "quit"), 1);
	std::string q = header(ID, "quit");
	ASSERT_GE(L.size(), q.size());
	EXPECT_EQ(L.substr(L.size() - q.size()), q);
	for (const request &rq : reqs) {
		EXPECT_EQ(rq.id, ID) << rq.cmd;
	}

	// A step's prior ratio asks for the proposal's prior, then the current
	// one's; before that, the block update of the proposal asked for the
	// precision at the proposed value, through the second build's slots.
	std::vector<size_t> lnc;
	for (size_t t = 0; t < reqs.size(); t++) {
		if (reqs[t].cmd == "log.norm.const") {
			lnc.push_back(t);
		}
	}
	ASSERT_GE(lnc.size(), 2u);
	double proposed = reqs[lnc[lnc.size() - 2]].theta[0], current = reqs[lnc.back()].theta[0];
	EXPECT_NE(proposed, current);
	bool asked = false;
	for (size_t t = 0; t < lnc[lnc.size() - 2]; t++) {
		asked = asked || (reqs[t].cmd == "Q" && reqs[t].theta[0] == proposed);
	}
	EXPECT_TRUE(asked) << proposed;

	// The last state is one the chain held.
	std::vector<double> theta;
	std::istringstream in(read_text(dir + "/mcmc/last-mcmc-configuration/theta.dat"));
	for (double v; in >> v;) {
		theta.push_back(v);
	}
	ASSERT_EQ(theta.size(), 2u);
	EXPECT_TRUE(fabs(theta[1] - proposed) <= 1e-10 * (1.0 + fabs(proposed)) ||
		    fabs(theta[1] - current) <= 1e-10 * (1.0 + fabs(current))) << theta[1];
}

} // namespace
