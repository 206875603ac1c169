#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs all of them at once, longer than
# CI does:
#
#   bash tests/fuzz/run-all.sh [seconds, default 600] [build folder, default build-fuzz]
#
# Each target's corpus grows in <build folder>/tests/fuzz/work/<name>/ and its
# log is <name>.log beside it; inputs that crash are in work/<name>/crashes/.
# The exit code is non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-600}
build=${2:-build-fuzz}

CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz

work=$build/tests/fuzz/work
mkdir -p "$work"
names=()
pids=()
for target in "$build"/tests/fuzz/fuzz_*; do
    [[ -f $target && -x $target ]] || continue
    name=${target##*/fuzz_}
    bash tests/fuzz/run.sh "$target" "tests/fuzz/corpus/$name" "$work/$name" "$seconds" >"$work/$name.log" 2>&1 &
    names+=("$name")
    pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
    result=ok
    wait "${pids[$i]}" || { result=FOUND; status=1; }
    log=$work/${names[$i]}.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    printf '%-10s %-5s %s runs in %s s (%s)\n' "${names[$i]}" "$result" "${runs:-?}" "$seconds" "$log"
done
exit "$status"
