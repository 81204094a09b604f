#!/usr/bin/env bash
# Installs what the benchmarks need, builds them (default preset), runs every one several
# rounds interleaved, prints the table and writes it into docs/performance.md.
# KELDORA_BENCH_MIB, KELDORA_BENCH_ROUNDS and KELDORA_BENCH_PINGS make a shorter run.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup.sh
# The list includes the peers: Qt's serial port module, pyserial, and libserialport, so
# that every run checks again whether it can open a pseudo-terminal.
keldora_install_missing "${KELDORA_TEST_PACKAGES[@]}"

build=${KELDORA_BENCH_BUILD:-build/bench}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j2 --target serial_bench codec_bench replybox_bench

export QT_QPA_PLATFORM=offscreen
# Debian's interpreter, the one python3-serial is installed for.
exec /usr/bin/python3 -P bench/compare.py \
    --bench "$build/bench/serial_bench" \
    --gbench "$build/bench/codec_bench" \
    --gbench "$build/bench/replybox_bench" \
    --mib "${KELDORA_BENCH_MIB:-32}" \
    --rounds "${KELDORA_BENCH_ROUNDS:-7}" \
    --pings "${KELDORA_BENCH_PINGS:-1000}" \
    --write docs/performance.md
