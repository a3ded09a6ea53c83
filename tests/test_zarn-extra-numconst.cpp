// Tests of the numerical log normalising constant: the retry with a growing
// diagonal (Z raises its last z.m nodes only) against its closed form, the
// stop after 100 attempts, other library errors, and the heap staying flat
// over repeated failing rebuilds. Problems are cached per thread, so each
// model is evaluated on a fresh thread.
#include <malloc.h>
#include <math.h>
#include <omp.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "error-handler.h"
#include "model-build.h"
#include "zarn-extra.h"
#include "zarn-models.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

void on_fresh_thread(const std::function<void()> &f)
{
	std::thread t([&f] {
		// one thread inside: the nested regions of a tiny problem cost more than they give
		omp_set_num_threads(1);
		f();
	});
	t.join();
}

class ExtraNumconst : public ModelBuild {
protected:
	// A Z model of z.n 3, z.m 2 with A = diag(a, a, a, 0, 0) and B = 0.
	zarn_tp *z(double a)
	{
		std::string s;
		for (int k = 0; k < 5; k++) {
			char line[64];
			snprintf(line, sizeof(line), "%d %d %.17g\n", k, k, k < 3 ? a : 0.0);
			s += line;
		}
		write_text("a.dat", s);
		write_text("b.dat", "0 0 0\n");
		return build(MODEL_BASE +
			     ffield_section("u", "model = z\nz.n = 3\nz.m = 2\nz.Amatrix = a.dat\nz.Bmatrix = b.dat\n"));
	}
	double constant(zarn_tp *mb)
	{
		zarn_z_arg_tp *arg = (zarn_z_arg_tp *) mb->f_Qfunc_arg_orig[0];
		return zarn_extra_numconst(mb, 0, ZARN_NUMCONST_Z, mb->f_graph_orig[0], mb->f_Qfunc_orig[0], arg,
					   mb->f_constr_orig[0]);
	}
};

// A precision whose diagonal no raise can repair.
double hopeless(int i, int j, void *arg)
{
	(void) arg;
	return (i == j ? -1e300 : 0.0);
}

TEST_F(ExtraNumconst, ZRetryRaisesItsLastNodesOnly)
{
	zarn_tp *mb = z(1e-12);
	on_fresh_thread([&] {
		// The first attempt is not positive definite; the second has 2^-39 on nodes 3 and 4.
		double want = -5 * 0.9189385332046728 + 1.5 * log(1e-12) - 39 * log(2.0);
		EXPECT_NEAR(want, -73.07396438175405, 1e-12);
		EXPECT_NEAR(constant(mb), want, 1e-10);
		// also when the failing attempt is a rebuild of the cached problem
		EXPECT_NEAR(constant(mb), want, 1e-10);
	});
}

TEST_F(ExtraNumconst, HeapStaysFlatOverFailingRebuilds)
{
	zarn_tp *mb = z(1.0);
	on_fresh_thread([&] {
		for (int r = 0; r < 5; r++) constant(mb);
		struct mallinfo2 before = mallinfo2();
		for (int r = 0; r < 200; r++) constant(mb);
		struct mallinfo2 after = mallinfo2();
		// A dropped rebuild leaks a whole problem per call. (The sanitizer
		// build's allocator is not glibc's: there mallinfo2 sees no change.)
		EXPECT_LT((double) after.uordblks - (double) before.uordblks, 20000.0);
	});
}

TEST_F(ExtraNumconst, HundredAttemptsStop)
{
	zarn_tp *mb = z(1.0);
	EXPECT_DEATH(
		{
			dup2(2, 1);
			omp_set_num_threads(1);
			zarn_extra_numconst(mb, 0, ZARN_NUMCONST_GENERIC3, mb->f_graph_orig[0], hopeless, NULL, NULL);
		},
		"\n\\[0\\]:src/zarn:[0-9]+:extra: FIXME \\[This should not happen\\. Contact developers\\.\\.\\.\\]\n");
}

TEST_F(ExtraNumconst, OtherLibraryErrorsAreReportedAndStop)
{
	zarn_tp *mb = z(1.0);
	// A hard constraint of rank 0: the set-up fails with code 9.
	Pronvek_constr_tp *bad = NULL;
	Pronvek_make_empty_constr(&bad);
	bad->nc = 1;
	bad->a_matrix = Calloc(5, double);
	bad->e_vector = Calloc(1, double);
	mb->f_constr_orig[0] = bad;
	// Under a handler that returns, the code is not taken as a log density.
	EXPECT_EXIT(
		{
			Pronvek_set_error_handler_off();
			constant(mb);
		},
		::testing::ExitedWithCode(1), "component \\[u\\] of model \\[.*\\] \\(code 1019\\).*library error 9");
	// The default handler reports it, from extra, and aborts.
	EXPECT_DEATH(constant(mb), "error no \\[9\\](.|\n)*Function  : extra");
	Pronvek_free_constr(bad);
	mb->f_constr_orig[0] = NULL;
}

} // namespace
