// Byte fixtures of mesh-tool matrix files.
#include "dravlon_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace dravlon {

// Appends the bytes as they lie in memory, without padding or alignment, so a double may directly
// follow a single integer.
static void put_raw(bytes &b, const void *p, size_t n)
{
	const unsigned char *c = static_cast<const unsigned char *>(p);
	b.insert(b.end(), c, c + n);
}

void put_int(bytes &b, int32_t v)
{
	put_raw(b, &v, sizeof(v));
}

void put_double(bytes &b, double v)
{
	put_raw(b, &v, sizeof(v));
}

void put_value(bytes &b, double v, bool integer)
{
	if (integer) {
		put_int(b, (int32_t) v);
	} else {
		put_double(b, v);
	}
}

void put_header(bytes &b, const header &h, bool fill)
{
	// H counts the integers after itself, so the default of 8 gives a header of 36 bytes. With H
	// above 8 and fill unset, the header ends short of its stated length.
	put_int(b, h.H);
	int fields[8] = { h.version, h.elems, h.nrow, h.ncol, h.datatype, h.valuetype, h.matrixtype, h.storagetype };
	for (int k = 0; k < 8; k++) {
		put_int(b, fields[k]);
	}
	for (int k = 8; fill && k < h.H; k++) {
		put_int(b, -77);
	}
}

bytes dense(int nrow, int ncol, const std::vector<double> &values, bool rowmajor, bool integer, int H, int elems)
{
	bytes b;
	// A negative elems means the true count; any other value is written as given, even if it
	// disagrees with the data.
	put_header(b, { H, 0, elems >= 0 ? elems : (int) values.size(), nrow, ncol, 0, integer ? 0 : 1, 0, rowmajor ? 0 : 1 });
	for (double v : values) {
		put_value(b, v, integer);
	}
	return b;
}

bytes sparse(int nrow, int ncol, const std::vector<entry> &entries, int matrixtype, bool rowmajor, bool integer, int H,
	     int elems)
{
	bytes b;
	put_header(b, { H, 0, elems >= 0 ? elems : (int) entries.size(), nrow, ncol, 1, integer ? 0 : 1, matrixtype,
			rowmajor ? 0 : 1 });
	// Entries (0, 0, 1.5) and (1, 2, 2.5) become 0 0 1.5 1 2 2.5 as records, or 0 1 0 2 1.5 2.5 as
	// three arrays.
	if (rowmajor) {
		for (const entry &e : entries) {
			put_int(b, e.i);
			put_int(b, e.j);
			put_value(b, e.v, integer);
		}
	} else {
		for (const entry &e : entries) {
			put_int(b, e.i);
		}
		for (const entry &e : entries) {
			put_int(b, e.j);
		}
		for (const entry &e : entries) {
			put_value(b, e.v, integer);
		}
	}
	return b;
}

namespace {
// Only the process that registered the paths removes them: a forked death
// test that exits must not take its parent's files away.
struct Registry {
	std::vector<std::string> paths;
	long owner = (long) getpid();
	~Registry()
	{
		if ((long) getpid() != owner) {
			return;
		}
		for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
			remove(it->c_str());
		}
	}
};
Registry &registry()
{
	// Built on first use and destroyed at normal process exit, which is when the paths are
	// removed.
	static Registry r;
	return r;
}
}				// namespace

void remove_at_exit(const std::string &path)
{
	// A path registered again keeps its first place, so the removal order does not change.
	for (const std::string &p : registry().paths) {
		if (p == path) {
			return;
		}
	}
	registry().paths.push_back(path);
}

std::string temp_path(const std::string &name)
{
	std::string path = testing::TempDir() + "dravlon-" + std::to_string((long) getpid()) + "-" + name;
	remove_at_exit(path);
	return path;
}

std::string write_file(const std::string &path, const bytes &b, bool append)
{
	FILE *fp = fopen(path.c_str(), append ? "ab" : "wb");
	if (fp) {
		// An empty b still creates the file, or truncates it when not appending.
		if (!b.empty()) {
			fwrite(b.data(), 1, b.size(), fp);
		}
		fclose(fp);
	}
	return path;
}

bytes read_file(const std::string &path)
{
	bytes b;
	FILE *fp = fopen(path.c_str(), "rb");
	if (fp) {
		unsigned char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) {
			b.insert(b.end(), buf, buf + n);
		}
		fclose(fp);
	}
	return b;
}

int32_t int_at(const bytes &b, size_t off)
{
	int32_t v = 0;
	// An offset with fewer than four bytes left gives 0. The copy is by memcpy because off need
	// not be aligned.
	if (off + sizeof(v) <= b.size()) {
		memcpy(&v, b.data() + off, sizeof(v));
	}
	return v;
}

}				// namespace dravlon
