// A joint prior of the skewness and kurtosis of a sinh-arcsinh random effect.
// The intrinsic discrepancy (the smaller Kullback-Leibler divergence) between
// the standard normal and the standardised variable of (skewness, kurtosis)
// gives the distance d = sqrt(2 x discrepancy); d is exponential with rate
// lambda and uniform in arc length along each contour of constant d. Distance,
// contour length and position of every node of a grid, and the log-Jacobian of
// (skewness, kurtosis) -> (d, position / length), are kept in the binary file
// "sas-prior-table.dat" in the working directory and interpolated bilinearly.
//
// Owns the loaded table, which stays for the process, and one log normalising
// integral per rate, each computed once. Files are written to a new temporary
// file beside the target and renamed over it, so that a reader never meets a cut
// file and a link at the target's name is replaced, not followed.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "error-handler.h"
#include "openmp.h"
#include "re.h"
#include "utils.h"
#include "zarn.h"

// Evaluates the log prior of (skewness, kurtosis) from a global table that re_sas_prior_table_core
// loads or builds. A build computes the distances of the whole grid first and then, with the
// contour functions, the length and position at its nodes; the log-Jacobian is a later pass over
// the loaded table. An evaluation interpolates these values, adds up the log density and subtracts
// the integral kept for its rate. re_sas_log_prior loads the table on its first call; direct
// callers of the lookups must load it beforehand.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

#define ISNAN(x) isnan(x)

static const char table_file[] = "sas-prior-table.dat";

re_sas_prior_table_tp *sas_prior_table = NULL;
double sas_prior_table_log_integral = 0.0;

// Node counts of a build.
static int build_nx = 2000, build_ny = 2000;

// The log integral of each rate met so far, newest first; nodes are never
// changed once published, so readers walk the list without a lock.
typedef struct rate_integral_tp_ rate_integral_tp;
struct rate_integral_tp_ {
	double rate;
	double log_integral;
	rate_integral_tp *next;
};
static std::atomic<rate_integral_tp *> rate_integrals(NULL);

// ---------------------------------------------------------------------------
// Densities and the discrepancy

int re_dnorm(double *ld, double *x, int n)
{
	for (int k = 0; k < n; k++) {
		ld[k] = -0.9189385332046728 - 0.5 * x[k] * x[k];
	}
	return 0;
}

// Takes r = sinh(delta * asinh(z) - epsilon) as standard normal, so the log density is that of r
// plus the log of dr/dx = delta * cosh(a) / (sigma * sqrt(1 + z * z)). sigma and delta must be
// positive. Once |a| passes about 710, cosh and sinh overflow, and inf - inf gives the NaN caught
// below.
int re_dsas_intern(double *ld, double *x, int n, double mu, double sigma, double delta, double epsilon)
{
	for (int k = 0; k < n; k++) {
		double z = (x[k] - mu) / sigma, a = delta * asinh(z) - epsilon, c = cosh(a), r = sinh(a);
		ld[k] = log(delta) - log(sigma) - 0.9189385332046727 - 0.5 * log(1.0 + z * z) + log(c) - 0.5 * r * r;
		if (isnan(ld[k])) {
			printf("line[%1d] log(sigma) = [ %.12f ]\n", 1611, log(sigma));
			printf("line[%1d] delta = [ %.12f ]\n", 1612, delta);
			printf("line[%1d] log(delta) = [ %.12f ]\n", 1613, log(delta));
			printf("line[%1d] log(1.0 + SQR(z)) = [ %.12f ]\n", 1614, log(1.0 + z * z));
			printf("line[%1d] log(c) = [ %.12f ]\n", 1615, log(c));
			Pronvek_stop(stdout, Pronvek_STOP_ABORT, "line[%1d] SQR(r) = [ %.12f ]\n", 1616, r * r);
		}
	}
	return 0;
}

int re_dsas(double *ld, double *x, int n, double skew, double kurt)
{
	re_sas_param_tp p;
	double mean = 0.0, prec = 1.0;

	re_sas_fit_parameters(&p, &mean, &prec, &skew, &kurt);
	return re_dsas_intern(ld, x, n, p.mu, p.sigma, p.delta, p.epsilon);
}

// Integrates both divergences over -10..10 in one pass and returns the smaller. N has to be odd,
// because Simpson's rule needs an even number of intervals, here 20002; the ends weigh 1, odd
// points 4 and the even points between 2.
double re_intrinsic_discrepancy_distance(double skew, double kurt)
{
	const int N = 20003;
	const double h = 20.0 / (N - 1.0);
	double *x = Calloc(N, double), *g0 = Calloc(N, double), *g1 = Calloc(N, double);

	for (int k = 0; k < N; k++) {
		x[k] = k * h - 10.0;
	}
	re_dnorm(g0, x, N);
	re_dsas(g1, x, N, skew, kurt);

#define F0(k_) (exp(g0[k_]) * (g0[k_] - g1[k_]))
#define F1(k_) (exp(g1[k_]) * (g1[k_] - g0[k_]))
	double s0 = F0(0) + F0(N - 1), s1 = F1(0) + F1(N - 1);
	if (isnan(s0)) {
		printf("line[%1d] F0(0) = [ %.12f ]\n", 1678, F0(0));
		Pronvek_stop(stdout, Pronvek_STOP_ABORT, "line[%1d] F0(N - 1) = [ %.12f ]\n", 1679, F0(N - 1));
	}
	// Simpson's rule
	for (int k = 1; k < N - 1; k++) {
		double w = (k % 2 ? 4.0 : 2.0);
		s0 += w * F0(k);
		s1 += w * F1(k);
	}
#undef F0
#undef F1

	Free(x);
	Free(g0);
	Free(g1);
	return fmin(s0 * h / 3.0, s1 * h / 3.0);
}

// For two unit normals whose means differ by m the divergence is m * m / 2, so this gives back m;
// 0.02 becomes 0.2.
double re_intrinsic_discrepancy_distance_map(double d)
{
	return sqrt(2.0 * d);
}

// ---------------------------------------------------------------------------
// Lookups and the prior

int re_find_in_table_general(double *t, int n, double v)
{
	// For ascending t the result is lo with t[lo] <= v <= t[lo + 1], -1 below the table and n
	// above it. The last node belongs to the last cell: 4 in {1, 2, 4} gives 1. A NaN passes both
	// range tests and comes out as 0, so the caller has to test the cell again.
	if (v < t[0]) {
		return -1;
	}
	if (v > t[n - 1]) {
		return n;
	}
	int lo = 0, hi = n - 1;
	while (hi - lo > 1) {
		int mid = lo + (hi - lo) / 2;
		if (t[mid] <= v) {
			lo = mid;
		} else {
			hi = mid;
		}
	}
	return lo;
}

int re_find_in_sas_prior_table(double *out, double skew, double kurt)
{
	Pronvek_ASSUME(sas_prior_table);
	re_sas_prior_table_tp *s = sas_prior_table;
	int nx = s->nx, ny = s->ny;
	int i = re_find_in_table_general(s->x, nx, skew), j = re_find_in_table_general(s->y, ny, kurt);

	if (i < 0 || i > nx - 2 || j < 0 || j > ny - 2 || !(s->x[i] <= skew && skew <= s->x[i + 1]) ||
	    !(s->y[j] <= kurt && kurt <= s->y[j + 1])) {
		out[0] = out[1] = out[2] = out[3] = NAN;
		return 0;
	}

	double a1 = s->x[i + 1] - skew, a0 = skew - s->x[i], b1 = s->y[j + 1] - kurt, b0 = kurt - s->y[j];
	double area = fmax(s->x[i + 1] - s->x[i], 0x1p-52) * fmax(s->y[j + 1] - s->y[j], 0x1p-52);
	size_t k00 = i + (size_t) j * nx, k10 = k00 + 1, k01 = k00 + nx, k11 = k01 + 1;
// A corner is weighted by the area of the rectangle opposite to it: a quarter of the way along x
// and halfway along y, the weights are 0.375, 0.125, 0.375 and 0.125. A NaN corner makes the
// result NaN even at weight 0, so lookups beside the valid region's edge can fail.
#define BILINEAR(z_) ((a1 * b1 * (z_)[k00] + a0 * b1 * (z_)[k10] + a1 * b0 * (z_)[k01] + a0 * b0 * (z_)[k11]) / area)
	double level = BILINEAR(s->level), length = BILINEAR(s->length), position = BILINEAR(s->position);
	out[3] = (s->logjac ? BILINEAR(s->logjac) : NAN);
#undef BILINEAR

	// Comparisons, not fmin/fmax, so that NaN stays NaN.
	if (level < 0.0) {
		level = 0.0;
	}
	if (length < 0.0) {
		length = 0.0;
	}
	if (position < 0.0) {
		position = 0.0;
	}
	if (position > length) {
		position = length;
	}
	out[0] = level;
	out[1] = length;
	out[2] = position;
	return 0;
}

// The five values at (skew, kurt) of the prior for rate lambda, not normalised.
static void evaluate(double *res, double lambda, double skew, double kurt)
{
	double out[4];

	re_find_in_sas_prior_table(out, skew, kurt);
	if (isnan(out[0]) || isnan(out[1]) || isnan(out[2]) || !re_valid_skew_kurt(NULL, skew, kurt)) {
		for (int k = 0; k < 5; k++) {
			res[k] = NAN;
		}
		return;
	}
	// In logs: the exponential density of the distance, the uniform density 1 / length along the
	// contour, and the Jacobian back to (skew, kurt). A table without logjac gives NaN here while
	// distance, length and position stay usable.
	res[0] = log(1.0 / out[1]) + log(lambda) - lambda * out[0] + out[3];
	memcpy(res + 1, out, sizeof(out));
}

// Sums density times area over the interior nodes, a node's width being half the distance between
// its neighbours. NaN densities are left out; if none counts, as in a table without logjac, the
// result is log(0) = -inf. It calls evaluate because re_sas_evaluate_log_prior needs this very
// integral.
double re_sas_table_log_integral(double *param)
{
	Pronvek_ASSUME(sas_prior_table);
	re_sas_prior_table_tp *s = sas_prior_table;
	double sum = 0.0, res[5];

	for (int j = 1; j < s->ny - 1; j++) {
		double wy = (s->y[j + 1] - s->y[j - 1]) / 2.0;
		for (int i = 1; i < s->nx - 1; i++) {
			evaluate(res, param[0], s->x[i], s->y[j]);
			if (!isnan(res[0])) {
				sum += exp(res[0]) * (s->x[i + 1] - s->x[i - 1]) / 2.0 * wy;
			}
		}
	}
	return log(sum);
}

static rate_integral_tp *find_rate(double rate)
{
	for (rate_integral_tp *r = rate_integrals.load(std::memory_order_acquire); r; r = r->next) {
		// Compares bits, not values, so that a NaN rate finds its own entry again. With ==
		// log_integral_for would get NULL back right after adding it.
		if (memcmp(&r->rate, &rate, sizeof(rate)) == 0) {
			return r;
		}
	}
	return NULL;
}

static void add_rate(double rate, double log_integral)
{
	rate_integral_tp *r = Calloc(1, rate_integral_tp);

	r->rate = rate;
	r->log_integral = log_integral;
	r->next = rate_integrals.load(std::memory_order_relaxed);
	// Release order makes the filled fields visible to a reader that loads the head with acquire
	// in find_rate. A failed exchange stores the current head in r->next, so the next try links to
	// it.
	while (!rate_integrals.compare_exchange_weak(r->next, r, std::memory_order_release, std::memory_order_relaxed)) {
	}
}

// The log integral for rate, computed on first use under the critical section.
static double log_integral_for(double rate)
{
	rate_integral_tp *r = find_rate(rate);

	if (!r) {
#pragma omp critical
		{
			// Another thread may have added the rate while this one waited. Unnamed critical
			// sections share one lock across the program, so a caller must not already be inside
			// one.
			if (!(r = find_rate(rate))) {
				double param = rate;
				add_rate(rate, re_sas_table_log_integral(&param));
				r = find_rate(rate);
			}
		}
	}
	return r->log_integral;
}

// The caller frees the five values: log prior, distance, contour length, position and
// log-Jacobian. Only the first is normalised, and a NaN there skips the integral.
double *re_sas_evaluate_log_prior(double *param, double skew, double kurt)
{
	double *res = Calloc(5, double);

	evaluate(res, param[0], skew, kurt);
	if (!isnan(res[0])) {
		res[0] -= log_integral_for(param[0]);
	}
	return res;
}

// ---------------------------------------------------------------------------
// Files

// A new file beside path, opened for writing with O_EXCL; its name in *tmp
// (freed by commit_file). NULL when none can be made.
static FILE *open_new_file(const char *path, char **tmp)
{
	static std::atomic<unsigned> counter(0);

	for (int attempt = 0; attempt < 100; attempt++) {
		Pronvek_sprintf(tmp, "%s.tmp.%ld.%u", path, (long) getpid(), counter++);
		// O_EXCL fails on a name that exists, links included. The process id and the counter keep
		// processes and threads apart, and a leftover file of the same name costs one more
		// attempt.
		int fd = open(*tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd >= 0) {
			FILE *fp = fdopen(fd, "w");
			if (fp) {
				return fp;
			}
			close(fd);
			unlink(*tmp);
			break;
		}
		if (errno != EEXIST) {
			break;
		}
		Free(*tmp);
	}
	Free(*tmp);
	return NULL;
}

// Closes fp and renames tmp over path once everything reached the disk; a
// failed write removes tmp and ends the run, leaving path as it was.
static void commit_file(FILE *fp, char *tmp, const char *path)
{
	int ok = !ferror(fp);

	// The call stands before && ok so that it runs even after an earlier failure, as fp must be
	// closed either way. The rename below has the reverse order and is skipped after any failure.
	ok = (fflush(fp) == 0) && ok;
	ok = (fsync(fileno(fp)) == 0) && ok;
	ok = (fclose(fp) == 0) && ok;
	ok = ok && (rename(tmp, path) == 0);
	if (!ok) {
		unlink(tmp);
		char *msg = NULL;
		Pronvek_sprintf(&msg, "fail to write file [%s]: %s", path, strerror(errno));
		zarn_error_general(msg);
	}
	Free(tmp);
}

static void write_table(re_sas_prior_table_tp *s, int with_logjac)
{
	char *tmp = NULL;
	FILE *fp = open_new_file(table_file, &tmp);
	Pronvek_ASSUME(fp);

	// The layout is three 32-bit counts, then doubles in the machine's own byte order, with no
	// marker for the optional last block; read_table learns from the file's end whether logjac is
	// there. Failed writes are caught by the ferror test in commit_file.
	int32_t counts[3] = { s->nx, s->ny, s->nz };
	fwrite(counts, sizeof(int32_t), 3, fp);
	fwrite(s->x, sizeof(double), (size_t) s->nx, fp);
	fwrite(s->y, sizeof(double), (size_t) s->ny, fp);
	fwrite(s->level, sizeof(double), (size_t) s->nz, fp);
	fwrite(s->length, sizeof(double), (size_t) s->nz, fp);
	fwrite(s->position, sizeof(double), (size_t) s->nz, fp);
	if (with_logjac) {
		fwrite(s->logjac, sizeof(double), (size_t) s->nz, fp);
	}
	commit_file(fp, tmp, table_file);
}

static void free_table(re_sas_prior_table_tp *s)
{
	if (s) {
		Free(s->x);
		Free(s->y);
		Free(s->level);
		Free(s->length);
		Free(s->position);
		Free(s->logjac);
		Free(s);
	}
}

[[noreturn]] static void bad_table(const char *what, long long a, long long b)
{
	char *msg = NULL;
	Pronvek_sprintf(&msg, "read table from [%s]: %s (%lld, %lld)", table_file, what, a, b);
	zarn_error_general(msg);
}

static int ascending(const double *t, int n)
{
	for (int k = 0; k < n - 1; k++) {
		if (!(t[k] < t[k + 1])) {
			return 0;
		}
	}
	return 1;
}

// Reads the table from fp, which it closes. The counts are checked against the
// file's size before anything is allocated.
static re_sas_prior_table_tp *read_table(FILE *fp)
{
	int32_t count;
	size_t ret;
	struct stat st;

	Pronvek_ASSUME(fstat(fileno(fp), &st) == 0);
	re_sas_prior_table_tp *s = Calloc(1, re_sas_prior_table_tp);
	ret = fread(&count, sizeof(int32_t), 1, fp);
	Pronvek_ASSUME(ret == (size_t) 1);
	s->nx = count;
	ret = fread(&count, sizeof(int32_t), 1, fp);
	Pronvek_ASSUME(ret == (size_t) 1);
	s->ny = count;
	ret = fread(&count, sizeof(int32_t), 1, fp);
	Pronvek_ASSUME(ret == (size_t) 1);
	s->nz = count;

	if (s->nx < 2 || s->ny < 2) {
		bad_table("fewer than 2 nodes along an axis: nx, ny", s->nx, s->ny);
	}
	if ((int64_t) s->nx * s->ny != s->nz) {
		bad_table("nz is not nx ny: nz, nx ny", s->nz, (int64_t) s->nx * s->ny);
	}
	// Counts take 12 bytes and a double 8, summed in 64 bits so that large counts do not overflow:
	// nx = ny = 3 needs 12 + 8 * (6 + 27) = 276. logjac is not included, as a table may lack it.
	int64_t need = 12 + 8 * ((int64_t) s->nx + s->ny + 3 * (int64_t) s->nz);
	if (!S_ISREG(st.st_mode) || (int64_t) st.st_size < need) {
		bad_table("the file is shorter than its counts ask: bytes, needed", (long long) st.st_size, need);
	}

	s->x = Calloc(s->nx, double);
	s->y = Calloc(s->ny, double);
	s->level = Calloc(s->nz, double);
	s->length = Calloc(s->nz, double);
	s->position = Calloc(s->nz, double);
	s->logjac = Calloc(s->nz, double);
	ret = fread(s->x, sizeof(double), (size_t) s->nx, fp);
	Pronvek_ASSUME(ret == (size_t) s->nx);
	ret = fread(s->y, sizeof(double), (size_t) s->ny, fp);
	Pronvek_ASSUME(ret == (size_t) s->ny);
	ret = fread(s->level, sizeof(double), (size_t) s->nz, fp);
	Pronvek_ASSUME(ret == (size_t) s->nz);
	ret = fread(s->length, sizeof(double), (size_t) s->nz, fp);
	Pronvek_ASSUME(ret == (size_t) s->nz);
	ret = fread(s->position, sizeof(double), (size_t) s->nz, fp);
	Pronvek_ASSUME(ret == (size_t) s->nz);
	ret = fread(s->logjac, sizeof(double), (size_t) s->nz, fp);
	// Nothing left to read means a table without logjac. Later code asks whether s->logjac is
	// NULL, so this relies on Free clearing the pointer. A block that is partly there fails the
	// check below.
	if (ret == 0) {
		Free(s->logjac);
	} else {
		Pronvek_ASSUME(ret == (size_t) s->nz);
	}
	fclose(fp);

	if (!ascending(s->x, s->nx) || !ascending(s->y, s->ny)) {
		bad_table("the grids are not ascending: nx, ny", s->nx, s->ny);
	}
	return s;
}

// ---------------------------------------------------------------------------
// Building the table

void re_sas_table_set_nodes(int nx, int ny)
{
	// nz is held as an int and stored in 32 bits, hence the bound on the product. The counts take
	// effect at the next build; an existing file is read with its own.
	Pronvek_ASSUME(nx >= 2 && ny >= 2 && (int64_t) nx * ny <= INT32_MAX);
	build_nx = nx;
	build_ny = ny;
}

static void build_table(void)
{
	printf("MAKE TABLE...\n");
	re_sas_prior_table_tp *s = Calloc(1, re_sas_prior_table_tp);
	int nx = s->nx = build_nx, ny = s->ny = build_ny, tid = Pronvek_thread_id;
	s->nz = nx * ny;
	s->x = Calloc(nx, double);
	s->y = Calloc(ny, double);
	s->level = Calloc(s->nz, double);
	s->length = Calloc(s->nz, double);
	s->position = Calloc(s->nz, double);
	for (int i = 0; i < nx; i++) {
		s->x[i] = i * (8.0 / (nx - 1.0)) - 4.0;
	}
	for (int j = 0; j < ny; j++) {
		s->y[j] = j * (18.0 / (ny - 1.0)) + 2.0;
	}

#pragma omp parallel for schedule(dynamic, 1)
	for (int j = 0; j < ny; j++) {
		PRONVEK_THREAD_ID_COPY(tid);
		for (int i = 0; i < nx; i++) {
			size_t k = i + (size_t) j * nx;
			if (re_valid_skew_kurt(NULL, s->x[i], s->y[j])) {
				s->level[k] = re_intrinsic_discrepancy_distance_map(re_intrinsic_discrepancy_distance(s->x[i], s->y[j]));
				Pronvek_ASSUME(!ISNAN(s->level[k]));
			} else {
				s->level[k] = NAN;
			}
		}
	}
	printf("MAKE TABLE... Part %d done\n", 1);

#pragma omp parallel for schedule(dynamic, 1)
	// This pass reads the levels of the whole grid, so the first one must be complete. A valid
	// node costs a contour run over the full grid, so the work grows with the square of nx * ny:
	// doubling both counts takes about 16 times as long.
	for (int j = 0; j < ny; j++) {
		PRONVEK_THREAD_ID_COPY(tid);
		printf("...outer loop j = %d/%d\n", j, ny);
		for (int i = 0; i < nx; i++) {
			size_t k = i + (size_t) j * nx;
			if (!re_valid_skew_kurt(NULL, s->x[i], s->y[j])) {
				s->length[k] = s->position[k] = NAN;
			} else if (isnan(s->level[k])) {
				s->length[k] = NAN;
			} else {
				re_contour_tp *c = contourLines(s->x, nx, s->y, ny, s->level, s->level[k]);
				re_join_contourLines(c);
				if (c->nc == 0) {
					// At the minimum of the distance the lifted node can still lie below its
					// neighbours, and then no line is found. A small positive length keeps log(1 /
					// length) finite, and the position is half of it.
					s->length[k] = 0x1p-23;
					s->position[k] = 0x1p-24;
				} else {
					if (c->nc != 1) {
						re_print_contourLines(NULL, c);
					}
					Pronvek_ASSUME(c->nc == 1);
					s->length[k] = c->length[0];
					s->position[k] = re_point_on_contour(c, s->x[i], s->y[j]);
				}
				re_free_contourLines(c);
			}
		}
	}
	printf("MAKE TABLE... Part %d done\n", 2);

	fprintf(stderr, "Write prior-table to %s\n", table_file);
	write_table(s, 0);
	free_table(s);
}

// The search for a step along one axis from (skew, kurt) whose level differs
// from L0 by about 0.01; out receives the last lookup, and the final step is
// returned.
static double step_search(double *out, double skew, double kurt, double L0, double h, int along_x)
{
#define LOOKUP(h_) re_find_in_sas_prior_table(out, along_x ? skew + (h_) : skew, along_x ? kurt : kurt + (h_))
	// Shrinks the step until the lookup is valid, which ends because node_logjac has already found
	// (skew, kurt) itself valid.
	LOOKUP(h);
	while (isnan(out[0])) {
		h *= 0.9;
		LOOKUP(h);
	}

	double f = 0.9;
	// Shortens the step while the level differs by more than 0.01 and lengthens it otherwise, in
	// ever finer strokes: factor 0.9 for 50 rounds, 0.99 for 25 and 0.999 for the last 25.
	for (int k = 0; k < 100; k++) {
		LOOKUP(h);
		if (isnan(out[0])) {
			h /= f;
			LOOKUP(h);
			break;
		} else if (fabs(out[0] - L0) > 0.01) {
			h *= f;
		} else {
			h /= f;
		}
		f = (k + 1 <= 49 ? 0.9 : (k + 1 <= 74 ? 0.99 : 0.999));
	}
#undef LOOKUP
	return h;
}

static double node_logjac(re_sas_prior_table_tp *s, int i, int j)
{
	double v0[4], vx[4], vy[4], skew = s->x[i], kurt = s->y[j];

	re_find_in_sas_prior_table(v0, skew, kurt);
	if (isnan(v0[0]) || isnan(v0[1]) || isnan(v0[2])) {
		return NAN;
	}
	double hx = (skew > 0.0 ? 0.01 : -0.01), hy = 0.02;
	if (!(s->x[0] < skew + hx && skew + hx < s->x[s->nx - 1] && s->y[0] < kurt + hy && kurt + hy < s->y[s->ny - 1])) {
		return NAN;
	}
	hx = step_search(vx, skew, kurt, v0[0], hx, 1);
	hy = step_search(vy, skew, kurt, v0[0], hy, 0);

	double R0 = v0[2] / v0[1], Rx = vx[2] / vx[1], Ry = vy[2] / vy[1];
	// Log of the absolute determinant of one-sided slopes of distance and of position / length. hx
	// is negative for skewness at or below 0, and dividing by the signed step keeps the slope's
	// sign right.
	return log(fabs(((vx[0] - v0[0]) / hx) * ((Ry - R0) / hy) - ((vy[0] - v0[0]) / hy) * ((Rx - R0) / hx)));
}

int re_sas_table_add_logjac(int verbose)
{
	Pronvek_ASSUME(sas_prior_table);
	re_sas_prior_table_tp *s = sas_prior_table;
	double *logjac = Malloc(s->nz, double);
	int tid = Pronvek_thread_id;

	// Two rows and two columns at each border keep this NaN, so the prior is NaN within the two
	// outermost cells on each side.
	for (int k = 0; k < s->nz; k++) {
		logjac[k] = NAN;
	}
#pragma omp parallel for schedule(static)
	for (int i = 2; i < s->nx - 2; i++) {
		PRONVEK_THREAD_ID_COPY(tid);
		if (verbose) {
			printf(".");
			fflush(stdout);
		}
		for (int j = 2; j < s->ny - 2; j++) {
			logjac[i + (size_t) j * s->nx] = node_logjac(s, i, j);
		}
	}
	if (verbose) {
		printf("\n");
		fflush(stdout);
		fprintf(stderr, "Add logjac tot the prior-table %s\n", table_file);
	}
	// Installed after the loop, because the lookups in node_logjac read s->logjac while the new
	// array is being filled.
	s->logjac = logjac;
	write_table(s, 1);
	return 0;
}

// ---------------------------------------------------------------------------
// Loading

int re_sas_prior_table_core(int read_only, int add_logjac, int verbose, double *param)
{
	// With a table loaded the call does nothing, whatever its arguments. No lock is taken here, so
	// a first use from several threads must be serialised by the caller, as re_sas_log_prior does.
	if (sas_prior_table) {
		return 0;
	}

	FILE *fp = fopen(table_file, "rb");
	if (!fp) {
		if (read_only) {
			return 1;
		}
		build_table();
		fp = fopen(table_file, "rb");
		Pronvek_ASSUME(fp);
	}

	// The global is set first because re_sas_table_add_logjac and re_sas_table_log_integral work
	// on it. The integral has to follow logjac, without which every density is NaN.
	sas_prior_table = read_table(fp);
	re_sas_prior_table_tp *s = sas_prior_table;
	if (verbose) {
		fprintf(stderr, "read table from %s\n", table_file);
		fprintf(stderr, "\tnx = %1d, ny = %1d, nz = %1d\n", s->nx, s->ny, s->nz);
		fputs(s->logjac ? "\tlogjac is available.\n" : "\tlogjac is not available.\n", stderr);
	}
	if (add_logjac && !s->logjac) {
		if (verbose) {
			fprintf(stderr, "\tadd logjac\n");
		}
		re_sas_table_add_logjac(verbose);
	}

	sas_prior_table_log_integral = re_sas_table_log_integral(param);
	if (!find_rate(param[0])) {
		add_rate(param[0], sas_prior_table_log_integral);
	}
	if (verbose) {
		fprintf(stderr, "sas_prior_table: log(integral) = %g for param = %g\n", sas_prior_table_log_integral, param[0]);
	}
	return 0;
}

int re_sas_table_create(double *param)
{
	re_sas_prior_table_core(0, 1, 1, param);
	return 0;
}

[[noreturn]] static void no_table(const char *fn)
{
	char *msg = NULL;
	Pronvek_sprintf(&msg, "%s: cannot open the prior table [%s] in the working directory", fn, table_file);
	zarn_error_general(msg);
}

int re_sas_table_init(double *param)
{
	if (re_sas_prior_table_core(1, 0, 1, param)) {
		no_table(__func__);
	}
	Pronvek_ASSUME(sas_prior_table->logjac);
	Pronvek_ASSUME(sas_prior_table_log_integral != 0.0);
	return 0;
}

// The Gaussian case, whose first fit also makes the fit cache.
static void fit_gaussian(void)
{
	re_sas_param_tp p;
	double mean = 0.0, prec = 1.0, skew = 0.0, kurt = 3.0;

	re_sas_fit_parameters(&p, &mean, &prec, &skew, &kurt);
}

int re_init(double *param)
{
	fit_gaussian();
	re_sas_table_init(param);
	return 0;
}

double re_sas_log_prior(double *theta, double *param)
{
	static std::atomic<int> first(1);

	if (first.load(std::memory_order_acquire)) {
		// The fit cache is made under the critical section, which does not nest:
		// make it before taking the section for the set-up.
		fit_gaussian();
#pragma omp critical
		{
			// Threads that waited find the flag cleared. It is cleared after re_init with release
			// order, so a thread that reads 0 also sees the table. param sets the first rate here;
			// others are integrated when first met.
			if (first.load(std::memory_order_relaxed)) {
				fprintf(stderr, "INIT SAS PRIOR WITH LAMBDA = %g\n", param[0]);
				re_init(param);
				first.store(0, std::memory_order_release);
			}
		}
	}

	double *res = re_sas_evaluate_log_prior(param, theta[0], theta[1]), lp = res[0];
	Free(res);
	return lp;
}

int re_sas_table_check(double *param)
{
	const int n = 500;
	double *skew = Calloc(n, double), *kurt = Calloc(n, double), *val[5];
	int tid = Pronvek_thread_id;

	if (re_sas_prior_table_core(1, 1, 1, param)) {
		no_table(__func__);
	}
	// by repeated addition
	skew[0] = -1.5;
	kurt[0] = 2.1;
	for (int k = 1; k < n; k++) {
		skew[k] = skew[k - 1] + 3.0 / (n - 1.0);
		kurt[k] = kurt[k - 1] + 5.0 / (n - 1.0);
	}
	printf("skew[%d]  = %g\n", 0, skew[0]);
	printf("skew[%d]  = %g\n", n - 1, skew[n - 1]);
	printf("kurt[%d]  = %g\n", 0, kurt[0]);
	printf("kurt[%d]  = %g\n", n - 1, kurt[n - 1]);

	for (int m = 0; m < 5; m++) {
		val[m] = Calloc(n * n, double);
	}
#pragma omp parallel for schedule(static)
	for (int l = 0; l < n; l++) {
		PRONVEK_THREAD_ID_COPY(tid);
		for (int k = 0; k < n; k++) {
			size_t idx = k + (size_t) l * n;
			if (re_valid_skew_kurt(NULL, skew[k], kurt[l])) {
				double *res = re_sas_evaluate_log_prior(param, skew[k], kurt[l]);
				for (int m = 0; m < 5; m++) {
					val[m][idx] = res[m];
				}
				Free(res);
			} else {
				for (int m = 0; m < 5; m++) {
					val[m][idx] = NAN;
				}
			}
		}
	}

	// Files 1 to 5 hold log prior, distance, contour length, position and log-Jacobian, as text
	// laid out like the table: counts, skew nodes, kurt nodes, then values with skew running
	// fastest.
	for (int m = 0; m < 5; m++) {
		char name[32], *tmp = NULL;
		snprintf(name, sizeof(name), "testing%d.dat", m + 1);
		FILE *fp = open_new_file(name, &tmp);
		Pronvek_ASSUME(fp);
		fprintf(fp, "%d\n%d\n%d\n", n, n, n * n);
		for (int k = 0; k < n; k++) {
			fprintf(fp, "%g\n", skew[k]);
		}
		for (int k = 0; k < n; k++) {
			fprintf(fp, "%g\n", kurt[k]);
		}
		for (int k = 0; k < n * n; k++) {
			fprintf(fp, "%g\n", val[m][k]);
		}
		commit_file(fp, tmp, name);
		printf("wrote file %d\n", m + 1);
		Free(val[m]);
	}
	Free(skew);
	Free(kurt);
	return 0;
}

// Must run while no thread is evaluating, since readers walk the list without a lock. The
// integrals were computed from this table and go with it. Before the next lookup a table has to be
// loaded again, through re_sas_table_init or re_sas_prior_table_core.
void re_sas_table_unload(void)
{
	free_table(sas_prior_table);
	sas_prior_table = NULL;
	sas_prior_table_log_integral = 0.0;
	rate_integral_tp *r = rate_integrals.exchange(NULL);
	while (r) {
		rate_integral_tp *next = r->next;
		Free(r);
		r = next;
	}
}
