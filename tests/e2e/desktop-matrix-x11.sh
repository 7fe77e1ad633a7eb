#!/usr/bin/env bash
# The desktop matrix's X11 rows: the real program on a real X11 desktop started headless on
# Xvfb, through the five checks of matrix-checks.sh in one session, in order.
#   desktop-matrix-x11.sh openbox|xfwm4|kwin-x11|gnome-xorg PROGRAM OTHER_PROGRAM SOURCE_DIR
# openbox with dunst; xfwm4 with xfce4-notifyd; kwin_x11 with Plasma's notification applet
# alone in plasmawindowed; GNOME Shell as mutter's X11 compositing manager, with its own
# notifications. OTHER_PROGRAM is the program the user works in while the question comes; a
# zenity entry the one they type in while the box opens. Keys and clicks come through XTEST
# (xdotool), as from the user's keyboard and mouse; the window manager's view is read from
# the root window's properties (_NET_ACTIVE_WINDOW) and the X focus. A screenshot of each
# failed check is left in the working folder. Exits 77 (skipped) where a package is missing
# or no namespace can be made.
set -uo pipefail
row=$1 program=$2 other=$3 source=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=desktop-matrix-session.sh
source "$here/desktop-matrix-session.sh"
matrix_row "$row"
# A failed check leaves a screenshot of the screen in the working folder.
on_failure() { import -window root "matrix-$row.png" 2>/dev/null; }

notifyd=/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd
needed=(Xvfb xdotool xprop xwininfo xclip import convert zenity dbus-run-session dbus-monitor dbus-send python3 unshare)
case $row in
  openbox) needed+=(openbox dunst) ;;
  xfwm4) needed+=(xfwm4 "$notifyd") ;;
  kwin-x11) needed+=(kwin_x11 plasmawindowed) ;;
  gnome-xorg) needed+=(gnome-shell gdbus gsettings) ;;
  *) fail "no such row: $row" ;;
esac
for tool in "${needed[@]}"; do
  command -v "$tool" >/dev/null || matrix_skip "$(basename "$tool") is missing; scripts/setup-debian.sh installs it"
done

isolate "$@"
start_session

exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
wait_for 100 test -s "$scratch/display" || fail "Xvfb gave no display"
exec 3>&-
DISPLAY=:$(head -n1 "$scratch/display")
export DISPLAY
# Services the bus starts (the settings stores among them) see the same folders and display.
dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME NO_AT_BRIDGE DISPLAY

active() { xdotool getactivewindow 2>/dev/null; }
focused() { xdotool getwindowfocus 2>/dev/null; }
urgent() { xprop -id "$1" WM_HINTS 2>/dev/null | grep -q "urgency hint bit is set"; }
demands() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_DEMANDS_ATTENTION; }
flagged() { urgent "$1" || demands "$1"; }
has_name() { # bus name
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner "string:$1"
}
managed() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
# A window's frame on the screen: left top width height, from its client area and the
# frame the window manager put round it.
frame() { # window
  local x y width height extents left right top bottom
  eval "$(xwininfo -id "$1" | awk -F: '/Absolute upper-left X/ { print "x=" $2 + 0 } /Absolute upper-left Y/ { print "y=" $2 + 0 }
    /^ *Width/ { print "width=" $2 + 0 } /^ *Height/ { print "height=" $2 + 0 }')"
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
  IFS=, read -r left right top bottom <<<"${extents:-0,0,0,0}"
  echo "$((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom))"
}
# Red pixels (the avatar's) in a part of the screen.
red_pixels() { # x y width height
  import -window root -crop "$3x$4+$1+$2" +repage "$scratch/part.png" 2>/dev/null || return 1
  convert "$scratch/part.png" -fuzz 25% -fill black +opaque red -fill white -opaque red \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}

# The desktop: its window manager, then its notification server.
case $row in
  openbox)
    openbox >"$scratch/wm.log" 2>&1 &
    pids+=($!)
    wait_for 300 managed || fail "openbox did not start"
    # dunst as Debian configures it, but its cards stay until acted on, however slow the
    # machine: a left click closes a card, a middle click acts on it.
    sed -e 's/^\( *timeout *=\).*/\1 0/' /etc/xdg/dunst/dunstrc >"$scratch/dunstrc"
    dunst -config "$scratch/dunstrc" >"$scratch/notifications.log" 2>&1 &
    pids+=($!)
    server=dunst
    ;;
  xfwm4)
    xfwm4 >"$scratch/wm.log" 2>&1 &
    pids+=($!)
    wait_for 300 managed || fail "xfwm4 did not start"
    "$notifyd" >"$scratch/notifications.log" 2>&1 &
    pids+=($!)
    server=xfce4-notifyd
    ;;
  kwin-x11)
    export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 XDG_SESSION_TYPE=x11
    dbus-update-activation-environment XDG_CURRENT_DESKTOP KDE_FULL_SESSION KDE_SESSION_VERSION XDG_SESSION_TYPE
    kwin_x11 --replace >"$scratch/wm.log" 2>&1 &
    pids+=($!)
    wait_for 600 managed || fail "kwin_x11 did not start"
    plasmawindowed org.kde.plasma.notifications >"$scratch/notifications.log" 2>&1 &
    pids+=($!)
    server="Plasma's notification applet"
    ;;
  gnome-xorg)
    # The shell asks logind on the system bus, which a private, empty bus stands in for; its
    # Eval, which the test reads the shell through, needs unsafe mode, which the probe
    # extension turns on.
    dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/system-bus" --fork --print-pid=4 4>"$scratch/system-bus.pid"
    pids+=("$(cat "$scratch/system-bus.pid")")
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system-bus XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME
    dbus-update-activation-environment DBUS_SYSTEM_BUS_ADDRESS XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
    mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions"
    cp -r "$here/gnome-probe/qwatch-probe@local" "$XDG_DATA_HOME/gnome-shell/extensions/"
    gsettings set org.gnome.shell enabled-extensions "['qwatch-probe@local']"
    gsettings set org.gnome.desktop.interface enable-animations false
    gnome-shell --x11 --replace >"$scratch/wm.log" 2>&1 &
    pids+=($!)
    geval() { gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1"; }
    shell_up() { geval 1 | grep -q true; }
    wait_for 600 shell_up || fail "the shell did not start"
    # It starts in its overview, which would take the keys and hold the banners back.
    hidden() { geval 'Main.overview.hide(); !Main.overview.visible && !Main.overview.animationInProgress' | grep -q "'true'"; }
    wait_for 100 hidden || fail "the overview does not go"
    server="GNOME Shell"
    ;;
esac
wait_for 300 has_name org.freedesktop.Notifications || fail "$server did not take the notifications' bus name"
note "$row: $(xprop -root _NET_SUPPORTING_WM_CHECK), notifications from $server"

# The Notify calls that carry a question, as dbus-monitor wrote them, one after another.
notify_of() { # id
  awk '/member=Notify$/ { if (block ~ wanted) print block; block = "" } { block = block $0 "\n" }
    END { if (block ~ wanted) print block }' wanted="string \"Вопрос номер $1\"" "$log"
}

PATH=$scratch/bin:$PATH QT_QPA_PLATFORM=xcb "$program" >"$scratch/program.log" 2>&1 &
qpid=$!
pids+=("$qpid")
window() { xdotool search --all --onlyvisible --pid "$qpid" --name '^Парсер вопросов' | head -n1; }
wait_for 300 eval '[ -n "$(window)" ]' || fail "the window did not appear"
qwin=$(window)
boxes() { xdotool search --onlyvisible --pid "$qpid" | grep -vx "$qwin"; }
# The box's X window, on the screen or not.
box_windows() {
  local window
  for window in $(xdotool search --all --pid "$qpid" --name '^qwatch$'); do
    xprop -id "$window" WM_TRANSIENT_FOR 2>/dev/null | grep -q 'window id' && echo "$window"
  done
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
# The program centres its window on the screen; the user has put it near the top left
# corner, so that a box centred over it is not centred on the screen.
xdotool windowmove "$qwin" 40 60
moved() { read -r x y _ <<<"$(frame "$qwin")" && [ "$x" -lt 200 ] && [ "$y" -lt 200 ]; }
wait_for 50 moved || fail "the window cannot be moved away from the screen's centre: $(frame "$qwin")"

"$other" "another program" >"$scratch/other.log" 2>&1 &
opid=$!
pids+=("$opid")
wait_for 300 sh -c "xdotool search --onlyvisible --pid $opid" || fail "the other program's window did not appear"
owin=$(xdotool search --onlyvisible --pid "$opid" | head -n1)
# The shell's overview comes back once its start-up ends.
[ "$row" != gnome-xorg ] || wait_for 100 hidden || fail "the overview does not go"
xdotool windowactivate --sync "$qwin" || fail "the window cannot be made active"
wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = $qwin ]" || fail "the window does not become active"
sleep 0.5
# Tab to the category list, Down to "Авто, мото", Tab to Начать, Space.
xdotool key --clearmodifiers Tab Down Tab space
wait_for 100 test -s "$scratch/id.requests" || fail "the keys did not start the watching"
# The first tick shows 5001 while the window is active: nothing is sent.
sleep 2

# 1: a question while another program is active.
check=1
xdotool windowactivate --sync "$owin"
wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = $owin ]" || fail "the other program does not become active"
[ "$(notifies)" -eq 0 ] || fail "a notification came while the window was active"
# The shell's notices of its own (a session without a display manager) go first: their
# banner stays while the user is idle.
[ "$row" != gnome-xorg ] || geval 'Main.messageTray.getSources().filter(s => !s.app).forEach(s => s.destroy()); 0' >/dev/null
echo 5002 >"$scratch/id"
wait_for 150 eval '[ -n "$(notify_of 5002)" ]' || fail "no notification of question 5002 within 15 s"
call=$(notify_of 5002 | head -n 60)
grep -q 'string "Авто, мото"' <<<"$call" || fail "the notification's summary is not the category"
grep -A1 'string "desktop-entry"' <<<"$call" | grep -q 'string "org.example.qwatch"' \
  || fail "the notification names no desktop entry org.example.qwatch"
grep -A3 'string "image-data"' <<<"$call" | tr -s ' \n' ' ' | grep -q 'struct { int32 90 int32 90 ' \
  || fail "the notification carries no 90x90 picture"
wait_for 50 urgent "$qwin" || fail "the window is not flagged"
[ "$(active)" = "$owin" ] || fail "the notification took the active window: $(active)"
# Where the server shows the question, for the click: each draws it differently.
case $row in
  openbox)
    card() { xdotool search --onlyvisible --class Dunst | head -n1; }
    ;;
  xfwm4)
    card() { xdotool search --onlyvisible --class xfce4-notifyd | head -n1; }
    ;;
  kwin-x11)
    card() {
      local window
      for window in $(xdotool search --onlyvisible --class plasmawindowed); do
        xprop -id "$window" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_NOTIFICATION && echo "$window" && return
      done
    }
    ;;
  gnome-xorg)
    banner='const b = Main.messageTray._banner; b && b.notification.source.app ? b.notification.source.app.get_id() + "|" + b.notification.title + "|" + [b.get_transformed_extents().origin.x, b.get_transformed_extents().origin.y, b.get_transformed_extents().size.width, b.get_transformed_extents().size.height].map(Math.round).join(" ") : "none"'
    # A banner stays up while the user is idle: the pointer moves about, away from the
    # banners, until the program's is the one shown.
    card() {
      geval "$banner" >"$scratch/banner" \
        && grep -qE "org.example.qwatch.desktop\|Авто, мото\|[0-9]+ [0-9]+ [0-9]+ [0-9]+\"'\)$" "$scratch/banner" \
        && echo banner && return
      xdotool mousemove $((900 + RANDOM % 20)) 700
    }
    ;;
esac
wait_for 100 eval '[ -n "$(card)" ]' || fail "$server shows no notification"
if [ "$row" = gnome-xorg ]; then
  # A banner stays up while the user is idle; the pointer stays away from it.
  read -r cx cy cw ch <<<"$(sed -n "s/.*|\([0-9 ]*\)\"').*/\1/p" "$scratch/banner")"
else
  eval "$(xdotool getwindowgeometry --shell "$(card)")"
  cx=$X cy=$Y cw=$WIDTH ch=$HEIGHT
fi
[[ "$cx $cy $cw $ch" =~ ^-?[0-9]+\ -?[0-9]+\ [0-9]+\ [0-9]+$ ]] && [ "$cw" -gt 100 ] && [ "$ch" -gt 30 ] \
  || fail "$server's notification has no place on the screen: «$cx $cy $cw $ch»"
# The part of the card on the screen.
[ "$cx" -ge 0 ] || { cw=$((cw + cx)) cx=0; }
red=0
for _ in $(seq 20); do
  red=$(red_pixels "$cx" "$cy" "$cw" "$ch") || red=0
  [ "$red" -ge 400 ] && break
  sleep 0.25
done
[ "$red" -ge 400 ] || fail "$server shows the question without its avatar ($red red pixels on its card)"
note "card at $cx,$cy ${cw}x$ch, $red red pixels"
check_holds 1 "$server got 5002 with the 90x90 picture (image-data), and shows it ($red red pixels); WM_HINTS urgency"

# 2: a click on the notification, where a user of that desktop clicks.
check=2
case $row in
  openbox)
    # dunst's left click closes the card; its middle click acts on it.
    xdotool mousemove $((cx + cw / 2)) $((cy + ch / 2)) click 2
    how="a middle click on dunst's card (a left click only closes it)"
    ;;
  xfwm4)
    # «Показать» is the first of the two buttons at the card's bottom right.
    xdotool mousemove $((cx + cw - 150)) $((cy + ch - 32)) click 1
    how="a click on the card's «Показать»"
    ;;
  kwin-x11)
    # Plasma shows the default action as the body's click, not as a button.
    xdotool mousemove $((cx + cw / 3)) $((cy + ch / 2)) click 1
    how="a click on the popup's body"
    ;;
  gnome-xorg)
    xdotool mousemove $((cx + cw / 3)) $((cy + 24)) click 1
    how="a click on the shell's banner"
    ;;
esac
if [ "$row" != gnome-xorg ]; then
  # GNOME Shell raises the window itself, through the desktop entry; the others are asked to.
  grep -q 'string "default"' <<<"$call" || fail "$server is sent no default action"
  wait_for 50 sh -c "grep -A3 'member=ActionInvoked' $log | grep -q 'string \"default\"'" || fail "no default action came of the click"
fi
wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = $qwin ]" || fail "after $how the active window is $(active), not the program's $qwin"
wait_for 50 sh -c "! xprop -id $qwin WM_HINTS | grep -q 'urgency hint bit is set'" || fail "the active window is still flagged"
check_holds 2 "$how: _NET_ACTIVE_WINDOW is the program's window"

# 3: a failure while the user types in another program.
check=3
# The pointer goes where no card comes: GNOME Shell gives the keyboard to a banner that
# shows under it, as check 2 left it.
xdotool mousemove 1000 740
zenity --entry --title "another program" --text "another program" >"$scratch/zenity.out" 2>"$scratch/zenity.log" &
zpid=$!
pids+=("$zpid")
wait_for 300 sh -c "xdotool search --onlyvisible --pid $zpid" || fail "the zenity entry did not appear"
zwin=$(xdotool search --onlyvisible --pid "$zpid" | head -n1)
xdotool windowactivate --sync "$zwin"
wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = $zwin ] && [ \"\$(xdotool getwindowfocus)\" = $zwin ]" \
  || fail "the zenity entry does not become active"
sleep 0.5
touch "$scratch/id.no-avatar"
echo 5003 >"$scratch/id"
# mutter activates every modal window that asks, whatever its hints: under it the box waits
# unshown until the user comes back, as on Wayland.
unshown=false
[ "$row" = gnome-xorg ] && unshown=true
if $unshown; then
  wait_for 150 eval '[ -n "$(notify_of 5003)" ]' || fail "no notification of question 5003 within 15 s"
  box=""
else
  wait_for 150 eval '[ -n "$(box_windows)" ]' || fail "no error box within 15 s"
  box=$(box_windows)
  [ "$(wc -l <<<"$box")" -eq 1 ] || fail "more than one box: $box"
  note "error box $box"
fi
# Where the window manager hands the box the keyboard, it does so within a second.
sleep 2
xdotool type --delay 100 keys
sleep 1
[ "$(box_windows)" = "$box" ] || fail "the typed keys closed the box, or a box showed: «$(box_windows)»"
# The X focus, and the window round the box (the window manager's frame).
taken() {
  echo "the X focus is on $(xdotool getwindowfocus -f)"
  [ -z "$box" ] || echo ", the box's frame is $(xwininfo -id "$box" -tree | sed -n 's/.*Parent window id: \([0-9a-fx]*\).*/\1/p')"
}
[ "$(active)" = "$zwin" ] || fail "the box took the active window: «$(active)»; $(taken)"
[ "$(focused)" = "$zwin" ] || fail "the box took the keyboard: $(taken)"
# The keys are in the entry: selected, they are the selection zenity offers.
xdotool key --clearmodifiers ctrl+a
typed() { [ "$(xclip -o -selection primary 2>/dev/null)" = keys ]; }
wait_for 50 typed || fail "the entry holds «$(xclip -o -selection primary 2>/dev/null)», not the typed keys"
urgent "$qwin" || fail "the window is not flagged"
if ! $unshown; then
  viewable "$box" || fail "the box is not on the screen"
  xprop -id "$box" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL || fail "the box is not modal"
  urgent "$box" || fail "the box is not flagged"
fi
# The question's notification still comes: the program does not take itself for active.
wait_for 100 eval '[ -n "$(notify_of 5003)" ]' || fail "no notification of question 5003 while the box waits"
call=$(notify_of 5003 | head -n 60)
grep -q 'string "Авто, мото"' <<<"$call" && grep -A1 'string "desktop-entry"' <<<"$call" | grep -q 'string "org.example.qwatch"' \
  || fail "the notification of question 5003 lacks its category or desktop entry"
if $unshown; then
  check_holds 3 "typed keys in zenity's entry, no box until the user comes back; WM_HINTS urgency on the window"
else
  check_holds 3 "typed keys in zenity's entry, the box open without the focus; WM_HINTS urgency on the window and the box"
fi

# 4: the user comes back, as through a taskbar: a request to activate the program's window.
check=4
xdotool windowactivate "$qwin" 2>/dev/null
if $unshown; then
  wait_for 100 eval '[ -n "$(box_windows)" ]' || fail "back in the program, no box shows"
  box=$(box_windows)
fi
back() { [ "$(active)" = "$box" ] && [ "$(focused)" = "$box" ]; }
wait_for 100 back || fail "back in the program, $(active) is active and the focus on $(focused), not the box $box"
wait_for 50 sh -c "! { xprop -id $qwin WM_HINTS | grep -q 'urgency hint bit is set' || xprop -id $qwin _NET_WM_STATE | grep -q DEMANDS_ATTENTION || xprop -id $box WM_HINTS | grep -q 'urgency hint bit is set'; }" \
  || fail "back in the program, something is still flagged: $(xprop -id "$qwin" WM_HINTS _NET_WM_STATE) / $(xprop -id "$box" WM_HINTS)"
boxframe=$(frame "$box") windowframe=$(frame "$qwin")
xdotool key --clearmodifiers Return
wait_for 100 eval '[ -z "$(boxes)" ]' || fail "Return did not close the box"
wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = $qwin ]" || fail "the window is not active once the box has closed: $(active)"
# The next failure, while the program is active, opens its box with the keyboard.
echo 5004 >"$scratch/id"
wait_for 150 eval '[ -n "$(boxes)" ]' || fail "no second error box within 15 s"
box=$(boxes)
wait_for 50 back || fail "a box that opens while the program is active has no focus: $(focused)"
xdotool key --clearmodifiers Return
wait_for 100 eval '[ -z "$(boxes)" ]' || fail "Return did not close the second box"
check_holds 4 "the box active with the X focus, nothing flagged (WM_HINTS, _NET_WM_STATE), Return closed it; a box opened while the program is active takes the focus"

# 5: the box's place, measured while it was open.
check=5
read -r bx by bw bh <<<"$boxframe"
read -r wx wy ww wh <<<"$windowframe"
dx=$(((2 * bx + bw) - (2 * wx + ww))) dy=$(((2 * by + bh) - (2 * wy + wh)))
note "box ${bw}x$bh at $bx,$by; window ${ww}x$wh at $wx,$wy"
[ "${dx#-}" -le 8 ] && [ "${dy#-}" -le 8 ] \
  || fail "the box's centre is $((dx / 2)),$((dy / 2)) off the window's (box ${bw}x$bh at $bx,$by; window ${ww}x$wh at $wx,$wy)"
check_holds 5 "the box's frame centred over the window's within $(((${dx#-} + 1) / 2)),$(((${dy#-} + 1) / 2)) px"
note "$row: every check held"
exit 0
