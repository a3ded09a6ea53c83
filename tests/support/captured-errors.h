// Error-handler fixture for the tests: records the reports of the calling thread
// instead of aborting, for as long as a captured_errors object lives.
#ifndef ZARN_TEST_CAPTURED_ERRORS_H
#define ZARN_TEST_CAPTURED_ERRORS_H

#include <string>
#include <vector>

#include "error-handler.h"

struct captured_error {
	int code;
	std::string msg;			       // empty when reported without a message
	std::string function;
};

class captured_errors {
      public:
	captured_errors();
	~captured_errors();
	const std::vector<captured_error> &list() const;
	int count() const { return (int) list().size(); }
	int last_code() const { return list().empty() ? -1 : list().back().code; }
	std::string last_msg() const { return list().empty() ? std::string() : list().back().msg; }

      private:
	Pronvek_error_handler_tp old_;
};

#endif
