// Matrix files of the companion mesh tool and the matrix type they are read into.
//
// A matrix file is a stretch of a binary file: a header of 32-bit integers
// (its length H >= 8, version, elems, nrow, ncol, datatype, valuetype,
// matrixtype, storagetype, then H - 8 ignored integers) followed by the values,
// all in the byte order of the machine. A dense matrix is held column by
// column; a sparse one as entry triplets with a pattern graph and one lookup map
// per row (or per column, when there are fewer rows than columns). The matrix
// record owns every array, the graph, the maps and the file name.
#ifndef PRONVEK_DRAVLON_IO_H
#define PRONVEK_DRAVLON_IO_H

#include "graph.h"
#include "hash.h"

typedef struct {
	int nrow;			       // rows
	int ncol;			       // columns
	int elems;			       // stored entries (nrow ncol when dense)
	int *i;				       // sparse: 0-based row of each entry; NULL when dense
	int *j;				       // sparse: 0-based column of each entry; NULL when dense
	int htable_column_order;	       // 1: one map per column (nrow < ncol); 0: one per row
	Pronvek_graph_tp *graph;	       // sparse: row pattern without the diagonal
	map_id **htable;		       // sparse: the lookup maps; NULL for a row (column) without entries
	int *ivalues;			       // sparse integer file: the values as read
	double *values;			       // sparse: the value of each entry
	int *iA;			       // dense integer file: the values, column-major
	double *A;			       // dense: element (r, s) at r + s nrow
	char *filename;			       // file the matrix was read from, or NULL
	long offset;			       // offset given to the reader
	int whence;			       // positioning mode given to the reader
	long tell;			       // file position just after the matrix, or -1
} Pronvek_matrix_tp;

// Reads one matrix from a binary file.
//   filename : the file
//   offset, whence : with whence 0, 1 or 2 (SEEK_SET, SEEK_CUR, SEEK_END) the file
//              is first positioned by fseek(offset, whence); any other whence
//              reads from the start
// Returns a new matrix (free with Pronvek_matrix_free), or NULL after reporting
// error 23: a file that cannot be opened or positioned, a short read, a header
// shorter than 8, negative sizes, a dense matrix that is not general or whose
// elems is not nrow ncol, an index outside the matrix, or a symmetric file with
// entries on both sides of the diagonal; or after reporting error 9: a sparse
// matrix with more than max(2^20, 16 elems) rows or columns.
Pronvek_matrix_tp *Pronvek_read_dravlon_file(const char *filename, long offset, int whence);

// Writes M as a general matrix, column-major (dense when A or iA is set; integer
// values when iA, or ivalues of a sparse matrix, is set).
//   whence 0, 1 or 2 : appended after the file's current end (offset unused);
//   any other whence : the file is created or emptied.
// Returns 0 (also for a NULL M, which writes nothing), or 1 after reporting error 23.
int Pronvek_write_dravlon_file(Pronvek_matrix_tp *M, const char *filename, long offset, int whence);

// 0 when the int32 at the reader's starting position is 8, else 1 (also when the
// file cannot be opened or is too short). Reports nothing.
int Pronvek_is_dravlon_file(const char *filename, long offset, int whence);

// Builds graph, htable and htable_column_order of a sparse matrix from its
// entries; a later entry for a position overwrites the earlier value in the
// maps. Does nothing for a dense matrix (i NULL).
// Returns 0, or 4 (reported) when an entry lies outside nrow by ncol.
int Pronvek_matrix_add_graph_and_hash(Pronvek_matrix_tp *M);

// Element (i, j): dense A (or iA), sparse the map value, 0.0 when not stored.
// A position outside the matrix is reported as error 4 and gives NaN.
double Pronvek_matrix_get(int i, int j, Pronvek_matrix_tp *M);

// Fills row[0 .. ncol-1] with row i, 0.0 where nothing is stored.
// Returns 0, or 4 (reported, row untouched) when i lies outside 0 .. nrow-1.
int Pronvek_matrix_get_row(double *row, int i, Pronvek_matrix_tp *M);

// A new array (Pronvek_free) of the nrow diagonal elements of a square matrix;
// for a sparse matrix the last entry on a diagonal position wins. NULL for a NULL
// M or a 0 by 0 matrix. A matrix that is not square ends the process, status 1.
double *Pronvek_matrix_get_diagonal(Pronvek_matrix_tp *M);

// A new matrix holding the transpose of M (sparse: without ivalues, graph and
// maps rebuilt); filename copied, offset, whence and tell taken over. NULL for NULL.
Pronvek_matrix_tp *Pronvek_matrix_transpose(Pronvek_matrix_tp *M);

// A new dense n by 1 matrix of ones (tell -1); NULL for n < 1.
Pronvek_matrix_tp *Pronvek_matrix_1(int n);

// Frees the matrix and everything it owns; NULL accepted. Returns 0.
int Pronvek_matrix_free(Pronvek_matrix_tp *M);

// 0 when the file can be opened with mode (it is closed again), else 1.
int Pronvek_file_exists(const char *filename, const char *mode);

#endif
