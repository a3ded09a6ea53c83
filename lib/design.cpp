// Central composite designs: the centre, the axial points and a regular
// two-level fraction for 1 to 38 factors, scaled to unit length.
//
// The fraction is generated rather than stored: the free factors take every
// combination of -1 and +1 once, and every other factor is the product of a
// fixed word of free factors, the same word for every number of factors in
// which it occurs. The words give resolution V or more (no main effect or
// two-factor interaction aliased with another), so every column is balanced.
#include <math.h>

#include <algorithm>
#include <vector>

#include <gsl/gsl_math.h>

#include "design.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

enum { DESIGN_MAX_FACTORS = 38, DESIGN_MAX_WORD = 8 };

// word[f]: the free factors (1-based, 0-terminated) whose product is factor f; a
// free factor is its own word.
static const unsigned char word[DESIGN_MAX_FACTORS + 1][DESIGN_MAX_WORD + 1] = {
	{ 0 },
	{ 1 }, { 2 }, { 3 }, { 4 },
	{ 1, 2, 3, 4 },						       // 5
	{ 6 }, { 7 },
	{ 1, 2, 6, 7 },						       // 8
	{ 9 },
	{ 1, 3, 6, 9 },						       // 10
	{ 2, 4, 7, 9 },						       // 11
	{ 12 },
	{ 2, 3, 6, 12 },					       // 13
	{ 1, 2, 4, 7, 12 },					       // 14
	{ 1, 2, 4, 6, 9, 12 },					       // 15
	{ 1, 3, 4, 7, 9, 12 },					       // 16
	{ 1, 2, 3, 6, 7, 9, 12 },				       // 17
	{ 18 },
	{ 1, 2, 3, 6, 18 },					       // 19
	{ 1, 4, 7, 18 },					       // 20
	{ 1, 2, 3, 9, 12, 18 },					       // 21
	{ 22 },
	{ 1, 4, 6, 22 },					       // 23
	{ 1, 3, 4, 7, 22 },					       // 24
	{ 2, 6, 9, 22 },					       // 25
	{ 1, 2, 12, 22 },					       // 26
	{ 1, 2, 7, 18, 22 },					       // 27
	{ 1, 2, 3, 4, 6, 9, 18, 22 },				       // 28
	{ 2, 3, 7, 9, 12, 18, 22 },				       // 29
	{ 30 },
	{ 1, 2, 4, 6, 30 },					       // 31
	{ 2, 3, 4, 7, 30 },					       // 32
	{ 4, 6, 9, 30 },					       // 33
	{ 1, 6, 12, 30 },					       // 34
	{ 1, 3, 6, 7, 18, 30 },					       // 35
	{ 1, 9, 18, 30 },					       // 36
	{ 3, 6, 9, 22, 30 },					       // 37
	{ 2, 4, 9, 18, 22, 30 }					       // 38
};

static int is_free(int f)
{
	return word[f][0] == f && word[f][1] == 0;
}

// The factorial corners for n factors, before scaling: one row of n signs per
// combination of the free factors, sorted as the design lists them.
static std::vector<std::vector<signed char>> factorial_rows(int n)
{
	std::vector<int> free_factors;
	for (int f = 1; f <= n; f++) {
		if (is_free(f)) {
			free_factors.push_back(f);
		}
	}
	std::vector<std::vector<signed char>> rows;
	if (n < 2) {
		return rows;
	}

	size_t nrows = (size_t) 1 << free_factors.size();
	rows.assign(nrows, std::vector<signed char>(n + 1, 0));	// entry 0 unused: factors are 1-based
	for (size_t c = 0; c < nrows; c++) {
		std::vector<signed char> &row = rows[c];
		for (size_t k = 0; k < free_factors.size(); k++) {
			row[free_factors[k]] = ((c >> k) & 1) ? 1 : -1;
		}
		for (int f = 1; f <= n; f++) {
			if (!is_free(f)) {
				int s = 1;
				for (int w = 0; w < DESIGN_MAX_WORD && word[f][w]; w++) {
					s *= row[word[f][w]];
				}
				row[f] = (signed char) s;
			}
		}
		row.erase(row.begin());
	}

	// Lexicographic, -1 before +1, except +1 before -1 on the last factor.
	std::sort(rows.begin(), rows.end(), [n](const std::vector<signed char> &a, const std::vector<signed char> &b) {
		for (int f = 0; f < n - 1; f++) {
			if (a[f] != b[f]) {
				return a[f] < b[f];
			}
		}
		return a[n - 1] > b[n - 1];
	});
	return rows;
}

int Pronvek_get_design(Pronvek_design_tp **design_out, int nfactors)
{
	const int nfac_from = 1, nfac_to = DESIGN_MAX_FACTORS;
	Pronvek_ASSERT_RETURN(nfactors >= nfac_from && nfactors <= nfac_to, Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(design_out, Pronvek_ERR_PTR);

	int n = nfactors;
	std::vector<std::vector<signed char>> corners = factorial_rows(n);
	Pronvek_design_tp *design = Calloc(1, Pronvek_design_tp);
	design->nfactors = n;
	design->nexperiments = 1 + 2 * n + (int) corners.size();
	design->experiment = Calloc(design->nexperiments, double *);
	for (int r = 0; r < design->nexperiments; r++) {
		design->experiment[r] = Calloc(n, double);
	}

	if (n == 1) {
		design->experiment[1][0] = -1.0;
		design->experiment[2][0] = 1.0;
	} else {
		for (int k = 0; k < n; k++) {
			design->experiment[1 + 2 * k][k] = 1.0;
			design->experiment[2 + 2 * k][k] = -1.0;
		}
	}
	for (size_t c = 0; c < corners.size(); c++) {
		double *x = design->experiment[1 + 2 * n + c];
		for (int k = 0; k < n; k++) {
			x[k] = corners[c][k];
		}
	}

	for (int r = 0; r < design->nexperiments; r++) {
		double *x = design->experiment[r], ss = 0.0;
		for (int k = 0; k < n; k++) {
			ss += x[k] * x[k];
		}
		if (gsl_fcmp(ss, 0.0, GSL_DBL_EPSILON) != 0) {
			double norm = sqrt(ss);
			for (int k = 0; k < n; k++) {
				x[k] /= norm;
			}
		}
	}

	*design_out = design;
	return Pronvek_SUCCESS;
}

int Pronvek_free_design(Pronvek_design_tp *design)
{
	if (!design) {
		return Pronvek_SUCCESS;
	}
	for (int r = 0; r < design->nexperiments; r++) {
		Free(design->experiment[r]);
	}
	Free(design->experiment);
	Free(design);
	return Pronvek_SUCCESS;
}

int Pronvek_print_design(FILE *fp, Pronvek_design_tp *design)
{
	if (!design) {
		return Pronvek_SUCCESS;
	}
	if (!fp) {
		fp = stdout;
	}
	fprintf(fp, "Design has %d factors and %d experiments\n", design->nfactors, design->nexperiments);
	for (int r = 0; r < design->nexperiments; r++) {
		fprintf(fp, "\t");
		for (int k = 0; k < design->nfactors; k++) {
			fprintf(fp, " %6.3f", design->experiment[r][k]);
		}
		fprintf(fp, "\n");
	}
	return Pronvek_SUCCESS;
}
