// Dense BFGS minimiser: the iteration, the line search, the initial matrix and
// its restarts, the convergence test, the numerical gradient and the protocol.
//
// The quasi-Newton matrix is updated by the BFGS formula with Powell's damping
// (M. J. D. Powell, "A fast algorithm for nonlinearly constrained optimization
// calculations", 1978): a curvature pair with s . y < 0.2 s^T B s is replaced by
// theta y + (1 - theta) B s, which gives s . y = 0.2 s^T B s and keeps A
// positive definite. The matrix is refactorised after each update; an update
// whose factorisation fails is refused and the old matrix kept.
//
// This file owns the global blocks of the minimiser (declared in domin.h).
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <string.h>

#include "domin-interface.h"
#include "domin.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

domin_dim_tp domin_dim_;
domin_xst_tp domin_xst_;
domin_xdat_tp domin_xdat_;
domin_bfgsdat_tp domin_bfgsdat_;
domin_bfgsparam_tp domin_bfgsparam_;
domin_count_tp domin_count_;
domin_gradinf_tp domin_gradinf_;
domin_ident_tp domin_ident_;
domin_mach_tp domin_mach_;
domin_param_tp domin_param_;
domin_stepparam_tp domin_stepparam_;

// Tolerances handed over by domin_seteps_; negative: not set.
static double set_epsx = -1.0, set_epsf = -1.0, set_epsg = -1.0;

#define NM DOMIN_NMAX
#define A_(i, j) domin_bfgsdat_.a[(i) + (j) * NM]

// Euclidean norm with scaling by the largest magnitude; 0 for n < 1 or a zero vector.
static double vecnor(int n, const double *v)
{
	double m = 0.0, ss = 0.0;
	for (int i = 0; i < n; i++) {
		m = fmax(m, fabs(v[i]));
	}
	if (n < 1 || m == 0.0) {
		return 0.0;
	}
	for (int i = 0; i < n; i++) {
		double r = v[i] / m;
		ss += r * r;
	}
	return m * sqrt(ss);
}

static double dot(int n, const double *a, const double *b)
{
	double s = 0.0;
	for (int i = 0; i < n; i++) {
		s += a[i] * b[i];
	}
	return s;
}

// R^T R = A, A from adiag and the strict lower triangle, R into the upper
// triangle. Returns 1 when a pivot is not positive, else 0.
static int chol(int n)
{
	for (int j = 0; j < n; j++) {
		for (int i = j; i < n; i++) {
			double s = (i == j) ? domin_bfgsdat_.adiag[j] : A_(i, j);
			for (int k = 0; k < j; k++) {
				s -= A_(k, j) * A_(k, i);
			}
			if (i == j) {
				if (!(s > 0.0)) {
					return 1;
				}
				A_(j, j) = sqrt(s);
			} else {
				A_(j, i) = s / A_(j, j);
			}
		}
	}
	return 0;
}

// Solves R^T R z = v.
static void cholsol(int n, const double *v, double *z)
{
	for (int i = 0; i < n; i++) {
		double s = v[i];
		for (int k = 0; k < i; k++) {
			s -= A_(k, i) * z[k];
		}
		z[i] = s / A_(i, i);
	}
	for (int i = n - 1; i >= 0; i--) {
		double s = z[i];
		for (int k = i + 1; k < n; k++) {
			s -= A_(i, k) * z[k];
		}
		z[i] = s / A_(i, i);
	}
}

// trace(A^-1) = the squared Frobenius norm of R^-1, column by column of R^-1.
static double trace_inverse(int n)
{
	double tr = 0.0, w[NM];
	for (int j = 0; j < n; j++) {
		for (int i = j; i >= 0; i--) {
			double s = (i == j) ? 1.0 : 0.0;
			for (int k = i + 1; k <= j; k++) {
				s -= A_(i, k) * w[k];
			}
			w[i] = s / A_(i, i);
			tr += w[i] * w[i];
		}
	}
	return tr;
}

static double min_rdiag(int n)
{
	double m = A_(0, 0);
	for (int i = 1; i < n; i++) {
		m = fmin(m, A_(i, i));
	}
	return m;
}

static double sum_adiag(int n)
{
	double s = 0.0;
	for (int i = 0; i < n; i++) {
		s += domin_bfgsdat_.adiag[i];
	}
	return s;
}

// A non-finite value counts as a point that could not be evaluated.
static void eval_f(double *x, double *f, int *ierr)
{
	domin_f_(x, f, ierr);
	if (*ierr == 0 && !isfinite(*f)) {
		*ierr = 1;
	}
}

static void eval_g(double *x, double *g, int *ierr)
{
	if (domin_gradinf_.gradinf) {
		domin_gradf_(x, g, ierr);
	} else {
		domin_numgradf_(x, g, ierr);
	}
	for (int i = 0; i < domin_dim_.n && *ierr == 0; i++) {
		if (!isfinite(g[i])) {
			*ierr = 1;
		}
	}
}

int domin_numgradf_(double *x, double *g, int *ierr)
{
	static const double mult[6] = { -1.0, 1.0, -2.0, 2.0, -4.0, 4.0 };
	int n = domin_dim_.n;
	double xt[NM];

	domin_count_.ng++;
	*ierr = 0;
	for (int i = 0; i < n; i++) {
		xt[i] = x[i];
	}
	for (int i = 0; i < n; i++) {
		double h = (fabs(x[i]) + 1.0) * domin_mach_.numgrad_h, fv[6];
		for (int k = 0; k < 6; k++) {
			xt[i] = x[i] + mult[k] * h;
			domin_f_(xt, &fv[k], ierr);
			if (*ierr) {
				return Pronvek_SUCCESS;
			}
		}
		xt[i] = x[i];
		double d1 = (fv[1] - fv[0]) / (2.0 * h), d2 = (fv[3] - fv[2]) / (4.0 * h), d3 = (fv[5] - fv[4]) / (8.0 * h);
		// Richardson: removes the h^2 and h^4 terms of the central difference.
		g[i] = d1 + 0.4 * (d1 - d2) + ((d1 - d2) - (d2 - d3)) / 45.0;
	}
	return Pronvek_SUCCESS;
}

// The scaled identity A = s0 I at the current point, s0 from the gradient
// difference to a nearby point x'. Leaves g = the gradient at x. Returns 0, or
// 1 when a gradient could not be evaluated.
static int initia(void)
{
	int n = domin_dim_.n, ierr = 0;
	double epsx = domin_param_.epsx, *x = domin_xdat_.x, *g = domin_xdat_.g;
	double xp[NM], delta[NM], gp[NM], y[NM];

	for (int i = 0; i < n; i++) {
		xp[i] = x[i] * (1.0 + epsx) + (x[i] >= 0.0 ? 1.0 : -1.0) * epsx * epsx;
		delta[i] = x[i] - xp[i];
	}
	eval_g(x, g, &ierr);
	if (ierr) {
		return 1;
	}
	if (domin_bfgsparam_.it == 0) {
		domin_bfgsparam_.gtol = domin_param_.epsg * (vecnor(n, g) + domin_param_.epsg);
	}
	eval_g(xp, gp, &ierr);
	if (ierr) {
		return 1;
	}
	for (int i = 0; i < n; i++) {
		y[i] = g[i] - gp[i];
	}
	double s0 = vecnor(n, y) / vecnor(n, delta) / n;
	if (!(s0 > sqrt(domin_mach_.eps)) || !isfinite(s0)) {
		s0 = 1.0;
	}

	memset(domin_bfgsdat_.a, 0, sizeof(domin_bfgsdat_.a));
	for (int i = 0; i < n; i++) {
		domin_bfgsdat_.adiag[i] = s0;
		A_(i, i) = sqrt(s0);
	}
	domin_bfgsdat_.trace_a = s0 * n;
	domin_bfgsdat_.trace_ainv = n / s0;
	return 0;
}

static double *prot_row(void)
{
	int it = domin_bfgsparam_.it;
	return domin_bfgsdat_.prot[(it >= 1 ? it : 1) - 1];
}

// A restart: the initial matrix again at the current point. Returns initia's flag.
static int refresh(void)
{
	domin_count_.restarts++;
	prot_row()[DOMIN_PROT_RESTART] = 1.0;
	return initia();
}

// The condition estimate of A.
static double condition(int n)
{
	double ta = domin_bfgsdat_.trace_a, ti = domin_bfgsdat_.trace_ainv;
	if (ta > 0.0 && ti > 0.0) {
		return ta * ti / ((double) n * n);
	}
	double r = min_rdiag(n);
	return sum_adiag(n) / (r * r);
}

// Line search along -d from x. Sets domin_stepparam_.result.
static void step(void)
{
	domin_xdat_tp *X = &domin_xdat_;
	domin_stepparam_tp *P = &domin_stepparam_;
	int n = domin_dim_.n, ierr = 0;
	double xt[NM], ft = 0.0;

	// Keep the step inside the box |dx_i| <= (|x_i| + 1)(box - 1).
	double ddold = dot(n, X->d, X->d_old);
	P->dskal = 1.0;
	for (int i = 0; i < n; i++) {
		double bound = (fabs(X->x[i]) + 1.0) * (P->box - 1.0);
		if (fabs(X->d[i]) > bound) {
			P->dskal = fmin(P->dskal, bound / fabs(X->d[i]));
		}
	}
	if (P->dskal < 1.0) {
		for (int i = 0; i < n; i++) {
			X->d[i] *= P->dskal;
		}
		X->dnorm *= P->dskal;
		X->dirder *= P->dskal;
		ddold *= P->dskal;
	}

	double sigma = 1.0, best_sigma = 9999999.0, best_f = 9999999.0, dg = X->dirder;
	int accept = 0;
	while (!accept) {
		for (int i = 0; i < n; i++) {
			xt[i] = X->x[i] - sigma * X->d[i];
		}
		eval_f(xt, &ft, &ierr);
		if (ierr) {
			if (sigma > 1.0) {
				sigma = best_sigma;
				ft = best_f;
				accept = 1;
			} else {
				sigma *= 0.5;
				if (sigma < P->sigmin) {
					P->result = -1;
					return;
				}
			}
		} else if (sigma <= 1.0) {
			if (sigma * P->armijo * dg <= X->f - ft) {
				double turn = fabs(ddold) / (X->dnorm * X->dnorm_old);
				if (sigma == 1.0 && turn >= P->extrap && X->sigma >= 1.0) {
					best_sigma = sigma;
					best_f = ft;
					if (dg <= X->f - ft) {
						sigma = fmin(2.0, P->sigmax);
					} else {
						double q = dg / (2.0 * (ft - X->f + dg));
						sigma = fmin(fmax(q, 2.0), P->sigmax);
					}
				} else {
					accept = 1;
				}
			} else {
				// Minimum of the quadratic through f, its slope and f_t, at most sigma / 2.
				double q = sigma * sigma * dg / (2.0 * (sigma * dg + ft - X->f));
				q = fmin(q, 0.5 * sigma);
				sigma = fmax(sigma * P->reduce, q);
				if (sigma < P->sigmin) {
					P->result = -1;
					return;
				}
			}
		} else if (ft <= best_f) {
			if (sigma >= P->sigmax) {
				accept = 1;
			} else {
				best_sigma = sigma;
				best_f = ft;
				sigma = fmin(2.0 * sigma, P->sigmax);
			}
		} else {
			sigma = best_sigma;
			ft = best_f;
			accept = 1;
		}
		if (accept) {
			for (int i = 0; i < n; i++) {
				xt[i] = X->x[i] - sigma * X->d[i];
			}
		}
	}

	X->f_old = X->f;
	X->xnorm_old = X->xnorm;
	X->dnorm_old = X->dnorm;
	X->sigma_old = X->sigma;
	for (int i = 0; i < n; i++) {
		X->x_old[i] = X->x[i];
		X->d_old[i] = X->d[i];
		X->g_old[i] = X->g[i];
		X->x[i] = xt[i];
		// The step as taken in exact arithmetic: B s = -sigma dskal g_old then holds
		// to rounding in the update, also when s is tiny against x.
		X->s[i] = -sigma * X->d[i];
	}
	X->f = ft;
	X->sigma = sigma;
	eval_g(X->x, X->g, &ierr);
	X->xnorm = vecnor(n, X->x);
	P->result = ierr ? -2 : 1;
}

// The BFGS update A := A + u u^T - v v^T after a successful step, damped where
// the curvature s . y is too small. B s = -sigma dskal g_old, since the search
// direction d (scaled by dskal) solves B d = dskal g_old.
static void update(void)
{
	domin_xdat_tp *X = &domin_xdat_;
	domin_bfgsdat_tp *D = &domin_bfgsdat_;
	int n = domin_dim_.n;
	double y[NM], *u = D->u, *v = D->v, *prot = prot_row();
	double sigma = X->sigma, dskal = domin_stepparam_.dskal;

	for (int i = 0; i < n; i++) {
		y[i] = X->g[i] - X->g_old[i];
	}
	double sy = dot(n, X->s, y), yy = dot(n, y, y);
	double dgs = dot(n, X->d, X->g_old) / dskal;
	double t = dgs * (sigma * dskal) * (sigma * dskal);	       // s^T B s

	double theta = 1.0;
	if (sy < domin_bfgsparam_.eps4 * yy && sy < 0.2 * t) {
		theta = 0.8 * t / (t - sy);
		if (theta != 1.0) {
			domin_count_.modsteps++;
		}
		for (int i = 0; i < n; i++) {
			y[i] = theta * y[i] + (1.0 - theta) * (-sigma * dskal * X->g_old[i]);
		}
		sy = dot(n, X->s, y);
	}
	domin_bfgsparam_.theta = theta;
	prot[DOMIN_PROT_THETA] = theta;
	if (!(sy > 0.0) || !(dgs > 0.0)) {
		// Nothing positive definite to add: keep the matrix.
		domin_count_.noupdates++;
		prot[DOMIN_PROT_UPDATE] = -1.0;
		return;
	}
	double ru = 1.0 / sqrt(sy), rv = 1.0 / sqrt(dgs);
	for (int i = 0; i < n; i++) {
		u[i] = y[i] * ru;
		v[i] = X->g_old[i] * rv;
	}

	memcpy(D->a_save, D->a, sizeof(D->a));
	memcpy(D->adiag_save, D->adiag, sizeof(D->adiag));
	for (int j = 0; j < n; j++) {
		D->adiag[j] += u[j] * u[j] - v[j] * v[j];
		for (int i = j + 1; i < n; i++) {
			A_(i, j) += u[i] * u[j] - v[i] * v[j];
		}
	}
	if (chol(n)) {
		memcpy(D->a, D->a_save, sizeof(D->a));
		memcpy(D->adiag, D->adiag_save, sizeof(D->adiag));
		domin_count_.noupdates++;
		prot[DOMIN_PROT_UPDATE] = -1.0;
		return;
	}
	domin_count_.updates++;
	prot[DOMIN_PROT_UPDATE] = 1.0;
	if (D->trace_a > 0.0) {
		D->trace_a += dot(n, u, u) - dot(n, v, v);
	}
	if (D->trace_ainv > 0.0) {
		D->trace_ainv = trace_inverse(n);
	}
}

static void set_code(double code)
{
	domin_bfgsparam_.code = code;
}

// The iteration from the start vector.
static void bfgs(void)
{
	domin_xdat_tp *X = &domin_xdat_;
	domin_bfgsparam_tp *P = &domin_bfgsparam_;
	double eps = domin_mach_.eps;
	int n = domin_dim_.n, ierr = 0;

	for (int i = 0; i < n; i++) {
		X->x[i] = X->x_old[i] = domin_xst_.x[i];
		X->s[i] = fabs(X->x[i]) + 1.0;
		X->d_old[i] = 0.0;
	}
	X->xnorm = vecnor(n, X->x);
	P->it = 0;
	P->theta = 1.0;
	set_code(0.0);
	if (initia()) {
		set_code(DOMIN_EVAL_FAILED);
		return;
	}
	X->sigma = X->sigma_old = 0.0;
	X->dnorm_old = 1.0;

	eval_f(X->x, &X->f, &ierr);
	if (!ierr) {
		eval_g(X->x, X->g, &ierr);
	}
	if (ierr) {
		set_code(DOMIN_EVAL_FAILED);
		return;
	}

	int small = 0;
	double cond_prev = 0.0;
	for (int k = 1; k <= P->itmax; k++) {
		P->it = k;
		double *prot = prot_row();
		prot[DOMIN_PROT_IT] = k;
		prot[DOMIN_PROT_F] = X->f;
		prot[DOMIN_PROT_DELX] = vecnor(n, X->s);
		prot[DOMIN_PROT_NGRAD] = vecnor(n, X->g);
		prot[DOMIN_PROT_RESTART] = -1.0;

		int restarted = 0;
		if (k >= 2) {
			double r = min_rdiag(n);
			int degenerate = (domin_bfgsdat_.trace_a > 1.0 / eps && domin_bfgsdat_.trace_ainv > 1.0 / eps) ||
					 r * r < eps * sum_adiag(n) || cond_prev > 1.0 / P->eps4;
			if (degenerate) {
				if (refresh()) {
					set_code(DOMIN_EVAL_FAILED);
					return;
				}
				restarted = 1;
			}
		}

		double cond = condition(n);
		prot[DOMIN_PROT_COND] = cond;
		double gnorm = vecnor(n, X->g);
		if (gnorm <= fmax(P->gtol, cond * eps) &&
		    vecnor(n, X->s) <= domin_param_.epsx * (domin_param_.epsx + X->xnorm)) {
			set_code(DOMIN_CONVERGED);
			return;
		}

		for (;;) {
			cholsol(n, X->g, X->d);
			X->dnorm = vecnor(n, X->d);
			if (X->dnorm == 0.0) {
				set_code(DOMIN_ZERO_DIRECTION);
				return;
			}
			X->dirder = dot(n, X->d, X->g);
			prot[DOMIN_PROT_DIRDER] = X->dirder;
			if (0.01 * X->dirder <= 100.0 * eps * (fabs(X->f) + 1.0)) {
				set_code(DOMIN_SMALL_DIRDER);
				return;
			}
			step();
			prot[DOMIN_PROT_SIGMA] = X->sigma;
			prot[DOMIN_PROT_DSKAL] = domin_stepparam_.dskal;
			prot[DOMIN_PROT_ND] = X->dnorm;
			if (domin_stepparam_.result == 1) {
				break;
			}
			prot[DOMIN_PROT_RESTART] = 1.0;
			if (restarted) {
				set_code(DOMIN_SEARCH_FAILED);
				return;
			}
			if (refresh()) {
				set_code(DOMIN_EVAL_FAILED);
				return;
			}
			restarted = 1;
		}
		prot[DOMIN_PROT_NF] = domin_count_.nf;
		if (domin_param_.print[3]) {
			printf("%5d %.12g %.6g %.6g %.6g\n", k, X->f, vecnor(n, X->g), X->dirder, X->sigma);
		}

		if (X->f_old - X->f > domin_param_.epsf * (fabs(X->f) + domin_param_.epsf)) {
			small = 0;
		} else if (++small >= 3) {
			set_code(DOMIN_SMALL_DECREASE);
			return;
		}
		int moved = 0;
		for (int i = 0; i < n; i++) {
			moved |= (X->x[i] != X->x_old[i]);
		}
		if (!moved) {
			set_code(DOMIN_ZERO_STEP);
			return;
		}
		update();
		prot[DOMIN_PROT_NA] = vecnor(n, domin_bfgsdat_.adiag);
		cond_prev = cond;
	}
	set_code(DOMIN_MAXIT_REACHED);
}

// The protocol of a run with an identifier: the summary, and the step table
// when the run failed.
static void write_protocol(void)
{
	int len = strlen_(domin_ident_.text, (int) sizeof(domin_ident_.text)), n = domin_dim_.n;
	char name[64];
	snprintf(name, sizeof(name), "domin%.*s-%02d.res", len, domin_ident_.text, omp_get_thread_num());
	FILE *fp = fopen(name, "w");
	if (!fp) {
		Pronvek_ERROR_MSG(Pronvek_ERR_FOPEN, name);
		return;
	}
	domin_xdat_.protocol = 1;
	fprintf(fp, "%.*s\ntermination code %d\nf = %.12g\n", len, domin_ident_.text, (int) domin_bfgsparam_.code,
		domin_xdat_.f);
	for (int i = 0; i < n; i++) {
		fprintf(fp, "x[%d] = %.12g  g[%d] = %.6g\n", i, domin_xdat_.x[i], i, domin_xdat_.g[i]);
	}
	fprintf(fp, "function calls %d  gradient calls %d  condition %g\n", domin_count_.nf, domin_count_.ng,
		condition(n));
	fprintf(fp, "steps %d  updates %d  noupdates %d  restarts %d  modsteps %d\n", domin_bfgsparam_.it,
		domin_count_.updates, domin_count_.noupdates, domin_count_.restarts, domin_count_.modsteps);
	if (domin_bfgsparam_.code < 0 || domin_param_.print[0]) {
		fprintf(fp, "it f delx ngrad n(a) thet2 dirder cond sig dskal n(d) icf+ restart update\n");
		for (int k = 0; k < domin_bfgsparam_.it && k < DOMIN_MAXIT; k++) {
			for (int c = 0; c < DOMIN_NPROT; c++) {
				fprintf(fp, " %.6g", domin_bfgsdat_.prot[k][c]);
			}
			fprintf(fp, "\n");
		}
	}
	fclose(fp);
	domin_xdat_.protocol = 0;
}

int domin_(void)
{
	int n = domin_dim_.n;
	Pronvek_ASSERT_RETURN(n >= 1 && n <= DOMIN_NMAX, Pronvek_ERR_PARAM);

	volatile double eps = 1.0 / 1048576.0, one = 1.0;
	while (one + eps != one) {
		eps *= 0.5;
	}
	eps *= 2.0;
	double tiny = eps;
	while (tiny / 16.0 > 0.0) {
		tiny /= 16.0;
	}
	domin_mach_.eps = eps;
	domin_mach_.tiny = tiny;
	domin_mach_.numgrad_h = pow(eps, 1.0 / 7.0) / 4.0;

	domin_param_.epsx = domin_param_.epsg = pow(eps, 2.0 / 3.0);
	domin_param_.epsf = sqrt(eps);
	memset(domin_bfgsdat_.prot, 0, sizeof(domin_bfgsdat_.prot));
	for (int k = 0; k < 4; k++) {
		domin_param_.print[k] = 0;
	}
	domin_stepparam_.sigmax = 2048.0;
	domin_stepparam_.reduce = 0.1;
	domin_stepparam_.box = 2.0;
	domin_stepparam_.armijo = 0.01;
	domin_stepparam_.extrap = 0.99;
	domin_bfgsparam_.itmax = DOMIN_MAXIT;
	domin_setup_();
	if (set_epsx >= 0.0) {
		domin_param_.epsx = set_epsx;
	}
	if (set_epsg >= 0.0) {
		domin_param_.epsg = set_epsg;
	}
	if (set_epsf >= 0.0) {
		domin_param_.epsf = set_epsf;
	}
	memset(&domin_count_, 0, sizeof(domin_count_));

	bfgs();

	if (!domin_gradinf_.gradinf) {
		domin_count_.nf -= 6 * n * domin_count_.ng;
	}
	if (strlen_(domin_ident_.text, (int) sizeof(domin_ident_.text)) != 0) {
		write_protocol();
	}
	return Pronvek_SUCCESS;
}

int domin_seteps_(double *epsx, double *epsf, double *epsg)
{
	if (epsx && *epsx >= 0.0) {
		set_epsx = *epsx;
	}
	if (epsf && *epsf >= 0.0) {
		set_epsf = *epsf;
	}
	if (epsg && *epsg >= 0.0) {
		set_epsg = *epsg;
	}
	return Pronvek_SUCCESS;
}
