/*
 * Checks the parallel stages of the approximate inference against results obtained in another way.
 * The work split is compared with counts written out by hand, the mixing stage with serial calls
 * of the same combining routine, and the hyperparameter marginals with a Gaussian integral in
 * closed form. For the node stage, the objective is evaluated first to fill a store, and the node
 * region then reads that store and writes into per-node tables. Those tables are compared with
 * dense posterior algebra, or with a serial run bit for bit. Thread ids are set by hand around
 * these calls and put back to 0.
 */
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>

#include <gsl/gsl_cdf.h>

#include "ai_fixtures.h"
#include "approx-inference.h"
#include "captured-errors.h"
#include "gmrf_fixtures.h"
#include "latent_fixtures.h"
#include "openmp.h"
#include "optimize.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// ---------------------------------------------------------------------------
// Work split

TEST(RegionBlock, ContiguousBlocksTheFirstOnesLonger)
{
	// The expected counts follow from division with remainder: 46 = 4 * 11 + 2, so the first two
	// of four workers take 12 items and the others 11.
	struct {
		int n, T;
		std::vector<int> count;
	} cases[] = {
		{ 46, 4, { 12, 12, 11, 11 } },
		{ 5, 3, { 2, 2, 1 } },
		{ 2, 4, { 1, 1, 0, 0 } },
		{ 9, 3, { 3, 3, 3 } },
		{ 0, 2, { 0, 0 } },
		{ 7, 1, { 7 } },
	};
	for (auto &t : cases) {
		SCOPED_TRACE(::testing::Message() << t.n << " items on " << t.T);
		// Start of the next block. Empty blocks must still begin where the last one ended: with 2
		// items on 4 workers, workers 2 and 3 get first = 2 and count = 0.
		int next = 0;
		for (int w = 0; w < t.T; w++) {
			int first = -1, count = -1;
			Pronvek_ai_region_block(&first, &count, t.n, t.T, w);
			EXPECT_EQ(count, t.count[w]);
			EXPECT_EQ(first, next);
			next += count;
		}
		EXPECT_EQ(next, t.n);
	}
}

// ---------------------------------------------------------------------------
// Mixing region

TEST(MixRegion, EqualsASerialMix)
{
	gmrf::thread_cap cap(3);
	const int n = 7, nconfig = 3;
	std::vector<int> idx = { 0, 2, 3, 4, 6 };	// nodes 1 and 5 are not computed
	double weights[nconfig] = { 0.2, 0.5, 0.3 };
	std::mt19937 rng(5);
	std::uniform_real_distribution<double> U(-1.0, 1.0);

	// Both tables are indexed by node and then by configuration. The rows of nodes 1 and 5 keep
	// their null pointers.
	std::vector<std::vector<Pronvek_density_tp *>> dens(n, std::vector<Pronvek_density_tp *>(nconfig, nullptr));
	std::vector<std::vector<Pronvek_density_tp *>> tdens(n, std::vector<Pronvek_density_tp *>(nconfig, nullptr));
	// The region takes its inputs by position in idx, not by node: position 1 is node 2. The
	// entries point into the rows of dens and tdens, which must not be resized from here on.
	std::vector<Pronvek_density_tp **> dens_p, tdens_p;	// by position in idx
	std::vector<void *> tfunc(n, nullptr);
	for (int i : idx) {
		for (int c = 0; c < nconfig; c++) {
			// The last argument lies between 0.5 and 1.5 and so stays positive. C++ does not fix
			// which of the two draws is made first, but the checks use these same densities for
			// both sides and hold either way.
			ASSERT_EQ(Pronvek_density_create_normal(&dens[i][c], 0.0, 1.0, U(rng), 0.5 + 0.5 * (U(rng) + 1.0)), 0);
			ASSERT_EQ(Pronvek_density_create_normal(&tdens[i][c], 0.0, 1.0, 3.0 + U(rng), 1.0), 0);
		}
	}
	for (int i : idx) {
		dens_p.push_back(dens[i].data());
		tdens_p.push_back(tdens[i].data());
	}
	// Only the presence of an entry matters in this test, so any non-null address will do. Nodes 3
	// and 6 are thus the ones that must get a transformed mixture.
	int marker = 1;
	tfunc[3] = &marker;
	tfunc[6] = &marker;

	std::vector<Pronvek_density_tp *> mixed(n, nullptr), gmixed(n, nullptr), tmixed(n, nullptr);
	// The outputs and tfunc are indexed by node, while the densities follow the positions in idx.
	// Mixing up the two would shift results from node 1 on, the first node left out.
	ASSERT_EQ(Pronvek_ai_region_mix(mixed.data(), gmixed.data(), tmixed.data(), tfunc.data(), idx.data(),
					(int) idx.size(), weights, dens_p.data(), tdens_p.data(), nconfig),
		  0);

	for (int i = 0; i < n; i++) {
		SCOPED_TRACE(i);
		bool computed = std::find(idx.begin(), idx.end(), i) != idx.end();
		// Nodes outside idx must keep the null pointers they started with.
		if (!computed) {
			EXPECT_FALSE(mixed[i]);
			EXPECT_FALSE(gmixed[i]);
			EXPECT_FALSE(tmixed[i]);
			continue;
		}
		Pronvek_density_tp *s = NULL, *gs = NULL, *ts = NULL;
		// The reference is one serial call per node with the same components and weights.
		ASSERT_EQ(Pronvek_density_combine(&s, &gs, nconfig, dens[i].data(), weights), 0);
		struct {
			Pronvek_density_tp *got, *want;
		} pairs[] = { { mixed[i], s }, { gmixed[i], gs } };
		for (auto &p : pairs) {
			ASSERT_TRUE(p.got);
			// Exact equality is intended: the region should do the same arithmetic as the serial
			// call, only on other threads.
			EXPECT_EQ(p.got->user_mean, p.want->user_mean);
			EXPECT_EQ(p.got->user_stdev, p.want->user_stdev);
			// The step 0.5 is exact in binary, so the loop visits 17 points and does reach 4.0.
			for (double y = -4.0; y <= 4.0; y += 0.5) {
				double a, b;
				Pronvek_evaluate_density(&a, p.got, y);
				Pronvek_evaluate_density(&b, p.want, y);
				EXPECT_EQ(a, b);
			}
		}
		if (tfunc[i]) {
			ASSERT_EQ(Pronvek_density_combine(&ts, NULL, nconfig, tdens[i].data(), weights), 0);
			ASSERT_TRUE(tmixed[i]);
			EXPECT_EQ(tmixed[i]->user_mean, ts->user_mean);
			EXPECT_EQ(tmixed[i]->user_stdev, ts->user_stdev);
		} else {
			EXPECT_FALSE(tmixed[i]);
		}
		// The mixture's user mean is the weighted mean of the components'.
		double m = 0.0;
		for (int c = 0; c < nconfig; c++) {
			m += weights[c] * dens[i][c]->user_mean;
		}
		// The reference above comes from the same combining routine, so this is the check that
		// does not depend on it. The tolerance allows for the mixture's numerical representation.
		EXPECT_NEAR(mixed[i]->user_mean, m, 1e-3);
		Pronvek_free_density(s);
		Pronvek_free_density(gs);
		// For nodes without a tfunc entry ts is still NULL here, as are the table entries of nodes
		// 1 and 5 in the loop below.
		Pronvek_free_density(ts);
	}
	for (int i = 0; i < n; i++) {
		Pronvek_free_density(mixed[i]);
		Pronvek_free_density(gmixed[i]);
		Pronvek_free_density(tmixed[i]);
		for (int c = 0; c < nconfig; c++) {
			Pronvek_free_density(dens[i][c]);
			Pronvek_free_density(tdens[i][c]);
		}
	}
}

// ---------------------------------------------------------------------------
// Hyperparameter-marginal region

// The setting of the integrand: identity axes, square roots of the
// eigenvalues s, the Gaussian log density -|z|^2 / 2 in z = s (theta - mode).
struct hyper_setup {
	int m;
	// The cub_ bounds leave out coordinate j, which is held fixed, and close the gap. They have m
	// - 1 entries, none at all for m = 1.
	std::vector<double> mode, s, lower, upper, cub_lower, cub_upper;
	gsl_vector *sqrt_eig = NULL;
	gsl_matrix *V = NULL;
	// One argument record per thread, with recp holding their addresses and work two scratch
	// vectors for each, so that threads never share scratch space.
	std::vector<Pronvek_ai_integrator_arg_tp> rec;
	std::vector<Pronvek_ai_integrator_arg_tp *> recp;
	std::vector<std::vector<double>> work;

	// Builds the setting for coordinate j fixed. The records point into this object's own vectors
	// and GSL objects, so it must outlive the region call and must not be copied.
	hyper_setup(int m_, int j, int nthreads) : m(m_)
	{
		sqrt_eig = gsl_vector_alloc(m);
		V = gsl_matrix_alloc(m, m);
		gsl_matrix_set_identity(V);
		for (int i = 0; i < m; i++) {
			// The coordinates get different modes and scales, so that a mix-up of indices shows:
			// the modes are -0.2, 0.1, 0.4 and the scales 0.5, 1.25, 2.
			mode.push_back(0.3 * i - 0.2);
			s.push_back(0.5 + 0.75 * i);
			gsl_vector_set(sqrt_eig, i, s[i]);
			// The box runs from z = -4 to z = 5. For i = 0 that is -8.2 to 9.8 in theta. Being
			// lopsided, it would reveal swapped or mirrored bounds.
			lower.push_back(mode[i] - 4.0 / s[i]);
			upper.push_back(mode[i] + 5.0 / s[i]);
			if (i != j) {
				cub_lower.push_back(lower[i]);
				cub_upper.push_back(upper[i]);
			}
		}
		// Both vectors get their final size before any address is taken; growing them later would
		// leave the pointers in the records dangling.
		rec.resize(nthreads);
		work.resize(2 * nthreads, std::vector<double>(m));
		for (int t = 0; t < nthreads; t++) {
			Pronvek_ai_integrator_arg_tp &a = rec[t];
			memset(&a, 0, sizeof a);
			a.nhyper = m;
			a.fixed_idx = j;
			a.log_result = 0;
			a.theta_mode = mode.data();
			a.sqrt_eigen_values = sqrt_eig;
			a.eigenvectors = V;
			a.work_z = work[2 * t].data();
			a.work_theta = work[2 * t + 1].data();
			a.interpolator = Pronvek_AI_INTERPOLATOR_CCD;
			// Starts as NaN, so using it before a value is stored would spoil the result visibly.
			a.fixed_theta = NAN;
		}
		for (auto &a : rec) {
			recp.push_back(&a);
		}
	}
	~hyper_setup()
	{
		gsl_vector_free(sqrt_eig);
		gsl_matrix_free(V);
	}

	// log of exp(-z_j^2 / 2) times the integral over the box of the other
	// coordinates: sqrt(2 pi) / s_l (Phi(s_l (b - mode)) - Phi(s_l (a - mode))).
	double truth(int j, double theta_j) const
	{
		// Only coordinate j enters through its density; for m = 1 the loop adds nothing and the
		// result is -zj^2 / 2.
		double zj = s[j] * (theta_j - mode[j]);
		double v = -0.5 * zj * zj;
		for (int l = 0; l < m; l++) {
			if (l != j) {
				// The bounds are 4 and 5 standard units from the mode, so the mass is Phi(5) -
				// Phi(-4), about 0.99997, for each coordinate.
				double mass = gsl_cdf_ugaussian_P(s[l] * (upper[l] - mode[l])) -
					      gsl_cdf_ugaussian_P(s[l] * (lower[l] - mode[l]));
				v += log(sqrt(2.0 * M_PI) / s[l] * mass);
			}
		}
		return v;
	}
};

// Offsets from the mode in units of scale, closer together near 0. The points -7, -5 and 7 lie
// outside the box of coordinate j, where the log density must still be right.
const double extra15[15] = { -7, -5, -3, -2, -1, -0.5, -0.25, 0, 0.25, 0.5, 1, 2, 3, 5, 7 };

TEST(HyperMarginalRegion, LogDensitiesMatchTheGaussianIntegral)
{
	const int T = 3;
	gmrf::thread_cap cap(T);
	Pronvek_ai_param_tp *ai_par = NULL;
	Pronvek_default_ai_param(&ai_par);
	// With no absolute goal, the relative one decides the accuracy, well below the 1e-6 allowed in
	// the comparison.
	ai_par->numint_abserr = 0.0;
	ai_par->numint_relerr = 1e-9;
	for (int m : { 1, 2, 3 }) {
		for (int j = 0; j < m; j++) {
			SCOPED_TRACE(::testing::Message() << "nhyper " << m << ", coordinate " << j);
			hyper_setup h(m, j, T);
			double scale = 1.0 / h.s[j];
			// Filled with NaN so that a point the region never writes fails the comparisons below.
			std::vector<double> izs(46, NAN), ld(46, NAN);
			::testing::internal::CaptureStderr();
			// The region handles 31 grid points and 15 extra ones, 46 in all. The last argument is
			// the evaluation budget, here large enough not to be reached.
			int rc = Pronvek_ai_region_hyper_marginal(h.mode.data(), ai_par, izs.data(), ld.data(),
								  h.cub_lower.data(), h.cub_upper.data(), scale,
								  (double *) extra15, 15, h.lower.data(), h.upper.data(),
								  h.recp.data(), j, m, 31, 200000);
			std::string err = ::testing::internal::GetCapturedStderr();
			ASSERT_EQ(rc, 0);
			EXPECT_EQ(err, "");
			for (int i = 0; i < 46; i++) {
				// Entries 0 to 30 span the box evenly, both ends included, which gives
				// standardised values from -4 to 5 in steps of 0.3. Entries 31 to 45 are the extra
				// offsets.
				double theta_j = (i < 31 ? h.lower[j] + (h.upper[j] - h.lower[j]) * i / 30.0
							 : h.mode[j] + extra15[i - 31] * scale);
				EXPECT_NEAR(izs[i], (theta_j - h.mode[j]) / scale, 1e-12) << i;
				EXPECT_NEAR(ld[i], h.truth(j, theta_j), 1e-6) << i;
			}
		}
	}
	Free(ai_par);
}

TEST(HyperMarginalRegion, BudgetReachedWarnsAndKeepsTheValue)
{
	// Four threads, or the fewer the run allows.
	const int T = std::min(4, omp_get_max_threads());
	gmrf::thread_cap cap(T);
	Pronvek_ai_param_tp *ai_par = NULL;
	Pronvek_default_ai_param(&ai_par);
	ai_par->numint_abserr = 1e-14;
	ai_par->numint_relerr = 1e-14;
	int m = 2, j = 1;
	hyper_setup h(m, j, T);
	double scale = 1.0 / h.s[j];
	std::vector<double> izs(46, NAN), ld(46, NAN);
	// A budget of two 15-point rule applications cannot meet these goals.
	::testing::internal::CaptureStderr();
	int rc = Pronvek_ai_region_hyper_marginal(h.mode.data(), ai_par, izs.data(), ld.data(), h.cub_lower.data(),
						  h.cub_upper.data(), scale, (double *) extra15, 15, h.lower.data(),
						  h.upper.data(), h.recp.data(), j, m, 31, 30);
	std::string err = ::testing::internal::GetCapturedStderr();
	// Running out of budget is a warning, not an error, so the call still returns 0.
	ASSERT_EQ(rc, 0);

	// Measures the size a team really gets; the expected owners further down are only right if it
	// equals T.
	int team = 0;
#pragma omp parallel
#pragma omp master
	team = omp_get_num_threads();
	ASSERT_EQ(team, T);

	// Three lines per point; the thread of point i follows the even split of
	// the 46 points, the first 46 mod T threads taking one more (12/12/11/11
	// on four threads).
	std::map<int, int> thread_of;
	// Must match the library's message letter for letter, spelling included.
	const std::string head = "\n\tPronvek_ai_marginal_for_one_hyperparamter: warning:\n"
				 "\t\tMaximum number of function evaluations is reached\n";
	size_t pos = 0;
	while ((pos = err.find(head, pos)) != std::string::npos) {
		// Moving past the header lets the scan read the line below it and the next search find the
		// following warning. Warnings may arrive in any order, so they are filed by point index.
		pos += head.size();
		int i = -1, t = -1;
		double point = NAN;
		ASSERT_EQ(sscanf(err.c_str() + pos, "\t\ti=%d, point=%lg, thread=%d\n", &i, &point, &t), 3);
		ASSERT_TRUE(i >= 0 && i < 46);
		// The message prints the point with few digits, hence a tolerance relative to its size.
		EXPECT_NEAR(point, izs[i], 1e-5 * (1.0 + fabs(izs[i])));
		thread_of[i] = t;
	}
	// As the map has one entry per index, 46 entries mean that no point went without a warning.
	ASSERT_EQ((int) thread_of.size(), 46);
	const int base = 46 / T, rem = 46 % T;
	for (int i = 0; i < 46; i++) {
		// Inverts the block split. On four threads base is 11 and rem is 2: point 23 gives 23 / 12
		// = 1, point 24 gives 2 + 0 / 11 = 2, and point 35 gives 2 + 11 / 11 = 3.
		int expect = (i < rem * (base + 1) ? i / (base + 1) : rem + (i - rem * (base + 1)) / base);
		EXPECT_EQ(thread_of[i], expect) << i;
		// The first rule application's value is kept.
		double theta_j = h.mode[j] + izs[i] * scale;
		EXPECT_TRUE(std::isfinite(ld[i])) << i;
		EXPECT_NEAR(ld[i], h.truth(j, theta_j), 1e-2) << i;
	}
	Free(ai_par);
}

// ---------------------------------------------------------------------------
// Node region at the mode

// Gaussian observations with their distribution function.
int gauss_cdf_logl(double *logll, double *x, int m, int idx, double *, void *arg)
{
	lfix::gauss_lik *g = (lfix::gauss_lik *) arg;
	// The sign of m selects the request: 0 asks what the function offers, a positive m wants log
	// densities at m points, and a negative m wants distribution functions at -m points.
	if (m == 0) {
		return PRONVEK_LOGL_CDF_EXACT;
	}
	double y = g->y[idx], tau = g->tau[idx];
	for (int k = 0; k < abs(m); k++) {
		double r = y - x[k];
		// The distribution function is that of the observation given x, taken at y: with x = y it
		// is 0.5, and it falls as x grows.
		logll[k] = (m > 0 ? -0.5 * tau * r * r + 0.5 * log(tau / (2.0 * M_PI)) : gsl_cdf_ugaussian_P(r * sqrt(tau)));
	}
	return 0;
}

TEST(NodeRegion, MarginalsAndObservationTermsMatchTheExactPosterior)
{
	gmrf::thread_cap cap(3);
	// Marks table entries the region should leave alone; finding it again later shows that nothing
	// was written there.
	const double unset = -99.0;
	struct {
		const char *label;
		int cpo_manual;
		bool cpo, po, dic;
	} cases[] = {
		{ "CPO of the data nodes, ordinates, deviance", 0, true, true, true },
		{ "manual CPO: every node, weight 1", 1, true, false, false },
		{ "manual CPO without a CPO record: marginals only", 1, false, false, false },
	};
	for (auto &t : cases) {
		SCOPED_TRACE(t.label);
		aifix::model M(10, 0.3, 17, false, { 2, 5, 7 });
		int n = M.n;
		Pronvek_ai_param_tp *par = NULL;
		Pronvek_default_ai_param(&par);
		// With Gaussian data and the Gaussian strategy the marginals are the exact normal
		// posteriors, so they can be compared with dense algebra.
		par->strategy = Pronvek_AI_STRATEGY_GAUSSIAN;
		par->cpo_manual = t.cpo_manual;

		aifix::ai_store st;
		double lp = 0.0;
		// Has to come before the node region: it fills the store, which
		// Pronvek_ai_add_Qinv_to_ai_store and then the region work from.
		ASSERT_EQ(Pronvek_ai_marginal_hyperparam(&lp, NULL, M.b.data(), M.c.data(), NULL, M.d.data(), gauss_cdf_logl,
							 &M.glik, NULL, M.graph, gfix::dense_Qfunc, &M.q, M.constr, par,
							 st.s),
			  0);
		ASSERT_EQ(Pronvek_ai_add_Qinv_to_ai_store(st.s), 0);
		st.s->neff = PRONVEK_AI_NEFF_UNKNOWN;

		Pronvek_marginal_hidden_store_tp *mh = Calloc(1, Pronvek_marginal_hidden_store_tp);
		mh->n = n;
		mh->subgraphs = Calloc(n, Pronvek_graph_tp *);

		// One configuration; node 9 is not computed.
		// Slot m holds node m.
		std::vector<int> idx = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
		int ns = (int) idx.size();
		Pronvek_ai_config_nodes_tp *nodes = Pronvek_ai_config_nodes_new(ns, 0, t.cpo, t.po, t.dic);
		double *tabs[7] = { nodes->cpo, nodes->pit, nodes->failure, nodes->po, nodes->po2, nodes->po3,
				    nodes->deviance };
		for (double *v : tabs) {
			// Tables that were not requested may be null and are skipped.
			for (int m = 0; v && m < ns; m++) {
				v[m] = unset;
			}
		}
		// Reads a null table as unset, so a table that was never allocated and an entry that was
		// never written pass the same check.
		auto tab = [&](int q, int m) { return (tabs[q] ? tabs[q][m] : unset); };
		Pronvek_ai_cpo_tp cpo_rec;
		Pronvek_ai_po_tp po_rec;
		memset(&cpo_rec, 0, sizeof cpo_rec);
		memset(&po_rec, 0, sizeof po_rec);
		double neff = unset;

		Pronvek_ai_node_region_tp r;
		// Fields not assigned below stay zero or NULL.
		memset(&r, 0, sizeof r);
		r.cpo = (t.cpo ? &cpo_rec : NULL);
		r.po = (t.po ? &po_rec : NULL);
		r.dic = (t.dic ? (Pronvek_ai_dic_tp *) &neff : NULL);	// only tested for NULL
		r.b = M.b.data();
		r.c = M.c.data();
		r.d = M.d.data();
		r.loglFunc = gauss_cdf_logl;
		r.loglFunc_arg = &M.glik;
		r.graph = M.graph;
		r.Qfunc = gfix::dense_Qfunc;
		r.Qfunc_arg = &M.q;
		r.constr = M.constr;
		r.ai_par = par;
		r.ai_store = st.s;
		r.mh_store = mh;
		r.compute_idx = idx.data();
		r.compute_n = (int) idx.size();
		r.k = 0;
		r.nodes = nodes;
		r.neff = &neff;

		// A nonzero id shows whether the region gives the caller its own id back. It is put to 0
		// afterwards, since later code runs on this thread too.
		Pronvek_thread_id = 1;
		ASSERT_EQ(Pronvek_ai_region_eb_nodes(&r), 0);
		EXPECT_EQ(Pronvek_thread_id, 1);
		Pronvek_thread_id = 0;
		EXPECT_EQ(neff, st.s->neff);

		dense::mat S = M.post_cov();
		std::vector<aifix::ld> mu = M.post_mean();
		for (int i = 0; i < n; i++) {
			SCOPED_TRACE(i);
			// The tables have nine slots, so index 9 would be past their end.
			if (i == 9) {
				continue;
			}
			aifix::held_record dens(*Pronvek_ai_config_node_dens(nodes, i));
			ASSERT_TRUE(dens.d);
			double m_i = (double) mu[i], s2_i = (double) S[i + (size_t) i * n];
			EXPECT_NEAR(dens.d->user_mean, m_i, 1e-6);
			EXPECT_NEAR(dens.d->user_stdev, sqrt(s2_i), 1e-6);

			double y = M.glik.y[i], tau = M.glik.tau[i];
			bool data = (M.d[i] != 0.0);
			// Normally only nodes with data, those with nonzero d, get a CPO. The manual setting
			// extends it to the rest, but not when no CPO record was asked for.
			bool want_cpo = t.cpo && (data || t.cpo_manual);
			if (want_cpo) {
				// Leave-one-out marginal of x_i (for a node without data: its
				// marginal) convolved with the observation of weight 1.
				dense::mat Sw = M.post_cov_without(i);
				double m_w = (double) M.post_mean_without(i)[i], v = (double) Sw[i + (size_t) i * n] + 1.0 / tau;
				// Normal density of y around the leave-one-out mean. Its variance v adds the
				// observation noise 1 / tau to the uncertainty of x_i; the next check uses the
				// matching distribution function.
				double cpo = exp(-0.5 * (y - m_w) * (y - m_w) / v) / sqrt(2.0 * M_PI * v);
				EXPECT_NEAR(tab(0, i), cpo, 1e-3 * cpo);
				EXPECT_NEAR(tab(1, i), gsl_cdf_ugaussian_P((y - m_w) / sqrt(v)), 1e-3);
				EXPECT_EQ(tab(2, i), 0.0);
			} else {
				for (int q = 0; q < 3; q++) {
					EXPECT_EQ(tab(q, i), unset);
				}
			}
			// e2 is the posterior mean of (y - x_i)^2, the squared distance plus the variance, and
			// ell the mean log density built from it. For tau = 1, y - m_i = 1 and s2_i = 0.5, e2
			// is 1.5 and ell is -0.919 - 0.75 = -1.669.
			double v = s2_i + 1.0 / tau, e2 = (y - m_i) * (y - m_i) + s2_i;
			double ell = 0.5 * log(tau / (2.0 * M_PI)) - 0.5 * tau * e2;
			if (t.po && data) {
				double po = exp(-0.5 * (y - m_i) * (y - m_i) / v) / sqrt(2.0 * M_PI * v);
				EXPECT_NEAR(tab(3, i), po, 1e-3 * po);
				EXPECT_NEAR(tab(4, i), ell, 1e-3 * fabs(ell));
			} else {
				EXPECT_EQ(tab(3, i), unset);
			}
			if (t.dic && data) {
				// The deviance is -2 times the mean log density, about 3.338 in that example.
				EXPECT_NEAR(tab(6, i), -2.0 * ell, 1e-3 * fabs(ell));
			} else {
				EXPECT_EQ(tab(6, i), unset);
			}
		}

		Pronvek_ai_config_nodes_free(nodes);
		Pronvek_free_marginal_hidden_store(mh);
		Free(par);
	}
}

// Poisson observations that count the calls made under another thread id.
struct id_checked_lik {
	lfix::poisson_lik *lik;
	int want_id;
	int bad_calls;
};
int id_checked_logl(double *logll, double *x, int m, int idx, double *x_vec, void *arg)
{
	id_checked_lik *a = (id_checked_lik *) arg;
	if (Pronvek_thread_id != a->want_id) {
#pragma omp atomic
		// Nodes may be evaluated on several threads at once; without the atomic update, counts
		// could be lost.
		a->bad_calls++;
	}
	return lfix::poisson_logl(logll, x, m, idx, x_vec, a->lik);
}

// A configuration's nodes inside a team, where the waiting threads take them
// as tasks, give the densities and deviance terms of the serial run bit for
// bit, every node under the caller's thread id; with and without a
// constraint, Poisson data so that the conditional means are formed.
TEST(NodeRegion, ConfigurationNodesInATeamEqualTheSerialRun)
{
	gmrf::thread_cap cap(4);
	for (int constrained = 0; constrained < 2; constrained++) {
		SCOPED_TRACE(constrained ? "sum to zero" : "no constraint");
		aifix::model M(40, 0.1, 29, false);
		M.poisson = true;
		for (int i = 0; i < M.n; i++) {
			M.plik.y[i] = (double) (i % 4);
		}
		// Must come before the evaluation below, so that the store is built under the same
		// constraint the node runs are given.
		if (constrained) {
			M.sum_to_zero();
		}
		int n = M.n;
		id_checked_lik lik = { &M.plik, 2, 0 };
		aifix::settings par;
		aifix::ai_store st;
		double lp = 0.0;
		ASSERT_EQ(Pronvek_ai_marginal_hyperparam(&lp, NULL, M.b.data(), M.c.data(), NULL, M.d.data(),
							 id_checked_logl, &lik, NULL, M.graph, gfix::dense_Qfunc, &M.q,
							 M.constr, par.p, st.s),
			  0);
		// The evaluation above did not run under id 2 set by the test, so its calls may have been
		// counted. From here on only the node runs count.
		lik.bad_calls = 0;

		std::vector<int> idx(n);
		for (int i = 0; i < n; i++) {
			idx[i] = i;
		}
		// Run 0 serially, run 1 from thread 0 of a team.
		Pronvek_ai_config_nodes_tp *nodes[2];
		double dic_flag = 0.0;
		int rc[2] = { -1, -1 };
		for (int run = 0; run < 2; run++) {
			// Only the last flag is set, so of the observation terms just the deviance is
			// collected. Both runs read the same store and differ only in where they write.
			nodes[run] = Pronvek_ai_config_nodes_new(n, 0, 0, 0, 1);
			Pronvek_ai_node_region_tp r;
			memset(&r, 0, sizeof r);
			r.dic = (Pronvek_ai_dic_tp *) &dic_flag;	// only tested for NULL
			r.nodes = nodes[run];
			r.b = M.b.data();
			r.c = M.c.data();
			r.d = M.d.data();
			r.loglFunc = id_checked_logl;
			r.loglFunc_arg = &lik;
			r.graph = M.graph;
			r.Qfunc = gfix::dense_Qfunc;
			r.Qfunc_arg = &M.q;
			r.constr = M.constr;
			r.ai_par = par.p;
			r.ai_store = st.s;
			r.compute_idx = idx.data();
			r.compute_n = n;
			if (run == 0) {
				// The id the likelihood expects, set just for the call.
				Pronvek_thread_id = 2;
				rc[0] = Pronvek_ai_config_nodes(&r);
				Pronvek_thread_id = 0;
			} else {
				// The team of the current thread count (its threads outlive
				// the test with their per-thread caches), at least two.
				int T = std::max(2, omp_get_max_threads());
#pragma omp parallel num_threads(T)
				{
#pragma omp master
					{
						// Only the master thread makes the call. The others go straight to the
						// barrier that ends the parallel block, where OpenMP lets them pick up the
						// tasks it creates; those must then run under id 2 as well.
						Pronvek_thread_id = 2;
						rc[1] = Pronvek_ai_config_nodes(&r);
						EXPECT_EQ(Pronvek_thread_id, 2);
						Pronvek_thread_id = 0;
					}
				}
			}
		}
		// Checked after the team has ended, since an ASSERT returns from the function and must not
		// do so inside a parallel block. The initial -1 also reveals a run that never took place.
		EXPECT_EQ(rc[0], 0);
		EXPECT_EQ(rc[1], 0);
		EXPECT_EQ(lik.bad_calls, 0);
		for (int i = 0; i < n; i++) {
			SCOPED_TRACE(i);
			aifix::held_record d0(*Pronvek_ai_config_node_dens(nodes[0], i)), d1(*Pronvek_ai_config_node_dens(nodes[1], i));
			ASSERT_TRUE(d0.d && d1.d);
			// Exact comparison: which thread computes a node must not change even the last bit.
			EXPECT_EQ(d1.d->user_mean, d0.d->user_mean);
			EXPECT_EQ(d1.d->user_stdev, d0.d->user_stdev);
			EXPECT_EQ(d1.d->skewness, d0.d->skewness);
			EXPECT_EQ(nodes[1]->deviance[i], nodes[0]->deviance[i]);
			// Without this, two tables left at zero would pass as equal.
			EXPECT_NE(nodes[0]->deviance[i], 0.0);
		}
		for (int run = 0; run < 2; run++) {
			Pronvek_ai_config_nodes_free(nodes[run]);
		}
	}
}

} // namespace
