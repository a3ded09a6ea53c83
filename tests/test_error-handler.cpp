/*
 * Checks error reporting, checked size arithmetic, notices, process stops and the allocation
 * registry from the caller's side. Calls that return are compared directly; calls that end the
 * process run in a death-test child, where the parent sees just the exit status, stderr and files
 * left on disk. The installed error handler is state shared by the whole process: a test that
 * silences it in the parent puts the old one back, because later tests count on reports that
 * abort. The registry is process-wide too, so blocks registered in the parent are released in the
 * same test.
 */
#include <gtest/gtest.h>

#include <omp.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "captured-errors.h"
#include "captured-stream.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

#if defined(__SANITIZE_ADDRESS__)
// Refused allocations must reach the wrappers, not stop in the sanitizer.
extern "C" const char *__asan_default_options(void)
{
	// Without the first option the sanitizer itself ends the process on an oversized request, and
	// the death tests that match "Fail to calloc" or "Fail to malloc" would see its text instead.
	return "allocator_may_return_null=1:detect_leaks=0";
}
#endif

TEST(ErrorReason, TableOfCodes)
{
	// The codes -1 and 24 sit just outside the table's range 0 to 23, and both must fall back to
	// the same text.
	struct {
		int code;
		const char *text;
	} cases[] = {
		{-1, "(((this is an unknown errorcode)))"},
		{0, "No error, please ignore"},
		{1, "Alloc failed"},
		{2, "Matrix is not (numerical) positive definite"},
		{3, "Matrix is (numerical) singular"},
		{4, "Invalid argument or argument combination"},
		{5, "Graph is invalid"},
		{6, "Error reordering the graph"},
		{7, "Error while reading file"},
		{8, "Error opening file, file not found or readable"},
		{9, "Invalid value of parameter"},
		{10, "No index found"},
		{11, "Pointer is required to be non-NULL"},
		{12, "The Newton-Raphson optimizer did not converge"},
		{13, "The Conjugate-Gradient optimizer did not converge"},
		{14, "The line-optimizer in the Conjugate-Gradient optimizer did not converge"},
		{15, "Error occured in the mapkit-library (hash)"},
		{16, "Sparse-matrix-type (or function) not implemented yet"},
		{17, "Constraints or its covariance matrix is singular"},
		{18, "Fitting of the Skew-Normal distribution fail to converge"},
		{19, "Geo-coefficients are not available"},
		{20, "Error occured in the GSL-Library"},
		{21, "This should not happen"},
		{22, "Error writing file"},
		{23, "Misc error"},
		{24, "(((this is an unknown errorcode)))"},
	};
	for (auto &c : cases) {
		EXPECT_STREQ(Pronvek_error_reason(c.code), c.text) << "code " << c.code;
	}
}

// Returns Pronvek_ERR_PTR for NULL only if the installed handler returns; under the default
// handler the same call ends the process. SilentHandlerAndRestore uses both outcomes.
static int failing_call(void *ptr)
{
	Pronvek_ASSERT_RETURN(ptr, Pronvek_ERR_PTR);
	return Pronvek_SUCCESS;
}

TEST(ErrorHandler, DefaultHandlerReportsInOrderThenAborts)
{
	// The death test reads this as a regular expression, so literal brackets and parentheses are
	// escaped. The spelling has to match the output letter for letter.
	const char *expected = "\n\n\tPronvek version 3.0-0-snapshot, has recived error no \\[2\\]\n"
			       "\tReason    : Matrix is not \\(numerical\\) positive definite\n"
			       "\tMessage   : the message\n"
			       "\tFunction  : fun\n"
			       "\tFile      : file.cpp\n"
			       "\tLine      : 17\n"
			       "\tRCSId     : the id\n\n";
	EXPECT_DEATH(Pronvek_handle_error("file.cpp", "fun", 17, "the id", 2, "the message"), expected);
}

TEST(ErrorHandler, CodeZeroReportsWithNullsAndReturns)
{
	testing::internal::CaptureStderr();
	// A NULL file, message or id drops its whole line from the report. Code 0 does not abort, so
	// this runs in the test process itself.
	EXPECT_EQ(Pronvek_handle_error(NULL, "fun", 3, NULL, 0, NULL), 0);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "\n\n\tPronvek version 3.0-0-snapshot, has recived error no [0]\n"
		       "\tReason    : No error, please ignore\n"
		       "\tFunction  : fun\n"
		       "\tLine      : 3\n\n");
}

TEST(ErrorHandler, SilentHandlerAndRestore)
{
	// The call hands back the previous handler, and nullptr stands for the default one. This
	// expectation fails if an earlier test leaves its own handler installed.
	Pronvek_error_handler_tp old = Pronvek_set_error_handler_off();
	EXPECT_EQ(old, nullptr);
	testing::internal::CaptureStderr();
	EXPECT_EQ(failing_call(NULL), Pronvek_ERR_PTR);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(Pronvek_error_handler_null("r", NULL, NULL, 0, NULL, 7, NULL), 7);
	Pronvek_set_error_handler(old);
	EXPECT_DEATH(failing_call(NULL), "Condition `ptr' is not TRUE");
}

TEST(ErrorHandler, AllocationFailureAbortsEvenWhenSilent)
{
	// The handler is switched off inside the statement, so only the child is affected. The empty
	// pattern accepts whatever stderr holds; the death itself is what is checked.
	EXPECT_DEATH(
		{
			Pronvek_set_error_handler_off();
			Pronvek_malloc((size_t) -1 / 2, "f.cpp", "g", 1, "id");
		},
		"");
	// The product does not wrap: with a 64-bit size_t it is 2 * (2^62 - 1) = 2^63 - 2. The failure
	// is therefore a refused allocation, not an overflow.
	EXPECT_DEATH(Pronvek_calloc((size_t) -1 / 4, 2, "f.cpp", "g", 1, "id"),
		     "Fail to calloc nmemb=[0-9]+ elements of size=2 bytes");
}

TEST(Sprintf, BufferBoundaries)
{
	// With the terminator, 127 characters take 128 bytes and 128 take 129, so the lengths step
	// across that boundary one byte at a time.
	for (int len : {0, 1, 127, 128, 129, 130, 5000}) {
		std::string want(len, 'x');
		char *out = NULL;
		ASSERT_EQ(Pronvek_sprintf(&out, "%s", want.c_str()), 0);
		EXPECT_EQ(std::string(out), want) << len;
		Free(out);
	}
	// The rejected calls below report an error, which would abort under the default handler before
	// their code 4 could be compared.
	Pronvek_error_handler_tp old = Pronvek_set_error_handler_off();
	// A marker address that is not dereferenced: it shows that a rejected call leaves the output
	// pointer alone.
	char *untouched = (char *) 0x1;
	EXPECT_EQ(Pronvek_sprintf(NULL, "x"), 4);
	EXPECT_EQ(Pronvek_sprintf(&untouched, NULL), 4);
	EXPECT_EQ(untouched, (char *) 0x1);
	Pronvek_set_error_handler(old);
}

// The formatted report reaches the handler with the caller's site and the
// whole text, however long, and gives back the code.
TEST(FormattedReport, MessageSiteAndCode)
{
	std::string long_arg(300, 'y');
	// Has to be in place before the first report. Its count accumulates, hence 1 here and 2 after
	// the second report.
	captured_errors ce;
	EXPECT_EQ(Pronvek_ERROR_FMT(Pronvek_ERR_FREAD, "line[%d] in file[%s]", 12, long_arg.c_str()), Pronvek_ERR_FREAD);
	ASSERT_EQ(ce.count(), 1);
	EXPECT_EQ(ce.last_msg(), "line[12] in file[" + long_arg + "]");
	// GoogleTest compiles a test's body into a method named TestBody, so that is the function name
	// the macro records.
	EXPECT_EQ(ce.list()[0].function, "TestBody");
	EXPECT_EQ(ce.last_file(), __FILE__);

	EXPECT_EQ(Pronvek_handle_error_fmt("f.cpp", "g", 3, "id", 9, NULL), 9);
	ASSERT_EQ(ce.count(), 2);
	EXPECT_EQ(ce.last_code(), 9);
	EXPECT_EQ(ce.last_msg(), "") << "a NULL format reports no message";
}

TEST(ErrorHandler, WrappedByteCountsAreRefused)
{
	EXPECT_EQ(Pronvek_nbytes(3, 8), 24u);
	// SIZE_MAX / 8 + 1 is 2^61, and times 8 that is 2^64, which would wrap to 0. The result
	// saturates at SIZE_MAX instead, a size no allocation can satisfy.
	EXPECT_EQ(Pronvek_nbytes(SIZE_MAX / 8 + 1, 8), SIZE_MAX);
	EXPECT_EQ(Pronvek_nbytes(SIZE_MAX, 0), 0u);
	// 2^61 + 1 doubles wrap to 8 bytes without the check.
	size_t n = ((size_t) 1 << 61) + 1;
	EXPECT_DEATH({ double *p = Malloc(n, double); p[0] = 1; }, "Fail to malloc size=");
	// The one-element allocation succeeds, so the death comes from the Realloc.
	EXPECT_DEATH({ double *p = Malloc(1, double); p = Realloc(p, n, double); p[0] = 1; }, "Fail to realloc size=");
}

TEST(ErrorHandler, CheckedSizeProduct)
{
	// 2^32 * 2^31 = 2^63 still fits, while 2^32 * 2^32 = 2^64 saturates. SIZE_MAX / 3 * 3 is
	// exactly SIZE_MAX for 64 bits; one more in the first factor gives 2^64 + 2, which would wrap
	// to 2.
	struct {
		size_t a, b, product;
	} cases[] = {
		{0, SIZE_MAX, 0}, {SIZE_MAX, 0, 0}, {1, SIZE_MAX, SIZE_MAX}, {3, 7, 21},
		{(size_t) 1 << 32, (size_t) 1 << 31, (size_t) 1 << 63}, {(size_t) 1 << 32, (size_t) 1 << 32, SIZE_MAX},
		{SIZE_MAX / 3, 3, SIZE_MAX / 3 * 3}, {SIZE_MAX / 3 + 1, 3, SIZE_MAX},
	};
	for (auto &c : cases) {
		EXPECT_EQ(Pronvek_size_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
	}
}

// The notices write their text to the stream they are given (stderr for NULL)
// and return; the stops write it and end the process as asked.
TEST(Notice, WritesToTheGivenStream)
{
	EXPECT_EQ(captured_stream([](FILE *fp) { EXPECT_EQ(Pronvek_notice(fp, "a %d %s\n", 7, "b"), 0); }), "a 7 b\n");
	EXPECT_EQ(captured_stream([](FILE *fp) { Pronvek_notice(fp, NULL); }), "");
	testing::internal::CaptureStderr();
	Pronvek_notice(NULL, "to stderr %d", 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr 1");
}

TEST(NoticeDeathTest, StopsEndTheProcessAsAsked)
{
	EXPECT_EXIT(Pronvek_stop(stderr, 0, "quiet end\n"), testing::ExitedWithCode(0), "quiet end");
	EXPECT_EXIT(Pronvek_stop(NULL, 3, "code %d\n", 3), testing::ExitedWithCode(3), "code 3");
	EXPECT_EXIT(Pronvek_stop(stderr, Pronvek_STOP_ABORT, "gone\n"), testing::KilledBySignal(SIGABRT), "gone");
	EXPECT_EXIT(Pronvek_stop(stdout, 1, NULL), testing::ExitedWithCode(1), "");
	int one = 1;
	EXPECT_EXIT(Pronvek_ASSUME(one == 2), testing::KilledBySignal(SIGABRT), ": Assertion `one == 2' failed.");
}

// A stop raised by one thread of an active parallel region while another
// thread is still writing a stream: exit's own teardown (the streams, exit's
// handlers) must not run under that thread, and the handlers registered for
// stops still run. Outside a region a stop is exit, handlers and all.
static std::string stop_marker;

static void write_stop_marker(void)
{
	// The child's memory is lost when it ends, so a file on disk is how the parent learns that
	// this handler ran.
	FILE *fp = fopen(stop_marker.c_str(), "w");
	if (fp) {
		fclose(fp);
	}
}

static void exit_handlers_ran(void)
{
	// Replaces the requested status with 3, which tells the parent that exit's handlers were
	// reached. Nothing registered can run after _exit, so the marker must already be written by
	// then.
	_exit(3);
}

static void stop_beside_a_writer(void)
{
	atexit(exit_handlers_ran);
	Pronvek_atexit(write_stop_marker);
	FILE *fp = tmpfile();
	// Keeps the runtime from shrinking the team on its own. Should it still give one thread,
	// status 4 sets that apart from the statuses 1 and 3 that carry a result.
	omp_set_dynamic(0);
#pragma omp parallel num_threads(2)
	{
		if (omp_get_num_threads() < 2) {
			_exit(4);
		}
		if (omp_get_thread_num() == 1) {
			Pronvek_stop(stderr, 1, "stop from a worker\n");
		}
		// Has no end of its own: the child finishes only through the other thread's stop, which
		// therefore always meets a busy writer.
		for (long i = 0;; i++) {
			fprintf(fp, "%ld %.8g\n", i, 0.5 * (double) i);
		}
	}
}

static void stop_outside_a_region(void)
{
	atexit(exit_handlers_ran);
	Pronvek_atexit(write_stop_marker);
	Pronvek_exit(1);
}

TEST(NoticeDeathTest, StopsInsideAParallelRegionLeaveWithoutExitsTeardown)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The child runs the test again from the start: it takes the parent's
	// folder from the environment it inherits.
	const char *inherited = getenv("PRONVEK_TEST_STOP_DIR");
	// A writable array, because mkdtemp replaces the X's in place.
	char made[] = "/tmp/pronvek-stop-XXXXXX";
	if (!inherited) {
		ASSERT_TRUE(mkdtemp(made));
		setenv("PRONVEK_TEST_STOP_DIR", made, 1);
	}
	std::string dir = (inherited ? inherited : made);
	// Set before either death statement, in the parent and again in the rerun child, so both use
	// the same path.
	stop_marker = dir + "/marker";

	// Status 1 was requested; 3 proves that the stop went through exit and its handlers.
	EXPECT_EXIT(stop_outside_a_region(), testing::ExitedWithCode(3), "");
	EXPECT_TRUE(std::filesystem::exists(stop_marker));
	// Otherwise the marker left by the first stop would satisfy the check after the second.
	std::filesystem::remove(stop_marker);

	// Status 1 rather than 3 shows that exit's handlers were skipped, while the marker shows that
	// the stop's own handler ran.
	EXPECT_EXIT(stop_beside_a_writer(), testing::ExitedWithCode(1), "stop from a worker");
	EXPECT_TRUE(std::filesystem::exists(stop_marker));
	std::filesystem::remove_all(dir);
	// A repeat of this test in the same process would otherwise take the removed folder as
	// inherited.
	unsetenv("PRONVEK_TEST_STOP_DIR");
}

TEST(Strdup, NullAndCopy)
{
	EXPECT_EQ(Pronvek_strdup(NULL), nullptr);
	char *s = Pronvek_strdup("abc");
	EXPECT_STREQ(s, "abc");
	Free(s);
	Pronvek_free(NULL, NULL, NULL, 0, NULL);
}

TEST(Version, TwoLinesOnStdout)
{
	testing::internal::CaptureStdout();
	Pronvek_version(NULL);
	std::string out = testing::internal::GetCapturedStdout();
	// Searching backwards from position 0 can match only at the start, so this is a prefix test.
	EXPECT_EQ(out.rfind("Pronvek 3.0-0-snapshot\n\t", 0), 0u);
	EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
	EXPECT_EQ(out.find("file: "), std::string::npos);
}

// ---------------------------------------------------------------------------
// Allocation registry.

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

TEST(MemcheckRegistry, TagRegisterAndRelease)
{
	char *tag = Pronvek_memcheck_make_tag(16, "f.cpp", "g", 3, "id");
	EXPECT_STREQ(tag, "size: 16 bytes \tfile: f.cpp \tfuncname: g \tlineno: 3 \tid: id");
	free(tag);
	std::string longname(2000, 'x');
	tag = Pronvek_memcheck_make_tag(1, longname.c_str(), "g", 3, "id");
	// The tag is cut to 1023 characters, however long the file name.
	EXPECT_EQ(strlen(tag), 1023u);
	free(tag);

	EXPECT_EQ(Pronvek_memcheck_register(NULL, 1, "f", "g", 1, "id"), 0);
	EXPECT_EQ(Pronvek_memcheck_remove(NULL, "f", "g", 1, "id"), 0);
	Pronvek_free__(NULL, "f", "g", 1, "id");

	char *a = (char *) Pronvek_malloc__(10, "f", "g", 1, "id");
	char *b = (char *) Pronvek_calloc__(4, 8, "f", "g", 2, "id");
	ASSERT_TRUE(a && b);
	// 4 * 8 = 32 bytes, so index 31 is the last one that must be zeroed.
	EXPECT_EQ(b[31], 0);
	// Growing from 10 to 100000 bytes may move the block. The registry has to follow the new
	// address, or the Pronvek_free__ below would end the process as freeing an unknown pointer.
	a = (char *) Pronvek_realloc__(a, 100000, "f", "g", 3, "id");
	ASSERT_TRUE(a);
	a[99999] = 1;
	Pronvek_free__(a, "f", "g", 4, "id");
	Pronvek_free__(b, "f", "g", 5, "id");
	EXPECT_EQ(Pronvek_memcheck_printf(), 0);

	// Registering and removing a block by hand.
	int x;
	EXPECT_EQ(Pronvek_memcheck_register(&x, sizeof(x), "f", "g", 6, "id"), 0);
	// The address belongs to a local variable and can be reused after the test; left registered,
	// it could make a later registration fail as a duplicate.
	EXPECT_EQ(Pronvek_memcheck_remove(&x, "f", "g", 7, "id"), 0);
}

TEST(MemcheckRegistryDeathTest, Failures)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The report goes to stdout; send it to stderr for the check.
	int y;
	// The first registration succeeds and the second dies. The expected text names the second
	// caller's site, not the first's.
	EXPECT_DEATH(
		{
			dup2(2, 1);
			Pronvek_memcheck_register(&y, 4, "f", "g", 1, "id");
			Pronvek_memcheck_register(&y, 4, "here.cpp", "fn", 42, "sid");
		},
		"Pronvek_memcheck: register a ptr not free'd \\[0x[0-9a-f]+\\]\ncalled from file here.cpp funcname fn "
		"lineno 42 id sid\n");
	EXPECT_DEATH(
		{
			dup2(2, 1);
			Pronvek_memcheck_remove(&y, "f", "g", 1, "id");
		},
		"Pronvek_memcheck: remove ptr not registered");
	// Plain malloc bypasses the registry, so the block is valid memory but unknown to
	// Pronvek_free__.
	EXPECT_DEATH(
		{
			dup2(2, 1);
			char *p = (char *) malloc(4);
			Pronvek_free__(p, "f", "g", 1, "id");
		},
		"Pronvek_memcheck: try to free a ptr not alloced");
}
