#!/usr/bin/env bash
# Runs every built fuzz target for a bounded time from its seed corpus (copied, so the
# repository is never written). Any crash, hang or sanitizer report fails the run.
# Usage: tests/fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build=$1
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for fuzzer in "$build"/tests/fuzz/fuzz_*; do
    [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus="$here/corpus/${name#fuzz_}"
    mkdir -p "$work/$name"
    [ -d "$corpus" ] && cp -r "$corpus/." "$work/$name/"
    if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -artifact_prefix="$work/$name-" -print_final_stats=1 "$work/$name" \
        >"$work/$name.log" 2>&1; then
        runs=$(grep -m1 'stat::number_of_executed_units' "$work/$name.log" | awk '{print $2}')
        echo "fuzz $name: ok, ${runs:-?} executions in ${seconds}s"
    else
        echo "fuzz $name: FAILED"
        tail -n 40 "$work/$name.log"
        status=1
    fi
done
exit $status
