// Minimum-degree orderings of a sparse symmetric pattern.
//
// Two families in the calling style of published numerical code: every
// argument by reference, 1-based arrays, signed 32-bit integers, no
// allocation, no state, no input or output, and nothing that can fail.
//
//  - amdnew_, amdbarnew_, amdexa_, amdtru_ (mindeg.cpp): quotient-graph
//    elimination with supervariables, element absorption, mass elimination and
//    hashing of indistinguishable variables (Amestoy, Davis and Duff, "An
//    approximate minimum degree ordering algorithm", SIAM J. Matrix Anal. Appl.
//    17, 1996). They differ in the degree that picks the pivot and in whether
//    elements are absorbed aggressively:
//        amdnew_     approximate external degree, aggressive absorption
//        amdbarnew_  approximate external degree
//        amdexa_     exact external degree
//        amdtru_     exact true degree (external degree plus own weight)
//  - genmmd_ (genmmd.cpp): multiple minimum external degree (Liu, "Modification
//    of the minimum-degree algorithm by multiple elimination", ACM TOMS 11,
//    1985).
#ifndef TAUCS_MINDEG_H
#define TAUCS_MINDEG_H

extern "C" {

// Approximate minimum degree ordering with aggressive absorption.
//   n      : number of variables (>= 0)
//   pe     : n; in: start of each variable's list in iw; out: assembly tree
//            (-pe[i] is the parent element of a principal i, 0 for a root, and
//            the representing element of a non-principal i)
//   iw     : iwlen; in: the adjacency lists in 1..pfree-1; destroyed
//   len    : n; in: length of each list; destroyed
//   iwlen  : entries of iw, at least pfree - 1 + n
//   pfree  : in: first free position of iw; out: the largest workspace extent
//            reached (the iwlen with which no compaction would happen)
//   nv     : n; out: order of the frontal matrix of each element, 1 for an
//            isolated variable, 0 for a non-principal variable
//   next, head, degree, w : n each; workspace (head comes back all 0)
//   last   : n; out: the permutation, last[k] = i when i is k-th
//   elen   : n; out: the inverse permutation
//   ncmpa  : out: number of compactions of iw
// The lists must be symmetric, without self-references or repeated entries.
void amdnew_(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *nv, int *next,
	     int *last, int *head, int *elen, int *degree, int *ncmpa, int *w);

// As amdnew_, without aggressive absorption.
void amdbarnew_(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *nv, int *next,
		int *last, int *head, int *elen, int *degree, int *ncmpa, int *w);

// As amdbarnew_, with pivots chosen by exact external degree.
//   iovflo : the largest integer that the flag values may reach
void amdexa_(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *nv, int *next,
	     int *last, int *head, int *elen, int *degree, int *ncmpa, int *w, int *iovflo);

// As amdexa_, with pivots chosen by exact true degree (external degree plus the
// variable's own weight).
void amdtru_(int *n, int *pe, int *iw, int *len, int *iwlen, int *pfree, int *nv, int *next,
	     int *last, int *head, int *elen, int *degree, int *ncmpa, int *w, int *iovflo);

// Multiple minimum external degree ordering.
//   neqns  : number of nodes
//   xadj   : neqns + 1; node i's neighbours are adjncy[xadj[i] .. xadj[i+1]-1]
//   adjncy : xadj[neqns+1] - 1; the neighbour lists; destroyed
//   invp   : neqns; out: inverse permutation, invp[i] = k when i is k-th
//   perm   : neqns; out: permutation, perm[k] = i
//   delta  : tolerance of multiple elimination; < 0 eliminates one node per pass
//   dhead  : neqns + max(delta, 0); workspace, entries past neqns 0 on entry
//   qsize  : neqns; out: supernode size of a representative, 0 for a merged node
//   llist, marker : neqns each; workspace
//   maxint : a mark larger than any tag of the run
//   nofsub : out: sum over the pivots of external degree + size - 1
// Nothing is written when neqns <= 0.
void genmmd_(int *neqns, int *xadj, int *adjncy, int *invp, int *perm, int *delta, int *dhead,
	     int *qsize, int *llist, int *marker, int *maxint, int *nofsub);
}

#endif
