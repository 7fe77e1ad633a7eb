#!/usr/bin/env bash
# The desktop matrix's kde-wayland row: kwin_wayland on its virtual back end with Plasma's
# notification applet alone in plasmawindowed, the program and the other program on Wayland.
# KWin is read through scripts of the test's own, and the user's keys and clicks come through
# KWin's fake input (INPUT, the helper KWinInput.c builds). One session runs the five checks
# in order.
#   desktop-matrix-kde.sh PROGRAM SOURCE_DIR INPUT
# Exits 77 (skipped) where a package is missing or no namespace can be made. A screenshot
# of each check's end is left in the working folder.
set -uo pipefail
program=$1 source=$2 input=${3:-}
source "$(dirname "$0")/desktop-matrix-session.sh"
matrix_row kde-wayland
need kwin_wayland plasmawindowed dbus-run-session dbus-monitor
[ -x "$input" ] || matrix_skip "the KWin input helper was not built (it needs plasma-wayland-protocols and libwayland-dev)"
compgen -G '/usr/lib/*/qt5/plugins/platforms/libqwayland-generic.so' >/dev/null \
  || matrix_skip "Qt 5's Wayland platform, which plasmawindowed needs, is missing (qtwayland5)"
isolate "$@"
start_session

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
# pid|caption|desktop entry|class|active|demandsAttention|notification|x|y|width|height|transient
windows() { kwin 'workspace.clientList().forEach(c => say([c.pid, c.caption, c.desktopFileName, c.resourceClass, c.active, c.demandsAttention, c.notification, c.frameGeometry.x, c.frameGeometry.y, c.frameGeometry.width, c.frameGeometry.height, c.transient].join("|")));'; }
main() { windows | awk -F'|' -v pid="$qpid" '$1 == pid && $2 ~ /^Парсер вопросов/'; }
box() { windows | awk -F'|' -v pid="$qpid" '$1 == pid && $2 !~ /^Парсер вопросов/'; }
ours() { windows | awk -F'|' -v pid="$qpid" '$1 == pid' | wc -l; }
other() { windows | awk -F'|' -v pid="$opid" '$1 == pid'; }
field() { cut -d'|' -f"$1"; }
# As a click on the window's taskbar entry: the program's main window, or the other program's.
activate() { kwin "workspace.clientList().forEach(c => { if (c.pid == $1 && ($1 != $qpid || c.caption.indexOf('Парсер вопросов') == 0)) workspace.activeClient = c; });" >/dev/null; }
shot() { /usr/bin/python3 "$here/kwin-screenshot.py" "$PWD/matrix-kde-wayland-$1.png" || note "no screenshot"; }
until_field() { # window-function field value quarter-seconds
  local step
  for step in $(seq "$4"); do [ "$($1 | field "$2")" = "$3" ] && return 0; sleep 0.25; done
  return 1
}

# A popup stays up for ten minutes, not Plasma's five seconds, so that a loaded machine
# still finds it before the click.
mkdir -p "$XDG_CONFIG_HOME"
printf '[Notifications]\nPopupTimeout=600000\n' >"$XDG_CONFIG_HOME/plasmanotifyrc"
# KDE's service cache is built anew in the fresh cache folder as it starts: a second or so here.
plasmawindowed org.kde.plasma.notifications >"$scratch/notifyd.log" 2>&1 &
pids+=($!)
wait_for 1800 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
  string:org.freedesktop.Notifications || fail "plasmawindowed did not take the bus name in 180 s: $(tail -8 "$scratch/notifyd.log")"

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

qpid=0
start_program QT_QPA_PLATFORM=wayland
for step in $(seq 60); do [ -n "$(main)" ] && break; sleep 0.5; done
[ -n "$(main)" ] || fail "the window did not map: $(windows)"
[ "$(main | field 3)" = org.example.qwatch ] || fail "KWin takes the window for $(main | field 3), not org.example.qwatch"
start_other GDK_BACKEND=wayland
for step in $(seq 60); do [ -n "$(other)" ] && break; sleep 0.5; done
[ -n "$(other)" ] || fail "the other window did not map: $(windows)"
activate "$qpid"
until_field main 5 true 20 || fail "the program's window does not become active: $(windows)"
# Tab to the category list, Down to "Авто, мото", Tab to Начать, Space (Linux key codes).
for code in 15 108 15 57; do hand key $code; sleep 0.3; done
wait_for 100 test -s "$scratch/id.requests" || { shot start; fail "the keys did not start the watching"; }
sleep 6 # the first tick shows 5001 while the window is active: nothing is sent
activate "$opid"
until_field other 5 true 20 || fail "the other window does not become active: $(windows)"
[ "$(notifies)" -eq 0 ] || fail "a notification came while the window was active"

check=1
question_arrives 5002
grep -q 'string "default"' <<<"$(last_notify)" || fail "Plasma is sent no default action"
grep -q 'string "Показать"' <<<"$(last_notify)" || fail "the notification has no «Показать»"
# The window asks for attention through xdg-activation, with a token KWin grants no focus.
until_field main 6 true 20 || fail "the window is not flagged: $(windows)"
[ "$(other | field 5)" = true ] || fail "the request for attention took the focus: $(windows)"
check_holds 1 "Plasma got 5002 with its 90x90 avatar; KWin's demandsAttention"

check=2
# Plasma's popup, at the screen's top left corner: the pointer rests on it, which holds it
# up however long the machine takes, and clicks its body, away from its buttons (Plasma
# shows the default action, «Показать», as the body's click, not as a button).
hand move 110 60
corner="0 0"
for step in $(seq 20); do
  corner=$(/usr/bin/python3 "$here/kwin-screenshot.py" "$PWD/matrix-kde-wayland-2.png" corner) || corner="0 0"
  [ "$corner" != "0 0" ] && break
  sleep 0.5
done
read -r cw ch <<<"$corner"
[ "$cw" -gt 150 ] && [ "$ch" -gt 60 ] || fail "Plasma shows no popup at the top left corner (what covers it: ${cw}x$ch)"
hand click $((cw / 3)) $((ch / 2))
wait_for 50 sh -c "grep -A3 'member=ActionInvoked' $log | grep -q 'string \"default\"'" || { shot 2; fail "no default action came of the click"; }
token=$(grep -A2 'member=ActivationToken' "$log" | sed -n 's/^ *string "\(.*\)"$/\1/p' | tail -n1)
[[ $token != not-granted* ]] || fail "KWin granted Plasma no token for the click ($token): it does not trust plasmawindowed"
until_field main 5 true 40
shot 2
[ "$(main | field 5)" = true ] || fail "after the click the program's window is not active: $(windows)"
[ "$(other | field 5)" = false ] || fail "the other window is still active too"
until_field main 6 false 20 || fail "the raised window is still flagged: $(windows)"
# The title bar's icon is the program's, which KWin finds through its desktop entry.
read -r fx fy <<<"$(main | field 8-9 | tr '|' ' ')"
blue=$(/usr/bin/python3 "$here/kwin-screenshot.py" "$PWD/matrix-kde-wayland-2.png" blue "$fx" "$fy" 32 30)
[ "$blue" -ge 20 ] || fail "the title bar shows no icon of the program ($blue blue pixels at $fx,$fy)"
check_holds 2 "KWin raised the window with Plasma's token and gave it the focus"

check=3
activate "$opid"
until_field other 5 true 20 || fail "the other window does not become active: $(windows)"
touch "$scratch/id.no-avatar"
question_arrives 5003 no-avatar
# The avatar's failure comes with the question: a box that took the keyboard now would get
# the keys the user types (q w a t c h).
sleep 2
for code in 16 17 30 20 46 35; do hand key $code; sleep 0.2; done
wait_for 30 sh -c "[ \"\$(cat $scratch/typed)\" = qwatch ]" || { shot 3; fail "the keys did not reach the other program: '$(typed)'; $(windows)"; }
[ "$(other | field 5)" = true ] || { shot 3; fail "the box took the keyboard: $(windows)"; }
[ "$(ours)" -eq 1 ] || fail "a box shows while the user works elsewhere: $(windows)"
until_field main 6 true 20 || fail "the window is not flagged: $(windows)"
shot 3
check_holds 3 "typed keys reached the other program; no box until the user comes back; KWin's demandsAttention"

check=4
activate "$qpid"
until_field box 5 true 40 || { shot 4; fail "back in the program, no box has the keyboard: $(windows)"; }
sleep 1
shot 4
[ "$(main | field 6)" = false ] || fail "back in the program, the window is still flagged: $(windows)"
[ "$(box | field 6)" = false ] || fail "the box is flagged: $(windows)"
hand key 28
one_window() { [ "$(ours)" -eq 1 ]; }
wait_for 100 one_window || fail "Return did not close the box: $(windows)"
check_holds 4 "the box took the keyboard once the window was activated; nothing flagged; Return closed it"

check=5
# The window away from the screen's centre, at its bottom right; the next failure comes
# while the program is active, and its box opens at once.
kwin "workspace.clientList().forEach(c => { if (c.pid == $qpid) c.frameGeometry = {x: 1024 - c.frameGeometry.width - 20, y: 768 - c.frameGeometry.height - 20, width: c.frameGeometry.width, height: c.frameGeometry.height}; });" >/dev/null
sleep 0.5
echo 5004 >"$scratch/id"
two_windows() { [ "$(ours)" -eq 2 ]; }
wait_for 150 two_windows || fail "no box came of a failure while the program is active: $(windows)"
until_field box 5 true 40 || fail "a box opened while the program is active has no keyboard: $(windows)"
sleep 1
shot 5
read -r wx wy ww wh <<<"$(main | field 8-11 | tr '|' ' ')"
read -r x y w h <<<"$(box | field 8-11 | tr '|' ' ')"
note "the window at $wx,$wy ${ww}x$wh, the box at $x,$y ${w}x$h; to KWin the box is transient: $(box | field 12)"
if centred_over "$x" "$y" "$w" "$h" "$wx" "$wy" "$ww" "$wh"; then
  check_holds 5 "the box at $x,$y ${w}x$h over the window at $wx,$wy ${ww}x$wh"
else
  # KWin centres a window over the one it belongs to; the program names none on Wayland,
  # and KWin centres the box on the screen as any new window.
  [ "$(box | field 12)" = false ] && centred_on_screen "$x" "$y" "$w" "$h" \
    || fail "the box at $x,$y ${w}x$h (transient: $(box | field 12)) is not centred over the window at $wx,$wy ${ww}x$wh"
  check_differs 5 "KWin centres the box on the screen ($x,$y): the program gives it no parent on Wayland"
fi
hand key 28
wait_for 100 one_window || fail "Return did not close the box: $(windows)"
exit 0
