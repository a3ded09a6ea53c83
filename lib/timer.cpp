// Per-function timing statistics, per OpenMP thread number.
//
// Owns the timer tables (one map_strvp per thread number, made at the first
// enter and grown when a larger thread number appears), their keys and
// entries; none of them is ever freed. A spin lock of the module's own guards
// the tables: it is held only for the body of one enter or leave (and for a
// report), so timed code may run inside any critical section of the program,
// and a report from a signal handler can give up instead of waiting on the
// thread it interrupted.
#include <math.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include <omp.h>

#include "error-handler.h"
#include "openmp.h"
#include "timer.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

map_strvp *Pronvek_timer_hashtable = NULL;
int Pronvek_timer_ntables = 0;
int Pronvek_collect_timer_statistics = 1;
double (*Pronvek_cpu)(void) = Pronvek_cpu_default;

// Longest name that is stripped; the buffers hold it and its terminator.
enum { STRIP_MAX = 2048 };

static std::atomic_flag timer_lock = ATOMIC_FLAG_INIT;

static void lock_tables(void)
{
	for (int spins = 0; timer_lock.test_and_set(std::memory_order_acquire); spins++) {
		if (spins >= 64) {
			sched_yield();
		}
	}
}

// Tries for about half a second; false when the lock stays taken (also when
// the caller interrupted its holder).
static bool lock_tables_bounded(void)
{
	const struct timespec pause = {0, 100000};
	for (int k = 0; k < 5000; k++) {
		if (!timer_lock.test_and_set(std::memory_order_acquire)) {
			return true;
		}
		nanosleep(&pause, NULL);
	}
	return false;
}

static void unlock_tables(void)
{
	timer_lock.clear(std::memory_order_release);
}

double Pronvek_cpu_default(void)
{
	return omp_get_wtime();
}

// Removes one trailing suffix of slen characters, copying into buf.
static const char *strip_suffix(const char *name, const char *suffix, size_t slen, char *buf)
{
	if (!name) {
		return NULL;
	}

	size_t len_name = strlen(name);
	if (!(len_name <= STRIP_MAX)) {
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `len_name <= 2048' is not TRUE");
		return name;
	}

	// name may be this very buffer (a result of an earlier stripping).
	memmove(buf, name, len_name + 1);
	if (len_name > slen && strcmp(buf + len_name - slen, suffix) == 0) {
		buf[len_name - slen] = '\0';
		return buf;
	}
	return name;
}

static thread_local char strip_buf_intern[STRIP_MAX + 1];
static thread_local char strip_buf_store[STRIP_MAX + 1];

const char *Pronvek_timer_strip__intern(const char *name)
{
	return strip_suffix(name, "__intern", 8, strip_buf_intern);
}

const char *Pronvek_timer_strip_store(const char *name)
{
	return strip_suffix(name, "_store", 6, strip_buf_store);
}

const char *Pronvek_timer_strip(const char *name)
{
	return Pronvek_timer_strip__intern(Pronvek_timer_strip_store(Pronvek_timer_strip__intern(name)));
}

// The table of thread number tid, made or grown as needed; lock held.
static map_strvp *table_of(int tid)
{
	if (tid >= Pronvek_timer_ntables) {
		int old = Pronvek_timer_ntables;
		int n = (old == 0 ? Pronvek_MAX_THREADS() : old);
		n = (n > tid + 1 ? n : tid + 1);
		Pronvek_timer_hashtable = Realloc(Pronvek_timer_hashtable, n, map_strvp);
		for (int i = old; i < n; i++) {
			map_strvp_init_hint(&Pronvek_timer_hashtable[i], 30);
		}
		Pronvek_timer_ntables = n;
	}
	return &Pronvek_timer_hashtable[tid];
}

// The table of thread number tid when it exists; lock held.
static map_strvp *existing_table_of(int tid)
{
	return (tid < Pronvek_timer_ntables ? &Pronvek_timer_hashtable[tid] : NULL);
}

int Pronvek_timer_enter(const char *name)
{
	int tid = omp_get_thread_num();
	char *key = Pronvek_strdup(name);

	lock_tables();
	map_strvp *table = table_of(tid);
	void **p = map_strvp_ptr(table, key);
	Pronvek_timer_entry_tp *entry;
	if (p) {
		entry = (Pronvek_timer_entry_tp *) *p;
	} else {
		entry = Calloc(1, Pronvek_timer_entry_tp);
		entry->name = Pronvek_strdup(name);
		map_strvp_set(table, key, (void *) entry);
		key = NULL;
	}
	if (!(entry->start > 0.0)) {
		entry->start = Pronvek_cpu();
	}
	unlock_tables();

	if (key) {
		Free(key);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_timer_leave(const char *name)
{
	int tid = omp_get_thread_num();

	lock_tables();
	map_strvp *table = existing_table_of(tid);
	void **p = (table ? map_strvp_ptr(table, name) : NULL);
	Pronvek_timer_entry_tp *entry = (p ? (Pronvek_timer_entry_tp *) *p : NULL);
	if (entry && !(entry->start < 0.0)) {
		double d = Pronvek_cpu() - entry->start;
		d = (d < 0.0 ? 0.0 : d);
		entry->total += d;
		entry->sumsq += d * d;
		if (entry->ntimes == 0.0) {
			entry->min = entry->max = d;
		} else {
			entry->min = (d < entry->min ? d : entry->min);
			entry->max = (d > entry->max ? d : entry->max);
		}
		entry->start = -1.0;
		entry->ntimes += 1.0;
	}
	unlock_tables();

	return Pronvek_SUCCESS;
}

static const char rule[] = "-------------------------------------------------------------------------------------------------------";
static_assert(sizeof(rule) == 104, "the rule is 103 characters");

int Pronvek_timer_print_entry(FILE *fp, Pronvek_timer_entry_tp *entry)
{
	double mean = 0.0, stdev = 0.0;
	if (entry->ntimes > 0.0) {
		mean = entry->total / entry->ntimes;
		double var = entry->sumsq / entry->ntimes - mean * mean;
		stdev = sqrt(var > 0.0 ? var : 0.0);
	}
	fprintf(fp, "%-41s %10.6f %6d %10.6f %10.6f %10.6f %10.6f\n", entry->name, mean, (int) entry->ntimes,
		entry->total, stdev, entry->min, entry->max);
	return Pronvek_SUCCESS;
}

int Pronvek_timer_compare(const void *a, const void *b)
{
	const Pronvek_timer_entry_tp *ea = (const Pronvek_timer_entry_tp *) ((const map_strvp_record *) a)->value;
	const Pronvek_timer_entry_tp *eb = (const Pronvek_timer_entry_tp *) ((const map_strvp_record *) b)->value;

	if (ea->ntimes == 0.0 || eb->ntimes == 0.0) {
		if (ea->ntimes == 0.0 && eb->ntimes == 0.0) {
			int c = strcmp(ea->name, eb->name);
			return (c > 0) - (c < 0);
		}
		return (ea->ntimes == 0.0 ? 1 : -1);
	}
	// Equal means compare equal so that the order stays consistent for qsort.
	double ma = ea->total / ea->ntimes, mb = eb->total / eb->ntimes;
	return (ma < mb) - (ma > mb);
}

int Pronvek_timer_report(FILE *fp, const char *name)
{
	FILE *out = (fp ? fp : stdout);

	if (!lock_tables_bounded()) {
		return Pronvek_SUCCESS;
	}

	for (int i = 0; i < Pronvek_timer_ntables; i++) {
		map_strvp *table = &Pronvek_timer_hashtable[i];
		fprintf(out, "\n\nPronvek report on time usage for thread %1d\n%-41s %10s %6s %10s %10s %10s %10s\n%s\n", i,
			"Function", "Mean", "N", "Total", "Stdev", "Min", "Max", rule);
		if (name) {
			void **p = map_strvp_ptr(table, name);
			if (p) {
				Pronvek_timer_print_entry(out, (Pronvek_timer_entry_tp *) *p);
			}
		} else {
			map_strvp_record *rows = NULL;
			long n = 0;
			map_strvp_getall(table, &rows, &n);
			if (n > 0) {
				qsort(rows, (size_t) n, sizeof(map_strvp_record), Pronvek_timer_compare);
			}
			for (long k = 0; k < n; k++) {
				Pronvek_timer_print_entry(out, (Pronvek_timer_entry_tp *) rows[k].value);
			}
			free(rows);
		}
		fprintf(out, "%s\n", rule);
	}
	unlock_tables();

	return Pronvek_SUCCESS;
}

int Pronvek_timer_full_report(FILE *fp)
{
	// The report itself prints nothing before the first enter.
	return Pronvek_timer_report(fp, NULL);
}

void Pronvek_timer_report__signal(void)
{
	Pronvek_timer_full_report(stdout);
}
