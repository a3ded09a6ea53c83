// The run summaries on synthetic per-configuration inputs: CPO as a weighted
// harmonic mean with PIT and failure, predictive ordinates, DIC by node index,
// the userfunc0 densities, the neff lines and the log marginal likelihood
// against closed forms and a quadrature of the posterior.
#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gsl/gsl_vector.h>

#include <gtest/gtest.h>

#include "ai_fixtures.h"
#include "approx-inference.h"
#include "captured-stream.h"
#include "density.h"
#include "error-handler.h"
#include "explore_fixtures.h"
#include "logl_fixtures.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;
::testing::Environment *const threads_env = ::testing::AddGlobalTestEnvironment(new lfix::few_threads);

typedef std::vector<double> vec;

// Pointer to a member that is itself a double array, so set() can fill whichever table the test
// names, such as cpo, pit or deviance, through one function.
typedef double *Pronvek_ai_config_nodes_tp::*table_tp;

// The node results of K configurations over the computed nodes idx (node
// idx[m] in slot m), every table zero until set.
struct configs {
	// Position in idx is the slot: tables are read by slot, while the data weights d and the
	// summary records are indexed by node.
	std::vector<int> idx;
	// One record per configuration, in the order of the weights w; created in the constructor and
	// released in the destructor.
	std::vector<Pronvek_ai_config_nodes_tp *> rec;
	configs(const std::vector<int> &idx_, int K) : idx(idx_)
	{
		for (int k = 0; k < K; k++) {
			rec.push_back(Pronvek_ai_config_nodes_new((int) idx.size(), 0, 1, 1, 1));
		}
	}
	~configs()
	{
		for (auto *t : rec) {
			Pronvek_ai_config_nodes_free(t);
		}
	}
	// Table tab of node i (a computed node) over the configurations.
	void set(table_tp tab, const std::vector<std::pair<int, vec>> &rows)
	{
		for (auto &e : rows) {
			// Turns a node into its slot: with idx = {1, 2, 3, 4, 5, 6}, node 4 goes to slot 3.
			// The node must be in idx, since a miss gives m = idx.size(), one past the last slot,
			// and each row needs one value per configuration.
			int m = (int) (std::find(idx.begin(), idx.end(), e.first) - idx.begin());
			for (size_t k = 0; k < rec.size(); k++) {
				(rec[k]->*tab)[m] = e.second[k];
			}
		}
	}
	// The array of record pointers in the form the summaries take; it points into rec, so it is
	// valid only while this object lives.
	Pronvek_ai_config_nodes_tp **p() { return rec.data(); }
};

// Owns a CPO record for n nodes. The per-node pointers start as NULL, which lets a test tell a
// node that got no value from one whose value is 0.
struct cpo_record {
	Pronvek_ai_cpo_tp *r;
	explicit cpo_record(int n)
	{
		r = Calloc(1, Pronvek_ai_cpo_tp);
		r->n = n;
		r->value = Calloc(n, double *);
		r->pit = Calloc(n, double *);
		r->failure = Calloc(n, double *);
	}
	~cpo_record() { Pronvek_ai_cpo_free(r); }
};

const double nan_ = NAN;

TEST(RunSummaries, CpoIsTheWeightedHarmonicMeanWithPitAndFailure)
{
	// Three configurations; nodes 1, 2, 4, 5, 6 computed with values, 3 without.
	vec w = { 0.2, 0.3, 0.5 };
	int n = 7;
	std::vector<int> idx = { 1, 2, 3, 4, 5, 6 };
	// Indexed by node. Node 3 is computed but has weight 0, while node 0 has weight 1 but is
	// missing from idx; both must end without values.
	vec d = { 1, 1, 1, 0, 1, 1, 1 };
	configs c(idx, 3);
	c.set(&Pronvek_ai_config_nodes_tp::cpo, { { 1, { 0.5, nan_, 0.25 } },
						  { 2, { 0.4, 0.4, 0.4 } },
						  { 4, { nan_, nan_, nan_ } },
						  { 5, { 0.3, 0.2, 0.1 } },
						  { 6, { 0.5, 0.0, 0.5 } } });
	c.set(&Pronvek_ai_config_nodes_tp::pit, { { 1, { 0.2, 0.9, 0.6 } },
						  { 2, { 1.0000001, 1.0000001, 1.0000001 } },
						  { 4, { 0.5, 0.5, 0.5 } },
						  { 5, { -0.1, -0.1, -0.1 } },
						  { 6, { nan_, nan_, nan_ } } });
	// Failure is averaged over all configurations, also those whose CPO is NaN: node 1 gets 0.3
	// from its skipped configuration, and node 4 gets 0.2 + 0.5 = 0.7.
	c.set(&Pronvek_ai_config_nodes_tp::failure,
	      { { 1, { 0, 1, 0 } }, { 2, { 0, 0, 0 } }, { 4, { 1, 0, 1 } }, { 5, { 0, 0, 1 } }, { 6, { 0, 0, 0 } } });
	cpo_record rec(n);
	ASSERT_EQ(Pronvek_ai_summary_cpo(rec.r, idx.data(), (int) idx.size(), w.data(), 3, c.p(), d.data(), 0), 0);

	struct expect {
		int node;
		double cpo, pit, failure;
		const char *label;
	} cases[] = {
		{ 1, 0.7 / (0.2 / 0.5 + 0.5 / 0.25), (0.2 * 0.2 / 0.5 + 0.5 * 0.6 / 0.25) / (0.2 / 0.5 + 0.5 / 0.25), 0.3,
		  "NaN configurations skipped" },
		{ 2, 0.4, 1.0, 0.0, "PIT just above 1 gives 1" },
		{ 4, 0.0, 0.0, 0.7, "all NaN: CPO 0, PIT 0, weighted failure" },
		{ 5, 1.0 / (0.2 / 0.3 + 0.3 / 0.2 + 0.5 / 0.1), 0.0, 0.5, "negative PIT gives 0" },
		{ 6, 0.0, 0.0, 0.0, "a CPO of 0 gives 0, NaN PIT gives 0" },
	};
	// The loop variable c hides the configs object of the same name inside this loop.
	for (auto &c : cases) {
		SCOPED_TRACE(c.label);
		ASSERT_TRUE(rec.r->value[c.node] && rec.r->pit[c.node] && rec.r->failure[c.node]);
		EXPECT_NEAR(rec.r->value[c.node][0], c.cpo, 1e-14);
		EXPECT_NEAR(rec.r->pit[c.node][0], c.pit, 1e-14);
		EXPECT_NEAR(rec.r->failure[c.node][0], c.failure, 1e-14);
	}
	// Compared exactly: the clamp must yield 1.0 itself, not a value near it.
	EXPECT_EQ(rec.r->pit[2][0], 1.0);
	EXPECT_TRUE(rec.r->value[0] == NULL && rec.r->value[3] == NULL && rec.r->pit[3] == NULL);
	// The nodes with a CPO of 0 count in the mean: the sum is divided by 5, the number of nodes
	// with a value, not by the three with a positive CPO.
	double mean = 0.0;
	for (auto &c : cases) {
		mean += c.cpo;
	}
	EXPECT_NEAR(rec.r->mean, mean / 5, 1e-14);
	// With CPOs of 0 among the nodes the expected geometric mean is the lowest finite double, not
	// 0 or minus infinity.
	EXPECT_EQ(rec.r->geo_mean, -1.7976931348623157e+308);
}

// With no zeros the geometric mean is an ordinary one, sqrt(0.5 * 0.125) = 0.25, against an
// arithmetic mean of 0.3125. Passing NULL for d gives both nodes values.
TEST(RunSummaries, CpoGeometricMeanAndNoNodes)
{
	vec w = { 1.0 };
	std::vector<int> idx = { 0, 1 };
	configs c(idx, 1);
	c.set(&Pronvek_ai_config_nodes_tp::cpo, { { 0, { 0.5 } }, { 1, { 0.125 } } });
	c.set(&Pronvek_ai_config_nodes_tp::pit, { { 0, { 0.5 } }, { 1, { 0.5 } } });
	cpo_record rec(2);
	ASSERT_EQ(Pronvek_ai_summary_cpo(rec.r, idx.data(), 2, w.data(), 1, c.p(), NULL, 0), 0);
	EXPECT_NEAR(rec.r->geo_mean, 0.25, 1e-15);
	EXPECT_NEAR(rec.r->mean, 0.3125, 1e-15);

	// Under cpo_manual the nodes without data have values too.
	vec d0 = { 0.0, 0.0 };
	cpo_record manual(2);
	ASSERT_EQ(Pronvek_ai_summary_cpo(manual.r, idx.data(), 2, w.data(), 1, c.p(), d0.data(), 1), 0);
	EXPECT_NEAR(manual.r->mean, 0.3125, 1e-15);
	cpo_record skipped(2);
	ASSERT_EQ(Pronvek_ai_summary_cpo(skipped.r, idx.data(), 2, w.data(), 1, c.p(), d0.data(), 0), 0);
	EXPECT_TRUE(skipped.r->value[0] == NULL && skipped.r->value[1] == NULL);
	EXPECT_EQ(skipped.r->mean, 0.0);

	cpo_record none(2);
	// Preset to 7 so that the zeros checked below must have been written by the call.
	none.r->mean = none.r->geo_mean = 7.0;
	ASSERT_EQ(Pronvek_ai_summary_cpo(none.r, NULL, 0, w.data(), 1, NULL, NULL, 0), 0);
	EXPECT_EQ(none.r->mean, 0.0);
	EXPECT_EQ(none.r->geo_mean, 0.0);
}

// For node 0, dropping the middle configuration gives m1 = -1.25 / 0.75 = -1.667 and m2 = 2.625 /
// 0.75 = 3.5, hence a variance of 0.722. Node 2 loses all its configurations, so no weight is left
// to divide by and both its values must be 0.
TEST(RunSummaries, PredictiveOrdinatesSkipZeroAndClampTheVariance)
{
	vec w = { 0.25, 0.25, 0.5 };
	std::vector<int> idx = { 0, 1, 2, 3 };
	vec d = { 1, 1, 1, 0 };
	configs c(idx, 3);
	// The 9.0 entries in po2 and po3 belong to the configuration whose ordinate is 0 here; if it
	// were not skipped they would visibly shift both moments.
	c.set(&Pronvek_ai_config_nodes_tp::po, { { 0, { 0.2, 0.0, 0.4 } }, { 1, { 0.3, 0.3, 0.3 } }, { 2, { 0.0, 0.0, 0.0 } } });
	c.set(&Pronvek_ai_config_nodes_tp::po2,
	      { { 0, { -1.0, 9.0, -2.0 } }, { 1, { 2.0, 2.0, 2.0 } }, { 2, { 1.0, 1.0, 1.0 } } });
	c.set(&Pronvek_ai_config_nodes_tp::po3, { { 0, { 1.5, 9.0, 4.5 } }, { 1, { 3.0, 3.0, 3.0 } }, { 2, { 1.0, 1.0, 1.0 } } });
	Pronvek_ai_po_tp rec = { 4, Calloc(4, double *) };
	ASSERT_EQ(Pronvek_ai_summary_po(&rec, idx.data(), 4, w.data(), 3, c.p(), d.data()), 0);
	EXPECT_TRUE(rec.value[3] == NULL) << "a node without data has no ordinates";

	// Node 0 without the configuration whose ordinate is 0: W = 0.75.
	double m1 = (0.25 * -1.0 + 0.5 * -2.0) / 0.75, m2 = (0.25 * 1.5 + 0.5 * 4.5) / 0.75;
	EXPECT_NEAR(rec.value[0][0], (0.25 * 0.2 + 0.5 * 0.4) / 0.75, 1e-15);
	EXPECT_NEAR(rec.value[0][1], m2 - m1 * m1, 1e-14);
	EXPECT_NEAR(rec.value[1][0], 0.3, 1e-15);
	EXPECT_EQ(rec.value[1][1], 0.0) << "3 - 2^2 < 0";
	EXPECT_EQ(rec.value[2][0], 0.0);
	EXPECT_EQ(rec.value[2][1], 0.0);
	// The test releases the per-node arrays itself. It stops at node 2 because value[3] was
	// checked to be NULL.
	for (int i = 0; i < 3; i++) {
		Free(rec.value[i]);
	}
	Free(rec.value);
}

// Gaussian log-likelihood of y[i] with unit precision.
int unit_gauss(double *ll, double *x, int m, int idx, double *x_vec, void *arg)
{
	// The data arrive through the untyped argument and are indexed by node, whereas x holds m
	// trial values of that one node's predictor.
	const double *y = (const double *) arg;
	for (int k = 0; k < m; k++) {
		ll[k] = -0.5 * gsl_pow_2(y[idx] - x[k]) - 0.5 * log(2 * M_PI);
	}
	// The predictor vector carries the same means.
	EXPECT_EQ(x_vec[idx], x[0]);
	return 0;
}

// Marginal densities indexed by node, NULL until a test fills them, and released with the object.
struct densities {
	std::vector<Pronvek_density_tp *> d;
	explicit densities(int n) : d(n, (Pronvek_density_tp *) NULL) {}
	~densities()
	{
		for (auto p : d) {
			Pronvek_free_density(p);
		}
	}
};

TEST(RunSummaries, DicIsIndexedByNodeAndNeedsTheMixedMarginals)
{
	vec w = { 0.4, 0.6 };
	int n = 9;
	std::vector<int> idx = { 2, 5, 7 };
	vec d(n, 0.0);
	// A weight other than 0 or 1 shows that it multiplies the log-likelihood instead of merely
	// marking the node as having data.
	d[7] = 1.5;
	vec y(n, 0.0);
	y[7] = 2.0;
	densities mixed(n);
	for (int i : idx) {
		// The means differ by node (1, 2.5 and 3.5), so taking a marginal by slot instead of by
		// node would change the deviance at the mean.
		Pronvek_density_create_normal(&mixed.d[i], 0.0, 1.0, 0.5 * i, 1.0);
	}
	configs dev(idx, 2);
	dev.set(&Pronvek_ai_config_nodes_tp::deviance, { { 7, { 3.0, 5.0 } } });

	Pronvek_ai_dic_tp dic;
	memset(&dic, 0, sizeof(dic));
	std::string text = captured_stream([&](FILE *fp) {
		// A fatal assertion here leaves only the lambda, not the test, so the checks after it
		// still run.
		ASSERT_EQ(Pronvek_ai_summary_dic(&dic, fp, idx.data(), 3, w.data(), 2, dev.p(), mixed.d.data(), n, d.data(),
						 unit_gauss, y.data()),
			  0);
	});
	// The arrays reach up to the last node with data, 7 + 1 = 8 entries, not all 9 nodes; entries
	// without data are NaN.
	ASSERT_EQ(dic.n_dev, 8);
	for (int i = 0; i < 7; i++) {
		EXPECT_TRUE(isnan(dic.e_deviance[i]) && isnan(dic.deviance_e[i])) << i;
	}
	double dev_mean = -2.0 * 1.5 * (-0.5 * gsl_pow_2(2.0 - 3.5) - 0.5 * log(2 * M_PI));
	EXPECT_NEAR(dic.e_deviance[7], 0.4 * 3.0 + 0.6 * 5.0, 1e-14);
	EXPECT_NEAR(dic.deviance_e[7], dev_mean, 1e-14);
	EXPECT_NEAR(dic.mean_of_deviance, 4.2, 1e-14);
	EXPECT_NEAR(dic.deviance_of_mean, dev_mean, 1e-14);
	EXPECT_NEAR(dic.eff_param, 4.2 - dev_mean, 1e-14);
	EXPECT_NEAR(dic.dic, 2 * 4.2 - dev_mean, 1e-13);
	EXPECT_NE(text.find("DIC:\n\tMean of Deviance................. 4.2\n"), std::string::npos) << text;
	EXPECT_NE(text.find("\tDIC.............................. "), std::string::npos);
	// Both arrays belong to the caller and must be released before the record is zeroed for the
	// next call, which would lose the pointers.
	Free(dic.e_deviance);
	Free(dic.deviance_e);

	// No data: one NaN entry and four zeros.
	vec none(n, 0.0);
	memset(&dic, 0, sizeof(dic));
	dic.dic = 9.0;
	ASSERT_EQ(Pronvek_ai_summary_dic(&dic, NULL, idx.data(), 3, w.data(), 2, dev.p(), mixed.d.data(), n, none.data(),
					 unit_gauss, y.data()),
		  0);
	EXPECT_EQ(dic.n_dev, 1);
	EXPECT_TRUE(isnan(dic.e_deviance[0]) && isnan(dic.deviance_e[0]));
	EXPECT_EQ(dic.mean_of_deviance, 0.0);
	EXPECT_EQ(dic.deviance_of_mean, 0.0);
	EXPECT_EQ(dic.eff_param, 0.0);
	EXPECT_EQ(dic.dic, 0.0);
	Free(dic.e_deviance);
	Free(dic.deviance_e);

	// Without the mixed marginals DIC is skipped, the record untouched.
	memset(&dic, 0, sizeof(dic));
	// A marker value: here it must survive, whereas in the case without data it had to be
	// overwritten by 0.
	dic.dic = 9.0;
	ASSERT_EQ(Pronvek_ai_summary_dic(&dic, NULL, idx.data(), 3, w.data(), 2, dev.p(), NULL, n, d.data(), unit_gauss,
					 y.data()),
		  0);
	EXPECT_EQ(dic.dic, 9.0);
	EXPECT_EQ(dic.n_dev, 0);
	EXPECT_TRUE(dic.e_deviance == NULL);
}

// This test needs a hook to be installed, but the values it checks come from u.
double *no_values(Pronvek_problem_tp *, double *, int)
{
	return NULL;
}

// Each density mixes one component over the configurations. Component 1 takes the values 1 and 5
// with weights 0.25 and 0.75, so its mean is 4, its second moment 19 and its standard deviation
// sqrt(19 - 16) = 1.732.
TEST(RunSummaries, UserfuncDensitiesAreWeightedGaussians)
{
	vec w = { 0.25, 0.75 };
	vec u0 = { 2.0, 1.0 }, u1 = { 2.0, 5.0 };
	// One row per configuration, one column per component of the hook's result.
	double *u[2] = { u0.data(), u1.data() };
	Pronvek_ai_ZARN_userfunc0 = no_values;
	Pronvek_ai_ZARN_userfunc0_dim = 2;
	ASSERT_EQ(Pronvek_ai_summary_userfunc0(w.data(), 2, u), 0);
	Pronvek_density_tp **dens = Pronvek_ai_ZARN_userfunc0_density;
	ASSERT_TRUE(dens && dens[0] && dens[1]);
	EXPECT_EQ(dens[0]->std_mean, 2.0);
	EXPECT_EQ(dens[0]->std_stdev, 1.4901161193847656e-08) << "equal values: sqrt(DBL_EPSILON)";
	double M = 0.25 * 1.0 + 0.75 * 5.0, E2 = 0.25 * 1.0 + 0.75 * 25.0;
	EXPECT_NEAR(dens[1]->std_mean, M, 1e-14);
	EXPECT_NEAR(dens[1]->std_stdev, sqrt(E2 - M * M), 1e-14);
	EXPECT_NEAR(dens[1]->user_mean, M, 1e-12);
	for (int j = 0; j < 2; j++) {
		Pronvek_free_density(dens[j]);
	}
	Free(Pronvek_ai_ZARN_userfunc0_density);
	// The hook and its dimension are globals, so they are reset both for the case below and for
	// later tests in the same process.
	Pronvek_ai_ZARN_userfunc0 = NULL;
	Pronvek_ai_ZARN_userfunc0_dim = 0;

	// Without the hook nothing is made.
	ASSERT_EQ(Pronvek_ai_summary_userfunc0(w.data(), 2, u), 0);
	EXPECT_TRUE(Pronvek_ai_ZARN_userfunc0_density == NULL);
}

// Mean 4 and second moment (9 + 25) / 2 = 17 give a standard deviation of 1; three nodes with data
// over 4 parameters give 0.75 replicates.
TEST(RunSummaries, NeffLinesAndRecord)
{
	vec w = { 0.5, 0.5 };
	vec neff = { 3.0, 5.0 };
	vec d = { 1.0, 0.0, nan_, 2.0 };
	Pronvek_ai_neffp_tp rec = { 0, 0, 0 };
	std::string log = captured_stream([&](FILE *fp) { Pronvek_ai_summary_neff(&rec, fp, neff.data(), w.data(), 2, d.data(), 4); });
	EXPECT_EQ(log, "Expected effective number of parameters: 4.000(1.000),  eqv.#replicates: 0.750\n");
	EXPECT_EQ(rec.expected, 4.0);
	EXPECT_EQ(rec.stdev, 1.0);
	EXPECT_EQ(rec.eqv_replicates, 0.75) << "three nodes with data, NaN counted";

	// No weights given: the short line and 0 / mean.
	log = captured_stream([&](FILE *fp) { Pronvek_ai_summary_neff(&rec, fp, neff.data(), w.data(), 2, NULL, 4); });
	EXPECT_EQ(log, "Expected effective number of parameters: 4.000(1.000)\n");
	// The record is reused, so the 0.75 from the first call must be replaced, not left standing.
	EXPECT_EQ(rec.eqv_replicates, 0.0);

	// Equal values: a rounding below zero gives stdev 0.
	vec same = { 0.1, 0.1, 0.1 };
	vec w3 = { 0.3, 0.3, 0.4 };
	Pronvek_ai_summary_neff(&rec, NULL, same.data(), w3.data(), 3, NULL, 0);
	// This also catches a NaN from the square root of a negative rounding error, since every
	// ordered comparison with NaN is false.
	EXPECT_GE(rec.stdev, 0.0);
	EXPECT_LT(rec.stdev, 1e-8);
}

// The repaired Hessian eigenvalues as a GSL vector.
struct eigen {
	gsl_vector *v;
	explicit eigen(const vec &lambda)
	{
		// gsl_vector_alloc leaves the elements uninitialised, so each one is set from lambda.
		v = gsl_vector_alloc(lambda.size());
		for (size_t k = 0; k < lambda.size(); k++) {
			gsl_vector_set(v, k, lambda[k]);
		}
	}
	~eigen() { gsl_vector_free(v); }
};

// The Gaussian value is ldm + (n / 2) log(2 pi) - (1 / 2) sum of log(lambda). The eigenvalues 2
// and 0.5 have logs that cancel, leaving -12.25 + 1.8379 = -10.4121.
TEST(MarginalLikelihood, GaussianCcdAndGridAgainstClosedForms)
{
	const double ldm = -12.25, log_2pi = 1.8378770664093453;
	eigen lambda({ 2.0, 0.5 });
	// Later compared with EXPECT_EQ, so the order of the floating-point operations matters; an
	// algebraically equal rewrite could differ in the last bit.
	double closed = ldm + 0.5 * 2 * log_2pi - 0.5 * (log(2.0) + log(0.5));
	vec one = { 1.0, 1.0 };

	Pronvek_ai_marginal_likelihood_tp mlik = { 0, 0 };
	std::string log = captured_stream([&](FILE *fp) {
		Pronvek_ai_summary_mlik(&mlik, fp, 2, ldm, lambda.v, Pronvek_AI_INT_STRATEGY_CCD, one.data(), one.data(),
					NULL, 0, 1.0);
	});
	EXPECT_EQ(mlik.mlik_gaussian, closed);
	EXPECT_EQ(mlik.mlik_integration, closed) << "unit corrections";
	// rfind with start position 0 can match only at the start, so this is a test of the prefix.
	EXPECT_EQ(log.rfind("Marginal likelihood: Integration ", 0), 0u) << log;

	// The grid of z cells of side dz within diff_log_dens of the mode, with
	// relative weights exp(-|z|^2 / 2).
	const double dz = 0.5, diff = 10.0;
	vec rel;
	// The bound 0.5 * r2 <= 10 keeps |z| below 4.48, that is |i| up to 8 at a step of 0.5, so the
	// range of 20 cuts nothing off. The mass outside is about exp(-10) = 4.5e-5, well within the
	// 1e-3 allowed below.
	for (int i = -20; i <= 20; i++) {
		for (int j = -20; j <= 20; j++) {
			double r2 = gsl_pow_2(i * dz) + gsl_pow_2(j * dz);
			if (0.5 * r2 <= diff) {
				rel.push_back(exp(-0.5 * r2));
			}
		}
	}
	// The grid takes its relative weights and cell side and gets no scale corrections; the CCD
	// call above passes the corrections and no weights.
	Pronvek_ai_summary_mlik(&mlik, NULL, 2, ldm, lambda.v, Pronvek_AI_INT_STRATEGY_GRID, NULL, NULL, rel.data(),
				(int) rel.size(), dz);
	EXPECT_NEAR(mlik.mlik_integration, closed, 1e-3);
	EXPECT_EQ(mlik.mlik_gaussian, closed);
}

// The two half-Gaussians integrate to (1.5 + 1) / 2 = 1.25 times the symmetric one, so the true
// value lies log(1.25) = 0.223 above the Gaussian approximation, far more than the tolerance of
// 0.03.
TEST(MarginalLikelihood, CcdWithAsymmetricScalesFollowsTheQuadrature)
{
	// log p(theta) = ldm - (theta - mode)^2 / (2 (s sigma)^2), s = 1.5 above
	// the mode and 1 below; the Hessian at the mode is 1 / sigma^2.
	const double ldm = 3.0, mode = 0.7, sigma = 0.4;
	auto logp = [&](double t) {
		double s = (t > mode ? 1.5 : 1.0);
		return ldm - 0.5 * gsl_pow_2((t - mode) / (s * sigma));
	};
	// Simpson's rule on [mode - 12 sigma, mode + 18 sigma], the kink on a node.
	int N = 3000;
	// The step is 12 / 3000 = 0.004, which puts the mode at node 1200. That index is even, so no
	// Simpson panel straddles the kink. The upper end is 12 of the wider standard deviations of
	// 0.6 away.
	double a = mode - 12 * sigma, h = 30 * sigma / N, sum = 0.0;
	for (int i = 0; i <= N; i++) {
		// Taking ldm out before exponentiating keeps the integrand at most 1; it is added back on
		// the log scale.
		double f = exp(logp(a + i * h) - ldm);
		sum += f * (i == 0 || i == N ? 1 : (i % 2 ? 4 : 2));
	}
	double truth = ldm + log(sum * h / 3);

	eigen lambda({ 1.0 / (sigma * sigma) });
	vec pos = { 1.5 }, neg = { 1.0 };
	Pronvek_ai_marginal_likelihood_tp mlik = { 0, 0 };
	Pronvek_ai_summary_mlik(&mlik, NULL, 1, ldm, lambda.v, Pronvek_AI_INT_STRATEGY_CCD, pos.data(), neg.data(), NULL,
				0, 1.0);
	EXPECT_NEAR(mlik.mlik_integration, truth, 0.03);
	EXPECT_GT(mlik.mlik_integration, mlik.mlik_gaussian) << "a wider posterior holds more evidence";
}

// With nothing to integrate over, the log density at the mode is the answer for both fields. The
// eigenvalues may then be NULL, and nothing is printed even though a stream is given.
TEST(MarginalLikelihood, NoHyperparametersGiveTheModeTwiceAndNoLine)
{
	Pronvek_ai_marginal_likelihood_tp mlik = { 0, 0 };
	std::string log = captured_stream([&](FILE *fp) {
		Pronvek_ai_summary_mlik(&mlik, fp, 0, -4.5, NULL, Pronvek_AI_INT_STRATEGY_GRID, NULL, NULL, NULL, 0, 1.0);
	});
	EXPECT_EQ(mlik.mlik_integration, -4.5);
	EXPECT_EQ(mlik.mlik_gaussian, -4.5);
	EXPECT_EQ(log, "");
}

} // namespace

namespace {

// A full driver run on the fixture with two hyperparameters: theta_0 the log
// precision of n independent nodes with Gaussian data, theta_1 present in the
// Gaussian prior only (so its posterior is that prior, N(0.5, 1/4)).
struct hyper_run {
	xfix::model M;
	aifix::settings s;
	aifix::ai_store st;
	Pronvek_ai_misc_output_tp misc;
	Pronvek_ai_marginal_likelihood_tp mlik = { 0, 0 };
	Pronvek_density_tp **dhyper = NULL;
	std::vector<double> x;
	// Starts as a failure code and is overwritten by the driver's return value, which the tests
	// assert to be 0 before reading any result.
	int rc = -1;
	hyper_run(int int_strategy, double dz) : M(20, 2, true, true)
	{
		M.mu = { 0.0, 0.5 };
		// The prior's precision matrix, not its covariance: the 4 gives theta_1 a variance of 1/4,
		// and the zeros off the diagonal make the two hyperparameters independent.
		M.P = { 1.0, 0.0, 0.0, 4.0 };
		// Must come before the run: the destructor frees the arrays in misc, so those the run does
		// not fill have to be NULL instead of garbage.
		memset(&misc, 0, sizeof(misc));
		x.assign(M.n, 0.0);
		s.p->int_strategy = int_strategy;
		s.p->dz = dz;
		s.p->diff_log_dens = 10.0;
		s.p->strategy = Pronvek_AI_STRATEGY_GAUSSIAN;
		rc = Pronvek_ai_ZARN(NULL, NULL, NULL, NULL, &dhyper, NULL, NULL, NULL, &mlik, NULL, NULL, M.hyper.data(), 2,
				     xfix::log_extra, &M, x.data(), NULL, NULL, NULL, NULL, M.d.data(), lfix::gauss_logl,
				     &M.lik, NULL, M.graph, xfix::Qfunc, &M, NULL, s.p, st.s, 0, NULL, NULL, &misc);
	}
	~hyper_run()
	{
		// dhyper stays NULL if the run produced no marginals, and the loop condition then skips
		// the elements.
		for (int k = 0; dhyper && k < 2; k++) {
			Pronvek_free_density(dhyper[k]);
		}
		Free(dhyper);
		Free(misc.cov_m);
		Free(misc.eigenvalues);
		Free(misc.eigenvectors);
		Free(misc.stdev_corr_pos);
		Free(misc.stdev_corr_neg);
		Free(misc.reordering);
	}
	// log p(y | theta_0) - theta_0^2 / 2 + n theta_0 / 2 ... the exact log
	// posterior of theta_0 up to a constant: y_i ~ N(0, exp(-theta_0) + 1/tau).
	double g(double t) const
	{
		// The latent nodes are integrated out by hand: each has variance exp(-t) and its
		// observation adds 1 / tau. The last term is the N(0, 1) prior of theta_0.
		double s = 0.0;
		for (int i = 0; i < M.n; i++) {
			double v = exp(-t) + 1.0 / M.lik.tau[i];
			s += -0.5 * log(2 * M_PI * v) - 0.5 * M.lik.y[i] * M.lik.y[i] / v;
		}
		return s - 0.5 * t * t;
	}
	// ldm plus the log of the integral of exp(f - f(mode)), by Simpson's rule
	// in theta_0 and exactly in theta_1.
	double truth() const
	{
		// Usable only after the run, which leaves the hyperparameters' slots at the mode; the
		// constructor has done that by the time anyone can call this.
		double t0 = M.slot[0][0];
		int N = 4000;
		double a = t0 - 8.0, h = 16.0 / N, sum = 0.0;
		for (int i = 0; i <= N; i++) {
			sum += exp(g(a + i * h) - g(t0)) * (i == 0 || i == N ? 1 : (i % 2 ? 4 : 2));
		}
		double t1 = M.slot[1][0];
		// The theta_1 factor is the integral of exp(-2 (t - 0.5)^2) relative to its value at t1,
		// namely sqrt(2 pi / 4) * exp(2 (t1 - 0.5)^2). The last term corrects for a mode search
		// that stops slightly off: at t1 = 0.501 it is 2e-6.
		return misc.log_posterior_mode + log(sum * h / 3) + 0.5 * log(2 * M_PI / 4.0) + 2.0 * gsl_pow_2(t1 - 0.5);
	}
};

TEST(RunSummariesInTheDriver, GridAndCcdMarginalLikelihoodAndHyperparameterMarginals)
{
	for (int strategy : { Pronvek_AI_INT_STRATEGY_GRID, Pronvek_AI_INT_STRATEGY_CCD }) {
		SCOPED_TRACE(strategy);
		hyper_run r(strategy, 0.5);
		ASSERT_EQ(r.rc, 0);
		double truth = r.truth();
		EXPECT_NEAR(r.mlik.mlik_integration, truth, strategy == Pronvek_AI_INT_STRATEGY_GRID ? 2e-3 : 0.01);
		EXPECT_NEAR(r.mlik.mlik_gaussian, truth, 0.1);
		ASSERT_TRUE(r.dhyper && r.dhyper[0] && r.dhyper[1]);
		EXPECT_NEAR(r.dhyper[1]->user_mean, 0.5, 0.02);
		EXPECT_NEAR(r.dhyper[1]->user_stdev, 0.5, 0.02);
		// The slots end at the mode.
		EXPECT_NEAR(r.M.slot[1][0], 0.5, 1e-3);
	}
}

// The userfunc0 hook in a full run: called once per configuration with its
// theta, its values mixed with the configurations' weights.
std::atomic<int> hook_calls{0};

// Returns a newly allocated array of one value, matching the dimension set by the test, and leaves
// its release to the caller. The counter is atomic so that calls from several threads are counted
// correctly. The checks are EXPECT because ASSERT needs a function returning void.
double *second_theta(Pronvek_problem_tp *problem, double *theta, int nhyper)
{
	hook_calls++;
	EXPECT_TRUE(problem != NULL);
	EXPECT_EQ(nhyper, 2);
	double *v = Calloc(1, double);
	v[0] = theta[1];
	return v;
}

TEST(RunSummariesInTheDriver, UserfuncHookPerConfiguration)
{
	for (int strategy : { Pronvek_AI_INT_STRATEGY_GRID, Pronvek_AI_INT_STRATEGY_CCD }) {
		SCOPED_TRACE(strategy);
		hook_calls = 0;
		// Installed before hyper_run is built, because the whole run happens in its constructor.
		Pronvek_ai_ZARN_userfunc0 = second_theta;
		Pronvek_ai_ZARN_userfunc0_dim = 1;
		{
			// The inner scope destroys the run before the densities are read; they are held by a
			// global and outlive it.
			hyper_run r(strategy, 0.5);
			ASSERT_EQ(r.rc, 0);
		}
		Pronvek_ai_ZARN_userfunc0 = NULL;
		Pronvek_ai_ZARN_userfunc0_dim = 0;
		EXPECT_GT(hook_calls.load(), 2);
		if (strategy == Pronvek_AI_INT_STRATEGY_CCD) {
			// A central composite design in two dimensions has 4 corner points, 4 axial points and
			// 1 centre, 9 in all. The grid's size depends on the exploration, so it gets only a
			// lower bound.
			EXPECT_EQ(hook_calls.load(), 9);
		}
		Pronvek_density_tp **dens = Pronvek_ai_ZARN_userfunc0_density;
		ASSERT_TRUE(dens && dens[0]);
		// theta_1's posterior is its prior N(0.5, 1/4).
		EXPECT_NEAR(dens[0]->user_mean, 0.5, 0.02);
		EXPECT_NEAR(dens[0]->user_stdev, 0.5, 0.05);
		Pronvek_free_density(dens[0]);
		Free(Pronvek_ai_ZARN_userfunc0_density);
		// Cleared so that the check in the next pass can succeed only on densities made by that
		// pass.
		Pronvek_ai_ZARN_userfunc0_density = NULL;
	}
}

} // namespace
