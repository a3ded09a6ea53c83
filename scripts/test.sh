#!/usr/bin/env bash
# Installs the dependencies, builds Release and an ASan+UBSan build, and runs all tests on both.
# Exits non-zero when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Sanitizer runs: refused allocations return NULL (the wrappers report them); leaks are not checked.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

jobs=$(nproc 2>/dev/null || echo 4)
status=0

run_suite() {
	local dir=$1; shift
	cmake -S . -B "$dir" "$@" >/dev/null
	cmake --build "$dir" -j "$jobs"
	echo "== ctest: $dir"
	(cd "$dir" && OMP_NUM_THREADS=${OMP_NUM_THREADS:-4} ctest -j "$jobs" --output-on-failure --timeout 600) | tee "$dir/ctest.log" || status=1
}

run_suite build -DCMAKE_BUILD_TYPE=Release
run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_SANITIZE=ON

# The examples: the README's run of one, then every example checked
# (examples/check.py) with the Release build.
echo "== examples"
examples_summary="failed (see build/examples-check.log)"
if bash examples/run.sh gaussian-rw1 build/src/zarn && \
   python3 examples/check.py --zarn build/src/zarn 2>&1 | tee build/examples-check.log; then
	examples_summary=$(tail -n 1 build/examples-check.log)
else
	status=1
fi

# Brief fuzz run: each target a short while on its seeds, so that the targets
# keep building and the seeds keep passing (needs clang with libFuzzer).
fuzz_summary="skipped: no clang++"
if command -v clang++ >/dev/null 2>&1; then
	echo "== fuzz: ${FUZZ_SECONDS:-20} s per target"
	mkdir -p build-fuzz
	if FUZZ_FLAGS=${FUZZ_FLAGS:--seed=1} bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}" 2>&1 | tee build-fuzz/fuzz.log; then
		fuzz_summary="$(grep -c '^fuzz .* crashes=0 ooms=0 timeouts=0$' build-fuzz/fuzz.log || true) targets clean"
	else
		fuzz_summary="failed (see build-fuzz/fuzz.log and build-fuzz/findings/)"
		status=1
	fi
fi

echo "== summary"
for d in build build-asan; do
	printf '%s: ' "$d"
	grep -E 'tests passed|tests failed' "$d/ctest.log" | tail -n 1 || echo "no summary"
done
echo "$examples_summary"
echo "fuzz: $fuzz_summary"
exit $status
