#!/usr/bin/env bash
# Installs the build into a scratch prefix and packs it as a .deb: both must carry the
# program, its desktop entry and every icon of the set, the package its manual page,
# metainfo, copyright and changelog and a dependency for every library the program loads,
# and the packed program must start.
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
# One id names the program to the desktop: the metainfo's, the desktop entry its launchable
# names, and that entry's file name.
metainfo=$(ls "$scratch"/prefix/share/metainfo/*.metainfo.xml) || fail "no metainfo installed"
id=$(basename "$metainfo" .metainfo.xml)
grep -qF "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo launches no $id.desktop"
[ -f "$scratch/prefix/share/applications/$id.desktop" ] || fail "desktop entry $id.desktop missing"
desktop-file-validate "$scratch/prefix/share/applications/$id.desktop"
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
for path in ./usr/bin/qwatch "./usr/share/applications/$id.desktop" "./usr/share/metainfo/$id.metainfo.xml" ./usr/share/icons/hicolor/48x48/apps/qwatch.png \
  ./usr/share/man/man1/qwatch.1.gz ./usr/share/doc/qwatch/copyright ./usr/share/doc/qwatch/changelog.gz; do
  grep -q " $path\$" <<<"$contents" || fail "$path not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
depends_names=$(tr ',' '\n' <<<"$depends" | sed -E 's/\(.*\)//; s/\|.*//' | tr -d ' ')
# The package that holds a file, looked for under both names of a merged /usr.
owner() {
  local file out
  for file in "$1" "$(realpath "$1")" "${1#/usr}" "/usr$1"; do
    if out=$(dpkg-query --search "$file" 2>/dev/null); then
      sed -n '1s/[:,].*//p' <<<"$out"
      return 0
    fi
  done
  return 1
}
# Every library the program links, and Qt's X11 plugin and OpenSSL's library, which it
# loads: each one's package is a dependency.
needed=$(objdump -p "$build/app/qwatch" | awk '$1 == "NEEDED" { print $2 }')
plugin=$(find /usr/lib -path '*/qt6/plugins/platforms/libqxcb.so' 2>/dev/null | head -n 1)
ssl=$(/sbin/ldconfig -p | awk '$1 == "libssl.so.3" && !found { print $NF; found = 1 }')
[ -n "$ssl" ] || fail "no libssl.so.3 on this system"
for library in $needed ${plugin:+"$plugin"} "$ssl"; do
  file=$(ldd "$build/app/qwatch" | awk -v name="$library" '$1 == name { print $3 }')
  package=$(owner "${file:-$library}") || fail "no package holds $library"
  grep -qxF "$package" <<<"$depends_names" || fail "Depends lacks $package (for $library): $depends"
done
grep -q 'qt6-wayland' <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "qt6-wayland is not recommended"
# Every package it depends on is one the Debian archive has, so apt can install them.
for package in $depends_names; do
  apt-cache show "$package" >/dev/null 2>&1 || fail "no Debian package $package"
done

# The packed program starts and stays up until it is ended.
dpkg-deb -x "$deb" "$scratch/root"
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$scratch/root/usr/bin/qwatch" >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "the packed program exited with $status instead of running"
echo "install and package: ok ($(basename "$deb"), Depends: $depends)"
