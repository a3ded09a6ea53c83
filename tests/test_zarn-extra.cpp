// Tests of the joint prior: model records built by hand, values against
// closed forms and dense log determinants, theta order through a prior that
// records the values it sees.
#include <math.h>
#include <omp.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured-stream.h"
#include "component-dense.h"
#include "dense.h"
#include "run-program.h"
#include "zarn-ar.h"
#include "zarn-extra.h"
#include "zarn-ffield.h"
#include "zarn-maps.h"
#include "zarn-models.h"
#include "zarn-priors.h"

using namespace dense;

static const double C = 0.9189385332046728;	       // log sqrt(2 pi)
// The parallel regions in this file start eight threads, so an index from 0 to 7 stays inside the
// arrays that slot makes. A larger team needs a larger value here.
static const int NSLOT = 8;			       // per-thread slots of every value

// A prior that records (tag, value) and returns weight * value.
static thread_local std::vector<std::pair<double, double>> seen;
static double recording_prior(double *x, double *par)
{
	// The list is thread_local, so priors called inside a parallel region append to their own
	// thread's list without a race, and a test sees just the calls made on its own thread.
	seen.push_back({ par[0], x[0] });
	return par[1] * x[0];
}

// A model record and the storage behind it.
struct Model {
	// The braces zero the record, so the pointers and switches that a test does not set, such as
	// jp, update, fixed_mode and nlinear, start as null or 0.
	zarn_tp mb {};
	std::vector<std::vector<double>> store;
	std::vector<double **> slots;
	std::vector<zarn_data_section_tp> ds;
	std::vector<std::vector<double>> params;

	// per component
	std::vector<int> id, ntheta, N, n, Ntotal, ngroup, nrep, gmodel, gcyclic, gorder;
	std::vector<double> rankdef, precision;
	// Tables of pointers that finish fills from the three _store vectors below, which own the
	// data.
	std::vector<int *> fixed;
	std::vector<double ***> theta;
	std::vector<zarn_prior_tp *> prior;
	std::vector<double *> scale;
	std::vector<char *> same_as;
	std::vector<std::vector<int>> fixed_store;
	std::vector<std::vector<double **>> theta_store;
	std::vector<std::vector<zarn_prior_tp>> prior_store;

	// Gives a value in the per-thread form the record expects: s[t][0] is the copy of thread t,
	// and every copy starts at v. The doubles belong to store, the pointer array to slots.
	double **slot(double v)
	{
		store.emplace_back(NSLOT, v);
		double **s = new double *[NSLOT];
		for (int t = 0; t < NSLOT; t++) {
			s[t] = &store.back()[t];
		}
		slots.push_back(s);
		return s;
	}
	// The weight of 1 makes the prior return its argument, so the sum of priors in a result is
	// simply the sum of the values passed. A weight of 0 still records the call but adds nothing
	// to the result.
	zarn_prior_tp recording(double tag, double weight = 1.0)
	{
		params.push_back({ tag, weight });
		zarn_prior_tp p {};
		p.id = 1;
		p.priorfunc = recording_prior;
		p.parameters = params.back().data();
		return p;
	}
	Model()
	{
		store.reserve(1000);
		params.reserve(100);
		// section returns references into ds and tests hold several at once, so ds must not
		// reallocate while they are in use. The reserve allows ten sections in a model.
		ds.reserve(10);
		// By default the predictor is fixed and has no nodes: it takes no theta entry and its
		// constant is 0 * (0.5 * 0 - C) = 0, so a test sees just the parts it adds itself.
		mb.predictor_fixed = 1;
		mb.predictor_n = 0;
		mb.predictor_log_prec = slot(0.0);
		mb.predictor_prior = recording(-1);
	}
	~Model()
	{
		// Only the pointer arrays are freed by hand; the doubles behind them go with store.
		for (auto s : slots) {
			delete[] s;
		}
	}
	// Component of model code, N nodes, k hyperparameters with values v (slots)
	// fixed by fx; returns its index. Group and other fields by the caller.
	int component(int code, int nodes, std::vector<double> v, std::vector<int> fx)
	{
		int i = (int) id.size();
		id.push_back(code);
		// The count covers all values in v, those of a group model included. Tests set ntheta
		// again where the expected count differs: for an AR group it holds the component's own
		// hyperparameters alone.
		ntheta.push_back((int) v.size());
		N.push_back(nodes);
		n.push_back(nodes);
		Ntotal.push_back(nodes);
		ngroup.push_back(1);
		nrep.push_back(1);
		gmodel.push_back(0);
		gcyclic.push_back(0);
		gorder.push_back(-1);
		rankdef.push_back(0.0);
		precision.push_back(1.0);
		scale.push_back(NULL);
		same_as.push_back(NULL);
		fixed_store.push_back(fx);
		theta_store.emplace_back();
		prior_store.emplace_back();
		for (size_t k = 0; k < v.size(); k++) {
			theta_store.back().push_back(slot(v[k]));
			// The tag names both component and hyperparameter: hyperparameter 2 of the third
			// component (i = 2) gets 100 * 3 + 2 = 302. The order of tags in seen is therefore the
			// order in which priors were called.
			prior_store.back().push_back(recording(100 * (i + 1) + k));
		}
		return i;
	}
	// Points the record at the arrays; call after the last change.
	zarn_tp *finish(int nfree)
	{
		int nf = (int) id.size();
		// The pointer tables are rebuilt from scratch, so finish can be called again on the same
		// model. Fields it does not set, such as f_order and f_cyclic, keep what the test gave
		// them.
		fixed.assign(nf, NULL);
		theta.assign(nf, NULL);
		prior.assign(nf, NULL);
		for (int i = 0; i < nf; i++) {
			fixed[i] = fixed_store[i].data();
			theta[i] = theta_store[i].data();
			prior[i] = prior_store[i].data();
		}
		mb.nf = nf;
		mb.f_id = id.data();
		mb.f_ntheta = ntheta.data();
		mb.f_N = N.data();
		mb.f_n = n.data();
		mb.f_Ntotal = Ntotal.data();
		mb.f_ngroup = ngroup.data();
		mb.f_nrep = nrep.data();
		mb.f_group_model = gmodel.data();
		mb.f_group_cyclic = gcyclic.data();
		mb.f_group_order = gorder.data();
		mb.f_rankdef = rankdef.data();
		mb.f_precision = precision.data();
		mb.f_fixed = fixed.data();
		mb.f_theta = theta.data();
		mb.f_prior = prior.data();
		mb.f_scale = scale.data();
		mb.f_same_as = same_as.data();
		mb.nds = (int) ds.size();
		mb.data_sections = ds.data();
		// nfree is the number of theta entries the whole model should take. extra compares it with
		// its own count and with the length passed in, so a wrong number stops the run.
		mb.ntheta = nfree;
		return &mb;
	}
	zarn_data_section_tp &section(int data_id, int link_id)
	{
		ds.emplace_back();
		zarn_data_section_tp &s = ds.back();
		// Zeroing the section means no mixture, no link hyperparameters and fixed = 0, so a
		// hyperparameter counted in data_ntheta is free unless the test says otherwise.
		memset((void *) &s, 0, sizeof(s));
		s.data_id = data_id;
		s.link_id = link_id;
		return s;
	}
};

static double run(zarn_tp *mb, std::vector<double> th)
{
	// Clearing first makes seen hold the calls of this run alone, so tests can check its exact
	// size.
	seen.clear();
	return extra(th.data(), (int) th.size(), mb);
}

// ---------------------------------------------------------------------------
// Frame

TEST(ExtraFrame, ConstantsPredictorAndLinearEffects)
{
	// Each expected value is what the row adds to the fixed part below. An A part of 3 rows at
	// precision 1e8 gives 3 * (0.5 * log(1e8) - C) = 3 * 8.2914 = 24.8742. An effect of precision
	// 4 and mean 1 gives its normal log density at zero, whose quadratic term is -0.5 * 4 * 1 =
	// -2.
	struct {
		const char *label;
		int m;
		std::vector<double> prec, mean;
		double expected;
	} cases[] = {
		{ "no A part, no effects", 0, {}, {}, 0.0 },
		{ "A part of 3 at 1e8", 3, {}, {}, 24.874205516314532 },
		{ "effect of precision 1, mean 0", 0, { 1.0 }, { 0.0 }, -0.9189385332046728 },
		{ "effect of precision 4, mean 1", 0, { 4.0 }, { 1.0 }, 0.5 * log(4.0) - C - 2.0 },
		{ "precisions 0, -1 and NaN add nothing", 0, { 0.0, -1.0, NAN }, { 1.0, 1.0, 1.0 }, 0.0 },
	};
	for (auto &c : cases) {
		Model M;
		M.mb.predictor_n = 5;
		M.mb.predictor_log_prec[0][0] = log(3.0);
		M.mb.predictor_m = c.m;
		M.mb.predictor_Aext_precision = 1e8;
		M.mb.nlinear = (int) c.prec.size();
		M.mb.linear_precision = c.prec.data();
		M.mb.linear_mean = c.mean.data();
		// an IID of 3 nodes whose log precision is fixed at log 2
		M.component(F_IID, 3, { log(2.0) }, { 1 });
		zarn_tp *mb = M.finish(0);
		double fixed_part = 5 * (0.5 * log(3.0) - C) + 3 * (0.5 * log(2.0) - C);
		EXPECT_NEAR(run(mb, {}), fixed_part + c.expected, 1e-12) << c.label;
		// Predictor and component are fixed here, and the normal density of a linear effect does
		// not go through a prior function, so nothing may be recorded.
		EXPECT_TRUE(seen.empty()) << c.label;
	}
}

TEST(ExtraFrame, FixedModeReadsSlots)
{
	Model M;
	// fixed_mode must override the free flags: the predictor and both hyperparameters are marked
	// free below, yet no theta is passed and no prior may be called.
	M.mb.fixed_mode = 1;
	M.mb.predictor_fixed = 0;
	M.mb.predictor_n = 2;
	M.mb.predictor_log_prec[0][0] = 1.0;
	int i = M.component(F_RW1, 10, { 0.5, 0.0 }, { 0, 0 });
	M.ngroup[i] = 2;
	M.gmodel[i] = G_IID;
	M.ntheta[i] = 2;
	zarn_tp *mb = M.finish(0);
	// The predictor has log precision 1, so each of its 2 nodes gives 0.5 - C. The group term is
	// zero because its log precision is 0. The RW1 part counts all 10 nodes, since rankdef stays 0
	// in this record. The sum is 3.5 - 12 * C, about -7.527.
	double expected = 2 * (0.5 - C) + (5 * 0.0 * 0.5) + 10 * (0.5 * 0.5 - C);
	EXPECT_NEAR(run(mb, {}), expected, 1e-12);
	EXPECT_TRUE(seen.empty());
}

TEST(ExtraFrame, UpdateDensityReplacesPriorsNotConstants)
{
	double mode = 0.0, corr[2] = { 2.0, 0.5 };
	// With mode 0 and a 1 x 1 identity as eigen system, the standardised value is theta itself, so
	// the density can be checked by hand.
	gsl_vector *lam = gsl_vector_alloc(1);
	gsl_matrix *V = gsl_matrix_alloc(1, 1);
	gsl_vector_set(lam, 0, 1.0);
	gsl_matrix_set(V, 0, 0, 1.0);
	zarn_update_tp u { 1, &mode, &corr[0], &corr[1], lam, V };

	// The corrections divide the standardised value by 2 on the positive side and by 0.5 on the
	// negative side: at 1 this gives -0.5 * (1/2)^2 = -0.125, at -1 it gives -0.5 * (1/0.5)^2 =
	// -2. No log of the correction enters the density.
	struct {
		const char *label;
		int corrected;
		double th, density;
	} cases[] = {
		{ "plain at 1", 0, 1.0, -0.5 - C },
		{ "corrected at 1", 1, 1.0, -0.125 - C },
		{ "corrected at -1", 1, -1.0, -2.0 - C },
	};
	for (auto &c : cases) {
		Model M;
		M.mb.predictor_fixed = 0;
		M.mb.predictor_n = 3;
		// Null correction arrays select the plain normal density.
		u.stdev_corr_pos = c.corrected ? &corr[0] : NULL;
		u.stdev_corr_neg = c.corrected ? &corr[1] : NULL;
		M.mb.update = &u;
		zarn_tp *mb = M.finish(1);
		// The density takes the place of the prior, but the predictor's constant 3 * (0.5 * theta
		// - C) must still be added.
		EXPECT_NEAR(run(mb, { c.th }), c.density + 3 * (0.5 * c.th - C), 1e-12) << c.label;
		EXPECT_TRUE(seen.empty()) << c.label;
		// mb points at M.mb, so clearing the field is enough to bring the recorded prior back,
		// which adds theta itself.
		M.mb.update = NULL;
		EXPECT_NEAR(run(mb, { c.th }), c.th + 3 * (0.5 * c.th - C), 1e-12) << c.label;
		EXPECT_EQ(seen.size(), 1u);
	}
	gsl_vector_free(lam);
	gsl_matrix_free(V);
}

TEST(ExtraFrameDeath, JointPriorAndCounts)
{
	char home[] = "/nowhere", rf[] = "f.R", fn[] = "jp";
	zarn_jp_tp jp { home, rf, NULL, fn };
	zarn_update_tp u {};
	{
		Model M;
		M.mb.jp = &jp;
		zarn_tp *mb = M.finish(0);
		EXPECT_DEATH(run(mb, {}), "The R-interface was not enabled at compile time: please recompile.");
		// The death test above ran in a child process, so the model is unchanged here and can be
		// used again with both jp and update set, a pair that is refused.
		M.mb.update = &u;
		EXPECT_DEATH(run(mb, {}), "!\\(mb->update\\)");
	}
	{
		Model M;
		M.mb.predictor_fixed = 0;
		zarn_tp *mb = M.finish(1);
		// The free predictor takes one entry, so count is 1 and agrees with mb->ntheta, but
		// neither length passed, 2 or 0, agrees with it.
		const char *msg = "\\(count == mb->ntheta\\) && \\(count == ntheta\\)";
		EXPECT_DEATH(run(mb, { 0.0, 0.0 }), msg);
		EXPECT_DEATH(run(mb, {}), msg);
	}
}

// ---------------------------------------------------------------------------
// Likelihood sections

TEST(ExtraData, OrderAndPriors)
{
	Model M;
	// GAUSSIAN with LOGIT: one entry
	zarn_data_section_tp &g = M.section(1, LINK_LOGIT);
	g.data_ntheta = 1;
	g.prior = M.recording(1);
	// TSTRATA with 3 strata: dof, strata 1-3; strata 4-10 fixed
	zarn_data_section_tp &t = M.section(6, LINK_IDENTITY);
	t.data_ntheta = 4;
	for (int k = 0; k < TSTRATA_MAXTHETA; k++) {
		// Indices 0 to 3 are free and take theta entries 2 to 5 in turn; the remaining ones are
		// fixed and must neither take an entry nor call their prior.
		t.tstrata_fixed[k] = (k > 3);
		t.tstrata_priors[k] = M.recording(10 + k);
	}
	// GEV: the shape's prior at theta times 0.01
	zarn_data_section_tp &v = M.section(4, LINK_IDENTITY);
	v.data_ntheta = 2;
	// The theta entry for the shape is on a scaled axis: the entry 7 reaches the prior as 7 * 0.01
	// = 0.07.
	v.gev_scale_xi = 0.01;
	v.prior0 = M.recording(20);
	v.prior1 = M.recording(21);
	// POISSON with a GAUSSIAN mix whose precision is fixed
	zarn_data_section_tp &p = M.section(7, LINK_LOG);
	p.mix_use = 1;
	p.mix_id = MIX_GAUSSIAN;
	// A fixed mixture precision takes no entry, so tag 30 must be missing from the recorded calls.
	p.mix_fixed = 1;
	p.mix_ntheta = 0;
	p.mix_prior = M.recording(30);
	// The sections take 1 + 4 + 2 + 0 = 7 entries. This total is checked against the entries
	// really taken, apart from the check on mb->ntheta.
	M.mb.data_ntheta_all = 7;
	zarn_tp *mb = M.finish(7);

	std::vector<double> th = { 1, 2, 3, 4, 5, 6, 7 };
	double val = run(mb, th);
	std::vector<std::pair<double, double>> want = { { 1, 1 }, { 10, 2 }, { 11, 3 }, { 12, 4 }, { 13, 5 }, { 20, 6 }, { 21, 0.07 } };
	ASSERT_EQ(seen.size(), want.size());
	for (size_t j = 0; j < want.size(); j++) {
		EXPECT_EQ(seen[j].first, want[j].first) << j;
		EXPECT_NEAR(seen[j].second, want[j].second, 1e-15) << j;
	}
	// The unit weights make the result the plain sum 1 + 2 + 3 + 4 + 5 + 6 + 0.07; there is no
	// constant because the predictor is empty and the model has no component.
	EXPECT_NEAR(val, 21.07, 1e-12);
}

TEST(ExtraData, Special1JointPriorOfCoefficients)
{
	// order 2, first coefficient fixed at 0.3, second free: the MVNORM at (0.3, theta)
	Model M;
	zarn_data_section_tp &s = M.section(1, LINK_SPECIAL1);
	s.fixed = 1;
	s.link_ntheta = 2;
	s.link_order = 2;
	// Index 0 is the link's first hyperparameter, and the coefficients follow from index 1, so
	// this fixes the first coefficient alone.
	int lfixed[3] = { 0, 1, 0 };
	s.link_fixed = lfixed;
	zarn_link_param_tp lp {};
	lp.betas[0] = M.slot(0.3);
	// The second coefficient is free, so its slot must be ignored. The value 99 would move the
	// density far away if it were read instead of theta.
	lp.betas[1] = M.slot(99.0);
	s.link_parameters = &lp;
	// The layout is the dimension, then the mean, then the precision by rows. Both coefficients go
	// into one density, the fixed one included.
	std::vector<double> mv = { 2, 0.1, -0.2, 2.0, 0.5, 0.5, 1.5 };
	// Weight 0 keeps the first prior out of the sum while still recording that it was called with
	// 0.4.
	zarn_prior_tp pr[2] = { M.recording(1, 0.0), {} };
	pr[1].priorfunc = priorfunc_mvnorm;
	pr[1].parameters = mv.data();
	s.link_prior = pr;
	M.mb.data_ntheta_all = 2;
	zarn_tp *mb = M.finish(2);

	double b2 = -0.7;
	// dense 2 x 2: log N(x; m, Q^-1) = -log 2 pi + 0.5 log det Q - 0.5 d'Qd
	double d0 = 0.3 - 0.1, d1 = b2 + 0.2, det = 2.0 * 1.5 - 0.25;
	// With d0 = 0.2, d1 = -0.5 and det = 2.75 the quadratic form is 0.08 - 0.1 + 0.375 = 0.355, so
	// the value is about -1.8379 + 0.5058 - 0.1775 = -1.5096.
	double want = -2 * C + 0.5 * log(det) - 0.5 * (2.0 * d0 * d0 + 2 * 0.5 * d0 * d1 + 1.5 * d1 * d1);
	EXPECT_NEAR(run(mb, { 0.4, b2 }), want, 1e-12);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].second, 0.4);
}

TEST(ExtraDataDeath, CountAndLink)
{
	{
		Model M;
		zarn_data_section_tp &g = M.section(1, LINK_IDENTITY);
		g.data_ntheta = 1;
		g.prior = M.recording(1);
		// The section takes one entry while the record claims two, so the total for the likelihood
		// sections fails before the overall count is compared.
		M.mb.data_ntheta_all = 2;
		zarn_tp *mb = M.finish(1);
		EXPECT_DEATH(run(mb, { 0.0 }), "mb->data_ntheta_all == check");
	}
	{
		Model M;
		M.section(7, 5013);
		M.mb.data_ntheta_all = 1;
		zarn_tp *mb = M.finish(0);
		EXPECT_DEATH(run(mb, {}), "0 == 1");
	}
}

// ---------------------------------------------------------------------------
// Group block

// Half the log determinant of the dense ng x ng group precision.
static double dense_group(int model, int cyclic, int ng, double t)
{
	mat Q((size_t) ng * ng, 0.0L);
	if (model == G_EXCHANGEABLE || model == G_EXCHANGEABLEPOS) {
		// The exchangeable map keeps the matrix positive definite for every t: as t falls, rho
		// tends to -1 / (ng - 1), the lower limit for ng groups. With ng = 2 and t = log 3 it is
		// (3 - 1) / (3 + 1) = 0.5.
		double rho = (model == G_EXCHANGEABLE ? (exp(t) - 1) / (exp(t) + ng - 1) : exp(t) / (1 + exp(t)));
		for (int a = 0; a < ng; a++) {
			for (int b = 0; b < ng; b++) {
				at(Q, ng, a, b) = (a == b ? 1.0L : rho);
			}
		}
		return (double) (-0.5L * logdet(Q, ng));	// the correlation's inverse
	}
	if (model == G_AR1 && !cyclic) {
		double phi = 2 * exp(t) / (1 + exp(t)) - 1;
		for (int a = 0; a < ng; a++) {
			for (int b = 0; b < ng; b++) {
				at(Q, ng, a, b) = powl(phi, abs(a - b));
			}
		}
		// The matrix built is a correlation, the inverse of the precision, so the half log
		// determinant changes sign.
		return (double) (-0.5L * logdet(Q, ng));
	}
	if (model == G_AR1) {
		double phi = 2 * exp(t) / (1 + exp(t)) - 1;
		for (int a = 0; a < ng; a++) {
			// The cyclic case fills in the precision itself, hence the plus sign on the result.
			// The entries are added rather than assigned because with ng = 2 the next and the
			// previous group are the same cell, which must receive both neighbour terms.
			at(Q, ng, a, a) += (1 + phi * phi) / (1 - phi * phi);
			at(Q, ng, a, (a + 1) % ng) += -phi / (1 - phi * phi);
			at(Q, ng, a, (a + ng - 1) % ng) += -phi / (1 - phi * phi);
		}
		return (double) (0.5L * logdet(Q, ng));
	}
	for (int a = 0; a < ng; a++) {
		at(Q, ng, a, a) = exp(t);	       // G_IID
	}
	return (double) (0.5L * logdet(Q, ng));
}

TEST(ExtraGroup, ConstantAgainstDenseDeterminant)
{
	struct {
		const char *label;
		int model, cyclic;
		double t;
	} cases[] = {
		{ "exchangeable", G_EXCHANGEABLE, 0, 0.8 },
		{ "exchangeable, negative", G_EXCHANGEABLE, 0, -0.3 },
		{ "exchangeablepos", G_EXCHANGEABLEPOS, 0, 0.4 },
		{ "ar1", G_AR1, 0, 1.1 },
		{ "ar1 cyclic", G_AR1, 1, 0.7 },
		{ "iid", G_IID, 0, 0.9 },
	};
	for (auto &c : cases) {
		for (int ng : { 2, 3, 7 }) {
			Model M;
			// With as many nodes as groups there is one node per group, so G is the constant of
			// the group matrix alone and can be compared with the dense value directly.
			int i = M.component(F_IID, ng, { 0.0, c.t }, { 1, 0 });
			M.ngroup[i] = ng;
			M.gmodel[i] = c.model;
			M.gcyclic[i] = c.cyclic;
			M.ntheta[i] = 2;
			zarn_tp *mb = M.finish(1);
			double G, rg;
			int count = 0;
			double th = c.t;
			seen.clear();
			double pr = zarn_extra_group(mb, i, 1, &th, 1, &count, 1, &G, &rg);
			EXPECT_NEAR(G, dense_group(c.model, c.cyclic, ng, c.t), 1e-10) << c.label << " ng " << ng;
			EXPECT_EQ(rg, 0.0);
			EXPECT_EQ(count, 1);
			EXPECT_EQ(pr, c.t);
		}
	}
}

// An AR(p) group: C_g against half the dense log determinant of kappa times
// the inverse autocorrelation matrix of the ng groups; order 0 is kappa I.
TEST(ExtraGroup, ArGroupConstantAgainstDenseDeterminant)
{
	const double lg = 0.6, all[3] = { 0.5, -0.4, 0.3 };
	for (int p = 0; p <= 3; p++) {
		// The smallest group count tried is twice the order (2, 4 and 6 for orders 1 to 3), and 2
		// for order 0; the other is 7 throughout.
		for (int ng : { 2 * p + (p == 0 ? 2 : 0), 7 }) {
			SCOPED_TRACE(std::to_string(p) + " " + std::to_string(ng));
			std::vector<double> v = { 0.0, lg }, pacf(all, all + p), phi(p);
			std::vector<int> fx = { 1, 0 };
			for (int j = 0; j < p; j++) {
				// Slots and theta hold the internal scale, so the PACF goes through the backward
				// map first.
				v.push_back(ar_map_pacf(pacf[j], ZARN_MAP_BACKWARD, NULL));
				fx.push_back(j == 1);		       // the second PACF fixed
			}
			Model M;
			int i = M.component(F_IID, 2 * ng, v, fx);
			M.ngroup[i] = ng;
			M.gmodel[i] = G_AR;
			M.gorder[i] = p;
			// For an AR group f_ntheta holds the component's own count; the group's log precision
			// and PACFs are not included in it.
			M.ntheta[i] = 1;
			int nfree = 1 + p - (p >= 2);
			zarn_tp *mb = M.finish(nfree);
			std::vector<double> th(v.begin() + 1, v.end());
			if (p >= 2) {
				// After the own hyperparameter is left out, th holds the log precision and then
				// the PACFs, so index 2 is the second PACF. It is fixed and must have no entry.
				th.erase(th.begin() + 2);
			}
			if (p > 0) {
				ar_pacf2phi(p, pacf.data(), phi.data());
			}
			double g0;
			std::vector<double> rho = cdense::impulse_acf(phi, ng, &g0);
			mat S((size_t) ng * ng);
			for (int a = 0; a < ng; a++) {
				for (int b = 0; b < ng; b++) {
					at(S, ng, a, b) = rho[abs(a - b)];
				}
			}
			// The precision is kappa times the inverse of S, so half its log determinant is 0.5 *
			// ng * log kappa minus half that of S.
			double want = 0.5 * ng * lg - 0.5 * (double) logdet(S, ng);

			double G, rg;
			int count = 0;
			seen.clear();
			double pr = zarn_extra_group(mb, i, 1, th.data(), nfree, &count, 1, &G, &rg);
			EXPECT_NEAR(G, 2 * want, 1e-10);	       // two nodes per group
			EXPECT_EQ(rg, 0.0);
			EXPECT_EQ(count, nfree);
			ASSERT_EQ(seen.size(), (size_t) nfree);
			double sum = 0.0;
			for (double x : th) {
				sum += x;
			}
			EXPECT_NEAR(pr, sum, 1e-14);
			// Tag 101 is the group's log precision, which has to be read and priced before the
			// PACFs.
			EXPECT_EQ(seen[0].first, 101.0);
		}
	}
}

TEST(ExtraGroup, KnownValuesAndFixedHyperparameter)
{
	// With one node per group the values follow from the rank. RW1 over 4 groups has rank 3, so G
	// = 3 * 1 / 2 = 1.5; Besag over 3 groups has rank 2, so G = 2 * 2 / 2 = 2. For rho 0.5 the 2 x
	// 2 correlation has determinant 0.75, so G = -0.5 * log 0.75 = 0.1438.
	struct {
		const char *label;
		int model, ng, fixed;
		double t, G, rg;
	} cases[] = {
		{ "exchangeable, rho 0.5", G_EXCHANGEABLE, 2, 0, log(3.0), 0.14384103622589045, 0 },
		{ "rw2 at 0", G_RW2, 4, 0, 0.0, 0.0, 2 },
		{ "rw1", G_RW1, 4, 0, 1.0, 1.5, 1 },
		{ "besag", G_BESAG, 3, 0, 2.0, 2.0, 1 },
		{ "fixed iid takes its slot", G_IID, 2, 1, 1.5, 1.5, 0 },
	};
	for (auto &c : cases) {
		Model M;
		int i = M.component(F_RW1, c.ng, { 0.0, c.t }, { 1, c.fixed });
		M.ngroup[i] = c.ng;
		M.gmodel[i] = c.model;
		M.ntheta[i] = 2;
		zarn_tp *mb = M.finish(!c.fixed);
		double G, rg, th = c.t;
		int count = 0;
		seen.clear();
		double pr = zarn_extra_group(mb, i, 1, &th, !c.fixed, &count, 1, &G, &rg);
		EXPECT_NEAR(G, c.G, 1e-14) << c.label;
		EXPECT_EQ(rg, c.rg) << c.label;
		// A fixed hyperparameter comes from its slot: no entry is taken, no prior is called and
		// the returned prior sum is 0.
		EXPECT_EQ(count, !c.fixed) << c.label;
		EXPECT_EQ(seen.size(), (size_t) !c.fixed) << c.label;
		EXPECT_EQ(pr, c.fixed ? 0.0 : c.t) << c.label;
	}
}

// ---------------------------------------------------------------------------
// Components

TEST(ExtraLatent, OnePrecisionAndMeanModels)
{
	{
		Model M;	// IID of 4 nodes, scale (1, 1, e^2, e^2), lp 0
		double sc[4] = { 1, 1, exp(2.0), exp(2.0) };
		int i = M.component(F_IID, 4, { 0.0 }, { 1 });
		M.scale[i] = sc;
		// Half the sum of the log scales is 0.5 * (2 + 2) = 2, so the value is 2 - 4 * C =
		// -1.6758.
		EXPECT_NEAR(run(M.finish(0), {}), -1.6757541328186911, 1e-13);
	}
	{
		Model M;	// RW1 of 10 nodes, rankdef 1, lp log 2, nrep 2, free
		int i = M.component(F_RW1, 10, { 0.0 }, { 0 });
		M.rankdef[i] = 1;
		M.nrep[i] = 2;
		// Each replicate counts 10 - 1 = 9 nodes, so the constant is 18 * (0.5 * log 2 - C) =
		// -10.3026. The prior is added once, not once per replicate.
		EXPECT_NEAR(run(M.finish(1), { log(2.0) }), -10.302568972644604 + log(2.0), 1e-13);
		EXPECT_EQ(seen.size(), 1u);
	}
	{
		Model M;	// the same grouped by RW1 with ng 4 at group precision 1: times 0.75
		int i = M.component(F_RW1, 40, { log(2.0), 0.0 }, { 1, 1 });
		M.rankdef[i] = 4;
		M.ngroup[i] = 4;
		M.gmodel[i] = G_RW1;
		M.ntheta[i] = 2;
		// The 40 nodes form 4 groups of 10, each with rank deficiency 1, which leaves 36. RW1 over
		// the groups has rank 3 of 4, hence the factor 0.75, and its own term vanishes at log
		// precision 0.
		EXPECT_NEAR(run(M.finish(0), {}), 0.75 * 36 * (0.5 * log(2.0) - C), 1e-12);
	}
	{
		Model M;	// 2DIID: x pairs times the dense log density at 0 of one pair
		int i = M.component(F_2DIID, 10, { 0.4, -0.2, 0.9 }, { 0, 0, 0 });
		M.n[i] = 5;
		M.rankdef[i] = 1;
		M.nrep[i] = 2;
		double t1 = exp(0.4), t2 = exp(-0.2), rho = 2 * exp(0.9) / (1 + exp(0.9)) - 1;
		mat S = { 1 / t1, rho / sqrt(t1 * t2), rho / sqrt(t1 * t2), 1 / t2 };
		double pair = (double) (-2 * C - 0.5L * logdet(S, 2));
		// The rank deficiency is taken from the 5 pairs, not from the 10 nodes: 2 replicates times
		// 5 - 1 = 4 pairs.
		EXPECT_NEAR(run(M.finish(3), { 0.4, -0.2, 0.9 }), 2 * 4 * pair + 0.4 - 0.2 + 0.9, 1e-12);
	}
	{
		Model M;	// COPY with SAME.AS, CLINEAR free, SIGM with one fixed
		char tag[] = "other";
		int a = M.component(F_COPY, 6, { 1.0 }, { 0 });
		// A COPY with SAME.AS takes no theta entry although its hyperparameter is marked free. The
		// first entry, 0.25, therefore goes to the CLINEAR component, and tag 100 must not show
		// up.
		M.same_as[a] = tag;
		M.precision[a] = 1e4;
		int b = M.component(F_CLINEAR, 3, { 0.0 }, { 0 });
		M.precision[b] = 2.0;
		int c = M.component(F_SIGM, 2, { 0.0, 0.0, 0.0 }, { 0, 1, 0 });
		M.precision[c] = 5.0;
		// These models have a constant precision taken from f_precision, so the hyperparameters
		// affect the priors but not the constants.
		double want = 6 * (0.5 * log(1e4) - C) + 3 * (0.5 * log(2.0) - C) + 2 * (0.5 * log(5.0) - C);
		EXPECT_NEAR(run(M.finish(3), { 0.25, 0.5, 0.125 }), want + 0.875, 1e-12);
		std::vector<double> tags;
		for (auto &s : seen) {
			tags.push_back(s.first);
		}
		EXPECT_EQ(tags, (std::vector<double> { 200, 300, 302 }));
	}
}

TEST(ExtraLatentDeath, StopsOfTheCases)
{
	{
		Model M;
		int i = M.component(F_2DIID, 4, { 0, 0, 0 }, { 1, 1, 1 });
		M.ngroup[i] = 2;
		zarn_tp *mb = M.finish(0);
		EXPECT_EXIT(run(mb, {}), ::testing::ExitedWithCode(1), "\n\n F_2DIID is not yet prepared for ngroup > 1\n");
	}
	{
		Model M;
		int i = M.component(F_IID, 4, { 0, 0 }, { 1, 1 });
		M.ngroup[i] = 2;
		M.gmodel[i] = G_IID;
		// An IID with a counted group model needs 1 + 1 hyperparameters in f_ntheta, so a count of
		// 1 stops the run.
		M.ntheta[i] = 1;
		zarn_tp *mb = M.finish(0);
		EXPECT_DEATH(run(mb, {}), "mb->f_ntheta\\[i\\] == \\(1\\)\\+1");
	}
	{
		Model M;	// a free hyperparameter with prior NONE
		int i = M.component(F_IID, 4, { 0 }, { 0 });
		// The hyperparameter is free, so its prior is needed; with a null function the run must
		// end with a message naming the hyperparameter and the component's tag.
		M.prior_store[i][0].priorfunc = NULL;
		char tag[] = "myiid";
		char *tags[1] = { tag };
		zarn_tp *mb = M.finish(1);
		mb->f_tag = tags;
		EXPECT_EXIT(run(mb, { 0.0 }), ::testing::ExitedWithCode(1), "hyperparameter 0 of myiid has no prior");
	}
	{
		Model M;
		M.component(1040, 4, {}, {});
		zarn_tp *mb = M.finish(0);
		// A death test matches standard error alone, and this message goes to standard output, so
		// descriptor 1 is first pointed at descriptor 2 in the child.
		EXPECT_DEATH(
			{
				dup2(2, 1);
				run(mb, {});
			},
			"line\\[[0-9]+\\] mb->f_id\\[i\\] = \\[ 1040.000000000000 \\]");
	}
}

// ---------------------------------------------------------------------------
// Threads

TEST(ExtraThreads, EightThreadsMatchOneThread)
{
	Model M;
	M.mb.predictor_fixed = 0;
	M.mb.predictor_n = 7;
	zarn_data_section_tp &g = M.section(5, LINK_LOGIT);
	g.data_ntheta = 2;
	// Different weights, one of them negative, make a mix-up of the two entries change the sum.
	g.prior0 = M.recording(1, 0.5);
	g.prior1 = M.recording(2, -1.5);
	M.mb.data_ntheta_all = 2;
	int i = M.component(F_RW2, 20, { 0.0, 0.0 }, { 0, 0 });
	M.rankdef[i] = 4;
	M.ngroup[i] = 2;
	M.gmodel[i] = G_AR1;
	M.ntheta[i] = 2;
	// The five entries are one for the predictor, two for the likelihood and two for the component
	// with its group.
	zarn_tp *mb = M.finish(5);

	const int nt = 64;
	std::vector<std::vector<double>> th(nt);
	std::vector<double> one(nt), many(nt);
	for (int r = 0; r < nt; r++) {
		th[r] = { 0.1 * r, -0.05 * r, 0.3, 0.01 * r, sin(r) };
		one[r] = run(mb, th[r]);
	}
#pragma omp parallel for num_threads(8)
	for (int r = 0; r < nt; r++) {
		many[r] = extra(th[r].data(), 5, mb);
	}
	for (int r = 0; r < nt; r++) {
		// The comparison is exact: both loops do the same arithmetic for each r, so any difference
		// would point to state shared between threads.
		EXPECT_EQ(one[r], many[r]) << r;
	}
}

// ---------------------------------------------------------------------------
// Autoregressive components

// The constant of one component with all hyperparameters fixed (no priors).
static double ar_constant(Model &M, int i)
{
	int count = 0;
	seen.clear();
	zarn_tp *mb = M.finish(0);
	// No theta is passed. With the hyperparameters fixed the slot values are used, and evaluate =
	// 1 then adds no prior.
	return zarn_extra_latent(mb, i, NULL, 0, &count, 1);
}

// Half the log determinant of the dense precision minus log sqrt(2 pi) a node.
static double dense_constant(const cdense::matrix &Q, int n)
{
	mat A((size_t) n * n);
	for (int a = 0; a < n; a++) {
		for (int b = 0; b < n; b++) {
			at(A, n, a, b) = Q[(size_t) a * n + b];
		}
	}
	return (double) (0.5L * logdet(A, n)) - n * C;
}

TEST(ExtraLatent, AutoregressiveConstantsAgainstDenseDeterminants)
{
	// f_cyclic and f_order are read per component; with a single component the address of one int
	// serves as the whole array.
	int cyc0 = 0, order1 = 1, order2 = 2, order0 = 0;
	{
		Model M;	// AR1, lp 0, phi 0.6, N 2
		int i = M.component(F_AR1, 2, { 0.0, map_phi(0.6, ZARN_MAP_BACKWARD, NULL) }, { 1, 1 });
		M.mb.f_cyclic = &cyc0;
		// The log precision is that of the stationary distribution, not of the innovations: the
		// value is -2 * C - 0.5 * log(1 - 0.36) = -1.8379 + 0.2231 = -1.6147.
		EXPECT_NEAR(ar_constant(M, i), -1.6147335150951357, 1e-12);
	}
	{
		// AR of order 1 equals AR1 with phi the PACF, at lp 0.4 and N 9.
		double a = map_phi(-0.45, ZARN_MAP_BACKWARD, NULL);
		Model A, B;
		int i = A.component(F_AR1, 9, { 0.4, a }, { 1, 1 });
		A.mb.f_cyclic = &cyc0;
		int j = B.component(F_AR, 9, { 0.4, a }, { 1, 1 });
		B.mb.f_order = &order1;
		double c1 = ar_constant(A, i);
		EXPECT_NEAR(ar_constant(B, j), c1, 1e-12);
		// the dense AR(1) precision of 9 nodes
		cdense::matrix Q(81, 0.0);
		// Dividing by 1 - phi^2 turns the marginal precision e^0.4 into the precision of the
		// innovations. The two end nodes have one neighbour and so lack the phi^2 term.
		double phi = -0.45, k = exp(0.4) / (1 - phi * phi);
		for (int t = 0; t < 9; t++) {
			Q[t * 9 + t] = k * (t == 0 || t == 8 ? 1 : 1 + phi * phi);
			if (t < 8) Q[t * 9 + t + 1] = Q[(t + 1) * 9 + t] = -k * phi;
		}
		EXPECT_NEAR(c1, dense_constant(Q, 9), 1e-12);
	}
	{
		// AR(2) of PACFs (0.5, 0.25), lp 0, n 10; three replicates three times that.
		for (int nrep : { 1, 3 }) {
			Model M;
			int i = M.component(F_AR, 10, { 0.0, ar_map_pacf(0.5, ZARN_MAP_BACKWARD, NULL),
							ar_map_pacf(0.25, ZARN_MAP_BACKWARD, NULL) }, { 1, 1, 1 });
			M.nrep[i] = nrep;
			M.mb.f_order = &order2;
			// The correlation's log determinant is 9 * log(1 - 0.5^2) + 8 * log(1 - 0.25^2), so
			// the constant is -10 * C + 1.2946 + 0.2582 = -7.6367 for one replicate.
			EXPECT_NEAR(ar_constant(M, i), nrep * -7.636661921463429, 1e-12);
		}
		double phi[2], g0;
		const double pacf[2] = { 0.5, 0.25 };
		ar_pacf2phi(2, pacf, phi);
		cdense::matrix Q = cdense::toeplitz_inverse(cdense::impulse_acf({ phi[0], phi[1] }, 10, &g0), 10, 1.0);
		// This ties the number used above to an independent dense inverse of the autocorrelation
		// matrix.
		EXPECT_NEAR(dense_constant(Q, 10), -7.636661921463429, 1e-9);
	}
	{
		// ORDER 0, alone and as a group: the independent model of precision e^0.7.
		Model M;
		int i = M.component(F_AR, 5, { 0.7 }, { 1 });
		M.mb.f_order = &order0;
		EXPECT_NEAR(ar_constant(M, i), 5 * (0.35 - C), 1e-12);

		Model Mg;	// IID of 2 nodes in 3 groups of AR order 0: 6 nodes of precision e^(0.2 + 0.7)
		int g = Mg.component(F_IID, 6, { 0.2, 0.7 }, { 1, 1 });
		Mg.ngroup[g] = 3;
		Mg.gmodel[g] = G_AR;
		Mg.gorder[g] = 0;
		Mg.ntheta[g] = 1;
		EXPECT_NEAR(ar_constant(Mg, g), 6 * (0.45 - C), 1e-12);
	}
	{
		// OU at 0 and 1 with b 0: S = -log(1 - e^-2).
		Model M;
		double loc[2] = { 0.0, 1.0 };
		int n = 2, i = M.component(F_OU, 2, { 0.0, 0.0 }, { 1, 1 });
		M.mb.f_locations = NULL;
		zarn_tp *mb = M.finish(0);
		double *locs[1] = { loc };
		// The OU case gets its argument record here as a bare int holding the number of nodes.
		// Both arrays are attached after finish, which does not touch them.
		void *orig[1] = { &n };
		mb->f_locations = locs;
		mb->f_Qfunc_arg_orig = orig;
		int count = 0;
		EXPECT_NEAR(zarn_extra_latent(mb, i, NULL, 0, &count, 1), 0.5 * 0.14541345786885906 - 2 * C, 1e-12);
	}
}

TEST(ExtraLatent, ArPacfPriorsRefarAndCount)
{
	int order2 = 2;
	const double a1 = 0.3, a2 = -0.2;
	{
		// REFAR on the first PACF: its density once, even with all PACFs fixed; nothing without evaluate.
		Model M;
		int i = M.component(F_AR, 6, { 0.0, a1, a2 }, { 1, 1, 1 });
		M.mb.f_order = &order2;
		// The id alone marks the prior as REFAR. The function stays the recording one, which
		// returns the first value it is given, so the density adds a1 = 0.3 on the internal scale.
		M.prior_store[i][1].id = P_REFAR;
		zarn_tp *mb = M.finish(0);
		mb->f_order = &order2;
		int count = 0;
		double c0 = 0.0;
		{
			// The same model with ordinary prior ids and everything fixed gives the bare constant
			// to compare with.
			Model B;
			int j = B.component(F_AR, 6, { 0.0, a1, a2 }, { 1, 1, 1 });
			B.mb.f_order = &order2;
			c0 = ar_constant(B, j);
		}
		seen.clear();
		EXPECT_NEAR(zarn_extra_latent(mb, i, NULL, 0, &count, 1), c0 + a1, 1e-12);
		ASSERT_EQ(seen.size(), 1u);
		EXPECT_EQ(seen[0].first, 101.0);
		seen.clear();
		count = 0;
		EXPECT_NEAR(zarn_extra_latent(mb, i, NULL, 0, &count, 0), c0, 1e-12);
		EXPECT_TRUE(seen.empty());
	}
	{
		// Free PACFs: one prior each, in index order; then a wrong count stops the case.
		Model M;
		int i = M.component(F_AR, 6, { 0.0, a1, a2 }, { 1, 0, 0 });
		M.mb.f_order = &order2;
		zarn_tp *mb = M.finish(2);
		double th[2] = { a1, a2 };
		int count = 0;
		seen.clear();
		zarn_extra_latent(mb, i, th, 2, &count, 1);
		EXPECT_EQ(count, 2);
		ASSERT_EQ(seen.size(), 2u);
		EXPECT_EQ(seen[0].first, 101.0);
		EXPECT_EQ(seen[1].first, 102.0);
		// The record points into M.ntheta, so the change is seen without another finish. Order 2
		// allows 2 + 1 = 3 hyperparameters, and 4 must stop the run.
		M.ntheta[i] = 4;
		count = 0;
		EXPECT_DEATH(zarn_extra_latent(mb, i, th, 2, &count, 1), "mb->f_ntheta\\[i\\] == p \\+ 1");
	}
}

// ---------------------------------------------------------------------------
// Closed-form components: BESAG2, IIDkD, BYM, BYM2, GENERIC1, GENERIC2,
// RW2DIID, MEC and MEB

// The per-component records these cases read beside the fixture's arrays.
struct Extras {
	std::vector<void *> orig;
	std::vector<double *> locations;
	std::vector<zarn_map_func_tp **> maps;
	std::vector<void **> map_args;
	std::vector<zarn_map_func_tp *> beta_map = { map_beta };
	std::vector<void *> beta_arg = { NULL };
	void attach(zarn_tp *mb)
	{
		// The vectors take their length from mb->nf, so attach has to follow finish. Entries set
		// later, such as orig[i], are still seen because the record points at the vectors'
		// storage, and for the same reason this object must live as long as the record is used.
		orig.resize(mb->nf, NULL);
		locations.resize(mb->nf, NULL);
		maps.assign(mb->nf, beta_map.data());
		map_args.assign(mb->nf, beta_arg.data());
		mb->f_Qfunc_arg_orig = orig.data();
		mb->f_locations = locations.data();
		mb->f_theta_map = maps.data();
		mb->f_theta_map_arg = map_args.data();
	}
};

// Finishes M with nfree free entries and the records of a measurement-error
// component i: beta through map_beta on range, observed covariates w.
static zarn_tp *finish_me(Model &M, Extras &X, int nfree, int i, double *range, double *w)
{
	zarn_tp *mb = M.finish(nfree);
	X.attach(mb);
	X.beta_arg[0] = range;
	X.locations[i] = w;
	return mb;
}

// One case on its own: the value and the entries it took.
static double one_case(zarn_tp *mb, int i, std::vector<double> th, int evaluate = 1, int *taken = NULL)
{
	int count = 0;
	seen.clear();
	double v = zarn_extra_latent(mb, i, th.data(), (int) th.size(), &count, evaluate);
	if (taken) {
		*taken = count;
	}
	return v;
}

TEST(ExtraClosed, KnownValues)
{
	// The internal value 0 maps to 1 / (1 + e^0) = 0.5 for beta, phi and h2 alike.
	const double logit_half = 0.0;
	{
		Model M;	// GENERIC1 n 3, t 0, beta 0.5, all eigenvalues the largest
		int i = M.component(F_GENERIC1, 3, { 0.0, logit_half }, { 1, 1 });
		zarn_tp *mb = M.finish(0);
		Extras X;
		X.attach(mb);
		double ev[3] = { 2.0, 2.0, 2.0 };
		zarn_generic1_arg_tp g {};
		g.n = 3;
		g.eigenvalues = ev;
		g.max_eigenvalue = g.min_eigenvalue = 2.0;
		X.orig[i] = &g;
		// When every eigenvalue equals the largest, each node has the factor 1 - 0.5, so the value
		// is 3 * (0.5 * log 0.5 - C) = -3.7965.
		EXPECT_NEAR(one_case(mb, i, {}), -3.7965363704539365, 1e-13);
	}
	// BYM keeps (10 + 9) / 2 = 9.5 times C at unit precisions. BYM2 and RW2DIID at phi 0.5 both
	// give 4 * (0.5 * log 2 - C) = -2.2895. In the last BESAG2 row log a is 1: the 4 ranks of the
	// Besag block lose 1 each and the 5 partners gain 1 each.
	struct {
		const char *label;
		int code, n, N;
		double r, t0, t1, want;
	} cases[] = {
		{ "BYM n 10, r 1", F_BYM, 10, 20, 1, 0.0, 0.0, -8.72991606544439 },
		{ "BYM2 n 4, r 1", F_BYM2, 4, 8, 1, 0.0, logit_half, -2.2894597716988008 },
		{ "RW2DIID n 4", F_RW2DIID, 4, 8, 0, 0.0, logit_half, -2.2894597716988008 },
		{ "GENERIC2 n 3, h2 0.5", F_GENERIC2, 3, 6, 0, 0.0, logit_half, -3 * C },
		// with the second block: (nr - r)(0.5 t0 - c) + nr (0.5 log P - c) at a = 1
		{ "BESAG2 n 5, r 1, a 1", F_BESAG2, 10, 10, 1, 0.3, 0.0, 4 * (0.15 - C) + 5 * (0.5 * log(1e3) - C) },
		{ "BESAG2 a e: the Besag block loses nr - r", F_BESAG2, 10, 10, 1, 0.3, 1.0,
		  4 * (0.15 - C) + 5 * (0.5 * log(1e3) - C) - 4 + 5 },
	};
	for (auto &c : cases) {
		Model M;
		int i = M.component(c.code, c.n, { c.t0, c.t1 }, { 1, 1 });
		M.N[i] = c.N;
		M.rankdef[i] = c.r;
		M.precision[i] = 1e3;
		EXPECT_NEAR(one_case(M.finish(0), i, {}), c.want, 1e-13) << c.label;
	}
}

TEST(ExtraClosed, MeasurementErrorModels)
{
	// Equal bounds leave beta as it is. The bounds -1 and 3 map an internal 0.4 to -1 + 4 / (1 +
	// e^-0.4), about 1.395.
	double range0[2] = { 0.0, 0.0 }, range[2] = { -1.0, 3.0 };
	{
		Model M;	// MEC unit case: -N 2 log sqrt(2 pi)
		int i = M.component(F_MEC, 5, { 1.0, 0.0, 0.0, 0.0 }, { 1, 1, 1, 1 });
		std::vector<double> s(5, 1.0), w(5, 0.0);
		M.scale[i] = s.data();
		Extras X;
		zarn_tp *mb = finish_me(M, X, 0, i, range0, w.data());
		// With unit precisions and beta 1 the two variances are 0.5 and 2, so their logs cancel
		// and each node keeps -2 * C.
		EXPECT_NEAR(one_case(mb, i, {}), -5 * 1.8378770664093456, 1e-12);
	}
	{
		// MEC on random scales and covariates, beta through a bounded range
		std::mt19937 rng(7);
		std::uniform_real_distribution<double> U(0.2, 3.0);
		const int n = 7;
		std::vector<double> s(n), w(n);
		for (int j = 0; j < n; j++) {
			s[j] = U(rng);
			w[j] = U(rng) - 1.5;
		}
		double b = 0.4, lu = 0.7, mx = -0.3, lx = -0.2;
		Model M;
		int i = M.component(F_MEC, n, { b, lu, mx, lx }, { 1, 1, 1, 1 });
		M.scale[i] = s.data();
		Extras X;
		zarn_tp *mb = finish_me(M, X, 0, i, range, w.data());
		double beta = -1.0 + 4.0 / (1.0 + exp(-b)), pu = exp(lu), px = exp(lx), want = 0.0;
		for (int j = 0; j < n; j++) {
			// Each node adds two normal terms: one at its mean with variance var0, which gives no
			// quadratic part, and the density of the observed w[j] around mx, whose variance sums
			// those of the error and of the true covariate.
			double var0 = beta * beta / (pu * s[j] + px), var1 = 1.0 / (s[j] * pu) + 1.0 / px;
			want += -C - 0.5 * log(var0) - C - 0.5 * log(var1) - 0.5 * (w[j] - mx) * (w[j] - mx) / var1;
		}
		EXPECT_NEAR(one_case(mb, i, {}), want, 1e-12);
	}
	{
		// MEC grouped by RW1 with ng 4 (group precision 1): times 0.75
		Model M;
		int i = M.component(F_MEC, 8, { 1.0, 0.0, 0.0, 0.0, 0.0 }, { 1, 1, 1, 1, 1 });
		M.ngroup[i] = 4;
		M.gmodel[i] = G_RW1;
		std::vector<double> s(8, 1.0), w(8, 0.0);
		M.scale[i] = s.data();
		Extras X;
		zarn_tp *mb = finish_me(M, X, 0, i, range0, w.data());
		EXPECT_NEAR(one_case(mb, i, {}), 0.75 * -8 * 1.8378770664093456, 1e-12);
	}
	{
		// MEB: beta 2 lies (N - r) log 2 below beta 1; with unit scales a one-precision model
		double sc[6] = { 1, 1, 1, 1, 1, 1 };
		double v[2];
		for (int k = 0; k < 2; k++) {
			Model M;
			int i = M.component(F_MEB, 6, { 1.0 + k, 0.8 }, { 1, 1 });
			M.rankdef[i] = 1;
			// The second pass leaves the scale null, which has to act like the unit scales of the
			// first pass; the two values then differ through beta alone.
			M.scale[i] = (k ? NULL : sc);
			zarn_tp *mb = M.finish(0);
			Extras X;
			X.attach(mb);
			X.beta_arg[0] = range0;
			v[k] = one_case(mb, i, {});
		}
		EXPECT_NEAR(v[0], 5 * (0.4 - C), 1e-12);
		EXPECT_NEAR(v[1], v[0] - 5 * log(2.0), 1e-12);
	}
}

// theta tables of the two-block models against dense determinants.
TEST(ExtraClosed, TwoPartModelsAgainstDenseDeterminants)
{
	const int n = 4;
	std::mt19937 rng(11);
	// Edge probability 1 and a positive definite R mean there is no rank deficiency, so rankdef
	// stays 0 and the dense determinants exist.
	mat R = random_spd(random_pattern(n, 1.0, rng), rng);
	long double ldR = logdet(R, n);
	const double thetas[][2] = { { 0.0, 0.0 }, { 0.7, -0.4 }, { -1.3, 1.8 }, { 2.1, 0.3 } };

	for (int code : { F_BESAG2, F_BYM, F_BYM2, F_RW2DIID, F_GENERIC2 }) {
		for (auto &th : thetas) {
			SCOPED_TRACE(std::to_string(code) + " " + std::to_string(th[0]) + " " + std::to_string(th[1]));
			double t0 = th[0], t1 = th[1], P = 1e3;
			// For each of these models, eliminating one block of Q leaves a multiple of R. For BYM
			// that is e^t1 * R + e^t0 * I - e^t0 * I = e^t1 * R. This is why taking off half of
			// ldR below removes exactly the part of the constant that does not depend on theta.
			mat Q((size_t) 4 * n * n, 0.0L);
			auto set = [&](int a, int b, long double x) { at(Q, 2 * n, a, b) = at(Q, 2 * n, b, a) = x; };
			for (int a = 0; a < n; a++) {
				for (int b = 0; b <= a; b++) {
					long double Rab = at(R, n, a, b), d = (a == b);
					if (code == F_BESAG2) {
						// Besag block (tau R + P I)/a^2, partners a^2 P, coupling -P
						set(a, b, (expl(t0) * Rab + P * d) / expl(2 * t1));
						set(n + a, n + b, d * expl(2 * t1) * P);
						set(a, n + a, -P);
					} else if (code == F_BYM) {
						set(a, b, d * expl(t0));
						set(n + a, n + b, expl(t1) * Rab + d * expl(t0));
						set(a, n + a, -expl(t0));
					} else if (code == F_GENERIC2) {
						long double h2 = 1 / (1 + expl(-t1)), q = expl(t0) * h2 / (1 - h2);
						set(a, b, d * q);
						set(n + a, n + b, expl(t0) * Rab + d * q);
						set(a, n + a, -q);
					} else {
						long double phi = 1 / (1 + expl(-t1)), tau = expl(t0);
						set(a, b, d * tau / (1 - phi));
						set(n + a, n + b, Rab + d * phi / (1 - phi));
						set(a, n + a, -sqrtl(tau * phi) / (1 - phi));
					}
				}
			}
			double dense = (double) (-2 * n * C + 0.5L * logdet(Q, 2 * n) - 0.5L * ldR);

			Model M;
			// BESAG2 counts both halves in its node number while the others give the size of one
			// half; N is 2n for all of them.
			int i = M.component(code, (code == F_BESAG2 ? 2 * n : n), { t0, t1 }, { 1, 1 });
			M.N[i] = 2 * n;
			M.precision[i] = P;
			double got = one_case(M.finish(0), i, {});
			// BESAG2 exactly; the others keep their 2 pi terms for n + (n - r) halves
			EXPECT_NEAR(got - dense, (code == F_BESAG2 ? 0.0 : n * C), 1e-9);
		}
	}
}

TEST(ExtraClosed, Generic1AndIidAgainstDenseDensities)
{
	std::mt19937 rng(5);
	std::uniform_real_distribution<double> U(-1.0, 1.0);
	{
		const int n = 5;
		cdense::matrix Mm((size_t) n * n);
		for (int a = 0; a < n; a++) {
			for (int b = 0; b <= a; b++) {
				Mm[a * n + b] = Mm[b * n + a] = U(rng);
			}
		}
		std::vector<double> ev;
		cdense::matrix vec;
		cdense::eigen(Mm, n, ev, vec);
		double lmax = *std::max_element(ev.begin(), ev.end());
		// The model divides by the largest eigenvalue. With lmax positive and beta below 1, each
		// factor 1 - beta * ev / lmax is at least 1 - beta, so Q stays positive definite although
		// Mm need not be.
		ASSERT_GT(lmax, 0.0);
		for (double t : { -0.5, 0.0, 1.2 }) {
			for (double bi : { -2.0, 0.0, 3.0 }) {
				double beta = 1 / (1 + exp(-bi));
				mat Q((size_t) n * n);
				for (int a = 0; a < n; a++) {
					for (int b = 0; b < n; b++) {
						at(Q, n, a, b) = expl(t) * ((a == b) - beta * Mm[a * n + b] / lmax);
					}
				}
				Model M;
				int i = M.component(F_GENERIC1, n, { t, bi }, { 1, 1 });
				zarn_tp *mb = M.finish(0);
				Extras X;
				X.attach(mb);
				zarn_generic1_arg_tp g {};
				g.n = n;
				g.eigenvalues = ev.data();
				g.max_eigenvalue = lmax;
				X.orig[i] = &g;
				EXPECT_NEAR(one_case(mb, i, {}), (double) (-n * C + 0.5L * logdet(Q, n)), 1e-9) << t << " " << bi;
			}
		}
	}
	for (int dim = 1; dim <= 5; dim++) {
		int nt = dim * (dim + 1) / 2, u = 3;
		std::vector<double> v(nt), user(nt);
		for (int k = 0; k < nt; k++) {
			// Correlations stay below 2 / (1 + e^-0.4) - 1 = 0.197 in size. Even with dim 5 a row
			// sums to at most 0.79 off the diagonal, so the correlation matrix is positive
			// definite and no shrinking sets in.
			v[k] = (k < dim ? 0.8 * U(rng) : 0.4 * U(rng));
			user[k] = (k < dim ? exp(v[k]) : 2 / (1 + exp(-v[k])) - 1);
		}
		mat S((size_t) dim * dim);
		// k runs on across both loops, as the correlations follow the precisions in v row by row
		// over the upper triangle: (0,1), (0,2), ..., (1,2) and so on.
		for (int a = 0, k = dim; a < dim; a++) {
			at(S, dim, a, a) = 1 / user[a];
			for (int b = a + 1; b < dim; b++, k++) {
				at(S, dim, a, b) = at(S, dim, b, a) = user[k] / sqrt(user[a] * user[b]);
			}
		}
		Model M;
		int i = M.component(F_IID1D + dim - 1, u * dim, v, std::vector<int>(nt, 1));
		double want = (double) (u * (-dim * C - 0.5L * logdet(S, dim)));
		EXPECT_NEAR(one_case(M.finish(0), i, {}), want, 1e-9) << dim;
	}
}

// A prior that keeps the vector it is given.
static thread_local std::vector<double> wishart_seen;
static double keeping_prior(double *x, double *par)
{
	// par[0] says how many values to copy and par[1] is the result, so a test can check the whole
	// vector passed to a Wishart prior, not just its first entry.
	wishart_seen.assign(x, x + (int) par[0]);
	return par[1];
}

// The Wishart warning for nfixed fixed hyperparameters.
static std::string warning_text(int nfixed)
{
	char want[200];
	snprintf(want, sizeof(want), "\n\n\nWARNING: Wishart prior is not corrected to account for %d fixed hyperparameters.\n\n",
		 nfixed);
	return want;
}

// 64 calls of extra with two free entries on 8 threads at once.
static void eight_threads(zarn_tp *mb)
{
#pragma omp parallel for num_threads(8)
	for (int r = 0; r < 64; r++) {
		double th[2] = { 0.01 * r, -0.02 * r };
		extra(th, 2, mb);
	}
}

// What fn writes to standard error.
static std::string stderr_of(const std::function<void()> &fn)
{
	return captured_stream([&](FILE *fp) {
		// Flushing first sends older text to the real standard error, and flushing again after fn
		// puts all its text in the capture before descriptor 2 is restored.
		fflush(stderr);
		int keep = dup(2);
		dup2(fileno(fp), 2);
		fn();
		fflush(stderr);
		dup2(keep, 2);
		close(keep);
	});
}

TEST(ExtraClosed, IidJacobianAdjustmentAndWishart)
{
	{
		// IID2D, correlation internal 0: the Jacobian t0 + t1 + log 0.5
		Model M;
		int i = M.component(F_IID2D, 4, { 0, 0, 0 }, { 0, 0, 0 });
		M.prior_store[i][0] = M.recording(1, 0.0);
		zarn_tp *mb = M.finish(3);
		double t0 = 0.3, t1 = -0.6;
		// At correlation 0 a pair has log determinant t0 + t1, and the 4 nodes form 2 pairs.
		double cst = 2 * (0.5 * (t0 + t1) - 2 * C);
		EXPECT_NEAR(one_case(mb, i, { t0, t1, 0.0 }), cst + t0 + t1 - 0.6931471805599453, 1e-12);
		ASSERT_EQ(seen.size(), 1u);
		// The prior is called once for all three hyperparameters and gets them on the user scale,
		// so its first value is the precision exp(t0), not t0.
		EXPECT_NEAR(seen[0].second, exp(t0), 1e-15);
		// single priors off: the constant only, the same entries taken
		int taken = 0;
		EXPECT_NEAR(one_case(mb, i, { t0, t1, 0.0 }, 0, &taken), cst, 1e-12);
		EXPECT_EQ(taken, 3);
		EXPECT_TRUE(seen.empty());
	}
	{
		// IID3D at (0.9, 0.9, -0.9): twelve shrinks to +-0.486324078896373
		double par[2] = { 6, 2.5 };
		Model M;
		std::vector<double> v = { 0.2, -0.1, 0.4 };
		for (double r : { 0.9, 0.9, -0.9 }) {
			v.push_back(map_phi(r, ZARN_MAP_BACKWARD, NULL));
		}
		int i = M.component(F_IID3D, 6, { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0 });
		M.prior_store[i][0].priorfunc = keeping_prior;
		M.prior_store[i][0].parameters = par;
		zarn_tp *mb = M.finish(6);
		// The start is not positive definite: its determinant is 1 - 1.458 - 2.43 = -2.888. The
		// value here is 0.9 * 0.95^12. There 1 - 2r^3 - 3r^2 is about 0.060, while after eleven
		// factors it is still about -0.054.
		const double r = 0.486324078896373;
		double user[6] = { exp(0.2), exp(-0.1), exp(0.4), r, r, -r };
		mat S(9);
		for (int a = 0, k = 3; a < 3; a++) {
			at(S, 3, a, a) = 1 / user[a];
			for (int b = a + 1; b < 3; b++, k++) {
				at(S, 3, a, b) = at(S, 3, b, a) = user[k] / sqrt(user[a] * user[b]);
			}
		}
		double logJ = 0.5;
		for (int k = 3; k < 6; k++) {
			// The derivatives are taken at the original internal values, not at the shrunk
			// correlations, although the constant and the prior use the shrunk ones. The 0.5 is
			// the sum of the three log precisions.
			logJ += log(map_phi(v[k], ZARN_MAP_DERIVATIVE, NULL));
		}
		double want = (double) (2 * (-3 * C - 0.5L * logdet(S, 3))) + 2.5 + logJ;
		EXPECT_NEAR(one_case(mb, i, v), want, 1e-12);
		ASSERT_EQ(wishart_seen.size(), 6u);
		for (int k = 0; k < 6; k++) {
			EXPECT_NEAR(wishart_seen[k], user[k], 1e-14) << k;
		}
	}
	{
		// IID1D with WISHART1D: the gamma density (r/2, R/2) of exp(t0) plus t0
		double par[2] = { 4.0, 3.0 }, t0 = 0.45, x = exp(t0), a = 2.0, b = 1.5;
		Model M;
		int i = M.component(F_IID1D, 5, { 0.0 }, { 0 });
		M.rankdef[i] = 1;
		M.prior_store[i][0].priorfunc = priorfunc_wishart1d;
		M.prior_store[i][0].parameters = par;
		zarn_tp *mb = M.finish(1);
		double gam = a * log(b) - lgamma(a) + (a - 1) * log(x) - b * x;
		EXPECT_NEAR(one_case(mb, i, { t0 }), 4 * (0.5 * t0 - C) + gam + t0, 1e-12);
	}
	{
		// all fixed, and fixed mode: the constant only
		for (int mode = 0; mode < 2; mode++) {
			Model M;
			int i = M.component(F_IID2D, 4, { 0.3, -0.6, 0.0 }, { 1 - mode, 1 - mode, 1 - mode });
			M.mb.fixed_mode = mode;
			zarn_tp *mb = M.finish(0);
			// Starting at 1 shows that the 0 checked below was really written.
			int taken = 1;
			double got = 0.0;
			EXPECT_EQ(stderr_of([&] { got = one_case(mb, i, {}, 1, &taken); }), "") << mode;
			EXPECT_NEAR(got, 2 * (0.5 * (0.3 - 0.6) - 2 * C), 1e-12) << mode;
			EXPECT_EQ(taken, 0);
			EXPECT_TRUE(seen.empty());
		}
	}
}

TEST(ExtraClosedDeath, WishartWarningOncePerProcess)
{
	// a fresh process for each check: the warning is written once per process
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	{
		// IID2D with one fixed correlation, 8 threads reaching the warning together
		Model M;
		int i = M.component(F_IID2D, 4, { 0.0, 0.0, 0.5 }, { 0, 0, 1 });
		M.prior_store[i][0] = M.recording(1, 0.0);
		zarn_tp *mb = M.finish(2);
		// The child leaves with 3 only if all it wrote to standard error is exactly one warning. A
		// second copy from another thread, or none, gives 4 and fails the test.
		EXPECT_EXIT(
			{
				std::string err = stderr_of([&] { eight_threads(mb); });
				_exit(err == warning_text(1) ? 3 : 4);
			},
			::testing::ExitedWithCode(3), "");
	}
	{
		// own hyperparameters fixed, the group one free: count nt, prior at the slot values
		Model M;
		int i = M.component(F_IID2D, 8, { 0.3, -0.2, 0.4, 0.0 }, { 1, 1, 1, 0 });
		M.ngroup[i] = 2;
		M.gmodel[i] = G_IID;
		M.ntheta[i] = 4;
		M.prior_store[i][0] = M.recording(1, 0.0);
		zarn_tp *mb = M.finish(1);
		// The slots supply the values, so the Jacobian uses 0.3, -0.2 and 0.4 although these are
		// fixed. One free hyperparameter, here the group's, is enough for the prior and the
		// warning.
		double logJ = 0.3 - 0.2 + log(map_phi(0.4, ZARN_MAP_DERIVATIVE, NULL));
		EXPECT_EXIT(
			{
				std::string err = stderr_of([&] { one_case(mb, i, { 0.7 }); });
				_exit(err == warning_text(3) ? 3 : 4);
			},
			::testing::ExitedWithCode(3), "");
		double rho = map_phi(0.4, ZARN_MAP_FORWARD, NULL), ld = 0.1 - log(1 - rho * rho);
		double G = 4 * 0.5 * 2 * 0.7;	       // four nodes a group, G_IID at log precision 0.7
		// The 8 nodes hold 4 pairs over both groups. The 0.7 is the group's recorded prior, which
		// returns its own theta.
		double want = G + 4 * (0.5 * ld - 2 * C) + 0.7 + logJ, got = 0.0;
		stderr_of([&] { got = one_case(mb, i, { 0.7 }); });
		EXPECT_NEAR(got, want, 1e-12);
		ASSERT_EQ(seen.size(), 2u);
		EXPECT_EQ(seen[0].first, 103.0);	       // the group prior first
		EXPECT_EQ(seen[1].first, 1.0);
		EXPECT_NEAR(seen[1].second, exp(0.3), 1e-15);
	}
}

TEST(ExtraClosed, PriorOrderAndGeneric2SecondPrecision)
{
	{
		// GENERIC2's record 1 at t + log(h2/(1 - h2))
		Model M;
		int i = M.component(F_GENERIC2, 3, { 0, 0 }, { 0, 0 });
		M.N[i] = 6;
		zarn_tp *mb = M.finish(2);
		for (double t : { 0.0, 0.9 }) {
			one_case(mb, i, { t, 0.6 });
			ASSERT_EQ(seen.size(), 2u);
			EXPECT_EQ(seen[0].second, t);
			EXPECT_NEAR(seen[1].second, t + 0.6, 1e-15);	// log(h2/(1 - h2)) is the internal h2
		}
	}
	// the group prior inside the block: before the own priors of the two-part
	// models, after MEC's and MEB's, which follow each read
	struct {
		int code, k;
		std::vector<double> tags;
	} cases[] = {
		{ F_BESAG2, 2, { 102, 100, 101 } },
		{ F_BYM, 2, { 102, 100, 101 } },
		{ F_RW2DIID, 2, { 102, 100, 101 } },
		{ F_MEB, 2, { 100, 101, 102 } },
		{ F_MEC, 4, { 100, 101, 102, 103, 104 } },
	};
	double range0[2] = { 0.0, 0.0 };
	for (auto &c : cases) {
		Model M;
		// Every entry is free and each has its own tag, so the list of tags shows the full order.
		// The group's hyperparameter comes last in theta, with tag 100 + k, even where its prior
		// is called first.
		int i = M.component(c.code, 4, std::vector<double>(c.k + 1, 0.5), std::vector<int>(c.k + 1, 0));
		M.N[i] = 8;
		M.ngroup[i] = 2;
		M.gmodel[i] = G_IID;
		M.ntheta[i] = c.k + 1;
		std::vector<double> s(4, 1.0), w(4, 0.0);
		M.scale[i] = s.data();
		zarn_tp *mb = M.finish(c.k + 1);
		Extras X;
		X.attach(mb);
		X.beta_arg[0] = range0;
		X.locations[i] = w.data();
		one_case(mb, i, std::vector<double>(c.k + 1, 0.5));
		std::vector<double> tags;
		for (auto &s : seen) {
			tags.push_back(s.first);
		}
		EXPECT_EQ(tags, c.tags) << c.code;
	}
}

TEST(ExtraClosedDeath, CountChecksAndScale)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	double range0[2] = { 0.0, 0.0 };
	struct {
		int code, k, ng;
		const char *text;
	} cases[] = {
		{ F_BYM, 2, 1, "mb->f_ntheta\\[i\\] == \\(2\\)'" },
		{ F_BESAG2, 2, 2, "mb->f_ntheta\\[i\\] == \\(2\\)\\+1" },
		{ F_IID3D, 6, 1, "mb->f_ntheta\\[i\\] == \\(nt\\)'" },
		{ F_IID2D, 3, 2, "mb->f_ntheta\\[i\\] == \\(nt\\)\\+1" },
		{ F_MEC, 4, 1, "mb->f_ntheta\\[i\\] == \\(4\\)'" },
		{ F_MEC, 4, 3, "mb->f_ntheta\\[i\\] == \\(4\\)\\+1" },
	};
	for (auto &c : cases) {
		Model M;
		// Two hyperparameters beyond the own ones break the count both with one group, where k is
		// allowed, and with more, where k + 1 is. The closing quote in some patterns tells the
		// first form from the one with +1.
		int i = M.component(c.code, 6, std::vector<double>(c.k + 2, 0.5), std::vector<int>(c.k + 2, 1));
		M.ngroup[i] = c.ng;
		M.gmodel[i] = G_IID;
		M.ntheta[i] = c.k + 2;
		std::vector<double> s(6, 1.0), w(6, 0.0);
		M.scale[i] = s.data();
		Extras X;
		zarn_tp *mb = finish_me(M, X, 0, i, range0, w.data());
		EXPECT_DEATH(one_case(mb, i, {}), c.text) << c.code;
		// an AR group is not counted
		M.gmodel[i] = G_AR;
		// An AR group of order 1 needs a log precision and one PACF, which are the two extra slots
		// made above. The count of 99 must then pass unchecked.
		M.gorder[i] = 1;
		M.ntheta[i] = 99;
		if (c.ng > 1) {
			EXPECT_TRUE(isfinite(one_case(mb, i, {}))) << c.code;
		}
	}
	{
		Model M;
		int i = M.component(F_MEC, 3, { 1.0, 0.0, 0.0, 0.0 }, { 1, 1, 1, 1 });
		zarn_tp *mb = M.finish(0);
		Extras X;
		X.attach(mb);
		X.beta_arg[0] = range0;
		EXPECT_DEATH(one_case(mb, i, {}), "Assertion `mb->f_scale\\[i\\]' failed");
	}
}

// ---------------------------------------------------------------------------
// Through the program

TEST(ExtraProgram, ClosedFormComponentsInAFullRun)
{
	// IID2D with a fixed correlation beside a BYM on three regions, four threads:
	// the run ends well and warns once that the Wishart prior ignores the fixed one.
	std::string dir = make_temp_dir("zarn-extra-closed");
	auto put = [&](const std::string &name, const std::string &text) { write_text(dir + "/" + name, text); };
	std::string d, cw, cb;
	for (int i = 0; i < 6; i++) {
		d += std::to_string(i) + " 1 " + std::to_string(0.3 * sin(1.7 * i)) + "\n";
		cw += std::to_string(i) + " " + std::to_string(i) + "\n";
		// The six observations share three regions, so each region of the graph is used twice.
		cb += std::to_string(i) + " " + std::to_string(i % 3) + "\n";
	}
	put("d.txt", d);
	put("cw.txt", cw);
	put("cb.txt", cb);
	// Each line gives a node, its number of neighbours and the neighbours, which makes the path 0
	// - 1 - 2.
	put("g.graph", "3\n0 1 1\n1 2 0 2\n2 1 1\n");
	put("model.ini", "[problem]\ntype = problem\ndir = res\n"
			 "[predictor]\ntype = predictor\nn = 6\nfixed = 1\ninitial = 8\n"
			 "[obs]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfilename = d.txt\nfixed = 1\ninitial = 2\n"
			 "[w]\ntype = ffield\nmodel = iid2d\nn = 6\ncovariates = cw.txt\ninitial2 = 0.3\nfixed2 = 1\n"
			 "parameters0 = 3 1 1 0\n"
			 "[b]\ntype = ffield\nmodel = bym\ngraph = g.graph\ncovariates = cb.txt\n");
	program_result r = run_program(ZARN_BIN, { "-b", "-t", "4", "model.ini" }, dir);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(read_text(dir + "/res/.ok").size(), 1u);
	std::string want = warning_text(1);
	size_t first = r.err.find(want);
	EXPECT_NE(first, std::string::npos) << r.err;
	// Searching again from just after the first hit shows that the four threads wrote the warning
	// once between them.
	EXPECT_EQ(r.err.find(want, first + 1), std::string::npos) << r.err;
}
