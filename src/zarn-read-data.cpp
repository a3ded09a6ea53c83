// Data-file readers. Every numeric reader rests on zarn_read_data_all, which
// takes a text file of numbers (plain or gzip) or a dense mesh-tool matrix
// file, so the front end may write either. The readers keep no state; the
// arrays they return belong to the caller.
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dravlon-io.h"
#include "error-handler.h"
#include "graph.h"
#include "io.h"
#include "zarn-read-data.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The values of a dense matrix row by row (element (i, j) at i ncol + j); M
// is released.
static int dense_matrix_values(double **x, int *n, Pronvek_matrix_tp *M, const char *filename)
{
	int64_t total = (int64_t) M->nrow * (int64_t) M->ncol;
	if (M->i != NULL || (int64_t) M->elems != total) {
		// The matrix goes before the stop, which a caller may survive.
		int elems = M->elems, nrow = M->nrow, ncol = M->ncol;
		Pronvek_matrix_free(M);
		zarn_error_general_fmt("zarn_read_data_all: file [%s] holds a sparse matrix (%d of %d x %d entries "
				       "stored); data files need a dense one", filename, elems, nrow, ncol);
	}

	*n = M->elems;
	*x = NULL;
	if (total == 0) {
		// An empty matrix may still have a huge side: nothing to move.
		Pronvek_matrix_free(M);
		return 0;
	}
	*x = Calloc(total, double);
	for (int i = 0; i < M->nrow; i++) {
		for (int j = 0; j < M->ncol; j++) {
			int64_t from = i + (int64_t) j * M->nrow;
			(*x)[(int64_t) i * M->ncol + j] = (M->A ? M->A[from] : (double) M->iA[from]);
		}
	}
	Pronvek_matrix_free(M);
	return 0;
}

// zarn_read_data_all, and for a text file the numbers per line: *line_width
// (when not NULL) = the count of every line that holds numbers when there are
// at least two such lines and all hold the same count, else 0.
static int read_all(double **x, int *n, int *line_width, const char *filename)
{
	*x = NULL;
	*n = 0;
	if (line_width) {
		*line_width = 0;
	}
	if (!filename) {
		return 0;
	}

	if (Pronvek_is_dravlon_file(filename, 0, -1) == 0) {
		Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(filename, 0, -1);
		if (!M) {
			return 23;
		}
		dense_matrix_values(x, n, M, filename);
		return 0;
	}

	Pronvek_io_tp *io = NULL;
	int err = Pronvek_io_open(&io, filename, "r");
	if (err) {
		Pronvek_io_close(io);
		return err;
	}

	int count = 0, room = 1000;
	double *v = Calloc(room, double);
	char *token = NULL;
	// Numbers of the current line and of the lines before it (-1: they differ).
	int64_t line = -1;
	int on_line = 0, width = 0, lines = 0;
	auto end_line = [&]() {
		if (on_line) {
			width = (lines == 0 || width == on_line ? on_line : -1);
			lines++;
		}
		on_line = 0;
	};
	while (Pronvek_io_next_token(&token, io) == 0 && token) {
		// strtod reads a whole number token as sscanf does, only faster; any
		// other token goes to sscanf, whose rules for a partial number hold,
		// and so does a NaN, whose payload the two set apart.
		char *end = NULL;
		double value = strtod(token, &end);
		int whole = (end != token && *end == '\0' && !isnan(value));
		if (!whole && sscanf(token, "%lf", &value) != 1) {
			if (count == 0) {
				// A header line would leave the file without numbers: a fit
				// without these data is no answer to the model asked for.
				long long at = (long long) io->lines_read;
				std::string text(token);
				Free(v);
				Pronvek_io_close(io);
				zarn_error_general_fmt("zarn_read_data_all: file [%s]: line %lld begins with [%s], which is not a "
						       "number; data files hold numbers only (comment lines begin with '#')",
						       filename, at, text.c_str());
			}
			fprintf(stderr, "\n*** Warning *** zarn_read_data_all: file [%s]: reading stops at token [%s] on line "
				"%lld; the rest of the file is ignored\n", filename, token, (long long) io->lines_read);
			break;
		}
		if (io->lines_read != line) {
			end_line();
			line = io->lines_read;
		}
		on_line++;
		if (count == room) {
			room += 1000;
			v = Realloc(v, room, double);
		}
		v[count++] = value;
	}
	end_line();
	const char *why = NULL;
	if (!token && Pronvek_io_read_failed(io, &why)) {
		// The end of what could be read is not the end of the file: the rows
		// after it would be lost without a word.
		std::string text(why);
		long long at = (long long) io->lines_read;
		Free(v);
		Pronvek_io_close(io);
		zarn_error_general_fmt("zarn_read_data_all: cannot read file [%s] after line %lld: %s (a file cut short, "
				       "damaged or not a file)", filename, at, text.c_str());
	}
	if (line_width && lines >= 2 && width > 0) {
		*line_width = width;
	}

	err = Pronvek_io_close(io);
	if (err) {
		Free(v);
		return err;
	}
	if (count == 0) {
		Free(v);
	}
	*x = v;
	*n = count;
	return 0;
}

int zarn_read_data_all(double **x, int *n, const char *filename)
{
	return read_all(x, n, NULL, filename);
}

// zarn_read_data_all for a reader that cannot go on without the file: an error
// that the error handler returned ends the run.
static void read_numbers(const char *fn, double **x, int *n, const char *filename)
{
	int err = zarn_read_data_all(x, n, filename);
	if (err) {
		zarn_error_general_fmt("%s: cannot read file [%s] (error %d)", fn, filename, err);
	}
}

// The index that the number at position pos of a file names; a number that is
// not finite or lies outside [0, n) ends the run. The stops of the readers
// release what they read first, so that a handler that lets a stop return
// leaks nothing.
static int checked_index(const char *fn, const char *filename, double *v, int count, int pos, int n)
{
	double index = v[pos];
	if (!(index >= 0.0 && index < (double) n)) {
		Free(v);
		zarn_error_file_error(fn, filename, count, pos, index);
	}
	return (int) index;
}

int zarn_read_data_general(double **x, int **ix, int *nrows, const char *filename, int n, int column,
			   double default_value, int n_value_columns, int verbose)
{
	if (!x && !ix) {
		zarn_error_general("zarn_read_data_general: neither x nor ix is given");
	}

	double *v = NULL;
	int count = 0, width = n_value_columns + 1;
	read_numbers("zarn_read_data_general", &v, &count, filename);
	if (verbose) {
		printf("\t\tread n=[%1d] entries from file=[%s]\n", count, filename);
	}
	if (!zarn_divisible(count, width)) {
		Free(v);
		zarn_error_file_numelm("zarn_read_data_general", filename, count, width);
	}

	// Every index and value is checked before the output is made.
	int rows = count / width;
	for (int r = 0; r < rows; r++) {
		int pos = r * width;
		checked_index("zarn_read_data_general", filename, v, count, pos, n);
		double value = v[pos + 1 + column];
		// The truncation of a value outside int's range is undefined.
		if (!x && !(value > (double) INT_MIN - 1.0 && value < (double) INT_MAX + 1.0)) {
			Free(v);
			zarn_error_file_error("zarn_read_data_general", filename, count, pos + 1 + column, value);
		}
	}

	if (x) {
		*x = Calloc(n, double);
		for (int i = 0; i < n; i++) {
			(*x)[i] = default_value;
		}
	} else {
		*ix = Calloc(n, int);
		for (int i = 0; i < n; i++) {
			(*ix)[i] = (int) default_value;
		}
	}

	for (int r = 0; r < rows; r++) {
		int pos = r * width;
		int index = (int) v[pos];
		double value = v[pos + 1 + column];
		if (x) {
			(*x)[index] = value;
		} else {
			(*ix)[index] = (int) value;
		}
		if (verbose && r < 20) {
			printf("\t\tfile=[%s] %1d/%1d  (idx,y) = (%1d, %g)\n", filename, r, rows, index, value);
		}
	}

	if (nrows) {
		*nrows = rows;
	}
	Free(v);
	return 0;
}

// ---------------------------------------------------------------------------
// The columns of a DATA section's data file, family by family.

#define M(member) offsetof(zarn_data_section_tp, member)
#define SURVIVAL {M(event), M(trunc), M(lower), M(upper)}

static const zarn_data_columns_tp data_columns[] = {
	{1, "GAUSSIAN", 3, {M(gaussian_weight)}},
	{2, "LOGISTIC", 3, {M(logistic_weight)}},
	{3, "SKEWNORMAL", 3, {M(skew_normal_weight)}},
	{4, "GEV", 3, {M(gev_weight)}},
	{5, "T", 3, {M(t_weight)}},
	{6, "TSTRATA", 4, {M(tstrata_weight), M(tstrata_strata)}},
	{7, "POISSON", 3, {M(E)}},
	{8, "GPOISSON", 3, {M(E)}},
	{9, "BINOMIAL", 3, {M(Ntrials)}},
	{10, "CBINOMIAL", 4, {M(cbinomial_k), M(cbinomial_n)}},
	{11, "ZEROINFLATEDBINOMIAL0", 3, {M(Ntrials)}},
	{12, "ZEROINFLATEDBINOMIAL1", 3, {M(Ntrials)}},
	{13, "ZEROINFLATEDBINOMIAL2", 3, {M(Ntrials)}},
	{14, "ZEROINFLATEDBETABINOMIAL0", 3, {M(Ntrials)}},
	{15, "ZEROINFLATEDBETABINOMIAL1", 3, {M(Ntrials)}},
	{16, "ZEROINFLATEDBETABINOMIAL2", 3, {M(Ntrials)}},
	{17, "GAMMA", 3, {M(gamma_weight)}},
	{18, "BETA", 2, {}},
	{19, "BETABINOMIAL", 3, {M(Ntrials)}},
	{20, "NBINOMIAL", 3, {M(E)}},
	{21, "ZEROINFLATEDNBINOMIAL0", 3, {M(E)}},
	{22, "ZEROINFLATEDNBINOMIAL1", 3, {M(E)}},
	{23, "ZEROINFLATEDNBINOMIAL2", 3, {M(E)}},
	{24, "ZEROINFLATEDNBINOMIAL1STRATA2", 4, {M(E), M(strata)}},
	{25, "ZEROINFLATEDNBINOMIAL1STRATA3", 4, {M(E), M(strata)}},
	{26, "STOCHVOL", 2, {}},
	{27, "STOCHVOLT", 2, {}},
	{28, "STOCHVOLNIG", 2, {}},
	{29, "LOGPERIODOGRAM", 2, {}},
	{30, "EXPONENTIAL", 6, SURVIVAL},
	{31, "WEIBULL", 6, SURVIVAL},
	{32, "LOGLOGISTIC", 6, SURVIVAL},
	{33, "LOGNORMAL", 6, SURVIVAL},
	{34, "ZEROINFLATEDPOISSON0", 3, {M(E)}},
	{35, "ZEROINFLATEDPOISSON1", 3, {M(E)}},
	{36, "ZEROINFLATEDPOISSON2", 3, {M(E)}},
	{37, "ZERONINFLATEDBINOMIAL2", 3, {M(Ntrials)}},
	{38, "WEIBULLCURE", 6, SURVIVAL},
	{39, "LAPLACE", 3, {M(laplace_weight)}},
	{40, "LOGGAMMAFRAILTY", 2, {}},
	{41, "IIDGAMMA", 3, {M(iid_gamma_weight)}},
	{42, "IIDLOGITBETA", 2, {}},
	{43, "CIRCULARNORMAL", 3, {M(circular_normal_weight)}},
	{44, "WRAPPEDCAUCHY", 3, {M(wrapped_cauchy_weight)}},
	{45, "TESTBINOMIAL1", 3, {M(Ntrials)}},
	{46, "SIMPLEX", 3, {M(simplex_weight)}},
	{47, "GAMMACOUNT", 2, {}},
	{48, "SKEWNORMAL2", 3, {M(skew_normal2_weight)}},
	{49, "KUMAR", 2, {}},
	{50, "CENPOISSON", 3, {M(E)}},
};

#undef SURVIVAL
#undef M

const zarn_data_columns_tp *zarn_data_columns(int id)
{
	for (const zarn_data_columns_tp &c : data_columns) {
		if (c.id == id) {
			return &c;
		}
	}
	return NULL;
}

// The attribute column at offset member of ds.
static double **column_of(zarn_data_section_tp *ds, size_t member)
{
	return (double **) ((char *) ds + member);
}

int zarn_read_data_likelihood(zarn_tp *mb, dictionary *ini, int sec)
{
	zarn_data_section_tp *ds = &mb->data_sections[mb->nds - 1];
	const char *file = ds->data_file;
	int ndata = mb->predictor_ndata;
	const zarn_data_columns_tp *cols = zarn_data_columns(ds->data_id);
	if (!cols) {
		zarn_error_general_fmt("zarn_read_data_likelihood: section [%s]: unknown family id %d",
				       iniparser_getsecname(ini, sec), ds->data_id);
	}
	int w = cols->width, na = w - 2;

	const char *secname = iniparser_getsecname(ini, sec);
	FILE *probe = (file ? fopen(file, "rb") : NULL);
	if (!probe) {
		zarn_error_general_fmt("zarn_read_data_likelihood: section [%s]: the file [%s] of key FILENAME cannot be "
				       "read: %s", secname, (file ? file : "(null)"), strerror(errno));
	}
	fclose(probe);

	double *v = NULL;
	int count = 0, line_width = 0;
	int err = read_all(&v, &count, &line_width, file);
	if (err) {
		zarn_error_general_fmt("zarn_read_data_likelihood: section [%s]: key FILENAME: cannot read file [%s] "
				       "(error %d)", secname, file, err);
	}
	if (mb->verbose) {
		printf("\t\tread n=[%1d] entries from file=[%s]\n", count, file);
	}

	// Rows may be spread over lines in any way, but lines of one width that
	// neither hold whole rows nor split rows evenly mean a column too many or
	// too few: the rows would be read shifted.
	if (line_width > 0 && line_width % w != 0 && w % line_width != 0) {
		Free(v);
		zarn_error_general_fmt("zarn_read_data_likelihood: section [%s]: key FILENAME: file [%s] has %d numbers on "
				       "every line, but a row of likelihood [%s] has %d", secname, file, line_width,
				       cols->name, w);
	}

	if (count % w) {
		Free(v);
		fprintf(stderr, "\n*** ERROR *** \tzarn_read_data_likelihood: section [%s]: key FILENAME: rows of %d "
			"numbers expected\n", secname, w);
		zarn_error_file_numelm("zarn_read_data_likelihood", file, count, w);
	}
	for (int r = 0; r < count / w; r++) {
		checked_index("zarn_read_data_likelihood", file, v, count, r * w, ndata);
	}
	// The first number that is not finite (NaN, an infinity, or one whose
	// square overflows), refused by zarn_check_data_finite after the family's
	// check; the line is known when lines are of one width.
	ds->nonfinite_line = 0;
	for (int j = 0; j < count && !ds->nonfinite_line; j++) {
		if (!zarn_number_ok(v[j], ZARN_NUMBER_FINITE)) {
			ds->nonfinite_line = (line_width > 0 ? j / line_width + 1 : -(j / w + 1));
			ds->nonfinite_value = v[j];
		}
	}
	double *a[4] = {NULL, NULL, NULL, NULL};
	for (int k = 0; k < na; k++) {
		double **col = column_of(ds, cols->member[k]);
		Free(*col);
		*col = a[k] = Calloc(ndata, double);
	}
	ds->ndata = count / w;
	Free(ds->y);
	Free(ds->d);
	ds->y = Calloc(ndata, double);
	ds->d = Calloc(ndata, double);

	Free(ds->weight_file);
	zarn_read_fileinfo(mb, ini, sec, &ds->weight_file, "WEIGHTS");
	double *weights = NULL;
	int nweights = 0;
	read_numbers("zarn_read_data_likelihood", &weights, &nweights, ds->weight_file);
	if (nweights > 0 && nweights != ndata) {
		Free(v);
		Free(weights);
		zarn_error_general_fmt("zarn_read_data_likelihood: section [%s]: weights file [%s] holds %d numbers, but "
				       "there are %d observations (one weight each)", iniparser_getsecname(ini, sec),
				       ds->weight_file, nweights, ndata);
	}

	for (int r = 0; r < ds->ndata; r++) {
		const double *row = v + r * w;
		int i = (int) row[0];
		for (int k = 0; k < na; k++) {
			a[k][i] = row[1 + k];
		}
		ds->y[i] = row[w - 1];
		ds->d[i] = (nweights ? weights[i] : 1.0);

		if (mb->verbose && r < 20) {
			switch (na) {
			case 0:
				printf("\t\t\t%1d/%1d  (idx,y,d) = (%1d, %g, %g)\n", r, ds->ndata, i, ds->y[i], ds->d[i]);
				break;
			case 1:
				printf("\t\t\t%1d/%1d  (idx,a,y,d) = (%1d, %g, %g, %g)\n", r, ds->ndata, i, a[0][i], ds->y[i],
				       ds->d[i]);
				break;
			case 2:
				printf("\t\t\t%1d/%1d (idx,a[0],a[1],y,d) = (%1d, %g, %g, %g, %g)\n", r, ds->ndata, i, a[0][i],
				       a[1][i], ds->y[i], ds->d[i]);
				break;
			default:
				printf("\t\t\t%1d/%1d (idx,a[0],a[1],a[2],a[3],y,d) = (%1d, %g, %g, %g, %g, %g, %g)\n", r,
				       ds->ndata, i, a[0][i], a[1][i], a[2][i], a[3][i], ds->y[i], ds->d[i]);
				break;
			}
		}
	}

	Free(v);
	Free(weights);
	return 0;
}

void zarn_check_data_finite(const zarn_data_section_tp *ds, const char *secname)
{
	if (ds->nonfinite_line == 0) {
		return;
	}
	zarn_error_general_fmt("zarn_read_data_likelihood: section [%s]: key FILENAME: file [%s], %s %d: [%g] is not %s",
			       secname, (ds->data_file ? ds->data_file : "(null)"), (ds->nonfinite_line > 0 ? "line" : "row"),
			       abs(ds->nonfinite_line), ds->nonfinite_value, zarn_number_rule_text(ZARN_NUMBER_FINITE));
}

int zarn_read_fileinfo(zarn_tp *mb, dictionary *ini, int sec, char **name, const char *key)
{
	const char *secname = iniparser_getsecname(ini, sec);
	char *value = zarn_get_string(ini, secname, (key ? key : "FILENAME"), NULL);
	if (value || !key) {
		zarn_context_key((key ? key : "FILENAME"), value);
	}
	if (!key && !value) {
		zarn_error_missing_required_field("zarn_read_fileinfo", secname, "FILENAME");
	}
	*name = (value ? Pronvek_strdup(value) : NULL);
	if (mb && mb->verbose) {
		printf("\t\tfile->name=[%s]\n", (*name ? *name : "(null)"));
	}
	return 0;
}

Pronvek_constr_tp *zarn_read_constraint(const char *filename, int n)
{
	if (n < 1) {
		zarn_error_general_fmt("zarn_read_constraint: file [%s]: constraints need n >= 1 nodes, not %d",
				       (filename ? filename : "(null)"), n);
	}

	double *v = NULL;
	int t = 0;
	read_numbers("zarn_read_constraint", &v, &t, filename);
	int nc = t / (n + 1);
	if (t != nc * (n + 1)) {
		Free(v);
		zarn_error_general_fmt("Number of elements[%1d] in file[%s] does is not a multiplum of n=[%1d]", t, filename,
				       n + 1);
	}

	Pronvek_constr_tp *constr = NULL;
	Pronvek_make_empty_constr(&constr);
	constr->nc = nc;
	if (nc > 0) {
		constr->a_matrix = Calloc((size_t) nc * n, double);
		constr->e_vector = Calloc(nc, double);
		for (int i = 0; i < nc; i++) {
			for (int k = 0; k < n; k++) {
				constr->a_matrix[i + (size_t) k * nc] = v[(size_t) i * n + k];
			}
			constr->e_vector[i] = v[t - nc + i];
		}
	}

	Pronvek_graph_tp *graph = NULL;
	Pronvek_make_linear_graph(&graph, n, 0, 0);
	Pronvek_prepare_constr(constr, graph, 0);
	Pronvek_free_graph(graph);
	Free(v);
	return constr;
}

zarn_file_contents_tp *zarn_read_file_contents(const char *filename)
{
	if (!filename) {
		return NULL;
	}
	FILE *fp = fopen(filename, "rb");
	if (!fp) {
		return NULL;
	}

	long size = (fseek(fp, 0L, SEEK_END) == 0 ? ftell(fp) : -1L);
	if (size <= 0 || fseek(fp, 0L, SEEK_SET) != 0) {
		fclose(fp);
		zarn_error_general_fmt("zarn_read_file_contents: file [%s] is empty or cannot be read", filename);
	}

	zarn_file_contents_tp *fc = Calloc(1, zarn_file_contents_tp);
	fc->len = (size_t) size;
	fc->buf = Calloc(fc->len, unsigned char);
	size_t got = fread(fc->buf, 1, fc->len, fp);
	fclose(fp);
	if (got != fc->len) {
		zarn_error_general_fmt("zarn_read_file_contents: read %zu of the %zu bytes of file [%s]", got, fc->len,
				       filename);
	}
	return fc;
}

int zarn_write_file_contents(const char *filename, const zarn_file_contents_tp *fc)
{
	if (!fc) {
		return 0;
	}
	FILE *fp = fopen(filename, "wb");
	if (!fp) {
		zarn_error_general_fmt("zarn_write_file_contents: cannot create file [%s]: %s", filename, strerror(errno));
	}
	size_t put = fwrite(fc->buf, 1, fc->len, fp);
	int closed = fclose(fp);
	if (put != fc->len || closed != 0) {
		zarn_error_general_fmt("zarn_write_file_contents: wrote %zu of the %zu bytes of file [%s]", put, fc->len,
				       filename);
	}
	return 0;
}

void zarn_free_file_contents(zarn_file_contents_tp *fc)
{
	if (fc) {
		Free(fc->buf);
		Free(fc);
	}
}
