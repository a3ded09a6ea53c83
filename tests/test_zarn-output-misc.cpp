// Run-level result files: "misc" with and without hyperparameters, matrix
// layouts of both number forms, the reordering, missing from/to texts, the
// reordered lincomb matrices, the stored configurations read back by an
// independent reader, CPO, PO and DIC rows, the modes and the link files.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravlon-io.h"
#include "error-handler.h"
#include "openmp.h"
#include "results-fixture.h"
#include "zarn-output.h"

// Fills the two records that the run-level writers read, calls those writers, and compares the
// files with exact text, doubles or typed binary reads. Both records start zeroed, and a test sets
// only the parts it needs, so the absence of a file is checked as well as its content. Several
// tests repeat the same data with G.binary set, because the two number forms differ in layout and
// not only in encoding.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

// Computes the same as an identity link but is a different function. The names file must list it
// as "invalid", while the link file can still match it to its section.
double link_other(double x, int, void *, double *)
{
	return x;
}

struct Misc : ResultsFolder {
	zarn_tp mb;
	Pronvek_ai_misc_output_tp mo;
	void SetUp() override
	{
		ResultsFolder::SetUp();
		// Null pointers and zero counts stand for absent parts, so this must run before a test
		// sets its own fields.
		memset(&mb, 0, sizeof(mb));
		memset(&mo, 0, sizeof(mo));
	}
};

TEST_F(Misc, NoHyperparameters)
{
	for (int binary = 0; binary <= 1; binary++) {
		G.binary = binary;
		std::string d = path("r" + std::to_string(binary));
		std::filesystem::create_directory(d);
		zarn_output_misc(d.c_str(), &mo, 0, NULL, NULL, NULL, NULL, 0, &mb);
		zarn_output_detail_theta(d.c_str(), NULL, 0);
		std::string r = "r" + std::to_string(binary);
		EXPECT_TRUE(exists(r + "/misc/theta-tags"));
		// The tags file is created even when it has no lines, whereas the from and to files are
		// left out when their arrays are null.
		EXPECT_EQ(read_text(path(r + "/misc/theta-tags")), "");
		EXPECT_FALSE(exists(r + "/misc/theta-from"));
		EXPECT_FALSE(exists(r + "/misc/theta-to"));
		EXPECT_FALSE(exists(r + "/misc/config"));
		if (binary) {
			// An empty matrix still has its size in front: one 0.0 in binary, "0" in text. The
			// theta mode has such a count only in binary, so its text form is empty.
			EXPECT_EQ(doubles(r + "/misc/covmat-hyper-internal.dat"), std::vector<double>{ 0.0 });
			EXPECT_EQ(doubles(r + "/.theta_mode"), std::vector<double>{ 0.0 });
		} else {
			EXPECT_EQ(read_text(path(r + "/misc/covmat-eigenvectors.dat")), "0\n");
			EXPECT_EQ(read_text(path(r + "/.theta_mode")), "");
		}
	}
}

TEST_F(Misc, MatricesReorderingAndTexts)
{
	double cov[4] = { 1, 2, 3, 4 };		       // (0,0) (1,0) (0,1) (1,1)
	double ev[2] = { 0.5, 2.0 };
	int reo[3] = { 2, 0, 1 };
	double pos[2] = { 1.5, 1.25 };
	char t0[] = "theta0", t1[] = "theta1", f1[] = "function(x) exp(x)";
	// One missing text gives an empty line, which keeps line i belonging to theta i. A null array,
	// as passed for the to texts, gives no file at all.
	char *tags[2] = { t0, t1 }, *from[2] = { NULL, f1 };
	mo.nhyper = 2;
	mo.cov_m = mo.eigenvectors = cov;
	mo.eigenvalues = ev;
	mo.len_reordering = 3;
	mo.reordering = reo;
	mo.stdev_corr_pos = pos;
	mo.mode_status = 3;
	mo.log_posterior_mode = -12.5;

	zarn_output_misc(dir.c_str(), &mo, 2, tags, from, NULL, NULL, 0, &mb);
	EXPECT_EQ(read_text(path("misc/theta-tags")), "theta0\ntheta1\n");
	EXPECT_EQ(read_text(path("misc/theta-from")), "\nfunction(x) exp(x)\n");
	EXPECT_FALSE(exists("misc/theta-to"));
	// Storage is by column and text is by row, so the first line holds cov[0] and cov[2], that is
	// 1 and 3.
	EXPECT_EQ(read_text(path("misc/covmat-hyper-internal.dat")), "2\n 1 3\n 2 4\n");
	EXPECT_EQ(read_text(path("misc/covmat-eigenvalues.dat")), "2\n 0.5\n 2\n");
	// Text lines pair a zero-based index with its zero-based value.
	EXPECT_EQ(read_text(path("misc/reordering.dat")), "3\n 0 2\n 1 0\n 2 1\n");
	EXPECT_EQ(read_text(path("misc/mode-status.dat")), "3\n");
	EXPECT_EQ(read_text(path("misc/log-posterior-mode.dat")), "-12.5000000000000000\n");
	Pronvek_matrix_tp *m = Pronvek_read_dravlon_file(path("misc/stdev_corr_pos.dat").c_str(), 0, -1);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->nrow, 2);
	EXPECT_EQ(m->A[1], 1.25);
	Pronvek_matrix_free(m);
	EXPECT_FALSE(exists("misc/stdev_corr_neg.dat"));

	G.binary = 1;
	std::string d = path("bin");
	std::filesystem::create_directory(d);
	zarn_output_misc(d.c_str(), &mo, 2, tags, from, NULL, NULL, 0, &mb);
	// Binary keeps the column order of the storage behind the leading size, unlike the text form
	// above.
	EXPECT_EQ(doubles("bin/misc/covmat-eigenvectors.dat"), (std::vector<double>{ 2, 1, 2, 3, 4 }));
	// The binary form has neither count nor index and is one-based: 2, 0, 1 becomes 3, 1, 2.
	EXPECT_EQ(doubles("bin/misc/reordering.dat"), (std::vector<double>{ 3, 1, 2 }));
	EXPECT_EQ(read_text(path("bin/misc/mode-status.dat")), "3\n");
}

TEST_F(Misc, LincombMatricesFollowTheModelFileOrder)
{
	// Engine order: combination 0 is the model file's second, 1 its first.
	double corr[4] = { 1, 0.5, 0.5, 1 }, cov[4] = { 4, 1, 1, 9 };
	// Entries are one-based positions in the model file. Combination 0, with variance 4, goes to
	// position 2 and so to A[3]; combination 1, with variance 9, goes to A[0].
	double lc_order[2] = { 2, 1 };
	mo.compute_corr_lin = 2;
	mo.corr_lin = corr;
	mo.cov_lin = cov;
	zarn_output_misc(dir.c_str(), &mo, 0, NULL, NULL, NULL, lc_order, 0, &mb);
	Pronvek_matrix_tp *m = Pronvek_read_dravlon_file(path("misc/lincomb_derived_covariance_matrix.dat").c_str(), 0, 0);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->A[0], 9.0);
	EXPECT_EQ(m->A[3], 4.0);
	Pronvek_matrix_free(m);
	EXPECT_TRUE(exists("misc/lincomb_derived_correlation_matrix.dat"));
}

TEST_F(Misc, ConfigurationsOfThreadsOneAndTwoOfThree)
{
	Pronvek_openmp_tp omp = { 3, 0 }, *saved = Pronvek_openmp;
	// The global points to a local here, so it has to be restored before the test returns. That
	// happens right after the call, ahead of the checks.
	Pronvek_openmp = &omp;

	// Two nodes joined: entries (0,0), (0,1), (1,1); one constraint x0 + x1 = 0.
	int ii[3] = { 0, 0, 1 }, jj[3] = { 0, 1, 1 };
	double a[2] = { 1, 1 }, e[1] = { 0 };
	Pronvek_constr_tp constr;
	memset(&constr, 0, sizeof(constr));
	constr.nc = 1;
	constr.a_matrix = a;
	constr.e_vector = e;
	// Each configuration has eight slots, of which the first six are filled. The outer vector gets
	// its full size at once, so the data pointers stored in cf stay valid.
	std::vector<std::vector<double>> store(3 * 8);
	Pronvek_config_tp cf[3];
	Pronvek_config_tp *list1[2] = { &cf[0], &cf[1] }, *list2[1] = { &cf[2] };
	for (int k = 0; k < 3; k++) {
		double b = 10.0 * (k + 1);
		std::vector<double> *v = &store[8 * k];
		v[0] = { b + 0.5 };		       // theta
		v[1] = { b + 1, b + 2 };	       // mean
		v[2] = { b + 3, b + 4 };	       // improved mean
		v[3] = { NAN, b + 5 };	       // skewness
		v[4] = { b + 6, b + 7, b + 8 };	       // Q
		v[5] = { b + 9, NAN, b + 11 };	       // Qinv
		cf[k] = { -b, -b - 1, v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(), v[5].data() };
	}
	Pronvek_config_set_tp s1 = { 2, 3, 1, ii, jj, 2, NULL, &constr, list1 };
	Pronvek_config_set_tp s2 = { 2, 3, 1, ii, jj, 1, NULL, &constr, list2 };
	// One slot per thread: slot 0 has no store, slot 1 holds two configurations and slot 2 holds
	// one. The writer has to skip the null and merge the rest in order.
	Pronvek_config_set_tp *configs[3] = { NULL, &s1, &s2 };
	mo.nhyper = 1;
	double one[1] = { 1 };
	mo.cov_m = mo.eigenvectors = mo.eigenvalues = one;
	mo.configs = configs;
	double offset[1] = { 0.25 };
	char tag[] = "th", *tags[1] = { tag };
	char pt[] = "Predictor", *itag[1] = { pt };
	int istart[1] = { 0 }, in[1] = { 2 };
	mb.offset = offset;
	mb.predictor_n = 1;
	mb.idx_ntot = 1;
	mb.idx_tag = itag;
	mb.idx_start = istart;
	mb.idx_n = in;

	zarn_output_misc(dir.c_str(), &mo, 1, tags, NULL, NULL, NULL, 0, &mb);
	Pronvek_openmp = saved;

	EXPECT_EQ(read_text(path("misc/config/theta-tag.dat")), "th\n");
	EXPECT_EQ(read_text(path("misc/config/tag.dat")), "Predictor\n");
	EXPECT_EQ(read_text(path("misc/config/start.dat")), "0\n");
	EXPECT_EQ(read_text(path("misc/config/n.dat")), "2\n");

	// The reader walks the file front to back, so the order of the checks below is the file
	// layout; one field too many or too few shifts all that follows.
	binary_reader r(read_text(path("misc/config/configs.dat")));
	EXPECT_EQ(r.i32(), 2);
	EXPECT_EQ(r.i32(), 3);
	EXPECT_EQ(r.i32(), 1);
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(r.i32(), ii[k]);
	}
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(r.i32(), jj[k]);
	}
	EXPECT_EQ(r.i32(), 3);				       // configurations of both stores
	EXPECT_EQ(r.i32(), 1);				       // constraints
	EXPECT_EQ(r.f64(), 1.0);
	EXPECT_EQ(r.f64(), 1.0);
	EXPECT_EQ(r.f64(), 0.0);
	// The stored values include NaN on purpose, and a NaN is not equal to itself, so both being
	// NaN counts as a match.
	auto same = [](double x, double y) { return (isnan(x) && isnan(y)) || x == y; };
	for (int k = 0; k < 3; k++) {
		SCOPED_TRACE(k);
		// For k = 1, b is 20, so the record starts with -20, -21 and the theta value 20.5.
		EXPECT_EQ(r.f64(), cf[k].log_post);
		EXPECT_EQ(r.f64(), cf[k].log_post_unweighted);
		EXPECT_EQ(r.f64(), cf[k].theta[0]);
		for (int part = 1; part <= 3; part++) {
			for (double x : store[8 * k + part]) {
				EXPECT_TRUE(same(r.f64(), x));
			}
		}
		// The offsets sit between the skewness and the Q entries. Only one offset is given for two
		// nodes, so the second is filled with zero.
		EXPECT_EQ(r.f64(), 0.25);			       // offsets, then zeros
		EXPECT_EQ(r.f64(), 0.0);
		for (int part = 4; part <= 5; part++) {
			for (double x : store[8 * k + part]) {
				EXPECT_TRUE(same(r.f64(), x));
			}
		}
	}
	// Leftover bytes would mean the writer stores something the layout above does not account for.
	EXPECT_TRUE(r.done());
}

TEST_F(Misc, CpoPoAndDicRows)
{
	double c0 = 0.25, c2 = 0.5, p0 = 0.75, po0[2] = { 0.3, 0.01 };
	// A null entry becomes "nan" in its row. The arrays are independent: row 2 has a CPO value but
	// no PIT value.
	double *cv[3] = { &c0, NULL, &c2 }, *pv[3] = { &p0, NULL, NULL }, *ov[3] = { po0, NULL, NULL };
	Pronvek_ai_cpo_tp cpo = { 3, cv, 0.375, 0.35, pv, NULL };
	Pronvek_ai_po_tp po = { 3, ov };
	// The deviances cover two elements while the files need three rows, so the last row is filled
	// with NaN.
	double ed[2] = { 1.5, NAN }, de[2] = { 1.25, NAN }, fam[3] = { 0, 0, NAN };
	Pronvek_ai_dic_tp dic = { 3, 2, 1, 4, 2, ed, de };

	zarn_output_detail_cpo(dir.c_str(), &cpo, 3, 0);
	zarn_output_detail_po(dir.c_str(), &po, 3, 0);
	zarn_output_detail_dic(dir.c_str(), &dic, fam, 3, 0);
	EXPECT_EQ(read_text(path("cpo/cpo.dat")), "0 0.25\n1 nan\n2 0.5\n");
	EXPECT_EQ(read_text(path("cpo/pit.dat")), "0 0.75\n1 nan\n2 nan\n");
	EXPECT_FALSE(exists("cpo/failure.dat"));
	EXPECT_EQ(read_text(path("cpo/summary.dat")), "mean value: 0.375\ngeometric mean value: 0.35\n");
	EXPECT_EQ(read_text(path("po/po.dat")), "0 0.3 0.01\n1 nan nan\n2 nan nan\n");
	EXPECT_EQ(read_text(path("dic/dic.dat")), "mean of the deviance: 3\ndeviance of the mean: 2\n"
						  "effective number of parameters: 1\ndic: 4\n");
	Pronvek_matrix_tp *m = Pronvek_read_dravlon_file(path("dic/e_deviance.dat").c_str(), 0, -1);
	ASSERT_NE(m, nullptr);
	ASSERT_EQ(m->nrow, 3);
	EXPECT_EQ(m->A[0], 1.5);
	EXPECT_TRUE(isnan(m->A[1]) && isnan(m->A[2]));
	Pronvek_matrix_free(m);
	m = Pronvek_read_dravlon_file(path("dic/family_idx.dat").c_str(), 0, -1);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(m->A[1] == 0.0 && isnan(m->A[2]));
	Pronvek_matrix_free(m);

	G.binary = 1;
	std::string d = path("b");
	std::filesystem::create_directory(d);
	zarn_output_detail_cpo(d.c_str(), &cpo, 3, 0);
	zarn_output_detail_po(d.c_str(), &po, 3, 0);
	std::vector<double> v = doubles("b/cpo/cpo.dat");
	// One leading count and three rows of index and value make 7 doubles, so v[4] is the value of
	// row 1. The PO rows hold two values each: 1 + 3 * 3 = 10.
	ASSERT_EQ(v.size(), 7u);
	EXPECT_EQ(v[0], 3.0);
	EXPECT_EQ(v[1], 0.0);
	EXPECT_EQ(v[2], 0.25);
	EXPECT_TRUE(isnan(v[4]));
	v = doubles("b/po/po.dat");
	ASSERT_EQ(v.size(), 10u);
	EXPECT_EQ(v[0], 3.0);
	EXPECT_EQ(v[3], 0.01);
	EXPECT_EQ(doubles("b/cpo/summary.dat"), (std::vector<double>{ 0.375, 0.35 }));
}

TEST_F(Misc, ModesAndLinks)
{
	zarn_data_section_tp ds[3];
	memset(ds, 0, sizeof(ds));
	ds[0].predictor_invlinkfunc = link_log;
	ds[1].predictor_invlinkfunc = link_other;
	ds[2].predictor_invlinkfunc = link_log;
	// Covers the four outcomes: a link shared by sections 0 and 2, one used by section 1 alone, no
	// link, and a link that none of the sections uses.
	static zarn_link_func_tp *obs[4] = { link_log, link_other, NULL, link_identity };
	mb.nds = 3;
	mb.data_sections = ds;
	mb.predictor_ndata = 4;
	mb.predictor_invlinkfunc = obs;
	double x[2] = { 0.5, -1 };

	for (int binary = 0; binary <= 1; binary++) {
		G.binary = binary;
		std::string r = "r" + std::to_string(binary);
		std::filesystem::create_directory(path(r));
		zarn_output_linkfunctions(path(r).c_str(), &mb);
		zarn_output_detail_x(path(r).c_str(), x, 2);
		EXPECT_EQ(read_text(path(r + "/linkfunctions.names")), "log\ninvalid\nlog\n");
		// This file is binary whatever G.binary says, so both rounds read it the same way.
		binary_reader b(read_text(path(r + "/linkfunctions.link")));
		EXPECT_EQ(b.i32(), 4);
		EXPECT_EQ(b.f64(), 0.0);		       // the lower of two sections with the log link
		EXPECT_EQ(b.f64(), 1.0);
		EXPECT_TRUE(isnan(b.f64()));	       // no link
		EXPECT_TRUE(isnan(b.f64()));	       // a link no section has
		EXPECT_TRUE(b.done());
		if (binary) {
			// The binary form starts with the count 2; the text form has no count, only one value
			// per line with twelve decimals.
			EXPECT_EQ(doubles(r + "/.x_mode"), (std::vector<double>{ 2, 0.5, -1 }));
		} else {
			EXPECT_EQ(read_text(path(r + "/.x_mode")), "0.500000000000\n-1.000000000000\n");
		}
	}
}

} // namespace
