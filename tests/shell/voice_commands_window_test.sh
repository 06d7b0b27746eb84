#!/usr/bin/env bash
# Voice commands in the real WebKitGTK window under Xvfb with openbox: WebKitGTK offers no speech
# recogniser, so "Voice commands" in the title bar's "More" opens the voice panel paused, saying
# so, and nothing listens. The controls are found by name through the accessibility bus as a
# screen reader does.
set -euo pipefail
bin=$1
for tool in openbox xdotool gdbus; do command -v "$tool" >/dev/null || { echo "$tool is needed"; exit 1; }; done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "at-spi2-core is needed"; exit 1; }
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || { echo "python3-gi and gir1.2-atspi-2.0 are needed"; exit 1; }
. "$(dirname "$0")/../support/window_home.sh"

app_state '{"version": 2, "lastSavedAt": 5, "settings": {"sessionRestore": "empty"}}'

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/notify_bus.sh"
# WebKit asks the desktop for its notification service before the page runs.
serve_notifications
serve_accessibility
. "$SUPPORT/window_wm.sh"
. "$SUPPORT/window_session.sh"
a11y() { /usr/bin/python3 "$SUPPORT/a11y.py" "$@"; }
xdotool windowactivate --sync "$wid" 2>/dev/null || true

a11y click "More" "toggle button"
a11y click "Voice commands" "menu item"
a11y text "Speech recognition is not supported here"
a11y text "Click the microphone to resume"
a11y wait "Resume listening" "toggle button"
# Nothing listens: the menu still offers to start, not to stop.
a11y click "More" "toggle button"
a11y wait "Voice commands" "menu item"
A11Y_WAIT=1 a11y wait "Stop voice commands" "menu item" 2>/dev/null && { echo "voice commands said they were listening"; exit 1; }
xdotool key Escape
a11y click "Close" "toggle button"
panel_gone() { ! A11Y_WAIT=0 a11y text "Click the microphone to resume" 2>/dev/null; }
wait_for panel_gone || { echo "Close left the voice panel"; exit 1; }
kill -TERM "$pid"
wait "$pid" || true
INNER

run_inner QUENVEL_LOG=debug SHELL=/bin/sh PS1='$ ' || { tail -n 20 "$home/stderr.log"; exit 1; }
echo "voice commands window test passed"
