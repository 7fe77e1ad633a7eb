# What every row of the desktop matrix shares, sourced by its script: the checks'
# words, the namespaces a row runs in, the session's folders and bus, the scripted site, the
# other program the user types in, and the notifications as the bus carries them.
#   source desktop-matrix-session.sh; matrix_row ROW; need TOOL...; isolate "$@"; start_session
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=matrix-checks.sh
source "$here/matrix-checks.sh"

# The check under way: a failure ends the row with it. 0 while the desktop is set up.
check=0
note() { echo "[$(date +%T)] $*"; }
# A failure leaves the session's logs in the working folder, as matrix-ROW-logs, and does
# what the row's on_failure does, where it has one.
fail() {
  if [ -n "${scratch:-}" ] && [ -d "$scratch" ]; then
    ! declare -F on_failure >/dev/null || on_failure
    rm -rf "$PWD/matrix-$matrix_name-logs"
    mkdir -p "$PWD/matrix-$matrix_name-logs"
    cp "$scratch"/*.log "$scratch"/*.out "$PWD/matrix-$matrix_name-logs/" 2>/dev/null
    for file in "$scratch"/*.log; do
      echo "--- $(basename "$file"), its end:" >&2
      tail -25 "$file" >&2
    done
    echo "the session's logs are in $PWD/matrix-$matrix_name-logs" >&2
  fi
  [ "$check" -gt 0 ] && check_fails "$check" "$*"
  echo "FAIL: setting the desktop up: $*" >&2
  exit 1
}
wait_for() { # tenths, command...
  local tries=$1
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -le 0 ] && return 1
    sleep 0.1
  done
}
need() { # tool...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || matrix_skip "$tool is missing; scripts/setup-debian.sh installs it"
  done
  /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' 2>/dev/null \
    || matrix_skip "GTK's Python binding is missing (python3-gi, gir1.2-gtk-3.0)"
}

# Network, mount and process namespaces of its own: its own loopback for the site's fixed
# ports, its own abstract X and bus sockets, a private /tmp/.X11-unix (which Xwayland wants
# world-writable), a private /var/lib/xkb (an X server writes the keymap it compiles there,
# by display number), and every process the desktop starts (a bus activates some of its
# services) ended with it; a session bus of its own in them.
isolate() { # the script's arguments
  [ -n "${QWATCH_MATRIX_INSIDE:-}" ] && return
  local sharing=(-n -m -p -f --mount-proc --kill-child)
  [ "$(id -u)" -eq 0 ] || sharing=(-r "${sharing[@]}")
  unshare "${sharing[@]}" true 2>/dev/null || matrix_skip "no network, mount and process namespace can be made here (unshare)"
  exec env QWATCH_MATRIX_INSIDE=1 unshare "${sharing[@]}" bash -c \
    'ip link set lo up 2>/dev/null || true
     mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix 2>/dev/null || true
     [ ! -d /var/lib/xkb ] || mount -t tmpfs -o mode=755 tmpfs /var/lib/xkb 2>/dev/null || true
     exec dbus-run-session -- "$@"' -- "$0" "$@"
}

# The processes the row started, ended with it.
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  sleep 0.5
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}

# Fresh folders for the session, the desktop's opener, the program's desktop entry and
# icons as an installed program has them, the bus's notifications written down, and the
# scripted site serving question 5001.
start_session() {
  scratch=$(mktemp -d)
  trap cleanup EXIT
  export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/home/.config \
    XDG_DATA_HOME=$scratch/home/.local/share XDG_CACHE_HOME=$scratch/home/.cache NO_AT_BRIDGE=1
  mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$scratch/bin"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  # Services the bus starts (the settings store among them) see the same folders.
  dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME NO_AT_BRIDGE
  printf '#!/bin/sh\necho "$*" >> %s/opened\n' "$scratch" >"$scratch/bin/xdg-open"
  chmod +x "$scratch/bin/xdg-open"
  sed "s|^Exec=.*|Exec=$program|" "$source/resources/org.example.qwatch.desktop" \
    >"$XDG_DATA_HOME/applications/org.example.qwatch.desktop"
  mkdir -p "$XDG_DATA_HOME/icons" && cp -r "$source/resources/icons/hicolor" "$XDG_DATA_HOME/icons/"

  log=$scratch/bus.log
  dbus-monitor --session "interface='org.freedesktop.Notifications'" >"$log" 2>&1 &
  pids+=($!)
  echo 5001 >"$scratch/id"
  /usr/bin/python3 "$here/scripted-site.py" "$scratch/id" "$here/red90.jpg" >"$scratch/site.out" 2>&1 &
  pids+=($!)
  wait_for 100 grep -q ready "$scratch/site.out" || fail "the scripted site did not start: $(cat "$scratch/site.out")"
}

# The program, with the desktop's opener first on its path; its pid in qpid.
start_program() { # environment assignments...
  env PATH="$scratch/bin:$PATH" "$@" "$program" >"$scratch/program.log" 2>&1 &
  qpid=$!
  pids+=($qpid)
}

# The other program: a window titled other-window whose entry's text is in $scratch/typed.
start_other() { # environment assignments...
  : >"$scratch/typed"
  env "$@" /usr/bin/python3 "$here/typing-window.py" "$scratch/typed" >"$scratch/other.log" 2>&1 &
  opid=$!
  pids+=($opid)
}
typed() { cat "$scratch/typed"; }

notifies() { grep -c 'member=Notify$' "$log"; }
# The last Notify call as dbus-monitor wrote it.
last_notify() { awk '/member=Notify$/ { block = "" } { block = block $0 "\n" } END { printf "%s", block }' "$log"; }
# The picture the last Notify carries: "WIDTHxHEIGHT RED GREEN BLUE" of its first pixel,
# or nothing.
notified_picture() {
  last_notify | awk '
    /string "image-data"/ { image = 1; next }
    image && /int32/ && size < 2 { size++; value[size] = $2; next }
    image && /array of bytes/ { bytes = 1; next }
    bytes { printf "%sx%s %s %s %s\n", value[1], value[2], $1, $2, $3; exit }'
}
# The site's next question: its notification on the bus, carrying the question, the
# category, the desktop entry, and where the avatar came, the red 90 x 90 picture.
question_arrives() { # id [no-avatar]
  echo "$1" >"$scratch/id"
  wait_for 150 sh -c "awk '/member=Notify\$/ { block = \"\" } { block = block \$0 } END { print block }' $log | grep -q 'Вопрос номер $1\"'" \
    || fail "no notification of question $1 within 15 s"
  local call picture
  call=$(last_notify)
  grep -q 'string "Авто, мото"' <<<"$call" || fail "the notification's summary is not the category"
  grep -A1 'string "desktop-entry"' <<<"$call" | grep -q 'string "org.example.qwatch"' \
    || fail "the notification names no desktop entry org.example.qwatch"
  [ "${2:-}" = no-avatar ] && return
  picture=$(notified_picture)
  read -r size red green blue <<<"$picture"
  [ "$size" = 90x90 ] && [ $((16#${red:-0})) -gt 190 ] && [ $((16#${green:-ff})) -lt 70 ] && [ $((16#${blue:-ff})) -lt 70 ] \
    || fail "the notification of $1 carries no red 90x90 avatar: ${picture:-no picture}"
}

# Whether a box of the given size at x,y sits centred over a window at wx,wy of its size,
# within a few pixels (the frames the compositor adds).
centred_over() { # x y width height wx wy wwidth wheight
  awk -v x="$1" -v y="$2" -v w="$3" -v h="$4" -v wx="$5" -v wy="$6" -v ww="$7" -v wh="$8" \
    'BEGIN { dx = (x + w / 2) - (wx + ww / 2); dy = (y + h / 2) - (wy + wh / 2);
             exit !(dx <= 12 && dx >= -12 && dy <= 12 && dy >= -12) }'
}
# The same on the 1024 x 768 screen every row's compositor has.
centred_on_screen() { # x y width height
  centred_over "$1" "$2" "$3" "$4" 0 0 1024 768
}
