#!/usr/bin/env bash
# The Windows stage: builds the platform layer, the exchange codec and their tests as
# Windows programs (preset win64) and runs the tests under Wine, headless, in a fresh
# private prefix whose COM1 and COM2 are the two ends of a null-modem relay. Tests of ports
# on a serial server each get a ser2net of their own on the loopback (wine-run.sh).
#   tests/win32/run.sh [build-dir]     (default build/win64)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/win64}
source tools/setup.sh
keldora_install_missing "${KELDORA_TEST_PACKAGES[@]}"

# Wine links every /dev/ttyS* (and USB serial adapter) it finds into the prefix as a COM
# port. Mask them with /dev/null in a private mount namespace so that nothing run here
# can reach a real line (/dev/ttyS0 may be this machine's console).
if [ -z "${KELDORA_IN_NAMESPACE:-}" ] && command -v unshare >/dev/null &&
    unshare -m --propagation private true 2>/dev/null; then
    export KELDORA_IN_NAMESPACE=1
    exec unshare -m --propagation private "$0" "$@"
fi
if [ -n "${KELDORA_IN_NAMESPACE:-}" ]; then
    for dev in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
        [ -e "$dev" ] && mount --bind /dev/null "$dev"
    done
else
    echo "run.sh: no private mount namespace here; only COM1 and COM2 are ever opened"
fi

echo "=== win64: build ==="
if [ "$build" = build/win64 ]; then
    cmake --preset win64 >/dev/null
else
    cmake --preset win64 -B "$build" >/dev/null
fi
cmake --build "$build"

work=$(mktemp -d "${TMPDIR:-/tmp}/keldora-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installers, and no debugger on a crash: the test just fails.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export KELDORA_LINE_DIR=$work/line
export KELDORA_TEST_PORT=COM1 KELDORA_TEST_PEER=COM2 KELDORA_TEST_PORT_ALIAS=COM10
# Where a test asks the relay to end, as a device that went away; Wine's drive Z: is /.
hangup="Z:$KELDORA_LINE_DIR/hangup"
export KELDORA_TEST_HANGUP=${hangup//\//\\}
mkdir -p "$KELDORA_LINE_DIR"
cleanup() {
    # A test's own cleanup ends its server and relay; after an interrupted run these are
    # what is left of them.
    for own in "$KELDORA_LINE_DIR"/server.*/ser2net.own "$KELDORA_LINE_DIR"/server.*/socat.pid; do
        [ -s "$own" ] && kill -KILL "$(cat "$own")" 2>/dev/null
    done
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "=== win64: Wine prefix ==="
# No display: Wine's own windows are never shown, and ours are message-only.
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >/dev/null 2>&1
# The prefix's own serial port table: COM1 and COM2 are the relay's ends, whatever
# devices the machine has. Wine links them when its next session starts.
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$KELDORA_LINE_DIR/port" /f >/dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM2 /d "$KELDORA_LINE_DIR/peer" /f >/dev/null
# A second name for the port's end, numbered where only the device namespace has it.
wine reg add 'HKLM\Software\Wine\Ports' /v COM10 /d "$KELDORA_LINE_DIR/port" /f >/dev/null
wineserver -k
wineserver -w
# One server for the whole run, kept in the foreground of this script: a daemon would
# lead its own session and take the relay's terminal as its controlling one, and each
# relay's end would then hang it up (it answers with a dump of all its objects).
wineserver -f -p 2>>"$work/wineserver.log" &
wine cmd /c exit >/dev/null 2>&1
# Wine's mount manager relinks the ports from the table as its session starts, not always
# before the first program has ended (seen on a loaded machine): wait for it, bounded.
for n in 1 2 10; do
    target=
    for _ in $(seq 1 150); do
        target=$(readlink "$WINEPREFIX/dosdevices/com$n" || true)
        case "$target" in "$KELDORA_LINE_DIR"/*) break ;; esac
        sleep 0.2
    done
    case "$target" in
    "$KELDORA_LINE_DIR"/*) ;;
    *)
        echo "run.sh: COM$n is '$target', not the null-modem relay" >&2
        exit 1
        ;;
    esac
done

# Wine closes the desktop, and ends the process that keeps it, about a second after the last
# program on it has ended, and starts it again for the next window: a test started during
# the close had no window (CreateWindowEx failed) or waited half a minute. A console kept
# waiting on input for the whole run holds the desktop open; it ends with this script.
exec {desktop_holder}> >(wine cmd >/dev/null 2>&1)

echo "=== win64: tests under Wine ==="
ctest --test-dir "$build" -j"${KELDORA_TEST_JOBS:-$(nproc)}" --timeout 600 --output-on-failure
