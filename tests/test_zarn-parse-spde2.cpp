// The SPDE2 and SPDE3 sections: prefix and transform keys, the two builds,
// the hook entries, the registration of the hyperparameters, the checks of
// the joint prior, the refusals, and whole runs with and without BLC.
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model-build.h"
#include "openmp.h"
#include "spde-fixture.h"
#include "zarn-spde2.h"
#include "zarn-spde3.h"

namespace {

// The files of a positive definite model of n nodes under prefix, in the
// working directory; nrow3 >= 0 adds an M3 of that many rows (SPDE3).
void mesh_files(const std::string &prefix, int n, int ntheta, int nrow3 = -1, bool blc = false)
{
	// The seed depends on ntheta alone, so repeated calls with equal arguments write the same
	// model.
	std::mt19937 rng(42 + ntheta);
	spdefix::model md = spdefix::spd_model(n, ntheta, rng);
	if (nrow3 >= 0) {
		md.nm = 4;
		// B3 has one column more than there are hyperparameters. M3 may have fewer rows than
		// nodes. Columns wrap modulo n, so with n = 6 row 4 has its second entry in column 0; n
		// must exceed 2 for the two entries of a row to stay apart.
		md.B[3] = spdefix::zeros(nrow3, ntheta + 1);
		md.M[3] = spdefix::zeros(nrow3, n);
		for (int r = 0; r < nrow3; r++) {
			md.M[3](r, r % n) = 1.0;
			md.M[3](r, (r + 2) % n) = 0.5;
		}
	}
	if (blc) {
		// The first row picks out the first hyperparameter alone. The second has 0.5 in every
		// column, including column 0, so with ntheta = 2 it reads 0.5 0.5 0.5.
		md.BLC.push_back(spdefix::zeros(2, ntheta + 1));
		md.BLC[0](0, 1) = 1.0;
		md.BLC[0](1, 0) = 0.5;
		for (int k = 1; k <= ntheta; k++) {
			md.BLC[0](1, k) = 0.5;
		}
	}
	spdefix::write_model(prefix, md);
}

// MVNORM parameters of dimension d: zero mean, identity precision.
std::string mvnorm(int d)
{
	// The means come first, then the matrix row by row: d = 2 gives "0 0 1 0 0 1 ", that is d + d
	// * d numbers.
	std::string s;
	for (int i = 0; i < d; i++) {
		s += "0 ";
	}
	for (int i = 0; i < d; i++) {
		for (int j = 0; j < d; j++) {
			s += (i == j ? "1 " : "0 ");
		}
	}
	return s;
}

std::string spde_keys(const char *model, const std::string &prefix, int d)
{
	// The model name also starts its own keys, so one helper serves both models. The dimension d
	// is passed apart from the files, which lets the refusal test pair a prior of dimension 2 with
	// three hyperparameters.
	return std::string("model = ") + model + "\n" + model + ".prefix = " + prefix + "\n" + model +
	       ".transform = log\nparameters0 = " + mvnorm(d) + "\n";
}

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

} // namespace

TEST_F(ModelBuild, Spde2SectionRegistersThetaOneUpAfterTheEarlierHyperparameters)
{
	mesh_files("mesh-", 6, 3);
	// The hook table is global and its count carries over between builds in one process, so
	// entries are addressed relative to the count taken before this build.
	int n0 = Pronvek_ai_ZARN_userfunc2_n;
	// These keys are added to a section that is already complete. fixed5 and prior42 lie beyond
	// the three hyperparameters and have no effect here, whereas fixed1 would be refused.
	std::string keys = spde_keys("spde2", "mesh-", 3);
	// the last of the three prefix keys wins; numbered keys up to 99 are accepted
	keys += "spde2_prefix = nowhere-\nspde2prefix = mesh-\nhyperid1 = 7\ninitial1 = 0.5\nfixed5 = 1\nprior42 = x\n";
	zarn_tp *mb = build(MODEL_BASE + iid_section("u", 3) + ffield_section("s", keys) +
			    ffield_section("t", spde_keys("spde2", "mesh-", 3)));

	ASSERT_EQ(mb->nf, 3);
	// One iid precision and three hyperparameters from each of the two SPDE2 sections, 1 + 3 + 3.
	ASSERT_EQ(mb->ntheta, 7);
	EXPECT_EQ(mb->f_ntheta[1], 3);
	EXPECT_EQ(mb->f_n[1], 6);
	EXPECT_EQ(mb->f_N[1], 6);
	ASSERT_EQ(Pronvek_ai_ZARN_userfunc2_n, n0 + 2);
	EXPECT_STREQ(Pronvek_ai_ZARN_userfunc2_tag[n0], "s");
	EXPECT_STREQ(Pronvek_ai_ZARN_userfunc2_tag[n0 + 1], "t");
	// Building only registers the hook; no densities are there yet.
	EXPECT_EQ(Pronvek_ai_ZARN_userfunc2_len[n0], 0);
	EXPECT_EQ(Pronvek_ai_ZARN_userfunc2_density[n0 + 1], nullptr);

	zarn_spde2_tp *work = (zarn_spde2_tp *) Pronvek_ai_ZARN_userfunc2_args[n0];
	zarn_spde2_tp *first = (zarn_spde2_tp *) mb->f_model[1];
	ASSERT_NE(first, nullptr);
	EXPECT_NE(first, work);
	EXPECT_EQ(mb->f_Qfunc_arg[1], (void *) work);
	// theta_first is the position of the section's first hyperparameter in mb->theta: s starts
	// after the iid precision at 1, and t after the three of s at 4.
	EXPECT_EQ(work->theta_first, 1);
	EXPECT_EQ(((zarn_spde2_tp *) Pronvek_ai_ZARN_userfunc2_args[n0 + 1])->theta_first, 4);
	// Each thread has its own copy of theta and must start from the initial value. initial1
	// reaches only the working build; the first build stays at 0.
	for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
		EXPECT_EQ(work->theta[1][t][0], 0.5);
		EXPECT_EQ(first->theta[1][t][0], 0.0);
	}
	// Keys count from 0 but tags and directories count from 1, so hyperid1 and initial1 belong to
	// Theta2. A hyperid that is not given becomes 0 before the section name.
	const char *tags[] = {"Theta1 for s", "Theta2 for s", "Theta3 for s"};
	const char *dirs[] = {"s-parameter1", "s-parameter2", "s-parameter3"};
	const char *ids[] = {"0|s", "7|s", "0|s"};
	for (int k = 0; k < 3; k++) {
		EXPECT_STREQ(mb->theta_tag[1 + k], tags[k]);
		EXPECT_STREQ(mb->theta_tag_userscale[1 + k], tags[k]);
		EXPECT_STREQ(mb->theta_dir[1 + k], dirs[k]);
		EXPECT_STREQ(mb->theta_hyperid[1 + k], ids[k]);
		EXPECT_EQ(mb->theta[1 + k], work->theta[k]);
		EXPECT_EQ(mb->theta_map[1 + k], map_identity);
	}
}

TEST_F(ModelBuild, Spde3SectionRegistersWithoutHyperidInTheThirdTable)
{
	mesh_files("m3-", 6, 2, 4);
	int n0 = Pronvek_ai_ZARN_userfunc3_n;
	// spde_keys has already set the transform to log; the repeated key added after it takes
	// effect.
	zarn_tp *mb = build(MODEL_BASE + ffield_section("s", spde_keys("spde3", "m3-", 2) + "spde3.transform = shiftedlog\n"));
	ASSERT_EQ(mb->ntheta, 2);
	ASSERT_EQ(Pronvek_ai_ZARN_userfunc3_n, n0 + 1);
	EXPECT_STREQ(Pronvek_ai_ZARN_userfunc3_tag[n0], "s");
	zarn_spde3_tp *work = (zarn_spde3_tp *) Pronvek_ai_ZARN_userfunc3_args[n0];
	EXPECT_EQ(work->transform, ZARN_SPDE3_TRANSFORM_SHIFTEDLOG);
	EXPECT_NE(work->M[3], nullptr);
	EXPECT_EQ(work->theta_first, 0);
	EXPECT_STREQ(mb->theta_tag[1], "Theta2 for s");
	EXPECT_STREQ(mb->theta_dir[0], "s-parameter1");
	EXPECT_EQ(mb->theta_hyperid[0], nullptr);
	EXPECT_EQ(mb->f_Qfunc[0], zarn_spde3_Qfunction);
}

TEST_F(ModelBuild, SpdeSectionsRefuseWhatTheModelCannotTake)
{
	mesh_files("mesh-", 6, 3);
	mesh_files("m3-", 6, 3, 2);
	mesh_files("two-", 6, 2);
	std::mt19937 rng(1);
	spdefix::model bad = spdefix::spd_model(6, 3, rng);
	// Five rows where the model has six nodes, with the correct 3 + 1 columns, so the row count is
	// the fault to be reported.
	bad.B[1] = spdefix::zeros(5, 4);
	spdefix::write_model(dir + "/bad-", bad);
	// Each row breaks one thing in a section that is otherwise accepted, and err lists the texts
	// the report must hold. The PCSPDEGA row fails because mesh- has three hyperparameters and
	// that prior takes two.
	struct {
		const char *label;
		std::string keys;
		std::vector<const char *> err;
	} rows[] = {
		{"MVNORM of dimension 2", spde_keys("spde2", "mesh-", 2),
		 {"Dimension of the MVNORM prior is not equal to number of hyperparameters: 2 != 3"}},
		{"SPDE3 MVNORM of dimension 2", spde_keys("spde3", "m3-", 2),
		 {"Dimension of the MVNORM prior is not equal to number of hyperparameters: 2 != 3"}},
		{"fixed SPDE2", spde_keys("spde2", "mesh-", 3) + "fixed1 = 1\n",
		 {"Fixed hyperparmaters is not allowed in the SPDE2 model."}},
		{"fixed SPDE3", spde_keys("spde3", "m3-", 3) + "fixed0 = 1\n",
		 {"Fixed hyperparmaters is not allowed in the SPDE3 model."}},
		{"unknown transform", "model = spde2\nspde2.prefix = mesh-\nspde2.transform = tanh\nparameters0 = " + mvnorm(3) + "\n",
		 {"section[s]", "unknown transform [tanh]"}},
		{"PCSPDEGA with 3", "model = spde2\nspde2.prefix = mesh-\nprior0 = pcspdega\nparameters0 = 1 0.5 1 0.5\n",
		 {"section[s]", "PCSPDEGA"}},
		{"MVGAUSSIAN", "model = spde2\nspde2.prefix = mesh-\nprior0 = mvgaussian\nparameters0 = " + mvnorm(3) + "\n",
		 {"section[s]", "use MVNORM or PCSPDEGA"}},
		{"SPDE3 prior without parameters", "model = spde3\nspde3.prefix = m3-\nprior0 = flat\n",
		 {"section[s]", "no parameters"}},
		{"rows of B1", spde_keys("spde2", "bad-", 3), {"section[s]", "bad-B1"}},
		{"missing file", spde_keys("spde2", "none-", 3), {"none-B0"}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.label);
		expect_refusal(MODEL_BASE + ffield_section("s", r.keys), r.err);
	}
	// PCSPDEGA with two hyperparameters is taken
	program_result ok = run(MODEL_BASE + ffield_section("s", "model = spde2\nspde2.prefix = two-\nprior0 = pcspdega\n"
								     "parameters0 = 1 0.5 1 0.5\n"));
	// The prior and its parameters are those of the refused row; only the number of
	// hyperparameters in the files differs.
	EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST_F(ModelBuild, SpdeRunsEndWithOkWithAndWithoutBlc)
{
	mesh_files("plain-", 6, 2);
	mesh_files("blc-", 6, 2, -1, true);
	mesh_files("m3-", 6, 2, 3, true);
	std::string d, c;
	for (int i = 0; i < 6; i++) {
		// The observations repeat -0.2, 0.1, 0.4 over the six nodes.
		d += std::to_string(i) + " 1 " + std::to_string(0.3 * (i % 3) - 0.2) + "\n";
		c += std::to_string(i) + " " + std::to_string(i) + "\n";
	}
	write_text(dir + "/d.txt", d);
	write_text(dir + "/c.txt", c);
	// A null blc marks the model written without a BLC file, for which no such result may appear.
	struct {
		const char *model, *prefix, *blc;
	} rows[] = {
		{"spde2", "plain-", NULL},
		{"spde2", "blc-", "res/spde2.blc.000001"},
		{"spde3", "m3-", "res/spde3.blc.000001"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.prefix);
		std::string text = "[problem]\ntype = problem\ndir = res\n[predictor]\ntype = predictor\nn = 6\nfixed = 1\n"
				   "initial = 10\n[obs]\ntype = data\nlikelihood = gaussian\nlink.model = identity\n"
				   "filename = d.txt\nfixed = 1\ninitial = 2\n[s]\ntype = ffield\ncovariates = c.txt\n" +
				   spde_keys(r.model, r.prefix, 2);
		program_result res = run(text, {"-t", "2"});
		// A failed expectation does not leave the loop, so the removal at its end still runs and
		// the other rows are still tried.
		EXPECT_EQ(res.status, 0) << res.err;
		EXPECT_TRUE(exists(dir + "/res/.ok"));
		if (r.blc) {
			EXPECT_TRUE(exists(dir + "/" + r.blc)) << r.blc;
		} else {
			EXPECT_FALSE(exists(dir + "/res/spde2.blc.000001"));
		}
		std::error_code ec;
		// All rows write to the same directory, so it is removed to keep the .ok or BLC file of
		// one run from satisfying the checks of the next. Passing ec keeps a failed removal from
		// throwing.
		std::filesystem::remove_all(dir + "/res", ec);
	}
}
