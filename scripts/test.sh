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

echo "== summary"
for d in build build-asan; do
	printf '%s: ' "$d"
	grep -E 'tests passed|tests failed' "$d/ctest.log" | tail -n 1 || echo "no summary"
done
exit $status
