// A GMRF problem given densely, for the tests of the engine's work on one
// Gaussian approximation: a random SPD precision on a random or given
// pattern, a diagonal addition, a linear term and hard or soft linear
// constraints, with the problem set up through the library and its truth
// (mean, covariance, constrained mean and covariance) in long double.
#ifndef ZARN_TEST_GMRF_FIXTURES_H
#define ZARN_TEST_GMRF_FIXTURES_H

#include <random>
#include <vector>

#include "dense.h"
#include "graph_fixtures.h"
#include "problem-setup.h"

namespace gmrf {

typedef long double ld;
typedef std::vector<ld> vec;

enum { CON_NONE, CON_HARD, CON_SOFT_DIAG, CON_SOFT_FULL };

// Caps the thread count for the lifetime of the object: small problems in
// many parallel regions only cost time on a busy machine.
struct thread_cap {
	int old;
	explicit thread_cap(int n);
	~thread_cap();
};

// Sets the default solver type and reordering for the lifetime of the object.
struct solver_setting {
	int old_smtp, old_reorder;
	solver_setting(int smtp, int reorder);
	~solver_setting();
};

struct dense_gmrf {
	int n = 0;
	gfix::pattern adj;
	gfix::dense_Q q;			       // the precision Q (node numbering)
	std::vector<double> b, c;		       // linear term and diagonal addition
	int kind = CON_NONE;
	int nc = 0;
	std::vector<double> A, e, S;		       // A nc x n column-major; S nc or nc x nc

	Pronvek_graph_tp *graph = NULL;
	Pronvek_constr_tp *constr = NULL;
	Pronvek_problem_tp *problem = NULL;

	dense_gmrf() = default;
	dense_gmrf(const dense_gmrf &) = delete;
	dense_gmrf &operator=(const dense_gmrf &) = delete;
	~dense_gmrf();

	// Q + diag(c) in long double.
	dense::mat precision() const;
	// Sigma = (Q + diag c)^-1 and mu = Sigma b.
	dense::mat covariance() const;
	vec mean() const;
	// The same under the constraints: Sigma - Sigma A^T (A Sigma A^T + S)^-1 A Sigma
	// and mu - Sigma A^T (A Sigma A^T + S)^-1 (A mu - e).
	dense::mat covariance_constr() const;
	vec mean_constr() const;

	// Sets up problem (all nodes free) with the given store, or NULL.
	// Returns the library's code.
	int setup(Pronvek_store_tp *store = NULL);
};

// A random problem: n nodes, edge probability p, nc constraint rows of the
// given kind, random b and c >= 0 (c zero when with_c is false).
void make_random(dense_gmrf &g, int n, double p, int kind, int nc, bool with_c, std::mt19937 &rng);

// Fills the graph and the constraint record of g from its fields.
void build(dense_gmrf &g);

} // namespace gmrf

#endif
