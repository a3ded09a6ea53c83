#!/usr/bin/env python3
"""Writes a Gaussian model with fixed hyperparameters into a folder: n
observations on a first-order random walk of m nodes (sum-to-zero), an
intercept and USER.SCALE on, and, for the comparison, the posterior precision
of the combined latent vector (predictor, walk, intercept) as a triplet file
with the walk's constraint.

    gaussian_model.py FOLDER N M

With --intercept-only it writes instead the model whose size grows with the
data alone: n Gaussian observations of an intercept, the predictor's
precision fixed, the observations' precision the one hyperparameter, every
output at its default (no comparison files):

    gaussian_model.py --intercept-only FOLDER N
"""
import os
import random
import sys

# Fixed precisions: observations, walk, predictor noise, intercept prior.
TAU_Y, TAU_W, KAPPA, TAU_B = 1.0, 10.0, 1e5, 0.001


def write_intercept_only(folder, n):
    """The intercept-only model of n observations into folder."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20270101)
    chunk = 100000
    with open(os.path.join(folder, "y.txt"), "w") as f:
        for start in range(0, n, chunk):
            f.write("".join("%d 1 %.10g\n" % (i, 1.0 + rng.gauss(0.0, 1.0))
                            for i in range(start, min(n, start + chunk))))
    with open(os.path.join(folder, "intercept.txt"), "w") as f:
        for start in range(0, n, chunk):
            f.write("".join("%d 1\n" % i for i in range(start, min(n, start + chunk))))
    with open(os.path.join(folder, "model.ini"), "w") as f:
        f.write("""[problem]
type = problem
dir = results

[predictor]
type = predictor
n = %d
fixed = 1
initial = %r

[observations]
type = data
likelihood = gaussian
link.model = identity
filename = y.txt

[intercept]
type = linear
covariates = intercept.txt
precision = %r
""" % (n, _log(KAPPA), TAU_B))


def main():
    if sys.argv[1] == "--intercept-only":
        write_intercept_only(sys.argv[2], int(sys.argv[3]))
        return
    folder, n, m = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20261231)
    walk = [0.0]
    for _ in range(m - 1):
        walk.append(walk[-1] + rng.gauss(0.0, TAU_W ** -0.5))
    mean = sum(walk) / m
    walk = [w - mean for w in walk]
    index = [i * m // n for i in range(n)]

    def write(name, rows):
        with open(os.path.join(folder, name), "w") as f:
            f.writelines(rows)

    write("y.txt", ("%d 1 %.10g\n" % (i, 1.0 + walk[index[i]] + rng.gauss(0.0, 1.0)) for i in range(n)))
    write("walk-index.txt", ("%d %d\n" % (i, index[i]) for i in range(n)))
    write("intercept.txt", ("%d 1\n" % i for i in range(n)))
    write("model.ini", """[problem]
type = problem
dir = results
mlik = 1

[mode]
type = mode
fixed = 1

[predictor]
type = predictor
n = %d
initial = %r
user.scale = 1
compute = 1

[observations]
type = data
likelihood = gaussian
link.model = identity
filename = y.txt
initial = 0

[walk]
type = ffield
model = rw1
n = %d
covariates = walk-index.txt
constraint = 1
initial = %r

[intercept]
type = linear
covariates = intercept.txt
precision = %r
""" % (n, _log(KAPPA), m, _log(TAU_W), TAU_B))

    # Posterior precision of (eta, walk, intercept): kappa on the predictor
    # plus the data, -kappa to its walk node and to the intercept, the walk's
    # structure, kappa A^T A on the walk and intercept block. Upper triangle,
    # 0-based (i j value).
    N = n + m + 1
    b = n + m
    diag = [0.0] * N
    off = {}

    def add(i, j, v):
        if i == j:
            diag[i] += v
        else:
            key = (min(i, j), max(i, j))
            off[key] = off.get(key, 0.0) + v

    for i in range(n):
        w = n + index[i]
        add(i, i, KAPPA + TAU_Y)
        add(i, w, -KAPPA)
        add(i, b, -KAPPA)
        add(w, w, KAPPA)
        add(w, b, KAPPA)
        add(b, b, KAPPA)
    for j in range(m - 1):
        add(n + j, n + j, TAU_W)
        add(n + j + 1, n + j + 1, TAU_W)
        add(n + j, n + j + 1, -TAU_W)
    add(b, b, TAU_B)
    with open(os.path.join(folder, "Q.txt"), "w") as f:
        for i in range(N):
            f.write("%d %d %.17g\n" % (i, i, diag[i]))
        for (i, j), v in sorted(off.items()):
            f.write("%d %d %.17g\n" % (i, j, v))
    with open(os.path.join(folder, "constr.txt"), "w") as f:
        f.write("1\n")
        f.write("".join("%d\n" % (1 if n <= k < n + m else 0) for k in range(N)))
        f.write("0\n")


def _log(x):
    import math
    return math.log(x)


if __name__ == "__main__":
    main()
