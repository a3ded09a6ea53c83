// The structured latent models as built from FFIELD sections: the dense
// precision over the component's graph against its rank deficiency, closed
// forms of the iid model and of the walk on irregular locations, the
// positions of the split walk, and scaling against the library's scalers and
// the unit generalised variance.
#include <math.h>

#include <string>
#include <vector>

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_matrix.h>
#include <gtest/gtest.h>

#include "matern.h"
#include "model-build.h"
#include "rw.h"
#include "seasonal.h"
#include "zarn-ffield.h"

namespace {

// The dense precision of component k from its precision function over its
// graph (row major); fails the test when Q(i, j) != Q(j, i).
std::vector<double> dense_Q(zarn_tp *mb, int k)
{
	Pronvek_graph_tp *g = mb->f_graph[k];
	int n = g->n;
	std::vector<double> Q((size_t) n * n, 0.0);
	for (int i = 0; i < n; i++) {
		// The neighbour lists do not contain the node itself, so the diagonal is asked for
		// separately. Pairs outside the graph stay 0.
		Q[(size_t) i * n + i] = mb->f_Qfunc[k](i, i, mb->f_Qfunc_arg[k]);
		for (int jj = 0; jj < g->nnbs[i]; jj++) {
			int j = g->nbs[i][jj];
			Q[(size_t) i * n + j] = mb->f_Qfunc[k](i, j, mb->f_Qfunc_arg[k]);
			EXPECT_DOUBLE_EQ(Q[(size_t) i * n + j], mb->f_Qfunc[k](j, i, mb->f_Qfunc_arg[k])) << i << " " << j;
		}
	}
	return Q;
}

// Eigenvalues and eigenvectors (columns) of the symmetric Q.
void eigen(const std::vector<double> &Q, int n, std::vector<double> &val, std::vector<double> &vec)
{
	// The solver overwrites the matrix it is given, so it works on a copy and Q stays intact for
	// the caller.
	gsl_matrix *a = gsl_matrix_alloc(n, n), *v = gsl_matrix_alloc(n, n);
	gsl_vector *e = gsl_vector_alloc(n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			gsl_matrix_set(a, i, j, Q[(size_t) i * n + j]);
		}
	}
	gsl_eigen_symmv_workspace *w = gsl_eigen_symmv_alloc(n);
	gsl_eigen_symmv(a, e, v, w);
	gsl_eigen_symmv_free(w);
	// Freshly allocated GSL vectors and matrices are contiguous, so their data can be copied as
	// plain arrays. Entry i * n + e of vec is component i of the eigenvector for val[e], and the
	// eigenvalues come in no particular order.
	val.assign(e->data, e->data + n);
	vec.assign(v->data, v->data + (size_t) n * n);
	gsl_matrix_free(a);
	gsl_matrix_free(v);
	gsl_vector_free(e);
}

// Counts the eigenvalues that are zero relative to the largest in size, since rounding leaves tiny
// values in place of exact zeros. The relative bound makes the count independent of the precision
// parameter. A zero matrix would count as fully deficient, as the bound is then 0.
int rank_deficiency(const std::vector<double> &Q, int n)
{
	std::vector<double> val, vec;
	eigen(Q, n, val, vec);
	double big = 0.0;
	for (double x : val) {
		big = fmax(big, fabs(x));
	}
	int def = 0;
	for (double x : val) {
		def += (fabs(x) <= 1e-8 * big);
	}
	return def;
}

struct rank_case {
	const char *label;
	std::string body;
	int N;
	// The expected deficiency, or -1 when only the numerical count decides.
	double rankdef;
};

TEST_F(ModelBuild, DensePrecisionHasTheRankDeficiencyOfTheModel)
{
	// The numbers follow from what each model leaves unpenalised: constants for RW1, constants and
	// lines for RW2, and only constants once the walk is closed into a circle. SEASONAL loses
	// season - 1. CRW2 has two nodes per location, so n = 5 gives N = 10.
	const std::vector<rank_case> cases = {
		{"RW1", "model = rw1\nn = 7\ninitial = 0.7\n", 7, 1},
		{"RW2", "model = rw2\nn = 7\ninitial = 0.7\n", 7, 2},
		{"cyclic RW1", "model = rw1\nn = 7\ncyclic = 1\ninitial = 0.7\n", 7, 1},
		{"cyclic RW2", "model = rw2\nn = 7\ncyclic = 1\ninitial = 0.7\n", 7, 1},
		{"CRW2 on 2n nodes", "model = crw2\nn = 5\ninitial = 0.7\n", 10, 2},
		{"RW2D", "model = rw2d\nnrow = 4\nncol = 5\ninitial = 0.7\n", 20, 3},
		{"cyclic RW2D", "model = rw2d\nnrow = 4\nncol = 5\ncyclic = 1\ninitial = 0.7\n", 20, 1},
		{"RW2D zero outside", "model = rw2d\nnrow = 4\nncol = 5\nbvalue = 1\ninitial = 0.7\n", 20, 0},
		{"RW2D zero outside wins over cyclic", "model = rw2d\nnrow = 4\nncol = 5\ncyclic = 1\nbvalue = 1\ninitial = 0.7\n", 20, 0},
		{"SEASONAL", "model = seasonal\nn = 12\nseason = 4\ninitial = 0.7\n", 12, 3},
		{"cyclic SEASONAL", "model = seasonal\nn = 12\nseason = 4\ncyclic = 1\ninitial = 0.7\n", 12, -1},
		{"cyclic SEASONAL, n not a multiple of s", "model = seasonal\nn = 10\nseason = 4\ncyclic = 1\ninitial = 0.7\n", 10, -1},
		{"IID", "model = iid\nn = 5\ninitial = 0.7\n", 5, 0},
		{"MATERN2D", "model = matern2d\nnrow = 4\nncol = 4\ninitial0 = 0.7\n", 16, 0},
		{"MATERN2D nu 2", "model = matern2d\nnrow = 5\nncol = 4\nnu = 2\ninitial0 = 0.7\n", 20, 0},
	};
	for (const rank_case &c : cases) {
		SCOPED_TRACE(c.label);
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", c.body));
		ASSERT_EQ(mb->nf, 1);
		ASSERT_EQ(mb->f_N[0], c.N);
		ASSERT_EQ(mb->f_graph[0]->n, c.N);
		std::vector<double> Q = dense_Q(mb, 0);
		int def = rank_deficiency(Q, c.N);
		// The value stored by the model is compared with the count from its own matrix in every
		// case, so the cases marked -1 are tested as well.
		EXPECT_EQ(mb->f_rankdef[0], def);
		if (c.rankdef >= 0) {
			EXPECT_EQ(mb->f_rankdef[0], c.rankdef);
		}
	}
}

TEST_F(ModelBuild, RandomWalkOnIrregularLocationsIsBrownianMotion)
{
	const std::vector<double> loc = {0.0, 0.5, 2.0, 2.25, 4.0};
	write_text("loc.dat", "0 0.5 2 2.25 4\n");
	double tau = exp(1.3);
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = rw1\nlocations = loc.dat\ninitial = 1.3\n"));
	int n = 5;
	ASSERT_EQ(mb->f_N[0], n);
	std::vector<double> Q = dense_Q(mb, 0), ref((size_t) n * n, 0.0);
	// Each step of length h adds tau / h times the squared difference of its two nodes. The first
	// step, 0.5 long, has weight 2 tau. Node 1 also borders the step of 1.5, so its diagonal is
	// tau * (2 + 2/3).
	for (int k = 0; k + 1 < n; k++) {
		double h = loc[k + 1] - loc[k];
		ref[(size_t) k * n + k] += tau / h;
		ref[(size_t) (k + 1) * n + k + 1] += tau / h;
		ref[(size_t) k * n + k + 1] -= tau / h;
		ref[(size_t) (k + 1) * n + k] -= tau / h;
	}
	for (size_t i = 0; i < ref.size(); i++) {
		EXPECT_NEAR(Q[i], ref[i], 1e-12 * tau) << i;
	}
}

TEST_F(ModelBuild, IidScaleIsTheDiagonalInBothPaths)
{
	// The file names nodes 0, 2 and 4 only, and the nodes left out must get scale 1.
	write_text("scale.dat", "0 2\n2 0.25\n4 3\n");
	const std::vector<double> scale = {2, 1, 0.25, 1, 3};
	// The cyclic flag must make no difference to an iid model: both settings have to give the same
	// diagonal matrix.
	for (const char *cyclic : {"0", "1"}) {
		SCOPED_TRACE(cyclic);
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", std::string("model = iid\nn = 5\nscale = scale.dat\ninitial = -0.4\n"
									 "cyclic = ") + cyclic + "\n"));
		std::vector<double> Q = dense_Q(mb, 0);
		for (int i = 0; i < 5; i++) {
			for (int j = 0; j < 5; j++) {
				EXPECT_NEAR(Q[i * 5 + j], (i == j ? exp(-0.4) * scale[i] : 0.0), 1e-14) << i << " " << j;
			}
		}
		ASSERT_NE(mb->f_scale[0], nullptr);
		EXPECT_EQ(std::vector<double>(mb->f_scale[0], mb->f_scale[0] + 5), scale);
	}
}

TEST_F(ModelBuild, SplitWalkPositionsAreTheLocationsThenTheirNegatives)
{
	write_text("loc.dat", "0.5 1 3\n");
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = crw2\nlocations = loc.dat\n"));
	EXPECT_EQ(mb->f_n[0], 3);
	EXPECT_EQ(mb->f_N[0], 6);
	EXPECT_EQ(std::vector<double>(mb->f_locations[0], mb->f_locations[0] + 6),
		  (std::vector<double>{0.5, 1, 3, -0.5, -1, -3}));
	// The pointers are equal, not just the contents: the model's record uses the positions array
	// in place, so that array must stay alive as long as the record does.
	EXPECT_EQ(((Pronvek_crwdef_tp *) mb->f_Qfunc_arg[0])->position, mb->f_locations[0]);
}

// The factor that the library's scaler gives for a fresh copy of the record.
double fresh_factor(zarn_tp *mb)
{
	double *f = NULL;
	switch (mb->f_id[0]) {
	case F_RW2D: {
		// The record is copied by value and its factor cleared, so the scaler stores a new factor
		// in the copy and the model's own stays unchanged. The other members are still shared with
		// the model.
		Pronvek_rw2ddef_tp d = *(Pronvek_rw2ddef_tp *) mb->f_Qfunc_arg[0];
		d.prec_scale = NULL;
		EXPECT_EQ(Pronvek_rw2d_scale(&d), 0);
		f = d.prec_scale;
		break;
	}
	default:
		// The walks come with one of two record types, and the precision function tells which.
		// Casting to the wrong one would misread the argument.
		if (mb->f_Qfunc[0] == Pronvek_rw) {
			Pronvek_rwdef_tp d = *(Pronvek_rwdef_tp *) mb->f_Qfunc_arg[0];
			d.prec_scale = NULL;
			EXPECT_EQ(Pronvek_rw_scale(&d), 0);
			f = d.prec_scale;
		} else {
			Pronvek_crwdef_tp d = *(Pronvek_crwdef_tp *) mb->f_Qfunc_arg[0];
			d.prec_scale = NULL;
			// The work pointer is cleared as well, so the copy does not share the model's work
			// storage.
			d.work = NULL;
			EXPECT_EQ(Pronvek_crw_scale(&d), 0);
			f = d.prec_scale;
		}
	}
	// A missing factor becomes NAN, which fails the caller's test for f > 0.
	return (f ? *f : NAN);
}

TEST_F(ModelBuild, ScaledModelIsTheUnscaledTimesTheScalersFactor)
{
	const std::vector<std::string> bodies = {"model = rw1\nn = 8\n", "model = rw2\nn = 8\n",
						 "model = rw1\nn = 8\ncyclic = 1\n", "model = rw2\nn = 8\ncyclic = 1\n",
						 "model = rw2d\nnrow = 4\nncol = 3\n"};
	for (const std::string &body : bodies) {
		SCOPED_TRACE(body);
		// An initial value of 0 means a precision of 1, so Q0 is the bare structure matrix and the
		// scaling factor is the only difference between the two builds.
		zarn_tp *plain = build(MODEL_BASE + ffield_section("u", body + "initial = 0\n"));
		std::vector<double> Q0 = dense_Q(plain, 0);
		zarn_tp *mb = build(MODEL_BASE + ffield_section("u", body + "initial = 0\nscale.model = 1\n"));
		std::vector<double> Q = dense_Q(mb, 0);
		double f = fresh_factor(mb);
		ASSERT_TRUE(f > 0.0);
		ASSERT_EQ(Q.size(), Q0.size());
		for (size_t i = 0; i < Q.size(); i++) {
			EXPECT_NEAR(Q[i], f * Q0[i], 1e-12 * f * (1.0 + fabs(Q0[i]))) << i;
		}

		if (mb->f_Qfunc[0] == Pronvek_rw) {
			// Cyclic walks: the null space is the constants, so the constrained
			// variances are the diagonal of the Moore-Penrose inverse.
			int n = mb->f_N[0];
			// The inverse is summed over the eigenvectors, leaving out the null space, where
			// dividing by a value near zero would swamp the result. Each d is the variance of node
			// i.
			std::vector<double> val, vec;
			eigen(Q, n, val, vec);
			double big = 0.0, logsum = 0.0;
			for (double x : val) {
				big = fmax(big, fabs(x));
			}
			for (int i = 0; i < n; i++) {
				double d = 0.0;
				for (int e = 0; e < n; e++) {
					if (fabs(val[e]) > 1e-8 * big) {
						d += vec[(size_t) i * n + e] * vec[(size_t) i * n + e] / val[e];
					}
				}
				logsum += log(d);
			}
			// The exponential of the mean log variance is the geometric mean, which scaling must
			// bring to 1.
			EXPECT_NEAR(exp(logsum / n), 1.0, 1e-10);
		}
	}
}

TEST_F(ModelBuild, MaternKeepsASecondRecordAndGraphForTheJointPrior)
{
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = matern2d\nnrow = 3\nncol = 4\n"));
	// The section sets neither value, so these two checks pin the defaults.
	EXPECT_EQ(mb->f_nu[0], 1);
	EXPECT_EQ(mb->f_initial[0][1], 2.0);
	ASSERT_NE(mb->f_Qfunc_arg_orig[0], nullptr);
	// The second record must be a separate object that uses the same function. The loop below
	// shows that both give the same diagonal at the initial values.
	EXPECT_NE(mb->f_Qfunc_arg_orig[0], mb->f_Qfunc_arg[0]);
	EXPECT_EQ(mb->f_Qfunc_orig[0], mb->f_Qfunc[0]);
	ASSERT_NE(mb->f_graph_orig[0], nullptr);
	EXPECT_EQ(mb->f_graph_orig[0]->n, 12);
	for (int i = 0; i < 12; i++) {
		EXPECT_DOUBLE_EQ(mb->f_Qfunc[0](i, i, mb->f_Qfunc_arg[0]), mb->f_Qfunc_orig[0](i, i, mb->f_Qfunc_arg_orig[0]));
	}
}

struct refusal_case {
	const char *label;
	std::string body;
	std::vector<const char *> err_has;
};

TEST_F(ModelBuild, StructuredModelsRefuseWrongInput)
{
	// A walk of order k needs at least k + 1 nodes, so the first cases sit just below that limit.
	// NU and SEASON are tried at 0 and above their range: season 5 on four nodes is one too many.
	const std::vector<refusal_case> cases = {
		{"RW1 on one node", "model = rw1\nn = 1\n", {"section[u]", "needs at least 2 nodes"}},
		{"RW2 on two nodes", "model = rw2\nn = 2\n", {"section[u]", "needs at least 3 nodes"}},
		{"CRW2 on two nodes", "model = crw2\nn = 2\n", {"section[u]", "needs at least 3 nodes"}},
		{"cyclic CRW2", "model = crw2\nn = 5\ncyclic = 1\n", {"section[u]", "no cyclic form"}},
		{"scaled CRW2", "model = crw2\nn = 5\nscale.model = 1\n", {"section[u]", "cannot be scaled"}},
		{"scaled IID",
		 "model = iid\nn = 5\nscale.model = 1\n",
		 {"section[u]", "model[iid]. scale.model=TRUE but this model cannot be scaled. Contact developers\n"}},
		{"scaled cyclic IID", "model = iid\nn = 5\ncyclic = 1\nscale.model = 1\n", {"section[u]", "cannot be scaled"}},
		{"NU 4", "model = matern2d\nnrow = 3\nncol = 3\nnu = 4\n", {"[u]", "NU", "4"}},
		{"NU 0", "model = matern2d\nnrow = 3\nncol = 3\nnu = 0\n", {"[u]", "NU", "0"}},
		{"SEASONAL without N", "model = seasonal\nseason = 2\n", {"[u]", "N"}},
		{"SEASON above N", "model = seasonal\nn = 4\nseason = 5\n", {"[u]", "SEASON", "5"}},
		{"SEASON 0", "model = seasonal\nn = 4\nseason = 0\n", {"[u]", "SEASON", "0"}},
	};
	for (const refusal_case &c : cases) {
		SCOPED_TRACE(c.label);
		expect_refusal(MODEL_BASE + ffield_section("u", c.body), c.err_has);
	}
	// SEASON equal to N is a valid season.
	zarn_tp *mb = build(MODEL_BASE + ffield_section("u", "model = seasonal\nn = 4\nseason = 4\n"));
	// The deficiency is season - 1, so a season of 4 on four nodes leaves a matrix of rank 1.
	EXPECT_EQ(mb->f_rankdef[0], 3);
}

} // namespace
