#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console with a virtual device to talk
# to, so no hardware is needed. With no display it runs one real exchange under Xvfb
# instead, saves a screenshot and says whether it worked. Arguments go to the console.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
keldora_install_missing

# Only what a run needs, so a first start installs no test tool chain; ./test.sh turns the
# tests and benchmarks back on and builds the rest.
cmake --preset default -DKELDORA_TESTS=OFF -DKELDORA_BENCH=OFF >/dev/null
cmake --build --preset default -j2 --target keldora keldora-vdev
build=build/default
console=$build/app/keldora

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    shot=${KELDORA_SCREENSHOT:-$PWD/build/keldora-screenshot.png}
    echo "No display: one exchange with the virtual device under Xvfb."
    exec tests/e2e/exchange.sh "$build" "$shot"
fi

link=${XDG_RUNTIME_DIR:-/tmp}/keldora-ttyV0
work=$(mktemp -d)
device=
stop_device() {
    if [ -n "$device" ]; then
        kill "$device" 2>/dev/null || true
        wait "$device" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_device EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$build/tools/keldora-vdev" --link "$link" >"$work/path" &
device=$!
for _ in $(seq 100); do
    [ -s "$work/path" ] && break
    kill -0 "$device" 2>/dev/null || { echo "run.sh: the virtual device did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/path" ] || { echo "run.sh: the virtual device did not start" >&2; exit 1; }

# The example command file is the last file used, unless the user already has one.
settings=$build/app/sys.ini
if [ ! -s "$settings" ] || [ -z "$(head -n1 "$settings" | tr -d '\r')" ]; then
    printf '%s\r\n1\r\n1\r\n' "$PWD/examples/registers.txt" >"$settings"
fi

fold -s -w 78 <<HOWTO

A virtual device is running at $link. In the console, type $link in "Choose Port" and press "Open Port"; then double-click a command row (or press Enter on it) to stage it with its CRC, and press Enter to send it. The answer shows under "Received". The device stops when the console closes.

HOWTO
status=0
"$console" "$@" || status=$?
exit $status
