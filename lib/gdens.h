// Univariate adaptive density approximations.
//
// A density known through its log-density up to a constant, on a bounded
// interval cut into cells; inside each cell the log-density is interpolated
// linearly (type 1) or quadratically (type 2), every cell's probability is
// integrated in closed form and normalised, and the approximation can be
// sampled exactly and its normalised log-density evaluated anywhere in the
// interval. The cells are kept in order of decreasing probability.
#ifndef PRONVEK_GDENS_H
#define PRONVEK_GDENS_H

// Log-density up to an additive constant.
typedef double Pronvek_gdens_func_tp(double x, void *arg);

// One cell; a type leaves the members it does not use at zero.
typedef struct {
	double x;			       // type 1: left end
	double x_left;			       // type 2: left end
	double x_mid;			       // type 2: interior interpolation point
	double x_right;			       // type 2: right end
	double dx;			       // type 1: width
	double coef1;			       // type 1: slope; type 2: linear coefficient in t = x - x_left
	double coef2;			       // type 2: quadratic coefficient in t
	double lmass;			       // log probability, normalised over the cells
	double ld_left;			       // log-density at the left end
	double ld_right;		       // log-density at the right end
	double ld_mid;			       // type 2: log-density at x_mid
	double coef0;			       // type 2: constant coefficient (= ld_left)
	double lint;			       // type 2: log int_0^L exp(coef1 t + coef2 t^2) dt
} Pronvek_gdens_Elm_tp;

typedef struct {
	int n;				       // cells in use
	int type;			       // 1 log-linear, 2 log-quadratic
	double xmin;
	double xmax;
	Pronvek_gdens_Elm_tp *elm;	       // fixed capacity, sorted by decreasing lmass
} Pronvek_gdens_tp;

// A new approximation of the given type (1 or 2) on [min(xa, xb), max(xa, xb)]
// with n initial equal cells (n >= 1), refined up to nmax cells. f and arg are
// read during the construction only. Returns NULL after reporting error 9 for
// another type or n below 1. Freed with Pronvek_gdens_Free.
Pronvek_gdens_tp *Pronvek_gdens_Init(double xa, double xb, int nmax, int n, int type, Pronvek_gdens_func_tp *f, void *arg);

// Type 1: max(2, n) equal cells, then nmax - n splits of the most probable
// cell at its median.
Pronvek_gdens_tp *Pronvek_gdens_1Init(double xa, double xb, int nmax, int n, Pronvek_gdens_func_tp *f, void *arg);

// Type 2: n equal cells, then max(n, nmax) - n splits of the most probable
// cell at its interior point.
Pronvek_gdens_tp *Pronvek_gdens_2Init(double xa, double xb, int nmax, int n, Pronvek_gdens_func_tp *f, void *arg);

// Type 2 on mean -/+ |fac| stdev with n cells (n >= 1) that cut a standard
// normal variable into equal probabilities; no refinement. NULL after
// reporting error 9 for n below 1.
Pronvek_gdens_tp *Pronvek_gdens_InitNew(double fac, double mean, double stdev, int n, Pronvek_gdens_func_tp *f, void *arg);
Pronvek_gdens_tp *Pronvek_gdens_2InitNew(double fac, double mean, double stdev, int n, Pronvek_gdens_func_tp *f, void *arg);

// Recompute every cell's coefficients and probability from its stored end
// (and interior) values, normalise and sort. Return 0.
int Pronvek_gdens_1Update(Pronvek_gdens_tp *g);
int Pronvek_gdens_2Update(Pronvek_gdens_tp *g);

// sample 0: *ldens <- the normalised log-density at *x (a point outside the
// interval is evaluated at the nearest end; the cell is the one that holds
// the clamped point, the last cell closed at its right end).
// sample != 0: draws *x from the approximation (through Pronvek_uniform) and
// writes its log-density. Type 1 goes to the log-linear routines, every other
// type to the log-quadratic ones. Return 0.
int Pronvek_gdens_Eval(Pronvek_gdens_tp *g, double *x, double *ldens, int sample);
int Pronvek_gdens_1Eval(Pronvek_gdens_tp *g, double *x, double *ldens, int sample);
int Pronvek_gdens_2Eval(Pronvek_gdens_tp *g, double *x, double *ldens, int sample);
int Pronvek_gdens_Sample(Pronvek_gdens_tp *g, double *x, double *ldens);
int Pronvek_gdens_LDens(Pronvek_gdens_tp *g, double *x, double *ldens);
int Pronvek_gdens_1Sample(Pronvek_gdens_tp *g, double *x, double *ldens);
int Pronvek_gdens_2Sample(Pronvek_gdens_tp *g, double *x, double *ldens);
int Pronvek_gdens_1LDens(Pronvek_gdens_tp *g, double *x, double *ldens);
int Pronvek_gdens_2LDens(Pronvek_gdens_tp *g, double *x, double *ldens);

// Frees the cells and the record; NULL is accepted. Returns 0.
int Pronvek_gdens_Free(Pronvek_gdens_tp *g);

// Sort comparator of cells: -1 when p's lmass is greater, 1 when smaller, else 0.
int Pronvek_gdens_ElmCompare(const void *p, const void *q);

// The n + 1 points that cut a standard normal between -fac and fac into n
// parts of equal probability; owned by the calling thread's cache, valid until
// its next call with another (fac, n). The first call with (0, 0) gives NULL.
const double *Pronvek_cut_points(double fac, int n);

// erfi(x) = 2/sqrt(pi) int_0^x exp(t^2) dt.
double Pronvek_erfi(double x);

// log(erf(a) - erf(b)) and log(erfi(a) - erfi(b)) for a > b; a == b gives -DBL_MAX.
double Pronvek_lerf_diff(double a, double b);
double Pronvek_lerfi_diff(double a, double b);

#endif
