#!/usr/bin/env bash
# Compares the program's window with a plain Qt window holding the same controls, in one run:
# start-up to first paint, resident memory, and wake-ups and CPU over 4 s of watching
# between ticks; then the real program's start-up from the fork to its window's map (and
# the processor time it took to get there) against the plain window as a program of its
# own, which links Qt alone, with its buttons' pictures and without. Each side runs
# several times, alternating; medians are compared.
# Usage: bench/window/run.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-7}
probe="$build/bench/window/window_probe"
plain="$build/bench/window/plain_window"
timer="$build/bench/window/map_timer"
program="$build/app/qwatch"
for needed in "$probe" "$plain" "$timer" "$program"; do
  [ -x "$needed" ] || { echo "build $needed first" >&2; exit 1; }
done

xvfb=""
bus=""
finish() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  wait 2>/dev/null || true
}
trap finish EXIT
# A session bus, as a desktop has: without one, each start tries to launch one.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-daemon >/dev/null; then
  address=$(mktemp)
  dbus-daemon --session --nofork --print-address=1 >"$address" 2>/dev/null &
  bus=$!
  for _ in $(seq 50); do [ -s "$address" ] && break; sleep 0.1; done
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$address")
  export DBUS_SESSION_BUS_ADDRESS
  rm -f "$address"
fi
if [ -z "${DISPLAY:-}" ]; then
  display=99
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  export DISPLAY=":$display"
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

out=$(mktemp)
"$probe" plain >/dev/null 2>&1 || true # warms the file cache for both
for _ in $(seq "$runs"); do
  for kind in plain qwatch; do
    echo "$kind $("$probe" "$kind" 2>/dev/null)" >>"$out"
  done
done

summary='
  function median(kind, field,   n, i, j, t, v) {
    n = 0
    for (i = 1; i <= rows; i++) if (k[i] == kind) v[++n] = val[i, field]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { rows++; k[rows] = $1; for (f = 2; f < NF; f += 2) val[rows, $f] = $(f + 1) }
  END {
    n = split(names, fields, " ")
    for (i = 1; i <= rows; i++) runs += (k[i] == base)
    printf "%-16s %12s %12s %8s\n", "median of " runs, base, "qwatch", "ratio"
    for (i = 1; i <= n; i++) {
      p = median(base, fields[i]); q = median("qwatch", fields[i])
      printf "%-16s %12.2f %12.2f %8s\n", fields[i], p, q, (p > 0 ? sprintf("%.2f", q / p) : "-")
    }
  }'
awk -v base=plain -v names="first_paint_ms rss_kb idle_switches idle_cpu_ms" "$summary" "$out"

# Fork to map: the real program against the plain window with and without its pictures.
maps=$(mktemp)
"$timer" "$plain" >/dev/null 2>&1 || true
for _ in $(seq "$runs"); do
  echo "plain $("$timer" "$plain" 2>/dev/null)" >>"$maps"
  echo "bare $("$timer" "$plain" bare 2>/dev/null)" >>"$maps"
  echo "qwatch $("$timer" "$program" 2>/dev/null)" >>"$maps"
done
echo
awk -v base=plain -v names="fork_to_map_ms cpu_to_map_ms" "$summary" "$maps"
grep -v '^plain' "$maps" | sed 's/^bare/plain_bare/' >"$out"
awk -v base=plain_bare -v names="fork_to_map_ms cpu_to_map_ms" "$summary" "$out"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$out" "$maps"
