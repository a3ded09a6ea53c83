// Gibbs-Poole-Stockmeyer bandwidth reduction and the Gibbs-King profile
// variant (Gibbs, Poole and Stockmeyer, SIAM J. Numer. Anal. 13, 1976; Gibbs,
// "A hybrid profile reduction algorithm", ACM TOMS 2, 1976; Lewis, ACM TOMS 8,
// 1982, algorithm 582), in the by-reference, 1-based calling style.
//
// Work layout (W = wrklen, k = first position not holding a numbered node,
// m and d the size and depth of the component in hand):
//   work(1 .. k-1)           nodes numbered so far, in new order
//   work(k ..)               pseudo-diameter: three columns of A = (W-k+1)/3 entries, each
//                            one rooted level structure: nodes level by level from the top,
//                            level starts from the bottom up (the last entry is level 1's)
//   work(k .. k+n-1)         backward level of every node        } level-number vectors
//   work(W-n+1 .. W)         forward level, later the combined one }
//   work(k+n .. k+n+d-1)     per-level totals of the combination
//   work(k+n+d ..)           reduced-graph components: node lists, then starts and sizes
//   work(W-n-2d+1 .. W-n)    per-level counts of the component under test (backward, forward)
//   work(W-n-d .. W-n)       level starts of the combined structure, its node lists before
//   work(1 .. n), (n+1 .. 2n) the result: nodes in new order, new number of each node
// The marks live in the sign of degree: a node reached by a search, or numbered.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "acm582.h"
#include "error-handler.h"

// 1-based views of the by-reference arrays.
#define DEG(i) degree[(i) - 1]
#define RST(i) rstart[(i) - 1]
#define ADJ(i) connec[(i) - 1]
#define WK(i) work[(i) - 1]

static inline int iabs(int x)
{
	return x < 0 ? -x : x;
}

static inline int imax(int a, int b)
{
	return a > b ? a : b;
}

// ---------------------------------------------------------------------------
// Sorts.

// The stable insertion sort from the right end behind all four sorts: before(a, b) says
// that a must stand before b.
template <typename Before, typename Move> static void insertion_sort(int n, Before before, Move move)
{
	for (int i = n - 1; i >= 1; i--) {
		int j = i + 1;
		while (j <= n && before(j, i)) {
			j++;
		}
		move(i, j - 1);
	}
}

// Shifts a(i) to position t (t >= i), moving a(i+1 .. t) one step left.
static void rotate_left(int *a, int i, int t)
{
	int v = a[i - 1];
	for (int j = i; j < t; j++) {
		a[j - 1] = a[j];
	}
	a[t - 1] = v;
}

static int sort_count_ok(int n, int *error)
{
	if (n == 1) {
		return 0;
	}
	if (n <= 0) {
		*error = 1;
		return 0;
	}
	*error = 0;
	return 1;
}

void gpskcn_(int *n, int *key, int *data, int *error)
{
	if (!sort_count_ok(*n, error)) {
		return;
	}
	insertion_sort(
		*n, [key](int j, int i) { return key[j - 1] > key[i - 1]; },
		[key, data](int i, int t) {
			rotate_left(key, i, t);
			rotate_left(data, i, t);
		});
}

void gpskco_(int *n, int *key, int *error)
{
	if (!sort_count_ok(*n, error)) {
		return;
	}
	insertion_sort(
		*n, [key](int j, int i) { return key[j - 1] > key[i - 1]; }, [key](int i, int t) { rotate_left(key, i, t); });
}

void gpskcp_(int *n, int *index, int *degree, int *error)
{
	if (!sort_count_ok(*n, error)) {
		return;
	}
	insertion_sort(
		*n, [index, degree](int j, int i) { return iabs(DEG(index[j - 1])) > iabs(DEG(index[i - 1])); },
		[index](int i, int t) { rotate_left(index, i, t); });
}

void gpskcq_(int *n, int *index, int *degree, int *error)
{
	if (!sort_count_ok(*n, error)) {
		return;
	}
	insertion_sort(
		*n, [index, degree](int j, int i) { return iabs(DEG(index[j - 1])) < iabs(DEG(index[i - 1])); },
		[index](int i, int t) { rotate_left(index, i, t); });
}

// ---------------------------------------------------------------------------
// Rooted level structures in one column of A entries: nodes level by level in
// col(1 ..), the start of level j in col(A - j + 1); after the deepest level d
// the entry col(A - d) holds the node count + 1.

#define COL(i) col[(i) - 1]

// Breadth-first search from root, shared by the start structure (limit = 0) and the
// candidate structures (limit = the width at which the candidate is given up).
//   nmax: most nodes the search may reach (error errcount beyond)
// Returns 0 with *active, *depth, *width set (depth 0, width n + 1 when given up), or an
// error code, with *levels the number of levels begun.
static int level_structure(int n, int *degree, int *rstart, int *connec, int root, int avail, int *col, int nmax,
			   int limit, int errcount, int errroom, int *active, int *depth, int *width, int *levels)
{
	int c = 1, t = 1, front = 1, back = 1, wid = 1, lvl = 1, rc = 0, gaveup = 0;

	COL(1) = root;
	DEG(root) = -DEG(root);
	COL(avail) = 1;
	if (limit > 0 && 1 >= limit) {
		gaveup = 1;
	}
	while (!gaveup) {
		// begin level lvl + 1
		t++;
		if (c + t > avail) {
			rc = errroom;
			break;
		}
		COL(avail - t + 1) = c + 1;
		for (int pos = front; pos <= back && !rc; pos++) {
			int x = COL(pos);
			if (DEG(x) >= 0) {
				rc = 12;
				break;
			}
			int deg = -DEG(x);
			for (int q = RST(x); q < RST(x) + deg; q++) {
				int y = ADJ(q);
				if (DEG(y) > 0) {
					c++;
					if (c > nmax) {
						rc = errcount;
						break;
					}
					if (c + t > avail) {
						rc = errroom;
						break;
					}
					COL(c) = y;
					DEG(y) = -DEG(y);
				}
			}
		}
		if (rc || c == back) {
			break;
		}
		lvl++;
		wid = imax(wid, c - back);
		if (limit > 0 && c - back >= limit) {
			gaveup = 1;
		}
		front = back + 1;
		back = c;
	}

	for (int pos = 1; pos <= c; pos++) {
		DEG(COL(pos)) = iabs(DEG(COL(pos)));
	}
	*levels = t;
	*active = c;
	if (gaveup) {
		*depth = 0;
		*width = n + 1;
	} else {
		*depth = lvl;
		*width = wid;
	}
	return rc;
}

// Rooted level structure L(stnode) of the start node, complete; its node count is the size
// of the component.
static void gpskcc_(int *n, int *degree, int *rstart, int *connec, int *stnode, int *avail, int *nleft, int *list,
		    int *active, int *depth, int *width, int *error, int *space)
{
	int levels = 0;
	*error = level_structure(*n, degree, rstart, connec, *stnode, *avail, list, *nleft, 0, 12, 110, active, depth,
				 width, &levels);
	if (*error == 110) {
		int q = *nleft + 1 - *active;
		*space = 3 * (q * levels / *nleft + q);
	} else if (*error) {
		*space = -1;
	}
}

// Rooted level structure of a candidate end node, given up (depth 0, width n + 1) once a
// level holds maxwid nodes or more; it must reach exactly the active nodes of the component.
static void gpskcd_(int *n, int *degree, int *rstart, int *connec, int *stnode, int *avail, int *active, int *maxwid,
		    int *list, int *depth, int *width, int *error, int *space)
{
	int reached = 0, levels = 0;
	*error = level_structure(*n, degree, rstart, connec, *stnode, *avail, list, *active, *maxwid, 13, 111, &reached,
				 depth, width, &levels);
	if (*error == 0 && *depth > 0 && reached != *active) {
		*error = 13;
	}
	if (*error == 111) {
		int q = *active + 1 - reached;
		*space = 3 * (q * levels / *active + q);
	} else if (*error) {
		*space = -1;
	}
}

// Copies the level structure of depth d and m nodes from column src to column dst.
static void copy_structure(int *work, int base, int avail, int src, int dst, int m, int d)
{
	int *from = &WK(base + src * avail), *to = &WK(base + dst * avail);
	for (int i = 1; i <= m; i++) {
		to[i - 1] = from[i - 1];
	}
	for (int i = avail - d; i <= avail; i++) {
		to[i - 1] = from[i - 1];
	}
}

// Pseudo-diameter: start node s (in: the node of least degree; out: possibly replaced), end
// node e, component size m, depth d, widths fw of L(s) and bw of L(e), and the columns cs and
// ce (0..2) that hold L(s) and L(e). work points at the first of the three columns.
static void gpskcb_(int *n, int *degree, int *rstart, int *connec, int *avail, int *nleft, int *stnode, int *rvnode,
		    int *work, int *active, int *depth, int *fwidth, int *bwidth, int *cs, int *ce, int *error,
		    int *space)
{
#define COLUMN(c) (&work[(c) * (*avail)])
	int fd = 0, fw = 0;

	*cs = 0;
	gpskcc_(n, degree, rstart, connec, stnode, avail, nleft, COLUMN(*cs), active, &fd, &fw, error, space);
	if (*error) {
		return;
	}

	int deeper = 1;
	while (deeper) {
		deeper = 0;
		int bw = *n + 1;
		*ce = -1;

		// candidates: the deepest level of L(s), in increasing degree
		int *col = COLUMN(*cs);
		int first = COL(*avail - fd + 1), ncand = *active - first + 1;
		gpskcq_(&ncand, &COL(first), degree, error);
		if (*error) {
			*error = 11;
			*space = -1;
			return;
		}
		for (int idx = first; idx <= *active; idx++) {
			int t = COL(idx), ct = 0, dt = 0, wt = 0;
			while (ct == *cs || ct == *ce) {
				ct++;
			}
			gpskcd_(n, degree, rstart, connec, &t, avail, active, &bw, COLUMN(ct), &dt, &wt, error, space);
			if (*error) {
				return;
			}
			if (dt > fd) {
				*stnode = t;
				*cs = ct;
				fd = dt;
				fw = wt;
				deeper = 1;
				break;
			}
			if (wt < bw) {
				bw = wt;
				*rvnode = t;
				*ce = ct;
			}
		}
		*bwidth = bw;
	}
	*depth = fd;
	*fwidth = fw;
#undef COLUMN
}

// Level-number vector of the structure in col: level j, or d + 1 - j when reverse is set.
static void gpskcf_(int *n, int *avail, int *depth, int *col, int *reverse, int *lvlnum)
{
	for (int i = 0; i < *n; i++) {
		lvlnum[i] = 0;
	}
	for (int j = 1; j <= *depth; j++) {
		int lev = (*reverse ? *depth + 1 - j : j);
		for (int pos = COL(*avail - j + 1); pos < COL(*avail - j); pos++) {
			lvlnum[COL(pos) - 1] = lev;
		}
	}
}

// Turns L(s) and L(e) into the forward vector at work(W - n + 1) and the backward vector at
// work(k); returns their positions in *fwdpos and *bckpos.
static void gpskce_(int *n, int *avail, int *wrklen, int *k, int *work, int *active, int *depth, int *cs, int *ce,
		    int *fwdpos, int *bckpos, int *error, int *space)
{
	if (*k - 1 + 3 * *avail > *wrklen) {
		*error = 20;
		*space = -1;
		return;
	}
	if (*avail < *n) {
		*error = 120;
		*space = 3 * (*n - *avail);
		return;
	}

	// Bring L(s) to column 0 and L(e) to column 1: the forward vector then lies beyond
	// column 1 and the backward one inside column 0, so neither overwrites what it reads.
	int s = *cs, e = *ce, f = 3 - s - e;
	if (s != 0) {
		if (e == 0) {
			copy_structure(work, *k, *avail, 0, f, *active, *depth);
			e = f;
			f = 0;
		}
		copy_structure(work, *k, *avail, s, 0, *active, *depth);
		f = s;
		s = 0;
	}
	if (e != 1) {
		copy_structure(work, *k, *avail, e, 1, *active, *depth);
		f = e;
		e = 1;
	}
	(void) f;

	int forward = 0, backward = 1;
	*fwdpos = *wrklen - *n + 1;
	*bckpos = *k;
	gpskcf_(n, avail, depth, &WK(*k), &forward, &WK(*fwdpos));
	gpskcf_(n, avail, depth, &WK(*k + *avail), &backward, &WK(*bckpos));
}

// Connected components of the reduced graph (the unplaced nodes: lvlfwd != lvlbck), over the
// edges between unplaced nodes, roots in increasing node number, each breadth-first.
//   list(1..u) the nodes, start(1..room) and size(1..room) per component; *ncomp found
static void gpskch_(int *n, int *degree, int *rstart, int *connec, int *lvlfwd, int *lvlbck, int *unplaced, int *room,
		    int *list, int *start, int *size, int *ncomp, int *error)
{
#define UNPLACED(v) (lvlfwd[(v) - 1] != lvlbck[(v) - 1])
	int c = 0, g = 0;

	*error = 0;
	for (int root = 1; root <= *n && c < *unplaced && !*error; root++) {
		if (!UNPLACED(root) || DEG(root) < 0) {
			continue;
		}
		g++;
		if (g > *room) {
			*error = 130;
			break;
		}
		start[g - 1] = c + 1;
		list[c++] = root;
		DEG(root) = -DEG(root);
		for (int pos = start[g - 1]; pos <= c && !*error; pos++) {
			int x = list[pos - 1];
			for (int q = RST(x); q < RST(x) - DEG(x); q++) {
				int y = ADJ(q);
				if (lvlfwd[y - 1] == 0 || lvlbck[y - 1] == 0) {
					*error = 33;
					break;
				}
				if (UNPLACED(y) && DEG(y) > 0) {
					if (c >= *unplaced) {
						*error = 35;
						break;
					}
					list[c++] = y;
					DEG(y) = -DEG(y);
				}
			}
		}
		size[g - 1] = c - start[g - 1] + 1;
	}
	if (!*error && c < *unplaced) {
		*error = 34;
	}
	for (int pos = 1; pos <= c; pos++) {
		DEG(list[pos - 1]) = iabs(DEG(list[pos - 1]));
	}
	*ncomp = g;
#undef UNPLACED
}

// Combined level structure: nodes with equal forward and backward levels keep them; every
// component of the reduced graph, largest first, takes whichever of its two level sets keeps
// the widest touched level smallest (the backward set on ties when fw >= bw). The combined
// levels end in lvlfwd; *revrs says whether the largest component took the backward levels.
//   totals(1..d), cntfwd(1..d), cntbck(1..d), comp (avail' entries): regions of work
static void gpskcg_(int *n, int *degree, int *rstart, int *connec, int *active, int *depth, int *fwidth, int *bwidth,
		    int *lvlfwd, int *lvlbck, int *totals, int *cntfwd, int *cntbck, int *compavail, int *comp,
		    int *revrs, int *unplaced, int *ncomp, int *error, int *space)
{
	const int d = *depth;
	int placed = 0;

	*unplaced = 0;
	*ncomp = 0;
	for (int l = 0; l < d; l++) {
		totals[l] = cntfwd[l] = cntbck[l] = 0;
	}
	for (int v = 1; v <= *n; v++) {
		int l = lvlfwd[v - 1];
		if (l != 0 && l == lvlbck[v - 1]) {
			totals[l - 1]++;
			if (++placed > *active) {
				*error = 30;
				return;
			}
		}
	}
	*unplaced = *active - placed;
	if (*unplaced == 0) {
		*revrs = 1;
		return;
	}

	int u = *unplaced, room = (*compavail - u) / 2;
	if (room < 1) {
		*error = 131;
		return;
	}
	int *list = comp, *start = comp + u, *size = comp + u + room;
	gpskch_(n, degree, rstart, connec, lvlfwd, lvlbck, unplaced, &room, list, start, size, ncomp, error);
	if (*error) {
		return;
	}
	gpskcn_(ncomp, size, start, error);
	if (*error) {
		*error = 32;
		return;
	}

	for (int ci = 0; ci < *ncomp; ci++) {
		int sz = size[ci];
		if (sz < 0 || sz > u) {
			*error = 31;
			return;
		}
		int *nodes = &list[start[ci] - 1];
		for (int i = 0; i < sz; i++) {
			cntfwd[lvlfwd[nodes[i] - 1] - 1]++;
			cntbck[lvlbck[nodes[i] - 1] - 1]++;
		}
		// the widest touched level under either choice
		int hf = 0, hb = 0;
		for (int i = 0; i < sz; i++) {
			int ls[2] = {lvlfwd[nodes[i] - 1], lvlbck[nodes[i] - 1]};
			for (int l : ls) {
				hf = imax(hf, totals[l - 1] + cntfwd[l - 1]);
				hb = imax(hb, totals[l - 1] + cntbck[l - 1]);
			}
		}
		int back = (hf > hb || (hf == hb && *fwidth >= *bwidth));
		for (int i = 0; i < sz; i++) {
			cntfwd[lvlfwd[nodes[i] - 1] - 1] = 0;
			cntbck[lvlbck[nodes[i] - 1] - 1] = 0;
		}
		for (int i = 0; i < sz; i++) {
			int v = nodes[i];
			if (back) {
				lvlfwd[v - 1] = lvlbck[v - 1];
			} else {
				lvlbck[v - 1] = lvlfwd[v - 1];
			}
			totals[lvlfwd[v - 1] - 1]++;
		}
		if (ci == 0) {
			*revrs = back;
		}
	}
	(void) space;
}

// Level lists of the combined structure: lvllst holds the nodes level by level, each level in
// increasing node number, level l from position lvlptr(l) (work positions; lvlptr(d + 1) ends).
static void gpskci_(int *n, int *active, int *depth, int *lvlnum, int *totals, int *work, int *lstpos, int *ptrpos,
		    int *error)
{
	const int d = *depth;
	int *ptr = &WK(*ptrpos);

	for (int l = 0; l <= d; l++) {
		ptr[l] = 0;
	}
	for (int v = 1; v <= *n; v++) {
		int l = lvlnum[v - 1];
		if (l == 0) {
			continue;
		}
		if (l < 0 || l > d) {
			*error = 40;
			return;
		}
		if (++ptr[l - 1] > totals[l - 1]) {
			*error = 41;
			return;
		}
	}
	int pos = *lstpos;
	for (int l = 0; l < d; l++) {
		int c = ptr[l];
		ptr[l] = pos;
		pos += c;
	}
	ptr[d] = pos;
	if (pos - *lstpos != *active) {
		*error = 41;
		return;
	}
	for (int v = 1; v <= *n; v++) {
		int l = lvlnum[v - 1];
		if (l != 0) {
			WK(ptr[l - 1]++) = v;
		}
	}
	for (int l = d - 1; l >= 1; l--) {
		ptr[l] = ptr[l - 1];
	}
	ptr[0] = *lstpos;
}

// The unqueued node of least degree in level lev (lowest node number on ties), 0 when none;
// *left counts the level's unqueued nodes.
static int least_unqueued(int *degree, int *work, int *ptr, int lev, int *lvlnum, int *left, int *error)
{
	int best = 0;
	*left = 0;
	for (int pos = ptr[lev - 1]; pos < ptr[lev]; pos++) {
		int v = WK(pos);
		if (lvlnum[v - 1] != lev) {
			*error = 53;
			return 0;
		}
		if (DEG(v) > 0) {
			(*left)++;
			if (!best || DEG(v) < DEG(best)) {
				best = v;
			}
		}
	}
	return best;
}

// Numbers one component Cuthill-McKee style level by level into order(1..m) (bandwidth
// option). Queued nodes are marked by a negative degree, which stays as the numbered mark.
static void gpskcj_(int *n, int *degree, int *rstart, int *connec, int *active, int *work, int *order, int *stnode,
		    int *rvnode, int *revrs, int *depth, int *lvlnum, int *ptrpos, int *error, int *space)
{
	const int d = *depth, m = *active;
	int *ptr = &WK(*ptrpos);
	int start = (iabs(DEG(*stnode)) <= iabs(DEG(*rvnode)) ? *stnode : *rvnode);
	int ascending = ((start == *stnode) == (*revrs != 0));
	int lev = lvlnum[start - 1], step = (lev == d ? -1 : 1);
	int base = 1, cur = 1;

	(void) n;
	order[cur++ - 1] = start;
	DEG(start) = -DEG(start);
	for (int li = 1; li <= d && !*error; li++, lev += step) {
		int lend = base + (ptr[lev] - ptr[lev - 1]);
		int nxt = lev + step, nend = lend, nlimit = lend;
		if (li < d) {
			nlimit = lend + (ptr[nxt] - ptr[nxt - 1]);
		}
		for (int p = base; p < lend; p++) {
			if (p == cur) {
				int left = 0;
				int v = least_unqueued(degree, work, ptr, lev, lvlnum, &left, error);
				if (*error) {
					break;
				}
				if (left <= 0 || left != lend - cur) {
					*error = 52;
					break;
				}
				if (!v) {
					*error = 55;
					break;
				}
				order[cur++ - 1] = v;
				DEG(v) = -DEG(v);
			}
			int x = order[p - 1], c0 = cur, n0 = nend;
			for (int q = RST(x); q < RST(x) - DEG(x); q++) {
				int y = ADJ(q);
				if (DEG(y) <= 0) {
					continue;
				}
				if (lvlnum[y - 1] == lev && cur < lend) {
					order[cur++ - 1] = y;
				} else if (li < d && lvlnum[y - 1] == nxt && nend < nlimit) {
					order[nend++ - 1] = y;
				} else {
					*error = (lvlnum[y - 1] == lev || (li < d && lvlnum[y - 1] == nxt) ? 52 : 54);
					break;
				}
				DEG(y) = -DEG(y);
			}
			if (*error) {
				break;
			}
			int nc = cur - c0, nn = nend - n0;
			if (nc > 0) {
				gpskcq_(&nc, &order[c0 - 1], degree, error);
			}
			if (!*error && nn > 0) {
				gpskcq_(&nn, &order[n0 - 1], degree, error);
			}
			if (*error) {
				*error = 56;
				break;
			}
		}
		if (*error) {
			break;
		}
		if (li < d && nend == lend) {
			*error = 51;
			break;
		}
		base = lend;
		cur = nend;
	}
	if (*error) {
		*space = -1;
		return;
	}
	if (!ascending) {
		for (int i = 0, j = m - 1; i < j; i++, j--) {
			int t = order[i];
			order[i] = order[j];
			order[j] = t;
		}
	}
}

// Numbers one component by King's rule, level by level from the start node's level: next is
// the node of the level adjacent to a numbered node that brings the fewest new nodes into
// the front (the first such in the level list), or else the unnumbered node of least degree.
// The front is marked by negating lvlnum.
static void gpskck_(int *n, int *degree, int *rstart, int *connec, int *active, int *work, int *order, int *stnode,
		    int *rvnode, int *depth, int *lvlnum, int *ptrpos, int *error, int *space)
{
	const int d = *depth;
	int *ptr = &WK(*ptrpos);
	int start = (iabs(DEG(*stnode)) <= iabs(DEG(*rvnode)) ? *stnode : *rvnode);
	int lev = lvlnum[start - 1], step = (lev == d ? -1 : 1), cnt = 0;

	(void) n;
	for (int li = 1; li <= d && !*error; li++, lev += step) {
		int todo = ptr[lev] - ptr[lev - 1];
		for (; todo > 0; todo--) {
			int best = 0, bestinc = INT_MAX;
			if (li == 1 && cnt == 0) {
				best = start;
			}
			for (int pos = ptr[lev - 1]; pos < ptr[lev] && !best; pos++) {
				int v = WK(pos);
				if (iabs(lvlnum[v - 1]) != lev) {
					*error = 61;
					break;
				}
			}
			for (int pos = ptr[lev - 1]; pos < ptr[lev] && !best && !*error; pos++) {
				int v = WK(pos);
				if (DEG(v) < 0 || lvlnum[v - 1] > 0) {
					continue;
				}
				int inc = 0;
				for (int q = RST(v); q < RST(v) + DEG(v); q++) {
					int y = ADJ(q);
					inc += (DEG(y) > 0 && lvlnum[y - 1] > 0);
				}
				if (inc < bestinc) {
					bestinc = inc;
					best = v;
				}
			}
			for (int pos = ptr[lev - 1]; pos < ptr[lev] && !best && !*error; pos++) {
				int v = WK(pos);
				if (DEG(v) > 0 && (!best || DEG(v) < DEG(best))) {
					best = v;
				}
			}
			if (*error) {
				break;
			}
			if (!best || DEG(best) < 0 || cnt >= *active) {
				*error = 62;
				break;
			}
			order[cnt++] = best;
			DEG(best) = -DEG(best);
			lvlnum[best - 1] = -iabs(lvlnum[best - 1]);
			for (int q = RST(best); q < RST(best) - DEG(best); q++) {
				int y = ADJ(q);
				if (DEG(y) > 0) {
					lvlnum[y - 1] = -iabs(lvlnum[y - 1]);
				}
			}
		}
	}
	if (!*error && cnt != *active) {
		*error = 63;
	}
	if (*error) {
		*space = -1;
	}
}

// Bandwidth and profile of the numbering num: row width of v = max over its neighbours u of
// num(v) - num(u), at least 0. reverse uses n + 1 - num.
static void band_profile(int n, int *degree, int *rstart, int *connec, const int *num, int reverse, int *bw, int *pf)
{
	*bw = 0;
	*pf = 0;
	for (int v = 1; v <= n; v++) {
		int pv = (reverse ? n + 1 - num[v - 1] : num[v - 1]), w = 0;
		for (int q = RST(v); q < RST(v) + DEG(v); q++) {
			int pu = (reverse ? n + 1 - num[ADJ(q) - 1] : num[ADJ(q) - 1]);
			w = imax(w, pv - pu);
		}
		*bw = imax(*bw, w);
		*pf += w;
	}
}

// Restores the marks; a node with neighbours that was never numbered gives code.
static void unmark_numbered(int n, int *degree, int code, int *error)
{
	for (int v = 1; v <= n; v++) {
		if (DEG(v) > 0) {
			*error = code;
		}
	}
	for (int v = 1; v <= n; v++) {
		DEG(v) = iabs(DEG(v));
	}
}

// Final comparison for the bandwidth option: the computed numbering (from work(1..n)) stored
// in work(n+1..2n) replaces permut unless permut's bandwidth is strictly smaller.
static void gpskcl_(int *n, int *degree, int *rstart, int *connec, int *work, int *permut, int *bandwd, int *profil,
		    int *error, int *space)
{
	int nn = *n;
	unmark_numbered(nn, degree, 70, error);
	if (*error) {
		*space = -1;
		return;
	}
	for (int i = 1; i <= nn; i++) {
		WK(nn + WK(i)) = i;
	}
	int nbw, npf, obw, opf;
	band_profile(nn, degree, rstart, connec, &WK(nn + 1), 0, &nbw, &npf);
	band_profile(nn, degree, rstart, connec, permut, 0, &obw, &opf);
	if (obw < nbw) {
		*bandwd = obw;
		*profil = opf;
	} else {
		for (int i = 1; i <= nn; i++) {
			permut[i - 1] = WK(nn + i);
		}
		*bandwd = nbw;
		*profil = npf;
	}
}

// Final comparison for the profile option, among the entry numbering, the computed one and
// its reverse.
static void gpskcm_(int *n, int *degree, int *rstart, int *connec, int *work, int *permut, int *bandwd, int *profil,
		    int *error, int *space)
{
	int nn = *n;
	unmark_numbered(nn, degree, 71, error);
	if (*error) {
		*space = -1;
		return;
	}
	for (int i = 1; i <= nn; i++) {
		WK(nn + WK(i)) = i;
	}
	int nbw, npf, obw, opf, rbw, rpf;
	band_profile(nn, degree, rstart, connec, &WK(nn + 1), 0, &nbw, &npf);
	band_profile(nn, degree, rstart, connec, permut, 0, &obw, &opf);
	band_profile(nn, degree, rstart, connec, &WK(nn + 1), 1, &rbw, &rpf);
	if (npf <= opf && npf <= rpf) {
		for (int i = 1; i <= nn; i++) {
			permut[i - 1] = WK(nn + i);
		}
		*bandwd = nbw;
		*profil = npf;
	} else if (opf < rpf) {
		*bandwd = obw;
		*profil = opf;
	} else {
		for (int i = 1; i <= nn; i++) {
			WK(nn + i) = nn + 1 - WK(nn + i);
			permut[i - 1] = WK(nn + i);
		}
		for (int i = 1; i <= nn; i++) {
			WK(WK(nn + i)) = i;
		}
		*bandwd = rbw;
		*profil = rpf;
	}
}

void gpskca_(int *n, int *degree, int *rstart, int *connec, int *optpro, int *wrklen, int *permut, int *work,
	     int *bandwd, int *profil, int *error, int *space)
{
	const int nn = *n, W = *wrklen;
	int k = 1;

	*error = 0;
	*space = 2 * nn;

	// isolated nodes first, in increasing order
	for (int i = 1; i <= nn && !*error; i++) {
		if (DEG(i) < 0) {
			*error = 1;
			*space = -1;
		} else if (DEG(i) == 0) {
			if (k > W) {
				*error = 10;
				*space = 2 * nn - W;
			} else {
				WK(k) = i;
			}
			k++;
		}
	}

	while (k <= nn && !*error) {
		// start node: least degree among the unnumbered, lowest node number on ties
		int s = 0;
		for (int i = 1; i <= nn; i++) {
			if (DEG(i) > 0 && (!s || DEG(i) < DEG(s))) {
				s = i;
			}
		}
		if (!s) {
			*error = 2;
			*space = -1;
			break;
		}

		int avail = (W - k + 1) / 3, nleft = nn - k + 1;
		*space = imax(*space, k + 3 * nn - 1);
		if (avail < nn) {
			*error = 101;
			*space = -1;
			break;
		}

		int e = 0, m = 0, d = 0, fw = 0, bw = 0, cs = 0, ce = 0;
		gpskcb_(n, degree, rstart, connec, &avail, &nleft, &s, &e, &WK(k), &m, &d, &fw, &bw, &cs, &ce, error,
			space);
		if (*error) {
			break;
		}

		*space = imax(*space, k + 3 * (m + d + 1) - 1);
		int need = imax(k + 2 * nn + 3 * d - 1, 3 * nn + 2 * d + 1);
		*space = imax(*space, need);
		if (W < need) {
			*error = 102;
			*space = -1;
			break;
		}

		int fwdpos = 0, bckpos = 0;
		gpskce_(n, &avail, wrklen, &k, work, &m, &d, &cs, &ce, &fwdpos, &bckpos, error, space);
		if (*error) {
			break;
		}
		if (fwdpos != W - nn + 1 || bckpos != k) {
			*error = 3;
			*space = -1;
			break;
		}
		int *lvlfwd = &WK(fwdpos), *lvlbck = &WK(bckpos);

		int revrs = 1, u = 0, g = 0, compavail = W - k + 1 - 2 * nn - 3 * d;
		gpskcg_(n, degree, rstart, connec, &m, &d, &fw, &bw, lvlfwd, lvlbck, &WK(k + nn), &WK(W - nn - d + 1),
			&WK(W - nn - 2 * d + 1), &compavail, &WK(k + nn + d), &revrs, &u, &g, error, space);
		if (*error) {
			break;
		}
		*space = imax(*space, k - 1 + (u == 0 ? 2 * nn : 2 * nn + 3 * d + 2 * g + u));

		if (W - nn - d < nn + k + d) {
			*error = 4;
			*space = -1;
			break;
		}
		int ptrpos = W - nn - d, lstpos = ptrpos - m;
		gpskci_(n, &m, &d, lvlfwd, &WK(k + nn), work, &lstpos, &ptrpos, error);
		if (*error) {
			*space = -1;
			break;
		}

		if (*optpro == 0) {
			gpskcj_(n, degree, rstart, connec, &m, work, &WK(k), &s, &e, &revrs, &d, lvlfwd, &ptrpos, error,
				space);
		} else {
			gpskck_(n, degree, rstart, connec, &m, work, &WK(k), &s, &e, &d, lvlfwd, &ptrpos, error, space);
		}
		if (*error) {
			break;
		}
		k += m;
	}

	if (!*error && W < 2 * nn) {
		*error = 10;
		*space = 2 * nn - W;
	}
	if (!*error) {
		if (*optpro == 0) {
			gpskcl_(n, degree, rstart, connec, work, permut, bandwd, profil, error, space);
		} else {
			gpskcm_(n, degree, rstart, connec, work, permut, bandwd, profil, error, space);
		}
		return;
	}

	for (int i = 1; i <= nn; i++) {
		DEG(i) = iabs(DEG(i));
	}
	*bandwd = -1;
	*profil = -1;
}

void gpsdrv_(void)
{
	Pronvek_stop(NULL, 0, NULL);
}

// ---------------------------------------------------------------------------
// Output and conversion helpers.

static FILE *unit(int iout)
{
	return (iout == 0 ? stderr : stdout);
}

// Prints v(1..count) six to a line, each line indented.
static void print_floats(FILE *fp, const float *v, int count)
{
	for (int i = 0; i < count; i++) {
		fprintf(fp, "%s%14.6e", (i % 6 == 0 ? "      " : ""), (double) v[i]);
		if (i % 6 == 5 || i == count - 1) {
			fprintf(fp, "\n");
		}
	}
}

void envout_(int *n, int *xenv, float *diag, float *env, int *iout)
{
	FILE *fp = unit(*iout);
	fprintf(fp, "\n Envelope storage of a matrix of order %d\n   row  xenv      diagonal / envelope\n", *n);
	for (int i = 1; i <= *n; i++) {
		fprintf(fp, "%6d%6d%14.6e\n", i, xenv[i - 1], (double) diag[i - 1]);
		print_floats(fp, &env[xenv[i - 1] - 1], xenv[i] - xenv[i - 1]);
	}
}

void bndout_(int *n, int *band, int *lda, float *ab, int *iout)
{
	FILE *fp = unit(*iout);
	fprintf(fp, "\n Band storage of a matrix of order %d, band %d, leading dimension %d\n", *n, *band, *lda);
	for (int j = 1; j <= *n; j++) {
		fprintf(fp, " column %6d\n", j);
		print_floats(fp, &ab[(size_t) (j - 1) * (size_t) (*lda)], *lda);
	}
}

void permou_(int *n, int *perm, int *invprm, int *iout)
{
	FILE *fp = unit(*iout);
	fprintf(fp, "\n Reordering table\n  node   new   old\n");
	for (int i = 1; i <= *n; i++) {
		fprintf(fp, "%6d%6d%6d\n", i, perm[i - 1], invprm[i - 1]);
	}
}

// Moves values(q), q = 1..nz, to values(dest(q)) in place by following cycles; every other
// position of values(1..total) becomes 0. dest must be one-to-one into 1..total. The sign of
// mark(q) (positive on entry) flags entries already picked up; it is restored.
template <typename Dest> static void move_values(float *values, int nz, int total, int *mark, Dest dest)
{
	for (int p = nz + 1; p <= total; p++) {
		values[p - 1] = 0.0f;
	}
	for (int q = 1; q <= nz; q++) {
		if (mark[q - 1] < 0) {
			continue;
		}
		int cur = q;
		float v = values[q - 1];
		values[q - 1] = 0.0f;
		mark[q - 1] = -mark[q - 1];
		for (;;) {
			int d = dest(cur);
			if (d <= nz && mark[d - 1] > 0) {
				float t = values[d - 1];
				values[d - 1] = v;
				v = t;
				mark[d - 1] = -mark[d - 1];
				cur = d;
			} else {
				values[d - 1] = v;
				break;
			}
		}
	}
	for (int q = 1; q <= nz; q++) {
		mark[q - 1] = iabs(mark[q - 1]);
	}
}

void gpsenv_(int *n, int *nz, int *profil, int *nvals, int *connec, int *rstart, int *rowind, int *permut,
	     int *iwork, float *values, int *iout, int *error)
{
	const int nn = *n;
	int *xenv = iwork, *first = iwork + nn + 1;

	(void) rstart;
	*error = 0;
	for (int i = 1; i <= nn; i++) {
		first[i - 1] = i;
	}
	for (int q = 1; q <= *nz; q++) {
		int a = permut[rowind[q - 1] - 1], b = permut[connec[q - 1] - 1];
		int r = imax(a, b), c = (a < b ? a : b);
		if (c < first[r - 1]) {
			first[r - 1] = c;
		}
	}
	xenv[0] = 1;
	for (int i = 1; i <= nn; i++) {
		xenv[i] = xenv[i - 1] + (i - first[i - 1]);
	}
	if (xenv[nn] - 1 != *profil || *nvals < nn + *profil) {
		Pronvek_notice(unit(*iout), "\n gpsenv: profile %d (given %d) or value array of %d entries (need %d) does not fit\n",
			xenv[nn] - 1, *profil, *nvals, nn + xenv[nn] - 1);
		*error = 1;
		return;
	}
	move_values(values, *nz, nn + *profil, rowind, [&](int q) {
		int a = permut[iabs(rowind[q - 1]) - 1], b = permut[connec[q - 1] - 1];
		int r = imax(a, b), c = (a < b ? a : b);
		return (r == c ? r : nn + xenv[r - 1] + (c - first[r - 1]));
	});
	envout_(n, xenv, values, values + nn, iout);
}

void gpslpk_(int *n, int *nz, int *nvals, int *band, int *rstart, int *connec, int *permut, int *rowind,
	     float *values, int *iout, int *error)
{
	int nn = *n, ld = *band + 1;

	(void) rstart;
	*error = 0;
	if ((long) *nvals < (long) nn * ld) {
		Pronvek_notice(unit(*iout), "\n gpslpk: value array of %d entries, band storage needs %ld\n", *nvals, (long) nn * ld);
		*error = 1;
		return;
	}
	for (int q = 1; q <= *nz; q++) {
		int a = permut[rowind[q - 1] - 1], b = permut[connec[q - 1] - 1];
		if (iabs(a - b) > *band) {
			Pronvek_notice(unit(*iout), "\n gpslpk: entry (%d, %d) lies outside the band %d\n", a, b, *band);
			*error = 1;
			return;
		}
	}
	move_values(values, *nz, nn * ld, rowind, [&](int q) {
		int a = permut[iabs(rowind[q - 1]) - 1], b = permut[connec[q - 1] - 1];
		int i = (a < b ? a : b), j = imax(a, b);
		return (ld + i - j) + (j - 1) * ld;
	});
	bndout_(n, band, &ld, values, iout);
}

void gpsrpk_(int *n, int *nz, int *rstart, int *connec, int *rowind, int *iout, int *error)
{
	const int nn = *n;
	int kept = 0, diag = 0, start = 1;

	*error = 0;
	if (rstart[nn] - 1 != *nz) {
		Pronvek_notice(unit(*iout), "\n gpsrpk: %d entries given, the row pointers hold %d\n", *nz, rstart[nn] - 1);
		*error = 1;
		return;
	}
	for (int i = 1; i <= nn; i++) {
		int from = rstart[i - 1], to = rstart[i];
		rstart[i - 1] = start;
		for (int q = from; q < to; q++) {
			int j = connec[q - 1];
			if (j >= i) {
				connec[kept] = j;
				rowind[kept] = i;
				kept++;
				diag += (j == i);
			}
		}
		start = kept + 1;
	}
	rstart[nn] = start;
	if (2 * kept - diag != *nz) {
		Pronvek_notice(unit(*iout), "\n gpsrpk: %d entries kept of %d, not a symmetric structure\n", kept, *nz);
		*error = 1;
	}
	*nz = kept;
}

void gpstrf_(int *n, int *rstart, int *connec, int *iwork, int *degree, int *permut, int *iout, int *error)
{
	const int nn = *n;

	*error = 0;
	for (int i = 1; i <= nn; i++) {
		DEG(i) = 0;
		iwork[i - 1] = 0;
		permut[i - 1] = i;
	}

	// drop the diagonal, compacting the upper lists; count the full degrees and, in iwork,
	// the entries that each row receives from the rows above it
	int pos = 1;
	for (int i = 1; i <= nn; i++) {
		int from = RST(i), to = rstart[i];
		RST(i) = pos;
		for (int q = from; q < to; q++) {
			int j = ADJ(q);
			if (j > nn || j < i) {
				Pronvek_notice(unit(*iout), "\n gpstrf: row %d holds the column index %d\n", i, j);
				*error = 1;
				return;
			}
			if (j != i) {
				ADJ(pos++) = j;
				DEG(i)++;
				DEG(j)++;
				iwork[j - 1]++;
			}
		}
	}
	rstart[nn] = pos;

	// move each row's upper part behind the room for its lower part, last row first: every
	// destination lies at or after its source
	int total = 0;
	for (int i = 1; i <= nn; i++) {
		total += DEG(i);
	}
	int next = total + 1, oldend = rstart[nn];
	for (int i = nn; i >= 1; i--) {
		int oldstart = RST(i), nup = oldend - oldstart, newstart = next - DEG(i);
		for (int q = nup - 1; q >= 0; q--) {
			ADJ(newstart + iwork[i - 1] + q) = ADJ(oldstart + q);
		}
		oldend = oldstart;
		RST(i) = newstart;
		next = newstart;
	}
	rstart[nn] = total + 1;

	// the lower parts, rows in increasing order
	for (int i = 1; i <= nn; i++) {
		iwork[i - 1] = 0;
	}
	for (int i = 1; i <= nn; i++) {
		// upper part of row i: after its lower part, whose length is the final fill of row i
		// only once all rows above have been seen, so walk the upper part from its end
		for (int q = RST(i) + DEG(i) - 1; q >= RST(i) && ADJ(q) > i; q--) {
			int j = ADJ(q);
			ADJ(RST(j) + iwork[j - 1]++) = i;
		}
	}
	iwork[nn] = 0;
}

