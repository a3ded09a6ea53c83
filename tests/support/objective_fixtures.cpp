/*
 * Evaluates the hyperparameter objective on a small latent model. The objective's constructor only
 * allocates and stores the start values; setup hands the slots, prior, model and store to the
 * library by pointer, so it must run before f or latent_constant. During an evaluation the library
 * calls back into prior_callback for the prior and model_Qfunc for the precision matrix.
 */
#include "objective_fixtures.h"

#include <math.h>

#include "domin-interface.h"
#include "graph_fixtures.h"
#include "openmp.h"

namespace ofix {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

slots::slots(int m_) : m(m_), T(Pronvek_MAX_THREADS()), v((size_t) m_ * T, 0.0), ptr((size_t) m_ * T), hp(m_)
{
	// hp[j][t] points at v[j * T + t]: with T = 4, hp[1][3] is v[7]. The pointers lead into v and
	// ptr, so neither vector may be resized later.
	for (int j = 0; j < m; j++) {
		for (int t = 0; t < T; t++) {
			ptr[j * T + t] = &v[j * T + t];
		}
		hp[j] = &ptr[j * T];
	}
}

void slots::set(const std::vector<double> &theta)
{
	for (int j = 0; j < m; j++) {
		for (int t = 0; t < T; t++) {
			v[j * T + t] = theta[j];
		}
	}
}

double prior_callback(double *theta, int, void *arg)
{
	// arg must be the address of a prior_fn; setup passes that of the objective's prior member.
	return (*(prior_fn *) arg)(theta);
}

prior_fn gaussian_prior(const std::vector<double> &mu, const std::vector<double> &P, double offset)
{
	// mu and P are captured by value, so the prior stays valid after the caller's vectors are
	// gone.
	return [mu, P, offset](const double *theta) {
		int m = (int) mu.size();
		long double q = 0.0L;
		for (int i = 0; i < m; i++) {
			for (int j = 0; j < m; j++) {
				q += (long double) (theta[i] - mu[i]) * P[i * m + j] * (theta[j] - mu[j]);
			}
		}
		return (double) (offset - 0.5L * q);
	};
}

static gfix::pattern iid(int n)
{
	return gfix::pattern((size_t) n);
}

model::model(int n_, double q_) : n(n_), q(q_), x(n_, 0.0), d(n_, 0.0)
{
	// d stays 0 at all nodes, so lik can be left empty.
	graph = gfix::graph_from_pattern(iid(n));
}

model::model(int n_, slots *s_, const std::vector<double> &y, double tau_y)
	: n(n_), theta_precision(true), s(s_), x(n_, 0.0), d(n_, 1.0)
{
	graph = gfix::graph_from_pattern(iid(n));
	lik.y = y;
	lik.tau.assign(n, tau_y);
}

model::~model()
{
	Pronvek_free_graph(graph);
}

double model_Qfunc(int i, int j, void *arg)
{
	model *m = (model *) arg;
	if (i != j) {
		return 0.0;
	}
	// Reading the calling thread's own slot lets threads work at different theta at the same time.
	return m->theta_precision ? exp(*(m->s->hp[0][Pronvek_thread_id])) : m->q;
}

objective::objective(int m, const std::vector<double> &theta0, prior_fn prior_) : s(m), prior(prior_)
{
	// One node with fixed precision 2, so the latent part does not depend on theta.
	mdl = new model(1, 2.0);
	Pronvek_default_ai_param(&par);
	par->fp_log = NULL;
	store = Calloc(1, Pronvek_ai_store_tp);
	s.set(theta0);
}

objective::~objective()
{
	// Comes first, because setup gave the library pointers to the objects released below.
	Pronvek_domin_exit();
	Pronvek_free_ai_store(store);
	Free(par);
	delete mdl;
}

void objective::setup()
{
	// Ends an earlier setup, so that setup can be repeated after a change of settings.
	Pronvek_domin_exit();
	Pronvek_domin_setup(s.get(), s.m, prior_callback, &prior, NULL, mdl->x.data(), NULL, NULL, NULL, NULL,
			    mdl->d.data(), lfix::gauss_logl, &mdl->lik, NULL, mdl->graph, model_Qfunc, mdl, NULL, par,
			    store);
}

double objective::f(const std::vector<double> &theta)
{
	// Stays NaN if the call writes no value.
	double v = NAN;
	int ierr = -1;
	std::vector<double> th = theta;
	Pronvek_domin_f(th.data(), &v, &ierr, NULL, NULL);
	return v;
}

double objective::latent_constant()
{
	std::vector<double> th(s.m, 0.0);
	return f(th) + prior(th.data());
}

} // namespace ofix
