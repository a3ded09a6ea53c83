// Fixtures for the hyperparameter objective and its users: per-thread
// hyperparameter slots, a small latent model on iid nodes whose precision is
// fixed or exp(theta_0), optional Gaussian data, and a joint prior written by
// the test, so that the objective is minus that prior plus a constant (or the
// closed-form Gaussian marginal likelihood with data).
#ifndef ZARN_TEST_OBJECTIVE_FIXTURES_H
#define ZARN_TEST_OBJECTIVE_FIXTURES_H

#include <functional>
#include <vector>

#include "approx-inference.h"
#include "graph.h"
#include "latent_fixtures.h"

namespace ofix {

// m hyperparameters with one slot per thread slot (Pronvek_MAX_THREADS()).
struct slots {
	int m, T;
	std::vector<double> v;		       // [j * T + t]
	std::vector<double *> ptr;
	std::vector<double **> hp;
	explicit slots(int m);
	double ***get() { return hp.data(); }
	// theta into every thread's slots.
	void set(const std::vector<double> &theta);
	double at(int j, int t) const { return v[j * T + t]; }
};

// The joint prior: a function of theta (m values), called from any thread.
typedef std::function<double(const double *theta)> prior_fn;
double prior_callback(double *theta, int ntheta, void *arg);

// Minus a Gaussian: offset - 1/2 (theta - mu)^T P (theta - mu), P row-major.
prior_fn gaussian_prior(const std::vector<double> &mu, const std::vector<double> &P, double offset = 0.0);

// The latent model: n iid nodes, precision q (fixed) or exp(theta_0) read from
// the calling thread's slot; Gaussian data y with precision tau_y when given,
// else none (d = 0).
struct model {
	int n;
	Pronvek_graph_tp *graph = NULL;
	double q = 1.0;
	bool theta_precision = false;
	slots *s = NULL;
	std::vector<double> x, d;
	lfix::gauss_lik lik;
	model(int n, double q);
	model(int n, slots *s, const std::vector<double> &y, double tau_y);
	~model();
	model(const model &) = delete;
	model &operator=(const model &) = delete;
};
double model_Qfunc(int i, int j, void *arg);

// A set-up objective: model, prior, settings (log off) and a zeroed main
// store; Pronvek_domin_exit and the releases on destruction.
struct objective {
	slots s;
	model *mdl;
	prior_fn prior;
	Pronvek_ai_param_tp *par = NULL;
	Pronvek_ai_store_tp *store = NULL;
	// m hyperparameters, start theta0, no data.
	objective(int m, const std::vector<double> &theta0, prior_fn prior);
	~objective();
	objective(const objective &) = delete;
	objective &operator=(const objective &) = delete;
	// Pronvek_domin_setup with the current settings (call after changing them).
	void setup();
	// The objective at theta through Pronvek_domin_f.
	double f(const std::vector<double> &theta);
	// The constant that the latent part adds: f(theta) + prior(theta).
	double latent_constant();
};

} // namespace ofix

#endif
