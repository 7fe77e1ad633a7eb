#!/usr/bin/env bash
# The real program on a real desktop, headless: a question arrives while another window is
# active; the notification is read on the bus; the user clicks it as the desktop lets them;
# the desktop then names the program's window as the active one.
#   check-raise.sh xfce|xfce-error-box PROGRAM OTHER_PROGRAM SOURCE_DIR
# xfce: xfwm4 with xfce4-notifyd on Xvfb, a click on «Показать», the active window read
# from _NET_ACTIVE_WINDOW. xfce-error-box: there, the avatar server fails instead; the error
# box leaves the other window active and asks for attention, takes the focus once the user
# comes back, and takes it at once when one opens while the program is active.
# A screenshot after the click is left in the working folder. Exits 77 (skipped) where a
# package is missing or no namespace can be made.
set -uo pipefail
mode=$1 program=$2 other=$3 source=$4
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  [ -n "${log:-}" ] && [ -f "$log" ] && { echo "--- bus:" >&2; tail -40 "$log" >&2; }
  exit 1
}
note() { echo "[$(date +%T)] $*"; }
wait_for() { # tenths, command...
  local tries=$1
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -le 0 ] && return 1
    sleep 0.1
  done
}

case $mode in
  xfce | xfce-error-box) needed=(Xvfb xdotool xprop import xfwm4 dbus-run-session dbus-monitor python3) ;;
  *) fail "no such desktop: $mode" ;;
esac
for tool in "${needed[@]}"; do
  command -v "$tool" >/dev/null || skip "$tool is missing; scripts/setup-debian.sh installs it"
done
notifyd=/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd
[[ $mode != xfce* ]] || [ -x "$notifyd" ] || skip "xfce4-notifyd is missing; scripts/setup-debian.sh installs it"

# A network namespace of its own (its own loopback for the site's fixed ports, its own
# abstract X and bus sockets) and a mount namespace with a private /tmp/.X11-unix, which
# Xwayland wants world-writable.
if [ -z "${QWATCH_RAISE_INSIDE:-}" ]; then
  sharing=(-n -m)
  [ "$(id -u)" -eq 0 ] || sharing=(-r -n -m)
  unshare "${sharing[@]}" true 2>/dev/null || skip "no network and mount namespace can be made here (unshare)"
  exec env QWATCH_RAISE_INSIDE=1 unshare "${sharing[@]}" bash -c \
    'ip link set lo up 2>/dev/null || true; mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix 2>/dev/null || true
     exec dbus-run-session -- "$@"' -- "$0" "$@"
fi

scratch=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  sleep 0.5
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/home/.config \
  XDG_DATA_HOME=$scratch/home/.local/share XDG_CACHE_HOME=$scratch/home/.cache NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$scratch/bin"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Services the bus starts (the settings store among them) see the same folders.
dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME NO_AT_BRIDGE
# The desktop's opener: writes down what it is asked to open.
printf '#!/bin/sh\necho "$*" >> %s/opened\n' "$scratch" >"$scratch/bin/xdg-open"
chmod +x "$scratch/bin/xdg-open"
# The program's desktop entry and icons, as an installed program has them.
sed "s|^Exec=.*|Exec=$program|" "$source/resources/org.example.qwatch.desktop" \
  >"$XDG_DATA_HOME/applications/org.example.qwatch.desktop"
mkdir -p "$XDG_DATA_HOME/icons" && cp -r "$source/resources/icons/hicolor" "$XDG_DATA_HOME/icons/"

log=$scratch/bus.log
dbus-monitor --session "interface='org.freedesktop.Notifications'" >"$log" 2>&1 &
pids+=($!)
echo 5001 >"$scratch/id"
python3 "$here/scripted-site.py" "$scratch/id" "$here/red90.jpg" >"$scratch/site.out" 2>&1 &
pids+=($!)
wait_for 100 grep -q ready "$scratch/site.out" || fail "the scripted site did not start: $(cat "$scratch/site.out")"

notifies() { grep -c 'member=Notify$' "$log"; }
# The last Notify call as dbus-monitor wrote it.
last_notify() { awk '/member=Notify$/ { block = "" } { block = block $0 "\n" } END { printf "%s", block }' "$log"; }
check_notification() { # id
  local call
  call=$(last_notify)
  grep -q "string \"Вопрос номер $1\"" <<<"$call" || fail "the notification does not carry question $1"
  grep -q 'string "Авто, мото"' <<<"$call" || fail "the notification's summary is not the category"
  grep -A1 'string "desktop-entry"' <<<"$call" | grep -q 'string "org.example.qwatch"' \
    || fail "the notification names no desktop entry org.example.qwatch"
}

# The site's next question, and its notification on the bus.
question_arrives() { # id
  echo "$1" >"$scratch/id"
  wait_for 150 sh -c "[ \$(grep -c 'member=Notify\$' $log) -ge 1 ]" || fail "no notification within 15 s"
  check_notification "$1"
}

if [[ $mode == xfce* ]]; then
  exec 3>"$scratch/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 100 test -s "$scratch/display" || fail "Xvfb gave no display"
  export DISPLAY=:$(head -n1 "$scratch/display")
  xfwm4 --compositor=off >"$scratch/wm.log" 2>&1 &
  pids+=($!)
  wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window' || fail "xfwm4 did not start"
  "$notifyd" >"$scratch/notifyd.log" 2>&1 &
  pids+=($!)
  wait_for 100 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
    string:org.freedesktop.Notifications || fail "xfce4-notifyd did not take the bus name"

  PATH=$scratch/bin:$PATH "$program" >"$scratch/program.log" 2>&1 &
  qpid=$!
  pids+=($qpid)
  window() { xdotool search --onlyvisible --pid "$qpid" --name '^Парсер вопросов' | head -n1; }
  wait_for 200 sh -c "xdotool search --onlyvisible --pid $qpid --name '^Парсер вопросов'" || fail "the window did not appear"
  qwin=$(window)
  "$other" "another program" >/dev/null 2>&1 &
  opid=$!
  pids+=($opid)
  wait_for 100 sh -c "xdotool search --onlyvisible --pid $opid" || fail "the other window did not appear"
  owin=$(xdotool search --onlyvisible --pid "$opid" | head -n1)
  xdotool windowactivate --sync "$qwin"
  sleep 0.5
  # Tab to the category list, Down to "Авто, мото", Tab to Начать, Space.
  xdotool key --clearmodifiers Tab Down Tab space
  sleep 6 # the first tick shows 5001 while the window is active: nothing is sent
  xdotool windowactivate --sync "$owin"
  [ "$(notifies)" -eq 0 ] || fail "a notification came while the window was active"
  if [ "$mode" = xfce-error-box ]; then
    urgent() { xprop -id "$1" WM_HINTS | grep -q "urgency hint bit is set"; }
    box() { xdotool search --onlyvisible --pid "$qpid" --name '^Парсер' | grep -vx "$qwin" | head -n1; }
    touch "$scratch/id.no-avatar"
    echo 5002 >"$scratch/id"
    wait_for 150 sh -c "xdotool search --onlyvisible --pid $qpid --name '^Парсер' | grep -vxq $qwin" || fail "no error box within 15 s"
    boxwin=$(box)
    note "error box $boxwin: $(xdotool getwindowname "$boxwin")"
    # The question's notification still comes: the program does not take itself for active.
    wait_for 150 sh -c "[ \$(grep -c 'member=Notify\$' $log) -ge 1 ]" || fail "no notification while the box is open"
    check_notification 5002
    sleep 1
    import -window root "raise-$mode.png"
    [ "$(xdotool getactivewindow)" = "$owin" ] || fail "the box took the active window from the other one: $(xdotool getactivewindow)"
    [ "$(xdotool getwindowfocus -f)" = "$owin" ] || fail "the box took the keyboard focus: $(xdotool getwindowfocus -f)"
    urgent "$boxwin" || fail "the box asks for no attention"
    xprop -id "$boxwin" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL || fail "the box is not modal"
    # The user comes back to the program's window: the box, over it, takes the keyboard.
    xdotool windowactivate "$qwin" 2>/dev/null
    wait_for 50 sh -c "[ \$(xdotool getwindowfocus -f) = $boxwin ]" \
      || fail "back in the program, the focus is on $(xdotool getwindowfocus -f), not the box $boxwin"
    [ "$(xdotool getactivewindow)" = "$boxwin" ] || fail "back in the program, the box is not the active window"
    wait_for 30 sh -c "! xprop -id $boxwin WM_HINTS | grep -q 'urgency hint bit is set'" || fail "the box still asks for attention"
    # Its key closes it; the next failure, while the program is active, opens with the focus.
    xdotool key --clearmodifiers Return
    wait_for 50 sh -c "! xdotool search --onlyvisible --pid $qpid --name '^Парсер' | grep -vxq $qwin" || fail "Enter did not close the box"
    wait_for 50 sh -c "[ \$(xdotool getactivewindow) = $qwin ]" || fail "the window is not active once the box is closed"
    echo 5003 >"$scratch/id"
    wait_for 150 sh -c "xdotool search --onlyvisible --pid $qpid --name '^Парсер' | grep -vxq $qwin" || fail "no second error box within 15 s"
    boxwin=$(box)
    wait_for 50 sh -c "[ \$(xdotool getwindowfocus -f) = $boxwin ]" \
      || fail "a box opened while the program is active has no focus: $(xdotool getwindowfocus -f)"
    note "xfce: the box waited without the focus for the user, and took it when they came back"
    exit 0
  fi
  question_arrives 5002
  grep -q 'string "default"' <<<"$(last_notify)" || fail "xfce4-notifyd is sent no default action"
  sleep 1
  [ "$(xdotool getactivewindow)" = "$owin" ] || fail "the other window lost the focus"
  xprop -id "$qwin" WM_HINTS | grep -q "urgency hint bit is set" || fail "the window asks for no attention"
  # «Показать» is the first of the two buttons at the card's bottom right.
  card=$(xdotool search --onlyvisible --class xfce4-notifyd | head -n1)
  [ -n "$card" ] || fail "xfce4-notifyd shows no card"
  eval "$(xdotool getwindowgeometry --shell "$card")"
  note "card $card at $X,$Y ${WIDTH}x$HEIGHT"
  xdotool mousemove $((X + WIDTH - 150)) $((Y + HEIGHT - 32)) click 1
  wait_for 50 sh -c "grep -A3 'member=ActionInvoked' $log | grep -q 'string \"default\"'" || fail "no default action came of the click"
  wait_for 50 sh -c "[ \$(xdotool getactivewindow) = $qwin ]"
  active=$(xdotool getactivewindow)
  import -window root "raise-$mode.png"
  [ "$active" = "$qwin" ] || fail "after the click the active window is $active, not the program's $qwin"
  wait_for 30 sh -c "! xprop -id $qwin WM_HINTS | grep -q 'urgency hint bit is set'" || fail "the window still asks for attention"
  note "xfce: «Показать» made the window active"
  exit 0
fi
