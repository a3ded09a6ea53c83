// The LINCOMB binary file: the input is the file of a LINCOMB section of a
// model with the blocks "predictor" (4 nodes) and "u" (3 nodes). The first
// byte is the section's FILE.OFFSET (0 to 7); the rest is the file.
#include <string>

#include "support.h"
#include "zarn-model.h"

namespace {

void build(void *arg)
{
	const std::string *model = (const std::string *) arg;
	(void) zarn_build(model->c_str(), 0, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_init();
	static std::string models[8], path;
	if (path.empty()) {
		path = fuzz_path("lincomb");
		for (int off = 0; off < 8; off++) {
			models[off] = fuzz_path(("model" + std::to_string(off) + ".ini").c_str());
			std::string text = "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 4\nfixed = 1\n"
					   "[u]\ntype = ffield\nmodel = iid\nn = 3\nfixed = 1\ncovariates = " +
					   fuzz_path("covariates") + "\n[l]\ntype = lincomb\nlincomb.order = 1\nfilename = " +
					   path + "\nfile.offset = " + std::to_string(off) + "\n";
			fuzz_write(models[off], (const uint8_t *) text.data(), text.size());
		}
		fuzz_write(fuzz_path("covariates"), (const uint8_t *) "0 0\n1 1\n", 8);
	}
	if (size == 0) {
		return 0;
	}
	fuzz_write(path, data + 1, size - 1);
	fuzz_run(build, &models[data[0] % 8]);
	return 0;
}
