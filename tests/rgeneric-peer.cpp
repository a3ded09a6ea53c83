// The test peer of RGENERIC components: a small process that answers the
// FIFO protocol for an IID or RW1 model on n nodes with tau = exp(h0), writes
// every request byte it reads to a log, and can break the protocol on purpose.
//
//   rgeneric-peer --r2c PATH --c2r PATH --log PATH [--id ID] [--model iid|rw1]
//                 [--n N] [--k 0|1|2] [--h0 V] [--h1 V] [--base 0|1]
//                 [--fault MODE] [--timeout SECONDS]
//
// k is the number of hyperparameters the peer announces (initial values h0,
// h1); with k = 0 tau = exp(h0) is fixed. Replies:
//   lnc    IID: n (h0/2 - log sqrt(2 pi)); RW1: (n - 1) (h0/2 - log sqrt(2 pi))
//   lprior log-gamma(1, 5e-05) density of exp(h0) with its Jacobian, plus the
//          standard normal log density of h1 when k = 2; 0 when k = 0
// The fault modes (each acts on the first request it concerns):
//   none, dribble (every reply one byte at a time), exit-at-initial,
//   exit-after-initial, short-count (2 bytes of the initial count), k-big (1001), k-negative,
//   initial-nan, initial-inf, graph-empty, graph-long, graph-index,
//   graph-short, q-long, q-offgraph, q-index, q-inf, q-both (both triangles,
//   the lower one with wrong values), exit-at-q, lnc-nan, lprior-nan,
//   lnc-short, exit-at-lnc.
// The peer ends after "quit", at end of file on c2R, or at its timeout.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

struct options {
	std::string r2c, c2r, log, model = "iid", fault = "none";
	int id = -999, n = 7, k = 1, base = 0, timeout = 60;
	double h0 = 0.0, h1 = 0.5;
};

options opt;
int fd_in = -1, fd_out = -1, fd_log = -1;

[[noreturn]] void die(const char *what)
{
	fprintf(stderr, "rgeneric-peer: %s: %s\n", what, strerror(errno));
	exit(2);
}

// Waits for path to appear as a FIFO (the engine makes it), then opens it.
int open_when_there(const std::string &path, int flags)
{
	struct stat st;
	while (lstat(path.c_str(), &st) != 0) {
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	if (!S_ISFIFO(st.st_mode)) {
		errno = EINVAL;
		die(path.c_str());
	}
	int fd = open(path.c_str(), flags);
	if (fd < 0) {
		die(path.c_str());
	}
	return fd;
}

// Reads exactly len bytes of a request and logs them; exits at end of file.
void take(void *buf, size_t len)
{
	size_t done = 0;
	while (done < len) {
		ssize_t r = read(fd_in, (char *) buf + done, len - done);
		if (r < 0 && errno == EINTR) {
			continue;
		}
		if (r <= 0) {
			exit(r == 0 ? 0 : 2);
		}
		if (write(fd_log, (char *) buf + done, (size_t) r) != r) {
			die("log");
		}
		done += (size_t) r;
	}
}

void give(const void *buf, size_t len)
{
	const char *p = (const char *) buf;
	size_t step = (opt.fault == "dribble" ? 1 : len);
	for (size_t done = 0; done < len;) {
		size_t m = std::min(step, len - done);
		ssize_t w = write(fd_out, p + done, m);
		if (w < 0 && errno == EINTR) {
			continue;
		}
		if (w <= 0) {
			die("reply");
		}
		done += (size_t) w;
		if (step == 1) {
			std::this_thread::sleep_for(std::chrono::microseconds(20));
		}
	}
}

void give_int(int32_t x)
{
	give(&x, sizeof(x));
}

void give_double(double x)
{
	give(&x, sizeof(x));
}

// The fault fires once, on the request it names.
bool fault(const char *mode)
{
	static bool fired = false;
	if (!fired && opt.fault == mode) {
		fired = true;
		return true;
	}
	return false;
}

struct triplet {
	int i, j;
	double v;
};

// Upper triangle of the precision for tau.
std::vector<triplet> precision(double tau)
{
	std::vector<triplet> t;
	int n = opt.n;
	for (int i = 0; i < n; i++) {
		if (opt.model == "iid") {
			t.push_back({i, i, tau});
		} else {
			double d = (n == 1 ? 0.0 : (i == 0 || i == n - 1 ? 1.0 : 2.0));
			t.push_back({i, i, tau * d});
			if (i + 1 < n) {
				t.push_back({i, i + 1, -tau});
			}
		}
	}
	return t;
}

void give_list(const std::vector<triplet> &t, bool values)
{
	give_int((int32_t) t.size());
	std::vector<int32_t> rows, cols;
	std::vector<double> vals;
	for (const triplet &x : t) {
		rows.push_back(x.i + opt.base);
		cols.push_back(x.j + opt.base);
		vals.push_back(x.v);
	}
	give(rows.data(), rows.size() * sizeof(int32_t));
	give(cols.data(), cols.size() * sizeof(int32_t));
	if (values) {
		give(vals.data(), vals.size() * sizeof(double));
	}
}

const double LOG_SQRT_2PI = 0.9189385332046728;

void answer_initial()
{
	if (fault("exit-at-initial")) {
		exit(0);
	}
	if (fault("short-count")) {
		int32_t k = opt.k;
		give(&k, 2);
		exit(0);
	}
	bool exit_after = fault("exit-after-initial");
	if (exit_after) {
		// The engine's next request then meets a FIFO without a reader.
		close(fd_in);
	}
	int32_t k = opt.k;
	k = (fault("k-big") ? 1001 : k);
	k = (fault("k-negative") ? -1 : k);
	give_int(k);
	double init[2] = {opt.h0, opt.h1};
	if (fault("initial-nan")) {
		init[0] = NAN;
	}
	if (fault("initial-inf")) {
		init[0] = INFINITY;
	}
	for (int t = 0; t < opt.k && t < 2; t++) {
		give_double(init[t]);
	}
	if (exit_after) {
		exit(0);
	}
}

void answer_graph()
{
	std::vector<triplet> t = precision(1.0);
	if (fault("graph-empty")) {
		give_int(0);
		return;
	}
	if (fault("graph-long")) {
		give_int(opt.n * opt.n + 1);
		return;
	}
	if (fault("graph-index")) {
		t.push_back({opt.n, opt.n, 1.0});
	}
	if (fault("graph-short")) {
		give_int((int32_t) t.size());
		give_int(opt.base);
		exit(0);
	}
	give_list(t, false);
}

void answer_Q(double h0)
{
	if (fault("exit-at-q")) {
		exit(0);
	}
	std::vector<triplet> t = precision(exp(h0));
	if (fault("q-long")) {
		give_int(opt.n + 2 * (int32_t) (t.size() - opt.n) + 1);
		return;
	}
	if (fault("q-offgraph")) {
		t.back() = {0, opt.n - 1, 1.0};
	}
	if (fault("q-index")) {
		t.back().j = opt.n;
	}
	if (fault("q-inf")) {
		t[0].v = INFINITY;
	}
	if (fault("q-both")) {
		size_t m = t.size();
		for (size_t s = 0; s < m; s++) {
			if (t[s].i != t[s].j) {
				t.push_back({t[s].j, t[s].i, 1000.0 + t[s].v});
			}
		}
	}
	give_list(t, true);
}

double lprior_of(const double *h)
{
	if (opt.k == 0) {
		return 0.0;
	}
	double a = 1.0, b = 5e-05;
	double lp = a * log(b) - lgamma(a) + a * h[0] - b * exp(h[0]);
	if (opt.k == 2) {
		lp += -0.5 * h[1] * h[1] - LOG_SQRT_2PI;
	}
	return lp;
}

double lnc_of(double h0)
{
	int m = (opt.model == "iid" ? opt.n : opt.n - 1);
	return m * (0.5 * h0 - LOG_SQRT_2PI);
}

void parse(int argc, char **argv)
{
	for (int a = 1; a + 1 < argc; a += 2) {
		std::string key = argv[a], v = argv[a + 1];
		if (key == "--r2c") {
			opt.r2c = v;
		} else if (key == "--c2r") {
			opt.c2r = v;
		} else if (key == "--log") {
			opt.log = v;
		} else if (key == "--id") {
			opt.id = atoi(v.c_str());
		} else if (key == "--model") {
			opt.model = v;
		} else if (key == "--n") {
			opt.n = atoi(v.c_str());
		} else if (key == "--k") {
			opt.k = atoi(v.c_str());
		} else if (key == "--h0") {
			opt.h0 = atof(v.c_str());
		} else if (key == "--h1") {
			opt.h1 = atof(v.c_str());
		} else if (key == "--base") {
			opt.base = atoi(v.c_str());
		} else if (key == "--fault") {
			opt.fault = v;
		} else if (key == "--timeout") {
			opt.timeout = atoi(v.c_str());
		} else {
			fprintf(stderr, "rgeneric-peer: unknown option %s\n", key.c_str());
			exit(2);
		}
	}
	if (opt.r2c.empty() || opt.c2r.empty() || opt.log.empty() || opt.n < 1 || opt.k < 0 || opt.k > 2 ||
	    (opt.model != "iid" && opt.model != "rw1")) {
		fprintf(stderr, "rgeneric-peer: bad arguments\n");
		exit(2);
	}
}

} // namespace

int main(int argc, char **argv)
{
	parse(argc, argv);
	// A peer that nobody talks to ends by itself; a write to a closed FIFO ends it too.
	alarm((unsigned) opt.timeout);
	fd_log = open(opt.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if (fd_log < 0) {
		die("log");
	}
	fd_out = open_when_there(opt.r2c, O_WRONLY);
	fd_in = open_when_there(opt.c2r, O_RDONLY);

	int ntheta = opt.k;
	for (;;) {
		int32_t id = 0;
		take(&id, sizeof(id));
		std::string cmd;
		for (char c = 1; c != '\0';) {
			take(&c, 1);
			if (c) {
				cmd += c;
			}
		}
		if (id != opt.id) {
			fprintf(stderr, "rgeneric-peer: request for id %d, expected %d\n", (int) id, opt.id);
		}
		double h[2] = {opt.h0, opt.h1};
		bool with_theta = (cmd == "Q" || cmd == "log.norm.const" || cmd == "log.prior");
		if (with_theta && ntheta > 0) {
			take(h, (size_t) ntheta * sizeof(double));
		}
		if (cmd == "initial") {
			answer_initial();
		} else if (cmd == "graph") {
			answer_graph();
		} else if (cmd == "Q") {
			answer_Q(h[0]);
		} else if (cmd == "log.norm.const") {
			if (fault("exit-at-lnc")) {
				exit(0);
			}
			if (fault("lnc-short")) {
				double x = lnc_of(h[0]);
				give(&x, 4);
				exit(0);
			}
			give_double(fault("lnc-nan") ? NAN : lnc_of(h[0]));
		} else if (cmd == "log.prior") {
			give_double(fault("lprior-nan") ? NAN : lprior_of(h));
		} else if (cmd == "quit") {
			return 0;
		} else {
			fprintf(stderr, "rgeneric-peer: unknown command [%s]\n", cmd.c_str());
			return 2;
		}
	}
}
