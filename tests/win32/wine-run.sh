#!/usr/bin/env bash
# CTest's emulator for the Windows test programs: runs one of them under Wine in the
# prefix that run.sh prepared. With KELDORA_NULL_MODEM=1 (tests that use the null-modem
# pair, which take turns) it first starts a fresh relay between the two pseudo-terminal
# links that the prefix's COM1 and COM2 point at, so no test sees another's bytes. With
# KELDORA_SERIAL_SERVER=1 (tests of ports on a serial server, which take turns too) it
# starts a fresh ser2net on the loopback instead, on a configuration of its own, serving
# the two ends of a socat pseudo-terminal pair: the test's port is the one end over
# RFC 2217, its peer the other end over raw TCP.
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
trap 'stop_relay; stop_server' EXIT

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

# Whether process $1 listens on 127.0.0.1:$2, from the kernel's socket table.
listens_on() {
    local inodes
    inodes=$(find "/proc/$1/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null |
        sed 's/^socket:\[\(.*\)\]$/\1/' | tr '\n' ' ')
    [ -n "$inodes" ] || return 1
    awk -v local_end="$(printf '0100007F:%04X' "$2")" -v inodes=" $inodes" \
        'NR > 1 && $2 == local_end && $4 == "0A" && index(inodes, " " $10 " ") { found = 1 }
         END { exit !found }' /proc/net/tcp
}

# A port below the kernel's range for ephemeral ports, so that no connection made
# meanwhile takes it, and free now; ser2net is started again on others if it is taken.
pick_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 12000))
        grep -qi "^ *[0-9]*: [0-9A-F]*:$(printf '%04X' "$port") " /proc/net/tcp /proc/net/tcp6 ||
            break
    done
    echo "$port"
}

# Starts ser2net on $rfc2217_port and $tcp_port for the pair's two ends; false if it does
# not listen on both within a few seconds.
start_ser2net() {
    cat >"$server_dir/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &rfc2217pty
    accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc2217_port
    enable: on
    options:
      kickolduser: true
    connector: serialdev,$server_dir/a1,9600n81,local
connection: &rawpty
    accepter: tcp,127.0.0.1,$tcp_port
    enable: on
    options:
      kickolduser: true
    connector: serialdev,$server_dir/a2,9600n81,local
YAML
    # -c names the only configuration read, -d keeps it in the foreground, -u leaves the
    # machine's lock folder alone.
    /usr/sbin/ser2net -d -u -c "$server_dir/ser2net.yaml" -P "$server_dir/ser2net.pid" \
        >>"$server_dir/ser2net.log" 2>&1 </dev/null &
    local pid=$!
    echo "$pid" >"$server_dir/ser2net.own"
    for _ in $(seq 200); do
        kill -0 "$pid" 2>/dev/null || return 1
        listens_on "$pid" "$rfc2217_port" && listens_on "$pid" "$tcp_port" && return 0
        sleep 0.025
    done
    stop_ser2net
    return 1
}

stop_ser2net() {
    local pid
    pid=$(cat "$server_dir/ser2net.own" 2>/dev/null) || return 0
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rm -f "$server_dir/ser2net.own" "$server_dir/ser2net.pid"
}

# A test takes the server away while connected by leaving the file "hangup" (see
# tests/support/win32/NullModemPair.cpp): the server is killed, which hangs up the port
# as an unplugged device would be, it is started again on the same ports, and the file goes.
server_loop() {
    while [ ! -e "$server_dir/stop" ]; do
        if [ -e "$server_dir/hangup" ]; then
            stop_ser2net
            start_ser2net || start_ser2net
            rm -f "$server_dir/hangup"
        fi
        sleep 0.05
    done
    stop_ser2net
}

server=
server_dir=
stop_server() {
    if [ -n "$server" ]; then
        touch "$server_dir/stop"
        wait "$server" 2>/dev/null
    fi
    if [ -n "$server_dir" ]; then
        stop_ser2net
        [ -s "$server_dir/socat.pid" ] && kill "$(cat "$server_dir/socat.pid")" 2>/dev/null
        rm -rf "$server_dir"
    fi
}

if [ "${KELDORA_SERIAL_SERVER:-}" = 1 ]; then
    server_dir=$(mktemp -d "$line/server.XXXXXX")
    socat pty,raw,echo=0,link="$server_dir/a1" pty,raw,echo=0,link="$server_dir/a2" \
        2>>"$server_dir/socat.log" &
    echo $! >"$server_dir/socat.pid"
    for _ in $(seq 100); do
        [ -e "$server_dir/a1" ] && [ -e "$server_dir/a2" ] && break
        sleep 0.05
    done
    started=
    for _ in 1 2 3 4 5 6 7 8; do
        rfc2217_port=$(pick_port)
        tcp_port=$(pick_port)
        [ "$rfc2217_port" != "$tcp_port" ] || continue
        if start_ser2net; then
            started=1
            break
        fi
    done
    if [ -z "$started" ]; then
        echo "wine-run.sh: ser2net did not listen on the loopback" >&2
        cat "$server_dir/ser2net.log" >&2
        stop_server
        exit 1
    fi
    export KELDORA_TEST_PORT=rfc2217://127.0.0.1:$rfc2217_port
    export KELDORA_TEST_PEER=tcp://127.0.0.1:$tcp_port
    hangup="Z:$server_dir/hangup"
    export KELDORA_TEST_HANGUP=${hangup//\//\\}
    server_loop &
    server=$!
fi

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
