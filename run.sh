#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console. With no display it runs
# the console under Xvfb, saves a screenshot and exits.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
keldora_install_missing

cmake --preset default >/dev/null
cmake --build --preset default
console=build/default/app/keldora

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$console" "$@"
fi

shot=${KELDORA_SCREENSHOT:-$PWD/build/keldora-screenshot.png}
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$1" & pid=$!
    sleep 3
    xwd -root -silent | convert xwd:- "$2"
    kill "$pid"; wait "$pid" || true
' _ "$console" "$shot"
echo "No display: ran the console under Xvfb; screenshot saved to $shot"
