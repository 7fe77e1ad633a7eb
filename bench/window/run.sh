#!/usr/bin/env bash
# Compares the program's window with a plain Qt window holding the same controls, in one run:
# start-up to first paint, resident memory, and wake-ups and CPU over 4 s of watching
# between ticks; then the real program's start-up from the fork to its window's map (and
# the processor time it took to get there) against the plain window as a program of its
# own, which links Qt alone, with its buttons' pictures and without. Each side runs
# several times, alternating, and medians are compared; the start-ups also round by round.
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
# Each round runs the three once, in a shuffled order, and the ratios are taken within the
# round: a shared machine drifts between fast and slow spells lasting seconds, which moves
# the three together. Starts are cheap, so there are three times as many rounds.
maps=$(mktemp)
"$timer" "$plain" >/dev/null 2>&1 || true
kinds=(plain bare qwatch)
for round in $(seq $((3 * runs))); do
  for kind in $(shuf -e "${kinds[@]}"); do
    case $kind in
      plain) line=$("$timer" "$plain" 2>/dev/null) ;;
      bare) line=$("$timer" "$plain" bare 2>/dev/null) ;;
      qwatch) line=$("$timer" "$program" 2>/dev/null) ;;
    esac
    echo "$round $kind $line" >>"$maps"
  done
done
echo
awk '
  function sorted(v, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
  }
  function quantile(v, n, q) { return v[int(q * (n - 1) + 1.5)] }
  { value[$1, $2, $3] = $4; value[$1, $2, $5] = $6; if ($1 > rounds) rounds = $1 }
  END {
    split("fork_to_map_ms cpu_to_map_ms", fields, " ")
    printf "%-16s %12s %12s %12s\n", "median of " rounds, "plain", "plain_bare", "qwatch"
    for (f = 1; f <= 2; f++) {
      split("plain bare qwatch", kinds, " ")
      for (k = 1; k <= 3; k++) {
        n = 0; delete v
        for (r = 1; r <= rounds; r++) if ((r, kinds[k], fields[f]) in value) v[++n] = value[r, kinds[k], fields[f]]
        sorted(v, n); m[k] = quantile(v, n, 0.5)
      }
      printf "%-16s %12.2f %12.2f %12.2f\n", fields[f], m[1], m[2], m[3]
    }
    print "\nqwatch over the plain window, round by round: median (quartiles)"
    for (f = 1; f <= 2; f++)
      for (b = 1; b <= 2; b++) {
        base = b == 1 ? "plain" : "bare"
        n = 0; delete v
        for (r = 1; r <= rounds; r++)
          if ((r, "qwatch", fields[f]) in value && (r, base, fields[f]) in value && value[r, base, fields[f]] > 0)
            v[++n] = value[r, "qwatch", fields[f]] / value[r, base, fields[f]]
        sorted(v, n)
        printf "%-16s over %-10s %.3f (%.3f to %.3f)\n", fields[f], (b == 1 ? "plain" : "plain_bare"),
          quantile(v, n, 0.5), quantile(v, n, 0.25), quantile(v, n, 0.75)
      }
  }' "$maps"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$out" "$maps"
