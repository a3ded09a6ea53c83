// The stationary autoregressive model of order p, parametrised by its log
// marginal precision and its p partial autocorrelations (PACFs).
#ifndef ZARN_AR_H
#define ZARN_AR_H

// Argument of Qfunc_ar. The tables have M x M slots (M the maximum number of
// threads); a slot holds the band template and the marginal precision of the
// first p nodes for the internal PACF values in its key.
typedef struct {
	int n;
	int p;				       // 0 .. AR_MAXTHETA
	double **log_prec;		       // per thread: log marginal precision
	double ***pacf_intern;		       // p per-thread slots, internal scale
	double **hold_pacf_intern;	       // per cache slot: p values, the key
	double **hold_Q;		       // per cache slot: (2p+1)^2 template, or NULL
	double **hold_Qmarg;		       // per cache slot: p^2, or NULL
} zarn_ar_def_tp;

// Durbin-Levinson: p PACFs to p coefficients, and back. Both return 0; p >= 1.
int ar_pacf2phi(int p, const double *pacf, double *phi);
int ar_phi2pacf(int p, const double *phi, double *pacf);

// The innovation variance w and the p x p precision Q (row-major) of p
// consecutive states, both at unit marginal variance. Returns 0; p >= 1.
int ar_marginal_distribution(int p, const double *pacf, double *w, double *Q);

// A new argument of Qfunc_ar over n nodes reading the given slots (pacf: the
// AR_MAXTHETA PACF slots, the first p used), with M x M empty cache slots.
zarn_ar_def_tp *ar_def_new(int n, int p, double **log_prec, double **const *pacf);

// kappa times the inverse autocorrelation matrix of the n nodes.
double Qfunc_ar(int i, int j, void *arg);

// Prints the precision of a fixed AR(2) on 10 nodes and the sum of 1000
// sweeps over all its elements, then ends the process with status 0.
void ar_test1(void);

#endif
