// Central composite designs for 1 to 38 factors: the centre, the 2n axial
// points and the corners of a regular two-level fractional factorial of
// resolution V or more, every non-zero point scaled to unit length
// (Box and Wilson, "On the experimental attainment of optimum conditions",
// J. Roy. Statist. Soc. B 13, 1951).
//
// A design record owns its rows; it is made by Pronvek_get_design and released
// by Pronvek_free_design, and is not changed in between.
#ifndef PRONVEK_DESIGN_H
#define PRONVEK_DESIGN_H

#include <stdio.h>

typedef struct {
	double **experiment;				       // nexperiments rows of nfactors coordinates
	int nexperiments;
	int nfactors;
} Pronvek_design_tp;

// Makes the central composite design for nfactors factors.
//   design_out : out, a new design (freed with Pronvek_free_design); untouched on failure
//   nfactors   : number of factors, 1..38
// Rows: 0 the centre; 1..2n the axial points, +e_k then -e_k for k = 1..n (for one
// factor -1 then +1); then the factorial corners, each coordinate +-1/sqrt(n), in
// lexicographic order with -1 first on factors 1..n-1 and +1 first on factor n.
// Returns Pronvek_SUCCESS, or Pronvek_ERR_PARAM (reported) for nfactors outside 1..38.
int Pronvek_get_design(Pronvek_design_tp **design_out, int nfactors);

// Releases a design with all its rows; NULL is accepted. Returns Pronvek_SUCCESS.
int Pronvek_free_design(Pronvek_design_tp *design);

// Writes the size line and then one line per point, a tab and each coordinate as " %6.3f".
//   fp     : the stream; NULL means stdout
//   design : read only; NULL prints nothing
// Returns Pronvek_SUCCESS.
int Pronvek_print_design(FILE *fp, Pronvek_design_tp *design);

#endif
