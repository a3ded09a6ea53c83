// The numerical log normalising constant of the joint prior.
#include "error-handler.h"
#include "problem-setup.h"
#include "zarn-extra.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Stand-in: one plain library evaluation per call, serialised, without the
// per-thread problem caches and the retries with a growing diagonal; the full
// version replaces this file.
double zarn_extra_numconst(zarn_tp *mb, int i, int kind, Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg,
			   Pronvek_constr_tp *constr)
{
	(void) mb;
	(void) i;
	(void) kind;
	// The symbolic analysis of a new problem must not run on two threads at once.
	double value = 0.0;
#pragma omp critical(zarn_numconst_standin)
	{
		Pronvek_problem_tp *problem = NULL;
		int rc = Pronvek_init_problem(&problem, NULL, NULL, NULL, NULL, graph, Qfunc, Qfunc_arg, NULL, constr, 0);
		if (rc == 0) {
			rc = Pronvek_evaluate(problem);
		}
		value = (rc == 0 ? problem->sub_logdens : (double) rc);
		Pronvek_free_problem(problem);
	}
	return value;
}
