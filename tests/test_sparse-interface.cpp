#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "captured-errors.h"
#include "error-handler.h"
#include "sparse-interface.h"


TEST(SparseGlobals, InitialValues)
{
	EXPECT_EQ(Pronvek_smtp, Pronvek_SMTP_TAUCS);
	EXPECT_EQ(Pronvek_reorder, 0);
	EXPECT_EQ(Pronvek_catch_error_for_zarn, 0);
	EXPECT_EQ(Pronvek_global_node.factor, 2.0);
	EXPECT_EQ(Pronvek_global_node.degree, INT_MAX);
}

TEST(SparseSmtp, ValidSolverTypes)
{
	struct {
		int smtp, valid;
	} cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 0}};
	for (auto &c : cases) {
		EXPECT_EQ(Pronvek_valid_smtp(c.smtp), c.valid) << c.smtp;
	}
}

TEST(ReorderIds, NamesAndIdsRoundTrip)
{
	struct {
		int id;
		const char *name;
	} table[] = {{-1, "auto"},	{0, "default"}, {1, "identity"}, {2, "band"},	  {3, "metis"},
		     {4, "genmmd"},	{5, "amd"},	{6, "md"},	 {7, "mmd"},	  {8, "amdbar"},
		     {9, "amdc"},	{10, "amdbarc"}, {11, "reverseidentity"}};
	captured_errors rec;
	testing::internal::CaptureStderr();
	for (auto &t : table) {
		EXPECT_STREQ(Pronvek_reorder_name(t.id), t.name);
		EXPECT_EQ(Pronvek_reorder_id(t.name), t.id) << t.name;
	}
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(rec.last_code(), -1) << "no error expected";
}

TEST(ReorderIds, CaseDoesNotMatter)
{
	struct {
		const char *name;
		int id;
	} cases[] = {{"METIS", 3}, {"ReverseIdentity", 11}, {"AUTO", -1}, {"Auto", -1}, {"AmdBarC", 10}, {"MD", 6}};
	captured_errors rec;
	testing::internal::CaptureStderr();
	for (auto &c : cases) {
		EXPECT_EQ(Pronvek_reorder_id(c.name), c.id) << c.name;
	}
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(rec.last_code(), -1);
}

TEST(ReorderIds, UnknownNameReportsErrorNine)
{
	for (const char *name : {"metis4", "", "amd c"}) {
		captured_errors rec;
		testing::internal::CaptureStderr();
		EXPECT_EQ(Pronvek_reorder_id(name), -1);
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
			  std::string("\n\t*** ERROR *** Reordering [") + name + "] not defined.\n");
		EXPECT_EQ(rec.last_code(), Pronvek_ERR_PARAM);
		EXPECT_EQ(rec.last_msg(), "Condition `0 == 1' is not TRUE");
	}
}

TEST(ReorderIds, UnknownIdReportsErrorNine)
{
	for (int id : {12, -2, INT_MIN}) {
		captured_errors rec;
		testing::internal::CaptureStderr();
		EXPECT_STREQ(Pronvek_reorder_name(id), "(unknown reording)");
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
			  "\n\t*** ERROR *** Reordering [" + std::to_string(id) + "] not defined.\n");
		EXPECT_EQ(rec.last_code(), Pronvek_ERR_PARAM);
		EXPECT_EQ(rec.last_msg(), "Condition `0 == 1' is not TRUE");
	}
}

TEST(ReorderIdsDeathTest, DefaultHandlerStopsOnUnknownName)
{
	EXPECT_DEATH(Pronvek_reorder_id("nosuchordering"), "Reordering \\[nosuchordering\\] not defined");
}
