// Shared pieces of the fuzz targets.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <omp.h>

#include "error-handler.h"
#include "stop.h"
#include "support.h"

// Set by fuzz_init; fuzz_path called before that would give "/name" in the root directory.
static std::string tmpdir;
// Files to unlink at exit. A file in tmpdir that is not listed here makes the rmdir in remove_made
// fail, because the directory is not empty.
static std::vector<std::string> made;

void fuzz_exit(int status)
{
	throw fuzz_stop { status };
}

static void remove_made(void)
{
	for (const std::string &p : made) {
		unlink(p.c_str());
	}
	rmdir(tmpdir.c_str());
}

void fuzz_init(void)
{
	static bool done = false;
	if (done) {
		return;
	}
	done = true;

	// mkdtemp overwrites the X characters in place, so this has to be a writable array.
	char templ[] = "/tmp/zarn-fuzz-XXXXXX";
	fuzz_check(mkdtemp(templ) != NULL, "cannot make the temporary directory");
	tmpdir = templ;
	atexit(remove_made);

	Pronvek_set_error_handler_off();
	signal(SIGPIPE, SIG_IGN);
	omp_set_num_threads(1);
	FILE *devnull = fopen("/dev/null", "w");
	fuzz_check(devnull != NULL, "cannot open /dev/null");
	// Only the stream pointers change. Descriptor 2 stays as it was, and fuzz_check writes to it
	// directly.
	stdout = devnull;
	stderr = devnull;
}

std::string fuzz_path(const char *name)
{
	// Targets ask for the same name on every input, so a path is listed once and the list does not
	// grow with the run.
	std::string p = tmpdir + "/" + name;
	for (const std::string &q : made) {
		if (q == p) {
			return p;
		}
	}
	made.push_back(p);
	return p;
}

void fuzz_write(const std::string &path, const uint8_t *data, size_t size)
{
	FILE *fp = fopen(path.c_str(), "wb");
	bool ok = fp && (size == 0 || fwrite(data, 1, size, fp) == size);
	// fclose comes first in the condition so that the file is closed even after a short write; its
	// own failure counts too, since buffered bytes may only be written then.
	ok = (fp && fclose(fp) == 0) && ok;
	fuzz_check(ok, "cannot write the input file");
}

void fuzz_run(void (*fn)(void *arg), void *arg)
{
	try {
		fn(arg);
	} catch (const fuzz_stop &s) {
		if (s.status != 1) {
			char text[64];
			snprintf(text, sizeof(text), "stopped with status %d", s.status);
			fuzz_check(false, text);
		}
	}
}

typedef struct {
	void (*fn)(const char *path);
	std::string path;
} file_run_tp;

static void run_on_file(void *arg)
{
	file_run_tp *r = (file_run_tp *) arg;
	r->fn(r->path.c_str());
}

void fuzz_file(const uint8_t *data, size_t size, const char *name, void (*fn)(const char *path))
{
	fuzz_init();
	file_run_tp r = { fn, fuzz_path(name) };
	fuzz_write(r.path, data, size);
	fuzz_run(run_on_file, &r);
}

void fuzz_check(bool ok, const char *what)
{
	if (!ok) {
		(void) !write(2, "fuzz check failed: ", 19);
		(void) !write(2, what, strlen(what));
		(void) !write(2, "\n", 1);
		abort();
	}
}
