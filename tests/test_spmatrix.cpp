#include <gtest/gtest.h>

#include "spmatrix.h"

TEST(Spmatrix, InitReadsZero)
{
	spmatrix M;
	ASSERT_EQ(spmatrix_init(&M), 0);
	EXPECT_EQ(M.size, 313);
	EXPECT_EQ(spmatrix_value(&M, 3, 4), 0.0);
	spmatrix_set(&M, 3, 4, 2.5);
	EXPECT_EQ(spmatrix_value(&M, 3, 4), 2.5);
	EXPECT_EQ(spmatrix_value(&M, 4, 3), 0.0);
	spmatrix_free(&M);
}
