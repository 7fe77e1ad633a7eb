#!/usr/bin/env bash
# The program's speed and memory as one table, several runs in a row: a new question from
# its page served to the Notify call against the Python watcher, and the instructions of a
# tick by kind (run-notify.sh); start-up to the window's map in processor time and wall time,
# and resident memory, against the plain Qt window (run.sh). Each run prints its table with
# the machine's load as it began; run-notify.sh's and run.sh's own output go to OUT-DIR.
# The site listens where the default build looks, so run it where nothing else does.
# Usage: bench/window/run-table.sh [build-dir] [runs] [changes] [out-dir]
# As root: unshare -n sh -c "ip link set lo up && bench/window/run-table.sh build 3 16"
set -euo pipefail
build=${1:-build}
runs=${2:-3}
changes=${3:-16}
out=${4:-$(mktemp -d)}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

# The first number after the words, in a line that holds them.
figure() { # file words
  grep -m1 -F "$2" "$1" | sed -e "s/.*$2//" | grep -o -m1 -E '[0-9]+(\.[0-9]+)?' | head -1
}

for run in $(seq "$runs"); do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  bash "$here/run-notify.sh" "$build" "$changes" >"$out/notify-$run.txt" 2>&1
  # Seven runs of the probes, and 21 rounds of the three start-ups.
  env -u DISPLAY bash "$here/run.sh" "$build" 7 >"$out/window-$run.txt" 2>&1
  notify="$out/notify-$run.txt"
  window="$out/window-$run.txt"
  python=$(awk '$1 == "python" && NF >= 5 { print $3; exit }' "$notify")
  qwatch=$(awk '$1 == "qwatch" && NF >= 5 && $2 ~ /^[0-9]+$/ { print $3; exit }' "$notify")
  echo "run $run of $runs, load average $load at its start, $(date -u +%H:%M) UTC"
  printf '| %-76s | %-22s |\n' "measure" "figure"
  printf '| %-76s | %-22s |\n' "page served to Notify, median of $changes changes, over the Python watcher" \
    "$(figure "$notify" 'qwatch over python:') x ($qwatch vs $python ms)"
  printf '| %-76s | %-22s |\n' "instructions, new-question tick (tick, paint, notification)" \
    "$(figure "$notify" 'tick, new question: mean') M"
  printf '| %-76s | %-22s |\n' \
    "instructions, no-change tick, kept connection ($(figure "$notify" 'page served:') byte page)" \
    "$(figure "$notify" 'the connection kept: mean') M"
  printf '| %-76s | %-22s |\n' "instructions, no-change tick, new connection" \
    "$(figure "$notify" 'the connection made anew: mean') M"
  printf '| %-76s | %-22s |\n' "start-up to the map, processor time over the plain window (median of rounds)" \
    "$(figure "$window" 'cpu_to_map_ms    over plain ') (wall $(figure "$window" 'fork_to_map_ms   over plain '))"
  printf '| %-76s | %-22s |\n' "resident memory over the plain window (median of probes)" \
    "$(awk '$1 == "rss_kb" { print $4; exit }' "$window")"
  echo
done
echo "each run's own output: $out"
