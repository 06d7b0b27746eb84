#!/usr/bin/env bash
# The page's own title bar on the real WebKitGTK window under Xvfb with a window manager
# (openbox): its Maximise, Restore and Minimise buttons change the window's state as the
# window manager sees it, dragging its empty part moves the window, and Close ends the program.
set -euo pipefail
bin=$1
command -v openbox >/dev/null && command -v xdotool >/dev/null || { echo "openbox and xdotool are needed"; exit 1; }
. "$(dirname "$0")/../support/window_home.sh"

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/window_wm.sh"
state() { xprop -id "$wid" _NET_WM_STATE; }
geom() { xdotool getwindowgeometry "$wid"; }
# Where the page draws its window controls: the last three buttons of the title bar's row,
# 11 spacing units wide each (48 px at the default interface size), counted from the right.
click_control() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove --sync $((X + WIDTH - 24 - 48 * $1)) $((Y + 20)) click 1
}
wait_for() {
  for _ in $(seq 1 50); do eval "$1" && return 0; sleep 0.1; done
  echo "timed out: $2"; state; geom; return 1
}
maximised() { state | grep -q _NET_WM_STATE_MAXIMIZED_VERT && state | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }
hidden() { state | grep -q _NET_WM_STATE_HIDDEN || xprop -id "$wid" WM_STATE | grep -q Iconic; }

xdotool windowactivate --sync "$wid" 2>/dev/null || true
sleep 1.5  # the title bar asks the window whether it is maximised before it shows its controls
maximised && { echo "starts maximised"; exit 1; }

# Maximise (second button from the right), then Restore on the same place.
click_control 1
wait_for maximised "maximised by the title bar"
click_control 1
wait_for '! maximised' "restored by the title bar"

# A double-click on the empty stretch of the title bar (a third of the way in, between the
# workspace tabs and the layout switcher) maximises, another restores.
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --sync $((X + WIDTH / 3)) $((Y + 20)) click --repeat 2 --delay 80 1
wait_for maximised "maximised by a double-click on the title bar"
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --sync $((X + WIDTH / 3)) $((Y + 20)) click --repeat 2 --delay 80 1
wait_for '! maximised' "restored by a double-click on the title bar"

# Pressing the empty stretch of the title bar and dragging moves the window.
eval "$(xdotool getwindowgeometry --shell "$wid")"
x0=$X; y0=$Y
xdotool mousemove --sync $((X + WIDTH / 3)) $((Y + 20)) mousedown 1
for i in $(seq 1 10); do xdotool mousemove --sync $((X + WIDTH / 3 - 10 * i)) $((Y + 20 + 8 * i)); sleep 0.05; done
xdotool mouseup 1
moved() { eval "$(xdotool getwindowgeometry --shell "$wid")"; [ "$X" != "$x0" ] || [ "$Y" != "$y0" ]; }
wait_for moved "window moved by dragging the title bar"

# Minimise (third button from the right); the window manager hides it.
click_control 2
wait_for hidden "minimised by the title bar"
xdotool windowactivate --sync "$wid" 2>/dev/null || wmctrl -i -a "$wid"
wait_for '! hidden' "shown again"
sleep 0.5

# Close (rightmost) ends the program with 0.
click_control 0
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
code=0
wait "$pid" || code=$?
[ "$code" = 0 ] || { echo "exit code $code"; cat "$HOME_DIR/stderr.log"; exit 1; }
INNER

run_inner QUENVEL_LOG=debug
echo "title bar window test passed"
