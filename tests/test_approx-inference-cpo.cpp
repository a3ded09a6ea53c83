/*
 * Compares numerical integrals over a node's marginal density with closed forms for Gaussian data,
 * and checks how the same routines report missing input. The tests hand a normal density and the
 * callback gauss_cdf_logl to the integrators for CPO and PIT, for the expected log-likelihood and
 * for the deviance. The integrators return 0 or 1 as a failure flag, except the deviance one,
 * which returns its value. Two further tests cover the trimming of log density points and the
 * release of partly filled result records.
 */
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <gsl/gsl_cdf.h>

#include <string>
#include <vector>

#include "approx-inference.h"
#include "density.h"
#include "error-handler.h"
#include "graph_fixtures.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// y_idx ~ N(x, 1 / tau), with the distribution function when cdf is set.
struct gauss_obs {
	double y, tau;
	bool cdf;
};

// The sign of m selects the request: 0 asks whether a distribution function is available, m > 0
// wants log densities at m points, and m < 0 wants probabilities at |m| points. Hence abs(m) in
// the loop.
int gauss_cdf_logl(double *logll, double *x, int m, int idx, double *, void *arg)
{
	(void) idx;
	gauss_obs *g = (gauss_obs *) arg;
	if (m == 0) {
		return g->cdf ? PRONVEK_LOGL_CDF_EXACT : 0;
	}
	for (int k = 0; k < abs(m); k++) {
		double r = g->y - x[k];
		logll[k] = (m > 0 ? -0.5 * g->tau * r * r + 0.5 * log(g->tau / (2.0 * M_PI))
				  : gsl_cdf_ugaussian_P(r * sqrt(g->tau)));
	}
	return 0;
}

TEST(CpoPit, GaussianDataMatchTheClosedForms)
{
	struct row {
		const char *label;
		double m, s, y, tau, d;
	};
	const row rows[] = {
		{ "centred", 0.0, 1.0, 0.3, 2.0, 1.0 },
		{ "observation in the tail", 1.5, 0.4, -0.7, 4.0, 1.0 },
		{ "wide marginal", -2.0, 3.0, 1.0, 0.5, 1.0 },
		{ "weight two: likelihood squared", 0.2, 0.7, 0.9, 1.0, 2.0 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		Pronvek_density_tp *dens = NULL;
		ASSERT_EQ(0, Pronvek_density_create_normal(&dens, 0.0, 1.0, r.m, r.s));
		gauss_obs g = { r.y, r.tau, true };

		// The weighted likelihood L^d is Gaussian in x with precision d tau.
		double dt = r.d * r.tau;
		// L^d equals norm_d times the normal density of y around x with variance 1 / dt. For d = 1
		// norm_d is 1. Integrating x over N(m, s^2) adds the variances, so the first row has v = 1
		// + 1 / 2 = 1.5.
		double norm_d = pow(r.tau / (2.0 * M_PI), 0.5 * r.d) * sqrt(2.0 * M_PI / dt);
		double v = r.s * r.s + 1.0 / dt;
		double cpo_true = norm_d * exp(-0.5 * (r.y - r.m) * (r.y - r.m) / v) / sqrt(2.0 * M_PI * v);
		double cpo = 0, pit = 0;
		EXPECT_EQ(0.0, Pronvek_ai_cpopit_integrate(&cpo, &pit, 0, dens, gauss_cdf_logl, &g, r.d, NULL));
		EXPECT_NEAR(cpo, cpo_true, 1e-4 * cpo_true);
		// The normal form of the PIT is compared for weight one only; the row with weight two
		// checks the CPO.
		if (r.d == 1.0) {
			EXPECT_NEAR(pit, gsl_cdf_ugaussian_P((r.y - r.m) / sqrt(v)), 1e-4);
		}

		// E[ll] and E[ll^2] under N(m, s^2), ll = d (c0 - tau/2 (y - x)^2).
		double c0 = 0.5 * log(r.tau / (2.0 * M_PI)), e2 = (r.y - r.m) * (r.y - r.m) + r.s * r.s;
		// e2 and e4 are the second and fourth moments of y - x. In the first row y - m = 0.3 and s
		// = 1, so e2 = 0.09 + 1 = 1.09 and e4 = 0.0081 + 0.54 + 3 = 3.5481.
		double e4 = pow(r.y - r.m, 4) + 6.0 * pow(r.y - r.m, 2) * r.s * r.s + 3.0 * pow(r.s, 4);
		double ell = r.d * (c0 - 0.5 * r.tau * e2);
		double ell2 = r.d * r.d * (c0 * c0 - c0 * r.tau * e2 + 0.25 * r.tau * r.tau * e4);
		double po = 0, pl = 0, pl2 = 0;
		EXPECT_EQ(0.0, Pronvek_ai_po_integrate(&po, &pl, &pl2, 0, dens, gauss_cdf_logl, r.d, &g, NULL));
		EXPECT_NEAR(po, cpo_true, 1e-4 * cpo_true);
		EXPECT_NEAR(pl, ell, 1e-4 * fabs(ell));
		EXPECT_NEAR(pl2, ell2, 1e-4 * fabs(ell2));
		EXPECT_NEAR(Pronvek_ai_dic_integrate(0, dens, gauss_cdf_logl, &g, NULL, r.d), -2.0 * ell, 1e-4 * fabs(ell));
		Pronvek_free_density(dens);
	}
}

TEST(CpoPit, MissingDensityMassOrDistributionFunction)
{
	gauss_obs with = { 0.5, 1.0, true }, without = { 0.5, 1.0, false };
	double cpo = 0, pit = 0;

	// No density: NaN and a failure.
	EXPECT_EQ(1.0, Pronvek_ai_cpopit_integrate(&cpo, &pit, 0, NULL, gauss_cdf_logl, &with, 1.0, NULL));
	EXPECT_TRUE(std::isnan(cpo));
	EXPECT_TRUE(std::isnan(pit));
	double po = 0, pl = 0, pl2 = 0;
	EXPECT_EQ(1.0, Pronvek_ai_po_integrate(&po, &pl, &pl2, 0, NULL, gauss_cdf_logl, 1.0, &with, NULL));
	EXPECT_TRUE(std::isnan(po) && std::isnan(pl) && std::isnan(pl2));

	// Without a distribution function the PIT is NaN, the CPO still the closed form.
	Pronvek_density_tp *dens = NULL;
	ASSERT_EQ(0, Pronvek_density_create_normal(&dens, 0.0, 1.0, 0.0, 1.0));
	EXPECT_EQ(0.0, Pronvek_ai_cpopit_integrate(&cpo, &pit, 0, dens, gauss_cdf_logl, &without, 1.0, NULL));
	EXPECT_TRUE(std::isnan(pit));
	// Here y = 0.5 and v = 1 + 1 = 2, so the exponent is -0.5 * 0.25 / 2 = -0.0625.
	EXPECT_NEAR(cpo, exp(-0.0625) / sqrt(2.0 * M_PI * 2.0), 1e-5);

	// A range far from the density's mass: the sums vanish.
	dens->x_min = 50.0;
	dens->x_max = 60.0;
	EXPECT_EQ(1.0, Pronvek_ai_cpopit_integrate(&cpo, &pit, 0, dens, gauss_cdf_logl, &with, 1.0, NULL));
	// A vanished sum is reported as DBL_MIN together with the failure flag; unlike 0, it has a
	// finite logarithm.
	EXPECT_EQ(DBL_MIN, cpo);
	EXPECT_EQ(1.0, Pronvek_ai_po_integrate(&po, &pl, &pl2, 0, dens, gauss_cdf_logl, 1.0, &with, NULL));
	EXPECT_EQ(DBL_MIN, po);
	Pronvek_free_density(dens);
}

TEST(CpoPit, TooSmallAGridIsRefused)
{
	Pronvek_density_tp *dens = NULL;
	ASSERT_EQ(0, Pronvek_density_create_normal(&dens, 0.0, 1.0, 0.0, 1.0));
	gauss_obs g = { 0.5, 1.0, true };
	int old = Pronvek_faster_integration_np;
	Pronvek_faster_integration_np = 3;
	// The value -7 shows below that a refused call leaves its outputs alone. The return value is
	// 0.0 here, so the refusal is visible only through the error handler.
	double cpo = -7, pit = -7, po = -7;
	{
		gfix::error_capture cap;
		EXPECT_EQ(0.0, Pronvek_ai_cpopit_integrate(&cpo, &pit, 0, dens, gauss_cdf_logl, &g, 1.0, NULL));
		EXPECT_EQ(0.0, Pronvek_ai_po_integrate(&po, NULL, NULL, 0, dens, gauss_cdf_logl, 1.0, &g, NULL));
		EXPECT_EQ(0.0, Pronvek_ai_dic_integrate(0, dens, gauss_cdf_logl, &g, NULL, 1.0));
		EXPECT_EQ(std::vector<int>({ 21, 21, 21 }), cap.codes);
		EXPECT_EQ("Condition `np > 3' is not TRUE", cap.last_msg());
	}
	Pronvek_faster_integration_np = old;
	EXPECT_EQ(-7, cpo);
	EXPECT_EQ(-7, pit);
	EXPECT_EQ(-7, po);
	Pronvek_free_density(dens);
}

TEST(CpoPit, CleaningTheLeaveOneOutPoints)
{
	struct row {
		const char *label;
		std::vector<double> ld;
		// The peak must stand this far above the higher of the two ends, or no point is kept.
		double req;
		std::vector<double> kept;	       // the x values that remain
	};
	// x is 0, 1, 2, ... for every row.
	const row rows[] = {
		{ "rising at both ends: both runs and the start of the right rise go",
		  { 2, 1, 0, 4, 8, 4, 0, 1, 3 }, 3.0, { 2, 3, 4, 5 } },
		{ "no rising end: only the last point goes", { 0, 3, 6, 3, 0, -1 }, 3.0, { 0, 1, 2, 3, 4 } },
		{ "peak 2.9 above the larger end: rejected", { 0, 1, 2.9, 1, 0, -1 }, 3.0, {} },
		{ "peak 3.1 above the larger end: kept", { 0, 2, 3.1, 2, 0, -1 }, 3.0, { 0, 1, 2, 3, 4 } },
		{ "monotone rise: nothing left", { 0, 1, 2, 3 }, 3.0, {} },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.label);
		std::vector<double> ld = r.ld, x(ld.size());
		for (size_t j = 0; j < x.size(); j++) {
			x[j] = (double) j;
		}
		Pronvek_ai_param_tp *par = NULL;
		Pronvek_default_ai_param(&par);
		par->cpo_req_diff_logdens = r.req;
		int np = (int) ld.size();
		EXPECT_EQ(0, Pronvek_ai_correct_cpodens(ld.data(), x.data(), &np, par));
		ASSERT_EQ((int) r.kept.size(), np);
		for (int j = 0; j < np; j++) {
			EXPECT_EQ(r.kept[j], x[j]);
			// Since x[j] started as j, a kept x value is also the index of its original log
			// density. In the first row x = 4 must still be paired with 8.
			EXPECT_EQ(r.ld[(size_t) r.kept[j]], ld[j]);
		}
		Free(par);
	}
}

TEST(CpoPit, ReleaseOfResultRecords)
{
	EXPECT_EQ(0, Pronvek_ai_cpo_free(NULL));
	EXPECT_EQ(0, Pronvek_ai_po_free(NULL));
	Pronvek_ai_cpo_tp *cpo = Calloc(1, Pronvek_ai_cpo_tp);
	cpo->n = 3;
	cpo->value = Calloc(3, double *);
	cpo->pit = Calloc(3, double *);
	cpo->failure = Calloc(3, double *);
	// A different row is filled in each table and the rest stay NULL from Calloc, so the release
	// has to cope with a missing row in each table separately.
	cpo->value[0] = Calloc(2, double);
	cpo->pit[2] = Calloc(2, double);
	cpo->failure[1] = Calloc(2, double);
	EXPECT_EQ(0, Pronvek_ai_cpo_free(cpo));
	Pronvek_ai_po_tp *po = Calloc(1, Pronvek_ai_po_tp);
	po->n = 2;
	po->value = Calloc(2, double *);
	po->value[1] = Calloc(4, double);
	EXPECT_EQ(0, Pronvek_ai_po_free(po));
}

} // namespace
