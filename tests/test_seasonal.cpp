#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graph_fixtures.h"
#include "seasonal.h"

namespace {

// Number of runs of s consecutive nodes (t = 0..n-s on a line, t = 0..n-1
// modulo n on a circle) that hold both i and j, by listing every run.
int brute_count(int n, int s, bool cyclic, int i, int j)
{
	if (n < s) {
		return 0;
	}
	int count = 0;
	for (int t = 0; t < (cyclic ? n : n - s + 1); t++) {
		bool has_i = false, has_j = false;
		for (int a = 0; a < s; a++) {
			int k = (t + a) % n;
			has_i |= (k == i);
			has_j |= (k == j);
		}
		count += (has_i && has_j);
	}
	return count;
}

struct Graph {
	Pronvek_graph_tp *g = NULL;
	~Graph() { Pronvek_free_graph(g); }
};

TEST(Seasonal, EntriesCountTheRunsHoldingBothNodes)
{
	double log_prec = log(2.5);
	for (int cyclic = 0; cyclic <= 1; cyclic++) {
		for (int s = 1; s <= 5; s++) {
			for (int n = 1; n <= 14; n++) {
				Pronvek_seasonaldef_tp def = {};
				def.n = n, def.s = s, def.cyclic = cyclic, def.log_prec = &log_prec;
				Graph g;
				ASSERT_EQ(Pronvek_make_seasonal_graph(&g.g, &def), 0);
				std::string label = "n " + std::to_string(n) + " s " + std::to_string(s) + (cyclic ? " circle" : " line");
				for (int i = 0; i < n; i++) {
					for (int j = 0; j < n; j++) {
						double truth = 2.5 * brute_count(n, s, cyclic, i, j);
						bool asked = (i == j || Pronvek_is_neighb(i, j, g.g));
						if (asked) {
							EXPECT_NEAR(Pronvek_seasonal(i, j, &def), truth, 1e-13) << label << " (" << i << ", " << j << ")";
						} else {
							EXPECT_EQ(truth, 0.0) << label << ": (" << i << ", " << j << ") missing from the graph";
						}
					}
				}
			}
		}
	}
}

TEST(Seasonal, QuarterlySeriesOfTwelve)
{
	double p = 3.0;
	Pronvek_seasonaldef_tp def = {};
	def.n = 12, def.s = 4, def.prec = &p;
	struct {
		int i, j;
		double value;
	} cases[] = {{0, 0, p}, {1, 1, 2 * p}, {3, 3, 4 * p}, {11, 11, p}, {0, 3, p}, {0, 4, 0}};
	for (const auto &c : cases) {
		EXPECT_DOUBLE_EQ(Pronvek_seasonal(c.i, c.j, &def), c.value) << "(" << c.i << ", " << c.j << ")";
	}

	// a zero-sum pattern of period 4 is in the null space, the constant is not
	const double pattern[4] = {1.0, -2.0, 0.25, 0.75};
	for (int i = 0; i < 12; i++) {
		double qx = 0, q1 = 0;
		for (int j = std::max(0, i - 3); j <= std::min(11, i + 3); j++) {
			qx += Pronvek_seasonal(i, j, &def) * pattern[j % 4];
			q1 += Pronvek_seasonal(i, j, &def);
		}
		EXPECT_NEAR(qx, 0.0, 1e-12) << i;
		EXPECT_GT(q1, 0.0) << i;
	}

	// on a circle: s p on the diagonal and (s - d) p at circular distance d
	def.cyclic = 1;
	for (int j = 0; j < 12; j++) {
		int d = std::min(j, 12 - j);
		EXPECT_DOUBLE_EQ(Pronvek_seasonal(0, j, &def), d < 4 ? (4 - d) * p : 0.0) << j;
	}
}

} // namespace
