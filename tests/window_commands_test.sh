#!/usr/bin/env bash
# The page's window commands on the real GTK window under Xvfb: asking for the user's
# attention sets the window's urgency hint, and closing it through the bridge ends the program.
set -euo pipefail
bin=$1
. "$(dirname "$0")/support/window_home.sh"

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
"$BIN" --window > "$HOME_DIR/out.log" 2> "$HOME_DIR/err.log" &
pid=$!
for _ in $(seq 1 300); do [ -s "$HOME_DIR/out.log" ] && break; sleep 0.1; done
url=$(head -1 "$HOME_DIR/out.log")
origin=${url%%/#token=*}
token=${url##*#token=}
call() { curl -s -o "$HOME_DIR/body" -w '%{http_code}' -X POST -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/json' --data "$2" "$origin/ipc/$1"; }
wid=""
for _ in $(seq 1 100); do
  wid=$(xwininfo -root -tree | awk '/"Quenvel"/ {print $1; exit}')
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "no window"; exit 1; }
[ "$(call 'plugin%3Awindow%7Crequest_user_attention' '{"value":2}')" = 200 ] || { cat "$HOME_DIR/body"; exit 1; }
for _ in $(seq 1 50); do xprop -id "$wid" WM_HINTS | grep -q "urgency hint bit is set" && break; sleep 0.1; done
xprop -id "$wid" WM_HINTS | grep -q "urgency hint bit is set" || { echo "no urgency hint"; xprop -id "$wid" WM_HINTS; exit 1; }
[ "$(call 'plugin%3Awindow%7Cis_maximized' '{}')" = 200 ] && [ "$(cat "$HOME_DIR/body")" = false ] || { echo "is_maximized"; cat "$HOME_DIR/body"; exit 1; }
# The program may end before the answer is out; the exit code below is what proves the close.
rm -f "$HOME_DIR/body"
status=$(call 'plugin%3Awindow%7Cclose' '{}' || true)
case "$status" in 200|000) ;; *) echo "close answered $status"; cat "$HOME_DIR/body"; exit 1 ;; esac
code=0
wait "$pid" || code=$?
[ "$code" = 0 ] || { echo "exit code $code"; cat "$HOME_DIR/err.log"; exit 1; }
INNER

run_inner
echo "window commands test passed"
