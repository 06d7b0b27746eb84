#!/usr/bin/env bash
# The real WebKitGTK window under Xvfb: it opens at the configured size with its minimum, loads
# the page (whose script connects to the event socket) and ends with code 0.
set -euo pipefail
bin=$1
. "$(dirname "$0")/../support/window_home.sh"

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
"$BIN" 2> "$HOME_DIR/stderr.log" &
pid=$!
for _ in $(seq 1 300); do
  grep -q "page of window main connected to events" "$HOME_DIR/stderr.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "page of window main connected to events" "$HOME_DIR/stderr.log" || { echo "page did not connect"; cat "$HOME_DIR/stderr.log"; exit 1; }
wid=$(xwininfo -root -tree | awk '/"Quenvel"/ {print $1; exit}')
[ -n "$wid" ] || { echo "no window titled Quenvel"; exit 1; }
geom=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
echo "window $wid $geom"
[ "$geom" = "1280x820" ] || { echo "unexpected size $geom"; exit 1; }
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 720 by 480" || { xprop -id "$wid" WM_NORMAL_HINTS; exit 1; }
# A second start hands its link to this window and ends with 0, opening no window of its own.
before=$(xwininfo -root -tree | grep -c '"Quenvel"' || true)
"$BIN" ssh://u@127.0.0.1:2222 || { echo "second start failed"; exit 1; }
after=$(xwininfo -root -tree | grep -c '"Quenvel"' || true)
[ "$after" -eq "$before" ] || { echo "windows titled Quenvel: $before before, $after after"; exit 1; }
kill -TERM "$pid"
wait "$pid"
INNER

run_inner QUENVEL_LOG=debug
echo "window test passed"
