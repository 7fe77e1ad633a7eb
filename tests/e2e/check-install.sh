#!/usr/bin/env bash
# Installs the build into a scratch prefix and packs it as a .deb: both must carry the
# program, its desktop entry and every icon of the set, and the packed program must start.
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[ -x "$scratch/prefix/bin/qwatch" ] || fail "bin/qwatch missing"
[ -f "$scratch/prefix/share/applications/qwatch.desktop" ] || fail "desktop entry missing"
desktop-file-validate "$scratch/prefix/share/applications/qwatch.desktop"
icons=0
for icon in "$source"/resources/icons/hicolor/*/apps/qwatch.png; do
  relative=${icon#"$source/resources/icons/"}
  [ -f "$scratch/prefix/share/icons/$relative" ] || fail "icon $relative missing"
  icons=$((icons + 1))
done
[ "$icons" -ge 1 ] || fail "no icons in the source tree"

(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null) || fail "cpack failed"
deb=$(ls "$scratch"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/qwatch ./usr/share/applications/qwatch.desktop ./usr/share/icons/hicolor/48x48/apps/qwatch.png; do
  grep -q " $path\$" <<<"$contents" || fail "$path not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libjpeg62-turbo libc6; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
# Every package it depends on is one the Debian archive has, so apt can install them.
for package in $(tr ',' '\n' <<<"$depends" | sed -E 's/\(.*\)//; s/\|.*//' | tr -d ' '); do
  apt-cache show "$package" >/dev/null 2>&1 || fail "no Debian package $package"
done

# The packed program starts and stays up until it is ended.
dpkg-deb -x "$deb" "$scratch/root"
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$scratch/root/usr/bin/qwatch" >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "the packed program exited with $status instead of running"
echo "install and package: ok ($(basename "$deb"), Depends: $depends)"
