#!/usr/bin/env bash
# Takes docs/screenshot.png: the console under Xvfb, talking to the virtual device, with
# examples/registers.txt loaded and one register read sent and answered.
# Usage: tools/screenshot.sh [build-dir] [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
out=${2:-docs/screenshot.png}
case $out in /*) ;; *) out=$PWD/$out ;; esac
for tool in xvfb-run xdotool xwd convert; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (tools/setup.sh)" >&2; exit 1; }
done
[ -x "$build/app/keldora" ] && [ -x "$build/tools/keldora-vdev" ] ||
    { echo "screenshot.sh: build $build first (keldora and keldora-vdev)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The settings file lives beside the executable: a copy of its own keeps ours untouched.
cp "$build/app/keldora" "$work/keldora"
printf '%s\r\n1\r\n1\r\n' "$PWD/examples/registers.txt" >"$work/sys.ini"
# Per-user settings of its own too, with the traffic log shown.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/keldora"
printf '[frames]\nlogShown=true\n' >"$XDG_CONFIG_HOME/keldora/keldora.conf"

# Under Xvfb the console must draw through X, whatever platform the caller chose
# (test.sh runs everything else offscreen).
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1024x700x24" bash -s "$work" "$build/tools/keldora-vdev" "$out" <<'SHOT'
set -euo pipefail
work=$1 vdev=$2 out=$3
coproc DEVICE { exec "$vdev" 2>/dev/null; }
device=$DEVICE_PID
read -r port <&"${DEVICE[0]}"             # the device prints its path first
"$work/keldora" & console=$!
trap 'kill $console $device 2>/dev/null; wait 2>/dev/null || true' EXIT
# The window sits at (223, 88) with no window manager to move it.
at() { xdotool mousemove $((223 + $1)) $((88 + $2)) "${@:3}"; }
sleep 2
xdotool key Return                       # no COM1 here: the start-up error box
sleep 0.5
at 334 24 click --repeat 3 1             # the port box
xdotool type --delay 20 "$port"
at 29 21 click 1                         # "Open Port"
sleep 0.5
at 140 185 click 1                       # the first command row
xdotool key Return Return                # stage with its CRC, then send
sleep 1
xwd -root -silent | convert xwd:- -crop 709x563+223+88 +repage "$out"
SHOT
echo "screenshot saved to $out"
