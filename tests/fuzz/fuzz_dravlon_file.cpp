// Mesh-tool matrix files from a regular file: a matrix that comes back must
// keep the record's invariants, and every look-up must agree with its entries.
#include "dravlon-io.h"
#include "support.h"
#include "walk-matrix.h"

static void read_one(const char *path)
{
	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(path, 0, -1);
	if (M) {
		fuzz_walk_matrix(M);
	}
	Pronvek_matrix_free(M);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_file(data, size, "matrix", read_one);
	return 0;
}
