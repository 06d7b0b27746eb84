#!/usr/bin/env bash
# The preview toolbar in real windows under Xvfb with a window manager (openbox), driven with
# the keyboard and the mouse (xdotool): an address typed into its field and Enter navigate the
# page view, Back, Forward and Reload act on it, the device select resizes the window, the
# screenshot buttons write pictures and tell the main window, "Open in browser" hands the page
# to the system browser. Then the program with its own main window: previews opened from its
# launcher all close when the main window is closed, and the program ends cleanly.
set -euo pipefail
bin=$1
. "$(dirname "$0")/../support/preview_home.sh"

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/preview_start.sh"
node --experimental-websocket --no-warnings "$SUPPORT/events_tail.mjs" "$origin" "$token" "$HOME_DIR/events.txt" &
tail_pid=$!
trap 'kill $wm $pages_pid $tail_pid 2>/dev/null || true' EXIT
wait_for "[ -e '$HOME_DIR/events.txt' ]" "the main window's event socket"

red="http://127.0.0.1:$pages_port/red.html"
blue="http://127.0.0.1:$pages_port/blue.html"
label=$(open_preview "{\"url\":\"$red\",\"width\":900,\"height\":600}")
[ "$label" = '"webpreview-1"' ] || fail "label $label"
wid=$(find_window "Preview - $red")
wait_for "[ \"\$(inner_size $wid)\" = 900x644 ]" "inner size 900x644"
wait_for "state_is webpreview-1 '{\"url\":\"$red\",\"loading\":false}'" "red loaded"

# The toolbar row, 44 pixels high: 8 pixels of padding, then 32-pixel buttons 4 apart, from the
# left (Back, Forward, Reload) and from the right (Open in browser, Screenshot to Viruz, Save
# screenshot); the address field takes the free width between them. Positions from xwininfo:
# xdotool counts the window manager's frame twice.
bar_click() {
  xdotool windowactivate --sync "$wid" 2>/dev/null || true
  local x=$1 left top width
  read -r left top width < <(xwininfo -id "$wid" |
    awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} END {print x, y, w}')
  [ "$x" -ge 0 ] || x=$((width + x))
  xdotool mousemove --sync $((left + x)) $((top + 22)) click 1
}
back=24 forward=60 reload=96 address=400 external=-24 viruz=-60 save=-96
loads_of() { grep -c "^page=$1&" "$HOME_DIR/report.txt" || true; }

# Reload: the page is fetched again. Clicked again while the toolbar's page is still starting.
wait_for "[ \"\$(loads_of red)\" -ge 1 ]" "the red page reported"
before=$(loads_of red)
reloaded() { bar_click $reload; for _ in $(seq 1 20); do [ "$(loads_of red)" -gt "$before" ] && return 0; sleep 0.1; done; return 1; }
wait_for reloaded "Reload fetched the page again" 20
wait_for "state_is webpreview-1 '{\"url\":\"$red\",\"loading\":false}'" "red reloaded"

# An address typed without its scheme, slowly (the toolbar asks for the page's state every
# 800 ms meanwhile and must leave the field alone), then Enter.
bar_click $address
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 120 "127.0.0.1:$pages_port/blue.html"
xdotool key Return
wait_for "state_is webpreview-1 '{\"url\":\"$blue\",\"loading\":false}'" "navigated to the typed address"

bar_click $back
wait_for "state_is webpreview-1 '{\"url\":\"$red\",\"loading\":false}'" "Back"
bar_click $forward
wait_for "state_is webpreview-1 '{\"url\":\"$blue\",\"loading\":false}'" "Forward"

# The device select, reached from the address field with Tab: each arrow key picks the next or
# the previous size (first Desktop 1280x800, then Laptop 1440x900) and the window follows.
bar_click $address
xdotool key Tab
for step in "Down 1280x844" "Down 1440x944" "Up 1280x844"; do
  set -- $step
  xdotool key "$1"
  wait_for "[ \"\$(inner_size $wid)\" = $2 ]" "$1 in the device select: inner size $2 (is $(inner_size "$wid"))"
done
wait_for "state_is webpreview-1 '{\"url\":\"$blue\",\"loading\":false}'" "blue after resizing"

# Both screenshot buttons: a new picture each, reported to the main window with its record.
shot_event() {
  python3 -c '
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
shots = [e["payload"] for e in lines if e["event"] == "web-preview-screenshot"]
if len(shots) >= int(sys.argv[2]): print(json.dumps(shots[int(sys.argv[2]) - 1]))
' "$HOME_DIR/events.txt" "$1"
}
pictures() { if [ -d "$shots" ]; then ls "$shots" | wc -l; else echo 0; fi; }
n=0
for button in "$save false" "$viruz true"; do
  set -- $button
  n=$((n + 1))
  files=$(pictures)
  bar_click "$1"
  wait_for "[ -n \"\$(shot_event $n)\" ]" "the screenshot event of button $1" 300
  event=$(shot_event $n)
  check_shot "$event" 1280 800 "$blue" "#0000FF"
  printf '%s' "$event" | python3 -c 'import json, sys; assert json.load(sys.stdin)["attach"] is (sys.argv[1] == "true")' "$2" ||
    fail "attach in $event"
  [ "$(pictures)" = $((files + 1)) ] || fail "files after button $1: $(ls "$shots")"
done

bar_click $external
wait_for "[ -s '$HOME_DIR/opened.txt' ]" "Open in browser"
[ "$(cat "$HOME_DIR/opened.txt")" = "$blue" ] || fail "opened $(cat "$HOME_DIR/opened.txt")"
stop_core
INNER

cat > "$home/main.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/preview_start.sh"
# From the main window: the command palette's "Web preview", then an address in the launcher
# (no sessions: it starts on "Address" with its field focused). Typed again until the window
# is there: the first keys may come before the page has its focus.
launch() {
  local title="Preview - $1"
  for _ in $(seq 1 10); do
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool key --clearmodifiers Escape Escape ctrl+shift+p
    sleep 0.5
    xdotool type --delay 30 "Web preview"
    sleep 0.5
    xdotool key Return
    sleep 0.5
    xdotool type --delay 30 "$1"
    xdotool key Return
    for _ in $(seq 1 50); do
      xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 && return 0
      sleep 0.1
    done
  done
  fail "no preview window $title from the launcher"
}
previews() { xdotool search --onlyvisible --name '^Preview - ' 2>/dev/null | wc -l; }
launch "http://127.0.0.1:$pages_port/red.html"
launch "http://127.0.0.1:$pages_port/blue.html"
[ "$(previews)" -ge 2 ] || fail "previews open: $(previews)"

wmctrl -i -c "$main"
wait_for "[ \$(previews) = 0 ]" "every preview closed with the main window" 300
# Ended within a minute (gone, or a zombie until waited for); one that hangs shows its threads.
ended() { ! kill -0 "$core" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$core/stat" 2>/dev/null)" = Z ]; }
for _ in $(seq 1 600); do ended && break; sleep 0.1; done
if ! ended; then
  if command -v gdb >/dev/null; then gdb -p "$core" -batch -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)' | head -150; fi
  fail "the program did not end after its main window closed"
fi
code=0
wait "$core" || code=$?
[ "$code" = 0 ] || fail "the program ended with $code"
INNER

run_inner BROWSER="$home/browser.sh" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent PAGES="$pages"

rm -rf "$home/data" "$home/report.txt" && mkdir -p "$home/data/com.brastonel.client"
cat > "$home/data/com.brastonel.client/brastonel_state.json" <<'STATE'
{"version": 2, "lastSavedAt": 5, "settings": {"sessionRestore": "empty", "services": {"web-preview": true}}}
STATE
mv "$home/main.sh" "$home/inner.sh"
run_inner MAIN_WINDOW=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent PAGES="$pages"
echo "web preview toolbar window test passed"
