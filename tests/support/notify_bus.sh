# Sourced inside a window test's Xvfb before the program starts: a private session bus of the
# test's own (exported, so the program's WebKit talks to it) that starts no service by itself.
# `serve_notifications [LATE_MS]` puts the desktop's notification service on it ($notifier: our
# recorder, tests/peers/notifications.py, which writes each Notify to "$HOME_DIR/notes.jsonl" and
# answers each call LATE_MS late); `watch_notify`
# records the bus's Notify calls with dbus-monitor into "$HOME_DIR/monitor.log", read by
# `notified`; `click_notification` clicks the newest notification as the user's click on it does;
# `serve_accessibility` starts the desktop's accessibility bus, so that tests/support/a11y.py
# finds the window's controls by name. All of them end with the inner script ($at_exit, which
# window_wm.sh's own exit trap runs too).
bus_children=()
at_exit='for c in "${bus_children[@]}"; do kill "$c" 2>/dev/null || true; done'
trap 'eval "$at_exit"' EXIT
cat > "$HOME_DIR/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$HOME_DIR/runtime/bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file "$HOME_DIR/bus.conf" --nofork --nopidfile 2> "$HOME_DIR/bus.log" &
bus_children+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$HOME_DIR/runtime/bus"

bus_has() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
for _ in $(seq 1 100); do bus_has org.freedesktop.DBus && break; sleep 0.1; done
bus_has org.freedesktop.DBus || { echo "the session bus did not start: $(cat "$HOME_DIR/bus.log")"; exit 1; }

serve_notifications() {
  # Our recorder rather than a notification daemon drawing on the display: it tells what reached
  # the bus, and answers as slowly as a test asks.
  /usr/bin/python3 "$SUPPORT/../peers/notifications.py" "$HOME_DIR/notes.jsonl" "${1:-0}" > "$HOME_DIR/notifier.log" 2>&1 &
  notifier=$!
  bus_children+=("$notifier")
  # The service counts once it answers.
  serves() {
    gdbus call --session --timeout 5 --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
      --method org.freedesktop.Notifications.GetCapabilities >/dev/null 2>&1
  }
  for _ in $(seq 1 200); do bus_has org.freedesktop.Notifications && serves && return 0; sleep 0.1; done
  echo "no notification service: $(cat "$HOME_DIR"/notifier.log 2>/dev/null)"
  exit 1
}

watch_notify() {
  dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
    > "$HOME_DIR/monitor.log" 2>&1 &
  bus_children+=($!)
  # dbus-monitor names its match as its first output line once the bus has taken it.
  for _ in $(seq 1 100); do grep -q "member=NameAcquired\|signal" "$HOME_DIR/monitor.log" 2>/dev/null && return 0; sleep 0.1; done
  echo "dbus-monitor did not start: $(cat "$HOME_DIR/monitor.log")"
  exit 1
}


serve_accessibility() {
  /usr/libexec/at-spi-bus-launcher --launch-immediately > "$HOME_DIR/a11y.log" 2>&1 &
  bus_children+=($!)
  for _ in $(seq 1 200); do bus_has org.a11y.Bus && break; sleep 0.1; done
  bus_has org.a11y.Bus || { echo "no accessibility bus: $(cat "$HOME_DIR/a11y.log")"; exit 1; }
  # What a screen reader sets: programs started from now on expose their controls.
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.freedesktop.DBus.Properties.Set \
    org.a11y.Status IsEnabled '<true>' > /dev/null
}

# `notified TITLE BODY`: a Notify with that title and body went over the bus (watch_notify).
# What a failed notification test prints: whether the service answers now, and what it logged.
notify_diagnose() {
  local t=$SECONDS
  if serves; then echo "the notification service answers (in $((SECONDS - t)) s)"; else echo "the notification service does not answer"; fi
  tail -n 20 "$HOME_DIR"/notifier.log "$HOME_DIR"/bus.log 2>/dev/null || true
}

notified() { grep -qF "string \"$1\"" "$HOME_DIR/monitor.log" && grep -qF "string \"$2\"" "$HOME_DIR/monitor.log"; }

# A click on the newest notification, as the user's: the recorder sends ActionInvoked for it.
click_notification() {
  shown() { grep -q '"title"' "$HOME_DIR/notes.jsonl" 2>/dev/null; }
  for _ in $(seq 1 100); do shown && break; sleep 0.1; done
  shown || { echo "the service holds no notification"; exit 1; }
  kill -USR1 "$notifier"
}
