/*
 * Builds small models through the library's constructor and compares the result with a dense joint
 * precision worked out independently from the same inputs. A `model` starts as the full case; a
 * test edits its fields, calls `build()` once, then reads the handle `h`, while `dense()`
 * recomputes the expected matrix from those same fields. Nodes are numbered in blocks: extension,
 * predictor, components, fixed effects, combinations. The log precision is reached through a
 * pointer, so it may change after the build; the other inputs must stay as they were.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <omp.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graph_fixtures.h"
#include "hgmrfm.h"
#include "openmp.h"

namespace {

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

typedef std::vector<std::vector<double>> dmat;	// dmat[i][j]

// A cross term between components at equal local numbers.
double cross_Qfunc(int s, int t, void *arg)
{
	// Symmetric in s and t, so both directions of the cross term agree. At equal local numbers it
	// gives scale * (1 + 2t), which dense() repeats: with scale 0.25 and t = 2 that is 1.25.
	return *(double *) arg * (1.0 + s + t);
}

// Sets the process's thread strategy for one scope.
struct scoped_strategy {
	Pronvek_openmp_tp rec;
	Pronvek_openmp_tp *old;
	// The old pointer is saved in the initialiser, before the body overwrites the global. The
	// global then points into this object, so the object must outlive all work done under the
	// strategy. Strategy 0 means no record at all.
	scoped_strategy(int strategy, int threads) : old(Pronvek_openmp)
	{
		rec.max_threads = threads;
		rec.strategy = strategy;
		Pronvek_openmp = (strategy ? &rec : NULL);
	}
	~scoped_strategy()
	{
		// The global goes back first, so it no longer refers to rec when the strategy is applied
		// again.
		Pronvek_openmp = old;
		Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, NULL);
	}
};

// The inputs of one combined model, with the pointer arrays the constructor
// takes. The default is the full model: 6 predictor nodes, a 2-node extension,
// component 0 (3 nodes, weights, one hard constraint row), component 1 (4
// nodes, sum-to-zero), a cross term between them, two fixed effects with prior
// precisions and two linear combinations.
struct model {
	int n = 6, n_ext = 2;
	// Lines of row, column, value, with each off-diagonal pair given once. The entry 7 7 fixes the
	// graph size at 8 = n + n_ext. The entry 1 3 ties an extension node to a predictor node.
	std::string ext_text = "0 0 2.0\n0 1 -1.0\n1 1 2.0\n1 3 0.5\n2 2 1.0\n7 7 1.5\n";
	double ext_prec = 3.0;
	// One label for each of the n_ext + n nodes, the extension first. Nodes sharing a positive
	// label form one sum-to-zero row; label 0 gives none.
	std::vector<int> eta_sumzero = { 0, 0, 1, 1, 0, 2, 2, 0 };
	double log_prec = 0.0;
	std::vector<double *> slots;

	std::vector<gfix::pattern> fadj = { { { 1 }, { 0, 2 }, { 1 } }, { { 1, 3 }, { 0, 2 }, { 1, 3 }, { 0, 2 } } };
	std::vector<gfix::dense_Q> fQ;
	// fc[k][p] is the local node of component k used by predictor p; -1 means that p does not use
	// the component.
	std::vector<std::vector<int>> fc = { { 0, 1, 1, -1, 2, 0 }, { 3, 0, 2, 1, -1, 3 } };
	// An empty weight list is passed as NULL and counts as weight 1 for each predictor.
	std::vector<std::vector<double>> fw = { { 0.5, -1.2, 2.0, 0.9, 1.5, 0.0 }, {} };
	std::vector<char> fsum = { 0, 1 };
	double cross_scale = 0.25;
	bool with_cross = true;
	bool cross_one_sided = false;	       // ff_Qfunc[0][1] set, [1][0] NULL
	bool cross_arg_one_sided = false;      // ff_Qfunc_arg[1][0] differs
	bool component_constraint = true;      // the hard row on component 0

	std::vector<std::vector<double>> cov = { { 1, 1, 1, 1, 1, 1 }, { 0.3, -1.0, 0.0, 2.0, 0.5, -0.7 } };
	std::vector<double> prior = { 0.01, 0.5 };

	// Combination terms by block: 'e' predictor p, 'f' component k local s, 'b' fixed effect.
	struct term {
		char block;
		int k, s;
		float w;
	};
	// The first combination becomes nodes 3, 10 and 15 with weights 1, 0.5 and -2; the second is
	// nodes 11 and 14 with weight 1 each.
	std::vector<std::vector<term>> lcterms = { { { 'e', 0, 1, 1.0f }, { 'f', 0, 2, 0.5f }, { 'b', 0, 0, -2.0f } },
						   { { 'f', 1, 0, 1.0f }, { 'f', 1, 3, 1.0f } } };
	std::vector<double> lcprec = { 7.0, 3.0 };

	// Constructor arrays, made by prepare().
	std::vector<int *> fc_p;
	std::vector<double *> fw_p, cov_p;
	std::vector<Pronvek_graph_tp *> fg;
	std::vector<Pronvek_Qfunc_tp *> fq;
	std::vector<void *> fq_arg;
	std::vector<Pronvek_constr_tp *> fconstr;
	std::vector<Pronvek_Qfunc_tp *> ffrow[2];
	std::vector<void *> ffargrow[2];
	Pronvek_Qfunc_tp **ff[2];
	void **ffarg[2];
	std::vector<std::vector<int>> lcidx;
	std::vector<std::vector<float>> lcw;
	std::vector<Pronvek_lc_tp> lcrec;
	std::vector<Pronvek_lc_tp *> lc_p;
	std::string ext_file;
	Pronvek_hgmrfm_tp *h = NULL;

	model()
	{
		// The fixed seed gives each model the same component matrices. They are made for the
		// default patterns, so a test that changes fadj must bring fQ into line as well.
		std::mt19937 rng(17);
		for (auto &a : fadj) {
			fQ.push_back(gfix::random_Q(a, rng));
		}
		// Each slot points at the one log_prec, so whichever slot a thread reads, an assignment to
		// log_prec is seen without a new build.
		slots.assign(Pronvek_MAX_THREADS() + 8, &log_prec);
	}
	~model()
	{
		// h is still NULL after a refused build, and the second constraint entry is NULL too, so
		// both free functions have to accept NULL.
		Pronvek_free_hgmrfm(h);
		for (auto g : fg) {
			Pronvek_free_graph(g);
		}
		for (auto c : fconstr) {
			Pronvek_free_constr(c);
		}
	}
	int nf() const { return (int) fadj.size(); }
	int fsize(int k) const { return (int) fadj[k].size(); }
	int f0(int k) const
	{
		int s = n + n_ext;
		for (int l = 0; l < k; l++) {
			s += fsize(l);
		}
		return s;
	}
	int b0() const { return f0(nf()); }
	int lc0() const { return b0() + (int) cov.size(); }
	int N() const { return lc0() + (int) lcterms.size(); }
	int node(const term &t) const
	{
		// Turns a block and local number into a joint node: {'f', 1, 3} is 11 + 3 = 14 in the
		// default model. Local numbers are not range-checked, which the out-of-range case below
		// uses.
		return t.block == 'e' ? n_ext + t.s : t.block == 'f' ? f0(t.k) + t.s : b0() + t.s;
	}

	// The hard row (1, 2, 0) = 0.5 on component 0 (soft when asked).
	Pronvek_constr_tp *component_row(bool soft)
	{
		Pronvek_constr_tp *c = NULL;
		Pronvek_make_empty_constr(&c);
		c->nc = 1;
		// Calloc leaves the third weight at 0. With a single row the matrix index is simply the
		// local node.
		c->a_matrix = Calloc(3, double);
		c->a_matrix[0] = 1.0, c->a_matrix[1] = 2.0;
		c->e_vector = Calloc(1, double);
		c->e_vector[0] = 0.5;
		if (soft) {
			c->errcov_diagonal = Calloc(1, double);
			c->errcov_diagonal[0] = 0.1;
		}
		return c;
	}

	// Call it once per model, after the fields are set: it appends to the pointer arrays, so a
	// second call would lengthen them. Returns the constructor's code, 0 on success.
	int build(bool soft_constraint = false)
	{
		for (int k = 0; k < nf(); k++) {
			fg.push_back(gfix::graph_from_pattern(fadj[k]));
			fq.push_back(gfix::dense_Qfunc);
			// Addresses of the elements are stored here and for fc, fw and cov, so those vectors
			// must not be resized afterwards.
			fq_arg.push_back(&fQ[k]);
			fc_p.push_back(fc[k].data());
			fw_p.push_back(fw[k].empty() ? NULL : fw[k].data());
		}
		fconstr = { component_constraint ? component_row(soft_constraint) : NULL, NULL };
		for (auto &c : cov) {
			cov_p.push_back(c.data());
		}
		for (int k = 0; k < 2; k++) {
			ffrow[k].assign(2, NULL);
			// Both directions get the same argument pointer, even without a cross term; the
			// constructor refuses a pair whose pointers differ.
			ffargrow[k].assign(2, &cross_scale);
			ff[k] = ffrow[k].data();
			ffarg[k] = ffargrow[k].data();
		}
		if (with_cross) {
			ffrow[0][1] = ffrow[1][0] = cross_Qfunc;
		}
		if (cross_one_sided) {
			ffrow[1][0] = NULL;
		}
		if (cross_arg_one_sided) {
			ffargrow[1][0] = NULL;
		}
		// Sized in full before the loop, because the addresses of lcrec elements and of their
		// index and weight data are kept in the records.
		lcidx.resize(lcterms.size());
		lcw.resize(lcterms.size());
		lcrec.resize(lcterms.size());
		for (size_t j = 0; j < lcterms.size(); j++) {
			for (auto &t : lcterms[j]) {
				// Repeated nodes are passed on unmerged, so adding up their weights is left to the
				// code under test.
				lcidx[j].push_back(node(t));
				lcw[j].push_back(t.w);
			}
			lcrec[j].n = (int) lcidx[j].size();
			lcrec[j].idx = lcidx[j].data();
			lcrec[j].weight = lcw[j].data();
			lcrec[j].tinfo = NULL;
			lc_p.push_back(&lcrec[j]);
		}
		const char *fnm = NULL;
		if (n_ext > 0) {
			ext_file = gfix::write_file(gfix::temp_path("ext.txt"), ext_text, false);
			fnm = ext_file.c_str();
		}
		int nb = (int) cov.size(), nl = (int) lcterms.size();
		return Pronvek_init_hgmrfm(&h, n, n_ext, eta_sumzero.empty() ? NULL : eta_sumzero.data(), NULL, slots.data(),
					   ext_prec, fnm, nf(), fc_p.data(), fw_p.data(), fg.data(), fq.data(),
					   fq_arg.data(), fsum.data(), fconstr.data(), ff, ffarg, nb, cov_p.data(),
					   prior.data(), nl, lc_p.data(), lcprec.data(), NULL);
	}

	double weight(int k, int p) const { return fw[k].empty() ? 1.0 : fw[k][p]; }

	// The joint precision assembled densely from the model's definition.
	dmat dense() const
	{
		int NN = N();
		double kappa = exp(log_prec);
		dmat Q(NN, std::vector<double>(NN, 0.0));
		// Adds scale * a * a' for a sparse coefficient vector a, the precision contributed by one
		// squared term. The map must already hold each node's total coefficient, since the squares
		// are taken here.
		auto outer = [&](const std::map<int, double> &a, double scale) {
			for (auto &u : a)
				for (auto &v : a)
					Q[u.first][v.first] += scale * u.second * v.second;
		};
		// Each predictor contributes kappa * (eta - weighted components - covariates * effects)^2.
		// For p = 0 the coefficients are 1 at node 2, -0.5 at 8, -1 at 14, -1 at 15 and -0.3 at
		// 16, so (2, 8) gets -0.5 kappa and (8, 8) gets 0.25 kappa.
		for (int p = 0; p < n; p++) {
			std::map<int, double> a;
			a[n_ext + p] += 1.0;
			for (int k = 0; k < nf(); k++) {
				if (fc[k][p] >= 0 && fc[k][p] < fsize(k)) {
					a[f0(k) + fc[k][p]] -= weight(k, p);
				}
			}
			for (size_t b = 0; b < cov.size(); b++) {
				a[b0() + (int) b] -= cov[b][p];
			}
			outer(a, kappa);
		}
		if (n_ext > 0) {
			std::istringstream in(ext_text);
			int i, j;
			double v;
			while (in >> i >> j >> v) {
				// The file's values are scaled by ext_prec, not kappa, and mirrored: 0 1 -1.0 puts
				// -3 at both (0, 1) and (1, 0).
				Q[i][j] += ext_prec * v;
				if (i != j) {
					Q[j][i] += ext_prec * v;
				}
			}
		}
		for (int k = 0; k < nf(); k++) {
			for (int s = 0; s < fsize(k); s++)
				for (int t = 0; t < fsize(k); t++)
					Q[f0(k) + s][f0(k) + t] += fQ[k].a[s + t * fsize(k)];
		}
		if (with_cross) {
			// Only local numbers present in both components are coupled, so the fourth node of
			// component 1 has no cross term.
			for (int t = 0; t < std::min(fsize(0), fsize(1)); t++) {
				double v = cross_scale * (1.0 + 2 * t);
				Q[f0(0) + t][f0(1) + t] += v;
				Q[f0(1) + t][f0(0) + t] += v;
			}
		}
		for (size_t b = 0; b < prior.size(); b++) {
			Q[b0() + b][b0() + b] += prior[b];
		}
		for (size_t j = 0; j < lcterms.size(); j++) {
			// The combination node gets 1 and its terms the negated weights. For the first one,
			// with precision 7, this adds 7 at (17, 17), 14 at (17, 15) since -(-2) = 2, and 7 *
			// 0.25 = 1.75 at (10, 10).
			std::map<int, double> c;
			c[lc0() + (int) j] += 1.0;
			for (auto &t : lcterms[j]) {
				c[node(t)] -= (double) t.w;
			}
			outer(c, lcprec[j]);
		}
		return Q;
	}
};

double Q(const Pronvek_hgmrfm_tp *h, int i, int j)
{
	return h->Qfunc(i, j, h->Qfunc_arg);
}

// Every (i, i) and graph pair matches the dense assembly, the dense matrix is
// zero off the graph, and the function is symmetric.
void expect_matches_dense(const model &m)
{
	const Pronvek_hgmrfm_tp *h = m.h;
	dmat D = m.dense();
	int N = m.N();
	// A failed ASSERT leaves only this helper, before a wrong size could be used for indexing.
	ASSERT_EQ(h->graph->n, N);
	ASSERT_EQ(gfix::check_prepared(h->graph), "");
	for (int i = 0; i < N; i++) {
		EXPECT_NEAR(Q(h, i, i), D[i][i], 1e-12 * std::max(1.0, fabs(D[i][i]))) << i;
		for (int j = 0; j < N; j++) {
			if (j == i) {
				continue;
			}
			// The function is asked only for pairs in the graph. For the others an exact zero in
			// the dense matrix shows that the graph lacks no needed edge.
			if (Pronvek_is_neighb(i, j, h->graph)) {
				EXPECT_NEAR(Q(h, i, j), D[i][j], 1e-12 * std::max(1.0, fabs(D[i][j]))) << i << "," << j;
				EXPECT_EQ(Q(h, i, j), Q(h, j, i)) << i << "," << j;
			} else {
				EXPECT_EQ(D[i][j], 0.0) << "dense entry off the graph at " << i << "," << j;
			}
		}
	}
}

TEST(Hgmrfm, FullModelEqualsDenseAssemblyForTwoPrecisionsAndBothThreadStrategies)
{
	const struct {
		const char *label;
		int strategy, threads;
	} cases[] = {
		{ "serial (no strategy record)", 0, 1 },
		{ "parallel sections and loops", Pronvek_OPENMP_STRATEGY_LARGE, 4 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		// Declared before the model, so the build runs under the strategy and the model is
		// destroyed before the old one returns.
		scoped_strategy st(c.strategy, c.threads);
		model m;
		ASSERT_EQ(m.build(), 0);
		ASSERT_NE(m.h, nullptr);
		for (double lp : { 0.3, -1.7 }) {
			SCOPED_TRACE(lp);
			m.log_prec = lp;
			expect_matches_dense(m);
		}
	}
}

// Tables of the model's precision made row by row hold the bits of the
// tables made entry by entry, on every slot, for both signs of the log
// precision: with and without the extension, the cross terms and the
// combinations. The row values serve every row of a model without
// combinations and no row of one with them.
TEST(Hgmrfm, TablesByRowsHoldTheBitsOfTheEntries)
{
	const struct {
		const char *label;
		int n_ext;
		bool cross, lc;
	} cases[] = {
		{ "full model", 2, true, true },
		{ "no combinations", 2, true, false },
		{ "no extension, no combinations", 0, true, false },
		{ "components only", 0, false, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		model m;
		if (c.n_ext == 0) {
			m.n_ext = 0;
			// The labels cover 8 nodes and would no longer fit; an empty vector is passed as NULL.
			m.eta_sumzero.clear();
		}
		m.with_cross = c.cross;
		if (!c.lc) {
			m.lcterms.clear(), m.lcprec.clear();
		}
		ASSERT_EQ(m.build(), 0);
		Pronvek_graph_tp *g = m.h->graph;
		for (double lp : { 0.3, -1.7 }) {
			SCOPED_TRACE(lp);
			m.log_prec = lp;
			Pronvek_tabulate_Qfunc_tp *one = NULL, *rows = NULL;
			ASSERT_EQ(Pronvek_tabulate_Qfunc(&one, g, m.h->Qfunc, m.h->Qfunc_arg, NULL, NULL, NULL), 0);
			ASSERT_EQ(Pronvek_tabulate_Qfunc_by_rows(&rows, g, m.h->Qfunc, Pronvek_hgmrfm_Qfunc_row, m.h->Qfunc_arg),
				  0);
			const Pronvek_tabulate_Qfunc_arg_tp *a = one->Qfunc_arg, *b = rows->Qfunc_arg;
			ASSERT_EQ(a->n, b->n);
			for (int i = 0; i < g->n; i++) {
				ASSERT_EQ(a->start[i + 1], b->start[i + 1]);
				long s = a->start[i], e = a->start[i + 1];
				for (long k = s; k < e; k++) {
					EXPECT_EQ(a->cols[k], b->cols[k]);
					// Comparing bytes is stricter than ==, which would let 0.0 match -0.0.
					EXPECT_EQ(memcmp(&a->values[k], &b->values[k], sizeof(double)), 0)
					    << i << "," << a->cols[k] << ": " << a->values[k] << " vs " << b->values[k];
				}
				std::vector<double> v((size_t) (e - s));
				// The return value tells whether the row was served: 1 when v was filled, 0 when
				// the caller must go entry by entry.
				EXPECT_EQ(Pronvek_hgmrfm_Qfunc_row(v.data(), i, a->cols + s, e - s, m.h->Qfunc_arg), c.lc ? 0 : 1)
				    << i;
			}
			Pronvek_free_tabulate_Qfunc(one);
			Pronvek_free_tabulate_Qfunc(rows);
		}
	}
}

TEST(Hgmrfm, ConstraintRowsAreSumToZeroThenComponentThenLabels)
{
	model m;
	ASSERT_EQ(m.build(), 0);
	const Pronvek_constr_tp *c = m.h->constr;
	ASSERT_NE(c, nullptr);
	int N = m.N();
	ASSERT_EQ(c->nc, 4);
	// The kind of row decides the order, not the component number: component 1's sum-to-zero row
	// precedes component 0's own row. Label rows follow by rising label.
	std::vector<std::vector<double>> want(4, std::vector<double>(N, 0.0));
	for (int t = 0; t < 4; t++) {
		want[0][m.f0(1) + t] = 1.0;	       // sum to zero of component 1
	}
	want[1][m.f0(0) + 0] = 1.0;		       // component 0's own row
	want[1][m.f0(0) + 1] = 2.0;
	for (int p : { 0, 1 }) {		       // labels (1, 1, 0, 2, 2) on predictor nodes 0..4
		want[2][m.n_ext + p] = 1.0;
	}
	for (int p : { 3, 4 }) {
		want[3][m.n_ext + p] = 1.0;
	}
	std::vector<double> e = { 0.0, 0.5, 0.0, 0.0 };
	for (int r = 0; r < 4; r++) {
		EXPECT_EQ(c->e_vector[r], e[r]) << r;
		for (int i = 0; i < N; i++) {
			// The matrix is stored by columns, with the 4 rows of one node next to each other.
			EXPECT_EQ(c->a_matrix[r + i * 4], want[r][i]) << "row " << r << " node " << i;
		}
	}
	EXPECT_EQ(c->errcov_diagonal, nullptr);
	EXPECT_EQ(c->errcov_general, nullptr);
}

TEST(Hgmrfm, OneComponentExampleGivesThePredictorPart)
{
	// n = 4, one 3-node component (f0, f1, f2 at nodes 4, 5, 6), f_c (0, 1, 1, -1).
	model m;
	m.n = 4, m.n_ext = 0;
	m.eta_sumzero.clear();
	m.fadj = { { { 1 }, { 0, 2 }, { 1 } } };
	// Keeps the matrix of the first default component, whose pattern is the one set just above.
	m.fQ.resize(1);
	m.fc = { { 0, 1, 1, -1 } };
	m.fw = { {} };
	m.fsum = { 0 };
	m.with_cross = false;
	m.component_constraint = false;
	m.cov.clear(), m.prior.clear(), m.lcterms.clear(), m.lcprec.clear();
	ASSERT_EQ(m.build(), 0);
	const Pronvek_hgmrfm_arg_tp *a = m.h->Qfunc_arg;
	ASSERT_EQ(a->eta_graph->n, 7);
	// With log precision 0 kappa is 1, so the entries are plain counts. Node 5 has 2 because
	// predictors 1 and 2 both use f1; node 6 is used by none, so its diagonal is in the pattern
	// with value 0. The component's own matrix is not part of this table.
	std::map<std::pair<int, int>, double> want = { { { 0, 0 }, 1 }, { { 1, 1 }, 1 }, { { 2, 2 }, 1 }, { { 3, 3 }, 1 },
						       { { 0, 4 }, -1 }, { { 1, 5 }, -1 }, { { 2, 5 }, -1 },
						       { { 4, 4 }, 1 }, { { 5, 5 }, 2 } };
	for (int i = 0; i < 7; i++) {
		for (int j = i; j < 7; j++) {
			auto it = want.find({ i, j });
			bool in_pattern = (i == j || Pronvek_is_neighb(i, j, a->eta_graph));
			EXPECT_EQ(in_pattern, i == j || it != want.end()) << i << "," << j;
			if (in_pattern) {
				EXPECT_EQ(a->eta_Qfunc->Qfunc(i, j, a->eta_Qfunc->Qfunc_arg), it == want.end() ? 0.0 : it->second)
					<< i << "," << j;
			}
		}
	}
	EXPECT_EQ(m.h->graph->nnbs[3], 0);	       // predictor node 3 uses nothing
	EXPECT_EQ(m.h->graph->nnbs[6], 1);	       // f2: only its component neighbour f1
	EXPECT_EQ(m.h->constr, nullptr);
}

TEST(Hgmrfm, PredictorOnlyModelIsKappaOnTheDiagonal)
{
	model m;
	m.n = 5, m.n_ext = 0;
	m.eta_sumzero.clear();
	m.fadj.clear(), m.fQ.clear(), m.fc.clear(), m.fw.clear(), m.fsum.clear();
	m.with_cross = false;
	m.cov.clear(), m.prior.clear(), m.lcterms.clear(), m.lcprec.clear();
	m.log_prec = 0.7;
	ASSERT_EQ(m.build(), 0);
	ASSERT_EQ(m.h->graph->n, 5);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(m.h->graph->nnbs[i], 0);
		EXPECT_DOUBLE_EQ(Q(m.h, i, i), exp(0.7));
	}
	// component_constraint is still true here, but with no components its row yields no
	// constraint.
	EXPECT_EQ(m.h->constr, nullptr);
}

TEST(Hgmrfm, RepeatedCombinationTermCountsWithItsTotalWeight)
{
	// x + x is 2 x: the combination's precision must carry 4 q at (x, x).
	model m;
	// Both terms are node 16, so the expected coefficient is -2 and the diagonal gains 7 * 4 = 28;
	// squaring the terms separately would give only 14.
	m.lcterms = { { { 'b', 0, 1, 1.0f }, { 'b', 0, 1, 1.0f } }, { { 'f', 1, 2, 0.5f } } };
	ASSERT_EQ(m.build(), 0);
	expect_matches_dense(m);
}

TEST(Hgmrfm, RefusedInputsGiveTheirCodeAndMessage)
{
	struct error_case {
		const char *label;
		void (*change)(model &);
		bool soft;
		int code;
		const char *msg;
	};
	// Each case spoils one input of the full model. Entry 8 8 makes the extension graph 9 nodes
	// instead of 8. Fixed effect 5 becomes node 15 + 5 = 20, past the last node 18, and is
	// reported with code 21 rather than 9.
	const error_case cases[] = {
		{ "combination precision 0", [](model &m) { m.lcprec[1] = 0.0; }, false, 9,
		  "Condition `lc_precision[i] > 0.0' is not TRUE" },
		{ "combination precision below 0", [](model &m) { m.lcprec[0] = -1.0; }, false, 9,
		  "Condition `lc_precision[i] > 0.0' is not TRUE" },
		{ "cross term one way only", [](model &m) { m.cross_one_sided = true; }, false, 9,
		  "Condition `ff_Qfunc[i][j] == ff_Qfunc[j][i]' is not TRUE" },
		{ "cross argument one way only", [](model &m) { m.cross_arg_one_sided = true; }, false, 9,
		  "Condition `ff_Qfunc_arg[i][j] == ff_Qfunc_arg[j][i]' is not TRUE" },
		{ "extension graph one node too large", [](model &m) { m.ext_text += "8 8 1.0\n"; }, false, 9,
		  "Condition `arg->eta_ext_graph->n == n + n_ext' is not TRUE" },
		{ "soft component constraint", [](model &) {}, true, 9,
		  "Condition `!((fc) && ((fc)->errcov_diagonal || (fc)->errcov_general))' is not TRUE" },
		{ "combination index beyond the last node", [](model &m) { m.lcterms[1][0] = { 'b', 0, 5, 1.0f }; }, false, 21,
		  "Condition `arg->N == N' is not TRUE" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		model m;
		c.change(m);
		// Has to exist before the build so that the error raised there is recorded.
		gfix::error_capture err;
		int rc = m.build(c.soft);
		EXPECT_EQ(rc, c.code);
		EXPECT_EQ(m.h, nullptr);
		EXPECT_EQ(err.last_code(), c.code);
		EXPECT_EQ(err.last_msg(), c.msg);
	}
}

TEST(Hgmrfm, NodeTypesAtEveryBlockBoundary)
{
	model m;
	ASSERT_EQ(m.build(), 0);
	Pronvek_hgmrfm_arg_tp *a = m.h->Qfunc_arg;
	int N = m.N();
	// Type 1 covers extension and predictor as one block, 2 the components, 3 the fixed effects
	// and 4 the combinations. For components idx is the local node and tp_idx the component, so
	// node 14 gives (2, 3, 1). Fixed effects and combinations have idx 0 and are counted by
	// tp_idx.
	const struct {
		int node, tp, idx, tp_idx;
	} cases[] = {
		{ 0, 1, 0, 0 },
		{ m.n + m.n_ext - 1, 1, m.n + m.n_ext - 1, 0 },
		{ m.f0(0), 2, 0, 0 },
		{ m.f0(1) - 1, 2, 2, 0 },
		{ m.f0(1), 2, 0, 1 },
		{ m.b0() - 1, 2, 3, 1 },
		{ m.b0(), 3, 0, 0 },
		{ m.b0() + 1, 3, 0, 1 },
		{ m.lc0(), 4, 0, 0 },
		{ N - 1, 4, 0, 1 },
	};
	for (const auto &c : cases) {
		Pronvek_hgmrfm_type_tp t = Pronvek_hgmrfm_what_type(c.node, a);
		EXPECT_EQ(t.tp, c.tp) << c.node;
		EXPECT_EQ(t.idx, c.idx) << c.node;
		EXPECT_EQ(t.tp_idx, c.tp_idx) << c.node;
	}
	// N is the first number past the end. Besides the error, all three fields are -1 and the
	// precision function returns 0.
	for (int node : { N, N + 10 }) {
		gfix::error_capture err;
		Pronvek_hgmrfm_type_tp t = Pronvek_hgmrfm_what_type(node, a);
		EXPECT_EQ(t.tp, -1);
		EXPECT_EQ(t.idx, -1);
		EXPECT_EQ(t.tp_idx, -1);
		EXPECT_EQ(err.last_code(), 21);
		EXPECT_EQ(err.last_msg(), "Condition `0 == 1' is not TRUE");
		EXPECT_EQ(Pronvek_hgmrfm_Qfunc(node, node, a), 0.0);
	}
}

TEST(Hgmrfm, NullArgumentsAreAccepted)
{
	EXPECT_EQ(Pronvek_free_hgmrfm(NULL), 0);
	// Without a place to store the handle the constructor returns 0, even though n is 3 and the
	// arrays are NULL.
	EXPECT_EQ(Pronvek_init_hgmrfm(NULL, 3, 0, NULL, NULL, NULL, 0.0, NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
				      NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, NULL),
		  0);
}

} // namespace
