// The mode phase of the engine driver on objectives whose truth is known: a
// latent model that does not depend on theta and no data, so that the
// objective is minus a joint prior written here plus a constant. Mode,
// Hessian, covariance and corrections against the Gaussian's closed form; the
// optimiser switch and its refusal; the repair of negative eigenvalues; the
// corrections of half-Gaussians and of a rising direction, on any number of
// threads.
#include <float.h>
#include <math.h>
#include <omp.h>
#include <string.h>

#include <string>
#include <vector>

#include <gsl/gsl_math.h>
#include <gtest/gtest.h>

#include "approx-inference.h"
#include "captured-errors.h"
#include "captured-stream.h"
#include "dense.h"
#include "domin-interface.h"
#include "objective_fixtures.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

struct one_thread : ::testing::Environment {
	void SetUp() override { omp_set_num_threads(1); }
};
::testing::Environment *const threads_env = ::testing::AddGlobalTestEnvironment(new one_thread);

// One driver run with nhyper = theta0.size() from theta0; the log goes to
// `log`, standard error to `err`.
struct run {
	ofix::slots s;
	ofix::model m;
	ofix::prior_fn prior;
	Pronvek_ai_misc_output_tp misc;
	Pronvek_ai_param_tp *par = NULL;
	std::string log, err;
	int rc = -1;

	run(const std::vector<double> &theta0, ofix::prior_fn p) : s((int) theta0.size()), m(1, 2.0), prior(p)
	{
		memset(&misc, 0, sizeof(misc));
		Pronvek_default_ai_param(&par);
		par->fp_log = NULL;
		s.set(theta0);
	}
	void go(bool with_log = true)
	{
		Pronvek_ai_store_tp *store = Calloc(1, Pronvek_ai_store_tp);
		testing::internal::CaptureStderr();
		auto call = [&](FILE *fp) {
			par->fp_log = fp;
			rc = Pronvek_ai_ZARN(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, s.get(), s.m,
					     ofix::prior_callback, &prior, m.x.data(), NULL, NULL, NULL, NULL, m.d.data(),
					     lfix::gauss_logl, &m.lik, NULL, m.graph, ofix::model_Qfunc, &m, NULL, par,
					     store, 0, NULL, NULL, &misc);
			par->fp_log = NULL;
		};
		if (with_log) {
			log = captured_stream(call);
		} else {
			call(NULL);
		}
		err = testing::internal::GetCapturedStderr();
		Pronvek_free_ai_store(store);
	}
	~run()
	{
		Free(misc.cov_m);
		Free(misc.eigenvalues);
		Free(misc.eigenvectors);
		Free(misc.stdev_corr_pos);
		Free(misc.stdev_corr_neg);
		Free(misc.cov_lin);
		Free(misc.reordering);
		Free(par);
	}
	// The Hessian V diag(1 / eigenvalues) V^T from the extra outputs.
	std::vector<double> hessian() const
	{
		int n = misc.nhyper;
		std::vector<double> H(n * n, 0.0);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				for (int k = 0; k < n; k++) {
					H[i * n + j] += misc.eigenvectors[i + n * k] * misc.eigenvectors[j + n * k] /
						misc.eigenvalues[k];
				}
			}
		}
		return H;
	}
	int count(const std::string &what, const std::string &in) const
	{
		int c = 0;
		for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) {
			c++;
		}
		return c;
	}
};

int corrections_equal_to_one(const Pronvek_ai_misc_output_tp &misc)
{
	int c = 0;
	for (int k = 0; k < misc.nhyper; k++) {
		c += (gsl_fcmp(misc.stdev_corr_pos[k], 1.0, DBL_EPSILON) == 0);
		c += (gsl_fcmp(misc.stdev_corr_neg[k], 1.0, DBL_EPSILON) == 0);
	}
	return c;
}

TEST(ModePhase, CorrelatedGaussianPosterior)
{
	const struct {
		const char *name;
		std::vector<double> mu, P;
		int optimiser;
	} cases[] = {
		{ "m = 2, default optimiser", { 0.5, -1.0 }, { 2.0, 0.8, 0.8, 1.5 }, 3 },
		{ "m = 2, domin", { 0.5, -1.0 }, { 2.0, 0.8, 0.8, 1.5 }, 1 },
		{ "m = 3, GSL", { 1.0, 0.0, -2.0 }, { 3.0, 0.5, -0.4, 0.5, 2.0, 0.3, -0.4, 0.3, 1.0 }, 2 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		int n = (int) c.mu.size();
		run r(std::vector<double>(n, 0.0), ofix::gaussian_prior(c.mu, c.P));
		r.par->optimiser = c.optimiser;
		r.go();
		ASSERT_EQ(r.rc, 0) << r.err;
		ASSERT_EQ(r.misc.nhyper, n);
		for (int j = 0; j < n; j++) {
			EXPECT_NEAR(r.s.at(j, 0), c.mu[j], 0.02) << "mode, coordinate " << j;
			EXPECT_EQ(r.s.at(j, 0), r.s.at(j, r.s.T - 1)) << "every thread's slot holds the mode";
		}
		std::vector<double> H = r.hessian();
		dense::mat Pm(c.P.begin(), c.P.end());
		dense::mat S = dense::inverse(Pm, n);
		for (int i = 0; i < n * n; i++) {
			EXPECT_NEAR(H[i], c.P[i], 1e-6 * fabs(c.P[i]) + 1e-9) << "Hessian entry " << i;
			EXPECT_NEAR(r.misc.cov_m[i], (double) S[i], 1e-6 * fabs((double) S[i]) + 1e-9) << "covariance " << i;
		}
		// The drop to z = +-2 along eigenvector k from the mode found, in closed
		// form: D = +-g^T u + u^T P u / 2, u = 2 v_k / sqrt(lambda_k), g = P (mode - mu).
		std::vector<double> g(n, 0.0);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				g[i] += c.P[i * n + j] * (r.s.at(j, 0) - c.mu[j]);
			}
		}
		for (int k = 0; k < n; k++) {
			std::vector<double> u(n);
			for (int i = 0; i < n; i++) {
				u[i] = 2.0 * r.misc.eigenvectors[i + n * k] * sqrt(r.misc.eigenvalues[k]);
			}
			double gu = 0.0, uPu = 0.0;
			for (int i = 0; i < n; i++) {
				gu += g[i] * u[i];
				for (int j = 0; j < n; j++) {
					uPu += u[i] * c.P[i * n + j] * u[j];
				}
			}
			EXPECT_NEAR(r.misc.stdev_corr_pos[k], sqrt(2.0 / (gu + 0.5 * uPu)), 1e-8) << k;
			EXPECT_NEAR(r.misc.stdev_corr_neg[k], sqrt(2.0 / (-gu + 0.5 * uPu)), 1e-8) << k;
			EXPECT_NEAR(r.misc.stdev_corr_pos[k], 1.0, 1e-3);
			EXPECT_NEAR(r.misc.stdev_corr_neg[k], 1.0, 1e-3);
		}
		EXPECT_EQ(r.misc.mode_status, corrections_equal_to_one(r.misc));
		EXPECT_EQ(r.count("Compute corrected stdev for theta[", r.log), n);
		EXPECT_EQ(r.count("Number of function evaluations = ", r.log), 1);
		EXPECT_EQ(r.err, "");
	}
}

TEST(ModePhase, UnknownOptimiserIsRefused)
{
	for (int opt : { 0, 4 }) {
		run r({ 0.0 }, ofix::gaussian_prior({ 0.0 }, { 1.0 }));
		r.par->optimiser = opt;
		captured_errors errs;
		r.go();
		EXPECT_EQ(r.rc, 9);
		EXPECT_NE(r.log.find("Optimise using unknown!!!\n"), std::string::npos) << r.log;
		EXPECT_EQ(errs.last_msg(), "Condition `(ai_par->optimiser == Pronvek_AI_OPTIMISER_DOMIN) || "
			  "(ai_par->optimiser == Pronvek_AI_OPTIMISER_GSL) || (ai_par->optimiser == "
			  "Pronvek_AI_OPTIMISER_DEFAULT)' is not TRUE");
	}
}

TEST(ModePhase, RestartsAndTheKnownMode)
{
	const struct {
		const char *name;
		int restart;
		int mode_known;
		int runs;
	} cases[] = { { "restart -3: one run", -3, 0, 1 }, { "restart 2: three runs", 2, 0, 3 },
		      { "known mode: none", 0, 1, 0 } };
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		run r({ 0.3, 0.1 }, ofix::gaussian_prior({ 0.0, 0.0 }, { 1.0, 0.0, 0.0, 2.0 }));
		r.par->restart = c.restart;
		r.par->mode_known = c.mode_known;
		r.go();
		ASSERT_EQ(r.rc, 0);
		EXPECT_EQ(r.count("Iter=1 ", r.log), c.runs) << r.log;
		EXPECT_EQ(r.count("Number of function evaluations", r.log), c.runs > 0);
		if (c.mode_known) {
			EXPECT_NE(r.log.find("Using known modal configuration = [  0.300  0.100]\n"), std::string::npos)
			    << r.log;
			EXPECT_EQ(r.s.at(0, 0), 0.3) << "the known mode stays";
		}
	}
}

TEST(ModePhase, StopRequestEndsTheLocalSearch)
{
	// One iteration of the minimiser from far away leaves the mode inexact; the
	// local search then stops at its first round.
	run r({ 3.0 }, ofix::gaussian_prior({ 0.0 }, { 0.2 }));
	Pronvek_request_optimiser_to_stop = 1;
	r.go();
	Pronvek_request_optimiser_to_stop = 0;
	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(r.count("Iter=", r.log), 1) << r.log;
	EXPECT_NE(r.log.find("Mode not sufficient accurate; switch to a stupid local search strategy.\n"),
		  std::string::npos)
	    << r.log;
	EXPECT_NE(r.err.find("\n\n*** Optimiser requested to stop; stop local search..\n"), std::string::npos) << r.err;
	EXPECT_EQ(r.misc.nhyper, 1);
}

// f = 1/2 (theta - mu)^T P (theta - mu) with P = V diag(lambda) V^T, V a rotation.
ofix::prior_fn rotated(const std::vector<double> &mu, double l0, double l1, double angle, std::vector<double> *P)
{
	double c = cos(angle), s = sin(angle);
	*P = { c * c * l0 + s * s * l1, c * s * (l0 - l1), c * s * (l0 - l1), s * s * l0 + c * c * l1 };
	return ofix::gaussian_prior(mu, *P);
}

TEST(ModePhase, ANegativeEigenvalueIsRepaired)
{
	std::vector<double> mu = { 0.2, -0.4 }, P;
	// At 45 degrees the Hessian's diagonal is positive, so the centre is the
	// smallest of the axis points and the saddle shows in the pair terms only.
	run r(mu, rotated(mu, 4.0, -1.0, M_PI / 4.0, &P));
	r.par->mode_known = 1;
	r.go();
	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(r.count("*** WARNING *** Eigenvalue ", r.err), 1) << r.err;
	EXPECT_TRUE(r.err.find("Eigenvalue 0 of the Hessian is -1 < 0\n") != std::string::npos ||
		    r.err.find("Eigenvalue 1 of the Hessian is -1 < 0\n") != std::string::npos)
	    << r.err;
	EXPECT_NE(r.err.find("\t*** WARNING *** Set this eigenvalue to 4\n"), std::string::npos) << r.err;
	std::vector<double> H = r.hessian();
	const double H4[4] = { 4.0, 0.0, 0.0, 4.0 };
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(H[i], H4[i], 1e-6) << "rebuilt from {4, 4}: entry " << i;
		EXPECT_NEAR(r.misc.cov_m[i], H4[i] / 16.0, 1e-7) << "covariance entry " << i;
	}
	EXPECT_EQ(r.misc.mode_status, 1000 + corrections_equal_to_one(r.misc));
	EXPECT_GE(corrections_equal_to_one(r.misc), 2) << "the falling direction gives exactly 1 on both sides";
}

TEST(ModePhase, NoPositiveEigenvalueGivesTheIdentity)
{
	// A joint prior that does not depend on theta: every eigenvalue is 0.
	run r({ 0.0, 1.0 }, [](const double *) { return 0.5; });
	r.par->mode_known = 1;
	r.go(false);
	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(r.count("*** WARNING *** Set this eigenvalue to 1\n", r.err), 2) << r.err;
	EXPECT_NE(r.err.find("\n\t*** WARNING *** R-zarn: All eigenvalues of the Hessian are negative. Go on with "
			     "Hessian = Identity\n\n"),
		  std::string::npos)
	    << r.err;
	const double I[4] = { 1.0, 0.0, 0.0, 1.0 };
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(r.misc.cov_m[i], I[i], 1e-12) << i;
	}
	EXPECT_EQ(r.misc.mode_status, 2000 + 4) << "no drop anywhere: every correction is 1";
}

// Half-Gaussians per coordinate around mu: scale sigma sp[k] above, sigma sm[k]
// below; with `rising`, coordinate 1 falls below the mode's value beyond 0.5
// above it.
ofix::prior_fn half_gaussians(std::vector<double> mu, std::vector<double> sp, std::vector<double> sm, bool rising)
{
	return [=](const double *th) {
		double lp = 0.0;
		for (size_t k = 0; k < mu.size(); k++) {
			double d = th[k] - mu[k], s = (d > 0 ? sp[k] : sm[k]);
			if (rising && k == 1 && d > 0.5) {
				lp += 1.0;
			} else {
				lp -= 0.5 * d * d / (s * s);
			}
		}
		return lp;
	};
}

TEST(ModePhase, CorrectionsOfHalfGaussians)
{
	std::vector<double> mu = { 0.5, -0.25 }, sp = { 0.6, 1.5 }, sm = { 1.2, 0.8 };
	run r(mu, half_gaussians(mu, sp, sm, false));
	r.par->mode_known = 1;
	r.go(false);
	ASSERT_EQ(r.rc, 0);
	int n = 2;
	for (int j = 0; j < n; j++) {
		// Eigenvector j lies along one axis k, up to its sign.
		int k = (fabs(r.misc.eigenvectors[0 + n * j]) > 0.5 ? 0 : 1);
		double sign = (r.misc.eigenvectors[k + n * j] > 0 ? 1.0 : -1.0);
		double lambda = 0.5 * (1.0 / (sp[k] * sp[k]) + 1.0 / (sm[k] * sm[k]));
		double up = sqrt(lambda) * sp[k], down = sqrt(lambda) * sm[k];
		EXPECT_NEAR(1.0 / r.misc.eigenvalues[j], lambda, 1e-8) << j;
		EXPECT_NEAR(r.misc.stdev_corr_pos[j], sign > 0 ? up : down, 1e-8) << j;
		EXPECT_NEAR(r.misc.stdev_corr_neg[j], sign > 0 ? down : up, 1e-8) << j;
	}
	EXPECT_EQ(r.misc.mode_status, 0);
}

TEST(ModePhase, ARisingDirectionAndAnyThreadCount)
{
	std::vector<double> mu = { 0.5, -0.25 }, sp = { 0.6, 1.5 }, sm = { 1.2, 0.8 };
	std::vector<double> pos, neg;
	for (int threads : { 1, 2, 8 }) {
		SCOPED_TRACE(threads);
		omp_set_num_threads(threads);
		run r(mu, half_gaussians(mu, sp, sm, true));
		r.par->mode_known = 1;
		r.go(false);
		omp_set_num_threads(1);
		ASSERT_EQ(r.rc, 0);
		int j = (fabs(r.misc.eigenvectors[1 + 2 * 0]) > 0.5 ? 0 : 1);
		double up = (r.misc.eigenvectors[1 + 2 * j] > 0 ? r.misc.stdev_corr_pos[j] : r.misc.stdev_corr_neg[j]);
		EXPECT_EQ(up, 1.0) << "the log density rises: exactly 1";
		EXPECT_EQ(r.misc.mode_status, 1);
		std::vector<double> p(r.misc.stdev_corr_pos, r.misc.stdev_corr_pos + 2);
		std::vector<double> q(r.misc.stdev_corr_neg, r.misc.stdev_corr_neg + 2);
		if (pos.empty()) {
			pos = p;
			neg = q;
		} else {
			EXPECT_EQ(p, pos);
			EXPECT_EQ(q, neg);
		}
	}
}

} // namespace
