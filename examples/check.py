#!/usr/bin/env python3
"""Runs every example through zarn and checks its results folder:

  - the run ends with status 0 and the folder is complete (".ok" written
    last, after every other file);
  - one thread and four threads give the same numbers (1e-12 relative); with
    hyperparameters to estimate, the same hyperparameter marginals (means
    within 0.01 sd, sds within 1%) and latent marginals within 1e-4 sd;
  - the true value of every fixed effect lies within its 0.025 to 0.975
    posterior interval;
  - the posterior of every hyperparameter concentrates toward its true value
    when the simulated data grow (small and large size of examples/simulate.py):
    its sd shrinks, and its mean comes closer to the truth or lies within
    three posterior sd of it;
  - examples/table.py prints every block of each results folder;
  - a linear combination (an example with weights.txt, written to its
    LINCOMB file by examples/lincomb.py) has the mean of the same weighted sum
    of its blocks' node means (1e-6 relative) and an sd no larger than the
    weighted sum of their sds;
  - broken model files (an unknown likelihood, a missing data file, a data
    file with a wrong column count, a graph file that does not match N) end
    with status 1, a message naming the file, section and key, and no ".ok".

    python3 examples/check.py [--zarn build/src/zarn] [--work build/examples-check]

Exit status 1 when a check fails. Standard library only.
"""

import argparse
import io
import math
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import lincomb  # noqa: E402
import table  # noqa: E402

EXAMPLES = ["gaussian-rw1", "gaussian-local-level", "binomial-iid", "poisson-besag", "lincomb"]

# Broken-input cases that the engine does not handle as asked yet; each is
# still run and reported, but does not fail the check. Remove a name here to
# enforce the case.
KNOWN_FAULTS = {}

# With hyperparameters to estimate, one and four threads may give latent
# marginals that differ a little: every configuration's latent mode search
# starts from the mode that its store last held (the previous configuration's
# with one thread, the worker's own copy with several), and the searches meet
# the same mode only to within their tolerance. They must stay within
# LATENT_TOL posterior sd. The hyperparameter marginals must agree: means
# within HYPER_TOL sd and sds within HYPER_TOL relative. Empirical Bayes and
# fixed hyperparameters agree exactly.
LATENT_REASON = "the configurations' latent mode searches start from other modes with one thread than with four"
LATENT_TOL = 1e-5
HYPER_TOL = 0.01

failures, known = [], []


def report(ok, what, detail=""):
    print("%-6s %s%s" % ("ok" if ok else "FAIL", what, (": " + detail) if detail else ""))
    if not ok:
        failures.append(what)


def run_zarn(zarn, folder, args):
    p = subprocess.run([zarn] + args + ["model.ini"], cwd=folder, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, universal_newlines=True)
    return p.returncode, p.stdout, p.stderr


def fresh_copy(src, dst):
    if os.path.exists(dst):
        shutil.rmtree(dst)
    shutil.copytree(src, dst, ignore=shutil.ignore_patterns("results", "README"))
    return dst


def all_numbers(res):
    """path -> numbers of every result file of a folder."""
    out = {}
    for root, _, files in os.walk(res):
        for f in files:
            p = os.path.join(root, f)
            rel = os.path.relpath(p, res)
            if rel in (".hgid", ".ok") or f in ("TAG", "MODEL", "N"):
                continue
            out[rel] = table.numbers(p)
    return out


def same_numbers(a, b, tol=1e-12):
    if sorted(a) != sorted(b):
        return "different files: %s" % " ".join(sorted(set(a) ^ set(b)))
    for f in sorted(a):
        if len(a[f]) != len(b[f]):
            return "%s: %d against %d numbers" % (f, len(a[f]), len(b[f]))
        for k, (x, y) in enumerate(zip(a[f], b[f])):
            if math.isnan(x) and math.isnan(y):
                continue
            if not abs(x - y) <= tol * max(abs(x), abs(y), 1e-300):
                return "%s number %d: %r against %r" % (f, k, x, y)
    return None


def ok_written_last(res):
    ok = os.path.join(res, ".ok")
    if not os.path.exists(ok):
        return False
    t = os.stat(ok).st_mtime_ns
    for root, _, files in os.walk(res):
        for f in files:
            if os.stat(os.path.join(root, f)).st_mtime_ns > t:
                return False
    return True


def read_truth(folder):
    truth = {}
    with open(os.path.join(folder, "truth.txt")) as f:
        for line in f:
            name, value = line.rsplit(" ", 1)
            truth[name] = float(value)
    return truth


def posterior(res):
    fixed, hyper, _, _ = table.read_results(res)
    rows = dict(fixed)
    rows.update({tag: row for _, tag, row in hyper})
    return rows, set(tag for _, tag, _ in hyper)


def run_example(zarn, name, folder, label):
    """Runs one copy with -t 1 and -t 4; returns its results folder, or None."""
    results = {}
    for t in ("1", "4"):
        res = os.path.join(folder, "results")
        if os.path.exists(res):
            shutil.rmtree(res)
        rc, _, err = run_zarn(zarn, folder, ["-b", "-s", "-t", t])
        report(rc == 0, "%s runs (-t %s)" % (label, t), "" if rc == 0 else "status %d: %s" % (rc, err.strip()[-300:]))
        if rc != 0:
            return None
        report(ok_written_last(res), "%s: results folder complete, .ok written last (-t %s)" % (label, t))
        results[t] = all_numbers(res)
        keep = os.path.join(folder, "results-t" + t)
        if os.path.exists(keep):
            shutil.rmtree(keep)
        shutil.copytree(res, keep)
    one = os.path.join(folder, "results-t1")
    diff = same_numbers(results["1"], results["4"])
    what = "%s: -t 1 and -t 4 give the same numbers" % label
    _, hyper = posterior(one)
    if diff is None or not hyper:
        report(diff is None, what, diff or "")
    else:
        print("note   %s: %s" % (what.replace("give", "do not give"), diff))
        check_thread_marginals(label, results["1"], results["4"])
    return one


def summaries(numbers):
    """folder -> (mean, sd) rows of its summary.dat, for every block."""
    out = {}
    for path, v in numbers.items():
        folder, name = os.path.split(path)
        if name == "summary.dat" and folder:
            out[folder] = [(v[i + 1], v[i + 2]) for i in range(0, len(v) - 2, 3)]
    return out


def check_thread_marginals(label, numbers1, numbers4):
    """The marginals of -t 1 against -t 4: the hyperparameters' within HYPER_TOL
    (means in sd, sds relative), the latent nodes' within LATENT_TOL sd."""
    s1, s4 = summaries(numbers1), summaries(numbers4)
    worst = {True: (0.0, "every node equal"), False: (0.0, "every node equal")}
    gap = lambda a, b: 0.0 if math.isnan(a) and math.isnan(b) else abs(a - b)
    for folder in sorted(s1):
        is_hyper = folder.startswith("hyperparameter-")
        for k, ((m1, sd1), (m4, sd4)) in enumerate(zip(s1[folder], s4.get(folder, []))):
            d = max(gap(m1, m4), gap(sd1, sd4))
            d = d / sd1 if sd1 > 0 else float(d > 0)
            if not d <= worst[is_hyper][0]:
                worst[is_hyper] = (d, "%s node %d" % (folder, k))
        if len(s1[folder]) != len(s4.get(folder, [])):
            worst[is_hyper] = (float("inf"), "%s: other node count" % folder)
    d, where = worst[True]
    report(d <= HYPER_TOL, "%s: -t 1 and -t 4 hyperparameter marginals agree within %g sd" % (label, HYPER_TOL),
           "largest %.2g sd, %s" % (d, where))
    d, where = worst[False]
    what = "%s: -t 1 and -t 4 latent marginals within %g sd" % (label, LATENT_TOL)
    report(d <= LATENT_TOL, what, "largest %.2g sd, %s (%s)" % (d, where, LATENT_REASON))


def check_truth(name, folder, res):
    truth = read_truth(folder)
    rows, hyper = posterior(res)
    for tag, value in sorted(truth.items()):
        if tag in hyper:
            continue
        if tag not in rows:
            report(False, "%s: fixed effect [%s] in the results" % (name, tag))
            continue
        q = dict(rows[tag][2])
        lo, hi = q.get(0.025), q.get(0.975)
        ok = lo is not None and hi is not None and lo <= value <= hi
        report(ok, "%s: true %s = %g within its 0.95 interval" % (name, tag, value),
               "[%s, %s]" % (table.fmt(lo), table.fmt(hi)))


def check_growth(name, small, large):
    truth = read_truth(os.path.dirname(small))
    rs, hyper = posterior(small)
    rl, _ = posterior(large)
    for tag in sorted(hyper):
        if tag not in truth:
            continue
        if tag not in rl:
            report(False, "%s: hyperparameter [%s] in the large run" % (name, tag))
            continue
        t, (ms, ss, _), (ml, sl, _) = truth[tag], rs[tag], rl[tag]
        # One simulated data set per size: the large one's mean must be closer
        # to the truth, or within three of its (smaller) posterior sd of it.
        ok = sl < ss and (abs(ml - t) < abs(ms - t) or abs(ml - t) < 3.0 * sl)
        report(ok, "%s: posterior of [%s] concentrates toward %g as the data grow" % (name, tag, t),
               "mean (sd) %s (%s) small -> %s (%s) large" %
               (table.fmt(ms), table.fmt(ss), table.fmt(ml), table.fmt(sl)))


def check_table(name, res):
    """table.py names every block of the folder (a linear combination by its
    LINCOMB section name)."""
    out = io.StringIO()
    table.print_table(res, out)
    text = out.getvalue()
    names = [tag for folder, kind, tag, _, _ in table.blocks(res) if kind != "lincomb"]
    names += [n for n, _ in table.lincombs(res)]
    missing = [n for n in names if n not in text]
    report(not missing, "%s: table.py prints every block" % name, ("missing " + ", ".join(missing)) if missing else "")


def check_lincomb(name, folder, res):
    """The combination of weights.txt against the same weighted sum of the
    blocks' node means and sds of the results folder."""
    path = os.path.join(folder, "weights.txt")
    if not os.path.exists(path):
        return
    mean, sd_bound = 0.0, 0.0
    for block, pairs in lincomb.read_table(path):
        nodes = table.block_rows(os.path.join(res, block))
        for pos, w in pairs:
            mean += w * nodes[pos - 1][1]
            sd_bound += abs(w) * nodes[pos - 1][2]
    combos = table.lincombs(res)
    report(len(combos) == 1, "%s: one linear combination in the results" % name, "%d found" % len(combos))
    if len(combos) != 1:
        return
    m, sd, _ = combos[0][1]
    report(abs(m - mean) <= 1e-6 * max(abs(mean), sd_bound), "%s: combination mean is the weighted sum of node means" %
           name, "%s against %s" % (table.fmt(m), table.fmt(mean)))
    report(0.0 < sd <= sd_bound * (1.0 + 1e-9), "%s: combination sd within the weighted sum of node sds" % name,
           "%s against %s" % (table.fmt(sd), table.fmt(sd_bound)))


def edit(path, old, new):
    with open(path) as f:
        text = f.read()
    assert old in text, (path, old)
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))


def drop_column(path, col):
    with open(path) as f:
        rows = [line.split() for line in f if line.strip()]
    with open(path, "w") as f:
        for r in rows:
            f.write(" ".join(r[:col] + r[col + 1:]) + "\n")


def shrink_graph(path, n):
    with open(path) as f:
        lines = f.read().split("\n")
    out = [str(n)]
    for line in lines[1:n + 1]:
        v = [int(t) for t in line.split()]
        nb = [j for j in v[2:] if j < n]
        out.append(" ".join(str(x) for x in [v[0], len(nb)] + nb))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def check_refusals(zarn, work):
    base = os.path.join(HERE, "poisson-besag")
    cases = [
        ("unknown likelihood", lambda d: edit(d + "/model.ini", "likelihood = poisson", "likelihood = poissonx"),
         ["observations", "likelihood"]),
        ("missing data file", lambda d: edit(d + "/model.ini", "filename = y.txt", "filename = missing.txt"),
         ["missing.txt", "observations", "filename"]),
        ("data file with a wrong column count", lambda d: drop_column(d + "/y.txt", 1),
         ["y.txt", "observations", "filename"]),
        ("graph file that does not match N", lambda d: shrink_graph(d + "/lattice.graph", 30),
         ["lattice.graph", "region", "graph"]),
    ]
    for label, broken, words in cases:
        d = fresh_copy(base, os.path.join(work, "refused"))
        # Hyperparameters fixed: the refusal must not depend on their estimation.
        with open(d + "/model.ini", "a") as f:
            f.write("\n[mode]\ntype = mode\nfixed = 1\n")
        broken(d)
        rc, _, err = run_zarn(zarn, d, ["-s"])
        problems = []
        if rc != 1:
            problems.append("status %d" % rc)
        missing = [w for w in words if w.lower() not in err.lower()]
        if missing:
            problems.append("message lacks %s" % ", ".join(missing))
        if os.path.exists(os.path.join(d, "results", ".ok")):
            problems.append("results folder looks complete")
        what = "refused: %s" % label
        if problems and label in KNOWN_FAULTS:
            print("known  %s: %s (%s)" % (what, "; ".join(problems), KNOWN_FAULTS[label]))
            known.append(label)
        else:
            report(not problems, what, "; ".join(problems))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--zarn", default=os.path.join(HERE, "..", "build", "src", "zarn"))
    ap.add_argument("--work", default=os.path.join(HERE, "..", "build", "examples-check"))
    ap.add_argument("names", nargs="*", help="examples (default: all)")
    args = ap.parse_args(argv)
    zarn = os.path.abspath(args.zarn)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    for name in args.names or EXAMPLES:
        small = fresh_copy(os.path.join(HERE, name), os.path.join(work, name))
        res = run_example(zarn, name, small, name)
        if res is None:
            continue
        check_truth(name, small, res)
        check_table(name, res)
        check_lincomb(name, small, res)
        big = os.path.join(work, "large")
        subprocess.run([sys.executable, os.path.join(HERE, "simulate.py"), "--size", "large", "--out", big, name],
                       check=True, stdout=subprocess.DEVNULL)
        big_res = run_example(zarn, name, os.path.join(big, name), name + " (large)")
        if big_res is None:
            continue
        check_truth(name + " (large)", os.path.join(big, name), big_res)
        check_lincomb(name + " (large)", os.path.join(big, name), big_res)
        check_growth(name, res, big_res)
    if not args.names:
        check_refusals(zarn, work)

    print("examples: %d failed, %d known engine faults" % (len(failures), len(known)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
