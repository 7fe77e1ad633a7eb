#!/usr/bin/env bash
# Installs what is needed, builds, and runs the program against the local demo site.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup-debian.sh run
# A build that ./test.sh made keeps its settings; a new one leaves the tests and benchmarks
# out, so it needs none of their libraries.
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQWATCH_TESTS=OFF -DQWATCH_BENCH=OFF
fi
# The program and the demo site alone, so the window opens without waiting for the tests,
# benchmarks and fuzz targets; ./test.sh builds those.
if ! grep -qx 'QWATCH_GUI:BOOL=ON' build/CMakeCache.txt; then
  echo "The window is not part of this build (QWATCH_GUI is off); ./test.sh builds and tests the core." >&2
  exit 1
fi
cmake --build build --target app demo_site

# Everything started here is ended here, by its pid, however the run ends.
started=()
finish() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap finish EXIT
# Each waits in the background, so that a signal reaches this script at once and ends what it
# started; bash would run the trap only after a program in the foreground had ended.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Gives up after $1 tenths of a second unless the rest of the line succeeds.
wait_for() {
  local tries=$1
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then
      return 1
    fi
    sleep 0.1
  done
}

# The demo site plays both hosts the program is built to watch; it also ends by itself
# should this script be killed outright.
mkdir -p out
build/tools/demo_site --parent-pid $$ >out/demo_site.log 2>&1 &
started+=($!)
if ! wait_for 50 grep -q "pages on" out/demo_site.log; then
  echo "The demo site did not start:" >&2
  cat out/demo_site.log >&2
  exit 1
fi
echo "$(head -n 1 out/demo_site.log)"

if [ -n "${DISPLAY:-}" ]; then
  echo "Choose a category and press Начать; questions arrive every 15 to 40 s, now and then two or three at once."
  build/app/qwatch &
  started+=($!)
  wait "$!"
  exit 0
fi

# No display: a virtual one, on the first free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
export DISPLAY=":$display"
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >out/xvfb.log 2>&1 &
started+=($!)
if ! wait_for 100 xdpyinfo; then
  echo "Xvfb did not start:" >&2
  cat out/xvfb.log >&2
  exit 1
fi

build/app/qwatch >out/qwatch.log 2>&1 &
qwatch=$!
started+=($qwatch)
window=""
find_window() {
  window=$(xdotool search --onlyvisible --pid "$qwatch" 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
if ! wait_for 100 find_window; then
  echo "The window did not appear:" >&2
  cat out/qwatch.log >&2
  exit 1
fi

# The focus starts on Ответить; Tab reaches the category list, Down picks its first entry
# ("Авто, мото"), Tab reaches Начать and Space presses it.
xdotool windowfocus "$window"
sleep 0.5
xdotool key --clearmodifiers Tab Down Tab space
echo "Watching the first category; the first poll comes 5 s after Start."
sleep 8 &
wait "$!"

xdotool mousemove 0 0
import -display "$DISPLAY" -window root -crop "$(xdotool getwindowgeometry --shell "$window" |
  awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{printf "%dx%d+%d+%d", w, h, x, y}')" \
  out/screenshot.png
echo "Screenshot: $(pwd)/out/screenshot.png"
