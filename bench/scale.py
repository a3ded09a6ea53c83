#!/usr/bin/env python3
"""Whole-process runs of zarn in its default mode on large models: the time
and the peak resident memory per observation. Prints

    scale NAME n_obs=N seconds=S peak_rss_per_obs_kb=M [seconds_ratio=R]

for the binomial GLMM of bench/fit_glmm.py at 10^6 observations (10^4
groups), with R its seconds over those of glmer (R package lme4) on the same
data, and for the intercept-only Gaussian model of bench/gaussian_model.py at
10^6 and 10^7 observations. Each line is followed by a # line of raw figures.
zarn runs with its resident memory capped at 15 GiB (a run above it is
stopped) and its time at 15 minutes, so that a run that would need more
stops (its values NA, the reason on the # line) instead of pressing the
machine or the benchmark's time. The cap is on resident memory, which M
measures, not on address space: thread stacks and per-thread heaps reserve
address space that is never touched.

    python3 bench/scale.py ZARN WORK_DIR

With ZARN_SCALE_CASES=NAME[,NAME...] in the environment only those cases run
(names: glmm-binomial, gaussian-intercept-1e6, gaussian-intercept-1e7).
"""

import json
import os
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fit_glmm  # noqa: E402

CAP_BYTES = 15 << 30
CAP_SECONDS = 900
POLL_SECONDS = 0.1

# (name, kind, observations, groups)
CASES = [
    ("glmm-binomial", "glmm", 1000000, 10000),
    ("gaussian-intercept-1e6", "gaussian", 1000000, 0),
    ("gaussian-intercept-1e7", "gaussian", 10000000, 0),
]


def resident_bytes(pid):
    """The resident memory of process pid, 0 when it cannot be read."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return 0


def run_measured(cmd, cwd):
    """(seconds, peak RSS in KB, exit status, last stderr lines) of a whole
    process run under the resident-memory and time caps."""
    with open(os.path.join(cwd, "zarn.log"), "w") as log, open(os.path.join(cwd, "zarn.err"), "w+") as errf:
        t = time.monotonic()
        p = subprocess.Popen(cmd, cwd=cwd, stdout=log, stderr=errf, universal_newlines=True)
        stop = None
        while p.poll() is None:
            if resident_bytes(p.pid) > CAP_BYTES:
                stop = "stopped above %d GiB resident" % (CAP_BYTES >> 30)
            elif time.monotonic() - t > CAP_SECONDS:
                stop = "stopped after %d seconds" % CAP_SECONDS
            if stop:
                p.kill()
                p.wait()
                break
            time.sleep(POLL_SECONDS)
        secs = time.monotonic() - t
        errf.seek(0)
        err = errf.read()
        if stop:
            err += "\n" + stop
    # The children's peak is the largest of the processes waited for: run in
    # a process of its own (scale_line), that is zarn's.
    rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return secs, rss, p.returncode, fit_glmm.last_lines(err or "")


def make_gaussian(folder, n):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    subprocess.run([sys.executable, os.path.join(HERE, "gaussian_model.py"), "--intercept-only", folder, str(n)],
                   check=True)


def scale_line(zarn, work, name, kind, n, groups):
    folder = os.path.join(work, name)
    if kind == "glmm":
        fit_glmm.make_data(folder, n, groups)
    else:
        make_gaussian(folder, n)
    # Each case runs in a process of its own, so that the peak RSS of the
    # children is that of this case's zarn alone.
    code = ("import json, sys; sys.path.insert(0, %r); import scale; "
            "print(json.dumps(scale.run_measured(%r, %r)))" % (HERE, [zarn, "-s", "-b", "model.ini"], folder))
    out = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE, universal_newlines=True, check=True)
    secs, rss, status, err = json.loads(out.stdout.strip().splitlines()[-1])
    ok = status == 0 and os.path.exists(os.path.join(folder, "results", ".ok"))
    notes = ["zarn_seconds=%.3f peak_rss_kb=%d status=%d" % (secs, rss, status)]
    if not ok:
        notes.append("zarn failed: %s" % err)
    line = "scale %s n_obs=%d seconds=%s peak_rss_per_obs_kb=%s" % (
        name, n, "%.3f" % secs if ok else "NA", "%.3g" % (rss / float(n)) if ok else "NA")
    if kind == "glmm":
        ratio = "NA"
        rsecs, info = fit_glmm.run_peer(folder, "lme4", fit_glmm.LME4, ["Rscript"])
        if rsecs is None:
            notes.append(info)
        else:
            notes.append("lme4_seconds=%.3f glmer_seconds=%s" % (rsecs, info.get("glmer_seconds", "NA")))
            notes.append("peer %s" % info.get("versions", ""))
            if ok:
                ratio = "%.3g" % (secs / rsecs)
        line += " seconds_ratio=%s" % ratio
    print(line)
    print("# " + " ".join(notes))
    sys.stdout.flush()
    shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    zarn, work = fit_glmm.bench_args(argv, "scale.py")
    only = os.environ.get("ZARN_SCALE_CASES")
    wanted = only.split(",") if only else [c[0] for c in CASES]
    for name, kind, n, groups in CASES:
        if name in wanted:
            scale_line(zarn, work, name, kind, n, groups)


if __name__ == "__main__":
    main(sys.argv[1:])
