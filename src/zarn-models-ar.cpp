// The latent models of a process along an ordered index: AR1 (marginal
// precision and lag-one correlation, optionally cyclic), AR (order p = 0 .. 10
// with p partial autocorrelations; its precision belongs to the AR(p) module)
// and the Ornstein-Uhlenbeck process OU at strictly increasing locations.
// Also the log determinant of the cyclic AR(1) structure that the joint prior
// uses.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "error-handler.h"
#include "openmp.h"
#include "random.h"
#include "utils.h"
#include "zarn-extra.h"
#include "zarn-maps.h"
#include "zarn-models.h"
#include "zarn-priors.h"

// Turns the settings of an ordered-index process into a precision function, a matching graph and a
// filled argument record. The table at the end lists the parse steps of each model: priors, sizes,
// hyperparameters, precision. Sizes must be known before the precision step, which copies them
// into the record. The record holds pointers to the per-thread slots of the pool, and the
// precision functions read the calling thread's slot at each evaluation, so a changed
// hyperparameter takes effect without rebuilding anything.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// ---------------------------------------------------------------------------
// Precision functions

double Qfunc_ar1(int i, int j, void *arg)
{
	zarn_ar1_arg_tp *a = (zarn_ar1_arg_tp *) arg;
	int id = Pronvek_thread_id;
	double tau = exp(a->log_prec[id][0]);
	double phi = map_rho(a->phi_intern[id][0], ZARN_MAP_FORWARD, NULL);
	// tau is the marginal precision, so the conditional scale is larger by 1 / (1 - phi^2). With
	// tau = 1 and phi = 0.5, q is 1.333, the off-diagonal -0.667, an end node 1.333 and an inner
	// node 1.25 * 1.333 = 1.667.
	double q = tau / (1.0 - phi * phi);

	// Distance is not checked: a pair with i != j is taken to be a neighbour pair, so this may be
	// asked only for edges of the graph.
	if (i != j) {
		return -phi * q;
	}
	// A circle has no end nodes, so the inner value holds for every node; the test must come
	// before the end-node rule.
	if (a->cyclic) {
		return (1.0 + phi * phi) * q;
	}
	if (a->n == 1) {
		// One node of the stationary process: its marginal precision.
		return tau;
	}
	return (i == 0 || i == a->n - 1 ? q : (1.0 + phi * phi) * q);
}

// Markov form of the process: each value given the previous one has precision tau / (1 - b) for
// the gap between them. A diagonal entry adds the node's own term and the part it contributes to
// the next node's term.
double Qfunc_ou(int i, int j, void *arg)
{
	zarn_ou_arg_tp *a = (zarn_ou_arg_tp *) arg;
	int id = Pronvek_thread_id, n = a->n;
	const double *s = a->locations;
	double tau = exp(a->log_prec[id][0]);
	double phi = exp(a->log_phi[id][0]);

	// With a(d) = e^(-phi d), b(d) = a(d)^2: b / (1 - b) and 1 / (1 - b) of gap d.
	auto b = [phi](double d) { return exp(-2.0 * phi * d); };
	if (i != j) {
		// The larger index names the gap, which keeps the matrix symmetric: (2, 3) and (3, 2) both
		// use s[3] - s[2].
		int m = (i > j ? i : j);
		double d = s[m] - s[m - 1];
		// A gap of zero would give b = 1 and a division by zero, so the locations must be strictly
		// increasing.
		return -tau * exp(-phi * d) / (1.0 - b(d));
	}
	if (i == 0) {
		double bb = b(s[1] - s[0]);
		return tau * (1.0 + bb / (1.0 - bb));
	}
	if (i == n - 1) {
		return tau / (1.0 - b(s[n - 1] - s[n - 2]));
	}
	// The gap ahead gives bp / (1 - bp), the gap behind 1 / (1 - bm). If both b are 0.25 the sum
	// is 1/3 + 4/3 = 5/3, the inner value of an AR1 with phi = 0.5.
	double bp = b(s[i + 1] - s[i]), bm = b(s[i] - s[i - 1]);
	return tau * (bp / (1.0 - bp) + 1.0 / (1.0 - bm));
}

// Leaves out the factor tau / (1 - phi^2) that Qfunc_ar1 puts on the whole matrix. For n = 4 and
// phi = 0.5 the eigenvalues are 0.25, 1.25, 2.25 and 1.25, with product 0.879 and log determinant
// -0.129.
double zarn_ar1_cyclic_logdet(int n, double phi)
{
	// The structure is circulant: its eigenvalues are 1 + phi^2 - 2 phi cos(2 pi j / n).
	double ld = 0.0;
	for (int j = 0; j < n; j++) {
		// The two cosines belong to the neighbours at offsets 1 and n - 1; they are equal for
		// integer j. For |phi| < 1 the argument of the log is at least (1 - |phi|)^2, hence
		// positive.
		ld += log(1.0 + phi * phi - phi * (cos(2.0 * M_PI * j / n) + cos(2.0 * M_PI * (n - 1.0) * j / n)));
	}
	return ld;
}

// Reads n and cyclic from the record, so both must be set first. The cyclic edge between the last
// and first node has to agree with the cyclic branch of Qfunc_ar1.
int zarn_make_ar1_graph(Pronvek_graph_tp **out, zarn_ar1_arg_tp *arg)
{
	return Pronvek_make_linear_graph(out, arg->n, 1, arg->cyclic);
}

int zarn_make_ou_graph(Pronvek_graph_tp **out, zarn_ou_arg_tp *arg)
{
	return Pronvek_make_linear_graph(out, arg->n, 1, 0);
}

// ---------------------------------------------------------------------------
// Parse steps

static const zarn_ffield_theta_tp log_precision0 = {"INITIAL0", NAN, "Log precision for %s", "Precision for %s",
						    map_precision, NULL, "\t\tinitialise log_precision[%g]\n"};
static const zarn_ffield_theta_tp ar1_phi = {"INITIAL1", 0.0, "Rho_intern for %s", "Rho for %s", map_rho, NULL,
					     "\t\tinitialise phi_intern[%g]\n"};
// Qfunc_ou takes exp of this slot, so a slot value of 0 means phi = 1.
static const zarn_ffield_theta_tp ou_phi = {"INITIAL1", 0.0, "Phi_intern for %s", "Phi for %s", map_exp, NULL,
					    "\t\tinitialise phi_intern[%g]\n"};

// The test on f_id here and the one in two_hyper must agree, so that the default prior belongs to
// the scale of the second hyperparameter.
static void two_priors(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	const char *prior1 = (mb->f_id[ff->k] == F_AR1 ? "GAUSSIAN-rho" : "GAUSSIAN");
	zarn_read_prior0(mb, ff->ini, ff->sec, &mb->f_prior[ff->k][0], "LOGGAMMA");
	zarn_read_prior1(mb, ff->ini, ff->sec, &mb->f_prior[ff->k][1], prior1);
}

static void two_hyper(zarn_ffield_tp *ff)
{
	zarn_ffield_theta(ff, 0, &log_precision0);
	zarn_ffield_theta(ff, 1, (ff->mb->f_id[ff->k] == F_AR1 ? &ar1_phi : &ou_phi));
}

// AR1

static void ar1_sizes(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	int n = zarn_models_sizes_N(ff);
	mb->f_cyclic[k] = zarn_get_boolean(ff->ini, ff->secname, "CYCLIC", 0);
	if (mb->verbose) {
		printf("\t\tcyclic=[%1d]\n", mb->f_cyclic[k]);
	}
	// Below 3 nodes the cyclic neighbours coincide and the matrix is no
	// longer the circulant whose log determinant the joint prior takes.
	if (mb->f_cyclic[k] && n < 3) {
		zarn_ffield_error(ff, "model[%s]: a cyclic AR1 needs N >= 3, not %d", ff->model, n);
	}
}

static void ar1_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	zarn_ar1_arg_tp *a = Calloc(1, zarn_ar1_arg_tp);
	a->n = mb->f_n[k];
	a->cyclic = mb->f_cyclic[k];
	// The slot arrays are shared with the pool, not copied; the record must not free them.
	a->log_prec = ff->pool[0];
	a->phi_intern = ff->pool[1];
	mb->f_Qfunc[k] = Qfunc_ar1;
	mb->f_Qfunc_arg[k] = a;
	zarn_make_ar1_graph(&mb->f_graph[k], a);
	mb->f_N[k] = mb->f_n[k];
	mb->f_rankdef[k] = 0.0;
}

// AR

static void ar_priors(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	// Room for the precision and AR_MAXTHETA partial autocorrelations, whatever ORDER says, since
	// all of their priors are read below.
	mb->f_prior[k] = Calloc(AR_MAXTHETA + 1, zarn_prior_tp);
	zarn_read_prior0(mb, ff->ini, ff->sec, &mb->f_prior[k][0], "PCPREC");
	// The partial autocorrelations default to the PC prior of a correlation
	// with base 0, PCCOR0 (0.5, 0.5), on the scale of each PACF.
	for (int j = 1; j <= AR_MAXTHETA; j++) {
		zarn_read_priorN(mb, ff->ini, ff->sec, &mb->f_prior[k][j], "PCCOR0", j);
	}
}

static void ar_sizes(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	int n = zarn_models_sizes_N(ff);
	int p = mb->f_order[k] = zarn_get_int(ff->ini, ff->secname, "ORDER", 1);
	if (mb->verbose) {
		printf("\t\torder=[%1d]\n", p);
	}
	if (p < 0 || p > AR_MAXTHETA) {
		zarn_ffield_error(ff, "model[%s]: ORDER = %d, but it must be from 0 to %d", ff->model, p, AR_MAXTHETA);
	}
	// An order of 3, for example, needs at least 6 nodes.
	if (n < 2 * p) {
		zarn_ffield_error(ff, "model[%s]: N = %d, but ORDER = %d needs N >= %d", ff->model, n, p, 2 * p);
	}
}

static void ar_hyper(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, p = mb->f_order[k];

	// One precision and p partial autocorrelations: order 2 gives 3 hyperparameters, order 0 only
	// the precision.
	mb->f_ntheta[k] = p + 1;
	mb->f_initial[k] = Calloc(p + 1, double);
	if (mb->verbose) {
		printf("\t\tntheta = [%1d]\n", mb->f_ntheta[k]);
	}

	// These two priors need the order as a parameter, each at its own position. It overwrites
	// whatever the prior reader left there.
	zarn_prior_tp *pacf = &mb->f_prior[k][1];
	if (pacf->id == P_PCAR) {
		pacf->parameters[1] = p;
	} else if (pacf->id == P_REFAR) {
		pacf->parameters[0] = p;
	}

	// Keys of indices above the order are read, so that they count as used.
	static const char *keys[] = {"FIXED%1d", "INITIAL%1d", "PRIOR%1d", "HYPERID%1d", "PARAMETERS%1d", "to.theta%1d",
				     "from.theta%1d"};
	for (int j = 0; j <= AR_MAXTHETA; j++) {
		for (const char *fmt : keys) {
			char key[32];
			snprintf(key, sizeof(key), fmt, j);
			zarn_get_string(ff->ini, ff->secname, key, NULL);
		}
	}

	mb->f_fixed[k] = Calloc(p + 1, int);
	mb->f_theta[k] = Calloc(AR_MAXTHETA + 1, double **);
	mb->f_theta_map[k] = Calloc(AR_MAXTHETA + 1, zarn_map_func_tp *);
	mb->f_theta_map_arg[k] = Calloc(AR_MAXTHETA + 1, void *);
	// Every pool slot is linked, but only 0 .. p are set up by the loop below.
	for (int j = 0; j <= AR_MAXTHETA; j++) {
		mb->f_theta[k][j] = ff->pool[j];
	}

	for (int j = 0; j <= p; j++) {
		char key[32], tag[80], utag[80], line[80];
		snprintf(key, sizeof(key), "FIXED%1d", j);
		mb->f_fixed[k][j] = zarn_get_boolean(ff->ini, ff->secname, key, 0);
		snprintf(key, sizeof(key), "INITIAL%1d", j);
		if (j == 0) {
			snprintf(tag, sizeof(tag), "Log precision for %%s");
			snprintf(utag, sizeof(utag), "Precision for %%s");
			snprintf(line, sizeof(line), "\t\tinitialise (log_prec) theta[%1d]=[%%g]\n", j);
		} else {
			// The doubled percent sign leaves a "%s" in the text for the component's name: j = 2
			// gives "Intern PACF2 for %s".
			snprintf(tag, sizeof(tag), "Intern PACF%1d for %%s", j);
			snprintf(utag, sizeof(utag), "PACF%1d for %%s", j);
			snprintf(line, sizeof(line), "\t\tinitialise (PACF) theta[%1d]=[%%g]\n", j);
		}
		// h points into buffers of this iteration, and key must hold the INITIAL name by now,
		// having held the FIXED name before.
		zarn_ffield_theta_tp h = {key, 0.0, tag, utag, (j == 0 ? map_precision : ar_map_pacf), NULL, line};
		zarn_ffield_theta(ff, j, &h);
		// Only a free hyperparameter gets a registry entry, so only then is ntheta - 1 the one
		// just added. For j = 0 the folder ends in "-parameter1".
		if (!mb->f_fixed[k][j]) {
			// The folders of AR count from 1.
			char **dir = &mb->theta_dir[mb->ntheta - 1];
			Free(*dir);
			Pronvek_sprintf(dir, "%s-parameter%1d", mb->f_dir[k], j + 1);
		}
	}
}

static void ar_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, p = mb->f_order[k];

	// Pool slot 0 is the log precision; the partial autocorrelations start at slot 1.
	zarn_ar_def_tp *a = ar_def_new(mb->f_n[k], p, ff->pool[0], &ff->pool[1]);
	mb->f_Qfunc[k] = Qfunc_ar;
	mb->f_Qfunc_arg[k] = a;
	Pronvek_make_linear_graph(&mb->f_graph[k], a->n, p, 0);
	mb->f_N[k] = mb->f_n[k];
	mb->f_rankdef[k] = 0.0;
}

// OU

static void ou_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	// Qfunc_ou reads s[1] for the first node and s[n - 2] for the last, so one location is not
	// enough.
	if (mb->f_n[k] < 2) {
		zarn_ffield_error(ff, "model[%s]: needs at least 2 locations, not %d", ff->model, mb->f_n[k]);
	}

	zarn_ou_arg_tp *a = Calloc(1, zarn_ou_arg_tp);
	a->n = mb->f_n[k];
	a->locations = mb->f_locations[k];
	a->log_prec = ff->pool[0];
	a->log_phi = ff->pool[1];
	// A shallow copy: both records share the locations and the slot arrays.
	zarn_ou_arg_tp *orig = Calloc(1, zarn_ou_arg_tp);
	*orig = *a;

	mb->f_Qfunc[k] = Qfunc_ou;
	mb->f_Qfunc_arg[k] = a;
	mb->f_Qfunc_arg_orig[k] = orig;
	zarn_make_ou_graph(&mb->f_graph[k], a);
	mb->f_N[k] = mb->f_n[k];
	mb->f_rankdef[k] = 0.0;
}

// OU has no sizes step here; ou_precision uses f_n and f_locations as they already stand.
static const zarn_ffield_cases_tp cases[] = {
	{F_AR1, two_priors, ar1_sizes, two_hyper, ar1_precision},
	{F_AR, ar_priors, ar_sizes, ar_hyper, ar_precision},
	{F_OU, two_priors, NULL, two_hyper, ou_precision},
};

const zarn_ffield_cases_tp *zarn_ffield_cases_ar(int id)
{
	return zarn_models_find_cases(cases, id);
}
