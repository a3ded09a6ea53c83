/*
 * Checks the per-thread random generator behind the Pronvek hooks: lazy seeding, saving and
 * restoring state, and repeatability across threads. Most tests fix a position with a seed or a
 * saved state, collect values through draws(), and compare whole vectors for exact equality. The
 * generator belongs to the calling thread, so each draw moves later results on that thread, and
 * on_fresh_thread() supplies a thread where nothing has been drawn yet.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <omp.h>

#include "captured-errors.h"
#include "random.h"

// The calling thread's generator pointer. GCC's null check of the wrapper of an extern
// thread_local misfires under UBSan on fresh threads; reading through here keeps it quiet.
__attribute__((noinline, no_sanitize("undefined"))) static gsl_rng *rng_ptr(void)
{
	return Pronvek_rng_ptr;
}

// Runs f on a new thread (whose generator does not exist yet) and returns its result.
template <typename F> static auto on_fresh_thread(F f) -> decltype(f())
{
	decltype(f()) result;
	// Capturing by reference is sound because join() comes before the return. The result type must
	// be default-constructible and assignable, so f cannot return void.
	std::thread t([&]() { result = f(); });
	t.join();
	return result;
}

static std::vector<double> draws(int n, bool normal)
{
	std::vector<double> v(n);
	for (auto &x : v) {
		x = normal ? Pronvek_stdnormal() : Pronvek_rng_uniform();
	}
	return v;
}

TEST(Random, HooksDefaultToTheThreadGenerator)
{
	EXPECT_EQ(Pronvek_uniform, &Pronvek_rng_uniform);
	EXPECT_EQ(Pronvek_uniform_init, &Pronvek_rng_init);
	EXPECT_EQ(Pronvek_uniform_getstate, &Pronvek_rng_getstate);
	EXPECT_EQ(Pronvek_uniform_setstate, &Pronvek_rng_setstate);
}

TEST(Random, FirstDrawOnAFreshThreadSeedsItself)
{
	std::vector<double> v = on_fresh_thread([]() {
		EXPECT_EQ(rng_ptr(), nullptr);
		std::vector<double> d = draws(1000, false);
		EXPECT_NE(rng_ptr(), nullptr);
		EXPECT_EQ(gsl_rng_name(rng_ptr()), std::string("mt19937"));
		return d;
	});
	for (double x : v) {
		EXPECT_GT(x, 0.0);
		EXPECT_LT(x, 1.0);
	}
	// another fresh thread is seeded independently
	EXPECT_NE(v, on_fresh_thread([]() { return draws(1000, false); }));
}

TEST(Random, FirstDrawInsideTheUnnamedCriticalSectionDoesNotDeadlock)
{
	std::promise<double> done;
	std::future<double> result = done.get_future();
	std::thread t([&done]() {
		double x = 0.0;
#pragma omp critical
		{
			// Unnamed critical sections share one lock, which is not re-entrant: if first-use
			// seeding entered one too, this thread would wait for itself.
			x = Pronvek_rng_uniform();
		}
		done.set_value(x);
	});
	// The bounded wait turns a deadlock into a test failure; joining first would hang the whole
	// run.
	if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
		t.detach();
		FAIL() << "the first draw inside the unnamed critical section never returned";
	}
	t.join();
	double x = result.get();
	EXPECT_GT(x, 0.0);
	EXPECT_LT(x, 1.0);
}

TEST(Random, SavedStateReplaysUniformAndNormalDraws)
{
	Pronvek_rng_init(123);
	// Moves off the seed position, so the saved state must capture a point mid-sequence.
	draws(17, false);
	for (bool normal : {false, true}) {
		size_t len = 0;
		void *state = Pronvek_rng_getstate(&len);
		EXPECT_EQ(len, gsl_rng_size(rng_ptr()));
		std::vector<double> first = draws(50, normal);
		// NULL is accepted and does not rewind: the next 50 draws differ from the first 50.
		EXPECT_EQ(Pronvek_rng_setstate(NULL), 0);
		std::vector<double> more = draws(50, normal);
		EXPECT_NE(first, more);
		EXPECT_EQ(Pronvek_uniform_setstate(state), 0);
		EXPECT_EQ(draws(50, normal), first);
		// a state travels to another thread
		EXPECT_EQ(on_fresh_thread([state, normal]() {
				  Pronvek_rng_setstate(state);
				  return draws(50, normal);
			  }),
			  first);
		Pronvek_free(state, __FILE__, __func__, __LINE__, "");
	}
}

TEST(Random, SameSeedSameSequenceOnEveryThread)
{
	const int nt = 4;
	// Each thread writes only its own slot, so no locking is needed.
	std::vector<std::vector<double>> seq(nt);
#pragma omp parallel num_threads(nt)
	{
		int t = omp_get_thread_num();
		Pronvek_uniform_init(2024);
		// Odd threads draw normals, even ones uniforms. The 10 uniforms appended after them also
		// reveal whether the generator ended at the same position, giving 210 values per thread.
		seq[t] = draws(200, t % 2 == 1);
		std::vector<double> u = draws(10, false);
		seq[t].insert(seq[t].end(), u.begin(), u.end());
	}
	Pronvek_rng_init(2024);
	std::vector<double> ref_u = draws(200, false), tail = draws(10, false);
	ref_u.insert(ref_u.end(), tail.begin(), tail.end());
	Pronvek_rng_init(2024);
	std::vector<double> ref_n = draws(200, true);
	tail = draws(10, false);
	ref_n.insert(ref_n.end(), tail.begin(), tail.end());
	for (int t = 0; t < omp_get_max_threads() && t < nt; t++) {
		// A slot stays empty if the runtime granted fewer than nt threads.
		if (!seq[t].empty()) {
			EXPECT_EQ(seq[t], t % 2 ? ref_n : ref_u) << "thread " << t;
		}
	}
}

TEST(Random, StateOfTheWrongLengthIsRefused)
{
	Pronvek_rng_init(7);
	size_t len = 0;
	void *state = Pronvek_rng_getstate(&len);
	std::vector<double> first = draws(20, false);
	// Rewinds to the saved position, so the draws after the refused calls can be compared with
	// first.
	Pronvek_rng_setstate(state);

	{
		captured_errors ce;
		for (size_t bad : {len - 1, len + 1, (size_t) 8}) {
			EXPECT_EQ(Pronvek_rng_setstate_checked(state, bad), 4) << bad;
		}
		EXPECT_EQ(ce.count(), 3);
		EXPECT_EQ(ce.last_code(), 4);
		// With a NULL state the length is not held against the caller: 3 is accepted here.
		EXPECT_EQ(Pronvek_rng_setstate_checked(NULL, 3), 0);
	}
	EXPECT_EQ(draws(20, false), first);

	// The generator is now 20 draws further on, so matching first again requires a real restore.
	EXPECT_EQ(Pronvek_rng_setstate_checked(state, len), 0);
	EXPECT_EQ(draws(20, false), first);
	Pronvek_free(state, __FILE__, __func__, __LINE__, "");
}
