#!/usr/bin/env bash
# The agent hub's desktop alert in the real WebKitGTK window under Xvfb with openbox, on a
# private session bus where our recorder (tests/peers/notifications.py) is the desktop's
# notification service: the scripted `claude` runs in one local terminal, the user moves to a
# second one and minimises the window, then the agent asks for an approval. Notify reaches the
# bus (seen by dbus-monitor) with the hub's title and body; a click on it brings the window back with the agent's
# session in front, so the next key answers the agent.
set -euo pipefail
bin=$1
for tool in openbox xdotool jq dbus-monitor; do command -v "$tool" >/dev/null || { echo "$tool is needed"; exit 1; }; done
. "$(dirname "$0")/../support/window_home.sh"
cli=$(cd "$(dirname "$0")/../agents/cli/bin" && pwd)

app_state '{"version": 2, "lastSavedAt": 5, "settings": {"sessionRestore": "empty", "services": {"agent-hub": true}}}'

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/notify_bus.sh"
serve_notifications
watch_notify
. "$SUPPORT/window_wm.sh"
. "$SUPPORT/window_session.sh"
open_local_terminal

# What the stand-in read, its chunks of keys run together.
keys() { jq -j . "$QUENVEL_STANDIN_LOG" 2>/dev/null || true; }
# This window's own stand-in, a child of one of its shells: other tests run stand-ins beside it.
agent_runs() { pgrep -P "$(pgrep -d, -P "$pid" -x sh)" -f "standin.py claude" >/dev/null; }
type_until agent_runs claude || { echo "the stand-in did not start"; exit 1; }
# Its approval menu waits for a file, so that it comes while nobody looks.
waits() { keys | grep -q "/when"; }
type_until waits "/when $HOME_DIR/ask /menu" || { echo "the stand-in did not get its line: $(keys)"; exit 1; }

open_local_terminal
minimise_window
: > "$HOME_DIR/ask"

asked() { notified "Claude Code needs your approval" "Do you want to proceed? · local@localhost"; }
wait_for asked 60 || { echo "no Notify:"; cat "$HOME_DIR/monitor.log"; grep -i notif "$HOME_DIR/stderr.log" || true; exit 1; }
[ "$(grep -c 'member=Notify' "$HOME_DIR/monitor.log")" = 1 ] || { echo "more than the one alert:"; cat "$HOME_DIR/monitor.log"; exit 1; }

click_notification
wait_for window_shown || { echo "the click left the window minimised"; exit 1; }
wait_for window_focused || { echo "the click left the window without the keyboard (focus: $(xdotool getwindowfocus))"; exit 1; }
# The agent's session is in front: the user's next key answers the agent, not the other shell.
answered() { keys | grep -q $'/menu\r1'; }
type_here_until answered 1 || { echo "the key did not reach the agent; it read:"; jq -c . "$QUENVEL_STANDIN_LOG"; exit 1; }
kill -TERM "$pid"
wait "$pid" || true
INNER

run_inner QUENVEL_LOG=debug SHELL=/bin/sh PS1='$ ' PATH="$cli:$PATH" QUENVEL_STANDIN_LOG="$home/standin.log" ||
  { tail -n 20 "$home/stderr.log" "$home/monitor.log" "$home/notifier.log"; exit 1; }
echo "agent notification window test passed"
