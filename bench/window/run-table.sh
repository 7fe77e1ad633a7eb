#!/usr/bin/env bash
# The program's speed and memory as one table, several runs in a row: a new question from
# its page served to the Notify call against the Python watcher, and the instructions of a
# tick by kind (run-notify.sh); start-up to the window's map in processor time and wall time,
# and resident memory, against the plain Qt window (run.sh). Each run prints its table with
# the machine's load as it began; run-notify.sh's and run.sh's own output stay in OUT-DIR,
# from which --report prints the tables again.
# The site listens where the default build looks, so run it where nothing else does.
# Usage: bench/window/run-table.sh [build-dir] [runs] [changes] [out-dir]
#        bench/window/run-table.sh --report out-dir
# As root: unshare -n sh -c "ip link set lo up && bench/window/run-table.sh build 3 16"
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# The first number after the words, in the first line that holds them.
figure() { # file words
  grep -m1 -F "$2" "$1" | sed -e "s/.*$2//" | grep -o -m1 -E '[0-9]+(\.[0-9]+)?' | head -1 || true
}

row() { printf '| %-78s | %-24s |\n' "$1" "$2"; }

report() { # out-dir run
  local notify="$1/notify-$2.txt" window="$1/window-$2.txt"
  local python qwatch changes probes rounds
  python=$(awk '$1 == "python" && NF >= 5 { print $3; exit }' "$notify")
  qwatch=$(awk '$1 == "qwatch" && NF >= 5 && $2 ~ /^[0-9]+$/ { print $3; exit }' "$notify")
  changes=$(figure "$notify" 'page served to Notify, over')
  probes=$(awk '/^median of/ { print $3; exit }' "$window")
  rounds=$(awk '/^median of/ && ++n == 2 { print $3; exit }' "$window")
  echo "run $2: $(cat "$1/start-$2.txt" 2>/dev/null)"
  row "measure" "figure"
  row "page served to Notify, median of $changes changes, over the Python watcher" \
    "$(figure "$notify" 'qwatch over python:') x ($qwatch vs $python ms)"
  row "instructions, new-question tick (tick, paint, notification)" \
    "$(figure "$notify" 'instructions a tick, new question: mean') M"
  row "instructions, no-change tick, kept connection ($(figure "$notify" 'page served:') byte page)" \
    "$(figure "$notify" 'instructions a tick, no change, the connection kept: mean') M"
  row "instructions, no-change tick, new connection" \
    "$(figure "$notify" 'instructions a tick, no change, the connection made anew: mean') M"
  row "start-up to the map, processor time over the plain window, $rounds rounds" \
    "$(figure "$window" 'cpu_to_map_ms    over plain ') (wall $(figure "$window" 'fork_to_map_ms   over plain '))"
  row "resident memory over the plain window, median of $probes probes" \
    "$(awk '$1 == "rss_kb" { print $4; exit }' "$window")"
  echo
}

if [ "${1:-}" = "--report" ]; then
  out=$2
  for notify in $(ls "$out"/notify-*.txt | sort -V); do
    run=${notify##*/notify-}
    report "$out" "${run%.txt}"
  done
  exit 0
fi

build=${1:-build}
runs=${2:-3}
changes=${3:-16}
out=${4:-$(mktemp -d)}
mkdir -p "$out"
for run in $(seq "$runs"); do
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at its start, $(date -u +%H:%M) UTC" >"$out/start-$run.txt"
  bash "$here/run-notify.sh" "$build" "$changes" >"$out/notify-$run.txt" 2>&1
  # Seven runs of the probes, and 21 rounds of the three start-ups.
  env -u DISPLAY bash "$here/run.sh" "$build" 7 >"$out/window-$run.txt" 2>&1
  report "$out" "$run"
done
echo "each run's own output: $out"
