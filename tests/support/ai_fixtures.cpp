/*
 * Draws a random model from one seed and, for Gaussian data, computes its posterior with dense
 * matrices as a reference for the tests. The constructor fills the fields and sum_to_zero may then
 * add a constraint. The public posterior getters all go through posterior(), which works from the
 * current fields on each call, so later changes to b, c, d or the data are taken into account.
 */
#include "ai_fixtures.h"

#include <math.h>

#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace aifix {

model::model(int n_, double p, unsigned seed, bool shifted, std::vector<int> no_data) : n(n_)
{
	std::mt19937 rng(seed);
	adj = dense::random_pattern(n, p, rng);
	q = lfix::spd_Q(adj, rng);
	Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
	Pronvek_prepare_graph(g);
	graph = g;
	std::uniform_real_distribution<double> u(-1.0, 1.0);
	b.assign(n, 0.0);
	c.assign(n, 0.0);
	mean.assign(n, 0.0);
	d.assign(n, 1.0);
	glik.y.resize(n);
	glik.tau.assign(n, 2.0);
	plik.y.resize(n);
	for (int i = 0; i < n; i++) {
		// The shifted draws below use the same generator, so from node 1 on a shifted and an
		// unshifted model with equal seeds have different y.
		glik.y[i] = u(rng);
		plik.y[i] = (double) (i % 4);
		if (shifted) {
			mean[i] = 0.5 * u(rng);
			c[i] = 0.3;
			b[i] = 0.2 * u(rng);
		}
	}
	zero_mean = !shifted;
	for (int i : no_data) {
		// Weight 0 removes the observation; its y stays filled but is not used in posterior().
		d[i] = 0.0;
	}
}

model::~model()
{
	Pronvek_free_graph(graph);
	Pronvek_free_constr(constr);
}

void model::sum_to_zero()
{
	Pronvek_make_empty_constr(&constr);
	constr->nc = 1;
	constr->a_matrix = Calloc(n, double);
	// Left at its zero fill, so the single row of ones means sum x = 0.
	constr->e_vector = Calloc(1, double);
	for (int i = 0; i < n; i++) {
		constr->a_matrix[i] = 1.0;
	}
}

// Builds the precision P = Q + diag(c) and the linear term h = P mean + b, adds the data, then
// takes S = P^-1 and m = S h. One node with Q = 1, tau = 2, y = 0.5 and no shift gives P = 3, h =
// 1, m = 1/3. A leave_out of -1 matches no node.
void model::posterior(int leave_out, dense::mat &S, std::vector<ld> &m) const
{
	dense::mat P((size_t) n * n);
	std::vector<ld> h(n, 0.0L);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			P[i + (size_t) j * n] = q.a[i + (size_t) j * n] + (i == j ? c[i] : 0.0);
		}
	}
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			// Row i must be summed before its diagonal gains the data term below, or the prior
			// mean would be weighted by the observation precision as well.
			h[i] += P[i + (size_t) j * n] * (zero_mean ? 0.0 : mean[j]);
		}
		h[i] += b[i];
		if (i != leave_out && d[i] != 0.0) {
			P[i + (size_t) i * n] += d[i] * glik.tau[i];
			h[i] += d[i] * glik.tau[i] * glik.y[i];
		}
	}
	S = dense::inverse(P, n);
	m.assign(n, 0.0L);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			m[i] += S[i + (size_t) j * n] * h[j];
		}
	}
	if (constr) {
		// One row a: S - S a a^T S / a^T S a, m - S a (a^T m - e) / a^T S a.
		std::vector<ld> Sa(n, 0.0L);
		ld aSa = 0.0L, am = 0.0L;
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				Sa[i] += S[i + (size_t) j * n] * constr->a_matrix[j];
			}
		}
		for (int i = 0; i < n; i++) {
			aSa += constr->a_matrix[i] * Sa[i];
			am += constr->a_matrix[i] * m[i];
		}
		// Sa, aSa and am are complete before S and m are overwritten. For S = I, m = (1, 0) and a
		// sum-to-zero row, Sa = (1, 1), aSa = 2 and am = 1, so m becomes (0.5, -0.5).
		for (int i = 0; i < n; i++) {
			m[i] -= Sa[i] * (am - constr->e_vector[0]) / aSa;
			for (int j = 0; j < n; j++) {
				S[i + (size_t) j * n] -= Sa[i] * Sa[j] / aSa;
			}
		}
	}
}

dense::mat model::post_cov() const
{
	dense::mat S;
	std::vector<ld> m;
	posterior(-1, S, m);
	return S;
}

std::vector<ld> model::post_mean() const
{
	dense::mat S;
	std::vector<ld> m;
	posterior(-1, S, m);
	return m;
}

dense::mat model::post_cov_without(int i) const
{
	dense::mat S;
	std::vector<ld> m;
	posterior(i, S, m);
	return S;
}

std::vector<ld> model::post_mean_without(int i) const
{
	dense::mat S;
	std::vector<ld> m;
	posterior(i, S, m);
	return m;
}

settings::settings()
{
	Pronvek_default_ai_param(&p);
	p->fp_log = NULL;
}

settings::~settings()
{
	Free(p);
}

ai_store::ai_store()
{
	s = Calloc(1, Pronvek_ai_store_tp);
	s->neff = PRONVEK_AI_NEFF_UNKNOWN;
}

ai_store::~ai_store()
{
	Pronvek_free_ai_store(s);
}

} // namespace aifix
