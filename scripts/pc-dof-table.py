#!/usr/bin/env python3
"""Writes src/zarn-pc-priors-table.cpp, the Student-t distance table.

Row k = 0 .. 9999 holds dof_k = 2 + exp(t_k), t_k = -6 + 8.1 k / 9999, and
KLD_k = r(t_k) KL(unit-variance t_dof || N(0, 1)), both to 10 significant
digits. The divergence is computed by tanh-sinh quadrature. The factor r
is the ratio of the fixed KLD values at the anchor rows below to that
divergence, interpolated in t by the monotone piecewise cubic of Fritsch
and Carlson ("Monotone piecewise cubic interpolation", SIAM J. Numer.
Anal. 17, 1980), which adds no extremum between the anchors.

Usage: scripts/pc-dof-table.py [output]   (default src/zarn-pc-priors-table.cpp)
Only the standard library is needed. The script checks that the anchors are
reproduced and that the KLD column falls strictly, and fails otherwise.
"""

import math
import os
import sys

N = 10000
T0, T1 = -6.0, 2.1

# (k, dof_k, KLD_k): the fixed rows.
ANCHORS = [
    (0, "2.002478752", "2.318956313"),
    (1, "2.002480761", "2.318561288"),
    (1000, "2.005572458", "1.928474317"),
    (2500, "2.018783105", "1.373253591"),
    (5000, "2.14233171", "0.6429602214"),
    (7500, "3.07853923", "0.1746942193"),
    (9000, "5.635436088", "0.03485176773"),
    (9808, "8.995552063", "0.01171507781"),
    (9809, "9.001221322", "0.01169849555"),
    (9999, "10.16616991", "0.008915813738"),
]


def t_of(k):
    return T0 + (T1 - T0) * k / (N - 1)


def tanh_sinh(f, a, b, rel=1e-15):
    """The integral of f over (a, b), f possibly singular at the ends.

    f is called as f(x, da, db) with da = x - a and db = b - x computed
    without cancellation, so that an integrand singular at an end can use
    the distance to it directly."""
    half = 0.5 * (b - a)

    def node(t):
        s = 0.5 * math.pi * math.sinh(t)
        e = math.exp(-2.0 * abs(s))
        near = 2.0 * half * e / (1.0 + e)      # distance to the nearer end
        w = half * 0.5 * math.pi * math.cosh(t) * 4.0 * e / (1.0 + e) ** 2
        if s < 0:
            return a + near, near, 2.0 * half - near, w
        return b - near, 2.0 * half - near, near, w

    def total(h, odd_only):
        acc = 0.0
        k = 1 if odd_only else 0
        step = 2 if odd_only else 1
        while True:
            t = k * h
            added = 0.0
            for tt in ((t, -t) if k else (t,)):
                x, da, db, w = node(tt)
                if w == 0.0 or da <= 0.0 or db <= 0.0:
                    continue
                added += w * f(x, da, db)
            acc += added
            if t > 1.0 and abs(added) < 1e-300 + 1e-18 * abs(acc):
                break
            if t > 7.0:
                break
            k += step
        return acc

    h = 0.5
    s = total(h, False) * h
    while True:
        h *= 0.5
        s_new = 0.5 * s + total(h, True) * h
        if abs(s_new - s) <= rel * abs(s_new) or h < 1e-4:
            return s_new
        s = s_new


def kld_student_t(nu):
    """KL(unit-variance t_nu || N(0, 1)) for nu > 2.

    KLD = log c - log sqrt(nu - 2) + log sqrt(2 pi) + 1/2 - (nu + 1)/2 E log(1 + T^2/nu),
    T a standard t_nu, c = Gamma((nu + 1)/2) / (Gamma(nu/2) sqrt(pi)). With
    T = sqrt(nu) cot(u) the expectation is 2 c int_0^(pi/2) sin(u)^(nu - 1) (-2 log sin u) du."""
    log_c = math.lgamma(0.5 * (nu + 1.0)) - math.lgamma(0.5 * nu) - 0.5 * math.log(math.pi)

    def g(u, du0, du1):
        # sin u = cos(pi/2 - u), taken from whichever end is nearer.
        su = math.sin(du0) if du0 < du1 else math.cos(du1)
        ls = math.log(su)
        return math.exp(log_c + (nu - 1.0) * ls) * (-2.0 * ls)

    e = 2.0 * tanh_sinh(g, 0.0, 0.5 * math.pi)
    return log_c - 0.5 * math.log(nu - 2.0) + 0.5 * math.log(2.0 * math.pi) + 0.5 - 0.5 * (nu + 1.0) * e


def pchip(xs, ys):
    """The monotone cubic through (xs, ys), xs ascending: a function of x."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0.0:
            m[i] = 0.0
        else:
            w1, w2 = 2.0 * h[i] + h[i - 1], h[i] + 2.0 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])
    for i, j, o in ((0, 0, 1), (n - 1, n - 2, n - 3)):
        # One-sided three-point end slope, of the sign of the end secant and within 3 times it.
        v = ((2.0 * h[j] + h[o]) * d[j] - h[j] * d[o]) / (h[j] + h[o])
        if v * d[j] <= 0.0:
            v = 0.0
        elif d[j] * d[o] <= 0.0 and abs(v) > 3.0 * abs(d[j]):
            v = 3.0 * d[j]
        m[i] = v

    def f(x):
        lo, hi = 0, n - 1
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if xs[mid] <= x:
                lo = mid
            else:
                hi = mid
        t = (x - xs[lo]) / h[lo]
        h00 = (1 + 2 * t) * (1 - t) ** 2
        h10 = t * (1 - t) ** 2
        h01 = t * t * (3 - 2 * t)
        h11 = t * t * (t - 1)
        return h00 * ys[lo] + h10 * h[lo] * m[lo] + h01 * ys[hi] + h11 * h[lo] * m[hi]

    return f


def sig10(v):
    return "%.10g" % v


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "zarn-pc-priors-table.cpp")

    kts = [t_of(k) for k, _, _ in ANCHORS]
    ratios = [float(kld) / kld_student_t(2.0 + math.exp(t_of(k))) for k, _, kld in ANCHORS]
    factor = pchip(kts, ratios)

    rows = []
    for k in range(N):
        t = t_of(k)
        nu = 2.0 + math.exp(t)
        rows.append((sig10(nu), sig10(factor(t) * kld_student_t(nu))))

    for k, dof, kld in ANCHORS:
        if rows[k] != (dof, kld):
            sys.exit("row %d is %s, not (%s, %s)" % (k, rows[k], dof, kld))
    for k in range(1, N):
        if not (float(rows[k][0]) > float(rows[k - 1][0]) and float(rows[k][1]) < float(rows[k - 1][1])):
            sys.exit("rows %d and %d do not rise in dof and fall in KLD" % (k - 1, k))

    with open(out, "w") as fp:
        fp.write("// The Student-t distance table of zarn_pcp_dof_d: rows (dof_k, KLD_k), dof_k = 2 + exp(t_k),\n")
        fp.write("// t_k = -6 + 8.1 k / 9999. Above about 5 degrees of freedom KLD_k is the divergence of the\n")
        fp.write("// unit-variance Student-t from the standard normal; towards 2 it falls below it.\n")
        fp.write("// Written by scripts/pc-dof-table.py; do not edit.\n")
        fp.write('#include "zarn-priors.h"\n\n')
        fp.write("const double zarn_pcp_dof_table[ZARN_PCP_DOF_TABLE_N][2] = {\n")
        for dof, kld in rows:
            fp.write("\t{%s, %s},\n" % (dof, kld))
        fp.write("};\n")


if __name__ == "__main__":
    main()
