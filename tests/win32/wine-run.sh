#!/usr/bin/env bash
# CTest's emulator for the Windows test programs: runs one of them under Wine in the
# prefix that run.sh prepared. With KELDORA_NULL_MODEM=1 (tests that use the null-modem
# pair, which take turns) it first starts a fresh relay between the two pseudo-terminal
# links that the prefix's COM1 and COM2 point at, so no test sees another's bytes.
set -uo pipefail

: "${WINEPREFIX:?run the Windows tests through tests/win32/run.sh}"
: "${KELDORA_LINE_DIR:?run the Windows tests through tests/win32/run.sh}"

relay=
stop_relay() {
    # Only the run that started the relay touches it: others run alongside.
    if [ -n "$relay" ]; then
        kill "$relay" 2>/dev/null
        wait "$relay" 2>/dev/null
        rm -f "$KELDORA_LINE_DIR/port" "$KELDORA_LINE_DIR/peer"
    fi
}
trap stop_relay EXIT

if [ "${KELDORA_NULL_MODEM:-}" = 1 ]; then
    rm -f "$KELDORA_LINE_DIR/port" "$KELDORA_LINE_DIR/peer"
    socat pty,raw,echo=0,link="$KELDORA_LINE_DIR/port" \
          pty,raw,echo=0,link="$KELDORA_LINE_DIR/peer" 2>>"$KELDORA_LINE_DIR/relay.log" &
    relay=$!
    for _ in $(seq 100); do
        [ -e "$KELDORA_LINE_DIR/port" ] && [ -e "$KELDORA_LINE_DIR/peer" ] && break
        sleep 0.05
    done
    if ! [ -e "$KELDORA_LINE_DIR/port" ] || ! [ -e "$KELDORA_LINE_DIR/peer" ]; then
        echo "wine-run.sh: the null-modem relay did not start" >&2
        exit 1
    fi
fi

# The C run-time writes CR LF; CTest reads the test list line by line.
wine "$@" | tr -d '\r'
