// Fatal-error functions with their fixed messages, the readers of numbers in
// blank-separated strings, the entry-name join, small file-name and
// environment helpers, and the signal handler with its deferred timing report.
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "error-handler.h"
#include "timer.h"
#include "zarn-model.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

G_tp G = {
	0,				       // binary
	1,				       // use_mkld
	ZARN_MODE_DEFAULT,		       // mode
	4.0,				       // log_prec_initial
	0.5,				       // mcmc_scale
	2,				       // mcmc_thinning
	0,				       // mcmc_niter
	-1,				       // reorder
	0,				       // mcmc_fifo
	0				       // mcmc_fifo_pass_data
};

volatile sig_atomic_t zarn_timing_report_requested = 0;

// ---------------------------------------------------------------------------
// Where the model build is: the model file, the section being parsed, and
// the key whose file is being read. One thread builds; the strings are copies.

namespace {
struct build_context {
	std::string what, name, section, key, file, hint;
	int active = 0;
	Pronvek_error_handler_tp saved = NULL; // the handler before the context began
};
}

static build_context &context(void)
{
	static build_context c;
	return c;
}

// The context line that follows every fatal message of the build: the model
// file, then the section and the key with its file as far as they are known.
static void write_context(void)
{
	build_context &c = context();
	if (!c.active) {
		return;
	}
	fprintf(stderr, "*** ERROR *** \tin %s [%s]", c.what.c_str(), c.name.c_str());
	if (!c.section.empty()) {
		fprintf(stderr, ", section [%s]", c.section.c_str());
	}
	if (!c.key.empty()) {
		fprintf(stderr, ", key [%s]", c.key.c_str());
	}
	if (!c.file.empty()) {
		fprintf(stderr, ", file [%s]", c.file.c_str());
	}
	fprintf(stderr, "\n\n");
	if (!c.hint.empty()) {
		fprintf(stderr, "*** ERROR *** \t%s\n\n", c.hint.c_str());
	}
}

// Reports of the library while the build reads outside input: the library's
// report, the build's context, and the end of the run with status 1. Code 0
// is a notice and returns.
static int input_error_handler(const char *reason, const char *file, const char *function, int line, const char *id,
			       int code, const char *msg)
{
	Pronvek_error_report(reason, file, function, line, id, code, msg);
	if (code == 0) {
		return 0;
	}
	write_context();
	Pronvek_exit(EXIT_FAILURE);
}

void zarn_context_begin(const char *what, const char *name)
{
	build_context &c = context();
	c = build_context();
	c.what = (what ? what : "");
	c.name = (name ? name : "");
	c.active = 1;
	c.saved = Pronvek_set_error_handler_off();
	Pronvek_set_error_handler(input_error_handler);
}

void zarn_context_end(void)
{
	Pronvek_error_handler_tp saved = context().saved;
	context() = build_context();
	Pronvek_set_error_handler(saved);
}

void zarn_context_section(const char *section)
{
	build_context &c = context();
	c.section = (section ? section : "");
	c.key.clear();
	c.file.clear();
	c.hint.clear();
}

void zarn_context_key(const char *key, const char *file)
{
	build_context &c = context();
	c.key = (key ? key : "");
	c.file = (file ? file : "");
}

void zarn_context_names(const char *what, const char *const *names, int n)
{
	std::string h = std::string("the valid ") + (what ? what : "names") + " are:";
	for (int i = 0; i < n; i++) {
		if (names[i]) {
			h += std::string(" ") + names[i];
		}
	}
	context().hint = h;
}

int zarn_number_ok(double x, int rule)
{
	if (!(fabs(x) < 1e154)) {
		return 0;
	}
	return (rule == ZARN_NUMBER_NONNEGATIVE ? x >= 0.0 : rule == ZARN_NUMBER_POSITIVE ? x > 0.0 : 1);
}

const char *zarn_number_rule_text(int rule)
{
	return (rule == ZARN_NUMBER_NONNEGATIVE ? "a finite number >= 0"
		: rule == ZARN_NUMBER_POSITIVE ? "a finite number > 0" : "a finite number (of size below 1e154)");
}

void zarn_check_finite(const char *fn, const char *section, const char *key, const char *file, const double *x, int n)
{
	for (int i = 0; i < n; i++) {
		if (!zarn_number_ok(x[i], ZARN_NUMBER_FINITE)) {
			char *msg = NULL;
			Pronvek_sprintf(&msg, "%s: section [%s]: key %s: file [%s]: the value of element %1d is [%g], not %s", fn,
					section, key, file, i, x[i], zarn_number_rule_text(ZARN_NUMBER_FINITE));
			zarn_error_general(msg);
		}
	}
}

// ---------------------------------------------------------------------------
// Fatal errors

// Ends a fatal error: the build's context line when a build runs, then status 1.
[[noreturn]] static void fatal_end(void)
{
	write_context();
	Pronvek_exit(EXIT_FAILURE);
}

void zarn_error_general(const char *msg)
{
	fprintf(stderr, "\n\n*** ERROR *** \t%s\n\n", msg);
	fatal_end();
}

void zarn_error_missing_required_field(const char *fn, const char *section, const char *key)
{
	fprintf(stderr, "\n\n*** ERROR *** \t%s: section [%s]: missing required field [%s]\n\n", fn, section, key);
	fatal_end();
}

void zarn_error_field_is_void(const char *fn, const char *section, const char *key, const char *value)
{
	fprintf(stderr, "\n\n*** ERROR *** \t%s: section [%s]: field [%s] is void: [%s]\n\n", fn, section, key, value);
	fatal_end();
}

void zarn_error_open_file(const char *path)
{
	fprintf(stderr, "\n\n*** ERROR *** \tfail to open file[%s] for writing. Exit...\n\n", path);
	fatal_end();
}

void zarn_error_file_numelm(const char *fn, const char *path, int n, int m)
{
	fprintf(stderr, "\n\n*** ERROR *** \t%s: file [%s] contains [%1d] elements, which is not a multiple of [%1d]\n\n", fn,
		path, n, m);
	fatal_end();
}

void zarn_error_file_error(const char *fn, const char *path, int n, int idx, double value)
{
	fprintf(stderr, "\n\n*** ERROR *** \t%s: file [%s] contains [%1d] elements, but element [%1d] = [%g] is void.\n\n", fn,
		path, n, idx, value);
	fatal_end();
}

void zarn_error_file_error_sorted(const char *fn, const char *path, int n, int idx, double value)
{
	fprintf(stderr,
		"\n\n*** ERROR *** \t%s: file [%s] contains [%1d] elements, but element [%1d] = [%g] is void. The 'values' "
		"needs to be increasing!\n\n", fn, path, n, idx, value);
	fatal_end();
}

// ---------------------------------------------------------------------------
// String readers

// The blank- and tab-separated tokens of s.
static std::vector<std::string> tokens(const char *s)
{
	std::vector<std::string> out;
	if (!s) {
		return out;
	}
	const char *p = s;
	while (*p) {
		p += strspn(p, " \t");
		size_t len = strcspn(p, " \t");
		if (len) {
			out.emplace_back(p, len);
		}
		p += len;
	}
	return out;
}

// The numbers of s in order, at most max (max < 0: all). code 0 reads ints
// with "%d", 1 doubles with "%lf".
static void sread(std::vector<double> &out, int max, int code, const char *s)
{
	for (const std::string &t : tokens(s)) {
		if (max >= 0 && (int) out.size() >= max) {
			break;
		}
		if (code == 0) {
			int x;
			if (sscanf(t.c_str(), "%d", &x) == 1) {
				out.push_back(x);
			}
		} else {
			double x;
			if (sscanf(t.c_str(), "%lf", &x) == 1) {
				out.push_back(x);
			}
		}
	}
}

int zarn_sread_ints(int *x, int n, const char *s)
{
	std::vector<double> v;
	sread(v, n, 0, s);
	for (size_t i = 0; i < v.size(); i++) {
		x[i] = (int) v[i];
	}
	return ((int) v.size() == n ? 0 : 1);
}

int zarn_sread_doubles(double *x, int n, const char *s)
{
	std::vector<double> v;
	sread(v, n, 1, s);
	for (size_t i = 0; i < v.size(); i++) {
		x[i] = v[i];
	}
	return ((int) v.size() == n ? 0 : 1);
}

void zarn_sread_ints_q(int **x, int *n, const char *s)
{
	std::vector<double> v;
	sread(v, -1, 0, s);
	*n = (int) v.size();
	*x = NULL;
	if (*n) {
		*x = Calloc(*n, int);
		for (int i = 0; i < *n; i++) {
			(*x)[i] = (int) v[i];
		}
	}
}

void zarn_sread_doubles_q(double **x, int *n, const char *s)
{
	std::vector<double> v;
	sread(v, -1, 1, s);
	*n = (int) v.size();
	*x = NULL;
	if (*n) {
		*x = Calloc(*n, double);
		memcpy(*x, v.data(), (size_t) *n * sizeof(double));
	}
}

int zarn_is_NAs(int n, const char *s)
{
	if (!s) {
		return (n == 0 ? 0 : 1);
	}
	int count = 0;
	for (const std::string &t : tokens(s)) {
		count += (t == "NA");
	}
	return (count == n ? 0 : 1);
}

char *zarn_string_join(const char *a, const char *b)
{
	size_t la = (a ? strlen(a) : 0), lb = (b ? strlen(b) : 0);
	char *s = Calloc(la + lb + 2, char);

	memcpy(s, a ? a : "", la);
	s[la] = '|';
	memcpy(s + la + 1, b ? b : "", lb);
	return s;
}

// ---------------------------------------------------------------------------
// Utilities

int my_setenv(char *arg, int prefix)
{
	char *eq = strchr(arg, '=');
	if (!eq) {
		fprintf(stderr, "*** Error: Argument is void [%s]\n", arg);
		exit(EXIT_FAILURE);
	}
	*eq = '\0';
	std::string name = (prefix ? std::string("zarn_") + arg : std::string(arg));
	setenv(name.c_str(), eq + 1, 1);
	return 0;
}

char *zarn_fnmfix(char *name)
{
	if (name) {
		for (char *p = name; *p; p++) {
			if (*p == ' ' || *p == '\t') {
				*p = '-';
			}
		}
	}
	return name;
}

void zarn_check_size(const char *fn, const char *secname, const char *key, long long count, size_t bytes_each)
{
	// The memory a process may have at once: the machine's, or less under an
	// address-space limit.
	long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
	double room = (pages > 0 && page > 0 ? (double) pages * (double) page : 0.0);
	struct rlimit lim;
	if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && (room == 0.0 || (double) lim.rlim_cur < room)) {
		room = (double) lim.rlim_cur;
	}
	double need = (double) count * (double) bytes_each;
	if (room > 0.0 && need > room) {
		zarn_error_general_fmt("%s: section [%s]: %s = %lld needs %.3g GB at least, more than the %.3g GB this "
				       "process can have", fn, secname, key, count, need / 1e9, room / 1e9);
	}
}

int zarn_mkdir(const char *path)
{
	return mkdir(path, 0775);
}

int zarn_divisible(int n, int m)
{
	return (m == 0 || n % m == 0);
}

int zarn_ncpu(void)
{
	return (int) sysconf(_SC_NPROCESSORS_ONLN);
}

// ---------------------------------------------------------------------------
// Signals

// Writes s with write(2): safe inside a signal handler.
static void write_stderr(const char *s)
{
	ssize_t rc = write(STDERR_FILENO, s, strlen(s));
	(void) rc;
}

void zarn_signal(int sig)
{
	if (sig == SIGUSR1) {
		// The report takes locks and formats: leave it to zarn_signal_poll.
		zarn_timing_report_requested = 1;
	} else if (sig == SIGUSR2) {
		char num[16];
		int len = 0;
		unsigned v = (unsigned) sig;
		do {
			num[len++] = (char) ('0' + v % 10);
			v /= 10;
		} while (v && len < 15);
		char line[96] = "\n\n\tzarn_signal: Recieve signal ";
		size_t at = strlen(line);
		while (len > 0) {
			line[at++] = num[--len];
		}
		line[at] = '\0';
		write_stderr(line);
		write_stderr(": request optimiser to stop\n\n");
		Pronvek_request_optimiser_to_stop = 1;
	}
}

int zarn_signal_install(void)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = zarn_signal;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESTART;
	sigaction(SIGUSR1, &sa, NULL);
	sigaction(SIGUSR2, &sa, NULL);
	return 0;
}

void zarn_signal_poll(void)
{
	if (zarn_timing_report_requested) {
		zarn_timing_report_requested = 0;
		Pronvek_timer_full_report(NULL);
		fflush(stdout);
	}
}
