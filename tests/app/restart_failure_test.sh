#!/usr/bin/env bash
# A restart that cannot start the program again ends with an error and its reason, never with
# the 0 of a clean restart: the served core's own file loses its execute bit while it runs.
set -euo pipefail
bin=$1
home=$(mktemp -d)
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home"/{data,config,runtime,tmp}
chmod 700 "$home/runtime"
cp "$bin" "$home/quenvel"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" "$home/quenvel" --serve > "$home/out.log" 2> "$home/err.log" &
pid=$!
for _ in $(seq 1 300); do [ "$(wc -l < "$home/out.log")" -ge 1 ] && break; sleep 0.1; done
url=$(head -1 "$home/out.log")
[ -n "$url" ] || { echo "no address"; cat "$home/err.log"; exit 1; }
origin=${url%%/#token=*}
token=${url##*#token=}
chmod -x "$home/quenvel"
status=$(curl -s -o "$home/body" -w '%{http_code}' -X POST -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/json' --data '{}' "$origin/ipc/plugin%3Aprocess%7Crestart" || true)
case "$status" in 200|000) ;; *) echo "restart answered $status: $(cat "$home/body")"; exit 1 ;; esac
code=0
wait "$pid" || code=$?
pid=""
[ "$code" != 0 ] || { echo "a failed restart ended with 0"; cat "$home/err.log"; exit 1; }
grep -q "error while restarting quenvel: Permission denied" "$home/err.log" || { echo "no reason given:"; cat "$home/err.log"; exit 1; }
[ "$(wc -l < "$home/out.log")" = 1 ] || { echo "it started again:"; cat "$home/out.log"; exit 1; }
echo "restart failure test passed"
