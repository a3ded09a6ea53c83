// The hyperparameter-dependent linear term: for components whose prior mean m
// depends on the hyperparameters, the linear term gains Q m and the log
// density the constant -1/2 m^T Q m.
#include "approx-inference.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The index within one replicate: the mean is the same in every replicate.
static int replicate_local(int k, int n, int nrep)
{
	int nn = n * nrep;
	return ((k + nn) % nn + n) % n;
}

double Pronvek_bfunc_eval(double *constant, const Pronvek_bfunc_tp *record)
{
	if (!record || !record->mean_def || record->idx < 0) {
		return 0.0;
	}
	const Pronvek_bfunc2_tp *def = record->mean_def;
	int i = record->idx;
	double m_i = def->mfunc(replicate_local(i, def->n, def->nrep), def->mfunc_arg);
	double v = (def->Qfunc(i, i, def->Qfunc_arg) + def->diagonal) * m_i;
	for (int jj = 0; jj < def->graph->nnbs[i]; jj++) {
		int j = def->graph->nbs[i][jj];
		v += def->Qfunc(i, j, def->Qfunc_arg) * def->mfunc(replicate_local(j, def->n, def->nrep), def->mfunc_arg);
	}
	*constant = m_i * v;
	return v;
}

int Pronvek_bnew(double **b_new, double *constant, int n, const double *b, Pronvek_bfunc_tp **records)
{
	double *bn = Calloc(n > 0 ? n : 1, double);
	double sum = 0.0;
	for (int i = 0; i < n; i++) {
		bn[i] = (b ? b[i] : 0.0);
	}
	if (records) {
		for (int i = 0; i < n; i++) {
			// A record the evaluation leaves alone adds no constant.
			double t = 0.0;
			bn[i] += Pronvek_bfunc_eval(&t, records[i]);
			sum += t;
		}
	}
	*constant = -0.5 * sum;
	*b_new = bn;
	return Pronvek_SUCCESS;
}
