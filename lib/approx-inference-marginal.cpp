// The posterior marginal of one latent node at one hyperparameter vector, and
// the node's leave-one-out density.
//
// Four strategies of rising cost: the Gaussian marginal of the approximation;
// a Gaussian with its mean corrected by the derivative of the log-determinant
// of the conditional precision; a skew-normal matching that mean, unit
// variance and the skewness from the third derivatives of the terms; and the
// Laplace approximation
//     log p(x_i | y) ~ log p(x, y) - log p_G(x_-i | x_i, y)
// evaluated along the line of conditional means through the mode at
// Gauss-Hermite abscissas and turned into a spline-corrected Gaussian.
// Per-theta work shared by all nodes (the list of data nodes, the partial
// inverse, the mean-correction terms) is cached in the approximation store;
// the local neighbourhood of each node in the per-run cache.
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <gsl/gsl_math.h>

#include "approx-inference.h"
#include "units-solve.h"
#include "error-handler.h"
#include "ghq.h"
#include "openmp.h"
#include "timer.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_free_marginal_hidden_store(Pronvek_marginal_hidden_store_tp *mh_store)
{
	if (!mh_store) {
		return Pronvek_SUCCESS;
	}
	for (int i = 0; mh_store->subgraphs && i < mh_store->n; i++) {
		Pronvek_free_graph(mh_store->subgraphs[i]);
	}
	Free(mh_store->subgraphs);
	Free(mh_store);
	return Pronvek_SUCCESS;
}

int Pronvek_ai_add_Qinv_to_ai_store(Pronvek_ai_store_tp *ai_store)
{
	if (!ai_store || !ai_store->problem || ai_store->problem->sub_inverse) {
		return Pronvek_SUCCESS;
	}
	Pronvek_problem_tp *problem = ai_store->problem;
	int rc = Pronvek_Qinv(problem, 1);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		return rc;
	}
	int n = problem->n;
	Free(ai_store->stdev);
	ai_store->stdev = Calloc(n, double);
	for (int j = 0; j < n; j++) {
		double *v = Pronvek_Qinv_get(problem, j, j);
		ai_store->stdev[j] = (v ? sqrt(*v) : 0.0);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_transform_density(Pronvek_density_tp **density_out, Pronvek_density_tp *density)
{
	(void) density_out;
	(void) density;
	Pronvek_notice(stderr, "\n\n\nDISABLE THIS FEATURE FOR NOW, DO NOT KNOW HOW TO DO THIS WELL AT THE MOMENT. "
			       "SINCE THE SCALE OF THE Xs CAN BE SO DIFFERENT, WE WILL NEED A NEW APPROACH OF HOW TO "
			       "REPRESENT AND COMPUTE MIXTURES OF THESE DENSITIES.  SEE INFO ABOUT THIS AT: ISSUES\n\n.");
	Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `0 == 1' is not TRUE");
	return Pronvek_ERR_INTERNAL;
}

// Builds *slot once per store: build() runs inside the program's critical
// section only while the slot is still empty, and its complete result is
// published with one atomic write, so readers never see a partial array.
template <typename F> static void build_once(int **slot, F build)
{
	int *done;
#pragma omp atomic read
	done = *slot;
	if (done) {
		return;
	}
#pragma omp critical
	{
		if (!*slot) {
			int *list = build();
#pragma omp atomic write
			*slot = list;
		}
	}
}

// The ascending list of nodes with d != 0 (NaN counts).
static void build_data_nodes(Pronvek_ai_store_tp *s, double *d, int n)
{
	build_once(&s->d_idx, [&]() {
		int nd = 0, j = 0;
		for (int i = 0; i < n; i++) {
			nd += (d[i] != 0.0);
		}
		int *list = Calloc(std::max(nd, 1), int);
		for (int i = 0; i < n; i++) {
			if (d[i] != 0.0) {
				list[j++] = i;
			}
		}
		Pronvek_ASSUME(j == nd);
		s->nd = nd;
		return list;
	});
}

// The mean-correction cache of the store: per data node k the weighted third
// derivative of its term at the mode and -sigma_k^2 times it; the list holds
// the nodes where either is non-zero (none for Gaussian data, whose terms are
// exactly quadratic).
static void build_correction(Pronvek_ai_store_tp *s, double *d, const double *mu, Pronvek_logl_tp *loglFunc,
			     void *loglFunc_arg, Pronvek_ai_param_tp *ai_par, int n)
{
	build_once(&s->correction_idx, [&]() {
		const double h3 = pow(DBL_EPSILON, 1.0 / 6.0);
		Free(s->correction_term);
		Free(s->derivative3);
		double *term = Calloc(n, double), *d3 = Calloc(n, double);
		int *list = Calloc(n, int);
		std::vector<double> xv(mu, mu + n);
		double step = ai_par->step_len;
		int stencil = ai_par->stencil, cn = 0;
		for (int l = 0; l < s->nd; l++) {
			int k = s->d_idx[l];
			double cm = 0.0, cp = 0.0;
			if (ai_par->gaussian_data) {
				continue;	       // exactly quadratic terms: no third derivative
			}
			Pronvek_2order_approx(NULL, NULL, &cm, d[k], mu[k] - h3, k, xv.data(), loglFunc, loglFunc_arg, &step,
					      &stencil);
			Pronvek_2order_approx(NULL, NULL, &cp, d[k], mu[k] + h3, k, xv.data(), loglFunc, loglFunc_arg, &step,
					      &stencil);
			d3[k] = -(cp - cm) / (2.0 * h3);
			term[k] = -s->stdev[k] * s->stdev[k] * d3[k];
			if (d3[k] != 0.0 || term[k] != 0.0) {
				list[cn++] = k;
			}
		}
		s->correction_term = term;
		s->derivative3 = d3;
		s->correction_n = cn;
		return list;
	});
}

// The skew-normal of mean -shift, variance 1 and third standardised moment s3.
static int skew_normal_param(Pronvek_sn_param_tp *p, double shift, double s3)
{
	if (gsl_fcmp(s3, 0.0, DBL_EPSILON) == 0) {
		p->xi = -shift;
		p->omega = 1.0;
		p->alpha = 0.0;
		return Pronvek_SUCCESS;
	}
	double a = Pronvek_signed_pow(s3 / 0.2180136141449902, 1.0 / 3.0), t = 1.0 / a, y = 0.0;
	double q2 = 0.3633802276324186 * t * t, q1 = t * t - 1.0, q0 = -1.0;
	if (Pronvek_2order_poleq(&y, NULL, q2, q1, q0) == Pronvek_SUCCESS && y >= 0.0) {
		double alpha = (s3 > 0.0 ? sqrt(y) : -sqrt(y));
		double w = 1.0 / (1.0 - 0.6366197723675814 * alpha * alpha / (1.0 + alpha * alpha));
		if (w > 0.0) {
			p->alpha = alpha;
			p->omega = sqrt(w);
			p->xi = -shift - p->omega * 0.7978845608028654 * alpha / sqrt(1.0 + alpha * alpha);
			return Pronvek_SUCCESS;
		}
	}

	// No closed form: fit the cubic log-density near its centre.
	double z[11], ld[11];
	for (int j = 0; j < 11; j++) {
		z[j] = (-shift - 1.0) + j * (2.0 / 10.0);
		ld[j] = -0.5 * z[j] * z[j] - shift * z[j] + (s3 / 6.0) * gsl_pow_3(z[j] + shift);
	}
	int rc = Pronvek_sn_fit(p, NULL, z, ld, 11);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

// The per-thread storage of beta and of the covariances, kept from node to node.
static thread_local std::vector<double> beta_buffer, cov_buffer;

// The sums of the fast correction of NB nodes r over the correction nodes k:
// of (1 - rho_rk^2) term_k beta_rk, rho_rk = cov_rk / (sigma_r sigma_k), and
// with s3 of d3_k beta_rk^3, into sums[2 r] and sums[2 r + 1] (0 without s3).
// at(l, k, beta_k, cov_k) gives the NB values of node k, entry l of the list. Each node's sums are
// added in list order; the nodes side by side make a loop the compiler can
// vectorise.
template <int NB, typename F>
__attribute__((always_inline)) static inline void correction_sums(double *sums, const Pronvek_ai_store_tp *s, F at,
								  const double *sigma_r, int s3)
{
	const int *list = s->correction_idx;
	const double *term = s->correction_term, *d3 = s->derivative3, *sigma = s->stdev;
	int nl = s->correction_n;
	double sum[NB], sum3[NB];
	for (int r = 0; r < NB; r++) {
		sum[r] = sum3[r] = 0.0;
	}
	for (int l = 0; l < nl; l++) {
		int k = list[l];
		double bk[NB], ck[NB], sk = sigma[k], tk = term[k], dk = d3[k];
		at(l, k, bk, ck);
		for (int r = 0; r < NB; r++) {
			double rho = ck[r] / (sigma_r[r] * sk);
			sum[r] += (1.0 - rho * rho) * tk * bk[r];
			sum3[r] += dk * (bk[r] * bk[r] * bk[r]);
		}
	}
	for (int r = 0; r < NB; r++) {
		sums[2 * r] = sum[r];
		sums[2 * r + 1] = (s3 ? sum3[r] : 0.0);
	}
}

// Per thread, the columns of Q^-1 of the fast correction without constraints.
static thread_local std::vector<double> columns_buffer;

// The fast-correction sums of the NB nodes idx[r] of a problem without
// constraints into sums (as correction_sums). The columns of Q^-1 stay in the
// solver's numbering, and beta and the covariances are formed where read with
// the operations of the conditional means at x_i = mu_i + 1, less the mode.
// With kept, only the columns of the factor that others read are stored
// (the others, the many leaves of a large model, are formed where read by
// the step of the solve's sweep), when every idx[r] is at a stored column.
template <int NB>
__attribute__((always_inline)) static inline int mapped_sums(double *sums, const int *idx,
							     const Pronvek_problem_tp *problem,
							     const Pronvek_ai_store_tp *s, int s3, Pronvek_units_kept_tp *kept)
{
	int n = problem->n;
	const int *remap = problem->sub_sm_fact.remap;
	Pronvek_sm_fact_tp *fact = (Pronvek_sm_fact_tp *) &problem->sub_sm_fact;
	int use_kept = (kept && remap && fact->TAUCS_L && kept->n == fact->TAUCS_L->n);
	for (int r = 0; r < NB && use_kept; r++) {
		use_kept = (kept->pos[remap[idx[r]]] >= 0);
	}
	if (use_kept) {
		use_kept = (Pronvek_units_kept_list(kept, fact, s->correction_idx, s->correction_n) == Pronvek_SUCCESS);
	}
	int rc;
	if (use_kept) {
		columns_buffer.resize((size_t) std::max(kept->nkept, 1) * NB);
		rc = Pronvek_solve_llt_sparse_matrix_units_kept(columns_buffer.data(), NB, fact, problem->sub_graph, idx, kept);
	} else {
		columns_buffer.resize((size_t) n * NB);
		rc = Pronvek_solve_llt_sparse_matrix_units_mapped(columns_buffer.data(), NB, fact, problem->sub_graph, idx);
	}
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		return rc;
	}
	const double *col = columns_buffer.data();
	const double *sub_mean = problem->sub_mean, *mu = problem->mean_constr;
	auto place = [&](int j) { return (use_kept ? kept->pos[j] : j); };
	double shift[NB], s_idx[NB], sigma_r[NB];
	for (int r = 0; r < NB; r++) {
		int i = idx[r];
		shift[r] = sub_mean[i] - (mu[i] + 1.0);
		s_idx[r] = col[(size_t) place(remap ? remap[i] : i) * NB + r];
		sigma_r[r] = s->stdev[i];
	}
	auto beta = [&](int k, double *bk, const double *ck) {
		double sm = sub_mean[k], mk = mu[k];
		for (int r = 0; r < NB; r++) {
			double cmean_k = sm - (ck[r] / s_idx[r]) * shift[r];
			bk[r] = cmean_k - mk;
		}
	};
	if (use_kept) {
		// A leaf's covariances are formed here by the step of the solve's sweep.
		const double zero[NB] = {};
		const int *stored = kept->stored, *first = kept->first, *row_at = kept->row_at;
		const double *value = kept->value, *inv_diag = kept->inv_diag;
		auto at = [&](int l, int k, double *bk, double *ck) {
			if (stored[l] >= 0) {
				memcpy(ck, col + (size_t) stored[l] * NB, NB * sizeof(double));
			} else {
				int f = first[l];
				Pronvek_units_step<NB>(ck, zero, col, first[l + 1] - f,
						       [&](int e, int *a, double *v) {
							       *a = row_at[f + e];
							       *v = value[f + e];
						       },
						       inv_diag[l]);
			}
			beta(k, bk, ck);
		};
		correction_sums<NB>(sums, s, at, sigma_r, s3);
	} else {
		auto at = [&](int, int k, double *bk, double *ck) {
			memcpy(ck, col + (size_t) (remap ? remap[k] : k) * NB, NB * sizeof(double));
			beta(k, bk, ck);
		};
		correction_sums<NB>(sums, s, at, sigma_r, s3);
	}
	return Pronvek_SUCCESS;
}

// mapped_sums compiled for AVX: the sums are bound by their divisions, which
// AVX makes four at a time, with the same operations on each node (no fused
// multiply-add).
template <int NB>
__attribute__((target("avx"))) static int mapped_sums_avx(double *sums, const int *idx,
							  const Pronvek_problem_tp *problem,
							  const Pronvek_ai_store_tp *s, int s3,
							  Pronvek_units_kept_tp *kept)
{
	return mapped_sums<NB>(sums, idx, problem, s, s3, kept);
}

// mapped_sums for nb = 1 .. PRONVEK_UNITS_SOLVE_MAX nodes, with AVX where the
// processor has it.
static int batch_sums(double *sums, const int *idx, int nb, const Pronvek_problem_tp *problem,
		      const Pronvek_ai_store_tp *s, int s3, Pronvek_units_kept_tp *kept)
{
	static const int avx = __builtin_cpu_supports("avx");
	return Pronvek_with_units(nb, [&](auto k) {
		constexpr int K = decltype(k)::value;
		return (avx ? mapped_sums_avx<K>(sums, idx, problem, s, s3, kept)
			    : mapped_sums<K>(sums, idx, problem, s, s3, kept));
	});
}

// The strategies whose fast correction reads beta only at the correction nodes.
static int fast_corrected_strategy(int strategy, int lincorr)
{
	return ((strategy == Pronvek_AI_STRATEGY_MEANCORRECTED_GAUSSIAN ||
		 strategy == Pronvek_AI_STRATEGY_MEANSKEWCORRECTED_GAUSSIAN) &&
		lincorr == Pronvek_AI_LINEAR_CORRECTION_FAST);
}

int Pronvek_ai_fast_correction_sums(int *done, double *sums, const int *idx, int nb, double *d, char *fixed_value,
				    Pronvek_ai_param_tp *ai_par, Pronvek_ai_store_tp *ai_store,
				    Pronvek_units_kept_tp *kept)
{
	Pronvek_ASSERT_RETURN(done && sums && idx, Pronvek_ERR_PTR);
	Pronvek_ASSERT_RETURN(nb >= 1 && nb <= PRONVEK_UNITS_SOLVE_MAX, Pronvek_ERR_ARG);
	*done = 0;
	if (!ai_par || !ai_store || !d || fixed_value) {
		return Pronvek_SUCCESS;
	}
	int lincorr, *list;
#pragma omp atomic read
	lincorr = ai_par->linear_correction;
#pragma omp atomic read
	list = ai_store->correction_idx;
	Pronvek_problem_tp *problem = ai_store->problem;
	if (!fast_corrected_strategy(ai_par->strategy, lincorr) || !list || ai_store->correction_n <= 0 || !problem ||
	    !ai_store->stdev || (problem->sub_constr && problem->sub_constr->nc > 0)) {
		return Pronvek_SUCCESS;
	}
	for (int r = 0; r < nb; r++) {
		if (idx[r] < 0 || idx[r] >= problem->n) {
			return Pronvek_SUCCESS;
		}
	}
	int rc = batch_sums(sums, idx, nb, problem, ai_store,
			    ai_par->strategy == Pronvek_AI_STRATEGY_MEANSKEWCORRECTED_GAUSSIAN, kept);
	*done = (rc == Pronvek_SUCCESS);
	return rc;
}

// The work of one node beyond the Gaussian strategy.
struct node_work {
	int n = 0;
	std::vector<double> beta, mu;
	double *cov = NULL;		       // covariances with x_i (this thread's buffer)
	std::vector<char> outside;	       // outside the local neighbourhood
	std::vector<char> fixed;	       // fixed for the conditional approximations
	Pronvek_graph_tp *subgraph = NULL;
	int own_subgraph = 0;
	Pronvek_store_tp *store = NULL;
	Pronvek_optimize_param_tp *optpar = NULL;
	Pronvek_blockupdate_param_tp *bpar = NULL;

	~node_work()
	{
		if (own_subgraph) {
			Pronvek_free_graph(subgraph);
		}
		Pronvek_free_store(store);
		Free(optpar);
		Free(bpar);
	}
};

// Everything a conditional approximation needs besides its start point.
struct model_args {
	double *b, *c, *mean, *d;
	Pronvek_logl_tp *loglFunc;
	void *loglFunc_arg;
	Pronvek_graph_tp *graph;
	Pronvek_Qfunc_tp *Qfunc;
	void *Qfunc_arg;
	Pronvek_constr_tp *constr;
};

// The log-density at its own mode of the Gaussian approximation with node i
// and the nodes outside the neighbourhood fixed at point; 0 when none is
// found. With move set, point becomes that mode.
static int conditional_logdens(double *L, std::vector<double> &point, int move, node_work &w, const model_args &m)
{
	Pronvek_problem_tp *p = NULL;
	int rc = Pronvek_init_GMRF_approximation_store(&p, point.data(), m.b, m.c, m.mean, m.d, m.loglFunc,
						       m.loglFunc_arg, w.fixed.data(), m.graph, m.Qfunc, m.Qfunc_arg,
						       m.constr, w.optpar, w.bpar, w.store);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		Pronvek_free_problem(p);
		return rc;
	}
	*L = 0.0;
	if (p) {
		if (move) {
			std::copy(p->mean_constr, p->mean_constr + w.n, point.begin());
		}
		memcpy(p->sample, p->mean_constr, (size_t) w.n * sizeof(double));
		rc = Pronvek_evaluate(p);
		if (rc == Pronvek_SUCCESS) {
			*L = p->sub_logdens;
		} else {
			Pronvek_ERROR(rc);
		}
		Pronvek_free_problem(p);
	}
	return rc;
}

// The point mu + s beta on the neighbourhood, mu elsewhere.
static void line_point(std::vector<double> &point, const node_work &w, double s)
{
	point = w.mu;
	for (int k = 0; k < w.subgraph->n; k++) {
		int j = w.subgraph->mothergraph_idx[k];
		point[j] = w.mu[j] + s * w.beta[j];
	}
}

// The leave-one-out density of node idx: the marginal divided by the
// likelihood of its observation, and, when that is not contained on the
// points, the marginal times L / (cc + L)^2 (marked in bit 0 of its flags).
static int cpo_density_of(Pronvek_density_tp **cpo_density, Pronvek_density_tp *density, int idx, double *d,
			  Pronvek_logl_tp *loglFunc, void *loglFunc_arg, double *x_vec, Pronvek_ai_param_tp *ai_par)
{
	*cpo_density = NULL;
	double di = (d ? d[idx] : 0.0);
	if (di == 0.0) {
		if (ai_par->cpo_manual) {
			return Pronvek_density_duplicate(cpo_density, density);
		}
		return Pronvek_SUCCESS;
	}

	const int np0 = 51;
	double *a = NULL;
	int rc = Pronvek_ghq_abscissas(&a, np0);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	for (int attempt = 1; attempt <= 2 && !*cpo_density; attempt++) {
		std::vector<double> x(np0), xu(np0), ld(np0), ll(np0);
		x[0] = 2.0 * a[0];
		for (int j = 1; j < np0; j++) {
			x[j] = a[j - 1];
		}
		Pronvek_evaluate_nlogdensity(ld.data(), x.data(), np0, density);
		Pronvek_density_std2user_n(xu.data(), x.data(), np0, density);
		loglFunc(ll.data(), xu.data(), np0, idx, x_vec, loglFunc_arg);
		for (double &v : ll) {
			v *= di;
		}
		if (attempt == 1) {
			for (int j = 0; j < np0; j++) {
				ld[j] -= ll[j];
			}
		} else {
			double cc = pow(DBL_EPSILON, 0.75) * exp(*std::max_element(ll.begin(), ll.end()));
			for (int j = 0; j < np0; j++) {
				ld[j] += ll[j] - 2.0 * Pronvek_log_apbex(cc, ll[j]);
			}
		}
		int np = np0;
		Pronvek_ai_correct_cpodens(ld.data(), x.data(), &np, ai_par);
		if (np < 5) {
			continue;
		}
		rc = Pronvek_density_create(cpo_density, Pronvek_DENSITY_TYPE_SCGAUSSIAN, np, x.data(), ld.data(), 0,
					    density->std_mean, density->std_stdev);
		if (rc != Pronvek_SUCCESS) {
			*cpo_density = NULL;
			return rc;
		}
		if (attempt == 2) {
			Pronvek_setbit(&(*cpo_density)->flags, 0);
		}
	}
	return Pronvek_SUCCESS;
}

// The approximation of the store when it has none, and its partial inverse,
// stdev and neff.
static int ensure_approximation(Pronvek_ai_store_tp *s, double *x, const model_args &m, char *fixed_value,
				Pronvek_ai_param_tp *ai_par, Pronvek_optimize_param_tp *optpar,
				Pronvek_blockupdate_param_tp *bpar)
{
	int n = m.graph->n, rc;
	if (!s->problem) {
		Pronvek_problem_tp *p = NULL;
		rc = Pronvek_ai_store_approximate(&p, s, x, m.b, m.c, m.mean, m.d, m.loglFunc, m.loglFunc_arg, fixed_value,
						  m.graph, m.Qfunc, m.Qfunc_arg, m.constr, ai_par, optpar, bpar);
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
		s->problem = p;
		s->neff = PRONVEK_AI_NEFF_UNKNOWN;
		if (!s->mode) {
			s->mode = Calloc(n, double);
		}
		memcpy(s->mode, p->mean_constr, (size_t) n * sizeof(double));
	}
	rc = Pronvek_ai_add_Qinv_to_ai_store(s);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	// neff depends on the store's problem alone: a thread that finds it
	// unknown computes it and publishes it whole, with no lock shared with
	// the other stores; two threads racing on one store write the same value.
	double neff;
#pragma omp atomic read
	neff = s->neff;
	if (ai_par->compute_nparam_eff && neff == PRONVEK_AI_NEFF_UNKNOWN &&
	    Pronvek_ai_nparam_eff(&neff, NULL, s->problem, m.c, m.Qfunc, m.Qfunc_arg) == Pronvek_SUCCESS) {
#pragma omp atomic write
		s->neff = neff;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_ai_marginal_hidden(Pronvek_density_tp **density, Pronvek_density_tp **cpo_density, int idx, double *x,
			       double *b, double *c, double *mean, double *d, Pronvek_logl_tp *loglFunc,
			       void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
			       void *Qfunc_arg, Pronvek_constr_tp *constr, Pronvek_ai_param_tp *ai_par,
			       Pronvek_ai_store_tp *ai_store, Pronvek_marginal_hidden_store_tp *mh_store)
{
	return Pronvek_ai_marginal_hidden_given(density, cpo_density, idx, x, b, c, mean, d, loglFunc, loglFunc_arg,
						fixed_value, graph, Qfunc, Qfunc_arg, constr, ai_par, ai_store, mh_store,
						NULL);
}

int Pronvek_ai_marginal_hidden_given(Pronvek_density_tp **density, Pronvek_density_tp **cpo_density, int idx,
				     double *x, double *b, double *c, double *mean, double *d, Pronvek_logl_tp *loglFunc,
				     void *loglFunc_arg, char *fixed_value, Pronvek_graph_tp *graph,
				     Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr,
				     Pronvek_ai_param_tp *ai_par, Pronvek_ai_store_tp *ai_store,
				     Pronvek_marginal_hidden_store_tp *mh_store, const double *given)
{
	Pronvek_ASSERT_RETURN(density && graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(idx >= 0 && idx < graph->n, Pronvek_ERR_ARG);

	Pronvek_ENTER_ROUTINE;
	*density = NULL;
	if (cpo_density) {
		*cpo_density = NULL;
	}
	if (fixed_value && fixed_value[idx]) {
		Pronvek_LEAVE_ROUTINE;
		return Pronvek_SUCCESS;
	}

	int n = graph->n, rc = Pronvek_SUCCESS;
	Pronvek_ai_param_tp *par_made = NULL;
	if (!ai_par) {
		Pronvek_default_ai_param(&par_made);
		ai_par = par_made;
	}
	int strategy = ai_par->strategy;
	if (strategy != Pronvek_AI_STRATEGY_GAUSSIAN && fixed_value) {
		Pronvek_stop(stdout, Pronvek_STOP_ABORT, "\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(), __FILE__,
			     __LINE__, __func__, "Is this correct with FIXED_VALUE? FIXME.");
	}
	Pronvek_ai_store_tp *temp = NULL;
	if (!ai_store) {
		ai_store = temp = Calloc(1, Pronvek_ai_store_tp);
		temp->neff = PRONVEK_AI_NEFF_UNKNOWN;
	}
	if (d) {
		build_data_nodes(ai_store, d, n);
	}

	node_work w;
	w.n = n;
	w.beta.swap(beta_buffer);
	w.beta.clear();
	// The settings of the approximations this node builds: none for the
	// Gaussian strategy once the store holds its approximation.
	if (strategy != Pronvek_AI_STRATEGY_GAUSSIAN || !ai_store->problem) {
		Pronvek_default_optimize_param(&w.optpar);
		Pronvek_default_blockupdate_param(&w.bpar);
		w.optpar->step_len = ai_par->step_len;
		w.bpar->step_len = ai_par->step_len;
		w.bpar->skip_optimize = 0;
	}

	if ((strategy == Pronvek_AI_STRATEGY_MEANCORRECTED_GAUSSIAN ||
	     strategy == Pronvek_AI_STRATEGY_MEANSKEWCORRECTED_GAUSSIAN) &&
	    ai_par->linear_correction == Pronvek_AI_LINEAR_CORRECTION_OFF && ai_par->fast) {
#pragma omp critical
		ai_par->linear_correction = Pronvek_AI_LINEAR_CORRECTION_FAST;
	}
	int lincorr;
#pragma omp atomic read
	lincorr = ai_par->linear_correction;

	model_args m = { b, c, mean, d, loglFunc, loglFunc_arg, graph, Qfunc, Qfunc_arg, constr };
	rc = ensure_approximation(ai_store, x, m, fixed_value, ai_par, w.optpar, w.bpar);
	Pronvek_problem_tp *problem = ai_store->problem;
	double mu_i = 0.0, sigma_i = 1.0;
	if (rc == Pronvek_SUCCESS) {
		mu_i = problem->mean_constr[idx];
		sigma_i = ai_store->stdev[idx];
	}

	// The node's marginal is mixed over the configurations and integrated,
	// never looked up: it is made without distribution and quantile tables.
	if (rc == Pronvek_SUCCESS && strategy == Pronvek_AI_STRATEGY_GAUSSIAN) {
		rc = Pronvek_density_create_gaussian(density, 0, 0.0, 1.0, mu_i, sigma_i);
	} else if (rc == Pronvek_SUCCESS) {
		// The abscissas by size, the centre first.
		int np = ai_par->n_points;
		double *ghq = NULL;
		std::vector<double> z;
		rc = Pronvek_ghq_abscissas(&ghq, np);
		if (rc == Pronvek_SUCCESS) {
			z.assign(ghq, ghq + np);
			qsort(z.data(), (size_t) np, sizeof(double), Pronvek_dcmp_abs);
		}

		int fast_corrected = fast_corrected_strategy(strategy, lincorr);
		if (rc == Pronvek_SUCCESS && lincorr == Pronvek_AI_LINEAR_CORRECTION_FAST && d) {
			build_correction(ai_store, d, problem->mean_constr, loglFunc, loglFunc_arg, ai_par, n);
		}
		// With the fast correction, beta enters only through the cached data
		// nodes of non-zero third derivative: with none (Gaussian terms) the
		// node needs neither the conditional mean nor any vector of length n.
		int need_beta = !fast_corrected || (d && ai_store->correction_n > 0);

		// beta: the change of the conditional means per unit change of x_i,
		// in this thread's reused buffer (filled whole by the conditional
		// means). Only the line through the mode needs its own copy of the
		// means. The fast correction reads beta at the correction nodes only:
		// there w.beta keeps the conditional means, and beta_at forms the
		// difference where it is read.
		//
		// Without constraints the fast correction needs only the columns of
		// Q^-1 at the correction nodes (mapped_sums), or the given sums.
		const double *mu = problem->mean_constr;
		int mapped = fast_corrected && need_beta && !(problem->sub_constr && problem->sub_constr->nc > 0);
		if (need_beta && !mapped) {
			w.beta.resize(n);
		}
		if (need_beta && !fast_corrected) {
			w.mu.assign(mu, mu + n);
		}
		if (rc == Pronvek_SUCCESS && need_beta && !mapped) {
			cov_buffer.resize(n);
			w.cov = cov_buffer.data();
			rc = Pronvek_ai_update_conditional_mean2_into(w.beta.data(), problem, idx, w.cov, mu_i + 1.0);
			if (rc != Pronvek_SUCCESS) {
				Pronvek_ERROR(rc);
			}
		}
		if (rc == Pronvek_SUCCESS && need_beta && !fast_corrected) {
			for (int j = 0; j < n; j++) {
				w.beta[j] -= mu[j];
			}
		}
		auto beta_at = [&](int k) { return (fast_corrected ? w.beta[k] - mu[k] : w.beta[k]); };
		const double *sigma = ai_store->stdev;

		int use_subgraph = !fast_corrected;
		if (use_subgraph) {
			w.outside.assign(n, 0);
		}
		if (rc == Pronvek_SUCCESS && use_subgraph) {
			Pronvek_graph_tp *cached = (mh_store && mh_store->subgraphs ? mh_store->subgraphs[idx] : NULL);
			if (cached) {
				w.outside.assign(n, 1);
				for (int k = 0; k < cached->n; k++) {
					w.outside[cached->mothergraph_idx[k]] = 0;
				}
				w.subgraph = cached;
			} else {
				if (gsl_fcmp(ai_par->cutoff, 0.0, DBL_EPSILON) != 0) {
					for (int j = 0; j < n; j++) {
						if (j != idx && !(fabs(sigma_i * w.beta[j] / sigma[j]) >= ai_par->cutoff)) {
							w.outside[j] = 1;
						}
					}
				}
				Pronvek_compute_subgraph(&w.subgraph, graph, w.outside.data());
				if (mh_store && mh_store->subgraphs) {
					mh_store->subgraphs[idx] = w.subgraph;
				} else {
					w.own_subgraph = 1;
				}
			}
			for (int j = 0; j < n; j++) {
				if (w.outside[j]) {
					w.beta[j] = 0.0;
				}
			}
		}
		if (use_subgraph) {
			w.fixed = w.outside;
			w.fixed[idx] = 1;
		}
		w.optpar->opt_type = 1;
		w.store = Calloc(1, Pronvek_store_tp);

		// The linear term of the log-density in z.
		// With the skew-normal, the sum of its third moment in the same pass.
		double shift = 0.0, s3_sum = 0.0;
		int s3_done = 0;
		if (rc == Pronvek_SUCCESS && lincorr == Pronvek_AI_LINEAR_CORRECTION_FAST) {
			if (d) {
				s3_done = (strategy == Pronvek_AI_STRATEGY_MEANSKEWCORRECTED_GAUSSIAN && ai_store->correction_idx);
				double sums[2] = { 0.0, 0.0 };
				if (mapped && given) {
					sums[0] = given[0];
					sums[1] = given[1];
				} else if (mapped) {
					rc = batch_sums(sums, &idx, 1, problem, ai_store, s3_done, NULL);
				} else {
					const double *beta = w.beta.data(), *cov = w.cov, *mu0 = (fast_corrected ? mu : NULL);
					auto at = [&](int, int k, double *bk, double *ck) {
						*bk = (mu0 ? beta[k] - mu0[k] : beta[k]);
						*ck = cov[k];
					};
					correction_sums<1>(sums, ai_store, at, &sigma_i, s3_done);
				}
				shift = sigma_i / 2.0 * sums[0];
				s3_sum = sums[1];
			}
		} else if (rc == Pronvek_SUCCESS && lincorr == Pronvek_AI_LINEAR_CORRECTION_CENTRAL_DIFFERENCE) {
			w.bpar->skip_optimize = (ai_par->fast ? 1 : 0);
			double h = sigma_i / 2.0, L[2] = { 0.0, 0.0 };
			std::vector<double> point;
			for (int s = 0; s < 2 && rc == Pronvek_SUCCESS; s++) {
				line_point(point, w, (s ? h : -h));
				rc = conditional_logdens(&L[s], point, 0, w, m);
			}
			shift = L[1] - L[0];
		}

		if (rc == Pronvek_SUCCESS && strategy == Pronvek_AI_STRATEGY_MEANCORRECTED_GAUSSIAN) {
			rc = Pronvek_density_create_gaussian(density, 0, -shift, 1.0, mu_i, sigma_i);
		} else if (rc == Pronvek_SUCCESS && strategy == Pronvek_AI_STRATEGY_MEANSKEWCORRECTED_GAUSSIAN) {
			double s3 = s3_sum;
			if (ai_store->correction_idx && lincorr == Pronvek_AI_LINEAR_CORRECTION_FAST) {
				for (int l = 0; !s3_done && l < ai_store->correction_n; l++) {
					int k = ai_store->correction_idx[l];
					double bk = beta_at(k);
					s3 += ai_store->derivative3[k] * (bk * bk * bk);
				}
				s3 *= gsl_pow_3(sigma_i);
			}
			Pronvek_sn_param_tp param;
			rc = skew_normal_param(&param, shift, s3);
			if (rc == Pronvek_SUCCESS) {
				rc = Pronvek_density_create_sn(density, 0, mu_i, sigma_i, param);
			}
		} else if (rc == Pronvek_SUCCESS && strategy == Pronvek_AI_STRATEGY_FIT_SCGAUSSIAN) {
			Pronvek_ASSUME(w.subgraph);
			w.bpar->skip_optimize = (ai_par->fast ? 1 : 0);
			std::vector<double> ell(np), point;
			for (int k = 0; k < np && rc == Pronvek_SUCCESS; k++) {
				line_point(point, w, sigma_i * z[k]);
				double Lk = shift * z[k];
				if (lincorr == Pronvek_AI_LINEAR_CORRECTION_OFF) {
					rc = conditional_logdens(&Lk, point, 1, w, m);
				}
				if (rc == Pronvek_SUCCESS && k == 0) {
					rc = Pronvek_ai_log_posterior_restricted(NULL, w.mu.data(), w.mu.data(), w.beta.data(), b,
										 c, 0.0, mean, d, loglFunc, loglFunc_arg, NULL,
										 graph, Qfunc, Qfunc_arg, constr, w.subgraph,
										 ai_store);
				}
				double lp = 0.0;
				if (rc == Pronvek_SUCCESS) {
					rc = Pronvek_ai_log_posterior_restricted(&lp, point.data(), w.mu.data(), w.beta.data(), b,
										 c, sigma_i * z[k], mean, d, loglFunc,
										 loglFunc_arg, NULL, graph, Qfunc, Qfunc_arg,
										 constr, w.subgraph, ai_store);
				}
				ell[k] = lp - Lk;
			}
			if (rc == Pronvek_SUCCESS) {
				rc = Pronvek_density_create(density, Pronvek_DENSITY_TYPE_SCGAUSSIAN, np, z.data(), ell.data(), 0,
							    mu_i, sigma_i);
			}
		}
	}

	w.beta.swap(beta_buffer);	       // handed back, with its storage

	if (rc == Pronvek_SUCCESS && cpo_density && *density) {
		rc = cpo_density_of(cpo_density, *density, idx, d, loglFunc, loglFunc_arg, ai_store->mode, ai_par);
	}

	Free(par_made);
	Pronvek_free_ai_store(temp);
	Pronvek_LEAVE_ROUTINE;
	return rc;
}

// ---------------------------------------------------------------------------
// Node marginals as the configurations hold them until the mixing

// Made by the creation routine without tables, so that the routine makes the
// same record again from the arguments alone.
static int rebuilt_by_parameters(const Pronvek_density_tp *d)
{
	int kind = (d->type == Pronvek_DENSITY_TYPE_GAUSSIAN || (d->type == Pronvek_DENSITY_TYPE_SKEWNORMAL && d->sn_param));
	return kind && !d->P && !d->Pinv && !d->layout_q && !d->log_correction && !d->knots && d->nparts == 0 &&
	       d->log_norm_const == 0.0 && isnan(d->user_mode);
}

int Pronvek_ai_node_dens_hold(Pronvek_ai_node_dens_tp *e, Pronvek_density_tp **density)
{
	Pronvek_ai_node_dens_release(e);
	Pronvek_density_tp *d = *density;
	*density = NULL;
	if (!d) {
		return Pronvek_SUCCESS;
	}
	if (!rebuilt_by_parameters(d)) {
		e->held = 3;
		e->record = d;
		e->flags = d->flags;
		return Pronvek_SUCCESS;
	}
	if (d->type == Pronvek_DENSITY_TYPE_GAUSSIAN) {
		e->held = 1;
		e->par[0] = d->mean_gaussian;
		e->par[1] = d->stdev_gaussian;
		e->par[2] = d->std_mean;
		e->par[3] = d->std_stdev;
	} else {
		e->held = 2;
		e->par[0] = d->std_mean;
		e->par[1] = d->std_stdev;
		e->par[2] = d->sn_param->xi;
		e->par[3] = d->sn_param->omega;
		e->par[4] = d->sn_param->alpha;
	}
	e->flags = d->flags;
	Pronvek_free_density(d);
	return Pronvek_SUCCESS;
}

int Pronvek_ai_node_dens_open(Pronvek_density_tp **density, int *made, const Pronvek_ai_node_dens_tp *e)
{
	*density = NULL;
	*made = 0;
	int rc = Pronvek_SUCCESS;
	if (e->held == 1) {
		rc = Pronvek_density_create_gaussian(density, 0, e->par[0], e->par[1], e->par[2], e->par[3]);
	} else if (e->held == 2) {
		Pronvek_sn_param_tp p = { e->par[2], e->par[3], e->par[4] };
		rc = Pronvek_density_create_sn(density, 0, e->par[0], e->par[1], p);
	} else if (e->held == 3) {
		*density = e->record;
		return Pronvek_SUCCESS;
	}
	if (*density) {
		(*density)->flags = e->flags;
		*made = 1;
	}
	return rc;
}

void Pronvek_ai_node_dens_release(Pronvek_ai_node_dens_tp *e)
{
	if (e->held == 3) {
		Pronvek_free_density(e->record);
	}
	memset(e, 0, sizeof(*e));
}

Pronvek_ai_config_nodes_tp *Pronvek_ai_config_nodes_new(int n, int transform, int cpo, int po, int dic)
{
	Pronvek_ai_config_nodes_tp *t = Calloc(1, Pronvek_ai_config_nodes_tp);
	size_t len = (size_t) (n > 0 ? n : 1);
	t->n = n;
	t->npages = (int) ((len + PRONVEK_AI_NODE_PAGE - 1) / PRONVEK_AI_NODE_PAGE);
	t->dens = Calloc(t->npages, Pronvek_ai_node_dens_tp *);
	for (int p = 0; p < t->npages; p++) {
		size_t first = (size_t) p * PRONVEK_AI_NODE_PAGE;
		t->dens[p] = Calloc(GSL_MIN(len - first, (size_t) PRONVEK_AI_NODE_PAGE), Pronvek_ai_node_dens_tp);
	}
	t->dens_transform = (transform ? Calloc(len, Pronvek_density_tp *) : NULL);
	if (cpo) {
		t->cpo = Calloc(len, double);
		t->pit = Calloc(len, double);
		t->failure = Calloc(len, double);
	}
	if (po) {
		t->po = Calloc(len, double);
		t->po2 = Calloc(len, double);
		t->po3 = Calloc(len, double);
	}
	t->deviance = (dic ? Calloc(len, double) : NULL);
	return t;
}

void Pronvek_ai_config_nodes_free_page(Pronvek_ai_config_nodes_tp *t, int p)
{
	if (!t || !t->dens || p < 0 || p >= t->npages || !t->dens[p]) {
		return;
	}
	int first = p * PRONVEK_AI_NODE_PAGE, last = GSL_MIN_INT(t->n, first + PRONVEK_AI_NODE_PAGE);
	for (int s = first; s < last; s++) {
		Pronvek_ai_node_dens_release(&t->dens[p][s - first]);
		if (t->dens_transform) {
			Pronvek_free_density(t->dens_transform[s]);
			t->dens_transform[s] = NULL;
		}
	}
	Free(t->dens[p]);
}

void Pronvek_ai_config_nodes_free_dens(Pronvek_ai_config_nodes_tp *t)
{
	if (!t) {
		return;
	}
	for (int p = 0; t->dens && p < t->npages; p++) {
		Pronvek_ai_config_nodes_free_page(t, p);
	}
	Free(t->dens);
	Free(t->dens_transform);
}

void Pronvek_ai_config_nodes_free(Pronvek_ai_config_nodes_tp *t)
{
	if (!t) {
		return;
	}
	Pronvek_ai_config_nodes_free_dens(t);
	Free(t->cpo);
	Free(t->pit);
	Free(t->failure);
	Free(t->po);
	Free(t->po2);
	Free(t->po3);
	Free(t->deviance);
	Free(t);
}
