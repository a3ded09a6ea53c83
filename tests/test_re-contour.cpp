// Tests of the contour tracer: cell crossings (with missing and level-valued
// corners), tracing into polylines, joining nearest ends, orientation, the
// arc length to a point, printing, and the stops. Expected points come from the
// test's own edge crossings and closed-form lengths.
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "re.h"

typedef std::vector<std::pair<double, double> > points_tp;

// The segments of a cell list as (x0, y0, x1, y1) quadruples, in list order.
static std::vector<std::vector<double> > segments(ctr_seg_tp *s)
{
	std::vector<std::vector<double> > out;
	for (; s; s = s->next) {
		out.push_back({ s->x0, s->y0, s->x1, s->y1 });
	}
	return out;
}

static void free_db(ctr_seg_tp **db, int n)
{
	for (int k = 0; k < n; k++) {
		while (db[k]) {
			ctr_seg_tp *next = db[k]->next;
			free(db[k]);
			db[k] = next;
		}
	}
	free(db);
}

static points_tp polyline(re_contour_tp *c, int k)
{
	points_tp p;
	for (int m = 0; m <= c->ns[k]; m++) {
		p.push_back({ c->x[k][m], c->y[k][m] });
	}
	return p;
}

// A contour set of the given polylines, allocated as the tracer allocates.
static re_contour_tp *make_set(const std::vector<points_tp> &lines)
{
	re_contour_tp *c = (re_contour_tp *) calloc(1, sizeof(re_contour_tp));
	c->nc = (int) lines.size();
	c->ns = (int *) calloc(lines.size(), sizeof(int));
	c->cyclic = (int *) calloc(lines.size(), sizeof(int));
	c->length = (double *) calloc(lines.size(), sizeof(double));
	c->x = (double **) calloc(lines.size(), sizeof(double *));
	c->y = (double **) calloc(lines.size(), sizeof(double *));
	for (size_t k = 0; k < lines.size(); k++) {
		size_t n = lines[k].size();
		c->ns[k] = (int) n - 1;
		c->x[k] = (double *) calloc(n, sizeof(double));
		c->y[k] = (double *) calloc(n, sizeof(double));
		for (size_t m = 0; m < n; m++) {
			c->x[k][m] = lines[k][m].first;
			c->y[k][m] = lines[k][m].second;
			if (m) {
				c->length[k] += hypot(lines[k][m].first - lines[k][m - 1].first, lines[k][m].second - lines[k][m - 1].second);
			}
		}
		c->cyclic[k] = (fabs(lines[k][0].first - lines[k][n - 1].first) < 0.01 && fabs(lines[k][0].second - lines[k][n - 1].second) < 0.01);
	}
	return c;
}

// One cell on [0, 1]^2 with corners ll, hl, lh, hh.
struct cell_case {
	const char *label;
	double ll, hl, lh, hh, level;
	std::vector<std::vector<double> > expected;	// segments in list order; empty: none
};

TEST(ReContour, OneCellCrossings)
{
	const double lift = sqrt(2.220446049250313e-16);
	const std::vector<cell_case> cases = {
		{ "saddle: two segments, sorted by x", 1, 0, 0, 1, 0.5, { { 0.5, 1, 1, 0.5 }, { 0, 0.5, 0.5, 0 } } },
		{ "ll missing: the triangle's one crossing pair", NAN, 0, 0, 1, 0.5, { { 1, 0.5, 0.5, 1 } } },
		{ "ll infinite: as missing", INFINITY, 0, 0, 1, 0.5, { { 1, 0.5, 0.5, 1 } } },
		{ "two missing corners: nothing", NAN, 0, NAN, 1, 0.5, {} },
		{ "no crossing", 1, 2, 3, 4, 0.5, {} },
		{ "one edge pair", 0, 1, 0, 1, 0.5, { { 0.5, 0, 0.5, 1 } } },
		// The level-valued corner is lifted, so its two edges cross just above it.
		{ "corner at the level", 0.5, 0, 0, 1, 0.5,
		  { { 0.5, 1, 1, 0.5 }, { 0, lift / (0.5 + lift), lift / (0.5 + lift), 0 } } },
	};
	double x[2] = { 0, 1 }, y[2] = { 0, 1 };

	for (const cell_case &t : cases) {
		SCOPED_TRACE(t.label);
		double z[4] = { t.ll, t.hl, t.lh, t.hh };
		ctr_seg_tp **db = contourLines1(x, 2, y, 2, z, t.level);
		std::vector<std::vector<double> > got = segments(db[0]);
		ASSERT_EQ(got.size(), t.expected.size());
		for (size_t k = 0; k < got.size(); k++) {
			for (int m = 0; m < 4; m++) {
				EXPECT_NEAR(got[k][m], t.expected[k][m], 1e-15) << "segment " << k << " coordinate " << m;
			}
		}
		EXPECT_EQ(db[1], nullptr);
		EXPECT_EQ(db[2], nullptr);
		EXPECT_EQ(db[3], nullptr);
		free_db(db, 4);
	}
}

TEST(ReContour, OneCellTracedJoinedAndLocated)
{
	double x[2] = { 0, 1 }, y[2] = { 0, 1 }, z[4] = { 1, 0, 0, 1 };
	re_contour_tp *c = contourLines(x, 2, y, 2, z, 0.5);

	ASSERT_EQ(c->nc, 2);
	EXPECT_EQ(c->level, 0.5);
	EXPECT_EQ(polyline(c, 0), (points_tp { { 0.5, 1 }, { 1, 0.5 } }));
	EXPECT_EQ(polyline(c, 1), (points_tp { { 0, 0.5 }, { 0.5, 0 } }));

	ASSERT_EQ(re_join_contourLines(c), 0);
	ASSERT_EQ(c->nc, 1);
	EXPECT_EQ(polyline(c, 0), (points_tp { { 0.5, 1 }, { 1, 0.5 }, { 0.5, 0 }, { 0, 0.5 } }));
	EXPECT_EQ(c->ns[0], 3);
	EXPECT_NEAR(c->length[0], 2.1213203435596424, 1e-15);
	EXPECT_EQ(c->cyclic[0], 0);

	EXPECT_NEAR(re_point_on_contour(c, 1, 0.5), 0.7071067811865476, 1e-15);
	EXPECT_NEAR(re_point_on_contour(c, 0.5, 0), 1.4142135623730951, 1e-15);
	EXPECT_EQ(re_point_on_contour(c, 0.5, 1), 0.0);

	char *buf = NULL;
	size_t size = 0;
	FILE *fp = open_memstream(&buf, &size);
	EXPECT_EQ(re_print_contourLines(fp, c), 0);
	fclose(fp);
	EXPECT_STREQ(buf, "Number of contours 1 for level 0.5\n"
		     "\tContour[0]\n\tNumber of segments = 3\n\tLength = 2.12132034356\n\tCyclic = No\n\tPoints:\n"
		     "\t\t(x,y) = 0.5 1\n\t\t(x,y) = 1 0.5\n\t\t(x,y) = 0.5 0\n\t\t(x,y) = 0 0.5\n");
	free(buf);
	EXPECT_EQ(re_free_contourLines(c), 0);
	EXPECT_EQ(re_free_contourLines(NULL), 0);
}

TEST(ReContour, LevelLineAcrossMissingColumnsIsJoinedOverTheGap)
{
	const int nx = 11, ny = 6;
	std::vector<double> x(nx), y(ny), z(nx * ny);
	for (int i = 0; i < nx; i++) {
		x[i] = i;
	}
	for (int j = 0; j < ny; j++) {
		y[j] = j;
		for (int i = 0; i < nx; i++) {
			z[i + j * nx] = (i == 4 || i == 5 ? NAN : y[j]);
		}
	}
	re_contour_tp *c = contourLines(x.data(), nx, y.data(), ny, z.data(), 2.5);

	ASSERT_EQ(c->nc, 2);
	EXPECT_EQ(c->ns[0], 3);
	EXPECT_EQ(c->ns[1], 4);
	EXPECT_DOUBLE_EQ(c->length[0], 3.0);
	EXPECT_DOUBLE_EQ(c->length[1], 4.0);

	re_join_contourLines(c);
	ASSERT_EQ(c->nc, 1);
	EXPECT_EQ(c->ns[0], 8);
	EXPECT_DOUBLE_EQ(c->length[0], 10.0);
	EXPECT_EQ(c->cyclic[0], 0);
	points_tp expected;
	for (int i : { 0, 1, 2, 3, 6, 7, 8, 9, 10 }) {
		expected.push_back({ (double) i, 2.5 });
	}
	EXPECT_EQ(polyline(c, 0), expected);
	EXPECT_DOUBLE_EQ(re_point_on_contour(c, 7.5, 2.5), 7.5);
	re_free_contourLines(c);
}

TEST(ReContour, CircleIsOneClosedLineThroughTheEdgeCrossings)
{
	const int n = 41;
	const double r = 1.234;
	std::vector<double> g(n), z(n * n);
	for (int i = 0; i < n; i++) {
		g[i] = -2.0 + 0.1 * i;
	}
	for (int j = 0; j < n; j++) {
		for (int i = 0; i < n; i++) {
			z[i + j * n] = sqrt(g[i] * g[i] + g[j] * g[j]);
		}
	}
	// Every grid edge the level crosses, by linear interpolation from its lower node.
	points_tp crossings;
	for (int j = 0; j < n; j++) {
		for (int i = 0; i < n; i++) {
			double z0 = z[i + j * n];
			if (i + 1 < n && (z0 - r) * (z[i + 1 + j * n] - r) < 0) {
				crossings.push_back({ g[i] + (r - z0) / (z[i + 1 + j * n] - z0) * (g[i + 1] - g[i]), g[j] });
			}
			if (j + 1 < n && (z0 - r) * (z[i + (j + 1) * n] - r) < 0) {
				crossings.push_back({ g[i], g[j] + (r - z0) / (z[i + (j + 1) * n] - z0) * (g[j + 1] - g[j]) });
			}
		}
	}

	re_contour_tp *c = contourLines(g.data(), n, g.data(), n, z.data(), r);
	re_join_contourLines(c);
	ASSERT_EQ(c->nc, 1);
	EXPECT_EQ(c->cyclic[0], 1);
	points_tp p = polyline(c, 0);
	int np = (int) p.size();
	EXPECT_EQ(p.front(), p.back());
	ASSERT_EQ((size_t) np - 1, crossings.size());

	std::vector<int> used(crossings.size(), 0);
	for (int k = 0; k < np - 1; k++) {
		int found = -1;
		for (size_t m = 0; m < crossings.size(); m++) {
			if (fabs(p[k].first - crossings[m].first) < 1e-12 && fabs(p[k].second - crossings[m].second) < 1e-12) {
				found = (int) m;
			}
		}
		ASSERT_GE(found, 0) << "point " << k;
		EXPECT_EQ(used[found]++, 0) << "crossing met twice";
	}
	EXPECT_NEAR(c->length[0] / (2.0 * M_PI * r), 1.0, 1e-3);

	// Arc length from the lowest point, in the line's orientation.
	double area = 0;
	int start = 0;
	for (int k = 0; k < np - 1; k++) {
		area += 0.5 * (p[k].second + p[k + 1].second) * (p[k + 1].first - p[k].first);
	}
	for (int k = 1; k < np; k++) {
		if (p[k].second < p[start].second) {
			start = k;
		}
	}
	int dir = (area >= 0 ? 1 : -1);
	EXPECT_EQ(re_contour_get_direction(c->x[0], c->y[0], c->ns[0]), dir);
	double arc = 0;
	for (int step = 0, k = start; step < np - 1; step++) {
		EXPECT_NEAR(re_point_on_contour(c, p[k].first, p[k].second), arc, 1e-9) << "point " << k;
		int next = ((k + dir) % np + np) % np;
		arc += hypot(p[next].first - p[k].first, p[next].second - p[k].second);
		k = next;
	}
	re_free_contourLines(c);
}

TEST(ReContour, JoiningTakesNearestEndsFirst)
{
	// Pieces of the line y = 0 out of order, one reversed.
	re_contour_tp *c = make_set({ { { 0, 0 }, { 1, 0 } }, { { 5, 0 }, { 4, 0 } }, { { 2, 0 }, { 3, 0 } } });
	re_join_contourLines(c);
	ASSERT_EQ(c->nc, 1);
	EXPECT_EQ(c->ns[0], 5);
	EXPECT_DOUBLE_EQ(c->length[0], 5.0);
	EXPECT_EQ(polyline(c, 0), (points_tp { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 }, { 5, 0 } }));
	re_free_contourLines(c);

	// A single line whose ends are 0.005 apart is closed; one with equal ends is left.
	c = make_set({ { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0.005, 0 } } });
	re_join_contourLines(c);
	EXPECT_EQ(c->ns[0], 4);
	EXPECT_EQ(polyline(c, 0).back(), std::make_pair(0.0, 0.0));
	EXPECT_DOUBLE_EQ(c->length[0], 1.0 + 1.0 + hypot(0.995, 1.0) + 0.005);
	re_free_contourLines(c);

	c = make_set({ { { 0, 0 }, { 1, 0 }, { 0, 0 } } });
	re_join_contourLines(c);
	EXPECT_EQ(c->ns[0], 2);
	re_free_contourLines(c);
	EXPECT_EQ(re_join_contourLines(NULL), 0);
}

TEST(ReContour, DirectionAndWalkEnds)
{
	double sx[5] = { 0, 1, 1, 0, 0 }, sy[5] = { 0, 0, 1, 1, 0 };
	double rx[5] = { 0, 0, 1, 1, 0 }, ry[5] = { 0, 1, 1, 0, 0 };
	EXPECT_EQ(re_contour_get_direction(sx, sy, 4), -1);    // counter-clockwise
	EXPECT_EQ(re_contour_get_direction(rx, ry, 4), 1);
	EXPECT_EQ(re_contour_get_direction(sx, sy, 0), 1);

	// On a closed line a point the walk never meets gives the whole length.
	re_contour_tp *c = make_set({ { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { 0, 0 } } });
	EXPECT_DOUBLE_EQ(re_point_on_contour(c, 0.5, 0.5), 4.0);
	EXPECT_DOUBLE_EQ(re_point_on_contour(c, 0.0, 0.5), 0.5);	// walked clockwise from (0, 0)
	re_free_contourLines(c);

	c = make_set({});
	EXPECT_EQ(re_point_on_contour(c, 1, 1), 0.0);
	re_free_contourLines(c);
}

TEST(ReContourDeathTest, Stops)
{
	// The lift of a corner at a level of 1e9 is lost, so the cell has one crossing.
	double x[2] = { 0, 1 }, y[2] = { 0, 1 }, z[4] = { 1e9, 0, 2e9, 2e9 };
	EXPECT_EXIT(contourLines(x, 2, y, 2, z, 1e9), testing::ExitedWithCode(1), "k != 2 or 4");

	EXPECT_DEATH(contourLines2(x, 2, y, 2, NULL, 0.5), "segmentDB");

	re_contour_tp *two = make_set({ { { 0, 0 }, { 1, 0 } }, { { 2, 0 }, { 3, 0 } } });
	EXPECT_DEATH(re_point_on_contour(two, 0, 0), "c->nc == 1");
	re_free_contourLines(two);

	// An open line walked past its end, across the closing jump, is more than 1.1 times its length.
	re_contour_tp *open = make_set({ { { 0.5, 1 }, { 1, 0.5 }, { 0.5, 0 }, { 0, 0.5 } } });
	EXPECT_EXIT(
		{
			dup2(2, 1);				// its report goes to standard output
			re_point_on_contour(open, 5, 5);
		},
		testing::KilledBySignal(SIGABRT), "SOMETHING WRONG(.|\n)*line\\[1011\\] kurt = \\[ 5.000000000000 \\]");
	re_free_contourLines(open);
}
