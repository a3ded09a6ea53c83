// The intrinsic seasonal model: precision p S^T S with S the 0/1 matrix of the
// runs of s consecutive nodes (on a line, or wrapping around on a circle), so
// that every pattern of period s whose s values sum to zero lies in its null
// space. Entries are counted in constant time from the node numbers.
#include <algorithm>

#include "error-handler.h"
#include "prec-source.h"
#include "seasonal.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Number of runs that hold both m <= M.
static int shared_runs(int n, int s, int cyclic, int m, int M)
{
	if (s < 1 || n < s) {
		return 0;
	}
	if (cyclic) {
		// a run of s <= n nodes holds each node once; j can follow i inside a
		// run, or precede it across the end
		if (m == M) {
			return s;
		}
		int delta = M - m;
		return std::max(0, s - delta) + std::max(0, s - (n - delta));
	}
	// runs t with max(0, M - s + 1) <= t <= min(m, n - s)
	return std::max(0, std::min(m, n - s) - std::max(0, M - s + 1) + 1);
}

double Pronvek_seasonal(int i, int j, void *arg)
{
	Pronvek_seasonaldef_tp *def = (Pronvek_seasonaldef_tp *) arg;
	double p = Pronvek_prec_source(def->prec, def->log_prec, def->log_prec_omp);
	return p * shared_runs(def->n, def->s, def->cyclic, std::min(i, j), std::max(i, j));
}

int Pronvek_make_seasonal_graph(Pronvek_graph_tp **graph_out, Pronvek_seasonaldef_tp *def)
{
	Pronvek_CALL(Pronvek_make_linear_graph(graph_out, def->n, def->s - 1, def->cyclic));
	return Pronvek_SUCCESS;
}
