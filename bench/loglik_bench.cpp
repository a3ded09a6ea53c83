// Times the log-likelihoods of the count families and of the Student-t
// family T through the dispatcher against a plain closed-form loop over the
// same observations and values. Prints
//   loglik FAMILY n=N ns_per_eval=T ratio=R
// (N calls with m = 3, T nanoseconds per call, R = dispatcher time over the
// plain loop's), followed by a # line of raw times.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <vector>

#include <gsl/gsl_sf_gamma.h>

#include "openmp.h"
#include "zarn-data.h"
#include "zarn-model.h"

namespace {

const int NOBS = 1000;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The plain loop: the same three values per call, log([y]!) or the
// log-gamma constant once per call.
double plain(int id, const std::vector<double> &y, const std::vector<double> &E, double size, long ncalls,
	     const double *xs)
{
	double sum = 0.0;
	for (long c = 0; c < ncalls; c++) {
		int idx = (int) (c % NOBS);
		double yy = y[idx], e = E[idx];
		if (id == 7) {
			double lf = gsl_sf_lnfact((unsigned int) yy), lE = log(e);
			for (int i = 0; i < 3; i++) {
				double eta = xs[(c + i) % 7];
				sum += yy * (lE + eta) - e * exp(eta) - lf;
			}
		} else {
			double lc = gsl_sf_lngamma(size + yy) - gsl_sf_lngamma(size) - gsl_sf_lngamma(yy + 1.0);
			for (int i = 0; i < 3; i++) {
				double lambda = e * exp(xs[(c + i) % 7]);
				sum += lc - size * log1p(lambda / size) + yy * log(lambda / (lambda + size));
			}
		}
	}
	return sum;
}

// Times the dispatcher on ds (NOBS observations, m = 3 per call) against
// plain(ncalls, xs), best of three, and prints the two lines.
void timed(const char *name, zarn_data_section_tp *ds, long ncalls, const std::function<double(long, const double *)> &plain)
{
	std::vector<Pronvek_logl_tp *> funcs(NOBS, ds->loglikelihood);
	std::vector<void *> args(NOBS, ds);
	zarn_tp mb = {};
	mb.loglikelihood = funcs.data();
	mb.loglikelihood_arg = args.data();

	const double xs[7] = {-0.4, 0.1, 0.7, 1.2, -1.1, 0.3, 0.9};
	double best_ours = 1e300, best_plain = 1e300, sum = 0.0;
	for (int rep = 0; rep < 3; rep++) {
		auto t0 = std::chrono::steady_clock::now();
		for (long c = 0; c < ncalls; c++) {
			double x[3] = {xs[c % 7], xs[(c + 1) % 7], xs[(c + 2) % 7]}, v[3];
			loglikelihood_zarn(v, x, 3, (int) (c % NOBS), NULL, &mb);
			sum += v[0] + v[1] + v[2];
		}
		double t_ours = seconds_since(t0);
		t0 = std::chrono::steady_clock::now();
		sum -= plain(ncalls, xs);
		double t_plain = seconds_since(t0);
		best_ours = fmin(best_ours, t_ours);
		best_plain = fmin(best_plain, t_plain);
	}
	printf("loglik %s n=%ld ns_per_eval=%.1f ratio=%.3f\n", name, ncalls, 1e9 * best_ours / ncalls,
	       best_ours / best_plain);
	printf("# %s dispatcher %.4f s, plain %.4f s (best of 3), check %.3g\n", name, best_ours, best_plain, sum);
}

void bench(int id, const char *name, long ncalls)
{
	std::vector<double> y(NOBS), E(NOBS), d(NOBS, 1.0), offset(NOBS, 0.0);
	for (int i = 0; i < NOBS; i++) {
		y[i] = (double) ((i * 7) % 13);
		E[i] = 0.5 + (i % 5) * 0.25;
	}
	zarn_data_section_tp ds = {};
	ds.data_id = id;
	ds.y = y.data();
	ds.E = E.data();
	ds.d = d.data();
	ds.offset = offset.data();
	ds.predictor_invlinkfunc = link_log;
	ds.loglikelihood = zarn_family_by_id(id)->loglikelihood;
	double size = 10.0;
	ds.log_size = zarn_theta_slots(log(size));
	size = exp(log(size));

	timed(name, &ds, ncalls, [&](long n, const double *xs) { return plain(id, y, E, size, n, xs); });
}

// The Student-t family T with the identity link; the plain loop has lnGamma
// computed once.
void bench_t(long ncalls)
{
	std::vector<double> y(NOBS), w(NOBS), d(NOBS, 1.0), offset(NOBS, 0.0);
	for (int i = 0; i < NOBS; i++) {
		y[i] = 0.1 * ((i * 7) % 13) - 0.6;
		w[i] = 0.5 + (i % 5) * 0.25;
	}
	zarn_data_section_tp ds = {};
	ds.data_id = 5;
	ds.y = y.data();
	ds.t_weight = w.data();
	ds.d = d.data();
	ds.offset = offset.data();
	ds.predictor_invlinkfunc = link_identity;
	ds.loglikelihood = zarn_family_by_id(5)->loglikelihood;
	double log_tau = 0.3, dof_intern = 1.2;
	ds.t_log_prec = zarn_theta_slots(log_tau);
	ds.dof_intern_t = zarn_theta_slots(dof_intern);

	timed("T", &ds, ncalls, [&](long n, const double *xs) {
		double nu = 2.0 + exp(dof_intern), tau = exp(log_tau), sum = 0.0;
		double lc = gsl_sf_lngamma((nu + 1.0) / 2.0) - gsl_sf_lngamma(nu / 2.0) - 0.5 * log(M_PI * nu);
		for (long c = 0; c < n; c++) {
			int idx = (int) (c % NOBS);
			double s = sqrt(tau * w[idx] * nu / (nu - 2.0)), k = log(s) + lc;
			for (int i = 0; i < 3; i++) {
				double z = (y[idx] - xs[(c + i) % 7]) * s;
				sum += k - 0.5 * (nu + 1.0) * log1p(z * z / nu);
			}
		}
		return sum;
	});
}

} // namespace

int main(int argc, char **argv)
{
	long ncalls = (argc > 1 ? atol(argv[1]) : 1000000);
	bench(7, "POISSON", ncalls);
	bench(20, "NBINOMIAL", ncalls);
	bench_t(ncalls);
	return 0;
}
