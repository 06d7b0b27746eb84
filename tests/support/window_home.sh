# Sourced by the window tests: a private home for the program, and a runner that starts
# "$home/inner.sh" inside a fresh Xvfb with that home (extra NAME=value arguments join its
# environment; $SUPPORT there is this folder, for window_start.sh). `app_state JSON` writes the
# user's saved state the program starts with.
support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
home=$(mktemp -d)
xvfb=""
trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$home"/{data,config,runtime,tmp}
chmod 700 "$home/runtime"

run_inner() {
  cd "$home"
  # The server takes a free display itself and names it once it is ready: tests running at the
  # same time (here or in other checkouts) never pick the same one, as `xvfb-run -a` can.
  # The file is made here: the redirection below happens in the background child, which a
  # read in the loop may come before.
  : > "$home/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$home/display" 2> "$home/xvfb.log" &
  xvfb=$!
  local n="" code=0
  for _ in $(seq 1 300); do
    n=$(tr -dc 0-9 < "$home/display")
    [ -n "$n" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$n" ] || { echo "Xvfb did not start: $(cat "$home/xvfb.log")"; return 1; }
  env -u XAUTHORITY DISPLAY=":$n" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" BIN="$bin" HOME_DIR="$home" SUPPORT="$support" "$@" \
    bash "$home/inner.sh" || code=$?
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=""
  return "$code"
}

app_state() {
  mkdir -p "$home/data/com.brastonel.client"
  printf '%s\n' "$1" > "$home/data/com.brastonel.client/brastonel_state.json"
}
