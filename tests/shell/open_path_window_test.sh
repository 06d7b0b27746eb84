#!/usr/bin/env bash
# Opening a file with its desktop application through the real xdg-open under Xvfb: a test
# handler made the default for plain text in the user's own mimeapps.list gets the document;
# programs and scripts are refused and start nothing.
set -euo pipefail
bin=$1
. "$(dirname "$0")/../support/window_home.sh"

mkdir -p "$home/data/applications" "$home/files"
cat > "$home/viewer.sh" <<VIEWER
#!/bin/sh
printf '%s\n' "\$@" > "$home/opened.part" && mv "$home/opened.part" "$home/opened.txt"
VIEWER
chmod +x "$home/viewer.sh"
cat > "$home/data/applications/quenvel-test-viewer.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Quenvel test viewer
Exec=$home/viewer.sh %f
MimeType=text/plain;
DESKTOP
printf '[Default Applications]\ntext/plain=quenvel-test-viewer.desktop\n' > "$home/config/mimeapps.list"
printf 'some notes\n' > "$home/files/notes.txt"
printf 'some notes\n' > "$home/files/setup.exe"
printf '#!/bin/sh\necho hi\n' > "$home/files/tool" && chmod +x "$home/files/tool"

cat > "$home/inner.sh" <<'INNER'
set -euo pipefail
. "$SUPPORT/window_start.sh"
for name in setup.exe tool; do
  [ "$(call local_open_path "{\"path\":\"$HOME_DIR/files/$name\"}")" = 400 ] || { echo "$name was not refused"; exit 1; }
  grep -q "is a program or script" "$HOME_DIR/body" || { cat "$HOME_DIR/body"; exit 1; }
done
[ "$(call local_open_path "{\"path\":\"$HOME_DIR/files/notes.txt\"}")" = 200 ] || { cat "$HOME_DIR/body"; exit 1; }
for _ in $(seq 1 300); do [ -e "$HOME_DIR/opened.txt" ] && break; sleep 0.1; done
# The first thing the handler got is the document: the refused ones started nothing.
[ "$(cat "$HOME_DIR/opened.txt" 2>/dev/null)" = "$HOME_DIR/files/notes.txt" ] || {
  echo "opened: $(cat "$HOME_DIR/opened.txt" 2>/dev/null)"; cat "$HOME_DIR/err.log"; exit 1; }
close_window
INNER

run_inner DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
echo "open path window test passed"
