// The results folder of a run filled by hand: exactly the expected entries
// (blocks, user-scale predictor, hyperparameter and hook folders, run-level
// files, ".ok" of one byte), the offsets and the binary "totaloffset.dat",
// the released latent marginals, and the stops when a folder or a file of
// the results folder cannot be made.
#include <math.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error-handler.h"
#include "graph.h"
#include "results-fixture.h"
#include "zarn-output.h"

// Fills a results folder from a record built by hand and compares what lands on disk with
// worked-out values. The fixture's set-up wires a zarn_tp to its own arrays, graphs and densities;
// a test changes some fields, calls zarn_output and reads the files back. Two kinds of state reach
// beyond a single call: the hook block sits in library globals that the tear-down must reset, and
// the latent densities are released by zarn_output itself, so the fixture does not free them. The
// marker ".ok" comes from a second call, zarn_output_ok, made after the first has returned.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

// A run of a predictor of 3, one component of 2 nodes, one fixed effect, two
// hyperparameters and one SPDE2 hook block, as the engine call leaves it.
struct Run : ResultsFolder {
	zarn_tp mb;
	zarn_output_tp out;
	Pronvek_graph_tp *g_all = NULL, *g_comp = NULL;
	Pronvek_hgmrfm_tp hg;
	Pronvek_ai_misc_output_tp misc;
	zarn_data_section_tp ds;
	zarn_transform_func_tp identity = { link_identity, NULL, NULL };
	zarn_transform_func_tp *tf[3] = { &identity, &identity, &identity };
	zarn_link_func_tp *links[3] = { link_identity, link_identity, link_identity };
	char *s_pred = strdup("Predictor"), *s_comp = strdup("my-comp"), *s_lin = strdup("intercept");
	char *s_t0 = strdup("Log precision for the Gaussian observations"), *s_t1 = strdup("Log precision for my comp");
	char *s_u0 = strdup("Precision for the Gaussian observations"), *s_u1 = strdup("Precision for my comp");
	char *s_d0 = strdup("gaussian-parameter"), *s_d1 = strdup("my-comp"), *s_h = strdup("3|my comp");
	char *names[12];
	char *theta_tag[2] = { s_t0, s_t1 }, *theta_u[2] = { s_u0, s_u1 }, *theta_dir[2] = { s_d0, s_d1 };
	// The first hyperparameter has no id and the second has one, so both forms of "hyperid.dat"
	// get written: a bare newline for NULL, and "3|my comp" followed by a newline.
	char *hyperid[2] = { NULL, s_h };
	zarn_map_func_tp *maps[2] = { map_precision, map_precision };
	void *map_args[2] = { NULL, NULL };
	double t0[1] = { 1.5 }, t1[1] = { -0.5 };
	double *s0[1] = { t0 }, *s1[1] = { t1 };
	double **theta[2] = { s0, s1 };
	double offset[3] = { 0.5, 0, -1 }, x[6] = { 1, 2, 3, 4, 5, 6 };
	int f_n[1] = { 2 };
	Pronvek_graph_tp *f_graph[1];
	zarn_output_tp *f_out[1] = { &out }, *lin_out[1] = { &out };
	char *f_dir[1] = { s_comp }, *f_tag[1] = { s_comp }, *lin_dir[1] = { s_lin }, *lin_tag[1] = { s_lin };
	Pronvek_density_tp **hook[1];
	int hook_len[1] = { 2 };
	char *hook_tag[1] = { s_comp };
	// Densities the tear-down frees: those of the hyperparameters, the hook block and whatever a
	// test adds. The latent ones in mb.density and mb.gdensity must stay out, because zarn_output
	// releases them and a second free would follow.
	std::vector<Pronvek_density_tp *> owned;

	void SetUp() override
	{
		ResultsFolder::SetUp();
		// Zeroed records let a test name just the fields it needs. What is not set below stays 0
		// or NULL, for instance nlc and predictor_m, which is why the default run has no linear
		// combinations and no extended predictor.
		memset(&mb, 0, sizeof(mb));
		memset(&out, 0, sizeof(out));
		memset(&misc, 0, sizeof(misc));
		memset(&ds, 0, sizeof(ds));
		// The predictor, the component and the fixed effect all point at this one record, so a
		// switch flipped in a test, such as out.q, holds for all of them.
		out.summary = out.mode = 1;
		// Six nodes in this order: predictor 0 to 2, component 3 and 4, fixed effect 5. The
		// density arrays and x below have one entry per node, so a change of block sizes must be
		// carried through all of them.
		Pronvek_make_linear_graph(&g_all, 6, 0, 0);
		Pronvek_make_linear_graph(&g_comp, 2, 1, 0);
		hg.graph = g_all;
		f_graph[0] = g_comp;
		ds.predictor_invlinkfunc = link_identity;

		mb.dir = strdup(dir.c_str());
		mb.output = &out;
		mb.predictor_n = 3;
		mb.predictor_ndata = 3;
		mb.predictor_tag = mb.predictor_dir = s_pred;
		mb.predictor_output = &out;
		mb.predictor_user_scale = 1;
		mb.predictor_invlinkfunc = links;
		mb.transform_funcs = tf;
		mb.offset = offset;
		mb.nf = 1;
		mb.f_dir = f_dir;
		mb.f_tag = f_tag;
		// One array serves as all three sizes, so the component has 2 nodes by each of them.
		mb.f_n = mb.f_N = mb.f_Ntotal = f_n;
		mb.f_graph = f_graph;
		mb.f_output = f_out;
		mb.nlinear = 1;
		mb.linear_dir = lin_dir;
		mb.linear_tag = lin_tag;
		mb.linear_output = lin_out;
		mb.hgmrfm = &hg;
		mb.ntheta = 2;
		mb.theta = theta;
		mb.theta_tag = theta_tag;
		mb.theta_tag_userscale = theta_u;
		mb.theta_dir = theta_dir;
		mb.theta_hyperid = hyperid;
		mb.theta_map = maps;
		mb.theta_map_arg = map_args;
		mb.misc_output = &misc;
		mb.nds = 1;
		mb.data_sections = &ds;
		mb.x_file = x;
		mb.nx_file = 6;
		mb.neffp[0] = 4.5;

		mb.density = Calloc(6, Pronvek_density_tp *);
		mb.gdensity = Calloc(6, Pronvek_density_tp *);
		// The mean of each density equals its node number. A mean read from a summary file
		// therefore tells which node the block was taken from, and a wrong start offset shows at
		// once.
		for (int i = 0; i < 6; i++) {
			mb.density[i] = normal_density(i, 1.0);
			mb.gdensity[i] = normal_density(i, 1.0);
		}
		mb.density_hyper = Calloc(2, Pronvek_density_tp *);
		for (int k = 0; k < 2; k++) {
			owned.push_back(mb.density_hyper[k] = normal_density(k, 0.5));
		}
		hook[0] = Calloc(2, Pronvek_density_tp *);
		owned.push_back(hook[0][0] = normal_density(1, 2));
		owned.push_back(hook[0][1] = normal_density(2, 3));
		// The hook block is passed through globals and not through mb. They point into this
		// fixture, so they are valid only while it lives.
		Pronvek_ai_ZARN_userfunc2_n = 1;
		Pronvek_ai_ZARN_userfunc2_len = hook_len;
		Pronvek_ai_ZARN_userfunc2_tag = hook_tag;
		Pronvek_ai_ZARN_userfunc2_density = hook;
	}
	void TearDown() override
	{
		// The globals outlive the fixture. The count and the density pointer are reset before the
		// densities behind them are freed, since a later run that still saw the block would read
		// freed memory.
		Pronvek_ai_ZARN_userfunc2_n = 0;
		Pronvek_ai_ZARN_userfunc2_density = NULL;
		for (Pronvek_density_tp *d : owned) {
			Pronvek_free_density(d);
		}
		// Frees whatever graph the member holds now. A test that swaps the graph must free the old
		// one and store the new one in g_all.
		Pronvek_free_graph(g_all);
		Pronvek_free_graph(g_comp);
		ResultsFolder::TearDown();
	}

	// Lists the top level only, without descending into the folders. Names starting with a dot are
	// included, and the set makes the listing order irrelevant.
	std::set<std::string> entries() const
	{
		std::set<std::string> out;
		for (const auto &e : std::filesystem::directory_iterator(dir)) {
			out.insert(e.path().filename().string());
		}
		return out;
	}
};

TEST_F(Run, TheFolderHoldsExactlyTheExpectedEntries)
{
	G.binary = 1;
	ASSERT_EQ(zarn_output(&mb), 0);
	ASSERT_EQ(zarn_output_ok(mb.dir), 0);

	const std::set<std::string> expect = {
		"Predictor", "Predictor-user-scale", "my-comp", "intercept",
		"hyperparameter-1-000000-gaussian-parameter", "hyperparameter-2-000000-gaussian-parameter-user-scale",
		"hyperparameter-1-000001-my-comp", "hyperparameter-2-000001-my-comp-user-scale", "spde2.blc.000001",
		"totaloffset", "misc", "neffp", ".x_mode", ".theta_mode", ".hgid", "linkfunctions.names",
		"linkfunctions.link", ".ok",
	};
	EXPECT_EQ(entries(), expect);
	EXPECT_EQ(read_text(path(".ok")), "1");
	EXPECT_EQ(read_text(path(".hgid")), std::string(ZARN_HGID) + "\n");
	EXPECT_EQ(doubles("totaloffset/totaloffset.dat"), (std::vector<double>{ 0.5, 0, -1 }));
	// The file starts with the number of hyperparameters, then holds theta[k][0][0] for each: 2,
	// 1.5, -0.5.
	EXPECT_EQ(doubles(".theta_mode"), (std::vector<double>{ 2, 1.5, -0.5 }));
	EXPECT_EQ(doubles("neffp/neffp.dat"), (std::vector<double>{ 4.5, 0, 0 }));
	EXPECT_EQ(read_text(path("linkfunctions.names")), "identity\n");
	EXPECT_EQ(mb.density, nullptr);
	EXPECT_EQ(mb.gdensity, nullptr);

	// The component's block starts after the predictor; the fixed effect after the component.
	std::vector<double> s = doubles("my-comp/summary.dat");
	// Three numbers per node: an id, the mean and the standard deviation. Two nodes give 6 values,
	// with the means at positions 1 and 4. The component starts at node 3, hence 3 and 4, and the
	// fixed effect follows at 3 + 2 = 5.
	ASSERT_EQ(s.size(), 6u);
	EXPECT_EQ(s[1], 3.0);
	EXPECT_EQ(s[4], 4.0);
	EXPECT_EQ(doubles("intercept/summary.dat")[1], 5.0);
	EXPECT_EQ(doubles("Predictor/size.dat"), (std::vector<double>{ 3, 3, 3, 1, 1 }));
	EXPECT_EQ(read_text(path("Predictor-user-scale/TAG")), "Predictor in user scale\n");
	EXPECT_EQ(read_text(path("hyperparameter-1-000001-my-comp/hyperid.dat")), "3|my comp\n");
	EXPECT_EQ(read_text(path("hyperparameter-1-000000-gaussian-parameter/hyperid.dat")), "\n");
	EXPECT_TRUE(exists("hyperparameter-2-000001-my-comp-user-scale/marginal-densities.dat"));
	EXPECT_EQ(read_text(path("hyperparameter-2-000001-my-comp-user-scale/TAG")), "Precision for my comp\n");
	// The hook block's built Gaussians carry its densities' moments.
	std::vector<double> hs = doubles("spde2.blc.000001/summary-gaussian.dat");
	ASSERT_EQ(hs.size(), 6u);
	EXPECT_DOUBLE_EQ(hs[4], 2.0);
	EXPECT_DOUBLE_EQ(hs[5], 3.0);
}

TEST_F(Run, GraphAndFactorisationFolderWhenAsked)
{
	out.q = out.graph = 1;
	mb.verbose = 1;
	testing::internal::CaptureStdout();
	ASSERT_EQ(zarn_output(&mb), 0);
	std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_NE(printed.find("Store results in directory["), std::string::npos);
	EXPECT_EQ(printed.find("store factorisation results"), std::string::npos);	// silenced around "Q"
	// Verbose printing is off only while "Q" is written; the caller's setting must be back
	// afterwards.
	EXPECT_EQ(mb.verbose, 1);
	EXPECT_TRUE(exists("Q/factorisation-information.txt"));
	Pronvek_graph_tp *g = NULL;
	ASSERT_EQ(Pronvek_read_graph_ascii(&g, path("graph.dat").c_str()), 0);
	EXPECT_EQ(g->n, 6);
	Pronvek_free_graph(g);
}

TEST_F(Run, ExtendedPredictorAndLinearCombinations)
{
	// Predictor 3 + 1, component 2, fixed effect 1, one combination node: 8 nodes.
	double offset4[4] = { 0.5, 0, -1, 2 }, lc_order[1] = { 1 };
	char lc[] = "lc1", *lc_tag[1] = { lc };
	zarn_output_tp *lc_out[1] = { &out };
	Pronvek_density_tp *lin[1] = { normal_density(7, 1) };
	owned.push_back(lin[0]);
	zarn_transform_func_tp *tf4[4] = { &identity, &identity, &identity, &identity };
	// The graph is replaced through the member so that the tear-down frees the new one. hg.graph
	// holds a copy of the old pointer and has to be set again.
	Pronvek_free_graph(g_all);
	Pronvek_make_linear_graph(&g_all, 8, 0, 0);
	hg.graph = g_all;
	// These six were meant for zarn_output, which has not run yet, so the test frees them itself
	// before it builds eight new ones. mb.gdensity is not rebuilt, and the last check expects no
	// Gaussian summary for the predictor.
	for (int i = 0; i < 6; i++) {
		Pronvek_free_density(mb.density[i]);
		Pronvek_free_density(mb.gdensity[i]);
	}
	Free(mb.density);
	Free(mb.gdensity);
	mb.density = Calloc(8, Pronvek_density_tp *);
	for (int i = 0; i < 8; i++) {
		mb.density[i] = normal_density(i, 1.0);
	}
	mb.predictor_m = 1;
	mb.offset = offset4;
	mb.transform_funcs = tf4;
	mb.nlc = 1;
	mb.lc_tag = lc_tag;
	mb.lc_order = lc_order;
	mb.lc_output = lc_out;
	mb.density_lin = lin;
	G.binary = 1;
	ASSERT_EQ(zarn_output(&mb), 0);

	EXPECT_EQ(doubles("totaloffset/totaloffset.dat"), (std::vector<double>{ 0.5, 0, -1, 2 }));
	// The extension node enters the third number, 3 + 1 = 4, and turns the last one from 1 into 2.
	// In user scale the first three numbers are all 4.
	EXPECT_EQ(doubles("Predictor/size.dat"), (std::vector<double>{ 3, 3, 4, 1, 2 }));
	EXPECT_EQ(doubles("Predictor-user-scale/size.dat"), (std::vector<double>{ 4, 4, 4, 1, 2 }));
	EXPECT_EQ(doubles("my-comp/summary.dat")[1], 4.0);
	// The id 1 comes from lc_order; mean 7 and deviation 1 are those of node 7, the last of the
	// eight.
	EXPECT_EQ(doubles("lincombs.all/summary.dat"), (std::vector<double>{ 1, 7, 1 }));
	EXPECT_EQ(read_text(path("lincombs.all/NAMES")), "lc1\n");
	EXPECT_EQ(doubles("lincombs.derived.all/summary-gaussian.dat")[1], 7.0);
	EXPECT_FALSE(exists("Predictor/summary-gaussian.dat"));
}

TEST_F(Run, AFolderOrAFileThatCannotBeMadeStopsBeforeTheMarker)
{
	// The threadsafe style starts the test program again for each exit check, so the child repeats
	// the set-up and puts the obstacle in place itself.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// One of file and folder is set in each case. A plain file blocks the making of a folder of
	// that name, and a folder blocks opening a file of that name for writing.
	const struct {
		const char *label;
		const char *file, *folder;	       // a file, or a folder, put in the way
		const char *message;
	} cases[] = {
		{"block folder", "my-comp", NULL, "fail to create directory \\[.*/my-comp\\]: File exists"},
		{"run-level folder", "neffp", NULL, "fail to create directory \\[.*/neffp\\]: File exists"},
		{"file", NULL, ".hgid", "fail to open file\\[.*/\\.hgid\\] for writing\\. Exit\\.\\.\\."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		std::error_code ec;
		if (c.file) {
			write_text(path(c.file), "x");
		} else {
			std::filesystem::create_directory(path(c.folder));
		}
		// Should both calls get through, the child leaves with status 0 and the expected status 1
		// is missed. The message is a regular expression searched in the child's standard error.
		EXPECT_EXIT(
			{
				zarn_output(&mb);
				zarn_output_ok(mb.dir);
				exit(0);
			},
			::testing::ExitedWithCode(1), c.message);
		// The obstacle goes before the next case, which would otherwise stop at the earlier one.
		// With the error code passed in, a failed removal does not throw.
		std::filesystem::remove_all(path(c.file ? c.file : c.folder), ec);
	}
}

// The name "../outside" would resolve to a place beside the results folder. The run must end with
// status 1 and quote the name instead of creating it.
TEST_F(Run, BlockNamesFromTheModelFileMustStayInsideTheFolder)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	char bad[] = "../outside";
	f_dir[0] = bad;
	EXPECT_EXIT(zarn_output(&mb), ::testing::ExitedWithCode(1), "result folder name \\[\\.\\./outside\\]");
}

} // namespace
