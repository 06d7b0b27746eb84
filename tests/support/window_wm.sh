# Sourced inside the Xvfb by a window test's inner script: starts a window manager (openbox),
# then the program's window (its output in "$HOME_DIR/stdout.log" and "$HOME_DIR/stderr.log";
# QUENVEL_LOG=debug for the page's line below), waits until its page has reached the event
# socket and sets $pid (the program) and $wid (its window).
. "$SUPPORT/wm_start.sh"
wm=""
trap 'kill $wm 2>/dev/null || true; eval "${at_exit:-}"' EXIT
start_wm || { echo "the window manager did not start"; cat "$HOME_DIR/openbox.log"; exit 1; }
"$BIN" > "$HOME_DIR/stdout.log" 2> "$HOME_DIR/stderr.log" &
pid=$!
for _ in $(seq 1 300); do
  grep -q "page of window main connected to events" "$HOME_DIR/stderr.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "page of window main connected to events" "$HOME_DIR/stderr.log" || { echo "page did not connect"; cat "$HOME_DIR/stderr.log"; exit 1; }
wid=$(xdotool search --sync --onlyvisible --name '^Quenvel$' | head -1)
[ -n "$wid" ] || { echo "no window"; exit 1; }
