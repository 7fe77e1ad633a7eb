#!/usr/bin/env bash
# The desktop matrix's sway row: sway on its headless back end with mako, as sway and mako
# come (sway's own configuration but the screen's size), the program and the other program
# on Wayland. sway is read through swaymsg; the user's keys come through wtype's virtual
# keyboard and clicks through SEAT (the helper WaylandSeat.c builds). One session runs the
# five checks in order.
#   desktop-matrix-sway.sh PROGRAM SOURCE_DIR SEAT
# Exits 77 (skipped) where a package is missing or no namespace can be made.
set -uo pipefail
program=$1 source=$2 seat=${3:-}
source "$(dirname "$0")/desktop-matrix-session.sh"
matrix_row sway
need sway swaymsg mako makoctl wtype jq setpriv dbus-run-session dbus-monitor
[ -x "$seat" ] || matrix_skip "the Wayland seat helper was not built (it needs wayland-scanner, libwayland-dev and wayland-protocols)"
isolate "$@"
start_session

unset DISPLAY WAYLAND_DISPLAY
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
printf 'output HEADLESS-1 resolution 1024x768\n' >"$scratch/sway.config"
# sway refuses to run as root: a root test runs it as nobody, whose runtime folder it is.
sway=(sway)
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$scratch"
  chown 65534:65534 "$XDG_RUNTIME_DIR" "$scratch/sway.config"
  sway=(setpriv --reuid=65534 --regid=65534 --clear-groups sway)
fi
# Its debug log tells what became of an activation request.
HOME=$XDG_RUNTIME_DIR WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${sway[@]}" -d -c "$scratch/sway.config" 2>"$scratch/sway.log" &
pids+=($!)
sockets() { compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" >/dev/null && compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*" >/dev/null; }
wait_for 600 sockets || fail "sway did not start: $(tail -5 "$scratch/sway.log")"
WAYLAND_DISPLAY=$(basename "$(compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" | head -n1)")
SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*" | head -n1)
export WAYLAND_DISPLAY SWAYSOCK

# Each of a process's windows as sway has it: name|focused|urgent|x|y|width|height|floating.
windows_of() { # pid
  swaymsg -t get_tree | jq -r --argjson pid "$1" '.. | objects | select(.pid? == $pid)
    | [.name, .focused, .urgent, .rect.x, .rect.y, .rect.width, .rect.height, (.type == "floating_con")] | map(tostring) | join("|")'
}
field() { cut -d'|' -f"$1"; }
main() { windows_of "$qpid" | grep '^Парсер вопросов'; }
box() { windows_of "$qpid" | grep -v '^Парсер вопросов'; }
ours() { windows_of "$qpid" | wc -l; }
other() { windows_of "$opid"; }
everything() { echo "program: $(windows_of "$qpid" | tr '\n' ';') other: $(other)"; }
is() { [ "$($1 | field "$2")" = "$3" ]; }
# The user's keyboard: wtype's, new to the seat each time: the window binds it during
# its first second. The seat has no keyboard of its own, and one wtype's keyboard that stays
# keeps it from losing the last as each one ends: the window would lose the keyboard focus
# with it.
wtype -s 3600000 &
pids+=($!)
type_keys() { wtype -s 1000 -d 100 "$@" || fail "wtype failed"; }

# mako's defaults written out: the card at the top right, kept until acted on.
printf 'anchor=top-right\nwidth=300\nheight=100\nouter-margin=0\nmargin=10\ndefault-timeout=0\nignore-timeout=1\n' >"$scratch/mako.conf"
mako --config "$scratch/mako.conf" >"$scratch/mako.log" 2>&1 &
pids+=($!)
wait_for 300 makoctl list || fail "mako did not take the bus name: $(tail -5 "$scratch/mako.log")"

start_program QT_QPA_PLATFORM=wayland
wait_for 600 is main 2 true || fail "the window did not take the focus: $(everything)"
start_other GDK_BACKEND=wayland
wait_for 300 is other 2 true || fail "the other window did not take the focus: $(everything)"
swaymsg "[pid=$qpid] focus" >/dev/null
wait_for 50 is main 2 true || fail "the program's window does not take the focus: $(everything)"
# Tab to the category list, Down to "Авто, мото", Tab to Начать, Space.
type_keys -k Tab -k Down -k Tab -k space
wait_for 100 test -s "$scratch/id.requests" || fail "the keys did not start the watching"
sleep 6 # the first tick shows 5001 while the window is active: nothing is sent
swaymsg "[pid=$opid] focus" >/dev/null
wait_for 50 is other 2 true || fail "the other window does not take the focus: $(everything)"
[ "$(notifies)" -eq 0 ] || fail "a notification came while the window was active"

check=1
question_arrives 5002
wait_for 50 sh -c "makoctl list | grep -q 'Вопрос номер 5002'" || fail "mako shows no notification of 5002: $(makoctl list)"
# The program asks sway for nothing: sway, as its user may set it, gives the focus to a
# window that asks to be activated.
sleep 1
is main 3 false || fail "the window is flagged: $(everything)"
is other 2 true || fail "the notification took the focus: $(everything)"
check_differs 1 "mako got 5002 with its 90x90 avatar; the window is not flagged: the program asks sway nothing, since sway may give the focus instead"

check=2
# A click on the card: mako asks for a token with the click's serial, then sends the default
# action, and the program asks sway to activate its window with the token.
logged=$(wc -c <"$scratch/sway.log")
"$seat" click $((1024 - 10 - 150)) 50 1024 768 || fail "the seat helper could not click"
wait_for 50 sh -c "grep -A3 'member=ActionInvoked' $log | grep -q 'string \"default\"'" || fail "no default action came of the click"
refused() {
  tail -c +"$((logged + 1))" "$scratch/sway.log" | grep -q 'Rejecting token commit request' \
    && tail -c +"$((logged + 1))" "$scratch/sway.log" | grep -q 'Rejecting activate request: unknown token'
}
wait_for 100 refused || is main 2 true || fail "no activation request came of the click: $(everything)"
if is main 2 true; then
  check_holds 2 "sway took mako's token and gave the window the focus"
else
  sleep 1
  is other 2 true || fail "the other window lost the focus to none of the program's: $(everything)"
  check_differs 2 "sway refuses mako's token (made for a card without the keyboard focus): the window stays where it is"
fi

check=3
swaymsg "[pid=$opid] focus" >/dev/null
wait_for 50 is other 2 true || fail "the other window does not take the focus: $(everything)"
touch "$scratch/id.no-avatar"
question_arrives 5003 no-avatar
# The avatar's failure comes with the question: a box that took the keyboard now would get
# the keys the user types.
sleep 2
type_keys qwatch
wait_for 30 sh -c "[ \"\$(cat $scratch/typed)\" = qwatch ]" || fail "the keys did not reach the other program: '$(typed)'; $(everything)"
is other 2 true || fail "the box took the keyboard: $(everything)"
[ "$(ours)" -eq 1 ] || fail "a box shows while the user works elsewhere: $(everything)"
is main 3 false || fail "the window is flagged: $(everything)"
check_differs 3 "typed keys reached the other program; no box until the user comes back; the window is not flagged: the program asks sway nothing"

check=4
swaymsg "[pid=$qpid] focus" >/dev/null
wait_for 100 is box 2 true || fail "back in the program, no box has the keyboard: $(everything)"
sleep 1
is main 3 false || fail "back in the program, the window is flagged: $(everything)"
is box 3 false || fail "the box is flagged: $(everything)"
type_keys -k Return
one_window() { [ "$(ours)" -eq 1 ]; }
wait_for 100 one_window || fail "Return did not close the box: $(everything)"
check_holds 4 "the box took the keyboard once the window was focused; nothing flagged; Return closed it"

check=5
is main 8 true || fail "sway tiles the window, which a test cannot move off the centre: $(everything)"
read -r ww wh <<<"$(main | field 6-7 | tr '|' ' ')"
swaymsg "[pid=$qpid] move position $((1024 - ww - 20)) $((768 - wh - 20))" >/dev/null
sleep 0.5
echo 5004 >"$scratch/id"
two_windows() { [ "$(ours)" -eq 2 ]; }
wait_for 150 two_windows || fail "no box came of a failure while the program is active: $(everything)"
wait_for 50 is box 2 true || fail "a box opened while the program is active has no keyboard: $(everything)"
sleep 1
read -r wx wy ww wh <<<"$(main | field 4-7 | tr '|' ' ')"
read -r x y w h <<<"$(box | field 4-7 | tr '|' ' ')"
note "the window at $wx,$wy ${ww}x$wh, the box at $x,$y ${w}x$h"
if centred_over "$x" "$y" "$w" "$h" "$wx" "$wy" "$ww" "$wh"; then
  check_holds 5 "the box at $x,$y ${w}x$h over the window at $wx,$wy ${ww}x$wh"
else
  # sway centres every new floating window on the screen, whichever window it belongs to.
  is box 8 true && centred_on_screen "$x" "$y" "$w" "$h" \
    || fail "the box at $x,$y ${w}x$h is neither centred over the window at $wx,$wy ${ww}x$wh nor on the screen"
  check_differs 5 "sway centres the box on the screen ($x,$y), as every new floating window"
fi
type_keys -k Return
wait_for 100 one_window || fail "Return did not close the box: $(everything)"
exit 0
