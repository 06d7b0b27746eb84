# Sourced inside a window test's Xvfb after window_wm.sh: what a user does in the program's
# window ($wid, program $pid). Each waits for the state it names, and fails the test with what
# it saw when that does not come.

# `wait_for CHECK [SECONDS]`: CHECK (a command) every 0.1 s until it holds, for 10 s unless told
# (by the clock: on a loaded machine a check alone can take a second).
wait_for() {
  local end=$((SECONDS + ${2:-10}))
  while [ "$SECONDS" -lt "$end" ]; do $1 && return 0; sleep 0.1; done
  $1
}

# The local shells running under the program (their program named by $WINDOW_SHELL, sh unless told).
local_shells() { { pgrep -P "$pid" -x "${WINDOW_SHELL:-sh}" || true; } | wc -l; }

# One more local terminal from its shortcut. The first one's press is repeated until its shell
# runs (the page may still be loading its state); once a terminal runs, the page takes keys, and
# a press it has not handled yet is only waiting in its queue: pressed again, it would open a
# terminal of its own later, which takes the keyboard from whatever the test does next.
open_local_terminal() {
  local want=$(($(local_shells) + 1)) presses=30 wait=2
  [ "$want" -gt 1 ] && presses=1 wait=60
  more_shells() { [ "$(local_shells)" -ge "$want" ]; }
  for _ in $(seq 1 "$presses"); do
    more_shells && return 0
    xdotool windowactivate --sync "$wid" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+shift+t
    wait_for more_shells "$wait" && return 0
  done
  echo "no local terminal"; tail -20 "$HOME_DIR/stderr.log"; exit 1
}

# A click in the middle of the window, where the active terminal is. Not `mousemove --sync`: that
# waits for the pointer to move, and a fresh Xvfb's pointer already sits in the middle.
click_terminal() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
}

# `type_until CHECK TEXT`: TEXT and Enter typed into the active terminal after a click into it,
# again while CHECK fails, since the first keys may come before the focus.
type_until() { keys_until click_terminal "$1" "$2"; }

# `type_here_until CHECK TEXT`: the same into whatever holds the keyboard, without a click that
# would choose a pane of its own.
type_here_until() { keys_until : "$1" "$2"; }

keys_until() {
  for _ in $(seq 1 10); do
    $2 && return 0
    $1
    xdotool type --delay 30 "$3"
    xdotool key Return
    wait_for "$2" 5 && return 0
  done
  $2
}

window_hidden() { xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN || xprop -id "$wid" WM_STATE | grep -q Iconic; }
window_shown() { ! window_hidden; }
# The window holds the keyboard (it shows before it is given the focus).
window_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$wid" ]; }

minimise_window() {
  xdotool windowminimize --sync "$wid"
  wait_for window_hidden 5 || { echo "the window was not minimised"; exit 1; }
}
