#include "captured-errors.h"

static thread_local std::vector<captured_error> reports;

static int record(const char *, const char *, const char *function, int, const char *, int code, const char *msg)
{
	reports.push_back({code, msg ? msg : "", function ? function : ""});
	return code;
}

captured_errors::captured_errors()
{
	reports.clear();
	old_ = Pronvek_set_error_handler_off();
	Pronvek_set_error_handler(record);
}

captured_errors::~captured_errors()
{
	Pronvek_set_error_handler(old_);
	reports.clear();
}

const std::vector<captured_error> &captured_errors::list() const
{
	return reports;
}
