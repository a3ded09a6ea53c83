#!/usr/bin/env python3
"""Prints a results folder of zarn as a table: mean, sd and the quantiles
(those the model file asked for) of every fixed effect and of every
hyperparameter on the user scale, then the log marginal likelihood.

    python3 examples/table.py RESULTS_FOLDER

Reads text and binary (-b) result files alike. Exit status 1 when the folder
is not complete (no ".ok") or cannot be read. Standard library only.
"""

import math
import os
import struct
import sys


def raw(path):
    with open(path, "rb") as f:
        return f.read()


def is_text(data):
    return all(b in b"\t\n\r" or 32 <= b < 127 for b in data)


def numbers(path):
    """The numbers of a result file (text or binary), in file order."""
    data = raw(path)
    if is_text(data):
        out = []
        for tok in data.decode("ascii").split():
            try:
                out.append(float(tok))
            except ValueError:
                pass
        return out
    return list(struct.unpack("=%dd" % (len(data) // 8), data[:len(data) // 8 * 8]))


def text_of(path):
    return raw(path).decode("utf-8", "replace").strip()


def block_row(folder):
    """Mean, sd and the (p, value) quantile pairs of a one-element block."""
    s = os.path.join(folder, "summary.dat")
    mean = sd = float("nan")
    if os.path.exists(s):
        v = numbers(s)
        if len(v) >= 3:
            mean, sd = v[1], v[2]
    q = []
    qf = os.path.join(folder, "quantiles.dat")
    if os.path.exists(qf):
        v = numbers(qf)
        if is_text(raw(qf)):
            v = v[1:]
        else:
            v = v[2:]
        q = [(v[i], v[i + 1]) for i in range(0, len(v) - 1, 2)]
    return mean, sd, q


def fmt(x):
    if x is None:
        return "-"
    if math.isnan(x):
        return "NaN"
    return "%.5g" % x


def read_results(res):
    fixed, hyper, latent = [], [], []
    entries = sorted(os.listdir(res))
    for name in entries:
        folder = os.path.join(res, name)
        if not os.path.isfile(os.path.join(folder, "TAG")):
            continue
        tag = text_of(os.path.join(folder, "TAG"))
        if name.startswith("hyperparameter-2-"):
            hyper.append((name, tag, block_row(folder)))
        elif name.startswith("hyperparameter-") or name.startswith("lincombs."):
            continue
        elif os.path.isfile(os.path.join(folder, "MODEL")):
            latent.append((tag, text_of(os.path.join(folder, "MODEL")), text_of(os.path.join(folder, "N"))))
        elif name + "-user-scale" in entries or name.endswith("-user-scale"):
            continue  # the linear predictor
        elif text_of(os.path.join(folder, "N")) == "1":
            fixed.append((tag, block_row(folder)))
    mlik = []
    mf = os.path.join(res, "marginal-likelihood", "marginal-likelihood.dat")
    if os.path.exists(mf):
        v = numbers(mf)
        mlik = list(zip(["integration", "Gaussian"], v))
    return fixed, hyper, latent, mlik


def print_table(res, out=sys.stdout):
    fixed, hyper, latent, mlik = read_results(res)
    probs = []
    for _, row in fixed + [(t, r) for _, t, r in hyper]:
        if len(row[2]) > len(probs):
            probs = [p for p, _ in row[2]]
    rows = [(t, r) for t, r in fixed] + [(t, r) for _, t, r in hyper]
    width = max([len(t) for t, _ in rows] + [24])
    head = ["mean", "sd"] + ["%g" % p for p in probs]
    line = lambda name, cells: out.write(("  %-*s" % (width, name)) + "".join("%12s" % c for c in cells) + "\n")

    def section(title, items):
        if not items:
            return
        out.write(title + "\n")
        for tag, (mean, sd, q) in items:
            vals = dict(q)
            line(tag, [fmt(mean), fmt(sd)] + [fmt(vals.get(p)) for p in probs])

    line("", head)
    section("Fixed effects", fixed)
    section("Hyperparameters", [(t, r) for _, t, r in hyper])
    if latent:
        out.write("Latent components: %s\n" % ", ".join("%s (%s, %s nodes)" % l for l in latent))
    for kind, v in mlik:
        out.write("Log marginal likelihood (%s): %s\n" % (kind, fmt(v)))


def main(argv):
    if len(argv) != 1:
        sys.exit("usage: python3 examples/table.py RESULTS_FOLDER")
    res = argv[0]
    if not os.path.isdir(res):
        sys.exit("table.py: no results folder [%s]" % res)
    print_table(res)
    if not os.path.exists(os.path.join(res, ".ok")):
        sys.exit("table.py: the results folder [%s] is not complete (no .ok)" % res)


if __name__ == "__main__":
    main(sys.argv[1:])
