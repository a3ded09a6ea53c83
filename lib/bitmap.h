// Black-and-white PBM ("P4") pictures of the pattern of a graph, of the graph
// in a reordered numbering and of the Cholesky factor of either sparse solver.
//
// A matrix of side N is drawn S = min(N, M) pixels wide for a positive limit
// M = Pronvek_bitmap_max_dimension, index k at pixel (int)(k (S / N)), the
// ratio S / N taken in double first (1 when N <= M); several indices may share
// a pixel. Rows are packed eight pixels to a byte, the first
// pixel in the highest bit, 1 black, padded with 0 bits to whole bytes.
#ifndef PRONVEK_BITMAP_H
#define PRONVEK_BITMAP_H

#include "graph.h"
#include "problem-setup.h"
#include "sparse-interface.h"
#include "taucs.h"

extern int Pronvek_bitmap_max_dimension;       // largest picture side; <= 0 no limit (default -1)
extern int Pronvek_bitmap_swap;		       // draw the band factor transposed and mirrored (default 0)

// Writes a width by height picture given one byte per pixel, row after row
// (non-zero is black), under the header "P4 %1d %1d ".
// Returns 0, or 8 (reported) when the file cannot be created.
int Pronvek_bitmap_image(const char *filename, unsigned char *ptr, int width, int height);

// Draws graph with node k at index position[k] (length n) and writes it to filename.
// Returns 0 or the code of the failure.
int Pronvek_bitmap_graph__intern(Pronvek_graph_tp *graph, const char *filename, int *position);

// Writes "<prefix>.pbm" (node k at index k) and, when remap is given,
// "<prefix>-reordered.pbm" (node k at index remap[k]); prefix NULL means "graph".
// Stops at the first failure. Returns 0 or its code.
int Pronvek_bitmap_graph(const char *prefix, int *remap, Pronvek_graph_tp *graph);

// The two graph pictures of the problem's sub-graph under its factor's remap,
// then the factor picture. Returns 0 or the code of the first failure.
int Pronvek_bitmap_problem(const char *prefix, Pronvek_problem_tp *problem);

// The picture "<prefix>_L.pbm" of a factor by the record's solver type: band,
// supernodal, or profile (stops the program); any other type is error 21.
int Pronvek_bitmap_factorisation(const char *prefix, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);

// Band factor picture "<prefix>_L.pbm" (prefix NULL means "band_L").
//   bchol     : LAPACK lower band storage of L, leading dimension bandwidth + 1, n columns
//   graph     : gives n
//   remap     : not read; the factor is drawn as stored, in the reordered numbering
int Pronvek_bitmap_factorisation_BAND(const char *prefix, double *bchol, Pronvek_graph_tp *graph, int *remap,
				      int bandwidth);

// Draws the band factor and writes it under the header "P4\n%1d %1d\n". An
// element is black when it is neither zero nor NaN. With Pronvek_bitmap_swap
// set, L(j, i) goes to pixel (row i, column S - 1 - j) instead of (row j, column i).
int Pronvek_bitmap_factorisation_BAND__intern(const char *filename, double *bchol, Pronvek_graph_tp *graph, int *remap,
					      int bandwidth);

// Supernodal factor picture "<prefix>_L.pbm" (prefix NULL means "taucs_L").
int Pronvek_bitmap_factorisation_TAUCS(const char *prefix, taucs_ccs_matrix *L);

// Draws the stored pattern of the lower triangle of L (compressed columns, the
// diagonal first in each column), whatever the stored values, and writes it.
int Pronvek_bitmap_factorisation_TAUCS__intern(taucs_ccs_matrix *L, const char *filename);

// The profile solver is not built: stops the program.
int Pronvek_bitmap_factorisation_PROFILE(const char *prefix, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph);

#endif
