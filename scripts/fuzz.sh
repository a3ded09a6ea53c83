#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) and runs each on a
# copy of its seed corpus for SECONDS (default 60). One line per target:
#   fuzz TARGET execs=N crashes=C ooms=O timeouts=T
# Limits: 2 GB of memory and 5 s per input (the build target runs in rounds of
# 20 s, each a new process, as it leaks what each build holds). Findings are kept in
# build-fuzz/findings/TARGET/, the log in build-fuzz/findings/TARGET.log.
# FUZZ_FLAGS adds libFuzzer flags (the CI run fixes the seed, so that it repeats
# one sequence of inputs and a brief run is a prefix of a longer one).
# Exits non-zero when a target fails to build or reports any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=${FUZZ_JOBS:-6}
# Absolute paths: a target may change its working directory while it runs.
build=$PWD/build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DZARN_FUZZ=ON -DZARN_BUILD_TESTS=OFF \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" >"$build/fuzz-build.log" 2>&1 || {
	tail -n 30 "$build/fuzz-build.log"
	echo "fuzz: build failed"
	exit 1
}

export ASAN_OPTIONS=${FUZZ_ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1:abort_on_error=1}
export UBSAN_OPTIONS=${FUZZ_UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export OMP_NUM_THREADS=1

# One target: fuzzes on a copy of its seeds and writes its line to $build/findings/NAME.line.
run_target() {
	local name=$1 seeds=$2
	local target="$build/tests/fuzz/fuzz_$name" out="$build/findings/$name" corpus="$build/corpus/$name"
	local log="$build/findings/$name.log" line="$build/findings/$name.line"
	rm -rf "$out" "$corpus"
	mkdir -p "$out" "$corpus"
	if [ ! -x "$target" ]; then
		echo "fuzz $name: no target" >"$line"
		return
	fi
	# A target that does not free what a build leaves (the build target) runs
	# in rounds of a fresh process each, on the corpus the rounds before it grew.
	local round=$seconds rounds=0 start=$SECONDS left=$seconds
	if [ "$name" = build ]; then
		round=20
	fi
	: >"$log"
	while [ "$left" -gt 0 ]; do
		rounds=$((rounds + 1))
		# shellcheck disable=SC2086
		"$target" ${FUZZ_FLAGS:-} -max_total_time="$((left < round ? left : round))" -timeout=5 -rss_limit_mb=2048 \
			-print_final_stats=1 -artifact_prefix="$out/" "$corpus" "$seeds" >>"$log" 2>&1 || true
		if [ "$round" -eq "$seconds" ] || [ -n "$(find "$out" -type f | head -n 1)" ]; then
			break
		fi
		left=$((seconds - (SECONDS - start)))
	done
	local execs crashes ooms timeouts
	execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | awk '{ s += $1 } END { print s + 0 }')
	if [ "$execs" -eq 0 ]; then
		execs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#' || true)
	fi
	crashes=$(find "$out" -name 'crash-*' -o -name 'leak-*' -o -name 'deadly-*' | wc -l)
	ooms=$(find "$out" -name 'oom-*' | wc -l)
	timeouts=$(find "$out" -name 'timeout-*' | wc -l)
	# an error report without an artifact (or a run without its final report) is a crash too
	if [ "$(grep -c 'stat::number_of_executed_units' "$log")" -lt "$rounds" ] \
		|| grep -qE 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:' "$log"; then
		if [ "$crashes" -eq 0 ] && [ "$ooms" -eq 0 ] && [ "$timeouts" -eq 0 ]; then
			crashes=1
		fi
	fi
	echo "fuzz $name execs=${execs:-0} crashes=$crashes ooms=$ooms timeouts=$timeouts" >"$line"
}

# The targets run side by side, at most $jobs at a time.
mkdir -p "$build/findings"
names=()
for seeds in tests/fuzz/seeds/*/; do
	name=$(basename "$seeds")
	names+=("$name")
	while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
		sleep 1
	done
	run_target "$name" "$PWD/$seeds" &
done
wait

status=0
for name in "${names[@]}"; do
	line=$(cat "$build/findings/$name.line" 2>/dev/null || echo "fuzz $name: no result")
	echo "$line"
	case "$line" in
	*" crashes=0 ooms=0 timeouts=0") ;;
	*) status=1 ;;
	esac
done
exit $status
