#!/usr/bin/env bash
# Runs one fuzz target for a bounded time.
#
#   run.sh <target> <seed folder> <work folder> [seconds]
#
# The seeds are only read: what the run adds goes to <work folder>/corpus
# (never into the repository), so a later run goes on from what an earlier
# one found; crash inputs land in <work folder>/crashes. The time defaults to
# TERVON_FUZZ_SECONDS, else 20.
set -euo pipefail

target=$1
seeds=$2
work=$3
seconds=${4:-${TERVON_FUZZ_SECONDS:-20}}
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work/corpus" "$work/crashes"

flags=()
case $(basename "$target") in
fuzz_console)
    # Its event loop keeps allocations from one input to the next (queued
    # deletes, socket buffers), so the leak check after each input would scan
    # the heap nearly every time, for nine tenths of the run. Leaks are still
    # checked when the run ends.
    flags+=(-detect_leaks=0)
    ;;
esac

# Leak reports from system libraries are suppressed by the reviewed list;
# anything of ours still fails the run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

exec "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=8192 -timeout=25 \
    -print_final_stats=1 -artifact_prefix="$work/crashes/" "${flags[@]}" "$work/corpus" "$seeds"
