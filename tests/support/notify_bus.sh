# Sourced inside a window test's Xvfb before the program starts: a private session bus of the
# test's own (exported, so the program's WebKit talks to it) that starts no service by itself.
# `serve_notifications dunst` or `serve_notifications recorder` puts the desktop's notification
# service on it ($notifier; the recorder, tests/peers/notifications.py, writes each Notify to
# "$HOME_DIR/notes.jsonl"); `watch_notify` records the bus's Notify calls with dbus-monitor
# into "$HOME_DIR/monitor.log", read by `notified`; `click_dunst` clicks what dunst shows;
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
  case "$1" in
    dunst)
      # Notifications stay on screen until clicked, however slowly the test gets to the click.
      mkdir -p "${XDG_CONFIG_HOME:-$HOME/.config}/dunst"
      printf '[urgency_low]\ntimeout = 0\n[urgency_normal]\ntimeout = 0\n[urgency_critical]\ntimeout = 0\n' \
        > "${XDG_CONFIG_HOME:-$HOME/.config}/dunst/dunstrc"
      dunst > "$HOME_DIR/dunst.log" 2>&1 &
      ;;
    recorder) /usr/bin/python3 "$SUPPORT/../peers/notifications.py" "$HOME_DIR/notes.jsonl" > "$HOME_DIR/notifier.log" 2>&1 & ;;
  esac
  notifier=$!
  bus_children+=("$notifier")
  # Owning the name is not serving it yet (dunst sets up its window after): the service counts
  # once it answers what WebKit asks first, whose own limit is 25 s.
  serves() {
    gdbus call --session --timeout 5 --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
      --method org.freedesktop.Notifications.GetCapabilities >/dev/null 2>&1
  }
  for _ in $(seq 1 200); do bus_has org.freedesktop.Notifications && serves && return 0; sleep 0.1; done
  echo "no notification service: $(cat "$HOME_DIR"/dunst.log "$HOME_DIR"/notifier.log 2>/dev/null)"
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
  tail -n 20 "$HOME_DIR"/dunst.log "$HOME_DIR"/notifier.log "$HOME_DIR"/bus.log 2>/dev/null || true
}

notified() { grep -qF "string \"$1\"" "$HOME_DIR/monitor.log" && grep -qF "string \"$2\"" "$HOME_DIR/monitor.log"; }

# A click on the notification dunst shows, as the user's.
click_dunst() {
  dunst_shows() { [ "$(dunstctl count displayed)" -ge 1 ]; }
  for _ in $(seq 1 100); do dunst_shows && break; sleep 0.1; done
  dunst_shows || { echo "dunst shows no notification"; exit 1; }
  dunstctl action 0
}
