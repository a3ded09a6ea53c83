// The program's shared records: the global run settings G, the run modes, and
// the entry points of the fatal-error functions, the string readers, the
// signal handler, the model fingerprint and the matrix utility modes.
#ifndef ZARN_H
#define ZARN_H

#include <signal.h>
#include <stdio.h>

#include "domin-interface.h"
#include "iniparser.h"

// The program's revision and build date, shown by the probe, the banner and -V.
#define ZARN_HGID "hgid: " PRONVEK_HGID "  date: " PRONVEK_HGDATE
#define ZARN_BUGREPORT "Report bugs to <zarn-bugs@localhost>"

typedef enum {
	ZARN_MODE_DEFAULT = 0,
	ZARN_MODE_MCMC = 1,
	ZARN_MODE_HYPER = 2,
	ZARN_MODE_QINV = 3,
	ZARN_MODE_QSOLVE = 4,
	ZARN_MODE_QREORDERING = 5,
	ZARN_MODE_QSAMPLE = 6,
	ZARN_MODE_JORV = 7,
	ZARN_MODE_GRAPH = 8,
	ZARN_MODE_TESTIT = 999
} zarn_mode_tp;

// Global run settings, set from the command line before the model file is read.
typedef struct {
	int binary;			       // -b: result files hold 8-byte doubles
	int use_mkld;			       // the symmetric KLD uses the modified form
	int mode;			       // ZARN_MODE_*
	double log_prec_initial;	       // default initial log precision
	double mcmc_scale;		       // -S
	int mcmc_thinning;		       // -T
	int mcmc_niter;			       // -N
	int reorder;			       // -r; < 0: search for the best reordering
	int mcmc_fifo;			       // -F
	int mcmc_fifo_pass_data;	       // -Y
} G_tp;

extern G_tp G;

// ---------------------------------------------------------------------------
// Fatal errors (zarn-utils.cpp): each writes its message to stderr and ends the
// process with status 1. fn names the reporting function; section and key are
// the model-file names as the parser used them.

[[noreturn]] void zarn_error_general(const char *msg);
[[noreturn]] void zarn_error_missing_required_field(const char *fn, const char *section, const char *key);
[[noreturn]] void zarn_error_field_is_void(const char *fn, const char *section, const char *key, const char *value);
[[noreturn]] void zarn_error_open_file(const char *path);
[[noreturn]] void zarn_error_file_numelm(const char *fn, const char *path, int n, int m);
[[noreturn]] void zarn_error_file_error(const char *fn, const char *path, int n, int idx, double value);
[[noreturn]] void zarn_error_file_error_sorted(const char *fn, const char *path, int n, int idx, double value);

// The context of a step that reads outside input, such as the model build
// (zarn-utils.cpp). While it is active, every fatal message above is followed
// by a line naming what is read (what: "model file", name: its path) and, as
// far as known, the section being parsed and the key with the file it names;
// and a library report on the calling thread ends the run with status 1 after
// such a line, instead of aborting.
//   zarn_context_begin   : starts it and installs the handler
//   zarn_context_end     : ends it and restores the handler it found
//   zarn_context_section : the section now parsed (the key is cleared)
//   zarn_context_key     : the key now read and the file it names (NULL: none)
//   zarn_context_names   : the n names a key accepts (NULL entries skipped),
//                          listed after the context line; what names them
//                          ("likelihoods"); cleared with the section
void zarn_context_begin(const char *what, const char *name);
void zarn_context_end(void);
void zarn_context_section(const char *section);
void zarn_context_key(const char *key, const char *file);
void zarn_context_names(const char *what, const char *const *names, int n);

// Rules for numbers read from outside input (zarn-utils.cpp). Every rule asks
// for a finite value whose square is finite too (|x| < 1e154), since the
// engine forms squares and products of what it reads; NONNEGATIVE also asks
// for x >= 0, POSITIVE for x > 0.
enum { ZARN_NUMBER_FINITE = 0, ZARN_NUMBER_NONNEGATIVE = 1, ZARN_NUMBER_POSITIVE = 2 };

// 1 when x meets rule, else 0.
int zarn_number_ok(double x, int rule);

// The rule in words, for messages ("a finite number", ...).
const char *zarn_number_rule_text(int rule);

// Ends the run when one of the n values that key's file holds for the
// elements is not a finite number of the rule ZARN_NUMBER_FINITE, naming the
// function fn, the section, the key, the file and the element.
void zarn_check_finite(const char *fn, const char *section, const char *key, const char *file, const double *x, int n);

// ---------------------------------------------------------------------------
// String readers (zarn-utils.cpp). Tokens are separated by blanks and tabs; a
// token counts when sscanf reads a number at its start ("4x" is 4); s is not
// changed; NULL holds no tokens.

// Reads n ints (doubles) into x[0..n-1]. Returns 0 once n numbers are read, 1
// when the tokens run out first (the numbers read so far are stored).
int zarn_sread_ints(int *x, int n, const char *s);
int zarn_sread_doubles(double *x, int n, const char *s);

// Every number of s, in order, in a new array *x (NULL when there is none;
// freed by the caller with Free) and their count *n.
void zarn_sread_ints_q(int **x, int *n, const char *s);
void zarn_sread_doubles_q(double **x, int *n, const char *s);

// 0 when s holds exactly n tokens "NA" (s NULL: when n is 0), else 1.
int zarn_is_NAs(int n, const char *s);

// A new string "a|b" (a NULL part is empty) naming a dictionary entry; the
// caller frees it with Free.
char *zarn_string_join(const char *a, const char *b);

// ---------------------------------------------------------------------------
// Small utilities (zarn-utils.cpp).

// arg is NAME=VALUE; the first '=' is overwritten by a NUL. Sets the
// environment variable "zarn_" NAME (prefix != 0) or NAME to VALUE. Returns 0;
// without '=' a fatal error.
int my_setenv(char *arg, int prefix);

// Blanks and tabs of name become '-', in place; returns name (NULL for NULL).
char *zarn_fnmfix(char *name);

// mkdir with mode 0775; returns the system call's result.
int zarn_mkdir(const char *path);

// Stops the run (naming fn, the section and the key) when count elements of
// bytes_each bytes each cannot be had at once: more than the machine's memory
// or the process's address-space limit. Sizes read from a model file are
// checked so before their arrays are made.
void zarn_check_size(const char *fn, const char *secname, const char *key, long long count, size_t bytes_each);

// 1 when m is 0 or m divides n, else 0.
int zarn_divisible(int n, int m);

// The number of online processors (0 or negative when unknown).
int zarn_ncpu(void);

// Handler of SIGUSR1 and SIGUSR2. SIGUSR1 only asks for the timing report, which
// zarn_signal_poll prints outside the handler; SIGUSR2 writes its line and asks
// the optimiser to stop.
void zarn_signal(int sig);

// Installs zarn_signal for SIGUSR1 and SIGUSR2. Returns 0.
int zarn_signal_install(void);

// At a safe point: prints the timing report that a SIGUSR1 asked for, if any.
void zarn_signal_poll(void);

// Set by SIGUSR1 until zarn_signal_poll has printed the report.
extern volatile sig_atomic_t zarn_timing_report_requested;

// ---------------------------------------------------------------------------
// Model fingerprint and the restart-mode file ".zarn-mode" (zarn-sha1.cpp).
// A fingerprint is 20 bytes of SHA-1 digest and a zero byte (21 bytes, freed
// with Free); 20 zero bytes mean that none could be made.

#define ZARN_SHA1_LEN 20

// The digest of the model file followed by every distinct data file it names
// (keys FILENAME, OFFSET, COVARIATES, WEIGHTS, CMATRIX, GRAPH, LOCATIONS, X,
// THETA, AEXT, EXTRACONSTRAINT, in dictionary order). Never NULL.
unsigned char *zarn_inifile_sha1(const char *filename);

// The digest of everything left on fp (20 zero bytes for NULL).
unsigned char *zarn_fp_sha1(FILE *fp);

// Prints the 20 bytes as lower-case hexadecimal and a line end.
void zarn_print_sha1(FILE *fp, const unsigned char *sha1);

// Reads ".zarn-mode" of the working directory: *sha1 (21 bytes), *theta
// (*ntheta values) are new arrays, or NULL, NULL, 0 when the file is absent
// or incomplete. Returns 0.
int zarn_read_theta_sha1(unsigned char **sha1, double **theta, int *ntheta);

// Writes ".zarn-mode": the fingerprint, ntheta and the thread-0 value of each
// hyperparameter slot theta[k][0]. Returns 0, or 1 when it cannot be created.
int zarn_output_detail_theta_sha1(const unsigned char *sha1, double ***theta, int ntheta);

// ---------------------------------------------------------------------------
// Self-test mode (zarn-testit.cpp): prints the Riemann sums of the prior
// density of the partial autocorrelations in one, two and three dimensions
// on standard output and ends the process with status 0. The arguments are
// not used; no model file is read.
[[noreturn]] void testit(int argc, char **argv);

// ---------------------------------------------------------------------------
// Matrix utility modes and the graph mode (zarn-qmodes.cpp). Each reads its
// file arguments, writes its result and returns 0; wrong input ends the
// process with a message and status 1.

// Partial inverse of the precision on its pattern (with the constraint file's
// constraints when it can be opened) into a sparse matrix file.
int zarn_qinv(const char *Qfilename, const char *constrfile, const char *outfile);

// Solves with the factorisation for every column of Bfile; method "solve",
// "forward" or "backward" (any case).
int zarn_qsolve(const char *Qfilename, const char *outfile, const char *Bfilename, const char *method);

// Prints the reordering of a matrix or graph file.
int zarn_qreordering(const char *filename);

// Samples (or evaluates given samples) of the field, with its log-density in
// the last row; the generator state is restored from and saved to rngfile.
int zarn_qsample(const char *Qfilename, const char *outfile, const char *nsamples, const char *rngfile,
		 const char *samplefile, const char *bfile, const char *meanfile, const char *constrfile);

// Prints one sample and the reordering.
int zarn_jorv(const char *Qfilename);

// Prints a graph file in the ascii format and the component of each node.
int zarn_read_graph(const char *filename);

#endif
