#!/usr/bin/env bash
# The first command of examples/registers.txt, staged with its CRC and sent by real key
# and mouse events, must reach the virtual device whole and its answer must show in the
# reply box with the lamp green. Usage: exchange_test.sh BUILD_DIR
set -euo pipefail
here=$(dirname "$0")
shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot"' EXIT

errors=$(mktemp)
trap 'rm -f "$shot" "$errors"' EXIT
# Once more only when the console could not reach the fresh X server at all: a display
# number that xvfb-run took for free was, on a busy machine, not usable yet.
for attempt in 1 2; do
    status=0
    output=$("$here/exchange.sh" "$1" "$shot" 2>"$errors") || status=$?
    cat "$errors" >&2
    [ $status -ne 0 ] && [ $attempt -eq 1 ] && grep -q "could not connect to display" "$errors" ||
        break
    echo "the console could not connect to Xvfb; trying once more" >&2
done
echo "$output"
[ $status -eq 0 ] || { echo "FAIL: exchange.sh exited with $status"; exit 1; }

expect() {
    grep -qxF -- "$1" <<<"$output" || { echo "FAIL: expected the line: $1"; exit 1; }
}
expect "sent 8 bytes, received 7 bytes"
expect "request: 01 03 00 00 00 01 78 8E"
# "Clear Received Buf Auto" is ticked: the box holds this one answer and nothing else.
expect 'reply box "01 03 02 10 00 DC 53 ", lamp #008000'
expect "console closed, exit status 0"
[ "$(identify -format '%wx%h' "$shot")" = 709x563 ] || { echo "FAIL: screenshot is not the window"; exit 1; }
echo PASS
