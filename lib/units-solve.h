// The step of the backward sweep of the units solves (Q y_r = e_idx[r]) that
// every form of them shares: the solver that stores every column of y, and
// the fast correction, which forms the columns no other column reads where it
// reads them, with the same operations in the same order.
#ifndef PRONVEK_UNITS_SOLVE_H
#define PRONVEK_UNITS_SOLVE_H

#include "taucs.h"

// yj[r] = (w[r] - sum_e v_e y_r(i_e)) d, r < NB, over count entries e in
// their order, entry(e, &at, &v) giving the place at of row i_e (its values
// at x + at NB) and v_e: one column of the backward sweep, L(j,j)^-1 = d.
template <int NB, typename Entry>
static inline void Pronvek_units_step(double *yj, const double *w, const double *x, int count, Entry entry, double d)
{
	double s[NB];
	for (int r = 0; r < NB; r++) {
		s[r] = 0.0;
	}
	// Lane by lane a product and a sum (no fused multiply-add): the same bits
	// at any vector width, and the sums stay in registers.
	for (int e = 0; e < count; e++) {
		int at;
		double v;
		entry(e, &at, &v);
		const double *xi = x + (size_t) at * NB;
		for (int r = 0; r < NB; r++) {
			s[r] += xi[r] * v;
		}
	}
	for (int r = 0; r < NB; r++) {
		yj[r] = (w[r] - s[r]) * d;
	}
}

// The step of the reordered column j of L, its rows read at x + place(i) NB,
// w the forward result at j.
template <int NB, typename Place>
static inline void Pronvek_units_column(double *yj, const double *w, const double *x, const taucs_ccs_matrix *L,
					const double *L_inv_diag, int j, Place place)
{
	int first = L->colptr[j] + 1;
	Pronvek_units_step<NB>(yj, w, x, L->colptr[j + 1] - first,
			       [&](int e, int *at, double *v) {
				       *at = place(L->rowind[first + e]);
				       *v = L->values[first + e];
			       },
			       L_inv_diag[j]);
}

#endif
