// Fuzz builds only (force-included into every C++ source): exit() throws
// fuzz_stop instead of ending the process. The targets catch it: a stop with
// status 1 is a cleanly refused input, any other status is a finding.
#ifndef ZARN_FUZZ_STOP_H
#define ZARN_FUZZ_STOP_H

#include <cstdlib>
#include <stdlib.h>

struct fuzz_stop {
	int status;
};

[[noreturn]] void fuzz_exit(int status);

#define exit(status) fuzz_exit(status)

#endif
