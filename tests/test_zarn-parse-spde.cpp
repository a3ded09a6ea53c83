// The SPDE section: the prefix keys, the two builds, the registered
// hyperparameters with their tags, folders, initial values and fixed flags,
// the hooks it installs, grouping of the component, and the refusals of the
// program run on broken files.
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "density.h"
#include "model-build.h"
#include "spde_fixtures.h"
#include "zarn-spde.h"

namespace {

// The section is always named s, and the expected tags and directories below build on that name,
// as in "T.0 for s-basisT". Keys are appended after the model line and carry their own newlines.
std::string section(const std::string &keys)
{
	return MODEL_BASE + ffield_section("s", "model = spde\n" + keys);
}

// Writes a random fixture of n nodes under prefix (in the working directory).
spde_fixture fixture(const std::string &prefix, int n, int nT, int nK, unsigned seed = 5)
{
	// The generator is seeded on each call, so equal arguments give the same files. The returned
	// fixture is what was written, which lets a test compute expected values from its matrices, as
	// the user function test does with BT.
	std::mt19937 rng(seed);
	spde_fixture f = spde_random_fixture(n, nT, nK, rng);
	spde_write_fixture(f, prefix);
	return f;
}

TEST_F(ModelBuild, SpdeDefaultsRegisterTAndKOnly)
{
	// No basis columns for T or K leaves one hyperparameter for each.
	fixture("mesh-", 6, 0, 0);
	zarn_tp *mb = build(section("spde.prefix = mesh-\n"));
	ASSERT_EQ(mb->nf, 1);
	EXPECT_EQ(mb->f_id[0], F_SPDE);
	EXPECT_EQ(mb->f_ntheta[0], 4);
	EXPECT_EQ(mb->f_n[0], 6);
	EXPECT_EQ(mb->f_N[0], 6);
	EXPECT_STREQ(mb->f_Tmodel[0], "basisT");
	EXPECT_STREQ(mb->f_Kmodel[0], "basisK");

	// ntheta counts only what is free to vary. Of the four entries in f_ntheta, T.0 and K.0
	// qualify; oc is fixed and the spare has no storage.
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_tag[0], "T.0 for s-basisT");
	EXPECT_STREQ(mb->theta_tag_userscale[0], "T.0 for s-basisT");
	EXPECT_STREQ(mb->theta_tag[1], "K.0 for s-basisK");
	EXPECT_STREQ(mb->theta_dir[0], "s-parameter-T.0-basisT");
	EXPECT_STREQ(mb->theta_dir[1], "s-parameter-K.0-basisK");

	// theta_oc fixed at -20; three slots, the fourth entry a spare.
	EXPECT_EQ(mb->f_fixed[0][3], 1);
	// Settings and slots are indexed differently. Settings follow the key number, where 3 is oc,
	// while f_theta is packed in the order T, K, oc. Without basis files oc is therefore setting 3
	// but slot 2.
	EXPECT_EQ(mb->f_initial[0][3], -20.0);
	EXPECT_EQ(mb->f_theta[0][2][0][0], -20.0);
	EXPECT_EQ(mb->f_theta[0][3], nullptr);
	EXPECT_EQ(mb->f_prior[0][3].id, P_FLAT);
	EXPECT_EQ(mb->f_prior[0][0].id, P_GAUSSIAN);

	// The two builds share nothing: the working model is the component.
	zarn_spde_tp *first = (zarn_spde_tp *) mb->f_model[0], *work = (zarn_spde_tp *) mb->f_Qfunc_arg[0];
	// f_model keeps the first build and f_Qfunc_arg holds the second, which the Q function is
	// called with.
	ASSERT_NE(first, nullptr);
	ASSERT_NE(first, work);
	EXPECT_EQ(mb->f_Qfunc[0], zarn_spde_Qfunction);
	EXPECT_EQ(mb->f_theta[0][0], work->Tmodel->theta[0]);
	EXPECT_EQ(mb->f_theta[0][1], work->Kmodel->theta[0]);
	EXPECT_EQ(mb->f_theta[0][2], work->oc);
	// Pointer equality matters here: a value written through mb->theta must land in the storage
	// the working model reads. Equal values in separate storage would not do.
	EXPECT_EQ(mb->theta[0], work->Tmodel->theta[0]);
	EXPECT_NE(first->Tmodel->theta[0], work->Tmodel->theta[0]);
	EXPECT_NE(first->oc, work->oc);
	EXPECT_NE(first->graph, mb->f_graph[0]);
	EXPECT_NE(work->graph, mb->f_graph[0]);
	EXPECT_EQ(mb->f_graph[0]->n, 6);

	EXPECT_EQ(Pronvek_ai_ZARN_userfunc0, zarn_spde_userfunc0);
	EXPECT_EQ(Pronvek_ai_ZARN_userfunc1, zarn_spde_userfunc1_hook);
	EXPECT_EQ(Pronvek_ai_ZARN_userfunc1_dim, 0);
	// Two entries per node, 2 * 6 = 12.
	EXPECT_EQ(Pronvek_ai_ZARN_userfunc0_dim, 12);
}

TEST_F(ModelBuild, SpdePrefixKeysTheLastPresentWins)
{
	fixture("a-", 5, 0, 0);
	fixture("b-", 6, 0, 0);
	fixture("c-", 7, 0, 0);
	fixture(".", 4, 0, 0);
	// Each prefix has its own node count, so f_n tells which files were read. "Last" means the
	// lookup order spde_prefix, spde.prefix, spdeprefix, not the order in the section: the fourth
	// row writes spde.prefix last and still gets the 6 nodes of b-. With no key the prefix is ".".
	struct {
		const char *keys;
		int n;
	} cases[] = {
		{"", 4},
		{"spde_prefix = a-\n", 5},
		{"spde_prefix = a-\nspdeprefix = b-\n", 6},
		{"spdeprefix = b-\nspde.prefix = c-\n", 6},
		{"spde_prefix = a-\nspde.prefix = c-\n", 7},
	};
	for (const auto &c : cases) {
		zarn_tp *mb = build(section(c.keys));
		EXPECT_EQ(mb->f_n[0], c.n) << c.keys;
	}
}

TEST_F(ModelBuild, SpdeBasisColumnsRegisterInOrderWithTheirSettings)
{
	// Three T columns and two K columns, plus oc, make the six entries.
	fixture("m-", 6, 3, 2);
	zarn_tp *mb = build(MODEL_BASE + iid_section("first", 3) +
			    ffield_section("s", "model = spde\nspde.prefix = m-\ninitial0 = 0.1\ninitial1 = 0.2\n"
						"initial2 = 0.7\nfixed3 = 0\ninitial3 = 0.4\nprior2 = gaussian\n"
						"parameters2 = 0 1\nto.theta2 = two-to\nfrom.theta2 = two-from\n"
						"to.theta3 = oc-to\n"));
	ASSERT_EQ(mb->nf, 2);
	EXPECT_EQ(mb->f_ntheta[1], 6);
	// The iid precision takes index 0, so entry e of the SPDE section sits at 1 + e. fixed3 = 0
	// frees oc, which is why all six are registered.
	ASSERT_EQ(mb->ntheta, 1 + 6);
	const char *tags[6] = {"T.0 for s-basisT", "T.1 for s-basisT", "T.2 for s-basisT",
			       "K.0 for s-basisK", "K.1 for s-basisK", "Oc for s"};
	const char *dirs[6] = {"s-parameter-T.0-basisT", "s-parameter-T.1-basisT", "s-parameter-T.2-basisT",
			       "s-parameter-K.0-basisK", "s-parameter-K.1-basisK", "s-parameter-Oc"};
	// Setting 0 serves T.0, setting 1 K.0 and setting 3 oc; setting 2 is shared by the remaining
	// columns T.1, T.2 and K.1, hence 0.7 three times.
	double values[6] = {0.1, 0.7, 0.7, 0.2, 0.7, 0.4};
	for (int e = 0; e < 6; e++) {
		EXPECT_STREQ(mb->theta_tag[1 + e], tags[e]);
		EXPECT_STREQ(mb->theta_dir[1 + e], dirs[e]);
		EXPECT_EQ(mb->theta[1 + e][0][0], values[e]) << e;
		EXPECT_EQ(mb->f_theta[1][e], mb->theta[1 + e]) << e;
	}
	// The to and from names of setting 2 are shared in the same way: indices 2, 3 and 5 are T.1,
	// T.2 and K.1.
	EXPECT_STREQ(mb->theta_to[2], "two-to");
	EXPECT_STREQ(mb->theta_from[3], "two-from");
	EXPECT_STREQ(mb->theta_to[5], "two-to");
	EXPECT_STREQ(mb->theta_to[6], "oc-to");
	// oc is the exception in its map: it goes through the probability map, while T.0 uses the
	// identity.
	EXPECT_EQ(mb->theta_map[6], map_probability);
	EXPECT_EQ(mb->theta_map[1], map_identity);
	// The hook reads the position of T.0: after the iid precision.
	EXPECT_EQ(Pronvek_ai_ZARN_userfunc1_dim, 1);
}

TEST_F(ModelBuild, SpdeGroupedWithoutBasisFilesKeepsItsSlotsApart)
{
	fixture("m-", 5, 0, 0);
	zarn_tp *mb = build(section("spde.prefix = m-\nngroup = 3\ngroup.model = rw1\n"));
	// The four SPDE entries come first and the rw1 group adds a fifth, so its hyperparameter
	// belongs in slot 4. Slot 3 stays null as the spare. The component has 5 * 3 = 15 elements.
	EXPECT_EQ(mb->f_ntheta[0], 5);
	EXPECT_EQ(mb->f_N[0], 15);
	EXPECT_EQ(mb->f_theta[0][3], nullptr);
	ASSERT_NE(mb->f_theta[0][4], nullptr);
	ASSERT_EQ(mb->ntheta, 3);
	EXPECT_EQ(mb->theta[2], mb->f_theta[0][4]);
	EXPECT_EQ(mb->f_group_model[0], G_RW1);
	for (double **slot : {mb->f_theta[0][0], mb->f_theta[0][1], mb->f_theta[0][2]}) {
		EXPECT_NE(slot, mb->f_theta[0][4]);
	}
}

TEST_F(ModelBuild, SpdeUserFunction1SkipsFixedHyperparameters)
{
	spde_fixture f = fixture("m-", 5, 2, 0);
	zarn_tp *mb = build(MODEL_BASE + iid_section("first", 3) +
			    ffield_section("s", "model = spde\nspde.prefix = m-\nfixed0 = 1\ninitial0 = 0.5\n"
						"initial2 = -0.25\ninitial1 = 0.3\n"));
	// Fixing T.0 leaves the iid precision, T.1 and K.0, in that order.
	ASSERT_EQ(mb->ntheta, 3);
	EXPECT_STREQ(mb->theta_tag[1], "T.1 for s-basisT");
	EXPECT_STREQ(mb->theta_tag[2], "K.0 for s-basisK");
	zarn_spde_tp *work = (zarn_spde_tp *) mb->f_Qfunc_arg[0 + 1];
	EXPECT_EQ(work->Tmodel->fixed[0], 1);
	EXPECT_EQ(work->Tmodel->fixed[1], 0);

	int nh = 3;
	// A symmetric 3 x 3 covariance in the order of mb->theta, with variances 0.5 for the iid
	// precision, 0.3 for T.1 and 0.7 for K.0. The distinct values show up a hook that reads the
	// wrong row.
	std::vector<double> S = {0.5, 0.1, 0.2, 0.1, 0.3, 0.05, 0.2, 0.05, 0.7};
	Pronvek_ai_ZARN_userfunc1(NULL, nh, S.data());
	ASSERT_EQ(Pronvek_ai_ZARN_userfunc1_dim, 10);
	// The first five densities belong to T at each node and the next five to K, so dim has changed
	// from a position to the count 10.
	for (int i = 0; i < 5; i++) {
		Pronvek_density_tp *dT = Pronvek_ai_ZARN_userfunc1_density[i], *dK = Pronvek_ai_ZARN_userfunc1_density[5 + i];
		EXPECT_NEAR(dT->user_mean, f.BT[i][0] * 0.5 + f.BT[i][1] * -0.25, 1e-12) << i;
		// The fixed T.0 shifts the mean by BT[i][0] * 0.5 but adds no variance. Only T.1
		// contributes to the spread, so the row and column of its variance 0.3 must be found
		// without counting T.0.
		EXPECT_NEAR(dT->user_stdev, fabs(f.BT[i][1]) * sqrt(0.3), 1e-12) << i;
		EXPECT_NEAR(dK->user_mean, 0.3, 1e-12) << i;
		EXPECT_NEAR(dK->user_stdev, sqrt(0.7), 1e-12) << i;
	}
}

TEST_F(ModelBuild, SpdeRefusesBrokenFiles)
{
	// A g1 file with fewer rows than c0: exit 1, the condition and the file.
	std::mt19937 rng(3);
	spde_fixture f = spde_random_fixture(5, 0, 0, rng);
	// Dropping one row while keeping five entries in the others gives a 4 x 5 matrix, so the row
	// count is what fails against n = 5.
	f.G1.pop_back();
	for (auto &r : f.G1) r.resize(5);
	spde_write_fixture(f, "m-");
	expect_refusal(section("spde.prefix = m-\n"), {"Condition `M->nrow == n' is not TRUE", "m-g1"});

	// A missing file: the matrix reader's report, and no results.
	program_result r = run(section("spde.prefix = none-\n"));
	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.err.find("none-c0"), std::string::npos) << r.err;
}

TEST_F(ModelBuild, SpdeRunsThroughTheEngineWithItsHooks)
{
	// Gaussian data on every node of a 4 x 4 mesh; T.0 and K.0 free.
	double *xy = NULL;
	int *tri = NULL, ntri = 0;
	// The mesh call allocates both arrays through the pointers, and the test frees them once the
	// files are written. The run itself reads only the files.
	ASSERT_EQ(zarn_spde_regular_mesh(4, 4, &xy, &ntri, &tri), 0);
	ASSERT_EQ(zarn_spde_write_mesh("mesh-", 16, xy, ntri, tri), 0);
	free(xy);
	free(tri);
	std::string y, idx;
	for (int i = 0; i < 16; i++) {
		y += std::to_string(i) + " 1 " + std::to_string(sin(0.7 * i)) + "\n";
		idx += std::to_string(i) + " " + std::to_string(i) + "\n";
	}
	write_text("y.dat", y);
	write_text("idx.dat", idx);
	// The predictor and the likelihood both have their hyperparameter fixed, so T.0 and K.0 are
	// the only free ones and get the numbers 000000 and 000001 in the result directories.
	program_result r = run("[problem]\ntype = problem\ndir = results\n[predictor]\ntype = predictor\nn = 16\n"
			       "fixed = 1\ninitial = 10\n[obs]\ntype = data\nlikelihood = gaussian\nlink.model = identity\n"
			       "filename = y.dat\n"
			       "fixed = 1\ninitial = 2\n[field]\ntype = ffield\nmodel = spde\nspde.prefix = mesh-\n"
			       "covariates = idx.dat\n");
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(std::filesystem::exists(dir + "/results/random.effect.UserFunction0"));
	EXPECT_TRUE(std::filesystem::exists(dir + "/results/random.effect.UserFunction1"));
	EXPECT_TRUE(std::filesystem::exists(dir + "/results/hyperparameter-1-000000-field-parameter-T.0-basisT"));
	EXPECT_TRUE(std::filesystem::exists(dir + "/results/hyperparameter-1-000001-field-parameter-K.0-basisK"));
	EXPECT_TRUE(std::filesystem::exists(dir + "/results/.ok"));
}

} // namespace
