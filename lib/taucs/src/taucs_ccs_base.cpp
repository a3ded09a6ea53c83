// Run-time layer of the supernodal code: memory stubs, the log channel, clocks.
//
// The stubs zero-fill every block and stop the process when memory is
// refused, so callers meet NULL only for empty requests. The log channel is
// process-wide state and off until taucs_logfile chooses a stream.
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "block-cache.h"
#include "error-handler.h"
#include "taucs.h"

[[noreturn]] void taucs_assert_fail(const char *expr, const char *file, int line, const char *function)
{
	Pronvek_stop(stderr, Pronvek_STOP_ABORT, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expr);
}

// Zero-filled block of size bytes; NULL for size 0; aborts when refused.
void *taucs_malloc_stub(size_t size)
{
	void *p = NULL;

	if (size == 0) {
		return NULL;
	}
	p = Pronvek_block_alloc(1, size, 1);
	if (!p) {
		Pronvek_stop(stderr, Pronvek_STOP_ABORT, "\n\ntaucs_malloc_stub fail to malloc %ld bytes\n", (long) size);
	}
	return p;
}

// Zero-filled array of count elements of size bytes; NULL for an empty request; aborts when refused.
void *taucs_calloc_stub(size_t count, size_t size)
{
	void *p = NULL;

	if (count == 0 || size == 0) {
		return NULL;
	}
	p = Pronvek_block_alloc(count, size, 1);
	if (!p) {
		Pronvek_stop(stderr, Pronvek_STOP_ABORT, "\n\ntaucs_calloc_stub fail to calloc %ld elements of size %ld bytes\n",
			     (long) count, (long) size);
	}
	return p;
}

// Array of count elements of size bytes, not zero-filled; NULL for an empty
// request; aborts when refused or when the size overflows.
void *taucs_unzeroed_stub(size_t count, size_t size)
{
	if (count == 0 || size == 0) {
		return NULL;
	}
	void *p = Pronvek_block_alloc(count, size, 0);
	if (!p) {
		Pronvek_stop(stderr, Pronvek_STOP_ABORT, "\n\ntaucs_unzeroed_stub fail to malloc %ld elements of size %ld bytes\n",
			     (long) count, (long) size);
	}
	return p;
}

// The platform's realloc; aborts on a NULL result.
void *taucs_realloc_stub(void *p, size_t size)
{
	void *q = realloc(p, size);

	if (!q) {
		Pronvek_stop(stderr, Pronvek_STOP_ABORT, "\n\ntaucs_realloc_stub fail to realloc %ld bytes\n", (long) size);
	}
	return q;
}

// Releases p; NULL does nothing.
void taucs_free_stub(void *p)
{
	Pronvek_block_free(p);
}

double taucs_allocation_amount(void)
{
	return 0.0;
}

int taucs_allocation_count(void)
{
	return 0;
}

int taucs_allocation_attempts(void)
{
	return 0;
}

void taucs_allocation_assert_clean(void)
{
}

void taucs_allocation_mark_clean(void)
{
}

void taucs_allocation_induce_failure(void)
{
}

// Log state: 0 off, 1 stderr, 2 stdout, 3 the file named in log_file_prefix.
static struct {
	int log_file_type;
	char log_file_prefix[256];
	int first_time;
	FILE *logf;
} logst = {0, "", 0, NULL};

// Chooses the log channel: "stderr", "stdout", "none", or a file name (at most 255 characters kept).
void taucs_logfile(const char *name)
{
	if (!strcmp(name, "stderr")) {
		logst.log_file_type = 1;
	} else if (!strcmp(name, "stdout")) {
		logst.log_file_type = 2;
	} else if (!strcmp(name, "none")) {
		logst.log_file_type = 0;
	} else {
		strncpy(logst.log_file_prefix, name, sizeof(logst.log_file_prefix) - 1);
		logst.log_file_prefix[sizeof(logst.log_file_prefix) - 1] = '\0';
		logst.log_file_type = 3;
		logst.first_time = 1;
	}
}

// Formats to the log channel and flushes it; writes nothing while the log is off. Returns 0.
int taucs_printf(const char *fmt, ...)
{
	va_list ap;

	if (logst.log_file_type == 0) {
		return 0;
	}
	if (logst.log_file_type == 3 && logst.first_time) {
		logst.logf = fopen(logst.log_file_prefix, "w");
		if (!logst.logf) {
			Pronvek_stop(stderr, 1, "could not open log file %s, exiting\n", logst.log_file_prefix);
		}
		logst.first_time = 0;
	}
	if (logst.log_file_type == 1) {
		logst.logf = stderr;
	}
	if (logst.log_file_type == 2) {
		logst.logf = stdout;
	}
	va_start(ap, fmt);
	vfprintf(logst.logf, fmt, ap);
	va_end(ap);
	fflush(logst.logf);
	return 0;
}

// Wall-clock time in seconds.
double taucs_wtime(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_REALTIME, &ts);
	return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

// CPU time of the process so far (user + system), in seconds.
double taucs_ctime(void)
{
	struct rusage a;

	getrusage(RUSAGE_SELF, &a);
	return (double) a.ru_utime.tv_sec + 1.0e-6 * (double) a.ru_utime.tv_usec + (double) a.ru_stime.tv_sec +
	    1.0e-6 * (double) a.ru_stime.tv_usec;
}

double taucs_get_nan(void)
{
	double inf = HUGE_VAL;

	return inf - inf;
}
