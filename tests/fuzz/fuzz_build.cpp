// The program's build step on a whole model with its data: the input is the
// model file followed by any number of files, each introduced by a line
// "=== NAME" (NAME of letters, digits, '.', '_' and '-', at most 64, not
// beginning with '.'), all written into an empty working directory in which
// zarn_build runs on the model file (no results folder is made). A stop with
// status 1 is a refused input; every other end is a finding.
//
// The build runs in that directory, so the fuzzer's corpus and artifact paths
// must be absolute (scripts/fuzz.sh passes them so). Models that could reach
// outside the directory or wait for another process are skipped: a model file
// with "..", with a '/' that does not begin "/dev/", or naming "rgeneric"; so
// are numbers of seven digits or more, whose sizes the fuzzer's memory limit
// (far below the machine's, which the build checks sizes against) cannot hold.
#include <ctype.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sparse-interface.h"
#include "support.h"
#include "zarn-model.h"
#include "zarn.h"

namespace {

const char MARK[] = "=== ";

struct state_tp {
	std::string home, work;		       // the fuzzer's directory; the build's
	G_tp G0;			       // the run settings before any input
	int smtp0, reorder0;
};

state_tp S;

bool valid_name(const std::string &name)
{
	if (name.empty() || name.size() > 64 || name[0] == '.') {
		return false;
	}
	for (char c : name) {
		if (!isalnum((unsigned char) c) && c != '.' && c != '_' && c != '-') {
			return false;
		}
	}
	return true;
}

// Whether the model text stays inside the working directory, needs no peer
// and holds no number of seven digits or more.
bool model_is_safe(const std::string &text)
{
	if (text.find("..") != std::string::npos) {
		return false;
	}
	for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
		if (text.compare(at, 5, "/dev/") != 0) {
			return false;
		}
		at += 4;
	}
	int digits = 0;
	for (char c : text) {
		digits = (isdigit((unsigned char) c) ? digits + 1 : 0);
		if (digits >= 7) {
			return false;
		}
	}
	return strcasestr(text.c_str(), "rgeneric") == NULL;
}

// The start of the first marker line at or after from, or the input's length.
size_t next_mark(const std::string &in, size_t from)
{
	for (size_t p = from; p < in.size(); p = in.find('\n', p) + 1) {
		if (in.compare(p, strlen(MARK), MARK) == 0) {
			return p;
		}
		if (in.find('\n', p) == std::string::npos) {
			break;
		}
	}
	return in.size();
}

// Removes the working directory at exit.
void remove_work(void)
{
	std::error_code ec;
	std::filesystem::remove_all(S.work, ec);
}

// Empties the working directory.
void clear_work(void)
{
	std::error_code ec;
	for (const auto &e : std::filesystem::directory_iterator(S.work, ec)) {
		std::filesystem::remove_all(e.path(), ec);
	}
}

void build(void *)
{
	zarn_build("model.ini", 0, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_init();
	if (S.work.empty()) {
		char *cwd = getcwd(NULL, 0);
		fuzz_check(cwd != NULL, "the fuzzer's directory");
		S.home = cwd;
		free(cwd);
		S.work = fuzz_path("build");
		fuzz_check(mkdir(S.work.c_str(), 0700) == 0, "the working directory");
		atexit(remove_work);
		S.G0 = G;
		S.smtp0 = Pronvek_smtp;
		S.reorder0 = Pronvek_reorder;
	}

	// The model, then the files.
	std::string in((const char *) data, size);
	size_t at = next_mark(in, 0);
	std::string model = in.substr(0, at);
	if (!model_is_safe(model)) {
		return 0;
	}
	clear_work();
	fuzz_check(chdir(S.work.c_str()) == 0, "into the working directory");
	fuzz_write("model.ini", (const uint8_t *) model.data(), model.size());
	while (at < in.size()) {
		size_t head = at + strlen(MARK), eol = in.find('\n', head);
		if (eol == std::string::npos) {
			break;
		}
		std::string name = in.substr(head, eol - head);
		size_t next = next_mark(in, eol + 1);
		if (valid_name(name) && name != "model.ini") {
			std::string body = in.substr(eol + 1, next - (eol + 1));
			fuzz_write(name, (const uint8_t *) body.data(), body.size());
		}
		at = next;
	}

	G = S.G0;
	Pronvek_smtp = S.smtp0;
	Pronvek_reorder = S.reorder0;
	fuzz_run(build, NULL);
	fuzz_check(chdir(S.home.c_str()) == 0, "back to the fuzzer's directory");
	return 0;
}
