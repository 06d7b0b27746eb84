#!/usr/bin/env bash
# A schedule's notification in the real WebKitGTK window under Xvfb with openbox, on a private
# session bus where our recorder (tests/peers/notifications.py) is the desktop's notification
# service. The user makes a schedule for this computer (a saved host at 127.0.0.1) in "Agent
# workflows" and presses "Run now", found by name through the accessibility bus as a screen reader
# does; the scripted `claude -p` finishes, and the run's check brings "<name> finished" to the bus (seen by dbus-monitor).
set -euo pipefail
bin=$1
for tool in openbox xdotool gdbus dbus-monitor; do command -v "$tool" >/dev/null || { echo "$tool is needed"; exit 1; }; done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "at-spi2-core is needed"; exit 1; }
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || { echo "python3-gi and gir1.2-atspi-2.0 are needed"; exit 1; }
. "$(dirname "$0")/../support/window_home.sh"
cli=$(cd "$(dirname "$0")/../agents/cli/bin" && pwd)

app_state '{"version": 2, "lastSavedAt": 5, "savedHosts": [{"id": "h1", "name": "this computer", "host": "127.0.0.1"}],
  "settings": {"sessionRestore": "empty", "services": {"agent-workflows": true}}}'

# Runs start in a login shell, whose /etc/profile sets PATH afresh: the stand-in is put back there.
printf 'PATH=%s:"$PATH"; export PATH\n' "$cli" > "$home/.profile"

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/notify_bus.sh"
serve_notifications
watch_notify
serve_accessibility
. "$SUPPORT/window_wm.sh"
. "$SUPPORT/window_session.sh"
a11y() { /usr/bin/python3 "$SUPPORT/a11y.py" "$@"; }
xdotool windowactivate --sync "$wid" 2>/dev/null || true

a11y click "Search hosts and commands (Ctrl+Shift+P)"
a11y wait "Command palette" dialog
xdotool type --delay 30 "Agent workflows"
a11y wait "Agent workflows" "list item"
xdotool key Return
a11y click "Schedules" "page tab"
a11y click "New schedule"
a11y focus "Name" entry
xdotool type --delay 30 "Nightly check"
a11y focus "Prompt"
xdotool type --delay 30 "check the tests"
a11y click "Save"
a11y click "Run now"

# The run is checked every 20 s over the terminal it opened to this computer.
finished() { notified "Nightly check finished" "The agent run finished."; }
wait_for finished 180 || {
  echo "no Notify:"; cat "$HOME_DIR/monitor.log"; grep -i notif "$HOME_DIR/stderr.log" || true; notify_diagnose
  echo "the run's log: $(cat "$HOME"/.quenvel/runs/*.log 2>/dev/null)"; exit 1
}
grep -q "Finished: check the tests" "$HOME"/.quenvel/runs/*.log || { echo "the run's log: $(cat "$HOME"/.quenvel/runs/*.log)"; exit 1; }
kill -TERM "$pid"
wait "$pid" || true
INNER

run_inner QUENVEL_LOG=debug SHELL=/bin/sh PS1='$ ' PATH="$cli:$PATH" || { tail -n 20 "$home/stderr.log" "$home/monitor.log"; exit 1; }
echo "schedule notification window test passed"
