# Sourced by the preview window tests: their tools, the private home of window_home.sh and
# $pages, the pages server. "$home/browser.sh" stands in for the system browser and writes the
# addresses it was given to "$home/opened.txt" (whole, then renamed). With a display xdg-open
# asks for the http handler before $BROWSER: both name it.
for tool in openbox xdotool wmctrl convert; do
  command -v "$tool" >/dev/null || { echo "openbox, xdotool, wmctrl and ImageMagick are needed"; exit 1; }
done
. "$(dirname "${BASH_SOURCE[0]}")/window_home.sh"
pages="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/peers/preview_pages.py"
cat > "$home/browser.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >> "$home/opened.part" && mv "$home/opened.part" "$home/opened.txt"
EOF
chmod +x "$home/browser.sh"
mkdir -p "$home/data/applications"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
  "$home/browser.sh" > "$home/data/applications/recorder.desktop"
printf '[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n' > "$home/config/mimeapps.list"
