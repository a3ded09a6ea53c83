#include <gtest/gtest.h>

#include "hash.h"

TEST(MapKit, InitSizes)
{
	map_ii m;
	ASSERT_EQ(map_ii_init(&m), 0);
	EXPECT_EQ(m.size, 313);
	EXPECT_EQ(m.maxfill, 156);
	EXPECT_EQ(m.minused, 62);
	map_ii_set(&m, 7, 70);
	EXPECT_EQ(map_ii_value(&m, 7), 70);
	map_ii_free(&m);
}
