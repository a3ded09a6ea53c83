// Test fixtures for graphs: graphs from adjacency patterns (random ones from
// dense::random_pattern), a dense precision function, and small file writers
// (plain or gzip) in a per-process scratch directory.
#ifndef ZARN_TEST_GRAPH_FIXTURES_H
#define ZARN_TEST_GRAPH_FIXTURES_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "captured-errors.h"
#include "captured-stream.h"
#include "error-handler.h"
#include "graph.h"

namespace gfix {

typedef std::vector<std::vector<int>> pattern;

// A graph obeying the storage rule (one list allocation, NULL lists for nodes
// without neighbours), built directly from adj; free with Pronvek_free_graph.
// The lists are stored as given (not sorted).
Pronvek_graph_tp *graph_from_pattern(const pattern &adj);

// A random symmetric graph: graph_from_pattern(dense::random_pattern(n, p, rng)).
Pronvek_graph_tp *random_graph(int n, double p, std::mt19937 &rng);

// The lists of g as an adjacency pattern.
pattern pattern_of(const Pronvek_graph_tp *g);

// Checks the storage rule and invariants of a prepared graph (sorted, unique,
// in range, no self) and returns "" or a description of the first violation.
std::string check_prepared(const Pronvek_graph_tp *g);

// Dense symmetric matrix behind a precision function; element (i, j) at i + j n.
struct dense_Q {
	int n;
	std::vector<double> a;
};
double dense_Qfunc(int i, int j, void *arg);

// A random symmetric matrix on the pattern (diagonal and edges), values in [-1, 1].
dense_Q random_Q(const pattern &adj, std::mt19937 &rng);

// While alive, the calling thread's error reports are recorded (not printed,
// no abort): codes and messages in order of arrival. Built on captured_errors.
struct error_capture {
	std::vector<int> codes;
	std::vector<std::string> msgs;	       // "" for a NULL message
	error_capture();
	error_capture(const error_capture &) = delete;
	error_capture &operator=(const error_capture &) = delete;
	std::string last_msg() const { return msgs.empty() ? std::string("<none>") : msgs.back(); }
	int last_code() const { return codes.empty() ? -1 : codes.back(); }

      private:
	captured_errors recorder_;	       // last member: stops recording first
};

// Text written to a stream by f(fp): captured_stream(f).
template <typename F> std::string capture_stream(F f)
{
	return captured_stream(f);
}

// Reads and sets the calling thread's Pronvek_thread_id.
int thread_id(void);
void set_thread_id(int id);

// Scratch path name in a per-process temporary directory.
std::string temp_path(const std::string &name);

// Writes bytes to path, gzip-compressed when gzip is true. Returns path.
std::string write_file(const std::string &path, const std::string &bytes, bool gzip);

// The bytes of a file, inflated when it is a gzip stream.
std::string read_file(const std::string &path, bool gunzip);

// Little-endian bytes of a sequence of int32 values (binary graph files).
std::string int32_bytes(const std::vector<int32_t> &v);

} // namespace gfix

#endif
