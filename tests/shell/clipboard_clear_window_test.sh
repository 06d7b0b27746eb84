#!/usr/bin/env bash
# A copied secret taken off the desktop's clipboard again, in the real GTK window under Xvfb: the
# core empties the X clipboard only while it still holds the secret, read back with xclip.
set -euo pipefail
bin=$1
command -v xclip >/dev/null || { echo "xclip is needed"; exit 1; }
. "$(dirname "$0")/../support/window_home.sh"

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/window_start.sh"
held() { xclip -o -selection clipboard 2>/dev/null || true; }
# Another program holds the clipboard, as the page's copy leaves it: xclip serves it meanwhile.
printf 'vault secret' | xclip -i -selection clipboard
for _ in $(seq 1 50); do [ "$(held)" = "vault secret" ] && break; sleep 0.1; done
[ "$(held)" = "vault secret" ] || { echo "xclip did not take the clipboard"; exit 1; }

# The user copied something else since: it stays.
printf 'my own copy' | xclip -i -selection clipboard
for _ in $(seq 1 50); do [ "$(held)" = "my own copy" ] && break; sleep 0.1; done
[ "$(call 'plugin%3Awindow%7Cclear_clipboard' '{"text":"vault secret"}')" = 200 ] || { cat "$HOME_DIR/body" "$HOME_DIR/err.log"; exit 1; }
[ "$(cat "$HOME_DIR/body")" = false ] || { echo "cleared a changed clipboard: $(cat "$HOME_DIR/body")"; exit 1; }
[ "$(held)" = "my own copy" ] || { echo "clipboard now holds: $(held)"; exit 1; }

# Still the secret: emptied.
printf 'vault secret' | xclip -i -selection clipboard
for _ in $(seq 1 50); do [ "$(held)" = "vault secret" ] && break; sleep 0.1; done
[ "$(call 'plugin%3Awindow%7Cclear_clipboard' '{"text":"vault secret"}')" = 200 ] || { cat "$HOME_DIR/body" "$HOME_DIR/err.log"; exit 1; }
[ "$(cat "$HOME_DIR/body")" = true ] || { echo "not cleared: $(cat "$HOME_DIR/body")"; exit 1; }
[ -z "$(held)" ] || { echo "clipboard still holds: $(held)"; exit 1; }
close_window
INNER

run_inner
echo "clipboard clear window test passed"
