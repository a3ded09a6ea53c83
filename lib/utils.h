// Small helpers shared by the whole library: sort comparators, a sort that
// carries companion arrays, collapsing of nearly equal values in sorted
// arrays, searches, extremes that ignore NaN, machine epsilon, a stable
// log(a + exp(b)), a signed power, the roots of a quadratic, counts and copies
// of integer-keyed maps, a re-entrant tokenizer and the distinct values of an
// integer array.
//
// Tolerant comparisons use gsl_fcmp with DBL_EPSILON unless a helper takes its
// own tolerance; gsl_fcmp's tolerance is relative to the larger magnitude.
#ifndef PRONVEK_UTILS_H
#define PRONVEK_UTILS_H

#include <stddef.h>
#include <stdio.h>

#include <gsl/gsl_matrix.h>

#include "hash.h"


// Comparators for qsort and Pronvek_qsorts; each returns -1, 0 or 1.
//   Pronvek_icmp     : ints ascending
//   Pronvek_dcmp     : doubles ascending; 0 when neither is larger (so NaN ties)
//   Pronvek_dcmp_abs : doubles by |x| ascending, equal |x| by signed value
int Pronvek_icmp(const void *a, const void *b);
int Pronvek_dcmp(const void *a, const void *b);
int Pronvek_dcmp_abs(const void *a, const void *b);

// Index of the first element of x[0..n-1] equal to value under gsl_fcmp with
// DBL_EPSILON; -1 when there is none or n <= 0.
int Pronvek_which(double value, const double *x, int n);

// direction >= 0: index of the first element of x[0..n-1] that is not 0;
// direction < 0: of the last. NaN counts as not 0. -1 when there is none.
int Pronvek_find_nonzero(const double *x, int n, int direction);

// Pointer to the last occurrence of ch in s (ch 0 finds the terminator);
// NULL when there is none.
char *Pronvek_rindex(const char *s, int ch);

// The smallest (largest) element of x[0..n-1] that is not NaN, its index in
// *idx when idx is not NULL; the first index wins ties. When every element is
// NaN: x[0] and index 0. n must be at least 1.
double Pronvek_min_value(const double *x, int n, int *idx);
double Pronvek_max_value(const double *x, int n, int *idx);

// The smallest (largest) int of x[0..n-1] and its first index in *idx when idx
// is not NULL. n must be at least 1.
int Pronvek_imin_value(const int *x, int n, int *idx);
int Pronvek_imax_value(const int *x, int n, int *idx);

// Subtracts the largest non-NaN element from every element of x[0..n-1]
// (log-densities before exponentiation). Nothing when x is NULL or n <= 0.
// Returns 0.
int Pronvek_adjust_vector(double *x, int n);

// Divides every element of x[0..n-1] by the largest non-NaN element; nothing
// when that maximum is 0 (gsl_fcmp), x is NULL or n <= 0. Returns 0.
int Pronvek_scale_vector(double *x, int n);

// Machine epsilon (2^-52, found once by halving) raised to power.
double Pronvek_eps(double power);

// log(a + exp(b)) without overflow of exp(b); b when a is 0.
double Pronvek_log_apbex(double a, double b);

// sign(x) |x|^p; 0 when x is 0 (gsl_fcmp with DBL_EPSILON).
double Pronvek_signed_pow(double x, double p);

// Roots of a x^2 + b x + c = 0 into the non-NULL root1, root2:
// (-b + sqrt(D)) / 2a and (-b - sqrt(D)) / 2a with D = b^2 - 4ac, or -c/b twice
// when a is 0 (gsl_fcmp). Returns 0; Pronvek_ERR_MISC (23) when D < 0 and
// Pronvek_ERR_ARG (4) when a and b are both 0, in either case without a report
// and with the roots left alone.
int Pronvek_2order_poleq(double *root1, double *root2, double a, double b, double c);

// Sorts the n elements of x (size_x bytes each) with cmp and applies the same
// permutation to the companion arrays y (size_y bytes per element) and z
// (size_z), each of which may be NULL; cmp receives pointers to x elements.
// The order of equal keys is not defined. z without y reports and returns
// Pronvek_ERR_ARG and leaves the arrays alone. Returns 0.
int Pronvek_qsorts(void *x, size_t n, size_t size_x, void *y, size_t size_y, void *z, size_t size_z,
		   int (*cmp)(const void *, const void *));

// On a sorted array x[0..*n-1]: collapses each run of elements equal to the
// run's first element into the run's last element, moving the companion y
// along when it is not NULL; *n becomes the number of runs. Equality is
// gsl_fcmp(next, first, epsilon) == 0 for the relative forms and
// |next - first| <= epsilon for the additive ones. Return 0.
int Pronvek_unique_relative(int *n, double *x, double epsilon);
int Pronvek_unique_relative2(int *n, double *x, double *y, double epsilon);
int Pronvek_unique_additive(int *n, double *x, double epsilon);
int Pronvek_unique_additive2(int *n, double *x, double *y, double epsilon);

// The distinct values of x[0..n-1] other than 0, ascending, in a new array
// (freed by the caller with Free) stored in *uniq when uniq is not NULL, and
// their number in *nuniq. n <= 0 or x NULL: *nuniq 0 and *uniq NULL; no
// distinct values: *nuniq 0 and an empty array. Returns 0.
int Pronvek_iuniques(int *nuniq, int **uniq, const int *x, int n);

// Number of entries of a map, counted by walking it with map_ii_next
// (map_id_next).
int Pronvek_nelm_map_ii(map_ii *hash);
int Pronvek_nelm_map_id(map_id *hash);

// A new map (header from Calloc, released by the caller with map_ii_free and
// Free) holding every entry that the walk of hash visits, with the source's
// defaultvalue and alwaysdefault. NULL for NULL.
map_ii *Pronvek_duplicate_map_ii(map_ii *hash);
map_id *Pronvek_duplicate_map_id(map_id *hash);

// Memory estimate of a map: 0 for NULL, else the header size plus 4 (int
// values) or 8 (double values) bytes per entry.
size_t Pronvek_sizeof_map_ii(map_ii *hash);
size_t Pronvek_sizeof_map_id(map_id *hash);

// Re-entrant tokenizer: starts at s, or at *save when s is NULL (NULL when both
// are NULL); skips delimiters; returns NULL with *save unchanged when the
// string ends first; otherwise ends the token at the next delimiter and stores
// in *save the position after it (or of the terminator at the end).
char *Pronvek_strtok_r(char *s, const char *delim, char **save);

// Writes M row by row to fp, each element with fmt (" %g" when NULL), a
// newline after each row. Returns 0.
int Pronvek_gsl_matrix_fprintf(FILE *fp, const gsl_matrix *M, const char *fmt);

// Floating-point exceptions: changes nothing. Returns 0.
int Pronvek_fpe(void);

// Prints x[0..n-1] to fp (stdout when NULL) with a header naming desc.
// Return 0.
int Pronvek_print_darray(FILE *fp, const double *x, int n, const char *desc);
int Pronvek_print_iarray(FILE *fp, const int *x, int n, const char *desc);

// 1 when s begins with an integer (stored in *value when value is not NULL),
// else 0; 0 for NULL.
int Pronvek_is_int(const char *s, int *value);

#endif
