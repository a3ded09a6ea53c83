// User-defined priors: the dispatch on the prefix, the expression prior
// evaluated by muParser through its plain function interface (a fresh parser
// for every call, inside the program's one unnamed critical section), and the
// table prior, a spline through a tabulated log density read on every call.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <muParserDLL.h>

#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_sf_psi.h>

#include "dravlon-io.h"
#include "error-handler.h"
#include "interpol.h"
#include "zarn-eval.h"
#include "zarn-model.h"
#include "zarn.h"

// Turns the text of a user-defined prior into a log density at one point. The dispatcher strips
// the prefix and hands the rest to one of two evaluators, which share no state and keep nothing
// between calls. During an expression, control returns here from the parser: the variable factory
// for unknown names, the small math callbacks for functions, and the error handler, which does not
// come back. The factory and the evaluator share one table of variables, which must outlive the
// parser.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

double zarn_eval(const char *text, double *x)
{
	// 11 is the length of the prefix with its colon, so the offset below must change with it.
	if (strncasecmp(text, "EXPRESSION:", 11) == 0) {
		return zarn_eval_expression(text + 11, x);
	}
	if (strncasecmp(text, "TABLE:", 6) == 0) {
		return zarn_eval_table(text + 6, x);
	}
	Pronvek_ASSUME(0 == 1);
	return NAN;
}

double zarn_eval_expression(const char *expression, double *x)
{
	double value;

#pragma omp critical
	{
		muParserHandle_t h = mupCreate(muBASETYPE_FLOAT);
		mupSetErrorHandler(h, zarn_eval_OnError);
		// With ';' between arguments, a power is written pow(x;2).
		mupSetArgSep(h, ';');
		mupSetDecSep(h, '.');
		mupSetThousandsSep(h, 0);
		mupDefineConst(h, "pi", 3.141592653589793);
		mupDefineInfixOprt(h, "!", zarn_eval_Not, 0);

		// "log" replaces the parser's own, which may be the base-10 one.
		mupDefineFun1(h, "return", zarn_eval_Return, 1);
		mupDefineFun1(h, "gamma", zarn_eval_Gamma, 1);
		mupDefineFun1(h, "lgamma", zarn_eval_LogGamma, 1);
		mupDefineFun1(h, "digamma", zarn_eval_digamma, 1);
		mupDefineFun1(h, "trigamma", zarn_eval_trigamma, 1);
		mupDefineFun1(h, "log", log, 1);
		mupDefineFun1(h, "log10", log10, 1);
		mupDefineFun1(h, "ln", log, 1);
		mupDefineFun2(h, "pow", pow, 1);

		zarn_eval_vars_tp *vars = Calloc(1, zarn_eval_vars_tp);
		// With *x = 2, "a+b" evaluates to 4, since both names start at 2.
		vars->init_value = *x;
		// The factory must be in place before evaluation, when unknown names are met.
		mupSetVarFactory(h, zarn_eval_AddVariable, (void *) &vars);

		mupSetExpr(h, expression);
		value = mupEval(h);
		mupRelease(h);

		// The parser holds the addresses of these doubles, so they are freed only after its
		// release.
		for (int i = 0; i < vars->n_vars; i++) {
			Free(vars->value[i]);
			Free(vars->name[i]);
		}
		Free(vars->value);
		Free(vars->name);
		Free(vars);
	}

	// A density of zero is not accepted as minus infinity: log(x) at x = 0 stops here.
	if (isinf(value) || isnan(value)) {
		zarn_error_general_fmt("Expression[%s] evaluate to INF or NAN [%g] for x=%g\n", expression, value, *x);
	}
	return value;
}

double zarn_eval_table(const char *filename, double *x)
{
	while (*filename == ' ' || *filename == '\t') {
		filename++;
	}

	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(filename, 0, -1);
	if (!M) {
		zarn_error_general_fmt("Table prior: cannot read the matrix file [%s]", filename);
	}
	if (!(M->nrow >= 4)) {
		zarn_error_general_fmt("Table prior [%s]: condition `M->nrow >= 4' is not TRUE", filename);
	}
	if (!(M->ncol == 2)) {
		zarn_error_general_fmt("Table prior [%s]: condition `M->ncol == 2' is not TRUE", filename);
	}
	if (!M->A) {
		zarn_error_general_fmt("Table prior [%s]: the file holds a sparse matrix; a dense one is required", filename);
	}

	// The matrix is stored by column: with 5 rows, A[0..4] are the arguments and A[5..9] the log
	// densities.
	zarn_spline_tp *s = zarn_spline_create(M->A, M->A + M->nrow, M->nrow);
	if (!s) {
		zarn_error_general_fmt("Table prior [%s]: no spline through the table", filename);
	}
	double value = zarn_spline_eval(s, *x);
	if (isnan(value)) {
		zarn_error_general_fmt("table-prior returns NAN. Argument is %g but prior is defined on [%g,%g] only.", *x,
				       s->xmin, s->xmax);
	}

	Pronvek_matrix_free(M);
	zarn_spline_free(s);
	return value;
}

double zarn_eval_Return(double x)
{
	return x;
}

double zarn_eval_Gamma(double x)
{
	// The sign is lost: at x = -0.5 the result is about 3.545, not -3.545.
	return exp(gsl_sf_lngamma(x));
}

double zarn_eval_LogGamma(double x)
{
	return gsl_sf_lngamma(x);
}

double zarn_eval_digamma(double x)
{
	return gsl_sf_psi(x);
}

double zarn_eval_trigamma(double x)
{
	return gsl_sf_psi_1(x);
}

double zarn_eval_Not(double x)
{
	return (x == 0.0 ? 1.0 : 0.0);
}

void zarn_eval_OnError(void *parser)
{
	fprintf(stderr, "\n\n\nEval: Error while parsing expression:\n");
	fprintf(stderr, "----------\n");
	fprintf(stderr, "Message   :  \"%s\"\n", mupGetErrorMsg(parser));
	fprintf(stderr, "Token     :    \"%s\"\n", mupGetErrorToken(parser));
	fprintf(stderr, "Position  : %1d\n", mupGetErrorPos(parser));
	fprintf(stderr, "Error Code:     %1d\n", mupGetErrorCode(parser));
	Pronvek_exit(EXIT_FAILURE);
}

double *zarn_eval_AddVariable(const char *name, void *data)
{
	zarn_eval_vars_tp **table = (zarn_eval_vars_tp **) data;
	if (!*table) {
		*table = Calloc(1, zarn_eval_vars_tp);
	}
	zarn_eval_vars_tp *v = *table;

	// An empty table has 0 == 0, so the first variable allocates 16 slots and the 17th grows them
	// to 32.
	if (v->n_vars == v->n_alloc) {
		v->n_alloc += 16;
		v->name = Realloc(v->name, v->n_alloc, char *);
		v->value = Realloc(v->value, v->n_alloc, double *);
	}
	// The parser keeps this address. Realloc may move the arrays but not a separately allocated
	// double, so earlier variables stay valid.
	double *d = Calloc(1, double);
	*d = v->init_value;
	v->value[v->n_vars] = d;
	v->name[v->n_vars] = Pronvek_strdup(name);
	v->n_vars++;
	return d;
}
