#!/usr/bin/env bash
# Installs what building, running and testing need on Debian. Root, or sudo where not root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-private-dev qt6-qpa-plugins libgl-dev libxcb1-dev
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
  kwin-wayland plasma-workspace plasma-wayland-protocols qtwayland5
  appstream lintian man-db
  nginx-light python3-requests python3-gi gir1.2-notify-0.7 gir1.2-gdkpixbuf-2.0 valgrind
  locales libc-l10n
)

# Unpacked and configured is installed, whether or not triggers of other packages that it
# set off are still pending ("install ok triggers-pending").
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
    grep -Eq '^install ok (installed|triggers-pending)$' || missing+=("$package")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Another apt or dpkg (a fresh desktop's automatic updates, for minutes after the first boot)
# may hold the package lock: apt waits for it, and says so, rather than failing at once.
lock_wait=(-o DPkg::Lock::Timeout=1800)
# Says which of the given locks another process holds, where fuser can tell.
say_if_held() {
  local lock
  for lock in "$@"; do
    if $sudo fuser "$lock" >/dev/null 2>&1; then
      echo "Waiting for another package manager to release $lock (up to 30 minutes)..." >&2
      return
    fi
  done
}
if [ ${#missing[@]} -gt 0 ]; then
  say_if_held /var/lib/apt/lists/lock
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock_wait[@]}" update -q
  say_if_held /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests read the C library's messages in a Russian locale, to show they never reach the
# user in it.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  $sudo sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen
fi
