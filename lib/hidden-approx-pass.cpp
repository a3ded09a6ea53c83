// Sequential hidden-field approximation: the passes that draw or evaluate a
// field position by position, from the last position of the elimination
// order down to stop_idx.
//
// Position i is one variable given the positions above it. Its Gaussian
// conditional comes from column i of the factor; the non-Gaussian conditional
// adds the node's own log-likelihood remainder and the log of a Monte-Carlo
// mean of the neighbours' remainders, over normalised directions with
// stratified antithetic chi radii from the Gaussian conditional of the
// positions fidx .. i - 1, and is held on a grid (gdens.h). The Monte-Carlo
// points come from the generator state saved at set-up, so every pass of one
// record makes the same points; the field itself is drawn from the caller's
// generator. The work arrays are per thread.
#include <float.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include <gsl/gsl_cdf.h>

#include "error-handler.h"
#include "hidden-approx.h"
#include "random.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const double log_sqrt_2pi = 0.9189385332046727;

// The signed radii of one direction.
typedef struct {
	int n;
	double *scale;
} Pronvek_sample_scale_tp;

// The argument of Pronvek_ConditionalFunc while position idx is in hand.
typedef struct {
	int idx;
	int fidx;
	double *cmode;
	double *cmean;
	double *cmean0;
	double *cmean1;
	double **samples;
	Pronvek_sample_scale_tp *sample_scale;
	Pronvek_hidden_problem_tp *hidden_problem;
} Pronvek_ConditionalFunc_arg_tp;

namespace {
struct pass_work {
	int len = 0, nsample = 0, nantithetic = 0;
	std::vector<std::vector<double>> samples;
	std::vector<double *> sample_ptr;
	std::vector<std::vector<double>> radii;
	std::vector<Pronvek_sample_scale_tp> sample_scale;
	std::vector<double> cmean0, cmean1, cmean, cmode, cond_stdev, ldens_f, xx, ff;
	Pronvek_ConditionalFunc_arg_tp args = {};
};
} // namespace

static thread_local pass_work work;

// Radii per direction: four per antithetic group, one without groups.
static int radii_per_direction(const Pronvek_hidden_par_tp *p)
{
	return (p->nantithetic > 0 ? 4 * p->nantithetic : 1);
}

// Makes the work arrays anew when the settings ask for more than they hold.
static void ensure_work(int sub_n, const Pronvek_hidden_par_tp *p)
{
	pass_work &w = work;
	if (sub_n <= w.len && p->nsample <= w.nsample && p->nantithetic <= w.nantithetic && !w.cmode.empty()) {
		return;
	}
	w.len = std::max(w.len, sub_n);
	w.nsample = std::max(w.nsample, p->nsample);
	w.nantithetic = std::max(w.nantithetic, p->nantithetic);
	int v = (w.nantithetic > 0 ? 4 * w.nantithetic : 1);
	w.samples.assign(w.nsample, std::vector<double>(w.len, 0.0));
	w.radii.assign(w.nsample, std::vector<double>(v, 0.0));
	w.sample_ptr.resize(w.nsample);
	w.sample_scale.resize(w.nsample);
	for (int s = 0; s < w.nsample; s++) {
		w.sample_ptr[s] = w.samples[s].data();
		w.sample_scale[s].n = v;
		w.sample_scale[s].scale = w.radii[s].data();
	}
	for (auto *a : { &w.cmean0, &w.cmean1, &w.cmean, &w.cmode, &w.cond_stdev }) {
		a->assign(w.len, 0.0);
	}
}

// Swaps the calling thread's generator: saves the current state into *save
// (when save is given) and installs state.
static int switch_stream(void **save, void *state)
{
	if (save) {
		*save = Pronvek_uniform_getstate(NULL);
		if (!*save) {
			return Pronvek_ERROR_FMT(Pronvek_ERR_MISC, "%s", "Condition `Pronvek_uniform_getstate(NULL)' is not TRUE");
		}
	}
	int rc = Pronvek_uniform_setstate(state);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

int Pronvek_doit_hidden(Pronvek_hidden_problem_tp *hidden_problem, int sample)
{
	Pronvek_hidden_problem_tp *hp = hidden_problem;
	if (!hp) {
		return Pronvek_SUCCESS;
	}
	Pronvek_free(hp->rng_state_caller, __FILE__, __func__, __LINE__, Pronvek_source_id);
	hp->rng_state_caller = NULL;
	int rc = switch_stream(&hp->rng_state_caller, hp->rng_state);
	if (rc != Pronvek_SUCCESS) {
		if (hp->rng_state_caller) {
			Pronvek_uniform_setstate(hp->rng_state_caller);
		}
		goto done;
	}

	{
		int sub_n = hp->sub_graph->n, stop = hp->hidden_par->stop_idx;
		for (int k = stop; k < sub_n; k++) {
			hp->sub_x[k] = hp->sample[hp->map[k]] - hp->sub_mean[k];
		}
		hp->logdens = 0.0;
		for (int i = sub_n - 1; i >= stop && rc == Pronvek_SUCCESS; i--) {
			double l = 0.0;
			rc = Pronvek_doit_hidden_i(hp, sample, i, &l);
			hp->logdens += l;
		}
		if (rc == Pronvek_SUCCESS && sample) {
			for (int k = stop; k < sub_n; k++) {
				hp->sample[hp->map[k]] = hp->sub_x[k] + hp->sub_mean[k];
			}
		}
		// the caller's generator continues after the draws of the field
		int rc2 = switch_stream(NULL, hp->rng_state_caller);
		rc = (rc == Pronvek_SUCCESS ? rc2 : rc);
	}

done:
	Pronvek_free(hp->rng_state_caller, __FILE__, __func__, __LINE__, Pronvek_source_id);
	hp->rng_state_caller = NULL;
	return rc;
}

int Pronvek_sample_hidden(Pronvek_hidden_problem_tp *hidden_problem)
{
	int rc = Pronvek_doit_hidden(hidden_problem, 1);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
		return rc;
	}
	// the evaluation pass delivers the density record again
	Pronvek_hidden_par_tp *p = (hidden_problem ? hidden_problem->hidden_par : NULL);
	if (p && p->last_gdens && *p->last_gdens) {
		Pronvek_gdens_Free(*p->last_gdens);
		*p->last_gdens = NULL;
	}
	rc = Pronvek_doit_hidden(hidden_problem, 0);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

int Pronvek_evaluate_hidden(Pronvek_hidden_problem_tp *hidden_problem)
{
	int rc = Pronvek_doit_hidden(hidden_problem, 0);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

// Normalised directions with their radii for position i (positions fidx .. i - 1).
static int draw_directions(Pronvek_hidden_problem_tp *hp, int i, int fidx, int hi)
{
	const Pronvek_hidden_par_tp *p = hp->hidden_par;
	pass_work &w = work;
	int v = radii_per_direction(p), A = p->nantithetic, D = i - fidx;
	for (int s = 0; s < p->nsample; s++) {
		double *S = w.sample_ptr[s];
		for (int k = i + 1; k < hi; k++) {
			S[k] = w.cmean0[k];
		}
		S[i] = 0.0;
		if (p->nsample == 1 && A == 0) {
			for (int k = fidx; k < i; k++) {
				S[k] = 0.0;
			}
		} else {
			double ss = 0.0;
			for (int k = i - 1; k >= fidx; k--) {
				S[k] = Pronvek_stdnormal();
				ss += S[k] * S[k];
			}
			if (ss > 0.0) {
				double r = sqrt(ss);
				for (int k = fidx; k < i; k++) {
					S[k] /= r;
				}
			}
		}

		// the length of a standard normal vector of dimension D, stratified and antithetic
		Pronvek_sample_scale_tp *sc = &w.sample_scale[s];
		sc->n = v;
		auto radius = [D](double q) { return sqrt(gsl_cdf_chisq_Pinv(q, (double) D)); };
		if (D < 1) {
			std::fill(sc->scale, sc->scale + v, 0.0);
		} else {
			double u = Pronvek_uniform();
			if (A >= 1) {
				for (int j = 0; j < A; j++) {
					double o = (double) j / A + u;
					o = (o > 1.0 ? o - 1.0 : o);
					sc->scale[4 * j] = radius(o);
					sc->scale[4 * j + 1] = -radius(o);
					sc->scale[4 * j + 2] = radius(1.0 - o);
					sc->scale[4 * j + 3] = -radius(1.0 - o);
				}
			} else {
				sc->scale[0] = radius(Pronvek_uniform());
			}
		}

		Pronvek_CALL(Pronvek_solve_lt_sparse_matrix_special(S, &hp->sub_sm_fact, hp->sub_graph, i, fidx, 1));
		for (int k = i; k >= fidx; k--) {
			S[k] -= w.cmean0[k];
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_doit_hidden_i(Pronvek_hidden_problem_tp *hidden_problem, int sample, int i, double *ldens)
{
	Pronvek_hidden_problem_tp *hp = hidden_problem;
	Pronvek_hidden_par_tp *p = hp->hidden_par;
	Pronvek_graph_tp *G = p->neighgraph;
	int sub_n = hp->sub_graph->n, bw = std::max(0, hp->sub_sm_fact.bandwidth);
	pass_work &w = work;

	int fidx = i;
	if (G->nnbs[i] > 0) {
		fidx = std::min(i, G->nbs[i][0]);
	}
	if (fidx < 0) {
		return Pronvek_ERROR_FMT(Pronvek_ERR_PARAM, "%s", "Condition `fidx >= 0' is not TRUE");
	}
	ensure_work(sub_n, p);

	int hi = std::min(sub_n, i + bw + 1);
	for (int k = i + 1; k < hi; k++) {
		w.cmode[k] = w.cmean0[k] = w.cmean1[k] = hp->sub_x[k];
	}
	for (int k = fidx; k < i; k++) {
		w.cmode[k] = w.cmean0[k] = w.cmean1[k] = 0.0;
	}
	w.cmean0[i] = 0.0;
	w.cmean1[i] = 1.0;
	Pronvek_CALL(Pronvek_solve_lt_sparse_matrix_special(w.cmean0.data(), &hp->sub_sm_fact, hp->sub_graph, i, fidx, 1));
	Pronvek_CALL(Pronvek_solve_lt_sparse_matrix_special(w.cmean1.data(), &hp->sub_sm_fact, hp->sub_graph, i, fidx, 1));

	if (!p->gaussian && p->nsample > 0) {
		Pronvek_CALL(draw_directions(hp, i, fidx, hi));
	}
	w.args = { i, fidx, w.cmode.data(), w.cmean.data(), w.cmean0.data(), w.cmean1.data(),
		   w.sample_ptr.data(), w.sample_scale.data(), hp };

	double a = 0.0, b = 1.0, l = 0.0;
	Pronvek_gdens_tp *g = NULL;
	int gaussian = (p->gaussian || (p->nsample == 0 && hp->sub_weight[i] == 0.0));
	if (gaussian || p->cmeanmode != 3) {
		Pronvek_CALL(Pronvek_comp_cond_meansd(&a, &b, i, w.cmode.data(), 1, &hp->sub_sm_fact, hp->sub_graph));
		w.cmode[i] = (gaussian ? w.cmode[i] : a);
	} else {
		Pronvek_CALL(Pronvek_locate_cmode(w.cmode.data(), i, hp, &a, &b));
	}
	if (!gaussian) {
		g = Pronvek_gdens_Init(w.cmode[i] - p->range * b, w.cmode[i] + p->range * b, p->nresolution, p->nresolution,
				       p->norder, Pronvek_ConditionalFunc, &w.args);
		if (!g) {
			return Pronvek_ERROR_FMT(Pronvek_ERR_PARAM, "%s", "Condition `gdens' is not TRUE");
		}
	}

	if (sample) {
		// the field is drawn from the caller's stream, the points above from the set-up stream
		void *setup = NULL;
		int rc = switch_stream(&setup, hp->rng_state_caller);
		if (rc == Pronvek_SUCCESS) {
			Pronvek_free(hp->rng_state_caller, __FILE__, __func__, __LINE__, Pronvek_source_id);
			hp->rng_state_caller = NULL;
			if (gaussian) {
				double z = Pronvek_stdnormal();
				hp->sub_x[i] = a + b * z;
				l = -z * z / 2.0 - log(b) - log_sqrt_2pi;
			} else {
				Pronvek_gdens_Sample(g, &hp->sub_x[i], &l);
			}
			rc = switch_stream(&hp->rng_state_caller, setup);
		}
		Pronvek_free(setup, __FILE__, __func__, __LINE__, Pronvek_source_id);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_gdens_Free(g);
			return rc;
		}
	} else if (gaussian) {
		double z = (hp->sub_x[i] - a) / b;
		l = -z * z / 2.0 - log(b) - log_sqrt_2pi;
	} else {
		Pronvek_gdens_LDens(g, &hp->sub_x[i], &l);
	}

	*ldens = l;
	if (p->last_gdens && i == sub_n - 1) {
		*p->last_gdens = g;
		if (p->last_mean) {
			*p->last_mean = hp->sub_mean[i];
		}
		if (p->last_stdev) {
			*p->last_stdev = b;
		}
	} else {
		Pronvek_gdens_Free(g);
	}
	return Pronvek_SUCCESS;
}

double Pronvek_ConditionalFunc(double x, void *arg)
{
	Pronvek_ConditionalFunc_arg_tp *A = (Pronvek_ConditionalFunc_arg_tp *) arg;
	Pronvek_hidden_problem_tp *hp = A->hidden_problem;
	const Pronvek_hidden_par_tp *p = hp->hidden_par;
	Pronvek_graph_tp *G = p->neighgraph;
	pass_work &w = work;
	int i = A->idx, fidx = A->fidx;
	int v = (p->nsample > 0 && !p->gaussian ? radii_per_direction(p) : 0), N = v * p->nsample;

	double m = 0.0;
	Pronvek_comp_cond_meansd(&m, &w.cond_stdev[i], i, A->cmode, 1, &hp->sub_sm_fact, hp->sub_graph);
	double s_i = w.cond_stdev[i];
	if (p->cmeanmode == 3) {
		A->cmode[i] = x;
		for (int j = i - 1; j >= fidx; j--) {
			Pronvek_locate_cmode(A->cmode, j, hp, NULL, &w.cond_stdev[j]);
		}
	}

	double H = (x - m) / s_i;
	if (p->neightype == 1 && p->cmeanmode == 2) {
		for (int jj = 0; jj < G->nnbs[i] && G->nbs[i][jj] < i; jj++) {
			int k = G->nbs[i][jj];
			A->cmean[k] = A->cmean0[k] + (A->cmean1[k] - A->cmean0[k]) * H;
		}
	} else {
		for (int k = i - 1; k >= fidx; k--) {
			A->cmean[k] = A->cmean0[k] + (A->cmean1[k] - A->cmean0[k]) * H;
		}
	}

	double u = 0.0;
	if (N >= 1) {
		w.ldens_f.assign(N, 0.0);
		if ((int) w.xx.size() < N) {
			w.xx.resize(N);
			w.ff.resize(N);
		}
		if (p->cmeanmode == 3) {
			for (int s = 0; s < p->nsample; s++) {
				for (int k = i - 1; k >= fidx; k--) {
					double delta = A->cmode[k] - A->cmean[k], sd = w.cond_stdev[k];
					for (int r = 0; r < v; r++) {
						w.ldens_f[s * v + r] += (2.0 * A->sample_scale[s].scale[r] * A->samples[s][k] + delta) *
									delta * (-1.0 / (2.0 * sd * sd));
					}
				}
			}
		}
		for (int jj = 0; jj < G->nnbs[i] && G->nbs[i][jj] < i; jj++) {
			int k = G->nbs[i][jj];
			if (hp->sub_weight[k] == 0.0) {
				continue;
			}
			double centre = (p->cmeanmode == 3 ? A->cmode[k] : A->cmean[k]);
			for (int s = 0; s < p->nsample; s++) {
				for (int r = 0; r < v; r++) {
					w.xx[s * v + r] = centre + A->samples[s][k] * A->sample_scale[s].scale[r];
				}
			}
			Pronvek_loglFunc_wrapper(w.ff.data(), w.xx.data(), N, k, NULL, hp->loglFunc_arg);
			for (int j = 0; j < N; j++) {
				w.ldens_f[j] += hp->sub_weight[k] * w.ff[j];
			}
		}
		// log of the mean of exp(ldens_f), scaled so that it cannot overflow
		double mx = *std::max_element(w.ldens_f.begin(), w.ldens_f.begin() + N), sum = 0.0;
		for (int j = 0; j < N; j++) {
			sum += exp(w.ldens_f[j] - mx);
		}
		double lmean = mx + log(sum / N);
		u = (!(lmean > log(FLT_MIN)) ? -FLT_MAX : lmean);
	}

	double r_i = 0.0;
	if (hp->sub_weight[i] != 0.0) {
		Pronvek_loglFunc_wrapper(&r_i, &x, 1, i, NULL, hp->loglFunc_arg);
	}
	return -(x - m) * (x - m) / (2.0 * s_i * s_i) + hp->sub_weight[i] * r_i + u;
}

int Pronvek_locate_cmode(double *v, int k, Pronvek_hidden_problem_tp *hidden_problem, double *cmean, double *cstdev)
{
	Pronvek_hidden_problem_tp *hp = hidden_problem;
	double m = 0.0, s = 1.0;
	Pronvek_CALL(Pronvek_comp_cond_meansd(&m, &s, k, v, 1, &hp->sub_sm_fact, hp->sub_graph));
	if (cmean) {
		*cmean = m;
	}
	if (cstdev) {
		*cstdev = s;
	}

	const double h = 0.0001;
	double wk = hp->sub_weight[k], z = m, f = 0.25;
	for (int step = 1; step <= 50; step++) {
		double pts[3] = { z - h, z, z + h }, R[3] = { 0.0, 0.0, 0.0 }, t[3];
		if (wk != 0.0) {
			Pronvek_loglFunc_wrapper(R, pts, 3, k, NULL, hp->loglFunc_arg);
		}
		for (int j = 0; j < 3; j++) {
			t[j] = wk * R[j] - (pts[j] - m) * (pts[j] - m) / (2.0 * s * s);
		}
		double g = (t[2] - t[0]) / 2.0, hh = (t[2] - 2.0 * t[1] + t[0]) / h;
		if (hh != 0.0) {
			double newton = g / hh;
			z -= std::min(f, 1.0) * newton;
			if (fabs(newton) < h && step < 50) {
				v[k] = z;
				return Pronvek_SUCCESS;
			}
		}
		f += 0.25;
	}
	v[k] = m;
	return Pronvek_SUCCESS;
}
