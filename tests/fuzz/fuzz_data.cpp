// The data-file readers, each on a model that names the input as one of its
// files: the data file of a DATA section of each row width, its weights file,
// a component's covariates and extra constraints, and the predictor's offsets
// and cross constraints. The first byte picks the model; the rest is the file.
// The readers are also called directly, on every row width and as ints.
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

const char *const PREDICTOR = "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 4\nfixed = 1\n";

// The model that reads the input at path as the file of variant v.
std::string model(int v, const std::string &path, const std::string &data, const std::string &cov)
{
	std::string p = PREDICTOR, tail;
	const std::string iid = "[u]\ntype = ffield\nmodel = iid\nn = 3\nfixed = 1\n";
	const std::string gauss = "[d]\ntype = data\nlikelihood = gaussian\nlink.model = identity\nfixed = 1\n";
	switch (v) {
	case 0:
		return p + "[d]\ntype = data\nlikelihood = gaussian\nfilename = " + path + "\nfixed = 1\n";
	case 1:
		return p + "[d]\ntype = data\nlikelihood = tstrata\nfilename = " + path + "\n";
	case 2:
		return p + "[d]\ntype = data\nlikelihood = exponential\nfilename = " + path + "\n";
	case 3:
		return p + gauss + "filename = " + data + "\nweights = " + path + "\n";
	case 4:
		return p + iid + "covariates = " + path + "\n";
	case 5:
		return p + iid + "covariates = " + cov + "\nweights = " + path + "\n";
	case 6:
		return p + iid + "covariates = " + cov + "\nextraconstraint = " + path + "\n";
	case 7:
		return "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 4\nfixed = 1\noffset = " + path + "\n";
	default:
		return "[problem]\ntype = problem\n[predictor]\ntype = predictor\nn = 4\nfixed = 1\ncross.constraint = " +
		       path + "\n";
	}
}

const int NVARIANTS = 9;

struct input_tp {
	std::string model, file;
	int direct;
};

void build(void *arg)
{
	const input_tp *in = (const input_tp *) arg;
	(void) zarn_build(in->model.c_str(), 0, 0);
}

void read_direct(void *arg)
{
	const input_tp *in = (const input_tp *) arg;
	const char *f = in->file.c_str();
	double *x = NULL;
	int *ix = NULL, n = 0, rows = 0;
	if (zarn_read_data_all(&x, &n, f) == 0) {
		fuzz_check((n == 0) == (x == NULL), "numbers and their count agree");
		Free(x);
	}
	int width = in->direct % 6;
	zarn_read_data_general(&x, NULL, &rows, f, 7, width, -1.0, width + 1, 0);
	Free(x);
	zarn_read_data_general(NULL, &ix, &rows, f, 7, 0, 2.0, 1, 0);
	Free(ix);
	Pronvek_constr_tp *c = zarn_read_constraint(f, 1 + in->direct % 4);
	Pronvek_free_constr(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_init();
	static std::string models[NVARIANTS], path;
	if (path.empty()) {
		path = fuzz_path("input");
		std::string d = fuzz_path("data"), cov = fuzz_path("covariates");
		fuzz_write(d, (const uint8_t *) "0 1 0.5\n2 1 1.5\n", 16);
		fuzz_write(cov, (const uint8_t *) "0 0\n1 1\n", 8);
		for (int v = 0; v < NVARIANTS; v++) {
			models[v] = fuzz_path(("model" + std::to_string(v) + ".ini").c_str());
			std::string text = model(v, path, d, cov);
			fuzz_write(models[v], (const uint8_t *) text.data(), text.size());
		}
	}
	if (size == 0) {
		return 0;
	}
	int choice = data[0];
	fuzz_write(path, data + 1, size - 1);
	input_tp in = { models[choice % NVARIANTS], path, choice / NVARIANTS };
	if (choice < 2 * NVARIANTS) {
		fuzz_run(build, &in);
	} else {
		fuzz_run(read_direct, &in);
	}
	return 0;
}
