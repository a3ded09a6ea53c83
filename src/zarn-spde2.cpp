// The SPDE2 mesh model: its build from mesh-tool matrix files, its precision
// function, the transforms of the third field, and the hook that gives the
// marginals of the BLC linear combinations of the hyperparameters (shared
// with SPDE3). The records are built at parse time and live until the end.
#include <float.h>
#include <limits.h>
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include <gsl/gsl_math.h>

#include "approx-inference.h"
#include "error-handler.h"
#include "ghq.h"
#include "openmp.h"
#include "zarn-maps.h"
#include "zarn-model.h"
#include "zarn-spde2.h"

// Reads and cross-checks the B, M and optional BLC matrices of a mesh model, joins the patterns of
// the M matrices into one graph and evaluates precision elements on it. Hyperparameter values sit
// in per-thread slots theta[k][t][0]; each element evaluation compares them with the values behind
// its cached node fields and recomputes fields only after a change. The terms record keeps
// pointers to the matrices and slots instead of copies, so these must be ready before it is made
// and stay in place afterwards. Separately, the hook turns each BLC row into a density from the
// mode and covariance of the hyperparameters.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The reading and checking helpers report under this name, whichever function calls them.
static const char FN[] = "zarn_spde2_build_model";

void zarn_spde2_check(int cond, const char *secname, const char *text, const char *file)
{
	if (!cond) {
		zarn_error_general_fmt("%s: section[%s]: condition `%s' fails for file [%s]", FN, (secname ? secname : ""),
				       text, (file ? file : "(null)"));
	}
}

// Ends the run on a missing file and on an unreadable one, with different messages, so the result
// is never NULL. The caller owns the matrix.
Pronvek_matrix_tp *zarn_spde2_read(const char *prefix, const char *suffix, const char *secname)
{
	char *file = NULL;
	Pronvek_sprintf(&file, "%s%s", prefix, suffix);
	if (Pronvek_file_exists(file, "rb") != 0) {
		zarn_error_general_fmt("%s: section[%s]: cannot open the matrix file [%s]", FN, (secname ? secname : ""), file);
	}
	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(file, 0, 0);
	if (!M) {
		zarn_error_general_fmt("%s: section[%s]: cannot read the matrix file [%s]", FN, (secname ? secname : ""), file);
	}
	Free(file);
	return M;
}

// The BLC file is optional: NULL means there is none, and zarn_spde2_blc_marginals then leaves its
// tables untouched.
Pronvek_matrix_tp *zarn_spde2_read_blc(const char *prefix, const char *secname)
{
	char *file = NULL;
	Pronvek_sprintf(&file, "%sBLC", prefix);
	Pronvek_matrix_tp *M = NULL;
	if (Pronvek_is_dravlon_file(file, 0, 0) == 0) {
		M = zarn_spde2_read(prefix, "BLC", secname);
	}
	Free(file);
	return M;
}

void zarn_spde2_add_pattern(Pronvek_ged_tp *ged, Pronvek_matrix_tp *M)
{
	Pronvek_graph_tp *g = M->graph;
	for (int i = 0; i < g->n; i++) {
		// The diagonal is added for each node, so that a node without neighbours still enters the
		// graph and the node count can match n.
		Pronvek_ged_add(ged, i, i);
		for (int jj = 0; jj < g->nnbs[i]; jj++) {
			Pronvek_ged_add(ged, i, g->nbs[i][jj]);
		}
	}
}

int zarn_spde_transform_code(const zarn_spde_transform_name_tp *table, int ntable, const char *name, const char *fn,
			     const char *secname)
{
	std::string choices;
	for (int k = 0; k < ntable; k++) {
		// Case is ignored, and a NULL name matches nothing. The list of choices is complete only
		// once the whole table has failed to match, which is the only time it is printed.
		if (name && !strcasecmp(name, table[k].name)) {
			return table[k].code;
		}
		choices += (k ? ", " : "") + std::string(table[k].name);
	}
	zarn_error_general_fmt("%s: section[%s]: unknown transform [%s]; use one of %s", fn, (secname ? secname : ""),
			       (name ? name : "(null)"), choices.c_str());
}

void zarn_spde2_read_files(Pronvek_matrix_tp **B, Pronvek_matrix_tp **M, Pronvek_matrix_tp **BLC, int nm,
			   const char *prefix, const char *secname, int *n, int *ntheta)
{
	for (int i = 0; i < nm; i++) {
		char suffix[16];
		snprintf(suffix, sizeof(suffix), "B%1d", i);
		B[i] = zarn_spde2_read(prefix, suffix, secname);
		snprintf(suffix, sizeof(suffix), "M%1d", i);
		M[i] = zarn_spde2_read(prefix, suffix, secname);
	}

	// Column 0 of B is the constant term and the others belong to one hyperparameter each, so one
	// column is the minimum and means ntheta = 0; four columns mean ntheta = 3.
	zarn_spde2_check(B[0]->ncol >= 1, secname, "model->B[0]->ncol >= 1", B[0]->filename);
	zarn_spde2_check(M[0]->nrow == M[0]->ncol, secname, "model->M[0]->nrow == model->M[0]->ncol", M[0]->filename);
	for (int i = 1; i < nm; i++) {
		if (i < 3) {
			zarn_spde2_check(B[0]->nrow == B[i]->nrow, secname, "model->B[0]->nrow == model->B[i]->nrow",
					 B[i]->filename);
		}
		zarn_spde2_check(B[0]->ncol == B[i]->ncol, secname, "model->B[0]->ncol == model->B[i]->ncol", B[i]->filename);
		if (i < 3) {
			zarn_spde2_check(M[i]->nrow == M[i]->ncol, secname, "model->M[i]->nrow == model->M[i]->ncol",
					 M[i]->filename);
			zarn_spde2_check(M[0]->nrow == M[i]->nrow, secname, "model->M[0]->nrow == model->M[i]->nrow",
					 M[i]->filename);
		} else {
			// M3 may have any number of rows; B3 has as many
			zarn_spde2_check(M[0]->ncol == M[i]->ncol, secname, "model->M[0]->ncol == model->M[i]->ncol",
					 M[i]->filename);
		}
		// The loop starts at 1, yet B0 and M0 are covered too: B0 has as many rows as B1, B1 as
		// many as M1, and M1 as many as M0.
		zarn_spde2_check(B[i]->nrow == M[i]->nrow, secname, "model->B[i]->nrow == model->M[i]->nrow", M[i]->filename);
	}
	// Only a fourth matrix without any elements may lack the triplet form.
	for (int i = 0; i < nm; i++) {
		zarn_spde2_check(M[i]->i != NULL || (i == 3 && M[i]->elems == 0), secname, "a sparse matrix file",
				 M[i]->filename);
	}
	*n = M[0]->nrow;
	*ntheta = B[0]->ncol - 1;

	*BLC = zarn_spde2_read_blc(prefix, secname);
	if (*BLC) {
		// A BLC row is laid out like a row of B: a constant, then one weight per hyperparameter.
		zarn_spde2_check((*BLC)->ncol - 1 == *ntheta, secname, "ncol - 1 == model->ntheta", (*BLC)->filename);
	}
}

// Returns the editor still open, so a caller can add further patterns before
// zarn_spde2_build_graph, which frees it.
Pronvek_ged_tp *zarn_spde2_pattern_editor(Pronvek_matrix_tp **M)
{
	Pronvek_ged_tp *ged = NULL;
	Pronvek_ged_init(&ged, NULL);
	for (int i = 0; i < 3; i++) {
		zarn_spde2_add_pattern(ged, M[i]);
	}
	return ged;
}

Pronvek_graph_tp *zarn_spde2_build_graph(Pronvek_ged_tp *ged, int n, const char *secname, const char *file)
{
	Pronvek_graph_tp *graph = NULL;
	Pronvek_ged_build(&graph, ged);
	Pronvek_ged_free(ged);
	zarn_spde2_check(n == graph->n, secname, "model->n == model->graph->n", file);
	return graph;
}

double ***zarn_spde2_slots(int ntheta)
{
	// The extra entry keeps the allocation non-empty when ntheta is 0; it stays NULL.
	double ***theta = Calloc(ntheta + 1, double **);
	for (int k = 0; k < ntheta; k++) {
		theta[k] = zarn_theta_slots(0.0);
	}
	return theta;
}

int zarn_spde2_build_model(zarn_spde2_tp **model, const char *prefix, const char *transform, const char *secname)
{
	static const zarn_spde_transform_name_tp transforms[] = {
		{"logit", ZARN_SPDE2_TRANSFORM_LOGIT},
		{"log", ZARN_SPDE2_TRANSFORM_LOG},
		{"identity", ZARN_SPDE2_TRANSFORM_IDENTITY},
	};

	// Psi by the SPDE3 code of each transform
	static const int psi_code[] = {0, ZARN_SPDE3_TRANSFORM_OLDLOGIT, ZARN_SPDE3_TRANSFORM_SHIFTEDLOG,
				       ZARN_SPDE3_TRANSFORM_IDENTITY};

	zarn_spde2_tp *m = Calloc(1, zarn_spde2_tp);
	m->transform = zarn_spde_transform_code(transforms, 3, transform, FN, secname);
	// The transform indexes psi_code, whose entry 0 is only a filler. Changing the values of the
	// transform constants means reordering that table.
	Pronvek_ASSUME(m->transform >= 1 && m->transform <= 3);
	zarn_spde2_read_files(m->B, m->M, &m->BLC, 3, prefix, secname, &m->n, &m->ntheta);
	m->graph = zarn_spde2_build_graph(zarn_spde2_pattern_editor(m->M), m->n, secname, m->M[0]->filename);
	m->Qfunc = zarn_spde2_Qfunction;
	m->Qfunc_arg = (void *) m;
	m->theta = zarn_spde2_slots(m->ntheta);
	// Has to come last: it reads the finished graph and matrices, and keeps the addresses of
	// m->theta, m->B and m->M, so the record m must not be moved or copied elsewhere afterwards.
	m->terms = zarn_spde2_terms_init(m->graph, m->ntheta, m->theta, m->B, m->M, psi_code[m->transform]);
	*model = m;
	return 0;
}

double zarn_spde_psi(int code, double phi)
{
	switch (code) {
	case ZARN_SPDE3_TRANSFORM_IDENTITY:
		return phi;
	case ZARN_SPDE3_TRANSFORM_LOG:
		return exp(phi);
	case ZARN_SPDE3_TRANSFORM_SHIFTEDLOG:
		return 2.0 * exp(phi) - 1.0;
	case ZARN_SPDE3_TRANSFORM_LOGIT:
		// Falls from 1 to -1 as phi grows. At phi = log 3 it gives (1 - 3) / (1 + 3) = -0.5, where
		// the old logit gives cos(0.75 pi), about -0.71; both are 0 at phi = 0.
		return (1.0 - exp(phi)) / (1.0 + exp(phi));
	case ZARN_SPDE3_TRANSFORM_OLDLOGIT:
		return cos(3.141592653589793 * map_probability(phi, ZARN_MAP_FORWARD, NULL));
	default:
		Pronvek_ASSUME(0 == 1);
		return NAN;
	}
}

// phi(i) = B[i, 0] + sum_k th[k] B[i, k + 1], the sum in order of k.
double zarn_spde2_field(Pronvek_matrix_tp *B, int i, const double *th, int ntheta)
{
	double phi;
	// Dense values are stored by column, so the row is walked in steps of nrow: with 100 rows, the
	// weight of th[0] for node 5 is A[105]. Both branches add in the same order and so round
	// alike.
	if (B->A) {
		const double *a = B->A + i;
		size_t ld = (size_t) B->nrow;
		phi = a[0];
		for (int k = 0; k < ntheta; k++) {
			phi += th[k] * a[(size_t) (k + 1) * ld];
		}
	} else {
		phi = Pronvek_matrix_get(i, 0, B);
		for (int k = 0; k < ntheta; k++) {
			phi += th[k] * Pronvek_matrix_get(i, k + 1, B);
		}
	}
	return phi;
}

// T_i, K_i and Psi_i into f[0..2] at the values th.
static void node_fields(double *f, int i, const double *th, int ntheta, Pronvek_matrix_tp **B, int psi_code)
{
	// T and K are modelled on the log scale and so cannot be negative; only Psi goes through the
	// chosen transform.
	f[0] = exp(zarn_spde2_field(B[0], i, th, ntheta));
	f[1] = exp(zarn_spde2_field(B[1], i, th, ntheta));
	f[2] = zarn_spde_psi(psi_code, zarn_spde2_field(B[2], i, th, ntheta));
}

// M0(i, j), M1(i, j), M1(j, i), M2(i, j) into c.
static void coefficients(double *c, int i, int j, Pronvek_matrix_tp **M)
{
	c[0] = Pronvek_matrix_get(i, j, M[0]);
	c[1] = Pronvek_matrix_get(i, j, M[1]);
	// M1 need not be symmetric, so its transposed element is fetched separately.
	c[2] = (i == j ? c[1] : Pronvek_matrix_get(j, i, M[1]));
	c[3] = Pronvek_matrix_get(i, j, M[2]);
}

zarn_spde2_terms_tp *zarn_spde2_terms_init(Pronvek_graph_tp *graph, int ntheta, double ***theta, Pronvek_matrix_tp **B,
					   Pronvek_matrix_tp **M, int psi_code)
{
	Pronvek_ASSUME(graph && theta && B && M);
	int n = graph->n;
	zarn_spde2_terms_tp *r = Calloc(1, zarn_spde2_terms_tp);
	r->n = n;
	r->ntheta = ntheta;
	r->psi_code = psi_code;
	r->theta = theta;
	r->B = B;
	r->M = M;

	// the positions (i, j), j >= i: the diagonal first, then the sorted neighbours above it
	r->start = Calloc(n + 1, int);
	long ne = 0;
	for (int i = 0; i < n; i++) {
		ne++;
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			ne += (graph->nbs[i][jj] > i);
		}
		Pronvek_ASSUME(ne < INT_MAX);
		r->start[i + 1] = (int) ne;
	}
	r->col = Calloc(ne + 1, int);
	r->coef = Calloc(4 * (size_t) ne + 1, double);
	for (int i = 0; i < n; i++) {
		int e = r->start[i];
		r->col[e] = i;
		coefficients(r->coef + 4 * (size_t) e, i, i, M);
		for (int jj = 0; jj < graph->nnbs[i]; jj++) {
			int j = graph->nbs[i][jj];
			if (j > i) {
				e++;
				r->col[e] = j;
				coefficients(r->coef + 4 * (size_t) e, i, j, M);
			}
		}
	}

	int T = Pronvek_MAX_THREADS();
	// One slot per pair of OpenMP thread number and thread id, since workers can share their
	// caller's id. A zero generation marks a slot as unused; its node arrays are allocated by
	// refresh when the pair first occurs.
	r->side = T;
	r->slot = Calloc((size_t) T * T, zarn_spde2_fields_tp);
	for (size_t s = 0; s < (size_t) T * T; s++) {
		r->slot[s].theta_last = Calloc(ntheta + 1, double);
	}
	return r;
}

int zarn_spde2_values_changed(double *last, double ***theta, int ntheta, int t, int valid)
{
	// With valid = 0 the values are copied and reported as changed whatever they are. This matters
	// for ntheta = 0, where there is nothing to compare and a first use would otherwise look
	// unchanged.
	int same = valid;
	for (int k = 0; k < ntheta && same; k++) {
		same = (theta[k][t][0] == last[k]);
	}
	if (!same) {
		for (int k = 0; k < ntheta; k++) {
			last[k] = theta[k][t][0];
		}
	}
	return !same;
}

// Starts a new generation of slot s when thread t's values differ from its own.
static void refresh(zarn_spde2_terms_tp *r, zarn_spde2_fields_tp *s, int t)
{
	if (!zarn_spde2_values_changed(s->theta_last, r->theta, r->ntheta, t, s->gen > 0)) {
		return;
	}
	if (!s->stamp) {
		s->stamp = Calloc(r->n, int);
		s->f = Calloc(3 * (size_t) r->n, double);
	}
	// Before the counter would overflow, all stamps are cleared, so that no old stamp can equal a
	// generation number that is used again.
	if (s->gen == INT_MAX) {
		memset(s->stamp, 0, r->n * sizeof(int));
		s->gen = 0;
	}
	// Raising the number outdates all n nodes at once without touching them.
	s->gen++;
}

// The fields of node i in slot s, computed on first use in its generation.
static inline const double *node(zarn_spde2_terms_tp *r, zarn_spde2_fields_tp *s, int i)
{
	double *f = s->f + 3 * (size_t) i;
	// Relies on refresh having run first for this slot: it allocates the arrays and brings
	// theta_last up to date.
	if (s->stamp[i] != s->gen) {
		node_fields(f, i, s->theta_last, r->ntheta, r->B, r->psi_code);
		s->stamp[i] = s->gen;
	}
	return f;
}

double zarn_spde2_terms(int i, int j, zarn_spde2_terms_tp *r, double *tt, int *entry)
{
	if (i > j) {
		// the same rounding for (i, j) and (j, i)
		int tmp = i;
		i = j;
		j = tmp;
	}

	// the stored entries at (i, j); off the graph, from the matrices
	double cbuf[4];
	const double *c = NULL;
	int e = r->start[i];
	if (i != j) {
		// The diagonal at e is skipped and the rest of the row searched by bisection, which needs
		// the neighbours in ascending order. In the chain 0-1-2, (1, 2) is found at position 3,
		// while (0, 2) finds nothing and gives -1.
		const int *first = r->col + e + 1, *last = r->col + r->start[i + 1];
		const int *p = std::lower_bound(first, last, j);
		e = (p != last && *p == j ? (int) (p - r->col) : -1);
	}
	if (e >= 0) {
		c = r->coef + 4 * (size_t) e;
	} else {
		coefficients(cbuf, i, j, r->M);
		c = cbuf;
	}
	if (entry) {
		*entry = e;
	}

	int t = Pronvek_thread_id, w = omp_get_thread_num();
	double fbuf[6];
	const double *fi, *fj;
	if (t >= 0 && t < r->side && w < r->side) {
		zarn_spde2_fields_tp *s = &r->slot[(size_t) w * r->side + t];
		refresh(r, s, t);
		fi = node(r, s, i);
		fj = node(r, s, j);
	} else {
		// a team larger than the cache: the fields of this call only
		double buf[32], *th = (r->ntheta <= 32 ? buf : Calloc(r->ntheta, double));
		for (int k = 0; k < r->ntheta; k++) {
			th[k] = r->theta[k][t][0];
		}
		node_fields(fbuf, i, th, r->ntheta, r->B, r->psi_code);
		node_fields(fbuf + 3, j, th, r->ntheta, r->B, r->psi_code);
		if (th != buf) {
			Free(th);
		}
		fi = fbuf;
		fj = fbuf + 3;
	}

	double Ti = fi[0], Tj = fj[0], Ki = fi[1], Kj = fj[1], Pi = fi[2], Pj = fj[2];
	*tt = Ti * Tj;
	// Element (i, j) of T (K M0 K + Psi K M1 + M1' K Psi + M2) T. With T = 1, K = 2, Psi = 0.5 and
	// coefficients 1, 3, 3, 4 on the diagonal, it is 4 + 3 + 3 + 4 = 14.
	return Ti * Tj * (c[0] * Ki * Kj + c[1] * Ki * Pi + c[2] * Kj * Pj + c[3]);
}

double zarn_spde2_Qfunction(int i, int j, void *arg)
{
	zarn_spde2_tp *m = (zarn_spde2_tp *) arg;
	double tt;
	return zarn_spde2_terms(i, j, m->terms, &tt, NULL);
}

// ---------------------------------------------------------------------------
// The BLC hook

int zarn_spde2_blc_row(double *mean, double *sd, double *x, double *L, Pronvek_matrix_tp *BLC, int r, int ntheta,
		       int theta_first, double *theta_mode, int nhyper, double *covmat, void *arg)
{
	// Returns 1 with x and L filled, or 0 with both untouched when the combination has no
	// variance; mean and sd are set either way.
	Pronvek_ASSUME(BLC->ncol - 1 == ntheta);
	Pronvek_ASSUME(theta_first >= 0 && theta_first + ntheta <= nhyper);
	Pronvek_userfunc2_arg_tp *a = (Pronvek_userfunc2_arg_tp *) arg;
	Pronvek_ASSUME(a);

	// the combination over the whole hyperparameter vector
	double *row = Calloc(ntheta + 1, double), *w = Calloc(nhyper, double), *s = Calloc(nhyper, double);
	Pronvek_matrix_get_row(row, r, BLC);
	for (int k = 0; k < ntheta; k++) {
		// Weights outside the model's own block stay 0. With theta_first = 2, nhyper = 5 and the
		// row 0.5, 1, -1, w is 0, 0, 1, -1, 0 and the mean is 0.5 + theta_2 - theta_3.
		w[theta_first + k] = row[k + 1];
	}
	double var = 0.0;
	*mean = row[0];
	for (int p = 0; p < nhyper; p++) {
		for (int q = 0; q < nhyper; q++) {
			// s becomes covmat times w; it gives the variance w's and later the direction of the
			// line.
			s[p] += covmat[p + (size_t) q * nhyper] * w[q];
		}
	}
	for (int p = 0; p < nhyper; p++) {
		var += w[p] * s[p];
		*mean += w[p] * theta_mode[p];
	}
	// A row with only a constant has zero variance. The small sd keeps its density proper, and
	// skipping the block avoids a division by a vanishing spread.
	int spread = (var > 0.0);
	*sd = (spread ? sqrt(var) : DBL_EPSILON);

	if (spread) {
		const int np = ZARN_SPDE2_BLC_NPOINTS;
		double *nodes = NULL;
		Pronvek_ASSUME(Pronvek_ghq_abscissas(&nodes, np) == 0);
		memcpy(x, nodes, np * sizeof(double));
		// Works on the copy in x: the outer nodes are moved out to 8 standard deviations unless
		// they already lie further away.
		x[0] = GSL_MIN_DBL(x[0], -8.0);
		x[np - 1] = GSL_MAX_DBL(x[np - 1], 8.0);

		Pronvek_ai_integrator_arg_tp rec;
		memset(&rec, 0, sizeof(rec));
		rec.nhyper = nhyper;
		rec.fixed_idx = -1;
		rec.n_points = -1;
		rec.log_result = 1;
		rec.theta_mode = theta_mode;
		rec.sqrt_eigen_values = a->sqrt_eigen_values;
		rec.eigenvectors = a->eigenvectors;
		rec.stdev_corr_pos = a->stdev_corr_pos;
		rec.stdev_corr_neg = a->stdev_corr_neg;
		rec.scale = -1.0;
		rec.work_z = Calloc(nhyper, double);
		rec.work_theta = Calloc(nhyper, double);
		rec.interpolator = Pronvek_AI_INTERPOLATOR_CCD;
		double *th = Calloc(nhyper, double);
		for (int q = 0; q < np; q++) {
			// the line along which the combination moves by x_q standard deviations
			for (int p = 0; p < nhyper; p++) {
				// Moving along s / sd changes the combination by w's / sd = sd per unit of x. With
				// an identity covariance and w = (3, 4), sd is 5; x = 1 shifts theta by (0.6, 0.8)
				// and the combination by 1.8 + 3.2 = 5.
				th[p] = theta_mode[p] + s[p] * x[q] / *sd;
			}
			L[q] = Pronvek_ai_integrator_func((unsigned) nhyper, th, (void *) &rec);
		}
		Free(th);
		Free(rec.work_z);
		Free(rec.work_theta);
	}
	Free(row);
	Free(w);
	Free(s);
	return spread;
}

void zarn_spde2_blc_marginals(int **table_len, Pronvek_density_tp ****table_density, int ntable, int number,
			      Pronvek_matrix_tp *BLC, int ntheta, int theta_first, double *theta_mode, int nhyper,
			      double *covmat, void *arg)
{
	Pronvek_ASSUME(number >= 0 && number < ntable);
	if (!covmat || nhyper == 0 || !BLC) {
		return;
	}
	// The first model to get here allocates the tables for all ntable models; later calls fill
	// only their own entry, and models without BLC keep length 0 and NULL.
	if (!*table_len) {
		*table_len = Calloc(ntable, int);
		*table_density = Calloc(ntable, Pronvek_density_tp **);
	}
	int nb = BLC->nrow;
	Pronvek_density_tp ***density = &(*table_density)[number];
	(*table_len)[number] = nb;
	*density = Calloc(nb, Pronvek_density_tp *);
	double x[ZARN_SPDE2_BLC_NPOINTS], L[ZARN_SPDE2_BLC_NPOINTS], mean, sd;
	for (int r = 0; r < nb; r++) {
		if (zarn_spde2_blc_row(&mean, &sd, x, L, BLC, r, ntheta, theta_first, theta_mode, nhyper, covmat, arg)) {
			// x is in standard deviations and L holds log values; mean and sd carry them to the
			// scale of the combination.
			Pronvek_density_create(&(*density)[r], Pronvek_DENSITY_TYPE_SCGAUSSIAN, ZARN_SPDE2_BLC_NPOINTS, x, L, 1,
					       mean, sd);
		} else {
			// no spread: a Gaussian of machine-epsilon width
			Pronvek_density_create_normal(&(*density)[r], 0.0, 1.0, mean, sd);
		}
	}
}

void zarn_spde2_userfunc2(int number, double *theta_mode, int nhyper, double *covmat, void *arg)
{
	Pronvek_ASSUME(number >= 0 && number < Pronvek_ai_ZARN_userfunc2_n);
	// The model comes from the argument table at number, while arg is passed on as the engine's
	// integration data. The build leaves theta_first at 0, so a model whose hyperparameters start
	// later needs it set before this runs.
	zarn_spde2_tp *m = (zarn_spde2_tp *) Pronvek_ai_ZARN_userfunc2_args[number];
	zarn_spde2_blc_marginals(&Pronvek_ai_ZARN_userfunc2_len, &Pronvek_ai_ZARN_userfunc2_density, Pronvek_ai_ZARN_userfunc2_n,
				 number, m->BLC, m->ntheta, m->theta_first, theta_mode, nhyper, covmat, arg);
}
