// Bandwidth and profile reduction of a sparse symmetric graph by the
// Gibbs-Poole-Stockmeyer algorithm, with the Gibbs-King profile variant
// (Gibbs, Poole and Stockmeyer, "An algorithm for reducing the bandwidth and
// profile of a sparse matrix", SIAM J. Numer. Anal. 13, 1976; Lewis, "The
// Gibbs-Poole-Stockmeyer and Gibbs-King algorithms for reordering sparse
// matrices", ACM TOMS 8, 1982, algorithm 582).
//
// Calling style of published numerical code: every argument by reference,
// 1-based arrays, nodes 1..n, signed 32-bit integers; nothing is allocated and
// no state is kept; all scratch lives in the caller's work array, and failures
// come back in an error argument. During a call the degree array carries sign
// marks, so no other thread may touch it meanwhile.
#ifndef PRONVEK_ACM582_H
#define PRONVEK_ACM582_H

extern "C" {

// Renumbers the graph for a small bandwidth (optpro 0) or profile (optpro != 0).
//   n      : number of nodes, 0 or more
//   degree : n neighbour counts, each 0 or more; marked during the call, restored on return
//   rstart : n starts of the neighbour lists in connec
//   connec : the neighbour lists, node numbers 1..n; the structure must be symmetric
//   optpro : 0 bandwidth reduction, else profile reduction
//   wrklen : entries of work (6n + 3 always suffice for the bandwidth option)
//   permut : in the current number of each node; out the chosen one (the computed numbering,
//            unless the entry numbering is strictly better)
//   work   : wrklen scratch entries; on return work(1..n) holds the nodes in new order and
//            work(n+1..2n) the new number of each node of the computed numbering
//   bandwd, profil : out, bandwidth and profile of permut; -1 after an error
//   error  : out, 0 or an error code (1 negative degree, 2..70 consistency checks,
//            10 and 100 upwards a work array that is too short)
//   space  : out, the work length needed on success; after an error the shortfall or -1
void gpskca_(int *n, int *degree, int *rstart, int *connec, int *optpro, int *wrklen, int *permut, int *work,
	     int *bandwd, int *profil, int *error, int *space);

// Stable insertion sorts, count first; a count of 1 returns at once, a count below 1 sets
// *error = 1, otherwise *error = 0.
//   gpskcn_: key into decreasing order, data moved alongside
//   gpskco_: key into decreasing order
//   gpskcp_: node numbers index(1..n) into decreasing degree
//   gpskcq_: node numbers index(1..n) into increasing degree
void gpskcn_(int *n, int *key, int *data, int *error);
void gpskco_(int *n, int *key, int *error);
void gpskcp_(int *n, int *index, int *degree, int *error);
void gpskcq_(int *n, int *index, int *degree, int *error);

// Ends the process at once, without a message.
void gpsdrv_(void);
}

#endif
