#!/usr/bin/env bash
# Whole-process runs of zarn on a Gaussian model with fixed hyperparameters
# (bench/gaussian_model.py: N observations, an M-node first-order random walk,
# an intercept, USER.SCALE on), binary output:
#   fixed-run NAME n=N seconds_ratio=R
# the whole run over the QINV mode of zarn (one factorisation and partial
# inverse, read and write included) on the same posterior precision;
#   output NAME n=N seconds_ratio=R
# the output step over the inference step of the same run (its wall-clock
# lines). Each followed by a # line of raw times. Arguments: ZARN N M.
set -euo pipefail
zarn=$(realpath "$1")
n=${2:-100000}
m=${3:-10000}
name=gaussian-rw1-n$n
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$(dirname "$0")/gaussian_model.py" "$work" "$n" "$m"
cd "$work"

now() { date +%s.%N; }
t0=$(now)
"$zarn" -b model.ini >run.log 2>&1
t1=$(now)
"$zarn" -m qinv Q.txt none qinv.out >qinv.log 2>&1
t2=$(now)

awk -v name="$name" -v n="$n" -v t0="$t0" -v t1="$t1" -v t2="$t2" '
/Approx inference:/ { infer = $3 }
/Output          :/ { out = $3 }
END {
	run = t1 - t0; qinv = t2 - t1
	printf "fixed-run %s n=%d seconds_ratio=%.3f\n", name, n, run / qinv
	printf "# fixed-run %s run=%.3f qinv=%.3f\n", name, run, qinv
	printf "output %s n=%d seconds_ratio=%.3f\n", name, n, out / infer
	printf "# output %s output=%.3f inference=%.3f\n", name, out, infer
}' run.log
