// Fixture for the tests of likelihood families: one section record of two
// observations with the identity link and no offset, whose columns and value
// slots a test sets, a call of its callback, adaptive quadrature over a
// finite or infinite interval, per-thread slots with a check that threads see
// their own, and the text of a DATA section. Header only: it needs the
// program's library.
#ifndef ZARN_TEST_FAMILY_FIXTURE_H
#define ZARN_TEST_FAMILY_FIXTURE_H

#include <math.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

namespace ffix {

struct section {
	zarn_data_section_tp ds = {};
	double y[2] = {0.0, 0.0}, d[2] = {1.0, 1.0}, offset[2] = {0.0, 0.0};
	double col[5][2] = {};		       // attribute columns, assigned by the test

	explicit section(Pronvek_logl_tp *f, double yv = 0.0)
	{
		y[0] = y[1] = yv;
		ds.y = y;
		ds.d = d;
		ds.offset = offset;
		ds.predictor_invlinkfunc = link_identity;
		ds.loglikelihood = f;
	}
	section(const section &) = delete;
	section &operator=(const section &) = delete;

	// Column k, both observations set to v; returns the column.
	double *column(int k, double v)
	{
		col[k][0] = col[k][1] = v;
		return col[k];
	}
	// One value of the callback at x (m = 1 or m = -1), observation idx.
	double eval(double x, int m = 1, int idx = 0)
	{
		double v = NAN;
		EXPECT_EQ(ds.loglikelihood(&v, &x, m, idx, NULL, &ds), 0);
		return v;
	}
	// The density in y at linear predictor x.
	double density(double yv, double x)
	{
		double keep = y[0];
		y[0] = yv;
		double v = exp(eval(x));
		y[0] = keep;
		return v;
	}
};

// The integral of f over (a, b); either end may be infinite.
inline double integrate(const std::function<double(double)> &f, double a, double b, double tol = 1e-12)
{
	gsl_error_handler_t *old = gsl_set_error_handler_off();
	gsl_integration_workspace *ws = gsl_integration_workspace_alloc(2000);
	gsl_function F;
	F.function = [](double x, void *p) { return (*(const std::function<double(double)> *) p)(x); };
	F.params = (void *) &f;
	double r = NAN, err = 0.0;
	int rc;
	if (isinf(a) && isinf(b)) {
		rc = gsl_integration_qagi(&F, tol, tol, 2000, ws, &r, &err);
	} else if (isinf(b)) {
		rc = gsl_integration_qagiu(&F, a, tol, tol, 2000, ws, &r, &err);
	} else if (isinf(a)) {
		rc = gsl_integration_qagil(&F, b, tol, tol, 2000, ws, &r, &err);
	} else {
		rc = gsl_integration_qags(&F, a, b, tol, tol, 2000, ws, &r, &err);
	}
	gsl_integration_workspace_free(ws);
	gsl_set_error_handler(old);
	EXPECT_EQ(rc, 0) << "quadrature over (" << a << ", " << b << ")";
	return r;
}

// The integral of the density over (a, b) at linear predictor x.
inline double mass(section &s, double x, double a, double b, double tol = 1e-12)
{
	return integrate([&](double yv) { return s.density(yv, x); }, a, b, tol);
}

// Per-thread value slots of one hyperparameter for four threads, thread t
// holding base + step t.
struct thread_slots {
	double values[4];
	double *slots[4];
	thread_slots(double base, double step)
	{
		for (int t = 0; t < 4; t++) {
			values[t] = base + step * t;
			slots[t] = &values[t];
		}
	}
};

// The threads these checks use: four, or fewer when the run allows fewer
// (per-thread work areas of the families have Pronvek_MAX_THREADS() slots).
inline int check_threads(void)
{
	return std::min(4, Pronvek_MAX_THREADS());
}

// The callback of s at x, called 160 times on up to four threads with thread
// ids 0 to T - 1, gives for each id the value that one thread gets alone.
inline void expect_threads_agree(section &s, double x)
{
	const int T = check_threads(), N = 160;
	double want[T];
	for (int t = 0; t < T; t++) {
		Pronvek_thread_id = t;
		want[t] = s.eval(x);
	}
	Pronvek_thread_id = 0;
	std::vector<double> got(N);
#pragma omp parallel for num_threads(T) schedule(static, 1)
	for (int k = 0; k < N; k++) {
		Pronvek_thread_id = k % T;
		double xx = x, v = 0.0;
		s.ds.loglikelihood(&v, &xx, 1, 0, NULL, &s.ds);
		got[k] = v;
		Pronvek_thread_id = 0;
	}
	for (int k = 0; k < N; k++) {
		EXPECT_EQ(got[k], want[k % T]) << "thread id " << k % T;
	}
}

// Batches of three points through the dispatcher, 160 calls on up to four
// threads with thread ids 0 to T - 1, give for each id the values one thread
// gets alone; every hyperparameter slot of family id holds theta[k] + 0.1 t
// for thread t. S: a section record with members ds and mb and eval(y, x).
template <typename S> void expect_batches_per_thread(S &s, int id, const std::vector<double> &theta, const double *xs)
{
	const int T = check_threads();
	const zarn_family_tp *f = zarn_family_by_id(id);
	for (int k = 0; k < f->ntheta; k++) {
		double **slots = *(double ***) ((char *) &s.ds + f->theta[k].slot);
		for (int t = 0; t < T; t++) {
			slots[t][0] = theta[k] + 0.1 * t;
		}
	}
	std::vector<double> want(3 * T);
	for (int t = 0; t < T; t++) {
		Pronvek_thread_id = t;
		for (int i = 0; i < 3; i++) {
			want[3 * t + i] = s.eval(2.0, xs[i]);
		}
	}
	Pronvek_thread_id = 0;

	std::vector<double> got(3 * T * 40);
#pragma omp parallel for num_threads(T) schedule(static, 1)
	for (int k = 0; k < T * 40; k++) {
		Pronvek_thread_id = k % T;
		double x[3] = {xs[0], xs[1], xs[2]};
		loglikelihood_zarn(&got[3 * k], x, 3, 0, NULL, &s.mb);
		Pronvek_thread_id = 0;
	}
	for (int k = 0; k < T * 40; k++) {
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(got[3 * k + i], want[3 * (k % T) + i]) << id << " " << k;
		}
	}
}

// The text of a DATA section: its name, family, data file and further keys
// (each line ending in a newline).
inline std::string data_section(const std::string &name, const std::string &lik, const std::string &file,
				const std::string &keys = "")
{
	return "[" + name + "]\ntype = data\nlikelihood = " + lik + "\nfilename = " + file + "\n" + keys;
}

} // namespace ffix

#endif
