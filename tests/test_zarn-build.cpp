// The model build: the fixed order of section types with its count rules,
// sections and keys that no parser read, the index table of the latent
// vector, the LINCOMB order, the starting-value count and the mapping of
// observations to DATA sections; and the default mode, which builds and stops.
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lincomb-file.h"
#include "model-build.h"

namespace {

// One model text and what a run on it must give: the exact exit status, and each err_has string
// found somewhere in stderr. The strings are searched one by one, so neither their order nor other
// output between them matters.
struct build_error_case {
	const char *label;
	std::string model;
	int status;
	std::vector<const char *> err_has;     // substrings of stderr
};

// A Gaussian DATA section on the file fnm.
std::string data_section(const std::string &name, const std::string &fnm)
{
	return "[" + name + "]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfilename = " + fnm + "\nfixed = 1\n";
}

std::string lincomb_section(const std::string &name, const std::string &order)
{
	// The order goes in as text, so a case can give a fraction such as 1.7 and see how it is
	// converted. The error cases below do not write lc.dat themselves: they expect the order check
	// to stop the build before the file matters.
	return "[" + name + "]\ntype = lincomb\nfilename = lc.dat\nlincomb.order = " + order + "\n";
}

TEST_F(ModelBuild, ErrorsOfTheBuildOrder)
{
	// The first column is the observation's index. The files hold 0, 1 and 1, 3, so index 1 is the
	// single overlap, and the message must name it.
	write_text(dir + "/d1.txt", "0 1 0.5\n1 1 1.5\n");
	write_text(dir + "/d2.txt", "1 1 2.5\n3 1 3.5\n");
	// Each of the two components asks for one starting value. With THETA = 0.5, a takes the value
	// and b, wanting the second, finds none; with 0.5 1 2 one value is left over after b.
	const std::string two_iid = iid_section("a", 2) + iid_section("b", 2);
	// Apart from the first two cases, each model holds MODEL_BASE, so the added text alone causes
	// the error. A key placed after iid_section() still belongs to that section, which is how the
	// misspelt one lands in [u]. The order 1.7 is cut to 1 and so collides with the order 1.
	const std::vector<build_error_case> cases = {
		{"no section at all", "", 1, {"zarn_build: no section of type = [PROBLEM]"}},
		{"no PREDICTOR", "[problem]\ntype = problem\n", 1, {"zarn_build: no section of type = [PREDICTOR]"}},
		{"two PROBLEM sections", MODEL_BASE + "[p2]\ntype = problem\n", 1,
		 {"zarn_build: two or more sections of type = [PROBLEM]. Exit.\n"}},
		{"two MODE sections", MODEL_BASE + "[m1]\ntype = mode\n[m2]\ntype = mode\n", 1,
		 {"zarn_build: two or more sections of type = [MODE]. Exit.\n"}},
		{"two EXPERT sections", MODEL_BASE + "[e1]\ntype = expert\n[e2]\ntype = Expert\n", 1,
		 {"zarn_build: two or more sections of type = [EXPERT]. Exit.\n"}},
		{"unknown type names itself upper-cased", MODEL_BASE + "[x]\ntype = data1\n", 1,
		 {"zarn_build: section=[x] is not used; please check its type=[DATA1]"}},
		{"section without TYPE", MODEL_BASE + "[x]\nn = 1\n", 1,
		 {"zarn_build: section [x]: missing required field [type]"}},
		{"misspelt key of a component", MODEL_BASE + iid_section("u", 3) + "intial = 2\n", 1,
		 {"\tUnused entry [u|intial]=[2]\n", "\n\nzarn_build: [model.ini] contain[1] unused entries. PLEASE CHECK\n"}},
		{"observation in two DATA sections", MODEL_BASE + data_section("d1", "d1.txt") + data_section("d2", "d2.txt"),
		 1, {"Observation 1 occurs in more than one data-section\n"}},
		{"CPO.IDX beyond the predictor", "[e]\ntype = expert\ncpo.idx = 1 4\n" + MODEL_BASE, 1,
		 {"CPO.IDX holds [4], outside the predictor's elements [0, 4)"}},
		{"negative CPO.IDX", "[e]\ntype = expert\ncpo.idx = -1\n" + MODEL_BASE, 1, {"CPO.IDX holds [-1]"}},
		{"LINCOMB.ORDER above the count", MODEL_BASE + lincomb_section("l1", "1") + lincomb_section("l2", "3"), 1,
		 {"section=[l2]: LINCOMB.ORDER = 3, but there are only 2 LINCOMB sections"}},
		{"repeated LINCOMB.ORDER", MODEL_BASE + lincomb_section("l1", "1") + lincomb_section("l2", "1.7"), 1,
		 {"sections [l1] and [l2] have the same LINCOMB.ORDER = 1"}},
		{"THETA runs out", "[m]\ntype = mode\ntheta = 0.5\n" + MODEL_BASE + two_iid, 1,
		 {"section [b]: hyperparameter [Log precision for b] takes starting value 2, but the MODE section's THETA "
		  "holds only 1"}},
		{"THETA has values left", "[m]\ntype = mode\ntheta = 0.5 1 2\n" + MODEL_BASE + two_iid, 1,
		 {"the MODE section's THETA holds 3 values, but the model has 2 hyperparameters to start"}},
	};
	for (const build_error_case &c : cases) {
		program_result r = run(c.model);
		EXPECT_EQ(r.status, c.status) << c.label << "\nstderr: " << r.err;
		for (const char *s : c.err_has) {
			EXPECT_NE(r.err.find(s), std::string::npos) << c.label << "\nstderr: " << r.err;
		}
	}
}

TEST_F(ModelBuild, LincombOrderBelowOneIsReportedAsAFailedCheck)
{
	// The order is cut to an integer before it is checked: 0.9 becomes 0 and fails `ordering > 0'.
	program_result r = run(MODEL_BASE + lincomb_section("l1", "0.9"));
	// Any non-zero status will do here, whereas the table above asks for exactly 1.
	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.err.find("Condition `ordering > 0' is not TRUE"), std::string::npos) << r.err;
}

TEST_F(ModelBuild, DefaultModeBuildsAndRuns)
{
	// Observations 0 and 2 of the predictor's four elements have data; 1 and 3 have none, and the
	// build must accept that.
	write_text(dir + "/d.txt", "0 1 0.5\n2 2 1.5\n");
	std::string model = MODEL_BASE + data_section("obs", "d.txt") + iid_section("u", 3);

	program_result r = run(model);
	EXPECT_EQ(r.status, 0) << r.err;
	struct stat st;
	// stat() returning 0 shows only that the name exists. This run takes results-0, so the MCMC
	// run below must move on to results-1.
	EXPECT_EQ(stat((dir + "/results-0").c_str(), &st), 0);

	// run() takes the text of a model, so the program is started directly to name an ini-file that
	// was never written.
	r = run_program(ZARN_BIN, {"missing.ini"}, dir);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("Fail to parse ini-file[missing.ini]...."), std::string::npos) << r.err;

	// MCMC builds twice; only the first build makes a results folder.
	r = run(model, {"-m", "mcmc"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("[results-1]"), std::string::npos) << r.err;
	// A non-zero return means that results-2 does not exist. Had the second build made a folder
	// too, it would have taken this next number.
	EXPECT_NE(stat((dir + "/results-2").c_str(), &st), 0);
}

TEST_F(ModelBuild, TwoZarnSectionsAreBothParsed)
{
	// Unlike PROBLEM, MODE or EXPERT, this type may occur twice. Both sections fill the same
	// ai_par.
	zarn_tp *mb = build(MODEL_BASE + "[z1]\ntype = zarn\nstrategy = gaussian\nf0 = 2.5\n"
					 "[z2]\ntype = zarn\nstrategy = laplace\n");
	EXPECT_EQ(mb->ai_par->strategy, 3);
	// Only z1 gives f0, so 2.5 shows that parsing z2 does not reset a key it leaves out.
	EXPECT_EQ(mb->ai_par->f0, 2.5);
}

TEST_F(ModelBuild, IndexTableOfPredictorComponentsAndFixedEffect)
{
	// The linear effect c stands between a and b in the model, so a table built in plain file
	// order would fail the check below.
	zarn_tp *mb = build(MODEL_BASE + iid_section("a", 3) + "[c]\ntype = linear\n" + iid_section("b", 5), 0);

	// predictor 4 nodes, then a (3) and b (5) in FFIELD order, then the fixed effect c.
	const struct {
		const char *tag;
		// Each start is the sum of the lengths before it: 0, 0+4 = 4, 4+3 = 7, 7+5 = 12, and the
		// total is 12+1 = 13.
		int start, n;
	} expected[] = {{"predictor", 0, 4}, {"a", 4, 3}, {"b", 7, 5}, {"c", 12, 1}};
	// An ASSERT, because the loop below reads four entries and must not run on a shorter table.
	ASSERT_EQ(mb->idx_ntot, 4);
	EXPECT_EQ(mb->idx_tot, 13);
	for (int k = 0; k < 4; k++) {
		EXPECT_STREQ(mb->idx_tag[k], expected[k].tag);
		EXPECT_EQ(mb->idx_start[k], expected[k].start) << expected[k].tag;
		EXPECT_EQ(mb->idx_n[k], expected[k].n) << expected[k].tag;
		// The lookup gives a pointer to the stored position, or null for a tag that is not there,
		// so the pointer is asserted before it is read.
		int *entry = map_stri_ptr(&mb->idx_hash, expected[k].tag);
		ASSERT_NE(entry, nullptr) << expected[k].tag;
		EXPECT_EQ(*entry, k);
	}
	EXPECT_EQ(map_stri_ptr(&mb->idx_hash, "lincomb"), nullptr);

	program_result r = run(MODEL_BASE + iid_section("a", 3) + "[c]\ntype = linear\n" + iid_section("b", 5), {"-v"});
	EXPECT_NE(r.out.find("\tIndex table: number of entries[4], total length[13]\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("\tsection=[3] name=[c] type=[LINEAR]\n"), std::string::npos) << r.out;
	// Tag left in 30 columns, start and length right in 10 each.
	const std::string row_b = "\t\tb" + std::string(29 + 1 + 9, ' ') + "7" + std::string(1 + 9, ' ') + "5\n";
	const std::string row_c = "\t\tc" + std::string(29 + 1 + 8, ' ') + "12" + std::string(1 + 9, ' ') + "1\n";
	EXPECT_NE(r.out.find(row_b), std::string::npos) << r.out;
	EXPECT_NE(r.out.find(row_c), std::string::npos) << r.out;
}

TEST_F(ModelBuild, LincombSectionsParseInTheirOrder)
{
	// Both sections name this one file, so the order key is what tells them apart.
	dravlon::write_file(dir + "/lc.dat", lincomb_record({{"predictor", {1}, {1.0}}}));
	zarn_tp *mb = build(MODEL_BASE + lincomb_section("first", "2") + lincomb_section("second", "1"));
	ASSERT_EQ(mb->nlc, 2);
	// The section written second has order 1 and must come first; tags and orders are stored by
	// sorted position, not by file position.
	EXPECT_STREQ(mb->lc_tag[0], "second");
	EXPECT_STREQ(mb->lc_tag[1], "first");
	EXPECT_EQ(mb->lc_order[0], 1.0);
	EXPECT_EQ(mb->lc_order[1], 2.0);
}

// A record of three observations and two DATA sections, each with its own link.
class Observations : public ::testing::Test {
protected:
	// Both tests call zarn_map_observations() directly on these hand-filled structs, without
	// parsing a model. The arrays belong to the fixture, so the pointers set in SetUp() stay valid
	// for the whole test.
	zarn_tp mb;
	zarn_data_section_tp ds[2];
	// The weights place observation 0 in section 0 and observation 1, by its NaN, in section 1.
	// Observation 2 has weight zero in both and belongs to neither.
	double d0[3] = {1.0, 0.0, 0.0}, d1[3] = {0.0, NAN, 0.0};
	double offsets[3] = {0.0, 0.0, 0.0};
	// NaN names no section; the 1.0 gives element 2 the link of section 1.
	double lfv[3] = {NAN, NAN, 1.0};

	// The two links are told apart by address alone; their values are not checked.
	static double link_a(double x, int, void *, double *)
	{
		return x;
	}
	static double link_b(double x, int, void *, double *)
	{
		return 2.0 * x;
	}

	void SetUp() override
	{
		// Clearing must come before the assignments below. It also leaves link_fitted_values null
		// until a test sets it, and ds[0].link_ntheta at 0.
		memset(&mb, 0, sizeof(mb));
		memset(ds, 0, sizeof(ds));
		mb.predictor_n = mb.predictor_ndata = 3;
		mb.nds = 2;
		mb.data_sections = ds;
		mb.offset = offsets;
		ds[0].d = d0;
		ds[1].d = d1;
		ds[0].predictor_invlinkfunc = link_a;
		ds[1].predictor_invlinkfunc = link_b;
		ds[0].data_ntheta = 1;
		ds[1].data_ntheta = 1;
		ds[1].link_ntheta = 2;
	}
};

TEST_F(Observations, NaNWeightCountsAndFittedValuesTakeTheNamedLink)
{
	mb.link_fitted_values = lfv;
	zarn_map_observations(&mb);

	EXPECT_EQ(mb.family_idx[0], 0.0);
	EXPECT_EQ(mb.family_idx[1], 1.0);
	// family_idx is an array of doubles, so NaN can mark an element that no section claims.
	EXPECT_TRUE(isnan(mb.family_idx[2]));
	EXPECT_EQ(mb.loglikelihood_arg[1], (void *) &ds[1]);
	EXPECT_EQ(mb.loglikelihood_arg[2], nullptr);
	EXPECT_TRUE(isnan(mb.d[1]));
	EXPECT_EQ(mb.d[2], 0.0);
	// Data and link hyperparameters are summed over the sections: (1 + 0) + (1 + 2) = 4.
	EXPECT_EQ(mb.data_ntheta_all, 4);
	EXPECT_EQ(ds[1].mb, &mb);
	// The section points to the offsets of the model itself, not to a copy.
	EXPECT_EQ(ds[0].offset, offsets);
	EXPECT_EQ(mb.predictor_invlinkfunc[0], &link_a);
	EXPECT_EQ(mb.predictor_invlinkfunc[1], &link_b);
	// Element 2 has no observation to give it a link, so this one can come only from lfv[2] = 1.
	EXPECT_EQ(mb.predictor_invlinkfunc[2], &link_b);
}

TEST_F(Observations, FittedValueLinkNamingNoSectionIsRefused)
{
	// With two sections the valid names are 0 and 1, so 2 is the first value too high and -1 lies
	// below the range.
	for (double v : {2.0, -1.0}) {
		lfv[2] = v;
		mb.link_fitted_values = lfv;
		// The call runs in a child process, so its exit does not end the loop and mb is unchanged
		// for the next value.
		EXPECT_EXIT(zarn_map_observations(&mb), ::testing::ExitedWithCode(1),
			    literal("LINK.FITTED.VALUES of element 2 names DATA section")) << v;
	}
}

} // namespace
