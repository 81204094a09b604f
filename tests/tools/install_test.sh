#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks that the programs run from there and
# that the console has a valid desktop menu entry with its icon.
# Usage: install_test.sh CMAKE BUILD_DIR CONSOLE_BUILT(0|1)
set -euo pipefail
cmake=$1 build=$2 console=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

"$prefix/bin/keldora-vdev" --help | grep -q '^Usage: keldora-vdev'
"$prefix/bin/keldora-run" --help | grep -q '^Usage: keldora-run'

entry=$prefix/share/applications/keldora.desktop
if [ "$console" = 1 ]; then
    test -x "$prefix/bin/keldora"
    [ "$("$prefix/bin/keldora" --version)" = "keldora 1.0" ]
    desktop-file-validate "$entry"
    grep -qx 'Exec=keldora' "$entry"
    grep -qx 'Icon=keldora' "$entry"
    grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/keldora.svg"
    file_head=$(head -c 8 "$prefix/share/icons/hicolor/64x64/apps/keldora.png" | od -An -tx1 | tr -d ' \n')
    [ "$file_head" = 89504e470d0a1a0a ] || { echo "the PNG icon is not a PNG" >&2; exit 1; }
else
    # Without the console a menu entry would start nothing.
    [ ! -e "$entry" ] || { echo "menu entry installed without the console" >&2; exit 1; }
fi
echo "installed and checked in $prefix"
