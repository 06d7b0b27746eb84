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

# One more local terminal from its shortcut, pressed again until its shell runs (the page may
# still be loading its state at the first press).
open_local_terminal() {
  local want=$(($(local_shells) + 1))
  more_shells() { [ "$(local_shells)" -ge "$want" ]; }
  for _ in $(seq 1 30); do
    more_shells && return 0
    xdotool windowactivate --sync "$wid" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+shift+t
    wait_for more_shells 2 && return 0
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
type_until() {
  for _ in $(seq 1 10); do
    $1 && return 0
    click_terminal
    xdotool type --delay 30 "$2"
    xdotool key Return
    wait_for "$1" 5 && return 0
  done
  $1
}

window_hidden() { xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN || xprop -id "$wid" WM_STATE | grep -q Iconic; }
window_shown() { ! window_hidden; }

minimise_window() {
  xdotool windowminimize --sync "$wid"
  wait_for window_hidden 5 || { echo "the window was not minimised"; exit 1; }
}
