// Compressed-column matrices and the run-time layer of the supernodal solver.
//
// The supernodal code neither reports through the library's error handler nor
// allocates through its wrappers: its allocation stubs zero-fill and stop the
// program when memory is refused, and failure is a NULL result or -1.
#ifndef TAUCS_H
#define TAUCS_H

#define TAUCS_LOWER 1
#define TAUCS_UPPER 2
#define TAUCS_TRIANGULAR 4
#define TAUCS_SYMMETRIC 8
#define TAUCS_HERMITIAN 16
#define TAUCS_PATTERN 32
#define TAUCS_INT 0x400
#define TAUCS_DOUBLE 0x800
#define TAUCS_SINGLE 0x1000
#define TAUCS_DCOMPLEX 0x2000
#define TAUCS_SCOMPLEX 0x4000

typedef struct taucs_ccs_matrix_st {
	int n;				       // columns
	int m;				       // rows
	int flags;
	int *colptr;			       // n + 1 column starts
	int *rowind;			       // 0-based row of each entry
	double *values;			       // value of each entry
} taucs_ccs_matrix;

typedef struct supernodal_factor_matrix_st supernodal_factor_matrix;

#endif
