// Shared pieces of the fuzz targets: the input as a file in a private
// temporary directory, the silent error handler, and the run of one input in
// which a stop with status 1 (a cleanly refused input) is no finding.
#ifndef ZARN_FUZZ_SUPPORT_H
#define ZARN_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// Once per process: the silent error handler, stdout and stderr of the code
// under test to /dev/null (the sanitizer and fuzzer reports still reach fd 2),
// SIGPIPE ignored, one thread.
void fuzz_init(void);

// A path named name in the process's temporary directory (removed at exit).
std::string fuzz_path(const char *name);

// Writes the bytes to path (created or emptied); aborts when that fails.
void fuzz_write(const std::string &path, const uint8_t *data, size_t size);

// Runs fn(arg); a stop through exit() with status 1 returns, any other status aborts.
void fuzz_run(void (*fn)(void *arg), void *arg);

// The usual target: fuzz_init, the bytes into the file name of the temporary
// directory, and fuzz_run of fn with the file's path.
void fuzz_file(const uint8_t *data, size_t size, const char *name, void (*fn)(const char *path));

// Aborts with the text on fd 2 when ok is false: a broken property is a finding.
void fuzz_check(bool ok, const char *what);

#endif
