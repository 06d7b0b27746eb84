# Sourced inside a window test's Xvfb. start_wm starts openbox ($wm, its output in
# "$HOME_DIR/openbox.log") and waits until it manages the screen. On a loaded machine an
# openbox was seen to neither take the screen nor end: after 20 seconds it is described in the
# log and started again, twice at most.
start_wm() {
  local attempt
  : > "$HOME_DIR/openbox.log"
  for attempt in 1 2 3; do
    openbox --sm-disable >> "$HOME_DIR/openbox.log" 2>&1 &
    wm=$!
    for _ in $(seq 1 200); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
      kill -0 "$wm" 2>/dev/null || break
      sleep 0.1
    done
    {
      echo "openbox $wm did not take the screen (attempt $attempt):" \
        "$(ps -o stat=,wchan:32= -p "$wm" 2>/dev/null || echo ended)"
      xprop -root 2>&1 | head -5
    } 2>&1 | tee -a "$HOME_DIR/openbox.log" >&2
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
  done
  return 1
}
