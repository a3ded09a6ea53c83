// Byte fixtures of mesh-tool matrix files: a header of 32-bit integers and the
// values in native byte order, built field by field so that tests can also
// write broken files (wrong counts, bad indices, short data).
#ifndef ZARN_TEST_DRAVLON_FIXTURES_H
#define ZARN_TEST_DRAVLON_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace dravlon {

typedef std::vector<unsigned char> bytes;

// Header fields in file order.
struct header {
	int H;
	int version;
	int elems;
	int nrow;
	int ncol;
	int datatype;				       // 0 dense, else sparse
	int valuetype;				       // 0 int32, else double
	int matrixtype;				       // 0 general, 1 symmetric, 2 diagonal
	int storagetype;			       // 0 row-major, else column-major
};

struct entry {
	int i;
	int j;
	double v;
};

void put_int(bytes &b, int32_t v);
void put_double(bytes &b, double v);
void put_value(bytes &b, double v, bool integer);       // int32 (truncated) or double
// Writes H, the eight fields and, when fill is set, H - 8 filler integers (-77).
void put_header(bytes &b, const header &h, bool fill = true);

// Dense matrix; values in file order (row after row when rowmajor). elems is
// values.size() unless given (>= 0).
bytes dense(int nrow, int ncol, const std::vector<double> &values, bool rowmajor, bool integer, int H = 8,
	    int elems = -1);

// Sparse matrix of the given entries: three arrays when column-major, records
// when row-major.
bytes sparse(int nrow, int ncol, const std::vector<entry> &entries, int matrixtype, bool rowmajor, bool integer,
	     int H = 8, int elems = -1);

// A path in the test temporary directory, unique to this process and name;
// whatever is made there is removed when the process ends.
std::string temp_path(const std::string &name);

// Removes path (a file or an empty directory) when the process ends; paths
// go in reverse order of registration, so register a directory before its files.
void remove_at_exit(const std::string &path);

// Writes (or appends) the bytes to path; returns path.
std::string write_file(const std::string &path, const bytes &b, bool append = false);

// The whole content of a file (empty when it cannot be read).
bytes read_file(const std::string &path);

// The int32 at byte offset off of b.
int32_t int_at(const bytes &b, size_t off);

}				// namespace dravlon

#endif
