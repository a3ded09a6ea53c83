// Per-function timing statistics, per thread.
//
// A timed function brackets its work with Pronvek_ENTER_ROUTINE and
// Pronvek_LEAVE_ROUTINE (before every return); when
// Pronvek_collect_timer_statistics is set they record the call under the
// function's name with the suffixes "__intern" and "_store" stripped, in the
// table of the calling thread's OpenMP thread number. Pronvek_timer_report
// prints, per table, the count, mean, total, spread and extremes of each name.
//
// The tables are guarded by a lock of their own (not the program-wide
// critical section), so timed code may run inside any critical section.
#ifndef PRONVEK_TIMER_H
#define PRONVEK_TIMER_H

#include <stdio.h>

#include "hash.h"

// Statistics of one name on one thread; durations in seconds.
typedef struct {
	char *name;	// own copy of the stripped name
	double ntimes;	// completed timed calls
	double total;	// summed duration
	double start;	// clock at the open enter; -1 when idle; 0 in a fresh entry
	double min;
	double max;
	double sumsq;	// sum of squared durations
} Pronvek_timer_entry_tp;

// NULL until the first Pronvek_timer_enter; then Pronvek_timer_ntables tables,
// table i for OpenMP thread number i, from a stripped name (a copy the table
// owns) to its entry. The array grows when a thread number beyond it times a
// call. Tables, keys and entries are never freed.
extern map_strvp *Pronvek_timer_hashtable;
extern int Pronvek_timer_ntables;

// Call sites record timings only while this is set (1 in the library).
extern int Pronvek_collect_timer_statistics;

// The clock of the timers and run-time reports, in seconds; replaceable (tests
// install a fake one). Defaults to Pronvek_cpu_default.
extern double (*Pronvek_cpu)(void);

// The OpenMP wall clock in seconds.
double Pronvek_cpu_default(void);

// Bracketing of a timed function; one test of the switch when statistics are off.
#define Pronvek_ENTER_ROUTINE \
	do { \
		if (__builtin_expect(Pronvek_collect_timer_statistics, 0)) { \
			Pronvek_timer_enter(Pronvek_timer_strip(__func__)); \
		} \
	} while (0)
#define Pronvek_LEAVE_ROUTINE \
	do { \
		if (__builtin_expect(Pronvek_collect_timer_statistics, 0)) { \
			Pronvek_timer_leave(Pronvek_timer_strip(__func__)); \
		} \
	} while (0)

// name without a trailing "__intern" and "_store" (in either order). The
// result is name itself or a buffer of the calling thread, valid until the
// thread's next stripping. NULL for NULL. A name longer than 2048 characters
// is reported as error 21 and returned unchanged.
const char *Pronvek_timer_strip(const char *name);

// name without one trailing "__intern" (or "_store"); name itself when it does
// not end in the suffix or equals it. NULL for NULL; longer than 2048
// characters: error 21 and name unchanged.
const char *Pronvek_timer_strip__intern(const char *name);
const char *Pronvek_timer_strip_store(const char *name);

// Starts the timer of name for the calling thread; a timer already running
// keeps its start. Returns 0.
int Pronvek_timer_enter(const char *name);

// Stops the running timer of name for the calling thread and adds the
// duration (a negative one counts as 0); nothing when it is not running.
// Returns 0.
int Pronvek_timer_leave(const char *name);

// Prints, for every table, a header, the rows (all entries sorted by
// Pronvek_timer_compare, or only the entry of name, looked up as given) and a
// closing rule, to fp (stdout when NULL). Nothing when no timer was ever
// started. Safe to call from a signal handler in so far as it never waits for
// the tables' lock for long: when another thread, or the interrupted one,
// keeps the tables busy, the report is skipped. Returns 0.
int Pronvek_timer_report(FILE *fp, const char *name);

// Pronvek_timer_report(fp, NULL) when a timer was ever started. Returns 0.
int Pronvek_timer_full_report(FILE *fp);

// The full report on standard output.
void Pronvek_timer_report__signal(void);

// Prints the row of entry to fp. Returns 0.
int Pronvek_timer_print_entry(FILE *fp, Pronvek_timer_entry_tp *entry);

// qsort order of two map_strvp_record (name, entry): entries with calls by
// mean duration, the largest first (equal means compare equal), then entries
// without calls by name.
int Pronvek_timer_compare(const void *a, const void *b);

#endif
