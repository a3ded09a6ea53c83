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

// Output and conversion helpers around the renumbering. The output unit is 0 for standard
// error and any other number for standard output. Matrices stored by rows as their upper
// triangle have rstart(n + 1) row pointers, connec the column index and rowind the row index
// of every entry, and their values (single precision) in values.

// Prints a matrix in envelope storage: xenv(n + 1) row pointers into env, diag(n) diagonal.
void envout_(int *n, int *xenv, float *diag, float *env, int *iout);

// Moves the nz values of an upper-triangle matrix in place into envelope storage of the
// matrix renumbered by permut: values(1..n) the diagonal, values(n + 1 ..) the envelope, row
// i from values(n + iwork(i)); then prints it. profil must be the renumbered profile and
// nvals at least n + profil; iwork holds 2n + 1 ints. On failure prints a diagnostic and
// sets *error = 1.
void gpsenv_(int *n, int *nz, int *profil, int *nvals, int *connec, int *rstart, int *rowind, int *permut,
	     int *iwork, float *values, int *iout, int *error);

// Prints a band matrix in LINPACK column layout: ab(lda, n), upper band of width band.
void bndout_(int *n, int *band, int *lda, float *ab, int *iout);

// Moves the nz values of an upper-triangle matrix in place into LINPACK upper band storage
// of the renumbered matrix (leading dimension band + 1, diagonal in row band + 1) and prints
// it. nvals must be at least n (band + 1) and every renumbered entry must lie inside the
// band. On failure prints a diagnostic and sets *error = 1.
void gpslpk_(int *n, int *nz, int *nvals, int *band, int *rstart, int *connec, int *permut, int *rowind,
	     float *values, int *iout, int *error);

// Keeps of each row's column indices only those on or above the diagonal, compacting connec
// and rstart(n + 1), and fills rowind. *nz: the entries of the full symmetric structure on
// entry (rstart(n + 1) - 1), those kept on return; counts that do not fit a symmetric
// structure print a diagnostic and set *error = 1.
void gpsrpk_(int *n, int *nz, int *rstart, int *connec, int *rowind, int *iout, int *error);

// Prints the reordering table: each node with its entries of perm and invprm.
void permou_(int *n, int *perm, int *invprm, int *iout);

// Turns a structure stored by rows as its upper triangle (rstart(n + 1), connec holding the
// column indices j >= i of row i, with room for the full lists) into the adjacency layout of
// gpskca_ in place: degree, rstart (list starts, rstart(n + 1) one past the end), full lists
// (lower part first), and the identity numbering permut. Diagonal entries are dropped; iwork
// holds n + 1 ints. An index above n or below its row prints a diagnostic and sets *error = 1.
void gpstrf_(int *n, int *rstart, int *connec, int *iwork, int *degree, int *permut, int *iout, int *error);

// Ends the process at once, without a message.
void gpsdrv_(void);
}

#endif
