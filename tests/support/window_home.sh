# Sourced by the window tests: a private home for the program, and a runner that starts
# "$home/inner.sh" inside a fresh Xvfb with that home (extra NAME=value arguments join its
# environment; $SUPPORT there is this folder, for window_start.sh).
support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home"/{data,config,runtime,tmp}
chmod 700 "$home/runtime"

run_inner() {
  cd "$home"
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" BIN="$bin" HOME_DIR="$home" SUPPORT="$support" "$@" \
    xvfb-run -a -s "-screen 0 1920x1080x24" bash "$home/inner.sh"
}
