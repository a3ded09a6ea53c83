// Tests of the skewness-kurtosis prior table: the sinh-arcsinh density and the
// discrepancy against the test's own quadrature, bisection, a 41 x 41 build
// and its file, hand-written tables (bilinear lookups, log-Jacobian of linear
// maps, the normalising integral for each rate), the first-call set-up under
// threads, the check files, and the stops on missing or malformed files. Every
// test runs in a temporary directory of its own.
#include <dirent.h>
#include <math.h>
#include <omp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "re.h"

// A temporary working directory per test; a death test's child process works
// in its parent's directory, found through the environment.
class ReSasTable : public testing::Test {
protected:
	// The starting directory is kept because dir is removed in TearDown, and the process must have
	// left it by then.
	std::string old_cwd, dir;
	// True only in the process that created dir. A death test's child finds the path in the
	// environment, leaves this false, and so does not delete the directory its parent is still
	// using.
	bool owner = false;

	// Runs again from the top in each death test's child, since the threadsafe style starts the
	// test binary anew. The table is global state, so it is unloaded here as well as in TearDown,
	// and no test starts with a table left by another.
	void SetUp() override
	{
		// Death tests re-run the test in a fresh process: the OpenMP run time does not survive fork.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		char buf[4096];
		ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
		old_cwd = buf;
		const char *inherited = getenv("RE_SAS_TABLE_TEST_DIR");
		if (inherited) {
			dir = inherited;
		} else {
			// mkdtemp replaces the X characters in place, so it needs a writable buffer, and the
			// name is copied to dir only after the call.
			std::string tmpl = (std::filesystem::temp_directory_path() / "re-sas-table-XXXXXX").string();
			ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
			dir = tmpl;
			owner = true;
			// Must be set before the first death test starts its child, which inherits the
			// environment.
			setenv("RE_SAS_TABLE_TEST_DIR", dir.c_str(), 1);
		}
		ASSERT_EQ(chdir(dir.c_str()), 0);
		re_sas_table_unload();
	}

	void TearDown() override
	{
		re_sas_table_unload();
		// Going back comes before the removal, so the process does not stand in a directory that
		// is being deleted.
		EXPECT_EQ(chdir(old_cwd.c_str()), 0);
		if (owner) {
			unsetenv("RE_SAS_TABLE_TEST_DIR");
			std::filesystem::remove_all(dir);
		}
	}
};
typedef ReSasTable ReSasTableDeathTest;

// ---------------------------------------------------------------------------
// Helpers

struct table_tp {
	// Values sit at nodes (x[i], y[j]) with index i + j * nx, skewness running fastest. The counts
	// are held apart from the vectors, so a test can make the two disagree and write a malformed
	// file.
	int nx, ny;
	std::vector<double> x, y, level, length, position, logjac;
};

// Writes t as a table file; with_logjac < 0 writes no logjac block, else that
// many logjac values.
static void write_table_file(const char *path, const table_tp &t, int with_logjac, int32_t nz_written = -1)
{
	FILE *fp = fopen(path, "wb");
	ASSERT_NE(fp, nullptr);
	// The header is three 32-bit counts, 12 bytes. The counts come from nx and ny but the blocks
	// below from the vector sizes. The product is not evaluated when nz_written is given, which
	// keeps 65536 * 65536 from overflowing here.
	int32_t counts[3] = { t.nx, t.ny, nz_written >= 0 ? nz_written : t.nx * t.ny };
	fwrite(counts, sizeof(int32_t), 3, fp);
	fwrite(t.x.data(), sizeof(double), t.x.size(), fp);
	fwrite(t.y.data(), sizeof(double), t.y.size(), fp);
	fwrite(t.level.data(), sizeof(double), t.level.size(), fp);
	fwrite(t.length.data(), sizeof(double), t.length.size(), fp);
	fwrite(t.position.data(), sizeof(double), t.position.size(), fp);
	// The block comes last, so a file without it is a complete shorter file. For 41 by 41 nodes
	// the sizes are 12 + 8 * (82 + 3 * 1681) = 41012 bytes without it and 54460 with it.
	if (with_logjac > 0) {
		fwrite(t.logjac.data(), sizeof(double), (size_t) with_logjac, fp);
	}
	fclose(fp);
}

// stat follows links, so for a link this is the size of its target. A missing file gives -1, which
// matches no expected size.
static long file_size(const char *path)
{
	struct stat st;
	return (stat(path, &st) == 0 ? (long) st.st_size : -1);
}

static std::vector<char> file_bytes(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	// The extra parentheses around the first iterator keep the line from being parsed as a
	// function declaration.
	return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Compares bytes rather than values, so a NaN node equals its own copy, which == would deny, and a
// change in the last bit is seen.
static bool same_bits(const double *a, const double *b, size_t n)
{
	return memcmp(a, b, n * sizeof(double)) == 0;
}

// The linear table: skewness -2..2 by 0.1, kurtosis 2..10 by 0.2, constant
// length, level a x + b y + c and position p x + q y + r, so that the
// log-Jacobian is log |a q - b p| - log length everywhere.
static const double A = 0.5, B = 0.25, C = 0.5, P = 0.3, Q = 0.2, R = 1.0, LEN = 5.0;

static table_tp linear_table(void)
{
	table_tp t;
	t.nx = t.ny = 41;
	for (int i = 0; i < t.nx; i++) {
		t.x.push_back(-2.0 + 0.1 * i);
	}
	for (int j = 0; j < t.ny; j++) {
		t.y.push_back(2.0 + 0.2 * j);
	}
	// Kurtosis is the outer loop, so push_back lays the values out in the i + j * nx order of the
	// file.
	for (int j = 0; j < t.ny; j++) {
		for (int i = 0; i < t.nx; i++) {
			t.level.push_back(A * t.x[i] + B * t.y[j] + C);
			t.length.push_back(LEN);
			t.position.push_back(P * t.x[i] + Q * t.y[j] + R);
			t.logjac.push_back(log(fabs(A * Q - B * P)) - log(LEN));
		}
	}
	return t;
}

// Composite 5-point Gauss-Legendre rule of f on [a, b] in m panels.
static long double gauss_legendre(const std::function<long double(long double)> &f, double a, double b, int m)
{
	static const long double node[5] = { -0.9061798459386639928L, -0.5384693101056830910L, 0.0L, 0.5384693101056830910L,
		0.9061798459386639928L };
	static const long double weight[5] = { 0.2369268850561890875L, 0.4786286704993664680L, 0.5688888888888888889L,
		0.4786286704993664680L, 0.2369268850561890875L };
	// The rule is stated on [-1, 1]. Each panel maps it to its midpoint plus or minus h / 2, and
	// the factor h / 2 common to the panels is applied once at the return. It is exact for
	// polynomials up to degree 9 in a panel.
	long double h = ((long double) b - a) / m, s = 0.0L;
	for (int k = 0; k < m; k++) {
		long double mid = a + (k + 0.5L) * h;
		for (int q = 0; q < 5; q++) {
			s += weight[q] * f(mid + 0.5L * h * node[q]);
		}
	}
	return s * 0.5L * h;
}

// The density of mu + sigma sinh((asinh Z + epsilon) / delta), Z standard normal.
static long double sas_density(long double x, const re_sas_param_tp &p)
{
	// Inverting the map gives Z = sinh(a) with a = delta asinh(z) - epsilon. The density is the
	// normal density at sinh(a) times dZ/dx, which is cosh(a) delta / (sigma sqrt(1 + z^2)).
	long double z = (x - p.mu) / p.sigma, a = p.delta * asinhl(z) - p.epsilon;
	return p.delta / p.sigma * coshl(a) / sqrtl(1.0L + z * z) * expl(-0.5L * sinhl(a) * sinhl(a)) / sqrtl(2.0L * M_PIl);
}

// Parameters for mean 0 and precision 1, so that the fitted density can be compared with the
// standard normal.
static re_sas_param_tp fitted(double skew, double kurt)
{
	re_sas_param_tp p;
	double mean = 0.0, prec = 1.0;
	EXPECT_EQ(re_sas_fit_parameters(&p, &mean, &prec, &skew, &kurt), 0);
	return p;
}

// ---------------------------------------------------------------------------
// Densities, discrepancy, bisection

TEST_F(ReSasTable, DensityHasTheAskedMoments)
{
	const double shapes[][2] = { { 0.0, 3.0 }, { 0.5, 4.0 }, { -1.0, 5.0 }, { 0.0, 2.5 } };
	for (const auto &sk : shapes) {
		SCOPED_TRACE(testing::Message() << "skew " << sk[0] << " kurt " << sk[1]);
		// The density on a fine grid, integrated by Simpson's rule.
		const int n = 48001;
		// An odd number of points gives 48000 intervals, the even count Simpson's rule needs, with
		// step 0.0025 on [-60, 60]. The wide range is for the fourth moment, to which the tails
		// contribute strongly.
		const double lo = -60.0, h = 120.0 / (n - 1);
		std::vector<double> x(n), ld(n);
		for (int k = 0; k < n; k++) {
			x[k] = lo + k * h;
		}
		ASSERT_EQ(re_dsas(ld.data(), x.data(), n, sk[0], sk[1]), 0);
		long double m[5] = { 0, 0, 0, 0, 0 };
		for (int k = 0; k < n; k++) {
			// Simpson weights 1, 4, 2, ..., 4, 1 times h / 3. re_dsas returns log densities, hence
			// the exponential.
			long double w = (k == 0 || k == n - 1 ? 1 : (k % 2 ? 4 : 2)) * h / 3.0L, f = expl(ld[k]);
			for (int p = 0; p < 5; p++) {
				m[p] += w * f * powl(x[k], p);
			}
		}
		EXPECT_NEAR((double) m[0], 1.0, 1e-5);
		EXPECT_NEAR((double) m[1], 0.0, 1e-5);
		EXPECT_NEAR((double) m[2], 1.0, 1e-5);
		// Raw moments serve as central ones here because the mean has just been checked to be 0.
		EXPECT_NEAR((double) (m[3] / powl(m[2], 1.5L)), sk[0], 1e-5);
		EXPECT_NEAR((double) (m[4] / (m[2] * m[2])), sk[1], 1e-5);
	}

	double z[3] = { -1.0, 0.0, 2.0 }, ld[3];
	re_dnorm(ld, z, 3);
	// The constant is -log(2 pi) / 2, and z^2 / 2 is taken from it: 0.5 for z = -1 and 2 for z =
	// 2.
	EXPECT_DOUBLE_EQ(ld[0], -0.9189385332046728 - 0.5);
	EXPECT_DOUBLE_EQ(ld[1], -0.9189385332046728);
	EXPECT_DOUBLE_EQ(ld[2], -0.9189385332046728 - 2.0);
}

TEST_F(ReSasTable, DiscrepancyIsTheSmallerKullbackLeibler)
{
	EXPECT_LT(fabs(re_intrinsic_discrepancy_distance(0.0, 3.0)), 1e-10);

	const double shapes[][2] = { { 0.5, 4.0 }, { -1.0, 5.0 }, { 0.0, 2.5 } };
	for (const auto &sk : shapes) {
		SCOPED_TRACE(testing::Message() << "skew " << sk[0] << " kurt " << sk[1]);
		re_sas_param_tp p = fitted(sk[0], sk[1]);
		auto phi = [](long double x) { return expl(-0.5L * x * x) / sqrtl(2.0L * M_PIl); };
		// The divergence is not symmetric: kl0 averages the log ratio under the normal, kl1 under
		// the fitted density, and the smaller is the expected value.
		long double kl0 = gauss_legendre([&](long double x) { return phi(x) * logl(phi(x) / sas_density(x, p)); }, -10, 10, 4000);
		long double kl1 = gauss_legendre([&](long double x) {
			long double f = sas_density(x, p);
			return f * logl(f / phi(x)); }, -10, 10, 4000);
		double expected = (double) fminl(kl0, kl1), d = re_intrinsic_discrepancy_distance(sk[0], sk[1]);
		EXPECT_NEAR(d / expected, 1.0, 1e-8);
		// The map turns a discrepancy into the distance stored as the table's level, for example
		// 0.02 into 0.2.
		EXPECT_DOUBLE_EQ(re_intrinsic_discrepancy_distance_map(d), sqrt(2.0 * d));
	}
}

TEST_F(ReSasTable, FindInTableByBisection)
{
	double t[5] = { 0.0, 1.0, 2.0, 4.0, 8.0 };
	const struct {
		double v;
		int expected;
	} cases[] = { { -0.5, -1 }, { 8.5, 5 }, { 8.0, 3 }, { 0.0, 0 }, { 1.5, 1 }, { 2.0, 2 }, { 7.99, 3 }, { 3.0, 2 } };
	// A result k means t[k] <= v < t[k + 1], with -1 below the table and 5, the node count, above
	// it. The last node is the exception: 8.0 gives 3, not 4, so that k + 1 is still a node for
	// interpolation.
	for (const auto &c : cases) {
		EXPECT_EQ(re_find_in_table_general(t, 5, c.v), c.expected) << "v = " << c.v;
	}
	// The smallest table has one cell, and both of its ends belong to cell 0.
	double two[2] = { 1.0, 3.0 };
	EXPECT_EQ(re_find_in_table_general(two, 2, 3.0), 0);
	EXPECT_EQ(re_find_in_table_general(two, 2, 1.0), 0);
}

// ---------------------------------------------------------------------------
// A built table

TEST_F(ReSasTable, Build41By41)
{
	double param[1] = { 1.0 };
	// Set before the build, which takes its grid size from here.
	re_sas_table_set_nodes(41, 41);
	omp_set_num_threads(4);

	// A first argument of 0 builds the table and writes the file, 1 reads an existing file. A
	// second argument of 1 adds the log-Jacobian, which this build leaves out.
	ASSERT_EQ(re_sas_prior_table_core(0, 0, 0, param), 0);
	re_sas_prior_table_tp *s = sas_prior_table;
	ASSERT_NE(s, nullptr);
	ASSERT_EQ(s->nx, 41);
	ASSERT_EQ(s->ny, 41);
	ASSERT_EQ(s->nz, 41 * 41);
	EXPECT_EQ(s->logjac, nullptr);
	EXPECT_EQ(file_size("sas-prior-table.dat"), 12 + 8 * (41 + 41 + 3 * 41 * 41));
	EXPECT_DOUBLE_EQ(s->x[0], -4.0);
	EXPECT_DOUBLE_EQ(s->x[40], 4.0);
	EXPECT_DOUBLE_EQ(s->y[0], 2.0);
	EXPECT_DOUBLE_EQ(s->y[40], 20.0);

	int admissible = 0;
	for (int j = 0; j < s->ny; j++) {
		for (int i = 0; i < s->nx; i++) {
			int k = i + j * s->nx;
			// A grid is rectangular but the admissible region is not, so nodes outside the region
			// exist and carry NaN in all three quantities.
			if (!re_valid_skew_kurt(NULL, s->x[i], s->y[j])) {
				EXPECT_TRUE(isnan(s->level[k]) && isnan(s->length[k]) && isnan(s->position[k])) << i << " " << j;
				continue;
			}
			admissible++;
			EXPECT_GE(s->level[k], 0.0);
			EXPECT_GT(s->length[k], 0.0);
			// Position is an arc length along the node's own contour, so it lies between 0 and the
			// contour's length.
			EXPECT_GE(s->position[k], 0.0);
			EXPECT_LE(s->position[k], s->length[k]);
			// Every 7th admissible node: its level recomputed.
			if (admissible % 7 == 0) {
				double d = re_intrinsic_discrepancy_distance(s->x[i], s->y[j]);
				// Ties the built table to the direct computation: the stored level is the mapped
				// discrepancy of the node.
				EXPECT_DOUBLE_EQ(s->level[k], sqrt(2.0 * d)) << i << " " << j;
			}
		}
	}
	// Guards the loop above, which would also pass if nearly all nodes were NaN.
	EXPECT_GT(admissible, 500);
	// The Gaussian point (0, 3) is nearly at distance 0, and the distance grows away from it.
	double out[4];
	// The lookup fills four values in the order level, length, position, log-Jacobian. Only the
	// level is used here, as this table has no log-Jacobian yet.
	re_find_in_sas_prior_table(out, 0.0, 3.05);
	EXPECT_LT(out[0], 0.05);
	double far[4];
	re_find_in_sas_prior_table(far, 1.0, 8.0);
	EXPECT_GT(far[0], out[0]);

	// Copied before the unload, after which s must be fetched from sas_prior_table again.
	std::vector<double> level(s->level, s->level + s->nz), length(s->length, s->length + s->nz),
		position(s->position, s->position + s->nz);

	// Read again, with the log-Jacobian added and the file rewritten.
	re_sas_table_unload();
	ASSERT_EQ(re_sas_prior_table_core(1, 1, 0, param), 0);
	s = sas_prior_table;
	ASSERT_NE(s->logjac, nullptr);
	EXPECT_EQ(file_size("sas-prior-table.dat"), 12 + 8 * (41 + 41 + 4 * 41 * 41));
	EXPECT_TRUE(same_bits(s->level, level.data(), s->nz));
	std::vector<double> logjac(s->logjac, s->logjac + s->nz);
	// The log-Jacobian may be NaN at many nodes, so finite ones are counted to show that the block
	// holds real values.
	int finite = 0;
	for (int k = 0; k < s->nz; k++) {
		finite += isfinite(logjac[k]);
	}
	EXPECT_GT(finite, 100);

	re_sas_table_unload();
	// A plain read of the rewritten file. All four blocks must come back bit for bit, and the
	// normalising integral is set as part of the load.
	ASSERT_EQ(re_sas_prior_table_core(1, 0, 0, param), 0);
	s = sas_prior_table;
	EXPECT_TRUE(same_bits(s->level, level.data(), s->nz));
	EXPECT_TRUE(same_bits(s->length, length.data(), s->nz));
	EXPECT_TRUE(same_bits(s->position, position.data(), s->nz));
	ASSERT_NE(s->logjac, nullptr);
	EXPECT_TRUE(same_bits(s->logjac, logjac.data(), s->nz));
	EXPECT_NE(sas_prior_table_log_integral, 0.0);
}

// ---------------------------------------------------------------------------
// Hand-written tables

TEST_F(ReSasTable, LookupsAreBilinearAndOffGridIsNaN)
{
	table_tp t = linear_table();
	// A bent surface at one cell shows the bilinear weights.
	t.level[5 + 7 * 41] += 1.0;
	write_table_file("sas-prior-table.dat", t, t.nx * t.ny);
	double param[1] = { 1.0 };
	ASSERT_EQ(re_sas_prior_table_core(1, 0, 0, param), 0);

	const double points[][2] = { { -1.53, 3.41 }, { 0.0, 4.0 }, { 1.999, 9.999 }, { -2.0, 2.0 }, { 0.47, 6.1 }, { -1.45, 3.3 } };
	for (const auto &pt : points) {
		SCOPED_TRACE(testing::Message() << pt[0] << " " << pt[1]);
		double out[4];
		re_find_in_sas_prior_table(out, pt[0], pt[1]);
		// The 1e-9 keeps a point on a node from falling into the cell below by rounding. The min
		// puts the upper grid edge, index 40, into the last cell 39, so that i + 1 and j + 1
		// exist.
		int i = std::min((int) floor((pt[0] + 2.0) / 0.1 + 1e-9), 39), j = std::min((int) floor((pt[1] - 2.0) / 0.2 + 1e-9), 39);
		double u = (pt[0] - t.x[i]) / (t.x[i + 1] - t.x[i]), v = (pt[1] - t.y[j]) / (t.y[j + 1] - t.y[j]);
		auto bil = [&](const std::vector<double> &z) {
			return (1 - u) * (1 - v) * z[i + j * 41] + u * (1 - v) * z[i + 1 + j * 41] + (1 - u) * v * z[i + (j + 1) * 41] +
				u * v * z[i + 1 + (j + 1) * 41];
		};
		EXPECT_NEAR(out[0], bil(t.level), 1e-12);
		EXPECT_NEAR(out[1], LEN, 1e-12);
		EXPECT_NEAR(out[2], bil(t.position), 1e-12);
		EXPECT_NEAR(out[3], log(fabs(A * Q - B * P)) - log(LEN), 1e-12);

		// Returns an allocated array that the caller frees: the log prior, then the four lookup
		// values.
		double *res = re_sas_evaluate_log_prior(param, pt[0], pt[1]);
		if (re_valid_skew_kurt(NULL, pt[0], pt[1])) {
			// The prior is exponential in the level with rate param[0], uniform along the contour,
			// and carried to skewness and kurtosis by the Jacobian. At (0, 4) the level is 1.5, so
			// the sum before normalising is -1.609 + 0 - 1.5 - 5.298 = -8.408.
			EXPECT_NEAR(res[0] + sas_prior_table_log_integral, -log(LEN) + log(param[0]) - param[0] * out[0] + out[3], 1e-12);
			for (int k = 0; k < 4; k++) {
				EXPECT_EQ(res[k + 1], out[k]);
			}
		} else {
			// The plain lookup knows the grid alone and still answers at (-2, 2), but no
			// distribution has kurtosis below skewness squared plus 1, here 5, so the prior is
			// NaN.
			EXPECT_TRUE(isnan(res[0]));
		}
		free(res);
	}

	// Off the grid or not admissible: all five NaN.
	const double outside[][2] = { { -2.01, 5.0 }, { 2.01, 9.0 }, { 0.0, 1.99 }, { 0.0, 10.01 }, { 1.5, 3.0 }, { 0.8, 3.15 }, { NAN, 5.0 } };
	// The first four points miss the grid by 0.01 on one side each. The point (1.5, 3.0) is on the
	// grid but below the general bound of 3.25. The point (0.8, 3.15) satisfies that bound, so its
	// refusal comes from the narrower range of this family.
	for (const auto &pt : outside) {
		double *res = re_sas_evaluate_log_prior(param, pt[0], pt[1]);
		for (int k = 0; k < 5; k++) {
			EXPECT_TRUE(isnan(res[k])) << pt[0] << " " << pt[1] << " value " << k;
		}
		free(res);
	}
}

TEST_F(ReSasTable, LogJacobianOfLinearMaps)
{
	table_tp t = linear_table();
	// Written without the block, so the read with a second argument of 1 has to compute it from
	// the level, length and position.
	write_table_file("sas-prior-table.dat", t, -1);
	double param[1] = { 2.0 };
	omp_set_num_threads(4);
	ASSERT_EQ(re_sas_prior_table_core(1, 1, 0, param), 0);
	re_sas_prior_table_tp *s = sas_prior_table;
	ASSERT_NE(s->logjac, nullptr);

	const double expected = log(fabs(A * Q - B * P)) - log(LEN);
	for (int j = 0; j < s->ny; j++) {
		for (int i = 0; i < s->nx; i++) {
			double lj = s->logjac[i + j * s->nx];
			// The two outermost nodes on each side have no value, which leaves 37 by 37 finite
			// ones. Nodes that are not admissible are finite too, because this table has numbers
			// everywhere.
			if (i < 2 || i > s->nx - 3 || j < 2 || j > s->ny - 3) {
				EXPECT_TRUE(isnan(lj)) << i << " " << j;
			} else {
				EXPECT_NEAR(lj, expected, 2.1e-3) << i << " " << j;
			}
		}
	}
	// The file now carries the block, and reads back the same.
	std::vector<double> logjac(s->logjac, s->logjac + s->nz);
	EXPECT_EQ(file_size("sas-prior-table.dat"), 12 + 8 * (41 + 41 + 4 * 41 * 41));
	re_sas_table_unload();
	ASSERT_EQ(re_sas_prior_table_core(1, 0, 0, param), 0);
	EXPECT_TRUE(same_bits(sas_prior_table->logjac, logjac.data(), logjac.size()));
}

// Sum of exp(log prior) by the interior rule of the normalising integral.
static double interior_mass(double rate)
{
	re_sas_prior_table_tp *s = sas_prior_table;
	double param[1] = { rate }, sum = 0.0;
	// Each interior node stands for half the distance between its two neighbours in both
	// directions, here 0.1 * 0.2 = 0.02. Border nodes lack a neighbour and are left out. A table
	// with its log-Jacobian must be loaded first.
	for (int j = 1; j < s->ny - 1; j++) {
		for (int i = 1; i < s->nx - 1; i++) {
			double *res = re_sas_evaluate_log_prior(param, s->x[i], s->y[j]);
			// Nodes that are not admissible hold no mass. Adding their NaN would spoil the whole
			// sum.
			if (!isnan(res[0])) {
				sum += exp(res[0]) * (s->x[i + 1] - s->x[i - 1]) / 2.0 * (s->y[j + 1] - s->y[j - 1]) / 2.0;
			}
			free(res);
		}
	}
	return sum;
}

TEST_F(ReSasTable, PriorIsNormalisedForEveryRate)
{
	table_tp t = linear_table();
	write_table_file("sas-prior-table.dat", t, t.nx * t.ny);
	double param[1] = { 1.0 };
	ASSERT_EQ(re_sas_prior_table_core(1, 0, 0, param), 0);

	// The table was loaded with rate 1, so the other rates show that the normalisation follows the
	// rate of the call and not that of the load. The last line returns to the first rate after the
	// others.
	EXPECT_NEAR(interior_mass(1.0), 1.0, 1e-12);
	EXPECT_NEAR(interior_mass(3.0), 1.0, 1e-12);
	EXPECT_NEAR(interior_mass(0.25), 1.0, 1e-12);
	EXPECT_NEAR(interior_mass(1.0), 1.0, 1e-12);

	// The integral of the rate given at load.
	double p3[1] = { 3.0 };
	EXPECT_DOUBLE_EQ(sas_prior_table_log_integral, re_sas_table_log_integral(param));
	EXPECT_NE(re_sas_table_log_integral(p3), re_sas_table_log_integral(param));
}

// Eight threads ask for the prior at once; exits 0 when the set-up message came
// exactly once and every thread got the same finite value.
static void first_calls_on_eight_threads(void)
{
	// Flushed first so that text already buffered goes to the old stream and not into the file
	// whose messages are counted.
	fflush(stderr);
	if (!freopen("stderr.txt", "w", stderr)) {
		exit(4);
	}
	double param[1] = { 1.5 }, value[8];
#pragma omp parallel num_threads(8)
	{
		// theta is skewness and kurtosis, private to the thread, and each thread writes its own
		// slot of value, so the test itself needs no lock. The set-up inside the call is what the
		// threads compete for.
		double theta[2] = { 0.1, 4.0 };
		value[omp_get_thread_num()] = re_sas_log_prior(theta, param);
	}
	// Closing writes out the buffered messages before the file is read.
	fclose(stderr);
	std::ifstream in("stderr.txt");
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const std::string key = "INIT SAS PRIOR WITH LAMBDA = 1.5\n";
	int count = 0;
	for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
		count++;
	}
	for (int k = 0; k < 8; k++) {
		// Written as a negated equality so that a NaN also counts as a difference.
		if (!(value[k] == value[0]) || !isfinite(value[0])) {
			exit(3);
		}
	}
	// The exit code tells the outcomes apart: 2 for a message count other than one, 3 for
	// differing or non-finite values, 4 for a failed redirection.
	exit(count == 1 ? 0 : 2);
}

TEST_F(ReSasTableDeathTest, FirstCallSetsUpOnceAcrossThreads)
{
	// The child runs these lines again before the exit statement, and its SetUp has unloaded the
	// table, so the eight calls really are the first.
	table_tp t = linear_table();
	write_table_file("sas-prior-table.dat", t, t.nx * t.ny);
	EXPECT_EXIT(first_calls_on_eight_threads(), testing::ExitedWithCode(0), "");
}

TEST_F(ReSasTable, CheckFilesAreWrittenBesideNotThroughLinks)
{
	table_tp t = linear_table();
	// The table and a check file are links: the rewrites replace the links and
	// leave their targets alone.
	write_table_file("table-target.dat", t, -1);
	ASSERT_EQ(symlink("table-target.dat", "sas-prior-table.dat"), 0);
	{
		// The block closes the stream, so the text is on disk before the check runs.
		std::ofstream victim("victim.txt");
		victim << "keep\n";
	}
	ASSERT_EQ(symlink("victim.txt", "testing1.dat"), 0);
	long target_size = file_size("table-target.dat");

	double param[1] = { 1.0 };
	omp_set_num_threads(4);
	ASSERT_EQ(re_sas_table_check(param), 0);
	EXPECT_EQ(file_size("table-target.dat"), target_size);
	EXPECT_EQ(std::string(file_bytes("victim.txt").data(), 5), "keep\n");
	struct stat st;
	// lstat describes the name itself and does not follow a link, so a regular file here means
	// that the link was replaced.
	ASSERT_EQ(lstat("sas-prior-table.dat", &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_size, 12 + 8 * (41 + 41 + 4 * 41 * 41));
	ASSERT_EQ(lstat("testing1.dat", &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));

	// Each file: n, n, n n, the grids, then one quantity for kurtosis outer.
	for (int m = 1; m <= 5; m++) {
		std::string name = "testing" + std::to_string(m) + ".dat";
		FILE *fp = fopen(name.c_str(), "r");
		ASSERT_NE(fp, nullptr) << name;
		int n1, n2, nn;
		ASSERT_EQ(fscanf(fp, "%d %d %d", &n1, &n2, &nn), 3);
		EXPECT_EQ(n1, 500);
		EXPECT_EQ(n2, 500);
		ASSERT_EQ(nn, 250000);
		std::vector<double> skew(500), kurt(500), val(250000);
		char word[64];
		for (int k = 0; k < 500; k++) {
			ASSERT_EQ(fscanf(fp, "%lf", &skew[k]), 1);
		}
		for (int k = 0; k < 500; k++) {
			ASSERT_EQ(fscanf(fp, "%lf", &kurt[k]), 1);
		}
		for (int k = 0; k < 250000; k++) {
			// Read as words and converted by strtod, which accepts nan, the value at points that
			// are not admissible.
			ASSERT_EQ(fscanf(fp, "%63s", word), 1);
			val[k] = strtod(word, NULL);
		}
		// Nothing may follow the last value, so a file with surplus numbers fails.
		EXPECT_EQ(fscanf(fp, "%63s", word), EOF);
		fclose(fp);
		EXPECT_DOUBLE_EQ(skew[0], -1.5);
		EXPECT_NEAR(skew[499], 1.5, 1e-5);
		EXPECT_DOUBLE_EQ(kurt[0], 2.1);
		EXPECT_NEAR(kurt[499], 7.1, 1e-5);
		// Strides of 37 and 41 sample 14 by 13 points of each file, spread over different rows and
		// columns.
		for (int l = 0; l < 500; l += 37) {
			for (int k = 0; k < 500; k += 41) {
				double *res = re_sas_evaluate_log_prior(param, skew[k], kurt[l]);
				double v = val[k + l * 500];
				if (isnan(res[m - 1])) {
					EXPECT_TRUE(isnan(v)) << name << " " << k << " " << l;
				} else {
					// The file holds rounded text, and the prior is evaluated at grid values read
					// from that text, so the match is relative, with an absolute part for values
					// near zero.
					EXPECT_NEAR(v, res[m - 1], 1e-5 * fabs(res[m - 1]) + 1e-5) << name << " " << k << " " << l;
				}
				free(res);
			}
		}
	}
	// No temporary file stays behind.
	for (const auto &e : std::filesystem::directory_iterator(".")) {
		EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
	}
}

// ---------------------------------------------------------------------------
// Stops

TEST_F(ReSasTableDeathTest, NoTableFileOnReadOnlyPaths)
{
	double param[1] = { 1.0 }, theta[2] = { 0.0, 3.0 };
	// The directory is empty. The core reports the missing file by returning 1 and leaves the
	// pointer null, while the callers below end the process and name the file.
	EXPECT_EQ(re_sas_prior_table_core(1, 0, 0, param), 1);
	EXPECT_EQ(sas_prior_table, nullptr);
	EXPECT_EXIT(re_sas_table_init(param), testing::ExitedWithCode(1), "sas-prior-table.dat");
	EXPECT_EXIT(re_sas_table_check(param), testing::ExitedWithCode(1), "sas-prior-table.dat");
	EXPECT_EXIT(re_sas_log_prior(theta, param), testing::ExitedWithCode(1), "sas-prior-table.dat");
	EXPECT_EXIT(re_init(param), testing::ExitedWithCode(1), "sas-prior-table.dat");
}

TEST_F(ReSasTableDeathTest, LogJacobianBlock)
{
	table_tp t = linear_table();
	double param[1] = { 1.0 };

	// Absent: read without one, and refused by the init.
	write_table_file("sas-prior-table.dat", t, -1);
	ASSERT_EQ(re_sas_prior_table_core(1, 0, 0, param), 0);
	EXPECT_EQ(sas_prior_table->logjac, nullptr);
	// Unloaded so that the init has to read the file itself.
	re_sas_table_unload();
	EXPECT_DEATH(re_sas_table_init(param), "sas_prior_table->logjac");

	// Cut inside the block.
	write_table_file("sas-prior-table.dat", t, 100);
	EXPECT_DEATH(re_sas_prior_table_core(1, 0, 0, param), "ret == \\(size_t\\) s->nz");
}

TEST_F(ReSasTableDeathTest, MalformedFilesAreRefusedBeforeAllocating)
{
	double param[1] = { 1.0 };
	struct bad_case {
		const char *label;
		std::function<void(void)> write;
	};
	// The files are made to break one rule each where possible, so that a case does not stop at an
	// earlier check than the one it is for.
	const std::vector<bad_case> cases = {
		{ "one skewness node", [] {
			 table_tp t = linear_table();
			 t.nx = 1;
			 // nz = 41 equals 1 * 41, so the product is consistent and the node count itself is at
			 // fault.
			 write_table_file("sas-prior-table.dat", t, -1, 41);
		 } },
		{ "nz is not nx ny", [] { write_table_file("sas-prior-table.dat", linear_table(), -1, 41 * 40); } },
		{ "huge counts, short file", [] {
			 table_tp t = linear_table();
			 // The product 1.6e9 still fits an int and matches nz, but such a table would need
			 // about 38 GB against a file of 41012 bytes. The file size has to be compared before
			 // memory is asked for.
			 t.nx = t.ny = 40000;
			 write_table_file("sas-prior-table.dat", t, -1, 1600000000);
		 } },
		{ "nz overflowing int", [] {
			 table_tp t = linear_table();
			 // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would then agree with the nz
			 // of 0 written here.
			 t.nx = t.ny = 65536;
			 write_table_file("sas-prior-table.dat", t, -1, 0);
		 } },
		{ "cut inside the position block", [] {
			 table_tp t = linear_table();
			 t.position.resize(100);
			 write_table_file("sas-prior-table.dat", t, -1);
		 } },
		{ "descending skewness", [] {
			 table_tp t = linear_table();
			 // Nodes 3 and 4 become -1.6 and -1.7. Bisection relies on ascending nodes.
			 std::swap(t.x[3], t.x[4]);
			 write_table_file("sas-prior-table.dat", t, -1);
		 } },
		{ "NaN kurtosis node", [] {
			 table_tp t = linear_table();
			 // Comparisons with NaN are false, so a test that looks for a descending pair would
			 // let this node through.
			 t.y[10] = NAN;
			 write_table_file("sas-prior-table.dat", t, -1);
		 } },
	};
	for (const bad_case &c : cases) {
		SCOPED_TRACE(c.label);
		c.write();
		EXPECT_EXIT(re_sas_prior_table_core(1, 0, 0, param), testing::ExitedWithCode(1), "sas-prior-table.dat");
	}
	// Counts cut short: a failed read.
	FILE *fp = fopen("sas-prior-table.dat", "wb");
	// Four of the twelve header bytes: the first count can be read and the second cannot.
	int32_t nx = 41;
	fwrite(&nx, sizeof(nx), 1, fp);
	fclose(fp);
	EXPECT_DEATH(re_sas_prior_table_core(1, 0, 0, param), "ret == \\(size_t\\) 1");
}
