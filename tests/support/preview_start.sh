# Sourced inside the Xvfb by the preview window tests: a window manager, the pages server
# (tests/peers/preview_pages.py, $PAGES) and the core served with the display (with MAIN_WINDOW
# set, the program with its main window instead), with helpers.
# `call COMMAND JSON` posts one bridge call as the main page and prints the HTTP status; the
# answer is in `body`.
# On standard error: a failure inside `$(...)` is shown too.
fail() {
  {
    echo "FAILED: $*"
    echo "last answer: $(cat "$HOME_DIR/body" 2>/dev/null)"
    tail -20 "$HOME_DIR/err.log" 2>/dev/null
    tail -12 "$HOME_DIR/openbox.log" 2>/dev/null
  } >&2
  exit 1
}
# wait_for CHECK WHAT [TENTHS]: CHECK evaluated until it holds, 15 seconds unless told.
wait_for() {
  for _ in $(seq 1 "${3:-150}"); do eval "$1" && return 0; sleep 0.1; done
  fail "timed out: $2"
}

. "$SUPPORT/wm_start.sh"
wm=""
# A port file left by an earlier run in the same home would name a server that is gone.
rm -f "$HOME_DIR/pages.port"
python3 "$PAGES" "$HOME_DIR/report.txt" "$HOME_DIR/pages.port" &
pages_pid=$!
trap 'kill $wm $pages_pid 2>/dev/null || true' EXIT
start_wm || fail "the window manager did not start"
wait_for "[ -s '$HOME_DIR/pages.port' ]" "the pages server"
pages_port=$(cat "$HOME_DIR/pages.port")

if [ -n "${MAIN_WINDOW:-}" ]; then
  # The program with its own main window ($main): its page has no address to print.
  QUENVEL_LOG=debug "$BIN" > "$HOME_DIR/out.log" 2> "$HOME_DIR/err.log" &
  core=$!
  wait_for "grep -q 'page of window main connected to events' '$HOME_DIR/err.log'" "the main window's page" 600
  main=$(xdotool search --sync --onlyvisible --name '^Quenvel$' | head -1)
else
  "$BIN" --serve > "$HOME_DIR/out.log" 2> "$HOME_DIR/err.log" &
  core=$!
  wait_for "[ \"\$(wc -l < '$HOME_DIR/out.log')\" -ge 1 ]" "the core's address"
  url=$(head -1 "$HOME_DIR/out.log")
  origin=${url%%/#token=*}
  token=${url##*#token=}
fi
shots="$HOME_DIR/data/com.brastonel.client/web-previews"

call() {
  curl -s -o "$HOME_DIR/body" -w '%{http_code}' -X POST -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' --data "$2" "$origin/ipc/$1"
}
body() { cat "$HOME_DIR/body"; }
open_preview() {
  [ "$(call web_preview_open "$1")" = 200 ] || fail "open $1: $(body)"
  body
}
find_window() {
  local w=""
  for _ in $(seq 1 150); do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || fail "no window titled $1"
  echo "$w"
}
inner_size() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
state_is() { [ "$(call web_preview_state "{\"label\":\"$1\"}")" = 200 ] && [ "$(body)" = "$2" ]; }
# check_shot ANSWER WIDTH HEIGHT URL [COLOUR]: the answer, the PNG's size and centre colour.
check_shot() {
  local path
  path=$(printf '%s' "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["path"])')
  printf '%s' "$1" | python3 -c '
import json, sys
s = json.load(sys.stdin)
assert list(s) == ["path", "url", "width", "height", "attach"], s
assert (s["width"], s["height"], s["url"]) == (int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]), s
' "$2" "$3" "$4" || fail "screenshot answer $1"
  case "$(basename "$path")" in preview-*.png) ;; *) fail "file name $path" ;; esac
  [ "$(dirname "$path")" = "$shots" ] || fail "folder of $path"
  [ "$(identify -format '%wx%h' "$path")" = "$2x$3" ] || fail "image size $(identify -format '%wx%h' "$path")"
  # The header's bit depth and colour type: 8-bit RGBA.
  [ "$(od -An -tu1 -j24 -N2 "$path" | tr -s ' ')" = " 8 6" ] || fail "not 8-bit RGBA: $(od -An -tu1 -j24 -N2 "$path")"
  [ -n "${5:-}" ] || return 0
  local centre
  centre=$(convert "$path" -crop "1x1+$(($2 / 2))+$(($3 / 2))" -depth 8 txt:- | tail -1)
  case "$centre" in *"$5"*) ;; *) fail "centre pixel $centre, not $5" ;; esac
}
stop_core() {
  kill -TERM "$core"
  local code=0
  wait "$core" || code=$?
  [ "$code" = 0 ] || fail "the core ended with $code"
}
