#!/usr/bin/env bash
# Runs one example end to end: copies examples/NAME (model file and data) to
# build/examples/NAME, runs zarn on its model file there, prints the results
# folder as a table (examples/table.py) and says where the folder went.
# Usage: bash examples/run.sh NAME [path to zarn] [zarn options ...]
#   (zarn defaults to build/src/zarn; options such as -t 4 or -b go to zarn)
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: bash examples/run.sh NAME [zarn] [options]}
shift
zarn=build/src/zarn
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
	zarn=$1
	shift
fi
src=examples/$name
if [ ! -f "$src/model.ini" ]; then
	echo "run.sh: no example [$name]; the examples are:" $(cd examples && ls -d */ | tr -d /) >&2
	exit 1
fi
zarn=$(cd "$(dirname "$zarn")" && pwd)/$(basename "$zarn")
work=build/examples/$name
rm -rf "$work"
mkdir -p "$work"
cp -p "$src"/* "$work"/
rm -rf "$work/results"
(cd "$work" && "$zarn" -s "$@" model.ini) > "$work/zarn.log" 2>&1 || {
	status=$?
	cat "$work/zarn.log" >&2
	echo "run.sh: zarn stopped with status $status on $work/model.ini" >&2
	exit "$status"
}
echo "Example $name: $(cat "$src/README")"
echo
python3 examples/table.py "$work/results"
echo
echo "Results folder: $work/results (the log of the run: $work/zarn.log)"
