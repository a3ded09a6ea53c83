// RGENERIC components. An external process, started by the front end, defines
// the model; the component talks to it over two named FIFOs that the parser
// makes: requests (an int32 model id, a NUL-terminated command, the
// hyperparameters as doubles) go to c2R, replies (int32 counts with int32
// index lists and double values, or one double) come back on R2c. Every
// exchange runs inside the program's one unnamed critical section, so the
// requests of different threads, components and callers never interleave.
//
// Owns the state record of each component with its per-(thread, id) cache of
// tabulated precisions; the model record reaches the record through
// f_Qfunc_arg_orig, also after grouping and replication. A second build of
// the model in the same process gets its own record on the first build's
// connection: one FIFO pair, one handshake and one quit per component.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <omp.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "error-handler.h"
#include "openmp.h"
#include "utils.h"
#include "zarn-extra.h"
#include "zarn-maps.h"
#include "zarn-rgeneric.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char FN[] = "zarn_parse_ffield";

static_assert(sizeof(int) == sizeof(int32_t), "the protocol's counts and indices are 32-bit ints");

// ---------------------------------------------------------------------------
// Transfers

// Reads len bytes over as many partial reads as it takes, retrying after a
// signal. Returns the bytes read: fewer than len only at end of file (errno 0)
// or on an error (errno kept).
static size_t read_full(int fd, void *buf, size_t len)
{
	size_t done = 0;
	errno = 0;
	while (done < len) {
		ssize_t r = read(fd, (char *) buf + done, len - done);
		if (r < 0 && errno == EINTR) {
			continue;
		}
		if (r <= 0) {
			if (r == 0) {
				errno = 0;
			}
			break;
		}
		done += (size_t) r;
	}
	return done;
}

// Writes len bytes over as many partial writes as it takes, retrying after a
// signal. SIGPIPE is blocked for the calling thread meanwhile, so a process
// that has gone makes the write fail with EPIPE instead of ending this one.
// Returns the bytes written (errno kept when fewer than len).
static size_t write_full(int fd, const void *buf, size_t len)
{
	sigset_t pipe_set, old;
	sigemptyset(&pipe_set);
	sigaddset(&pipe_set, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &pipe_set, &old);

	size_t done = 0;
	int err = 0;
	while (done < len) {
		ssize_t w = write(fd, (const char *) buf + done, len - done);
		if (w < 0 && errno == EINTR) {
			continue;
		}
		if (w <= 0) {
			err = (w < 0 ? errno : EIO);
			break;
		}
		done += (size_t) w;
	}
	if (done < len && !sigismember(&old, SIGPIPE)) {
		// Take the SIGPIPE of the failed write before it is unblocked.
		sigset_t pending;
		int sig = 0;
		if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
			sigwait(&pipe_set, &sig);
		}
	}
	pthread_sigmask(SIG_SETMASK, &old, NULL);
	errno = err;
	return done;
}

[[noreturn]] static void transfer_failed(const zarn_rgeneric_tp *r, const char *cmd, const char *check, size_t done,
					 size_t len, int err)
{
	zarn_error_general_fmt("RGENERIC model id %1d, command [%s]: Condition `%s' is not TRUE: %zu of %zu bytes moved (%s)",
			       r->Id, cmd, check, done, len, (err ? strerror(err) : "the process closed its end"));
}

[[noreturn]] static void bad_reply(const zarn_rgeneric_tp *r, const char *cmd, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
static void bad_reply(const zarn_rgeneric_tp *r, const char *cmd, const char *fmt, ...)
{
	char msg[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(msg, sizeof(msg), fmt, ap);
	va_end(ap);
	zarn_error_general_fmt("RGENERIC model id %1d, command [%s]: %s", r->Id, cmd, msg);
}

static void put(const zarn_rgeneric_tp *r, const char *cmd, const void *buf, size_t len, const char *check)
{
	size_t done = write_full(r->fd_c2R, buf, len);
	if (done != len) {
		transfer_failed(r, cmd, check, done, len, errno);
	}
}

static void get(const zarn_rgeneric_tp *r, const char *cmd, void *buf, size_t len, const char *check)
{
	size_t done = read_full(r->fd_R2c, buf, len);
	if (done != len) {
		transfer_failed(r, cmd, check, done, len, errno);
	}
}

// The header of a request (id, command with its NUL), then ntheta values.
static void request(const zarn_rgeneric_tp *r, const char *cmd, const double *theta, int ntheta)
{
	int32_t id = r->Id;
	put(r, cmd, &id, sizeof(id), "bytes_written == (int) ((1)*sizeof(int))");
	put(r, cmd, cmd, strlen(cmd) + 1, "bytes_written == (int) ((strlen(dup_msg)+1)*sizeof(char))");
	if (ntheta > 0) {
		put(r, cmd, theta, (size_t) ntheta * sizeof(double), "bytes_written == (int) ((ntheta)*sizeof(double))");
	}
}

static int32_t get_count(const zarn_rgeneric_tp *r, const char *cmd)
{
	int32_t k = 0;
	get(r, cmd, &k, sizeof(k), "bytes_read == (int) ((1)*sizeof(int))");
	return k;
}

// A triplet reply: len in 1 .. maxlen, len rows, len columns and, when vals is
// not NULL, len values (new arrays; the caller frees them). Returns len.
static int get_list(const zarn_rgeneric_tp *r, const char *cmd, long long maxlen, int **rows, int **cols, double **vals)
{
	int len = get_count(r, cmd);
	if (len < 1 || len > maxlen) {
		bad_reply(r, cmd, "the list length %d is outside 1 .. %lld", len, maxlen);
	}
	*rows = Calloc(len, int);
	*cols = Calloc(len, int);
	get(r, cmd, *rows, (size_t) len * sizeof(int), "bytes_read == (int) ((len)*sizeof(int))");
	get(r, cmd, *cols, (size_t) len * sizeof(int), "bytes_read == (int) ((len)*sizeof(int))");
	if (vals) {
		*vals = Calloc(len, double);
		get(r, cmd, *vals, (size_t) len * sizeof(double), "bytes_read == (int) ((len)*sizeof(double))");
	}
	return len;
}

// The numbering of a triplet list: 1 when the smallest row and the smallest
// column are both 1, else 0 (the tabulation's rule); any other smallest index,
// or an index that is not below n once the base is taken off, is refused.
static int list_base(const zarn_rgeneric_tp *r, const char *cmd, int len, const int *rows, const int *cols, int n)
{
	int imin = rows[0], jmin = cols[0];
	for (int t = 1; t < len; t++) {
		imin = (rows[t] < imin ? rows[t] : imin);
		jmin = (cols[t] < jmin ? cols[t] : jmin);
	}
	if (!((imin == 0 || imin == 1) && (jmin == 0 || jmin == 1))) {
		bad_reply(r, cmd, "the smallest row index %d and column index %d must be 0 or 1", imin, jmin);
	}
	int base = (imin == 1 && jmin == 1);
	for (int t = 0; t < len; t++) {
		if (rows[t] - base >= n || cols[t] - base >= n) {
			bad_reply(r, cmd, "entry %d, (%d, %d) numbered from %d, lies outside the %d nodes", t, rows[t], cols[t],
				  base, n);
		}
	}
	return base;
}

// Tabulates a checked triplet list on n nodes (-1: as many as the indices
// name) into *tab and *graph, and frees the three arrays.
static void tabulate_list(const zarn_rgeneric_tp *r, const char *cmd, int len, int *rows, int *cols, double *vals,
			  int n, Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph)
{
	int rc = Pronvek_tabulate_Qfunc_from_list(tab, graph, len, rows, cols, vals, n, NULL, NULL, NULL);
	if (rc != Pronvek_SUCCESS) {
		bad_reply(r, cmd, "the list cannot be tabulated (error %d)", rc);
	}
	Free(rows);
	Free(cols);
	Free(vals);
}

// ---------------------------------------------------------------------------
// The precision

// The precision for theta (r->ntheta values) from the process, as a new
// table on the component's graph. Runs inside the critical section.
static Pronvek_tabulate_Qfunc_tp *fetch_Q(zarn_rgeneric_tp *r, const double *theta)
{
	static const char cmd[] = "Q";
	Pronvek_graph_tp *g = r->graph;
	int n = g->n;
	long long nnbs = 0;
	for (int i = 0; i < n; i++) {
		nnbs += g->nnbs[i];
	}

	request(r, cmd, theta, r->ntheta);
	int *rows = NULL, *cols = NULL;
	double *vals = NULL;
	int len = get_list(r, cmd, n + nnbs, &rows, &cols, &vals);
	int base = list_base(r, cmd, len, rows, cols, n);
	for (int t = 0; t < len; t++) {
		int i = rows[t] - base, j = cols[t] - base;
		if (i != j && !Pronvek_is_neighb(i, j, g)) {
			bad_reply(r, cmd, "entry %d, (%d, %d), is not on the graph", t, rows[t], cols[t]);
		}
		if (!isfinite(vals[t])) {
			bad_reply(r, cmd, "entry %d, (%d, %d), has the value %g", t, rows[t], cols[t], vals[t]);
		}
	}

	Pronvek_tabulate_Qfunc_tp *tab = NULL;
	Pronvek_graph_tp *tg = NULL;
	tabulate_list(r, cmd, len, rows, cols, vals, n, &tab, &tg);
	Pronvek_free_graph(tg);
	return tab;
}

double Qfunc_rgeneric(int i, int j, void *arg)
{
	zarn_rgeneric_tp *r = (zarn_rgeneric_tp *) arg;
	int id = Pronvek_thread_id, tnum = omp_get_thread_num(), M = r->M, nt = r->ntheta;

	if (tnum < 0 || tnum >= M || id < 0 || id >= M) {
		// A team larger than the cache: fetch without it.
		double *theta = Calloc(nt > 0 ? nt : 1, double);
		for (int t = 0; t < nt; t++) {
			theta[t] = r->theta[t][id][0];
		}
		Pronvek_tabulate_Qfunc_tp *tab = NULL;
#pragma omp critical
		{
			tab = fetch_Q(r, theta);
		}
		double q = tab->Qfunc(i, j, tab->Qfunc_arg);
		Pronvek_free_tabulate_Qfunc(tab);
		Free(theta);
		return q;
	}

	// Entry s belongs to this (thread number, id) pair alone, so the test of
	// it needs no lock; NaN values never match and are fetched every time.
	size_t s = (size_t) tnum * M + id;
	double *cache = r->theta_cache[s];
	int valid = (cache && r->Q[s]);
	for (int t = 0; valid && t < nt; t++) {
		valid = (cache[t] == r->theta[t][id][0]);
	}
	if (!valid) {
#pragma omp critical
		{
			if (r->Q[s]) {
				Pronvek_free_tabulate_Qfunc(r->Q[s]);
				r->Q[s] = NULL;
			}
			if (!r->theta_cache[s]) {
				r->theta_cache[s] = Calloc(nt > 0 ? nt : 1, double);
			}
			for (int t = 0; t < nt; t++) {
				r->theta_cache[s][t] = r->theta[t][id][0];
			}
			r->Q[s] = fetch_Q(r, r->theta_cache[s]);
		}
	}
	return r->Q[s]->Qfunc(i, j, r->Q[s]->Qfunc_arg);
}

// ---------------------------------------------------------------------------
// The FFIELD cases

// The FIFOs this process made, removed when it exits before the quit step
// (a fatal error): only where the path is still the FIFO that was made.
typedef struct {
	std::string path;
	dev_t dev;
	ino_t ino;
} made_fifo_tp;

static std::mutex made_lock;
static std::vector<made_fifo_tp> *made_fifos = NULL;

static void remove_fifo(const char *path, dev_t dev, ino_t ino);

static void remove_made_fifos(void)
{
	std::lock_guard<std::mutex> guard(made_lock);
	if (made_fifos) {
		for (const made_fifo_tp &f : *made_fifos) {
			remove_fifo(f.path.c_str(), f.dev, f.ino);
		}
	}
}

static void remember_fifo(const char *path)
{
	struct stat st;
	if (lstat(path, &st) != 0) {
		return;
	}
	std::lock_guard<std::mutex> guard(made_lock);
	if (!made_fifos) {
		made_fifos = new std::vector<made_fifo_tp>();
		Pronvek_atexit(remove_made_fifos);
	}
	made_fifos->push_back({ std::string(path), st.st_dev, st.st_ino });
}

// The connections this process holds open, each with the build of the model
// it belongs to. A later build of the same model file (the MCMC mode builds it
// twice) shares them instead of making the FIFOs again.
typedef struct {
	const zarn_rgeneric_tp *r;
	const zarn_tp *mb;
} connection_tp;

static std::vector<connection_tp> *connections = NULL;

static void remember_connection(const zarn_rgeneric_tp *r, const zarn_tp *mb)
{
	std::lock_guard<std::mutex> guard(made_lock);
	if (!connections) {
		connections = new std::vector<connection_tp>();
	}
	connections->push_back({ r, mb });
}

// The complete, still open connection of another build with the id and the
// paths of r, or NULL. Within one build the same paths stay an error.
static const zarn_rgeneric_tp *connection_of(const zarn_rgeneric_tp *r, const zarn_tp *mb)
{
	std::lock_guard<std::mutex> guard(made_lock);
	for (size_t i = 0; connections && i < connections->size(); i++) {
		const zarn_rgeneric_tp *c = (*connections)[i].r;
		if ((*connections)[i].mb != mb && c->fd_c2R >= 0 && c->graph && c->Id == r->Id &&
		    !strcmp(c->filename_R2c, r->filename_R2c) && !strcmp(c->filename_c2R, r->filename_c2R)) {
			return c;
		}
	}
	return NULL;
}

// Makes the FIFO path (mode 0700) and opens it with flags. The path must not
// exist; the open follows no symbolic link and must give a FIFO, whose device
// and inode are kept so that only this FIFO is removed at the end.
static int open_fifo(zarn_ffield_tp *ff, const char *path, int flags, dev_t *dev, ino_t *ino)
{
	if (mkfifo(path, 0700) != 0) {
		zarn_ffield_error(ff, "cannot make the FIFO [%s]: %s", path, strerror(errno));
	}
	remember_fifo(path);
	int fd;
	do {
		fd = open(path, flags | O_NOFOLLOW);
	} while (fd < 0 && errno == EINTR);
	if (fd < 0) {
		zarn_ffield_error(ff, "cannot open the FIFO [%s]: %s", path, strerror(errno));
	}
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
		close(fd);
		zarn_ffield_error(ff, "[%s] is not a FIFO", path);
	}
	*dev = st.st_dev;
	*ino = st.st_ino;
	return fd;
}

// Selection 1: no prior records; the process gives the log prior.
static void priors_rgeneric(zarn_ffield_tp *)
{
}

// Selection 3: the FIFOs, the handshake and the hyperparameters. The record
// is made here, to hold the descriptors, and completed with the graph.
static void hyper_rgeneric(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	const char *s = ff->secname;

	zarn_rgeneric_tp *r = Calloc(1, zarn_rgeneric_tp);
	r->fd_R2c = r->fd_c2R = -1;
	r->Id = zarn_get_int(ff->ini, s, "RGENERIC.ID", -999);
	const char *R2c = zarn_get_string(ff->ini, s, "RGENERIC.FIFO.R2c", NULL);
	const char *c2R = zarn_get_string(ff->ini, s, "RGENERIC.FIFO.c2R", NULL);
	if (mb->verbose) {
		printf("\t\trgeneric.Id [%1d]\n", r->Id);
		printf("\t\trgeneric.FIFO.R2c [%s]\n", (R2c ? R2c : "(null)"));
		printf("\t\trgeneric.FIFO.c2R [%s]\n", (c2R ? c2R : "(null)"));
	}
	if (!R2c) {
		zarn_error_missing_required_field(FN, s, "RGENERIC.FIFO.R2c");
	}
	if (!c2R) {
		zarn_error_missing_required_field(FN, s, "RGENERIC.FIFO.c2R");
	}
	if (!strcmp(R2c, c2R)) {
		zarn_ffield_error(ff, "RGENERIC.FIFO.R2c and RGENERIC.FIFO.c2R are the same path [%s]", R2c);
	}
	r->filename_R2c = Pronvek_strdup(R2c);
	r->filename_c2R = Pronvek_strdup(c2R);

	static const char cmd[] = "initial";
	int nt = 0;
	double *initial = NULL;
	const zarn_rgeneric_tp *first = connection_of(r, mb);
	if (first) {
		// The process has answered the handshake for the earlier build.
		r->first = first;
		r->fd_R2c = first->fd_R2c;
		r->fd_c2R = first->fd_c2R;
		r->dev_R2c = first->dev_R2c;
		r->ino_R2c = first->ino_R2c;
		r->dev_c2R = first->dev_c2R;
		r->ino_c2R = first->ino_c2R;
		nt = first->ntheta;
		initial = Calloc(nt > 0 ? nt : 1, double);
		memcpy(initial, first->initial, (size_t) nt * sizeof(double));
		mb->f_Qfunc_arg_orig[k] = r;
	} else {
		// Each open waits for the process to open the other end.
		r->fd_R2c = open_fifo(ff, R2c, O_RDONLY, &r->dev_R2c, &r->ino_R2c);
		r->fd_c2R = open_fifo(ff, c2R, O_WRONLY, &r->dev_c2R, &r->ino_c2R);
		mb->f_Qfunc_arg_orig[k] = r;
		remember_connection(r, mb);
#pragma omp critical
		{
			request(r, cmd, NULL, 0);
			nt = get_count(r, cmd);
			if (nt < 0 || nt > ZARN_RGENERIC_MAXTHETA) {
				bad_reply(r, cmd, "the number of hyperparameters %d is outside 0 .. %d", nt,
					  ZARN_RGENERIC_MAXTHETA);
			}
			initial = Calloc(nt > 0 ? nt : 1, double);
			if (nt > 0) {
				get(r, cmd, initial, (size_t) nt * sizeof(double), "bytes_read == (int) ((k)*sizeof(double))");
			}
		}
		for (int t = 0; t < nt; t++) {
			if (!isfinite(initial[t])) {
				bad_reply(r, cmd, "initial value %d is %g", t, initial[t]);
			}
		}
	}
	r->initial = initial;

	int m = (nt > 0 ? nt : 1);
	mb->f_ntheta[k] = r->ntheta = nt;
	mb->f_prior[k] = Calloc(m, zarn_prior_tp);
	mb->f_fixed[k] = Calloc(m, int);
	mb->f_theta[k] = Calloc(m, double **);
	mb->f_initial[k] = Calloc(m, double);
	mb->f_theta_map[k] = Calloc(m, zarn_map_func_tp *);
	mb->f_theta_map_arg[k] = Calloc(m, void *);
	// The record keeps its own list of the slots: grouping grows f_theta[k].
	r->theta = Calloc(m, double **);
	if (mb->verbose) {
		printf("\t\tntheta = [%1d]\n", nt);
		for (int t = 0; t < nt; t++) {
			printf("\t\tinitial[%1d] = %g\n", t, initial[t]);
		}
	}

	for (int t = 0; t < nt; t++) {
		char *tag = NULL, *dir = NULL;
		Pronvek_sprintf(&tag, "Theta%1d for %s", t + 1, s);
		Pronvek_sprintf(&dir, "%s-parameter%1d", mb->f_dir[k], t + 1);
		double v = zarn_theta_initial(mb, initial[t], 0, s, tag);
		double **slot = zarn_theta_slots(v);
		mb->f_initial[k][t] = v;
		mb->f_theta[k][t] = r->theta[t] = slot;
		mb->f_theta_map[k][t] = map_identity;
		if (mb->verbose) {
			printf("\t\tinitialise theta[%1d]=[%g]\n", t, v);
			printf("\t\tfixed[%1d]=[%1d]\n", t, 0);
		}
		zarn_theta_register(mb, slot, NULL, tag, tag, dir, "function(x) x", "function(x) x", map_identity, NULL);
		Free(tag);
		Free(dir);
	}
}

// Selection 4: the graph; N must be its number of nodes.
static void precision_rgeneric(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, N = mb->f_N[k];
	zarn_rgeneric_tp *r = (zarn_rgeneric_tp *) mb->f_Qfunc_arg_orig[k];

	int M = Pronvek_MAX_THREADS();
	r->M = M;
	r->theta_cache = Calloc((size_t) M * M, double *);
	r->Q = Calloc((size_t) M * M, Pronvek_tabulate_Qfunc_tp *);

	Pronvek_graph_tp *g = NULL;
	if (r->first) {
		Pronvek_copy_graph(&g, r->first->graph);
	} else {
		static const char cmd[] = "graph";
		int *rows = NULL, *cols = NULL, len = 0;
#pragma omp critical
		{
			request(r, cmd, NULL, 0);
			len = get_list(r, cmd, (long long) N * N, &rows, &cols, NULL);
		}
		list_base(r, cmd, len, rows, cols, N);

		double *ones = Calloc(len, double);
		for (int t = 0; t < len; t++) {
			ones[t] = 1.0;
		}
		Pronvek_tabulate_Qfunc_tp *tab = NULL;
		tabulate_list(r, cmd, len, rows, cols, ones, -1, &tab, &g);
		Pronvek_free_tabulate_Qfunc(tab);
	}
	if (g->n != N) {
		zarn_ffield_error(ff, "N = %d, but the graph of the RGENERIC process has %d nodes", N, g->n);
	}
	if (mb->verbose) {
		printf("\t\tgraph of [%1d] nodes\n", g->n);
	}

	r->graph = g;
	Pronvek_copy_graph(&mb->f_graph[k], g);
	mb->f_Qfunc[k] = mb->f_Qfunc_orig[k] = Qfunc_rgeneric;
	mb->f_Qfunc_arg[k] = mb->f_Qfunc_arg_orig[k] = r;
	mb->f_n[k] = mb->f_N[k] = g->n;
	mb->f_rankdef[k] = 0.0;
}

static const zarn_ffield_cases_tp cases = {F_RGENERIC, priors_rgeneric, NULL, hyper_rgeneric, precision_rgeneric};

const zarn_ffield_cases_tp *zarn_ffield_cases_rgeneric(int id)
{
	return (id == F_RGENERIC ? &cases : NULL);
}

zarn_rgeneric_tp *zarn_rgeneric_of(zarn_tp *mb, int i)
{
	if (i < 0 || i >= mb->nf || mb->f_id[i] != F_RGENERIC || !mb->f_Qfunc_arg_orig) {
		return NULL;
	}
	return (zarn_rgeneric_tp *) mb->f_Qfunc_arg_orig[i];
}

// ---------------------------------------------------------------------------
// The joint prior

void zarn_rgeneric_lnc_lprior(zarn_rgeneric_tp *r, const double *theta, double *lnc, double *lprior)
{
	static const char c_lnc[] = "log.norm.const", c_lprior[] = "log.prior";
#pragma omp critical
	{
		request(r, c_lnc, theta, r->ntheta);
		get(r, c_lnc, lnc, sizeof(double), "bytes_read == (int) ((1)*sizeof(double))");
		request(r, c_lprior, theta, r->ntheta);
		get(r, c_lprior, lprior, sizeof(double), "bytes_read == (int) ((1)*sizeof(double))");
	}
	if (isnan(*lnc)) {
		bad_reply(r, c_lnc, "the reply is NaN");
	}
	if (isnan(*lprior)) {
		bad_reply(r, c_lprior, "the reply is NaN");
	}
}

double zarn_extra_rgeneric(zarn_tp *mb, int i, double *theta, int nth, int *count, int evaluate)
{
	zarn_rgeneric_tp *r = zarn_rgeneric_of(mb, i);
	ZARN_EXTRA_ASSERT(r);
	int ntheta = r->ntheta, ng = mb->f_ngroup[i];

	double *h = Calloc(ntheta > 0 ? ntheta : 1, double);
	for (int t = 0; t < ntheta; t++) {
		h[t] = (mb->fixed_mode || mb->f_fixed[i][t] ? mb->f_theta[i][t][Pronvek_thread_id][0]
			: zarn_extra_take(theta, nth, count));
	}
	double lnc = 0.0, lprior = 0.0;
	zarn_rgeneric_lnc_lprior(r, h, &lnc, &lprior);
	if (mb->f_group_model[i] != G_AR) {
		if (ng == 1) {
			ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (ntheta));
		} else {
			ZARN_EXTRA_ASSERT(mb->f_ntheta[i] == (ntheta)+1);
		}
	}
	double G = 0.0, rg = 0.0;
	double val = zarn_extra_group(mb, i, ntheta, theta, nth, count, evaluate, &G, &rg);

	// lnc is the constant of one group block; the process's prior is a prior
	// like any other, replaced by the UPDATE density when that is in force.
	val += mb->f_nrep[i] * (G + ((ng > 1 ? ng : 1) - rg) * lnc);
	if (evaluate) {
		val += lprior;
	}
	Free(h);
	return val;
}

// ---------------------------------------------------------------------------
// The end of the run

// Removes path when it is still the FIFO of device dev and inode ino.
static void remove_fifo(const char *path, dev_t dev, ino_t ino)
{
	struct stat st;
	if (path && lstat(path, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == dev && st.st_ino == ino) {
		unlink(path);
	}
}

int zarn_rgeneric_quit(zarn_tp *mb)
{
	static const char cmd[] = "quit";
	char *failure = NULL;

	for (int i = 0; i < mb->nf; i++) {
		zarn_rgeneric_tp *r = zarn_rgeneric_of(mb, i);
		if (!r || r->fd_c2R < 0) {
			continue;
		}
		if (r->first) {
			// The connection is the earlier build's to end.
			r->fd_c2R = r->fd_R2c = -1;
			continue;
		}
		const char *check = NULL;
		int err = 0;
#pragma omp critical
		{
			int32_t id = r->Id;
			if (write_full(r->fd_c2R, &id, sizeof(id)) != sizeof(id)) {
				check = "bytes_written == (int) ((1)*sizeof(int))";
			} else if (write_full(r->fd_c2R, cmd, sizeof(cmd)) != sizeof(cmd)) {
				check = "bytes_written == (int) ((strlen(dup_msg)+1)*sizeof(char))";
			}
			err = (check ? errno : 0);
			close(r->fd_c2R);
			close(r->fd_R2c);
			r->fd_c2R = r->fd_R2c = -1;
		}
		remove_fifo(r->filename_c2R, r->dev_c2R, r->ino_c2R);
		remove_fifo(r->filename_R2c, r->dev_R2c, r->ino_R2c);
		if (check && !failure) {
			Pronvek_sprintf(&failure, "RGENERIC model id %1d, command [%s]: Condition `%s' is not TRUE (%s)", r->Id, cmd,
					check, (err ? strerror(err) : "the process closed its end"));
		}
	}
	// Every process is told and every FIFO removed before a failure ends the run.
	if (failure) {
		zarn_error_general(failure);
	}
	return 0;
}
