// Univariate marginal densities: the record and its three kinds (Gaussian,
// skew-normal, spline-corrected Gaussian), creation from log-density points,
// moments, distribution and quantile tables, evaluation, the skew-normal fit,
// distribution and quantile functions, the output layout, re-centred copies,
// Kullback-Leibler distances and weighted mixtures.
//
// A density is held on a standardised scale: a user value y corresponds to
// z = (y - std_mean) / std_stdev, every evaluation takes standardised points,
// and the density of y is the standardised density at z divided by std_stdev.
// The caller owns a density; the density owns its splines and its skew-normal
// parameters, and Pronvek_free_density releases them all. One density must
// not be used by two threads at once: every table lookup moves the
// accelerator of its spline.
#ifndef PRONVEK_DENSITY_H
#define PRONVEK_DENSITY_H

#include <stdio.h>

#include <gsl/gsl_interp.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_spline.h>
#include <gsl/gsl_vector.h>

typedef int Pronvek_density_type_tp;
enum {
	Pronvek_DENSITY_TYPE_GAUSSIAN = 1,     // N(mean_gaussian, stdev_gaussian^2)
	Pronvek_DENSITY_TYPE_SKEWNORMAL = 2,   // skew-normal with sn_param
	Pronvek_DENSITY_TYPE_SCGAUSSIAN = 3    // N(0, 1) times exp(log_correction), renormalised
};

// Skew-normal parameters: location, scale (> 0) and shape (0: N(xi, omega^2)).
typedef struct {
	double xi;
	double omega;
	double alpha;
} Pronvek_sn_param_tp;

// An interpolating spline with its lookup accelerator.
typedef struct {
	gsl_interp_accel *accel;
	gsl_spline *spline;
} Pronvek_spline_tp;

typedef struct {
	double mean;			       // standardised scale
	double stdev;			       // standardised scale
	double skewness;
	double user_mean;		       // std_stdev * mean + std_mean
	double user_stdev;		       // std_stdev * stdev
	double user_mode;		       // NaN unless the lookup tables were built
	double std_mean;
	double std_stdev;		       // > 0
	int type;			       // Pronvek_density_type_tp
	unsigned char flags;		       // mark bits; copied, never read here
	unsigned char by_parts;		       // held mixture kept by its components: Pronvek_DENSITY_PARTS_*, else 0
	double x_min;			       // range on the standardised scale
	double x_max;
	double mean_gaussian;		       // kind 1
	double stdev_gaussian;		       // kind 1
	Pronvek_sn_param_tp *sn_param;	       // kind 2: own copy; NULL otherwise
	double log_norm_const;		       // kind 3; 0 otherwise
	Pronvek_spline_tp *log_correction;     // kind 3: the correction corr(z); NULL otherwise and when held
	// Kind 3 held: the correction's nknots knots, then their values; for a
	// held mixture (nparts > 0) either the layout of its points (2 + 2 nparts
	// doubles) and then the nknots values, or with by_parts set what defines
	// its components (see Pronvek_density_combine_tables). NULL otherwise.
	double *knots;
	int nknots;
	int nparts;			       // kind 3 held as a mixture: the number of its components; else 0
	double *layout_q;		       // held: the quantiles of the output layout (NaN: none), or NULL
	Pronvek_spline_tp *P;		       // distribution table, or NULL
	Pronvek_spline_tp *Pinv;	       // quantile table, or NULL
} Pronvek_density_tp;

// Moments and normalising constant of a kind-3 density by a fixed grid (1,
// the default) or by adaptive quadrature (0).
extern int Pronvek_faster_integration;
// The fixed grid has 4 * np points and the lookup tables 2 * np (default 80).
extern int Pronvek_faster_integration_np;

// ---------------------------------------------------------------------------
// Record, creation and evaluation

// A density of kind type from n log-density points.
//   density      : out, a new density
//   type         : Pronvek_DENSITY_TYPE_*
//   x, logdens   : n standardised points and their log-density up to an additive constant; read only
//   lookup_tables: non-zero asks for P, Pinv and user_mode;
//                  Pronvek_DENSITY_HELD for the held form (see there)
//   std_mean, std_stdev : the standardisation
// Points equal within relative eps^(1/3) are merged; one distinct point gives
// N(0, 1) whatever the kind. Returns 0, or the code of the failure (reported);
// on failure *density is NULL.
int Pronvek_density_create(Pronvek_density_tp **density, int type, int n, double *x, double *logdens, int lookup_tables,
			   double std_mean, double std_stdev);

// A kind-1 density N(mean, stdev^2) on the standardised scale, with lookup tables.
int Pronvek_density_create_normal(Pronvek_density_tp **density, double mean, double stdev, double std_mean,
				  double std_stdev);

// The same, with the lookup tables (and user_mode) only when lookup_tables is
// set. Its distribution and quantile functions are exact either way; without
// tables the record owns no memory besides itself.
int Pronvek_density_create_gaussian(Pronvek_density_tp **density, int lookup_tables, double mean, double stdev,
				    double std_mean, double std_stdev);

// A kind-2 density with its own copy of param.
int Pronvek_density_create_sn(Pronvek_density_tp **density, int lookup_tables, double std_mean, double std_stdev,
			      Pronvek_sn_param_tp param);

// Fills moments, user-scale moments, range and, when lookup_tables is set,
// user_mode, P and Pinv of a record whose kind and kind fields are set.
// NULL returns 0. A NaN in the distribution table leaves P and Pinv NULL.
int Pronvek_init_density(Pronvek_density_tp *density, int lookup_tables);

// The value of lookup_tables that asks for the held form, for a density kept
// long but read briefly: user_mode, the moments and the quantiles of the
// output layout as with the tables, but no P and Pinv, and a kind-3
// correction kept as its knots and values alone (a mixture's as its values
// and the layout of its knots, see Pronvek_density_combine_tables).
// A held density evaluates as it would open (its correction made for each
// call); Pronvek_density_open makes what it lacks for a while of reading.
#define Pronvek_DENSITY_HELD 2

// What a held mixture kept by its components (by_parts) mixes: the
// components' densities, or their Gaussian parts.
enum {
	Pronvek_DENSITY_PARTS_DENSITIES = 1,
	Pronvek_DENSITY_PARTS_GAUSSIAN = 2
};

// Makes what a density lacks of its full form: the correction of a held
// kind-3 density and P and Pinv when it has neither, the same as
// Pronvek_init_density makes (user_mode and the moments are left as they
// are). *opened (may be NULL) is set to 1 when anything was made; NULL
// density returns 0 with *opened 0.
int Pronvek_density_open(Pronvek_density_tp *density, int *opened);

// Makes the correction of a held kind-3 density alone, as
// Pronvek_density_open does, for reading values and moments without P and
// Pinv; *opened as there. Pronvek_density_close undoes it.
int Pronvek_density_open_correction(Pronvek_density_tp *density, int *opened);

// Puts a density back into the held form: P and Pinv released, and a kind-3
// correction reduced to what it was held as (NULL is allowed).
void Pronvek_density_close(Pronvek_density_tp *density);

// Releases the density and all it owns; NULL returns 0. A record of an
// unknown kind is refused (error 21) and nothing is released.
int Pronvek_free_density(Pronvek_density_tp *density);

// Log-density (density) at n standardised points x into logdens (dens).
int Pronvek_evaluate_nlogdensity(double *logdens, double *x, int n, Pronvek_density_tp *density);
int Pronvek_evaluate_logdensity(double *logdens, Pronvek_density_tp *density, double x);
int Pronvek_evaluate_ndensity(double *dens, double *x, int n, Pronvek_density_tp *density);
int Pronvek_evaluate_density(double *dens, Pronvek_density_tp *density, double x);

// Scale conversions: x * std_stdev + std_mean, and back.
double Pronvek_density_std2user(Pronvek_density_tp *density, double x);
// Inline: the mixtures call it for every point they read.
static inline double Pronvek_density_user2std(const Pronvek_density_tp *density, double x)
{
	return (x - density->std_mean) / density->std_stdev;
}
int Pronvek_density_std2user_n(double *x_user, double *x_std, int n, Pronvek_density_tp *density);

// The spline kind for n knots: natural cubic from 3, linear with 2; NULL with
// error 9 for fewer.
const gsl_interp_type *Pronvek_density_interp_type(int n);

// Shifts logdens[0..n-1] to maximum 0 and raises every value to at least
// 2 log(2^-52). Returns 0.
int Pronvek_density_adjust_vector(double *logdens, int n);

// Narrows [a, b] to where |f| is not below 1e-10, testing 20 equal steps in
// from each end; a > b is handled on [b, a] with each output keeping its own
// end. Returns 0.
int Pronvek_gsl_integration_fix_limits(double *lower, double *upper, gsl_function *f, double a, double b);

// Integrands of one point: the density at x (param: the density), and x^power
// times it (param: a Pronvek_density_power_arg_tp).
typedef struct {
	Pronvek_density_tp *density;
	int power;
} Pronvek_density_power_arg_tp;
double Pronvek_evaluate_density__intern(double x, void *param);
double Pronvek_evaluate_density_power__intern(double x, void *param);

// Prints moments, user-scale values, standardisation, kind and flags of the
// density to fp (stdout when NULL). Returns 0.
int Pronvek_density_printf(FILE *fp, Pronvek_density_tp *density);

// ---------------------------------------------------------------------------
// Skew-normal

// log Phi(x) for the standard normal distribution function, guarded in the tails.
double Pronvek_log_gsl_cdf_ugaussian_P(double x);

// The skew-normal log-density (density) at x. Return 0.
int Pronvek_sn_logdensity(double *logdens, Pronvek_sn_param_tp *param, double x);
// The same at n points x into logdens.
int Pronvek_sn_nlogdensity(double *logdens, const double *x, int n, const Pronvek_sn_param_tp *param);
int Pronvek_sn_density(double *dens, Pronvek_sn_param_tp *param, double x);

// Partial derivatives of the skew-normal log-density at x.
double Pronvek_sn_logdensity_diff_xi(Pronvek_sn_param_tp *param, double x);
double Pronvek_sn_logdensity_diff_omega(Pronvek_sn_param_tp *param, double x);
double Pronvek_sn_logdensity_diff_alpha(Pronvek_sn_param_tp *param, double x);

// Weighted least-squares fit of a skew-normal log-density (plus a free level)
// to n points of a log-density given up to an additive constant; each point
// is weighted by the square root of its density relative to the largest.
//   param   : out, the fitted parameters (written only on success)
//   fitted  : out, or NULL: root mean square of the final weighted residuals
//   x, logdens : the n points; read only
// Returns 0; 1 for fewer than 4 points; 20 when the solver cannot start; 18
// when it does not converge or ends at a non-finite or non-positive scale.
int Pronvek_sn_fit(Pronvek_sn_param_tp *param, double *fitted, double *x, double *logdens, int n);

// The same fit with alpha held at 0: mean xi and variance omega^2, each
// written when asked. Fewer than 3 points give error 1.
int Pronvek_normal_fit(double *mean, double *variance, double *fitted, double *x, double *logdens, int n);

// The common fit with p = 4 (skew-normal) or 3 (normal) free parameters.
int Pronvek_sn_fit__intern(Pronvek_sn_param_tp *param, double *fitted, double *x, double *logdens, int n, int p);

// Mean, standard deviation and skewness of the skew-normal law; each output
// may be NULL; NULL param writes nothing. Returns 0.
int Pronvek_sn_moments(double *mean, double *stdev, double *skewness, Pronvek_sn_param_tp *param);

// Solver callbacks of the fit (params: the fit's data record).
int Pronvek_sn_fit_f(const gsl_vector *theta, void *params, gsl_vector *f);
int Pronvek_sn_fit_df(const gsl_vector *theta, void *params, gsl_matrix *J);
int Pronvek_sn_fit_fdf(const gsl_vector *theta, void *params, gsl_vector *f, gsl_matrix *J);

// ---------------------------------------------------------------------------
// Distribution and quantile functions, layout, re-centring, distances

// Distribution function at the standardised point x: exact for kind 1, else
// from the P table (0 at or below its first point, 1 at or above its last).
int Pronvek_density_P(double *p_out, Pronvek_density_tp *density, double x);

// Standardised quantile of probability p in [0, 1] (error 9 otherwise, NaN
// included): exact for kind 1, else from the Pinv table, extrapolated
// linearly below its smallest probability.
int Pronvek_density_Pinv(double *x_out, Pronvek_density_tp *density, double p);

// A new array (*x_out, freed with Free) of at most 35 standardised points,
// ascending, at which to write out the density (23 quantiles and 12 fixed
// points, merged within eps^0.5; a held density's quantiles are those it
// keeps); *n_out their number. Returns 0.
int Pronvek_density_layout_x(double **x_out, int *n_out, Pronvek_density_tp *density);

// A new kind-3 density with tables of the same standardised shape, std_stdev
// kept and std_mean replaced by new_mean.
int Pronvek_density_new_mean(Pronvek_density_tp **density_out, Pronvek_density_tp *density, double new_mean);

// D(f || g) on the user scale by adaptive quadrature (at least 0), and the
// symmetric (D(f || g) + D(g || f)) / 2.
int Pronvek_kld(double *kld, Pronvek_density_tp *f, Pronvek_density_tp *g);
int Pronvek_kld_sym(double *kld, Pronvek_density_tp *f, Pronvek_density_tp *g);

// The same distances between the Gaussians with the user-scale means and
// standard deviations of f and g, in closed form; 0 when either is NULL.
int Pronvek_mkld(double *kld, Pronvek_density_tp *f, Pronvek_density_tp *g);
int Pronvek_mkld_sym(double *kld, Pronvek_density_tp *f, Pronvek_density_tp *g);

// Integrands: f_u (log f_u - log g_u) at a user value (param: Pronvek_density_pair_tp),
// and phi(z) (log phi(z) - log f(z)) at a standardised z (param: the density).
typedef struct {
	Pronvek_density_tp *f;
	Pronvek_density_tp *g;
} Pronvek_density_pair_tp;
double Pronvek_evaluate_density_kld2__intern(double y, void *param);
double Pronvek_evaluate_density_kld__intern(double z, void *param);

// Root-finder callbacks for P(x) - p with its derivative, the density.
typedef struct {
	Pronvek_density_tp *density;
	double prob;
} Pronvek_density_Pinv_arg_tp;
double Pronvek_density_Pinv_f(double x, void *param);
double Pronvek_density_Pinv_df(double x, void *param);
void Pronvek_density_Pinv_fdf(double x, void *param, double *f, double *df);

// ---------------------------------------------------------------------------
// Mixtures

// The mixture sum_i w_i f_i / sum_i w_i of n densities as a new kind-3 density
// with tables (density), and the mixture of the components' Gaussian parts
// N(std_mean_i, std_stdev_i^2) (gdensity); either output may be NULL and is
// then not made. n = 0 sets the given outputs to NULL. A total weight that is
// not positive, or a mixture without spread, is error 9 with the outputs NULL.
int Pronvek_density_combine(Pronvek_density_tp **density, Pronvek_density_tp **gdensity, int n,
			    Pronvek_density_tp **densities, double *weights);

// The same, with the tables that lookup_tables asks for (as for
// Pronvek_density_create). A held mixture keeps, in the smaller of two
// forms, either
//   - what defines it (by_parts set): the mixture's centre m and spread s and
//     each component's weight, standardisation and kind parameters, from
//     which its points and values are made again, the same to the bit, when
//     it is read. Components of kind 1 and 2 (or the Gaussian parts) only,
//     each within 3 to 6 doubles; or
//   - its correction's values but not its knots: those are laid out again
//     from m, s and each component's centre c_i and scale r_i. The knots
//     array then holds m, s, then c_i, r_i for each component, then the
//     nknots values.
// The components are read only during the call: nothing points to them.
int Pronvek_density_combine_tables(Pronvek_density_tp **density, Pronvek_density_tp **gdensity, int n,
				   Pronvek_density_tp **densities, double *weights, int lookup_tables);

// A copy as a one-component mixture (always kind 3 with tables); the flags
// are copied.
int Pronvek_density_duplicate(Pronvek_density_tp **density_out, Pronvek_density_tp *density);

// The mixture's density at nx user-scale points y (at one point); components
// with weight at most 1e-12 of the total are skipped. No positive weight is
// error 9.
int Pronvek_evaluate_ndensities(double *dens, int n, double *y, int nx, Pronvek_density_tp **densities, double *weights);
int Pronvek_evaluate_densities(double *dens, int n, Pronvek_density_tp **densities, double *weights, double y);

// The mixture of the Gaussian parts at one user-scale point, without 1/sqrt(2 pi).
int Pronvek_evaluate_gdensities(double *dens, int n, Pronvek_density_tp **densities, double *weights, double y);

#endif
