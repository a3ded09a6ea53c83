// The DATA section parser: family keywords, the registry entries of the
// family and mix hyperparameters with their tags and folders, fixed and
// reused starting values, the all-Gaussian flag, the dispatcher over two
// sections, and the refused input.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error-handler.h"
#include "model-build.h"
#include "openmp.h"
#include "zarn-data.h"

namespace {

// A DATA section named name on the data file fnm with extra keys.
std::string data_section(const std::string &name, const std::string &likelihood, const std::string &fnm,
			 const std::string &keys = "link.model = identity\n")
{
	// The keys argument replaces the default as a whole, so a caller that passes its own keys has
	// to repeat link.model if it wants the identity link.
	return "[" + name + "]\ntype = data\nlikelihood = " + likelihood + "\nfilename = " + fnm + "\n" + keys;
}

TEST(FamilyTable, KeywordsAfterTrimming)
{
	// An id of 0 stands for a keyword that is not found. "gaussian2" is such a case: trimming
	// drops separators such as dots, blanks and underscores but does not ignore extra characters.
	const struct {
		const char *keyword;
		int id;
	} cases[] = {
		{"normal", 1}, {"Gaussian", 1}, {"G_A_U_S_S_I_A_N", 1}, {"logistic", 2},
		{"Zero.Inflated.Poisson.1", 35}, {"ZERONINFLATEDBINOMIAL2", 37}, {"ZEROINFLATEDBINOMIAL2", 13},
		{"zero inflated\tnbinomial1 strata3", 25}, {"sn", 3}, {"SN2", 48}, {"cenpoisson", 50},
		{"gaussian2", 0}, {"", 0},
	};
	for (const auto &c : cases) {
		// zarn_trim_family edits the string in place, so it is given a copy of the upper-case
		// keyword, which is freed after the lookup.
		char *name = Pronvek_strdup(strupc(c.keyword));
		zarn_trim_family(name);
		const zarn_family_tp *f = zarn_family_find(name);
		EXPECT_EQ(f ? f->id : 0, c.id) << c.keyword;
		Pronvek_free(name, __FILE__, __func__, __LINE__, "");
	}
	// The ids run from 1 to 50 without a gap, and the next one must give a null pointer.
	for (int id = 1; id <= 50; id++) {
		ASSERT_NE(zarn_family_by_id(id), nullptr);
		EXPECT_EQ(zarn_family_by_id(id)->id, id);
	}
	EXPECT_EQ(zarn_family_by_id(51), nullptr);
}

// The index counts from 0 while the printed number counts from 1: index 0 adds nothing, index 1
// adds "[2]".
TEST(FamilyTable, Tags)
{
	char *a = zarn_make_tag("Precision for x", 0), *b = zarn_make_tag("Precision for x", 1);
	EXPECT_STREQ(a, "Precision for x");
	EXPECT_STREQ(b, "Precision for x[2]");
	Pronvek_free(a, __FILE__, __func__, __LINE__, "");
	Pronvek_free(b, __FILE__, __func__, __LINE__, "");
}

// Adds two data files whose rows hold the observation number, the weight and the response. The
// first covers observations 0 and 1, the second 2 and 3, so a model can use both without overlap.
class DataParse : public ModelBuild {
protected:
	void SetUp() override
	{
		ModelBuild::SetUp();
		write_text(dir + "/d1.txt", "0 1 0.5\n1 2 1.5\n");
		write_text(dir + "/d2.txt", "2 1 -1\n3 0.5 2.5\n");
	}
};

TEST_F(DataParse, TwoGaussianSectionsRegisterSuffixedTags)
{
	// "normal" and "gaussian" name the same family, so the second section repeats the first one's
	// tags and gets the suffix "[2]". Folder names need no suffix, as they are built from the
	// section names.
	zarn_tp *mb = build(MODEL_BASE + data_section("first", "gaussian", "d1.txt") +
			    data_section("second", "normal", "d2.txt", "link.model = identity\ninitial = 1.5\n"));
	ASSERT_EQ(mb->nds, 2);
	ASSERT_EQ(mb->ntheta, 2);
	const struct {
		const char *tag;
		const char *utag;
		const char *dir;
	} want[] = {
		{"Log precision for the Gaussian observations", "Precision for the Gaussian observations", "first-parameter"},
		{"Log precision for the Gaussian observations[2]", "Precision for the Gaussian observations[2]",
		 "second-parameter"},
	};
	for (int k = 0; k < 2; k++) {
		EXPECT_STREQ(mb->theta_tag[k], want[k].tag);
		EXPECT_STREQ(mb->theta_tag_userscale[k], want[k].utag);
		EXPECT_STREQ(mb->theta_dir[k], want[k].dir);
		EXPECT_EQ(mb->theta_map[k], &map_precision);
		EXPECT_EQ(mb->data_sections[k].data_ntheta, 1);
		// This compares pointers, not values. The registry and the data section share the same
		// storage, so a value written through theta is what the likelihood reads.
		EXPECT_EQ(mb->theta[k], mb->data_sections[k].gaussian_log_prec);
	}
	// The first section gives no INITIAL and takes the global default; the second has its own 1.5.
	EXPECT_EQ(mb->theta[0][0][0], G.log_prec_initial);
	EXPECT_EQ(mb->theta[1][0][0], 1.5);
	EXPECT_EQ(mb->data_ntheta_all, 2);
	EXPECT_EQ(mb->gaussian_data, 1);

	// Observation 3 belongs to the second section: N(2.5; x, 1 / (e^1.5 * 0.5)).
	double x = 2.0, v = 0.0;
	ASSERT_EQ(loglikelihood_zarn(&v, &x, 1, 3, NULL, mb), 0);
	double p = exp(1.5) * 0.5;
	EXPECT_NEAR(v, 0.5 * log(p) - 0.9189385332046728 - 0.5 * p * 0.25, 1e-14);
	// Observation 1 has weight 2 and response 1.5. Its distance from x = 2 is again 0.5, so the
	// squared term stays 0.25 and only the precision differs, now built from the default starting
	// value.
	ASSERT_EQ(loglikelihood_zarn(&v, &x, 1, 1, NULL, mb), 0);
	p = exp(G.log_prec_initial) * 2.0;
	EXPECT_NEAR(v, 0.5 * log(p) - 0.9189385332046728 - 0.5 * p * 0.25, 1e-14);
}

// The list 0.25, -0.5 is used up by section a: first its family precision, then its mix precision.
// Section b is fixed and starts from its own INITIAL, 3, so two values are enough for three
// hyperparameters.
TEST_F(DataParse, FixedAndReusedStartingValues)
{
	// The MODE list holds the non-fixed hyperparameters only, in parse order:
	// the family's, then the mix's; the fixed logistic precision takes none.
	zarn_tp *mb = build("[m]\ntype = mode\ntheta = 0.25 -0.5\n" + MODEL_BASE +
			    data_section("a", "gaussian", "d1.txt",
					 "link.model = identity\nmix.use = 1\nmix.model = gaussian\nmix.nq = 9\n") +
			    data_section("b", "logistic", "d2.txt", "link.model = identity\nfixed = 1\ninitial = 3\n"));
	ASSERT_EQ(mb->ntheta, 2);
	zarn_data_section_tp *a = &mb->data_sections[0], *b = &mb->data_sections[1];
	EXPECT_EQ(a->gaussian_log_prec[0][0], 0.25);
	EXPECT_EQ(a->mix_log_prec[0][0], -0.5);
	EXPECT_STREQ(mb->theta_tag[1], "Log precision for the Gaussian mix");
	EXPECT_STREQ(mb->theta_tag_userscale[1], "Precision for the Gaussian mix");
	EXPECT_STREQ(mb->theta_dir[1], "a-parameter");
	EXPECT_EQ(a->mix_ntheta, 1);
	// With a mix the section's main function becomes the mixing one, and the family's own function
	// moves to mix_loglikelihood, where the mixing one can find it.
	EXPECT_EQ(a->loglikelihood, &loglikelihood_mix_gaussian);
	EXPECT_EQ(a->mix_loglikelihood, &loglikelihood_gaussian);
	EXPECT_EQ(mb->data_ntheta_all, 2);

	// Fixed: a slot in every thread and a prior, but no registry entry.
	EXPECT_EQ(b->fixed, 1);
	EXPECT_EQ(b->data_ntheta, 0);
	// A fixed value must be present in each thread's slot as well, since the likelihood can be
	// evaluated from any of them.
	for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
		EXPECT_EQ(b->logistic_log_prec[t][0], 3.0);
	}
	EXPECT_EQ(b->prior.id, P_LOGGAMMA);
	EXPECT_EQ(b->mix_use, 0);
	EXPECT_EQ(b->loglikelihood, &loglikelihood_logistic);
	EXPECT_EQ(mb->gaussian_data, 0);       // the mix and the logistic family
}

// Fixing both the family and the mix leaves ntheta at 0, yet the mix stays active: its value is
// set and the mixing likelihood is still the one in use. Without MIX.NQ the node count is 15.
TEST_F(DataParse, FixedMixRegistersNothing)
{
	zarn_tp *mb = build(MODEL_BASE + data_section("a", "gaussian", "d1.txt",
						      "link.model = identity\nfixed = 1\nmix.use = 1\nmix.model = Gaussian\n"
						      "mix.fixed = 1\nmix.initial = 2\n"));
	zarn_data_section_tp *a = &mb->data_sections[0];
	EXPECT_EQ(mb->ntheta, 0);
	EXPECT_EQ(a->mix_ntheta, 0);
	EXPECT_EQ(a->mix_nq, 15);
	EXPECT_EQ(a->mix_id, MIX_GAUSSIAN);
	EXPECT_EQ(a->mix_log_prec[0][0], 2.0);
	EXPECT_EQ(a->loglikelihood, &loglikelihood_mix_gaussian);
}

TEST_F(DataParse, AllGaussianFlag)
{
	// The flag needs the Gaussian family, the identity link and no mix together. Each of the last
	// three rows breaks one of these conditions.
	const struct {
		const char *likelihood;
		const char *keys;
		int flag;
	} cases[] = {
		{"gaussian", "link.model = identity\n", 1},
		{"gaussian", "link.model = log\n", 0},
		{"logistic", "link.model = identity\n", 0},
		{"gaussian", "link.model = identity\nmix.use = 1\nmix.model = gaussian\n", 0},
	};
	for (const auto &c : cases) {
		zarn_tp *mb = build(MODEL_BASE + data_section("a", c.likelihood, "d1.txt", c.keys));
		EXPECT_EQ(mb->gaussian_data, c.flag) << c.likelihood << " " << c.keys;
	}
	// All three conditions hold here, but the expert key switches the check off and the flag stays
	// 0.
	zarn_tp *mb = build("[e]\ntype = expert\ndisable.gaussian.check = 1\n" + MODEL_BASE +
			    data_section("a", "gaussian", "d1.txt"));
	EXPECT_EQ(mb->gaussian_data, 0);
}

TEST_F(DataParse, RefusedInput)
{
	// Each file has one bad entry: a zero weight at observation 1, a negative weight at
	// observation 2 and a response that is not a number at observation 0. The messages quote those
	// observation numbers.
	write_text(dir + "/zero.txt", "0 1 0.5\n1 0 1.5\n");
	write_text(dir + "/neg.txt", "2 -2 0.5\n");
	write_text(dir + "/nan.txt", "0 1 nan\n");
	// An unknown family is quoted in upper case, as the lookup sees it. "Lap.lace" gets past the
	// lookup and fails on alpha = 1, which shows that the trimmed name was accepted and the
	// family's own keys were read. In the last row the single MODE value goes to the family
	// precision, so the mix finds no second one.
	const struct {
		const char *label;
		std::string model;
		const char *msg;
	} cases[] = {
		{"no LIKELIHOOD", MODEL_BASE + "[a]\ntype = data\nfilename = d1.txt\n",
		 "zarn_parse_data: section [a]: field [LIKELIHOOD] is void: [(null)]"},
		{"unknown family", MODEL_BASE + data_section("a", "gauss", "d1.txt"),
		 "zarn_parse_data: section [a]: field [LIKELIHOOD] is void: [GAUSS]"},
		{"trimmed family name, then its own keys", MODEL_BASE + data_section("a", "Lap.lace", "d1.txt", "alpha = 1\n"),
		 "zarn_parse_data: section [a]: alpha = 1, but it must be between 0 and 1"},
		{"no FILENAME", MODEL_BASE + "[a]\ntype = data\nlikelihood = gaussian\n", "missing required field"},
		{"zero weight", MODEL_BASE + data_section("a", "gaussian", "zero.txt"), "a: Gaussian weight[1] = 0 is void\n"},
		{"negative weight", MODEL_BASE + data_section("b", "logistic", "neg.txt"),
		 "b: Logistic weight[2] = -2 is void\n"},
		{"NaN response", MODEL_BASE + data_section("a", "gaussian", "nan.txt"), "a: Gaussian y[0] = nan is void\n"},
		{"MIX.MODEL t", MODEL_BASE + data_section("a", "gaussian", "d1.txt",
							  "link.model = identity\nmix.use = 1\nmix.model = t\n"),
		 "zarn_parse_data: section [a]: field [MIX.MODEL] is void: [t]"},
		{"no MIX.MODEL", MODEL_BASE + data_section("a", "gaussian", "d1.txt", "link.model = identity\nmix.use = 1\n"),
		 "field [MIX.MODEL] is void"},
		{"MIX.NQ below 5", MODEL_BASE + data_section("a", "gaussian", "d1.txt",
							     "link.model = identity\nmix.use = 1\nmix.nq = 4\nmix.model = gaussian\n"),
		 "section [a]: MIX.NQ = 4, but the Gaussian mix needs 5 to 198 nodes"},
		{"MODE list too short", "[m]\ntype = mode\ntheta = 0.25\n" + MODEL_BASE +
			 data_section("a", "gaussian", "d1.txt", "link.model = identity\nmix.use = 1\nmix.model = gaussian\n"),
		 "section [a]: hyperparameter [Log precision for the Gaussian mix] takes starting value 2"},
	};
	for (const auto &c : cases) {
		// The whole program is run on the model, so the exit status and the text on standard error
		// are both checked, as a user would meet them.
		program_result r = run(c.model);
		EXPECT_EQ(r.status, 1) << c.label << "\n" << r.err;
		EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.label << "\n" << r.err;
	}
}

TEST_F(DataParse, RowWithoutWeightIsNotChecked)
{
	// Observations 2 and 3 have no row: d = 0 and never checked.
	zarn_tp *mb = build(MODEL_BASE + data_section("a", "gaussian", "d1.txt"));
	zarn_data_section_tp *a = &mb->data_sections[0];
	EXPECT_EQ(a->ndata, 2);
	// The arrays are indexed by observation and not by row. Observation 2 has weight 0 because no
	// row names it, and that is accepted, whereas a row that gives the weight 0 is refused.
	EXPECT_EQ(a->d[2], 0.0);
	EXPECT_EQ(a->gaussian_weight[2], 0.0);
}

} // namespace
