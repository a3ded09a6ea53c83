// User-defined priors: a log prior density given as an arithmetic expression
// of the hyperparameter ("EXPRESSION:...") or tabulated in a mesh-tool matrix
// file ("TABLE:file"), and the callbacks that the expression parser calls.
#ifndef ZARN_EVAL_H
#define ZARN_EVAL_H

// The variables of one expression evaluation, made and freed within it.
typedef struct {
	double **value;			       // one separately allocated double per variable
	char **name;			       // a copy of each variable's name
	int n_vars;			       // variables created so far
	int n_alloc;			       // allocated length of both arrays; grows by 16
	double init_value;		       // the start value of every new variable
} zarn_eval_vars_tp;

// The log prior density of a user-defined prior at *x (internal scale).
//   text : the prior's whole text, "EXPRESSION:" or "TABLE:" (either case)
//          followed by the expression or the file name
// Returns the value; a text with neither prefix is a broken assumption
// (abort). Stops the run as the two evaluators below do.
double zarn_eval(const char *text, double *x);

// The value of the expression with every variable, whatever its name,
// starting at *x. Runs inside the program's one unnamed critical section.
// A parse or evaluation error writes the parser's report to standard error
// and ends the process, status 1; an infinite or NaN value stops the run.
double zarn_eval_expression(const char *expression, double *x);

// The log density tabulated in the dense two-column matrix file filename
// (leading blanks and tabs skipped), interpolated at *x. The file is read
// and the spline built on every call. A table with fewer than 4 rows, other
// than 2 columns or no dense values, and a NaN result, stop the run.
double zarn_eval_table(const char *filename, double *x);

// Parser callbacks.
double zarn_eval_Return(double x);	       // x
double zarn_eval_Gamma(double x);	       // |Gamma(x)|
double zarn_eval_LogGamma(double x);	       // log |Gamma(x)|
double zarn_eval_digamma(double x);
double zarn_eval_trigamma(double x);
double zarn_eval_Not(double x);		       // 1 when x == 0, else 0 (also for NaN)

// The parser's error handler: writes the report and ends the process, status 1.
[[noreturn]] void zarn_eval_OnError(void *parser);

// The parser's variable factory: a new variable named name, starting at the
// table's init_value; data is the address of the table pointer (a NULL
// table is allocated here). Returns the address of the variable's double.
double *zarn_eval_AddVariable(const char *name, void *data);

#endif
