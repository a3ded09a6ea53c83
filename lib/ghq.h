// Gauss-Hermite quadrature for the standard normal distribution: nodes x_i and
// weights w_i with sum_i w_i f(x_i) ~ E f(Z), Z ~ N(0, 1), computed once per n
// and per thread and then served from that thread's cache.
#ifndef PRONVEK_GHQ_H
#define PRONVEK_GHQ_H

// The n-point rule for the standard normal weight: nodes ascending, weights in
// the order of their nodes (they sum to 1).
//   nodes   : out, or NULL; receives a pointer to n doubles
//   weights : out, or NULL; receives a pointer to n doubles
//   n       : 1 .. 198
// The arrays belong to the calling thread's cache and live until the process
// ends: callers must neither free nor change them. Returns 0, 4 for n outside
// 1 .. 198, or 21 for non-convergence or a broken cache (all reported).
int Pronvek_ghq(double **nodes, double **weights, int n);

// Pronvek_ghq with only the nodes or only the weights.
int Pronvek_ghq_abscissas(double **nodes, int n);
int Pronvek_ghq_weights(double **weights, int n);

// The n-point rule for the weight exp(-x^2) into caller arrays of n doubles,
// nodes descending (x[0] the largest); w may be NULL. Returns 0, 4 for n > 198
// or 21 when Newton's method does not converge (reported).
int Pronvek_ghq__intern(double *x, double *w, int n);

#endif
