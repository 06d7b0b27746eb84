#!/usr/bin/env bash
# Real preview windows under Xvfb with a window manager (openbox), opened by a served core
# (`--serve` with a display: no window of its own) through the bridge: labels, sizes, titles,
# the page view's address and its history list, what the page view can see, sizes on a maximised
# window, screenshots of a minimised window, new-window links going to the system browser.
set -euo pipefail
bin=$1
. "$(dirname "$0")/../support/preview_home.sh"

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/preview_start.sh"

# The first window of the run is 1; the page area is at least 320 wide.
label=$(open_preview "{\"url\":\"127.0.0.1:$pages_port/red.html\",\"width\":100}")
[ "$label" = '"webpreview-1"' ] || fail "first label $label"
red="http://127.0.0.1:$pages_port/red.html"
wid=$(find_window "Preview - $red")
wait_for "[ \"\$(inner_size $wid)\" = 320x844 ]" "inner size 320x844 (is $(inner_size "$wid"))"
# The page view sees neither the bridge nor the start data.
wait_for "grep -qs 'page=red' '$HOME_DIR/report.txt'" "the page reported"
grep -q 'page=red&ipc=false&start=false&shell=false' "$HOME_DIR/report.txt" || fail "page view saw: $(cat "$HOME_DIR/report.txt")"
wait_for "state_is webpreview-1 '{\"url\":\"$red\",\"loading\":false}'" "state after loading"
# A fresh page has nowhere to go either way.
[ "$(call web_preview_history '{"label":"webpreview-1","action":"back"}')" = 400 ] && [ "$(body)" = '"There is no page to go back to"' ] || fail "back at the start: $(body)"
[ "$(call web_preview_history '{"label":"webpreview-1","action":"forward"}')" = 400 ] && [ "$(body)" = '"There is no page to go forward to"' ] || fail "forward at the end: $(body)"

# Navigation, history and their texts.
[ "$(call web_preview_navigate "{\"label\":\"webpreview-1\",\"url\":\"127.0.0.1:$pages_port/blue.html\"}")" = 200 ] || fail "navigate: $(body)"
blue="http://127.0.0.1:$pages_port/blue.html"
[ "$(body)" = "\"$blue\"" ] || fail "navigate answered $(body)"
wait_for "state_is webpreview-1 '{\"url\":\"$blue\",\"loading\":false}'" "blue loaded"
[ "$(call web_preview_history '{"label":"webpreview-1","action":"back"}')" = 200 ] || fail "back: $(body)"
wait_for "state_is webpreview-1 '{\"url\":\"$red\",\"loading\":false}'" "back to red"
# Each step sent the moment the last load finished: none is lost.
for round in 1 2 3 4 5 6; do
  [ "$(call web_preview_history '{"label":"webpreview-1","action":"forward"}')" = 200 ] || fail "forward $round: $(body)"
  wait_for "state_is webpreview-1 '{\"url\":\"$blue\",\"loading\":false}'" "forward $round to blue" 100
  [ "$(call web_preview_history '{"label":"webpreview-1","action":"back"}')" = 200 ] || fail "back $round: $(body)"
  wait_for "state_is webpreview-1 '{\"url\":\"$red\",\"loading\":false}'" "back $round to red" 100
done
[ "$(call web_preview_history '{"label":"webpreview-1","action":"Back"}')" = 400 ] && [ "$(body)" = '"Unknown action Back"' ] || fail "Back: $(body)"
# Our own origin is refused, also with capitals and a trailing dot.
own=${origin#http://}
[ "$(call web_preview_navigate "{\"label\":\"webpreview-1\",\"url\":\"LocalHost.:${own#*:}\"}")" = 400 ] || fail "own origin navigated"
[ "$(body)" = "\"LocalHost.:${own#*:} is part of Quenvel itself and can't be previewed\"" ] || fail "own origin: $(body)"
[ "$(call web_preview_state '{"label":"main"}')" = 400 ] && [ "$(body)" = '"Unknown preview"' ] || fail "state of main: $(body)"

# A link that asks for a new window goes to the system browser; the preview stays.
xdotool windowactivate --sync "$wid" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --sync $((X + 160)) $((Y + 400))
clicked() { xdotool click 1; sleep 0.3; [ -s "$HOME_DIR/opened.txt" ]; }
wait_for clicked "the browser was asked"
[ "$(cat "$HOME_DIR/opened.txt")" = "http://example.invalid/red" ] || fail "opened $(cat "$HOME_DIR/opened.txt")"
state_is webpreview-1 "{\"url\":\"$red\",\"loading\":false}" || fail "the preview left its page: $(body)"

# A closed window's label is not used again; its state is gone.
wmctrl -i -c "$wid"
wait_for "[ \"\$(call web_preview_state '{\"label\":\"webpreview-1\"}')\" = 400 ]" "window 1 closed"
[ "$(body)" = '"This preview window is closed"' ] || fail "closed state: $(body)"
label=$(open_preview "{\"url\":\"127.0.0.1:$pages_port/blue.html\",\"title\":\"   \",\"width\":640,\"height\":400}")
[ "$label" = '"webpreview-2"' ] || fail "second label $label"
wid=$(find_window "Preview - $blue")
wait_for "state_is webpreview-2 '{\"url\":\"$blue\",\"loading\":false}'" "window 2 loaded"

# Size on a maximised window: restored, then the page area asked for.
wmctrl -i -r "$wid" -b add,maximized_vert,maximized_horz
wait_for "xprop -id $wid _NET_WM_STATE | grep -q MAXIMIZED_HORZ" "maximised"
[ "$(call web_preview_set_size '{"label":"webpreview-2","width":500,"height":100}')" = 200 ] || fail "set_size: $(body)"
wait_for "! xprop -id $wid _NET_WM_STATE | grep -q MAXIMIZED" "restored"
wait_for "[ \"\$(inner_size $wid)\" = 500x284 ]" "inner size 500x284 (is $(inner_size "$wid"))"

# A minimised window is brought back and its page is what the picture shows.
[ "$(call web_preview_set_size '{"label":"webpreview-2","width":640,"height":400}')" = 200 ] || fail "set_size back"
wait_for "[ \"\$(inner_size $wid)\" = 640x444 ]" "inner size 640x444"
xdotool windowminimize --sync "$wid"
[ "$(call web_preview_screenshot '{"label":"webpreview-2","attach":false}')" = 200 ] || fail "screenshot: $(body)"
check_shot "$(body)" 640 400 "$blue" "#0000FF"

# Closing gives the closed text and no file.
wmctrl -i -c "$wid"
wait_for "[ \"\$(call web_preview_state '{\"label\":\"webpreview-2\"}')\" = 400 ]" "window 2 closed"
before=$(ls "$shots" | wc -l)
[ "$(call web_preview_screenshot '{"label":"webpreview-2","attach":true}')" = 400 ] && [ "$(body)" = '"This preview window is closed"' ] || fail "closed screenshot: $(body)"
[ "$(ls "$shots" | wc -l)" = "$before" ] || fail "a file was written for a closed window"
stop_core
INNER

cat > "$home/scaled.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/preview_start.sh"
# At scale 2 the picture has twice the page's logical size and shows the page.
open_preview "{\"url\":\"127.0.0.1:$pages_port/green.html\",\"width\":400,\"height\":300}" > /dev/null
wid=$(find_window "Preview - http://127.0.0.1:$pages_port/green.html")
wait_for "state_is webpreview-1 '{\"url\":\"http://127.0.0.1:$pages_port/green.html\",\"loading\":false}'" "green loaded"
wait_for "grep -qs 'page=green' '$HOME_DIR/report.txt'" "the green page reported"
[ "$(call web_preview_screenshot '{"label":"webpreview-1","attach":true}')" = 200 ] || fail "screenshot: $(body)"
check_shot "$(body)" 800 600 "http://127.0.0.1:$pages_port/green.html" "#00FF00"
stop_core
INNER

run_inner BROWSER="$home/browser.sh" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent PAGES="$pages"
# A fresh run at scale 2.
rm -rf "$home/data" "$home/report.txt" && mkdir -p "$home/data"
mv "$home/scaled.sh" "$home/inner.sh"
run_inner GDK_SCALE=2 PAGES="$pages"
echo "web preview window test passed"
