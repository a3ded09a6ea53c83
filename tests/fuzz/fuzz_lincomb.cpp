// The LINCOMB binary file: the input is the file of a LINCOMB section of a
// model with the blocks "predictor" (4 nodes) and "u" (3 nodes). The first
// byte is the section's FILE.OFFSET (0 to 7); the rest is the file. The model
// is built once; each input is then parsed as its one LINCOMB section again.
#include <string.h>

#include <string>

#include "error-handler.h"
#include "iniparser.h"
#include "support.h"
#include "zarn-model.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

const int NOFFSETS = 8;

struct state_tp {
	zarn_tp *mb;
	dictionary *ini[NOFFSETS];	       // the model with FILE.OFFSET = 0 .. 7
	int sec;			       // index of the LINCOMB section
	std::string input;
};

state_tp S;

std::string model_text(const std::string &cov, const std::string &input, int offset)
{
	return "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 4\nfixed = 1\n"
	       "[u]\ntype = ffield\nmodel = iid\nn = 3\nfixed = 1\ncovariates = " + cov +
	       "\n[l]\ntype = lincomb\nlincomb.order = 1\nfilename = " + input + "\nfile.offset = " +
	       std::to_string(offset) + "\n";
}

void setup(void)
{
	std::string cov = fuzz_path("covariates");
	S.input = fuzz_path("lincomb");
	fuzz_write(cov, (const uint8_t *) "0 0\n1 1\n", 8);
	// A valid file for the build: one block "u" with weight 1 at position 2.
	std::string valid;
	auto put = [&valid](const void *p, size_t n) { valid.append((const char *) p, n); };
	const int32_t nblocks = 1, len = 1, npairs = 1, pos = 2;
	const double weight = 1.0;
	put(&nblocks, 4);
	put(&len, 4);
	put("u", 2);
	put(&npairs, 4);
	put(&pos, 4);
	put(&weight, 8);
	fuzz_write(S.input, (const uint8_t *) valid.data(), valid.size());

	for (int off = 0; off < NOFFSETS; off++) {
		std::string path = fuzz_path(("model" + std::to_string(off) + ".ini").c_str());
		std::string text = model_text(cov, S.input, off);
		fuzz_write(path, (const uint8_t *) text.data(), text.size());
		S.ini[off] = iniparser_load(path.c_str());
		fuzz_check(S.ini[off] != NULL, "the model loads");
	}
	S.mb = zarn_build(fuzz_path("model0.ini").c_str(), 0, 0);
	fuzz_check(S.mb && S.mb->nlc == 1, "the model builds");
	for (int i = 0; i < iniparser_getnsec(S.ini[0]); i++) {
		if (strcmp(iniparser_getsecname(S.ini[0], i), "l") == 0) {
			S.sec = i;
		}
	}
}

// Drops the combination that the last parse appended.
void drop_last(zarn_tp *mb)
{
	for (int k = 0; k < mb->nlc; k++) {
		Pronvek_lc_tp *lc = mb->lc_lc[k];
		if (lc) {
			Free(lc->idx);
			Free(lc->weight);
			Free(lc->tinfo);
			Free(lc);
		}
		Free(mb->lc_tag[k]);
		Free(mb->lc_dir[k]);
		Free(mb->lc_output[k]);
	}
	mb->nlc = 0;
}

void parse(void *arg)
{
	int off = *(const int *) arg;
	zarn_parse_lincomb(S.mb, S.ini[off], S.sec);
	fuzz_check(S.mb->nlc <= 1, "one section, at most one combination");
	if (S.mb->nlc == 1) {
		const Pronvek_lc_tp *lc = S.mb->lc_lc[0];
		for (int i = 0; i < lc->n; i++) {
			fuzz_check(lc->idx[i] >= 0 && lc->idx[i] < 7, "positions inside the model's blocks");
			fuzz_check(i == 0 || lc->idx[i - 1] <= lc->idx[i], "positions in order");
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_init();
	if (!S.mb) {
		setup();
	}
	drop_last(S.mb);
	if (size == 0) {
		return 0;
	}
	int off = data[0] % NOFFSETS;
	fuzz_write(S.input, data + 1, size - 1);
	fuzz_run(parse, &off);
	return 0;
}
