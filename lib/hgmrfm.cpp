// Construction of the combined latent model.
//
// For predictor node p with noise precision kappa,
//   eta_p = sum_k w_k[p] f_k[f_c[k][p]] + sum_b covariate_b[p] beta_b + noise,
// so the joint precision holds kappa sum_p a_p a_p^T, a_p having +1 at eta_p,
// -w_k[p] at the node of component k that p uses and -covariate_b[p] at
// beta_b. That part is assembled as triplets on per-thread lists, unscaled,
// and tabulated once with the predictor's log precision as its scale. The
// linear combinations, each a node z_j tied to its combination with precision
// q_j, add q_j c c^T for c = e_z - sum_r w_r e_(x_r), tabulated unscaled. The
// graph joins these patterns with the component graphs, and the constraints
// stack the sum-to-zero rows, the components' own rows and the label rows.
//
// The model owns its graph, constraints, index arrays, tabulated parts with
// their graphs and the fixed extension precision; the caller's component,
// cross-term and fixed-effect arrays are kept by reference.
#include <limits.h>
#include <omp.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <vector>

#include "error-handler.h"
#include "graph-edit.h"
#include "hgmrfm.h"
#include "openmp.h"
#include "spmatrix.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A growable list of (i, j, value).
typedef struct {
	std::vector<int> i, j;
	std::vector<double> v;
} triplets_tp;

static void add(triplets_tp *t, int i, int j, double v)
{
	t->i.push_back(i);
	t->j.push_back(j);
	t->v.push_back(v);
}

// For each node s of a component, the predictor nodes p (ascending) with
// f_c[p] == s: p[start[s]] .. p[start[s + 1] - 1].
typedef struct {
	std::vector<int> start;
	std::vector<int> p;
} inverse_tp;

static inverse_tp invert(const int *fc, int n, int size)
{
	inverse_tp inv;
	inv.start.assign((size_t) size + 1, 0);
	for (int p = 0; p < n; p++) {
		if (fc[p] >= 0 && fc[p] < size) {
			inv.start[fc[p] + 1]++;
		}
	}
	for (int s = 0; s < size; s++) {
		inv.start[s + 1] += inv.start[s];
	}
	inv.p.resize((size_t) inv.start[size]);
	std::vector<int> fill(inv.start.begin(), inv.start.end() - 1);
	for (int p = 0; p < n; p++) {
		if (fc[p] >= 0 && fc[p] < size) {
			inv.p[fill[fc[p]]++] = p;
		}
	}
	return inv;
}

// The inputs of the construction that the argument record does not keep.
typedef struct {
	int *eta_sumzero;
	double *log_prec;
	double **log_prec_omp;
	double Aext_precision;
	const char *Aext_fnm;
	int n_ext;
	int **f_c;
	double **f_weight;
	char *f_sumzero;
	Pronvek_constr_tp **f_constr;
	Pronvek_lc_tp **lc;
	double *lc_precision;
} inputs_tp;

// Every non-NULL cross term must be the same function, with the same argument,
// both ways round.
static int check_cross_terms(Pronvek_hgmrfm_arg_tp *arg)
{
	Pronvek_Qfunc_tp ***ff_Qfunc = arg->ff_Qfunc;
	void ***ff_Qfunc_arg = arg->ff_Qfunc_arg;

	if (!ff_Qfunc) {
		return Pronvek_SUCCESS;
	}
	for (int i = 0; i < arg->nf; i++) {
		for (int j = 0; j < arg->nf; j++) {
			if (i == j) {
				continue;
			}
			if (ff_Qfunc[i][j]) {
				Pronvek_ASSERT_RETURN(ff_Qfunc[i][j] == ff_Qfunc[j][i], Pronvek_ERR_PARAM);
			}
			if (ff_Qfunc_arg) {
				Pronvek_ASSERT_RETURN(ff_Qfunc_arg[i][j] == ff_Qfunc_arg[j][i], Pronvek_ERR_PARAM);
			}
		}
	}
	return Pronvek_SUCCESS;
}

// The extension part: the triplet file times its fixed precision (one double
// of the model's, held by the table) on exactly n + n_ext nodes.
static int tabulate_extension(Pronvek_hgmrfm_arg_tp *arg, const inputs_tp *in)
{
	int n = arg->n, n_ext = in->n_ext;
	double *prec = Calloc(1, double);

	*prec = in->Aext_precision;
	int rc = Pronvek_tabulate_Qfunc_from_file(&arg->eta_ext_Qfunc, &arg->eta_ext_graph, in->Aext_fnm, -1, prec, NULL,
						  NULL);
	if (rc != Pronvek_SUCCESS) {
		Free(prec);
		return rc;
	}
	Pronvek_ASSERT_RETURN(arg->eta_ext_graph->n == n + n_ext, Pronvek_ERR_PARAM);
	arg->n_ext = n_ext;
	return Pronvek_SUCCESS;
}

// Start nodes of the blocks; returns the node count N of the layout, or -1
// when it does not fit an int.
static long long layout(Pronvek_hgmrfm_arg_tp *arg)
{
	long long next = (long long) arg->n + arg->n_ext;

	if (arg->nf > 0) {
		arg->idx_map_f = Calloc(arg->nf + 1, int);
		for (int k = 0; k <= arg->nf && next <= INT_MAX; k++) {
			arg->idx_map_f[k] = (int) next;
			next += (k < arg->nf ? arg->f_graph[k]->n : 0);
		}
	}
	if (arg->nbeta > 0 && next + arg->nbeta <= INT_MAX) {
		arg->idx_map_beta = Calloc(arg->nbeta + 1, int);
		for (int b = 0; b <= arg->nbeta; b++) {
			arg->idx_map_beta[b] = (int) next + b;
		}
	}
	next += arg->nbeta;
	if (arg->nlc > 0 && next + arg->nlc <= INT_MAX) {
		arg->idx_map_lc = Calloc(arg->nlc + 1, int);
		for (int j = 0; j <= arg->nlc; j++) {
			arg->idx_map_lc[j] = (int) next + j;
		}
	}
	next += arg->nlc;
	return (next <= INT_MAX ? next : -1);
}

// Component size k.
static inline int fsize(const Pronvek_hgmrfm_arg_tp *arg, int k)
{
	return arg->f_graph[k]->n;
}

// The kappa part on the per-thread lists (list 0 already holds the pattern
// zeros): the five sections of predictor, component and fixed-effect products,
// then the component pairs. Each product position is emitted at most once and
// only when it is not zero.
static void predictor_part(std::vector<triplets_tp> &lists, const Pronvek_hgmrfm_arg_tp *arg, const inputs_tp *in,
			   const std::vector<std::vector<double>> &w, const std::vector<inverse_tp> &inv)
{
	int n = arg->n, n_ext = arg->n_ext, nf = arg->nf, nbeta = arg->nbeta;
	const int *f0 = arg->idx_map_f, *b0 = arg->idx_map_beta;
	double **cov = arg->covariate;

#pragma omp parallel sections
	{
#pragma omp section
		{
			triplets_tp *t = &lists[omp_get_thread_num()];
			for (int p = 0; p < n; p++) {
				add(t, n_ext + p, n_ext + p, 1.0);
			}
		}
#pragma omp section
		{
			triplets_tp *t = &lists[omp_get_thread_num()];
			for (int k = 0; k < nf; k++) {
				for (int s = 0; s < fsize(arg, k); s++) {
					for (int q = inv[k].start[s]; q < inv[k].start[s + 1]; q++) {
						int p = inv[k].p[q];
						if (w[k][p] != 0.0) {
							add(t, n_ext + p, f0[k] + s, -w[k][p]);
						}
					}
				}
			}
		}
#pragma omp section
		{
			triplets_tp *t = &lists[omp_get_thread_num()];
			for (int b = 0; b < nbeta; b++) {
				for (int p = 0; p < n; p++) {
					if (cov[b][p] != 0.0) {
						add(t, n_ext + p, b0[b], -cov[b][p]);
					}
				}
			}
		}
#pragma omp section
		{
			triplets_tp *t = &lists[omp_get_thread_num()];
			for (int k = 0; k < nf; k++) {
				for (int s = 0; s < fsize(arg, k); s++) {
					if (inv[k].start[s] == inv[k].start[s + 1]) {
						continue;
					}
					for (int b = 0; b < nbeta; b++) {
						double v = 0.0;
						for (int q = inv[k].start[s]; q < inv[k].start[s + 1]; q++) {
							int p = inv[k].p[q];
							v += cov[b][p] * w[k][p];
						}
						if (v != 0.0) {
							add(t, f0[k] + s, b0[b], v);
						}
					}
				}
			}
		}
#pragma omp section
		{
			triplets_tp *t = &lists[omp_get_thread_num()];
			for (int a = 0; a < nbeta; a++) {
				for (int b = a; b < nbeta; b++) {
					double v = 0.0;
					for (int p = 0; p < n; p++) {
						v += cov[a][p] * cov[b][p];
					}
					if (v != 0.0) {
						add(t, b0[a], b0[b], v);
					}
				}
			}
		}
	}

	// Component pairs k <= l: sum of w_k[p] w_l[p] over the p that use node s
	// of k and node t of l. Walking the inverse list of s in ascending p and
	// summing per t gives each (s, t) its sum in the order of a scan of the
	// common predictor nodes; only pairs that share a predictor node are met.
	for (int k = 0; k < nf; k++) {
		for (int l = k; l < nf; l++) {
			const int *fcl = in->f_c[l];
			int nl = fsize(arg, l);
#pragma omp parallel
			{
				triplets_tp *t = &lists[omp_get_thread_num()];
				std::vector<double> acc(k == l ? 0 : (size_t) nl, 0.0);
				std::vector<int> touched;
#pragma omp for schedule(static)
				for (int s = 0; s < fsize(arg, k); s++) {
					if (k == l) {
						double v = 0.0;
						for (int q = inv[k].start[s]; q < inv[k].start[s + 1]; q++) {
							int p = inv[k].p[q];
							v += w[k][p] * w[k][p];
						}
						if (v != 0.0) {
							add(t, f0[k] + s, f0[k] + s, v);
						}
						continue;
					}
					touched.clear();
					for (int q = inv[k].start[s]; q < inv[k].start[s + 1]; q++) {
						int p = inv[k].p[q], tt = fcl[p];
						if (tt < 0 || tt >= nl) {
							continue;
						}
						if (std::find(touched.begin(), touched.end(), tt) == touched.end()) {
							touched.push_back(tt);
						}
						acc[tt] += w[k][p] * w[l][p];
					}
					std::sort(touched.begin(), touched.end());
					for (int tt : touched) {
						if (acc[tt] != 0.0) {
							add(t, f0[k] + s, f0[l] + tt, acc[tt]);
						}
						acc[tt] = 0.0;
					}
				}
			}
		}
	}
}

// Tabulates a list with the given log-precision scale into *tab and *graph.
static int tabulate_list(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph, triplets_tp *t, double *log_prec,
			 double **log_prec_omp)
{
	Pronvek_ASSERT_RETURN(t->i.size() <= (size_t) INT_MAX, Pronvek_ERR_PARAM);
	return Pronvek_tabulate_Qfunc_from_list(tab, graph, (int) t->i.size(), t->i.data(), t->j.data(), t->v.data(), -1,
						NULL, log_prec, log_prec_omp);
}

// The kappa part: pattern zeros first, then the products, tabulated with the
// predictor's log precision.
static int tabulate_predictor(Pronvek_hgmrfm_arg_tp *arg, const inputs_tp *in, int N)
{
	int nf = arg->nf;
	int nt = std::max(omp_get_max_threads(), 1);
	std::vector<triplets_tp> lists((size_t) nt);
	std::vector<std::vector<double>> w((size_t) nf);
	std::vector<inverse_tp> inv((size_t) nf);

	for (int k = 0; k < nf; k++) {
		if (in->f_weight && in->f_weight[k]) {
			w[k].assign(in->f_weight[k], in->f_weight[k] + arg->n);
		} else {
			w[k].assign((size_t) arg->n, 1.0);
		}
	}

	// Zeros that put the last node, the extension pattern and the cross-term
	// positions into the pattern; they come first so that values replace them.
	triplets_tp *t0 = &lists[0];
	add(t0, N - 1, N - 1, 0.0);
	if (arg->n_ext > 0) {
		Pronvek_graph_tp *g = arg->eta_ext_graph;
		for (int i = 0; i < g->n; i++) {
			add(t0, i, i, 0.0);
			for (int m = 0; m < g->nnbs[i]; m++) {
				add(t0, i, g->nbs[i][m], 0.0);
			}
		}
	}
	if (arg->ff_Qfunc) {
		for (int k = 0; k < nf; k++) {
			for (int l = k + 1; l < nf; l++) {
				if (arg->ff_Qfunc[k][l]) {
					int m = std::min(fsize(arg, k), fsize(arg, l));
					for (int t = 0; t < m; t++) {
						add(t0, arg->idx_map_f[k] + t, arg->idx_map_f[l] + t, 0.0);
					}
				}
			}
		}
	}

	for (int k = 0; k < nf; k++) {
		inv[k] = invert(in->f_c[k], arg->n, fsize(arg, k));
	}
	predictor_part(lists, arg, in, w, inv);

	triplets_tp all;
	for (const triplets_tp &t : lists) {
		all.i.insert(all.i.end(), t.i.begin(), t.i.end());
		all.j.insert(all.j.end(), t.j.begin(), t.j.end());
		all.v.insert(all.v.end(), t.v.begin(), t.v.end());
	}
	return tabulate_list(&arg->eta_Qfunc, &arg->eta_graph, &all, in->log_prec, in->log_prec_omp);
}

// The linear-combination part, unscaled: q_j c c^T for each combination j, with
// c = e_(z_j) - sum_r w_r e_(x_r). Repeated terms of one combination are summed
// into c first, so a node named twice counts with its total weight.
static int tabulate_lincombs(Pronvek_hgmrfm_arg_tp *arg, const inputs_tp *in, int N)
{
	int nlc = arg->nlc, *idx_map_lc = arg->idx_map_lc;
	int n_short = N - nlc;
	double *lc_precision = in->lc_precision;

	Pronvek_ASSERT_RETURN(n_short == idx_map_lc[0], Pronvek_ERR_INTERNAL);
	Pronvek_ASSERT_RETURN(N == n_short + nlc, Pronvek_ERR_INTERNAL);
	for (int i = 0; i < nlc; i++) {
		Pronvek_ASSERT_RETURN(lc_precision[i] > 0.0, Pronvek_ERR_PARAM);
		Pronvek_ASSERT_RETURN(in->lc[i] && (in->lc[i]->n == 0 || (in->lc[i]->idx && in->lc[i]->weight)), Pronvek_ERR_ARG);
	}

	spmatrix M;
	spmatrix_init(&M);
	for (int j = 0; j < nlc; j++) {
		const Pronvek_lc_tp *lc = in->lc[j];
		double q = lc_precision[j];
		std::map<int, double> c;
		c[idx_map_lc[j]] += 1.0;
		for (int r = 0; r < lc->n; r++) {
			c[lc->idx[r]] -= (double) lc->weight[r];
		}
		for (auto u = c.begin(); u != c.end(); ++u) {
			for (auto v = u; v != c.end(); ++v) {
				double add_uv = q * u->second * v->second;
				spmatrix_set(&M, u->first, v->first, spmatrix_value(&M, u->first, v->first) + add_uv);
			}
		}
	}

	// The zero diagonal of the predictor nodes keeps the list 0-based.
	triplets_tp t;
	for (int i = 0; i < arg->n + arg->n_ext; i++) {
		add(&t, i, i, 0.0);
	}
	spmatrix_record *rec = NULL;
	long nrec = 0;
	spmatrix_getall_sorted1(&M, &rec, &nrec);
	for (long r = 0; r < nrec; r++) {
		add(&t, rec[r].i, rec[r].j, rec[r].value);
	}
	free(rec);
	spmatrix_free(&M);
	return tabulate_list(&arg->lc_Qfunc, &arg->lc_graph, &t, NULL, NULL);
}

// The graph: the kappa pattern, each component graph at its start and the
// combination pattern.
static void build_graph(Pronvek_hgmrfm_tp *h)
{
	Pronvek_hgmrfm_arg_tp *arg = h->Qfunc_arg;
	Pronvek_ged_tp *ged = NULL;

	Pronvek_ged_init(&ged, arg->eta_graph);
	for (int k = 0; k < arg->nf; k++) {
		Pronvek_ged_insert_graph(ged, arg->f_graph[k], arg->idx_map_f[k]);
	}
	if (arg->nlc > 0) {
		Pronvek_ged_insert_graph(ged, arg->lc_graph, 0);
	}
	Pronvek_ged_build(&h->graph, ged);
	Pronvek_ged_free(ged);
}

// The stacked hard constraints: sum-to-zero rows of the flagged components,
// then each component's own rows on its nodes, then one row per distinct
// non-zero label of the extension and predictor nodes (ascending labels).
static int stack_constraints(Pronvek_hgmrfm_tp *h, const inputs_tp *in, int N)
{
	Pronvek_hgmrfm_arg_tp *arg = h->Qfunc_arg;
	int nf = arg->nf, npred = arg->n + arg->n_ext;
	int nlabel = 0, *label = NULL, total = 0;

	for (int k = 0; k < nf; k++) {
		Pronvek_constr_tp *fc = (in->f_constr ? in->f_constr[k] : NULL);
		Pronvek_ASSERT_RETURN(!((fc) && ((fc)->errcov_diagonal || (fc)->errcov_general)), Pronvek_ERR_PARAM);
		total += (in->f_sumzero && in->f_sumzero[k] ? 1 : 0) + (fc ? fc->nc : 0);
	}
	if (in->eta_sumzero) {
		Pronvek_iuniques(&nlabel, &label, in->eta_sumzero, npred);
	}
	total += nlabel;
	if (total == 0) {
		Free(label);
		return Pronvek_SUCCESS;
	}

	Pronvek_constr_tp *constr = NULL;
	Pronvek_make_empty_constr(&constr);
	h->constr = constr;
	int nc = total;
	constr->nc = nc;
	constr->a_matrix = Calloc((size_t) nc * (size_t) N, double);
	constr->e_vector = Calloc(nc, double);

	int constr_no = 0;
	for (int k = 0; k < nf; k++) {
		if (in->f_sumzero && in->f_sumzero[k]) {
			for (int t = 0; t < fsize(arg, k); t++) {
				constr->a_matrix[constr_no + (size_t) (arg->idx_map_f[k] + t) * nc] = 1.0;
			}
			constr_no++;
		}
	}
	for (int k = 0; k < nf; k++) {
		Pronvek_constr_tp *fc = (in->f_constr ? in->f_constr[k] : NULL);
		if (!fc) {
			continue;
		}
		for (int r = 0; r < fc->nc; r++, constr_no++) {
			for (int t = 0; t < fsize(arg, k); t++) {
				constr->a_matrix[constr_no + (size_t) (arg->idx_map_f[k] + t) * nc] =
					fc->a_matrix[r + (size_t) t * fc->nc];
			}
			constr->e_vector[constr_no] = fc->e_vector[r];
		}
	}
	for (int u = 0; u < nlabel; u++, constr_no++) {
		for (int i = 0; i < npred; i++) {
			if (in->eta_sumzero[i] == label[u]) {
				constr->a_matrix[constr_no + (size_t) i * nc] = 1.0;
			}
		}
	}
	Free(label);
	Pronvek_ASSERT_RETURN(constr_no == constr->nc, Pronvek_ERR_INTERNAL);
	return Pronvek_prepare_constr(constr, h->graph, 0);
}

// Steps of the construction on a zero-filled model whose argument record holds
// the sizes and the caller's arrays.
static int build(Pronvek_hgmrfm_tp *h, const inputs_tp *in)
{
	Pronvek_hgmrfm_arg_tp *arg = h->Qfunc_arg;
	int rc;

	Pronvek_ASSERT_RETURN(arg->nf == 0 || (in->f_c && arg->f_graph && arg->f_Qfunc), Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(arg->nbeta == 0 || arg->covariate, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(arg->nlc == 0 || (in->lc && in->lc_precision), Pronvek_ERR_ARG);

	rc = check_cross_terms(arg);
	if (rc == Pronvek_SUCCESS && in->Aext_fnm) {
		rc = tabulate_extension(arg, in);
	}
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}

	long long N_layout = layout(arg);
	Pronvek_ASSERT_RETURN(N_layout > 0, Pronvek_ERR_PARAM);
	int N = (int) N_layout;

	rc = tabulate_predictor(arg, in, N);
	if (rc == Pronvek_SUCCESS && arg->nlc > 0) {
		rc = tabulate_lincombs(arg, in, N);
	}
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	build_graph(h);
	h->Qfunc = Pronvek_hgmrfm_Qfunc;

	rc = stack_constraints(h, in, N);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	arg->N = h->graph->n;
	Pronvek_ASSERT_RETURN(arg->N == N, Pronvek_ERR_INTERNAL);
	return Pronvek_SUCCESS;
}

int Pronvek_init_hgmrfm(Pronvek_hgmrfm_tp **hgmrfm, int n, int n_ext, int *eta_sumzero, double *log_prec,
			double **log_prec_omp, double Aext_precision, const char *Aext_fnm, int nf, int **f_c,
			double **f_weight, Pronvek_graph_tp **f_graph, Pronvek_Qfunc_tp **f_Qfunc, void **f_Qfunc_arg,
			char *f_sumzero, Pronvek_constr_tp **f_constr, Pronvek_Qfunc_tp ***ff_Qfunc, void ***ff_Qfunc_arg,
			int nbeta, double **covariate, double *prior_precision, int nlc, Pronvek_lc_tp **lc,
			double *lc_precision, Pronvek_ai_param_tp *ai_par)
{
	(void) ai_par;
	if (!hgmrfm) {
		return Pronvek_SUCCESS;
	}

	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_BUILD_MODEL, NULL);

	Pronvek_hgmrfm_tp *h = Calloc(1, Pronvek_hgmrfm_tp);
	Pronvek_hgmrfm_arg_tp *arg = Calloc(1, Pronvek_hgmrfm_arg_tp);
	h->Qfunc_arg = arg;
	arg->n = std::max(n, 0);
	arg->nf = std::max(nf, 0);
	arg->f_Qfunc = f_Qfunc;
	arg->f_Qfunc_arg = f_Qfunc_arg;
	arg->f_graph = f_graph;
	arg->ff_Qfunc = ff_Qfunc;
	arg->ff_Qfunc_arg = ff_Qfunc_arg;
	arg->nbeta = std::max(nbeta, 0);
	arg->covariate = covariate;
	arg->prior_precision = prior_precision;
	arg->nlc = std::max(nlc, 0);

	inputs_tp in = { eta_sumzero, log_prec, log_prec_omp, Aext_precision, Aext_fnm, n_ext, f_c,
			 f_weight, f_sumzero, f_constr, lc, lc_precision };
	int rc = build(h, &in);
	if (rc == Pronvek_SUCCESS) {
		*hgmrfm = h;
	} else {
		Pronvek_free_hgmrfm(h);
		*hgmrfm = NULL;
	}

	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, NULL);
	return rc;
}
