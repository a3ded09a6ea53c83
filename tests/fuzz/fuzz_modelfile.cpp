// The model-file reader: the input loaded as a model file, then every entry
// read through each getter (so every value goes through variable
// replacement), every section enumerated and the unused entries reported.
// Variables may also come from the environment ("zarn_" + name).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "iniparser.h"
#include "support.h"

// The dictionary of the current input, freed also after a stop.
static dictionary *d = NULL;

static void read_all(void *arg)
{
	const std::string *path = (const std::string *) arg;
	d = iniparser_load(path->c_str());
	fuzz_check(d != NULL, "a readable file loads");

	int nsec = iniparser_getnsec(d);
	for (int i = 0; i < nsec; i++) {
		fuzz_check(iniparser_getsecname(d, i) != NULL, "section name");
	}
	fuzz_check(iniparser_getsecname(d, nsec) == NULL, "no section past the count");

	std::vector<std::string> entries;
	for (int s = 0; s < d->size; s++) {
		if (d->key[s] && strchr(d->key[s], '|')) {
			entries.push_back(d->key[s]);
		}
	}
	for (const std::string &e : entries) {
		char *v = iniparser_getstring(d, e.c_str(), NULL);
		char *again = iniparser_getstring(d, e.c_str(), NULL);
		fuzz_check(!v == !again && (!v || strcmp(v, again) == 0), "every read of a key yields the same text");
		(void) iniparser_getint(d, e.c_str(), -1);
		(void) iniparser_getdouble(d, e.c_str(), -1.0);
		(void) iniparser_getboolean(d, e.c_str(), -1);
	}
	FILE *devnull = fopen("/dev/null", "w");
	fuzz_check(dictionary_dump_unused(d, devnull) == 0 || !entries.empty(), "unused entries");
	fclose(devnull);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_init();
	setenv("zarn_env", "from the environment", 1);
	setenv("zarn_loop", "$loop", 1);
	std::string path = fuzz_path("model.ini");
	fuzz_write(path, data, size);
	fuzz_run(read_all, &path);
	iniparser_freedict(d);
	d = NULL;
	return 0;
}
