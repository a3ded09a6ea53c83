// Tests of the joint prior's cases whose constant is the log density at zero
// of one group block's GMRF (BESAGPROPER, BESAGPROPER2, MATERN2D, Z, GENERIC3,
// SLM): model files built in process, constants against an independent dense
// Cholesky of the precision rebuilt from the written matrices, theta order,
// reuse, threads and the stops. The problems are cached per thread, so every
// model is evaluated on a fresh thread.
#include <math.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component-dense.h"
#include "dense.h"
#include "error-handler.h"
#include "graph_fixtures.h"
#include "matern.h"
#include "model-build.h"
#include "openmp.h"
#include "zarn-extra.h"
#include "zarn-maps.h"
#include "zarn-models.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

namespace {

using cdense::exact;

const double C = 0.9189385332046728;	       // log sqrt(2 pi)

typedef std::vector<double> rowmat;	       // n x n, row major

// Runs f on a thread of its own (fresh per-thread caches, released at its end).
void on_fresh_thread(const std::function<void()> &f)
{
	std::thread t([&f] {
		// one thread inside: the nested regions of a tiny problem cost more than they give
		omp_set_num_threads(1);
		f();
	});
	t.join();
}

// A random symmetric diagonally dominant matrix on a random pattern of n nodes.
rowmat spd(int n, double p, std::mt19937 &rng)
{
	dense::mat a = dense::random_spd(dense::random_pattern(n, p, rng), rng);
	rowmat m((size_t) n * n);
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) m[(size_t) i * n + j] = (double) dense::at(a, n, i, j);
	return m;
}

// The upper triangle as 0-based triplets, (0, 0) always written.
void write_matrix(const std::string &file, const rowmat &M, int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		for (int j = i; j < n; j++)
			if (M[(size_t) i * n + j] != 0.0 || i + j == 0)
				s += std::to_string(i) + " " + std::to_string(j) + " " + exact(M[(size_t) i * n + j]) + "\n";
	write_text(file, s);
}

// -n log sqrt(2 pi) + 1/2 log det(M + diag I), by a long double Cholesky.
double dense_L(const rowmat &M, int n, double diag)
{
	dense::mat a((size_t) n * n);
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) dense::at(a, n, i, j) = M[(size_t) i * n + j] + (i == j ? diag : 0.0);
	return (double) (0.5L * dense::logdet(a, n)) - n * C;
}

// The Besag-proper precisions on the adjacency adj.
rowmat besag_proper(const std::vector<std::vector<int>> &adj, int model, double t0, double t1)
{
	int n = (int) adj.size();
	double tau = exp(t0), lambda = 1.0 / (1.0 + exp(-t1));
	rowmat Q((size_t) n * n, 0.0);
	for (int i = 0; i < n; i++) {
		double deg = (double) adj[i].size();
		Q[(size_t) i * n + i] = (model == 1 ? tau * (exp(t1) + deg) : tau * (1.0 - lambda + lambda * deg));
		for (int j : adj[i]) Q[(size_t) i * n + j] = (model == 1 ? -tau : -lambda * tau);
	}
	return Q;
}

// The lattice Matern precision from the library's element function with plain values.
rowmat matern(int nrow, int ncol, double prec, double range)
{
	Pronvek_matern2ddef_tp def = {};
	def.nrow = nrow;
	def.ncol = ncol;
	def.nu = 1;
	def.prec = &prec;
	def.range = &range;
	int n = nrow * ncol;
	rowmat Q((size_t) n * n);
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) Q[(size_t) i * n + j] = Pronvek_matern2d(i, j, &def);
	return Q;
}

rowmat combine(const std::vector<const rowmat *> &M, const std::vector<double> &w)
{
	rowmat out(M[0]->size(), 0.0);
	for (size_t k = 0; k < M.size(); k++)
		for (size_t e = 0; e < out.size(); e++) out[e] += w[k] * (*M[k])[e];
	return out;
}

// The contribution of component 0 at theta; the theta entries consumed go to *used.
double component(zarn_tp *mb, std::vector<double> th, int evaluate, int *used = nullptr)
{
	int count = 0;
	double v = zarn_extra_latent(mb, 0, th.data(), (int) th.size(), &count, evaluate);
	if (used) *used = count;
	return v;
}

// The sum of the prior densities of component 0's hyperparameters k at v.
double priors(zarn_tp *mb, const std::vector<int> &k, const std::vector<double> &v)
{
	double s = 0.0;
	for (size_t j = 0; j < k.size(); j++) {
		double x = v[j];
		s += mb->f_prior[0][k[j]].priorfunc(&x, mb->f_prior[0][k[j]].parameters);
	}
	return s;
}

class ExtraNumeric : public ModelBuild {
public:
	std::mt19937 rng{45};
	std::vector<std::vector<int>> adj;	       // the Besag graph
	rowmat A, B, A1, A2, SB, SC, C0, C1, C2;
	const int zn = 4, zm = 3, sn = 5, sm = 2, gn = 7;

	Pronvek_openmp_tp strategy = {8, 5}, *saved = NULL;

	void SetUp() override
	{
		ModelBuild::SetUp();
		// eight value slots per hyperparameter, whatever the calling thread's team size
		saved = Pronvek_openmp;
		Pronvek_openmp = &strategy;
		adj = dense::random_pattern(9, 0.3, rng);
		Pronvek_graph_tp *g = gfix::graph_from_pattern(adj);
		ASSERT_EQ(Pronvek_write_graph("g.graph", g), 0);
		Pronvek_free_graph(g);
		A = spd(zn + zm, 0.3, rng);
		B = spd(zn + zm, 0.3, rng);
		write_matrix("a.dat", A, zn + zm);
		write_matrix("b.dat", B, zn + zm);
		// SLM: A1 and A2 dominant enough for |rho| < 1 with the small B and C
		A1 = spd(sn + sm, 0.4, rng);
		A2 = spd(sn + sm, 0.4, rng);
		SB = spd(sn + sm, 0.3, rng);
		SC = spd(sn + sm, 0.3, rng);
		for (double &x : SB) x *= 0.1;
		for (double &x : SC) x *= 0.1;
		write_matrix("a1.dat", A1, sn + sm);
		write_matrix("a2.dat", A2, sn + sm);
		write_matrix("sb.dat", SB, sn + sm);
		write_matrix("sc.dat", SC, sn + sm);
		C0 = spd(gn, 0.3, rng);
		C1 = spd(gn, 0.3, rng);
		C2 = spd(gn, 0.3, rng);
		write_matrix("c0.dat", C0, gn);
		write_matrix("c1.dat", C1, gn);
		write_matrix("c2.dat", C2, gn);
	}
	void TearDown() override
	{
		Pronvek_openmp = saved;
		ModelBuild::TearDown();
	}

	std::string section(const std::string &keys) { return MODEL_BASE + ffield_section("u", keys); }
	std::string z_keys() { return "model = z\nz.n = 4\nz.m = 3\nz.Amatrix = a.dat\nz.Bmatrix = b.dat\n"; }
	std::string slm_keys(double lo = -1, double hi = 1)
	{
		return "model = slm\nslm.n = 5\nslm.m = 2\nslm.rho.min = " + exact(lo) + "\nslm.rho.max = " + exact(hi) +
		       "\nslm.A1matrix = a1.dat\nslm.A2matrix = a2.dat\nslm.Bmatrix = sb.dat\nslm.Cmatrix = sc.dat\n";
	}
	std::string generic3_keys()
	{
		return "model = generic3\ngeneric3.n = 7\ngeneric3.m = 3\ngeneric3.Cmatrix.0 = c0.dat\n"
		       "generic3.Cmatrix.1 = c1.dat\ngeneric3.Cmatrix.2 = c2.dat\n";
	}
};

// One model of the table: its keys and, for a theta of its own hyperparameters
// (two, or the four free ones of GENERIC3), the precision of one block.
struct numeric_case {
	const char *label;
	std::string keys;
	std::function<rowmat(const std::vector<double> &)> Q;
	int nodes;
};

std::vector<numeric_case> cases_of(ExtraNumeric &f)
{
	std::vector<numeric_case> out;
	auto adj = f.adj;
	out.push_back({"BESAGPROPER", "model = besagproper\ngraph = g.graph\n",
		       [adj](const std::vector<double> &t) { return besag_proper(adj, 1, t[0], t[1]); }, 9});
	out.push_back({"BESAGPROPER2", "model = besagproper2\ngraph = g.graph\n",
		       [adj](const std::vector<double> &t) { return besag_proper(adj, 2, t[0], t[1]); }, 9});
	out.push_back({"MATERN2D", "model = matern2d\nnrow = 3\nncol = 4\n",
		       [](const std::vector<double> &t) { return matern(3, 4, exp(t[0]), exp(t[1])); }, 12});
	rowmat A = f.A, B = f.B;
	out.push_back({"Z", f.z_keys(), [A, B](const std::vector<double> &t) { return combine({&A, &B}, {1.0, exp(t[0])}); },
		       7});
	rowmat A1 = f.A1, A2 = f.A2, SB = f.SB, SC = f.SC;
	out.push_back({"SLM", f.slm_keys(-1, 1),
		       [=](const std::vector<double> &t) {
			       double tau = exp(t[0]), rho = -1.0 + 2.0 / (1.0 + exp(-t[1]));
			       return combine({&A1, &A2, &SB, &SC}, {tau, 1.0, tau * rho, tau * rho * rho});
		       },
		       7});
	rowmat C0 = f.C0, C1 = f.C1, C2 = f.C2;
	out.push_back({"GENERIC3", f.generic3_keys(),
		       [=](const std::vector<double> &t) {
			       double c = exp(t[3]);
			       return combine({&C0, &C1, &C2}, {c * exp(t[0]), c * exp(t[1]), c * exp(t[2])});
		       },
		       7});
	return out;
}

// Own hyperparameters of a case (Z has one, GENERIC3 four free ones).
std::vector<double> own_theta(const numeric_case &c, double a, double b)
{
	if (std::string(c.label) == "Z") return {a};
	if (std::string(c.label) == "GENERIC3") return {a, b, -a, 0.5 * b};
	return {a, b};
}

// ---------------------------------------------------------------------------
// Constants against dense truth

TEST_F(ExtraNumeric, ConstantAgainstDenseCholesky)
{
	const std::vector<std::pair<double, double>> thetas = {{0.0, 0.0}, {1.3, -0.7}, {-2.1, 0.4}};
	for (const numeric_case &c : cases_of(*this)) {
		for (double diag : {0.0, 0.5}) {
			SCOPED_TRACE(std::string(c.label) + " diagonal " + exact(diag));
			std::string keys = c.keys;
			// the models without a DIAGONAL of their own
			if (diag != 0.0) keys += "diagonal = " + exact(diag) + "\n";
			zarn_tp *mb = build(section(keys));
			// Z, SLM and GENERIC3 take DIAGONAL into the precision only through the
			// component, not through the joint prior's block
			bool own_diag = (c.label[0] == 'B' || c.label[0] == 'M');
			on_fresh_thread([&] {
				for (auto &t : thetas) {
					std::vector<double> th = own_theta(c, t.first, t.second);
					int used = 0;
					double got = component(mb, th, 0, &used);
					EXPECT_EQ(used, (int) th.size());
					double want = dense_L(c.Q(th), c.nodes, own_diag ? diag : 0.0);
					EXPECT_NEAR(got, want, 1e-10 * (1 + fabs(want))) << t.first << " " << t.second;
				}
			});
		}
	}
}

TEST_F(ExtraNumeric, GroupsAndReplicatesCountTheBlockOnce)
{
	for (const numeric_case &c : cases_of(*this)) {
		SCOPED_TRACE(c.label);
		// NGROUP 2 with G_RW1 (rank deficiency 1): G plus one block; two replicates double it
		zarn_tp *mb = build(section(c.keys + "ngroup = 2\ngroup.model = rw1\nnrep = 2\n"));
		on_fresh_thread([&] {
			std::vector<double> th = own_theta(c, 0.6, -0.3);
			double tg = 0.8;
			std::vector<double> all = th;
			all.push_back(tg);
			int used = 0;
			double got = component(mb, all, 0, &used);
			EXPECT_EQ(used, (int) all.size());
			double G = c.nodes * 0.5 * tg;
			double want = 2.0 * (G + dense_L(c.Q(th), c.nodes, 0.0));
			EXPECT_NEAR(got, want, 1e-10 * (1 + fabs(want)));
		});
	}
}

TEST_F(ExtraNumeric, SumToZeroEqualsAFreshProblemAlsoAfterReuse)
{
	for (const numeric_case &c : cases_of(*this)) {
		SCOPED_TRACE(c.label);
		zarn_tp *mb = build(section(c.keys + "constraint = 1\n"));
		ASSERT_NE(mb->f_constr_orig[0], nullptr);
		on_fresh_thread([&] {
			std::vector<double> th1 = own_theta(c, 0.2, 0.9), th2 = own_theta(c, -1.1, -0.4);
			component(mb, th1, 0);
			double reused = component(mb, th2, 0);

			// A keep-0 problem on the block's precision at th2, as a dense matrix.
			rowmat Q = c.Q(th2);
			int n = c.nodes;
			gfix::dense_Q qa = {n, Q};
			Pronvek_problem_tp *p = NULL;
			ASSERT_EQ(Pronvek_init_problem(&p, NULL, NULL, NULL, NULL, mb->f_graph_orig[0], gfix::dense_Qfunc, &qa, NULL,
						       mb->f_constr_orig[0], 0),
				  0);
			EXPECT_NEAR(reused, p->sub_logdens, 1e-10 * (1 + fabs(p->sub_logdens)));
			// and the constraint changes the value
			EXPECT_GT(fabs(reused - dense_L(Q, n, 0.0)), 1e-6);
			Pronvek_free_problem(p);
		});
	}
}

// ---------------------------------------------------------------------------
// Theta, priors and fixed values

TEST_F(ExtraNumeric, PriorsAreAddedOnlyWhenEvaluatedAndFree)
{
	for (const numeric_case &c : cases_of(*this)) {
		SCOPED_TRACE(c.label);
		zarn_tp *mb = build(section(c.keys));
		on_fresh_thread([&] {
			std::vector<double> th = own_theta(c, 0.3, -0.6);
			int used0 = 0, used1 = 0;
			double without = component(mb, th, 0, &used0);
			double with = component(mb, th, 1, &used1);
			EXPECT_EQ(used0, used1);
			std::vector<int> k = {0, 1};
			if (std::string(c.label) == "Z") k = {0};
			if (std::string(c.label) == "GENERIC3") k = {0, 1, 2, 10};
			EXPECT_NEAR(with - without, priors(mb, k, th), 1e-10);
		});
	}
}

TEST_F(ExtraNumeric, Generic3ConsumesItsFreeIndicesAndKeepsElevenHyperparameters)
{
	zarn_tp *mb = build(section(generic3_keys()));
	EXPECT_EQ(mb->f_ntheta[0], 11);
	EXPECT_EQ(mb->ntheta, 4);
	on_fresh_thread([&] {
		// Indices 0, 1, 2 and 10 from theta: a matrix precision and the common one differ.
		double c = exp(0.7);
		int used = 0;
		double got = component(mb, {0.1, -0.2, 0.3, 0.7}, 0, &used);
		EXPECT_EQ(used, 4);
		EXPECT_NEAR(got, dense_L(combine({&C0, &C1, &C2}, {c * exp(0.1), c * exp(-0.2), c * exp(0.3)}), gn, 0.0), 1e-10);
	});
	EXPECT_DEATH(
		{
			mb->f_ntheta[0] = 10;
			component(mb, {0, 0, 0, 0}, 0);
		},
		"mb->f_ntheta\\[i\\] == \\(\\(11\\)\\)");
	zarn_tp *g = build(section(generic3_keys() + "ngroup = 2\ngroup.model = i\n"));
	EXPECT_DEATH(
		{
			g->f_ntheta[0] = 11;
			component(g, {0, 0, 0, 0, 0}, 0);
		},
		"mb->f_ntheta\\[i\\] == \\(\\(11\\)\\)\\+1");
}

TEST_F(ExtraNumeric, FixedValuesComeFromTheirSlots)
{
	// SLM on (-1, 1) with internal rho 0 is evaluated at rho 0.
	zarn_tp *mb = build(section(slm_keys(-1, 1)));
	on_fresh_thread([&] {
		EXPECT_NEAR(component(mb, {0.4, 0.0}, 0), dense_L(combine({&A1, &A2}, {exp(0.4), 1.0}), sn + sm, 0.0), 1e-10);
	});
	// A fixed Z log precision and a fixed MATERN2D log range take no theta entry.
	mb = build(section(z_keys() + "fixed = 1\ninitial = 1.5\n"));
	on_fresh_thread([&] {
		int used = -1;
		double got = component(mb, {}, 1, &used);
		EXPECT_EQ(used, 0);
		EXPECT_NEAR(got, dense_L(combine({&A, &B}, {1.0, exp(1.5)}), zn + zm, 0.0), 1e-10);
	});
	mb = build(section("model = matern2d\nnrow = 3\nncol = 4\nfixed1 = 1\ninitial1 = 1.2\n"));
	on_fresh_thread([&] {
		int used = -1;
		double without = component(mb, {0.3}, 0, &used);
		EXPECT_EQ(used, 1);
		EXPECT_NEAR(without, dense_L(matern(3, 4, exp(0.3), exp(1.2)), 12, 0.0), 1e-10);
		EXPECT_NEAR(component(mb, {0.3}, 1) - without, priors(mb, {0}, {0.3}), 1e-12);
	});
}

// ---------------------------------------------------------------------------
// Reuse and threads

TEST_F(ExtraNumeric, EightThreadsMatchOneThreadAndRepeatsAreIdentical)
{
	std::string text = MODEL_BASE;
	std::vector<numeric_case> cs = cases_of(*this);
	for (size_t k = 0; k < cs.size(); k++) text += ffield_section("u" + std::to_string(k), cs[k].keys);
	zarn_tp *mb = build(text);
	int nt = mb->ntheta;
	ASSERT_EQ(nt, 2 + 2 + 2 + 1 + 2 + 4);
	int T = Pronvek_MAX_THREADS();
	// METIS orderings made on several threads at once need not agree to the
	// last bit of the factor (its random state is shared); AMD's are fixed.
	Pronvek_reorder = Pronvek_REORDER_AMDC;

	const int rounds = 40;
	std::vector<std::vector<double>> th(rounds, std::vector<double>(nt));
	for (int r = 0; r < rounds; r++)
		for (int k = 0; k < nt; k++) th[r][k] = 0.5 * sin(1.7 * r + 0.9 * k);
	std::vector<double> one(rounds), many(rounds);
	// One engine thread: one thread of an active region, as the engine calls
	// it, so that the library's nested regions run on one thread as on eight.
	on_fresh_thread([&] {
#pragma omp parallel num_threads(2)
		if (omp_get_thread_num() == 0) {
			for (int r = 0; r < rounds; r++) one[r] = extra(th[r].data(), nt, mb);
			// the same theta again, after another one, on the same thread
			EXPECT_EQ(extra(th[3].data(), nt, mb), one[3]);
		}
	});
	on_fresh_thread([&] {
#pragma omp parallel for num_threads(T) schedule(static, 1)
		for (int r = 0; r < rounds; r++) {
			Pronvek_thread_id = omp_get_thread_num();
			many[r] = extra(th[r].data(), nt, mb);
		}
	});
	for (int r = 0; r < rounds; r++) EXPECT_EQ(one[r], many[r]) << r;
}

// ---------------------------------------------------------------------------
// Stops

TEST_F(ExtraNumeric, WrongBlockSizesStop)
{
	for (const char *keys : {"model = besagproper\ngraph = g.graph\n", "model = matern2d\nnrow = 3\nncol = 4\n"}) {
		zarn_tp *mb = build(section(keys));
		EXPECT_DEATH(
			{
				mb->f_N[0] += 1;
				component(mb, {0, 0}, 0);
			},
			"h->N == mb->f_graph_orig\\[i\\]->n");
	}
	zarn_tp *z = build(section(z_keys()));
	EXPECT_DEATH(
		{
			((zarn_z_arg_tp *) z->f_Qfunc_arg_orig[0])->m -= 1;
			component(z, {0}, 0);
		},
		"mb->f_graph_orig\\[i\\]->n == arg->n \\+ arg->m");
	zarn_tp *s = build(section(slm_keys()));
	EXPECT_DEATH(
		{
			((zarn_slm_arg_tp *) s->f_Qfunc_arg_orig[0])->n += 1;
			component(s, {0, 0}, 0);
		},
		"mb->f_graph_orig\\[i\\]->n == arg->n \\+ arg->m");
}

TEST_F(ExtraNumeric, FailedOwnProblemUnderReturningHandlerStopsTheRun)
{
	// A hard constraint of rank 0 makes the set-up fail with code 9; a handler
	// that returns must not let the value of a failed problem through.
	for (const char *keys : {"model = besagproper\ngraph = g.graph\n", "model = besagproper2\ngraph = g.graph\n",
				 "model = matern2d\nnrow = 3\nncol = 4\n"}) {
		SCOPED_TRACE(keys);
		zarn_tp *mb = build(section(keys));
		int n = mb->f_graph_orig[0]->n;
		Pronvek_constr_tp *bad = NULL;
		Pronvek_make_empty_constr(&bad);
		bad->nc = 1;
		bad->a_matrix = Calloc(n, double);
		bad->e_vector = Calloc(1, double);
		mb->f_constr_orig[0] = bad;
		EXPECT_EXIT(
			{
				Pronvek_set_error_handler_off();
				component(mb, {0, 0}, 0);
			},
			::testing::ExitedWithCode(1), "component \\[u\\] of model \\[.*\\].*library error 9");
		// the default handler reports and aborts
		EXPECT_DEATH(component(mb, {0, 0}, 0), "error no \\[9\\]");
	}
}

} // namespace
