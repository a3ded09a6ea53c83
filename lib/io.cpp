// File access through zlib: open and close, a line reader that skips comments
// and blank lines, a token reader and a typed reader on top of it, exact byte
// reads and writes, and the failure messages.
//
// zlib takes int byte counts, so reads and writes go in chunks below INT_MAX;
// a long line is read on by appending to the text already read, never by
// seeking back, so pipes and FIFOs work as well as files.
#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "error-handler.h"
#include "io.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

#ifndef PRONVEK_DATA_DIR
#define PRONVEK_DATA_DIR "/usr/local/share/pronvek"
#endif

// The calling thread's current line (a buffer of current_size bytes, reused
// from line to line), and the record its tokens are taken from.
static thread_local char *current_line = NULL;
static thread_local size_t current_size = 0;
static thread_local const Pronvek_io_tp *current_owner = NULL;

// Largest byte count handed to zlib in one call.
static const size_t io_chunk = (size_t) 1 << 30;

static void drop_current_line(void)
{
	Free(current_line);
	current_size = 0;
	current_owner = NULL;
}

int Pronvek_io_open(Pronvek_io_tp **io, const char *filename, const char *mode)
{
	Pronvek_ASSERT_RETURN(filename, Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(io, Pronvek_ERR_PARAM);

	Pronvek_io_tp *rec = Calloc(1, Pronvek_io_tp);
	rec->filename = Pronvek_strdup(filename);
	rec->mode = Pronvek_strdup(mode ? mode : "r");
	*io = rec;

	rec->fp = gzopen(rec->filename, rec->mode);
	if (!rec->fp) {
		return Pronvek_io_error(rec, Pronvek_IO_ERR_OPEN);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_io_close(Pronvek_io_tp *io)
{
	if (!io) {
		return Pronvek_SUCCESS;
	}

	// A written gzip stream is only complete after the final flush of the close.
	// A stream already in error had its failure reported by the write that met it.
	int rc = Pronvek_SUCCESS;
	if (io->fp) {
		int writing = (io->mode && (strchr(io->mode, 'w') || strchr(io->mode, 'a')));
		int errnum = Z_OK;
		gzerror(io->fp, &errnum);
		int zrc = gzclose(io->fp);
		io->fp = NULL;
		if (writing && errnum != Z_OK) {
			rc = Pronvek_ERR_FWRITE;
		} else if (writing && zrc != Z_OK) {
			rc = Pronvek_io_error(io, Pronvek_IO_ERR_WRITE);
		}
	}
	drop_current_line();
	Free(io->filename);
	Free(io->mode);
	Free(io);
	return rc;
}

z_off_t Pronvek_io_seek(Pronvek_io_tp *io, z_off_t offset, int whence)
{
	return gzseek(io->fp, offset, whence);
}

// Reads one physical line (with its newline, if any) into *buf of *size bytes,
// growing it fourfold as needed. Returns its length; 0 at the end of the file.
static size_t read_physical_line(char **buf, size_t *size, gzFile fp)
{
	size_t len = 0;
	(*buf)[0] = '\0';
	for (;;) {
		if (*size - len < 2) {
			*size *= 4;
			*buf = Realloc(*buf, *size, char);
		}
		int chunk = (int) std::min(*size - len, (size_t) INT_MAX);
		if (!gzgets(fp, *buf + len, chunk)) {
			(*buf)[len] = '\0';
			break;
		}
		size_t got = strlen(*buf + len);
		len += got;
		if ((len > 0 && (*buf)[len - 1] == '\n') || got + 1 < (size_t) chunk) {
			// a complete line, or the end of the file (or a NUL byte) came first
			break;
		}
	}
	return len;
}

// Reads the next data line into *buf of *size bytes (grown as needed), trimmed
// as Pronvek_io_nextline has it. Returns 1, or 0 at the end of the file.
static int read_data_line(char **buf, size_t *size, Pronvek_io_tp *io)
{
	for (;;) {
		size_t len = read_physical_line(buf, size, io->fp);
		if (len == 0) {
			return 0;
		}
		io->lines_read++;
		char *b = *buf;
		if (b[0] == '#') {
			continue;
		}
		if (b[len - 1] == '\n') {
			b[--len] = '\0';
		}
		if (len == 0) {
			continue;
		}
		Pronvek_io_strip_blanks(b);
		if (b[0] != '\0') {
			io->tokens_read = 0;
			return 1;
		}
	}
}

int Pronvek_io_nextline(char **line, Pronvek_io_tp *io)
{
	*line = NULL;
	if (!io || !io->fp) {
		return Pronvek_SUCCESS;
	}

	size_t size = 4096;
	char *buf = Calloc(size, char);
	if (!read_data_line(&buf, &size, io)) {
		Free(buf);
		return Pronvek_SUCCESS;
	}
	*line = buf;
	return Pronvek_SUCCESS;
}

int Pronvek_io_next_token(char **token, Pronvek_io_tp *io)
{
	if (!io) {
		drop_current_line();
		return Pronvek_SUCCESS;
	}

	static const char *sep = " \t";
	char *tok = NULL;
	// the position is only good while this record owns the thread's current line
	if (io->strtok_ptr && current_owner == io && current_line) {
		tok = Pronvek_strtok_r(NULL, sep, &io->strtok_ptr);
	}
	while (!tok) {
		io->strtok_ptr = NULL;
		if (!io->fp) {
			drop_current_line();
			*token = NULL;
			return Pronvek_ERR_FREAD;
		}
		if (!current_line) {
			current_size = 4096;
			current_line = Calloc(current_size, char);
		}
		current_owner = io;
		if (!read_data_line(&current_line, &current_size, io)) {
			drop_current_line();
			*token = NULL;
			return Pronvek_ERR_FREAD;
		}
		tok = Pronvek_strtok_r(current_line, sep, &io->strtok_ptr);
	}

	io->tokens_read++;
	*token = tok;
	return Pronvek_SUCCESS;
}

int Pronvek_io_read_failed(Pronvek_io_tp *io, const char **why)
{
	if (why) {
		*why = "";
	}
	if (!io || !io->fp) {
		return 0;
	}
	int errnum = Z_OK;
	const char *text = gzerror(io->fp, &errnum);
	if (errnum == Z_OK) {
		return 0;
	}
	if (why) {
		*why = (text ? text : "");
	}
	return 1;
}

int Pronvek_io_read_next(Pronvek_io_tp *io, void *value, const char *fmt)
{
	Pronvek_ASSERT_RETURN(io, Pronvek_ERR_ARG);

	char *token = NULL;
	if (Pronvek_io_next_token(&token, io) != Pronvek_SUCCESS) {
		return Pronvek_io_error(io, Pronvek_IO_ERR_READLINE);
	}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	int nconv = sscanf(token, fmt, value);
#pragma GCC diagnostic pop
	if (nconv != 1) {
		return Pronvek_io_error(io, Pronvek_IO_ERR_READTOKEN);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_io_read(Pronvek_io_tp *io, void *buf, size_t n)
{
	if (!io || n == 0) {
		return Pronvek_SUCCESS;
	}
	if (!io->fp) {
		return Pronvek_io_error(io, Pronvek_IO_ERR_READ);
	}

	char *p = (char *) buf;
	for (size_t done = 0; done < n;) {
		unsigned chunk = (unsigned) std::min(n - done, io_chunk);
		int got = gzread(io->fp, p + done, chunk);
		if (got != (int) chunk) {
			return Pronvek_io_error(io, Pronvek_IO_ERR_READ);
		}
		done += chunk;
	}
	io->bytes_read += (int64_t) n;
	return Pronvek_SUCCESS;
}

int Pronvek_io_write(Pronvek_io_tp *io, const void *buf, size_t n)
{
	if (!io || n == 0) {
		return Pronvek_SUCCESS;
	}
	if (!io->fp) {
		return Pronvek_io_error(io, Pronvek_IO_ERR_WRITE);
	}

	const char *p = (const char *) buf;
	for (size_t done = 0; done < n;) {
		unsigned chunk = (unsigned) std::min(n - done, io_chunk);
		int put = gzwrite(io->fp, p + done, chunk);
		if (put != (int) chunk) {
			return Pronvek_io_error(io, Pronvek_IO_ERR_WRITE);
		}
		done += chunk;
		io->bytes_written += (int64_t) chunk;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_io_error(Pronvek_io_tp *io, int kind)
{
	const char *fname = (io && io->filename ? io->filename : "(null)");
	const char *mode = (io && io->mode ? io->mode : "(null)");
	int64_t lines = (io ? io->lines_read : 0), tokens = (io ? io->tokens_read : 0);
	int64_t bread = (io ? io->bytes_read : 0), bwritten = (io ? io->bytes_written : 0);

	char *msg = NULL;
	int code, rc;
	switch (kind) {
	case Pronvek_IO_ERR_OPEN:
		code = Pronvek_ERR_FOPEN;
		rc = Pronvek_sprintf(&msg, "Fail to open file[%s] with mode[%s]", fname, mode);
		break;
	case Pronvek_IO_ERR_READLINE:
		code = Pronvek_ERR_FREAD;
		rc = Pronvek_sprintf(&msg, "Fail to read line[%1" PRId64 "] in file[%s]", lines + 1, fname);
		break;
	case Pronvek_IO_ERR_READTOKEN:
		code = Pronvek_ERR_FREAD;
		if (tokens == 0) {
			rc = Pronvek_sprintf(&msg, "Fail to read from or get, line[%1" PRId64 "] in file[%s]", lines, fname);
		} else {
			rc = Pronvek_sprintf(&msg, "Fail to read from or get, line[%1" PRId64 "] token[%1" PRId64 "] in file[%s]",
					     lines, tokens, fname);
		}
		break;
	case Pronvek_IO_ERR_READ:
		code = Pronvek_ERR_FREAD;
		rc = Pronvek_sprintf(&msg, "Fail to read more after [%1" PRId64 "] bytes are read in file[%s]", bread, fname);
		break;
	case Pronvek_IO_ERR_WRITE:
		code = Pronvek_ERR_FWRITE;
		rc = Pronvek_sprintf(&msg, "Fail to write more after [%1" PRId64 "] bytes are written to file[%s]", bwritten,
				     fname);
		break;
	default:
		code = Pronvek_ERR_INTERNAL;
		rc = Pronvek_sprintf(&msg, "%s", "Condition `0 == 1' is not TRUE");
		break;
	}

	Pronvek_ERROR_MSG(code, rc == Pronvek_SUCCESS ? msg : NULL);
	Free(msg);
	return code;
}

static int is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r';
}

int Pronvek_io_strip_blanks(char *s)
{
	if (!s) {
		return Pronvek_SUCCESS;
	}
	size_t first = 0;
	while (s[first] && is_blank(s[first])) {
		first++;
	}
	size_t len = strlen(s + first);
	memmove(s, s + first, len + 1);
	while (len > 0 && is_blank(s[len - 1])) {
		s[--len] = '\0';
	}
	return Pronvek_SUCCESS;
}

int Pronvek_io_find_file_in_path(char **path, const char *name, int report)
{
	if (!path) {
		Pronvek_ERROR_MSG(Pronvek_ERR_ARG, "Condition `ptr' is not TRUE");
		return Pronvek_ERR_ARG;
	}
	if (!name) {
		return Pronvek_ERR_FOPEN;
	}

	const char *env = getenv("Pronvek_PATH");
	char *dirs = NULL;
	if (env) {
		Pronvek_sprintf(&dirs, "%s:%s", env, PRONVEK_DATA_DIR);
	} else {
		dirs = Pronvek_strdup(PRONVEK_DATA_DIR);
	}

	int rc = Pronvek_ERR_FOPEN;
	char *save = NULL;
	for (char *dir = Pronvek_strtok_r(dirs, ":", &save); dir; dir = Pronvek_strtok_r(NULL, ":", &save)) {
		char *candidate = NULL;
		Pronvek_sprintf(&candidate, "%s/%s", dir, name);
		FILE *fp = fopen(candidate, "r");
		if (fp) {
			fclose(fp);
			*path = candidate;
			rc = Pronvek_SUCCESS;
			break;
		}
		Free(candidate);
	}
	Free(dirs);

	if (rc != Pronvek_SUCCESS && report) {
		Pronvek_ERROR_FMT(rc, "File [%s]", name);
	}
	return rc;
}
