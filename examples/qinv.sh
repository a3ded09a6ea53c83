#!/usr/bin/env bash
# Partial inverse of a small precision matrix with the QINV mode: the
# covariances of a first-order random walk of 10 nodes (precision 1, ridge 0.1)
# on the pattern of the matrix, as a sparse mesh-tool matrix file.
# Usage: bash examples/qinv.sh [path to zarn]   (default build/src/zarn)
set -euo pipefail
cd "$(dirname "$0")/.."
zarn=${1:-build/src/zarn}
out=build/examples
mkdir -p "$out"
# The second argument names a constraint file; one that does not exist means none.
"$zarn" -m qinv examples/rw1-precision.txt examples/no-constraints "$out/qinv.mat"
echo "QINV: the partial inverse of examples/rw1-precision.txt is in $out/qinv.mat" \
     "($(wc -c < "$out/qinv.mat") bytes: 10 variances and 18 covariances)"
