#!/usr/bin/env bash
# How fast a new question reaches the desktop: the program and a Python watcher (requests and
# libnotify) poll one local site (nginx) every 5 s, on a private session bus whose
# notification server stamps each Notify as it takes it. For every change of the newest
# question, the time from nginx's log of the new page served to each client to that
# client's Notify; the medians and their ratio; the program's minor page faults per tick.
# Then, where valgrind is installed, a second run counts the instructions of each tick of
# the program under callgrind (the tick, the window's paint and the notification that follow
# it, up to the next tick).
# The site listens where the default build looks, so run it where nothing else does (in a
# network namespace of its own).
# Usage: bench/window/run-notify.sh [build-dir] [changes] [program]
# As root: unshare -n sh -c "ip link set lo up && bench/window/run-notify.sh build"
set -euo pipefail
build=${1:-build}
changes=${2:-12}
program=${3:-$build/app/qwatch}
here=$(cd "$(dirname "$0")" && pwd)
stamp="$build/bench/window/notify_stamp"
python=/usr/bin/python3
PATH=$PATH:/usr/sbin
for needed in "$program" "$stamp"; do
  [ -x "$needed" ] || { echo "build $needed first" >&2; exit 1; }
done
for tool in Xvfb xdotool xmessage dbus-daemon nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
"$python" -c 'import gi, requests; gi.require_version("Notify", "0.7"); gi.require_version("GdkPixbuf", "2.0")' ||
  { echo "python3-requests, gir1.2-notify-0.7 and gir1.2-gdkpixbuf-2.0 are needed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
started() { pids+=("$!"); }
wait_for_line() { # file pattern seconds
  for _ in $(seq $(($3 * 10))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "no '$2' in $1" >&2
  return 1
}

# A private bus that starts no service on demand, and the stamping server on it.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$work/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
</policy></busconfig>
EOF
dbus-daemon --nofork --print-address=1 --config-file="$work/bus.conf" >"$work/bus.address" 2>/dev/null &
started
wait_for_line "$work/bus.address" unix 10
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
"$stamp" >"$work/notify.log" &
started
wait_for_line "$work/notify.log" ready 10

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
started
wait_for_line "$work/display" '[0-9]' 20
export DISPLAY=":$(head -1 "$work/display")"

# nginx serves the page that notify-site.py puts in place, and the avatar for every author.
mkdir -p "$work/site" "$work/temp"
cp "$here/../data/avatar90.jpg" "$work/site/avatar.jpg"
{
  echo "daemon off; master_process off; worker_processes 1; pid $work/nginx.pid;"
  echo "events { worker_connections 64; }"
  echo "http {"
  echo "  log_format stamp escape=none '\$msec \$sent_http_etag \$request_uri \$http_user_agent';"
  echo "  access_log $work/access.log stamp;"
  echo "  open_file_cache off;"
  echo "  tcp_nodelay on;"
  for kind in client_body proxy fastcgi uwsgi scgi; do echo "  ${kind}_temp_path $work/temp;"; done
  echo "  server { listen 127.0.0.1:18461; root $work/site;"
  echo "    location = /auto/ { default_type text/html; try_files /page.html =404; } }"
  echo "  server { listen 127.0.0.1:18462; root $work/site;"
  echo "    location /mail/ { default_type image/jpeg; try_files /avatar.jpg =404; } }"
  echo "}"
} >"$work/nginx.conf"
start_site() { # changes, warm-up and quiet spell at the end in seconds
  : >"$work/site.log"
  : >"$work/access.log"
  rm -f "$work/nginx.pid"
  "$python" "$here/notify-site.py" "$work/site" "$work/site.log" "$work/qwatch.pid" "$1" "$2" "$3" &
  started
  site=$!
  wait_for_line "$work/site.log" ready 10
  nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
  started
  nginx_pid=$!
  for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done
}

# The program's window is shown, watches "Авто, мото" and then loses the focus to another
# window, so that its questions go to the desktop.
start_program() { # the command
  "$@" >/dev/null 2>&1 &
  started
  echo "$!" >"$work/qwatch.pid"
  local window other
  window=$(timeout 120 xdotool search --sync --onlyvisible --pid "$(cat "$work/qwatch.pid")" | head -1)
  xdotool windowfocus "$window"
  sleep 0.5
  xdotool key --clearmodifiers Tab Down Tab space
  xmessage -geometry 120x40+800+600 another >/dev/null 2>&1 &
  started
  other=$(timeout 20 xdotool search --sync --onlyvisible --class Xmessage | head -1)
  xdotool windowfocus "$other"
}

# The timing run: the program and the Python watcher; the quiet spell at the end gives ticks
# on a kept connection after the start-up's work is done.
start_site "$changes" 15 30
echo "page served: $(stat -c %s "$work/site/page.html") bytes"
start_program "$program"
"$python" "$here/notify-watcher.py" http://localhost:18461 http://127.0.0.1:18462 /auto/ &
started
watcher=$!
wait_for_line "$work/site.log" done $((60 + changes * 8))
sleep 6
kill "$watcher" "$(cat "$work/qwatch.pid")" 2>/dev/null || true
sleep 0.5
kill "$site" "$nginx_pid" 2>/dev/null || true
sleep 0.5
"$python" "$here/notify-report.py" "$work/access.log" "$work/site.log" "$work/notify.log"

if ! command -v valgrind >/dev/null; then
  echo "valgrind is missing: no instruction counts"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

# The counting run: the program alone under callgrind, one profile from each tick to the
# next, with a quiet spell first for ticks on a kept connection.
start_site 4 60 0
start_program valgrind --tool=callgrind --dump-before='TForm1::Timer1Timer*' \
  --callgrind-out-file="$work/callgrind.out" "$program"
wait_for_line "$work/site.log" done 200
sleep 8
kill "$site" "$nginx_pid" 2>/dev/null || true
kill -INT "$(cat "$work/qwatch.pid")" 2>/dev/null || true
sleep 3
# Each profile from the second on starts at a tick; a tick that showed a question loaded an
# avatar, and the tick after it made the page's connection anew. The first question after
# the start is left out: it also opens the bus.
for profile in $(ls "$work"/callgrind.out.* | sort -V); do
  total=$(grep -m1 -E '^(summary|totals):' "$profile" | awk '{print $2}')
  if grep -q 'LoadFromStream' "$profile"; then kind=new; else kind=same; fi
  echo "$kind $total"
done | awk '
  NR == 1 { next }
  {
    kind = $1 == "new" ? "new question" : (last == "new" ? "no change, the connection made anew" : "no change, the connection kept")
    last = $1
  }
  $1 == "new" && !seenNew { seenNew = 1; next }
  { n[kind]++; sum[kind] += $2; if (!(kind in low) || $2 < low[kind]) low[kind] = $2; if ($2 > high[kind]) high[kind] = $2 }
  END {
    for (k in n)
      printf "qwatch instructions a tick, %s: mean %.3f M (%.3f to %.3f M, %d ticks)\n", k, sum[k] / n[k] / 1e6,
        low[k] / 1e6, high[k] / 1e6, n[k]
  }'
# With PROFILES set to a folder, each tick's profile is kept there for callgrind_annotate.
if [ -n "${PROFILES:-}" ]; then
  mkdir -p "$PROFILES"
  cp "$work"/callgrind.out.* "$PROFILES"/
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
