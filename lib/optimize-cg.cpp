// Conjugate-gradient search of the latent mode: each iteration takes the
// gradient of the objective, makes it conjugate to the last few directions with
// respect to the precision plus the likelihood curvature on its diagonal, and
// moves along it by a one-dimensional Newton line search. Nothing is
// factorised. Also the objective itself, which the Newton-Raphson log uses.
//
// The objective on the free nodes y:
//   F(y) = sum_i (b_i y_i - 1/2 y_i (Q y)_i + d_i loglik_i(y_i)) - 1/2 P(y),
// Q with the wrapper's diagonal and P the weighted squared residual of soft
// constraints.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <gsl/gsl_math.h>

#include "error-handler.h"
#include "openmp.h"
#include "optimize.h"
#include "utils.h"

// Pronvek_optimize2 drives the search: it builds a gradient, removes earlier directions from it
// with Pronvek_Qadjust, and passes the result to Pronvek_linesearch, which moves op->mode in
// place. Vectors here use the free-node numbering 0 to n-1; op->map gives each node's position in
// op->x_vec, which is refreshed from the current point before the likelihood is evaluated. The
// diagonal c is shared with the precision function: it is raised while directions are made
// conjugate and restored before the line search.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const double exact_zero = 2.220446049250313e-16;

// True for an exact zero (or NaN) under the library's zero test.
static int is_zero(double v)
{
	// The tolerance scales with the larger argument, so against 0.0 even 1e-300 counts as
	// non-zero.
	return gsl_fcmp(v, 0.0, exact_zero) == 0;
}

// Subtracts from p its projection on u in the inner product of Q, leaving p'Qu = 0. With Q =
// diag(2, 1), u = (1, 0) and p = (3, 4), delta is 2, eps is 6, and p becomes (0, 4). An all-zero u
// gives delta = 0 and leaves p unchanged, so an empty direction slot does no harm.
int Pronvek_Qadjust(double *p, double *u, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg)
{
	int n = graph->n;
	std::vector<double> w(n);
	Pronvek_Qx(w.data(), u, graph, Qfunc, Qfunc_arg);
	double delta = 0.0, eps = 0.0;
	for (int i = 0; i < n; i++) {
		delta += u[i] * w[i];
		eps += p[i] * w[i];
	}
	if (delta > 0.0 && !is_zero(eps)) {
		double r = eps / delta;
		for (int i = 0; i < n; i++) {
			p[i] -= r * u[i];
		}
	}
	return Pronvek_SUCCESS;
}

// Evaluates the objective at mode + t dir without moving the mode, but leaves that trial point in
// op->x_vec. dir is not read when t is 0, so it may then be NULL.
double Pronvek_linesearch_func(double *dir, Pronvek_optimize_problem_tp *opt_problem, double t)
{
	Pronvek_optimize_problem_tp *op = opt_problem;
	int n = op->sub_graph->n;
	std::vector<double> y(op->mode, op->mode + n), v(n);
	if (t != 0.0) {
		for (int i = 0; i < n; i++) {
			y[i] += t * dir[i];
		}
	}
	Pronvek_Qx(v.data(), y.data(), op->sub_graph, op->Qfunc, op->Qfunc_arg);
	for (int i = 0; i < n; i++) {
		op->x_vec[op->map[i]] = y[i];
	}

	double total = 0.0;
	int tid = Pronvek_thread_id;
#pragma omp parallel
	{
		PRONVEK_THREAD_ID_COPY(tid);
		double part = 0.0;
#pragma omp for schedule(static)
		for (int i = 0; i < n; i++) {
			part += (op->b[i] - 0.5 * v[i]) * y[i];
			if (op->d[i] != 0.0) {
				double ll = 0.0;
				op->loglFunc(&ll, &y[i], 1, op->map[i], op->x_vec, op->loglFunc_arg);
				part += op->d[i] * ll;
			}
		}
#pragma omp atomic
		// Threads add their parts in no fixed order, so the last digits of the sum can vary
		// between runs.
		total += part;
	}
	Pronvek_thread_id = tid;

	if (op->constr && (op->constr->errcov_diagonal || op->constr->errcov_general)) {
		double sqr = 0.0;
		Pronvek_eval_constr(NULL, &sqr, y.data(), op->constr, op->sub_graph);
		total -= 0.5 * sqr;
	}
	return total;
}

// Square root of single-precision epsilon: the threshold of the oscillation test.
static const double oscillation_tol = 0.00034526698300124393;

// Newton's method on the scalar step t, re-expanding the likelihood at the moved mode each round.
// Q dir is computed once because dir stays fixed. On failure, the steps already taken remain in
// op->mode.
int Pronvek_linesearch(Pronvek_optimize_problem_tp *opt_problem, double *dir)
{
	Pronvek_optimize_problem_tp *op = opt_problem;
	Pronvek_optimize_param_tp *par = op->optpar;
	if (par->max_linesearch_iter < 1) {
		Pronvek_ERROR(Pronvek_ERR_LINE);
		return Pronvek_ERR_LINE;
	}

	int n = op->sub_graph->n, tid = Pronvek_thread_id;
	std::vector<double> f1(n), f2(n), v(n), hist(par->max_linesearch_iter, 0.0);
	Pronvek_Qx(v.data(), dir, op->sub_graph, op->Qfunc, op->Qfunc_arg);

	for (int it = 0;;) {
		for (int i = 0; i < n; i++) {
			op->x_vec[op->map[i]] = op->mode[i];
		}
#pragma omp parallel
		{
			PRONVEK_THREAD_ID_COPY(tid);
#pragma omp for schedule(static)
			for (int i = 0; i < n; i++) {
				f1[i] = f2[i] = 0.0;
				if (op->d[i] != 0.0) {
					Pronvek_2order_taylor(NULL, &f1[i], &f2[i], 1.0, op->mode[i], op->map[i], op->x_vec,
							      op->loglFunc, op->loglFunc_arg, &par->step_len, &par->stencil);
				}
			}
		}
		Pronvek_thread_id = tid;

		double N = 0.0, D = 0.0;
		for (int i = 0; i < n; i++) {
			// N and D are the first and second derivatives along dir at the current mode; the
			// symmetry of Q lets v replace a new product with the mode.
			N += op->d[i] * dir[i] * f1[i] + dir[i] * op->b[i] - v[i] * op->mode[i];
			D += op->d[i] * dir[i] * dir[i] * f2[i] - dir[i] * v[i];
		}

		double t = 0.0, S = 0.0;
		int oscillating = 0;
		if (!is_zero(N) && !is_zero(D)) {
			// The step is held within one length of dir: N = 6 and D = -2 give 3, cut to 1.
			t = std::min(1.0, std::max(-1.0, -N / D));
			hist[it] = t;
			// Detects steps such as 0.5, -0.5, 0.5, -0.5, 0.5, which jump between two points.
			// Halving the last one lands midway, and the search then stops there.
			if (it > 3 && fabs(t - hist[it - 2]) < oscillation_tol && fabs(hist[it - 1] - hist[it - 3]) < oscillation_tol &&
			    fabs(hist[it - 1] + t) < oscillation_tol) {
				t *= 0.5;
				hist[it] = t;
				oscillating = 1;
			}
			for (int i = 0; i < n; i++) {
				op->mode[i] += t * dir[i];
				S += dir[i] * dir[i];
			}
		}
		// Root mean square change per node; a zero N or D leaves t, and so the step, at 0.
		double step2 = t * t * S / n;
		double step = (step2 > 0.0 ? sqrt(step2) : 0.0);
		if (step < par->nr_abserr || oscillating) {
			if (par->fp) {
				fprintf(par->fp, "%22.10e%6d", Pronvek_linesearch_func(NULL, op, 0.0), it + 1);
			}
			return Pronvek_SUCCESS;
		}
		it++;
		if (it >= par->max_linesearch_iter) {
			Pronvek_ERROR(Pronvek_ERR_LINE);
			return Pronvek_ERR_LINE;
		}
	}
}

int Pronvek_optimize2(Pronvek_optimize_problem_tp *opt_problem, Pronvek_store_tp *store)
{
	(void) store;
	Pronvek_optimize_problem_tp *op = opt_problem;
	Pronvek_optimize_param_tp *par = op->optpar;
	// The ring has one slot more than the K directions kept, so the new direction never overwrites
	// one still in use.
	int n = op->sub_graph->n, K = std::max(par->cg_directions, 0), nslot = K + 1, tid = Pronvek_thread_id;
	// A restart period below 1 would divide by zero: it means a restart every iteration.
	int restart = std::max(par->cg_restart, 1);
	// Taking the larger limit lets a fixed_iter above max_iter run to its full count.
	int max_iter = std::max(par->max_iter, par->fixed_iter);
	double *c = op->Qfunc_arg->c;
	std::vector<double> c_saved(c, c + n), q(n), old(n), slots((size_t) nslot * n, 0.0);

	if (par->fp) {
		fprintf(par->fp, "\n%6s%22s%6s%22s\n", "Iter", "Value", "SubIt", "StepLength");
		fprintf(par->fp, " --------------------------------------------------------\n");
	}
	if (max_iter < 1) {
		return Pronvek_ERR_CG;
	}

	int rc = Pronvek_ERR_CG;
	for (int g = 0, r = 0;; g++) {
		if (par->fp) {
			fprintf(par->fp, "%6d", g);
		}
		std::copy(c_saved.begin(), c_saved.end(), c);

		Pronvek_Qx(q.data(), op->mode, op->sub_graph, op->Qfunc, op->Qfunc_arg);
		for (int i = 0; i < n; i++) {
			q[i] = op->b[i] - q[i];
			op->x_vec[op->map[i]] = op->mode[i];
		}
#pragma omp parallel
		{
			PRONVEK_THREAD_ID_COPY(tid);
#pragma omp for schedule(static)
			for (int i = 0; i < n; i++) {
				if (op->d[i] != 0.0) {
					double df = 0.0, ddf = 0.0;
					Pronvek_2order_taylor(NULL, &df, &ddf, op->d[i], op->mode[i], op->map[i], op->x_vec,
							      op->loglFunc, op->loglFunc_arg, &par->step_len, &par->stencil);
					q[i] += df;
					// Only negative curvature is used: ddf = -3 adds 3 and ddf = 2 adds 0, so the
					// diagonal is never lowered.
					c[i] += std::max(0.0, -ddf);
				}
			}
		}
		Pronvek_thread_id = tid;

		// A restart iteration searches along the plain gradient; with a period of 10 this happens
		// at g = 9, 19 and so on.
		if ((g + 1) % restart == 0) {
			std::fill(slots.begin(), slots.begin() + (size_t) K * n, 0.0);
		} else {
			int m = std::min(g, K);
			for (int l = 1; l <= m; l++) {
				// Steps back l slots with wrap-around: for nslot = 3 and r = 0, l = 1 gives slot 2
				// and l = 2 gives slot 1.
				int s = ((r - l) % nslot + nslot) % nslot;
				Pronvek_Qadjust(q.data(), &slots[(size_t) s * n], op->sub_graph, op->Qfunc, op->Qfunc_arg);
			}
		}

		// The line search needs the original diagonal, since it accounts for the likelihood
		// curvature itself through f2.
		std::copy(c_saved.begin(), c_saved.end(), c);
		double *dir = &slots[(size_t) r * n];
		std::copy(q.begin(), q.end(), dir);
		std::copy(op->mode, op->mode + n, old.begin());
		int lrc = Pronvek_linesearch(op, dir);
		if (lrc != Pronvek_SUCCESS) {
			Pronvek_ERROR(lrc);
			rc = lrc;
			break;
		}

		double s = 0.0;
		for (int i = 0; i < n; i++) {
			s += (old[i] - op->mode[i]) * (old[i] - op->mode[i]);
		}
		double rms = sqrt(std::max(s, 0.0) / n);
		if (par->fp) {
			fprintf(par->fp, "%22.10e\n", rms);
		}
		// With fixed_iter set, the step length is ignored and only the iteration count ends the
		// search successfully.
		if ((par->fixed_iter < 1 && rms < par->cg_abserr) || (par->fixed_iter >= 1 && g + 1 == par->fixed_iter)) {
			rc = Pronvek_SUCCESS;
			break;
		}
		r = (r + 1) % nslot;
		if (g + 1 >= max_iter) {
			rc = Pronvek_ERR_CG;
			break;
		}
	}

	// Both successful and failed exits from the loop pass here, so the caller gets its diagonal
	// back.
	std::copy(c_saved.begin(), c_saved.end(), c);
	return rc;
}
