#!/usr/bin/env bash
# A terminal agent's usage limit in the real WebKitGTK window under Xvfb with openbox, on a
# private session bus where dunst is the desktop's notification service: a scripted Claude in
# a local terminal prints its limit with a reset a few seconds ahead, and at the reset the
# page's notification reaches Notify on the bus (seen by dbus-monitor) with its title and body.
# A click on it in dunst brings the minimised window back.
set -euo pipefail
bin=$1
for tool in openbox xdotool dunst dunstctl dbus-monitor; do command -v "$tool" >/dev/null || { echo "$tool is needed"; exit 1; }; done
. "$(dirname "$0")/../support/window_home.sh"

mkdir -p "$home/data/com.brastonel.client"
cat > "$home/data/com.brastonel.client/brastonel_state.json" <<'STATE'
{"version": 2, "lastSavedAt": 5, "settings": {"sessionRestore": "empty", "services": {"ai-usage": true}}}
STATE
# Notifications stay on screen until clicked, however slowly the test gets to the click.
mkdir -p "$home/config/dunst"
printf '[urgency_low]\ntimeout = 0\n[urgency_normal]\ntimeout = 0\n[urgency_critical]\ntimeout = 0\n' > "$home/config/dunst/dunstrc"
# The scripted Claude: its limit line in the "|" form with a Unix reset time, then a line read.
cat > "$home/claude" <<'CLAUDE'
printf 'Claude AI usage limit reached|%s\n' "$(( $(date +%s) + 6 ))"
IFS= read -r line
CLAUDE

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/notify_bus.sh"
serve_notifications dunst
watch_notify
. "$SUPPORT/window_wm.sh"
xdotool windowactivate --sync "$wid" 2>/dev/null || true

shell_runs() { pgrep -P "$pid" -x sh >/dev/null; }
for _ in $(seq 1 30); do
  shell_runs && break
  xdotool windowactivate --sync "$wid" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+shift+t
  for _ in $(seq 1 20); do shell_runs && break; sleep 0.1; done
done
shell_runs || { echo "no local terminal"; cat "$HOME_DIR/stderr.log"; exit 1; }

# The stand-in started from the terminal; typed again (after a click into the terminal) while it
# does not run, since the first keys may come before the focus.
agent_runs() { pgrep -f "sh $HOME_DIR/claude" >/dev/null; }
for _ in $(seq 1 10); do
  agent_runs && break
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  xdotool type --delay 30 "sh $HOME_DIR/claude"
  xdotool key Return
  for _ in $(seq 1 30); do agent_runs && break; sleep 0.1; done
done
agent_runs || { echo "the stand-in did not start"; exit 1; }

notified() {
  grep -q 'string "Claude Code limit has reset"' "$HOME_DIR/monitor.log" &&
    grep -q 'string "The agent can continue"' "$HOME_DIR/monitor.log"
}
# WebKit asks the service for its capabilities first and waits up to 25 s for the answer.
for _ in $(seq 1 600); do notified && break; sleep 0.1; done
notified || { echo "no Notify:"; cat "$HOME_DIR/monitor.log"; grep -i notif "$HOME_DIR/stderr.log" || true; exit 1; }

# dunst's default action on the shown notification is the user's click.
hidden() { xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN || xprop -id "$wid" WM_STATE | grep -q Iconic; }
xdotool windowminimize --sync "$wid"
for _ in $(seq 1 50); do hidden && break; sleep 0.1; done
hidden || { echo "the window was not minimised"; exit 1; }
for _ in $(seq 1 50); do [ "$(dunstctl count displayed)" -ge 1 ] && break; sleep 0.1; done
[ "$(dunstctl count displayed)" -ge 1 ] || { echo "dunst shows no notification"; exit 1; }
dunstctl action 0
for _ in $(seq 1 100); do hidden || break; sleep 0.1; done
hidden && { echo "the click left the window minimised"; cat "$HOME_DIR/dunst.log"; exit 1; }
kill -TERM "$pid"
wait "$pid" || true
INNER

run_inner QUENVEL_LOG=debug SHELL=/bin/sh PS1='$ ' || { tail -20 "$home/stderr.log" "$home/monitor.log" "$home/dunst.log"; exit 1; }
echo "usage limit notification window test passed"
