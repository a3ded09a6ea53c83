// The SPDE model: its record built from the mesh tool's files, the basis
// models of T and K, the precision function with its per-thread cache of the
// oscillation coefficient, the mesh points, and the two engine hooks, which
// report on the model built last. Also the mesh helpers: reading a prefixed
// matrix file with its size checks, tabulating it, and the linear finite
// elements of a regular triangulation written as mesh-tool files.
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <vector>

#include "density.h"
#include "error-handler.h"
#include "openmp.h"
#include "zarn-maps.h"
#include "zarn-spde.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char FN[] = "zarn_spde_build_model";

// The model that the hooks report on: the one built last.
static zarn_spde_tp *func_smodel = NULL;

// Per slot: the last theta_oc seen and its coefficient osc. The library's
// builds call the precision function from workers that carry their caller's
// thread id, so a slot belongs to the pair (OpenMP thread number, thread id):
// M x M slots, M = Pronvek_MAX_THREADS().
typedef struct {
	double theta;
	double osc;
} oc_cache_tp;
static oc_cache_tp *OC = NULL;
static int OC_M = 0;

// ---------------------------------------------------------------------------
// Mesh helpers

void zarn_spde_condition_error(const char *fn, const char *file, const char *cond)
{
	char *msg = NULL;
	Pronvek_sprintf(&msg, "%s: file [%s]: Condition `%s' is not TRUE", fn, file, cond);
	zarn_error_general(msg);
}

Pronvek_matrix_tp *zarn_spde_read_matrix(const char *prefix, const char *suffix, int nrow, const char *cond,
					 int nonempty)
{
	char *file = NULL;
	Pronvek_sprintf(&file, "%s%s", prefix, suffix);

	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(file, 0, 0);
	if (!M) {
		char *msg = NULL;
		Pronvek_sprintf(&msg, "%s: cannot read the matrix file [%s]", FN, file);
		zarn_error_general(msg);
	}
	if (nonempty && M->nrow <= 0) {
		zarn_spde_condition_error(FN, file, "M->nrow > 0");
	}
	if (nonempty && M->ncol <= 0) {
		zarn_spde_condition_error(FN, file, "M->ncol > 0");
	}
	if (nrow >= 0 && M->nrow != nrow) {
		zarn_spde_condition_error(FN, file, cond);
	}
	Free(file);
	return M;
}

void zarn_spde_tabulate(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph, Pronvek_matrix_tp *M, int n)
{
	int *ii = M->i, *jj = M->j, m = M->elems;
	double *v = M->values;
	std::vector<int> di, dj;
	std::vector<double> dv;

	if (!M->i) {
		// A dense file has no triplets: its non-zero entries stand for them.
		for (int c = 0; c < M->ncol; c++) {
			for (int r = 0; r < M->nrow; r++) {
				double a = Pronvek_matrix_get(r, c, M);
				if (a != 0.0) {
					di.push_back(r);
					dj.push_back(c);
					dv.push_back(a);
				}
			}
		}
		ii = di.data();
		jj = dj.data();
		v = dv.data();
		m = (int) dv.size();
	}

	Pronvek_error_handler_tp old = Pronvek_set_error_handler_off();
	int rc = Pronvek_tabulate_Qfunc_from_list(tab, graph, m, ii, jj, v, n, NULL, NULL, NULL);
	Pronvek_set_error_handler(old);
	if (rc || !*tab || !*graph || (*graph)->n != n) {
		char *msg = NULL;
		Pronvek_sprintf(&msg, "%s: cannot tabulate the matrix of file [%s] on %1d nodes (error %1d)", FN,
				(M->filename ? M->filename : "(none)"), n, rc);
		zarn_error_general(msg);
	}
}

int zarn_spde_regular_mesh(int nx, int ny, double **xy, int *ntri, int **tri)
{
	int n = nx * ny;
	*xy = Calloc(2 * (size_t) n, double);
	*tri = Calloc(6 * (size_t) (nx - 1) * (ny - 1), int);
	*ntri = 0;

	const double h = sqrt(3.0) / 2.0;
	for (int y = 0; y < ny; y++) {
		for (int x = 0; x < nx; x++) {
			int p = x + nx * y;
			(*xy)[2 * p] = x + 0.5 * (y % 2);
			(*xy)[2 * p + 1] = h * y;
		}
	}
	auto add = [&](int a, int b, int c) {
		int *t = *tri + 3 * (size_t) (*ntri);
		t[0] = a;
		t[1] = b;
		t[2] = c;
		(*ntri)++;
	};
	for (int y = 0; y + 1 < ny; y++) {
		for (int x = 0; x + 1 < nx; x++) {
			int a = x + nx * y, b = a + 1, c = a + nx, d = c + 1;
			if (y % 2 == 0) {
				// the upper row lies half a step to the right
				add(a, b, c);
				add(b, d, c);
			} else {
				add(a, d, c);
				add(a, b, d);
			}
		}
	}
	return 0;
}

// Writes the sparse n x n matrix of rows (full, both triangles) to file.
static int write_rows(const std::vector<std::map<int, double>> &rows, int n, const char *file)
{
	std::vector<int> ii, jj;
	std::vector<double> vv;
	for (int r = 0; r < n; r++) {
		for (const auto &e : rows[r]) {
			ii.push_back(r);
			jj.push_back(e.first);
			vv.push_back(e.second);
		}
	}
	Pronvek_matrix_tp M;
	memset(&M, 0, sizeof(M));
	M.nrow = M.ncol = n;
	M.elems = (int) vv.size();
	M.i = ii.data();
	M.j = jj.data();
	M.values = vv.data();
	return Pronvek_write_dravlon_file(&M, file, 0, -1);
}

int zarn_spde_write_mesh(const char *prefix, int n, const double *xy, int ntri, const int *tri)
{
	std::vector<std::map<int, double>> C(n), G1(n), G2(n);

	// Linear elements: on a triangle of area A with edge vector e_s opposite
	// vertex s, the stiffness is e_s . e_t / (4 A) and the lumped mass A / 3.
	for (int t = 0; t < ntri; t++) {
		const int *v = tri + 3 * (size_t) t;
		double ex[3], ey[3];
		for (int s = 0; s < 3; s++) {
			int p = v[(s + 1) % 3], q = v[(s + 2) % 3];
			ex[s] = xy[2 * q] - xy[2 * p];
			ey[s] = xy[2 * q + 1] - xy[2 * p + 1];
		}
		double area = 0.5 * fabs(ex[1] * ey[2] - ey[1] * ex[2]);
		for (int s = 0; s < 3; s++) {
			C[v[s]][v[s]] += area / 3.0;
			for (int r = 0; r < 3; r++) {
				G1[v[s]][v[r]] += (ex[s] * ex[r] + ey[s] * ey[r]) / (4.0 * area);
			}
		}
	}
	for (int k = 0; k < n; k++) {
		double c = C[k][k];
		for (const auto &a : G1[k]) {
			for (const auto &b : G1[k]) {
				G2[a.first][b.first] += a.second * b.second / c;
			}
		}
	}

	std::vector<double> pts(2 * (size_t) n);
	for (int p = 0; p < n; p++) {
		pts[p] = xy[2 * p];
		pts[n + p] = xy[2 * p + 1];
	}
	Pronvek_matrix_tp S;
	memset(&S, 0, sizeof(S));
	S.nrow = n;
	S.ncol = 2;
	S.elems = 2 * n;
	S.A = pts.data();

	int rc = 0;
	const char *suffix[4] = {"c0", "s", "g1", "g2"};
	for (int f = 0; f < 4 && rc == 0; f++) {
		char *file = NULL;
		Pronvek_sprintf(&file, "%s%s", prefix, suffix[f]);
		if (f == 1) {
			rc = Pronvek_write_dravlon_file(&S, file, 0, -1);
		} else {
			rc = write_rows(f == 0 ? C : (f == 2 ? G1 : G2), n, file);
		}
		Free(file);
	}
	return rc;
}

// ---------------------------------------------------------------------------
// Points and basis models

zarn_spde_points_tp *zarn_spde_set_points(Pronvek_matrix_tp *M)
{
	if (M->nrow <= 0) {
		zarn_spde_condition_error(FN, (M->filename ? M->filename : "(none)"), "M->nrow > 0");
	}
	if (M->ncol <= 0) {
		zarn_spde_condition_error(FN, (M->filename ? M->filename : "(none)"), "M->ncol > 0");
	}

	zarn_spde_points_tp *p = Calloc(1, zarn_spde_points_tp);
	p->n = M->nrow;
	p->dim = M->ncol;
	p->x = Calloc(p->n, double *);
	p->x[0] = Calloc((size_t) p->n * p->dim, double);
	for (int i = 0; i < p->n; i++) {
		p->x[i] = p->x[0] + (size_t) i * p->dim;
		for (int k = 0; k < p->dim; k++) {
			p->x[i][k] = Pronvek_matrix_get(i, k, M);
		}
	}
	return p;
}

int zarn_spde_free_points(zarn_spde_points_tp *p)
{
	if (p) {
		if (p->x) {
			Free(p->x[0]);
		}
		Free(p->x);
		Free(p);
	}
	return 0;
}

int zarn_spde_KT_model_init(zarn_spde_theta_model_tp *model, Pronvek_matrix_tp *basis)
{
	int T = Pronvek_MAX_THREADS();

	model->ntheta = basis->ncol;
	if (!(model->ntheta > 0)) {
		zarn_spde_condition_error(FN, (basis->filename ? basis->filename : "(none)"), "theta_model->ntheta > 0");
	}
	model->theta = Calloc(model->ntheta, double **);
	for (int k = 0; k < model->ntheta; k++) {
		model->theta[k] = Calloc(T, double *);
		for (int t = 0; t < T; t++) {
			model->theta[k][t] = Calloc(1, double);
		}
	}
	model->theta_extra = Calloc(T, double *);
	model->fixed = Calloc(model->ntheta, int);
	model->n = basis->nrow;
	model->basis = Calloc(model->n, double *);
	double *block = Calloc((size_t) model->n * model->ntheta, double);
	for (int i = 0; i < model->n; i++) {
		model->basis[i] = block + (size_t) i * model->ntheta;
		for (int k = 0; k < model->ntheta; k++) {
			model->basis[i][k] = Pronvek_matrix_get(i, k, basis);
		}
	}
	return 0;
}

// theta_k of the calling thread: theta_extra when set, else the slot.
static inline double theta_of(const zarn_spde_theta_model_tp *model, int t, int k)
{
	const double *extra = model->theta_extra[t];
	return (extra ? extra[k] : model->theta[k][t][0]);
}

// sum_k basis[i][k] theta_k at thread t, in the order of k.
static double linear_predictor(const zarn_spde_theta_model_tp *model, int t, int i)
{
	const double *b = model->basis[i];
	double s = 0.0;
	for (int k = 0; k < model->ntheta; k++) {
		s += b[k] * theta_of(model, t, k);
	}
	return s;
}

double zarn_spde_KT_model_eval(zarn_spde_theta_model_tp *model, int i)
{
	return exp(linear_predictor(model, Pronvek_thread_id, i));
}

int zarn_spde_KT_model_eval2(double *vi, double *vj, zarn_spde_theta_model_tp *model, int i, int j)
{
	int t = Pronvek_thread_id;
	const double *bi = model->basis[i], *bj = model->basis[j];
	double si = 0.0, sj = 0.0;
	for (int k = 0; k < model->ntheta; k++) {
		double th = theta_of(model, t, k);
		si += bi[k] * th;
		sj += bj[k] * th;
	}
	*vi = exp(si);
	*vj = exp(sj);
	return 0;
}

// ---------------------------------------------------------------------------
// The model

// The basis of prefix suffix when the file exists, else n x 1 ones.
static zarn_spde_theta_model_tp *basis_model(const char *prefix, const char *suffix, int n)
{
	char *file = NULL;
	Pronvek_sprintf(&file, "%s%s", prefix, suffix);
	Pronvek_matrix_tp *M = NULL;
	if (Pronvek_file_exists(file, "rb") == 0) {
		M = zarn_spde_read_matrix(prefix, suffix, n, "theta_model->n == n", 0);
	} else {
		M = Pronvek_matrix_1(n);
	}
	Free(file);

	zarn_spde_theta_model_tp *model = Calloc(1, zarn_spde_theta_model_tp);
	zarn_spde_KT_model_init(model, M);
	Pronvek_matrix_free(M);
	return model;
}

int zarn_spde_build_model(zarn_spde_tp **smodel, const char *prefix)
{
	int T = Pronvek_MAX_THREADS();
	zarn_spde_tp *model = Calloc(1, zarn_spde_tp);
	model->oc = Calloc(T, double *);
	for (int t = 0; t < T; t++) {
		model->oc[t] = Calloc(1, double);
	}

	Pronvek_matrix_tp *M = zarn_spde_read_matrix(prefix, "c0", -1, NULL, 0);
	int n = M->nrow;
	model->c0 = Pronvek_matrix_get_diagonal(M);
	Pronvek_matrix_free(M);

	M = zarn_spde_read_matrix(prefix, "s", n, "model->s->n == n", 1);
	model->s = zarn_spde_set_points(M);
	Pronvek_matrix_free(M);

	M = zarn_spde_read_matrix(prefix, "g1", n, "M->nrow == n", 0);
	zarn_spde_tabulate(&model->G1, &model->G1_graph, M, n);
	Pronvek_matrix_free(M);

	M = zarn_spde_read_matrix(prefix, "g2", n, "M->nrow == n", 0);
	zarn_spde_tabulate(&model->G2, &model->G2_graph, M, n);
	Pronvek_matrix_free(M);

	model->Tmodel = basis_model(prefix, "basisT", n);
	model->Kmodel = basis_model(prefix, "basisK", n);

	model->Qfunc = zarn_spde_Qfunction;
	model->Qfunc_arg = (void *) model;
	model->graph = model->G2_graph;
	model->n = model->graph->n;
	*smodel = model;
	func_smodel = model;
	return 0;
}

double zarn_spde_Qfunction(int i, int j, void *arg)
{
	zarn_spde_tp *model = (zarn_spde_tp *) arg;

	if (!OC) {
#pragma omp critical
		{
			if (!OC) {
				int M = Pronvek_MAX_THREADS();
				oc_cache_tp *c = Calloc((size_t) M * M, oc_cache_tp);
				OC_M = M;
#pragma omp flush
				OC = c;
			}
		}
	}

	int t = Pronvek_thread_id, w = omp_get_thread_num();
	double v = model->oc[t][0], osc;
	if (t < OC_M && w < OC_M) {
		oc_cache_tp *c = &OC[(size_t) w * OC_M + t];
		if (!(v == c->theta)) {
			c->theta = v;
			c->osc = cos(3.141592653589793 * map_probability(v, ZARN_MAP_FORWARD, NULL));
		}
		osc = c->osc;
	} else {
		osc = cos(3.141592653589793 * map_probability(v, ZARN_MAP_FORWARD, NULL));
	}

	if (i == j) {
		double g1 = model->G1->Qfunc(i, i, model->G1->Qfunc_arg);
		double g2 = model->G2->Qfunc(i, i, model->G2->Qfunc_arg);
		double K = zarn_spde_KT_model_eval(model->Kmodel, i);
		double Tv = zarn_spde_KT_model_eval(model->Tmodel, i);
		return Tv * Tv * (K * K * model->c0[i] + 2.0 * osc * K * g1 + g2);
	}

	double g1 = (Pronvek_is_neighb(i, j, model->G1_graph) ? model->G1->Qfunc(i, j, model->G1->Qfunc_arg) : 0.0);
	double g2 = model->G2->Qfunc(i, j, model->G2->Qfunc_arg);
	double Ki, Kj, Ti, Tj;
	zarn_spde_KT_model_eval2(&Ki, &Kj, model->Kmodel, i, j);
	zarn_spde_KT_model_eval2(&Ti, &Tj, model->Tmodel, i, j);
	return Ti * Tj * (osc * (g1 * Kj + g1 * Ki) + g2);
}

// ---------------------------------------------------------------------------
// Hooks

// Stops unless a model exists and the calling thread is outside a joint-prior
// evaluation of it.
static void check_hook_model(void)
{
	if (!func_smodel) {
		fprintf(stderr, "%s:%d: Assertion `func_smodel' failed.\n", __FILE__, __LINE__);
		abort();
	}
	if (func_smodel->Tmodel->theta_extra[Pronvek_thread_id] != NULL) {
		fprintf(stderr, "%s:%d: Assertion `func_smodel->Tmodel->theta_extra[Pronvek_thread_id] == NULL' failed.\n",
			__FILE__, __LINE__);
		abort();
	}
	if (func_smodel->Kmodel->theta_extra[Pronvek_thread_id] != NULL) {
		fprintf(stderr, "%s:%d: Assertion `func_smodel->Kmodel->theta_extra[Pronvek_thread_id] == NULL' failed.\n",
			__FILE__, __LINE__);
		abort();
	}
}

double *zarn_spde_userfunc0(Pronvek_problem_tp *problem, double *theta, int nhyper)
{
	(void) problem;
	(void) theta;
	(void) nhyper;
	check_hook_model();

	int n = func_smodel->n;
	Pronvek_ai_ZARN_userfunc0_dim = 2 * n;
	double *value = Calloc(2 * (size_t) n, double);
	// the linear predictors themselves: log of the field without a round trip
	int t = Pronvek_thread_id;
	for (int i = 0; i < n; i++) {
		value[i] = linear_predictor(func_smodel->Tmodel, t, i);
		value[n + i] = linear_predictor(func_smodel->Kmodel, t, i);
	}
	return value;
}

// The marginal N(b' theta, b' Sigma b) of one node of a field whose registered
// hyperparameters sit at pos[k] (-1 for a fixed one).
static Pronvek_density_tp *field_density(zarn_spde_theta_model_tp *model, int i, const int *pos, int nhyper,
					 const double *covmat)
{
	int t = Pronvek_thread_id;
	const double *b = model->basis[i];
	double mean = 0.0, var = 0.0;
	for (int k = 0; k < model->ntheta; k++) {
		mean += b[k] * model->theta[k][t][0];
		if (pos[k] < 0) {
			continue;
		}
		for (int l = 0; l < model->ntheta; l++) {
			if (pos[l] >= 0) {
				var += b[k] * b[l] * covmat[pos[k] + (size_t) pos[l] * nhyper];
			}
		}
	}
	double sd = (var > 0.0 ? sqrt(var) : 2.220446049250313e-16);
	Pronvek_density_tp *d = NULL;
	Pronvek_density_create_normal(&d, 0.0, 1.0, mean, sd);
	return d;
}

// The registry positions of the model's hyperparameters, starting at *next,
// which advances past the registered ones; -1 for a fixed one, and for one
// beyond the nhyper positions of covmat.
static std::vector<int> positions(zarn_spde_theta_model_tp *model, int *next, int nhyper)
{
	std::vector<int> pos(model->ntheta, -1);
	for (int k = 0; k < model->ntheta; k++) {
		if (!model->fixed[k]) {
			int p = (*next)++;
			pos[k] = (p >= 0 && p < nhyper ? p : -1);
		}
	}
	return pos;
}

int zarn_spde_userfunc1(double *theta_mode, int nhyper, double *covmat)
{
	(void) theta_mode;
	if (!covmat) {
		return 1;
	}
	check_hook_model();

	int n = func_smodel->n;
	int next = Pronvek_ai_ZARN_userfunc1_dim;
	std::vector<int> posT = positions(func_smodel->Tmodel, &next, nhyper);
	std::vector<int> posK = positions(func_smodel->Kmodel, &next, nhyper);
	Pronvek_ai_ZARN_userfunc1_dim = 2 * n;
	Pronvek_ai_ZARN_userfunc1_density = Calloc(2 * (size_t) n, Pronvek_density_tp *);
	for (int i = 0; i < n; i++) {
		Pronvek_ai_ZARN_userfunc1_density[i] = field_density(func_smodel->Tmodel, i, posT.data(), nhyper, covmat);
		Pronvek_ai_ZARN_userfunc1_density[n + i] =
		    field_density(func_smodel->Kmodel, i, posK.data(), nhyper, covmat);
	}
	return 0;
}

void zarn_spde_userfunc1_hook(double *theta_mode, int nhyper, double *covmat)
{
	zarn_spde_userfunc1(theta_mode, nhyper, covmat);
}
