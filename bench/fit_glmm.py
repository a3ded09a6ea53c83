#!/usr/bin/env python3
"""Whole-process fits of a binomial GLMM with an IID group effect: zarn in its
default mode against peers fitted in the same run on the same simulated data
(the model of examples/binomial-iid: logit p = b0 + b1 x + u_group, with the
priors of its model file). Prints

    fit glmm-binomial n_obs=N groups=G seconds_ratio=R mean_diff_sd=D

against the Laplace fit of glmer (R package lme4), R = zarn seconds over
lme4 seconds (both whole processes) and D the largest difference of the
fixed-effect means in units of zarn's posterior sd, and

    fit glmm-binomial-mcmc n_obs=N seconds_ratio=R

against JAGS (rjags) run until the effective sample size of the group
precision reaches 1000. Each line is followed by a # line of raw times and
the peers' versions. zarn's seconds are the median of five runs at 10^3
observations (the raw times follow as zarn_runs), of one run at 10^5. A value that cannot be had is printed as NA, with the
reason on the # line. The peers are separate processes, never linked.

    python3 bench/fit_glmm.py ZARN WORK_DIR

With ZARN_FIT_GLMM_N=N in the environment only the glmm-binomial line of
n_obs=N is run (no MCMC line).
"""

import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")
sys.path.insert(0, EXAMPLES)
import simulate  # noqa: E402
import table  # noqa: E402

# (observations, groups) of the Laplace-fit lines, and of the MCMC line.
SIZES = [(1000, 100), (100000, 1000)]
MCMC_SIZE = (1000, 100)

LME4 = r"""
t0 <- proc.time()
suppressMessages(library(lme4))
d <- read.table("y.txt"); x <- read.table("x.txt")[, 2]; g <- factor(read.table("group.txt")[, 2])
t1 <- proc.time()
fit <- glmer(cbind(d[, 3], d[, 2] - d[, 3]) ~ x + (1 | g), family = binomial)
t2 <- proc.time()
b <- fixef(fit); s <- sqrt(diag(as.matrix(vcov(fit))))
cat("intercept", b[1], s[1], "\n")
cat("x", b[2], s[2], "\n")
cat("glmer_seconds", (t2 - t1)[["elapsed"]], "\n")
cat("versions R", paste(R.version$major, R.version$minor, sep = "."), "lme4",
    as.character(packageVersion("lme4")), "\n")
"""

JAGS = r"""
suppressMessages(library(rjags))
d <- read.table("y.txt"); x <- read.table("x.txt")[, 2]; g <- read.table("group.txt")[, 2] + 1
model <- "model {
  for (i in 1:N) {
    y[i] ~ dbin(p[i], n[i])
    logit(p[i]) <- b0 + b1 * x[i] + u[g[i]]
  }
  for (j in 1:G) { u[j] ~ dnorm(0, tau) }
  b0 ~ dnorm(0, 0.001)
  b1 ~ dnorm(0, 0.001)
  tau ~ dgamma(1, 0.01)
}"
data <- list(y = d[, 3], n = d[, 2], x = x, g = g, N = nrow(d), G = max(g))
set.seed(1)
m <- jags.model(textConnection(model), data = data, n.chains = 1, n.adapt = 1000, quiet = TRUE,
                inits = list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1))
update(m, 1000, progress.bar = "none")
draws <- NULL; ess <- 0; iter <- 0
while (ess < 1000 && iter < 500000) {
  s <- coda.samples(m, "tau", n.iter = 1000, progress.bar = "none")[[1]]
  draws <- rbind(draws, as.matrix(s)); iter <- iter + 1000
  ess <- coda::effectiveSize(draws[, "tau"])
}
cat("iterations", iter, "\n")
cat("ess", ess, "\n")
cat("versions rjags", as.character(packageVersion("rjags")), "\n")
"""


def timed(cmd, cwd):
    t = time.monotonic()
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    return time.monotonic() - t, p


def last_lines(text, n=2):
    return " | ".join(line.strip() for line in text.strip().splitlines()[-n:])


def have(cmd):
    return shutil.which(cmd) is not None


def peer_version(pkg):
    p = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, universal_newlines=True)
    return p.stdout.strip() or "unknown"


def make_data(folder, n, groups):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    rng = random.Random("glmm-binomial %d %d" % (n, groups))
    _, sizes = simulate.binomial_iid(rng, folder, None, groups=groups, per_group=n // groups)
    with open(os.path.join(EXAMPLES, "binomial-iid", "model.ini")) as f:
        text = f.read()
    # As glmer, no marginals of the linear predictor: only the fixed effects,
    # the group effect and its precision.
    text = text.replace("compute = 1\n", "compute = 0\n")
    with open(os.path.join(folder, "model.ini"), "w") as f:
        f.write(simulate.substitute_sizes(text, sizes))


def zarn_runs(n):
    """Whole-process runs of zarn whose median is taken: several for a small
    model, whose run of a fraction of a second a busy machine can stretch
    many times over, one for a large one."""
    return 5 if n <= 10000 else 1


def run_zarn(zarn, folder, runs=1):
    """Median whole-process seconds of runs runs (each into a new results
    folder), their raw seconds, and {fixed effect: (mean, sd)} of the last
    run, or a reason in its place."""
    res = os.path.join(folder, "results")
    times = []
    for _ in range(runs):
        if os.path.exists(res):
            shutil.rmtree(res)
        secs, p = timed([zarn, "-s", "-b", "model.ini"], folder)
        times.append(secs)
        if p.returncode != 0 or not os.path.exists(os.path.join(res, ".ok")):
            return secs, times, "zarn status %d: %s" % (p.returncode, last_lines(p.stderr))
    fixed, _, _, _ = table.read_results(res)
    return sorted(times)[len(times) // 2], times, {tag: (row[0], row[1]) for tag, row in fixed}


def zarn_notes(zsecs, times, zfit):
    notes = ["zarn_seconds=%.3f" % zsecs]
    if len(times) > 1:
        notes.append("zarn_runs=" + ",".join("%.3f" % t for t in times))
    return notes + ([zfit] if isinstance(zfit, str) else [])


def run_peer(folder, name, script, needs):
    """Runs an R script of a peer in folder: (seconds, {first word: rest} of
    its output lines), or (None, reason)."""
    absent = [c for c in needs if not have(c)]
    if absent:
        return None, "%s absent: no %s (bench/run installs the peers)" % (name, " or ".join(absent))
    with open(os.path.join(folder, name + ".R"), "w") as f:
        f.write(script)
    secs, p = timed(["Rscript", name + ".R"], folder)
    if p.returncode != 0:
        return None, "%s failed: %s" % (name, last_lines(p.stderr))
    info = {}
    for line in p.stdout.splitlines():
        w = line.split()
        if w:
            info[w[0]] = " ".join(w[1:])
    return secs, info


def fit_line(zarn, work, n, groups):
    folder = os.path.join(work, "glmm-binomial-%d" % n)
    make_data(folder, n, groups)
    zsecs, times, zfit = run_zarn(zarn, folder, zarn_runs(n))
    notes = zarn_notes(zsecs, times, zfit)
    ratio = diff = "NA"
    rsecs, info = run_peer(folder, "lme4", LME4, ["Rscript"])
    if rsecs is None:
        notes.append(info)
    else:
        notes.append("lme4_seconds=%.3f glmer_seconds=%s" % (rsecs, info.get("glmer_seconds", "NA")))
        notes.append("peer %s" % info.get("versions", ""))
        if not isinstance(zfit, str):
            peer = {k: [float(v) for v in info[k].split()] for k in ("intercept", "x")}
            ratio = "%.3g" % (zsecs / rsecs)
            diff = "%.3g" % max(abs(zfit[k][0] - peer[k][0]) / zfit[k][1] for k in peer)
    print("fit glmm-binomial n_obs=%d groups=%d seconds_ratio=%s mean_diff_sd=%s" % (n, groups, ratio, diff))
    print("# " + " ".join(notes))
    sys.stdout.flush()


def mcmc_line(zarn, work, n, groups):
    folder = os.path.join(work, "glmm-binomial-mcmc-%d" % n)
    make_data(folder, n, groups)
    zsecs, times, zfit = run_zarn(zarn, folder, zarn_runs(n))
    notes = zarn_notes(zsecs, times, zfit)
    ratio = "NA"
    jsecs, info = run_peer(folder, "jags", JAGS, ["Rscript", "jags"])
    if jsecs is None:
        notes.append(info)
    else:
        notes.append("jags_seconds=%.3f iterations=%s ess_tau=%s" %
                     (jsecs, info.get("iterations", "NA"), info.get("ess", "NA")))
        notes.append("peer JAGS %s %s" % (peer_version("jags"), info.get("versions", "")))
        if not isinstance(zfit, str):
            ratio = "%.3g" % (zsecs / jsecs)
    print("fit glmm-binomial-mcmc n_obs=%d seconds_ratio=%s" % (n, ratio))
    print("# " + " ".join(notes))
    sys.stdout.flush()


def bench_args(argv, script):
    """(zarn, work folder) of a benchmark's command line ZARN WORK_DIR, the
    folder made; a wrong command line ends the script with its usage."""
    if len(argv) != 2:
        sys.exit("usage: python3 bench/%s ZARN WORK_DIR" % script)
    zarn, work = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    os.makedirs(work, exist_ok=True)
    return zarn, work


def main(argv):
    zarn, work = bench_args(argv, "fit_glmm.py")
    only = os.environ.get("ZARN_FIT_GLMM_N")
    for n, groups in SIZES:
        if only is None or str(n) == only:
            fit_line(zarn, work, n, groups)
    if only is None:
        mcmc_line(zarn, work, *MCMC_SIZE)


if __name__ == "__main__":
    main(sys.argv[1:])
