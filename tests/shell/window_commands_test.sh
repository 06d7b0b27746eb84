#!/usr/bin/env bash
# The page's window commands on the real GTK window under Xvfb: asking for the user's
# attention sets the window's urgency hint, and closing it through the bridge ends the program.
set -euo pipefail
bin=$1
. "$(dirname "$0")/../support/window_home.sh"

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/window_start.sh"
wid=""
for _ in $(seq 1 100); do
  wid=$(xwininfo -root -tree | awk '/"Quenvel"/ {print $1; exit}')
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "no window"; exit 1; }
[ "$(call 'plugin%3Awindow%7Crequest_user_attention' '{"value":2}')" = 200 ] || { cat "$HOME_DIR/body"; exit 1; }
for _ in $(seq 1 50); do xprop -id "$wid" WM_HINTS | grep -q "urgency hint bit is set" && break; sleep 0.1; done
xprop -id "$wid" WM_HINTS | grep -q "urgency hint bit is set" || { echo "no urgency hint"; xprop -id "$wid" WM_HINTS; exit 1; }
[ "$(call 'plugin%3Awindow%7Cis_maximized' '{}')" = 200 ] && [ "$(cat "$HOME_DIR/body")" = false ] || { echo "is_maximized"; cat "$HOME_DIR/body"; exit 1; }
close_window
INNER

run_inner
echo "window commands test passed"
