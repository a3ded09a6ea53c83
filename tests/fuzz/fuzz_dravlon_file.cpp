// Mesh-tool matrix files from a regular file: a matrix that comes back must
// keep the record's invariants, and every look-up must agree with its entries.
#include "dravlon-io.h"
#include "support.h"
#include "walk-matrix.h"

static void read_one(void *arg)
{
	const std::string *path = (const std::string *) arg;
	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(path->c_str(), 0, -1);
	if (M) {
		fuzz_walk_matrix(M);
	}
	Pronvek_matrix_free(M);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_init();
	std::string path = fuzz_path("matrix");
	fuzz_write(path, data, size);
	fuzz_run(read_one, &path);
	return 0;
}
