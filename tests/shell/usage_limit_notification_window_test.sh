#!/usr/bin/env bash
# A terminal agent's usage limit in the real WebKitGTK window under Xvfb with openbox, on a
# private session bus where our recorder (tests/peers/notifications.py) is the desktop's
# notification service: a scripted Claude in
# a local terminal prints its limit with a reset a few seconds ahead, and at the reset the
# page's notification reaches Notify on the bus (seen by dbus-monitor) with its title and body.
# A click on it brings the minimised window back. The service answers each call 300 ms late, as a
# busy desktop does: the notification still comes (WebKit's own path gives the service 20 ms once).
set -euo pipefail
bin=$1
for tool in openbox xdotool dbus-monitor; do command -v "$tool" >/dev/null || { echo "$tool is needed"; exit 1; }; done
. "$(dirname "$0")/../support/window_home.sh"

app_state '{"version": 2, "lastSavedAt": 5, "settings": {"sessionRestore": "empty", "services": {"ai-usage": true}}}'
# The scripted Claude: its limit line in the "|" form with a Unix reset time, then a line read.
cat > "$home/claude" <<'CLAUDE'
printf 'Claude AI usage limit reached|%s\n' "$(( $(date +%s) + 6 ))"
IFS= read -r line
CLAUDE

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/notify_bus.sh"
serve_notifications 300
watch_notify
. "$SUPPORT/window_wm.sh"
. "$SUPPORT/window_session.sh"
open_local_terminal

# The stand-in started from the terminal.
agent_runs() { pgrep -f "sh $HOME_DIR/claude" >/dev/null; }
type_until agent_runs "sh $HOME_DIR/claude" || { echo "the stand-in did not start"; exit 1; }

reset_notified() { notified "Claude Code limit has reset" "The agent can continue"; }
wait_for reset_notified 60 || { echo "no Notify:"; cat "$HOME_DIR/monitor.log"; grep -i notif "$HOME_DIR/stderr.log" || true; exit 1; }

minimise_window
click_notification
wait_for window_shown || { echo "the click left the window minimised"; cat "$HOME_DIR/notes.jsonl"; exit 1; }
kill -TERM "$pid"
wait "$pid" || true
INNER

run_inner QUENVEL_LOG=debug SHELL=/bin/sh PS1='$ ' || { tail -n 20 "$home/stderr.log" "$home/monitor.log" "$home/notifier.log"; exit 1; }
echo "usage limit notification window test passed"
