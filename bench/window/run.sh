#!/usr/bin/env bash
# Compares the program's window with a plain Qt window holding the same controls, in one run:
# start-up to first paint, resident memory, and wake-ups and CPU over 4 s of watching
# between ticks. Each side runs several times, alternating; medians are compared.
# Usage: bench/window/run.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-7}
probe="$build/bench/window/window_probe"
[ -x "$probe" ] || { echo "build $probe first" >&2; exit 1; }

xvfb=""
finish() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; wait 2>/dev/null || true; }
trap finish EXIT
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

awk '
  function median(kind, field,   n, i, j, t, v) {
    n = 0
    for (i = 1; i <= rows; i++) if (k[i] == kind) v[++n] = val[i, field]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { rows++; k[rows] = $1; for (f = 2; f < NF; f += 2) val[rows, $f] = $(f + 1) }
  END {
    split("first_paint_ms rss_kb idle_switches idle_cpu_ms", fields, " ")
    printf "%-16s %12s %12s %8s\n", "median of " rows / 2, "plain Qt", "qwatch", "ratio"
    for (i = 1; i <= 4; i++) {
      p = median("plain", fields[i]); q = median("qwatch", fields[i])
      printf "%-16s %12.2f %12.2f %8s\n", fields[i], p, q, (p > 0 ? sprintf("%.2f", q / p) : "-")
    }
  }' "$out"
rm -f "$out"
