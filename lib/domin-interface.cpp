// Entry glue of the BFGS minimiser: run-start defaults, start vector, counting
// trampolines to the objective and its gradient, results, and the length of a
// blank-padded text. The state is the minimiser's global blocks (domin.cpp).
#include <math.h>
#include <string.h>

#include "domin-interface.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Stand-in: nothing is installed here; the hyperparameter objective (issue 31)
// installs its entries pronvek_domin_f_ and pronvek_domin_gradf_ through
// domin_set_objective_ when it hands the start vector over.
static struct {
	domin_objective_tp *f;
	domin_objective_tp *gradf;
	void *arg;
} objective = { NULL, NULL, NULL };

int domin_set_objective_(domin_objective_tp *f, domin_objective_tp *gradf, void *arg)
{
	objective.f = f;
	objective.gradf = gradf;
	objective.arg = arg;
	return Pronvek_SUCCESS;
}

int domin_setup_(void)
{
	double e = domin_mach_.eps;
	double e3 = pow(e, 0.3333333333333333);

	memset(domin_ident_.text, ' ', sizeof(domin_ident_.text));
	domin_param_.epsx = e3;
	domin_param_.epsg = e3;
	domin_param_.epsf = 1000.0 * sqrt(e);
	for (int k = 0; k < 4; k++) {
		domin_param_.print[k] = 0;
	}
	domin_param_.start = 1;
	domin_gradinf_.gradinf = 1;
	domin_bfgsparam_.eps4 = pow(e, 0.25);
	domin_stepparam_.sigmin = e3;
	return Pronvek_SUCCESS;
}

int domin_setup_1_(int *n, double *x)
{
	// The blocks hold DOMIN_NMAX values; a larger problem must use another minimiser.
	Pronvek_ASSERT_RETURN(n, Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(*n >= 0 && *n <= DOMIN_NMAX, Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(*n == 0 || x, Pronvek_ERR_PARAM);

	domin_dim_.n = *n;
	for (int i = 0; i < *n; i++) {
		domin_xst_.x[i] = x[i];
	}
	return Pronvek_SUCCESS;
}

// Calls fn (may be NULL) and folds a non-zero return into the error flag.
static int forward(domin_objective_tp *fn, double *x, double *value, int *ierr)
{
	*ierr = 1;
	if (fn) {
		int rc = fn(x, value, ierr, objective.arg);
		if (rc != Pronvek_SUCCESS) {
			*ierr = 1;
		}
	}
	return Pronvek_SUCCESS;
}

int domin_f_(double *x, double *f, int *ierr)
{
	domin_count_.nf++;
	return forward(objective.f, x, f, ierr);
}

int domin_gradf_(double *x, double *g, int *ierr)
{
	domin_count_.ng++;
	return forward(objective.gradf, x, g, ierr);
}

int domin_get_results_(double *x, double *f, int *code)
{
	for (int i = 0; i < domin_dim_.n; i++) {
		x[i] = domin_xdat_.x[i];
	}
	*f = -domin_xdat_.f;
	*code = (int) domin_bfgsparam_.code;
	return Pronvek_SUCCESS;
}

int strlen_(const char *s, int len)
{
	while (len > 0 && s[len - 1] == ' ') {
		len--;
	}
	return len > 0 ? len : 0;
}
