// The modified Bessel function of the second kind K_nu(x) of real order: a
// sequence routine for the orders alpha, alpha + 1, ..., and K of one order.
#ifndef ZARN_BESSEL_H
#define ZARN_BESSEL_H

// x truncated toward zero: floor(x) for x >= 0, ceil(x) otherwise.
double bessel_ftrunc(double x);

// K of the orders alpha + k, k = 0..nb-1, at x, every argument by address.
//   x     : the argument; x < 0 aborts the process
//   alpha : the fractional part of the order, 0 <= alpha < 1
//   nb    : the number of orders, at least 1
//   ize   : 1 for K itself, 2 for K scaled by exp(x)
//   bk    : out, nb values, bk[k] for order alpha + k
//   ncalc : out, nb when every value is K to full accuracy; a smaller value
//           says that bk[ncalc..nb-1] hold the ratios K(nu + 1) / K(nu)
//           because the next value would exceed the largest double (-1 when
//           even K(alpha) does). With alpha outside [0, 1), nb < 1, ize not 1
//           or 2, or x NaN, nothing is written and ncalc = min(nb, 0) - 2.
// x = 0 gives the largest double everywhere, and ize = 1 with x > 705.342 gives
// zeros (the values underflow), both with ncalc = nb.
void bessel_K(double *x, double *alpha, long *nb, long *ize, double *bk, long *ncalc);

// K_|nu|(x), unscaled; +infinity where the value exceeds the largest double,
// the largest double at x = 0, and NaN when nu or x is NaN. x < 0 aborts.
double bessel_Knu(double nu, double x);

#endif
