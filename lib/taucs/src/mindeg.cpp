// Approximate and exact minimum-degree orderings on one quotient-graph core.
//
// Follows Amestoy, Davis and Duff, "An approximate minimum degree ordering
// algorithm" (SIAM J. Matrix Anal. Appl. 17, 1996): eliminated variables become
// elements, variables with identical lists are merged into supervariables
// (found by hashing), elements covered by a newer one are absorbed, and a
// variable left with no neighbours outside the new element is eliminated with
// it. The four entry points differ only in the degree that picks the next
// pivot and in aggressive absorption; the rules live in one template.
//
// All arrays are 1-based (the pointers are shifted once on entry) and the
// quotient graph lives in the caller's iw; space of dead lists is reclaimed by
// compaction only when the free area runs out, and the result never depends on
// how often that happens.
#include <limits.h>

#include "mindeg.h"

namespace {

enum mindeg_kind {
	KIND_AMD,					       // approximate external degree, aggressive absorption
	KIND_AMDBAR,					       // approximate external degree
	KIND_EXACT,					       // exact external degree
	KIND_TRUE					       // exact external degree plus own weight
};

inline int imin(int a, int b) { return a < b ? a : b; }
inline int imax(int a, int b) { return a > b ? a : b; }

// Flags in w are compared with the base wflg; before the base could pass its
// limit every live flag is made stale (1) and the base restarts at 2.
inline int check_flag(int wflg, long long wlim, int n, int *w)
{
	if (wflg >= wlim) {
		for (int x = 1; x <= n; x++) {
			if (w[x] != 0) {
				w[x] = 1;
			}
		}
		wflg = 2;
	}
	return wflg;
}

inline void degree_unlink(int i, int *next, int *last, int *head, int *degree)
{
	int inext = next[i], ilast = last[i];
	if (inext != 0) {
		last[inext] = ilast;
	}
	if (ilast != 0) {
		next[ilast] = inext;
	} else {
		head[degree[i]] = inext;
	}
}

inline void degree_insert(int i, int d, int *next, int *last, int *head)
{
	int inext = head[d];
	if (inext != 0) {
		last[inext] = i;
	}
	next[i] = inext;
	last[i] = 0;
	head[d] = i;
}

// Moves every live list (pe[j] > 0) to the front of iw in position order,
// followed by the part iw[*pme1 .. *pfree-1] of the element under
// construction; updates pe, *pme1 and *pfree. The first entry of each live
// list is parked in pe[j] and replaced by -j, so one sweep finds every start;
// every live list has at least one entry.
void compact(int n, int *pe, int *iw, int *len, int *pme1, int *pfree)
{
	for (int j = 1; j <= n; j++) {
		int pn = pe[j];
		if (pn > 0) {
			pe[j] = iw[pn];
			iw[pn] = -j;
		}
	}

	int pdst = 1, psrc = 1, pend = *pme1 - 1;
	while (psrc <= pend) {
		int j = -iw[psrc++];
		if (j > 0) {
			iw[pdst] = pe[j];
			pe[j] = pdst++;
			for (int k = 0; k < len[j] - 1; k++) {
				iw[pdst++] = iw[psrc++];
			}
		}
	}

	int start = pdst;
	for (psrc = *pme1; psrc < *pfree; psrc++) {
		iw[pdst++] = iw[psrc];
	}
	*pme1 = start;
	*pfree = pdst;
}

// The ordering; arrays as the caller passes them, scalars by value.
template <int KIND>
void mindeg_core(int n, int *pe, int *iw, int *len, int iwlen, int *pfree_io, int *nv, int *next, int *last,
		 int *head, int *elen, int *degree, int *ncmpa, int *w, int iovflo)
{
	constexpr bool approx = (KIND == KIND_AMD || KIND == KIND_AMDBAR);
	constexpr bool aggressive = (KIND == KIND_AMD);

	int pfree = *pfree_io;
	if (n <= 0) {
		*pfree_io = pfree - 1;
		*ncmpa = 0;
		return;
	}
	// 1-based views.
	--pe, --iw, --len, --nv, --next, --last, --head, --elen, --degree, --w;

	// Flag base limit: the approximate rules keep wflg + n <= INT_MAX, the
	// exact ones wflg < iovflo - n.
	long long wlim = (approx ? (long long) INT_MAX - n + 1 : (long long) iovflo - n);

	int wflg = 2, mindeg = 1, nel = 0, hmod = imax(1, n - 1), dmax = 0, ncmp = 0;
	// The extent without compaction grows with the factor and may pass
	// INT_MAX on very large problems; it is reported clamped.
	long long mem = pfree - 1, maxmem = pfree - 1;

	for (int i = 1; i <= n; i++) {
		last[i] = 0;
		head[i] = 0;
		nv[i] = 1;
		w[i] = 1;
		elen[i] = 0;
		degree[i] = (KIND == KIND_TRUE ? len[i] + 1 : len[i]);
	}
	for (int i = 1; i <= n; i++) {
		if (len[i] > 0) {
			int d = degree[i], inext = head[d];
			if (inext != 0) {
				last[inext] = i;
			}
			next[i] = inext;
			head[d] = i;
		} else {
			nel++;
			elen[i] = -nel;
			pe[i] = 0;
			w[i] = 0;
			degree[i] = 0;
		}
	}

	while (nel < n) {
		// Pivot: the head of the lowest non-empty degree list.
		int d = mindeg, me = 0;
		for (; d <= n; d++) {
			me = head[d];
			if (me > 0) {
				break;
			}
		}
		mindeg = d;
		int inext = next[me];
		if (inext != 0) {
			last[inext] = 0;
		}
		head[d] = inext;

		int elenme = elen[me];
		elen[me] = -(nel + 1);
		int nvpiv = nv[me];
		nel += nvpiv;
		nv[me] = -nvpiv;
		int degme = 0;

		// Build Lme, the principal variables adjacent to me; each is flagged
		// by a negative nv and leaves its degree list.
		int pme1, pme2, newmem = 0;
		if (elenme == 0) {
			pme1 = pe[me];
			pme2 = pme1 - 1;
			int pend = pme1 + len[me] - 1;
			for (int p = pme1; p <= pend; p++) {
				int i = iw[p], nvi = nv[i];
				if (nvi > 0) {
					degme += nvi;
					nv[i] = -nvi;
					iw[++pme2] = i;
					degree_unlink(i, next, last, head, degree);
				}
			}
		} else {
			int p = pe[me], lenme = len[me], slenme = len[me] - elenme;
			pme1 = pfree;
			for (int knt1 = 1; knt1 <= elenme + 1; knt1++) {
				int e, pj, ln;
				if (knt1 > elenme) {
					e = me;
					pj = p;
					ln = slenme;
				} else {
					e = iw[p++];
					pj = pe[e];
					ln = len[e];
				}
				for (int knt2 = 1; knt2 <= ln; knt2++) {
					int i = iw[pj++], nvi = nv[i];
					if (nvi <= 0) {
						continue;
					}
					if (pfree > iwlen) {
						// Cut me and e to their unscanned remainders first.
						pe[me] = p;
						len[me] = lenme - knt1;
						if (len[me] == 0) {
							pe[me] = 0;
						}
						pe[e] = pj;
						len[e] = ln - knt2;
						if (len[e] == 0) {
							pe[e] = 0;
						}
						ncmp++;
						compact(n, pe, iw, len, &pme1, &pfree);
						p = pe[me];
						pj = pe[e];
					}
					degme += nvi;
					nv[i] = -nvi;
					iw[pfree++] = i;
					degree_unlink(i, next, last, head, degree);
				}
				if (e != me) {
					pe[e] = -me;
					w[e] = 0;
				}
			}
			pme2 = pfree - 1;
			newmem = pfree - pme1;
			mem += newmem;
			if (mem > maxmem) {
				maxmem = mem;
			}
		}
		degree[me] = degme;
		pe[me] = pme1;
		len[me] = pme2 - pme1 + 1;
		int lmecount = len[me];

		wflg = check_flag(wflg, wlim, n, w);

		// Approximate rules: w[e] - wflg becomes |e \ Lme|, the weight of
		// the variables of each element e outside Lme.
		if (approx) {
			for (int pme = pme1; pme <= pme2; pme++) {
				int i = iw[pme], eln = elen[i];
				if (eln <= 0) {
					continue;
				}
				int nvi = -nv[i], wnvi = wflg - nvi;
				for (int p = pe[i]; p < pe[i] + eln; p++) {
					int e = iw[p], we = w[e];
					if (we >= wflg) {
						w[e] = we - nvi;
					} else if (we != 0) {
						w[e] = degree[e] + wnvi;
					}
				}
			}
		}

		// Degree update of each variable of Lme, pruning its list, with
		// mass elimination of the variables left with no other neighbour.
		int mark = wflg;
		for (int pme = pme1; pme <= pme2; pme++) {
			int i = iw[pme];
			int p1 = pe[i], p2 = p1 + elen[i] - 1, pn = p1, deg = 0;
			unsigned long long hash = 0;
			if (!approx) {
				mark++;
			}

			for (int p = p1; p <= p2; p++) {
				int e = iw[p], we = w[e];
				if (we == 0) {
					continue;
				}
				if (approx) {
					int dext = we - wflg;
					if (aggressive && dext <= 0) {
						pe[e] = -me;
						w[e] = 0;
						continue;
					}
					deg += dext;
				} else {
					int pend = pe[e] + len[e];
					for (int pj = pe[e]; pj < pend; pj++) {
						int j = iw[pj], nvj = nv[j];
						if (nvj > 0 && w[j] != mark) {
							w[j] = mark;
							deg += nvj;
						}
					}
				}
				iw[pn++] = e;
				hash += (unsigned) e;
			}
			int p3 = pn, pend = p1 + len[i];
			for (int p = p2 + 1; p < pend; p++) {
				int j = iw[p], nvj = nv[j];
				if (nvj > 0) {
					deg += nvj;
					iw[pn++] = j;
					hash += (unsigned) j;
				}
			}

			if (pn == p1) {
				int nvi = -nv[i];
				pe[i] = -me;
				degme -= nvi;
				nvpiv += nvi;
				nel += nvi;
				nv[i] = 0;
				elen[i] = 0;
			} else {
				degree[i] = (approx ? imin(degree[i], deg) : deg);
				// The list becomes me, e2..ek, e1, j2..jm, j1; me replaces
				// an entry dropped above (me itself or an absorbed element).
				elen[i] = p3 - p1 + 1;
				iw[pn] = iw[p3];
				iw[p3] = iw[p1];
				iw[p1] = me;
				len[i] = pn - p1 + 1;

				int h = (int) (hash % (unsigned) hmod) + 1, j = head[h];
				if (j <= 0) {
					next[i] = -j;
					head[h] = -i;
				} else {
					next[i] = last[j];
					last[j] = i;
				}
				last[i] = h;
			}
		}
		degree[me] = degme;
		if (approx) {
			dmax = imax(dmax, degme);
			wflg += dmax;
		} else {
			wflg += lmecount + 1;
		}
		wflg = check_flag(wflg, wlim, n, w);

		// Supervariable detection: compare the members of each hash bucket;
		// a bucket's newest member survives its identical followers.
		for (int pme = pme1; pme <= pme2; pme++) {
			int i = iw[pme];
			if (nv[i] >= 0) {
				continue;
			}
			int h = last[i], j = head[h], a;
			if (j == 0) {
				continue;
			}
			if (j < 0) {
				a = -j;
				head[h] = 0;
			} else {
				a = last[j];
				last[j] = 0;
			}
			while (a != 0 && next[a] != 0) {
				int ln = len[a], eln = elen[a], pa = pe[a];
				for (int p = pa + 1; p < pa + ln; p++) {
					w[iw[p]] = wflg;
				}
				int jlast = a;
				int b = next[a];
				while (b != 0) {
					bool same = (len[b] == ln && elen[b] == eln);
					int pb = pe[b];
					for (int p = pb + 1; same && p < pb + ln; p++) {
						same = (w[iw[p]] == wflg);
					}
					if (same) {
						pe[b] = -a;
						nv[a] += nv[b];
						nv[b] = 0;
						elen[b] = 0;
						b = next[b];
						next[jlast] = b;
					} else {
						jlast = b;
						b = next[b];
					}
				}
				wflg++;
				a = next[a];
			}
		}

		// Survivors return to the degree lists; Lme keeps only them.
		int p = pme1, nleft = n - nel;
		for (int pme = pme1; pme <= pme2; pme++) {
			int i = iw[pme], nvi = -nv[i];
			if (nvi <= 0) {
				continue;
			}
			nv[i] = nvi;
			int key;
			switch (KIND) {
			case KIND_AMD:
				key = imin(degree[i] + degme - nvi, nleft - nvi);
				break;
			case KIND_AMDBAR:
				key = imax(1, imin(degree[i] + degme - nvi, nleft - nvi));
				break;
			case KIND_EXACT:
				key = imax(1, degree[i] + degme - nvi);
				break;
			default:
				key = degree[i] + degme;
				break;
			}
			degree_insert(i, key, next, last, head);
			mindeg = imin(mindeg, key);
			degree[i] = key;
			iw[p++] = i;
		}
		nv[me] = nvpiv + degme;
		len[me] = p - pme1;
		if (len[me] == 0) {
			pe[me] = 0;
			w[me] = 0;
		}
		if (elenme != 0) {
			pfree = p;
			mem = mem - newmem + len[me];
		}
	}

	// Every variable eliminated with a pivot takes a place in the pivot's
	// block, in the order of the walks below; the pivot takes the last one.
	for (int i = 1; i <= n; i++) {
		if (elen[i] != 0) {
			continue;
		}
		int e = i;
		while (elen[e] >= 0) {
			e = -pe[e];
		}
		int k = -elen[e];
		for (int j = i; j != e;) {
			int jnext = -pe[j];
			pe[j] = -e;
			if (elen[j] == 0) {
				elen[j] = k++;
			}
			j = jnext;
		}
		elen[e] = -k;
	}
	for (int i = 1; i <= n; i++) {
		int k = (elen[i] < 0 ? -elen[i] : elen[i]);
		last[k] = i;
		elen[i] = k;
	}

	*pfree_io = (int) (maxmem < INT_MAX ? maxmem : INT_MAX);
	*ncmpa = ncmp;
}

} // namespace

#define MINDEG_CALL(KIND, IOVFLO)                                                                              \
	mindeg_core<KIND>(*n, pe, iw, len, *iwlen, pfree, nv, next, last, head, elen, degree, ncmpa, w, IOVFLO)

void amdnew_(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *nv, int *next, int *last,
	     int *head, int *elen, int *degree, int *ncmpa, int *w)
{
	MINDEG_CALL(KIND_AMD, INT_MAX);
}

void amdbarnew_(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *nv, int *next,
		int *last, int *head, int *elen, int *degree, int *ncmpa, int *w)
{
	MINDEG_CALL(KIND_AMDBAR, INT_MAX);
}

void amdexa_(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *nv, int *next, int *last,
	     int *head, int *elen, int *degree, int *ncmpa, int *w, int *iovflo)
{
	MINDEG_CALL(KIND_EXACT, *iovflo);
}

void amdtru_(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *nv, int *next, int *last,
	     int *head, int *elen, int *degree, int *ncmpa, int *w, int *iovflo)
{
	MINDEG_CALL(KIND_TRUE, *iovflo);
}
