// The result block writer: Gaussian marginals against the normal quantile,
// distribution and density functions; untransformed summaries as stored; a
// log link against the lognormal moments and mode; decreasing maps; binary
// row shapes and missing elements; labels of replicated locations; refused
// folder names; "size.dat" replacements; appended matrices; held mixtures
// written as their full form.
#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include <omp.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include "dravlon-io.h"
#include "error-handler.h"
#include "results-fixture.h"
#include "zarn-output.h"

// Runs the block writer against a results folder fixture: a test fills a settings record, builds
// densities, calls zarn_output_detail or a variant of it, and reads the files back as text or as
// raw doubles. G.binary picks the number form and is shared state, so it has to be set before the
// call it should affect. Expected values come from closed forms and GSL functions, or from a
// second run whose files must match the first. Densities handed to the fixture's owned list live
// until TearDown.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

// -u: a decreasing map.
double map_minus(double x, int mode, void *)
{
	// The map is its own inverse, so forward and backward share one branch; 1.5 goes to -1.5 and
	// back. The derivative keeps its sign.
	switch (mode) {
	case ZARN_MAP_FORWARD:
	case ZARN_MAP_BACKWARD:
		return -x;
	case ZARN_MAP_DERIVATIVE:
		return -1.0;
	default:
		return 0.0;
	}
}

// A constant transform: every grid value is the same.
double map_flat(double, int mode, void *)
{
	// Backward is a constant too and does not undo forward, so this map suits only the integration
	// test below, not a test that checks points mapped back.
	return (mode == ZARN_MAP_FORWARD ? 2.0 : 1.0);
}

// The record keeps raw pointers into both vectors, so they must outlive it and must not be resized
// afterwards. An empty vector gives a count of zero. Fields not set here stay zero or null from
// the memset.
zarn_output_tp settings(std::vector<double> &q, std::vector<double> &cdf)
{
	zarn_output_tp o;
	memset(&o, 0, sizeof(o));
	o.summary = o.return_marginals = o.kld = o.mode = 1;
	o.nquantiles = (int) q.size();
	o.quantiles = q.data();
	o.ncdf = (int) cdf.size();
	o.cdf = cdf.data();
	return o;
}

// Tests may push densities they created themselves into owned; from then on they must not free
// them, or TearDown would free them twice.
struct Block : ResultsFolder {
	std::vector<Pronvek_density_tp *> owned;
	void TearDown() override
	{
		for (Pronvek_density_tp *d : owned) {
			Pronvek_free_density(d);
		}
		ResultsFolder::TearDown();
	}
	Pronvek_density_tp *normal(double mu, double s)
	{
		// The list may reallocate as it grows, but it holds pointers, so densities returned
		// earlier stay valid.
		owned.push_back(normal_density(mu, s));
		return owned.back();
	}
};

TEST_F(Block, GaussianQuantilesDistributionAndDensity)
{
	const double mu = 1.5, s = 0.7;
	std::vector<double> q = { 0.025, 0.5, 0.9 }, t = { 0.5, 1.5, 2.9 };
	zarn_output_tp o = settings(q, t);
	Pronvek_density_tp *d[1] = { normal(mu, s) };
	const struct {
		const char *label;
		zarn_map_func_tp *map;
		int binary;
	} cases[] = { {"text", NULL, 0}, {"binary", NULL, 1}, {"decreasing map", map_minus, 1} };
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		G.binary = c.binary;
		std::string sdir = std::string("b-") + c.label;
		zarn_output_detail(dir.c_str(), d, NULL, NULL, 1, 1, &o, sdir.c_str(), c.map, NULL, NULL, NULL, NULL, 0);
		// One label holds a blank, so the folder on disk is not named exactly as passed in. The
		// name has to go through zarn_fnmfix before files are looked up.
		sdir = zarn_fnmfix(&sdir[0]);
		double sign = (c.map ? -1.0 : 1.0);

		std::vector<double> v = (c.binary ? doubles(sdir + "/quantiles.dat") : numbers(sdir + "/quantiles.dat"));
		// A binary row starts with the label and a count of pairs, a text row with the label
		// alone. Three quantiles thus give 2 + 6 = 8 doubles or 1 + 6 = 7 numbers, and k is the
		// offset of the first pair.
		size_t k = (c.binary ? 2 : 1);
		ASSERT_EQ(v.size(), k + 2 * q.size());
		for (size_t i = 0; i < q.size(); i++) {
			EXPECT_EQ(v[k + 2 * i], q[i]);
			// The normal is symmetric, so the p-quantile of -u is -mu + s z(p): only the mean
			// changes sign. For p = 0.9, z is about 1.2816, which gives 2.397 without the map and
			// -0.603 with it.
			double expect = sign * mu + s * gsl_cdf_ugaussian_Pinv(q[i]);
			EXPECT_NEAR(v[k + 2 * i + 1], expect, c.binary ? 1e-12 : 1e-5);
		}

		v = (c.binary ? doubles(sdir + "/cdf.dat") : numbers(sdir + "/cdf.dat"));
		ASSERT_EQ(v.size(), k + 2 * t.size());
		for (size_t i = 0; i < t.size(); i++) {
			// The points t are given on the untransformed scale and written mapped. A decreasing
			// map swaps the tails: t = 2.9 is two deviations above the mean, so P is about 0.9772,
			// and the mapped row holds -2.9 with 0.0228.
			double P = gsl_cdf_ugaussian_P((t[i] - mu) / s);
			EXPECT_NEAR(v[k + 2 * i], sign * t[i], 1e-5);
			EXPECT_NEAR(v[k + 2 * i + 1], c.map ? 1.0 - P : P, c.binary ? 1e-12 : 1e-5);
		}

		v = (c.binary ? doubles(sdir + "/marginal-densities.dat") : numbers(sdir + "/marginal-densities.dat"));
		// A text row has no count, so the number of points follows from its length: 71 numbers are
		// 35 points. The exact number is not fixed by the test, only bounded.
		int np = (int) (c.binary ? v[1] : (v.size() - 1) / 2);
		EXPECT_LE(np, 35);
		EXPECT_GE(np, 20);
		ASSERT_EQ(v.size(), k + 2 * (size_t) np);
		for (int i = 0; i < np; i++) {
			double u = v[k + 2 * i];
			// sign * u brings the point back to the original scale. The map has slope -1, so the
			// density needs no extra factor. The tolerance is about 1e-5 for text and 1.1e-11 for
			// binary.
			EXPECT_NEAR(v[k + 2 * i + 1], gsl_ran_gaussian_pdf(sign * u - mu, s), 1e-5 * (c.binary ? 1e-6 : 1.0) + 1e-12)
				<< "point " << i;
		}
	}
}

TEST_F(Block, UntransformedSummaryIsTheStoredMomentsAndLogLinkTheLognormal)
{
	const double mu = 0.4, s = 0.3;
	std::vector<double> q, t;
	zarn_output_tp o = settings(q, t);
	Pronvek_density_tp *d[2] = { normal(mu, s), normal(-1.0, 0.2) };
	G.binary = 1;

	zarn_output_detail(dir.c_str(), d, NULL, NULL, 2, 1, &o, "plain", NULL, NULL, NULL, NULL, NULL, 0);
	std::vector<double> v = doubles("plain/summary.dat");
	ASSERT_EQ(v.size(), 6u);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(v[3 * i], (double) i);
		// Without a map or link the stored moments are written as they are, and binary doubles
		// lose no digits, so exact equality is required here.
		EXPECT_EQ(v[3 * i + 1], d[i]->user_mean);
		EXPECT_EQ(v[3 * i + 2], d[i]->user_stdev);
	}

	zarn_transform_func_tp log_link = { link_log, NULL, NULL };
	zarn_transform_func_tp *links[2] = { &log_link, &log_link };
	zarn_output_detail(dir.c_str(), d, NULL, NULL, 2, 1, &o, "user", NULL, NULL, links, NULL, NULL, 0);
	v = doubles("user/summary.dat");
	std::vector<double> m = doubles("user/mode.dat");
	ASSERT_EQ(v.size(), 6u);
	ASSERT_EQ(m.size(), 8u);
	const double sd[2] = { s, 0.2 }, mean[2] = { mu, -1.0 };
	for (int i = 0; i < 2; i++) {
		// For mu = 0.4 and s = 0.3 the mean is exp(0.445), about 1.5605, the deviation about 0.479
		// and the mode exp(0.31), about 1.363. expm1 keeps the digits that exp(x) - 1 would lose
		// for small variances.
		double e_mean = exp(mean[i] + sd[i] * sd[i] / 2);
		double e_sd = sqrt(expm1(sd[i] * sd[i])) * e_mean;
		double e_mode = exp(mean[i] - sd[i] * sd[i]);
		EXPECT_NEAR(v[3 * i + 1], e_mean, 1e-6 * e_mean);
		EXPECT_NEAR(v[3 * i + 2], e_sd, 1e-5 * e_sd);
		// one grid step of the 320-point rule on the transformed scale
		double step = 16.0 * sd[i] / 319.0 * e_mode;
		// The mode is picked from grid points, so it can only be as close as their spacing: for
		// the first element about 0.0205 around 1.363. A mode row has four doubles and the value
		// is the last.
		EXPECT_NEAR(m[4 * i + 3], e_mode, step);
	}
}

TEST_F(Block, FlatTransformGivesTheMiddlePointAsMode)
{
	Pronvek_density_tp *d = normal(0.0, 1.0);
	double mean = 0, sd = 0, mode = 0;
	zarn_integrate_func(&mean, &sd, &mode, d, map_flat, NULL, NULL);
	// All grid values tie here, yet a mode must still come out. The deviation has to be exactly
	// zero; a NaN from the root of a slightly negative variance would fail the comparison as well.
	EXPECT_EQ(mode, 2.0);
	EXPECT_DOUBLE_EQ(mean, 2.0);
	EXPECT_EQ(sd, 0.0);
}

TEST_F(Block, BinaryRowShapesAndMissingElements)
{
	std::vector<double> q = { 0.5 }, t = { 0.0 };
	zarn_output_tp o = settings(q, t);
	Pronvek_density_tp *d[2] = { normal(0.0, 1.0), NULL };
	// Element 1 is missing from both arrays. Because element 0 exists, the files are still written
	// and the gap gets a row of its own.
	Pronvek_density_tp *g[2] = { normal(0.1, 1.0), NULL };
	double loc[2] = { 7.5, 9.5 };
	G.binary = 1;
	zarn_output_detail(dir.c_str(), d, g, loc, 2, 1, &o, "blk", NULL, NULL, NULL, "the tag", "iid", 0);

	EXPECT_EQ(read_text(path("blk/N")), "2\n");
	EXPECT_EQ(read_text(path("blk/TAG")), "the tag\n");
	EXPECT_EQ(read_text(path("blk/MODEL")), "iid\n");

	std::vector<double> m = doubles("blk/mode.dat"), mg = doubles("blk/mode-gaussian.dat");
	// Two rows of four: label, the count 1, a NaN filler and the mode. The Gaussian file below has
	// no filler, hence rows of three.
	ASSERT_EQ(m.size(), 8u);
	EXPECT_EQ(m[0], 7.5);
	EXPECT_EQ(m[1], 1.0);
	EXPECT_TRUE(isnan(m[2]));
	EXPECT_NEAR(m[3], 0.0, 1e-12);
	EXPECT_EQ(m[4], 9.5);
	EXPECT_TRUE(isnan(m[7]));
	ASSERT_EQ(mg.size(), 6u);
	EXPECT_EQ(mg[1], 1.0);
	EXPECT_NEAR(mg[2], 0.1, 1e-12);

	// The missing element: its label, 3.0 and three NaN pairs.
	std::vector<double> md = doubles("blk/marginal-densities.dat");
	// The first row takes its label, its count and two doubles per point, so the second row starts
	// at 2 + 2 * count. That row is 8 doubles long: label, 3.0 and six NaN.
	size_t first = 2 + 2 * (size_t) md[1];
	ASSERT_EQ(md.size(), first + 8);
	EXPECT_EQ(md[first], 9.5);
	EXPECT_EQ(md[first + 1], 3.0);
	for (size_t i = first + 2; i < md.size(); i++) {
		EXPECT_TRUE(isnan(md[i]));
	}
	// The distance to the Gaussian marginal, closed form for two unit-variance normals.
	std::vector<double> kld = doubles("blk/symmetric-kld.dat");
	ASSERT_EQ(kld.size(), 4u);
	// For means 0.1 apart this is 0.005. Rows are label and distance, so the values sit at the odd
	// positions.
	EXPECT_NEAR(kld[1], 0.5 * 0.1 * 0.1, 1e-12);
	EXPECT_TRUE(isnan(kld[3]));

	// Text: three NaN pairs and the label forms.
	G.binary = 0;
	zarn_output_detail(dir.c_str(), d, g, loc, 2, 1, &o, "txt", NULL, NULL, NULL, NULL, NULL, 0);
	std::vector<std::string> l = lines("txt/marginal-densities.dat");
	ASSERT_EQ(l.size(), 2u);
	EXPECT_EQ(l[1], "9.5 nan nan nan nan nan nan");
	// The first grid point is negative, so the minus sign shows how many blanks follow the label:
	// one here, two in the Gaussian file.
	EXPECT_EQ(l[0].substr(0, 5), "7.5 -");
	EXPECT_EQ(lines("txt/marginal-densities-gaussian.dat")[0].substr(0, 6), "7.5  -");
	EXPECT_EQ(lines("txt/summary.dat")[1], "9.5 nan nan");
	EXPECT_FALSE(exists("txt/TAG"));

	// Index labels: one blank after the index in the summary, as after a location.
	zarn_output_detail(dir.c_str(), d, g, NULL, 2, 1, &o, "idx", NULL, NULL, NULL, NULL, NULL, 0);
	EXPECT_EQ(lines("idx/summary.dat")[1], "1 nan nan");
	EXPECT_EQ(lines("idx/summary.dat")[0].substr(0, 2), "0 ");
	EXPECT_NE(lines("idx/summary.dat")[0].substr(0, 3), "0  ");
}

// A block large enough to be shared out among threads: every file equals,
// byte for byte, the one written on one thread, in both number forms.
TEST_F(Block, LargeBlocksWriteTheSameBytesOnAnyThreadCount)
{
	const int n = 6000;
	std::vector<double> q = { 0.025, 0.5, 0.975 }, t = { -1.0, 0.5 };
	zarn_output_tp o = settings(q, t);
	std::vector<Pronvek_density_tp *> d((size_t) n), g((size_t) n);
	for (int i = 0; i < n; i++) {
		// Leaves seven gaps, at 5, 1002, 1999 and so on up to 5987, so missing rows fall in
		// different parts of the range shared among threads. The vectors start out null, so
		// skipped entries stay missing.
		if (i % 997 != 5) {
			d[(size_t) i] = normal(0.001 * i, 1.0 + 0.0001 * i);
			g[(size_t) i] = normal(0.001 * i + 0.01, 1.0);
		}
	}
	const char *names[] = { "summary.dat", "marginal-densities.dat", "marginal-densities-gaussian.dat",
				"symmetric-kld.dat", "quantiles.dat", "cdf-gaussian.dat", "mode.dat" };
	// The thread count is global to the process and has to be put back for the tests that follow.
	int saved = omp_get_max_threads();
	for (int binary = 0; binary < 2; binary++) {
		G.binary = binary;
		std::string one = "one" + std::to_string(binary), four = "four" + std::to_string(binary);
		omp_set_num_threads(1);
		zarn_output_detail(dir.c_str(), d.data(), g.data(), NULL, n, 1, &o, one.c_str(), map_minus, NULL, NULL,
				   NULL, NULL, 0);
		omp_set_num_threads(4);
		zarn_output_detail(dir.c_str(), d.data(), g.data(), NULL, n, 1, &o, four.c_str(), map_minus, NULL, NULL,
				   NULL, NULL, 0);
		for (const char *name : names) {
			std::string a = read_text(path(one + "/" + name)), b = read_text(path(four + "/" + name));
			// Two empty texts would compare equal, so the comparison proves something only
			// together with this check.
			EXPECT_FALSE(a.empty()) << name;
			EXPECT_TRUE(a == b) << name << " binary " << binary;
		}
	}
	omp_set_num_threads(saved);
	G.binary = 0;
}

// The distances carried from a block to its transformed copy are those the
// copy computes by itself.
TEST_F(Block, CarriedDistancesEqualTheTransformedBlocksOwn)
{
	std::vector<double> q = { 0.5 }, t = { 0.0 };
	zarn_output_tp o = settings(q, t);
	const int n = 5;
	Pronvek_density_tp *d[n], *g[n];
	for (int i = 0; i < n; i++) {
		d[i] = normal(0.1 * i, 1.0 + 0.2 * i);
		g[i] = normal(0.1 * i + 0.05, 1.0);
	}
	G.binary = 1;
	double *kld = NULL;
	// With kld null the call stores a newly allocated array of n distances in it. The next call
	// receives that array, and the caller releases it with Free.
	zarn_output_detail_kld(dir.c_str(), d, g, NULL, n, 1, &o, "plain", NULL, NULL, NULL, NULL, NULL, 0, &kld);
	ASSERT_NE(kld, nullptr);
	zarn_output_detail_kld(dir.c_str(), d, g, NULL, n, 1, &o, "carried", map_minus, NULL, NULL, NULL, NULL, 0, &kld);
	zarn_output_detail(dir.c_str(), d, g, NULL, n, 1, &o, "own", map_minus, NULL, NULL, NULL, NULL, 0);
	std::vector<double> own = doubles("own/symmetric-kld.dat");
	ASSERT_EQ(own.size(), 2u * n);
	// A one-to-one map changes both densities alike and leaves their distance as it was, so three
	// different routes must give the same doubles.
	EXPECT_EQ(doubles("carried/symmetric-kld.dat"), own);
	EXPECT_EQ(doubles("plain/symmetric-kld.dat"), own);
	for (int i = 0; i < n; i++) {
		EXPECT_EQ(kld[i], own[2 * i + 1]);
		EXPECT_GT(kld[i], 0.0);
	}
	Free(kld);
	G.binary = 0;
}

// Held mixtures are written a chunk at a time and opened once for a block
// and its transformed copy: the bytes are those of the full mixtures written
// block by block, across chunk boundaries and on one or four threads.
TEST_F(Block, HeldMixturesWriteTheBytesOfTheirFullForm)
{
	const int n = 4500, K = 3;
	std::vector<double> q = { 0.025, 0.5 }, t = { 0.0 };
	zarn_output_tp o = settings(q, t);
	std::vector<Pronvek_density_tp *> held((size_t) n), hg((size_t) n), full((size_t) n), fg((size_t) n);
	double w[K] = { 0.5, 0.3, 0.2 };
	for (int i = 0; i < n; i++) {
		// Leaves gaps at 7, 1506 and 3005; the null entries go through the chunked writer like the
		// others.
		if (i % 1499 == 7) {
			continue;
		}
		Pronvek_density_tp *parts[K];
		for (int k = 0; k < K; k++) {
			Pronvek_sn_param_tp p = { 0.001 * i + 0.2 * k, 1.0 + 0.1 * k, (k == 1 ? 2.0 : -1.0) };
			Pronvek_density_create_sn(&parts[k], 0, 0.0, 1.0, p);
		}
		// Both calls get the same parts and weights and differ only in the last argument, so any
		// difference between the files comes from the held form.
		Pronvek_density_combine_tables(&held[(size_t) i], &hg[(size_t) i], K, parts, w, Pronvek_DENSITY_HELD);
		Pronvek_density_combine_tables(&full[(size_t) i], &fg[(size_t) i], K, parts, w, 1);
		for (Pronvek_density_tp *d : { held[(size_t) i], hg[(size_t) i], full[(size_t) i], fg[(size_t) i] }) {
			owned.push_back(d);
		}
		for (Pronvek_density_tp *part : parts) {
			// The parts are gone before anything is written, so a held mixture must not depend on
			// them.
			Pronvek_free_density(part);
		}
	}
	zarn_transform_func_tp log_link = { link_log, NULL, NULL };
	std::vector<zarn_transform_func_tp *> links((size_t) n, &log_link);
	int saved = omp_get_max_threads();
	for (int nt : { 1, 4 }) {
		omp_set_num_threads(nt);
		std::string tag = std::to_string(nt);
		std::string a = "full" + tag, au = a + "u", b = "held" + tag, bu = b + "u";
		double *kld_full = NULL, *kld_held = NULL;
		zarn_output_detail_kld(dir.c_str(), full.data(), fg.data(), NULL, n, 1, &o, a.c_str(), NULL, NULL, NULL,
				       NULL, NULL, 0, &kld_full);
		// The full form takes two calls, plain first and then with the link; the second reuses the
		// distances left in kld_full by the first.
		zarn_output_detail_kld(dir.c_str(), full.data(), fg.data(), NULL, n, 1, &o, au.c_str(), NULL, NULL,
				       links.data(), NULL, NULL, 0, &kld_full);
		const char *sdirs[2] = { b.c_str(), bu.c_str() };
		zarn_transform_func_tp **views[2] = { NULL, links.data() };
		const char *tags[2] = { NULL, NULL };
		// One call writes both folders: view 0 has null links and gives the plain block, view 1
		// the transformed copy. Folder names, links and tags are matched by position.
		zarn_output_detail_views(dir.c_str(), held.data(), hg.data(), n, &o, 2, sdirs, views, tags, &kld_held);
		for (const char *name : { "summary.dat", "summary-gaussian.dat", "marginal-densities.dat",
					  "marginal-densities-gaussian.dat", "symmetric-kld.dat", "quantiles.dat",
					  "cdf-gaussian.dat", "mode.dat" }) {
			for (auto pair : { std::make_pair(a, b), std::make_pair(au, bu) }) {
				std::string x = read_text(path(pair.first + "/" + name));
				EXPECT_FALSE(x.empty()) << name;
				EXPECT_TRUE(x == read_text(path(pair.second + "/" + name))) << pair.second << "/" << name;
			}
		}
		for (int i = 0; i < n; i++) {
			// Comparing bytes lets a NaN match an identical NaN, which an ordinary comparison
			// would refuse.
			EXPECT_EQ(memcmp(&kld_full[i], &kld_held[i], sizeof(double)), 0) << i;
		}
		Free(kld_full);
		Free(kld_held);
	}
	omp_set_num_threads(saved);
	for (int i = 0; i < n; i++) {
		if (held[(size_t) i]) {
			// The writer opens held mixtures for its own use and has to close them again; a P that
			// is not null means the expanded form is still in memory.
			ASSERT_EQ(held[(size_t) i]->P, nullptr) << "left open: " << i;
		}
	}
}

TEST_F(Block, ReplicatedLocationsRepeatTheirLabels)
{
	std::vector<double> q, t;
	zarn_output_tp o = settings(q, t);
	o.kld = o.mode = o.return_marginals = 0;
	Pronvek_density_tp *d[4] = { normal(0, 1), normal(1, 1), normal(2, 1), normal(3, 1) };
	double loc[2] = { 10, 20 };
	// Four elements in two replications share two locations, so the label of element i is loc[i %
	// 2].
	zarn_output_detail(dir.c_str(), d, NULL, loc, 4, 2, &o, "rep", NULL, NULL, NULL, NULL, NULL, 0);
	std::vector<std::string> l = lines("rep/summary.dat");
	ASSERT_EQ(l.size(), 4u);
	const char *labels[] = { "10 ", "20 ", "10 ", "20 " };
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(l[i].substr(0, 3), labels[i]) << l[i];
	}
	EXPECT_FALSE(exists("rep/summary-gaussian.dat"));
}

TEST_F(Block, HyperparameterBlocksAlwaysGetTheirDensities)
{
	std::vector<double> q, t;
	zarn_output_tp o = settings(q, t);
	// Densities are switched off, yet a folder name starting with "hyperparameter" still gets
	// them. The blanks in that name become hyphens on disk.
	o.return_marginals = 0;
	Pronvek_density_tp *d[1] = { normal(0, 1) };
	zarn_output_detail(dir.c_str(), d, NULL, NULL, 1, 1, &o, "hyperparameter 1 000000 x", NULL, NULL, NULL, NULL, NULL, 0);
	zarn_output_detail(dir.c_str(), d, NULL, NULL, 1, 1, &o, "other", NULL, NULL, NULL, NULL, NULL, 0);
	EXPECT_TRUE(exists("hyperparameter-1-000000-x/marginal-densities.dat"));
	EXPECT_FALSE(exists("other/marginal-densities.dat"));
}

TEST_F(Block, AbsentDensitiesWriteOnlyTheNameFiles)
{
	std::vector<double> q = { 0.5 }, t = { 0.0 };
	zarn_output_tp o = settings(q, t);
	// The array itself is present but holds no density at all. Unlike a block with some gaps, this
	// one gets no NaN rows and none of the numeric files.
	Pronvek_density_tp *d[2] = { NULL, NULL };
	zarn_output_detail(dir.c_str(), d, NULL, NULL, 2, 1, &o, "empty", NULL, NULL, NULL, "tag", "model", 0);
	std::vector<std::string> names;
	for (const auto &e : std::filesystem::directory_iterator(path("empty"))) {
		names.push_back(e.path().filename().string());
	}
	// A directory is listed in no particular order, so the names have to be sorted before
	// comparing.
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{ "MODEL", "N", "TAG" }));
}

TEST_F(Block, FolderNamesThatLeaveTheResultsFolderAreRefused)
{
	// This style runs the binary again for each death test instead of only forking, which matters
	// once earlier tests have started OpenMP threads.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	std::vector<double> q, t;
	zarn_output_tp o = settings(q, t);
	for (const char *name : { "../escape", "a/b", "..", ".", "/tmp/x" }) {
		EXPECT_EXIT(zarn_output_detail(dir.c_str(), NULL, NULL, NULL, 1, 1, &o, name, NULL, NULL, NULL, NULL, NULL, 0),
			    ::testing::ExitedWithCode(1), "must name one folder inside the results folder")
			<< name;
	}
	EXPECT_FALSE(std::filesystem::exists(dir + "/../escape"));
}

TEST_F(Block, SizeFileReplacesValuesBelowOne)
{
	// The first case has nothing usable beyond n = 5: N and Ntotal become 5, ngroup and nrep
	// become 1. The second case must pass through unchanged.
	const struct {
		int n, N, Ntotal, ngroup, nrep;
		std::vector<double> expect;
	} cases[] = {
		{5, -1, 0, -1, 0, {5, 5, 5, 1, 1}},
		{5, 10, 20, 2, 3, {5, 10, 20, 2, 3}},
	};
	for (int binary = 0; binary <= 1; binary++) {
		G.binary = binary;
		for (const auto &c : cases) {
			std::string sdir = "s" + std::to_string(binary) + std::to_string(c.N);
			std::filesystem::create_directory(path(sdir));
			zarn_output_size(dir.c_str(), sdir.c_str(), c.n, c.N, c.Ntotal, c.ngroup, c.nrep);
			EXPECT_EQ(binary ? doubles(sdir + "/size.dat") : numbers(sdir + "/size.dat"), c.expect);
		}
	}
}

TEST_F(Block, MatricesAreAppendedInTheOrderOfTheTable)
{
	// Element (i, j) of the engine's order lands at (order[i], order[j]).
	double a[4] = { 1, 2, 3, 4 };		       // (0,0)=1 (1,0)=2 (0,1)=3 (1,1)=4
	int order[2] = { 1, 0 };
	zarn_output_matrix(dir.c_str(), NULL, "m.dat", 2, a, NULL);
	// The second call adds to the same file. With the order swapped, element (0,0) = 1 lands at
	// (1,1), the last place in column order, so the stored values read 4, 3, 2, 1.
	zarn_output_matrix(dir.c_str(), NULL, "m.dat", 2, a, order);

	Pronvek_matrix_tp *m1 = Pronvek_read_dravlon_file(path("m.dat").c_str(), 0, 0);
	ASSERT_NE(m1, nullptr);
	// Reading resumes at the position where the first matrix ended, so m1 must still be alive
	// here.
	Pronvek_matrix_tp *m2 = Pronvek_read_dravlon_file(path("m.dat").c_str(), m1->tell, 0);
	ASSERT_NE(m2, nullptr);
	const double expect1[4] = { 1, 2, 3, 4 }, expect2[4] = { 4, 3, 2, 1 };
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(m1->A[k], expect1[k]);
		EXPECT_EQ(m2->A[k], expect2[k]);
	}
	Pronvek_matrix_free(m1);
	Pronvek_matrix_free(m2);
}

} // namespace
