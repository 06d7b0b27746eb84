#!/usr/bin/env bash
# A program's copy to the clipboard (OSC 52) in the real WebKitGTK window under Xvfb with a
# window manager (openbox): with copies allowed in the user's settings, a shell in a local
# terminal prints the request and its text reaches the X clipboard, read back with xclip.
set -euo pipefail
bin=$1
for tool in openbox xdotool xclip; do command -v "$tool" >/dev/null || { echo "$tool is needed"; exit 1; }; done
. "$(dirname "$0")/../support/window_home.sh"

# The user's saved settings: programs may copy, and nothing is reopened at start.
mkdir -p "$home/data/com.brastonel.client"
cat > "$home/data/com.brastonel.client/brastonel_state.json" <<'STATE'
{"version": 2, "lastSavedAt": 5, "settings": {"sessionRestore": "empty", "terminalIo": {"osc52": "allow"}}}
STATE
cat > "$home/copy.sh" <<COPY
printf '\\033]52;c;%s\\a' "\$(printf 'copied from the window' | base64 -w0)"
: > "$home/asked"
COPY

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/window_wm.sh"
xdotool windowactivate --sync "$wid" 2>/dev/null || true

# A local terminal from its shortcut, pressed again until its shell runs under the program
# (the page may still be loading its state at the first press).
shell_runs() { pgrep -P "$pid" -x sh >/dev/null; }
for _ in $(seq 1 30); do
  shell_runs && break
  xdotool windowactivate --sync "$wid" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+shift+t
  for _ in $(seq 1 20); do shell_runs && break; sleep 0.1; done
done
shell_runs || { echo "no local terminal"; cat "$HOME_DIR/stderr.log"; exit 1; }

# The program's request, typed into the terminal; typed again (after a click into the terminal)
# while the clipboard does not hold the text, since the first keys may come before the focus.
copied() { [ "$(xclip -o -selection clipboard 2>/dev/null || true)" = "copied from the window" ]; }
for _ in $(seq 1 10); do
  copied && break
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  xdotool type --delay 30 "sh $HOME_DIR/copy.sh"
  xdotool key Return
  for _ in $(seq 1 50); do copied && break; sleep 0.1; done
done
copied || {
  echo "clipboard holds: $(xclip -o -selection clipboard 2>&1 || true); the program asked: $([ -e "$HOME_DIR/asked" ] && echo yes || echo no)"
  grep -i clipboard "$HOME_DIR/stdout.log" "$HOME_DIR/stderr.log" || true
  exit 1
}
kill -TERM "$pid"
wait "$pid" || true
INNER

run_inner QUENVEL_LOG=debug SHELL=/bin/sh PS1='$ '
echo "clipboard window test passed"
