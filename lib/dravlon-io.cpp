// Reader and writer of the mesh tool's matrix files, and the look-ups of the
// matrix type they are read into.
//
// Files go through plain standard streams, not the gzip layer. Everything the
// header says is checked before it is used: no read asks for more bytes than
// the file still holds (so a bogus count cannot cause a huge allocation; a
// source of unknown size, such as a pipe, is read in pieces that grow only as
// its data arrives), sizes
// must not be negative, a dense count must equal nrow ncol in 64-bit arithmetic,
// and every entry must lie inside the matrix, also after symmetric completion.
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "dravlon-io.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Prints the module's failure text and reports error 23 for the caller's site.
static void file_error(const char *function, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void file_error(const char *function, int line, const char *fmt, ...)
{
	va_list ap, aq;
	va_start(ap, fmt);
	va_copy(aq, ap);
	int len = vsnprintf(NULL, 0, fmt, ap);
	va_end(ap);
	std::vector<char> text((size_t) (len > 0 ? len : 0) + 1, '\0');
	vsnprintf(text.data(), text.size(), fmt, aq);
	va_end(aq);

	Pronvek_notice(stderr, "\n\n%s:%1d: *** ERROR *** \n\t%s\n\n", __FILE__, line, text.data());
	Pronvek_handle_error(__FILE__, function, line, Pronvek_source_id, Pronvek_ERR_MISC, "Condition `1==0' is not TRUE");
}

#define FILE_ERROR(...) file_error(__func__, __LINE__, __VA_ARGS__)

// A sparse matrix costs a graph node per row and a map slot per row or column,
// whatever its entries: sizes beyond SPARSE_ALLOWANCE and beyond
// SPARSE_PER_ENTRY times the entries are out of all proportion to the file.
static const long long SPARSE_ALLOWANCE = 1LL << 20;
static const long long SPARSE_PER_ENTRY = 16;

// Refuses a sparse header whose nrow or ncol is too large for its elems:
// prints the module's failure text and reports error 9. Returns 0 or 1.
static int refuse_sparse_size(const char *filename, int elems, int nrow, int ncol)
{
	long long limit = SPARSE_PER_ENTRY * (long long) elems;
	limit = (limit > SPARSE_ALLOWANCE ? limit : SPARSE_ALLOWANCE);
	if (nrow <= limit && ncol <= limit) {
		return 0;
	}
	char *msg = NULL;
	Pronvek_sprintf(&msg, "Sparse matrix in file [%s] is %1d by %1d but holds %1d entries: sizes above %1lld are refused",
			filename, nrow, ncol, elems, limit);
	Pronvek_notice(stderr, "\n\n%s:%1d: *** ERROR *** \n\t%s\n\n", __FILE__, __LINE__, msg);
	Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, msg);
	Free(msg);
	return 1;
}

static int standard_whence(int whence)
{
	return whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END;
}

// Opens filename for binary reading and positions it as the reader does.
// Returns the stream, or NULL with *failure 1 (cannot open) or 2 (cannot position).
static FILE *open_positioned(const char *filename, long offset, int whence, int *failure)
{
	FILE *fp = (filename ? fopen(filename, "rb") : NULL);

	*failure = 0;
	if (!fp) {
		*failure = 1;
	} else if (standard_whence(whence) && fseek(fp, offset, whence) != 0) {
		fclose(fp);
		fp = NULL;
		*failure = 2;
	}
	return fp;
}

typedef struct {
	FILE *fp;
	const char *filename;
	long long size;			       // bytes in the file, or -1 when it is not a regular file
} reader_tp;

// 1 when the file still holds n items of size bytes after the current position.
static int fits(reader_tp *rd, size_t n, size_t size)
{
	if (rd->size < 0) {
		return 1;
	}
	long pos = ftell(rd->fp);
	long long left = (pos < 0 || pos > rd->size ? 0 : rd->size - pos);
	return (unsigned long long) n * size <= (unsigned long long) left;
}

// Reports that n items of size bytes could not be read from position pos.
static void read_failed(reader_tp *rd, size_t n, size_t size, long pos, const char *function, int line)
{
	file_error(function, line, "Fail to read [%1u] elems of size [%1u] from file [%s], at position %ld\n", (unsigned) n,
		   (unsigned) size, rd->filename, pos);
}

// Reads `keep' of n items of size bytes into buf and skips the other n - keep,
// after checking that the file holds all n. Returns 0, or 1 after the report.
static int read_items(reader_tp *rd, void *buf, size_t n, size_t keep, size_t size, const char *function, int line)
{
	long pos = ftell(rd->fp);
	int ok = fits(rd, n, size);

	if (ok && keep > 0) {
		ok = (fread(buf, size, keep, rd->fp) == keep);
	}
	// the rest is read and dropped, not skipped by a seek: a pipe cannot seek
	unsigned char drop[4096];
	for (size_t left = (n - keep) * size; ok && left > 0;) {
		size_t m = (left < sizeof(drop) ? left : sizeof(drop));
		ok = (fread(drop, 1, m, rd->fp) == m);
		left -= m;
	}
	if (!ok) {
		read_failed(rd, n, size, pos, function, line);
	}
	return ok ? 0 : 1;
}

// Bytes a source of unknown size is first read in; the buffer then at most doubles per piece.
static const size_t piece_bytes = (size_t) 1 << 20;

#define READ_ITEMS(rd, buf, n, size) read_items((rd), (buf), (size_t) (n), (size_t) (n), (size), __func__, __LINE__)

// A new array of n items of size bytes read from the file; NULL after the
// report. The array is allocated only when the file holds the items; from a
// source of unknown size it grows piece by piece as the items arrive.
static void *read_new(reader_tp *rd, size_t n, size_t size, const char *function, int line)
{
	char *buf = NULL;

	if (rd->size >= 0 || n * size <= piece_bytes) {
		if (fits(rd, n, size)) {
			buf = Malloc(n * size, char);
		}
		if (read_items(rd, buf, n, n, size, function, line) != 0) {
			Free(buf);
		}
		return buf;
	}

	long pos = ftell(rd->fp);
	size_t have = 0, piece = piece_bytes / size;
	while (have < n) {
		size_t step = (have > piece ? have : piece);
		size_t want = (n - have < step ? n - have : step);
		buf = Realloc(buf, (have + want) * size, char);
		size_t got = fread(buf + have * size, size, want, rd->fp);
		have += got;
		if (got < want) {
			read_failed(rd, n, size, pos, function, line);
			Free(buf);
			break;
		}
	}
	return buf;
}

#define READ_NEW(rd, n, type) ((type *) read_new((rd), (size_t) (n), sizeof(type), __func__, __LINE__))

static double *ints_to_doubles(const int *x, int n)
{
	double *y = Malloc(n, double);
	for (int k = 0; k < n; k++) {
		y[k] = (double) x[k];
	}
	return y;
}

// Dense values, turned column-major when stored row after row.
static int read_dense(reader_tp *rd, Pronvek_matrix_tp *M, int integer, int rowmajor)
{
	int n = M->elems;

	if (integer) {
		if (!(M->iA = READ_NEW(rd, n, int))) {
			return 1;
		}
		M->A = ints_to_doubles(M->iA, n);
	} else {
		if (!(M->A = READ_NEW(rd, n, double))) {
			return 1;
		}
	}

	// (an empty matrix has nothing to move, however many rows or columns it has)
	if (rowmajor && n > 0) {
		// the value of (r, s) is at r ncol + s in the file and goes to r + s nrow
		size_t nrow = (size_t) M->nrow, ncol = (size_t) M->ncol;
		std::vector<double> file_order(M->A, M->A + n);
		for (size_t r = 0; r < nrow; r++) {
			for (size_t s = 0; s < ncol; s++) {
				M->A[r + s * nrow] = file_order[r * ncol + s];
			}
		}
		if (integer) {
			for (int k = 0; k < n; k++) {
				M->iA[k] = (int) M->A[k];
			}
		}
	}
	return 0;
}

// Sparse triplets: three whole arrays when column-major, records when row-major.
static int read_sparse(reader_tp *rd, Pronvek_matrix_tp *M, int integer, int rowmajor)
{
	int n = M->elems;
	size_t vsize = (integer ? sizeof(int) : sizeof(double));

	if (!rowmajor) {
		if (!(M->i = READ_NEW(rd, n, int)) || !(M->j = READ_NEW(rd, n, int))) {
			return 1;
		}
		if (integer) {
			if (!(M->ivalues = READ_NEW(rd, n, int))) {
				return 1;
			}
			M->values = ints_to_doubles(M->ivalues, n);
		} else if (!(M->values = READ_NEW(rd, n, double))) {
			return 1;
		}
		return 0;
	}

	// Row-major: the records are gathered as they arrive and the arrays are
	// allocated only when all of them have been read.
	std::vector<int> ri, si, ivs;
	std::vector<double> vs;
	if (rd->size >= 0 && fits(rd, (size_t) n, 2 * sizeof(int) + vsize)) {
		ri.reserve(n);
		si.reserve(n);
		if (integer) {
			ivs.reserve(n);
		} else {
			vs.reserve(n);
		}
	}
	for (int k = 0; k < n; k++) {
		int r, s, iv = 0;
		double v = 0.0;
		if (READ_ITEMS(rd, &r, 1, sizeof(int)) || READ_ITEMS(rd, &s, 1, sizeof(int))
		    || (integer ? READ_ITEMS(rd, &iv, 1, sizeof(int)) : READ_ITEMS(rd, &v, 1, sizeof(double)))) {
			return 1;
		}
		ri.push_back(r);
		si.push_back(s);
		if (integer) {
			ivs.push_back(iv);
		} else {
			vs.push_back(v);
		}
	}
	M->i = Calloc(n, int);
	M->j = Calloc(n, int);
	M->values = Calloc(n, double);
	if (integer) {
		M->ivalues = Calloc(n, int);
	}
	for (int k = 0; k < n; k++) {
		M->i[k] = ri[k];
		M->j[k] = si[k];
		M->values[k] = (integer ? (double) ivs[k] : vs[k]);
		if (integer) {
			M->ivalues[k] = ivs[k];
		}
	}
	return 0;
}

// Moves every entry to the upper triangle and appends the mirror of each
// off-diagonal entry behind all entries.
static int complete_symmetric(reader_tp *rd, Pronvek_matrix_tp *M)
{
	int n = M->elems, below = 0, above = 0, nneq = 0;

	for (int k = 0; k < n; k++) {
		below = below || (M->i[k] > M->j[k]);
		above = above || (M->i[k] < M->j[k]);
		nneq += (M->i[k] != M->j[k]);
	}
	if (below && above) {
		FILE_ERROR("Not all entries satisfy all i >= j, or all j <= i, in the symmetric case. Do not know what to do...");
		return 1;
	}
	if ((int64_t) n + nneq > INT_MAX) {
		FILE_ERROR("Symmetric matrix in file [%s] has too many entries (%1d) to complete", rd->filename, n);
		return 1;
	}
	if (nneq == 0) {
		return 0;
	}

	int m = n + nneq;
	M->i = Realloc(M->i, m, int);
	M->j = Realloc(M->j, m, int);
	M->values = Realloc(M->values, m, double);
	if (M->ivalues) {
		M->ivalues = Realloc(M->ivalues, m, int);
	}
	int tail = n;
	for (int k = 0; k < n; k++) {
		if (M->i[k] > M->j[k]) {
			int t = M->i[k];
			M->i[k] = M->j[k];
			M->j[k] = t;
		}
		if (M->i[k] != M->j[k]) {
			M->i[tail] = M->j[k];
			M->j[tail] = M->i[k];
			M->values[tail] = M->values[k];
			if (M->ivalues) {
				M->ivalues[tail] = M->ivalues[k];
			}
			tail++;
		}
	}
	M->elems = m;
	return 0;
}

// 0 when every entry lies inside nrow by ncol, else the index of the first that does not, plus 1.
static int first_outside(const Pronvek_matrix_tp *M)
{
	for (int k = 0; k < M->elems; k++) {
		if (M->i[k] < 0 || M->i[k] >= M->nrow || M->j[k] < 0 || M->j[k] >= M->ncol) {
			return k + 1;
		}
	}
	return 0;
}

// Header and body of one matrix into the zeroed record M.
static int read_matrix(reader_tp *rd, Pronvek_matrix_tp *M)
{
	int H, head[8];

	if (READ_ITEMS(rd, &H, 1, sizeof(int))) {
		return 1;
	}
	if (H < 8) {
		FILE_ERROR("Header in file [%s] is only %1d (< 8) ints long.", rd->filename, H);
		return 1;
	}
	if (read_items(rd, head, (size_t) H, 8, sizeof(int), __func__, __LINE__)) {
		return 1;
	}

	// head[0] is the version, which is not used
	int elems = head[1], nrow = head[2], ncol = head[3];
	int dense = (head[4] == 0), integer = (head[5] == 0), matrixtype = head[6], rowmajor = (head[7] == 0);

	if (elems < 0 || nrow < 0 || ncol < 0) {
		FILE_ERROR("Negative size in file [%s]: elems = %1d, nrow = %1d, ncol = %1d", rd->filename, elems, nrow, ncol);
		return 1;
	}
	M->elems = elems;
	M->nrow = nrow;
	M->ncol = ncol;

	if (dense) {
		if (matrixtype == 1 || matrixtype == 2) {
			FILE_ERROR(" (dense && (symmetric || diagonal)) is not yet implemented.");
			return 1;
		}
		if (matrixtype != 0) {
			FILE_ERROR("Dense matrix in file [%s] has unknown matrix type %1d", rd->filename, matrixtype);
			return 1;
		}
		if ((int64_t) elems != (int64_t) nrow * (int64_t) ncol) {
			FILE_ERROR("Dense matrix in file [%s] holds %1d values, not nrow * ncol = %1d * %1d", rd->filename, elems,
				   nrow, ncol);
			return 1;
		}
		return read_dense(rd, M, integer, rowmajor);
	}

	if (refuse_sparse_size(rd->filename, elems, nrow, ncol) || read_sparse(rd, M, integer, rowmajor)) {
		return 1;
	}
	if (matrixtype == 1 && complete_symmetric(rd, M)) {
		return 1;
	}
	int bad = first_outside(M);
	if (bad) {
		FILE_ERROR("Entry %1d = (%1d, %1d) in file [%s] lies outside the %1d by %1d matrix", bad - 1, M->i[bad - 1],
			   M->j[bad - 1], rd->filename, nrow, ncol);
		return 1;
	}
	return Pronvek_matrix_add_graph_and_hash(M) == 0 ? 0 : 1;
}

Pronvek_matrix_tp *Pronvek_read_dravlon_file(const char *filename, long offset, int whence)
{
	int failure;
	FILE *fp = open_positioned(filename, offset, whence, &failure);

	if (failure == 1) {
		FILE_ERROR("Fail to open file [%s]", filename ? filename : "(null)");
		return NULL;
	}
	if (failure == 2) {
		FILE_ERROR("Fail to position file [%s] at offset %ld, whence %1d", filename, offset, whence);
		return NULL;
	}

	reader_tp rd = { fp, filename, -1 };
	struct stat st;
	if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode)) {
		rd.size = (long long) st.st_size;
	}

	Pronvek_matrix_tp *M = Calloc(1, Pronvek_matrix_tp);
	M->tell = -1;
	if (read_matrix(&rd, M) == 0) {
		M->filename = Pronvek_strdup(filename);
		M->offset = offset;
		M->whence = whence;
		M->tell = ftell(fp);
	} else {
		Pronvek_matrix_free(M);
		M = NULL;
	}
	fclose(fp);
	return M;
}

// Writes n items of size bytes. Returns 0, or 1 after the report.
static int write_items(FILE *fp, const void *buf, size_t n, size_t size, const char *filename, int line)
{
	if (n > 0 && fwrite(buf, size, n, fp) != n) {
		file_error("Pronvek_write_dravlon_file", line, "Fail to write [%1u] elems of size [%1u] from file [%s], at position %ld\n",
			   (unsigned) n, (unsigned) size, filename, ftell(fp));
		return 1;
	}
	return 0;
}

#define WRITE_ITEMS(buf, n, size) write_items(fp, (buf), (size_t) (n), (size), filename, __LINE__)

static int write_matrix(FILE *fp, const Pronvek_matrix_tp *M, const char *filename)
{
	int dense = (M->A || M->iA);
	int integer = (dense ? M->iA != NULL : M->ivalues != NULL);
	int H = 8;
	int head[8] = { 0, M->elems, M->nrow, M->ncol, dense ? 0 : 1, integer ? 0 : 1, 0, 1 };

	if (WRITE_ITEMS(&H, 1, sizeof(int)) || WRITE_ITEMS(head, 8, sizeof(int))) {
		return 1;
	}
	if (dense) {
		return integer ? WRITE_ITEMS(M->iA, M->elems, sizeof(int)) : WRITE_ITEMS(M->A, M->elems, sizeof(double));
	}
	if (WRITE_ITEMS(M->i, M->elems, sizeof(int)) || WRITE_ITEMS(M->j, M->elems, sizeof(int))) {
		return 1;
	}
	return integer ? WRITE_ITEMS(M->ivalues, M->elems, sizeof(int)) : WRITE_ITEMS(M->values, M->elems, sizeof(double));
}

int Pronvek_write_dravlon_file(Pronvek_matrix_tp *M, const char *filename, long offset, int whence)
{
	(void) offset;			       // appending always goes after the current end
	if (!M) {
		return 0;
	}

	FILE *fp = (filename ? fopen(filename, standard_whence(whence) ? "ab" : "wb") : NULL);
	if (!fp) {
		FILE_ERROR("Fail to open file [%s]", filename ? filename : "(null)");
		return 1;
	}

	int rc = write_matrix(fp, M, filename);
	// buffered bytes reach the file only now: a failed close is a failed write
	if (fclose(fp) != 0 && rc == 0) {
		FILE_ERROR("Fail to close file [%s]", filename);
		rc = 1;
	}
	return rc;
}

int Pronvek_is_dravlon_file(const char *filename, long offset, int whence)
{
	int failure, H = 0, rc = 1;
	FILE *fp = open_positioned(filename, offset, whence, &failure);

	if (fp) {
		if (fread(&H, sizeof(int), 1, fp) == 1 && H == 8) {
			rc = 0;
		}
		fclose(fp);
	}
	return rc;
}

static void free_graph_and_hash(Pronvek_matrix_tp *M)
{
	if (M->graph) {
		Pronvek_free_graph(M->graph);
		M->graph = NULL;
	}
	if (M->htable) {
		int nmaps = (M->htable_column_order ? M->ncol : M->nrow);
		for (int k = 0; k < nmaps; k++) {
			if (M->htable[k]) {
				map_id_free(M->htable[k]);
				Free(M->htable[k]);
			}
		}
		Free(M->htable);
	}
}

int Pronvek_matrix_add_graph_and_hash(Pronvek_matrix_tp *M)
{
	if (!M || !M->i) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(M->j && M->values && M->elems >= 0 && M->nrow >= 0 && M->ncol >= 0, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(first_outside(M) == 0, Pronvek_ERR_ARG);

	int n = M->elems, nrow = M->nrow, ncol = M->ncol;
	free_graph_and_hash(M);

	// pattern graph: row r lists its off-diagonal columns, all lists in one block
	Pronvek_graph_tp *g = Calloc(1, Pronvek_graph_tp);
	g->n = nrow;
	g->nnbs = Calloc(nrow, int);
	g->nbs = Calloc(nrow, int *);
	int total = 0;
	for (int k = 0; k < n; k++) {
		if (M->i[k] != M->j[k]) {
			g->nnbs[M->i[k]]++;
			total++;
		}
	}
	if (total > 0) {
		int *block = Calloc(total, int);
		for (int r = 0, start = 0; r < nrow; r++) {
			if (g->nnbs[r] > 0) {
				g->nbs[r] = block + start;
				start += g->nnbs[r];
				g->nnbs[r] = 0;
			}
		}
		for (int k = 0; k < n; k++) {
			int r = M->i[k];
			if (r != M->j[k]) {
				g->nbs[r][g->nnbs[r]++] = M->j[k];
			}
		}
	}
	M->graph = g;
	Pronvek_CALL(Pronvek_prepare_graph(g));

	// lookup maps, keyed by row within a column or by column within a row
	M->htable_column_order = (nrow < ncol);
	const int *owner = (M->htable_column_order ? M->j : M->i);
	const int *key = (M->htable_column_order ? M->i : M->j);
	int nmaps = (M->htable_column_order ? ncol : nrow);
	std::vector<long> hint(nmaps, 1);
	for (int k = 0; k < n; k++) {
		hint[owner[k]] += (M->i[k] != M->j[k]);
	}
	// a row (column) that no entry touches gets no map
	M->htable = Calloc(nmaps, map_id *);
	for (int k = 0; k < n; k++) {
		map_id **h = &M->htable[owner[k]];
		if (!*h) {
			*h = Calloc(1, map_id);
			map_id_init_hint(*h, hint[owner[k]]);
		}
		map_id_set(*h, key[k], M->values[k]);
	}
	return Pronvek_SUCCESS;
}

// Sparse look-up of a position known to lie inside the matrix.
static double sparse_value(const Pronvek_matrix_tp *M, int i, int j)
{
	map_id *h = M->htable[M->htable_column_order ? j : i];
	double *p = (h ? map_id_ptr(h, M->htable_column_order ? i : j) : NULL);
	return p ? *p : 0.0;
}

static double dense_value(const Pronvek_matrix_tp *M, int i, int j)
{
	size_t k = (size_t) i + (size_t) j * (size_t) M->nrow;
	return M->A ? M->A[k] : (double) M->iA[k];
}

double Pronvek_matrix_get(int i, int j, Pronvek_matrix_tp *M)
{
	if (!M || i < 0 || i >= M->nrow || j < 0 || j >= M->ncol) {
		Pronvek_ERROR_MSG(Pronvek_ERR_ARG, "matrix position outside the matrix");
		return NAN;
	}
	return M->i ? sparse_value(M, i, j) : dense_value(M, i, j);
}

int Pronvek_matrix_get_row(double *row, int i, Pronvek_matrix_tp *M)
{
	Pronvek_ASSERT_RETURN(row && M, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(i >= 0 && i < M->nrow, Pronvek_ERR_ARG);

	int ncol = M->ncol;
	if (!M->i) {
		for (int s = 0; s < ncol; s++) {
			row[s] = dense_value(M, i, s);
		}
	} else if (M->htable_column_order) {
		for (int s = 0; s < ncol; s++) {
			row[s] = sparse_value(M, i, s);
		}
	} else {
		map_id *h = M->htable[i];
		for (int s = 0; s < ncol; s++) {
			row[s] = 0.0;
		}
		for (long k = -1; h && (k = map_id_next(h, k)) != -1;) {
			row[h->contents[k].key] = h->contents[k].value;
		}
	}
	return Pronvek_SUCCESS;
}

double *Pronvek_matrix_get_diagonal(Pronvek_matrix_tp *M)
{
	if (!M) {
		return NULL;
	}
	if (M->nrow != M->ncol) {
		Pronvek_stop(stderr, 1, "*** %s:%1d ***  Not a diagonal matrix: %1d != %1d\n", __FILE__, __LINE__, M->nrow,
			     M->ncol);
	}
	if (M->nrow == 0) {
		return NULL;
	}

	int n = M->nrow;
	double *diag = Calloc(n, double);
	if (M->i) {
		for (int k = 0; k < M->elems; k++) {
			if (M->i[k] == M->j[k]) {
				diag[M->i[k]] = M->values[k];
			}
		}
	} else {
		for (int r = 0; r < n; r++) {
			diag[r] = dense_value(M, r, r);
		}
	}
	return diag;
}

template <typename T> static T *copy_of(const T *x, int n)
{
	if (!x) {
		return NULL;
	}
	T *y = Malloc(n, T);
	memcpy(y, x, (size_t) n * sizeof(T));
	return y;
}

// New element (s, r) = old (r, s), both column-major.
template <typename T> static T *transposed(const T *x, int nrow, int ncol)
{
	if (!x) {
		return NULL;
	}
	T *y = Malloc((size_t) nrow * (size_t) ncol, T);
	for (size_t r = 0; ncol > 0 && r < (size_t) nrow; r++) {
		for (size_t s = 0; s < (size_t) ncol; s++) {
			y[s + r * (size_t) ncol] = x[r + s * (size_t) nrow];
		}
	}
	return y;
}

Pronvek_matrix_tp *Pronvek_matrix_transpose(Pronvek_matrix_tp *M)
{
	if (!M) {
		return NULL;
	}

	Pronvek_matrix_tp *T = Calloc(1, Pronvek_matrix_tp);
	T->nrow = M->ncol;
	T->ncol = M->nrow;
	T->elems = M->elems;
	if (M->i) {
		T->i = copy_of(M->j, M->elems);
		T->j = copy_of(M->i, M->elems);
		T->values = copy_of(M->values, M->elems);
		Pronvek_matrix_add_graph_and_hash(T);
	} else {
		T->A = transposed(M->A, M->nrow, M->ncol);
		T->iA = transposed(M->iA, M->nrow, M->ncol);
	}
	T->filename = (M->filename ? Pronvek_strdup(M->filename) : NULL);
	T->offset = M->offset;
	T->whence = M->whence;
	T->tell = M->tell;
	return T;
}

Pronvek_matrix_tp *Pronvek_matrix_1(int n)
{
	if (n < 1) {
		return NULL;
	}

	Pronvek_matrix_tp *M = Calloc(1, Pronvek_matrix_tp);
	M->nrow = n;
	M->ncol = 1;
	M->elems = n;
	M->A = Malloc(n, double);
	for (int k = 0; k < n; k++) {
		M->A[k] = 1.0;
	}
	M->tell = -1;
	return M;
}

int Pronvek_matrix_free(Pronvek_matrix_tp *M)
{
	if (!M) {
		return Pronvek_SUCCESS;
	}
	free_graph_and_hash(M);
	Free(M->i);
	Free(M->j);
	Free(M->ivalues);
	Free(M->values);
	Free(M->iA);
	Free(M->A);
	Free(M->filename);
	Free(M);
	return Pronvek_SUCCESS;
}

int Pronvek_file_exists(const char *filename, const char *mode)
{
	FILE *fp = (filename && mode ? fopen(filename, mode) : NULL);

	if (!fp) {
		return 1;
	}
	fclose(fp);
	return 0;
}
