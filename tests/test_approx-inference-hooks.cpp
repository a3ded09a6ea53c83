// The user hooks at the end of the driver: the order of the table calls and
// their argument record, the calls without hyperparameters, and the end
// steps of a driver run (latent mode into x, the final reordering, DIC by
// the summaries against the effective number of parameters).
#include <math.h>
#include <string.h>

#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>
#include <gtest/gtest.h>

#include "ai_fixtures.h"
#include "approx-inference.h"
#include "error-handler.h"
#include "logl_fixtures.h"

namespace {

// Records what the end of a driver run hands to user code, and checks the figures the driver
// leaves behind. Stub hooks append to the shared list calls, and the tests read that list by
// position, so order is checked together with arguments. A hooks object must be alive during the
// call under test, since it empties the list, installs the stubs and removes them when it goes out
// of scope. The last test uses no stubs and compares DIC, CPO and the effective parameter count
// with each other.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;
::testing::Environment *const threads_env = ::testing::AddGlobalTestEnvironment(new lfix::few_threads);

// What one hook call saw.
struct call {
	int table, number, nhyper;
	// Kept as the addresses that were passed in, so a test can tell the caller's own array from a
	// copy.
	double *theta_mode, *covmat;
	void *arg;
	// Copied by value while the hook runs, so reading it later does not depend on how long the
	// caller's record lives; arg serves only to compare addresses.
	Pronvek_userfunc2_arg_tp rec;
};
std::vector<call> calls;

void hook1(double *theta_mode, int nhyper, double *covmat)
{
	// This hook receives neither a number nor a record, so -1, NULL and an empty record fill those
	// places.
	calls.push_back({ 1, -1, nhyper, theta_mode, covmat, NULL, {} });
}

// T tells the tables apart in the list. The record is read through arg without a check, so a NULL
// arg would crash here instead of failing an expectation.
template <int T> void hook_table(int number, double *theta_mode, int nhyper, double *covmat, void *arg)
{
	calls.push_back({ T, number, nhyper, theta_mode, covmat, arg, *(Pronvek_userfunc2_arg_tp *) arg });
}

// Installs the hooks for one test and clears them afterwards.
struct hooks {
	// The same function fills all three slots, so only the number passed in shows which entry was
	// called. The global pointers refer to these member arrays, hence they must not outlive the
	// object.
	Pronvek_ai_ZARN_userfunc2_tp *t2[3] = { hook_table<2>, hook_table<2>, hook_table<2> };
	Pronvek_ai_ZARN_userfunc2_tp *t3[1] = { hook_table<3> };
	hooks()
	{
		calls.clear();
		Pronvek_ai_ZARN_userfunc1 = hook1;
		Pronvek_ai_ZARN_userfunc2 = t2;
		Pronvek_ai_ZARN_userfunc2_n = 3;
		Pronvek_ai_ZARN_userfunc3 = t3;
		Pronvek_ai_ZARN_userfunc3_n = 1;
	}
	~hooks()
	{
		Pronvek_ai_ZARN_userfunc1 = NULL;
		Pronvek_ai_ZARN_userfunc2 = NULL;
		Pronvek_ai_ZARN_userfunc2_n = 0;
		Pronvek_ai_ZARN_userfunc3 = NULL;
		Pronvek_ai_ZARN_userfunc3_n = 0;
	}
};

TEST(UserHooks, TablesAreCalledInOrderWithOneRecord)
{
	hooks h;
	double mode[2] = { 0.5, -1.0 }, cov[4] = { 1, 0, 0, 2 }, neg[2] = { 0.9, 1.1 }, pos[2] = { 1.2, 0.8 };
	gsl_vector *s = gsl_vector_alloc(2);
	gsl_matrix *V = gsl_matrix_alloc(2, 2);
	ASSERT_EQ(Pronvek_ai_call_userfuncs(mode, 2, cov, neg, pos, s, V), 0);
	// One call from the first hook, three from the second table and one from the third: 1 + 3 + 1.
	ASSERT_EQ(calls.size(), 5u);
	EXPECT_EQ(calls[0].table, 1);
	EXPECT_EQ(calls[0].theta_mode, mode);
	EXPECT_EQ(calls[0].covmat, cov);
	for (int k = 1; k <= 3; k++) {
		EXPECT_EQ(calls[k].table, 2);
		EXPECT_EQ(calls[k].number, k - 1);
		EXPECT_EQ(calls[k].nhyper, 2);
		EXPECT_EQ(calls[k].arg, calls[1].arg) << "one record for the table";
	}
	EXPECT_EQ(calls[4].table, 3);
	EXPECT_EQ(calls[4].number, 0);
	const Pronvek_userfunc2_arg_tp &r = calls[1].rec;
	// Address comparisons: the record has to carry the caller's own arrays and GSL objects.
	EXPECT_EQ(r.stdev_corr_neg, neg);
	EXPECT_EQ(r.stdev_corr_pos, pos);
	EXPECT_EQ(r.sqrt_eigen_values, s);
	EXPECT_EQ(r.eigenvectors, V);
	gsl_vector_free(s);
	gsl_matrix_free(V);

	// No hooks: nothing is called.
	Pronvek_ai_ZARN_userfunc1 = NULL;
	// The entry counts stay at 3 and 1, so a NULL table alone must be enough to stop the calls.
	Pronvek_ai_ZARN_userfunc2 = NULL;
	Pronvek_ai_ZARN_userfunc3 = NULL;
	calls.clear();
	ASSERT_EQ(Pronvek_ai_call_userfuncs(mode, 2, cov, neg, pos, NULL, NULL), 0);
	EXPECT_TRUE(calls.empty());
}

double log_prior_zero(double *, int, void *)
{
	return 0.0;
}

TEST(DriverEnd, HooksWithoutHyperparametersAndTheFinalReordering)
{
	hooks h;
	aifix::model m(10, 0.35, 3, false);
	aifix::settings s;
	Pronvek_ai_param_tp *par = s.p;
	aifix::ai_store st;
	Pronvek_ai_misc_output_tp misc;
	memset(&misc, 0, sizeof(misc));
	std::vector<double> x(m.n, 0.0);
	std::vector<char> compute(m.n, 1);
	Pronvek_density_tp **density = NULL, **dhyper = NULL;
	int rc = Pronvek_ai_ZARN(&density, NULL, NULL, NULL, &dhyper, NULL, NULL, NULL, NULL, NULL, compute.data(),
				 NULL, 0, log_prior_zero, NULL, x.data(), m.b.data(), m.c.data(), m.mean_ptr(), NULL,
				 m.d.data(), m.logl(), m.logl_arg(), NULL, m.graph, gfix::dense_Qfunc, &m.q, m.constr, par,
				 st.s, 0, NULL, NULL, &misc);
	ASSERT_EQ(rc, 0);

	ASSERT_EQ(calls.size(), 5u);
	for (auto &c : calls) {
		EXPECT_EQ(c.nhyper, 0);
		EXPECT_TRUE(c.theta_mode == NULL && c.covmat == NULL);
		if (c.table != 1) {
			// The record itself still arrives when there are no hyperparameters, as the stub has
			// already read it; only its members are NULL.
			EXPECT_TRUE(c.rec.stdev_corr_neg == NULL && c.rec.stdev_corr_pos == NULL &&
				    c.rec.sqrt_eigen_values == NULL && c.rec.eigenvectors == NULL);
		}
	}
	EXPECT_EQ(calls[1].number, 0);
	EXPECT_EQ(calls[3].number, 2);
	EXPECT_TRUE(dhyper == NULL) << "no hyperparameter marginals";

	// The latent mode in x, and a copy of the final reordering.
	ASSERT_TRUE(st.s->problem && st.s->problem->sub_sm_fact.remap);
	std::vector<aifix::ld> mu = m.post_mean();
	for (int i = 0; i < m.n; i++) {
		// The tolerance is absolute for values near zero and relative for large ones.
		EXPECT_NEAR(x[i], (double) mu[i], 1e-6 * (1.0 + fabs((double) mu[i]))) << i;
	}
	ASSERT_EQ(misc.len_reordering, st.s->problem->sub_graph->n);
	// The reordering must be a separate allocation, because it is freed below while the problem
	// still holds its own remap.
	ASSERT_TRUE(misc.reordering && misc.reordering != st.s->problem->sub_sm_fact.remap);
	for (int i = 0; i < misc.len_reordering; i++) {
		EXPECT_EQ(misc.reordering[i], st.s->problem->sub_sm_fact.remap[i]);
	}

	for (int i = 0; i < m.n; i++) {
		Pronvek_free_density(density[i]);
	}
	Free(density);
	Free(misc.reordering);
}

TEST(DriverEnd, DicOfGaussianDataCountsTheEffectiveParameters)
{
	// With Gaussian observations of known precision the DIC's effective
	// number of parameters sum tau Var(x_i) over the data nodes equals
	// n - tr(Q Sigma), and without misc_output no reordering is written.
	aifix::model m(9, 0.35, 7, false);
	aifix::settings s;
	Pronvek_ai_param_tp *par = s.p;
	aifix::ai_store st;
	std::vector<double> x(m.n, 0.0);
	std::vector<char> compute(m.n, 1);
	Pronvek_density_tp **density = NULL;
	Pronvek_ai_cpo_tp *cpo = NULL;
	Pronvek_ai_dic_tp dic;
	memset(&dic, 0, sizeof(dic));
	Pronvek_ai_neffp_tp neffp = { 0, 0, 0 };
	int rc = Pronvek_ai_ZARN(&density, NULL, NULL, NULL, NULL, &cpo, NULL, &dic, NULL, &neffp, compute.data(), NULL,
				 0, log_prior_zero, NULL, x.data(), m.b.data(), m.c.data(), m.mean_ptr(), NULL,
				 m.d.data(), m.logl(), m.logl_arg(), NULL, m.graph, gfix::dense_Qfunc, &m.q, m.constr, par,
				 st.s, 0, NULL, NULL, NULL);
	ASSERT_EQ(rc, 0);
	ASSERT_EQ(dic.n_dev, m.n);
	// Two separate routes to the same number, one through the deviances and one through the
	// driver's parameter count, so they agree only to a relative 1e-3.
	EXPECT_NEAR(dic.eff_param, neffp.expected, 1e-3 * neffp.expected);
	EXPECT_NEAR(dic.dic, dic.mean_of_deviance + dic.eff_param, 1e-12 * fabs(dic.dic));
	EXPECT_NEAR(neffp.eqv_replicates, m.n / neffp.expected, 1e-12);
	ASSERT_TRUE(cpo);
	for (int i = 0; i < m.n; i++) {
		ASSERT_TRUE(cpo->value[i] && cpo->pit[i]);
		EXPECT_GT(cpo->value[i][0], 0.0);
		EXPECT_TRUE(cpo->pit[i][0] >= 0.0 && cpo->pit[i][0] <= 1.0);
	}
	EXPECT_GT(cpo->geo_mean, 0.0);
	// For positive values the geometric mean cannot exceed the arithmetic mean.
	EXPECT_LE(cpo->geo_mean, cpo->mean);

	for (int i = 0; i < m.n; i++) {
		Pronvek_free_density(density[i]);
	}
	Free(density);
	Free(dic.e_deviance);
	Free(dic.deviance_e);
	Pronvek_ai_cpo_free(cpo);
}

} // namespace
