// The models along an index: the dense inverse of the AR1 and OU precisions
// against their covariances phi^|i-j| / tau and exp(-phi |s_i - s_j|) / tau,
// the cyclic AR1 log determinant against the dense one, the registration of
// the AR(p) hyperparameters and the refusals of sizes outside the models.
#include <math.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "component-dense.h"
#include "dense.h"
#include "model-build.h"
#include "openmp.h"
#include "zarn-extra.h"
#include "zarn-models.h"
#include "zarn-priors.h"

namespace {

using cdense::dense_Q;
using cdense::exact;
using cdense::invert;
using cdense::matrix;
using cdense::impulse_acf;
using cdense::toeplitz_inverse;

// Both values are on the internal scale: t0 is a log precision, while t1 becomes phi through a
// logistic map for AR1 and through exp for OU. Tests derive tau and phi from the same numbers.
std::string init2(double t0, double t1)
{
	return "initial0 = " + exact(t0) + "\ninitial1 = " + exact(t1) + "\n";
}

TEST_F(ModelBuild, Ar1InverseIsTheStationaryCovariance)
{
	struct ar1_case {
		int n;
		double t0, t1;
	};
	// The case n = 1 has no neighbours and checks the lone variance 1 / tau. A negative t1 gives a
	// negative phi, so the wanted covariances alternate in sign with the lag.
	const std::vector<ar1_case> cases = {{1, 0.3, 1.2}, {2, -0.7, -0.4}, {5, 1.1, 0.8}, {9, 0.2, -2.1}};
	for (const ar1_case &c : cases) {
		SCOPED_TRACE(c.n);
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = ar1\nn = " + std::to_string(c.n) + "\n" +
									   init2(c.t0, c.t1)));
		// tau is the marginal precision, not that of the innovations, so the diagonal of the
		// inverse is 1 / tau at every node. The map sends t1 into (-1, 1): 1.2 gives 2 / 1.3012 -
		// 1 = 0.537.
		double tau = exp(c.t0), phi = 2 / (1 + exp(-c.t1)) - 1;
		int n = c.n;
		ASSERT_EQ(mb->f_graph[0]->n, n);
		matrix S = invert(dense_Q(mb, 0), n);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				double want = pow(phi, abs(i - j)) / tau;
				EXPECT_NEAR(S[(size_t) i * n + j], want, 1e-10 * fabs(1 / tau)) << i << " " << j;
			}
		}
	}
}

TEST_F(ModelBuild, CyclicAr1HasEqualDiagonalsAndTheWrapEdge)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = ar1\nn = 4\ncyclic = 1\n" + init2(0.5, 0.7)));
	// q is the innovation precision that belongs to marginal precision tau. On the circle each
	// node has two neighbours, so no end node has the smaller diagonal q of the open chain.
	double tau = exp(0.5), phi = 2 / (1 + exp(-0.7)) - 1, q = tau / (1 - phi * phi);
	// Nodes 0 and 3 are neighbours through the wrap alone; at n = 4 an open chain would leave them
	// unconnected.
	ASSERT_TRUE(Pronvek_is_neighb(0, 3, mb->f_graph[0]));
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(mb->f_Qfunc[0](i, i, mb->f_Qfunc_arg[0]), (1 + phi * phi) * q, 1e-12 * q);
	}
	EXPECT_NEAR(mb->f_Qfunc[0](0, 3, mb->f_Qfunc_arg[0]), -phi * q, 1e-12 * q);
}

TEST_F(ModelBuild, OuInverseIsTheExponentialCovariance)
{
	// The gaps are uneven on purpose, from 0.2 to 2.7, so a precision built for unit steps would
	// fail the comparison.
	const std::vector<double> s = {0.3, 1.1, 1.5, 3.0, 3.2, 5.9};
	std::string loc;
	for (double x : s) loc += exact(x) + " ";
	write_text("loc.dat", loc + "\n");
	const double t0 = -0.4, t1 = 0.35;
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = ou\nlocations = loc.dat\n" + init2(t0, t1)));
	int n = s.size();
	ASSERT_EQ(mb->f_N[0], n);
	ASSERT_NE(mb->f_Qfunc_arg_orig[0], nullptr);
	double tau = exp(t0), phi = exp(t1);
	matrix S = invert(dense_Q(mb, 0), n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			EXPECT_NEAR(S[(size_t) i * n + j], exp(-phi * fabs(s[i] - s[j])) / tau, 1e-10 / tau) << i << " " << j;
		}
	}

	// Default locations 1, 2, ...; the gap 2 between the last two.
	write_text("loc3.dat", "1 2 4\n");
	mb = build(MODEL_BASE + ffield_section("u", "model = ou\nlocations = loc3.dat\n" + init2(t0, t1)));
	// With a = exp(-phi * gap), the step between neighbours has precision tau / (1 - a * a) and
	// the entry is -a times that. Here phi = exp(0.35) = 1.419 and the gap is 2, so a = 0.0585 and
	// the entry is about -0.0394.
	EXPECT_NEAR(mb->f_Qfunc[0](1, 2, mb->f_Qfunc_arg[0]), -tau * exp(-2 * phi) / (1 - exp(-4 * phi)), 1e-12);
	mb = build(MODEL_BASE + ffield_section("u", "model = ou\nn = 4\n"));
	EXPECT_DOUBLE_EQ(mb->f_locations[0][3], 4.0);
}

TEST(Ar1CyclicLogdet, EqualsTheDenseLogDeterminant)
{
	// The loop starts at 3 because with two nodes both neighbours of a node are the same one, and
	// the assignments below would write -phi once where the circle counts it twice.
	for (int n = 3; n <= 8; n++) {
		for (double phi : {-0.95, -0.5, 0.0, 0.3, 0.8, 0.99}) {
			// The reference is held in long double, so its own rounding stays well below the
			// tolerance even at phi = 0.99, where the matrix is close to singular.
			dense::mat A((size_t) n * n, 0.0L);
			for (int i = 0; i < n; i++) {
				dense::at(A, n, i, i) = 1 + (long double) phi * phi;
				dense::at(A, n, i, (i + 1) % n) = dense::at(A, n, (i + 1) % n, i) = -phi;
			}
			EXPECT_NEAR(zarn_ar1_cyclic_logdet(n, phi), (double) dense::logdet(A, n), 1e-10) << n << " " << phi;
		}
	}
	// On one node both neighbours are the node itself, so the matrix is the number 1 + phi * phi -
	// 2 * phi = (1 - phi)^2. For phi = 0.3 its log is 2 * log(0.7). Size 0 counts as an empty
	// product, with log 0.
	EXPECT_NEAR(zarn_ar1_cyclic_logdet(1, 0.3), 2 * log(0.7), 1e-14);
	EXPECT_NEAR(zarn_ar1_cyclic_logdet(1, -0.6), 2 * log(1.6), 1e-14);
	EXPECT_EQ(zarn_ar1_cyclic_logdet(0, 0.3), 0.0);
}

TEST_F(ModelBuild, ArRegistersTheFreePacfsWithFoldersFromOne)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = ar\nn = 6\n"));
	// No ORDER is given, so these checks also fix the default order at 1: one precision, one PACF,
	// and two neighbours for an inner node.
	ASSERT_EQ(mb->f_ntheta[0], 2);
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_dir[0], "u-parameter1");
	EXPECT_STREQ(mb->theta_dir[1], "u-parameter2");
	EXPECT_STREQ(mb->theta_tag[0], "Log precision for u");
	EXPECT_STREQ(mb->theta_tag[1], "Intern PACF1 for u");
	EXPECT_STREQ(mb->theta_tag_userscale[1], "PACF1 for u");
	EXPECT_EQ(mb->f_theta[0][0][0][0], 0.0);	// INITIAL0 defaults to 0
	EXPECT_EQ(mb->f_prior[0][0].id, P_PCPREC);
	// Priors are filled in up to AR_MAXTHETA, whatever the order, so the slots above the order
	// hold defined values too.
	for (int j = 1; j <= AR_MAXTHETA; j++) {
		EXPECT_EQ(mb->f_prior[0][j].id, P_PCCOR0) << j;
	}
	EXPECT_EQ(mb->f_prior[0][1].parameters[0], 0.5);
	EXPECT_EQ(mb->f_prior[0][1].parameters[1], 0.5);
	EXPECT_EQ(mb->f_Qfunc[0], Qfunc_ar);
	EXPECT_EQ(mb->f_graph[0]->nnbs[2], 2);

	mb = build(MODEL_BASE + ffield_section("u", "model = ar\nn = 6\norder = 0\n"));
	ASSERT_EQ(mb->f_ntheta[0], 1);
	ASSERT_EQ(mb->ntheta, 1);
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(mb->f_graph[0]->nnbs[i], 0);
	}

	// Keys above the order are read, not left over.
	mb = build(MODEL_BASE + ffield_section("u", "model = ar\nn = 6\norder = 2\nfixed1 = 1\ninitial1 = 0.4\n"
						 "initial7 = 2\nprior9 = normal\n"));
	// Order 2 gives three hyperparameters, and fixing PACF1 leaves two free. The folder number
	// follows the slot, not the position among the free ones: PACF2 sits in slot 2 and gets
	// u-parameter3. The fixed PACF1 still keeps its initial 0.4.
	ASSERT_EQ(mb->ntheta, 2);
	EXPECT_STREQ(mb->theta_dir[1], "u-parameter3");
	EXPECT_STREQ(mb->theta_tag[1], "Intern PACF2 for u");
	EXPECT_EQ(mb->f_theta[0][1][0][0], 0.4);
	EXPECT_EQ(mb->f_graph[0]->nnbs[3], 4);

	// Every free PACF takes the next value of the MODE section.
	mb = build("[m]\ntype = mode\ntheta = 0.5 -1 0.25\n" + MODEL_BASE +
		   ffield_section("u", "model = ar\nn = 8\norder = 3\nfixed2 = 1\ninitial2 = 0.7\n"));
	// The three mode values go to the precision, PACF1 and PACF3 in that order. The fixed PACF2
	// takes none of them and stays at 0.7, so 0.25 lands in slot 3.
	ASSERT_EQ(mb->ntheta, 3);
	EXPECT_EQ(mb->f_theta[0][0][0][0], 0.5);
	EXPECT_EQ(mb->f_theta[0][1][0][0], -1.0);
	EXPECT_EQ(mb->f_theta[0][2][0][0], 0.7);
	EXPECT_EQ(mb->f_theta[0][3][0][0], 0.25);

	// PCAR takes the order as its second parameter.
	mb = build(MODEL_BASE + ffield_section("u", "model = ar\nn = 8\norder = 3\nprior1 = pcar\n"));
	EXPECT_EQ(mb->f_prior[0][1].parameters[1], 3.0);
}

std::string ar_body(int n, int p, double lp, const std::vector<double> &pacf)
{
	std::string b = "model = ar\nn = " + std::to_string(n) + "\norder = " + std::to_string(p) + "\ninitial0 = " + exact(lp) + "\n";
	for (int k = 0; k < p; k++) {
		// INITIAL keys hold internal values, hence the backward map; a PACF of 0.5 is written as
		// log(1.5 / 0.5) = 1.0986. For p = 0 the loop writes no PACF key and pacf may be empty.
		b += "initial" + std::to_string(k + 1) + " = " + exact(ar_map_pacf(pacf[k], ZARN_MAP_BACKWARD, NULL)) + "\n";
	}
	return b;
}

TEST(ArMaps, PacfCoefficientRoundTripAndTheMarginal)
{
	std::mt19937 rng(43);
	std::uniform_real_distribution<double> u(-0.95, 0.95);
	for (int p = 1; p <= 10; p++) {
		std::vector<double> pacf(p), phi(p), back(p);
		for (double &x : pacf) {
			x = u(rng);
		}
		ar_pacf2phi(p, pacf.data(), phi.data());
		ar_phi2pacf(p, phi.data(), back.data());
		for (int k = 0; k < p; k++) {
			EXPECT_NEAR(back[k], pacf[k], 1e-12) << p << " " << k;
		}
	}

	const double pacf[2] = {0.5, 0.25};
	double phi[2], w, Q[4];
	ar_pacf2phi(2, pacf, phi);
	// The recursion lowers the first coefficient by the second PACF: 0.5 * (1 - 0.25) = 0.375. The
	// last coefficient equals the last PACF.
	EXPECT_NEAR(phi[0], 0.375, 1e-15);
	EXPECT_NEAR(phi[1], 0.25, 1e-15);
	ar_marginal_distribution(2, pacf, &w, Q);
	// w is the innovation variance of the process with unit marginal variance, (1 - 0.5^2) * (1 -
	// 0.25^2) = 0.703125. Q inverts the 2 x 2 correlation matrix with 0.5 off the diagonal, which
	// gives 4/3 and -2/3.
	EXPECT_NEAR(w, 0.703125, 1e-15);
	const double want[4] = {4.0 / 3, -2.0 / 3, -2.0 / 3, 4.0 / 3};
	for (int k = 0; k < 4; k++) {
		EXPECT_NEAR(Q[k], want[k], 1e-14) << k;
	}

	EXPECT_DOUBLE_EQ(ar_map_pacf(0.0, ZARN_MAP_FORWARD, NULL), 0.0);
	EXPECT_NEAR(ar_map_pacf(0.5, ZARN_MAP_BACKWARD, NULL), 1.0986122886681098, 1e-15);
	EXPECT_DOUBLE_EQ(ar_map_pacf(0.0, ZARN_MAP_DERIVATIVE, NULL), 0.5);
	EXPECT_DEATH(ar_map_pacf(0.0, 5, NULL), "");
	EXPECT_DEATH(ar_pacf2phi(0, pacf, phi), "p > 0");
}

TEST_F(ModelBuild, ArPrecisionIsTheInverseAutocorrelationMatrix)
{
	std::mt19937 rng(7);
	std::uniform_real_distribution<double> u(-0.7, 0.7);
	for (int p = 0; p <= 4; p++) {
		// 2 * p is the smallest size the model accepts, where the two end blocks of p rows meet
		// with no inner row; 2 * p + 1 leaves exactly one. For p = 0 the first size is 0 and is
		// skipped.
		for (int n : {2 * p, 2 * p + 1, 20}) {
			if (n < 1) {
				continue;
			}
			SCOPED_TRACE(std::to_string(p) + " " + std::to_string(n));
			std::vector<double> pacf(p), phi(p);
			for (double &x : pacf) {
				x = u(rng);
			}
			// The guard is needed because ar_pacf2phi stops the process for p = 0.
			if (p > 0) {
				ar_pacf2phi(p, pacf.data(), phi.data());
			}
			double lp = 0.3 * p - 0.4, g0;
			zarn_tp *mb = build(MODEL_BASE + ffield_section("u", ar_body(n, p, lp, pacf)));
			matrix Q = dense_Q(mb, 0);
			matrix want = toeplitz_inverse(impulse_acf(phi, n, &g0), n, exp(lp));
			for (int i = 0; i < n; i++) {
				for (int j = 0; j < n; j++) {
					EXPECT_NEAR(Q[(size_t) i * n + j], want[(size_t) i * n + j], 1e-10 * exp(lp)) << i << " " << j;
					// Outside the band the entry must be exactly zero, not just small.
					if (abs(i - j) > p) {
						EXPECT_EQ(mb->f_Qfunc[0](i, j, mb->f_Qfunc_arg[0]), 0.0);
					}
				}
			}
		}
	}
}

TEST_F(ModelBuild, ArPrecisionKnownValuesAndItsCache)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", ar_body(10, 2, 0.0, {0.5, 0.25})));
	Pronvek_Qfunc_tp *Q = mb->f_Qfunc[0];
	zarn_ar_def_tp *a = (zarn_ar_def_tp *) mb->f_Qfunc_arg[0];
	// With phi = (3/8, 1/4) and 1 / w = 64/45, the first diagonal is 64/45, the second (1 + 9/64)
	// * 64/45 = 73/45, and an inner one (1 + 9/64 + 4/64) * 64/45 = 77/45.
	struct { int i, j; double v; } known[] = {{0, 0, 64.0 / 45}, {1, 1, 73.0 / 45}, {2, 2, 77.0 / 45}, {0, 1, -8.0 / 15},
						  {0, 2, -16.0 / 45}, {1, 2, -0.4}, {0, 3, 0.0}, {9, 9, 64.0 / 45}, {8, 7, -0.4}};
	for (auto &c : known) {
		EXPECT_NEAR(Q(c.i, c.j, a), c.v, 1e-14) << c.i << " " << c.j;
	}

	// Spoil the cached template: a change of lp alone keeps it, a PACF change rebuilds it.
	int s = Pronvek_thread_id + omp_get_thread_num() * Pronvek_MAX_THREADS();
	// The calls above have filled the slot of this thread. The template has 2 * p + 1 = 5 rows, so
	// index 2 * 5 + 2 is its centre, the diagonal that inner nodes such as 4 use.
	ASSERT_NE(a->hold_Q[s], nullptr);
	a->hold_Q[s][2 * 5 + 2] += 1.0;
	a->log_prec[Pronvek_thread_id][0] = log(2.0);
	EXPECT_NEAR(Q(4, 4, a), 2.0 * (77.0 / 45 + 1.0), 1e-13);
	double old = a->pacf_intern[0][Pronvek_thread_id][0];
	a->pacf_intern[0][Pronvek_thread_id][0] = old + 0.1;
	// The shift of 0.1 moves the true entry only a little; the large difference comes from the
	// added 1.0 vanishing with the rebuild. Putting the old PACF back rebuilds again and must give
	// the clean value.
	EXPECT_GT(fabs(Q(4, 4, a) - 2.0 * (77.0 / 45 + 1.0)), 0.1);
	a->pacf_intern[0][Pronvek_thread_id][0] = old;
	EXPECT_NEAR(Q(4, 4, a), 2.0 * 77.0 / 45, 1e-13);
}

TEST(ArTest1, PrintsTheTotalAndExitsZero)
{
	// 1000 sweeps over a precision whose elements add up to 44/15; the
	// sweeps run in a thread pool, so the child is a fresh process.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The matcher reads the child's stderr, so stdout is redirected there; flushing first keeps
	// earlier output out of it. The expected total is 1000 * 44 / 15 = 2933.33.
	EXPECT_EXIT(
		{
			fflush(stdout);
			dup2(2, 1);
			ar_test1();
		},
		::testing::ExitedWithCode(0), "val = \\[ 2933\\.33333333");
}

struct refusal_case {
	const char *label;
	std::string body;
	std::vector<const char *> err_has;
};

TEST_F(ModelBuild, AutoregressiveModelsRefuseSizesOutsideTheModel)
{
	// The sizes sit just outside the limits: orders -1 and 11 around 0 to 10, and N = 5 where
	// order 3 needs 6. The spelling differs too: "section [u]" when reading a field, "section[u]"
	// from the model's own checks.
	const std::vector<refusal_case> cases = {
		{"AR1 without N", "model = ar1\n", {"section [u]: missing required field [N]"}},
		{"AR1 N 0", "model = ar1\nn = 0\n", {"section [u]: field [N] is void: [0]"}},
		{"cyclic AR1 of 2", "model = ar1\nn = 2\ncyclic = 1\n", {"section[u]", "cyclic AR1 needs N >= 3"}},
		{"AR without N", "model = ar\n", {"section [u]: missing required field [N]"}},
		{"AR order 11", "model = ar\nn = 30\norder = 11\n", {"section[u]", "ORDER = 11", "from 0 to 10"}},
		{"AR order -1", "model = ar\nn = 30\norder = -1\n", {"section[u]", "ORDER = -1"}},
		{"AR N below 2 p", "model = ar\nn = 5\norder = 3\n", {"section[u]", "N = 5", "N >= 6"}},
		{"OU of one location", "model = ou\nn = 1\n", {"section[u]", "at least 2 locations"}},
		{"OU without N", "model = ou\n", {"LOCATIONS is NULL hence N is required"}},
	};
	for (const refusal_case &c : cases) {
		SCOPED_TRACE(c.label);
		expect_refusal(MODEL_BASE + ffield_section("u", c.body), c.err_has);
	}
}

TEST_F(ModelBuild, ArPrecisionThreadsKeepTheirOwnSlots)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", ar_body(12, 3, 0.0, {0.2, -0.3, 0.1})));
	zarn_ar_def_tp *a = (zarn_ar_def_tp *) mb->f_Qfunc_arg[0];
	int M = Pronvek_MAX_THREADS(), nt = (M < 3 ? M : 3), n = 12, fails = 0;
	std::vector<std::vector<double>> pacfs = {{0.6, 0.1, -0.2}, {-0.5, 0.4, 0.3}, {0.1, 0.7, -0.6}};
	std::vector<matrix> want;
	// Parameters are stored per thread id, and each id gets a different precision and PACF set, so
	// a thread that read another's slot would miss its own reference matrix.
	for (int t = 0; t < nt; t++) {
		std::vector<double> phi(3);
		double g0;
		ar_pacf2phi(3, pacfs[t].data(), phi.data());
		want.push_back(toeplitz_inverse(impulse_acf(phi, n, &g0), n, exp(0.1 * t)));
		a->log_prec[t][0] = 0.1 * t;
		for (int k = 0; k < 3; k++) {
			a->pacf_intern[k][t][0] = ar_map_pacf(pacfs[t][k], ZARN_MAP_BACKWARD, NULL);
		}
	}
	int saved = Pronvek_thread_id;
	// Two active levels are required; with one, the inner region would run on a single thread and
	// the sharing of an id would go untested.
	omp_set_max_active_levels(2);
#pragma omp parallel num_threads(nt) reduction(+: fails)
	{
		Pronvek_thread_id = omp_get_thread_num();
		// The id is copied to a local because inner workers have their own Pronvek_thread_id and
		// must be given the outer one before they call Qfunc_ar.
		int id = Pronvek_thread_id;
		// A nested region (of the threads the run allows): its workers share
		// the id but not the cache slot.
#pragma omp parallel num_threads(M < 2 ? M : 2) reduction(+: fails)
		{
			Pronvek_thread_id = id;
			for (int rep = 0; rep < 50; rep++) {
				for (int i = 0; i < n; i++) {
					for (int j = 0; j < n; j++) {
						double v = Qfunc_ar(i, j, a);
						// Mismatches are summed through the reductions, and one assertion after
						// the region reports them, so no test macro runs inside the threads.
						fails += (fabs(v - want[id][(size_t) i * n + j]) > 1e-10);
					}
				}
			}
		}
	}
	Pronvek_thread_id = saved;
	EXPECT_EQ(fails, 0);
}

} // namespace
