#!/usr/bin/env bash
# The desktop matrix's rows on GNOME Shell 43, headless: the program on Wayland
# (gnome-wayland) or on Xwayland (gnome-xwayland), the other program on Wayland. The shell
# is read through its Eval (the probe extension allows it), and the user's keys and clicks
# come through mutter's own virtual devices. One session runs the five checks in order.
#   desktop-matrix-gnome.sh gnome-wayland|gnome-xwayland PROGRAM SOURCE_DIR
# Exits 77 (skipped) where a package is missing or no namespace can be made. A screenshot
# of each check's end is left in the working folder.
set -uo pipefail
row=$1 program=$2 source=$3
source "$(dirname "$0")/desktop-matrix-session.sh"
matrix_row "$row"
case $row in
  gnome-wayland | gnome-xwayland) ;;
  *) fail "no such row: $row" ;;
esac
need gnome-shell gjs gdbus gsettings dbus-run-session dbus-monitor
isolate "$@"
start_session

# GNOME Shell asks logind on the system bus, which a private, empty bus stands in for.
dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/system-bus" --fork --print-pid=4 4>"$scratch/system-bus.pid"
pids+=($(cat "$scratch/system-bus.pid"))
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system-bus XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions"
cp -r "$here/gnome-probe/qwatch-probe@local" "$XDG_DATA_HOME/gnome-shell/extensions/"
gsettings set org.gnome.shell enabled-extensions "['qwatch-probe@local']"
gsettings set org.gnome.desktop.interface enable-animations false
x11=(--no-x11)
[ "$row" = gnome-xwayland ] && x11=()
gnome-shell --headless --wayland --virtual-monitor 1024x768 "${x11[@]}" >"$scratch/shell.log" 2>&1 &
pids+=($!)
geval() { gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1"; }
# What an Eval returned, without gdbus's quoting; nothing where it failed.
js() { geval "$1" | sed -n "s/^(true, '\"\{0,1\}\(.*\)\"\{0,1\}')$/\1/p" | sed 's/"$//'; }
started() { [ "$(js 1)" = 1 ]; }
wait_for 600 started || fail "the shell did not start: $(grep -v -e "^ *$" "$scratch/shell.log" | tail -8)"
export WAYLAND_DISPLAY=wayland-0
platform=(QT_QPA_PLATFORM=wayland)
if [ "$row" = gnome-xwayland ]; then
  wait_for 100 sh -c 'ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.*' || fail "Xwayland did not start"
  platform=(QT_QPA_PLATFORM=xcb DISPLAY="$(js 'imports.gi.GLib.getenv("DISPLAY")')"
    XAUTHORITY="$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -n1)")
fi

# The user's hand: the compositor's own virtual keyboard and pointer, made once.
dev='const C = imports.gi.Clutter, G = imports.gi.GLib; const seat = C.get_default_backend().get_default_seat(); global._qk = global._qk || seat.create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE); global._qp = global._qp || seat.create_virtual_device(C.InputDeviceType.POINTER_DEVICE); const t = () => G.get_monotonic_time();'
geval "$dev 0" >/dev/null
key() { geval "$dev global._qk.notify_keyval(t(), C.KEY_$1, C.KeyState.PRESSED); global._qk.notify_keyval(t(), C.KEY_$1, C.KeyState.RELEASED); 0" >/dev/null; }
keys() { local name; for name in "$@"; do key "$name"; sleep 0.2; done; }
move() { geval "$dev global._qp.notify_absolute_motion(t(), $1, $2); 0" >/dev/null; }
click() { geval "$dev global._qp.notify_absolute_motion(t(), $1, $2); global._qp.notify_button(t(), 1, C.ButtonState.PRESSED); global._qp.notify_button(t(), 1, C.ButtonState.RELEASED); 0" >/dev/null; }
shot() { gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
  --method org.gnome.Shell.Screenshot.Screenshot false false "$PWD/matrix-$row-$1.png" >/dev/null; }

windows='global.get_window_actors().map(a => a.meta_window)'
main="$windows.find(w => w.get_pid() == QPID && w.get_title().startsWith('Парсер'))"
other="$windows.find(w => w.get_title() == 'other-window')"
boxes="$windows.filter(w => w.get_pid() == QPID && !w.get_title().startsWith('Парсер вопросов'))"
# Each of the program's windows: title, focus, demands_attention, urgent, frame x, y, width, height.
ours() { js "$windows.filter(w => w.get_pid() == $qpid).map(w => { const r = w.get_frame_rect(); return [w.get_title(), w.has_focus(), w.demands_attention, w.urgent, r.x, r.y, r.width, r.height].join(','); }).join(';')"; }
on() { js "${1//QPID/$qpid}"; }
focused() { js 'global.display.focus_window ? global.display.focus_window.get_title() : "none"'; }
flagged() { [ "$(on "String($main.demands_attention || $main.urgent)")" = true ]; }
box_count() { on "$boxes.length"; }
activate() { on "$1.activate(global.display.get_current_time_roundtrip()); 0" >/dev/null; }
# The other window lies over the program's, as the window the user works in does: mutter
# flags a window only where something hides it.
cover() { on "const o = $other.get_frame_rect(); $main.move_frame(true, o.x, o.y); 0" >/dev/null; }
# The shell starts in its overview, which would take the keys and hold the banners back.
hidden() { [ "$(js 'Main.overview.hide(); !Main.overview.visible && !Main.overview.animationInProgress')" = true ]; }
wait_for 100 hidden || fail "the overview does not go"

start_program "${platform[@]}"
mapped() { [ "$(on "String(!!$1)")" = true ]; }
wait_for 200 mapped "$main" || fail "the window did not map"
start_other GDK_BACKEND=wayland
wait_for 200 mapped "$other" || fail "the other window did not map"
wait_for 100 hidden || fail "the overview does not go"
activate "$main"
wait_for 50 sh -c "[ \"\$(gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval 'global.display.focus_window ? global.display.focus_window.get_pid() : 0')\" = \"(true, '$qpid')\" ]" \
  || fail "the program's window does not take the focus: $(focused)"
sleep 0.5
on "imports.gi.Shell.WindowTracker.get_default().get_window_app($main).get_id()" | grep -q org.example.qwatch.desktop \
  || fail "the shell does not take the window for org.example.qwatch.desktop"
# Tab to the category list, Down to "Авто, мото", Tab to Начать, Space.
keys Tab Down Tab space
wait_for 100 test -s "$scratch/id.requests" || { shot start; fail "the keys did not start the watching"; }
sleep 6 # the first tick shows 5001 while the window is active: nothing is sent
[ "$(notifies)" -eq 0 ] || fail "a notification came while the window was active"
activate "$other"
cover
sleep 0.5
[ "$(focused)" = other-window ] || fail "the other window has no focus: $(focused)"
# The shell's notices of its own (a session without a display manager) go first: their
# banner stays while the user is idle.
geval 'Main.messageTray.getSources().filter(s => !s.app).forEach(s => s.destroy()); 0' >/dev/null

check=1
question_arrives 5002
! grep -q 'string "default"' <<<"$(last_notify)" || fail "GNOME Shell is sent a default action, which keeps it from raising the window"
wait_for 50 flagged || fail "the window is not flagged: $(ours)"
[ "$(focused)" = other-window ] || fail "the request for attention took the focus: $(focused)"
if [ "$row" = gnome-xwayland ]; then
  [ "$(on "String($main.urgent)")" = true ] || fail "the window is flagged, but not through its urgency hint: $(ours)"
  check_holds 1 "GNOME Shell got 5002 with its 90x90 avatar; mutter's urgent (the urgency hint)"
else
  check_holds 1 "GNOME Shell got 5002 with its 90x90 avatar; mutter's demands_attention"
fi

check=2
# A banner stays up while the user is idle: the pointer moves about, away from the banners,
# until the program's is the one shown. Its body is clicked.
banner='const b = Main.messageTray._banner; b && b.notification.source.app ? b.notification.source.app.get_id() + "|" + [b.get_transformed_extents().origin.x, b.get_transformed_extents().origin.y, b.get_transformed_extents().size.width].join(" ") : "none"'
for step in $(seq 60); do
  [[ $(js "$banner") == org.example.qwatch.desktop* ]] && break
  move "$((900 + step % 2 * 10))" 700
  sleep 0.5
done
[[ $(js "$banner") == org.example.qwatch.desktop* ]] || { shot 2; fail "the shell shows no banner of the program: $(js "$banner")"; }
read -r bx by bw <<<"$(js "$banner" | cut -d'|' -f2)"
[ "$(focused)" = other-window ] || fail "the notification took the focus: $(focused)"
click "$(awk -v x="$bx" -v w="$bw" 'BEGIN { printf "%d", x + w / 3 }')" "$(awk -v y="$by" 'BEGIN { printf "%d", y + 24 }')"
ours_focused() { [ "$(on "String($main.has_focus())")" = true ]; }
wait_for 50 ours_focused
shot 2
ours_focused || fail "after the click on the banner the focus is on $(focused)"
unflagged() { ! flagged; }
wait_for 30 unflagged || fail "the raised window is still flagged: $(ours)"
check_holds 2 "the shell raised the window and gave it the focus"

check=3
activate "$other"
cover
sleep 0.5
[ "$(focused)" = other-window ] || fail "the other window has no focus: $(focused)"
touch "$scratch/id.no-avatar"
question_arrives 5003 no-avatar
# The avatar's failure comes with the question: a box that took the keyboard now would get
# the keys the user types.
sleep 2
keys q w a t c h
reached() { [ "$(typed)" = qwatch ]; }
if ! wait_for 30 reached || [ "$(focused)" != other-window ]; then
  shot 3
  note "typed: '$(typed)'; the focus on $(focused); the program's windows: $(ours)"
  fail "the keys did not stay in the other program: the focus is on $(focused)"
fi
wait_for 50 flagged || fail "the window is not flagged: $(ours)"
shot 3
# mutter activates every modal window that asks, whatever its hints; under it the box waits
# unshown for the user, on Xwayland as on Wayland.
[ "$(box_count)" = 0 ] || fail "a box shows while the user works elsewhere: $(ours)"
if [ "$row" = gnome-xwayland ]; then
  check_holds 3 "typed keys reached the other program; no box until the user comes back; mutter's urgent"
else
  check_holds 3 "typed keys reached the other program; no box until the user comes back; mutter's demands_attention"
fi

check=4
activate "$main"
box_focused() { [ "$(on "String(!!global.display.focus_window && $boxes.includes(global.display.focus_window))")" = true ]; }
wait_for 100 box_focused || { shot 4; fail "back in the program, no box has the focus: $(focused); $(ours)"; }
sleep 1
shot 4
! flagged || fail "back in the program, the window is still flagged: $(ours)"
[ "$(on "String($boxes.some(w => w.demands_attention || w.urgent))")" = false ] || fail "the box is flagged: $(ours)"
key Return
no_box() { [ "$(box_count)" = 0 ]; }
wait_for 50 no_box || fail "Return did not close the box: $(ours)"
check_holds 4 "the box took the keyboard once the window was activated; nothing flagged; Return closed it"

check=5
# The window away from the screen's centre, at its bottom right; the next failure comes
# while the program is active, and its box opens at once.
on "const r = $main.get_frame_rect(); $main.move_frame(true, 1024 - r.width - 20, 768 - r.height - 20); 0" >/dev/null
sleep 0.5
echo 5004 >"$scratch/id"
one_box() { [ "$(box_count)" = 1 ]; }
wait_for 150 one_box || fail "no box came of a failure while the program is active: $(ours)"
wait_for 50 box_focused || fail "a box opened while the program is active has no focus: $(focused)"
sleep 1
shot 5
read -r wx wy ww wh <<<"$(on "const r = $main.get_frame_rect(); [r.x, r.y, r.width, r.height].join(' ')")"
read -r x y w h <<<"$(on "const r = $boxes[0].get_frame_rect(); [r.x, r.y, r.width, r.height].join(' ')")"
note "the window at $wx,$wy ${ww}x$wh, the box at $x,$y ${w}x$h; to mutter the box is of type $(on "$boxes[0].get_window_type()"), with a parent: $(on "String(!!$boxes[0].get_transient_for())")"
if centred_over "$x" "$y" "$w" "$h" "$wx" "$wy" "$ww" "$wh"; then
  check_holds 5 "the box at $x,$y ${w}x$h over the window at $wx,$wy ${ww}x$wh"
else
  [ "$row" = gnome-wayland ] || fail "the box at $x,$y ${w}x$h is not centred over the window at $wx,$wy ${ww}x$wh"
  # mutter centres a window over its parent only where it takes it for a dialog, which on
  # Wayland only GTK's own protocol tells it; any other window it puts by first fit, clear
  # of the windows there.
  [ "$(on "$boxes[0].get_window_type()")" = 0 ] || fail "mutter takes the box for a window of type $(on "$boxes[0].get_window_type()"), yet does not centre it"
  [ $((x + w)) -le "$wx" ] || [ $((y + h)) -le "$wy" ] \
    || fail "the box at $x,$y ${w}x$h is neither centred over the window at $wx,$wy ${ww}x$wh nor clear of it"
  check_differs 5 "mutter puts the box clear of the window ($x,$y): it centres only windows it takes for dialogs"
fi
key Return
wait_for 50 no_box || fail "Return did not close the box: $(ours)"
exit 0
