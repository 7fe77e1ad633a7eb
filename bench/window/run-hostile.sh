#!/usr/bin/env bash
# Puts each hostile avatar, question and id into the program's window, one fresh process a
# case on the offscreen platform, and prints a table: the peak resident memory it added
# (VmHWM), that figure beyond the input's own bytes (and an avatar's one copy), which is
# to stay under 64 MiB, and its first paint (wall clock and the thread's CPU time) and the
# paint at the next tick's start.
# Usage: bench/window/run-hostile.sh [build-dir]
set -euo pipefail
build=${1:-build}
probe="$build/bench/window/hostile_probe"
[ -x "$probe" ] || { echo "build $probe first" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen
printf '%-36s %9s %9s %11s %9s %8s %8s  %s\n' case bytes "peak MiB" "beyond MiB" "paint ms" "CPU ms" "tick ms" report
for name in $("$probe" list); do
  line=$("$probe" "$name" 2>/dev/null) || line="$name crashed (exit $?)"
  echo "$line" | awk '{
    if ($2 == "crashed") { printf "%-36s %s\n", $1, substr($0, index($0, $2)); next }
    report = substr($0, index($0, "report ") + 7)
    printf "%-36s %9d %9.1f %11.1f %9.1f %8.1f %8.1f  %s\n", $1, $3, $5, $7, $9, $11, $13, report
  }'
done
