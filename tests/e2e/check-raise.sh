#!/usr/bin/env bash
# The real program on a real desktop, headless: a question arrives while another window is
# active; the notification is read on the bus; the user clicks it as the desktop lets them;
# the desktop then names the program's window as the active one.
#   check-raise.sh xfce|xfce-error-box|gnome-wayland|gnome-wayland-error-box|gnome-xwayland PROGRAM OTHER_PROGRAM SOURCE_DIR
#   check-raise.sh kde-wayland|kde-wayland-error-box PROGRAM OTHER_PROGRAM SOURCE_DIR KWIN_INPUT
# xfce: xfwm4 with xfce4-notifyd on Xvfb, a click on «Показать», the active window read
# from _NET_ACTIVE_WINDOW. xfce-error-box: there, the avatar server fails instead; the error
# box leaves the other window active and asks for attention, takes the focus once the user
# comes back, and takes it at once when one opens while the program is active.
# gnome-*: GNOME Shell on its headless back end, the program on Wayland or on Xwayland, a
# click on the shell's banner through mutter's virtual pointer, the focus read through the
# shell's Eval; the window must be flagged before the click. gnome-wayland-error-box: the
# avatar server fails instead; no box shows while the user works elsewhere, the window is
# flagged, and the box opens with the keyboard once the user comes back.
# kde-wayland: kwin_wayland on its virtual back end with Plasma's notification applet, the
# window flagged before a click on the popup through KWin's fake input (KWIN_INPUT, the
# helper KWinInput.c builds), the active window read through a KWin script, the title bar's
# icon from a screenshot. kde-wayland-error-box: the avatar server fails instead, as in
# gnome-wayland-error-box.
# A screenshot after the click is left in the working folder. Exits 77 (skipped) where a
# package is missing or no namespace can be made.
set -uo pipefail
mode=$1 program=$2 other=$3 source=$4 input=${5:-}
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
  gnome-wayland | gnome-wayland-error-box | gnome-xwayland) needed=(gnome-shell gjs gdbus gsettings zenity dbus-run-session dbus-monitor python3) ;;
  kde-wayland | kde-wayland-error-box) needed=(kwin_wayland plasmawindowed zenity dbus-run-session dbus-monitor python3) ;;
  *) fail "no such desktop: $mode" ;;
esac
for tool in "${needed[@]}"; do
  command -v "$tool" >/dev/null || skip "$tool is missing; scripts/setup-debian.sh installs it"
done
notifyd=/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd
[[ $mode != xfce* ]] || [ -x "$notifyd" ] || skip "xfce4-notifyd is missing; scripts/setup-debian.sh installs it"
if [[ $mode == kde-wayland* ]]; then
  [ -x "$input" ] || skip "the KWin input helper was not built (it needs plasma-wayland-protocols and libwayland-dev)"
  compgen -G '/usr/lib/*/qt5/plugins/platforms/libqwayland-generic.so' >/dev/null \
    || skip "Qt 5's Wayland platform, which plasmawindowed needs, is missing (qtwayland5)"
  /usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null || skip "python3-gi is missing"
fi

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

if [[ $mode == kde-wayland* ]]; then
  # KWin on its virtual back end, with Plasma's notification applet alone in plasmawindowed.
  # KWin lets a client that is not the active window have an activation token only where it
  # trusts it with window management, as a real session trusts plasmashell: through the
  # X-KDE-Wayland-Interfaces key of the desktop entry whose Exec names the client's own
  # executable (Debian's entry for plasmawindowed has it). It reads that key only while its
  # permission checks are on, so KWIN_WAYLAND_NO_PERMISSION_CHECKS stays unset; the test's
  # input helper gets its fake input the same way, from an entry of its own.
  unset DISPLAY WAYLAND_DISPLAY KWIN_WAYLAND_NO_PERMISSION_CHECKS
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
  printf '[Desktop Entry]\nType=Application\nName=qwatch test input\nExec=%s\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n' \
    "$(readlink -f "$input")" >"$XDG_DATA_HOME/applications/qwatch-test-input.desktop"
  # kwin_wayland carries a file capability, which a container may refuse to run; a copy has none.
  cp "$(command -v kwin_wayland)" "$scratch/bin/kwin_wayland"
  KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 QT_LOGGING_RULES="kwin_scripting=true;kwin_core.debug=true" \
    "$scratch/bin/kwin_wayland" --virtual --width 1024 --height 768 --no-lockscreen --no-global-shortcuts \
    --socket qwatch-kde >"$scratch/kwin.log" 2>&1 &
  pids+=($!)
  wait_for 600 test -S "$XDG_RUNTIME_DIR/qwatch-kde" || fail "kwin_wayland did not start: $(tail -8 "$scratch/kwin.log")"
  wait_for 600 dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.freedesktop.DBus.Peer.Ping \
    || fail "KWin's scripting did not come on the bus: $(tail -8 "$scratch/kwin.log")"
  export WAYLAND_DISPLAY=qwatch-kde
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
  # KWin's own view, through a script of its own: what it prints after the mark comes back.
  echo 0 >"$scratch/scripts"
  kwin() { # javascript
    local mark
    mark=qwatch-probe-$(($(cat "$scratch/scripts") + 1))
    echo "${mark#qwatch-probe-}" >"$scratch/scripts"
    printf 'function say(text) { print("%s " + text); }\n%s\nprint("%s-end");\n' "$mark" "$1" "$mark" >"$scratch/$mark.js"
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript \
      string:"$scratch/$mark.js" string:"$mark" >/dev/null || return 1
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.start >/dev/null
    wait_for 300 grep -q "$mark-end" "$scratch/kwin.log"
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.unloadScript \
      string:"$mark" >/dev/null
    sed -n "s/.*$mark \(.*\)/\1/p" "$scratch/kwin.log"
  }
  windows() { kwin 'workspace.clientList().forEach(c => say([c.pid, c.caption, c.desktopFileName, c.resourceClass, c.active, c.demandsAttention, c.notification, c.frameGeometry.x, c.frameGeometry.y, c.frameGeometry.width, c.frameGeometry.height].join("|")));'; }
  program() { windows | awk -F'|' -v pid="$qpid" '$1 == pid && $2 ~ /^Парсер вопросов/'; }
  field() { cut -d'|' -f"$1"; }
  activate() { kwin "workspace.clientList().forEach(c => { if (c.pid == $1) workspace.activeClient = c; });" >/dev/null; }
  shot() { /usr/bin/python3 "$here/kwin-screenshot.py" "$PWD/raise-$mode.png" || note "no screenshot"; }

  # A popup stays up for ten minutes, not Plasma's five seconds, so that a loaded machine
  # still finds it before the click.
  mkdir -p "$XDG_CONFIG_HOME"
  printf '[Notifications]\nPopupTimeout=600000\n' >"$XDG_CONFIG_HOME/plasmanotifyrc"
  # KDE's service cache is built anew in the fresh cache folder as it starts: a second or so here.
  started=$SECONDS
  plasmawindowed org.kde.plasma.notifications >"$scratch/notifyd.log" 2>&1 &
  pids+=($!)
  wait_for 1800 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
    string:org.freedesktop.Notifications || fail "plasmawindowed did not take the bus name in 180 s: $(tail -8 "$scratch/notifyd.log")"
  note "plasmawindowed took the bus name in $((SECONDS - started)) s"
  note "notifications: $(dbus-send --session --print-reply=literal --dest=org.freedesktop.Notifications /org/freedesktop/Notifications org.freedesktop.Notifications.GetServerInformation | tr -s ' \n' ' ')"

  # The user's hand: one device for the whole run, fed one command a line.
  mkfifo "$scratch/hand" "$scratch/hand.done"
  "$input" <"$scratch/hand" >"$scratch/hand.done" 2>"$scratch/hand.log" &
  hpid=$!
  pids+=($hpid)
  exec 5>"$scratch/hand" 6<"$scratch/hand.done"
  hand() {
    kill -0 "$hpid" 2>/dev/null && echo "$*" >&5 && read -r -t 30 answer <&6 && [ "$answer" = done ] \
      || fail "KWin took no input: $(cat "$scratch/hand.log")"
  }
  hand move 900 700

  PATH=$scratch/bin:$PATH QT_QPA_PLATFORM=wayland "$program" >"$scratch/program.log" 2>&1 &
  qpid=$!
  pids+=($qpid)
  for step in $(seq 60); do [ -n "$(program)" ] && break; sleep 0.5; done
  [ -n "$(program)" ] || fail "the window did not map: $(windows)"
  note "program: $(program)"
  [ "$(program | field 3)" = org.example.qwatch ] || fail "KWin takes the window for $(program | field 3), not org.example.qwatch"
  GDK_BACKEND=wayland zenity --info --title other-window --text "another program" >/dev/null 2>&1 &
  opid=$!
  pids+=($opid)
  other() { windows | awk -F'|' -v pid="$opid" '$1 == pid'; }
  for step in $(seq 60); do [ -n "$(other)" ] && break; sleep 0.5; done
  [ -n "$(other)" ] || fail "the other window did not map: $(windows)"
  activate "$qpid"
  for step in $(seq 20); do [ "$(program | field 5)" = true ] && break; sleep 0.25; done
  [ "$(program | field 5)" = true ] || fail "the program's window does not become active: $(windows)"
  # Tab to the category list, Down to "Авто, мото", Tab to Начать, Space (Linux key codes).
  for code in 15 108 15 57; do hand key $code; sleep 0.3; done
  wait_for 100 test -s "$scratch/id.requests" || { shot; fail "the keys did not start the watching"; }
  sleep 6 # the first tick shows 5001 while the window is active: nothing is sent
  activate "$opid"
  for step in $(seq 20); do [ "$(other | field 5)" = true ] && break; sleep 0.25; done
  [ "$(other | field 5)" = true ] || fail "the other window does not become active: $(windows)"
  [ "$(notifies)" -eq 0 ] || fail "a notification came while the window was active"
  if [ "$mode" = kde-wayland-error-box ]; then
    ours() { windows | awk -F'|' -v pid="$qpid" '$1 == pid' | wc -l; }
    box() { windows | awk -F'|' -v pid="$qpid" '$1 == pid && $2 !~ /^Парсер вопросов/'; }
    touch "$scratch/id.no-avatar"
    question_arrives 5002
    # The avatar's failure has come with the question: a box shown now would take the keyboard.
    sleep 3
    [ "$(other | field 5)" = true ] || { shot; fail "the box took the focus: $(windows)"; }
    [ "$(ours)" -eq 1 ] || fail "a box shows while the user works elsewhere: $(windows)"
    for step in $(seq 20); do [ "$(program | field 6)" = true ] && break; sleep 0.25; done
    [ "$(program | field 6)" = true ] || fail "the window asks for no attention: $(windows)"
    # The user comes back: the box opens, with the keyboard, and Enter closes it.
    activate "$qpid"
    for step in $(seq 40); do [ "$(box | field 5)" = true ] && break; sleep 0.25; done
    [ "$(box | field 5)" = true ] || { shot; fail "back in the program, no box has the focus: $(windows)"; }
    shot
    hand key 28
    for step in $(seq 40); do [ "$(ours)" -eq 1 ] && break; sleep 0.25; done
    [ "$(ours)" -eq 1 ] || fail "Enter did not close the box: $(windows)"
    note "$mode: the box waited for the user, and took the keyboard when they came back"
    exit 0
  fi
  question_arrives 5002
  grep -q 'string "default"' <<<"$(last_notify)" || fail "Plasma is sent no default action"
  grep -q 'string "Показать"' <<<"$(last_notify)" || fail "the notification has no «Показать»"
  note "before the click: $(program)"
  # The window asks for attention through xdg-activation, with a token KWin grants no focus.
  for step in $(seq 20); do [ "$(program | field 6)" = true ] && break; sleep 0.25; done
  [ "$(program | field 6)" = true ] || fail "the window asks for no attention: $(windows)"
  [ "$(other | field 5)" = true ] || fail "the request for attention took the focus: $(windows)"
  # Plasma's popup, at the screen's top left corner: the pointer rests on it, which holds it
  # up however long the machine takes, and clicks its body, away from its buttons (Plasma
  # shows the default action, «Показать», as the body's click, not as a button).
  hand move 110 60
  corner="0 0"
  for step in $(seq 20); do
    corner=$(/usr/bin/python3 "$here/kwin-screenshot.py" "$PWD/raise-$mode.png" corner) || corner="0 0"
    [ "$corner" != "0 0" ] && break
    sleep 0.5
  done
  read -r cw ch <<<"$corner"
  [ "$cw" -gt 150 ] && [ "$ch" -gt 60 ] || fail "Plasma shows no popup at the top left corner (what covers it: ${cw}x$ch)"
  note "popup ${cw}x$ch"
  hand click $((cw / 3)) $((ch / 2))
  wait_for 50 sh -c "grep -A3 'member=ActionInvoked' $log | grep -q 'string \"default\"'" || { shot; fail "no default action came of the click"; }
  token=$(grep -A2 'member=ActivationToken' "$log" | sed -n 's/^ *string "\(.*\)"$/\1/p' | tail -n1)
  note "the click's token: ${token:-none}"
  for step in $(seq 40); do [ "$(program | field 5)" = true ] && break; sleep 0.25; done
  shot
  after=$(program)
  note "after the click: $after"
  [[ $token != not-granted* ]] || fail "KWin granted Plasma no token for the click ($token): it does not trust plasmawindowed"
  [ "$(field 5 <<<"$after")" = true ] || fail "after the click the program's window is not active: $(windows)"
  [ "$(other | field 5)" = false ] || fail "the other window is still active too"
  for step in $(seq 20); do [ "$(program | field 6)" = false ] && break; sleep 0.25; done
  [ "$(program | field 6)" = false ] || fail "the active window still asks for attention"
  # The title bar's icon is the program's, which KWin finds through its desktop entry.
  read -r fx fy <<<"$(field 8-9 <<<"$after" | tr '|' ' ')"
  blue=$(/usr/bin/python3 "$here/kwin-screenshot.py" "$PWD/raise-$mode.png" blue "$fx" "$fy" 32 30)
  [ "$blue" -ge 20 ] || fail "the title bar shows no icon of the program ($blue blue pixels at $fx,$fy)"
  note "kde-wayland: the popup's click gave the program's window the focus"
  exit 0
fi

# GNOME Shell. It asks logind on the system bus, which a private, empty bus stands in for.
dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/system-bus" --fork --print-pid=4 4>"$scratch/system-bus.pid"
pids+=($(cat "$scratch/system-bus.pid"))
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system-bus XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
unset DISPLAY WAYLAND_DISPLAY
# Its Eval, which the test reads the shell through, needs unsafe mode: the probe extension
# turns it on.
mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions"
cp -r "$here/gnome-probe/qwatch-probe@local" "$XDG_DATA_HOME/gnome-shell/extensions/"
gsettings set org.gnome.shell enabled-extensions "['qwatch-probe@local']"
gsettings set org.gnome.desktop.interface enable-animations false
x11=(--no-x11)
[ "$mode" = gnome-xwayland ] && x11=()
gnome-shell --headless --wayland --virtual-monitor 1024x768 "${x11[@]}" >"$scratch/shell.log" 2>&1 &
pids+=($!)
geval() { gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1"; }
wait_for 600 sh -c "gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval 1 | grep -q true" \
  || fail "the shell did not start: $(grep -v -e "^ *$" "$scratch/shell.log" | tail -8)"
export WAYLAND_DISPLAY=wayland-0
if [ "$mode" = gnome-xwayland ]; then
  wait_for 100 sh -c 'ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.*' || fail "Xwayland did not start"
  DISPLAY=$(geval 'imports.gi.GLib.getenv("DISPLAY")' | sed -n "s/.*'\"\(.*\)\"'.*/\1/p")
  XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -n1)
  export DISPLAY XAUTHORITY
  platform=xcb
else
  platform=wayland
fi
# Real input through the compositor's own virtual devices, made once.
dev='const C = imports.gi.Clutter, G = imports.gi.GLib; const seat = C.get_default_backend().get_default_seat(); global._qk = global._qk || seat.create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE); global._qp = global._qp || seat.create_virtual_device(C.InputDeviceType.POINTER_DEVICE); const t = () => G.get_monotonic_time();'
geval "$dev 0" >/dev/null
key() { geval "$dev global._qk.notify_keyval(t(), C.KEY_$1, C.KeyState.PRESSED); global._qk.notify_keyval(t(), C.KEY_$1, C.KeyState.RELEASED); 0" >/dev/null; }
move() { geval "$dev global._qp.notify_absolute_motion(t(), $1, $2); 0" >/dev/null; }
click() { geval "$dev global._qp.notify_absolute_motion(t(), $1, $2); global._qp.notify_button(t(), 1, C.ButtonState.PRESSED); global._qp.notify_button(t(), 1, C.ButtonState.RELEASED); 0" >/dev/null; }
windowOf() { echo "global.get_window_actors().map(a => a.meta_window).find(w => $1)"; }
focused() { geval 'global.display.focus_window ? global.display.focus_window.get_pid() + "|" + global.display.focus_window.get_title() : "none"'; }
shot() { gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
  --method org.gnome.Shell.Screenshot.Screenshot false false "$PWD/raise-$mode.png" >/dev/null; }
# The shell starts in its overview, which would take the keys and hold the banners back.
hidden() { gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval 'Main.overview.hide(); !Main.overview.visible && !Main.overview.animationInProgress' | grep -q "'true'"; }
wait_for 100 hidden || fail "the overview does not go"

PATH=$scratch/bin:$PATH QT_QPA_PLATFORM=$platform "$program" >"$scratch/program.log" 2>&1 &
qpid=$!
pids+=($qpid)
program_window=$(windowOf "w.get_pid() == $qpid && w.get_title().startsWith('Парсер')")
wait_for 200 sh -c "gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval \"!!$program_window\" | grep -q \"'true'\"" \
  || fail "the window did not map"
WAYLAND_DISPLAY=wayland-0 GDK_BACKEND=wayland zenity --info --title other-window --text "another program" >/dev/null 2>&1 &
pids+=($!)
other_window=$(windowOf "w.get_title() == 'other-window'")
wait_for 200 sh -c "gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval \"!!$other_window\" | grep -q \"'true'\"" \
  || fail "the other window did not map"
wait_for 100 hidden || fail "the overview does not go"
geval "$program_window.activate(global.display.get_current_time_roundtrip()); 0" >/dev/null
wait_for 50 sh -c "gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval 'global.display.focus_window ? global.display.focus_window.get_pid() : 0' | grep -q \"'$qpid'\"" \
  || fail "the program's window does not take the focus: $(focused)"
sleep 0.5
# The shell finds the program's window as the application its desktop entry names.
geval "imports.gi.Shell.WindowTracker.get_default().get_window_app($program_window).get_id()" | grep -q "org.example.qwatch.desktop" \
  || fail "the shell does not take the window for org.example.qwatch.desktop"
for name in Tab Down Tab space; do key $name; sleep 0.3; done
wait_for 100 test -s "$scratch/id.requests" || { shot; fail "the keys did not start the watching"; }
sleep 6 # the first tick shows 5001 while the window is active: nothing is sent
geval "$other_window.activate(global.display.get_current_time_roundtrip()); 0" >/dev/null
# The other window lies over the program's, as the window the user works in does: mutter
# flags a window only where something hides it.
geval "const o = $other_window.get_frame_rect(); $program_window.move_frame(true, o.x, o.y); 0" >/dev/null
sleep 0.5
focused | grep -q other-window || fail "the other window has no focus: $(focused)"
# The shell's notices of its own (a session without a display manager) go first: their
# banner stays while the user is idle.
geval 'Main.messageTray.getSources().filter(s => !s.app).forEach(s => s.destroy()); 0' >/dev/null
[ "$(notifies)" -eq 0 ] || fail "a notification came while the window was active"
if [ "$mode" = gnome-wayland-error-box ]; then
  windows() { geval "global.get_window_actors().map(a => a.meta_window).filter(w => w.get_pid() == $qpid).map(w => w.get_title()).join('|')"; }
  wants_attention() { geval "$program_window.demands_attention" | grep -q "'true'"; }
  touch "$scratch/id.no-avatar"
  question_arrives 5002
  # The avatar's failure has come with the question: a box shown now would take the keyboard.
  sleep 3
  focused | grep -q other-window || { shot; fail "the box took the focus: $(focused)"; }
  [ "$(windows)" = "$(geval "$program_window.get_title()")" ] || fail "a box shows while the user works elsewhere: $(windows)"
  wait_for 50 wants_attention || fail "the window asks for no attention"
  # The user comes back: the box opens, with the keyboard, and Enter closes it.
  geval "$program_window.activate(global.display.get_current_time_roundtrip()); 0" >/dev/null
  box_focused() { geval "const f = global.display.focus_window; !!f && f.get_pid() == $qpid && f != $program_window" | grep -q "'true'"; }
  wait_for 100 box_focused || { shot; fail "back in the program, no box has the focus: $(focused); windows: $(windows)"; }
  shot
  key Return
  one_window() { [ "$(geval "global.get_window_actors().filter(a => a.meta_window.get_pid() == $qpid).length")" = "(true, '1')" ]; }
  wait_for 50 one_window || fail "Enter did not close the box: $(windows)"
  note "$mode: the box waited for the user, and took the keyboard when they came back"
  exit 0
fi
echo 5002 >"$scratch/id"
# Each call shows twice on the bus: the program's, and the shell's notification service's to the shell.
wait_for 150 sh -c "[ \$(grep -c 'member=Notify\$' $log) -ge 1 ]" || fail "no notification within 15 s"
sleep 0.5
check_notification 5002
! grep -q 'string "default"' <<<"$(last_notify)" || fail "GNOME Shell is sent a default action, which keeps it from raising the window"
# The banner is the shell's own for the program's desktop entry; its body is clicked.
banner='const b = Main.messageTray._banner; b && b.notification.source.app ? b.notification.source.app.get_id() + "|" + b.notification.title + "|" + [b.get_transformed_extents().origin.x, b.get_transformed_extents().origin.y, b.get_transformed_extents().size.width].join(",") : "none"'
sources='Main.messageTray.getSources().map(s => (s.app ? s.app.get_id() : s.title) + ":" + s.notifications.map(n => n.title).join(",")).join(";")'
if [ "$mode" = gnome-xwayland ]; then
  # On X11 the window asks for attention with its urgency hint, and the shell shows a
  # banner of its own for that ("... is ready").
  geval "$program_window.urgent" | grep -q "'true'" || fail "the window asks for no attention"
else
  # On Wayland it asks through xdg-activation, with a token that grants no focus.
  wants_attention() { geval "$program_window.demands_attention" | grep -q "'true'"; }
  wait_for 50 wants_attention || fail "the window asks for no attention"
  focused | grep -q other-window || fail "the request for attention took the focus: $(focused)"
fi
# A banner stays up while the user is idle: the pointer moves about, away from the banners,
# until the program's is the one shown.
ours() { geval "$banner" | grep -q org.example.qwatch.desktop; }
for step in $(seq 60); do
  ours && break
  move "$((900 + step % 2 * 10))" 700
  sleep 0.5
done
ours || { shot; fail "the shell shows no banner of the program: $(geval "$banner"); its sources: $(geval "$sources")"; }
extents=$(geval "$banner" | sed -n "s/.*|\([0-9.]*\),\([0-9.]*\),\([0-9.]*\)\"').*/\1 \2 \3/p")
read -r bx by bw <<<"$extents"
note "banner at $bx,$by width $bw"
focused | grep -q other-window || fail "the notification took the focus: $(focused)"
click "$(awk -v x="$bx" -v w="$bw" 'BEGIN { printf "%d", x + w / 3 }')" "$(awk -v y="$by" 'BEGIN { printf "%d", y + 24 }')"
wait_for 50 sh -c "gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval 'global.display.focus_window ? global.display.focus_window.get_pid() : 0' | grep -q \"'$qpid'\""
sleep 0.5
shot
focused | grep -q "^(true, '\"$qpid|Парсер" || fail "after the click the focus is on $(focused), not the program's window"
note "$mode: the banner's click gave the program's window the focus"
exit 0
