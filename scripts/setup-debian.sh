#!/usr/bin/env bash
# Installs what building, running and testing need on Debian. Root, or sudo where not root.
set -euo pipefail

# What to install: "run", what building and running the program needs (./run.sh); "test",
# that and what the tests need (./test.sh); "bench", that and the benchmarks' peers.
set_name=${1:-test}
run_packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-private-dev qt6-qpa-plugins qt6-wayland libgl-dev libxcb1-dev
  libwayland-dev wayland-protocols
  libjpeg62-turbo-dev libssl-dev
  fonts-liberation fonts-dejavu-core
  xvfb xauth xdotool imagemagick x11-utils
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev
  clang libclang-rt-14-dev
  openbox desktop-file-utils dpkg-dev file openssl
  dbus-daemon dbus-bin dunst zlib1g-dev
  qt6-gtk-platformtheme gnome-themes-extra qt6ct
  at-spi2-core python3-pyatspi orca speech-dispatcher notification-daemon
  weston libweston-10-dev
  sway mako-notifier wtype jq gir1.2-gtk-3.0
  xfwm4 xfce4-notifyd gnome-shell mutter gjs zenity xclip iproute2 python3 python3-gi
  kwin-wayland kwin-x11 plasma-workspace plasma-wayland-protocols qtwayland5
  appstream lintian man-db
  locales libc-l10n
)
bench_packages=(
  nginx-light python3-requests gir1.2-notify-0.7 gir1.2-gdkpixbuf-2.0 valgrind
)
case $set_name in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  bench) packages=("${run_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test|bench]" >&2
    exit 2
    ;;
esac

# Unpacked and configured is installed, whether or not triggers of other packages that it
# set off are still pending ("install ok triggers-pending"). One question to dpkg for all of
# them: it names only the packages it knows.
declare -A installed=()
while read -r name status; do
  case $status in
    "install ok installed" | "install ok triggers-pending") installed[$name]=1 ;;
  esac
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [ -n "${installed[$package]:-}" ] || missing+=("$package")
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
if [ "$set_name" != run ] && ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  $sudo sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen
fi
