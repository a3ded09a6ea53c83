// The generator-state file of the sampling mode: the input is the state file
// of a run that draws two samples of a small field, restores the state from
// the file first and saves it at the end.
#include <stdio.h>
#include <string.h>

#include "random.h"
#include "support.h"
#include "zarn.h"

typedef struct {
	std::string precision, out, state, missing;
} files_tp;

static void sample(void *arg)
{
	const files_tp *f = (const files_tp *) arg;
	const char *none = f->missing.c_str();
	zarn_qsample(f->precision.c_str(), f->out.c_str(), "2", f->state.c_str(), none, none, none, none);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_init();
	static files_tp f;
	if (f.precision.empty()) {
		f = { fuzz_path("precision"), fuzz_path("samples"), fuzz_path("state"), fuzz_path("missing") };
		const char *q = "0 0 2\n0 1 -1\n1 1 2\n";
		fuzz_write(f.precision, (const uint8_t *) q, strlen(q));
	}
	Pronvek_rng_init(1);
	fuzz_write(f.state, data, size);
	fuzz_run(sample, &f);
	return 0;
}
