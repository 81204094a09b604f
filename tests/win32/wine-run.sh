#!/usr/bin/env bash
# CTest's emulator for the Windows test programs: runs one of them under Wine in the
# prefix that run.sh prepared. With KELDORA_NULL_MODEM=1 (tests that use the null-modem
# pair, which take turns) it first starts a fresh relay between the two pseudo-terminal
# links that the prefix's COM1 and COM2 point at, so no test sees another's bytes.
set -uo pipefail

: "${WINEPREFIX:?run the Windows tests through tests/win32/run.sh}"
: "${KELDORA_LINE_DIR:?run the Windows tests through tests/win32/run.sh}"

line=$KELDORA_LINE_DIR
relay=
stop_relay() {
    # Only the run that started the relay touches it: others run alongside.
    if [ -n "$relay" ]; then
        touch "$line/stop"
        # The loop may be starting another relay just now: end each one until it stops.
        for _ in $(seq 100); do
            [ -s "$line/socat.pid" ] && kill "$(cat "$line/socat.pid")" 2>/dev/null
            kill -0 "$relay" 2>/dev/null || break
            sleep 0.05
        done
        wait "$relay" 2>/dev/null
        rm -f "$line/port" "$line/peer" "$line/stop" "$line/socat.pid" "$line/hangup"
    fi
}
trap stop_relay EXIT

# A test unplugs the device by closing the peer and leaving the file "hangup" (see
# tests/support/win32/NullModemPair.cpp): the relay ends, which hangs up the port's end,
# the file goes once it has, and a new relay stands in for the next device.
relay_loop() {
    while [ ! -e "$line/stop" ]; do
        socat pty,raw,echo=0,link="$line/port" pty,raw,echo=0,link="$line/peer" \
            2>>"$line/relay.log" &
        local socat=$!
        echo "$socat" >"$line/socat.pid"
        while kill -0 "$socat" 2>/dev/null; do
            [ -e "$line/hangup" ] && kill "$socat" 2>/dev/null
            sleep 0.05
        done
        wait "$socat"
        rm -f "$line/hangup"
    done
}

if [ "${KELDORA_NULL_MODEM:-}" = 1 ]; then
    rm -f "$line/port" "$line/peer" "$line/stop" "$line/hangup"
    relay_loop &
    relay=$!
    for _ in $(seq 100); do
        [ -e "$line/port" ] && [ -e "$line/peer" ] && break
        sleep 0.05
    done
    if ! [ -e "$line/port" ] || ! [ -e "$line/peer" ]; then
        echo "wine-run.sh: the null-modem relay did not start" >&2
        exit 1
    fi
fi

# The C run-time writes CR LF; CTest reads the test list line by line.
wine "$@" | tr -d '\r'
