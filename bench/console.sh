#!/usr/bin/env bash
# The whole console's CPU while a device streams, with the traffic log hidden and shown,
# side by side (bench/console_stream.py): builds console_bench (default preset) and runs
# it. KELDORA_CONSOLE_ROUNDS, KELDORA_CONSOLE_SECONDS and KELDORA_CONSOLE_RATE (bytes a
# second, 0 for as fast as the console takes them) change the run; further arguments go
# to the script, e.g. --baseline OLD_BUILD/bench/console_bench "before".
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KELDORA_BENCH_BUILD:-build/bench}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j2 --target console_bench

export QT_QPA_PLATFORM=offscreen
exec /usr/bin/python3 -P bench/console_stream.py --bench "$build/bench/console_bench" \
    --rounds "${KELDORA_CONSOLE_ROUNDS:-5}" --seconds "${KELDORA_CONSOLE_SECONDS:-16}" \
    --rate "${KELDORA_CONSOLE_RATE:-92160}" "$@"
