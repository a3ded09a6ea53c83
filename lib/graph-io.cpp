// Graph files: the ascii and the binary format, their readers, the writers,
// and the reader that tells the two apart.
//
// Files come from users, so every count and node number read is checked
// before it is used as a size or a position. The records are collected as
// they are read and the graph arrays are only allocated once all n records
// are in, so the memory a file can claim is bounded by what the file holds.
#include <float.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <gsl/gsl_math.h>

#include "error-handler.h"
#include "graph.h"
#include "io.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_verify_graph_read_from_disc = 0;

// The records of a graph file in file order: node number, count, and where
// its list starts in nbr.
struct file_records {
	std::vector<int> node;
	std::vector<int> count;
	std::vector<size_t> start;
	std::vector<int> nbr;
};

// The graph of n nodes from the records, numbers lowered by base; rec[h] is
// the record that holds node h (h = base..base+n-1), -1 for none. The lists
// share one allocation in node order; the graph is not yet prepared.
static Pronvek_graph_tp *graph_of_records(int n, int base, const file_records &r, const std::vector<int> &rec)
{
	Pronvek_graph_tp *g = NULL;
	Pronvek_make_empty_graph(&g);
	g->n = n;
	g->nnbs = Calloc(n, int);
	g->nbs = Calloc(n, int *);

	size_t total = 0;
	for (int i = 0; i < n; i++) {
		int k = rec[(size_t) i + base];
		if (k >= 0) {
			g->nnbs[i] = r.count[k];
			total += (size_t) r.count[k];
		}
	}
	if (total > 0) {
		int *block = Malloc(total, int);
		size_t off = 0;
		for (int i = 0; i < n; i++) {
			if (g->nnbs[i] == 0) {
				continue;
			}
			int k = rec[(size_t) i + base];
			g->nbs[i] = block + off;
			for (int jj = 0; jj < r.count[k]; jj++) {
				g->nbs[i][jj] = r.nbr[r.start[k] + jj] - base;
			}
			off += (size_t) r.count[k];
		}
	}
	return g;
}

// ---------------------------------------------------------------------------
// Ascii format

// Reads the next number, which must be integral and within the int range.
static int read_integral(Pronvek_io_tp *io, int *value)
{
	double v = 0.0;
	int rc = Pronvek_io_read_next(io, &v, "%lf");
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	// range first: converting a double beyond int to int is undefined
	if (!(v >= (double) INT_MIN && v <= (double) INT_MAX) || gsl_fcmp((double) (int) v, v, DBL_EPSILON) != 0) {
		return Pronvek_ERROR_FMT(Pronvek_ERR_GRAPH, "Error reading graph. This is not an integer [%g]", v);
	}
	*value = (int) v;
	return Pronvek_SUCCESS;
}

// As read_integral, and the value must lie in 0..n (the read error otherwise).
static int read_in_range(Pronvek_io_tp *io, int *value, int n)
{
	int rc = read_integral(io, value);
	if (rc == Pronvek_SUCCESS && (*value < 0 || *value > n)) {
		rc = Pronvek_io_error(io, Pronvek_IO_ERR_READTOKEN);
	}
	return rc;
}

// The body of the ascii reader on an open file; *graph is set on success.
static int read_ascii_records(Pronvek_graph_tp **graph, Pronvek_io_tp *io)
{
	int n = 0;
	int rc = read_integral(io, &n);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	if (n < 0) {
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `(*graph)->n >= 0' is not TRUE");
		return Pronvek_ERR_PARAM;
	}

	file_records r;
	std::unordered_set<int> seen;
	int min_node = INT_MAX, max_node = INT_MIN;
	for (int rcount = 0; rcount < n; rcount++) {
		int h = 0, m = 0;
		if ((rc = read_in_range(io, &h, n)) != Pronvek_SUCCESS) {
			return rc;
		}
		if (!seen.insert(h).second) {
			Pronvek_notice(stderr, "\n\n\n *** Error in graph: the record of node %1d occurs twice\n", h);
			return Pronvek_io_error(io, Pronvek_IO_ERR_READTOKEN);
		}
		min_node = std::min(min_node, h);
		max_node = std::max(max_node, h);
		if ((rc = read_in_range(io, &m, n)) != Pronvek_SUCCESS) {
			return rc;
		}
		r.node.push_back(h);
		r.count.push_back(m);
		r.start.push_back(r.nbr.size());
		for (int k = 0; k < m; k++) {
			int v = 0;
			if ((rc = read_in_range(io, &v, n)) != Pronvek_SUCCESS) {
				return rc;
			}
			min_node = std::min(min_node, v);
			max_node = std::max(max_node, v);
			r.nbr.push_back(v);
		}
	}

	int base;
	if (n >= 1 && min_node == 1 && max_node == n) {
		base = 1;
	} else if (n >= 1 && min_node == 0 && max_node == n - 1) {
		base = 0;
	} else {
		Pronvek_notice(stderr,
			       "\n\n\n *** Error in graph: n=%1d but min_node=%1d and max_node=%1d\n"
			       " *** The position in reported in the file is not correct...\n", n, min_node, max_node);
		return Pronvek_io_error(io, Pronvek_IO_ERR_READTOKEN);
	}

	// n distinct node numbers in base..base+n-1: every node has its record
	std::vector<int> rec((size_t) n + 1, -1);
	for (size_t k = 0; k < r.node.size(); k++) {
		rec[r.node[k]] = (int) k;
	}
	*graph = graph_of_records(n, base, r, rec);
	return Pronvek_SUCCESS;
}

int Pronvek_read_graph_ascii(Pronvek_graph_tp **graph, const char *filename)
{
	*graph = NULL;
	Pronvek_io_tp *io = NULL;
	int rc = Pronvek_io_open(&io, filename, "r");
	if (rc == Pronvek_SUCCESS) {
		rc = read_ascii_records(graph, io);
	}
	int rc_close = Pronvek_io_close(io);
	if (rc == Pronvek_SUCCESS) {
		rc = rc_close;
	}

	if (rc == Pronvek_SUCCESS && Pronvek_verify_graph_read_from_disc) {
		rc = Pronvek_validate_graph(stderr, *graph);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_ERROR(rc);
		}
	}
	if (rc == Pronvek_SUCCESS) {
		rc = Pronvek_prepare_graph(*graph);
	}
	if (rc != Pronvek_SUCCESS) {
		Pronvek_free_graph(*graph);
		*graph = NULL;
	}
	return rc;
}

// ---------------------------------------------------------------------------
// Binary format

static int32_t from_le32(const unsigned char *b)
{
	return (int32_t) ((uint32_t) b[0] | ((uint32_t) b[1] << 8) | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24));
}

static void to_le32(unsigned char *b, int32_t v)
{
	uint32_t u = (uint32_t) v;
	for (int k = 0; k < 4; k++) {
		b[k] = (unsigned char) (u >> (8 * k));
	}
}

// Reads count little-endian int32 values and appends them to out, a bounded
// piece at a time, so a false count costs no more than the file holds.
static int read_int32s(Pronvek_io_tp *io, size_t count, std::vector<int> &out)
{
	const size_t piece = 65536;
	std::vector<unsigned char> buf;
	for (size_t done = 0; done < count;) {
		size_t m = std::min(piece, count - done);
		buf.resize(4 * m);
		int rc = Pronvek_io_read(io, buf.data(), 4 * m);
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
		for (size_t k = 0; k < m; k++) {
			out.push_back(from_le32(&buf[4 * k]));
		}
		done += m;
	}
	return Pronvek_SUCCESS;
}

// A node number or count from the file outside 0..n.
static int refuse_binary_value(Pronvek_io_tp *io, const char *what, int value, int n)
{
	return Pronvek_ERROR_FMT(Pronvek_ERR_FREAD,
				 "Error reading graph. The %s [%1d] is outside 0..%1d, after [%1lld] bytes in file[%s]", what,
				 value, n, (long long) io->bytes_read, io->filename);
}

// The body of the binary reader after the marker; *graph is set on success.
static int read_binary_records(Pronvek_graph_tp **graph, Pronvek_io_tp *io)
{
	std::vector<int> head;
	int rc = read_int32s(io, 1, head);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	int n = head[0];
	if (n < 0) {
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `g->n >= 0' is not TRUE");
		return Pronvek_ERR_PARAM;
	}

	file_records r;
	for (int rcount = 0; rcount < n; rcount++) {
		head.clear();
		if ((rc = read_int32s(io, 2, head)) != Pronvek_SUCCESS) {
			return rc;
		}
		int h = head[0], m = head[1];
		if (h < 0 || h > n) {
			return refuse_binary_value(io, "node number", h, n);
		}
		if (m < 0 || m > n) {
			return refuse_binary_value(io, "neighbour count", m, n);
		}
		r.node.push_back(h);
		r.count.push_back(m);
		r.start.push_back(r.nbr.size());
		if ((rc = read_int32s(io, (size_t) m, r.nbr)) != Pronvek_SUCCESS) {
			return rc;
		}
	}

	// a later record of a node replaces an earlier one; a record with count 0
	// still marks its node as present
	std::vector<int> rec((size_t) n + 1, -1);
	for (size_t k = 0; k < r.node.size(); k++) {
		rec[r.node[k]] = (int) k;
	}
	int min_node = n + 1, max_node = -1;
	for (int h = 0; h <= n; h++) {
		int k = rec[h];
		if (k < 0) {
			continue;
		}
		min_node = std::min(min_node, h);
		max_node = std::max(max_node, h);
		for (int jj = 0; jj < r.count[k]; jj++) {
			min_node = std::min(min_node, r.nbr[r.start[k] + jj]);
			max_node = std::max(max_node, r.nbr[r.start[k] + jj]);
		}
	}

	int base;
	if (n >= 1 && max_node == n && min_node == 1) {
		base = 1;
	} else if (n >= 1 && min_node == 0 && max_node == n - 1) {
		base = 0;
	} else {
		Pronvek_notice(stderr, "\n\nmin_node = %1d max_node = %1d. this should not happen.\n", min_node, max_node);
		Pronvek_ERROR(Pronvek_ERR_INTERNAL);
		return Pronvek_ERR_INTERNAL;
	}

	*graph = graph_of_records(n, base, r, rec);
	return Pronvek_SUCCESS;
}

int Pronvek_read_graph_binary(Pronvek_graph_tp **graph, const char *filename)
{
	*graph = NULL;
	Pronvek_io_tp *io = NULL;
	int rc = Pronvek_io_open(&io, filename, "rb");
	if (rc == Pronvek_SUCCESS) {
		std::vector<int> marker;
		rc = read_int32s(io, 1, marker);
		if (rc == Pronvek_SUCCESS) {
			rc = (marker[0] == -1 ? read_binary_records(graph, io) : 1);
		}
	}
	int rc_close = Pronvek_io_close(io);
	if (rc == Pronvek_SUCCESS) {
		rc = rc_close;
	}

	if (rc == Pronvek_SUCCESS) {
		rc = Pronvek_prepare_graph(*graph);
	}
	if (rc != Pronvek_SUCCESS) {
		Pronvek_free_graph(*graph);
		*graph = NULL;
	}
	return rc;
}

int Pronvek_read_graph(Pronvek_graph_tp **graph, const char *filename)
{
	int rc = Pronvek_read_graph_binary(graph, filename);
	if (rc == 1) {
		rc = Pronvek_read_graph_ascii(graph, filename);
	}
	return rc;
}

// ---------------------------------------------------------------------------
// Writers

int Pronvek_write_graph_2(FILE *fp, Pronvek_graph_tp *graph)
{
	fprintf(fp, "%1d\n", graph->n);
	for (int i = 0; i < graph->n; i++) {
		fprintf(fp, "%1d %1d", i, graph->nnbs[i]);
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			fprintf(fp, " %1d", graph->nbs[i][jj]);
		}
		fprintf(fp, "\n");
	}
	return Pronvek_SUCCESS;
}

int Pronvek_write_graph(const char *filename, Pronvek_graph_tp *graph)
{
	if (!filename || !graph) {
		return Pronvek_SUCCESS;
	}

	FILE *fp = fopen(filename, "w");
	if (!fp) {
		Pronvek_ERROR(Pronvek_ERR_FOPEN);
		return Pronvek_ERR_FOPEN;
	}
	Pronvek_write_graph_2(fp, graph);
	int failed = ferror(fp);
	failed = (fclose(fp) != 0) || failed;

	if (failed) {
		return Pronvek_ERROR_FMT(Pronvek_ERR_FWRITE, "Fail to write graph to file[%s]", filename);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_write_graph_binary(const char *filename, Pronvek_graph_tp *graph)
{
	if (!filename || !graph) {
		return Pronvek_SUCCESS;
	}

	Pronvek_io_tp *io = NULL;
	int rc = Pronvek_io_open(&io, filename, "wb");
	if (rc == Pronvek_SUCCESS) {
		std::vector<unsigned char> buf(8);
		to_le32(&buf[0], -1);
		to_le32(&buf[4], graph->n);
		rc = Pronvek_io_write(io, buf.data(), buf.size());
		// one write per record; stop at the first that fails
		for (int i = 0; i < graph->n && rc == Pronvek_SUCCESS; i++) {
			int m = graph->nnbs[i];
			buf.resize(4 * ((size_t) m + 2));
			to_le32(&buf[0], i + 1);
			to_le32(&buf[4], m);
			for (int jj = 0; jj < m; jj++) {
				to_le32(&buf[4 * ((size_t) jj + 2)], graph->nbs[i][jj] + 1);
			}
			rc = Pronvek_io_write(io, buf.data(), buf.size());
		}
	}
	int rc_close = Pronvek_io_close(io);
	if (rc == Pronvek_SUCCESS) {
		rc = rc_close;
	}
	return rc;
}
