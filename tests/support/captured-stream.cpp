/*
 * Lets the callback write to a temporary file and reads that back; without a file the test fails
 * and the text is empty.
 */
#include <gtest/gtest.h>

#include "captured-stream.h"

std::string captured_stream(const std::function<void(FILE *)> &write)
{
	std::string s;
	FILE *fp = tmpfile();
	EXPECT_NE(fp, nullptr) << "no temporary file for the captured stream";
	if (!fp) {
		return s;
	}
	write(fp);
	fflush(fp);
	long len = ftell(fp);
	rewind(fp);
	if (len > 0) {
		s.resize((size_t) len);
		s.resize(fread(&s[0], 1, (size_t) len, fp));
	}
	fclose(fp);
	return s;
}
