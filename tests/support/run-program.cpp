/*
 * Runs a program in a forked child and gathers its result through files. run_program reserves two
 * temporary files, has start_program launch the child with its output appended to them, waits, and
 * only then reads them, so the output is complete. The remaining helpers read and write whole
 * files and keep a per-process list of temporary directories to remove at exit.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "run-program.h"

pid_t start_program(const std::string &path, const std::vector<std::string> &args, const std::string &cwd,
		    const std::string &out_path, const std::string &err_path, unsigned timeout)
{
	// The entries point into path and args without copying, and the null pointer ends the list as
	// execv requires.
	std::vector<char *> argv;
	argv.push_back(const_cast<char *>(path.c_str()));
	for (const std::string &a : args) {
		argv.push_back(const_cast<char *>(a.c_str()));
	}
	argv.push_back(nullptr);

	fflush(stdout);
	fflush(stderr);
	pid_t pid = fork();
	if (pid == 0) {
		// The child leaves through _exit, so the exit handlers inherited from the test process do
		// not run in it. Status 126 means that cwd could not be entered, 127 that the program
		// could not be started. Relative paths are resolved after this change of directory.
		if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
			_exit(126);
		}
		int in_fd = open("/dev/null", O_RDONLY);
		int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
		int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
		dup2(in_fd, 0);
		dup2(out_fd, 1);
		dup2(err_fd, 2);
		if (timeout > 0) {
			// A pending alarm survives execv, so it also limits the new program.
			alarm(timeout);
		}
		execv(path.c_str(), argv.data());
		_exit(127);
	}
	return pid;
}

program_result run_program(const std::string &path, const std::vector<std::string> &args, const std::string &cwd,
			   unsigned timeout)
{
	program_result r = { -1, "", "" };
	char out_name[] = "/tmp/zarn-run-out-XXXXXX", err_name[] = "/tmp/zarn-run-err-XXXXXX";
	int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
	EXPECT_TRUE(out_fd >= 0 && err_fd >= 0) << "no temporary files for the program's output";
	// Only the names are needed; the child opens the files again by path.
	close(out_fd);
	close(err_fd);

	pid_t pid = start_program(path, args, cwd, out_name, err_name, timeout);
	int st = 0;
	waitpid(pid, &st, 0);
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	r.out = read_text(out_name);
	r.err = read_text(err_name);
	unlink(out_name);
	unlink(err_name);
	return r;
}

// The folders are removed when the process that made them exits; a forked
// child (a death test) that exits leaves its parent's folders alone.
static std::vector<std::string> &temp_dirs(void)
{
	static std::vector<std::string> dirs;
	static pid_t owner = 0;
	if (owner == 0) {
		owner = getpid();
		// Registered after dirs is constructed, so at exit the handler runs before dirs is
		// destroyed.
		atexit([]() {
			if (getpid() != owner) {
				return;
			}
			for (const std::string &d : temp_dirs()) {
				std::error_code ec;
				std::filesystem::remove_all(d, ec);
			}
		});
	}
	return dirs;
}

std::string make_temp_dir(const std::string &name)
{
	std::string templ = "/tmp/zarn-test-" + name + "-XXXXXX";
	// mkdtemp replaces the X characters in place and needs a writable, terminated buffer.
	std::vector<char> buf(templ.begin(), templ.end());
	buf.push_back('\0');
	const char *dir = mkdtemp(buf.data());
	EXPECT_NE(dir, nullptr) << "no temporary directory";
	std::string d = dir ? dir : "/tmp";
	// The fallback /tmp is not registered, or the exit handler would delete it.
	if (dir) {
		temp_dirs().push_back(d);
	}
	return d;
}

std::string write_text(const std::string &path, const std::string &text)
{
	// The stream is closed on return, so the caller can read the file at once.
	std::ofstream f(path, std::ios::binary);
	f << text;
	return path;
}

std::string read_text(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

std::vector<double> read_doubles(const std::string &path)
{
	std::string s = read_text(path);
	// Integer division drops a partial value: 20 bytes give 2 doubles.
	std::vector<double> v(s.size() / sizeof(double));
	if (!v.empty()) {
		memcpy(v.data(), s.data(), v.size() * sizeof(double));
	}
	return v;
}
