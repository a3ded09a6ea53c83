/*
 * Directs error reports to the innermost capture object of the reporting thread. The objects form
 * a stack per thread, linked through outer_, so they must be destroyed in reverse order of
 * creation.
 */
#include "captured-errors.h"

static thread_local captured_errors *active = NULL;

static int record(const char *, const char *file, const char *function, int, const char *, int code, const char *msg)
{
	// A report from a thread without a live object is dropped; its code is still returned.
	if (active) {
		active->add({code, msg ? msg : "", function ? function : "", file ? file : ""});
	}
	return code;
}

captured_errors::captured_errors() : captured_errors(NULL, NULL)
{
}

captured_errors::captured_errors(captured_error_fn_tp *fn, void *arg) : outer_(active), fn_(fn), arg_(arg)
{
	// Switching the handler off also yields the previous one for the destructor.
	old_ = Pronvek_set_error_handler_off();
	Pronvek_set_error_handler(record);
	active = this;
}

captured_errors::~captured_errors()
{
	active = outer_;
	Pronvek_set_error_handler(old_);
}

const std::vector<captured_error> &captured_errors::list() const
{
	return reports_;
}

std::vector<int> captured_errors::codes() const
{
	std::vector<int> c;
	for (const captured_error &e : reports_) {
		c.push_back(e.code);
	}
	return c;
}

void captured_errors::clear()
{
	reports_.clear();
}

void captured_errors::add(const captured_error &e)
{
	reports_.push_back(e);
	if (fn_) {
		fn_(arg_, e);
	}
}
