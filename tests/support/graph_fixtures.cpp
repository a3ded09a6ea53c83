// Graph fixtures: graphs from patterns, a dense precision function, file writers.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "dense.h"
#include "error-handler.h"
#include "graph_fixtures.h"
#include "openmp.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace gfix {

Pronvek_graph_tp *graph_from_pattern(const pattern &adj)
{
	Pronvek_graph_tp *g = Calloc(1, Pronvek_graph_tp);
	int n = (int) adj.size();
	g->n = n;
	if (n == 0) {
		return g;
	}
	g->nnbs = Calloc(n, int);
	size_t total = 0;
	for (int i = 0; i < n; i++) {
		g->nnbs[i] = (int) adj[i].size();
		total += adj[i].size();
	}
	if (total > 0) {
		// One block holds the lists in node order and nbs[i] points into it; nodes without
		// neighbours keep the NULL from Calloc. For {{1}, {0}, {}} the offsets are 0 and 1 and
		// nbs[2] is NULL; with no edges at all nbs itself stays NULL.
		int *block = Calloc(total, int);
		g->nbs = Calloc(n, int *);
		size_t off = 0;
		for (int i = 0; i < n; i++) {
			if (!adj[i].empty()) {
				g->nbs[i] = block + off;
				memcpy(g->nbs[i], adj[i].data(), adj[i].size() * sizeof(int));
				off += adj[i].size();
			}
		}
	}
	return g;
}

Pronvek_graph_tp *random_graph(int n, double p, std::mt19937 &rng)
{
	return graph_from_pattern(dense::random_pattern(n, p, rng));
}

pattern pattern_of(const Pronvek_graph_tp *g)
{
	// A negative n would turn into a huge size_t, so it gives an empty pattern instead.
	pattern adj(g->n > 0 ? g->n : 0);
	for (int i = 0; i < g->n; i++) {
		for (int k = 0; k < g->nnbs[i]; k++) {
			adj[i].push_back(g->nbs[i][k]);
		}
	}
	return adj;
}

std::string check_prepared(const Pronvek_graph_tp *g)
{
	std::ostringstream err;
	const int *start = NULL, *end = NULL;
	for (int i = 0; i < g->n; i++) {
		if (g->nnbs[i] < 0) {
			err << "node " << i << " has a negative count";
			return err.str();
		}
		if (g->nnbs[i] == 0) {
			continue;
		}
		if (!start) {
			start = g->nbs[i];
		}
		// Tested before the overlap, which such a list would also fail, to give the more exact
		// message.
		if (g->nbs[i] < start) {
			err << "list of node " << i << " lies before the first list";
			return err.str();
		}
		if (g->nbs[i] < end) {
			err << "list of node " << i << " overlaps the previous one";
			return err.str();
		}
		end = g->nbs[i] + g->nnbs[i];
		for (int k = 0; k < g->nnbs[i]; k++) {
			int v = g->nbs[i][k];
			// The strict comparison with the previous entry rejects both disorder and duplicates:
			// 1, 3, 3 fails at k = 2.
			if (v < 0 || v >= g->n || v == i || (k > 0 && v <= g->nbs[i][k - 1])) {
				err << "node " << i << " has a bad entry " << v << " at " << k;
				return err.str();
			}
		}
	}
	return "";
}

double dense_Qfunc(int i, int j, void *arg)
{
	const dense_Q *q = (const dense_Q *) arg;
	return q->a[(size_t) i + (size_t) j * q->n];
}

dense_Q random_Q(const pattern &adj, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> u(-1.0, 1.0);
	dense_Q q;
	q.n = (int) adj.size();
	q.a.assign((size_t) q.n * q.n, 0.0);
	for (int i = 0; i < q.n; i++) {
		// The diagonal lies in [1, 3) and the edge values in [-1, 1), so a node with several
		// neighbours can make the matrix indefinite.
		q.a[(size_t) i + (size_t) i * q.n] = 2.0 + u(rng);
		for (int j : adj[i]) {
			// Each edge is drawn once, from its smaller node, and mirrored; an edge listed only
			// under its larger node is left out.
			if (j > i) {
				double v = u(rng);
				q.a[(size_t) i + (size_t) j * q.n] = v;
				q.a[(size_t) j + (size_t) i * q.n] = v;
			}
		}
	}
	return q;
}

static void append_report(void *arg, const captured_error &e)
{
	error_capture *cap = (error_capture *) arg;
	cap->codes.push_back(e.code);
	cap->msgs.push_back(e.msg);
}

error_capture::error_capture() : recorder_(append_report, this)
{
}

int thread_id(void)
{
	return Pronvek_thread_id;
}

void set_thread_id(int id)
{
	Pronvek_thread_id = id;
}

// The process's scratch folder, removed when the process that made it exits
// (not by a forked child that exits first).
static std::string temp_dir;
static pid_t temp_dir_owner = 0;

static void remove_temp_dir(void)
{
	if (getpid() == temp_dir_owner && !temp_dir.empty() && temp_dir != "/tmp") {
		// The error_code overload reports a failed removal in ec instead of throwing out of an
		// exit handler, which would terminate the process.
		std::error_code ec;
		std::filesystem::remove_all(temp_dir, ec);
	}
}

std::string temp_path(const std::string &name)
{
	if (temp_dir.empty()) {
		// mkdtemp writes the final name over the X's, so the template must be a writable array.
		char tmpl[] = "/tmp/zarn-test-XXXXXX";
		const char *d = mkdtemp(tmpl);
		temp_dir = (d ? d : "/tmp");
		if (d) {
			temp_dir_owner = getpid();
			atexit(remove_temp_dir);
		}
	}
	return temp_dir + "/" + name;
}

std::string write_file(const std::string &path, const std::string &bytes, bool gzip)
{
	if (gzip) {
		gzFile fp = gzopen(path.c_str(), "wb");
		if (fp) {
			if (!bytes.empty()) {
				gzwrite(fp, bytes.data(), (unsigned) bytes.size());
			}
			// Completes the stream; when nothing was written the file is still a valid, empty gzip
			// stream.
			gzclose(fp);
		}
	} else {
		std::ofstream out(path, std::ios::binary);
		out.write(bytes.data(), (std::streamsize) bytes.size());
	}
	return path;
}

std::string read_file(const std::string &path, bool gunzip)
{
	std::string out;
	if (gunzip) {
		gzFile fp = gzopen(path.c_str(), "rb");
		if (!fp) {
			return out;
		}
		char buf[4096];
		int k;
		// gzread returns 0 at the end and -1 on an error, so a damaged stream yields the bytes
		// read up to there.
		while ((k = gzread(fp, buf, sizeof(buf))) > 0) {
			out.append(buf, (size_t) k);
		}
		gzclose(fp);
	} else {
		std::ifstream in(path, std::ios::binary);
		std::ostringstream ss;
		ss << in.rdbuf();
		out = ss.str();
	}
	return out;
}

std::string int32_bytes(const std::vector<int32_t> &v)
{
	std::string out;
	for (int32_t x : v) {
		// Unsigned, so that the shifts bring in zeros for negative values too: -2 becomes the
		// bytes fe ff ff ff.
		uint32_t u = (uint32_t) x;
		for (int b = 0; b < 4; b++) {
			out.push_back((char) ((u >> (8 * b)) & 0xff));
		}
	}
	return out;
}

} // namespace gfix
