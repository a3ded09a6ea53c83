#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "captured-errors.h"
#include "dense.h"
#include "domin-interface.h"
#include "domin.h"

namespace {

typedef std::vector<double> vec;

// A test objective: value and gradient in closed form, an optional region where
// the objective cannot be evaluated.
struct Problem {
	std::string label;
	int n;
	std::function<double(const double *)> f;
	std::function<void(const double *, double *)> grad;
	std::function<bool(const double *)> fails;	       // NULL: never
	std::function<bool(const double *)> fails_f;	       // the objective only; NULL: never
};

// Watches every update of a run: at the gradient call of an accepted point it
// keeps B (the matrix before the update), s, g_old and the new gradient; at the
// next call (or after the run) it checks that the updated matrix maps s to y,
// y = g - g_old, or to the damped theta y + (1 - theta) B s where s . y is too
// small, with B s formed from B itself.
struct Watch {
	const Problem *p = nullptr;
	int seen_updates = 0;
	bool have = false;
	vec B, s, y, Bs;
	int checked = 0, damped = 0, flat = 0;	       // flat: s . y < eps^(1/4) y . y, undamped
	double worst = 0.0;

	static double a(int i, int j)
	{
		if (i == j) {
			return domin_bfgsdat_.adiag[i];
		}
		return i > j ? domin_bfgsdat_.a[i + j * DOMIN_NMAX] : domin_bfgsdat_.a[j + i * DOMIN_NMAX];
	}

	void check()
	{
		int n = p->n;
		if (domin_count_.updates == seen_updates) {
			return;
		}
		seen_updates = domin_count_.updates;
		ASSERT_TRUE(have);
		double sy = 0, yy = 0, t = 0;
		for (int i = 0; i < n; i++) {
			sy += s[i] * y[i];
			yy += y[i] * y[i];
			t += s[i] * Bs[i];
		}
		vec yu = y;
		double theta = 1.0;
		if (sy < pow(2.0, -13) * yy && sy < 0.2 * t) {
			theta = 0.8 * t / (t - sy);
			for (int i = 0; i < n; i++) {
				yu[i] = theta * y[i] + (1.0 - theta) * Bs[i];
			}
			damped++;
		} else if (sy < pow(2.0, -13) * yy) {
			flat++;
		}
		EXPECT_NEAR(domin_bfgsparam_.theta, theta, 1e-12 * theta) << p->label;
		double num = 0, den = 0;
		for (int i = 0; i < n; i++) {
			double As = 0;
			for (int j = 0; j < n; j++) {
				As += a(i, j) * s[j];
			}
			num += (As - yu[i]) * (As - yu[i]);
			den += yu[i] * yu[i];
		}
		double rel = sqrt(num / den);
		worst = fmax(worst, rel);
		EXPECT_LE(rel, 1e-10) << p->label << ": A s = y after update " << seen_updates;
		checked++;
	}

	// Before the update that may follow this gradient call.
	void keep(const double *g_new)
	{
		int n = p->n;
		B.assign(n * n, 0.0);
		s.assign(n, 0.0);
		y.assign(n, 0.0);
		Bs.assign(n, 0.0);
		for (int i = 0; i < n; i++) {
			s[i] = domin_xdat_.s[i];
			y[i] = g_new[i] - domin_xdat_.g_old[i];
		}
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				Bs[i] += a(i, j) * s[j];
			}
		}
		have = true;
	}
};

Watch *watch = nullptr;

int obj_f(double *x, double *value, int *ierr, void *arg)
{
	const Problem *p = (const Problem *) arg;
	if (watch) {
		watch->check();
	}
	if ((p->fails && p->fails(x)) || (p->fails_f && p->fails_f(x))) {
		*ierr = 1;
		return 0;
	}
	*value = p->f(x);
	*ierr = 0;
	return 0;
}

int obj_grad(double *x, double *g, int *ierr, void *arg)
{
	const Problem *p = (const Problem *) arg;
	if (watch) {
		watch->check();
	}
	if (p->fails && p->fails(x)) {
		*ierr = 1;
		return 0;
	}
	p->grad(x, g);
	*ierr = 0;
	if (watch && domin_xdat_.x == x) {
		watch->keep(g);
	}
	return 0;
}

struct Result {
	vec x;
	double f = 0;
	int code = -99;
};

// The tolerances the engine hands over by default (step, rounding, gradient).
const vec engine_eps = { 0.005, 1e-5, 0.005 };

Result minimise(const Problem &p, vec start, Watch *w = nullptr, vec eps = engine_eps)
{
	Result r;
	int n = p.n;
	if (!eps.empty()) {
		domin_seteps_(&eps[0], &eps[1], &eps[2]);
	}
	domin_set_objective_(obj_f, obj_grad, (void *) &p);
	EXPECT_EQ(domin_setup_1_(&n, start.data()), 0);
	watch = w;
	if (w) {
		w->p = &p;
		w->seen_updates = 0;
		w->have = false;
	}
	EXPECT_EQ(domin_(), 0);
	if (w) {
		w->check();
	}
	watch = nullptr;
	r.x.assign(n, 0.0);
	domin_get_results_(r.x.data(), &r.f, &r.code);
	domin_set_objective_(NULL, NULL, NULL);
	return r;
}

// 0.5 (x - c)^T H (x - c) + f0 with a random positive definite H.
Problem quadratic(int n, std::mt19937 &rng, vec &c, double f0)
{
	std::vector<std::vector<int>> adj(n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			if (i != j) {
				adj[i].push_back(j);
			}
		}
	}
	dense::mat H = dense::random_spd(adj, rng);
	std::uniform_real_distribution<double> u(-3, 3);
	c.assign(n, 0.0);
	for (auto &ci : c) {
		ci = u(rng);
	}
	auto h = std::make_shared<vec>(H.begin(), H.end());
	auto cc = std::make_shared<vec>(c);
	Problem p;
	p.label = "quadratic n = " + std::to_string(n);
	p.n = n;
	p.grad = [n, h, cc](const double *x, double *g) {
		for (int i = 0; i < n; i++) {
			g[i] = 0;
			for (int j = 0; j < n; j++) {
				g[i] += (*h)[i + j * n] * (x[j] - (*cc)[j]);
			}
		}
	};
	p.f = [n, h, cc, f0](const double *x) {
		double s = 0;
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				s += 0.5 * (x[i] - (*cc)[i]) * (*h)[i + j * n] * (x[j] - (*cc)[j]);
			}
		}
		return s + f0;
	};
	return p;
}

Problem rosenbrock()
{
	Problem p;
	p.label = "Rosenbrock";
	p.n = 2;
	p.f = [](const double *x) { return 100 * pow(x[1] - x[0] * x[0], 2) + pow(1 - x[0], 2); };
	p.grad = [](const double *x, double *g) {
		g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
		g[1] = 200 * (x[1] - x[0] * x[0]);
	};
	return p;
}

// sum_i (x_i^4 / 4 - x_i^2) + 0.1 x_0 x_{n-1}: concave near 0, so the first
// curvature pairs are negative and must be damped.
Problem double_well(int n)
{
	Problem p;
	p.label = "double well n = " + std::to_string(n);
	p.n = n;
	p.f = [n](const double *x) {
		double s = 0.1 * x[0] * x[n - 1];
		for (int i = 0; i < n; i++) {
			s += pow(x[i], 4) / 4 - x[i] * x[i];
		}
		return s;
	};
	p.grad = [n](const double *x, double *g) {
		for (int i = 0; i < n; i++) {
			g[i] = pow(x[i], 3) - 2 * x[i];
		}
		g[0] += 0.1 * x[n - 1];
		g[n - 1] += 0.1 * x[0];
	};
	return p;
}

// 0.5 x^T H x, H with eigenvalues 1e5 and 1 along (1, 1) and (1, -1).
Problem stiff()
{
	Problem p;
	p.label = "stiff quadratic";
	p.n = 2;
	p.grad = [](const double *x, double *g) {
		double a = (x[0] + x[1]) / 2, b = (x[0] - x[1]) / 2;
		g[0] = 1e5 * a + b;
		g[1] = 1e5 * a - b;
	};
	p.f = [](const double *x) {
		double a = (x[0] + x[1]) / 2, b = (x[0] - x[1]) / 2;
		return 1e5 * a * a + b * b;
	};
	return p;
}

double grad_norm(const Problem &p, const vec &x)
{
	vec g(p.n);
	p.grad(x.data(), g.data());
	double s = 0;
	for (double gi : g) {
		s += gi * gi;
	}
	return sqrt(s);
}

// A run that ends at a minimum: code 1 when the last step and the gradient
// are small, 2 or 0 when the direction has nothing left to gain at the
// precision of f, 3 when f stopped decreasing.
bool ends_well(int code)
{
	return code == DOMIN_CONVERGED || code == DOMIN_SMALL_DIRDER || code == DOMIN_ZERO_DIRECTION ||
	       code == DOMIN_SMALL_DECREASE;
}

TEST(Domin, QuadraticsAndRosenbrockEndAtTheirMinimum)
{
	std::mt19937 rng(17);
	struct Case {
		Problem p;
		vec minimum;
		double fmin;
	};
	std::vector<Case> cases;
	for (int n = 1; n <= 5; n++) {
		vec c;
		// A minimum value of 0: near it f still falls by more than epsf (|f| + epsf).
		Problem p = quadratic(n, rng, c, 0.0);
		cases.push_back({ p, c, 0.0 });
	}
	cases.push_back({ rosenbrock(), { 1.0, 1.0 }, 0.0 });

	Watch w;
	for (auto &k : cases) {
		int n = k.p.n;
		// From afar (Rosenbrock from its classic start).
		vec start(n);
		for (int i = 0; i < n; i++) {
			start[i] = k.minimum[i] + (i % 2 ? 2.5 : -1.5);
		}
		if (k.p.label == "Rosenbrock") {
			start = { -1.2, 1.0 };
		}
		Result r = minimise(k.p, start, &w);
		EXPECT_TRUE(ends_well(r.code)) << k.p.label << ": code " << r.code;
		for (int i = 0; i < n; i++) {
			EXPECT_NEAR(r.x[i], k.minimum[i], 1e-3) << k.p.label << ", coordinate " << i;
		}
		EXPECT_NEAR(r.f, -k.fmin, 1e-6) << k.p.label << ": minus the value at the minimum";
		EXPECT_EQ(r.f, -k.p.f(r.x.data())) << k.p.label << ": the value at the final point";

		// From near the minimum: the convergence test ends the run, with the
		// gradient below its tolerance relative to the start gradient.
		for (int i = 0; i < n; i++) {
			start[i] = k.minimum[i] + 1e-3 * (i % 2 ? 1 : -1);
		}
		double gtol = 0.005 * (grad_norm(k.p, start) + 0.005);
		r = minimise(k.p, start, &w);
		EXPECT_EQ(r.code, DOMIN_CONVERGED) << k.p.label << " started near its minimum";
		EXPECT_LE(grad_norm(k.p, r.x), gtol) << k.p.label;
	}
	EXPECT_GT(w.checked, 20) << "updates checked";
}

TEST(Domin, DampedUpdatesKeepTheSecantCondition)
{
	struct {
		Problem p;
		vec start;
	} cases[] = {
		{ double_well(1), { 0.1 } },
		{ double_well(3), { 0.1, -0.05, 0.2 } },
		{ rosenbrock(), { 0.0, 0.0 } },
		{ stiff(), { 1.0, 1.0 } },
	};
	Watch w;
	for (auto &k : cases) {
		Result r = minimise(k.p, k.start, &w);
		EXPECT_TRUE(ends_well(r.code)) << k.p.label << ": code " << r.code;
		EXPECT_LT(grad_norm(k.p, r.x), 1e-2) << k.p.label;
	}
	EXPECT_GT(w.damped, 0) << "the table must exercise the damped update";
	EXPECT_GT(w.flat, 0) << "and an undamped update of small s . y";
}

TEST(Domin, EndingsOtherThanConvergence)
{
	// (x - 1)^2 + (y + 2)^2 started at (1, -2): the gradient is exactly zero, the direction too.
	Problem bowl;
	bowl.label = "bowl at its minimum";
	bowl.n = 2;
	bowl.f = [](const double *x) { return (x[0] - 1) * (x[0] - 1) + (x[1] + 2) * (x[1] + 2); };
	bowl.grad = [](const double *x, double *g) {
		g[0] = 2 * (x[0] - 1);
		g[1] = 2 * (x[1] + 2);
	};
	Result r = minimise(bowl, { 1.0, -2.0 });
	EXPECT_EQ(r.code, DOMIN_ZERO_DIRECTION);
	EXPECT_EQ(domin_bfgsparam_.it, 1) << "ends at step 1";
	EXPECT_EQ(r.x, vec({ 1.0, -2.0 }));

	// An objective that cannot be evaluated at the start.
	Problem broken = bowl;
	broken.fails = [](const double *) { return true; };
	r = minimise(broken, { 0.0, 0.0 });
	EXPECT_EQ(r.code, DOMIN_EVAL_FAILED);

	// The objective fails away from the start: the line search fails, the
	// restart does not help.
	Problem stuck = bowl;
	stuck.fails_f = [](const double *x) { return x[0] != 3.0; };
	r = minimise(stuck, { 3.0, 0.0 });
	EXPECT_EQ(r.code, DOMIN_SEARCH_FAILED);
	EXPECT_EQ(domin_count_.restarts, 1);
	EXPECT_EQ(r.x, vec({ 3.0, 0.0 }));

	// A rounding tolerance that no decrease passes: code 3 after three steps.
	r = minimise(rosenbrock(), { -1.2, 1.0 }, nullptr, { 0.005, 1e3, 0.005 });
	EXPECT_EQ(r.code, DOMIN_SMALL_DECREASE);
	EXPECT_EQ(domin_bfgsparam_.it, 3);

	// Failing wherever x_0 > 0.6: the first trial (x_0 = 1, the box bound) fails
	// and the step halves.
	Problem fenced = bowl;
	int failed = 0;
	fenced.fails = [&failed](const double *x) { return x[0] > 0.6 && ++failed; };
	fenced.f = [](const double *x) { return pow(x[0] - 0.4, 2) + pow(x[1], 2); };
	fenced.grad = [](const double *x, double *g) {
		g[0] = 2 * (x[0] - 0.4);
		g[1] = 2 * x[1];
	};
	r = minimise(fenced, { 0.0, 0.0 });
	EXPECT_GT(failed, 0);
	EXPECT_TRUE(ends_well(r.code)) << r.code;
	EXPECT_NEAR(r.x[0], 0.4, 1e-4);
	EXPECT_NEAR(r.x[1], 0.0, 1e-4);
}

TEST(Domin, BoxLimitsTheFirstStep)
{
	// f = (x - 100)^2 from x = 0: the first step may move x by at most |x| + 1 = 1.
	Problem far;
	far.label = "far minimum";
	far.n = 1;
	std::vector<double> visited;
	far.f = [&visited](const double *x) {
		visited.push_back(x[0]);
		return (x[0] - 100) * (x[0] - 100);
	};
	far.grad = [](const double *x, double *g) { g[0] = 2 * (x[0] - 100); };
	Result r = minimise(far, { 0.0 });
	ASSERT_GE(visited.size(), 2u);
	EXPECT_DOUBLE_EQ(visited[1], 1.0) << "first trial point";
	EXPECT_TRUE(ends_well(r.code)) << r.code;
	EXPECT_NEAR(r.x[0], 100.0, 1e-4);
}

TEST(Domin, TolerancesHoldForLaterRuns)
{
	Problem p = rosenbrock();
	minimise(p, { -1.2, 1.0 }, nullptr, { 0.01, 1e-6, 0.02 });
	EXPECT_EQ(domin_param_.epsx, 0.01);
	EXPECT_EQ(domin_param_.epsf, 1e-6);
	EXPECT_EQ(domin_param_.epsg, 0.02);

	double tx = 1e-3, tf = -1.0, tg = 1e-2;
	ASSERT_EQ(domin_seteps_(&tx, &tf, &tg), 0);
	minimise(p, { -1.2, 1.0 }, nullptr, {});
	EXPECT_EQ(domin_param_.epsx, 1e-3);
	EXPECT_EQ(domin_param_.epsf, 1e-6) << "a negative value keeps the one set before";
	EXPECT_EQ(domin_param_.epsg, 1e-2);

	tx = -1;
	tf = 1e-7;
	tg = NAN;
	domin_seteps_(&tx, &tf, &tg);
	minimise(p, { -1.2, 1.0 }, nullptr, {});
	EXPECT_EQ(domin_param_.epsx, 1e-3) << "set once, holds for later runs";
	EXPECT_EQ(domin_param_.epsf, 1e-7);
	EXPECT_EQ(domin_param_.epsg, 1e-2) << "NaN is not 0 or more";
}

TEST(Domin, MachineConstants)
{
	Problem p = rosenbrock();
	minimise(p, { 0.5, 0.5 });
	EXPECT_EQ(domin_mach_.eps, DBL_EPSILON);
	EXPECT_GT(domin_mach_.tiny, 0.0);
	EXPECT_EQ(domin_mach_.tiny / 16.0, 0.0);
	EXPECT_EQ(domin_stepparam_.sigmin, pow(DBL_EPSILON, 0.3333333333333333));
}

TEST(Domin, NumericalGradientIsExactForDegreeSix)
{
	// f = sum_i c_i (x_i - a_i)^6 + x_0 x_1^3: a polynomial of degree 6.
	Problem p;
	p.label = "degree six";
	p.n = 3;
	p.f = [](const double *x) {
		return 0.3 * pow(x[0] - 0.5, 6) - 0.7 * pow(x[1] + 1, 5) + 2 * pow(x[2], 4) + x[0] * pow(x[1], 3);
	};
	domin_set_objective_(obj_f, obj_grad, (void *) &p);
	minimise(rosenbrock(), { 0.3, 0.3 });		       // sets the machine constants
	domin_set_objective_(obj_f, obj_grad, (void *) &p);
	int n = 3;
	struct {
		vec x;
	} points[] = { { { 0.0, 0.0, 0.0 } }, { { 1.3, -2.1, 0.7 } }, { { -3.0, 0.4, 12.0 } } };
	for (auto &pt : points) {
		domin_setup_1_(&n, pt.x.data());
		vec g(3);
		int ierr = -1, ng = domin_count_.ng;
		domin_numgradf_(pt.x.data(), g.data(), &ierr);
		EXPECT_EQ(ierr, 0);
		EXPECT_EQ(domin_count_.ng, ng + 1) << "one gradient call";
		const double *x = pt.x.data();
		double exact[3] = { 1.8 * pow(x[0] - 0.5, 5) + pow(x[1], 3), -3.5 * pow(x[1] + 1, 4) + 3 * x[0] * x[1] * x[1],
				    8 * pow(x[2], 3) };
		for (int i = 0; i < 3; i++) {
			EXPECT_NEAR(g[i], exact[i], 1e-8 * (1 + fabs(exact[i]))) << "coordinate " << i;
		}
	}
	Problem broken = p;
	broken.fails = [](const double *x) { return x[2] > 0.5; };
	domin_set_objective_(obj_f, obj_grad, (void *) &broken);
	vec x = { 0.0, 0.0, 0.5 }, g(3);
	int ierr = 0;
	domin_numgradf_(x.data(), g.data(), &ierr);
	EXPECT_NE(ierr, 0) << "a failed evaluation stops with its flag";
	domin_set_objective_(NULL, NULL, NULL);
}

TEST(Domin, RefusesDimensionsOutsideItsBlocks)
{
	captured_errors errs;
	domin_dim_.n = DOMIN_NMAX + 1;
	EXPECT_EQ(domin_(), 9);
	EXPECT_EQ(errs.last_msg(), "Condition `n >= 1 && n <= DOMIN_NMAX' is not TRUE");
	domin_dim_.n = 0;
	EXPECT_EQ(domin_(), 9);
	EXPECT_EQ(errs.count(), 2);
}

} // namespace
