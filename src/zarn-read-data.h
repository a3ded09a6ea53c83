// Readers of the data files that a model file names: numbers of a text file
// (plain or gzip) or of a dense mesh-tool matrix file, indexed vectors, the
// rows of a DATA section's data file with its weights, extra constraints of a
// component, and whole files kept verbatim for the results folder.
#ifndef ZARN_READ_DATA_H
#define ZARN_READ_DATA_H

#include <stddef.h>

#include "problem-setup.h"
#include "zarn-model.h"

// A whole file in memory.
struct zarn_file_contents_st {
	unsigned char *buf;		       // the file's bytes, owned
	size_t len;			       // number of bytes, more than 0
};

// Every number of a file, in file order, into a new array *x (Free) and their
// count *n. A mesh-tool matrix file must be dense; its values come row by row.
// A text file is read up to its first token that is not a number (a warning on
// stderr names it). A NULL name, or no numbers, gives *x NULL and *n 0.
// Returns 0, or the reader's error code after reporting it; a sparse matrix
// file ends the run.
int zarn_read_data_all(double **x, int *n, const char *filename);

// A dense vector of length n from a file of rows (index, n_value_columns
// values): doubles into a new *x, or, when x is NULL, ints (truncated) into a
// new *ix. Every element starts at default_value; the value in position column
// (0-based among the values) of each row is stored at its index, a later row
// overwriting an earlier one. *nrows (when not NULL) gets the number of rows.
// A count that is not a multiple of the row width, or an index outside [0, n)
// (or a value that is not a finite int for ix), ends the run, and so does a
// file that the error handler let the reader fail on. Returns 0.
int zarn_read_data_general(double **x, int **ix, int *nrows, const char *filename, int n, int column,
			   double default_value, int n_value_columns, int verbose);

// Row width and attribute members of the data file of one family.
typedef struct {
	int id;				       // family id, 1 to 50
	const char *name;		       // LIKELIHOOD name
	int width;			       // numbers per row: index, attributes, y
	size_t member[4];		       // offsets in zarn_data_section_tp of the width - 2 attribute columns
} zarn_data_columns_tp;

// The columns of family id, or NULL for an unknown id.
const zarn_data_columns_tp *zarn_data_columns(int id);

// Reads the data file (ds->data_file) and the weights file (key WEIGHTS, into
// ds->weight_file) of the DATA section parsed last, ds = mb->data_sections[mb->nds
// - 1], with the family ds->data_id: ds->nrows, ds->y, ds->d (the observation's
// weight, 1 without a weights file, 0 for elements no row names) and the
// family's attribute columns, each predictor_ndata long. Rows may fall on the
// lines of a text file in any way, except lines all of one width that neither
// hold whole rows nor split them evenly (a column too many or too few). Such
// lines, wrong counts and indices, and files that cannot be read, end the run.
// Returns 0.
int zarn_read_data_likelihood(zarn_tp *mb, dictionary *ini, int sec);

// Ends the run when the data file of ds held a number that is not finite (NaN,
// an infinity, or one whose square overflows), naming the section, the file
// and the line (or the row, when lines differ in width). Called after the
// family's own data check, whose messages come first.
void zarn_check_data_finite(const zarn_data_section_tp *ds, const char *secname);

// With key NULL: *name = a copy of the required key FILENAME of section sec
// (missing ends the run); with a key: a copy of that optional key, or NULL.
// mb (for its verbose flag) may be NULL. Returns 0.
int zarn_read_fileinfo(zarn_tp *mb, dictionary *ini, int sec, char **name, const char *key);

// The constraints of a file for n nodes: nc rows of n coefficients followed by
// the nc right-hand sides; prepared without row scaling. An empty or absent
// file gives nc = 0; a count that is not a multiple of n + 1 ends the run.
// Free with Pronvek_free_constr.
Pronvek_constr_tp *zarn_read_constraint(const char *filename, int n);

// The bytes of a file (free with zarn_free_file_contents); NULL for a NULL name
// or a file that cannot be opened. An empty file, or one that cannot be read
// whole, ends the run.
zarn_file_contents_tp *zarn_read_file_contents(const char *filename);

// Creates or truncates filename and writes the bytes of fc; a NULL fc writes
// nothing. A file that cannot be created or written whole ends the run.
// Returns 0.
int zarn_write_file_contents(const char *filename, const zarn_file_contents_tp *fc);

// Releases a record of zarn_read_file_contents; NULL is accepted.
void zarn_free_file_contents(zarn_file_contents_tp *fc);

#endif
