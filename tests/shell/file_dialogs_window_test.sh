#!/usr/bin/env bash
# The real GTK file dialogs under Xvfb: the save dialog and the several-files dialog are shown
# with the page's title over the main window, and a cancel answers null and an empty list.
set -euo pipefail
bin=$1
. "$(dirname "$0")/../support/window_home.sh"

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/window_start.sh"
window_named() { xwininfo -root -tree | awk -v t="\"$1\"" 'index($0, t) {print $1; exit}'; }
for _ in $(seq 1 100); do [ -n "$(window_named Quenvel)" ] && break; sleep 0.1; done
[ -n "$(window_named Quenvel)" ] || { echo "no window"; exit 1; }

# Shows the dialog of one call, cancels it with Escape and checks the answer.
cancel_check() {
  local command=$1 args=$2 title=$3 want=$4
  call "$command" "$args" "$command.body" > "$HOME_DIR/$command.code" &
  local caller=$! wid=""
  for _ in $(seq 1 200); do wid=$(window_named "$title"); [ -n "$wid" ] && break; sleep 0.1; done
  [ -n "$wid" ] || { echo "no dialog for $command"; cat "$HOME_DIR/err.log"; exit 1; }
  # Until it is gone: a key sent before the dialog takes focus is lost.
  for _ in $(seq 1 100); do
    [ -z "$(window_named "$title")" ] && break
    xdotool windowfocus --sync "$wid" key Escape 2>/dev/null || true
    sleep 0.1
  done
  wait "$caller"
  [ "$(cat "$HOME_DIR/$command.code")" = 200 ] && [ "$(cat "$HOME_DIR/$command.body")" = "$want" ] || {
    echo "$command answered $(cat "$HOME_DIR/$command.code"): $(cat "$HOME_DIR/$command.body")"; exit 1; }
}
cancel_check pick_save_path '{"title":"Save the test file","defaultName":"notes.txt","defaultDir":null}' \
  "Save the test file" null
cancel_check pick_local_files '{"title":"Choose test files"}' "Choose test files" '[]'

close_window
INNER

run_inner
echo "file dialogs window test passed"
