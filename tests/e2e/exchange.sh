#!/usr/bin/env bash
# One real exchange without hardware: the built console under Xvfb, keldora-vdev as the
# device, driven by real X input events the way a person would. Saves a screenshot and
# prints what went over the line; exits 0 only when the console showed the device's answer
# with its lamp green.
# Usage: tests/e2e/exchange.sh BUILD_DIR SCREENSHOT.png
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR SCREENSHOT.png" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
shot=$2
case $shot in /*) ;; *) shot=$PWD/$shot ;; esac
for tool in xvfb-run xdotool xwd convert timeout; do
    command -v "$tool" >/dev/null || { echo "exchange.sh: $tool is missing (tools/setup.sh)" >&2; exit 1; }
done
for program in app/keldora tools/keldora-vdev; do
    [ -x "$build/$program" ] || { echo "exchange.sh: $build/$program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# sys.ini lives beside the executable: a copy of its own leaves the user's settings alone.
cp "$build/app/keldora" "$work/keldora"
printf '%s\r\n1\r\n1\r\n' "$root/examples/registers.txt" >"$work/sys.ini"
# The per-user settings too (the last port, the line settings): a folder of its own.
export XDG_CONFIG_HOME=$work/config

set +e
xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$work" "$build/tools/keldora-vdev" "$shot" <<'DRIVE'
set -uo pipefail
work=$1 vdev=$2 shot=$3
link=$work/ttyV0
device= console=
cleanup() {
    local pid
    for pid in $console $device; do kill "$pid" 2>/dev/null; done
    for pid in $console $device; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT
fail() {
    echo "exchange.sh: $*" >&2
    cat "$work/vdev.err" "$work/console.log" >&2 2>/dev/null
    exit 1
}

# Polls for up to $1 seconds until the rest of the line, a command, succeeds.
within() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
has_window() { [ -n "$(visible "$1")" ]; }

"$vdev" --link "$link" --trace "$work/trace" >"$work/vdev.out" 2>"$work/vdev.err" &
device=$!
within 20 test -L "$link" || fail "keldora-vdev did not start: $(cat "$work/vdev.err")"

# On this X server whatever the caller's environment says (test.sh asks for offscreen).
QT_QPA_PLATFORM=xcb KELDORA_STATE_FILE=$work/state "$work/keldora" >"$work/console.log" 2>&1 &
console=$!

# At start the console opens COM1; where that fails (as it does here) an error box comes
# first, captioned with the executable's name. Either window may show first.
error_box='^keldora$' main='^KELDORA 1\.0$'
box_or_main() { has_window "$error_box" || has_window "$main"; }
within 30 box_or_main || fail "the console showed no window"
if has_window "$error_box"; then
    xdotool windowfocus "$(visible "$error_box")"
    xdotool key Return
    within 30 eval '! has_window "$error_box"' || fail "the start-up error box did not close"
fi
within 30 has_window "$main" || fail "the main window did not show"
window=$(visible "$main")
eval "$(xdotool getwindowgeometry --shell "$window")" # X, Y
at() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) "${@:3}"; }

at 334 24 click --repeat 3 1 # "Choose Port": select what is there
xdotool type --delay 20 "$link"
at 29 21 click 1 # "Open Port"
sleep 1
has_window "$error_box" && fail "the console could not open $link"
at 140 185 click 1         # the first command row
xdotool key Return Return # stage it with its CRC, then send it

# Done when the window shows, lamp green, exactly what the device says it answered.
answered() {
    local answer reply
    answer=$(sed -n 's/^< //p' "$work/trace" | paste -sd' ')
    [ -n "$answer" ] && [ -s "$work/state" ] || return 1
    reply=$(tail -n +2 "$work/state" | tr -s ' \n' '  ' | sed 's/^ *//; s/ *$//')
    [ "$(head -n1 "$work/state")" = "lamp #008000" ] && [ "$reply" = "$answer" ]
}
within 30 answered
ok=$?
sleep 0.3 # let the last paint land before the picture
xwd -root -silent | convert xwd:- -crop 709x563+"$X"+"$Y" +repage "$shot" ||
    echo "exchange.sh: no screenshot" >&2

# Closed the way a person closes it, so that its own close path runs too.
at 249 21 click 1 # "Exit"
if within 30 eval '! kill -0 $console 2>/dev/null'; then
    wait $console
    closed=$?
    console=
    closing="console closed, exit status $closed"
    [ $closed -eq 0 ] || ok=1
else
    closing="console did not close on \"Exit\""
    ok=1
fi

count() { sed -n "s/^$1 //p" "$work/trace" | wc -w; }
echo "sent $(count '>') bytes, received $(count '<') bytes"
echo "request: $(sed -n 's/^> //p' "$work/trace" | paste -sd'|')"
if [ -s "$work/state" ]; then # the box's text as it stands, its lines joined by |
    echo "reply box \"$(tail -n +2 "$work/state" | paste -sd'|')\", $(head -n1 "$work/state")"
else
    echo "reply box: no block received"
fi
echo "$closing"
if [ $ok -ne 0 ]; then
    echo "exchange.sh: the console did not show the device's answer with its lamp green, or did not close cleanly" >&2
    cat "$work/vdev.err" "$work/console.log" >&2
    exit 1
fi
DRIVE
status=$?
set -e
[ -s "$shot" ] && echo "screenshot saved to $shot"
exit $status
