#!/usr/bin/env bash
# A program's copy to the clipboard (OSC 52) in the real WebKitGTK window under Xvfb with a
# window manager (openbox): with copies allowed in the user's settings, a shell in a local
# terminal prints the request and its text reaches the X clipboard, read back with xclip.
set -euo pipefail
bin=$1
for tool in openbox xdotool xclip; do command -v "$tool" >/dev/null || { echo "$tool is needed"; exit 1; }; done
. "$(dirname "$0")/../support/window_home.sh"

# The user's saved settings: programs may copy, and nothing is reopened at start.
app_state '{"version": 2, "lastSavedAt": 5, "settings": {"sessionRestore": "empty", "terminalIo": {"osc52": "allow"}}}'
cat > "$home/copy.sh" <<COPY
printf '\\033]52;c;%s\\a' "\$(printf 'copied from the window' | base64 -w0)"
: > "$home/asked"
COPY

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/window_wm.sh"
. "$SUPPORT/window_session.sh"
open_local_terminal

# The program's request, typed into the terminal until the clipboard holds the text.
copied() { [ "$(xclip -o -selection clipboard 2>/dev/null || true)" = "copied from the window" ]; }
type_until copied "sh $HOME_DIR/copy.sh" || {
  echo "clipboard holds: $(xclip -o -selection clipboard 2>&1 || true); the program asked: $([ -e "$HOME_DIR/asked" ] && echo yes || echo no)"
  grep -i clipboard "$HOME_DIR/stdout.log" "$HOME_DIR/stderr.log" || true
  exit 1
}
kill -TERM "$pid"
wait "$pid" || true
INNER

run_inner QUENVEL_LOG=debug SHELL=/bin/sh PS1='$ '
echo "clipboard window test passed"
