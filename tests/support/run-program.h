// Whole-program fixture: runs an executable with arguments in a working
// directory and collects its standard output, standard error and exit status.
#ifndef ZARN_TEST_RUN_PROGRAM_H
#define ZARN_TEST_RUN_PROGRAM_H

#include <sys/types.h>

#include <string>
#include <vector>

struct program_result {
	int status;				       // exit status; 128 + signal number when killed
	std::string out;
	std::string err;
};

// Runs path with args (argv[1] on) in cwd (the current directory when empty);
// with timeout > 0 the program is ended by SIGALRM after timeout seconds at the
// latest (status 128 + 14), so that a hang fails the test instead of stalling it.
program_result run_program(const std::string &path, const std::vector<std::string> &args, const std::string &cwd = "",
			   unsigned timeout = 0);

// Starts path with args in cwd (the current directory when empty) and returns
// at once with its process id: standard input from /dev/null, standard output
// and error appended to out_path and err_path; with timeout > 0 the program is
// ended by SIGALRM after timeout seconds at the latest. The caller waits for it.
pid_t start_program(const std::string &path, const std::vector<std::string> &args, const std::string &cwd,
		    const std::string &out_path, const std::string &err_path, unsigned timeout);

// A new empty directory, removed with everything in it when the process ends.
std::string make_temp_dir(const std::string &name);

// Writes text to path; returns path.
std::string write_text(const std::string &path, const std::string &text);

// The whole content of a file (empty when it cannot be read).
std::string read_text(const std::string &path);

// The native doubles of a binary file (a trailing part of a double is dropped).
std::vector<double> read_doubles(const std::string &path);

#endif
