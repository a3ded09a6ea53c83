// Non-Gaussian random effects of the sinh-arcsinh ("SHASH") family (re.cpp): the
// skewness and kurtosis of the standard variable X = sinh((asinh Z + epsilon) / delta),
// Z standard normal, the admissible (skewness, kurtosis) region, and the fit of
// the four parameters of mu + sigma X to a mean, precision, skewness and
// kurtosis. Kurtosis is the plain fourth standardised moment (3 for the normal).
#ifndef ZARN_RE_H
#define ZARN_RE_H

#include <stdio.h>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

// A located and scaled variable Y = mu + sigma X; owned by the caller.
typedef struct {
	double mu;				       // location
	double sigma;				       // scale, > 0
	double delta;				       // tail parameter, > 0
	double epsilon;				       // skewness parameter
} re_sas_param_tp;

// 1 when kurt > (skew / 0.8)^2 + 2.15, strictly, else 0. dist (may be NULL)
// receives 0 for an admissible pair and the distance |kurt - boundary| otherwise.
int re_valid_skew_kurt(double *dist, double skew, double kurt);

// The boundary kurtosis (skew / 0.8)^2 + 2.15.
double re_valid_kurt(double skew);

// The boundary skewness 0.8 sqrt(kurt - 2.15) for kurt > 2.15, else NaN.
double re_valid_skew(double kurt);

// The skewness (*skew) and kurtosis (*kurt) of X for epsilon and delta > 0;
// either pointer may be NULL. Returns 0.
int re_sas_skew_kurt(double *skew, double *kurt, double epsilon, double delta);

// Residuals of the fit in the form of gsl_multifit_function_fdf: x holds
// (epsilon, log delta), params two doubles (target skewness, target kurtosis);
// f = (skewness - target skewness, kurtosis - target kurtosis) and J its
// Jacobian by central differences. Each returns 0.
int re_sas_f(const gsl_vector *x, void *params, gsl_vector *f);
int re_sas_df(const gsl_vector *x, void *params, gsl_matrix *J);
int re_sas_fdf(const gsl_vector *x, void *params, gsl_vector *f, gsl_matrix *J);

// Fills *param with the variable of mean *mean, variance 1 / *prec, skewness
// *skew and kurtosis *kurt (skew and kurt both given, or both NULL for 0 and 3;
// one NULL of the two stops the program). Each thread remembers its last
// request, so asking again costs no fit. Returns 0, or 1 when the fit missed
// its tolerance (param then holds the last iterate's variable).
int re_sas_fit_parameters(re_sas_param_tp *param, double *mean, double *prec, double *skew, double *kurt);

// ---------------------------------------------------------------------------
// Contour lines of a surface on a rectangular grid (re-contour.cpp). The grid is
// x[0..nx-1], y[0..ny-1], both ascending, with z[i + j nx] the value at (x[i],
// y[j]); cell (i, j) has the corners ll (i, j), hl (i + 1, j), lh (i, j + 1) and
// hh (i + 1, j + 1). No function keeps state.

// One segment of a contour, (x0, y0) to (x1, y1), in a singly linked list.
typedef struct ctr_seg_tp_ ctr_seg_tp;
struct ctr_seg_tp_ {
	ctr_seg_tp *next;
	double x0, y0, x1, y1;
};

// The polylines of one level, made by contourLines and freed by
// re_free_contourLines. Polyline k has ns[k] segments, so ns[k] + 1 points
// (x[k][.], y[k][.]); cyclic[k] is 1 when its ends are within 0.01 in both
// coordinates; length[k] is the sum of its segment lengths.
typedef struct {
	int nc;					       // number of polylines
	int *ns;
	int *cyclic;
	double *length;
	double level;
	double **x;
	double **y;
} re_contour_tp;

// When (z0 - zc)(z1 - zc) < 0 writes the fraction (zc - z0) / (z1 - z0) to *f
// and returns 1; else returns 0 (a value at the level makes no crossing).
int ctr_intersect(double *f, double z0, double z1, double zc);

// A new segment (x0, y0)-(x1, y1) whose next is prev.
ctr_seg_tp *ctr_newseg(ctr_seg_tp *prev, double x0, double y0, double x1, double y1);

// Exchanges the two end points of seg.
void ctr_swapseg(ctr_seg_tp *seg);

// The side through which a contour leaves cell (*i, *j) at (xend, yend): 1 up,
// 2 right, 3 down, 4 left, moving (*i, *j) to the neighbour cell; 0 when the
// point is on the grid's border or on no side.
int ctr_segdir(double *x, double *y, int *i, int *j, int nx, int ny, double xend, double yend);

// Finds in seglist the segment that goes on from (xend, yend) after a step in
// direction dir, turned so that it continues the tail (tail 1) or the head
// (tail 0), unlinks it into *seg (NULL when there is none) and returns the rest.
ctr_seg_tp *ctr_segupdate(int dir, int tail, ctr_seg_tp *seglist, ctr_seg_tp **seg, double xend, double yend);

// The segments of level zc, one list of 0, 1 or 2 segments per cell at index
// i + j nx (nx ny heads; the last column and row stay empty). A cell with a
// crossing count other than 0, 2 or 4 ends the run.
ctr_seg_tp **contourLines1(double *x, int nx, double *y, int ny, double *z, double zc);

// The polylines traced from segmentDB, whose segments it consumes and frees
// (the array of heads stays the caller's).
re_contour_tp *contourLines2(double *x, int nx, double *y, int ny, ctr_seg_tp **segmentDB, double zc);

// The polylines of level zc of z.
re_contour_tp *contourLines(double *x, int nx, double *y, int ny, double *z, double zc);

// Joins all polylines of c into one, in place, nearest ends first; a single
// polyline whose ends are within 0.01 is closed. Returns 0.
int re_join_contourLines(re_contour_tp *c);

// +1 or -1, the orientation of the polyline of n segments (n + 1 points) x, y.
int re_contour_get_direction(double *x, double *y, int n);

// The arc length from the start of the single polyline of c to the point
// (skew, kurt), walking in its orientation; 0 for an empty set.
double re_point_on_contour(re_contour_tp *c, double skew, double kurt);

// Prints c to fp (standard output when NULL). Returns 0.
int re_print_contourLines(FILE *fp, re_contour_tp *c);

// Frees c (NULL is accepted). Returns 0.
int re_free_contourLines(re_contour_tp *c);

// ---------------------------------------------------------------------------
// A joint prior of (skewness, kurtosis) (re-sas-table.cpp). The distance
// d = sqrt(2 x intrinsic discrepancy) of the standardised variable from the
// standard normal has an exponential prior of rate lambda, and each contour of
// constant d carries it uniformly in arc length. Distance, contour length and
// arc-length position of every node of a skewness-kurtosis grid, and the
// log-Jacobian of (skewness, kurtosis) -> (distance, relative position), are
// kept in "sas-prior-table.dat" in the working directory.

// The table. Node (i, j) is at index i + j nx; a non-admissible node holds NaN
// in level, length and position.
typedef struct {
	int nx;					       // skewness nodes
	int ny;					       // kurtosis nodes
	int nz;					       // nx ny
	double *x;				       // nx skewness values, ascending
	double *y;				       // ny kurtosis values, ascending
	double *level;				       // nz distances
	double *length;				       // nz contour lengths
	double *position;			       // nz arc-length positions
	double *logjac;				       // nz log-Jacobians, or NULL
} re_sas_prior_table_tp;

// The loaded table (NULL until loaded; it stays for the process) and the log
// integral for the rate it was loaded with (0 until computed).
extern re_sas_prior_table_tp *sas_prior_table;
extern double sas_prior_table_log_integral;

// ld[k] = log phi(x[k]), k < n. Returns 0.
int re_dnorm(double *ld, double *x, int n);

// ld[k] = the log density at x[k] of mu + sigma X, X the standard variable of
// (epsilon, delta). A NaN value stops the program. Returns 0.
int re_dsas_intern(double *ld, double *x, int n, double mu, double sigma, double delta, double epsilon);

// The log density at n points of the variable of mean 0, variance 1 and the
// given skewness and kurtosis. Returns 0.
int re_dsas(double *ld, double *x, int n, double skew, double kurt);

// The smaller of the two Kullback-Leibler divergences between the standard
// normal and the variable of (skew, kurt), by Simpson's rule on [-10, 10].
double re_intrinsic_discrepancy_distance(double skew, double kurt);

// The distance sqrt(2 d) of the discrepancy d.
double re_intrinsic_discrepancy_distance_map(double d);

// For t[0..n-1] ascending, n >= 2: -1 when v < t[0], n when v > t[n - 1], else
// i with t[i] <= v < t[i + 1] (n - 2 for v = t[n - 1]).
int re_find_in_table_general(double *t, int n, double v);

// Bilinear level, length, position and log-Jacobian of the loaded table at
// (skew, kurt) into out[0..3]; NaN off the grid (log-Jacobian NaN when the
// table has none). Returns 0.
int re_find_in_sas_prior_table(double *out, double skew, double kurt);

// A new array (freed by the caller) of log prior, level, length, position and
// log-Jacobian at (skew, kurt) for the rate param[0]; all NaN off the grid or
// for a non-admissible pair. The prior is normalised by the grid integral for
// that rate, computed once per rate.
double *re_sas_evaluate_log_prior(double *param, double skew, double kurt);

// The log of the grid integral of the unnormalised prior for rate param[0],
// over the interior nodes of the loaded table.
double re_sas_table_log_integral(double *param);

// Loads "sas-prior-table.dat" (no-op when a table is loaded). When the file
// cannot be opened: returns 1 if read_only, else builds the table and writes the
// file. add_logjac computes a missing log-Jacobian and rewrites the file.
// Returns 0, or 1 as said. A malformed file ends the run.
int re_sas_prior_table_core(int read_only, int add_logjac, int verbose, double *param);

// Computes the log-Jacobian of the loaded table and rewrites the file with it.
// Returns 0.
int re_sas_table_add_logjac(int verbose);

// Loads the table, building it with its log-Jacobian when there is no file. Returns 0.
int re_sas_table_create(double *param);

// Loads an existing table, which must hold a log-Jacobian; no file ends the run. Returns 0.
int re_sas_table_init(double *param);

// Fits the Gaussian case once (making the fit cache) and loads the table. Returns 0.
int re_init(double *param);

// The log prior of (skewness theta[0], kurtosis theta[1]) for rate param[0];
// the first call of the process loads the table (once, whatever the threads).
double re_sas_log_prior(double *theta, double *param);

// Evaluates the prior on a 500 x 500 test grid into "testing1.dat" (log prior)
// to "testing5.dat" (log-Jacobian); no table file ends the run. Returns 0.
int re_sas_table_check(double *param);

// Internal: the node counts of a table build (2000 x 2000 unless changed),
// over skewness [-4, 4] and kurtosis [2, 20].
void re_sas_table_set_nodes(int nx, int ny);

// Internal: forgets the loaded table and the log integrals, so that the next
// load reads the file again. Not for use while other threads evaluate.
void re_sas_table_unload(void);

#endif
