// File access through zlib: plain and gzip-compressed files read alike.
//
// One record per open file keeps copies of the name and mode and counts the
// lines, tokens and bytes for the error messages. Text files are read line by
// line (comment lines starting with '#' and blank lines skipped) and token by
// token; binary files by exact byte counts. Files written through it are gzip
// streams.
//
// The line that tokens are taken from is held per thread, not per record: a
// thread reads tokens from one text file at a time, and Pronvek_io_close of
// any record drops the calling thread's current line.
#ifndef PRONVEK_IO_H
#define PRONVEK_IO_H

#include <stddef.h>
#include <stdint.h>

#include <zlib.h>

typedef struct {
	char *filename;			       // own copy of the file name
	char *mode;			       // own copy of the open mode ("r", "rb", "wb", ...)
	char *strtok_ptr;		       // tokenizer position in the current line, or NULL
	gzFile fp;			       // zlib handle; NULL when the open failed
	int64_t lines_read;		       // physical lines consumed, comments and blanks included
	int64_t tokens_read;		       // tokens taken from the current line
	int64_t bytes_read;		       // bytes read by Pronvek_io_read
	int64_t bytes_written;		       // bytes written by Pronvek_io_write
} Pronvek_io_tp;

// Failure kinds of Pronvek_io_error.
enum {
	Pronvek_IO_ERR_OPEN = 1,
	Pronvek_IO_ERR_READLINE = 2,
	Pronvek_IO_ERR_READTOKEN = 3,
	Pronvek_IO_ERR_READ = 4,
	Pronvek_IO_ERR_WRITE = 5
};

// Opens filename with the zlib mode into a new record *io. Returns 0; 9 for a
// NULL filename or io; 8 (reported) when the file cannot be opened, leaving
// the record (handle NULL) in *io for the caller to close.
int Pronvek_io_open(Pronvek_io_tp **io, const char *filename, const char *mode);

// Closes the handle, releases the record and drops the calling thread's
// current line. NULL is accepted. Returns 0, or 22 when a file opened for
// writing is incomplete: reported here when the final flush fails, already
// reported by Pronvek_io_write when an earlier write failed.
int Pronvek_io_close(Pronvek_io_tp *io);

// zlib's seek on the handle (whence 0: from the start). Returns zlib's result.
z_off_t Pronvek_io_seek(Pronvek_io_tp *io, z_off_t offset, int whence);

// The next data line, newly allocated (caller frees), trimmed of its newline
// and surrounding blanks, in *line; NULL at the end of the file. Returns 0.
int Pronvek_io_nextline(char **line, Pronvek_io_tp *io);

// The next token (pointing into the thread's current line) in *token; returns
// 0, or 7 without a report and *token NULL at the end of the file. A NULL io
// only drops the thread's current line and returns 0.
int Pronvek_io_next_token(char **token, Pronvek_io_tp *io);

// 1 when the stream has met a read failure rather than its end (a gzip stream
// cut short or damaged, or a read that the system refused, as for a
// directory), with zlib's text of it in *why (when not NULL; owned by zlib and
// good until the next call on the record); else 0. A NULL io or one whose open
// failed: 0.
int Pronvek_io_read_failed(Pronvek_io_tp *io, const char **why);

// Parses the next token with the scanf-style fmt into value. Returns 0 when it
// gives exactly one conversion; otherwise the (reported) read failure 7: kind
// 2 at the end of the file, kind 3 for a token that does not parse. NULL io: 4.
int Pronvek_io_read_next(Pronvek_io_tp *io, void *value, const char *fmt);

// Reads exactly n bytes into buf (any n; zlib is called in chunks below
// INT_MAX). NULL io or n 0: returns 0. Returns 0, or 7 (reported) on a short
// read, leaving bytes_read at the bytes of the earlier complete reads.
int Pronvek_io_read(Pronvek_io_tp *io, void *buf, size_t n);

// Writes exactly n bytes from buf, in chunks as above. NULL io or n 0: returns
// 0. Returns 0, or 22 (reported) on a short write.
int Pronvek_io_write(Pronvek_io_tp *io, const void *buf, size_t n);

// Builds the message of failure kind, reports it with its code and returns the
// code: kind 1 -> 8, kinds 2-4 -> 7, kind 5 -> 22, others -> 21.
int Pronvek_io_error(Pronvek_io_tp *io, int kind);

// Removes leading and trailing blanks (space, tab, carriage return) in place;
// NULL is accepted. Returns 0.
int Pronvek_io_strip_blanks(char *s);

// Looks for name in the directories of $Pronvek_PATH (colon-separated) followed
// by the built-in data directory; the first "%s/%s" that opens for reading is
// stored, newly allocated, in *path. Returns 0; 4 (reported) for a NULL path;
// 8 for a NULL name or when nothing is found (reported when report is not 0).
int Pronvek_io_find_file_in_path(char **path, const char *name, int report);

#endif
