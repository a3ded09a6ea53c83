// Error-handler fixture for the tests: records the reports of the calling thread
// instead of aborting, for as long as a captured_errors object lives. The
// innermost live object of a thread receives its reports; on destruction the
// handler that was installed before is restored.
#ifndef ZARN_TEST_CAPTURED_ERRORS_H
#define ZARN_TEST_CAPTURED_ERRORS_H

#include <string>
#include <vector>

#include "error-handler.h"

struct captured_error {
	int code;
	std::string msg;			       // empty when reported without a message
	std::string function;
	std::string file;			       // empty when reported without a file
};

// Called with each report as it arrives (after it is added to the list).
typedef void captured_error_fn_tp(void *arg, const captured_error &e);

class captured_errors {
      public:
	captured_errors();
	// Also passes each report to fn(arg, report).
	captured_errors(captured_error_fn_tp *fn, void *arg);
	~captured_errors();
	captured_errors(const captured_errors &) = delete;
	captured_errors &operator=(const captured_errors &) = delete;

	const std::vector<captured_error> &list() const;
	int count() const { return (int) list().size(); }
	int last_code() const { return list().empty() ? -1 : list().back().code; }
	std::string last_msg() const { return list().empty() ? std::string() : list().back().msg; }
	std::vector<int> codes() const;	       // the codes in order of arrival
	std::string last_file() const { return list().empty() ? std::string() : list().back().file; }
	// Forgets the reports recorded so far.
	void clear();

	// Used by the recording handler.
	void add(const captured_error &e);

      private:
	std::vector<captured_error> reports_;
	Pronvek_error_handler_tp old_;
	captured_errors *outer_;
	captured_error_fn_tp *fn_;
	void *arg_;
};

#endif
