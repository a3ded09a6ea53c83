#!/usr/bin/env python3
"""Simulates the data of the examples with a fixed seed, so that each
example's true parameter values are known (they are listed in truth.txt
beside the data).

    python3 examples/simulate.py [--size small|large] [--out DIR] [NAME ...]

Without --out the data go into the example's own folder (the files kept in
the tree are the small size); with --out DIR each example is written to
DIR/NAME together with a copy of its model.ini. Standard library only.
"""

import argparse
import math
import os
import random
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import lincomb  # noqa: E402
SEED = 20261231


def write_rows(path, rows):
    with open(path, "w") as f:
        for row in rows:
            f.write(" ".join(fmt(v) for v in row) + "\n")


def fmt(v):
    if isinstance(v, int):
        return str(v)
    return "%.10g" % v


def write_truth(folder, truth):
    with open(os.path.join(folder, "truth.txt"), "w") as f:
        for name, value in truth:
            f.write("%s %s\n" % (name, fmt(value)))


def poisson(rng, mean):
    # Counting unit-rate arrivals up to the mean; exact for the moderate
    # means used here.
    k, t = 0, rng.expovariate(1.0)
    while t < mean:
        k += 1
        t += rng.expovariate(1.0)
    return k


def binomial(rng, n, p):
    return sum(1 for _ in range(n) if rng.random() < p)


def expit(x):
    return 1.0 / (1.0 + math.exp(-x))


def centred(v):
    m = sum(v) / len(v)
    return [x - m for x in v]


def gaussian_fixed(rng, folder, size):
    """Gaussian observations on a first-order random walk (5 nodes, reused
    cyclically), an IID effect, an intercept and known offsets, with every
    precision fixed in the model file at the value simulated from."""
    n, m = (20, 5) if size == "small" else (80, 5)
    tau_y, tau_rw, tau_u, tau_eta = math.exp(0.5), math.exp(1.0), math.exp(0.0), math.exp(9.0)
    b0 = -0.3
    walk = [0.0]
    for _ in range(m - 1):
        walk.append(walk[-1] + rng.gauss(0.0, 1.0 / math.sqrt(tau_rw)))
    walk = centred(walk)
    off = [0.05 * i for i in range(n)]
    y = []
    for i in range(n):
        u = rng.gauss(0.0, 1.0 / math.sqrt(tau_u))
        eta = b0 + walk[i % m] + u + off[i] + rng.gauss(0.0, 1.0 / math.sqrt(tau_eta))
        y.append(eta + rng.gauss(0.0, 1.0 / math.sqrt(tau_y)))
    write_rows(os.path.join(folder, "y.txt"), [(i, 1, y[i]) for i in range(n)])
    write_rows(os.path.join(folder, "offset.txt"), [(i, off[i]) for i in range(n)])
    write_rows(os.path.join(folder, "walk-index.txt"), [(i, i % m) for i in range(n)])
    write_rows(os.path.join(folder, "iid-index.txt"), [(i, i) for i in range(n)])
    write_rows(os.path.join(folder, "intercept.txt"), [(i, 1) for i in range(n)])
    return [("intercept", b0)], {"predictor": n, "unit": n}


LINCOMB_TABLE = """# block position weight: the level at the fourth node of the walk less the
# level at its second, plus the intercept
intercept 1 1
walk 4 1
walk 2 -1
"""


def gaussian_lincomb(rng, folder, size):
    """The data of gaussian-rw1 (from its own generator, so the same data) and
    one linear combination of its latent field, written as weights.txt and,
    through examples/lincomb.py, as the binary contrast.lincomb that the model
    file reads."""
    truth, sizes = gaussian_fixed(random.Random("gaussian-rw1 %d %s" % (SEED, size)), folder, size)
    table = os.path.join(folder, "weights.txt")
    with open(table, "w") as f:
        f.write(LINCOMB_TABLE)
    lincomb.write(table, os.path.join(folder, "contrast.lincomb"))
    return truth, sizes


def gaussian_local_level(rng, folder, size):
    """A local-level time series: y_t = b0 + mu_t + e_t with mu a first-order
    random walk (centred, as its sum-to-zero constraint asks)."""
    n = 100 if size == "small" else 800
    tau_y, tau_rw, b0 = 4.0, 25.0, 1.5
    mu = [0.0]
    for _ in range(n - 1):
        mu.append(mu[-1] + rng.gauss(0.0, 1.0 / math.sqrt(tau_rw)))
    mu = centred(mu)
    y = [b0 + mu[t] + rng.gauss(0.0, 1.0 / math.sqrt(tau_y)) for t in range(n)]
    write_rows(os.path.join(folder, "y.txt"), [(t, 1, y[t]) for t in range(n)])
    write_rows(os.path.join(folder, "time.txt"), [(t, t) for t in range(n)])
    write_rows(os.path.join(folder, "intercept.txt"), [(t, 1) for t in range(n)])
    return [("intercept", b0), ("Precision for the Gaussian observations", tau_y),
            ("Precision for level", tau_rw)], {"predictor": n, "level": n}


def binomial_iid(rng, folder, size, groups=None, per_group=10):
    """Binomial counts with a logit link, an intercept, one covariate and an
    IID group effect."""
    if groups is None:
        groups = 30 if size == "small" else 300
    n = groups * per_group
    b0, b1, tau_u = -0.5, 1.0, 2.0
    u = [rng.gauss(0.0, 1.0 / math.sqrt(tau_u)) for _ in range(groups)]
    rows, x, g = [], [], []
    for i in range(n):
        gi = i // per_group
        xi = rng.uniform(-1.0, 1.0)
        trials = 5 + rng.randrange(6)
        rows.append((i, trials, binomial(rng, trials, expit(b0 + b1 * xi + u[gi]))))
        x.append(xi)
        g.append(gi)
    write_rows(os.path.join(folder, "y.txt"), rows)
    write_rows(os.path.join(folder, "x.txt"), [(i, x[i]) for i in range(n)])
    write_rows(os.path.join(folder, "group.txt"), [(i, g[i]) for i in range(n)])
    write_rows(os.path.join(folder, "intercept.txt"), [(i, 1) for i in range(n)])
    return [("intercept", b0), ("x", b1), ("Precision for group", tau_u)], {"predictor": n, "group": groups}


def lattice_graph(rows, cols):
    nb = []
    for r in range(rows):
        for c in range(cols):
            s = []
            if r > 0:
                s.append((r - 1) * cols + c)
            if c > 0:
                s.append(r * cols + c - 1)
            if c + 1 < cols:
                s.append(r * cols + c + 1)
            if r + 1 < rows:
                s.append((r + 1) * cols + c)
            nb.append(s)
    return nb


def besag_sample(rng, nb, tau):
    """One draw of the intrinsic Besag field of precision tau on the graph,
    under its sum-to-zero constraint: a draw with precision tau (Q + eps I),
    which shares the eigenvectors of Q, with its mean removed."""
    n, eps = len(nb), 1e-8
    a = [[0.0] * n for _ in range(n)]
    for i in range(n):
        a[i][i] = tau * (len(nb[i]) + eps)
        for j in nb[i]:
            a[i][j] = -tau
    # Dense Cholesky a = L L^T, then solve L^T x = z.
    for j in range(n):
        s = a[j][j] - sum(a[j][k] * a[j][k] for k in range(j))
        a[j][j] = math.sqrt(s)
        for i in range(j + 1, n):
            a[i][j] = (a[i][j] - sum(a[i][k] * a[j][k] for k in range(j))) / a[j][j]
    z = [rng.gauss(0.0, 1.0) for _ in range(n)]
    x = [0.0] * n
    for i in reversed(range(n)):
        x[i] = (z[i] - sum(a[k][i] * x[k] for k in range(i + 1, n))) / a[i][i]
    return centred(x)


def poisson_besag(rng, folder, size):
    """Poisson counts with known expected counts E on a lattice of regions:
    log(mean / E) = b0 + b1 x + s, s a Besag field on the lattice graph."""
    side = 6 if size == "small" else 16
    nb = lattice_graph(side, side)
    n = len(nb)
    b0, b1, tau_s = -0.2, 0.3, 2.0
    s = besag_sample(rng, nb, tau_s)
    rows, x = [], []
    for i in range(n):
        xi = rng.gauss(0.0, 1.0)
        e = 10.0 + 20.0 * rng.random()
        rows.append((i, e, poisson(rng, e * math.exp(b0 + b1 * xi + s[i]))))
        x.append(xi)
    with open(os.path.join(folder, "lattice.graph"), "w") as f:
        f.write("%d\n" % n)
        for i in range(n):
            f.write(" ".join(str(v) for v in [i, len(nb[i])] + nb[i]) + "\n")
    write_rows(os.path.join(folder, "y.txt"), rows)
    write_rows(os.path.join(folder, "x.txt"), [(i, x[i]) for i in range(n)])
    write_rows(os.path.join(folder, "region.txt"), [(i, i) for i in range(n)])
    write_rows(os.path.join(folder, "intercept.txt"), [(i, 1) for i in range(n)])
    return [("intercept", b0), ("x", b1), ("Precision for region", tau_s)], {"predictor": n, "region": n}


EXAMPLES = {
    "gaussian-rw1": gaussian_fixed,
    "gaussian-local-level": gaussian_local_level,
    "binomial-iid": binomial_iid,
    "poisson-besag": poisson_besag,
    "lincomb": gaussian_lincomb,
}


def substitute_sizes(text, sizes):
    # The sizes of the predictor and of the latent components follow the data.
    out, section = [], None
    for line in text.splitlines(True):
        s = line.strip()
        if s.startswith("[") and s.endswith("]"):
            section = s[1:-1]
        key = s.split("=", 1)[0].strip().lower()
        if key == "n" and section in sizes:
            line = "n = %d\n" % sizes[section]
        out.append(line)
    return "".join(out)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--size", choices=["small", "large"], default="small")
    ap.add_argument("--out", help="write each example to OUT/NAME with its model.ini")
    ap.add_argument("names", nargs="*", help="examples (default: all)")
    args = ap.parse_args(argv)
    for name in args.names or sorted(EXAMPLES):
        if name not in EXAMPLES:
            sys.exit("simulate.py: no example [%s]; known: %s" % (name, " ".join(sorted(EXAMPLES))))
        folder = os.path.join(args.out, name) if args.out else os.path.join(HERE, name)
        os.makedirs(folder, exist_ok=True)
        # One generator per example, so that each data set is fixed on its own.
        rng = random.Random("%s %d %s" % (name, SEED, args.size))
        truth, sizes = EXAMPLES[name](rng, folder, args.size)
        write_truth(folder, truth)
        if args.out:
            with open(os.path.join(HERE, name, "model.ini")) as f:
                text = f.read()
            with open(os.path.join(folder, "model.ini"), "w") as f:
                f.write(substitute_sizes(text, sizes))
        print("%s: data (%s) in %s" % (name, args.size, folder))


if __name__ == "__main__":
    main(sys.argv[1:])
