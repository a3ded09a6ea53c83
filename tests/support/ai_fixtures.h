// A small latent Gaussian model for the tests of the engine's work at one
// hyperparameter vector: a random SPD prior precision on a random graph, an
// optional prior mean, diagonal addition and linear term, Gaussian or Poisson
// observations on chosen nodes, an optional sum-to-zero constraint, and for
// Gaussian data its exact posterior in long double.
#ifndef ZARN_TEST_AI_FIXTURES_H
#define ZARN_TEST_AI_FIXTURES_H

#include <random>
#include <vector>

#include "approx-inference.h"
#include "dense.h"
#include "graph_fixtures.h"
#include "latent_fixtures.h"

namespace aifix {

typedef long double ld;

struct model {
	int n = 0;
	gfix::pattern adj;
	gfix::dense_Q q;
	Pronvek_graph_tp *graph = NULL;
	Pronvek_constr_tp *constr = NULL;
	std::vector<double> b, c, mean, d;     // n each; mean_ptr() is NULL while zero_mean
	bool zero_mean = true;
	bool poisson = false;
	lfix::gauss_lik glik;		       // y, tau for Gaussian data
	lfix::poisson_lik plik;		       // y for Poisson data

	// n nodes, edge probability p; Gaussian data (tau 2) on every node but
	// those listed in no_data; shifted adds a prior mean, c and b.
	model(int n, double p, unsigned seed, bool shifted, std::vector<int> no_data = {});
	~model();
	model(const model &) = delete;
	model &operator=(const model &) = delete;

	void sum_to_zero();
	double *mean_ptr() { return zero_mean ? NULL : mean.data(); }
	Pronvek_logl_tp *logl() { return poisson ? lfix::poisson_logl : lfix::gauss_logl; }
	void *logl_arg() { return poisson ? (void *) &plik : (void *) &glik; }

	// Gaussian data: the posterior covariance and mean, constraints included.
	dense::mat post_cov() const;
	std::vector<ld> post_mean() const;
	// The same with the observation of node i left out.
	dense::mat post_cov_without(int i) const;
	std::vector<ld> post_mean_without(int i) const;

      private:
	void posterior(int leave_out, dense::mat &S, std::vector<ld> &m) const;
};

// The default settings with the log silenced, released with the object.
struct settings {
	Pronvek_ai_param_tp *p = NULL;
	settings();
	~settings();
	settings(const settings &) = delete;
	settings &operator=(const settings &) = delete;
};

// A zero-filled approximation store, released with the object.
struct ai_store {
	Pronvek_ai_store_tp *s;
	ai_store();
	~ai_store();
	ai_store(const ai_store &) = delete;
	ai_store &operator=(const ai_store &) = delete;
};

// The record of a held node marginal (d NULL for an empty entry); a record
// rebuilt from parameters is released with the object.
struct held_record {
	Pronvek_density_tp *d = NULL;
	int made = 0;
	explicit held_record(const Pronvek_ai_node_dens_tp &e)
	{
		if (Pronvek_ai_node_dens_open(&d, &made, &e) != 0) {
			d = NULL;
		}
	}
	~held_record()
	{
		if (made) {
			Pronvek_free_density(d);
		}
	}
	held_record(const held_record &) = delete;
	held_record &operator=(const held_record &) = delete;
};

} // namespace aifix

#endif
