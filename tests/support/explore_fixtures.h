// A driver work state at a known hyperparameter mode, for the tests of the
// exploration and the mixing: n independent latent nodes whose precision is
// exp(theta_0) or 1, optional Gaussian data on every node, per-thread
// hyperparameter slots, a joint prior that is a Gaussian in theta (or flat),
// and the mode data (mode, Hessian and its eigen-decomposition, corrections)
// filled in by the test.
#ifndef ZARN_TEST_EXPLORE_FIXTURES_H
#define ZARN_TEST_EXPLORE_FIXTURES_H

#include <functional>
#include <vector>

#include "ai_fixtures.h"
#include "approx-inference-exploreP.h"
#include "latent_fixtures.h"

namespace xfix {

// Thread slots of the fixtures: at least any team of a test.
int slots();

struct model {
	int n = 0;			       // latent nodes
	int m = 0;			       // hyperparameters
	bool iid_theta = false;		       // latent precision exp(theta_0), else 1
	bool with_data = false;		       // Gaussian data y, tau on every node
	bool flat = false;		       // joint prior constant
	std::vector<double> mu, P;	       // the Gaussian prior: mean, precision (m x m, row-major)
	lfix::gauss_lik lik;
	std::vector<double> d;
	Pronvek_graph_tp *graph = NULL;
	std::vector<std::vector<double>> slot;	// [j][t]
	std::vector<std::vector<double *>> slot_ptr;
	std::vector<double **> hyper;	       // [j]: per-thread slot pointers

	model(int n, int m, bool iid_theta, bool with_data);
	~model();
	model(const model &) = delete;
	model &operator=(const model &) = delete;
};

// The precision exp(theta_0) (or 1) on the diagonal, from the calling
// thread's slot; arg is the model.
double Qfunc(int i, int j, void *arg);

// A correlated Gaussian posterior of two hyperparameters on three latent
// nodes that do not depend on them: mode mu, precision P.
struct gauss2 {
	model M{ 3, 2, false, false };
	gauss2()
	{
		M.mu = { 0.3, -1.2 };
		M.P = { 2.0, 0.6, 0.6, 1.0 };
	}
};

// The joint prior: -1/2 (theta - mu)^T P (theta - mu), plus n/2 theta_0 for the
// latent prior's normalising constant when its precision is exp(theta_0); 0
// when flat.
double log_extra(double *theta, int m, void *arg);

// Two linear combinations of the first nodes: x_0 + 2 x_1 and x_1 - x_2.
struct lincombs {
	std::vector<int> idx[2];
	std::vector<float> weight[2];
	std::vector<Pronvek_lc_tinfo_tp> tinfo[2];
	Pronvek_lc_tp lc[2];
	Pronvek_lc_tp *Alin[2];
	lincombs();
};

// The work state of one exploration.
struct state {
	driver_tp w;
	Pronvek_ai_node_region_tp r;
	Pronvek_ai_param_tp *par = NULL;
	aifix::ai_store store;
	std::vector<char> compute;
	int threads = 1;

	//   H        : the Hessian at the mode, m x m row-major
	//   threads  : team size of the exploration (run_with_omp when > 1)
	//   nodes    : compute the marginals of every node
	state(model &M, const std::vector<double> &theta_mode, const std::vector<double> &H, int int_strategy, int threads,
	      bool nodes, lincombs *lc = NULL, Pronvek_ai_misc_output_tp *misc = NULL);
	~state();
	state(const state &) = delete;
	state &operator=(const state &) = delete;

	// The log density at the mode (and the approximation there in the
	// store), then the exploration phase with the team size. Returns its code.
	int explore();
	// The mixing phase; the outputs are freed with the state.
	int mix();
	Pronvek_density_tp **density = NULL, **gdensity = NULL, **dlin = NULL, **density_hyper = NULL;
};

// The mean and sd of every node's mixed marginal, in node order.
std::vector<double> summary_of(const state &s);

// Runs make(T) for T = 1, 2, 4, 8 (up to the cores present) and expects
// every node's mixed mean and sd to equal the 1-thread values to tol.
void expect_same_over_threads(const std::function<std::vector<double>(int T)> &make, double tol);

} // namespace xfix

#endif
