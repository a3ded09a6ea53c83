// Sorting, searching and numeric helpers shared by the whole library.
//
// Owns nothing but the machine epsilon found on first use. Arrays returned by
// Pronvek_iuniques are the caller's.
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstddef>

#include <gsl/gsl_math.h>
#include <gsl/gsl_sys.h>

#include "error-handler.h"
#include "utils.h"

// Works on plain arrays, scalars, strings and the integer-keyed maps, with several public
// functions being thin wrappers that hand a small rule to a shared template. The comparators rest
// on one three-way order, the minimum and maximum searches on one scan that shifting and scaling
// of vectors reuse, and the merging of near-equal values on one run collapser. Map counts, copies
// and size estimates share one walk. No setup call is needed, but the collapsing functions expect
// x to be sorted already, for instance by the sort that carries companion arrays.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Three-way order of two values that compare with <; 0 when neither is larger.
template <typename T> static int order3(T a, T b)
{
	// Each comparison yields 0 or 1, so the difference cannot overflow as a - b could for ints of
	// opposite sign, such as INT_MIN and 1.
	return (a > b) - (a < b);
}

int Pronvek_icmp(const void *a, const void *b)
{
	return order3(*(const int *) a, *(const int *) b);
}

int Pronvek_dcmp(const void *a, const void *b)
{
	return order3(*(const double *) a, *(const double *) b);
}

int Pronvek_dcmp_abs(const void *a, const void *b)
{
	double x = *(const double *) a, y = *(const double *) b;
	int c = order3(fabs(x), fabs(y));
	// The signed value decides only when the magnitudes tie, so -2 sorts before 2, and both come
	// before -3.
	return c ? c : order3(x, y);
}

int Pronvek_which(double value, const double *x, int n)
{
	for (int i = 0; i < n; i++) {
		if (gsl_fcmp(x[i], value, DBL_EPSILON) == 0) {
			return i;
		}
	}
	return -1;
}

int Pronvek_find_nonzero(const double *x, int n, int direction)
{
	if (direction >= 0) {
		for (int i = 0; i < n; i++) {
			if (x[i] != 0.0) {
				return i;
			}
		}
	} else {
		for (int i = n - 1; i >= 0; i--) {
			if (x[i] != 0.0) {
				return i;
			}
		}
	}
	return -1;
}

char *Pronvek_rindex(const char *s, int ch)
{
	return s ? (char *) strrchr(s, ch) : NULL;
}

// Extreme of x[0..n-1] under "better(a, b)": a replaces b. Elements for which
// skip() holds never take part unless all do; then x[0] and index 0.
template <typename T, typename Better, typename Skip> static T extreme(const T *x, int n, int *idx, Better better, Skip skip)
{
	int best = 0;
	// Starting on the first usable element matters: every comparison with NaN is false, so a NaN
	// taken as the starting best would never be replaced.
	while (best < n && skip(x[best])) {
		best++;
	}
	if (best == n) {
		// The scan ran off the end, so best equals n and must go back to a valid index before
		// x[best] is read.
		best = 0;
	} else {
		for (int i = best + 1; i < n; i++) {
			// The callers pass strict comparisons, so an equal later element does not replace
			// best; {3, 1, 1} gives index 1 for the minimum.
			if (!skip(x[i]) && better(x[i], x[best])) {
				best = i;
			}
		}
	}
	if (idx) {
		*idx = best;
	}
	return x[best];
}

static bool is_nan(double v)
{
	return isnan(v);
}

static bool never(int)
{
	return false;
}

double Pronvek_min_value(const double *x, int n, int *idx)
{
	return extreme(x, n, idx, [](double a, double b) { return a < b; }, is_nan);
}

double Pronvek_max_value(const double *x, int n, int *idx)
{
	return extreme(x, n, idx, [](double a, double b) { return a > b; }, is_nan);
}

int Pronvek_imin_value(const int *x, int n, int *idx)
{
	return extreme(x, n, idx, [](int a, int b) { return a < b; }, never);
}

int Pronvek_imax_value(const int *x, int n, int *idx)
{
	return extreme(x, n, idx, [](int a, int b) { return a > b; }, never);
}

int Pronvek_adjust_vector(double *x, int n)
{
	if (!x || n <= 0) {
		return Pronvek_SUCCESS;
	}

	double xmax = Pronvek_max_value(x, n, NULL);
	for (int i = 0; i < n; i++) {
		// The largest element becomes 0, so its exponential is 1: {-1000, -1001} turns into {0,
		// -1}, where exp of the original values would underflow to 0.
		x[i] -= xmax;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_scale_vector(double *x, int n)
{
	if (!x || n <= 0) {
		return Pronvek_SUCCESS;
	}

	double xmax = Pronvek_max_value(x, n, NULL);
	// A zero maximum has no usable reciprocal, so such a vector keeps its values; otherwise {2, 4}
	// is multiplied by 0.25 and becomes {0.5, 1}.
	if (gsl_fcmp(xmax, 0.0, DBL_EPSILON) != 0) {
		double s = 1.0 / xmax;
		for (int i = 0; i < n; i++) {
			x[i] *= s;
		}
	}
	return Pronvek_SUCCESS;
}

double Pronvek_eps(double power)
{
	// Found once; the static initialisation is thread-safe, and volatile keeps
	// the halving in double precision.
	static const double eps = []() {
		volatile double e = 1.0, one_plus;
		for (;;) {
			one_plus = 1.0 + e;
			if (!(one_plus > 1.0)) {
				break;
			}
			e = e / 2.0;
		}
		// The loop stops at e = 2^-53, because 1 + 2^-53 rounds back to 1; doubling returns to
		// 2^-52, the last value that still made a difference.
		return 2.0 * e;
	}();
	return pow(eps, power);
}

double Pronvek_log_apbex(double a, double b)
{
	if (a == 0.0) {
		return b;
	}

	// log(a + e^b) with the larger term factored out.
	double e = exp(b);
	// Choosing the larger term keeps the ratio below or at 1. If exp(b) overflows to infinity, a /
	// e is 0 and the result is b itself: a = 1, b = 1000 gives 1000. If exp(b) underflows to 0,
	// the other branch gives log(a).
	if (e > a) {
		return log(a / e + 1.0) + b;
	} else {
		return log(a) + log(e / a + 1.0);
	}
}

double Pronvek_signed_pow(double x, double p)
{
	// Zero is handled before pow, which would return infinity for a negative p and 1 for p = 0.
	if (gsl_fcmp(x, 0.0, DBL_EPSILON) == 0) {
		return 0.0;
	}
	// The power is taken of |x| because pow of a negative base with a fractional exponent is NaN;
	// x = -4, p = 0.5 gives -2.
	return (x > 0.0 ? 1.0 : -1.0) * pow(fabs(x), p);
}

int Pronvek_2order_poleq(double *root1, double *root2, double a, double b, double c)
{
	double D = gsl_pow_2(b) - 4.0 * a * c;
	if (D < 0.0) {
		return Pronvek_ERR_MISC;
	}

	double r1, r2;
	if (gsl_fcmp(a, 0.0, DBL_EPSILON) != 0) {
		double sD = sqrt(D);
		// root1 takes the plus sign, so it is the larger root only for positive a: x^2 - 3x + 2
		// gives 2 and 1, while -x^2 + 3x - 2 gives 1 and 2.
		r1 = (-b + sD) / (2.0 * a);
		r2 = (-b - sD) / (2.0 * a);
	} else {
		// The linear equation b x + c = 0; with b = 0 there is no single root.
		if (b == 0.0) {
			return Pronvek_ERR_ARG;
		}
		r1 = r2 = -c / b;
	}
	if (root1) {
		*root1 = r1;
	}
	if (root2) {
		*root2 = r2;
	}
	return Pronvek_SUCCESS;
}

int Pronvek_qsorts(void *x, size_t n, size_t size_x, void *y, size_t size_y, void *z, size_t size_z,
		   int (*cmp)(const void *, const void *))
{
	if (z) {
		Pronvek_ASSERT_RETURN(y, Pronvek_ERR_ARG);
	}
	if (n == 0) {
		return Pronvek_SUCCESS;
	}

	// Records of (x, y, z) elements; the stride is rounded up so that every x
	// element starts aligned for the comparator.
	size_t sy = (y ? size_y : 0), sz = (z ? size_z : 0);
	size_t used = size_x + sy + sz;
	const size_t align = alignof(std::max_align_t);
	// With 8-byte x, 4-byte y, no z and an alignment of 16, used is 12 and stride 16; adding a
	// 8-byte z makes used 20 and stride 32.
	size_t stride = (used + align - 1) / align * align;
	// Unsigned sums wrap around on overflow, which shows up here as a total smaller than one of
	// its parts.
	Pronvek_ASSERT_RETURN(used >= size_x && stride >= used, Pronvek_ERR_ARG);

	char *rec = (char *) Pronvek_calloc(n, stride, __FILE__, __func__, __LINE__, Pronvek_source_id);
	char *cx = (char *) x, *cy = (char *) y, *cz = (char *) z;

	for (size_t i = 0; i < n; i++) {
		char *r = rec + i * stride;
		memcpy(r, cx + i * size_x, size_x);
		if (sy) {
			memcpy(r + size_x, cy + i * sy, sy);
		}
		if (sz) {
			memcpy(r + size_x + sy, cz + i * sz, sz);
		}
	}
	// The x element sits at offset 0 of its record, so a comparator written for bare x elements
	// can be given record addresses unchanged.
	qsort(rec, n, stride, cmp);
	for (size_t i = 0; i < n; i++) {
		const char *r = rec + i * stride;
		memcpy(cx + i * size_x, r, size_x);
		if (sy) {
			memcpy(cy + i * sy, r + size_x, sy);
		}
		if (sz) {
			memcpy(cz + i * sz, r + size_x + sy, sz);
		}
	}

	Free(rec);
	return Pronvek_SUCCESS;
}

// Collapses runs of the sorted x[0..*n-1]; same(next, first) decides whether
// next continues the run started by first.
template <typename Same> static int collapse_runs(int *n, double *x, double *y, Same same)
{
	if (!n || !x || *n <= 0) {
		return Pronvek_SUCCESS;
	}

	int len = *n, out = 0, i = 0;
	while (i < len) {
		double first = x[i];
		int j = i;
		// Elements are compared with the start of the run, not with their neighbour, so small
		// steps cannot chain together. With an additive epsilon of 1, {0, 0.8, 1.6} becomes {0.8,
		// 1.6}: 1.6 is too far from 0 and starts its own run.
		while (j + 1 < len && same(x[j + 1], first)) {
			j++;
		}
		// Compacting in place works because out never passes i, so no element still to be read is
		// overwritten.
		x[out] = x[j];
		if (y) {
			y[out] = y[j];
		}
		out++;
		i = j + 1;
	}
	*n = out;
	return Pronvek_SUCCESS;
}

int Pronvek_unique_relative2(int *n, double *x, double *y, double epsilon)
{
	return collapse_runs(n, x, y, [epsilon](double a, double b) { return gsl_fcmp(a, b, epsilon) == 0; });
}

int Pronvek_unique_relative(int *n, double *x, double epsilon)
{
	return Pronvek_unique_relative2(n, x, NULL, epsilon);
}

int Pronvek_unique_additive2(int *n, double *x, double *y, double epsilon)
{
	// The tolerance is absolute here, whatever the size of the values; with epsilon 0 only equal
	// finite values collapse.
	return collapse_runs(n, x, y, [epsilon](double a, double b) { return fabs(a - b) <= epsilon; });
}

int Pronvek_unique_additive(int *n, double *x, double epsilon)
{
	return Pronvek_unique_additive2(n, x, NULL, epsilon);
}

int Pronvek_iuniques(int *nuniq, int **uniq, const int *x, int n)
{
	if (n <= 0 || !x) {
		if (nuniq) {
			*nuniq = 0;
		}
		if (uniq) {
			*uniq = NULL;
		}
		return Pronvek_SUCCESS;
	}

	// Sorting happens on a copy, so the caller's x keeps its order.
	int *c = Calloc(n, int);
	memcpy(c, x, (size_t) n * sizeof(int));
	qsort(c, (size_t) n, sizeof(int), Pronvek_icmp);

	int count = 0;
	for (int i = 0; i < n; i++) {
		// c[count - 1] is the last value kept, and count never exceeds i, so packing does not
		// disturb unread values. {3, 0, 1, 3} sorts to {0, 1, 3, 3} and leaves {1, 3}.
		if (c[i] != 0 && (count == 0 || c[i] != c[count - 1])) {
			// The distinct values are packed at the front of the sorted copy.
			c[count++] = c[i];
		}
	}
	int *u = Calloc(count, int);
	memcpy(u, c, (size_t) count * sizeof(int));

	Free(c);
	if (nuniq) {
		*nuniq = count;
	}
	if (uniq) {
		*uniq = u;
	} else {
		Free(u);
	}
	return Pronvek_SUCCESS;
}

// Entry count, copy and size of the integer-keyed maps; M is the map type and
// the functions are its family's walk, init and set.
template <typename M> static int map_count(M *hash, long (*next)(M *, long))
{
	int n = 0;
	// Passing -1 starts the walk and receiving -1 ends it; any other result is an index into the
	// map's contents.
	for (long i = next(hash, -1); i != -1; i = next(hash, i)) {
		n++;
	}
	return n;
}

template <typename M, typename V>
static M *map_duplicate(M *hash, long (*next)(M *, long), int (*init_hint)(M *, long), int (*set)(M *, int, V))
{
	if (!hash) {
		return NULL;
	}

	M *copy = Calloc(1, M);
	// The source is walked once to count its entries for the size hint, then again to copy them.
	init_hint(copy, map_count(hash, next));
	for (long i = next(hash, -1); i != -1; i = next(hash, i)) {
		set(copy, hash->contents[i].key, hash->contents[i].value);
	}
	// The default settings live in the map header, not among the entries, so the walk does not
	// carry them over.
	copy->defaultvalue = hash->defaultvalue;
	copy->alwaysdefault = hash->alwaysdefault;
	return copy;
}

int Pronvek_nelm_map_ii(map_ii *hash)
{
	return map_count(hash, map_ii_next);
}

int Pronvek_nelm_map_id(map_id *hash)
{
	return map_count(hash, map_id_next);
}

map_ii *Pronvek_duplicate_map_ii(map_ii *hash)
{
	return map_duplicate(hash, map_ii_next, map_ii_init_hint, map_ii_set);
}

map_id *Pronvek_duplicate_map_id(map_id *hash)
{
	return map_duplicate(hash, map_id_next, map_id_init_hint, map_id_set);
}

size_t Pronvek_sizeof_map_ii(map_ii *hash)
{
	return hash ? sizeof(map_ii) + sizeof(int) * (size_t) Pronvek_nelm_map_ii(hash) : 0;
}

size_t Pronvek_sizeof_map_id(map_id *hash)
{
	return hash ? sizeof(map_id) + sizeof(double) * (size_t) Pronvek_nelm_map_id(hash) : 0;
}

char *Pronvek_strtok_r(char *s, const char *delim, char **save)
{
	char *p = (s ? s : (save ? *save : NULL));
	if (!p) {
		return NULL;
	}

	// Runs of delimiters count as one separator: "a,,b" split at "," gives "a", then "b", with no
	// empty token between.
	p += strspn(p, delim);
	if (*p == '\0') {
		return NULL;
	}
	char *end = p + strcspn(p, delim);
	// The delimiter is overwritten, so the string must be writable. At the end of the string the
	// saved position stays on the terminator, which makes the next call return NULL instead of
	// reading past it.
	if (*end) {
		*end = '\0';
		*save = end + 1;
	} else {
		*save = end;
	}
	return p;
}

int Pronvek_gsl_matrix_fprintf(FILE *fp, const gsl_matrix *M, const char *fmt)
{
	const char *f = (fmt ? fmt : " %g");
	for (size_t i = 0; i < M->size1; i++) {
		for (size_t j = 0; j < M->size2; j++) {
			// Each call passes a single double, so a caller's fmt must hold exactly one
			// conversion, and it must suit a double.
			fprintf(fp, f, gsl_matrix_get(M, i, j));
		}
		fprintf(fp, "\n");
	}
	return Pronvek_SUCCESS;
}

int Pronvek_fpe(void)
{
	return Pronvek_SUCCESS;
}

int Pronvek_print_darray(FILE *fp, const double *x, int n, const char *desc)
{
	FILE *f = (fp ? fp : stdout);
	fprintf(f, "Double array with length %1d [%1s]\n", n, (desc ? desc : "no description given"));
	for (int i = 0; i < n; i++) {
		fprintf(f, "\telement %1d = %.10f\n", i, x[i]);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_print_iarray(FILE *fp, const int *x, int n, const char *desc)
{
	FILE *f = (fp ? fp : stdout);
	fprintf(f, "Integer array with length %1d [%1s]\n", n, (desc ? desc : "no description given"));
	for (int i = 0; i < n; i++) {
		fprintf(f, "\telement %1d = %1d\n", i, x[i]);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_is_int(const char *s, int *value)
{
	if (!s) {
		return 0;
	}

	int v;
	// Leading white space is skipped and trailing text ignored, so " 12abc" gives 12 and "3.7"
	// gives 3. The test is for 1 because an empty string yields EOF, which is not zero either.
	if (sscanf(s, "%d", &v) == 1) {
		if (value) {
			*value = v;
		}
		return 1;
	}
	return 0;
}
