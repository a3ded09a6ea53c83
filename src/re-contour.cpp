// Contour lines of a surface on a rectangular grid at one level: the crossings
// of each cell's edges make a database of segments (a cell with a missing corner
// is read as the triangle of its other three), segments are followed from cell
// to cell into polylines, polylines are joined nearest ends first into one line,
// and a point is located on that line by arc length.
//
// Owns nothing between calls; a contour set belongs to its caller.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "error-handler.h"
#include "re.h"
#include "utils.h"
#include "zarn.h"

// Turns grid heights into contour polylines and measures positions along them. contourLines1
// leaves a short list of segments per cell, and contourLines2 empties those lists while walking
// from cell to cell. The walk compares coordinates with ==, which works because neighbouring cells
// compute a shared crossing from the same nodes in the same order. The resulting set holds
// parallel arrays, where a polyline of n segments has n + 1 points. re_join_contourLines has to
// run before re_point_on_contour, which accepts a set of one line.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The strict test returns 0 and leaves *f unset when an end equals the level, when both ends lie
// on one side, or when a value is NaN. Otherwise *f is the fraction of the way from z0 to z1: for
// 1 and 3 at level 1.5 the product is -0.75 and f = 0.25.
int ctr_intersect(double *f, double z0, double z1, double zc)
{
	if ((z0 - zc) * (z1 - zc) < 0.0) {
		*f = (zc - z0) / (z1 - z0);
		return 1;
	}
	return 0;
}

ctr_seg_tp *ctr_newseg(ctr_seg_tp *prev, double x0, double y0, double x1, double y1)
{
	ctr_seg_tp *seg = Calloc(1, ctr_seg_tp);

	seg->next = prev;
	seg->x0 = x0;
	seg->y0 = y0;
	seg->x1 = x1;
	seg->y1 = y1;
	return seg;
}

void ctr_swapseg(ctr_seg_tp *seg)
{
	double x = seg->x0, y = seg->y0;

	seg->x0 = seg->x1;
	seg->y0 = seg->y1;
	seg->x1 = x;
	seg->y1 = y;
}

// Finds the side of cell (*i, *j) on which the point lies and moves the indices to the neighbour
// beyond it: 1 is a row up, 2 a column right, 3 a row down, 4 a column left. The answer 0 leaves
// the indices alone and ends the walk, as at the grid's lower border or for a crossing on a
// diagonal inside a cell.
int ctr_segdir(double *x, double *y, int *i, int *j, int nx, int ny, double xend, double yend)
{
	if (yend == y[*j]) {
		if (*j == 0) {
			return 0;
		}
		*j -= 1;
		return 3;
	}
	if (xend == x[*i]) {
		if (*i == 0) {
			return 0;
		}
		*i -= 1;
		return 4;
	}
	if (yend == y[*j + 1]) {
		// Moving to row ny - 1 is allowed although no cell starts there: contourLines1 leaves that
		// row's lists empty, so the walk finds no segment and stops before y[*j + 1] is read past
		// the end.
		if (*j >= ny - 1) {
			return 0;
		}
		*j += 1;
		return 1;
	}
	if (xend == x[*i + 1]) {
		if (*i >= nx - 1) {
			return 0;
		}
		*i += 1;
		return 2;
	}
	return 0;
}

// A step up or down crosses a row line, so only y is compared there; a step
// sideways only x.
ctr_seg_tp *ctr_segupdate(int dir, int tail, ctr_seg_tp *seglist, ctr_seg_tp **seg, double xend, double yend)
{
	ctr_seg_tp *prev = NULL;

	for (ctr_seg_tp *s = seglist; s; prev = s, s = s->next) {
		int at_start, at_end;
		if (dir == 1 || dir == 3) {
			at_start = (yend == s->y0);
			at_end = (yend == s->y1);
		} else {
			at_start = (xend == s->x0);
			at_end = (xend == s->x1);
		}
		if (at_start || at_end) {
			// With tail set the segment will be appended, so its start must be the touching end;
			// without tail it goes in front, and its end must touch.
			if (at_start && !tail) {
				ctr_swapseg(s);
			} else if (!at_start && tail) {
				ctr_swapseg(s);
			}
			if (prev) {
				prev->next = s->next;
			} else {
				seglist = s->next;
			}
			s->next = NULL;
			*seg = s;
			return seglist;
		}
	}
	*seg = NULL;
	return seglist;
}

// Puts the largest x of places 0..k into place k, for k = 3, 2, 1.
static void sort_by_x(double *px, double *py)
{
	for (int k = 3; k >= 1; k--) {
		int best = k;
		for (int m = 0; m < k; m++) {
			if (px[m] > px[best]) {
				best = m;
			}
		}
		double tx = px[k], ty = py[k];
		px[k] = px[best];
		py[k] = py[best];
		px[best] = tx;
		py[best] = ty;
	}
}

ctr_seg_tp **contourLines1(double *x, int nx, double *y, int ny, double *z, double zc)
{
	ctr_seg_tp **db = Calloc(Pronvek_size_mul((size_t) nx, (size_t) ny), ctr_seg_tp *);
	double lift = Pronvek_eps(0.5);

	for (int i = 0; i < nx - 1; i++) {
		for (int j = 0; j < ny - 1; j++) {
			double xl = x[i], xh = x[i + 1], yl = y[j], yh = y[j + 1];
			double ll = z[i + (size_t) j * nx], hl = z[i + 1 + (size_t) j * nx];
			double lh = z[i + (size_t) (j + 1) * nx], hh = z[i + 1 + (size_t) (j + 1) * nx];
			double px[4], py[4], f;
			int k = 0;

			// A node exactly at the level would make no crossing on either of its edges.
			ll += (ll == zc ? lift : 0.0);
			hl += (hl == zc ? lift : 0.0);
			lh += (lh == zc ? lift : 0.0);
			hh += (hh == zc ? lift : 0.0);

			// Each finite corner sets its bit, so a missing lower left corner gives 2 + 4 + 8 =
			// 14. With two or more corners missing the sum falls to the default and yields no
			// segment.
			int nacode = (isfinite(ll) ? 1 : 0) + (isfinite(hl) ? 2 : 0) + (isfinite(lh) ? 4 : 0) + (isfinite(hh) ? 8 : 0);
#define CROSSING(za, zb, px_, py_) \
			if (ctr_intersect(&f, (za), (zb), zc)) { \
				px[k] = (px_); \
				py[k] = (py_); \
				k++; \
			}
			switch (nacode) {
			case 15:
				// The cases must pass the two nodes of a shared edge in the same order, left
				// before right and lower before upper. Swapping them in one case could change the
				// last bits of the crossing, and contourLines2 would lose the line there.
				CROSSING(ll, hl, xl + f * (xh - xl), yl);
				CROSSING(ll, lh, xl, yl + f * (yh - yl));
				CROSSING(hl, hh, xh, yl + f * (yh - yl));
				CROSSING(lh, hh, xl + f * (xh - xl), yh);
				break;
			case 14:
				CROSSING(hl, hh, xh, yl + f * (yh - yl));
				CROSSING(lh, hh, xl + f * (xh - xl), yh);
				CROSSING(lh, hl, xl + f * (xh - xl), yh + f * (yl - yh));
				break;
			case 13:
				CROSSING(ll, lh, xl, yl + f * (yh - yl));
				CROSSING(lh, hh, xl + f * (xh - xl), yh);
				CROSSING(ll, hh, xl + f * (xh - xl), yl + f * (yh - yl));
				break;
			case 11:
				CROSSING(hl, hh, xh, yl + f * (yh - yl));
				CROSSING(ll, hl, xl + f * (xh - xl), yl);
				CROSSING(ll, hh, xl + f * (xh - xl), yl + f * (yh - yl));
				break;
			case 7:
				CROSSING(ll, lh, xl, yl + f * (yh - yl));
				CROSSING(ll, hl, xl + f * (xh - xl), yl);
				CROSSING(lh, hl, xl + f * (xh - xl), yh + f * (yl - yh));
				break;
			default:
				break;
			}
#undef CROSSING

			ctr_seg_tp **head = &db[i + (size_t) j * nx];
			if (k == 2) {
				*head = ctr_newseg(NULL, px[0], py[0], px[1], py[1]);
			} else if (k == 4) {
				// A saddle has a crossing on all four edges; the two leftmost are paired, then the
				// two rightmost. Crossings at (0.3, 0), (0, 0.6), (1, 0.4) and (0.7, 1) give the
				// segments (0, 0.6) to (0.3, 0) and (0.7, 1) to (1, 0.4).
				sort_by_x(px, py);
				*head = ctr_newseg(ctr_newseg(NULL, px[0], py[0], px[1], py[1]), px[2], py[2], px[3], py[3]);
			} else if (k != 0) {
				zarn_error_general("k != 2 or 4");
			}
		}
	}
	return db;
}

// 1 when the ends of the n + 1 points are within 0.01 in both coordinates.
static int ends_close(double *x, double *y, int n)
{
	return (fabs(x[0] - x[n]) < 0.01 && fabs(y[0] - y[n]) < 0.01);
}

static double polyline_length(double *x, double *y, int n)
{
	double len = 0.0;

	for (int k = 0; k < n; k++) {
		len += hypot(x[k + 1] - x[k], y[k + 1] - y[k]);
	}
	return len;
}

// Appends the polyline of n segments (points px, py, taken over) to c.
static void add_polyline(re_contour_tp *c, double *px, double *py, int n)
{
	int m = c->nc + 1;

	c->ns = Realloc(c->ns, m, int);
	c->cyclic = Realloc(c->cyclic, m, int);
	c->length = Realloc(c->length, m, double);
	c->x = Realloc(c->x, m, double *);
	c->y = Realloc(c->y, m, double *);
	c->ns[c->nc] = n;
	c->cyclic[c->nc] = ends_close(px, py, n);
	c->length[c->nc] = polyline_length(px, py, n);
	c->x[c->nc] = px;
	c->y[c->nc] = py;
	c->nc = m;
}

// Consumes the segments: one is unlinked from its cell before it is followed and freed once its
// points are copied. segmentDB is left as an array of empty lists that the caller still owns.
re_contour_tp *contourLines2(double *x, int nx, double *y, int ny, ctr_seg_tp **segmentDB, double zc)
{
	Pronvek_ASSUME(segmentDB);
	re_contour_tp *c = Calloc(1, re_contour_tp);
	c->level = zc;

	for (int i = 0; i < nx - 1; i++) {
		for (int j = 0; j < ny - 1; j++) {
			ctr_seg_tp **cell = &segmentDB[i + (size_t) j * nx];
			while (*cell) {
				ctr_seg_tp *first = *cell, *last, *seg;
				*cell = first->next;
				first->next = NULL;
				last = first;

				int ii = i, jj = j, dir;
				double xend = last->x1, yend = last->y1;
				// Grows the line at its far end. A segment found leaves its cell's list, so the
				// walk cannot go round for ever; a closed contour stops at the starting cell,
				// whose segment is already gone.
				while ((dir = ctr_segdir(x, y, &ii, &jj, nx, ny, xend, yend))) {
					ctr_seg_tp **next_cell = &segmentDB[ii + (size_t) jj * nx];
					*next_cell = ctr_segupdate(dir, 1, *next_cell, &seg, xend, yend);
					if (!seg) {
						break;
					}
					last->next = seg;
					last = seg;
					xend = seg->x1;
					yend = seg->y1;
				}
				last->next = NULL;

				// Back to the starting cell to grow the line from its other end, since that cell
				// may lie in the middle of an open contour.
				ii = i;
				jj = j;
				xend = first->x0;
				yend = first->y0;
				while ((dir = ctr_segdir(x, y, &ii, &jj, nx, ny, xend, yend))) {
					ctr_seg_tp **next_cell = &segmentDB[ii + (size_t) jj * nx];
					*next_cell = ctr_segupdate(dir, 0, *next_cell, &seg, xend, yend);
					if (!seg) {
						break;
					}
					seg->next = first;
					first = seg;
					xend = seg->x0;
					yend = seg->y0;
				}

				int n = 0;
				for (ctr_seg_tp *s = first; s; s = s->next) {
					n++;
				}
				double *px = Calloc(n + 1, double), *py = Calloc(n + 1, double);
				int k = 0;
				for (ctr_seg_tp *s = first; s;) {
					ctr_seg_tp *next = s->next;
					px[k] = s->x0;
					py[k] = s->y0;
					k++;
					if (!next) {
						px[k] = s->x1;
						py[k] = s->y1;
					}
					Free(s);
					s = next;
				}
				add_polyline(c, px, py, n);
			}
		}
	}
	return c;
}

re_contour_tp *contourLines(double *x, int nx, double *y, int ny, double *z, double zc)
{
	ctr_seg_tp **db = contourLines1(x, nx, y, ny, z, zc);
	re_contour_tp *c = contourLines2(x, nx, y, ny, db, zc);

	Free(db);
	return c;
}

static void reverse_points(double *v, int npoints)
{
	for (int a = 0, b = npoints - 1; a < b; a++, b--) {
		double t = v[a];
		v[a] = v[b];
		v[b] = t;
	}
}

// A single line whose ends are close but not equal is closed by repeating its first point.
static void close_single(re_contour_tp *c)
{
	int n = c->ns[0];
	double *x = c->x[0], *y = c->y[0];

	if ((x[0] == x[n] && y[0] == y[n]) || !ends_close(x, y, n)) {
		return;
	}
	x = c->x[0] = Realloc(x, n + 2, double);
	y = c->y[0] = Realloc(y, n + 2, double);
	x[n + 1] = x[0];
	y[n + 1] = y[0];
	c->ns[0] = n + 1;
	c->length[0] = polyline_length(x, y, n + 1);
}

// Greedy: a round joins the two lines with the nearest ends, and nc falls by one until a single
// line is left. A NULL or empty set also returns 0, so callers must look at nc themselves.
int re_join_contourLines(re_contour_tp *c)
{
	if (!c || c->nc == 0) {
		return 0;
	}

	while (c->nc > 1) {
		double best = INFINITY;
		int bi = -1, bj = -1, rev_i = 0, rev_j = 0;

		for (int i = 0; i < c->nc; i++) {
			for (int j = i + 1; j < c->nc; j++) {
				double *xi = c->x[i], *yi = c->y[i], *xj = c->x[j], *yj = c->y[j];
				int ni = c->ns[i], nj = c->ns[j];
				// end i - start j, end i - end j, start i - start j, start i - end j
				double d[4] = { hypot(xi[ni] - xj[0], yi[ni] - yj[0]), hypot(xi[ni] - xj[nj], yi[ni] - yj[nj]),
					hypot(xi[0] - xj[0], yi[0] - yj[0]), hypot(xi[0] - xj[nj], yi[0] - yj[nj]) };
				int r = 0;
				for (int m = 1; m < 4; m++) {
					if (d[m] < d[r]) {
						r = m;
					}
				}
				if (d[r] < best) {
					best = d[r];
					bi = i;
					bj = j;
					rev_i = (r >= 2);
					rev_j = (r == 1 || r == 3);
				}
			}
		}
		if (bi < 0) {
			// Only NaN distances are left; join the first two as they stand.
			bi = 0;
			bj = 1;
		}

		int ni = c->ns[bi], nj = c->ns[bj];
		// Line bj is appended to line bi, so the end of bi must meet the start of bj. A match of
		// end to end turns bj, start to start turns bi, and start to end turns both.
		if (rev_i) {
			reverse_points(c->x[bi], ni + 1);
			reverse_points(c->y[bi], ni + 1);
		}
		if (rev_j) {
			reverse_points(c->x[bj], nj + 1);
			reverse_points(c->y[bj], nj + 1);
		}
		// The bridge between the lines counts as a segment of its own, even at length 0: lines of
		// 3 and 2 segments have 4 + 3 = 7 points and become 6 segments.
		int n = ni + nj + 1;
		double *x = c->x[bi] = Realloc(c->x[bi], n + 1, double);
		double *y = c->y[bi] = Realloc(c->y[bi], n + 1, double);
		for (int k = 0; k <= nj; k++) {
			x[ni + 1 + k] = c->x[bj][k];
			y[ni + 1 + k] = c->y[bj][k];
		}
		c->ns[bi] = n;
		c->length[bi] = polyline_length(x, y, n);
		c->cyclic[bi] = ends_close(x, y, n);

		Free(c->x[bj]);
		Free(c->y[bj]);
		for (int k = bj; k < c->nc - 1; k++) {
			c->ns[k] = c->ns[k + 1];
			c->cyclic[k] = c->cyclic[k + 1];
			c->length[k] = c->length[k + 1];
			c->x[k] = c->x[k + 1];
			c->y[k] = c->y[k + 1];
		}
		c->nc--;
	}
	close_single(c);
	return 0;
}

// Sums the signed area under the line by trapezoids. A closed line run clockwise gives a positive
// sum and so 1; the square (0, 0), (0, 1), (1, 1), (1, 0) and back sums to 1.
int re_contour_get_direction(double *x, double *y, int n)
{
	double area = 0.0;

	for (int k = 0; k < n; k++) {
		area += 0.5 * (y[k] + y[k + 1]) * (x[k + 1] - x[k]);
	}
	return (area >= 0.0 ? 1 : -1);
}

// 1 when (a, b) lies in the box of (x0, y0) and (x1, y1), widened by t.
static int between(double a, double b, double x0, double y0, double x1, double y1, double t)
{
	return (a >= fmin(x0, x1) - t && a <= fmax(x0, x1) + t && b >= fmin(y0, y1) - t && b <= fmax(y0, y1) + t);
}

double re_point_on_contour(re_contour_tp *c, double skew, double kurt)
{
	if (!c || c->nc == 0) {
		return 0.0;
	}
	Pronvek_ASSUME(c->nc == 1);
	int ic = 0;
	for (int k = 1; k < c->nc; k++) {
		if (c->length[k] > c->length[ic]) {
			ic = k;
		}
	}
	Pronvek_ASSUME(ic == 0);

	int n = c->ns[ic], npoints = n + 1;
	double *x = c->x[ic], *y = c->y[ic];
	int direction = re_contour_get_direction(x, y, n), start_idx;
	if (c->cyclic[ic]) {
		// Positions on a closed line count from its point of lowest y rather than from wherever
		// the contour walk began; of equal points the first is taken.
		start_idx = 0;
		for (int k = 1; k < npoints; k++) {
			if (y[k] < y[start_idx]) {
				start_idx = k;
			}
		}
	} else {
		start_idx = (direction == 1 ? 0 : n);
	}

	// 25 x 2^-21
	const double t = 1.1920928955078125e-05;
	double len = 0.0;
	int cur = start_idx;
	for (int step = 0; step < npoints; step++) {
		// C keeps the sign of a negative remainder, hence the second step: from 0 with direction
		// -1 and 5 points, (-1 % 5 + 5) % 5 = 4.
		int next = ((cur + direction) % npoints + npoints) % npoints;
		if (between(skew, kurt, x[cur], y[cur], x[next], y[next], t)) {
			len += hypot(skew - x[cur], kurt - y[cur]);
			break;
		}
		len += hypot(x[next] - x[cur], y[next] - y[cur]);
		cur = next;
	}

	// Without a match the walk adds up the whole line and the step from its last point to its
	// first, so an open line with distant ends passes this bound. A smaller excess is cut back to
	// the length below.
	if (len > 1.1 * c->length[ic]) {
		printf("SOMETHING WRONG\n");
		for (int k = 0; k < npoints; k++) {
			int next = ((k + direction) % npoints + npoints) % npoints;
			printf("i,x,y %d %.12g %.12g BETWEEN %d\n", k, x[k], y[k], between(skew, kurt, x[k], y[k], x[next], y[next], t));
		}
		printf("line[%1d] start_idx = [ %.12f ]\n", 1006, (double) start_idx);
		printf("line[%1d] direction = [ %.12f ]\n", 1007, (double) direction);
		printf("line[%1d] len = [ %.12f ]\n", 1008, len);
		printf("line[%1d] c->length[ic] = [ %.12f ]\n", 1009, c->length[ic]);
		printf("line[%1d] skew = [ %.12f ]\n", 1010, skew);
		Pronvek_stop(stdout, Pronvek_STOP_ABORT, "line[%1d] kurt = [ %.12f ]\n", 1011, kurt);
	}
	return fmin(fmax(len, 0.0), c->length[ic]);
}

int re_print_contourLines(FILE *fp, re_contour_tp *c)
{
	fp = (fp ? fp : stdout);
	fprintf(fp, "Number of contours %1d for level %g\n", c->nc, c->level);
	for (int k = 0; k < c->nc; k++) {
		fprintf(fp, "\tContour[%1d]\n", k);
		fprintf(fp, "\tNumber of segments = %1d\n", c->ns[k]);
		fprintf(fp, "\tLength = %.12g\n", c->length[k]);
		fprintf(fp, "\tCyclic = %s\n", (c->cyclic[k] ? "Yes" : "No"));
		fprintf(fp, "\tPoints:\n");
		for (int m = 0; m <= c->ns[k]; m++) {
			fprintf(fp, "\t\t(x,y) = %g %g\n", c->x[k][m], c->y[k][m]);
		}
	}
	return 0;
}

int re_free_contourLines(re_contour_tp *c)
{
	if (!c) {
		return 0;
	}
	for (int k = 0; k < c->nc; k++) {
		Free(c->x[k]);
		Free(c->y[k]);
	}
	Free(c->x);
	Free(c->y);
	Free(c->ns);
	Free(c->length);
	Free(c->cyclic);
	Free(c);
	return 0;
}
