// Tabulated precision functions: a precision function answered from the
// compressed rows of the upper triangle, filled once from a
// precision function on a graph, from a triplet precision file (text, or a
// mesh-tool matrix file) or from three triplet arrays, and optionally scaled at
// each lookup by a fixed precision, a log precision or one log precision per
// thread slot.
#ifndef PRONVEK_TABULATE_QFUNC_H
#define PRONVEK_TABULATE_QFUNC_H

#include "graph.h"
#include "hash.h"

// The row arrays of a table (start, cols, nb_start, nb_slot), shared read
// only by the tables with the same rows; the last holder frees them.
typedef struct Pronvek_tabulate_rows_st Pronvek_tabulate_rows_tp;

// Argument record of the lookup functions.
typedef struct {
	int n;				       // number of rows (nodes of the table's graph)
	long *start;			       // n + 1: the slots of row i are start[i] .. start[i + 1] - 1
	int *cols;			       // per slot its column: first i itself, then the j > i, ascending
	double *values;			       // per slot the value of (i, cols[slot])
	long *nb_start;			       // n + 1, or NULL: entry range of row i in nb_slot
	long *nb_slot;			       // per neighbour k of i on the graph the rows were made
					       // from, the slot of (min, max) of (i, nbs[i][k])
	int *const *nb_of;		       // that graph's nbs and nnbs, to know it again
	const int *nnb_of;
	Pronvek_tabulate_rows_tp *rows;	       // owner of start, cols, nb_start and nb_slot (the
					       // table one of its holders), or NULL: the table owns them
	double *prec;			       // fixed precision (caller's), or NULL
	double *log_prec;		       // log precision (caller's), or NULL
	double **log_prec_omp;		       // own table of one pointer per thread slot, or NULL
} Pronvek_tabulate_Qfunc_arg_tp;

// A tabulated precision: evaluate element (i, j) as Qfunc(i, j, Qfunc_arg).
typedef struct Pronvek_tabulate_Qfunc_st {
	Pronvek_Qfunc_tp *Qfunc;	       // Pronvek_tabulate_Qfunction or Pronvek_tabulate_Qfunction_std
	Pronvek_tabulate_Qfunc_arg_tp *Qfunc_arg;
} Pronvek_tabulate_Qfunc_tp;

// Tabulates Qfunc on the diagonal and the edges of graph (unchanged), in one
// parallel region over the nodes whose workers carry the caller's thread id.
// The scale pointers are kept by the precedence prec, log_prec, log_prec_omp
// (the per-thread table is copied); with all three NULL the lookup is the
// unscaled Pronvek_tabulate_Qfunction_std. Returns 0 (4 for missing arguments).
int Pronvek_tabulate_Qfunc(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
			   void *Qfunc_arg, double *prec, double *log_prec, double **log_prec_omp);

// The values of row i of a table in one call: values[k] = Qfunc(i, cols[k])
// for the m columns of the row (i itself first, then the others ascending),
// as Qfunc gives them one by one. Returns 1, or 0 when it cannot serve the
// row (values are then asked of Qfunc one by one).
typedef int Pronvek_Qfunc_row_tp(double *values, int i, const int *cols, long m, void *Qfunc_arg);

// As Pronvek_tabulate_Qfunc (unscaled), with each row's values from row when
// it serves the row.
int Pronvek_tabulate_Qfunc_by_rows(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
				   Pronvek_Qfunc_row_tp *row, void *Qfunc_arg);

// A table in two steps, so that several threads can fill one: first a new
// unscaled table on graph with its rows made and every value 0, then rows
// first .. last - 1 of it filled on the calling thread (no parallel region),
// each from row when it serves the row (row may be NULL), else from Qfunc.
// With every row filled once, the values are those of
// Pronvek_tabulate_Qfunc_by_rows (Pronvek_tabulate_Qfunc for a NULL row).
// Both return 0 (4 for missing arguments).
int Pronvek_tabulate_Qfunc_rows_only(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp *graph);
int Pronvek_tabulate_Qfunc_fill_rows(Pronvek_tabulate_Qfunc_tp *tab, int first, int last, Pronvek_Qfunc_tp *Qfunc,
				     Pronvek_Qfunc_row_tp *row, void *Qfunc_arg);

// The scale Pronvek_tabulate_Qfunction applies to the stored values of a
// (on the calling thread's slot); 1 for a table without scale.
double Pronvek_tabulate_Qfunc_scale(const Pronvek_tabulate_Qfunc_arg_tp *a);

// Reads a triplet precision file: text records "i j Qij" (plain or gzip; 1-based
// when the smallest i and the smallest j are both 1, else 0-based), or a
// mesh-tool matrix file (dense with three columns of records, or the sparse
// square matrix; both 0-based). Every record adds its pair to the pattern; only
// records with i <= j give values. The new graph of the pattern goes to
// *graph (the caller frees it) and has max(largest node + 1, n, 1) nodes.
//   n : > 0, the number of nodes the caller expects: a node number >= n is
//       refused; -1 when the file alone decides, up to node numbers below
//       max(2^20, 16 x the number of records): a larger one would make a
//       graph far beyond the input and is refused before anything is built
// Returns 0; 7 or 8 for read and open failures; 9 for node numbers that are
// not finite, negative, beyond the int range or beyond n; 21 for numbering
// minima other than 0 and 1 (and for a text file without records). A second
// non-zero value for one position stops the program.
int Pronvek_tabulate_Qfunc_from_file(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph, const char *filename,
				     int n, double *prec, double *log_prec, double **log_prec_omp);

// As Pronvek_tabulate_Qfunc_from_file from ntriplets records in three caller
// arrays (read, not kept). ntriplets <= 0 gives 21.
int Pronvek_tabulate_Qfunc_from_list(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp **graph, int ntriplets,
				     int *ilist, int *jlist, double *Qijlist, int n, double *prec, double *log_prec,
				     double **log_prec_omp);

// The stored (min(i, j), max(i, j)) times the scale: *prec, else exp(*log_prec),
// else exp of the calling thread's slot of log_prec_omp, else 1. Pairs outside
// the pattern give 0.
double Pronvek_tabulate_Qfunction(int i, int j, void *arg);

// The stored (min(i, j), max(i, j)), unscaled; 0 outside the pattern.
double Pronvek_tabulate_Qfunction_std(int i, int j, void *arg);

// Tabulates Qfunc again into a table of Pronvek_tabulate_Qfunc made on the same
// graph (same rows and columns), as Pronvek_tabulate_Qfunc fills a new one.
// Returns 0 (4 for missing arguments or a table of another size).
int Pronvek_tabulate_Qfunc_refill(Pronvek_tabulate_Qfunc_tp *tab, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
				  void *Qfunc_arg);

// When Qfunc_arg is the argument of a table of the unscaled lookup
// (Pronvek_tabulate_Qfunction_std) with the rows and columns of tab, tab's
// values become its values, plus c[i] (n values) on the diagonal, and 1 is
// returned: what Pronvek_tabulate_Qfunc_refill gives for that sum. Otherwise
// (and for NULL arguments) nothing changes and 0 is returned.
int Pronvek_tabulate_Qfunc_refill_from_table(Pronvek_tabulate_Qfunc_tp *tab, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
					     const double *c);

// 1 when the rows of a are those made on graph: row i holds i and then the
// neighbours of i above i in the order of graph's list; else 0 (also for NULL).
int Pronvek_tabulate_Qfunc_rows_of(const Pronvek_tabulate_Qfunc_arg_tp *a, const Pronvek_graph_tp *graph);

// 1 when the rows of a were made on graph, or checked against it (the quick
// test of Pronvek_tabulate_Qfunc_rows_of, without its full comparison); else 0.
int Pronvek_tabulate_Qfunc_made_on(const Pronvek_tabulate_Qfunc_arg_tp *a, const Pronvek_graph_tp *graph);

// When Qfunc_arg is the argument of a table of the unscaled lookup whose rows
// are those of graph, *tab becomes a new table on graph with its values plus
// c[i] (n values) on the diagonal, and 1 is returned: what
// Pronvek_tabulate_Qfunc gives for that sum. Otherwise (and for NULL
// arguments) nothing is made and 0 is returned.
int Pronvek_tabulate_Qfunc_copy_from_table(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
					   void *Qfunc_arg, const double *c);

// dst (without rows of its own) takes the rows of src: shared when src holds
// them in a rows record, else copied; its values are left to the caller.
void Pronvek_tabulate_Qfunc_share_rows(Pronvek_tabulate_Qfunc_arg_tp *dst, const Pronvek_tabulate_Qfunc_arg_tp *src);

// result = Q x for the table's Q on graph (the graph it was made on), with the
// sums of Pronvek_Qx in its order; read from the rows directly when the
// table is unscaled, else through the lookup. Returns 0 (4 for missing arguments).
int Pronvek_tabulate_Qx(double *result, double *x, Pronvek_graph_tp *graph, Pronvek_tabulate_Qfunc_tp *tab);

// Releases the rows, the tables and the records (never what the scale pointers
// point to). NULL is accepted. Returns 0.
int Pronvek_free_tabulate_Qfunc(Pronvek_tabulate_Qfunc_tp *tab);

// Superseded reader on the caller's graph: 0-based text triplets, read until
// as many distinct unordered pairs are stored as the graph's upper triangle
// holds (the first value of a pair wins); unfilled positions stay absent.
// Node numbers outside the graph are refused with 9. Nothing calls it.
int Pronvek_tabulate_Qfunc_from_file_OLD(Pronvek_tabulate_Qfunc_tp **tab, Pronvek_graph_tp *graph, const char *filename,
					 double *prec, double *log_prec, double **log_prec_omp);

#endif
