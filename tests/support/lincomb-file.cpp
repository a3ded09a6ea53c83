/*
 * Serialises blocks into one byte record in which an overridden count changes only the integer
 * written.
 */
#include "lincomb-file.h"

dravlon::bytes lincomb_record(const std::vector<lincomb_block> &blocks, int nblocks)
{
	dravlon::bytes b;
	dravlon::put_int(b, nblocks < 0 ? (int) blocks.size() : nblocks);
	for (const lincomb_block &k : blocks) {
		// With len = 99 and name "ab" the integer is 99, but two bytes and the NUL still follow.
		dravlon::put_int(b, k.len == INT_MIN ? (int) k.name.size() : k.len);
		b.insert(b.end(), k.name.begin(), k.name.end());
		b.push_back(0);
		dravlon::put_int(b, k.npairs == INT_MIN ? (int) k.index.size() : k.npairs);
		for (int i : k.index) {
			dravlon::put_int(b, i);
		}
		for (double w : k.weight) {
			dravlon::put_double(b, w);
		}
	}
	return b;
}
