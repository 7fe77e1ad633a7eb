#!/usr/bin/env bash
# Installs what building, running and testing need on Debian. Root, or sudo where not root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev
  libjpeg62-turbo-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool imagemagick x11-utils openbox
  fonts-liberation fonts-dejavu-core
  desktop-file-utils dpkg-dev file
  libssl-dev openssl
  dbus-daemon dunst
  qt6-gtk-platformtheme gnome-themes-extra qt6ct
  at-spi2-core python3-pyatspi orca speech-dispatcher notification-daemon
  qt6-wayland weston libweston-10-dev
  sway mako-notifier wtype libwayland-dev wayland-protocols
  xfwm4 xfce4-notifyd gnome-shell mutter gjs zenity dbus-bin iproute2 python3
  appstream lintian man-db
  nginx-light python3-requests python3-gi gir1.2-notify-0.7 gir1.2-gdkpixbuf-2.0 valgrind
  locales libc-l10n
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests read the C library's messages in a Russian locale, to show they never reach the
# user in it.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  $sudo sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen
fi
