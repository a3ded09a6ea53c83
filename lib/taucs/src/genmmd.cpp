// Multiple minimum external degree ordering.
//
// Follows Liu, "Modification of the minimum-degree algorithm by multiple
// elimination" (ACM Trans. Math. Software 11, 1985): one pass eliminates an
// independent set of nodes whose external degree lies within delta of the
// minimum, degrees are updated once per pass and only for the nodes the pass
// reached, indistinguishable nodes are merged into supernodes, and outmatched
// nodes stay out of the degree lists until they are reached again.
//
// The quotient graph lives in the caller's adjacency slots, which never change
// size: an entry 0 ends a list early, an entry -k continues it in the slot of
// node k (an element grows into the slots of the elements it absorbs). The
// degree links are kept in invp (forward) and perm (backward) until the final
// numbering. All arrays are 1-based; the pointers are shifted once on entry.
#include <limits.h>

#include "mindeg.h"

namespace {

// Calls visit(node) for each entry of the element list that starts in the slot
// of node e, following links, up to an entry 0 or the end of the last slot.
template <typename F>
inline void element_walk(int e, int *xadj, int *adjncy, F visit)
{
	int link = e;
	for (;;) {
		int next_link = 0;
		int pend = xadj[link + 1];
		for (int j = xadj[link]; j < pend; j++) {
			int node = adjncy[j];
			if (node < 0) {
				next_link = -node;
				break;
			}
			if (node == 0) {
				break;
			}
			visit(node);
		}
		if (next_link == 0) {
			return;
		}
		link = next_link;
	}
}

inline void reset_markers(int n, int *marker, int maxint)
{
	for (int i = 1; i <= n; i++) {
		if (marker[i] < maxint) {
			marker[i] = 0;
		}
	}
}

// Every node enters degree list (neighbour count + 1); heads are the
// highest-numbered nodes.
void mmdint_(int neqns, int *xadj, int *dhead, int *dforw, int *dbakw, int *qsize, int *llist, int *marker)
{
	for (int i = 1; i <= neqns; i++) {
		dhead[i] = 0;
		qsize[i] = 1;
		marker[i] = 0;
		llist[i] = 0;
	}
	for (int i = 1; i <= neqns; i++) {
		int d = xadj[i + 1] - xadj[i] + 1, fnode = dhead[d];
		dforw[i] = fnode;
		dhead[d] = i;
		if (fnode > 0) {
			dbakw[fnode] = i;
		}
		dbakw[i] = -d;
	}
}

// Eliminates mdnode with the current tag: its reachable set is built in its own
// slot, growing into the slots of the elements it absorbs; every reached node
// leaves its degree list, has its list purged and is either merged into mdnode
// (nothing left) or flagged for the degree update with mdnode appended.
void mmdelm_(int mdnode, int *xadj, int *adjncy, int *dhead, int *dforw, int *dbakw, int *qsize, int *llist,
	     int *marker, int maxint, int tag)
{
	marker[mdnode] = tag;
	int istrt = xadj[mdnode], istop = xadj[mdnode + 1] - 1;
	int elmnt = 0, rloc = istrt, rlmt = istop;
	for (int i = istrt; i <= istop; i++) {
		int nabor = adjncy[i];
		if (nabor == 0) {
			break;
		}
		if (marker[nabor] < tag) {
			marker[nabor] = tag;
			if (dforw[nabor] < 0) {
				llist[nabor] = elmnt;
				elmnt = nabor;
			} else {
				adjncy[rloc++] = nabor;
			}
		}
	}

	// Writing never overtakes reading: an element's slot is written only
	// after the link into it, and from its start.
	while (elmnt > 0) {
		adjncy[rlmt] = -elmnt;
		element_walk(elmnt, xadj, adjncy, [&](int node) {
			if (marker[node] < tag && dforw[node] >= 0) {
				marker[node] = tag;
				while (rloc >= rlmt) {
					int link = -adjncy[rlmt];
					rloc = xadj[link];
					rlmt = xadj[link + 1] - 1;
				}
				adjncy[rloc++] = node;
			}
		});
		elmnt = llist[elmnt];
	}
	if (rloc <= rlmt) {
		adjncy[rloc] = 0;
	}

	element_walk(mdnode, xadj, adjncy, [&](int rnode) {
		int pvnode = dbakw[rnode];
		if (pvnode != 0 && pvnode != -maxint) {
			int nxnode = dforw[rnode];
			if (nxnode > 0) {
				dbakw[nxnode] = pvnode;
			}
			if (pvnode > 0) {
				dforw[pvnode] = nxnode;
			} else {
				dhead[-pvnode] = nxnode;
			}
		}

		int jstrt = xadj[rnode], jstop = xadj[rnode + 1] - 1, xqnbr = jstrt;
		for (int j = jstrt; j <= jstop; j++) {
			int nabor = adjncy[j];
			if (nabor == 0) {
				break;
			}
			if (marker[nabor] < tag) {
				adjncy[xqnbr++] = nabor;
			}
		}
		int nqnbrs = xqnbr - jstrt;
		if (nqnbrs <= 0) {
			qsize[mdnode] += qsize[rnode];
			qsize[rnode] = 0;
			marker[rnode] = maxint;
			dforw[rnode] = -mdnode;
			dbakw[rnode] = -maxint;
		} else {
			dforw[rnode] = nqnbrs + 1;
			dbakw[rnode] = 0;
			adjncy[xqnbr++] = mdnode;
			if (xqnbr <= jstop) {
				adjncy[xqnbr] = 0;
			}
		}
	});
}

// Degree update after a pass, for the elements of the chain ehead (newest
// first). Nodes with two quotient neighbours (the element and one other) take
// the short path, which also merges indistinguishable ones and marks the
// outmatched; lowers *mdeg and advances *tag.
void mmdupd_(int ehead, int neqns, int *xadj, int *adjncy, int delta, int *mdeg, int *dhead, int *dforw,
	     int *dbakw, int *qsize, int *llist, int *marker, int maxint, int *tag)
{
	int mdeg0 = *mdeg + delta;
	auto place = [&](int x, int deg) {
		deg = deg - qsize[x] + 1;
		int fnode = dhead[deg];
		dforw[x] = fnode;
		dbakw[x] = -deg;
		if (fnode > 0) {
			dbakw[fnode] = x;
		}
		dhead[deg] = x;
		if (deg < *mdeg) {
			*mdeg = deg;
		}
	};

	for (int elmnt = ehead; elmnt > 0; elmnt = llist[elmnt]) {
		if ((long long) *tag + mdeg0 >= maxint) {
			*tag = 1;
			reset_markers(neqns, marker, maxint);
		}
		int mtag = *tag + mdeg0;

		int deg0 = 0, q2head = 0, qxhead = 0;
		element_walk(elmnt, xadj, adjncy, [&](int x) {
			if (qsize[x] <= 0) {
				return;
			}
			deg0 += qsize[x];
			marker[x] = mtag;
			if (dbakw[x] == 0) {
				if (dforw[x] == 2) {
					llist[x] = q2head;
					q2head = x;
				} else {
					llist[x] = qxhead;
					qxhead = x;
				}
			}
		});

		for (int x = q2head; x > 0; x = llist[x]) {
			if (dbakw[x] != 0) {
				continue;
			}
			int t = ++(*tag), deg = deg0;
			int y = adjncy[xadj[x]];
			if (y == elmnt) {
				y = adjncy[xadj[x] + 1];
			}
			if (dforw[y] >= 0) {
				deg += qsize[y];
			} else {
				element_walk(y, xadj, adjncy, [&](int z) {
					if (z == x || qsize[z] == 0) {
						return;
					}
					if (marker[z] < t) {
						marker[z] = t;
						deg += qsize[z];
					} else if (dbakw[z] == 0) {
						if (dforw[z] == 2) {
							qsize[x] += qsize[z];
							qsize[z] = 0;
							marker[z] = maxint;
							dforw[z] = -x;
							dbakw[z] = -maxint;
						} else {
							dbakw[z] = -maxint;
						}
					}
				});
			}
			place(x, deg);
		}

		for (int x = qxhead; x > 0; x = llist[x]) {
			if (dbakw[x] != 0) {
				continue;
			}
			int t = ++(*tag), deg = deg0;
			int pend = xadj[x + 1];
			for (int i = xadj[x]; i < pend; i++) {
				int y = adjncy[i];
				if (y == 0) {
					break;
				}
				if (marker[y] >= t) {
					continue;
				}
				marker[y] = t;
				if (dforw[y] >= 0) {
					deg += qsize[y];
				} else if (y != elmnt) {
					// The members of elmnt carry mtag already, so its
					// own list would add nothing.
					element_walk(y, xadj, adjncy, [&](int z) {
						if (marker[z] < t) {
							marker[z] = t;
							deg += qsize[z];
						}
					});
				}
			}
			place(x, deg);
		}

		*tag = mtag;
	}
}

// Final numbering: representatives hold their numbers in -dforw, merged nodes
// the node they were merged into; each merged node takes the next number of
// its root's block, in increasing index order.
void mmdnum_(int neqns, int *perm, int *invp, int *qsize)
{
	for (int node = 1; node <= neqns; node++) {
		perm[node] = (qsize[node] <= 0 ? invp[node] : -invp[node]);
	}
	for (int node = 1; node <= neqns; node++) {
		if (perm[node] > 0) {
			continue;
		}
		int root = node;
		while (perm[root] <= 0) {
			root = -perm[root];
		}
		int num = perm[root] + 1;
		invp[node] = -num;
		perm[root] = num;

		int father = node, nextf = -perm[father];
		while (nextf > 0) {
			perm[father] = -root;
			father = nextf;
			nextf = -perm[father];
		}
	}
	for (int node = 1; node <= neqns; node++) {
		int num = -invp[node];
		invp[node] = num;
		perm[num] = node;
	}
}

} // namespace

void genmmd_(int *neqns, int *xadj, int *adjncy, int *invp, int *perm, int *delta, int *dhead,
	     int *qsize, int *llist, int *marker, int *maxint, int *nofsub)
{
	int n = *neqns;
	if (n <= 0) {
		return;
	}

	int *xa = xadj - 1;
	int *adj = adjncy - 1, *dforw = invp - 1, *dbakw = perm - 1, *dh = dhead - 1, *qs = qsize - 1;
	int *ll = llist - 1, *mk = marker - 1;
	int dlt = *delta, mxint = *maxint;
	long long nofs = 0;				       // may pass INT_MAX; reported clamped

	mmdint_(n, xa, dh, dforw, dbakw, qs, ll, mk);

	// Isolated nodes first, from the head of list 1.
	int num = 1;
	for (int mdnode = dh[1]; mdnode > 0;) {
		int nxnode = dforw[mdnode];
		mk[mdnode] = mxint;
		dforw[mdnode] = -num;
		num++;
		mdnode = nxnode;
	}

	if (num <= n) {
		int tag = 1, mdeg = 2;
		dh[1] = 0;
		for (;;) {
			while (dh[mdeg] <= 0) {
				mdeg++;
			}
			int mdlmt = mdeg + dlt, ehead = 0;
			bool last_supernode = false;
			for (;;) {
				int mdnode = dh[mdeg];
				if (mdnode <= 0) {
					mdeg++;
					if (mdeg > mdlmt) {
						break;
					}
					continue;
				}
				int nxnode = dforw[mdnode];
				dh[mdeg] = nxnode;
				if (nxnode > 0) {
					dbakw[nxnode] = -mdeg;
				}
				dforw[mdnode] = -num;
				nofs += mdeg + qs[mdnode] - 2;
				if (num + qs[mdnode] > n) {
					last_supernode = true;
					break;
				}
				tag++;
				if (tag >= mxint) {
					tag = 1;
					reset_markers(n, mk, mxint);
				}
				mmdelm_(mdnode, xa, adj, dh, dforw, dbakw, qs, ll, mk, mxint, tag);
				num += qs[mdnode];
				ll[mdnode] = ehead;
				ehead = mdnode;
				if (dlt < 0) {
					break;
				}
			}
			if (last_supernode || num > n) {
				break;
			}
			mmdupd_(ehead, n, xa, adj, dlt, &mdeg, dh, dforw, dbakw, qs, ll, mk, mxint, &tag);
		}
	}

	mmdnum_(n, dbakw, dforw, qs);
	*nofsub = (int) (nofs < INT_MAX ? nofs : INT_MAX);
}
