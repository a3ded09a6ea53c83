// Coded errors, the per-thread error handler and the allocation wrappers.
//
// Every failure in the library is reported through Pronvek_handle_error with
// the source location, an integer code and a message; the handler installed
// for the calling thread decides what happens (the default prints a report and
// aborts). The allocation wrappers name their call site and never return NULL.
//
// Each source file defines its source id string once, before any of the macros
// below is used:
//     static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;
#ifndef PRONVEK_ERROR_HANDLER_H
#define PRONVEK_ERROR_HANDLER_H

#include <omp.h>
#include <stdint.h>
#include <stddef.h>
#include <stdio.h>

#ifndef PRONVEK_HGID
#define PRONVEK_HGID "unknown"
#endif
#ifndef PRONVEK_HGDATE
#define PRONVEK_HGDATE "unknown"
#endif

#define PRONVEK_VERSION "3.0-0-snapshot"
#define PRONVEK_SOURCE_ID "file: " __FILE__ "  hgid: " PRONVEK_HGID "  date: " PRONVEK_HGDATE

// Error codes; the reason texts are in Pronvek_error_reason.
enum {
	Pronvek_SUCCESS = 0,
	Pronvek_ERR_ALLOC = 1,
	Pronvek_ERR_NOT_POSDEF = 2,
	Pronvek_ERR_SINGULAR = 3,
	Pronvek_ERR_ARG = 4,
	Pronvek_ERR_GRAPH = 5,
	Pronvek_ERR_REORDER = 6,
	Pronvek_ERR_FREAD = 7,
	Pronvek_ERR_FOPEN = 8,
	Pronvek_ERR_PARAM = 9,
	Pronvek_ERR_NOINDEX = 10,
	Pronvek_ERR_PTR = 11,
	Pronvek_ERR_NR = 12,
	Pronvek_ERR_CG = 13,
	Pronvek_ERR_LINE = 14,
	Pronvek_ERR_MAPKIT = 15,
	Pronvek_ERR_NOT_IMPL = 16,
	Pronvek_ERR_CONSTR = 17,
	Pronvek_ERR_SN_FIT = 18,
	Pronvek_ERR_GEO = 19,
	Pronvek_ERR_GSL = 20,
	Pronvek_ERR_INTERNAL = 21,
	Pronvek_ERR_FWRITE = 22,
	Pronvek_ERR_MISC = 23
};

typedef int (*Pronvek_error_handler_tp)(const char *reason, const char *file, const char *function, int line,
					const char *id, int code, const char *msg);

// Calls the calling thread's handler (the default when none is set) with the
// reason text of code. Returns 0 whatever the handler returned.
int Pronvek_handle_error(const char *file, const char *function, int line, const char *id, int code, const char *msg);

// Pronvek_handle_error with a printf-formatted message. Returns code.
int Pronvek_handle_error_fmt(const char *file, const char *function, int line, const char *id, int code, const char *fmt,
			     ...) __attribute__((format(printf, 6, 7)));

// The reason text of code; codes outside 0..23 give "(((this is an unknown errorcode)))".
const char *Pronvek_error_reason(int code);

// Writes the default handler's report to stderr (arguments as a handler's)
// and returns 0; a handler of a caller that ends the process otherwise uses it.
int Pronvek_error_report(const char *reason, const char *file, const char *function, int line, const char *id, int code,
			 const char *msg);

// The default handler: writes the report to stderr, aborts when code != 0.
int Pronvek_error_handler(const char *reason, const char *file, const char *function, int line, const char *id, int code,
			  const char *msg);

// The silent handler: writes nothing and returns code.
int Pronvek_error_handler_null(const char *reason, const char *file, const char *function, int line, const char *id,
			       int code, const char *msg);

// Stores h in the calling thread's slot (NULL restores the default). Returns 0.
int Pronvek_set_error_handler(Pronvek_error_handler_tp h);

// Installs the silent handler in the calling thread's slot and returns the
// previous content (NULL when the default was in force).
Pronvek_error_handler_tp Pronvek_set_error_handler_off(void);

// Fixed-format notices and stops. The library's announcements, its own failed
// assumptions and the places where the design ends the program write their
// fixed texts through these two, so every failure leaves through this module.
//   fp     : the stream (standard error when NULL); written and flushed
//   status : Pronvek_STOP_ABORT aborts the process, any other value ends it
//            normally with that exit status
// Pronvek_notice returns 0; fmt NULL writes nothing.
#define Pronvek_STOP_ABORT (-1)
int Pronvek_notice(FILE *fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void Pronvek_stop(FILE *fp, int status, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Ends the process with status, as exit does, after flushing standard output
// and error. Called inside an active parallel region, where other threads may
// still be writing their streams, it leaves through quick_exit instead:
// exit's teardown of the streams would run under those threads.
[[noreturn]] void Pronvek_exit(int status);

// Registers f to run when the process ends through exit or Pronvek_exit, on
// either path. Returns 0, or non-zero when a registration was refused.
int Pronvek_atexit(void (*f)(void));

// A broken internal assumption: "file:line: function: Assertion `expr' failed." on
// standard error, then abort, whatever NDEBUG says.
#define Pronvek_ASSUME(expr) \
	((expr) ? (void) 0 : Pronvek_stop(stderr, Pronvek_STOP_ABORT, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, \
					  __LINE__, __func__, #expr))

// Allocation wrappers; a refused request reports error 1 with its sizes and aborts.
void *Pronvek_calloc(size_t nmemb, size_t size, const char *file, const char *function, int line, const char *id);
void *Pronvek_malloc(size_t size, const char *file, const char *function, int line, const char *id);
void *Pronvek_realloc(void *ptr, size_t size, const char *file, const char *function, int line, const char *id);
void Pronvek_free(void *ptr, const char *file, const char *function, int line, const char *id);
char *Pronvek_strdup(const char *s);

// Formats into a newly allocated string *out (freed with Pronvek_free). Returns 0, or 4 for a NULL out or fmt.
int Pronvek_sprintf(char **out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Writes the library version and the revision line to fp (stdout when NULL). Returns 0.
int Pronvek_version(FILE *fp);

// Allocation registry (complete, unused by the system).
char *Pronvek_memcheck_make_tag(size_t size, const char *file, const char *function, int line, const char *id);
void Pronvek_memcheck_error(const char *msg, void *p, const char *file, const char *function, int line, const char *id);
int Pronvek_memcheck_register(void *p, size_t size, const char *file, const char *function, int line, const char *id);
int Pronvek_memcheck_remove(void *p, const char *file, const char *function, int line, const char *id);
void *Pronvek_malloc__(size_t size, const char *file, const char *function, int line, const char *id);
void *Pronvek_calloc__(size_t nmemb, size_t size, const char *file, const char *function, int line, const char *id);
void *Pronvek_realloc__(void *old, size_t size, const char *file, const char *function, int line, const char *id);
void Pronvek_free__(void *p, const char *file, const char *function, int line, const char *id);
int Pronvek_memcheck_printf(void);

// Allocation at the call site.
#define Calloc(n, type) ((type *) Pronvek_calloc((size_t) (n), sizeof(type), __FILE__, __func__, __LINE__, Pronvek_source_id))
// a * b, or SIZE_MAX when the product does not fit in size_t. The one checked size
// product of the library: a size that reaches SIZE_MAX is refused by the allocator.
static inline size_t Pronvek_size_mul(size_t a, size_t b)
{
	return (b && a > SIZE_MAX / b) ? SIZE_MAX : a * b;
}

// n * size in bytes; SIZE_MAX when the product does not fit, so the request is refused and reported.
static inline size_t Pronvek_nbytes(size_t n, size_t size)
{
	return Pronvek_size_mul(n, size);
}

#define Malloc(n, type) ((type *) Pronvek_malloc(Pronvek_nbytes((size_t) (n), sizeof(type)), __FILE__, __func__, __LINE__, Pronvek_source_id))
#define Realloc(ptr, n, type) \
	((type *) Pronvek_realloc((void *) (ptr), Pronvek_nbytes((size_t) (n), sizeof(type)), __FILE__, __func__, __LINE__, Pronvek_source_id))
#define Free(ptr) do { Pronvek_free((void *) (ptr), __FILE__, __func__, __LINE__, Pronvek_source_id); (ptr) = NULL; } while (0)

// Reporting at the call site.
#define Pronvek_ERROR_MSG(code, msg) Pronvek_handle_error(__FILE__, __func__, __LINE__, Pronvek_source_id, (code), (msg))
#define Pronvek_ERROR(code) Pronvek_ERROR_MSG((code), NULL)
// Reports code with a formatted message and evaluates to code.
#define Pronvek_ERROR_FMT(code, ...) Pronvek_handle_error_fmt(__FILE__, __func__, __LINE__, Pronvek_source_id, (code), __VA_ARGS__)

// A failed check reports "Condition `expr' is not TRUE" with the given code and returns it.
#define Pronvek_ASSERT_RETURN(cond, code) \
	do { \
		if (!(cond)) { \
			Pronvek_ERROR_MSG((code), "Condition `" #cond "' is not TRUE"); \
			return (code); \
		} \
	} while (0)

// As Pronvek_ASSERT_RETURN, for functions that return a pointer: returns NULL.
#define Pronvek_ASSERT_RETURN_NULL(cond, code) \
	do { \
		if (!(cond)) { \
			Pronvek_ERROR_MSG((code), "Condition `" #cond "' is not TRUE"); \
			return NULL; \
		} \
	} while (0)

// A library call whose non-zero code is reported here and passed on.
#define Pronvek_CALL(expr) \
	do { \
		int rc_call_ = (expr); \
		if (rc_call_ != Pronvek_SUCCESS) { \
			Pronvek_ERROR(rc_call_); \
			return rc_call_; \
		} \
	} while (0)

// Work not yet done: prints one FIXME line per process and call site.
#define Pronvek_FIXME(text) \
	do { \
		static int fixme_shown_ = 0; \
		if (!fixme_shown_) { \
			fixme_shown_ = 1; \
			printf("\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(), __FILE__, __LINE__, __func__, (text)); \
		} \
	} while (0)

#endif
