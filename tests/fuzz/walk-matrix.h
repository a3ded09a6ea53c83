// Checks a matrix read from a file: sizes, entries inside the matrix, the
// look-ups of each entry's position against the last entry for it, whole
// rows against single look-ups, the transpose and the diagonal.
#ifndef ZARN_FUZZ_WALK_MATRIX_H
#define ZARN_FUZZ_WALK_MATRIX_H

#include "dravlon-io.h"

void fuzz_walk_matrix(Pronvek_matrix_tp *M);

// true when A and B hold the same sizes, entries and values (bitwise).
bool fuzz_same_matrix(const Pronvek_matrix_tp *A, const Pronvek_matrix_tp *B);

#endif
