/*
 * Checks the function timer: stripping of name suffixes, the statistics kept per name, the order
 * and exact text of the reports, and behaviour with several OpenMP threads. Timings are made exact
 * by pointing the timer's clock hook at a variable that the tests advance between enter and leave;
 * the results are then read from the hash tables or from a captured report. The tables are global
 * and keep their entries from one test to the next, so tests sharing this process use timer names
 * of their own. Tests that need empty tables or a chosen number of slots run their body in a child
 * process.
 */
#include <gtest/gtest.h>

#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "captured-errors.h"
#include "captured-stream.h"
#include "error-handler.h"
#include "openmp.h"
#include "timer.h"

namespace {

// A clock the test moves by hand.
double fake_now = 100.0;
double fake_clock(void)
{
	return fake_now;
}

// Installs the hand-moved clock for one scope. The destructor puts the default clock back even
// when a failed ASSERT returns early, so later tests measure real time. fake_now is not reset, so
// tests may rely only on differences.
struct FakeClock {
	FakeClock()
	{
		Pronvek_cpu = fake_clock;
	}
	~FakeClock()
	{
		Pronvek_cpu = Pronvek_cpu_default;
	}
};

// A NULL name is passed straight on and asks for the report of all names.
std::string report_of(const char *name)
{
	return captured_stream([name](FILE *fp) { Pronvek_timer_report(fp, name); });
}

// The width of a table line: 41 columns of name plus 62 of figures, that is 11 for each of the
// five times and 7 for the count.
const std::string rule(103, '-');

std::string header(int thread)
{
	return "\n\nPronvek report on time usage for thread " + std::to_string(thread) +
	       "\nFunction                                        Mean      N      Total      Stdev        Min        Max\n" +
	       rule + "\n";
}

// A row: the name padded to 41 columns, then the figures as printed.
std::string row(const std::string &name, const std::string &figures)
{
	// The size test comes before the subtraction because sizes are unsigned: a name longer than 41
	// would wrap around to a huge padding.
	return name + std::string(name.size() < 41 ? 41 - name.size() : 0, ' ') + figures + "\n";
}

// The entry of name in the table of thread 0, or NULL.
Pronvek_timer_entry_tp *entry_of(const char *name, int table = 0)
{
	// Before the first timer starts there is no table array, and a slot past the end must not be
	// indexed; both cases read as no entry.
	if (!Pronvek_timer_hashtable || table >= Pronvek_timer_ntables) {
		return NULL;
	}
	// The map hands back the address of its stored pointer, so a hit needs one more dereference to
	// reach the entry.
	void **p = map_strvp_ptr(&Pronvek_timer_hashtable[table], name);
	return p ? (Pronvek_timer_entry_tp *) *p : NULL;
}

// Runs body in a new process of this test program (fresh timer tables) and
// expects it to exit with 0; body writes its findings to stderr.
void in_fresh_process(const std::function<int()> &body)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// A body that hangs is killed by the alarm signal, which is not an exit with 0, so the
	// expectation fails. _exit does not flush stdio, hence the fflush before it.
	EXPECT_EXIT(
	    {
		    alarm(30);
		    int rc = body();
		    fflush(stdout);
		    _exit(rc);
	    },
	    ::testing::ExitedWithCode(0), "");
}

// Returns 0 or 1 so that callers can add up the mismatches and use the sum as the exit code of the
// child.
int differs(const std::string &got, const std::string &want)
{
	if (got == want) {
		return 0;
	}
	fprintf(stderr, "--- got:\n%s--- wanted:\n%s---\n", got.c_str(), want.c_str());
	return 1;
}

} // namespace

TEST(TimerStrip, Suffixes)
{
	// The two suffixes may come in either order, but each is cut at most once: x_store_store keeps
	// one _store. A name that consists of a suffix alone stays whole.
	struct {
		const char *name, *expected;
	} cases[] = {
		{"Pronvek_init_problem_store", "Pronvek_init_problem"},
		{"Pronvek_init_GMRF_approximation_store__intern", "Pronvek_init_GMRF_approximation"},
		{"Pronvek_solve__intern_store", "Pronvek_solve"},
		{"Pronvek_solve__intern", "Pronvek_solve"},
		{"Pronvek_solve", "Pronvek_solve"},
		{"_store", "_store"},
		{"store", "store"},
		{"__intern", "__intern"},
		{"x_store_store", "x_store"},
		{"a_store", "a"},
		{"", ""},
	};
	for (auto &c : cases) {
		EXPECT_STREQ(Pronvek_timer_strip(c.name), c.expected) << c.name;
	}

	const char *plain = "Pronvek_graph_prepare";
	// EXPECT_EQ on char pointers compares addresses, so this asks for the very same pointer, where
	// EXPECT_STREQ would accept a copy.
	EXPECT_EQ(Pronvek_timer_strip(plain), plain) << "a name without suffix is returned itself";
	const char *suffix_only = "_store";
	EXPECT_EQ(Pronvek_timer_strip_store(suffix_only), suffix_only) << "a name equal to the suffix is not cut";
	EXPECT_STREQ(Pronvek_timer_strip__intern("f__intern_store"), "f__intern_store") << "one suffix at a time";
	EXPECT_STREQ(Pronvek_timer_strip_store("f_store__intern"), "f_store__intern");
	EXPECT_EQ(Pronvek_timer_strip(NULL), (const char *) NULL);
	EXPECT_EQ(Pronvek_timer_strip__intern(NULL), (const char *) NULL);
	EXPECT_EQ(Pronvek_timer_strip_store(NULL), (const char *) NULL);

	// A result may be stripped again.
	const char *once = Pronvek_timer_strip__intern("g_store__intern");
	// The argument is itself the result of a strip call, so the function must cope with input that
	// it or its sibling has just returned: g_store__intern becomes g_store, then g.
	EXPECT_STREQ(Pronvek_timer_strip_store(once), "g");
	const char *again = Pronvek_timer_strip__intern("h__intern__intern");
	EXPECT_STREQ(Pronvek_timer_strip__intern(again), "h");
}

TEST(TimerStrip, LengthLimit)
{
	captured_errors ce;

	// 2042 characters plus the 6 of _store make 2048, the longest length still accepted; one more
	// character below crosses the limit.
	std::string ok = std::string(2042, 'a') + "_store";
	ASSERT_EQ(ok.size(), 2048u);
	EXPECT_EQ(std::string(Pronvek_timer_strip(ok.c_str())), std::string(2042, 'a'));
	EXPECT_EQ(ce.last_code(), -1) << "2048 characters are stripped normally";

	std::string longer = std::string(2043, 'a') + "_store";
	ASSERT_EQ(longer.size(), 2049u);
	const char *r = Pronvek_timer_strip_store(longer.c_str());
	EXPECT_EQ(r, longer.c_str()) << "returned unchanged";
	EXPECT_EQ(ce.last_code(), Pronvek_ERR_INTERNAL);
	EXPECT_EQ(ce.last_msg(), "Condition `len_name <= 2048' is not TRUE");
	// Without the clear, the code left by the previous call would satisfy the next check.
	ce.clear();
	EXPECT_EQ(Pronvek_timer_strip(longer.c_str()), longer.c_str());
	EXPECT_EQ(ce.last_code(), Pronvek_ERR_INTERNAL);
}

TEST(TimerStrip, BuffersArePerThread)
{
	int bad = 0;
#pragma omp parallel num_threads(6) reduction(+ : bad)
	{
		// Every thread strips a name carrying its own number, such as fn3_store__intern to fn3. If
		// threads shared a result buffer, the text of another thread could turn up in the
		// comparison.
		std::string mine = "fn" + std::to_string(omp_get_thread_num());
		std::string name = mine + "_store__intern";
		for (int k = 0; k < 2000; k++) {
			if (mine != Pronvek_timer_strip(name.c_str())) {
				bad++;
			}
		}
	}
	EXPECT_EQ(bad, 0);
}

TEST(Timer, StatisticsWithFakeClock)
{
	FakeClock clock;
	// Durations 1, 3 and 2 give a total of 6 and a sum of squares of 1 + 9 + 4 = 14. These are
	// exact in binary, so the checks can use equality.
	const double d[] = {1.0, 3.0, 2.0};
	for (double dt : d) {
		EXPECT_EQ(Pronvek_timer_enter("stats_three_calls"), 0);
		fake_now += dt;
		EXPECT_EQ(Pronvek_timer_leave("stats_three_calls"), 0);
	}
	Pronvek_timer_entry_tp *e = entry_of("stats_three_calls");
	ASSERT_NE(e, (Pronvek_timer_entry_tp *) NULL);
	EXPECT_EQ(e->ntimes, 3.0);
	EXPECT_EQ(e->total, 6.0);
	EXPECT_EQ(e->sumsq, 14.0);
	EXPECT_EQ(e->min, 1.0);
	EXPECT_EQ(e->max, 3.0);
	// A start of -1 marks a timer with no call open.
	EXPECT_EQ(e->start, -1.0);
	EXPECT_STREQ(e->name, "stats_three_calls");

	// Mean 2, population sd sqrt(14/3 - 4) = 0.816497.
	std::string rows = report_of("stats_three_calls");
	// Searched for rather than compared whole, since the report may go on with the tables of
	// further threads.
	EXPECT_NE(rows.find(header(0) + row("stats_three_calls", "   2.000000      3   6.000000   0.816497   1.000000   3.000000") +
				rule + "\n"),
		  std::string::npos)
	    << rows;

	// One call: sd 0.
	Pronvek_timer_enter("stats_one_call");
	fake_now += 0.25;
	Pronvek_timer_leave("stats_one_call");
	EXPECT_NE(report_of("stats_one_call").find(row("stats_one_call", "   0.250000      1   0.250000   0.000000   0.250000   0.250000")),
		  std::string::npos);
}

TEST(Timer, IdleLeavesRecursionAndBackwardClock)
{
	FakeClock clock;

	// A leave without enter changes nothing (and creates nothing).
	Pronvek_timer_leave("never_entered_anywhere");
	EXPECT_EQ(entry_of("never_entered_anywhere"), (Pronvek_timer_entry_tp *) NULL);

	// Recursion counts once, from the first enter to the first leave.
	Pronvek_timer_enter("recursive_fn");
	fake_now += 1.0;
	Pronvek_timer_enter("recursive_fn");
	fake_now += 2.0;
	Pronvek_timer_leave("recursive_fn");
	fake_now += 4.0;
	Pronvek_timer_leave("recursive_fn");
	Pronvek_timer_leave("recursive_fn");
	Pronvek_timer_entry_tp *e = entry_of("recursive_fn");
	ASSERT_NE(e, (Pronvek_timer_entry_tp *) NULL);
	// Entered at 0 and again at 1, left at 3: one call of 3 seconds. The leaves at 7 find no open
	// call and add nothing.
	EXPECT_EQ(e->ntimes, 1.0);
	EXPECT_EQ(e->total, 3.0);

	// A clock that steps back counts as a zero duration.
	Pronvek_timer_enter("clock_back");
	fake_now -= 5.0;
	Pronvek_timer_leave("clock_back");
	fake_now += 2.0;
	Pronvek_timer_enter("clock_back");
	fake_now += 2.0;
	Pronvek_timer_leave("clock_back");
	e = entry_of("clock_back");
	ASSERT_NE(e, (Pronvek_timer_entry_tp *) NULL);
	// The first call would last -5 and is booked as 0, the second lasts 2. Both count, which gives
	// the minimum of 0 and the maximum of 2.
	EXPECT_EQ(e->ntimes, 2.0);
	EXPECT_EQ(e->total, 2.0);
	EXPECT_EQ(e->min, 0.0);
	EXPECT_EQ(e->max, 2.0);

	// Entered, never left: all zero.
	Pronvek_timer_enter("entered_only");
	EXPECT_NE(report_of("entered_only").find(row("entered_only", "   0.000000      0   0.000000   0.000000   0.000000   0.000000")),
		  std::string::npos);
}

TEST(Timer, CompareOrder)
{
	// Entries are built by hand to agree with real calls: slow stands for durations 1 and 7, so
	// its total is 8, its sum of squares 50 and its mean 4, against a mean of 1 for fast and
	// fast2.
	Pronvek_timer_entry_tp slow = {(char *) "slow", 2, 8, -1, 1, 7, 50};
	Pronvek_timer_entry_tp fast = {(char *) "fast", 4, 4, -1, 1, 1, 4};
	Pronvek_timer_entry_tp fast2 = {(char *) "fast2", 1, 1, -1, 1, 1, 1};
	Pronvek_timer_entry_tp idle_a = {(char *) "idle_a", 0, 0, 5, 0, 0, 0};
	Pronvek_timer_entry_tp idle_b = {(char *) "idle_b", 0, 0, 5, 0, 0, 0};
	// Wraps an entry in the key and value record that the comparison function receives when a
	// table is sorted.
	auto rec = [](Pronvek_timer_entry_tp *e) { return map_strvp_record{e->name, (void *) e}; };
	struct {
		Pronvek_timer_entry_tp *a, *b;
		int expected;
		const char *label;
	} cases[] = {
		{&slow, &fast, -1, "larger mean first"},
		{&fast, &slow, 1, "smaller mean after"},
		{&fast, &fast2, 0, "equal means"},
		{&slow, &idle_a, -1, "timed before idle"},
		{&idle_a, &fast, 1, "idle after timed"},
		{&idle_a, &idle_b, -1, "idle by name"},
		{&idle_b, &idle_a, 1, "idle by name, reversed"},
		{&idle_a, &idle_a, 0, "same idle"},
	};
	for (auto &c : cases) {
		map_strvp_record ra = rec(c.a), rb = rec(c.b);
		EXPECT_EQ(Pronvek_timer_compare(&ra, &rb), c.expected) << c.label;
	}
}

TEST(Timer, FullReportSortedAndOneHeaderPerSlot)
{
	in_fresh_process([]() {
		int bad = 0;
		// Before any timer has started, a report prints nothing at all, not even a header. This
		// has to be checked before the first enter below.
		bad += differs(captured_stream([](FILE *fp) { Pronvek_timer_full_report(fp); }), "");
		bad += differs(report_of(NULL), "");
		bad += differs(report_of("anything"), "");

		// Three threads are configured before the first enter, and the report is expected to show
		// three tables, empty ones included. The record is static because the global pointer keeps
		// its address.
		static Pronvek_openmp_tp rec = {3, Pronvek_OPENMP_STRATEGY_DEFAULT};
		Pronvek_openmp = &rec;
		FakeClock clock;
		const struct {
			const char *name;
			double d;
		} calls[] = {{"b_fast", 0.5}, {"a_slow", 4.0}, {"b_fast", 1.5}, {"c_mid", 2.0}};
		for (auto &c : calls) {
			Pronvek_timer_enter(c.name);
			fake_now += c.d;
			Pronvek_timer_leave(c.name);
		}
		// Opened in reverse alphabetical order, so their order in the report must come from
		// sorting by name and not from insertion.
		Pronvek_timer_enter("z_open");
		Pronvek_timer_enter("y_open");

		// Timed rows go by falling mean: 4, 2, 1. For b_fast, durations 0.5 and 1.5 have mean 1
		// and mean square 1.25, hence a deviation of sqrt(0.25) = 0.5.
		std::string want = header(0) + row("a_slow", "   4.000000      1   4.000000   0.000000   4.000000   4.000000") +
				   row("c_mid", "   2.000000      1   2.000000   0.000000   2.000000   2.000000") +
				   row("b_fast", "   1.000000      2   2.000000   0.500000   0.500000   1.500000") +
				   row("y_open", "   0.000000      0   0.000000   0.000000   0.000000   0.000000") +
				   row("z_open", "   0.000000      0   0.000000   0.000000   0.000000   0.000000") + rule + "\n";
		for (int t = 1; t < 3; t++) {
			want += header(t) + rule + "\n";
		}
		bad += differs(captured_stream([](FILE *fp) { Pronvek_timer_full_report(fp); }), want);
		bad += differs(captured_stream([](FILE *fp) { Pronvek_timer_report(fp, NULL); }), want);
		bad += differs(report_of("c_mid"), header(0) + row("c_mid", "   2.000000      1   2.000000   0.000000   2.000000   2.000000") +
							  rule + "\n" + header(1) + rule + "\n" + header(2) + rule + "\n");
		// Named rows are looked up as given, not stripped.
		bad += differs(report_of("c_mid_store"), header(0) + rule + "\n" + header(1) + rule + "\n" + header(2) + rule + "\n");
		return bad;
	});
}

TEST(Timer, TablesGrowWithTheTeam)
{
	// One slot when the first timer starts; a team of six then times calls.
	in_fresh_process([]() {
		static Pronvek_openmp_tp rec = {1, Pronvek_OPENMP_STRATEGY_DEFAULT};
		Pronvek_openmp = &rec;
		Pronvek_timer_enter("grow_first");
		Pronvek_timer_leave("grow_first");
		if (Pronvek_timer_ntables != 1) {
			fprintf(stderr, "tables after the first enter: %d\n", Pronvek_timer_ntables);
			return 1;
		}

		int team = 0;
#pragma omp parallel num_threads(6)
		{
#pragma omp single
			// num_threads is only a request, so the real team size is recorded for the checks. The
			// barrier at the end of single also holds all threads until the value is set, and they
			// then start timing together.
			team = omp_get_num_threads();
			for (int k = 0; k < 50; k++) {
				Pronvek_timer_enter("grow_team");
				Pronvek_timer_leave("grow_team");
			}
		}

		int bad = 0;
		if (Pronvek_timer_ntables < team) {
			fprintf(stderr, "tables %d < team %d\n", Pronvek_timer_ntables, team);
			bad++;
		}
		for (int t = 0; t < team; t++) {
			Pronvek_timer_entry_tp *e = entry_of("grow_team", t);
			// Each thread must find its own 50 calls in its own slot, so growing the tables may
			// neither lose an entry nor mix up threads.
			if (!e || e->ntimes != 50.0) {
				fprintf(stderr, "thread %d: %s\n", t, e ? "wrong count" : "no entry");
				bad++;
			}
		}
		std::string out = report_of("grow_team");
		for (int t = 0; t < team; t++) {
			if (out.find(header(t)) == std::string::npos) {
				fprintf(stderr, "no header for thread %d\n", t);
				bad++;
			}
		}
		return bad;
	});
}

TEST(Timer, TimedCodeInsideTheProgramWideCriticalSection)
{
	// Timed code reached from inside the unnamed critical section must not
	// wait for it; the alarm ends a deadlocked child.
	in_fresh_process([]() {
		// Set only in the child process, so there is nothing to restore.
		Pronvek_collect_timer_statistics = 1;
		auto timed = []() {
			Pronvek_ENTER_ROUTINE;
			Pronvek_LEAVE_ROUTINE;
		};
		int bad = 0;
#pragma omp parallel num_threads(4) reduction(+ : bad)
		{
			for (int k = 0; k < 200; k++) {
#pragma omp critical
				{
					timed();
				}
				timed();
			}
		}
		long total = 0;
		for (int t = 0; t < Pronvek_timer_ntables; t++) {
			// The macros record the name of the enclosing function, which for a lambda is
			// operator().
			Pronvek_timer_entry_tp *e = entry_of("operator()", t);
			total += (e ? (long) e->ntimes : 0);
		}
		// Four threads make 200 rounds of two calls each, one inside the critical section and one
		// outside: 1600 in total.
		if (total != 4 * 400) {
			fprintf(stderr, "counted %ld timed calls\n", total);
			bad++;
		}
		return bad;
	});
}

TEST(Timer, ConcurrentCallsCountEveryCall)
{
	const int nthreads = 8, ncalls = 500;
	int team = 0;
#pragma omp parallel num_threads(nthreads)
	{
#pragma omp single
		team = omp_get_num_threads();
		for (int k = 0; k < ncalls; k++) {
			Pronvek_timer_enter("concurrent_fn");
			Pronvek_timer_leave("concurrent_fn");
		}
	}
	double total = 0;
	// The calls are spread over one table per thread, so the sum over all slots must equal team
	// times ncalls. The real clock runs here, so only bounds on the durations can be checked.
	for (int t = 0; t < Pronvek_timer_ntables; t++) {
		Pronvek_timer_entry_tp *e = entry_of("concurrent_fn", t);
		if (e) {
			total += e->ntimes;
			EXPECT_GE(e->min, 0.0);
			EXPECT_LE(e->min, e->max);
		}
	}
	EXPECT_EQ(total, (double) team * ncalls);
}

static int bracketed(int x)
{
	Pronvek_ENTER_ROUTINE;
	int r = 2 * x;
	Pronvek_LEAVE_ROUTINE;
	return r;
}

// Nests bracketed inside its own timing under the same stripped name. The inner enter is then a
// recursive one, the inner leave closes the call, and the outer leave finds nothing open.
static int bracketed_store(int x)
{
	Pronvek_ENTER_ROUTINE;
	int r = bracketed(x) + 1;
	Pronvek_LEAVE_ROUTINE;
	return r;
}

TEST(Timer, RoutineMacrosFollowTheSwitch)
{
	FakeClock clock;
	int saved = Pronvek_collect_timer_statistics;

	Pronvek_collect_timer_statistics = 0;
	EXPECT_EQ(bracketed(3), 6);
	// Has to come before the switch is turned on, because an entry stays in the table once it
	// exists.
	EXPECT_EQ(entry_of("bracketed"), (Pronvek_timer_entry_tp *) NULL) << "statistics off: nothing recorded";

	Pronvek_collect_timer_statistics = 1;
	EXPECT_EQ(bracketed(3), 6);
	EXPECT_EQ(bracketed_store(3), 7);
	Pronvek_timer_entry_tp *e = entry_of("bracketed");
	ASSERT_NE(e, (Pronvek_timer_entry_tp *) NULL);
	// One direct call plus one through bracketed_store makes 2; the nested call adds no third.
	EXPECT_EQ(e->ntimes, 2.0) << "the variant with _store counts once under the stripped name";
	EXPECT_EQ(entry_of("bracketed_store"), (Pronvek_timer_entry_tp *) NULL);

	// The switch is global, so the former value is put back for the tests that follow.
	Pronvek_collect_timer_statistics = saved;
}
