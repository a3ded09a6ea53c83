// Marginal variances of an intrinsic Gaussian field under constraints that
// make it proper, computed without a diagonal addition: the field is pinned
// at one node per null-space direction, which leaves a positive definite
// matrix, and the pinned covariance is carried over to the constrained one
// exactly. The scalers of the intrinsic latent models use it.
#ifndef PRONVEK_SCALE_VARIANCE_H
#define PRONVEK_SCALE_VARIANCE_H

#include "graph.h"

// An intrinsic field with density proportional to exp(-x^T Q x / 2) whose
// nodes fall into blocks that no edge of the graph joins. In every block the
// null space of Q is spanned by k vectors, and k constraints hold.
typedef struct {
	int k;				       // null vectors and constraints per block
	int nblocks;			       // number of blocks
	const int *block;		       // n labels 0 .. nblocks-1, or NULL (one block)
	const double *null_basis;	       // k x n, column-major: [r + i k] is null vector r of node i's block at i
	const double *a;		       // k x n, the same layout: constraint r of node i's block at i
} Pronvek_intrinsic_tp;

// Marginal variances of the field given A x = 0.
//   var       : out, n values (n = graph->n)
//   graph, Qfunc, Qfunc_arg : the precision Q
//   model     : the null space and the constraints; within every block A N
//               must be non-singular
// Works silently (the calling thread's error handler is off meanwhile) and
// returns 0, or a code when the model does not fit Q: 9 when a null vector
// is not in the null space of Q or A N is singular in a block, 2 when Q with
// the pinned nodes removed is not positive definite (the null space is larger
// than given, or Q too ill-conditioned for double precision) or a variance
// comes out non-positive, or the code of another failed set-up. Callers fall
// back to a regularised computation on a non-zero result. The relative error
// is about the machine epsilon times the condition number of Q on the free
// nodes.
int Pronvek_intrinsic_variances(double *var, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
				const Pronvek_intrinsic_tp *model);

#endif
