#!/usr/bin/env python3
"""Prints a results folder of zarn as tables: mean, sd and the quantiles
(those the model file asked for) of every fixed effect, every linear
combination and every hyperparameter (user and internal scale); the first
rows of the linear predictor and of each latent component with their node
counts; then the log marginal likelihood, the DIC, the effective number of
parameters and the CPO, PIT and PO summaries where the folder holds them.

    python3 examples/table.py RESULTS_FOLDER [--rows K]
    python3 examples/table.py RESULTS_FOLDER --marginals BLOCK [NODE]

--rows K shows K rows of each multi-node block (default 3). --marginals
writes the marginal density of one node (0-based, default 0) of a block (its
folder name or its TAG) as two columns, x and density. Reads text and binary
(-b) result files alike. Exit status 1 when the folder is not complete (no
".ok") or cannot be read. Standard library only.
"""

import argparse
import math
import os
import struct
import sys


def raw(path):
    with open(path, "rb") as f:
        return f.read()


def is_text(data):
    return all(b in b"\t\n\r" or 32 <= b < 127 for b in data)


def floats(tokens):
    out = []
    for tok in tokens:
        try:
            out.append(float(tok))
        except ValueError:
            pass
    return out


def numbers(path):
    """The numbers of a result file (text or binary), in file order."""
    data = raw(path)
    if is_text(data):
        return floats(data.decode("ascii").split())
    return list(struct.unpack("=%dd" % (len(data) // 8), data[:len(data) // 8 * 8]))


def text_of(path):
    return raw(path).decode("utf-8", "replace").strip()


def rows(path, counted):
    """The rows of a per-node result file as lists of numbers. Text: one row per
    line. Binary: counted rows are (label, count k, 2 k numbers) as in
    "quantiles.dat" and "marginal-densities.dat", the others fixed-width rows
    of the text form's width, which is then given as counted = -width."""
    data = raw(path)
    if is_text(data):
        return [floats(line.split()) for line in data.decode("ascii").splitlines() if line.strip()]
    v = numbers(path)
    out, i = [], 0
    if counted is True:
        while i + 1 < len(v):
            k = int(v[i + 1])
            out.append([v[i]] + v[i + 2:i + 2 + 2 * k])
            i += 2 + 2 * k
    else:
        w = -counted
        out = [v[j:j + w] for j in range(0, len(v) - w + 1, w)]
    return out


def pairs(row):
    """(p, value) pairs of a quantile or density row (label first)."""
    return [(row[i], row[i + 1]) for i in range(1, len(row) - 1, 2)]


def block_rows(folder):
    """Per node: (label, mean, sd, [(p, value), ...]) of a block folder."""
    s = os.path.join(folder, "summary.dat")
    q = os.path.join(folder, "quantiles.dat")
    summ = rows(s, -3) if os.path.exists(s) else []
    quant = rows(q, True) if os.path.exists(q) else []
    n = max(len(summ), len(quant))
    out = []
    for i in range(n):
        label, mean, sd = (summ[i] + [float("nan")] * 3)[:3] if i < len(summ) else (float(i), float("nan"), float("nan"))
        out.append((label, mean, sd, pairs(quant[i]) if i < len(quant) else []))
    return out


def block_row(folder):
    """Mean, sd and the (p, value) quantile pairs of a one-element block."""
    r = block_rows(folder)
    if not r:
        return float("nan"), float("nan"), []
    return r[0][1], r[0][2], r[0][3]


def fmt(x):
    if x is None:
        return "-"
    if math.isnan(x):
        return "NaN"
    return "%.5g" % x


def blocks(res):
    """Every block folder of a results folder: (folder name, kind, tag, model or None, node count), in
    the order predictor, fixed, lincomb, hyper-user, hyper-internal, latent."""
    out = []
    entries = sorted(os.listdir(res))
    for name in entries:
        folder = os.path.join(res, name)
        if not os.path.isfile(os.path.join(folder, "TAG")):
            continue
        tag = text_of(os.path.join(folder, "TAG"))
        n = int(text_of(os.path.join(folder, "N"))) if os.path.isfile(os.path.join(folder, "N")) else 0
        model = text_of(os.path.join(folder, "MODEL")) if os.path.isfile(os.path.join(folder, "MODEL")) else None
        if name.startswith("hyperparameter-2-"):
            kind = "hyper"
        elif name.startswith("hyperparameter-"):
            kind = "hyper-internal"
        elif name.startswith("lincombs."):
            kind = "lincomb"
        elif model is not None:
            kind = "latent"
        elif name + "-user-scale" in entries or name.endswith("-user-scale"):
            kind = "predictor"
        elif n == 1:
            kind = "fixed"
        else:
            kind = "other"
        out.append((name, kind, tag, model, n))
    return out


def read_results(res):
    """(fixed, hyper, latent, mlik): [(tag, row)], [(folder, tag, row)],
    [(tag, model, nodes)], [(kind, value)], row = (mean, sd, quantile pairs)."""
    fixed, hyper, latent = [], [], []
    for name, kind, tag, model, n in blocks(res):
        folder = os.path.join(res, name)
        if kind == "hyper":
            hyper.append((name, tag, block_row(folder)))
        elif kind == "latent":
            latent.append((tag, model, str(n)))
        elif kind == "fixed":
            fixed.append((tag, block_row(folder)))
    mlik = []
    mf = os.path.join(res, "marginal-likelihood", "marginal-likelihood.dat")
    if os.path.exists(mf):
        mlik = list(zip(["integration", "Gaussian"], numbers(mf)))
    return fixed, hyper, latent, mlik


def lincombs(res):
    """[(name, (mean, sd, quantile pairs))] of the derived linear combinations
    (or of those in the latent field when there are no derived ones)."""
    for folder in ("lincombs.derived.all", "lincombs.all"):
        path = os.path.join(res, folder)
        if os.path.isdir(path):
            names = text_of(os.path.join(path, "NAMES")).split("\n") if os.path.exists(
                os.path.join(path, "NAMES")) else []
            r = block_rows(path)
            return [(names[i] if i < len(names) else "lincomb %d" % (i + 1), r[i][1:]) for i in range(len(r))]
    return []


def observation_values(path):
    """The per-observation values of a "cpo" file (text rows "i value", binary
    count then pairs)."""
    data = raw(path)
    v = numbers(path)
    if not is_text(data) and v:
        v = v[1:]
    return [v[i + 1] for i in range(0, len(v) - 1, 2)]


def summary_line(what, v):
    v = [x for x in v if not math.isnan(x)]
    if not v:
        return "%s: no values" % what
    v.sort()
    mean = sum(v) / len(v)
    return "%s: %d values, mean %s, min %s, median %s, max %s" % (
        what, len(v), fmt(mean), fmt(v[0]), fmt(v[len(v) // 2]), fmt(v[-1]))


def print_table(res, out=sys.stdout, show=3):
    fixed, hyper, latent, mlik = read_results(res)
    all_blocks = blocks(res)
    internal = [(tag, block_row(os.path.join(res, name))) for name, kind, tag, _, _ in all_blocks
                if kind == "hyper-internal"]
    combos = lincombs(res)
    multi = [(name, kind, tag, model, n) for name, kind, tag, model, n in all_blocks
             if kind in ("predictor", "latent", "other")]
    multi.sort(key=lambda b: (0 if b[1] == "predictor" else 1, b[2]))
    multi_rows = {b[0]: block_rows(os.path.join(res, b[0])) for b in multi}

    single = fixed + combos + [(t, r) for _, t, r in hyper] + internal
    probs = []
    for _, row in single:
        if len(row[2]) > len(probs):
            probs = [p for p, _ in row[2]]
    for rs in multi_rows.values():
        for r in rs[:show]:
            if len(r[3]) > len(probs):
                probs = [p for p, _ in r[3]]
    width = max([len(t) for t, _ in single] + [len(b[2]) + 8 for b in multi] + [24])
    head = ["mean", "sd"] + ["%g" % p for p in probs]
    line = lambda name, cells: out.write(("  %-*s" % (width, name)) + "".join("%12s" % c for c in cells) + "\n")

    def cells(mean, sd, q):
        vals = dict(q)
        return [fmt(mean), fmt(sd)] + [fmt(vals.get(p)) for p in probs]

    def section(title, items):
        if not items:
            return
        out.write(title + "\n")
        for tag, (mean, sd, q) in items:
            line(tag, cells(mean, sd, q))

    line("", head)
    section("Fixed effects", fixed)
    section("Linear combinations", combos)
    section("Hyperparameters", [(t, r) for _, t, r in hyper])
    section("Hyperparameters (internal scale)", internal)
    if latent:
        out.write("Latent components: %s\n" % ", ".join("%s (%s, %s nodes)" % l for l in latent))
    for name, kind, tag, model, n in multi:
        r = multi_rows[name]
        what = "%s (%s, %d nodes" % (tag, model, n) if model else "%s (%d nodes" % (tag, n)
        out.write("%s%s):\n" % (what, "" if len(r) <= show else ", first %d" % show))
        # Rows by 0-based node, as COVARIATES counts them (the files' labels are
        # the locations of a component, 1 .. N by default).
        for i, (_, mean, sd, q) in enumerate(r[:show]):
            line("%s[%d]" % (tag, i), cells(mean, sd, q))
    for kind, v in mlik:
        out.write("Log marginal likelihood (%s): %s\n" % (kind, fmt(v)))
    dic = os.path.join(res, "dic", "dic.dat")
    if os.path.exists(dic):
        v = numbers(dic)
        if len(v) >= 4:
            out.write("DIC: %s (mean deviance %s, deviance of the mean %s, effective number of parameters %s)\n" %
                      (fmt(v[3]), fmt(v[0]), fmt(v[1]), fmt(v[2])))
    neffp = os.path.join(res, "neffp", "neffp.dat")
    if os.path.exists(neffp):
        v = numbers(neffp)
        if len(v) >= 3 and any(x != 0.0 for x in v):
            out.write("Effective number of parameters: %s (sd %s), equivalent replicates %s\n" %
                      (fmt(v[0]), fmt(v[1]), fmt(v[2])))
    cpo = os.path.join(res, "cpo")
    if os.path.isdir(cpo):
        s = os.path.join(cpo, "summary.dat")
        if os.path.exists(s):
            v = numbers(s)
            if len(v) >= 2:
                out.write("CPO: mean %s, geometric mean %s\n" % (fmt(v[0]), fmt(v[1])))
        for f, what in (("cpo.dat", "CPO"), ("pit.dat", "PIT"), ("failure.dat", "CPO failure")):
            path = os.path.join(cpo, f)
            if os.path.exists(path):
                out.write(summary_line(what, observation_values(path)) + "\n")
    po = os.path.join(res, "po", "po.dat")
    if os.path.exists(po):
        out.write(summary_line("PO", [r[1] for r in rows_po(po)]) + "\n")


def rows_po(path):
    """(observation, po, variance) rows of "po/po.dat" (binary: count first)."""
    data = raw(path)
    v = numbers(path)
    if not is_text(data) and v:
        v = v[1:]
    return [v[i:i + 3] for i in range(0, len(v) - 2, 3)]


def write_marginal(res, block, node, out=sys.stdout):
    """Writes node's marginal density of block (folder name, TAG, or the name of a
    LINCOMB section, which gives the node) as "x density" lines."""
    folder = None
    for name, kind, tag, _, _ in blocks(res):
        if name == block or tag == block:
            folder = os.path.join(res, name)
            break
        # A linear combination by its LINCOMB section name: its node of the block.
        names = os.path.join(res, name, "NAMES")
        if kind == "lincomb" and os.path.exists(names) and block in text_of(names).split("\n"):
            folder, node = os.path.join(res, name), text_of(names).split("\n").index(block)
            break
    if folder is None:
        sys.exit("table.py: no block [%s] in [%s]" % (block, res))
    path = os.path.join(folder, "marginal-densities.dat")
    if not os.path.exists(path):
        sys.exit("table.py: block [%s] has no marginal-densities.dat" % block)
    r = rows(path, True)
    if not 0 <= node < len(r):
        sys.exit("table.py: block [%s] has %d nodes, no node %d" % (block, len(r), node))
    for x, d in pairs(r[node]):
        out.write("%.10g %.10g\n" % (x, d))


def main(argv):
    ap = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].strip())
    ap.add_argument("folder")
    ap.add_argument("--rows", type=int, default=3)
    ap.add_argument("--marginals", nargs="+", metavar=("BLOCK", "NODE"))
    args = ap.parse_args(argv)
    res = args.folder
    if not os.path.isdir(res):
        sys.exit("table.py: no results folder [%s]" % res)
    if args.marginals:
        if len(args.marginals) > 2:
            sys.exit("table.py: --marginals BLOCK [NODE]")
        write_marginal(res, args.marginals[0], int(args.marginals[1]) if len(args.marginals) > 1 else 0)
    else:
        print_table(res, show=args.rows)
    if not os.path.exists(os.path.join(res, ".ok")):
        sys.exit("table.py: the results folder [%s] is not complete (no .ok)" % res)


if __name__ == "__main__":
    main(sys.argv[1:])
