// Coded errors, per-thread error handlers, allocation wrappers and Pronvek_sprintf.
//
// The handler slot is thread-local: a silent handler installed by one thread
// does not cover the workers of its parallel regions.
#include <omp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "block-cache.h"
#include "error-handler.h"

// Calloc, Realloc, Free and the reporting macros used below pass this array as the id, so it has
// to be defined ahead of them.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static thread_local Pronvek_error_handler_tp handler_slot = NULL;

// Indexed directly by error code, so the order must follow the enum in the header: code 4 picks
// "Invalid argument or argument combination". A new code needs its text at the same position.
static const char *const reason_texts[] = {
	"No error, please ignore",
	"Alloc failed",
	"Matrix is not (numerical) positive definite",
	"Matrix is (numerical) singular",
	"Invalid argument or argument combination",
	"Graph is invalid",
	"Error reordering the graph",
	"Error while reading file",
	"Error opening file, file not found or readable",
	"Invalid value of parameter",
	"No index found",
	"Pointer is required to be non-NULL",
	"The Newton-Raphson optimizer did not converge",
	"The Conjugate-Gradient optimizer did not converge",
	"The line-optimizer in the Conjugate-Gradient optimizer did not converge",
	"Error occured in the mapkit-library (hash)",
	"Sparse-matrix-type (or function) not implemented yet",
	"Constraints or its covariance matrix is singular",
	"Fitting of the Skew-Normal distribution fail to converge",
	"Geo-coefficients are not available",
	"Error occured in the GSL-Library",
	"This should not happen",
	"Error writing file",
	"Misc error",
};

const char *Pronvek_error_reason(int code)
{
	// The bound comes from the table itself: 24 texts make 23 the last valid code.
	if (code < 0 || code >= (int) (sizeof(reason_texts) / sizeof(reason_texts[0]))) {
		return "(((this is an unknown errorcode)))";
	}
	return reason_texts[code];
}

int Pronvek_handle_error(const char *file, const char *function, int line, const char *id, int code, const char *msg)
{
	Pronvek_error_handler_tp h = handler_slot ? handler_slot : Pronvek_error_handler;
	// The default handler does not come back from this call for a non-zero code. A handler that
	// returns hands control to the reporting code, which must then take its own error path.
	h(Pronvek_error_reason(code), file, function, line, id, code, msg);
	return 0;
}

int Pronvek_error_report(const char *reason, const char *file, const char *function, int line, const char *id, int code,
			 const char *msg)
{
	// One write per line, no lock: lines of concurrent reports may interleave.
	fprintf(stderr, "\n\n\tPronvek version %1s, has recived error no [%1d]\n", PRONVEK_VERSION, code);
	if (reason) {
		fprintf(stderr, "\tReason    : %s\n", reason);
	}
	if (msg) {
		fprintf(stderr, "\tMessage   : %s\n", msg);
	}
	if (function) {
		fprintf(stderr, "\tFunction  : %s\n", function);
	}
	if (file) {
		fprintf(stderr, "\tFile      : %s\n", file);
	}
	fprintf(stderr, "\tLine      : %1d\n", line);
	if (id) {
		fprintf(stderr, "\tRCSId     : %s\n", id);
	}
	fprintf(stderr, "\n");
	fflush(stderr);
	return 0;
}

int Pronvek_error_handler(const char *reason, const char *file, const char *function, int line, const char *id, int code,
			  const char *msg)
{
	Pronvek_error_report(reason, file, function, line, id, code, msg);
	// A report with code 0 is printed and execution continues.
	if (code != 0) {
		abort();
	}
	return 0;
}

int Pronvek_error_handler_null(const char *, const char *, const char *, int, const char *, int code, const char *)
{
	return code;
}

int Pronvek_set_error_handler(Pronvek_error_handler_tp h)
{
	handler_slot = h;
	return 0;
}

Pronvek_error_handler_tp Pronvek_set_error_handler_off(void)
{
	// The caller keeps this value and passes it to Pronvek_set_error_handler afterwards; a NULL
	// restores the default there, so nested pairs unwind correctly.
	Pronvek_error_handler_tp old = handler_slot;
	handler_slot = Pronvek_error_handler_null;
	return old;
}

static void vnotice(FILE *fp, const char *fmt, va_list ap)
{
	fp = fp ? fp : stderr;
	if (fmt) {
		vfprintf(fp, fmt, ap);
	}
	// Flushed even when fmt is NULL and nothing was written.
	fflush(fp);
}

int Pronvek_notice(FILE *fp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vnotice(fp, fmt, ap);
	va_end(ap);
	return Pronvek_SUCCESS;
}

void Pronvek_stop(FILE *fp, int status, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vnotice(fp, fmt, ap);
	va_end(ap);
	// Pronvek_STOP_ABORT is -1, so -1 cannot be used as an ordinary exit status here.
	if (status == Pronvek_STOP_ABORT) {
		// What went to the other stream before the stop is not lost either.
		fflush(stdout);
		fflush(stderr);
		abort();
	}
	Pronvek_exit(status);
}

void Pronvek_exit(int status)
{
	// The flushes must come first, because quick_exit does not flush stdio buffers.
	fflush(stdout);
	fflush(stderr);
	if (omp_in_parallel()) {
		quick_exit(status);
	}
	exit(status);
}

int Pronvek_atexit(void (*f)(void))
{
	// exit runs only the first list and quick_exit only the second, so f runs once whichever way
	// the process ends. Both registrations are attempted, so after a non-zero result f may still
	// be registered on one of them.
	int a = atexit(f), b = at_quick_exit(f);
	return (a != 0 || b != 0);
}

// Reports a refused request and aborts whichever handler is installed.
static void alloc_failed(const char *file, const char *function, int line, const char *id, const char *fmt, size_t a,
			 size_t b)
{
	char buf[256];
	// The text is built on the stack, so describing a refused request needs no further heap memory
	// here. Pronvek_malloc and Pronvek_realloc have one size in their format; the extra 0 they
	// pass is ignored.
	snprintf(buf, sizeof(buf), fmt, a, b);
	Pronvek_handle_error(file, function, line, id, Pronvek_ERR_ALLOC, buf);
	// Reached when the handler returns, as the silent one does; it lets the wrappers promise a
	// non-NULL result.
	abort();
}

void *Pronvek_calloc(size_t nmemb, size_t size, const char *file, const char *function, int line, const char *id)
{
	// Zero counts are raised to 1, so a NULL can only mean refusal; the message still shows the
	// sizes asked for.
	void *p = Pronvek_block_alloc(nmemb ? nmemb : 1, size ? size : 1, 1);
	if (!p) {
		alloc_failed(file, function, line, id, "Fail to calloc nmemb=%1zu elements of size=%1zu bytes", nmemb, size);
	}
	return p;
}

void *Pronvek_malloc(size_t size, const char *file, const char *function, int line, const char *id)
{
	void *p = Pronvek_block_alloc(1, size ? size : 1, 0);
	if (!p) {
		alloc_failed(file, function, line, id, "Fail to malloc size=%1zu bytes", size, 0);
	}
	return p;
}

void *Pronvek_realloc(void *ptr, size_t size, const char *file, const char *function, int line, const char *id)
{
	// This goes straight to the C library, while vformat passes in a block from Pronvek_calloc and
	// its result ends in Pronvek_block_free. The block cache must therefore deal in blocks that
	// realloc accepts and returns. Size 0 becomes 1 because realloc may answer a zero size with
	// NULL.
	void *p = realloc(ptr, size ? size : 1);
	if (!p) {
		alloc_failed(file, function, line, id, "Fail to realloc size=%1zu bytes", size, 0);
	}
	return p;
}

void Pronvek_free(void *ptr, const char *, const char *, int, const char *)
{
	Pronvek_block_free(ptr);
}

char *Pronvek_strdup(const char *s)
{
	if (!s) {
		return NULL;
	}
	// When the installed handler returns after a failed copy, the caller receives NULL, as it does
	// for a NULL s.
	char *p = strdup(s);
	if (!p) {
		Pronvek_ERROR_MSG(Pronvek_ERR_ALLOC, "Condition `p' is not TRUE");
		return NULL;
	}
	return p;
}

// fmt formatted with ap in a new buffer (freed with Pronvek_free); ap is left untouched.
static char *vformat(const char *fmt, va_list ap)
{
	size_t size = 129;
	char *buf = Calloc(size, char);
	while (1) {
		va_list aq;
		// vsnprintf uses up the list it is given, so each pass formats from a fresh copy.
		va_copy(aq, ap);
		int r = vsnprintf(buf, size, fmt, aq);
		va_end(aq);
		// The result excludes the terminator, so the text fits only when r is strictly below size:
		// 128 characters fit in the initial 129 bytes, 129 do not.
		if (r >= 0 && (size_t) r < size) {
			break;
		}
		// A result of 300 gives size 301 and the second pass fits. A negative result tells no
		// length, so the size doubles, 129 to 258.
		size = (r >= 0 ? (size_t) r + 1 : 2 * size);
		buf = Realloc(buf, size, char);
	}
	return buf;
}

int Pronvek_sprintf(char **out, const char *fmt, ...)
{
	// Both checks stand before va_start, so their early returns leave no va_end owing.
	Pronvek_ASSERT_RETURN(out, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(fmt, Pronvek_ERR_ARG);

	va_list ap;
	va_start(ap, fmt);
	*out = vformat(fmt, ap);
	va_end(ap);
	return Pronvek_SUCCESS;
}

int Pronvek_handle_error_fmt(const char *file, const char *function, int line, const char *id, int code, const char *fmt,
			     ...)
{
	char *msg = NULL;
	if (fmt) {
		va_list ap;
		va_start(ap, fmt);
		msg = vformat(fmt, ap);
		va_end(ap);
	}
	Pronvek_handle_error(file, function, line, id, code, msg);
	// Reached only when the handler returns; the message must stay alive until then, and a handler
	// that keeps the text has to copy it.
	Free(msg);
	return code;
}

int Pronvek_version(FILE *fp)
{
	fp = fp ? fp : stdout;
	fprintf(fp, "Pronvek %s\n", PRONVEK_VERSION);
	// Skips the six characters that PRONVEK_SOURCE_ID puts in front; a changed prefix there must
	// be changed here too.
	fprintf(fp, "\t%s\n", Pronvek_source_id + strlen("file: "));
	return Pronvek_SUCCESS;
}

// Tags and failures of the allocation registry; the registry itself is in memcheck.cpp.

// A new zero-filled tag of 1025 bytes describing the call site (at most 1023 characters).
char *Pronvek_memcheck_make_tag(size_t size, const char *file, const char *function, int line, const char *id)
{
	char *tag = Calloc(1025, char);
	snprintf(tag, 1024, "size: %zu bytes \tfile: %s \tfuncname: %s \tlineno: %d \tid: %s", size, file, function, line,
		 id);
	return tag;
}

// Reports a registry failure on stdout and aborts.
void Pronvek_memcheck_error(const char *msg, void *p, const char *file, const char *function, int line, const char *id)
{
	// Goes through Pronvek_stop, so no installed handler is consulted and the call never returns.
	Pronvek_stop(stdout, Pronvek_STOP_ABORT, "Pronvek_memcheck: %s [0x%lx]\ncalled from file %s funcname %s lineno %d id %s\n",
		     msg, (unsigned long) (uintptr_t) p, file, function, line, id);
}
