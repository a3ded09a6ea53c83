// The FFIELD section frame: the model table, the common and lattice keys,
// covariates and weights, the LOCATIONS/N size case and default locations,
// the hyperparameter protocol with its registration, the HYPER-mode and
// cyclic warnings, and the refusals of wrong input and of what is not built.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matern.h"
#include "model-build.h"
#include "openmp.h"
#include "zarn-ffield.h"

namespace {

// Checks how FFIELD sections turn into the f_ arrays of the model record, starting with the
// keyword table and going on to whole models given as text. Component k of the text fills entry k
// of each array, and its hyperparameter j is stored in f_theta[k][j] with one slot per thread.
// Free hyperparameters are also entered in the model-wide theta list, in the order of the
// sections, while fixed ones are left out. Tests that need the parsed record use build; those
// about messages run the program and look at its output.
TEST(FfieldTable, KeywordsInAnyCase)
{
	// Two keywords may share a row, as GENERIC and generic0 do. AR has -1 where the other rows
	// have their number of hyperparameters, so code using the count must allow for it.
	const struct {
		const char *keyword;
		int id;
		int ntheta;
	} cases[] = {
		{"IID", F_IID, 1},	  {"iid", F_IID, 1},	    {"IiD", F_IID, 1},		{"GENERIC", F_GENERIC0, 1},
		{"generic0", F_GENERIC0, 1}, {"Matern2D", F_MATERN2D, 2}, {"rw2diid", F_RW2DIID, 2}, {"AR", F_AR, -1},
		{"iid3d", F_IID3D, 6},	  {"log1exp", F_LOG1EXP, 3},
	};
	for (const auto &c : cases) {
		const zarn_ffield_model_tp *row = zarn_ffield_lookup(c.keyword);
		ASSERT_NE(row, nullptr) << c.keyword;
		EXPECT_EQ(row->id, c.id) << c.keyword;
		EXPECT_EQ(row->ntheta, c.ntheta) << c.keyword;
	}
	// A keyword that is not in the table gives a null pointer, and so does a null keyword. A
	// trailing blank is not trimmed away: "IID " is unknown.
	EXPECT_EQ(zarn_ffield_lookup("GENERIC4"), nullptr);
	EXPECT_EQ(zarn_ffield_lookup("IID "), nullptr);
	EXPECT_EQ(zarn_ffield_lookup(NULL), nullptr);
	EXPECT_STREQ(zarn_ffield_lookup("iid")->name, "IID model");
}

TEST_F(ModelBuild, EntriesOfAnIidComponent)
{
	// A single row: observation 1 gets the weight 2.5. The others, which no row names, keep the
	// weight 1.
	write_text("w.dat", "1 2.5\n");
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = iId\nn = 5\nweights = w.dat\ncorrect = 2\ndiagonal = 0.5\n"));
	ASSERT_EQ(mb->nf, 1);
	EXPECT_EQ(mb->f_id[0], F_IID);
	EXPECT_STREQ(mb->f_modelname[0], "IID model");
	EXPECT_STREQ(mb->f_tag[0], "u");
	EXPECT_STREQ(mb->f_dir[0], "u");
	EXPECT_EQ(mb->f_n[0], 5);
	EXPECT_EQ(mb->f_N[0], 5);
	EXPECT_EQ(mb->f_Ntotal[0], 5);
	EXPECT_EQ(mb->f_correct[0], 2);
	EXPECT_EQ(mb->f_diag[0], 0.5);
	EXPECT_EQ(mb->f_compute[0], 1);
	// With N and no LOCATIONS the locations are 1 to N.
	EXPECT_EQ(std::vector<double>(mb->f_locations[0], mb->f_locations[0] + 5), (std::vector<double>{1, 2, 3, 4, 5}));
	// The covariate maps each observation to a node of the component, counted from 0. Observations
	// 2 and 3 have no covariate and get -1.
	EXPECT_EQ(std::vector<int>(mb->f_c[0], mb->f_c[0] + 4), (std::vector<int>{0, 1, -1, -1}));
	EXPECT_EQ(std::vector<double>(mb->f_weights[0], mb->f_weights[0] + 4), (std::vector<double>{1, 2.5, 1, 1}));
	EXPECT_EQ(mb->f_constr[0], nullptr);
	EXPECT_EQ(mb->f_constr_orig[0], nullptr);
	EXPECT_EQ(mb->f_rankdef[0], 0.0);
}

TEST_F(ModelBuild, LocationsFileGivesTheSize)
{
	write_text("loc.dat", "0.5 1 2 4 8\n");
	// The first section leaves the size to the file, 5 values. The second also gives N, which is
	// allowed because it agrees; N = 6 with five locations is among the refusals below.
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = rw2\nlocations = loc.dat\n") +
			    ffield_section("v", "model = rw1\nlocations = loc.dat\nn = 5\n"));
	for (int k = 0; k < 2; k++) {
		EXPECT_EQ(mb->f_N[k], 5);
		EXPECT_EQ(std::vector<double>(mb->f_locations[k], mb->f_locations[k] + 5),
			  (std::vector<double>{0.5, 1, 2, 4, 8}));
	}
}

TEST_F(ModelBuild, LatticeKeys)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = rw2d\nnrow = 3x\nncol = 4\n") +
			    ffield_section("v", "model = matern2d\nnrow = 2\nncol = 3\ncyclic = 1\n"));
	// "3x" is read as 3: leading digits are enough, while a text without any, such as "abc", is
	// refused. The size follows as 3 * 4 = 12.
	EXPECT_EQ(mb->f_nrow[0], 3);
	EXPECT_EQ(mb->f_ncol[0], 4);
	EXPECT_EQ(mb->f_N[0], 12);
	EXPECT_EQ(mb->f_cyclic[1], 1);
	EXPECT_EQ(mb->f_N[1], 6);
	EXPECT_EQ(std::vector<double>(mb->f_locations[1], mb->f_locations[1] + 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(ModelBuild, HyperparametersAreInitialisedFixedAndRegistered)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("a", "model = rw1\nn = 4\ninitial = 1.5\n") +
			    ffield_section("b", "model = matern2d\nnrow = 3\nncol = 3\ninitial0 = 0.25\nfixed0 = 1\ninitial1 = 3\n") +
			    ffield_section("c", "model = iid\nn = 2\nfixed = 1\ninitial = -2\ndir = cdir\n"));
	// Four hyperparameters are parsed but only two are free: the precision of a and the range of
	// b. The precision of b and that of c are fixed and do not appear in the list.
	ASSERT_EQ(mb->ntheta, 2);
	// The number in the folder name is the position within the component. The range of b is
	// "b-parameter1" even though it is the only one of b that is registered.
	const char *tags[][4] = {{"Log precision for a", "Precision for a", "a-parameter0", NULL},
				 {"Range_intern for b", "Range for b", "b-parameter1", NULL}};
	for (int i = 0; i < 2; i++) {
		EXPECT_STREQ(mb->theta_tag[i], tags[i][0]);
		EXPECT_STREQ(mb->theta_tag_userscale[i], tags[i][1]);
		EXPECT_STREQ(mb->theta_dir[i], tags[i][2]);
	}
	// Pointer comparisons: the list refers to the components' own storage, so a change through
	// theta reaches the model at once. The position in theta differs from the position in the
	// component, here 1 against [1][1].
	EXPECT_EQ(mb->theta[0], mb->f_theta[0][0]);
	EXPECT_EQ(mb->theta[1], mb->f_theta[1][1]);
	EXPECT_EQ(mb->theta_map[0], map_precision);
	EXPECT_EQ(mb->theta_map[1], map_range);

	EXPECT_EQ(mb->f_fixed[1][0], 1);
	EXPECT_EQ(mb->f_fixed[1][1], 0);
	EXPECT_EQ(mb->f_fixed[2][0], 1);
	EXPECT_STREQ(mb->f_dir[2], "cdir");
	const struct {
		int k, j;
		double value;
	} values[] = {{0, 0, 1.5}, {1, 0, 0.25}, {1, 1, 3.0}, {2, 0, -2.0}};
	// Fixed and free values alike must fill the slot of each thread; a thread whose slot was
	// missed would evaluate the model with another value.
	for (const auto &v : values) {
		EXPECT_EQ(mb->f_initial[v.k][v.j], v.value);
		for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
			EXPECT_EQ(mb->f_theta[v.k][v.j][t][0], v.value) << v.k << " " << v.j << " thread " << t;
		}
	}
	// The argument record reads the same slots.
	EXPECT_EQ(((Pronvek_matern2ddef_tp *) mb->f_Qfunc_arg[1])->log_range_omp, mb->f_theta[1][1]);
}

// The fixed precision of a keeps its own 7 and takes nothing from the list. The range of a gets
// 0.5 and the precision of b gets -1.
TEST_F(ModelBuild, ModeValuesGoToTheFreeHyperparametersInOrder)
{
	zarn_tp *mb = build("[m]\ntype = mode\ntheta = 0.5 -1\n" + MODEL_BASE +
			    ffield_section("a", "model = matern2d\nnrow = 3\nncol = 3\nfixed0 = 1\ninitial0 = 7\n") +
			    ffield_section("b", "model = iid\nn = 3\n"));
	EXPECT_EQ(mb->f_initial[0][0], 7.0);
	EXPECT_EQ(mb->f_initial[0][1], 0.5);
	EXPECT_EQ(mb->f_initial[1][0], -1.0);
}

TEST_F(ModelBuild, HyperModeTurnsComputeOff)
{
	const std::string model = MODEL_BASE + ffield_section("a", "model = iid\nn = 3\n") +
				  ffield_section("b", "model = iid\nn = 3\ncompute = 0\n");
	// Needed for the build at the end. The separate program run gets the mode from its arguments.
	G.mode = ZARN_MODE_HYPER;
	program_result r = run(model, {"-m", "hyper"});
	EXPECT_NE(r.err.find("*** Warning: HYPER_MODE require f_compute[0] = 0\n"), std::string::npos) << r.err;
	// The second component has COMPUTE = 0 already, so nothing is changed for it and no warning
	// may name it.
	EXPECT_EQ(r.err.find("f_compute[1]"), std::string::npos) << r.err;

	zarn_tp *mb = build(model);
	EXPECT_EQ(mb->f_compute[0], 0);
	EXPECT_EQ(mb->f_compute[1], 0);
}

TEST_F(ModelBuild, CyclicWalksWarnOnStandardOutput)
{
	// The run goes on with status 0: this is a warning, printed on standard output and not on
	// standard error. It appears although the section gives only N, so default locations count as
	// values too.
	program_result r = run(MODEL_BASE + ffield_section("u", "model = rw1\nn = 5\ncyclic = 1\n"));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("\n*** Warning ***\tModel[rw1] in Section[u] has cyclic = TRUE but values != NULL.\n\n"
			     "*** Warning ***\tCylic = TRUE is not implemented for non-equal spaced values.\n"
			     "*** Warning ***\tAssume values are equal spaced.\n\n"),
		  std::string::npos)
		<< r.out;
}

// One refused section: the keys that follow the section's frame, and the pieces of text expected
// in the error output.
struct error_case {
	const char *label;
	std::string body;
	std::vector<const char *> err_has;
};

TEST_F(ModelBuild, FrameRefusesWrongInput)
{
	write_text("loc5.dat", "1 2 3 4 5\n");
	// The second and third values are equal. The message names element 1, the first of the tied
	// pair, because the locations must increase strictly.
	write_text("loc4.dat", "1 2 2 3\n");
	// Keys that do not belong to the chosen model are not ignored. FIXED given to a model with two
	// hyperparameters, or FIXED0 to a model with one, is reported as an unused entry. NROW is
	// checked before NCOL is asked for, so a bad NROW is what gets reported when both are wrong.
	const std::vector<error_case> cases = {
		{"no MODEL", "n = 3\n", {"section [u]: missing required field [model]"}},
		{"unknown model", "model = generic4\nn = 3\n", {"section [u]: field [model] is void: [generic4]"}},
		{"RGENERIC without its FIFOs", "model = rgeneric\nn = 3\n", {"section [u]: missing required field [RGENERIC.FIFO.R2c]"}},
		{"NREP 0", "model = iid\nn = 3\nnrep = 0\n", {"section[u]", "NREP = 0", "at least 1"}},
		{"NGROUP -1", "model = iid\nn = 3\nngroup = -1\n", {"section[u]", "NGROUP = -1", "at least 1"}},
		{"locations and N differ", "model = iid\nlocations = loc5.dat\nn = 6\n",
		 {"Number of locations and N does not match: 5 != 6\n"}},
		{"locations not increasing", "model = rw1\nlocations = loc4.dat\n",
		 {"zarn_parse_ffield: file [loc4.dat] contains [4] elements, but element [1] = [2] is void."}},
		{"neither LOCATIONS nor N", "model = iid\n",
		 {"zarn_parse_ffield: section[u]: LOCATIONS is NULL hence N is required"}},
		{"N not a number", "model = iid\nn = abc\n", {"section [u]: field [N] is void: [abc]"}},
		{"N zero", "model = rw1\nn = 0\n", {"section [u]: field [N] is void: [0]"}},
		{"BVALUE 2", "model = rw2d\nnrow = 3\nncol = 3\nbvalue = 2\n", {"section [u]: field [BVALUE] is void: [2]"}},
		{"NROW not a number", "model = rw2d\nnrow = abc\nncol = 3\n", {"section [u]: field [nrow] is void: [abc]"}},
		{"NROW wins over a missing NCOL", "model = matern2d\nnrow = 0\n", {"section [u]: field [nrow] is void: [0]"}},
		{"NCOL missing", "model = rw2d\nnrow = 3\n", {"section [u]: missing required field [ncol]"}},
		{"FIXED of a two-parameter model is not read", "model = matern2d\nnrow = 3\nncol = 3\nfixed = 1\n",
		 {"Unused entry [u|fixed]"}},
		{"FIXED0 of a one-parameter model is not read", "model = iid\nn = 3\nfixed0 = 1\n", {"Unused entry [u|fixed0]"}},
	};
	for (const error_case &c : cases) {
		SCOPED_TRACE(c.label);
		expect_refusal(MODEL_BASE + ffield_section("u", c.body), c.err_has);
	}

	// Written out in full because the sections made by ffield_section do not run into this error,
	// and the point here is a section without covariates.
	program_result r = run(MODEL_BASE + "[u]\ntype = ffield\nmodel = iid\nn = 3\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("section [u]: missing required field [covariates]"), std::string::npos) << r.err;
}

} // namespace
