#!/usr/bin/env bash
# Builds the library and the tests with line coverage (gcov, -O0) in build-coverage,
# runs the whole test suite there and prints the line coverage of every file of lib/
# (lib/taucs/ included), then the total:
#   lines-hit/lines-found  percent  file
# The full lcov data stay in build-coverage/coverage.info; an annotated listing of a
# file is `gcov` output or `genhtml build-coverage/coverage.info -o DIR`.
# Needs gcov (with g++) and lcov (scripts/install-deps.sh). Extra arguments go to ctest
# (for example -R Problem to run a part of the suite).
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in gcov lcov; do
	if ! command -v "$tool" >/dev/null 2>&1; then
		echo "coverage.sh: $tool not found; bash scripts/install-deps.sh installs it" >&2
		exit 1
	fi
done

dir=build-coverage
jobs=${JOBS:-6}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DZARN_BUILD_TESTS=ON \
	-DCMAKE_CXX_FLAGS="--coverage -O0" -DCMAKE_C_FLAGS="--coverage -O0" \
	-DCMAKE_EXE_LINKER_FLAGS="--coverage" >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null

# Counters from an earlier run would add up with this one.
lcov --quiet --zerocounters --directory "$dir"
(cd "$dir" && OMP_NUM_THREADS=${OMP_NUM_THREADS:-4} ctest -j "$jobs" --timeout 1800 "$@" >ctest.log) ||
	echo "coverage.sh: some tests failed (see $dir/ctest.log); coverage is of the run as it went" >&2
grep -E 'tests passed|tests failed' "$dir/ctest.log" | tail -n 1 || true

lcov --quiet --capture --directory "$dir" --base-directory . --output-file "$dir/all.info" 2>/dev/null
lcov --quiet --extract "$dir/all.info" "$PWD/lib/*" --output-file "$dir/coverage.info" 2>/dev/null

# Per file: SF names the file, LF and LH count its instrumented and executed lines.
awk -v root="$PWD/" '
	/^SF:/ { file = substr($0, 4); sub("^" root, "", file) }
	/^LF:/ { found = substr($0, 4) + 0 }
	/^LH:/ { hit = substr($0, 4) + 0 }
	/^end_of_record/ { printf "%6d/%-6d %6.1f%%  %s\n", hit, found, (found ? 100.0 * hit / found : 100.0), file }
' "$dir/coverage.info" | sort -k3
awk '
	/^LF:/ { found += substr($0, 4) }
	/^LH:/ { hit += substr($0, 4) }
	END { printf "%6d/%-6d %6.1f%%  total\n", hit, found, (found ? 100.0 * hit / found : 100.0) }
' "$dir/coverage.info"
