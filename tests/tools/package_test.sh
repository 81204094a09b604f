#!/usr/bin/env bash
# Builds the Debian package from a finished build, checks its file list and metadata,
# unpacks it into a scratch root, runs both programs from there, and has lintian check it.
# Usage: package_test.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/out/keldora_*.deb)

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
/usr/bin/keldora
/usr/bin/keldora-run
/usr/bin/keldora-vdev
/usr/share/applications/keldora.desktop
/usr/share/doc/keldora/changelog.gz
/usr/share/doc/keldora/copyright
/usr/share/icons/hicolor/64x64/apps/keldora.png
/usr/share/icons/hicolor/scalable/apps/keldora.svg
/usr/share/man/man1/keldora-run.1.gz
/usr/share/man/man1/keldora-vdev.1.gz
/usr/share/man/man1/keldora.1.gz
/usr/share/metainfo/keldora.metainfo.xml
LIST
diff -u "$work/expected" "$work/files" || { echo "the package's file list differs" >&2; exit 1; }

# Dependencies come from the binaries, so the Qt libraries must be named.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6core6 libc6; do
    grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends" >&2; exit 1; }
done

root=$work/root
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/keldora-vdev" --help | grep -q '^Usage: keldora-vdev'
"$root/usr/bin/keldora-run" --help | grep -q '^Usage: keldora-run'
[ "$("$root/usr/bin/keldora-run" --version)" = "keldora-run 1.0" ]
[ "$("$root/usr/bin/keldora" --version)" = "keldora 1.0" ]
"$root/usr/bin/keldora" --help | grep -q '^Usage: keldora'
for page in keldora keldora-vdev keldora-run; do
    zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH'
done

# Errors and warnings fail; the informational tags (hardening, .comment) do not.
lintian "$deb" >"$work/lintian.log" 2>&1 || true
if grep -E '^(E|W):' "$work/lintian.log"; then
    echo "lintian reports errors or warnings" >&2
    exit 1
fi
echo "package $deb built, unpacked and checked"
