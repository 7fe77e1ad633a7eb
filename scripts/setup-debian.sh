#!/usr/bin/env bash
# Installs what building, running and testing need on Debian. Root, or sudo where not root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev
  libjpeg62-turbo-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool imagemagick x11-utils
  fonts-liberation fonts-dejavu-core
  desktop-file-utils dpkg-dev file
  libssl-dev openssl
  dbus-daemon dunst
  qt6-gtk-platformtheme gnome-themes-extra qt6ct
  at-spi2-core python3-pyatspi
  qt6-wayland weston libweston-10-dev
  appstream lintian man-db
  nginx-light
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
