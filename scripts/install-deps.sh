#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: does nothing (and skips apt-get update) when all packages are present.
#
# BLAS: the OpenMP build of OpenBLAS (libopenblas-openmp-dev). BLAS calls made from inside
# our OpenMP parallel regions then run single-threaded in the calling worker instead of
# starting a second pool of threads; the pthread build would oversubscribe the cores.
# The -dev packages also install the static archives (OpenBLAS, GSL, zlib, SuiteSparse,
# libcrypto) that the zarn executable links (CMakeLists.txt, zarn_static_or_shared).
#
# clang, its runtime (libFuzzer and the sanitizers) and its OpenMP build the fuzz
# targets of tests/fuzz (scripts/fuzz.sh).
set -euo pipefail

packages=(
  g++ gfortran make cmake pkg-config
  libgsl-dev liblapack-dev libopenblas-openmp-dev
  libmetis-dev libsuitesparse-dev libmuparser-dev
  zlib1g-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 gzip lcov
  clang libclang-rt-dev libomp-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
