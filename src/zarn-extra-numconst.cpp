// The numerical log normalising constant of the joint prior: the log density
// at zero of one group block's GMRF at the current hyperparameters.
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>

#include "error-handler.h"
#include "utils.h"
#include "zarn-extra.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Stand-in: the per-kind thread-local problem caches with keep-3 reuse of the
// numerical constant (issue 45) replace this; here every call sets up a fresh
// problem, retrying a matrix that is not positive definite with a growing
// diagonal. The set-up runs one thread at a time (its symbolic analysis must
// not run on two threads at once) and opens no parallel region of its own.
double zarn_extra_numconst(zarn_tp *mb, int i, int kind, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc,
			   void *Qfunc_arg, Pronvek_constr_tp *constr)
{
	(void) mb;
	(void) i;
	(void) kind;
	int n = graph->n;
	Pronvek_error_handler_tp old = Pronvek_set_error_handler_off();
	double *d = Calloc(n, double);
	Pronvek_problem_tp *problem = NULL;
	int nthreads = omp_get_max_threads();
	omp_set_num_threads(1);

	for (int attempt = 1;; attempt++) {
		if (attempt >= 100) {
			fprintf(stderr, "\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(), "src/zarn", __LINE__, "extra",
				"This should not happen. Contact developers...");
			abort();
		}
		int rc;
#pragma omp critical(zarn_extra_numconst)
		rc = Pronvek_init_problem(&problem, NULL, NULL, d, NULL, graph, Qfunc, Qfunc_arg, NULL, constr, 0);
		if (rc == Pronvek_SUCCESS) {
			break;
		}
		if (rc != Pronvek_ERR_NOT_POSDEF) {
			Pronvek_set_error_handler(old);
			omp_set_num_threads(nthreads);
			Free(d);
			Pronvek_handle_error(__FILE__, "extra", __LINE__, Pronvek_source_id, rc, NULL);
			return (double) rc;
		}
		double e = Pronvek_eps(0.75);
		for (int k = 0; k < n; k++) {
			d[k] = (d[k] == 0.0 ? e : 10.0 * d[k]);
		}
		problem = NULL;
	}

	Free(d);
	Pronvek_set_error_handler(old);
	double L;
#pragma omp critical(zarn_extra_numconst)
	{
		Pronvek_evaluate(problem);
		L = problem->sub_logdens;
		Pronvek_free_problem(problem);
	}
	omp_set_num_threads(nthreads);
	return L;
}
