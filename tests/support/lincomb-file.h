// Byte fixtures of LINCOMB files: one record of named blocks, each with its
// 1-based positions and weights, with counts that tests may falsify.
#ifndef ZARN_TEST_LINCOMB_FILE_H
#define ZARN_TEST_LINCOMB_FILE_H

#include <limits.h>

#include <string>
#include <vector>

#include "dravlon_fixtures.h"

struct lincomb_block {
	std::string name;
	std::vector<int> index;			       // 1-based positions in the block
	std::vector<double> weight;		       // one per position
	int len = INT_MIN;			       // written name length; INT_MIN: the true one
	int npairs = INT_MIN;			       // written pair count; INT_MIN: the true one
};

// The record: nblocks (-1: the number of blocks), then each block as len,
// name and NUL, npairs, the positions as int32 and the weights as float64.
dravlon::bytes lincomb_record(const std::vector<lincomb_block> &blocks, int nblocks = -1);

#endif
