// Stream fixture for the tests: the text a routine writes to a FILE.
#ifndef ZARN_TEST_CAPTURED_STREAM_H
#define ZARN_TEST_CAPTURED_STREAM_H

#include <stdio.h>

#include <functional>
#include <string>

// Everything write(fp) writes to the stream fp it is handed (a temporary file,
// read back once write returns).
std::string captured_stream(const std::function<void(FILE *)> &write);

#endif
