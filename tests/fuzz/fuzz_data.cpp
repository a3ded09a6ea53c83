// The data-file readers. The first byte picks the reader, the rest is the
// file: below 100, the data file of a DATA section of family 1 + byte % 50
// (every row width), or (50 to 99) the weights file of a Gaussian section;
// from 100 on, the numbers of the file as a whole, as indexed vectors of
// doubles and ints, and as constraints. The model is built once; each input
// is then read into its DATA section again.
#include <stdio.h>
#include <string.h>

#include <string>

#include "error-handler.h"
#include "iniparser.h"
#include "support.h"
#include "zarn-model.h"
#include "zarn-read-data.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

struct state_tp {
	zarn_tp *mb;
	dictionary *plain, *weights;	       // the model without and with WEIGHTS = the input
	int sec_plain, sec_weights;	       // index of the DATA section in each
	char *input, *valid;		       // the input's path; a valid Gaussian data file
};

state_tp S;

int section_of(dictionary *d, const char *name)
{
	for (int i = 0; i < iniparser_getnsec(d); i++) {
		if (strcmp(iniparser_getsecname(d, i), name) == 0) {
			return i;
		}
	}
	fuzz_check(false, "the model has its DATA section");
	return -1;
}

dictionary *model(const char *name, const std::string &text)
{
	std::string path = fuzz_path(name);
	fuzz_write(path, (const uint8_t *) text.data(), text.size());
	dictionary *d = iniparser_load(path.c_str());
	fuzz_check(d != NULL, "the model loads");
	return d;
}

void setup(void)
{
	std::string input = fuzz_path("input"), valid = fuzz_path("data");
	fuzz_write(valid, (const uint8_t *) "0 1 0.5\n2 1 1.5\n", 16);
	std::string text = "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 4\nfixed = 1\n[d]\ntype = data\n"
			   "likelihood = gaussian\nlink.model = identity\nfixed = 1\nfilename = " + valid + "\n";
	S.plain = model("plain.ini", text);
	S.weights = model("weights.ini", text + "weights = " + input + "\n");
	S.sec_plain = section_of(S.plain, "d");
	S.sec_weights = section_of(S.weights, "d");
	S.mb = zarn_build(fuzz_path("plain.ini").c_str(), 0, 0);
	fuzz_check(S.mb && S.mb->nds == 1 && S.mb->predictor_ndata == 4, "the model builds");
	S.input = Pronvek_strdup(input.c_str());
	S.valid = Pronvek_strdup(valid.c_str());
}

void read_likelihood(void *arg)
{
	int choice = *(const int *) arg;
	zarn_data_section_tp *ds = &S.mb->data_sections[0];
	bool weights = choice >= 50;
	ds->data_id = (weights ? 1 : 1 + choice % 50);
	ds->data_file = (weights ? S.valid : S.input);
	zarn_read_data_likelihood(S.mb, (weights ? S.weights : S.plain), (weights ? S.sec_weights : S.sec_plain));
	fuzz_check(ds->ndata >= 0 && ds->ndata <= S.mb->predictor_ndata * 1000, "row count");
}

void read_direct(void *arg)
{
	int direct = *(const int *) arg;
	const char *f = S.input;
	double *x = NULL;
	int *ix = NULL, n = 0, rows = 0;
	if (zarn_read_data_all(&x, &n, f) == 0) {
		fuzz_check((n == 0) == (x == NULL), "numbers and their count agree");
		Free(x);
	}
	int width = direct % 6;
	zarn_read_data_general(&x, NULL, &rows, f, 7, width, -1.0, width + 1, 0);
	Free(x);
	zarn_read_data_general(NULL, &ix, &rows, f, 7, 0, 2.0, 1, 0);
	Free(ix);
	Pronvek_constr_tp *c = zarn_read_constraint(f, 1 + direct % 4);
	Pronvek_free_constr(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_init();
	if (!S.mb) {
		setup();
	}
	if (size == 0) {
		return 0;
	}
	int choice = data[0];
	fuzz_write(S.input, data + 1, size - 1);
	fuzz_run(choice < 100 ? read_likelihood : read_direct, &choice);
	return 0;
}
