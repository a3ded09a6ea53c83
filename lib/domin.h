// Dense BFGS minimiser of a smooth function of at most DOMIN_NMAX variables.
//
// The quasi-Newton matrix A is kept together with its Cholesky factor R
// (R^T R = A) and refactorised after every update; steps come from a line
// search with a box on each coordinate, curvature pairs that are not positive
// enough are damped (Powell, "A fast algorithm for nonlinearly constrained
// optimization calculations", 1978), and the matrix is restarted from a scaled
// identity when it degenerates.
//
// The whole state lives in the named global blocks below (one instance per
// process, nothing allocated), so only one run may be active at a time. A run:
// domin_setup_1_ (start vector), domin_seteps_ (tolerances, optional), domin_(),
// then domin_get_results_ (see domin-interface.h for these and for the two
// trampolines domin_f_ and domin_gradf_ through which the objective is reached).
#ifndef PRONVEK_DOMIN_H
#define PRONVEK_DOMIN_H

enum {
	DOMIN_NMAX = 50,					       // the most variables the blocks hold
	DOMIN_MAXIT = 3000,					       // the most steps of one run
	DOMIN_NPROT = 14					       // columns of the protocol table
};

// Columns of a protocol row.
enum {
	DOMIN_PROT_IT = 0, DOMIN_PROT_F, DOMIN_PROT_DELX, DOMIN_PROT_NGRAD, DOMIN_PROT_NA, DOMIN_PROT_THETA,
	DOMIN_PROT_DIRDER, DOMIN_PROT_COND, DOMIN_PROT_SIGMA, DOMIN_PROT_DSKAL, DOMIN_PROT_ND, DOMIN_PROT_NF,
	DOMIN_PROT_RESTART, DOMIN_PROT_UPDATE
};

// Termination codes of a run (the code field of domin_bfgsparam_).
enum {
	DOMIN_CONVERGED = 1,					       // gradient and step small
	DOMIN_ZERO_DIRECTION = 0,				       // the direction is exactly zero
	DOMIN_SMALL_DIRDER = 2,					       // the directional derivative is negligible
	DOMIN_SMALL_DECREASE = 3,				       // three small decreases in a row
	DOMIN_ZERO_STEP = 4,					       // the last step is exactly zero
	DOMIN_SEARCH_FAILED = -1,				       // line search failed right after a restart
	DOMIN_MAXIT_REACHED = -2,				       // DOMIN_MAXIT steps taken
	DOMIN_EVAL_FAILED = -3					       // objective or gradient failed at a start
};

typedef struct {
	int n;							       // number of variables
} domin_dim_tp;

typedef struct {
	double x[DOMIN_NMAX];					       // the start vector
} domin_xst_tp;

typedef struct {
	double x[DOMIN_NMAX], d[DOMIN_NMAX], g[DOMIN_NMAX];     // current point, direction, gradient
	double f, xnorm, dnorm, sigma;				       // f(x), |x|, |d|, step of the last line search
	double x_old[DOMIN_NMAX], d_old[DOMIN_NMAX], g_old[DOMIN_NMAX];
	double f_old, xnorm_old, dnorm_old, sigma_old;
	double s[DOMIN_NMAX];					       // last step x - x_old
	double dirder;						       // d . g of the last direction
	int protocol;						       // 1 while a protocol file is open
} domin_xdat_tp;

// A and R share one column-major array (element (i, j) at a[i + j * DOMIN_NMAX]):
// R in the upper triangle with the diagonal, the strict lower triangle of A below.
typedef struct {
	double a[DOMIN_NMAX * DOMIN_NMAX];
	double adiag[DOMIN_NMAX];				       // the diagonal of A
	double a_save[DOMIN_NMAX * DOMIN_NMAX], adiag_save[DOMIN_NMAX];
	double u[DOMIN_NMAX], v[DOMIN_NMAX];			       // A := A + u u^T - v v^T
	double trace_a, trace_ainv;
	double prot[DOMIN_MAXIT][DOMIN_NPROT];			       // one row per step
} domin_bfgsdat_tp;

typedef struct {
	int it;							       // step counter
	int itmax;						       // DOMIN_MAXIT
	double eps4;						       // eps^(1/4)
	double theta;						       // damping factor of the last update
	double code;						       // termination code
	double gtol;						       // gradient tolerance of the run
} domin_bfgsparam_tp;

typedef struct {
	int nf, ng;						       // objective and gradient calls
	int updates, noupdates, restarts, modsteps;		       // modsteps: damped updates
} domin_count_tp;

typedef struct {
	int gradinf;						       // 1: gradients from domin_gradf_, 0: numerical
} domin_gradinf_tp;

typedef struct {
	char text[32];						       // run identifier; all blanks: no protocol file
} domin_ident_tp;

typedef struct {
	double eps;						       // machine epsilon
	double tiny;						       // smallest positive eps * 16^-k
	double numgrad_h;					       // eps^(1/7) / 4
} domin_mach_tp;

typedef struct {
	double epsx, epsg, epsf;				       // step, gradient and rounding tolerances
	int print[4];						       // print switches; the last one prints each step
	int start;						       // 1: start from domin_xst_ with a new matrix
} domin_param_tp;

typedef struct {
	int result;						       // 1 success, -1 step too short, -2 gradient failed
	double sigmin;						       // shortest step, eps^(1/3)
	double sigmax;						       // longest step factor
	double reduce;						       // reduction factor
	double box;						       // each x_i moves by at most (|x_i| + 1)(box - 1)
	double armijo;
	double extrap;						       // directions closer than this are extrapolated
	double dskal;						       // direction scale of the last line search
} domin_stepparam_tp;

extern domin_dim_tp domin_dim_;
extern domin_xst_tp domin_xst_;
extern domin_xdat_tp domin_xdat_;
extern domin_bfgsdat_tp domin_bfgsdat_;
extern domin_bfgsparam_tp domin_bfgsparam_;
extern domin_count_tp domin_count_;
extern domin_gradinf_tp domin_gradinf_;
extern domin_ident_tp domin_ident_;
extern domin_mach_tp domin_mach_;
extern domin_param_tp domin_param_;
extern domin_stepparam_tp domin_stepparam_;

// One complete minimisation from the start vector in domin_xst_ (length
// domin_dim_.n): finds the machine epsilon, sets the defaults (domin_setup_)
// and then the tolerances given to domin_seteps_, and iterates. The final
// point, its value and the termination code stay in the blocks for
// domin_get_results_.
// Returns Pronvek_SUCCESS whatever the termination code, or Pronvek_ERR_PARAM
// (reported, nothing run) when domin_dim_.n is outside 1..DOMIN_NMAX.
int domin_(void);

// Sets the tolerances of the following runs in place of their defaults; each
// argument is used only when it is 0 or more (a negative one, or NaN, keeps
// what was there). All by reference.
//   epsx : step tolerance
//   epsf : relative rounding error of the objective
//   epsg : gradient tolerance, relative to the start gradient
// Returns Pronvek_SUCCESS.
int domin_seteps_(double *epsx, double *epsf, double *epsg);

// Numerical gradient of the objective at x by Richardson-extrapolated central
// differences at steps h, 2h and 4h, h = (|x_i| + 1) domin_mach_.numgrad_h
// (exact for polynomials of degree 6 or less).
//   x    : in, domin_dim_.n values
//   g    : out, the gradient
//   ierr : out, 0, or the error flag of the first evaluation that failed
// Counts as one gradient call. Returns Pronvek_SUCCESS.
int domin_numgradf_(double *x, double *g, int *ierr);

#endif
